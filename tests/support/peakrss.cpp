#include "support/peakrss.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace trel_test {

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

}  // namespace

bool PeakRss::start() {
    // The resident set may move between the reset and the reading (the
    // allocator returning memory): a few tries find a quiet moment.
    for (int attempt = 0; attempt < 10; ++attempt) {
        FILE* f = std::fopen("/proc/self/clear_refs", "w");
        if (f == nullptr) return false;
        const bool written = std::fputs("5", f) >= 0;
        if (std::fclose(f) != 0 || !written) return false;
        m_before = statusKiB("VmRSS");
        if (m_before < 0) return false;
        if (statusKiB("VmHWM") <= m_before + 64) return true;
    }
    return false;
}

long PeakRss::extraKiB() const { return statusKiB("VmHWM") - m_before; }

}  // namespace trel_test
