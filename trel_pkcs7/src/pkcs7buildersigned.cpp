// The signed layer: one SignerInfo over the inner content (or the external
// data), three authenticated attributes, and the signer's certificate when
// the builder carries it.
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "platform/asn1/qivasnder.h"
#include "platform/sys/qivsys.h"
#include "trel_gssenv/src/keyrecord.h"
#include "trel_pkcs7/src/gssenvpki.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7oid.h"
#include "trel_pkcs7/src/pkcs7reservation.h"
#include "trel_pkcs7/src/qivkry.h"
#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_pkcs7/src/pkcs7buildersigned");

namespace {

// The signer's certificate as the key record holds it: written from the
// record's DER without being decoded again for every message. Lives in the
// certificate set of one SignedData, which the record outlives.
class RecordCertificate : public QIVASNx509Certificate {
public:
    explicit RecordCertificate(QIVASNCBuffer der) : m_recordDER(der) {}
    bool has_value() const override { return !m_recordDER.empty(); }
    int write(QIVASNBuffer& out) const override {
        if (m_recordDER.empty()) return QIVASN_E_EMPTY;
        out.append(m_recordDER);
        return QIVASN_OK;
    }

private:
    QIVASNCBuffer m_recordDER;
};

// Puts a typed attribute into the generic element: its type, and its value
// set kept as one encoding.
template <class Attribute>
[[nodiscard]] int storeAttribute(const Attribute& attribute, QIVASNAttribute& element) {
    element.type = attribute.type;
    return element.values.set_value(attribute.values);
}

// SignedData.contentInfo from the inner ContentInfo. Data that is itself
// lent (the protected input) is lent again, so the input is never copied.
// An EnvelopedData is moved: the inner layer is deleted once this one is
// built, and its ciphertext is as large as the input. Anything else is
// copied through its DER.
[[nodiscard]] int takeInnerContent(QIVTRELContentInfo& inner, QIVTRELSignedContentInfo& target) {
    target.contentType = inner.contentType;
    if (!inner.content.has_value()) return QIVASN_OK;
    QIVTRELContent& from = inner.content.get();
    QIVTRELSignedContent& to = target.content.get();
    if (from.selected() == QIVTRELContent::DATA && from.data().is_lent()) {
        QIVASNCBuffer bytes;
        from.data().get_value(bytes);
        to.select(QIVTRELSignedContent::DATA);
        to.data().lend_value(bytes.data(), bytes.length());
        return QIVASN_OK;
    }
    if (from.selected() == QIVTRELContent::ENVELOPED_DATA) {
        to.select(QIVTRELSignedContent::ENVELOPED_DATA);
        return moveEnvelopedData(from.envelopedData(), to.alternative<QIVTRELSignedContent::ENVELOPED_DATA>());
    }
    return qivasn_copy(from, to);
}

// The fields of a SignedData that lead to its signerInfos: the digest
// algorithm, the inner content unless the signature is detached, and the
// signer's certificate when there is one to carry. TREL_S_SUCCESS,
// TREL_S_NO_MEMORY, or TREL_S_INTERNAL when the content cannot be taken.
[[nodiscard]] OM_uint32 buildSignedFields(const QIVASNAlgorithmID& digestAlgorithm, QIVTRELContentInfo& inner,
                                          bool detached, const QIVASNBuffer* certificateDER,
                                          QIVTRELSignedData& signedData) {
    QIVASNAlgorithmID* listed = signedData.digestAlgorithms.add_child();
    if (listed == nullptr) return TREL_S_NO_MEMORY;
    listed->algorithm = digestAlgorithm.algorithm;
    QIVTRELPKCS7Builder::setNullAlgorithmParameters(*listed);

    if (!detached && takeInnerContent(inner, signedData.contentInfo) != QIVASN_OK) return TREL_S_INTERNAL;

    if (certificateDER != nullptr) {
        QIVASNExtendedCertsAndCertificates& certificates = signedData.certificates.get();
        std::unique_ptr<RecordCertificate> certificate(new RecordCertificate(certificateDER->view()));
        if (certificates.register_child(certificate.get()) != QIVASN_OK) return TREL_S_NO_MEMORY;
        certificate.release();  // the set owns its elements
    }
    return TREL_S_SUCCESS;
}

// The messageDigest attribute for `digest`, stored into its element.
[[nodiscard]] OM_uint32 setMessageDigest(const QIVASNBuffer& digest, QIVASNAttribute& element) {
    QIVTRELMessageDigestAttribute messageDigest;
    trelSetTableOID(messageDigest.type, TREL_OID_PKCS9_MESSAGE_DIGEST);
    QIVASNOctetString* digestValue = messageDigest.values.add_child();
    if (digestValue == nullptr) return TREL_S_NO_MEMORY;
    digestValue->set_value(digest.data(), digest.length());
    return storeAttribute(messageDigest, element) == QIVASN_OK ? TREL_S_SUCCESS : TREL_S_INTERNAL;
}

// What the signature needs once the digest is known.
struct Signing {
    bool useSignInterface = false;
    QIVASNAlgorithmID digestAlgorithm;
    QIVKRYKey privateKey;
    const QIVKRYAlgorithmFactory* factory = nullptr;
};

// The authenticated attributes over `digest`: contentType, signingTime and
// messageDigest, added in that order (a write puts them in DER order). A
// set that held attributes before (those of a placeholder digest) holds
// only these afterwards.
[[nodiscard]] OM_uint32 buildAttributes(const QIVASNObjectID& contentType, const struct tm& signingTime,
                                        const QIVASNBuffer& digest, QIVASNAttributes& attributes) {
    attributes.clear();
    QIVASNAttribute* contentTypeElement = attributes.add_child();
    QIVASNAttribute* signingTimeElement = contentTypeElement ? attributes.add_child() : nullptr;
    QIVASNAttribute* messageDigestElement = signingTimeElement ? attributes.add_child() : nullptr;
    if (messageDigestElement == nullptr) return TREL_S_NO_MEMORY;

    QIVTRELContentTypeAttribute type;
    trelSetTableOID(type.type, TREL_OID_PKCS9_CONTENT_TYPE);
    QIVASNObjectID* typeValue = type.values.add_child();
    if (typeValue == nullptr) return TREL_S_NO_MEMORY;
    *typeValue = contentType;
    if (storeAttribute(type, *contentTypeElement) != QIVASN_OK) return TREL_S_INTERNAL;

    OM_uint32 status = setMessageDigest(digest, *messageDigestElement);
    if (status != TREL_S_SUCCESS) return status;

    QIVTRELSignTimeAttribute time;
    trelSetTableOID(time.type, TREL_OID_PKCS9_SIGNING_TIME);
    QIVASNQuarnTime* timeValue = time.values.add_child();
    if (timeValue == nullptr) return TREL_S_NO_MEMORY;
    // UTCTime up to 2049, GeneralizedTime from 2050 on (PKCS #9).
    struct tm fields = signingTime;
    const time_t seconds = timegm(&fields);
    if (seconds == static_cast<time_t>(-1) || timeValue->set_value(static_cast<long>(seconds)) != QIVASN_OK ||
        storeAttribute(time, *signingTimeElement) != QIVASN_OK)
        return TREL_S_INTERNAL;
    return TREL_S_SUCCESS;
}

// Signs the attribute set into the SignerInfo. The signature covers the set
// under its own SET tag, not the [0] it stands under in the SignerInfo.
[[nodiscard]] OM_uint32 signAttributes(const Signing& signing, const QIVASNAttributes& attributes,
                                       QIVTRELSignerInfo& signerInfo) {
    QIVASNBuffer attributeDER;
    if (attributes.write(attributeDER) != QIVASN_OK) return TREL_S_INTERNAL;
    QIVBuffer signature;
    OM_uint32 status = QIVTRELKry::sign(signing.useSignInterface, signing.digestAlgorithm,
                                        signerInfo.digestEncryptionAlgorithm, signing.privateKey, attributeDER.view(),
                                        signature, signing.factory);
    if (status == TREL_S_SUCCESS) signerInfo.encryptedDigest.set_value(signature.getValue(), signature.getLength());
    return status;
}

// Completes a SignerInfo whose signer and algorithms are set: the
// attributes over `digest`, and the signature over them.
[[nodiscard]] OM_uint32 signDigest(const Signing& signing, const QIVASNObjectID& contentType,
                                   const struct tm& signingTime, const QIVASNBuffer& digest,
                                   QIVTRELSignerInfo& signerInfo) {
    QIVASNAttributes& attributes = signerInfo.authenticatedAttributes.get();
    OM_uint32 status = buildAttributes(contentType, signingTime, digest, attributes);
    if (status != TREL_S_SUCCESS) return status;
    return signAttributes(signing, attributes, signerInfo);
}

// What a signature covers (RFC 2315 9.3) into `bytes`: the external data,
// else the contents octets of the inner content. Those of data are its
// bytes, read in place rather than written out again; those of other
// content are written from `carried` into `held`, which `bytes` then points
// into. 0, or 37 when the content does not encode.
[[nodiscard]] OM_uint32 signedBytesOf(const QIVASNBuffer* external, const QIVTRELContent& innerContent,
                                      const QIVASNObject& carried, QIVASNBuffer& held, QIVASNCBuffer& bytes) {
    if (external != nullptr) {
        bytes = external->view();
        return TREL_S_SUCCESS;
    }
    if (innerContent.selected() == QIVTRELContent::DATA)
        return innerContent.data().get_value(bytes) == QIVASN_OK ? TREL_S_SUCCESS : TREL_S_INTERNAL;
    return carried.write(held) == QIVASN_OK && getContentOctets(held.view(), bytes) == QIVASN_OK ? TREL_S_SUCCESS
                                                                                                 : TREL_S_INTERNAL;
}

std::size_t digestLength(int kind) { return kind == QIVTRELPKCS7Builder::DIGEST_SHA1 ? 20 : 16; }

// What a signed layer that is the message can be signed over while it is
// written: the lent data it carries, signed over as the external data; an
// EnvelopedData it carries whose ciphertext is made then; else nothing.
enum class Streaming { NONE, DATA, ENVELOPED };

Streaming streamingOf(const QIVTRELSignedContentInfo& carried, const QIVASNBuffer* external) {
    if (!carried.content.has_value()) return Streaming::NONE;
    const QIVTRELSignedContent& content = carried.content.get();
    if (content.selected() == QIVTRELSignedContent::DATA)
        return external != nullptr && content.data().is_lent() ? Streaming::DATA : Streaming::NONE;
    if (content.selected() == QIVTRELSignedContent::ENVELOPED_DATA && external == nullptr) {
        const QIVTRELEnvelopedData& enveloped = content.alternative<QIVTRELSignedContent::ENVELOPED_DATA>();
        if (enveloped.encryptedContentInfo.encryptedContent.get().deferred_producer()) return Streaming::ENVELOPED;
    }
    return Streaming::NONE;
}

}  // namespace

