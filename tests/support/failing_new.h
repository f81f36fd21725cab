// Allocation failure on demand. Including this header replaces the global
// operator new of the program (the library's code resolves to it too) with
// one that fails the allocation after the first n while a FailAfter lives,
// so exactly one source file of a test program may include it.
#ifndef TREL_TESTS_SUPPORT_FAILING_NEW_H
#define TREL_TESTS_SUPPORT_FAILING_NEW_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "trel_idup.h"

namespace trel_test {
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

}  // namespace

// While it lives, the allocation after the first `n` fails (only that one:
// the failure's own clean-up may allocate again).
struct FailAfter {
    explicit FailAfter(long n) { g_allocationsLeft = n; }
    ~FailAfter() { g_allocationsLeft = -1; }
    bool failed() const { return g_allocationsLeft.load() < 0; }
};

// Runs `call` with the allocation after the first n failing, n = 0, 1, ...,
// until a run in which none failed, and hands every run's major status and
// whether an allocation failed in it to `each`, outside the limit. Returns
// how many runs failed one.
template <class Call, class Each>
long eachRunUntilNoneFails(Call&& call, Each&& each) {
    for (long n = 0;; ++n) {
        if (n == 10000) {
            ADD_FAILURE() << "every run failed an allocation";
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
        each(failedOne, major);
        if (!failedOne) return n;
    }
}

// The same loop for a call that succeeds once nothing fails: the status of
// every failed run goes to `failed`.
template <class Call, class Failed>
long untilItSucceeds(Call&& call, Failed&& failed) {
    return eachRunUntilNoneFails(call, [&](bool failedOne, OM_uint32 major) {
        if (failedOne)
            failed(major);
        else
            EXPECT_EQ(major, GSS_S_COMPLETE);
    });
}

}  // namespace trel_test

void* operator new(std::size_t size) {
    void* p = trel_test::allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return trel_test::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return trel_test::allocate(size); }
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

#endif
