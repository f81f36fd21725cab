// Symmetric encryption: DES, triple DES, RC2 and AES in CBC mode, and RC4.
// Every length is checked here, before OpenSSL sees the key.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <limits>
#include <new>

#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryerror.h"
#include "platform/crypto/qivkryinternal.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/crypto/qivkryutility.h"
#include "platform/sys/qivexception.h"

using namespace qivkry;

namespace {

// The enumerators index the table in ruleOf, so a new or moved one needs its row at the same
// position there.
enum class Family { DES, DES3, RC2, AES, RC4 };

// The limits that check enforces for one cipher. The block size also decides how much spare room
// run and appendCipher give the output.
struct FamilyRule {
    QIVKRYKey::KeyAlgorithm algorithm;
    std::size_t minKey, maxKey;  // key length range in bytes (AES: 16 or 32 only)
    std::size_t ivLength;        // 0: no IV
    // 1 for RC4, so that every data length counts as whole blocks.
    std::size_t blockSize;
};

const FamilyRule& ruleOf(Family family) {
    // One row for each Family value, in the same order. The AES row gives only the outer bounds,
    // which let 24 bytes through; check narrows them to the two accepted lengths.
    static const FamilyRule kRules[] = {
        {QIVKRYKey::KEYALG_DES, 8, 8, 8, 8},
        {QIVKRYKey::KEYALG_DES3, 24, 24, 8, 8},
        {QIVKRYKey::KEYALG_RC2, 1, 128, 8, 8},
        {QIVKRYKey::KEYALG_AES, 16, 32, 16, 16},
        {QIVKRYKey::KEYALG_RC4, 1, 256, 0, 1},
    };
    return kRules[static_cast<int>(family)];
}

// Only AES has a separate cipher for each key length. For RC2 and RC4 the length is given to
// OpenSSL as a parameter in cipherInto, and DES and triple DES have one fixed length.
QIVKRYSoftwareContext::Cipher cipherOf(Family family, std::size_t keyLength) {
    switch (family) {
        case Family::DES: return QIVKRYSoftwareContext::DES_CBC;
        case Family::DES3: return QIVKRYSoftwareContext::DES_EDE3_CBC;
        case Family::RC2: return QIVKRYSoftwareContext::RC2_CBC;
        case Family::RC4: return QIVKRYSoftwareContext::RC4;
        case Family::AES: break;
    }
    // Any length but 16 selects AES-256, so this relies on check having admitted only 16 and 32.
    return keyLength == 16 ? QIVKRYSoftwareContext::AES_128_CBC : QIVKRYSoftwareContext::AES_256_CBC;
}

// Filled by position in braces, as in {Family::RC4, true, false, 0}. The two neighbouring bools
// would swap silently if the fields were reordered.
struct Request {
    Family family;
    bool encrypt;
    bool padding;
    unsigned effectiveKeyBits;  // RC2 only; 0 = 8 times the key length
};

// The checks that must all pass before any call into OpenSSL.
void check(const Request& request, const QIVKRYKey& key, const QIVASNCBuffer& iv, const QIVASNSegments& data) {
    const FamilyRule& rule = ruleOf(request.family);
    if (key.getKeyType() != QIVKRYKey::KEYTYPE_SECRET || key.getKeyAlgorithm() != rule.algorithm)
        QIV_THROW(QIVKRY_E_KEY, "the key is not a raw key of this cipher");
    const std::size_t keyLength = key.keyBytes().length();
    bool keyOk = keyLength >= rule.minKey && keyLength <= rule.maxKey;
    if (request.family == Family::AES) keyOk = keyLength == 16 || keyLength == 32;
    if (!keyOk) QIV_THROW(QIVKRY_E_KEY_LENGTH, "key length not valid for the cipher");
    if (iv.length() != rule.ivLength) QIV_THROW(QIVKRY_E_IV_LENGTH, "IV length not valid for the cipher");
    if (request.family == Family::RC2 && request.effectiveKeyBits > 1024)
        QIV_THROW(QIVKRY_E_ARGUMENT, "RC2 effective key bits out of range");
    // Decryption always needs whole blocks; encryption only without padding.
    bool wholeBlocks = data.length() % rule.blockSize == 0;
    if ((!request.encrypt || !request.padding) && !wholeBlocks)
        QIV_THROW(QIVKRY_E_DATA_LENGTH, "data is not a whole number of blocks");
}

// How many bytes the request makes of `length` bytes at most: padded up to
// the next whole block (one byte of padding at least) when it encrypts with
// padding, as many otherwise; a decryption makes no more than it is given.
// OpenSSL writes on no call more than the input it has taken and not yet
// given out, so that is all the room it needs.
std::size_t outputLength(const Request& request, std::size_t length) {
    const std::size_t block = ruleOf(request.family).blockSize;
    if (!request.encrypt || !request.padding) return length;
    if (length > std::numeric_limits<std::size_t>::max() - block) throw std::bad_alloc();
    return (length / block + 1) * block;
}

// Runs the cipher over the pieces of `data`, in order, into `dest`, which
// has room for outputLength() bytes and may be where `data` is when it is
// one piece (in place, never overlapping it otherwise); the number of bytes
// written. The cipher's state carries from one piece to the next, so the
// pieces need not be whole blocks.
std::size_t cipherInto(const Request& request, const QIVKRYKey& key, const QIVASNCBuffer& iv,
                       const QIVASNSegments& data, unsigned char* dest, const QIVKRYAlgorithmFactory* factory) {
    const QIVASNCBuffer keyBytes = key.keyBytes();
    const QIVKRYSoftwareContext& context = QIVKRYAlgorithmFactory::contextOf(factory);
    const EVP_CIPHER* cipher = context.cipher(cipherOf(request.family, keyBytes.length()));
    const int encrypt = request.encrypt ? 1 : 0;

    // RC2 and RC4 take variable keys: their length (and RC2's effective bits)
    // go in with the first initialisation, the key with the second.
    std::size_t keyLength = keyBytes.length();
    std::size_t rc2Bits = request.effectiveKeyBits != 0 ? request.effectiveKeyBits : 8 * keyLength;
    OSSL_PARAM params[3];
    int n = 0;
    if (request.family == Family::RC2 || request.family == Family::RC4)
        params[n++] = OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &keyLength);
    if (request.family == Family::RC2) params[n++] = OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &rc2Bits);
    params[n] = OSSL_PARAM_construct_end();

    // A decryption takes its padding off here: OpenSSL's own holds the
    // last block of every call back and deciphers it apart, which costs
    // more than a tenth of the cipher on a ciphertext in a peer's segments.
    const bool unpad = !request.encrypt && request.padding;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, encrypt, params) != 1 ||
        EVP_CipherInit_ex2(ctx.get(), nullptr, keyBytes.data(), iv.data(), encrypt, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), request.padding && !unpad ? 1 : 0) != 1)
        QIVKRY_THROW(QIVKRY_E_CRYPTO, "cipher could not be set up");

    int written = 0;
    std::size_t total = 0;
    // EVP_CipherUpdate takes an int length: feed large inputs in pieces.
    // Each call writes no more than the input it has taken so far and not
    // yet given out, so the output stays within the room for the whole.
    const std::size_t kPiece = std::size_t(1) << 30;
    for (const QIVASNCBuffer& segment : data) {
        for (std::size_t offset = 0; offset < segment.length(); offset += kPiece) {
            std::size_t piece = segment.length() - offset < kPiece ? segment.length() - offset : kPiece;
            if (EVP_CipherUpdate(ctx.get(), dest + total, &written, segment.data() + offset,
                                 static_cast<int>(piece)) != 1)
                QIVKRY_THROW(QIVKRY_E_CRYPTO, "cipher failed");
            total += static_cast<std::size_t>(written);
        }
    }
    if (EVP_CipherFinal_ex(ctx.get(), dest + total, &written) != 1)
        QIVKRY_THROW(request.encrypt ? QIVKRY_E_CRYPTO : QIVKRY_E_DECRYPT,
                     request.encrypt ? "cipher failed" : "bad padding or wrong key");
    total += static_cast<std::size_t>(written);
    if (unpad) {
        // PKCS #5 padding (RFC 2315 10.3): 1 to a block's length of bytes,
        // each holding their count, checked as OpenSSL checks it.
        const std::size_t block = ruleOf(request.family).blockSize;
        const std::size_t pad = total >= block ? dest[total - 1] : 0;
        bool padded = pad != 0 && pad <= block;
        for (std::size_t i = 1; padded && i <= pad; ++i) padded = dest[total - i] == pad;
        if (!padded) QIVKRY_THROW(QIVKRY_E_DECRYPT, "bad padding or wrong key");
        total -= pad;
    }
    return total;
}

