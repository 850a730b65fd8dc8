/* Query pools: creation with one event per query and the zeroed result
 * memory, host resets, and results read through the chip layer once the
 * query's event says they are available. */
#include "vk_query_pool.h"

#include <algorithm>
#include <cstring>

#include "kal_gpu.h"
#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"

namespace {

/* Milliseconds between polls of a query's event while waiting for it. */
constexpr uint32_t kWaitPollMillis = 30;

const VkAllocationCallbacks &callbacks(const __vkDevice *dev, const VkAllocationCallbacks *given) {
    return given != nullptr ? *given : dev->allocator;
}

/* Undoes creation, whatever part of it was done. */
void release(__vkDevice *dev, __vkQueryPool *pool, const VkAllocationCallbacks *allocator) {
    VkDevice device = __vk_ToHandle(dev);
    if (pool->resultMemory != VK_NULL_HANDLE) {
        __vki_SetDeviceMemoryReport(dev, __vk_FromHandle<__vkDeviceMemory>(pool->resultMemory),
                                    VK_OBJECT_TYPE_QUERY_POOL,
                                    reinterpret_cast<uint64_t>(__vk_ToHandle(pool)),
                                    VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT);
        __vk_FreeMemory(device, pool->resultMemory, nullptr);
    }
    __vk_DestroyBuffer(device, pool->resultBuffer, nullptr);
    if (pool->records != nullptr) {
        for (uint32_t i = 0; i < pool->queryCount; ++i)
            __vk_DestroyEvent(device, pool->records[i].event, nullptr);
        const VkAllocationCallbacks &a = callbacks(dev, allocator);
        a.pfnFree(a.pUserData, pool->records);
    }
    __vk_DestroyObjectFrom(dev, allocator, __VK_OBJECT_QUERY_POOL, pool);
}

VkResult makeResultMemory(__vkDevice *dev, __vkQueryPool *pool) {
    VkDevice device = __vk_ToHandle(dev);
    const uint64_t perQuery = std::max<uint64_t>(__VK_QUERY_RESULT_BYTES, pool->occlusionBytes);
    const uint64_t bytes = (uint64_t(pool->queryCount) * perQuery + __VK_QUERY_POOL_ALIGN - 1) /
                           __VK_QUERY_POOL_ALIGN * __VK_QUERY_POOL_ALIGN;
    VkResult r =
        __vki_CreateBoundBuffer(device, bytes, bytes, &pool->resultBuffer, &pool->resultMemory);
    /* Reported once it exists, so that the release reports its free. */
    if (pool->resultMemory != VK_NULL_HANDLE)
        __vki_SetDeviceMemoryReport(dev, __vk_FromHandle<__vkDeviceMemory>(pool->resultMemory),
                                    VK_OBJECT_TYPE_QUERY_POOL,
                                    reinterpret_cast<uint64_t>(__vk_ToHandle(pool)),
                                    VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    if (r != VK_SUCCESS)
        return r;
    void *p = nullptr;
    r = __vk_MapMemory(device, pool->resultMemory, 0, VK_WHOLE_SIZE, 0, &p);
    if (r != VK_SUCCESS)
        return r;
    std::memset(p, 0, bytes);
    __vk_UnmapMemory(device, pool->resultMemory);
    return VK_SUCCESS;
}

/* Stores one query's value and availability at p in the caller's layout. */
void store(uint8_t *p, VkDeviceSize stride, VkQueryResultFlags flags, bool withAvailability,
           uint64_t value, bool available) {
    if ((flags & VK_QUERY_RESULT_64_BIT) != 0) {
        std::memcpy(p, &value, 8);
        if (withAvailability && stride >= 16) {
            const uint64_t a = available ? 1 : 0;
            std::memcpy(p + 8, &a, 8);
        }
        return;
    }
    const uint32_t v = value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
    std::memcpy(p, &v, 4);
    if (withAvailability && stride >= 8) {
        const uint32_t a = available ? 1 : 0;
        std::memcpy(p + 4, &a, 4);
    }
}

/* Longest wait for one query, in milliseconds, unless TLM_VK_QUERY_WAIT_MS
 * gives another (a positive number). */
constexpr uint32_t kQueryWaitMillis = 20000;

uint32_t queryWaitMillis() {
    char *v = nullptr;
    qxoOS_GetEnv(nullptr, "TLM_VK_QUERY_WAIT_MS", &v);
    if (v == nullptr)
        return kQueryWaitMillis;
    uint64_t ms = 0;
    for (const char *c = v; *c >= '0' && *c <= '9' && ms <= UINT32_MAX; ++c)
        ms = ms * 10 + static_cast<uint64_t>(*c - '0');
    return ms == 0 || ms > UINT32_MAX ? kQueryWaitMillis : static_cast<uint32_t>(ms);
}

/* Polls a query's event until it is set. A lost device never sets it: a
 * signal that nothing sets is tried at each poll without waiting, and its
 * wait fails once the device has faulted (any failure but the timeout ends
 * the wait as a lost device). A query that nothing completes (never
 * submitted since its reset, or behind work that never ends) is not waited
 * for without end: past the longest wait the device is lost, and said so. */
VkResult waitAvailable(VkDevice device, VkEvent event, uint32_t query) {
    qxSIGNAL probe = nullptr;
    const qxeSTATUS made = qxoOS_CreateSignal(nullptr, 1, &probe);
    if (made != qxSTATUS_OK)
        return made == qxSTATUS_OUT_OF_MEMORY ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_ERROR_DEVICE_LOST;
    VkResult result = VK_SUCCESS;
    const uint32_t limit = queryWaitMillis();
    uint64_t waited = 0;
    while (__vk_GetEventStatus(device, event) != VK_EVENT_SET) {
        if (qxoOS_WaitSignal(nullptr, probe, 0) != qxSTATUS_TIMEOUT) {
            result = VK_ERROR_DEVICE_LOST;
            break;
        }
        if (waited >= limit) {
            qxoOS_Print("vkGetQueryPoolResults: query %u did not become available in %u ms; "
                        "the device is lost",
                        query, limit);
            result = VK_ERROR_DEVICE_LOST;
            break;
        }
        qxoOS_Delay(nullptr, kWaitPollMillis);
        waited += kWaitPollMillis;
    }
    qxoOS_DestroySignal(nullptr, probe);
    return result;
}

} // namespace

VkResult __vk_CreateQueryPool(VkDevice device, const VkQueryPoolCreateInfo *pCreateInfo,
                              const VkAllocationCallbacks *pAllocator, VkQueryPool *pQueryPool) {
    *pQueryPool = VK_NULL_HANDLE;
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    void *object = nullptr;
    VkResult r = __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_QUERY_POOL,
                                       sizeof(__vkQueryPool), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkQueryPool *pool = static_cast<__vkQueryPool *>(object);
    pool->queryCount = pCreateInfo->queryCount;
    const VkAllocationCallbacks &a = callbacks(dev, pAllocator);
    const size_t recordBytes = sizeof(__vkQueryRecord) * size_t(pool->queryCount);
    pool->records = static_cast<__vkQueryRecord *>(
        a.pfnAllocation(a.pUserData, recordBytes, 8, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE));
    if (pool->records == nullptr) {
        pool->queryCount = 0;
        release(dev, pool, pAllocator);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    std::memset(pool->records, 0, recordBytes);
    if (pCreateInfo->queryType == VK_QUERY_TYPE_OCCLUSION)
        pool->occlusionBytes = dev->chipTable->occlusionQueryBytes(dev);
    r = makeResultMemory(dev, pool);
    VkEventCreateInfo eci{};
    eci.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
    for (uint32_t i = 0; i < pool->queryCount && r == VK_SUCCESS; ++i) {
        __vkQueryRecord &q = pool->records[i];
        q.queryType = static_cast<uint32_t>(pCreateInfo->queryType);
        q.pool = pool;
        q.index = i;
        r = __vk_CreateEvent(device, &eci, nullptr, &q.event);
    }
    if (r != VK_SUCCESS) {
        release(dev, pool, pAllocator);
        return r;
    }
    *pQueryPool = __vk_ToHandle(pool);
    return VK_SUCCESS;
}

void __vk_DestroyQueryPool(VkDevice device, VkQueryPool queryPool,
                           const VkAllocationCallbacks *pAllocator) {
    __vkQueryPool *pool = __vk_FromHandle<__vkQueryPool>(queryPool);
    if (pool == nullptr)
        return;
    release(__vk_FromHandle<__vkDevice>(device), pool, pAllocator);
}

void __vk_ResetQueryPool(VkDevice device, VkQueryPool queryPool, uint32_t firstQuery,
                         uint32_t queryCount) {
    __vkQueryPool *pool = __vk_FromHandle<__vkQueryPool>(queryPool);
    for (uint32_t q = firstQuery; q < firstQuery + queryCount && q < pool->queryCount; ++q)
        __vk_ResetEvent(device, pool->records[q].event);
}

VkResult __vk_GetQueryPoolResults(VkDevice device, VkQueryPool queryPool, uint32_t firstQuery,
                                  uint32_t queryCount, size_t, void *pData, VkDeviceSize stride,
                                  VkQueryResultFlags flags) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkQueryPool *pool = __vk_FromHandle<__vkQueryPool>(queryPool);
    const bool wait = (flags & VK_QUERY_RESULT_WAIT_BIT) != 0;
    const bool withAvailability = (flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT) != 0;
    const bool partial = (flags & VK_QUERY_RESULT_PARTIAL_BIT) != 0;
    bool notReady = false;
    for (uint32_t i = 0; i < queryCount; ++i) {
        const uint32_t q = firstQuery + i;
        if (q >= pool->queryCount)
            break;
        uint8_t *p = static_cast<uint8_t *>(pData) + stride * i;
        const VkEvent event = pool->records[q].event;
        bool available = __vk_GetEventStatus(device, event) == VK_EVENT_SET;
        if (wait && !available) {
            const VkResult r = waitAvailable(device, event, q);
            if (r != VK_SUCCESS)
                return r;
            available = true;
        }
        if (!available && !withAvailability && !partial) {
            notReady = true;
            continue;
        }
        /* Without the availability word a partial read is taken as the
         * query's value; with it, the word says 0 and a partial value is 0. */
        const bool ready = available || !withAvailability;
        uint64_t value = 0;
        if (ready || !partial) {
            const VkResult r = dev->chipTable->getQueryResult(dev, pool, q, &value);
            if (r != VK_SUCCESS)
                return r;
        }
        notReady = notReady || !ready;
        store(p, stride, flags, withAvailability, value, ready);
    }
    return notReady ? VK_NOT_READY : VK_SUCCESS;
}
