// A SoftHSM2 token attached to an environment through the exported call.
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "tests/platform/pkcs11/pkcs11_fixture.h"
#include "trel_gssenv/src/envmanager.h"
#include "trel_idup.h"
#include "trel_idup/cred_fixture.h"
#include "trel_utils/src/trelpkcs11.h"

namespace {

// The environment's algorithm object has one attachment of its own, and adding the token adds one
// per slot the module lists: with three slots the count goes from 1 to 4. Switching with
// qivtrel_zul_on takes it back to 1.
TEST(AddPKCS11TokenAlgorithm, AttachesTheModuleSlotsToTheEnvironment) {
    PKCS11_REQUIRE_SOFTHSM();
    trel_c_test::Container container("main.kdb", trel_fixtures::kMainPassword);
    ASSERT_NE(container.handle(), nullptr);
    trel_c_test::Acquired cred;
    cred.acquire(container, nullptr, 0);  // the default credential, no usage buffer
    ASSERT_EQ(cred.major, GSS_S_COMPLETE) << cred.minor;
    trel_c_test::Environment env;
    env.establish(cred.cred);
    ASSERT_EQ(env.major, GSS_S_COMPLETE) << env.minor;
    {
        // The token lives in an inner block, so it is destroyed before the environment is
        // abolished; the switch at the end of the block has dropped its slots by then.
        TRELPKCS11Manager token(trel_test::SoftHsm::kModulePath, pkcs11_test::kMainLabel,
                                pkcs11_test::pin(pkcs11_test::kMainPin));
        std::vector<unsigned long> slots;
        token.connection->getSlotList(slots);
        EXPECT_EQ(qivtrel_add_pkcs11token_algorithm(env.env, &token), 0u);
        ccElement* element = reinterpret_cast<ccElement*>(env.env);
        EXPECT_EQ(QIVTRELEnvManager::getAlgorithm(element)->getAttachedCount(), 1 + slots.size());
        EXPECT_EQ(qivtrel_zul_on(env.env), 0u);
        EXPECT_EQ(QIVTRELEnvManager::getAlgorithm(element)->getAttachedCount(), 1u) << "a switch drops the slots";
    }
    OM_uint32 minor = 0;
    EXPECT_EQ(idup_abolish_env(&env.env, &minor), GSS_S_COMPLETE);
}

}  // namespace
