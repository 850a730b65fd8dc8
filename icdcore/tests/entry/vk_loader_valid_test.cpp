// The validation layer judged by the Khronos validation layer, through the
// real loader. This source builds two programs that run the same table of
// misuse and valid calls, each case in a process of its own:
//  - with VALID_JUDGE_KHRONOS, the Khronos layer is enabled (our layer off)
//    and a messenger records its errors: every misuse is reported, every
//    valid call passes silently;
//  - without it, the process runs with TLM_TRACE=3 (our layer current): a
//    misuse is refused with a negative code or its command is dropped (seen
//    by its effect), a valid call reaches the core and returns its result.
#include "loader_valid_fixture.h"

namespace {

using namespace validloader;

/* The two programs' cases carry different names. */
#ifdef VALID_JUDGE_KHRONOS
using KhronosJudge = Judged;
// One table of cases is compiled under either suite name. Each case makes its call on the
// fixture's device and passes the outcome to judgeMisuse, with the value our layer should produce,
// or to judgeValid, with the result the core should return. A misused call may still go through
// when a layer merely reports it, so the misuse cases look at what came back and release any
// object that was created. Calls without a result code are judged by a value derived from their
// effect.
#define JUDGED KhronosJudge
#else
using LayerJudge = Judged;
// TEST_F hands its arguments on to another macro, so JUDGED is expanded before it becomes part of
// the test's name.
#define JUDGED LayerJudge
#endif

// ---- misuse that both layers catch

TEST_F(JUDGED, FenceCreateInfoOfAnotherType) {
    // Both create infos consist of sType, pNext and flags, so the cast reads nothing out of bounds
    // and the type tag is the only thing wrong.
    VkSemaphoreCreateInfo wrong{};
    wrong.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    const VkResult r = dev<PFN_vkCreateFence>("vkCreateFence")(
        device, reinterpret_cast<const VkFenceCreateInfo *>(&wrong), nullptr, &fence);
    judgeMisuse(r, -503);
    if (fence != VK_NULL_HANDLE)
        dev<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
}

TEST_F(JUDGED, BufferWithoutUsage) {
    VkResult r = VK_SUCCESS;
    // The zero is the usage. The helper passes the result of the creation back through r.
    VkBuffer b = buffer(64, 0, &r);
    judgeMisuse(r, -503);
    if (b != VK_NULL_HANDLE)
        dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
}

TEST_F(JUDGED, MapTwice) {
    VkDeviceMemory m = allocate(4096, hostVisibleType());
    void *first = nullptr, *second = nullptr;
    auto map = dev<PFN_vkMapMemory>("vkMapMemory");
    ASSERT_EQ(map(device, m, 0, VK_WHOLE_SIZE, 0, &first), VK_SUCCESS);
    // The mapping was asserted just above, so the equal constants add no check of a result; the
    // call judges the valid part on its own, before the misuse follows.
    judgeValid(VK_SUCCESS, VK_SUCCESS);
    const VkResult r = map(device, m, 0, VK_WHOLE_SIZE, 0, &second);
    judgeMisuse(r, VK_ERROR_MEMORY_MAP_FAILED);
    // One unmap is enough, since memory is either mapped or not and mappings do not nest.
    dev<PFN_vkUnmapMemory>("vkUnmapMemory")(device, m);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
}

TEST_F(JUDGED, MapPastTheAllocation) {
    VkDeviceMemory m = allocate(256, hostVisibleType());
    void *p = nullptr;
    // The offset lies inside the allocation but the end does not: 128 + 256 = 384, past the 256
    // bytes allocated.
    const VkResult r = dev<PFN_vkMapMemory>("vkMapMemory")(device, m, 128, 256, 0, &p);
    judgeMisuse(r, -502);
    if (r == VK_SUCCESS)
        dev<PFN_vkUnmapMemory>("vkUnmapMemory")(device, m);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
}

TEST_F(JUDGED, FlushOfUnmappedMemory) {
    VkDeviceMemory m = allocate(4096, hostVisibleType());
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = m;
    // The range itself is well formed, the whole allocation from offset 0; what is wrong is that
    // the memory was never mapped.
    range.size = VK_WHOLE_SIZE;
    const VkResult r =
        dev<PFN_vkFlushMappedMemoryRanges>("vkFlushMappedMemoryRanges")(device, 1, &range);
    judgeMisuse(r, -503);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
}

TEST_F(JUDGED, BindAtAMisalignedOffset) {
    VkBuffer b = buffer(64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    const VkDeviceSize alignment = bufferAlignment(b);
    // With an alignment of 1 the offset 1 used below would be valid and the case would test
    // nothing.
    ASSERT_GT(alignment, 1u);
    VkDeviceMemory m = allocate(4 * alignment);
    const VkResult r = dev<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, m, 1);
    judgeMisuse(r, -515);
    dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
}

TEST_F(JUDGED, BindAnAlreadyBoundBuffer) {
    VkBuffer b = buffer(64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    VkDeviceMemory m = allocate(4096);
    auto bind = dev<PFN_vkBindBufferMemory>("vkBindBufferMemory");
    ASSERT_EQ(bind(device, b, m, 0), VK_SUCCESS);
    judgeValid(VK_SUCCESS, VK_SUCCESS);
    // Even the same memory at the same offset is misuse: a buffer can be bound only once.
    const VkResult r = bind(device, b, m, 0);
    judgeMisuse(r, -503);
    dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
}

TEST_F(JUDGED, ConcurrentBufferWithoutQueueFamilies) {
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = 64;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    // Concurrent sharing needs a list of at least two queue families; the count stays 0 here.
    bci.sharingMode = VK_SHARING_MODE_CONCURRENT;
    VkBuffer b = VK_NULL_HANDLE;
    const VkResult r = dev<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bci, nullptr, &b);
    judgeMisuse(r, -503);
    if (b != VK_NULL_HANDLE)
        dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
}

TEST_F(JUDGED, QueueOfAFamilyTheDeviceLacks) {
    // Dropped by our layer: the output keeps what the caller put there (the
    // core would write NULL for a family it does not have).
    VkQueue got = queue;
    // Asks for family 1, while the device has only family 0, as QueueFamilyCountQuery below
    // confirms.
    dev<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 1, 0, &got);
    // The call returns nothing, so the comparison serves as the result: 1 when the output was left
    // alone, 0 when it was written.
    judgeMisuse(got == queue, 1);
}

