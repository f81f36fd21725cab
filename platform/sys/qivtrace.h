// Process-wide trace: one line a record, written to the file given to turnOn.
#ifndef QIV_SYS_QIVTRACE_H
#define QIV_SYS_QIVTRACE_H

#include <limits.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class QIVTrace {
public:
    constexpr QIVTrace() = default;
    QIVTrace(const QIVTrace&) = delete;
    QIVTrace& operator=(const QIVTrace&) = delete;

    // The default object. Valid from before any static initialiser runs
    // (constant-initialised) until the process ends.
    static QIVTrace* s_defaultTracePtr;

    // Callers test this before they format a record, so that a trace that is
    // off costs three relaxed loads. The masks may change under a reader; a
    // record decided on a stale mask is harmless.
    bool isWanted(unsigned long component, unsigned long level) const {
        return m_on.load(std::memory_order_relaxed) != 0 &&
               (m_componentMask.load(std::memory_order_relaxed) & component) != 0 &&
               (m_levelMask.load(std::memory_order_relaxed) & level) != 0;
    }
    bool isOn() const { return m_on.load(std::memory_order_relaxed) != 0; }

    // Writes one record; true when it reached the file. Control characters in
    // the text are escaped so that one record is always one line. Never
    // throws: a record that cannot be made is dropped (false).
    bool write(const char* file, unsigned line, unsigned long level, const char* text,
               unsigned length, unsigned long component = 0x400) noexcept;

    // Opens the file (created with mode 0600, appended to) and turns the
    // trace on with the given masks. `size` is the most bytes one file holds
    // (0: no bound) and `flags` the number of files kept, the current one
    // included: when the next record would pass the size, the file is
    // renamed with the suffix ".1" (an older ".1" becoming ".2", and so on;
    // the oldest is replaced) and a new one is started. With one file kept
    // or none, the full file is removed instead. A record longer than the
    // size goes whole into a file of its own. `options` is accepted for the
    // caller's convention. When the file cannot be opened, or the path is a
    // symbolic link (never followed) or anything else but a regular file (a
    // FIFO is never waited for), the trace stays off; when a new file cannot
    // be started, the trace turns off.
    void turnOn(const unsigned long& options, const unsigned long& componentMask,
                const unsigned long& levelMask, const char* path, const unsigned long& size,
                const unsigned long& flags);
    void turnOff();

private:
    // Under m_lock.
    bool append(const char* data, std::size_t size);
    bool startNewFile();
    void closeFile();

    std::atomic<unsigned char> m_on{0};
    std::atomic<std::uint32_t> m_componentMask{0};
    std::atomic<std::uint32_t> m_levelMask{0};
    std::mutex m_lock;
    int m_fd = -1;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_maxFileSize = 0;
    unsigned long m_filesKept = 0;
    // A copy of the path, so that a new file can be started without
    // allocating; a path that does not fit cannot be opened anyway.
    char m_path[PATH_MAX] = {};
};

#endif
