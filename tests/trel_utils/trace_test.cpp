/*
 * Checks what the trace writes, when it is on, how its files are bounded and what start-up does
 * with TREL_TRACE_FILE. The trace object and that variable belong to the whole process, so tests
 * that set the variable in this process turn the trace off and unset it again. One fixture gives
 * the scope and message tests a trace that is on, BoundedTrace sets a size limit, and both read
 * the records back from the files. Start-up at load time, and paths whose opening might wait, are
 * tried in child processes.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/qivtrace.h"
#include "support/child.h"
#include "support/tempdir.h"
#include "support/tracefile.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_utils/src/trace_test");

namespace {

// A file that does not exist gives an empty list, the same as an empty file. Line ends are
// dropped, so size sums have to add 1 per record.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The trace on into a fresh file for each test.
class TraceFile : public ::testing::Test {
protected:
    void SetUp() override {
        trace_ = std::make_unique<trel_test::TraceFile>();
        ASSERT_TRUE(trace_->isOn());
    }
    void TearDown() override { trace_.reset(); }
    std::vector<std::string> lines() const { return trace_->lines(); }
    std::unique_ptr<trel_test::TraceFile> trace_;
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST_F(TraceFile, ScopeWritesEntryWithSourceAndExitWithoutIt) {
    unsigned line;
    {
        // TREL_SCOPE has to stay on the very next line, since the entry record carries the line
        // where the macro stands.
        line = __LINE__ + 1;
        TREL_SCOPE("QIVTRELPKCS7Builder::isContentTypeEqual");
        EXPECT_TRUE(trelTraceScope_.armed());
    }
    // Read after the block, because the scope object writes the exit record when it is destroyed.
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
    // The space after the number keeps 0x1 from matching a longer value; below it separates
    // comp=0x40 from the comp=0x400 of scope records.
    EXPECT_TRUE(contains(records[0], "level=0x1 "));
    // The newline comes out as the four characters \x0a, so the message stays on one line.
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
        // The trace goes on between the start and the end of the scope. Arming is decided when the
        // scope opens, so its end writes no exit record without an entry.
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

TEST(Trace, AnythingButARegularFileAtThePathLeavesTheTraceOffWithoutWaiting) {
    const trel_test::TempDir scratch("trel_trace");
    const std::string fifo = scratch.file("trace.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string path;
        // With a reader, opening the FIFO for writing would succeed at once, so this case shows
        // that the kind of file is refused and not just a failed open.
        bool reader;  // the test holds the FIFO open for reading
    } cases[] = {
        // Opening a FIFO for writing waits for a reader.
        {"FIFO", fifo, false},
        {"FIFO with a reader", fifo, true},
        {"device", "/dev/null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // O_NONBLOCK lets the read end open without a writer; a plain open would wait here.
        int reader = c.reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_EQ(reader >= 0, c.reader);
        EXPECT_EQ(trel_test::inChild([&] {
                      setenv("TREL_TRACE_FILE", c.path.c_str(), 1);
                      TRELInitTrace();
                      return QIVTrace::s_defaultTracePtr->isOn() ? 1 : 0;
                  }),
                  0);
        if (reader >= 0) {
            char byte;
            // read() gives 0 when no writer has the FIFO open and -1 when one has but sent
            // nothing; 1 would mean a record byte.
            EXPECT_LE(read(reader, &byte, 1), 0) << "a record reached the FIFO";
            close(reader);
        }
    }
}

// A trace turned on with a bound of `bound` bytes a file and `kept` files,
// into a fresh directory; turned off at the end.
class BoundedTrace {
public:
    BoundedTrace(unsigned long bound, unsigned long kept) : path_(scratch_.file("trace.log")) {
        const unsigned long zero = 0, all = 0xFFFFFFFF;
        QIVTrace::s_defaultTracePtr->turnOn(zero, all, all, path_.c_str(), bound, kept);
        EXPECT_TRUE(QIVTrace::s_defaultTracePtr->isOn());
    }
    // Turns the trace off before scratch_ is destroyed, since members go after the destructor
    // body.
    ~BoundedTrace() { TRELTermTrace(); }
    BoundedTrace(const BoundedTrace&) = delete;
    BoundedTrace& operator=(const BoundedTrace&) = delete;

    // "record <i> " and `padding` x's.
    static std::string text(int i, std::size_t padding) {
        return "record " + std::to_string(i) + " " + std::string(padding, 'x');
    }
    static bool write(const std::string& text) {
        return QIVTrace::s_defaultTracePtr->write(nullptr, 0, TREL_TRACE_LEVEL_MESSAGE, text.c_str(),
                                                  static_cast<unsigned>(text.size()));
    }
    // The file with suffix k (0: the current file).
    std::string file(unsigned long k) const { return k == 0 ? path_ : path_ + "." + std::to_string(k); }
    // How many files there are: the current one and the suffixes after it.
    unsigned long files() const {
        // Stops at the first missing suffix, so a file beyond a gap is not counted. A directory of
        // that name does count, as access() only asks whether the path exists.
        unsigned long n = 0;
        while (access(file(n).c_str(), F_OK) == 0) ++n;
        return n;
    }

private:
    // Must stay above path_, because members are initialised in order of declaration and path_ is
    // built from it.
    trel_test::TempDir scratch_{"trel_trace"};
    std::string path_;
};

// The record numbers in the files, oldest file first; every line must be a
// whole record of `padding` x's.
std::vector<int> recordNumbers(const BoundedTrace& trace, std::size_t padding) {
    std::vector<int> numbers;
    // The highest suffix is the oldest file. With three files k runs 2, 1, 0; the comparison uses
    // the value before the decrement, so the body does not see the unsigned k wrap.
    for (unsigned long k = trace.files(); k-- > 0;) {
        for (const std::string& line : readLines(trace.file(k))) {
            std::string::size_type at = line.find(" record ");
            EXPECT_NE(at, std::string::npos) << line;
            if (at == std::string::npos) continue;
            std::size_t end = 0;
            // " record " has 8 characters, so at + 8 is the first digit. For " record 12 xxx" stoi
            // stops after 2 characters, and what follows has to be a space and the exact padding.
            numbers.push_back(std::stoi(line.substr(at + 8), &end));
            EXPECT_EQ(line.substr(at + 8 + end), " " + std::string(padding, 'x')) << "a torn record";
        }
    }
    return numbers;
}

TEST(TraceBound, AFullFileMovesToTheNextSuffixAndANewOneStarts) {
    const unsigned long bound = 1024;
    const std::size_t padding = 200;  // records of about 300 bytes: three a file
    const struct {
        const char* what;
        // The number includes the current file: 3 leaves trace.log, .1 and .2. Both 0 and 1 leave
        // only the current file.
        unsigned long kept;
        unsigned long files;
    } cases[] = {{"none kept", 0, 1}, {"one kept", 1, 1}, {"two kept", 2, 2}, {"three kept", 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // At three records a file, 40 records fill 13 files and start another, so in every case
        // older files have to be dropped.
        const int count = 40;
        BoundedTrace trace(bound, c.kept);
        for (int i = 0; i < count; ++i) ASSERT_TRUE(BoundedTrace::write(BoundedTrace::text(i, padding))) << i;
        EXPECT_EQ(trace.files(), c.files);
        for (unsigned long k = 0; k < trace.files(); ++k) {
            struct stat st;
            ASSERT_EQ(lstat(trace.file(k).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u) << trace.file(k);
            EXPECT_LE(static_cast<unsigned long>(st.st_size), bound) << trace.file(k);
            // An older file is full: the first record of the next one would
            // not have fitted.
            if (k > 0) {
                std::vector<std::string> next = readLines(trace.file(k - 1));
                ASSERT_FALSE(next.empty());
                // The 1 is the newline that readLines() drops. Three records of 300 bytes make
                // 900, and 900 + 300 = 1200 exceeds 1024.
                EXPECT_GT(static_cast<unsigned long>(st.st_size) + next.front().size() + 1, bound) << trace.file(k);
            }
        }
        // The kept files hold the last records in order.
        std::vector<int> numbers = recordNumbers(trace, padding);
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.back(), count - 1);
        for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
        EXPECT_LE(numbers.size(), c.files * 3);
    }
}

TEST(TraceBound, ARecordLongerThanTheBoundGoesWholeIntoAFileOfItsOwn) {
    BoundedTrace trace(100, 2);
    // Each record exceeds 100 bytes, so each needs a file. Record 1 moves 0 to .1; record 2 moves
    // 1 there and 0 is gone, which leaves 1 and 2.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(BoundedTrace::write(BoundedTrace::text(i, 300)));
    ASSERT_EQ(trace.files(), 2u);
    EXPECT_EQ(readLines(trace.file(1)).size(), 1u);
    EXPECT_EQ(recordNumbers(trace, 300), (std::vector<int>{1, 2}));
}

TEST(TraceBound, ATraceThatCannotStartANewFileTurnsOff) {
    BoundedTrace trace(100, 2);
    // A directory with something in it cannot be replaced by the full file.
    ASSERT_EQ(mkdir(trace.file(1).c_str(), 0700), 0);
    { std::ofstream(trace.file(1) + "/keep") << "x"; }
    // 9 characters and 100 x's already exceed the bound, but an empty file takes one record of any
    // length. The next write needs a new file, cannot move the full one, returns false and turns
    // the trace off.
    EXPECT_TRUE(BoundedTrace::write(BoundedTrace::text(0, 100)));
    EXPECT_FALSE(BoundedTrace::write(BoundedTrace::text(1, 100)));
    EXPECT_FALSE(QIVTrace::s_defaultTracePtr->isOn());
    EXPECT_EQ(recordNumbers(trace, 100), std::vector<int>{0});
}

TEST(TraceBound, RecordsFromManyThreadsStayWholeAndWithinTheBound) {
    const unsigned long bound = 2048;
    const std::size_t padding = 100;
    BoundedTrace trace(bound, 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, padding] {
            // t * 1000 + i keeps the numbers distinct, as i stays below 300: thread 2 writes 2000
            // to 2299. The two files hold only a small part of the 1200 records, so the test asks
            // for whole records, not for a complete run.
            for (int i = 0; i < 300; ++i) BoundedTrace::write(BoundedTrace::text(t * 1000 + i, padding));
        });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(trace.files(), 2u);
    for (unsigned long k = 0; k < 2; ++k) {
        struct stat st;
        ASSERT_EQ(stat(trace.file(k).c_str(), &st), 0);
        EXPECT_LE(static_cast<unsigned long>(st.st_size), bound);
    }
    EXPECT_FALSE(recordNumbers(trace, padding).empty());
}

TEST(TraceBound, StartUpBoundsTheFileAt0x1400000BytesAndKeepsOneOlderFile) {
    // 0x1400000 is 20971520 bytes, or 20 MiB. A file left 4096 bytes short has room for the
    // message; one left 16 bytes short has not, as the text and its newline fill 16 and the record
    // header comes on top.
    const unsigned long bound = 0x1400000;
    const struct {
        const char* what;
        off_t before;
        bool newFile;
    } cases[] = {{"room for the record", bound - 4096, false}, {"no room", bound - 16, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const trel_test::TempDir scratch("trel_trace");
        const std::string path = scratch.file("trace.log");
        // What an earlier process left (sparse: the size is all that counts).
        {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, c.before), 0);
            close(fd);
        }
        setenv("TREL_TRACE_FILE", path.c_str(), 1);
        TRELInitTrace();
        TREL_MESSAGE("the next record");
        TRELTermTrace();
        unsetenv("TREL_TRACE_FILE");
        struct stat current, older;
        ASSERT_EQ(stat(path.c_str(), &current), 0);
        if (c.newFile) {
            ASSERT_EQ(stat((path + ".1").c_str(), &older), 0);
            EXPECT_EQ(older.st_size, c.before);
            EXPECT_EQ(readLines(path).size(), 1u);
        } else {
            EXPECT_NE(access((path + ".1").c_str(), F_OK), 0);
            EXPECT_GT(current.st_size, c.before);
        }
    }
}

TEST(Trace, InitializerSetsUpTheTraceOnlyOnce) {
    // The library's own initialiser ran at load.
    unsigned before = TRELTraceInitializer::constructions();
    EXPECT_GE(before, 1u);
    const trel_test::TempDir scratch("trel_trace");
    std::string path = scratch.file("again.log");
    // The trace is off and the variable set, so a constructor that set up the trace again would
    // show, by the trace being on and by the file.
    TRELTermTrace();
    setenv("TREL_TRACE_FILE", path.c_str(), 1);
    {
        // Its destructor turns the trace off whatever the constructor did,
        // so the trace is looked at while it lives.
        TRELTraceInitializer again;
        EXPECT_EQ(TRELTraceInitializer::constructions(), before + 1);
        EXPECT_FALSE(QIVTrace::s_defaultTracePtr->isOn());
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "the second initialiser opened the trace file";
    }
    EXPECT_FALSE(QIVTrace::s_defaultTracePtr->isOn());
    unsetenv("TREL_TRACE_FILE");
}

// Loads the shared library in a child process with the variable set and
// reports whether the trace file appeared.
bool traceFileAppearsAtLoad(const std::string& value, const std::string& expectFile) {
    const trel_test::TempDir scratch("trel_trace");
    const std::string& dir = scratch.path();
    // Start-up reads the variable while the library loads, so each value needs a fresh load in a
    // child.
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(3);
        setenv("TREL_TRACE_FILE", value.c_str(), 1);
        void* lib = dlopen(TREL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) _exit(4);
        bool exists = access(expectFile.c_str(), F_OK) == 0;
        dlclose(lib);
        // _exit() skips the exit handlers inherited from the test process. 0 and 1 answer the
        // question; 3 and 4 mean that the change of directory or the load failed, and the parent
        // reports them.
        _exit(exists ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_LT(WEXITSTATUS(status), 2) << "child could not load the library";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(TraceStartUp, AFifoAtThePathDoesNotHoldUpTheLoad) {
    const trel_test::TempDir scratch("trel_trace");
    const std::string fifo = scratch.file("trace.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(trel_test::inChild([&] {
                  setenv("TREL_TRACE_FILE", fifo.c_str(), 1);
                  void* lib = dlopen(TREL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
                  if (lib == nullptr) return 1;
                  dlclose(lib);
                  return 0;
              }),
              0);
}

std::string pathOfLength(std::size_t length, const std::string& name) {
    // "./" repeated keeps any length a valid path to the same file.
    std::string prefix;
    while (prefix.size() + name.size() < length) prefix += "./";
    // For length 1023 and name t the prefix is 511 times "./", 1022 characters, and the path ends
    // in /t. The prefix length has to be even; an odd one ends in a dot and names another file,
    // which the check below turns into an exception.
    std::string path = prefix.substr(0, length - name.size()) + name;
    if (path.size() != length || path.compare(path.size() - name.size(), name.size(), name) != 0 ||
        (path.size() > name.size() && path[path.size() - name.size() - 1] != '/'))
        throw std::runtime_error("length");
    return path;
}

TEST(TraceStartUp, VariableLengthDecidesInAChildThatLoadsTheLibrary) {
    EXPECT_FALSE(traceFileAppearsAtLoad("", "t"));
    EXPECT_TRUE(traceFileAppearsAtLoad("t", "t"));
    // 1023 is the longest value tried that works; at 1024 no file appears. The name has two
    // characters there so that the prefix stays at 1022, which is even.
    EXPECT_TRUE(traceFileAppearsAtLoad(pathOfLength(1023, "t"), "t"));
    EXPECT_FALSE(traceFileAppearsAtLoad(pathOfLength(1024, "tt"), "tt"));
}

}  // namespace
