// convert_dn_to_user_name: subject names back to a user name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "trel_idup/cred_fixture.h"

namespace {

using trel_c_test::Acquired;
using trel_c_test::Container;
using trel_c_test::Environment;
using trel_c_test::Name;

// The subject name of the record bearing `label`, through a credential.
std::string subjectOf(const Container& container, const char* label) {
    // The user name lists a single label, so the subject that comes back belongs to that record.
    Name name(container.userName({label}));
    Acquired a;
    a.acquire(container, name.get(), TREL_CRED_USAGE_ALL);
    EXPECT_EQ(a.major, GSS_S_COMPLETE) << label;
    OM_uint32 minor = 0;
    gss_buffer_t dn = nullptr;
    EXPECT_EQ(convert_name_to_dn(&minor, a.cred, &dn), GSS_S_COMPLETE) << label;
    // The text is copied before the buffer is released; a null result becomes an empty string.
    std::string text = dn ? static_cast<char*>(dn->value) : "";
    idup_release_buffer(&minor, &dn);
    return text;
}

TEST(ConvertDNToUserName, LabelsOfTheNamedSubjects) {
    Container main("main.kdb", trel_fixtures::kMainPassword);
    const std::string signer = subjectOf(main, "signer");
    const std::string dataenc = subjectOf(main, "dataenc");
    ASSERT_NE(signer.find("CN=TREL Test Signer"), std::string::npos) << signer;

    Acquired a;
    // Without a name the credential is not narrowed to one label, so the subjects of both signer
    // and dataenc can be found through it.
    a.acquire(main, GSS_C_NO_NAME, TREL_CRED_USAGE_ALL);
    // Declared after the credential so that it is destroyed first, since the environment rests on
    // it.
    Environment env;
    env.establish(a.cred);
    ASSERT_EQ(env.major, GSS_S_COMPLETE);

    const std::string& path = main.path();
    struct Case {
        const char* what;
        std::string list;
        bool ok;
        std::string userName;
    };
    // The result is the database path, then one label per subject in the order of the list, not of
    // the database. A final line feed is carried over into the result, while an empty piece at the
    // start or in the middle is refused. One bad piece fails the whole call: in the row with an
    // empty piece both subjects are valid, yet no partial name is returned.
    const Case cases[] = {
        {"one subject", signer, true, path + "\nsigner"},
        {"two subjects", signer + "\n" + dataenc, true, path + "\nsigner\ndataenc"},
        {"a trailing line feed", dataenc + "\n" + signer + "\n", true, path + "\ndataenc\nsigner\n"},
        {"an empty list: the container line alone", "", true, path + "\n"},
        {"text ends at a NUL", signer + std::string(1, '\0') + "junk", true, path + "\nsigner"},
        // A subject name must be a record's whole subject: its beginning
        // names somebody else's record as readily as the right one.
        {"a subject cut short", signer.substr(0, signer.size() - 3), false, ""},
        {"only the first RDN", signer.substr(0, signer.find(',')), false, ""},
        {"a subject with more after it", signer + ", CN=x", false, ""},
        {"an empty piece", signer + "\n\n" + dataenc, false, ""},
        {"a leading line feed", "\n" + signer, false, ""},
        {"an unknown subject", "CN=Nobody, C=DE", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The minor status and the output start with values that no case expects, so the checks
        // below prove that the call sets them on success and clears the output on failure.
        OM_uint32 minor = 99;
        gss_buffer_desc list{c.list.size(), const_cast<char*>(c.list.data())};
        gss_buffer_desc out{7, &minor};
        OM_uint32 major = convert_dn_to_user_name(&minor, env.env, &list, &out);
        if (!c.ok) {
            EXPECT_EQ(major, GSS_S_FAILURE);
            EXPECT_EQ(minor, 10u);
            EXPECT_EQ(out.length, 0u);
            EXPECT_EQ(out.value, nullptr);
            // A failed call leaves a null buffer, so there is nothing to release.
            continue;
        }
        ASSERT_EQ(major, GSS_S_COMPLETE);
        EXPECT_EQ(minor, 0u);
        ASSERT_EQ(out.length, c.userName.size() + 1) << "the NUL is counted";
        // Reading as a C string stops at the first NUL, so together with the length check this
        // rules out a NUL inside the text.
        EXPECT_EQ(std::string(static_cast<char*>(out.value)), c.userName);
        gss_release_buffer(&minor, &out);
    }
}

TEST(ConvertDNToUserName, ExpiryAndArguments) {
    Container main("main.kdb", trel_fixtures::kMainPassword);
    const std::string signer = subjectOf(main, "signer");
    gss_buffer_desc list{signer.size(), const_cast<char*>(signer.data())};
    gss_buffer_desc out{0, nullptr};
    OM_uint32 minor = 0;

    Acquired shortLived;
    // The last argument is the requested lifetime in seconds.
    shortLived.acquire(main, GSS_C_NO_NAME, TREL_CRED_USAGE_ALL, 1);
    Environment env;
    env.establish(shortLived.cred);
    ASSERT_EQ(env.major, GSS_S_COMPLETE);
    // The same list must succeed once while the credential is fresh; otherwise the later failure
    // could come from the list and not from expiry.
    ASSERT_EQ(convert_dn_to_user_name(&minor, env.env, &list, &out), GSS_S_COMPLETE);
    gss_release_buffer(&minor, &out);
    // Wait until the one-second credential has expired.
    for (int i = 0; i < 30; ++i) {
        // Polls up to 30 times at 100 ms, about three seconds in all, and stops at the first
        // refusal. If expiry never shows, the check after the loop fails.
        if (convert_dn_to_user_name(&minor, env.env, &list, &out) != GSS_S_COMPLETE) break;
        // Every successful round allocates a new result, which must be released before out is
        // reused.
        gss_release_buffer(&minor, &out);
        usleep(100 * 1000);
    }
    EXPECT_EQ(convert_dn_to_user_name(&minor, env.env, &list, &out), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u) << "an expired credential is reported as a bad argument";

    // A null pointer with a nonzero length, unlike the empty list of the other test, which has
    // length 0 and is accepted.
    gss_buffer_desc noValue{4, nullptr};
    EXPECT_EQ(convert_dn_to_user_name(&minor, env.env, nullptr, &out), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(convert_dn_to_user_name(&minor, env.env, &noValue, &out), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(convert_dn_to_user_name(&minor, env.env, &list, nullptr), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(convert_dn_to_user_name(&minor, nullptr, &list, &out), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    // With no place for the minor status, only the major status can report the error.
    EXPECT_EQ(convert_dn_to_user_name(nullptr, env.env, &list, &out), GSS_S_FAILURE);
}

}  // namespace
