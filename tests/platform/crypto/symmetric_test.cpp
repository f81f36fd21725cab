/*
 * Tests the DES, triple-DES, RC2, AES and RC4 functions through one dispatcher, so that tables of
 * cases can drive all of them. Published vectors fix the raw ciphers, round trips cover padding,
 * and the buffer tests check where output lands and whether the buffer has to grow. The rest
 * covers the error codes for refused keys, IVs and lengths, generated keys, and the lifetime of
 * key bytes. Most tests build a key with rawKey and pass it to crypt, or to the functions that
 * write into a buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cryptotest.h"

using namespace cryptotest;

namespace {

enum class Cipher { DES, DES3, RC2, AES, RC4 };

// The switch has no default, so a compiler can warn when an enumerator is added without a case.
// The return after it serves only values outside the enumeration.
QIVKRYKey::KeyAlgorithm algorithmOf(Cipher cipher) {
    switch (cipher) {
        case Cipher::DES: return QIVKRYKey::KEYALG_DES;
        case Cipher::DES3: return QIVKRYKey::KEYALG_DES3;
        case Cipher::RC2: return QIVKRYKey::KEYALG_RC2;
        case Cipher::AES: return QIVKRYKey::KEYALG_AES;
        case Cipher::RC4: return QIVKRYKey::KEYALG_RC4;
    }
    return QIVKRYKey::KEYALG_NONE;
}

// Callers pass temporaries such as hex(c.key), which are gone by the time the key is used, so the
// key cannot depend on this view after construction.
QIVKRYKey rawKey(Cipher cipher, const Bytes& bytes) {
    return QIVKRYKey(QIVKRYKey::KEYTYPE_SECRET, algorithmOf(cipher), QIVKRYKey::KEYFORMAT_RAW, view(bytes));
}

// Maps a cipher and a direction to the matching function. The key is passed on without comparing
// its algorithm with the cipher, which lets a test offer a key of the wrong kind. Only RC2
// receives rc2Bits.
QIVBuffer crypt(bool encrypt, Cipher cipher, const QIVKRYKey& key, const Bytes& iv, bool padding, const Bytes& data,
                unsigned rc2Bits = 0, const QIVKRYAlgorithmFactory* factory = nullptr) {
    switch (cipher) {
        case Cipher::DES:
            return encrypt ? QIVKRYUtility::encryptData_DESCBCIV8(key, view(iv), padding, view(data), nullptr, factory)
                           : QIVKRYUtility::decryptData_DESCBCIV8(key, view(iv), padding, view(data), nullptr, factory);
        case Cipher::DES3:
            return encrypt
                       ? QIVKRYUtility::encryptData_DES3KEYEDECBCIV8(key, view(iv), padding, view(data), nullptr, factory)
                       : QIVKRYUtility::decryptData_DES3KEYEDECBCIV8(key, view(iv), padding, view(data), nullptr, factory);
        case Cipher::RC2:
            return encrypt ? QIVKRYUtility::encryptData_RC2CBCIV8(key, view(iv), padding, view(data), nullptr, factory, rc2Bits)
                           : QIVKRYUtility::decryptData_RC2CBCIV8(key, view(iv), padding, view(data), nullptr, factory, rc2Bits);
        case Cipher::AES:
            return encrypt ? QIVKRYUtility::encryptData_AESCBC(key, view(iv), padding, view(data), nullptr, factory)
                           : QIVKRYUtility::decryptData_AESCBC(key, view(iv), padding, view(data), nullptr, factory);
        // RC4 is a stream cipher: the IV and the padding flag are ignored here, and output is as
        // long as input.
        case Cipher::RC4:
            return encrypt ? QIVKRYUtility::encryptData_RC4(key, view(data), nullptr, factory)
                           : QIVKRYUtility::decryptData_RC4(key, view(data), nullptr, factory);
    }
    return QIVBuffer();
}

struct KnownAnswer {
    const char* name;
    Cipher cipher;
    const char* key;
    // Empty for RC4. With an all-zero IV, the XOR that starts CBC leaves the first block
    // unchanged, which is why a single-block ECB vector can be used.
    const char* iv;
    // Effective key bits for RC2, independent of the key's length: the same 16-byte key appears
    // with 64 and with 0, giving different ciphertexts. 0 asks for the default.
    unsigned rc2Bits;
    const char* plain;
    const char* cipherText;
};

// Published vectors, without padding. RC2 (RFC 2268, section 5) and the
// single-block triple-DES ones are ECB vectors, run here as one CBC block
// with a zero IV.
const KnownAnswer kKnownAnswers[] = {
    {"rc2 63 bits", Cipher::RC2, "0000000000000000", "0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
    {"rc2 64 bits ff", Cipher::RC2, "ffffffffffffffff", "0000000000000000", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
    {"rc2 64 bits 30", Cipher::RC2, "3000000000000000", "0000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
    {"rc2 1-byte key", Cipher::RC2, "88", "0000000000000000", 64, "0000000000000000", "61a8a244adacccf0"},
    {"rc2 7-byte key", Cipher::RC2, "88bca90e90875a", "0000000000000000", 64, "0000000000000000", "6ccf4308974c267f"},
    {"rc2 16-byte key 64", Cipher::RC2, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", 64, "0000000000000000",
     "1a807d272bbe5db1"},
    {"rc2 16-byte key 128 (default bits)", Cipher::RC2, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", 0,
     "0000000000000000", "2269552ab0f85ca6"},
    {"rc2 33-byte key 129", Cipher::RC2, "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e",
     "0000000000000000", 129, "0000000000000000", "5b78d3a43dfff1f1"},
    // FIPS 81, CBC example.
    {"des cbc", Cipher::DES, "0123456789abcdef", "1234567890abcdef", 0, "4e6f77206973207468652074696d6520666f7220616c6c20",
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
    // SP 800-67 example, block by block.
    {"3des block 1", Cipher::DES3, "0123456789abcdef23456789abcdef01456789abcdef0123", "0000000000000000", 0,
     "5468652071756663", "a826fd8ce53b855f"},
    {"3des block 2", Cipher::DES3, "0123456789abcdef23456789abcdef01456789abcdef0123", "0000000000000000", 0,
     "6b2062726f776e20", "cce21c8112256fe6"},
    // SP 800-38A, F.2.1 and F.2.5, first block.
    {"aes-128 cbc", Cipher::AES, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f", 0,
     "6bc1bee22e409f96e93d7e117393172a", "7649abac8119b246cee98e9b12e9197d"},
    {"aes-256 cbc", Cipher::AES, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f", 0, "6bc1bee22e409f96e93d7e117393172a", "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
    // RFC 6229, 40-bit key, first 16 bytes of the key stream.
    {"rc4 40-bit", Cipher::RC4, "0102030405", "", 0, "00000000000000000000000000000000",
     "b2396305f03dc027ccc3524a0a1118a8"},
};

// Padding is off in both directions, so the inputs must be whole blocks and the outputs have
// exactly the length of the vectors. The DES example, for instance, is 24 bytes, or three blocks.
TEST(SymmetricTest, KnownAnswersBothWays) {
    for (const KnownAnswer& c : kKnownAnswers) {
        SCOPED_TRACE(c.name);
        QIVKRYKey key = rawKey(c.cipher, hex(c.key));
        EXPECT_EQ(toHex(crypt(true, c.cipher, key, hex(c.iv), false, hex(c.plain), c.rc2Bits)), c.cipherText);
        EXPECT_EQ(toHex(crypt(false, c.cipher, key, hex(c.iv), false, hex(c.cipherText), c.rc2Bits)), c.plain);
    }
}

TEST(SymmetricTest, PaddedRoundTripForEveryFamily) {
    struct Case {
        Cipher cipher;
        // A block of 1 marks the stream cipher, which adds no padding.
        std::size_t keyLength, ivLength, block;
    } cases[] = {{Cipher::DES, 8, 8, 8}, {Cipher::DES3, 24, 8, 8}, {Cipher::RC2, 16, 8, 8}, {Cipher::RC2, 5, 8, 8},
                 {Cipher::AES, 16, 16, 16}, {Cipher::AES, 32, 16, 16}, {Cipher::RC4, 16, 0, 1}};
    for (const Case& c : cases) {
        for (std::size_t length : {0, 1, 15, 16, 17, 1000}) {
            SCOPED_TRACE(testing::Message() << "algorithm " << algorithmOf(c.cipher) << " key " << c.keyLength
                                            << " length " << length);
            Bytes key(c.keyLength, 0x5a), iv(c.ivLength, 0x11), data(length);
            for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(i * 7);
            QIVKRYKey k = rawKey(c.cipher, key);
            QIVBuffer encrypted = crypt(true, c.cipher, k, iv, true, data);
            // PKCS#5 always adds 1 to a block of padding.
            std::size_t expected = c.block == 1 ? length : (length / c.block + 1) * c.block;
            // With 16-byte blocks, 15 bytes give (0 + 1) * 16 = 16, while 16 bytes give (1 + 1) *
            // 16 = 32. Data that already fills its blocks gains a whole block of padding, since
            // the decrypting side must always find some to remove.
            EXPECT_EQ(encrypted.getLength(), expected);
            EXPECT_EQ(bytesOf(crypt(false, c.cipher, k, iv, true, bytesOf(encrypted))), data);
        }
    }
}

// Appended to a buffer, or made in place of the plaintext already there,
// the ciphertext is the same as on its own, what was before it stays, and
// a buffer that has room for exactly the ciphertext does not grow.
TEST(SymmetricTest, AppendedAndInPlaceCiphertextsFitTheirExactLength) {
    struct Case {
        Cipher cipher;
        std::size_t keyLength, ivLength;
    } cases[] = {{Cipher::DES, 8, 8}, {Cipher::DES3, 24, 8}, {Cipher::RC2, 16, 8}, {Cipher::AES, 16, 16},
                 {Cipher::AES, 32, 16}, {Cipher::RC4, 16, 0}};
    // Five bytes is no multiple of any block size used here, so the ciphertext starts at an
    // unaligned offset within the buffer.
    const Bytes prefix{0x30, 0x82, 0x01, 0x00, 0x80};
    for (const Case& c : cases) {
        for (std::size_t length : {0, 1, 7, 8, 15, 16, 17, 1000}) {
            SCOPED_TRACE(testing::Message() << "algorithm " << algorithmOf(c.cipher) << " key " << c.keyLength
                                            << " length " << length);
            Bytes key(c.keyLength, 0x5a), iv(c.ivLength, 0x11), data(length);
            for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(i * 7);
            QIVKRYKey k = rawKey(c.cipher, key);
            Bytes expected = prefix;
            const Bytes alone = bytesOf(crypt(true, c.cipher, k, iv, true, data));
            expected.insert(expected.end(), alone.begin(), alone.end());
            // Checked first because callers size buffers from this figure. It has to include the
            // padding and match the real length exactly, not just bound it.
            ASSERT_EQ(QIVKRYUtility::encryptedLength(algorithmOf(c.cipher), length), alone.size());

            QIVASNBuffer appended;
            appended.append(view(prefix));
            // Room is counted on top of the bytes already held, so the buffer has space for the
            // prefix plus the ciphertext and no more is asked for.
            appended.reserve(alone.size());
            // Taken after reserve, which may itself move the storage. From here on, a changed
            // address means that the cipher made the buffer reallocate.
            const unsigned char* before = appended.data();
            QIVKRYUtility::encryptDataInto(k, view(iv), view(data), appended, nullptr);
            EXPECT_EQ(Bytes(appended.data(), appended.data() + appended.length()), expected);
            EXPECT_EQ(appended.data(), before) << "the buffer grew";

            QIVASNBuffer inPlace;
            inPlace.append(view(prefix));
            inPlace.append(view(data));
            // The plaintext's own bytes are reused, so only the difference is needed: 17 bytes
            // under AES become 32, which takes 15 more. For RC4 the difference is 0.
            inPlace.reserve(alone.size() - length);
            before = inPlace.data();
            // Everything from the offset to the end of the buffer is taken as plaintext and
            // replaced by its ciphertext; the bytes before the offset stay.
            QIVKRYUtility::encryptDataInPlace(k, view(iv), inPlace, prefix.size(), nullptr);
            EXPECT_EQ(Bytes(inPlace.data(), inPlace.data() + inPlace.length()), expected);
            EXPECT_EQ(inPlace.data(), before) << "the buffer grew";
        }
    }
    // Nothing to encrypt past the end; a refused key leaves the prefix alone.
    QIVKRYKey aes = rawKey(Cipher::AES, Bytes(16, 1));
    QIVASNBuffer out;
    out.append(view(prefix));
    // The buffer holds 5 bytes, so offset 6 lies past its end and is refused.
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::encryptDataInPlace(aes, view(Bytes(16)), out, 6, nullptr); }),
              QIVKRY_E_ARGUMENT);
    out.append(view(Bytes(20, 3)));
    // The buffer now holds 25 bytes and the plaintext is said to start at 2. An 8-byte IV does not
    // fit AES, whose block is 16 bytes.
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::encryptDataInPlace(aes, view(Bytes(8)), out, 2, nullptr); }),
              QIVKRY_E_IV_LENGTH);
    // After the refusal only the 2 bytes before the offset remain: the 23 bytes that were to be
    // encrypted are dropped, so no plaintext is left where ciphertext was expected.
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), Bytes(prefix.begin(), prefix.begin() + 2));
}

TEST(SymmetricTest, OutParameterReceivesACopy) {
    QIVKRYKey key = rawKey(Cipher::AES, Bytes(16, 1));
    Bytes iv(16, 2), data(20, 3);
    QIVBuffer out;
    QIVBuffer result = QIVKRYUtility::encryptData_AESCBC(key, view(iv), true, view(data), &out, nullptr);
    EXPECT_EQ(result, out);
    // 20 bytes are padded up to two AES blocks.
    EXPECT_EQ(out.getLength(), 32u);
}

TEST(SymmetricTest, CorruptPaddingFailsAsDecryptError) {
    QIVKRYKey key = rawKey(Cipher::AES, Bytes(16, 1));
    Bytes iv(16, 2);
    // 5 bytes are padded with eleven bytes of value 11 to a single block, so the IV is the block
    // that precedes the last one.
    QIVBuffer encrypted = crypt(true, Cipher::AES, key, iv, true, Bytes(5, 9));
    Bytes tampered = bytesOf(encrypted);
    // The last byte of the previous block (the IV here) flips the pad byte.
    Bytes badIv = iv;
    // In CBC, a bit flipped in the preceding block flips the same bit of the decrypted block. The
    // final pad byte 0x0b becomes 0x4b, or 75, which is more than a 16-byte block can hold.
    badIv[15] ^= 0x40;
    EXPECT_EQ(errorOf([&] { crypt(false, Cipher::AES, key, badIv, true, tampered); }), QIVKRY_E_DECRYPT);
}

// Deciphering into a buffer takes the ciphertext in pieces of any length
// (a peer's BER segments), and takes the padding off as PKCS #5 has it.
TEST(SymmetricTest, DecryptingIntoTakesPiecesAndChecksThePadding) {
    QIVKRYKey key = rawKey(Cipher::AES, Bytes(16, 1));
    const Bytes iv(16, 2);
    Bytes data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13);
    QIVASNBuffer ciphertext;
    QIVKRYUtility::encryptDataInto(key, view(iv), view(data), ciphertext, nullptr);
    // The ciphertext is 1008 bytes long. Pieces of 1 and 7 split blocks across pieces, 16 matches
    // the block size, 100 leaves a last piece of 8 bytes, and the final value passes it whole.
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(16), std::size_t(100), ciphertext.length()}) {
        SCOPED_TRACE(piece);
        std::vector<QIVASNCBuffer> pieces;
        for (std::size_t at = 0; at < ciphertext.length(); at += piece)
            pieces.push_back(QIVASNCBuffer(ciphertext.data() + at, std::min(piece, ciphertext.length() - at)));
        QIVASNBuffer plain;
        // A byte already in the buffer shows that the plaintext is appended after it and not
        // written over it.
        plain.append('>');
        QIVKRYUtility::decryptDataInto(key, view(iv), QIVASNSegments(pieces.data(), pieces.size()), plain, nullptr);
        ASSERT_EQ(plain.length(), data.size() + 1);
        EXPECT_EQ(Bytes(plain.data() + 1, plain.data() + plain.length()), data);
    }
    // Last blocks enciphered as they stand, then deciphered as padded.
    const struct {
        const char* last;  // the last block's final bytes
        // 0 cannot be confused with a valid result: the plaintext is 32 bytes and padding removes
        // at most 16 of them.
        std::size_t kept;  // the plaintext's length, or 0 when the padding is refused
    } pads[] = {
        {"04 04 04 04", 28}, {"01", 31}, {"10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10", 16},
        {"00", 0}, {"11", 0}, {"03 04 04 04", 0}, {"04 04 04 05", 0},
    };
    for (const auto& p : pads) {
        SCOPED_TRACE(p.last);
        Bytes plain(32, 0x61);
        const Bytes last = hex(p.last);
        // Overwrites the tail of the 32 bytes. The last byte states how many pad bytes there are,
        // and each of them must have that value. "04 04 04 04" leaves 28 bytes; "03 04 04 04"
        // fails because the fourth byte from the end is not 04. A count of 0, or of 17 (hex 11),
        // is out of range.
        std::copy(last.begin(), last.end(), plain.end() - static_cast<long>(last.size()));
        // Encrypted without padding, so the chosen tail reaches the decrypting side exactly as
        // written.
        const Bytes raw = bytesOf(crypt(true, Cipher::AES, key, iv, false, plain));
        QIVASNBuffer out;
        const int error = errorOf([&] { QIVKRYUtility::decryptDataInto(key, view(iv), view(raw), out, nullptr); });
        if (p.kept == 0) {
            EXPECT_EQ(error, QIVKRY_E_DECRYPT);
            // A refusal must hand over nothing, not even the first block, whose content does not
            // depend on the padding.
            EXPECT_EQ(out.length(), 0u);
        } else {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), Bytes(plain.begin(), plain.begin() + p.kept));
        }
    }
}

// The room a cipher takes in a buffer is exactly what its result can need:
// a buffer reserved for that (a message measured before it is written)
// does not grow, which would double its capacity.
TEST(SymmetricTest, CipheringIntoAReservedBufferDoesNotGrowIt) {
    QIVKRYKey key = rawKey(Cipher::AES, Bytes(16, 1));
    // 4101 bytes is 256 full blocks and 5 bytes, so the ciphertext takes 257 * 16 = 4112 bytes.
    const Bytes iv(16, 2), data(4096 + 5, 0x33);
    QIVASNBuffer ciphertext;
    ciphertext.reserve(QIVKRYUtility::encryptedLength(QIVKRYKey::KEYALG_AES, data.size()));
    const unsigned char* room = ciphertext.data();
    QIVKRYUtility::encryptDataInto(key, view(iv), view(data), ciphertext, nullptr);
    EXPECT_EQ(ciphertext.data(), room);
    QIVASNBuffer plain;
    // The room covers the ciphertext's 4112 bytes although only 4101 remain, because the pad bytes
    // are known only after the last block has been decrypted.
    plain.reserve(ciphertext.length());
    room = plain.data();
    QIVKRYUtility::decryptDataInto(key, view(iv), ciphertext.view(), plain, nullptr);
    EXPECT_EQ(plain.data(), room);
    EXPECT_EQ(plain.length(), data.size());
}

TEST(SymmetricTest, LengthAndKindChecks) {
    struct Case {
        const char* name;
        Cipher cipher;
        // Kept apart from the cipher so that a key can be labelled for a different one. In "aes
        // key for des" the length of 8 suits DES, which leaves the label as the only thing wrong.
        QIVKRYKey::KeyAlgorithm keyAlgorithm;
        std::size_t keyLength, ivLength, dataLength;
        bool padding;
        unsigned rc2Bits;
        unsigned long error;
    } cases[] = {
        {"des key 7", Cipher::DES, QIVKRYKey::KEYALG_DES, 7, 8, 8, true, 0, QIVKRY_E_KEY_LENGTH},
        {"des key 9", Cipher::DES, QIVKRYKey::KEYALG_DES, 9, 8, 8, true, 0, QIVKRY_E_KEY_LENGTH},
        {"3des key 16", Cipher::DES3, QIVKRYKey::KEYALG_DES3, 16, 8, 8, true, 0, QIVKRY_E_KEY_LENGTH},
        {"aes key 24", Cipher::AES, QIVKRYKey::KEYALG_AES, 24, 16, 16, true, 0, QIVKRY_E_KEY_LENGTH},
        {"aes key 0", Cipher::AES, QIVKRYKey::KEYALG_AES, 0, 16, 16, true, 0, QIVKRY_E_KEY_LENGTH},
        {"rc2 key 0", Cipher::RC2, QIVKRYKey::KEYALG_RC2, 0, 8, 8, true, 0, QIVKRY_E_KEY_LENGTH},
        {"rc2 key 129", Cipher::RC2, QIVKRYKey::KEYALG_RC2, 129, 8, 8, true, 0, QIVKRY_E_KEY_LENGTH},
        {"rc4 key 257", Cipher::RC4, QIVKRYKey::KEYALG_RC4, 257, 0, 8, false, 0, QIVKRY_E_KEY_LENGTH},
        {"des empty iv", Cipher::DES, QIVKRYKey::KEYALG_DES, 8, 0, 8, true, 0, QIVKRY_E_IV_LENGTH},
        {"aes iv 8", Cipher::AES, QIVKRYKey::KEYALG_AES, 16, 8, 16, true, 0, QIVKRY_E_IV_LENGTH},
        {"rc2 iv 16", Cipher::RC2, QIVKRYKey::KEYALG_RC2, 16, 16, 8, true, 0, QIVKRY_E_IV_LENGTH},
        {"rc2 bits 1025", Cipher::RC2, QIVKRYKey::KEYALG_RC2, 16, 8, 8, true, 1025, QIVKRY_E_ARGUMENT},
        {"aes key for des", Cipher::DES, QIVKRYKey::KEYALG_AES, 8, 8, 8, true, 0, QIVKRY_E_KEY},
        {"no padding, part block", Cipher::AES, QIVKRYKey::KEYALG_AES, 16, 16, 17, false, 0, QIVKRY_E_DATA_LENGTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built outside errorOf, so construction has to accept every length in the table, 0
        // included. The length is judged when the key is used with a cipher.
        QIVKRYKey key(QIVKRYKey::KEYTYPE_SECRET, c.keyAlgorithm, QIVKRYKey::KEYFORMAT_RAW,
                      view(Bytes(c.keyLength, 0x33)));
        Bytes iv(c.ivLength), data(c.dataLength);
        EXPECT_EQ(errorOf([&] { crypt(true, c.cipher, key, iv, c.padding, data, c.rc2Bits); }), c.error);
    }
    // Decryption needs whole blocks even with padding; an empty key is refused.
    QIVKRYKey des = rawKey(Cipher::DES, Bytes(8, 1));
    // 12 bytes is one and a half DES blocks, which no encryption could have produced.
    EXPECT_EQ(errorOf([&] { crypt(false, Cipher::DES, des, Bytes(8), true, Bytes(12)); }), QIVKRY_E_DATA_LENGTH);
    EXPECT_EQ(errorOf([&] { crypt(true, Cipher::DES, QIVKRYKey(), Bytes(8), true, Bytes(8)); }), QIVKRY_E_KEY);
    // An RSA private key offered to AES is refused for its kind, with the same code as an empty
    // key.
    EXPECT_EQ(errorOf([&] { crypt(true, Cipher::AES, rsa().privateKey, Bytes(16), true, Bytes(8)); }), QIVKRY_E_KEY);
}

// Starting from the valid combination of secret, DES and raw, each call changes one argument.
// Unlike a wrong length, these are refused by the constructor itself.
TEST(SymmetricTest, RawKeysRefuseOtherTypesAndFormats) {
    Bytes bytes(8, 1);
    EXPECT_EQ(errorOf([&] { QIVKRYKey(QIVKRYKey::KEYTYPE_PRIVATE, QIVKRYKey::KEYALG_DES, QIVKRYKey::KEYFORMAT_RAW, view(bytes)); }),
              QIVKRY_E_KEY);
    EXPECT_EQ(errorOf([&] { QIVKRYKey(QIVKRYKey::KEYTYPE_SECRET, QIVKRYKey::KEYALG_RSA, QIVKRYKey::KEYFORMAT_RAW, view(bytes)); }),
              QIVKRY_E_KEY);
    EXPECT_EQ(errorOf([&] { QIVKRYKey(QIVKRYKey::KEYTYPE_SECRET, QIVKRYKey::KEYALG_DES, QIVKRYKey::KEYFORMAT_NONE, view(bytes)); }),
              QIVKRY_E_KEY);
}

// DES key bytes carry seven key bits and one parity bit, set so that the number of ones is odd:
// 0x01 passes and 0x03 does not.
bool oddParity(unsigned char byte) {
    int ones = 0;
    for (int i = 0; i < 8; ++i) ones += (byte >> i) & 1;
    return ones % 2 == 1;
}

TEST(SymmetricTest, GeneratedKeysAndIvs) {
    QIVBuffer iv;
    struct Case {
        const char* name;
        // The keys are generated while the table is initialised, and a braced list is evaluated
        // from left to right, so the order of the rows decides which generator writes the shared
        // IV last.
        QIVKRYKey key;
        std::size_t keyLength, ivLength;
    } cases[] = {
        {"rc2 40", QIVKRYUtility::generateKey_RC2(40, &iv, nullptr), 5, 8},
        {"rc2 128", QIVKRYUtility::generateKey_RC2(128, &iv, nullptr), 16, 8},
        {"aes 128", QIVKRYUtility::generateKey_AES(128, &iv, nullptr), 16, 16},
        {"aes 256", QIVKRYUtility::generateKey_AES(256, &iv, nullptr), 32, 16},
        {"des", QIVKRYUtility::generateKey_DES(&iv, nullptr), 8, 8},
        {"3des", QIVKRYUtility::generateKey_DES3KEY(&iv, nullptr), 24, 8},
        {"rc4 128", QIVKRYUtility::generateKey_RC4(128, nullptr), 16, 8},
    };
    // Each generator overwrote the shared IV; the last IV came from 3DES.
    EXPECT_EQ(iv.getLength(), 8u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QIVBuffer blob = c.key.getKeyBlob();
        EXPECT_EQ(blob.getLength(), c.keyLength);
        EXPECT_TRUE(blob.isSecure());
        EXPECT_EQ(c.key.getKeyType(), QIVKRYKey::KEYTYPE_SECRET);
        EXPECT_EQ(c.key.getKeyFormat(), QIVKRYKey::KEYFORMAT_RAW);
    }
    // Picks the DES and triple-DES rows by position, so these indexes, and the 3 used for AES-256
    // below, must follow any change in the order of the table.
    for (const Case* c : {&cases[4], &cases[5]}) {
        QIVBuffer blob = c->key.getKeyBlob();
        for (std::size_t i = 0; i < blob.getLength(); ++i) EXPECT_TRUE(oddParity(blob.getValue()[i])) << c->name << " byte " << i;
    }
    QIVBuffer iv2;
    QIVKRYKey again = QIVKRYUtility::generateKey_AES(256, &iv2, nullptr);
    // Two generated 256-bit keys must differ; equal ones would mean the bytes are not random.
    EXPECT_FALSE(again.getKeyBlob() == cases[3].key.getKeyBlob());
    // A generated key works with its cipher.
    Bytes data(33, 7);
    QIVBuffer encrypted = QIVKRYUtility::encryptData_AESCBC(again, iv2.get(), true, view(data), nullptr, nullptr);
    EXPECT_EQ(bytesOf(QIVKRYUtility::decryptData_AESCBC(again, iv2.get(), true, encrypted.get(), nullptr, nullptr)), data);
}

TEST(SymmetricTest, GeneratorArgumentChecks) {
    QIVBuffer iv;
    // 192 bits is refused, in line with the 24-byte AES key refused on encryption.
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::generateKey_AES(192, &iv, nullptr); }), QIVKRY_E_ARGUMENT);
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::generateKey_RC2(0, &iv, nullptr); }), QIVKRY_E_ARGUMENT);
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::generateKey_RC2(44, &iv, nullptr); }), QIVKRY_E_ARGUMENT);
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::generateKey_RC2(1032, &iv, nullptr); }), QIVKRY_E_ARGUMENT);
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::generateKey_RC4(2056, nullptr); }), QIVKRY_E_ARGUMENT);
    // The IV pointer is required by these generators, since the caller would otherwise have no IV
    // to go with the key.
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::generateKey_DES(nullptr, nullptr); }), QIVKRY_E_ARGUMENT);
    EXPECT_EQ(errorOf([&] { QIVKRYUtility::generateKey_AES(128, nullptr, nullptr); }), QIVKRY_E_ARGUMENT);
}

TEST(SymmetricTest, KeyCopiesShareTheBytesAndOutliveTheOriginal) {
    QIVKRYKey copy;
    {
        QIVKRYKey original = rawKey(Cipher::DES, hex("0123456789abcdef"));
        // The original is destroyed right after this assignment, so the bytes read below must be
        // kept alive by the copy alone.
        copy = original;
    }
    EXPECT_EQ(toHex(copy.getKeyBlob()), "0123456789abcdef");
    // An RSA public key has no raw bytes to hand out, so asking for them is an error and does not
    // give an empty buffer.
    EXPECT_EQ(errorOf([] { rsa().publicKey.getKeyBlob(); }), QIVKRY_E_KEY);
    EXPECT_TRUE(QIVKRYKey().isEmpty());
}

}  // namespace
