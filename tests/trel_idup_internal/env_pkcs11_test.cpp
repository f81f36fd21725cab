// A SoftHSM2 token attached to an environment through the exported call.
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "tests/platform/pkcs11/pkcs11_fixture.h"
#include "trel_gssenv/src/envmanager.h"
#include "trel_idup.h"
#include "trel_utils/src/trelpkcs11.h"

namespace {

int answerUsage(OM_uint32 challenge, OM_uint32* answer) {
    *answer = TREL_USAGE_RESPONSE(challenge);
    return 0;
}

TEST(AddPKCS11TokenAlgorithm, AttachesTheModuleSlotsToTheEnvironment) {
    PKCS11_REQUIRE_SOFTHSM();
    OM_uint32 minor = 0;
    std::string path = trel_fixtures::path("main.kdb");
    gss_buffer_desc name{path.size(), const_cast<char*>(path.c_str())};
    gss_buffer_desc password{std::strlen(trel_fixtures::kMainPassword), const_cast<char*>(trel_fixtures::kMainPassword)};
    int reserved = 0;
    gss_buffer_t container = nullptr;
    ASSERT_EQ(trel_establish_creds(answerUsage, &name, &password, &reserved, &minor, &container), GSS_S_COMPLETE);
    gss_cred_id_t cred = nullptr;
    gss_OID_set mechs = nullptr;
    gss_buffer_t usage = nullptr;
    OM_uint32 timeRec = 0;
    ASSERT_EQ(idup_acquire_cred_with_auth(nullptr, container, GSS_C_INDEFINITE, nullptr, nullptr, &minor, &cred, &mechs,
                                          &usage, &timeRec),
              GSS_S_COMPLETE);
    gss_OID_set returned = nullptr;
    gss_create_empty_oid_set(&minor, &returned);
    idup_env_t env = nullptr;
    gss_OID mech = nullptr, second = nullptr;
    ASSERT_EQ(idup_establish_env(cred, nullptr, nullptr, nullptr, nullptr, &minor, &env, &mech, &second, &timeRec,
                                 returned),
              GSS_S_COMPLETE);
    {
        TRELPKCS11Manager token(trel_test::SoftHsm::kModulePath, pkcs11_test::kMainLabel,
                                pkcs11_test::pin(pkcs11_test::kMainPin));
        std::vector<unsigned long> slots;
        token.connection->getSlotList(slots);
        EXPECT_EQ(qivtrel_add_pkcs11token_algorithm(env, &token), 0u);
        ccElement* element = reinterpret_cast<ccElement*>(env);
        EXPECT_EQ(QIVTRELEnvManager::getAlgorithm(element)->getAttachedCount(), 1 + slots.size());
        EXPECT_EQ(qivtrel_zul_on(env), 0u);
        EXPECT_EQ(QIVTRELEnvManager::getAlgorithm(element)->getAttachedCount(), 1u) << "a switch drops the slots";
    }
    EXPECT_EQ(idup_abolish_env(&env, &minor), GSS_S_COMPLETE);
    gss_release_cred(&minor, &cred);
    gss_release_oid_set(&minor, &mechs);
    gss_release_oid_set(&minor, &returned);
    idup_release_buffer(&minor, &usage);
    trel_abolish_creds(&container, &minor);
}

}  // namespace
