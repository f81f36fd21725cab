// A container abolished while credentials and environments acquired on it
// live on: the handle is gone at once, and what was acquired keeps working
// until it is released.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "trel_idup/protect_fixture.h"
#include "trel_idup/unprotect_fixture.h"

namespace {

using trel_unprotect_test::Bytes;
using trel_unprotect_test::Env;
using trel_unprotect_test::Result;

// The subject text of the credential's first record.
std::string subjectOf(gss_cred_id_t cred) {
    OM_uint32 minor = 0;
    gss_buffer_t dn = nullptr;
    EXPECT_EQ(convert_name_to_dn(&minor, cred, &dn), GSS_S_COMPLETE) << "minor " << minor;
    std::string text = dn != nullptr ? static_cast<const char*>(dn->value) : "";
    idup_release_buffer(&minor, &dn);
    return text;
}

// The user name that the environment gives for one subject name.
std::string userNameOf(idup_env_t env, const std::string& subject) {
    OM_uint32 minor = 0;
    gss_buffer_desc list{subject.size(), const_cast<char*>(subject.data())};
    gss_buffer_desc out{0, nullptr};
    EXPECT_EQ(convert_dn_to_user_name(&minor, env, &list, &out), GSS_S_COMPLETE) << "minor " << minor;
    std::string text = out.value != nullptr ? static_cast<const char*>(out.value) : "";
    gss_release_buffer(&minor, &out);
    return text;
}

TEST(AbolishedContainer, LiveEnvironmentProtectsAndUnprotectsUntilReleased) {
    Env env("main.kdb", trel_fixtures::kMainPassword, {"signer", "dataenc"});
    trel_protect_test::Targets targets(env.container, {"dataenc"});
    const std::string subject = subjectOf(env.cred.cred);
    const std::string userName = userNameOf(env.handle(), subject);
    ASSERT_EQ(subject.find("CN=TREL Test Signer"), 0u) << subject;

    std::uint32_t number = env.container.abolish();

    // The handle is gone: acquiring on it again is refused.
    OM_uint32 minor = 0;
    gss_cred_id_t cred = nullptr;
    gss_OID_set mechs = nullptr;
    gss_buffer_t usage = nullptr;
    OM_uint32 timeRec = 0;
    gss_buffer_desc gone{sizeof number, &number};
    EXPECT_EQ(idup_acquire_cred_with_auth(env.name.get(), &gone, GSS_C_INDEFINITE, nullptr, nullptr, &minor, &cred,
                                          &mechs, &usage, &timeRec),
              GSS_S_FAILURE);
    EXPECT_EQ(minor, 11u);
    EXPECT_EQ(cred, nullptr);

    // The credential still reads its records, and the environment the
    // container's: its name, its key-database records and its roots.
    EXPECT_EQ(subjectOf(env.cred.cred), subject);
    EXPECT_EQ(userNameOf(env.handle(), subject), userName);
    // A recipient certificate is still found among the container's records
    // and validated with its roots.
    const std::string decrypter = trel_unprotect_test::subject("TREL Test Decrypter");
    gss_buffer_desc recipientSubject{decrypter.size(), const_cast<char*>(decrypter.data())};
    gss_name_t recipient = nullptr;
    EXPECT_EQ(qivtrel_import_recipient_cert(env.cred.cred, &recipientSubject, nullptr, nullptr, nullptr, nullptr,
                                            &recipient),
              0u);
    EXPECT_NE(recipient, nullptr);
    gss_release_name(&minor, &recipient);
    const Bytes content = trel_cms::bytes("protected after the container went");
    struct Case {
        const char* what;
        int type;
    };
    const Case cases[] = {
        {"signed, with the signer's certificate", TREL_PROT_SIGN},
        {"signed, the signer found in the key database", TREL_PROT_SIGN_NO_CERT},
        {"encrypted for a recipient found by label", TREL_PROT_ENCRYPT},
        {"signed, then encrypted", TREL_PROT_SIGN_ENCRYPT},
        {"encrypted, then signed", TREL_PROT_ENCRYPT_SIGN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool encrypts = c.type != TREL_PROT_SIGN && c.type != TREL_PROT_SIGN_NO_CERT;
        trel_protect_test::Protected p =
            trel_protect_test::protect(env.handle(), c.type, c.type == TREL_PROT_ENCRYPT ? 0xF00 : 0x300,
                                       encrypts ? 0x700 : 0x1F00, encrypts ? targets.get() : nullptr, content);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << "protect minor " << p.minor;
        Result r = env.unprotect(p.message);
        EXPECT_EQ(r.major, GSS_S_COMPLETE) << "unprotect minor " << r.minor;
        EXPECT_EQ(r.data, content);
    }
    // The environment, the credential and with them the records go at the
    // end of the scope; the leak check sees that nothing stays behind.
}

}  // namespace
