// Name text forms (RFC 2253 both ways, RFC 1779 out), escaping, comparison.
#include <gtest/gtest.h>

#include <string>

#include "platform/asn1/qivasnber.h"
#include "platform/sys/qivexception.h"
#include "platform/x509/qivasnutility.h"
#include "platform/x509/qivasnx500name.h"
#include "platform/x509/qivasnx509certificate.h"
#include "tests/platform/asn1/asn1_test_util.h"
#include "support/testcert.h"

using namespace asn1test;

namespace {

// Takes names from text, from certificates and from raw DER, and checks that writing them as text
// and reading them back loses nothing. The helpers parse, text2253 and text1779 do the
// conversions, while compare and the DER hex decide whether two names agree. Text lists the RDNs
// in the reverse of their DER order, which the expected strings depend on. Bad syntax leaves parse
// as an exception. The last test turns to the encoded bytes that an IssuerAndSerialNumber keeps
// from its reading.
QIVASNx500Name parse(const std::string& text) {
    QIVASNx500Name n;
    QIVASNUtility::setRFC2253Name(n, QIVASNCBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
                                  5, false);
    return n;
}

// The name is taken by value because set_syntax_1779() changes the object; the caller's name keeps
// its own syntax.
std::string text1779(QIVASNx500Name n) {
    n.set_syntax_1779();
    QIVASNBuffer out;
    EXPECT_EQ(n.get_value_UTF8(out), QIVASN_OK);
    return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

std::string text2253(const QIVASNx500Name& n) { return QIVASNUtility::getRFC2253String(n, false, 5).str(); }

QIVASNx500Name nameOfCertificate(const std::vector<std::pair<std::string, std::string>>& subject) {
    // Made on the first call and reused, so later calls pay only for a new certificate.
    static testcert::Key key = testcert::rsaKey();
    testcert::Options o;
    o.subject = subject;
    Bytes der = testcert::certificate(key.get(), o);
    QIVASNx509Certificate cert;
    // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
    // that returns one.
    EXPECT_EQ(decode(cert, der), QIVASN_OK);
    return cert.getSubject();
}

TEST(NameText, RoundTripsThroughRfc2253) {
    // The first output escapes special characters with a backslash, the second puts the value in
    // quotes. Spaces around separators, a semicolon and lower-case keywords are accepted but not
    // written back. DC is written as a dotted OID in the second form.
    const struct { const char* in; const char* out2253; const char* out1779; } cases[] = {
        {"CN=Alice,O=Example Org,C=DE", "CN=Alice,O=Example Org,C=DE", "CN=Alice, O=Example Org, C=DE"},
        {"cn = Bob ; o=X", "CN=Bob,O=X", "CN=Bob, O=X"},
        {"CN=a\\,b\\+c\\=d,O=\\#x\\ ", "CN=a\\,b\\+c\\=d,O=\\#x\\ ", "CN=\"a,b+c=d\", O=\"#x \""},
        {"CN=\"quoted, value\"", "CN=quoted\\, value", "CN=\"quoted, value\""},
        {"OU=Sales+CN=J. Smith,DC=example,DC=net", "OU=Sales+CN=J. Smith,DC=example,DC=net",
         "OU=Sales + CN=J. Smith, OID.0.9.2342.19200300.100.1.25=example, OID.0.9.2342.19200300.100.1.25=net"},
        {"1.2.3.4=#0403010203,CN=x", "1.2.3.4=#0403010203,CN=x", "OID.1.2.3.4=#0403010203, CN=x"},
        {"OID.2.5.4.3=Carol", "CN=Carol", "CN=Carol"},
        {"CN=J\\C3\\BCrgen", "CN=J\xc3\xbcrgen", "CN=J\xc3\xbcrgen"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        QIVASNx500Name n = parse(c.in);
        EXPECT_EQ(text2253(n), c.out2253) << c.in;
        EXPECT_EQ(text1779(n), c.out1779) << c.in;
        EXPECT_EQ(parse(text2253(n)).compare(n), 0) << c.in;
        EXPECT_EQ(parse(text1779(n)).compare(n), 0) << c.in;
        // Stricter than compare, which overlooks case and spacing: the string types and the exact
        // bytes must survive as well.
        EXPECT_EQ(der(parse(text2253(n))), der(n)) << c.in;
    }
}

// DER order is the reverse of the text: C first.
TEST(NameText, CountryIsPrintableAndFreeTextIsUtf8) {
    // Tag 13 is PrintableString and 0C is UTF8String. The two RDNs take 13 and 12 bytes, together
    // 25 = 0x19.
    EXPECT_EQ(der(parse("CN=A,C=DE")),
              "30 19 31 0B 30 09 06 03 55 04 06 13 02 44 45 31 0A 30 08 06 03 55 04 03 0C 01 41");
}

TEST(NameText, BadSyntaxThrows) {
    // Among the less obvious ones: #12 is a tag without a length, 1 is an OID of a single arc, 99
    // is too large for a first arc, and \ff is a byte that can't occur in UTF-8.
    const char* bad[] = {"CN", "CN=a,", "=a", "CN=a\\", "CN=a\\q", "CN=#12", "CN=#zz", "CN=\"open",
                         "CN=a=b", "1=x", "99.1=x", "CN=a\\ff", "C=D\"E", "1..2=x"};
    for (const char* t : bad) {
        EXPECT_THROW(parse(t), QIVASNException) << t;
    }
    QIVASNx500Name kept = parse("CN=kept");
    // A failed parse must leave the target as it was, unlike a failed decode of a certificate,
    // which empties it.
    EXPECT_THROW(QIVASNUtility::setRFC2253Name(kept, QIVASNCBuffer(reinterpret_cast<const unsigned char*>("CN"), 2)),
                 QIVASNException);
    EXPECT_EQ(text2253(kept), "CN=kept");
    // The name is a good one; the 4, where the helpers pass 5, is what gets refused.
    EXPECT_THROW(QIVASNUtility::getRFC2253String(kept, false, 4), QIVASNException);
}

TEST(NameText, ControlCharactersNeverReachTheText) {
    // A certificate whose common name holds a NUL and a line feed.
    QIVASNx500Name n = nameOfCertificate({{"CN", std::string("evil\0name\nCN=root", 17)}, {"O", "\x7f"}});
    std::string t2253 = text2253(n), t1779 = text1779(n);
    for (const std::string& t : {t2253, t1779}) {
        EXPECT_EQ(t.find('\0'), std::string::npos) << t;
        EXPECT_EQ(t.find('\n'), std::string::npos) << t;
    }
    // An escape is exactly two hex digits, so \0ACN reads as a line feed followed by CN. The =
    // after it is escaped too, so the value can't pass for another RDN.
    EXPECT_EQ(t2253, "O=\\7F,CN=evil\\00name\\0ACN\\=root");
    EXPECT_EQ(t1779, "O=\\7F, CN=\"evil\\00name\\0ACN=root\"");
    EXPECT_EQ(parse(t2253).compare(n), 0);
}

TEST(NameCompare, MatchesAcrossStringTypesCaseAndSpaces) {
    // The certificate writes C as PrintableString, CN as UTF8String; the
    // text parse chooses its own types. Equal by the matching rules.
    QIVASNx500Name fromCert = nameOfCertificate({{"C", "DE"}, {"O", "Example  Org"}, {"CN", "Alice"}});
    // The differences here are letter case, the blanks around the organisation and the double
    // blank inside it.
    EXPECT_EQ(fromCert.compare(parse("CN=alice, O= example org ,C=de")), 0);
    EXPECT_EQ(fromCert.compare(parse(text2253(fromCert))), 0);
    EXPECT_NE(fromCert.compare(parse("CN=Alicia,O=Example Org,C=DE")), 0);
    EXPECT_NE(fromCert.compare(parse("O=Example Org,C=DE")), 0);
    EXPECT_NE(fromCert.compare(parse("C=DE,O=Example Org,CN=Alice")), 0) << "order matters";
    // Multi-valued RDNs compare as sets.
    EXPECT_EQ(parse("CN=a+OU=b").compare(parse("OU=B+CN=A")), 0);
    // Ordering is consistent.
    QIVASNx500Name a = parse("CN=a"), b = parse("CN=b");
    // Swapping the operands must flip the sign and keep the size of the result.
    EXPECT_EQ(a.compare(b), -b.compare(a));
    // Values in hex compare by their DER.
    EXPECT_EQ(parse("1.2.3=#0401FF").compare(parse("1.2.3=#0401FF")), 0);
    EXPECT_NE(parse("1.2.3=#0401FF").compare(parse("1.2.3=#0401FE")), 0);
}

TEST(NameCompare, BmpAndT61ValuesBecomeUtf8) {
    // CN as BMPString "Ab" and as T61String "\xe9" (Latin-1 e acute).
    QIVASNx500Name bmp, t61;
    // The content is three 16-bit units, 0041 0062 00E9; the last becomes the two bytes C3 A9 in
    // UTF-8.
    ASSERT_EQ(decode(bmp, hex("30 11 31 0F 30 0D 06 03 55 04 03 1E 06 00 41 00 62 00 E9")), QIVASN_OK);
    ASSERT_EQ(decode(t61, hex("30 0C 31 0A 30 08 06 03 55 04 03 14 01 E9")), QIVASN_OK);
    EXPECT_EQ(text2253(bmp), "CN=Ab\xc3\xa9");
    EXPECT_EQ(text2253(t61), "CN=\xc3\xa9");
    EXPECT_EQ(bmp.compare(parse("CN=ab\xc3\xa9")), 0);
    // A BMPString with an unpaired surrogate is shown as hex, not as text.
    QIVASNx500Name broken;
    // D800 is a high surrogate with nothing after it. The decode still succeeds, and the text form
    // falls back to the whole value with its tag and length, 1E 02 D8 00.
    ASSERT_EQ(decode(broken, hex("30 0D 31 0B 30 09 06 03 55 04 03 1E 02 D8 00")), QIVASN_OK);
    EXPECT_EQ(text2253(broken), "CN=#1E02D800");
}

}  // namespace

namespace {

Bytes written(const QIVASNObject& o) {
    QIVASNBuffer out;
    EXPECT_EQ(o.write(out), QIVASN_OK);
    return Bytes(out.data(), out.data() + out.length());
}

}  // namespace

// An IssuerAndSerialNumber read from DER hands out the bytes of its two
// fields only where they are what writing them gives: every RDN of one
// attribute (no SET to reorder), DER framing.
TEST(IssuerAndSerial, FieldsAsReadOnlyWhereTheyAreTheirWrite) {
    struct Case {
        const char* what;
        const char* issuer;
        bool berLength;  // the outer length in a long form with a leading zero
        // Whether read_fields() must return the bytes after the decode, or nothing.
        bool kept;
    } cases[] = {
        {"one attribute an RDN", "CN=Signer,O=Example,C=DE", false, true},
        {"an RDN of two attributes", "CN=Signer+OU=Unit,O=Example", false, false},
        {"BER framing", "CN=Signer,O=Example", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QIVASNIssuerAndSerialNumber built;
        built.issuer = parse(c.issuer);
        built.serialNumber.set_value(0x1234);
        EXPECT_TRUE(built.read_fields().empty()) << "a value built field by field";
        Bytes der = written(built);
        if (c.berLength) {
            // The insertion works only on a short-form length: 30 LL becomes 30 82 00 LL, two
            // length bytes with the same value.
            ASSERT_LT(der[1], 0x80);
            der.insert(der.begin() + 1, {0x82, 0x00});
        }
        Bytes fields = written(built.issuer);
        const Bytes serial = written(built.serialNumber);
        // Issuer followed by serial number is the content of the outer SEQUENCE, without its tag
        // and length.
        fields.insert(fields.end(), serial.begin(), serial.end());
        QIVASNIssuerAndSerialNumber read;
        {
            const QIVASNPeerReading peer(QIVASNCBuffer(der.data(), der.size()));
            ASSERT_EQ(decode(read, der), QIVASN_OK);
        }
        const QIVASNCBuffer asRead = read.read_fields();
        if (c.kept)
            EXPECT_EQ(Bytes(asRead.data(), asRead.data() + asRead.length()), fields);
        else
            EXPECT_TRUE(asRead.empty());
        // Clearing must drop the kept bytes together with the fields, or they would describe a
        // value that is gone.
        read.clear();
        EXPECT_TRUE(read.read_fields().empty());
    }
}
