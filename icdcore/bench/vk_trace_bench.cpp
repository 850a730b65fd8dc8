// The trace layer's cost with logging and tracer off: vkCmdSetLineWidth
// through the exported entry with the trace table current, beside the same
// call with the core table current, in one run (budget: 2 ns more a call).
// While the core function is not built, the call reaches the entry that
// only fails, which reads no argument; the stand-in handle is never read.
#include <benchmark/benchmark.h>

#include "vk_trace.h"

namespace {

const VkCommandBuffer kCmd = reinterpret_cast<VkCommandBuffer>(uintptr_t(0xC0B0));

void run(benchmark::State &state, const __vkDispatchTable &table) {
    __vkLogCalls = 0;
    __vki_StoreDispatchTable(&__vkCurrentDispatchTable, &table);
    float width = 1.0f;
    for (auto _ : state) {
        vkCmdSetLineWidth(kCmd, width);
        benchmark::DoNotOptimize(width);
    }
}

void BM_CmdSetLineWidthCore(benchmark::State &state) {
    run(state, __vkCoreDispatchTable);
}
void BM_CmdSetLineWidthTrace(benchmark::State &state) {
    run(state, __vkTraceDispatchTable);
}

BENCHMARK(BM_CmdSetLineWidthCore);
BENCHMARK(BM_CmdSetLineWidthTrace);

} // namespace

BENCHMARK_MAIN();
