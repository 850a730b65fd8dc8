/* Device memory: video-memory nodes behind memory objects, the heap
 * accounting of the physical device, file-descriptor export and import,
 * mapping, cache maintenance, binding, and the memory report. */
#include "vk_memory.h"

#include <cstring>

#include "gpu_hw.h"

#include <unistd.h>

#include "kal_gpu.h"
#include "vk_android_hardware_buffer.h"
#include "vk_android_memory.h"
#include "vk_buffer.h"
#include "vk_chain.h"
#include "vk_device.h"
#include "vk_kernel_request.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_image_target.h"
#include "vk_instance.h"
#include "vk_tile_status.h"

namespace {

/* Memory types the physical device reports (see vk_physical_device.cpp). */
constexpr uint32_t kMemoryTypeCount = 2;
/* Handle types exported and imported as fds: opaque fd and dma-buf. */
constexpr VkExternalMemoryHandleTypeFlags kFdHandleTypes =
    VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT | VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
/* The application whose small allocations are rounded and zeroed. */
constexpr uint32_t kAppRounding = 50;
// Every size that isTinySize accepts lies below one unit, so rounding turns each into exactly
// 65536 bytes.
constexpr VkDeviceSize kRoundingUnit = 64 * 1024;

// A missing feature row counts as the feature being absent.
bool feature(const qxsCHIP_FEATURE_RECORD *row, hw_feature f) {
    return row != nullptr && qxChipFlag(row, f) != 0;
}

// A list of exact sizes, not a range: 2, 5 or 12 bytes do not qualify.
bool isTinySize(VkDeviceSize s) {
    return s == 1 || s == 3 || s == 4 || s == 8 || s == 16 || s == 32;
}

/* Command 7 with a file descriptor: the node gets pool 7, the handle and
 * the size the kernel replies. */
VkResult wrapFd(__vkDevice *dev, __vkSurfNode *node, int fd) {
    // The fd is only passed to the kernel and not recorded in the node. Callers store it in
    // externalFd after success, which is the point where the memory object becomes its owner.
    hw_req_wrap_memory req{};
    req.flags = HW_REQ_WRAP_MEMORY_FROM_FD;
    req.fd = static_cast<uint32_t>(fd);
    const VkResult r = __vki_SendKernelRequest(
        dev, req, HW_REQ_WRAP_MEMORY_CODE, HW_REQ_WRAP_MEMORY_IN_SIZE, HW_REQ_WRAP_MEMORY_OUT_SIZE);
    if (r != VK_SUCCESS)
        return r;
    // The node is touched only after the kernel accepted the fd, so a failure leaves it as the
    // caller set it up. The address reset must follow this memset, which would otherwise overwrite
    // it.
    std::memset(node, 0, sizeof *node);
    node->pool = __VK_POOL_WRAPPED_FD;
    node->handle = req.handle;
    node->size = req.size;
    __vki_ClearNodeAddresses(node);
    return VK_SUCCESS;
}

/* Creates and zeroes the object (type 21) with its allocator. */
VkResult newMemory(__vkDevice *dev, const VkAllocationCallbacks *pAllocator,
                   const VkMemoryAllocateInfo *info, __vkDeviceMemory **out) {
    void *object = nullptr;
    const VkResult r =
        __vk_CreateObject(dev, __VK_OBJECT_DEVICE_MEMORY, sizeof(__vkDeviceMemory), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkDeviceMemory *mem = static_cast<__vkDeviceMemory *>(object);
    mem->device = dev;
    mem->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    // A shallow copy: pNext still points into the caller's chain, which need not exist after the
    // call, so it must not be followed later.
    mem->allocateInfo = *info;
    mem->alignment = __VK_MEMORY_ALIGNMENT;
    // Zeroed memory would name descriptor 0, which is a valid one. release closes every value from
    // 0 up, so "no fd" has to be -1.
    mem->externalFd = -1;
    // requestedSize keeps what the application asked for, while allocatedSize may later be
    // replaced by the size the kernel reports for an imported fd.
    mem->requestedSize = info->allocationSize;
    mem->allocatedSize = info->allocationSize;
    *out = mem;
    return VK_SUCCESS;
}

/* Releases the node (unlocked first), the fd the memory owns and the
 * object. */
void release(__vkDevice *dev, __vkDeviceMemory *mem) {
    // Destroys mem itself at the end, so callers must copy out whatever they still need. It closes
    // externalFd whenever that is set, so an fd stored there must already belong to the memory.
    if (mem->node.lockCount > 0)
        (void)__vki_UnlockSurfNode(dev, &mem->node);
    (void)__vki_DestroySurfNode(dev, &mem->node);
    if (mem->externalFd >= 0)
        close(mem->externalFd);
    __vk_DestroyObject(dev, __VK_OBJECT_DEVICE_MEMORY, mem);
}

/* Undoes what a failing allocation or import made. */
void discard(__vkDevice *dev, __vkDeviceMemory *mem, bool report) {
    // The event comes before release because it is given mem, which release destroys. It carries
    // handle 0, since the application never received one. __vk_ImportMemory passes false and
    // reports no failure.
    if (report)
        __vki_SetDeviceMemoryReport(dev, mem, VK_OBJECT_TYPE_DEVICE_MEMORY, 0,
                                    VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATION_FAILED_EXT);
    release(dev, mem);
}

// Subtraction stops at zero instead of wrapping around: taking 300 bytes from a use of 100 leaves
// 0.
void addHeapUse(__vkPhysicalDevice *pd, VkDeviceSize bytes, bool add) {
    qxoOS_AcquireMutex(nullptr, pd->mutex, qxINFINITE);
    if (add)
        pd->heapUsed += bytes;
    else
        pd->heapUsed = pd->heapUsed >= bytes ? pd->heapUsed - bytes : 0;
    qxoOS_ReleaseMutex(nullptr, pd->mutex);
}

// Returns a snapshot. Another thread may change the figure as soon as the mutex is released, so a
// decision based on it reserves nothing.
VkDeviceSize heapUsed(__vkPhysicalDevice *pd) {
    qxoOS_AcquireMutex(nullptr, pd->mutex, qxINFINITE);
    const VkDeviceSize used = pd->heapUsed;
    qxoOS_ReleaseMutex(nullptr, pd->mutex);
    return used;
}

/* Command 40: a new fd of the node's memory. */
VkResult exportNode(const __vkDevice *dev, const __vkSurfNode *node, int *fd) {
    hw_req_export_vidmem_fd req{};
    req.command = HW_REQ_EXPORT_VIDMEM_FD_CODE;
    req.kernel_context = dev->kernelContext;
    req.handle = node->handle;
    // This request goes straight to qxoOS_DeviceControl instead of through
    // __vki_SendKernelRequest, so the hardware type, core and fixed flag of the header are filled
    // here, at their byte offsets.
    uint8_t *block = reinterpret_cast<uint8_t *>(&req);
    const uint32_t hw = qxHARDWARE_3D, core = __vki_FirstCore(dev), fixed = 1;
    std::memcpy(block + HW_REC_REQUEST_HARDWARE_TYPE_OFFSET, &hw, 4);
    std::memcpy(block + HW_REC_REQUEST_CORE_OFFSET, &core, 4);
    std::memcpy(block + HW_REC_REQUEST_FIXED_OFFSET, &fixed, 4);
    const qxeSTATUS st =
        qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, &req, HW_REQ_EXPORT_VIDMEM_FD_IN_SIZE, &req,
                            HW_REQ_EXPORT_VIDMEM_FD_OUT_SIZE);
    int32_t status;
    std::memcpy(&status, block + HW_REC_REQUEST_STATUS_OFFSET, 4);
    const int32_t reply = static_cast<int32_t>(req.fd);
    // The reply is read as signed, so an fd of 0xFFFFFFFF becomes -1 and counts as failure. A
    // failed call, a negative status and a negative fd all give the same error, and *fd is left
    // unwritten.
    if (qxFAILED(st) || status < 0 || reply < 0)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    *fd = reply;
    return VK_SUCCESS;
}

/* The application rounding flag: small allocations of one application are
 * rounded up and zeroed, unless its chip takes robust buffer access. */
bool roundingFlag(const __vkDevice *dev) {
    // Both chip features must be present to switch the rounding off; either one alone leaves it
    // on.
    return __vki_DeviceApplicationId(dev) == kAppRounding &&
           !(feature(dev->row3d, HW_FEATURE_ADDRESS_LIMIT_ENDS) &&
             feature(dev->row3d, HW_FEATURE_ADDRESS_LIMIT_EXACT));
}

/* Applies one cache operation to each range of memory that has an fd. */
template <typename Op> VkResult maintain(uint32_t count, const VkMappedMemoryRange *ranges, Op op) {
    // A failing range does not stop the loop: the remaining ranges are still processed and the
    // first error is returned.
    VkResult result = VK_SUCCESS;
    for (uint32_t i = 0; i < count; ++i) {
        const __vkDeviceMemory *mem = __vk_FromHandle<const __vkDeviceMemory>(ranges[i].memory);
        // Memory without an fd is passed over and counts as success. The offset test also protects
        // the subtraction below, which would wrap for an offset beyond allocatedSize.
        if (mem == nullptr || mem->externalFd < 0 || ranges[i].offset > mem->allocatedSize)
            continue;
        // VK_WHOLE_SIZE means from the offset to the end: offset 4096 in 16384 bytes gives 12288.
        const VkDeviceSize size = ranges[i].size == VK_WHOLE_SIZE
                                      ? mem->allocatedSize - ranges[i].offset
                                      : ranges[i].size;
        void *at = static_cast<uint8_t *>(mem->cpuPointer) + ranges[i].offset;
        const qxeSTATUS st = op(mem->node.handle, at, static_cast<uint32_t>(size));
        if (qxFAILED(st) && result == VK_SUCCESS)
            result = __vki_MapStatus(st);
    }
    return result;
}

/* With robust buffer access the GPU checks addresses against the end of
 * the memory, which must not wrap past 4 GiB. */
bool wrapsGpuSpace(uint32_t gpuAddress, VkDeviceSize size) {
    // Widened to 64 bits so that the sum itself cannot wrap. A range that ends exactly at 4 GiB
    // counts too: 0xFFFF0000 + 0x10000 is 0x100000000, which is above the limit.
    return uint64_t(gpuAddress) + size > 0xFFFFFFFFull;
}

/* Takes a second node of the same size while the first still holds its
 * range (so the kernel places it elsewhere), then gives the first back. */
VkResult moveBelowTheTop(__vkDevice *dev, __vkDeviceMemory *mem, VkDeviceSize bytes,
                         uint32_t flags) {
    // Until the second node is both created and locked, mem keeps its first node unchanged, so on
    // failure the caller can discard mem as usual.
    __vkSurfNode second{};
    uint32_t gpu = 0;
    void *cpu = nullptr;
    VkResult r = __vki_CreateSurfNode(dev, &second, bytes, __VK_MEMORY_ALIGNMENT, flags);
    if (r != VK_SUCCESS)
        return r == VK_ERROR_DEVICE_LOST ? VK_ERROR_OUT_OF_HOST_MEMORY : r;
    r = __vki_LockSurfNode(dev, &second, &gpu, &cpu);
    if (r != VK_SUCCESS) {
        (void)__vki_DestroySurfNode(dev, &second);
        return r;
    }
    (void)__vki_UnlockSurfNode(dev, &mem->node);
    (void)__vki_DestroySurfNode(dev, &mem->node);
    // Ownership of the second node moves into mem with this copy, lock count included, so the
    // local must not be destroyed here.
    mem->node = second;
    mem->gpuAddress = gpu;
    mem->cpuPointer = cpu;
    return VK_SUCCESS;
}

} // namespace

