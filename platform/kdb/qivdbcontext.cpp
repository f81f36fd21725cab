#include "platform/kdb/qivdbcontext.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <new>

namespace {

// Built on first use and kept until the process ends. The legacy provider
// opens files protected with the older PKCS#12 schemes (RC2 and 3DES PBE);
// an installation without it still opens current files.
OSSL_LIB_CTX* build() {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (ctx == nullptr) throw std::bad_alloc();
    if (OSSL_PROVIDER_load(ctx, "default") == nullptr) {
        OSSL_LIB_CTX_free(ctx);
        ERR_clear_error();
        throw std::bad_alloc();
    }
    OSSL_PROVIDER_load(ctx, "legacy");
    ERR_clear_error();
    return ctx;
}

}  // namespace

OSSL_LIB_CTX* qivdbLibraryContext() {
    static OSSL_LIB_CTX* const ctx = build();
    return ctx;
}
