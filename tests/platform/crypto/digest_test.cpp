/*
 * Checks MD2, MD5 and SHA-1 digests against published vectors, then checks that the ways of
 * feeding and observing a digest agree with one another. The known answers anchor the plain call;
 * the later tests compare the copying and segmented calls with that plain call instead of with
 * fixed values. Expected values are lowercase hex, because they are compared with the output of
 * toHex as text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cryptotest.h"

using namespace cryptotest;

namespace {

struct DigestCase {
    const char* name;
    // Takes segments, so one contiguous view converts implicitly. A call through this pointer has
    // to spell out all three arguments, since default arguments do not apply through a function
    // pointer.
    QIVBuffer (*digest)(const QIVASNSegments&, const QIVKRYAlgorithmFactory*, QIVASNBuffer*);
    const char* input;
    const char* expected;
};

const DigestCase kDigests[] = {
    // RFC 1319, appendix A.5.
    {"md2 empty", QIVKRYUtility::digestData_MD2, "", "8350e5a3e24c153df2275c9f80692773"},
    {"md2 a", QIVKRYUtility::digestData_MD2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {"md2 abc", QIVKRYUtility::digestData_MD2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {"md2 message digest", QIVKRYUtility::digestData_MD2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {"md2 alphabet", QIVKRYUtility::digestData_MD2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
    {"md2 alphanumeric", QIVKRYUtility::digestData_MD2,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
    {"md2 digits", QIVKRYUtility::digestData_MD2,
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "d5976f79d83d3a0dc9806c3c66f3efd8"},
    // RFC 1321, appendix A.5.
    {"md5 empty", QIVKRYUtility::digestData_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"md5 abc", QIVKRYUtility::digestData_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    // FIPS 180-2, appendix A.
    {"sha1 abc", QIVKRYUtility::digestData_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1 two blocks", QIVKRYUtility::digestData_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
};

TEST(DigestTest, KnownAnswers) {
    for (const DigestCase& c : kDigests) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toHex(c.digest(view(std::string(c.input)), nullptr, nullptr)), c.expected);
    }
}

TEST(DigestTest, DigestingWhileCopyingGivesTheSameDigestAndAllTheBytes) {
    // Lengths around the blocks the copying digest works in.
    for (std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(65536), std::size_t(3 * 65536 + 7)}) {
        std::vector<unsigned char> data(length);
        // The shift term keeps the data from repeating every 256 bytes. Bytes 65536 apart differ
        // by 128, so swapping two neighbouring blocks of that size would show.
        for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
        const QIVASNCBuffer input(data.data(), data.size());
        for (auto digest : {QIVKRYUtility::digestData_MD2, QIVKRYUtility::digestData_MD5, QIVKRYUtility::digestData_SHA1}) {
            SCOPED_TRACE(length);
            QIVASNBuffer copy(0);
            // Four bytes already in the buffer make the test see whether the copy is appended: the
            // data must start at offset 4 and the length must grow by exactly the input's.
            copy.append(reinterpret_cast<const unsigned char*>("head"), 4);
            EXPECT_EQ(toHex(digest(input, nullptr, &copy)), toHex(digest(input, nullptr, nullptr)));
            ASSERT_EQ(copy.length(), 4 + length);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), copy.data() + 4));
        }
    }
}

// Data in pieces (a string's BER segments) digests as the pieces joined,
// whatever their lengths, an empty one among them.
TEST(DigestTest, DataInPiecesDigestsAsTheWhole) {
    std::vector<unsigned char> data(3 * 65536 + 11);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    // Seven cuts give six pieces of 1, 0, 999, 64537, 4463 and 126619 bytes. The repeated 1 makes
    // the empty piece, and 65537 puts a boundary one byte past 65536.
    const std::size_t cuts[] = {0, 1, 1, 1000, 65537, 70000, data.size()};
    std::vector<QIVASNCBuffer> pieces;
    for (std::size_t i = 0; i + 1 < sizeof cuts / sizeof cuts[0]; ++i)
        pieces.push_back(QIVASNCBuffer(data.data() + cuts[i], cuts[i + 1] - cuts[i]));
    const QIVASNSegments segmented(pieces.data(), pieces.size());
    ASSERT_EQ(segmented.length(), data.size());
    const QIVASNCBuffer whole(data.data(), data.size());
    for (auto digest : {QIVKRYUtility::digestData_MD2, QIVKRYUtility::digestData_MD5, QIVKRYUtility::digestData_SHA1}) {
        EXPECT_EQ(toHex(digest(segmented, nullptr, nullptr)), toHex(digest(whole, nullptr, nullptr)));
        QIVASNBuffer copy(0);
        EXPECT_EQ(toHex(digest(segmented, nullptr, &copy)), toHex(digest(whole, nullptr, nullptr)));
        // Stops the test on a wrong length, because the comparison below reads data.size() bytes
        // from the copy.
        ASSERT_EQ(copy.length(), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), copy.data()));
    }
}

TEST(DigestTest, EmptyViewWithoutData) {
    // A default view has a null data pointer; it digests like empty input.
    EXPECT_EQ(toHex(QIVKRYUtility::digestData_SHA1(QIVASNCBuffer(), nullptr)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(toHex(QIVKRYUtility::digestData_MD2(QIVASNCBuffer(), nullptr)), "8350e5a3e24c153df2275c9f80692773");
}

}  // namespace
