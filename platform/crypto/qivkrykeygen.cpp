// Content-encryption keys and IVs from the OpenSSL random generator of the
// factory's context. DES keys are made by the DES cipher itself, so that they
// carry the odd parity DES defines.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryerror.h"
#include "platform/crypto/qivkryinternal.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/crypto/qivkryutility.h"
#include "platform/sys/qivexception.h"

using namespace qivkry;

namespace {

// Draws from OpenSSL's private generator, which is separate from the public one fillIv uses, so
// that IVs, which travel in the clear, come from a different state than keys.
void randomKeyBytes(const QIVKRYSoftwareContext& context, QIVBuffer& out, std::size_t length) {
    out.bytes().resize(length);
    if (RAND_priv_bytes_ex(context.libctx(), out.getValue(), length, 0) != 1)
        QIVKRY_THROW(QIVKRY_E_CRYPTO, "random generator failed");
}

void fillIv(const QIVKRYSoftwareContext& context, QIVBuffer* iv, std::size_t length) {
    // Filled locally and moved out at the end, so a failing generator leaves the caller's IV as it
    // was.
    QIVBuffer bytes;
    bytes.bytes().resize(length);
    if (RAND_bytes_ex(context.libctx(), bytes.getValue(), length, 0) != 1)
        QIVKRY_THROW(QIVKRY_E_CRYPTO, "random generator failed");
    *iv = std::move(bytes);
}

// Called first by the generators that return an IV, so a null pointer is refused before any random
// bytes are drawn.
void requireIv(QIVBuffer* iv) {
    if (iv == nullptr) QIV_THROW(QIVKRY_E_ARGUMENT, "no IV buffer");
}

// Key bits a multiple of 8 within [8, maxBits].
std::size_t keyBytesOf(unsigned keyBits, unsigned maxBits) {
    // Zero needs its own test because 0 % 8 is 0. With maxBits 1024, 40 gives 5 bytes and 1024
    // gives 128, while 100 and 1032 are refused.
    if (keyBits == 0 || keyBits % 8 != 0 || keyBits > maxBits) QIV_THROW(QIVKRY_E_ARGUMENT, "key size not supported");
    return keyBits / 8;
}

QIVKRYKey rawKey(QIVKRYKey::KeyAlgorithm algorithm, const QIVBuffer& bytes) {
    return QIVKRYKey(QIVKRYKey::KEYTYPE_SECRET, algorithm, QIVKRYKey::KEYFORMAT_RAW, bytes.get());
}

// The cipher fixes the key length, 8 bytes for DES_CBC and 24 for DES_EDE3_CBC, so there is no
// size argument. Callers must pass a cipher and an algorithm that belong together; nothing here
// compares them.
QIVKRYKey desKey(QIVKRYSoftwareContext::Cipher which, QIVKRYKey::KeyAlgorithm algorithm, QIVBuffer* iv,
                 const QIVKRYAlgorithmFactory* factory) {
    requireIv(iv);
    const QIVKRYSoftwareContext& context = QIVKRYAlgorithmFactory::contextOf(factory);
    const EVP_CIPHER* cipher = context.cipher(which);
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    QIVBuffer bytes(true);
    bytes.bytes().resize(static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)));
    // Key and IV are null because this call just selects the cipher, which EVP_CIPHER_CTX_rand_key
    // needs in order to make a key of the right kind.
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, 1, nullptr) != 1 ||
        EVP_CIPHER_CTX_rand_key(ctx.get(), bytes.getValue()) != 1)
        QIVKRY_THROW(QIVKRY_E_CRYPTO, "DES key generation failed");
    QIVKRYKey key = rawKey(algorithm, bytes);
    // DES has 8-byte blocks, so both variants take an 8-byte IV. Filling it last means an earlier
    // failure leaves the caller's buffer untouched.
    fillIv(context, iv, 8);
    return key;
}

}  // namespace

QIVKRYKey QIVKRYUtility::generateKey_RC2(unsigned keyBits, QIVBuffer* iv, const QIVKRYAlgorithmFactory* factory) {
    requireIv(iv);
    std::size_t length = keyBytesOf(keyBits, 1024);
    const QIVKRYSoftwareContext& context = QIVKRYAlgorithmFactory::contextOf(factory);
    QIVBuffer bytes(true);
    randomKeyBytes(context, bytes, length);
    QIVKRYKey key = rawKey(QIVKRYKey::KEYALG_RC2, bytes);
    fillIv(context, iv, 8);
    return key;
}

QIVKRYKey QIVKRYUtility::generateKey_AES(unsigned keyBits, QIVBuffer* iv, const QIVKRYAlgorithmFactory* factory) {
    requireIv(iv);
    // 192 bits is refused too, though AES defines it.
    if (keyBits != 128 && keyBits != 256) QIV_THROW(QIVKRY_E_ARGUMENT, "AES key size not supported");
    const QIVKRYSoftwareContext& context = QIVKRYAlgorithmFactory::contextOf(factory);
    QIVBuffer bytes(true);
    randomKeyBytes(context, bytes, keyBits / 8);
    QIVKRYKey key = rawKey(QIVKRYKey::KEYALG_AES, bytes);
    // The IV is one AES block, 16 bytes for either key size.
    fillIv(context, iv, 16);
    return key;
}

QIVKRYKey QIVKRYUtility::generateKey_DES(QIVBuffer* iv, const QIVKRYAlgorithmFactory* factory) {
    return desKey(QIVKRYSoftwareContext::DES_CBC, QIVKRYKey::KEYALG_DES, iv, factory);
}

QIVKRYKey QIVKRYUtility::generateKey_DES3KEY(QIVBuffer* iv, const QIVKRYAlgorithmFactory* factory) {
    return desKey(QIVKRYSoftwareContext::DES_EDE3_CBC, QIVKRYKey::KEYALG_DES3, iv, factory);
}

QIVKRYKey QIVKRYUtility::generateKey_RC4(unsigned keyBits, const QIVKRYAlgorithmFactory* factory) {
    // RC4 is a stream cipher without an IV, so no buffer is asked for. The largest key, 2048 bits,
    // is 256 bytes.
    std::size_t length = keyBytesOf(keyBits, 2048);
    QIVBuffer bytes(true);
    randomKeyBytes(QIVKRYAlgorithmFactory::contextOf(factory), bytes, length);
    return rawKey(QIVKRYKey::KEYALG_RC4, bytes);
}
