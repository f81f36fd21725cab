// X.509 certificates (RFC 5280 4.1). A certificate that was read keeps the
// exact bytes it was read from (read as part of a peer's message, within a
// QIVASNPeerReading, their DER form): write() appends those bytes, and the
// to-be-signed part can be had as read, for signature verification. The
// fields are decoded once, when the certificate is read.
#ifndef QIV_X509_QIVASNX509CERTIFICATE_H
#define QIV_X509_QIVASNX509CERTIFICATE_H

#include "platform/asn1/qivasnalgorithmid.h"
#include "platform/asn1/qivasncollection.h"
#include "platform/asn1/qivasnkeyinfo.h"
#include "platform/asn1/qivasnprimitive.h"
#include "platform/asn1/qivasntagged.h"
#include "platform/asn1/qivasntime.h"
#include "platform/x509/qivasnx500name.h"

// Validity ::= SEQUENCE { notBefore Time, notAfter Time }
class QIVASNValidity : public QIVASNSequence {
public:
    explicit QIVASNValidity(QIVASNSecurityType security = 0);
    QIVASNQuarnTime notBefore;
    QIVASNQuarnTime notAfter;
};

// Extension ::= SEQUENCE { extnID OBJECT IDENTIFIER,
//     critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
class QIVASNExtension : public QIVASNSequence {
public:
    explicit QIVASNExtension(QIVASNSecurityType security = 0);
    QIVASNObjectID extnID;
    QIVASNBoolean critical;  // absent means FALSE
    QIVASNOctetString extnValue;
};

class QIVASNExtensions : public QIVASNSequenceOf<QIVASNExtension> {
public:
    explicit QIVASNExtensions(QIVASNSecurityType security = 0) : QIVASNSequenceOf(security) {}
};

class QIVASNTBSCertificate : public QIVASNSequence {
public:
    explicit QIVASNTBSCertificate(QIVASNSecurityType security = 0);

    QIVASNExplicit<QIVASNInteger, 2, 0> version;  // absent means v1
    QIVASNInteger serialNumber;
    QIVASNAlgorithmID signature;
    QIVASNx500Name issuer;
    QIVASNValidity validity;
    QIVASNx500Name subject;
    QIVASNSubjectPublicKeyInfo subjectPublicKeyInfo;
    QIVASNImplicit<QIVASNBitString, 2, 1> issuerUniqueID;
    QIVASNImplicit<QIVASNBitString, 2, 2> subjectUniqueID;
    QIVASNExplicit<QIVASNExtensions, 2, 3> extensions;
};

// A SEQUENCE that keeps the exact bytes it was read from, so that what was
// signed is written back unchanged: write() appends those bytes, and the
// fields are encoded only for a value built field by field. Within a
// QIVASNPeerReading it keeps, and takes its fields from, the DER rewriting
// of those bytes (qivber::toDER) instead.
class QIVASNKeptSequence : public QIVASNSequence {
public:
    explicit QIVASNKeptSequence(QIVASNSecurityType security = 0) : QIVASNSequence(security) {}

    int read(QIVASNCBuffer& in) override;
    // The bytes that were read, when there are some; else the encoding of the fields.
    int write(QIVASNBuffer& out) const override;
    void clear() override;

    // The exact encoding read (empty for a value built field by field).
    QIVASNCBuffer der() const { return m_der.view(); }

private:
    QIVASNInlineBytes m_der;
};

// The tbsCertificate element (identifier, length and contents) inside a
// certificate's DER, in place. Empty when the DER is not a SEQUENCE whose
// first element is a SEQUENCE.
QIVASNCBuffer qivasn_tbs_of(const QIVASNCBuffer& certificateDer);

class QIVASNx509Certificate : public QIVASNKeptSequence {
public:
    explicit QIVASNx509Certificate(QIVASNSecurityType security = 0);
    // Copies through the DER; the copy keeps the same exact bytes.
    QIVASNx509Certificate(const QIVASNx509Certificate& other);
    QIVASNx509Certificate& operator=(const QIVASNx509Certificate& other);

    // The exact encoding of tbsCertificate within der() (empty likewise).
    QIVASNCBuffer tbs_der() const { return qivasn_tbs_of(der()); }

    const QIVASNx500Name& getSubject() const { return tbsCertificate.subject; }
    const QIVASNx500Name& getIssuer() const { return tbsCertificate.issuer; }
    const QIVASNInteger& getSerialNumber() const { return tbsCertificate.serialNumber; }
    const QIVASNValidity& getValidity() const { return tbsCertificate.validity; }
    const QIVASNSubjectPublicKeyInfo& getSubjectPublicKeyInfo() const { return tbsCertificate.subjectPublicKeyInfo; }
    // The extensions (an empty list when the certificate has none).
    const QIVASNExtensions& getExtensions() const { return tbsCertificate.extensions.get(); }

    QIVASNTBSCertificate tbsCertificate;
    QIVASNAlgorithmID signatureAlgorithm;
    QIVASNBitString signatureValue;
};

// IssuerAndSerialNumber ::= SEQUENCE { issuer Name, serialNumber INTEGER }
class QIVASNIssuerAndSerialNumber : public QIVASNSequence {
public:
    explicit QIVASNIssuerAndSerialNumber(QIVASNSecurityType security = 0);
    QIVASNIssuerAndSerialNumber(const QIVASNIssuerAndSerialNumber& other);

    int read(QIVASNCBuffer& in) override;
    void clear() override;

    // The DER of issuer followed by the DER of serialNumber, when the value
    // was read from DER framing and its issuer's RDNs hold one attribute
    // each: then those bytes are what writing the two would give (no SET
    // to put in order), without writing them. Empty otherwise, and for a
    // value built field by field, which its writes alone describe.
    QIVASNCBuffer read_fields() const;

    QIVASNx500Name issuer;
    QIVASNInteger serialNumber;

private:
    QIVASNInlineBytes m_fields;  // as read_fields() describes
};

#endif
