// Writing with lengths measured ahead: large contents nested in several
// layers, members of a SET written apart and sorted, a buffer that already
// holds bytes, and a counting buffer.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/asn1/qivasncollection.h"
#include "platform/asn1/qivasnprimitive.h"
#include "platform/asn1/qivasntagged.h"
#include "tests/platform/asn1/asn1_test_util.h"

using namespace asn1test;

namespace {

class Inner : public QIVASNSequence {
public:
    Inner() {
        register_child(&number);
        register_child(&octets);
    }
    QIVASNInteger number;
    QIVASNOctetString octets;
};

class InnerSet : public QIVASNSetOf<Inner> {
public:
    InnerSet() { set_value_valid(); }
};

// SEQUENCE { [0] EXPLICIT Inner, SET OF Inner }
class Outer : public QIVASNSequence {
public:
    Outer() {
        register_child(&first);
        register_child(&rest);
    }
    QIVASNExplicit<Inner, 2, 0> first;
    InnerSet rest;
};

// An identifier and a minimal length, written here by hand.
Bytes header(unsigned char tag, std::size_t length) {
    Bytes out{tag};
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
        return out;
    }
    Bytes digits;
    for (std::size_t l = length; l != 0; l >>= 8) digits.insert(digits.begin(), static_cast<unsigned char>(l));
    out.push_back(static_cast<unsigned char>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
    return out;
}

Bytes framed(unsigned char tag, const Bytes& content) {
    Bytes out = header(tag, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes innerDER(long number, const Bytes& octets) {
    return framed(0x30, joined({framed(0x02, {static_cast<unsigned char>(number)}), framed(0x04, octets)}));
}

void fill(Inner& inner, long number, const Bytes& octets) {
    inner.number.set_value(number);
    inner.octets.set_value(octets.data(), octets.size());
}

TEST(DerLengths, LargeAndSmallContentsNestedAndSorted) {
    // 70000 bytes take a three-byte length at every layer around them; the
    // set's members go out sorted by their encodings, the long one last.
    const Bytes large(70000, 0x5a), small(3, 0x01), medium(200, 0x02);
    Outer outer;
    fill(outer.first.get(), 1, large);
    fill(*outer.rest.add_child(), 3, large);
    fill(*outer.rest.add_child(), 2, small);
    fill(*outer.rest.add_child(), 4, medium);
    const Bytes expected =
        framed(0x30, joined({framed(0xA0, innerDER(1, large)),
                             framed(0x31, joined({innerDER(2, small), innerDER(4, medium), innerDER(3, large)}))}));

    EXPECT_EQ(der(outer), toHex(expected));

    // Into a buffer that holds bytes already, twice over.
    QIVASNBuffer out;
    out.append(0xEE);
    ASSERT_EQ(outer.write(out), QIVASN_OK);
    ASSERT_EQ(outer.write(out), QIVASN_OK);
    Bytes twice = joined({Bytes{0xEE}, expected, expected});
    EXPECT_EQ(toHex(out.data(), out.length()), toHex(twice));

    Outer back;
    ASSERT_EQ(decode(back, expected), QIVASN_OK);
    EXPECT_EQ(der(back), toHex(expected));
}

TEST(DerLengths, CountingBufferKeepsNoBytes) {
    Outer outer;
    fill(outer.first.get(), 1, Bytes(300, 0x07));
    QIVASNBuffer counter{QIVASNBuffer::Measure()};
    ASSERT_EQ(outer.write(counter), QIVASN_OK);
    EXPECT_TRUE(counter.is_measuring());
    EXPECT_EQ(counter.data(), nullptr);
    QIVASNBuffer out;
    ASSERT_EQ(outer.write(out), QIVASN_OK);
    EXPECT_EQ(counter.length(), out.length());

    // A value that cannot be written leaves either buffer as it was.
    Outer unset;
    counter.resize(0);
    EXPECT_NE(unset.write(counter), QIVASN_OK);
    EXPECT_EQ(counter.length(), 0u);
    const std::size_t before = out.length();
    EXPECT_NE(unset.write(out), QIVASN_OK);
    EXPECT_EQ(out.length(), before);
}

}  // namespace
