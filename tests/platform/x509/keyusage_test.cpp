// Key usage bits, the DER and text utility, the owning containers, CRLs.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <string>

#include "platform/sys/qivexception.h"
#include "platform/x509/qivasncertificatelist.h"
#include "platform/x509/qivasncontainer.h"
#include "platform/x509/qivasnutility.h"
#include "platform/x509/qivasnxkeyusage.h"
#include "tests/platform/asn1/asn1_test_util.h"
#include "support/fixtures.h"
#include "support/testcert.h"

using namespace asn1test;

namespace {

// The certificate's KeyUsage bits, or 0 when it has none.
long scanKeyUsage(const QIVASNx509Certificate& cert) {
    // A certificate without the extension leaves the variable as it was, so this starting value is
    // what the caller then gets.
    long bits = 0;
    const int rc = QIVASNXKeyUsage::ofCertificate(cert, bits);
    EXPECT_TRUE(rc == QIVASN_OK || rc == QIVASN_E_EMPTY) << rc;
    return bits;
}

TEST(KeyUsage, BitsOfCertificatesMadeByOpenSSL) {
    testcert::Key key = testcert::rsaKey();
    // Named bit n has the value 1 << n. keyCertSign is bit 5 and cRLSign bit 6, so together they
    // give 32 + 64 = 96; decipherOnly is bit 8, hence 256.
    const struct { const char* usage; long bits; } cases[] = {
        {"digitalSignature", 1},
        {"nonRepudiation", 2},
        {"digitalSignature,keyEncipherment", 5},
        {"dataEncipherment", 8},
        {"keyCertSign,cRLSign", 96},
        {"keyAgreement,decipherOnly", 16 | 256},
        {"", 0},
    };
    for (const auto& c : cases) {
        testcert::Options o;
        // The empty string stands for no extension at all, not for one with no bits set.
        if (*c.usage) o.keyUsages = {c.usage};
        QIVASNx509Certificate cert;
        ASSERT_EQ(decode(cert, testcert::certificate(key.get(), o)), QIVASN_OK) << c.usage;
        EXPECT_EQ(scanKeyUsage(cert), c.bits) << c.usage;
    }
}

TEST(KeyUsage, EncodesNamedBitsWithoutTrailingZeros) {
    // DER numbers bits from the top of the first byte. 5 is bits 0 and 2, so 1010 0000 = A0 with 5
    // bits unused. 256 is bit 8, which needs a second byte: 00 80 with 7 unused. 129 is bits 0 and
    // 7, so 81 with none unused. Zero has no data bytes, only the unused count.
    const struct { long bits; const char* der; } cases[] = {
        {1, "03 02 07 80"}, {5, "03 02 05 A0"}, {256, "03 03 07 00 80"}, {0, "03 01 00"}, {128 | 1, "03 02 00 81"},
    };
    for (const auto& c : cases) {
        QIVASNXKeyUsage ku;
        ASSERT_EQ(ku.set_value(c.bits), QIVASN_OK);
        EXPECT_EQ(der(ku), c.der);
        QIVASNXKeyUsage back;
        ASSERT_EQ(decode(back, hex(c.der)), QIVASN_OK);
        // Starting from -1 shows that the zero case really writes its result.
        long bits = -1;
        ASSERT_EQ(back.get_value(bits), QIVASN_OK);
        EXPECT_EQ(bits, c.bits);
    }
    QIVASNXKeyUsage ku;
    // 512 would be bit 9, one past decipherOnly, the last named bit. The refused value is not
    // stored, so the object still counts as empty.
    EXPECT_EQ(ku.set_value(512), QIVASN_E_VALUE);
    long bits;
    EXPECT_EQ(ku.get_value(bits), QIVASN_E_EMPTY);
    EXPECT_NE(decode(ku, hex("04 02 05 A0")), QIVASN_OK) << "not a BIT STRING";
}

// The first KeyUsage extension counts; one that is no KeyUsage is an error,
// told apart from a certificate without any.
TEST(KeyUsage, OfTheFixtureCertificates) {
    const struct {
        const char* name;
        int rc;
        long bits;
    } cases[] = {
        {"signer", QIVASN_OK, 1},
        {"root", QIVASN_OK, 32 | 64},
        {"nokeyusage", QIVASN_E_EMPTY, -1},
        {"ku-empty", QIVASN_OK, 0},
        {"ku-two", QIVASN_OK, 1},
        {"ku-bad", -1, -1},  // -1: any reading error
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QIVASNx509Certificate cert;
        ASSERT_EQ(decode(cert, trel_fixtures::read(std::string(c.name) + ".der")), QIVASN_OK);
        // The -1 has to survive both a missing and an unreadable extension, while an extension
        // with no bits set must overwrite it with 0.
        long bits = -1;
        const int rc = QIVASNXKeyUsage::ofCertificate(cert, bits);
        if (c.rc >= 0) {
            EXPECT_EQ(rc, c.rc);
        } else {
            // Callers treat QIVASN_E_EMPTY as "no restriction stated", so a damaged extension must
            // not be reported that way.
            EXPECT_NE(rc, QIVASN_OK);
            EXPECT_NE(rc, QIVASN_E_EMPTY);
        }
        EXPECT_EQ(bits, c.bits);
    }
}

TEST(Utility, DerConversionsThrowOnFailure) {
    QIVASNInteger i;
    QIVASNBuffer out;
    // An integer that was never set has nothing to encode; the utility turns the failure into an
    // exception instead of a return code.
    EXPECT_THROW(QIVASNUtility::getDEREncoding(i, out), QIVASNException);
    i.set_value(5);
    QIVASNUtility::getDEREncoding(i, out);
    EXPECT_EQ(toHex(out.data(), out.length()), "02 01 05");
    Bytes trailing = hex("02 01 05 00");
    try {
        // The INTEGER is complete after three bytes (02 01 05), which leaves the 00 over. The same
        // buffer cut to length 3 is accepted below.
        QIVASNUtility::setDEREncoding(i, QIVASNCBuffer(trailing.data(), trailing.size()));
        FAIL() << "trailing bytes accepted";
    } catch (const QIVASNException& e) {
        EXPECT_EQ(e.getError(), static_cast<unsigned long>(QIVASN_E_TRAILING));
    }
    QIVASNUtility::setDEREncoding(i, QIVASNCBuffer(trailing.data(), 3));

    QIVASNLabelString label;
    const unsigned char text[] = {'k', 'e', 'y'};
    label.set_value(text, 3);
    EXPECT_EQ(QIVASNUtility::getAsString(label).compare("key"), 0);
}

TEST(Containers, OwnCertificatesAndCrls) {
    testcert::Key key = testcert::rsaKey();
    Bytes certDer = testcert::certificate(key.get());
    QIVASNCertificateContainer certs;
    for (int k = 0; k < 3; ++k) {
        auto* c = new QIVASNx509Certificate;
        QIVASNUtility::setDEREncoding(*c, QIVASNCBuffer(certDer.data(), certDer.size()));
        certs.push_back(c);
    }
    // A null pointer is not stored: the size stays 3, and index 3, now past the end, gives null
    // instead of failing.
    certs.push_back(nullptr);
    EXPECT_EQ(certs.size(), 3u);
    EXPECT_EQ(certs.get(3), nullptr);
    EXPECT_EQ(der(*certs.get(2)), toHex(certDer));

    // A CRL made by OpenSSL, read and kept byte for byte.
    X509_CRL* crl = X509_CRL_new();
    // Versions are stored one below their name, so 1 means a v2 CRL.
    X509_CRL_set_version(crl, 1);
    X509_NAME* issuer = testcert::makeName({{"CN", "Test CA"}});
    X509_CRL_set_issuer_name(crl, issuer);
    X509_NAME_free(issuer);
    ASN1_TIME* t = ASN1_TIME_set(nullptr, 1700000000);
    X509_CRL_set1_lastUpdate(crl, t);
    X509_CRL_set1_nextUpdate(crl, t);
    X509_REVOKED* r = X509_REVOKED_new();
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(serial, 7);
    X509_REVOKED_set_serialNumber(r, serial);
    X509_REVOKED_set_revocationDate(r, t);
    // The CRL takes over r here, so r is not freed below. The issuer, the time and the serial
    // number were copied by their setters and remain the test's to free.
    X509_CRL_add0_revoked(crl, r);
    // Signing comes last because the signature covers all the fields set above.
    X509_CRL_sign(crl, key.get(), EVP_sha256());
    unsigned char* buf = nullptr;
    int n = i2d_X509_CRL(crl, &buf);
    Bytes crlDer(buf, buf + n);
    OPENSSL_free(buf);
    ASN1_INTEGER_free(serial);
    ASN1_TIME_free(t);
    X509_CRL_free(crl);

    QIVASNCRLContainer crls;
    auto* list = new QIVASNCertificateList;
    // The container owns the list from here on, so a failed ASSERT below cannot leak it. The raw
    // pointer stays usable as long as crls lives.
    crls.push_back(list);
    ASSERT_EQ(decode(*list, crlDer), QIVASN_OK);
    EXPECT_EQ(der(*crls.get(0)), toHex(crlDer));
    EXPECT_EQ(QIVASNUtility::getRFC2253String(list->tbsCertList.issuer).str(), "CN=Test CA");
    EXPECT_EQ(list->tbsCertList.revokedCertificates.get_child_count(), 1u);
    long update = 0;
    ASSERT_EQ(list->tbsCertList.thisUpdate.get_value(update), QIVASN_OK);
    EXPECT_EQ(update, 1700000000);
}

}  // namespace
