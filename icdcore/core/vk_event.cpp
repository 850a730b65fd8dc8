/* Events: a hardware-fence slot each, set and reset by the host and by GPU
 * words. */
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_sync.h"

// The event owns one hardware-fence slot, whose index is the state the other functions here work
// through. The caller's handle stays VK_NULL_HANDLE until both the object and its slot exist.
VkResult __vk_CreateEvent(VkDevice device, const VkEventCreateInfo *,
                          const VkAllocationCallbacks *pAllocator, VkEvent *pEvent) {
    *pEvent = VK_NULL_HANDLE;
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    void *object = nullptr;
    VkResult r =
        __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_EVENT, sizeof(__vkEvent), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkEvent *event = static_cast<__vkEvent *>(object);
    r = __vk_AllocateHwFence(dev, &event->hwFenceIndex);
    if (r != VK_SUCCESS) {
        // No slot was obtained, so only the object is given back, through the same pAllocator that
        // made it.
        __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_EVENT, event);
        return r;
    }
    *pEvent = __vk_ToHandle(event);
    return VK_SUCCESS;
}

void __vk_DestroyEvent(VkDevice device, VkEvent event, const VkAllocationCallbacks *pAllocator) {
    __vkEvent *e = __vk_FromHandle<__vkEvent>(event);
    // Destroying VK_NULL_HANDLE is allowed and does nothing.
    if (e == nullptr)
        return;
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    // The slot goes first, because its index is stored in the object destroyed next.
    __vk_FreeHwFence(dev, e->hwFenceIndex);
    __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_EVENT, e);
}

VkResult __vk_GetEventStatus(VkDevice device, VkEvent event) {
    uint64_t value = 0;
    /* A slot that cannot be read answers set: a waiter then goes on. */
    if (__vki_ReadHwFence(__vk_FromHandle<__vkDevice>(device),
                          __vk_FromHandle<__vkEvent>(event)->hwFenceIndex, &value) != VK_SUCCESS)
        return VK_EVENT_SET;
    // Any nonzero value counts as set, not just the 1 that __vk_SetEvent writes; only 0 reads as
    // reset.
    return value != 0 ? VK_EVENT_SET : VK_EVENT_RESET;
}

// Stores 1 in the event's slot and hands a failed write back to the caller.
VkResult __vk_SetEvent(VkDevice device, VkEvent event) {
    return __vki_WriteHwFence(__vk_FromHandle<__vkDevice>(device),
                              __vk_FromHandle<__vkEvent>(event)->hwFenceIndex, 1);
}

// Stores 0, the one value __vk_GetEventStatus reports as VK_EVENT_RESET.
VkResult __vk_ResetEvent(VkDevice device, VkEvent event) {
    return __vki_WriteHwFence(__vk_FromHandle<__vkDevice>(device),
                              __vk_FromHandle<__vkEvent>(event)->hwFenceIndex, 0);
}
