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
        case 1: return QIVKRYKey::KEYALG_RC2;
        case 2: return QIVKRYKey::KEYALG_RC4;
        case 3: return QIVKRYKey::KEYALG_DES;
        case 4: return QIVKRYKey::KEYALG_DES3;
        default: return QIVKRYKey::KEYALG_AES;
    }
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
        case 1: {
            QIVTRELKry::generateKey_RC2(keyBits, iv, contentKey, factory);
            QIVTRELRC2CBCParameter parameter;
            buildRC2CBCParameter(parameter, iv, keyBits);
            setParameters(algorithm, parameter);
            break;
        }
        case 2:
            // No parameters: common CMS readers refuse rc4 with a NULL there.
            QIVTRELKry::generateKey_RC4(keyBits, contentKey, factory);
            break;
        case 3:
            QIVTRELKry::generateKey_DES(contentKey, iv, factory);
            setIVParameter(algorithm, iv);
            break;
        case 4:
            QIVTRELKry::generateKey_DES3KEY(contentKey, iv, factory);
            setIVParameter(algorithm, iv);
            break;
        default:
            QIVTRELKry::generateKey_AES(keyBits, iv, contentKey, factory);
            setIVParameter(algorithm, iv);
            break;
    }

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
    qivasn_copy(inner.contentType, encrypted.contentType);
    qivasn_copy(algorithm, encrypted.contentEncryptionAlgorithm);
    TREL_MESSAGE("Encrypting input content");

    // The plaintext: the data's bytes, or the contents octets of the inner
    // SignedData (its fields without the SEQUENCE header, RFC 2315 10.3).
    // Encrypting the whole DER ContentInfo instead (getEncryptWholeContentInfo)
    // is never switched on.
    QIVASNCBuffer plaintext;
    // What the plaintext points into when it is not the input itself (data
    // reaches the outermost layer only as the lent input).
    auto held = std::make_shared<QIVASNBuffer>();
    if (isContentTypeEqual(inner, TRELGetOID(TREL_OID_PKCS7_DATA))) {
        const QIVTRELContent& content = inner.content.get();
        if (content.selected() == QIVTRELContent::DATA) content.data().get_value(plaintext);
    } else if (inner.content.get().selected() != QIVTRELContent::SIGNED_DATA ||
               inner.content.get().signedData().write(*held) != QIVASN_OK ||
               getContentOctets(held->view(), plaintext) != QIVASN_OK) {
        return TREL_S_INTERNAL;
    }
    const QIVKRYKey::KeyAlgorithm cipher = cipherOfKind(kind);
    if (isMessage(out)) {
        // Encrypting nothing checks the key, the IV and the cipher now, so
        // that what fails is reported here and not by the write.
        QIVASNBuffer probe;
        status = QIVTRELKry::encryptDataInto(cipher, QIVASNCBuffer(), encrypted.contentEncryptionAlgorithm,
                                             contentKey.view(), probe, factory);
        if (status != TREL_S_SUCCESS) return status;
        auto key = std::make_shared<QIVASNBuffer>(1);
        key->append(contentKey.view());
        auto parameters = std::make_shared<QIVASNAlgorithmID>();
        if (qivasn_copy(encrypted.contentEncryptionAlgorithm, *parameters) != QIVASN_OK) return TREL_S_INTERNAL;
        auto produce = std::make_shared<const QIVTRELOctetString::Producer>(
            [cipher, plaintext, held, key, parameters, factory](QIVASNBuffer& out) {
                return QIVTRELKry::encryptDataInto(cipher, plaintext, *parameters, key->view(), out, factory) ==
                               TREL_S_SUCCESS
                           ? QIVASN_OK
                           : QIVASN_E_VALUE;
            });
        encrypted.encryptedContent.get().defer_value(QIVKRYUtility::encryptedLength(cipher, plaintext.length()), produce);
        return TREL_S_SUCCESS;
    }
    // The ciphertext goes straight into the buffer the message keeps it in.
    QIVASNBuffer ciphertext;
    status = QIVTRELKry::encryptDataInto(cipher, plaintext, encrypted.contentEncryptionAlgorithm,
                                         contentKey.view(), ciphertext, factory);
    encrypted.encryptedContent.get().own_value(std::move(ciphertext));
    TREL_MESSAGE("done building the content info");
    return status;
}
