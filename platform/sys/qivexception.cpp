/*
 * Keeps copies of the file name and message, so the caller's strings need not outlive the
 * exception, and turns them into a level 1 trace record.
 */
#include "platform/sys/qivexception.h"

#include <cstdio>
#include <cstring>

#include "platform/sys/qivtrace.h"

QIVException::QIVException(const char* file, unsigned line, unsigned long error, const char* message)
    : m_file(file ? file : ""), m_line(line), m_error(error), m_message(message ? message : "") {}

void QIVException::trace(const unsigned long& component, QIVTrace* trace) const noexcept {
    if (trace == nullptr || !trace->isWanted(component, 1)) return;
    char head[64];
    std::snprintf(head, sizeof head, "exception %lu: ", m_error);
    // Building the text may allocate and throw, which would terminate the process if it left this
    // noexcept function.
    try {
        std::string text = std::string(head) + m_message;
        trace->write(m_file.c_str(), m_line, 1, text.c_str(), static_cast<unsigned>(text.size()), component);
    } catch (...) {
        // dropped, as the trace drops a record it cannot make
    }
}
