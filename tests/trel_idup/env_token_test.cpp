// A SoftHSM2 token behind a credential and an environment, through the C
// interface: its items join the container, a token label name selects its
// record, and its slots join the environment's provider.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/softhsm.h"
#include "trel_idup.h"
#include "trel_idup/cred_fixture.h"

namespace {

using trel_c_test::Acquired;
using trel_c_test::Container;
using trel_c_test::Environment;

// Counts the terminator in the length and casts away const because the buffer type holds a plain
// void pointer. The result points at the caller's text, so it may only be used as input.
gss_buffer_desc text(const char* t) { return gss_buffer_desc{std::strlen(t) + 1, const_cast<char*>(t)}; }

TEST(EnvToken, TokenRecordsCredentialsAndProviders) {
    // Skips where the module is not installed, as nothing below can run without a token.
    if (!trel_test::SoftHsm::available()) GTEST_SKIP() << "SoftHSM2 is not installed";
    trel_test::SoftHsm hsm;
    unsigned long slot = hsm.initToken("creds token", "4321");
    trel_test::SoftHsmCredential credential = trel_test::makeSoftHsmCredential("token signer", 1024);
    // The key and certificate must be on the token before it is opened and its items are added to
    // the container.
    hsm.load(slot, "4321", trel_test::SoftHsmObject::credential("tokkey", {0x01}, credential));

    OM_uint32 minor = 0;
    Container container;
    ASSERT_NE(container.handle(), nullptr);
    // The path and the label are passed with their terminator counted, the PIN without: its length
    // is 4 for "4321".
    gss_buffer_desc path = text(trel_test::SoftHsm::kModulePath), label = text("creds token"), pin{4, const_cast<char*>("4321")};
    void* token = nullptr;
    ASSERT_EQ(qivtrel_open_pkcs11token(&path, &label, &pin, &token), 0u);
    // Must come before the acquisition, which looks for the label among the container's records.
    ASSERT_EQ(qivtrel_add_pkcs11token_to_creds(container.handle(), token), 0u);

    struct Case {
        const char* label;
        OM_uint32 major;
    };
    // The same label in another case must find nothing, so token labels are matched exactly.
    for (const Case& c : {Case{"tokkey", GSS_S_COMPLETE}, Case{"TOKKEY", GSS_S_BAD_NAME}}) {
        SCOPED_TRACE(c.label);
        gss_buffer_desc input{std::strlen(c.label), const_cast<char*>(c.label)};
        gss_name_t name = nullptr;
        ASSERT_EQ(qivtrel_import_name(&input, TREL_NAME_FORM_TOKEN_LABEL, &name), 0u);
        // The requested usages travel as a four-byte buffer that points at mask, so mask has to
        // live until the call returns.
        gss_buffer_desc usageBuffer{4, nullptr};
        OM_uint32 mask = TREL_CRED_USAGE_ALL;
        usageBuffer.value = &mask;
        Acquired a;
        a.major = idup_acquire_cred_with_auth(name, container.handle(), GSS_C_INDEFINITE, nullptr, &usageBuffer, &a.minor,
                                              &a.cred, &a.mechs, &a.usage, &a.timeRec);
        // The name goes right after the acquisition, and the checks below still work on the
        // credential, which therefore does not rely on the caller's name.
        gss_release_name(&minor, &name);
        ASSERT_EQ(a.major, c.major) << a.minor;
        if (c.major != GSS_S_COMPLETE) continue;
        EXPECT_EQ(a.granted(), 0x78u) << "a certificate without KeyUsage allows every usage";
        gss_buffer_t dn = nullptr;
        ASSERT_EQ(convert_name_to_dn(&minor, a.cred, &dn), GSS_S_COMPLETE);
        EXPECT_NE(std::string(static_cast<char*>(dn->value)).find("CN=token signer"), std::string::npos);
        idup_release_buffer(&minor, &dn);

        Environment env;
        env.establish(a.cred);
        ASSERT_EQ(env.major, GSS_S_COMPLETE);
        EXPECT_EQ(qivtrel_add_pkcs11token_algorithm(env.env, token), 0u);
        // Replaces the provider between the two additions, so the second one cannot pass merely
        // because the token was added before.
        EXPECT_EQ(qivtrel_zul_on(env.env), 0u);
        EXPECT_EQ(qivtrel_add_pkcs11token_algorithm(env.env, token), 0u) << "again, onto the new provider";
    }
    // A token label name on a container without token records selects nothing.
    {
        Container bare;
        ASSERT_NE(bare.handle(), nullptr);
        // Six is the length of "tokkey" without its terminator.
        gss_buffer_desc input{6, const_cast<char*>("tokkey")};
        gss_name_t name = nullptr;
        ASSERT_EQ(qivtrel_import_name(&input, TREL_NAME_FORM_TOKEN_LABEL, &name), 0u);
        Acquired a;
        a.major = idup_acquire_cred_with_auth(name, bare.handle(), GSS_C_INDEFINITE, nullptr, nullptr, &a.minor, &a.cred,
                                              &a.mechs, &a.usage, &a.timeRec);
        gss_release_name(&minor, &name);
        // Succeeds, where an unknown label on a container with token records is a bad name. The
        // mask is the 0x48 that an acquisition without a name gets.
        EXPECT_EQ(a.major, GSS_S_COMPLETE);
        EXPECT_EQ(a.granted(), 0x48u);
    }
    // Closed after its last use. The container that its items joined still exists here, and
    // closing must succeed all the same.
    EXPECT_EQ(qivtrel_close_pkcs11token(token), 0u);
}

}  // namespace
