// idup_se_singlebuffer_protect by protection type and input size, on the
// fixtures' main.kdb ("signer" signs; "dataenc" is the recipient). Needs the
// fixtures built: cmake --build build.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"

using namespace trel_bench;

namespace {

// Built on the first call and shared by the benchmarks. protectType makes that call before its
// loop, so the setup is not timed.
TrelSession& session() {
    static TrelSession s;
    return s;
}

void protectType(benchmark::State& state, int type, OM_uint32 signQop, OM_uint32 encryptionQop) {
    if (!session().ok()) {
        state.SkipWithError("fixtures missing: build the tree first");
        return;
    }
    // One input serves every iteration and is filled outside the timed loop.
    std::vector<unsigned char> input(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        gss_buffer_desc out;
        if (session().protect(type, signQop, encryptionQop, input, out) != GSS_S_COMPLETE) {
            state.SkipWithError("protect failed");
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
        }
        // Keeps the compiler from treating the result as unused.
        benchmark::DoNotOptimize(out.value);
        OM_uint32 minor = 0;
        // The release is inside the timed loop and so part of the figure; without it each
        // iteration would leave its message allocated.
        gss_release_buffer(&minor, &out);
    }
    // Throughput is in bytes of input, not of the message produced: 10 iterations at 64 count 640
    // bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SignSHA1(benchmark::State& state) { protectType(state, TREL_PROT_SIGN, 0, kEncryptNone); }
void BM_SignDetachedNoCert(benchmark::State& state) {
    protectType(state, TREL_PROT_SIGN_DETACHED_NO_CERT, 0, kEncryptNone);
}
void BM_EncryptAES128(benchmark::State& state) { protectType(state, TREL_PROT_ENCRYPT, kSignNone, kEncryptAES128); }
void BM_EncryptDES3(benchmark::State& state) { protectType(state, TREL_PROT_ENCRYPT, kSignNone, 0); }
void BM_SignThenEncryptAES256(benchmark::State& state) { protectType(state, TREL_PROT_SIGN_ENCRYPT, 0, 0x800); }
void BM_EncryptThenSign(benchmark::State& state) { protectType(state, TREL_PROT_ENCRYPT_SIGN, 0, kEncryptAES128); }

}  // namespace

// The arguments are input sizes in bytes, read back through state.range(0): 64, 65,536 (64 << 10)
// and 4,194,304 (4 << 20).
BENCHMARK(BM_SignSHA1)->Arg(64)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(BM_SignDetachedNoCert)->Arg(64)->Arg(4 << 20);
BENCHMARK(BM_EncryptAES128)->Arg(64)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(BM_EncryptDES3)->Arg(64 << 10);
BENCHMARK(BM_SignThenEncryptAES256)->Arg(64)->Arg(4 << 20);
BENCHMARK(BM_EncryptThenSign)->Arg(64)->Arg(4 << 20);

BENCHMARK_MAIN();
