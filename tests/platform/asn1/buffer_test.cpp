// The growable buffer's wrapping of bytes it does not own, and the bytes of
// one value, in place, on the heap or lent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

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

TEST(InlineBytes, EveryLengthAssignsCopiesMovesAndCompares) {
    // Up to kInline bytes are held in place, more on the heap: each must
    // read back, copy, move and take its value from its own bytes alike.
    for (std::size_t n : {std::size_t(0), std::size_t(1), QIVASNInlineBytes::kInline,
                          QIVASNInlineBytes::kInline + 1, std::size_t(300)}) {
        SCOPED_TRACE(n);
        std::vector<unsigned char> bytes(n);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
        for (bool secret : {false, true}) {
            QIVASNInlineBytes b;
            b.assign(bytes.data(), n, secret);
            ASSERT_EQ(b.size(), n);
            EXPECT_FALSE(b.is_lent());
            EXPECT_EQ(std::vector<unsigned char>(b.data(), b.data() + b.size()), bytes);
            QIVASNInlineBytes copy(b);
            EXPECT_TRUE(copy == b);
            EXPECT_TRUE(n == 0 || copy.data() != b.data()) << "a copy has bytes of its own";
            QIVASNInlineBytes moved(std::move(copy));
            EXPECT_TRUE(moved == b);
            EXPECT_TRUE(copy.empty());
            QIVASNInlineBytes assigned;
            const unsigned char before[] = {9, 9};
            assigned.assign(before, sizeof before, false);
            assigned = moved;
            EXPECT_TRUE(assigned == b);
            if (n > 1) {
                // From its own bytes, shorter: in place from the heap, too.
                b.assign(b.data() + 1, n - 1, secret);
                EXPECT_EQ(std::vector<unsigned char>(b.data(), b.data() + b.size()),
                          std::vector<unsigned char>(bytes.begin() + 1, bytes.end()));
            }
            b.clear();
            EXPECT_TRUE(b.empty());
        }
    }
    QIVASNInlineBytes a, ab, b;
    const unsigned char text[] = {'a', 'b'};
    a.assign(text, 1);
    ab.assign(text, 2);
    b.assign(text + 1, 1);
    EXPECT_TRUE(a < ab) << "a proper prefix first";
    EXPECT_TRUE(ab < b);
    EXPECT_FALSE(ab < a);
    EXPECT_TRUE(a != ab);
}

TEST(InlineBytes, LentBytesAreReadInPlaceAndCopiedWhenCopied) {
    std::vector<unsigned char> owner(40, 0x5a);
    QIVASNInlineBytes lent;
    lent.lend(owner.data(), owner.size());
    EXPECT_TRUE(lent.is_lent());
    EXPECT_EQ(lent.data(), owner.data());
    EXPECT_EQ(lent.size(), owner.size());
    QIVASNInlineBytes copy(lent);
    EXPECT_FALSE(copy.is_lent());
    EXPECT_NE(copy.data(), owner.data());
    EXPECT_TRUE(copy == lent);
    // A value taken from the lent bytes owns them; the owner's stay as they were.
    lent.assign(lent.data(), 3);
    EXPECT_FALSE(lent.is_lent());
    EXPECT_EQ(lent.size(), 3u);
    lent.lend(owner.data(), 0);
    EXPECT_FALSE(lent.is_lent()) << "no bytes lend nothing";
    EXPECT_TRUE(lent.empty());
    lent.lend(owner.data(), owner.size());
    lent.clear();
    EXPECT_TRUE(lent.empty());
    EXPECT_EQ(owner, std::vector<unsigned char>(40, 0x5a));
}

}  // namespace
