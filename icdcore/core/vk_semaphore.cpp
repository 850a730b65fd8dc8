/* Semaphores: binary ones are a hardware-fence slot that GPU words signal
 * and wait on; timeline ones keep their 64-bit counter in 16 bytes of
 * device memory. Counters are read and written atomically through the
 * memory's CPU pointer (locked for the memory's life), so host waits and
 * signals on other threads share no mapping state. Semaphores exported as
 * native fences carry a second signal that submission's signal events set. */
#include <fcntl.h>
#include <unistd.h>

#include "kal_blit.h"
#include "kal_os.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_sync.h"

namespace {

constexpr uint32_t kTimelineBytes = 16;
constexpr uint64_t kNanosPerMicro = 1000u;

__vkSemaphore *semaphoreOf(VkSemaphore semaphore) {
    return __vk_FromHandle<__vkSemaphore>(semaphore);
}

/* The counter of a timeline semaphore, or NULL without a CPU mapping. */
uint64_t *counterOf(const __vkSemaphore *s) {
    const __vkDeviceMemory *mem = __vk_FromHandle<const __vkDeviceMemory>(s->timelineMemory);
    if (mem == nullptr || mem->cpuPointer == nullptr)
        return nullptr;
    return static_cast<uint64_t *>(mem->cpuPointer);
}

uint64_t now() {
    uint64_t t = 0;
    (void)qxoOS_GetTime(&t);
    return t;
}

void reportTimeline(__vkDevice *dev, __vkSemaphore *s, VkDeviceMemoryReportEventTypeEXT event) {
    __vki_SetDeviceMemoryReport(dev, __vk_FromHandle<__vkDeviceMemory>(s->timelineMemory),
                                VK_OBJECT_TYPE_SEMAPHORE,
                                reinterpret_cast<uint64_t>(__vk_ToHandle(s)), event);
}

/* Handle types exported through a native fence on the fd signal. */
bool nativeFenceType(uint32_t types) {
    return types == VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT ||
           types == VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
}

VkResult statusResult(qxeSTATUS st) {
    return st == qxSTATUS_OUT_OF_MEMORY ? VK_ERROR_OUT_OF_HOST_MEMORY
                                        : VK_ERROR_INITIALIZATION_FAILED;
}

/* What the semaphore holds besides the object and its fd signal: the slot,
 * the counter memory and the descriptor. */
void releasePayload(__vkDevice *dev, __vkSemaphore *s) {
    __vk_FreeHwFence(dev, s->hwFenceIndex);
    if (s->timelineMemory != VK_NULL_HANDLE) {
        reportTimeline(dev, s, VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT);
        __vk_FreeMemory(__vk_ToHandle(dev), s->timelineMemory, nullptr);
        s->timelineMemory = VK_NULL_HANDLE;
        s->lastValue = 0;
    }
    if (s->fd >= 0)
        close(s->fd);
    s->fd = -1;
    if (s->exportSignal != nullptr)
        qxoOS_DestroySignal(nullptr, s->exportSignal);
    s->exportSignal = nullptr;
}

/* Makes the fd signal and its native fence, and puts the semaphore on the
 * device's export list. */
VkResult makeNativeFence(__vkDevice *dev, __vkSemaphore *s) {
    qxeSTATUS st = qxoOS_CreateSignal(nullptr, 1, &s->fdSignal);
    if (st != qxSTATUS_OK)
        return statusResult(st);
    int32_t fd = -1;
    st = qxoOS_CreateNativeFence(nullptr, s->fdSignal, &fd);
    if (st != qxSTATUS_OK) {
        qxoOS_DestroySignal(nullptr, s->fdSignal);
        s->fdSignal = nullptr;
        return statusResult(st);
    }
    s->fd = fd;
    const VkAllocationCallbacks &a = dev->allocator;
    auto *node = static_cast<__vkSemaphoreNode *>(a.pfnAllocation(
        a.pUserData, sizeof(__vkSemaphoreNode), 8, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE));
    if (node == nullptr) {
        close(s->fd);
        s->fd = -1;
        qxoOS_DestroySignal(nullptr, s->fdSignal);
        s->fdSignal = nullptr;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    node->semaphore = s;
    node->next = nullptr;
    qxoOS_AcquireMutex(nullptr, dev->mutex, qxINFINITE);
    if (dev->exportTail != nullptr)
        dev->exportTail->next = node;
    else
        dev->exportHead = node;
    dev->exportTail = node;
    qxoOS_ReleaseMutex(nullptr, dev->mutex);
    return VK_SUCCESS;
}

} // namespace

VkResult __vk_CreateTimeLineSemaphorePrivate(__vkDevice *dev, __vkSemaphore *s,
                                             uint64_t initialValue) {
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = kTimelineBytes;
    VkDevice device = __vk_ToHandle(dev);
    VkResult r = __vk_AllocateMemory(device, &mai, nullptr, &s->timelineMemory);
    if (r != VK_SUCCESS)
        return r;
    reportTimeline(dev, s, VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    uint64_t *counter = counterOf(s);
    if (counter == nullptr) {
        reportTimeline(dev, s, VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT);
        __vk_FreeMemory(device, s->timelineMemory, nullptr);
        s->timelineMemory = VK_NULL_HANDLE;
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    __atomic_store_n(counter, initialValue, __ATOMIC_RELEASE);
    __atomic_store_n(&s->lastValue, initialValue, __ATOMIC_RELAXED);
    return VK_SUCCESS;
}

VkResult __vk_CreateSemaphore(VkDevice device, const VkSemaphoreCreateInfo *pCreateInfo,
                              const VkAllocationCallbacks *pAllocator, VkSemaphore *pSemaphore) {
    *pSemaphore = VK_NULL_HANDLE;
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    void *object = nullptr;
    VkResult r = __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_SEMAPHORE,
                                       sizeof(__vkSemaphore), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkSemaphore *s = static_cast<__vkSemaphore *>(object);
    s->fd = -1;
    r = __vk_AllocateHwFence(dev, &s->hwFenceIndex);
    if (r != VK_SUCCESS) {
        __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_SEMAPHORE, s);
        return r;
    }
    /* Only the first structure of the chain is looked at. */
    const VkBaseInStructure *next = static_cast<const VkBaseInStructure *>(pCreateInfo->pNext);
    if (next != nullptr && next->sType == VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO) {
        const auto *type = reinterpret_cast<const VkSemaphoreTypeCreateInfo *>(next);
        if (type->semaphoreType == VK_SEMAPHORE_TYPE_TIMELINE) {
            r = __vk_CreateTimeLineSemaphorePrivate(dev, s, type->initialValue);
            if (r != VK_SUCCESS) {
                __vk_FreeHwFence(dev, s->hwFenceIndex);
                __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_SEMAPHORE, s);
                return r;
            }
            s->timeline = 1;
        }
    } else if (next != nullptr && next->sType == VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO) {
        const uint32_t types =
            reinterpret_cast<const VkExportSemaphoreCreateInfo *>(next)->handleTypes;
        s->handleTypes = types;
        if (types == VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_WIN32_BIT ||
            types == VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_WIN32_KMT_BIT) {
            /* A CPU-side semaphore: a wait consumes what a signal set. */
            const qxeSTATUS st = qxoOS_CreateSignal(nullptr, 0, &s->exportSignal);
            r = st == qxSTATUS_OK ? VK_SUCCESS : statusResult(st);
        } else if (nativeFenceType(types)) {
            r = makeNativeFence(dev, s);
        }
        if (r != VK_SUCCESS) {
            __vk_FreeHwFence(dev, s->hwFenceIndex);
            __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_SEMAPHORE, s);
            return r;
        }
    }
    *pSemaphore = __vk_ToHandle(s);
    return VK_SUCCESS;
}

