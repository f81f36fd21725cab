// QIVKRYUtility: the static cryptographic operations of the platform.
//
// Conventions shared by every operation:
//  - `factory` chooses the OpenSSL context (provider) the operation runs in;
//    null means the library's own software context. Keys on a token are used
//    through the token whatever the factory.
//  - Inputs are read in place from their views; nothing is changed.
//  - `out`, where an operation has one, may be null; when given it receives
//    a copy of the result that the operation also returns.
//  - Failures throw QIVException with a QIVKRY_E_ code (qivkryerror.h), or
//    std::bad_alloc. Key and IV lengths are checked before OpenSSL is called.
//  - Results that hold key bytes or decrypted keys come in buffers that wipe
//    themselves.
#ifndef QIV_CRYPTO_QIVKRYUTILITY_H
#define QIV_CRYPTO_QIVKRYUTILITY_H

#include <cstddef>

#include "platform/asn1/qivasnbuffer.h"
#include "platform/asn1/qivasnsegments.h"
#include "platform/crypto/qivkryfactory.h"
#include "platform/crypto/qivkrykey.h"
#include "platform/sys/qivbuffer.h"

class QIVASNEncryptedPrivateKeyInfo;
class QIVASNPrivateKeyInfo;
class QIVASNSubjectPublicKeyInfo;
class QIVASNx509Certificate;

class QIVKRYUtility {
public:
    QIVKRYUtility() = delete;

    // --- Digests of data in one piece or in several, in order: the digest
    // bytes (16, 16 and 20). With `copyTo`, the data is also appended to it
    // as it is digested, so that large data is read from memory once for
    // both.
    static QIVBuffer digestData_MD5(const QIVASNSegments& data, const QIVKRYAlgorithmFactory* factory,
                                    QIVASNBuffer* copyTo = nullptr);
    static QIVBuffer digestData_MD2(const QIVASNSegments& data, const QIVKRYAlgorithmFactory* factory,
                                    QIVASNBuffer* copyTo = nullptr);
    static QIVBuffer digestData_SHA1(const QIVASNSegments& data, const QIVKRYAlgorithmFactory* factory,
                                     QIVASNBuffer* copyTo = nullptr);

    // --- RSA PKCS#1 v1.5 signatures (block type 1) over the DigestInfo of
    // the data's digest. A token key signs through the token.
    static QIVBuffer signData_MD5WithRSA(const QIVKRYKey& privateKey, const QIVASNCBuffer& data,
                                         const QIVKRYAlgorithmFactory* factory);
    static QIVBuffer signData_MD2WithRSA(const QIVKRYKey& privateKey, const QIVASNCBuffer& data,
                                         const QIVKRYAlgorithmFactory* factory);
    static QIVBuffer signData_SHA1WithRSA(const QIVKRYKey& privateKey, const QIVASNCBuffer& data,
                                          const QIVKRYAlgorithmFactory* factory);
    // True when `signature` is the PKCS#1 v1.5 signature, under the public
    // key, of the DER DigestInfo (NULL parameters) of the data's digest. A
    // signature that does not verify, or has the wrong length, gives false; a
    // key that is not a public RSA key throws.
    static bool verifyData_MD5WithRSA(const QIVKRYKey& publicKey, const QIVASNSegments& data,
                                      const QIVASNCBuffer& signature, const QIVKRYAlgorithmFactory* factory);
    static bool verifyData_MD2WithRSA(const QIVKRYKey& publicKey, const QIVASNSegments& data,
                                      const QIVASNCBuffer& signature, const QIVKRYAlgorithmFactory* factory);
    static bool verifyData_SHA1WithRSA(const QIVKRYKey& publicKey, const QIVASNSegments& data,
                                       const QIVASNCBuffer& signature, const QIVKRYAlgorithmFactory* factory);

    // --- RSA PKCS#1 v1.5 on raw bytes (at most modulus - 11 of them).
    // With a public key: encryption (block type 2), for key transport. With a
    // private key: the private-key operation with block type 1, i.e. a
    // signature when `data` is a DER DigestInfo.
    static QIVBuffer encryptData_RSAPKCS(const QIVKRYKey& key, const QIVASNCBuffer& data, QIVBuffer* out,
                                         const QIVKRYAlgorithmFactory* factory);
    // Decryption (block type 2) with a private key. Bad padding throws
    // QIVKRY_E_DECRYPT, so this form must not be exposed to a peer who can
    // observe the failure: key transport uses unwrapKey_RSAPKCS.
    static QIVBuffer decryptData_RSAPKCS(const QIVKRYKey& privateKey, const QIVASNCBuffer& data, QIVBuffer* out,
                                         const QIVKRYAlgorithmFactory* factory);
    // Key-transport decryption with implicit rejection: always `keyLength`
    // bytes. When the padding is bad or the plaintext is not `keyLength`
    // bytes long, the result is a pseudo-random key derived from the private
    // key and the ciphertext (the same for the same ciphertext), chosen
    // without a branch on the outcome, so that the caller cannot tell a wrong
    // key from bad padding and must let the content decryption fail instead.
    // `keyLength` must be 1 to modulus - 11 (else QIVKRY_E_ARGUMENT).
    static QIVBuffer unwrapKey_RSAPKCS(const QIVKRYKey& privateKey, const QIVASNCBuffer& data,
                                       std::size_t keyLength, const QIVKRYAlgorithmFactory* factory);
    // The same for a cipher whose key length the message does not state
    // (RC4): a plaintext of `minLength` to `maxLength` bytes is the key, and
    // the replacement is `maxLength` bytes long. 1 <= minLength <= maxLength
    // <= modulus - 11.
    static QIVBuffer unwrapKey_RSAPKCS(const QIVKRYKey& privateKey, const QIVASNCBuffer& data,
                                       std::size_t minLength, std::size_t maxLength,
                                       const QIVKRYAlgorithmFactory* factory);

