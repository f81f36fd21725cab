// Environments through the C interface: establishing, inquiring and
// abolishing them, and switching their providers and callbacks.
#include <ctime>

#include "trel_gssenv/src/credmanager.h"
#include "trel_gssenv/src/envmanager.h"
#include "trel_idup/src/idup_support.h"
#include "trel_idup/src/trel_frame.h"
#include "trel_utils/src/treloid.h"
#include "trel_utils/src/trelpkcs11.h"

TREL_TRACE_UNIT("./trel_idup/src/idup_env");

namespace {

// The IDUP services, in the order granted services are added to a set.
struct Service {
    int oidIndex;
    OM_uint32 usage;
};
// The table is read both ways: requestedUsage turns OIDs into usage bits, and idup_establish_env
// turns granted bits back into OIDs. A new service needs only a row here, since the count is
// computed from the array.
constexpr Service kServices[] = {
    {TREL_OID_IDUP_ENCRYPT, TREL_CRED_USAGE_ENCRYPT},
    {TREL_OID_IDUP_SIGN, TREL_CRED_USAGE_SIGN},
    {TREL_OID_IDUP_DECRYPT, TREL_CRED_USAGE_DECRYPT},
    {TREL_OID_IDUP_VERIFY, TREL_CRED_USAGE_VERIFY},
};
constexpr std::size_t kServiceCount = sizeof kServices / sizeof kServices[0];

// Only relabels the opaque handle; callers must have ruled out null, since the element is used
// straight away.
ccElement* environment(idup_env_t env) { return reinterpret_cast<ccElement*>(env); }

// The usage bits of the services a set asks for: TREL_S_SUCCESS or a
// conversion's status.
[[nodiscard]] OM_uint32 requestedUsage(gss_OID_set requested, OM_uint32& mask) {
    TRELOIDArcs arcs[kServiceCount];
    for (TRELOIDArcs& a : arcs) trel_oid_init(&a);
    struct Release {
        TRELOIDArcs* arcs;
        ~Release() {
            for (std::size_t i = 0; i < kServiceCount; ++i) trel_oid_release(&arcs[i]);
        }
    } release{arcs};
    for (std::size_t i = 0; i < kServiceCount; ++i) {
        int status = trel_oid_from_gss(&arcs[i], TRELGetOID(kServices[i].oidIndex));
        if (status != TREL_S_SUCCESS) return static_cast<OM_uint32>(status);
    }
    mask = 0;
    // A set whose count promises members it does not hold asks for nothing.
    std::size_t count = requested->elements != nullptr ? requested->count : 0;
    for (std::size_t m = 0; m < count; ++m) {
        for (std::size_t i = 0; i < kServiceCount; ++i)
            if (trel_oid_equal_gss(&arcs[i], &requested->elements[m])) mask |= kServices[i].usage;
    }
    return TREL_S_SUCCESS;
}

[[nodiscard]] OM_uint32 currentTime() { return static_cast<OM_uint32>(std::time(nullptr)); }

// The frame of the provider switches: a null environment is refused.
template <class Work>
[[nodiscard]] OM_uint32 onEnvironment(idup_env_t env, Work&& work) {
    return trelStatusFrame([&]() -> OM_uint32 {
        if (env == nullptr) {
            TREL_MESSAGE("One of the pointer input parameters was NULL");
            return TREL_S_BAD_ARGUMENT;
        }
        return work(environment(env));
    });
}

// Switches to the QIVTRELEnvManager::ProviderMode `mode`.
[[nodiscard]] OM_uint32 switchProvider(idup_env_t env, int mode) {
    return onEnvironment(env, [mode](ccElement* e) { return QIVTRELEnvManager::setAlgorithmMode(e, mode); });
}

}  // namespace

