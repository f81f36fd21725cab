// Where a signer's certificate comes from: the message's certificates
// (validity period, the application's acceptCert, validation, storeCert),
// the application's fetchCert, or the key database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trel_idup/unprotect_fixture.h"

namespace {

using trel_cms::Bytes;
using trel_unprotect_test::Env;
using trel_unprotect_test::Result;
using trel_unprotect_test::subject;

// What the callbacks answer and what they saw; reset by each case.
struct Calls {
    // Zero accepts the certificate and 1 refuses it, so a freshly reset record accepts.
    int acceptAnswer = 0;
    const Bytes* fetchAnswer = nullptr;  // null: fetchCert returns null
    int accepted = 0, stored = 0, fetched = 0, released = 0;
    // Copies of the bytes storeCert was handed, so that checkSearch can compare them after the
    // call without relying on the library's buffers.
    Bytes storedKey, storedCert;
    // fetchCert returns the address of this member, so the descriptor has to outlive the callback.
    // Kept here, it is still there when checkSearch compares it with releasedPointer.
    gss_buffer_desc fetchBuffer{0, nullptr};
    gss_buffer_t releasedPointer = nullptr;
} calls;

// The callback receives nothing but the certificate, with no pointer for a caller's own data, so
// answers and counts pass through the global calls.
int acceptCert(gss_buffer_t certificate) {
    ++calls.accepted;
    EXPECT_NE(certificate->value, nullptr);
    return calls.acceptAnswer;
}

// The key is expected to be the issuer's DER followed by the serial number's, the form
// issuerAndSerial builds for the comparison.
void storeCert(gss_buffer_t key, gss_buffer_t certificate) {
    ++calls.stored;
    calls.storedKey.assign(static_cast<unsigned char*>(key->value), static_cast<unsigned char*>(key->value) + key->length);
    calls.storedCert.assign(static_cast<unsigned char*>(certificate->value),
                            static_cast<unsigned char*>(certificate->value) + certificate->length);
}

// The lookup key is ignored: the prepared answer comes back whatever certificate is asked for. A
// null answer still counts as a fetch, which is how a row can expect fetched 1 and released 0.
gss_buffer_t fetchCert(gss_buffer_t) {
    ++calls.fetched;
    if (calls.fetchAnswer == nullptr) return nullptr;
    calls.fetchBuffer = {calls.fetchAnswer->size(), const_cast<unsigned char*>(calls.fetchAnswer->data())};
    return &calls.fetchBuffer;
}

// Nothing is freed here, because the descriptor is a member of calls and the bytes belong to the
// test's own Bytes. The pointer is kept to show that the same descriptor came back.
void releaseCert(gss_buffer_t certificate) {
    ++calls.released;
    calls.releasedPointer = certificate;
}

// Signed by the fixture `who`, with its certificate or without.
Bytes signedBy(const std::string& who, bool withCertificate) {
    // The option -nodetach puts the content inside the message, so unprotect needs no separate
    // input. With -nocerts the signer's certificate is left out and has to come from fetchCert or
    // the key database.
    return trel_cms::cms("-sign -nodetach -md sha1 -signer {" + who + ".pem} -inkey {" + who + ".key}" +
                             (withCertificate ? "" : " -nocerts"),
                         trel_cms::bytes("signed content"));
}

// The issuer's DER followed by the serial number's DER, cut out of a certificate.
Bytes issuerAndSerial(const Bytes& certificate) {
    trel_tlv::Node cert = trel_tlv::parse(certificate);
    // The indexes count on the explicit version field at 0: the serial number is then at 1, the
    // signature algorithm at 2 and the issuer at 3. A version 1 certificate omits that field,
    // which would move each index down by one.
    trel_tlv::Node& tbs = cert[0];
    Bytes serial = tbs[1].encode();
    Bytes key = tbs[3].encode();
    // The certificate has the serial number before the issuer, but the key has the issuer first,
    // so the serial number is appended.
    key.insert(key.end(), serial.begin(), serial.end());
    return key;
}

// One unprotection with chosen callbacks, and what it gave and called.
struct SearchCase {
    const char* what;
    const char* who;
    bool withCertificate;
    // Whether acceptCert is installed at all, which differs from installing one that refuses.
    // storeCert and releaseCert are installed for each row.
    bool setAccept;
    int acceptAnswer;
    bool setFetch;
    // Read only when setFetch is true; null then means that fetchCert is called and finds nothing.
    // A row keeps just the pointer, so the bytes must outlive the table.
    const Bytes* fetchAnswer;
    OM_uint32 major, minor;
    // Null in the failing rows, where the originator is not compared.
    const char* originatorCn;
    // Exact numbers of calls, so a zero asserts that the callback was not asked.
    int accepted, stored, fetched, released;
};

// Runs the rows against one environment, replacing its callbacks before each message. A row must
// therefore give its result whatever the rows before it did.
void checkSearch(const std::vector<SearchCase>& cases) {
    Env env("main.kdb", trel_fixtures::kMainPassword, {"signer"});
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset comes before the answers are set, as it would wipe them otherwise; without it
        // the counts would add up from row to row.
        calls = Calls();
        calls.acceptAnswer = c.acceptAnswer;
        calls.fetchAnswer = c.fetchAnswer;
        env.setCallbacks({c.setAccept ? acceptCert : nullptr, storeCert, c.setFetch ? fetchCert : nullptr,
                          releaseCert});
        Result r = env.unprotect(signedBy(c.who, c.withCertificate));
        EXPECT_EQ(r.major, c.major);
        EXPECT_EQ(r.minor, c.minor);
        if (c.originatorCn != nullptr) {
            EXPECT_EQ(r.originator, subject(c.originatorCn));
        }
        EXPECT_EQ(calls.accepted, c.accepted);
        EXPECT_EQ(calls.stored, c.stored);
        EXPECT_EQ(calls.fetched, c.fetched);
        EXPECT_EQ(calls.released, c.released);
        // The address is compared, not the content: the application must get back the very
        // descriptor it returned from fetchCert.
        if (c.released != 0) {
            EXPECT_EQ(calls.releasedPointer, &calls.fetchBuffer);
        }
        if (c.stored != 0) {
            const Bytes der = trel_fixtures::read(std::string(c.who) + ".der");
            EXPECT_EQ(calls.storedKey, issuerAndSerial(der));
            EXPECT_EQ(calls.storedCert, der);
        }
    }
}

