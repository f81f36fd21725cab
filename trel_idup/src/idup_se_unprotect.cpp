// idup_se_singlebuffer_unprotect: reads one PKCS#7 message (or a detached
// signature beside its content) and reports the content and how it was
// protected. All decoding, decryption and verification is the message
// builder's; this call checks what the parse found against the
// environment's services and fills the caller's records.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "platform/asn1/qivasnalgorithmid.h"
#include "trel_gssenv/src/envmanager.h"
#include "trel_idup/src/trel_frame.h"
#include "trel_name/src/internal_name_set.h"
#include "trel_pkcs7/src/gssenvpki.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7oid.h"
#include "trel_pkcs7/src/pkcs7protectiontype.h"
#include "trel_utils/src/treloid.h"

TREL_TRACE_UNIT("./trel_idup/src/idup_se");

namespace {

// Deletes what the parse handed back and nulls each place.
void TRELReleaseParseOutputs(QIVTRELProtectionType** type, QIVASNAlgorithmID** contentAlgorithm,
                             QIVASNAlgorithmID** digestAlgorithm, QIVTRELInternalNameSet** signers) {
    delete *type;
    *type = nullptr;
    delete *contentAlgorithm;
    *contentAlgorithm = nullptr;
    delete *digestAlgorithm;
    *digestAlgorithm = nullptr;
    QIVTRELPKCS7Builder::releaseNameSet(signers);
}

// The parse's outputs, released on every way out of the call.
struct ParseOutputs {
    QIVTRELProtectionType* type = nullptr;
    QIVASNAlgorithmID* contentAlgorithm = nullptr;
    QIVASNAlgorithmID* digestAlgorithm = nullptr;
    QIVTRELInternalNameSet* signers = nullptr;

    ParseOutputs() = default;
    ParseOutputs(const ParseOutputs&) = delete;
    ParseOutputs& operator=(const ParseOutputs&) = delete;
    ~ParseOutputs() { TRELReleaseParseOutputs(&type, &contentAlgorithm, &digestAlgorithm, &signers); }
};

// The decoder accepts only minimal encodings, so comparing the contents
// octets with the table's compares the values.
[[nodiscard]] OM_uint32 signQop(const QIVASNAlgorithmID& digest) {
    if (trelIsTableOID(digest.algorithm, TREL_OID_MD2)) return 0x100;
    if (trelIsTableOID(digest.algorithm, TREL_OID_MD5)) return 0x200;
    if (trelIsTableOID(digest.algorithm, TREL_OID_SHA1)) return 0x300;
    return TREL_SIGN_QOP_NONE;
}

// The mapping's own status is not used: an algorithm it does not know gives
// the "none" value it leaves in place.
[[nodiscard]] OM_uint32 encryptionQop(const QIVASNAlgorithmID& algorithm) {
    OM_uint32 qop = TREL_ENCRYPTION_QOP_NONE;
    TRELOIDArcs arcs;
    trel_oid_init(&arcs);
    gss_OID oid = nullptr;
    if (trel_oid_from_asn(&arcs, algorithm.algorithm) == TREL_S_SUCCESS &&
        trel_oid_to_gss(&arcs, &oid) == TREL_S_SUCCESS) {
        OM_uint32 mapped = qop;
        if (trel_oid_to_qop(oid, &mapped) == TREL_S_SUCCESS) qop = mapped;
    }
    if (oid != nullptr) {
        std::free(oid->elements);
        std::free(oid);
    }
    trel_oid_release(&arcs);
    return qop;
}

// TREL_S_SUCCESS when the service is granted, `missing` when it is not,
// TREL_S_INTERNAL when the set cannot be tested.
[[nodiscard]] OM_uint32 needService(gss_OID_set services, int index, OM_uint32 missing) {
    OM_uint32 minor = 0;
    int present = 0;
    if (gss_test_oid_set_member(&minor, TRELGetOID(index), services, &present) != GSS_S_COMPLETE)
        return TREL_S_INTERNAL;
    return present ? TREL_S_SUCCESS : missing;
}

// Does what the parse found fit a message given with or without a detached
// signature?
bool resultFits(const ParseOutputs& out, bool detached) {
    if (out.type == nullptr) return false;
    OM_uint32 type = out.type->getValue();
    if (detached)
        return type == TREL_PROT_SIGN_DETACHED && out.digestAlgorithm != nullptr && out.contentAlgorithm == nullptr;
    if (type < TREL_PROT_SIGN || type > TREL_PROT_SIGN_DETACHED) return false;
    if (type != TREL_PROT_ENCRYPT && out.digestAlgorithm == nullptr) return false;
    if (type != TREL_PROT_SIGN && out.contentAlgorithm == nullptr) return false;
    return true;
}

}  // namespace

