/* The validation layer's shared checks, list upkeep, cascades, device sweep
 * and instance barriers (vk_valid.h). */
#include "vk_valid.h"

#include <cstring>
#include <mutex>

#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_descriptor.h"
#include "vk_device.h"
#include "vk_dispatch.h"
#include "vk_instance.h"
#include "vk_physical_device.h"
#include "vk_query_pool.h"

namespace {

// Turns a handle into a typed address without checking its kind. Callers that dereference the
// result rely on an earlier tag check, as __vki_ValidMappedRanges does.
template <typename T, typename H> T *object(H handle) {
    return static_cast<T *>(__vki_HandleAddress(handle));
}

__vkDevice *deviceOf(VkDevice device) {
    return object<__vkDevice>(device);
}

// NULL when the handle has no device behind it. Most callers turn that into a failed check;
// __vki_ValidBufferUsage falls back to its basic set of bits instead.
const __vkPhysicalDevice *physicalOf(VkDevice device) {
    const __vkDevice *d = deviceOf(device);
    return d != nullptr ? d->physicalDevice : nullptr;
}

/* end = offset + size without wrapping, and end <= limit. */
bool within(uint64_t offset, uint64_t size, uint64_t limit) {
    // Subtracting after the first test cannot underflow. With offset 8, limit 16 and size 2^64 - 1
    // a plain sum would wrap to 7 and pass; here size is compared with 8 and fails. An empty range
    // at offset == limit passes.
    return offset <= limit && size <= limit - offset;
}

/* The order in which the sweep destroys leftover objects: users before
 * what they use (views before their images and buffers, resources before
 * their memory, pipelines before their layouts and caches); descriptor
 * sets and command buffers go with their pools. */
const int32_t kSweepOrder[] = {
    __VK_OBJECT_SWAPCHAIN,     __VK_OBJECT_PIPELINE,        __VK_OBJECT_FRAMEBUFFER,
    __VK_OBJECT_IMAGE_VIEW,    __VK_OBJECT_BUFFER_VIEW,     __VK_OBJECT_DESCRIPTOR_POOL,
    __VK_OBJECT_COMMAND_POOL,  __VK_OBJECT_PIPELINE_LAYOUT, __VK_OBJECT_DESCRIPTOR_SET_LAYOUT,
    __VK_OBJECT_RENDER_PASS,   __VK_OBJECT_SHADER_MODULE,   __VK_OBJECT_PIPELINE_CACHE,
    __VK_OBJECT_SAMPLER,       __VK_OBJECT_IMAGE,           __VK_OBJECT_BUFFER,
    __VK_OBJECT_DEVICE_MEMORY, __VK_OBJECT_QUERY_POOL,      __VK_OBJECT_EVENT,
    __VK_OBJECT_SEMAPHORE,     __VK_OBJECT_FENCE,
};

/* Destroys one leftover object of a listed kind through the core. */
void destroyLeftover(VkDevice device, int32_t type, void *o) {
    // Calls go straight to the core table rather than the current one, so the sweep does not pass
    // through the validation entries again. The caller has already taken the object off its list.
    const __vkDispatchTable &core = __vkCoreDispatchTable;
    switch (type) {
    case __VK_OBJECT_SWAPCHAIN:
        core.DestroySwapchainKHR(device, __vki_AddressHandle<VkSwapchainKHR>(o), nullptr);
        break;
    case __VK_OBJECT_PIPELINE:
        core.DestroyPipeline(device, __vki_AddressHandle<VkPipeline>(o), nullptr);
        break;
    case __VK_OBJECT_FRAMEBUFFER:
        core.DestroyFramebuffer(device, __vki_AddressHandle<VkFramebuffer>(o), nullptr);
        break;
    case __VK_OBJECT_IMAGE_VIEW:
        core.DestroyImageView(device, __vki_AddressHandle<VkImageView>(o), nullptr);
        break;
    case __VK_OBJECT_BUFFER_VIEW:
        core.DestroyBufferView(device, __vki_AddressHandle<VkBufferView>(o), nullptr);
        break;
    case __VK_OBJECT_DESCRIPTOR_POOL:
        core.DestroyDescriptorPool(device, __vki_AddressHandle<VkDescriptorPool>(o), nullptr);
        break;
    case __VK_OBJECT_COMMAND_POOL:
        core.DestroyCommandPool(device, __vki_AddressHandle<VkCommandPool>(o), nullptr);
        break;
    case __VK_OBJECT_PIPELINE_LAYOUT:
        core.DestroyPipelineLayout(device, __vki_AddressHandle<VkPipelineLayout>(o), nullptr);
        break;
    case __VK_OBJECT_DESCRIPTOR_SET_LAYOUT:
        core.DestroyDescriptorSetLayout(device, __vki_AddressHandle<VkDescriptorSetLayout>(o),
                                        nullptr);
        break;
    case __VK_OBJECT_RENDER_PASS:
        core.DestroyRenderPass(device, __vki_AddressHandle<VkRenderPass>(o), nullptr);
        break;
    case __VK_OBJECT_SHADER_MODULE:
        core.DestroyShaderModule(device, __vki_AddressHandle<VkShaderModule>(o), nullptr);
        break;
    case __VK_OBJECT_PIPELINE_CACHE:
        core.DestroyPipelineCache(device, __vki_AddressHandle<VkPipelineCache>(o), nullptr);
        break;
    case __VK_OBJECT_SAMPLER:
        core.DestroySampler(device, __vki_AddressHandle<VkSampler>(o), nullptr);
        break;
    case __VK_OBJECT_IMAGE:
        core.DestroyImage(device, __vki_AddressHandle<VkImage>(o), nullptr);
        break;
    case __VK_OBJECT_BUFFER:
        core.DestroyBuffer(device, __vki_AddressHandle<VkBuffer>(o), nullptr);
        break;
    case __VK_OBJECT_DEVICE_MEMORY:
        core.FreeMemory(device, __vki_AddressHandle<VkDeviceMemory>(o), nullptr);
        break;
    case __VK_OBJECT_QUERY_POOL:
        core.DestroyQueryPool(device, __vki_AddressHandle<VkQueryPool>(o), nullptr);
        break;
    case __VK_OBJECT_EVENT:
        core.DestroyEvent(device, __vki_AddressHandle<VkEvent>(o), nullptr);
        break;
    case __VK_OBJECT_SEMAPHORE:
        core.DestroySemaphore(device, __vki_AddressHandle<VkSemaphore>(o), nullptr);
        break;
    case __VK_OBJECT_FENCE:
        core.DestroyFence(device, __vki_AddressHandle<VkFence>(o), nullptr);
        break;
    // Each kind in kSweepOrder has a case above. A kind added there without one would be taken off
    // its list and then never destroyed.
    default:
        break;
    }
}

/* The first object of a list, or NULL when it is empty (or finished). */
void *firstListed(__vkDevice *d, int32_t type) {
    __vkObjectList &l = d->objectLists[type];
    // A finalized list, or one without a mutex, counts as empty, which ends the loops that drain
    // it.
    if (l.finalized || l.mutex == nullptr)
        return nullptr;
    void *found = nullptr;
    qxoOS_AcquireMutex(nullptr, l.mutex, qxINFINITE);
    // Any object will do for draining, so the head of the first non-empty bucket is taken.
    for (__vkObjectHeader *head : l.buckets) {
        if (head != nullptr) {
            found = head;
            break;
        }
    }
    qxoOS_ReleaseMutex(nullptr, l.mutex);
    // The mutex is already released, so the pointer stays good only while no other thread removes
    // or destroys the object.
    return found;
}

/* __vk_RemoveObject looks at the object's bucket before it takes the
 * list's mutex; the layer's own inserts and removals of one kind go through
 * one lock per kind, so that look never races with them. */
std::mutex &kindLock(int32_t type) {
    static std::mutex locks[__VK_OBJECT_LIST_COUNT];
    // The unsigned cast and the modulo keep the index inside the array even for a negative type.
    // The locks are per kind and not per device, so two devices changing lists of the same kind
    // wait for each other.
    return locks[static_cast<uint32_t>(type) % __VK_OBJECT_LIST_COUNT];
}

void removeListed(__vkDevice *d, int32_t type, void *o) {
    // std::mutex is not recursive: a caller must not already hold the lock of this kind.
    std::lock_guard<std::mutex> lock(kindLock(type));
    __vk_RemoveObject(d, type, o);
}

/* Takes every object out of a list without destroying it. */
void emptyList(__vkDevice *d, int32_t type) {
    // The list is asked for its first object afresh each time instead of following links, since
    // each removal changes the chain.
    for (void *o = firstListed(d, type); o != nullptr; o = firstListed(d, type))
        removeListed(d, type, o);
}

} // namespace

