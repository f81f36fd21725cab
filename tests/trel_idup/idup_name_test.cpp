// The name and name-set calls: their statuses for missing arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "trel_idup.h"

namespace {

// Calls the name and name-set functions with one argument missing at a time and compares the major
// and minor status with a table. importName supplies the names and hands the caller a handle to
// release. The table's lambdas capture one name, one set and one output handle by reference, so
// the checks after the loop can tell whether a refused call released or wrote any of them. The
// same name and set then serve a real add and a refused removal before they are released.
gss_name_t importName(const char* text) {
    OM_uint32 minor = 0;
    gss_buffer_desc buffer{std::strlen(text), const_cast<char*>(text)};
    gss_name_t name = nullptr;
    EXPECT_EQ(gss_import_name(&minor, &buffer, nullptr, &name), GSS_S_COMPLETE);
    return name;
}

TEST(NameCalls, StatusesOfMissingArguments) {
    gss_name_t alice = importName("db\nalice");
    OM_uint32 m = 0;
    idup_name_set_t set = idup_create_empty_name_set(&m);
    ASSERT_NE(set, nullptr);
    int index = 0;
    gss_buffer_desc text{5, const_cast<char*>("db\nbo")};
    gss_name_t out = nullptr;
    // A handle variable that holds null, passed by address, is a different case from a null
    // pointer to a handle; none and noSet provide the first kind.
    gss_name_t none = nullptr;
    idup_name_set_t noSet = nullptr;

    struct Case {
        const char* what;
        // The argument is the loop's minor variable. Rows marked nullMinor ignore it and pass a
        // null pointer themselves.
        std::function<OM_uint32(OM_uint32*)> call;
        OM_uint32 major;
        OM_uint32 minor;  // ignored for a null minor pointer
        bool nullMinor;
    };
    const Case cases[] = {
        {"import, null minor", [&](OM_uint32*) { return gss_import_name(nullptr, &text, nullptr, &out); },
         GSS_S_FAILURE, 0, true},
        {"import, no text", [&](OM_uint32* mi) { return gss_import_name(mi, nullptr, nullptr, &out); },
         GSS_S_BAD_NAME, 10, false},
        {"release, null minor", [&](OM_uint32*) { return gss_release_name(nullptr, &alice); }, GSS_S_FAILURE, 0, true},
        {"release, no pointer", [&](OM_uint32* mi) { return gss_release_name(mi, nullptr); }, GSS_S_BAD_NAME, 10, false},
        {"idup release, no name", [&](OM_uint32* mi) { return idup_release_name(mi, &none); }, GSS_S_FAILURE, 10, false},
        {"release content", [&](OM_uint32* mi) { return idup_release_name_content(mi, alice); }, GSS_S_FAILURE, 15,
         false},
        {"release content, null minor", [&](OM_uint32*) { return idup_release_name_content(nullptr, alice); },
         GSS_S_FAILURE, 0, true},
        {"add, null minor", [&](OM_uint32*) { return idup_add_name_set_member(set, alice, nullptr, &index); },
         GSS_S_FAILURE, 0, true},
        {"add, no set", [&](OM_uint32* mi) { return idup_add_name_set_member(nullptr, alice, mi, &index); },
         GSS_S_FAILURE, 10, false},
        {"add, no member", [&](OM_uint32* mi) { return idup_add_name_set_member(set, nullptr, mi, &index); },
         GSS_S_FAILURE, 10, false},
        {"remove, no set", [&](OM_uint32* mi) { return idup_remove_name_set_member(nullptr, alice, mi); },
         GSS_S_FAILURE, 10, false},
        {"remove, no member", [&](OM_uint32* mi) { return idup_remove_name_set_member(set, nullptr, mi); },
         GSS_S_FAILURE, 10, false},
        {"remove, null minor", [&](OM_uint32*) { return idup_remove_name_set_member(set, alice, nullptr); },
         GSS_S_FAILURE, 0, true},
        {"release set, no pointer", [&](OM_uint32* mi) { return idup_release_name_set(mi, nullptr); }, GSS_S_FAILURE,
         10, false},
        {"release set, no set", [&](OM_uint32* mi) { return idup_release_name_set(mi, &noSet); }, GSS_S_FAILURE, 10,
         false},
        {"release set, null minor", [&](OM_uint32*) { return idup_release_name_set(nullptr, &set); }, GSS_S_FAILURE, 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No row expects 99, so a row that expects 10 or 15 fails if the call leaves the minor
        // status unwritten.
        OM_uint32 minor = 99;
        EXPECT_EQ(c.call(&minor), c.major);
        EXPECT_EQ(minor, c.nullMinor ? 99u : c.minor);
    }
    // Both handles went by address to release calls with a null minor pointer. Had one of those
    // calls acted, the handle would be null here and the steps below would have nothing to work
    // on.
    EXPECT_NE(alice, nullptr) << "a call without a minor pointer does nothing";
    EXPECT_NE(set, nullptr);
    EXPECT_EQ(out, nullptr);

    // Removing a name the set does not hold leaves the set as it was.
    ASSERT_EQ(idup_add_name_set_member(set, alice, &m, &index), GSS_S_COMPLETE);
    gss_name_t bob = importName("db\nbob");
    // Kept to show that the refused removal of bob leaves alice's entry itself in place, not just
    // a count of 1.
    gss_name_t first = set->first_member;
    EXPECT_EQ(idup_remove_name_set_member(set, bob, &m), GSS_S_FAILURE);
    EXPECT_EQ(m, 6u);
    EXPECT_EQ(set->count, 1u);
    EXPECT_EQ(set->first_member, first);

    gss_release_name(&m, &bob);
    gss_release_name(&m, &alice);
    EXPECT_EQ(idup_release_name_set(&m, &set), GSS_S_COMPLETE);
    EXPECT_EQ(m, 0u);
    EXPECT_EQ(set, nullptr);
}

}  // namespace
