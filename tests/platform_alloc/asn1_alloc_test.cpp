// What the reader allocates for input it refuses. The program replaces the
// global array operator new (the library's objects resolve to it too) and
// records the largest request while a test asks for it, so that a reader
// which sizes storage from a declared length before checking the bytes
// shows up here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "platform/asn1/qivasnobjectid.h"
#include "tests/platform/asn1/asn1_test_util.h"

namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_largest = 0;
}  // namespace

void* operator new[](std::size_t size) {
    if (g_counting && size > g_largest) g_largest = size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace asn1test;

namespace {

// The largest array allocated while `in` is read as `object`.
std::size_t largestWhileReading(QIVASNObject& object, const Bytes& in, int& rc) {
    QIVASNCBuffer view(in.data(), in.size());
    g_largest = 0;
    g_counting = true;
    rc = object.read(view);
    g_counting = false;
    return g_largest;
}

TEST(Allocation, ObjectIdentifierRefusedEarlyAllocatesNothingForItsLength) {
    // 1 MB of content that fails at its sixth byte (a subidentifier padded
    // with 0x80): storage for the arcs must follow the arcs decoded, not the
    // length declared.
    const std::size_t length = 1u << 20;
    Bytes in = hex("06 83 10 00 00 2a 03 04 05 06 80");
    in.resize(5 + length, 0x00);
    QIVASNObjectID oid;
    int rc = 0;
    EXPECT_EQ(largestWhileReading(oid, in, rc), 0u);
    EXPECT_EQ(rc, QIVASN_E_VALUE);

    // A long valid one still reads, its arcs growing as they are decoded.
    Bytes valid = hex("06 82 10 00 2a");
    valid.resize(4 + 0x1000, 0x01);
    QIVASNObjectID big;
    EXPECT_LT(largestWhileReading(big, valid, rc), 2 * 0x1001 * sizeof(unsigned long));
    EXPECT_EQ(rc, QIVASN_OK);
    EXPECT_EQ(big.arcs().size(), 0x1000u + 1u);
}

}  // namespace
