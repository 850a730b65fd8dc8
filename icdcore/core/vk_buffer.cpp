/* Buffers: creation with the alignment and size rules of the usage,
 * requirements, device addresses, destruction with owned memory. */
#include "vk_buffer.h"

#include <cstring>

#include "gpu_hw.h"

#include "vk_chain.h"
#include "vk_handle.h"
#include "vk_instance.h"
#include "vk_memory.h"

namespace {

/* Memory types a buffer can live in (both of the physical device's). */
constexpr uint32_t kBufferMemoryTypes = 0x3;
/* Usage bits that need no 8-byte alignment: the texel, uniform, storage,
 * index and vertex bits; the transfer bits and every bit from 0x100 up do. */
constexpr VkBufferUsageFlags kPlainUsageBits = 0xFCu;
/* The application whose vertex and index buffers are rounded. */
constexpr uint32_t kAppRounding = 50;
/* External handle types whose buffers need a dedicated allocation. */
constexpr VkExternalMemoryHandleTypeFlags kDedicatedTypes[] = {0x1, 0x8, 0x10, 0x40, 0x200};

// A missing chip row counts as the feature being absent, so callers can pass dev->row3d without a
// null check.
bool feature(const qxsCHIP_FEATURE_RECORD *row, hw_feature f) {
    return row != nullptr && qxChipFlag(row, f) != 0;
}

/* Size and alignment of a buffer of usage and size; later rules override
 * earlier ones. */
void bufferRule(const __vkDevice *dev, VkBufferUsageFlags usage, VkDeviceSize size,
                VkMemoryRequirements *out) {
    const VkPhysicalDeviceLimits &limits = dev->physicalDevice->properties.limits;
    // The chain of ifs ranks the usages instead of taking the largest alignment: a buffer with
    // vertex and index usage gets 16, and adding storage usage replaces that with the storage
    // limit even if the limit is smaller.
    VkDeviceSize a = (usage & VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ? 8 : 0;
    if (usage & VK_BUFFER_USAGE_INDEX_BUFFER_BIT)
        a = 16;
    if (usage &
        (VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT))
        a = limits.minTexelBufferOffsetAlignment;
    if (usage & VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT)
        a = limits.minUniformBufferOffsetAlignment;
    if (usage & VK_BUFFER_USAGE_STORAGE_BUFFER_BIT)
        a = limits.minStorageBufferOffsetAlignment;
    // Rounding is dropped for this application only when the 3D row has both address-limit
    // features. With one of them, or with no row, it stays on.
    const bool rounding = __vki_DeviceApplicationId(dev) == kAppRounding &&
                          !(feature(dev->row3d, HW_FEATURE_ADDRESS_LIMIT_ENDS) &&
                            feature(dev->row3d, HW_FEATURE_ADDRESS_LIMIT_EXACT));
    if (rounding &&
        (usage & (VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT))) {
        // This replaces whatever alignment the usage bits chose above, including the uniform and
        // storage limits. The choice tests the size as requested, so it has to come before the
        // size is rounded.
        a = (size == 16 || size == 96) ? 2048 : (size == 144 || size == 192) ? 4096 : 1024;
        // Rounds up to a multiple of the alignment: 96 bytes become 2048, 144 become 4096, and
        // 5000 take the 1024 case and become 5120.
        size = (size + a - 1) / a * a;
    } else if ((usage & ~kPlainUsageBits) != 0 && a < 8) {
        // A transfer-only buffer arrives here with 0 and leaves with 8. Larger alignments from the
        // rules above are kept, and rounded buffers skip this because theirs is at least 1024.
        a = 8;
    }
    out->size = size;
    out->alignment = a;
    out->memoryTypeBits = kBufferMemoryTypes;
}

// Gives 0 when no external-memory structure is chained, which matches none of the dedicated types.
VkExternalMemoryHandleTypeFlags externalTypes(const void *chain) {
    const auto *ext = __vki_FindInChain<VkExternalMemoryBufferCreateInfo>(
        chain, VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO);
    return ext != nullptr ? ext->handleTypes : 0;
}

} // namespace

// Does nothing unless the caller chained the dedicated structure to out. Otherwise both members
// are written, also when the answer is no, so the caller never reads stale values.
void __vki_WriteDedicatedAnswer(VkMemoryRequirements2 *out, VkExternalMemoryHandleTypeFlags types,
                                const VkExternalMemoryHandleTypeFlags *single, uint32_t count) {
    // The chain search returns const pointers, but this structure is an output that the caller
    // expects to be filled, hence the cast.
    auto *dedicated = const_cast<VkMemoryDedicatedRequirements *>(
        __vki_FindInChain<VkMemoryDedicatedRequirements>(
            out->pNext, VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS));
    if (dedicated == nullptr)
        return;
    VkBool32 answer = VK_FALSE;
    // Whole masks are compared, not single bits: 0x8 alone matches an entry of 0x8, while 0x9 (0x1
    // and 0x8 together) matches neither.
    for (uint32_t i = 0; i < count; ++i)
        if (types == single[i])
            answer = VK_TRUE;
    dedicated->prefersDedicatedAllocation = answer;
    dedicated->requiresDedicatedAllocation = answer;
}

VkResult __vk_CreateBuffer(VkDevice device, const VkBufferCreateInfo *pCreateInfo,
                           const VkAllocationCallbacks *pAllocator, VkBuffer *pBuffer) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pBuffer = VK_NULL_HANDLE;
    void *object = nullptr;
    VkResult r =
        __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_BUFFER, sizeof(__vkBuffer), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkBuffer *buf = static_cast<__vkBuffer *>(object);
    buf->device = dev;
    // The callbacks are stored by value because destruction uses them later, when the caller's
    // structure may be gone.
    buf->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    buf->createInfo = *pCreateInfo;
    // createInfo keeps the caller's pNext pointer, which need not outlive this call. The handle
    // types are read again by the requirements query, so they need a copy of their own.
    const auto *ext = __vki_FindInChain<VkExternalMemoryBufferCreateInfo>(
        pCreateInfo->pNext, VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO);
    if (ext != nullptr) {
        const VkAllocationCallbacks &a = buf->allocator;
        void *copy =
            a.pfnAllocation(a.pUserData, sizeof *ext, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
        if (copy == nullptr) {
            // Only the object exists at this point, and *pBuffer is still the null handle set at
            // the start, so the caller has nothing to release.
            __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_BUFFER, buf);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        std::memcpy(copy, ext, sizeof *ext);
        buf->externalInfo = static_cast<VkExternalMemoryBufferCreateInfo *>(copy);
        // The copy stands alone; its link into the caller's chain would dangle after the call.
        buf->externalInfo->pNext = nullptr;
    }
    // The requirements are computed once here, and the buffer queries just return them.
    bufferRule(dev, pCreateInfo->usage, pCreateInfo->size, &buf->requirements);
    *pBuffer = __vk_ToHandle(buf);
    return VK_SUCCESS;
}

// The allocator argument is ignored: the callbacks stored at creation free both the external copy
// and the object.
void __vk_DestroyBuffer(VkDevice device, VkBuffer buffer, const VkAllocationCallbacks *) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkBuffer *buf = __vk_FromHandle<__vkBuffer>(buffer);
    if (buf == nullptr)
        return;
    if (buf->externalInfo != nullptr)
        buf->allocator.pfnFree(buf->allocator.pUserData, buf->externalInfo);
    if (buf->ownedMemory != nullptr)
        __vk_FreeMemory(device, __vk_ToHandle(buf->ownedMemory), nullptr);
    // Copied to the stack because the original lies inside the object being freed.
    const VkAllocationCallbacks allocator = buf->allocator;
    __vk_DestroyObjectFrom(dev, &allocator, __VK_OBJECT_BUFFER, buf);
}

