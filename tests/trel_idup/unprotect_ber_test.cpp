// Messages in BER, as PKCS#7 peers write them, unprotect exactly as their
// DER forms do; and the readings that standard peers need beside BER:
// signed attributes in the signer's own order, a signature algorithm named
// with its hash, an RC4 key of any length, the innermost layer's cipher.
#include <gtest/gtest.h>

#include <algorithm>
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
using trel_unprotect_test::subject;

using Edit = std::function<void(Node&)>;

// The edit runs on a node before its children are visited, so children that an edit puts in are
// walked too. An edit passed here must handle one node and leave the descent to this function.
void everywhere(Node& n, const Edit& edit) {
    edit(n);
    for (Node& c : n.children) everywhere(c, edit);
}

// The contents of a primitive string in its constructed form: OCTET STRING
// segments of `size` bytes under the string's own tag.
void segment(Node& string, std::size_t size) {
    // Bit 0x20 marks a constructed tag: the OCTET STRING tag 0x04 becomes 0x24, and the context
    // tag 0x80 of encrypted content becomes 0xa0. The segments keep 0x04 in both cases.
    Node constructed = trel_tlv::constructed(static_cast<unsigned char>(string.tag | 0x20));
    // With 5000 bytes, a size of 1000 gives five segments, and 1024 gives four full ones and a
    // last one of 904 bytes. An empty string gives no segments at all; the size must not be 0, or
    // the loop would not advance.
    for (std::size_t at = 0; at < string.value.size(); at += size) {
        const std::size_t end = std::min(at + size, string.value.size());
        constructed.children.push_back(
            trel_tlv::primitive(0x04, Bytes(string.value.begin() + static_cast<long>(at), string.value.begin() + static_cast<long>(end))));
    }
    // The loop reads the old value up to its last pass, so the node is replaced after it. The node
    // keeps its place in the tree, so references to it now see the segmented form.
    string = constructed;
}

// As segment(), each segment then constructed of two segments in turn.
void nestedSegment(Node& string, std::size_t size) {
    segment(string, size);
    for (Node& outer : string.children) {
        const Bytes& v = outer.value;
        const auto half = v.begin() + static_cast<long>(v.size() / 2);
        outer = trel_tlv::constructed(0x24, {trel_tlv::primitive(0x04, Bytes(v.begin(), half)),
                                             trel_tlv::primitive(0x04, Bytes(half, v.end()))});
    }
}

// The content OCTET STRING of a signed message, the encryptedContent [0] of
// an enveloped one, when there is one.
Node* content(Node& tree) {
    if (tree[0].value == oid::kSignedData) {
        Node& encapsulated = trel_cms::signedData(tree)[2];
        // A detached signature has the content type alone here, so the size check returns null.
        // The tag check also passes over content that is not a primitive OCTET STRING, such as an
        // EnvelopedData standing there itself or content segmented before.
        return encapsulated.children.size() > 1 && encapsulated[1][0].tag == 0x04 ? &encapsulated[1][0] : nullptr;
    }
    if (tree[0].value == oid::kEnvelopedData) {
        // The returned pointer leads into the caller's tree, so it must be used before an edit
        // moves or removes the nodes around it.
        Node& encrypted = trel_cms::envelopedData(tree).children.back();
        return encrypted.children.size() > 2 ? &encrypted[2] : nullptr;
    }
    return nullptr;
}

// The BER forms of X.690 that the peers write, one at a time and together.
const struct {
    // The first entry must stay the indefinite-length form, because other tests use it as
    // kForms[0].
    const char* name;
    // The edit gets the whole message, starting at its ContentInfo. Where it finds nothing to
    // change it leaves the tree alone, and the tests see that by comparing the encoded bytes.
    Edit edit;
} kForms[] = {
    {"indefinite lengths everywhere", [](Node& t) { everywhere(t, [](Node& n) { n.indefinite = n.constructed(); }); }},
    {"content in 1000-byte segments", [](Node& t) { if (Node* c = content(t)) segment(*c, 1000); }},
    {"content in 1024-byte segments", [](Node& t) { if (Node* c = content(t)) segment(*c, 1024); }},
    {"content in constructed segments of segments",
     [](Node& t) {
         if (Node* c = content(t)) nestedSegment(*c, 1000);
         everywhere(t, [](Node& n) { n.indefinite = n.constructed(); });
     }},
    {"content in one segment under a constructed tag",
     [](Node& t) { if (Node* c = content(t)) segment(*c, c->value.size() + 1); }},
    {"long-form lengths with a leading zero", [](Node& t) { everywhere(t, [](Node& n) { n.padLength = 1; }); }},
    {"certificates out of order",
     [](Node& t) {
         if (t[0].value != oid::kSignedData) return;
         Node& sd = trel_cms::signedData(t);
         if (sd.has(0xa0)) std::reverse(sd.child(0xa0).children.begin(), sd.child(0xa0).children.end());
     }},
    {"all of them",
     [](Node& t) {
         if (t[0].value == oid::kSignedData && trel_cms::signedData(t).has(0xa0)) {
             auto& certs = trel_cms::signedData(t).child(0xa0).children;
             std::reverse(certs.begin(), certs.end());
         }
         if (Node* c = content(t)) segment(*c, 1000);
         everywhere(t, [](Node& n) {
             n.indefinite = n.constructed();
             n.padLength = n.constructed() ? 0 : 2;
         });
     }},
};

