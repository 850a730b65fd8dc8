/* After a clear that used an image's tile status, the other users of the
 * image's memory learn the new state: the buffer object of an imported
 * hardware buffer gets the tiling record, and an exported tile-status
 * descriptor gets it through the kernel. */
#include <cstring>

#include <android/hardware_buffer.h>

#include "kal_gpu.h"
#include "varno5_blt.h"
#include "vk_android_memory.h"
#include "vk_device.h"
#include "vk_image.h"
#include "vk_tile_status.h"

namespace {

/* The kernel request that hands an exported tile-status descriptor its
 * state: 72 bytes in, 40 out. */
constexpr uint32_t kTileStatusCommand = 34;
constexpr uint32_t kRequestIn = 72;
constexpr uint32_t kRequestOut = 40;
/* Where the handle check of the allocator's handle reports a bad handle. */
constexpr const char *kHandleCheck = "gralloc_talmora_bo_from_handle";
constexpr int kHandleCheckLine = 54;

void put32(uint8_t *block, size_t offset, uint32_t v) {
    std::memcpy(block + offset, &v, 4);
}

} // namespace

uint32_t varno5_kernelCompressionFormat(int32_t format) {
    static const uint8_t kFormats[10] = {7, 9, 11, 0, 1, 12, 13, 18, 14, 19};
    const uint32_t i = static_cast<uint32_t>(format);
    return i < 10 ? kFormats[i] : 20u;
}

void varno5_publishClearedTileStatus(const __vkImage *image) {
    const __vkTileStatus *ts = image->tileStatus;
    if (ts == nullptr || ts->entries == nullptr)
        return;
    const __vkDeviceMemory *mem = image->memory;
    if (mem != nullptr && mem->importedHardwareBuffer != nullptr)
        __vki_PublishBufferTiling(
            image,
            AHardwareBuffer_getNativeHandle(
                static_cast<const AHardwareBuffer *>(mem->importedHardwareBuffer)),
            kHandleCheck, kHandleCheckLine);
    varno5_sendTileStatusState(image);
}

void varno5_sendTileStatusState(const __vkImage *image) {
    const __vkTileStatus *ts = image->tileStatus;
    if (ts == nullptr || ts->entries == nullptr || image->fd == -1)
        return;
    uint8_t block[kRequestIn] = {};
    const __vkTileStatusEntry &first = ts->entries[0];
    put32(block, 0, kTileStatusCommand);
    put32(block, 40, first.node.handle);
    put32(block, 48, static_cast<uint32_t>(image->fd));
    put32(block, 52, 1);
    put32(block, 56, first.fastClearValue[0]);
    put32(block, 60, first.fastClearValue[1]);
    put32(block, 64, ts->compressed);
    put32(block, 68, varno5_kernelCompressionFormat(ts->compressionFormat));
    /* The descriptor's owner polls the state; a failed request changes
     * nothing the clear did. */
    (void)qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, block, kRequestIn, block, kRequestOut);
}
