/*
 * Checks certificate path validation end to end, from data sources through validators to the
 * manager that combines their results, and then the containers that hold them. FixtureSource
 * answers issuer lookups from fixture certificates, logs each name asked for and counts its live
 * objects. makeManager wires two such sources into an X509 and a PKIX validator, and the tests
 * compare the results with OpenSSL verification codes. Because the sources die before the manager
 * is used, the tests also exercise duplication and ownership. The last test covers the owning and
 * non-owning modes of the pointer container and the insertion order of the priority set.
 */
#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/val/qivdatasource.h"
#include "platform/val/qivpriorityset.h"
#include "platform/val/qivptrcontainer.h"
#include "platform/val/qivvalidator.h"
#include "platform/val/qivvalmanager.h"
#include "platform/val/qivvalmethod.h"
#include "platform/x509/qivasncontainer.h"
#include "platform/x509/qivasnx500name.h"
#include "platform/x509/qivasnx509certificate.h"
#include "support/fixtures.h"

namespace {

// Encodings serve as comparison keys throughout: two names or certificates count as equal here
// when their DER bytes are identical.
std::vector<unsigned char> derOf(const QIVASNObject& object) {
    QIVASNBuffer der;
    object.write(der);
    return std::vector<unsigned char>(der.data(), der.data() + der.length());
}

// Throws when the fixture does not decode, so a damaged file ends the test at once instead of
// appearing later as a validation result.
std::unique_ptr<QIVASNx509Certificate> fixtureCertificate(const std::string& stem) {
    const std::vector<unsigned char> der = trel_fixtures::read(stem + ".der");
    auto cert = std::make_unique<QIVASNx509Certificate>();
    QIVASNCBuffer view(der.data(), der.size());
    if (cert->read(view) != 0) throw std::runtime_error("fixture does not decode: " + stem);
    return cert;
}

// A data source over fixture certificates. Copies share the certificates
// and the log of names asked for; `live` counts the objects in existence.
class FixtureSource : public QIVDataSource {
public:
    // Both constructors increment this and the destructor decrements it, so a value other than 0
    // after a manager is gone means a duplicate was leaked or deleted twice. It is static and
    // shared by the tests, each of which must leave it at 0.
    static std::atomic<int> live;

    explicit FixtureSource(const std::vector<std::string>& stems) : m_shared(std::make_shared<Shared>()) {
        for (const auto& stem : stems) m_shared->certificates.push_back(derOf(*fixtureCertificate(stem)));
        ++live;
    }
    // Copies the pointer to the shared state, not the state. Lookups made through a duplicate
    // inside a validator therefore show up in asked() of the original source.
    FixtureSource(const FixtureSource& other) : QIVDataSource(other), m_shared(other.m_shared) { ++live; }
    ~FixtureSource() override { --live; }

    QIVDataSource* duplicate() const override { return new FixtureSource(*this); }
    // Logs the name before searching, so lookups that find nothing are recorded too. The caller
    // owns the returned container, which is empty rather than null when no subject matches. The
    // method is const but may still append to the log, because the log sits behind the shared
    // pointer.
    QIVASNCertificateContainer* getCACertificates(const QIVASNx500Name& name) const override {
        m_shared->asked.push_back(derOf(name));
        auto found = std::make_unique<QIVASNCertificateContainer>();
        for (const auto& der : m_shared->certificates) {
            auto cert = std::make_unique<QIVASNx509Certificate>();
            QIVASNCBuffer view(der.data(), der.size());
            // The result can be ignored because these bytes were written from a certificate that
            // the constructor had already decoded.
            cert->read(view);
            if (derOf(cert->getSubject()) == derOf(name)) found->push_back(cert.release());
        }
        return found.release();
    }
    // Goes through the same lookup, so user certificate queries land in the same log.
    QIVASNCertificateContainer* getUserCertificates(const QIVASNx500Name& name) const override {
        return getCACertificates(name);
    }
    QIVASNCRLContainer* getARLs(const QIVASNx500Name&) const override { return new QIVASNCRLContainer; }
    QIVASNCRLContainer* getCRLs(const QIVASNx500Name&) const override { return new QIVASNCRLContainer; }
    QIVASNCRLContainer* getViaURI(const QIVString&) const override { return new QIVASNCRLContainer; }

