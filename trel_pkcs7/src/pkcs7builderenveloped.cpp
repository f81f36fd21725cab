// The enveloped layer: a fresh content key and IV for the algorithm of the
// encryption QOP, one RecipientInfo per recipient with the key under the
// recipient's RSA key, and the encrypted content.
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

// RFC 2268 section 6: the RC2 parameter version for effective key bits
// below 256 (a permutation of 0 to 255; only entries 1 to 255 are read).
const unsigned kRC2Version[256] = {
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

typedef OM_uint32 (*Encrypt)(const QIVASNCBuffer&, const QIVASNAlgorithmID&, const QIVASNCBuffer&, QIVBuffer&,
                             const QIVKRYAlgorithmFactory*);

Encrypt encryptionOfKind(int kind) {
    switch (kind) {
        case 1: return QIVTRELKry::encryptData_RC2CBCIV8;
        case 2: return QIVTRELKry::encryptData_RC4;
        case 3: return QIVTRELKry::encryptData_DESCBCIV8;
        case 4: return QIVTRELKry::encryptData_DES3KEYEDECBCIV8;
        default: return QIVTRELKry::encryptData_AESCBC;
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
    parameter.params.version.set_value(
        static_cast<long>(effectiveKeyBits < 256 ? kRC2Version[effectiveKeyBits] : effectiveKeyBits));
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
    qivasn_decode_all(recipientInfo.issuerAndSerialNumber.issuer, record->issuerDER.view());
    qivasn_decode_all(recipientInfo.issuerAndSerialNumber.serialNumber, record->serialNumberDER.view());
    trelSetTableOID(recipientInfo.keyEncryptionAlgorithm.algorithm, TREL_OID_RSA_ENCRYPTION);
    setNullAlgorithmParameters(recipientInfo.keyEncryptionAlgorithm);

    QIVASNBuffer encryptedKey;
    OM_uint32 status =
        QIVTRELKry::encryptData_RSAPKCS(record->publicKey, contentKey.view(), encryptedKey, m_pki->getAlgorithm());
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
    QIVTRELEnvelopedData& enveloped = out.content.get().envelopedData;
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
    QIVASNBuffer signedDER;
    if (isContentTypeEqual(inner, TRELGetOID(TREL_OID_PKCS7_DATA))) {
        const QIVTRELContent& content = inner.content.get();
        if (content.selected() == QIVTRELContent::DATA) content.data.get_value(plaintext);
    } else if (inner.content.get().signedData.write(signedDER) != QIVASN_OK ||
               getContentOctets(signedDER.view(), plaintext) != QIVASN_OK) {
        return TREL_S_INTERNAL;
    }
    QIVBuffer ciphertext;
    status = encryptionOfKind(kind)(plaintext, encrypted.contentEncryptionAlgorithm, contentKey.view(), ciphertext,
                                    factory);
    encrypted.encryptedContent.get().set_value(ciphertext.getValue(), ciphertext.getLength());
    TREL_MESSAGE("done building the content info");
    return status;
}
