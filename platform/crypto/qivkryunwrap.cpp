// RSA key transport with implicit rejection. OpenSSL 3.0 has no built-in
// form, so it is put together from OpenSSL's pieces: its constant-time
// PKCS#1 type-2 decryption, an HMAC keyed by a per-key secret over the
// ciphertext for the replacement key, and BN_consttime_swap to choose between
// the two without a branch on the outcome.
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>

#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryerror.h"
#include "platform/crypto/qivkryinternal.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/crypto/qivkrytoken.h"
#include "platform/crypto/qivkryutility.h"
#include "platform/sys/qivexception.h"

using namespace qivkry;

namespace {

constexpr std::size_t kMacLength = 32;

// Fills `out` with `length` pseudo-random bytes: HMAC blocks over a 4-byte
// big-endian block counter and the ciphertext. Depends on the ciphertext only,
// never on how its decryption went.
void syntheticKey(const QIVKRYKey& key, const QIVASNCBuffer& ciphertext, unsigned char* out, std::size_t length) {
    const EVP_MAC_CTX* keyed = key.rejectionMac();
    for (std::uint32_t block = 0; length != 0; ++block) {
        MacCtxPtr mac(EVP_MAC_CTX_dup(keyed));
        unsigned char counter[4] = {static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                                    static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        unsigned char digest[kMacLength];
        std::size_t written = 0;
        if (!mac || EVP_MAC_update(mac.get(), counter, sizeof counter) != 1 ||
            EVP_MAC_update(mac.get(), ciphertext.data(), ciphertext.length()) != 1 ||
            EVP_MAC_final(mac.get(), digest, &written, sizeof digest) != 1 || written != kMacLength)
            QIVKRY_THROW(QIVKRY_E_CRYPTO, "HMAC failed");
        std::size_t take = length < kMacLength ? length : kMacLength;
        std::memcpy(out, digest, take);
        OPENSSL_cleanse(digest, sizeof digest);
        out += take;
        length -= take;
    }
}

// Decrypts into `out` (room for the modulus); 1 with the plaintext length in
// `written` on success. On failure the return is not 1 and `written` stays
// as it was; nothing is thrown for a bad ciphertext.
int decryptInto(const QIVKRYKey& key, const QIVKRYSoftwareContext& context, const QIVASNCBuffer& ciphertext,
                unsigned char* out, std::size_t& written) {
    if (const QIVKRYTokenKeyOps* token = key.tokenOps()) {
        // A token decides for itself how its failures look; what this layer
        // can do is answer the same way for both outcomes.
        try {
            QIVBuffer plain(true);
            plain = token->rsaPkcs1Decrypt(ciphertext.data(), ciphertext.length());
            if (plain.getLength() > key.modulusBytes()) return 0;
            std::memcpy(out, plain.getValue(), plain.getLength());
            written = plain.getLength();
            return 1;
        } catch (const QIVException&) {
            return 0;
        }
    }
    const QIVKRYKey::PreparedContext pctx = rsaContext(key, context, RsaOperation::DECRYPT);
    // OpenSSL's type-2 check and its provider report the outcome in constant
    // time; the return value carries it from here on.
    int result = EVP_PKEY_decrypt(pctx.get(), out, &written, ciphertext.data(), ciphertext.length());
    ERR_clear_error();
    return result;
}

}  // namespace

QIVBuffer QIVKRYUtility::unwrapKey_RSAPKCS(const QIVKRYKey& privateKey, const QIVASNCBuffer& data,
                                           std::size_t keyLength, const QIVKRYAlgorithmFactory* factory) {
    return unwrapKey_RSAPKCS(privateKey, data, keyLength, keyLength, factory);
}

QIVBuffer QIVKRYUtility::unwrapKey_RSAPKCS(const QIVKRYKey& privateKey, const QIVASNCBuffer& data,
                                           std::size_t minLength, std::size_t maxLength,
                                           const QIVKRYAlgorithmFactory* factory) {
    requireRsa(privateKey, QIVKRYKey::KEYTYPE_PRIVATE);
    const std::size_t modulus = privateKey.modulusBytes();
    if (minLength == 0 || minLength > maxLength || maxLength + kPkcs1Overhead > modulus)
        QIV_THROW(QIVKRY_E_ARGUMENT, "key length does not fit the RSA key");
    const QIVKRYSoftwareContext& context = QIVKRYAlgorithmFactory::contextOf(factory);

    // Both candidates carry a leading 0x01 so that BN_bin2bn, which skips
    // leading zero bytes, sees the same length whatever the key bytes are.
    QIVBuffer real(true), fake(true);
    real.bytes().resize(1 + modulus);
    fake.bytes().resize(1 + maxLength);
    real.getValue()[0] = fake.getValue()[0] = 0x01;
    syntheticKey(privateKey, data, fake.getValue() + 1, maxLength);

    std::size_t written = modulus;
    int result = decryptInto(privateKey, context, data, real.getValue() + 1, written);
    BN_ULONG good = static_cast<BN_ULONG>(result == 1) & static_cast<BN_ULONG>(written >= minLength) &
                    static_cast<BN_ULONG>(written <= maxLength);

    BnPtr chosen(BN_bin2bn(fake.getValue(), static_cast<int>(1 + maxLength), nullptr));
    BnPtr candidate(BN_bin2bn(real.getValue(), static_cast<int>(1 + maxLength), nullptr));
    if (!chosen || !candidate) QIVKRY_THROW(QIVKRY_E_CRYPTO, "key selection failed");
    const int words = static_cast<int>((1 + maxLength + sizeof(BN_ULONG) - 1) / sizeof(BN_ULONG));
    BN_consttime_swap(good, chosen.get(), candidate.get(), words);
    // The length goes with the key: the plaintext's when it is chosen, the
    // replacement's (the longest) otherwise, selected without a branch.
    const std::size_t mask = static_cast<std::size_t>(0) - static_cast<std::size_t>(good);
    const std::size_t length = maxLength ^ ((written ^ maxLength) & mask);

    QIVBuffer key(true);
    key.bytes().resize(1 + maxLength);
    if (BN_bn2binpad(chosen.get(), key.getValue(), static_cast<int>(1 + maxLength)) < 0)
        QIVKRY_THROW(QIVKRY_E_CRYPTO, "key selection failed");
    return QIVBuffer(length, key.getValue() + 1, true);
}
