// QIVTRELPKCS7Builder: the message engine. One builder lives on the stack of
// one protect or unprotect call: construct, setPKIInterface, one build entry
// point or parse, destroy. A message is layers around the input bytes: data
// (pkcs7builder), signed (pkcs7buildersigned, pkcs7buildersigned_parse) and
// enveloped (pkcs7builderenveloped, pkcs7builderenveloped_parse); the
// entry points (pkcs7builderbuild) and the parse driver (pkcs7builderparse)
// chain them. Algorithm selection is in pkcs7builderdetermine.
//
// Every status is an unsigned 32-bit number of trel_status.h, TREL_S_SUCCESS
// for success. No operation catches a platform exception or std::bad_alloc:
// they pass to the exported call, which turns them into statuses.
#ifndef TREL_PKCS7_PKCS7BUILDER_H
#define TREL_PKCS7_PKCS7BUILDER_H

#include <ctime>
#include <deque>
#include <memory>
#include <vector>

#include "platform/asn1/qivasnbuffer.h"
#include "platform/crypto/qivkryfactory.h"
#include "platform/crypto/qivkrykey.h"
#include "platform/sys/qivbuffer.h"
#include "trel_idup.h"
#include "trel_pkcs7/src/pkcs7types.h"

class QIVTRELGSSEnvPKI;
class QIVTRELInternalName;
class QIVTRELInternalNameSet;
class QIVTRELLayerSigners;
class QIVTRELProtectionType;
class TRELKeyRecord;
struct QIVTRELSigner;

// The input of the entry points and of parse: only the first buffer is used;
// callers pass exactly one, which may wrap the application's bytes.
typedef std::deque<QIVASNBuffer*> QIVTRELInputList;
// The digest algorithms of the verified signers, in signer order.
typedef std::deque<QIVASNAlgorithmID*> QIVTRELAlgorithmList;

// The contents octets of one DER encoding: `der` without its identifier and
// length octets. The identifier may use the high-tag-number form. Every
// identifier and length byte is checked against the bytes there are, and a
// definite length must cover exactly the rest of the encoding; anything
// else (an empty or short encoding included) gives QIVASN_E_TRUNCATED or
// QIVASN_E_LENGTH and leaves the output untouched. A first length byte 0x80
// (indefinite) gives everything after it. The view form points into `der`.
[[nodiscard]] int getContentOctets(const QIVASNCBuffer& der, QIVASNCBuffer& contents);
[[nodiscard]] int getContentOctets(const QIVASNBuffer& der, QIVASNBuffer& out);
// Appends the contents octets of `sequence` to `out`: its members' DER one
// after the other, without its own identifier and length octets (what a
// layer around it encrypts or digests, RFC 2315 9.3 and 10.3). A measuring
// buffer gets their length. The members measure themselves, so that `out`
// may be a message in the middle of its write (the lengths it measured
// before do not hold these). QIVASN_OK, or the status of the member that
// failed, `out` then as it was.
[[nodiscard]] int writeContentOctets(const QIVASNSequence& sequence, QIVASNBuffer& out);

class QIVTRELPKCS7Builder {
public:
    QIVTRELPKCS7Builder() = default;
    ~QIVTRELPKCS7Builder() = default;
    QIVTRELPKCS7Builder(const QIVTRELPKCS7Builder&) = delete;
    QIVTRELPKCS7Builder& operator=(const QIVTRELPKCS7Builder&) = delete;

    // ---- The builder itself and the data layer.

    // The environment view every layer works through; not owned. Must be set
    // before any build or parse.
    void setPKIInterface(QIVTRELGSSEnvPKI* pki);
    // Whether the signed layer carries the signer's certificate (true after
    // construction; the protection types without a certificate clear it).
    void setIncludeSignerCertificate(bool include) { m_includeSignerCertificate = include; }

    // Makes `contentInfo` a data ContentInfo whose OCTET STRING holds the buffer's bytes.
    // The bytes are lent, not copied: `data` must outlive `contentInfo`.
    void buildData(QIVASNBuffer* data, QIVTRELContentInfo& contentInfo);
    // The data OCTET STRING's value into `out` (empty when absent): 0. A
    // value the layer owns (a decrypted plaintext) is moved, not copied,
    // and the layer is left without it; one read in place is copied. `out`
    // then owns its bytes (detach() hands them over).
    [[nodiscard]] OM_uint32 parseData(QIVTRELContentInfo* contentInfo, QIVASNBuffer& out);

    // Deletes every element and the list, and nulls the pointer.
    static void releaseObjectList(QIVTRELAlgorithmList** list);
    // Removes every member, deletes the set, and nulls the pointer.
    static void releaseNameSet(QIVTRELInternalNameSet** set);
    // Keeps the algorithm's OID and makes its parameters an explicit NULL.
    static void setNullAlgorithmParameters(QIVASNAlgorithmID& algorithm);
    // Encrypting the whole DER ContentInfo instead of its contents octets:
    // never on.
    static bool getEncryptWholeContentInfo() { return s_encryptWholeContentInfo; }

    // ---- Algorithm selection (pkcs7builderdetermine).