int __vki_ValidTag(const void *o, int32_t type) {
    if (o == nullptr)
        return 0;
    // Displays and debug report callbacks carry their tag at the very start of the object, the
    // other kinds at its place in the common header.
    const size_t at = (type == __VK_OBJECT_DISPLAY || type == __VK_OBJECT_DEBUG_REPORT_CALLBACK)
                          ? 0
                          : offsetof(__vkObjectHeader, tag);
    uint32_t tag = 0;
    // A non-null o must point to readable memory, since the tag is fetched before anything about
    // the object is known. memcpy makes the read independent of the object's real type.
    std::memcpy(&tag, static_cast<const unsigned char *>(o) + at, sizeof tag);
    // The expected tag differs by kind: type 3 needs the base plus 3, so an object of another kind
    // fails.
    return tag == __VK_OBJECT_TAG_BASE + static_cast<uint32_t>(type);
}

void *__vki_ValidSetObject(VkDescriptorSet handle) {
    // A descriptor set handle addresses a slot of its pool, not the set itself, hence the second
    // step through slot->set. An empty slot gives NULL.
    const __vkDescriptorSetSlot *slot = object<__vkDescriptorSetSlot>(handle);
    return slot != nullptr ? slot->set : nullptr;
}

int __vki_ValidSet(VkDescriptorSet handle) {
    // A handle that leads to no set yields NULL, which the tag check refuses.
    return __vki_ValidTag(__vki_ValidSetObject(handle), __VK_OBJECT_DESCRIPTOR_SET);
}

