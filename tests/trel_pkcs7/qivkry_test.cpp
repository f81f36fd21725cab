/*
 * Checks QIVTRELKry's signing, symmetric ciphers, key transport and digests by numeric return
 * code, with 0 for success. Ciphertext and wrapped keys go back through the matching decryption,
 * signatures go to the QIVKRYUtility verifiers, and digests are compared by their known first
 * byte. Failing calls that have an output get one whose state is known beforehand, so that a write
 * on the error path shows. The signing and key transport tests share one key pair, loaded on first
 * use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/qivkryutility.h"
#include "support/fixtures.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7oid.h"
#include "trel_pkcs7/src/qivkry.h"

namespace {

typedef std::vector<unsigned char> Bytes;

QIVASNCBuffer view(const Bytes& b) { return QIVASNCBuffer(b.data(), b.size()); }
std::string text(const QIVASNBuffer& b) { return std::string(b.data(), b.data() + b.length()); }
QIVASNCBuffer view(const std::string& s) {
    return QIVASNCBuffer(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Leaves the parameters unset. Callers that need an IV add it with setParameters(); RC4 and the
// refusal cases use the bare identifier.
QIVASNAlgorithmID algorithm(int index) {
    QIVASNAlgorithmID a;
    trelSetTableOID(a.algorithm, index);
    return a;
}

// Encodes to DER first, since the parameters field is given finished bytes. ASSERT needs a void
// function, and a failure leaves only this helper, not the calling test.
void setParameters(QIVASNAlgorithmID& a, const QIVASNObject& parameters) {
    QIVASNBuffer der;
    ASSERT_EQ(parameters.write(der), 0);
    ASSERT_EQ(a.parameters.set_value(der.data(), der.length()), 0);
}

// The order of the fields matters, because signer() fills them by position with the private key
// first.
struct SignerKeys {
    QIVKRYKey privateKey, publicKey;
};

// Reads the fixtures on the first call and returns the same pair afterwards. The public key comes
// from the certificate and the private key from a file of its own, so the two must match or
// verifying and unwrapping fail.
const SignerKeys& signer() {
    static SignerKeys keys = [] {
        Bytes key = trel_fixtures::read("signer.key.der");
        QIVASNx509Certificate certificate;
        Bytes cert = trel_fixtures::read("signer.der");
        QIVASNCBuffer in = view(cert);
        EXPECT_EQ(certificate.read(in), 0);
        QIVASNBuffer spki;
        certificate.getSubjectPublicKeyInfo().write(spki);
        return SignerKeys{QIVKRYUtility::convertPrivateKey(view(key)),
                          QIVKRYUtility::convertPublicKey(spki.view())};
    }();
    return keys;
}

}  // namespace

TEST(QIVTRELKryTest, SignsForItselfAndRefusesOtherDigests) {
    const std::string data = "message to sign";
    struct Case {
        int index;
        bool (*verify)(const QIVKRYKey&, const QIVASNSegments&, const QIVASNCBuffer&, const QIVKRYAlgorithmFactory*);
    } cases[] = {{TREL_OID_SHA1, QIVKRYUtility::verifyData_SHA1WithRSA},
                 {TREL_OID_MD5, QIVKRYUtility::verifyData_MD5WithRSA},
                 {TREL_OID_MD2, QIVKRYUtility::verifyData_MD2WithRSA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Both settings of the flag must give a signature that the same verifier accepts. Each run
        // has its own buffer, so neither passes on the other's result.
        for (bool signInterface : {false, true}) {
            QIVBuffer signature;
            ASSERT_EQ(QIVTRELKry::sign(signInterface, algorithm(c.index), algorithm(TREL_OID_RSA_ENCRYPTION),
                                       signer().privateKey, view(data), signature, nullptr),
                      0u);
            EXPECT_TRUE(c.verify(signer().publicKey, view(data), signature.get(), nullptr));
        }
    }
    // The digest argument must name a plain digest. SHA1 is accepted above, but the combined SHA1
    // with RSA identifier is refused with 8 and the old output stays.
    QIVBuffer untouched(3, reinterpret_cast<const unsigned char*>("old"));
    EXPECT_EQ(QIVTRELKry::sign(false, algorithm(TREL_OID_SHA1_WITH_RSA), algorithm(TREL_OID_RSA_ENCRYPTION),
                               signer().privateKey, view(data), untouched, nullptr),
              8u);
    EXPECT_EQ(untouched.getLength(), 3u);
}

TEST(QIVTRELKryTest, SymmetricRoundTripsTakeTheIVFromTheParameters) {
    // 35 bytes, no multiple of 8 or 16: two 16-byte blocks and 3 bytes over. The block cipher
    // round trips therefore also cover adding and removing padding.
    const std::string plaintext = "sixteen byte blocks, and a bit more";
    QIVASNBuffer key(1), iv, otherIV;

    // RC2: the IV alone and {version, IV} decrypt alike.
    ASSERT_EQ(QIVTRELKry::generateKey_RC2(128, iv, key, nullptr), 0u);
    // 128 counts bits, so the key has 128 / 8 = 16 bytes.
    EXPECT_EQ(key.length(), 16u);
    QIVASNAlgorithmID rc2 = algorithm(TREL_OID_RC2_CBC);
    QIVTRELRC2CBCParameter withVersion;
    withVersion.select(QIVTRELRC2CBCParameter::PARAMS);
    withVersion.params.version.set_value(58);
    withVersion.params.iv.set_value(iv.data(), iv.length());
    setParameters(rc2, withVersion);
    QIVBuffer ciphertext;
    QIVASNBuffer decrypted;
    ASSERT_EQ(QIVTRELKry::encryptData_RC2CBCIV8(view(plaintext), rc2, key.view(), ciphertext, nullptr), 0u);
    QIVASNAlgorithmID rc2IVOnly = algorithm(TREL_OID_RC2_CBC);
    QIVASNOctetString ivOnly;
    ivOnly.set_value(iv.data(), iv.length());
    setParameters(rc2IVOnly, ivOnly);
    ASSERT_EQ(QIVTRELKry::decryptData_RC2CBCIV8(key.view(), rc2IVOnly, ciphertext.get(), decrypted, nullptr), 0u);
    EXPECT_EQ(text(decrypted), plaintext);

    // The CBC families with an OCTET STRING IV.
    struct Case {
        int index;
        QIVKRYKey::KeyAlgorithm family;
        // The generators differ in argument order: DES and DES3 take key then IV, AES takes the
        // key size, then IV, then key. The lambdas bring them to one order, key first.
        OM_uint32 (*generate)(QIVASNBuffer&, QIVASNBuffer&);
        OM_uint32 (*encrypt)(const QIVASNCBuffer&, const QIVASNAlgorithmID&, const QIVASNCBuffer&, QIVBuffer&,
                             const QIVKRYAlgorithmFactory*);
        OM_uint32 (*decrypt)(const QIVASNCBuffer&, const QIVASNAlgorithmID&, const QIVASNSegments&, QIVASNBuffer&,
                             const QIVKRYAlgorithmFactory*);
    } cases[] = {
        {TREL_OID_DES_CBC, QIVKRYKey::KEYALG_DES,
         [](QIVASNBuffer& k, QIVASNBuffer& v) { return QIVTRELKry::generateKey_DES(k, v, nullptr); },
         QIVTRELKry::encryptData_DESCBCIV8, QIVTRELKry::decryptData_DESCBCIV8},
        {TREL_OID_DES_EDE3_CBC, QIVKRYKey::KEYALG_DES3,
         [](QIVASNBuffer& k, QIVASNBuffer& v) { return QIVTRELKry::generateKey_DES3KEY(k, v, nullptr); },
         QIVTRELKry::encryptData_DES3KEYEDECBCIV8, QIVTRELKry::decryptData_DES3KEYEDECBCIV8},
        {TREL_OID_AES128_CBC, QIVKRYKey::KEYALG_AES,
         [](QIVASNBuffer& k, QIVASNBuffer& v) { return QIVTRELKry::generateKey_AES(128, v, k, nullptr); },
         QIVTRELKry::encryptData_AESCBC, QIVTRELKry::decryptData_AESCBC},
        {TREL_OID_AES256_CBC, QIVKRYKey::KEYALG_AES,
         [](QIVASNBuffer& k, QIVASNBuffer& v) { return QIVTRELKry::generateKey_AES(256, v, k, nullptr); },
         QIVTRELKry::encryptData_AESCBC, QIVTRELKry::decryptData_AESCBC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_EQ(c.generate(key, iv), 0u);
        QIVASNAlgorithmID a = algorithm(c.index);
        QIVASNOctetString ivParameter;
        ivParameter.set_value(iv.data(), iv.length());
        setParameters(a, ivParameter);
        // ciphertext still holds the previous round's output, so the encryption has to replace it
        // rather than append, or the decryption below would not give the plaintext.
        ASSERT_EQ(c.encrypt(view(plaintext), a, key.view(), ciphertext, nullptr), 0u);
        // Every round uses the same plaintext, so text left from the round before could make the
        // comparison pass although nothing was written.
        decrypted.clear();
        ASSERT_EQ(c.decrypt(key.view(), a, ciphertext.get(), decrypted, nullptr), 0u);
        EXPECT_EQ(text(decrypted), plaintext);
        // Without parameters the IV is empty, which the platform refuses;
        // a decryption leaves its output as it was.
        QIVBuffer kept(1, reinterpret_cast<const unsigned char*>("k"));
        // The same index without setParameters(). Encryption reports 47 and decryption 48 for the
        // missing IV, so the code tells which direction failed.
        EXPECT_EQ(c.encrypt(view(plaintext), algorithm(c.index), key.view(), kept, nullptr), 47u);
        EXPECT_EQ(kept.getLength(), 1u);
        // Checking finds that before anything is encrypted.
        EXPECT_EQ(QIVTRELKry::checkEncryption(c.family, a, key.view(), nullptr), 0u);
        EXPECT_EQ(QIVTRELKry::checkEncryption(c.family, algorithm(c.index), key.view(), nullptr), 47u);
        QIVASNBuffer keptPlain;
        keptPlain.append('k');
        EXPECT_EQ(c.decrypt(key.view(), algorithm(c.index), ciphertext.get(), keptPlain, nullptr), 48u);
        EXPECT_EQ(text(keptPlain), "k");
    }

    // RC4 reads no parameters.
    ASSERT_EQ(QIVTRELKry::generateKey_RC4(128, key, nullptr), 0u);
    EXPECT_EQ(key.length(), 16u);
    // The bare identifier that makes the CBC ciphers fail is right for RC4, a stream cipher
    // without an IV.
    ASSERT_EQ(QIVTRELKry::encryptData_RC4(view(plaintext), algorithm(TREL_OID_RC4), key.view(), ciphertext, nullptr),
              0u);
    decrypted.clear();
    ASSERT_EQ(QIVTRELKry::decryptData_RC4(key.view(), algorithm(TREL_OID_RC4), ciphertext.get(), decrypted, nullptr),
              0u);
    EXPECT_EQ(text(decrypted), plaintext);

    // Encrypting in place refuses a cipher that is not symmetric and leaves
    // the output as it was.
    for (QIVKRYKey::KeyAlgorithm notACipher :
         {QIVKRYKey::KEYALG_NONE, QIVKRYKey::KEYALG_RSA, QIVKRYKey::KEYALG_OTHER}) {
        SCOPED_TRACE(notACipher);
        QIVASNBuffer out;
        out.append(static_cast<unsigned char>('k'));
        EXPECT_EQ(QIVTRELKry::encryptDataInto(notACipher, view(plaintext), algorithm(TREL_OID_AES128_CBC), key.view(),
                                              out, nullptr),
                  47u);
        EXPECT_EQ(out.length(), 1u);
        EXPECT_EQ(QIVTRELKry::checkEncryption(notACipher, algorithm(TREL_OID_AES128_CBC), key.view(), nullptr), 47u);
    }
}

TEST(QIVTRELKryTest, KeyTransportAndDigests) {
    static const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    QIVASNBuffer wrapped;
    ASSERT_EQ(QIVTRELKry::encryptData_RSAPKCS(signer().publicKey, QIVASNCBuffer(kKey, 16), wrapped, nullptr), 0u);
    // An RSA PKCS #1 block is as long as the modulus whatever the input length, so 16 bytes become
    // 256 and the signer key must have 2048 bits.
    EXPECT_EQ(wrapped.length(), 256u);
    // The call hands back a buffer that the caller must delete. The pointer is set to null after
    // each delete so that the failing call further down can be seen to leave it alone.
    QIVASNBuffer* unwrapped = nullptr;
    ASSERT_EQ(QIVTRELKry::decryptData_RSAPKCS(wrapped.view(), signer().privateKey, &unwrapped, nullptr), 0u);
    EXPECT_EQ(Bytes(unwrapped->data(), unwrapped->data() + unwrapped->length()), Bytes(kKey, kKey + 16));
    delete unwrapped;
    unwrapped = nullptr;
    ASSERT_EQ(QIVTRELKry::unwrapKey_RSAPKCS(wrapped.view(), signer().privateKey, 16, 16, &unwrapped, nullptr), 0u);
    EXPECT_EQ(Bytes(unwrapped->data(), unwrapped->data() + unwrapped->length()), Bytes(kKey, kKey + 16));
    delete unwrapped;
    unwrapped = nullptr;
    // A public key cannot decrypt: 48, no output.
    EXPECT_EQ(QIVTRELKry::decryptData_RSAPKCS(wrapped.view(), signer().publicKey, &unwrapped, nullptr), 48u);
    EXPECT_EQ(unwrapped, nullptr);

    QIVASNBuffer* digest = nullptr;
    // The temporary string lives until the full expression ends, so the view is valid throughout
    // the call. The test owns each digest and deletes it before the pointer is overwritten.
    ASSERT_EQ(QIVTRELKry::digestData_SHA1(view(std::string("abc")), &digest, nullptr), 0u);
    EXPECT_EQ(digest->length(), 20u);
    EXPECT_EQ(digest->data()[0], 0xa9);  // SHA-1("abc") = a9993e36...
    delete digest;
    ASSERT_EQ(QIVTRELKry::digestData_MD5(view(std::string("abc")), &digest, nullptr), 0u);
    EXPECT_EQ(digest->data()[0], 0x90);  // MD5("abc") = 90015098...
    delete digest;
    ASSERT_EQ(QIVTRELKry::digestData_MD2(view(std::string("abc")), &digest, nullptr), 0u);
    EXPECT_EQ(digest->data()[0], 0xda);  // MD2("abc") = da853b0d...
    delete digest;
}