// The signature of an attached signed layer that is the message, made
// while the message is written, so that what it covers is read from memory
// once: lent data it carries is digested as it is copied into the message;
// an EnvelopedData it carries, whose ciphertext is made straight into the
// message, is digested where it lies there once it is written whole (its
// framing is completed after its last byte is written). The SignerInfo,
// which the message carries after either, is completed then and fills the
// room reserved for it in the layer. Until then the message is measured
// with a SignerInfo of the same length holding zeros for the digest and the
// signature. Written again or copied afterwards, the message carries the
// SignerInfo made the first time. The layer's content and room share the
// object.
class QIVTRELPKCS7Builder::StreamedSignature {
public:
    StreamedSignature(int kind, const QIVASNObjectID& contentType, const struct tm& signingTime)
        : m_kind(kind), m_contentType(contentType), m_signingTime(signingTime) {}
    StreamedSignature(const StreamedSignature&) = delete;
    StreamedSignature& operator=(const StreamedSignature&) = delete;

    // The SignerInfo to complete, whose signer and algorithms the caller
    // sets before streamData() or streamEnveloped().
    QIVTRELSignerInfo& signerInfo() { return m_signerInfo; }
    // Makes `signedData` one that is signed while it is written: reserves
    // in its signerInfos the room of the SignerInfo that `signing` makes
    // with a signature of `signatureLength` bytes, over `data`, the lent
    // data the layer carries, whose writing it takes over (writeData). 0;
    // the status of the placeholder attributes; 37 when the placeholder
    // does not encode; 1 when the room cannot be added.
    [[nodiscard]] static OM_uint32 streamData(const std::shared_ptr<StreamedSignature>& self, const Signing& signing,
                                              QIVASNCBuffer data, std::size_t signatureLength,
                                              QIVTRELSignedData& signedData);
    // The same over the EnvelopedData the layer carries, whose ciphertext
    // is deferred to the write: the ciphertext's producer notes where the
    // EnvelopedData ends (writeEnveloped), and the room, written after it,
    // is filled from there first (fillFromMessage). The same statuses; 37
    // too when the EnvelopedData does not measure.
    [[nodiscard]] static OM_uint32 streamEnveloped(const std::shared_ptr<StreamedSignature>& self,
                                                   const Signing& signing, std::size_t signatureLength,
                                                   QIVTRELSignedData& signedData);
    // The status of the signature, once the message has been written.
    std::shared_ptr<const OM_uint32> status() const { return m_status; }

private:
    // Reserves the room of the SignerInfo that `signing` makes, with a
    // signature of `signatureLength` bytes.
    OM_uint32 reserve(const Signing& signing, std::size_t signatureLength);
    // Digests `bytes` (appending them to `copyTo` on the way when given),
    // completes the SignerInfo and fills its room; a failure leaves its
    // status in status() and fails the write.
    int complete(const QIVASNCBuffer& bytes, QIVASNBuffer* copyTo);
    // Appends the data to `out`, the message being written, digesting it on
    // the way the first time.
    int writeData(QIVASNBuffer& out);
    // Appends the ciphertext with `encrypt`, and notes where it ends.
    int writeEnveloped(const QIVTRELOctetString::Producer& encrypt, QIVASNBuffer& out);
    // Unless the room is filled, digests the EnvelopedData that ends where
    // its ciphertext was last written into `out`, and fills the room.
    int fillFromMessage(QIVASNBuffer& out);

