// The enveloped layer: a fresh content key and IV for the algorithm of the
// encryption QOP, one RecipientInfo per recipient with the key under the
// recipient's RSA key, and the encrypted content.
#include <memory>

#include "platform/crypto/qivkryutility.h"
#include "trel_gssenv/src/keyrecord.h"
#include "trel_name/src/internal_name_set.h"
#include "trel_pkcs7/src/gssenvpki.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7oid.h"
#include "trel_pkcs7/src/pkcs7rc2.h"
#include "trel_pkcs7/src/qivkry.h"
#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_pkcs7/src/pkcs7builderenveloped");

namespace {

// The algorithm's parameters become the DER of `parameters`; a value that
// does not encode (an unselected RC2 CHOICE) leaves them absent.
void setParameters(QIVASNAlgorithmID& algorithm, const QIVASNObject& parameters) {
    QIVASNBuffer der;
    if (parameters.write(der) == QIVASN_OK && !der.empty()) algorithm.parameters.set_value(der.data(), der.length());
}

void setIVParameter(QIVASNAlgorithmID& algorithm, const QIVASNBuffer& iv) {
    QIVASNOctetString octets;
    octets.set_value(iv.data(), iv.length());
    setParameters(algorithm, octets);
}

QIVKRYKey::KeyAlgorithm cipherOfKind(int kind) {
    switch (kind) {
        case QIVTRELPKCS7Builder::CIPHER_RC2: return QIVKRYKey::KEYALG_RC2;
        case QIVTRELPKCS7Builder::CIPHER_RC4: return QIVKRYKey::KEYALG_RC4;
        case QIVTRELPKCS7Builder::CIPHER_DES: return QIVKRYKey::KEYALG_DES;
        case QIVTRELPKCS7Builder::CIPHER_DES3: return QIVKRYKey::KEYALG_DES3;
        default: return QIVKRYKey::KEYALG_AES;
    }
}

// The ciphertext of an enveloped layer that is written only within the
// message, made when the message is written, straight into it, so that a
// large content never exists twice. It keeps what the encryption needs:
// the cipher, the key (wiped when it goes), the algorithm with the IV, and
// the plaintext: bytes that live until then (the caller's input), or the
// inner SignedData, whose contents octets are written where the ciphertext
// goes and encrypted there. Written again, the message is encrypted again,
// to the same bytes.
class StreamedEncryption {
public:
    StreamedEncryption(QIVKRYKey::KeyAlgorithm cipher, const QIVKRYAlgorithmFactory* factory)
        : m_cipher(cipher), m_factory(factory) {}
    StreamedEncryption(const StreamedEncryption&) = delete;
    StreamedEncryption& operator=(const StreamedEncryption&) = delete;

