// Pipeline barriers and events: the flags and exact words of barrier mask
// cases worked out here by hand, the event writes, and recording through
// the core's entry points with the GPU simulator carrying out the words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu_hw.h"
#include "kal_gpu_testctl.h"
#include "hw_expect.h"
#include "varno5_barrier.h"
#include "varno5_test_words.h"
#include "vk_device_fixture.h"
#include "vk_image.h"
#include "vk_sync.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace varno5_barrier_test {

namespace {

using Words = std::vector<uint32_t>;

using icdtest::hwCat;
using icdtest::hwLoad;
using icdtest::hwSameWords;
using icdtest::hwStall;
using icdtest::hwToken;

/* An emitter environment on a chip row with exactly the given features. */
struct Env {
    icdtest::Chip chip;
    varno5_cmdEnv env{};
    explicit Env(std::initializer_list<hw_feature> features, uint32_t combined = 0) {
        for (const hw_feature f : features)
            chip.set(f);
        env.row = &chip.row;
        env.coreMask = combined != 0 ? 0x3u : 0x1u;
        env.combined = combined;
        env.coreCount = combined != 0 ? 2u : 1u;
        env.cores[0] = 0;
        env.cores[1] = 1;
    }
};

template <typename F> Words collect(F f) {
    varno5_words count{nullptr, 0};
    f(&count);
    Words out(count.n + 1, 0xA5A5A5A5u);
    varno5_words w{out.data(), 0};
    f(&w);
    EXPECT_EQ(w.n, count.n);
    EXPECT_EQ(out.back(), 0xA5A5A5A5u) << "wrote past the counted words";
    out.pop_back();
    EXPECT_EQ(
        kal_cmdstream_decode(out.data(), out.size(), nullptr, 0, nullptr, 0, nullptr, nullptr),
        KAL_CMDSTREAM_OK);
    return out;
}

Words barrierWords(const varno5_cmdEnv &env, bool sync2, uint64_t S, uint64_t D, uint32_t A,
                   uint32_t B) {
    varno5_barrierFlags f{};
    if (sync2)
        varno5_barrierFlags2Of(&env, S, D, A, B, &f);
    else
        varno5_barrierFlagsOf(&env, static_cast<uint32_t>(S), static_cast<uint32_t>(D), A, B, &f);
    return collect([&](varno5_words *w) { varno5_emitBarrier(&env, &f, w); });
}

/* Words of the cross-core barrier of an environment. */
Words multiGpuSync(const varno5_cmdEnv &env) {
    return collect([&](varno5_words *w) { varno5_emitMultiGpuSync(&env, w); });
}

constexpr uint32_t kTop = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
constexpr uint32_t kColorOut = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
constexpr uint32_t kFragment = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
constexpr uint32_t kTransfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
constexpr uint32_t kHost = VK_PIPELINE_STAGE_HOST_BIT;
constexpr uint32_t kEarly = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
constexpr uint32_t kLate = VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
constexpr uint32_t kInputRead = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
constexpr uint32_t kShaderRead = VK_ACCESS_SHADER_READ_BIT;
constexpr uint32_t kShaderWrite = VK_ACCESS_SHADER_WRITE_BIT;
constexpr uint32_t kColorRead = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT;
constexpr uint32_t kColorWrite = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
constexpr uint32_t kDepthRead = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
constexpr uint32_t kDepthWrite = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
constexpr uint32_t kTransferRead = VK_ACCESS_TRANSFER_READ_BIT;
constexpr uint32_t kTransferWrite = VK_ACCESS_TRANSFER_WRITE_BIT;
constexpr uint32_t kHostWrite = VK_ACCESS_HOST_WRITE_BIT;
constexpr uint32_t kMemoryWrite = VK_ACCESS_MEMORY_WRITE_BIT;

/* Cache-flush values. */
constexpr uint32_t kFlushDepth = HW_FE_CACHE_FLUSH_DEPTH__MASK;
constexpr uint32_t kFlushColor = HW_FE_CACHE_FLUSH_COLOR__MASK;
constexpr uint32_t kFlushPixelEngine = HW_FE_CACHE_FLUSH_PIXEL_ENGINE__MASK;
constexpr uint32_t kFlushTexture = HW_FE_CACHE_FLUSH_TEXTURE__MASK;
constexpr uint32_t kFlushShaders = HW_FE_CACHE_FLUSH_SHADER_L1__MASK |
                                   HW_FE_CACHE_FLUSH_SHADER_L1_ALT__MASK |
                                   HW_FE_CACHE_FLUSH_SHADER__MASK;

/* Semaphore tokens: front end to pixel engine, its second form, front end
 * to BLT engine, and that with the multi-GPU prefix. */
const uint32_t kPeToken =
    hwToken(HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE, HW_FE_SEMAPHORE_SOURCE_FRONT_END);
const uint32_t kRasterToken =
    hwToken(HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE, HW_FE_SEMAPHORE_SOURCE_FRONT_END_ALT);
const uint32_t kBltToken =
    hwToken(HW_FE_SEMAPHORE_TARGET_BLT_ENGINE, HW_FE_SEMAPHORE_SOURCE_FRONT_END);
const uint32_t kBltPrefixToken =
    hwToken(HW_FE_SEMAPHORE_TARGET_BLT_ENGINE, HW_FE_SEMAPHORE_SOURCE_FRONT_END,
            HW_FE_SEMAPHORE_PREFIX_MULTI_GPU);

/* Building blocks of expected words. */
Words flush(uint32_t value) {
    return hwLoad(HW_FE_CACHE_FLUSH, value);
}
const Words kRsFlush = hwLoad(HW_RS_FLUSH, 1);
const Words kFePePair = hwCat({hwLoad(HW_FE_SEMAPHORE, kPeToken), hwStall(kPeToken)});
const Words kRasterPair =
    hwCat({hwLoad(HW_FE_SEMAPHORE, kRasterToken), hwLoad(HW_FE_SEMAPHORE_ALT, kRasterToken)});
const Words kBltLock = hwLoad(HW_BLT_LOCK, 1);
const Words kBltUnlock = hwLoad(HW_BLT_LOCK, 0);
/* The BLT engine's flush in its enable window. */
const Words kBltFlush = hwCat({kBltLock, hwLoad(HW_BLT_FLUSH, 1), kBltUnlock});
/* The front end -> BLT engine pair with token, in the enable window, the
 * core mask loaded first when cores is set. */
Words bltPair(uint32_t token, bool cores) {
    return hwCat({kBltLock, cores ? hwLoad(HW_BLT_CORE_MASK, 1) : Words{},
                  hwLoad(HW_FE_SEMAPHORE, token), hwStall(token), kBltUnlock});
}

// The mask cases: barriers that need nothing write nothing; the others get
// exactly the flush value, the pixel-engine flush and the pair that their
// masks and the chip's features call for.
TEST(BarrierWords, MaskCasesGiveExactWords) {
    struct Case {
        const char *name;
        std::initializer_list<hw_feature> features;
        bool sync2;
        uint64_t S, D;
        uint32_t A, B;
        Words expected;
    };
    const Case cases[] = {
        {"top of pipe, shader write", {}, false, kTop, kFragment, kShaderWrite, kShaderRead, {}},
        {"top of pipe, colour write", {}, true, kTop, kFragment, kColorWrite, kShaderRead, {}},
        {"fragment stage without writes",
         {},
         false,
         kFragment,
         kFragment,
         kShaderRead,
         kShaderRead,
         {}},
        // Colour write -> shader read: the colour flush, the resolve-engine
        // flush, the front end -> pixel engine pair.
        {"colour write to shader read",
         {},
         false,
         kColorOut,
         kFragment,
         kColorWrite,
         kShaderRead,
         hwCat({flush(kFlushColor), kRsFlush, kFePePair})},
        // On a BLT-engine chip the resolve-engine flush and the pair go
        // through the BLT enable window; with BLT_MULTI_CORE the core mask
        // is loaded in it.
        {"colour write to shader read, BLT engine",
         {HW_FEATURE_BLT_ENGINE},
         false,
         kColorOut,
         kFragment,
         kColorWrite,
         kShaderRead,
         hwCat({flush(kFlushColor), kBltFlush, bltPair(kBltPrefixToken, false)})},
        {"colour write to shader read, BLT engine, cores",
         {HW_FEATURE_BLT_ENGINE, HW_FEATURE_BLT_MULTI_CORE},
         false,
         kColorOut,
         kFragment,
         kColorWrite,
         kShaderRead,
         hwCat({flush(kFlushColor), kBltFlush, bltPair(kBltPrefixToken, true)})},
        // BLT_NO_FLUSH keeps flushes on the resolve engine.
        {"colour write, BLT engine without flushes",
         {HW_FEATURE_BLT_ENGINE, HW_FEATURE_BLT_NO_FLUSH},
         false,
         kColorOut,
         kFragment,
         kColorWrite,
         kShaderRead,
         hwCat({flush(kFlushColor), kRsFlush, bltPair(kBltPrefixToken, false)})},
        // Transfer write -> transfer read: shader caches and colour.
        {"transfer write to transfer read",
         {},
         false,
         kTransfer,
         kTransfer,
         kTransferWrite,
         kTransferRead,
         hwCat({flush(kFlushShaders | kFlushColor), kRsFlush, kFePePair})},
        {"transfer write to transfer read, sync2",
         {},
         true,
         kTransfer,
         kTransfer,
         kTransferWrite,
         kTransferRead,
         hwCat({flush(kFlushShaders | kFlushColor), kRsFlush, kFePePair})},
        // Depth write -> input attachment read (sync2): shader caches and
        // depth, the pixel engine too without BLT_MULTI_CORE; the texture
        // flush; a stall on a pre-varno5 chip, else the raster stall.
        {"depth write to input read, old chip",
         {},
         true,
         kLate,
         kFragment,
         kDepthWrite,
         kInputRead,
         hwCat({flush(kFlushShaders | kFlushPixelEngine | kFlushDepth), flush(kFlushTexture),
                kRsFlush, kFePePair})},
        {"depth write to input read, varno5 cores",
         {HW_FEATURE_VARNO5, HW_FEATURE_BLT_MULTI_CORE},
         true,
         kLate,
         kFragment,
         kDepthWrite,
         kInputRead,
         hwCat({flush(kFlushShaders | kFlushDepth), flush(kFlushTexture), kRsFlush, kRasterPair})},
        // Early fragment tests write depth too: they are a source stage.
        {"early fragment tests depth write",
         {},
         false,
         kEarly,
         kEarly,
         kDepthWrite,
         kDepthRead,
         hwCat({flush(kFlushDepth), kRsFlush})},
        // Host write -> shader read: input and texture flushes, stall.
        {"host write to shader read",
         {},
         false,
         kHost,
         kFragment,
         kHostWrite,
         kShaderRead,
         hwCat({flush(kFlushShaders | kFlushPixelEngine), flush(kFlushTexture), kFePePair})},
        // Transfer write -> colour attachment read: no stall, the raster
        // stall in its second pair form.
        {"transfer write to colour read, sync2",
         {HW_FEATURE_VARNO5, HW_FEATURE_BLT_MULTI_CORE},
         true,
         kTransfer,
         kColorOut,
         kTransferWrite,
         kColorRead,
         hwCat({flush(kFlushShaders | kFlushColor), kRsFlush, kRasterPair})},
        {"memory write to depth read",
         {},
         false,
         kFragment,
         kLate,
         kMemoryWrite,
         kDepthRead,
         hwCat({flush(kFlushDepth), kFePePair})},
    };
    for (const Case &c : cases) {
        Env e(c.features);
        EXPECT_TRUE(hwSameWords(barrierWords(e.env, c.sync2, c.S, c.D, c.A, c.B), c.expected))
            << c.name;
    }
}

// In the combined multi-GPU mode a colour write read by a shader or an
// input attachment synchronises the cores instead of writing the pair.
TEST(BarrierWords, CombinedModeUsesTheCrossCoreBarrier) {
    Env e({}, 1);
    const Words sync = multiGpuSync(e.env);
    ASSERT_FALSE(sync.empty());
    const Words colorFlush = hwCat({flush(kFlushColor), kRsFlush});
    EXPECT_TRUE(
        hwSameWords(barrierWords(e.env, false, kColorOut, kFragment, kColorWrite, kShaderRead),
                    hwCat({colorFlush, sync})));
    EXPECT_TRUE(
        hwSameWords(barrierWords(e.env, true, kColorOut, kFragment, kColorWrite, kShaderRead),
                    hwCat({colorFlush, sync})));
    // A colour write read by the transfer engine keeps the plain pair.
    EXPECT_TRUE(
        hwSameWords(barrierWords(e.env, false, kColorOut, kTransfer, kColorWrite, kTransferRead),
                    hwCat({colorFlush, kFePePair})));
    // Outside the combined mode the same masks get the pair.
    Env single({});
    EXPECT_TRUE(
        hwSameWords(barrierWords(single.env, false, kColorOut, kFragment, kColorWrite, kShaderRead),
                    hwCat({colorFlush, kFePePair})));
}

/* The memory write of an event: value to the u64 at address. */
Words eventWrite(uint32_t address, uint32_t value) {
    return hwCat({hwLoad(HW_FE_MEM_WRITE_ADDRESS, address), hwLoad(HW_FE_MEM_WRITE_HIGH, 0),
                  hwLoad(HW_FE_MEM_WRITE_LOW, value)});
}

// Event writes: six words at the top of the pipe; a pixel-side wait first
// for transfer, bottom-of-pipe and all-graphics stages (10, 14, 16 words).
TEST(EventWords, WriteAndItsWait) {
    const uint32_t address = 0x12340;
    struct Case {
        std::initializer_list<hw_feature> features;
        uint64_t stage;
        uint32_t value;
        Words expected;
    };
    const Words set = eventWrite(address, 1);
    const Words reset = eventWrite(address, 0);
    const Case cases[] = {
        {{}, kTop, 1, set},
        {{}, kFragment, 0, reset},
        {{}, kTransfer, 1, hwCat({kFePePair, set})},
        {{}, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 1, hwCat({kFePePair, set})},
        {{HW_FEATURE_BLT_ENGINE},
         VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT,
         1,
         hwCat({bltPair(kBltToken, false), set})},
        {{HW_FEATURE_BLT_ENGINE, HW_FEATURE_BLT_MULTI_CORE},
         kTransfer,
         0,
         hwCat({bltPair(kBltToken, true), reset})},
    };
    for (const Case &c : cases) {
        Env e(c.features);
        const Words got = collect(
            [&](varno5_words *w) { varno5_emitEventWrite(&e.env, c.stage, address, c.value, w); });
        EXPECT_TRUE(hwSameWords(got, c.expected)) << "stage " << c.stage;
    }
    Env e({HW_FEATURE_BLT_ENGINE, HW_FEATURE_BLT_MULTI_CORE});
    EXPECT_EQ(collect([&](varno5_words *w) {
                  varno5_emitEventWrite(&e.env, kTransfer, address, 1, w);
              }).size(),
              16u);
}

using icdtest::DeviceTest;

/* Recording through the core's entries on the stand-in device. */
class BarrierRecord : public DeviceTest {
  protected:
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    std::vector<VkEvent> events;
    size_t mark = 0; /* commits before the last submission */

