// What the trace shows of the signed layer's signer certificates: why one
// was refused, and how often one was validated.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/sys/qivtrace.h"
#include "support/tempdir.h"
#include "trel_idup/unprotect_fixture.h"
#include "trel_utils/src/trelglobal.h"

namespace {

using trel_cms::Bytes;
using trel_unprotect_test::Env;
using trel_unprotect_test::Result;

// The process's trace on, into a fresh file, for the length of one test.
class SignerTrace : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = scratch_.file("trace.log");
        setenv("TREL_TRACE_FILE", path_.c_str(), 1);
        TRELInitTrace();
        ASSERT_TRUE(QIVTrace::s_defaultTracePtr->isOn());
    }
    void TearDown() override {
        TRELTermTrace();
        unsetenv("TREL_TRACE_FILE");
    }
    // The records written so far that contain `text`.
    int records(const std::string& text) const {
        std::ifstream in(path_);
        int count = 0;
        for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
        return count;
    }
    // The scope entries of `scope` written so far.
    int entries(const std::string& scope) const {
        std::ifstream in(path_);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.find(" level=0x80000000 ") != std::string::npos &&
                     line.size() > scope.size() && line.compare(line.size() - scope.size() - 1, std::string::npos,
                                                                " " + scope) == 0;
        return count;
    }
    trel_test::TempDir scratch_{"trel_signer_trace"};
    std::string path_;
};

Bytes g_fetchAnswer;
gss_buffer_desc g_fetched{0, nullptr};
gss_buffer_t fetchCert(gss_buffer_t) {
    g_fetched = {g_fetchAnswer.size(), g_fetchAnswer.data()};
    return &g_fetched;
}

TEST_F(SignerTrace, KeyUsageRefusalSaysWhy) {
    const std::string kNoSigningBit =
        "signer certificate refused: its keyUsage asserts neither digitalSignature nor nonRepudiation";
    const std::string kUndecodable = "signer certificate refused: its keyUsage does not decode";
    const struct Case {
        const char* what;
        const char* who;
        bool fetched;  // the certificate comes from fetchCert, not from the message
        const std::string& message;
    } cases[] = {
        {"message certificate, keyEncipherment only", "decrypter", false, kNoSigningBit},
        {"message certificate, keyCertSign and cRLSign", "root", false, kNoSigningBit},
        {"fetched certificate, KeyUsage without a bit", "ku-empty", true, kNoSigningBit},
        {"fetched certificate, KeyUsage that does not decode", "ku-bad", true, kUndecodable},
    };
    Env env("main.kdb", trel_fixtures::kMainPassword, {"signer"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_fetchAnswer = trel_fixtures::read(std::string(c.who) + ".der");
        env.setCallbacks({nullptr, nullptr, c.fetched ? fetchCert : nullptr, nullptr});
        const int before = records(c.message);
        Result r = env.unprotect(trel_cms::cms(std::string("-sign -nodetach -md sha1 -signer {") + c.who +
                                                   ".pem} -inkey {" + c.who + ".key}" + (c.fetched ? " -nocerts" : ""),
                                               trel_cms::bytes("signed content")));
        EXPECT_EQ(r.minor, 62u);
        EXPECT_EQ(records(c.message), before + 1);
    }
}

// However many SignerInfos name a carried certificate, it is validated once
// for the message, and again for the next message.
TEST_F(SignerTrace, EachCarriedCertificateIsValidatedOncePerMessage) {
    Env env("main.kdb", trel_fixtures::kMainPassword, {"signer"});
    const Bytes once = trel_cms::cms("-sign -nodetach -md sha1 -signer {signer.pem} -inkey {signer.key}",
                                     trel_cms::bytes("signed content"));
    const Bytes twice =
        trel_cms::cms("-resign -inform DER -md sha1 -signer {nokeyusage.pem} -inkey {nokeyusage.key}", once);
    trel_tlv::Node tree = trel_tlv::parse(twice);
    trel_tlv::Node& signerInfos = trel_cms::signedData(tree).children.back();
    ASSERT_EQ(signerInfos.children.size(), 2u);
    // Copies of each in turn keep the SET in DER order.
    std::vector<trel_tlv::Node> copies(10, signerInfos[0]);
    copies.insert(copies.end(), 10, signerInfos[1]);
    signerInfos.children = copies;
    const Bytes message = tree.encode();
    const std::string kValidation = "QIVTRELCConManager::validateCert()";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Result r = env.unprotect(message);
        EXPECT_EQ(r.major, GSS_S_COMPLETE);
        EXPECT_EQ(r.minor, 34u);
        EXPECT_EQ(entries(kValidation), 2 * round);
    }
}

}  // namespace
