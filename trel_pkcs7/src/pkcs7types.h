// The PKCS#7 content types (RFC 2315) and the RC2 parameter (RFC 2268) on
// the platform's ASN.1 object model. Each class states its fields once, in
// wire order; the platform's read() and write() of the outermost object
// decode and encode the whole message. The types hold values only: the
// builder's layers check content types, keys and signatures.
//
// How these types differ from RFC 2315, on purpose:
//  - A ContentInfo's content is a CHOICE of the types the engine knows
//    (no signedAndEnvelopedData); decoding picks the alternative by the
//    shape of the encoding, and contentType is a separate value.
//  - SignedData's contentInfo has its own CHOICE without a signedData
//    alternative, so a SignedData cannot hold a SignedData.
//  - SignedData has no crls and only X.509 certificates; SignerInfo has no
//    unauthenticatedAttributes. Messages carrying them do not decode.
//  - A DigestedData's inner content is a mandatory OCTET STRING.
//  - An Attribute's values are held as one ANY (the whole SET).
#ifndef TREL_PKCS7_PKCS7TYPES_H
#define TREL_PKCS7_PKCS7TYPES_H

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/asn1/qivasnalgorithmid.h"
#include "platform/asn1/qivasnany.h"
#include "platform/asn1/qivasnchoiceof.h"
#include "platform/asn1/qivasncollection.h"
#include "platform/asn1/qivasncomposite.h"
#include "platform/asn1/qivasnobjectid.h"
#include "platform/asn1/qivasnprimitive.h"
#include "platform/asn1/qivasnsegments.h"
#include "platform/asn1/qivasntagged.h"
#include "platform/asn1/qivasntime.h"
#include "platform/x509/qivasnx509certificate.h"

// While one lives on this thread, the strings of a message (its content
// and encryptedContent) that are read from the bytes it names keep a view of
// them instead of a copy: a large message is read in place. Whoever sets one
// keeps those bytes for as long as anything read meanwhile.
class QIVTRELReadInPlace {
public:
    explicit QIVTRELReadInPlace(const QIVASNCBuffer& bytes);
    ~QIVTRELReadInPlace();
    QIVTRELReadInPlace(const QIVTRELReadInPlace&) = delete;
    QIVTRELReadInPlace& operator=(const QIVTRELReadInPlace&) = delete;
    // True when `length` bytes at `bytes` lie in the bytes of the innermost
    // scope on this thread.
    static bool covers(const unsigned char* bytes, std::size_t length);

private:
    QIVASNCBuffer m_saved;
};

