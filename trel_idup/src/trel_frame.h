// The frame every exported call runs in: the null-minor check, the catch-all
// that keeps C++ exceptions from crossing the C boundary, and the status
// vocabulary. A traced call opens its TREL_SCOPE before entering the frame,
// so the exit record is written on every way out.
//
//   OM_uint32 gss_something(OM_uint32* minor_status, ...) {
//       TREL_SCOPE("gss_something()");
//       return trelMajorFrame(minor_status, TREL_SITE, "minor_status was NULL",
//                             [&](OM_uint32& minor) -> OM_uint32 {
//           if (arg == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
//           ...
//           return GSS_S_COMPLETE;
//       });
//   }
#ifndef TREL_IDUP_TREL_FRAME_H
#define TREL_IDUP_TREL_FRAME_H

#include <utility>

#include "trel_idup.h"
#include "trel_status.h"
#include "trel_utils/src/trelcatch.h"
#include "trel_utils/src/trelglobal.h"

// Sets the minor status and gives the major status to return.
[[nodiscard]] inline OM_uint32 trelFail(OM_uint32& minor, OM_uint32 status, OM_uint32 major = GSS_S_FAILURE) {
    minor = status;
    return major;
}

// Maps what escaped a call's own handlers: a platform exception gives
// TREL_S_PLATFORM_EXCEPTION and an allocation failure TREL_S_NO_MEMORY;
// anything else is an internal failure (TREL_S_INTERNAL).
template <class Fn>
[[nodiscard]] OM_uint32 trelCatchAll(Fn&& fn) noexcept {
    return trelCatch({{TREL_S_PLATFORM_EXCEPTION}, {TREL_S_NO_MEMORY}, {TREL_S_INTERNAL}}, std::forward<Fn>(fn));
}

// A major-status call. `nullMinorMessage` (may be null) is written when the
// minor-status pointer is null; then nothing else happens.
template <class Body>
[[nodiscard]] OM_uint32 trelMajorFrame(OM_uint32* minor_status, TRELCallSite site, const char* nullMinorMessage,
                                       Body&& body) noexcept {
    if (minor_status == nullptr) {
        if (nullMinorMessage != nullptr) trelTraceMessage(site.unit, site.line, nullMinorMessage);
        return GSS_S_FAILURE;
    }
    *minor_status = TREL_S_SUCCESS;
    OM_uint32 major = GSS_S_FAILURE;
    OM_uint32 status = trelCatchAll([&]() -> OM_uint32 {
        major = body(*minor_status);
        return TREL_S_SUCCESS;
    });
    if (status != TREL_S_SUCCESS) {
        *minor_status = status;
        return GSS_S_FAILURE;
    }
    return major;
}

// A qivtrel_ call: the status number is the result.
template <class Body>
[[nodiscard]] OM_uint32 trelStatusFrame(Body&& body) noexcept {
    return trelCatchAll([&]() -> OM_uint32 { return body(); });
}

// An output a call is still making (an OID set, a buffer, a name, a record).
// Unless commit() hands it over, it is released on every way out of the
// call, an exception included, by the interface's own release call, as the
// caller would release it; that call's status is not the call's. The owner
// watches the place that holds the output rather than the pointer, so an
// output written straight into the caller's place by the call that makes it
// needs no copy, and an empty place has nothing to release.
//
//   gss_OID_set set = nullptr;
//   if (gss_create_empty_oid_set(&minor, &set) != GSS_S_COMPLETE) ...
//   TRELPendingOutput<gss_OID_set, gss_release_oid_set> pending(set);
//   ...                         // any way out here releases the set
//   *out = pending.commit();
template <class T, OM_uint32 (*Release)(OM_uint32*, T*)>
class TRELPendingOutput {
public:
    explicit TRELPendingOutput(T& place) noexcept : m_place(place) {}
    ~TRELPendingOutput() {
        if (m_committed || m_place == nullptr) return;
        OM_uint32 ignored = 0;
        Release(&ignored, &m_place);
    }
    TRELPendingOutput(const TRELPendingOutput&) = delete;
    TRELPendingOutput& operator=(const TRELPendingOutput&) = delete;

    // The output is its receiver's from here on; gives it back.
    T commit() noexcept {
        m_committed = true;
        return m_place;
    }

private:
    T& m_place;
    bool m_committed = false;
};

// An allocation call: the new record or null, the status through the pointer.
template <class T, class Body>
T* trelAllocFrame(OM_uint32* minor_status, Body&& body) noexcept {
    if (minor_status == nullptr) return nullptr;
    *minor_status = TREL_S_SUCCESS;
    T* result = nullptr;
    OM_uint32 status = trelCatchAll([&]() -> OM_uint32 {
        result = body(*minor_status);
        return TREL_S_SUCCESS;
    });
    if (status != TREL_S_SUCCESS) {
        *minor_status = status;
        return nullptr;
    }
    return result;
}

#endif
