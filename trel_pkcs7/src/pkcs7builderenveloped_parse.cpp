// Opening an enveloped layer (RFC 2315 section 10): the first RecipientInfo
// that names a key record of the environment's credential gives the content
// key, which decrypts the content; the plaintext becomes the inner layer.
//
// Every byte here comes from the message. The key transport uses implicit
// rejection, so a wrong key and bad padding look alike and only the content
// decryption can fail (TREL_S_CANNOT_DECRYPT_CONTENT); for that the
// expected key length (for RC4, the range of lengths) must be known before
// the unwrap, and it and the IV length are taken from the content-encryption
// algorithm and checked before anything is decrypted.
#include <cstddef>
#include <memory>
#include <utility>

#include "platform/asn1/qivasnber.h"
#include "trel_gssenv/src/keyrecord.h"
#include "trel_name/src/internal_name_set.h"
#include "trel_pkcs7/src/gssenvpki.h"
#include "trel_pkcs7/src/pkcs7ber.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7oid.h"
#include "trel_pkcs7/src/pkcs7rc2.h"
#include "trel_pkcs7/src/qivkry.h"
#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_pkcs7/src/pkcs7builderenveloped");

namespace {

bool readIV(const QIVASNAny& parameters, QIVASNOctetString& iv) {
    return parameters.has_value() && parameters.get_value(iv) == QIVASN_OK;
}

bool hasLength(const QIVASNOctetString& value, std::size_t length) {
    QIVASNCBuffer view;
    return value.get_value(view) == QIVASN_OK && view.length() == length;
}

// The shortest and longest content key that the algorithm and its
// parameters allow; none (0) when the parameters do not fit the algorithm
// (missing, not decoding, an IV of the wrong length).
struct KeyLengths {
    std::size_t min = 0, max = 0;
};

// RC2 keys are as long as their effective key bits, as the RC2 parameter of
// RFC 2268 states them (an IV alone: 32 bits). RC4 has no parameters: its
// key is as long as the key transported, 40 to 128 bits.
KeyLengths contentKeyLengths(int kind, const QIVASNAlgorithmID& algorithm) {
    switch (kind) {
        case QIVTRELPKCS7Builder::CIPHER_RC2: {
            QIVTRELRC2CBCParameter parameter;
            if (!algorithm.parameters.has_value() || algorithm.parameters.get_value(parameter) != QIVASN_OK)
                return {};
            unsigned bits = 32;
            const QIVASNOctetString* iv = &parameter.iv;
            if (parameter.selected() == QIVTRELRC2CBCParameter::PARAMS) {
                long version = 0;
                if (parameter.params.version.get_value(version) != QIVASN_OK) return {};
                bits = trelRC2EffectiveBits(version);
                iv = &parameter.params.iv;
            } else if (parameter.selected() != QIVTRELRC2CBCParameter::IV) {
                return {};
            }
            if (bits == 0 || bits % 8 != 0 || !hasLength(*iv, 8)) return {};
            return {bits / 8, bits / 8};
        }
        case QIVTRELPKCS7Builder::CIPHER_RC4:
            return {5, 16};
        case QIVTRELPKCS7Builder::CIPHER_DES:
        case QIVTRELPKCS7Builder::CIPHER_DES3: {
            QIVASNOctetString iv;
            if (!readIV(algorithm.parameters, iv) || !hasLength(iv, 8)) return {};
            const std::size_t length = kind == QIVTRELPKCS7Builder::CIPHER_DES ? 8 : 24;
            return {length, length};
        }
        case QIVTRELPKCS7Builder::CIPHER_AES128:
        case QIVTRELPKCS7Builder::CIPHER_AES256: {
            QIVASNOctetString iv;
            if (!readIV(algorithm.parameters, iv) || !hasLength(iv, 16)) return {};
            const std::size_t length = kind == QIVTRELPKCS7Builder::CIPHER_AES128 ? 16 : 32;
            return {length, length};
        }
        default:
            return {};
    }
}

[[nodiscard]] OM_uint32 decryptContent(int kind, const QIVASNCBuffer& key, const QIVASNAlgorithmID& algorithm,
                                       const QIVASNSegments& data, QIVASNBuffer& out,
                                       const QIVKRYAlgorithmFactory* factory) {
    switch (kind) {
        case QIVTRELPKCS7Builder::CIPHER_RC2:
            return QIVTRELKry::decryptData_RC2CBCIV8(key, algorithm, data, out, factory);
        case QIVTRELPKCS7Builder::CIPHER_RC4:
            return QIVTRELKry::decryptData_RC4(key, algorithm, data, out, factory);
        case QIVTRELPKCS7Builder::CIPHER_DES:
            return QIVTRELKry::decryptData_DESCBCIV8(key, algorithm, data, out, factory);
        case QIVTRELPKCS7Builder::CIPHER_DES3:
            return QIVTRELKry::decryptData_DES3KEYEDECBCIV8(key, algorithm, data, out, factory);
        case QIVTRELPKCS7Builder::CIPHER_AES128:
        case QIVTRELPKCS7Builder::CIPHER_AES256:
            return QIVTRELKry::decryptData_AESCBC(key, algorithm, data, out, factory);
        default:
            return TREL_S_CANNOT_DECRYPT_CONTENT;
    }
}

// The contents octets of a SignedData, field by field, as the protection's
// sign-then-encrypt writes them, read in place from `rest` (a peer's BER
// too). Every field must decode and nothing may follow, so that no
// half-read SignedData goes on to be verified.
[[nodiscard]] OM_uint32 readSignedDataFields(QIVTRELSignedData& signedData, QIVASNCBuffer rest) {
    const QIVASNPeerReading peer(rest);
    const QIVTRELReadInPlace inPlace(rest);
    const struct {
        QIVASNObject* field;
        bool optional;
        const char* failure;
    } fields[] = {
        {&signedData.version, false, "Failed to decode signed data version"},
        {&signedData.digestAlgorithms, false, "Failed to decode signed data digestAlgorithm"},
        {&signedData.contentInfo, false, "Failed to decode signed data contentInfo"},
        {&signedData.certificates, true, "Failed to decode signed data certificates"},
        {&signedData.signerInfos, false, "Failed to decode signed data signerInfos"},
    };
    for (const auto& f : fields) {
        if (f.optional && (rest.empty() || !f.field->accepts_tag(rest.data()[0]))) continue;
        if (f.field->read(rest) != QIVASN_OK) {
            trelTraceMessage(kTraceUnit, __LINE__, f.failure);
            return TREL_S_BAD_CERTIFICATE;
        }
    }
    if (!rest.empty()) {
        TREL_MESSAGE("Failed to decode signed data signerInfos");
        return TREL_S_BAD_CERTIFICATE;
    }
    return TREL_S_SUCCESS;
}

// The inner layer from the plaintext: data, a whole ContentInfo, or the
// contents of a SignedData. Data takes the plaintext over; anything else
// keeps it as the bytes it is read from in place (a large content inside
// then exists once while the layers are read, and is handed on from there).
[[nodiscard]] OM_uint32 rebuildInner(const QIVASNObjectID& contentType, QIVASNBuffer& plaintext,
                                     QIVTRELContentInfo& inner) {
    if (trelIsTableOID(contentType, TREL_OID_PKCS7_DATA)) {
        trelSetTableOID(inner.contentType, TREL_OID_PKCS7_DATA);
        QIVTRELContent& content = inner.content.get();
        content.select(QIVTRELContent::DATA);
        content.data().own_value(std::move(plaintext));
        return TREL_S_SUCCESS;
    }
    QIVASNBuffer& held = inner.backing();
    held = std::move(plaintext);
    // The plaintext may be BER as a peer wrote it.
    if (trelDecodeMessage(inner, held.view()) == QIVASN_OK) return TREL_S_SUCCESS;
    if (!trelIsTableOID(contentType, TREL_OID_PKCS7_SIGNED_DATA)) return TREL_S_BAD_CERTIFICATE;
    inner.clear();
    QIVTRELContent& content = inner.content.get();
    content.select(QIVTRELContent::SIGNED_DATA);
    OM_uint32 status = readSignedDataFields(content.signedData(), held.view());
    if (status != TREL_S_SUCCESS) {
        inner.clear();
        return status;
    }
    trelSetTableOID(inner.contentType, TREL_OID_PKCS7_SIGNED_DATA);
    return TREL_S_SUCCESS;
}

// The content of `encrypted` for the RecipientInfo that names `record`:
// TREL_S_SUCCESS, TREL_S_CANNOT_DECRYPT_CONTENT (content),
// TREL_S_CANNOT_DECRYPT_KEY (key transport).
[[nodiscard]] OM_uint32 decryptForRecipient(QIVTRELPKCS7Builder& builder, const QIVASNRecipientInfo& recipient,
                                            const TRELKeyRecord& record, const QIVASNEncryptedContentInfo& encrypted,
                                            const QIVKRYAlgorithmFactory* factory, QIVASNBuffer& plaintext) {
    if (QIVTRELPKCS7Builder::determineDigestEncryptionAlgorithm(recipient.keyEncryptionAlgorithm) != 1 ||
        !record.hasPrivateKey)
        return TREL_S_CANNOT_DECRYPT_KEY;
    const QIVASNAlgorithmID& algorithm = encrypted.contentEncryptionAlgorithm;
    const int kind = builder.determineQualityOfProtection(algorithm);
    const KeyLengths keyLengths = contentKeyLengths(kind, algorithm);
    if (keyLengths.max == 0) return TREL_S_CANNOT_DECRYPT_CONTENT;

    QIVASNCBuffer wrapped;
    recipient.encryptedKey.get_value(wrapped);
    QIVASNBuffer* unwrapped = nullptr;
    if (QIVTRELKry::unwrapKey_RSAPKCS(wrapped, record.privateKey, keyLengths.min, keyLengths.max, &unwrapped,
                                      factory) != TREL_S_SUCCESS)
        return TREL_S_CANNOT_DECRYPT_KEY;
    std::unique_ptr<QIVASNBuffer> contentKey(unwrapped);  // wipes itself
    // In the segments it came in, when a peer wrote it in BER: deciphered
    // where they lie, one after another, straight into the plaintext.
    const QIVASNSegments ciphertext = encrypted.encryptedContent.get().segments();
    if (decryptContent(kind, contentKey->view(), algorithm, ciphertext, plaintext, factory) != TREL_S_SUCCESS)
        return TREL_S_CANNOT_DECRYPT_CONTENT;
    return TREL_S_SUCCESS;
}

}  // namespace