// These are non-fatal checks, so one run shows all the differing fields of a form. Status and
// minor code are compared too, which is why callers first assert that the DER result is a success.
void expectSame(const Result& ber, const Result& der) {
    EXPECT_EQ(ber.major, der.major);
    EXPECT_EQ(ber.minor, der.minor);
    EXPECT_EQ(ber.type, der.type);
    EXPECT_EQ(ber.data, der.data);
    EXPECT_EQ(ber.dataNull, der.dataNull);
    EXPECT_EQ(ber.signQop, der.signQop);
    EXPECT_EQ(ber.encryptionQop, der.encryptionQop);
    EXPECT_EQ(ber.originator, der.originator);
    // Year and day of the year together fix the date, so month and day of the month are not
    // compared separately.
    EXPECT_EQ(ber.time.tm_year, der.time.tm_year);
    EXPECT_EQ(ber.time.tm_yday, der.time.tm_yday);
    EXPECT_EQ(ber.time.tm_hour, der.time.tm_hour);
    EXPECT_EQ(ber.time.tm_min, der.time.tm_min);
    EXPECT_EQ(ber.time.tm_sec, der.time.tm_sec);
}

// As `der` when `minor` is 0; otherwise refused with `minor` and no content.
void expectSameOrRefused(const Result& r, const Result& der, OM_uint32 minor) {
    if (minor == 0) {
        expectSame(r, der);
        return;
    }
    EXPECT_EQ(r.major, GSS_S_FAILURE);
    EXPECT_EQ(r.minor, minor);
    EXPECT_TRUE(r.dataNull);
}

// The tests take the result of an untouched message as the reference, edit the parsed tree, encode
// it again and expect the same result, or a given status where the edit breaks the message.
class UnprotectBer : public ::testing::Test {
protected:
    UnprotectBer() : env("main.kdb", trel_fixtures::kMainPassword, {"signer", "dataenc"}) {
        // 5000 bytes need several segments in both the 1000-byte and the 1024-byte form. The
        // values repeat after 256 bytes, so 1000-byte segments start differently: byte 0 is 0 and
        // byte 1000 is 7000 mod 256 = 88, which makes swapped segments show up.
        for (std::size_t i = 0; i < 5000; ++i) text.push_back(static_cast<unsigned char>(i * 7));
    }
    Bytes text;
    Env env;
};

TEST_F(UnprotectBer, EveryFormReadsAsItsDer) {
    // The chain puts more than one certificate in the message, which the reversed order needs to
    // have an effect.
    const Bytes sig = trel_cms::sign(text, "sha1", "-certfile {chain.pem}");
    const struct {
        const char* what;
        Bytes message;
    } messages[] = {
        {"signed, with the chain", sig},
        {"signed, MD5, signer in the key database", trel_cms::sign(text, "md5", "-nocerts")},
        {"enveloped, AES-128", trel_cms::encrypt(text, "aes128")},
        {"enveloped, triple DES", trel_cms::encrypt(text, "des3")},
        {"signed then enveloped", trel_cms::signThenEncrypt(sig, "aes128")},
        {"enveloped then signed", trel_cms::encryptThenSign(trel_cms::encrypt(text, "des3"))},
        {"a signed message enveloped as data", trel_cms::encrypt(sig, "aes256")},
    };
    for (const auto& m : messages) {
        const Result der = env.unprotect(m.message);
        // Without this check a message that fails in both encodings would count as a match.
        ASSERT_EQ(der.major, GSS_S_COMPLETE) << m.what << ": minor " << der.minor;
        for (const auto& form : kForms) {
            SCOPED_TRACE(std::string(m.what) + ", " + form.name);
            const Bytes ber = edited(m.message, form.edit);
            if (ber == m.message) continue;  // nothing of the form in this message
            // The signature was made over the DER form of the signed attributes and is not made
            // again for the edited message. Equal results therefore mean that the attributes were
            // hashed in DER whatever lengths they arrived with.
            expectSame(env.unprotect(ber), der);
        }
    }
}