    const int m_kind;
    const QIVASNObjectID m_contentType;
    const struct tm m_signingTime;
    Signing m_signing;
    QIVASNCBuffer m_data;
    // The length of the EnvelopedData's contents octets, and the buffer and
    // offset where its ciphertext last ended.
    std::size_t m_envelopedLength = 0;
    const QIVASNBuffer* m_envelopedIn = nullptr;
    std::size_t m_envelopedEnd = 0;
    QIVTRELSignerInfo m_signerInfo;
    std::shared_ptr<QIVTRELReservation> m_room;
    std::shared_ptr<OM_uint32> m_status = std::make_shared<OM_uint32>(TREL_S_SUCCESS);
};

namespace {

// The room of a SignerInfo that is filled when it is first written, by
// `fill` from the message written before it.
class FilledWhenWritten : public QIVTRELReserved<QIVTRELSignerInfo> {
public:
    typedef std::function<int(QIVASNBuffer& out)> Fill;
    FilledWhenWritten(std::shared_ptr<const QIVTRELReservation> room, Fill fill)
        : QIVTRELReserved(std::move(room)), m_fill(std::move(fill)) {}
    int write(QIVASNBuffer& out) const override {
        if (!out.is_measuring()) {
            const int rc = m_fill(out);
            if (rc != QIVASN_OK) return rc;
        }
        return QIVTRELReserved::write(out);
    }

private:
    Fill m_fill;
};

// Adds a SignerInfo's room to the layer's signerInfos: 0, or 1.
[[nodiscard]] OM_uint32 addRoom(std::unique_ptr<QIVTRELSignerInfo> room, QIVTRELSignedData& signedData) {
    if (signedData.signerInfos.register_child(room.get()) != QIVASN_OK) return TREL_S_NO_MEMORY;
    room.release();  // the set owns its elements
    return TREL_S_SUCCESS;
}

}  // namespace

