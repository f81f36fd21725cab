/*
 * Checks the wrappers that run the bodies of exported calls: they turn exceptions into status
 * codes, refuse a null minor status pointer and otherwise pass on what the body decided. The
 * bodies are lambdas that throw or return on purpose, with the expected status beside them in a
 * table. The last test puts a pending output inside a frame and counts, through the global
 * g_released, how often its release function runs, so that counter must go back to zero before a
 * case starts.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "trel_idup/src/trel_frame.h"

TREL_TRACE_UNIT("./tests/trel_idup_internal/frame_test");

namespace {

struct Case {
    const char* what;
    // A plain function pointer, so the bodies in the table must be lambdas without captures.
    void (*body)();
    OM_uint32 minor;
};

TEST(ExportedCallFrame, NoExceptionLeavesAndEachKindHasItsStatus) {
    const Case cases[] = {
        {"platform exception", [] { throw QIVException("x", 1, 577003, "token"); }, TREL_S_PLATFORM_EXCEPTION},
        {"ASN.1 exception", [] { throw QIVASNException("x", 1, 9, ""); }, TREL_S_PLATFORM_EXCEPTION},
        {"allocation failure", [] { throw std::bad_alloc(); }, TREL_S_NO_MEMORY},
        {"anything else", [] { throw std::runtime_error("?"); }, TREL_S_INTERNAL},
        {"a thrown number", [] { throw 42; }, TREL_S_INTERNAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 99 is no expected status, so a frame that left minor alone would fail the comparison
        // below.
        OM_uint32 minor = 99;
        OM_uint32 major = trelMajorFrame(&minor, TREL_SITE, nullptr, [&](OM_uint32&) -> OM_uint32 {
            c.body();
            return GSS_S_COMPLETE;
        });
        EXPECT_EQ(major, GSS_S_FAILURE);
        EXPECT_EQ(minor, c.minor);
        // The same body goes through the two other frames: this one returns the status itself, the
        // next returns a null pointer and stores the status.
        EXPECT_EQ(trelStatusFrame([&]() -> OM_uint32 { c.body(); return 0; }), c.minor);
        minor = 99;
        int* made = trelAllocFrame<int>(&minor, [&](OM_uint32&) -> int* { c.body(); return nullptr; });
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(minor, c.minor);
    }
}

TEST(ExportedCallFrame, NullMinorStatusRunsNothing) {
    bool ran = false;
    EXPECT_EQ(trelMajorFrame(nullptr, TREL_SITE, "minor_status was NULL", [&](OM_uint32&) -> OM_uint32 {
                  ran = true;
                  return GSS_S_COMPLETE;
              }),
              GSS_S_FAILURE);
    EXPECT_EQ(trelAllocFrame<int>(nullptr, [&](OM_uint32&) -> int* { ran = true; return new int(1); }), nullptr);
    EXPECT_FALSE(ran);
}

TEST(ExportedCallFrame, BodyDecidesMajorAndMinor) {
    OM_uint32 minor = 99;
    EXPECT_EQ(trelMajorFrame(&minor, TREL_SITE, nullptr,
                             [](OM_uint32& m) { return trelFail(m, TREL_S_BAD_QOP, GSS_S_BAD_QOP); }),
              GSS_S_BAD_QOP);
    EXPECT_EQ(minor, TREL_S_BAD_QOP);
    // minor still holds TREL_S_BAD_QOP from the call above, and this body does not touch it, so
    // the 0 expected next must come from the frame.
    EXPECT_EQ(trelMajorFrame(&minor, TREL_SITE, nullptr, [](OM_uint32&) -> OM_uint32 { return GSS_S_COMPLETE; }),
              GSS_S_COMPLETE);
    EXPECT_EQ(minor, 0u) << "the frame clears the minor status first";
}

int g_released = 0;
// Takes the address of the output, as TRELPendingOutput's release argument does, so that it can
// free the number and null it in place.
OM_uint32 releaseNumber(OM_uint32* minor, int** number) {
    ++g_released;
    delete *number;
    *number = nullptr;
    *minor = TREL_S_INTERNAL;  // never the call's
    return GSS_S_FAILURE;
}

enum class WayOut { Committed, FailureReturned, Thrown };

TEST(PendingOutput, ReleasedOnEveryWayOutButCommit) {
    const struct {
        const char* what;
        bool made;
        WayOut way;
        OM_uint32 minor;
    } cases[] = {
        {"committed", true, WayOut::Committed, TREL_S_SUCCESS},
        {"a failure returned", true, WayOut::FailureReturned, TREL_S_BAD_ARGUMENT},
        {"an exception", true, WayOut::Thrown, TREL_S_NO_MEMORY},
        {"nothing made yet", false, WayOut::FailureReturned, TREL_S_BAD_ARGUMENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_released = 0;
        int* out = nullptr;
        int* received = nullptr;
        OM_uint32 minor = 99;
        OM_uint32 major = trelMajorFrame(&minor, TREL_SITE, nullptr, [&](OM_uint32& m) -> OM_uint32 {
            // Made before pending is, and left null in the last row, where the release count must
            // stay 0.
            if (c.made) out = new int(5);
            TRELPendingOutput<int*, releaseNumber> pending(out);
            if (c.way == WayOut::Thrown) throw std::bad_alloc();
            if (c.way == WayOut::FailureReturned) return trelFail(m, TREL_S_BAD_ARGUMENT);
            // Commit hands the pointer over and leaves out as it was, so both hold the same int
            // and it must be deleted once, through received.
            received = pending.commit();
            return GSS_S_COMPLETE;
        });
        const bool committed = c.way == WayOut::Committed;
        EXPECT_EQ(major, committed ? GSS_S_COMPLETE : GSS_S_FAILURE);
        EXPECT_EQ(minor, c.minor) << "the release call's status is not the call's";
        EXPECT_EQ(g_released, c.made && !committed ? 1 : 0);
        if (committed) {
            ASSERT_NE(received, nullptr);
            EXPECT_EQ(received, out);
            EXPECT_EQ(*received, 5);
        } else {
            EXPECT_EQ(out, nullptr) << "a released output leaves its place empty";
        }
        delete received;
    }
}

}  // namespace
