#include "platform/sys/qivtrace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {
QIVTrace s_defaultTrace;

void appendEscaped(std::string& out, const char* text, unsigned length) {
    static const char hex[] = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
}
// One line: time, process, thread, component, level, source and line (when
// given), text.
std::string formatRecord(const char* file, unsigned line, unsigned long level, const char* text,
                         unsigned length, unsigned long component) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm utc;
    gmtime_r(&tv.tv_sec, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long>(tv.tv_usec));
    char head[192];
    std::snprintf(head, sizeof head, "%s pid=%ld tid=%ld comp=0x%lx level=0x%lx ", stamp,
                  static_cast<long>(getpid()), static_cast<long>(syscall(SYS_gettid)), component,
                  level);

    std::string record(head);
    if (file != nullptr) {
        appendEscaped(record, file, static_cast<unsigned>(std::char_traits<char>::length(file)));
        record += ':';
        record += std::to_string(line);
        record += ' ';
    }
    appendEscaped(record, text, length);
    record += '\n';
    return record;
}
}  // namespace

QIVTrace* QIVTrace::s_defaultTracePtr = &s_defaultTrace;

bool QIVTrace::write(const char* file, unsigned line, unsigned long level, const char* text,
                     unsigned length, unsigned long component) noexcept {
    if (!isOn() || (text == nullptr && length != 0)) return false;
    try {
        std::string record = formatRecord(file, line, level, text, length, component);
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_file == nullptr) return false;
        bool ok = std::fwrite(record.data(), 1, record.size(), m_file) == record.size();
        return std::fflush(m_file) == 0 && ok;
    } catch (...) {
        // Tracing must not change what the traced call does: a record that
        // cannot be made (no memory) is dropped.
        return false;
    }
}

void QIVTrace::turnOn(const unsigned long& /*options*/, const unsigned long& componentMask,
                      const unsigned long& levelMask, const char* path,
                      const unsigned long& /*size*/, const unsigned long& /*flags*/) {
    if (path == nullptr || *path == '\0') return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::FILE* f = ::fdopen(fd, "a");
    if (f == nullptr) {
        ::close(fd);
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file != nullptr) std::fclose(m_file);
    m_file = f;
    m_componentMask.store(static_cast<std::uint32_t>(componentMask), std::memory_order_relaxed);
    m_levelMask.store(static_cast<std::uint32_t>(levelMask), std::memory_order_relaxed);
    m_on.store(1, std::memory_order_relaxed);
}

void QIVTrace::turnOff() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_on.store(0, std::memory_order_relaxed);
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}
