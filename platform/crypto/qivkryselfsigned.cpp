// The self-signed test: the certificate names itself as issuer and its
// signature verifies under its own public key.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryinternal.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/crypto/qivkryutility.h"
#include "platform/x509/qivasnx509certificate.h"

using namespace qivkry;

namespace {

// OpenSSL 3 has no MD2, so md2WithRSAEncryption is checked here with the
// layer's own MD2 verification over the tbsCertificate bytes.
bool verifyMd2(const QIVASNCBuffer& certificate, X509* x509, const QIVKRYAlgorithmFactory* factory) {
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, x509);
    QIVASNCBuffer tbs = qivasn_tbs_of(certificate);
    EVP_PKEY* pkey = X509_get_pubkey(x509);  // a new reference, handed to the key
    if (signature == nullptr || tbs.empty() || pkey == nullptr) {
        EVP_PKEY_free(pkey);
        return false;
    }
    QIVKRYKey key(QIVKRYKey::KEYTYPE_PUBLIC, pkey, QIVKRYAlgorithmFactory::contextOf(factory).shared_from_this());
    if (key.getKeyAlgorithm() != QIVKRYKey::KEYALG_RSA) return false;
    QIVASNCBuffer bits(ASN1_STRING_get0_data(signature), static_cast<std::size_t>(ASN1_STRING_length(signature)));
    return QIVKRYUtility::verifyData_MD2WithRSA(key, tbs, bits, factory);
}

}  // namespace

bool QIVKRYUtility::isSelfSigned(const QIVASNCBuffer& certificate, const QIVKRYAlgorithmFactory* factory) {
    X509Ptr x509 = decodeX509(certificate, QIVKRYAlgorithmFactory::contextOf(factory));
    bool result = false;
    if (x509 && X509_NAME_cmp(X509_get_subject_name(x509.get()), X509_get_issuer_name(x509.get())) == 0) {
        if (X509_get_signature_nid(x509.get()) == NID_md2WithRSAEncryption) {
            result = verifyMd2(certificate, x509.get(), factory);
        } else {
            EVP_PKEY* key = X509_get0_pubkey(x509.get());
            result = key != nullptr && X509_verify(x509.get(), key) == 1;
        }
    }
    ERR_clear_error();
    return result;
}
