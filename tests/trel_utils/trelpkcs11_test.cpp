// Opening a PKCS#11 token connection on SoftHSM2 tokens.
#include "trel_utils/src/trelpkcs11.h"

#include "tests/platform/pkcs11/pkcs11_fixture.h"
#include "trel_status.h"

using namespace pkcs11_test;

namespace {

std::unique_ptr<TRELPKCS11Manager> connectTo(const char* label, const std::string& password,
                                        const char* path = trel_test::SoftHsm::kModulePath) {
    return std::make_unique<TRELPKCS11Manager>(path, label, pin(password));
}

// The status number the constructor throws, or 0 when it does not.
OM_uint32 thrownStatus(const char* label, const std::string& password) {
    try {
        connectTo(label, password);
    } catch (OM_uint32 status) {
        return status;
    }
    return 0;
}

TEST(TRELPKCS11Manager, FindsTheTokenByItsLabel) {
    PKCS11_REQUIRE_SOFTHSM();
    for (const char* label : {kMainLabel, "trel main   "}) {  // padding is no part of a label
        SCOPED_TRACE(label);
        auto token = connectTo(label, kMainPin);
        EXPECT_EQ(token->libraryPath.str(), trel_test::SoftHsm::kModulePath);
        EXPECT_NE(token->libraryHandle, nullptr);
        ASSERT_NE(token->token, nullptr);
        EXPECT_EQ(token->token->getLabel().str(), kMainLabel);
        ASSERT_NE(token->items, nullptr);
        ASSERT_EQ(token->items->size(), tokens().itemLabels.size());
        for (std::size_t i = 0; i < token->items->size(); ++i)
            EXPECT_EQ(labelOf((*token->items)[i]), tokens().itemLabels[i]);
    }
    auto empty = connectTo(kEmptyLabel, kEmptyPin);
    EXPECT_EQ(empty->items->size(), 0u) << "a token without items connects";

    // Whole labels, case-sensitive. The empty label would otherwise match
    // the module's spare slot, whose token was never initialised.
    for (const char* label : {"trel mai", "Trel main", "trel main x", ""}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(thrownStatus(label, kMainPin), TREL_S_PKCS11_NO_SUCH_LABEL);
    }
}

TEST(TRELPKCS11Manager, FirstTokenOfALabelOnlyAndRefusedPasswords) {
    PKCS11_REQUIRE_SOFTHSM();
    {
        auto first = connectTo(kTwinLabel, tokens().twinPins[0]);
        ASSERT_EQ(first->items->size(), 1u);
        EXPECT_EQ(labelOf((*first->items)[0]), tokens().twinItemLabels[0]);
    }
    // The second twin's PIN is tried on the first twin only, which refuses it.
    expectError(QIVPKCS11_E_LOGIN, [] { connectTo(kTwinLabel, tokens().twinPins[1]); });
    expectError(QIVPKCS11_E_LOGIN, [] { connectTo(kMainLabel, "9999"); });
    EXPECT_FALSE(moduleLoaded()) << "nothing stays connected after a failure";
    expectError(QIVPKCS11_E_LIBRARY, [] { connectTo(kMainLabel, kMainPin, "/nonexistent/libpkcs11.so"); });
    expectError(QIVPKCS11_E_LIBRARY, [] { connectTo(kMainLabel, kMainPin, ""); });
}

}  // namespace
