// RSA PKCS#1 v1.5: signatures over a DigestInfo, the raw private-key
// operation, public-key encryption and private-key decryption.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryerror.h"
#include "platform/crypto/qivkryinternal.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/crypto/qivkrytoken.h"
#include "platform/crypto/qivkryutility.h"
#include "platform/sys/qivexception.h"

using namespace qivkry;

namespace {

// PKCS#1 v1.5 needs 11 bytes of the block for its padding.
void requireFits(const QIVKRYKey& key, std::size_t length) {
    // A modulus of 256 bytes takes at most 245 bytes of data: 245 + 11 = 256 passes, 246 throws. A
    // key that is not RSA has a modulus size of 0, so even empty data is refused for it.
    if (length + kPkcs1Overhead > key.modulusBytes())
        QIV_THROW(QIVKRY_E_DATA_LENGTH, "data too long for the RSA key");
}

// Hashes the data into a DigestInfo and has rsaPrivateSign pad and sign it, so software and token
// keys share one path. The key is checked first, so a wrong key is refused before any hashing.
QIVBuffer sign(Digest digest, const QIVKRYKey& key, const QIVASNCBuffer& data, const QIVKRYAlgorithmFactory* factory) {
    requireRsa(key, QIVKRYKey::KEYTYPE_PRIVATE);
    const QIVKRYSoftwareContext& context = QIVKRYAlgorithmFactory::contextOf(factory);
    unsigned char info[kMaxDigestInfo];
    std::size_t length = digestInfoInto(digest, context, data, info);
    return rsaPrivateSign(key, context, info, length);
}

// A signature that does not match gives false; an unusable key, or an operation that cannot be set
// up, throws. The key type is not looked at, so a private software key serves too, while a token
// key is refused because its evpKey() is null.
bool verify(Digest digest, const QIVKRYKey& key, const QIVASNSegments& data, const QIVASNCBuffer& signature,
            const QIVKRYAlgorithmFactory* factory) {
    if (key.evpKey() == nullptr || key.getKeyAlgorithm() != QIVKRYKey::KEYALG_RSA)
        QIV_THROW(QIVKRY_E_KEY, "not a software RSA key");
    // A PKCS#1 signature is exactly as long as the modulus, 256 bytes for a 2048-bit key. Any
    // other length is a plain mismatch, answered before the data is hashed.
    if (signature.length() != key.modulusBytes()) return false;
    const QIVKRYSoftwareContext& context = QIVKRYAlgorithmFactory::contextOf(factory);
    unsigned char info[kMaxDigestInfo];
    std::size_t length = digestInfoInto(digest, context, data, info);
    const QIVKRYKey::PreparedContext pctx = rsaContext(key, context, RsaOperation::VERIFY);
    // Without a digest set, OpenSSL recovers the block and compares it with
    // the whole DigestInfo byte for byte: no other encoding is accepted.
    int result = EVP_PKEY_verify(pctx.get(), signature.data(), signature.length(), info, length);
    // A failed verification leaves entries in OpenSSL's error queue, which a later caller could
    // take for its own. Zero and negative results both count as a mismatch.
    ERR_clear_error();
    return result == 1;
}

// The operation is a template argument because preparedContext takes a plain function pointer,
// which has no room for an extra parameter. The caller owns the returned context; null means that
// some step failed.
template <RsaOperation operation>
EVP_PKEY_CTX* makeRsaContext(EVP_PKEY* pkey, const QIVKRYSoftwareContext& context) {
    PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_pkey(context.libctx(), pkey, context.propq()));
    if (!pctx) return nullptr;
    int ok = 0;
    switch (operation) {
        case RsaOperation::SIGN: ok = EVP_PKEY_sign_init(pctx.get()); break;
        case RsaOperation::VERIFY: ok = EVP_PKEY_verify_init(pctx.get()); break;
        case RsaOperation::ENCRYPT: ok = EVP_PKEY_encrypt_init(pctx.get()); break;
        case RsaOperation::DECRYPT: ok = EVP_PKEY_decrypt_init(pctx.get()); break;
    }
    // The padding can be set only once the operation is initialised, so this follows the switch.
    // On failure the holder frees the half-made context.
    if (ok != 1 || EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_PADDING) != 1) return nullptr;
    return pctx.release();
}

