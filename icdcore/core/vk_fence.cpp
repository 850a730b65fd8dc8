/* Fences: creation, reset, status and waits with a time slice per fence. */
#include <cstring>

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

/* Time of the abstraction library, in microseconds. */
uint64_t now() {
    uint64_t t = 0;
    (void)qxoOS_GetTime(&t);
    return t;
}

} // namespace

VkResult __vk_CreateFence(VkDevice device, const VkFenceCreateInfo *pCreateInfo,
                          const VkAllocationCallbacks *, VkFence *pFence) {
    *pFence = VK_NULL_HANDLE;
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    void *object = nullptr;
    VkResult r = __vk_CreateObject(dev, __VK_OBJECT_FENCE, sizeof(__vkFence), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkFence *fence = static_cast<__vkFence *>(object);
    qxeSTATUS st = qxoOS_CreateSignal(nullptr, 1, &fence->signal);
    if (st == qxSTATUS_OK && (pCreateInfo->flags & VK_FENCE_CREATE_SIGNALED_BIT) != 0)
        st = qxoOS_Signal(nullptr, fence->signal, 1);
    if (st != qxSTATUS_OK) {
        if (fence->signal != nullptr)
            qxoOS_DestroySignal(nullptr, fence->signal);
        __vk_DestroyObject(dev, __VK_OBJECT_FENCE, fence);
        return st == qxSTATUS_OUT_OF_MEMORY ? VK_ERROR_OUT_OF_HOST_MEMORY
                                            : VK_ERROR_INITIALIZATION_FAILED;
    }
    /* Only the first structure of the chain is looked at. */
    const VkBaseInStructure *next = static_cast<const VkBaseInStructure *>(pCreateInfo->pNext);
    if (next != nullptr && next->sType == VK_STRUCTURE_TYPE_EXPORT_FENCE_CREATE_INFO) {
        const auto *ex = reinterpret_cast<const VkExportFenceCreateInfo *>(next);
        fence->handleType = ex->handleTypes;
        if (ex->handleTypes == VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_WIN32_BIT ||
            ex->handleTypes == VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_WIN32_KMT_BIT)
            fence->exportSignal = fence->signal;
    }
    *pFence = __vk_ToHandle(fence);
    return VK_SUCCESS;
}

void __vk_DestroyFence(VkDevice device, VkFence fence, const VkAllocationCallbacks *) {
    __vkFence *f = fenceOf(fence);
    if (f == nullptr)
        return;
    if (f->savedSignal != nullptr)
        qxoOS_DestroySignal(nullptr, f->savedSignal);
    qxoOS_DestroySignal(nullptr, f->signal);
    __vk_DestroyObject(__vk_FromHandle<__vkDevice>(device), __VK_OBJECT_FENCE, f);
}

VkResult __vk_ResetFences(VkDevice, uint32_t fenceCount, const VkFence *pFences) {
    for (uint32_t i = 0; i < fenceCount; ++i) {
        __vkFence *f = fenceOf(pFences[i]);
        /* An imported payload is dropped: the fence's own signal returns. */
        if (f->savedSignal != nullptr) {
            qxoOS_DestroySignal(nullptr, f->signal);
            f->signal = f->savedSignal;
            f->savedSignal = nullptr;
        }
        const VkResult r = signalResult(qxoOS_Signal(nullptr, f->signal, 0));
        if (r != VK_SUCCESS)
            return r;
    }
    return VK_SUCCESS;
}

VkResult __vk_GetFenceStatus(VkDevice, VkFence fence) {
    const VkResult r = signalResult(qxoOS_WaitSignal(nullptr, fenceOf(fence)->signal, 0));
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
            last = signalResult(qxoOS_WaitSignal(nullptr, fenceOf(pFences[i])->signal, 0));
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
        const qxSIGNAL signal = fenceOf(pFences[examined])->signal;
        if (timeout == 0)
            return signalResult(qxoOS_WaitSignal(nullptr, signal, 0));
        if (elapsedNanos > timeout)
            return VK_TIMEOUT;
        const VkResult waited =
            signalResult(qxoOS_WaitSignal(nullptr, signal, static_cast<uint32_t>(slice)));
        if (waited != VK_SUCCESS && waited != VK_TIMEOUT)
            return waited;
        elapsedNanos = (now() - start) * kNanosPerMicro;
    }
}
