// Names and name sets through the C interface.
#include <cstdlib>
#include <cstring>
#include <new>

#include "trel_gssenv/src/envmanager.h"
#include "trel_idup/src/idup_name.h"
#include "trel_idup/src/trel_frame.h"
#include "trel_name/src/internal_name_set.h"
#include "trel_utils/src/trelbuffer.h"

// Implements the C calls that make, copy, convert and release names and name sets. A name handle
// is a QIVTRELInternalName pointer under another type, so import and release come down to new and
// delete. A set handle is a malloc'd record with a count and the head of a member chain; changes
// to it go through onWorkingSet, which lets the C++ set class edit the chain and then stores the
// new head and count. The call bodies are lambdas run by a frame helper: they return the major
// status, or the new set, and leave the detail in minor.
TREL_TRACE_UNIT("./trel_idup/src/idup_name");

namespace {

// The cast checks nothing, so a handle must really point to a QIVTRELInternalName, as those made
// by external() do.
QIVTRELInternalName* internal(gss_name_t name) { return reinterpret_cast<QIVTRELInternalName*>(name); }
gss_name_t external(QIVTRELInternalName* name) { return reinterpret_cast<gss_name_t>(name); }

// Runs one operation on a working set wrapped around the handle's chain and
// writes the chain back into the handle.
template <class Op>
[[nodiscard]] OM_uint32 onWorkingSet(idup_name_set_t set, Op&& op) {
    QIVTRELInternalNameSet* working = new (std::nothrow) QIVTRELInternalNameSet(internal(set->first_member));
    if (working == nullptr) return TREL_S_NO_MEMORY;
    OM_uint32 status = op(*working);
    set->first_member = external(working->GetMember(nullptr));
    set->count = working->GetCount();
    delete working;
    return status;
}

}  // namespace

[[nodiscard]] OM_uint32 gss_duplicate_name(OM_uint32* minor_status, gss_name_t source, gss_name_t* copy) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (source == nullptr || copy == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        QIVTRELInternalName* made = new (std::nothrow) QIVTRELInternalName;
        if (made == nullptr) {
            *copy = nullptr;
            return trelFail(minor, TREL_S_NO_MEMORY);
        }
        try {
            *made = *internal(source);
        } catch (const std::bad_alloc&) {
            delete made;
            *copy = nullptr;
            return trelFail(minor, TREL_S_NO_MEMORY);
        }
        *copy = external(made);
        return GSS_S_COMPLETE;
    });
}

extern "C" {

TREL_API OM_uint32 gss_import_name(OM_uint32* minor_status, gss_buffer_t name_text, gss_OID name_type,
                                   gss_name_t* output_name) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (output_name == nullptr) return trelFail(minor, TREL_S_BAD_OUTPUT_OR_HANDLE);
        // A null name_type is not an error: the text is then taken as a user name.
        gss_OID type = name_type != nullptr ? name_type : TRELGetOID(TREL_OID_NT_USER_NAME);
        QIVTRELInternalName* name = new (std::nothrow) QIVTRELInternalName;
        if (name == nullptr) return trelFail(minor, TREL_S_NO_MEMORY);
        OM_uint32 status = name->Set(type, name_text);
        if (status != TREL_S_SUCCESS) {
            delete name;
            // Only a bad argument or an unknown type is blamed on the name. TREL_S_NO_MEMORY from
            // Set, for example, gives GSS_S_FAILURE. In both cases *output_name keeps its former
            // value.
            bool badName = status == TREL_S_BAD_ARGUMENT || status == TREL_S_BAD_NAME_TYPE;
            return trelFail(minor, status, badName ? GSS_S_BAD_NAME : GSS_S_FAILURE);
        }
        *output_name = external(name);
        return GSS_S_COMPLETE;
    });
}

TREL_API OM_uint32 gss_release_name(OM_uint32* minor_status, gss_name_t* name) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (name == nullptr || *name == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT, GSS_S_BAD_NAME);
        delete internal(*name);
        *name = nullptr;
        return GSS_S_COMPLETE;
    });
}