// Makes exportNode available outside this file's unnamed namespace. On success the caller receives
// a new descriptor and has to close it.
VkResult __vki_ExportNodeFd(const __vkDevice *dev, const __vkSurfNode *node, int *fd) {
    return exportNode(dev, node, fd);
}

// Android hardware buffer requests leave early for their own path. Others pass the size and type
// checks, get an object, then a node that is either wrapped from an fd or newly created, and a
// lock that yields the GPU and CPU addresses. *pMemory stays null until all of that has succeeded,
// and failures after the object exists go through discard.
VkResult __vk_AllocateMemory(VkDevice device, const VkMemoryAllocateInfo *pAllocateInfo,
                             const VkAllocationCallbacks *pAllocator, VkDeviceMemory *pMemory) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkPhysicalDevice *pd = dev->physicalDevice;
    *pMemory = VK_NULL_HANDLE;
    const bool rounding = roundingFlag(dev);
    const void *chain = pAllocateInfo->pNext;
    const auto *exportInfo = __vki_FindInChain<VkExportMemoryAllocateInfo>(
        chain, VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO);
    const auto *importFd = __vki_FindInChain<VkImportMemoryFdInfoKHR>(
        chain, VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR);
    /* Android hardware buffers: imported, or allocated and exported. */
    if (__vki_IsAndroidMemoryRequest(pAllocateInfo))
        return __vki_AllocateAndroidMemory(dev, pAllocateInfo, pAllocator, pMemory);
    // An import structure whose handle type is 0 is ignored, as Vulkan defines, and the allocation
    // proceeds as an ordinary one.
    const bool fdImport = importFd != nullptr && (importFd->handleType & kFdHandleTypes) != 0;

    const VkDeviceSize heapSize = pd->memoryProperties.memoryHeaps[0].size;
    const VkDeviceSize asked = pAllocateInfo->allocationSize;
    VkDeviceSize bytes = asked;
    // Only the node grows; the object's allocatedSize stays at the asked size. For 16 bytes, (16 +
    // 65535) / 65536 * 65536 gives 65536.
    if (rounding && isTinySize(asked))
        bytes = (asked + kRoundingUnit - 1) / kRoundingUnit * kRoundingUnit;
    // The swapchain index is accepted besides the reported types 0 and 1, and selects special node
    // flags further down.
    const bool knownType = pAllocateInfo->memoryTypeIndex < kMemoryTypeCount ||
                           pAllocateInfo->memoryTypeIndex == __VK_MEMORY_TYPE_SWAPCHAIN;
    bool overHeap = asked > heapSize || !knownType;
    // Requests above the heap size are already marked, so asked >= heapSize can only mean equality
    // here. Such a request passes only while heapUsed is 0.
    if (!fdImport && !overHeap && __vki_DeviceApplicationId(dev) == kAppRounding &&
        asked >= heapSize)
        overHeap = heapUsed(pd) + asked > heapSize;
    // An fd import skips these checks because its real size comes from the kernel's reply, not
    // from allocationSize.
    if (!fdImport && (overHeap || asked == 0)) {
        // No object exists at this point, so a temporary one carries the requested size into the
        // failure event.
        __vkDeviceMemory failed = {};
        failed.requestedSize = asked;
        failed.externalFd = -1;
        __vki_SetDeviceMemoryReport(dev, &failed, VK_OBJECT_TYPE_DEVICE_MEMORY, 0,
                                    VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATION_FAILED_EXT);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }

    __vkDeviceMemory *mem = nullptr;
    VkResult r = newMemory(dev, pAllocator, pAllocateInfo, &mem);
    if (r != VK_SUCCESS)
        return r;
    const uint32_t flags = pAllocateInfo->memoryTypeIndex == __VK_MEMORY_TYPE_SWAPCHAIN
                               ? __VK_MEMORY_SWAPCHAIN_FLAGS
                               : 0;

    if (fdImport) {
        // externalFd is still -1 if this fails, so discard does not close the caller's descriptor.
        r = wrapFd(dev, &mem->node, importFd->fd);
        if (r != VK_SUCCESS) {
            discard(dev, mem, true);
            return r == VK_ERROR_DEVICE_LOST ? VK_ERROR_INVALID_EXTERNAL_HANDLE : r;
        }
        /* The memory owns the fd from here on, as Vulkan's import rules say. */
        mem->externalFd = importFd->fd;
        mem->imported = 1;
        // The size replied for the fd replaces the asked one. It is what the heap is charged and
        // what __vk_FreeMemory later gives back.
        mem->allocatedSize = mem->node.size;
        mem->sharedId = mem->node.handle;
    } else {
        r = __vki_CreateSurfNode(dev, &mem->node, bytes, __VK_MEMORY_ALIGNMENT, flags);
        if (r != VK_SUCCESS) {
            discard(dev, mem, true);
            return r == VK_ERROR_DEVICE_LOST ? VK_ERROR_OUT_OF_HOST_MEMORY : r;
        }
    }
    // The node stays locked for the life of the object, which is why __vk_MapMemory can hand out
    // cpuPointer without a kernel call.
    r = __vki_LockSurfNode(dev, &mem->node, &mem->gpuAddress, &mem->cpuPointer);
    if (r != VK_SUCCESS) {
        discard(dev, mem, true);
        return r;
    }
    // With rounding on, a multiple of 1024 bytes or a tiny size has its whole node zeroed, not
    // just the asked bytes. The move is an alternative to this: it is considered only when nothing
    // was zeroed and the device has an address limit.
    if (!fdImport && rounding && mem->cpuPointer != nullptr &&
        (asked % 1024 == 0 || isTinySize(asked)))
        std::memset(mem->cpuPointer, 0, static_cast<size_t>(mem->node.size));
    else if (!fdImport && dev->addressLimit != 0 && wrapsGpuSpace(mem->gpuAddress, asked))
        r = moveBelowTheTop(dev, mem, bytes, flags);
    if (r != VK_SUCCESS) {
        discard(dev, mem, true);
        return r;
    }
    if (!fdImport) {
        mem->allocatedSize = asked;
        // The descriptor is made once, at allocation. __vk_GetMemoryFdKHR only duplicates it, so
        // memory allocated without a matching export request has none to give.
        if (exportInfo != nullptr && (exportInfo->handleTypes & kFdHandleTypes)) {
            int fd = -1;
            r = exportNode(dev, &mem->node, &fd);
            if (r != VK_SUCCESS) {
                discard(dev, mem, true);
                return r;
            }
            mem->externalFd = fd;
            mem->sharedId = mem->node.handle;
        }
    }
    /* The heap counts what the memory holds; added last so that no failure
     * path has to give it back. */
    addHeapUse(pd, mem->allocatedSize, true);
    // Tells __vk_FreeMemory to subtract allocatedSize again. Objects from __vk_ImportMemory leave
    // this at 0, since they were never added to the heap.
    mem->heapCounted = 1;
    __vki_SetDeviceMemoryReport(dev, mem, VK_OBJECT_TYPE_DEVICE_MEMORY,
                                reinterpret_cast<uint64_t>(mem),
                                fdImport ? VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_IMPORT_EXT
                                         : VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    *pMemory = __vk_ToHandle(mem);
    return VK_SUCCESS;
}

