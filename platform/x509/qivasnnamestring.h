// Conversions between the string types that name attributes use and UTF-8,
// shared by the name comparison and the name text forms.
#ifndef QIV_X509_QIVASNNAMESTRING_H
#define QIV_X509_QIVASNNAMESTRING_H

#include <string>

#include "platform/asn1/qivasnany.h"

namespace qivname {

// The UTF-8 text of a string value (UTF8String, PrintableString, IA5String,
// VisibleString, NumericString, T61String taken as Latin-1, BMPString,
// UniversalString). False for other types and for contents that do not
// decode (an unpaired surrogate, a code point past U+10FFFF ...).
bool valueToUtf8(const QIVASNAny& value, std::string& utf8);

// The comparison form of RFC 5280 7.1 without Unicode tables: white space
// trimmed and collapsed to one space, ASCII letters in lower case.
std::string matchForm(const std::string& utf8);

}  // namespace qivname

#endif
