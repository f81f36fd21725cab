// A credential and an environment on the records of an added PKCS#11 token,
// for the tests that sign and decrypt with a token's key.
#ifndef TREL_TESTS_TREL_IDUP_TOKEN_FIXTURE_H
#define TREL_TESTS_TREL_IDUP_TOKEN_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trel_idup/cred_fixture.h"

namespace trel_c_test {

// Accepts a message's signer certificate without validation: a test
// token's certificate is self-signed and no anchor of the container.
inline int acceptAnySigner(gss_buffer_t) { return 0; }

// A credential on the token record bearing `label`, an environment on it
// that accepts the token's signer, and targets naming the token's
// certificate (`certificateDer`) by its bytes. The credential copies the
// name; the environment goes before the credential.
struct TokenSession {
    TokenSession(const Container& container, const std::string& label,
                 const std::vector<unsigned char>& certificateDer) {
        gss_buffer_desc labelText{label.size(), const_cast<char*>(label.data())};
        EXPECT_EQ(qivtrel_import_name(&labelText, TREL_NAME_FORM_TOKEN_LABEL, &me), 0u);
        cred.acquire(container, me, 0);
        EXPECT_EQ(cred.major, GSS_S_COMPLETE) << cred.minor;
        if (cred.major != GSS_S_COMPLETE) return;
        env.establish(cred.cred);
        EXPECT_EQ(env.major, GSS_S_COMPLETE) << env.minor;
        if (env.major != GSS_S_COMPLETE) return;
        TRELSignerCertCallback callbacks{acceptAnySigner, nullptr, nullptr, nullptr};
        EXPECT_EQ(qivtrel_set_signer_cert_callback(env.env, &callbacks), 0u);
        gss_buffer_desc certBytes{certificateDer.size(), const_cast<unsigned char*>(certificateDer.data())};
        EXPECT_EQ(qivtrel_import_name(&certBytes, TREL_NAME_FORM_DER, &recipient), 0u);
        OM_uint32 minor = 0;
        targets = idup_alloc_target_info(&minor);
        int index = 0;
        EXPECT_EQ(idup_add_name_set_member(targets->target_names, recipient, &minor, &index), GSS_S_COMPLETE);
    }
    ~TokenSession() {
        OM_uint32 minor = 0;
        if (targets != nullptr) idup_release_target_info(&minor, &targets);
        if (recipient != nullptr) gss_release_name(&minor, &recipient);
        if (me != nullptr) gss_release_name(&minor, &me);
    }
    TokenSession(const TokenSession&) = delete;
    TokenSession& operator=(const TokenSession&) = delete;

    bool ready() const { return env.major == GSS_S_COMPLETE && targets != nullptr; }

    gss_name_t me = nullptr;
    gss_name_t recipient = nullptr;
    idup_target_info_t targets = nullptr;
    Acquired cred;
    Environment env;
};

}  // namespace trel_c_test

#endif