TEST(UnprotectSigner, CertificateSearch) {
    const Bytes outsiderDer = trel_fixtures::read("outsider.der");
    // The last four numbers of a row are accepted, stored, fetched and released. The expired row
    // installs an accepting acceptCert yet expects 0 calls and minor 63, so the validity period is
    // checked before the application is asked. Minor 62 is a failed validation and 19 a
    // certificate found nowhere.
    checkSearch({
        {"message certificate, valid: validated and stored", "signer", true, false, 0, false, nullptr,
         GSS_S_COMPLETE, 0, "TREL Test Signer", 0, 1, 0, 0},
        {"message certificate, expired", "expired", true, true, 0, false, nullptr, GSS_S_FAILURE, 63, nullptr,
         0, 0, 0, 0},
        {"message certificate, fails validation", "outsider", true, false, 0, false, nullptr, GSS_S_FAILURE, 62,
         nullptr, 0, 0, 0, 0},
        {"acceptCert accepts: no validation, no storeCert", "outsider", true, true, 0, false, nullptr,
         GSS_S_COMPLETE, 0, "TREL Test Outsider", 1, 0, 0, 0},
        {"acceptCert refuses, validation passes, storeCert", "signer", true, true, 1, false, nullptr,
         GSS_S_COMPLETE, 0, "TREL Test Signer", 1, 1, 0, 0},
        {"acceptCert refuses, validation fails", "outsider", true, true, 1, false, nullptr, GSS_S_FAILURE, 62,
         nullptr, 1, 0, 0, 0},
        {"message certificates present: fetchCert not asked", "signer", true, false, 0, true, &outsiderDer,
         GSS_S_COMPLETE, 0, "TREL Test Signer", 0, 1, 0, 0},
        {"fetchCert answers, not validated", "outsider", false, false, 0, true, &outsiderDer, GSS_S_COMPLETE, 0,
         "TREL Test Outsider", 0, 0, 1, 1},
        {"fetchCert answers null: key database", "signer", false, false, 0, true, nullptr, GSS_S_COMPLETE, 0,
         "TREL Test Signer", 0, 0, 1, 0},
        {"key database hit", "signer", false, false, 0, false, nullptr, GSS_S_COMPLETE, 0, "TREL Test Signer", 0,
         0, 0, 0},
        {"key database miss", "outsider", false, false, 0, false, nullptr, GSS_S_FAILURE, 19, nullptr, 0, 0, 0, 0},
    });
}

