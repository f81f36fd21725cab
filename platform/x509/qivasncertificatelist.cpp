#include "platform/x509/qivasncertificatelist.h"

QIVASNTBSCertList::QIVASNTBSCertList(QIVASNSecurityType security) : QIVASNSequence(security) {
    version.set_optional(true);
    nextUpdate.set_optional(true);
    revokedCertificates.set_optional(true);
    crlExtensions.set_optional(true);
    crlExtensions->set_optional(true);
    register_child(&version);
    register_child(&signature);
    register_child(&issuer);
    register_child(&thisUpdate);
    register_child(&nextUpdate);
    register_child(&revokedCertificates);
    register_child(&crlExtensions);
}

QIVASNCertificateList::QIVASNCertificateList(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&tbsCertList);
    register_child(&signatureAlgorithm);
    register_child(&signatureValue);
}

int QIVASNCertificateList::read(QIVASNCBuffer& in) {
    const unsigned char* start = in.data();
    int rc = QIVASNSequence::read(in);
    if (rc != QIVASN_OK) {
        clear();
        return rc;
    }
    m_der.clear();
    m_der.append(start, static_cast<std::size_t>(in.data() - start));
    return QIVASN_OK;
}

int QIVASNCertificateList::write(QIVASNBuffer& out) const {
    if (!m_der.empty()) {
        out.append(m_der.view());
        return QIVASN_OK;
    }
    return QIVASNSequence::write(out);
}

void QIVASNCertificateList::clear() {
    QIVASNSequence::clear();
    m_der.clear();
}
