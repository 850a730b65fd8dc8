// The trace layer's cost with logging and tracer off: vkCmdSetLineWidth
// through the exported entry with the trace table current, beside the same
// call with the core table current, in one run (budget: 2 ns more a call).
// The calls go to a real command buffer being recorded on the stand-in GPU.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "../tests/entry/exported_objects.h"
#include "vk_trace.h"

namespace {

/* An instance, a device, and a command buffer of a pool of its own in the
 * recording state; made once for the run and destroyed at exit. */
struct Recording {
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;

    Recording() {
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        check(vkCreateInstance(&ci, nullptr, &instance), "vkCreateInstance");
        uint32_t n = 1;
        VkPhysicalDevice physical = VK_NULL_HANDLE;
        if (vkEnumeratePhysicalDevices(instance, &n, &physical) < 0 || n == 0)
            fail("vkEnumeratePhysicalDevices");
        check(exported::createDevice(physical, &device), "vkCreateDevice");
        check(exported::createCommandBuffer(device, true, &pool, &cmd), "the command buffer");
    }
    ~Recording() {
        vkDestroyCommandPool(device, pool, nullptr);
        vkDestroyDevice(device, nullptr);
        vkDestroyInstance(instance, nullptr);
    }
    static void fail(const char *step) {
        std::fprintf(stderr, "%s failed\n", step);
        std::exit(1);
    }
    static void check(VkResult r, const char *step) {
        if (r != VK_SUCCESS)
            fail(step);
    }
};

Recording &recording() {
    static Recording r;
    return r;
}

void run(benchmark::State &state, const __vkDispatchTable &table) {
    const VkCommandBuffer cmd = recording().cmd;
    __vkLogCalls = 0;
    __vki_StoreDispatchTable(&__vkCurrentDispatchTable, &table);
    float width = 1.0f;
    for (auto _ : state) {
        vkCmdSetLineWidth(cmd, width);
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
