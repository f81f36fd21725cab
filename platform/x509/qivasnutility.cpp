/*
 * Turns the status codes of reading and writing ASN.1 objects into QIVASNException and hands name
 * text to the qivname functions. Both name conversions pass checkRepresentation first, so an
 * unsupported representation throws before anything is formatted or parsed. getAsString instead
 * answers a label without a value with an empty string.
 */
#include "platform/x509/qivasnutility.h"

#include <string>
#include <utility>

#include "platform/asn1/qivasnprimitive.h"
#include "platform/sys/qivexception.h"
#include "platform/x509/qivasnnamestring.h"
#include "platform/x509/qivasnx500name.h"

namespace {
void checkRepresentation(int representation) {
    if (representation != QIVASN_STRREP_UTF8)
        throw QIVASNException(__FILE__, __LINE__, QIVASN_E_VALUE, "unsupported string representation");
}
}  // namespace

void QIVASNUtility::getDEREncoding(const QIVASNObject& object, QIVASNBuffer& out) {
    // Encodes into a local buffer first, so a failed write throws while `out` still holds its
    // former contents.
    QIVASNBuffer der(object.security());
    int rc = object.write(der);
    if (rc != QIVASN_OK) throw QIVASNException(__FILE__, __LINE__, static_cast<unsigned long>(rc), "DER encoding failed");
    out = std::move(der);
}

void QIVASNUtility::setDEREncoding(QIVASNObject& object, const QIVASNCBuffer& der) {
    int rc = qivasn_decode_all(object, der);
    if (rc != QIVASN_OK) throw QIVASNException(__FILE__, __LINE__, static_cast<unsigned long>(rc), "DER decoding failed");
}

QIVString QIVASNUtility::getRFC2253String(const QIVASNx500Name& name, bool reverse, int representation) {
    checkRepresentation(representation);
    return QIVString(qivname::formatName(name, false, reverse));
}

void QIVASNUtility::setRFC2253Name(QIVASNx500Name& name, const QIVASNCBuffer& text, int representation,
                                   bool reverse) {
    checkRepresentation(representation);
    qivname::parseName(text.data(), text.length(), reverse, name);
}

QIVString QIVASNUtility::getAsString(const QIVASNLabelString& label) {
    const unsigned char* bytes = nullptr;
    unsigned long length = 0;
    // An unreadable label and one of zero length both give an empty string, so a caller can't tell
    // them apart.
    if (label.get_value(bytes, length) != QIVASN_OK || length == 0) return QIVString();
    return QIVString(reinterpret_cast<const char*>(bytes), length);
}