// Reads the common header, so o must be an object that begins with one and whose tag has been
// checked.
int __vki_ValidOwner(VkDevice device, const void *o) {
    return o != nullptr &&
           static_cast<const __vkObjectHeader *>(o)->device == object<__vkDevice>(device);
}

int __vki_ValidAligned(uint64_t offset, uint64_t alignment) {
    // Zero alignment is handled apart to avoid a division by zero and then admits offset 0 only.
    // With alignment 256, offset 512 passes and 300 fails, leaving 44.
    return alignment == 0 ? offset == 0 : offset % alignment == 0;
}

int __vki_ValidMemoryTypeIndex(VkDevice device, uint32_t memoryTypeIndex) {
    const __vkPhysicalDevice *pd = physicalOf(device);
    return pd != nullptr && memoryTypeIndex < pd->memoryProperties.memoryTypeCount;
}

int __vki_ValidMemoryMapped(VkDeviceMemory memory) {
    return object<__vkDeviceMemory>(memory)->mapped != 0;
}

int __vki_ValidMemoryRange(VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size) {
    // VK_WHOLE_SIZE is tested first because, taken as a number, it would fail the range test. In
    // an allocation of 4096 bytes, offset 1024 with size 3072 just fits and 3073 does not.
    return size == VK_WHOLE_SIZE ||
           within(offset, size, object<__vkDeviceMemory>(memory)->allocatedSize);
}

int __vki_ValidMemoryLazy(VkDevice device, VkDeviceMemory memory) {
    const __vkPhysicalDevice *pd = physicalOf(device);
    const uint32_t type = object<__vkDeviceMemory>(memory)->allocateInfo.memoryTypeIndex;
    // The type index is checked against the count before it selects an entry of memoryTypes.
    return pd != nullptr && type < pd->memoryProperties.memoryTypeCount &&
           (pd->memoryProperties.memoryTypes[type].propertyFlags &
            VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT) != 0;
}

int __vki_ValidBufferUsage(VkDevice device, VkBufferUsageFlags usage) {
    const __vkPhysicalDevice *pd = physicalOf(device);
    uint32_t allowed = __VK_VALID_BUFFER_USAGE_1_0;
    // The device address bit is accepted only when the physical device reports the feature;
    // without a physical device it stays refused.
    if (pd != nullptr && pd->features12.bufferDeviceAddress)
        allowed |= __VK_VALID_BUFFER_USAGE_DEVICE_ADDRESS;
    // Usage 0 is refused, and so is a single bit outside the allowed set, whatever the other bits
    // are.
    return usage != 0 && (usage & ~allowed) == 0;
}

int __vki_ValidBufferUnbound(VkBuffer buffer) {
    return object<__vkBuffer>(buffer)->memory == nullptr;
}

int __vki_ValidBufferViewOffset(VkDevice device, const VkBufferViewCreateInfo *info) {
    const __vkPhysicalDevice *pd = physicalOf(device);
    return pd != nullptr &&
           __vki_ValidAligned(info->offset, pd->properties.limits.minTexelBufferOffsetAlignment);
}

