// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER,
//                                    parameters ANY OPTIONAL }
#ifndef QIV_ASN1_QIVASNALGORITHMID_H
#define QIV_ASN1_QIVASNALGORITHMID_H

#include "platform/asn1/qivasnany.h"
#include "platform/asn1/qivasncomposite.h"
#include "platform/asn1/qivasnobjectid.h"

class QIVASNAlgorithmID : public QIVASNSequence {
public:
    explicit QIVASNAlgorithmID(QIVASNSecurityType security = 0);
    QIVASNAlgorithmID(const QIVASNAlgorithmID& other);
    QIVASNAlgorithmID& operator=(const QIVASNAlgorithmID& other);

    QIVASNObjectID algorithm;
    QIVASNAny parameters;  // optional; absent until set
};

#endif
