// The C records of the protection calls: protect options, PIDU information
// and target information.
#include <cstdlib>
#include <cstring>

#include "trel_idup/src/trel_frame.h"

// Allocates and releases the plain C records that callers fill in for the protection calls. Each
// allocator starts from zeroed memory, puts the record under a TRELPendingOutput guard, makes the
// nested parts and commits only when all of them exist. The guard uses the public release
// function, so that function must accept a record with null parts. Release works from the inside
// out: parts first, then the record, then the caller's pointer is set to null.
TREL_TRACE_UNIT("./trel_idup/src/idup_se");

namespace {

// Returns a buffer record that holds no data. A null return means that memory ran out, not that
// the buffer is empty.
gss_buffer_t newEmptyBuffer() {
    gss_buffer_t buffer = static_cast<gss_buffer_t>(std::malloc(sizeof(gss_buffer_desc)));
    if (buffer != nullptr) {
        buffer->length = 0;
        buffer->value = nullptr;
    }
    return buffer;
}

}  // namespace

extern "C" {

TREL_API idup_protect_options_t idup_se_alloc_protect_options(OM_uint32* minor_status) {
    return trelAllocFrame<idup_protect_options_desc>(minor_status, [&](OM_uint32& minor) -> idup_protect_options_t {
        // calloc matters here: the release function tests aux_buffer for null, and after plain
        // malloc it would read an undefined pointer if the next step failed.
        auto* options = static_cast<idup_protect_options_t>(std::calloc(1, sizeof(idup_protect_options_desc)));
        if (options == nullptr) {
            minor = TREL_S_NO_MEMORY;
            return nullptr;
        }
        // A record half made is released as a whole one is: the parts not
        // made yet are still null.
        TRELPendingOutput<idup_protect_options_t, idup_se_release_protect_options> pending(options);
        options->aux_buffer = newEmptyBuffer();
        if (options->aux_buffer == nullptr) {
            minor = TREL_S_NO_MEMORY;
            return nullptr;
        }
        // Until commit, any return releases the record through the guard; commit hands it to the
        // caller.
        return pending.commit();
    });
}

TREL_API OM_uint32 idup_se_release_protect_options(OM_uint32* minor_status, idup_protect_options_t* options) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (options == nullptr || *options == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        if ((*options)->aux_buffer != nullptr) {
            OM_uint32 inner = 0;
            // The inner status is dropped and the caller sees TREL_S_INTERNAL. The record is not
            // freed in that case and *options stays set.
            if (idup_release_buffer(&inner, &(*options)->aux_buffer) != GSS_S_COMPLETE)
                return trelFail(minor, TREL_S_INTERNAL);
        }
        std::free(*options);
        *options = nullptr;
        return GSS_S_COMPLETE;
    });
}

TREL_API idup_pidu_information_t idup_se_alloc_pidu_information(OM_uint32* minor_status) {
    return trelAllocFrame<idup_pidu_information_desc>(minor_status, [&](OM_uint32& minor) -> idup_pidu_information_t {
        auto* info = static_cast<idup_pidu_information_t>(std::calloc(1, sizeof(idup_pidu_information_desc)));
        if (info == nullptr) {
            minor = TREL_S_NO_MEMORY;
            return nullptr;
        }
        TRELPendingOutput<idup_pidu_information_t, idup_se_release_pidu_information> pending(info);
        info->protect_options = idup_se_alloc_protect_options(&minor);
        // The second part is tried only when the first succeeded, so the single null test below
        // covers both. With protect_options made and this buffer failing, the guard releases the
        // options again.
        info->originator_name = info->protect_options != nullptr ? newEmptyBuffer() : nullptr;
        if (info->originator_name == nullptr) {
            minor = TREL_S_NO_MEMORY;
            return nullptr;
        }
        std::memset(&info->protection_time, 0, sizeof info->protection_time);
        return pending.commit();
    });
}

TREL_API OM_uint32 idup_se_release_pidu_information(OM_uint32* minor_status, idup_pidu_information_t* info) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (info == nullptr || *info == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        idup_pidu_information_t record = *info;
        // Success sets record->protect_options to null. If originator_name then fails to release,
        // a repeated call skips the options and does not free them twice.
        if (record->protect_options != nullptr &&
            idup_se_release_protect_options(&minor, &record->protect_options) != GSS_S_COMPLETE)
            return GSS_S_FAILURE;
        // Here the inner call writes straight into minor, so the caller learns its own reason for
        // the failure.
        if (record->originator_name != nullptr &&
            idup_release_buffer(&minor, &record->originator_name) != GSS_S_COMPLETE)
            return GSS_S_FAILURE;
        std::free(record);
        *info = nullptr;
        return GSS_S_COMPLETE;
    });
}

TREL_API idup_target_info_t idup_alloc_target_info(OM_uint32* minor_status) {
    return trelAllocFrame<idup_target_info_desc>(minor_status, [&](OM_uint32& minor) -> idup_target_info_t {
        auto* info = static_cast<idup_target_info_t>(std::calloc(1, sizeof(idup_target_info_desc)));
        if (info == nullptr) {
            minor = TREL_S_NO_MEMORY;
            return nullptr;
        }
        TRELPendingOutput<idup_target_info_t, idup_release_target_info> pending(info);
        // A new target record has an empty set, not a null one, because
        // idup_se_singlebuffer_protect refuses target information whose target_names is null.
        info->target_names = idup_create_empty_name_set(&minor);
        if (info->target_names == nullptr) {
            minor = TREL_S_NO_MEMORY;
            return nullptr;
        }
        return pending.commit();
    });
}

TREL_API OM_uint32 idup_release_target_info(OM_uint32* minor_status, idup_target_info_t* info) {
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (info == nullptr || *info == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        // Releasing the set also removes its members, so the caller must not release the set
        // separately through a saved copy of the pointer. If it fails, the record stays allocated
        // and the call can be repeated.
        if ((*info)->target_names != nullptr && idup_release_name_set(&minor, &(*info)->target_names) != GSS_S_COMPLETE)
            return GSS_S_FAILURE;
        std::free(*info);
        *info = nullptr;
        return GSS_S_COMPLETE;
    });
}

}  // extern "C"