// Wraps existing memory of one of three kinds in a memory object: a descriptor, a named kernel
// node or user memory. Unlike the fd path of __vk_AllocateMemory, it leaves the heap count alone
// and sends no event on failure.
VkResult __vk_ImportMemory(VkDevice device, const VkMemoryAllocateInfo *pAllocateInfo,
                           const __vkImportMemoryDesc *desc,
                           const VkAllocationCallbacks *pAllocator, VkDeviceMemory *pMemory) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pMemory = VK_NULL_HANDLE;
    __vkDeviceMemory *mem = nullptr;
    VkResult r = newMemory(dev, pAllocator, pAllocateInfo, &mem);
    if (r != VK_SUCCESS)
        return r;
    mem->imported = 1;
    switch (desc->kind) {
    case __VK_IMPORT_FD:
        r = wrapFd(dev, &mem->node, desc->first.fd);
        if (r == VK_SUCCESS) {
            // The kernel knows the real size, so it also replaces the one in the stored allocate
            // info.
            mem->allocatedSize = mem->node.size;
            mem->allocateInfo.allocationSize = mem->node.size;
        }
        break;
    case __VK_IMPORT_NAMED_NODE: {
        hw_req_name_vidmem req{};
        req.name = desc->first.named.name;
        r = __vki_SendKernelRequest(dev, req, HW_REQ_NAME_VIDMEM_CODE, HW_REQ_NAME_VIDMEM_IN_SIZE,
                                    HW_REQ_NAME_VIDMEM_OUT_SIZE);
        if (r == VK_SUCCESS) {
            // Only the handle is taken from the reply; the pool comes from the descriptor and the
            // size from the allocate info, so the caller has to supply matching values.
            mem->node.handle = req.handle;
            mem->node.pool = desc->first.named.pool;
            mem->node.size = pAllocateInfo->allocationSize;
        }
        break;
    }
    case __VK_IMPORT_USER_MEMORY: {
        hw_req_wrap_memory req{};
        req.flags = HW_REQ_WRAP_MEMORY_FROM_USER;
        req.logical = desc->logical;
        req.physical = desc->first.physical;
        req.bytes = static_cast<uint32_t>(pAllocateInfo->allocationSize);
        r = __vki_SendKernelRequest(dev, req, HW_REQ_WRAP_MEMORY_CODE, HW_REQ_WRAP_MEMORY_IN_SIZE,
                                    HW_REQ_WRAP_MEMORY_OUT_SIZE);
        if (r == VK_SUCCESS) {
            // The pages belong to the caller, so the node records the pool for user memory
            // together with the addresses that were passed in.
            mem->node.handle = req.handle;
            mem->node.pool = __VK_POOL_USER;
            mem->node.physical = desc->first.physical;
            mem->node.size = pAllocateInfo->allocationSize;
            mem->node.cpuPointer = reinterpret_cast<void *>(static_cast<uintptr_t>(desc->logical));
        }
        break;
    }
    default:
        r = VK_ERROR_INVALID_EXTERNAL_HANDLE;
        break;
    }
    // wrapFd has already reset the addresses for the fd kind; the other kinds filled their nodes
    // by hand and need it before the lock below.
    if (r == VK_SUCCESS && desc->kind != __VK_IMPORT_FD) {
        __vki_ClearNodeAddresses(&mem->node);
    }
    if (r == VK_SUCCESS)
        r = __vki_LockSurfNode(dev, &mem->node, &mem->gpuAddress, &mem->cpuPointer);
    // externalFd is still -1 on every path that gets here with an error, so release leaves the
    // caller's descriptor open.
    if (r != VK_SUCCESS) {
        discard(dev, mem, false);
        return r;
    }
    /* The caller's fd is owned by the memory once the import succeeded. */
    if (desc->kind == __VK_IMPORT_FD)
        mem->externalFd = desc->first.fd;
    __vki_SetDeviceMemoryReport(dev, mem, VK_OBJECT_TYPE_DEVICE_MEMORY,
                                reinterpret_cast<uint64_t>(mem),
                                VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_IMPORT_EXT);
    *pMemory = __vk_ToHandle(mem);
    return VK_SUCCESS;
}

