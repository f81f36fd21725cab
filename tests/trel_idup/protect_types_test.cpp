// The eleven protection types through the C interface, and the structure of
// the messages they write, field by field.
#include <gtest/gtest.h>

#include <string>

#include "support/cmsgen.h"
#include "support/hex.h"
#include "support/tlv.h"
#include "trel_idup/protect_fixture.h"

namespace {

using trel_protect_test::Bytes;
using trel_protect_test::protect;
using trel_protect_test::Protected;
using trel_protect_test::ProtectTest;
using trel_protect_test::Targets;
using trel_tlv::Node;

using trel_test::hex;

// Contents octets of object identifiers and the NULL.
const Bytes kData = hex("2a 86 48 86 f7 0d 01 07 01 ");
// The outer content type of the sign-only and encrypt-then-sign messages. It is also the inner
// type of the encrypted content when signing came first (types 3, 4, 5 and 9).
const Bytes kSignedData = hex("2a 86 48 86 f7 0d 01 07 02 ");
const Bytes kEnvelopedData = hex("2a 86 48 86 f7 0d 01 07 03 ");
// kSignedData without its seventh octet, 01: eight octets instead of nine. Only the detached types
// are expected to write it.
const Bytes kSixArcs = hex("2a 86 48 86 f7 0d 07 02 ");
const Bytes kContentTypeAttr = hex("2a 86 48 86 f7 0d 01 09 03 ");
const Bytes kMessageDigestAttr = hex("2a 86 48 86 f7 0d 01 09 04 ");
const Bytes kSigningTimeAttr = hex("2a 86 48 86 f7 0d 01 09 05 ");
const Bytes kRsa = hex("2a 86 48 86 f7 0d 01 01 01 ");
const Bytes kSha1 = hex("2b 0e 03 02 1a ");
const Bytes kMd5 = hex("2a 86 48 86 f7 0d 02 05 ");
const Bytes kMd2 = hex("2a 86 48 86 f7 0d 02 02 ");
const Bytes kDes3 = hex("2a 86 48 86 f7 0d 03 07 ");

// The tags of a tree, depth first, for comparing the shapes of messages whose
// keys, IVs and times differ.
std::string shape(const Node& node) {
    // Only tags enter the string, no lengths and no values. A SEQUENCE holding an INTEGER and a
    // NULL gives "48{2,5,}", whatever the integer is.
    std::string s = std::to_string(node.tag);
    if (node.constructed()) {
        s += "{";
        for (const Node& child : node.children) s += shape(child) + ",";
        s += "}";
    }
    return s;
}

// For digest and RSA identifiers, which must carry a NULL. Cipher identifiers carry an IV or
// nothing, so the tests check those themselves. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void expectAlgorithm(const Node& algorithm, const Bytes& oid) {
    ASSERT_EQ(algorithm.tag, 0x30);
    ASSERT_EQ(algorithm.children.size(), 2u);
    EXPECT_EQ(algorithm.children[0].value, oid);
    EXPECT_EQ(algorithm.children[1].tag, 0x05) << "explicit NULL parameters";
    EXPECT_TRUE(algorithm.children[1].value.empty());
}

