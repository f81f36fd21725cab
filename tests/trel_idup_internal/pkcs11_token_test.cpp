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
#include "tests/platform/pkcs11/pkcs11_fixture.h"
#include "trel_gssenv/src/cconmanager.h"
#include "trel_gssenv/src/credmanager.h"
#include "trel_idup.h"
#include "trel_idup/cred_fixture.h"
#include "trel_idup/token_fixture.h"
#include "trel_idup/src/trel_ccon.h"
#include "trel_utils/src/trelpkcs11.h"

namespace {

constexpr const char* kLabel = "trel calls";
constexpr const char* kPin = "4321";
constexpr const char* kTwin = "trel same";

// SoftHSM state for the tests in this file: one token with a label of its own, and two that share
// a label but differ in PIN and credential. The credentials are member initialisers, so they exist
// when the constructor body loads them; first goes on both the main token and twin a.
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
            // The first of the two met in the list decides: with a in slot 7 and b in slot 3,
            // listed as 3, 7, the loop stops at b and firstTwinIsA becomes false.
            if (slot == a || slot == b) {
                firstTwinIsA = slot == a;
                break;
            }
        }
    }
    bool firstTwinIsA = true;
};

// Shared by the tests of this process; destroyed at exit, which removes the
// token directory.
Tokens& tokens() {
    // Made on the first call rather than at program start, so SetUpTestSuite can check that
    // SoftHSM is there before a token is initialised.
    static std::unique_ptr<Tokens> shared;
    if (!shared) shared = std::make_unique<Tokens>();
    return *shared;
}

// A view of a string that must outlive it.
gss_buffer_desc text(const std::string& s) { return gss_buffer_desc{s.size(), const_cast<char*>(s.data())}; }
// Makes a call with a temporary string a compile error; the buffer would point into a string
// destroyed at the end of the statement.
gss_buffer_desc text(std::string&&) = delete;

// The buffers are views of the caller's strings, which outlive the call, and carry their lengths,
// so a NUL inside a label counts as a byte of it.
OM_uint32 open(const std::string& path, const std::string& label, const std::string& pin, void** handle) {
    gss_buffer_desc p = text(path), l = text(label), w = text(pin);
    return qivtrel_open_pkcs11token(&p, &l, &w, handle);
}

using trel_c_test::Container;

std::shared_ptr<const TRELKeyRecordList> tokenRecords(const Container& container) {
    std::shared_ptr<const TRELKeyRecordList> list;
    QIVTRELCConManager::getPKCS11KeyRecListPtr(trelHandleFromBuffer(container.handle()), list);
    return list;
}

class TokenCalls : public ::testing::Test {
protected:
    // GTEST_FAIL returns from this function, so without the tools the tokens are not made.
    static void SetUpTestSuite() {
        if (!trel_test::SoftHsm::available()) GTEST_FAIL() << "softhsm2 and opensc must be installed";
        tokens();
    }
};

TEST_F(TokenCalls, OpenStatuses) {
    const std::string module = trel_test::SoftHsm::kModulePath;
    // The second row passes 11 bytes for the 10 characters of the label and must still open the
    // token. Failures are told apart by status: 51 for the label, 53 for the PIN, 50 for a library
    // that cannot be used.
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
        // A non-null start value, so the null expected after a failure must have been stored by
        // the call.
        void* handle = reinterpret_cast<void*>(1);
        EXPECT_EQ(open(c.path, c.label, c.pin, &handle), c.status);
        if (c.status == 0) {
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(qivtrel_close_pkcs11token(handle), 0u);
        } else {
            EXPECT_EQ(handle, nullptr);
        }
    }
    const std::string label = kLabel, pin = kPin;
    gss_buffer_desc p = text(module), l = text(label), w = text(pin);
    void* handle = nullptr;
    EXPECT_EQ(qivtrel_open_pkcs11token(nullptr, &l, &w, &handle), 10u);
    EXPECT_EQ(qivtrel_open_pkcs11token(&p, &l, nullptr, &handle), 10u);
    EXPECT_EQ(qivtrel_open_pkcs11token(&p, &l, &w, nullptr), 10u);
    EXPECT_EQ(qivtrel_close_pkcs11token(nullptr), 10u);
}

