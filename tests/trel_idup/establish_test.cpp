// Credential containers through the C interface.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/child.h"
#include "support/fixtures.h"
#include "support/tempdir.h"
#include "trel_idup.h"

namespace {

// Derives the answer from the challenge it is given, so it fits whatever challenge the library
// picks.
int goodCallback(OM_uint32 challenge, OM_uint32* answer) {
    *answer = TREL_USAGE_RESPONSE(challenge);
    return 0;
}
// One off the right answer, but it returns 0 like the good callback. The refusal with 45 must
// therefore come from checking the answer itself.
int wrongCallback(OM_uint32 challenge, OM_uint32* answer) {
    *answer = TREL_USAGE_RESPONSE(challenge) + 1;
    return 0;
}
// Reports success without writing an answer, which must count as a wrong one and not pass on
// leftover memory.
int silentCallback(OM_uint32, OM_uint32*) { return 0; }

// One row is one call. A null db passes no database name, and a null password passes no password
// buffer, which makes the library turn to the stash file.
struct Case {
    const char* what;
    TRELUsageCallback callback;
    const char* db;        // fixture name, or null
    const char* password;  // null: read the stash file
    // Passes a password buffer whose value is null. This is refused with 10 and does not fall back
    // to the stash file, although main.kdb has one.
    bool nullPasswordValue;
    OM_uint32 major;
    OM_uint32 minor;
};

TEST(EstablishCreds, TableOfOutcomes) {
    const Case cases[] = {
        {"wrong answer", wrongCallback, "main.kdb", "main-pass", false, GSS_S_FAILURE, 45},
        {"callback writes nothing", silentCallback, "main.kdb", "main-pass", false, GSS_S_FAILURE, 45},
        {"no callback", nullptr, "main.kdb", "main-pass", false, GSS_S_FAILURE, 10},
        {"password", goodCallback, "main.kdb", "main-pass", false, GSS_S_COMPLETE, 0},
        {"stash file", goodCallback, "main.kdb", nullptr, false, GSS_S_COMPLETE, 0},
        {"128-character stash", goodCallback, "long.kdb", nullptr, false, GSS_S_COMPLETE, 0},
        {"no stash file", goodCallback, "odd.kdb", nullptr, false, GSS_S_FAILURE, 10},
        {"password without value", goodCallback, "main.kdb", "", true, GSS_S_FAILURE, 10},
        {"wrong password", goodCallback, "main.kdb", "nope", false, GSS_S_FAILURE, 14},
        {"no MAC", goodCallback, "nomac.kdb", "nomac-pass", false, GSS_S_FAILURE, 14},
        {"missing file", goodCallback, "missing.kdb", "x", false, GSS_S_FAILURE, 14},
        {"malformed key usage", goodCallback, "kubad.kdb", "ku-pass", false, GSS_S_FAILURE, 14},
        {"openssl pkcs12 -export", goodCallback, "interop.kdb", "interop-pass", false, GSS_S_COMPLETE, 0},
        {"legacy algorithms", goodCallback, "legacy.kdb", "legacy-pass", false, GSS_S_COMPLETE, 0},
        {"no database", goodCallback, nullptr, nullptr, false, GSS_S_COMPLETE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = c.db ? trel_fixtures::path(c.db) : "";
        gss_buffer_desc name{path.size(), const_cast<char*>(path.c_str())};
        // The length is 0 in all rows, yet the right password opens the database and a wrong one
        // does not, so the value is what counts here.
        gss_buffer_desc password{0, c.nullPasswordValue ? nullptr : const_cast<char*>(c.password)};
        // Starts at 99, so the 0 expected on success has to be written by the call.
        OM_uint32 minor = 99;
        int reserved = 0;
        // A recognisable address that is no handle. A failing call must leave it in place, and a
        // successful one must replace it.
        gss_buffer_t handle = reinterpret_cast<gss_buffer_t>(&reserved);
        OM_uint32 major = trel_establish_creds(c.callback, c.db ? &name : nullptr,
                                               (c.password || c.nullPasswordValue) ? &password : nullptr,
                                               &reserved, &minor, &handle);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        if (major == GSS_S_COMPLETE) {
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(handle->length, 4u);
            // Ends the container and nulls the handle, so that a stale handle cannot be used
            // again.
            EXPECT_EQ(trel_abolish_creds(&handle, &minor), GSS_S_COMPLETE);
            EXPECT_EQ(handle, nullptr);
        } else {
            EXPECT_EQ(handle, reinterpret_cast<gss_buffer_t>(&reserved)) << "output untouched";
        }
    }
}

TEST(EstablishCreds, AFifoAtTheStashPathFailsTheCallInsteadOfBlockingIt) {
    const trel_test::TempDir scratch("trel_establish");
    ASSERT_EQ(mkfifo(scratch.file("keys.sth").c_str(), 0600), 0);
    const std::string path = scratch.file("keys.kdb");
    EXPECT_EQ(trel_test::inChild([&] {
                  gss_buffer_desc name{path.size(), const_cast<char*>(path.c_str())};
                  OM_uint32 minor = 99;
                  int reserved = 0;
                  gss_buffer_t handle = nullptr;
                  OM_uint32 major = trel_establish_creds(goodCallback, &name, nullptr, &reserved, &minor, &handle);
                  return major == GSS_S_FAILURE && minor == 10 && handle == nullptr ? 0 : 1;
              }),
              0);
}

TEST(EstablishCreds, ArgumentChecksAndAbolish) {
    OM_uint32 minor = 0;
    int reserved = 0;
    gss_buffer_t handle = nullptr;
    // The reserved pointer is required even though there is neither a database nor a password.
    EXPECT_EQ(trel_establish_creds(goodCallback, nullptr, nullptr, nullptr, &minor, &handle), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(trel_establish_creds(goodCallback, nullptr, nullptr, &reserved, &minor, nullptr), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    // No minor to write to, so the major status and the untouched handle are all there is to
    // check.
    EXPECT_EQ(trel_establish_creds(goodCallback, nullptr, nullptr, &reserved, nullptr, &handle), GSS_S_FAILURE);
    EXPECT_EQ(handle, nullptr);

    // Abolishing answers GSS_S_NO_CRED, not GSS_S_FAILURE, for the three kinds of missing handle:
    // no pointer, a pointer to null, and a buffer without a value.
    EXPECT_EQ(trel_abolish_creds(nullptr, &minor), GSS_S_NO_CRED);
    EXPECT_EQ(minor, 10u);
    gss_buffer_t none = nullptr;
    EXPECT_EQ(trel_abolish_creds(&none, &minor), GSS_S_NO_CRED);
    gss_buffer_desc empty{4, nullptr};
    gss_buffer_t emptyPtr = &empty;
    EXPECT_EQ(trel_abolish_creds(&emptyPtr, &minor), GSS_S_NO_CRED);
    EXPECT_EQ(minor, 10u);
    // The buffer lives on the stack, so an attempt to free it would be an error; the unchanged
    // pointer shows that the refusal came first.
    EXPECT_EQ(emptyPtr, &empty) << "nothing freed";
}

}  // namespace
