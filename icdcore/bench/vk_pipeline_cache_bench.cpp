// What a pipeline cache saves: creating a compute pipeline and a graphics
// pipeline (vertex and fragment stages) with no cache, with an empty cache
// (a miss: every stage decoded, compiled and entered in the cache), from a
// cache that holds their stages (a hit), and from a cache made from saved
// data each time (an application's next run: the data loaded, then a hit), on this driver and on
// lavapipe (Debian's software Vulkan driver) side by side through the same Vulkan loader in one
// program. Each iteration creates the pipeline and destroys it (and the cache made for it). On this
// driver the counters give the shader back end's decodes and compiles per pipeline (the libTSC
// stand-in's counts): a hit has none. A driver that cannot make the objects is reported as skipped
// with the step that failed, never timed.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include "side_by_side_loader.h"
#include "pipeline_cache_bench_comp.h"
#include "record_bench_frag.h"
#include "record_bench_vert.h"
#include "tsc_pipeline_testctl.h"

namespace {

struct Driver {
    std::string failure; /* empty when ready */
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkShaderModule compute = VK_NULL_HANDLE, vertex = VK_NULL_HANDLE, fragment = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout computeLayout = VK_NULL_HANDLE, graphicsLayout = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    /* A cache holding both pipelines' stages, and its data. */
    VkPipelineCache warm = VK_NULL_HANDLE;
    std::vector<uint8_t> saved;
};

struct Loader {
    void *library = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    Driver ours;
    Driver lavapipe;
};

#define FN(name) reinterpret_cast<PFN_##name>(L.gipa(L.instance, #name))

enum class Kind { Compute, Graphics };

VkResult createPipeline(const Loader &L, const Driver &d, Kind kind, VkPipelineCache cache,
                        VkPipeline *out) {
    if (kind == Kind::Compute) {
        VkComputePipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        ci.stage.module = d.compute;
        ci.stage.pName = "main";
        ci.layout = d.computeLayout;
        return FN(vkCreateComputePipelines)(d.device, cache, 1, &ci, nullptr, out);
    }
    VkPipelineShaderStageCreateInfo stages[2]{};
    for (VkPipelineShaderStageCreateInfo &s : stages) {
        s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        s.pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = d.vertex;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = d.fragment;
    VkPipelineVertexInputStateCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo ia{};
    ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    VkPipelineViewportStateCreateInfo vp{};
    vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    vp.viewportCount = vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cb.attachmentCount = 1;
    cb.pAttachments = &blend;
    const VkDynamicState dynamics[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dy{};
    dy.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dy.dynamicStateCount = 2;
    dy.pDynamicStates = dynamics;
    VkGraphicsPipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    ci.stageCount = 2;
    ci.pStages = stages;
    ci.pVertexInputState = &vi;
    ci.pInputAssemblyState = &ia;
    ci.pViewportState = &vp;
    ci.pRasterizationState = &rs;
    ci.pMultisampleState = &ms;
    ci.pColorBlendState = &cb;
    ci.pDynamicState = &dy;
    ci.layout = d.graphicsLayout;
    ci.renderPass = d.pass;
    return FN(vkCreateGraphicsPipelines)(d.device, cache, 1, &ci, nullptr, out);
}

void setUp(Loader &L, VkPhysicalDevice pd, Driver &d) {
    d.physical = pd;
    auto fail = [&](const char *step, VkResult r) {
        d.failure = std::string(step) + " failed (" + std::to_string(r) + ")";
    };
    float priority = 1.0f;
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
    struct Code {
        const uint32_t *words;
        size_t bytes;
        VkShaderModule *out;
    } codes[3] = {{pipeline_cache_bench_comp, sizeof pipeline_cache_bench_comp, &d.compute},
                  {record_bench_vert, sizeof record_bench_vert, &d.vertex},
                  {record_bench_frag, sizeof record_bench_frag, &d.fragment}};
    for (const Code &c : codes) {
        VkShaderModuleCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        sci.codeSize = c.bytes;
        sci.pCode = c.words;
        if ((r = FN(vkCreateShaderModule)(d.device, &sci, nullptr, c.out)) != VK_SUCCESS)
            return fail("vkCreateShaderModule", r);
    }
    VkDescriptorSetLayoutBinding bindings[3];
    for (uint32_t b = 0; b < 3; ++b)
        bindings[b] = {b, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                       nullptr};
    VkDescriptorSetLayoutCreateInfo sl{};
    sl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    sl.bindingCount = 3;
    sl.pBindings = bindings;
    if ((r = FN(vkCreateDescriptorSetLayout)(d.device, &sl, nullptr, &d.setLayout)) != VK_SUCCESS)
        return fail("vkCreateDescriptorSetLayout", r);
    const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, 8};
    VkPipelineLayoutCreateInfo lci{};
    lci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    lci.setLayoutCount = 1;
    lci.pSetLayouts = &d.setLayout;
    lci.pushConstantRangeCount = 1;
    lci.pPushConstantRanges = &push;
    if ((r = FN(vkCreatePipelineLayout)(d.device, &lci, nullptr, &d.computeLayout)) != VK_SUCCESS)
        return fail("vkCreatePipelineLayout", r);
    VkPipelineLayoutCreateInfo empty{};
    empty.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    if ((r = FN(vkCreatePipelineLayout)(d.device, &empty, nullptr, &d.graphicsLayout)) !=
        VK_SUCCESS)
        return fail("vkCreatePipelineLayout", r);
    VkAttachmentDescription colour{};
    colour.format = VK_FORMAT_R8G8B8A8_UNORM;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkRenderPassCreateInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rp.attachmentCount = 1;
    rp.pAttachments = &colour;
    rp.subpassCount = 1;
    rp.pSubpasses = &sub;
    if ((r = FN(vkCreateRenderPass)(d.device, &rp, nullptr, &d.pass)) != VK_SUCCESS)
        return fail("vkCreateRenderPass", r);
    /* The warm cache: both pipelines made with it once; its data. */
    VkPipelineCacheCreateInfo cci{};
    cci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    if ((r = FN(vkCreatePipelineCache)(d.device, &cci, nullptr, &d.warm)) != VK_SUCCESS)
        return fail("vkCreatePipelineCache", r);
    for (Kind k : {Kind::Compute, Kind::Graphics}) {
        VkPipeline p = VK_NULL_HANDLE;
        if ((r = createPipeline(L, d, k, d.warm, &p)) != VK_SUCCESS)
            return fail("creating the pipelines", r);
        FN(vkDestroyPipeline)(d.device, p, nullptr);
    }
    size_t size = 0;
    if ((r = FN(vkGetPipelineCacheData)(d.device, d.warm, &size, nullptr)) != VK_SUCCESS)
        return fail("vkGetPipelineCacheData", r);
    d.saved.resize(size);
    if ((r = FN(vkGetPipelineCacheData)(d.device, d.warm, &size, d.saved.data())) != VK_SUCCESS)
        return fail("vkGetPipelineCacheData", r);
    d.saved.resize(size);
}

Loader &loader() {
    static Loader L = icdbench::openSideBySide<Loader>(setUp);
    return L;
}

/* Where each iteration's pipeline comes from: no cache; a new empty
 * cache (a miss: the stages compiled and entered in it); the warm cache (a
 * hit); a new cache of the saved data (the data loaded, then a hit). */
enum class From { NoCache, EmptyCache, WarmCache, SavedData };

void create(benchmark::State &state, bool lavapipe, Kind kind, From from) {
    Loader &L = loader();
    Driver &d = lavapipe ? L.lavapipe : L.ours;
    if (!d.failure.empty()) {
        state.SkipWithError(d.failure.c_str());
        return;
    }
    auto makeCache = FN(vkCreatePipelineCache);
    auto dropCache = FN(vkDestroyPipelineCache);
    auto dropPipeline = FN(vkDestroyPipeline);
    VkPipelineCacheCreateInfo cci{};
    cci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    cci.initialDataSize = d.saved.size();
    cci.pInitialData = d.saved.data();
    const uint64_t decodes = tsc_pipe_testctl_calls(TSC_PIPE_DECODE);
    const uint64_t compiles = tsc_pipe_testctl_calls(TSC_PIPE_COMPILE);
    for (auto _ : state) {
        VkPipelineCache cache = from == From::WarmCache ? d.warm : VK_NULL_HANDLE;
        const bool own = from == From::EmptyCache || from == From::SavedData;
        cci.initialDataSize = from == From::SavedData ? d.saved.size() : 0;
        if (own && makeCache(d.device, &cci, nullptr, &cache) != VK_SUCCESS) {
            state.SkipWithError("vkCreatePipelineCache failed");
            return;
        }
        VkPipeline p = VK_NULL_HANDLE;
        const VkResult r = createPipeline(L, d, kind, cache, &p);
        if (r != VK_SUCCESS) {
            state.SkipWithError(("pipeline creation failed (" + std::to_string(r) + ")").c_str());
            return;
        }
        dropPipeline(d.device, p, nullptr);
        if (own)
            dropCache(d.device, cache, nullptr);
    }
    if (!lavapipe) {
        state.counters["decodes"] =
            benchmark::Counter(double(tsc_pipe_testctl_calls(TSC_PIPE_DECODE) - decodes),
                               benchmark::Counter::kAvgIterations);
        state.counters["compiles"] =
            benchmark::Counter(double(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE) - compiles),
                               benchmark::Counter::kAvgIterations);
    }
}

/* Fixed iterations: lavapipe keeps memory for every pipeline it has made
 * (some 250 KB a compute pipeline), so it makes a few hundred here, after
 * this driver's runs, whose times its growing heap would otherwise
 * lengthen. */
#define CACHE_BENCH(kind, from, driver, lavapipe, iterations)                                      \
    BENCHMARK_CAPTURE(create, kind##_##from##_##driver, lavapipe, Kind::kind, From::from)          \
        ->Unit(benchmark::kMicrosecond)                                                            \
        ->Iterations(iterations)
#define CACHE_BENCHES(driver, lavapipe, iterations)                                                \
    CACHE_BENCH(Compute, NoCache, driver, lavapipe, iterations);                                   \
    CACHE_BENCH(Compute, EmptyCache, driver, lavapipe, iterations);                                \
    CACHE_BENCH(Compute, WarmCache, driver, lavapipe, iterations);                                 \
    CACHE_BENCH(Compute, SavedData, driver, lavapipe, iterations);                                 \
    CACHE_BENCH(Graphics, NoCache, driver, lavapipe, iterations);                                  \
    CACHE_BENCH(Graphics, EmptyCache, driver, lavapipe, iterations);                               \
    CACHE_BENCH(Graphics, WarmCache, driver, lavapipe, iterations);                                \
    CACHE_BENCH(Graphics, SavedData, driver, lavapipe, iterations)

CACHE_BENCHES(ThisDriver, false, 4000);
CACHE_BENCHES(Lavapipe, true, 100);

} // namespace

BENCHMARK_MAIN();
