// Turning the exceptions that leave a block into a status, with the trace
// records that go with them. Each place names its own numbers:
//
//   return trelCatch({{TREL_S_VERIFY_FAILED}, {TREL_S_NO_MEMORY}}, [&]() -> OM_uint32 {
//       ...
//       return TREL_S_SUCCESS;
//   });
#ifndef TREL_UTILS_TRELCATCH_H
#define TREL_UTILS_TRELCATCH_H

#include <new>

#include "platform/sys/qivexception.h"
#include "trel_idup.h"
#include "trel_utils/src/trelglobal.h"

struct TRELCallSite {
    const char* unit;
    unsigned line;
};
#define TREL_SITE (TRELCallSite{kTraceUnit, __LINE__})

// What one kind of exception becomes: a status and, when set, a message
// record written for it. The default is no entry.
struct TRELCaught {
    constexpr TRELCaught() = default;
    constexpr TRELCaught(OM_uint32 status_, const char* message_ = nullptr)
        : status(status_), message(message_), isEntry(true) {}

    OM_uint32 status = 0;
    const char* message = nullptr;
    bool isEntry = false;
};
inline constexpr TRELCaught kTrelNoEntry{};

// The statuses for what leaves a block: a platform exception (whose own
// record is written before any message), an allocation failure, anything
// else. A kind without an entry is taken as "anything else", as in a catch
// ladder that lacks its clause; when that has no entry either, the exception
// passes on unchanged to the caller's handlers.
struct TRELExceptionStatuses {
    TRELCaught platform = kTrelNoEntry;
    TRELCaught noMemory = kTrelNoEntry;
    TRELCaught other = kTrelNoEntry;
    TRELCallSite site{nullptr, 0};  // where the message records say they come from
    // When set, it chooses the platform status by the exception's code;
    // `otherwise` is the platform entry's status.
    OM_uint32 (*platformByCode)(unsigned long code, OM_uint32 otherwise) = nullptr;
};

// Writes the entry's message, when it has one, and gives `status`.
inline OM_uint32 trelCaughtStatus(const TRELCaught& caught, const TRELCallSite& site, OM_uint32 status) noexcept {
    if (caught.message != nullptr) trelTraceMessage(site.unit, site.line, caught.message);
    return status;
}

// The status of "anything else"; without its entry the exception being
// handled passes on. Called from a handler only.
inline OM_uint32 trelOtherStatus(const TRELExceptionStatuses& statuses) {
    if (!statuses.other.isEntry) throw;
    return trelCaughtStatus(statuses.other, statuses.site, statuses.other.status);
}

// Runs `fn` (which gives a status) and maps what escapes it.
template <class Fn>
OM_uint32 trelCatch(const TRELExceptionStatuses& statuses, Fn&& fn) {
    try {
        return fn();
    } catch (const QIVException& e) {
        const TRELCaught& platform = statuses.platform;
        if (!platform.isEntry) return trelOtherStatus(statuses);
        TRELTraceException(e);
        OM_uint32 status = statuses.platformByCode != nullptr ? statuses.platformByCode(e.getError(), platform.status)
                                                               : platform.status;
        return trelCaughtStatus(platform, statuses.site, status);
    } catch (const std::bad_alloc&) {
        const TRELCaught& noMemory = statuses.noMemory;
        if (!noMemory.isEntry) return trelOtherStatus(statuses);
        return trelCaughtStatus(noMemory, statuses.site, noMemory.status);
    } catch (...) {
        return trelOtherStatus(statuses);
    }
}

#endif
