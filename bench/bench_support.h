// What the benchmark programs share: the fixture directory, one library
// environment on main.kdb (signer "signer", recipient "dataenc"), the same
// keys and certificates loaded for OpenSSL, and the library's two calls.
#ifndef TREL_BENCH_SUPPORT_H
#define TREL_BENCH_SUPPORT_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "trel_idup.h"

namespace trel_bench {

// Sign QOPs and encryption QOPs of the measured algorithms.
constexpr OM_uint32 kSignSHA1 = 0x300;
constexpr OM_uint32 kSignNone = 0xF00;
constexpr OM_uint32 kEncryptDES3 = 0x100;
constexpr OM_uint32 kEncryptAES128 = 0x700;
constexpr OM_uint32 kEncryptNone = 0x1F00;

struct PKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
typedef std::unique_ptr<EVP_PKEY, PKeyFree> PKey;
typedef std::unique_ptr<X509, X509Free> Cert;
typedef std::unique_ptr<STACK_OF(X509), X509StackFree> CertStack;

// One container, credential, environment and recipient list on main.kdb.
class TrelSession {
public:
    TrelSession();
    ~TrelSession();
    TrelSession(const TrelSession&) = delete;
    TrelSession& operator=(const TrelSession&) = delete;

    bool ok() const { return m_ok; }
    // Protects `input` with the type and QOPs; the message (or the detached
    // signature) lands in `out`, released with gss_release_buffer.
    OM_uint32 protect(int type, OM_uint32 signQop, OM_uint32 encryptionQop, const std::vector<unsigned char>& input,
                      gss_buffer_desc& out) const;
    // Unprotects `message` (with `content` when it is a detached signature);
    // the content lands in `out` when there is one, the minor status in
    // `minor` when asked for.
    OM_uint32 unprotect(const std::vector<unsigned char>& message, const std::vector<unsigned char>* content,
                        gss_buffer_desc& out, OM_uint32* minor = nullptr) const;

private:
    gss_buffer_t m_container = GSS_C_NO_BUFFER;
    gss_cred_id_t m_cred = GSS_C_NO_CREDENTIAL;
    idup_env_t m_env = nullptr;
    idup_target_info_t m_targets = nullptr;
    bool m_ok = false;
};

// The same keys and certificates, read from the fixtures' PEM files.
struct OpenSSLKeys {
    PKey signerKey, recipientKey;
    Cert signer, recipient;
    CertStack chain;  // intermediate, root
    X509_STORE* store = nullptr;  // root and intermediate as trust anchors
    bool ok = false;

    OpenSSLKeys();
    ~OpenSSLKeys();
    OpenSSLKeys(const OpenSSLKeys&) = delete;
    OpenSSLKeys& operator=(const OpenSSLKeys&) = delete;
};

// The bytes of a library buffer, which is released.
std::vector<unsigned char> takeBuffer(gss_buffer_desc& buffer);

// A DER message as a streaming writer sends it (`openssl cms -stream`,
// NSS): every encoding around a string longer than `segment` bytes (the
// content, the ciphertext) of indefinite length, and each such string in
// constructed form, of OCTET STRINGs of `segment` bytes. Everything else
// (certificates, SignerInfos) stays as it is. Empty when `der` does not
// parse.
std::vector<unsigned char> streamed(const std::vector<unsigned char>& der, std::size_t segment = 4096);

}  // namespace trel_bench

#endif
