// The PKCS#11 token calls with real SoftHSM2 tokens.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/asn1/qivasnprimitive.h"
#include "platform/crypto/qivkryutility.h"
#include "platform/pkcs11/qivkeycertitem.h"
#include "support/softhsm.h"
#include "trel_gssenv/src/cconmanager.h"
#include "trel_idup.h"
#include "trel_idup/src/trel_ccon.h"
#include "trel_utils/src/trelpkcs11.h"

namespace {

constexpr const char* kLabel = "trel calls";
constexpr const char* kPin = "4321";
constexpr const char* kTwin = "trel same";

struct Tokens {
    trel_test::SoftHsm hsm;
    trel_test::SoftHsmCredential first = trel_test::makeSoftHsmCredential("first", 1024);
    trel_test::SoftHsmCredential second = trel_test::makeSoftHsmCredential("second", 1024);
    Tokens() {
        using trel_test::SoftHsmObject;
        unsigned long main = hsm.initToken(kLabel, kPin);
        hsm.load(main, kPin, SoftHsmObject::credential("signer", {0x01}, first));
        // Two tokens with one label: the first in slot order is the one found.
        unsigned long a = hsm.initToken(kTwin, "1111");
        hsm.load(a, "1111", SoftHsmObject::credential("twin-a", {0x01}, first));
        unsigned long b = hsm.initToken(kTwin, "2222");
        hsm.load(b, "2222", SoftHsmObject::credential("twin-b", {0x01}, second));
        // SoftHSM does not list slots in the order the tokens were made.
        for (unsigned long slot : hsm.slotIds()) {
            if (slot == a || slot == b) {
                firstTwinIsA = slot == a;
                break;
            }
        }
    }
    bool firstTwinIsA = true;
};

Tokens& tokens() {
    static Tokens* t = new Tokens;  // shared by the tests of this process
    return *t;
}

gss_buffer_desc text(const std::string& s) { return gss_buffer_desc{s.size(), const_cast<char*>(s.data())}; }

OM_uint32 open(const std::string& path, const std::string& label, const std::string& pin, void** handle) {
    gss_buffer_desc p = text(path), l = text(label), w = text(pin);
    return qivtrel_open_pkcs11token(&p, &l, &w, handle);
}

int answer(OM_uint32 challenge, OM_uint32* response) {
    *response = TREL_USAGE_RESPONSE(challenge);
    return 0;
}

struct EmptyContainer {
    gss_buffer_t handle = nullptr;
    EmptyContainer() {
        OM_uint32 minor = 0;
        int reserved = 0;
        EXPECT_EQ(trel_establish_creds(answer, nullptr, nullptr, &reserved, &minor, &handle), GSS_S_COMPLETE);
    }
    ~EmptyContainer() {
        OM_uint32 minor = 0;
        trel_abolish_creds(&handle, &minor);
    }
    TRELKeyRecordList* tokenRecords() const {
        TRELKeyRecordList* list = nullptr;
        QIVTRELCConManager::getPKCS11KeyRecListPtr(trelHandleFromBuffer(handle), list);
        return list;
    }
};

class TokenCalls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!trel_test::SoftHsm::available()) GTEST_FAIL() << "softhsm2 and opensc must be installed";
        tokens();
    }
};

TEST_F(TokenCalls, OpenStatuses) {
    const std::string module = trel_test::SoftHsm::kModulePath;
    const struct { const char* what; std::string path, label, pin; OM_uint32 status; } cases[] = {
        {"by label", module, kLabel, kPin, 0},
        {"label with its NUL counted", module, std::string(kLabel, std::strlen(kLabel) + 1), kPin, 0},
        {"no such label", module, "nobody", kPin, 51},
        {"wrong PIN", module, kLabel, "0000", 53},
        {"not a PKCS#11 library", "/nonexistent/libnothing.so", kLabel, kPin, 50},
        {"a library that is not PKCS#11", "libcrypto.so.3", kLabel, kPin, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        void* handle = reinterpret_cast<void*>(1);
        EXPECT_EQ(open(c.path, c.label, c.pin, &handle), c.status);
        if (c.status == 0) {
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(qivtrel_close_pkcs11token(handle), 0u);
        } else {
            EXPECT_EQ(handle, nullptr);
        }
    }
    gss_buffer_desc p = text(module), l = text(kLabel), w = text(kPin);
    void* handle = nullptr;
    EXPECT_EQ(qivtrel_open_pkcs11token(nullptr, &l, &w, &handle), 10u);
    EXPECT_EQ(qivtrel_open_pkcs11token(&p, &l, nullptr, &handle), 10u);
    EXPECT_EQ(qivtrel_open_pkcs11token(&p, &l, &w, nullptr), 10u);
    EXPECT_EQ(qivtrel_close_pkcs11token(nullptr), 10u);
}

TEST_F(TokenCalls, FirstTokenInSlotOrderWins) {
    const bool aFirst = tokens().firstTwinIsA;
    const char* firstPin = aFirst ? "1111" : "2222";
    const char* secondPin = aFirst ? "2222" : "1111";
    void* handle = nullptr;
    ASSERT_EQ(open(trel_test::SoftHsm::kModulePath, kTwin, firstPin, &handle), 0u);
    auto* token = static_cast<TRELPKCS11Manager*>(handle);
    ASSERT_EQ(token->items->size(), 1u);
    QIVASNUTF8String label;
    (*token->items)[0].getLabel(label);
    const unsigned char* bytes = nullptr;
    unsigned long n = 0;
    label.get_value(bytes, n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), n), aFirst ? "twin-a" : "twin-b");
    qivtrel_close_pkcs11token(handle);
    EXPECT_EQ(open(trel_test::SoftHsm::kModulePath, kTwin, secondPin, &handle), 53u) << "the second twin's PIN";
}

TEST_F(TokenCalls, AddTwiceLeavesOneSetAndKeysOutliveTheClose) {
    EmptyContainer container;
    void* handle = nullptr;
    ASSERT_EQ(open(trel_test::SoftHsm::kModulePath, kLabel, kPin, &handle), 0u);
    EXPECT_EQ(qivtrel_add_pkcs11token_to_creds(container.handle, handle), 0u);
    EXPECT_EQ(qivtrel_add_pkcs11token_to_creds(container.handle, handle), 0u);
    TRELKeyRecordList* records = container.tokenRecords();
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records->size(), 1u);
    const TRELKeyRecord* record = (*records)[0];
    EXPECT_STREQ(reinterpret_cast<const char*>(record->label.getValue()), "signer");
    EXPECT_TRUE(record->isPKCS11Key);

    // A forged container handle is refused before anything is touched.
    std::uint32_t forged = trelHandleFromBuffer(container.handle) + 777;
    gss_buffer_desc bad{4, &forged};
    EXPECT_EQ(qivtrel_add_pkcs11token_to_creds(&bad, handle), 11u);
    EXPECT_EQ(qivtrel_add_pkcs11token_to_creds(nullptr, handle), 10u);
    EXPECT_EQ(qivtrel_add_pkcs11token_to_creds(container.handle, nullptr), 10u);

    EXPECT_EQ(qivtrel_close_pkcs11token(handle), 0u);
    const unsigned char data[] = "signed after the token was closed";
    QIVASNCBuffer view(data, sizeof data);
    QIVBuffer signature = QIVKRYUtility::signData_SHA1WithRSA(record->privateKey, view, nullptr);
    EXPECT_TRUE(QIVKRYUtility::verifyData_SHA1WithRSA(record->publicKey, view, signature.get(), nullptr));
}

}  // namespace
