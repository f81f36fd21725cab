// Names, name sets and the protection records through the C interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "trel_idup.h"

namespace {

// Follows names, name sets and the protection records from creation to release. Release calls take
// the address of the handle and set it to null, so a second release through the same variable is
// reported as an error instead of freeing twice. Sets keep copies of the names added to them,
// which lets a test release its own name while the set still holds one. importName builds the
// names, checks the expected major status and returns the handle for the caller to release.
gss_name_t importName(const std::string& text, OM_uint32 expectMajor = GSS_S_COMPLETE, gss_OID type = nullptr) {
    OM_uint32 minor = 0;
    gss_buffer_desc buffer{text.size(), const_cast<char*>(text.data())};
    gss_name_t name = nullptr;
    EXPECT_EQ(gss_import_name(&minor, &buffer, type, &name), expectMajor) << text;
    return name;
}

TEST(Names, ImportAndRelease) {
    OM_uint32 minor = 0;
    gss_name_t name = importName("/keys/db.kdb\nalice");
    ASSERT_NE(name, nullptr);

    gss_OID_set mechs = nullptr;
    ASSERT_EQ(gss_inquire_mechs_for_name(&minor, name, &mechs), GSS_S_COMPLETE);
    EXPECT_EQ(mechs->count, 1u);
    gss_release_oid_set(&minor, &mechs);

    EXPECT_EQ(gss_release_name(&minor, &name), GSS_S_COMPLETE);
    EXPECT_EQ(name, nullptr);
    // The handle is null by now. The two release calls answer this differently: GSS_S_BAD_NAME
    // here, GSS_S_FAILURE from idup_release_name.
    EXPECT_EQ(gss_release_name(&minor, &name), GSS_S_BAD_NAME);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(idup_release_name(&minor, &name), GSS_S_FAILURE);
    EXPECT_EQ(idup_release_name_content(&minor, nullptr), GSS_S_FAILURE);
    EXPECT_EQ(minor, 15u);

    gss_buffer_desc text{1, const_cast<char*>("x")};
    // A missing output gives minor 11, unlike a missing input value, which gives 10 below.
    EXPECT_EQ(gss_import_name(&minor, &text, nullptr, nullptr), GSS_S_FAILURE);
    EXPECT_EQ(minor, 11u);
    for (int type : {TREL_OID_NT_ANONYMOUS, TREL_OID_NT_EXPORT_NAME, TREL_OID_MECHANISM}) {
        // An arbitrary non-null address that is compared but not dereferenced. With a null start
        // value, a call that cleared the output would go unnoticed.
        gss_name_t refused = reinterpret_cast<gss_name_t>(&minor);
        EXPECT_EQ(gss_import_name(&minor, &text, TRELGetOID(type), &refused), GSS_S_BAD_NAME);
        EXPECT_EQ(minor, 36u);
        EXPECT_EQ(refused, reinterpret_cast<gss_name_t>(&minor)) << "output untouched";
    }
    gss_buffer_desc none{3, nullptr};
    gss_name_t refused = nullptr;
    EXPECT_EQ(gss_import_name(&minor, &none, nullptr, &refused), GSS_S_BAD_NAME);
    EXPECT_EQ(minor, 10u);

    // Without a name type this text still imports, but the inquiry then refuses the name by its
    // type, with minor 0 and no set.
    gss_name_t anonymous = importName("!@#$%&:TREL-ANONYMOUS:!@#$%&");
    EXPECT_EQ(gss_inquire_mechs_for_name(&minor, anonymous, &mechs), GSS_S_BAD_NAMETYPE);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(mechs, nullptr);
    gss_release_name(&minor, &anonymous);
}

TEST(NameSets, AddRemoveRelease) {
    OM_uint32 minor = 0;
    EXPECT_EQ(idup_create_empty_name_set(nullptr), nullptr);
    idup_name_set_t set = idup_create_empty_name_set(&minor);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->count, 0u);

