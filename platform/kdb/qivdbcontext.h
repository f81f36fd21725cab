// The OpenSSL library context that the key database and the validators work
// in: the library's own, never the application's default one.
#ifndef QIV_KDB_QIVDBCONTEXT_H
#define QIV_KDB_QIVDBCONTEXT_H

#include <openssl/types.h>

OSSL_LIB_CTX* qivdbLibraryContext();

#endif