// An OCTET STRING whose value may also be bytes owned by someone else, lent
// without a copy: the protected input and the ciphertext reach the encoder
// in place, and a message read within QIVTRELReadInPlace is not copied, nor
// are the segments of a string that came in BER: the value is then those
// segments where they lie (segments()). Lent bytes must outlive the object
// (or its next change).
class QIVTRELOctetString : public QIVASNOctetString {
public:
    explicit QIVTRELOctetString(QIVASNSecurityType security = 0) : QIVASNOctetString(security) {}
    void lend_value(const unsigned char* bytes, std::size_t length) {
        forget();
        m_content.lend(bytes, length);
        m_valid = true;
    }
    // Takes `bytes` as the value, without copying them: the value is a
    // window on the buffer the string now keeps (a ciphertext or a
    // plaintext of the message's size).
    void own_value(QIVASNBuffer&& bytes) {
        forget();
        m_moved = std::move(bytes);
        m_content.lend(m_moved.data(), m_moved.length());
        m_valid = true;
    }
    // A value made only when the string is written, straight into the
    // output: `length` bytes that `produce` appends to the buffer it is
    // given (a large ciphertext, which then never exists twice). Nothing
    // else sees the value; a copy (through its DER) gets the bytes.
    typedef std::function<int(QIVASNBuffer& out)> Producer;
    void defer_value(std::size_t length, std::shared_ptr<const Producer> produce) {
        forget();
        m_content.clear();
        m_deferredLength = length;
        m_deferred = std::move(produce);
        m_valid = true;
    }
    // The producer of a deferred value and its length, so that a layer
    // around it can wrap it; null while the value is not deferred.
    const std::shared_ptr<const Producer>& deferred_producer() const { return m_deferred; }
    std::size_t deferred_length() const { return m_deferredLength; }
    // Takes over the value of `other`, which is left without one.
    void take_value(QIVTRELOctetString& other) {
        // The buffer moves with its bytes, so a window on it stays valid.
        m_content = std::move(other.m_content);
        m_moved = std::move(other.m_moved);
        m_segments = std::move(other.m_segments);
        m_deferred = std::move(other.m_deferred);
        m_deferredLength = other.m_deferredLength;
        m_valid = other.m_valid;
        other.m_segments.clear();
        other.m_valid = false;
    }
    // Moves the value into `out` when it is the buffer the string keeps
    // (own_value), leaving the string without a value; false, and nothing
    // changed, for any other value (lent bytes, a copy of its own, a
    // deferred value), which `out` must copy.
    bool take_owned(QIVASNBuffer& out) {
        if (m_deferred || !m_valid || !holdsMoved()) return false;
        m_content.clear();
        out = std::move(m_moved);
        m_moved.clear();
        m_valid = false;
        return true;
    }
    // The value in the pieces it lies in: the segments it was read in, or
    // one view of it (empty without a value, or for a deferred one).
    QIVASNSegments segments() const {
        if (!m_segments.empty()) return QIVASNSegments(m_segments.data(), m_segments.size());
        return QIVASNSegments(m_content.view());
    }
    // A view of the value in one piece; QIVASN_E_VALUE for a value in
    // segments, which only segments() gives.
    int get_value(QIVASNCBuffer& view) const {
        if (!m_segments.empty()) return QIVASN_E_VALUE;
        return QIVASNOctetString::get_value(view);
    }
    int get_value(const unsigned char*& bytes, unsigned long& length) const {
        if (!m_segments.empty()) return QIVASN_E_VALUE;
        return QIVASNOctetString::get_value(bytes, length);
    }
    // True while the value is bytes lent by someone else (in one piece or
    // in segments).
    bool is_lent() const { return !m_segments.empty() || (m_content.is_lent() && !holdsMoved()); }
    void clear() override {
        forget();
        QIVASNOctetString::clear();
    }

protected:
    int decode_content(const unsigned char* content, std::size_t length) override {
        forget();
        if (QIVTRELReadInPlace::covers(content, length)) {
            lend_value(content, length);
            return QIVASN_OK;
        }
        return QIVASNOctetString::decode_content(content, length);
    }
    int decode_segment_list(std::vector<QIVASNCBuffer>& segments) override {
        // They follow one another within the string's encoding: the span
        // from the first to the end of the last holds them all.
        const unsigned char* first = segments.front().data();
        const unsigned char* end = segments.back().data() + segments.back().length();
        if (end < first || !QIVTRELReadInPlace::covers(first, static_cast<std::size_t>(end - first)))
            return QIVASNOctetString::decode_segment_list(segments);
        forget();
        m_content.clear();
        m_segments.swap(segments);
        m_valid = true;
        return QIVASN_OK;
    }
    int encode_content(QIVASNBuffer& out) const override {
        if (!m_segments.empty()) {
            for (const QIVASNCBuffer& segment : m_segments) out.append(segment);
            return QIVASN_OK;
        }
        if (!m_deferred) return QIVASNOctetString::encode_content(out);
        if (out.is_measuring()) {
            out.append(nullptr, m_deferredLength);
            return QIVASN_OK;
        }
        const std::size_t start = out.length();
        int rc = (*m_deferred)(out);
        if (rc == QIVASN_OK && out.length() - start != m_deferredLength) rc = QIVASN_E_VALUE;
        if (rc != QIVASN_OK) out.resize(start);
        return rc;
    }

private:
    // The value is a window on all of m_moved, which owns its bytes.
    bool holdsMoved() const {
        return m_content.is_lent() && m_content.data() == m_moved.data() && m_content.length() == m_moved.length() &&
               !m_moved.is_wrapping();
    }
    // Drops what the value is made of besides m_content.
    void forget() {
        m_deferred.reset();
        m_moved.clear();
        m_segments.clear();
    }

