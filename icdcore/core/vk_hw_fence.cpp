/* The device's hardware-fence pool: 32,768 slots of 16 bytes in the staging
 * memory, taken by events, binary semaphores and queries. Allocation and
 * freeing run under the device mutex; slot values are read and written
 * atomically through the memory's CPU pointer (the node stays locked for
 * the memory's life), so threads that touch different slots of one device
 * never share a mapping state. */
#include "kal_os.h"
#include "vk_device.h"
#include "vk_handle.h"
#include "vk_sync.h"

namespace {

/* The slot's u64, or NULL when the staging memory has no CPU mapping. */
uint64_t *slotOf(const __vkDevice *dev, uint32_t index) {
    const __vkDeviceMemory *mem = __vk_FromHandle<const __vkDeviceMemory>(dev->stagingMemory);
    if (mem == nullptr || mem->cpuPointer == nullptr || index >= __VK_HW_FENCE_COUNT)
        return nullptr;
    return reinterpret_cast<uint64_t *>(static_cast<uint8_t *>(mem->cpuPointer) +
                                        static_cast<size_t>(index) * __VK_HW_FENCE_SLOT_BYTES);
}

bool taken(const __vkDevice *dev, uint32_t i) {
    return (dev->hwFenceBits[i / 32] >> (i % 32) & 1u) != 0;
}

} // namespace

VkResult __vk_AllocateHwFence(__vkDevice *dev, uint32_t *index) {
    qxoOS_AcquireMutex(nullptr, dev->mutex, qxINFINITE);
    VkResult r = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    for (uint32_t probe = 0; probe < __VK_HW_FENCE_COUNT; ++probe) {
        const uint32_t i = static_cast<uint32_t>(dev->hwFenceCursor + 1) % __VK_HW_FENCE_COUNT;
        dev->hwFenceCursor = static_cast<int32_t>(i);
        if (taken(dev, i))
            continue;
        *index = i;
        uint64_t *slot = slotOf(dev, i);
        if (slot == nullptr) {
            r = VK_ERROR_MEMORY_MAP_FAILED;
            break;
        }
        __atomic_store_n(slot, 0, __ATOMIC_RELEASE);
        dev->hwFenceBits[i / 32] |= 1u << (i % 32);
        ++dev->hwFenceCount;
        r = VK_SUCCESS;
        break;
    }
    qxoOS_ReleaseMutex(nullptr, dev->mutex);
    return r;
}

void __vk_FreeHwFence(__vkDevice *dev, uint32_t index) {
    if (index >= __VK_HW_FENCE_COUNT)
        return;
    qxoOS_AcquireMutex(nullptr, dev->mutex, qxINFINITE);
    if (taken(dev, index)) {
        dev->hwFenceBits[index / 32] &= ~(1u << (index % 32));
        --dev->hwFenceCount;
    }
    qxoOS_ReleaseMutex(nullptr, dev->mutex);
}

VkResult __vki_ReadHwFence(__vkDevice *dev, uint32_t index, uint64_t *value) {
    const uint64_t *slot = slotOf(dev, index);
    if (slot == nullptr)
        return VK_ERROR_MEMORY_MAP_FAILED;
    *value = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    return VK_SUCCESS;
}

VkResult __vki_WriteHwFence(__vkDevice *dev, uint32_t index, uint64_t value) {
    uint64_t *slot = slotOf(dev, index);
    if (slot == nullptr)
        return VK_ERROR_MEMORY_MAP_FAILED;
    __atomic_store_n(slot, value, __ATOMIC_RELEASE);
    return VK_SUCCESS;
}

uint32_t __vki_HwFenceAddress(const __vkDevice *dev, uint32_t index) {
    const __vkDeviceMemory *mem = __vk_FromHandle<const __vkDeviceMemory>(dev->stagingMemory);
    return mem->gpuAddress + index * __VK_HW_FENCE_SLOT_BYTES;
}
