// Environments and one-call unprotection for the tests of
// idup_se_singlebuffer_unprotect.
#ifndef TREL_TESTS_TREL_IDUP_UNPROTECT_FIXTURE_H
#define TREL_TESTS_TREL_IDUP_UNPROTECT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/cmsgen.h"
#include "trel_idup/cred_fixture.h"

namespace trel_unprotect_test {

using Bytes = std::vector<unsigned char>;

// Values the protect options start with, to tell "left as it was".
constexpr OM_uint32 kUntouchedQop = 0xABCD;

// What one unprotection gave back.
struct Result {
    OM_uint32 major = GSS_S_FAILURE;
    OM_uint32 minor = 0;
    Bytes data;
    bool dataNull = true;
    int type = -1;
    OM_uint32 signQop = kUntouchedQop;
    OM_uint32 encryptionQop = kUntouchedQop;
    std::string originator;  // without the NUL; "" when none was written
    std::size_t originatorLength = 0;
    bool auxEmpty = false;
    struct tm time {};
};

// A session (credential and environment on key-database records) that
// unprotects in one call.
class Env : public trel_c_test::Session {
public:
    using Session::Session;

    void setCallbacks(TRELSignerCertCallback callbacks) {
        EXPECT_EQ(qivtrel_set_signer_cert_callback(env.env, &callbacks), 0u);
    }

    Result unprotect(const Bytes& input, const Bytes* detached = nullptr) const {
        Result r;
        OM_uint32 m = 0;
        idup_pidu_information_t info = idup_se_alloc_pidu_information(&m);
        EXPECT_NE(info, nullptr);
        info->protect_options->sign_qop = kUntouchedQop;
        info->protect_options->encryption_qop = kUntouchedQop;
        info->protect_options->protection_type = -1;
        gss_buffer_desc in{input.size(), const_cast<unsigned char*>(input.data())};
        gss_buffer_desc sig{detached ? detached->size() : 0,
                            detached ? const_cast<unsigned char*>(detached->data()) : nullptr};
        gss_buffer_desc out{0, nullptr};
        r.major = idup_se_singlebuffer_unprotect(env.env, &in, detached ? &sig : nullptr, &r.minor, &out, info);
        r.dataNull = out.value == nullptr;
        if (out.value != nullptr) r.data.assign(static_cast<unsigned char*>(out.value),
                                                static_cast<unsigned char*>(out.value) + out.length);
        gss_release_buffer(&m, &out);
        r.type = info->protect_options->protection_type;
        r.signQop = info->protect_options->sign_qop;
        r.encryptionQop = info->protect_options->encryption_qop;
        r.auxEmpty = info->protect_options->aux_buffer->length == 0 && info->protect_options->aux_buffer->value == nullptr;
        if (info->originator_name->value != nullptr) {
            r.originatorLength = info->originator_name->length;
            r.originator = static_cast<const char*>(info->originator_name->value);
        }
        r.time = info->protection_time;
        idup_se_release_pidu_information(&m, &info);
        return r;
    }
};

// The subject names of the fixture PKI as the originator shows them.
inline std::string subject(const char* cn) {
    return std::string("CN=") + cn + ",OU=Users,O=TREL Test PKI,C=DE";
}

}  // namespace trel_unprotect_test

#endif
