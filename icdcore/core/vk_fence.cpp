/* Fences: creation, reset, status, waits with a time slice per fence, and
 * their native fence descriptors (sync files) exported and imported. */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "kal_blit.h"
#include "kal_os.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_sync.h"

namespace {

constexpr uint64_t kNanosPerMilli = 1000000u;
constexpr uint64_t kNanosPerMicro = 1000u;

VkResult signalResult(qxeSTATUS st) {
    if (st == qxSTATUS_OK)
        return VK_SUCCESS;
    if (st == qxSTATUS_TIMEOUT)
        return VK_TIMEOUT;
    return st == qxSTATUS_OUT_OF_MEMORY ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_ERROR_DEVICE_LOST;
}

__vkFence *fenceOf(VkFence fence) {
    return __vk_FromHandle<__vkFence>(fence);
}

/* Handle types whose descriptor is made at creation: a native fence. */
bool nativeFenceType(uint32_t types) {
    return types == VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT ||
           types == VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
}

/* Application whose sync-file imports wait for the descriptor a while. */
constexpr uint32_t kWaitingImportApp = 50;
constexpr uint32_t kWaitingImportMillis = 5000;

/* Waits up to ms milliseconds for a fence: its signal, or an imported sync
 * file still pending, whose firing then sets the signal. The descriptor is
 * only read here (waits may run on several threads); reset, import and
 * destroy, which the application synchronises, close it. */
qxeSTATUS waitFence(const __vkFence *f, uint32_t ms) {
    if (f->importedFd < 0)
        return qxoOS_WaitSignal(nullptr, f->signal, ms);
    qxeSTATUS st = qxoOS_WaitSignal(nullptr, f->signal, 0);
    if (st != qxSTATUS_TIMEOUT)
        return st;
    st = qxoOS_WaitNativeFence(nullptr, f->importedFd, ms);
    if (st != qxSTATUS_OK)
        return st;
    return qxoOS_Signal(nullptr, f->signal, 1);
}

void closeImported(__vkFence *f) {
    if (f->importedFd >= 0)
        close(f->importedFd);
    f->importedFd = -1;
}

/* Time of the abstraction library, in microseconds. */
uint64_t now() {
    uint64_t t = 0;
    (void)qxoOS_GetTime(&t);
    return t;
}

} // namespace

VkResult __vk_CreateFence(VkDevice device, const VkFenceCreateInfo *pCreateInfo,
                          const VkAllocationCallbacks *pAllocator, VkFence *pFence) {
    *pFence = VK_NULL_HANDLE;
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    void *object = nullptr;
    VkResult r =
        __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_FENCE, sizeof(__vkFence), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkFence *fence = static_cast<__vkFence *>(object);
    fence->importedFd = -1;
    qxeSTATUS st = qxoOS_CreateSignal(nullptr, 1, &fence->signal);
    if (st == qxSTATUS_OK && (pCreateInfo->flags & VK_FENCE_CREATE_SIGNALED_BIT) != 0)
        st = qxoOS_Signal(nullptr, fence->signal, 1);
    /* Only the first structure of the chain is looked at. */
    const VkBaseInStructure *next = static_cast<const VkBaseInStructure *>(pCreateInfo->pNext);
    if (st == qxSTATUS_OK && next != nullptr &&
        next->sType == VK_STRUCTURE_TYPE_EXPORT_FENCE_CREATE_INFO) {
        const auto *ex = reinterpret_cast<const VkExportFenceCreateInfo *>(next);
        fence->handleType = ex->handleTypes;
        fence->exportTypes = ex->handleTypes;
        if (ex->handleTypes == VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_WIN32_BIT ||
            ex->handleTypes == VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_WIN32_KMT_BIT)
            fence->exportSignal = fence->signal;
        if (nativeFenceType(ex->handleTypes)) {
            int32_t fd = -1;
            st = qxoOS_CreateNativeFence(nullptr, fence->signal, &fd);
            if (st == qxSTATUS_OK)
                fence->fd = fd;
        }
    }
    if (st != qxSTATUS_OK) {
        if (fence->signal != nullptr)
            qxoOS_DestroySignal(nullptr, fence->signal);
        __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_FENCE, fence);
        return st == qxSTATUS_OUT_OF_MEMORY ? VK_ERROR_OUT_OF_HOST_MEMORY
                                            : VK_ERROR_INITIALIZATION_FAILED;
    }
    *pFence = __vk_ToHandle(fence);
    return VK_SUCCESS;
}

void __vk_DestroyFence(VkDevice device, VkFence fence, const VkAllocationCallbacks *pAllocator) {
    __vkFence *f = fenceOf(fence);
    if (f == nullptr)
        return;
    /* Every signal and descriptor here is the fence's own: an export hands
     * out duplicates, an import is taken over. */
    if (f->savedSignal != nullptr)
        qxoOS_DestroySignal(nullptr, f->savedSignal);
    qxoOS_DestroySignal(nullptr, f->signal);
    if (f->fd != 0)
        close(f->fd);
    closeImported(f);
    __vk_DestroyObjectFrom(__vk_FromHandle<__vkDevice>(device), pAllocator, __VK_OBJECT_FENCE, f);
}

