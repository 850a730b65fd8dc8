// The simulated GPU's bookkeeping through the loader under the validation
// layer, on every kind of chip row (the row is the program's parameter):
// - work that waits on the GPU for something only the host will write (a
//   timeline semaphore value signalled with vkSignalSemaphore, an event set
//   with vkSetEvent) is held until the host writes it: before that its fill
//   has not touched the buffer and its fence is not signalled;
// - timestamps are written when the GPU reaches them, from its clock, so a
//   timestamp behind a wait on the host is later by the time the host kept
//   it waiting; queue families report the clock's valid bits and period;
// - an occlusion query over draws the GPU did not execute is never reported
//   available with a count: the device is lost and the query stays
//   unavailable (once the GPU executes draws, the count is the samples);
// - a draw the GPU cannot run is logged and loses the device: the
//   submission or its fence wait, and a waiting query read, report
//   VK_ERROR_DEVICE_LOST;
// - the simulator's logs and the heap stay flat over 1,000 device cycles.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "../glsl_spirv.h"
#include "loader_commands.h"
#include "loader_draw_pipeline.h"
#include "loader_triangle_pipeline.h"
#include "loader_validation_fixture.h"

namespace {

/* This program runs with the chip row in its environment; the loader finds
 * the driver through this build's manifest. */
void useThisDriver() {
    setenv("VK_DRIVER_FILES", ICDCORE_MANIFEST, 1);
    setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1);
}

constexpr VkDeviceSize kBytes = 1024;
constexpr uint32_t kFill = 0x5A5A1234u;

/* How the work waits and how the host releases it. */
enum class Gate { TimelineSemaphore, Event };

struct Case {
    const char *name;
    Gate gate;
};

const Case kCases[] = {
    {"timeline_semaphore_signalled_by_host", Gate::TimelineSemaphore},
    {"event_set_by_host", Gate::Event},
};

/* A validated device with timeline semaphores and precise occlusion
 * queries, and the helpers the cases share. */
class Executor : public loadertest::ValidatedDevice {
  protected:
    VkPhysicalDeviceVulkan12Features features12{};
    VkPhysicalDeviceFeatures2 features2{};
    void configure() override { useThisDriver(); }
    const void *deviceFeatures() const override {
        auto *f12 = const_cast<VkPhysicalDeviceVulkan12Features *>(&features12);
        f12->sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        f12->timelineSemaphore = VK_TRUE;
        auto *f2 = const_cast<VkPhysicalDeviceFeatures2 *>(&features2);
        f2->sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        f2->pNext = f12;
        f2->features.occlusionQueryPrecise = VK_TRUE;
        return f2;
    }
    VkPhysicalDevice physical() {
        VkPhysicalDevice pd = VK_NULL_HANDLE;
        uint32_t n = 1;
        get<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &pd);
        return pd;
    }
    VkQueue queue0() {
        VkQueue queue = VK_NULL_HANDLE;
        dev<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);
        return queue;
    }
    VkQueryPool queryPool(VkQueryType type, uint32_t count) {
        VkQueryPoolCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        ci.queryType = type;
        ci.queryCount = count;
        VkQueryPool pool = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &ci, nullptr, &pool),
                  VK_SUCCESS);
        return pool;
    }
    VkFence fence() {
        VkFenceCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence f = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateFence>("vkCreateFence")(device, &fci, nullptr, &f), VK_SUCCESS);
        return f;
    }
    VkEvent event() {
        VkEventCreateInfo eci{};
        eci.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
        VkEvent e = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateEvent>("vkCreateEvent")(device, &eci, nullptr, &e), VK_SUCCESS);
        return e;
    }
    VkResult submit(VkCommandBuffer cb, VkFence f) {
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        return dev<PFN_vkQueueSubmit>("vkQueueSubmit")(queue0(), 1, &si, f);
    }
};

/* Work submitted behind a gate only the host opens: a fill of a
 * host-visible buffer, its fence, and the timeline semaphore or event. */