void __vk_FreeMemory(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks *) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkDeviceMemory *mem = __vk_FromHandle<__vkDeviceMemory>(memory);
    if (mem == nullptr)
        return;
    // Sent while mem is still intact, with the same object value that the allocate or import event
    // carried, so that a listener can pair the two.
    __vki_SetDeviceMemoryReport(dev, mem, VK_OBJECT_TYPE_DEVICE_MEMORY,
                                reinterpret_cast<uint64_t>(mem),
                                mem->imported ? VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_UNIMPORT_EXT
                                              : VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT);
    // allocatedSize must not change between allocation and this point, or the heap count would
    // drift.
    if (mem->heapCounted)
        addHeapUse(dev->physicalDevice, mem->allocatedSize, false);
    // Tile status and the hardware buffer reference are reached through mem, so both have to go
    // before release destroys it.
    if (mem->tileStatus != nullptr)
        __vki_FreeTileStatus(dev, mem->tileStatus, &mem->allocator);
    if (mem->importedHardwareBuffer != nullptr)
        (void)__VK_releaseAHardwareBuffer(
            static_cast<AHardwareBuffer *>(mem->importedHardwareBuffer));
    /* Render targets the chip layer recorded inside the memory go with it.
     * Their nodes came from the device's callbacks and go back there. */
    const uint32_t gpu = mem->gpuAddress;
    // Read before release, after which mem is gone. The larger size is used because rounding can
    // make the node exceed the asked size: 16 bytes asked with a 65536-byte node covers targets in
    // all 65536.
    const uint64_t bytes =
        mem->node.size > mem->allocatedSize ? mem->node.size : mem->allocatedSize;
    release(dev, mem);
    // Memory without a GPU address cannot contain recorded targets, so the list is not searched
    // for it.
    if (gpu != 0 && gpu != __VK_NO_ADDRESS)
        __vki_RemoveImageLevelTargets(dev, gpu, bytes);
}

