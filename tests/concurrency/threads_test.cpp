// Protect and unprotect in eight threads at once, each with its own
// credential and environment on one shared container; once with the
// container kept, once with it abolished under the running threads. Then
// four threads on a token's records while the token is added again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/softhsm.h"
#include "trel_idup/cred_fixture.h"
#include "trel_idup/token_fixture.h"
#include "trel_idup.h"

namespace {

using trel_c_test::Acquired;
using trel_c_test::Container;
using trel_c_test::Environment;
using trel_c_test::Name;
using trel_c_test::TokenSession;

// Where the workers meet the thread that abolishes their container: each
// says it has begun once its first round is done (or it has given up), and
// goes past its halfway round only once the container is gone.
struct Halfway {
    std::atomic<int> begun{0};
    std::atomic<bool> abolished{false};
};

const int kTypes[] = {TREL_PROT_SIGN, TREL_PROT_ENCRYPT, TREL_PROT_SIGN_ENCRYPT, TREL_PROT_ENCRYPT_SIGN};

// Protects `text` with the type (signing with SHA-1, encrypting with the
// targets where the type encrypts), unprotects the message and compares.
bool roundTrip(idup_env_t env, int type, idup_target_info_t targets, const std::string& text) {
    OM_uint32 minor = 0;
    idup_protect_options_t options = idup_se_alloc_protect_options(&minor);
    idup_pidu_information_t info = idup_se_alloc_pidu_information(&minor);
    gss_buffer_desc data{text.size(), const_cast<char*>(text.data())};
    options->protection_type = type;
    options->sign_qop = type == TREL_PROT_ENCRYPT ? 0xF00 : 0x300;  // SHA-1
    options->encryption_qop = type == TREL_PROT_SIGN ? 0x1F00 : 0x700;
    gss_buffer_desc message{0, nullptr}, detached{0, nullptr}, content{0, nullptr};
    bool ok = idup_se_singlebuffer_protect(env, options, type == TREL_PROT_SIGN ? nullptr : targets, &data, &minor,
                                           &message, &detached) == GSS_S_COMPLETE &&
              idup_se_singlebuffer_unprotect(env, &message, nullptr, &minor, &content, info) == GSS_S_COMPLETE &&
              content.length == data.length && std::memcmp(content.value, data.value, data.length) == 0;
    gss_release_buffer(&minor, &message);
    gss_release_buffer(&minor, &content);
    gss_release_buffer(&minor, info->originator_name);
    idup_se_release_pidu_information(&minor, &info);
    idup_se_release_protect_options(&minor, &options);
    return ok;
}

// One worker: its own names, credential, environment and records; failures
// are counted rather than asserted so every thread runs to its end.
void worker(const Container& container, int id, int rounds, std::atomic<int>& failures, Halfway* halfway) {
    auto begin = [halfway] {
        if (halfway != nullptr) ++halfway->begun;
    };
    OM_uint32 minor = 0;
    Name me(container.userName({"signer", "dataenc"}));
    Name recipient(container.userName({"dataenc"}));
    Acquired acquired;
    acquired.acquire(container, me.get(), 0);
    Environment environment;
    if (acquired.major == GSS_S_COMPLETE) environment.establish(acquired.cred);
    if (environment.major != GSS_S_COMPLETE) {
        ++failures;
        begin();
        return;
    }
    idup_env_t env = environment.env;
    idup_target_info_t targets = idup_alloc_target_info(&minor);
    int index = 0;
    idup_add_name_set_member(targets->target_names, recipient.get(), &minor, &index);
    for (int round = 0; round < rounds; ++round) {
        if (round == 1) begin();
        if (halfway != nullptr && round == rounds / 2)
            while (!halfway->abolished) std::this_thread::yield();
        int type = kTypes[(id + round) % 4];
        if (!roundTrip(env, type, targets, "thread " + std::to_string(id) + " round " + std::to_string(round)))
            ++failures;
    }
    idup_release_target_info(&minor, &targets);
}

TEST(Concurrency, EightThreadsOneContainer) {
    Container container("main.kdb", trel_fixtures::kMainPassword);
    ASSERT_NE(container.handle(), nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int id = 0; id < 8; ++id)
        threads.emplace_back(worker, std::cref(container), id, 12, std::ref(failures), nullptr);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(Concurrency, EightThreadsOutliveTheirContainer) {
    Container container("main.kdb", trel_fixtures::kMainPassword);
    ASSERT_NE(container.handle(), nullptr);
    std::atomic<int> failures{0};
    Halfway halfway;
    std::vector<std::thread> threads;
    for (int id = 0; id < 8; ++id)
        threads.emplace_back(worker, std::cref(container), id, 12, std::ref(failures), &halfway);
    // Abolished while the workers protect and unprotect; their second
    // halves run on a container that has no handle any more.
    while (halfway.begun < 8) std::this_thread::yield();
    container.abolish();
    halfway.abolished = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Four workers sign and decrypt with credentials on a token's records while
// the token is added to their container again and again. Their credentials
// were acquired on the first records, which every add replaces; each round a
// worker also acquires a credential anew, reading the records as an add
// replaces them.
TEST(Concurrency, FourThreadsWhileTheTokenIsAddedAgain) {
    if (!trel_test::SoftHsm::available()) GTEST_SKIP() << "SoftHSM2 is not installed";
    trel_test::SoftHsm hsm;
    const std::string label = "trel threads", pin = "4321";
    trel_test::SoftHsmCredential credential = trel_test::makeSoftHsmCredential("threads", 1024);
    hsm.load(hsm.initToken(label, pin), pin, trel_test::SoftHsmObject::credential("signer", {0x01}, credential));
    std::string module = trel_test::SoftHsm::kModulePath;
    gss_buffer_desc modulePath{module.size(), &module[0]}, tokenLabel{label.size(), const_cast<char*>(label.data())},
        tokenPin{pin.size(), const_cast<char*>(pin.data())};
    void* token = nullptr;
    ASSERT_EQ(qivtrel_open_pkcs11token(&modulePath, &tokenLabel, &tokenPin, &token), 0u);
    {
        Container container;  // no key database: the token's records only
        ASSERT_EQ(qivtrel_add_pkcs11token_to_creds(container.handle(), token), 0u);
        std::vector<std::unique_ptr<TokenSession>> sessions;
        for (int id = 0; id < 4; ++id) {
            sessions.push_back(std::make_unique<TokenSession>(container, "signer", credential.certificateDer));
            ASSERT_TRUE(sessions.back()->ready());
        }
        const int rounds = 6;
        std::atomic<int> failures{0}, finished{0}, adds{0};
        std::vector<std::thread> threads;
        for (int id = 0; id < 4; ++id) {
            threads.emplace_back([&, id] {
                const TokenSession& session = *sessions[id];
                for (int round = 0; round < rounds; ++round) {
                    // The second half runs on records the container has replaced.
                    if (round == rounds / 2)
                        while (adds == 0) std::this_thread::yield();
                    Acquired fresh;
                    fresh.acquire(container, session.me, 0);
                    if (fresh.major != GSS_S_COMPLETE) ++failures;
                    std::string text = "token thread " + std::to_string(id) + " round " + std::to_string(round);
                    if (!roundTrip(session.env.env, kTypes[(id + round) % 4], session.targets, text)) ++failures;
                }
                ++finished;
            });
        }
        do {
            if (qivtrel_add_pkcs11token_to_creds(container.handle(), token) != 0) ++failures;
            ++adds;
        } while (finished < 4);
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_GT(adds.load(), 0);
    }
    EXPECT_EQ(qivtrel_close_pkcs11token(token), 0u);
}

}  // namespace