VkResult __vk_ResetFences(VkDevice, uint32_t fenceCount, const VkFence *pFences) {
    for (uint32_t i = 0; i < fenceCount; ++i) {
        __vkFence *f = fenceOf(pFences[i]);
        /* An imported payload is dropped: the fence's own signal returns. */
        if (f->savedSignal != nullptr) {
            if (f->handleType == VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT && f->fd != 0) {
                close(f->fd);
                f->fd = 0;
            }
            closeImported(f);
            qxoOS_DestroySignal(nullptr, f->signal);
            f->signal = f->savedSignal;
            f->savedSignal = nullptr;
        }
        VkResult r = signalResult(qxoOS_Signal(nullptr, f->signal, 0));
        if (r != VK_SUCCESS)
            return r;
        /* A native fence fires once: an exportable fence gets a new one for
         * its next signal, so a later export does not report this one's. */
        if (nativeFenceType(f->exportTypes)) {
            if (f->fd != 0)
                close(f->fd);
            f->fd = 0;
            int32_t fd = -1;
            r = signalResult(qxoOS_CreateNativeFence(nullptr, f->signal, &fd));
            if (r != VK_SUCCESS)
                return r;
            f->fd = fd;
        }
    }
    return VK_SUCCESS;
}

VkResult __vk_GetFenceStatus(VkDevice, VkFence fence) {
    const VkResult r = signalResult(waitFence(fenceOf(fence), 0));
    return r == VK_TIMEOUT ? VK_NOT_READY : r;
}

VkResult __vk_WaitForFences(VkDevice, uint32_t fenceCount, const VkFence *pFences, VkBool32 waitAll,
                            uint64_t timeout) {
    if (fenceCount == 0)
        return VK_SUCCESS;
    /* Each wait is one slice of the timeout shared among the fences, at
     * least 1 ms. */
    uint64_t slice = 0;
    if (timeout != 0) {
        slice = timeout / kNanosPerMilli / fenceCount;
        if (slice < 1)
            slice = 1;
        if (slice >= qxINFINITE)
            slice = qxINFINITE - 1;
    }
    const uint64_t start = now();
    uint64_t elapsedNanos = 0;
    for (;;) {
        VkResult last = VK_SUCCESS;
        uint32_t examined = 0;
        bool done = waitAll != VK_FALSE;
        for (uint32_t i = 0; i < fenceCount; ++i) {
            examined = i;
            last = signalResult(waitFence(fenceOf(pFences[i]), 0));
            if (waitAll == VK_FALSE && last == VK_SUCCESS)
                return VK_SUCCESS;
            if (waitAll != VK_FALSE && last != VK_SUCCESS) {
                done = false;
                break;
            }
        }
        if (done)
            return VK_SUCCESS;
        if (last != VK_SUCCESS && last != VK_TIMEOUT)
            return last;
        const __vkFence *waited = fenceOf(pFences[examined]);
        if (timeout == 0)
            return signalResult(waitFence(waited, 0));
        if (elapsedNanos > timeout)
            return VK_TIMEOUT;
        const VkResult sliced = signalResult(waitFence(waited, static_cast<uint32_t>(slice)));
        if (sliced != VK_SUCCESS && sliced != VK_TIMEOUT)
            return sliced;
        elapsedNanos = (now() - start) * kNanosPerMicro;
    }
}

VkResult __vk_GetFenceFdKHR(VkDevice, const VkFenceGetFdInfoKHR *pGetFdInfo, int *pFd) {
    __vkFence *f = fenceOf(pGetFdInfo->fence);
    if (f->fd == 0)
        return VK_INCOMPLETE;
    const int fd = fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
    *pFd = fd;
    if (fd < 0)
        return VK_INCOMPLETE;
    f->exported = 1;
    return VK_SUCCESS;
}

VkResult __vk_ImportFenceFdKHR(VkDevice device, const VkImportFenceFdInfoKHR *pImportFenceFdInfo) {
    __vkFence *f = fenceOf(pImportFenceFdInfo->fence);
    const int32_t given = pImportFenceFdInfo->fd;
    f->handleType = pImportFenceFdInfo->handleType;
    if (pImportFenceFdInfo->handleType == VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT) {
        /* The payload is temporary: the fence's own signal waits aside for
         * the next reset. A second import replaces the first one's. */
        if (f->savedSignal == nullptr)
            f->savedSignal = f->signal;
        else
            qxoOS_DestroySignal(nullptr, f->signal);
        f->signal = nullptr;
        closeImported(f);
        if (f->fd != 0)
            close(f->fd);
        f->fd = 0;
        int32_t fd = -1;
        qxeSTATUS st = qxoOS_CreateSignal(nullptr, 1, &f->signal);
        if (st == qxSTATUS_OK)
            st = qxoOS_CreateNativeFence(nullptr, f->signal, &fd);
        if (st != qxSTATUS_OK) {
            if (f->signal != nullptr)
                qxoOS_DestroySignal(nullptr, f->signal);
            f->signal = f->savedSignal;
            f->savedSignal = nullptr;
            return VK_INCOMPLETE;
        }
        f->fd = fd;
        /* Descriptor -1 is a payload that is signalled already. */
        const uint32_t ms =
            __vki_DeviceApplicationId(__vk_FromHandle<__vkDevice>(device)) == kWaitingImportApp
                ? kWaitingImportMillis
                : 0;
        if (given < 0 || qxoOS_WaitNativeFence(nullptr, given, ms) == qxSTATUS_OK) {
            qxoOS_Signal(nullptr, f->signal, 1);
            if (given >= 0)
                close(given);
        } else {
            /* Still pending: kept, and the waits set the signal once it fires. */
            f->importedFd = given;
        }
    }
    f->imported = 1;
    return VK_SUCCESS;
}
