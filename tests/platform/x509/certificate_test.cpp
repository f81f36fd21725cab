// Certificates read from DER that OpenSSL made: fields, exact bytes.
#include <gtest/gtest.h>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "platform/asn1/qivasnber.h"
#include "platform/asn1/qivasnkeyinfo.h"
#include "platform/asn1/qivasnoid.h"
#include "platform/x509/qivasnx509certificate.h"
#include "tests/platform/asn1/asn1_test_util.h"
#include "support/testcert.h"
#include "support/tlv.h"

using namespace asn1test;

namespace {

// Checks the certificate, name and key decoders against DER that OpenSSL made. One RSA key and one
// certificate are made before the first test and freed after the last; the tests share them, so a
// test that wants other bytes alters a copy or a parsed tree. Decoding is judged by its status
// code, and by writing the object back as hex and comparing that with the input.
class CertificateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // release() gives up the smart pointer's ownership, so TearDownTestSuite has to free the
        // key itself.
        s_key = testcert::rsaKey().release();
        testcert::Options o;
        // The options set nothing but this extension, and FieldsAndExactBytes counts on it being
        // the single one in the certificate.
        o.keyUsages = {"critical,digitalSignature,keyEncipherment"};
        s_der = new Bytes(testcert::certificate(s_key, o));
    }
    static void TearDownTestSuite() {
        EVP_PKEY_free(s_key);
        delete s_der;
    }
    static EVP_PKEY* s_key;
    static Bytes* s_der;
};
EVP_PKEY* CertificateTest::s_key = nullptr;
Bytes* CertificateTest::s_der = nullptr;

TEST_F(CertificateTest, FieldsAndExactBytes) {
    QIVASNx509Certificate cert;
    ASSERT_EQ(decode(cert, *s_der), QIVASN_OK);
    EXPECT_EQ(der(cert), toHex(*s_der));

    long serial = 0;
    ASSERT_EQ(cert.getSerialNumber().get_value(serial), QIVASN_OK);
    // 4660 is 0x1234, which has to come from the defaults of testcert::Options, as the suite sets
    // no serial number.
    EXPECT_EQ(serial, 4660);
    long from = 0, to = 0;
    ASSERT_EQ(cert.getValidity().notBefore.get_value(from), QIVASN_OK);
    ASSERT_EQ(cert.getValidity().notAfter.get_value(to), QIVASN_OK);
    EXPECT_EQ(from, 1700000000);
    EXPECT_EQ(to, 1900000000);
    EXPECT_EQ(cert.getSubject().get_child_count(), 3u);

    // The pieces the key record and the signer look-up take from it.
    X509* x = nullptr;
    const unsigned char* p = s_der->data();
    // d2i_X509 moves the pointer it is given past what it read, hence the separate p.
    x = d2i_X509(nullptr, &p, static_cast<long>(s_der->size()));
    ASSERT_NE(x, nullptr);
    unsigned char* buf = nullptr;
    int n = i2d_X509_NAME(X509_get_issuer_name(x), &buf);
    EXPECT_EQ(der(cert.getIssuer()), toHex(buf, static_cast<std::size_t>(n)));
    OPENSSL_free(buf);
    // With a null buf the i2d functions allocate the output. Left as it was, buf would make the
    // next call write into memory just freed.
    buf = nullptr;
    n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &buf);
    EXPECT_EQ(der(cert.getSubjectPublicKeyInfo()), toHex(buf, static_cast<std::size_t>(n)));
    OPENSSL_free(buf);
    buf = nullptr;
    // OpenSSL encodes the tbsCertificate afresh here, so tbs_der() is checked against a separate
    // encoding and not against a slice of s_der.
    n = i2d_re_X509_tbs(x, &buf);
    QIVASNCBuffer tbs = cert.tbs_der();
    EXPECT_EQ(toHex(tbs.data(), tbs.length()), toHex(buf, static_cast<std::size_t>(n)));
    OPENSSL_free(buf);
    X509_free(x);
    EXPECT_EQ(der(cert.getSubjectPublicKeyInfo().algorithm.algorithm), "06 09 2A 86 48 86 F7 0D 01 01 01");

    const QIVASNExtensions& exts = cert.getExtensions();
    ASSERT_EQ(exts.get_child_count(), 1u);
    const QIVASNExtension* ku = exts.get(0);
    EXPECT_TRUE(ku->extnID.is_equal(QIVASNOID::VALUE_KeyUsage, QIVASNOID::LENGTH_KeyUsage));
    bool critical = false;
    ASSERT_EQ(ku->critical.get_value(critical), QIVASN_OK);
    EXPECT_TRUE(critical);
    QIVASNCBuffer value;
    ASSERT_EQ(ku->extnValue.get_value(value), QIVASN_OK);
    // A BIT STRING of two content bytes: 05 unused bits, then A0 = 1010 0000, where bit 0 is
    // digitalSignature and bit 2 keyEncipherment.
    EXPECT_EQ(toHex(value.data(), value.length()), "03 02 05 A0");

    QIVASNx509Certificate copy(cert);
    EXPECT_EQ(der(copy), toHex(*s_der));
    EXPECT_EQ(copy.getSubject().compare(cert.getSubject()), 0);
}

