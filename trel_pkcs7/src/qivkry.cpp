/*
 * Turns requests to sign, digest, encrypt, decrypt and make keys into QIVKRYUtility calls, and
 * turns platform exceptions into status codes. The symmetric ciphers go through withKeyAndIV,
 * which decodes the IV from the algorithm's parameters, builds a secret key from raw bytes and
 * runs a small lambda under trelCatch. Digests and RSA key decryption go through intoNewBuffer,
 * which allocates the result for the caller. No state is kept between calls, so the methods can be
 * called in any order. Key generation is the exception to the status rule: it has no catch around
 * it.
 */
#include "trel_pkcs7/src/qivkry.h"

#include <memory>

#include "platform/crypto/qivkryutility.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7oid.h"
#include "trel_status.h"
#include "trel_utils/src/trelcatch.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_pkcs7/src/qivkry");

namespace {

// The IV that an algorithm's parameters carry, read into objects that the
// caller keeps alive while the view is used. Parameters that do not decode
// give an empty IV: the cipher then refuses it, which is a status.
class IVFromParameters {
public:
    // At most one of m_rc2 and m_octets is decoded, and m_iv is then read from it. Both are
    // members rather than locals so that they live as long as m_iv does.
    IVFromParameters(const QIVASNAlgorithmID& algorithm, QIVKRYKey::KeyAlgorithm cipher) {
        // RC4 is a stream cipher without an IV, so the parameters are not even looked at and m_iv
        // stays as constructed.
        if (cipher == QIVKRYKey::KEYALG_RC4) return;
        // RC2 parameters come in two shapes: a bare IV, or a structure that also holds a version
        // next to the IV. When neither is selected after decoding, m_iv is left empty.
        if (cipher == QIVKRYKey::KEYALG_RC2) {
            algorithm.parameters.get_value(m_rc2);
            if (m_rc2.selected() == QIVTRELRC2CBCParameter::IV)
                m_rc2.iv.get_value(m_iv);
            else if (m_rc2.selected() == QIVTRELRC2CBCParameter::PARAMS)
                m_rc2.params.iv.get_value(m_iv);
            return;
        }
        // Everything that is not RC4 or RC2 lands here, including a cipher that is not symmetric.
        // DES, DES3 and AES in CBC mode carry their IV as a plain OCTET STRING.
        algorithm.parameters.get_value(m_octets);
        m_octets.get_value(m_iv);
    }
    // The reference is good only while this object exists, so withKeyAndIV keeps the object in
    // scope around the whole operation.
    const QIVASNCBuffer& iv() const { return m_iv; }

private:
    QIVTRELRC2CBCParameter m_rc2;
    QIVASNOctetString m_octets;
    QIVASNCBuffer m_iv;
};

// Picks the platform call by family, and drops the IV for RC4.
QIVBuffer encryptWith(QIVKRYKey::KeyAlgorithm cipher, const QIVKRYKey& key, const QIVASNCBuffer& iv,
                      const QIVASNCBuffer& data, const QIVKRYAlgorithmFactory* factory) {
    switch (cipher) {
        case QIVKRYKey::KEYALG_RC2: return QIVKRYUtility::encryptData_RC2CBCIV8(key, iv, true, data, nullptr, factory);
        case QIVKRYKey::KEYALG_RC4: return QIVKRYUtility::encryptData_RC4(key, data, nullptr, factory);
        case QIVKRYKey::KEYALG_DES: return QIVKRYUtility::encryptData_DESCBCIV8(key, iv, true, data, nullptr, factory);
        case QIVKRYKey::KEYALG_DES3:
            return QIVKRYUtility::encryptData_DES3KEYEDECBCIV8(key, iv, true, data, nullptr, factory);
        case QIVKRYKey::KEYALG_AES: return QIVKRYUtility::encryptData_AESCBC(key, iv, true, data, nullptr, factory);
        // An empty buffer is not an error to the caller: encrypt would store it and return
        // TREL_S_SUCCESS. A new family therefore needs its own case here as well as a
        // TREL_KRY_SYMMETRIC line.
        default: return QIVBuffer();
    }
}

// Runs `operation` on the raw key and the IV of the algorithm's parameters.
// Reading the IV is not guarded: only the key construction and the cipher
// are, a platform failure giving `failure`. A cipher that is not symmetric
// fails there too: no secret key of its algorithm can be made.
template <class Operation>
[[nodiscard]] OM_uint32 withKeyAndIV(QIVKRYKey::KeyAlgorithm cipher, const QIVASNAlgorithmID& algorithm,
                                     const QIVASNCBuffer& keyBytes, OM_uint32 failure, Operation&& operation) {
    // Declared outside the lambda so that the IV passed by reference outlives the operation. Being
    // ahead of trelCatch also means that an exception thrown while decoding goes to the caller and
    // does not become `failure`.
    IVFromParameters parameters(algorithm, cipher);
    // Only `failure` is listed; unlike guarded, there is no TREL_S_NO_MEMORY entry for the cipher
    // operations.
    return trelCatch({{failure}}, [&]() -> OM_uint32 {
        // The key object lives for this one call. An operation must not keep a reference to it or
        // to the IV.
        QIVKRYKey key(QIVKRYKey::KEYTYPE_SECRET, cipher, QIVKRYKey::KEYFORMAT_RAW, keyBytes);
        // Whatever the operation returns is ignored, so throwing is its only way to report a
        // failure.
        operation(key, parameters.iv());
        return TREL_S_SUCCESS;
    });
}

// One algorithm for the five encryptions and one for the five decryptions.
[[nodiscard]] OM_uint32 encrypt(QIVKRYKey::KeyAlgorithm cipher, const QIVASNCBuffer& data,
                                const QIVASNAlgorithmID& algorithm, const QIVASNCBuffer& keyBytes, QIVBuffer& out,
                                const QIVKRYAlgorithmFactory* factory) {
    return withKeyAndIV(cipher, algorithm, keyBytes, TREL_S_ENCRYPT_FAILED,
                        [&](const QIVKRYKey& key, const QIVASNCBuffer& iv) {
                            // The assignment happens after encryptWith has returned, so `out`
                            // keeps its old contents if the platform throws.
                            out = encryptWith(cipher, key, iv, data, factory);
                        });
}

[[nodiscard]] OM_uint32 decrypt(QIVKRYKey::KeyAlgorithm cipher, const QIVASNSegments& data,
                                const QIVASNAlgorithmID& algorithm, const QIVASNCBuffer& keyBytes, QIVASNBuffer& out,
                                const QIVKRYAlgorithmFactory* factory) {
    return withKeyAndIV(cipher, algorithm, keyBytes, TREL_S_DECRYPT_FAILED,
                        [&](const QIVKRYKey& key, const QIVASNCBuffer& iv) {
                            // No switch on the family is needed here, because the key already
                            // carries its algorithm.
                            QIVKRYUtility::decryptDataInto(key, iv, data, out, factory);
                        });
}

QIVBuffer digestOfKind(int kind, const QIVASNSegments& data, const QIVKRYAlgorithmFactory* factory,
                       QIVASNBuffer* copyTo = nullptr) {
    // SHA-1 is the default, so an unknown kind would be digested as SHA-1 without complaint.
    // Callers must pass a kind from 1 to 3: sign checks the range first, and the digestData
    // methods pass constants.
    switch (kind) {
        case QIVTRELPKCS7Builder::DIGEST_MD5: return QIVKRYUtility::digestData_MD5(data, factory, copyTo);
        case QIVTRELPKCS7Builder::DIGEST_MD2: return QIVKRYUtility::digestData_MD2(data, factory, copyTo);
        default: return QIVKRYUtility::digestData_SHA1(data, factory, copyTo);
    }
}

// Runs one platform operation: a platform failure gives `failure` (traced),
// an allocation failure TREL_S_NO_MEMORY.
template <class Operation>
[[nodiscard]] OM_uint32 guarded(OM_uint32 failure, Operation&& operation) {
    return trelCatch({{failure}, {TREL_S_NO_MEMORY}}, [&]() -> OM_uint32 {
        operation();
        return TREL_S_SUCCESS;
    });
}

// The bytes an operation gives, in a new buffer for the caller (wiped when
// it goes, if `secure`).
template <class Operation>
[[nodiscard]] OM_uint32 intoNewBuffer(OM_uint32 failure, bool secure, QIVASNBuffer** out, Operation&& operation) {
    return guarded(failure, [&] {
        QIVBuffer value = operation();
        // Security type 1 makes the buffer wipe its bytes; 0 is used for digests, which are not
        // secret. The unique_ptr frees the buffer if the append throws, and *out is set only once
        // the buffer is complete.
        auto result = std::make_unique<QIVASNBuffer>(secure ? 1 : 0);
        result->append(value.getValue(), value.getLength());
        *out = result.release();
    });
}

[[nodiscard]] OM_uint32 digest(int kind, const QIVASNSegments& data, QIVASNBuffer** out,
                               const QIVKRYAlgorithmFactory* factory, QIVASNBuffer* copyTo) {
    return intoNewBuffer(TREL_S_DIGEST_FAILED, false, out,
                         [&] { return digestOfKind(kind, data, factory, copyTo); });
}

// Replaces the contents of `to`, as append alone would add to what is there. `from` must not refer
// to the bytes of `to`, which are cleared before they would be read.
void copyOut(const QIVBuffer& from, QIVASNBuffer& to) {
    to.clear();
    to.append(from.getValue(), from.getLength());
}

void copyOut(const QIVASNCBuffer& from, QIVASNBuffer& to) {
    to.clear();
    to.append(from);
}

}  // namespace

