// Interning (CRC-32 key, bucket hash, text comparison on a key match), pool
// allocation and CRC-32 throughput.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "compiler_fixture.h"

namespace {

// The multiplier spreads the numbers but keeps them distinct: identifier_0, identifier_7919,
// identifier_15838 and so on. No name repeats within one list, so a list of count names gives
// count separate strings to intern.
std::vector<std::string> Names(size_t count) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
        names.push_back("identifier_" + std::to_string(i * 7919));
    return names;
}

// Looking up names that are already interned (the common case while parsing).
void BM_InternExisting(benchmark::State &state) {
    BareCompiler compiler;
    auto names = Names(static_cast<size_t>(state.range(0)));
    const char *pooled = nullptr;
    // Interning the whole list before the timed loop means that each timed call finds its name
    // already present.
    for (const auto &n : names)
        sloCOMPILER_AllocatePoolString(compiler.get(), n.c_str(), &pooled);
    size_t i = 0;
    for (auto _ : state) {
        sloCOMPILER_AllocatePoolString(compiler.get(), names[i].c_str(), &pooled);
        benchmark::DoNotOptimize(pooled);
        // Wrapping by comparison keeps a division out of the timed loop. It relies on a list that
        // is not empty, which the arguments 100 and 2000 ensure.
        if (++i == names.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternExisting)->Arg(100)->Arg(2000);

// Interning fresh names, the per-compile pool emptied every 1000.
void BM_InternNew(benchmark::State &state) {
    BareCompiler compiler;
    auto names = Names(1000);
    size_t i = 0;
    for (auto _ : state) {
        const char *pooled = nullptr;
        sloCOMPILER_AllocatePoolString(compiler.get(), names[i].c_str(), &pooled);
        benchmark::DoNotOptimize(pooled);
        // Once the list is used up, the next pass would find the names already interned and time
        // lookups instead of insertions. Emptying the pool before starting again at 0 keeps them
        // fresh, and the paused timer leaves that clean-up out of the result.
        if (++i == names.size()) {
            state.PauseTiming();
            compiler.EndCompile();
            i = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternNew);

void BM_PoolAllocate(benchmark::State &state) {
    BareCompiler compiler;
    size_t n = 0;
    for (auto _ : state) {
        void *p = nullptr;
        sloCOMPILER_Allocate(compiler.get(), 48, &p);
        benchmark::DoNotOptimize(p);
        // The pool is emptied after 4096 requests of 48 bytes, 196608 bytes in all, so memory use
        // stays bounded however many iterations the library chooses.
        if (++n == 4096) {
            state.PauseTiming();
            compiler.EndCompile();
            n = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolAllocate);

void BM_Crc32(benchmark::State &state) {
    std::string text(static_cast<size_t>(state.range(0)), 'v');
    for (auto _ : state)
        benchmark::DoNotOptimize(
            qxEvaluateCRC32ForShaderString(text.data(), static_cast<uint32_t>(text.size())));
    // Counting bytes rather than calls gives a rate that can be compared between the 64-byte and
    // the 4096-byte text.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(64)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
