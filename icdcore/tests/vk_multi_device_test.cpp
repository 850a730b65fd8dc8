/* Multi-device mode (one physical device per GPU): a device spans the
 * physical devices of its device group, opens a kernel context on each
 * one's GPU in device-index order, and each queue gets a sub-queue per
 * further physical device; idle waits and commits reach each GPU through
 * its own queue. Judged by the stand-in's request log. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kal_cmdstream.h"
#include "kal_gpu.h"
#include "kal_gpu_testctl.h"
#include "kal_request_cores.h"
#include "vk_buffer.h"
#include "vk_device_fixture.h"
#include "vk_sync.h"

namespace {

class MultiDevice : public icdtest::DeviceTest {
  protected:
    VkPhysicalDevice physicals[2] = {};

    void configure() override {
        setenv("TLM_VK_USE_MULTI_DEVICE", "1", 1);
        kal_gpu_testctl_set_gpu_count(2);
    }
    void SetUp() override {
        icdtest::DeviceTest::SetUp();
        uint32_t n = 2;
        ASSERT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, physicals), VK_SUCCESS);
        ASSERT_EQ(n, 2u);
    }
    void TearDown() override {
        icdtest::DeviceTest::TearDown();
        unsetenv("TLM_VK_USE_MULTI_DEVICE");
    }
    /* A device on physicals[on] with the group (indices into physicals;
     * none: no group info). */
    VkResult make(uint32_t on, const std::vector<uint32_t> &group, VkDevice *out) {
        std::vector<VkPhysicalDevice> members;
        for (uint32_t i : group)
            members.push_back(i < 2 ? physicals[i] : reinterpret_cast<VkPhysicalDevice>(&alloc));
        VkDeviceGroupDeviceCreateInfo g{};
        g.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_DEVICE_CREATE_INFO;
        g.physicalDeviceCount = static_cast<uint32_t>(members.size());
        g.pPhysicalDevices = members.data();
        physical = physicals[on];
        return createDevice(out, nullptr, group.empty() ? nullptr : &g);
    }
};

struct GroupCase {
    const char *name;
    uint32_t on;
    std::vector<uint32_t> group;
    std::vector<uint32_t> cores; /* of the contexts, in device-index order */
};

/* Each device's contexts lie on its physical devices' GPUs, and each
 * queue of device index k commits to the GPU of group member k: an idle
 * wait sends one signal event to each, in device-index order. */
