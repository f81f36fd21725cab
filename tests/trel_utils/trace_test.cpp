#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sys/qivtrace.h"
#include "support/tempdir.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_utils/src/trace_test");

namespace {

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Turns the process's trace on into a fresh file through the variable, as
// the library does at load.
class TraceFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = scratch_.file("trace.log");
        setenv("TREL_TRACE_FILE", path_.c_str(), 1);
        TRELInitTrace();
        ASSERT_TRUE(QIVTrace::s_defaultTracePtr->isOn());
    }
    void TearDown() override {
        TRELTermTrace();
        unsetenv("TREL_TRACE_FILE");
    }
    std::vector<std::string> lines() const { return readLines(path_); }
    // Outlives TearDown, which closes the trace file.
    trel_test::TempDir scratch_{"trel_trace"};
    std::string path_;
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST_F(TraceFile, ScopeWritesEntryWithSourceAndExitWithoutIt) {
    unsigned line;
    {
        line = __LINE__ + 1;
        TREL_SCOPE("QIVTRELPKCS7Builder::isContentTypeEqual");
        EXPECT_TRUE(trelTraceScope_.armed());
    }
    auto records = lines();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(contains(records[0], "level=0x80000000"));
    EXPECT_TRUE(contains(records[0], "comp=0x400"));
    EXPECT_TRUE(contains(records[0], "./trel_utils/src/trace_test:" + std::to_string(line) +
                                         " QIVTRELPKCS7Builder::isContentTypeEqual"));
    EXPECT_TRUE(contains(records[1], "level=0x40000000"));
    EXPECT_FALSE(contains(records[1], "trace_test"));
    EXPECT_TRUE(contains(records[1], " QIVTRELPKCS7Builder::isContentTypeEqual"));
}

TEST_F(TraceFile, ExitRecordIsWrittenWhileAnExceptionPassesThrough) {
    auto traced = [] {
        TREL_SCOPE("gss_indicate_mechs()");
        throw QIVException(__FILE__, __LINE__, 577008, "boom");
    };
    EXPECT_THROW(traced(), QIVException);
    auto records = lines();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(contains(records[1], "level=0x40000000"));
    EXPECT_TRUE(contains(records[1], "gss_indicate_mechs()"));
}

TEST_F(TraceFile, NullNameAndUnwantedComponentWriteNothing) {
    { TREL_SCOPE(nullptr); EXPECT_FALSE(trelTraceScope_.armed()); }
    { TREL_SCOPE_COMPONENT(0ul, "nobody()"); EXPECT_FALSE(trelTraceScope_.armed()); }
    EXPECT_TRUE(lines().empty());
}

TEST_F(TraceFile, MessagesAndExceptionsAreOneLineEach) {
    TREL_MESSAGE("minor_status was NULL.\n");
    TRELTraceException(QIVException("file.cpp", 7, 571015, "bad\0value"));
    auto records = lines();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(contains(records[0], "level=0x1 "));
    EXPECT_TRUE(contains(records[0], "minor_status was NULL.\\x0a"));
    EXPECT_TRUE(contains(records[1], "comp=0x40 "));
    EXPECT_TRUE(contains(records[1], "571015"));
}

TEST(Trace, ScopeOpenedWhileOffStaysDisarmed) {
    unsetenv("TREL_TRACE_FILE");
    TRELInitTrace();
    const trel_test::TempDir scratch("trel_trace");
    std::string path = scratch.file("late.log");
    {
        TREL_SCOPE("idup_establish_env()");
        EXPECT_FALSE(trelTraceScope_.armed());
        setenv("TREL_TRACE_FILE", path.c_str(), 1);
        TRELInitTrace();
    }
    EXPECT_TRUE(readLines(path).empty());
    TRELTermTrace();
    unsetenv("TREL_TRACE_FILE");
}

TEST(Trace, StartUpTurnsOffWhatThePlatformHadTurnedOn) {
    const trel_test::TempDir scratch("trel_trace");
    std::string path = scratch.file("before.log");
    const unsigned long zero = 0, all = 0xFFFFFFFF;
    QIVTrace::s_defaultTracePtr->turnOn(zero, all, all, path.c_str(), zero, zero);
    ASSERT_TRUE(QIVTrace::s_defaultTracePtr->isOn());
    unsetenv("TREL_TRACE_FILE");
    TRELInitTrace();
    EXPECT_FALSE(QIVTrace::s_defaultTracePtr->isOn());
}

TEST(Trace, ASymbolicLinkAtThePathIsNotFollowed) {
    const trel_test::TempDir scratch("trel_trace");
    const std::string target = scratch.file("target");
    const std::string link = scratch.file("trace.log");
    { std::ofstream(target) << "kept\n"; }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    setenv("TREL_TRACE_FILE", link.c_str(), 1);
    TRELInitTrace();
    EXPECT_FALSE(QIVTrace::s_defaultTracePtr->isOn());
    TREL_MESSAGE("not for the target");
    TRELTermTrace();
    unsetenv("TREL_TRACE_FILE");
    EXPECT_EQ(readLines(target), std::vector<std::string>{"kept"});
}

TEST(Trace, InitializerSetsUpTheTraceOnlyOnce) {
    // The library's own initialiser ran at load.
    unsigned before = TRELTraceInitializer::constructions();
    EXPECT_GE(before, 1u);
    const trel_test::TempDir scratch("trel_trace");
    std::string path = scratch.file("again.log");
    setenv("TREL_TRACE_FILE", path.c_str(), 1);
    { TRELTraceInitializer again; }
    EXPECT_EQ(TRELTraceInitializer::constructions(), before + 1);
    EXPECT_FALSE(QIVTrace::s_defaultTracePtr->isOn());
    unsetenv("TREL_TRACE_FILE");
}

// Loads the shared library in a child process with the variable set and
// reports whether the trace file appeared.
bool traceFileAppearsAtLoad(const std::string& value, const std::string& expectFile) {
    const trel_test::TempDir scratch("trel_trace");
    const std::string& dir = scratch.path();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(3);
        setenv("TREL_TRACE_FILE", value.c_str(), 1);
        void* lib = dlopen(TREL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) _exit(4);
        bool exists = access(expectFile.c_str(), F_OK) == 0;
        dlclose(lib);
        _exit(exists ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_LT(WEXITSTATUS(status), 2) << "child could not load the library";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string pathOfLength(std::size_t length, const std::string& name) {
    // "./" repeated keeps any length a valid path to the same file.
    std::string prefix;
    while (prefix.size() + name.size() < length) prefix += "./";
    std::string path = prefix.substr(0, length - name.size()) + name;
    if (path.size() != length || path.compare(path.size() - name.size(), name.size(), name) != 0 ||
        (path.size() > name.size() && path[path.size() - name.size() - 1] != '/'))
        throw std::runtime_error("length");
    return path;
}

TEST(TraceStartUp, VariableLengthDecidesInAChildThatLoadsTheLibrary) {
    EXPECT_FALSE(traceFileAppearsAtLoad("", "t"));
    EXPECT_TRUE(traceFileAppearsAtLoad("t", "t"));
    EXPECT_TRUE(traceFileAppearsAtLoad(pathOfLength(1023, "t"), "t"));
    EXPECT_FALSE(traceFileAppearsAtLoad(pathOfLength(1024, "tt"), "tt"));
}

}  // namespace
