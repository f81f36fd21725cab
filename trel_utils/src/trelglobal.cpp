#include "trel_utils/src/trelglobal.h"

#include <cstdlib>

#include "platform/sys/qivsys.h"

namespace {
unsigned s_traceInitializerConstructions = 0;
}

void TRELTraceException(const QIVException& e) noexcept {
    const unsigned long component = TREL_TRACE_COMPONENT_DATASOURCE;
    e.trace(component, QIVTrace::s_defaultTracePtr);
}

void TRELInitTrace() {
    QIVTrace* trace = QIVTrace::s_defaultTracePtr;
    // Whatever state the platform left the trace in, only the variable of
    // this process turns it on.
    trace->turnOff();
    const char* path = std::getenv("TREL_TRACE_FILE");
    if (path == nullptr) return;
    std::size_t length = std::strlen(path);
    if (length == 0 || length >= 1024) return;
    const unsigned long options = 0, components = 0xFFFFFFFFul, levels = 0xFFFFFFFFul;
    const unsigned long size = 0x1400000, flags = 2;
    trace->turnOn(options, components, levels, path, size, flags);
}

void TRELTermTrace() { QIVTrace::s_defaultTracePtr->turnOff(); }

TRELTraceInitializer::TRELTraceInitializer() {
    if (s_traceInitializerConstructions++ == 0) TRELInitTrace();
}

TRELTraceInitializer::~TRELTraceInitializer() { TRELTermTrace(); }

unsigned TRELTraceInitializer::constructions() { return s_traceInitializerConstructions; }

void TRELGlobalInit() {
    // Function-local statics: each destruction is registered as an exit code
    // right after its construction, so at unload the trace is turned off
    // before the global object goes.
    static QIVCMSGlobal global;
    static TRELTraceInitializer traceInitializer;
    (void)global;
    (void)traceInitializer;
}

namespace {
const bool s_loaded = (TRELGlobalInit(), true);
}
