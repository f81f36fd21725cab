// A token's items: certificates paired with their private keys by CKA_ID.
#include "tests/platform/pkcs11/pkcs11_fixture.h"

using namespace pkcs11_test;

namespace {

std::vector<unsigned char> derOf(const QIVKeyCertItem& item) {
    QIVASNx509Certificate certificate;
    item.getCertificate(certificate);
    QIVASNCBuffer der = certificate.der();
    return std::vector<unsigned char>(der.data(), der.data() + der.length());
}

}  // namespace

TEST(PKCS11Items, CertificatesPairedWithKeysInLabelOrder) {
    PKCS11_REQUIRE_SOFTHSM();
    Tokens& fixture = tokens();
    std::unique_ptr<QIVPKCS11Manager> manager = connect();
    std::unique_ptr<QIVPKCS11Token> token = manager->openToken(fixture.mainSlot, 0);
    token->login(pin(kMainPin));
    std::unique_ptr<QIVKeyCertItemContainer> items = token->getKeyCertItems(0, QIVASNNull());

    // Not items: a certificate without a key, a key without a certificate,
    // a pair without an identifier, one whose certificate does not decode,
    // one whose label is not UTF-8.
    ASSERT_EQ(fixture.itemLabels.size(), items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
        SCOPED_TRACE(fixture.itemLabels[i]);
        const QIVKeyCertItem& item = (*items)[i];
        EXPECT_EQ(fixture.itemLabels[i], labelOf(item));
        EXPECT_EQ(fixture.itemCredentials[i].certificateDer, derOf(item));
        QIVKRYKey key = item.getKey();
        EXPECT_TRUE(key.isTokenKey());
        EXPECT_EQ(QIVKRYKey::KEYTYPE_PRIVATE, key.getKeyType());
        EXPECT_EQ(static_cast<std::size_t>(EVP_PKEY_get_size(fixture.itemCredentials[i].key.get())),
                  key.modulusBytes());
    }

    // The same order on every fetch.
    std::unique_ptr<QIVKeyCertItemContainer> again = token->getKeyCertItems(0, QIVASNNull());
    ASSERT_EQ(items->size(), again->size());
    for (std::size_t i = 0; i < items->size(); ++i)
        EXPECT_EQ(labelOf((*items)[i]), labelOf((*again)[i]));
}

TEST(PKCS11Items, PrivateKeysAreSeenOnlyAfterLogin) {
    PKCS11_REQUIRE_SOFTHSM();
    std::unique_ptr<QIVPKCS11Manager> manager = connect();
    std::unique_ptr<QIVPKCS11Token> token = manager->openToken(tokens().mainSlot, 0);
    EXPECT_EQ(0u, token->getKeyCertItems(0, QIVASNNull())->size());
}

TEST(PKCS11Items, TokenWithoutItemsGivesEmptyContainer) {
    PKCS11_REQUIRE_SOFTHSM();
    std::unique_ptr<QIVPKCS11Manager> manager = connect();
    std::unique_ptr<QIVPKCS11Token> token = openByLabel(*manager, kEmptyLabel);
    ASSERT_NE(nullptr, token);
    token->login(pin(kEmptyPin));
    EXPECT_EQ(0u, token->getKeyCertItems(0, QIVASNNull())->size());
}

TEST(PKCS11Items, OnlyTheSelectionOfEverythingIsOffered) {
    PKCS11_REQUIRE_SOFTHSM();
    std::unique_ptr<QIVPKCS11Manager> manager = connect();
    std::unique_ptr<QIVPKCS11Token> token = manager->openToken(tokens().mainSlot, 0);
    token->login(pin(kMainPin));
    expectError(QIVPKCS11_E_TOKEN, [&] { token->getKeyCertItems(1, QIVASNNull()); });
    // A NULL with its value selects everything just as well.
    QIVASNNull null;
    null.set_value();
    EXPECT_EQ(tokens().itemLabels.size(), token->getKeyCertItems(0, null)->size());
}