// A key whose KeyUsage names neither digitalSignature nor nonRepudiation
// may not sign: a certificate from the message or from fetchCert with such
// a key fails as a certificate that does not validate. Without KeyUsage any
// use is allowed; what acceptCert accepts and what the key database holds
// are the application's own choice.
TEST(UnprotectSigner, SignerKeyUsage) {
    const Bytes decrypterDer = trel_fixtures::read("decrypter.der");
    const Bytes emptyUsageDer = trel_fixtures::read("ku-empty.der");
    const Bytes badUsageDer = trel_fixtures::read("ku-bad.der");
    const Bytes noUsageDer = trel_fixtures::read("nokeyusage.der");
    // The decrypter certificate shows the difference by source: carried in the message or fetched
    // it gives 62, but accepted by acceptCert or found in the key database it completes. The
    // refused fetchCert rows still expect released 1, because a fetched certificate is handed back
    // on failure too.
    checkSearch({
        {"message certificate, keyEncipherment only", "decrypter", true, false, 0, false, nullptr, GSS_S_FAILURE,
         62, nullptr, 0, 0, 0, 0},
        {"message certificate, the root CA's own key", "root", true, false, 0, false, nullptr, GSS_S_FAILURE, 62,
         nullptr, 0, 0, 0, 0},
        {"acceptCert refuses a keyEncipherment-only certificate", "decrypter", true, true, 1, false, nullptr,
         GSS_S_FAILURE, 62, nullptr, 1, 0, 0, 0},
        {"message certificate without KeyUsage", "nokeyusage", true, false, 0, false, nullptr, GSS_S_COMPLETE, 0,
         "TREL Test No Key Usage", 0, 1, 0, 0},
        {"acceptCert accepts a keyEncipherment-only certificate", "decrypter", true, true, 0, false, nullptr,
         GSS_S_COMPLETE, 0, "TREL Test Decrypter", 1, 0, 0, 0},
        {"fetchCert answers keyEncipherment only", "decrypter", false, false, 0, true, &decrypterDer,
         GSS_S_FAILURE, 62, nullptr, 0, 0, 1, 1},
        {"fetchCert answers a KeyUsage without a bit", "ku-empty", false, false, 0, true, &emptyUsageDer,
         GSS_S_FAILURE, 62, nullptr, 0, 0, 1, 1},
        {"fetchCert answers a KeyUsage that does not decode", "ku-bad", false, false, 0, true, &badUsageDer,
         GSS_S_FAILURE, 62, nullptr, 0, 0, 1, 1},
        {"fetchCert answers without KeyUsage", "nokeyusage", false, false, 0, true, &noUsageDer, GSS_S_COMPLETE, 0,
         "TREL Test No Key Usage", 0, 0, 1, 1},
        {"key database record, keyEncipherment only", "decrypter", false, false, 0, false, nullptr,
         GSS_S_COMPLETE, 0, "TREL Test Decrypter", 0, 0, 0, 0},
    });
}