TEST_F(JUDGED, TexelViewAtAMisalignedOffset) {
    VkPhysicalDeviceProperties props{};
    get<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(physical, &props);
    const VkDeviceSize alignment = props.limits.minTexelBufferOffsetAlignment;
    ASSERT_GT(alignment, 1u);
    VkBuffer b = buffer(4 * alignment + 256, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
    VkDeviceMemory m = allocate(65536);
    ASSERT_EQ(dev<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, m, 0), VK_SUCCESS);
    VkBufferViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
    info.buffer = b;
    info.format = VK_FORMAT_R32_UINT;
    // Half the alignment is never a multiple of it: an alignment of 16 gives offset 8. The view
    // then ends at 8 + 64 = 72, well inside the buffer's 4 * 16 + 256 = 320 bytes, so the offset
    // is the only error.
    info.offset = alignment / 2;
    info.range = 64;
    VkBufferView view = VK_NULL_HANDLE;
    const VkResult r =
        dev<PFN_vkCreateBufferView>("vkCreateBufferView")(device, &info, nullptr, &view);
    judgeMisuse(r, -515);
    if (view != VK_NULL_HANDLE)
        dev<PFN_vkDestroyBufferView>("vkDestroyBufferView")(device, view, nullptr);
    dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
}

// ---- valid calls

TEST_F(JUDGED, QueueFamilyCountQuery) {
    uint32_t count = 0;
    // A null array asks for the number of families only, which the call writes to count.
    get<PFN_vkGetPhysicalDeviceQueueFamilyProperties2>("vkGetPhysicalDeviceQueueFamilyProperties2")(
        physical, &count, nullptr);
    judgeValid(count, 1);
    EXPECT_EQ(count, 1u) << "the count query reached the core";
}

