// What the trace shows of the signed layer's signer certificates: why one
// was refused, and how often one was validated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tracefile.h"
#include "trel_idup/unprotect_fixture.h"

namespace {

using trel_cms::Bytes;
using trel_unprotect_test::Env;
using trel_unprotect_test::Result;

// The records that contain `text`.
int records(const trel_test::TraceFile& trace, const std::string& text) {
    int count = 0;
    // Adds 0 or 1 for a line, so a record that holds the text twice counts once.
    for (const std::string& line : trace.lines()) count += line.find(text) != std::string::npos;
    return count;
}

// The entry records of the trace scope `scope`.
int entries(const trel_test::TraceFile& trace, const std::string& scope) {
    // The leading space makes the scope match as a whole last word, so a longer name with the same
    // ending does not count. The size test comes before the subtraction, which would wrap around
    // for a line shorter than the tail.
    const std::string tail = " " + scope;
    int count = 0;
    for (const std::string& line : trace.lines())
        count += line.find(" level=0x80000000 ") != std::string::npos && line.size() > tail.size() &&
                 line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    return count;
}

// The callback has no context argument, so the answer goes through globals. The descriptor points
// into g_fetchAnswer, which must therefore stay unchanged while the library may still read it.
Bytes g_fetchAnswer;
gss_buffer_desc g_fetched{0, nullptr};
gss_buffer_t fetchCert(gss_buffer_t) {
    g_fetched = {g_fetchAnswer.size(), g_fetchAnswer.data()};
    return &g_fetched;
}

TEST(SignerTrace, KeyUsageRefusalSaysWhy) {
    trel_test::TraceFile trace;
    ASSERT_TRUE(trace.isOn());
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
        // Without the callback the certificate has to come from the message; with it, -nocerts
        // keeps the certificate out of the message, so the fetched one has to be used.
        env.setCallbacks({nullptr, nullptr, c.fetched ? fetchCert : nullptr, nullptr});
        // The trace runs on through the cases, so the count is compared with its value just
        // before: the signing-bit message goes from 0 to 3 over the first three cases.
        const int before = records(trace, c.message);
        Result r = env.unprotect(trel_cms::cms(std::string("-sign -nodetach -md sha1 -signer {") + c.who +
                                                   ".pem} -inkey {" + c.who + ".key}" + (c.fetched ? " -nocerts" : ""),
                                               trel_cms::bytes("signed content")));
        // The status is 62 in all four cases, so it is the trace that tells the two reasons apart.
        EXPECT_EQ(r.minor, 62u);
        EXPECT_EQ(records(trace, c.message), before + 1);
    }
}

// However many SignerInfos name a carried certificate, it is validated once
// for the message, and again for the next message.
TEST(SignerTrace, EachCarriedCertificateIsValidatedOncePerMessage) {
    trel_test::TraceFile trace;
    ASSERT_TRUE(trace.isOn());
    Env env("main.kdb", trel_fixtures::kMainPassword, {"signer"});
    const Bytes once = trel_cms::cms("-sign -nodetach -md sha1 -signer {signer.pem} -inkey {signer.key}",
                                     trel_cms::bytes("signed content"));
    const Bytes twice =
        trel_cms::cms("-resign -inform DER -md sha1 -signer {nokeyusage.pem} -inkey {nokeyusage.key}", once);
    trel_tlv::Node tree = trel_tlv::parse(twice);
    // signerInfos is the last field of a CMS SignedData, behind the optional certificates and
    // CRLs.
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
        // The message has 20 SignerInfos over two certificates. The count adds up in one trace
        // file, so it is 2 after the first round and 4 after the second; validating per SignerInfo
        // would give 20 and 40, and remembering results across messages would leave it at 2.
        EXPECT_EQ(entries(trace, kValidation), 2 * round);
    }
}

}  // namespace
