// The extra peak memory of protecting and unprotecting one 64 MiB buffer
// (the nested types: protecting only):
// the resident set's high-water mark (VmHWM) during the call less the
// resident set before it, with the mark reset before each call through
// /proc/self/clear_refs. The input (and for unprotection the message) is
// resident before the call and not counted; the output is.
//
//   build/bench/peak_memory [MiB]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support/peakrss.h"

using namespace trel_bench;

namespace {

void report(const char* what, long extraKiB, std::size_t messageBytes) {
    const double mib = extraKiB / 1024.0;
    std::printf("%-34s extra peak %8.1f MiB = %.3f x the message\n", what, mib,
                extraKiB * 1024.0 / static_cast<double>(messageBytes));
}

bool measure(const TrelSession& session, const char* label, int type, OM_uint32 signQop, OM_uint32 encryptionQop,
             const std::vector<unsigned char>& input) {
    trel_test::PeakRss peak;
    gss_buffer_desc out;
    if (!peak.start()) {
        std::fprintf(stderr, "cannot reset the high-water mark (/proc/self/clear_refs)\n");
        return false;
    }
    if (session.protect(type, signQop, encryptionQop, input, out) != GSS_S_COMPLETE) {
        std::fprintf(stderr, "%s: protect failed\n", label);
        return false;
    }
    const long protectExtra = peak.extraKiB();
    std::vector<unsigned char> message = takeBuffer(out);
    report((std::string("protect ") + label).c_str(), protectExtra, message.size());

    if (!peak.start()) return false;
    if (session.unprotect(message, nullptr, out) != GSS_S_COMPLETE || out.length != input.size()) {
        std::fprintf(stderr, "%s: unprotect failed\n", label);
        return false;
    }
    const long unprotectExtra = peak.extraKiB();
    OM_uint32 minor = 0;
    gss_release_buffer(&minor, &out);
    report((std::string("unprotect ") + label).c_str(), unprotectExtra, message.size());
    return true;
}

// Unprotection alone of a message of `type` as the library writes it, or
// with `ber` as a streaming peer frames it (BER: indefinite lengths, the
// content or ciphertext in 4096-byte segments, as `openssl cms -stream`
// writes them).
bool measureUnprotect(const TrelSession& session, const char* label, int type, OM_uint32 signQop,
                      OM_uint32 encryptionQop, const std::vector<unsigned char>& input, bool ber) {
    gss_buffer_desc out;
    if (session.protect(type, signQop, encryptionQop, input, out) != GSS_S_COMPLETE) {
        std::fprintf(stderr, "%s: protect failed\n", label);
        return false;
    }
    const std::vector<unsigned char> message = ber ? streamed(takeBuffer(out)) : takeBuffer(out);
    trel_test::PeakRss peak;
    if (message.empty() || !peak.start()) {
        std::fprintf(stderr, "%s: %s\n", label, message.empty() ? "the message does not parse"
                                                                : "cannot reset the high-water mark");
        return false;
    }
    if (session.unprotect(message, nullptr, out) != GSS_S_COMPLETE || out.length != input.size()) {
        std::fprintf(stderr, "%s: unprotect failed\n", label);
        return false;
    }
    const long extra = peak.extraKiB();
    OM_uint32 minor = 0;
    gss_release_buffer(&minor, &out);
    report((std::string("unprotect ") + label).c_str(), extra, message.size());
    return true;
}

// A peer's BER, and the nested types (unprotect only).
bool measureUnprotectBerAndNested(const TrelSession& session, const std::vector<unsigned char>& input) {
    return measureUnprotect(session, "signed, BER", TREL_PROT_SIGN, kSignSHA1, kEncryptNone, input, true) &&
           measureUnprotect(session, "enveloped, BER", TREL_PROT_ENCRYPT, kSignNone, kEncryptAES128, input, true) &&
           measureUnprotect(session, "signed then enveloped", TREL_PROT_SIGN_ENCRYPT, kSignSHA1, kEncryptAES128,
                            input, false) &&
           measureUnprotect(session, "enveloped then signed", TREL_PROT_ENCRYPT_SIGN, kSignSHA1, kEncryptAES128,
                            input, false);
}

// The nested types, protect only: signed then enveloped (type 3) and
// enveloped then signed (type 6), each with SHA-1 and AES-128.
bool measureNestedProtect(const TrelSession& session, const std::vector<unsigned char>& input) {
    const struct {
        const char* label;
        int type;
    } nested[] = {
        {"protect signed then enveloped", TREL_PROT_SIGN_ENCRYPT},
        {"protect enveloped then signed", TREL_PROT_ENCRYPT_SIGN},
    };
    for (const auto& n : nested) {
        trel_test::PeakRss peak;
        gss_buffer_desc out;
        if (!peak.start()) return false;
        if (session.protect(n.type, kSignSHA1, kEncryptAES128, input, out) != GSS_S_COMPLETE) {
            std::fprintf(stderr, "%s: protect failed\n", n.label);
            return false;
        }
        const long extra = peak.extraKiB();
        report(n.label, extra, takeBuffer(out).size());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const long mebibytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 64;
    if (mebibytes <= 0) {
        std::fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
        return 2;
    }
    TrelSession session;
    if (!session.ok()) {
        std::fprintf(stderr, "fixtures missing: build the tree first\n");
        return 1;
    }
    std::vector<unsigned char> input(static_cast<std::size_t>(mebibytes) << 20);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>(i * 131u);
    std::printf("%ld MiB, extra resident memory at the peak of one call:\n", mebibytes);
    bool ok = measure(session, "signed (SHA-1)", TREL_PROT_SIGN, kSignSHA1, kEncryptNone, input) &&
              measure(session, "enveloped (AES-128)", TREL_PROT_ENCRYPT, kSignNone, kEncryptAES128, input) &&
              measureNestedProtect(session, input) && measureUnprotectBerAndNested(session, input);
    return ok ? 0 : 1;
}
