// Credential acquisition when the heap runs out. The program replaces the
// global operator new (the library's calls resolve to it too) with one that
// fails the allocation after the first n, and runs the acquisition with n at
// 0, 1, 2, ... until it succeeds. Every failed run must give the allocation
// status and leave no output set; that it leaves nothing allocated is what
// the sanitizer build's leak check sees.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/failing_new.h"
#include "trel_idup/cred_fixture.h"

namespace {

using trel_c_test::Acquired;
using trel_c_test::Container;
using trel_c_test::Name;
using trel_test::untilItSucceeds;

TEST(AcquireCredOutOfMemory, EveryFailedAllocationReleasesTheOutputs) {
    Container main("main.kdb", trel_fixtures::kMainPassword);
    Name twoLabels(main.userName({"signer", "dataenc"}));
    Name noLabel(main.path());
    struct Case {
        const char* what;
        gss_name_t name;
    };
    const Case cases[] = {{"two labels", twoLabels.get()}, {"path only", noLabel.get()}, {"no name", GSS_C_NO_NAME}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Acquired warmUp;  // first-use state is made outside the counted runs
            warmUp.acquire(main, c.name, TREL_CRED_USAGE_ALL);
            ASSERT_EQ(warmUp.major, GSS_S_COMPLETE) << warmUp.minor;
        }
        // Made and released outside the limit; only the acquisition counts.
        std::optional<Acquired> a;
        a.emplace();
        const long failures = untilItSucceeds(
            [&] {
                a->acquire(main, c.name, TREL_CRED_USAGE_ALL);
                return a->major;
            },
            [&](OM_uint32 major) {
                EXPECT_EQ(major, GSS_S_FAILURE);
                EXPECT_EQ(a->minor, 1u) << "the allocation status";
                EXPECT_EQ(a->cred, GSS_C_NO_CREDENTIAL);
                EXPECT_EQ(a->mechs, GSS_C_NO_OID_SET);
                EXPECT_EQ(a->usage, GSS_C_NO_BUFFER);
                a.emplace();
            });
        ASSERT_EQ(a->major, GSS_S_COMPLETE) << a->minor;
        EXPECT_NE(a->cred, GSS_C_NO_CREDENTIAL);
        // The credential's copy of a name is made with operator new, so runs
        // with a name must have failed somewhere.
        if (c.name != GSS_C_NO_NAME) {
            EXPECT_GT(failures, 0);
        }
    }
}

TEST(NamesOutOfMemory, AFailedCopyIntoANameSetLeavesTheSetAsItWas) {
    Name source("main.kdb\nsigner");
    OM_uint32 minor = 0;
    idup_name_set_t set = idup_create_empty_name_set(&minor);
    ASSERT_NE(set, nullptr);
    int index = 0;
    ASSERT_EQ(idup_add_name_set_member(set, source.get(), &minor, &index), GSS_S_COMPLETE);
    untilItSucceeds([&] { return idup_add_name_set_member(set, source.get(), &minor, &index); },
                    [&](OM_uint32 major) {
                        EXPECT_EQ(major, GSS_S_FAILURE);
                        EXPECT_EQ(minor, 1u);
                        EXPECT_EQ(set->count, 1u);
                    });
    EXPECT_EQ(set->count, 2u);
    idup_release_name_set(&minor, &set);
}

}  // namespace