OM_uint32 QIVTRELPKCS7Builder::StreamedSignature::streamData(const std::shared_ptr<StreamedSignature>& self,
                                                             const Signing& signing, QIVASNCBuffer data,
                                                             std::size_t signatureLength,
                                                             QIVTRELSignedData& signedData) {
    self->m_data = data;
    OM_uint32 status = self->reserve(signing, signatureLength);
    if (status == TREL_S_SUCCESS)
        status = addRoom(std::make_unique<QIVTRELReserved<QIVTRELSignerInfo>>(self->m_room), signedData);
    if (status != TREL_S_SUCCESS) return status;
    auto produce = std::make_shared<const QIVTRELOctetString::Producer>(
        [self](QIVASNBuffer& out) { return self->writeData(out); });
    signedData.contentInfo.content.get().data().defer_value(data.length(), produce);
    return TREL_S_SUCCESS;
}

OM_uint32 QIVTRELPKCS7Builder::StreamedSignature::streamEnveloped(const std::shared_ptr<StreamedSignature>& self,
                                                                  const Signing& signing, std::size_t signatureLength,
                                                                  QIVTRELSignedData& signedData) {
    QIVTRELEnvelopedData& enveloped =
        signedData.contentInfo.content.get().alternative<QIVTRELSignedContent::ENVELOPED_DATA>();
    QIVASNBuffer measure{QIVASNBuffer::Measure()};
    if (writeContentOctets(enveloped, measure) != QIVASN_OK) return TREL_S_INTERNAL;
    self->m_envelopedLength = measure.length();
    OM_uint32 status = self->reserve(signing, signatureLength);
    if (status == TREL_S_SUCCESS) {
        auto fill = [self](QIVASNBuffer& out) { return self->fillFromMessage(out); };
        status = addRoom(std::make_unique<FilledWhenWritten>(self->m_room, fill), signedData);
    }
    if (status != TREL_S_SUCCESS) return status;
    QIVTRELOctetString& ciphertext = enveloped.encryptedContentInfo.encryptedContent.get();
    std::shared_ptr<const QIVTRELOctetString::Producer> encrypt = ciphertext.deferred_producer();
    auto produce = std::make_shared<const QIVTRELOctetString::Producer>(
        [self, encrypt](QIVASNBuffer& out) { return self->writeEnveloped(*encrypt, out); });
    ciphertext.defer_value(ciphertext.deferred_length(), produce);
    return TREL_S_SUCCESS;
}

