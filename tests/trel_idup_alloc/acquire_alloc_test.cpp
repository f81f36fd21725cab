// Credentials and names when the heap runs out. The program replaces the
// global operator new (the library's calls resolve to it too) with one that
// fails the allocation after the first n, and runs a call with n at 0, 1,
// 2, ... until a run in which nothing failed. Every failed run must give a
// status and leave no output set; that it leaves nothing allocated is what
// the sanitizer build's leak check sees.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/failing_new.h"
#include "support/tempdir.h"
#include "trel_status.h"
#include "trel_idup/cred_fixture.h"

namespace {

using trel_c_test::Acquired;
using trel_c_test::Container;
using trel_c_test::Name;
using trel_test::eachRunUntilNoneFails;
using trel_test::untilItSucceeds;

TEST(AcquireCredOutOfMemory, EveryFailedAllocationReleasesTheOutputs) {
    Container main("main.kdb", trel_fixtures::kMainPassword);
    Name twoLabels(main.userName({"signer", "dataenc"}));
    Name noLabel(main.path());
    struct Case {
        const char* what;
        gss_name_t name;
    };
    const Case cases[] = {{"two labels", twoLabels.get()}, {"path only", noLabel.get()}, {"no name", GSS_C_NO_NAME}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Acquired warmUp;  // first-use state is made outside the counted runs
            warmUp.acquire(main, c.name, TREL_CRED_USAGE_ALL);
            ASSERT_EQ(warmUp.major, GSS_S_COMPLETE) << warmUp.minor;
        }
        // Made and released outside the limit; only the acquisition counts.
        std::optional<Acquired> a;
        a.emplace();
        const long failures = untilItSucceeds(
            [&] {
                a->acquire(main, c.name, TREL_CRED_USAGE_ALL);
                return a->major;
            },
            [&](OM_uint32 major) {
                EXPECT_EQ(major, GSS_S_FAILURE);
                EXPECT_EQ(a->minor, 1u) << "the allocation status";
                EXPECT_EQ(a->cred, GSS_C_NO_CREDENTIAL);
                EXPECT_EQ(a->mechs, GSS_C_NO_OID_SET);
                EXPECT_EQ(a->usage, GSS_C_NO_BUFFER);
                a.emplace();
            });
        ASSERT_EQ(a->major, GSS_S_COMPLETE) << a->minor;
        EXPECT_NE(a->cred, GSS_C_NO_CREDENTIAL);
        // The credential's copy of a name is made with operator new, so runs
        // with a name must have failed somewhere.
        if (c.name != GSS_C_NO_NAME) {
            EXPECT_GT(failures, 0);
        }
    }
}

TEST(NamesOutOfMemory, AFailedCopyIntoANameSetLeavesTheSetAsItWas) {
    Name source("main.kdb\nsigner");
    OM_uint32 minor = 0;
    idup_name_set_t set = idup_create_empty_name_set(&minor);
    ASSERT_NE(set, nullptr);
    int index = 0;
    ASSERT_EQ(idup_add_name_set_member(set, source.get(), &minor, &index), GSS_S_COMPLETE);
    untilItSucceeds([&] { return idup_add_name_set_member(set, source.get(), &minor, &index); },
                    [&](OM_uint32 major) {
                        EXPECT_EQ(major, GSS_S_FAILURE);
                        EXPECT_EQ(minor, 1u);
                        EXPECT_EQ(set->count, 1u);
                    });
    EXPECT_EQ(set->count, 2u);
    idup_release_name_set(&minor, &set);
}

// Establishing a container reads the key database; its failures give the
// allocation status or the key database's. The trace writes records all
// through the call, so with the trace on a failing allocation may be one of
// the trace's: that record is dropped and the call goes on as if nothing
// had failed.
struct EstablishCase {
    const char* what;
    const char* password;
    OM_uint32 majorWhenNothingFails, minorWhenNothingFails;
};
const EstablishCase kEstablishCases[] = {
    {"right password", trel_fixtures::kMainPassword, GSS_S_COMPLETE, TREL_S_SUCCESS},
    // The key database throws, so the call traces the exception and writes
    // a message.
    {"wrong password", "not-the-password", GSS_S_FAILURE, TREL_S_KEYRING_EXCEPTION},
};

std::string outcome(OM_uint32 major, OM_uint32 minor) { return std::to_string(major) + "/" + std::to_string(minor); }