int __vki_ValidBufferViewRange(const VkBufferViewCreateInfo *info) {
    // The bound is the size the buffer was created with. For 1024 bytes, offset 256 allows a range
    // of up to 768.
    return info->range == VK_WHOLE_SIZE ||
           within(info->offset, info->range, object<__vkBuffer>(info->buffer)->createInfo.size);
}

int __vki_ValidBufferViewUsage(const VkBufferViewCreateInfo *info) {
    return (object<__vkBuffer>(info->buffer)->createInfo.usage & __VK_VALID_BUFFER_USAGE_1_0) != 0;
}

// Each usage bit adds its own limit to the buffer's required alignment, and all that apply must
// hold. If the uniform limit is 256 and the storage limit 64, a buffer with both usages fails at
// offset 320 (320 % 256 = 64) and passes at 512, provided its own requirement divides 512.
int __vki_ValidBindBufferAlignment(VkDevice device, VkBuffer buffer, VkDeviceSize offset) {
    const __vkBuffer *b = object<__vkBuffer>(buffer);
    const __vkPhysicalDevice *pd = physicalOf(device);
    if (pd == nullptr || !__vki_ValidAligned(offset, b->requirements.alignment))
        return 0;
    const VkPhysicalDeviceLimits &limits = pd->properties.limits;
    const VkBufferUsageFlags usage = b->createInfo.usage;
    if ((usage &
         (VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT)) &&
        !__vki_ValidAligned(offset, limits.minTexelBufferOffsetAlignment))
        return 0;
    if ((usage & VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT) &&
        !__vki_ValidAligned(offset, limits.minUniformBufferOffsetAlignment))
        return 0;
    if ((usage & VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) &&
        !__vki_ValidAligned(offset, limits.minStorageBufferOffsetAlignment))
        return 0;
    return 1;
}

int __vki_ValidBindBufferRange(VkBuffer buffer, VkDeviceMemory memory, VkDeviceSize offset) {
    // A buffer of 4096 bytes fits at offset 61440 of a 65536-byte allocation, ending exactly at
    // its limit; one of 8192 bytes does not.
    return within(offset, object<__vkBuffer>(buffer)->createInfo.size,
                  object<__vkDeviceMemory>(memory)->allocatedSize);
}

int __vki_ValidBindBufferType(VkBuffer buffer, VkDeviceMemory memory) {
    const uint32_t type = object<__vkDeviceMemory>(memory)->allocateInfo.memoryTypeIndex;
    // Bit n of memoryTypeBits stands for memory type n: with bits 0110, type 2 gives 1 and type 0
    // gives 0. The modulo keeps the shift below the width of the 32-bit mask.
    return (object<__vkBuffer>(buffer)->requirements.memoryTypeBits >> (type % 32)) & 1u;
}

int __vki_ValidQueryRange(VkQueryPool pool, uint32_t firstQuery, uint32_t queryCount) {
    // The 32-bit arguments widen to 64 bits in within(). In a pool of 8 queries, first 6 with
    // count 2 passes and count 3 fails.
    return within(firstQuery, queryCount, object<__vkQueryPool>(pool)->queryCount);
}

int __vki_ValidQueueFamily(VkPhysicalDevice physicalDevice, uint32_t queueFamilyIndex) {
    return queueFamilyIndex < object<__vkPhysicalDevice>(physicalDevice)->queueFamily.familyCount;
}

int __vki_ValidQueueIndex(VkDevice device, uint32_t queueIndex) {
    const __vkPhysicalDevice *pd = physicalOf(device);
    return pd != nullptr && queueIndex < pd->queueFamily.queueCount;
}

VkResult __vki_ValidMappedRanges(VkDevice device, uint32_t count, const VkMappedMemoryRange *ranges,
                                 int checkEnd) {
    for (uint32_t i = 0; i < count; ++i) {
        const VkMappedMemoryRange &r = ranges[i];
        // Structure type and kind come first because the checks after them dereference the memory
        // handle. The first range that fails decides the result.
        if (r.sType != VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE ||
            !__vki_ValidKind(r.memory, __VK_OBJECT_DEVICE_MEMORY))
            return __VK_ERROR_INVALID_OBJECT;
        if (!__vki_ValidOwnedBy(device, r.memory))
            return __VK_ERROR_WRONG_DEVICE;
        // Memory that is not mapped reports the same error as a handle of the wrong kind.
        if (!__vki_ValidMemoryMapped(r.memory))
            return __VK_ERROR_INVALID_OBJECT;
        // Callers that pass checkEnd as 0 get no check of offset and size.
        if (checkEnd && !__vki_ValidMemoryRange(r.memory, r.offset, r.size))
            return __VK_ERROR_INVALID_VALUE;
    }
    return VK_SUCCESS;
}