OM_uint32 QIVTRELPKCS7Builder::StreamedSignature::reserve(const Signing& signing, std::size_t signatureLength) {
    m_signing = signing;
    QIVASNBuffer zeros;
    zeros.append(nullptr, digestLength(m_kind));
    OM_uint32 status = buildAttributes(m_contentType, m_signingTime, zeros, m_signerInfo.authenticatedAttributes.get());
    if (status != TREL_S_SUCCESS) return status;
    std::vector<unsigned char> signature(signatureLength);
    m_signerInfo.encryptedDigest.set_value(signature.data(), signature.size());
    QIVASNBuffer measure{QIVASNBuffer::Measure()};
    if (m_signerInfo.write(measure) != QIVASN_OK) return TREL_S_INTERNAL;
    m_room = std::make_shared<QIVTRELReservation>(measure.length());
    return TREL_S_SUCCESS;
}

int QIVTRELPKCS7Builder::StreamedSignature::complete(const QIVASNCBuffer& bytes, QIVASNBuffer* copyTo) {
    QIVASNBuffer* made = nullptr;
    OM_uint32 done = digestOfKind(m_kind, bytes, &made, m_signing.factory, copyTo);
    std::unique_ptr<QIVASNBuffer> digest(made);
    if (done == TREL_S_SUCCESS) done = signDigest(m_signing, m_contentType, m_signingTime, *digest, m_signerInfo);
    // The room is as long as the placeholder: a signature that is not of
    // the modulus' length does not fit it.
    QIVASNBuffer der;
    if (done == TREL_S_SUCCESS && (m_signerInfo.write(der) != QIVASN_OK || m_room->fill(der.view()) != QIVASN_OK))
        done = TREL_S_INTERNAL;
    *m_status = done;
    return done == TREL_S_SUCCESS ? QIVASN_OK : QIVASN_E_VALUE;
}