class HostWait : public Executor, public ::testing::WithParamInterface<Case> {
  protected:
    static constexpr uint64_t waitValue = 3;
    VkQueue queue = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void *mapped = nullptr;
    VkSemaphore timeline = VK_NULL_HANDLE;
    VkEvent event = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;

    bool filled(uint32_t value) const {
        const auto *w = static_cast<const uint32_t *>(mapped);
        for (size_t i = 0; i < kBytes / 4; ++i)
            if (w[i] != value)
                return false;
        return true;
    }

    /* Submits the gated fill with the fence. */
    void submitGated(const Case &c) {
        queue = queue0();
        ASSERT_NE(queue, VK_NULL_HANDLE);

        // A host-visible buffer the work fills.
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = kBytes;
        bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        ASSERT_EQ(dev<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bci, nullptr, &buffer),
                  VK_SUCCESS);
        VkMemoryRequirements req{};
        dev<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, buffer,
                                                                                &req);
        VkPhysicalDevice pd = physical();
        VkPhysicalDeviceMemoryProperties mp{};
        get<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pd,
                                                                                            &mp);
        const VkMemoryPropertyFlags want =
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        uint32_t type = UINT32_MAX;
        for (uint32_t i = 0; i < mp.memoryTypeCount && type == UINT32_MAX; ++i)
            if ((req.memoryTypeBits >> i & 1u) != 0 &&
                (mp.memoryTypes[i].propertyFlags & want) == want)
                type = i;
        ASSERT_NE(type, UINT32_MAX);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = type;
        ASSERT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &ai, nullptr, &memory),
                  VK_SUCCESS);
        ASSERT_EQ(dev<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, buffer, memory, 0),
                  VK_SUCCESS);
        ASSERT_EQ(dev<PFN_vkMapMemory>("vkMapMemory")(device, memory, 0, kBytes, 0, &mapped),
                  VK_SUCCESS);
        std::memset(mapped, 0, kBytes);

        if (c.gate == Gate::TimelineSemaphore) {
            VkSemaphoreTypeCreateInfo sti{};
            sti.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
            sti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
            VkSemaphoreCreateInfo sci{};
            sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
            sci.pNext = &sti;
            ASSERT_EQ(
                dev<PFN_vkCreateSemaphore>("vkCreateSemaphore")(device, &sci, nullptr, &timeline),
                VK_SUCCESS);
        } else {
            VkEventCreateInfo eci{};
            eci.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
            ASSERT_EQ(dev<PFN_vkCreateEvent>("vkCreateEvent")(device, &eci, nullptr, &event),
                      VK_SUCCESS);
        }

        loadertest::beginPrimary(gdpa, device, &pool, &cb);
        ASSERT_NE(cb, VK_NULL_HANDLE);
        if (c.gate == Gate::Event)
            dev<PFN_vkCmdWaitEvents>("vkCmdWaitEvents")(cb, 1, &event, VK_PIPELINE_STAGE_HOST_BIT,
                                                        VK_PIPELINE_STAGE_TRANSFER_BIT, 0, nullptr,
                                                        0, nullptr, 0, nullptr);
        dev<PFN_vkCmdFillBuffer>("vkCmdFillBuffer")(cb, buffer, 0, kBytes, kFill);
        ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);

        VkFenceCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        ASSERT_EQ(dev<PFN_vkCreateFence>("vkCreateFence")(device, &fci, nullptr, &fence),
                  VK_SUCCESS);

        const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        VkTimelineSemaphoreSubmitInfo tsi{};
        tsi.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
        tsi.waitSemaphoreValueCount = 1;
        tsi.pWaitSemaphoreValues = &waitValue;
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        if (c.gate == Gate::TimelineSemaphore) {
            si.pNext = &tsi;
            si.waitSemaphoreCount = 1;
            si.pWaitSemaphores = &timeline;
            si.pWaitDstStageMask = &stage;
        }
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        ASSERT_EQ(dev<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, fence), VK_SUCCESS);
    }

    /* The host writes what the work waits for. */
    void release(const Case &c) {
        if (c.gate == Gate::TimelineSemaphore) {
            VkSemaphoreSignalInfo ssi{};
            ssi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO;
            ssi.semaphore = timeline;
            ssi.value = waitValue;
            ASSERT_EQ(dev<PFN_vkSignalSemaphore>("vkSignalSemaphore")(device, &ssi), VK_SUCCESS);
        } else {
            ASSERT_EQ(dev<PFN_vkSetEvent>("vkSetEvent")(device, event), VK_SUCCESS);
        }
    }

    void releaseObjects() {
        dev<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
        dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
        if (timeline != VK_NULL_HANDLE)
            dev<PFN_vkDestroySemaphore>("vkDestroySemaphore")(device, timeline, nullptr);
        if (event != VK_NULL_HANDLE)
            dev<PFN_vkDestroyEvent>("vkDestroyEvent")(device, event, nullptr);
        dev<PFN_vkUnmapMemory>("vkUnmapMemory")(device, memory);
        dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, buffer, nullptr);
        dev<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
        buffer = VK_NULL_HANDLE;
        memory = VK_NULL_HANDLE;
        mapped = nullptr;
        timeline = VK_NULL_HANDLE;
        event = VK_NULL_HANDLE;
        pool = VK_NULL_HANDLE;
        cb = VK_NULL_HANDLE;
        fence = VK_NULL_HANDLE;
    }
};

