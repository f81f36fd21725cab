// Messages that NSS's cmsutil and GnuTLS's certtool write, unprotected
// through the C interface. A test is skipped when its peer is not installed.
#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>

#include "support/peers.h"
#include "trel_idup/unprotect_fixture.h"

namespace {

using trel_cms::Bytes;
using trel_peer::NssDb;
using trel_unprotect_test::Env;
using trel_unprotect_test::kUntouchedQop;
using trel_unprotect_test::Result;
using trel_unprotect_test::subject;

class UnprotectPeerTest : public ::testing::Test {
protected:
    UnprotectPeerTest() : env("main.kdb", trel_fixtures::kMainPassword, {"signer", "dataenc"}) {}

    // An attached signature by the fixture signer, with the signing time
    // (today, in UTC) or without one.
    void expectSigned(const Bytes& message, OM_uint32 signQop, bool timed) const {
        std::time_t before = std::time(nullptr);
        Result r = env.unprotect(message);
        ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
        EXPECT_EQ(r.type, TREL_PROT_SIGN);
        EXPECT_EQ(r.data, content);
        EXPECT_EQ(r.signQop, signQop);
        EXPECT_EQ(r.encryptionQop, kUntouchedQop);
        EXPECT_EQ(r.originator, subject("TREL Test Signer"));
        struct tm now {};
        if (timed) gmtime_r(&before, &now);
        EXPECT_EQ(r.time.tm_year, now.tm_year);
        EXPECT_EQ(r.time.tm_yday, now.tm_yday);
    }
    // A detached SHA-1 signature over `content` verifies it, and only it.
    void expectDetached(const Bytes& signature) const {
        Bytes given = content;
        Result r = env.unprotect(given, &signature);
        ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
        EXPECT_EQ(r.type, TREL_PROT_SIGN_DETACHED);
        EXPECT_TRUE(r.dataNull);
        EXPECT_EQ(r.signQop, 0x300u);
        EXPECT_EQ(r.originator, subject("TREL Test Signer"));
        Bytes other = trel_cms::bytes("other content");
        expectRefused(env.unprotect(other, &signature), 33);
    }
    static void expectRefused(const Result& r, OM_uint32 minor) {
        EXPECT_EQ(r.major, GSS_S_FAILURE);
        EXPECT_EQ(r.minor, minor);
        EXPECT_TRUE(r.dataNull);
    }

    static constexpr char kText[] = "content of another implementation\n\0with a NUL";
    const Bytes content = Bytes(kText, kText + sizeof kText - 1);
    Env env;
};

class UnprotectNss : public UnprotectPeerTest {
protected:
    void SetUp() override {
        if (!trel_peer::installed({"cmsutil", "certutil", "pk12util"}))
            GTEST_SKIP() << "cmsutil, certutil and pk12util (libnss3-tools) are not installed";
        db = std::make_unique<NssDb>(std::initializer_list<const char*>{"signer"},
                                     std::initializer_list<const char*>{"dataenc"});
    }
    // -Y NONE: the signer has no encryption certificate to announce.
    Bytes sign(const std::string& options) const { return db->cmsutil("-S -N signer -Y NONE " + options, content); }
    Bytes encrypt(const Bytes& input) const { return db->cmsutil("-E -r dataenc", input); }
    // The signer's key, and the recipient's certificate.
    std::unique_ptr<NssDb> db;
};

class UnprotectCerttool : public UnprotectPeerTest {
protected:
    void SetUp() override {
        if (!trel_peer::installed({"certtool"})) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
    }
    Bytes sign(const std::string& options) const {
        return trel_peer::certtool(options + " --load-privkey {signer.key} --load-certificate {signer.pem} --outder",
                                   content);
    }
};

}  // namespace

TEST_F(UnprotectNss, SignedMessages) {
    const struct {
        const char* options;
        OM_uint32 signQop;
    } cases[] = {{"-H SHA1", 0x300}, {"-H SHA1 -G", 0x300}, {"-H MD5 -G", 0x200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        expectSigned(sign(c.options), c.signQop, std::string(c.options).find("-G") != std::string::npos);
    }
    expectRefused(env.unprotect(trel_peer::tamper(sign("-H SHA1"), content)), 33);
    // The default digest, SHA-256, is passed over.
    expectRefused(env.unprotect(sign("")), 28);
}

TEST_F(UnprotectNss, DetachedSignature) { expectDetached(sign("-H SHA1 -T")); }

TEST_F(UnprotectNss, EnvelopedMessages) {
    // cmsutil encrypts with AES-128 for a recipient whose capabilities it
    // does not know.
    Result r = env.unprotect(encrypt(content));
    ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
    EXPECT_EQ(r.type, TREL_PROT_ENCRYPT);
    EXPECT_EQ(r.data, content);
    EXPECT_EQ(r.encryptionQop, 0x700u);
    EXPECT_EQ(r.signQop, kUntouchedQop);

    // A signed message enveloped is data to the envelope: it comes back
    // whole.
    const Bytes signedMessage = sign("-H SHA1");
    r = env.unprotect(encrypt(signedMessage));
    ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
    EXPECT_EQ(r.type, TREL_PROT_ENCRYPT);
    EXPECT_EQ(r.data, signedMessage);
}

TEST_F(UnprotectCerttool, SignedMessages) {
    const struct {
        const char* options;
        OM_uint32 signQop;
    } cases[] = {
        {"--p7-sign --hash SHA1", 0x300},
        {"--p7-sign --hash SHA1 --p7-time", 0x300},
        {"--p7-sign --hash SHA1 --no-p7-include-cert", 0x300},  // the signer is in the key database
        {"--p7-sign --hash MD5 --p7-time", 0x200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        expectSigned(sign(c.options), c.signQop, std::string(c.options).find("--p7-time") != std::string::npos);
    }
    expectRefused(env.unprotect(trel_peer::tamper(sign("--p7-sign --hash SHA1"), content)), 33);
}

TEST_F(UnprotectCerttool, DetachedSignature) { expectDetached(sign("--p7-detached-sign --hash SHA1")); }