int QIVTRELPKCS7Builder::StreamedSignature::writeData(QIVASNBuffer& out) {
    if (m_room->filled()) {
        out.append(m_data);
        return QIVASN_OK;
    }
    return complete(m_data, &out);
}

int QIVTRELPKCS7Builder::StreamedSignature::writeEnveloped(const QIVTRELOctetString::Producer& encrypt,
                                                           QIVASNBuffer& out) {
    const int rc = encrypt(out);
    if (rc == QIVASN_OK) {
        m_envelopedIn = &out;
        m_envelopedEnd = out.length();
    }
    return rc;
}

int QIVTRELPKCS7Builder::StreamedSignature::fillFromMessage(QIVASNBuffer& out) {
    if (m_room->filled()) return QIVASN_OK;
    const bool written = m_envelopedIn == &out;
    m_envelopedIn = nullptr;
    // The ciphertext ends the EnvelopedData (the last field of its last
    // field): its contents octets lie before that end, under the header
    // of their length, unless the ciphertext was not written in this
    // buffer as part of the whole EnvelopedData.
    const std::size_t contentLength = m_envelopedLength;
    const std::size_t encodingLength = qivder::headerSize(contentLength) + contentLength;
    QIVASNCBuffer contents;
    if (!written || encodingLength > m_envelopedEnd || m_envelopedEnd > out.length() ||
        out.data()[m_envelopedEnd - encodingLength] != qivasn_tag::SEQUENCE ||
        getContentOctets(QIVASNCBuffer(out.data() + m_envelopedEnd - encodingLength, encodingLength), contents) !=
            QIVASN_OK) {
        *m_status = TREL_S_INTERNAL;
        return QIVASN_E_VALUE;
    }
    return complete(contents, nullptr);
}