TEST_P(HostWait, WorkAndFenceWaitForTheHost) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    const Case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(submitGated(c));

    // Nothing the host has written lets the work on yet.
    auto getFenceStatus = dev<PFN_vkGetFenceStatus>("vkGetFenceStatus");
    EXPECT_EQ(getFenceStatus(device, fence), VK_NOT_READY);
    EXPECT_EQ(dev<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, 0),
              VK_TIMEOUT);
    EXPECT_TRUE(filled(0)) << "the fill ran before the host released it";
    EXPECT_GE(kal_gpu_testctl_waiting_work(), 1u);
    if (c.gate == Gate::TimelineSemaphore) {
        // A value below the one waited for does not release it either.
        VkSemaphoreSignalInfo below{};
        below.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO;
        below.semaphore = timeline;
        below.value = waitValue - 1;
        ASSERT_EQ(dev<PFN_vkSignalSemaphore>("vkSignalSemaphore")(device, &below), VK_SUCCESS);
        EXPECT_EQ(dev<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, 0),
                  VK_TIMEOUT);
        EXPECT_TRUE(filled(0)) << "the fill ran at a value below the one waited for";
    }

    // The host writes what the work waits for.
    ASSERT_NO_FATAL_FAILURE(release(c));
    EXPECT_EQ(dev<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, UINT64_MAX),
              VK_SUCCESS);
    EXPECT_TRUE(filled(kFill));
    EXPECT_EQ(dev<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_waiting_work(), 0u);
    EXPECT_EQ(kal_gpu_testctl_hung_waits(), 0u);

    releaseObjects();
}