    const std::vector<std::vector<unsigned char>>& asked() const { return m_shared->asked; }

private:
    struct Shared {
        std::vector<std::vector<unsigned char>> certificates;
        std::vector<std::vector<unsigned char>> asked;
    };
    std::shared_ptr<Shared> m_shared;
};
std::atomic<int> FixtureSource::live{0};

// The manager a credential container builds: one trusted and one untrusted
// source, an X509 and a PKIX validator over them. The sources, sets and
// methods are gone when it returns, as they are there.
std::unique_ptr<QIVVALManager> makeManager(const std::vector<std::string>& trusted,
                                           const std::vector<std::string>& untrusted,
                                           std::vector<std::vector<unsigned char>>* askedTrusted = nullptr) {
    FixtureSource trustedSource(trusted), untrustedSource(untrusted);
    QIVDataSourceSet trustedSet, untrustedSet;
    trustedSet.insert(&trustedSource);
    untrustedSet.insert(&untrustedSource);
    // The argument 1 makes the container own its elements, so the validators are deleted with it;
    // the container test at the end shows the difference from 0.
    auto validators = std::make_unique<QIVValidatorContainer>(1);
    QIVVALMethod::X509 x509(trustedSet, untrustedSet, nullptr, nullptr);
    validators->push_back(QIVValidator::create(x509));
    QIVVALMethod::PKIX pkix(trustedSet, untrustedSet, nullptr, nullptr);
    validators->push_back(QIVValidator::create(pkix));
    auto manager = std::make_unique<QIVVALManager>(validators.release(), 1);
    // The probe has to run here, while trustedSource still exists to read the log from. It
    // validates the signer once through every validator of the manager, and the log is copied out
    // before the local sources go.
    if (askedTrusted != nullptr) {
        std::unique_ptr<QIVValidator> probe(manager->createValidator());
        probe->validate(*fixtureCertificate("signer"), nullptr);
        *askedTrusted = trustedSource.asked();
    }
    return manager;
}

// Each call gets its own validator from the manager and deletes it afterwards, so cases share no
// validator.
int validate(const QIVVALManager& manager, const QIVASNx509Certificate& cert) {
    std::unique_ptr<QIVValidator> validator(manager.createValidator());
    return validator->validate(cert, nullptr);
}

// Stems name fixture certificates; the expected value is an OpenSSL verification code, with
// X509_V_OK being 0.
struct PathCase {
    const char* target;
    std::vector<std::string> trusted;
    std::vector<std::string> untrusted;
    int expected;
};

TEST(Validation, ChainsToATrustedAnchorAndFailsOtherwise) {
    // The failures differ by how far the chain gets. For the signer with no intermediate, the
    // issuer lookup fails at the first step. With both the intermediate and the root untrusted,
    // the chain reaches the self-signed root but finds no anchor. A self-signed target that is
    // itself untrusted fails at depth zero. The subleaf is rejected because its path runs through
    // the signer, which is not a CA certificate.
    const PathCase cases[] = {
        {"signer", {"root"}, {"intermediate"}, X509_V_OK},
        {"ec", {"root"}, {"intermediate"}, X509_V_OK},
        {"intermediate", {"root"}, {}, X509_V_OK},
        {"root", {"root"}, {}, X509_V_OK},
        // Certificates that belong to no path do no harm.
        {"decrypter", {"root", "otherroot", "selfsigned"}, {"signer", "intermediate", "outsider"}, X509_V_OK},
        {"selfsigned", {"root", "selfsigned"}, {"intermediate"}, X509_V_OK},
        {"outsider", {"root"}, {"intermediate"}, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"signer", {"root"}, {}, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        // An anchor is trusted only from the trusted source.
        {"signer", {}, {"intermediate", "root"}, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
        {"selfsigned", {"root"}, {"selfsigned"}, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"expired", {"root"}, {"intermediate"}, X509_V_ERR_CERT_HAS_EXPIRED},
        {"notyet", {"root"}, {"intermediate"}, X509_V_ERR_CERT_NOT_YET_VALID},
        {"subleaf", {"root"}, {"intermediate", "signer"}, X509_V_ERR_INVALID_CA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto manager = makeManager(c.trusted, c.untrusted);
        EXPECT_EQ(validate(*manager, *fixtureCertificate(c.target)), c.expected);
    }
    // Each manager is local to one pass of the loop, so all of them are gone by now.
    EXPECT_EQ(FixtureSource::live, 0) << "every duplicate of a source is released with its manager";
}

TEST(Validation, SourcesAreAskedByIssuerNameUpToTheAnchor) {
    std::vector<std::vector<unsigned char>> asked;
    makeManager({"root"}, {"intermediate"}, &asked);
    // Two validators, each asking for the signer's issuer, then the intermediate's.
    const auto intermediate = derOf(fixtureCertificate("intermediate")->getSubject());
    const auto root = derOf(fixtureCertificate("root")->getSubject());
    // This is the log of the trusted source alone. It holds only the root, so the query for the
    // intermediate finds nothing there but is still logged. Each validator stops once it has the
    // root, which gives two names per validator and four in all.
    EXPECT_EQ(asked, (std::vector<std::vector<unsigned char>>{intermediate, root, intermediate, root}));
}

// Drops the manager first and then the validator that was duplicated, so the copy must hold
// everything it needs by itself. Only when the copy goes may the count of sources return to 0.
TEST(Validation, ValidatorsOutliveWhatTheyWereMadeFrom) {
    auto manager = makeManager({"root"}, {"intermediate"});
    std::unique_ptr<QIVValidator> validator(manager->createValidator());
    std::unique_ptr<QIVValidator> copy(validator->duplicate());
    manager.reset();
    validator.reset();
    EXPECT_EQ(copy->validate(*fixtureCertificate("signer"), nullptr), X509_V_OK);
    copy.reset();
    EXPECT_EQ(FixtureSource::live, 0);
}

// A validator with a fixed answer, for the manager's rule.
class Fixed : public QIVValidator {
public:
    // The result is returned whatever certificate is passed, so the outcome depends only on how
    // the manager combines its validators.
    explicit Fixed(int result) : m_result(result) {}
    QIVValidator* duplicate() const override { return new Fixed(m_result); }
    int validate(const QIVASNx509Certificate&, std::nullptr_t) const override { return m_result; }

private:
    int m_result;
};

// The first nonzero result in container order wins: {20, 10} gives 20, neither the smallest nor
// the last, and {0, 10} gives 10 because a success does not end the check. An empty container must
// fail rather than accept by default.
TEST(Validation, ManagerAcceptsOnlyWhatEveryValidatorAccepts) {
    const struct {
        std::vector<int> results;
        int expected;
    } cases[] = {
        {{0, 0}, 0},
        {{0, 10}, 10},
        {{20, 10}, 20},
        {{}, X509_V_ERR_UNSPECIFIED},  // nothing to check against
    };
    const auto cert = fixtureCertificate("signer");
    for (const auto& c : cases) {
        auto validators = std::make_unique<QIVValidatorContainer>(1);
        for (int r : c.results) validators->push_back(new Fixed(r));
        QIVVALManager manager(validators.release(), 1);
        EXPECT_EQ(validate(manager, *cert), c.expected);
    }
    // A certificate without an encoding validates nowhere.
    auto manager = makeManager({"root"}, {"intermediate"});
    EXPECT_EQ(validate(*manager, QIVASNx509Certificate()), X509_V_ERR_UNSPECIFIED);
}

// Records its id on destruction, so the log shows both which objects were deleted and in what
// order. The log is static, hence the clear at the start of the test.
struct Counted {
    static std::vector<int> deleted;
    explicit Counted(int id) : id(id) {}
    ~Counted() { deleted.push_back(id); }
    int id;
};
std::vector<int> Counted::deleted;

TEST(Containers, OwningContainerDeletesInOrderAndSetKeepsFirstInsertion) {
    Counted::deleted.clear();
    {
        QIVPtrContainer<std::vector<Counted*>> owning(1);
        owning.push_back(new Counted(1));
        // A null element takes a place and counts towards the size, but deleting it does nothing,
        // so the log expects only 1 and 2.
        owning.push_back(nullptr);
        owning.push_back(new Counted(2));
        EXPECT_EQ(owning.size(), 3u);
        EXPECT_EQ(owning[2]->id, 2);
    }
    EXPECT_EQ(Counted::deleted, (std::vector<int>{1, 2}));

    // This object lives on the stack, so a container that owned it would delete memory that did
    // not come from new. The temporary built with 0 dies at the end of its statement and must
    // leave the log unchanged.
    Counted kept(3);
    { QIVPtrContainer<std::vector<Counted*>>(0).push_back(&kept); }
    EXPECT_EQ(Counted::deleted, (std::vector<int>{1, 2}));

    int a = 0, b = 0;
    // Order follows insertion, not address or value: b goes in first and stays at index 0.
    // Inserting b again returns false, and push_back of a, already present, leaves the size at 2.
    QIVPrioritySet<int*> set;
    EXPECT_TRUE(set.insert(&b));
    EXPECT_TRUE(set.insert(&a));
    EXPECT_FALSE(set.insert(&b));
    set.push_back(&a);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0], &b);
    EXPECT_EQ(set[1], &a);
}

}  // namespace
