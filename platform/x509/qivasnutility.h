// Conversions between ASN.1 objects and their DER or text. Unlike read()
// and write(), these throw QIVASNException (its code a QIVASN_E_ status) on
// failure.
#ifndef QIV_X509_QIVASNUTILITY_H
#define QIV_X509_QIVASNUTILITY_H

#include "platform/asn1/qivasnbuffer.h"
#include "platform/sys/qivstring.h"

class QIVASNObject;
class QIVASNx500Name;
class QIVASNLabelString;

// String representation of name text: UTF-8, the only one offered.
constexpr int QIVASN_STRREP_UTF8 = 5;

class QIVASNUtility {
public:
    // The DER of `object`, replacing what `out` held.
    static void getDEREncoding(const QIVASNObject& object, QIVASNBuffer& out);
    // Decodes exactly one encoding that fills `der` into `object`.
    static void setDEREncoding(QIVASNObject& object, const QIVASNCBuffer& der);

    // The name as RFC 2253 text (see qivname::formatName): `reverse` false
    // lists the most significant RDN last, as RFC 2253 does.
    static QIVString getRFC2253String(const QIVASNx500Name& name, bool reverse = false,
                                      int representation = QIVASN_STRREP_UTF8);
    // Parses RFC 2253 text into `name`; throws on bad syntax. `reverse` as above.
    static void setRFC2253Name(QIVASNx500Name& name, const QIVASNCBuffer& text,
                               int representation = QIVASN_STRREP_UTF8, bool reverse = false);

    // The label's text.
    static QIVString getAsString(const QIVASNLabelString& label);
};

#endif
