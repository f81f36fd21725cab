// Base of every ASN.1 type. read() decodes one DER encoding from the front of
// a view and advances the view past it; write() appends the DER encoding.
// Both return 0 on success and one of the QIVASN_E_ codes otherwise; a failed
// read leaves the view where it was.
#ifndef QIV_ASN1_QIVASNOBJECT_H
#define QIV_ASN1_QIVASNOBJECT_H

#include "platform/asn1/qivasnbuffer.h"

enum QIVASNStatus : int {
    QIVASN_OK = 0,
    QIVASN_E_TRUNCATED = 1,   // the encoding runs past the end of its input
    QIVASN_E_TAG = 2,         // an unexpected or unsupported tag
    QIVASN_E_LENGTH = 3,      // a length that is not minimal DER, indefinite, or too large
    QIVASN_E_VALUE = 4,       // contents that break the type's own rules
    QIVASN_E_DEPTH = 5,       // nesting deeper than the reader allows
    QIVASN_E_EMPTY = 6,       // a mandatory value that was never set
    QIVASN_E_TRAILING = 7,    // bytes left over where none may follow
};

class QIVASNObject {
public:
    explicit QIVASNObject(QIVASNSecurityType security = 0) : m_security(security) {}
    virtual ~QIVASNObject() = default;

    virtual int read(QIVASNCBuffer& in) = 0;
    virtual int write(QIVASNBuffer& out) const = 0;

    void set_optional(bool optional) { m_optional = optional; }
    bool is_optional() const { return m_optional; }
    QIVASNSecurityType security() const { return m_security; }

protected:
    QIVASNObject(const QIVASNObject&) = default;
    QIVASNObject& operator=(const QIVASNObject&) = default;

private:
    QIVASNSecurityType m_security;
    bool m_optional = false;
};

#endif