OM_uint32 QIVTRELPKCS7Builder::parseEnvelopedData(QIVTRELInternalNameSet** recipients, QIVTRELContentInfo** message,
                                                  QIVTRELContentInfo** inner, QIVASNAlgorithmID** algorithm) {
    TREL_SCOPE("QIVTRELPKCS7Builder::parseEnvelopedData");
    *algorithm = nullptr;
    if (!isContentTypeEqual(**message, TRELGetOID(TREL_OID_PKCS7_ENVELOPED_DATA)))
        return TREL_S_UNEXPECTED_CONTENT_TYPE;
    // The layer is consumed from here on; nothing else refers to it.
    std::unique_ptr<QIVTRELContentInfo> layer(*message);
    *message = nullptr;

    const QIVTRELContent& content = layer->content.get();
    if (content.selected() != QIVTRELContent::ENVELOPED_DATA) {
        // The content type says enveloped data; the content is something else.
        if (recipients != nullptr) releaseNameSet(recipients);
        return TREL_S_BAD_MESSAGE;
    }
    const QIVTRELEnvelopedData& enveloped = content.envelopedData();
    const QIVASNRecipientInfo* match = nullptr;
    TRELKeyRecord* record = nullptr;
    OM_uint32 status = TREL_S_SUCCESS;
    if (enveloped.recipientInfos.get_child_count() == 0) {
        TREL_MESSAGE("0 recipients on the recipient list! Not good!");
        status = TREL_S_BAD_ARGUMENT;
    } else {
        // Only the first RecipientInfo for the credential is tried, even
        // when a later one would also do.
        for (unsigned i = 0; i < enveloped.recipientInfos.get_child_count() && match == nullptr; ++i) {
            const QIVASNRecipientInfo* candidate = enveloped.recipientInfos.get(i);
            if (m_pki->getInfoByIssuerAndSNFromCred(candidate->issuerAndSerialNumber.issuer,
                                                    candidate->issuerAndSerialNumber.serialNumber,
                                                    &record) == TREL_S_SUCCESS &&
                record != nullptr)
                match = candidate;
        }
        if (match == nullptr) status = TREL_S_NOT_A_RECIPIENT;
    }

    const QIVASNEncryptedContentInfo& encrypted = enveloped.encryptedContentInfo;
    auto copied = std::make_unique<QIVASNAlgorithmID>();
    if (status == TREL_S_SUCCESS && qivasn_copy(encrypted.contentEncryptionAlgorithm, *copied) != QIVASN_OK)
        status = TREL_S_BAD_MESSAGE;
    // The plaintext is decrypted straight into the buffer that a data
    // content is handed on in, to the caller.
    QIVASNBuffer plaintext;
    if (status == TREL_S_SUCCESS)
        status = decryptForRecipient(*this, *match, *record, encrypted, m_pki->getAlgorithm(), plaintext);
    if (status == TREL_S_SUCCESS) {
        auto rebuilt = std::make_unique<QIVTRELContentInfo>();
        status = rebuildInner(encrypted.contentType, plaintext, *rebuilt);
        if (status == TREL_S_SUCCESS) {
            if (*inner != rebuilt.get()) delete *inner;
            *inner = rebuilt.release();
        }
    }
    if (status == TREL_S_SUCCESS && recipients != nullptr) {
        QIVTRELInternalName name;
        gss_buffer_desc subject{record->subjectDN.getLength(), const_cast<unsigned char*>(record->subjectDN.getValue())};
        status = name.Set(TRELGetOID(TREL_OID_NT_USER_NAME), &subject);
        if (status == TREL_S_SUCCESS) {
            if (*recipients == nullptr) *recipients = new QIVTRELInternalNameSet;
            int index = 0;
            status = (*recipients)->AddMember(&name, index);
        }
    }
    if (status != TREL_S_SUCCESS) {
        if (recipients != nullptr) releaseNameSet(recipients);
        return status;
    }
    *algorithm = copied.release();
    return TREL_S_SUCCESS;
}
