// Process-wide trace: one line a record, written to the file given to turnOn.
#ifndef QIV_SYS_QIVTRACE_H
#define QIV_SYS_QIVTRACE_H

#include <atomic>
#include <cstdint>
#include <cstdio>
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
    // trace on with the given masks. `options`, `size` and `flags` are
    // accepted for the caller's convention and do not change the output.
    // When the file cannot be opened, or the path is a symbolic link (never
    // followed), the trace stays off.
    void turnOn(const unsigned long& options, const unsigned long& componentMask,
                const unsigned long& levelMask, const char* path, const unsigned long& size,
                const unsigned long& flags);
    void turnOff();

private:
    std::atomic<unsigned char> m_on{0};
    std::atomic<std::uint32_t> m_componentMask{0};
    std::atomic<std::uint32_t> m_levelMask{0};
    std::mutex m_lock;
    std::FILE* m_file = nullptr;
};

#endif