    QIVASNBuffer m_moved;
    std::vector<QIVASNCBuffer> m_segments;
    std::shared_ptr<const Producer> m_deferred;
    std::size_t m_deferredLength = 0;
};

// A SET OF that is legal while empty. Marked optional (an OPTIONAL field of
// its parent) and empty, it writes nothing at all, so that the field is
// absent rather than an empty SET; otherwise it writes as every set does.
template <class T>
class QIVTRELOptionalSetOf : public QIVASNSetOf<T> {
public:
    explicit QIVTRELOptionalSetOf(QIVASNSecurityType security = 0) : QIVASNSetOf<T>(security) {
        this->set_value_valid();
    }
    int write(QIVASNBuffer& out) const override {
        if (this->is_optional() && this->get_child_count() == 0) return QIVASN_OK;
        return QIVASNSetOf<T>::write(out);
    }
};

class QIVTRELContent;
class QIVTRELSignedContent;

// ---- Helpers shared by several content types.

class QIVASNEncryptedContentInfo : public QIVASNSequence {
public:
    explicit QIVASNEncryptedContentInfo(QIVASNSecurityType security = 0);
    QIVASNObjectID contentType;
    QIVASNAlgorithmID contentEncryptionAlgorithm;
    QIVASNImplicit<QIVTRELOctetString, 2, 0> encryptedContent;  // OPTIONAL
};

class QIVASNEncryptedData : public QIVASNSequence {
public:
    explicit QIVASNEncryptedData(QIVASNSecurityType security = 0);
    QIVASNInteger version;
    QIVASNEncryptedContentInfo encryptedContentInfo;
};

class QIVASNDigestContentInfo : public QIVASNSequence {
public:
    explicit QIVASNDigestContentInfo(QIVASNSecurityType security = 0);
    QIVASNObjectID contentType;
    QIVASNExplicit<QIVASNOctetString, 2, 0> content;  // mandatory here
};

class QIVASNDigestedData : public QIVASNSequence {
public:
    explicit QIVASNDigestedData(QIVASNSecurityType security = 0);
    QIVASNInteger version;
    QIVASNAlgorithmID digestAlgorithm;
    QIVASNDigestContentInfo contentInfo;
    QIVASNOctetString digest;
};

// Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET OF ... }, the
// values kept as one encoding (tag and length included).
class QIVASNAttribute : public QIVASNSequence {
public:
    explicit QIVASNAttribute(QIVASNSecurityType security = 0);
    QIVASNObjectID type;
    QIVASNAny values;
};

// The authenticated attributes. Written on their own they carry the SET tag
// (0x31): those are the bytes a signature covers (RFC 2315 9.3).
class QIVASNAttributes : public QIVTRELOptionalSetOf<QIVASNAttribute> {
public:
    using QIVTRELOptionalSetOf::QIVTRELOptionalSetOf;
};

class QIVASNDigestAlgorithmIDs : public QIVTRELOptionalSetOf<QIVASNAlgorithmID> {
public:
    using QIVTRELOptionalSetOf::QIVTRELOptionalSetOf;
};

class QIVASNExtendedCertsAndCertificates : public QIVTRELOptionalSetOf<QIVASNx509Certificate> {
public:
    using QIVTRELOptionalSetOf::QIVTRELOptionalSetOf;
};

