// OIDs, OID sets, buffers and mechanism inquiries through the C interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "trel_idup.h"

namespace {

// Checks OID and text conversion, OID sets, the mechanism inquiries and the release of buffers.
// TRELGetOID hands out shared table entries, which serve as inputs and which gss_release_oid
// refuses to free, while OIDs, sets and texts created by the calls belong to the test and go back
// through the matching release call. textBuffer wraps characters without copying them and takes
// the length separately, so a text can run past a NUL or stop short of it.
gss_buffer_desc textBuffer(const char* s, size_t length) { return gss_buffer_desc{length, const_cast<char*>(s)}; }

TEST(OIDCalls, TextRoundTripsAndTableEntriesAreNeverFreed) {
    // Starts at a value other than 0, to show that success writes the minor status.
    OM_uint32 minor = 99;
    gss_buffer_t text = nullptr;
    ASSERT_EQ(gss_oid_to_str(&minor, TRELGetOID(TREL_OID_MECHANISM), &text), GSS_S_COMPLETE);
    EXPECT_EQ(minor, 0u);
    ASSERT_NE(text, nullptr);
    // The 20 characters do not include the terminating NUL, yet the comparison below needs that
    // NUL to be there.
    EXPECT_EQ(text->length, 20u);
    EXPECT_STREQ(static_cast<char*>(text->value), "{1 2 840 113549 1 7}");
    EXPECT_EQ(idup_release_buffer(&minor, &text), GSS_S_COMPLETE);
    EXPECT_EQ(text, nullptr);

    // The text ends at its length or its first NUL.
    const char dotted[] = "1.2.840.113549.1.7\0garbage";
    // The first length is 26 and covers the NUL at index 18 and the garbage behind it; the second
    // is 18 and ends right before the NUL. Both must give the same OID.
    for (size_t length : {sizeof dotted - 1, size_t{18}}) {
        gss_buffer_desc in = textBuffer(dotted, length);
        gss_OID oid = nullptr;
        ASSERT_EQ(gss_str_to_oid(&minor, &in, &oid), GSS_S_COMPLETE);
        ASSERT_NE(oid, nullptr);
        // The result is a new OID even though the table has an equal one, and that is why it can
        // be released.
        EXPECT_NE(oid, TRELGetOID(TREL_OID_MECHANISM));
        ASSERT_EQ(oid->length, 8u);
        EXPECT_EQ(std::memcmp(oid->elements, TRELGetOID(TREL_OID_MECHANISM)->elements, 9), 0);
        EXPECT_EQ(gss_release_oid(&minor, &oid), GSS_S_COMPLETE);
        EXPECT_EQ(oid, nullptr);
    }

    gss_OID entry = TRELGetOID(TREL_OID_MECHANISM);
    EXPECT_EQ(gss_release_oid(&minor, &entry), GSS_S_FAILURE);
    EXPECT_EQ(minor, 25u);
    // The refused release leaves the caller's pointer as it was, unlike a successful one, which
    // sets it to null.
    EXPECT_EQ(entry, TRELGetOID(TREL_OID_MECHANISM));
    gss_OID none = nullptr;
    EXPECT_EQ(gss_release_oid(&minor, &none), GSS_S_FAILURE);
    EXPECT_EQ(minor, 25u);
}

TEST(OIDCalls, BadArgumentsAndUnreadableOIDs) {
    OM_uint32 minor = 0;
    gss_OID oid = TRELGetOID(0);
    // Both outputs start non-null, so the null checks below prove that a failed conversion clears
    // them.
    gss_buffer_t text = reinterpret_cast<gss_buffer_t>(&minor);
    gss_buffer_desc bad = textBuffer("1..2", 4);
    EXPECT_EQ(gss_str_to_oid(&minor, &bad, &oid), GSS_S_FAILURE);
    EXPECT_EQ(minor, 38u);
    EXPECT_EQ(oid, nullptr);

    // In an encoded OID a set high bit means that the number continues in the next byte. 0x86 has
    // that bit set and is the last byte, so the number has no end.
    unsigned char truncated[] = {0x2a, 0x86};
    gss_OID_desc broken{2, truncated};
    EXPECT_EQ(gss_oid_to_str(&minor, &broken, &text), GSS_S_FAILURE);
    EXPECT_EQ(minor, 38u);
    EXPECT_EQ(text, nullptr);

    gss_buffer_desc nullValue{3, nullptr};
    // The calls run while this array is initialised; the loop afterwards only compares the stored
    // statuses.
    const struct { const char* what; OM_uint32 major; } cases[] = {
        {"str_to_oid null output", gss_str_to_oid(&minor, &bad, nullptr)},
        {"str_to_oid null value", gss_str_to_oid(&minor, &nullValue, &oid)},
        {"oid_to_str null oid", gss_oid_to_str(&minor, nullptr, &text)},
        {"release_oid null", gss_release_oid(&minor, nullptr)},
        {"release_buffer null", gss_release_buffer(&minor, nullptr)},
        {"idup_release_buffer null", idup_release_buffer(&minor, nullptr)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.major, GSS_S_FAILURE) << c.what;

    // A null minor-status pointer does nothing at all.
    gss_OID_set set = nullptr;
    EXPECT_EQ(gss_create_empty_oid_set(nullptr, &set), GSS_S_FAILURE);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(gss_indicate_mechs(nullptr, &set), GSS_S_FAILURE);
    EXPECT_EQ(set, nullptr);
}

TEST(OIDSets, AddTestReleaseAndDuplicates) {
    OM_uint32 minor = 0;
    EXPECT_EQ(gss_create_empty_oid_set(&minor, nullptr), GSS_S_FAILURE);
    EXPECT_EQ(minor, 1u);

    gss_OID_set set = nullptr;
    ASSERT_EQ(gss_create_empty_oid_set(&minor, &set), GSS_S_COMPLETE);
    // Neither 0 nor 1, so a call that leaves the result unwritten is noticed.
    int present = 7;
    EXPECT_EQ(gss_test_oid_set_member(&minor, TRELGetOID(7), set, &present), GSS_S_COMPLETE);
    EXPECT_EQ(present, 0);

    ASSERT_EQ(gss_add_oid_set_member(&minor, TRELGetOID(7), &set), GSS_S_COMPLETE);
    // The copy is a descriptor at another address, and the set holds its own element bytes, so the
    // duplicate can only be found by content. Adding it succeeds without growing the set: three
    // adds give a count of 2.
    gss_OID_desc copy = *TRELGetOID(7);
    ASSERT_EQ(gss_add_oid_set_member(&minor, &copy, &set), GSS_S_COMPLETE);
    ASSERT_EQ(gss_add_oid_set_member(&minor, TRELGetOID(1), &set), GSS_S_COMPLETE);
    EXPECT_EQ(set->count, 2u);
    EXPECT_NE(set->elements[0].elements, TRELGetOID(7)->elements) << "elements own copies";

    // The element pointer is valid; the length of 0 alone makes both the add and the test fail.
    gss_OID_desc empty{0, copy.elements};
    EXPECT_EQ(gss_add_oid_set_member(&minor, &empty, &set), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(gss_test_oid_set_member(&minor, &empty, set, &present), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);

    EXPECT_EQ(gss_test_oid_set_member(&minor, &copy, set, &present), GSS_S_COMPLETE);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(gss_test_oid_set_member(&minor, TRELGetOID(6), set, &present), GSS_S_COMPLETE);
    EXPECT_EQ(present, 0);

    EXPECT_EQ(gss_release_oid_set(&minor, &set), GSS_S_COMPLETE);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(gss_release_oid_set(&minor, &set), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
}

TEST(MechanismInquiries, TheMechanismAndItsNameType) {
    OM_uint32 minor = 0;
    gss_OID_set set = nullptr;
    ASSERT_EQ(gss_indicate_mechs(&minor, &set), GSS_S_COMPLETE);
    ASSERT_EQ(set->count, 1u);
    int present = 0;
    gss_test_oid_set_member(&minor, TRELGetOID(TREL_OID_MECHANISM), set, &present);
    EXPECT_EQ(present, 1);
    gss_release_oid_set(&minor, &set);

    // A copied descriptor shows that the mechanism is not recognised by the address of its table
    // entry.
    gss_OID_desc mechCopy = *TRELGetOID(TREL_OID_MECHANISM);
    ASSERT_EQ(gss_inquire_names_for_mech(&minor, &mechCopy, &set), GSS_S_COMPLETE);
    ASSERT_EQ(set->count, 1u);
    gss_test_oid_set_member(&minor, TRELGetOID(TREL_OID_NT_USER_NAME), set, &present);
    EXPECT_EQ(present, 1);
    gss_release_oid_set(&minor, &set);

    // An OID that is in the table but is no mechanism gets minor 24 and no set.
    EXPECT_EQ(gss_inquire_names_for_mech(&minor, TRELGetOID(TREL_OID_PKCS7_DATA), &set), GSS_S_FAILURE);
    EXPECT_EQ(minor, 24u);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(gss_indicate_mechs(&minor, nullptr), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(gss_inquire_mechs_for_name(&minor, nullptr, &set), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
}

TEST(Buffers, ReleaseLeavesOrFreesTheDescriptor) {
    OM_uint32 minor = 0;
    // gss_release_buffer frees the value and resets the descriptor, so the descriptor itself may
    // live on the stack. idup_release_buffer_content does the same below.
    gss_buffer_desc buffer{5, std::malloc(5)};
    EXPECT_EQ(gss_release_buffer(&minor, &buffer), GSS_S_COMPLETE);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(buffer.value, nullptr);
    buffer.value = std::malloc(3);
    buffer.length = 3;
    EXPECT_EQ(idup_release_buffer_content(&minor, &buffer), GSS_S_COMPLETE);
    EXPECT_EQ(buffer.value, nullptr);

    // idup_release_buffer frees the descriptor along with its value, so here both must come from
    // malloc.
    gss_buffer_t owned = static_cast<gss_buffer_t>(std::malloc(sizeof(gss_buffer_desc)));
    owned->value = std::malloc(4);
    owned->length = 4;
    EXPECT_EQ(idup_release_buffer(&minor, &owned), GSS_S_COMPLETE);
    EXPECT_EQ(owned, nullptr);
}

}  // namespace