OM_uint32 QIVTRELKry::sign(bool useSignInterface, const QIVASNAlgorithmID& digestAlgorithm,
                           const QIVASNAlgorithmID& /*digestEncryptionAlgorithm*/, const QIVKRYKey& privateKey,
                           const QIVASNCBuffer& data, QIVBuffer& signature, const QIVKRYAlgorithmFactory* factory) {
    TREL_SCOPE("QIVTRELKry::sign");
    // Indexed by kind, so the order must follow the numbering: 1 is MD5, 2 is MD2, 3 is SHA-1.
    // Slot 0 is a filler that the range check below keeps from being used.
    static const int kDigestOID[] = {0, TREL_OID_MD5, TREL_OID_MD2, TREL_OID_SHA1};
    int kind = QIVTRELPKCS7Builder::determineQualityOfSigning(digestAlgorithm);
    // This has to come before kind is used: it guards the table index and also keeps digestOfKind
    // from falling back to SHA-1.
    if (kind < 1 || kind > 3) return TREL_S_DIGEST_NOT_SIGNABLE;

    if (useSignInterface) {
        return guarded(TREL_S_SIGN_FAILED, [&] {
            // These calls take the data itself, not a digest, since the platform operation does
            // the hashing as well as the RSA step.
            signature = kind == 1   ? QIVKRYUtility::signData_MD5WithRSA(privateKey, data, factory)
                        : kind == 2 ? QIVKRYUtility::signData_MD2WithRSA(privateKey, data, factory)
                                    : QIVKRYUtility::signData_SHA1WithRSA(privateKey, data, factory);
        });
    }

    // A key-database key: PKCS #1 v1.5 over the DER DigestInfo built here.
    QIVASNDigestInfo info;
    // Declared outside the lambda because the digest is needed again once the status has been
    // checked.
    QIVBuffer value;
    // Setting the OID and the parameters is under the same guard as the digest, so a platform
    // failure in any of the three is reported as TREL_S_DIGEST_FAILED.
    OM_uint32 status = trelCatch({{TREL_S_DIGEST_FAILED}}, [&]() -> OM_uint32 {
        value = digestOfKind(kind, data, factory);
        trelSetTableOID(info.digestAlgorithm.algorithm, kDigestOID[kind]);
        // PKCS #1 v1.5 encodes the parameters of these digests as an ASN.1 NULL. The bytes are
        // part of what is signed, so a verifier that rebuilds the DigestInfo with the NULL would
        // not match a signature made without it.
        QIVTRELPKCS7Builder::setNullAlgorithmParameters(info.digestAlgorithm);
        return TREL_S_SUCCESS;
    });
    if (status != TREL_S_SUCCESS) return status;
    info.digest.set_value(value.getValue(), value.getLength());
    QIVASNBuffer der;
    // A non-zero result means that the encoding failed, which counts as a signing failure because
    // the digest itself was made.
    if (info.write(der) != 0) return TREL_S_SIGN_FAILED;
    return guarded(TREL_S_SIGN_FAILED, [&] {
        // RSA with the private key over the padded DigestInfo is the signature. For SHA-1 the DER
        // is 35 bytes, 15 of header and 20 of digest; for MD5 it is 34, 18 and 16.
        signature = QIVKRYUtility::encryptData_RSAPKCS(privateKey, der.view(), nullptr, factory);
    });
}