// Indexed by the numeric value of RsaOperation, so the entries must keep that enum's order;
// otherwise a key would be handed a context initialised for another operation.
constexpr EVP_PKEY_CTX* (*kMakers[])(EVP_PKEY*, const QIVKRYSoftwareContext&) = {
    makeRsaContext<RsaOperation::SIGN>, makeRsaContext<RsaOperation::VERIFY>,
    makeRsaContext<RsaOperation::ENCRYPT>, makeRsaContext<RsaOperation::DECRYPT>};

}  // namespace

// The key keeps one set-up context per operation and hands out copies.
QIVKRYKey::PreparedContext qivkry::rsaContext(const QIVKRYKey& key, const QIVKRYSoftwareContext& context,
                                              RsaOperation operation) {
    // One number picks both the key's slot and the maker, so it must stay below kContextSlots as
    // well as within kMakers.
    const unsigned slot = static_cast<unsigned>(operation);
    QIVKRYKey::PreparedContext pctx = key.preparedContext(slot, context, kMakers[slot]);
    // An empty lease ends here, so callers use the context without testing it.
    if (!pctx) QIVKRY_THROW(QIVKRY_E_CRYPTO, "RSA operation could not be set up");
    return pctx;
}

void qivkry::requireRsa(const QIVKRYKey& key, QIVKRYKey::KeyType type) {
    if (key.getKeyType() != type || key.getKeyAlgorithm() != QIVKRYKey::KEYALG_RSA)
        QIV_THROW(QIVKRY_E_KEY, type == QIVKRYKey::KEYTYPE_PRIVATE ? "not a private RSA key" : "not a public RSA key");
}

// Pads and signs the bytes as given, with no digest set: sign passes a DigestInfo,
// encryptData_RSAPKCS the caller's own data.
QIVBuffer qivkry::rsaPrivateSign(const QIVKRYKey& key, const QIVKRYSoftwareContext& context,
                                 const unsigned char* data, std::size_t length) {
    // Needed although sign has already checked, because encryptData_RSAPKCS comes here knowing
    // only that the key is private, not that it is RSA.
    requireRsa(key, QIVKRYKey::KEYTYPE_PRIVATE);
    requireFits(key, length);
    // The token does its own padding and signing, so `context` plays no part. Both checks come
    // first and hold for token keys too.
    if (const QIVKRYTokenKeyOps* token = key.tokenOps()) return token->rsaPkcs1Sign(data, length);
    const QIVKRYKey::PreparedContext pctx = rsaContext(key, context, RsaOperation::SIGN);
    QIVBuffer result;
    result.bytes().resize(key.modulusBytes());
    // Goes in as the room available and comes back as the number of bytes written.
    std::size_t written = result.getLength();
    if (EVP_PKEY_sign(pctx.get(), result.getValue(), &written, data, length) != 1)
        QIVKRY_THROW(QIVKRY_E_CRYPTO, "RSA signing failed");
    shrink(result, written);
    return result;
}

QIVBuffer QIVKRYUtility::signData_MD5WithRSA(const QIVKRYKey& privateKey, const QIVASNCBuffer& data,
                                             const QIVKRYAlgorithmFactory* factory) {
    return sign(Digest::MD5, privateKey, data, factory);
}

// MD2 can take the common path because the digest is finished before the RSA step, which is never
// told which one was used.
QIVBuffer QIVKRYUtility::signData_MD2WithRSA(const QIVKRYKey& privateKey, const QIVASNCBuffer& data,
                                             const QIVKRYAlgorithmFactory* factory) {
    return sign(Digest::MD2, privateKey, data, factory);
}

QIVBuffer QIVKRYUtility::signData_SHA1WithRSA(const QIVKRYKey& privateKey, const QIVASNCBuffer& data,
                                              const QIVKRYAlgorithmFactory* factory) {
    return sign(Digest::SHA1, privateKey, data, factory);
}

