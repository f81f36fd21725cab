#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/val/qivvalpath.h"
#include "support/fixtures.h"

namespace {

QIVBuffer fixtureDER(const std::string& stem) {
    const std::vector<unsigned char> der = trel_fixtures::read(stem + ".der");
    return QIVBuffer(der.size(), der.data());
}

QIVBuffer subjectDER(const QIVBuffer& cert) {
    const unsigned char* p = cert.getValue();
    std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, static_cast<long>(cert.getLength())),
                                                  X509_free);
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(X509_get_subject_name(x.get()), &der);
    QIVBuffer out(static_cast<std::size_t>(length), der);
    OPENSSL_free(der);
    return out;
}

// A lookup over fixture certificates that records the names it is asked for.
struct Lookup {
    std::vector<QIVBuffer> certs;
    std::shared_ptr<std::vector<QIVBuffer>> asked = std::make_shared<std::vector<QIVBuffer>>();

    explicit Lookup(const std::vector<std::string>& stems) {
        for (const auto& stem : stems) certs.push_back(fixtureDER(stem));
    }
    qivval::CertificateLookup function() const {
        return [certs = certs, asked = asked](const QIVBuffer& name) {
            asked->push_back(name);
            std::vector<QIVBuffer> found;
            for (const auto& cert : certs)
                if (subjectDER(cert) == name) found.push_back(cert);
            return found;
        };
    }
};

struct PathCase {
    const char* target;
    std::vector<std::string> trusted;
    std::vector<std::string> untrusted;
    int expected;
};

const std::vector<PathCase>& pathCases() {
    static const std::vector<PathCase> cases = {
        {"signer", {"root"}, {"intermediate"}, X509_V_OK},
        {"ec", {"root"}, {"intermediate"}, X509_V_OK},
        {"intermediate", {"root"}, {}, X509_V_OK},
        {"root", {"root"}, {}, X509_V_OK},
        // Certificates of the key database that belong to no path are no harm.
        {"decrypter", {"root", "otherroot"}, {"signer", "intermediate", "outsider"}, X509_V_OK},
        {"selfsigned", {"root", "selfsigned"}, {"intermediate"}, X509_V_OK},
        {"outsider", {"root"}, {"intermediate"}, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"signer", {"root"}, {}, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        // An anchor is trusted only from the trusted source.
        {"signer", {}, {"intermediate", "root"}, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
        {"selfsigned", {"root"}, {"selfsigned"}, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"expired", {"root"}, {"intermediate"}, X509_V_ERR_CERT_HAS_EXPIRED},
        {"notyet", {"root"}, {"intermediate"}, X509_V_ERR_CERT_NOT_YET_VALID},
        // A leaf cannot issue.
        {"subleaf", {"root"}, {"intermediate", "signer"}, X509_V_ERR_INVALID_CA},
    };
    return cases;
}

TEST(PathValidation, ChainsToATrustedAnchorAndFailsOtherwise) {
    for (const auto& c : pathCases()) {
        SCOPED_TRACE(std::string(c.target));
        Lookup trusted(c.trusted), untrusted(c.untrusted);
        EXPECT_EQ(qivval::verifyPath(fixtureDER(c.target), trusted.function(), untrusted.function(), 0),
                  c.expected);
        EXPECT_EQ(qivval::verifyPath(fixtureDER(c.target), trusted.function(), untrusted.function(),
                                     X509_V_FLAG_POLICY_CHECK),
                  c.expected);
    }
}

TEST(PathValidation, FetchesByIssuerNameUpToTheAnchor) {
    Lookup trusted({"root"}), untrusted({"intermediate"});
    ASSERT_EQ(qivval::verifyPath(fixtureDER("signer"), trusted.function(), untrusted.function(), 0), X509_V_OK);
    const std::vector<QIVBuffer> expected = {subjectDER(fixtureDER("intermediate")), subjectDER(fixtureDER("root"))};
    EXPECT_EQ(*trusted.asked, expected);
    EXPECT_EQ(*untrusted.asked, expected);
}

TEST(PathValidation, BytesThatAreNoCertificateDoNotValidate) {
    Lookup trusted({"root"}), untrusted({});
    const QIVBuffer garbage(3, reinterpret_cast<const unsigned char*>("\x30\x01\x00"));
    EXPECT_EQ(qivval::verifyPath(garbage, trusted.function(), untrusted.function(), 0), X509_V_ERR_UNSPECIFIED);
    EXPECT_EQ(qivval::verifyPath(QIVBuffer(), trusted.function(), untrusted.function(), 0), X509_V_ERR_UNSPECIFIED);
}

}  // namespace