TEST_F(JUDGED, EnumerationIntoALargerArray) {
    VkPhysicalDevice devices[4] = {};
    // Room for four goes in and the number found comes out, so count drops to 1 with VK_SUCCESS.
    // Having more room than needed is valid.
    uint32_t count = 4;
    const VkResult r = get<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(
        instance, &count, devices);
    judgeValid(r, VK_SUCCESS);
    EXPECT_EQ(count, 1u);
    VkPhysicalDeviceGroupProperties groups[4] = {};
    // Every element offered for output needs its sType set by the caller, including those that
    // stay unused.
    for (auto &g : groups)
        g.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GROUP_PROPERTIES;
    // Must be set again, because the first enumeration overwrote it with 1.
    count = 4;
    const VkResult rg = get<PFN_vkEnumeratePhysicalDeviceGroups>("vkEnumeratePhysicalDeviceGroups")(
        instance, &count, groups);
    judgeValid(rg, VK_SUCCESS);
    EXPECT_EQ(count, 1u);
}

TEST_F(JUDGED, DeviceAddressBufferOfAnEnabledFeature) {
    // Starts as an error so that a result which was never written cannot pass for success.
    VkResult r = VK_ERROR_UNKNOWN;
    VkBuffer b = buffer(
        256, VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &r);
    judgeValid(r, VK_SUCCESS);
    ASSERT_NE(b, VK_NULL_HANDLE);
    VkMemoryAllocateFlagsInfo flags{};
    flags.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // A buffer with device address usage may only be bound to memory allocated with this flag, so
    // the allocation is written out here with the flag chained in.
    ai.pNext = &flags;
    ai.allocationSize = 4096;
    VkDeviceMemory m = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &ai, nullptr, &m), VK_SUCCESS);
    ASSERT_EQ(dev<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, m, 0), VK_SUCCESS);
    VkBufferDeviceAddressInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    info.buffer = b;
    const VkDeviceAddress address =
        dev<PFN_vkGetBufferDeviceAddress>("vkGetBufferDeviceAddress")(device, &info);
    // The address itself is not predictable, only that it is not zero. It may be asked for only
    // after the buffer has been bound to memory.
    judgeValid(address != 0, 1);
    dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
}

TEST_F(JUDGED, FreeingArraysWithNullElements) {
    const VkDescriptorSetLayout layout = storageSetLayout();
    ASSERT_NE(layout, VK_NULL_HANDLE);
    // Without this flag on the pool, vkFreeDescriptorSets itself would be misuse.
    const VkDescriptorPool pool =
        storageSetPool(2, VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT);
    ASSERT_NE(pool, VK_NULL_HANDLE);
    VkDescriptorSetAllocateInfo sai{};
    sai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    sai.descriptorPool = pool;
    sai.descriptorSetCount = 1;
    sai.pSetLayouts = &layout;
    // Only one set is allocated, so the second element stays null, and freeing two passes one real
    // handle and one null. The command buffers below follow the same pattern.
    VkDescriptorSet sets[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    ASSERT_EQ(dev<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(device, &sai, sets),
              VK_SUCCESS);
    const VkResult r = dev<PFN_vkFreeDescriptorSets>("vkFreeDescriptorSets")(device, pool, 2, sets);
    judgeValid(r, VK_SUCCESS);

    VkCommandPoolCreateInfo cpci{};
    cpci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    VkCommandPool cpool = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &cpci, nullptr, &cpool),
              VK_SUCCESS);
    VkCommandBufferAllocateInfo cai{};
    cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cai.commandPool = cpool;
    cai.commandBufferCount = 1;
    VkCommandBuffer buffers[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    ASSERT_EQ(dev<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &cai, buffers),
              VK_SUCCESS);
    dev<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(device, cpool, 2, buffers);
    // vkFreeCommandBuffers returns nothing, so there is no result to compare, only the call to
    // judge.
    judgeValid(0, 0);
    dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cpool, nullptr);
    dev<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, pool, nullptr);
    dev<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, layout, nullptr);
}

TEST_F(JUDGED, AcquireLikeOptionalHandlesAndPlainObjects) {
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // Created signalled, so without any submission the status is VK_SUCCESS rather than
    // VK_NOT_READY, and the wait with a timeout of 0 succeeds at once instead of returning
    // VK_TIMEOUT.
    fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateFence>("vkCreateFence")(device, &fci, nullptr, &fence), VK_SUCCESS);
    const VkResult r = dev<PFN_vkGetFenceStatus>("vkGetFenceStatus")(device, fence);
    judgeValid(r, VK_SUCCESS);
    const VkResult w = dev<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, 0);
    judgeValid(w, VK_SUCCESS);
    dev<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
}

} // namespace
