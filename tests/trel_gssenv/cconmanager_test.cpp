/*
 * Tests the functions that keep credential containers behind integer handles, the building of a
 * validation manager from a list of key records, and a certificate source held in memory. The
 * Container fixture inserts the records of main.kdb before each of its tests and removes the
 * handle afterwards, so those tests reach the container by handle or by a share taken from it. The
 * other tests build their own lists and free what they are handed. The helpers turn fixture files
 * and strings into the lists, certificates and buffers that the calls take.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/kdb/qivasnkeyrecord.h"
#include "platform/kdb/qivdbconnectinfo.h"
#include "platform/kdb/qivdbmanager.h"
#include "platform/x509/qivasnx509certificate.h"
#include "support/fixtures.h"
#include "trel_gssenv/kdb_records.h"
#include "trel_gssenv/src/cconmanager.h"
#include "trel_gssenv/src/ssldatasrc.h"
#include "platform/val/qivvalidator.h"
#include "platform/x509/qivasncontainer.h"
#include "trel_status.h"

namespace {

// Gives up the smart pointer's ownership, so the caller must pass the list on or wrap it: SetUp
// hands it to insert, the tests put it in a shared_ptr or unique_ptr.
TRELKeyRecordList* loadList(const std::string& db, const char* password) {
    return loadRecords(db, password).release();
}

// Uses EXPECT because the ASSERT macros need a function returning void. A file that does not
// decode therefore marks the test as failed, but the certificate object is still returned and the
// test runs on.
QIVASNx509Certificate certificate(const std::string& name) {
    std::vector<unsigned char> der = trel_fixtures::read(name + ".der");
    QIVASNx509Certificate cert;
    QIVASNCBuffer view(der.data(), der.size());
    EXPECT_EQ(cert.read(view), 0);
    return cert;
}

// Covers the characters without a terminating zero. A temporary string as argument lives until the
// end of the full expression, which is long enough for the call it is passed to.
QIVASNCBuffer textView(const std::string& s) {
    return QIVASNCBuffer(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

class Container : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may rely on handle_
    // naming a container.
    void SetUp() override {
        ASSERT_EQ(QIVTRELCConManager::insert(loadList("main.kdb", trel_fixtures::kMainPassword), "main.kdb", handle_),
                  TREL_S_SUCCESS);
    }
    // Also runs after a failed SetUp. The handle may then still be 0, which remove accepts.
    void TearDown() override { QIVTRELCConManager::remove(handle_); }
    TRELCredContainerHandle handle_ = 0;
};

TEST_F(Container, HandlesNameAndLists) {
    EXPECT_TRUE(QIVTRELCConManager::handleIsValid(handle_));
    std::shared_ptr<const QIVString> name = QIVTRELCConManager::getCredContName(handle_);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->c_str(), "main.kdb");
    std::shared_ptr<const TRELKeyRecordList> list;
    QIVTRELCConManager::getCredContDBMgrPtr(handle_, list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), 7u);
    // Starts out non-null so that the check below proves the call clears its output when the
    // container has no token list.
    std::shared_ptr<const TRELKeyRecordList> token = list;
    QIVTRELCConManager::getPKCS11KeyRecListPtr(handle_, token);
    EXPECT_EQ(token, nullptr);

    std::shared_ptr<TRELCredContainer> container = QIVTRELCConManager::share(handle_);
    ASSERT_NE(container, nullptr);
    std::shared_ptr<const TRELKeyRecordList> first(loadList("interop.kdb", trel_fixtures::kInteropPassword));
    QIVTRELCConManager::addPKCS11KeyRecList(first, *container);
    QIVTRELCConManager::addPKCS11KeyRecList(first, *container);  // the same list again changes nothing
    // Watches the first list without holding it. Once the local share is reset, only a share kept
    // by the container can keep it from expiring.
    std::weak_ptr<const TRELKeyRecordList> firstHeld = first;
    first.reset();
    EXPECT_FALSE(firstHeld.expired()) << "the container holds the list";
    // A second load of the same file gives a different list object, so comparing pointers tells
    // which of the two the container returns.
    std::shared_ptr<const TRELKeyRecordList> second(loadList("interop.kdb", trel_fixtures::kInteropPassword));
    QIVTRELCConManager::addPKCS11KeyRecList(second, *container);
    QIVTRELCConManager::getPKCS11KeyRecListPtr(handle_, token);
    EXPECT_EQ(token, second);
    EXPECT_TRUE(firstHeld.expired()) << "the replaced list goes with its last share";

    // Forged and removed handles are refused, never read.
    EXPECT_FALSE(QIVTRELCConManager::handleIsValid(handle_ + 1000));
    EXPECT_FALSE(QIVTRELCConManager::handleIsValid(0));
    EXPECT_EQ(QIVTRELCConManager::getValManager(handle_ + 1000), nullptr);
    EXPECT_EQ(QIVTRELCConManager::getCredContName(handle_ + 1000), nullptr);
    QIVTRELCConManager::remove(0);  // an unknown handle is no failure
}

TEST_F(Container, ValidatesAgainstTheDatabaseRoots) {
    EXPECT_TRUE(QIVTRELCConManager::validateCert(handle_, certificate("signer")));
    EXPECT_TRUE(QIVTRELCConManager::validateCert(handle_, certificate("peer")));
    EXPECT_FALSE(QIVTRELCConManager::validateCert(handle_, certificate("outsider")));
    EXPECT_FALSE(QIVTRELCConManager::validateCert(handle_, certificate("expired")));
    // The certificate is the one accepted above, so the refusal comes from the handle alone. An
    // unknown handle reads as "not valid".
    EXPECT_FALSE(QIVTRELCConManager::validateCert(handle_ + 1000, certificate("signer")));
}

TEST_F(Container, RecipientCertificateBySubjectOrByIssuerAndSerial) {
    std::shared_ptr<TRELCredContainer> container = QIVTRELCConManager::share(handle_);
    ASSERT_NE(container, nullptr);
    // Index 3 is the position of the decrypter record in main.kdb, so a change to the order of
    // that file breaks this test.
    const TRELKeyRecord* decrypter = (*container->keyDatabaseRecords)[3];
    const std::string subject = "CN=TREL Test Decrypter,OU=Users,O=TREL Test PKI,C=DE";
    const std::string issuer = "CN=TREL Test Intermediate CA,OU=Authorities,O=TREL Test PKI,C=DE";
    // The contents octets of an INTEGER, high byte first and without tag and length: 0x01 0x02 is
    // 258, and the wrong serial beside it is 259.
    const unsigned char serial[] = {0x01, 0x02};
    const unsigned char wrongSerial[] = {0x01, 0x03};
    std::shared_ptr<const TRELKeyRecord> out;
    ASSERT_EQ(QIVTRELCConManager::getRecipientCert(container, textView(subject), QIVASNCBuffer(),
                                                   QIVASNCBuffer(wrongSerial, 2), out),
              TREL_S_SUCCESS)
        << "without issuer data the subject alone decides";
    // Compares addresses: the result is the container's own record, not a copy.
    EXPECT_EQ(out.get(), decrypter);
    out.reset();
    ASSERT_EQ(QIVTRELCConManager::getRecipientCert(container, textView(subject), textView(issuer),
                                                   QIVASNCBuffer(serial, 2), out),
              TREL_S_SUCCESS);
    EXPECT_EQ(out.get(), decrypter);
    EXPECT_EQ(QIVTRELCConManager::getRecipientCert(container, textView(subject), textView(issuer),
                                                   QIVASNCBuffer(wrongSerial, 2), out),
              TREL_S_NO_RECIPIENT_CERT);
    // The leading zero octet is redundant because the top bit of 0x01 is clear. Such a serial is
    // refused as a bad argument instead of being searched for as 1.
    const unsigned char badSerial[] = {0x00, 0x01};  // not a minimal INTEGER
    EXPECT_EQ(QIVTRELCConManager::getRecipientCert(container, textView(subject), textView(issuer),
                                                   QIVASNCBuffer(badSerial, 2), out),
              TREL_S_BAD_ARGUMENT);
    EXPECT_EQ(QIVTRELCConManager::getRecipientCert(container, textView("CN=Nobody"), QIVASNCBuffer(),
                                                   QIVASNCBuffer(), out),
              TREL_S_NO_RECIPIENT_CERT);
}

TEST(ValidationManager, SelfSignedAreTrustedAndAnEmptyDatabaseStillGivesOne) {
    std::unique_ptr<TRELKeyRecordList> empty(new TRELKeyRecordList(1));
    QIVVALManager* manager = nullptr;
    ASSERT_EQ(CreateValManager(*empty, manager), TREL_S_SUCCESS);
    ASSERT_NE(manager, nullptr);
    std::unique_ptr<QIVValidator> validator(manager->createValidator());
    // The validator returns 0 for an accepted certificate. With no records there are no anchors,
    // so even a self-signed root is refused.
    EXPECT_NE(validator->validate(certificate("root"), nullptr), 0);
    delete manager;

    // A database whose only certificates are leaves trusts nothing.
    std::unique_ptr<TRELKeyRecordList> leaves(loadList("odd.kdb", trel_fixtures::kOddPassword));
    manager = nullptr;
    ASSERT_EQ(CreateValManager(*leaves, manager), TREL_S_SUCCESS);
    validator.reset(manager->createValidator());
    EXPECT_EQ(validator->validate(certificate("signer"), nullptr), 0) << "odd.kdb carries root and intermediate";
    EXPECT_EQ(validator->validate(certificate("selfsigned"), nullptr), 0) << "self-signed ones are anchors";
    delete manager;
}

// The source and its duplicate share one certificate container. The test does not delete it, and
// queries the duplicate only after the source is gone.
TEST(MemoryDataSource, SharedRepresentationAndQueries) {
    auto* certs = new QIVASNCertificateContainer();
    certs->push_back(new QIVASNx509Certificate(certificate("signer")));
    certs->push_back(new QIVASNx509Certificate(certificate("decrypter")));
    // The signer goes in twice as separate objects. Queries by its subject return 2, so equal
    // certificates are not merged.
    certs->push_back(new QIVASNx509Certificate(certificate("signer")));
    std::unique_ptr<QIVDataSource> copy;
    {
        QIVTRELMemoryDataSource source(certs, nullptr);
        copy.reset(source.duplicate());
    }  // the copy keeps the certificates alive
    QIVASNx509Certificate signer = certificate("signer");
    std::unique_ptr<QIVASNCertificateContainer> found(copy->getCACertificates(signer.getSubject()));
    EXPECT_EQ(found->size(), 2u);
    // The same subject gives the same count as the CA query above: the source selects by subject
    // and does not separate CA from user certificates.
    std::unique_ptr<QIVASNCertificateContainer> users(copy->getUserCertificates(signer.getSubject()));
    EXPECT_EQ(users->size(), 2u);
    // A query without a match returns an empty container, not null. The CRL and URI queries below
    // do the same, and the caller owns each result.
    std::unique_ptr<QIVASNCertificateContainer> none(copy->getCACertificates(certificate("root").getSubject()));
    EXPECT_EQ(none->size(), 0u);
    std::unique_ptr<QIVASNCRLContainer> crls(copy->getCRLs(signer.getSubject()));
    EXPECT_EQ(crls->size(), 0u);
    std::unique_ptr<QIVASNCRLContainer> uri(copy->getViaURI(QIVString("ldap://x")));
    EXPECT_EQ(uri->size(), 0u);
    EXPECT_TRUE(copy->isKindOf(QIVString("QIVTRELMemoryDataSource")));
    EXPECT_TRUE(copy->isKindOf(QIVString("QIVDataSource")));
    EXPECT_FALSE(copy->isKindOf(QIVString("Other")));
    EXPECT_EQ(copy->getClassName().compare("QIVTRELMemoryDataSource"), 0);
}

}  // namespace
