// Internal operations of the OID, OID-set, buffer and mechanism calls.
#ifndef TREL_IDUP_IDUP_SUPPORT_H
#define TREL_IDUP_IDUP_SUPPORT_H

#include "trel_idup.h"

// Length not 0 and elements not null.
bool TRELIsValidOID(gss_const_OID oid);
// A new set holding the one member, built with the exported set calls so
// that their statuses pass through unchanged; when either call fails, no set
// is left behind and the failed call's minor status is kept.
[[nodiscard]] OM_uint32 TRELSingletonOIDSet(OM_uint32* minor, gss_OID member, gss_OID_set* set);
// A new set holding copies of the source's elements in order.
[[nodiscard]] OM_uint32 TRELCopyOIDSet(OM_uint32* minor, gss_OID_set source, gss_OID_set* copy);

#endif