namespace {

// Hands a generated content key and its IV to the caller's buffers.
[[nodiscard]] OM_uint32 giveKeyAndIV(const QIVKRYKey& generated, const QIVBuffer& ivBytes, QIVASNBuffer& key,
                                     QIVASNBuffer& iv) {
    copyOut(ivBytes, iv);
    copyOut(generated.keyBytes(), key);
    return TREL_S_SUCCESS;
}

}  // namespace

// Mind the output order: RC2 and AES take the IV before the key, DES and DES3KEY the key before
// the IV. Both are QIVASNBuffer references, so swapped arguments still compile.
OM_uint32 QIVTRELKry::generateKey_RC2(unsigned keyBits, QIVASNBuffer& iv, QIVASNBuffer& key,
                                      const QIVKRYAlgorithmFactory* factory) {
    TREL_SCOPE("QIVTRELKry::generateKey_RC2");
    QIVBuffer ivBytes;
    // The generator fills ivBytes through the pointer while the arguments are being evaluated.
    // giveKeyAndIV takes ivBytes by reference, so its body sees the filled IV whatever the
    // evaluation order; a by-value parameter could be copied while still empty. If generation
    // throws, neither output has been touched.
    return giveKeyAndIV(QIVKRYUtility::generateKey_RC2(keyBits, &ivBytes, factory), ivBytes, key, iv);
}

