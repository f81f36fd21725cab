// QIVTRELKry: the message engine's one door to the platform's cryptography.
// Static operations only. Every one returns a status (TREL_S_SUCCESS for
// success), takes the environment's algorithm factory last, and writes its
// outputs only on success. Platform exceptions become the statuses listed;
// what an operation does not catch (noted below) passes to the caller.
#ifndef TREL_PKCS7_QIVKRY_H
#define TREL_PKCS7_QIVKRY_H

#include <cstddef>

#include "platform/asn1/qivasnalgorithmid.h"
#include "platform/asn1/qivasnbuffer.h"
#include "platform/asn1/qivasnsegments.h"
#include "platform/crypto/qivkryfactory.h"
#include "platform/crypto/qivkrykey.h"
#include "platform/sys/qivbuffer.h"
#include "trel_idup.h"

class QIVTRELKry {
public:
    QIVTRELKry() = delete;

    // RSA PKCS #1 v1.5 signature of `data` with the digest of
    // `digestAlgorithm` (MD5, MD2 or SHA-1; else TREL_S_DIGEST_NOT_SIGNABLE
    // at once). A token key (`useSignInterface`) signs through the platform's
    // sign operation; a software key signs the DER DigestInfo it builds here.
    // TREL_S_SUCCESS, TREL_S_DIGEST_NOT_SIGNABLE, TREL_S_DIGEST_FAILED,
    // TREL_S_SIGN_FAILED, TREL_S_NO_MEMORY.
    // `digestEncryptionAlgorithm` is not used.
    [[nodiscard]] static OM_uint32 sign(bool useSignInterface, const QIVASNAlgorithmID& digestAlgorithm,
                                        const QIVASNAlgorithmID& digestEncryptionAlgorithm, const QIVKRYKey& privateKey,
                                        const QIVASNCBuffer& data, QIVBuffer& signature,
                                        const QIVKRYAlgorithmFactory* factory);

    // Fresh content keys and IVs; outputs cleared and filled. Always
    // TREL_S_SUCCESS: a platform failure passes to the caller as an
    // exception. The key outputs should be buffers of a non-zero security
    // type (wiped).
    [[nodiscard]] static OM_uint32 generateKey_RC2(unsigned keyBits, QIVASNBuffer& iv, QIVASNBuffer& key,
                                                   const QIVKRYAlgorithmFactory* factory);
    // Generated without the factory: the environment's provider choice does
    // not apply to RC4 keys.
    [[nodiscard]] static OM_uint32 generateKey_RC4(unsigned keyBits, QIVASNBuffer& key,
                                                   const QIVKRYAlgorithmFactory* factory);
    [[nodiscard]] static OM_uint32 generateKey_DES(QIVASNBuffer& key, QIVASNBuffer& iv,
                                                   const QIVKRYAlgorithmFactory* factory);
    [[nodiscard]] static OM_uint32 generateKey_DES3KEY(QIVASNBuffer& key, QIVASNBuffer& iv,
                                                       const QIVKRYAlgorithmFactory* factory);
    [[nodiscard]] static OM_uint32 generateKey_AES(unsigned keyBits, QIVASNBuffer& iv, QIVASNBuffer& key,
                                                   const QIVKRYAlgorithmFactory* factory);

