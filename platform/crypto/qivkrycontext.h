// One OpenSSL library context of our own, with its providers loaded and the
// algorithms the cryptographic layer uses fetched once. Operations read the
// fetched objects concurrently; nothing in a context changes after it is
// built. Keys hold a shared reference to the context their EVP_PKEY was made
// in, so the context outlives every key of it.
#ifndef QIV_CRYPTO_QIVKRYCONTEXT_H
#define QIV_CRYPTO_QIVKRYCONTEXT_H

#include <openssl/evp.h>

#include <memory>

class QIVKRYSoftwareContext : public std::enable_shared_from_this<QIVKRYSoftwareContext> {
public:
    enum Cipher { DES_CBC, DES_EDE3_CBC, RC2_CBC, RC4, AES_128_CBC, AES_256_CBC, CIPHER_COUNT };

    // The library's own context (default and legacy providers). The
    // reference form is for the operations, which need no ownership.
    static std::shared_ptr<const QIVKRYSoftwareContext> standard();
    static const QIVKRYSoftwareContext& standardRef();
    // A second, separate context with the same providers.
    static std::shared_ptr<const QIVKRYSoftwareContext> separate();
    // A context on OpenSSL's FIPS provider; throws QIVException
    // (QIVKRY_E_UNAVAILABLE) when the FIPS module is not installed.
    static std::shared_ptr<const QIVKRYSoftwareContext> fips();

    ~QIVKRYSoftwareContext();
    QIVKRYSoftwareContext(const QIVKRYSoftwareContext&) = delete;
    QIVKRYSoftwareContext& operator=(const QIVKRYSoftwareContext&) = delete;

    OSSL_LIB_CTX* libctx() const { return m_libctx; }
    const char* propq() const { return m_fips ? "fips=yes" : nullptr; }
    bool isFips() const { return m_fips; }

    // The fetched algorithm; throws QIVException (QIVKRY_E_UNAVAILABLE) when
    // the context's providers do not offer it (legacy ciphers under FIPS).
    const EVP_MD* md5() const { return need(m_md5); }
    const EVP_MD* sha1() const { return need(m_sha1); }
    const EVP_MD* sha256() const { return need(m_sha256); }
    EVP_MAC* hmac() const { return need(m_hmac); }
    const EVP_CIPHER* cipher(Cipher which) const { return need(m_ciphers[which]); }

private:
    static const std::shared_ptr<const QIVKRYSoftwareContext>& standardHolder();
    explicit QIVKRYSoftwareContext(bool fips);
    template <typename T>
    static T* need(T* algorithm) {
        if (algorithm == nullptr) unavailable();
        return algorithm;
    }
    [[noreturn]] static void unavailable();

    OSSL_LIB_CTX* m_libctx = nullptr;
    OSSL_PROVIDER* m_providers[2] = {nullptr, nullptr};
    bool m_fips;
    EVP_MD* m_md5 = nullptr;
    EVP_MD* m_sha1 = nullptr;
    EVP_MD* m_sha256 = nullptr;
    EVP_MAC* m_hmac = nullptr;
    EVP_CIPHER* m_ciphers[CIPHER_COUNT] = {};
};

#endif