OM_uint32 QIVTRELKry::generateKey_RC4(unsigned keyBits, QIVASNBuffer& key, const QIVKRYAlgorithmFactory*) {
    TREL_SCOPE("QIVTRELKry::generateKey_RC4");
    QIVKRYKey generated = QIVKRYUtility::generateKey_RC4(keyBits, nullptr);
    // There is no IV to hand over for RC4, so the key is copied directly instead of through
    // giveKeyAndIV.
    copyOut(generated.keyBytes(), key);
    return TREL_S_SUCCESS;
}

// DES has a single key size, as has three-key triple DES below, so neither method takes a keyBits
// argument.
OM_uint32 QIVTRELKry::generateKey_DES(QIVASNBuffer& key, QIVASNBuffer& iv, const QIVKRYAlgorithmFactory* factory) {
    TREL_SCOPE("QIVTRELKry::generateKey_DES");
    QIVBuffer ivBytes;
    return giveKeyAndIV(QIVKRYUtility::generateKey_DES(&ivBytes, factory), ivBytes, key, iv);
}

OM_uint32 QIVTRELKry::generateKey_DES3KEY(QIVASNBuffer& key, QIVASNBuffer& iv,
                                          const QIVKRYAlgorithmFactory* factory) {
    TREL_SCOPE("QIVTRELKry::generateKey_DES3KEY");
    QIVBuffer ivBytes;
    return giveKeyAndIV(QIVKRYUtility::generateKey_DES3KEY(&ivBytes, factory), ivBytes, key, iv);
}

// The size is in bits while the buffer holds bytes: 256 asks for a key of 32 bytes.
OM_uint32 QIVTRELKry::generateKey_AES(unsigned keyBits, QIVASNBuffer& iv, QIVASNBuffer& key,
                                      const QIVKRYAlgorithmFactory* factory) {
    TREL_SCOPE("QIVTRELKry::generateKey_AES");
    QIVBuffer ivBytes;
    return giveKeyAndIV(QIVKRYUtility::generateKey_AES(keyBits, &ivBytes, factory), ivBytes, key, iv);
}

OM_uint32 QIVTRELKry::encryptData_RSAPKCS(const QIVKRYKey& publicKey, const QIVASNCBuffer& data, QIVASNBuffer& out,
                                          const QIVKRYAlgorithmFactory* factory) {
    TREL_SCOPE("QIVTRELKry::encryptData_RSAPKCS #1");
    return trelCatch({{TREL_S_ENCRYPT_FAILED}}, [&]() -> OM_uint32 {
        QIVBuffer result = QIVKRYUtility::encryptData_RSAPKCS(publicKey, data, nullptr, factory);
        // The ciphertext replaces what `out` held, whereas encryptDataInto appends. It is complete
        // before `out` is cleared, so a platform failure leaves the old contents.
        copyOut(result, out);
        return TREL_S_SUCCESS;
    });
}