TEST_F(MultiDevice, ContextsAndQueuesFollowTheGroup) {
    const GroupCase cases[] = {
        {"first alone", 0, {}, {0}},
        {"second alone", 1, {}, {1}},
        {"group of one", 1, {1}, {1}},
        {"group of two", 0, {0, 1}, {0, 1}},
        {"group of two in the other order", 1, {1, 0}, {1, 0}},
    };
    const int64_t contexts = kal_gpu_testctl_live_contexts();
    for (const GroupCase &c : cases) {
        const size_t first = kal_gpu_testctl_request_count();
        VkDevice d = VK_NULL_HANDLE;
        ASSERT_EQ(make(c.on, c.group, &d), VK_SUCCESS) << c.name;
        const __vkDevice *obj = __vk_FromHandle<__vkDevice>(d);
        EXPECT_EQ(icdtest::requestCores(qxHAL_ATTACH, first), c.cores) << c.name;
        EXPECT_EQ(kal_gpu_testctl_live_contexts(), contexts + int64_t(c.cores.size())) << c.name;
        EXPECT_EQ(obj->multiDevice, c.cores.size() > 1 ? 1u : 0u) << c.name;

        VkQueue handle = VK_NULL_HANDLE;
        __vk_GetDeviceQueue(d, 0, 0, &handle);
        __vkQueue *q = __vk_FromHandle<__vkQueue>(handle);
        ASSERT_NE(q, nullptr) << c.name;
        ASSERT_EQ(q->subQueueCount, c.cores.size() - 1) << c.name;
        EXPECT_EQ(q->primary, c.cores.size() > 1 ? 0u : 1u) << c.name;
        EXPECT_EQ(__vki_QueueOfDeviceIndex(q, 0), q);
        EXPECT_EQ(__vki_QueueOfDeviceIndex(q, uint32_t(c.cores.size())), nullptr) << c.name;
        for (uint32_t k = 0; k < q->subQueueCount; ++k) {
            const __vkQueue &s = q->subQueues[k];
            EXPECT_EQ(__vki_QueueOfDeviceIndex(q, k + 1), &s);
            EXPECT_EQ(s.deviceIndex, k + 1) << c.name;
            EXPECT_EQ(s.loaderMagic, 0u) << c.name << ": the application never sees it";
            EXPECT_EQ(s.familyIndex, q->familyIndex);
            EXPECT_EQ(s.device, q->device);
            EXPECT_NE(s.idleSignal, nullptr);
            EXPECT_EQ(s.totalReserve, q->totalReserve);
        }

        const size_t beforeIdle = kal_gpu_testctl_request_count();
        ASSERT_EQ(__vk_QueueWaitIdle(handle), VK_SUCCESS) << c.name;
        EXPECT_EQ(icdtest::requestCores(qxHAL_EVENT_COMMIT, beforeIdle), c.cores) << c.name;
        const size_t beforeDeviceIdle = kal_gpu_testctl_request_count();
        ASSERT_EQ(__vk_DeviceWaitIdle(d), VK_SUCCESS) << c.name;
        EXPECT_EQ(icdtest::requestCores(qxHAL_EVENT_COMMIT, beforeDeviceIdle), c.cores) << c.name;

        const int64_t signals = kal_gpu_testctl_live_signals();
        __vk_DestroyDevice(d, nullptr);
        EXPECT_EQ(kal_gpu_testctl_live_contexts(), contexts) << c.name;
        EXPECT_LT(kal_gpu_testctl_live_signals(), signals) << c.name;
    }
}

/* Groups the driver cannot form fail before anything is made. */
TEST_F(MultiDevice, GroupsThatCannotBeFormedAreRefused) {
    const struct {
        const char *name;
        uint32_t on;
        std::vector<uint32_t> group;
    } cases[] = {
        {"one device twice", 0, {0, 0}},
        {"without the creating device", 0, {1}},
        {"more than two", 0, {0, 1, 1}},
        {"a handle of no physical device", 0, {0, 2}},
    };
    const int64_t contexts = kal_gpu_testctl_live_contexts();
    const int64_t live = alloc.live;
    for (const auto &c : cases) {
        VkDevice d = VK_NULL_HANDLE;
        EXPECT_EQ(make(c.on, c.group, &d), VK_ERROR_INITIALIZATION_FAILED) << c.name;
        EXPECT_EQ(d, VK_NULL_HANDLE) << c.name;
        EXPECT_EQ(kal_gpu_testctl_live_contexts(), contexts) << c.name;
        EXPECT_EQ(alloc.live, live) << c.name;
    }
}

/* A failing allocation anywhere in the creation of a device of two
 * physical devices (its sub-queues included) fails it with nothing left. */
TEST_F(MultiDevice, AllocationFailuresLeaveNothing) {
    icdtest::CountingAllocator counting;
    VkDeviceGroupDeviceCreateInfo g{};
    g.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_DEVICE_CREATE_INFO;
    g.physicalDeviceCount = 2;
    g.pPhysicalDevices = physicals;
    VkDevice d = VK_NULL_HANDLE;
    ASSERT_EQ(createDevice(&d, &counting, &g), VK_SUCCESS);
    __vk_DestroyDevice(d, nullptr);
    const int64_t calls = counting.calls;
    ASSERT_GT(calls, 3);
    const int64_t contexts = kal_gpu_testctl_live_contexts();
    const int64_t signals = kal_gpu_testctl_live_signals();
    const int64_t nodes = kal_gpu_testctl_live_vidmem_nodes();
    for (int64_t n = 1; n <= calls; ++n) {
        icdtest::CountingAllocator failing;
        failing.failAt = n;
        d = VK_NULL_HANDLE;
        EXPECT_EQ(createDevice(&d, &failing, &g), VK_ERROR_OUT_OF_HOST_MEMORY) << "call " << n;
        EXPECT_EQ(failing.live, 0) << "call " << n;
        EXPECT_EQ(kal_gpu_testctl_live_contexts(), contexts) << "call " << n;
        EXPECT_EQ(kal_gpu_testctl_live_signals(), signals) << "call " << n;
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodes) << "call " << n;
    }
}

