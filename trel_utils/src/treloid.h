// Object identifiers: the mechanism's static table, the arc-array working
// form and its conversions, and the quality-of-protection mapping.
#ifndef TREL_UTILS_TRELOID_H
#define TREL_UTILS_TRELOID_H

#include "trel_idup.h"

class QIVASNObjectID;

// An identifier as a count and a malloc'd array of 32-bit arcs (null when the
// count is 0). The holder owns the array and empties it with
// trel_oid_release on every path out.
struct TRELOIDArcs {
    OM_uint32 count;
    OM_uint32* arcs;
};

void trel_oid_init(TRELOIDArcs* a);
int trel_oid_clear(TRELOIDArcs* a);
int trel_oid_release(TRELOIDArcs* a);

// `oid` itself when it is the address of a table entry, else null.
gss_OID trel_oid_is_static(gss_OID oid);

// Reads "{1 2 840}" or "1.2.840" into an empty array: TREL_S_SUCCESS or
// TREL_S_BAD_OID. Arcs are decimal, leading zeros allowed, each at most 2^32-1.
int trel_oid_from_string(TRELOIDArcs* a, const char* text);
// Writes the braces form into a new string the caller frees: TREL_S_SUCCESS,
// or TREL_S_NO_MEMORY when it cannot be allocated (then *out is untouched).
int trel_oid_to_string(const TRELOIDArcs* a, char** out);

// TREL_S_SUCCESS, or TREL_S_NO_MEMORY when the arcs cannot be allocated (the
// array is left empty).
int trel_oid_from_asn(TRELOIDArcs* a, const QIVASNObjectID& oid);
int trel_oid_to_asn(const TRELOIDArcs* a, QIVASNObjectID& oid);
// Decodes strict DER content octets: TREL_S_SUCCESS, TREL_S_NO_MEMORY, or
// TREL_S_BAD_OID (the array is left as it was).
int trel_oid_from_gss(TRELOIDArcs* a, gss_const_OID oid);
// A new descriptor from malloc whose content is followed by one NUL byte:
// TREL_S_SUCCESS, TREL_S_NO_MEMORY when it cannot be allocated,
// TREL_S_BAD_ARGUMENT for a null output.
int trel_oid_to_gss(const TRELOIDArcs* a, gss_OID* out);

bool trel_oid_equal(const TRELOIDArcs* a, const TRELOIDArcs* b);
bool trel_oid_equal_asn(const TRELOIDArcs* a, const QIVASNObjectID& oid);
// A descriptor that does not decode equals nothing.
bool trel_oid_equal_gss(const TRELOIDArcs* a, gss_const_OID oid);
bool trel_gss_oid_equal(gss_const_OID x, gss_const_OID y);

// Table entry index of a descriptor equal in value to one, else -1.
int trel_oid_table_index(gss_const_OID oid);

// The qualities of protection that stand for no algorithm.
constexpr OM_uint32 TREL_SIGN_QOP_NONE = 0xF00;
constexpr OM_uint32 TREL_ENCRYPTION_QOP_NONE = 0x1F00;

// Encryption quality of protection to content-encryption algorithm (a table
// entry) and key bits, and back: TREL_S_SUCCESS or TREL_S_BAD_QOP.
int trel_qop_to_oid(OM_uint32 qop, gss_OID* algorithm, unsigned* keyBits);
int trel_oid_to_qop(gss_const_OID algorithm, OM_uint32* qop);

#endif
