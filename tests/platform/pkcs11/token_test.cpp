// Slots, token labels and log-in.
#include "tests/platform/pkcs11/pkcs11_fixture.h"

using namespace pkcs11_test;

TEST(PKCS11Token, SlotsInModuleOrderAndTokenFoundByTrimmedLabel) {
    PKCS11_REQUIRE_SOFTHSM();
    std::unique_ptr<QIVPKCS11Manager> manager = connect();
    std::vector<unsigned long> slots;
    manager->getSlotList(slots);
    // The order the module gives, which is the order pkcs11-tool shows.
    EXPECT_EQ(tokens().hsm.slotIds(), slots);

    unsigned long slot = 0;
    std::unique_ptr<QIVPKCS11Token> token = openByLabel(*manager, kMainLabel, &slot);
    ASSERT_NE(nullptr, token);
    EXPECT_EQ(tokens().mainSlot, slot);
    EXPECT_STREQ(kMainLabel, token->getLabel().c_str());
    EXPECT_EQ(std::strlen(kMainLabel), token->getLabel().length());
}

TEST(PKCS11Token, WrongPinThrowsLoginErrorAndRightPinLogsIn) {
    PKCS11_REQUIRE_SOFTHSM();
    std::unique_ptr<QIVPKCS11Manager> manager = connect();
    std::unique_ptr<QIVPKCS11Token> token = manager->openToken(tokens().mainSlot, 0);
    const char* wrong[] = {"4321", "12345", ""};
    for (const char* text : wrong) {
        SCOPED_TRACE(text);
        expectError(QIVPKCS11_E_LOGIN, [&] { token->login(pin(text)); });
    }
    EXPECT_NO_THROW(token->login(pin(kMainPin)));
}

// The token keeps one log-in for all sessions of the process; a second
// token object on the same slot must still have its own PIN checked.
TEST(PKCS11Token, SecondLoginOnALoggedInTokenChecksItsPin) {
    PKCS11_REQUIRE_SOFTHSM();
    std::unique_ptr<QIVPKCS11Manager> manager = connect();
    std::unique_ptr<QIVPKCS11Token> first = manager->openToken(tokens().mainSlot, 0);
    first->login(pin(kMainPin));

    std::unique_ptr<QIVPKCS11Token> second = manager->openToken(tokens().mainSlot, 0);
    expectError(QIVPKCS11_E_LOGIN, [&] { second->login(pin("9999")); });
    EXPECT_NO_THROW(second->login(pin(kMainPin)));

    // All sessions closed: the token logged out, and a fresh log-in is
    // checked by the token again.
    first.reset();
    second.reset();
    std::unique_ptr<QIVPKCS11Token> third = manager->openToken(tokens().mainSlot, 0);
    expectError(QIVPKCS11_E_LOGIN, [&] { third->login(pin("9999")); });
    EXPECT_NO_THROW(third->login(pin(kMainPin)));
}

TEST(PKCS11Token, SameLabelTwiceFindsTheFirstInSlotOrder) {
    PKCS11_REQUIRE_SOFTHSM();
    Tokens& fixture = tokens();
    std::unique_ptr<QIVPKCS11Manager> manager = connect();
    unsigned long slot = 0;
    std::unique_ptr<QIVPKCS11Token> token = openByLabel(*manager, kTwinLabel, &slot);
    ASSERT_NE(nullptr, token);
    EXPECT_EQ(fixture.twinSlots[0], slot);
    // Only the first twin's PIN opens it, and its items are the first's.
    expectError(QIVPKCS11_E_LOGIN, [&] { token->login(pin(fixture.twinPins[1])); });
    token->login(pin(fixture.twinPins[0]));
    std::unique_ptr<QIVKeyCertItemContainer> items = token->getKeyCertItems(0, QIVASNNull());
    ASSERT_EQ(1u, items->size());
    EXPECT_EQ(fixture.twinItemLabels[0], labelOf((*items)[0]));
}

TEST(PKCS11Token, BadSlotOrFlagsThrowTokenError) {
    PKCS11_REQUIRE_SOFTHSM();
    std::unique_ptr<QIVPKCS11Manager> manager = connect();
    std::vector<unsigned long> slots;
    manager->getSlotList(slots);
    unsigned long unused = 7;
    while (std::find(slots.begin(), slots.end(), unused) != slots.end()) ++unused;
    expectError(QIVPKCS11_E_TOKEN, [&] { manager->openToken(unused, 0); });
    expectError(QIVPKCS11_E_TOKEN, [&] { manager->openToken(tokens().mainSlot, 1); });
}