/* Words each GPU's commits carried since commit first, by core. */
std::vector<std::vector<uint32_t>> committedWords(size_t first) {
    std::vector<std::vector<uint32_t>> byCore(2);
    for (size_t i = first; i < kal_gpu_testctl_commit_count(); ++i) {
        kal_gpu_commit c{};
        kal_gpu_testctl_commit(i, &c);
        const uint32_t core = c.coreMask == 2u ? 1u : 0u;
        const int64_t n = kal_gpu_testctl_commit_words(i, 0, nullptr, 0);
        std::vector<uint32_t> w(static_cast<size_t>(n > 0 ? n : 0));
        kal_gpu_testctl_commit_words(i, 0, w.data(), w.size());
        byCore[core].insert(byCore[core].end(), w.begin(), w.end());
    }
    return byCore;
}

bool holds(const std::vector<uint32_t> &words, uint32_t value) {
    for (uint32_t w : words)
        if (w == value)
            return true;
    return false;
}

/* A device of two GPUs, with a buffer and a command buffer that fills it
 * once under each device mask: 0x11111111 for GPU 0 only, 0x22222222 for
 * GPU 1 only, 0x33333333 for both. */
class GroupSubmit : public MultiDevice {
  protected:
    VkDevice group = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;

    void SetUp() override {
        MultiDevice::SetUp();
        ASSERT_EQ(make(0, {0, 1}, &group), VK_SUCCESS);
        __vk_GetDeviceQueue(group, 0, 0, &queue);
        ASSERT_EQ(__vki_CreateBoundBuffer(group, 4096, 4096, &buffer, &memory), VK_SUCCESS);
        ASSERT_EQ(icdtest::beginNewCommandBuffer(group, &pool, &cb), VK_SUCCESS);
        const uint32_t fills[3][2] = {{1, 0x11111111u}, {2, 0x22222222u}, {3, 0x33333333u}};
        for (const auto &f : fills) {
            __vk_CmdSetDeviceMask(cb, f[0]);
            __vk_CmdFillBuffer(cb, buffer, 0, 256, f[1]);
        }
        ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    }
    void TearDown() override {
        if (group != VK_NULL_HANDLE) {
            __vk_DestroyCommandPool(group, pool, nullptr);
            __vk_DestroyBuffer(group, buffer, nullptr);
            __vk_FreeMemory(group, memory, nullptr);
            __vk_DestroyDevice(group, nullptr);
        }
        MultiDevice::TearDown();
    }
};

/* Each GPU runs the words recorded for it under the submission's device
 * mask, through vkQueueSubmit's group info and vkQueueSubmit2's masks
 * alike; without a mask every device runs the command buffer. */
