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

class QIVASNCertificateList : public QIVASNKeptSequence {
public:
    explicit QIVASNCertificateList(QIVASNSecurityType security = 0);

    QIVASNTBSCertList tbsCertList;
    QIVASNAlgorithmID signatureAlgorithm;
    QIVASNBitString signatureValue;
};

#endif