OM_uint32 QIVTRELPKCS7Builder::buildSignedData(const QIVASNAlgorithmID& digestAlgorithm, QIVTRELContentInfo& inner,
                                               QIVASNBuffer* external, bool detached, QIVTRELContentInfo& out) {
    TREL_SCOPE("QIVTRELPKCS7Builder::buildSignedData");
    TRELKeyRecord* signer = nullptr;
    OM_uint32 status = m_pki->getSignerInfoFromCred(&signer);
    if (status != TREL_S_SUCCESS) return status;

    trelSetTableOID(out.contentType, TREL_OID_PKCS7_SIGNED_DATA);
    out.content.get().select(QIVTRELContent::SIGNED_DATA);
    QIVTRELSignedData& signedData = out.content.get().signedData();
    signedData.version.set_value(1);

    int kind = determineQualityOfSigning(digestAlgorithm);
    if (kind < DIGEST_MD5 || kind > DIGEST_SHA1) {
        TREL_MESSAGE("pkcs7BUILDER::buildSignedData invalid quality of signing paramter.");
        return TREL_S_DIGEST_UNSUPPORTED;
    }
    // The SignerInfo names the certificate's key algorithm as its signature
    // algorithm, and the signature is RSA: a key of another algorithm would
    // make a message that claims what it is not.
    QIVASNAlgorithmID keyAlgorithm;
    if (qivasn_decode_all(keyAlgorithm.algorithm, signer->keyAlgorithmDER.view()) != QIVASN_OK ||
        determineDigestEncryptionAlgorithm(keyAlgorithm) != 1) {
        TREL_MESSAGE("pkcs7BUILDER::buildSignedData the signer's key is not an RSA key.");
        return TREL_S_SIGNATURE_ALG_UNSUPPORTED;
    }

    status = buildSignedFields(digestAlgorithm, inner, detached,
                               m_includeSignerCertificate ? &signer->certificateDER : nullptr, signedData);
    if (status != TREL_S_SUCCESS) return status;

    // A message that is this layer, over lent data or an EnvelopedData
    // whose ciphertext is made while it is written, is signed while it is
    // written (StreamedSignature), its SignerInfo kept out of the layer
    // until then; any other layer is signed now.
    QIVTRELSignedContent& carriedContent = signedData.contentInfo.content.get();
    const std::size_t signatureLength = signer->privateKey.modulusBytes();
    const Streaming streaming = isMessage(out) && !detached && signatureLength != 0
                                    ? streamingOf(signedData.contentInfo, external)
                                    : Streaming::NONE;
    struct tm now = {};
    qiv_gmtime(std::time(nullptr), &now);
    std::shared_ptr<StreamedSignature> streamed;
    QIVTRELSignerInfo* signerInfo = nullptr;
    if (streaming != Streaming::NONE) {
        streamed = std::make_shared<StreamedSignature>(kind, inner.contentType, now);
        signerInfo = &streamed->signerInfo();
    } else {
        signerInfo = signedData.signerInfos.add_child();
        if (signerInfo == nullptr) return TREL_S_NO_MEMORY;
    }
    signerInfo->version.set_value(1);
    status = setIssuerAndSerial(signerInfo->issuerAndSerialNumber, *signer);
    if (status != TREL_S_SUCCESS) return status;
    signerInfo->digestEncryptionAlgorithm.algorithm = keyAlgorithm.algorithm;
    signerInfo->digestAlgorithm = digestAlgorithm;
    setNullAlgorithmParameters(signerInfo->digestAlgorithm);
    setNullAlgorithmParameters(signerInfo->digestEncryptionAlgorithm);

    const Signing signing{signer->isPKCS11Key, digestAlgorithm, signer->privateKey, m_pki->getAlgorithm()};
    if (streamed) {
        status = streaming == Streaming::DATA
                     ? StreamedSignature::streamData(streamed, signing, external->view(), signatureLength, signedData)
                     : StreamedSignature::streamEnveloped(streamed, signing, signatureLength, signedData);
        if (status == TREL_S_SUCCESS) m_outermost->m_signatureStatus = streamed->status();
        return status;
    }

    // Content other than data is written from where it now is: the layer
    // carries it (an EnvelopedData moved out of `inner`), unless the
    // signature is detached.
    QIVASNCBuffer signedBytes;
    QIVASNBuffer innerDER;
    const QIVTRELContent& innerContent = inner.content.get();
    const QIVASNObject& carried = detached ? static_cast<const QIVASNObject&>(innerContent) : carriedContent;
    status = signedBytesOf(external, innerContent, carried, innerDER, signedBytes);
    if (status != TREL_S_SUCCESS) return status;
    QIVASNBuffer* digestBuffer = nullptr;
    status = digestOfKind(kind, signedBytes, &digestBuffer, signing.factory);
    if (status != TREL_S_SUCCESS) return status;
    std::unique_ptr<QIVASNBuffer> digest(digestBuffer);
    return signDigest(signing, inner.contentType, now, *digest, *signerInfo);
}