extern "C" {

// Creates an environment for an unexpired credential. The services granted are those the
// credential allows, narrowed by req_services when that is given. They are recorded twice: in the
// caller's ret_services and in a set of the environment's own. The environment handle and the
// mechanism outputs are written only on success.
TREL_API OM_uint32 idup_establish_env(gss_cred_id_t claimant_cred_handle, void* /*reserved1*/, void* /*reserved2*/,
                                      void* /*reserved3*/, gss_OID_set req_services, OM_uint32* minor_status,
                                      idup_env_t* env_handle, gss_OID* actual_mech_type, gss_OID* second_mech_type,
                                      OM_uint32* time_rec, gss_OID_set ret_services) {
    TREL_SCOPE("idup_establish_env()");
    return trelMajorFrame(minor_status, TREL_SITE, "minor_status was NULL", [&](OM_uint32& minor) -> OM_uint32 {
        // ret_services has to be an existing set, because members are added to it. req_services
        // may be null and is therefore not tested here.
        if (claimant_cred_handle == nullptr || env_handle == nullptr || actual_mech_type == nullptr ||
            second_mech_type == nullptr || time_rec == nullptr || ret_services == nullptr) {
            TREL_MESSAGE("One of the pointer output parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        crElement* cred = reinterpret_cast<crElement*>(claimant_cred_handle);
        // Checked before anything is allocated, so an expired credential leaves nothing to undo.
        if (QIVTRELCredManager::isExpired(cred) != TREL_S_SUCCESS) {
            TREL_MESSAGE("Credential is expired");
            return trelFail(minor, TREL_S_CRED_EXPIRED, GSS_S_CREDENTIALS_EXPIRED);
        }
        gss_OID_set own = nullptr;
        // The environment needs a set of its own because the caller is free to release
        // ret_services at any time.
        OM_uint32 major = gss_create_empty_oid_set(&minor, &own);
        if (major != GSS_S_COMPLETE) {
            TREL_MESSAGE("Error in creating empty OID set");
            return major;
        }
        // The own set goes with every failure below; on success the
        // environment owns it.
        TRELPendingOutput<gss_OID_set, gss_release_oid_set> ownSet(own);

        gss_buffer_t usage = nullptr;
        QIVTRELCredManager::getCredUsage(cred, &usage);
        OM_uint32 granted = trelUsageMask(usage);
        // A null set means no restriction: everything the credential allows is granted. An
        // existing but empty set is different, as it asks for nothing and leads to an environment
        // without services.
        if (req_services != nullptr) {
            OM_uint32 requested = 0;
            OM_uint32 status = requestedUsage(req_services, requested);
            if (status != TREL_S_SUCCESS) return trelFail(minor, status);
            // Asking for more than the credential allows is not an error. A credential for encrypt
            // and verify, asked for sign and verify, gives verify alone, and the caller has to
            // look in ret_services to find out.
            granted &= requested;
        }
        for (const Service& service : kServices) {
            if ((granted & service.usage) == 0) continue;
            gss_OID oid = TRELGetOID(service.oidIndex);
            // Both sets must receive the same members, so that a later idup_inquire_env agrees
            // with what the caller was told here. `minor` is filled by the failing call.
            if (gss_add_oid_set_member(&minor, oid, &ret_services) != GSS_S_COMPLETE ||
                gss_add_oid_set_member(&minor, oid, &own) != GSS_S_COMPLETE)
                return static_cast<OM_uint32>(GSS_S_FAILURE);
        }
        ccElement* env = nullptr;
        // The environment refers to `own` from here on, so the guard may let go of it only once
        // the status is known to be a success.
        OM_uint32 status = QIVTRELEnvManager::insert(cred, own, &env);
        if (status != TREL_S_SUCCESS) {
            TREL_MESSAGE("Can not insert new env element");
            return trelFail(minor, status);
        }
        ownSet.commit();  // the environment's now
        *actual_mech_type = TRELGetOID(TREL_OID_MECHANISM);
        *second_mech_type = TRELGetOID(TREL_OID_MECHANISM);
        *time_rec = currentTime();
        *env_handle = reinterpret_cast<idup_env_t>(env);
        return GSS_S_COMPLETE;
    });
}

// Removes the environment and frees the service set it owned. The caller's handle is set to null,
// so calling again with the same variable is refused as a bad argument.
TREL_API OM_uint32 idup_abolish_env(idup_env_t* env_handle, OM_uint32* minor_status) {
    TREL_SCOPE("idup_abolish_env()");
    return trelMajorFrame(minor_status, TREL_SITE, "minor_status was NULL", [&](OM_uint32& minor) -> OM_uint32 {
        if (env_handle == nullptr || *env_handle == nullptr) {
            TREL_MESSAGE("One of the pointer input parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        gss_OID_set services = nullptr;
        // The manager hands the service set back instead of freeing it, which makes this function
        // its owner.
        QIVTRELEnvManager::remove(environment(*env_handle), &services);
        *env_handle = nullptr;
        // A failed release must not turn the call into a failure, as the environment is already
        // gone; hence the throwaway status.
        OM_uint32 ignored = 0;
        if (services != nullptr) gss_release_oid_set(&ignored, &services);
        return GSS_S_COMPLETE;
    });
}

// Reports the mechanism and a copy of the granted services, provided the environment's credential
// still passes its check. When that check or the copy fails, the outputs are reset to null and 0.
TREL_API OM_uint32 idup_inquire_env(idup_env_t env_handle, OM_uint32* minor_status, gss_OID* mech_type,
                                    gss_OID* second_mech_type, OM_uint32* time_rec, gss_OID_set* services) {
    TREL_SCOPE("idup_inquire_env()");
    return trelMajorFrame(minor_status, TREL_SITE, "minor_status was NULL", [&](OM_uint32& minor) -> OM_uint32 {
        if (env_handle == nullptr) {
            TREL_MESSAGE("One of the pointer input parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        if (mech_type == nullptr || second_mech_type == nullptr || time_rec == nullptr || services == nullptr) {
            TREL_MESSAGE("One of the pointer output parameters was NULL");
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        *services = nullptr;
        // Guards the copy made below, so that a failed or partly made set is released on the way
        // out.
        TRELPendingOutput<gss_OID_set, gss_release_oid_set> pendingServices(*services);
        const ccElement* env = environment(env_handle);
        OM_uint32 major = GSS_S_COMPLETE;
        // The credential can expire after the environment was established, so it is checked again
        // at each inquiry.
        OM_uint32 status = QIVTRELEnvManager::checkCred(env);
        if (status != TREL_S_SUCCESS) {
            // Only expiry has a major status of its own; the exact cause of any other failure is
            // found in the minor status.
            major = status == TREL_S_CRED_EXPIRED ? GSS_S_CREDENTIALS_EXPIRED : GSS_S_FAILURE;
        } else {
            gss_OID_set own = nullptr;
            // This is the environment's own set, which must not be released here. The caller gets
            // a copy and may release it whenever it likes.
            QIVTRELEnvManager::inquire(env, &own);
            // `status` doubles as the minor status of the copy, so the shared failure branch below
            // reports the right cause for both steps.
            if (TRELCopyOIDSet(&status, own, services) != GSS_S_COMPLETE) major = GSS_S_FAILURE;
        }
        if (major != GSS_S_COMPLETE) {
            *mech_type = nullptr;
            *second_mech_type = nullptr;
            *time_rec = 0;
            return trelFail(minor, status, major);
        }
        *mech_type = TRELGetOID(TREL_OID_MECHANISM);
        *second_mech_type = TRELGetOID(TREL_OID_MECHANISM);
        *time_rec = currentTime();
        // Without the commit the guard would release the set just handed to the caller.
        pendingServices.commit();
        return GSS_S_COMPLETE;
    });
}

TREL_API OM_uint32 qivtrel_set_signer_cert_callback(idup_env_t env_handle, TRELSignerCertCallback* callbacks) {
    TREL_SCOPE("qivtrel_set_signer_cert_callback()");
    return trelStatusFrame([&]() -> OM_uint32 {
        if (env_handle == nullptr || callbacks == nullptr) {
            TREL_MESSAGE("One of the pointer input parameters was NULL");
            return TREL_S_BAD_ARGUMENT;
        }
        QIVTRELEnvManager::setSignerCertCallback(environment(env_handle), callbacks);
        return TREL_S_SUCCESS;
    });
}

// Maps the public accelerator constants to provider modes, which keeps the manager's own numbering
// out of the C interface.
TREL_API OM_uint32 qivtrel_set_accelerator(idup_env_t env_handle, int accelerator) {
    TREL_SCOPE("qivtrel_set_accelerator()");
    return onEnvironment(env_handle, [&](ccElement* env) -> OM_uint32 {
        if (accelerator == QIVTREL_ACCEL_RAINBOW)
            return QIVTRELEnvManager::setAlgorithmMode(env, QIVTRELEnvManager::MODE_RAINBOW);
        if (accelerator == QIVTREL_ACCEL_NCIPHER)
            return QIVTRELEnvManager::setAlgorithmMode(env, QIVTRELEnvManager::MODE_NCIPHER);
        // An unknown accelerator is refused before the manager is called, so the environment keeps
        // its current provider.
        return TREL_S_BAD_ARGUMENT;
    });
}

TREL_API OM_uint32 qivtrel_add_pkcs11token_algorithm(idup_env_t env_handle, void* token_handle) {
    TREL_SCOPE("qivtrel_add_pkcs11token_algorithm()");
    return trelStatusFrame([&]() -> OM_uint32 {
        if (env_handle == nullptr || token_handle == nullptr) {
            TREL_MESSAGE("One of the pointer input parameters was NULL");
            return TREL_S_BAD_ARGUMENT;
        }
        // The cast from void* cannot be checked: token_handle must really point to a
        // TRELPKCS11Manager, and any other pointer gives undefined behaviour.
        return QIVTRELEnvManager::addPKCS11TokenAlgorithm(environment(env_handle),
                                                          static_cast<TRELPKCS11Manager*>(token_handle));
    });
}

// Like the three switches after it, this differs only in the mode it passes; the null check and
// the status frame come from switchProvider.
TREL_API OM_uint32 qivtrel_fips_on(idup_env_t env_handle) {
    TREL_SCOPE("qivtrel_set_fips_on()");
    return switchProvider(env_handle, QIVTRELEnvManager::MODE_FIPS);
}

TREL_API OM_uint32 qivtrel_zul_on(idup_env_t env_handle) {
    TREL_SCOPE("qivtrel_set_zul_on()");
    return switchProvider(env_handle, QIVTRELEnvManager::MODE_ZUL);
}

TREL_API OM_uint32 qivtrel_software_non_blind(idup_env_t env_handle) {
    TREL_SCOPE("qivtrel_software_non_blind()");
    return switchProvider(env_handle, QIVTRELEnvManager::MODE_SOFTWARE_NON_BLIND);
}

TREL_API OM_uint32 qivtrel_zul_non_blind(idup_env_t env_handle) {
    TREL_SCOPE("qivtrel_zul_non_blind()");
    return switchProvider(env_handle, QIVTRELEnvManager::MODE_ZUL_NON_BLIND);
}

}  // extern "C"