OM_uint32 QIVTRELKry::decryptData_RSAPKCS(const QIVASNCBuffer& data, const QIVKRYKey& privateKey, QIVASNBuffer** out,
                                          const QIVKRYAlgorithmFactory* factory) {
    TREL_SCOPE("QIVTRELKry::decryptData_RSAPKCS #2");
    // The key is wiped with its buffer: TREL_S_SUCCESS, TREL_S_DECRYPT_FAILED
    // (traced) or TREL_S_NO_MEMORY.
    return intoNewBuffer(TREL_S_DECRYPT_FAILED, true, out,
                         [&] { return QIVKRYUtility::decryptData_RSAPKCS(privateKey, data, nullptr, factory); });
}

OM_uint32 QIVTRELKry::unwrapKey_RSAPKCS(const QIVASNCBuffer& data, const QIVKRYKey& privateKey,
                                        std::size_t minLength, std::size_t maxLength, QIVASNBuffer** out,
                                        const QIVKRYAlgorithmFactory* factory) {
    TREL_SCOPE("QIVTRELKry::unwrapKey_RSAPKCS");
    // Success does not prove that the key was recovered. With both lengths at 24, a block with
    // wrong padding still gives TREL_S_SUCCESS and 24 pseudo-random bytes, so callers must not
    // treat the status as a padding check or report the difference.
    return intoNewBuffer(TREL_S_DECRYPT_FAILED, true, out, [&] {
        return QIVKRYUtility::unwrapKey_RSAPKCS(privateKey, data, minLength, maxLength, factory);
    });
}

