// Conversions between the string types that name attributes use and UTF-8,
// shared by the name comparison and the name text forms.
#ifndef QIV_X509_QIVASNNAMESTRING_H
#define QIV_X509_QIVASNNAMESTRING_H

#include <string>

#include "platform/asn1/qivasnany.h"

class QIVASNx500Name;

namespace qivname {

// The UTF-8 text of a string value (UTF8String, PrintableString, IA5String,
// VisibleString, NumericString, T61String taken as Latin-1, BMPString,
// UniversalString). False for other types and for contents that do not
// decode (an unpaired surrogate, a code point past U+10FFFF ...).
bool valueToUtf8(const QIVASNAny& value, std::string& utf8);

// The comparison form of RFC 5280 7.1 without Unicode tables: white space
// trimmed and collapsed to one space, ASCII letters in lower case.
std::string matchForm(const std::string& utf8);

// The name as text. RFC 2253: RDNs separated by ",", attributes of one RDN
// by "+", special characters escaped with a backslash, attribute types
// without a keyword in dotted form with their value as "#" and the hex of
// its DER. RFC 1779: separators ", " and " + ", values with special
// characters quoted, "OID." before dotted types. In both, control
// characters (and DEL) are written as a backslash and two hex digits, so
// the text never holds a NUL or a line feed. `reverse` false lists the RDNs
// last first, as both RFCs do; true lists them in DER order.
std::string formatName(const QIVASNx500Name& name, bool syntax1779, bool reverse);

// Parses RFC 2253 text (also the RFC 1779 forms: quoted values, "OID."
// types, ";" separators, blanks around separators) into `name`; `reverse` as
// for formatName. Values become UTF8String, except PrintableString for the
// country, serial number and DN qualifier and IA5String for domain
// components and e-mail addresses when their characters allow it. Throws
// QIVASNException on bad syntax, leaving `name` unchanged.
void parseName(const unsigned char* text, std::size_t length, bool reverse, QIVASNx500Name& name);

}  // namespace qivname

#endif
