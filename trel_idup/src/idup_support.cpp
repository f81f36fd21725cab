// OIDs, OID sets, buffers and the mechanism inquiries.
#include "trel_idup/src/idup_support.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "trel_idup/src/trel_frame.h"
#include "trel_name/src/internal_name.h"
#include "trel_utils/src/trelbuffer.h"
#include "trel_utils/src/treloid.h"

// Handles OIDs, OID sets and buffers as plain malloc'd structures, so that each release call can
// undo what the matching create or convert call allocated. An OID set owns its array and the bytes
// of every member, and gss_add_oid_set_member copies what it is given, so a member may come from
// the static table or from another set. The conversions between text and OID pass through a
// TRELOIDArcs value that is initialised and released within the call. The mechanism inquiries
// answer with a new one-member set that the caller must release.
TREL_TRACE_UNIT("./trel_idup/src/idup_support");

namespace {

bool sameOID(const gss_OID_desc& a, gss_const_OID b) {
    // The lengths are compared first, so memcmp never runs past the shorter encoding. An OID whose
    // bytes are merely a prefix of another's is not equal to it.
    return a.length == b->length && std::memcmp(a.elements, b->elements, a.length) == 0;
}

}  // namespace

// `minor` must not be null, since it is read on the failure path; the inquiries below pass their
// frame's own variable. On failure no partly built set is left with the caller.
[[nodiscard]] OM_uint32 TRELSingletonOIDSet(OM_uint32* minor, gss_OID member, gss_OID_set* set) {
    OM_uint32 major = gss_create_empty_oid_set(minor, set);
    if (major != GSS_S_COMPLETE) return major;
    major = gss_add_oid_set_member(minor, member, set);
    if (major != GSS_S_COMPLETE) {
        // The release reports through the same variable, so the reason for the failed add is saved
        // first and put back afterwards.
        OM_uint32 addMinor = *minor;
        gss_release_oid_set(minor, set);
        *minor = addMinor;
    }
    return major;
}

// Dereferences its argument, so callers test for null first and rely on the order of their
// conditions.
bool TRELIsValidOID(gss_const_OID oid) { return oid->length != 0 && oid->elements != nullptr; }

// Builds an independent copy member by member, so either set can be released without affecting the
// other. Duplicates collapse on the way: a source holding A, B, A gives a copy with count 2. A
// member with no bytes is refused by the add and fails the whole copy.
[[nodiscard]] OM_uint32 TRELCopyOIDSet(OM_uint32* minor, gss_OID_set source, gss_OID_set* copy) {
    // Tested before anything else because every other failure is reported by writing through
    // `minor`.
    if (minor == nullptr) return GSS_S_FAILURE;
    if (source == nullptr || copy == nullptr) return trelFail(*minor, TREL_S_BAD_ARGUMENT);
    if (gss_create_empty_oid_set(minor, copy) != GSS_S_COMPLETE) return GSS_S_FAILURE;
    for (std::size_t i = 0; i < source->count; ++i) {
        if (gss_add_oid_set_member(minor, &source->elements[i], copy) != GSS_S_COMPLETE) {
            OM_uint32 addMinor = *minor;
            gss_release_oid_set(minor, copy);
            *minor = addMinor;
            return GSS_S_FAILURE;
        }
    }
    return GSS_S_COMPLETE;
}

extern "C" {

TREL_API OM_uint32 gss_release_oid(OM_uint32* minor_status, gss_OID* oid) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (oid == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        // The table's entries are never freed, whoever hands them in.
        if (*oid == nullptr || trel_oid_is_static(*oid) != nullptr) return trelFail(minor, TREL_S_STATIC_OID);
        // The bytes go first, because their address is stored in the descriptor freed next.
        std::free((*oid)->elements);
        std::free(*oid);
        *oid = nullptr;
        return GSS_S_COMPLETE;
    });
}

