// idup_se_singlebuffer_protect by protection type and input size, on the
// test fixtures' main.kdb (the record "nokeyusage" signs; "decrypter" is the
// recipient). Needs the fixtures built: cmake --build build.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "trel_idup.h"

namespace {

int answer(OM_uint32 challenge, OM_uint32* response) {
    *response = TREL_USAGE_RESPONSE(challenge);
    return 0;
}

// One container, credential and environment for the whole run.
struct Setup {
    std::string path;
    gss_buffer_t container = nullptr;
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    idup_env_t env = nullptr;
    idup_target_info_t targets = nullptr;
    bool ok = false;

    Setup() {
        const char* dir = std::getenv("TREL_FIXTURE_DIR");
        path = std::string(dir != nullptr ? dir : TREL_FIXTURE_DIR) + "/main.kdb";
        OM_uint32 minor = 0;
        gss_buffer_desc name{path.size(), const_cast<char*>(path.c_str())};
        gss_buffer_desc password{9, const_cast<char*>("main-pass")};
        int reserved = 0;
        if (trel_establish_creds(answer, &name, &password, &reserved, &minor, &container) != GSS_S_COMPLETE) return;
        gss_name_t signer = importName(path + "\nnokeyusage");
        OM_uint32 usage = TREL_CRED_USAGE_ALL, timeRec = 0;
        gss_buffer_desc usageBuffer{4, &usage};
        gss_OID_set mechs = GSS_C_NO_OID_SET;
        gss_buffer_t granted = GSS_C_NO_BUFFER;
        OM_uint32 major = idup_acquire_cred_with_auth(signer, container, GSS_C_INDEFINITE, GSS_C_NO_OID_SET,
                                                      &usageBuffer, &minor, &cred, &mechs, &granted, &timeRec);
        gss_release_name(&minor, &signer);
        gss_release_oid_set(&minor, &mechs);
        idup_release_buffer(&minor, &granted);
        if (major != GSS_S_COMPLETE) return;
        gss_OID_set services = GSS_C_NO_OID_SET;
        gss_create_empty_oid_set(&minor, &services);
        gss_OID mech = nullptr, second = nullptr;
        major = idup_establish_env(cred, nullptr, nullptr, nullptr, GSS_C_NO_OID_SET, &minor, &env, &mech, &second,
                                   &timeRec, services);
        gss_release_oid_set(&minor, &services);
        if (major != GSS_S_COMPLETE) return;
        targets = idup_alloc_target_info(&minor);
        gss_name_t recipient = importName(path + "\ndecrypter");
        int index = 0;
        idup_add_name_set_member(targets->target_names, recipient, &minor, &index);
        gss_release_name(&minor, &recipient);
        ok = true;
    }
    ~Setup() {
        OM_uint32 minor = 0;
        if (targets != nullptr) idup_release_target_info(&minor, &targets);
        if (env != nullptr) idup_abolish_env(&env, &minor);
        if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
        if (container != nullptr) trel_abolish_creds(&container, &minor);
    }
    static gss_name_t importName(const std::string& text) {
        OM_uint32 minor = 0;
        gss_buffer_desc buffer{text.size(), const_cast<char*>(text.c_str())};
        gss_name_t name = GSS_C_NO_NAME;
        gss_import_name(&minor, &buffer, GSS_C_NO_OID, &name);
        return name;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void protectType(benchmark::State& state, int type, OM_uint32 signQop, OM_uint32 encryptionQop) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("fixtures missing: build the tree first");
        return;
    }
    std::vector<unsigned char> input(static_cast<std::size_t>(state.range(0)), 0x5a);
    idup_protect_options_desc options{type, signQop, encryptionQop, nullptr};
    const bool encrypts = encryptionQop != 0x1F00;
    const bool detached = type == TREL_PROT_SIGN_DETACHED || type == TREL_PROT_SIGN_DETACHED_NO_CERT;
    for (auto _ : state) {
        gss_buffer_desc in{input.size(), input.data()};
        gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
        OM_uint32 minor = 0;
        OM_uint32 major = idup_se_singlebuffer_protect(s.env, &options, encrypts ? s.targets : nullptr, &in, &minor,
                                                       detached ? nullptr : &out, detached ? &out : nullptr);
        if (major != GSS_S_COMPLETE) {
            state.SkipWithError("protect failed");
            break;
        }
        benchmark::DoNotOptimize(out.value);
        gss_release_buffer(&minor, &out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SignSHA1(benchmark::State& state) { protectType(state, TREL_PROT_SIGN, 0, 0x1F00); }
void BM_SignDetachedNoCert(benchmark::State& state) { protectType(state, TREL_PROT_SIGN_DETACHED_NO_CERT, 0, 0x1F00); }
void BM_EncryptAES128(benchmark::State& state) { protectType(state, TREL_PROT_ENCRYPT, 0xF00, 0x700); }
void BM_EncryptDES3(benchmark::State& state) { protectType(state, TREL_PROT_ENCRYPT, 0xF00, 0); }
void BM_SignThenEncryptAES256(benchmark::State& state) { protectType(state, TREL_PROT_SIGN_ENCRYPT, 0, 0x800); }
void BM_EncryptThenSign(benchmark::State& state) { protectType(state, TREL_PROT_ENCRYPT_SIGN, 0, 0x700); }

}  // namespace

BENCHMARK(BM_SignSHA1)->Arg(64)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(BM_SignDetachedNoCert)->Arg(64)->Arg(4 << 20);
BENCHMARK(BM_EncryptAES128)->Arg(64)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(BM_EncryptDES3)->Arg(64 << 10);
BENCHMARK(BM_SignThenEncryptAES256)->Arg(64)->Arg(4 << 20);
BENCHMARK(BM_EncryptThenSign)->Arg(64)->Arg(4 << 20);

BENCHMARK_MAIN();
