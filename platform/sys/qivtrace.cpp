#include "platform/sys/qivtrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
QIVTrace s_defaultTrace;

// A backslash is doubled so that escapes stay unambiguous: a newline comes out as \x0a, while a
// literal backslash followed by x0a comes out as \\x0a. Bytes from 0x80 up pass unchanged.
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

// Opens the trace file for appending (created with mode 0600, never through
// a symbolic link) and gives its size so far; -1 when it cannot be opened or
// is not a regular file. O_NONBLOCK keeps a FIFO from holding the open (and
// so the library's load) until a reader comes; on a regular file it changes
// nothing.
int openTraceFile(const char* path, std::uint64_t& size) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

// Writes all of `data`, adding what reached the file to `written`.
bool writeAll(int fd, const char* data, std::size_t size, std::uint64_t& written) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // Counted after each write, so that the size stays right even when a later write of the
        // same record fails.
        written += static_cast<std::uint64_t>(n);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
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
    // Only an early exit: the trace may be turned off before the lock is taken, which append()
    // catches by testing m_fd.
    if (!isOn() || (text == nullptr && length != 0)) return false;
    try {
        std::string record = formatRecord(file, line, level, text, length, component);
        std::lock_guard<std::mutex> guard(m_lock);
        return append(record.data(), record.size());
    } catch (...) {
        // Tracing must not change what the traced call does: a record that
        // cannot be made (no memory) is dropped.
        return false;
    }
}

bool QIVTrace::append(const char* data, std::size_t size) {
    if (m_fd < 0) return false;
    // The m_fileSize != 0 test lets a record longer than the bound into an empty file instead of
    // renaming that file first. With a bound of 1000 and 950 bytes in the file, 50 more still fit
    // and 51 start a new file.
    if (m_maxFileSize != 0 && m_fileSize != 0 && m_fileSize + size > m_maxFileSize && !startNewFile())
        return false;
    return writeAll(m_fd, data, size, m_fileSize);
}

bool QIVTrace::startNewFile() {
    closeFile();
    // Older files move up one suffix first; only the current file's own
    // move decides whether the bound holds.
    char from[PATH_MAX + 24], to[PATH_MAX + 24];
    // Runs from the oldest down so that a file has moved before its name is reused. With 4 files
    // kept, .2 becomes .3, then .1 becomes .2, and the current file then becomes .1.
    for (unsigned long k = m_filesKept; k > 2; --k) {
        std::snprintf(from, sizeof from, "%s.%lu", m_path, k - 2);
        std::snprintf(to, sizeof to, "%s.%lu", m_path, k - 1);
        ::rename(from, to);
    }
    std::snprintf(to, sizeof to, "%s.1", m_path);
    bool moved = m_filesKept >= 2 ? ::rename(m_path, to) == 0 : ::unlink(m_path) == 0;
    // After a failed move, reopening would append to the full file, so m_fd stays -1 and the trace
    // turns off.
    if (moved) m_fd = openTraceFile(m_path, m_fileSize);
    if (m_fd >= 0) return true;
    m_on.store(0, std::memory_order_relaxed);
    return false;
}

void QIVTrace::closeFile() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_fileSize = 0;
}

void QIVTrace::turnOn(const unsigned long& /*options*/, const unsigned long& componentMask,
                      const unsigned long& levelMask, const char* path, const unsigned long& size,
                      const unsigned long& flags) {
    if (path == nullptr || *path == '\0') return;
    std::size_t length = std::strlen(path);
    if (length >= sizeof m_path) return;
    std::uint64_t fileSize = 0;
    // Opened before any field changes, so a failure here leaves an earlier trace as it was.
    int fd = openTraceFile(path, fileSize);
    if (fd < 0) return;
    std::lock_guard<std::mutex> guard(m_lock);
    closeFile();
    m_fd = fd;
    m_fileSize = fileSize;
    m_maxFileSize = size;
    m_filesKept = flags;
    std::memcpy(m_path, path, length + 1);
    m_componentMask.store(static_cast<std::uint32_t>(componentMask), std::memory_order_relaxed);
    m_levelMask.store(static_cast<std::uint32_t>(levelMask), std::memory_order_relaxed);
    m_on.store(1, std::memory_order_relaxed);
}

void QIVTrace::turnOff() {
    // Taking the lock lets a record in progress finish before its descriptor is closed.
    std::lock_guard<std::mutex> guard(m_lock);
    m_on.store(0, std::memory_order_relaxed);
    closeFile();
}