/* Threads of this process. */
size_t threadCount() {
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

/* What the waits on the whole queue or device do while the gate stays
 * shut: a fence wait with a finite timeout gives VK_TIMEOUT after it; the
 * idle waits (no timeout) return once the host opens the gate from another
 * thread, with the work done, never before; destroying the device after
 * that returns, and neither a gated run nor the destruction leaves a
 * thread behind. */
enum class Idle { Queue, Device };

TEST_P(HostWait, IdleWaitsReturnOnceTheHostWritesLate) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    const Case &c = GetParam();
    /* Threads once the first gated run is over (the shader core's pool
     * and the simulator's watcher start with the first work). */
    size_t threadsAfterFirst = 0;
    for (const Idle idle : {Idle::Queue, Idle::Device}) {
        SCOPED_TRACE(idle == Idle::Queue ? "vkQueueWaitIdle" : "vkDeviceWaitIdle");
        ASSERT_NO_FATAL_FAILURE(submitGated(c));
        constexpr uint64_t kTimeoutNs = 30000000; /* 30 ms */
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(
            dev<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, kTimeoutNs),
            VK_TIMEOUT);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::nanoseconds(kTimeoutNs));
        EXPECT_TRUE(filled(0)) << "the fill ran before the host released it";

        std::atomic<bool> opening{false};
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            opening = true;
            release(c);
        });
        const VkResult idled = idle == Idle::Queue
                                   ? dev<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue)
                                   : dev<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
        const bool openedFirst = opening.load();
        late.join();
        EXPECT_EQ(idled, VK_SUCCESS);
        EXPECT_TRUE(openedFirst) << "the idle wait returned while the gate was shut";
        EXPECT_TRUE(filled(kFill));
        EXPECT_EQ(dev<PFN_vkGetFenceStatus>("vkGetFenceStatus")(device, fence), VK_SUCCESS);
        EXPECT_EQ(kal_gpu_testctl_waiting_work(), 0u);
        releaseObjects();
        if (threadsAfterFirst == 0)
            threadsAfterFirst = threadCount();
        else
            EXPECT_LE(threadCount(), threadsAfterFirst) << "a thread per gated run";
    }
    get<PFN_vkDestroyDevice>("vkDestroyDevice")(device, nullptr);
    device = VK_NULL_HANDLE;
    EXPECT_EQ(kal_gpu_testctl_waiting_work(), 0u);
    EXPECT_LE(threadCount(), threadsAfterFirst) << "threads left behind by the device";
}

INSTANTIATE_TEST_SUITE_P(Gates, HostWait, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// Timestamps come from the GPU's clock when the GPU reaches them. The one
// behind a wait on an event the host sets 20 ms later is not available
// before the host sets the event, and is later than the one before the
// wait by at least those 20 ms (recording both at once would give two
// nearly equal times) and by at most the host's time from submission to
// the fence. The queue family reports the clock's 64 valid bits.
TEST_F(Executor, TimestampsFollowExecution) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    uint32_t families = 1;
    VkQueueFamilyProperties family{};
    get<PFN_vkGetPhysicalDeviceQueueFamilyProperties>("vkGetPhysicalDeviceQueueFamilyProperties")(
        physical(), &families, &family);
    ASSERT_EQ(families, 1u);
    EXPECT_EQ(family.timestampValidBits, 64u);
    VkPhysicalDeviceProperties props{};
    get<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(physical(), &props);
    ASSERT_GT(props.limits.timestampPeriod, 0.0f);
    EXPECT_TRUE(props.limits.timestampComputeAndGraphics);

    VkQueryPool pool = queryPool(VK_QUERY_TYPE_TIMESTAMP, 2);
    VkEvent gate = event();
    VkCommandPool cmdPool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    loadertest::beginPrimary(gdpa, device, &cmdPool, &cb);
    ASSERT_NE(cb, VK_NULL_HANDLE);
    auto writeTimestamp = dev<PFN_vkCmdWriteTimestamp>("vkCmdWriteTimestamp");
    dev<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 2);
    writeTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, 0);
    dev<PFN_vkCmdWaitEvents>("vkCmdWaitEvents")(cb, 1, &gate, VK_PIPELINE_STAGE_HOST_BIT,
                                                VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0,
                                                nullptr, 0, nullptr);
    writeTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, 1);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
    VkFence done = fence();
    const auto submittedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(submit(cb, done), VK_SUCCESS);

    auto getResults = dev<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults");
    uint64_t second[2] = {};
    EXPECT_EQ(getResults(device, pool, 1, 1, sizeof second, second, sizeof second,
                         VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_NOT_READY);
    EXPECT_EQ(second[1], 0u) << "the timestamp behind the wait is available before the GPU ran";
    const auto hold = std::chrono::milliseconds(20);
    std::this_thread::sleep_for(hold);
    ASSERT_EQ(dev<PFN_vkSetEvent>("vkSetEvent")(device, gate), VK_SUCCESS);
    ASSERT_EQ(dev<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &done, VK_TRUE, UINT64_MAX),
              VK_SUCCESS);
    const auto finishedAt = std::chrono::steady_clock::now();

    uint64_t stamps[2] = {};
    ASSERT_EQ(getResults(device, pool, 0, 2, sizeof stamps, stamps, sizeof stamps[0],
                         VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
              VK_SUCCESS);
    ASSERT_GT(stamps[1], stamps[0]);
    const double nanos = double(stamps[1] - stamps[0]) * props.limits.timestampPeriod;
    EXPECT_GE(nanos, double(std::chrono::nanoseconds(hold).count()))
        << "the second timestamp was not taken when the GPU ran past the wait";
    // The period converts ticks to the time that passed: both stamps lie
    // between the submission and the fence.
    EXPECT_LE(
        nanos,
        double(
            std::chrono::duration_cast<std::chrono::nanoseconds>(finishedAt - submittedAt).count()))
        << "the timestamp period does not match the GPU clock";

    dev<PFN_vkDestroyFence>("vkDestroyFence")(device, done, nullptr);
    dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cmdPool, nullptr);
    dev<PFN_vkDestroyEvent>("vkDestroyEvent")(device, gate, nullptr);
    dev<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, pool, nullptr);
}