VkResult __vk_MapMemory(VkDevice, VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size,
                        VkMemoryMapFlags, void **ppData) {
    __vkDeviceMemory *mem = __vk_FromHandle<__vkDeviceMemory>(memory);
    /* Memory that no CPU mapping backs cannot be mapped. */
    if (mem->cpuPointer == nullptr) {
        *ppData = nullptr;
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    *ppData = static_cast<uint8_t *>(mem->cpuPointer) + offset;
    mem->mappedOffset = offset;
    // Mapping with VK_WHOLE_SIZE at offset 4096 of 16384 bytes records 12288. The caller must keep
    // offset within the memory, as Vulkan requires, or this subtraction wraps.
    mem->mappedSize = size == VK_WHOLE_SIZE ? mem->allocatedSize - offset : size;
    mem->mapped = 1;
    return VK_SUCCESS;
}

// Clears only the record of the mapping. The CPU pointer belongs to the node's lock and stays in
// place until the memory is freed.
void __vk_UnmapMemory(VkDevice, VkDeviceMemory memory) {
    __vkDeviceMemory *mem = __vk_FromHandle<__vkDeviceMemory>(memory);
    mem->mapped = 0;
    mem->mappedOffset = 0;
    mem->mappedSize = 0;
}

// The lambda supplies just the flush call; maintain picks the ranges and computes their addresses,
// so flush and invalidate follow the same skipping rules.
VkResult __vk_FlushMappedMemoryRanges(VkDevice, uint32_t count, const VkMappedMemoryRange *ranges) {
    return maintain(count, ranges, [](uint32_t node, void *at, uint32_t bytes) {
        return qxoOS_CacheFlush(nullptr, node, at, bytes);
    });
}

VkResult __vk_InvalidateMappedMemoryRanges(VkDevice, uint32_t count,
                                           const VkMappedMemoryRange *ranges) {
    return maintain(count, ranges, [](uint32_t node, void *at, uint32_t bytes) {
        return qxoOS_CacheInvalidate(nullptr, node, at, bytes);
    });
}

void __vk_GetDeviceMemoryCommitment(VkDevice, VkDeviceMemory, VkDeviceSize *) {}

// Only records the memory and the offset; no kernel request is made, and nothing here checks the
// range against the memory's size.
VkResult __vk_BindBufferMemory(VkDevice, VkBuffer buffer, VkDeviceMemory memory,
                               VkDeviceSize memoryOffset) {
    __vkBuffer *buf = __vk_FromHandle<__vkBuffer>(buffer);
    buf->memory = __vk_FromHandle<__vkDeviceMemory>(memory);
    buf->memoryOffset = memoryOffset;
    return VK_SUCCESS;
}

VkResult __vk_BindBufferMemory2(VkDevice device, uint32_t count,
                                const VkBindBufferMemoryInfo *infos) {
    // __vk_BindBufferMemory has no failing path, so dropping its result hides no error.
    for (uint32_t i = 0; i < count; ++i)
        (void)__vk_BindBufferMemory(device, infos[i].buffer, infos[i].memory,
                                    infos[i].memoryOffset);
    return VK_SUCCESS;
}

VkResult __vk_BindImageMemory(VkDevice device, VkImage image, VkDeviceMemory memory,
                              VkDeviceSize memoryOffset) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkImage *img = __vk_FromHandle<__vkImage>(image);
    img->memory = __vk_FromHandle<__vkDeviceMemory>(memory);
    img->bindOffset = memoryOffset;
    // Unbound images and images with a native handle are finished once the two fields are
    // recorded; neither gets tile status here.
    if (img->memory == nullptr || img->nativeHandle != nullptr)
        return VK_SUCCESS;
    // Images on an imported hardware buffer are set up by __vki_BindAndroidMemory instead of the
    // tile status allocation below.
    if (img->memory->importedHardwareBuffer != nullptr) {
        __vki_BindAndroidMemory(dev, img, img->memory);
        return VK_SUCCESS;
    }
    // The binding is already recorded when this runs, so an error returned from here leaves the
    // image bound.
    return __vki_AllocateTileStatus(dev, img, 0);
}

