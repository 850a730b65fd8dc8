// Occlusion queries on the stand-in GPU: the words a begin writes for one
// or several GPUs and cores, the availability events an end sets, and the
// results the host and buffer copies report, against the partial sample
// counts the simulated GPU wrote at the end of each query.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "varno5_chip.h"
#include "varno5_pipeline.h"
#include "varno5_query.h"
#include "varno5_tweak.h"
#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_memory.h"
#include "vk_pipeline.h"
#include "vk_query_pool.h"
#include "vk_render_pass.h"
#include "vocabulary_loads.h"

namespace {

using namespace icdtest;
using Words = std::vector<uint32_t>;

/* Chip row with several GPU cores (feature 0x222.5) and the BLT engine. */
constexpr int kMultiCoreRow = 17;
/* Row 13 with the early-sample counter (the per-core partials flag) taken
 * away in the process's chip table; the fixture puts it back. */
constexpr int kNoEarlyCountRow = -13;

TEST(QueryLayout, BlocksAreRoundedPerCoreCount) {
    const struct {
        uint32_t cores, blockBytes;
    } cases[] = {{1, 4}, {2, 8}, {3, 16}, {4, 16}, {5, 32}, {6, 32}, {7, 32}, {8, 32}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cores);
        EXPECT_EQ(varno5_queryLayoutFor(1, c.cores).blockBytes, c.blockBytes);
    }
    EXPECT_EQ(varno5_queryLayoutFor(0, 0).gpus, 1u);
    EXPECT_EQ(varno5_queryLayoutFor(1, 0).cores, 1u);
    EXPECT_EQ(varno5_queryLayoutFor(1, 12).cores, 8u);
}

/* A device of G GPUs (the combined mode when G > 1) of K cores each, with
 * one command buffer and a bound pipeline whose draws the GPU counts. */
class OcclusionOnGpu : public StandInTest {
  protected:
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkCommandPool cmdPool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    __vkPipeline pipeline{};
    std::unique_ptr<varno5_pipeline> chipPipeline{new varno5_pipeline{}};
    __vkFramebuffer framebuffer{};
    __vkRenderPass renderPass{};
    Words baked{0x08010800, 0x1234};
    std::vector<VkBuffer> buffers;
    std::vector<VkDeviceMemory> memories;
    /* The chip-table flag word a case changed, and its value before. */
    uint32_t *patchedFlags = nullptr;
    uint32_t savedFlags = 0;

