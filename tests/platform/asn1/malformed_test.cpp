// Malformed encodings, each refused with its status and without a crash,
// the object left without a value and the view where it was.
#include <gtest/gtest.h>

#include <string>

#include "platform/asn1/qivasnalgorithmid.h"
#include "platform/asn1/qivasnany.h"
#include "platform/asn1/qivasncollection.h"
#include "platform/asn1/qivasnprimitive.h"
#include "platform/asn1/qivasntagged.h"
#include "platform/asn1/qivasntime.h"
#include "platform/x509/qivasnx509certificate.h"
#include "tests/platform/asn1/asn1_test_util.h"
#include "support/testcert.h"

using namespace asn1test;

namespace {

// Both algorithm and integers start with the SEQUENCE tag, so the tag 30 alone does not settle the
// choice. 30 04 02 02 00 05 has no OBJECT IDENTIFIER for algorithm, and its INTEGER is non-minimal
// for integers, which is the QIVASN_E_VALUE the table expects. 02 01 05 matches none of the three
// tags.
class Alternatives : public QIVASNChoice {
public:
    Alternatives() {
        // The members are constructed before this body runs, although they are declared below it,
        // so their addresses can be registered here.
        register_child(&octets);
        register_child(&algorithm);
        register_child(&integers);
    }
    QIVASNOctetString octets;
    QIVASNAlgorithmID algorithm;
    QIVASNSequenceOf<QIVASNInteger> integers;
};

// n nested SEQUENCEs around NULL, as an ANY.
Bytes nested(unsigned n) {
    // Built from the inside out: NULL comes first, and each pass puts one more header in front of
    // what exists so far.
    Bytes b = {0x05, 0x00};
    for (unsigned i = 0; i < n; ++i) {
        Bytes outer = {0x30};
        std::size_t len = b.size();
        // The shortest length form has to be used, since a non-minimal one would be refused with
        // QIVASN_E_LENGTH before the depth mattered. A body of 126 bytes gets 30 7E, and the next
        // one, 128 bytes, gets 30 81 80.
        if (len < 0x80) {
            outer.push_back(static_cast<unsigned char>(len));
        } else if (len < 0x100) {
            outer.push_back(0x81);
            outer.push_back(static_cast<unsigned char>(len));
        } else {
            // Two length octets reach 65535, and 200 levels come to only 633 bytes.
            outer.push_back(0x82);
            outer.push_back(static_cast<unsigned char>(len >> 8));
            outer.push_back(static_cast<unsigned char>(len));
        }
        outer.insert(outer.end(), b.begin(), b.end());
        b.swap(outer);
    }
    return b;
}

enum Kind { ANY, ALGORITHM, INTEGER, CHOICE, CERTIFICATE, SETOF, TIME };

// Each case gets a fresh object behind the base class, so no value or state carries over from the
// row before.
std::unique_ptr<QIVASNObject> make(Kind k) {
    switch (k) {
        case ANY: return std::make_unique<QIVASNAny>();
        case ALGORITHM: return std::make_unique<QIVASNAlgorithmID>();
        case INTEGER: return std::make_unique<QIVASNInteger>();
        case CHOICE: return std::make_unique<Alternatives>();
        case CERTIFICATE: return std::make_unique<QIVASNx509Certificate>();
        case SETOF: return std::make_unique<QIVASNSetOf<QIVASNInteger>>();
        case TIME: return std::make_unique<QIVASNQuarnTime>();
    }
    // Not reached for the enumerators, which all return above.
    return nullptr;
}

TEST(Malformed, EveryEncodingIsRefused) {
    testcert::Key key = testcert::rsaKey();
    Bytes cert = testcert::certificate(key.get());
    // The outer length still counts the ten missing bytes, so the cut shows up as truncation.
    Bytes certCut(cert.begin(), cert.end() - 10);
    Bytes certLong = cert;
    certLong[3] = static_cast<unsigned char>(certLong[3] + 1);  // outer length one past the end

    // Each row breaks one rule, so the exact status can be compared. Two huge lengths differ on
    // purpose: four length octets are read and then found to pass the end, while eight are refused
    // as a length. In the first truncated row the header promises 7 bytes and 6 follow.
    const struct { const char* name; Kind kind; Bytes der; int status; } cases[] = {
        {"empty input", ANY, {}, QIVASN_E_TRUNCATED},
        {"identifier only", ANY, hex("30"), QIVASN_E_TRUNCATED},
        {"truncated contents", ALGORITHM, hex("30 07 06 05 2B 0E 03 02"), QIVASN_E_TRUNCATED},
        {"inner length past its parent", ALGORITHM, hex("30 07 06 09 2B 0E 03 02 1A 05 00"), QIVASN_E_TRUNCATED},
        {"length past the end", INTEGER, hex("02 05 01"), QIVASN_E_TRUNCATED},
        {"long length past the end", ANY, hex("04 82 01 00 00"), QIVASN_E_TRUNCATED},
        {"indefinite length", ANY, hex("30 80 05 00 00 00"), QIVASN_E_LENGTH},
        {"non-minimal length", INTEGER, hex("02 81 01 05"), QIVASN_E_LENGTH},
        {"length with a leading zero", ANY, hex("04 82 00 81") , QIVASN_E_LENGTH},
        {"huge length (4 GiB - 1)", ANY, hex("04 84 FF FF FF FF 00"), QIVASN_E_TRUNCATED},
        {"huge length (8 length octets)", ANY, hex("04 88 7F FF FF FF FF FF FF FF 00"), QIVASN_E_LENGTH},
        {"high tag number", ANY, hex("1F 81 01 00"), QIVASN_E_TAG},
        {"trailing bytes", INTEGER, hex("02 01 05 00"), QIVASN_E_TRAILING},
        {"trailing bytes inside a SEQUENCE", ALGORITHM, hex("30 0B 06 05 2B 0E 03 02 1A 05 00 05 00"),
         QIVASN_E_TRAILING},
        {"constructed OCTET STRING in an ANY", ANY, hex("24 04 04 02 41 42"), QIVASN_E_TAG},
        {"end-of-contents in an ANY", ANY, hex("30 02 00 00"), QIVASN_E_TAG},
        {"non-minimal INTEGER", INTEGER, hex("02 02 00 05"), QIVASN_E_VALUE},
        {"empty INTEGER", INTEGER, hex("02 00"), QIVASN_E_VALUE},
        {"wrong tag", INTEGER, hex("04 01 05"), QIVASN_E_TAG},
        {"deep nesting", ANY, nested(200), QIVASN_E_DEPTH},
        {"bad CHOICE: no alternative takes the tag", CHOICE, hex("02 01 05"), QIVASN_E_TAG},
        {"bad CHOICE: an alternative fails inside", CHOICE, hex("30 04 02 02 00 05"), QIVASN_E_VALUE},
        {"SET OF with a bad element", SETOF, hex("31 06 02 01 07 04 01 05"), QIVASN_E_TAG},
        {"UTCTime without seconds", TIME, hex("17 0B 32 34 30 31 30 31 30 30 30 30 5A"), QIVASN_E_VALUE},
        {"UTCTime on 31 February", TIME, hex("17 0D 32 34 30 32 33 31 30 30 30 30 30 30 5A"), QIVASN_E_VALUE},
        {"truncated certificate", CERTIFICATE, certCut, QIVASN_E_TRUNCATED},
        {"certificate longer than its input", CERTIFICATE, certLong, QIVASN_E_TRUNCATED},
        {"certificate, not a SEQUENCE", CERTIFICATE, hex("31 00"), QIVASN_E_TAG},
        {"empty certificate SEQUENCE", CERTIFICATE, hex("30 00"), QIVASN_E_TRUNCATED},
    };
    for (const auto& c : cases) {
        std::unique_ptr<QIVASNObject> o = make(c.kind);
        QIVASNCBuffer in(c.der.data(), c.der.size());
        // The whole input must be used up: 02 01 05 00 holds a good INTEGER, yet the spare byte
        // makes the call fail and the object must end up without a value.
        EXPECT_EQ(qivasn_decode_all(*o, in), c.status) << c.name;
        EXPECT_FALSE(o->is_set()) << c.name;
        QIVASNCBuffer view(c.der.data(), c.der.size());
        // A plain read takes one value and may leave bytes behind, so it can succeed where
        // decoding the whole input failed, as for trailing bytes. Only a failed read has to leave
        // the view at its start.
        if (o->read(view) != QIVASN_OK) {
            EXPECT_EQ(view.data(), c.der.data()) << c.name << ": the view moved";
        }
    }
}

TEST(Malformed, NestingJustWithinTheLimitReads) {
    QIVASNAny any;
    // The two calls pin the limit from both sides: exactly QIVASN_MAX_DEPTH SEQUENCEs around the
    // NULL pass, one more does not.
    EXPECT_EQ(decode(any, nested(QIVASN_MAX_DEPTH)), QIVASN_OK);
    EXPECT_EQ(decode(any, nested(QIVASN_MAX_DEPTH + 1)), QIVASN_E_DEPTH);
}

TEST(Malformed, EveryTruncationOfACertificateIsRefused) {
    testcert::Key key = testcert::rsaKey();
    Bytes cert = testcert::certificate(key.get());
    // Runs from the empty input to one byte short of the full certificate. Any failure status will
    // do, because where the cut falls decides which check notices it.
    for (std::size_t n = 0; n < cert.size(); ++n) {
        QIVASNx509Certificate c;
        Bytes cut(cert.begin(), cert.begin() + static_cast<long>(n));
        EXPECT_NE(decode(c, cut), QIVASN_OK) << n;
    }
}

}  // namespace
