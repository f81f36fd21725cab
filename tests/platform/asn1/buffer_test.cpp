// The growable buffer's wrapping of bytes it does not own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/asn1/qivasnbuffer.h"

namespace {

TEST(Buffer, WrapsCallerBytesWithoutCopyingOrFreeingThem) {
    unsigned char input[] = {1, 2, 3, 4};
    {
        QIVASNBuffer b;
        b.wrap(input, sizeof input);
        EXPECT_TRUE(b.is_wrapping());
        EXPECT_EQ(b.view().data(), input) << "read in place";
        EXPECT_EQ(b.length(), 4u);
        QIVASNBuffer copy(b);
        EXPECT_FALSE(copy.is_wrapping());
        EXPECT_NE(copy.view().data(), input);
        EXPECT_EQ(b.detach(), input);
        EXPECT_EQ(b.length(), 0u);
    }
    {
        // Growing takes a copy first; the caller's bytes stay as they were.
        QIVASNBuffer b;
        b.wrap(input, sizeof input);
        b.append(input + 1, 2);
        EXPECT_FALSE(b.is_wrapping());
        EXPECT_EQ(b.length(), 6u);
        const unsigned char expect[] = {1, 2, 3, 4, 2, 3};
        EXPECT_EQ(std::memcmp(b.view().data(), expect, 6), 0);
        b.clear();
        b.wrap(input, sizeof input);
        b.clear();
        EXPECT_EQ(b.length(), 0u);
    }  // a wrapping buffer destroyed without detach frees nothing
    EXPECT_EQ(input[0], 1);
    EXPECT_EQ(input[3], 4);
}

TEST(Buffer, MoveAssignmentCarriesWhetherTheBufferOnlyCounts) {
    const unsigned char bytes[] = {1, 2, 3};
    {
        // A count moved into an ordinary buffer stays a count: it has no
        // bytes to append to.
        QIVASNBuffer measure{QIVASNBuffer::Measure()};
        measure.append(bytes, sizeof bytes);
        QIVASNBuffer b;
        b.append(bytes, 1);
        b = std::move(measure);
        EXPECT_TRUE(b.is_measuring());
        EXPECT_EQ(b.length(), 3u);
        EXPECT_EQ(b.data(), nullptr);
        b.append(bytes, sizeof bytes);
        EXPECT_EQ(b.length(), 6u);
        EXPECT_EQ(b.data(), nullptr);
    }
    {
        // Bytes moved into a measuring buffer make it an ordinary one.
        QIVASNBuffer b;
        b.append(bytes, sizeof bytes);
        QIVASNBuffer measure{QIVASNBuffer::Measure()};
        measure = std::move(b);
        EXPECT_FALSE(measure.is_measuring());
        measure.append(bytes, 1);
        ASSERT_EQ(measure.length(), 4u);
        const unsigned char expect[] = {1, 2, 3, 1};
        EXPECT_EQ(std::memcmp(measure.data(), expect, 4), 0);
    }
}

}  // namespace
