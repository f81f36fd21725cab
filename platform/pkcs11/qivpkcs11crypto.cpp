#include "platform/pkcs11/qivpkcs11crypto.h"

#include <openssl/crypto.h>

#include <new>

OSSL_LIB_CTX* qivPkcs11LibCtx() {
    // Only SHA-256 and the random generator are fetched from it; the
    // default provider that OpenSSL loads on the first fetch supplies both.
    static OSSL_LIB_CTX* const context = OSSL_LIB_CTX_new();
    // A null context would silently mean the application's default one.
    if (context == nullptr) throw std::bad_alloc();
    return context;
}
