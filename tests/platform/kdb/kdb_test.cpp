#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/qivkryutility.h"
#include "platform/kdb/qivdberror.h"
#include "platform/kdb/qivdbmanager.h"
#include "platform/sys/qivexception.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/tempdir.h"

namespace {

// The caller owns the manager that `connectDB` returns. The password is passed with its length, so
// an empty one is still a valid argument and is judged by the database.
std::unique_ptr<QIVDBManager> connect(const std::string& path, const std::string& password) {
    QIVDBConnectInfo::FILE info(QIVConstString(path.c_str()),
                                QIVASNCBuffer(reinterpret_cast<const unsigned char*>(password.data()), password.size()),
                                1, 0, nullptr, ".kdb", ".rdb", ".crl");
    return std::unique_ptr<QIVDBManager>(QIVDBManager::connectDB(info));
}

// `getNextRecord` hands over a raw pointer that the caller must free, and null at the end. The
// records have to stay valid without their cursor, which is destroyed when this function returns.
std::vector<std::unique_ptr<QIVASNKeyRecord>> allRecords(const QIVDBManager& db) {
    std::vector<std::unique_ptr<QIVASNKeyRecord>> records;
    std::unique_ptr<QIVDBRecordCursor> cursor(db.createRecordCursor());
    while (QIVASNKeyRecord* record = db.getNextRecord(*cursor)) records.emplace_back(record);
    return records;
}

// The error code connectDB throws, or 0 when it opens.
unsigned long connectError(const std::string& path, const std::string& password) {
    try {
        // The returned manager is destroyed at once, since only the opening matters.
        connect(path, password);
        return 0;
    } catch (const QIVException& e) {
        // Only `QIVException` is turned into a code. Any other exception leaves the function and
        // fails the test that called it.
        return e.getError();
    }
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    // Binary mode keeps the bytes exactly as given. An empty vector still creates the file, with a
    // length of zero, which the empty-file case relies on.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string labelOf(const QIVASNKeyRecord& record) {
    const unsigned char* bytes = nullptr;
    unsigned long length = 0;
    // A label without a value gets a visible marker, so it cannot be mistaken for an empty label
    // in a comparison.
    if (record.getLabel().get_value(bytes, length) != 0) return "<no value>";
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::vector<unsigned char> derOf(const QIVASNObject& object) {
    QIVASNBuffer der;
    // A fatal assertion is not possible in a function that returns a value, so a failed write is
    // recorded and the function carries on.
    EXPECT_EQ(object.write(der), 0);
    return std::vector<unsigned char>(der.data(), der.data() + der.length());
}

// Decrypts a record's EncryptedPrivateKeyInfo with the password, as the key
// record does, and tells whether it is the private key of the fixture `stem`.
bool keyMatchesFixture(const QIVASNEncryptedPrivateKeyInfo& epki, const std::string& password,
                       const std::string& stem) {
    QIVASNPrivateKeyInfo info;
    // The decrypted key is encoded again as PKCS#8 so that OpenSSL can parse it, which makes the
    // comparison with the certificate independent of the library under test.
    QIVKRYUtility::getPrivateKeyInfo(epki, QIVKRYUtility::getPasswordAsBuffer(password.c_str()), info, nullptr);
    const std::vector<unsigned char> pkcs8 = derOf(info);
    // The d2i functions advance the pointer they are given, so they get a separate variable here
    // and for the certificate.
    const unsigned char* p = pkcs8.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size())), EVP_PKEY_free);
    const std::vector<unsigned char> der = trel_fixtures::read(stem + ".der");
    const unsigned char* q = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &q, static_cast<long>(der.size())),
                                                     X509_free);
    // Either parse may return null, so both are tested before the check, which compares the public
    // part of the key with the one in the certificate.
    return key && cert && X509_check_private_key(cert.get(), key.get()) == 1;
}

