// The builder's own fields, the data layer and the small operations the
// layers share.
#include "trel_pkcs7/src/pkcs7builder.h"

#include "platform/asn1/qivasnder.h"
#include "trel_gssenv/src/keyrecord.h"
#include "trel_name/src/internal_name_set.h"
#include "trel_pkcs7/src/pkcs7oid.h"
#include "trel_pkcs7/src/qivkry.h"
#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_pkcs7/src/pkcs7builder");

const bool QIVTRELPKCS7Builder::s_encryptWholeContentInfo = false;

void QIVTRELPKCS7Builder::setPKIInterface(QIVTRELGSSEnvPKI* pki) {
    TREL_SCOPE("QIVTRELPKCS7Builder::setPKIInterface");
    m_pki = pki;
}

void QIVTRELPKCS7Builder::buildData(QIVASNBuffer* data, QIVTRELContentInfo& contentInfo) {
    TREL_SCOPE("QIVTRELPKCS7Builder::buildData");
    trelSetTableOID(contentInfo.contentType, TREL_OID_PKCS7_DATA);
    QIVTRELContent& content = contentInfo.content.get();
    content.select(QIVTRELContent::DATA);
    // The input is read in place: the OCTET STRING borrows the bytes.
    content.data().lend_value(data->data(), data->length());
}

OM_uint32 QIVTRELPKCS7Builder::parseData(QIVTRELContentInfo* contentInfo, QIVASNBuffer& out) {
    TREL_SCOPE("QIVTRELPKCS7Builder::parseData");
    out.clear();
    QIVTRELContent& content = contentInfo->content.get();
    if (content.selected() != QIVTRELContent::DATA) return TREL_S_SUCCESS;
    // A plaintext the layer owns (an enveloped message's) is handed on,
    // not copied: the layer is deleted right after. A content read in place
    // from the caller's message is copied, once, from the segments it came
    // in.
    if (content.data().take_owned(out)) return TREL_S_SUCCESS;
    const QIVASNSegments value = content.data().segments();
    out.reserve(value.length());
    for (const QIVASNCBuffer& segment : value) out.append(segment);
    return TREL_S_SUCCESS;
}

OM_uint32 QIVTRELPKCS7Builder::digestOfKind(int kind, const QIVASNSegments& data, QIVASNBuffer** out,
                                            const QIVKRYAlgorithmFactory* factory, QIVASNBuffer* copyTo) {
    switch (kind) {
        case DIGEST_MD5: return QIVTRELKry::digestData_MD5(data, out, factory, copyTo);
        case DIGEST_MD2: return QIVTRELKry::digestData_MD2(data, out, factory, copyTo);
        case DIGEST_SHA1: return QIVTRELKry::digestData_SHA1(data, out, factory, copyTo);
        default: return TREL_S_DIGEST_UNSUPPORTED;
    }
}

OM_uint32 QIVTRELPKCS7Builder::setIssuerAndSerial(QIVASNIssuerAndSerialNumber& target, const TRELKeyRecord& record) {
    return qivasn_decode_all(target.issuer, record.issuerDER.view()) == QIVASN_OK &&
                   qivasn_decode_all(target.serialNumber, record.serialNumberDER.view()) == QIVASN_OK
               ? TREL_S_SUCCESS
               : TREL_S_INTERNAL;
}

void QIVTRELPKCS7Builder::releaseObjectList(QIVTRELAlgorithmList** list) {
    if (list == nullptr || *list == nullptr) return;
    for (QIVASNAlgorithmID* element : **list) delete element;
    delete *list;
    *list = nullptr;
}

void QIVTRELPKCS7Builder::releaseNameSet(QIVTRELInternalNameSet** set) {
    if (set == nullptr || *set == nullptr) return;
    (*set)->RemoveAllMembers();  // the set's destructor leaves them alone
    delete *set;
    *set = nullptr;
}

void QIVTRELPKCS7Builder::setNullAlgorithmParameters(QIVASNAlgorithmID& algorithm) {
    static const unsigned char kNull[] = {qivasn_tag::NULL_, 0x00};
    algorithm.parameters.set_value(kNull, sizeof kNull);
}

// ---- getContentOctets

[[nodiscard]] int getContentOctets(const QIVASNCBuffer& der, QIVASNCBuffer& contents) {
    const unsigned char* p = der.data();
    std::size_t n = der.length();
    std::size_t pos = 0;
    if (n == 0) return QIVASN_E_TRUNCATED;
    // Identifier: one byte, or the high-tag-number form (low five bits all
    // ones) followed by base-128 bytes of which the last has its top bit clear.
    if ((p[pos++] & 0x1f) == 0x1f) {
        for (;;) {
            if (pos >= n) return QIVASN_E_TRUNCATED;
            if ((p[pos++] & 0x80) == 0) break;
        }
    }
    if (pos >= n) return QIVASN_E_TRUNCATED;
    unsigned char first = p[pos++];
    if (first == 0x80) {
        // Indefinite form: everything after it.
        contents.set(p + pos, n - pos);
        return QIVASN_OK;
    }
    std::size_t length = first;
    if (first & 0x80) {
        std::size_t count = first & 0x7f;
        if (count > sizeof(std::size_t)) return QIVASN_E_LENGTH;
        if (count > n - pos) return QIVASN_E_TRUNCATED;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | p[pos++];
    }
    // The contents are the rest of the encoding, which the length must cover.
    if (length != n - pos) return length > n - pos ? QIVASN_E_TRUNCATED : QIVASN_E_LENGTH;
    contents.set(p + pos, length);
    return QIVASN_OK;
}

[[nodiscard]] int writeContentOctets(const QIVASNSequence& sequence, QIVASNBuffer& out) {
    // The members measure themselves: lengths on a tape of the write around
    // them do not hold these.
    const QIVASNBuffer::TapeScope own(out, nullptr);
    const std::size_t start = out.length();
    int rc = QIVASN_OK;
    for (unsigned i = 0; rc == QIVASN_OK && i < sequence.get_child_count(); ++i)
        rc = sequence.get_child(i)->write(out);
    if (rc != QIVASN_OK) out.resize(start);
    return rc;
}

[[nodiscard]] int getContentOctets(const QIVASNBuffer& der, QIVASNBuffer& out) {
    QIVASNCBuffer contents;
    int rc = getContentOctets(der.view(), contents);
    if (rc != QIVASN_OK) return rc;
    out.clear();
    out.append(contents);
    return QIVASN_OK;
}
