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
//
// Then the way applications warm up: worker threads (1, 2 and 4) create pipelines at the same time,
// none made twice, with no cache, one shared cache that starts empty (every stage a miss) or one
// shared cache that holds them (every stage a hit). On this driver each stage compile is made to
// cost 2 ms, as a real compiler's does (the libTSC stand-in's compile time); lavapipe compiles for
// real. items_per_second is pipelines per second over all threads: n threads' speed-up is their
// rate over one thread's.
#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include "side_by_side_loader.h"
#include "vk_draw_kit.h"
#include "pipeline_cache_bench_comp.h"
#include "record_bench_frag.h"
#include "record_bench_vert.h"
#include "tsc_pipeline_testctl.h"

namespace {

struct Driver {
    std::string failure; /* empty when ready */
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    drawkit::Device kit;
    VkShaderModule compute = VK_NULL_HANDLE;
    VkPipelineLayout computeLayout = VK_NULL_HANDLE;
    drawkit::GraphicsPipelineState graphics;
    /* A cache holding both pipelines' stages, and its data. */
    VkPipelineCache warm = VK_NULL_HANDLE;
    std::vector<uint8_t> saved;
};

using Loader = icdbench::SideBySide<Driver>;

#define FN(name) reinterpret_cast<PFN_##name>(L.gipa(L.instance, #name))

enum class Kind { Compute, Graphics };

VkResult createPipeline(Driver &d, Kind kind, VkPipelineCache cache, VkPipeline *out) {
    if (kind == Kind::Compute)
        return drawkit::createComputePipeline(d.kit, d.compute, d.computeLayout, out, nullptr,
                                              cache);
    d.graphics.cache = cache;
    return drawkit::createGraphicsPipeline(d.kit, d.graphics, out);
}

/* The device, the programs' modules and layouts (the compute program's:
 * three storage buffers and 8 bytes of push constants), a render pass of
 * one RGBA8 target, then the warm cache and its data. */
void setUp(Loader &L, VkPhysicalDevice pd, Driver &d) {
    d.physical = pd;
    auto fail = [&](const char *step, VkResult r) {
        d.failure = std::string(step) + " failed (" + std::to_string(r) + ")";
    };
    d.kit = drawkit::Device{L.gipa, L.instance, VK_NULL_HANDLE};
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkResult r = drawkit::openDevice(L.gipa, L.instance, pd, nullptr, 0, nullptr, &d.kit.device,
                                     &queue, &pool);
    if (r != VK_SUCCESS)
        return fail("opening the device", r);
    drawkit::GraphicsPipelineState &g = d.graphics;
    if ((r = drawkit::createShaderModule(d.kit, pipeline_cache_bench_comp,
                                         sizeof pipeline_cache_bench_comp, &d.compute)) !=
            VK_SUCCESS ||
        (r = drawkit::createShaderModule(d.kit, record_bench_vert, sizeof record_bench_vert,
                                         &g.vertex)) != VK_SUCCESS ||
        (r = drawkit::createShaderModule(d.kit, record_bench_frag, sizeof record_bench_frag,
                                         &g.fragment)) != VK_SUCCESS)
        return fail("vkCreateShaderModule", r);
    VkDescriptorSetLayoutBinding bindings[3];
    for (uint32_t b = 0; b < 3; ++b)
        bindings[b] = {b, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                       nullptr};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, 8};
    if ((r = drawkit::createDescriptorSet(d.kit, 3, bindings, &setLayout, &descriptorPool, &set)) !=
            VK_SUCCESS ||
        (r = drawkit::createPipelineLayout(d.kit, 1, &setLayout, 1, &push, &d.computeLayout)) !=
            VK_SUCCESS ||
        (r = drawkit::createPipelineLayout(d.kit, 0, nullptr, 0, nullptr, &g.layout)) != VK_SUCCESS)
        return fail("creating the layouts", r);
    const VkAttachmentDescription target = drawkit::clearedAttachment(VK_FORMAT_R8G8B8A8_UNORM);
    if ((r = drawkit::createRenderPass(d.kit, 1, &target, 1, false, false, &g.pass)) != VK_SUCCESS)
        return fail("vkCreateRenderPass", r);
    g.assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    g.blends = {drawkit::writeWhole()};
    /* The warm cache: both pipelines made with it once; its data. */
    VkPipelineCacheCreateInfo cci{};
    cci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    const VkDevice device = d.kit.device;
    if ((r = FN(vkCreatePipelineCache)(device, &cci, nullptr, &d.warm)) != VK_SUCCESS)
        return fail("vkCreatePipelineCache", r);
    for (Kind k : {Kind::Compute, Kind::Graphics}) {
        VkPipeline p = VK_NULL_HANDLE;
        if ((r = createPipeline(d, k, d.warm, &p)) != VK_SUCCESS)
            return fail("creating the pipelines", r);
        FN(vkDestroyPipeline)(device, p, nullptr);
    }
    size_t size = 0;
    if ((r = FN(vkGetPipelineCacheData)(device, d.warm, &size, nullptr)) != VK_SUCCESS)
        return fail("vkGetPipelineCacheData", r);
    d.saved.resize(size);
    if ((r = FN(vkGetPipelineCacheData)(device, d.warm, &size, d.saved.data())) != VK_SUCCESS)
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
        if (own && makeCache(d.kit.device, &cci, nullptr, &cache) != VK_SUCCESS) {
            state.SkipWithError("vkCreatePipelineCache failed");
            return;
        }
        VkPipeline p = VK_NULL_HANDLE;
        const VkResult r = createPipeline(d, kind, cache, &p);
        if (r != VK_SUCCESS) {
            state.SkipWithError(("pipeline creation failed (" + std::to_string(r) + ")").c_str());
            return;
        }
        dropPipeline(d.kit.device, p, nullptr);
        if (own)
            dropCache(d.kit.device, cache, nullptr);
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

/* ---- Pipelines made on several threads at once ---- */

enum class Shared { NoCache, EmptyCache, FilledCache };

constexpr uint32_t kCompileMicros = 2000;

/* What the threads of one run share: the cache made for the run and how
 * many threads use it. The first thread in makes it (and sets the
 * stand-in's compile time), the last one out destroys it (and sets the
 * time back to 0); every thread has joined before any passes the start of
 * the timed loop. */
struct SharedRun {
    std::mutex lock;
    uint32_t users = 0;
    VkPipelineCache cache = VK_NULL_HANDLE;
    VkResult made = VK_SUCCESS;
};
SharedRun g_run;

/* Each missing pipeline's specialisation data is a number no other
 * pipeline has, so no two share a key (the map entry names a constant the
 * programs do not declare: what they compute stays the same). */
std::atomic<uint32_t> g_salt{1};

void createOnThreads(benchmark::State &state, bool lavapipe, Kind kind, Shared from) {
    Loader &L = loader();
    Driver &d = lavapipe ? L.lavapipe : L.ours;
    if (!d.failure.empty()) {
        state.SkipWithError(d.failure.c_str());
        return;
    }
    auto makeCache = FN(vkCreatePipelineCache);
    auto dropCache = FN(vkDestroyPipelineCache);
    auto dropPipeline = FN(vkDestroyPipeline);
    VkPipelineCache cache = VK_NULL_HANDLE;
    VkResult made = VK_SUCCESS;
    {
        std::lock_guard<std::mutex> guard(g_run.lock);
        if (g_run.users++ == 0) {
            g_run.cache = from == Shared::FilledCache ? d.warm : VK_NULL_HANDLE;
            g_run.made = VK_SUCCESS;
            if (from == Shared::EmptyCache) {
                VkPipelineCacheCreateInfo cci{};
                cci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
                g_run.made = makeCache(d.kit.device, &cci, nullptr, &g_run.cache);
            }
            if (!lavapipe)
                tsc_pipe_testctl_set_compile_time(kCompileMicros);
        }
        cache = g_run.cache;
        made = g_run.made;
    }
    drawkit::GraphicsPipelineState graphics = d.graphics;
    graphics.cache = cache;
    const VkSpecializationMapEntry entry{100, 0, 4};
    uint32_t salt = 0;
    const VkSpecializationInfo spec{1, &entry, 4, &salt};
    const VkSpecializationInfo *specialization = from == Shared::FilledCache ? nullptr : &spec;
    graphics.specialization = specialization;
    if (made != VK_SUCCESS)
        state.SkipWithError("vkCreatePipelineCache failed");
    for (auto _ : state) {
        if (made != VK_SUCCESS)
            break;
        salt = g_salt.fetch_add(1, std::memory_order_relaxed);
        VkPipeline p = VK_NULL_HANDLE;
        const VkResult r = kind == Kind::Compute
                               ? drawkit::createComputePipeline(d.kit, d.compute, d.computeLayout,
                                                                &p, specialization, cache)
                               : drawkit::createGraphicsPipeline(d.kit, graphics, &p);
        if (r != VK_SUCCESS) {
            state.SkipWithError(("pipeline creation failed (" + std::to_string(r) + ")").c_str());
            break;
        }
        dropPipeline(d.kit.device, p, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
    std::lock_guard<std::mutex> guard(g_run.lock);
    if (--g_run.users == 0) {
        if (from == Shared::EmptyCache && g_run.made == VK_SUCCESS)
            dropCache(d.kit.device, g_run.cache, nullptr);
        g_run.cache = VK_NULL_HANDLE;
        if (!lavapipe)
            tsc_pipe_testctl_set_compile_time(0);
    }
}

#define THREAD_BENCH(kind, from, driver, lavapipe, iterations)                                     \
    BENCHMARK_CAPTURE(createOnThreads, kind##_##from##_##driver, lavapipe, Kind::kind,             \
                      Shared::from)                                                                \
        ->Unit(benchmark::kMicrosecond)                                                            \
        ->Iterations(iterations)                                                                   \
        ->UseRealTime()                                                                            \
        ->Threads(1)                                                                               \
        ->Threads(2)                                                                               \
        ->Threads(4)
#define THREAD_BENCHES(driver, lavapipe, iterations)                                               \
    THREAD_BENCH(Compute, NoCache, driver, lavapipe, iterations);                                  \
    THREAD_BENCH(Compute, EmptyCache, driver, lavapipe, iterations);                               \
    THREAD_BENCH(Compute, FilledCache, driver, lavapipe, iterations);                              \
    THREAD_BENCH(Graphics, NoCache, driver, lavapipe, iterations);                                 \
    THREAD_BENCH(Graphics, EmptyCache, driver, lavapipe, iterations);                              \
    THREAD_BENCH(Graphics, FilledCache, driver, lavapipe, iterations)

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
THREAD_BENCHES(ThisDriver, false, 100);
CACHE_BENCHES(Lavapipe, true, 100);
THREAD_BENCHES(Lavapipe, true, 25);

} // namespace

BENCHMARK_MAIN();
