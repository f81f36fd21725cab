// The OpenSSL library context of the PKCS#11 layer's own small needs (the
// salt and digest of the log-in record). It is never the application's
// default context.
#ifndef QIV_PKCS11_QIVPKCS11CRYPTO_H
#define QIV_PKCS11_QIVPKCS11CRYPTO_H

#include <openssl/types.h>

// Created on first use and kept for the life of the process; throws
// std::bad_alloc when it cannot be created.
OSSL_LIB_CTX* qivPkcs11LibCtx();

#endif
