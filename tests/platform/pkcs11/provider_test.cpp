// PKCS#11 slots attached to a composite algorithm factory.
#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryfactory.h"
#include "platform/pkcs11/qivpkcs11provider.h"
#include "tests/platform/pkcs11/pkcs11_fixture.h"

using namespace pkcs11_test;

namespace {

// With the default empty password the descriptor carries an empty buffer, and the provider
// attaches without logging in, as the first test checks with isLoggedIn().
QIVKRYAttachInfo::PKCS11 slotInfo(unsigned long slot, const std::string& password = "") {
    return QIVKRYAttachInfo::PKCS11(QIVString(trel_test::SoftHsm::kModulePath), slot, pin(password));
}

}  // namespace

// As an environment does it: one descriptor re-aimed at every listed slot.
TEST(PKCS11Provider, EverySlotAttachesAndKeepsTheModuleLoaded) {
    PKCS11_REQUIRE_SOFTHSM();
    std::vector<unsigned long> slots = tokens().hsm.slotIds();
    {
        QIVKRYCompositeAlgorithmFactory factory;
        factory.attachImpl(QIVKRYAttachInfo::SOFTWARE(false));
        // The slot given here is only a starting value, since the loop sets the slot before each
        // attachment. The list is not empty because the fixture has initialised its tokens by now.
        QIVKRYAttachInfo::PKCS11 info = slotInfo(slots.front());
        for (unsigned long slot : slots) {
            info.setSlotId(slot);
            auto* provider = dynamic_cast<QIVPKCS11SlotProvider*>(factory.attachImpl(info));
            ASSERT_NE(nullptr, provider);
            EXPECT_EQ(slot, provider->getSlotId());
            EXPECT_FALSE(provider->isLoggedIn());
            EXPECT_EQ(nullptr, provider->softwareContext());
        }
        // The extra one is the software implementation attached before the loop.
        EXPECT_EQ(slots.size() + 1, factory.getAttachedCount());
        // Software operations still run in the software provider's context.
        EXPECT_EQ(&QIVKRYSoftwareContext::standardRef(), factory.softwareContext());
        EXPECT_TRUE(moduleLoaded());
    }
    // The inner block has destroyed the factory, and with it the last holder of the module.
    EXPECT_FALSE(moduleLoaded());
}

TEST(PKCS11Provider, FailedAttachmentsThrowAndAttachNothing) {
    PKCS11_REQUIRE_SOFTHSM();
    std::vector<unsigned long> slots = tokens().hsm.slotIds();
    // Counts up from 7 until the number is not in the slot list, so the case stays valid whatever
    // slot ids the module hands out.
    unsigned long unused = 7;
    while (std::find(slots.begin(), slots.end(), unused) != slots.end()) ++unused;
    QIVKRYCompositeAlgorithmFactory factory;
    struct Case {
        const char* name;
        QIVKRYAttachInfo::PKCS11 info;
        unsigned long error;
    };
    const Case cases[] = {
        {"not a module", QIVKRYAttachInfo::PKCS11(QIVString(TREL_LIBRARY_PATH), tokens().mainSlot, QIVBuffer()),
         QIVPKCS11_E_LIBRARY},
        {"no such slot", slotInfo(unused), QIVPKCS11_E_TOKEN},
        {"wrong password", slotInfo(tokens().mainSlot, "4321"), QIVPKCS11_E_LOGIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectError(c.error, [&] { factory.attachImpl(c.info); });
    }
    // One factory takes all three failures, so a provider left half attached by any of them would
    // show in the count or keep the module loaded.
    EXPECT_EQ(0u, factory.getAttachedCount());
    EXPECT_FALSE(moduleLoaded());
}

// With a password the slot's token stays logged in while attached, so a
// token object opened on the slot meanwhile sees its private keys.
TEST(PKCS11Provider, PasswordLogsTheTokenInWhileAttached) {
    PKCS11_REQUIRE_SOFTHSM();
    // This connection outlives the factory and keeps the module loaded, so the count of 0 at the
    // end comes from the log-in ending and not from the module being finalized.
    std::unique_ptr<QIVPKCS11Manager> manager = connect();
    // Opens a new token object for each call and never logs it in. What it lists therefore depends
    // on whether another session of this process is logged in: three items while the provider is
    // attached, none afterwards.
    auto items = [&] { return manager->openToken(tokens().mainSlot, 0)->getKeyCertItems(0, QIVASNNull())->size(); };
    {
        QIVKRYCompositeAlgorithmFactory factory;
        auto* provider = dynamic_cast<QIVPKCS11SlotProvider*>(factory.attachImpl(slotInfo(tokens().mainSlot, kMainPin)));
        ASSERT_NE(nullptr, provider);
        EXPECT_TRUE(provider->isLoggedIn());
        EXPECT_EQ(tokens().itemLabels.size(), items());
    }
    EXPECT_EQ(0u, items());
}