// A precise occlusion query over four draws of 1,024 samples each (the
// triangle over half of the 64x32 framebuffer): the count is never
// reported available as anything but the 4,096 samples that passed. A GPU
// that does not execute the draws has no count: the device is lost (a
// device fault with its reason) and the query stays unavailable.
TEST_F(Executor, OcclusionQueryIsTheSamplesOrADeviceFault) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    loadertest::TrianglePipeline triangle;
    ASSERT_NO_FATAL_FAILURE(triangle.make(gdpa, device));
    VkQueryPool pool = queryPool(VK_QUERY_TYPE_OCCLUSION, 1);
    VkCommandPool cmdPool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    loadertest::beginPrimary(gdpa, device, &cmdPool, &cb);
    ASSERT_NE(cb, VK_NULL_HANDLE);
    dev<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 1);
    triangle.beginPass(cb);
    dev<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, 0, VK_QUERY_CONTROL_PRECISE_BIT);
    constexpr uint32_t kDraws = 4;
    for (uint32_t i = 0; i < kDraws; ++i)
        dev<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
    dev<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, 0);
    dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
    VkFence done = fence();
    // A device that faults on the query refuses the rest of the submission
    // or fails the wait for it.
    const size_t drawsBefore = kal_shader_core_testctl_draws();
    const VkResult submitted = submit(cb, done);
    const VkResult waited =
        submitted != VK_SUCCESS
            ? submitted
            : dev<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &done, VK_TRUE, UINT64_MAX);

    uint64_t result[2] = {~0ull, ~0ull};
    const VkResult got = dev<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
        device, pool, 0, 1, sizeof result, result, sizeof result,
        VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
    const char *fault = kal_gpu_testctl_device_fault();
    // The newest generation's row runs these draws; draws the shader core
    // ran have their count: no fault.
    const char *row = std::getenv("KAL_GPU_CHIP_ROW");
    if (row != nullptr && std::string(row) == "13") {
        EXPECT_EQ(kal_shader_core_testctl_draws() - drawsBefore, kDraws);
    }
    if (kal_shader_core_testctl_draws() - drawsBefore == kDraws) {
        EXPECT_EQ(fault, nullptr) << fault;
    }
    if (fault == nullptr) {
        EXPECT_EQ(waited, VK_SUCCESS);
        EXPECT_EQ(got, VK_SUCCESS);
        EXPECT_EQ(result[0], uint64_t{kDraws} * 1024u);
        EXPECT_EQ(result[1], 1u);
    } else {
        EXPECT_EQ(waited, VK_ERROR_DEVICE_LOST);
        EXPECT_NE(got, VK_SUCCESS);
        EXPECT_EQ(result[1], 0u) << "a query without a count is reported available";
        // The first cause names the fault: the draw the GPU refused, or
        // the query over it.
        const std::string why(fault);
        EXPECT_TRUE(why.find("draw not run") != std::string::npos ||
                    why.find("occlusion query") != std::string::npos)
            << fault;
    }

    dev<PFN_vkDestroyFence>("vkDestroyFence")(device, done, nullptr);
    dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cmdPool, nullptr);
    dev<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, pool, nullptr);
    if (waited == VK_ERROR_DEVICE_LOST) {
        // The layer cannot see that the work of a lost device has ended:
        // it takes the fence and the command buffer for still in use.
        const char *inUse[] = {"VUID-vkDestroyFence-fence-01120",
                               "VUID-vkDestroyCommandPool-commandPool-00041"};
        complaints.erase(std::remove_if(complaints.begin(), complaints.end(),
                                        [&](const std::string &c) {
                                            for (const char *id : inUse)
                                                if (c.find(id) != std::string::npos)
                                                    return true;
                                            return false;
                                        }),
                         complaints.end());
    }
}

