// An RSA private key that stays on its token: signing and decryption run on
// the token with CKM_RSA_PKCS. The caller builds what is signed (normally a
// DER DigestInfo) in software, so every digest the caller can encode, MD2
// included, works with any token that offers raw PKCS#1 v1.5.
#ifndef QIV_PKCS11_QIVPKCS11TOKENKEY_H
#define QIV_PKCS11_QIVPKCS11TOKENKEY_H

#include <p11-kit-1/p11-kit/pkcs11.h>

#include <memory>

#include "platform/crypto/qivkrytoken.h"

class QIVPKCS11Session;

class QIVPKCS11TokenKey : public QIVKRYTokenKeyOps {
public:
    // Holds `session`, and through it the module, for as long as the key
    // lives. `modulusBytes` is the size of the key's modulus, at least 1.
    QIVPKCS11TokenKey(std::shared_ptr<QIVPKCS11Session> session, CK_OBJECT_HANDLE key, std::size_t modulusBytes);

    // Both throw QIVException QIVPKCS11_E_TOKEN when the token refuses or
    // fails (data too long, ciphertext that does not decrypt, a token that
    // is gone). Decrypted bytes come back in a secure buffer.
    QIVBuffer rsaPkcs1Sign(const unsigned char* data, std::size_t length) const override;
    QIVBuffer rsaPkcs1Decrypt(const unsigned char* data, std::size_t length) const override;
    std::size_t modulusBytes() const override { return m_modulusBytes; }

private:
    // Sign and decrypt share one shape: an Init call, then one call that
    // takes the input and returns the output.
    QIVBuffer run(CK_C_SignInit init, CK_C_Sign call, const char* names[2], const unsigned char* data, std::size_t length,
                  bool secure) const;

    std::shared_ptr<QIVPKCS11Session> m_session;
    CK_OBJECT_HANDLE m_key;
    std::size_t m_modulusBytes;
};

#endif
