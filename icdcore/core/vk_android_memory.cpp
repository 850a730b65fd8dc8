/* Android buffer memory: see vk_android_memory.h. */
#include "vk_android_memory.h"

#include <cstring>

#include "gpu_hw.h"

#include <android/log.h>
#include <drm_talmora.h>
#include <fcntl.h>
#include <unistd.h>

#include "vk_android_format.h"
#include "vk_android_hardware_buffer.h"
#include "vk_android_native_buffer.h"
#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_chain.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_memory.h"
#include "vk_object.h"
#include "vk_physical_device.h"
#include "vk_swapchain.h"
#include "vk_tile_status.h"

namespace {

// Equal to ANDROID_LOG_ERROR in android/log.h.
constexpr int kLogError = 6;
constexpr const char *kTag = "vulkan";
constexpr const char *kInvalidHandle =
    "%s(%d): invalid handle: version=%d, numInts=%d, numFds=%d, magic=%x";
/* Where the allocation's import and export steps report a bad handle. */
constexpr const char *kImportBo = "__ImportBoFromAHardware";
// These fill the %d of "%s(%d)" in the log text. As plain constants, not __LINE__, they keep their
// value when the code around the log calls moves.
constexpr int kImportBoHandleLine = 3650;
constexpr int kImportBoBufferLine = 3653;
constexpr const char *kImportAhb = "__ImportMemoryFromAHardware";
constexpr int kImportAhbHandleLine = 3588;
constexpr int kImportAhbBufferLine = 3592;
constexpr int kImportAhbFdLine = 3600;
/* Tile-status bytes per buffer byte (one per 256) and the extra block of
 * compressed tile status. */
constexpr uint64_t kTileStatusDivisor = 256;
// Added after the size has been rounded to whole 256-byte blocks, so the total stays a multiple of
// 256.
constexpr uint64_t kCompressedExtra = 256;

/* Usage bits of the re-layout rule: CPU access, frequent CPU access,
 * framebuffer, and the allocator's tiled and tile-status bits. */
constexpr uint64_t kCpuUsage = 0xFF;
// Tested with != 0, so a single one of bits 0, 1, 4 and 5 is enough to match. kCpuUsage also
// covers bits 2, 3, 6 and 7.
constexpr uint64_t kCpuOftenUsage = 0x33;
constexpr uint64_t kFramebufferUsage = 0x1000;
// Either bit 28 or bit 29 alone counts as tiled.
constexpr uint64_t kTiledUsage = 0x30000000;
/* Usage bits of buffers the display (0x1000) or a video encoder (0x2000)
 * reads. */
constexpr uint64_t kDisplayReadUsage = 0x3000;
/* Value of the handle's tiling word that asks for tiling mode 2. */
constexpr uint64_t kTilingWord2 = 2;

/* Where the native-buffer bind reports a bad handle. */
constexpr const char *kBindNative = "__BindAndroidNativeBufferMemory";
constexpr int kBindNativeHandleLine = 2922;
constexpr int kBindNativeBufferLine = 2926;
/* Tile-status modes of the tiling record. */
constexpr uint32_t kTsModeTileStatus = 2;
// The tiling record's ts_mode stays 0 when neither mode is written, since the records are zeroed
// before they are filled.
constexpr uint32_t kTsModeCompressed = 3;

/* Integers a handle must carry for the magic word (offset 32) to lie in
 * it: 20 bytes after the 12-byte header. */
constexpr int kIntsUpToMagic = 6;

// A device without a 3D row reads as having no feature at all, so each choice made through this
// test takes its "bit absent" side instead of reading through a null row.
bool chipBit(const __vkDevice *dev, hw_feature f) {
    return dev->row3d != nullptr && qxChipFlag(dev->row3d, f) != 0;
}

/* The chip bits that allow importing a buffer object's tile status: either
 * of the two the 32-bit word at byte 534 of the 3D row holds (bits 7 of its
 * bytes 535 and 537). */
bool tileStatusChip(const __vkDevice *dev) {
    return chipBit(dev, HW_FEATURE_BLT_ENGINE) || chipBit(dev, HW_FEATURE_WIDE_TILES);
}

/* Magic of a handle when its declared length covers it, else 0. */
uint32_t magicOf(const native_handle_t *h) {
    // The magic word is the sixth integer after the header: (32 - 12) / 4 = 5 whole integers come
    // before it. A handle declaring 2 fds and 3 ints has 5 in all, falls short of 6 and yields 0
    // without a read past its end. The negative tests come first so that a corrupt count can't be
    // hidden by the sum.
    if (h->numFds < 0 || h->numInts < 0 || h->numFds + h->numInts < kIntsUpToMagic)
        return 0;
    return reinterpret_cast<const gralloc_talmora_handle_t *>(h)->magic;
}

/* The version/count/magic check of the allocator's handles. */
bool handleIsValid(const native_handle_t *h) {
    // The handle must not be null; callers test that first. The cheap header fields are compared
    // before the magic, so a foreign handle is normally rejected on its version or counts.
    return h->version == GRALLOC_TALMORA_HANDLE_VERSION &&
           h->numFds == GRALLOC_TALMORA_HANDLE_NUM_FDS &&
           h->numInts == GRALLOC_TALMORA_HANDLE_NUM_INTS &&
           magicOf(h) == GRALLOC_TALMORA_HANDLE_MAGIC;
}

// Runs on handles that have already failed the check, which may be too short to hold a magic word.
// It therefore prints magicOf(), which gives 0 in that case, and not the field itself.
void logInvalidHandle(const native_handle_t *h, const char *func, int line) {
    __android_log_print(kLogError, kTag, kInvalidHandle, func, line, h->version, h->numInts,
                        h->numFds, magicOf(h));
}

/* A zeroed memory object of the device (type 21) with its allocator. */
VkResult newMemory(__vkDevice *dev, const VkAllocationCallbacks *pAllocator,
                   __vkDeviceMemory **out) {
    // On failure *out is left untouched and there is nothing for the caller to free.
    void *object = nullptr;
    const VkResult r =
        __vk_CreateObject(dev, __VK_OBJECT_DEVICE_MEMORY, sizeof(__vkDeviceMemory), &object);
    if (r != VK_SUCCESS)
        return r;
    auto *mem = static_cast<__vkDeviceMemory *>(object);
    mem->device = dev;
    // The callbacks are copied by value, so the object does not depend on the caller's structure
    // staying alive. Without callbacks the device's own are used.
    mem->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    // The object starts zeroed, and 0 is a valid descriptor, so "no fd" has to be written
    // explicitly.
    mem->externalFd = -1;
    *out = mem;
    return VK_SUCCESS;
}

// Undoes a node in whichever state the import left it: the unlock is skipped when the lock never
// succeeded, and the node itself is destroyed in both cases. The results are ignored because the
// caller is already returning an earlier error.
void releaseNode(__vkDevice *dev, __vkSurfNode *node) {
    if (node->lockCount > 0)
        (void)__vki_UnlockSurfNode(dev, node);
    (void)__vki_DestroySurfNode(dev, node);
}

/* The buffer object's tile status as a one-level, one-layer record over
 * its tile-status node, or null. */
VkResult importTileStatus(__vkDevice *dev, __vkDeviceMemory *mem, drm_talmora_bo *bo,
                          uint32_t tsNode, uint64_t pool) {
    // The record and its entry come from the memory object's allocator. The same callbacks must
    // free them, also after the record has moved to an image.
    const VkAllocationCallbacks &a = mem->allocator;
    auto *ts = static_cast<__vkTileStatus *>(
        a.pfnAllocation(a.pUserData, sizeof(__vkTileStatus), 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    auto *entry = static_cast<__vkTileStatusEntry *>(a.pfnAllocation(
        a.pUserData, sizeof(__vkTileStatusEntry), 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    // Both allocations are tried before either is checked, so one may have succeeded alone;
    // whichever did is freed here.
    if (ts == nullptr || entry == nullptr) {
        if (ts != nullptr)
            a.pfnFree(a.pUserData, ts);
        if (entry != nullptr)
            a.pfnFree(a.pUserData, entry);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    std::memset(ts, 0, sizeof *ts);
    std::memset(entry, 0, sizeof *entry);
    ts->entries = entry;
    ts->levelCount = 1;
    ts->layerCount = 1;
    ts->compressionFormat = -1;
    ts->bufferObject = bo;
    entry->node.handle = tsNode;
    entry->node.pool = static_cast<uint32_t>(pool);
    // One status byte covers 256 buffer bytes, rounded up, and the result is rounded up again to
    // whole 256-byte blocks. A node of 1000000 bytes needs 3907 status bytes, which becomes 4096,
    // or 4352 with the compressed extra.
    uint64_t size = (mem->node.size + kTileStatusDivisor - 1) / kTileStatusDivisor;
    size = (size + kTileStatusDivisor - 1) / kTileStatusDivisor * kTileStatusDivisor;
    if (dev->compressedTileStatus)
        size += kCompressedExtra;
    entry->node.size = size;
    entry->size = size;
    __vki_ClearNodeAddresses(&entry->node);
    const VkResult r =
        __vki_LockSurfNode(dev, &entry->node, &entry->gpuAddress, &entry->cpuPointer);
    // The record is not yet attached to the memory object here, so it is freed in this place and
    // the caller has just the buffer's own node left to undo.
    if (r != VK_SUCCESS) {
        __vki_FreeTileStatus(dev, ts, &a);
        return r;
    }
    ts->fillValue = 0;
    // The 2-bit pattern needs both conditions: wide tiles absent and the half-wide feature
    // present. Everything else, including a device without a 3D row, gets the 4-bit pattern.
    ts->clearValue = (!chipBit(dev, HW_FEATURE_WIDE_TILES) && chipBit(dev, HW_FEATURE_TS_WIDE_HALF))
                         ? HW_TS_CLEAR_2BIT
                         : HW_TS_CLEAR_4BIT;
    // Attached last, so a non-null mem->tileStatus means a complete record with a locked node.
    mem->tileStatus = ts;
    return VK_SUCCESS;
}

/* Looks the record up for the allocation's steps; a bad handle is logged
 * with the step's own lines. */
const gralloc_talmora_bo_t *recordForAllocation(const AHardwareBuffer *buffer) {
    // Gets the record in two steps so that a malformed handle is logged once, together with the
    // buffer pointer, and not a second time by __vki_BoRecordFromHandle. A null handle passes
    // through quietly and gives null.
    const native_handle_t *h = AHardwareBuffer_getNativeHandle(buffer);
    if (h != nullptr && !handleIsValid(h)) {
        logInvalidHandle(h, kImportBo, kImportBoHandleLine);
        __android_log_print(kLogError, kTag, "%s(%d): invalid AHardwareBuffer =%p", kImportBo,
                            kImportBoBufferLine, static_cast<const void *>(buffer));
        return nullptr;
    }
    return __vki_BoRecordFromHandle(h, kImportBo, kImportBoHandleLine);
}

/* Imports a hardware buffer by its record, else by its fd. */
VkResult importBuffer(__vkDevice *dev, const AHardwareBuffer *buffer,
                      const VkAllocationCallbacks *pAllocator, __vkDeviceMemory **mem) {
    // A missing record is not an error in itself: a buffer allocated by another process has a
    // valid handle but no record readable here, and goes through its fd. A malformed handle also
    // lands on the fd path, which checks it again, logs under its own name and returns
    // VK_ERROR_INVALID_EXTERNAL_HANDLE.
    const gralloc_talmora_bo_t *record = recordForAllocation(buffer);
    return record != nullptr ? __ImportMemoryFromBo(dev, record, pAllocator, mem)
                             : __ImportMemoryFromAHardware(dev, buffer, pAllocator, mem);
}

/* Whether an image created with optimal tiling must be re-laid out for
 * the buffer it imports: a linear buffer object, CPU usage, a linear YUV
 * format, a framebuffer buffer that is not tiled, or the handle's tiling
 * word 2. */
/* Whether an optimal image bound to the buffer must be laid out again, and
 * how: linear (1, 0) for buffers the CPU reads or that the allocator laid
 * out linear, or tiling mode 2 (0, 2) when the handle's tiling word asks
 * for it. */
bool relayoutFor(const __vkImage *image, const AHardwareBuffer *buffer, int *linear,
                 uint32_t *tiling) {
    *linear = 1;
    *tiling = 0;
    // An image that was not created with optimal tiling keeps the layout it has. The outputs
    // already hold the linear answer at this point, and the tiling-word case below is the one
    // place that changes them.
    if (image->createInfo.tiling != VK_IMAGE_TILING_OPTIMAL)
        return false;
    const AHardwareBuffer_Desc desc = __VK_descAHardwareBuffer(buffer);
    const native_handle_t *h = AHardwareBuffer_getNativeHandle(buffer);
    const gralloc_talmora_bo_t *record =
        __vki_BoRecordFromHandle(h, kImportBo, kImportBoHandleLine);
    // When the record is readable, the buffer object's own tiling plus CPU usage decide alone, and
    // the usage and format guesses further down are not consulted. If the tiling can't be read,
    // the image is left as it is.
    if (record != nullptr) {
        drm_talmora_bo_tiling t{};
        if (drm_talmora_bo_get_tiling(record->bo, &t) != 0)
            return false;
        return t.tiling_mode == 1 || (desc.usage & kCpuUsage) != 0;
    }
    // The linear cases come before the tiling word, so they win when both apply. A framebuffer
    // usage of 0x1000 without tiled bits is linear; 0x10001000 carries bit 28 and goes on to the
    // next test.
    if ((desc.usage & kCpuOftenUsage) != 0 || android_YUV_linear_format(desc.format) ||
        ((desc.usage & kFramebufferUsage) != 0 && (desc.usage & kTiledUsage) == 0))
        return true;
    // reserved_word exists only in this allocator's handle layout, so the handle must pass the
    // full check before the cast is read.
    if (h != nullptr && handleIsValid(h) &&
        reinterpret_cast<const gralloc_talmora_handle_t *>(h)->reserved_word == kTilingWord2) {
        *linear = 0;
        *tiling = 2;
        return true;
    }
    return false;
}

/* Imports the memory behind a native handle's first fd; the memory owns
 * a copy of the fd, the handle's fd stays the allocator's. */
VkResult importHandleFd(__vkDevice *dev, const native_handle_t *h,
                        const VkAllocationCallbacks *pAllocator, __vkDeviceMemory **pMemory) {
    // Duplicating gives the import a descriptor it can own and close without touching the
    // allocator's. F_DUPFD_CLOEXEC also keeps the copy from being inherited by a program started
    // with exec.
    const int fd = fcntl(h->data[0], F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    __vkImportMemoryDesc desc{};
    desc.kind = __VK_IMPORT_FD;
    desc.first.fd = fd;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult r = __vk_ImportMemory(__vk_ToHandle(dev), &info, &desc, pAllocator, &memory);
    // The import takes the copy over only when it succeeds, so on failure it must be closed here
    // or it would leak.
    if (r != VK_SUCCESS) {
        close(fd);
        // A lost-device result from the import is reported as a bad external handle; other errors
        // pass through unchanged.
        return r == VK_ERROR_DEVICE_LOST ? VK_ERROR_INVALID_EXTERNAL_HANDLE : r;
    }
    *pMemory = __vk_FromHandle<__vkDeviceMemory>(memory);
    return VK_SUCCESS;
}

} // namespace

// Null means "no record usable in this process", for a null handle, a malformed one, another
// process's buffer or a record with the wrong magic. Only the malformed handle is logged, with the
// caller's name and line, so callers can use null as the signal to try the fd.
const gralloc_talmora_bo_t *__vki_BoRecordFromHandle(const native_handle_t *handle,
                                                     const char *func, int line) {
    if (handle == nullptr)
        return nullptr;
    if (!handleIsValid(handle)) {
        logInvalidHandle(handle, func, line);
        return nullptr;
    }
    const auto *gh = reinterpret_cast<const gralloc_talmora_handle_t *>(handle);
    /* The pointer is an address in the process named by pid: anywhere
     * else it is meaningless and must not be read. */
    if (gh->pid != static_cast<int32_t>(getpid()) || gh->bo == 0)
        return nullptr;
    // The record's magic can be read only by following the pointer, so this test has to come after
    // the pid comparison.
    const auto *record = reinterpret_cast<const gralloc_talmora_bo_t *>(gh->bo);
    return record->magic == GRALLOC_TALMORA_BO_MAGIC && record->bo != nullptr ? record : nullptr;
}

// Writes the image's current layout and clear value into the buffer object, where other users of
// the buffer can read them. An image without tile status, or a buffer without a readable record,
// leaves the object's tiling untouched. Errors are dropped, as the function has no way to return
// them.
void __vki_PublishBufferTiling(const __vkImage *img, const native_handle_t *handle,
                               const char *func, int line) {
    const __vkTileStatus *ts = img->tileStatus;
    if (ts == nullptr || ts->entries == nullptr)
        return;
    const gralloc_talmora_bo_t *record = __vki_BoRecordFromHandle(handle, func, line);
    if (record == nullptr)
        return;
    drm_talmora_bo_tiling tiling{};
    const uint32_t mode = img->tilingMode;
    // Modes 1, 2 and 4 are passed on as they are; any other, such as 3, is published as 0.
    tiling.tiling_mode = (mode == 1 || mode == 2 || mode == 4) ? mode : 0;
    uint64_t pool = 0;
    // Tile status is announced only if the object reports a pool. Otherwise ts_mode keeps its zero
    // from the initialiser.
    if (drm_talmora_bo_query(record->bo, DRM_TALMORA_QUERY_POOL, &pool) == 0 && pool != 0)
        tiling.ts_mode = ts->compressed ? kTsModeCompressed : kTsModeTileStatus;
    tiling.compression =
        (img->compressionOption == 1 || img->compressionOption == 2) ? img->compressionOption : 0;
    // Copies raw bytes, as many as the record's clear value holds. __vki_AllocateAndroidMemory
    // makes the reverse copy when a buffer is imported.
    std::memcpy(&tiling.clear_value, ts->entries[0].fastClearValue, sizeof tiling.clear_value);
    (void)drm_talmora_bo_set_tiling(record->bo, &tiling);
    // The timestamp moves after the tiling has been written. The new value itself is not used
    // here.
    uint64_t stamp = 0;
    (void)drm_talmora_bo_inc_timestamp(record->bo, &stamp);
}

// Builds a memory object straight on the buffer object's GPU node, with no fd involved. *pMemory
// stays null on every error. Success can also mean an object with node.handle 0, when the buffer
// object has no GPU node; __BindAndroidNativeBufferMemory tests for that.
VkResult __ImportMemoryFromBo(__vkDevice *dev, const gralloc_talmora_bo_t *record,
                              const VkAllocationCallbacks *pAllocator, __vkDeviceMemory **pMemory) {
    *pMemory = nullptr;
    __vkDeviceMemory *mem = nullptr;
    VkResult r = newMemory(dev, pAllocator, &mem);
    if (r != VK_SUCCESS)
        return r;
    uint64_t pool = 0, size = 0;
    uint32_t node = 0, tsNode = 0;
    // The order matters: the node reference is taken last, after both queries have succeeded. A
    // failing query therefore leaves no reference behind, and destroying the empty memory object
    // is enough.
    if (drm_talmora_bo_query(record->bo, DRM_TALMORA_QUERY_POOL, &pool) != 0 || pool == 0 ||
        drm_talmora_bo_query(record->bo, DRM_TALMORA_QUERY_SIZE, &size) != 0 ||
        drm_talmora_bo_ref_node(record->bo, &node, &tsNode) != 0) {
        __vk_DestroyObject(dev, __VK_OBJECT_DEVICE_MEMORY, mem);
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // The object is returned without size, lock or address, since there is no node to lock.
    if (node == 0) {
        *pMemory = mem;
        return VK_SUCCESS;
    }
    // Filled in as if the application had allocated this size, so that code reading allocateInfo
    // finds the real size of the buffer object.
    mem->allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mem->allocateInfo.allocationSize = size;
    mem->alignment = __VK_MEMORY_ALIGNMENT;
    mem->imported = 1;
    mem->node.pool = static_cast<uint32_t>(pool);
    mem->node.handle = node;
    mem->node.size = size;
    __vki_ClearNodeAddresses(&mem->node);
    r = __vki_LockSurfNode(dev, &mem->node, &mem->gpuAddress, &mem->cpuPointer);
    // The tile status is optional: without a tile-status node or the chip bits, the memory works
    // with tileStatus null. Once it is attempted, though, its failure fails the whole import.
    if (r == VK_SUCCESS && tsNode != 0 && tileStatusChip(dev))
        r = importTileStatus(dev, mem, record->bo, tsNode, pool);
    // Shared by a failed lock and a failed tile-status import. The latter has freed its own record
    // already, so the buffer node and the object are what remains.
    if (r != VK_SUCCESS) {
        releaseNode(dev, &mem->node);
        __vk_DestroyObject(dev, __VK_OBJECT_DEVICE_MEMORY, mem);
        return r;
    }
    mem->requestedSize = size;
    mem->allocatedSize = size;
    *pMemory = mem;
    return VK_SUCCESS;
}

// The fallback for buffers without a readable record. The handle is checked in full here because
// this function can be called without importBuffer's earlier look at it.
VkResult __ImportMemoryFromAHardware(__vkDevice *dev, const AHardwareBuffer *buffer,
                                     const VkAllocationCallbacks *pAllocator,
                                     __vkDeviceMemory **pMemory) {
    *pMemory = nullptr;
    const native_handle_t *h = AHardwareBuffer_getNativeHandle(buffer);
    if (h != nullptr && !handleIsValid(h)) {
        logInvalidHandle(h, kImportAhb, kImportAhbHandleLine);
        __android_log_print(kLogError, kTag, "%s(%d): invalid AHardwareBuffer =%p", kImportAhb,
                            kImportAhbBufferLine, static_cast<const void *>(buffer));
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    }
    // A native handle stores its fds first, so data[0] is an fd only if numFds is at least 1. The
    // log prints -1 when there is no fd to show.
    if (h == nullptr || h->numFds < 1 || h->data[0] < 0) {
        __android_log_print(kLogError, kTag, "%s(%d): invalid fd=%d", kImportAhb, kImportAhbFdLine,
                            h != nullptr && h->numFds >= 1 ? h->data[0] : -1);
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    }
    return importHandleFd(dev, h, pAllocator, pMemory);
}

// An import structure in the chain is enough by itself. An export structure counts only if its
// handle types include the hardware-buffer bit, so exports of other kinds are not claimed.
bool __vki_IsAndroidMemoryRequest(const VkMemoryAllocateInfo *info) {
    if (__vki_FindLastInChain(info->pNext,
                              VK_STRUCTURE_TYPE_IMPORT_ANDROID_HARDWARE_BUFFER_INFO_ANDROID))
        return true;
    const auto *exportInfo = __vki_FindInChain<VkExportMemoryAllocateInfo>(
        info->pNext, VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO);
    return exportInfo != nullptr &&
           (exportInfo->handleTypes &
            VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID) != 0;
}

// Serves two requests. With an import structure it wraps the application's buffer and adds a
// reference; otherwise it allocates a new buffer, imports that the same way and keeps the
// reference from the allocation. In both cases the memory object ends up holding one reference in
// importedHardwareBuffer.
VkResult __vki_AllocateAndroidMemory(__vkDevice *dev, const VkMemoryAllocateInfo *info,
                                     const VkAllocationCallbacks *pAllocator,
                                     VkDeviceMemory *pMemory) {
    *pMemory = VK_NULL_HANDLE;
    const auto *import = __vki_FindInChain<VkImportAndroidHardwareBufferInfoANDROID>(
        info->pNext, VK_STRUCTURE_TYPE_IMPORT_ANDROID_HARDWARE_BUFFER_INFO_ANDROID);
    const auto *dedicated = __vki_FindInChain<VkMemoryDedicatedAllocateInfo>(
        info->pNext, VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO);
    __vkDeviceMemory *mem = nullptr;
    if (import != nullptr) {
        if (import->buffer == nullptr)
            return VK_ERROR_INVALID_EXTERNAL_HANDLE;
        VkResult r = importBuffer(dev, import->buffer, pAllocator, &mem);
        if (r != VK_SUCCESS)
            return r;
        const __vkImage *image =
            dedicated != nullptr ? __vk_FromHandle<const __vkImage>(dedicated->image) : nullptr;
        int linear = 1;
        uint32_t tiling = 0;
        // The image is laid out again here, while the buffer is known, so that its layout agrees
        // with the buffer before the two are bound.
        if (image != nullptr && relayoutFor(image, import->buffer, &linear, &tiling) &&
            __AdjustAlignForAHardware(dev, __vk_FromHandle<__vkImage>(dedicated->image), linear,
                                      tiling) != 0) {
            // The buffer reference has not been taken yet and importedHardwareBuffer is still
            // null, so freeing the memory drops no reference of the application's.
            __vk_FreeMemory(__vk_ToHandle(dev), __vk_ToHandle(mem), pAllocator);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        (void)__VK_acquireAHardwareBuffer(import->buffer);
        // Set together with the reference, after the last step that can fail, so no error path has
        // to give the reference back.
        mem->importedHardwareBuffer = import->buffer;
        const AHardwareBuffer_Desc desc = __VK_descAHardwareBuffer(import->buffer);
        // With the 2B feature bit the Android format maps directly; without it the resident format
        // is chosen, which also depends on the buffer's usage.
        mem->hardwareBufferFormat = chipBit(dev, HW_FEATURE_TARGET_FORMAT_2B)
                                        ? vk_format_from_android(desc.format)
                                        : vk_resident_format_from_android(desc.format, desc.usage);
        // Looked up again because importBuffer does not say which way it went. It is null for a
        // buffer imported through its fd.
        const gralloc_talmora_bo_t *record = __vki_BoRecordFromHandle(
            AHardwareBuffer_getNativeHandle(import->buffer), kImportBo, kImportBoHandleLine);
        if (dedicated != nullptr && dedicated->image != VK_NULL_HANDLE && record != nullptr &&
            mem->tileStatus != nullptr) {
            drm_talmora_bo_tiling tiling{};
            // Takes over the clear value stored in the buffer object, such as one written by
            // __vki_PublishBufferTiling, so tiles marked as cleared are read with the same value.
            // If the query fails, the entry keeps the zeros from importTileStatus.
            if (drm_talmora_bo_get_tiling(record->bo, &tiling) == 0) {
                std::memcpy(mem->tileStatus->entries[0].fastClearValue, &tiling.clear_value,
                            sizeof tiling.clear_value);
                mem->tileStatus->bufferObject = record->bo;
            }
        }
        __vki_SetDeviceMemoryReport(dev, mem, VK_OBJECT_TYPE_DEVICE_MEMORY,
                                    reinterpret_cast<uint64_t>(mem),
                                    VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_IMPORT_EXT);
        *pMemory = __vk_ToHandle(mem);
        return VK_SUCCESS;
    }

    /* Export: a new buffer shaped by the dedicated image or buffer, else by
     * the allocation size. */
    AHardwareBuffer *buffer = nullptr;
    int made;
    const __vkImage *image =
        dedicated != nullptr ? __vk_FromHandle<const __vkImage>(dedicated->image) : nullptr;
    if (image != nullptr) {
        const VkImageCreateInfo &ci = image->createInfo;
        made = __VK_constructAHardwareBuffer(ci.extent.width, ci.extent.height, ci.arrayLayers,
                                             ci.format, ci.flags, ci.usage, &buffer);
    } else {
        VkDeviceSize bytes = info->allocationSize;
        // For a dedicated buffer its own size counts, not allocationSize.
        if (dedicated != nullptr && dedicated->buffer != VK_NULL_HANDLE)
            bytes = __vk_FromHandle<const __vkBuffer>(dedicated->buffer)->createInfo.size;
        // The size becomes the width of a buffer one row high, and width is 32 bits. Zero is
        // refused, and so is anything above 4294967295: 5 GiB (5368709120 bytes) would otherwise
        // be cut to 1 GiB without notice. Refusal ends as VK_ERROR_OUT_OF_HOST_MEMORY, like a
        // failed allocation.
        made = bytes == 0 || bytes > UINT32_MAX
                   ? -1
                   : __VK_constructAHardwareBuffer(static_cast<uint32_t>(bytes), 1, 1,
                                                   VK_FORMAT_UNDEFINED, 0, 0, &buffer);
    }
    if (made != 0)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    const VkResult r = importBuffer(dev, buffer, pAllocator, &mem);
    if (r != VK_SUCCESS) {
        (void)__VK_releaseAHardwareBuffer(buffer);
        return r;
    }
    /* The construction's reference is the one the memory holds. */
    mem->importedHardwareBuffer = buffer;
    // __ImportMemoryFromBo marks its result as imported; this memory was allocated by the driver,
    // so the mark is taken back.
    mem->imported = 0;
    mem->allocateInfo = *info;
    // The pNext chain belongs to the caller and may be gone after this call, so the stored copy
    // must not point into it.
    mem->allocateInfo.pNext = nullptr;
    // Replaces the size set by the import with the one the application asked for; allocatedSize is
    // left as the import set it.
    mem->requestedSize = info->allocationSize;
    __vki_SetDeviceMemoryReport(dev, mem, VK_OBJECT_TYPE_DEVICE_MEMORY,
                                reinterpret_cast<uint64_t>(mem),
                                VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    *pMemory = __vk_ToHandle(mem);
    return VK_SUCCESS;
}

namespace {

/* Buffers the display or a video encoder reads take the image's tile
 * status through an fd of its own: the image's previous fd is closed and
 * the tile-status node is exported (command 40) as its new one. */
void exportTileStatusForDisplay(__vkDevice *dev, __vkImage *image, uint64_t usage) {
    if ((usage & kDisplayReadUsage) == 0 || image->tileStatus == nullptr ||
        image->tileStatus->entries == nullptr)
        return;
    if (image->fd >= 0)
        close(image->fd);
    // Reset before the export, so a failed export leaves "no fd" and not the number of a
    // descriptor that was just closed.
    image->fd = -1;
    int fd = -1;
    if (__vki_ExportNodeFd(dev, &image->tileStatus->entries[0].node, &fd) == VK_SUCCESS)
        image->fd = fd;
}

} // namespace

// Moves the tile status from imported memory to the image bound to it. Memory without tile status
// changes nothing, and the image keeps its own. A second bind of the same memory finds the pointer
// cleared and returns at once.
void __vki_BindAndroidMemory(__vkDevice *dev, __vkImage *image, __vkDeviceMemory *mem) {
    __vkTileStatus *ts = mem->tileStatus;
    if (ts == nullptr)
        return;
    __vki_SetTileStatusCompression(dev, image, ts, 0);
    /* The record moves: the image frees it from now on. */
    if (image->tileStatus != nullptr)
        __vki_FreeTileStatus(dev, image->tileStatus, &image->allocator);
    image->tileStatus = ts;
    // Must be cleared, or the image and the memory would both free the same record.
    mem->tileStatus = nullptr;
    if (mem->importedHardwareBuffer != nullptr)
        exportTileStatusForDisplay(
            dev, image,
            __VK_descAHardwareBuffer(static_cast<AHardwareBuffer *>(mem->importedHardwareBuffer))
                .usage);
}

// Binds an image to a native buffer, first through the buffer object's record and otherwise
// through the fd. It then settles the image's tile status: taken from the buffer if the import
// brought one, created for colour attachments if not, or left out. Last, it publishes the layout
// when there is both a record and a tile status.
VkResult __BindAndroidNativeBufferMemory(__vkDevice *dev, const native_handle_t *handle,
                                         uint64_t usage, const VkAllocationCallbacks *pAllocator,
                                         __vkImage *image) {
    if (handle != nullptr && !handleIsValid(handle)) {
        logInvalidHandle(handle, kBindNative, kBindNativeHandleLine);
        __android_log_print(kLogError, kTag, "%s(%d): invalid buffer=%p", kBindNative,
                            kBindNativeBufferLine, static_cast<const void *>(handle));
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    }
    if (handle == nullptr)
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    // The earlier binding's state is dropped before the import is tried. If the import fails, the
    // image has no tile status or native handle and does not claim to own memory.
    __vki_FreeTileStatus(dev, image->tileStatus, &image->allocator);
    image->tileStatus = nullptr;
    image->nativeHandle = nullptr;
    image->ownsMemory = 0;
    __vkDeviceMemory *mem = nullptr;
    const gralloc_talmora_bo_t *record =
        __vki_BoRecordFromHandle(handle, kBindNative, kBindNativeHandleLine);
    if (record != nullptr) {
        const VkResult r = __ImportMemoryFromBo(dev, record, pAllocator, &mem);
        if (r != VK_SUCCESS)
            return r;
        if (mem->node.handle == 0) {
            /* No GPU node behind the object: bind through the fd instead. */
            __vk_DestroyObject(dev, __VK_OBJECT_DEVICE_MEMORY, mem);
            mem = nullptr;
        }
    }
    /* Without a usable record the buffer binds through its fd, or the call
     * fails: an image must never be left unbound after success. */
    if (mem == nullptr) {
        const VkResult r = importHandleFd(dev, handle, pAllocator, &mem);
        // Whatever the fd import returns, the caller sees a bad handle.
        if (r != VK_SUCCESS)
            return VK_ERROR_INVALID_EXTERNAL_HANDLE;
        // Clearing the record also skips the publishing step below, which would otherwise describe
        // a buffer object this image is not bound through.
        record = nullptr;
    }
    image->memory = mem;
    image->bindOffset = 0;
    // The memory object was made here and no application handle refers to it, so the image has to
    // free it.
    image->ownsMemory = 1;
    image->nativeHandle = handle;
    bool fromRecord = false;
    if (mem->tileStatus == nullptr) {
        // An image that is not a colour attachment gets no tile status, and the function then
        // returns success without publishing.
        if (image->createInfo.usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) {
            /* The image's own tile status is filled at each release through
             * the image's own command buffer. */
            VkResult r = __vki_CreateImageInternalCommandBuffer(dev, image);
            if (r == VK_SUCCESS)
                r = __vki_AllocateTileStatus(dev, image, 0);
            if (r != VK_SUCCESS)
                return r;
        }
    } else {
        // The same handover as in __vki_BindAndroidMemory; the image's old record was already
        // freed at the top.
        __vki_SetTileStatusCompression(dev, image, mem->tileStatus, 0);
        image->tileStatus = mem->tileStatus;
        mem->tileStatus = nullptr;
        fromRecord = true;
    }
    if (record == nullptr || image->tileStatus == nullptr)
        return VK_SUCCESS;
    /* Tells the buffer's other users how the GPU laid the buffer out. */
    drm_talmora_bo_tiling tiling{};
    const uint32_t mode = image->tilingMode;
    tiling.tiling_mode = (mode == 1 || mode == 2 || mode == 4) ? mode : 0;
    // On this chip pair, mode 2 is published as 4 when the tile status is the image's own and did
    // not come with the buffer. The image's tilingMode itself does not change.
    if (mode == 2 && !fromRecord && __vki_IsSocPairM1R1M2R5(dev))
        tiling.tiling_mode = 4;
    tiling.compression = (image->compressionOption == 1 || image->compressionOption == 2)
                             ? image->compressionOption
                             : 0;
    // A tile status the image made for itself is not announced: ts_mode stays 0, so other users
    // read the buffer as having none. One that came with the buffer is announced with its mode and
    // clear value.
    if (fromRecord) {
        exportTileStatusForDisplay(dev, image, usage);
        tiling.ts_mode = image->tileStatus->compressed ? kTsModeCompressed : kTsModeTileStatus;
        std::memcpy(&tiling.clear_value, image->tileStatus->entries[0].fastClearValue,
                    sizeof tiling.clear_value);
    }
    (void)drm_talmora_bo_set_tiling(record->bo, &tiling);
    return VK_SUCCESS;
}

// Can be called repeatedly: an image that already has its command buffer returns at once, so a
// second bind does not create another pool.
VkResult __vki_CreateImageInternalCommandBuffer(__vkDevice *dev, __vkImage *image) {
    if (image->internalCommandBuffer != VK_NULL_HANDLE)
        return VK_SUCCESS;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    const VkResult r = __vki_CreateSwapchainCommandBuffer(__vk_ToHandle(dev), &pool, &cb);
    // The helper may fail after it has made the pool, so the pool is destroyed here if it exists.
    // The image's fields are written only on success.
    if (r != VK_SUCCESS) {
        if (pool != VK_NULL_HANDLE)
            __vk_DestroyCommandPool(__vk_ToHandle(dev), pool, nullptr);
        return r;
    }
    // Bit 0 alone: the commands run on the first device of the group.
    __vk_FromHandle<__vkCommandBuffer>(cb)->deviceMask = 1;
    image->internalCommandPool = pool;
    image->internalCommandBuffer = cb;
    // Destroying a command pool also frees its command buffers, so owning the pool covers the
    // buffer as well.
    image->ownsInternalCommandPool = 1;
    return VK_SUCCESS;
}

VkResult __vki_BindNativeBufferAtCreate(__vkDevice *dev, const VkImageCreateInfo *ci,
                                        const VkAllocationCallbacks *pAllocator, __vkImage *image) {
    const auto *nb = __vki_FindInChain<__vkNativeBufferANDROID>(
        ci->pNext, __VK_STRUCTURE_TYPE_NATIVE_BUFFER_ANDROID);
    // An image without the native-buffer structure is an ordinary one: there is nothing to bind,
    // and that is success.
    if (nb == nullptr)
        return VK_SUCCESS;
    // Joins both usage forms into one mask. The cast to uint32_t keeps a set top bit from being
    // sign-extended: 0x80000000 stays that value and does not become 0xFFFFFFFF80000000.
    const uint64_t usage =
        nb->usage2.producer | nb->usage2.consumer | static_cast<uint32_t>(nb->usage);
    return __BindAndroidNativeBufferMemory(dev, static_cast<const native_handle_t *>(nb->handle),
                                           usage, pAllocator, image);
}

// Picks a tiling mode, sub-mode and alignment, then has the image laid out again with them. A
// non-zero linear takes priority and tiling is ignored. Returns 0 on success and -1 on failure.
int __AdjustAlignForAHardware(__vkDevice *dev, __vkImage *image, int linear, uint32_t tiling) {
    if (image->levels == nullptr)
        return -1;
    // Changes the stored creation info too. After a switch to linear, relayoutFor no longer treats
    // the image as optimal and won't ask for another layout.
    image->createInfo.tiling = linear ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
    // The 64 by 64 alignment holds for the branches that set none of their own.
    uint32_t mode = 0, subMode = 0, alignW = 64, alignH = 64;
    const __vkFormatInfo &f = image->formatInfo;
    const uint32_t storage = f.words[__VK_FI_STORAGE];
    if (linear) {
        mode = __VK_TILING_LINEAR;
        subMode = 1;
        alignW = 16;
        alignH = 4;
    } else if (tiling == 0) {
        // These storage ranges are aligned to the format's own block instead of 64. A block of 8
        // by 8 gives alignment 8 and 8 with sub-mode 0, while a width of 16 gives sub-mode 1. A
        // block size of 0 becomes 1, so the alignment is never zero.
        if ((storage >= 131 && storage <= 138) || (storage >= 147 && storage <= 184)) {
            mode = __VK_TILING_TILED;
            alignW = f.words[__VK_FI_BLOCK_WIDTH] != 0 ? f.words[__VK_FI_BLOCK_WIDTH] : 1;
            alignH = f.words[__VK_FI_BLOCK_HEIGHT] != 0 ? f.words[__VK_FI_BLOCK_HEIGHT] : 1;
            subMode = f.words[__VK_FI_BLOCK_WIDTH] == 16 ? 1 : 0;
        } else {
            /* The swapchain tiling option, which would select mode 2 for
             * colour attachments, is never set by this driver. */
            mode = __VK_TILING_TILED_64;
            subMode = 2;
        }
    } else {
        mode = tiling;
        if (tiling == __VK_TILING_TILED) {
            subMode = 0;
        } else if (tiling == __VK_TILING_LINEAR) {
            subMode = 1;
            // Chips with this bit take linear images without alignment; the others need 16 by 4,
            // the same as the linear branch above.
            const bool unaligned = chipBit(dev, HW_FEATURE_BLT_ENGINE);
            alignW = unaligned ? 1 : 16;
            alignH = unaligned ? 1 : 4;
        } else {
            subMode = 2;
        }
    }
    const VkResult r = __vki_RelayoutImage(dev, image, mode, subMode, alignW, alignH);
    // A layout that reports success but leaves the image without levels counts as a failure too.
    return r == VK_SUCCESS && image->levels != nullptr ? 0 : -1;
}

// Matches one exact pairing, with model and revision compared on both the 3D and the 2D row. If
// either row is missing the answer is false.
bool __vki_IsSocPairM1R1M2R5(const __vkDevice *dev) {
    const qxsCHIP_FEATURE_RECORD *r3 = dev->row3d;
    const qxsCHIP_FEATURE_RECORD *r2 = dev->row2d;
    return r3 != nullptr && r2 != nullptr && r3->chipModel == QX_CHIP_MODEL_M1 &&
           r3->chipRevision == QX_CHIP_REV_R1 && r2->chipModel == QX_CHIP_MODEL_M2 &&
           r2->chipRevision == QX_CHIP_REV_R5;
}
