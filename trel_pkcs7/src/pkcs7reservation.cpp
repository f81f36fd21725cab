/*
 * Reports a fixed length while the message is measured and writes the bytes filled in since;
 * measuring is tested first because it precedes filling.
 */
#include "trel_pkcs7/src/pkcs7reservation.h"

int QIVTRELReservation::fill(const QIVASNCBuffer& value) {
    if (m_filled || value.length() != m_length) return QIVASN_E_VALUE;
    m_value.append(value);
    m_filled = true;
    return QIVASN_OK;
}

int QIVTRELReservation::write(QIVASNBuffer& out) const {
    if (out.is_measuring()) {
        out.append(nullptr, m_length);
        return QIVASN_OK;
    }
    if (!m_filled) return QIVASN_E_EMPTY;
    out.append(m_value.view());
    return QIVASN_OK;
}