    static bool isContentTypeEqual(const QIVTRELContentInfo& contentInfo, gss_OID type);
    // Content encryption: the CipherKind of rc2-cbc, rc4, desCBC,
    // des-ede3-cbc, aes128-CBC or aes256-CBC; 0 other.
    enum CipherKind {
        CIPHER_RC2 = 1,
        CIPHER_RC4 = 2,
        CIPHER_DES = 3,
        CIPHER_DES3 = 4,
        CIPHER_AES128 = 5,
        CIPHER_AES256 = 6
    };
    [[nodiscard]] int determineQualityOfProtection(const QIVASNAlgorithmID& algorithm);
    // Sets the algorithm OID and key bits for an encryption QOP:
    // TREL_S_SUCCESS, or TREL_S_BAD_QOP (then neither output is written).
    [[nodiscard]] int determineQOPAndKeySize(OM_uint32 qop, QIVASNAlgorithmID& algorithm, int* bits);
    // Digest: the DigestKind of MD5, MD2 or SHA-1; 0 other.
    enum DigestKind { DIGEST_MD5 = 1, DIGEST_MD2 = 2, DIGEST_SHA1 = 3 };
    [[nodiscard]] static int determineQualityOfSigning(const QIVASNAlgorithmID& digestAlgorithm);
    // 1 for rsaEncryption, 0 other.
    [[nodiscard]] static int determineDigestEncryptionAlgorithm(const QIVASNAlgorithmID& algorithm);

    // ---- Signed layer, building (pkcs7buildersigned).

    // Fills `out` as a SignedData over `inner` signed with the environment's
    // credential: over `external` when given (the input bytes), else over
    // the contents octets of inner's content. Detached: no content carried.
    [[nodiscard]] OM_uint32 buildSignedData(const QIVASNAlgorithmID& digestAlgorithm, QIVTRELContentInfo& inner,
                                            QIVASNBuffer* external, bool detached, QIVTRELContentInfo& out);

    // ---- Signed layer, parsing (pkcs7buildersigned_parse).

    [[nodiscard]] OM_uint32 parseSignedData(QIVTRELAlgorithmList** digestAlgorithms, QIVTRELInternalNameSet** signers,
                                            QIVTRELContentInfo** message, QIVASNBuffer* external,
                                            QIVTRELContentInfo** inner, struct tm* signingTime);
    // The signer that the SignerInfo names: its text and the key that
    // checks its signature, valid as long as `layer`. Each issuer and serial
    // number is looked for once in a layer: a SignerInfo naming one that was
    // looked for already gets the same answer without any check, callback
    // or look-up being made again.
    [[nodiscard]] OM_uint32 findSignerCertificate(const QIVTRELSignerInfo& signerInfo, QIVTRELLayerSigners& layer,
                                                  const QIVTRELSigner** signer);
    QIVASNAttribute* findAttribute(const QIVASNAttributes& attributes, gss_OID type);
    [[nodiscard]] OM_uint32 verifyCurrentSigner(const QIVTRELSignerInfo& signerInfo, const QIVKRYKey& publicKey,
                                                const QIVASNSegments& data, bool* result);

    // ---- Enveloped layer, building (pkcs7builderenveloped).

    [[nodiscard]] OM_uint32 buildEnvelopedData(OM_uint32 qop, QIVTRELInternalNameSet* recipients,
                                               QIVTRELContentInfo& inner, QIVTRELContentInfo& out);
    [[nodiscard]] OM_uint32 buildRecipientInfo(QIVTRELInternalName* recipient, QIVASNBuffer& contentKey,
                                               QIVASNRecipientInfo& recipientInfo);
    // RFC 2268's parameter for the effective key bits: the IV alone for 32,
    // {version, IV} for 1 to 1024, nothing selected otherwise.
    void buildRC2CBCParameter(QIVTRELRC2CBCParameter& parameter, QIVASNBuffer& iv, unsigned effectiveKeyBits);

    // ---- Enveloped layer, parsing (pkcs7builderenveloped_parse).

    [[nodiscard]] OM_uint32 parseEnvelopedData(QIVTRELInternalNameSet** recipients, QIVTRELContentInfo** message,
                                               QIVTRELContentInfo** inner, QIVASNAlgorithmID** algorithm);

    // ---- The message's outermost layer (pkcs7builderbuild).

    // Owns the outermost layer of the message being built, and writes it.
    // While one lives it is also the builder's mode: the layer that a build
    // call fills when handed layer() is the message itself, whose content
    // is then completed while it is written, straight into the message (an
    // attached signature over lent data or over the enveloped layer it
    // carries, an enveloped layer's ciphertext); so is a layer it is to
    // carry (carry()). Every other layer is built as it always is. The mode
    // ends with the object, however its scope is left. Must not outlive the
    // builder.
    class OutermostLayer;

    // ---- Build entry points (pkcs7builderbuild). Each writes the outermost
    // DER into a new buffer handed to the caller; on failure the outputs
    // stay null.