    // --- Key and IV generation from the OpenSSL random generator of the
    // factory's context. `iv` must not be null; it receives the IV bytes.
    // RC2: keyBits a multiple of 8 from 8 to 1024. AES: 128 or 256. RC4: a
    // multiple of 8 from 8 to 2048. DES keys carry odd parity.
    static QIVKRYKey generateKey_RC2(unsigned keyBits, QIVBuffer* iv, const QIVKRYAlgorithmFactory* factory);
    static QIVKRYKey generateKey_AES(unsigned keyBits, QIVBuffer* iv, const QIVKRYAlgorithmFactory* factory);
    static QIVKRYKey generateKey_DES(QIVBuffer* iv, const QIVKRYAlgorithmFactory* factory);
    static QIVKRYKey generateKey_DES3KEY(QIVBuffer* iv, const QIVKRYAlgorithmFactory* factory);
    static QIVKRYKey generateKey_RC4(unsigned keyBits, const QIVKRYAlgorithmFactory* factory);

    // --- Symmetric encryption in CBC mode with an 8-byte (16 for AES) IV.
    // `padding` true applies PKCS#5 padding; false requires whole blocks.
    // The key must be a raw key of the family's algorithm: DES 8 bytes,
    // triple DES 24 bytes (three keys, EDE), RC2 1 to 128 bytes, AES 16 or 32
    // bytes. RC2's effective key bits are `effectiveKeyBits` (1 to 1024), or
    // 8 times the key length when 0.
    static QIVBuffer encryptData_DESCBCIV8(const QIVKRYKey& key, const QIVASNCBuffer& iv, bool padding,
                                           const QIVASNCBuffer& data, QIVBuffer* out,
                                           const QIVKRYAlgorithmFactory* factory);
    static QIVBuffer decryptData_DESCBCIV8(const QIVKRYKey& key, const QIVASNCBuffer& iv, bool padding,
                                           const QIVASNCBuffer& data, QIVBuffer* out,
                                           const QIVKRYAlgorithmFactory* factory);
    static QIVBuffer encryptData_DES3KEYEDECBCIV8(const QIVKRYKey& key, const QIVASNCBuffer& iv, bool padding,
                                                  const QIVASNCBuffer& data, QIVBuffer* out,
                                                  const QIVKRYAlgorithmFactory* factory);
    static QIVBuffer decryptData_DES3KEYEDECBCIV8(const QIVKRYKey& key, const QIVASNCBuffer& iv, bool padding,
                                                  const QIVASNCBuffer& data, QIVBuffer* out,
                                                  const QIVKRYAlgorithmFactory* factory);
    static QIVBuffer encryptData_RC2CBCIV8(const QIVKRYKey& key, const QIVASNCBuffer& iv, bool padding,
                                           const QIVASNCBuffer& data, QIVBuffer* out,
                                           const QIVKRYAlgorithmFactory* factory, unsigned effectiveKeyBits = 0);
    static QIVBuffer decryptData_RC2CBCIV8(const QIVKRYKey& key, const QIVASNCBuffer& iv, bool padding,
                                           const QIVASNCBuffer& data, QIVBuffer* out,
                                           const QIVKRYAlgorithmFactory* factory, unsigned effectiveKeyBits = 0);
    static QIVBuffer encryptData_AESCBC(const QIVKRYKey& key, const QIVASNCBuffer& iv, bool padding,
                                        const QIVASNCBuffer& data, QIVBuffer* out,
                                        const QIVKRYAlgorithmFactory* factory);
    // Encrypts with the raw key's own cipher as the functions here do (CBC
    // with padding, RC4 as it is, RC2 with 8 effective bits a key byte),
    // appending the ciphertext to `out` in place: a large content then goes
    // straight where it is kept instead of through a buffer of its own.
    // Throws as they do; `out` is then as it was.
    static void encryptDataInto(const QIVKRYKey& key, const QIVASNCBuffer& iv, const QIVASNCBuffer& data,
                                QIVASNBuffer& out, const QIVKRYAlgorithmFactory* factory);
    // The same encryption of the bytes of `out` from `start` to its end,
    // where they lie: the ciphertext replaces them and its padding is
    // appended, so that a plaintext written where its ciphertext goes is
    // never copied. Throws as the functions here do, and for a `start` past
    // the end or a buffer without bytes of its own; `out` is then cut back
    // to `start` (its plaintext is lost).
    static void encryptDataInPlace(const QIVKRYKey& key, const QIVASNCBuffer& iv, QIVASNBuffer& out,
                                   std::size_t start, const QIVKRYAlgorithmFactory* factory);
    // Its inverse: the plaintext appended to `out` in place (a content of
    // the message's size is decrypted straight where it is handed on). The
    // ciphertext may come in pieces of any length, deciphered in order.
    static void decryptDataInto(const QIVKRYKey& key, const QIVASNCBuffer& iv, const QIVASNSegments& data,
                                QIVASNBuffer& out, const QIVKRYAlgorithmFactory* factory);
    // How many bytes encryptDataInto makes of `length` bytes with a key of
    // `algorithm`: padded up to the next whole block (always one byte of
    // padding at least) for the block ciphers, as many for RC4.
    static std::size_t encryptedLength(QIVKRYKey::KeyAlgorithm algorithm, std::size_t length);
    static QIVBuffer decryptData_AESCBC(const QIVKRYKey& key, const QIVASNCBuffer& iv, bool padding,
                                        const QIVASNCBuffer& data, QIVBuffer* out,
                                        const QIVKRYAlgorithmFactory* factory);
    // RC4 with a raw RC4 key of 1 to 256 bytes; the two directions are the same.
    static QIVBuffer encryptData_RC4(const QIVKRYKey& key, const QIVASNCBuffer& data, QIVBuffer* out,
                                     const QIVKRYAlgorithmFactory* factory);
    static QIVBuffer decryptData_RC4(const QIVKRYKey& key, const QIVASNCBuffer& data, QIVBuffer* out,
                                     const QIVKRYAlgorithmFactory* factory);

