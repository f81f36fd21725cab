// The key structures: SubjectPublicKeyInfo (X.509), PrivateKeyInfo and
// EncryptedPrivateKeyInfo (PKCS#8). These are their DER shapes only; the
// cryptographic layer converts and decrypts them.
#ifndef QIV_ASN1_QIVASNKEYINFO_H
#define QIV_ASN1_QIVASNKEYINFO_H

#include "platform/asn1/qivasnalgorithmid.h"
#include "platform/asn1/qivasncollection.h"
#include "platform/asn1/qivasnprimitive.h"
#include "platform/asn1/qivasntagged.h"

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier,
//                                     subjectPublicKey BIT STRING }
class QIVASNSubjectPublicKeyInfo : public QIVASNSequence {
public:
    explicit QIVASNSubjectPublicKeyInfo(QIVASNSecurityType security = 0);
    QIVASNSubjectPublicKeyInfo(const QIVASNSubjectPublicKeyInfo& other);

    QIVASNAlgorithmID algorithm;
    QIVASNBitString subjectPublicKey;
};

// PrivateKeyInfo ::= SEQUENCE { version INTEGER,
//     privateKeyAlgorithm AlgorithmIdentifier, privateKey OCTET STRING,
//     attributes [0] IMPLICIT SET OF Attribute OPTIONAL }
// The key octets are secret: whatever the security type given, they are
// wiped when released.
class QIVASNPrivateKeyInfo : public QIVASNSequence {
public:
    explicit QIVASNPrivateKeyInfo(QIVASNSecurityType security = 0);

    QIVASNInteger version;
    QIVASNAlgorithmID privateKeyAlgorithm;
    QIVASNOctetString privateKey;
    QIVASNImplicit<QIVASNSetOf<QIVASNAny>, 2, 0> attributes;
};

// EncryptedPrivateKeyInfo ::= SEQUENCE { encryptionAlgorithm
//     AlgorithmIdentifier, encryptedData OCTET STRING }
class QIVASNEncryptedPrivateKeyInfo : public QIVASNSequence {
public:
    explicit QIVASNEncryptedPrivateKeyInfo(QIVASNSecurityType security = 0);
    QIVASNEncryptedPrivateKeyInfo(const QIVASNEncryptedPrivateKeyInfo& other);

    QIVASNAlgorithmID encryptionAlgorithm;
    QIVASNOctetString encryptedData;
};

#endif
