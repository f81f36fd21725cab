// The messages of idup_se_singlebuffer_protect open with NSS's cmsutil and
// GnuTLS's certtool. A test is skipped when its peer is not installed.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "support/cmsgen.h"
#include "support/peers.h"
#include "support/tempdir.h"
#include "support/tlv.h"
#include "trel_idup/protect_fixture.h"

namespace {

using trel_peer::NssDb;
using trel_protect_test::Bytes;
using trel_protect_test::protect;
using trel_protect_test::Protected;
using trel_protect_test::ProtectTest;
using trel_protect_test::Targets;

bool withoutCert(int type) { return type >= TREL_PROT_SIGN_NO_CERT; }
bool detached(int type) { return type == TREL_PROT_SIGN_DETACHED || type == TREL_PROT_SIGN_DETACHED_NO_CERT; }

class ProtectPeerTest : public ProtectTest {
protected:
    const Bytes input = trel_cms::bytes("Content that another CMS implementation must get back, byte for byte.\n");
    const trel_test::TempDir scratch{"trel_protect_peer"};
    // The input as a file, for detached signatures.
    std::string contentFile() const {
        const std::string path = scratch.file("content");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
        return "'" + path + "'";
    }
    Protected sign(int type, OM_uint32 qop) {
        Protected p = protect(env.env, type, qop, 0x1F00, nullptr, input);
        EXPECT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        return p;
    }
};

class ProtectNss : public ProtectPeerTest {
protected:
    void SetUp() override {
        if (!trel_peer::installed({"cmsutil", "certutil", "pk12util"}))
            GTEST_SKIP() << "cmsutil, certutil and pk12util (libnss3-tools) are not installed";
    }
};

class ProtectCerttool : public ProtectPeerTest {
protected:
    void SetUp() override {
        if (!trel_peer::installed({"certtool"})) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
    }
    // certtool trusts every certificate it loads as a CA: the chain, as for
    // openssl -CAfile. A message without the signer's certificate is checked
    // against the one given, which certtool then does not validate.
    static std::string verify(int type, OM_uint32 qop) {
        std::string args = "--p7-verify --p7-show-data --inder --load-ca-certificate {chain.pem}";
        if (withoutCert(type)) args += " --load-certificate {nokeyusage.pem}";
        if (qop == 0x200) args += " --verify-allow-broken";
        return args;
    }
};

}  // namespace

TEST_F(ProtectNss, SignaturesVerify) {
    // The signer's certificate is in the database only when the message
    // lacks it; the intermediate always is, as the message carries no chain.
    const NssDb trusting({}), knowingSigner({}, {"nokeyusage"});
    const std::string content = contentFile();
    const struct {
        int type;
        OM_uint32 qop;
    } cases[] = {{TREL_PROT_SIGN, 0},
                 {TREL_PROT_SIGN, 0x200},
                 {TREL_PROT_SIGN, 0x100},  // MD2: NSS verifies it under the same policy
                 {TREL_PROT_SIGN_DETACHED, 0},
                 {TREL_PROT_SIGN_DETACHED, 0x200},
                 {TREL_PROT_SIGN_NO_CERT, 0x300},
                 {TREL_PROT_SIGN_NO_CERT, 0x200},
                 {TREL_PROT_SIGN_DETACHED_NO_CERT, 0},
                 {TREL_PROT_SIGN_DETACHED_NO_CERT, 0x200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " qop " << c.qop);
        Protected p = sign(c.type, c.qop);
        const NssDb& db = withoutCert(c.type) ? knowingSigner : trusting;
        Bytes out;
        ASSERT_NO_THROW(out = db.cmsutil(detached(c.type) ? "-D -c " + content : "-D", p.out()));
        EXPECT_EQ(out, input);
    }
    // cmsutil's status is the signature's: a changed content fails.
    EXPECT_THROW(trusting.cmsutil("-D", trel_peer::tamper(sign(TREL_PROT_SIGN, 0).message, input)),
                 std::runtime_error);
}

