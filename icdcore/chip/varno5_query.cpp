/* Query results as the chip layer reads them from a pool's result memory. */
#include "varno5_query.h"

#include "vk_buffer.h"
#include "vk_device.h"
#include "vk_handle.h"
#include "vk_query_pool.h"

VkResult varno5_getQueryResult(__vkDevice *, __vkQueryPool *pool, uint32_t query, uint64_t *value) {
    if (query >= pool->queryCount)
        return VK_ERROR_UNKNOWN;
    if (pool->records[query].queryType != VK_QUERY_TYPE_TIMESTAMP)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    const __vkDeviceMemory *mem = __vk_FromHandle<const __vkDeviceMemory>(pool->resultMemory);
    if (mem == nullptr || mem->cpuPointer == nullptr)
        return VK_ERROR_MEMORY_MAP_FAILED;
    /* The GPU writes the word while the host may read it: one 64-bit load. */
    const auto *slot = reinterpret_cast<const uint64_t *>(
        static_cast<const uint8_t *>(mem->cpuPointer) + 8 * size_t(query));
    *value = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    return VK_SUCCESS;
}
