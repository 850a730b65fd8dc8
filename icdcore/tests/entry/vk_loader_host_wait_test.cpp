// Through the loader under the validation layer: work that waits on the
// GPU for something only the host will write (a timeline semaphore value
// signalled with vkSignalSemaphore, an event set with vkSetEvent) is held
// until the host writes it. Before that its fill has not touched the buffer
// and its fence is not signalled; after it both are done.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "loader_commands.h"
#include "loader_validation_fixture.h"

namespace {

// Runs one test body twice, once for each way of holding back a submitted buffer fill. The gate is
// chosen by the test parameter, which decides which object is created, whether the wait sits in
// the command buffer or in the submit info, and which host call releases it. Everything else is
// shared: a mapped buffer cleared to zero shows whether the fill has run, and a fence shows
// whether the submission has finished. Both are checked after the submit and again after the
// release, so the order of clear, submit, check, release and check matters.
constexpr VkDeviceSize kBytes = 1024;
constexpr uint32_t kFill = 0x5A5A1234u;

/* How the work waits and how the host releases it. */
enum class Gate { TimelineSemaphore, Event };

struct Case {
    // Becomes the suffix of the generated test name, so it must be unique among the cases and hold
    // only letters, digits and underscores.
    const char *name;
    Gate gate;
};

const Case kCases[] = {
    {"timeline_semaphore_signalled_by_host", Gate::TimelineSemaphore},
    {"event_set_by_host", Gate::Event},
};

class HostWait : public loadertest::ValidatedDevice, public ::testing::WithParamInterface<Case> {
  protected:
    // A member rather than a local of deviceFeatures(), because that method returns a pointer to
    // it that must stay valid after the call.
    VkPhysicalDeviceVulkan12Features features12{};
    const void *deviceFeatures() const override {
        // The override is const but has to fill the structure in. Casting const away is well
        // defined because the fixture object itself is not const.
        auto *f = const_cast<VkPhysicalDeviceVulkan12Features *>(&features12);
        f->sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        // Turned on for both cases, since the gate is not looked at here; the event case simply
        // does not use it.
        f->timelineSemaphore = VK_TRUE;
        return f;
    }
};

TEST_P(HostWait, WorkAndFenceWaitForTheHost) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    const Case &c = GetParam();
    VkQueue queue = VK_NULL_HANDLE;
    dev<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);
    ASSERT_NE(queue, VK_NULL_HANDLE);

    // A host-visible buffer the work fills.
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = kBytes;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bci, nullptr, &buffer),
              VK_SUCCESS);
    VkMemoryRequirements req{};
    dev<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, buffer, &req);
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    uint32_t n = 1;
    get<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &pd);
    VkPhysicalDeviceMemoryProperties mp{};
    get<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pd, &mp);
    // Coherent memory lets the test read the fill through the mapping without flushing or
    // invalidating ranges.
    const VkMemoryPropertyFlags want =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // UINT32_MAX means no type found yet. The loop stops at the first index that the buffer allows
    // and that has both properties: with memoryTypeBits 0b110, index 0 is skipped and index 1 is
    // tried first.
    uint32_t type = UINT32_MAX;
    for (uint32_t i = 0; i < mp.memoryTypeCount && type == UINT32_MAX; ++i)
        if ((req.memoryTypeBits >> i & 1u) != 0 && (mp.memoryTypes[i].propertyFlags & want) == want)
            type = i;
    ASSERT_NE(type, UINT32_MAX);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &ai, nullptr, &memory),
              VK_SUCCESS);
    ASSERT_EQ(dev<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, buffer, memory, 0),
              VK_SUCCESS);
    void *mapped = nullptr;
    ASSERT_EQ(dev<PFN_vkMapMemory>("vkMapMemory")(device, memory, 0, kBytes, 0, &mapped),
              VK_SUCCESS);
    // Gives the memory a known content before the submit. As kFill is not zero, filled(0) and
    // filled(kFill) can't both hold.
    std::memset(mapped, 0, kBytes);
    // Compares all 256 words (1024 / 4), so a partly done fill fails the check for zero as well as
    // the check for kFill.
    auto filled = [&](uint32_t value) {
        const auto *w = static_cast<const uint32_t *>(mapped);
        for (size_t i = 0; i < kBytes / 4; ++i)
            if (w[i] != value)
                return false;
        return true;
    };

    // Just one of these two is created; the other stays null, and the cleanup at the end relies on
    // that.
    VkSemaphore timeline = VK_NULL_HANDLE;
    VkEvent event = VK_NULL_HANDLE;
    if (c.gate == Gate::TimelineSemaphore) {
        // The initial value is left at 0, below the value the submission waits for.
        VkSemaphoreTypeCreateInfo sti{};
        sti.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
        sti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
        VkSemaphoreCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        sci.pNext = &sti;
        ASSERT_EQ(dev<PFN_vkCreateSemaphore>("vkCreateSemaphore")(device, &sci, nullptr, &timeline),
                  VK_SUCCESS);
    } else {
        VkEventCreateInfo eci{};
        eci.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
        ASSERT_EQ(dev<PFN_vkCreateEvent>("vkCreateEvent")(device, &eci, nullptr, &event),
                  VK_SUCCESS);
    }

    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    loadertest::beginPrimary(gdpa, device, &pool, &cb);
    ASSERT_NE(cb, VK_NULL_HANDLE);
    // Recorded ahead of the fill so that the transfer stage is held back by it. The source stage
    // is HOST because the event is set by vkSetEvent and not by a command.
    if (c.gate == Gate::Event)
        dev<PFN_vkCmdWaitEvents>("vkCmdWaitEvents")(cb, 1, &event, VK_PIPELINE_STAGE_HOST_BIT,
                                                    VK_PIPELINE_STAGE_TRANSFER_BIT, 0, nullptr, 0,
                                                    nullptr, 0, nullptr);
    dev<PFN_vkCmdFillBuffer>("vkCmdFillBuffer")(cb, buffer, 0, kBytes, kFill);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);

    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateFence>("vkCreateFence")(device, &fci, nullptr, &fence), VK_SUCCESS);

    // Leaves room for a signal that is too low: the semaphore goes from 0 to 2, which must not
    // release the work, then to 3, which must. Timeline values have to rise with each signal.
    const uint64_t waitValue = 3;
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkTimelineSemaphoreSubmitInfo tsi{};
    tsi.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
    tsi.waitSemaphoreValueCount = 1;
    tsi.pWaitSemaphoreValues = &waitValue;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    // The event case submits without any semaphore, as its wait is already in the command buffer.
    if (c.gate == Gate::TimelineSemaphore) {
        si.pNext = &tsi;
        si.waitSemaphoreCount = 1;
        si.pWaitSemaphores = &timeline;
        si.pWaitDstStageMask = &stage;
    }
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    ASSERT_EQ(dev<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, fence), VK_SUCCESS);

    // Nothing the host has written lets the work on yet.
    auto getFenceStatus = dev<PFN_vkGetFenceStatus>("vkGetFenceStatus");
    EXPECT_EQ(getFenceStatus(device, fence), VK_NOT_READY);
    // A timeout of 0 only polls, so this returns at once while the work is held.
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
    if (c.gate == Gate::TimelineSemaphore) {
        VkSemaphoreSignalInfo ssi{};
        ssi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO;
        ssi.semaphore = timeline;
        ssi.value = waitValue;
        ASSERT_EQ(dev<PFN_vkSignalSemaphore>("vkSignalSemaphore")(device, &ssi), VK_SUCCESS);
    } else {
        ASSERT_EQ(dev<PFN_vkSetEvent>("vkSetEvent")(device, event), VK_SUCCESS);
    }
    EXPECT_EQ(dev<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, UINT64_MAX),
              VK_SUCCESS);
    EXPECT_TRUE(filled(kFill));
    // Lets the queue drain before the counters are read and the objects it used are destroyed.
    EXPECT_EQ(dev<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_waiting_work(), 0u);
    EXPECT_EQ(kal_gpu_testctl_hung_waits(), 0u);

    dev<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
    // Also frees the command buffer, which therefore needs no call of its own.
    dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
    if (timeline != VK_NULL_HANDLE)
        dev<PFN_vkDestroySemaphore>("vkDestroySemaphore")(device, timeline, nullptr);
    if (event != VK_NULL_HANDLE)
        dev<PFN_vkDestroyEvent>("vkDestroyEvent")(device, event, nullptr);
    dev<PFN_vkUnmapMemory>("vkUnmapMemory")(device, memory);
    dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, buffer, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Gates, HostWait, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

} // namespace
