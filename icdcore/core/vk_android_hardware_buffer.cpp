/* Hardware-buffer layer: allocation by Vulkan format and usage, reference
 * counting, description, and the properties and export commands. */
#include "vk_android_hardware_buffer.h"

#include <cstring>

#include "gralloc_talmora_handle.h"
#include "vk_android_format.h"
#include "vk_chain.h"
#include "vk_device.h"
#include "vk_handle.h"
#include "vk_physical_device.h"

namespace {

/* Formats whose format properties include attachment and transfer use. */
constexpr VkFormatFeatureFlags kOtherFeatures =
    VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
// Reported only for buffers that map to exactly R8G8B8A8_UNORM; other formats get the sampling
// features alone.
constexpr VkFormatFeatureFlags kRgbaFeatures = kOtherFeatures | VK_FORMAT_FEATURE_TRANSFER_DST_BIT |
                                               VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
                                               VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;

} // namespace

// Returns 0 or -1, folding each allocator error into one value. On success the caller owns one
// reference and must release it.
int __VK_constructAHardwareBuffer(uint32_t width, uint32_t height, uint32_t layers, VkFormat format,
                                  VkImageCreateFlags createFlags, VkImageUsageFlags imageUsage,
                                  AHardwareBuffer **pBuffer) {
    // Zeroing the description also clears the stride and reserved fields, which the allocator
    // expects to be zero.
    AHardwareBuffer_Desc desc{};
    desc.width = width;
    desc.height = height;
    desc.layers = layers;
    desc.format = __vk_AndroidFormatFromVkFormat(format);
    // A format without a row, such as R8G8B8A8_SRGB, becomes opaque data. The create flags and
    // image usage are then ignored in favour of the fixed BLOB usage.
    if (desc.format == 0) {
        desc.format = __VK_AHB_FORMAT_BLOB;
        desc.usage = __VK_AHB_USAGE_BLOB;
    } else {
        desc.usage = getAndroidHardwareBufferUsageFromVkUsage(createFlags, imageUsage);
    }
    *pBuffer = nullptr;
    return AHardwareBuffer_allocate(&desc, pBuffer) == 0 ? 0 : -1;
}

// Each successful call adds one reference that a later release must balance.
VkResult __VK_acquireAHardwareBuffer(AHardwareBuffer *buffer) {
    if (buffer == nullptr)
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    AHardwareBuffer_acquire(buffer);
    return VK_SUCCESS;
}

// Dropping the last reference frees the buffer, so the caller must not use the pointer after
// giving up its own.
VkResult __VK_releaseAHardwareBuffer(AHardwareBuffer *buffer) {
    if (buffer == nullptr)
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    AHardwareBuffer_release(buffer);
    return VK_SUCCESS;
}

// A null buffer yields an all-zero description, whose usage of 0 then fails the GPU usage test in
// the properties query.
AHardwareBuffer_Desc __VK_descAHardwareBuffer(const AHardwareBuffer *buffer) {
    AHardwareBuffer_Desc desc;
    std::memset(&desc, 0, sizeof desc);
    if (buffer != nullptr)
        AHardwareBuffer_describe(buffer, &desc);
    return desc;
}

// Writes the size only on success; a handle of another shape or magic is refused.
VkResult __vki_AllocatorHandleSize(const native_handle_t *handle, uint64_t *size) {
    /* The header says how long the handle is; only then are the magic and
     * the size word inside it. */
    if (handle == nullptr || handle->version != GRALLOC_TALMORA_HANDLE_VERSION ||
        handle->numFds != GRALLOC_TALMORA_HANDLE_NUM_FDS ||
        handle->numInts != GRALLOC_TALMORA_HANDLE_NUM_INTS)
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    // The cast is valid only after the count checks, because the descriptors and integers follow
    // the header directly in memory.
    const auto *gh = reinterpret_cast<const gralloc_talmora_handle_t *>(handle);
    // Another allocator could use the same counts, so the magic must match before the size word
    // means anything.
    if (gh->magic != GRALLOC_TALMORA_HANDLE_MAGIC)
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    *size = gh->size;
    return VK_SUCCESS;
}

VkResult __vk_GetAndroidHardwareBufferPropertiesANDROID(
    VkDevice device, const struct AHardwareBuffer *buffer,
    VkAndroidHardwareBufferPropertiesANDROID *pProperties) {
    const __vkDevice *dev = __vk_FromHandle<const __vkDevice>(device);
    const AHardwareBuffer_Desc desc = __VK_descAHardwareBuffer(buffer);
    auto *format = const_cast<VkAndroidHardwareBufferFormatPropertiesANDROID *>(
        __vki_FindInChain<VkAndroidHardwareBufferFormatPropertiesANDROID>(
            pProperties->pNext,
            VK_STRUCTURE_TYPE_ANDROID_HARDWARE_BUFFER_FORMAT_PROPERTIES_ANDROID));
    // The format structure is optional; without it in the chain only the size and memory types are
    // reported.
    if (format != nullptr) {
        // One GPU bit is enough: BLOB usage 0x1000033 passes through its data-buffer bit, while a
        // CPU-only usage of 0x33 is refused.
        if ((desc.usage & __VK_AHB_USAGE_GPU_ANY) == 0)
            return VK_ERROR_INVALID_EXTERNAL_HANDLE;
        // YUV codes have no row in this table, so format 35 reports VK_FORMAT_UNDEFINED and is
        // identified by the external format alone.
        format->format = vk_format_from_android(desc.format);
        format->externalFormat = desc.format;
        format->formatFeatures =
            format->format == VK_FORMAT_R8G8B8A8_UNORM ? kRgbaFeatures : kOtherFeatures;
        format->samplerYcbcrConversionComponents = {
            VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
            VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
        format->suggestedYcbcrModel = VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY;
        format->suggestedYcbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_FULL;
        format->suggestedXChromaOffset = VK_CHROMA_LOCATION_MIDPOINT;
        format->suggestedYChromaOffset = VK_CHROMA_LOCATION_MIDPOINT;
    }
    /* Only the buffer allocator's handles carry a size word. */
    uint64_t size = 0;
    // Runs after the format structure is filled, so a refused handle can leave that structure
    // written while the size and type bits stay untouched.
    const VkResult r = __vki_AllocatorHandleSize(AHardwareBuffer_getNativeHandle(buffer), &size);
    if (r != VK_SUCCESS)
        return r;
    pProperties->allocationSize = size;
    // Sets one bit for each memory type of the device: three types give (1 << 3) - 1 = 7.
    pProperties->memoryTypeBits =
        (1u << dev->physicalDevice->memoryProperties.memoryTypeCount) - 1u;
    return VK_SUCCESS;
}

VkResult
__vk_GetMemoryAndroidHardwareBufferANDROID(VkDevice,
                                           const VkMemoryGetAndroidHardwareBufferInfoANDROID *pInfo,
                                           struct AHardwareBuffer **pBuffer) {
    const __vkDeviceMemory *mem = __vk_FromHandle<const __vkDeviceMemory>(pInfo->memory);
    *pBuffer = nullptr;
    // Only memory that records a hardware buffer can be exported. The output was cleared first, so
    // a failed call leaves the caller with null.
    if (mem == nullptr || mem->importedHardwareBuffer == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    auto *buffer = static_cast<AHardwareBuffer *>(mem->importedHardwareBuffer);
    // The reference is taken for the caller before the pointer is handed out, so the buffer stays
    // valid even if the memory object is freed first. Each call adds another one, which the caller
    // must release.
    AHardwareBuffer_acquire(buffer);
    *pBuffer = buffer;
    return VK_SUCCESS;
}
