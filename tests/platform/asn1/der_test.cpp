// The DER object model on the shapes the message types and X.509 need.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "platform/asn1/qivasnalgorithmid.h"
#include "platform/asn1/qivasnchoiceof.h"
#include "platform/asn1/qivasncollection.h"
#include "platform/asn1/qivasnobjectid.h"
#include "platform/asn1/qivasnprimitive.h"
#include "platform/asn1/qivasntagged.h"
#include "platform/asn1/qivasntime.h"
#include "tests/platform/asn1/asn1_test_util.h"

using namespace asn1test;

namespace {

// Shapes of the message layer: a CHOICE of an OCTET STRING and two
// SEQUENCEs, held [0] EXPLICIT OPTIONAL after an OID; a SEQUENCE with a
// [0] IMPLICIT OPTIONAL OCTET STRING; a SET OF that is valid while empty.
class Pair : public QIVASNSequence {
public:
    // The order of registration is the order in which the members are written and read, and the
    // index get_child uses. The list points at the members themselves.
    explicit Pair(QIVASNSecurityType s = 0) : QIVASNSequence(s) {
        register_child(&version);
        register_child(&octets);
    }
    QIVASNInteger version;
    QIVASNOctetString octets;
};

// Shares the tag 30 and a leading INTEGER with Pair, so a reader can tell the two apart only by
// what follows the version.
class Triple : public QIVASNSequence {
public:
    explicit Triple(QIVASNSecurityType s = 0) : QIVASNSequence(s) {
        register_child(&version);
        register_child(&algorithm);
        register_child(&octets);
    }
    QIVASNInteger version;
    QIVASNAlgorithmID algorithm;
    QIVASNOctetString octets;
};

// The alternatives are numbered 0, 1 and 2 as registered, and a read tries them in that order.
// Since pair and triple both start with 30, a Triple is first tried as a Pair and must leave
// nothing behind there.
class Content : public QIVASNChoice {
public:
    explicit Content(QIVASNSecurityType s = 0) : QIVASNChoice(s) {
        register_child(&data);
        register_child(&pair);
        register_child(&triple);
    }
    QIVASNOctetString data;
    Pair pair;
    Triple triple;
};

class Info : public QIVASNSequence {
public:
    explicit Info(QIVASNSecurityType s = 0) : QIVASNSequence(s) {
        // Both the [0] wrapper and the CHOICE inside it are marked optional, and an Info with no
        // content then encodes as its OID alone.
        content.set_optional(true);
        content->set_optional(true);
        register_child(&contentType);
        register_child(&content);
    }
    QIVASNObjectID contentType;
    QIVASNExplicit<Content, 2, 0> content;
};

class Encrypted : public QIVASNSequence {
public:
    Encrypted() {
        // Marked at both levels again, the wrapper and the string in it, so that an unset value
        // leaves the field out instead of failing the write.
        encrypted.set_optional(true);
        encrypted->set_optional(true);
        register_child(&algorithm);
        register_child(&encrypted);
    }
    QIVASNAlgorithmID algorithm;
    QIVASNImplicit<QIVASNOctetString, 2, 0> encrypted;
};

class IntSet : public QIVASNSetOf<QIVASNInteger> {
public:
    // Marking the value valid lets a set without elements be written as 31 00; a collection that
    // is empty and unmarked fails to write.
    IntSet() { set_value_valid(); }
};

// Writes nothing while optional and empty, as a signed-attribute set does.
class OptionalSet : public QIVASNSetOf<QIVASNInteger> {
public:
    OptionalSet() { set_value_valid(); }
    int write(QIVASNBuffer& out) const override {
        // Success with no bytes appended is how the set declines to be written, and an enclosing
        // implicit tag then leaves out its own header too. When it is not optional, an empty set
        // still goes out as 31 00.
        if (is_optional() && get_child_count() == 0) return QIVASN_OK;
        return QIVASNSetOf::write(out);
    }
};

// Encodes as 06 09 2A 86 48 86 F7 0D 01 07 01: the first two arcs share one octet, 1 * 40 + 2 =
// 2A, and 840 is 6 * 128 + 72, hence 86 48.
const unsigned long kData[] = {1, 2, 840, 113549, 1, 7, 1};

TEST(DerPrimitives, IntegerEncodingsRoundTrip) {
    // Contents are two's complement in the fewest octets. 128 needs a leading 00, as 80 alone
    // would read as -128, and -129 needs FF 7F for the same reason. The last row requires a long
    // of 64 bits.
    const struct { long value; const char* der; } cases[] = {
        {0, "02 01 00"},          {127, "02 01 7F"},        {128, "02 02 00 80"}, {256, "02 02 01 00"},
        {-1, "02 01 FF"},         {-128, "02 01 80"},       {-129, "02 02 FF 7F"},
        {0x7fffffffffffffffL, "02 08 7F FF FF FF FF FF FF FF"},
    };
    for (const auto& c : cases) {
        QIVASNInteger i;
        i.set_value(c.value);
        EXPECT_EQ(der(i), c.der) << c.value;
        QIVASNInteger back;
        ASSERT_EQ(decode(back, hex(c.der)), QIVASN_OK) << c.der;
        long v = 0;
        ASSERT_EQ(back.get_value(v), QIVASN_OK);
        EXPECT_EQ(v, c.value);
    }
}

TEST(DerPrimitives, IntegerOfAnyLengthKeepsItsBytes) {
    Bytes big = hex("02 11 00 F0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    QIVASNInteger i;
    ASSERT_EQ(decode(i, big), QIVASN_OK);
    long v;
    // Seventeen octets do not fit a long, so the numeric getter refuses, while the getter for
    // octets still hands them out, including the leading 00 that keeps F0 from reading as
    // negative.
    EXPECT_EQ(i.get_value(v), QIVASN_E_VALUE);
    const unsigned char* bytes;
    unsigned long n;
    ASSERT_EQ(i.get_value(bytes, n), QIVASN_OK);
    EXPECT_EQ(n, 17u);
    EXPECT_EQ(der(i), toHex(big));

    // Contents octets as an application hands them in (a serial number).
    QIVASNInteger s;
    // Skipping two bytes passes over the tag 02 and the length 11, leaving the 17 contents octets.
    // The refusals below are for no octets at all and for 00 01, where the 00 is superfluous.
    EXPECT_EQ(s.set_value(big.data() + 2, 17), QIVASN_OK);
    EXPECT_EQ(s.compare(i), 0);
    EXPECT_EQ(s.set_value(big.data() + 2, 0), QIVASN_E_VALUE);
    const unsigned char padded[] = {0x00, 0x01};
    EXPECT_EQ(s.set_value(padded, 2), QIVASN_E_VALUE);
    EXPECT_EQ(s.compare(i), 0) << "a refused value leaves the old one";
}

TEST(DerPrimitives, ObjectIdentifiersOfEveryLengthRoundTrip) {
    // Short identifiers are held in place and long ones on the heap; both
    // must encode, decode, copy and compare alike.
    for (unsigned count : {2u, 7u, 12u, 13u, 40u}) {
        SCOPED_TRACE(count);
        // Arcs from 100002 up take three base-128 octets each, so the contents are 1 + 3 * (count
        // - 2) octets long: 1, 16, 31, 34 and 115 for the counts tried here.
        std::vector<unsigned long> arcs = {1, 3};
        for (unsigned i = 2; i < count; ++i) arcs.push_back(100000u + i);
        QIVASNObjectID oid(arcs.data(), count);
        // This buffer hides the helper der() inside the loop, which is why the encodings are
        // compared as vectors of bytes further down.
        QIVASNBuffer der;
        ASSERT_EQ(oid.write(der), QIVASN_OK);
        QIVASNObjectID read;
        ASSERT_EQ(qivasn_decode_all(read, der.view()), QIVASN_OK);
        EXPECT_TRUE(read.is_equal(oid));
        EXPECT_TRUE(read.is_equal(arcs.data(), count));
        EXPECT_EQ(std::vector<unsigned long>(read.arcs().begin(), read.arcs().end()), arcs);
        QIVASNObjectID copy(read);
        copy = read;
        EXPECT_EQ(copy.compare(oid), 0);
        QIVASNBuffer again;
        ASSERT_EQ(copy.write(again), QIVASN_OK);
        EXPECT_EQ(std::vector<unsigned char>(again.data(), again.data() + again.length()),
                  std::vector<unsigned char>(der.data(), der.data() + der.length()));
        // A change in the last arc alone must be noticed, however long the identifier is.
        arcs.back() += 1;
        EXPECT_NE(QIVASNObjectID(arcs.data(), count).compare(oid), 0);
    }
}

TEST(DerPrimitives, ObjectIdentifierArcsAreMadeOnceAndKeptWhenTheEncodingLosesThem) {
    // Arcs that X.690 cannot encode as they are come back as they were set,
    // in a copy too; decoded ones come from the contents octets.
    const struct {
        // The first two arcs are merged as 40 * first + second, which loses information outside
        // the usual ranges. {3, 5} gives 125, or 7D, which decodes as 2.45, and {1, 40} gives 80,
        // or 50, which decodes as 2.0. {2, 999, 3} is sound: 1079 is 8 * 128 + 55, hence 88 37.
        std::vector<unsigned long> arcs;
        const char* der;
    } cases[] = {
        {{1}, "06 01 01"},
        {{3, 5}, "06 01 7D"},
        {{1, 40}, "06 01 50"},
        {{2, 999, 3}, "06 03 88 37 03"},
        {{1, 2, 0x100000000ul}, "06 06 2A 90 80 80 80 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        QIVASNObjectID oid(c.arcs.data(), static_cast<unsigned>(c.arcs.size()));
        EXPECT_EQ(der(oid), c.der);
        QIVASNObjectID copy(oid);
        for (const QIVASNObjectID* o : {&oid, &copy}) {
            EXPECT_EQ(std::vector<unsigned long>(o->arcs().begin(), o->arcs().end()), c.arcs);
            EXPECT_TRUE(o->is_equal(c.arcs.data(), static_cast<unsigned>(c.arcs.size())));
        }
    }
    QIVASNObjectID none;
    EXPECT_TRUE(none.arcs().empty());
    EXPECT_TRUE(none.is_equal(nullptr, 0));

    // Readers on several threads ask for the arcs of one decoded value at
    // once: they all get the same arcs, made once.
    QIVASNObjectID read;
    ASSERT_EQ(decode(read, hex("06 09 2A 86 48 86 F7 0D 01 07 02")), QIVASN_OK);
    const unsigned long expect[] = {1, 2, 840, 113549, 1, 7, 2};
    EXPECT_TRUE(read.is_equal(expect, 7));
    std::vector<const QIVASNObjectID::Arcs*> seen(8, nullptr);
    std::vector<std::thread> readers;
    // The vector has its full size beforehand and each thread writes its own slot, so the slots
    // need no lock; they are read after the joins.
    for (std::size_t i = 0; i < seen.size(); ++i) readers.emplace_back([&read, &seen, i] { seen[i] = &read.arcs(); });
    for (std::thread& t : readers) t.join();
    for (const QIVASNObjectID::Arcs* a : seen) {
        // Equal addresses, not just equal contents, show that the readers were given one list and
        // not a copy each.
        EXPECT_EQ(a, seen[0]);
        EXPECT_EQ(std::vector<unsigned long>(a->begin(), a->end()), std::vector<unsigned long>(expect, expect + 7));
    }
    // A new value forgets the old arcs.
    ASSERT_EQ(decode(read, hex("06 03 2B 0E 03")), QIVASN_OK);
    EXPECT_EQ(std::vector<unsigned long>(read.arcs().begin(), read.arcs().end()),
              (std::vector<unsigned long>{1, 3, 14, 3}));
}

TEST(DerPrimitives, StringsTimesAndOthers) {
    QIVASNOctetString o;
    EXPECT_EQ(der(o), "error 6") << "a mandatory value never set";
    // A null pointer with length 0 sets an empty string, which is a value and writes 04 00, unlike
    // a string that was never set.
    o.set_value(nullptr, 0);
    EXPECT_EQ(der(o), "04 00");
    QIVASNNull n;
    n.set_value();
    EXPECT_EQ(der(n), "05 00");
    QIVASNBoolean b;
    b.set_value(true);
    EXPECT_EQ(der(b), "01 01 FF");

    QIVASNPrintableString p;
    const unsigned char bad[] = {'a', '@'};
    EXPECT_EQ(p.set_value(bad, 2), QIVASN_E_VALUE);
    QIVASNUTF8String u;
    // C0 AF spells '/' (2F) in two bytes where one is enough, and UTF-8 forbids such longer
    // spellings.
    const unsigned char overlong[] = {0xc0, 0xaf};
    EXPECT_EQ(u.set_value(overlong, 2), QIVASN_E_VALUE);

    QIVASNBitString bits;
    const unsigned char ku[] = {0xa0};
    // Five unused bits leave the top three of A0, 101, as the value. The contents start with that
    // count, and A1 fails to decode because it sets one of the five.
    ASSERT_EQ(bits.set_value(ku, 1, 5), QIVASN_OK);
    EXPECT_EQ(der(bits), "03 02 05 A0");
    EXPECT_EQ(decode(bits, hex("03 02 05 A1")), QIVASN_E_VALUE) << "unused bits must be zero";

    QIVASNUTCTime t;
    ASSERT_EQ(t.set_value(2024, 2, 29, 23, 59, 58, 0, 0), QIVASN_OK);
    EXPECT_EQ(der(t), "17 0D 32 34 30 32 32 39 32 33 35 39 35 38 5A");
    long secs;
    ASSERT_EQ(t.get_value(secs), QIVASN_OK);
    // Two seconds before 1 March 2024, 1709251200, so the leap day has been counted.
    EXPECT_EQ(secs, 1709251198L);
    EXPECT_EQ(t.set_value(2023, 2, 29, 0, 0, 0), QIVASN_E_VALUE);
    // The two-digit year of a UTCTime stands for 1950 to 2049 in X.509, so 2050 has no encoding
    // here.
    EXPECT_EQ(t.set_value(2050, 1, 1, 0, 0, 0), QIVASN_E_VALUE);
    // In turn: a UTCTime without seconds, one that ends in a bare '+' where Z belongs, and a
    // GeneralizedTime with a fraction of a second.
    const char* badTimes[] = {"17 0B 32 34 30 31 30 31 30 30 30 30 5A", "17 0D 32 34 30 31 30 31 30 30 30 30 30 30 2B",
                              "18 11 32 30 32 34 30 31 30 31 30 30 30 30 30 30 2E 35 5A"};
    for (const char* h : badTimes) {
        QIVASNQuarnTime q;
        EXPECT_NE(decode(q, hex(h)), QIVASN_OK) << h;
    }
    QIVASNQuarnTime q;
    // Setting seconds picks the alternative by the year: 2100 lies outside what UTCTime can
    // express and becomes a GeneralizedTime, tag 18, and setting 0, in 1970, switches the same
    // object back to tag 17.
    ASSERT_EQ(q.set_value(4102444800L), QIVASN_OK);  // 2100-01-01
    EXPECT_EQ(q.selected(), 1);
    EXPECT_EQ(der(q), "18 0F 32 31 30 30 30 31 30 31 30 30 30 30 30 30 5A");
    ASSERT_EQ(q.set_value(0), QIVASN_OK);
    EXPECT_EQ(der(q), "17 0D 37 30 30 31 30 31 30 30 30 30 30 30 5A");
    QIVASNQuarnTime copy(q);
    ASSERT_EQ(copy.get_value(secs), QIVASN_OK);
    EXPECT_EQ(secs, 0);
}

TEST(DerModel, OptionalExplicitChoiceWritesAndReads) {
    Info info;
    info.contentType.set_value(kData, 7);
    EXPECT_EQ(der(info), "30 0B 06 09 2A 86 48 86 F7 0D 01 07 01") << "absent content";

    const unsigned char hello[] = {'h', 'i'};
    info.content->data.set_value(hello, 2);
    // The string was given its value before being chosen, and choosing it must keep that value.
    // The field adds A0 04 04 02 68 69, six bytes, to the 11 of the OID, which makes the outer
    // length 11 in hex.
    info.content->select(0);
    const char* withData = "30 11 06 09 2A 86 48 86 F7 0D 01 07 01 A0 04 04 02 68 69";
    EXPECT_EQ(der(info), withData);

    Info back;
    ASSERT_EQ(decode(back, hex(withData)), QIVASN_OK);
    EXPECT_EQ(back.content->selected(), 0);
    EXPECT_TRUE(back.contentType.is_equal(kData, 7));

    // The alternative is picked by shape: a SEQUENCE {INTEGER, AlgorithmID,
    // OCTET STRING} fails as alternative 1 and reads as alternative 2.
    const char* triple = "30 1C 06 09 2A 86 48 86 F7 0D 01 07 01 A0 0F 30 0D 02 01 00 30 04 06 02 2A 03 04 02 68 69";
    // The same object is read into again and again, so each read must also drop what the one
    // before left: here alternative 0, and below the whole content once the field is absent.
    ASSERT_EQ(decode(back, hex(triple)), QIVASN_OK);
    EXPECT_EQ(back.content->selected(), 2);
    EXPECT_FALSE(back.content->pair.has_value()) << "the failed alternative keeps nothing";
    EXPECT_EQ(der(back), toHex(hex(triple)));

    ASSERT_EQ(decode(back, hex("30 0B 06 09 2A 86 48 86 F7 0D 01 07 01")), QIVASN_OK);
    EXPECT_FALSE(back.content.has_value());
    EXPECT_EQ(back.content->selected(), -1);
}

// The same CHOICE built lazily: only the chosen alternative exists.
TEST(DerModel, LazyChoiceHoldsOnlyItsAlternative) {
    using Lazy = QIVASNChoiceOf<QIVASNOctetString, Pair, Triple>;
    Lazy choice;
    EXPECT_EQ(choice.selected(), -1);
    EXPECT_EQ(choice.get_selected(), nullptr);
    // The tags are known without any alternative being held: 04 for the string and 30 for both
    // sequences.
    EXPECT_TRUE(choice.accepts_tag(0x04));
    EXPECT_TRUE(choice.accepts_tag(0x30));
    EXPECT_FALSE(choice.accepts_tag(0x02));
    EXPECT_EQ(choice.select(3), QIVASN_E_VALUE);

    const unsigned char hello[] = {'h', 'i'};
    ASSERT_EQ(choice.select(0), QIVASN_OK);
    choice.alternative<0>().set_value(hello, 2);
    ASSERT_EQ(choice.select(0), QIVASN_OK);
    EXPECT_EQ(der(choice), "04 02 68 69") << "choosing it again keeps the value";
    ASSERT_EQ(choice.select(1), QIVASN_OK);
    EXPECT_FALSE(choice.has_value()) << "another alternative starts empty";
    // Alternative 1 is now the one held, so asking for another by index throws instead of creating
    // it or returning an old value.
    EXPECT_THROW(choice.alternative<0>(), std::bad_variant_access);

    // Picked by shape: the Triple fails as a Pair, then reads as itself.
    const char* triple = "30 0D 02 01 00 30 04 06 02 2A 03 04 02 68 69";
    ASSERT_EQ(decode(choice, hex(triple)), QIVASN_OK);
    EXPECT_EQ(choice.selected(), 2);
    EXPECT_EQ(der(choice), toHex(hex(triple)));

    // Nothing reads: no alternative is left, and the last failure is the answer.
    EXPECT_EQ(decode(choice, hex("30 03 02 01 00")), QIVASN_E_TRUNCATED);
    EXPECT_EQ(choice.selected(), -1);
    // An INTEGER tag fits none of the three, which is a tag error; the SEQUENCE above did match by
    // tag and then ran out of members. With nothing chosen, the write below fails as empty.
    EXPECT_EQ(decode(choice, hex("02 01 00")), QIVASN_E_TAG);
    QIVASNBuffer out;
    EXPECT_EQ(choice.write(out), QIVASN_E_EMPTY);
}

TEST(DerModel, ImplicitOptionalOctetString) {
    Encrypted e;
    e.algorithm.algorithm.set_value(kData, 7);
    EXPECT_EQ(der(e), "30 0D 30 0B 06 09 2A 86 48 86 F7 0D 01 07 01");
    const unsigned char c[] = {1, 2, 3};
    e.encrypted->set_value(c, 3);
    const char* full = "30 12 30 0B 06 09 2A 86 48 86 F7 0D 01 07 01 80 03 01 02 03";
    EXPECT_EQ(der(e), full);
    Encrypted back;
    ASSERT_EQ(decode(back, hex(full)), QIVASN_OK);
    // The inner string by itself still writes its own tag 04; the wrapper is what puts 80 in its
    // place.
    EXPECT_EQ(der(back.encrypted.get()), "04 03 01 02 03");
    // A0 is 80 with the constructed bit, so 01 02 03 would have to be OCTET STRING segments, and
    // it is not.
    EXPECT_NE(decode(back, hex("30 12 30 0B 06 09 2A 86 48 86 F7 0D 01 07 01 A0 03 01 02 03")), QIVASN_OK)
        << "the constructed form of a primitive tag";
}

TEST(DerModel, SetOfIsSortedAndValidWhileEmpty) {
    IntSet s;
    EXPECT_EQ(der(s), "31 00");
    for (long v : {300, 5, -1, 5}) s.add_child()->set_value(v);
    // DER sorts by encoded octets and not by number: -1, ending in FF, comes after 5, and 300
    // comes last because its length octet is 02. The duplicate 5 stays, as a SET OF may repeat
    // values.
    EXPECT_EQ(der(s), "31 0D 02 01 05 02 01 05 02 01 FF 02 02 01 2C");
    IntSet back;
    ASSERT_EQ(decode(back, hex("31 0D 02 01 05 02 01 05 02 01 FF 02 02 01 2C")), QIVASN_OK);
    EXPECT_EQ(back.get_child_count(), 4u);
    // BER takes any order: the elements keep the order received, and a
    // write puts them in DER order again.
    ASSERT_EQ(decode(back, hex("31 06 02 01 FF 02 01 05")), QIVASN_OK);
    long first = 0;
    ASSERT_EQ(back.get(0)->get_value(first), QIVASN_OK);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(der(back), "31 06 02 01 05 02 01 FF");

    // Under an implicit tag, an optional empty set that declines to write
    // leaves the field out; once it has an element it is written as [0].
    class Holder : public QIVASNSequence {
    public:
        Holder() {
            attrs.set_optional(true);
            attrs->set_optional(true);
            register_child(&version);
            register_child(&attrs);
        }
        QIVASNInteger version;
        QIVASNImplicit<OptionalSet, 2, 0> attrs;
    } h;
    h.version.set_value(1);
    EXPECT_EQ(der(h), "30 03 02 01 01");
    // An empty text here means the write succeeded and produced no bytes; a failure would read
    // "error N".
    EXPECT_EQ(der(h.attrs.get()), "");
    h.attrs->add_child()->set_value(7);
    EXPECT_EQ(der(h), "30 08 02 01 01 A0 03 02 01 07");
    EXPECT_EQ(der(h.attrs.get()), "31 03 02 01 07");
    // Elements out of order are rearranged inside the framing around them.
    h.attrs->add_child()->set_value(300);
    h.attrs->add_child()->set_value(-1);
    // Sorted as 7, -1, 300, the elements take 3 + 3 + 4 bytes, hence A0 0A, and with the version
    // and that header the outer length is 0F.
    EXPECT_EQ(der(h), "30 0F 02 01 01 A0 0A 02 01 07 02 01 FF 02 02 01 2C");
}

// A SET whose members are registered out of tag order, constructed ones
// among them, and one of them OPTIONAL.
class Members : public QIVASNSet {
public:
    Members() {
        extra.set_optional(true);
        extra->set_optional(true);
        // Registered in an order unlike that of the tags on purpose: the encoding must come out as
        // 02, 04, 30, 80, A1, whatever the order of these calls.
        register_child(&wrapped);
        register_child(&extra);
        register_child(&pair);
        register_child(&octets);
        register_child(&number);
    }
    QIVASNExplicit<Pair, 2, 1> wrapped;
    QIVASNImplicit<QIVASNOctetString, 2, 0> extra;
    Pair pair;
    QIVASNOctetString octets;
    QIVASNInteger number;
};

TEST(DerModel, SetWritesItsMembersInTagOrderAndReadsThemBack) {
    // The optional 80 01 EE accounts for the three bytes between the lengths 1C and 19.
    const struct {
        bool extra;
        const char* der;
    } cases[] = {
        {true, "31 1C 02 01 05 04 01 AA 30 06 02 01 01 04 01 BB 80 01 EE A1 09 30 07 02 01 02 04 02 CC DD"},
        {false, "31 19 02 01 05 04 01 AA 30 06 02 01 01 04 01 BB A1 09 30 07 02 01 02 04 02 CC DD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        Members m;
        m.number.set_value(5);
        const unsigned char aa[] = {0xAA}, bb[] = {0xBB}, cd[] = {0xCC, 0xDD}, ee[] = {0xEE};
        m.octets.set_value(aa, 1);
        m.pair.version.set_value(1);
        m.pair.octets.set_value(bb, 1);
        m.wrapped->version.set_value(2);
        m.wrapped->octets.set_value(cd, 2);
        if (c.extra) m.extra->set_value(ee, 1);
        EXPECT_EQ(der(m), c.der);

        Members back;
        ASSERT_EQ(decode(back, hex(c.der)), QIVASN_OK);
        EXPECT_EQ(back.extra.has_value(), c.extra);
        EXPECT_EQ(der(back.wrapped.get()), "30 07 02 01 02 04 02 CC DD");
        EXPECT_EQ(der(back), c.der);
    }
    Members back;
    // Both members present have swapped places, but that is not the failure: pair and wrapped are
    // mandatory and absent when the bytes end.
    EXPECT_EQ(decode(back, hex("31 06 04 01 AA 02 01 05")), QIVASN_E_TRUNCATED) << "a mandatory member missing";
    // The members in reverse order, as BER allows.
    const char* reversed = "31 19 A1 09 30 07 02 01 02 04 02 CC DD 30 06 02 01 01 04 01 BB 04 01 AA 02 01 05";
    ASSERT_EQ(decode(back, hex(reversed)), QIVASN_OK) << "members out of tag order";
    EXPECT_EQ(der(back), cases[1].der);
    // The first INTEGER has taken the one member with that tag, so the second finds no place. The
    // error is reported for it even though other members are missing as well.
    EXPECT_EQ(decode(back, hex("31 09 02 01 05 04 01 AA 02 01 06")), QIVASN_E_TAG) << "a member twice";
}

TEST(DerModel, AlgorithmIdentifierParametersAndCopies) {
    QIVASNAlgorithmID a;
    const unsigned long sha1[] = {1, 3, 14, 3, 2, 26};
    a.algorithm.set_value(sha1, 6);
    EXPECT_EQ(der(a), "30 07 06 05 2B 0E 03 02 1A");
    QIVASNNull null;
    null.set_value();
    // The parameters can hold any type: they take the whole encoding of the object given, here 05
    // 00, and until they are set the field is left out.
    ASSERT_EQ(a.parameters.set_value(null), QIVASN_OK);
    EXPECT_EQ(der(a), "30 09 06 05 2B 0E 03 02 1A 05 00");
    QIVASNAlgorithmID copy(a);
    EXPECT_EQ(der(copy), der(a));
    a.parameters.clear();
    EXPECT_EQ(der(copy), "30 09 06 05 2B 0E 03 02 1A 05 00") << "the copy is independent";
    QIVASNAlgorithmID assigned;
    assigned = a;
    EXPECT_EQ(der(assigned), "30 07 06 05 2B 0E 03 02 1A");

    QIVASNAlgorithmID back;
    ASSERT_EQ(decode(back, hex("30 0D 06 05 2B 0E 03 02 1A 30 04 06 02 2A 03")), QIVASN_OK);
    QIVASNCBuffer params;
    ASSERT_EQ(back.parameters.get_value(params), QIVASN_OK);
    // What comes back is the complete element with its own tag and length, not just its contents,
    // so it can be decoded by itself.
    EXPECT_EQ(toHex(params.data(), params.length()), "30 04 06 02 2A 03");
}

TEST(DerModel, SequenceOfKeepsOrderAndCollectionsCopy) {
    QIVASNSequenceOf<QIVASNInteger> seq;
    for (long v : {3, 1, 2}) seq.add_child()->set_value(v);
    EXPECT_EQ(der(seq), "30 09 02 01 03 02 01 01 02 01 02");
    QIVASNSequenceOf<QIVASNInteger> copy(seq);
    // Removes the first element, 3, from the original; the copy made before still has its three
    // elements.
    EXPECT_EQ(seq.delete_child(0), QIVASN_OK);
    EXPECT_EQ(der(copy), "30 09 02 01 03 02 01 01 02 01 02");
    EXPECT_EQ(der(seq), "30 06 02 01 01 02 01 02");
    EXPECT_EQ(der(QIVASNSequenceOf<QIVASNInteger>()), "error 6") << "empty and not marked valid";
}

// Nine members, one more than a member list holds in place, and one held
// apart from the structure.
class Wide : public QIVASNSequence {
public:
    // The ninth member lives on the heap, away from the object that lists it. The unique_ptr owns
    // it and the list does not, which is why the same integer can later be registered in a second
    // sequence as well.
    Wide() : apart(new QIVASNInteger) {
        for (QIVASNInteger& n : numbers) register_child(&n);
        register_child(apart.get());
    }
    QIVASNInteger numbers[8];
    std::unique_ptr<QIVASNInteger> apart;
};

TEST(DerModel, MembersBeyondThoseHeldInPlaceReadAndWrite) {
    Wide w;
    for (long i = 0; i < 8; ++i) w.numbers[i].set_value(i);
    w.apart->set_value(100);
    ASSERT_EQ(w.get_child_count(), 9u);
    EXPECT_EQ(w.get_child(8), w.apart.get());
    // Nine elements of three bytes make 27, or 1B; the last one, 64, is the 100 held apart.
    const std::string encoding = "30 1B 02 01 00 02 01 01 02 01 02 02 01 03 02 01 04 02 01 05 02 01 06 02 01 07 02 01 64";
    EXPECT_EQ(der(w), encoding);
    Wide back;
    ASSERT_EQ(decode(back, hex(encoding.c_str())), QIVASN_OK);
    long v = 0;
    ASSERT_EQ(back.apart->get_value(v), QIVASN_OK);
    EXPECT_EQ(v, 100);
    ASSERT_EQ(back.numbers[7].get_value(v), QIVASN_OK);
    EXPECT_EQ(v, 7);

    // One member from far away moves a short list out of place, too.
    QIVASNSequence s;
    QIVASNInteger near;
    near.set_value(1);
    ASSERT_EQ(s.register_child(&near), QIVASN_OK);
    ASSERT_EQ(s.register_child(w.apart.get()), QIVASN_OK);
    // Registering a member twice is refused and leaves the list as it was, so the encoding below
    // has two elements and not three.
    EXPECT_EQ(s.register_child(w.apart.get()), QIVASN_E_VALUE);
    EXPECT_EQ(s.get_child(0), &near);
    EXPECT_EQ(s.get_child(1), w.apart.get());
    EXPECT_EQ(der(s), "30 06 02 01 01 02 01 64");
}

TEST(DerModel, CollectionsOfManyElementsDeleteAndReadAgain) {
    // Elements deleted from the front, the middle and the end of a list
    // that was read, and elements added after them, keep their order.
    QIVASNSequenceOf<QIVASNInteger> seq;
    std::string encoding;
    // Appends " 02 01 XX" for the values 0 to 19, the number in two hex digits. Twenty elements of
    // three bytes are 60, hence the length 3C in the header put in front.
    for (int i = 0; i < 20; ++i) encoding += " 02 01 " + std::string(1, "0123456789ABCDEF"[i / 16]) + "0123456789ABCDEF"[i % 16];
    encoding = "30 3C" + encoding;
    ASSERT_EQ(decode(seq, hex(encoding.c_str())), QIVASN_OK);
    ASSERT_EQ(seq.get_child_count(), 20u);
    EXPECT_EQ(seq.delete_child(19), QIVASN_OK);
    EXPECT_EQ(seq.delete_child(0), QIVASN_OK);
    // Indexes close up after each deletion: with 19 and 0 gone, index 9 holds 10. Seventeen
    // elements are left after this, numbered 0 to 16, so index 17 is past the end.
    EXPECT_EQ(seq.delete_child(9), QIVASN_OK);  // the value 10
    EXPECT_EQ(seq.delete_child(17), QIVASN_E_VALUE);
    seq.add_child()->set_value(99);
    std::vector<long> values;
    for (unsigned i = 0; i < seq.get_child_count(); ++i) {
        long v = 0;
        ASSERT_EQ(seq.get(i)->get_value(v), QIVASN_OK);
        values.push_back(v);
    }
    EXPECT_EQ(values, (std::vector<long>{1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 99}));
    // A failed read leaves no element; a good one reads them all again.
    EXPECT_EQ(decode(seq, hex("30 05 02 01 01 02 00")), QIVASN_E_VALUE);
    EXPECT_EQ(seq.get_child_count(), 0u);
    ASSERT_EQ(decode(seq, hex(encoding.c_str())), QIVASN_OK);
    EXPECT_EQ(seq.get_child_count(), 20u);
    // Skipping five characters drops "30 3C" and keeps the space that follows it.
    EXPECT_EQ(der(seq), "30 3C" + encoding.substr(5));
}

TEST(DerModel, FailedWriteLeavesTheBufferAlone) {
    Pair p;
    p.version.set_value(1);  // octets never set
    QIVASNBuffer out;
    out.append(0xAB);
    // The version could be written and the string after it could not, so a partial encoding must
    // not remain: the buffer still holds just the byte put there first.
    EXPECT_EQ(p.write(out), QIVASN_E_EMPTY);
    EXPECT_EQ(out.length(), 1u);
}

TEST(DerModel, RegisterChildRefusesBadMembers) {
    QIVASNSequence s;
    QIVASNInteger i;
    // Null, the structure itself and a member already listed are each refused and add nothing, so
    // the count ends at 1 and index 1 gives null.
    EXPECT_EQ(s.register_child(nullptr), QIVASN_E_VALUE);
    EXPECT_EQ(s.register_child(&s), QIVASN_E_VALUE);
    EXPECT_EQ(s.register_child(&i), QIVASN_OK);
    EXPECT_EQ(s.register_child(&i), QIVASN_E_VALUE);
    EXPECT_EQ(s.get_child_count(), 1u);
    EXPECT_EQ(s.get_child(1), nullptr);
}

}  // namespace