QIVBuffer run(const Request& request, const QIVKRYKey& key, const QIVASNCBuffer& iv, const QIVASNCBuffer& data,
              QIVBuffer* out, const QIVKRYAlgorithmFactory* factory) {
    check(request, key, iv, data);
    QIVBuffer result;
    result.bytes().resize(outputLength(request, data.length()));
    std::size_t total = cipherInto(request, key, iv, data, result.getValue(), factory);
    shrink(result, total);
    return deliver(std::move(result), out);
}

// For callers that name no cipher and let the key decide. An algorithm without a raw cipher key,
// such as RSA, throws.
Family familyOf(QIVKRYKey::KeyAlgorithm algorithm) {
    switch (algorithm) {
        case QIVKRYKey::KEYALG_DES: return Family::DES;
        case QIVKRYKey::KEYALG_DES3: return Family::DES3;
        case QIVKRYKey::KEYALG_RC2: return Family::RC2;
        case QIVKRYKey::KEYALG_RC4: return Family::RC4;
        case QIVKRYKey::KEYALG_AES: return Family::AES;
        default: QIV_THROW(QIVKRY_E_KEY, "the key is not a raw key of a cipher");
    }
}

// The raw key's own cipher (CBC with padding, RC4 as it is, RC2 with 8
// effective bits a key byte) over `data`, appended to `out` in place; `out`
// is as it was when it throws.
void appendCipher(bool encrypt, const QIVKRYKey& key, const QIVASNCBuffer& iv, const QIVASNSegments& data,
                  QIVASNBuffer& out, const QIVKRYAlgorithmFactory* factory) {
    const Family family = familyOf(key.getKeyAlgorithm());
    const Request request{family, encrypt, family != Family::RC4, 0};
    check(request, key, iv, data);
    const std::size_t start = out.length();
    // Exactly the room the result can take: a buffer whose length was
    // measured for it (a message being written) then does not grow.
    const std::size_t room = outputLength(request, data.length());
    unsigned char* dest = out.extend(room);
    // Nothing to write still needs somewhere to write it: OpenSSL takes no
    // null output.
    unsigned char nothing[1];
    if (room == 0) dest = nothing;
    std::size_t total = 0;
    try {
        total = cipherInto(request, key, iv, data, dest, factory);
    } catch (...) {
        out.resize(start);
        throw;
    }
    out.resize(start + total);
}

