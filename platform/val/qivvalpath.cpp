#include "platform/val/qivvalpath.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <new>
#include <vector>

#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryinternal.h"
#include "platform/crypto/qivkryossl.h"

namespace qivval {

namespace {

using qivkry::OsslPtr;
using qivkry::X509Ptr;
using StorePtr = OsslPtr<X509_STORE, X509_STORE_free>;
using StoreCtxPtr = OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
void freeStack(STACK_OF(X509)* stack) { sk_X509_free(stack); }
using StackPtr = OsslPtr<STACK_OF(X509), freeStack>;

const QIVKRYSoftwareContext& context() { return QIVKRYSoftwareContext::standardRef(); }

// Decoding a certificate costs far more than checking it (the public key
// goes through OpenSSL's decoder machinery), and every validation sees the
// same anchors and intermediates, and mostly the same targets, again. The
// last certificates decoded are kept by their DER; a validation takes its
// own reference, so an entry may leave while in use.
struct ShareX509 {
    X509Ptr operator()(const X509Ptr& cert) const {
        if (cert != nullptr && X509_up_ref(cert.get()) != 1) throw std::bad_alloc();
        return X509Ptr(cert.get());
    }
};
using DecodedCertificates = qivkry::RecentByDer<X509Ptr, 32, ShareX509>;

// A certificate in our context, so that its signature checks fetch there;
// null when the bytes are not exactly one certificate.
X509Ptr decode(const QIVBuffer& der) {
    // The context is made first, so that the certificates made in it are
    // released before it when the library goes away.
    const QIVKRYSoftwareContext& standard = context();
    // One cache per thread: path validation writes into the certificates it
    // walks (OpenSSL fills in cached fields as it checks them), so a
    // certificate object must never be in two validations at once.
    thread_local DecodedCertificates t_decoded;
    X509Ptr cert = t_decoded.find(&standard, der.get());
    if (cert != nullptr) return cert;
    cert = qivkry::decodeX509(der.get(), standard);
    if (cert != nullptr) t_decoded.add(&standard, der.get(), cert);
    return cert;
}

QIVBuffer nameDER(const X509_NAME* name) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    if (length <= 0) throw std::bad_alloc();
    QIVBuffer out(static_cast<std::size_t>(length), der);
    OPENSSL_free(der);
    return out;
}

// The certificates a path from the target may use, gathered issuer name by
// issuer name. A certificate is kept once, the first time it is seen;
// anchors come only from the trusted lookup.
class Candidates {
public:
    void walk(X509* target, const CertificateLookup& trusted, const CertificateLookup& untrusted) {
        std::vector<QIVBuffer> pending;
        follow(target, pending);
        for (int depth = 0; depth < kMaxPathDepth && !pending.empty(); ++depth) {
            std::vector<QIVBuffer> next;
            for (const QIVBuffer& name : pending) {
                for (const QIVBuffer& der : trusted(name)) add(der, m_trusted, next);
                for (const QIVBuffer& der : untrusted(name)) add(der, m_untrusted, next);
            }
            pending.swap(next);
        }
    }
    const std::vector<X509Ptr>& trusted() const { return m_trusted; }
    const std::vector<X509Ptr>& untrusted() const { return m_untrusted; }

private:
    void add(const QIVBuffer& der, std::vector<X509Ptr>& into, std::vector<QIVBuffer>& next) {
        if (m_seenCerts.size() >= kMaxCertificates) return;
        for (const QIVBuffer& seen : m_seenCerts)
            if (seen == der) return;
        X509Ptr cert = decode(der);
        if (cert == nullptr) return;
        m_seenCerts.push_back(der);
        follow(cert.get(), next);
        into.push_back(std::move(cert));
    }
    // Queues the certificate's issuer name unless it was asked for already.
    // A self-issued certificate was found under its issuer name, so the walk
    // ends there without a test of its own.
    void follow(X509* cert, std::vector<QIVBuffer>& queue) {
        QIVBuffer issuer = nameDER(X509_get_issuer_name(cert));
        for (const QIVBuffer& seen : m_seenNames)
            if (seen == issuer) return;
        m_seenNames.push_back(issuer);
        queue.push_back(std::move(issuer));
    }

    std::vector<X509Ptr> m_trusted;
    std::vector<X509Ptr> m_untrusted;
    std::vector<QIVBuffer> m_seenCerts;
    std::vector<QIVBuffer> m_seenNames;
};

int verify(X509* target, const Candidates& candidates, unsigned long flags) {
    StorePtr store(X509_STORE_new());
    StackPtr untrusted(sk_X509_new_null());
    StoreCtxPtr ctx(X509_STORE_CTX_new_ex(context().libctx(), context().propq()));
    if (store == nullptr || untrusted == nullptr || ctx == nullptr) throw std::bad_alloc();
    for (const X509Ptr& cert : candidates.trusted())
        if (X509_STORE_add_cert(store.get(), cert.get()) != 1) throw std::bad_alloc();
    for (const X509Ptr& cert : candidates.untrusted())
        if (sk_X509_push(untrusted.get(), cert.get()) <= 0) throw std::bad_alloc();
    if (X509_STORE_CTX_init(ctx.get(), store.get(), target, untrusted.get()) != 1) throw std::bad_alloc();
    if (flags != 0) X509_STORE_CTX_set_flags(ctx.get(), flags);
    if (X509_verify_cert(ctx.get()) == 1) return 0;
    const int error = X509_STORE_CTX_get_error(ctx.get());
    return error != X509_V_OK ? error : X509_V_ERR_UNSPECIFIED;
}

}  // namespace

int verifyPath(const QIVBuffer& targetDER, const CertificateLookup& trusted, const CertificateLookup& untrusted,
               unsigned long flags) {
    struct ClearErrors {
        ~ClearErrors() { ERR_clear_error(); }
    } clear;
    X509Ptr target = decode(targetDER);
    if (target == nullptr) return X509_V_ERR_UNSPECIFIED;
    Candidates candidates;
    candidates.walk(target.get(), trusted, untrusted);
    return verify(target.get(), candidates, flags);
}

}  // namespace qivval
