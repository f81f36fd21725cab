/*
 * These tests feed keys, encrypted private keys, Base64 text and certificates through the
 * conversion calls of QIVKRYUtility, and check results as well as error codes. Inputs are mostly
 * built at run time with OpenSSL, so helpers that encrypt a key or issue a certificate come before
 * the tests that use them. Converted keys are then put to work signing, verifying or preparing
 * contexts, which shows more than a successful parse. Several tests end by checking that OpenSSL's
 * error queue is empty, because a rejected input must not leave an error behind for a later caller
 * to find.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "cryptotest.h"
#include "platform/asn1/qivasnkeyinfo.h"
#include "platform/crypto/qivkrycontext.h"
#include "platform/x509/qivasnx509certificate.h"

using namespace cryptotest;

namespace {

// Returns the shared RSA key as a DER EncryptedPrivateKeyInfo. With pbeNid -1 OpenSSL uses PBES2
// with the given cipher; with a PKCS#12 NID the scheme fixes the cipher, so null is passed. Null
// salt with length 0 makes OpenSSL generate one, so the output differs from call to call.
Bytes encryptKey(int pbeNid, const EVP_CIPHER* cipher, const char* password) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(rsa().pkey.get());
    X509_SIG* sig = PKCS8_encrypt_ex(pbeNid, cipher, password, static_cast<int>(std::strlen(password)), nullptr, 0,
                                     2048, info, nullptr, nullptr);
    // Freed before the result is checked, so the throw below does not leak it.
    PKCS8_PRIV_KEY_INFO_free(info);
    if (sig == nullptr) throw std::runtime_error("PKCS8_encrypt failed");
    // The first i2d call only measures. The second writes and advances the pointer it is given,
    // hence a separate cursor instead of out.data() itself.
    int length = i2d_X509_SIG(sig, nullptr);
    Bytes out(static_cast<std::size_t>(length));
    unsigned char* cursor = out.data();
    i2d_X509_SIG(sig, &cursor);
    X509_SIG_free(sig);
    return out;
}

TEST(ConvertTest, EncryptedPrivateKeyInfoWithPassword) {
    struct Case {
        const char* name;
        int pbeNid;
        const EVP_CIPHER* cipher;
    } cases[] = {{"pbes2 aes-256", -1, EVP_aes_256_cbc()},
                 {"pkcs12 3des", NID_pbe_WithSHA1And3_Key_TripleDES_CBC, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes encrypted = encryptKey(c.pbeNid, c.cipher, "kdb password");
        QIVBuffer password = QIVKRYUtility::getPasswordAsBuffer("kdb password");
        EXPECT_TRUE(password.isSecure());
        // The twelve characters of "kdb password", without the terminating null.
        EXPECT_EQ(password.getLength(), 12u);
        QIVBuffer info = QIVKRYUtility::getPrivateKeyInfo(view(encrypted), password, nullptr);
        EXPECT_TRUE(info.isSecure());
        // Decryption has to give back the original PKCS#8 bytes exactly, not merely an equivalent
        // key.
        EXPECT_EQ(bytesOf(info), rsa().pkcs8);
        QIVKRYKey key = QIVKRYUtility::convertPrivateKey(info.get());
        // Signing with the recovered key and verifying with the known public key shows that the
        // two still form a pair.
        QIVBuffer signature = QIVKRYUtility::signData_SHA1WithRSA(key, view(std::string("x")), nullptr);
        EXPECT_TRUE(QIVKRYUtility::verifyData_SHA1WithRSA(rsa().publicKey, view(std::string("x")), signature.get(), nullptr));

        // Differs from the right password in the last letter only. The structure still parses, so
        // the error must be the decryption one and not QIVKRY_E_DECODE.
        QIVBuffer wrong = QIVKRYUtility::getPasswordAsBuffer("kdb passwort");
        EXPECT_EQ(errorOf([&] { QIVKRYUtility::getPrivateKeyInfo(view(encrypted), wrong, nullptr); }), QIVKRY_E_DECRYPT);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
    EXPECT_EQ(QIVKRYUtility::getPasswordAsBuffer(nullptr).getLength(), 0u);
}

TEST(ConvertTest, KeysFromDer) {
    QIVKRYKey publicKey = QIVKRYUtility::convertPublicKey(view(rsa().spki));
    EXPECT_EQ(publicKey.getKeyType(), QIVKRYKey::KEYTYPE_PUBLIC);
    EXPECT_EQ(publicKey.getKeyAlgorithm(), QIVKRYKey::KEYALG_RSA);
    // 256 bytes are a 2048-bit modulus.
    EXPECT_EQ(publicKey.modulusBytes(), 256u);
    EXPECT_EQ(rsa().privateKey.getKeyType(), QIVKRYKey::KEYTYPE_PRIVATE);

    // Not RSA: converted, but RSA operations refuse it.
    Pkey ec(EVP_EC_gen("P-256"));
    Bytes ecSpki = der(i2d_PUBKEY, ec.get());
    QIVKRYKey ecKey = QIVKRYUtility::convertPublicKey(view(ecSpki));
    EXPECT_EQ(ecKey.getKeyAlgorithm(), QIVKRYKey::KEYALG_OTHER);
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::encryptData_RSAPKCS(ecKey, view(Bytes(16)), nullptr, nullptr); }), QIVKRY_E_KEY);

    // One byte after a complete encoding, and below one byte missing from the end: the input must
    // be exactly one whole structure, neither more nor less.
    Bytes trailing = rsa().spki;
    trailing.push_back(0);
    Bytes truncated(rsa().pkcs8.begin(), rsa().pkcs8.end() - 1);
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::convertPublicKey(view(trailing)); }), QIVKRY_E_DECODE);
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::convertPublicKey(QIVASNCBuffer()); }), QIVKRY_E_DECODE);
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::convertPrivateKey(view(truncated)); }), QIVKRY_E_DECODE);
    // A public key is well-formed DER too, but has the wrong structure for a private key.
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::convertPrivateKey(view(rsa().spki)); }), QIVKRY_E_DECODE);
    // An unencrypted key is refused while decoding, before the empty password could matter.
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::getPrivateKeyInfo(view(rsa().pkcs8), QIVBuffer(), nullptr); }), QIVKRY_E_DECODE);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// A signer's key converted again for each message is the same key, with the
// operation contexts that its first use prepared; a different key is not.
TEST(ConvertTest, RepeatedConversionSharesPreparedContexts) {
    // Being static, the counter is reachable from the lambda without a capture. It also outlives
    // the test, so it is reset on the next line in case the test is repeated in one process.
    static int s_made;
    s_made = 0;
    auto make = [](EVP_PKEY* pkey, const QIVKRYSoftwareContext& context) -> EVP_PKEY_CTX* {
        ++s_made;
        return EVP_PKEY_CTX_new_from_pkey(context.libctx(), pkey, context.propq());
    };
    const QIVKRYSoftwareContext& context = QIVKRYSoftwareContext::standardRef();
    Pkey one(EVP_EC_gen("P-256")), other(EVP_EC_gen("P-256"));
    const Bytes oneSpki = der(i2d_PUBKEY, one.get()), otherSpki = der(i2d_PUBKEY, other.get());
    // The first key comes back after the other one, so remembering only the latest key would not
    // pass. Each lease ends with its loop pass, which makes its context available to the next.
    for (const Bytes* spki : {&oneSpki, &oneSpki, &otherSpki, &oneSpki}) {
        QIVKRYKey key = QIVKRYUtility::convertPublicKey(view(*spki));
        QIVKRYKey::PreparedContext prepared = key.preparedContext(0, context, make);
        ASSERT_TRUE(prepared);
    }
    // One context for each distinct key: the second and fourth passes reuse what the first one
    // made.
    EXPECT_EQ(s_made, 2);
}

// A context handed back is lent again as it is; two leases at once never
// share one.
TEST(ConvertTest, PreparedContextsAreLentOneCallerAtATime) {
    auto make = [](EVP_PKEY* pkey, const QIVKRYSoftwareContext& context) -> EVP_PKEY_CTX* {
        return EVP_PKEY_CTX_new_from_pkey(context.libctx(), pkey, context.propq());
    };
    const QIVKRYSoftwareContext& context = QIVKRYSoftwareContext::standardRef();
    Pkey pkey(EVP_EC_gen("P-256"));
    QIVKRYKey key = QIVKRYUtility::convertPublicKey(view(der(i2d_PUBKEY, pkey.get())));
    EVP_PKEY_CTX* first = nullptr;
    {
        QIVKRYKey::PreparedContext lease = key.preparedContext(1, context, make);
        ASSERT_TRUE(lease);
        // Kept only to compare addresses; the lease gives the context back at the end of this
        // block.
        first = lease.get();
    }
    QIVKRYKey::PreparedContext again = key.preparedContext(1, context, make);
    // The earlier context is still out on lease to again, so this call has to obtain a different
    // one.
    QIVKRYKey::PreparedContext meanwhile = key.preparedContext(1, context, make);
    ASSERT_TRUE(again && meanwhile);
    EXPECT_EQ(again.get(), first);
    EXPECT_NE(meanwhile.get(), again.get());
    // A lease outlives the key handle it came from.
    QIVKRYKey::PreparedContext kept = std::move(meanwhile);
    // Drops the test's key handle while both contexts are still on lease.
    key = QIVKRYKey();
    EXPECT_FALSE(meanwhile);
    EXPECT_TRUE(kept);
}

TEST(ConvertTest, Base64WithLineBreaks) {
    // "Hello, PKCS#7 world!" and 48 bytes 0..47 as test payloads.
    Bytes counting(48);
    for (int i = 0; i < 48; ++i) counting[i] = static_cast<unsigned char>(i);
    // 48 bytes encode to 64 characters without padding, so the cases below can break the text at
    // various columns, including inside a group of four.
    const std::string countingText = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v";
    struct Case {
        const char* name;
        std::string text;
        Bytes expected;
    } cases[] = {
        {"one line", "SGVsbG8sIFBLQ1MjNyB3b3JsZCE=", Bytes{'H', 'e', 'l', 'l', 'o', ',', ' ', 'P', 'K', 'C', 'S', '#', '7', ' ', 'w', 'o', 'r', 'l', 'd', '!'}},
        {"lf breaks", countingText.substr(0, 20) + "\n" + countingText.substr(20, 20) + "\n" + countingText.substr(40) + "\n", counting},
        {"crlf breaks", countingText.substr(0, 32) + "\r\n" + countingText.substr(32) + "\r\n", counting},
        {"64-column lines", countingText + "\n", counting},
        {"spaces and tabs", "SGVs bG8s\tIFBL Q1Mj NyB3 b3Js ZCE=", bytesOf(QIVKRYUtility::decodeData_BASE64(view(std::string("SGVsbG8sIFBLQ1MjNyB3b3JsZCE=")), nullptr))},
        {"two pad chars", "YQ==", Bytes{'a'}},
        {"empty", "", Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytesOf(QIVKRYUtility::decodeData_BASE64(view(c.text), nullptr)), c.expected);
    }
    // A long text without any line break, as an application may hand it over.
    Bytes big(3000);
    // 31 is odd, so the pattern runs through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 31);
    // 3000 bytes are 1000 groups of three, giving 4000 characters. EVP_EncodeBlock also writes a
    // null after them, which falls on the string's own terminator.
    std::string encoded(4000, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]), big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(bytesOf(QIVKRYUtility::decodeData_BASE64(view(encoded.substr(0, 4000)), nullptr)), big);

    // In turn: a character outside the alphabet, an incomplete last group, data after padding,
    // control characters, and a valid start followed by foreign characters. The last must fail as
    // a whole rather than yield the "Hello," that its first eight characters encode.
    for (const char* bad : {"SGVsbG8*", "SGVsbG8", "YQ==YQ==", "\x01\x02\x03\x04", "SGVsbG8s-ignored?"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(errorOf([&] { QIVKRYUtility::decodeData_BASE64(view(std::string(bad)), nullptr); }), QIVKRY_E_DECODE);
    }
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

// A certificate for `subjectKey`, named `subject`, issued by `issuer` and
// signed with `signerKey` under SHA-256.
Bytes makeCertificate(EVP_PKEY* subjectKey, const char* subject, const char* issuer, EVP_PKEY* signerKey) {
    std::unique_ptr<X509, X509Free> x(X509_new());
    // Versions are stored counting from zero, so 2 means X.509 v3.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
    // The name belongs to the certificate: entries added here change it directly, and it is not
    // freed separately.
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
    X509_NAME* issuerName = X509_get_issuer_name(x.get());
    X509_NAME_add_entry_by_txt(issuerName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(issuer), -1, -1, 0);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    X509_set_pubkey(x.get(), subjectKey);
    // Signing comes last because the signature covers every field set above.
    if (X509_sign(x.get(), signerKey, EVP_sha256()) <= 0) throw std::runtime_error("X509_sign failed");
    int length = i2d_X509(x.get(), nullptr);
    Bytes out(static_cast<std::size_t>(length));
    unsigned char* cursor = out.data();
    i2d_X509(x.get(), &cursor);
    return out;
}

// Turns a SHA-256 certificate into an md2WithRSAEncryption one, which no
// tool here can make: the two AlgorithmIdentifiers have the same length, so
// the algorithm is swapped in place and the signature redone with MD2.
Bytes toMd2(Bytes cert, const QIVKRYKey& signer) {
    // The two encodings are 15 bytes each and differ in a single byte, 0b against 02, so no
    // enclosing length changes.
    const Bytes sha256Alg = hex("300d06092a864886f70d01010b0500");
    const Bytes md2Alg = hex("300d06092a864886f70d0101020500");
    int replaced = 0;
    // The search can resume at the same position because the bytes there no longer match. Two hits
    // are expected, one inside the signed part and one beside the signature.
    for (auto at = std::search(cert.begin(), cert.end(), sha256Alg.begin(), sha256Alg.end()); at != cert.end();
         at = std::search(at, cert.end(), sha256Alg.begin(), sha256Alg.end())) {
        std::copy(md2Alg.begin(), md2Alg.end(), at);
        ++replaced;
    }
    if (replaced != 2) throw std::runtime_error("algorithm not found twice");
    // Certificate ::= SEQUENCE (30 82 xx xx) { tbs SEQUENCE (30 82 yy yy) ... }; signature last.
    std::size_t tbsLength = 4 + ((std::size_t(cert[6]) << 8) | cert[7]);
    // Signed after the swap, since the signed part itself names the algorithm.
    QIVBuffer signature = QIVKRYUtility::signData_MD2WithRSA(signer, QIVASNCBuffer(cert.data() + 4, tbsLength), nullptr);
    // The same RSA key gives a signature of the same length, so it exactly covers the old one at
    // the end.
    std::copy(signature.getValue(), signature.getValue() + signature.getLength(), cert.end() - signature.getLength());
    return cert;
}

TEST(ConvertTest, SelfSigned) {
    EVP_PKEY* key = rsa().pkey.get();
    EVP_PKEY* other = otherRsa().pkey.get();
    Bytes selfSigned = makeCertificate(key, "Root", "Root", key);
    Bytes issued = makeCertificate(other, "Leaf", "Root", key);
    // Subject and issuer match, but the certificate holds one key and is signed by another, so
    // comparing names alone would wrongly accept it.
    Bytes selfNamedButForeign = makeCertificate(other, "Fake", "Fake", key);
    Bytes md2 = toMd2(selfSigned, rsa().privateKey);
    Bytes md2Tampered = md2;
    // The last 276 bytes are the outer algorithm (15), the bit string header (5) and the signature
    // (256). Byte 300 from the end therefore lies 24 bytes before the end of the signed part,
    // within the modulus.
    md2Tampered[md2.size() - 300] ^= 1;  // inside the public key, names untouched
    Bytes trailing = selfSigned;
    trailing.push_back(0);
    struct Case {
        const char* name;
        const Bytes& der;
        bool expected;
    } cases[] = {
        {"self-signed", selfSigned, true},
        {"issued by another", issued, false},
        {"own name, another signer", selfNamedButForeign, false},
        {"md2 self-signed", md2, true},
        {"md2 tampered", md2Tampered, false},
        {"trailing byte", trailing, false},
        {"not a certificate", rsa().spki, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QIVKRYUtility::isSelfSigned(view(c.der), nullptr), c.expected);
    }
    // Empty input is answered with false, not with an exception.
    EXPECT_FALSE(QIVKRYUtility::isSelfSigned(QIVASNCBuffer(), nullptr));
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// Reads one object and requires that reading moved the cursor to the very end. A failed ASSERT
// leaves only this helper, so the calling test carries on.
template <typename T>
void readWhole(T& object, const Bytes& der) {
    QIVASNCBuffer cursor = view(der);
    ASSERT_EQ(object.read(cursor), 0);
    ASSERT_TRUE(cursor.empty());
}

TEST(ConvertTest, AsnObjectForms) {
    QIVASNSubjectPublicKeyInfo spki;
    readWhole(spki, rsa().spki);
    QIVKRYKey publicKey = QIVKRYUtility::convertPublicKey(spki);

    QIVASNEncryptedPrivateKeyInfo encrypted;
    readWhole(encrypted, encryptKey(-1, EVP_aes_128_cbc(), "pw"));
    QIVASNPrivateKeyInfo info;
    QIVKRYUtility::getPrivateKeyInfo(encrypted, QIVKRYUtility::getPasswordAsBuffer("pw"), info, nullptr);
    QIVKRYKey privateKey = QIVKRYUtility::convertPrivateKey(info);

    const std::string data = "typed";
    // The pair comes from separate typed objects, one of them decrypted, so a signature that
    // verifies shows that both conversions kept the key intact.
    QIVBuffer signature = QIVKRYUtility::signData_MD5WithRSA(privateKey, view(data), nullptr);
    EXPECT_TRUE(QIVKRYUtility::verifyData_MD5WithRSA(publicKey, view(data), signature.get(), nullptr));
    EXPECT_EQ(errorOf([&] {
                  QIVKRYUtility::getPrivateKeyInfo(encrypted, QIVKRYUtility::getPasswordAsBuffer("wp"), info, nullptr);
              }),
              QIVKRY_E_DECRYPT);
    // An object never filled in throws when converted to a key, whereas isSelfSigned below returns
    // false for an unfilled certificate.
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::convertPublicKey(QIVASNSubjectPublicKeyInfo()); }), QIVKRY_E_DECODE);

    QIVASNx509Certificate root, leaf;
    readWhole(root, makeCertificate(rsa().pkey.get(), "Root", "Root", rsa().pkey.get()));
    readWhole(leaf, makeCertificate(otherRsa().pkey.get(), "Leaf", "Root", rsa().pkey.get()));
    EXPECT_TRUE(QIVKRYUtility::isSelfSigned(root, nullptr));
    EXPECT_FALSE(QIVKRYUtility::isSelfSigned(leaf, nullptr));
    EXPECT_FALSE(QIVKRYUtility::isSelfSigned(QIVASNx509Certificate(), nullptr));
}

}  // namespace