// The message carries no certificate and no callback is set, so the expired one comes from the key
// database. The minor is 59 here, while an expired certificate carried in the message gives 63.
TEST(UnprotectSigner, KeyDatabaseRecordOutsideItsValidity) {
    Env env("odd.kdb", trel_fixtures::kOddPassword, {"dup"});
    Result r = env.unprotect(signedBy("expired", false));
    EXPECT_EQ(r.major, GSS_S_FAILURE);
    EXPECT_EQ(r.minor, 59u);
}

TEST(UnprotectSigner, TwoSignersGiveTheFirstWithAWarning) {
    Env env("main.kdb", trel_fixtures::kMainPassword, {"signer"});
    const Bytes once = signedBy("signer", true);
    // openssl adds a second SignerInfo to an existing signed message.
    Bytes twice = trel_cms::cms("-resign -inform DER -md sha1 -signer {nokeyusage.pem} -inkey {nokeyusage.key}", once);
    Result r = env.unprotect(twice);
    EXPECT_EQ(r.major, GSS_S_COMPLETE);
    // The warning comes with GSS_S_COMPLETE, so a nonzero minor alone does not mean failure.
    EXPECT_EQ(r.minor, 34u);
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.data, trel_cms::bytes("signed content"));
    // The SignerInfos are a SET, in DER order: the first is whichever sorts first.
    EXPECT_TRUE(r.originator == subject("TREL Test Signer") || r.originator == subject("TREL Test No Key Usage"))
        << r.originator;
}

// Every copy names the same certificate and verifies; the content is the
// same for all of them. What the application is asked about the
// certificate, it is asked once for the message.
TEST(UnprotectSigner, ManyCopiesOfOneSignerInfo) {
    Env env("main.kdb", trel_fixtures::kMainPassword, {"signer"});
    const Bytes signerDer = trel_fixtures::read("signer.der");
    const struct {
        const char* what;
        bool withCertificate;
        int accepted, stored, fetched, released;
    } cases[] = {
        {"carried certificate: acceptCert refuses, validation passes", true, 1, 1, 0, 0},
        {"no certificates: fetchCert answers", false, 0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trel_tlv::Node tree = trel_tlv::parse(signedBy("signer", c.withCertificate));
        trel_tlv::Node& signerInfos = trel_cms::signedData(tree).children.back();
        ASSERT_EQ(signerInfos.children.size(), 1u);
        // A copy, not a reference: assign replaces the vector's elements and must not be given a
        // value that lives among them.
        const trel_tlv::Node signerInfo = signerInfos[0];
        // The copies need no new signature, since a SignerInfo's signature does not cover the set
        // that holds it. Being identical, they are also in DER order however they are arranged.
        signerInfos.children.assign(200, signerInfo);
        calls = Calls();
        // Refusing makes the carried certificate go on to validation and storeCert, so one message
        // exercises both callbacks.
        calls.acceptAnswer = 1;
        // Set for both rows, so that the first row's fetched 0 shows the carried certificate was
        // used although fetchCert had an answer.
        calls.fetchAnswer = &signerDer;
        env.setCallbacks({acceptCert, storeCert, fetchCert, releaseCert});
        Result r = env.unprotect(tree.encode());
        EXPECT_EQ(r.major, GSS_S_COMPLETE);
        EXPECT_EQ(r.minor, 34u);
        EXPECT_EQ(r.type, 1);
        EXPECT_EQ(r.data, trel_cms::bytes("signed content"));
        EXPECT_EQ(r.originator, subject("TREL Test Signer"));
        // With 200 SignerInfos, a lookup repeated for each would count 200 here instead of 1.
        EXPECT_EQ(calls.accepted, c.accepted);
        EXPECT_EQ(calls.stored, c.stored);
        EXPECT_EQ(calls.fetched, c.fetched);
        EXPECT_EQ(calls.released, c.released);
    }
}

}  // namespace