    void open(uint32_t gpus, uint32_t cores, int row = 0, uint32_t coreEnable = 0xFF) {
        if (row == kNoEarlyCountRow) {
            row = -row;
            uint32_t &word = qxChipFeatureTable()[row].flags[HW_FEATURE_OCCLUSION_PARTIALS / 32];
            if (patchedFlags == nullptr) {
                patchedFlags = &word;
                savedFlags = word;
            }
            word &= ~(1u << (HW_FEATURE_OCCLUSION_PARTIALS % 32));
        }
        if (row == 0)
            row = cores > 1 ? kMultiCoreRow : 13;
        ASSERT_EQ(kal_gpu_testctl_set_chip_rows(row, 1), 0);
        /* The fixture's draws name no program: only their words are
         * judged, and the occlusion counts are scripted. */
        kal_shader_core_testctl_set_draws_executed(0);
        kal_gpu_testctl_set_gpu_count(gpus);
        kal_gpu_testctl_set_group_count(cores);
        kal_gpu_testctl_set_config_u32(72, coreEnable);
        instance = createInstance();
        uint32_t n = 1;
        VkPhysicalDevice physical = VK_NULL_HANDLE;
        ASSERT_GE(__vk_EnumeratePhysicalDevices(instance, &n, &physical), VK_SUCCESS);
        static const float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ci.queueCreateInfoCount = 1;
        ci.pQueueCreateInfos = &q;
        ASSERT_EQ(__vk_CreateDevice(physical, &ci, nullptr, &device), VK_SUCCESS);
        const varno5_queryLayout l = varno5_queryLayoutOf(dev());
        ASSERT_EQ(l.gpus, gpus) << "the device runs the combined mode over every GPU";
        ASSERT_EQ(l.cores, cores);
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        ASSERT_EQ(__vk_CreateCommandPool(device, &pci, nullptr, &cmdPool), VK_SUCCESS);
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = cmdPool;
        ai.commandBufferCount = 1;
        ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &cb), VK_SUCCESS);
        pipeline.kind = __VK_PIPELINE_KIND_GRAPHICS;
        pipeline.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        pipeline.dynamicStateMask = __VK_DYNAMIC_VIEWPORT | __VK_DYNAMIC_SCISSOR;
        chipPipeline->draw.stateWords = baked.data();
        chipPipeline->draw.stateWordCount = static_cast<uint32_t>(baked.size());
        chipPipeline->draw.baseVertexReg = 0x0810;
        chipPipeline->draw.ready = VARNO5_DRAW_READY;
        pipeline.chipPipeline = chipPipeline.get();
        framebuffer.width = 64;
        framebuffer.height = 32;
    }
    void TearDown() override {
        for (VkBuffer b : buffers)
            __vk_DestroyBuffer(device, b, nullptr);
        for (VkDeviceMemory m : memories)
            __vk_FreeMemory(device, m, nullptr);
        if (cmdPool != VK_NULL_HANDLE)
            __vk_DestroyCommandPool(device, cmdPool, nullptr);
        if (device != VK_NULL_HANDLE)
            __vk_DestroyDevice(device, nullptr);
        if (instance != VK_NULL_HANDLE)
            __vk_DestroyInstance(instance, nullptr);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
        EXPECT_EQ(kal_gpu_testctl_dropped_memory_writes(), 0u);
        EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
        /* The chip table serves every later case of the process. */
        if (patchedFlags != nullptr) {
            *patchedFlags = savedFlags;
            patchedFlags = nullptr;
        }
    }
    __vkDevice *dev() const { return __vk_FromHandle<__vkDevice>(device); }
    __vkCommandBuffer *c() const { return __vk_FromHandle<__vkCommandBuffer>(cb); }

    VkQueryPool makePool(uint32_t count, VkQueryType type = VK_QUERY_TYPE_OCCLUSION) {
        VkQueryPoolCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        ci.queryType = type;
        ci.queryCount = count;
        VkQueryPool pool = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateQueryPool(device, &ci, nullptr, &pool), VK_SUCCESS);
        return pool;
    }
    static __vkQueryPool *of(VkQueryPool pool) { return __vk_FromHandle<__vkQueryPool>(pool); }
    static uint32_t resultBase(VkQueryPool pool) {
        const auto *b = __vk_FromHandle<__vkBuffer>(of(pool)->resultBuffer);
        return b->memory->gpuAddress + static_cast<uint32_t>(b->memoryOffset);
    }
    /* A buffer in mapped memory filled with 0xA5 bytes. */
    uint32_t *buffer(VkDeviceSize size, VkBuffer *out) {
        VkBufferCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        ci.size = size;
        ci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        EXPECT_EQ(__vk_CreateBuffer(device, &ci, nullptr, out), VK_SUCCESS);
        buffers.push_back(*out);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = size;
        VkDeviceMemory mem = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_AllocateMemory(device, &ai, nullptr, &mem), VK_SUCCESS);
        memories.push_back(mem);
        EXPECT_EQ(__vk_BindBufferMemory(device, *out, mem, 0), VK_SUCCESS);
        void *p = nullptr;
        EXPECT_EQ(__vk_MapMemory(device, mem, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
        std::memset(p, 0xA5, size);
        return static_cast<uint32_t *>(p);
    }

    void begin() {
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(__vk_BeginCommandBuffer(cb, &bi), VK_SUCCESS);
    }
    /* draws draws of the bound pipeline inside a pass without attachments,
     * between the begin and the end of query q. */
    void countedDraws(VkQueryPool pool, uint32_t q, uint32_t draws) {
        __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                             reinterpret_cast<VkPipeline>(&pipeline));
        c()->pass.renderPass = &renderPass;
        c()->pass.framebuffer = &framebuffer;
        __vk_CmdBeginQuery(cb, pool, q, 0);
        for (uint32_t i = 0; i < draws; ++i)
            __vk_CmdDraw(cb, 3, 1, 0, 0);
        __vk_CmdEndQuery(cb, pool, q);
        c()->pass.renderPass = nullptr;
        c()->pass.framebuffer = nullptr;
    }
    VkResult submitAndWait() {
        VkResult r = __vk_EndCommandBuffer(cb);
        if (r != VK_SUCCESS)
            return r;
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        VkQueue q = VK_NULL_HANDLE;
        __vk_GetDeviceQueue(device, 0, 0, &q);
        r = __vk_QueueSubmit(q, 1, &si, VK_NULL_HANDLE);
        return r == VK_SUCCESS ? __vk_QueueWaitIdle(q) : r;
    }
    /* The words of the last commit from the first load of register reg or
     * chip select (whichever comes first) on, count of them. */
    static Words wordsFrom(uint32_t first, size_t count) {
        const size_t n = kal_gpu_testctl_commit_count();
        EXPECT_GE(n, 1u);
        Words all(1u << 16);
        const int64_t got = kal_gpu_testctl_commit_words(n - 1, 0, all.data(), all.size());
        EXPECT_GT(got, 0);
        all.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
        for (size_t i = 0; i + 1 < all.size(); i += 2)
            if (all[i] == first)
                return Words(all.begin() + static_cast<long>(i),
                             all.begin() + static_cast<long>(std::min(all.size(), i + count)));
        return {};
    }
    static size_t occurrences(uint32_t word) {
        const size_t n = kal_gpu_testctl_commit_count();
        Words all(1u << 16);
        const int64_t got = kal_gpu_testctl_commit_words(n - 1, 0, all.data(), all.size());
        size_t seen = 0;
        for (int64_t i = 0; i + 1 < got; i += 2)
            seen += all[static_cast<size_t>(i)] == word ? 1 : 0;
        return seen;
    }
    /* Distinct per-draw sample counts for each GPU's cores; returns what
     * one draw adds over all of them. */
    static uint64_t setSamples(uint32_t gpus, uint32_t cores) {
        uint64_t sum = 0;
        for (uint32_t g = 0; g < gpus; ++g) {
            uint32_t perDraw[8];
            for (uint32_t k = 0; k < cores; ++k) {
                perDraw[k] = 1000u * (g + 1) + 37u * (k + 1);
                sum += perDraw[k];
            }
            kal_gpu_testctl_set_occlusion_samples(g, cores, perDraw);
        }
        return sum;
    }
};

