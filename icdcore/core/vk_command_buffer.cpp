/* Command pools and command buffers: creation, allocation, begin, end,
 * reset and free, push constants and the device mask. */
#include "vk_command_buffer.h"

#include <cstddef>
#include <cstring>

#include "vk_chip_table.h"
#include "vk_cmd_execute.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_instance.h"
#include "vk_physical_device.h"
#include "vk_render_pass.h"
#include "vk_utils.h"

// Creates, records the state of, resets and destroys command buffers, which hang in a singly
// linked list on their pool. Allocation builds each buffer completely before linking it, and
// freeing unlinks it before taking it apart, so the list holds finished objects. One internal
// reset serves pool reset, explicit reset and the implicit reset at begin, and returns a buffer to
// much the same state as a new one. Chip-specific work goes through the device's chip table, which
// allocation, begin, end and destruction call at fixed points.
static_assert(offsetof(__vkCommandBuffer, device) == offsetof(__vkObjectHeader, device),
              "the command buffer starts like every object");
// The list link has to sit where the object header has its own, because a command buffer is
// created and destroyed through the generic object functions.
static_assert(offsetof(__vkCommandBuffer, listNext) == offsetof(__vkObjectHeader, next),
              "the command buffer starts like every object");

namespace {

/* Application whose command buffers, allocated in large numbers, use the
 * reduced staging array; and the counts that select it. */
constexpr uint32_t kReducedApplication = 50;
// Both limits are exclusive: a request of exactly 640, or a pool holding exactly 512, still gets
// full objects.
constexpr uint32_t kReducedRequest = 640;
constexpr uint32_t kReducedPoolCount = 512;

// The size counts from the start of staged, so its one declared element is not added twice. A
// reduced object adds 513 * 4 = 2052 bytes to the fixed part, a full one 20481 * 4 = 81924.
size_t objectBytes(uint32_t stagedWords) {
    return offsetof(__vkCommandBuffer, staged) + sizeof(uint32_t) * stagedWords;
}

// Walks the list from the front, since the buffers have no back link, so the cost grows with the
// pool's size. A buffer that is not in the list leaves the pool unchanged. The pool's count is the
// caller's to lower.
void unlinkFromPool(__vkCommandPool *pool, __vkCommandBuffer *cb) {
    __vkCommandBuffer *prev = nullptr;
    for (__vkCommandBuffer *it = pool->first; it != nullptr; prev = it, it = it->poolNext) {
        if (it != cb)
            continue;
        if (prev != nullptr)
            prev->poolNext = cb->poolNext;
        else
            pool->first = cb->poolNext;
        // Removing the tail moves last back to the predecessor, or to null when the list becomes
        // empty; allocation tests last to decide whether first must be set.
        if (pool->last == cb)
            pool->last = prev;
        cb->poolNext = nullptr;
        return;
    }
}

/* Takes a command buffer apart: everything it owns, the chip part and the
 * object. Accepts a half-built one. */
void destroyCommandBuffer(__vkDevice *dev, __vkCommandBuffer *cb) {
    // The pool is needed for most of the releases below, so commandPool must be set even in a
    // half-built buffer. The pool's list and count are not touched here: __vk_FreeCommandBuffers
    // handles them, and a buffer that failed in makeCommandBuffer was never linked.
    __vkCommandPool *pool = cb->commandPool;
    __vk_utils_checkAndDeleteResNode(dev, cb);
    __vki_FreeExecuteRecords(cb);
    __vki_FreeRenderingRecord(cb);
    __vki_FreePatchNodes(cb);
    __vki_FreeInheritedRendering(cb);
    for (__vkStateBuffer *sb = cb->firstStateBuffer; sb != nullptr;) {
        // The link is read before the state buffer that holds it is freed.
        __vkStateBuffer *next = sb->next;
        __vki_FreeStateBuffer(pool, sb);
        sb = next;
    }
    cb->firstStateBuffer = cb->currentStateBuffer = nullptr;
    __vki_ResetSubmitRefresh(cb, 1);
    __vki_PoolFree(pool, cb->stagedMask);
    // This is also reached when makeCommandBuffer failed before allocateCommandBuffer ran, so the
    // chip layer has to accept a buffer without its chip part. The object itself goes last because
    // every step before reads it.
    if (dev->chipTable != nullptr)
        dev->chipTable->freeCommandBuffer(dev, cb);
    __vk_DestroyObject(dev, __VK_OBJECT_COMMAND_BUFFER, cb);
}

// Builds one command buffer that is not yet in the pool's list. After the object exists, failures
// are collected in r and end in a single destroyCommandBuffer; out is written on success only.
// Fields not assigned here, such as poolNext and stagedMask, are relied on to be zero in a new
// object.
VkResult makeCommandBuffer(__vkDevice *dev, __vkCommandPool *pool, VkCommandBufferLevel level,
                           uint32_t stagedWords, __vkCommandBuffer **out) {
    void *object = nullptr;
    VkResult r =
        __vk_CreateObject(dev, __VK_OBJECT_COMMAND_BUFFER, objectBytes(stagedWords), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkCommandBuffer *cb = static_cast<__vkCommandBuffer *>(object);
    // Set before the first step that can fail, because destroyCommandBuffer frees through this
    // pool.
    cb->commandPool = pool;
    cb->level = static_cast<uint32_t>(level);
    cb->state = __VK_CB_INITIAL;
    cb->lastWork = __VK_LAST_WORK_NONE;
    cb->multiGpuRendering[0] = 0;
    cb->multiGpuRendering[1] = 7;
    // Bounds the staging array of this particular object; the constant for the full size does not
    // hold for a reduced one.
    cb->stagedCapacity = stagedWords;
    cb->deviceMask = __vki_AllDeviceMask(dev);
    cb->firstStateBuffer = __vki_NewStateBuffer(pool);
    cb->currentStateBuffer = cb->firstStateBuffer;
    r = cb->firstStateBuffer != nullptr ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
    // The mask array exists only for pools of multi-GPU devices; elsewhere stagedMask stays null.
    if (r == VK_SUCCESS && pool->multiGpu != 0) {
        cb->stagedMask = static_cast<uint8_t *>(__vki_PoolAlloc(pool, __VK_STAGED_MASK_BYTES));
        if (cb->stagedMask == nullptr)
            r = VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    if (r == VK_SUCCESS)
        r = dev->chipTable->allocateCommandBuffer(dev, cb);
    if (r != VK_SUCCESS) {
        destroyCommandBuffer(dev, cb);
        return r;
    }
    *out = cb;
    return VK_SUCCESS;
}

} // namespace

uint32_t __vki_AllDeviceMask(const __vkDevice *dev) {
    // A context count of 0 is treated as one GPU, giving mask 1; two contexts give 3. From 32 on
    // the mask is all ones, since shifting a 32-bit value by 32 is undefined.
    const uint32_t n = dev->contextCount == 0 ? 1u : dev->contextCount;
    return n >= 32 ? ~0u : (1u << n) - 1u;
}

__vkCommandPool *__vki_CommandPool(VkCommandPool pool) {
    return __vk_FromHandle<__vkCommandPool>(pool);
}

VkResult __vk_CreateCommandPool(VkDevice device, const VkCommandPoolCreateInfo *pCreateInfo,
                                const VkAllocationCallbacks *pAllocator,
                                VkCommandPool *pCommandPool) {
    *pCommandPool = VK_NULL_HANDLE;
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    void *object = nullptr;
    const VkResult r = __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_COMMAND_POOL,
                                             sizeof(__vkCommandPool), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkCommandPool *pool = static_cast<__vkCommandPool *>(object);
    pool->queueFamilyIndex = pCreateInfo->queueFamilyIndex;
    // The callbacks are copied by value, so the application's structure need not outlive this
    // call, and later pool-scope allocations find them in the pool.
    pool->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    pool->flags = pCreateInfo->flags;
    pool->wordBufferSize = __VK_STATE_BUFFER_BYTES;
    // Decided once for the pool; makeCommandBuffer reads it to choose whether a buffer gets staged
    // mask bytes.
    pool->multiGpu = __vki_DeviceIsMultiGpu(dev) ? 1u : 0u;
    pool->maskBufferSize = __VK_STATE_MASK_BYTES;
    *pCommandPool = __vk_ToHandle(pool);
    return VK_SUCCESS;
}

void __vk_DestroyCommandPool(VkDevice device, VkCommandPool commandPool,
                             const VkAllocationCallbacks *) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkCommandPool *pool = __vk_FromHandle<__vkCommandPool>(commandPool);
    if (pool == nullptr)
        return;
    // Each pass frees the head, which unlinks it and moves first on. The loop ends because each
    // buffer in the list has this pool as its commandPool and so is not skipped by the free
    // function.
    while (pool->first != nullptr) {
        VkCommandBuffer cb = __vk_ToHandle(pool->first);
        __vk_FreeCommandBuffers(device, commandPool, 1, &cb);
    }
    // Copied to the stack because the callbacks live inside the pool whose memory they are about
    // to release.
    const VkAllocationCallbacks allocator = pool->allocator;
    __vk_DestroyObjectFrom(dev, &allocator, __VK_OBJECT_COMMAND_POOL, pool);
}

VkResult __vk_ResetCommandPool(VkDevice, VkCommandPool commandPool, VkCommandPoolResetFlags flags) {
    __vkCommandPool *pool = __vk_FromHandle<__vkCommandPool>(commandPool);
    for (__vkCommandBuffer *cb = pool->first; cb != nullptr; cb = cb->poolNext) {
        // The pool's release flag and the command buffer's release flag are both bit 0, so the
        // value passes through unchanged. Buffers last begun for one-time submission release their
        // resources even when the caller did not ask for it.
        VkCommandBufferResetFlags f = flags;
        if ((cb->usage & VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT) != 0)
            f |= VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT;
        __vki_ResetCommandBuffer(cb, f);
    }
    return VK_SUCCESS;
}

void __vk_TrimCommandPool(VkDevice, VkCommandPool, VkCommandPoolTrimFlags) {}

VkResult __vk_AllocateCommandBuffers(VkDevice device,
                                     const VkCommandBufferAllocateInfo *pAllocateInfo,
                                     VkCommandBuffer *pCommandBuffers) {
    const uint32_t count = pAllocateInfo->commandBufferCount;
    if (count == 0)
        return VK_SUCCESS;
    // Handles start out null, so no entry holds an indeterminate value if the call fails part way.
    std::memset(pCommandBuffers, 0, sizeof(VkCommandBuffer) * count);
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkCommandPool *pool = __vk_FromHandle<__vkCommandPool>(pAllocateInfo->commandPool);
    const bool reducedApp = __vki_DeviceApplicationId(dev) == kReducedApplication;
    for (uint32_t i = 0; i < count; ++i) {
        // Evaluated again for every buffer, because the pool's count grows inside the loop. For
        // the matching application, a request of 600 from an empty pool gives 513 full objects and
        // then 87 reduced ones; a request of 641 gives reduced ones from the start.
        const bool reduced =
            reducedApp && (count > kReducedRequest || pool->commandBufferCount > kReducedPoolCount);
        __vkCommandBuffer *cb = nullptr;
        const VkResult r =
            makeCommandBuffer(dev, pool, pAllocateInfo->level,
                              reduced ? __VK_STAGED_WORDS_REDUCED : __VK_STAGED_WORDS, &cb);
        // The buffer that failed has already been destroyed by makeCommandBuffer, so exactly the
        // first i handles are valid here. Freeing does not clear the caller's array, hence the
        // second fill.
        if (r != VK_SUCCESS) {
            /* Nothing of this call survives: take back what it made. */
            __vk_FreeCommandBuffers(device, pAllocateInfo->commandPool, i, pCommandBuffers);
            std::memset(pCommandBuffers, 0, sizeof(VkCommandBuffer) * count);
            return r;
        }
        if (pool->last != nullptr)
            pool->last->poolNext = cb;
        else
            pool->first = cb;
        pool->last = cb;
        ++pool->commandBufferCount;
        pCommandBuffers[i] = __vk_ToHandle(cb);
    }
    return VK_SUCCESS;
}

void __vk_FreeCommandBuffers(VkDevice device, VkCommandPool commandPool,
                             uint32_t commandBufferCount, const VkCommandBuffer *pCommandBuffers) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkCommandPool *pool = __vk_FromHandle<__vkCommandPool>(commandPool);
    for (uint32_t i = 0; i < commandBufferCount; ++i) {
        __vkCommandBuffer *cb = __vk_FromHandle<__vkCommandBuffer>(pCommandBuffers[i]);
        // Null handles and buffers of another pool are skipped, so neither this pool's list nor
        // its count is disturbed by them.
        if (cb == nullptr || cb->commandPool != pool)
            continue;
        // Unlinking comes first because it reads poolNext from the object that the next call
        // frees.
        unlinkFromPool(pool, cb);
        destroyCommandBuffer(dev, cb);
        --pool->commandBufferCount;
    }
}

