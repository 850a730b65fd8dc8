// A stand-in for the chip slots that recording calls: each records its
// call (slot, scalar arguments, copies of what its pointers showed) so that
// tests read which chip work a vkCmd* command asked for; one call can be
// made to fail. Also the fixture of the recording tests: a device, a pool
// and one command buffer in recording.
#ifndef VK_CHIP_CALL_LOG_H
#define VK_CHIP_CALL_LOG_H

#include <cstring>
#include <functional>
#include <vector>

#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_descriptor.h"
#include "vk_device_fixture.h"
#include "vk_image.h"
#include "vk_memory.h"
#include "vk_pipeline.h"
#include "vk_query_pool.h"

namespace icdtest {

/* One chip call: its slot, its scalar arguments, and copies of what its
 * pointers showed at the time of the call. */
struct Call {
    // Must stay the first member, with args second: the fakes build a Call by position, as in
    // Call{5, {}}, and leave the other members at their defaults.
    int slot;
    // Each fake chooses its own order, which need not follow the parameter order of the chip
    // function, so read the fake before indexing into this.
    std::vector<uint64_t> args;
    __vkTransferLocation src{};
    __vkTransferLocation dst{};
    __vkClearRange range{};
    VkRect2D rect{};
    __vkBlitMirror mirror{};
    // The barrier members hold only the first element of the array passed in, with the counts kept
    // in args. The copy is shallow: a pNext pointer is copied, not the chain behind it.
    VkImageMemoryBarrier imageBarrier{};
    VkMemoryBarrier memoryBarrier{};
    VkMemoryBarrier2 memoryBarrier2{};
    // Serves to compare identity only. It is not owned and may dangle once the test destroys the
    // object.
    const void *object = nullptr;
};

// One log for the whole process, in call order. Record::SetUp empties it before it makes the pool
// and begins the command buffer, so any chip call made by those steps already takes an index here.
inline std::vector<Call> gCalls;
/* Index of the call that fails (-1: none) and its result. */
inline int gFailAt = -1;
// Used only when the index in gFailAt is reached. Record::SetUp resets gFailAt but not this, so a
// test that needs a particular error sets both.
inline VkResult gFailWith = VK_ERROR_OUT_OF_DEVICE_MEMORY;
/* What the stand-in of slot 45 answers. */
inline uint32_t gTweakAnswer = 0;

// The size before the push is the index of this call. With gFailAt = 2, two calls succeed, the
// third finds size 2 and fails, and the fourth succeeds again. The failing call is logged too, so
// tests can see that it was attempted.
inline VkResult logCall(Call c) {
    const bool fail = static_cast<int>(gCalls.size()) == gFailAt;
    gCalls.push_back(std::move(c));
    return fail ? gFailWith : VK_SUCCESS;
}

// The braces reject narrowing, which is why callers cast signed values explicitly before passing
// them.
inline std::vector<uint64_t> u(std::initializer_list<uint64_t> v) {
    return v;
}

// The clear value is not recorded. The range and the rectangle are both dereferenced, so neither
// may be null.
inline VkResult fakeClear(__vkCommandBuffer *, __vkImage *image, const __vkClearRange *range,
                          const VkClearValue *, const VkRect2D *rect) {
    Call c{5, {}};
    c.object = image;
    c.range = *range;
    c.rect = *rect;
    return logCall(c);
}
inline VkResult fakeCopy(__vkCommandBuffer *, const __vkTransferLocation *src,
                         const __vkTransferLocation *dst, uint32_t mode, VkFilter filter,
                         uint32_t flag, uint32_t resolve) {
    // args is mode, filter, flag, resolve. The two locations are copied by value because the
    // caller's structures need not outlive the call.
    Call c{6, u({mode, uint64_t(filter), flag, resolve})};
    c.src = *src;
    c.dst = *dst;
    return logCall(c);
}
inline VkResult fakeFill(__vkCommandBuffer *, __vkBuffer *b, VkDeviceSize o, VkDeviceSize s,
                         uint32_t d) {
    Call c{7, u({o, s, d})};
    c.object = b;
    return logCall(c);
}
inline VkResult fakeCopyBuffer(__vkCommandBuffer *, const __vkTransferLocation *src,
                               const __vkTransferLocation *dst, VkDeviceSize size) {
    Call c{8, u({size})};
    c.src = *src;
    c.dst = *dst;
    return logCall(c);
}
inline VkResult fakeBlit(__vkCommandBuffer *, const __vkTransferLocation *src,
                         const __vkTransferLocation *dst, uint32_t, const __vkBlitMirror *m,
                         VkFilter filter, uint32_t) {
    // Only the filter is kept, as args[0]; the two unnamed integers are dropped.
    Call c{10, u({uint64_t(filter)})};
    c.src = *src;
    c.dst = *dst;
    c.mirror = *m;
    return logCall(c);
}
inline VkResult fakeDraw(__vkCommandBuffer *, uint32_t a, uint32_t b, uint32_t c2, uint32_t d) {
    return logCall(Call{11, u({a, b, c2, d})});
}
inline VkResult fakeDrawIndexed(__vkCommandBuffer *, uint32_t a, uint32_t b, uint32_t c2, int32_t d,
                                uint32_t e) {
    // The fourth argument is signed and is sign-extended: -1 is logged as 0xFFFFFFFFFFFFFFFF, so
    // compare args[3] with uint64_t(int64_t(-1)) and not with 0xFFFFFFFF.
    return logCall(Call{12, u({a, b, c2, uint64_t(int64_t(d)), e})});
}
inline VkResult fakeDispatch(__vkCommandBuffer *, uint32_t a, uint32_t b, uint32_t c2, uint32_t x,
                             uint32_t y, uint32_t z) {
    return logCall(Call{19, u({a, b, c2, x, y, z})});
}
inline VkResult fakeBarrier(__vkCommandBuffer *, VkPipelineStageFlags src, VkPipelineStageFlags dst,
                            VkDependencyFlags flags, uint32_t nm, const VkMemoryBarrier *memory,
                            uint32_t nb, const VkBufferMemoryBarrier *, uint32_t ni,
                            const VkImageMemoryBarrier *images) {
    // The dependency flags come last, at args[5], after the memory, buffer and image barrier
    // counts at 2, 3 and 4. Buffer barriers leave nothing but their count.
    Call c{33, u({src, dst, nm, nb, ni, flags})};
    // The array pointer may be null when its count is zero, so the count is tested before the
    // first element is read.
    if (nm > 0)
        c.memoryBarrier = memory[0];
    if (ni > 0)
        c.imageBarrier = images[0];
    return logCall(c);
}
inline VkResult fakeBarrier2(__vkCommandBuffer *, const VkDependencyInfo *info) {
    // The buffer and image barrier counts of the dependency info are not recorded.
    Call c{34, u({info->sType, info->memoryBarrierCount, info->dependencyFlags})};
    if (info->memoryBarrierCount > 0)
        c.memoryBarrier2 = info->pMemoryBarriers[0];
    return logCall(c);
}
inline VkResult fakeSetEvent(__vkCommandBuffer *, VkEvent event, VkPipelineStageFlags stage,
                             uint32_t set) {
    Call c{35, u({stage, set})};
    c.object = __vki_HandleAddress(event);
    return logCall(c);
}
inline VkResult fakeBindPipeline(__vkCommandBuffer *, __vkPipeline *previous, __vkPipeline *next) {
    // Pipelines are logged as addresses, previous first.
    return logCall(Call{42, u({uint64_t(uintptr_t(previous)), uint64_t(uintptr_t(next))})});
}
inline uint32_t fakeTweak(__vkCommandBuffer *, __vkImage *image, __vkBuffer *buffer) {
    Call c{45, u({uint64_t(uintptr_t(buffer))})};
    c.object = image;
    // The answer is not a VkResult, so this bypasses logCall and cannot fail, yet it still takes
    // an index. If this call is number 0 and a copy follows as number 1, gFailAt = 1 fails the
    // copy while gFailAt = 0 fails nothing.
    gCalls.push_back(c);
    return gTweakAnswer;
}

// Takes a device and no command buffer, but shares the log, so tests can see where a set update
// falls among the recorded commands.
inline VkResult fakeUpdateSet(__vkDevice *, __vkDescriptorSet *set) {
    Call c{30, {}};
    c.object = set;
    return logCall(c);
}
inline VkResult fakeBindDescriptors(__vkCommandBuffer *, VkPipelineBindPoint point, uint32_t first,
                                    uint32_t count) {
    return logCall(Call{32, u({uint64_t(point), first, count})});
}

inline VkResult fakeQuery(__vkCommandBuffer *, VkQueryPool, uint32_t query, uint32_t begin) {
    return logCall(Call{31, u({query, begin})});
}
inline VkResult fakeWaitEvents(__vkCommandBuffer *, uint32_t n, const VkEvent *events,
                               VkPipelineStageFlags src, VkPipelineStageFlags dst, uint32_t nm,
                               const VkMemoryBarrier *, uint32_t nb, const VkBufferMemoryBarrier *,
                               uint32_t ni, const VkImageMemoryBarrier *) {
    // The event count comes first here, so the stage masks sit at args[1] and args[2], unlike slot
    // 33 where they start at 0. Only the first event is kept, in object.
    Call c{38, u({n, src, dst, nm, nb, ni})};
    c.object = n > 0 ? __vki_HandleAddress(events[0]) : nullptr;
    return logCall(c);
}
inline VkResult fakeCopyQuery(__vkCommandBuffer *, VkQueryPool, VkBuffer, uint32_t query,
                              VkDeviceSize offset, VkDeviceSize stride, VkQueryResultFlags flags) {
    return logCall(Call{48, u({query, offset, stride, flags})});
}

inline VkResult fakeUpdate(__vkCommandBuffer *, __vkBuffer *b, VkDeviceSize o, VkDeviceSize n,
                           const void *data) {
    // args[2] is the first 32-bit word of the data. With fewer than 4 bytes it is 0, which avoids
    // reading past the end: n = 2 logs {o, 2, 0}.
    Call c{9, u({o, n, n >= 4 ? *static_cast<const uint32_t *>(data) : 0u})};
    c.object = b;
    return logCall(c);
}
// Shared by the fakes that need at most three scalars. args is always {o, a, z}, but what a and z
// hold depends on the slot.
inline VkResult fakeIndirect(int slot, VkBuffer b, VkDeviceSize o, uint64_t a, uint64_t z) {
    Call c{slot, u({o, a, z})};
    c.object = __vki_HandleAddress(b);
    return logCall(c);
}
inline VkResult fakeDrawIndirect(__vkCommandBuffer *, VkBuffer b, VkDeviceSize o, uint32_t n,
                                 uint32_t stride) {
    return fakeIndirect(15, b, o, n, stride);
}
inline VkResult fakeDrawIndexedIndirect(__vkCommandBuffer *, VkBuffer b, VkDeviceSize o, uint32_t n,
                                        uint32_t stride) {
    return fakeIndirect(16, b, o, n, stride);
}
inline VkResult fakeDrawIndirectCount(__vkCommandBuffer *, VkBuffer b, VkDeviceSize o, VkBuffer,
                                      VkDeviceSize co, uint32_t n, uint32_t) {
    // args[1] is the offset into the count buffer and args[2] the integer n, whereas slots 15 and
    // 16 put n at args[1] and the stride at args[2]. The count buffer itself and the stride are
    // dropped here.
    return fakeIndirect(17, b, o, co, n);
}
inline VkResult fakeDrawIndexedIndirectCount(__vkCommandBuffer *, VkBuffer b, VkDeviceSize o,
                                             VkBuffer, VkDeviceSize co, uint32_t n, uint32_t) {
    return fakeIndirect(18, b, o, co, n);
}
inline VkResult fakeDispatchIndirect(__vkCommandBuffer *, VkBuffer b, VkDeviceSize o) {
    return fakeIndirect(20, b, o, 0, 0);
}
inline VkResult fakeSetEvent2(__vkCommandBuffer *, VkEvent e, const VkDependencyInfo *info) {
    // The event's address goes to args[1], not to object as for slot 35.
    return fakeIndirect(36, VK_NULL_HANDLE, 0, uint64_t(uintptr_t(__vki_HandleAddress(e))),
                        info->memoryBarrierCount);
}
inline VkResult fakeResetEvent2(__vkCommandBuffer *, VkEvent e, VkPipelineStageFlags2 stage) {
    return fakeIndirect(37, VK_NULL_HANDLE, 0, uint64_t(uintptr_t(__vki_HandleAddress(e))), stage);
}
inline VkResult fakeWaitEvents2(__vkCommandBuffer *, uint32_t n, const VkEvent *,
                                const VkDependencyInfo *infos) {
    // Reads the first dependency info without looking at n, so the caller must pass at least one.
    return fakeIndirect(39, VK_NULL_HANDLE, 0, n, infos[0].memoryBarrierCount);
}

/* Puts the fakes into a device's own chip table. */
inline void installChip(__vkChipFuncTable *table) {
    // Entries not assigned in this function keep the device's own functions, and calls through
    // them do not appear in gCalls. A new fake has no effect until it is added here.
    table->updateBuffer = fakeUpdate;
    table->drawIndirect = fakeDrawIndirect;
    table->drawIndexedIndirect = fakeDrawIndexedIndirect;
    table->drawIndirectCount = fakeDrawIndirectCount;
    table->drawIndexedIndirectCount = fakeDrawIndexedIndirectCount;
    table->dispatchIndirect = fakeDispatchIndirect;
    table->setEvent2 = fakeSetEvent2;
    table->resetEvent2 = fakeResetEvent2;
    table->waitEvents2 = fakeWaitEvents2;
    table->processQueryRequest = fakeQuery;
    table->waitEvents = fakeWaitEvents;
    table->copyQueryResult = fakeCopyQuery;
    table->updateDescriptorSet = fakeUpdateSet;
    table->bindDescriptors = fakeBindDescriptors;
    table->clearImage = fakeClear;
    table->copyImage = fakeCopy;
    table->fillBuffer = fakeFill;
    table->copyBuffer = fakeCopyBuffer;
    table->computeBlit = fakeBlit;
    table->draw = fakeDraw;
    table->drawIndexed = fakeDrawIndexed;
    table->dispatch = fakeDispatch;
    table->pipelineBarrier = fakeBarrier;
    table->pipelineBarrier2 = fakeBarrier2;
    table->setEvent = fakeSetEvent;
    table->bindPipeline = fakeBindPipeline;
    table->tweakCopy = fakeTweak;
}

// Lets a test check the whole sequence in one comparison: a draw followed by a dispatch gives {11,
// 19}.
inline std::vector<int> slots() {
    std::vector<int> s;
    for (const Call &c : gCalls)
        s.push_back(c.slot);
    return s;
}

inline VkImageCreateInfo imageInfo(VkFormat format, VkExtent3D extent, uint32_t levels = 1,
                                   uint32_t layers = 1,
                                   VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    // The type follows from the depth alone: {16, 16, 4} gives a 3D image and {16, 16, 1} a 2D
    // one. A test that wants a 3D image of depth 1 must change imageType afterwards.
    ci.imageType = extent.depth > 1 ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = extent;
    ci.mipLevels = levels;
    ci.arrayLayers = layers;
    ci.samples = samples;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    return ci;
}

// Tests derive from this or use it directly: they record into cb, then read gCalls. Images and
// buffers made through the helpers belong to the fixture, so a test must not destroy them itself.
class Record : public icdtest::DeviceTest {
  protected:
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    std::vector<VkImage> images;
    std::vector<VkBuffer> buffers;