    // Keeps copies of the key and of the algorithm: QIVASN_OK, or the
    // status of the algorithm's copy.
    [[nodiscard]] int keep(const QIVASNCBuffer& key, const QIVASNAlgorithmID& algorithm) {
        m_key.append(key);
        return qivasn_copy(algorithm, m_algorithm);
    }
    // The plaintext: `bytes`, or the contents octets of `signedData`. Either
    // must live until the message has been written; encryptSignedData gives
    // QIVASN_OK, or the status of measuring the SignedData.
    void encryptBytes(QIVASNCBuffer bytes) {
        m_bytes = bytes;
        m_plaintextLength = bytes.length();
    }
    [[nodiscard]] int encryptSignedData(const QIVTRELSignedData& signedData) {
        QIVASNBuffer measure{QIVASNBuffer::Measure()};
        const int rc = writeContentOctets(signedData, measure);
        m_signedData = &signedData;
        m_plaintextLength = measure.length();
        return rc;
    }
    std::size_t length() const { return QIVKRYUtility::encryptedLength(m_cipher, m_plaintextLength); }
    // Appends the ciphertext to `out`, the message being written.
    [[nodiscard]] int write(QIVASNBuffer& out) const {
        OM_uint32 status;
        if (m_signedData == nullptr) {
            status = QIVTRELKry::encryptDataInto(m_cipher, m_bytes, m_algorithm, m_key.view(), out, m_factory);
        } else {
            const std::size_t start = out.length();
            const int rc = writeContentOctets(*m_signedData, out);
            if (rc != QIVASN_OK) return rc;
            status = out.length() - start == m_plaintextLength
                         ? QIVTRELKry::encryptDataInPlace(m_cipher, m_algorithm, m_key.view(), out, start, m_factory)
                         : TREL_S_INTERNAL;
        }
        return status == TREL_S_SUCCESS ? QIVASN_OK : QIVASN_E_VALUE;
    }

private:
    const QIVKRYKey::KeyAlgorithm m_cipher;
    const QIVKRYAlgorithmFactory* const m_factory;
    QIVASNCBuffer m_bytes;
    const QIVTRELSignedData* m_signedData = nullptr;
    std::size_t m_plaintextLength = 0;
    QIVASNBuffer m_key{1};
    QIVASNAlgorithmID m_algorithm;
};

// The plaintext of the layer around `inner` (RFC 2315 10.3): the data's
// bytes into `bytes`, or the SignedData into `signedData`, whose contents
// octets (its fields without the SEQUENCE header) are the plaintext. False
// for any other content.
bool plaintextOf(const QIVTRELContentInfo& inner, QIVASNCBuffer& bytes, const QIVTRELSignedData*& signedData) {
    const QIVTRELContent& content = inner.content.get();
    if (QIVTRELPKCS7Builder::isContentTypeEqual(inner, TRELGetOID(TREL_OID_PKCS7_DATA))) {
        if (content.selected() == QIVTRELContent::DATA) content.data().get_value(bytes);
        return true;
    }
    if (content.selected() != QIVTRELContent::SIGNED_DATA) return false;
    signedData = &content.signedData();
    return true;
}

// Defers the ciphertext of `encrypted` to the write of the message, the
// plaintext being `bytes` (lent) or, when given, the contents octets of
// `signedData`. 0; the status of checking the key, the IV and the cipher
// now, so that what fails is reported here and not by the write; 37 when
// the algorithm cannot be kept or the SignedData does not measure.
[[nodiscard]] OM_uint32 streamEncryption(QIVKRYKey::KeyAlgorithm cipher, QIVASNCBuffer bytes,
                                         const QIVTRELSignedData* signedData, const QIVASNBuffer& contentKey,
                                         const QIVKRYAlgorithmFactory* factory, QIVASNEncryptedContentInfo& encrypted) {
    OM_uint32 status =
        QIVTRELKry::checkEncryption(cipher, encrypted.contentEncryptionAlgorithm, contentKey.view(), factory);
    if (status != TREL_S_SUCCESS) return status;
    auto encryption = std::make_shared<StreamedEncryption>(cipher, factory);
    if (encryption->keep(contentKey.view(), encrypted.contentEncryptionAlgorithm) != QIVASN_OK) return TREL_S_INTERNAL;
    if (signedData == nullptr)
        encryption->encryptBytes(bytes);
    else if (encryption->encryptSignedData(*signedData) != QIVASN_OK)
        return TREL_S_INTERNAL;
    auto produce = std::make_shared<const QIVTRELOctetString::Producer>(
        [encryption](QIVASNBuffer& out) { return encryption->write(out); });
    encrypted.encryptedContent.get().defer_value(encryption->length(), produce);
    return TREL_S_SUCCESS;
}

}  // namespace

void QIVTRELPKCS7Builder::buildRC2CBCParameter(QIVTRELRC2CBCParameter& parameter, QIVASNBuffer& iv,
                                               unsigned effectiveKeyBits) {
    if (effectiveKeyBits == 32) {
        parameter.select(QIVTRELRC2CBCParameter::IV);
        parameter.iv.set_value(iv.data(), iv.length());
        return;
    }
    if (effectiveKeyBits == 0 || effectiveKeyBits > 1024) return;
    parameter.select(QIVTRELRC2CBCParameter::PARAMS);
    parameter.params.version.set_value(trelRC2Version(effectiveKeyBits));
    parameter.params.iv.set_value(iv.data(), iv.length());
}

OM_uint32 QIVTRELPKCS7Builder::buildRecipientInfo(QIVTRELInternalName* recipient, QIVASNBuffer& contentKey,
                                                  QIVASNRecipientInfo& recipientInfo) {
    TREL_SCOPE("QIVTRELPKCS7Builder::buildRecipientInfo");
    TRELKeyRecord* record = recipient->GetKeyRecord();
    if (record == nullptr) {
        OM_uint32 status = m_pki->getInfoByLabelFromAllCert(recipient, &record);
        if (status != TREL_S_SUCCESS) return status;
    }
    if (!record->isValidNow()) return TREL_S_NOT_VALID_NOW;

    recipientInfo.version.set_value(0);
    OM_uint32 status = setIssuerAndSerial(recipientInfo.issuerAndSerialNumber, *record);
    if (status != TREL_S_SUCCESS) return status;
    trelSetTableOID(recipientInfo.keyEncryptionAlgorithm.algorithm, TREL_OID_RSA_ENCRYPTION);
    setNullAlgorithmParameters(recipientInfo.keyEncryptionAlgorithm);

    QIVASNBuffer encryptedKey;
    status = QIVTRELKry::encryptData_RSAPKCS(record->publicKey, contentKey.view(), encryptedKey, m_pki->getAlgorithm());
    if (status == TREL_S_SUCCESS) recipientInfo.encryptedKey.set_value(encryptedKey.data(), encryptedKey.length());
    return status;
}

