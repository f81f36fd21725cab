// The SoftHSM2 tokens the PKCS#11 tests share: built once per test process,
// on first use, and removed when the process ends.
#ifndef TREL_TESTS_PLATFORM_PKCS11_FIXTURE_H
#define TREL_TESTS_PLATFORM_PKCS11_FIXTURE_H

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/asn1/qivasnprimitive.h"
#include "platform/pkcs11/qivpkcs11error.h"
#include "platform/pkcs11/qivpkcs11manager.h"
#include "platform/sys/qivexception.h"
#include "platform/x509/qivasnx509certificate.h"
#include "support/softhsm.h"

namespace pkcs11_test {

constexpr const char* kMainLabel = "trel main";  // a blank inside: only the padding is trimmed
constexpr const char* kMainPin = "1234";
constexpr const char* kEmptyLabel = "trel empty";
constexpr const char* kEmptyPin = "0000";
constexpr const char* kTwinLabel = "trel twin";

struct Tokens {
    trel_test::SoftHsm hsm;
    unsigned long mainSlot = 0;
    // The items of the main token, in the order the layer must give them.
    std::vector<std::string> itemLabels{"aaa", "alice", "bob"};
    std::vector<trel_test::SoftHsmCredential> itemCredentials;
    // Two tokens with the same label, in slot order, each with its own PIN
    // and one item whose label tells them apart.
    unsigned long twinSlots[2] = {0, 0};
    std::string twinPins[2] = {"1111", "2222"};
    std::string twinItemLabels[2];

    Tokens() {
        using trel_test::SoftHsmObject;
        using Id = std::vector<unsigned char>;
        mainSlot = hsm.initToken(kMainLabel, kMainPin);
        for (const std::string& label : itemLabels) itemCredentials.push_back(trel_test::makeSoftHsmCredential(label, 1024));
        trel_test::SoftHsmCredential stray = trel_test::makeSoftHsmCredential("stray", 1024);
        // Loaded out of order, so that the order of the items is the layer's;
        // besides, objects that are not items: a certificate without a key, a
        // key without a certificate, and a pair without an identifier.
        std::vector<SoftHsmObject> objects;
        auto add = [&](std::vector<SoftHsmObject> more) { objects.insert(objects.end(), more.begin(), more.end()); };
        add(SoftHsmObject::credential("bob", Id{0x02}, itemCredentials[2]));
        add(SoftHsmObject::credential("alice", Id{0x01}, itemCredentials[1]));
        add(SoftHsmObject::credential("aaa", Id{0x05}, itemCredentials[0]));
        add({SoftHsmObject::certificate("cert only", Id{0x03}, stray.certificateDer)});
        add({SoftHsmObject::privateKey("key only", Id{0x04}, stray.key.get())});
        add(SoftHsmObject::credential("no id", Id{}, stray));
        // Pairs whose certificate does not decode or whose label is not UTF-8.
        std::vector<SoftHsmObject> broken = SoftHsmObject::credential("truncated", Id{0x06}, stray);
        broken[1].attributes.back().second.pop_back();
        add(broken);
        add(SoftHsmObject::credential("\xff\xfe", Id{0x07}, stray));
        hsm.load(mainSlot, kMainPin, objects);

        hsm.initToken(kEmptyLabel, kEmptyPin);

        unsigned long twins[2] = {hsm.initToken(kTwinLabel, twinPins[0]), hsm.initToken(kTwinLabel, twinPins[1])};
        std::string pins[2] = {twinPins[0], twinPins[1]};
        std::vector<unsigned long> order = hsm.slotIds();
        bool swapped = std::find(order.begin(), order.end(), twins[1]) <
                       std::find(order.begin(), order.end(), twins[0]);
        for (int i = 0; i < 2; ++i) {
            int from = swapped ? 1 - i : i;
            twinSlots[i] = twins[from];
            twinPins[i] = pins[from];
            twinItemLabels[i] = i == 0 ? "first twin" : "second twin";
            hsm.load(twinSlots[i], twinPins[i], SoftHsmObject::credential(twinItemLabels[i], Id{0x01}, stray));
        }
    }
};

// Skips the test when SoftHSM2 is not installed.
inline Tokens& tokens() {
    static std::unique_ptr<Tokens> shared;
    if (!shared) shared = std::make_unique<Tokens>();
    return *shared;
}

#define PKCS11_REQUIRE_SOFTHSM()                                                   \
    do {                                                                           \
        if (!trel_test::SoftHsm::available()) GTEST_SKIP() << "SoftHSM2 is not installed"; \
        pkcs11_test::tokens();                                                     \
    } while (0)

inline std::unique_ptr<QIVPKCS11Manager> connect() {
    return QIVPKCS11Manager::connectPKCS11(QIVString(trel_test::SoftHsm::kModulePath));
}

// The first token in slot order whose label is `label`.
inline std::unique_ptr<QIVPKCS11Token> openByLabel(const QIVPKCS11Manager& manager, const char* label,
                                                   unsigned long* slot = nullptr) {
    std::vector<unsigned long> slots;
    manager.getSlotList(slots);
    for (unsigned long id : slots) {
        std::unique_ptr<QIVPKCS11Token> token = manager.openToken(id, 0);
        if (token->getLabel().compare(label) == 0) {
            if (slot != nullptr) *slot = id;
            return token;
        }
    }
    return nullptr;
}

inline QIVBuffer pin(const std::string& text) {
    return QIVBuffer(text.size(), reinterpret_cast<const unsigned char*>(text.data()), true);
}

// Whether the module is loaded in this process (without loading it).
inline bool moduleLoaded() {
    void* handle = dlopen(trel_test::SoftHsm::kModulePath, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

// The label of an item as text.
inline std::string labelOf(const QIVKeyCertItem& item) {
    QIVASNUTF8String label;
    item.getLabel(label);
    const unsigned char* bytes = nullptr;
    unsigned long length = 0;
    label.get_value(bytes, length);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Runs `body` and expects a QIVException with `error`.
template <typename Body>
void expectError(unsigned long error, Body body) {
    try {
        body();
        ADD_FAILURE() << "no exception, expected error " << error;
    } catch (const QIVException& e) {
        EXPECT_EQ(error, e.getError()) << e.getMessage();
    }
}

}  // namespace pkcs11_test

#endif
