/* After a clear that used an image's tile status, the other users of the
 * image's memory learn the new state: the buffer object of an imported
 * hardware buffer gets the tiling record, and an exported tile-status
 * descriptor gets it through the kernel. */
#include <android/hardware_buffer.h>

#include "varno5_blt.h"
#include "vk_android_memory.h"
#include "vk_device.h"
#include "vk_image.h"
#include "vk_tile_status.h"

namespace {

/* Where the handle check of the allocator's handle reports a bad handle. */
constexpr const char *kHandleCheck = "gralloc_talmora_bo_from_handle";
constexpr int kHandleCheckLine = 54;

} // namespace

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
    __vki_SendTileStatusState(image);
}
