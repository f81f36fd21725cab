#include "platform/x509/qivasnx509certificate.h"

#include "platform/asn1/qivasnber.h"
#include "platform/asn1/qivasnder.h"

QIVASNValidity::QIVASNValidity(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&notBefore);
    register_child(&notAfter);
}

QIVASNExtension::QIVASNExtension(QIVASNSecurityType security) : QIVASNSequence(security) {
    critical.set_optional(true);
    register_child(&extnID);
    register_child(&critical);
    register_child(&extnValue);
}

QIVASNTBSCertificate::QIVASNTBSCertificate(QIVASNSecurityType security) : QIVASNSequence(security) {
    // Both the tagged wrapper and the object inside it are made optional, so either may lack a
    // value. The casts give the braced list the single element type that the loop needs.
    for (QIVASNObject* o : {static_cast<QIVASNObject*>(&version), static_cast<QIVASNObject*>(&version.get()),
                            static_cast<QIVASNObject*>(&issuerUniqueID), static_cast<QIVASNObject*>(&issuerUniqueID.get()),
                            static_cast<QIVASNObject*>(&subjectUniqueID), static_cast<QIVASNObject*>(&subjectUniqueID.get()),
                            static_cast<QIVASNObject*>(&extensions), static_cast<QIVASNObject*>(&extensions.get())})
        o->set_optional(true);
    // Registration follows the field order of the ASN.1 SEQUENCE; keep the two in step.
    register_child(&version);
    register_child(&serialNumber);
    register_child(&signature);
    register_child(&issuer);
    register_child(&validity);
    register_child(&subject);
    register_child(&subjectPublicKeyInfo);
    register_child(&issuerUniqueID);
    register_child(&subjectUniqueID);
    register_child(&extensions);
}

int QIVASNKeptSequence::read(QIVASNCBuffer& in) {
    const QIVASNCBuffer before = in;
    int rc = QIVASNSequence::read(in);
    if (rc != QIVASN_OK) {
        clear();
        return rc;
    }
    const QIVASNCBuffer read(before.data(), static_cast<std::size_t>(in.data() - before.data()));
    if (QIVASNPeerReading::current() == nullptr) {
        m_der.assign(read.data(), read.length(), security() != 0);
        return QIVASN_OK;
    }
    // A peer's encoding is kept, and its fields taken, as its DER form:
    // what was signed is the DER (RFC 5280 4.1.1.3), whichever framing the
    // bytes came in, so a certificate checks alike in every framing of the
    // message that carries it.
    QIVASNBuffer der(security());
    bool changed = false;
    rc = qivber::toDER(read, der, changed);
    if (rc == QIVASN_OK && changed) {
        QIVASNPeerReading::Suspend own;
        QIVASNCBuffer rewritten = der.view();
        rc = QIVASNSequence::read(rewritten);
        if (rc == QIVASN_OK && !rewritten.empty()) rc = QIVASN_E_TRAILING;
    }
    if (rc != QIVASN_OK) {
        clear();
        in = before;
        return rc;
    }
    if (changed)
        m_der.assign(der.data(), der.length(), security() != 0);
    else
        m_der.assign(read.data(), read.length(), security() != 0);
    return QIVASN_OK;
}

int QIVASNKeptSequence::write(QIVASNBuffer& out) const {
    // While kept bytes exist they win over the fields: a field changed after a read doesn't appear
    // in the output until clear() has dropped them.
    if (!m_der.empty()) {
        out.append(m_der.view());
        return QIVASN_OK;
    }
    return QIVASNSequence::write(out);
}

void QIVASNKeptSequence::clear() {
    QIVASNSequence::clear();
    m_der.clear();
}

QIVASNCBuffer qivasn_tbs_of(const QIVASNCBuffer& certificateDer) {
    unsigned char tag = 0;
    std::size_t contentLength = 0, headerLength = 0;
    if (qivder::peekHeader(certificateDer, tag, contentLength, headerLength) != QIVASN_OK || tag != qivasn_tag::SEQUENCE)
        return QIVASNCBuffer();
    // Steps past the outer header before the second peekHeader overwrites both lengths. With a
    // 4-byte outer header, and an inner header of 4 bytes before 600 of content, the result starts
    // at offset 4 and spans 604 bytes. It points into the caller's buffer, which must outlive it.
    QIVASNCBuffer inner(certificateDer.data() + headerLength, contentLength);
    if (qivder::peekHeader(inner, tag, contentLength, headerLength) != QIVASN_OK || tag != qivasn_tag::SEQUENCE)
        return QIVASNCBuffer();
    return QIVASNCBuffer(inner.data(), headerLength + contentLength);
}

QIVASNx509Certificate::QIVASNx509Certificate(QIVASNSecurityType security) : QIVASNKeptSequence(security) {
    register_child(&tbsCertificate);
    register_child(&signatureAlgorithm);
    register_child(&signatureValue);
}

QIVASNx509Certificate::QIVASNx509Certificate(const QIVASNx509Certificate& other)
    : QIVASNx509Certificate(other.security()) {
    qivasn_copy(other, *this);
}

QIVASNx509Certificate& QIVASNx509Certificate::operator=(const QIVASNx509Certificate& other) {
    if (this != &other) qivasn_copy(other, *this);
    return *this;
}

QIVASNIssuerAndSerialNumber::QIVASNIssuerAndSerialNumber(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&issuer);
    register_child(&serialNumber);
}

QIVASNIssuerAndSerialNumber::QIVASNIssuerAndSerialNumber(const QIVASNIssuerAndSerialNumber& other)
    : QIVASNSequence(other, QIVASNCopy{}), issuer(other.issuer), serialNumber(other.serialNumber),
      m_fields(other.m_fields) {
    register_child(&issuer);
    register_child(&serialNumber);
}

int QIVASNIssuerAndSerialNumber::read(QIVASNCBuffer& in) {
    m_fields.clear();
    const QIVASNCBuffer before = in;
    const int rc = QIVASNSequence::read(in);
    if (rc != QIVASN_OK) return rc;
    for (unsigned i = 0; i < issuer.get_child_count(); ++i)
        if (issuer.get(i)->get_child_count() != 1) return QIVASN_OK;
    // DER framing: one header in its minimal form, whose contents are the
    // two fields with minimal lengths of their own.
    const QIVASNCBuffer read(before.data(), static_cast<std::size_t>(in.data() - before.data()));
    unsigned char tag;
    std::size_t length, head, total;
    if (qivder::peekHeader(read, tag, length, head) != QIVASN_OK || head + length != read.length() ||
        qivder::checkEncoding(read, total) != QIVASN_OK || total != read.length())
        return QIVASN_OK;
    m_fields.assign(read.data() + head, length);
    return QIVASN_OK;
}

void QIVASNIssuerAndSerialNumber::clear() {
    QIVASNSequence::clear();
    m_fields.clear();
}

QIVASNCBuffer QIVASNIssuerAndSerialNumber::read_fields() const { return m_fields.view(); }
