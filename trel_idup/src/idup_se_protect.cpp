// idup_se_singlebuffer_protect: checks the call, the environment's services
// and the qualities of protection, expands the recipients, and hands the
// work to one build entry point of the message builder.
#include <memory>
#include <new>

#include "trel_gssenv/src/envmanager.h"
#include "trel_idup/src/trel_frame.h"
#include "trel_name/src/internal_name_set.h"
#include "trel_pkcs7/src/gssenvpki.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7oid.h"
#include "trel_utils/src/treloid.h"

// Protects one buffer in a single pass, steered throughout by the protection type. Small
// predicates derive from that type whether to sign, to encrypt, to detach the signature and to
// leave the signer's certificate out; the checks, the choice of output buffer and the final switch
// all rely on them agreeing. The output is cleared once the arguments have passed, so later
// failures leave it empty. Working name sets and the builder's result sit in owning objects, which
// lets every step simply return on error.
TREL_TRACE_UNIT("./trel_idup/src/idup_se");

namespace {

// Gives the major status for a builder result; the builder's own status travels separately as the
// minor. A rejected quality of protection is the one failure with a major code of its own.
[[nodiscard]] OM_uint32 TRELMapBuilderStatus(OM_uint32 status) {
    if (status == TREL_S_SUCCESS) return GSS_S_COMPLETE;
    return status == TREL_S_BAD_QOP ? GSS_S_BAD_QOP : GSS_S_FAILURE;
}

bool isSigning(int type) { return type != TREL_PROT_ENCRYPT; }
// Defined by exclusion: a type not named here counts as encrypting, and isSigning likewise counts
// it as signing. Such a value needs both services and recipients, which fits the sign-then-encrypt
// default of the switch below.
bool isEncrypting(int type) {
    return type != TREL_PROT_SIGN && type != TREL_PROT_SIGN_DETACHED && type != TREL_PROT_SIGN_NO_CERT &&
           type != TREL_PROT_SIGN_DETACHED_NO_CERT;
}
bool isDetached(int type) { return type == TREL_PROT_SIGN_DETACHED || type == TREL_PROT_SIGN_DETACHED_NO_CERT; }
// Relies on the numbering: each type from TREL_PROT_SIGN_NO_CERT upwards omits the certificate. A
// new type that includes it must be numbered below that, or this test must change.
bool leavesCertificateOut(int type) { return type >= TREL_PROT_SIGN_NO_CERT; }

bool isEncryptionQop(OM_uint32 qop) {
    // Accepts 0 and the multiples of 0x100 up to 0x800, besides "none". 0x300 passes, 0x180 fails
    // on its low byte and 0x900 on the upper limit.
    return (qop <= 0x800 && (qop & 0xFF) == 0) || qop == TREL_ENCRYPTION_QOP_NONE;
}
bool isSignQop(OM_uint32 qop) {
    return qop == 0 || qop == 0x100 || qop == 0x200 || qop == 0x300 || qop == TREL_SIGN_QOP_NONE;
}

// The digest algorithm of a sign QOP; its OID stays unset for "none".
void setDigestAlgorithm(OM_uint32 signQop, QIVASNAlgorithmID& algorithm) {
    // Zero is the default and selects the same digest as 0x300. The cases must stay in step with
    // isSignQop: a value accepted there but not listed here would silently leave the OID unset.
    switch (signQop) {
        case 0x100: trelSetTableOID(algorithm.algorithm, TREL_OID_MD2); break;
        case 0x200: trelSetTableOID(algorithm.algorithm, TREL_OID_MD5); break;
        case 0: case 0x300: trelSetTableOID(algorithm.algorithm, TREL_OID_SHA1); break;
        default: break;
    }
}

// A working name set that owns its members, released on every way out.
class NameSet {
public:
    // The allocation does not throw, so get() can return null and must be tested before the set is
    // used.
    NameSet() : m_set(new (std::nothrow) QIVTRELInternalNameSet) {}
    ~NameSet() { release(); }
    NameSet(const NameSet&) = delete;
    NameSet& operator=(const NameSet&) = delete;
    QIVTRELInternalNameSet* get() const { return m_set; }
    // May run twice on one object, once early and once from the destructor, so the builder is
    // given the pointer's address and not just its value.
    void release() { QIVTRELPKCS7Builder::releaseNameSet(&m_set); }

private:
    QIVTRELInternalNameSet* m_set;
};

// Recipients for the builder: the target names, one name per label each.
[[nodiscard]] OM_uint32 expandRecipients(const idup_target_info_desc& target, NameSet& recipients) {
    NameSet targets;
    if (targets.get() == nullptr) return TREL_S_NO_MEMORY;
    // Walks the caller's linked list into a working set, since the expansion is an operation of a
    // set. An empty list passes through and ends as TREL_S_NO_RECIPIENT.
    for (QIVTRELInternalName* member = reinterpret_cast<QIVTRELInternalName*>(target.target_names->first_member);
         member != nullptr; member = member->GetNextMember()) {
        int index = 0;
        OM_uint32 status = targets.get()->AddMember(member, index);
        if (status != TREL_S_SUCCESS) return status;
    }
    NameSet expanded;
    if (expanded.get() == nullptr) return TREL_S_NO_MEMORY;
    OM_uint32 status = targets.get()->CopyExpandedNameSet(expanded.get());
    if (status != TREL_S_SUCCESS) return status;
    // The unexpanded names are no longer needed and are let go before the second copy is made.
    targets.release();

    if (recipients.get() == nullptr) return TREL_S_NO_MEMORY;
    int count = 0;
    for (QIVTRELInternalName* member = expanded.get()->GetMember(nullptr); member != nullptr;
         member = expanded.get()->GetMember(member)) {
        int index = 0;
        if (recipients.get()->AddMember(member, index) != TREL_S_SUCCESS) {
            count = 0;  // a failed copy counts as no recipient at all
            break;
        }
        ++count;
    }
    // Allocation of the sets is reported as TREL_S_NO_MEMORY, but an AddMember failure in this
    // last loop surfaces as TREL_S_NO_RECIPIENT. Three expanded names with a failure on the third
    // give count 0, not 2.
    return count < 1 ? TREL_S_NO_RECIPIENT : TREL_S_SUCCESS;
}

// The caller's input as the builder's one buffer, without a copy; a
// wrapping buffer never frees the caller's bytes.
class WrappedInput {
public:
    explicit WrappedInput(const gss_buffer_desc& input) {
        m_buffer.wrap(static_cast<const unsigned char*>(input.value), input.length);
        // The list holds the address of this object's own member. A copied object would point into
        // the original, which is why copying is deleted. The caller's input must outlive this
        // object.
        m_list.push_back(&m_buffer);
    }
    WrappedInput(const WrappedInput&) = delete;
    WrappedInput& operator=(const WrappedInput&) = delete;
    QIVTRELInputList& list() { return m_list; }

private:
    QIVASNBuffer m_buffer;
    QIVTRELInputList m_list;
};

}  // namespace

