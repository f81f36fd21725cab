// BER: the forms X.690 allows beside DER, rewritten by qivber::toDER into
// the framing the strict reader takes, and the constructed strings the
// reader takes itself.
#include <gtest/gtest.h>

#include <string>

#include "platform/asn1/qivasnber.h"
#include "platform/asn1/qivasnprimitive.h"
#include "platform/asn1/qivasntagged.h"
#include "tests/platform/asn1/asn1_test_util.h"

using namespace asn1test;

namespace {

struct Rewritten {
    int status;
    bool changed;
    std::string out;
};

Rewritten rewrite(const Bytes& in) {
    QIVASNBuffer out;
    bool changed = true;
    int rc = qivber::toDER(QIVASNCBuffer(in.data(), in.size()), out, changed);
    return {rc, changed, toHex(out.data(), out.length())};
}

// n constructed encodings nested inside each other around NULL, all of
// indefinite length.
Bytes nestedIndefinite(unsigned n) {
    Bytes b;
    for (unsigned i = 0; i < n; ++i) b.insert(b.end(), {0x30, 0x80});
    b.insert(b.end(), {0x05, 0x00});
    for (unsigned i = 0; i < n; ++i) b.insert(b.end(), {0x00, 0x00});
    return b;
}

TEST(Ber, RewritesEveryFormIntoDerFraming) {
    const struct {
        const char* name;
        const char* in;
        const char* out;  // "" when the input is DER already
    } cases[] = {
        {"DER stays as it is", "30 06 02 01 05 04 01 41", ""},
        {"indefinite length", "30 80 02 01 05 00 00", "30 03 02 01 05"},
        {"nested indefinite lengths", "30 80 30 80 05 00 00 00 00 00", "30 04 30 02 05 00"},
        {"long form of a short length", "02 81 01 05", "02 01 05"},
        {"length with leading zeros", "04 83 00 00 02 AA BB", "04 02 AA BB"},
        {"non-minimal length of a SEQUENCE", "30 82 00 03 02 01 05", "30 03 02 01 05"},
        {"constructed OCTET STRING", "24 80 04 02 41 42 04 01 43 00 00", "04 03 41 42 43"},
        {"segments inside segments", "24 0A 24 04 04 02 41 42 04 02 43 44", "04 04 41 42 43 44"},
        {"empty constructed OCTET STRING", "24 80 00 00", "04 00"},
        {"constructed BIT STRING", "23 80 03 02 00 AA 03 02 04 B0 00 00", "03 03 04 AA B0"},
        {"constructed UTF8String", "2C 80 04 01 61 04 01 62 00 00", "0C 02 61 62"},
        {"constructed UTCTime", "37 0F 04 06 32 34 30 31 30 31 04 05 30 30 30 30 5A",
         "17 0B 32 34 30 31 30 31 30 30 30 30 5A"},
        {"OCTET STRINGs under a context tag are kept", "A0 80 04 01 41 04 01 42 00 00", "A0 06 04 01 41 04 01 42"},
        {"a constructed OCTET STRING under a context tag", "A0 80 24 80 04 01 41 00 00 04 01 42 00 00",
         "A0 06 04 01 41 04 01 42"},
        {"one OCTET STRING under a context tag", "A0 80 04 02 41 42 00 00", "A0 04 04 02 41 42"},
        {"a SEQUENCE of OCTET STRINGs", "30 80 04 01 41 04 01 42 00 00", "30 06 04 01 41 04 01 42"},
        {"SET OF order is kept", "31 80 02 01 07 02 01 05 00 00", "31 06 02 01 07 02 01 05"},
        {"several encodings in a row", "30 80 00 00 02 01 05", "30 00 02 01 05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rewritten r = rewrite(hex(c.in));
        ASSERT_EQ(r.status, QIVASN_OK);
        EXPECT_EQ(r.changed, *c.out != '\0');
        EXPECT_EQ(r.out, c.out);
        if (!r.changed) continue;
        // What comes out is a fixed point: nothing is left to rewrite.
        Rewritten again = rewrite(hex(c.out));
        EXPECT_EQ(again.status, QIVASN_OK);
        EXPECT_FALSE(again.changed);
    }
}

TEST(Ber, RefusesWhatNoBerAllows) {
    const struct {
        const char* name;
        Bytes in;
        int status;
    } cases[] = {
        {"end-of-contents missing", hex("30 80 02 01 05"), QIVASN_E_TRUNCATED},
        {"end-of-contents missing, inner level", hex("30 80 30 80 05 00 00 00"), QIVASN_E_TRUNCATED},
        {"end-of-contents in a definite length", hex("30 02 00 00"), QIVASN_E_TAG},
        {"end-of-contents at the top", hex("00 00"), QIVASN_E_TAG},
        {"end-of-contents with a length", hex("30 80 00 01 00 00 00"), QIVASN_E_TAG},
        {"indefinite length past its parent", hex("30 04 30 80 05 00 00 00"), QIVASN_E_TRUNCATED},
        {"indefinite primitive", hex("04 80 41 00 00"), QIVASN_E_LENGTH},
        {"reserved length octet", hex("04 FF"), QIVASN_E_LENGTH},
        {"length past the end", hex("04 83 00 00 09 41"), QIVASN_E_TRUNCATED},
        {"high tag number", hex("1F 01 00"), QIVASN_E_TAG},
        {"segment of another type", hex("24 80 02 01 05 00 00"), QIVASN_E_TAG},
        {"BIT STRING segment of an OCTET STRING", hex("24 04 03 02 00 AA"), QIVASN_E_TAG},
        {"unused bits before the last segment", hex("23 08 03 02 04 A0 03 02 00 B0"), QIVASN_E_VALUE},
        {"empty BIT STRING segment", hex("23 02 03 00"), QIVASN_E_VALUE},
        {"unused bits in an empty segment", hex("23 03 03 01 04"), QIVASN_E_VALUE},
        {"indefinite nesting past the limit", nestedIndefinite(QIVASN_MAX_DEPTH + 1), QIVASN_E_DEPTH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QIVASNBuffer out;
        out.append(0x55);
        bool changed = true;
        EXPECT_EQ(qivber::toDER(QIVASNCBuffer(c.in.data(), c.in.size()), out, changed),
                  c.status);
        EXPECT_FALSE(changed);
        EXPECT_EQ(toHex(out.data(), out.length()), "55") << "the output was changed";
    }
    Rewritten deepest = rewrite(nestedIndefinite(QIVASN_MAX_DEPTH));
    EXPECT_EQ(deepest.status, QIVASN_OK);
}

// Very many tiny segments take a loop, not a recursion, and memory in
// proportion to the input.
TEST(Ber, ManyTinySegmentsJoinInOnePass) {
    const std::size_t count = 1 << 20;
    Bytes in = {0x24, 0x80};
    for (std::size_t i = 0; i < count; ++i) in.insert(in.end(), {0x04, 0x01, static_cast<unsigned char>(i)});
    in.insert(in.end(), {0x00, 0x00});
    QIVASNBuffer out;
    bool changed = false;
    ASSERT_EQ(qivber::toDER(QIVASNCBuffer(in.data(), in.size()), out, changed), QIVASN_OK);
    ASSERT_TRUE(changed);
    ASSERT_EQ(out.length(), 5 + count);
    EXPECT_EQ(toHex(out.data(), 5), "04 83 10 00 00");
    EXPECT_EQ(out.data()[5 + 300], static_cast<unsigned char>(300));
}

class Tagged : public QIVASNImplicit<QIVASNOctetString, 2, 0> {};
class TaggedBits : public QIVASNImplicit<QIVASNBitString, 2, 1> {};

// The reader itself takes a string in constructed form of primitive
// segments, under its own tag or an implicit one: an implicitly tagged
// string cannot be told from an explicit tag by its framing alone.
TEST(Ber, ReaderJoinsTheSegmentsOfAConstructedString) {
    const struct {
        const char* name;
        const char* in;
        int status;
        const char* value;  // the value's DER, when read
    } cases[] = {
        {"OCTET STRING, two segments", "24 06 04 01 41 04 01 42", QIVASN_OK, "04 02 41 42"},
        {"OCTET STRING, one segment", "24 04 04 02 41 42", QIVASN_OK, "04 02 41 42"},
        {"OCTET STRING, no segment", "24 00", QIVASN_OK, "04 00"},
        {"implicit tag, one segment", "A0 04 04 02 41 42", QIVASN_OK, "80 02 41 42"},
        {"implicit tag, three segments", "A0 09 04 01 41 04 01 42 04 01 43", QIVASN_OK, "80 03 41 42 43"},
        {"implicit BIT STRING", "A1 08 03 02 00 AA 03 02 04 B0", QIVASN_OK, "81 03 04 AA B0"},
        {"segments inside segments", "24 06 24 04 04 02 41 42", QIVASN_E_TAG, ""},
        {"segment of another type", "24 03 02 01 05", QIVASN_E_TAG, ""},
        {"implicit tag, wrong segment", "A0 03 02 01 05", QIVASN_E_TAG, ""},
        {"unused bits before the last segment", "A1 08 03 02 04 A0 03 02 00 B0", QIVASN_E_VALUE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes in = hex(c.in);
        std::string value;
        int rc;
        if (in[0] == 0x24) {
            QIVASNOctetString s;
            rc = decode(s, in);
            value = rc == QIVASN_OK ? der(s) : "";
        } else if (in[0] == 0xA0) {
            Tagged s;
            EXPECT_TRUE(s.accepts_tag(in[0]));
            rc = decode(s, in);
            value = rc == QIVASN_OK ? der(s) : "";
        } else {
            TaggedBits s;
            rc = decode(s, in);
            value = rc == QIVASN_OK ? der(s) : "";
        }
        EXPECT_EQ(rc, c.status);
        EXPECT_EQ(value, c.value);
    }
    QIVASNInteger number;
    EXPECT_FALSE(number.accepts_tag(0x22)) << "only strings have a constructed form";
    EXPECT_EQ(decode(number, hex("22 03 02 01 05")), QIVASN_E_TAG);
}

}  // namespace