VkResult __vki_ValidSubmits(uint32_t count, const VkSubmitInfo *submits) {
    for (uint32_t i = 0; i < count; ++i) {
        const VkSubmitInfo &s = submits[i];
        // Tested before the handles are looked at, so a missing array gives a pointer error. A
        // count of 0 may come with a null array.
        if (s.commandBufferCount != 0 && s.pCommandBuffers == nullptr)
            return __VK_ERROR_INVALID_POINTER;
        if (!__vki_ValidEach(s.pCommandBuffers, s.commandBufferCount, __VK_OBJECT_COMMAND_BUFFER))
            return __VK_ERROR_INVALID_OBJECT;
    }
    return VK_SUCCESS;
}

VkResult __vki_ValidSubmits2(uint32_t count, const VkSubmitInfo2 *submits) {
    for (uint32_t i = 0; i < count; ++i) {
        const VkSubmitInfo2 &s = submits[i];
        if (s.commandBufferInfoCount != 0 && s.pCommandBufferInfos == nullptr)
            return __VK_ERROR_INVALID_POINTER;
        // The handles sit inside per-buffer structures here, so they are checked one at a time
        // instead of as a plain handle array.
        for (uint32_t k = 0; k < s.commandBufferInfoCount; ++k) {
            if (!__vki_ValidKind(s.pCommandBufferInfos[k].commandBuffer,
                                 __VK_OBJECT_COMMAND_BUFFER))
                return __VK_ERROR_INVALID_OBJECT;
        }
    }
    return VK_SUCCESS;
}

int __vki_ValidBoundSets(uint32_t count, const VkDescriptorSet *sets) {
    if (count != 0 && sets == nullptr)
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (__vki_ValidSetObject(sets[i]) == nullptr)
            return 0;
    }
    return 1;
}

// Looks only at the structure types; handles and ranges inside the updates are not examined. An
// array with count 0 is never touched.
int __vki_ValidDescriptorUpdates(uint32_t writeCount, const VkWriteDescriptorSet *writes,
                                 uint32_t copyCount, const VkCopyDescriptorSet *copies) {
    for (uint32_t i = 0; i < writeCount; ++i) {
        if (writes[i].sType != VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET)
            return 0;
    }
    for (uint32_t i = 0; i < copyCount; ++i) {
        if (copies[i].sType != VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET)
            return 0;
    }
    return 1;
}

void __vki_ValidInsert(VkDevice device, int32_t type, const void *o) {
    if (o == nullptr)
        return;
    // The same lock that removeListed takes, which keeps inserts and removals of one kind apart.
    std::lock_guard<std::mutex> lock(kindLock(type));
    __vk_InsertObject(deviceOf(device), type, const_cast<void *>(o));
}

void __vki_ValidRemove(VkDevice device, int32_t type, const void *o) {
    // Ignoring NULL lets the free functions pass null handles and empty slots straight through.
    if (o != nullptr)
        removeListed(deviceOf(device), type, const_cast<void *>(o));
}

void __vki_ValidInsertSets(VkDevice device, uint32_t count, const VkDescriptorSet *sets) {
    // The list holds set objects, not pool slots, so each handle is resolved first; removal
    // resolves it the same way and finds the same address.
    for (uint32_t i = 0; i < count; ++i)
        __vki_ValidInsert(device, __VK_OBJECT_DESCRIPTOR_SET, __vki_ValidSetObject(sets[i]));
}

void __vki_ValidInsertEach(VkDevice device, int32_t type, uint32_t count,
                           const void *const *objects) {
    for (uint32_t i = 0; i < count; ++i)
        __vki_ValidInsert(device, type, objects[i]);
}

VkResult __vki_ValidPoolSets(VkDevice device, VkDescriptorPool pool) {
    const __vkDescriptorPool *p = object<__vkDescriptorPool>(pool);
    // The first pass only checks and the second only removes, so a failure changes nothing: if the
    // third set has a bad tag, the first two are still listed when the error returns.
    for (uint32_t pass = 0; pass < 2; ++pass) {
        // A pool without a slot array skips the loop and succeeds.
        for (uint32_t i = 0; p->slots != nullptr && i < p->maxSets; ++i) {
            __vkDescriptorSet *set = p->slots[i].set;
            if (set == nullptr)
                continue;
            if (pass == 0 && !__vki_ValidTag(set, __VK_OBJECT_DESCRIPTOR_SET))
                return __VK_ERROR_INVALID_OBJECT;
            if (pass == 1)
                __vki_ValidRemove(device, __VK_OBJECT_DESCRIPTOR_SET, set);
        }
    }
    return VK_SUCCESS;
}

