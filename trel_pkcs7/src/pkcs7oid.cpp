#include "trel_pkcs7/src/pkcs7oid.h"

#include <cstring>

// DER fixes one encoding per identifier, so equal contents octets are equal
// arcs: the comparison needs no decoding.
void trelSetTableOID(QIVASNObjectID& oid, int index) {
    gss_OID entry = TRELGetOID(index);
    oid.set_value(static_cast<const unsigned char*>(entry->elements), entry->length);
}

bool trelIsTableOID(const QIVASNObjectID& oid, int index) {
    gss_OID entry = TRELGetOID(index);
    const QIVASNObjectID::Content& content = oid.content();
    return entry != nullptr && content.size() == entry->length &&
           std::memcmp(content.data(), entry->elements, entry->length) == 0;
}
