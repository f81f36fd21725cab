// Credential acquisition when the heap runs out. The program replaces the
// global operator new (the library's calls resolve to it too) with one that
// fails the allocation after the first n, and runs the acquisition with n at
// 0, 1, 2, ... until it succeeds. Every failed run must give the allocation
// status and leave no output set; that it leaves nothing allocated is what
// the sanitizer build's leak check sees.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "trel_idup/cred_fixture.h"

namespace {

// Allocations left before the next one fails; negative: never fail.
std::atomic<long> g_allocationsLeft{-1};

void* allocate(std::size_t size) {
    long left = g_allocationsLeft.load();
    while (left >= 0 && !g_allocationsLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) return nullptr;
    return std::malloc(size != 0 ? size : 1);
}

// While it lives, the allocation after the first `n` fails (only that one:
// the failure's own clean-up may allocate again).
struct FailAfter {
    explicit FailAfter(long n) { g_allocationsLeft = n; }
    ~FailAfter() { g_allocationsLeft = -1; }
    bool failed() const { return g_allocationsLeft.load() < 0; }
};

}  // namespace

void* operator new(std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
// The replacement new takes its blocks from malloc, so free is the matching
// release here, whatever the compiler assumes of a delete's argument.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

using trel_c_test::Acquired;
using trel_c_test::Container;
using trel_c_test::Name;

// Runs `call` with the allocation after the first n failing, n = 0, 1, ...,
// until a run in which none failed, and hands the status of every failed
// run to `failed`, outside the limit. Returns how many runs failed.
template <class Call, class Failed>
long untilItSucceeds(Call&& call, Failed&& failed) {
    for (long n = 0;; ++n) {
        if (n == 10000) {
            ADD_FAILURE() << "the call never succeeded";
            return n;
        }
        SCOPED_TRACE("allocations before the failure: " + std::to_string(n));
        OM_uint32 major = GSS_S_FAILURE;
        bool failedOne = false;
        {
            FailAfter limit(n);
            major = call();
            failedOne = limit.failed();
        }
        if (!failedOne) {
            EXPECT_EQ(major, GSS_S_COMPLETE);
            return n;
        }
        failed(major);
    }
}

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

}  // namespace
