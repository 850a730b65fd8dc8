/* The device's descriptor address tables (Ext layout chips): one block of
 * GPU memory holding the 640 texture-descriptor and the 80
 * sampler-descriptor addresses, whose GPU addresses command buffers load
 * at begin and whose entries they write before work that samples. */
#include <cstring>

#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_descriptor.h"
#include "vk_device.h"
#include "vk_handle.h"
#include "vk_memory.h"

VkResult varno5_allocDescAddrTables(__vkDevice *dev);
void varno5_freeDescAddrTables(__vkDevice *dev);

namespace {
constexpr uint32_t kTextureBytes = 4u * VARNO5_TEX_DESC_ENTRIES;
constexpr uint32_t kSamplerBytes = 4u * VARNO5_SAMPLER_DESC_ENTRIES;
} // namespace

VkResult varno5_allocDescAddrTables(__vkDevice *dev) {
    if (dev->chipModule == nullptr || varno5_feature(dev->row3d, 0x230, 2) == 0 ||
        dev->textureDescTableGpu != 0)
        return VK_SUCCESS;
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = kTextureBytes + kSamplerBytes;
    ai.memoryTypeIndex = 0;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult r = __vk_AllocateMemory(__vk_ToHandle(dev), &ai, nullptr, &memory);
    if (r != VK_SUCCESS)
        return r;
    __vkDeviceMemory *m = __vk_FromHandle<__vkDeviceMemory>(memory);
    if (m->cpuPointer != nullptr)
        std::memset(m->cpuPointer, 0, kTextureBytes + kSamplerBytes);
    dev->chipModule->descTables = memory;
    dev->textureDescTableGpu = static_cast<uint32_t>(m->gpuAddress);
    dev->samplerDescTableGpu = static_cast<uint32_t>(m->gpuAddress) + kTextureBytes;
    return VK_SUCCESS;
}

void varno5_freeDescAddrTables(__vkDevice *dev) {
    if (dev->chipModule == nullptr || dev->chipModule->descTables == VK_NULL_HANDLE)
        return;
    __vk_FreeMemory(__vk_ToHandle(dev), dev->chipModule->descTables, nullptr);
    dev->chipModule->descTables = VK_NULL_HANDLE;
    dev->textureDescTableGpu = 0;
    dev->samplerDescTableGpu = 0;
}