    // Content-key transport under a recipient's public key: TREL_S_SUCCESS,
    // TREL_S_ENCRYPT_FAILED.
    [[nodiscard]] static OM_uint32 encryptData_RSAPKCS(const QIVKRYKey& publicKey, const QIVASNCBuffer& data,
                                                       QIVASNBuffer& out, const QIVKRYAlgorithmFactory* factory);
    // Content-key decryption with a private key into a new buffer (wiped
    // when released): TREL_S_SUCCESS, TREL_S_DECRYPT_FAILED, TREL_S_NO_MEMORY.
    // Bad padding is reported (TREL_S_DECRYPT_FAILED), so a caller that a
    // peer can observe should prefer unwrapKey_RSAPKCS.
    [[nodiscard]] static OM_uint32 decryptData_RSAPKCS(const QIVASNCBuffer& data, const QIVKRYKey& privateKey,
                                                       QIVASNBuffer** out, const QIVKRYAlgorithmFactory* factory);
    // Content-key decryption with implicit rejection: a key of `minLength`
    // to `maxLength` bytes (pseudo-random ones, `maxLength` of them, when
    // the padding or length is wrong, so that only the content decryption
    // can fail): TREL_S_SUCCESS, TREL_S_DECRYPT_FAILED, TREL_S_NO_MEMORY.
    [[nodiscard]] static OM_uint32 unwrapKey_RSAPKCS(const QIVASNCBuffer& data, const QIVKRYKey& privateKey,
                                                     std::size_t minLength, std::size_t maxLength, QIVASNBuffer** out,
                                                     const QIVKRYAlgorithmFactory* factory);

    // Content encryption. The IV comes from the algorithm's parameters: an
    // OCTET STRING, or for RC2 the RFC 2268 parameter (its version is not
    // used); RC4 reads none. Parameters that do not decode give an empty IV,
    // which the platform refuses (TREL_S_ENCRYPT_FAILED). TREL_S_SUCCESS,
    // TREL_S_ENCRYPT_FAILED.
    [[nodiscard]] static OM_uint32 encryptData_RC2CBCIV8(const QIVASNCBuffer& data, const QIVASNAlgorithmID& algorithm,
                                                         const QIVASNCBuffer& key, QIVBuffer& out,
                                                         const QIVKRYAlgorithmFactory* factory);
    [[nodiscard]] static OM_uint32 encryptData_RC4(const QIVASNCBuffer& data, const QIVASNAlgorithmID& algorithm,
                                                   const QIVASNCBuffer& key, QIVBuffer& out,
                                                   const QIVKRYAlgorithmFactory* factory);
    [[nodiscard]] static OM_uint32 encryptData_DESCBCIV8(const QIVASNCBuffer& data, const QIVASNAlgorithmID& algorithm,
                                                         const QIVASNCBuffer& key, QIVBuffer& out,
                                                         const QIVKRYAlgorithmFactory* factory);
    [[nodiscard]] static OM_uint32 encryptData_DES3KEYEDECBCIV8(const QIVASNCBuffer& data,
                                                                const QIVASNAlgorithmID& algorithm,
                                                                const QIVASNCBuffer& key, QIVBuffer& out,
                                                                const QIVKRYAlgorithmFactory* factory);
    [[nodiscard]] static OM_uint32 encryptData_AESCBC(const QIVASNCBuffer& data, const QIVASNAlgorithmID& algorithm,
                                                      const QIVASNCBuffer& key, QIVBuffer& out,
                                                      const QIVKRYAlgorithmFactory* factory);

