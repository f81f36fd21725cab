/*
 * Builds OpenSSL library contexts, each with two providers and a fixed set of fetched algorithms,
 * and shares them for the life of the process. The constructor loads the providers first, then
 * fetches from them, and the destructor releases in the opposite order. Three function-local
 * statics hold the standard, separate and FIPS contexts, each built on first request.
 */
#include "platform/crypto/qivkrycontext.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>
#include <new>

#include "platform/crypto/qivkryerror.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/sys/qivexception.h"

namespace {

// Indexed by the Cipher enum, so the names must stay in the enum's order.
const char* const kCipherNames[QIVKRYSoftwareContext::CIPHER_COUNT] = {
    "DES-CBC", "DES-EDE3-CBC", "RC2-CBC", "RC4", "AES-128-CBC", "AES-256-CBC"};

}  // namespace

QIVKRYSoftwareContext::QIVKRYSoftwareContext(bool fips) : m_fips(fips) {
    m_libctx = OSSL_LIB_CTX_new();
    if (m_libctx == nullptr) throw std::bad_alloc();
    // From here on the destructor does not run if we throw: release by hand.
    const char* names[2] = {fips ? "fips" : "default", fips ? "base" : "legacy"};
    // The FIPS provider holds only cryptographic algorithms, and base adds the key encoders and
    // decoders it lacks. Both providers must load.
    for (int i = 0; i < 2; ++i) {
        m_providers[i] = OSSL_PROVIDER_load(m_libctx, names[i]);
        if (m_providers[i] == nullptr) {
            // Only providers before i were loaded: if the second fails, the first is unloaded,
            // then the context is freed.
            for (int j = 0; j < i; ++j) OSSL_PROVIDER_unload(m_providers[j]);
            OSSL_LIB_CTX_free(m_libctx);
            if (fips) QIVKRY_THROW(QIVKRY_E_UNAVAILABLE, "the OpenSSL FIPS provider is not installed");
            QIVKRY_THROW(QIVKRY_E_UNAVAILABLE, "an OpenSSL provider could not be loaded");
        }
    }
    // Algorithms a provider does not offer stay null; using one throws.
    m_md5 = EVP_MD_fetch(m_libctx, "MD5", propq());
    m_sha1 = EVP_MD_fetch(m_libctx, "SHA1", propq());
    m_sha256 = EVP_MD_fetch(m_libctx, "SHA256", propq());
    m_hmac = EVP_MAC_fetch(m_libctx, "HMAC", propq());
    for (int i = 0; i < CIPHER_COUNT; ++i) m_ciphers[i] = EVP_CIPHER_fetch(m_libctx, kCipherNames[i], propq());
    // A fetch that finds nothing leaves entries in the thread's error queue. They are expected
    // here and must not show up in the report of a later failure.
    ERR_clear_error();
}

QIVKRYSoftwareContext::~QIVKRYSoftwareContext() {
    // Entries never fetched are null, which the OpenSSL free functions accept.
    for (EVP_CIPHER* c : m_ciphers) EVP_CIPHER_free(c);
    EVP_MAC_free(m_hmac);
    EVP_MD_free(m_sha256);
    EVP_MD_free(m_sha1);
    EVP_MD_free(m_md5);
    for (int i = 1; i >= 0; --i) OSSL_PROVIDER_unload(m_providers[i]);
    OSSL_LIB_CTX_free(m_libctx);
}

void QIVKRYSoftwareContext::unavailable() {
    QIVKRY_THROW(QIVKRY_E_UNAVAILABLE, "algorithm not available in this provider");
}

const std::shared_ptr<const QIVKRYSoftwareContext>& QIVKRYSoftwareContext::standardHolder() {
    // The language runs this initialisation once even with concurrent callers. Holding the context
    // in a shared_ptr is also what lets shared_from_this work on it.
    static const std::shared_ptr<const QIVKRYSoftwareContext> s_context(new QIVKRYSoftwareContext(false));
    return s_context;
}

std::shared_ptr<const QIVKRYSoftwareContext> QIVKRYSoftwareContext::standard() { return standardHolder(); }

// Skips the reference count; the static holder keeps the object alive.
const QIVKRYSoftwareContext& QIVKRYSoftwareContext::standardRef() { return *standardHolder(); }

std::shared_ptr<const QIVKRYSoftwareContext> QIVKRYSoftwareContext::separate() {
    // A static of its own, so this is never the context standard() returns.
    static const std::shared_ptr<const QIVKRYSoftwareContext> s_context(new QIVKRYSoftwareContext(false));
    return s_context;
}

std::shared_ptr<const QIVKRYSoftwareContext> QIVKRYSoftwareContext::fips() {
    // Not cached when it fails, so an installation that gains the module
    // later is not refused for ever; once built it is kept like the others.
    static std::mutex s_lock;
    static std::shared_ptr<const QIVKRYSoftwareContext> s_context;
    // Held over both the test and the build, so two first callers cannot each create a context.
    std::lock_guard<std::mutex> guard(s_lock);
    // If the constructor throws, reset is not reached and s_context stays null for the next call
    // to try again.
    if (!s_context) s_context.reset(new QIVKRYSoftwareContext(true));
    return s_context;
}
