// The messages of idup_se_singlebuffer_protect open with the `openssl cms`
// command. The command must be installed: without it these tests fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/cmsgen.h"
#include "support/tempdir.h"
#include "support/tlv.h"
#include "trel_idup/protect_fixture.h"

namespace {

using trel_protect_test::Bytes;
using trel_protect_test::protect;
using trel_protect_test::Protected;
using trel_protect_test::ProtectTest;
using trel_protect_test::Targets;

// The command builds the chain from trusted certificates and the message's
// own: the intermediate is given with the root.
const std::string kVerify = "-verify -inform DER -CAfile {chain.pem} -purpose any";

class ProtectInteropTest : public ProtectTest {
protected:
    const Bytes input = trel_cms::bytes("Content that a standard CMS reader must get back, byte for byte.\n");
    // A message without the signer's certificate is verified with it given.
    std::string certificates(int type) const { return type >= TREL_PROT_SIGN_NO_CERT ? " -certfile {nokeyusage.pem}" : ""; }
    // A file in the test's own scratch directory, for -content.
    std::string writeTemp(const std::string& name, const Bytes& data) const {
        std::string path = scratch.file(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
        return path;
    }
    const trel_test::TempDir scratch{"trel_protect"};
};

}  // namespace

TEST_F(ProtectInteropTest, SignaturesVerify) {
    struct Case {
        int type;
        OM_uint32 qop;
    } cases[] = {{1, 0}, {1, 0x200}, {7, 0}, {7, 0x200}, {8, 0x300}, {8, 0x200}, {11, 0}, {11, 0x200}};
    const std::string content = writeTemp("content", input);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " qop " << c.qop);
        Protected p = protect(env.env, c.type, c.qop, 0x1F00, nullptr, input);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        std::string args = kVerify + certificates(c.type);
        if (c.type == 7 || c.type == 11) args += " -content '" + content + "'";
        Bytes out;
        ASSERT_NO_THROW(out = trel_cms::cms(args, p.out()));
        if (c.type == 1 || c.type == 8) {
            EXPECT_EQ(out, input);
        }
    }
}

TEST_F(ProtectInteropTest, EnvelopedDecryptsForEachRecipientWithEveryCipher) {
    Targets two(container, {"decrypter", "dataenc"});
    const char* recipients[][2] = {{"decrypter.pem", "decrypter.key"}, {"dataenc.pem", "dataenc.key"}};
    for (OM_uint32 qop : {0x0u, 0x100u, 0x200u, 0x300u, 0x400u, 0x500u, 0x600u, 0x700u, 0x800u}) {
        SCOPED_TRACE(qop);
        Protected p = protect(env.env, TREL_PROT_ENCRYPT, 0xF00, qop, two.get(), input);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        for (const auto& r : recipients) {
            SCOPED_TRACE(r[0]);
            Bytes out;
            ASSERT_NO_THROW(out = trel_cms::cms(std::string("-decrypt -inform DER -recip {") + r[0] + "} -inkey {" +
                                                    r[1] + "}",
                                                p.message));
            EXPECT_EQ(out, input);
        }
    }
}

TEST_F(ProtectInteropTest, OuterLayersOfNestedTypesOpen) {
    Targets recipient(container, {"decrypter"});
    for (int type : {3, 9}) {
        SCOPED_TRACE(type);
        Protected p = protect(env.env, type, 0, 0x700, recipient.get(), input);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        Bytes inner;
        ASSERT_NO_THROW(inner = trel_cms::cms("-decrypt -inform DER -recip {decrypter.pem} -inkey {decrypter.key}",
                                              p.message));
        EXPECT_FALSE(inner.empty());
    }
    for (int type : {6, 10}) {
        SCOPED_TRACE(type);
        Protected p = protect(env.env, type, 0, 0x700, recipient.get(), input);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        // The PKCS#7 reader takes the outer layer as it is.
        const std::string file = writeTemp("encrypt_then_sign", p.message);
        EXPECT_EQ(std::system(("openssl pkcs7 -inform DER -noout -in '" + file + "'").c_str()), 0);
        // CMS wants an OCTET STRING as signed content, not the EnvelopedData
        // itself, so the command cannot read the message whole. The
        // signature is a CMS signature all the same: detached from its
        // content, it verifies over the EnvelopedData's contents octets.
        trel_tlv::Node message = trel_tlv::parse(p.message);
        trel_tlv::Node& contentInfo = trel_tlv::at(message, {1, 0, 2});
        trel_tlv::Node enveloped = contentInfo.children.at(1).children.at(0);
        contentInfo.children.resize(1);
        Bytes contents;
        for (const trel_tlv::Node& field : enveloped.children) {
            Bytes part = field.encode();
            contents.insert(contents.end(), part.begin(), part.end());
        }
        const std::string content = writeTemp("enveloped_contents", contents);
        ASSERT_NO_THROW(trel_cms::cms(kVerify + certificates(type) + " -content '" + content + "'", message.encode()));
    }
}