    [[nodiscard]] OM_uint32 buildSignOnly(const QIVASNAlgorithmID& digestAlgorithm, QIVTRELInputList& input,
                                          bool detached, QIVASNBuffer** output, QIVASNBuffer** detachedOutput);
    [[nodiscard]] OM_uint32 buildEncryptOnly(OM_uint32 qop, QIVTRELInternalNameSet* recipients, QIVTRELInputList& input,
                                             QIVASNBuffer** output);
    [[nodiscard]] OM_uint32 buildSignThenEncrypt(OM_uint32 qop, const QIVASNAlgorithmID& digestAlgorithm,
                                                 QIVTRELInternalNameSet* recipients, QIVTRELInputList& input,
                                                 QIVASNBuffer** output);
    [[nodiscard]] OM_uint32 buildEncryptThenSign(OM_uint32 qop, const QIVASNAlgorithmID& digestAlgorithm,
                                                 QIVTRELInternalNameSet* recipients, QIVTRELInputList& input,
                                                 QIVASNBuffer** output);

    // ---- Parse driver (pkcs7builderparse).

    [[nodiscard]] OM_uint32 parse(QIVTRELInputList& input, QIVASNBuffer* detachedSignature,
                                  QIVTRELProtectionType** type, QIVASNAlgorithmID** contentEncryptionAlgorithm,
                                  QIVASNAlgorithmID** digestAlgorithm, QIVASNBuffer& data,
                                  QIVTRELInternalNameSet** signers, struct tm* signingTime);
    [[nodiscard]] OM_uint32 parseInternal(QIVTRELContentInfo** contentInfo, QIVASNBuffer* external,
                                          QIVTRELProtectionType** type, QIVASNAlgorithmID** contentEncryptionAlgorithm,
                                          QIVASNAlgorithmID** digestAlgorithm, QIVTRELContentInfo** inner,
                                          QIVTRELInternalNameSet** signers, struct tm* signingTime,
                                          unsigned layers = 0);  // protected layers already peeled off

private:
    // The signature of a signed layer that is the message, made while the
    // message is written (pkcs7buildersigned).
    class StreamedSignature;

    // True when `layer` is the live OutermostLayer's, the message itself.
    bool isMessage(const QIVTRELContentInfo& layer) const;
    // True when `layer` is the message, or the layer it is to carry
    // (OutermostLayer::carry). An enveloped layer written only within the
    // message is encrypted only when the message is written, and its
    // plaintext is read where it is then: data in `inner` must be lent (the
    // input, which lives until then); a SignedData is read from `inner`,
    // which must live until then too.
    bool isWrittenInMessage(const QIVTRELContentInfo& layer) const;
    // The issuer and serial number a SignerInfo or RecipientInfo names, read
    // from the record's DER fields: TREL_S_SUCCESS, or TREL_S_INTERNAL for a
    // record whose fields do not decode.
    [[nodiscard]] static OM_uint32 setIssuerAndSerial(QIVASNIssuerAndSerialNumber& target, const TRELKeyRecord& record);
    // The digest of `data` by its kind (determineQualityOfSigning) into a
    // new buffer: the status of the QIVTRELKry digest, TREL_S_DIGEST_UNSUPPORTED
    // for another kind.
    // With `copyTo`, the data is appended to it as it is digested.
    [[nodiscard]] static OM_uint32 digestOfKind(int kind, const QIVASNSegments& data, QIVASNBuffer** out,
                                                const QIVKRYAlgorithmFactory* factory, QIVASNBuffer* copyTo = nullptr);

    QIVTRELGSSEnvPKI* m_pki = nullptr;
    bool m_includeSignerCertificate = true;
    // The live OutermostLayer, if any.
    OutermostLayer* m_outermost = nullptr;

    static const bool s_encryptWholeContentInfo;
};

class QIVTRELPKCS7Builder::OutermostLayer {
public:
    explicit OutermostLayer(QIVTRELPKCS7Builder& builder);
    ~OutermostLayer();
    OutermostLayer(const OutermostLayer&) = delete;
    OutermostLayer& operator=(const OutermostLayer&) = delete;

    QIVTRELContentInfo& layer() { return m_layer; }
    // Makes `inner`, a layer built before layer() is, one that layer() is
    // to carry whole and that is written only within it (the EnvelopedData
    // of a signed message), so that it too is completed while the message
    // is written.
    void carry(const QIVTRELContentInfo& inner) { m_carried = &inner; }
    // The layer's DER into a new buffer for the caller: 0; 1 when the
    // buffer cannot be allocated; when the write fails, the status of a
    // signature that failed while the layer was written, else 37. On
    // failure `output` is not written. Written again, the layer gives the
    // same bytes, and a signature made while it was written is not made
    // again.
    [[nodiscard]] OM_uint32 write(QIVASNBuffer** output);

private:
    friend class QIVTRELPKCS7Builder;
    QIVTRELPKCS7Builder& m_builder;
    OutermostLayer* m_previous;
    QIVTRELContentInfo m_layer;
    const QIVTRELContentInfo* m_carried = nullptr;
    // The status of the signature made while the layer is written, set by
    // the signed layer that makes one.
    std::shared_ptr<const OM_uint32> m_signatureStatus;
};

#endif
