// The library's protect and unprotect beside OpenSSL's CMS API doing the
// same job with the same keys (RSA 2048, main.kdb's "signer" and "dataenc")
// and the same algorithms, and beside the bare operations that bound them
// from below. Ends with the ratios that the README reports, all taken from
// this one run (CPU time per operation).
//
//   build/bench/compare_bench [--benchmark_filter=REGEX] [--benchmark_min_time=S]
//
// The default minimum time is 0.1 s a benchmark, so the whole run stays
// short; the 16 MiB triple-DES cases take one or two iterations each. With
// --benchmark_repetitions=N the repetitions run interleaved at random and
// the ratios use the median of each benchmark's repetitions (not with
// --benchmark_report_aggregates_only, which hides them).
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cpu_reporter.h"

using namespace trel_bench;

namespace {

// The label becomes the last part of a benchmark's name, by which the ratios find its time again.
struct Size {
    const char* label;
    std::size_t bytes;
};
// The order has to agree with the 1K, 1M and 16M column heads that printRatios writes, and the
// labels with the names it spells out.
const Size kSizes[] = {{"1K", 1u << 10}, {"1M", 1u << 20}, {"16M", 16u << 20}};

// The same n gives the same bytes each time, so both sides work on equal input. The factor 131 is
// odd, so 256 neighbouring positions within a 2048-byte block take all 256 values; the shift moves
// the pattern by one per block. Index 1 gives 131, index 2 gives 262 mod 256 = 6, and index 2048
// gives 0 + 1 = 1 where index 0 gave 0.
std::vector<unsigned char> content(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 131u + (i >> 11));
    return bytes;
}

// Built at the first call and shared by all benchmarks until the program ends. That first call
// comes from ready, before a timed loop starts, so opening the key database is not measured. A
// failed session stays failed for the whole run.
TrelSession& session() {
    static TrelSession s;
    return s;
}

// Shared and built on first use like session; its certificates and keys are lent to the calls
// below and stay owned here.
OpenSSLKeys& keys() {
    static OpenSSLKeys k;
    return k;
}

// The jobs, each done by both sides.
enum Job { SIGN, SIGN_NO_CERT, SIGN_DETACHED, ENVELOP_AES128, ENVELOP_DES3 };
// These strings are part of the benchmark names, and printRatios repeats some of them as literals,
// so a change here must be made there too.
const char* jobName(Job job) {
    switch (job) {
        case SIGN: return "sign";
        case SIGN_NO_CERT: return "sign-nocert";
        case SIGN_DETACHED: return "sign-detached";
        case ENVELOP_AES128: return "envelop-aes128";
        default: return "envelop-3des";
    }
}
bool detachedJob(Job job) { return job == SIGN_DETACHED; }

// Both envelope jobs fall to the default and share one protection type; the cipher is told apart
// by trelEncryptionQop alone.
int trelType(Job job) {
    switch (job) {
        case SIGN: return TREL_PROT_SIGN;
        case SIGN_NO_CERT: return TREL_PROT_SIGN_NO_CERT;
        case SIGN_DETACHED: return TREL_PROT_SIGN_DETACHED;
        default: return TREL_PROT_ENCRYPT;
    }
}
// The signing jobs get kEncryptNone, for which TrelSession::protect passes no recipient list.
OM_uint32 trelEncryptionQop(Job job) {
    return job == ENVELOP_AES128 ? kEncryptAES128 : job == ENVELOP_DES3 ? kEncryptDES3 : kEncryptNone;
}
OM_uint32 trelSignQop(Job job) { return trelType(job) == TREL_PROT_ENCRYPT ? kSignNone : kSignSHA1; }

// ---- OpenSSL's CMS doing the same job ----------------------------------

