// The builder's layers and entry points on an environment of main.kdb,
// reached below the C interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/fixtures.h"
#include "support/tracefile.h"
#include "trel_gssenv/src/keyrecord.h"
#include "trel_idup/cred_fixture.h"
#include "trel_name/src/internal_name_set.h"
#include "trel_pkcs7/src/gssenvpki.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7oid.h"
#include "trel_pkcs7/src/pkcs7protectiontype.h"

namespace {

using trel_c_test::Container;

// Sets just the OID. The parameters stay as a new QIVASNAlgorithmID has them.
QIVASNAlgorithmID algorithm(int index) {
    QIVASNAlgorithmID a;
    trelSetTableOID(a.algorithm, index);
    return a;
}

// A name of the key database's path and one label.
std::unique_ptr<QIVTRELInternalName> labelName(const Container& container, const char* label) {
    std::unique_ptr<QIVTRELInternalName> name(new QIVTRELInternalName);
    std::string text = container.userName({label});
    QIVASNBuffer buffer;
    buffer.append(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EXPECT_EQ(name->Set(nullptr, buffer), 0u);
    return name;
}

// Session is a base class, so its environment exists before the constructor body hands env.env to
// pki, and it outlives the members, which are destroyed first. Each test gets a fresh fixture,
// with the session opened for the label nokeyusage, one attached input of 11 bytes and a builder
// that reaches its keys through pki.
class PKCS7BuildTest : public ::testing::Test, protected trel_c_test::Session {
protected:
    PKCS7BuildTest() : Session("main.kdb", trel_fixtures::kMainPassword, {"nokeyusage"}) {
        pki.setEnvHandle(env.env);
        builder.setPKIInterface(&pki);
        static const unsigned char kText[] = "input bytes";
        // The size drops the terminating NUL: 12 bytes of array, 11 of input. The text is static
        // because the buffer wraps it instead of copying it.
        input.wrap(kText, sizeof kText - 1);
        list.push_back(&input);
    }
    ~PKCS7BuildTest() override { input.detach(); }

    // What unprotecting `message` gives: its status, and the content into
    // `content`.
    OM_uint32 unprotect(const QIVASNBuffer& message, QIVASNBuffer& content) {
        // A second builder reads the message, so nothing the writing builder holds can help it;
        // the two share just the PKI interface.
        QIVTRELPKCS7Builder reader;
        reader.setPKIInterface(&pki);
        QIVASNBuffer bytes = message;
        QIVTRELInputList in{&bytes};
        // These start out null because the cleanup below runs whatever parse returns: deleting a
        // pointer that parse left alone is then harmless.
        QIVTRELProtectionType* type = nullptr;
        QIVASNAlgorithmID* contentAlgorithm = nullptr;
        QIVASNAlgorithmID* digestAlgorithm = nullptr;
        QIVTRELInternalNameSet* signers = nullptr;
        struct tm time {};
        const OM_uint32 status =
            reader.parse(in, nullptr, &type, &contentAlgorithm, &digestAlgorithm, content, &signers, &time);
        delete type;
        delete contentAlgorithm;
        delete digestAlgorithm;
        QIVTRELPKCS7Builder::releaseNameSet(&signers);
        return status;
    }

    // The builder keeps a pointer to pki, and list one to input. Declared in this order, each is
    // destroyed before what it points to.
    QIVTRELGSSEnvPKI pki;
    QIVTRELPKCS7Builder builder;
    QIVASNBuffer input;
    QIVTRELInputList list;
};

std::vector<unsigned char> bytesOf(const QIVASNBuffer& buffer) {
    return std::vector<unsigned char>(buffer.data(), buffer.data() + buffer.length());
}

// How many of the trace's records are `event` (TraceFile::events).
long countOf(const trel_test::TraceFile& trace, const std::string& event) {
    // The events are fetched anew on each call, so a caller can count before and after a step and
    // compare the two.
    const std::vector<std::string> events = trace.events();
    return std::count(events.begin(), events.end(), event);
}

}  // namespace

// SHA1 with RSA names a signature algorithm, not a digest, and is refused with 28. The layer
// already bears its content type and version 1 by then, but no digest algorithm and no SignerInfo,
// so a caller must go by the status and not by whether the output looks started.
TEST_F(PKCS7BuildTest, SignedLayerRefusesDigestsItCannotSign) {
    QIVTRELContentInfo data, out;
    builder.buildData(&input, data);
    EXPECT_EQ(builder.buildSignedData(algorithm(TREL_OID_SHA1_WITH_RSA), data, &input, false, out), 28u);
    EXPECT_TRUE(QIVTRELPKCS7Builder::isContentTypeEqual(out, TRELGetOID(TREL_OID_PKCS7_SIGNED_DATA)));
    const QIVTRELSignedData& sd = out.content.get().signedData();
    long version = 0;
    EXPECT_EQ(sd.version.get_value(version), 0);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(sd.signerInfos.get_child_count(), 0u);
    EXPECT_EQ(sd.digestAlgorithms.get_child_count(), 0u);
}

TEST_F(PKCS7BuildTest, EntryPointOutputs) {
    // Both pointers start at a value that is neither null nor usable, so finding null afterwards
    // proves that the call itself wrote it. For a detached signature the message comes back
    // through the second pointer and the first is set to null.
    QIVASNBuffer* output = reinterpret_cast<QIVASNBuffer*>(1);
    QIVASNBuffer* detached = reinterpret_cast<QIVASNBuffer*>(1);
    ASSERT_EQ(builder.buildSignOnly(algorithm(TREL_OID_SHA1), list, true, &output, &detached), 0u);
    EXPECT_EQ(output, nullptr);
    ASSERT_NE(detached, nullptr);
    delete detached;

    // A failing enveloped layer leaves no output behind.
    QIVTRELInternalNameSet recipients;
    output = reinterpret_cast<QIVASNBuffer*>(1);
    // Neither 0x1F00 nor 0x900 selects an algorithm, so both orders of the two layers end in
    // status 7. In the second call the enveloped layer is the inner one, and its failure must
    // still come through the signing around it.
    EXPECT_EQ(builder.buildSignThenEncrypt(0x1F00, algorithm(TREL_OID_SHA1), &recipients, list, &output), 7u);
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(builder.buildEncryptThenSign(0x900, algorithm(TREL_OID_SHA1), &recipients, list, &output), 7u);
    EXPECT_EQ(output, nullptr);
}

TEST_F(PKCS7BuildTest, EnvelopedLayerRecipients) {
    QIVTRELContentInfo data;
    builder.buildData(&input, data);

    // No recipient at all: a message nobody can open, but a message.
    QIVTRELInternalNameSet none;
    QIVTRELContentInfo empty;
    // QOP 0x700 selects AES with a 128-bit key; the 0x300 used further down selects RC2 with 128
    // bits.
    ASSERT_EQ(builder.buildEnvelopedData(0x700, &none, data, empty), 0u);
    EXPECT_EQ(empty.content.get().envelopedData().recipientInfos.get_child_count(), 0u);

    // The same content key for each recipient, each under its own key.
    QIVTRELInternalNameSet two;
    int index = 0;
    // The name is a temporary that is gone when the statement ends, while the set is used well
    // after it, so the set must not depend on the caller's object.
    two.AddMember(labelName(container, "decrypter").get(), index);
    two.AddMember(labelName(container, "dataenc").get(), index);
    QIVTRELContentInfo out;
    ASSERT_EQ(builder.buildEnvelopedData(0x300, &two, data, out), 0u);
    const QIVTRELRecipientInfos& infos = out.content.get().envelopedData().recipientInfos;
    ASSERT_EQ(infos.get_child_count(), 2u);
    EXPECT_NE(infos.get(0)->encryptedKey.content().length(), 0u);

    // A recipient whose certificate has expired fails the whole call; so
    // does a label no record bears.
    std::unique_ptr<QIVTRELInternalName> expired(new QIVTRELInternalName);
    std::vector<unsigned char> der = trel_fixtures::read("expired.der");
    // This name gets its record straight from a certificate, with no label to look up, so the
    // failure below comes from the certificate and not from a search that found nothing.
    expired->SetKeyRecord(new TRELKeyRecord(QIVASNCBuffer(der.data(), der.size()), false));
    // The set now holds two usable recipients and the expired one. The call must give 59 for all
    // three instead of leaving one out.
    two.AddMember(expired.get(), index);
    QIVTRELContentInfo refused;
    EXPECT_EQ(builder.buildEnvelopedData(0x300, &two, data, refused), 59u);
    QIVTRELInternalNameSet unknown;
    unknown.AddMember(labelName(container, "nobody").get(), index);
    QIVTRELContentInfo notFound;
    EXPECT_EQ(builder.buildEnvelopedData(0x300, &unknown, data, notFound), 19u);
    two.RemoveAllMembers();
    unknown.RemoveAllMembers();

    // A QOP without an algorithm writes nothing.
    QIVTRELContentInfo untouched;
    // The QOP is checked before anything is written: unlike a refused signed layer, the output
    // does not even have a content type.
    EXPECT_EQ(builder.buildEnvelopedData(0x1F00, &none, data, untouched), 7u);
    EXPECT_FALSE(untouched.has_value());
}

TEST_F(PKCS7BuildTest, KeyRecordWhoseIssuerOrSerialDoesNotDecode) {
    // Each case damages one field of a key record. SIZE_MAX as the count keeps the whole field, so
    // that just the extra byte makes it wrong; 5 cuts the issuer inside its encoding, and 0 leaves
    // the serial number empty.
    const struct Case {
        const char* what;
        bool issuer;         // else the serial number
        std::size_t keep;    // leading bytes of the field kept
        bool trailingByte;   // a byte appended after them
    } cases[] = {
        {"issuer cut short", true, 5, false},
        {"issuer with a trailing byte", true, SIZE_MAX, true},
        {"serial number empty", false, 0, false},
        {"serial number with a trailing byte", false, SIZE_MAX, true},
    };
    auto damage = [](QIVASNBuffer& field, const Case& c) {
        QIVASNBuffer damaged;
        // The smaller of the two lengths is taken, so SIZE_MAX cannot read past the field. The
        // result is built in a buffer of its own because the bytes come from the field it then
        // replaces.
        damaged.append(field.data(), std::min(field.length(), c.keep));
        if (c.trailingByte) damaged.append(static_cast<unsigned char>(0));
        field = damaged;
    };
    QIVTRELContentInfo data;
    builder.buildData(&input, data);
    TRELKeyRecord* signer = nullptr;
    // This is the record the builder itself signs with, not a copy: a change made through the
    // pointer shows in the next signature, and has to be undone after each case.
    ASSERT_EQ(pki.getSignerInfoFromCred(&signer), 0u);
    const std::vector<unsigned char> der = trel_fixtures::read("decrypter.der");
    QIVASNBuffer contentKey;
    contentKey.append(reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A recipient: refused before its key is encrypted.
        std::unique_ptr<QIVTRELInternalName> name(new QIVTRELInternalName);
        // A new record for each case, since the damage done to it is not undone.
        name->SetKeyRecord(new TRELKeyRecord(QIVASNCBuffer(der.data(), der.size()), false));
        TRELKeyRecord& recipient = *name->GetKeyRecord();
        damage(c.issuer ? recipient.issuerDER : recipient.serialNumberDER, c);
        QIVASNRecipientInfo recipientInfo;
        EXPECT_EQ(builder.buildRecipientInfo(name.get(), contentKey, recipientInfo), 37u);
        // A missing encrypted key shows that the refusal came first; the status alone would not
        // tell.
        EXPECT_FALSE(recipientInfo.encryptedKey.has_value());
        QIVTRELInternalNameSet recipients;
        int index = 0;
        ASSERT_EQ(recipients.AddMember(name.get(), index), 0u);
        QIVASNBuffer* output = nullptr;
        // The same name through the entry point: status 37 must come up unchanged through the
        // enveloped layer.
        EXPECT_EQ(builder.buildEncryptOnly(0x700, &recipients, list, &output), 37u);
        EXPECT_EQ(output, nullptr);
        recipients.RemoveAllMembers();

        // The signer: the same status, before anything is signed.
        QIVASNBuffer& field = c.issuer ? signer->issuerDER : signer->serialNumberDER;
        const QIVASNBuffer kept = field;
        damage(field, c);
        QIVTRELContentInfo out;
        EXPECT_EQ(builder.buildSignedData(algorithm(TREL_OID_SHA1), data, &input, false, out), 37u);
        // The SignerInfo is already in the set when its issuer or serial number is refused, so it
        // can be looked up here, but it holds no signature. With a refused digest the set stays
        // empty.
        EXPECT_FALSE(out.content.get().signedData().signerInfos.get(0)->encryptedDigest.has_value());
        output = nullptr;
        EXPECT_EQ(builder.buildSignOnly(algorithm(TREL_OID_SHA1), list, false, &output, nullptr), 37u);
        EXPECT_EQ(output, nullptr);
        // Without this the next case would start from a damaged field, and the signature after the
        // loop would fail.
        field = kept;
    }
    // The record as it was signs again.
    QIVTRELContentInfo out;
    EXPECT_EQ(builder.buildSignedData(algorithm(TREL_OID_SHA1), data, &input, false, out), 0u);
}

TEST_F(PKCS7BuildTest, SignatureThatFailsKeepsItsStatusWhereverItIsMade) {
    // A key that cannot sign: the record's public key, through the sign
    // operation that token keys use.
    TRELKeyRecord* signer = nullptr;
    ASSERT_EQ(pki.getSignerInfoFromCred(&signer), 0u);
    const QIVKRYKey kept = signer->privateKey;
    signer->privateKey = signer->publicKey;
    signer->isPKCS11Key = true;
    QIVTRELContentInfo data, out;
    builder.buildData(&input, data);
    // The status is taken from the lowest layer and not written out as a number. What the test
    // asks is that every entry point below returns this same value, whatever it is.
    const OM_uint32 expected = builder.buildSignedData(algorithm(TREL_OID_SHA1), data, &input, false, out);
    EXPECT_NE(expected, 0u);
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        QIVASNBuffer* output = nullptr;
        QIVASNBuffer* detachedOutput = nullptr;
        EXPECT_EQ(builder.buildSignOnly(algorithm(TREL_OID_SHA1), list, detached, &output, &detachedOutput), expected);
        EXPECT_EQ(output, nullptr);
        EXPECT_EQ(detachedOutput, nullptr);
    }
    // Signed before the signed layer is enveloped, and over the enveloped
    // layer while the message is written.
    QIVTRELInternalNameSet recipients;
    int index = 0;
    ASSERT_EQ(recipients.AddMember(labelName(container, "nokeyusage").get(), index), 0u);
    for (bool encryptFirst : {false, true}) {
        SCOPED_TRACE(encryptFirst ? "enveloped then signed" : "signed then enveloped");
        QIVASNBuffer* output = nullptr;
        const QIVASNAlgorithmID sha1 = algorithm(TREL_OID_SHA1);
        // The signature fails at a different moment in each order, yet neither may turn the status
        // into one of the enveloping or leave an output.
        EXPECT_EQ(encryptFirst ? builder.buildEncryptThenSign(0x700, sha1, &recipients, list, &output)
                               : builder.buildSignThenEncrypt(0x700, sha1, &recipients, list, &output),
                  expected);
        EXPECT_EQ(output, nullptr);
    }
    recipients.RemoveAllMembers();
    // Both fields go back together: the private key and the flag that chooses the sign operation.
    // The signature that follows shows that the failures left nothing behind in the builder.
    signer->privateKey = kept;
    signer->isPKCS11Key = false;
    QIVASNBuffer* output = nullptr;
    ASSERT_EQ(builder.buildSignOnly(algorithm(TREL_OID_SHA1), list, false, &output, nullptr), 0u);
    delete output;
}

