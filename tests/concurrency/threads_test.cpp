// Protect and unprotect in eight threads at once, each with its own
// credential and environment on one shared container.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "trel_idup.h"

namespace {

int answer(OM_uint32 challenge, OM_uint32* response) {
    *response = TREL_USAGE_RESPONSE(challenge);
    return 0;
}

gss_name_t importName(const std::string& text) {
    gss_buffer_desc buffer{text.size(), const_cast<char*>(text.data())};
    gss_name_t name = nullptr;
    OM_uint32 minor = 0;
    EXPECT_EQ(gss_import_name(&minor, &buffer, nullptr, &name), GSS_S_COMPLETE);
    return name;
}

// One worker: its own names, credential, environment and records; failures
// are counted rather than asserted so every thread runs to its end.
void worker(gss_buffer_t container, const std::string& db, int id, int rounds, std::atomic<int>& failures) {
    OM_uint32 minor = 0, timeRec = 0, when = 0;
    gss_name_t me = importName(db + "\nsigner\ndataenc");
    gss_name_t recipient = importName(db + "\ndataenc");
    gss_cred_id_t cred = nullptr;
    gss_OID_set mechs = nullptr, services = nullptr;
    gss_buffer_t usage = nullptr;
    gss_OID mech = nullptr, second = nullptr;
    idup_env_t env = nullptr;
    if (idup_acquire_cred_with_auth(me, container, GSS_C_INDEFINITE, nullptr, nullptr, &minor, &cred, &mechs, &usage,
                                    &timeRec) != GSS_S_COMPLETE ||
        gss_create_empty_oid_set(&minor, &services) != GSS_S_COMPLETE ||
        idup_establish_env(cred, nullptr, nullptr, nullptr, nullptr, &minor, &env, &mech, &second, &when, services) !=
            GSS_S_COMPLETE) {
        ++failures;
        return;
    }
    idup_target_info_t targets = idup_alloc_target_info(&minor);
    int index = 0;
    idup_add_name_set_member(targets->target_names, recipient, &minor, &index);
    idup_protect_options_t options = idup_se_alloc_protect_options(&minor);
    idup_pidu_information_t info = idup_se_alloc_pidu_information(&minor);
    const int types[] = {TREL_PROT_SIGN, TREL_PROT_ENCRYPT, TREL_PROT_SIGN_ENCRYPT, TREL_PROT_ENCRYPT_SIGN};
    for (int round = 0; round < rounds; ++round) {
        int type = types[(id + round) % 4];
        std::string text = "thread " + std::to_string(id) + " round " + std::to_string(round);
        gss_buffer_desc data{text.size(), const_cast<char*>(text.data())};
        options->protection_type = type;
        options->sign_qop = type == TREL_PROT_ENCRYPT ? 0xF00 : 0x300;  // SHA-1
        options->encryption_qop = type == TREL_PROT_SIGN ? 0x1F00 : 0x700;
        gss_buffer_desc message{0, nullptr}, detached{0, nullptr}, content{0, nullptr};
        bool ok = idup_se_singlebuffer_protect(env, options, type == TREL_PROT_SIGN ? nullptr : targets, &data, &minor,
                                               &message, &detached) == GSS_S_COMPLETE &&
                  idup_se_singlebuffer_unprotect(env, &message, nullptr, &minor, &content, info) == GSS_S_COMPLETE &&
                  content.length == data.length && std::memcmp(content.value, data.value, data.length) == 0;
        if (!ok) ++failures;
        gss_release_buffer(&minor, &message);
        gss_release_buffer(&minor, &content);
        gss_release_buffer(&minor, info->originator_name);
    }
    idup_se_release_pidu_information(&minor, &info);
    idup_se_release_protect_options(&minor, &options);
    idup_release_target_info(&minor, &targets);
    idup_abolish_env(&env, &minor);
    gss_release_oid_set(&minor, &services);
    gss_release_cred(&minor, &cred);
    gss_release_oid_set(&minor, &mechs);
    idup_release_buffer(&minor, &usage);
    gss_release_name(&minor, &me);
    gss_release_name(&minor, &recipient);
}

TEST(Concurrency, EightThreadsOneContainer) {
    std::string db = trel_fixtures::path("main.kdb");
    gss_buffer_desc name{db.size(), const_cast<char*>(db.c_str())};
    gss_buffer_t container = nullptr;
    OM_uint32 minor = 0;
    int reserved = 0;
    ASSERT_EQ(trel_establish_creds(answer, &name, nullptr, &reserved, &minor, &container), GSS_S_COMPLETE);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int id = 0; id < 8; ++id) threads.emplace_back(worker, container, db, id, 12, std::ref(failures));
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(trel_abolish_creds(&container, &minor), GSS_S_COMPLETE);
}

}  // namespace
