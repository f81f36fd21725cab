// X.500 distinguished names (RFC 5280 4.1.2.4):
//   Name ::= SEQUENCE OF RelativeDistinguishedName
//   RelativeDistinguishedName ::= SET OF AttributeTypeAndValue
//   AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }
// Values are kept byte for byte, so a name writes back exactly as it was read.
#ifndef QIV_X509_QIVASNX500NAME_H
#define QIV_X509_QIVASNX500NAME_H

#include "platform/asn1/qivasnany.h"
#include "platform/asn1/qivasncollection.h"
#include "platform/asn1/qivasnobjectid.h"

class QIVASNAttributeTypeAndValue : public QIVASNSequence {
public:
    explicit QIVASNAttributeTypeAndValue(QIVASNSecurityType security = 0);
    QIVASNAttributeTypeAndValue(const QIVASNAttributeTypeAndValue& other);

    QIVASNObjectID type;
    QIVASNAny value;
};

// RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue:
// a read refuses an empty one (QIVASN_E_VALUE), so that no name, wherever it
// is decoded, holds a part that names nothing.
class QIVASNRDN : public QIVASNSetOf<QIVASNAttributeTypeAndValue> {
public:
    explicit QIVASNRDN(QIVASNSecurityType security = 0) : QIVASNSetOf(security) {}
    QIVASNRDN(const QIVASNRDN& other) = default;

protected:
    int decode_content(const unsigned char* content, std::size_t length) override;
};

class QIVASNx500Name : public QIVASNSequenceOf<QIVASNRDN> {
public:
    // An empty name (no RDN) is a legal value.
    explicit QIVASNx500Name(QIVASNSecurityType security = 0);
    QIVASNx500Name(const QIVASNx500Name& other);
    QIVASNx500Name& operator=(const QIVASNx500Name& other);

    // Compares by the matching rules of RFC 5280 7.1 as far as they need no
    // Unicode tables: the same number of RDNs, each with the same attribute
    // types; string values compared after conversion to UTF-8, with leading,
    // trailing and repeated white space dropped and ASCII letters folded to
    // lower case, whatever their string type; other values by their DER.
    // 0 when equal; otherwise a consistent order (-1 or 1).
    int compare(const QIVASNx500Name& other) const;
    using QIVASNObject::compare;

    // Text form for get_value_UTF8: RFC 2253 (the default) or RFC 1779.
    void set_syntax_1779() { m_syntax1779 = true; }
    void set_syntax_2253() { m_syntax1779 = false; }

    // Appends the name as UTF-8 text in the selected syntax (no NUL), most
    // significant RDN last. Control characters are escaped, so the text
    // never holds a NUL or a line feed. 0, or QIVASN_E_EMPTY without a value.
    int get_value_UTF8(QIVASNBuffer& out) const;

private:
    bool m_syntax1779 = false;
};

#endif