class QIVASNRecipientInfo : public QIVASNSequence {
public:
    explicit QIVASNRecipientInfo(QIVASNSecurityType security = 0);
    QIVASNInteger version;
    QIVASNIssuerAndSerialNumber issuerAndSerialNumber;
    QIVASNAlgorithmID keyEncryptionAlgorithm;
    QIVASNOctetString encryptedKey;
};

class QIVTRELRecipientInfos : public QIVTRELOptionalSetOf<QIVASNRecipientInfo> {
public:
    using QIVTRELOptionalSetOf::QIVTRELOptionalSetOf;
};

class QIVTRELSignerInfo : public QIVASNSequence {
public:
    explicit QIVTRELSignerInfo(QIVASNSecurityType security = 0);
    QIVASNInteger version;
    QIVASNIssuerAndSerialNumber issuerAndSerialNumber;
    QIVASNAlgorithmID digestAlgorithm;
    QIVASNImplicit<QIVASNAttributes, 2, 0> authenticatedAttributes;  // OPTIONAL
    QIVASNAlgorithmID digestEncryptionAlgorithm;
    QIVASNOctetString encryptedDigest;
};

class QIVTRELSignerInfos : public QIVTRELOptionalSetOf<QIVTRELSignerInfo> {
public:
    using QIVTRELOptionalSetOf::QIVTRELOptionalSetOf;
};

class QIVTRELEnvelopedData : public QIVASNSequence {
public:
    explicit QIVTRELEnvelopedData(QIVASNSecurityType security = 0);
    QIVASNInteger version;
    QIVTRELRecipientInfos recipientInfos;
    QIVASNEncryptedContentInfo encryptedContentInfo;
};

// Moves an EnvelopedData from one layer to the next: the small fields are
// copied through their DER, the encrypted content (of the message's size)
// is taken over, so `from` is left without it. QIVASN_OK or the status of
// the copy that failed.
[[nodiscard]] int moveEnvelopedData(QIVTRELEnvelopedData& from, QIVTRELEnvelopedData& to);

// SignedData's inner content: alternatives data, digestedData,
// encryptedData, envelopedData (indexes 0 to 3). An alternative is there
// only while it is the chosen one.
class QIVTRELSignedContent
    : public QIVASNChoiceOf<QIVTRELOctetString, QIVASNDigestedData, QIVASNEncryptedData, QIVTRELEnvelopedData> {
public:
    enum { DATA = 0, DIGESTED_DATA = 1, ENCRYPTED_DATA = 2, ENVELOPED_DATA = 3 };
    using QIVASNChoiceOf::QIVASNChoiceOf;
    QIVTRELOctetString& data() { return alternative<DATA>(); }
    const QIVTRELOctetString& data() const { return alternative<DATA>(); }
};

// Its contentType starts as the six arcs 1.2.840.113549.7.2 (not the
// signedData type, which has seven); a detached signature keeps that value
// and carries no content.
class QIVTRELSignedContentInfo : public QIVASNSequence {
public:
    explicit QIVTRELSignedContentInfo(QIVASNSecurityType security = 0);
    QIVASNObjectID contentType;
    QIVASNExplicit<QIVTRELSignedContent, 2, 0> content;  // OPTIONAL
};

class QIVTRELSignedData : public QIVASNSequence {
public:
    explicit QIVTRELSignedData(QIVASNSecurityType security = 0);
    QIVASNInteger version;
    QIVASNDigestAlgorithmIDs digestAlgorithms;
    QIVTRELSignedContentInfo contentInfo;
    QIVASNImplicit<QIVASNExtendedCertsAndCertificates, 2, 0> certificates;  // OPTIONAL
    QIVTRELSignerInfos signerInfos;
};