VkResult __vki_ValidFreeSets(VkDevice device, uint32_t count, const VkDescriptorSet *sets) {
    for (uint32_t i = 0; i < count; ++i) {
        // Null handles are allowed. All entries are checked before the loop below removes one, so
        // an error leaves the lists as they were.
        if (sets[i] != VK_NULL_HANDLE && !__vki_ValidSet(sets[i]))
            return __VK_ERROR_INVALID_OBJECT;
    }
    // Must run while the slots still point to their sets, since the object to remove is found
    // through the handle. The sets themselves are not freed here.
    for (uint32_t i = 0; i < count; ++i)
        __vki_ValidRemove(device, __VK_OBJECT_DESCRIPTOR_SET, __vki_ValidSetObject(sets[i]));
    return VK_SUCCESS;
}

VkResult __vki_ValidFreeCommandBuffers(VkDevice device, uint32_t count,
                                       const VkCommandBuffer *buffers) {
    for (uint32_t i = 0; i < count; ++i) {
        if (buffers[i] != VK_NULL_HANDLE &&
            !__vki_ValidKind(buffers[i], __VK_OBJECT_COMMAND_BUFFER))
            return __VK_ERROR_INVALID_OBJECT;
    }
    // Reached only when each non-null entry has passed its tag check; null entries are ignored by
    // the removal.
    for (uint32_t i = 0; i < count; ++i)
        __vki_ValidRemove(device, __VK_OBJECT_COMMAND_BUFFER, buffers[i]);
    return VK_SUCCESS;
}

void __vki_ValidRemovePoolCommandBuffers(VkDevice device, VkCommandPool pool) {
    const __vkCommandPool *p = object<__vkCommandPool>(pool);
    // The walk ends at the end of the chain or at the first buffer that names another pool.
    // poolNext is read after the removal, so taking a buffer off the device list must leave the
    // buffer and its pool link intact.
    for (const __vkCommandBuffer *b = p->first; b != nullptr && b->commandPool == p;
         b = b->poolNext)
        __vki_ValidRemove(device, __VK_OBJECT_COMMAND_BUFFER, b);
}

void __vki_ValidDestroyDevice(VkDevice device, const VkAllocationCallbacks *pAllocator) {
    __vkDevice *d = deviceOf(device);
    // Sets and command buffers are only unlisted, because destroying their pools disposes of them.
    // This has to precede the sweep, or these lists would still refer to objects that went with a
    // pool.
    emptyList(d, __VK_OBJECT_DESCRIPTOR_SET);
    emptyList(d, __VK_OBJECT_COMMAND_BUFFER);
    for (int32_t type : kSweepOrder) {
        for (void *o = firstListed(d, type); o != nullptr; o = firstListed(d, type)) {
            // Removed before it is destroyed: removal needs the live object, and the next
            // firstListed call must not find it again.
            removeListed(d, type, o);
            destroyLeftover(device, type, o);
        }
    }
    // Only after the sweep, since firstListed reports a finalized list as empty, and before the
    // device that holds the lists is destroyed.
    __vk_FiniObjectLists(d);
    __vk_DestroyDevice(device, pAllocator);
}

void __vki_ValidGlobalBarrier(void) {
    if (__vkGlobalMutex == nullptr)
        return;
    // Acquiring and at once releasing protects nothing by itself; it makes the caller wait until
    // the thread now holding the mutex has let go.
    qxoOS_AcquireMutex(nullptr, __vkGlobalMutex, qxINFINITE);
    qxoOS_ReleaseMutex(nullptr, __vkGlobalMutex);
}

void __vki_ValidPhysicalDeviceBarriers(VkInstance instance) {
    __vkInstance *inst = object<__vkInstance>(instance);
    for (__vkPhysicalDevice &pd : inst->physicalDevices) {
        // Loaded once, so the null test, the acquire and the release all use the same mutex. An
        // entry without a mutex has nothing to wait for.
        qxMUTEX m = __atomic_load_n(&pd.mutex, __ATOMIC_ACQUIRE);
        if (m != nullptr) {
            qxoOS_AcquireMutex(nullptr, m, qxINFINITE);
            qxoOS_ReleaseMutex(nullptr, m);
        }
    }
}