extern "C" TREL_API OM_uint32 idup_se_singlebuffer_unprotect(idup_env_t env_handle, gss_buffer_t input_buffer,
                                                             gss_buffer_t detached_signature,
                                                             OM_uint32* minor_status, gss_buffer_t output_buffer,
                                                             idup_pidu_information_t pidu_information) {
    TREL_SCOPE("idup_se_singlebuffer_unprotect()");
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        if (env_handle == nullptr || input_buffer == nullptr || input_buffer->value == nullptr)
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        const bool detached = detached_signature != nullptr;
        if (!detached) {
            if (output_buffer == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        } else if (detached_signature->value == nullptr) {
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        }
        if (output_buffer != nullptr) {
            output_buffer->length = 0;
            output_buffer->value = nullptr;
        }
        if (pidu_information == nullptr || pidu_information->protect_options == nullptr ||
            pidu_information->originator_name == nullptr)
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        idup_protect_options_t options = pidu_information->protect_options;

        QIVTRELGSSEnvPKI pki;
        pki.setEnvHandle(env_handle);
        QIVTRELPKCS7Builder builder;
        builder.setPKIInterface(&pki);

        ParseOutputs out;
        // The content as decoded or decrypted: handed to the caller as it is.
        QIVASNBuffer content;
        struct tm protectionTime;
        std::memset(&protectionTime, 0, sizeof protectionTime);
        // The parse reads the caller's bytes in place; a wrapping buffer
        // never frees them.
        QIVASNBuffer input;
        input.wrap(static_cast<const unsigned char*>(input_buffer->value), input_buffer->length);
        QIVASNBuffer signature;
        if (detached)
            signature.wrap(static_cast<const unsigned char*>(detached_signature->value), detached_signature->length);
        std::deque<QIVASNBuffer*> inputs{&input};
        OM_uint32 status = builder.parse(inputs, detached ? &signature : nullptr, &out.type, &out.contentAlgorithm,
                                         &out.digestAlgorithm, content, &out.signers, &protectionTime);
        if (status != TREL_S_SUCCESS) return trelFail(minor, status);
        if (!resultFits(out, detached)) return trelFail(minor, TREL_S_INTERNAL);

        // The services are checked only now, so the message has been
        // decrypted and verified before a missing one is reported.
        const OM_uint32 type = out.type->getValue();
        auto* env = reinterpret_cast<ccElement*>(env_handle);
        gss_OID_set services = GSS_C_NO_OID_SET;
        QIVTRELEnvManager::getServices(env, &services);
        if (type != TREL_PROT_ENCRYPT &&
            (status = needService(services, TREL_OID_IDUP_VERIFY, TREL_S_NO_VERIFY_SERVICE)) != TREL_S_SUCCESS)
            return trelFail(minor, status);
        if (type != TREL_PROT_SIGN && type != TREL_PROT_SIGN_DETACHED &&
            (status = needService(services, TREL_OID_IDUP_DECRYPT, TREL_S_NO_DECRYPT_SERVICE)) != TREL_S_SUCCESS)
            return trelFail(minor, status);

        options->protection_type = static_cast<int>(type);
        pidu_information->protection_time = protectionTime;

        OM_uint32 warning = TREL_S_SUCCESS;
        if (type != TREL_PROT_ENCRYPT) {
            if (out.signers == nullptr) return trelFail(minor, TREL_S_NOT_VERIFIED);
            QIVTRELInternalName* first = out.signers->GetMember(nullptr);
            if (first == nullptr) return trelFail(minor, TREL_S_INTERNAL);
            // The signer text's first line says where the certificate came
            // from; the subject name follows it.
            gss_buffer_desc originator{0, nullptr};
            unsigned long cursor = 0;
            if (first->Read(&originator, cursor) != TREL_S_SUCCESS) return trelFail(minor, TREL_S_INTERNAL);
            // The record owns what an earlier call left in it.
            std::free(pidu_information->originator_name->value);
            *pidu_information->originator_name = originator;
            if (out.signers->GetMember(first) != nullptr) warning = TREL_S_SEVERAL_ORIGINATORS;
        }
        QIVTRELPKCS7Builder::releaseNameSet(&out.signers);

        if (options->aux_buffer != nullptr) {
            std::free(options->aux_buffer->value);
            options->aux_buffer->length = 0;
            options->aux_buffer->value = nullptr;
        }
        if (out.digestAlgorithm != nullptr) options->sign_qop = signQop(*out.digestAlgorithm);
        if (!detached && out.contentAlgorithm != nullptr)
            options->encryption_qop = encryptionQop(*out.contentAlgorithm);

        if (!detached) {
            // The parse's buffer is the caller's from here, released with
            // gss_release_buffer (free); an empty content has no bytes.
            output_buffer->length = content.length();
            output_buffer->value = content.detach();
        }
        minor = warning;
        return GSS_S_COMPLETE;
    });
}