OM_uint32 QIVTRELPKCS7Builder::buildEnvelopedData(OM_uint32 qop, QIVTRELInternalNameSet* recipients,
                                                  QIVTRELContentInfo& inner, QIVTRELContentInfo& out) {
    TREL_SCOPE("QIVTRELPKCS7Builder::buildEnvelopedData");
    QIVASNAlgorithmID algorithm;
    int bits = 0;
    OM_uint32 status = static_cast<OM_uint32>(determineQOPAndKeySize(qop, algorithm, &bits));
    if (status != TREL_S_SUCCESS) return status;
    int kind = determineQualityOfProtection(algorithm);
    if (kind == 0) return TREL_S_BAD_QOP;

    trelSetTableOID(out.contentType, TREL_OID_PKCS7_ENVELOPED_DATA);
    out.content.get().select(QIVTRELContent::ENVELOPED_DATA);
    QIVTRELEnvelopedData& enveloped = out.content.get().envelopedData();
    enveloped.version.set_value(0);

    const QIVKRYAlgorithmFactory* factory = m_pki->getAlgorithm();
    const unsigned keyBits = static_cast<unsigned>(bits);
    QIVASNBuffer contentKey(1);  // wiped when released
    QIVASNBuffer iv;
    switch (kind) {
        case CIPHER_RC2: {
            status = QIVTRELKry::generateKey_RC2(keyBits, iv, contentKey, factory);
            if (status != TREL_S_SUCCESS) return status;
            QIVTRELRC2CBCParameter parameter;
            buildRC2CBCParameter(parameter, iv, keyBits);
            setParameters(algorithm, parameter);
            break;
        }
        case CIPHER_RC4:
            // No parameters: common CMS readers refuse rc4 with a NULL there.
            status = QIVTRELKry::generateKey_RC4(keyBits, contentKey, factory);
            break;
        case CIPHER_DES:
            status = QIVTRELKry::generateKey_DES(contentKey, iv, factory);
            setIVParameter(algorithm, iv);
            break;
        case CIPHER_DES3:
            status = QIVTRELKry::generateKey_DES3KEY(contentKey, iv, factory);
            setIVParameter(algorithm, iv);
            break;
        default:
            status = QIVTRELKry::generateKey_AES(keyBits, iv, contentKey, factory);
            setIVParameter(algorithm, iv);
            break;
    }
    // No recipient gets a key that was not made.
    if (status != TREL_S_SUCCESS) return status;

    QIVTRELInternalName* name = recipients != nullptr ? recipients->GetMember(nullptr) : nullptr;
    for (; name != nullptr; name = recipients->GetMember(name)) {
        TREL_MESSAGE("Top of recipient loop");
        QIVASNRecipientInfo* recipientInfo = enveloped.recipientInfos.add_child();
        if (recipientInfo == nullptr) return TREL_S_NO_MEMORY;
        status = buildRecipientInfo(name, contentKey, *recipientInfo);
        if (status != TREL_S_SUCCESS) return status;
    }
    TREL_MESSAGE("Done building recipient list, now building QIVASNEncryptedContentInfo");

    QIVASNEncryptedContentInfo& encrypted = enveloped.encryptedContentInfo;
    if (qivasn_copy(inner.contentType, encrypted.contentType) != QIVASN_OK ||
        qivasn_copy(algorithm, encrypted.contentEncryptionAlgorithm) != QIVASN_OK)
        return TREL_S_INTERNAL;
    TREL_MESSAGE("Encrypting input content");

    // Encrypting the whole DER ContentInfo instead of its contents octets
    // (getEncryptWholeContentInfo) is never switched on.
    QIVASNCBuffer plaintext;
    const QIVTRELSignedData* signedData = nullptr;
    if (!plaintextOf(inner, plaintext, signedData)) return TREL_S_INTERNAL;
    const QIVKRYKey::KeyAlgorithm cipher = cipherOfKind(kind);
    if (isWrittenInMessage(out)) {
        status = streamEncryption(cipher, plaintext, signedData, contentKey, factory, encrypted);
    } else {
        QIVASNBuffer held;  // a SignedData's contents octets
        if (signedData != nullptr) {
            if (writeContentOctets(*signedData, held) != QIVASN_OK) return TREL_S_INTERNAL;
            plaintext = held.view();
        }
        // The ciphertext goes straight into the buffer the message keeps it in.
        QIVASNBuffer ciphertext;
        status = QIVTRELKry::encryptDataInto(cipher, plaintext, encrypted.contentEncryptionAlgorithm,
                                             contentKey.view(), ciphertext, factory);
        encrypted.encryptedContent.get().own_value(std::move(ciphertext));
    }
    TREL_MESSAGE("done building the content info");
    return status;
}