// The result is two blocks, a descriptor and its text. idup_release_buffer frees both;
// gss_release_buffer would free the text and leave the descriptor.
TREL_API OM_uint32 gss_oid_to_str(OM_uint32* minor_status, gss_OID oid, gss_buffer_t* text) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (text == nullptr || oid == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        TRELOIDArcs arcs;
        trel_oid_init(&arcs);
        int status = trel_oid_from_gss(&arcs, oid);
        char* braces = nullptr;
        if (status == TREL_S_SUCCESS) status = trel_oid_to_string(&arcs, &braces);
        // Released once, ahead of the status test, so success and failure share the same cleanup.
        trel_oid_release(&arcs);
        gss_buffer_t out = nullptr;
        if (status == TREL_S_SUCCESS) {
            out = static_cast<gss_buffer_t>(std::malloc(sizeof(gss_buffer_desc)));
            if (out == nullptr) status = TREL_S_NO_MEMORY;
        }
        if (status != TREL_S_SUCCESS) {
            // Covers the case where the text was made but the descriptor could not be allocated;
            // if no text was made, free() of null does nothing.
            std::free(braces);
            *text = nullptr;
            return trelFail(minor, static_cast<OM_uint32>(status));
        }
        out->value = braces;
        // The length leaves the terminating NUL out, though the NUL is there: a text of 7
        // characters reports 7.
        out->length = std::strlen(braces);
        *text = out;
        return GSS_S_COMPLETE;
    });
}

TREL_API OM_uint32 gss_str_to_oid(OM_uint32* minor_status, gss_buffer_t text, gss_OID* oid) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (oid == nullptr || text == nullptr || text->value == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        // The text ends at its length or at its first NUL, whichever comes
        // first; running out of memory for it is the frame's TREL_S_NO_MEMORY.
        std::string copy = trelBufferText(*text);
        TRELOIDArcs arcs;
        trel_oid_init(&arcs);
        int status = trel_oid_from_string(&arcs, copy.c_str());
        gss_OID made = nullptr;
        // `made` stays null unless the text was parsed. A finished OID belongs to the caller, who
        // gives it back with gss_release_oid.
        if (status == TREL_S_SUCCESS) status = trel_oid_to_gss(&arcs, &made);
        trel_oid_release(&arcs);
        if (status != TREL_S_SUCCESS) {
            *oid = nullptr;
            return trelFail(minor, static_cast<OM_uint32>(status));
        }
        *oid = made;
        return GSS_S_COMPLETE;
    });
}

TREL_API OM_uint32 gss_create_empty_oid_set(OM_uint32* minor_status, gss_OID_set* set) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (set == nullptr) return trelFail(minor, TREL_S_NO_MEMORY);
        *set = static_cast<gss_OID_set>(std::malloc(sizeof(gss_OID_set_desc)));
        if (*set == nullptr) return trelFail(minor, TREL_S_NO_MEMORY);
        (*set)->count = 0;
        (*set)->elements = nullptr;
        return GSS_S_COMPLETE;
    });
}

// Adds a copy of `member` unless an equal one is already there. Both allocations are made before
// the set is touched, so running out of memory leaves it as it was.
TREL_API OM_uint32 gss_add_oid_set_member(OM_uint32* minor_status, gss_OID member, gss_OID_set* set) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (set == nullptr || *set == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        // An OID without bytes is refused, which also means that the malloc and memcpy below never
        // deal with a length of zero.
        if (member == nullptr || !TRELIsValidOID(member)) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        gss_OID_set s = *set;
        for (std::size_t i = 0; i < s->count; ++i)
            if (sameOID(s->elements[i], member)) return GSS_S_COMPLETE;
        // The array grows by exactly one entry per new member: with count 2, room for 3
        // descriptors is allocated and the new one goes to index 2.
        gss_OID grown = static_cast<gss_OID>(std::malloc((s->count + 1) * sizeof(gss_OID_desc)));
        void* bytes = std::malloc(member->length);
        // Either allocation may have succeeded alone; freeing both pointers covers each case,
        // since free() ignores null.
        if (grown == nullptr || bytes == nullptr) {
            std::free(grown);
            std::free(bytes);
            return trelFail(minor, TREL_S_NO_MEMORY);
        }
        // An empty set has a null array, which must not be passed to memcpy. The descriptors are
        // copied as they are, so the members' bytes are now reached through the new array.
        if (s->count != 0) std::memcpy(grown, s->elements, s->count * sizeof(gss_OID_desc));
        std::memcpy(bytes, member->elements, member->length);
        grown[s->count].length = member->length;
        grown[s->count].elements = bytes;
        // Frees the old array only. Freeing the members' bytes as well would leave the new array
        // with dangling pointers.
        std::free(s->elements);
        s->elements = grown;
        s->count += 1;
        return GSS_S_COMPLETE;
    });
}