VkResult __vk_BeginCommandBuffer(VkCommandBuffer commandBuffer,
                                 const VkCommandBufferBeginInfo *pBeginInfo) {
    __vkCommandBuffer *cb = __vk_FromHandle<__vkCommandBuffer>(commandBuffer);
    /* A buffer recorded before starts from a clean chain: implicitly reset
     * when the pool allows it. A secondary that a primary executed is
     * executable again once it is re-begun: the primary holds its own copy
     * of its words. */
    if ((cb->state == __VK_CB_EXECUTABLE || cb->state == __VK_CB_PENDING) &&
        (cb->commandPool->flags & VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT) != 0)
        __vki_ResetCommandBuffer(cb, 0);
    // Read after the implicit reset, which puts the mask back to all GPUs and would otherwise
    // discard the value given here. Without this structure the mask stays as it was.
    for (const VkBaseInStructure *s = static_cast<const VkBaseInStructure *>(pBeginInfo->pNext);
         s != nullptr; s = s->pNext)
        if (s->sType == VK_STRUCTURE_TYPE_DEVICE_GROUP_COMMAND_BUFFER_BEGIN_INFO)
            cb->deviceMask =
                reinterpret_cast<const VkDeviceGroupCommandBufferBeginInfo *>(s)->deviceMask;
    cb->state = __VK_CB_RECORDING;
    cb->usage = pBeginInfo->flags;
    cb->currentStateBuffer->pipe = __VK_PIPE_UNKNOWN;
    if (cb->level == VK_COMMAND_BUFFER_LEVEL_SECONDARY) {
        // Only secondaries can inherit a rendering; a failure here is returned before the chip
        // layer begins the buffer.
        const VkResult r = __vki_InheritRendering(cb, pBeginInfo);
        if (r != VK_SUCCESS)
            return r;
    }
    return cb->device->chipTable->beginCommandBuffer(cb, pBeginInfo);
}