bool QIVKRYUtility::verifyData_MD5WithRSA(const QIVKRYKey& publicKey, const QIVASNSegments& data,
                                          const QIVASNCBuffer& signature, const QIVKRYAlgorithmFactory* factory) {
    return verify(Digest::MD5, publicKey, data, signature, factory);
}

bool QIVKRYUtility::verifyData_MD2WithRSA(const QIVKRYKey& publicKey, const QIVASNSegments& data,
                                          const QIVASNCBuffer& signature, const QIVKRYAlgorithmFactory* factory) {
    return verify(Digest::MD2, publicKey, data, signature, factory);
}

bool QIVKRYUtility::verifyData_SHA1WithRSA(const QIVKRYKey& publicKey, const QIVASNSegments& data,
                                           const QIVASNCBuffer& signature, const QIVKRYAlgorithmFactory* factory) {
    return verify(Digest::SHA1, publicKey, data, signature, factory);
}

// The key type chooses the operation: a private key signs the data as it stands, a public key
// encrypts it with random padding, so equal inputs then give different ciphertexts.
QIVBuffer QIVKRYUtility::encryptData_RSAPKCS(const QIVKRYKey& key, const QIVASNCBuffer& data, QIVBuffer* out,
                                             const QIVKRYAlgorithmFactory* factory) {
    const QIVKRYSoftwareContext& context = QIVKRYAlgorithmFactory::contextOf(factory);
    if (key.getKeyType() == QIVKRYKey::KEYTYPE_PRIVATE)
        return deliver(rsaPrivateSign(key, context, data.data(), data.length()), out);
    // Whatever is not private arrives here, so secret keys are refused at this point.
    requireRsa(key, QIVKRYKey::KEYTYPE_PUBLIC);
    requireFits(key, data.length());
    const QIVKRYKey::PreparedContext pctx = rsaContext(key, context, RsaOperation::ENCRYPT);
    QIVBuffer result;
    result.bytes().resize(key.modulusBytes());
    std::size_t written = result.getLength();
    if (EVP_PKEY_encrypt(pctx.get(), result.getValue(), &written, data.data(), data.length()) != 1)
        QIVKRY_THROW(QIVKRY_E_CRYPTO, "RSA encryption failed");
    shrink(result, written);
    return deliver(std::move(result), out);
}

QIVBuffer QIVKRYUtility::decryptData_RSAPKCS(const QIVKRYKey& privateKey, const QIVASNCBuffer& data, QIVBuffer* out,
                                             const QIVKRYAlgorithmFactory* factory) {
    requireRsa(privateKey, QIVKRYKey::KEYTYPE_PRIVATE);
    // Checked before the paths part, so it binds token and software keys alike. A shorter
    // ciphertext is let through to the decryption itself.
    if (data.length() > privateKey.modulusBytes()) QIV_THROW(QIVKRY_E_DATA_LENGTH, "ciphertext longer than the modulus");
    if (const QIVKRYTokenKeyOps* token = privateKey.tokenOps()) {
        QIVBuffer result(true);
        result = token->rsaPkcs1Decrypt(data.data(), data.length());
        return deliver(std::move(result), out);
    }
    const QIVKRYKey::PreparedContext pctx = rsaContext(privateKey, QIVKRYAlgorithmFactory::contextOf(factory), RsaOperation::DECRYPT);
    QIVBuffer result(true);
    // The plaintext is at least 11 bytes shorter than the modulus, but OpenSSL wants room for the
    // whole modulus; the surplus is cut off afterwards.
    result.bytes().resize(privateKey.modulusBytes());
    std::size_t written = result.getLength();
    if (EVP_PKEY_decrypt(pctx.get(), result.getValue(), &written, data.data(), data.length()) != 1)
        QIVKRY_THROW(QIVKRY_E_DECRYPT, "RSA decryption failed");
    shrink(result, written);
    return deliver(std::move(result), out);
}