    void SetUp() override {
        DeviceTest::SetUp();
        // Needs the device from the base SetUp, and must precede begin() so that the fakes see
        // everything recorded.
        installChip(dev()->chipTable);
        gCalls.clear();
        gFailAt = -1;
        gTweakAnswer = 0;
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // Allows a test to call begin() again on the same command buffer, which then resets it
        // implicitly.
        pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        ASSERT_EQ(__vk_CreateCommandPool(device, &pci, nullptr, &pool), VK_SUCCESS);
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.commandBufferCount = 1;
        ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &cb), VK_SUCCESS);
        ASSERT_EQ(begin(), VK_SUCCESS);
    }
    void TearDown() override {
        // Destroying the pool also frees cb. It goes before the images and buffers that the
        // commands may refer to, and all of them go before the base class tears down the device.
        __vk_DestroyCommandPool(device, pool, nullptr);
        for (VkImage i : images)
            __vk_DestroyImage(device, i, nullptr);
        for (VkBuffer b : buffers)
            __vk_DestroyBuffer(device, b, nullptr);
        DeviceTest::TearDown();
    }
    VkResult begin() {
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        return __vk_BeginCommandBuffer(cb, &bi);
    }
    __vkCommandBuffer *c() const { return __vk_FromHandle<__vkCommandBuffer>(cb); }
    VkImage image(const VkImageCreateInfo &ci) {
        VkImage i = VK_NULL_HANDLE;
        // EXPECT is used because ASSERT macros work only in functions returning void. After a
        // failed creation the test goes on, and a null handle left in the list is valid to
        // destroy.
        EXPECT_EQ(__vk_CreateImage(device, &ci, nullptr, &i), VK_SUCCESS);
        images.push_back(i);
        return i;
    }
    VkBuffer buffer(VkDeviceSize size) {
        VkBufferCreateInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bi.size = size;
        // Covers transfers only; no memory is bound to the buffer here.
        bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        VkBuffer b = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateBuffer(device, &bi, nullptr, &b), VK_SUCCESS);
        buffers.push_back(b);
        return b;
    }
    // Gives the pointer that fakeClear and fakeTweak store in Call::object, so a test can compare
    // the two.
    static __vkImage *obj(VkImage i) { return __vk_FromHandle<__vkImage>(i); }
};

} // namespace icdtest

#endif
