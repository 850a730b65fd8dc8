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

/* Operation words the kernel expects in the lock and unlock requests. */
constexpr uint32_t kLockOperation = 3;
constexpr uint32_t kUnlockOperation = 12;

// Tells whether gpu lies in a memory range whose flags are 0; ranges with other flags are passed
// over. The start is compared first so that the subtraction cannot wrap, and the end is exclusive:
// with gpuStart 0x1000 and bytes 0x100, 0x10FF matches and 0x1100 does not.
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
    // An unknown address is no failure: VK_SUCCESS with *known false lets __vki_LockSurfNode fall
    // back to the kernel lock when the node has a handle.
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
    // The conversion takes an offset from the base: physical 0x90000000 with base 0x80000000
    // passes 0x10000000.
    status = qxoOS_CPUPhysicalToGPUPhysical(nullptr, node->physical - base, gpu);
    if (status < 0)
        return __vki_MapStatus(status);
    *known = true;
    return VK_SUCCESS;
}

} // namespace

VkResult __vki_CreateSurfNode(__vkDevice *dev, __vkSurfNode *node, uint64_t bytes,
                              uint32_t alignment, uint32_t flags) {
    // Cleared before the request, so that a failure leaves handle 0, which __vki_DestroySurfNode
    // takes as nothing to release.
    std::memset(node, 0, sizeof *node);
    hw_req_allocate_vidmem req{};
    req.bytes = bytes;
    req.alignment = alignment;
    req.type = 0;
    req.flags = flags;
    req.pool = __VK_POOL_DEFAULT;
    const VkResult r =
        __vki_SendKernelRequest(dev, req, HW_REQ_ALLOCATE_VIDMEM_CODE,
                                HW_REQ_ALLOCATE_VIDMEM_IN_SIZE, HW_REQ_ALLOCATE_VIDMEM_OUT_SIZE);
    if (r != VK_SUCCESS)
        return r;
    // The request structure also carries the answer: handle, pool and bytes are read back from it
    // after the call.
    node->handle = req.handle;
    node->pool = req.pool;
    // The memset left the address words at 0, which would pass for an address.
    __vki_ClearNodeAddresses(node);
    const uint64_t granted = req.bytes;
    // With 5000 bytes asked, a grant of 8192 gives 5000 and a grant of 4096 gives 4096.
    node->size = granted < bytes ? granted : bytes;
    return VK_SUCCESS;
}

VkResult __vki_LockSurfNode(__vkDevice *dev, __vkSurfNode *node, uint32_t *gpuAddress,
                            void **cpuPointer) {
    // Later locks only raise the count and hand out the stored address and pointer. A failure
    // below returns before the count rises, so the next call attempts the first lock again.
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
            // User memory that the GPU can already reach through a usable range needs no kernel
            // lock. With a handle but an unknown or out-of-range address, kernelLock stays true
            // and the kernel supplies the address.
            if (known && node->handle != 0 && inUsableRange(dev, converted)) {
                node->address[__VK_NODE_GPU_ADDRESS] =
                    static_cast<uint32_t>(node->offset + converted);
                node->locked = 1;
                kernelLock = false;
            } else if (known && node->handle == 0) {
                // There is no kernel node to lock here, so the converted address is taken without
                // the range check.
                node->address[__VK_NODE_GPU_ADDRESS] =
                    static_cast<uint32_t>(node->offset + converted);
            }
            // Remembered for __vki_UnlockSurfNode, which must send the kernel unlock only when the
            // kernel lock was used.
            node->needsKernelUnlock = kernelLock ? 1 : 0;
        }
        if (kernelLock) {
            hw_req_lock_vidmem req{};
            req.handle = node->handle;
            req.cacheable = lockArgument;
            req.options = kLockOperation;
            const VkResult r =
                __vki_SendKernelRequest(dev, req, HW_REQ_LOCK_VIDMEM_CODE,
                                        HW_REQ_LOCK_VIDMEM_IN_SIZE, HW_REQ_LOCK_VIDMEM_OUT_SIZE);
            if (r != VK_SUCCESS)
                return r;
            node->locked = 1;
            if (node->pool != __VK_POOL_USER)
                node->cpuLocked = 1;
            // The sum is cut to the 32 bits of an address word: gpu_address 0x10000000 with offset
            // 0x40 stores 0x10000040.
            node->address[__VK_NODE_GPU_ADDRESS] =
                static_cast<uint32_t>(req.gpu_address + node->offset);
            node->cpuPointer =
                reinterpret_cast<void *>(static_cast<uintptr_t>(req.cpu_address + node->offset));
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
    // Keeps the count from going negative, which would make a later lock miss the lockCount == 0
    // case and skip the locking work.
    if (node->lockCount < 1) {
        qxoOS_Print("__vki_UnlockSurfNode: node=%p unlock called on an unlocked surface.",
                    static_cast<void *>(node));
        return VK_SUCCESS;
    }
    node->lockCount -= 1;
    if (node->lockCount != 0 || node->handle == 0)
        return VK_SUCCESS;
    // The first lock of this user memory bypassed the kernel, so there is no kernel lock to undo.
    if (node->pool == __VK_POOL_USER && !node->needsKernelUnlock)
        return VK_SUCCESS;
    hw_req_unlock_vidmem unlock{};
    unlock.handle = node->handle;
    unlock.options = kUnlockOperation;
    VkResult r =
        __vki_SendKernelRequest(dev, unlock, HW_REQ_UNLOCK_VIDMEM_CODE,
                                HW_REQ_UNLOCK_VIDMEM_IN_SIZE, HW_REQ_UNLOCK_VIDMEM_OUT_SIZE);
    if (r != VK_SUCCESS)
        return r;
    // The unlock has two steps: this second request is sent only after the first succeeded, and
    // its result is the function's result.
    hw_req_bottom_half_unlock completion{};
    completion.handle = node->handle;
    return __vki_SendKernelRequest(dev, completion, HW_REQ_BOTTOM_HALF_UNLOCK_CODE,
                                   HW_REQ_BOTTOM_HALF_UNLOCK_IN_SIZE,
                                   HW_REQ_BOTTOM_HALF_UNLOCK_OUT_SIZE);
}

VkResult __vki_DestroySurfNode(__vkDevice *dev, __vkSurfNode *node) {
    /* Without a handle there is nothing in the kernel; a released node
     * loses its handle so that a second release cannot free a node the
     * kernel has handed out again under the same number. */
    if (node->handle == 0)
        return VK_SUCCESS;
    hw_req_release_vidmem req{};
    req.handle = node->handle;
    const VkResult r =
        __vki_SendKernelRequest(dev, req, HW_REQ_RELEASE_VIDMEM_CODE, HW_REQ_RELEASE_VIDMEM_IN_SIZE,
                                HW_REQ_RELEASE_VIDMEM_OUT_SIZE);
    if (r != VK_SUCCESS)
        return r;
    // Reached only when the kernel has released the node; after a failure the handle is kept, so
    // the release can be tried again.
    node->pool = 0;
    node->locked = 0;
    node->handle = 0;
    return VK_SUCCESS;
}
