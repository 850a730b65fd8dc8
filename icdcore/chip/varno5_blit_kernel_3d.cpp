/* Whether a blit between two 3D images must go slice by slice through the
 * compute-blit path. */
#include "gpu_hw.h"
#include "varno5_blit_kernel.h"

#include "varno5_cmd.h"
#include "vk_cmd_transfer.h"
#include "vk_device.h"
#include "vk_image.h"

// Decides from the images' types and formats, the two regions and the chip's features whether a 3D
// blit needs the slice path: 1 for yes, 0 for no. The tests run in order and the first that
// applies answers, so the BLT engine's 0 comes only after depth scaling, inversion and the format
// pairs have had their say. The images may be null, the two locations may not.
uint32_t varno5_isBlit3DImage(__vkDevice *device, const __vkImage *srcImage,
                              const __vkImage *dstImage, const __vkTransferLocation *src,
                              const __vkTransferLocation *dst, uint64_t invertXY, uint32_t invertZ);

uint32_t varno5_isBlit3DImage(__vkDevice *device, const __vkImage *srcImage,
                              const __vkImage *dstImage, const __vkTransferLocation *src,
                              const __vkTransferLocation *dst, uint64_t invertXY,
                              uint32_t invertZ) {
    if (srcImage == nullptr || dstImage == nullptr ||
        srcImage->createInfo.imageType != VK_IMAGE_TYPE_3D ||
        dstImage->createInfo.imageType != VK_IMAGE_TYPE_3D)
        return 0;
    if (src->depth != dst->depth || invertXY != 0 || invertZ != 0)
        return 1;
    const VkFormat s = srcImage->createInfo.format, d = dstImage->createInfo.format;
    if ((s == VK_FORMAT_R8G8B8A8_UNORM || s == VK_FORMAT_B8G8R8A8_UNORM) &&
        d == VK_FORMAT_R32_SFLOAT)
        return 1;
    // The offset and alignment rules below bind only chips without a BLT engine.
    if (varno5_feature(device->row3d, HW_FEATURE_BLT_ENGINE) != 0)
        return 0;
    if (src->x != dst->x || src->y != dst->y)
        return 1;
    const bool bytes = srcImage->formatInfo.words[__VK_FI_BITS] == 8 ||
                       dstImage->formatInfo.words[__VK_FI_BITS] == 8;
    const uint32_t maskX = bytes ? 31u : 15u, maskY = bytes ? 7u : 3u;
    const uint32_t sx = srcImage->samplesAcross != 0 ? srcImage->samplesAcross : 1u;
    const uint32_t sy = srcImage->samplesDown != 0 ? srcImage->samplesDown : 1u;
    const uint32_t dx = dstImage->samplesAcross != 0 ? dstImage->samplesAcross : 1u;
    const uint32_t dy = dstImage->samplesDown != 0 ? dstImage->samplesDown : 1u;
    // Offsets, counted in samples, must be multiples of 4, and the source extent a multiple of 16
    // by 4, or 32 by 8 if either format has 8 bits. A single-sampled 32-bit region 40 wide leaves
    // 40 & 15 = 8 and returns 1.
    const uint32_t misaligned =
        (static_cast<uint32_t>(src->x) * sx) % 4 | (static_cast<uint32_t>(src->y) * sy) % 4 |
        (static_cast<uint32_t>(dst->x) * dx) % 4 | (static_cast<uint32_t>(dst->y) * dy) % 4 |
        ((src->width * sx) & maskX) | ((src->height * sy) & maskY);
    return misaligned != 0 ? 1u : 0u;
}
