#include "trel_pkcs7/src/pkcs7oid.h"

#include <cstring>

// DER fixes one encoding per identifier, so equal contents octets are equal
// arcs: the comparison needs no decoding.
void trelSetTableOID(QIVASNObjectID& oid, int index) {
    gss_OID entry = TRELGetOID(index);
    oid.set_value(static_cast<const unsigned char*>(entry->elements), entry->length);
}

bool trelIsOID(const QIVASNObjectID& oid, gss_OID type) {
    if (type == nullptr) return false;
    const QIVASNObjectID::Content& content = oid.content();
    return content.size() == type->length && std::memcmp(content.data(), type->elements, type->length) == 0;
}

bool trelIsTableOID(const QIVASNObjectID& oid, int index) { return trelIsOID(oid, TRELGetOID(index)); }