TEST_F(GroupSubmit, EachGpuGetsTheWordsRecordedForIt) {
    struct Case {
        const char *name;
        int form;          /* 0 no group info, 1 VkDeviceGroupSubmitInfo, 2 vkQueueSubmit2 */
        uint32_t mask;     /* of the submission */
        bool fill1, fill2; /* 0x11111111 on GPU 0, 0x22222222 on GPU 1 */
    } cases[] = {
        {"every device by default", 0, 0, true, true},
        {"both by group info", 1, 3, true, true},
        {"second only by group info", 1, 2, false, true},
        {"first only by submit 2", 2, 1, true, false},
        {"every device by submit 2's mask 0", 2, 0, true, true},
    };
    for (const Case &c : cases) {
        const size_t first = kal_gpu_testctl_commit_count();
        VkDeviceGroupSubmitInfo g{};
        g.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO;
        g.commandBufferCount = 1;
        g.pCommandBufferDeviceMasks = &c.mask;
        if (c.form < 2) {
            VkSubmitInfo si{};
            si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
            si.pNext = c.form == 1 ? &g : nullptr;
            si.commandBufferCount = 1;
            si.pCommandBuffers = &cb;
            ASSERT_EQ(__vk_QueueSubmit(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS) << c.name;
        } else {
            VkCommandBufferSubmitInfo ci{};
            ci.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO;
            ci.commandBuffer = cb;
            ci.deviceMask = c.mask;
            VkSubmitInfo2 si{};
            si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2;
            si.commandBufferInfoCount = 1;
            si.pCommandBufferInfos = &ci;
            ASSERT_EQ(__vk_QueueSubmit2(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS) << c.name;
        }
        ASSERT_EQ(__vk_QueueWaitIdle(queue), VK_SUCCESS);
        const auto words = committedWords(first);
        const bool gpu0 = c.fill1, gpu1 = c.fill2;
        EXPECT_EQ(holds(words[0], 0x11111111u), gpu0) << c.name;
        EXPECT_EQ(holds(words[0], 0x33333333u), gpu0) << c.name;
        EXPECT_FALSE(holds(words[0], 0x22222222u)) << c.name;
        EXPECT_EQ(holds(words[1], 0x22222222u), gpu1) << c.name;
        EXPECT_EQ(holds(words[1], 0x33333333u), gpu1) << c.name;
        EXPECT_FALSE(holds(words[1], 0x11111111u)) << c.name;
    }
}

/* Index of the first word pair (first, second) in words, or -1. */
long loadAt(const std::vector<uint32_t> &words, uint32_t first, uint32_t second) {
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == first && words[i + 1] == second)
            return static_cast<long>(i);
    return -1;
}

/* A fence signals only after every device's words: the second GPU raises
 * its join counter behind them and the first GPU waits for that value
 * before the fence's event; a submission without a fence joins nothing. */
TEST_F(GroupSubmit, FenceWaitsForEveryDevice) {
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateFence(group, &fci, nullptr, &fence), VK_SUCCESS);
    const __vkQueue *q = __vk_FromHandle<__vkQueue>(queue);
    const uint32_t second = 2;
    VkDeviceGroupSubmitInfo g{};
    g.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO;
    g.commandBufferCount = 1;
    g.pCommandBufferDeviceMasks = &second;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.pNext = &g;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    for (uint32_t round = 1; round <= 2; ++round) {
        const size_t first = kal_gpu_testctl_commit_count();
        ASSERT_EQ(__vk_QueueSubmit(queue, 1, &si, fence), VK_SUCCESS);
        ASSERT_EQ(__vk_WaitForFences(group, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
        ASSERT_EQ(__vk_ResetFences(group, 1, &fence), VK_SUCCESS);
        ASSERT_EQ(q->subQueues[0].joinAllocated, 1u);
        const uint32_t slot =
            __vki_HwFenceAddress(__vk_FromHandle<__vkDevice>(group), q->subQueues[0].joinSlot);
        const auto words = committedWords(first);
        /* GPU 1: its fill, then the counter raised to the round. */
        const long fill = static_cast<long>(
            std::find(words[1].begin(), words[1].end(), 0x22222222u) - words[1].begin());
        const long raised = loadAt(words[1], 0x08010E1Au, slot);
        ASSERT_GE(raised, 0) << "round " << round;
        EXPECT_LT(fill, raised) << "round " << round;
        EXPECT_GE(loadAt(words[1], 0x08010E1Bu, round), raised) << "round " << round;
        /* GPU 0: a wait until the counter holds the round. */
        const long wait = loadAt(words[0], 0x7802000Au, slot);
        ASSERT_GE(wait, 0) << "round " << round;
        EXPECT_EQ(loadAt(words[0], 0x080101FAu, round), wait - 2) << "round " << round;
        EXPECT_FALSE(holds(words[0], 0x22222222u));
    }
    const size_t first = kal_gpu_testctl_commit_count();
    ASSERT_EQ(__vk_QueueSubmit(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
    ASSERT_EQ(__vk_QueueWaitIdle(queue), VK_SUCCESS);
    EXPECT_FALSE(holds(committedWords(first)[0], 0x7802000Au)) << "no fence, no join";
    EXPECT_EQ(kal_gpu_testctl_hung_waits(), 0u);
    __vk_DestroyFence(group, fence, nullptr);
}

/* Binary semaphores wait and signal on the device their index names. */
TEST_F(GroupSubmit, SemaphoresGoToTheirDeviceIndex) {
    VkSemaphoreCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore sem = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateSemaphore(group, &sci, nullptr, &sem), VK_SUCCESS);
    for (uint32_t index : {0u, 1u}) {
        const size_t first = kal_gpu_testctl_commit_count();
        /* After the command buffer's words, which both GPUs commit at
         * once: the signal still reaches its GPU by the idle wait. */
        const uint32_t both = 3;
        VkDeviceGroupSubmitInfo g{};
        g.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO;
        g.commandBufferCount = 1;
        g.pCommandBufferDeviceMasks = &both;
        g.signalSemaphoreCount = 1;
        g.pSignalSemaphoreDeviceIndices = &index;
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.pNext = &g;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        si.signalSemaphoreCount = 1;
        si.pSignalSemaphores = &sem;
        ASSERT_EQ(__vk_QueueSubmit(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
        ASSERT_EQ(__vk_QueueWaitIdle(queue), VK_SUCCESS);
        /* The signal writes 1 through the write registers (HW_FE_MEM_WRITE_ADDRESS the
         * semaphore's slot address, HW_FE_MEM_WRITE_LOW the low word); the other device
         * writes only its join counter there. */
        const uint32_t slot = __vki_HwFenceAddress(
            __vk_FromHandle<__vkDevice>(group), __vk_FromHandle<__vkSemaphore>(sem)->hwFenceIndex);
        const auto words = committedWords(first);
        const long signal = loadAt(words[index], 0x08010E1Au, slot);
        EXPECT_GE(signal, 0) << "device index " << index;
        EXPECT_GT(loadAt(words[index], 0x08010E1Bu, 1), signal) << "device index " << index;
        EXPECT_LT(loadAt(words[1 - index], 0x08010E1Au, slot), 0) << "device index " << index;

        g.commandBufferCount = 0;
        si.commandBufferCount = 0;
        g.signalSemaphoreCount = 0;
        g.waitSemaphoreCount = 1;
        g.pWaitSemaphoreDeviceIndices = &index;
        si.signalSemaphoreCount = 0;
        si.waitSemaphoreCount = 1;
        si.pWaitSemaphores = &sem;
        const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        si.pWaitDstStageMask = &stage;
        const size_t second = kal_gpu_testctl_commit_count();
        ASSERT_EQ(__vk_QueueSubmit(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
        ASSERT_EQ(__vk_QueueWaitIdle(queue), VK_SUCCESS);
        const auto waits = committedWords(second);
        EXPECT_EQ(holds(waits[index], 0x7800000Au), true) << "device index " << index;
        EXPECT_EQ(holds(waits[1 - index], 0x7800000Au), false) << "device index " << index;
    }
    __vk_DestroySemaphore(group, sem, nullptr);
}

/* Bytes of a buffer as the GPUs see them. */
const uint32_t *bufferWords(VkBuffer buffer) {
    const __vkBuffer *b = __vk_FromHandle<__vkBuffer>(buffer);
    return static_cast<const uint32_t *>(
        kal_gpu_testctl_gpu_to_cpu(static_cast<uint32_t>(b->memory->gpuAddress + b->memoryOffset)));
}

/* Whether words [first, first + count) all hold value. */
bool all(const uint32_t *words, uint32_t first, uint32_t count, uint32_t value) {
    for (uint32_t i = first; i < first + count; ++i)
        if (words[i] != value)
            return false;
    return true;
}

/* A producer whose two GPUs each fill one half of a buffer (GPU 0 the first
 * 256 bytes with 0xA0A0A0A0, GPU 1 the second with 0xA1A1A1A1), and a
 * consumer that copies the whole buffer into a second one. */
class GroupHandOver : public GroupSubmit {
  protected:
    VkBuffer produced = VK_NULL_HANDLE, consumed = VK_NULL_HANDLE;
    VkDeviceMemory producedMemory = VK_NULL_HANDLE, consumedMemory = VK_NULL_HANDLE;
    VkCommandPool producerPool = VK_NULL_HANDLE, consumerPool = VK_NULL_HANDLE;
    VkCommandBuffer producer = VK_NULL_HANDLE, consumer = VK_NULL_HANDLE;
    static constexpr uint32_t kHalfWords = 64;

    void SetUp() override {
        GroupSubmit::SetUp();
        ASSERT_EQ(__vki_CreateBoundBuffer(group, 512, 4096, &produced, &producedMemory),
                  VK_SUCCESS);
        ASSERT_EQ(__vki_CreateBoundBuffer(group, 512, 4096, &consumed, &consumedMemory),
                  VK_SUCCESS);
        ASSERT_EQ(icdtest::beginNewCommandBuffer(group, &producerPool, &producer), VK_SUCCESS);
        __vk_CmdSetDeviceMask(producer, 1);
        __vk_CmdFillBuffer(producer, produced, 0, 256, 0xA0A0A0A0u);
        __vk_CmdSetDeviceMask(producer, 2);
        __vk_CmdFillBuffer(producer, produced, 256, 256, 0xA1A1A1A1u);
        ASSERT_EQ(__vk_EndCommandBuffer(producer), VK_SUCCESS);
        ASSERT_EQ(icdtest::beginNewCommandBuffer(group, &consumerPool, &consumer), VK_SUCCESS);
        const VkBufferCopy whole{0, 0, 512};
        __vk_CmdCopyBuffer(consumer, produced, consumed, 1, &whole);
        ASSERT_EQ(__vk_EndCommandBuffer(consumer), VK_SUCCESS);
    }
    void TearDown() override {
        kal_gpu_testctl_hold_gpu(0, 0);
        kal_gpu_testctl_hold_gpu(1, 0);
        if (group != VK_NULL_HANDLE) {
            __vk_DestroyCommandPool(group, producerPool, nullptr);
            __vk_DestroyCommandPool(group, consumerPool, nullptr);
            __vk_DestroyBuffer(group, produced, nullptr);
            __vk_DestroyBuffer(group, consumed, nullptr);
            __vk_FreeMemory(group, producedMemory, nullptr);
            __vk_FreeMemory(group, consumedMemory, nullptr);
        }
        GroupSubmit::TearDown();
    }
};

/* A semaphore that a batch of both GPUs signals is signalled only once
 * both parts have finished, whichever device its signal is on: while one
 * GPU is held it is not, and a second submission that waits on it does not
 * start on any GPU it runs on, the one that waits or another; the release
 * of the held GPU lets both through, and the consumer copies both halves. */
TEST_F(GroupHandOver, SignalsWaitForEveryPartOfTheirBatch) {
    enum Form { kGroupInfo, kNoGroupInfo, kSubmit2 };
    struct Case {
        const char *name;
        Form form;
        bool timeline;
        uint32_t device;   /* of the signal and the wait (group info only) */
        uint32_t consumer; /* device mask of the consumer (all without group info) */
        uint32_t held;     /* the GPU held */
    } cases[] = {
        {"binary on device 0 by group info", kGroupInfo, false, 0, 1, 1},
        {"binary on device 1 by group info", kGroupInfo, false, 1, 2, 0},
        {"binary without group info", kNoGroupInfo, false, 0, 3, 1},
        {"binary by submit 2", kSubmit2, false, 0, 1, 1},
        {"timeline by submit info", kGroupInfo, true, 0, 1, 1},
        {"timeline by submit 2", kSubmit2, true, 0, 1, 1},
        /* The consumer's part on the GPU that does not wait waits too. */
        {"binary on device 0, consumer on both", kGroupInfo, false, 0, 3, 0},
        {"binary on device 1, consumer on both", kGroupInfo, false, 1, 3, 1},
        {"binary without group info, first GPU held", kNoGroupInfo, false, 0, 3, 0},
        {"timeline by submit info, consumer on both", kGroupInfo, true, 0, 3, 0},
        {"binary by submit 2, consumer on both", kSubmit2, false, 0, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VkSemaphoreTypeCreateInfo type{};
        type.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
        type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
        VkSemaphoreCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        sci.pNext = c.timeline ? &type : nullptr;
        VkSemaphore sem = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateSemaphore(group, &sci, nullptr, &sem), VK_SUCCESS);
        const uint32_t *source = bufferWords(produced);
        const uint32_t *copy = bufferWords(consumed);
        ASSERT_TRUE(source != nullptr && copy != nullptr);
        std::memset(const_cast<uint32_t *>(source), 0, 512);
        std::memset(const_cast<uint32_t *>(copy), 0, 512);
        const uint32_t held = c.held, free = 1 - c.held;
        const size_t hung = kal_gpu_testctl_hung_waits();
        kal_gpu_testctl_hold_gpu(held, 1);

        const uint32_t both = 3;
        const uint64_t one = 1;
        const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        VkTimelineSemaphoreSubmitInfo values{};
        values.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
        VkDeviceGroupSubmitInfo g{};
        g.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO;
        g.pNext = c.timeline ? &values : nullptr;
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.pNext =
            c.form == kGroupInfo ? static_cast<const void *>(&g) : (c.timeline ? &values : nullptr);
        VkSemaphoreSubmitInfo semInfo{};
        semInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO;
        semInfo.semaphore = sem;
        semInfo.value = 1;
        VkCommandBufferSubmitInfo cbInfo{};
        cbInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO;
        VkSubmitInfo2 si2{};
        si2.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2;
        si2.commandBufferInfoCount = 1;
        si2.pCommandBufferInfos = &cbInfo;

        /* The producer on both GPUs, signalling. */
        if (c.form == kSubmit2) {
            cbInfo.commandBuffer = producer;
            cbInfo.deviceMask = both;
            si2.signalSemaphoreInfoCount = 1;
            si2.pSignalSemaphoreInfos = &semInfo;
            ASSERT_EQ(__vk_QueueSubmit2(queue, 1, &si2, VK_NULL_HANDLE), VK_SUCCESS);
        } else {
            values.signalSemaphoreValueCount = 1;
            values.pSignalSemaphoreValues = &one;
            g.commandBufferCount = 1;
            g.pCommandBufferDeviceMasks = &both;
            g.signalSemaphoreCount = 1;
            g.pSignalSemaphoreDeviceIndices = &c.device;
            si.commandBufferCount = 1;
            si.pCommandBuffers = &producer;
            si.signalSemaphoreCount = 1;
            si.pSignalSemaphores = &sem;
            ASSERT_EQ(__vk_QueueSubmit(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
        }
        /* The consumer on the signal's device, waiting. */
        if (c.form == kSubmit2) {
            cbInfo.commandBuffer = consumer;
            cbInfo.deviceMask = c.consumer;
            si2.signalSemaphoreInfoCount = 0;
            si2.waitSemaphoreInfoCount = 1;
            si2.pWaitSemaphoreInfos = &semInfo;
            ASSERT_EQ(__vk_QueueSubmit2(queue, 1, &si2, VK_NULL_HANDLE), VK_SUCCESS);
        } else {
            values.signalSemaphoreValueCount = 0;
            values.waitSemaphoreValueCount = 1;
            values.pWaitSemaphoreValues = &one;
            g.pCommandBufferDeviceMasks = &c.consumer;
            g.signalSemaphoreCount = 0;
            g.waitSemaphoreCount = 1;
            g.pWaitSemaphoreDeviceIndices = &c.device;
            si.pCommandBuffers = &consumer;
            si.signalSemaphoreCount = 0;
            si.waitSemaphoreCount = 1;
            si.pWaitSemaphores = &sem;
            si.pWaitDstStageMask = &stage;
            ASSERT_EQ(__vk_QueueSubmit(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
        }

        const __vkSemaphore *s = __vk_FromHandle<__vkSemaphore>(sem);
        auto signalled = [&]() {
            uint64_t v = 0;
            if (c.timeline) {
                EXPECT_EQ(__vk_GetSemaphoreCounterValue(group, sem, &v), VK_SUCCESS);
                return v >= 1;
            }
            EXPECT_EQ(__vki_ReadHwFence(__vk_FromHandle<__vkDevice>(group), s->hwFenceIndex, &v),
                      VK_SUCCESS);
            return v != 0;
        };
        /* While held: the free GPU's half is written, the held one's is
         * not, and neither the semaphore nor the consumer has gone on. */
        const uint32_t freeHalf = free * kHalfWords, heldHalf = held * kHalfWords;
        const uint32_t freeValue = free == 0 ? 0xA0A0A0A0u : 0xA1A1A1A1u;
        const uint32_t heldValue = held == 0 ? 0xA0A0A0A0u : 0xA1A1A1A1u;
        EXPECT_TRUE(all(source, freeHalf, kHalfWords, freeValue));
        EXPECT_TRUE(all(source, heldHalf, kHalfWords, 0));
        EXPECT_FALSE(signalled());
        if (c.timeline) {
            VkSemaphoreWaitInfo wi{};
            wi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
            wi.semaphoreCount = 1;
            wi.pSemaphores = &sem;
            wi.pValues = &one;
            EXPECT_EQ(__vk_WaitSemaphores(group, &wi, 0), VK_TIMEOUT);
        }
        EXPECT_TRUE(all(copy, 0, 2 * kHalfWords, 0)) << "the consumer started";

        EXPECT_EQ(kal_gpu_testctl_hold_gpu(held, 0), 0u);
        EXPECT_TRUE(signalled());
        EXPECT_TRUE(all(source, heldHalf, kHalfWords, heldValue));
        EXPECT_TRUE(all(copy, freeHalf, kHalfWords, freeValue));
        EXPECT_TRUE(all(copy, heldHalf, kHalfWords, heldValue)) << "a stale half was copied";
        ASSERT_EQ(__vk_QueueWaitIdle(queue), VK_SUCCESS);
        EXPECT_EQ(kal_gpu_testctl_hung_waits(), hung);
        EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
        __vk_DestroySemaphore(group, sem, nullptr);
    }
}

/* The kernel contexts a device opens in each multi-GPU mode: every GPU
 * driven together (mode 1), the affinity core (2), the one GPU (3), the
 * physical device's own GPU (4). */
class GpuModes : public icdtest::StandInTest {};

TEST_F(GpuModes, ContextsPerMode) {
    const struct {
        const char *name;
        uint32_t gpus;
        const char *affinity, *multiDevice;
        std::vector<uint32_t> cores;
    } cases[] = {
        {"one GPU: mode 3", 1, nullptr, nullptr, {0}},
        {"three GPUs together: mode 1", 3, nullptr, nullptr, {0, 1, 2}},
        {"affinity to core 2: mode 2", 3, "1:2", nullptr, {2}},
        {"affinity off: mode 1", 3, "0", nullptr, {0, 1, 2}},
        {"one physical device per GPU: mode 4", 2, nullptr, "1", {0}},
    };
    for (const auto &c : cases) {
        kal_gpu_testctl_reset();
        kal_gpu_testctl_set_gpu_count(c.gpus);
        unsetenv("TLM_MGPU_AFFINITY");
        unsetenv("TLM_VK_USE_MULTI_DEVICE");
        if (c.affinity != nullptr)
            setenv("TLM_MGPU_AFFINITY", c.affinity, 1);
        if (c.multiDevice != nullptr)
            setenv("TLM_VK_USE_MULTI_DEVICE", c.multiDevice, 1);
        VkInstance instance = createInstance();
        uint32_t n = 1;
        VkPhysicalDevice pd = VK_NULL_HANDLE;
        ASSERT_GE(__vk_EnumeratePhysicalDevices(instance, &n, &pd), VK_SUCCESS) << c.name;
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ci.queueCreateInfoCount = 1;
        ci.pQueueCreateInfos = &q;
        const size_t first = kal_gpu_testctl_request_count();
        VkDevice d = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateDevice(pd, &ci, nullptr, &d), VK_SUCCESS) << c.name;
        EXPECT_EQ(icdtest::requestCores(qxHAL_ATTACH, first), c.cores) << c.name;
        __vk_DestroyDevice(d, nullptr);
        __vk_DestroyInstance(instance, nullptr);
        EXPECT_EQ(kal_gpu_testctl_live_contexts(), 0) << c.name;
    }
    unsetenv("TLM_MGPU_AFFINITY");
    unsetenv("TLM_VK_USE_MULTI_DEVICE");
}

} // namespace
