// What a signature over authenticated attributes vouches for: a SignerInfo
// counts only when its attributes name the content type of the layer it
// signs and carry one messageDigest and at most one signingTime, each with
// one value. Each case edits the attributes of a valid signature and signs
// them again, so the signature itself is always sound.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "trel_idup/unprotect_fixture.h"

namespace {

using trel_cms::Bytes;
using trel_cms::edited;
namespace oid = trel_cms::oid;
using trel_tlv::Node;
using trel_unprotect_test::Env;
using trel_unprotect_test::Result;

std::vector<Node>& attributesOf(Node& signerInfo) { return signerInfo.child(0xa0).children; }

using trel_cms::attribute;

void removeAttribute(Node& signerInfo, const Bytes& type) {
    auto& attributes = attributesOf(signerInfo);
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        if ((*it)[0].value == type) {
            attributes.erase(it);
            return;
        }
    throw std::runtime_error("no such attribute");
}

// The attribute repeated: a second attribute of the same type.
void doubleAttribute(Node& signerInfo, const Bytes& type) {
    Node copy = attribute(signerInfo, type);
    attributesOf(signerInfo).push_back(copy);
}

// The attribute's one value given twice in its SET.
void doubleValue(Node& signerInfo, const Bytes& type) {
    Node& values = attribute(signerInfo, type)[1];
    values.children.push_back(values[0]);
}

// A signature by `signer` whose SignerInfo was changed by `edit` and
// signed again.
Bytes withAttributes(const Bytes& message, const std::function<void(Node&)>& edit) {
    return edited(message, [&](Node& t) {
        Node& si = trel_cms::firstSignerInfo(t);
        edit(si);
        trel_cms::resign(si);
    });
}

class UnprotectAttributes : public ::testing::Test {
protected:
    UnprotectAttributes() : env("main.kdb", trel_fixtures::kMainPassword, {"signer", "dataenc"}) {}
    const Bytes content = trel_cms::bytes("content whose signature is checked");
    Env env;
};

TEST_F(UnprotectAttributes, OnlyWellFormedAttributesVerify) {
    const Bytes sig = trel_cms::sign(content);
    struct Case {
        const char* what;
        std::function<void(Node&)> edit;
        OM_uint32 minor;
    } cases[] = {
        {"signed again unchanged", [](Node&) {}, 0},
        {"no signingTime", [](Node& si) { removeAttribute(si, oid::kSigningTime); }, 0},
        {"no contentType", [](Node& si) { removeAttribute(si, oid::kContentType); }, 33},
        {"contentType names enveloped data",
         [](Node& si) { attribute(si, oid::kContentType)[1][0].value = oid::kEnvelopedData; }, 33},
        {"contentType twice", [](Node& si) { doubleAttribute(si, oid::kContentType); }, 33},
        {"contentType with two values", [](Node& si) { doubleValue(si, oid::kContentType); }, 33},
        {"contentType without a value", [](Node& si) { attribute(si, oid::kContentType)[1].children.clear(); }, 33},
        {"messageDigest twice", [](Node& si) { doubleAttribute(si, oid::kMessageDigest); }, 33},
        {"messageDigest with two values", [](Node& si) { doubleValue(si, oid::kMessageDigest); }, 33},
        {"signingTime twice", [](Node& si) { doubleAttribute(si, oid::kSigningTime); }, 33},
        {"signingTime with two values", [](Node& si) { doubleValue(si, oid::kSigningTime); }, 33},
        {"signingTime without a value", [](Node& si) { attribute(si, oid::kSigningTime)[1].children.clear(); }, 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = env.unprotect(withAttributes(sig, c.edit));
        EXPECT_EQ(r.minor, c.minor);
        if (c.minor == 0) {
            EXPECT_EQ(r.major, GSS_S_COMPLETE);
            EXPECT_EQ(r.data, content);
            EXPECT_EQ(r.originator, trel_unprotect_test::subject("TREL Test Signer"));
        } else {
            EXPECT_EQ(r.major, GSS_S_FAILURE);
            EXPECT_TRUE(r.dataNull);
            EXPECT_EQ(r.originator, "");
        }
    }
}

TEST_F(UnprotectAttributes, SigningTimeAsGeneralizedTime) {
    // PKCS #9 gives dates from 2050 on as GeneralizedTime.
    Bytes message = withAttributes(trel_cms::sign(content), [](Node& si) {
        attribute(si, oid::kSigningTime)[1][0] = trel_tlv::primitive(0x18, trel_cms::bytes("20510304050607Z"));
    });
    Result r = env.unprotect(message);
    ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
    EXPECT_EQ(r.time.tm_year, 151);
    EXPECT_EQ(r.time.tm_mon, 2);
    EXPECT_EQ(r.time.tm_mday, 4);
    EXPECT_EQ(r.time.tm_hour, 5);
    EXPECT_EQ(r.time.tm_min, 6);
    EXPECT_EQ(r.time.tm_sec, 7);
}

TEST_F(UnprotectAttributes, ASignatureOverDataCannotBeRelabelled) {
    // The signer signs opaque bytes as data; the bytes happen to be the
    // contents octets of an EnvelopedData it could not read. Relabelled as
    // envelopedData, the same digest would cover an encrypted message the
    // signer never saw: the contentType attribute still says data.
    const Bytes enveloped = trel_cms::encrypt(content, "des3");
    Node envelope = trel_tlv::parse(enveloped);
    Node& envelopedData = trel_cms::envelopedData(envelope);
    const Bytes opaque = envelopedData.contents();
    Bytes relabelled = edited(trel_cms::sign(opaque), [&](Node& t) {
        Node& signedContent = trel_cms::signedData(t)[2];
        signedContent[0].value = oid::kEnvelopedData;
        signedContent[1].children = {envelopedData};
    });
    Result r = env.unprotect(relabelled);
    EXPECT_EQ(r.major, GSS_S_FAILURE);
    EXPECT_EQ(r.minor, 33u);
    EXPECT_TRUE(r.dataNull);
    EXPECT_EQ(r.originator, "");

    // Signed with its true type, the same EnvelopedData verifies.
    Result sound = env.unprotect(trel_cms::encryptThenSign(enveloped));
    ASSERT_EQ(sound.major, GSS_S_COMPLETE) << "minor " << sound.minor;
    EXPECT_EQ(sound.type, 6);
    EXPECT_EQ(sound.data, content);
}

}  // namespace