VkResult __vk_EndCommandBuffer(VkCommandBuffer commandBuffer) {
    __vkCommandBuffer *cb = __vk_FromHandle<__vkCommandBuffer>(commandBuffer);
    // An error from the chip layer takes precedence; the recorded one is reported only when ending
    // succeeded. Only negative values count as errors, as in Vulkan's result codes.
    const VkResult r = cb->device->chipTable->endCommandBuffer(cb);
    cb->state = __VK_CB_EXECUTABLE;
    /* A recording command that failed has left its error here: the
     * recording is incomplete and must not pass for a good one. */
    if (r == VK_SUCCESS && cb->recordedResult < 0)
        return static_cast<VkResult>(cb->recordedResult);
    return r;
}

// Drops the recorded content but keeps the buffer's identity: pool, level, list link and staging
// capacity stay, and usage stays until the next begin replaces it. Always returns 0.
int32_t __vki_ResetCommandBuffer(__vkCommandBuffer *cb, VkCommandBufferResetFlags flags) {
    cb->state = __VK_CB_INITIAL;
    __vki_ResetStateBuffers(cb, (flags & VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT) != 0);
    __vki_ResetSubmitRefresh(cb, (flags & VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT) != 0);
    cb->graphicsPipeline = nullptr;
    cb->computePipeline = nullptr;
    std::memset(static_cast<void *>(cb->descriptors), 0, sizeof cb->descriptors);
    // Cleared so that a failure in the previous recording is not reported by the next
    // __vk_EndCommandBuffer.
    cb->recordedResult = VK_SUCCESS;
    __vki_FreeRenderingRecord(cb);
    // These starting values match those in makeCommandBuffer; a field whose starting value is not
    // zero has to be set in both places.
    cb->lastWork = __VK_LAST_WORK_NONE;
    cb->multiGpuRendering[0] = 0;
    cb->multiGpuRendering[1] = 7;
    cb->deviceMask = __vki_AllDeviceMask(cb->device);
    cb->stagedCount = 0;
    __vk_utils_checkAndDeleteResNode(cb->device, cb);
    cb->stagedFixupCount = 0;
    std::memset(static_cast<void *>(cb->stagedFixups), 0, 64 * sizeof(__vkClearValueFixup));
    __vki_FreeExecuteRecords(cb);
    /* Nodes point into the words just cleared: they go with them. */
    __vki_FreePatchNodes(cb);
    __vki_FreeInheritedRendering(cb);
    cb->localMemory = 0;
    cb->makesQueriesAvailable = 0;
    return 0;
}

