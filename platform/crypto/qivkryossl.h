// RAII holders for the OpenSSL objects of the cryptographic layer, and the
// one way an OpenSSL failure becomes a QIVException.
#ifndef QIV_CRYPTO_QIVKRYOSSL_H
#define QIV_CRYPTO_QIVKRYOSSL_H

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

namespace qivkry {

template <typename T, void (*Free)(T*)>
struct OsslDeleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using OsslPtr = std::unique_ptr<T, OsslDeleter<T, Free>>;

using PkeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherCtxPtr = OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MacCtxPtr = OsslPtr<EVP_MAC_CTX, EVP_MAC_CTX_free>;
using EncodeCtxPtr = OsslPtr<EVP_ENCODE_CTX, EVP_ENCODE_CTX_free>;
using BnPtr = OsslPtr<BIGNUM, BN_clear_free>;
using X509Ptr = OsslPtr<X509, X509_free>;
using X509SigPtr = OsslPtr<X509_SIG, X509_SIG_free>;
using P8InfoPtr = OsslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

// Clears the OpenSSL error queue, so that no stale entry is read by a later
// caller, and throws QIVException(code, message). Defined out of line so that
// the throw sites stay small.
[[noreturn]] void throwCleared(const char* file, unsigned line, unsigned long code, const char* message);

}  // namespace qivkry

#define QIVKRY_THROW(code, message) ::qivkry::throwCleared(__FILE__, __LINE__, (code), (message))

#endif