// Defines the encryption and decryption methods of one family. NAME forms the method names and
// trace scopes, FAMILY the key algorithm: (AESCBC, AES) gives encryptData_AESCBC and
// decryptData_AESCBC using KEYALG_AES. Note that the two put key and data in opposite positions,
// and that encryption assigns its output while decryption appends.
#define TREL_KRY_SYMMETRIC(NAME, FAMILY)                                                                        \
    OM_uint32 QIVTRELKry::encryptData_##NAME(const QIVASNCBuffer& data, const QIVASNAlgorithmID& algorithm,     \
                                             const QIVASNCBuffer& key, QIVBuffer& out,                          \
                                             const QIVKRYAlgorithmFactory* factory) {                           \
        TREL_SCOPE("QIVTRELKry::encryptData_" #NAME);                                                           \
        return encrypt(QIVKRYKey::KEYALG_##FAMILY, data, algorithm, key, out, factory);                         \
    }                                                                                                           \
    OM_uint32 QIVTRELKry::decryptData_##NAME(const QIVASNCBuffer& key, const QIVASNAlgorithmID& algorithm,      \
                                             const QIVASNSegments& data, QIVASNBuffer& out,                     \
                                             const QIVKRYAlgorithmFactory* factory) {                           \
        TREL_SCOPE("QIVTRELKry::decryptData_" #NAME);                                                           \
        return decrypt(QIVKRYKey::KEYALG_##FAMILY, data, algorithm, key, out, factory);                         \
    }

TREL_KRY_SYMMETRIC(RC2CBCIV8, RC2)
TREL_KRY_SYMMETRIC(RC4, RC4)
TREL_KRY_SYMMETRIC(DESCBCIV8, DES)
TREL_KRY_SYMMETRIC(DES3KEYEDECBCIV8, DES3)
TREL_KRY_SYMMETRIC(AESCBC, AES)

OM_uint32 QIVTRELKry::digestData_MD5(const QIVASNSegments& data, QIVASNBuffer** out,
                                     const QIVKRYAlgorithmFactory* factory, QIVASNBuffer* copyTo) {
    TREL_SCOPE("QIVTRELKry::digestData_MD5");
    // The literals passed by the three digest methods must agree with the builder's DIGEST_ values
    // that digestOfKind switches on.
    return digest(1, data, out, factory, copyTo);
}

OM_uint32 QIVTRELKry::digestData_MD2(const QIVASNSegments& data, QIVASNBuffer** out,
                                     const QIVKRYAlgorithmFactory* factory, QIVASNBuffer* copyTo) {
    TREL_SCOPE("QIVTRELKry::digestData_MD2");
    return digest(2, data, out, factory, copyTo);
}

OM_uint32 QIVTRELKry::digestData_SHA1(const QIVASNSegments& data, QIVASNBuffer** out,
                                     const QIVKRYAlgorithmFactory* factory, QIVASNBuffer* copyTo) {
    TREL_SCOPE("QIVTRELKry::digestData_SHA1");
    // Kind 3 has no case of its own in digestOfKind and reaches SHA-1 through the default.
    return digest(3, data, out, factory, copyTo);
}

namespace {

// The trace scope of each family's encryption (the names encryptData_*
// carry), or none for what is not a cipher.
const char* encryptionScope(QIVKRYKey::KeyAlgorithm cipher) {
    // These strings repeat what TREL_KRY_SYMMETRIC builds from its NAME argument, so renaming a
    // family there means changing it here too.
    switch (cipher) {
        case QIVKRYKey::KEYALG_RC2: return "QIVTRELKry::encryptData_RC2CBCIV8";
        case QIVKRYKey::KEYALG_RC4: return "QIVTRELKry::encryptData_RC4";
        case QIVKRYKey::KEYALG_DES: return "QIVTRELKry::encryptData_DESCBCIV8";
        case QIVKRYKey::KEYALG_DES3: return "QIVTRELKry::encryptData_DES3KEYEDECBCIV8";
        case QIVKRYKey::KEYALG_AES: return "QIVTRELKry::encryptData_AESCBC";
        default: return nullptr;
    }
}

// Kept apart from the public method so that checkEncryption can run the same path without opening
// a trace scope.
[[nodiscard]] OM_uint32 encryptInto(QIVKRYKey::KeyAlgorithm cipher, const QIVASNCBuffer& data,
                                    const QIVASNAlgorithmID& algorithm, const QIVASNCBuffer& keyBytes,
                                    QIVASNBuffer& out, const QIVKRYAlgorithmFactory* factory) {
    return withKeyAndIV(cipher, algorithm, keyBytes, TREL_S_ENCRYPT_FAILED,
                        [&](const QIVKRYKey& key, const QIVASNCBuffer& iv) {
                            QIVKRYUtility::encryptDataInto(key, iv, data, out, factory);
                        });
}

}  // namespace

OM_uint32 QIVTRELKry::encryptDataInto(QIVKRYKey::KeyAlgorithm cipher, const QIVASNCBuffer& data,
                                      const QIVASNAlgorithmID& algorithm, const QIVASNCBuffer& keyBytes,
                                      QIVASNBuffer& out, const QIVKRYAlgorithmFactory* factory) {
    TREL_SCOPE(encryptionScope(cipher));
    return encryptInto(cipher, data, algorithm, keyBytes, out, factory);
}

OM_uint32 QIVTRELKry::encryptDataInPlace(QIVKRYKey::KeyAlgorithm cipher, const QIVASNAlgorithmID& algorithm,
                                         const QIVASNCBuffer& keyBytes, QIVASNBuffer& out, std::size_t start,
                                         const QIVKRYAlgorithmFactory* factory) {
    TREL_SCOPE(encryptionScope(cipher));
    // The status is held rather than returned at once so that a failure can first cut off the
    // plaintext. With 60 bytes in `out` and start at 40, AES turns the last 20 bytes into 32 and
    // `out` grows to 72; on failure it shrinks to 40. The comparison with the length keeps resize
    // from growing a buffer that is already shorter than start.
    const OM_uint32 status = withKeyAndIV(cipher, algorithm, keyBytes, TREL_S_ENCRYPT_FAILED,
                                          [&](const QIVKRYKey& key, const QIVASNCBuffer& iv) {
                                              QIVKRYUtility::encryptDataInPlace(key, iv, out, start, factory);
                                          });
    // A key that is refused before the cipher starts leaves the plaintext.
    if (status != TREL_S_SUCCESS && start < out.length()) out.resize(start);
    return status;
}

OM_uint32 QIVTRELKry::checkEncryption(QIVKRYKey::KeyAlgorithm cipher, const QIVASNAlgorithmID& algorithm,
                                      const QIVASNCBuffer& keyBytes, const QIVKRYAlgorithmFactory* factory) {
    // Takes whatever the cipher produces for the empty input, such as a block of padding, and is
    // discarded on return.
    QIVASNBuffer nothing;
    return encryptInto(cipher, QIVASNCBuffer(), algorithm, keyBytes, nothing, factory);
}