// Checks a SignedData (the node of the SEQUENCE) as the signed layer writes
// it; `signedBytes` are what its messageDigest must cover.
void expectSignedData(const Node& sd, const Bytes& innerType, const Bytes& digestOID, const std::string& md,
                      bool withCertificate, const Bytes& signedBytes) {
    // Version, digest algorithms, content info, certificates, signer infos. Without a certificate
    // the fourth field is dropped, not left empty, so the signer infos move from index 3 to index
    // 4 only when one is present.
    ASSERT_EQ(sd.children.size(), withCertificate ? 5u : 4u);
    EXPECT_EQ(sd.children[0].value, Bytes{1}) << "SignedData version 1";
    ASSERT_EQ(sd.children[1].children.size(), 1u);
    expectAlgorithm(sd.children[1].children[0], digestOID);
    if (withCertificate) {
        EXPECT_EQ(sd.children[3].tag, 0xa0);
        ASSERT_EQ(sd.children[3].children.size(), 1u);
        // Encoding the parsed node again and comparing it with the file shows that the certificate
        // was embedded octet for octet.
        EXPECT_EQ(sd.children[3].children[0].encode(), trel_cms::Bytes(trel_fixtures::read("nokeyusage.der")));
    }
    // Taken from the back because the index depends on whether the certificates field is there.
    const Node& signers = sd.children.back();
    ASSERT_EQ(signers.tag, 0x31);
    ASSERT_EQ(signers.children.size(), 1u);
    const Node& si = signers.children[0];
    ASSERT_EQ(si.children.size(), 6u);
    EXPECT_EQ(si.children[0].value, Bytes{1}) << "SignerInfo version 1";
    EXPECT_EQ(si.children[1].children[1].value, Bytes({0x01, 0x04})) << "serial of nokeyusage";
    expectAlgorithm(si.children[2], digestOID);
    const Node& attributes = si.children[3];
    ASSERT_EQ(attributes.tag, 0xa0);
    ASSERT_EQ(attributes.children.size(), 3u);
    // contentType, signingTime, messageDigest: each one value in a SET.
    EXPECT_EQ(attributes.children[0].children[0].value, kContentTypeAttr);
    // The inner type is what the signature vouches for. It need not equal the type in the content
    // info: a detached message has kSixArcs there and kData here.
    EXPECT_EQ(attributes.children[0].children[1].children.at(0).value, innerType);
    EXPECT_EQ(attributes.children[1].children[0].value, kSigningTimeAttr);
    const Node& time = attributes.children[1].children[1].children.at(0);
    EXPECT_EQ(time.tag, 0x17) << "UTCTime";
    // Twelve digits, YYMMDDHHMMSS, and the Z: seconds are present and the time is in UTC. The
    // value itself changes with each run and is not compared.
    EXPECT_EQ(time.value.size(), 13u);
    EXPECT_EQ(time.value.back(), 'Z');
    EXPECT_EQ(attributes.children[2].children[0].value, kMessageDigestAttr);
    ASSERT_EQ(attributes.children[2].children[1].children.size(), 1u);
    // The digest is computed again here from the bytes the caller names, so passing the wrong
    // range, such as contents with their header, fails at this line.
    EXPECT_EQ(attributes.children[2].children[1].children[0].value, trel_cms::digest(md, signedBytes));
    expectAlgorithm(si.children[4], kRsa);
    EXPECT_EQ(si.children[5].tag, 0x04);
    // An RSA signature is as long as the modulus: 256 octets for a 2048-bit key.
    EXPECT_EQ(si.children[5].value.size(), 256u);
}

// Checks an EnvelopedData for `recipients` RecipientInfos and returns its
// encrypted content info.
const Node& expectEnvelopedData(const Node& ed, std::size_t recipients, const Bytes& innerType) {
    // This function returns a value, so it cannot use ASSERT macros, which need a void function.
    // at() takes their place: a missing field throws and ends the test. The returned reference
    // points into ed, whose tree must outlive it.
    EXPECT_EQ(ed.children.at(0).value, Bytes{0}) << "EnvelopedData version 0";
    EXPECT_EQ(ed.children.at(1).children.size(), recipients);
    for (const Node& ri : ed.children.at(1).children) {
        EXPECT_EQ(ri.children.at(0).value, Bytes{0}) << "RecipientInfo version 0";
        expectAlgorithm(ri.children.at(2), kRsa);
        // The content key encrypted with RSA, again one modulus long, whatever cipher the key is
        // for.
        EXPECT_EQ(ri.children.at(3).value.size(), 256u);
    }
    const Node& eci = ed.children.at(2);
    EXPECT_EQ(eci.children.at(0).value, innerType);
    // 0x80 is the primitive form of the tag: the ciphertext sits directly in the field, with no
    // OCTET STRING header inside it.
    EXPECT_EQ(eci.children.at(2).tag, 0x80) << "[0] IMPLICIT encryptedContent";
    return eci;
}

// The message decrypted by the openssl command for the fixture decrypter.
Bytes decrypt(const Bytes& message) {
    return trel_cms::cms("-decrypt -inform DER -recip {decrypter.pem} -inkey {decrypter.key}", message);
}

// A SEQUENCE around contents octets, parsed.
Node sequenceOf(const Bytes& contents) {
    Bytes wrapped = {0x30};
    std::size_t n = contents.size();
    // DER wants the shortest length form. 50 octets give 30 32. For 300, which is 0x012c, the loop
    // puts 2c and then 01 at the front, so the header is 30 82 01 2c.
    if (n < 128) {
        wrapped.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes length;
        for (; n != 0; n >>= 8) length.insert(length.begin(), static_cast<unsigned char>(n & 0xff));
        wrapped.push_back(static_cast<unsigned char>(0x80 | length.size()));
        wrapped.insert(wrapped.end(), length.begin(), length.end());
    }
    wrapped.insert(wrapped.end(), contents.begin(), contents.end());
    return trel_tlv::parse(wrapped);
}

class ProtectTypesTest : public ProtectTest {
protected:
    // The base class, with its container, is complete before recipient is built from it, and
    // recipient is destroyed first.
    ProtectTypesTest() : recipient(container, {"decrypter"}) {}
    // Every protection reads the input in place and leaves it as it was.
    void TearDown() override { EXPECT_EQ(input, trel_cms::bytes(kInput)); }