extern "C" TREL_API OM_uint32 idup_se_singlebuffer_protect(idup_env_t env_handle, idup_protect_options_t options,
                                                           idup_target_info_t target_info, gss_buffer_t input,
                                                           OM_uint32* minor_status, gss_buffer_t protected_output,
                                                           gss_buffer_t detached_signature) {
    TREL_SCOPE("idup_se_singlebuffer_protect()");
    return trelMajorFrame(minor_status, TREL_SITE, nullptr, [&](OM_uint32& minor) -> OM_uint32 {
        // Only the pointer is tested, not the length, so a zero-length input with a non-null value
        // goes on to the builder.
        if (env_handle == nullptr || input == nullptr || input->value == nullptr)
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        if (options == nullptr || options->protection_type < TREL_PROT_SIGN ||
            options->protection_type > TREL_PROT_SIGN_DETACHED_NO_CERT)
            return trelFail(minor, TREL_S_BAD_ARGUMENT);
        if (target_info != nullptr && target_info->target_names == nullptr)
            return trelFail(minor, TREL_S_BAD_ARGUMENT, GSS_S_DUPLICATE_ELEMENT);
        const int type = options->protection_type;

        ccElement* env = reinterpret_cast<ccElement*>(env_handle);
        gss_OID_set services = GSS_C_NO_OID_SET;
        QIVTRELEnvManager::getServices(env, &services);
        int present = 0;
        OM_uint32 inner = 0;
        if (isSigning(type)) {
            // A null service set makes this test fail and so gives TREL_S_INTERNAL; the "no
            // service" status is kept for a set that was searched without a match.
            if (gss_test_oid_set_member(&inner, TRELGetOID(TREL_OID_IDUP_SIGN), services, &present) != GSS_S_COMPLETE)
                return trelFail(minor, TREL_S_INTERNAL);
            if (!present) return trelFail(minor, TREL_S_NO_SIGN_SERVICE);
        }
        if (isEncrypting(type)) {
            if (gss_test_oid_set_member(&inner, TRELGetOID(TREL_OID_IDUP_ENCRYPT), services, &present) !=
                GSS_S_COMPLETE)
                return trelFail(minor, TREL_S_INTERNAL);
            if (!present) return trelFail(minor, TREL_S_NO_ENCRYPT_SERVICE);
        }
        // Targets must be present exactly when the type encrypts. Encrypting with no targets gives
        // true == true and is refused; signing with targets gives false == false and is refused as
        // well.
        if ((target_info == nullptr) == isEncrypting(type)) return trelFail(minor, TREL_S_BAD_ARGUMENT);

        if (!isEncryptionQop(options->encryption_qop) || !isSignQop(options->sign_qop))
            return trelFail(minor, TREL_S_BAD_QOP, GSS_S_BAD_QOP);
        // "None" is a valid value but only for the half that is not used: encrypt-only accepts
        // TREL_SIGN_QOP_NONE, whereas a signing type does not.
        if ((options->encryption_qop == TREL_ENCRYPTION_QOP_NONE && isEncrypting(type)) ||
            (options->sign_qop == TREL_SIGN_QOP_NONE && isSigning(type)))
            return trelFail(minor, TREL_S_BAD_ARGUMENT, GSS_S_BAD_QOP);

        // Only the buffer that will receive the result is required; the other one may be null and
        // is never written.
        gss_buffer_t destination = isDetached(type) ? detached_signature : protected_output;
        if (destination == nullptr) return trelFail(minor, TREL_S_BAD_ARGUMENT);
        destination->length = 0;
        destination->value = nullptr;

        // Built for sign-only types too, where it stays unused; a failed allocation matters only
        // once expandRecipients tests for it.
        NameSet recipients;
        if (target_info != nullptr) {
            OM_uint32 status = expandRecipients(*target_info, recipients);
            if (status != TREL_S_SUCCESS) return trelFail(minor, status);
        }

        QIVASNAlgorithmID digestAlgorithm;
        setDigestAlgorithm(options->sign_qop, digestAlgorithm);
        WrappedInput wrapped(*input);
        // Declared before the builder, which keeps a pointer to it, so that it is destroyed after
        // the builder.
        QIVTRELGSSEnvPKI pki;
        pki.setEnvHandle(env_handle);
        QIVTRELPKCS7Builder builder;
        builder.setPKIInterface(&pki);
        if (leavesCertificateOut(type)) builder.setIncludeSignerCertificate(false);

        QIVASNBuffer* result = nullptr;
        OM_uint32 status;
        switch (type) {
            case TREL_PROT_SIGN:
            case TREL_PROT_SIGN_NO_CERT:
                // buildSignOnly has separate places for an attached message and for a bare
                // signature. One of them is null in each call, so both forms arrive in `result`.
                status = builder.buildSignOnly(digestAlgorithm, wrapped.list(), false, &result, nullptr);
                break;
            case TREL_PROT_SIGN_DETACHED:
            case TREL_PROT_SIGN_DETACHED_NO_CERT:
                status = builder.buildSignOnly(digestAlgorithm, wrapped.list(), true, nullptr, &result);
                break;
            case TREL_PROT_ENCRYPT:
                status = builder.buildEncryptOnly(options->encryption_qop, recipients.get(), wrapped.list(), &result);
                break;
            case TREL_PROT_ENCRYPT_SIGN:
            case TREL_PROT_ENCRYPT_SIGN_NO_CERT:
                status = builder.buildEncryptThenSign(options->encryption_qop, digestAlgorithm, recipients.get(),
                                                      wrapped.list(), &result);
                break;
            default:  // TREL_PROT_SIGN_ENCRYPT, TREL_PROT_SIGN_ENCRYPT_NO_CERT, 4, 5
                status = builder.buildSignThenEncrypt(options->encryption_qop, digestAlgorithm, recipients.get(),
                                                      wrapped.list(), &result);
                break;
        }
        // Takes ownership before the status is looked at, so a buffer returned along with an error
        // is deleted too.
        std::unique_ptr<QIVASNBuffer> der(result);
        if (status != TREL_S_SUCCESS) return trelFail(minor, status, TRELMapBuilderStatus(status));
        if (!der || der->empty()) return trelFail(minor, TREL_S_INTERNAL);

        // The builder's buffer is a block of the C allocator: it becomes the
        // caller's output as it is, without a second copy of the message.
        destination->length = der->length();
        // detach() gives up the block, so the length has to be read first; `der` then deletes only
        // the emptied buffer object.
        destination->value = der->detach();
        return GSS_S_COMPLETE;
    });
}