void __vk_GetBufferMemoryRequirements(VkDevice, VkBuffer buffer, VkMemoryRequirements *out) {
    *out = __vk_FromHandle<const __vkBuffer>(buffer)->requirements;
}

void __vk_GetBufferMemoryRequirements2(VkDevice, const VkBufferMemoryRequirementsInfo2 *pInfo,
                                       VkMemoryRequirements2 *out) {
    const __vkBuffer *buf = __vk_FromHandle<const __vkBuffer>(pInfo->buffer);
    out->sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
    out->memoryRequirements = buf->requirements;
    __vki_WriteDedicatedAnswer(out, buf->externalInfo ? buf->externalInfo->handleTypes : 0,
                               kDedicatedTypes, sizeof kDedicatedTypes / sizeof kDedicatedTypes[0]);
}

// Uses the same rule and the same type list as a real buffer, so both queries agree for equal
// create infos.
void __vk_GetDeviceBufferMemoryRequirements(VkDevice device,
                                            const VkDeviceBufferMemoryRequirements *pInfo,
                                            VkMemoryRequirements2 *out) {
    const __vkDevice *dev = __vk_FromHandle<const __vkDevice>(device);
    const VkBufferCreateInfo *ci = pInfo->pCreateInfo;
    out->sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
    bufferRule(dev, ci->usage, ci->size, &out->memoryRequirements);
    __vki_WriteDedicatedAnswer(out, externalTypes(ci->pNext), kDedicatedTypes,
                               sizeof kDedicatedTypes / sizeof kDedicatedTypes[0]);
}

VkDeviceAddress __vk_GetBufferDeviceAddress(VkDevice, const VkBufferDeviceAddressInfo *pInfo) {
    const __vkBuffer *buf = __vk_FromHandle<const __vkBuffer>(pInfo->buffer);
    // An unbound buffer has no address yet, so 0 is returned.
    if (buf->memory == nullptr)
        return 0;
    return VkDeviceAddress{buf->memory->gpuAddress} + buf->memoryOffset;
}

// Reports 0 for every buffer, so there is no address to replay.
uint64_t __vk_GetBufferOpaqueCaptureAddress(VkDevice, const VkBufferDeviceAddressInfo *) {
    return 0;
}

// memoryBytes is not compared with the buffer's requirements, so the caller must pass at least
// bufferBytes. If buffer creation fails, *memory is not written, so the caller should set it to
// null beforehand.
VkResult __vki_CreateBoundBuffer(VkDevice device, VkDeviceSize bufferBytes,
                                 VkDeviceSize memoryBytes, VkBuffer *buffer,
                                 VkDeviceMemory *memory) {
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = bufferBytes;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkResult r = __vk_CreateBuffer(device, &bci, nullptr, buffer);
    if (r != VK_SUCCESS)
        return r;
    // Zero-initialization leaves memoryTypeIndex at 0, one of the two types that buffer
    // requirements allow.
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = memoryBytes;
    r = __vk_AllocateMemory(device, &mai, nullptr, memory);
    if (r != VK_SUCCESS)
        return r;
    // Offset 0 meets any alignment. A failed bind returns with both handles still set.
    return __vk_BindBufferMemory(device, *buffer, *memory, 0);
}