    // Content encryption with the cipher of `cipher` (one of the families
    // above), the ciphertext appended to `out` in place instead of handed
    // back in a buffer of its own. It is the family's encryption, and its
    // trace scope is that operation's ("QIVTRELKry::encryptData_AESCBC"
    // and so on; none for what is not a cipher). TREL_S_SUCCESS,
    // TREL_S_ENCRYPT_FAILED.
    [[nodiscard]] static OM_uint32 encryptDataInto(QIVKRYKey::KeyAlgorithm cipher, const QIVASNCBuffer& data,
                                                   const QIVASNAlgorithmID& algorithm, const QIVASNCBuffer& key,
                                                   QIVASNBuffer& out, const QIVKRYAlgorithmFactory* factory);
    // The same encryption of the bytes of `out` from `start` to its end,
    // where they lie: the ciphertext replaces them and its padding is
    // appended (a plaintext written where its ciphertext goes is never
    // copied). The same trace scope. TREL_S_SUCCESS, or
    // TREL_S_ENCRYPT_FAILED with `out` cut back to `start`.
    [[nodiscard]] static OM_uint32 encryptDataInPlace(QIVKRYKey::KeyAlgorithm cipher,
                                                      const QIVASNAlgorithmID& algorithm, const QIVASNCBuffer& key,
                                                      QIVASNBuffer& out, std::size_t start,
                                                      const QIVKRYAlgorithmFactory* factory);
    // What encryptDataInto would give with this cipher, algorithm and key,
    // found by encrypting nothing: the key, the IV and the cipher are
    // checked, and nothing is written. No trace scope of its own: it is
    // part of its caller's work. TREL_S_SUCCESS, TREL_S_ENCRYPT_FAILED.
    [[nodiscard]] static OM_uint32 checkEncryption(QIVKRYKey::KeyAlgorithm cipher, const QIVASNAlgorithmID& algorithm,
                                                   const QIVASNCBuffer& key, const QIVKRYAlgorithmFactory* factory);

    // Content decryption, the same families: the plaintext appended to
    // `out` in place (a large content is decrypted straight into the buffer
    // that is handed on), from a ciphertext in one piece or in the segments
    // it came in. TREL_S_SUCCESS, TREL_S_DECRYPT_FAILED; `out` is as it was
    // on failure.
    [[nodiscard]] static OM_uint32 decryptData_RC2CBCIV8(const QIVASNCBuffer& key, const QIVASNAlgorithmID& algorithm,
                                                         const QIVASNSegments& data, QIVASNBuffer& out,
                                                         const QIVKRYAlgorithmFactory* factory);
    [[nodiscard]] static OM_uint32 decryptData_RC4(const QIVASNCBuffer& key, const QIVASNAlgorithmID& algorithm,
                                                   const QIVASNSegments& data, QIVASNBuffer& out,
                                                   const QIVKRYAlgorithmFactory* factory);
    [[nodiscard]] static OM_uint32 decryptData_DESCBCIV8(const QIVASNCBuffer& key, const QIVASNAlgorithmID& algorithm,
                                                         const QIVASNSegments& data, QIVASNBuffer& out,
                                                         const QIVKRYAlgorithmFactory* factory);
    [[nodiscard]] static OM_uint32 decryptData_DES3KEYEDECBCIV8(const QIVASNCBuffer& key,
                                                                const QIVASNAlgorithmID& algorithm,
                                                                const QIVASNSegments& data, QIVASNBuffer& out,
                                                                const QIVKRYAlgorithmFactory* factory);
    [[nodiscard]] static OM_uint32 decryptData_AESCBC(const QIVASNCBuffer& key, const QIVASNAlgorithmID& algorithm,
                                                      const QIVASNSegments& data, QIVASNBuffer& out,
                                                      const QIVKRYAlgorithmFactory* factory);

    // Digests of data in one piece or in several, into a new buffer:
    // TREL_S_SUCCESS, TREL_S_DIGEST_FAILED, TREL_S_NO_MEMORY. With `copyTo`,
    // the data is also appended to it as it is digested (read from memory
    // once for both).
    [[nodiscard]] static OM_uint32 digestData_MD5(const QIVASNSegments& data, QIVASNBuffer** out,
                                                  const QIVKRYAlgorithmFactory* factory,
                                                  QIVASNBuffer* copyTo = nullptr);
    [[nodiscard]] static OM_uint32 digestData_MD2(const QIVASNSegments& data, QIVASNBuffer** out,
                                                  const QIVKRYAlgorithmFactory* factory,
                                                  QIVASNBuffer* copyTo = nullptr);
    [[nodiscard]] static OM_uint32 digestData_SHA1(const QIVASNSegments& data, QIVASNBuffer** out,
                                                   const QIVKRYAlgorithmFactory* factory,
                                                   QIVASNBuffer* copyTo = nullptr);
};

#endif
