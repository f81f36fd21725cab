// The signed layer: one SignerInfo over the inner content (or the external
// data), three authenticated attributes, and the signer's certificate when
// the builder carries it.
#include <ctime>
#include <memory>
#include <vector>

#include "platform/sys/qivsys.h"
#include "trel_gssenv/src/keyrecord.h"
#include "trel_pkcs7/src/gssenvpki.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7oid.h"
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
int storeAttribute(const Attribute& attribute, QIVASNAttribute& element) {
    element.type = attribute.type;
    return element.values.set_value(attribute.values);
}

// SignedData.contentInfo from the inner ContentInfo. Data that is itself
// lent (the protected input) is lent again, so the input is never copied.
// An EnvelopedData is moved: the inner layer is deleted once this one is
// built, and its ciphertext is as large as the input. Anything else is
// copied through its DER.
int takeInnerContent(QIVTRELContentInfo& inner, QIVTRELSignedContentInfo& target) {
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

// The messageDigest attribute for `digest`, stored into its element.
OM_uint32 setMessageDigest(const QIVASNBuffer& digest, QIVASNAttribute& element) {
    QIVTRELMessageDigestAttribute messageDigest;
    trelSetTableOID(messageDigest.type, TREL_OID_PKCS9_MESSAGE_DIGEST);
    QIVASNOctetString* digestValue = messageDigest.values.add_child();
    if (digestValue == nullptr) return TREL_S_NO_MEMORY;
    digestValue->set_value(digest.data(), digest.length());
    return storeAttribute(messageDigest, element) == QIVASN_OK ? TREL_S_SUCCESS : TREL_S_INTERNAL;
}

// What the signature needs once the digest is known.
struct Signing {
    bool useSignInterface;
    QIVASNAlgorithmID digestAlgorithm;
    QIVKRYKey privateKey;
    const QIVKRYAlgorithmFactory* factory;
};

// Signs the attribute set into the SignerInfo. The signature covers the set
// under its own SET tag, not the [0] it stands under in the SignerInfo.
OM_uint32 signAttributes(const Signing& signing, const QIVASNAttributes& attributes, QIVTRELSignerInfo& signerInfo) {
    QIVASNBuffer attributeDER;
    if (attributes.write(attributeDER) != QIVASN_OK) return TREL_S_INTERNAL;
    QIVBuffer signature;
    OM_uint32 status = QIVTRELKry::sign(signing.useSignInterface, signing.digestAlgorithm,
                                        signerInfo.digestEncryptionAlgorithm, signing.privateKey, attributeDER.view(),
                                        signature, signing.factory);
    if (status == TREL_S_SUCCESS) signerInfo.encryptedDigest.set_value(signature.getValue(), signature.getLength());
    return status;
}

std::size_t digestLength(int kind) { return kind == QIVTRELPKCS7Builder::DIGEST_SHA1 ? 20 : 16; }

}  // namespace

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

    QIVASNAlgorithmID* listed = signedData.digestAlgorithms.add_child();
    if (listed == nullptr) return TREL_S_NO_MEMORY;
    listed->algorithm = digestAlgorithm.algorithm;
    setNullAlgorithmParameters(*listed);

    if (!detached && takeInnerContent(inner, signedData.contentInfo) != QIVASN_OK) return TREL_S_INTERNAL;

    if (m_includeSignerCertificate) {
        QIVASNExtendedCertsAndCertificates& certificates = signedData.certificates.get();
        std::unique_ptr<RecordCertificate> certificate(new RecordCertificate(signer->certificateDER.view()));
        if (certificates.register_child(certificate.get()) != QIVASN_OK) return TREL_S_NO_MEMORY;
        certificate.release();  // the set owns its elements
    }

    QIVTRELSignerInfo* signerInfo = signedData.signerInfos.add_child();
    if (signerInfo == nullptr) return TREL_S_NO_MEMORY;
    signerInfo->version.set_value(1);
    status = setIssuerAndSerial(signerInfo->issuerAndSerialNumber, *signer);
    if (status != TREL_S_SUCCESS) return status;
    signerInfo->digestEncryptionAlgorithm.algorithm = keyAlgorithm.algorithm;
    signerInfo->digestAlgorithm = digestAlgorithm;
    setNullAlgorithmParameters(signerInfo->digestAlgorithm);
    setNullAlgorithmParameters(signerInfo->digestEncryptionAlgorithm);

    // What is digested: the external data, else the contents octets of the
    // inner content (RFC 2315 9.3). Those of data are its bytes, read in
    // place rather than written out again. Other content is written from
    // where it now is: the layer carries it (an EnvelopedData moved out of
    // `inner`), unless the signature is detached.
    QIVASNCBuffer signedBytes;
    QIVASNBuffer innerDER;
    const QIVTRELContent& innerContent = inner.content.get();
    const QIVASNObject& carried =
        detached ? static_cast<const QIVASNObject&>(innerContent) : signedData.contentInfo.content.get();
    if (external != nullptr) {
        signedBytes = external->view();
    } else if (innerContent.selected() == QIVTRELContent::DATA) {
        if (innerContent.data().get_value(signedBytes) != QIVASN_OK) return TREL_S_INTERNAL;
    } else if (carried.write(innerDER) != QIVASN_OK ||
               getContentOctets(innerDER.view(), signedBytes) != QIVASN_OK) {
        return TREL_S_INTERNAL;
    }
    const QIVKRYAlgorithmFactory* factory = m_pki->getAlgorithm();
    const Signing signing{signer->isPKCS11Key, digestAlgorithm, signer->privateKey, factory};
    // A message that is this layer, over lent data, is signed while it is
    // written: the data is digested as it is copied into the message, and
    // the digest and signature, which come after it there, are made then,
    // so the data is read from memory once. Until then both hold zeros of
    // their length, and the message is measured as it will be written.
    QIVTRELSignedContent& carriedContent = signedData.contentInfo.content.get();
    const std::size_t signatureLength = signer->privateKey.modulusBytes();
    const bool whileWriting = isMessage(out) && !detached && external != nullptr && signatureLength != 0 &&
                              signedData.contentInfo.content.has_value() &&
                              carriedContent.selected() == QIVTRELSignedContent::DATA &&
                              carriedContent.data().is_lent();
    std::unique_ptr<QIVASNBuffer> digest;
    if (whileWriting) {
        digest.reset(new QIVASNBuffer(0));
        digest->append(nullptr, digestLength(kind));
    } else {
        QIVASNBuffer* digestBuffer = nullptr;
        status = digestOfKind(kind, signedBytes, &digestBuffer, factory);
        if (status != TREL_S_SUCCESS) return status;
        digest.reset(digestBuffer);
    }

    QIVASNAttributes& attributes = signerInfo->authenticatedAttributes.get();
    QIVASNAttribute* contentTypeElement = attributes.add_child();
    QIVASNAttribute* signingTimeElement = contentTypeElement ? attributes.add_child() : nullptr;
    QIVASNAttribute* messageDigestElement = signingTimeElement ? attributes.add_child() : nullptr;
    if (messageDigestElement == nullptr) return TREL_S_NO_MEMORY;

    QIVTRELContentTypeAttribute contentType;
    trelSetTableOID(contentType.type, TREL_OID_PKCS9_CONTENT_TYPE);
    QIVASNObjectID* typeValue = contentType.values.add_child();
    if (typeValue == nullptr) return TREL_S_NO_MEMORY;
    *typeValue = inner.contentType;
    storeAttribute(contentType, *contentTypeElement);

    status = setMessageDigest(*digest, *messageDigestElement);
    if (status != TREL_S_SUCCESS) return status;

    QIVTRELSignTimeAttribute signingTime;
    trelSetTableOID(signingTime.type, TREL_OID_PKCS9_SIGNING_TIME);
    QIVASNUTCTime* timeValue = signingTime.values.add_child();
    if (timeValue == nullptr) return TREL_S_NO_MEMORY;
    struct tm now = {};
    qiv_gmtime(std::time(nullptr), &now);
    timeValue->set_value(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, 0, 0);
    storeAttribute(signingTime, *signingTimeElement);

    if (!whileWriting) return signAttributes(signing, attributes, *signerInfo);

    std::vector<unsigned char> zeros(signatureLength);
    signerInfo->encryptedDigest.set_value(zeros.data(), zeros.size());
    // The status of the signature made while writing, for the entry point
    // that writes the message; the write itself can only fail.
    auto outcome = std::make_shared<OM_uint32>(TREL_S_SUCCESS);
    m_outermost->m_signatureStatus = outcome;
    QIVASNAttributes* attributeSet = &attributes;
    auto produce = std::make_shared<const QIVTRELOctetString::Producer>(
        [=](QIVASNBuffer& out) -> int {
            QIVASNBuffer* made = nullptr;
            OM_uint32 done = digestOfKind(kind, signedBytes, &made, signing.factory, &out);
            std::unique_ptr<QIVASNBuffer> written(made);
            if (done == TREL_S_SUCCESS) done = setMessageDigest(*written, *messageDigestElement);
            if (done == TREL_S_SUCCESS) done = signAttributes(signing, *attributeSet, *signerInfo);
            // The message was measured with a signature of the modulus' length.
            QIVASNCBuffer signature;
            if (done == TREL_S_SUCCESS && (signerInfo->encryptedDigest.get_value(signature) != QIVASN_OK ||
                                           signature.length() != signatureLength))
                done = TREL_S_INTERNAL;
            *outcome = done;
            return done == TREL_S_SUCCESS ? QIVASN_OK : QIVASN_E_VALUE;
        });
    carriedContent.data().defer_value(signedBytes.length(), produce);
    return TREL_S_SUCCESS;
}
