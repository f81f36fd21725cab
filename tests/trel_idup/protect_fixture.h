// An environment that may sign and encrypt, and a protect call that collects
// its outputs, for the tests of idup_se_singlebuffer_protect.
#ifndef TREL_TESTS_TREL_IDUP_PROTECT_FIXTURE_H
#define TREL_TESTS_TREL_IDUP_PROTECT_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "trel_idup/cred_fixture.h"

namespace trel_protect_test {

using Bytes = std::vector<unsigned char>;

// Target information whose one target name is "main.kdb path\nlabel..."
// (expanded into one recipient per label); null for no labels.
class Targets {
public:
    Targets(const trel_c_test::Container& container, std::initializer_list<const char*> labels) {
        if (labels.size() == 0) return;
        OM_uint32 minor = 0;
        m_info = idup_alloc_target_info(&minor);
        trel_c_test::Name name(container.userName(labels));
        int index = 0;
        EXPECT_EQ(idup_add_name_set_member(m_info->target_names, name.get(), &minor, &index), GSS_S_COMPLETE);
    }
    ~Targets() {
        OM_uint32 minor = 0;
        if (m_info != nullptr) idup_release_target_info(&minor, &m_info);
    }
    Targets(const Targets&) = delete;
    Targets& operator=(const Targets&) = delete;
    idup_target_info_t get() const { return m_info; }

private:
    idup_target_info_t m_info = nullptr;
};

struct Protected {
    OM_uint32 major = GSS_S_FAILURE;
    OM_uint32 minor = 0;
    Bytes message;   // protected output
    Bytes detached;  // detached-signature output
    // The output the type writes.
    const Bytes& out() const { return detached.empty() ? message : detached; }
};

// Calls the protection with fresh output descriptors and copies what it wrote.
inline Protected protect(idup_env_t env, int type, OM_uint32 signQop, OM_uint32 encryptionQop,
                         idup_target_info_t targets, const Bytes& input) {
    OM_uint32 minor = 0;
    idup_protect_options_t options = idup_se_alloc_protect_options(&minor);
    options->protection_type = type;
    options->sign_qop = signQop;
    options->encryption_qop = encryptionQop;
    gss_buffer_desc in{input.size(), const_cast<unsigned char*>(input.data())};
    gss_buffer_desc message = GSS_C_EMPTY_BUFFER, detached = GSS_C_EMPTY_BUFFER;
    Protected result;
    result.major = idup_se_singlebuffer_protect(env, options, targets, &in, &result.minor, &message, &detached);
    auto take = [](gss_buffer_desc& buffer, Bytes& to) {
        const unsigned char* p = static_cast<const unsigned char*>(buffer.value);
        if (p != nullptr) to.assign(p, p + buffer.length);
        OM_uint32 m = 0;
        gss_release_buffer(&m, &buffer);
    };
    take(message, result.message);
    take(detached, result.detached);
    idup_se_release_protect_options(&minor, &options);
    return result;
}

// main.kdb, a credential on the record `nokeyusage` (every usage: it may
// sign and encrypt) and an environment with every service.
class ProtectTest : public ::testing::Test, protected trel_c_test::Session {
protected:
    ProtectTest() : Session("main.kdb", trel_fixtures::kMainPassword, {"nokeyusage"}) {}
};

}  // namespace trel_protect_test

#endif
