// The extra peak memory of protecting and unprotecting one 64 MiB buffer:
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

using namespace trel_bench;

namespace {

// A field of /proc/self/status in KiB, or -1.
long statusKiB(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

// Sets the high-water mark to the present resident set.
bool resetPeak() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

struct Peak {
    long before = 0;
    bool start() {
        if (!resetPeak()) return false;
        before = statusKiB("VmRSS");
        return before >= 0 && statusKiB("VmHWM") <= before + 64;
    }
    // Extra KiB at the peak since start().
    long extra() const { return statusKiB("VmHWM") - before; }
};

void report(const char* what, long extraKiB, std::size_t messageBytes) {
    const double mib = extraKiB / 1024.0;
    std::printf("%-34s extra peak %8.1f MiB = %.3f x the message\n", what, mib,
                extraKiB * 1024.0 / static_cast<double>(messageBytes));
}

bool measure(const TrelSession& session, const char* label, int type, OM_uint32 signQop, OM_uint32 encryptionQop,
             const std::vector<unsigned char>& input) {
    Peak peak;
    gss_buffer_desc out;
    if (!peak.start()) {
        std::fprintf(stderr, "cannot reset the high-water mark (/proc/self/clear_refs)\n");
        return false;
    }
    if (session.protect(type, signQop, encryptionQop, input, out) != GSS_S_COMPLETE) {
        std::fprintf(stderr, "%s: protect failed\n", label);
        return false;
    }
    const long protectExtra = peak.extra();
    std::vector<unsigned char> message = takeBuffer(out);
    report((std::string("protect ") + label).c_str(), protectExtra, message.size());

    if (!peak.start()) return false;
    if (session.unprotect(message, nullptr, out) != GSS_S_COMPLETE || out.length != input.size()) {
        std::fprintf(stderr, "%s: unprotect failed\n", label);
        return false;
    }
    const long unprotectExtra = peak.extra();
    OM_uint32 minor = 0;
    gss_release_buffer(&minor, &out);
    report((std::string("unprotect ") + label).c_str(), unprotectExtra, message.size());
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
              measure(session, "enveloped (AES-128)", TREL_PROT_ENCRYPT, kSignNone, kEncryptAES128, input);
    return ok ? 0 : 1;
}