// Read as part of a peer's message, a certificate keeps its DER form, which
// is what its issuer signed, whatever framing it came in; read otherwise it
// keeps the bytes as they are.
TEST_F(CertificateTest, ReadFromAPeerItKeepsItsDer) {
    trel_tlv::Node tree = trel_tlv::parse(*s_der);
    // The path runs from tbsCertificate through the [3] wrapper and the list of extensions to the
    // first one, whose last child is extnValue.
    trel_tlv::Node& extnValue = tree[0].child(0xa3)[0][0].children.back();
    const Bytes value = extnValue.value;
    // 0x24 is an OCTET STRING in constructed form. The content 03 02 05 A0 is split after its
    // first byte, giving 24 08 04 01 03 04 03 02 05 A0: valid BER with the same value, but not
    // DER.
    extnValue = trel_tlv::constructed(0x24, {trel_tlv::primitive(0x04, Bytes(value.begin(), value.begin() + 1)),
                                             trel_tlv::primitive(0x04, Bytes(value.begin() + 1, value.end()))});
    const Bytes constructed = tree.encode();
    // Only the outermost SEQUENCE changes; the split extnValue stays, so the second input has both
    // deviations.
    tree.indefinite = true;
    const Bytes indefinite = tree.encode();
    for (const Bytes* in : {&constructed, &indefinite}) {
        SCOPED_TRACE(in == &constructed ? "a constructed extnValue" : "and an indefinite length");
        QIVASNx509Certificate peers;
        {
            // The object marks the reading for as long as it lives. It is gone before the checks,
            // so the certificate must have its DER form by the end of the decode.
            const QIVASNPeerReading peer(QIVASNCBuffer(in->data(), in->size()));
            ASSERT_EQ(decode(peers, *in), QIVASN_OK);
        }
        EXPECT_EQ(toHex(peers.der().data(), peers.der().length()), toHex(*s_der));
        EXPECT_EQ(toHex(peers.tbs_der().data(), peers.tbs_der().length()), toHex(trel_tlv::parse(*s_der)[0].encode()));
    }
    QIVASNx509Certificate kept;
    // No QIVASNPeerReading is alive here, so the constructed extnValue must come back unchanged.
    ASSERT_EQ(decode(kept, constructed), QIVASN_OK);
    EXPECT_EQ(der(kept), toHex(constructed));
}

TEST_F(CertificateTest, DamagedCertificateLeavesNothing) {
    QIVASNx509Certificate cert;
    ASSERT_EQ(decode(cert, *s_der), QIVASN_OK);
    Bytes cut(s_der->begin(), s_der->end() - 1);
    // The same object is used again on purpose: a failed decode must also wipe what the earlier
    // good one left. Without its last byte the input is shorter than its outer length says.
    EXPECT_NE(decode(cert, cut), QIVASN_OK);
    EXPECT_FALSE(cert.has_value());
    EXPECT_EQ(cert.der().length(), 0u);
    EXPECT_EQ(cert.getSubject().get_child_count(), 0u);
}