VkResult __vk_BindImageMemory2(VkDevice device, uint32_t count,
                               const VkBindImageMemoryInfo *infos) {
    // Every image is attempted even after one fails, and the first error is returned. A caller
    // that sees an error cannot tell which bindings took effect.
    VkResult result = VK_SUCCESS;
    for (uint32_t i = 0; i < count; ++i) {
        const VkResult r =
            __vk_BindImageMemory(device, infos[i].image, infos[i].memory, infos[i].memoryOffset);
        if (r != VK_SUCCESS && result == VK_SUCCESS)
            result = r;
    }
    return result;
}

VkResult __vk_GetMemoryFdKHR(VkDevice, const VkMemoryGetFdInfoKHR *info, int *pFd) {
    const __vkDeviceMemory *mem = __vk_FromHandle<const __vkDeviceMemory>(info->memory);
    *pFd = -1;
    if ((info->handleType & kFdHandleTypes) == 0 || mem->externalFd < 0)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // The application gets a descriptor of its own to close, while the memory keeps externalFd
    // until it is freed, so repeated calls each return a new one.
    const int fd = dup(mem->externalFd);
    if (fd < 0)
        return VK_ERROR_TOO_MANY_OBJECTS; /* the process is out of descriptors */
    *pFd = fd;
    return VK_SUCCESS;
}

VkResult __vk_GetMemoryFdPropertiesKHR(VkDevice, VkExternalMemoryHandleTypeFlagBits handleType, int,
                                       VkMemoryFdPropertiesKHR *props) {
    // Vulkan does not allow this query for opaque fds, so dma-buf is the one handle type that is
    // answered. With two memory types the mask is (1 << 2) - 1, or 3.
    if (handleType != VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT) {
        props->memoryTypeBits = 0;
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    }
    /* Every memory type the physical device reports. */
    props->memoryTypeBits = (1u << kMemoryTypeCount) - 1u;
    return VK_SUCCESS;
}

uint64_t __vk_GetDeviceMemoryOpaqueCaptureAddress(VkDevice,
                                                  const VkDeviceMemoryOpaqueCaptureAddressInfo *) {
    return 0;
}