// A ContentInfo's content: alternatives data, encryptedData, digestedData,
// signedData, envelopedData (indexes 0 to 4). An alternative is there only
// while it is the chosen one: select() it before filling it, check
// selected() before reading it.
class QIVTRELContent : public QIVASNChoiceOf<QIVTRELOctetString, QIVASNEncryptedData, QIVASNDigestedData,
                                             QIVTRELSignedData, QIVTRELEnvelopedData> {
public:
    enum { DATA = 0, ENCRYPTED_DATA = 1, DIGESTED_DATA = 2, SIGNED_DATA = 3, ENVELOPED_DATA = 4 };
    using QIVASNChoiceOf::QIVASNChoiceOf;
    QIVTRELOctetString& data() { return alternative<DATA>(); }
    const QIVTRELOctetString& data() const { return alternative<DATA>(); }
    QIVTRELSignedData& signedData() { return alternative<SIGNED_DATA>(); }
    const QIVTRELSignedData& signedData() const { return alternative<SIGNED_DATA>(); }
    QIVTRELEnvelopedData& envelopedData() { return alternative<ENVELOPED_DATA>(); }
    const QIVTRELEnvelopedData& envelopedData() const { return alternative<ENVELOPED_DATA>(); }
};

class QIVTRELContentInfo : public QIVASNSequence {
public:
    explicit QIVTRELContentInfo(QIVASNSecurityType security = 0);
    QIVASNObjectID contentType;
    QIVASNExplicit<QIVTRELContent, 2, 0> content;  // OPTIONAL

    // Bytes the layer owns that its values were read from in place (a
    // decrypted plaintext); empty for a layer that points into the caller's
    // message or holds its own values. They live as long as the layer, or
    // as the next layer that takes them over, and are not part of its value.
    QIVASNBuffer& backing() { return m_backing; }

private:
    QIVASNBuffer m_backing;
};

// DigestInfo of PKCS #1: what an RSA signature encrypts.
class QIVASNDigestInfo : public QIVASNSequence {
public:
    explicit QIVASNDigestInfo(QIVASNSecurityType security = 0);
    QIVASNAlgorithmID digestAlgorithm;
    QIVASNOctetString digest;
};

// RC2-CBCParameter of RFC 2268 section 6.
class QIVTRELRC2CBCParameterInner : public QIVASNSequence {
public:
    explicit QIVTRELRC2CBCParameterInner(QIVASNSecurityType security = 0);
    QIVASNInteger version;
    QIVASNOctetString iv;
};

class QIVTRELRC2CBCParameter : public QIVASNChoice {
public:
    enum { IV = 0, PARAMS = 1 };
    explicit QIVTRELRC2CBCParameter(QIVASNSecurityType security = 0);
    QIVASNOctetString iv;
    QIVTRELRC2CBCParameterInner params;
};

// ---- The signed attributes (PKCS #9), each SEQUENCE { type, SET OF value }.
// Built on the stack, filled, and copied through their DER into one generic
// QIVASNAttribute; the parser reads them back the same way.

class QIVTRELContentTypeAttributeValues : public QIVASNSetOf<QIVASNObjectID> {
public:
    explicit QIVTRELContentTypeAttributeValues(QIVASNSecurityType security = 0) : QIVASNSetOf(security) {
        set_value_valid();
    }
};

class QIVTRELContentTypeAttribute : public QIVASNSequence {
public:
    explicit QIVTRELContentTypeAttribute(QIVASNSecurityType security = 0);
    QIVASNObjectID type;
    QIVTRELContentTypeAttributeValues values;
};

class QIVTRELMessageDigestAttribute : public QIVASNSequence {
public:
    explicit QIVTRELMessageDigestAttribute(QIVASNSecurityType security = 0);
    QIVASNObjectID type;
    QIVASNSetOf<QIVASNOctetString> values;
};

class QIVTRELSignTimeAttribute : public QIVASNSequence {
public:
    explicit QIVTRELSignTimeAttribute(QIVASNSecurityType security = 0);
    QIVASNObjectID type;
    // UTCTime, or GeneralizedTime for dates from 2050 on (PKCS #9).
    QIVASNSetOf<QIVASNQuarnTime> values;
};

#endif