/* The query's loads and chip selects, by their vocabulary names. */
constexpr uint32_t kLoadControl = icdtest::loadOne(HW_FE_OQ_CONTROL);
constexpr uint32_t kLoadAddress = icdtest::loadOne(HW_FE_OQ_ADDRESS);
constexpr uint32_t kLoadEnd = icdtest::loadOne(HW_FE_OQ_END);
constexpr uint32_t chipSelect(uint32_t cores) {
    return HW_CMD_CHIP_SELECT_HEADER | cores;
}

struct ControlCase {
    const char *name;
    int row;
    bool bindPipeline;
    uint32_t control;
};

class BeginWords : public OcclusionOnGpu, public ::testing::WithParamInterface<ControlCase> {};

/* One GPU and core: exactly the control load and the address of query 3. */
TEST_P(BeginWords, OfOneGpuAndCore) {
    const ControlCase &c = GetParam();
    open(1, 1, c.row);
    VkQueryPool pool = makePool(4);
    begin();
    if (c.bindPipeline)
        __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                             reinterpret_cast<VkPipeline>(&pipeline));
    __vk_CmdBeginQuery(cb, pool, 3, 0);
    __vk_CmdEndQuery(cb, pool, 3);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    EXPECT_EQ(wordsFrom(kLoadControl, 4),
              (Words{kLoadControl, c.control, kLoadAddress, resultBase(pool) + 4 * 3}));
    EXPECT_EQ(occurrences(kLoadControl), 1u);
    EXPECT_EQ(wordsFrom(kLoadEnd, 2), (Words{kLoadEnd, HW_FE_OQ_END_STOP}));
    __vk_DestroyQueryPool(device, pool, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Control, BeginWords,
    ::testing::Values(ControlCase{"EarlyCountWithAPipelineThatAllowsIt", 13, true, 7},
                      ControlCase{"NoPipelineBound", 13, false, 6},
                      ControlCase{"ChipWithoutTheEarlyCount", kNoEarlyCountRow, true, 6}),
    [](const ::testing::TestParamInfo<ControlCase> &i) { return std::string(i.param.name); });

