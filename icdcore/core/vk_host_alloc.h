/* The one checked host-allocation helper of the descriptor, render-pass and
 * pipeline objects: count times element bytes, overflow and zero checked,
 * zero-filled, through the given callbacks. */
#ifndef VK_HOST_ALLOC_H
#define VK_HOST_ALLOC_H

#include <stdint.h>
#include <string.h>

#include <vulkan/vulkan.h>

/* Alignment of every block: enough for any member of the driver's records. */
#define __VK_HOST_ALIGNMENT 8u
/* Largest block one call hands out (bytes): sizes past it come from
 * nonsense counts and are refused before the allocator sees them. */
#define __VK_HOST_ALLOC_CAP (UINT64_C(1) << 32)

/* A zeroed block of count * size bytes, or NULL when that is 0, overflows,
 * passes the cap or the allocator fails. */
inline void *__vki_HostAlloc(const VkAllocationCallbacks *a, uint64_t count, uint64_t size,
                             VkSystemAllocationScope scope) {
    if (count == 0 || size == 0 || count > __VK_HOST_ALLOC_CAP / size)
        return nullptr;
    const size_t bytes = static_cast<size_t>(count * size);
    void *p = a->pfnAllocation(a->pUserData, bytes, __VK_HOST_ALIGNMENT, scope);
    if (p != nullptr)
        memset(p, 0, bytes);
    return p;
}

/* A copy of count elements of size bytes (NULL for none or on failure;
 * *failed tells the two apart). */
inline void *__vki_HostCopy(const VkAllocationCallbacks *a, const void *src, uint64_t count,
                            uint64_t size, VkSystemAllocationScope scope, bool *failed) {
    if (count == 0 || src == nullptr)
        return nullptr;
    void *p = __vki_HostAlloc(a, count, size, scope);
    if (p == nullptr)
        *failed = true;
    else
        memcpy(p, src, static_cast<size_t>(count * size));
    return p;
}

/* Frees a block of __vki_HostAlloc; NULL is ignored. */
inline void __vki_HostFree(const VkAllocationCallbacks *a, void *p) {
    if (p != nullptr)
        a->pfnFree(a->pUserData, p);
}

#endif