TREL_API OM_uint32 idup_release_name(OM_uint32* minor_status, gss_name_t* name) {
    // Differs from gss_release_name only in the major status: a null name gives GSS_S_FAILURE
    // here, while the minor status is the one already set by the inner call.
    OM_uint32 major = gss_release_name(minor_status, name);
    return major == GSS_S_BAD_NAME ? GSS_S_FAILURE : major;
}

// Reports TREL_S_NOT_SUPPORTED whatever it is given; the name is not looked at or changed.
TREL_API OM_uint32 idup_release_name_content(OM_uint32* minor_status, gss_name_t) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr,
                          [&](OM_uint32& minor) { return trelFail(minor, TREL_S_NOT_SUPPORTED); });
}

TREL_API idup_name_set_t idup_create_empty_name_set(OM_uint32* minor_status) {
    return trelAllocFrame<idup_name_set_desc>(minor_status, [&](OM_uint32& minor) -> idup_name_set_t {
        idup_name_set_t set = static_cast<idup_name_set_t>(std::malloc(sizeof(idup_name_set_desc)));
        if (set == nullptr) {
            minor = TREL_S_NO_MEMORY;
            return nullptr;
        }
        // malloc leaves the record uninitialised, and onWorkingSet reads first_member on the first
        // use, so an empty set needs a null head.
        set->count = 0;
        set->first_member = nullptr;
        return set;
    });
}

TREL_API OM_uint32 idup_add_name_set_member(idup_name_set_t set, gss_name_t member, OM_uint32* minor_status,
                                            int* index) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (index == nullptr || set == nullptr || member == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        // The status of the set class reaches the caller unchanged as the minor status; the major
        // status only tells success from failure.
        minor = onWorkingSet(set, [&](QIVTRELInternalNameSet& w) { return w.AddMember(internal(member), *index); });
        return minor == TREL_S_SUCCESS ? GSS_S_COMPLETE : GSS_S_FAILURE;
    });
}

TREL_API OM_uint32 idup_remove_name_set_member(idup_name_set_t set, gss_name_t member, OM_uint32* minor_status) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (set == nullptr || member == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        minor = onWorkingSet(set, [&](QIVTRELInternalNameSet& w) { return w.RemoveMember(internal(member)); });
        return minor == TREL_S_SUCCESS ? GSS_S_COMPLETE : GSS_S_FAILURE;
    });
}

TREL_API OM_uint32 idup_release_name_set(OM_uint32* minor_status, idup_name_set_t* set) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (set == nullptr || *set == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        OM_uint32 status = onWorkingSet(*set, [](QIVTRELInternalNameSet& w) { return w.RemoveAllMembers(); });
        // onWorkingSet gives this status when it cannot make the working set, with the members
        // still in place. The handle is kept so that the release can be repeated.
        if (status == TREL_S_NO_MEMORY) return trelFail(minor, status);
        // The record came from malloc in idup_create_empty_name_set, so it goes back through free,
        // not delete.
        std::free(*set);
        *set = nullptr;
        // Any other status from the removal does not stop the release: the handle is gone, the
        // major status is GSS_S_COMPLETE and the detail is in minor.
        minor = status;
        return GSS_S_COMPLETE;
    });
}

TREL_API OM_uint32 convert_dn_to_user_name(OM_uint32* minor_status, idup_env_t env_handle,
                                           gss_buffer_t subject_names, gss_buffer_t user_name) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (subject_names == nullptr || subject_names->value == nullptr || user_name == nullptr ||
            env_handle == nullptr)
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        // A view of the caller's bytes, not a copy; subject_names must stay unchanged until the
        // call returns.
        QIVASNCBuffer list(static_cast<const unsigned char*>(subject_names->value), subject_names->length);
        QIVASNBuffer text;
        // Every failure of the conversion, an expired credential included,
        // is a bad argument to the caller.
        if (QIVTRELEnvManager::convertDNToUserName(reinterpret_cast<ccElement*>(env_handle), &list, text) !=
            TREL_S_SUCCESS) {
            *user_name = {0, nullptr};
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        // text is local, so the result has to be handed over in storage of its own before the
        // lambda ends.
        if (trelGiveText(user_name, text.data(), text.length()) != TREL_S_SUCCESS) {
            *user_name = {0, nullptr};
            return trelFail(minor, TREL_S_NO_MEMORY);
        }
        return GSS_S_COMPLETE;
    });
}

}  // extern "C"
