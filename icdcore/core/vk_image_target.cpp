/* The device's list of image-level targets. */
#include "vk_image_target.h"

#include "kal_gpu.h"
#include "vk_device.h"

// Keeps a device's recorded render-target addresses in a singly linked list that starts at
// imageTargetHead. Lookup and insertion take no lock and rely on the caller holding
// imageTargetMutex, while range removal and full teardown acquire it themselves. Insertion does
// not look for an existing key, so a caller that wants one node per address must find and insert
// within a single hold of the mutex.
__vkImageLevelTarget *__vkFindImageLevelTarget(__vkDevice *dev, uint32_t key) {
    for (__vkImageLevelTarget *t = dev->imageTargetHead; t != nullptr; t = t->next)
        if (t->key == key)
            return t;
    return nullptr;
}

void __vkInsertImageLevelTarget(__vkDevice *dev, __vkImageLevelTarget *node) {
    if (node == nullptr)
        return;
    node->next = dev->imageTargetHead;
    dev->imageTargetHead = node;
}

void __vki_RemoveImageLevelTargets(__vkDevice *dev, uint32_t gpuAddress, uint64_t bytes) {
    const VkAllocationCallbacks &a = dev->allocator;
    qxoOS_AcquireMutex(nullptr, dev->imageTargetMutex, qxINFINITE);
    // link addresses the pointer that leads to the current node, so removing the head needs no
    // special case. After a removal link stays where it is, because *link already names the
    // successor.
    for (__vkImageLevelTarget **link = &dev->imageTargetHead; *link != nullptr;) {
        __vkImageLevelTarget *t = *link;
        // The first test keeps the subtraction from wrapping, and comparing an offset avoids an
        // end address beyond 32 bits: 0xFFFFF000 with 0x2000 bytes still matches key 0xFFFFFF00,
        // offset 0xF00.
        if (t->key >= gpuAddress && t->key - gpuAddress < bytes) {
            *link = t->next;
            a.pfnFree(a.pUserData, t);
        } else {
            link = &t->next;
        }
    }
    qxoOS_ReleaseMutex(nullptr, dev->imageTargetMutex);
}

void __vki_FreeImageLevelTargets(__vkDevice *dev) {
    const VkAllocationCallbacks &a = dev->allocator;
    qxoOS_AcquireMutex(nullptr, dev->imageTargetMutex, qxINFINITE);
    while (__vkImageLevelTarget *t = dev->imageTargetHead) {
        dev->imageTargetHead = t->next;
        a.pfnFree(a.pUserData, t);
    }
    qxoOS_ReleaseMutex(nullptr, dev->imageTargetMutex);
}
