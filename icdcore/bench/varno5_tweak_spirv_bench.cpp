// The opcode walk of the application rules over a 200 KB module of the
// lots-of-ids shape, beside two plain loops over the same words: one that
// only steps from instruction to instruction (what any walk must do: each
// step waits for the word count it reads), and one that reads every word
// once in order (which the compiler vectorises).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "varno5_tweak_spirv.h"

namespace {

// 19 constants, one loop merge and 9000 additions of four words, padded
// with OpNop to the case's 202260 bytes.
std::vector<uint32_t> lotsIdsModule() {
    std::vector<uint32_t> w = {0x07230203u, 0x00010000u, 0u, 30000u, 0u};
    for (uint32_t i = 0; i < 19; ++i)
        w.insert(w.end(), {4u << 16 | 43u, 1u, 100u + i, i});
    w.insert(w.end(), {4u << 16 | 246u, 1u, 2u, 0u});
    for (uint32_t i = 0; i < 9000; ++i)
        w.insert(w.end(), {5u << 16 | 128u, 1u, 200u + i, 199u + i, 100u});
    while (w.size() * 4 < 202260)
        w.push_back(1u << 16);
    return w;
}

void BM_TweakWalk(benchmark::State &state) {
    const std::vector<uint32_t> w = lotsIdsModule();
    for (auto _ : state) {
        uint32_t r = varno5_spirv_matches(w.data(), w.size() * 4, &varno5_lotsIdsShape);
        benchmark::DoNotOptimize(r);
        if (r != 1)
            state.SkipWithError("the module must match");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size() * 4));
}
BENCHMARK(BM_TweakWalk);

void BM_PlainWordLoop(benchmark::State &state) {
    const std::vector<uint32_t> w = lotsIdsModule();
    for (auto _ : state) {
        uint32_t adds = 0;
        for (size_t i = 5; i < w.size(); ++i)
            adds += (w[i] & 0xFFFFu) == 128u;
        benchmark::DoNotOptimize(adds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size() * 4));
}
BENCHMARK(BM_PlainWordLoop);

void BM_PlainInstructionStep(benchmark::State &state) {
    const std::vector<uint32_t> w = lotsIdsModule();
    for (auto _ : state) {
        uint32_t adds = 0;
        for (size_t i = 5; i < w.size(); i += w[i] >> 16)
            adds += (w[i] & 0xFFFFu) == 128u;
        benchmark::DoNotOptimize(adds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size() * 4));
}
BENCHMARK(BM_PlainInstructionStep);

} // namespace

BENCHMARK_MAIN();
