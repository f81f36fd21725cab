/*
 * Checks how TRELKeyRecord fills its fields from key-database records and from bare certificate
 * bytes, DER or base64, and which inputs make it throw. The database tests go through loadAll,
 * which holds the list built by loadRecords so that records can be compared by position; the
 * others construct records directly from certificate files. Each test loads its own data, so they
 * can run in any order, but the expected values depend on the content and record order of the
 * fixture databases.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/kdb/qivasnkeyrecord.h"
#include "platform/kdb/qivdbconnectinfo.h"
#include "platform/kdb/qivdbmanager.h"
#include "platform/x509/qivasnx509certificate.h"
#include "support/fixtures.h"
#include "trel_gssenv/kdb_records.h"
#include "platform/sys/qivexception.h"
#include "trel_gssenv/src/keyrecord.h"

namespace {

// The records of a fixture database; index them like a vector.
struct Records {
    // Owns the records, so pointers taken through operator[] must not outlive this object.
    std::unique_ptr<TRELKeyRecordList> list;
    std::size_t size() const { return list->size(); }
    TRELKeyRecord* operator[](std::size_t i) const { return (*list)[i]; }
};
Records loadAll(const std::string& db, const char* password) { return Records{loadRecords(db, password)}; }

std::string text(const QIVBuffer& b) {
    EXPECT_GT(b.getLength(), 0u);
    EXPECT_EQ(b.getValue()[b.getLength() - 1], 0) << "NUL-terminated";
    return std::string(reinterpret_cast<const char*>(b.getValue()));
}

TEST(KeyRecord, FromKeyDatabaseRecords) {
    auto records = loadAll("main.kdb", trel_fixtures::kMainPassword);
    // Must stop the test on a mismatch, because the loop below uses the record index on the seven
    // rows of the table.
    ASSERT_EQ(records.size(), 7u);
    // The usage of root and intermediate is a filler: it is compared only for records with a
    // private key. The -1 of nokeyusage means that no usage was found.
    const struct { const char* label; bool key; long usage; } expected[] = {
        {"root", false, 0}, {"intermediate", false, 0}, {"signer", true, 0x01}, {"decrypter", true, 0x04},
        {"dataenc", true, 0x0C}, {"nokeyusage", true, -1}, {"ec", true, 0x01},
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TRELKeyRecord& r = *records[i];
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(text(r.label), expected[i].label);
        // The stored length counts the terminating NUL, so "root" gives 5.
        EXPECT_EQ(r.label.getLength(), std::strlen(expected[i].label) + 1);
        EXPECT_EQ(r.hasPrivateKey, expected[i].key);
        EXPECT_FALSE(r.isPKCS11Key);
        EXPECT_EQ(r.privateKey.isEmpty(), !expected[i].key);
        EXPECT_FALSE(r.publicKey.isEmpty());
        if (expected[i].key) {
            EXPECT_EQ(r.keyUsage, expected[i].usage);
        }
        EXPECT_TRUE(r.isValidNow());
        EXPECT_EQ(r.certificateDER.view().length(), trel_fixtures::read(std::string(expected[i].label) + ".der").size());
        // The first bytes are the DER tags SEQUENCE, INTEGER and OBJECT IDENTIFIER: these fields
        // keep the whole encoding with its header, and the algorithm is the bare identifier
        // without its parameters.
        EXPECT_EQ(r.issuerDER.data()[0], 0x30);
        EXPECT_EQ(r.serialNumberDER.data()[0], 0x02);
        EXPECT_EQ(r.keyAlgorithmDER.data()[0], 0x06);
    }
    EXPECT_NE(text(records[2]->subjectDN).find("CN=TREL Test Signer"), std::string::npos);
    QIVASNx509Certificate cert;
    EXPECT_EQ(records[2]->getCertificate(cert), 0);
    QIVASNCBuffer view;
    records[2]->getCertificate(view);
    // Equal pointers show that the buffer refers to the record's own bytes, so it is usable only
    // while the record lives.
    EXPECT_EQ(view.data(), records[2]->certificateDER.data()) << "a view, not a copy";
}

TEST(KeyRecord, KeyUsageEmptyDuplicatedAndMalformed) {
    auto records = loadAll("ku.kdb", trel_fixtures::kKeyUsagePassword);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]->keyUsage, -1) << "present without a bit";
    EXPECT_EQ(records[1]->keyUsage, 0x01) << "only the first extension counts";
    EXPECT_FALSE(records[2]->hasPrivateKey) << "a record without a key is not scanned";
    // A plain EXPECT_THROW could not look at the error code, hence the explicit catch.
    try {
        loadAll("kubad.kdb", trel_fixtures::kKeyUsagePassword);
        FAIL() << "a malformed key usage must throw";
    } catch (const QIVException& e) {
        EXPECT_EQ(e.getError(), TREL_E_KEY_USAGE);
    }
}

TEST(KeyRecord, WrongPasswordThrows) {
    // The password is used both to open the database and to build each record; a throw from either
    // step satisfies this.
    EXPECT_THROW(loadAll("main.kdb", "wrong"), QIVException);
}

TEST(KeyRecord, FromCertificateBytesDerAndBase64) {
    std::vector<unsigned char> der = trel_fixtures::read("dataenc.der");
    TRELKeyRecord fromDer(QIVASNCBuffer(der.data(), der.size()), false);
    EXPECT_EQ(fromDer.label.getLength(), 0u);
    EXPECT_FALSE(fromDer.hasPrivateKey);
    // The same certificate gives 0x0C when it is loaded from main.kdb with its key.
    EXPECT_EQ(fromDer.keyUsage, -1) << "whatever the certificate carries";

    // Base64 takes four characters for every started group of three bytes, plus the NUL that
    // EVP_EncodeBlock writes: 100 bytes need 4 * 34 + 1 = 137. The returned n leaves the NUL out.
    std::vector<unsigned char> b64(4 * ((der.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(b64.data(), der.data(), static_cast<int>(der.size()));
    std::string wrapped(reinterpret_cast<char*>(b64.data()), n);
    // Each inserted line feed shifts the rest by one, so breaks fall at 64, 129, 194 and so on,
    // leaving lines of 64 characters. No break is added at the very end.
    for (std::size_t pos = 64; pos < wrapped.size(); pos += 65) wrapped.insert(pos, "\n");
    TRELKeyRecord fromBase64(QIVASNCBuffer(reinterpret_cast<const unsigned char*>(wrapped.data()), wrapped.size()),
                             true);
    EXPECT_EQ(text(fromBase64.subjectDN), text(fromDer.subjectDN));
    EXPECT_EQ(fromBase64.certificateDER.length(), der.size());

    // Well-formed DER, a SEQUENCE holding the INTEGER 1, but not a certificate.
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_THROW(TRELKeyRecord(QIVASNCBuffer(junk, sizeof junk), false), QIVException);
    // A single byte after the certificate is enough for refusal, so callers must pass its exact
    // length.
    std::vector<unsigned char> trailing = der;
    trailing.push_back(0);
    EXPECT_THROW(TRELKeyRecord(QIVASNCBuffer(trailing.data(), trailing.size()), false), QIVException);
    const char notBase64[] = "!!!!";
    EXPECT_THROW(TRELKeyRecord(QIVASNCBuffer(reinterpret_cast<const unsigned char*>(notBase64), 4), true),
                 QIVException);
}

TEST(KeyRecord, ValidityBoundsAreInclusive) {
    std::vector<unsigned char> der = trel_fixtures::read("signer.der");
    TRELKeyRecord r(QIVASNCBuffer(der.data(), der.size()), false);
    long now = static_cast<long>(std::time(nullptr));
    // The last row starts at the current second and so covers the inclusive lower bound; it still
    // holds if the clock ticks during the loop.
    const struct { long before, after; bool valid; } cases[] = {
        {now - 10, now + 10, true}, {now + 5, now + 10, false}, {now - 10, now - 5, false},
        {now, now + 60, true},
    };
    for (const auto& c : cases) {
        r.notBefore = c.before;
        r.notAfter = c.after;
        EXPECT_EQ(r.isValidNow(), c.valid) << c.before - now << ".." << c.after - now;
    }
    // Here the dates come from the certificates themselves instead of being overwritten.
    for (const char* name : {"expired.der", "notyet.der"}) {
        std::vector<unsigned char> bytes = trel_fixtures::read(name);
        EXPECT_FALSE(TRELKeyRecord(QIVASNCBuffer(bytes.data(), bytes.size()), false).isValidNow()) << name;
    }
}

}  // namespace
