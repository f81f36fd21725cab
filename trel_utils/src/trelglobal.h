// Library start-up and the trace vocabulary every other unit writes with.
#ifndef TREL_UTILS_TRELGLOBAL_H
#define TREL_UTILS_TRELGLOBAL_H

#include <cstring>

#include "platform/sys/qivexception.h"
#include "platform/sys/qivtrace.h"

// Trace components and levels.
constexpr unsigned long TREL_TRACE_COMPONENT = 0x400;
constexpr unsigned long TREL_TRACE_COMPONENT_DATASOURCE = 0x40;
constexpr unsigned long TREL_TRACE_LEVEL_ENTRY = 0x80000000ul;
constexpr unsigned long TREL_TRACE_LEVEL_EXIT = 0x40000000ul;
constexpr unsigned long TREL_TRACE_LEVEL_MESSAGE = 1;

// Records entry to a traced operation on construction and exit on
// destruction. Whether it is armed is decided once, at construction: a scope
// whose entry record was not written never writes an exit record. Neither
// end throws (an exported call opens its scope outside its catch-all), so a
// record that cannot be written is only dropped.
class TRELTraceScope {
public:
    TRELTraceScope(const char* file, unsigned line, const unsigned long& component, const char* name) noexcept {
        QIVTrace* trace = QIVTrace::s_defaultTracePtr;
        // The mask test comes first so that a trace that is off costs no
        // strlen and no call.
        if (trace != nullptr && trace->isWanted(component, TREL_TRACE_LEVEL_ENTRY) && name != nullptr &&
            trace->write(file, line, TREL_TRACE_LEVEL_ENTRY, name, static_cast<unsigned>(std::strlen(name)),
                         component)) {
            m_component = component;
            m_name = name;
        }
    }
    ~TRELTraceScope() {
        if (m_name == nullptr) return;
        QIVTrace* trace = QIVTrace::s_defaultTracePtr;
        if (trace != nullptr && trace->isWanted(m_component, TREL_TRACE_LEVEL_EXIT))
            trace->write(nullptr, 0, TREL_TRACE_LEVEL_EXIT, m_name, static_cast<unsigned>(std::strlen(m_name)),
                         m_component);
    }
    TRELTraceScope(const TRELTraceScope&) = delete;
    TRELTraceScope& operator=(const TRELTraceScope&) = delete;

    bool armed() const { return m_name != nullptr; }

private:
    unsigned long m_component = 0;  // meaningful only while m_name is set
    const char* m_name = nullptr;
};

// Writes a message record (component 0x400, level 1) when the trace wants it.
inline void trelTraceMessage(const char* file, unsigned line, const char* text) noexcept {
    QIVTrace* trace = QIVTrace::s_defaultTracePtr;
    if (trace != nullptr && text != nullptr && trace->isWanted(TREL_TRACE_COMPONENT, TREL_TRACE_LEVEL_MESSAGE))
        trace->write(file, line, TREL_TRACE_LEVEL_MESSAGE, text, static_cast<unsigned>(std::strlen(text)),
                     TREL_TRACE_COMPONENT);
}

// Records a caught platform exception; the exception decides what it writes.
void TRELTraceException(const QIVException& e) noexcept;

// Each source unit names itself once, as the trace records show it:
//   TREL_TRACE_UNIT("./trel_idup/src/idup_support");
#define TREL_TRACE_UNIT(path) \
    namespace {               \
    constexpr const char kTraceUnit[] = path; \
    }
#define TREL_SCOPE(name) TRELTraceScope trelTraceScope_(kTraceUnit, __LINE__, TREL_TRACE_COMPONENT, (name))
#define TREL_SCOPE_COMPONENT(component, name) \
    TRELTraceScope trelTraceScope_(kTraceUnit, __LINE__, (component), (name))
#define TREL_MESSAGE(text) trelTraceMessage(kTraceUnit, __LINE__, (text))

// Start-up. TRELGlobalInit runs once from the library's static
// initialisation; the rest is what it and the exit codes call.
class TRELTraceInitializer {
public:
    TRELTraceInitializer();
    ~TRELTraceInitializer();
    TRELTraceInitializer(const TRELTraceInitializer&) = delete;
    TRELTraceInitializer& operator=(const TRELTraceInitializer&) = delete;
    static unsigned constructions();
};

void TRELGlobalInit();
void TRELInitTrace();
void TRELTermTrace();

#endif
