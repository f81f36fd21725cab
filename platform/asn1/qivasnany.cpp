/*
 * Keeps one encoding as bytes and hands it back as a view, decoded, or appended to an output.
 * Bytes from outside pass qivder::checkEncoding before they are stored, while another object's
 * output is taken as written. Storage and flag change only after the last check, so a failed set
 * or read keeps the former value.
 */
#include "platform/asn1/qivasnany.h"

#include "platform/asn1/qivasnber.h"
#include "platform/asn1/qivasnder.h"

int QIVASNAny::set_value(const unsigned char* der, unsigned long length) {
    QIVASNCBuffer in(der, length);
    std::size_t total;
    int rc = qivder::checkEncoding(in, total);
    if (rc != QIVASN_OK) return rc;
    if (total != length) return QIVASN_E_TRAILING;
    m_der.assign(der, length, security() != 0);
    m_valid = true;
    return QIVASN_OK;
}

int QIVASNAny::set_value(const QIVASNObject& object) {
    QIVASNBuffer der(security());
    int rc = object.write(der);
    if (rc != QIVASN_OK) return rc;
    // An absent optional object can write nothing and still succeed; that is not a value to hold.
    if (der.empty()) return QIVASN_E_EMPTY;
    m_der.assign(der.data(), der.length(), security() != 0);
    m_valid = true;
    return QIVASN_OK;
}

int QIVASNAny::get_value(QIVASNCBuffer& der) const {
    if (!m_valid) return QIVASN_E_EMPTY;
    der = m_der.view();
    return QIVASN_OK;
}

int QIVASNAny::get_value(QIVASNObject& object) const {
    if (!m_valid) return QIVASN_E_EMPTY;
    return qivasn_decode_all(object, m_der.view());
}

int QIVASNAny::read(QIVASNCBuffer& in) {
    std::size_t total;
    int rc = qivder::checkEncoding(in, total);
    if (rc == QIVASN_OK) {
        m_der.assign(in.data(), total, security() != 0);
        m_valid = true;
        in.advance(total);
        return QIVASN_OK;
    }
    // A peer's BER is kept as its DER rewriting, which is what a signature
    // over it covers and what a comparison compares.
    const QIVASNPeerReading* reading = QIVASNPeerReading::current();
    if (reading == nullptr || !reading->covers(in.data())) return rc;
    qivber::Header h;
    const int framed = qivber::peekHeader(in, h);
    if (framed != QIVASN_OK) return framed;
    QIVASNBuffer der(security());
    bool changed = false;
    const int rewritten = qivber::toDER(QIVASNCBuffer(in.data(), h.total()), der, changed);
    if (rewritten != QIVASN_OK) return rewritten;
    // The framing was already DER, so the first error has another cause and stands.
    if (!changed) return rc;
    rc = qivder::checkEncoding(der.view(), total);
    if (rc != QIVASN_OK) return rc;
    m_der.assign(der.data(), der.length(), security() != 0);
    m_valid = true;
    // Input moves by its BER size, not the stored size: 30 80 05 00 00 00 is kept as 30 02 05 00,
    // yet six bytes are consumed.
    in.advance(h.total());
    return QIVASN_OK;
}

int QIVASNAny::write(QIVASNBuffer& out) const {
    // Only an optional element may be left out silently.
    if (!m_valid) return is_optional() ? QIVASN_OK : QIVASN_E_EMPTY;
    out.append(m_der.view());
    return QIVASN_OK;
}

void QIVASNAny::clear() {
    m_der.clear();
    m_valid = false;
}
