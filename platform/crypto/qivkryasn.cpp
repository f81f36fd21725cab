// The ASN.1-object forms of the conversions and of the self-signed test:
// thin wrappers that hand the object's DER to the byte forms.
#include "platform/asn1/qivasnkeyinfo.h"
#include "platform/crypto/qivkryerror.h"
#include "platform/crypto/qivkryutility.h"
#include "platform/sys/qivexception.h"
#include "platform/x509/qivasnx509certificate.h"

namespace {

// Any non-zero security type marks a buffer whose bytes are wiped.
constexpr QIVASNSecurityType kSecret = 1;

// Throws on failure, so callers go on only with a complete encoding in der.
void encode(const QIVASNObject& object, QIVASNBuffer& der) {
    if (object.write(der) != 0) QIV_THROW(QIVKRY_E_DECODE, "the ASN.1 object does not encode");
}

}  // namespace

QIVKRYKey QIVKRYUtility::convertPublicKey(const QIVASNSubjectPublicKeyInfo& subjectPublicKeyInfo,
                                          const QIVKRYAlgorithmFactory* factory) {
    QIVASNBuffer der;
    encode(subjectPublicKeyInfo, der);
    // The view points into the local der, which lives until the byte form has returned.
    return convertPublicKey(der.view(), factory);
}

QIVKRYKey QIVKRYUtility::convertPrivateKey(const QIVASNPrivateKeyInfo& privateKeyInfo,
                                           const QIVKRYAlgorithmFactory* factory) {
    // This encoding holds the private key in the clear, hence the wiping buffer; the public and
    // the encrypted forms use a plain one.
    QIVASNBuffer der(kSecret);
    encode(privateKeyInfo, der);
    return convertPrivateKey(der.view(), factory);
}

void QIVKRYUtility::getPrivateKeyInfo(const QIVASNEncryptedPrivateKeyInfo& encryptedPrivateKeyInfo,
                                      const QIVBuffer& password, QIVASNPrivateKeyInfo& out,
                                      const QIVKRYAlgorithmFactory* factory) {
    QIVASNBuffer der;
    encode(encryptedPrivateKeyInfo, der);
    // plain owns the decrypted bytes that cursor walks over, so it must stay alive until the read
    // is done.
    QIVBuffer plain = getPrivateKeyInfo(der.view(), password, factory);
    QIVASNCBuffer cursor = plain.get();
    out.clear();
    // A successful read is not enough: bytes left after the structure are an error too. out is
    // cleared again before the throw, so the caller never keeps a partly read key.
    if (out.read(cursor) != 0 || !cursor.empty()) {
        out.clear();
        QIV_THROW(QIVKRY_E_DECODE, "the decrypted PrivateKeyInfo does not decode");
    }
}

bool QIVKRYUtility::isSelfSigned(const QIVASNx509Certificate& certificate, const QIVKRYAlgorithmFactory* factory) {
    // DER already held by the certificate is tested as it stands, and encoding is only the
    // fallback for an object without it.
    if (!certificate.der().empty()) return isSelfSigned(certificate.der(), factory);
    QIVASNBuffer der;
    // Unlike the conversions above, a certificate that does not encode is reported as not
    // self-signed instead of throwing.
    if (certificate.write(der) != 0) return false;
    return isSelfSigned(der.view(), factory);
}