TEST_F(UnprotectBer, DetachedSignatureInBer) {
    const Bytes signature = trel_cms::signDetached(text);
    const Result der = env.unprotect(text, &signature);
    ASSERT_EQ(der.major, GSS_S_COMPLETE) << "minor " << der.minor;
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.name);
        const Bytes ber = edited(signature, form.edit);
        if (ber == signature) continue;  // no content to segment
        // The content is handed over as the same plain bytes each time; the form changes the
        // signature message alone.
        expectSame(env.unprotect(text, &ber), der);
    }
}

// The plaintext of sign-then-encrypt is the SignedData's fields; a peer
// that writes BER writes those in BER too.
TEST_F(UnprotectBer, SignedFieldsInsideTheEnvelopeInBer) {
    const Bytes sig = trel_cms::sign(text);
    const Result der = env.unprotect(trel_cms::signThenEncrypt(sig, "aes128"));
    ASSERT_EQ(der.major, GSS_S_COMPLETE) << "minor " << der.minor;
    ASSERT_EQ(der.type, 3);
    Node signedMessage = trel_tlv::parse(sig);
    kForms[0].edit(signedMessage);
    // This comes after the indefinite-length walk, so the walk did not mark the new string and its
    // segments.
    segment(*content(signedMessage), 1000);
    Node tree = trel_tlv::parse(trel_cms::encrypt(trel_cms::signedData(signedMessage).contents(), "aes128"));
    // The encrypt helper labels the plaintext as data. The label lies outside the encryption, so
    // it can be changed afterwards, and it makes the plaintext read as SignedData fields.
    trel_cms::envelopedData(tree).children.back()[0].value = oid::kSignedData;
    expectSame(env.unprotect(tree.encode()), der);
}

