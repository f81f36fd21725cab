/*
 * Exercises RSA signing, verification, key transport and key unwrapping, using OpenSSL's own API
 * as the second opinion. The helpers at the top run the same operation directly on an EVP_PKEY, so
 * a result made on one side is consumed on the other. Further tests cover refused arguments,
 * replacement keys for ciphertexts that do not unwrap, keys held by a token, and one key shared by
 * threads. Several tests require an empty OpenSSL error queue, so helpers whose calls may fail
 * clear it before returning.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <atomic>
#include <functional>
#include <thread>

#include "cryptotest.h"
#include "platform/crypto/qivkrytoken.h"

using namespace cryptotest;

namespace {

using Sign = QIVBuffer (*)(const QIVKRYKey&, const QIVASNCBuffer&, const QIVKRYAlgorithmFactory*);
using Verify = bool (*)(const QIVKRYKey&, const QIVASNSegments&, const QIVASNCBuffer&, const QIVKRYAlgorithmFactory*);

// Pairs each signing function with its verifier, so that one loop can cover the three digests.
struct Scheme {
    const char* name;
    Sign sign;
    Verify verify;
    const EVP_MD* (*md)();  // OpenSSL's own digest, null for MD2 (not in OpenSSL 3)
};

const Scheme kSchemes[] = {
    {"md5", QIVKRYUtility::signData_MD5WithRSA, QIVKRYUtility::verifyData_MD5WithRSA, EVP_md5},
    {"sha1", QIVKRYUtility::signData_SHA1WithRSA, QIVKRYUtility::verifyData_SHA1WithRSA, EVP_sha1},
    {"md2", QIVKRYUtility::signData_MD2WithRSA, QIVKRYUtility::verifyData_MD2WithRSA, nullptr},
};

// Signs in two steps: the call with a null output only reports the size needed, and the second
// writes the signature. The context takes both the digest and the padding from its defaults, which
// for an RSA key means PKCS#1 v1.5.
Bytes opensslSign(const EVP_MD* md, EVP_PKEY* pkey, const std::string& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, md, nullptr, pkey), 1);
    EXPECT_EQ(EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()), 1);
    Bytes signature(length);
    EXPECT_EQ(EVP_DigestSign(ctx, signature.data(), &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()), 1);
    EVP_MD_CTX_free(ctx);
    return signature;
}

bool opensslVerify(const EVP_MD* md, EVP_PKEY* pkey, const std::string& data, const QIVBuffer& signature) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, pkey), 1);
    // The result is 1 for a match, 0 for a mismatch and possibly negative for an error; the last
    // two both come back as false.
    int result = EVP_DigestVerify(ctx, signature.getValue(), signature.getLength(),
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(ctx);
    // A failed verification leaves entries in this thread's error queue, which would upset later
    // checks that the queue is empty.
    ERR_clear_error();
    return result == 1;
}

// The raw RSA operation of OpenSSL's own API, for recovering a PKCS#1 block.
Bytes opensslRecover(EVP_PKEY* pkey, const QIVBuffer& signature) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_verify_recover_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    Bytes out(512);
    // On entry the length states the room available, on return the bytes written. 512 is ample for
    // the 256-byte modulus of the fixture keys.
    std::size_t length = out.size();
    EXPECT_EQ(EVP_PKEY_verify_recover(ctx, out.data(), &length, signature.getValue(), signature.getLength()), 1);
    EVP_PKEY_CTX_free(ctx);
    out.resize(length);
    return out;
}

// Encrypts with the public half or decrypts with the private half of the same object. Encryption
// uses random padding, so two calls on equal data give different ciphertexts; tests therefore
// compare decrypted data, not ciphertexts.
Bytes opensslCrypt(bool encrypt, EVP_PKEY* pkey, const Bytes& data) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EXPECT_EQ(encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    Bytes out(512);
    std::size_t length = out.size();
    int ok = encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &length, data.data(), data.size())
                     : EVP_PKEY_decrypt(ctx, out.data(), &length, data.data(), data.size());
    EXPECT_EQ(ok, 1);
    EVP_PKEY_CTX_free(ctx);
    out.resize(length);
    return out;
}

TEST(RsaTest, SignaturesCrossCheckWithOpenSSL) {
    const RsaPair& pair = rsa();
    const std::string data = "signed content";
    for (const Scheme& s : kSchemes) {
        SCOPED_TRACE(s.name);
        QIVBuffer signature = s.sign(pair.privateKey, view(data), nullptr);
        // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes.
        ASSERT_EQ(signature.getLength(), 256u);
        EXPECT_TRUE(s.verify(pair.publicKey, view(data), signature.get(), nullptr));
        if (s.md != nullptr) {
            EXPECT_TRUE(opensslVerify(s.md(), pair.pkey.get(), data, signature));
            // The opposite direction: a signature made by OpenSSL has to pass the layer's
            // verifier.
            Bytes theirs = opensslSign(s.md(), pair.pkey.get(), data);
            EXPECT_TRUE(s.verify(pair.publicKey, view(data), view(theirs), nullptr));
        } else {
            // The recovered block is the MD2 DigestInfo of the data.
            Bytes expected = hex("3020300c06082a864886f70d020205000410");
            Bytes digest = bytesOf(QIVKRYUtility::digestData_MD2(view(data), nullptr));
            // The 18-byte prefix and the 16-byte digest make a 34-byte block, which must equal
            // what is left of the signature once the padding is removed.
            expected.insert(expected.end(), digest.begin(), digest.end());
            EXPECT_EQ(opensslRecover(pair.pkey.get(), signature), expected);
        }
        // PKCS#1 v1.5 signing is deterministic.
        EXPECT_EQ(s.sign(pair.privateKey, view(data), nullptr), signature);
    }
}

// Bad signatures must give false, not an exception. That holds for changed data, a changed, short
// or empty signature, and the wrong public key alike; an exception here would fail the test.
TEST(RsaTest, VerificationRejectsTamperingAndOtherKeys) {
    const std::string data = "signed content";
    for (const Scheme& s : kSchemes) {
        SCOPED_TRACE(s.name);
        QIVBuffer signature = s.sign(rsa().privateKey, view(data), nullptr);
        Bytes flipped = bytesOf(signature);
        flipped[100] ^= 1;
        // Leaves 255 bytes, one fewer than the modulus.
        Bytes shortened(flipped.begin() + 1, flipped.end());
        EXPECT_FALSE(s.verify(rsa().publicKey, view(std::string("signed contenT")), signature.get(), nullptr));
        EXPECT_FALSE(s.verify(rsa().publicKey, view(data), view(flipped), nullptr));
        EXPECT_FALSE(s.verify(rsa().publicKey, view(data), view(shortened), nullptr));
        EXPECT_FALSE(s.verify(rsa().publicKey, view(data), QIVASNCBuffer(), nullptr));
        EXPECT_FALSE(s.verify(otherRsa().publicKey, view(data), signature.get(), nullptr));
    }
    // A signature under another digest's DigestInfo does not pass.
    QIVBuffer md5 = QIVKRYUtility::signData_MD5WithRSA(rsa().privateKey, view(data), nullptr);
    // MD5 and MD2 digests are both 16 bytes long, so the lengths agree and the refusal has to come
    // from the contents.
    EXPECT_FALSE(QIVKRYUtility::verifyData_MD2WithRSA(rsa().publicKey, view(data), md5.get(), nullptr));
}

TEST(RsaTest, KeysUsedInTurnEachSignAndVerifyAsThemselves) {
    // Each key keeps its own set-up operations: using two keys in turn, for
    // every operation, must never answer with the other key.
    const std::string data = "in turn";
    const RsaPair* pairs[] = {&rsa(), &otherRsa()};
    for (int round = 0; round < 3; ++round) {
        // With k = 0 the first pair is own and the second is other; k = 1 swaps them. Checking
        // against other in the middle of a pass makes the keys alternate within a pass as well as
        // between passes.
        for (int k = 0; k < 2; ++k) {
            const RsaPair& own = *pairs[k];
            const RsaPair& other = *pairs[1 - k];
            QIVBuffer signature = QIVKRYUtility::signData_SHA1WithRSA(own.privateKey, view(data), nullptr);
            EXPECT_TRUE(opensslVerify(EVP_sha1(), own.pkey.get(), data, signature));
            EXPECT_TRUE(QIVKRYUtility::verifyData_SHA1WithRSA(own.publicKey, view(data), signature.get(), nullptr));
            EXPECT_FALSE(QIVKRYUtility::verifyData_SHA1WithRSA(other.publicKey, view(data), signature.get(), nullptr));
            QIVBuffer wrapped = QIVKRYUtility::encryptData_RSAPKCS(own.publicKey, view(data), nullptr, nullptr);
            // OpenSSL decrypts with the pair's own private key, so data wrapped under the other
            // public key by mistake would not come back.
            EXPECT_EQ(opensslCrypt(false, own.pkey.get(), bytesOf(wrapped)), Bytes(data.begin(), data.end()));
            EXPECT_EQ(bytesOf(QIVKRYUtility::decryptData_RSAPKCS(own.privateKey, wrapped.get(), nullptr, nullptr)),
                      Bytes(data.begin(), data.end()));
        }
    }
}

TEST(RsaTest, PrivateKeyEncryptionIsTheSignatureOverADigestInfo) {
    const std::string data = "content";
    QIVBuffer digest = QIVKRYUtility::digestData_SHA1(view(data), nullptr);
    Bytes info = hex("3021300906052b0e03021a05000414");
    info.insert(info.end(), digest.getValue(), digest.getValue() + digest.getLength());
    // Given a private key, the function pads and applies the private operation to the bytes as
    // they are, without hashing them. Passing the 15-byte prefix plus the 20-byte digest therefore
    // gives the same bytes as signing the data, since this padding has no random part.
    QIVBuffer viaEncrypt = QIVKRYUtility::encryptData_RSAPKCS(rsa().privateKey, view(info), nullptr, nullptr);
    EXPECT_EQ(viaEncrypt, QIVKRYUtility::signData_SHA1WithRSA(rsa().privateKey, view(data), nullptr));
}

TEST(RsaTest, KeyTransportBothDirectionsWithOpenSSL) {
    const RsaPair& pair = rsa();
    Bytes cek = hex("00112233445566778899aabbccddeeff0011223344556677");
    QIVBuffer wrapped = QIVKRYUtility::encryptData_RSAPKCS(pair.publicKey, view(cek), nullptr, nullptr);
    EXPECT_EQ(wrapped.getLength(), 256u);
    EXPECT_EQ(opensslCrypt(false, pair.pkey.get(), bytesOf(wrapped)), cek);

    Bytes theirs = opensslCrypt(true, pair.pkey.get(), cek);
    QIVBuffer out;
    // The plaintext is asked for twice, as the return value and through the out parameter, and the
    // two must be equal.
    QIVBuffer plain = QIVKRYUtility::decryptData_RSAPKCS(pair.privateKey, view(theirs), &out, nullptr);
    EXPECT_EQ(bytesOf(plain), cek);
    EXPECT_EQ(out, plain);
    EXPECT_TRUE(plain.isSecure());
    // Unwrapping also needs the expected key length, here 24 bytes. When that length and the
    // padding fit, the result is the key itself.
    EXPECT_EQ(bytesOf(QIVKRYUtility::unwrapKey_RSAPKCS(pair.privateKey, view(theirs), cek.size(), nullptr)), cek);
}

TEST(RsaTest, RsaArgumentChecks) {
    const RsaPair& pair = rsa();
    // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte modulus carries at most 256 - 11
    // = 245 bytes of data. 245 must pass and 246 must fail, which tests both sides of the limit.
    Bytes tooLong(246), fits(245), wrapped = opensslCrypt(true, pair.pkey.get(), Bytes(16, 1));
    QIVKRYKey des(QIVKRYKey::KEYTYPE_SECRET, QIVKRYKey::KEYALG_DES, QIVKRYKey::KEYFORMAT_RAW, view(Bytes(8)));
    struct Case {
        const char* name;
        // The lambdas capture the locals above by reference, so the cases may only run while this
        // test's scope is alive.
        std::function<void()> call;
        // 0 means that the call must succeed, matching what errorOf returns when nothing is
        // thrown.
        unsigned long error;
    } cases[] = {
        {"encrypt fits", [&] { QIVKRYUtility::encryptData_RSAPKCS(pair.publicKey, view(fits), nullptr, nullptr); }, 0},
        {"encrypt too long", [&] { QIVKRYUtility::encryptData_RSAPKCS(pair.publicKey, view(tooLong), nullptr, nullptr); },
         QIVKRY_E_DATA_LENGTH},
        {"private op too long", [&] { QIVKRYUtility::encryptData_RSAPKCS(pair.privateKey, view(tooLong), nullptr, nullptr); },
         QIVKRY_E_DATA_LENGTH},
        {"sign with public key", [&] { QIVKRYUtility::signData_SHA1WithRSA(pair.publicKey, view(fits), nullptr); }, QIVKRY_E_KEY},
        {"sign with empty key", [&] { QIVKRYUtility::signData_MD5WithRSA(QIVKRYKey(), view(fits), nullptr); }, QIVKRY_E_KEY},
        {"verify with raw key", [&] { QIVKRYUtility::verifyData_SHA1WithRSA(des, view(fits), view(fits), nullptr); }, QIVKRY_E_KEY},
        {"encrypt with raw key", [&] { QIVKRYUtility::encryptData_RSAPKCS(des, view(fits), nullptr, nullptr); }, QIVKRY_E_KEY},
        {"decrypt with public key", [&] { QIVKRYUtility::decryptData_RSAPKCS(pair.publicKey, view(wrapped), nullptr, nullptr); },
         QIVKRY_E_KEY},
        {"decrypt under other key",
         [&] { QIVKRYUtility::decryptData_RSAPKCS(otherRsa().privateKey, view(wrapped), nullptr, nullptr); }, QIVKRY_E_DECRYPT},
        {"decrypt longer than modulus",
         [&] { QIVKRYUtility::decryptData_RSAPKCS(pair.privateKey, view(Bytes(257, 1)), nullptr, nullptr); }, QIVKRY_E_DATA_LENGTH},
        {"unwrap length 0", [&] { QIVKRYUtility::unwrapKey_RSAPKCS(pair.privateKey, view(wrapped), 0, nullptr); }, QIVKRY_E_ARGUMENT},
        {"unwrap length 246", [&] { QIVKRYUtility::unwrapKey_RSAPKCS(pair.privateKey, view(wrapped), 246, nullptr); },
         QIVKRY_E_ARGUMENT},
        {"unwrap with public key", [&] { QIVKRYUtility::unwrapKey_RSAPKCS(pair.publicKey, view(wrapped), 16, nullptr); },
         QIVKRY_E_KEY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // errorOf catches QIVException only; an exception of another type escapes and fails the
        // test.
        EXPECT_EQ(errorOf(c.call), c.error);
        // Peeking does not remove the entry, so the first case named in the output is the one that
        // left it behind and later failures may just repeat it.
        EXPECT_EQ(ERR_peek_error(), 0u) << "error queue left behind";
    }
}

// Unwrapping does not report a ciphertext that yields no key of the requested length. It returns a
// replacement key of that length, which must depend on the private key and the ciphertext and stay
// the same on each call. decryptData_RSAPKCS differs: it throws QIVKRY_E_DECRYPT in the case where
// the key is the wrong one.
TEST(RsaTest, ImplicitRejectionGivesAStableKeyPerCiphertext) {
    const RsaPair& pair = rsa();
    Bytes cek(16, 0x42);
    Bytes wrongKey = opensslCrypt(true, otherRsa().pkey.get(), cek);    // bad padding under our key
    Bytes wrongKey2 = opensslCrypt(true, otherRsa().pkey.get(), cek);   // random padding: another ciphertext
    Bytes wrongLength = opensslCrypt(true, pair.pkey.get(), Bytes(24, 0x42));  // good padding, 24 bytes
    Bytes garbage(256, 0x07);

    QIVBuffer first = QIVKRYUtility::unwrapKey_RSAPKCS(pair.privateKey, view(wrongKey), 16, nullptr);
    EXPECT_EQ(first.getLength(), 16u);
    EXPECT_TRUE(first.isSecure());
    // If the replacement were drawn afresh each time, repeating a call would tell a replaced key
    // from a real one.
    EXPECT_EQ(QIVKRYUtility::unwrapKey_RSAPKCS(pair.privateKey, view(wrongKey), 16, nullptr), first);
    // Both ciphertexts wrap the same key, so the difference must come from the ciphertext bytes.
    EXPECT_FALSE(QIVKRYUtility::unwrapKey_RSAPKCS(pair.privateKey, view(wrongKey2), 16, nullptr) == first);
    EXPECT_FALSE(bytesOf(first) == cek);

    QIVBuffer lengthMismatch = QIVKRYUtility::unwrapKey_RSAPKCS(pair.privateKey, view(wrongLength), 16, nullptr);
    EXPECT_EQ(lengthMismatch.getLength(), 16u);
    // Cutting the 24 recovered bytes down to 16 would give sixteen times 0x42, which is exactly
    // cek. The check thus proves that a key of the wrong length is replaced, not truncated.
    EXPECT_FALSE(bytesOf(lengthMismatch) == cek);
    EXPECT_EQ(QIVKRYUtility::unwrapKey_RSAPKCS(pair.privateKey, view(wrongLength), 16, nullptr), lengthMismatch);
    // With the length the sender used, the same ciphertext unwraps.
    EXPECT_EQ(bytesOf(QIVKRYUtility::unwrapKey_RSAPKCS(pair.privateKey, view(wrongLength), 24, nullptr)), Bytes(24, 0x42));

    // Longer than one MAC block, and a ciphertext that is not even a number below the modulus.
    QIVBuffer longKey = QIVKRYUtility::unwrapKey_RSAPKCS(pair.privateKey, view(garbage), 100, nullptr);
    EXPECT_EQ(longKey.getLength(), 100u);
    // Bytes 0 to 31 must differ from bytes 32 to 63; a generator that merely repeated its first
    // output to fill 100 bytes would fail here.
    EXPECT_FALSE(Bytes(longKey.getValue(), longKey.getValue() + 32) == Bytes(longKey.getValue() + 32, longKey.getValue() + 64));
    // Another private key gives another replacement for the same ciphertext.
    EXPECT_FALSE(QIVKRYUtility::unwrapKey_RSAPKCS(otherRsa().privateKey, view(wrongLength), 16, nullptr) == lengthMismatch);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// A token key that keeps its private key in an OpenSSL object of its own.
class FakeToken : public QIVKRYTokenKeyOps {
public:
    // The key object is borrowed and never freed here, so it has to outlive the token. The tests
    // pass the one in the static fixture pair.
    explicit FakeToken(EVP_PKEY* pkey) : m_pkey(pkey) {}
    QIVBuffer rsaPkcs1Sign(const unsigned char* data, std::size_t length) const override {
        // Counts signatures only, not decryptions, so a test can tell how often the layer asked
        // the token to sign. The counter is mutable because the interface's methods are const, and
        // it has no protection for use by several threads.
        ++signCalls;
        return run(true, data, length);
    }
    QIVBuffer rsaPkcs1Decrypt(const unsigned char* data, std::size_t length) const override {
        return run(false, data, length);
    }
    std::size_t modulusBytes() const override { return static_cast<std::size_t>(EVP_PKEY_get_size(m_pkey)); }
    mutable int signCalls = 0;

private:
    // Runs either private operation with PKCS#1 v1.5 padding. No digest is set on the context, so
    // signing pads the given bytes as they are and the caller must supply a finished DigestInfo.
    QIVBuffer run(bool sign, const unsigned char* data, std::size_t length) const {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_pkey, nullptr);
        QIVBuffer out;
        // Neither result can be longer than the modulus, so that much room is taken first and
        // trimmed once the real length is known.
        out.bytes().resize(modulusBytes());
        std::size_t written = out.getLength();
        bool ok = (sign ? EVP_PKEY_sign_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  (sign ? EVP_PKEY_sign(ctx, out.getValue(), &written, data, length)
                        : EVP_PKEY_decrypt(ctx, out.getValue(), &written, data, length)) == 1;
        // Freed before the throw below, which would otherwise leak the context. Clearing the queue
        // leaves the exception as the only trace of a failure.
        EVP_PKEY_CTX_free(ctx);
        ERR_clear_error();
        if (!ok) throw QIVException(__FILE__, __LINE__, 1, "token operation failed");
        // Matters for decryption: a 32-byte key leaves 32 of the 256 bytes.
        out.bytes().resize(written);
        return out;
    }
    EVP_PKEY* m_pkey;
};

TEST(RsaTest, TokenKeysWorkThroughTheTokenAndCopiesKeepItAlive) {
    const RsaPair& pair = rsa();
    auto token = std::make_shared<FakeToken>(pair.pkey.get());
    QIVKRYKey key;
    {
        // This key object is destroyed at the end of the block, so everything after it relies on
        // what the copy holds.
        QIVKRYKey original{std::shared_ptr<const QIVKRYTokenKeyOps>(token)};
        key = original;
    }
    EXPECT_TRUE(key.isTokenKey());
    EXPECT_EQ(key.getKeyType(), QIVKRYKey::KEYTYPE_PRIVATE);
    EXPECT_EQ(key.modulusBytes(), 256u);
    const std::string data = "token signed";
    for (const Scheme& s : kSchemes) {
        SCOPED_TRACE(s.name);
        // Comparing bytes works because the padding is deterministic; the token has to sign
        // exactly what the in-memory key signs.
        EXPECT_EQ(s.sign(key, view(data), nullptr), s.sign(pair.privateKey, view(data), nullptr));
    }
    // One token signature for each of the three schemes; the signatures used for comparison go
    // through pair.privateKey and do not count.
    EXPECT_EQ(token->signCalls, 3);

    Bytes cek(32, 9);
    Bytes wrapped = opensslCrypt(true, pair.pkey.get(), cek);
    EXPECT_EQ(bytesOf(QIVKRYUtility::decryptData_RSAPKCS(key, view(wrapped), nullptr, nullptr)), cek);
    EXPECT_EQ(bytesOf(QIVKRYUtility::unwrapKey_RSAPKCS(key, view(wrapped), 32, nullptr)), cek);
    Bytes bad = opensslCrypt(true, otherRsa().pkey.get(), cek);
    QIVBuffer replaced = QIVKRYUtility::unwrapKey_RSAPKCS(key, view(bad), 32, nullptr);
    EXPECT_EQ(replaced.getLength(), 32u);
    EXPECT_EQ(QIVKRYUtility::unwrapKey_RSAPKCS(key, view(bad), 32, nullptr), replaced);
    // The token's secret was derived with one signature, then kept.
    EXPECT_EQ(token->signCalls, 4);
    // A key built on a null token is refused on construction, before it can be used.
    EXPECT_EQ(errorOf([] { QIVKRYKey{std::shared_ptr<const QIVKRYTokenKeyOps>()}; }), QIVKRY_E_KEY);
}

TEST(RsaTest, SharedKeyUsedFromSeveralThreads) {
    // A fresh key, so that the threads race to build its rejection secret
    // and its set-up operations.
    QIVKRYKey key = QIVKRYUtility::convertPrivateKey(view(rsa().pkcs8));
    Bytes bad = opensslCrypt(true, otherRsa().pkey.get(), Bytes(16, 1));
    const std::string data = "threads";
    // Computed with a different key object for the same private key, so the threads' results must
    // depend on the key material and not on which object did the work.
    QIVBuffer expectedKey = QIVKRYUtility::unwrapKey_RSAPKCS(rsa().privateKey, view(bad), 16, nullptr);
    QIVBuffer expectedSignature = QIVKRYUtility::signData_SHA1WithRSA(rsa().privateKey, view(data), nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // Everything is captured by reference and only read, apart from the atomic counter. The
        // captured locals stay valid because the threads are joined before the test returns.
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                // Copying inside the loop makes the threads copy the shared key while others use
                // their own copies. In all, 4 threads times 5 rounds times 2 comparisons gives 40
                // chances to count a mismatch.
                QIVKRYKey copy = key;
                if (!(QIVKRYUtility::unwrapKey_RSAPKCS(copy, view(bad), 16, nullptr) == expectedKey)) ++mismatches;
                if (!(QIVKRYUtility::signData_SHA1WithRSA(copy, view(data), nullptr) == expectedSignature)) ++mismatches;
            }
        });
    }
    // Destroying a thread that is still joinable would end the process, and the counter is final
    // only after the last join.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