    gss_name_t alice = importName("db\nalice");
    EXPECT_EQ(idup_remove_name_set_member(set, alice, &minor), GSS_S_FAILURE);
    EXPECT_EQ(minor, 6u);
    int index = 0;
    ASSERT_EQ(idup_add_name_set_member(set, alice, &minor, &index), GSS_S_COMPLETE);
    EXPECT_EQ(index, 1);
    // Sets accept duplicates: the same name goes in twice, and the index reports its one-based
    // place, 1 and then 2.
    ASSERT_EQ(idup_add_name_set_member(set, alice, &minor, &index), GSS_S_COMPLETE);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(set->count, 2u);
    gss_release_name(&minor, &alice);  // the set keeps its copies
    // A fresh import of the same text has its own handle, so the removal must match by content. It
    // takes out one of the two equal members, from a count of 2 down to 1.
    gss_name_t again = importName("db\nalice");
    ASSERT_EQ(idup_remove_name_set_member(set, again, &minor), GSS_S_COMPLETE);
    EXPECT_EQ(set->count, 1u);
    // The index output is required, even though set and name are both valid.
    EXPECT_EQ(idup_add_name_set_member(set, again, &minor, nullptr), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    gss_release_name(&minor, &again);

    EXPECT_EQ(idup_release_name_set(&minor, &set), GSS_S_COMPLETE);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(idup_release_name_set(&minor, &set), GSS_S_FAILURE);
}

TEST(ProtectionRecords, AllocateEmptyAndReleaseOnce) {
    OM_uint32 minor = 0;
    EXPECT_EQ(idup_se_alloc_protect_options(nullptr), nullptr);
    EXPECT_EQ(idup_se_alloc_pidu_information(nullptr), nullptr);
    EXPECT_EQ(idup_alloc_target_info(nullptr), nullptr);

    idup_protect_options_t options = idup_se_alloc_protect_options(&minor);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->protection_type, 0);
    EXPECT_EQ(options->sign_qop, 0u);
    EXPECT_EQ(options->encryption_qop, 0u);
    ASSERT_NE(options->aux_buffer, nullptr);
    EXPECT_EQ(options->aux_buffer->length, 0u);
    // The memory must come from malloc, because the release of the record frees it.
    options->aux_buffer->value = std::malloc(8);  // released with the record
    options->aux_buffer->length = 8;
    EXPECT_EQ(idup_se_release_protect_options(&minor, &options), GSS_S_COMPLETE);
    EXPECT_EQ(options, nullptr);
    EXPECT_EQ(idup_se_release_protect_options(&minor, &options), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);

    idup_pidu_information_t info = idup_se_alloc_pidu_information(&minor);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->protect_options, nullptr);
    ASSERT_NE(info->originator_name, nullptr);
    EXPECT_EQ(info->originator_name->value, nullptr);
    EXPECT_EQ(info->protection_time.tm_year, 0);
    // A real calendar date has a tm_mday of at least 1, so 0 marks a time that has not been filled
    // in.
    EXPECT_EQ(info->protection_time.tm_mday, 0);
    // Gives the release a nested value to free, where a new record has only an empty descriptor.
    info->originator_name->value = std::malloc(4);
    info->originator_name->length = 4;
    EXPECT_EQ(idup_se_release_pidu_information(&minor, &info), GSS_S_COMPLETE);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(idup_se_release_pidu_information(&minor, &info), GSS_S_FAILURE);

    idup_target_info_t targets = idup_alloc_target_info(&minor);
    ASSERT_NE(targets, nullptr);
    ASSERT_NE(targets->target_names, nullptr);
    EXPECT_EQ(targets->target_names->count, 0u);
    EXPECT_EQ(targets->bad_target_count, 0u);
    EXPECT_EQ(targets->bad_targets, nullptr);
    gss_name_t bob = importName("db\nbob");
    int index = 0;
    // Puts a member into the nested set, so releasing the record has to free the set with its copy
    // of the name.
    idup_add_name_set_member(targets->target_names, bob, &minor, &index);
    gss_release_name(&minor, &bob);
    EXPECT_EQ(idup_release_target_info(&minor, &targets), GSS_S_COMPLETE);
    EXPECT_EQ(targets, nullptr);
}

}  // namespace