// The twins hold differently labelled items, so the item label shows which token was opened. The
// expectations follow firstTwinIsA because the slot order is not known beforehand.
TEST_F(TokenCalls, FirstTokenInSlotOrderWins) {
    const bool aFirst = tokens().firstTwinIsA;
    const char* firstPin = aFirst ? "1111" : "2222";
    const char* secondPin = aFirst ? "2222" : "1111";
    void* handle = nullptr;
    ASSERT_EQ(open(trel_test::SoftHsm::kModulePath, kTwin, firstPin, &handle), 0u);
    auto* token = static_cast<TRELPKCS11Manager*>(handle);
    ASSERT_EQ(token->items->size(), 1u);
    EXPECT_EQ(pkcs11_test::labelOf((*token->items)[0]), aFirst ? "twin-a" : "twin-b");
    qivtrel_close_pkcs11token(handle);
    // Refused rather than opened: the search settles on the first token with the label and does
    // not go on to try the PIN on the second.
    EXPECT_EQ(open(trel_test::SoftHsm::kModulePath, kTwin, secondPin, &handle), 53u) << "the second twin's PIN";
}

TEST_F(TokenCalls, AddTwiceLeavesOneSetAndKeysOutliveTheClose) {
    Container container;  // no key database: token records only
    void* handle = nullptr;
    ASSERT_EQ(open(trel_test::SoftHsm::kModulePath, kLabel, kPin, &handle), 0u);
    EXPECT_EQ(qivtrel_add_pkcs11token_to_creds(container.handle(), handle), 0u);
    EXPECT_EQ(qivtrel_add_pkcs11token_to_creds(container.handle(), handle), 0u);
    std::shared_ptr<const TRELKeyRecordList> records = tokenRecords(container);
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records->size(), 1u);
    const TRELKeyRecord* record = (*records)[0];
    EXPECT_STREQ(reinterpret_cast<const char*>(record->label.getValue()), "signer");
    EXPECT_TRUE(record->isPKCS11Key);

    // A forged container handle is refused before anything is touched.
    std::uint32_t forged = trelHandleFromBuffer(container.handle()) + 777;
    gss_buffer_desc bad{4, &forged};
    EXPECT_EQ(qivtrel_add_pkcs11token_to_creds(&bad, handle), 11u);
    EXPECT_EQ(qivtrel_add_pkcs11token_to_creds(nullptr, handle), 10u);
    EXPECT_EQ(qivtrel_add_pkcs11token_to_creds(container.handle(), nullptr), 10u);

    EXPECT_EQ(qivtrel_close_pkcs11token(handle), 0u);
    const unsigned char data[] = "signed after the token was closed";
    QIVASNCBuffer view(data, sizeof data);
    QIVBuffer signature = QIVKRYUtility::signData_SHA1WithRSA(record->privateKey, view, nullptr);
    EXPECT_TRUE(QIVKRYUtility::verifyData_SHA1WithRSA(record->publicKey, view, signature.get(), nullptr));
}

}  // namespace

