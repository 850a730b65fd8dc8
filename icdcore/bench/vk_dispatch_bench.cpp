// CPU cost of recording 10,000 dispatches, each after a bind that switches
// between two compute pipelines (so every dispatch validates the pipeline's
// state and configuration words), ending the command buffer and submitting
// it once: this driver and lavapipe (Debian's software Vulkan driver) side
// by side, through the same Vulkan loader in one program. The GPU work is
// waited for outside the timed part. A driver that cannot make the
// pipelines or record the dispatches is reported as skipped with the step
// that failed, never timed. Twenty iterations each: lavapipe really runs
// every dispatch, which takes far longer than recording them.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include "side_by_side_loader.h"
#include "dispatch_bench_comp.h"

namespace {

// Even on purpose of the alternation: i & 1 runs from 0 to 1, so each pipeline is bound 5,000
// times per command buffer and no bind repeats the one before it.
constexpr uint32_t kDispatches = 10000;

// One driver's handles, filled in order by setUp, which stops at the first failing step. Handles
// after that step stay null, so use them only while failure is empty.
struct Driver {
    std::string failure; /* empty when ready */
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkPipeline pipelines[2] = {};
};

using Loader = icdbench::SideBySide<Driver>;

// Needs a Loader named L in scope. The lookup goes through the instance, so the loader's entry
// picks the driver from the handle passed, and one pointer serves both drivers' devices.
#define FN(name) reinterpret_cast<PFN_##name>(L.gipa(L.instance, #name))

void setUp(Loader &L, VkPhysicalDevice pd, Driver &d) {
    d.physical = pd;
    // Returns void, so "return fail(...)" stores the text and leaves setUp at once. A result of -2
    // from vkCreateFence gives "vkCreateFence failed (-2)".
    auto fail = [&](const char *step, VkResult r) {
        d.failure = std::string(step) + " failed (" + std::to_string(r) + ")";
    };
    float priority = 1.0f;
    // queueFamilyIndex stays 0 from the empty braces and must match the family passed to
    // vkGetDeviceQueue below. That family has to support compute, as the dispatches go to its
    // queue.
    VkDeviceQueueCreateInfo q{};
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &q;
    VkResult r = FN(vkCreateDevice)(pd, &dci, nullptr, &d.device);
    if (r != VK_SUCCESS)
        return fail("vkCreateDevice", r);
    FN(vkGetDeviceQueue)(d.device, 0, 0, &d.queue);
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lets vkBeginCommandBuffer reset d.cb implicitly, so every iteration can record into the same
    // buffer. Without this flag the second begin would be invalid.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    if ((r = FN(vkCreateCommandPool)(d.device, &pci, nullptr, &d.pool)) != VK_SUCCESS)
        return fail("vkCreateCommandPool", r);
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = d.pool;
    ai.commandBufferCount = 1;
    if ((r = FN(vkAllocateCommandBuffers)(d.device, &ai, &d.cb)) != VK_SUCCESS)
        return fail("vkAllocateCommandBuffers", r);
    VkFenceCreateInfo fci{};
    // No flags, so the fence starts unsignalled, as vkQueueSubmit requires.
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if ((r = FN(vkCreateFence)(d.device, &fci, nullptr, &d.fence)) != VK_SUCCESS)
        return fail("vkCreateFence", r);
    VkShaderModuleCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    sci.codeSize = sizeof dispatch_bench_comp;
    sci.pCode = dispatch_bench_comp;
    VkShaderModule module = VK_NULL_HANDLE;
    if ((r = FN(vkCreateShaderModule)(d.device, &sci, nullptr, &module)) != VK_SUCCESS)
        return fail("vkCreateShaderModule", r);
    // An empty layout: the shader may use no descriptors or push constants, and the loop needs no
    // bind besides the pipeline's.
    VkPipelineLayoutCreateInfo lci{};
    lci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if ((r = FN(vkCreatePipelineLayout)(d.device, &lci, nullptr, &layout)) != VK_SUCCESS)
        return fail("vkCreatePipelineLayout", r);
    // Both entries are the same, so the two pipelines differ only as handles and do the same work.
    VkComputePipelineCreateInfo cci[2] = {};
    for (VkComputePipelineCreateInfo &c : cci) {
        c.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        c.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        c.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        c.stage.module = module;
        c.stage.pName = "main";
        c.layout = layout;
    }
    if ((r = FN(vkCreateComputePipelines)(d.device, VK_NULL_HANDLE, 2, cci, nullptr,
                                          d.pipelines)) != VK_SUCCESS)
        return fail("vkCreateComputePipelines", r);
}

Loader &loader() {
    // Built on the first call and shared by both benchmarks. setUp runs during this
    // initialisation, so it must use the Loader it is given and never call loader().
    static Loader L = icdbench::openSideBySide<Loader>(setUp);
    return L;
}

void recordAndSubmit(benchmark::State &state, bool lavapipe) {
    Loader &L = loader();
    Driver &d = lavapipe ? L.lavapipe : L.ours;
    if (!d.failure.empty()) {
        state.SkipWithError(d.failure.c_str());
        return;
    }
    // Looked up before the loop so that the lookups are not timed.
    auto begin = FN(vkBeginCommandBuffer);
    auto end = FN(vkEndCommandBuffer);
    auto bind = FN(vkCmdBindPipeline);
    auto dispatch = FN(vkCmdDispatch);
    auto submit = FN(vkQueueSubmit);
    auto wait = FN(vkWaitForFences);
    auto reset = FN(vkResetFences);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &d.cb;
    for (auto _ : state) {
        begin(d.cb, &bi);
        for (uint32_t i = 0; i < kDispatches; ++i) {
            bind(d.cb, VK_PIPELINE_BIND_POINT_COMPUTE, d.pipelines[i & 1]);
            // The group count cycles 1, 2, 3, 4: i = 3 gives 4 and i = 4 gives 1 again. With the
            // alternation, pipeline 0 gets counts 1 and 3, pipeline 1 gets 2 and 4.
            dispatch(d.cb, 1 + i % 4, 1, 1);
        }
        // The vkCmd calls return nothing, so an error while recording shows up here. The submit is
        // tried only after success, and r keeps the first failure.
        VkResult r = end(d.cb);
        if (r == VK_SUCCESS)
            r = submit(d.queue, 1, &si, d.fence);
        // Leave before the wait: after a failed submit nothing would signal the fence, and the
        // wait has no practical timeout.
        if (r != VK_SUCCESS) {
            state.SkipWithError(
                ("recording or submission failed (" + std::to_string(r) + ")").c_str());
            return;
        }
        // Both calls must come before the next iteration: the buffer may not be re-recorded while
        // pending, and the fence must be unsignalled for the next submit.
        state.PauseTiming();
        wait(d.device, 1, &d.fence, VK_TRUE, UINT64_MAX);
        reset(d.device, 1, &d.fence);
        state.ResumeTiming();
    }
    // 20 iterations make 200,000 items, so items_per_second reads as dispatches per second.
    state.SetItemsProcessed(state.iterations() * kDispatches);
}

void BM_RecordDispatches_ThisDriver(benchmark::State &state) {
    recordAndSubmit(state, false);
}
void BM_RecordDispatches_Lavapipe(benchmark::State &state) {
    recordAndSubmit(state, true);
}

BENCHMARK(BM_RecordDispatches_ThisDriver)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RecordDispatches_Lavapipe)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
