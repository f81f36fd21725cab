// BER: the forms X.690 allows beside DER, rewritten by qivber::toDER into
// the framing the strict reader takes; the constructed strings the strict
// reader takes itself; and a peer's BER, which the reader takes where it
// lies within a QIVASNPeerReading scope.
#include <gtest/gtest.h>

#include <string>

#include "platform/asn1/qivasnber.h"
#include "platform/asn1/qivasncollection.h"
#include "platform/asn1/qivasnprimitive.h"
#include "platform/asn1/qivasntagged.h"
#include "tests/platform/asn1/asn1_test_util.h"

using namespace asn1test;

namespace {

// Status, flag and output of one toDER call, the output as hex so that it compares directly with
// the text in a table row.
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
    // For n = 2 this gives 30 80 30 80 05 00 00 00 00 00: the openings, the NULL, then one
    // end-of-contents pair per level, 4n + 2 bytes in total.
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

// Context tag 0 in place of the string's own: 80 in primitive form and A0 in constructed form.
// TaggedBits has 81 and A1 in the same way.
class Tagged : public QIVASNImplicit<QIVASNOctetString, 2, 0> {};
class TaggedBits : public QIVASNImplicit<QIVASNBitString, 2, 1> {};

// The reader itself takes a string in constructed form of primitive
// segments, under its own tag or an implicit one: an implicitly tagged
// string cannot be told from an explicit tag by its framing alone.
TEST(Ber, ReaderJoinsTheSegmentsOfAConstructedString) {
    // The reader joins one level of segments and no more. 24 06 24 04 04 02 41 42 is refused here,
    // while toDER flattens such nesting, so input of that kind has to be rewritten before it is
    // read.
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
        // The first octet of the row picks the type to read into; what is neither 24 nor A0 in
        // this table is the BIT STRING under A1.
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
    // 22 is the INTEGER tag 02 with the constructed bit 20 added, so both the tag query and the
    // read must turn it down.
    QIVASNInteger number;
    EXPECT_FALSE(number.accepts_tag(0x22)) << "only strings have a constructed form";
    EXPECT_EQ(decode(number, hex("22 03 02 01 05")), QIVASN_E_TAG);
}

}  // namespace

namespace {

// A record with a field of each kind the reader takes apart: SEQUENCE {
// INTEGER, OCTET STRING, ANY, [0] IMPLICIT OCTET STRING, SET OF INTEGER }.
class Sample : public QIVASNSequence {
public:
    Sample() {
        register_child(&number);
        register_child(&text);
        register_child(&any);
        register_child(&tagged);
        register_child(&list);
    }
    QIVASNInteger number;
    QIVASNOctetString text;
    QIVASNAny any;
    QIVASNImplicit<QIVASNOctetString, 2, 0> tagged;
    QIVASNSetOf<QIVASNInteger> list;
};

// Reads `in` as a peer's message; the status of the framing pass, else of
// the decoding.
int readAsPeer(QIVASNObject& object, const Bytes& in) {
    const QIVASNPeerReading peer(QIVASNCBuffer(in.data(), in.size()));
    if (peer.status() != QIVASN_OK) return peer.status();
    return decode(object, in);
}

// n SEQUENCEs of indefinite length nested around NULL.
Bytes deepIndefinite(unsigned n) {
    Bytes b;
    for (unsigned i = 0; i < n; ++i) b.insert(b.end(), {0x30, 0x80});
    b.insert(b.end(), {0x05, 0x00});
    for (unsigned i = 0; i < n; ++i) b.insert(b.end(), {0x00, 0x00});
    return b;
}

}  // namespace

// Within a peer's reading scope the reader takes BER where it lies, and what
// it reads is what the DER rewriting of the same bytes reads strictly.
TEST(Ber, PeerReadingTakesEveryFormAsItsDer) {
    const char* der = "30 18 02 01 05 04 02 41 42 30 03 02 01 07 80 02 43 44 31 06 02 01 09 02 01 08";
    const struct {
        const char* name;
        const char* in;
    } cases[] = {
        {"DER", der},
        {"indefinite outer length", "30 80 02 01 05 04 02 41 42 30 03 02 01 07 80 02 43 44 31 06 02 01 09 02 01 08 00 00"},
        {"long-form lengths with leading zeros",
         "30 82 00 1A 02 82 00 01 05 04 02 41 42 30 03 02 01 07 80 02 43 44 31 06 02 01 09 02 01 08"},
        {"a string in segments nested in segments",
         "30 80 02 01 05 24 80 24 80 04 01 41 00 00 04 01 42 00 00 30 03 02 01 07 80 02 43 44 31 06 02 01 09 02 01 08 "
         "00 00"},
        {"an ANY in BER, kept as its DER",
         "30 80 02 01 05 04 02 41 42 30 80 02 81 01 07 00 00 80 02 43 44 31 06 02 01 09 02 01 08 00 00"},
        {"an implicit string in segments, one of them constructed",
         "30 80 02 01 05 04 02 41 42 30 03 02 01 07 A0 80 04 01 43 24 80 04 01 44 00 00 00 00 31 06 02 01 09 02 01 08 "
         "00 00"},
        {"a SET OF of indefinite length, its order kept",
         "30 80 02 01 05 04 02 41 42 30 03 02 01 07 80 02 43 44 31 80 02 01 09 02 01 08 00 00 00 00"},
    };
    Sample expected;
    ASSERT_EQ(decode(expected, hex(der)), QIVASN_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes in = hex(c.in);
        Sample read;
        ASSERT_EQ(readAsPeer(read, in), QIVASN_OK);
        EXPECT_EQ(asn1test::der(read), asn1test::der(expected));
        QIVASNCBuffer any;
        ASSERT_EQ(read.any.get_value(any), QIVASN_OK);
        EXPECT_EQ(toHex(any.data(), any.length()), "30 03 02 01 07");
        EXPECT_EQ(read.list.get(0)->compare(*expected.list.get(0)), 0) << "the order received is kept";
        // The same as its DER rewriting, read strictly.
        Rewritten rewritten = rewrite(in);
        ASSERT_EQ(rewritten.status, QIVASN_OK);
        Sample strict;
        ASSERT_EQ(decode(strict, rewritten.changed ? hex(rewritten.out) : in), QIVASN_OK);
        EXPECT_EQ(asn1test::der(read), asn1test::der(strict));
    }
}