    // Kept apart from input, so that TearDown compares with a fresh copy of the text and not with
    // the buffer the protections were given.
    static constexpr const char* kInput = "The input of every protection type, read in place.";
    Targets recipient;
    const Bytes input = trel_cms::bytes(kInput);
};

}  // namespace

TEST_F(ProtectTypesTest, SignOnlyAttachedAndDetached) {
    struct Case {
        int type;
        bool detached, certificate;
    } cases[] = {{1, false, true}, {7, true, true}, {8, false, false}, {11, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // TearDown would notice a changed input only after the last type. This copy ties the
        // change to the type in the trace.
        const Bytes before = input;
        Protected p = protect(env.env, c.type, 0, 0x1F00, nullptr, input);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        EXPECT_EQ(input, before);
        // Exactly one of the two outputs is filled: type 7 must leave message empty, type 1 must
        // leave detached empty.
        EXPECT_EQ(p.detached.empty(), !c.detached);
        EXPECT_EQ(p.message.empty(), c.detached);
        Node message = trel_tlv::parse(p.out());
        EXPECT_EQ(message.children.at(0).value, kSignedData);
        const Node& sd = trel_tlv::at(message, {1, 0});
        expectSignedData(sd, kData, kSha1, "sha1", c.certificate, input);
        const Node& contentInfo = sd.children[2];
        if (c.detached) {
            // The six-arc content type that the inner content info starts
            // with, and no content.
            ASSERT_EQ(contentInfo.children.size(), 1u);
            EXPECT_EQ(contentInfo.children[0].value, kSixArcs);
        } else {
            EXPECT_EQ(contentInfo.children.at(0).value, kData);
            EXPECT_EQ(trel_tlv::at(message, {1, 0, 2, 1, 0}).value, input);
        }
    }
}

TEST_F(ProtectTypesTest, SignQopsChooseTheDigest) {
    struct Case {
        OM_uint32 qop;
        const Bytes& oid;
        // Null where no digest is computed for comparison. The MD2 case then checks the
        // identifiers and the length alone.
        const char* md;
    } cases[] = {{0, kSha1, "sha1"}, {0x100, kMd2, nullptr}, {0x200, kMd5, "md5"}, {0x300, kSha1, "sha1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qop);
        Protected p = protect(env.env, TREL_PROT_SIGN, c.qop, 0x1F00, nullptr, input);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        Node message = trel_tlv::parse(p.message);
        const Node& sd = trel_tlv::at(message, {1, 0});
        expectAlgorithm(sd.children[1].children.at(0), c.oid);
        const Node& si = sd.children.back().children.at(0);
        expectAlgorithm(si.children.at(2), c.oid);
        // The path runs from the SignerInfo to the attributes, the third attribute, its SET and
        // the one value in it. The cast only satisfies the parameter type: the node belongs to
        // message, which is not const, and is only read.
        const Node& digest = trel_tlv::at(const_cast<Node&>(si), {3, 2, 1, 0});
        // The || binds tighter than the ?:, so MD2 and MD5 both expect 16 octets and SHA-1 expects
        // 20. The null test comes first because a std::string must not be built from a null
        // pointer.
        EXPECT_EQ(digest.value.size(), c.md == nullptr || std::string(c.md) == "md5" ? 16u : 20u);
        if (c.md != nullptr) {
            EXPECT_EQ(digest.value, trel_cms::digest(c.md, input));
        }
    }
}

TEST_F(ProtectTypesTest, EncryptOnlyForOneAndTwoRecipients) {
    // The third argument chooses the digest and the fourth the cipher. This type signs nothing, so
    // 0xF00, which is none of the digest values tested above, must not make the call fail.
    Protected p = protect(env.env, TREL_PROT_ENCRYPT, 0xF00, 0, recipient.get(), input);
    ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
    Node message = trel_tlv::parse(p.message);
    EXPECT_EQ(message.children.at(0).value, kEnvelopedData);
    const Node& eci = expectEnvelopedData(trel_tlv::at(message, {1, 0}), 1, kData);
    EXPECT_EQ(eci.children.at(1).children.at(0).value, kDes3) << "QOP 0 is triple DES";
    EXPECT_EQ(eci.children.at(1).children.at(1).tag, 0x04) << "an OCTET STRING IV";
    EXPECT_EQ(eci.children.at(1).children.at(1).value.size(), 8u);
    EXPECT_EQ(decrypt(p.message), input);

    Targets two(container, {"decrypter", "dataenc"});
    p = protect(env.env, TREL_PROT_ENCRYPT, 0, 0x700, two.get(), input);
    ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
    // This replaces the tree that eci points into, so eci must not be used from here on.
    message = trel_tlv::parse(p.message);
    expectEnvelopedData(trel_tlv::at(message, {1, 0}), 2, kData);
}

TEST_F(ProtectTypesTest, SignThenEncrypt) {
    // Filled by type 3, which therefore has to come first in the list, before 4 and 5 are compared
    // with it.
    std::string shapeOf3;
    for (int type : {3, 4, 5, 9}) {
        SCOPED_TRACE(type);
        Protected p = protect(env.env, type, 0x200, 0x800, recipient.get(), input);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        Node message = trel_tlv::parse(p.message);
        EXPECT_EQ(message.children.at(0).value, kEnvelopedData);
        expectEnvelopedData(trel_tlv::at(message, {1, 0}), 1, kSignedData);
        // The plaintext is the SignedData's contents octets, without its
        // SEQUENCE header.
        Node sd = sequenceOf(decrypt(p.message));
        expectSignedData(sd, kData, kMd5, "md5", type != 9, input);
        EXPECT_EQ(trel_tlv::at(sd, {2, 1, 0}).value, input);
        // The ciphertext is a single primitive node in the outer shape, so the shape of the
        // decrypted SignedData is added to cover the inner structure too.
        if (type == 3) shapeOf3 = shape(message) + shape(sd);
        // Type 9 is left out: without the certificate its SignedData has a different shape.
        if (type == 4 || type == 5) {
            EXPECT_EQ(shape(message) + shape(sd), shapeOf3) << "4 and 5 protect as 3";
        }
    }
}

TEST_F(ProtectTypesTest, EncryptThenSign) {
    for (int type : {6, 10}) {
        SCOPED_TRACE(type);
        Protected p = protect(env.env, type, 0, 0x300, recipient.get(), input);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        Node message = trel_tlv::parse(p.message);
        EXPECT_EQ(message.children.at(0).value, kSignedData);
        const Node& sd = trel_tlv::at(message, {1, 0});
        // The signed content is the EnvelopedData itself under [0]; the
        // digest covers its contents octets.
        const Node& contentInfo = sd.children.at(2);
        EXPECT_EQ(contentInfo.children.at(0).value, kEnvelopedData);
        const Node& ed = contentInfo.children.at(1).children.at(0);
        Bytes edDER = ed.encode();
        Node edCopy = trel_tlv::parse(edDER);
        Bytes contents;
        // Joining the encoded children gives the EnvelopedData without its own SEQUENCE header,
        // which is the range the messageDigest covers.
        for (const Node& child : edCopy.children) {
            Bytes part = child.encode();
            contents.insert(contents.end(), part.begin(), part.end());
        }
        expectSignedData(sd, kEnvelopedData, kSha1, "sha1", type == 6, contents);
        // Encryption came first here, so the encrypted content is plain data, unlike in
        // SignThenEncrypt.
        const Node& eci = expectEnvelopedData(ed, 1, kData);
        // QOP 0x300: RC2 with {version 58, IV}.
        const Node& parameters = eci.children.at(1).children.at(1);
        // A SEQUENCE, where the other ciphers with an IV have a bare OCTET STRING.
        ASSERT_EQ(parameters.tag, 0x30);
        EXPECT_EQ(parameters.children.at(0).value, Bytes{58});
        EXPECT_EQ(parameters.children.at(1).value.size(), 8u);
    }
}

TEST_F(ProtectTypesTest, EncryptionQopsChooseTheCipher) {
    // QOP 0 is checked in EncryptOnlyForOneAndTwoRecipients and 0x300 in EncryptThenSign, whose
    // parameters have another form. Some values share an identifier, such as 0x100 and 0x500.
    struct Case {
        OM_uint32 qop;
        const char* oid;
        std::size_t ivLength;  // 0: no parameters at all
    } cases[] = {{0x100, "2a 86 48 86 f7 0d 03 07 ", 8}, {0x200, "2b 0e 03 02 07 ", 8},
                 {0x400, "2b 0e 03 02 07 ", 8},          {0x500, "2a 86 48 86 f7 0d 03 07 ", 8},
                 {0x600, "2a 86 48 86 f7 0d 03 04 ", 0}, {0x700, "60 86 48 01 65 03 04 01 02 ", 16},
                 {0x800, "60 86 48 01 65 03 04 01 2a ", 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qop);
        Protected p = protect(env.env, TREL_PROT_ENCRYPT, 0, c.qop, recipient.get(), input);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << p.minor;
        Node message = trel_tlv::parse(p.message);
        // Down through [0], the EnvelopedData and its encrypted content info to the cipher's
        // algorithm identifier.
        const Node& algorithm = trel_tlv::at(message, {1, 0, 2, 1});
        EXPECT_EQ(algorithm.children.at(0).value, hex(c.oid));
        if (c.ivLength == 0) {
            EXPECT_EQ(algorithm.children.size(), 1u) << "RC4 carries no parameters, not even a NULL";
        } else {
            EXPECT_EQ(algorithm.children.at(1).tag, 0x04);
            EXPECT_EQ(algorithm.children.at(1).value.size(), c.ivLength);
        }
    }
}
