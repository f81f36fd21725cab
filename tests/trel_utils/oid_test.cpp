/*
 * Converts object identifiers between DER descriptors, arc lists, text and the platform's ASN.1
 * object, and checks that nothing is lost or wrongly accepted on the way. The arc list is the hub:
 * conversions read into it or write out of it, and refused DER is expected to leave it empty.
 * Table entries are static, whereas the descriptors and strings made by the conversions are
 * allocated and freed by the tests. The last test maps quality-of-protection values to cipher
 * entries and back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/asn1/qivasnobjectid.h"
#include "trel_status.h"
#include "trel_utils/src/treloid.h"

namespace {

// Indexed like the library's table, so the order here is part of the test. One text too many does
// not compile, and one too few leaves a null pointer at the end, which trel_oid_from_string
// refuses.
const char* const kTableTexts[TREL_OID_COUNT] = {
    "1.3.6.1.5.6.4",
    "1.2.840.113554.1.2.1.1",
    "1.2.840.113554.1.2.1.2",
    "1.2.840.113554.1.2.1.3",
    "1.3.6.1.5.6.2",
    "1.2.840.113554.1.2.1.4",
    "1.3.6.1.5.6.3",
    "1.2.840.113549.1.7",
    "1.2.840.113549.1.7.1",
    "1.2.840.113549.1.7.2",
    "1.2.840.113549.1.7.3",
    "1.2.840.113549.1.7.4",
    "1.2.840.113549.1.7.5",
    "1.2.840.113549.1.7.6",
    "1.2.840.113549.1.9.3",
    "1.2.840.113549.1.9.4",
    "1.2.840.113549.1.9.5",
    "1.2.840.113549.3.2",
    "1.2.840.113549.3.7",
    "1.3.14.3.2.7",
    "1.2.840.113549.1.1.5",
    "1.3.14.3.2.26",
    "1.3.6.1.5.7.1.1",
    "1.3.6.1.5.7.1.3",
    "1.3.6.1.5.7.3.1",
    "1.3.6.1.5.7.3.3",
    "1.3.6.1.5.7.4.1",
    "1.3.6.1.5.7.4.3",
    "1.3.6.1.5.7.1.2",
    "1.3.6.1.5.7.1.4",
    "1.3.6.1.5.7.3.2",
    "1.3.6.1.5.7.3.4",
    "1.3.6.1.5.7.4.2",
    "1.3.6.1.5.7.4.4",
    "1.3.6.1.5.7.7.1",
    "1.3.6.1.5.7.7.2",
    "1.2.840.113549.3.4",
    "1.2.840.113549.2.5",
    "1.2.840.113549.1.1.1",
    "1.2.840.113549.2.2",
    "2.16.840.1.101.3.4.1.2",
    "2.16.840.1.101.3.4.1.42",
};

// Holds a TRELOIDArcs and releases it on every path out.
struct Arcs {
    Arcs() { trel_oid_init(&a); }
    ~Arcs() { trel_oid_release(&a); }
    std::vector<OM_uint32> values() const { return std::vector<OM_uint32>(a.arcs, a.arcs + a.count); }
    TRELOIDArcs a;
};

std::string toString(const TRELOIDArcs& a) {
    char* text = nullptr;
    EXPECT_EQ(trel_oid_to_string(&a, &text), 0);
    std::string s = text ? text : "";
    // The text is allocated by the conversion and already copied into s; free accepts the null
    // that may be left after a failure.
    std::free(text);
    return s;
}

TEST(OIDTable, EveryEntryRoundTripsThroughArcsAndText) {
    for (int i = 0; i < TREL_OID_COUNT; ++i) {
        SCOPED_TRACE(i);
        gss_OID entry = TRELGetOID(i);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry, TRELGetOID(i));
        EXPECT_EQ(trel_oid_is_static(entry), entry);
        // Reads one octet past the counted length: the entries carry a NUL there that length
        // leaves out.
        EXPECT_EQ(static_cast<const unsigned char*>(entry->elements)[entry->length], 0) << "trailing NUL";

        Arcs fromDer, fromDotted, fromBraces;
        ASSERT_EQ(trel_oid_from_gss(&fromDer.a, entry), 0);
        ASSERT_EQ(trel_oid_from_string(&fromDotted.a, kTableTexts[i]), 0);
        EXPECT_EQ(fromDer.values(), fromDotted.values()) << kTableTexts[i];
        std::string braces = toString(fromDer.a);
        ASSERT_EQ(trel_oid_from_string(&fromBraces.a, braces.c_str()), 0) << braces;
        EXPECT_TRUE(trel_oid_equal(&fromBraces.a, &fromDer.a));

        gss_OID back = nullptr;
        ASSERT_EQ(trel_oid_to_gss(&fromBraces.a, &back), 0);
        ASSERT_EQ(back->length, entry->length);
        // The extra octet takes the trailing NUL into the comparison, so a converted descriptor
        // must have one as well.
        EXPECT_EQ(std::memcmp(back->elements, entry->elements, entry->length + 1), 0);
        EXPECT_TRUE(trel_gss_oid_equal(entry, back));
        // back has the same content as the entry yet is not static, so the lookup does not go by
        // value.
        EXPECT_EQ(trel_oid_is_static(back), nullptr);
        // Descriptor and elements are separate blocks. The elements go first, since their address
        // is held in the descriptor.
        std::free(back->elements);
        std::free(back);
    }
}

TEST(OIDTable, OutOfRangeIndexesGiveNull) {
    EXPECT_EQ(TRELGetOID(-1), nullptr);
    // The table's indexes run from 0 to 41, so 42 is the first one past the end.
    EXPECT_EQ(TRELGetOID(42), nullptr);
    EXPECT_EQ(trel_oid_is_static(nullptr), nullptr);
    // The encoding of 2.16.840.1.101.3.4.1.42: 0x60 is 2 * 40 + 16, and 0x86 0x48 is 6 * 128 + 72
    // = 840.
    const unsigned char aes256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2a};
    ASSERT_EQ(TRELGetOID(41)->length, sizeof aes256);
    EXPECT_EQ(std::memcmp(TRELGetOID(41)->elements, aes256, sizeof aes256), 0);
}

struct TextCase {
    const char* text;
    int status;
    std::vector<OM_uint32> arcs;
};

TEST(OIDText, ValidAndInvalidForms) {
    const std::vector<OM_uint32> pkcs7 = {1, 2, 840, 113549, 1, 7};
    // Arcs are joined either by single dots without braces or by single spaces inside braces, with
    // no mixing and nothing outside. Leading zeros do not change the value, so 0840 reads as 840.
    // The largest arc is 4294967295, which fills 32 bits; one more is refused.
    const TextCase cases[] = {
        {"{1 2 840 113549 1 7}", 0, pkcs7},
        {"1.2.840.113549.1.7", 0, pkcs7},
        {"01.2.840.113549.1.7", 0, pkcs7},
        {"1.2.0840.113549.1.7", 0, pkcs7},
        {"2.5.4.0", 0, {2, 5, 4, 0}},
        {"{1 2 0}", 0, {1, 2, 0}},
        {"0.9.2342.19200300.100.1.1", 0, {0, 9, 2342, 19200300, 100, 1, 1}},
        {"1.2.4294967295", 0, {1, 2, 4294967295u}},
        {"1.2.4294967296", 38, {}},
        {"{1.2.840}", 38, {}},
        {"1 2 840", 38, {}},
        {"{1 2 840", 38, {}},
        {"{1  2 840}", 38, {}},
        {"{1 2 840} ", 38, {}},
        {"{ 1 2}", 38, {}},
        {"{1 2 }", 38, {}},
        {"1..2", 38, {}},
        {".1.2", 38, {}},
        {"1.2.", 38, {}},
        {"", 38, {}},
        {"{", 38, {}},
        {"{}", 38, {}},
        {"1.2.a", 38, {}},
        {"1.-2", 38, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Arcs arcs;
        EXPECT_EQ(trel_oid_from_string(&arcs.a, c.text), c.status);
        if (c.status == 0) {
            EXPECT_EQ(arcs.values(), c.arcs);
        }
    }
    Arcs none;
    EXPECT_EQ(trel_oid_from_string(&none.a, nullptr), TREL_S_BAD_OID);
}

TEST(OIDText, BracesFormIsTheOnlyOutput) {
    Arcs arcs;
    ASSERT_EQ(trel_oid_from_string(&arcs.a, "1.2.840.113549.1.7"), 0);
    EXPECT_EQ(toString(arcs.a), "{1 2 840 113549 1 7}");
    gss_OID der = nullptr;
    ASSERT_EQ(trel_oid_to_gss(&arcs.a, &der), 0);
    EXPECT_TRUE(trel_gss_oid_equal(der, TRELGetOID(TREL_OID_MECHANISM)));
    // One octet for 1.2, two for 840, three for 113549 and one each for 1 and 7.
    EXPECT_EQ(der->length, 8u);
    std::free(der->elements);
    std::free(der);
}

struct DerCase {
    const char* what;
    std::vector<unsigned char> content;
};

TEST(OIDDer, MalformedContentIsRefused) {
    // Numbers are in base 128, with the top bit set on all but their last octet. In the arc case
    // 0x90 contributes 16 * 128^4 = 2^32, one above the largest arc. In the last case the value is
    // 2^32 + 80, and taking off the 80 for a first arc of 2 leaves 2^32 again.
    const DerCase cases[] = {
        {"empty", {}},
        {"truncated last subidentifier", {0x2a, 0x86}},
        {"only a continuation byte", {0x86}},
        {"leading 0x80 padding", {0x2a, 0x80, 0x01}},
        {"padding on the first subidentifier", {0x80, 0x2a}},
        {"arc above 2^32-1", {0x2a, 0x90, 0x80, 0x80, 0x80, 0x00}},
        {"first subidentifier beyond 80 + 2^32-1", {0x90, 0x80, 0x80, 0x80, 0x50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gss_OID_desc desc{static_cast<OM_uint32>(c.content.size()),
                          const_cast<unsigned char*>(c.content.data())};
        Arcs arcs;
        arcs.a.count = 0;
        EXPECT_EQ(trel_oid_from_gss(&arcs.a, &desc), TREL_S_BAD_OID);
        EXPECT_EQ(arcs.a.count, 0u);
        EXPECT_FALSE(trel_oid_equal_gss(&arcs.a, &desc)) << "an undecodable OID equals nothing";
    }
    // Claims 8 octets but points at none. Entry 7 is also 8 octets long, so the lengths do not
    // settle the comparison below and the null has to be noticed.
    gss_OID_desc nullElements{8, nullptr};
    Arcs arcs;
    EXPECT_EQ(trel_oid_from_gss(&arcs.a, &nullElements), TREL_S_BAD_OID);
    EXPECT_EQ(trel_oid_from_gss(&arcs.a, nullptr), TREL_S_BAD_OID);
    EXPECT_FALSE(trel_gss_oid_equal(&nullElements, TRELGetOID(7)));
    EXPECT_TRUE(trel_gss_oid_equal(&nullElements, &nullElements)) << "the same descriptor";
}

TEST(OIDDer, TwoArcFirstSubidentifierSplitsByRange) {
    // The first number holds two arcs as 40 * first + second. Below 40 the first arc is 0, from 40
    // to 79 it is 1, and from 80 on it is 2, where the second may exceed 39: 0x88 0x37 is 8 * 128
    // + 55 = 1079, which gives 2.999.
    const struct { std::vector<unsigned char> content; std::vector<OM_uint32> arcs; } cases[] = {
        {{0x27}, {0, 39}},
        {{0x28}, {1, 0}},
        {{0x4f}, {1, 39}},
        {{0x50}, {2, 0}},
        {{0x88, 0x37}, {2, 999}},
    };
    for (const auto& c : cases) {
        gss_OID_desc desc{static_cast<OM_uint32>(c.content.size()), const_cast<unsigned char*>(c.content.data())};
        Arcs arcs;
        ASSERT_EQ(trel_oid_from_gss(&arcs.a, &desc), 0);
        EXPECT_EQ(arcs.values(), c.arcs);
    }
}

TEST(OIDAsn, PlatformObjectConversionCopiesArcs) {
    const unsigned long wide[] = {1, 2, 840, 113549, 1, 7, 2};
    QIVASNObjectID oid(wide, 7);
    Arcs arcs;
    ASSERT_EQ(trel_oid_from_asn(&arcs.a, oid), 0);
    EXPECT_EQ(arcs.values(), (std::vector<OM_uint32>{1, 2, 840, 113549, 1, 7, 2}));
    EXPECT_TRUE(trel_oid_equal_asn(&arcs.a, oid));
    EXPECT_TRUE(trel_oid_equal_gss(&arcs.a, TRELGetOID(TREL_OID_PKCS7_SIGNED_DATA)));
    QIVASNObjectID back;
    ASSERT_EQ(trel_oid_to_asn(&arcs.a, back), 0);
    EXPECT_TRUE(back.is_equal(oid));

    QIVASNObjectID empty;
    // arcs still holds the seven from above. An empty object has to replace them with nothing and
    // still count as success.
    ASSERT_EQ(trel_oid_from_asn(&arcs.a, empty), 0);
    EXPECT_EQ(arcs.a.count, 0u);
    EXPECT_EQ(arcs.a.arcs, nullptr);
}

TEST(QualityOfProtection, EncryptionMapsToAlgorithmsAndBack) {
    // Several values share a cipher, so the way back cannot restore them: 0x000 and 0x500 both
    // select triple DES and return as 0x100, and 0x400 returns as 0x200.
    const struct { OM_uint32 qop; int index; unsigned bits; OM_uint32 back; } cases[] = {
        {0x000, TREL_OID_DES_EDE3_CBC, 64, 0x100}, {0x100, TREL_OID_DES_EDE3_CBC, 64, 0x100},
        {0x200, TREL_OID_DES_CBC, 64, 0x200},      {0x300, TREL_OID_RC2_CBC, 128, 0x300},
        {0x400, TREL_OID_DES_CBC, 64, 0x200},      {0x500, TREL_OID_DES_EDE3_CBC, 64, 0x100},
        {0x600, TREL_OID_RC4, 128, 0x600},         {0x700, TREL_OID_AES128_CBC, 128, 0x700},
        {0x800, TREL_OID_AES256_CBC, 256, 0x800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qop);
        gss_OID alg = nullptr;
        unsigned bits = 1;
        ASSERT_EQ(trel_qop_to_oid(c.qop, &alg, &bits), 0);
        EXPECT_EQ(alg, TRELGetOID(c.index));
        EXPECT_EQ(bits, c.bits);
        OM_uint32 qop = 0;
        EXPECT_EQ(trel_oid_to_qop(alg, &qop), 0);
        EXPECT_EQ(qop, c.back);
    }
    for (OM_uint32 bad : {0x1F00u, 0x900u, 0x101u, 0xFFFFFFFFu}) {
        gss_OID alg = TRELGetOID(0);
        // Both outputs start with plausible values, so the checks show that a refusal overwrites
        // them with null and 0.
        unsigned bits = 5;
        EXPECT_EQ(trel_qop_to_oid(bad, &alg, &bits), TREL_S_BAD_QOP);
        EXPECT_EQ(alg, nullptr);
        EXPECT_EQ(bits, 0u);
    }
    OM_uint32 qop = 0;
    EXPECT_EQ(trel_oid_to_qop(nullptr, &qop), TREL_S_BAD_QOP);
    // A failed lookup writes 0x1F00, which trel_qop_to_oid refuses in turn, as the loop above
    // shows.
    EXPECT_EQ(qop, 0x1F00u);
    qop = 0;
    EXPECT_EQ(trel_oid_to_qop(TRELGetOID(TREL_OID_SHA1), &qop), TREL_S_BAD_QOP);
    EXPECT_EQ(qop, 0x1F00u);
    // A copy at another address maps by value.
    gss_OID_desc copy = *TRELGetOID(TREL_OID_AES128_CBC);
    // The copy has its own descriptor but shares the table's octets, so there is nothing to free.
    EXPECT_EQ(trel_oid_to_qop(&copy, &qop), 0);
    EXPECT_EQ(qop, 0x700u);
}

}  // namespace
