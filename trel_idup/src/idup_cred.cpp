// Acquiring, inquiring and releasing credentials.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "trel_gssenv/src/acontainer.h"
#include "trel_gssenv/src/cconmanager.h"
#include "trel_gssenv/src/credmanager.h"
#include "trel_idup/src/idup_name.h"
#include "trel_idup/src/idup_support.h"
#include "trel_idup/src/trel_ccon.h"
#include "trel_idup/src/trel_frame.h"
#include "trel_utils/src/trelbuffer.h"
#include "trel_utils/src/treloid.h"

TREL_TRACE_UNIT("./trel_idup/src/idup_cred");

namespace {

// These casts only relabel the opaque handle and check nothing. A null handle stays null, so
// callers test for it before using the result.
QIVTRELInternalName* internal(gss_name_t name) { return reinterpret_cast<QIVTRELInternalName*>(name); }
crElement* element(gss_cred_id_t cred) { return reinterpret_cast<crElement*>(cred); }

// A text the name calls handed out with malloc, freed on every way out.
struct MallocBuffer {
    gss_buffer_desc desc{0, nullptr};
    ~MallocBuffer() { std::free(desc.value); }
    // Puts the descriptor back to empty after freeing, so it can be filled again and the
    // destructor does not free the same text twice.
    void reset() {
        std::free(desc.value);
        desc = {0, nullptr};
    }
};

// The usages the selected records grant: encrypt and verify need no key of
// the credential's own; decrypt needs a record with an encipherment usage,
// sign one with a signature usage.
[[nodiscard]] OM_uint32 grantedUsage(OM_uint32 requested, const TRELCredRecordContainer& selected) {
    OM_uint32 granted = requested & (TREL_CRED_USAGE_ENCRYPT | TREL_CRED_USAGE_VERIFY);
    if ((requested & (TREL_CRED_USAGE_DECRYPT | TREL_CRED_USAGE_SIGN)) != 0) {
        for (const QIVTRELContainerElement* entry : selected) {
            long keyUsage = entry->record->keyUsage;
            if ((keyUsage & (0x08 | 0x04)) != 0) granted |= TREL_CRED_USAGE_DECRYPT;
            if ((keyUsage & (0x02 | 0x01)) != 0) granted |= TREL_CRED_USAGE_SIGN;
        }
    }
    return granted & requested;
}

// Remaining seconds of a lifetime, in 64 bits: never negative, never more
// than the lifetime itself (a clock set back does not make it indefinite).
[[nodiscard]] OM_uint32 remainingLifetime(std::int64_t acquired, OM_uint32 lifetime) {
    if (lifetime == GSS_C_INDEFINITE) return GSS_C_INDEFINITE;
    std::int64_t left = acquired + static_cast<std::int64_t>(lifetime) - static_cast<std::int64_t>(std::time(nullptr));
    if (left <= 0) return 0;
    return left > static_cast<std::int64_t>(lifetime) ? lifetime : static_cast<OM_uint32>(left);
}

}  // namespace