/* Drops the layer's complaints that the fence and command buffer of a lost
 * device are still in use: it cannot see that the lost work has ended. */
void forgiveLostWorkInUse(std::vector<std::string> *complaints) {
    const char *inUse[] = {"VUID-vkDestroyFence-fence-01120",
                           "VUID-vkDestroyCommandPool-commandPool-00041"};
    complaints->erase(std::remove_if(complaints->begin(), complaints->end(),
                                     [&](const std::string &c) {
                                         for (const char *id : inUse)
                                             if (c.find(id) != std::string::npos)
                                                 return true;
                                         return false;
                                     }),
                      complaints->end());
}

/* A colour target in a format the simulated GPU does not draw into. */
struct UnrunDrawCase {
    const char *name;
    VkFormat format;
    VkSampleCountFlagBits samples;
    const char *reason; /* the refusal's logged reason */
};

// The shader core draws every render-target format the words name, but one
// or four samples a pixel only: a 2-sample target (no row offers one) is the
// draw it cannot run.
const UnrunDrawCase kUnrunDraws[] = {
    {"two_samples_a_pixel", VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_2_BIT,
     "targets of 2 samples a pixel"},
};

class UnrunDraw : public Executor, public ::testing::WithParamInterface<UnrunDrawCase> {};

// A draw the simulated GPU cannot run is not skipped with success: the
// refusal is logged with its reason, the device is lost
// (VK_ERROR_DEVICE_LOST from the submission or the fence wait), and an
// occlusion query over the draw is never made available: reading it with
// VK_QUERY_RESULT_WAIT_BIT returns VK_ERROR_DEVICE_LOST instead of waiting
// for ever.
TEST_P(UnrunDraw, LosesTheDeviceAndEndsQueryWaits) {
    const UnrunDrawCase &c = GetParam();
    ASSERT_NE(device, VK_NULL_HANDLE);
    // The one complaint this misuse earns: the sample count is not offered.
    struct ForgiveSampleCount {
        std::vector<std::string> *complaints;
        ~ForgiveSampleCount() {
            complaints->erase(std::remove_if(complaints->begin(), complaints->end(),
                                             [](const std::string &m) {
                                                 return m.find("VUID-VkImageCreateInfo-samples-"
                                                               "02258") != std::string::npos;
                                             }),
                              complaints->end());
        }
    } forgive{&complaints};
    constexpr uint32_t kSide = 32;
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = c.format;
    ici.extent = {kSide, kSide, 1};
    ici.mipLevels = ici.arrayLayers = 1;
    ici.samples = c.samples;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    VkImage image = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image), VK_SUCCESS);
    VkMemoryRequirements req{};
    dev<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &req);
    VkPhysicalDeviceMemoryProperties mp{};
    get<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(physical(),
                                                                                        &mp);
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = req.size;
    while (mai.memoryTypeIndex < mp.memoryTypeCount &&
           (req.memoryTypeBits >> mai.memoryTypeIndex & 1u) == 0)
        ++mai.memoryTypeIndex;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mai, nullptr, &memory),
              VK_SUCCESS);
    ASSERT_EQ(dev<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, memory, 0),
              VK_SUCCESS);
    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = c.format;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view),
              VK_SUCCESS);
    VkAttachmentDescription attachment{};
    attachment.format = c.format;
    attachment.samples = c.samples;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sp{};
    sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sp.colorAttachmentCount = 1;
    sp.pColorAttachments = &ref;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.attachmentCount = 1;
    rci.pAttachments = &attachment;
    rci.subpassCount = 1;
    rci.pSubpasses = &sp;
    VkRenderPass pass = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rci, nullptr, &pass),
              VK_SUCCESS);
    VkFramebufferCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fci.renderPass = pass;
    fci.attachmentCount = 1;
    fci.pAttachments = &view;
    fci.width = fci.height = kSide;
    fci.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fci, nullptr, &framebuffer),
        VK_SUCCESS);
    const std::vector<uint32_t> vsWords =
        icdtest::glslToSpirv("#version 450\n"
                             "void main() {\n"
                             "  vec2 p = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);\n"
                             "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                             "}\n",
                             "vert");
    const std::vector<uint32_t> fsWords = icdtest::glslToSpirv("#version 450\n"
                                                               "layout(location = 0) out vec4 o;\n"
                                                               "void main() { o = vec4(0.5); }\n",
                                                               "frag");
    ASSERT_FALSE(vsWords.empty()) << "glslangValidator is needed";
    ASSERT_FALSE(fsWords.empty());
    VkShaderModule modules[2] = {};
    const std::vector<uint32_t> *words[2] = {&vsWords, &fsWords};
    for (int i = 0; i < 2; ++i) {
        VkShaderModuleCreateInfo mci{};
        mci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        mci.codeSize = words[i]->size() * 4;
        mci.pCode = words[i]->data();
        ASSERT_EQ(dev<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &mci, nullptr,
                                                                        &modules[i]),
                  VK_SUCCESS);
    }
    VkPipelineLayoutCreateInfo plci{};
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &plci, nullptr, &layout),
        VK_SUCCESS);
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT;
    VkPipeline pipeline = VK_NULL_HANDLE;
    drawkit::GraphicsPipelineState ps;
    ps.vertex = modules[0];
    ps.fragment = modules[1];
    ps.layout = layout;
    ps.pass = pass;
    ps.blends.assign(1, blend);
    ps.multisample.rasterizationSamples = c.samples;
    ASSERT_EQ(drawkit::createGraphicsPipeline(
                  dev<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines"), device, nullptr,
                  ps, &pipeline),
              VK_SUCCESS);

    VkQueryPool pool = queryPool(VK_QUERY_TYPE_OCCLUSION, 1);
    VkCommandPool cmdPool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    loadertest::beginPrimary(gdpa, device, &cmdPool, &cb);
    ASSERT_NE(cb, VK_NULL_HANDLE);
    dev<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 1);
    VkRenderPassBeginInfo rbi{};
    rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rbi.renderPass = pass;
    rbi.framebuffer = framebuffer;
    rbi.renderArea = {{0, 0}, {kSide, kSide}};
    dev<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
    dev<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    const VkViewport vp{0, 0, float(kSide), float(kSide), 0, 1};
    const VkRect2D all{{0, 0}, {kSide, kSide}};
    dev<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &vp);
    dev<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &all);
    dev<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, 0, 0);
    dev<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
    dev<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, 0);
    dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
    VkFence done = fence();

    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    ::testing::internal::CaptureStderr();
    const VkResult submitted = submit(cb, done);
    const VkResult waited =
        submitted != VK_SUCCESS
            ? submitted
            : dev<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &done, VK_TRUE, UINT64_MAX);
    uint64_t result[2] = {~0ull, ~0ull};
    const VkResult read = dev<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
        device, pool, 0, 1, sizeof result, result, sizeof result,
        VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(kal_shader_core_testctl_refused_draws() - refusedBefore, 1u);
    EXPECT_NE(std::string(kal_shader_core_testctl_last_refusal()).find(c.reason), std::string::npos)
        << kal_shader_core_testctl_last_refusal();
    EXPECT_NE(log.find(std::string("kal: simulated GPU refused a draw: ") + c.reason),
              std::string::npos)
        << log;
    const char *fault = kal_gpu_testctl_device_fault();
    ASSERT_NE(fault, nullptr) << "a refused draw left the device running";
    EXPECT_NE(std::string(fault).find(std::string("draw not run: ") + c.reason), std::string::npos)
        << fault;
    EXPECT_EQ(waited, VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(read, VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(result[0], ~0ull) << "a query over a draw not run got a count";

    dev<PFN_vkDestroyFence>("vkDestroyFence")(device, done, nullptr);
    dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cmdPool, nullptr);
    dev<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, pool, nullptr);
    dev<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
    dev<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
    for (VkShaderModule m : modules)
        dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
    dev<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
    dev<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
    dev<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
    dev<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
    forgiveLostWorkInUse(&complaints);
}

