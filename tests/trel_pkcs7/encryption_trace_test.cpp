// What the trace shows of a protection's content encryption: the scope of
// the cipher's own operation, once, and the messages of the enveloped
// layer. The ciphertext is made while the message is written, after the
// layer is built, whether the enveloped layer is the message or the signed
// message carries it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tracefile.h"
#include "trel_idup/protect_fixture.h"

namespace {

using trel_protect_test::Bytes;
using trel_protect_test::Targets;

const std::string kEnter = "entry QIVTRELPKCS7Builder::buildEnvelopedData";
const std::string kLeave = "exit QIVTRELPKCS7Builder::buildEnvelopedData";
const std::string kEncrypting = "message Encrypting input content";
const std::string kDone = "message done building the content info";

// The records of the trace from `from` on that tell of the content
// encryption: the enveloped layer's scope, its two messages about the
// content, and the scopes of the content encryptions (not the key
// transport's).
std::vector<std::string> encryptionRecords(const trel_test::TraceFile& trace, std::size_t from) {
    const std::vector<std::string> events = trace.events();
    std::vector<std::string> kept;
    for (std::size_t i = from; i < events.size(); ++i) {
        const std::string& e = events[i];
        const bool contentEncryption =
            e.find("QIVTRELKry::encrypt") != std::string::npos && e.find("RSAPKCS") == std::string::npos;
        if (contentEncryption || e == kEnter || e == kLeave || e == kEncrypting || e == kDone) kept.push_back(e);
    }
    return kept;
}

class EncryptionTrace : public trel_protect_test::ProtectTest {};

TEST_F(EncryptionTrace, NamesTheCipherOnceAndTellsTheContentInfoIsBuilt) {
    trel_test::TraceFile trace;
    ASSERT_TRUE(trace.isOn());
    Targets targets(container, {"nokeyusage"});
    const Bytes input(100, 'x');
    const struct Cipher {
        OM_uint32 qop;
        const char* operation;
    } ciphers[] = {
        {0x300, "QIVTRELKry::encryptData_RC2CBCIV8"}, {0x600, "QIVTRELKry::encryptData_RC4"},
        {0x200, "QIVTRELKry::encryptData_DESCBCIV8"}, {0, "QIVTRELKry::encryptData_DES3KEYEDECBCIV8"},
        {0x700, "QIVTRELKry::encryptData_AESCBC"},    {0x800, "QIVTRELKry::encryptData_AESCBC"},
    };
    const struct Type {
        int type;
        const char* what;
    } types[] = {
        {2, "enveloped"},
        {3, "signed then enveloped"},
        {6, "enveloped then signed"},
    };
    for (const Type& t : types) {
        for (const Cipher& c : ciphers) {
            SCOPED_TRACE(std::string(t.what) + ", " + c.operation);
            const std::string entry = std::string("entry ") + c.operation;
            const std::string exit = std::string("exit ") + c.operation;
            const std::vector<std::string> expected{kEnter, kEncrypting, kDone, kLeave, entry, exit};
            const std::size_t from = trace.events().size();
            const auto p = trel_protect_test::protect(env.env, t.type, 0, c.qop, targets.get(), input);
            ASSERT_EQ(p.major, GSS_S_COMPLETE) << "minor " << p.minor;
            EXPECT_EQ(encryptionRecords(trace, from), expected);
        }
    }
}

}  // namespace