struct CMSFree {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
struct BIOFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
typedef std::unique_ptr<CMS_ContentInfo, CMSFree> CMS;
typedef std::unique_ptr<BIO, BIOFree> Bio;

// The DER of a new CMS message, in memory of OpenSSL's own; 0 on failure.
int cmsProtect(Job job, const std::vector<unsigned char>& data, unsigned char** der) {
    OpenSSLKeys& k = keys();
    // A read-only view of the caller's bytes, not a copy, so data has to outlive the BIO. The
    // length is an int, which the largest size here, 16 MiB, fits.
    Bio in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (!in) return 0;
    CMS cms;
    if (job == ENVELOP_AES128 || job == ENVELOP_DES3) {
        // The stack borrows the recipient's certificate: the push takes no reference, and
        // sk_X509_free frees the stack but not its members. sk_X509_pop_free would free the
        // certificate that keys() still owns.
        STACK_OF(X509)* recipients = sk_X509_new_null();
        if (recipients == nullptr || sk_X509_push(recipients, k.recipient.get()) == 0) {
            sk_X509_free(recipients);
            return 0;
        }
        // CMS_BINARY keeps OpenSSL from converting line endings, which would change the content
        // and add work that the library does not do.
        cms.reset(CMS_encrypt(recipients, in.get(), job == ENVELOP_AES128 ? EVP_aes_128_cbc() : EVP_des_ede3_cbc(),
                              CMS_BINARY));
        sk_X509_free(recipients);
    } else {
        // The library's signed shape: one signer, SHA-1, contentType,
        // signingTime and messageDigest, the signer's certificate alone.
        unsigned flags = CMS_BINARY | CMS_NOSMIMECAP | CMS_PARTIAL;
        if (detachedJob(job)) flags |= CMS_DETACHED;
        if (job == SIGN_NO_CERT) flags |= CMS_NOCERTS;
        cms.reset(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
        if (!cms || CMS_add1_signer(cms.get(), k.signer.get(), k.signerKey.get(), EVP_sha1(), flags) == nullptr ||
            CMS_final(cms.get(), in.get(), nullptr, flags) != 1)
            cms.reset();
    }
    if (!cms) return 0;
    *der = nullptr;
    // Since *der is null, OpenSSL allocates the output itself, and a caller that gets a positive
    // length must free it with OPENSSL_free. A negative result is turned into 0, so callers have
    // one failure value to test.
    int n = i2d_CMS_ContentInfo(cms.get(), der);
    return n > 0 ? n : 0;
}

// Decodes and verifies or decrypts a CMS message; the content goes to a
// memory BIO. True when it succeeded.
bool cmsUnprotect(Job job, const std::vector<unsigned char>& der, const std::vector<unsigned char>& data) {
    OpenSSLKeys& k = keys();
    // d2i moves the pointer it is given past what it read, so it gets a copy.
    const unsigned char* p = der.data();
    CMS cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms) return false;
    Bio out(BIO_new(BIO_s_mem()));
    if (!out) return false;
    // The recipient's certificate lets OpenSSL pick the matching RecipientInfo directly.
    if (job == ENVELOP_AES128 || job == ENVELOP_DES3)
        return CMS_decrypt(cms.get(), k.recipientKey.get(), k.recipient.get(), nullptr, out.get(), CMS_BINARY) == 1;
    STACK_OF(X509)* certs = nullptr;
    // The message names its signer without carrying the certificate, so CMS_verify has to be given
    // it. The stack borrows it, as in cmsProtect, and is freed without its members.
    if (job == SIGN_NO_CERT) {
        certs = sk_X509_new_null();
        if (certs == nullptr || sk_X509_push(certs, k.signer.get()) == 0) {
            sk_X509_free(certs);
            return false;
        }
    }
    Bio detached;
    // For the other jobs the BIO stays null, which tells CMS_verify to take the content from the
    // message itself.
    if (detachedJob(job)) detached.reset(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    // Without a certificate in the message the library takes the signer from
    // its key database as given and checks only its dates; the caller's
    // certificate is trusted the same way here, so that both sides check the
    // signature and neither builds a chain.
    const unsigned flags = CMS_BINARY | (job == SIGN_NO_CERT ? CMS_NOVERIFY : 0);
    // A detached signature gets no output BIO, because the caller already has the content; OpenSSL
    // still reads all of it for the digest.
    bool ok = CMS_verify(cms.get(), certs, k.store, detached.get(), detachedJob(job) ? nullptr : out.get(),
                         flags) == 1;
    // certs is null except for SIGN_NO_CERT, and freeing null does nothing.
    sk_X509_free(certs);
    return ok;
}

// ---- Messages made once, outside the timing --------------------------

struct Prepared {
    // The plain content is kept beside the messages because a detached signature can be checked
    // only together with it.
    std::vector<unsigned char> data, trelMessage, cmsMessage;
    bool ok = false;
};

// One entry per job and size. The benchmark library may call a function several times while it
// looks for a suitable iteration count, so without the cache a 16 MiB message would be made again
// on each call. The returned reference stays good when later entries are added, as std::map does
// not move its elements.
const Prepared& prepared(Job job, std::size_t n) {
    static std::map<std::pair<int, std::size_t>, Prepared> cache;
    Prepared& p = cache[{job, n}];
    // An entry that failed has ok still false and is tried again at the next call; callers must
    // test ok before they use the messages.
    if (p.ok || !session().ok() || !keys().ok) return p;
    p.data = content(n);
    gss_buffer_desc out;
    if (session().protect(trelType(job), trelSignQop(job), trelEncryptionQop(job), p.data, out) != GSS_S_COMPLETE)
        return p;
    p.trelMessage = takeBuffer(out);
    unsigned char* der = nullptr;
    int length = cmsProtect(job, p.data, &der);
    // On 0 nothing was allocated for der, so there is nothing to free.
    if (length == 0) return p;
    p.cmsMessage.assign(der, der + length);
    OPENSSL_free(der);
    p.ok = true;
    return p;
}

// Comes first in the benchmarks that need fixtures: it builds the session and the keys outside the
// timed loop, and marks the benchmark as failed when either is missing. On false the caller has to
// return without entering its loop.
bool ready(benchmark::State& state) {
    if (session().ok() && keys().ok) return true;
    state.SkipWithError("fixtures missing: build the tree first");
    return false;
}

// The library's protect of n bytes in protection `type` for each iteration
// of `state`.
void protectEach(benchmark::State& state, int type, OM_uint32 signQop, OM_uint32 encryptionQop, std::size_t n) {
    if (!ready(state)) return;
    // Made before the loop, so filling the content is not timed.
    const std::vector<unsigned char> data = content(n);
    for (auto _ : state) {
        gss_buffer_desc out;
        if (session().protect(type, signQop, encryptionQop, data, out) != GSS_S_COMPLETE) {
            state.SkipWithError("protect failed");
            // SkipWithError does not leave a range-based loop by itself, hence the break here and
            // in the loops below.
            break;
        }
        // Makes the result count as used, so the compiler cannot drop work whose output nobody
        // reads.
        benchmark::DoNotOptimize(out.value);
        OM_uint32 minor = 0;
        // Released inside the timed loop: memory would otherwise grow by one message per
        // iteration, and the OpenSSL side frees its result within the timing as well.
        gss_release_buffer(&minor, &out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void trelProtect(benchmark::State& state, Job job, std::size_t n) {
    protectEach(state, trelType(job), trelSignQop(job), trelEncryptionQop(job), n);
}

// The library's unprotect of `message` (with `detached` content, if given)
// for each iteration of `state`, over n bytes of content.
void unprotectEach(benchmark::State& state, const std::vector<unsigned char>& message,
                   const std::vector<unsigned char>* detached, std::size_t n) {
    // The message is made by the caller beforehand, so the loop times the reading, the allocation
    // of the content and its release.
    for (auto _ : state) {
        gss_buffer_desc out;
        if (session().unprotect(message, detached, out) != GSS_S_COMPLETE) {
            state.SkipWithError("unprotect failed");
            break;
        }
        benchmark::DoNotOptimize(out.value);
        OM_uint32 minor = 0;
        gss_release_buffer(&minor, &out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void trelUnprotect(benchmark::State& state, Job job, std::size_t n) {
    if (!ready(state)) return;
    // Creates both sides' messages on the first call for this job and size, still ahead of the
    // timing.
    const Prepared& p = prepared(job, n);
    if (!p.ok) {
        state.SkipWithError("preparing the messages failed");
        return;
    }
    // The content goes along for a detached signature only; in the other jobs it comes out of the
    // message.
    unprotectEach(state, p.trelMessage, detachedJob(job) ? &p.data : nullptr, n);
}

// The counterpart of protectEach: the content is made once, while building, encoding and freeing
// the message are timed.
void cmsProtectBench(benchmark::State& state, Job job, std::size_t n) {
    if (!ready(state)) return;
    const std::vector<unsigned char> data = content(n);
    for (auto _ : state) {
        unsigned char* der = nullptr;
        if (cmsProtect(job, data, &der) == 0) {
            state.SkipWithError("CMS protect failed");
            break;
        }
        benchmark::DoNotOptimize(der);
        OPENSSL_free(der);
    }
    // OpenSSL keeps errors in a per-thread queue; emptying it here stops this benchmark's entries
    // from showing up in a later one.
    ERR_clear_error();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void cmsUnprotectBench(benchmark::State& state, Job job, std::size_t n) {
    if (!ready(state)) return;
    const Prepared& p = prepared(job, n);
    if (!p.ok) {
        state.SkipWithError("preparing the messages failed");
        return;
    }
    for (auto _ : state) {
        // Decodes from DER again in each iteration, as the library has to do, and creates and
        // frees the memory BIO for the content too.
        if (!cmsUnprotect(job, p.cmsMessage, p.data)) {
            state.SkipWithError("CMS unprotect failed");
            break;
        }
    }
    ERR_clear_error();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// ---- A peer's BER and the nested types (this library alone) ---------

// Messages that only this library's unprotect reads: its own DER messages
// framed as a streaming peer frames them (indefinite lengths, the content
// or ciphertext in 4096-byte segments, as `openssl cms -stream` writes), and
// the two nestings, which OpenSSL's CMS does not read.
struct Extra {
    const char* name;
    int type;
    // Passed to TrelSession::protect unchanged; kSignNone or kEncryptNone stands for the half that
    // a type does not use.
    OM_uint32 signQop, encryptionQop;
    // True when the finished message is put through streamed, which changes its framing but not
    // its content.
    bool ber;
};
// Needs static storage: registerAll keeps references to the elements, and extraMessage uses their
// addresses as cache keys. Three of the names are repeated as literals in printRatios;
// sign+encrypt is measured and listed but has no ratio there.
const Extra kExtras[] = {
    {"sign-ber", TREL_PROT_SIGN, kSignSHA1, kEncryptNone, true},
    {"envelop-aes128-ber", TREL_PROT_ENCRYPT, kSignNone, kEncryptAES128, true},
    {"sign+encrypt", TREL_PROT_SIGN_ENCRYPT, kSignSHA1, kEncryptAES128, false},
    {"encrypt+sign", TREL_PROT_ENCRYPT_SIGN, kSignSHA1, kEncryptAES128, false},
};

// The message of `extra` over n bytes, made once; empty when that failed.
const std::vector<unsigned char>& extraMessage(const Extra& extra, std::size_t n) {
    // The key is the address of the entry, so callers must pass the element of kExtras itself; a
    // copy would miss the cache.
    static std::map<std::pair<const Extra*, std::size_t>, std::vector<unsigned char>> cache;
    std::vector<unsigned char>& message = cache[{&extra, n}];
    // An empty vector stands both for a message not yet made and for one that failed, so a failure
    // is tried again at the next call.
    if (!message.empty() || !session().ok()) return message;
    gss_buffer_desc out;
    if (session().protect(extra.type, extra.signQop, extra.encryptionQop, content(n), out) != GSS_S_COMPLETE)
        return message;
    message = takeBuffer(out);
    // streamed returns an empty vector when it cannot parse the message, which the caller then
    // sees as a failed preparation. A 16 MiB content is cut into 4096 segments of 4096 bytes.
    if (extra.ber) message = streamed(message);
    return message;
}

void trelUnprotectExtra(benchmark::State& state, const Extra& extra, std::size_t n) {
    if (!ready(state)) return;
    const std::vector<unsigned char>& message = extraMessage(extra, n);
    if (message.empty()) {
        state.SkipWithError("preparing the message failed");
        return;
    }
    // No detached content is passed, because none of the types in kExtras is a detached one.
    unprotectEach(state, message, nullptr, n);
}

// ---- The bare operations ---------------------------------------------

struct PKeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MDFree {
    void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
typedef std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree> PKeyCtx;
typedef std::unique_ptr<EVP_MD, MDFree> MD;

// One RSA private-key signature (PKCS#1 v1.5) of a SHA-1 digest.
void bareRSASign(benchmark::State& state) {
    if (!ready(state)) return;
    // The context is made and configured once, so the loop times the signature operation and not
    // its set-up. Naming SHA-1 makes OpenSSL wrap the digest in a DigestInfo and insist on 20
    // bytes.
    PKeyCtx ctx(EVP_PKEY_CTX_new(keys().signerKey.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) != 1) {
        state.SkipWithError("RSA set-up failed");
        return;
    }
    // The digest's value does not matter for the cost. 256 bytes is the size of an RSA 2048
    // signature: 2048 / 8.
    unsigned char digest[20] = {1, 2, 3}, signature[256];
    for (auto _ : state) {
        // Tells OpenSSL the room in the buffer and comes back as the signature's length, so it is
        // set anew for each call.
        size_t length = sizeof signature;
        if (EVP_PKEY_sign(ctx.get(), signature, &length, digest, sizeof digest) != 1) {
            state.SkipWithError("RSA sign failed");
            break;
        }
        benchmark::DoNotOptimize(signature[0]);
    }
}

// The SHA-1 digest of 1 KiB and one RSA public-key verification.
void bareRSAVerifyDigest(benchmark::State& state) {
    if (!ready(state)) return;
    // Borrowed from the certificate, so it must not be freed here.
    EVP_PKEY* pub = X509_get0_pubkey(keys().signer.get());
    PKeyCtx signCtx(EVP_PKEY_CTX_new(keys().signerKey.get(), nullptr));
    PKeyCtx ctx(EVP_PKEY_CTX_new(pub, nullptr));
    // Fetched once and reused; with EVP_sha1() OpenSSL 3 would look the algorithm up again at each
    // digest, which shows at a size as small as 1 KiB.
    MD sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    const std::vector<unsigned char> data = content(1024);
    unsigned char digest[20], signature[256];
    size_t length = sizeof signature;
    unsigned int digestLength = 0;
    // The order inside this condition matters: the digest has to be computed before it is signed,
    // and the loop verifies that signature. The signing context gets no padding call because
    // PKCS#1 v1.5 is already the default for RSA keys.
    if (!ctx || !signCtx || !sha1 || EVP_PKEY_sign_init(signCtx.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(signCtx.get(), sha1.get()) != 1 ||
        EVP_Digest(data.data(), data.size(), digest, &digestLength, sha1.get(), nullptr) != 1 ||
        EVP_PKEY_sign(signCtx.get(), signature, &length, digest, sizeof digest) != 1 ||
        EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), sha1.get()) != 1) {
        state.SkipWithError("RSA set-up failed");
        return;
    }
    for (auto _ : state) {
        // The digest is computed anew in each iteration, so the time covers hash and verification
        // together, which is what printRatios sets against reading a 1 KiB signed message.
        if (EVP_Digest(data.data(), data.size(), digest, &digestLength, sha1.get(), nullptr) != 1 ||
            EVP_PKEY_verify(ctx.get(), signature, length, digest, digestLength) != 1) {
            state.SkipWithError("RSA verify failed");
            break;
        }
    }
}

// One RSA private-key decryption (PKCS#1 v1.5) of a 16-byte key.
void bareRSADecrypt(benchmark::State& state) {
    if (!ready(state)) return;
    PKeyCtx enc(EVP_PKEY_CTX_new(X509_get0_pubkey(keys().recipient.get()), nullptr));
    PKeyCtx ctx(EVP_PKEY_CTX_new(keys().recipientKey.get(), nullptr));
    unsigned char key[16] = {9, 8, 7}, wrapped[256], plain[256];
    size_t wrappedLength = sizeof wrapped;
    // Encrypts the key once with the public half, so that the loop has a real ciphertext to
    // decrypt.
    if (!enc || !ctx || EVP_PKEY_encrypt_init(enc.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(enc.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(enc.get(), wrapped, &wrappedLength, key, sizeof key) != 1 ||
        EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        state.SkipWithError("RSA set-up failed");
        return;
    }
    for (auto _ : state) {
        // In and out like the signature length above: 256 bytes of room go in, and 16 must come
        // back, or the result is not the key that was wrapped.
        size_t length = sizeof plain;
        if (EVP_PKEY_decrypt(ctx.get(), plain, &length, wrapped, wrappedLength) != 1 || length != sizeof key) {
            state.SkipWithError("RSA decrypt failed");
            break;
        }
        benchmark::DoNotOptimize(plain[0]);
    }
}

// Uses no fixtures, so it skips ready and runs without the key database.
void bareSHA1(benchmark::State& state, std::size_t n) {
    MD sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    const std::vector<unsigned char> data = content(n);
    unsigned char digest[20];
    for (auto _ : state) {
        // A failed fetch is tested inside the loop, where it ends in the same error report as a
        // failed digest.
        if (!sha1 || EVP_Digest(data.data(), n, digest, nullptr, sha1.get(), nullptr) != 1) {
            state.SkipWithError("digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// AES-128-CBC encryption with padding into a buffer made beforehand.
void bareAES128(benchmark::State& state, std::size_t n) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    const std::vector<unsigned char> data = content(n);
    // CBC padding adds 1 to 16 bytes; a size that is a multiple of 16 gets a full block more, so
    // 1024 bytes become 1040.
    std::vector<unsigned char> out(n + 16);
    const unsigned char key[16] = {1}, iv[16] = {2};
    for (auto _ : state) {
        // Init is repeated for each message because Final ends the previous one, so the key set-up
        // is part of the time. The output buffer is reused; the cost of writing to new memory is
        // measured by bareFreshWrite and added in the ratios.
        int length = 0, last = 0;
        if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
            EVP_EncryptUpdate(ctx.get(), out.data(), &length, data.data(), static_cast<int>(n)) != 1 ||
            EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &last) != 1) {
            state.SkipWithError("cipher failed");
            break;
        }
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// AES-128-CBC decryption with padding into fresh memory: allocate the
// plaintext's room, decrypt, free.
void bareAES128DecryptFresh(benchmark::State& state, std::size_t n) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    const std::vector<unsigned char> data = content(n);
    std::vector<unsigned char> ciphertext(n + 16);
    const unsigned char key[16] = {1}, iv[16] = {2};
    int length = 0, last = 0;
    // Makes the ciphertext with the key and IV that the loop decrypts with; the loop's own init
    // turns the same context around to decryption.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), ciphertext.data(), &length, data.data(), static_cast<int>(n)) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), ciphertext.data() + length, &last) != 1) {
        state.SkipWithError("cipher failed");
        return;
    }
    // Cuts the buffer to what was written: for 16 MiB, 16777216 + 16 = 16777232 bytes. Bytes left
    // over at the end would be decrypted as if they belonged to the message and spoil the padding.
    ciphertext.resize(static_cast<std::size_t>(length + last));
    for (auto _ : state) {
        // Sized by the ciphertext, which is larger than the plaintext by the padding, so the
        // decryption has room for all it may write.
        unsigned char* fresh = static_cast<unsigned char*>(std::malloc(ciphertext.size()));
        if (fresh == nullptr || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
            EVP_DecryptUpdate(ctx.get(), fresh, &length, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1 ||
            EVP_DecryptFinal_ex(ctx.get(), fresh + length, &last) != 1) {
            // Also reached when malloc itself failed; freeing null does nothing.
            std::free(fresh);
            state.SkipWithError("cipher failed");
            break;
        }
        benchmark::DoNotOptimize(fresh);
        benchmark::ClobberMemory();
        std::free(fresh);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// One write of the message into fresh memory: allocate, copy, free.
void bareFreshWrite(benchmark::State& state, std::size_t n) {
    const std::vector<unsigned char> data = content(n);
    for (auto _ : state) {
        // Allocated and freed in each iteration on purpose, since the cost of obtaining and
        // filling new memory is what this measures.
        void* fresh = std::malloc(n);
        if (fresh == nullptr) {
            state.SkipWithError("out of memory");
            break;
        }
        std::memcpy(fresh, data.data(), n);
        // Together with the next line this makes the copied bytes count as read; otherwise the
        // compiler could remove the copy, and the allocation with it.
        benchmark::DoNotOptimize(fresh);
        benchmark::ClobberMemory();
        std::free(fresh);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// ---- The nested types: protect beside the operations they are made of --

// One RSA public-key operation: the content key wrapped (PKCS#1 v1.5) for
// the recipient, as every enveloped message does once.
void bareRSAPublicEncrypt(benchmark::State& state) {
    if (!ready(state)) return;
    // The public key is borrowed from the certificate; the context made from it is set up once,
    // ahead of the timing.
    PKeyCtx ctx(EVP_PKEY_CTX_new(X509_get0_pubkey(keys().recipient.get()), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        state.SkipWithError("RSA set-up failed");
        return;
    }
    const unsigned char key[16] = {9, 8, 7};
    unsigned char wrapped[256];
    for (auto _ : state) {
        // Reset to the full 256 bytes for each call, since the call overwrites it with the length
        // it wrote.
        size_t length = sizeof wrapped;
        if (EVP_PKEY_encrypt(ctx.get(), wrapped, &length, key, sizeof key) != 1) {
            state.SkipWithError("RSA encrypt failed");
            break;
        }
        benchmark::DoNotOptimize(wrapped[0]);
    }
}

// Signed then enveloped (type 3) and enveloped then signed (type 6), SHA-1
// and AES-128, at 16 MiB.
const struct Nested {
    const char* name;
    int type;
} kNested[] = {{"sign-envelop", TREL_PROT_SIGN_ENCRYPT}, {"envelop-sign", TREL_PROT_ENCRYPT_SIGN}};
// The label is also used to look up the bare digest, cipher and write times, so it has to be one
// of those in kSizes.
const Size kNestedSize = {"16M", 16u << 20};

// Used for registering and for looking up, so the two cannot drift apart. The first entry gives
// protect/trel/sign-envelop/16M.
std::string nestedName(const Nested& nested) {
    return std::string("protect/trel/") + nested.name + "/" + kNestedSize.label;
}

void trelProtectNested(benchmark::State& state, int type, std::size_t n) {
    protectEach(state, type, kSignSHA1, kEncryptAES128, n);
}

void registerNested() {
    for (const Nested& nested : kNested) {
        // Copied into the lambda by value, because it runs later, from RunSpecifiedBenchmarks,
        // when these locals are gone.
        const int type = nested.type;
        const std::size_t n = kNestedSize.bytes;
        benchmark::RegisterBenchmark(nestedName(nested).c_str(),
                                     [type, n](benchmark::State& s) { trelProtectNested(s, type, n); })
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("bare/rsa-public-encrypt", bareRSAPublicEncrypt)->Unit(benchmark::kMicrosecond);
}

// ---- Registration and the ratios -------------------------------------

std::string name(const char* side, const char* call, Job job, const Size& size) {
    // The call comes before the side in the result, the other way round from the parameters: trel,
    // protect, SIGN and 1K give protect/trel/sign/1K.
    return std::string(call) + "/" + side + "/" + jobName(job) + "/" + size.label;
}

// Four jobs at three sizes and SIGN_NO_CERT at one make 13 cases, with four benchmarks each: 52 in
// the first loop. Nothing is run here; the names are what printRatios later asks the reporter for.
void registerAll() {
    const Job jobs[] = {SIGN, SIGN_NO_CERT, SIGN_DETACHED, ENVELOP_AES128, ENVELOP_DES3};
    for (Job job : jobs) {
        for (const Size& size : kSizes) {
            // The key database's own signer is compared at 1 KiB only.
            if (job == SIGN_NO_CERT && size.bytes != 1024) continue;
            const std::size_t n = size.bytes;
            benchmark::RegisterBenchmark(name("trel", "protect", job, size).c_str(),
                                         [job, n](benchmark::State& s) { trelProtect(s, job, n); })
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(name("cms", "protect", job, size).c_str(),
                                         [job, n](benchmark::State& s) { cmsProtectBench(s, job, n); })
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(name("trel", "unprotect", job, size).c_str(),
                                         [job, n](benchmark::State& s) { trelUnprotect(s, job, n); })
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(name("cms", "unprotect", job, size).c_str(),
                                         [job, n](benchmark::State& s) { cmsUnprotectBench(s, job, n); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
    // The lambda may hold extra by reference because it refers to an element of the static array,
    // not to a local; n is a local and is copied.
    for (const Extra& extra : kExtras) {
        const std::size_t n = 16u << 20;
        benchmark::RegisterBenchmark((std::string("unprotect/trel/") + extra.name + "/16M").c_str(),
                                     [&extra, n](benchmark::State& s) { trelUnprotectExtra(s, extra, n); })
            ->Unit(benchmark::kMicrosecond);
    }
    // Registered at 16M alone, the size of the one ratio that uses it.
    benchmark::RegisterBenchmark("bare/aes128-cbc-decrypt-fresh/16M",
                                 [](benchmark::State& s) { bareAES128DecryptFresh(s, 16u << 20); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("bare/rsa-sign", bareRSASign)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("bare/sha1+rsa-verify/1K", bareRSAVerifyDigest)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("bare/rsa-decrypt", bareRSADecrypt)->Unit(benchmark::kMicrosecond);
    // The bare digest, cipher and write run at the same sizes as the jobs, so that a job can be
    // divided by its parts at equal length.
    for (const Size& size : kSizes) {
        const std::size_t n = size.bytes;
        const std::string label = size.label;
        benchmark::RegisterBenchmark(("bare/sha1/" + label).c_str(), [n](benchmark::State& s) { bareSHA1(s, n); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("bare/aes128-cbc/" + label).c_str(),
                                     [n](benchmark::State& s) { bareAES128(s, n); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("bare/fresh-write/" + label).c_str(),
                                     [n](benchmark::State& s) { bareFreshWrite(s, n); })
            ->Unit(benchmark::kMicrosecond);
    }
}

// A NaN ratio, which results as soon as either time is NaN, prints n/a and is judged neither met
// nor missed.
void printTarget(const char* what, double ratio, double limit, bool below) {
    if (std::isnan(ratio)) {
        std::printf("  %-64s     n/a\n", what);
        return;
    }
    // With below a ratio equal to the limit misses, otherwise it still meets it: 1.0 fails "<
    // 1.00" while 1.05 passes "<= 1.05". The comparison uses the unrounded value, so 1.0504 is
    // printed as 1.050 and is still missed at 1.05.
    const bool met = below ? ratio < limit : ratio <= limit;
    std::printf("  %-64s %7.3f  (target %s %.2f: %s)\n", what, ratio, below ? "<" : "<=", limit,
                met ? "met" : "MISSED");
}

// Must be called after the benchmarks have run. The names are spelled out here and have to match
// the registered ones letter by letter.
void printRatios(const CpuReporter& r) {
    std::printf("\nTargets (CPU time ratios from this run):\n");
    // The limit is the overhead allowed on top of the bare operation: 1.05 leaves 5 % for
    // encoding, hashing 1 KiB and memory.
    printTarget("protect sign 1K / RSA private-key op", r.seconds("protect/trel/sign/1K") / r.seconds("bare/rsa-sign"),
                1.05, false);
    printTarget("unprotect sign-nocert 1K / (SHA-1 1K + RSA public-key op)",
                r.seconds("unprotect/trel/sign-nocert/1K") / r.seconds("bare/sha1+rsa-verify/1K"), 1.45, false);
    // The one target that compares with OpenSSL's CMS and not with a lower bound, hence the strict
    // comparison: the library has to be faster, not just equal.
    printTarget("unprotect sign 1K (certificate in message) / CMS_verify",
                r.seconds("unprotect/trel/sign/1K") / r.seconds("unprotect/cms/sign/1K"), 1.0, true);
    printTarget("unprotect envelop-aes128 1K / RSA private-key op",
                r.seconds("unprotect/trel/envelop-aes128/1K") / r.seconds("bare/rsa-decrypt"), 1.1, false);
    // The bare times are added before dividing. If the digest took 10 ms and the write 2 ms, the
    // bound would be 12 ms and the limit 13.8 ms.
    printTarget("protect sign 16M / (SHA-1 16M + fresh write 16M)",
                r.seconds("protect/trel/sign/16M") / (r.seconds("bare/sha1/16M") + r.seconds("bare/fresh-write/16M")),
                1.15, false);
    printTarget("protect envelop-aes128 16M / (AES-128-CBC 16M + fresh write 16M)",
                r.seconds("protect/trel/envelop-aes128/16M") /
                    (r.seconds("bare/aes128-cbc/16M") + r.seconds("bare/fresh-write/16M")),
                1.15, false);

    // Both times are this library's own on the same content, so the ratio shows what the segments
    // and indefinite lengths cost by themselves.
    printTarget("unprotect sign 16M, a peer's BER / the same message in DER",
                r.seconds("unprotect/trel/sign-ber/16M") / r.seconds("unprotect/trel/sign/16M"), 1.15, false);
    printTarget("unprotect envelop-aes128 16M, a peer's BER / the same in DER",
                r.seconds("unprotect/trel/envelop-aes128-ber/16M") / r.seconds("unprotect/trel/envelop-aes128/16M"),
                1.15, false);
    // The verification is taken from the benchmark that also hashes 1 KiB; beside the 16 MiB
    // digest that extra is negligible. The decryption figure already includes its fresh memory, so
    // no separate write is added.
    printTarget("unprotect encrypt+sign 16M / (SHA-1, verify, RSA decrypt, AES decrypt fresh)",
                r.seconds("unprotect/trel/encrypt+sign/16M") /
                    (r.seconds("bare/sha1/16M") + r.seconds("bare/sha1+rsa-verify/1K") +
                     r.seconds("bare/rsa-decrypt") + r.seconds("bare/aes128-cbc-decrypt-fresh/16M")),
                1.20, false);

    std::printf("\nThis library / OpenSSL CMS (CPU time; below 1 is faster):\n");
    std::printf("  %-16s %-10s %8s %8s %8s\n", "job", "call", "1K", "1M", "16M");
    const Job jobs[] = {SIGN, SIGN_NO_CERT, SIGN_DETACHED, ENVELOP_AES128, ENVELOP_DES3};
    for (Job job : jobs) {
        for (const char* call : {"protect", "unprotect"}) {
            std::printf("  %-16s %-10s", jobName(job), call);
            for (const Size& size : kSizes) {
                // SIGN_NO_CERT is registered at 1 KiB only, so its two other cells have no
                // benchmark behind them. A NaN ratio prints a dash and keeps the columns aligned.
                double ratio = r.seconds(name("trel", call, job, size)) / r.seconds(name("cms", call, job, size));
                if (std::isnan(ratio))
                    std::printf(" %8s", "-");
                else
                    std::printf(" %8.3f", ratio);
            }
            std::printf("\n");
        }
    }
}

// Each nested type over the operations it cannot do without: the digest of
// the content, the signature, the encryption into fresh memory and the key
// transport.
void printNestedRatios(const CpuReporter& r) {
    std::printf("\nNested types, protect (CPU time ratios from this run):\n");
    const std::string size = kNestedSize.label;
    // One sum serves both nestings, since either order needs the same five operations. The fresh
    // write is counted once, so any further copy of the 16 MiB message counts against the 20 %
    // allowed.
    const double bound = r.seconds("bare/sha1/" + size) + r.seconds("bare/rsa-sign") +
                         r.seconds("bare/aes128-cbc/" + size) + r.seconds("bare/fresh-write/" + size) +
                         r.seconds("bare/rsa-public-encrypt");
    for (const Nested& nested : kNested) {
        const std::string what = std::string("protect ") + nested.name + " " + size +
                                 " / (SHA-1+RSA sign+AES fresh+RSA public)";
        printTarget(what.c_str(), r.seconds(nestedName(nested)) / bound, 1.20, false);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A short default run, its repetitions interleaved at random so that a
    // ratio does not compare two different moments of a shared machine;
    // flags given on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    // Writable arrays and not literals, because Initialize takes an array of char*; static, so
    // they last as long as the program.
    static char shortRun[] = "--benchmark_min_time=0.1";
    static char interleaved[] = "--benchmark_enable_random_interleaving=true";
    // Placed right after the program name, ahead of the user's own flags. With argv of {prog,
    // --benchmark_filter=x} the list becomes prog, the two defaults, then the filter.
    args.insert(args.begin() + 1, {shortRun, interleaved});
    int count = static_cast<int>(args.size());
    // Takes out the flags it knows and lowers count accordingly. What is left besides the program
    // name is unknown and ends the run with status 1 before anything is registered.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    registerAll();
    registerNested();
    // Colours only on a terminal (the reporter is made here, so the
    // library's own choice does not apply).
    CpuReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    // Runs what the filter lets through and passes the results to this reporter, which the two
    // ratio tables then read; they have to come after it.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    printNestedRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
