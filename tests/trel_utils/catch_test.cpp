/*
 * Throws exceptions of five kinds inside trelCatch and checks what becomes of them: a status from
 * the matching entry, the status for anything else, or the exception passing through to the
 * caller. The helper outcome folds these into one number, so a table can list the expected result
 * for each set of entries. The later tests cover a status chosen from the platform's error code
 * and the trace records written for the call site.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/tracefile.h"
#include "trel_status.h"
#include "trel_utils/src/trelcatch.h"

TREL_TRACE_UNIT("./trel_utils/src/catch_test");

namespace {

constexpr OM_uint32 kPassedOn = 0xFFFFFFFFu;

// The codes 577003, 9 and 42 thrown here are checked again by the handlers in outcome, so the two
// places have to be changed together.
void throwPlatform() { throw QIVException("x", 1, 577003, "token"); }
void throwAsn() { throw QIVASNException("x", 1, 9, ""); }
void throwNoMemory() { throw std::bad_alloc(); }
void throwOther() { throw std::runtime_error("?"); }
void throwNumber() { throw 42u; }

// The status the translator gives, or kPassedOn when the exception reaches
// the caller unchanged (its own kind, not a copy of another).
OM_uint32 outcome(const TRELExceptionStatuses& statuses, void (*body)()) {
    try {
        return trelCatch(statuses, [&]() -> OM_uint32 {
            body();
            return TREL_S_SUCCESS;
        });
    } catch (const QIVASNException& e) {
        // This handler has to stay ahead of the next one: an exception that matched both would be
        // tested against 577003 there and come out as 0.
        return e.getError() == 9 ? kPassedOn : 0;
    } catch (const QIVException& e) {
        return e.getError() == 577003 ? kPassedOn : 0;
    } catch (const std::bad_alloc&) {
        return kPassedOn;
    } catch (const std::runtime_error&) {
        return kPassedOn;
    } catch (unsigned number) {
        return number == 42 ? kPassedOn : 0;
    }
}

TEST(ExceptionStatuses, EachKindTakesItsEntryOrThatOfAnythingElseOrPassesOn) {
    constexpr OM_uint32 kPlatform = TREL_S_PLATFORM_EXCEPTION, kMemory = TREL_S_NO_MEMORY, kOther = TREL_S_INTERNAL,
                        kPass = kPassedOn;
    // The entries stand in the order platform, allocation, anything else. kTrelNoEntry marks one
    // left out in the middle, and entries left off the end count as missing too.
    const TRELExceptionStatuses all{{kPlatform}, {kMemory}, {kOther}};
    const TRELExceptionStatuses platformAndMemory{{kPlatform}, {kMemory}};
    const TRELExceptionStatuses platformOnly{{kPlatform}};
    const TRELExceptionStatuses platformAndOther{{kPlatform}, kTrelNoEntry, {kOther}};
    const TRELExceptionStatuses memoryAndOther{kTrelNoEntry, {kMemory}, {kOther}};
    struct Case {
        const char* what;
        const TRELExceptionStatuses& statuses;
        // The expected outcomes of the five throwing functions above, in the same order. With
        // platformAndOther, for example, bad_alloc has no entry and gives kOther, while with
        // platformOnly it passes on.
        OM_uint32 platform, asn, noMemory, other, number;
    };
    const Case cases[] = {
        {"all three", all, kPlatform, kPlatform, kMemory, kOther, kOther},
        {"platform and allocation", platformAndMemory, kPlatform, kPlatform, kMemory, kPass, kPass},
        {"platform only", platformOnly, kPlatform, kPlatform, kPass, kPass, kPass},
        {"allocation falls to anything else", platformAndOther, kPlatform, kPlatform, kOther, kOther, kOther},
        {"platform falls to anything else", memoryAndOther, kOther, kOther, kMemory, kOther, kOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(c.statuses, throwPlatform), c.platform);
        EXPECT_EQ(outcome(c.statuses, throwAsn), c.asn);
        EXPECT_EQ(outcome(c.statuses, throwNoMemory), c.noMemory);
        EXPECT_EQ(outcome(c.statuses, throwOther), c.other);
        EXPECT_EQ(outcome(c.statuses, throwNumber), c.number);
        EXPECT_EQ(outcome(c.statuses, [] {}), TREL_S_SUCCESS);
    }
}

// A code without a mapping of its own keeps the status of the platform entry, which arrives as
// otherwise: the ASN exception with code 9 still gives TREL_S_PLATFORM_EXCEPTION below.
OM_uint32 byCode(unsigned long code, OM_uint32 otherwise) {
    return code == 577003 ? TREL_S_PKCS11_TOKEN_ERROR : otherwise;
}

TEST(ExceptionStatuses, PlatformStatusCanFollowTheCode) {
    const TRELExceptionStatuses statuses{{TREL_S_PLATFORM_EXCEPTION}, kTrelNoEntry, kTrelNoEntry, {}, byCode};
    EXPECT_EQ(outcome(statuses, throwPlatform), TREL_S_PKCS11_TOKEN_ERROR);
    EXPECT_EQ(outcome(statuses, throwAsn), TREL_S_PLATFORM_EXCEPTION);
    EXPECT_EQ(outcome(statuses, throwNoMemory), kPassedOn);
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(ExceptionStatuses, MessagesFollowTheExceptionRecordAtTheCallSite) {
    trel_test::TraceFile trace;
    ASSERT_TRUE(trace.isOn());
    // The site records the line it is written on, so nothing may come between this line and the
    // next.
    const unsigned line = __LINE__ + 1;
    const TRELCallSite site = TREL_SITE;
    const TRELExceptionStatuses statuses{{TREL_S_KEYRING_EXCEPTION, "platform went"}, {TREL_S_NO_MEMORY},
                                         {TREL_S_INTERNAL, "something else went"}, site};
    EXPECT_EQ(outcome(statuses, throwPlatform), TREL_S_KEYRING_EXCEPTION);
    EXPECT_EQ(outcome(statuses, throwNoMemory), TREL_S_NO_MEMORY);
    EXPECT_EQ(outcome(statuses, throwOther), TREL_S_INTERNAL);
    const std::vector<std::string> records = trace.lines();
    // Three exceptions leave three records: the platform one gives its exception record and then
    // the entry's message, the allocation entry has no message and writes nothing, and the last
    // gives its message alone.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(contains(records[0], "x:1 exception 577003: token"));
    const std::string source = "./trel_utils/src/catch_test:" + std::to_string(line) + " ";
    EXPECT_TRUE(contains(records[1], source + "platform went"));
    EXPECT_TRUE(contains(records[2], source + "something else went"));
}

}  // namespace