TEST_F(CertificateTest, EmptyRelativeNameIsRefused) {
    // A RelativeDistinguishedName holds at least one attribute: an empty SET
    // anywhere in the issuer or the subject spoils the certificate, while an
    // empty Name (no RDN at all) is still one.
    const struct {
        const char* what;
        // The version counts as index 0, followed by serial number and signature algorithm, so the
        // issuer is 3 and, after the validity, the subject is 5.
        std::size_t field;  // index of the Name within tbsCertificate
        std::size_t at;     // where the empty RDN goes
    } cases[] = {
        {"first RDN of the issuer", 3, 0},
        {"last RDN of the issuer", 3, 1},
        {"middle RDN of the subject", 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trel_tlv::Node tree = trel_tlv::parse(*s_der);
        std::vector<trel_tlv::Node>& rdns = trel_tlv::at(tree, {0, c.field}).children;
        // Inserting at size() appends; anything beyond that would be undefined behaviour.
        ASSERT_LE(c.at, rdns.size());
        rdns.insert(rdns.begin() + static_cast<long>(c.at), trel_tlv::constructed(0x31));
        QIVASNx509Certificate cert;
        EXPECT_EQ(decode(cert, tree.encode()), QIVASN_E_VALUE);
        EXPECT_FALSE(cert.has_value());
    }
    QIVASNx500Name name;
    EXPECT_EQ(decode(name, hex("30 02 31 00")), QIVASN_E_VALUE);
    // The second RDN is well formed, as the last line of this test shows by accepting it alone, so
    // the refusal is due to the empty SET before it.
    EXPECT_EQ(decode(name, hex("30 0B 31 00 31 07 30 05 06 01 00 05 00")), QIVASN_E_VALUE);
    EXPECT_EQ(decode(name, hex("30 00")), QIVASN_OK);
    EXPECT_EQ(decode(name, hex("30 09 31 07 30 05 06 01 00 05 00")), QIVASN_OK);
}

TEST_F(CertificateTest, IssuerAndSerialNumberFromTheCertificate) {
    QIVASNx509Certificate cert;
    ASSERT_EQ(decode(cert, *s_der), QIVASN_OK);
    QIVASNIssuerAndSerialNumber ias;
    ias.issuer = cert.getIssuer();
    ias.serialNumber = cert.getSerialNumber();
    QIVASNIssuerAndSerialNumber back;
    QIVASNBuffer out;
    ASSERT_EQ(ias.write(out), QIVASN_OK);
    // The value is compared after a trip through its own encoding, so both writing and reading
    // must preserve the two fields.
    ASSERT_EQ(qivasn_decode_all(back, out.view()), QIVASN_OK);
    EXPECT_EQ(back.issuer.compare(cert.getIssuer()), 0);
    EXPECT_EQ(back.serialNumber.compare(cert.getSerialNumber()), 0);
    QIVASNIssuerAndSerialNumber copy(back);
    EXPECT_EQ(der(copy), der(back));
}

TEST_F(CertificateTest, PrivateKeyStructuresReadAndWriteBack) {
    unsigned char* buf = nullptr;
    // PrivateKeyInfo.
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(s_key);
    ASSERT_NE(p8, nullptr);
    int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &buf);
    Bytes plain(buf, buf + n);
    OPENSSL_free(buf);
    QIVASNPrivateKeyInfo info;
    ASSERT_EQ(decode(info, plain), QIVASN_OK);
    EXPECT_EQ(der(info), toHex(plain));
    EXPECT_EQ(der(info.privateKeyAlgorithm.algorithm), "06 09 2A 86 48 86 F7 0D 01 01 01");
    EXPECT_FALSE(info.attributes.has_value());

    // EncryptedPrivateKeyInfo (PBES2 with AES).
    const char pass[] = "secret";
    // With -1 and a cipher OpenSSL chooses PBES2, which the OID below confirms. The 6 leaves out
    // the terminating NUL of pass. No salt is given, so a random one is made and the bytes differ
    // from run to run; the expected hex is therefore taken from this very output.
    X509_SIG* sig = PKCS8_encrypt(-1, EVP_aes_128_cbc(), pass, 6, nullptr, 0, 2048, p8);
    ASSERT_NE(sig, nullptr);
    buf = nullptr;
    n = i2d_X509_SIG(sig, &buf);
    Bytes enc(buf, buf + n);
    OPENSSL_free(buf);
    X509_SIG_free(sig);
    // p8 is also the input of PKCS8_encrypt, so it can't be freed earlier.
    PKCS8_PRIV_KEY_INFO_free(p8);
    QIVASNEncryptedPrivateKeyInfo e;
    ASSERT_EQ(decode(e, enc), QIVASN_OK);
    EXPECT_EQ(der(e), toHex(enc));
    EXPECT_EQ(der(e.encryptionAlgorithm.algorithm), "06 09 2A 86 48 86 F7 0D 01 05 0D");
    QIVASNEncryptedPrivateKeyInfo copy(e);
    EXPECT_EQ(der(copy), toHex(enc));
}

}  // namespace