// Label and stem are separate because they need not agree: in odd.kdb two records share the label
// "dup" but hold the signer and the decrypter, and "ku-bad-nokey" holds the certificate of
// "ku-bad".
struct Expected {
    const char* label;
    const char* stem;  // the fixture certificate the record holds
    bool hasKey;
};

struct DatabaseCase {
    const char* file;
    std::string password;
    // Listed in the order in which the cursor must return them, as records are compared by
    // position.
    std::vector<Expected> records;
};

TEST(KeyDatabase, EnumeratesRecordsInFileOrderWithLabelsCertificatesAndKeys) {
    using namespace trel_fixtures;
    const std::vector<DatabaseCase> cases = {
        // Written by `openssl pkcs12 -export`: the leaf first, then -certfile's
        // certificates with their -caname labels.
        {"interop.kdb", kInteropPassword,
         {{"signer", "signer", true}, {"intermediate", "intermediate", false}, {"root", "root", false}}},
        // The older PKCS#12 schemes: RC2-40 for the certificates, 3DES for
        // the key, SHA-1 MAC.
        {"legacy.kdb", kLegacyPassword,
         {{"decrypter", "decrypter", true}, {"intermediate", "intermediate", false}, {"root", "root", false}}},
        {"main.kdb", kMainPassword,
         {{"root", "root", false},
          {"intermediate", "intermediate", false},
          {"signer", "signer", true},
          {"decrypter", "decrypter", true},
          {"dataenc", "dataenc", true},
          {"nokeyusage", "nokeyusage", true},
          {"ec", "ec", true}}},
        {"odd.kdb", kOddPassword,
         {{"root", "root", false},
          {"intermediate", "intermediate", false},
          {"dup", "signer", true},
          {"dup", "decrypter", true},
          {"expired", "expired", true},
          {"notyet", "notyet", true},
          {"selfsigned-\xc3\xa4", "selfsigned", true},
          {"peer", "peer", false}}},
        // Odd KeyUsage extensions are the key record's concern, not the database's.
        {"ku.kdb", kKeyUsagePassword,
         {{"ku-empty", "ku-empty", true}, {"ku-two", "ku-two", true}, {"ku-bad-nokey", "ku-bad", false}}},
        {"kubad.kdb", kKeyUsagePassword, {{"ku-bad", "ku-bad", true}}},
        {"long.kdb", longPassword(), {{"signer", "signer", true}}},
        {"empty.kdb", kEmptyPassword, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto db = connect(path(c.file), c.password);
        auto records = allRecords(*db);
        // This stops the test on a mismatch, since the loop below uses one index for both lists.
        ASSERT_EQ(records.size(), c.records.size());
        EXPECT_EQ(db->getRecordCount(), c.records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            const Expected& want = c.records[i];
            EXPECT_EQ(labelOf(*records[i]), want.label);
            EXPECT_EQ(derOf(records[i]->getCertificate()), read(std::string(want.stem) + ".der"));
            const QIVASNEncryptedPrivateKeyInfo* epki = records[i]->getEncryptedPrivateKeyInfo();
            // Presence is compared both ways: a missing key fails, and so does a key on a record
            // that should hold only a certificate.
            ASSERT_EQ(epki != nullptr, want.hasKey);
            if (epki != nullptr) {
                EXPECT_TRUE(keyMatchesFixture(*epki, c.password, want.stem));
            }
        }
    }
}

TEST(KeyDatabase, RefusesWhatItCannotTrust) {
    using namespace trel_fixtures;
    const trel_test::TempDir scratch("trel_kdb");
    const std::string& dir = scratch.path();
    std::vector<unsigned char> main = read("main.kdb");

    std::vector<unsigned char> damaged = main;  // one bit of the encrypted safe
    // One flipped bit leaves the length of the file unchanged, and the expected code is the MAC
    // error. A wrong password gives the same code, because PKCS#12 derives the MAC key from the
    // password.
    damaged[damaged.size() / 2] ^= 0x01;
    writeFile(dir + "/damaged.kdb", damaged);
    // The outer DER length now promises 40 bytes more than the file has, so this is a format error
    // and not a MAC error. The single extra byte added below must be refused in the same way.
    writeFile(dir + "/truncated.kdb", std::vector<unsigned char>(main.begin(), main.end() - 40));
    std::vector<unsigned char> trailing = main;
    trailing.push_back(0);
    writeFile(dir + "/trailing.kdb", trailing);
    writeFile(dir + "/empty-file.kdb", {});
    // Well-formed DER, but a certificate and not a key database.
    writeFile(dir + "/certificate.kdb", read("root.der"));

    const struct {
        std::string path;
        std::string password;
        unsigned long error;
    } cases[] = {
        {dir + "/missing.kdb", kMainPassword, QIVDB_E_OPEN},
        {dir, kMainPassword, QIVDB_E_OPEN},
        {path("main.kdb"), "wrong-pass", QIVDB_E_MAC},
        {path("main.kdb"), "", QIVDB_E_MAC},
        {path("interop.kdb"), kMainPassword, QIVDB_E_MAC},
        {path("legacy.kdb"), "legacy-pas", QIVDB_E_MAC},
        {path("nomac.kdb"), kNoMacPassword, QIVDB_E_NO_MAC},
        {dir + "/damaged.kdb", kMainPassword, QIVDB_E_MAC},
        {dir + "/truncated.kdb", kMainPassword, QIVDB_E_FORMAT},
        {dir + "/trailing.kdb", kMainPassword, QIVDB_E_FORMAT},
        {dir + "/empty-file.kdb", kMainPassword, QIVDB_E_FORMAT},
        {dir + "/certificate.kdb", kMainPassword, QIVDB_E_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " / " + c.password);
        EXPECT_EQ(connectError(c.path, c.password), c.error);
    }
}

TEST(KeyDatabase, AFifoIsRefusedWithoutWaitingForAWriter) {
    const trel_test::TempDir scratch("trel_kdb");
    const std::string fifo = scratch.path() + "/fifo.kdb";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // In a child: before the change the open waited for a writer for ever.
    const int rc = trel_test::inChild(
        [&] { return connectError(fifo, trel_fixtures::kMainPassword) == QIVDB_E_OPEN ? 0 : 1; });
    EXPECT_EQ(rc, 0);
}

TEST(KeyDatabase, CursorsAreIndependentAndBelongToTheirManager) {
    auto main = connect(trel_fixtures::path("main.kdb"), trel_fixtures::kMainPassword);
    auto other = connect(trel_fixtures::path("interop.kdb"), trel_fixtures::kInteropPassword);
    std::unique_ptr<QIVDBRecordCursor> a(main->createRecordCursor());
    std::unique_ptr<QIVDBRecordCursor> b(main->createRecordCursor());
    std::unique_ptr<QIVASNKeyRecord> first(main->getNextRecord(*a));
    std::unique_ptr<QIVASNKeyRecord> second(main->getNextRecord(*a));
    // `a` has already moved past two records, yet `b` must start at the first one, so the position
    // belongs to the cursor and not to the manager.
    std::unique_ptr<QIVASNKeyRecord> again(main->getNextRecord(*b));
    EXPECT_EQ(labelOf(*first), "root");
    EXPECT_EQ(labelOf(*second), "intermediate");
    EXPECT_EQ(labelOf(*again), "root");

    try {
        other->getNextRecord(*a);
        // Without this line, a call that returns normally would let the test pass unnoticed.
        ADD_FAILURE() << "a foreign cursor was accepted";
    } catch (const QIVException& e) {
        EXPECT_EQ(e.getError(), QIVDB_E_ARGUMENT);
    }
    // The temporary pointer frees each record as soon as the condition has been tested. `a` must
    // still work with its own manager after the other one has refused it.
    while (std::unique_ptr<QIVASNKeyRecord>(main->getNextRecord(*a))) {
    }
    EXPECT_EQ(main->getNextRecord(*a), nullptr);  // stays at the end
}

}  // namespace
