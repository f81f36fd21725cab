// Writing with lengths measured ahead: large contents nested in several
// layers, members of a SET written apart and sorted, a buffer that already
// holds bytes, a counting buffer, and framing grown for a value not written.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/asn1/qivasncollection.h"
#include "platform/asn1/qivasnder.h"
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

// An encoding framed for a value it does not hold: every length around an
// empty primitive grows as if its contents were that long, so that a large
// value (a ciphertext) need not be written to know what comes before it.
TEST(DerLengths, GrowingAnEmptyPrimitiveFramesALargerValue) {
    const char* nested = "30 0B 02 01 05 30 06 06 02 2A 03 80 00";
    const struct {
        const char* name;
        const char* der;
        std::size_t at, length;
        const char* grown;  // "" when refused
        std::size_t outerHead;
    } cases[] = {
        {"by a few bytes", nested, 11, 3, "30 0E 02 01 05 30 09 06 02 2A 03 80 03", 2},
        {"into long-form lengths", nested, 11, 200, "30 81 D5 02 01 05 30 81 CF 06 02 2A 03 80 81 C8", 3},
        {"by nothing", nested, 11, 0, "30 0B 02 01 05 30 06 06 02 2A 03 80 00", 2},
        {"with encodings after it", "30 05 80 00 02 01 07", 2, 1, "30 06 80 01", 2},
        {"the outermost itself", "04 00", 0, 300, "04 82 01 2C", 4},
        {"not at an encoding", nested, 12, 3, "", 0},
        {"a primitive with contents", nested, 2, 3, "", 0},
        {"a constructed encoding", nested, 5, 3, "", 0},
        {"bytes after the encoding", "30 02 80 00 05 00", 2, 3, "", 0},
        {"BER framing", "30 80 80 00 00 00", 2, 3, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes der = hex(c.der);
        QIVASNBuffer out;
        out.append('>');
        std::size_t outerHead = 0;
        const bool grown = qivder::growEmpty(QIVASNCBuffer(der.data(), der.size()), c.at, c.length, out, outerHead);
        EXPECT_EQ(grown, *c.grown != '\0');
        EXPECT_EQ(toHex(out.data() + 1, out.length() - 1), c.grown);
        if (grown) {
            EXPECT_EQ(outerHead, c.outerHead);
        }
    }
}