// The raw key's own cipher over the bytes of `out` from `start` on, in
// place: the ciphertext replaces them and its padding is appended. `out` is
// cut back to `start` when it throws.
void encryptInPlace(const QIVKRYKey& key, const QIVASNCBuffer& iv, QIVASNBuffer& out, std::size_t start,
                    const QIVKRYAlgorithmFactory* factory) {
    if (start > out.length() || out.is_measuring() || out.is_wrapping())
        QIV_THROW(QIVKRY_E_ARGUMENT, "no plaintext of its own to encrypt in place");
    const Family family = familyOf(key.getKeyAlgorithm());
    const Request request{family, true, family != Family::RC4, 0};
    const std::size_t length = out.length() - start;
    try {
        check(request, key, iv, QIVASNCBuffer(out.data() + start, length));
        const std::size_t room = outputLength(request, length);
        if (room < length) throw std::bad_alloc();
        out.extend(room - length);  // may move the bytes
        unsigned char* bytes = out.data() + start;
        out.resize(start + cipherInto(request, key, iv, QIVASNCBuffer(bytes, length), bytes, factory));
    } catch (...) {
        out.resize(start);
        throw;
    }
}

}  // namespace

// Defines the encrypting and the decrypting function of one cipher, which differ only in the
// direction flag. The 0 is the effective key bits, which these ciphers do not use.
#define QIVKRY_CBC_PAIR(NAME, FAMILY)                                                                              \
    QIVBuffer QIVKRYUtility::encryptData_##NAME(const QIVKRYKey& key, const QIVASNCBuffer& iv, bool padding,      \
                                                const QIVASNCBuffer& data, QIVBuffer* out,                        \
                                                const QIVKRYAlgorithmFactory* factory) {                          \
        return run({FAMILY, true, padding, 0}, key, iv, data, out, factory);                                      \
    }                                                                                                              \
    QIVBuffer QIVKRYUtility::decryptData_##NAME(const QIVKRYKey& key, const QIVASNCBuffer& iv, bool padding,      \
                                                const QIVASNCBuffer& data, QIVBuffer* out,                        \
                                                const QIVKRYAlgorithmFactory* factory) {                          \
        return run({FAMILY, false, padding, 0}, key, iv, data, out, factory);                                     \
    }

