// Token keys: PKCS#1 v1.5 signing and decryption on the token, checked with
// OpenSSL against the item's certificate, and their lifetime.
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <thread>

#include "platform/crypto/qivkryutility.h"
#include "tests/platform/pkcs11/pkcs11_fixture.h"

using namespace pkcs11_test;

namespace {

using Bytes = std::vector<unsigned char>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Bytes toBytes(const QIVBuffer& buffer) { return buffer.bytes(); }

// The public key of an item's certificate.
PKey publicKey(const QIVKeyCertItem& item) {
    QIVASNx509Certificate certificate;
    item.getCertificate(certificate);
    QIVASNCBuffer der = certificate.der();
    const unsigned char* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.length())),
                                                      X509_free);
    return PKey(cert ? X509_get_pubkey(cert.get()) : nullptr, EVP_PKEY_free);
}

bool verifiesMessage(EVP_PKEY* key, const EVP_MD* md, const std::string& message, const Bytes& signature) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// An RSA public-key operation with PKCS#1 v1.5 padding: recovery of what a
// signature signed, or encryption. Empty when OpenSSL refuses.
using Init = int (*)(EVP_PKEY_CTX*);
using Op = int (*)(EVP_PKEY_CTX*, unsigned char*, std::size_t*, const unsigned char*, std::size_t);
Bytes rsaPublic(EVP_PKEY* key, Init init, Op op, const Bytes& in) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                     EVP_PKEY_CTX_free);
    Bytes out(EVP_PKEY_get_size(key));
    std::size_t length = out.size();
    if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        op(ctx.get(), out.data(), &length, in.data(), in.size()) != 1)
        return {};
    out.resize(length);
    return out;
}

Bytes recover(EVP_PKEY* key, const Bytes& signature) {
    return rsaPublic(key, EVP_PKEY_verify_recover_init, EVP_PKEY_verify_recover, signature);
}

Bytes encrypt(EVP_PKEY* key, const Bytes& plain) {
    return rsaPublic(key, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, plain);
}

// A logged-in token's items; the first is "aaa", the second "alice".
struct Opened {
    std::unique_ptr<QIVPKCS11Manager> manager = connect();
    std::unique_ptr<QIVPKCS11Token> token = manager->openToken(tokens().mainSlot, 0);
    std::unique_ptr<QIVKeyCertItemContainer> items;
    Opened() {
        token->login(pin(kMainPin));
        items = token->getKeyCertItems(0, QIVASNNull());
    }
    const QIVKeyCertItem& alice() const { return (*items)[1]; }
};

const std::string kMessage = "one buffer at a time";

}  // namespace