// The outcome of every run of one case as "major/minor", in order; the
// last is the run in which nothing failed.
std::vector<std::string> establishOutcomes(const EstablishCase& c) {
    const std::string path = trel_fixtures::path("main.kdb");
    gss_buffer_desc name{path.size(), const_cast<char*>(path.c_str())};
    gss_buffer_desc secret{std::strlen(c.password), const_cast<char*>(c.password)};
    int reserved = 0;
    OM_uint32 minor = 0;
    gss_buffer_t handle = nullptr;
    auto establish = [&] {
        return trel_establish_creds(trel_c_test::answerUsage, &name, &secret, &reserved, &minor, &handle);
    };
    // First-use state is made outside the counted runs.
    if (establish() == GSS_S_COMPLETE) trel_abolish_creds(&handle, &minor);
    handle = nullptr;
    std::vector<std::string> outcomes;
    eachRunUntilNoneFails(establish, [&](bool failedOne, OM_uint32 major) {
        outcomes.push_back(outcome(major, minor));
        EXPECT_EQ(handle != nullptr, major == GSS_S_COMPLETE) << outcomes.back();
        if (handle != nullptr) trel_abolish_creds(&handle, &minor);
        handle = nullptr;
        if (!failedOne) {
            EXPECT_EQ(outcomes.back(), outcome(c.majorWhenNothingFails, c.minorWhenNothingFails));
        }
    });
    return outcomes;
}

// Where the child run of the test below writes its outcomes.
constexpr const char kOutcomesVariable[] = "TREL_TEST_ALLOC_OUTCOMES";

TEST(EstablishCredsOutOfMemory, EveryRunGivesAStatus) {
    const char* outcomesFile = std::getenv(kOutcomesVariable);
    for (const EstablishCase& c : kEstablishCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> outcomes = establishOutcomes(c);
        EXPECT_GT(outcomes.size(), 1u);
        if (outcomesFile != nullptr) {
            std::ofstream out(outcomesFile, std::ios::app);
            out << c.what << '\t';
            for (const std::string& o : outcomes) out << o << ' ';
            out << '\n';
        }
    }
}

// Runs the test above in a new process of this program, with the trace
// file given (or no trace), and gives the outcomes of every case.
std::map<std::string, std::vector<std::string>> outcomesInAChild(const char* traceFile,
                                                                 const std::string& outcomesFile) {
    pid_t pid = fork();
    if (pid == 0) {
        if (traceFile != nullptr)
            setenv("TREL_TRACE_FILE", traceFile, 1);
        else
            unsetenv("TREL_TRACE_FILE");
        setenv(kOutcomesVariable, outcomesFile.c_str(), 1);
        execl("/proc/self/exe", "test_trel_idup_alloc",
              "--gtest_filter=EstablishCredsOutOfMemory.EveryRunGivesAStatus", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (traceFile != nullptr ? "traced" : "untraced") << " child, wait status " << status;
    std::map<std::string, std::vector<std::string>> outcomes;
    std::ifstream in(outcomesFile);
    for (std::string line; std::getline(in, line);) {
        std::string::size_type tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::istringstream words(line.substr(tab + 1));
        auto& runs = outcomes[line.substr(0, tab)];
        for (std::string o; words >> o;) runs.push_back(o);
    }
    return outcomes;
}

TEST(EstablishCredsOutOfMemory, TheTraceChangesNoStatus) {
    const trel_test::TempDir scratch("trel_alloc_trace");
    const std::string traceFile = scratch.file("trace.log");
    auto untraced = outcomesInAChild(nullptr, scratch.file("untraced"));
    auto traced = outcomesInAChild(traceFile.c_str(), scratch.file("traced"));
    std::ifstream trace(traceFile);
    std::string firstRecord;
    EXPECT_TRUE(std::getline(trace, firstRecord)) << "the traced child wrote no record";
    for (const EstablishCase& c : kEstablishCases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string>& off = untraced[c.what];
        const std::vector<std::string>& on = traced[c.what];
        ASSERT_FALSE(off.empty());
        ASSERT_FALSE(on.empty());
        // Untraced, every failed allocation fails the call.
        for (std::size_t i = 0; i + 1 < off.size(); ++i)
            EXPECT_EQ(off[i].rfind(std::to_string(GSS_S_FAILURE) + "/", 0), 0u) << "untraced run " << i;
        // The traced runs are the untraced ones in the same order, with a
        // run inserted wherever the failed allocation was the trace's: that
        // run ends as the one in which nothing failed.
        const std::string& unfailed = off.back();
        std::size_t next = 0;
        long dropped = 0;
        for (std::size_t i = 0; i < on.size(); ++i) {
            if (next < off.size() && on[i] == off[next]) {
                ++next;
            } else {
                EXPECT_EQ(on[i], unfailed) << "traced run " << i;
                ++dropped;
            }
        }
        EXPECT_EQ(next, off.size()) << "the traced runs lack untraced outcomes";
        EXPECT_GT(dropped, 0) << "no failed allocation was the trace's";
    }
}

}  // namespace