    void SetUp() override {
        DeviceTest::SetUp();
        VkCommandPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        ASSERT_EQ(__vk_CreateCommandPool(device, &pi, nullptr, &pool), VK_SUCCESS);
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.commandBufferCount = 1;
        ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &cb), VK_SUCCESS);
    }
    void TearDown() override {
        for (VkEvent e : events)
            __vk_DestroyEvent(device, e, nullptr);
        __vk_FreeCommandBuffers(device, pool, 1, &cb);
        __vk_DestroyCommandPool(device, pool, nullptr);
        DeviceTest::TearDown();
    }
    VkEvent event() {
        VkEventCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
        VkEvent e = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateEvent(device, &ci, nullptr, &e), VK_SUCCESS);
        events.push_back(e);
        return e;
    }
    uint32_t slot(VkEvent e) {
        return __vki_HwFenceAddress(dev(), __vk_FromHandle<__vkEvent>(e)->hwFenceIndex);
    }
    void begin() {
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(__vk_BeginCommandBuffer(cb, &bi), VK_SUCCESS);
    }
    /* Ends, submits and waits until the GPU ran the words. */
    void submit() {
        ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        mark = kal_gpu_testctl_commit_count();
        ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
        ASSERT_EQ(__vk_QueueWaitIdle(queue()), VK_SUCCESS);
    }
    /* The words of every record of the commits from the first on. */
    static Words wordsSince(size_t first) {
        Words out;
        for (size_t i = first; i < kal_gpu_testctl_commit_count(); ++i) {
            kal_gpu_commit c{};
            if (kal_gpu_testctl_commit(i, &c) != 0)
                continue;
            for (uint32_t r = 0; r < c.recordCount; ++r) {
                const int64_t n = kal_gpu_testctl_commit_words(i, r, nullptr, 0);
                if (n <= 0)
                    continue;
                Words w(static_cast<size_t>(n));
                kal_gpu_testctl_commit_words(i, r, w.data(), w.size());
                out.insert(out.end(), w.begin(), w.end());
            }
        }
        return out;
    }
    /* The words the last submission committed. */
    Words submitted() const { return wordsSince(mark); }
    static bool contains(const Words &hay, const Words &needle) {
        return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
    }
};