// The cryptographic layer builds the DigestInfo in software and the token
// only pads and signs it, so MD2, which neither SoftHSM nor OpenSSL 3
// digests, works as well as MD5 and SHA-1.
TEST(PKCS11TokenKey, SignsWhatOpenSSLVerifies) {
    PKCS11_REQUIRE_SOFTHSM();
    Opened opened;
    const QIVKeyCertItem& item = opened.alice();
    QIVKRYKey key = item.getKey();
    ASSERT_TRUE(key.isTokenKey());
    PKey verifier = publicKey(item);
    ASSERT_TRUE(verifier);
    QIVASNx509Certificate certificate;
    item.getCertificate(certificate);
    QIVKRYKey publicKeyOfItem = QIVKRYUtility::convertPublicKey(certificate.getSubjectPublicKeyInfo());
    const QIVASNCBuffer data(reinterpret_cast<const unsigned char*>(kMessage.data()), kMessage.size());

    using Sign = QIVBuffer (*)(const QIVKRYKey&, const QIVASNCBuffer&, const QIVKRYAlgorithmFactory*);
    using Verify = bool (*)(const QIVKRYKey&, const QIVASNSegments&, const QIVASNCBuffer&, const QIVKRYAlgorithmFactory*);
    struct Case {
        const char* name;
        Sign sign;
        Verify verify;
        const EVP_MD* md;  // null: OpenSSL has no such digest to check with
    };
    const Case cases[] = {
        {"MD2", QIVKRYUtility::signData_MD2WithRSA, QIVKRYUtility::verifyData_MD2WithRSA, nullptr},
        {"MD5", QIVKRYUtility::signData_MD5WithRSA, QIVKRYUtility::verifyData_MD5WithRSA, EVP_md5()},
        {"SHA-1", QIVKRYUtility::signData_SHA1WithRSA, QIVKRYUtility::verifyData_SHA1WithRSA, EVP_sha1()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes signature = toBytes(c.sign(key, data, nullptr));
        EXPECT_EQ(key.modulusBytes(), signature.size());
        EXPECT_TRUE(c.verify(publicKeyOfItem, data, QIVASNCBuffer(signature.data(), signature.size()), nullptr));
        if (c.md != nullptr) {
            EXPECT_TRUE(verifiesMessage(verifier.get(), c.md, kMessage, signature));
        }
    }
    // The MD2 DigestInfo as OpenSSL recovers it: md2 (1.2.840.113549.2.2).
    Bytes recovered = recover(verifier.get(), toBytes(QIVKRYUtility::signData_MD2WithRSA(key, data, nullptr)));
    const Bytes md2Prefix = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
    ASSERT_EQ(md2Prefix.size() + 16, recovered.size());
    EXPECT_TRUE(std::equal(md2Prefix.begin(), md2Prefix.end(), recovered.begin()));
}

TEST(PKCS11TokenKey, DecryptsWhatOpenSSLEncrypted) {
    PKCS11_REQUIRE_SOFTHSM();
    Opened opened;
    const QIVKeyCertItem& item = opened.alice();
    PKey key = publicKey(item);
    const Bytes contentKey(24, 0xa7);
    Bytes wrapped = encrypt(key.get(), contentKey);
    ASSERT_FALSE(wrapped.empty());

    QIVBuffer plain = item.getKey().tokenOps()->rsaPkcs1Decrypt(wrapped.data(), wrapped.size());
    EXPECT_TRUE(plain.isSecure());
    EXPECT_EQ(contentKey, toBytes(plain));
    // And through the cryptographic layer's key-transport decryption.
    QIVBuffer unwrapped = QIVKRYUtility::decryptData_RSAPKCS(
        item.getKey(), QIVASNCBuffer(wrapped.data(), wrapped.size()), nullptr, nullptr);
    EXPECT_EQ(contentKey, toBytes(unwrapped));
}

// Refusals end the operation on the token: the key goes on working.
TEST(PKCS11TokenKey, RefusedOperationsThrowAndLeaveTheKeyUsable) {
    PKCS11_REQUIRE_SOFTHSM();
    Opened opened;
    QIVKRYKey held = opened.alice().getKey();
    const QIVKRYTokenKeyOps& key = *held.tokenOps();
    Bytes tooLong(key.modulusBytes(), 0x01);
    Bytes garbage(key.modulusBytes(), 0x33);
    expectError(QIVPKCS11_E_TOKEN, [&] { key.rsaPkcs1Sign(tooLong.data(), tooLong.size()); });
    expectError(QIVPKCS11_E_TOKEN, [&] { key.rsaPkcs1Decrypt(garbage.data(), garbage.size()); });
    expectError(QIVPKCS11_E_TOKEN, [&] { key.rsaPkcs1Sign(nullptr, 20); });

    Bytes digestInfo(35, 0x11);
    PKey publicKeyOfItem = publicKey(opened.alice());
    EXPECT_EQ(digestInfo, recover(publicKeyOfItem.get(), toBytes(key.rsaPkcs1Sign(digestInfo.data(), digestInfo.size()))));
}

// Keys of one token share its session, which runs one operation at a time.
TEST(PKCS11TokenKey, ConcurrentSignersOnOneSession) {
    PKCS11_REQUIRE_SOFTHSM();
    Opened opened;
    QIVKRYKey keys[2] = {(*opened.items)[0].getKey(), opened.alice().getKey()};
    PKey publicKeys[2] = {publicKey((*opened.items)[0]), publicKey(opened.alice())};
    const Bytes digestInfo(35, 0x42);
    bool ok[4] = {false, false, false, false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const int k = t % 2;
            bool good = true;
            for (int i = 0; i < 20 && good; ++i) {
                try {
                    QIVBuffer signature = keys[k].tokenOps()->rsaPkcs1Sign(digestInfo.data(), digestInfo.size());
                    good = recover(publicKeys[k].get(), signature.bytes()) == digestInfo;
                } catch (const QIVException&) {
                    good = false;
                }
            }
            ok[t] = good;
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (bool good : ok) EXPECT_TRUE(good);
}

// A key holds its session and module: it works after every object that
// led to it is gone, and the module goes with the key.
TEST(PKCS11TokenKey, OutlivesItsConnectionAndUnloadsWithIt) {
    PKCS11_REQUIRE_SOFTHSM();
    QIVKRYKey key;
    PKey verifier(nullptr, EVP_PKEY_free);
    {
        Opened opened;
        key = opened.alice().getKey();
        verifier = publicKey(opened.alice());
    }
    EXPECT_TRUE(moduleLoaded());
    const Bytes digestInfo(35, 0x24);
    const QIVASNCBuffer input(digestInfo.data(), digestInfo.size());
    EXPECT_EQ(digestInfo, recover(verifier.get(), toBytes(QIVKRYUtility::encryptData_RSAPKCS(key, input, nullptr, nullptr))));
    key = QIVKRYKey();
    EXPECT_FALSE(moduleLoaded());
}
