// Establishing a container from a stash file when the heap runs out. The
// program replaces the global operator new and traces messages, so the
// message each failed run leaves can be read; a program of its own because
// the replacement covers every file linked into it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/failing_new.h"
#include "support/fixtures.h"
#include "support/tempdir.h"
#include "trel_idup.h"
#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

namespace {

int answerUsage(OM_uint32 challenge, OM_uint32* answer) {
    *answer = TREL_USAGE_RESPONSE(challenge);
    return 0;
}

// Turns on the trace of message records only, into a fresh file, and hands
// out the records written since the last call. A record is built on the
// heap, so entry and exit records would meet the failing allocation too; a
// message is written only once a call has failed, after the one allocation
// that fails.
class MessageTrace {
public:
    MessageTrace() {
        const unsigned long options = 0, size = 0, flags = 0;
        QIVTrace::s_defaultTracePtr->turnOn(options, TREL_TRACE_COMPONENT, TREL_TRACE_LEVEL_MESSAGE, m_path.c_str(),
                                            size, flags);
    }
    ~MessageTrace() { QIVTrace::s_defaultTracePtr->turnOff(); }
    std::vector<std::string> newRecords() {
        std::vector<std::string> records;
        std::ifstream in(m_path);
        std::size_t index = 0;
        for (std::string line; std::getline(in, line); ++index)
            if (index >= m_seen) records.push_back(line);
        m_seen = index;
        return records;
    }

private:
    trel_test::TempDir m_scratch{"trel_rpw"};
    std::string m_path = m_scratch.file("trace.log");
    std::size_t m_seen = 0;
};

bool mentions(const std::vector<std::string>& records, const std::string& message) {
    for (const std::string& record : records)
        if (record.find(message) != std::string::npos) return true;
    return false;
}

TEST(EstablishOutOfMemory, AFailedCopyOfTheStashPasswordHasItsOwnStatusAndMessage) {
    const std::string db = trel_fixtures::path("main.kdb");  // main.sth beside it
    gss_buffer_desc name{db.size(), const_cast<char*>(db.c_str())};
    const std::string rpwFailed = "Storage allocation for rpw failed.";
    MessageTrace trace;
    int reserved = 0;
    OM_uint32 minor = 0;
    gss_buffer_t handle = nullptr;
    int copyFailures = 0;
    trel_test::untilItSucceeds(
        [&] { return trel_establish_creds(answerUsage, &name, nullptr, &reserved, &minor, &handle); },
        [&](OM_uint32 major) {
            EXPECT_EQ(major, GSS_S_FAILURE);
            EXPECT_EQ(handle, nullptr);
            const std::vector<std::string> records = trace.newRecords();
            if (minor == TREL_S_BAD_ARGUMENT) {
                ++copyFailures;
                EXPECT_TRUE(mentions(records, rpwFailed));
            } else {
                // Failures elsewhere: the frame's allocation status, or the
                // keyring's for one met while the database is read.
                EXPECT_TRUE(minor == TREL_S_NO_MEMORY || minor == TREL_S_KEYRING_EXCEPTION) << minor;
                EXPECT_FALSE(mentions(records, rpwFailed));
            }
        });
    EXPECT_EQ(copyFailures, 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(trel_abolish_creds(&handle, &minor), GSS_S_COMPLETE);
}

}  // namespace