INSTANTIATE_TEST_SUITE_P(Targets, UnrunDraw, ::testing::ValuesIn(kUnrunDraws),
                         [](const ::testing::TestParamInfo<UnrunDrawCase> &i) {
                             return std::string(i.param.name);
                         });

/* What the simulator's logs hold and the heap in use. */
struct Footprint {
    size_t blocks = 0, bytes = 0, heap = 0;
};

Footprint footprint() {
    Footprint f;
    kal_gpu_testctl_log_footprint(&f.blocks, &f.bytes);
    f.heap = mallinfo2().uordblks;
    return f;
}

// 400 cycles of a device that submits work and is destroyed: after the
// first 100 the simulator's logs hold no more than they did then (they
// keep one device's life at most), and the heap in use (exact bytes, not
// pages) grows by at most 256 KB in the 300 cycles after, a leak of some
// 850 bytes a cycle. The validation layer keeps some state of its own: a
// few KB over 900 cycles here.
TEST_F(Executor, LogsAndHeapStayFlatOverDeviceCycles) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    get<PFN_vkDestroyDevice>("vkDestroyDevice")(device, nullptr);
    device = VK_NULL_HANDLE;
    const VkPhysicalDevice pd = physical();
    auto createDevice = get<PFN_vkCreateDevice>("vkCreateDevice");
    auto destroyDevice = get<PFN_vkDestroyDevice>("vkDestroyDevice");
    auto cycle = [&] {
        float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo dci{};
        dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &q;
        VkDevice d = VK_NULL_HANDLE;
        ASSERT_EQ(createDevice(pd, &dci, nullptr, &d), VK_SUCCESS);
        auto getQueue = reinterpret_cast<PFN_vkGetDeviceQueue>(gdpa(d, "vkGetDeviceQueue"));
        auto waitIdle = reinterpret_cast<PFN_vkQueueWaitIdle>(gdpa(d, "vkQueueWaitIdle"));
        VkQueue queue = VK_NULL_HANDLE;
        getQueue(d, 0, 0, &queue);
        EXPECT_EQ(waitIdle(queue), VK_SUCCESS);
        destroyDevice(d, nullptr);
    };
    constexpr int kWarm = 100, kCycles = 400;
    for (int i = 0; i < kWarm; ++i)
        ASSERT_NO_FATAL_FAILURE(cycle());
    const Footprint warm = footprint();
    ASSERT_GT(warm.blocks, 0u) << "the last device's requests are in the logs";
    std::printf("heap in use every 100 cycles: %zu", warm.heap);
    for (int i = kWarm; i < kCycles; ++i) {
        ASSERT_NO_FATAL_FAILURE(cycle());
        if ((i + 1) % 100 == 0)
            std::printf(" %zu", footprint().heap);
    }
    std::printf("\n");
    const Footprint after = footprint();
    EXPECT_LE(after.blocks, warm.blocks);
    EXPECT_LE(after.bytes, warm.bytes);
    constexpr size_t kHeapSlack = 256u << 10;
    EXPECT_LE(after.heap, warm.heap + kHeapSlack)
        << "heap in use grew from " << warm.heap << " to " << after.heap;
}

} // namespace
