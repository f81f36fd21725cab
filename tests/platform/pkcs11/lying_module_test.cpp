// A module that misreports counts and lengths: each such answer ends in the
// layer's token failure, never in a read past a buffer, padded bytes, an
// allocation failure or a loop without end.
#include <cstdlib>

#include "platform/crypto/qivkryutility.h"
#include "tests/platform/pkcs11/pkcs11_fixture.h"

using namespace pkcs11_test;

namespace {

// Makes the module lie for as long as it lives.
class Lie {
public:
    // The module reads this variable on each call it may falsify, so the lie takes effect at once,
    // without reloading the module.
    explicit Lie(const char* name) { setenv("TREL_LYING_PKCS11_LIE", name, 1); }
    // Clears the variable instead of restoring an earlier value, so two of these must not overlap.
    ~Lie() { unsetenv("TREL_LYING_PKCS11_LIE"); }
    // A copy would clear the variable when destroyed and end the lie while the first object still
    // exists.
    Lie(const Lie&) = delete;
    Lie& operator=(const Lie&) = delete;
};

enum class Operation { SLOTS, ITEMS, SIGN, DECRYPT };

}  // namespace

TEST(PKCS11LyingModule, EveryLieIsATokenFailure) {
    PKCS11_REQUIRE_SOFTHSM();
    // Has to come before the connection: the module reads the target when its function list is
    // first requested and keeps the loaded library from then on.
    setenv("TREL_LYING_PKCS11_TARGET", trel_test::SoftHsm::kModulePath, 1);
    std::unique_ptr<QIVPKCS11Manager> manager = QIVPKCS11Manager::connectPKCS11(QIVString(TREL_LYING_PKCS11_PATH));
    const std::string message = "signed on a token that lies";
    const QIVASNCBuffer data(reinterpret_cast<const unsigned char*>(message.data()), message.size());

    struct Case {
        const char* lie;  // null: the truth, which must work
        Operation operation;
    };
    // The truthful rows show that each operation works through the forwarding module, so that a
    // failure in a later row can be put down to its lie.
    const Case cases[] = {
        {nullptr, Operation::SLOTS},
        {nullptr, Operation::ITEMS},
        {nullptr, Operation::SIGN},
        {nullptr, Operation::DECRYPT},
        {"find-more", Operation::ITEMS},
        {"find-endless", Operation::ITEMS},
        {"output-longer", Operation::SIGN},
        {"output-longer", Operation::DECRYPT},
        {"output-beyond", Operation::SIGN},
        {"output-beyond", Operation::DECRYPT},
        {"output-too-small", Operation::SIGN},
        {"output-huge", Operation::SIGN},
        {"output-huge", Operation::DECRYPT},
        {"attribute-huge", Operation::ITEMS},
        {"attribute-longer", Operation::ITEMS},
        {"attribute-unavailable", Operation::ITEMS},
        {"slots-huge", Operation::SLOTS},
        {"slots-more", Operation::SLOTS},
        {"slots-too-small", Operation::SLOTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lie != nullptr ? c.lie : "the truth");
        // A session of its own, so that an operation a lie left active on
        // the token does not stand in the next case's way.
        std::unique_ptr<QIVPKCS11Token> token = manager->openToken(tokens().mainSlot, 0);
        // Private keys are visible only after login, and without them there would be no items to
        // sign or decrypt with.
        token->login(pin(kMainPin));
        std::unique_ptr<QIVKeyCertItemContainer> items;
        QIVBuffer ciphertext;
        // Signing and decrypting need an item and a ciphertext, which are fetched before any lie
        // starts so that it affects only the operation under test.
        if (c.operation == Operation::SIGN || c.operation == Operation::DECRYPT) {
            items = token->getKeyCertItems(0, QIVASNNull());
            ASSERT_NE(0u, items->size());
            QIVASNx509Certificate certificate;
            (*items)[0].getCertificate(certificate);
            QIVKRYKey publicKey = QIVKRYUtility::convertPublicKey(certificate.getSubjectPublicKeyInfo());
            ciphertext = QIVKRYUtility::encryptData_RSAPKCS(publicKey, data, nullptr, nullptr);
        }
        // The expectations inside matter for the truthful rows; under a lie the library call has
        // to throw before its result is compared.
        auto run = [&] {
            switch (c.operation) {
            case Operation::SLOTS: {
                std::vector<unsigned long> slots;
                manager->getSlotList(slots);
                EXPECT_NE(slots.end(), std::find(slots.begin(), slots.end(), tokens().mainSlot));
                break;
            }
            case Operation::ITEMS:
                EXPECT_EQ(tokens().itemLabels.size(), token->getKeyCertItems(0, QIVASNNull())->size());
                break;
            case Operation::SIGN: {
                const QIVKRYKey key = (*items)[0].getKey();
                // An RSA signature is as long as the modulus, so a longer or shorter result shows
                // a wrong length from the token.
                EXPECT_EQ(key.modulusBytes(), QIVKRYUtility::signData_SHA1WithRSA(key, data, nullptr).getLength());
                break;
            }
            case Operation::DECRYPT: {
                QIVBuffer plain = QIVKRYUtility::decryptData_RSAPKCS(
                    (*items)[0].getKey(), QIVASNCBuffer(ciphertext.getValue(), ciphertext.getLength()), nullptr, nullptr);
                EXPECT_EQ(std::vector<unsigned char>(message.begin(), message.end()), plain.bytes());
                break;
            }
            }
        };
        if (c.lie == nullptr) {
            EXPECT_NO_THROW(run());
        } else {
            // The lie ends with this block, before the token declared outside it is destroyed, so
            // cleanup meets a truthful module.
            Lie lie(c.lie);
            expectError(QIVPKCS11_E_TOKEN, run);
        }
    }
}