// A message whose content is completed while it is written (signed over the
// data as it is copied in, encrypted straight into it, or signed over the
// enveloped layer it carries once that is written) writes the same bytes
// when it is written again, written as a tree, or copied: the same digest
// and signature, made once, the same ciphertext, and a message that still
// unprotects to the input.
TEST_F(PKCS7BuildTest, MessageCompletedWhileWrittenWritesAlikeAgainAndWhenCopied) {
    trel_test::TraceFile trace;
    ASSERT_TRUE(trace.isOn());
    QIVTRELInternalNameSet recipients;
    int index = 0;
    // The recipient is the label the session was opened with, so unprotect can open the enveloped
    // shapes with the session's own key.
    ASSERT_EQ(recipients.AddMember(labelName(container, "nokeyusage").get(), index), 0u);
    enum Shape { SIGNED, ENVELOPED, SIGNED_THEN_ENVELOPED, ENVELOPED_THEN_SIGNED };
    const struct Case {
        const char* what;
        Shape shape;
    } cases[] = {
        {"signed", SIGNED},
        {"enveloped", ENVELOPED},
        {"signed then enveloped", SIGNED_THEN_ENVELOPED},
        {"enveloped then signed", ENVELOPED_THEN_SIGNED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QIVTRELContentInfo data, signedLayer, envelopedLayer;
        builder.buildData(&input, data);
        if (c.shape == SIGNED_THEN_ENVELOPED) {
            // This inner layer is an ordinary content info and not the outermost one, so its
            // signature is made here, before the counting starts.
            ASSERT_EQ(builder.buildSignedData(algorithm(TREL_OID_SHA1), data, &input, false, signedLayer), 0u);
        }
        // Declared after the layers it may refer to, so it is destroyed before them.
        QIVTRELPKCS7Builder::OutermostLayer message(builder);
        if (c.shape == SIGNED) {
            ASSERT_EQ(builder.buildSignedData(algorithm(TREL_OID_SHA1), data, &input, false, message.layer()), 0u);
        } else if (c.shape == ENVELOPED_THEN_SIGNED) {
            // The message is told of the inner layer while that is still empty, and the layer is
            // filled afterwards. The signing call gets no input buffer, because what it signs is
            // the enveloped layer and not the plain text.
            message.carry(envelopedLayer);
            ASSERT_EQ(builder.buildEnvelopedData(0x700, &recipients, data, envelopedLayer), 0u);
            ASSERT_EQ(builder.buildSignedData(algorithm(TREL_OID_SHA1), envelopedLayer, nullptr, false,
                                              message.layer()),
                      0u);
        } else {
            QIVTRELContentInfo& inner = c.shape == ENVELOPED ? data : signedLayer;
            ASSERT_EQ(builder.buildEnvelopedData(0x700, &recipients, inner, message.layer()), 0u);
        }

        // Counted after the layers are built and before the first write, so the differences below
        // cover the two writes, the tree and the copy together.
        const long signatures = countOf(trace, "entry QIVTRELKry::sign");
        const long digests = countOf(trace, "entry QIVTRELKry::digestData_SHA1");
        QIVASNBuffer* first = nullptr;
        ASSERT_EQ(message.write(&first), 0u);
        std::unique_ptr<QIVASNBuffer> written(first);
        QIVASNBuffer* second = nullptr;
        ASSERT_EQ(message.write(&second), 0u);
        std::unique_ptr<QIVASNBuffer> again(second);
        EXPECT_EQ(bytesOf(*again), bytesOf(*written));
        QIVASNBuffer tree;
        // This goes through the layer's own write and not through the message's, and must find the
        // content that the first write completed.
        ASSERT_EQ(message.layer().write(tree), 0);
        EXPECT_EQ(bytesOf(tree), bytesOf(*written));
        QIVTRELContentInfo copy;
        ASSERT_EQ(qivasn_copy(message.layer(), copy), 0);
        QIVASNBuffer copied;
        ASSERT_EQ(copy.write(copied), 0);
        EXPECT_EQ(bytesOf(copied), bytesOf(*written));
        // When the outermost layer is signed, the first write makes one digest and one signature,
        // and the three writings after it add none. For signed then enveloped the signature came
        // before the counting, and a purely enveloped message has none, so both expect 0.
        const long made = c.shape == SIGNED || c.shape == ENVELOPED_THEN_SIGNED ? 1 : 0;
        EXPECT_EQ(countOf(trace, "entry QIVTRELKry::sign"), signatures + made);
        EXPECT_EQ(countOf(trace, "entry QIVTRELKry::digestData_SHA1"), digests + made);

        QIVASNBuffer content;
        EXPECT_EQ(unprotect(*written, content), 0u);
        EXPECT_EQ(bytesOf(content), bytesOf(input));
    }
    recipients.RemoveAllMembers();
}
