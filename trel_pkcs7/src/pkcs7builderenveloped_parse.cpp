// Opening an enveloped layer (RFC 2315 section 10): the first RecipientInfo
// that names a key record of the environment's credential gives the content
// key, which decrypts the content; the plaintext becomes the inner layer.
//
// Every byte here comes from the message. The key transport uses implicit
// rejection, so a wrong key and bad padding look alike and only the content
// decryption can fail (26); for that the expected key length must be known
// before the unwrap, and it and the IV length are taken from the
// content-encryption algorithm and checked before anything is decrypted.
#include <cstddef>
#include <memory>

#include "platform/sys/qivbuffer.h"
#include "trel_gssenv/src/keyrecord.h"
#include "trel_name/src/internal_name_set.h"
#include "trel_pkcs7/src/gssenvpki.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7oid.h"
#include "trel_pkcs7/src/qivkry.h"
#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_pkcs7/src/pkcs7builderenveloped");

namespace {

enum ContentCipher { RC2 = 1, RC4 = 2, DES = 3, DES3 = 4, AES128 = 5, AES256 = 6 };

// RFC 2268 section 6: the RC2 parameter version for effective key bits 0 to
// 255 (from 256 bits on, the version is the number of bits).
constexpr unsigned char kRC2Version[256] = {
    0xbd, 0x56, 0xea, 0xf2, 0xa2, 0xf1, 0xac, 0x2a, 0xb0, 0x93, 0xd1, 0x9c, 0x1b, 0x33, 0xfd, 0xd0,
    0x30, 0x04, 0xb6, 0xdc, 0x7d, 0xdf, 0x32, 0x4b, 0xf7, 0xcb, 0x45, 0x9b, 0x31, 0xbb, 0x21, 0x5a,
    0x41, 0x9f, 0xe1, 0xd9, 0x4a, 0x4d, 0x9e, 0xda, 0xa0, 0x68, 0x2c, 0xc3, 0x27, 0x5f, 0x80, 0x36,
    0x3e, 0xee, 0xfb, 0x95, 0x1a, 0xfe, 0xce, 0xa8, 0x34, 0xa9, 0x13, 0xf0, 0xa6, 0x3f, 0xd8, 0x0c,
    0x78, 0x24, 0xaf, 0x23, 0x52, 0xc1, 0x67, 0x17, 0xf5, 0x66, 0x90, 0xe7, 0xe8, 0x07, 0xb8, 0x60,
    0x48, 0xe6, 0x1e, 0x53, 0xf3, 0x92, 0xa4, 0x72, 0x8c, 0x08, 0x15, 0x6e, 0x86, 0x00, 0x84, 0xfa,
    0xf4, 0x7f, 0x8a, 0x42, 0x19, 0xf6, 0xdb, 0xcd, 0x14, 0x8d, 0x50, 0x12, 0xba, 0x3c, 0x06, 0x4e,
    0xec, 0xb3, 0x35, 0x11, 0xa1, 0x88, 0x8e, 0x2b, 0x94, 0x99, 0xb7, 0x71, 0x74, 0xd3, 0xe4, 0xbf,
    0x3a, 0xde, 0x96, 0x0e, 0xbc, 0x0a, 0xed, 0x77, 0xfc, 0x37, 0x6b, 0x03, 0x79, 0x89, 0x62, 0xc6,
    0xd7, 0xc0, 0xd2, 0x7c, 0x6a, 0x8b, 0x22, 0xa3, 0x5b, 0x05, 0x5d, 0x02, 0x75, 0xd5, 0x61, 0xe3,
    0x18, 0x8f, 0x55, 0x51, 0xad, 0x1f, 0x0b, 0x5e, 0x85, 0xe5, 0xc2, 0x57, 0x63, 0xca, 0x3d, 0x6c,
    0xb4, 0xc5, 0xcc, 0x70, 0xb2, 0x91, 0x59, 0x0d, 0x47, 0x20, 0xc8, 0x4f, 0x58, 0xe0, 0x01, 0xe2,
    0x16, 0x38, 0xc4, 0x6f, 0x3b, 0x0f, 0x65, 0x46, 0xbe, 0x7e, 0x2d, 0x7b, 0x82, 0xf9, 0x40, 0xb5,
    0x1d, 0x73, 0xf8, 0xeb, 0x26, 0xc7, 0x87, 0x97, 0x25, 0x54, 0xb1, 0x28, 0xaa, 0x98, 0x9d, 0xa5,
    0x64, 0x6d, 0x7a, 0xd4, 0x10, 0x81, 0x44, 0xef, 0x49, 0xd6, 0xae, 0x2e, 0xdd, 0x76, 0x5c, 0x2f,
    0xa7, 0x1c, 0xc9, 0x09, 0x69, 0x9a, 0x83, 0xcf, 0x29, 0x39, 0xb9, 0xe9, 0x4c, 0xff, 0x43, 0xab,
};

// Effective key bits named by an RC2 parameter version: 0 when none.
unsigned rc2EffectiveBits(long version) {
    if (version >= 256 && version <= 1024) return static_cast<unsigned>(version);
    for (unsigned bits = 1; bits < 256; ++bits)
        if (kRC2Version[bits] == version) return bits;
    return 0;
}

bool readIV(const QIVASNAny& parameters, QIVASNOctetString& iv) {
    return parameters.has_value() && parameters.get_value(iv) == QIVASN_OK;
}

bool hasLength(const QIVASNOctetString& value, std::size_t length) {
    QIVASNCBuffer view;
    return value.get_value(view) == QIVASN_OK && view.length() == length;
}

// The content-key length that the algorithm and its parameters call for, or
// 0 when the parameters do not fit the algorithm (missing, not decoding, an
// IV of the wrong length). RC2 keys are as long as their effective key
// bits, as the RC2 parameter of RFC 2268 states them (an IV alone: 32
// bits); RC4 has no parameters, and its key is the 128 bits that the
// protection writes.
std::size_t contentKeyLength(int kind, const QIVASNAlgorithmID& algorithm) {
    switch (kind) {
        case RC2: {
            QIVTRELRC2CBCParameter parameter;
            if (!algorithm.parameters.has_value() || algorithm.parameters.get_value(parameter) != QIVASN_OK)
                return 0;
            unsigned bits = 32;
            const QIVASNOctetString* iv = &parameter.iv;
            if (parameter.selected() == QIVTRELRC2CBCParameter::PARAMS) {
                long version = 0;
                if (parameter.params.version.get_value(version) != QIVASN_OK) return 0;
                bits = rc2EffectiveBits(version);
                iv = &parameter.params.iv;
            } else if (parameter.selected() != QIVTRELRC2CBCParameter::IV) {
                return 0;
            }
            if (bits == 0 || bits % 8 != 0 || !hasLength(*iv, 8)) return 0;
            return bits / 8;
        }
        case RC4:
            return 16;
        case DES:
        case DES3: {
            QIVASNOctetString iv;
            if (!readIV(algorithm.parameters, iv) || !hasLength(iv, 8)) return 0;
            return kind == DES ? 8 : 24;
        }
        case AES128:
        case AES256: {
            QIVASNOctetString iv;
            if (!readIV(algorithm.parameters, iv) || !hasLength(iv, 16)) return 0;
            return kind == AES128 ? 16 : 32;
        }
        default:
            return 0;
    }
}

OM_uint32 decryptContent(int kind, const QIVASNCBuffer& key, const QIVASNAlgorithmID& algorithm,
                         const QIVASNCBuffer& data, QIVBuffer& out, const QIVKRYAlgorithmFactory* factory) {
    switch (kind) {
        case RC2:
            return QIVTRELKry::decryptData_RC2CBCIV8(key, algorithm, data, out, factory);
        case RC4:
            return QIVTRELKry::decryptData_RC4(key, algorithm, data, out, factory);
        case DES:
            return QIVTRELKry::decryptData_DESCBCIV8(key, algorithm, data, out, factory);
        case DES3:
            return QIVTRELKry::decryptData_DES3KEYEDECBCIV8(key, algorithm, data, out, factory);
        case AES128:
        case AES256:
            return QIVTRELKry::decryptData_AESCBC(key, algorithm, data, out, factory);
        default:
            return TREL_S_CANNOT_DECRYPT_CONTENT;
    }
}

// The contents octets of a SignedData, field by field, as the protection's
// sign-then-encrypt writes them. Every field must decode and nothing may
// follow, so that no half-read SignedData goes on to be verified.
OM_uint32 readSignedDataFields(QIVTRELSignedData& signedData, QIVASNCBuffer rest) {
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
// contents of a SignedData.
OM_uint32 rebuildInner(const QIVASNObjectID& contentType, const QIVBuffer& plaintext, QIVTRELContentInfo& inner) {
    if (trelIsTableOID(contentType, TREL_OID_PKCS7_DATA)) {
        trelSetTableOID(inner.contentType, TREL_OID_PKCS7_DATA);
        QIVTRELContent& content = inner.content.get();
        content.select(QIVTRELContent::DATA);
        // The plaintext is a local of the caller: the inner layer keeps a copy.
        if (content.data.set_value(plaintext.getValue(), plaintext.getLength()) != QIVASN_OK)
            return TREL_S_INTERNAL;
        return TREL_S_SUCCESS;
    }
    if (qivasn_decode_all(inner, plaintext.get()) == QIVASN_OK) return TREL_S_SUCCESS;
    if (!trelIsTableOID(contentType, TREL_OID_PKCS7_SIGNED_DATA)) return TREL_S_BAD_CERTIFICATE;
    inner.clear();
    QIVTRELContent& content = inner.content.get();
    OM_uint32 status = readSignedDataFields(content.signedData, plaintext.get());
    if (status != TREL_S_SUCCESS) {
        inner.clear();
        return status;
    }
    trelSetTableOID(inner.contentType, TREL_OID_PKCS7_SIGNED_DATA);
    content.select(QIVTRELContent::SIGNED_DATA);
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

    std::unique_ptr<QIVASNAlgorithmID> copied;
    std::unique_ptr<QIVTRELInternalName> recipientName;
    OM_uint32 status = TREL_S_NOT_A_RECIPIENT;
    const QIVTRELContent& content = layer->content.get();
    if (content.selected() != QIVTRELContent::ENVELOPED_DATA) {
        // The content type says enveloped data; the content is something else.
        status = TREL_S_BAD_MESSAGE;
    } else if (content.envelopedData.recipientInfos.get_child_count() == 0) {
        TREL_MESSAGE("0 recipients on the recipient list! Not good!");
        status = TREL_S_BAD_ARGUMENT;
    } else {
        const QIVTRELEnvelopedData& enveloped = content.envelopedData;
        const QIVASNEncryptedContentInfo& encrypted = enveloped.encryptedContentInfo;
        const QIVKRYAlgorithmFactory* factory = m_pki->getAlgorithm();
        for (unsigned i = 0; i < enveloped.recipientInfos.get_child_count(); ++i) {
            const QIVASNRecipientInfo& recipient = *enveloped.recipientInfos.get(i);
            TRELKeyRecord* record = nullptr;
            if (m_pki->getInfoByIssuerAndSNFromCred(recipient.issuerAndSerialNumber.issuer,
                                                    recipient.issuerAndSerialNumber.serialNumber,
                                                    &record) != TREL_S_SUCCESS ||
                record == nullptr)
                continue;
            // Only the first match is tried, even when a later one would do.
            recipientName = std::make_unique<QIVTRELInternalName>();
            gss_buffer_desc subject{record->subjectDN.getLength(),
                                    const_cast<unsigned char*>(record->subjectDN.getValue())};
            copied = std::make_unique<QIVASNAlgorithmID>();
            if (qivasn_copy(encrypted.contentEncryptionAlgorithm, *copied) != QIVASN_OK) {
                status = TREL_S_BAD_MESSAGE;
                break;
            }
            if (determineDigestEncryptionAlgorithm(recipient.keyEncryptionAlgorithm) != 1 ||
                !record->hasPrivateKey) {
                status = TREL_S_CANNOT_DECRYPT_KEY;
                break;
            }
            const int kind = determineQualityOfProtection(encrypted.contentEncryptionAlgorithm);
            const std::size_t keyLength = contentKeyLength(kind, encrypted.contentEncryptionAlgorithm);
            if (keyLength == 0) {
                status = TREL_S_CANNOT_DECRYPT_CONTENT;
                break;
            }
            QIVASNCBuffer wrapped;
            recipient.encryptedKey.get_value(wrapped);
            QIVASNBuffer* contentKey = nullptr;
            if (QIVTRELKry::unwrapKey_RSAPKCS(wrapped, record->privateKey, keyLength, &contentKey, factory) !=
                TREL_S_SUCCESS) {
                status = TREL_S_CANNOT_DECRYPT_KEY;
                break;
            }
            std::unique_ptr<QIVASNBuffer> keyHolder(contentKey);
            QIVASNCBuffer ciphertext;
            encrypted.encryptedContent.get().get_value(ciphertext);
            QIVBuffer plaintext;
            if (decryptContent(kind, keyHolder->view(), encrypted.contentEncryptionAlgorithm, ciphertext, plaintext,
                               factory) != TREL_S_SUCCESS) {
                status = TREL_S_CANNOT_DECRYPT_CONTENT;
                break;
            }
            auto rebuilt = std::make_unique<QIVTRELContentInfo>();
            status = rebuildInner(encrypted.contentType, plaintext, *rebuilt);
            if (status != TREL_S_SUCCESS) break;
            if (*inner != rebuilt.get()) delete *inner;
            *inner = rebuilt.release();
            status = recipientName->Set(TRELGetOID(TREL_OID_NT_USER_NAME), &subject);
            break;
        }
    }

    if (status == TREL_S_SUCCESS && recipients != nullptr) {
        if (*recipients == nullptr) *recipients = new QIVTRELInternalNameSet;
        int index = 0;
        status = (*recipients)->AddMember(recipientName.get(), index);
    }
    if (status != TREL_S_SUCCESS) {
        if (recipients != nullptr) releaseNameSet(recipients);
        return status;
    }
    *algorithm = copied.release();
    return TREL_S_SUCCESS;
}