TEST_F(UnprotectBer, BrokenBerIsRefused) {
    const Bytes sig = trel_cms::sign(text);
    Bytes noEnd = edited(sig, kForms[0].edit);
    // The last two bytes are the end-of-contents of the outermost SEQUENCE; the inner ones are
    // still in place.
    noEnd.resize(noEnd.size() - 2);
    Bytes endTooSoon = edited(sig, [](Node& t) { t.indefinite = true; });
    // With an indefinite length the outer header is two bytes, 0x30 0x80. The zeros inserted
    // behind it close the SEQUENCE while it is still empty, and the rest of the message follows
    // its end.
    endTooSoon.insert(endTooSoon.begin() + 2, {0x00, 0x00});
    Node deep = trel_tlv::primitive(0x05, {});
    // A NULL ends up inside 70 SEQUENCEs. Each is complete in itself, so the depth is what the
    // case tests.
    for (unsigned i = 0; i < 70; ++i) {
        deep = trel_tlv::constructed(0x30, {deep});
        deep.indefinite = true;
    }
    const struct {
        const char* what;
        Bytes message;
    } cases[] = {
        {"end-of-contents missing", noEnd},
        {"end-of-contents too soon", endTooSoon},
        {"end-of-contents inside a definite length",
         edited(sig, [](Node& t) { trel_cms::signedData(t)[1].children.push_back(trel_tlv::primitive(0x00, {})); })},
        {"indefinite nesting past the depth limit",
         edited(sig, [&](Node& t) { trel_cms::signedData(t)[2][1] = trel_tlv::constructed(0xa0, {deep}); })},
        {"a constructed segment of the wrong type", edited(sig, [](Node& t) {
             Node& c = *content(t);
             segment(c, 100);
             // The 5000 bytes make 50 segments here, and the second is tagged INTEGER. The
             // reference c still names the string, because segment() replaces it in place.
             c[1].tag = 0x02;
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = env.unprotect(c.message);
        EXPECT_EQ(r.major, GSS_S_FAILURE);
        EXPECT_EQ(r.minor, 44u);
        EXPECT_TRUE(r.dataNull);
    }
    // A tampered BER message fails as its DER form does.
    Bytes tampered = edited(sig, [](Node& t) {
        // The encoding stays valid, so this message gets past decoding and fails as a bad
        // signature with 33, not with the 44 of the cases above.
        content(t)->value[3] ^= 1;
        kForms[0].edit(t);
    });
    Result r = env.unprotect(tampered);
    EXPECT_EQ(r.major, GSS_S_FAILURE);
    EXPECT_EQ(r.minor, 33u);
}

// Segments are joined only where the field is an implicitly tagged string
// (encryptedContent). The content's [0] is an explicit tag, which holds one
// element: two OCTET STRINGs there are not the content's segments, in any
// framing, though their concatenation is what was signed.
TEST_F(UnprotectBer, AnExplicitTagHoldsOneElement) {
    const Bytes sig = trel_cms::sign(text);
    ASSERT_EQ(env.unprotect(sig).major, GSS_S_COMPLETE);
    const Bytes split = edited(sig, [](Node& t) {
        Node& tagged = trel_cms::signedData(t)[2][1];
        const Bytes& value = tagged[0].value;
        const auto half = value.begin() + static_cast<long>(value.size() / 2);
        tagged.children = {trel_tlv::primitive(0x04, Bytes(value.begin(), half)),
                           trel_tlv::primitive(0x04, Bytes(half, value.end()))};
    });
    for (const Bytes& message : {split, edited(split, kForms[0].edit)}) {
        SCOPED_TRACE(message == split ? "DER framing" : "indefinite lengths");
        const Result r = env.unprotect(message);
        EXPECT_EQ(r.major, GSS_S_FAILURE);
        EXPECT_EQ(r.minor, 44u);
        EXPECT_TRUE(r.dataNull);
    }
}

// A certificate the message carries is checked, and its key taken, as its
// DER form (RFC 5280 4.1.1.3) in every framing of the message: here one
// whose extnValue comes in constructed form, its CA's signature over that
// BER or over the DER.
TEST_F(UnprotectBer, CarriedCertificatesAreCheckedAsTheirDer) {
    const Bytes sig = trel_cms::sign(text);
    const Result der = env.unprotect(sig);
    ASSERT_EQ(der.major, GSS_S_COMPLETE) << "minor " << der.minor;
    const auto constructedExtension = [&](bool caSignedTheBer) {
        return edited(sig, [&](Node& t) {
            Node& certificate = trel_cms::signedData(t).child(0xa0)[0];
            Node& tbs = certificate[0];
            const Bytes tbsDer = tbs.encode();
            segment(tbs.child(0xa3)[0][0].children.back(), 1);
            Bytes signature = trel_cms::rsaSign("intermediate.key", "sha256", caSignedTheBer ? tbs.encode() : tbsDer);
            signature.insert(signature.begin(), 0x00);  // no unused bits
            certificate[2].value = signature;
        });
    };
    const struct {
        const char* what;
        Bytes message;
        OM_uint32 minor;  // 0: as the message with the certificate in DER
    } cases[] = {
        {"the CA signed the BER", constructedExtension(true), 62},
        {"the CA signed the DER", constructedExtension(false), 0},
    };
    for (const auto& c : cases) {
        const Edit framings[] = {[](Node&) {}, [](Node& t) { t.indefinite = true; }};
        for (const Edit& framing : framings) {
            const Bytes message = edited(c.message, framing);
            SCOPED_TRACE(std::string(c.what) + (message == c.message ? ", DER framing" : ", indefinite outer length"));
            expectSameOrRefused(env.unprotect(message), der, c.minor);
        }
    }
}

// An EnvelopedData carried as signed content is digested as its DER write
// (RFC 2315 9.3), its recipientInfos in DER order, whatever the order the
// message holds them in.
TEST_F(UnprotectBer, EnvelopedContentIsDigestedAsItsDer) {
    Node enveloped = trel_tlv::parse(trel_cms::encrypt(text, "aes128", {"dataenc", "decrypter"}));
    std::vector<Node>& infos = trel_cms::envelopedData(enveloped)[1].children;
    ASSERT_EQ(infos.size(), 2u);
    if (infos[1].encode() < infos[0].encode()) std::swap(infos[0], infos[1]);  // DER order
    const Bytes sorted = enveloped.encode();
    std::swap(infos[0], infos[1]);
    const Bytes unsorted = enveloped.encode();
    const auto reversed = [](const Bytes& message) {
        return edited(message, [](Node& t) {
            std::vector<Node>& carried = trel_cms::signedData(t)[2][1][0][1].children;
            std::swap(carried[0], carried[1]);
        });
    };
    const Bytes signedSorted = trel_cms::encryptThenSign(sorted);
    const Result der = env.unprotect(signedSorted);
    ASSERT_EQ(der.major, GSS_S_COMPLETE) << "minor " << der.minor;
    EXPECT_EQ(der.type, 6);
    EXPECT_EQ(der.data, text);
    const struct {
        const char* what;
        Bytes message;
        OM_uint32 minor;  // 0: as the message in DER order
    } cases[] = {
        {"held out of DER order, signed in it", reversed(signedSorted), 0},
        {"held and signed out of DER order", trel_cms::encryptThenSign(unsorted), 33},
    };
    for (const auto& c : cases) {
        for (const Bytes& message : {c.message, edited(c.message, kForms[0].edit)}) {
            SCOPED_TRACE(std::string(c.what) + (message == c.message ? "" : ", in BER"));
            expectSameOrRefused(env.unprotect(message), der, c.minor);
        }
    }
}

// Signed attributes in the order the signer's caller gave them, not DER's,
// signed as they stand: they verify as OpenSSL verifies them.
TEST_F(UnprotectBer, SignedAttributesInTheSignersOrder) {
    // Leaving out the S/MIME capabilities keeps the attributes to the three types that the
    // reordering lists.
    const Bytes sig = trel_cms::sign(text, "sha1", "-nosmimecap");
    const Result der = env.unprotect(sig);
    ASSERT_EQ(der.major, GSS_S_COMPLETE) << "minor " << der.minor;
    const Bytes reordered = edited(sig, [](Node& t) {
        Node& si = trel_cms::firstSignerInfo(t);
        auto& attributes = si.child(0xa0).children;
        std::vector<Node> ordered;
        // DER sorts a SET OF by encoded bytes, here by the length octet: content type 0x18,
        // signing time 0x1c, SHA-1 message digest 0x23. Putting the digest before the time is
        // therefore not DER order.
        for (const Bytes* type : {&oid::kContentType, &oid::kMessageDigest, &oid::kSigningTime})
            for (Node& a : attributes)
                if (a[0].value == *type) ordered.push_back(a);
        // A failed assertion leaves the lambda, not the test, so the attributes then stay as they
        // were and the failure is still recorded.
        ASSERT_EQ(ordered.size(), attributes.size());
        ASSERT_NE(trel_tlv::constructed(0x31, ordered).encode(), trel_tlv::constructed(0x31, attributes).encode())
            << "the signer's order is DER's already";
        attributes = ordered;
        trel_cms::resign(si);
    });
    expectSame(env.unprotect(reordered), der);
    // Here the lengths must be brought back to DER for hashing while the attributes keep the
    // signer's order; sorting them would break the signature.
    expectSame(env.unprotect(edited(reordered, kForms[0].edit)), der);
}

TEST_F(UnprotectBer, SignatureAlgorithmNamedWithItsHash) {
    const Bytes sig = trel_cms::sign(text);
    const Result der = env.unprotect(sig);
    ASSERT_EQ(der.major, GSS_S_COMPLETE) << "minor " << der.minor;
    // The same signature; only the name of its algorithm differs.
    const Bytes renamed = edited(sig, [](Node& t) { trel_cms::firstSignerInfo(t)[4][0].value = oid::kSha1WithRsa; });
    expectSame(env.unprotect(renamed), der);

    Bytes md5Renamed = edited(trel_cms::sign(text, "md5"), [](Node& t) {
        // The OIDs of rsaEncryption and md5WithRSAEncryption differ in their last byte, 0x01
        // against 0x04, so changing that byte is enough.
        trel_cms::firstSignerInfo(t)[4][0].value.back() = 0x04;  // md5WithRSAEncryption
    });
    Result r = env.unprotect(md5Renamed);
    EXPECT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
    EXPECT_EQ(r.signQop, 0x200u);
}

TEST_F(UnprotectBer, Rc4KeysOfAnyLength) {
    const struct {
        const char* cipher;
    } cases[] = {{"rc4-40"}, {"rc4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cipher);
        Result r = env.unprotect(trel_cms::encrypt(text, c.cipher));
        ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
        EXPECT_EQ(r.type, 2);
        EXPECT_EQ(r.data, text);
        // The 40-bit and the 128-bit key report the same quality: it names the cipher, not the key
        // length.
        EXPECT_EQ(r.encryptionQop, 0x600u);
    }
}

// An enveloped layer inside an enveloped layer reports the inner layer's cipher.
TEST_F(UnprotectBer, NestedEnvelopesReportTheInnerCipher) {
    const Bytes inner = trel_cms::encrypt(text, "aes256");
    const Bytes outer = edited(trel_cms::encrypt(inner, "des3"), [](Node& t) {
        // Relabelled this way, the decrypted bytes are read as a further message; labelled as
        // data, they would come back as the content.
        trel_cms::envelopedData(t).children.back()[0].value = oid::kEnvelopedData;
    });
    Result r = env.unprotect(outer);
    ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.data, text);
    // The inner AES-256 gives 0x800. Triple DES, the outer cipher, would give 0x100.
    EXPECT_EQ(r.encryptionQop, 0x800u);
}

}  // namespace
