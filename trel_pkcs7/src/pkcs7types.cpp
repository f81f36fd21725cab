// Field registration of the PKCS#7 types: the order of register_child is the
// order of the fields on the wire.
#include "trel_pkcs7/src/pkcs7types.h"

#include <cstdint>

namespace {

// The bytes of the innermost QIVTRELReadInPlace of this thread.
thread_local QIVASNCBuffer t_inPlace;

// An OPTIONAL field marks both the tagging wrapper and the value it holds.
template <class W>
void markOptional(W& wrapper) {
    // QIVTRELOptionalSetOf::write tests the flag of the set itself, so marking the wrapper alone
    // would leave an empty set writing an empty SET.
    wrapper.set_optional(true);
    wrapper.get().set_optional(true);
}

}  // namespace

// The outer scope's range is saved before it is replaced, so scopes nest like a stack and only the
// innermost range counts.
QIVTRELReadInPlace::QIVTRELReadInPlace(const QIVASNCBuffer& bytes) : m_saved(t_inPlace) { t_inPlace = bytes; }

// Scopes must end in reverse order on their own thread: if an outer one ended first, the inner one
// would later put back a range whose bytes may be gone.
QIVTRELReadInPlace::~QIVTRELReadInPlace() { t_inPlace = m_saved; }

bool QIVTRELReadInPlace::covers(const unsigned char* bytes, std::size_t length) {
    // Compared as integers, because ordering pointers into unrelated buffers has no specified
    // result in C++.
    const auto begin = reinterpret_cast<std::uintptr_t>(t_inPlace.data());
    const auto at = reinterpret_cast<std::uintptr_t>(bytes);
    if (begin == 0 || at == 0 || at < begin) return false;
    const std::size_t offset = at - begin;
    // Subtracting instead of adding offset and length avoids overflow, and the first test keeps
    // the subtraction from wrapping. In a range of 100 bytes, offset 90 with length 10 is covered
    // and length 11 is not; length 0 at offset 100 still is.
    return offset <= t_inPlace.length() && length <= t_inPlace.length() - offset;
}

QIVASNEncryptedContentInfo::QIVASNEncryptedContentInfo(QIVASNSecurityType security) : QIVASNSequence(security) {
    markOptional(encryptedContent);
    register_child(&contentType);
    register_child(&contentEncryptionAlgorithm);
    register_child(&encryptedContent);
}

QIVASNEncryptedData::QIVASNEncryptedData(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&version);
    register_child(&encryptedContentInfo);
}

QIVASNDigestContentInfo::QIVASNDigestContentInfo(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&contentType);
    register_child(&content);
}

QIVASNDigestedData::QIVASNDigestedData(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&version);
    register_child(&digestAlgorithm);
    register_child(&contentInfo);
    register_child(&digest);
}

QIVASNAttribute::QIVASNAttribute(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&type);
    register_child(&values);
}

QIVASNRecipientInfo::QIVASNRecipientInfo(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&version);
    register_child(&issuerAndSerialNumber);
    register_child(&keyEncryptionAlgorithm);
    register_child(&encryptedKey);
}

QIVTRELSignerInfo::QIVTRELSignerInfo(QIVASNSecurityType security) : QIVASNSequence(security) {
    // With no attributes the field is absent. When present it carries the implicit [0] tag (0xA0)
    // in place of 0x31, so the field's bytes as they stand in the message are not the ones the
    // signature covers.
    markOptional(authenticatedAttributes);
    register_child(&version);
    register_child(&issuerAndSerialNumber);
    register_child(&digestAlgorithm);
    register_child(&authenticatedAttributes);
    register_child(&digestEncryptionAlgorithm);
    register_child(&encryptedDigest);
}

QIVTRELEnvelopedData::QIVTRELEnvelopedData(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&version);
    register_child(&recipientInfos);
    register_child(&encryptedContentInfo);
}

[[nodiscard]] int moveEnvelopedData(QIVTRELEnvelopedData& from, QIVTRELEnvelopedData& to) {
    int rc;
    if ((rc = qivasn_copy(from.version, to.version)) != QIVASN_OK ||
        (rc = qivasn_copy(from.recipientInfos, to.recipientInfos)) != QIVASN_OK ||
        (rc = qivasn_copy(from.encryptedContentInfo.contentType, to.encryptedContentInfo.contentType)) !=
            QIVASN_OK ||
        (rc = qivasn_copy(from.encryptedContentInfo.contentEncryptionAlgorithm,
                          to.encryptedContentInfo.contentEncryptionAlgorithm)) != QIVASN_OK)
        return rc;
    to.encryptedContentInfo.encryptedContent.get().take_value(from.encryptedContentInfo.encryptedContent.get());
    return QIVASN_OK;
}

QIVTRELSignedContentInfo::QIVTRELSignedContentInfo(QIVASNSecurityType security) : QIVASNSequence(security) {
    static const unsigned long kSixArcs[] = {1, 2, 840, 113549, 7, 2};
    markOptional(content);
    register_child(&contentType);
    register_child(&content);
    // These arcs take 8 contents octets and the seven-arc signedData type takes 9, so trelIsOID
    // tells them apart by length. Choosing an alternative of content does not change this value;
    // whoever embeds content sets the type too.
    contentType.set_value(kSixArcs, 6);
}

QIVTRELSignedData::QIVTRELSignedData(QIVASNSecurityType security) : QIVASNSequence(security) {
    // Only certificates is marked: digestAlgorithms and signerInfos are mandatory, so they are
    // written as empty SETs when they have no members.
    markOptional(certificates);
    register_child(&version);
    register_child(&digestAlgorithms);
    register_child(&contentInfo);
    register_child(&certificates);
    register_child(&signerInfos);
}

QIVTRELContentInfo::QIVTRELContentInfo(QIVASNSecurityType security) : QIVASNSequence(security) {
    markOptional(content);
    register_child(&contentType);
    register_child(&content);
}

QIVASNDigestInfo::QIVASNDigestInfo(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&digestAlgorithm);
    register_child(&digest);
}

QIVTRELRC2CBCParameterInner::QIVTRELRC2CBCParameterInner(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&version);
    register_child(&iv);
}

// For a choice the order gives the alternatives their indexes, not a wire order: iv stays first to
// match IV = 0 and PARAMS = 1.
QIVTRELRC2CBCParameter::QIVTRELRC2CBCParameter(QIVASNSecurityType security) : QIVASNChoice(security) {
    register_child(&iv);
    register_child(&params);
}

// Needs no set_value_valid call, since the type of values makes it in its own constructor.
QIVTRELContentTypeAttribute::QIVTRELContentTypeAttribute(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&type);
    register_child(&values);
}

QIVTRELMessageDigestAttribute::QIVTRELMessageDigestAttribute(QIVASNSecurityType security)
    : QIVASNSequence(security) {
    // values is a plain QIVASNSetOf here, so it has to be marked as holding a value, even while
    // empty, from outside.
    values.set_value_valid();
    register_child(&type);
    register_child(&values);
}

QIVTRELSignTimeAttribute::QIVTRELSignTimeAttribute(QIVASNSecurityType security) : QIVASNSequence(security) {
    values.set_value_valid();
    register_child(&type);
    register_child(&values);
}