extern "C" {

TREL_API OM_uint32 idup_acquire_cred_with_auth(gss_name_t desired_name, gss_buffer_t authenticator,
                                               OM_uint32 req_lifetime, gss_OID_set /*desired_mechs*/,
                                               gss_buffer_t cred_usage, OM_uint32* minor_status,
                                               gss_cred_id_t* output_cred_handle, gss_OID_set* actual_mechs,
                                               gss_buffer_t* actual_cred_usage, OM_uint32* time_rec) {
    TREL_SCOPE("idup_acquire_cred_with_auth()");
    return trelMajorFrame(minor_status, TREL_SITE, "minor_status was NULL.\n", [&](OM_uint32& minor) -> OM_uint32 {
        if (authenticator == nullptr) {
            TREL_MESSAGE("One of the pointer input parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        OM_uint32 requested = trelUsageMask(cred_usage) & TREL_CRED_USAGE_ALL;
        if (requested == 0) requested = TREL_CRED_USAGE_ALL;
        if (authenticator->value == nullptr) {
            TREL_MESSAGE("One of the input parameter values was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        if (output_cred_handle == nullptr || actual_mechs == nullptr || actual_cred_usage == nullptr ||
            time_rec == nullptr) {
            TREL_MESSAGE("One of the pointer output parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        // The credential keeps these shares, so the records it selects stay
        // alive after the container's handle is abolished or its token
        // records are replaced.
        std::shared_ptr<TRELCredContainer> container = QIVTRELCConManager::share(trelHandleFromBuffer(authenticator));
        if (container == nullptr) {
            TREL_MESSAGE("Authenticator (aka ccHandle) was not found in the credential container data structure");
            return trelFail(minor, TREL_S_BAD_OUTPUT_OR_HANDLE);
        }
        std::shared_ptr<const TRELKeyRecordList> tokenRecords = QIVTRELCConManager::tokenRecords(*container);
        const TRELKeyRecordList* records = container->keyDatabaseRecords.get();

        QIVTRELInternalName* name = internal(desired_name);
        MallocBuffer label;
        unsigned long cursor = 0;
        bool hasLabel = name != nullptr && name->Read(&label.desc, cursor) == TREL_S_SUCCESS;
        if (name != nullptr && !name->labelOnly) {
            MallocBuffer path;
            if (name->GetDatabasePath(&path.desc) != TREL_S_SUCCESS) {
                TREL_MESSAGE("Error: GetDatabasePath failed.");
                return trelFail(minor, TREL_S_INTERNAL);
            }
            const char* pathText = static_cast<const char*>(path.desc.value);
            if (std::strncmp(container->name.c_str(), pathText, std::strlen(pathText)) != 0) {
                TREL_MESSAGE("Error: The file name in DesiredName did not match the name indicated by authenticator!");
                return trelFail(minor, TREL_S_BAD_ARGUMENT);
            }
        } else if (name != nullptr) {
            records = tokenRecords.get();
        }

        auto selected = std::make_unique<TRELCredRecordContainer>(1);
        if (hasLabel) {
            // Each label in turn; the records join in label order, so the
            // first label's record is the one the credential signs with.
            for (;;) {
                int status = QIVTRELContainerUtility::BuildTRELContainerWithRecords(authenticator, selected.get(),
                                                                                   records, requested, &label.desc);
                if (status == TREL_S_BAD_ARGUMENT) {
                    TREL_MESSAGE("Desired label not found!");
                    return trelFail(minor, TREL_S_BAD_ARGUMENT, GSS_S_BAD_NAME);
                }
                if (status != TREL_S_SUCCESS) {
                    TREL_MESSAGE("BuildTRELContainerWithRecords() failed in label case.");
                    return trelFail(minor, static_cast<OM_uint32>(status));
                }
                label.reset();
                if (name->labelOnly || name->Read(&label.desc, cursor) != TREL_S_SUCCESS) break;
            }
        } else {
            int status = QIVTRELContainerUtility::BuildTRELContainerWithRecords(authenticator, selected.get(),
                                                                               records, requested, nullptr);
            if (status != TREL_S_SUCCESS) {
                TREL_MESSAGE("BuildTRELContainerWithRecords() failed in empty case.");
                return trelFail(minor, static_cast<OM_uint32>(status));
            }
        }
        label.reset();

        const char* message = nullptr;
        gss_buffer_t usage = trelNewWordBuffer(grantedUsage(requested, *selected),
                                               "Storage allocation for actual CredUsage  failed.",
                                               "Storage allocation for actual CredUsage value failed.", message);
        if (usage == nullptr) {
            TREL_MESSAGE(message);
            return trelFail(minor, TREL_S_NO_MEMORY);
        }
        // The usage buffer and the mechanism set stay this call's until the
        // credential exists: every way out before that, an exception from
        // insert included, releases them.
        TRELPendingOutput<gss_buffer_t, idup_release_buffer> pendingUsage(usage);
        OM_uint32 major = TRELSingletonOIDSet(&minor, TRELGetOID(TREL_OID_MECHANISM), actual_mechs);
        if (major != GSS_S_COMPLETE) return major;
        TRELPendingOutput<gss_OID_set, gss_release_oid_set> pendingMechs(*actual_mechs);
        crElement* cred = nullptr;
        OM_uint32 status =
            QIVTRELCredManager::insert(std::move(container), std::move(tokenRecords), name, selected.get(),
                                       req_lifetime, usage, &cred);
        if (status != TREL_S_SUCCESS) return trelFail(minor, status);
        selected.release();  // the credential owns it now
        *output_cred_handle = reinterpret_cast<gss_cred_id_t>(cred);
        *actual_cred_usage = pendingUsage.commit();
        pendingMechs.commit();
        *time_rec = req_lifetime;
        return GSS_S_COMPLETE;
    });
}

TREL_API OM_uint32 gss_release_cred(OM_uint32* minor_status, gss_cred_id_t* cred_handle) {
    TREL_SCOPE("gss_release_cred()");
    return trelMajorFrame(minor_status, TREL_SITE, "minor_status was NULL", [&](OM_uint32& minor) -> OM_uint32 {
        if (cred_handle == nullptr || *cred_handle == nullptr) {
            TREL_MESSAGE("One of the pointer input parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        TRELCredRecordContainer* selected = nullptr;
        QIVTRELCredManager::remove(element(*cred_handle), &selected);
        *cred_handle = nullptr;
        delete selected;  // its entries; the records go with the last share of their list
        return GSS_S_COMPLETE;
    });
}

// Reports copies of what the credential holds. The outputs are cleared first and completed only
// when all of them could be made, so a failure after the argument checks leaves the pointers null
// and the lifetime 0.
TREL_API OM_uint32 gss_inquire_cred(OM_uint32* minor_status, gss_cred_id_t cred_handle, gss_name_t* name,
                                    OM_uint32* lifetime, gss_buffer_t* cred_usage, gss_OID_set* mechanisms) {
    TREL_SCOPE("gss_inquire_cred()");
    return trelMajorFrame(minor_status, TREL_SITE, "minor_status was NULL", [&](OM_uint32& minor) -> OM_uint32 {
        if (cred_handle == nullptr) {
            TREL_MESSAGE("One of the pointer input parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        if (name == nullptr || lifetime == nullptr || cred_usage == nullptr || mechanisms == nullptr) {
            TREL_MESSAGE("One of the pointer output parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        *name = nullptr;
        *lifetime = 0;
        *cred_usage = nullptr;
        *mechanisms = nullptr;
        const crElement* cred = element(cred_handle);
        // isExpired returns a status, not a bool: TREL_S_SUCCESS means the credential is still
        // valid.
        if (QIVTRELCredManager::isExpired(cred) != TREL_S_SUCCESS)
            return trelFail(minor, TREL_S_CRED_EXPIRED, GSS_S_CREDENTIALS_EXPIRED);

        // These receive the credential's own values. The name and the usage are duplicated below
        // because the caller will release what it gets, and the credential still needs its own.
        QIVTRELInternalName* labels = nullptr;
        std::int64_t acquired = 0;
        OM_uint32 credLifetime = 0;
        gss_buffer_t usage = nullptr;
        QIVTRELCredManager::inquire(cred, &labels, &acquired, &credLifetime, &usage);

        // Each output is released again when a later one cannot be made;
        // the name goes first.
        TRELPendingOutput<gss_OID_set, gss_release_oid_set> pendingMechanisms(*mechanisms);
        // The guards are set up while the outputs are still null and cover whatever is stored in
        // them later. Locals are destroyed in reverse order, so the name, declared last, is
        // released first; keep this order.
        TRELPendingOutput<gss_buffer_t, idup_release_buffer> pendingUsage(*cred_usage);
        TRELPendingOutput<gss_name_t, idup_release_name> pendingName(*name);
        // A credential acquired without a name has no labels; the call then still succeeds and
        // *name stays null.
        if (labels != nullptr &&
            gss_duplicate_name(&minor, reinterpret_cast<gss_name_t>(labels), name) != GSS_S_COMPLETE)
            return GSS_S_FAILURE;
        // Kept in a local until everything else has succeeded, so that *lifetime remains 0 on
        // failure.
        const OM_uint32 remaining = remainingLifetime(acquired, credLifetime);
        const char* message = nullptr;
        *cred_usage = trelNewWordBuffer(trelUsageMask(usage), "Storage allocation for cred_usage_copy failed.",
                                     "Storage allocation for cred_usage->value failed.", message);
        if (*cred_usage == nullptr) {
            TREL_MESSAGE(message);
            return trelFail(minor, TREL_S_NO_MEMORY);
        }
        if (TRELSingletonOIDSet(&minor, TRELGetOID(TREL_OID_MECHANISM), mechanisms) != GSS_S_COMPLETE)
            return GSS_S_FAILURE;
        *lifetime = remaining;
        // Each commit ends its guard's duty. An output added to this call needs a guard above and
        // a commit here, or it will leak on failure or be released on success.
        pendingName.commit();
        pendingUsage.commit();
        pendingMechanisms.commit();
        return GSS_S_COMPLETE;
    });
}

// Checks that mech_type is the library's one mechanism and then leaves the work to
// gss_inquire_cred. The mechanism is checked before the outputs are touched.
TREL_API OM_uint32 gss_inquire_cred_by_mech(gss_cred_id_t cred_handle, gss_OID mech_type, OM_uint32* minor_status,
                                            gss_name_t* name, OM_uint32* initiator_lifetime,
                                            OM_uint32* acceptor_lifetime, gss_buffer_t* cred_usage) {
    TREL_SCOPE("gss_inquire_cred_by_mech()");
    return trelMajorFrame(minor_status, TREL_SITE, "minor_status was NULL", [&](OM_uint32& minor) -> OM_uint32 {
        if (cred_handle == nullptr) {
            TREL_MESSAGE("One of the pointer input parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        if (name == nullptr || initiator_lifetime == nullptr || acceptor_lifetime == nullptr || cred_usage == nullptr) {
            TREL_MESSAGE("One of the pointer output parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        TRELOIDArcs mechanism;
        trel_oid_init(&mechanism);
        // Releases the arcs on each return below, including the one where the conversion failed.
        // That is why trel_oid_init must come first.
        struct Release {
            TRELOIDArcs& arcs;
            ~Release() { trel_oid_release(&arcs); }
        } release{mechanism};
        // A failed conversion and a foreign mechanism are reported alike, as GSS_S_BAD_MECH.
        if (trel_oid_from_gss(&mechanism, TRELGetOID(TREL_OID_MECHANISM)) != TREL_S_SUCCESS ||
            !trel_oid_equal_gss(&mechanism, mech_type)) {
            TREL_MESSAGE("Can not set internal OID");
            return trelFail(minor, TREL_S_BAD_ARGUMENT, GSS_S_BAD_MECH);
        }
        gss_OID_set mechanisms = nullptr;
        // The inner call fills `minor` and cleans up its own outputs when it fails, so its major
        // status can be returned unchanged.
        OM_uint32 major = gss_inquire_cred(&minor, cred_handle, name, initiator_lifetime, cred_usage, &mechanisms);
        // Initiator and acceptor share one lifetime, because the credential stores only one. The
        // mechanism set was needed just to satisfy the inner call; on success it belongs to this
        // function and must be released.
        if (major == GSS_S_COMPLETE) {
            *acceptor_lifetime = *initiator_lifetime;
            OM_uint32 ignored = 0;
            gss_release_oid_set(&ignored, &mechanisms);
        }
        return major;
    });
}

// Gives the subject DN of the credential's first record, which is also the one it signs with. The
// caller gets a newly allocated descriptor and text.
TREL_API OM_uint32 convert_name_to_dn(OM_uint32* minor_status, gss_cred_id_t cred_handle, gss_buffer_t* dn) {
    TREL_SCOPE("gss_inquire_cred()");
    return trelMajorFrame(minor_status, TREL_SITE, "minor_status was NULL", [&](OM_uint32& minor) -> OM_uint32 {
        if (cred_handle == nullptr) {
            TREL_MESSAGE("cedHandle parameter was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        if (dn == nullptr) {
            TREL_MESSAGE("One of the pointer output parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        *dn = nullptr;
        TRELCredRecordContainer* selected = nullptr;
        QIVTRELCredManager::getKeyRecContainer(element(cred_handle), &selected);
        // An empty selection is a normal state for a credential, so it must be caught before index
        // 0 is read.
        if (selected == nullptr || selected->empty()) return trelFail(minor, TREL_S_NOT_FOUND);
        const char* text = trelText((*selected)[0]->record->subjectDN);
        gss_buffer_t out = static_cast<gss_buffer_t>(std::malloc(sizeof(gss_buffer_desc)));
        // The short circuit keeps trelGiveText from being called with a null descriptor.
        if (out == nullptr || trelGiveText(out, text, std::strlen(text)) != TREL_S_SUCCESS) {
            // Covers both failures: freeing null does nothing, and a descriptor whose text could
            // not be made is given back.
            std::free(out);
            return trelFail(minor, TREL_S_NO_MEMORY);
        }
        *dn = out;
        return GSS_S_COMPLETE;
    });
}

}  // extern "C"