// The GPU's event writes reach the slot the host reads: set by the GPU,
// vkGetEventStatus answers SET after the submission; reset, RESET.
TEST_F(BarrierRecord, GpuSetAndResetEventsAreSeenByTheHost) {
    const VkEvent a = event(), b = event();
    ASSERT_EQ(__vk_GetEventStatus(device, a), VK_EVENT_RESET);
    begin();
    __vk_CmdSetEvent(cb, a, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkDependencyInfo dep{};
    dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    __vk_CmdSetEvent2(cb, b, &dep);
    submit();
    EXPECT_EQ(__vk_GetEventStatus(device, a), VK_EVENT_SET);
    EXPECT_EQ(__vk_GetEventStatus(device, b), VK_EVENT_SET);
    const Words words = submitted();
    // The stand-in chip runs transfers on the BLT engine: the transfer
    // stage waits for it in its enable window.
    ASSERT_TRUE(varno5_feature(dev()->row3d, HW_FEATURE_BLT_ENGINE));
    ASSERT_FALSE(varno5_feature(dev()->row3d, HW_FEATURE_BLT_MULTI_CORE));
    EXPECT_TRUE(contains(words, hwCat({bltPair(kBltToken, false), eventWrite(slot(a), 1)})));
    // vkCmdSetEvent2 writes the event alone, without the wait.
    EXPECT_TRUE(contains(words, hwCat({hwLoad(HW_FE_MEM_WRITE_LOW, 1), eventWrite(slot(b), 1)})));

    ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    begin();
    __vk_CmdResetEvent(cb, a, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
    __vk_CmdResetEvent2(cb, b, VK_PIPELINE_STAGE_2_COPY_BIT);
    submit();
    EXPECT_EQ(__vk_GetEventStatus(device, a), VK_EVENT_RESET);
    EXPECT_EQ(__vk_GetEventStatus(device, b), VK_EVENT_RESET);
    // A reset at the top of the pipe is exactly the six-word write.
    const Words reset = submitted();
    const Words six = eventWrite(slot(a), 0);
    const auto at = std::search(reset.begin(), reset.end(), six.begin(), six.end());
    ASSERT_NE(at, reset.end());
    ASSERT_GE(at - reset.begin(), 4);
    EXPECT_NE(Words(at - 4, at), kFePePair);
}

// vkCmdWaitEvents on three events: one wait per event, in order, right
// before the barrier's words.
TEST_F(BarrierRecord, WaitEventsWaitsOnEachSlotBeforeTheBarrier) {
    const VkEvent e[3] = {event(), event(), event()};
    for (VkEvent x : e)
        ASSERT_EQ(__vk_SetEvent(device, x), VK_SUCCESS);
    begin();
    VkMemoryBarrier mb{};
    mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    __vk_CmdWaitEvents(cb, 3, e, kTransfer, kTransfer, 1, &mb, 0, nullptr, 0, nullptr);
    submit();
    const uint32_t wait =
        HW_CMD_WAIT_FENCE_HEADER | hw_cmd_wait_fence_unit(HW_CMD_WAIT_FENCE_UNIT_FRONT_END);
    const Words expected = {wait, slot(e[0]), wait, slot(e[1]), wait, slot(e[2])};
    EXPECT_TRUE(contains(submitted(), hwCat({expected, flush(kFlushShaders | kFlushColor)})));
}

// The GPU waits at an event until it is set: set by the host before the
// submission or by the stream before the wait, the wait passes; an event
// nothing set holds the work there until the host sets it later.
TEST_F(BarrierRecord, WaitPassesOnlyOnASetEvent) {
    enum Setter { kHostSets, kStreamSets, kNobody };
    struct Case {
        Setter setter;
    };
    for (const Case c : {Case{kHostSets}, Case{kStreamSets}, Case{kNobody}}) {
        const VkEvent e = event();
        if (c.setter == kHostSets) {
            ASSERT_EQ(__vk_SetEvent(device, e), VK_SUCCESS);
        }
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        begin();
        if (c.setter == kStreamSets)
            __vk_CmdSetEvent(cb, e, VK_PIPELINE_STAGE_TRANSFER_BIT);
        __vk_CmdWaitEvents(cb, 1, &e, kTransfer, kTransfer, 0, nullptr, 0, nullptr, 0, nullptr);
        const size_t before = kal_gpu_testctl_hung_waits();
        if (c.setter != kNobody) {
            submit();
            EXPECT_EQ(kal_gpu_testctl_hung_waits() - before, 0u) << c.setter;
            continue;
        }
        /* Unset, the wait holds the work (nothing runs past it) until the
         * host sets the event. */
        ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        VkFenceCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence f = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateFence(device, &fci, nullptr, &f), VK_SUCCESS);
        ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, f), VK_SUCCESS);
        EXPECT_EQ(__vk_WaitForFences(device, 1, &f, VK_TRUE, 0), VK_TIMEOUT);
        EXPECT_GE(kal_gpu_testctl_waiting_work(), 1u);
        EXPECT_EQ(kal_gpu_testctl_hung_waits() - before, 0u);
        ASSERT_EQ(__vk_SetEvent(device, e), VK_SUCCESS);
        EXPECT_EQ(__vk_WaitForFences(device, 1, &f, VK_TRUE, UINT64_MAX), VK_SUCCESS);
        __vk_DestroyFence(device, f, nullptr);
        ASSERT_EQ(__vk_QueueWaitIdle(queue()), VK_SUCCESS);
        EXPECT_EQ(kal_gpu_testctl_waiting_work(), 0u);
        EXPECT_EQ(kal_gpu_testctl_hung_waits() - before, 0u);
    }
}

