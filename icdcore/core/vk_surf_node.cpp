/* Video-memory nodes: allocation, lock, unlock and release through the
 * kernel driver's requests 6, 9, 10, 11 and 8. */
#include "vk_surf_node.h"

#include <cstring>

#include "kal_gpu.h"
#include "kal_os.h"
#include "vk_device.h"
#include "vk_kernel_request.h"
#include "vk_physical_device.h"

namespace {

/* Request and reply sizes in bytes. */
constexpr uint32_t kAllocateBytes = 80;
constexpr uint32_t kReleaseIn = 44, kReleaseOut = 40;
constexpr uint32_t kLockBytes = 88;
constexpr uint32_t kUnlockIn = 80, kUnlockOut = 40;
constexpr uint32_t kUnlockCompletionIn = 48, kUnlockCompletionOut = 40;
/* Operation words the kernel expects in the lock and unlock requests. */
constexpr uint32_t kLockOperation = 3;
constexpr uint32_t kUnlockOperation = 12;

using Request = __vkKernelRequest;

bool inUsableRange(const __vkDevice *dev, uint64_t gpu) {
    for (uint32_t i = 0; i < dev->memoryRangeCount; ++i) {
        const __vkMemoryRange &r = dev->memoryRanges[i];
        if (r.flags == 0 && gpu >= r.gpuStart && gpu - r.gpuStart < r.bytes)
            return true;
    }
    return false;
}

/* GPU address of user memory from its CPU physical address. Returns false
 * (and leaves *gpu) when the address is unknown or below the base. */
VkResult userMemoryAddress(const __vkSurfNode *node, bool *known, uint64_t *gpu) {
    *known = false;
    if (node->physical == __VK_NO_PHYSICAL)
        return VK_SUCCESS;
    uint64_t base = 0;
    qxeSTATUS status = qxoHAL_GetBaseAddr(nullptr, &base);
    if (status < 0)
        return __vki_MapStatus(status);
    /* An address below the base is not in the GPU's view of memory: leave
     * it to the kernel rather than wrap around. */
    if (node->physical < base)
        return VK_SUCCESS;
    status = qxoOS_CPUPhysicalToGPUPhysical(nullptr, node->physical - base, gpu);
    if (status < 0)
        return __vki_MapStatus(status);
    *known = true;
    return VK_SUCCESS;
}

} // namespace

VkResult __vki_CreateSurfNode(__vkDevice *dev, __vkSurfNode *node, uint64_t bytes,
                              uint32_t alignment, uint32_t flags) {
    std::memset(node, 0, sizeof *node);
    Request req(dev, qxHAL_ALLOCATE_VIDMEM);
    req.put64(40, bytes);
    req.put32(48, alignment);
    req.put32(52, 0);
    req.put32(56, flags);
    req.put32(60, __VK_POOL_DEFAULT);
    const VkResult r = __vki_SendKernelRequest(dev, req, kAllocateBytes, kAllocateBytes);
    if (r != VK_SUCCESS)
        return r;
    node->handle = req.get32(76);
    node->pool = req.get32(60);
    __vki_ClearNodeAddresses(node);
    const uint64_t granted = req.get64(40);
    node->size = granted < bytes ? granted : bytes;
    return VK_SUCCESS;
}

VkResult __vki_LockSurfNode(__vkDevice *dev, __vkSurfNode *node, uint32_t *gpuAddress,
                            void **cpuPointer) {
    if (node->lockCount == 0) {
        bool kernelLock = node->handle != 0;
        uint32_t lockArgument = node->lockArgument;
        if (node->pool == __VK_POOL_USER) {
            lockArgument = 0;
            bool known = false;
            uint64_t converted = 0;
            const VkResult r = userMemoryAddress(node, &known, &converted);
            if (r != VK_SUCCESS)
                return r;
            if (known && node->handle != 0 && inUsableRange(dev, converted)) {
                node->address[__VK_NODE_GPU_ADDRESS] =
                    static_cast<uint32_t>(node->offset + converted);
                node->locked = 1;
                kernelLock = false;
            } else if (known && node->handle == 0) {
                node->address[__VK_NODE_GPU_ADDRESS] =
                    static_cast<uint32_t>(node->offset + converted);
            }
            node->needsKernelUnlock = kernelLock ? 1 : 0;
        }
        if (kernelLock) {
            Request req(dev, qxHAL_LOCK_VIDMEM);
            req.put32(40, node->handle);
            req.put32(44, lockArgument);
            req.put32(80, kLockOperation);
            const VkResult r = __vki_SendKernelRequest(dev, req, kLockBytes, kLockBytes);
            if (r != VK_SUCCESS)
                return r;
            node->locked = 1;
            if (node->pool != __VK_POOL_USER)
                node->cpuLocked = 1;
            node->address[__VK_NODE_GPU_ADDRESS] =
                static_cast<uint32_t>(req.get64(48) + node->offset);
            node->cpuPointer =
                reinterpret_cast<void *>(static_cast<uintptr_t>(req.get64(56) + node->offset));
        }
    }
    node->lockCount += 1;
    if (gpuAddress != nullptr)
        *gpuAddress = node->address[__VK_NODE_GPU_ADDRESS];
    if (cpuPointer != nullptr)
        *cpuPointer = node->cpuPointer;
    return VK_SUCCESS;
}

VkResult __vki_UnlockSurfNode(__vkDevice *dev, __vkSurfNode *node) {
    if (node->lockCount < 1) {
        qxoOS_Print("__vki_UnlockSurfNode: node=%p unlock called on an unlocked surface.",
                    static_cast<void *>(node));
        return VK_SUCCESS;
    }
    node->lockCount -= 1;
    if (node->lockCount != 0 || node->handle == 0)
        return VK_SUCCESS;
    if (node->pool == __VK_POOL_USER && !node->needsKernelUnlock)
        return VK_SUCCESS;
    Request unlock(dev, qxHAL_UNLOCK_VIDMEM);
    unlock.put64(40, node->handle);
    unlock.put32(68, kUnlockOperation);
    VkResult r = __vki_SendKernelRequest(dev, unlock, kUnlockIn, kUnlockOut);
    if (r != VK_SUCCESS)
        return r;
    Request completion(dev, qxHAL_BOTTOM_HALF_UNLOCK);
    completion.put32(40, node->handle);
    completion.put32(44, 0);
    return __vki_SendKernelRequest(dev, completion, kUnlockCompletionIn, kUnlockCompletionOut);
}

VkResult __vki_DestroySurfNode(__vkDevice *dev, __vkSurfNode *node) {
    /* Without a handle there is nothing in the kernel; a released node
     * loses its handle so that a second release cannot free a node the
     * kernel has handed out again under the same number. */
    if (node->handle == 0)
        return VK_SUCCESS;
    Request req(dev, qxHAL_RELEASE_VIDMEM);
    req.put32(40, node->handle);
    const VkResult r = __vki_SendKernelRequest(dev, req, kReleaseIn, kReleaseOut);
    if (r != VK_SUCCESS)
        return r;
    node->pool = 0;
    node->locked = 0;
    node->handle = 0;
    return VK_SUCCESS;
}