VkResult __vk_ResetCommandBuffer(VkCommandBuffer commandBuffer, VkCommandBufferResetFlags flags) {
    __vkCommandBuffer *cb = __vk_FromHandle<__vkCommandBuffer>(commandBuffer);
    // Without the pool's reset bit the buffer is left untouched and the caller gets VK_INCOMPLETE.
    if ((cb->commandPool->flags & VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT) == 0)
        return VK_INCOMPLETE;
    __vki_ResetCommandBuffer(cb, flags);
    return VK_SUCCESS;
}

void __vk_CmdPushConstants(VkCommandBuffer commandBuffer, VkPipelineLayout, VkShaderStageFlags,
                           uint32_t offset, uint32_t size, const void *pValues) {
    __vkCommandBuffer *cb = __vk_FromHandle<__vkCommandBuffer>(commandBuffer);
    /* The range must lie inside the 128 bytes; anything else is refused
     * rather than written past the data. */
    if (offset > __VK_PUSH_CONSTANT_BYTES || size > __VK_PUSH_CONSTANT_BYTES - offset)
        return;
    std::memcpy(cb->pushConstants + offset, pValues, size);
    // One dirty bit stands for four bytes: offset 16 with size 8 gives ((1 << 2) - 1) << 4 = 0x30,
    // words 4 and 5. The full 128 bytes would need a shift by 32, which is undefined, so that case
    // sets all bits directly. Bits accumulate over several calls.
    if (size == __VK_PUSH_CONSTANT_BYTES)
        cb->pushConstantDirty = ~0u;
    else
        cb->pushConstantDirty |= ((1u << (size / 4)) - 1u) << (offset / 4);
}

// Replaces the mask from begin or from an earlier call, without checking it against the device's
// GPUs.
void __vk_CmdSetDeviceMask(VkCommandBuffer commandBuffer, uint32_t deviceMask) {
    __vk_FromHandle<__vkCommandBuffer>(commandBuffer)->deviceMask = deviceMask;
}

void __vk_MarkLocalMemoryUsage(__vkCommandBuffer *cb, uint32_t flag) {
    // A zero flag leaves an earlier mark standing; __vki_ResetCommandBuffer clears it.
    if (flag != 0)
        cb->localMemory = 1;
}