    // --- Key conversion. Each input must be exactly one DER encoding.
    // SubjectPublicKeyInfo -> public key (any algorithm; RSA operations
    // refuse the others).
    static QIVKRYKey convertPublicKey(const QIVASNCBuffer& subjectPublicKeyInfo,
                                      const QIVKRYAlgorithmFactory* factory = nullptr);
    // PKCS#8 PrivateKeyInfo -> private key.
    static QIVKRYKey convertPrivateKey(const QIVASNCBuffer& privateKeyInfo,
                                       const QIVKRYAlgorithmFactory* factory = nullptr);
    // The password text's bytes (no terminating NUL) in a wiped buffer; a null
    // text gives an empty buffer.
    static QIVBuffer getPasswordAsBuffer(const char* password);
    // Decrypts a PKCS#8 EncryptedPrivateKeyInfo (PBES1, PKCS#12 PBE or PBES2)
    // with the password bytes; the DER PrivateKeyInfo in a wiped buffer. A
    // wrong password throws QIVKRY_E_DECRYPT.
    static QIVBuffer getPrivateKeyInfo(const QIVASNCBuffer& encryptedPrivateKeyInfo, const QIVBuffer& password,
                                       const QIVKRYAlgorithmFactory* factory);

    // The same for the ASN.1 objects: each writes the object's DER and runs
    // the form above. An object that does not encode throws QIVKRY_E_DECODE.
    static QIVKRYKey convertPublicKey(const QIVASNSubjectPublicKeyInfo& subjectPublicKeyInfo,
                                      const QIVKRYAlgorithmFactory* factory = nullptr);
    static QIVKRYKey convertPrivateKey(const QIVASNPrivateKeyInfo& privateKeyInfo,
                                       const QIVKRYAlgorithmFactory* factory = nullptr);
    // Fills `out` (cleared first) with the decrypted PrivateKeyInfo.
    static void getPrivateKeyInfo(const QIVASNEncryptedPrivateKeyInfo& encryptedPrivateKeyInfo,
                                  const QIVBuffer& password, QIVASNPrivateKeyInfo& out,
                                  const QIVKRYAlgorithmFactory* factory);

    // --- Base64 (RFC 4648 alphabet with '=' padding); line breaks and other
    // white space are skipped. Anything else throws QIVKRY_E_DECODE.
    static QIVBuffer decodeData_BASE64(const QIVASNCBuffer& text, const QIVKRYAlgorithmFactory* factory);

    // --- True when the DER certificate's issuer equals its subject and its
    // signature verifies under its own public key. A certificate that does
    // not decode, or whose signature algorithm is not supported, is not
    // self-signed.
    static bool isSelfSigned(const QIVASNCBuffer& certificate, const QIVKRYAlgorithmFactory* factory);
    // The same over the certificate's own bytes (its encoding when it was
    // built field by field).
    static bool isSelfSigned(const QIVASNx509Certificate& certificate, const QIVKRYAlgorithmFactory* factory);
};

#endif