void __vk_DestroySemaphore(VkDevice device, VkSemaphore semaphore,
                           const VkAllocationCallbacks *pAllocator) {
    __vkSemaphore *s = semaphoreOf(semaphore);
    if (s == nullptr)
        return;
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    releasePayload(dev, s);
    /* With an fd signal the object stays on the export list until the
     * device goes. */
    if (s->fdSignal != nullptr) {
        s->released = 1;
        return;
    }
    __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_SEMAPHORE, s);
}

void __vki_ReleaseExportedSemaphores(__vkDevice *dev) {
    const VkAllocationCallbacks &a = dev->allocator;
    for (__vkSemaphoreNode *node = dev->exportHead; node != nullptr;) {
        __vkSemaphoreNode *next = node->next;
        __vkSemaphore *s = node->semaphore;
        if (s->released == 0)
            releasePayload(dev, s);
        qxoOS_DestroySignal(nullptr, s->fdSignal);
        __vk_DestroyObject(dev, __VK_OBJECT_SEMAPHORE, s);
        a.pfnFree(a.pUserData, node);
        node = next;
    }
    dev->exportHead = dev->exportTail = nullptr;
}

VkResult __vk_SetSemaphore(VkDevice device, VkSemaphore semaphore, VkBool32 signalled) {
    return __vki_WriteHwFence(__vk_FromHandle<__vkDevice>(device),
                              semaphoreOf(semaphore)->hwFenceIndex, signalled != VK_FALSE ? 1 : 0);
}