TREL_API OM_uint32 gss_release_oid_set(OM_uint32* minor_status, gss_OID_set* set) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (set == nullptr || *set == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        // Works from the inside out: the members' bytes, then the array, then the set. An empty
        // set skips the loop, and freeing its null array does nothing.
        for (std::size_t i = 0; i < (*set)->count; ++i) std::free((*set)->elements[i].elements);
        std::free((*set)->elements);
        std::free(*set);
        *set = nullptr;
        return GSS_S_COMPLETE;
    });
}

// A null set is an error, not an empty set, and `*present` is then left unwritten. Callers
// therefore have to check the major status before they read the answer; an empty set gives
// GSS_S_COMPLETE with 0.
TREL_API OM_uint32 gss_test_oid_set_member(OM_uint32* minor_status, gss_OID member, gss_OID_set set,
                                           int* present) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (present == nullptr || member == nullptr || set == nullptr || !TRELIsValidOID(member))
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        *present = 0;
        for (std::size_t i = 0; i < set->count; ++i) {
            if (sameOID(set->elements[i], member)) {
                *present = 1;
                break;
            }
        }
        return GSS_S_COMPLETE;
    });
}

TREL_API OM_uint32 gss_indicate_mechs(OM_uint32* minor_status, gss_OID_set* mechs) {
    TREL_SCOPE("gss_indicate_mechs()");
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (mechs == nullptr) {
            TREL_MESSAGE("one of the parameter is NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        // The new set is the caller's, to be released with gss_release_oid_set.
        return TRELSingletonOIDSet(&minor, TRELGetOID(TREL_OID_MECHANISM), mechs);
    });
}

TREL_API OM_uint32 gss_inquire_mechs_for_name(OM_uint32* minor_status, gss_name_t name, gss_OID_set* mechs) {
    TREL_SCOPE("gss_inquire_mechs_for_name()");
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (name == nullptr || mechs == nullptr) {
            TREL_MESSAGE("one of the parameter is NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        gss_OID type = reinterpret_cast<QIVTRELInternalName*>(name)->GetNameType();
        if (!trel_gss_oid_equal(type, TRELGetOID(TREL_OID_NT_USER_NAME))) {
            TREL_MESSAGE("Name type passed in is invalid");
            // Reported through the major status alone, without going through trelFail; the minor
            // is not given a code for it.
            return GSS_S_BAD_NAMETYPE;
        }
        return TRELSingletonOIDSet(&minor, TRELGetOID(TREL_OID_MECHANISM), mechs);
    });
}

TREL_API OM_uint32 gss_inquire_names_for_mech(OM_uint32* minor_status, gss_OID mech, gss_OID_set* types) {
    TREL_SCOPE("gss_inquire_names_for_mech()");
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (mech == nullptr || types == nullptr) {
            TREL_MESSAGE("one of the parameter is NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        // The mechanism is compared by value, so a caller's own copy of the OID is accepted as
        // well as the table entry. A null mechanism has been refused above and is not read as a
        // default.
        if (!trel_gss_oid_equal(mech, TRELGetOID(TREL_OID_MECHANISM))) {
            TREL_MESSAGE("unsupported mechanism is specified");
            return trelFail(minor, TREL_S_BAD_MECH);
        }
        return TRELSingletonOIDSet(&minor, TRELGetOID(TREL_OID_NT_USER_NAME), types);
    });
}

// Frees the bytes but not the descriptor, which may be a local variable of the caller. The fields
// are reset, so a second call on the same buffer frees null and succeeds.
TREL_API OM_uint32 gss_release_buffer(OM_uint32* minor_status, gss_buffer_t buffer) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (buffer == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        std::free(buffer->value);
        buffer->value = nullptr;
        buffer->length = 0;
        return GSS_S_COMPLETE;
    });
}

TREL_API OM_uint32 idup_release_buffer_content(OM_uint32* minor_status, gss_buffer_t buffer) {
    return gss_release_buffer(minor_status, buffer);
}

// For descriptors that were themselves malloc'd, such as the one from gss_oid_to_str. A descriptor
// on the stack must go to gss_release_buffer instead, because this call frees the descriptor too.
TREL_API OM_uint32 idup_release_buffer(OM_uint32* minor_status, gss_buffer_t* buffer) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (buffer == nullptr || *buffer == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        std::free((*buffer)->value);
        std::free(*buffer);
        *buffer = nullptr;
        return GSS_S_COMPLETE;
    });
}

}  // extern "C"
