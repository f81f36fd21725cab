// The messages the parse tests feed in: every shape that `openssl cms`
// writes for them is made, and the tampering tree gives each one back byte
// for byte, so a negative case differs from its valid message only where
// the test changed it.
#include <gtest/gtest.h>

#include "support/cmsgen.h"
#include "support/tlv.h"

namespace {

using trel_cms::Bytes;

TEST(ParseInputs, OpensslMessagesRoundTripThroughTheTree) {
    const Bytes content = trel_cms::bytes("parse inputs");
    const struct {
        const char* what;
        Bytes der;
    } messages[] = {
        {"signed sha1", trel_cms::sign(content)},
        {"signed md5", trel_cms::sign(content, "md5")},
        {"signed no certs", trel_cms::sign(content, "sha1", "-nocerts")},
        {"signed no attributes", trel_cms::sign(content, "sha1", "-noattr")},
        {"detached", trel_cms::signDetached(content)},
        {"des3", trel_cms::encrypt(content, "des3")},
        {"des", trel_cms::encrypt(content, "des")},
        {"rc2-40", trel_cms::encrypt(content, "rc2-40")},
        {"aes256 two recipients", trel_cms::encrypt(content, "aes256", {"signer", "decrypter"})},
    };
    for (const auto& m : messages) {
        SCOPED_TRACE(m.what);
        trel_tlv::Node tree = trel_tlv::parse(m.der);
        EXPECT_EQ(tree.encode(), m.der);
        EXPECT_EQ(tree.tag, 0x30);
    }
}

TEST(ParseInputs, ResignKeepsTheSignatureVerifiable) {
    Bytes der = trel_cms::sign(trel_cms::bytes("x"));
    trel_tlv::Node tree = trel_tlv::parse(der);
    trel_tlv::Node& si = trel_cms::firstSignerInfo(tree);
    Bytes before = si.children.back().value;
    trel_cms::resign(si);
    // PKCS#1 v1.5 is deterministic: signing the same attributes again gives the same bytes.
    EXPECT_EQ(si.children.back().value, before);
}

}  // namespace