// A barrier whose masks need nothing adds no word to the command buffer.
TEST_F(BarrierRecord, BarrierThatNeedsNothingWritesNothing) {
    begin();
    submit();
    const Words empty = submitted();
    ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    begin();
    VkMemoryBarrier mb{};
    mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    __vk_CmdPipelineBarrier(cb, kTop, kFragment, 0, 1, &mb, 0, nullptr, 0, nullptr);
    submit();
    EXPECT_EQ(submitted(), empty);
}

// An image kept with a shadow image is copied into it at a barrier whose
// destination access, ORed up to its image barrier, is not 0: the image's
// blocks, kept in two 64-bit parts, land whole in the shadow's one part (the
// two-part copy kernel on the simulated shader core); without destination
// access the shadow stays as it was.
TEST_F(BarrierRecord, ShadowImageCopyFollowsTheDestinationAccess) {
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.flags = VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT |
               VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK;
    ci.extent = {64, 32, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
               VK_IMAGE_USAGE_SAMPLED_BIT;
    VkImage handle = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateImage(device, &ci, nullptr, &handle), VK_SUCCESS);
    ASSERT_NE(__vk_FromHandle<__vkImage>(handle)->shadowImage, nullptr);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = __vk_FromHandle<__vkImage>(handle)->memorySize;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateMemory(device, &ai, nullptr, &mem), VK_SUCCESS);
    ASSERT_EQ(__vk_BindImageMemory(device, handle, mem, 0), VK_SUCCESS);

    const __vkImage *img = __vk_FromHandle<__vkImage>(handle);
    const __vkImage *shadow = img->shadowImage;
    ASSERT_EQ(img->formatInfo.words[__VK_FI_PARTS], 2u);
    const __vkImageLevel &lv = img->levels[0], &sl = shadow->levels[0];
    const uint32_t blocksX = 64 / 4, blocksY = 32 / 4;
    auto *bytes = static_cast<unsigned char *>(
        kal_gpu_testctl_gpu_to_cpu(img->memory->gpuAddress + img->bindOffset));
    auto *shadowBytes = static_cast<unsigned char *>(
        kal_gpu_testctl_gpu_to_cpu(shadow->memory->gpuAddress + shadow->bindOffset));
    ASSERT_NE(bytes, nullptr);
    ASSERT_NE(shadowBytes, nullptr);
    for (VkDeviceSize i = 0; i < 2 * lv.layerSize; ++i)
        bytes[i] = static_cast<unsigned char>(7 * i + i / 251);
    // Block (x, y) of the shadow is texel (x, y) of the image's block view:
    // part 0's 64 bits and then part 1's, each part laid out in the image's
    // tiles.
    ASSERT_NE(img->tilingMode, static_cast<uint32_t>(__VK_TILING_LINEAR));
    /* The surface as a BLT configuration word: stride, tiled, super-tiled. */
    const uint32_t config =
        hw_blt_src_config_stride(static_cast<uint32_t>(lv.rowPitch)) | hw_blt_src_config_tiled(1) |
        hw_blt_src_config_super_tiled(img->tilingMode == __VK_TILING_TILED_64 ? 1u : 0u);
    std::vector<unsigned char> want(sl.rowPitch * blocksY, 0xCD);
    for (uint32_t y = 0; y < blocksY; ++y)
        for (uint32_t x = 0; x < blocksX; ++x)
            for (uint32_t part = 0; part < 2; ++part)
                std::memcpy(
                    &want[y * sl.rowPitch + 16 * x + 8 * part],
                    bytes + part * lv.layerSize + kal_gpu_testctl_texel_offset(config, 8, x, y), 8);

    struct Case {
        VkAccessFlags memoryDst, imageDst;
        bool copied;
    };
    const Case cases[] = {
        {0, 0, false},
        {0, VK_ACCESS_SHADER_READ_BIT, true},
        // The access of the memory barriers before it counts too.
        {VK_ACCESS_SHADER_READ_BIT, 0, true},
    };
    for (const Case &c : cases) {
        std::memset(shadowBytes, 0xCD, want.size());
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        begin();
        VkMemoryBarrier mb{};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        mb.dstAccessMask = c.memoryDst;
        VkImageMemoryBarrier ib{};
        ib.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        ib.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        ib.dstAccessMask = c.imageDst;
        ib.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        ib.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        ib.image = handle;
        ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        __vk_CmdPipelineBarrier(cb, kTransfer, kFragment, 0, 1, &mb, 0, nullptr, 1, &ib);
        submit();
        EXPECT_EQ(std::memcmp(shadowBytes, want.data(), want.size()) == 0, c.copied)
            << c.memoryDst << " " << c.imageDst;
        if (!c.copied) {
            EXPECT_EQ(shadowBytes[0], 0xCD);
        }
    }
    __vk_DestroyImage(device, handle, nullptr);
    __vk_FreeMemory(device, mem, nullptr);
}

// After the shadow copies: the texture flush and the pair of the chip, or
// the cross-core barrier.
TEST(BarrierWords, ShadowTail) {
    Env plain({});
    EXPECT_TRUE(
        hwSameWords(collect([&](varno5_words *w) { varno5_emitShadowTail(&plain.env, 1, w); }),
                    hwCat({flush(kFlushShaders), kFePePair})));
    Env blt({HW_FEATURE_BLT_ENGINE});
    EXPECT_TRUE(
        hwSameWords(collect([&](varno5_words *w) { varno5_emitShadowTail(&blt.env, 1, w); }),
                    hwCat({flush(kFlushShaders), bltPair(kBltPrefixToken, false)})));
    Env combined({}, 1);
    EXPECT_TRUE(
        hwSameWords(collect([&](varno5_words *w) { varno5_emitShadowTail(&combined.env, 0, w); }),
                    hwCat({flush(kFlushShaders), multiGpuSync(combined.env)})));
}

} // namespace

} // namespace varno5_barrier_test