namespace {

// Owns a protected message and releases it on scope exit, also when an ASSERT returns early. Pass
// it by reference: a copy would release the same buffer a second time.
struct Protected {
    gss_buffer_desc message{0, nullptr};
    ~Protected() {
        OM_uint32 minor = 0;
        gss_release_buffer(&minor, &message);
    }
};

OM_uint32 protect(idup_env_t env, int type, idup_target_info_t targets, gss_buffer_t data, Protected& out) {
    OM_uint32 minor = 0;
    idup_protect_options_t options = idup_se_alloc_protect_options(&minor);
    options->protection_type = type;
    // Signing takes 0x300 and 0x1F00, encryption 0xF00 and 0x700. A type that is neither would get
    // 0x300 with 0x700, as the two lines test for different types.
    options->sign_qop = type == TREL_PROT_ENCRYPT ? 0xF00 : 0x300;  // SHA-1
    options->encryption_qop = type == TREL_PROT_SIGN ? 0x1F00 : 0x700;
    gss_buffer_desc detached{0, nullptr};
    OM_uint32 major = idup_se_singlebuffer_protect(env, options, targets, data, &minor, &out.message, &detached);
    idup_se_release_protect_options(&minor, &options);
    return major == GSS_S_COMPLETE ? 0 : minor;
}

// Unprotects and checks the content; the originator's text, or "" when unsigned.
std::string unprotect(idup_env_t env, Protected& in, const std::string& expect, OM_uint32* status) {
    OM_uint32 minor = 0;
    idup_pidu_information_t info = idup_se_alloc_pidu_information(&minor);
    gss_buffer_desc content{0, nullptr};
    OM_uint32 major = idup_se_singlebuffer_unprotect(env, &in.message, nullptr, &minor, &content, info);
    *status = major == GSS_S_COMPLETE ? 0 : minor;
    // Copied into a string here because info, which holds the name, is released below. An unset
    // name gives an empty string.
    std::string originator = info->originator_name->value ? static_cast<char*>(info->originator_name->value) : "";
    if (major == GSS_S_COMPLETE) {
        EXPECT_EQ(std::string(static_cast<char*>(content.value), content.length), expect);
    }
    gss_release_buffer(&minor, &content);
    idup_se_release_pidu_information(&minor, &info);
    return originator;
}

// A session on the token's record "signer", encrypting for the token's own
// certificate.
struct TokenSession : trel_c_test::TokenSession {
    explicit TokenSession(const Container& container)
        : trel_c_test::TokenSession(container, "signer", tokens().first.certificateDer) {}
    // The record the credential signs with: its first selected one.
    const TRELKeyRecord* signer() const {
        const TRELCredRecordContainer* selected = reinterpret_cast<const crElement*>(cred.cred)->crKeyRecContainer;
        return selected != nullptr && !selected->empty() ? (*selected)[0]->record : nullptr;
    }
};

// Signs, and encrypts for the token's certificate, in the session's
// environment, then unprotects both: the token's record signed, and its key
// decrypts.
void signAndDecrypt(const TokenSession& session, const std::string& payload) {
    idup_env_t env = session.env.env;
    gss_buffer_desc data{payload.size(), const_cast<char*>(payload.data())};
    Protected signedMessage, envelopedMessage;
    ASSERT_EQ(protect(env, TREL_PROT_SIGN, nullptr, &data, signedMessage), 0u);
    ASSERT_EQ(protect(env, TREL_PROT_ENCRYPT, session.targets, &data, envelopedMessage), 0u);
    OM_uint32 status = 99;
    EXPECT_NE(unprotect(env, signedMessage, payload, &status).find("CN=first"), std::string::npos);
    EXPECT_EQ(status, 0u);
    unprotect(env, envelopedMessage, payload, &status);
    EXPECT_EQ(status, 0u) << "decrypted on the token";
}

TEST_F(TokenCalls, EndToEndSignAndDecryptWithTheTokensKey) {
    Container container;  // no key database: token records only
    void* token = nullptr;
    ASSERT_EQ(open(trel_test::SoftHsm::kModulePath, kLabel, kPin, &token), 0u);
    ASSERT_EQ(qivtrel_add_pkcs11token_to_creds(container.handle(), token), 0u);
    TokenSession session(container);  // a label name selects the token's record of that label
    ASSERT_TRUE(session.ready());
    signAndDecrypt(session, "kept on the token");
    // Closing the token leaves the keys of the records usable.
    EXPECT_EQ(qivtrel_close_pkcs11token(token), 0u);
    SCOPED_TRACE("after the close");
    signAndDecrypt(session, "still kept on the token");
}

// Adding the token again replaces the container's records for credentials
// acquired from then on; one acquired before keeps signing and decrypting
// with the records it selected.
TEST_F(TokenCalls, ReAddLeavesEarlierCredentialsTheirRecords) {
    Container container;
    void* token = nullptr;
    ASSERT_EQ(open(trel_test::SoftHsm::kModulePath, kLabel, kPin, &token), 0u);
    ASSERT_EQ(qivtrel_add_pkcs11token_to_creds(container.handle(), token), 0u);
    TokenSession before(container);
    ASSERT_TRUE(before.ready());
    ASSERT_EQ(qivtrel_add_pkcs11token_to_creds(container.handle(), token), 0u);
    TokenSession after(container);
    ASSERT_TRUE(after.ready());
    EXPECT_EQ(after.signer(), (*tokenRecords(container))[0]) << "a new credential selects from the new records";
    EXPECT_NE(after.signer(), before.signer());
    {
        SCOPED_TRACE("acquired before the second add");
        signAndDecrypt(before, "protected across a second add");
    }
    {
        SCOPED_TRACE("acquired after it");
        signAndDecrypt(after, "protected after a second add");
    }
    EXPECT_EQ(qivtrel_close_pkcs11token(token), 0u);
}

}  // namespace
