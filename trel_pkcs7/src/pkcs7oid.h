// Content types and algorithm identifiers of the engine, by their index in
// the mechanism's OID table (TRELGetOID).
#ifndef TREL_PKCS7_PKCS7OID_H
#define TREL_PKCS7_PKCS7OID_H

#include "platform/asn1/qivasnobjectid.h"
#include "trel_idup.h"

// Sets `oid` to the table entry `index` (its DER contents octets).
void trelSetTableOID(QIVASNObjectID& oid, int index);
// True when `oid` has the value of `type` (its DER contents octets); false
// for a null `type`.
bool trelIsOID(const QIVASNObjectID& oid, gss_OID type);
// True when `oid` has the value of table entry `index`.
bool trelIsTableOID(const QIVASNObjectID& oid, int index);

#endif
