// What a key that lives on a PKCS#11 token offers the cryptographic layer.
// The PKCS#11 layer implements it; QIVKRYKey holds it through a shared
// pointer, so a key stays usable (or fails with a QIVException) after the
// token object that made it is gone.
#ifndef QIV_CRYPTO_QIVKRYTOKEN_H
#define QIV_CRYPTO_QIVKRYTOKEN_H

#include <cstddef>

#include "platform/sys/qivbuffer.h"

class QIVKRYTokenKeyOps {
public:
    virtual ~QIVKRYTokenKeyOps() = default;

    // CKM_RSA_PKCS private-key operation (PKCS#1 v1.5 block type 1) over the
    // given bytes, normally a DER DigestInfo. Throws QIVException on failure.
    virtual QIVBuffer rsaPkcs1Sign(const unsigned char* data, std::size_t length) const = 0;
    // CKM_RSA_PKCS decryption (block type 2). Throws QIVException on failure.
    virtual QIVBuffer rsaPkcs1Decrypt(const unsigned char* data, std::size_t length) const = 0;
    // Size of the RSA modulus in bytes.
    virtual std::size_t modulusBytes() const = 0;
};

#endif
