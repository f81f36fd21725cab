// Messages that do not decode, or decode into something no protection
// writes, each changed in one place from a valid message: every one gives
// its status and nothing else (the sanitizer build checks the rest).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "trel_idup/unprotect_fixture.h"

namespace {

using trel_cms::Bytes;
using trel_cms::edited;
namespace oid = trel_cms::oid;
using trel_tlv::Node;
using trel_unprotect_test::Env;
using trel_unprotect_test::Result;

using trel_cms::attribute;

// The encryptedContentInfo of an enveloped message.
Node& encryptedContentInfo(Node& tree) { return trel_cms::envelopedData(tree).children.back(); }

// Enveloped data whose plaintext is `inner`, marked as not being data, so
// that it is read back as a whole ContentInfo: one more layer.
Bytes envelopeAround(const Bytes& inner) {
    // The content type sits beside the ciphertext, not inside it, and enveloped data has no
    // integrity check over it, so the relabelled message still decrypts. Only the reading of the
    // plaintext changes.
    return edited(trel_cms::encrypt(inner, "des3"), [](Node& t) { encryptedContentInfo(t)[0].value = oid::kEnvelopedData; });
}

// Googletest builds a new fixture for each test, so no test sees a session that another has used.
class UnprotectMalformed : public ::testing::Test {
protected:
    // Signed cases need the signer's record and enveloped ones the private key of dataenc. With
    // both in the session, a refusal comes from the edit and not from a missing key.
    UnprotectMalformed() : env("main.kdb", trel_fixtures::kMainPassword, {"signer", "dataenc"}) {}
    const Bytes content = trel_cms::bytes("content to tamper with");
    Env env;
};

TEST_F(UnprotectMalformed, TableOfTamperedMessages) {
    // The edits below rely on this message carrying both a certificate and signed attributes: each
    // is looked up as a child tagged 0xa0.
    const Bytes sig = trel_cms::sign(content);
    const Bytes env128 = trel_cms::encrypt(content, "aes128");
    // The outer length still counts the byte that was dropped, so the input ends before the
    // structure does.
    Bytes truncated(sig.begin(), sig.end() - 1);
    Bytes halved(sig.begin(), sig.begin() + static_cast<long>(sig.size() / 2));
    Bytes trailing = sig;
    trailing.push_back(0);

    const struct {
        const char* what;
        Bytes message;
        OM_uint32 minor;
    } cases[] = {
        {"empty input", Bytes{0x30}, 44},
        {"truncated by one byte", truncated, 44},
        {"cut in half", halved, 44},
        {"a trailing byte", trailing, 44},
        {"crls [1]", edited(sig, [](Node& t) {
             // SignedData puts the crls between the certificates and signerInfos, its last child,
             // hence the insertion one before the end.
             Node& sd = trel_cms::signedData(t);
             sd.children.insert(sd.children.end() - 1, trel_tlv::constructed(0xa1));
         }), 44},
        {"unauthenticated attributes [1]", edited(sig, [](Node& t) {
             Node& si = trel_cms::firstSignerInfo(t);
             // These attributes follow the signature, so they go last. Reusing the message's own
             // messageDigest attribute keeps the added element well formed.
             si.children.push_back(trel_tlv::constructed(0xa1, {attribute(si, oid::kMessageDigest)}));
         }), 44},
        {"empty RDN in the signer's issuer", edited(sig, [](Node& t) {
             // Child 1 of a SignerInfo is the issuer and serial number, whose child 0 is the
             // issuer. The three RDN cases put the empty SET in the middle, at the end and at the
             // front of a name.
             auto& rdns = trel_cms::firstSignerInfo(t)[1][0].children;
             rdns.insert(rdns.begin() + 1, trel_tlv::constructed(0x31));
         }), 44},
        {"empty RDN in the recipient's issuer", edited(env128, [](Node& t) {
             auto& rdns = trel_cms::envelopedData(t)[1][0][1][0].children;
             rdns.push_back(trel_tlv::constructed(0x31));
         }), 44},
        {"empty RDN in the subject of the carried certificate", edited(sig, [](Node& t) {
             // Down from the certificates: the first certificate, its signed part, then child 5,
             // the subject, after version, serial number, algorithm, issuer and validity.
             auto& rdns = trel_cms::signedData(t).child(0xa0)[0][0][5].children;
             rdns.insert(rdns.begin(), trel_tlv::constructed(0x31));
         }), 44},
        {"empty digestAlgorithms SET", edited(sig, [](Node& t) { trel_cms::signedData(t)[1].children.clear(); }), 44},
        {"signed content typed as enveloped data", edited(sig, [](Node& t) { t[0].value = oid::kEnvelopedData; }), 44},
        {"signed content typed as data", edited(sig, [](Node& t) { t[0].value = oid::kData; }), 44},
        {"enveloped content typed as signed data", edited(env128, [](Node& t) { t[0].value = oid::kSignedData; }), 44},
        {"content type encryptedData", edited(sig, [](Node& t) { t[0].value = oid::kEncryptedData; }), 20},
        {"unknown content type alone", edited(sig, [](Node& t) {
             t[0].value = oid::kEncryptedData;
             // An unknown type gives 20 with or without content, whereas signedData lacking its
             // content gives 44 below.
             t.children.pop_back();
         }), 20},
        {"signed data type without content", edited(sig, [](Node& t) { t.children.pop_back(); }), 44},
        {"data without protection", trel_tlv::constructed(0x30, {trel_tlv::primitive(0x06, oid::kData),
                                                                  trel_tlv::constructed(0xa0, {trel_tlv::primitive(0x04, content)})})
                                        .encode(),
         37},
        {"signature algorithm of another hash", edited(sig, [](Node& t) {
             // The signature algorithm is child 4 and the signature child 5 because the signed
             // attributes take place 3; without them both would move down by one.
             trel_cms::firstSignerInfo(t)[4][0].value = oid::kMd5WithRsa;
         }), 29},
        {"signature algorithm not RSA", edited(sig, [](Node& t) {
             trel_cms::firstSignerInfo(t)[4][0].value = oid::kDsaWithSha1;
         }), 29},
        {"signature changed", edited(sig, [](Node& t) { trel_cms::firstSignerInfo(t)[5].value[7] ^= 1; }), 33},
        {"messageDigest removed, attributes signed again", edited(sig, [](Node& t) {
             Node& si = trel_cms::firstSignerInfo(t);
             auto& attrs = si.child(0xa0).children;
             for (auto it = attrs.begin(); it != attrs.end(); ++it)
                 if ((*it)[0].value == oid::kMessageDigest) {
                     // The erase invalidates the iterator, so the loop must end here.
                     attrs.erase(it);
                     break;
                 }
             // With a fresh signature over the remaining attributes, the missing digest is what is
             // left to refuse.
             trel_cms::resign(si);
         }), 33},
        {"short IV", edited(env128, [](Node& t) { encryptedContentInfo(t)[1][1].value.resize(4); }), 26},
        {"no IV", edited(env128, [](Node& t) { encryptedContentInfo(t)[1].children.pop_back(); }), 26},
        {"empty recipientInfos SET", edited(env128, [](Node& t) { trel_cms::envelopedData(t)[1].children.clear(); }), 10},
        {"key transport not rsaEncryption", edited(env128, [](Node& t) {
             trel_cms::envelopedData(t)[1][0][2][0].value = oid::kSha1WithRsa;
         }), 27},
        {"no encrypted content", edited(env128, [](Node& t) { encryptedContentInfo(t).children.pop_back(); }), 26},
        {"three protected layers", envelopeAround(envelopeAround(trel_cms::encrypt(content, "des3"))), 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = env.unprotect(c.message);
        // A refusal must hand out neither content nor a signer's name, even where the message
        // names its signer readably.
        EXPECT_EQ(r.major, GSS_S_FAILURE);
        EXPECT_EQ(r.minor, c.minor);
        EXPECT_TRUE(r.dataNull);
        EXPECT_EQ(r.originator, "");
    }
}

// One layer from encrypt and one from envelopeAround make two, which open as a single type 2
// result; the table's last case adds a third and gets 44.
TEST_F(UnprotectMalformed, TwoEnvelopesAreTheMost) {
    Result r = env.unprotect(envelopeAround(trel_cms::encrypt(content, "des3")));
    ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.data, content);
}

// A comparison that stopped at a zero byte, as string functions do, would take these two digests
// as equal.
TEST_F(UnprotectMalformed, MessageDigestDifferingAfterAZeroByte) {
    // A content whose SHA-1 digest has a zero byte with more bytes after it.
    Bytes text;
    std::size_t zero = 0;
    // Each text has roughly a 7% chance of a suitable digest, so the search usually ends within a
    // few dozen tries.
    for (int i = 0;; ++i) {
        text = trel_cms::bytes("zero byte " + std::to_string(i));
        Bytes d = trel_cms::digest("sha1", text);
        std::size_t at = 0;
        while (at < d.size() - 1 && d[at] != 0) ++at;
        // A zero in the last place does not count, since a byte must follow it: of SHA-1's 20
        // bytes, zero is at most 18 and zero + 1 at most 19.
        if (at < d.size() - 1) {
            zero = at;
            break;
        }
    }
    Bytes message = edited(trel_cms::sign(text), [&](Node& t) {
        Node& si = trel_cms::firstSignerInfo(t);
        Node& digest = attribute(si, oid::kMessageDigest)[1][0];
        // A failed ASSERT leaves the lambda, not the test; the message would then go on unedited.
        ASSERT_EQ(digest.value[zero], 0);
        digest.value[zero + 1] ^= 0x01;
        // Signing again keeps the signature valid over the altered attributes, so the refusal has
        // to come from comparing digests.
        trel_cms::resign(si);
    });
    Result r = env.unprotect(message);
    EXPECT_EQ(r.major, GSS_S_FAILURE);
    EXPECT_EQ(r.minor, 33u);
}

TEST_F(UnprotectMalformed, OneByteContentKey) {
    // Implicit rejection turns the wrong-length key into a pseudo-random one
    // of the right length, so only the content decryption can fail; its
    // padding check passes by chance about once in 256 tries, so a case that
    // decrypts is made again with fresh RSA padding (and must not give the
    // content back either way).
    OM_uint32 minor = 0;
    // The loop stops at the first 26. Four chance passes in a row have odds of about 1 in 256^4,
    // or one in four billion.
    for (int attempt = 0; attempt < 4 && minor != 26; ++attempt) {
        Bytes message = edited(trel_cms::encrypt(content, "des3"), [](Node& t) {
            // Child 3 of the recipient info is the encrypted key; it is replaced by a one-byte key
            // properly encrypted for the same recipient.
            trel_cms::envelopedData(t)[1][0][3].value = trel_cms::rsaEncrypt("dataenc.pem", Bytes{0x42});
        });
        Result r = env.unprotect(message);
        // This holds for a refused attempt too, where data stays empty.
        EXPECT_NE(r.data, content);
        minor = r.minor;
    }
    EXPECT_EQ(minor, 26u);
}

}  // namespace