// Every register an occlusion query loads on two GPUs of three cores each
// (chip selects, per-core partials), around a reset and counted draws, is
// one the hardware vocabulary names with a value that fits its fields. The
// fixture's own pipeline word (0x0800) is made up by the test and must be
// the only register found, which also shows the judge sees unnamed loads.
TEST_F(OcclusionOnGpu, QueriesLoadOnlyRegistersTheVocabularyNames) {
    open(2, 3);
    setSamples(2, 3); // the fixture's draws are not executed: their counts are scripted
    VkQueryPool pool = makePool(4);
    begin();
    __vk_CmdResetQueryPool(cb, pool, 0, 4);
    countedDraws(pool, 1, 2);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    EXPECT_EQ(icdtest::loadsOutsideTheVocabulary(), (std::vector<uint32_t>{0x0800}));
    __vk_DestroyQueryPool(device, pool, nullptr);
}

TEST_F(OcclusionOnGpu, BeginOnTwoGpusSelectsEachThenAll) {
    open(2, 1);
    VkQueryPool pool = makePool(3);
    begin();
    __vk_CmdBeginQuery(cb, pool, 1, 0);
    __vk_CmdEndQuery(cb, pool, 1);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    const uint32_t r0 = resultBase(pool);
    /* Query 1 of GPU g at (1 x 2 + g) x 4. */
    EXPECT_EQ(wordsFrom(chipSelect(1), 14),
              (Words{chipSelect(1), 0, kLoadControl, 6, kLoadAddress, r0 + 8, chipSelect(2), 0,
                     kLoadControl, 6, kLoadAddress, r0 + 12, chipSelect(HW_ALL_CORES), 0}));
    __vk_DestroyQueryPool(device, pool, nullptr);
}

TEST_F(OcclusionOnGpu, ThreeCoresTakeSixteenBytesPerGpu) {
    open(2, 3);
    VkQueryPool pool = makePool(3);
    EXPECT_EQ(of(pool)->occlusionBytes, 32u);
    begin();
    __vk_CmdBeginQuery(cb, pool, 2, 0);
    __vk_CmdEndQuery(cb, pool, 2);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    const Words w = wordsFrom(chipSelect(2), 6);
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[5], resultBase(pool) + (2 * 2 + 1) * 16);
    __vk_DestroyQueryPool(device, pool, nullptr);
}

TEST_F(OcclusionOnGpu, NoEnabledCoreLeavesOnlyTheChipSelects) {
    open(2, 1, kMultiCoreRow, 0);
    ASSERT_EQ(dev()->chipModule->coreMask, 0u);
    VkQueryPool pool = makePool(2);
    begin();
    __vk_CmdBeginQuery(cb, pool, 0, 0);
    __vk_CmdEndQuery(cb, pool, 0);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    EXPECT_EQ(wordsFrom(chipSelect(1), 4), (Words{chipSelect(1), 0, chipSelect(HW_ALL_CORES), 0}));
    EXPECT_EQ(occurrences(kLoadControl), 0u);
    EXPECT_EQ(occurrences(kLoadAddress), 0u);
    __vk_DestroyQueryPool(device, pool, nullptr);
}

/* The bound pipeline's tweak row sees the query record once per counting
 * GPU at begin and once at end; without a row nothing is called. */
std::vector<void *> g_marked;
VkResult markOf(void *record) {
    g_marked.push_back(record);
    return VK_SUCCESS;
}

