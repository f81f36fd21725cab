/*
 * Checks the builder's helpers one by one, with no key database and no PKI interface set. The
 * tests go from choosing algorithms, through content infos and raw DER headers, to releasing lists
 * and building RC2 parameters. Results are compared as plain byte vectors, for which the small
 * functions at the top turn a view or an encodable object into bytes. The tests share no state,
 * and those driven by a table name the failing row with SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trel_name/src/internal_name_set.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7oid.h"

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes bytes(const QIVASNCBuffer& v) { return Bytes(v.data(), v.data() + v.length()); }

// A failed write is reported but does not stop the test, since a function that returns a value
// cannot use ASSERT_EQ.
Bytes der(const QIVASNObject& object) {
    QIVASNBuffer out;
    EXPECT_EQ(object.write(out), 0);
    return Bytes(out.data(), out.data() + out.length());
}

QIVASNAlgorithmID algorithm(int index) {
    QIVASNAlgorithmID a;
    trelSetTableOID(a.algorithm, index);
    return a;
}

}  // namespace

// Each selector looks at the OID alone and gives 0 for one outside its own family; SHA1 with RSA
// and the PKCS#7 data type are in none of the three. Every OID is tried without parameters, with
// NULL and with an OCTET STRING, and the answers must not change.
TEST(PKCS7BuilderTest, SelectorsIgnoreParameters) {
    QIVTRELPKCS7Builder builder;
    struct Case {
        int index;
        int protection, signing, digestEncryption;
    } cases[] = {
        {TREL_OID_RC2_CBC, 1, 0, 0},     {TREL_OID_RC4, 2, 0, 0},          {TREL_OID_DES_CBC, 3, 0, 0},
        {TREL_OID_DES_EDE3_CBC, 4, 0, 0}, {TREL_OID_AES128_CBC, 5, 0, 0}, {TREL_OID_AES256_CBC, 6, 0, 0},
        {TREL_OID_MD5, 0, 1, 0},         {TREL_OID_MD2, 0, 2, 0},          {TREL_OID_SHA1, 0, 3, 0},
        {TREL_OID_SHA1_WITH_RSA, 0, 0, 0}, {TREL_OID_RSA_ENCRYPTION, 0, 0, 1}, {TREL_OID_PKCS7_DATA, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        for (int parameters = 0; parameters < 3; ++parameters) {
            QIVASNAlgorithmID a = algorithm(c.index);
            if (parameters == 1) QIVTRELPKCS7Builder::setNullAlgorithmParameters(a);
            static const unsigned char kIV[] = {0x04, 0x02, 0x01, 0x02};
            // The value is a whole encoding, tag and length included: an OCTET STRING of the two
            // bytes 01 02.
            if (parameters == 2) a.parameters.set_value(kIV, sizeof kIV);
            EXPECT_EQ(builder.determineQualityOfProtection(a), c.protection);
            EXPECT_EQ(QIVTRELPKCS7Builder::determineQualityOfSigning(a), c.signing);
            EXPECT_EQ(QIVTRELPKCS7Builder::determineDigestEncryptionAlgorithm(a), c.digestEncryption);
        }
    }
}

// The algorithm is checked by sending it back through determineQualityOfProtection. That gives a
// kind and not the QOP, because several QOPs share one: 0, 0x100 and 0x500 all give kind 4, and
// 0x200 and 0x400 both give kind 3.
TEST(PKCS7BuilderTest, QualityOfProtectionToAlgorithm) {
    QIVTRELPKCS7Builder builder;
    struct Case {
        OM_uint32 qop;
        int kind, bits;
    } cases[] = {{0, 4, 64},     {0x100, 4, 64}, {0x200, 3, 64},  {0x300, 1, 128}, {0x400, 3, 64},
                 {0x500, 4, 64}, {0x600, 2, 128}, {0x700, 5, 128}, {0x800, 6, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qop);
        QIVASNAlgorithmID a;
        int bits = -1;
        ASSERT_EQ(builder.determineQOPAndKeySize(c.qop, a, &bits), 0);
        EXPECT_EQ(builder.determineQualityOfProtection(a), c.kind);
        EXPECT_EQ(bits, c.bits);
        EXPECT_FALSE(a.parameters.has_value());
    }
    // 0x900 is one step past the last known value, and 0x50 has bits below the ones that select,
    // which must not be read as QOP 0. The -1 that stays in bits shows that a refusal leaves the
    // key size alone.
    for (OM_uint32 qop : {0x1F00u, 0x900u, 0x50u}) {
        QIVASNAlgorithmID a;
        int bits = -1;
        EXPECT_EQ(builder.determineQOPAndKeySize(qop, a, &bits), 7);
        EXPECT_EQ(bits, -1);
    }
}

TEST(PKCS7BuilderTest, ContentTypeAndNullParameters) {
    QIVTRELPKCS7Builder builder;
    QIVASNBuffer input;
    static const unsigned char kText[] = "abc";
    input.wrap(kText, 3);
    QIVTRELContentInfo info;
    builder.buildData(&input, info);
    EXPECT_TRUE(QIVTRELPKCS7Builder::isContentTypeEqual(info, TRELGetOID(TREL_OID_PKCS7_DATA)));
    EXPECT_FALSE(QIVTRELPKCS7Builder::isContentTypeEqual(info, TRELGetOID(TREL_OID_PKCS7_SIGNED_DATA)));
    QIVASNBuffer out;
    ASSERT_EQ(builder.parseData(&info, out), 0u);
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), Bytes(kText, kText + 3));
    EXPECT_FALSE(out.is_wrapping()) << "the content is the caller's to keep";

    // Empty input: an empty OCTET STRING, parsed back as nothing.
    QIVASNBuffer empty;
    QIVTRELContentInfo emptyInfo;
    builder.buildData(&empty, emptyInfo);
    // The encoding ends in 04 00, so its last byte is the zero length of the OCTET STRING.
    EXPECT_EQ(der(emptyInfo).back(), 0x00);
    // The buffer still holds the three bytes of the parse before, so a length of 0 shows that
    // parseData replaces the content and does not append to it.
    ASSERT_EQ(builder.parseData(&emptyInfo, out), 0u);
    EXPECT_EQ(out.length(), 0u);

    // Parameters already present are replaced by the NULL; the OID stays.
    QIVASNAlgorithmID a = algorithm(TREL_OID_DES_CBC);
    static const unsigned char kIV[] = {0x04, 0x01, 0x07};
    a.parameters.set_value(kIV, sizeof kIV);
    QIVTRELPKCS7Builder::setNullAlgorithmParameters(a);
    // The outer length 9 is 7 bytes of OID encoding and 2 of NULL; nothing of the old IV is left.
    EXPECT_EQ(der(a), (Bytes{0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x07, 0x05, 0x00}));
}

// The function strips the identifier and length bytes, and skipped is how many those are. For 04
// 84 00 00 00 01 it is 1 + 1 + 4 = 6; for the tag 1f 81 01 with a one-byte length it is 3 + 1 = 4.
// With the indefinite form just two bytes go, and the closing 00 00 stays in the result.
TEST(PKCS7BuilderTest, GetContentOctets) {
    struct Case {
        const char* name;
        Bytes encoding;
        int status;
        std::size_t skipped;
    } cases[] = {
        {"short form", {0x04, 0x02, 0xaa, 0xbb}, 0, 2},
        {"long form 0x81", {0x04, 0x81, 0x02, 0xaa, 0xbb}, 0, 3},
        {"long form 0x84", {0x04, 0x84, 0x00, 0x00, 0x00, 0x01, 0xaa}, 0, 6},
        {"indefinite", {0x30, 0x80, 0x04, 0x00, 0x00, 0x00}, 0, 2},
        {"high tag number", {0x1f, 0x81, 0x01, 0x01, 0xaa}, 0, 4},
        {"empty", {}, QIVASN_E_TRUNCATED, 0},
        {"identifier only", {0x04}, QIVASN_E_TRUNCATED, 0},
        {"high tag never ends", {0x1f, 0x81, 0x82}, QIVASN_E_TRUNCATED, 0},
        {"length bytes missing", {0x04, 0x82, 0x01}, QIVASN_E_TRUNCATED, 0},
        {"length past the end", {0x04, 0x03, 0xaa}, QIVASN_E_TRUNCATED, 0},
        {"bytes after the contents", {0x04, 0x01, 0xaa, 0xbb}, QIVASN_E_LENGTH, 0},
        {"too many length bytes", {0x04, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}, QIVASN_E_LENGTH, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QIVASNBuffer in;
        in.append(c.encoding.data(), c.encoding.size());
        QIVASNBuffer out;
        // The output starts with a byte of its own: success must replace it, and failure must
        // leave it as it was.
        static const unsigned char kOld[] = {0x55};
        out.append(kOld, 1);
        EXPECT_EQ(getContentOctets(in, out), c.status);
        if (c.status == 0)
            EXPECT_EQ(bytes(out.view()), Bytes(c.encoding.begin() + static_cast<long>(c.skipped), c.encoding.end()));
        else
            EXPECT_EQ(bytes(out.view()), Bytes{0x55});
    }
}

TEST(PKCS7BuilderTest, ReleaseHelpers) {
    QIVTRELAlgorithmList* list = new QIVTRELAlgorithmList;
    list->push_back(new QIVASNAlgorithmID);
    list->push_back(new QIVASNAlgorithmID);
    // The helpers take the address of the pointer so that they can set it to null, which keeps the
    // caller from using the released list.
    QIVTRELPKCS7Builder::releaseObjectList(&list);
    EXPECT_EQ(list, nullptr);

    QIVTRELInternalNameSet* set = new QIVTRELInternalNameSet;
    for (const char* text : {"a\nb", "c\nd", "e\nf"}) {
        QIVTRELInternalName name;
        QIVASNBuffer buffer;
        buffer.append(reinterpret_cast<const unsigned char*>(text), 3);
        ASSERT_EQ(name.Set(nullptr, buffer), 0u);
        int index = 0;
        // The name is a local that ends with each pass, so the set has to keep the three members
        // by itself.
        ASSERT_EQ(set->AddMember(&name, index), 0u);
    }
    EXPECT_EQ(set->GetCount(), 3u);
    QIVTRELPKCS7Builder::releaseNameSet(&set);
    EXPECT_EQ(set, nullptr);
}

// The version stands for the effective key bits: below 256 it comes from a table (40 gives 160,
// 128 gives 58), and from 256 to 1024 it is the number itself. 32 bits is written as the IV alone,
// with no version. For 0 and for more than 1024 no alternative is selected, which reads as -1.
TEST(PKCS7BuilderTest, RC2ParameterVersions) {
    QIVTRELPKCS7Builder builder;
    QIVASNBuffer iv;
    static const unsigned char kIV[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    iv.append(kIV, 8);
    struct Case {
        unsigned bits;
        int selected;
        long version;
    } cases[] = {{32, QIVTRELRC2CBCParameter::IV, 0},       {40, QIVTRELRC2CBCParameter::PARAMS, 160},
                 {56, QIVTRELRC2CBCParameter::PARAMS, 52},  {64, QIVTRELRC2CBCParameter::PARAMS, 120},
                 {128, QIVTRELRC2CBCParameter::PARAMS, 58}, {256, QIVTRELRC2CBCParameter::PARAMS, 256},
                 {300, QIVTRELRC2CBCParameter::PARAMS, 300}, {1024, QIVTRELRC2CBCParameter::PARAMS, 1024},
                 {0, -1, 0},                                {1025, -1, 0},
                 {2000, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        QIVTRELRC2CBCParameter parameter;
        builder.buildRC2CBCParameter(parameter, iv, c.bits);
        EXPECT_EQ(parameter.selected(), c.selected);
        if (c.selected < 0) continue;
        QIVASNCBuffer ivOut;
        if (c.selected == QIVTRELRC2CBCParameter::IV) {
            ASSERT_EQ(parameter.iv.get_value(ivOut), 0);
        } else {
            long version = -1;
            ASSERT_EQ(parameter.params.version.get_value(version), 0);
            EXPECT_EQ(version, c.version);
            ASSERT_EQ(parameter.params.iv.get_value(ivOut), 0);
        }
        EXPECT_EQ(bytes(ivOut), Bytes(kIV, kIV + 8));
    }
    // 128 bits as written: SEQUENCE { INTEGER 58, OCTET STRING IV }.
    QIVTRELRC2CBCParameter parameter;
    builder.buildRC2CBCParameter(parameter, iv, 128);
    EXPECT_EQ(der(parameter), (Bytes{0x30, 0x0d, 0x02, 0x01, 0x3a, 0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}));

    // The versions of 1 to 255 bits are distinct and never one of 256 and
    // above (RFC 2268's table is a permutation of 0 to 255).
    std::vector<bool> seen(256, false);
    for (unsigned bits = 1; bits < 256; ++bits) {
        QIVTRELRC2CBCParameter p;
        builder.buildRC2CBCParameter(p, iv, bits);
        // 32 bits selects the bare IV, so there is no version to read.
        if (bits == 32) continue;
        long version = -1;
        p.params.version.get_value(version);
        // Version starts at -1, so a value that could not be read stops here. Both limits are
        // asserted before the number is used as an index into seen.
        ASSERT_GE(version, 0);
        ASSERT_LT(version, 256);
        EXPECT_FALSE(seen[static_cast<std::size_t>(version)]) << bits;
        seen[static_cast<std::size_t>(version)] = true;
    }
}