VkResult __vk_GetSemaphoreCounterValue(VkDevice, VkSemaphore semaphore, uint64_t *pValue) {
    const uint64_t *counter = counterOf(semaphoreOf(semaphore));
    if (counter == nullptr)
        return VK_ERROR_MEMORY_MAP_FAILED;
    *pValue = __atomic_load_n(counter, __ATOMIC_ACQUIRE);
    return VK_SUCCESS;
}

VkResult __vk_SignalSemaphore(VkDevice, const VkSemaphoreSignalInfo *pSignalInfo) {
    __vkSemaphore *s = semaphoreOf(pSignalInfo->semaphore);
    uint64_t *counter = counterOf(s);
    if (counter == nullptr)
        return VK_ERROR_MEMORY_MAP_FAILED;
    /* Values never go down. */
    uint64_t seen = __atomic_load_n(counter, __ATOMIC_ACQUIRE);
    while (seen < pSignalInfo->value) {
        if (__atomic_compare_exchange_n(counter, &seen, pSignalInfo->value, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            __atomic_store_n(&s->lastValue, pSignalInfo->value, __ATOMIC_RELAXED);
            break;
        }
    }
    return VK_SUCCESS;
}

VkResult __vk_WaitSemaphores(VkDevice, const VkSemaphoreWaitInfo *pWaitInfo, uint64_t timeout) {
    const uint32_t count = pWaitInfo->semaphoreCount;
    if (count == 0)
        return VK_SUCCESS;
    /* The time limit in microseconds, shared among the semaphores. */
    const uint64_t limit = timeout / kNanosPerMicro / count;
    const bool any = (pWaitInfo->flags & VK_SEMAPHORE_WAIT_ANY_BIT) != 0;
    const uint64_t start = now();
    for (;;) {
        uint32_t reached = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t *counter = counterOf(semaphoreOf(pWaitInfo->pSemaphores[i]));
            /* A counter that cannot be read counts as reached. */
            if (counter == nullptr ||
                __atomic_load_n(counter, __ATOMIC_ACQUIRE) >= pWaitInfo->pValues[i]) {
                if (any)
                    return VK_SUCCESS;
                ++reached;
            }
        }
        if (reached == count)
            return VK_SUCCESS;
        /* A round that finds the limit used up ends the wait; with timeout 0
         * that is the first round. */
        if (now() - start >= limit)
            return VK_TIMEOUT;
    }
}

VkResult __vk_GetSemaphoreFdKHR(VkDevice, const VkSemaphoreGetFdInfoKHR *pGetFdInfo, int *pFd) {
    __vkSemaphore *s = semaphoreOf(pGetFdInfo->semaphore);
    if (s->fd < 0)
        return VK_INCOMPLETE;
    const int fd = fcntl(s->fd, F_DUPFD_CLOEXEC, 0);
    *pFd = fd;
    if (fd < 0)
        return VK_INCOMPLETE;
    /* A sync file is a copy of the signal operation it was exported for,
     * and the semaphore is unsignalled by the export: the next export waits
     * for the next signal. */
    if (s->imported == 0 && pGetFdInfo->handleType == VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT)
        __vki_RearmSemaphoreFence(s);
    return VK_SUCCESS;
}

void __vki_RearmSemaphoreFence(__vkSemaphore *s) {
    if (s->fdSignal == nullptr)
        return;
    if (s->fd >= 0)
        close(s->fd);
    s->fd = -1;
    int32_t next = -1;
    qxoOS_Signal(nullptr, s->fdSignal, 0);
    if (qxoOS_CreateNativeFence(nullptr, s->fdSignal, &next) == qxSTATUS_OK)
        s->fd = next;
}

VkResult __vk_ImportSemaphoreFdKHR(VkDevice, const VkImportSemaphoreFdInfoKHR *pImportInfo) {
    __vkSemaphore *s = semaphoreOf(pImportInfo->semaphore);
    /* The import takes the descriptor over; one held before is closed. */
    if (s->fd >= 0 && s->fd != pImportInfo->fd)
        close(s->fd);
    s->fd = pImportInfo->fd;
    s->imported = 1;
    s->handleTypes = pImportInfo->handleType;
    return VK_SUCCESS;
}