TEST(Ber, PeerReadingRefusesWhatNoBerAllows) {
    const char* good = "30 80 02 01 05 04 02 41 42 30 03 02 01 07 80 02 43 44 31 06 02 01 09 02 01 08 00 00";
    Bytes noEnd = hex(good);
    noEnd.resize(noEnd.size() - 2);
    const struct {
        const char* name;
        Bytes in;
        int status;
    } cases[] = {
        {"end-of-contents missing", noEnd, QIVASN_E_TRUNCATED},
        {"end-of-contents inside a definite length",
         hex("30 80 02 01 05 04 02 41 42 30 05 02 01 07 00 00 80 02 43 44 31 06 02 01 09 02 01 08 00 00"),
         QIVASN_E_TAG},
        {"end-of-contents with a length",
         hex("30 80 02 01 05 04 02 41 42 30 03 02 01 07 80 02 43 44 31 06 02 01 09 02 01 08 00 01 00 00 00"),
         QIVASN_E_TAG},
        {"indefinite primitive", hex("30 80 02 80 05 00 00 00 00"), QIVASN_E_LENGTH},
        {"a segment of another type",
         hex("30 80 02 01 05 24 80 02 01 41 00 00 30 03 02 01 07 80 02 43 44 31 06 02 01 09 02 01 08 00 00"),
         QIVASN_E_TAG},
        {"indefinite nesting past the limit", deepIndefinite(QIVASN_MAX_DEPTH + 1), QIVASN_E_DEPTH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sample read;
        EXPECT_EQ(readAsPeer(read, c.in), c.status);
        EXPECT_FALSE(read.has_value());
    }
    QIVASNAny deepest;
    EXPECT_EQ(readAsPeer(deepest, deepIndefinite(QIVASN_MAX_DEPTH)), QIVASN_OK);
    EXPECT_EQ(readAsPeer(deepest, deepIndefinite(QIVASN_MAX_DEPTH + 1)), QIVASN_E_DEPTH);
}

// BER is taken only within the bytes of a peer's reading scope: outside one,
// and for bytes elsewhere while one lives, the reader stays strict.
TEST(Ber, OnlyThePeersBytesAreReadAsBer) {
    const Bytes ber = hex("30 80 02 01 05 04 02 41 42 30 03 02 01 07 80 02 43 44 31 06 02 01 09 02 01 08 00 00");
    Sample strict;
    EXPECT_EQ(decode(strict, ber), QIVASN_E_LENGTH);
    const Bytes nested = hex("24 06 24 04 04 02 41 42");
    QIVASNOctetString text;
    EXPECT_EQ(decode(text, nested), QIVASN_E_TAG);
    const Bytes elsewhere = ber;
    const QIVASNPeerReading peer(QIVASNCBuffer(ber.data(), ber.size()));
    ASSERT_EQ(peer.status(), QIVASN_OK);
    EXPECT_EQ(decode(strict, elsewhere), QIVASN_E_LENGTH);
    EXPECT_EQ(decode(strict, ber), QIVASN_OK);
    {
        const QIVASNPeerReading::Suspend own;
        EXPECT_EQ(decode(strict, ber), QIVASN_E_LENGTH);
    }
}

// A string in very many segments, and very many elements of indefinite
// length, each take one pass: the ends are noted once, not found again for
// every level.
TEST(Ber, ManySegmentsAndEndsReadInOnePass) {
    const std::size_t count = 1 << 18;
    Bytes segments = {0x24, 0x80};
    for (std::size_t i = 0; i < count; ++i) segments.insert(segments.end(), {0x04, 0x01, static_cast<unsigned char>(i)});
    segments.insert(segments.end(), {0x00, 0x00});
    QIVASNOctetString text;
    ASSERT_EQ(readAsPeer(text, segments), QIVASN_OK);
    QIVASNCBuffer value;
    ASSERT_EQ(text.get_value(value), QIVASN_OK);
    ASSERT_EQ(value.length(), count);
    EXPECT_EQ(value.data()[300], static_cast<unsigned char>(300));

    Bytes set = {0x31, 0x80};
    for (std::size_t i = 0; i < count; ++i) set.insert(set.end(), {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00});
    set.insert(set.end(), {0x00, 0x00});
    QIVASNSetOf<QIVASNSetOf<QIVASNInteger>> sets;
    EXPECT_EQ(readAsPeer(sets, set), QIVASN_E_TAG) << "a SEQUENCE is no SET";
    QIVASNSetOf<QIVASNSequenceOf<QIVASNInteger>> sequences;
    ASSERT_EQ(readAsPeer(sequences, set), QIVASN_OK);
    EXPECT_EQ(sequences.get_child_count(), count);
}
