// CertificateList (a CRL, RFC 5280 5.1), kept as read. The validation
// layer holds CRLs in containers; it needs the issuer, the update times and
// the exact DER, and nothing here interprets the revoked entries.
#ifndef QIV_X509_QIVASNCERTIFICATELIST_H
#define QIV_X509_QIVASNCERTIFICATELIST_H

#include "platform/x509/qivasnx509certificate.h"

// TBSCertList ::= SEQUENCE { version INTEGER OPTIONAL, signature
//     AlgorithmIdentifier, issuer Name, thisUpdate Time, nextUpdate Time
//     OPTIONAL, revokedCertificates SEQUENCE OF SEQUENCE OPTIONAL,
//     crlExtensions [0] EXPLICIT Extensions OPTIONAL }
class QIVASNTBSCertList : public QIVASNSequence {
public:
    explicit QIVASNTBSCertList(QIVASNSecurityType security = 0);

    QIVASNInteger version;
    QIVASNAlgorithmID signature;
    QIVASNx500Name issuer;
    QIVASNQuarnTime thisUpdate;
    QIVASNQuarnTime nextUpdate;
    QIVASNSequenceOf<QIVASNAny> revokedCertificates;
    QIVASNExplicit<QIVASNExtensions, 2, 0> crlExtensions;
};

class QIVASNCertificateList : public QIVASNSequence {
public:
    explicit QIVASNCertificateList(QIVASNSecurityType security = 0);

    int read(QIVASNCBuffer& in) override;
    // The bytes that were read, when there are some.
    int write(QIVASNBuffer& out) const override;
    void clear() override;
    QIVASNCBuffer der() const { return m_der.view(); }

    QIVASNTBSCertList tbsCertList;
    QIVASNAlgorithmID signatureAlgorithm;
    QIVASNBitString signatureValue;

private:
    QIVASNBuffer m_der;
};

#endif
