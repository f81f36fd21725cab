// The process's trace turned on into a fresh file through the variable, as
// the library does at load, and off again when the object goes. Header
// only: it is for the test programs that link the library's objects, which
// the support library itself does not.
#ifndef TREL_TESTS_SUPPORT_TRACEFILE_H
#define TREL_TESTS_SUPPORT_TRACEFILE_H

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/sys/qivtrace.h"
#include "support/tempdir.h"
#include "trel_utils/src/trelglobal.h"

namespace trel_test {

class TraceFile {
public:
    TraceFile() : m_path(m_dir.file("trace.log")) {
        setenv("TREL_TRACE_FILE", m_path.c_str(), 1);
        TRELInitTrace();
    }
    ~TraceFile() {
        TRELTermTrace();
        unsetenv("TREL_TRACE_FILE");
    }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    bool isOn() const { return QIVTrace::s_defaultTracePtr->isOn(); }
    // The records written so far, one a line.
    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        std::ifstream in(m_path);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The records written so far without their time, process, thread,
    // component and source line: "entry NAME", "exit NAME" or "message
    // TEXT", one a record, in order.
    std::vector<std::string> events() const {
        static const struct {
            const char* level;
            const char* kind;
            bool sourced;  // the record names its source unit and line before the text
        } kLevels[] = {{" level=0x80000000 ", "entry ", true},
                       {" level=0x40000000 ", "exit ", false},
                       {" level=0x1 ", "message ", true}};
        std::vector<std::string> events;
        for (const std::string& line : lines()) {
            for (const auto& level : kLevels) {
                std::size_t at = line.find(level.level);
                if (at == std::string::npos) continue;
                at += std::string(level.level).size();
                if (level.sourced && (at = line.find(' ', at)) != std::string::npos) ++at;
                if (at == std::string::npos) break;
                events.push_back(level.kind + line.substr(at));
                break;
            }
        }
        return events;
    }

private:
    TempDir m_dir{"trel_trace"};  // outlives the trace, which the destructor closes
    std::string m_path;
};

}  // namespace trel_test

#endif