TEST_F(OcclusionOnGpu, TweakRowMarksTheQueryAtBeginAndEnd) {
    const struct {
        uint32_t gpus;
        uint32_t coreEnable;
        size_t marks;
    } cases[] = {{1, 0xFF, 2}, {2, 0xFF, 3}, {2, 0, 1}};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.gpus) + " GPUs, enable " + std::to_string(k.coreEnable));
        open(k.gpus, 1, kMultiCoreRow, k.coreEnable);
        // The counts the GPU's draws give (the queries over them end with one).
        setSamples(k.gpus, 1);
        varno5_tweak_row row{};
        row.set = default_set;
        row.mark = markOf;
        chipPipeline->tweakRow = &row;
        g_marked.clear();
        VkQueryPool pool = makePool(2);
        begin();
        countedDraws(pool, 1, 1);
        ASSERT_EQ(submitAndWait(), VK_SUCCESS);
        EXPECT_EQ(g_marked, std::vector<void *>(k.marks, &of(pool)->records[1]));
        chipPipeline->tweakRow = nullptr;
        __vk_DestroyQueryPool(device, pool, nullptr);
        TearDown();
        cmdPool = VK_NULL_HANDLE;
        device = VK_NULL_HANDLE;
        instance = VK_NULL_HANDLE;
        kal_gpu_testctl_reset();
    }
}

TEST_F(OcclusionOnGpu, OtherQueryTypesWriteNoWords) {
    open(1, 1);
    for (VkQueryType type : {VK_QUERY_TYPE_TIMESTAMP, VK_QUERY_TYPE_PIPELINE_STATISTICS}) {
        SCOPED_TRACE(type);
        VkQueryPool pool = makePool(2, type);
        begin();
        __vk_CmdBeginQuery(cb, pool, 0, 0);
        __vk_CmdEndQuery(cb, pool, 0);
        ASSERT_EQ(submitAndWait(), VK_SUCCESS);
        EXPECT_EQ(occurrences(kLoadControl), 0u);
        EXPECT_EQ(occurrences(kLoadAddress), 0u);
        EXPECT_EQ(occurrences(kLoadEnd), 0u);
        EXPECT_EQ(__vk_GetEventStatus(device, of(pool)->records[0].event), VK_EVENT_RESET);
        __vk_DestroyQueryPool(device, pool, nullptr);
    }
}

TEST_F(OcclusionOnGpu, EndSetsOneEventPerViewAndNonePastThePool) {
    const struct {
        const char *name;
        uint32_t query;
        std::vector<VkResult> statuses; /* of queries 0..2 */
    } cases[] = {
        {"two views: the query and the next", 0, {VK_EVENT_SET, VK_EVENT_SET, VK_EVENT_RESET}},
        {"the pool's last query: no event past it",
         2,
         {VK_EVENT_RESET, VK_EVENT_RESET, VK_EVENT_SET}},
    };
    open(1, 1);
    setSamples(1, 1); // the count the GPU's draw gives
    __vkMultiviewSubpass subpass{{0, 1}, 2, 1, 0};
    __vkMultiview multiview{};
    multiview.enabled = 1;
    multiview.subpasses = &subpass;
    renderPass.multiview = &multiview;
    renderPass.subpassCount = 1;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        VkQueryPool pool = makePool(3);
        begin();
        countedDraws(pool, k.query, 1);
        EXPECT_EQ(c()->occlusionQueryActive, 0u);
        ASSERT_EQ(submitAndWait(), VK_SUCCESS);
        for (uint32_t q = 0; q < 3; ++q)
            EXPECT_EQ(__vk_GetEventStatus(device, of(pool)->records[q].event), k.statuses[q]) << q;
        __vk_DestroyQueryPool(device, pool, nullptr);
    }
}

struct GpusAndCores {
    uint32_t gpus, cores;
};

class OcclusionResults : public OcclusionOnGpu,
                         public ::testing::WithParamInterface<GpusAndCores> {};