TEST_F(ProtectNss, EnvelopedDecryptsForEachRecipientWithEveryCipher) {
    Targets two(container, {"decrypter", "dataenc"});
    const NssDb decrypter({"decrypter"}), dataenc({"dataenc"});
    for (OM_uint32 qop : {0x0u, 0x100u, 0x200u, 0x300u, 0x400u, 0x500u, 0x600u, 0x700u, 0x800u}) {
        SCOPED_TRACE(qop);
        Protected p = protect(env.env, TREL_PROT_ENCRYPT, 0xF00, qop, two.get(), input);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        for (const NssDb* db : {&decrypter, &dataenc}) {
            Bytes out;
            ASSERT_NO_THROW(out = db->cmsutil("-D", p.message));
            EXPECT_EQ(out, input);
        }
    }
}

TEST_F(ProtectNss, NestedTypes) {
    Targets recipient(container, {"decrypter"});
    const NssDb db({"decrypter"}, {"nokeyusage"});
    for (int type : {TREL_PROT_SIGN_ENCRYPT, TREL_PROT_SIGN_ENCRYPT_NO_CERT}) {
        SCOPED_TRACE(type);
        Protected p = protect(env.env, type, 0, 0x700, recipient.get(), input);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        // cmsutil decrypts and verifies the inner signature, but takes the
        // header-less SignedData apart in its own way: the content it hands
        // back is not the input.
        Bytes out;
        ASSERT_NO_THROW(out = db.cmsutil("-D", p.message));
        EXPECT_NE(out, input);
    }
    for (int type : {TREL_PROT_ENCRYPT_SIGN, TREL_PROT_ENCRYPT_SIGN_NO_CERT}) {
        SCOPED_TRACE(type);
        Protected p = protect(env.env, type, 0, 0x700, recipient.get(), input);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        // The EnvelopedData as signed content, not in an OCTET STRING, is
        // not CMS: cmsutil refuses to decode it.
        EXPECT_THROW(db.cmsutil("-D", p.message), std::runtime_error);
    }
}

TEST_F(ProtectCerttool, AttachedSignaturesVerify) {
    const struct {
        int type;
        OM_uint32 qop;
    } cases[] = {{TREL_PROT_SIGN, 0},         {TREL_PROT_SIGN, 0x200},         {TREL_PROT_SIGN_NO_CERT, 0x300},
                 {TREL_PROT_SIGN_NO_CERT, 0x200}, {TREL_PROT_ENCRYPT_SIGN, 0},     {TREL_PROT_ENCRYPT_SIGN, 0x200},
                 {TREL_PROT_ENCRYPT_SIGN_NO_CERT, 0}};
    Targets recipient(container, {"decrypter"});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " qop " << c.qop);
        const bool encrypted = c.type == TREL_PROT_ENCRYPT_SIGN || c.type == TREL_PROT_ENCRYPT_SIGN_NO_CERT;
        Protected p = protect(env.env, c.type, c.qop, encrypted ? 0x700 : 0x1F00, encrypted ? recipient.get() : nullptr,
                              input);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        Bytes out;
        ASSERT_NO_THROW(out = trel_peer::certtool(verify(c.type, c.qop), p.message));
        if (encrypted) {
            // certtool digests, and shows, the contents octets of a content
            // that is not data: here those of the EnvelopedData.
            trel_tlv::Node message = trel_tlv::parse(p.message);
            EXPECT_EQ(out, trel_tlv::at(message, {1, 0, 2, 1, 0}).contents());
        } else {
            EXPECT_EQ(out, input);
        }
    }
    const Bytes tampered = trel_peer::tamper(sign(TREL_PROT_SIGN, 0).message, input);
    EXPECT_THROW(trel_peer::certtool(verify(TREL_PROT_SIGN, 0), tampered), std::runtime_error);
}

TEST_F(ProtectCerttool, DetachedSignatureVerifiesOnlyAsData) {
    const std::string content = contentFile();
    for (int type : {TREL_PROT_SIGN_DETACHED, TREL_PROT_SIGN_DETACHED_NO_CERT}) {
        SCOPED_TRACE(type);
        Protected p = sign(type, 0);
        const std::string args = verify(type, 0) + " --load-data " + content;
        // certtool takes the six-arc eContentType for content of its own
        // and fails to parse the given data as that.
        EXPECT_THROW(trel_peer::certtool(args, p.detached), std::runtime_error);
        // The signature itself covers the attributes, which say data.
        trel_tlv::Node message = trel_tlv::parse(p.detached);
        trel_tlv::at(message, {1, 0, 2, 0}).value = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
        EXPECT_NO_THROW(trel_peer::certtool(args, message.encode()));
    }
}