QIVKRY_CBC_PAIR(DESCBCIV8, Family::DES)
QIVKRY_CBC_PAIR(DES3KEYEDECBCIV8, Family::DES3)
QIVKRY_CBC_PAIR(AESCBC, Family::AES)

#undef QIVKRY_CBC_PAIR

QIVBuffer QIVKRYUtility::encryptData_RC2CBCIV8(const QIVKRYKey& key, const QIVASNCBuffer& iv, bool padding,
                                               const QIVASNCBuffer& data, QIVBuffer* out,
                                               const QIVKRYAlgorithmFactory* factory, unsigned effectiveKeyBits) {
    // Written out instead of made by the macro because RC2 alone takes the extra effectiveKeyBits
    // argument. The same value is needed to decrypt, as it changes the key schedule.
    return run({Family::RC2, true, padding, effectiveKeyBits}, key, iv, data, out, factory);
}

QIVBuffer QIVKRYUtility::decryptData_RC2CBCIV8(const QIVKRYKey& key, const QIVASNCBuffer& iv, bool padding,
                                               const QIVASNCBuffer& data, QIVBuffer* out,
                                               const QIVKRYAlgorithmFactory* factory, unsigned effectiveKeyBits) {
    return run({Family::RC2, false, padding, effectiveKeyBits}, key, iv, data, out, factory);
}

QIVBuffer QIVKRYUtility::encryptData_RC4(const QIVKRYKey& key, const QIVASNCBuffer& data, QIVBuffer* out,
                                         const QIVKRYAlgorithmFactory* factory) {
    // No IV and no padding: the output is as long as the input, and empty input gives an empty
    // result.
    return run({Family::RC4, true, false, 0}, key, QIVASNCBuffer(), data, out, factory);
}

QIVBuffer QIVKRYUtility::decryptData_RC4(const QIVKRYKey& key, const QIVASNCBuffer& data, QIVBuffer* out,
                                         const QIVKRYAlgorithmFactory* factory) {
    // RC4 combines the data with the same key stream either way, so the direction flag does not
    // change the bytes produced.
    return run({Family::RC4, false, false, 0}, key, QIVASNCBuffer(), data, out, factory);
}

void QIVKRYUtility::encryptDataInto(const QIVKRYKey& key, const QIVASNCBuffer& iv, const QIVASNCBuffer& data,
                                    QIVASNBuffer& out, const QIVKRYAlgorithmFactory* factory) {
    appendCipher(true, key, iv, data, out, factory);
}

void QIVKRYUtility::encryptDataInPlace(const QIVKRYKey& key, const QIVASNCBuffer& iv, QIVASNBuffer& out,
                                       std::size_t start, const QIVKRYAlgorithmFactory* factory) {
    encryptInPlace(key, iv, out, start, factory);
}

void QIVKRYUtility::decryptDataInto(const QIVKRYKey& key, const QIVASNCBuffer& iv, const QIVASNSegments& data,
                                    QIVASNBuffer& out, const QIVKRYAlgorithmFactory* factory) {
    appendCipher(false, key, iv, data, out, factory);
}

std::size_t QIVKRYUtility::encryptedLength(QIVKRYKey::KeyAlgorithm algorithm, std::size_t length) {
    const Family family = familyOf(algorithm);
    return outputLength({family, true, family != Family::RC4, 0}, length);
}