/* Results of query 1 of 3 after two counted draws: the host read sums every
 * partial where the begin placed it, with and without availability. */
TEST_P(OcclusionResults, HostReadsTheSumTheGpuWrote) {
    const GpusAndCores p = GetParam();
    open(p.gpus, p.cores);
    const uint64_t perDraw = setSamples(p.gpus, p.cores);
    VkQueryPool pool = makePool(3);
    begin();
    __vk_CmdResetQueryPool(cb, pool, 0, 3);
    countedDraws(pool, 1, 2);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);

    /* Each partial is where the begin programmed its GPU's block. */
    const varno5_queryLayout l = varno5_queryLayoutOf(dev());
    const auto *mem = __vk_FromHandle<__vkDeviceMemory>(of(pool)->resultMemory);
    const auto *bytes = static_cast<const uint8_t *>(mem->cpuPointer);
    for (uint32_t g = 0; g < p.gpus; ++g)
        for (uint32_t k = 0; k < p.cores; ++k) {
            uint32_t v;
            std::memcpy(&v, bytes + (1 * p.gpus + g) * l.blockBytes + 4 * k, 4);
            EXPECT_EQ(v, 2 * (1000u * (g + 1) + 37u * (k + 1))) << g << " " << k;
        }

    const uint64_t expected = 2 * perDraw;
    uint64_t withAvailability[2] = {~0ull, ~0ull};
    EXPECT_EQ(
        __vk_GetQueryPoolResults(device, pool, 1, 1, sizeof withAvailability, withAvailability, 16,
                                 VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
        VK_SUCCESS);
    EXPECT_EQ(withAvailability[0], expected);
    EXPECT_EQ(withAvailability[1], 1u);
    uint32_t plain[2] = {0xA5A5A5A5u, 0xA5A5A5A5u};
    EXPECT_EQ(__vk_GetQueryPoolResults(device, pool, 1, 1, 4, plain, 4, VK_QUERY_RESULT_WAIT_BIT),
              VK_SUCCESS);
    EXPECT_EQ(plain[0], expected);
    EXPECT_EQ(plain[1], 0xA5A5A5A5u);
    /* Query 0 was reset and never ended. */
    uint32_t unended[2] = {7, 7};
    EXPECT_EQ(__vk_GetQueryPoolResults(device, pool, 0, 1, 8, unended, 8,
                                       VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_NOT_READY);
    EXPECT_EQ(unended[1], 0u);
    __vk_DestroyQueryPool(device, pool, nullptr);
}

/* The copy on the GPU: the sum of every partial as a 32- or 64-bit result
 * (one partial in 32 bits by a buffer copy, the rest by the query-result
 * kernel), availability after it when the stride leaves room; nothing
 * before the destination offset changes. */
TEST_P(OcclusionResults, CopyWritesTheSum) {
    const GpusAndCores p = GetParam();
    open(p.gpus, p.cores);
    const uint64_t perDraw = setSamples(p.gpus, p.cores);
    const uint32_t lo = static_cast<uint32_t>(3 * perDraw);
    const uint32_t hi = static_cast<uint32_t>((3 * perDraw) >> 32);
    const uint32_t k = 0xA5A5A5A5u;
    const struct {
        const char *name;
        VkQueryResultFlags flags;
        VkDeviceSize stride;
        Words expected; /* the four words at the destination */
    } cases[] = {
        {"32-bit with availability", VK_QUERY_RESULT_WITH_AVAILABILITY_BIT, 8, {lo, 1, k, k}},
        {"32-bit, stride 4: no room for availability",
         VK_QUERY_RESULT_WITH_AVAILABILITY_BIT,
         4,
         {lo, k, k, k}},
        {"32-bit without availability", VK_QUERY_RESULT_WAIT_BIT, 16, {lo, k, k, k}},
        {"64-bit", VK_QUERY_RESULT_64_BIT, 16, {lo, hi, k, k}},
        {"64-bit with availability",
         VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT,
         16,
         {lo, hi, 1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VkQueryPool pool = makePool(2);
        VkBuffer dst = VK_NULL_HANDLE;
        uint32_t *out = buffer(64, &dst);
        begin();
        __vk_CmdResetQueryPool(cb, pool, 0, 2);
        countedDraws(pool, 1, 3);
        __vk_CmdCopyQueryPoolResults(cb, pool, 1, 1, dst, 16, c.stride, c.flags);
        ASSERT_EQ(submitAndWait(), VK_SUCCESS);
        EXPECT_EQ(Words(out + 4, out + 8), c.expected);
        EXPECT_EQ(Words(out, out + 4), Words(4, k)) << "nothing before dstOffset";
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        __vk_DestroyQueryPool(device, pool, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(GpusByCores, OcclusionResults,
                         ::testing::Values(GpusAndCores{1, 1}, GpusAndCores{1, 3},
                                           GpusAndCores{2, 3}, GpusAndCores{2, 8}),
                         [](const ::testing::TestParamInfo<GpusAndCores> &i) {
                             return std::to_string(i.param.gpus) + "x" +
                                    std::to_string(i.param.cores);
                         });

/* A timestamp is one value where the core wrote it: its low word, or both
 * words with 64-bit results, copy with its availability. */
TEST_F(OcclusionOnGpu, TimestampCopiesItsValue) {
    open(1, 1);
    const struct {
        VkQueryResultFlags flags;
        VkResult result;
    } cases[] = {
        {VK_QUERY_RESULT_WITH_AVAILABILITY_BIT, VK_SUCCESS},
        {VK_QUERY_RESULT_64_BIT, VK_SUCCESS},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.flags);
        VkQueryPool pool = makePool(3, VK_QUERY_TYPE_TIMESTAMP);
        VkBuffer dst = VK_NULL_HANDLE;
        uint32_t *out = buffer(16, &dst);
        begin();
        __vk_CmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, 2);
        __vk_CmdCopyQueryPoolResults(cb, pool, 2, 1, dst, 0, 8, k.flags);
        ASSERT_EQ(submitAndWait(), k.result);
        if (k.result == VK_SUCCESS) {
            uint64_t stamp = 0;
            std::memcpy(&stamp,
                        static_cast<uint8_t *>(
                            __vk_FromHandle<__vkDeviceMemory>(of(pool)->resultMemory)->cpuPointer) +
                            16,
                        8);
            EXPECT_NE(stamp, 0u);
            const Words want =
                (k.flags & VK_QUERY_RESULT_64_BIT) != 0
                    ? Words{uint32_t(stamp), uint32_t(stamp >> 32), 0xA5A5A5A5u, 0xA5A5A5A5u}
                    : Words{uint32_t(stamp), 1, 0xA5A5A5A5u, 0xA5A5A5A5u};
            EXPECT_EQ(Words(out, out + 4), want);
        }
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        __vk_DestroyQueryPool(device, pool, nullptr);
    }
}

TEST_F(OcclusionOnGpu, PoolHoldsEveryGpusBlocks) {
    open(4, 8);
    VkQueryPool pool = makePool(40);
    EXPECT_EQ(of(pool)->occlusionBytes, 4u * 32u);
    const auto *mem = __vk_FromHandle<__vkDeviceMemory>(of(pool)->resultMemory);
    EXPECT_GE(mem->allocatedSize, 40u * 128u);
    __vk_DestroyQueryPool(device, pool, nullptr);
}

TEST_F(OcclusionOnGpu, ResetClearsEveryPartialOfTheRange) {
    open(2, 3);
    VkQueryPool pool = makePool(3);
    auto *bytes = static_cast<uint8_t *>(
        __vk_FromHandle<__vkDeviceMemory>(of(pool)->resultMemory)->cpuPointer);
    std::memset(bytes, 0x5A, 3 * 32);
    begin();
    __vk_CmdResetQueryPool(cb, pool, 1, 2);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 32), std::vector<uint8_t>(32, 0x5A));
    EXPECT_EQ(std::vector<uint8_t>(bytes + 32, bytes + 96), std::vector<uint8_t>(64, 0));
    __vk_DestroyQueryPool(device, pool, nullptr);
}

} // namespace
