/* Plane layout of image levels: where each plane of a multi-planar format
 * starts within a level, its pitch and size. Single-plane images have one
 * plane that is the whole level. */
#include <cstring>

#include "vk_image.h"

namespace {

// Fills the plane fields of a level record once, so that later queries can read them back.
// __vki_SetPlaneInfo either mirrors the level's own size into plane 0 or derives the chroma sizes
// by subsampling, stacks the planes one after another and overwrites the level's slice, layer and
// level sizes with the result. Linear images with a valid Android description take a separate
// layout that depends on the description's kind. The offset query reads stored values, so a level
// must be laid out before it is asked for; the format query needs just the image's format data.
uint64_t roundUp(uint64_t v, uint64_t a) {
    return a > 1 ? (v + a - 1) / a * a : v;
}

uint32_t bitsOf(uint32_t format) {
    return __vk_GetVkFormatInfo(static_cast<VkFormat>(format))->words[__VK_FI_BITS];
}

/* Layout of a linear buffer described by its Android YUV description.
 * Returns the slice size. */
uint64_t androidYuvLayout(const __vkImage *image, __vkImageLevel *lv, uint32_t alignWidth,
                          uint32_t alignHeight) {
    // Luma is aligned first and chroma derived from the aligned size, so half of A and half of C
    // describe the same padded picture.
    const uint64_t A = roundUp(lv->planeWidth[0], alignWidth);
    const uint64_t B = A / 2;
    const uint64_t C = roundUp(lv->planeHeight[0], alignHeight);
    const uint32_t *planeFormats = image->ycbcrInfo.planeFormats;
    switch (image->androidYuv.words[__VK_YUV_KIND]) {
    case 5:
    // Example with 1920x1080, 8 bits, alignments 64 and 4: P is 1920, Q 960 and F 518400, so the
    // chroma planes start at 2073600 and 2592000 and the slice takes 3110400 bytes.
    case 6: { /* Y, then two chroma planes of half height */
        const uint64_t P = A * bitsOf(planeFormats[0]) / 8;
        // The chroma pitch is aligned again after halving, so it can exceed what the plane's
        // aligned width B alone would need.
        const uint64_t Q = roundUp(P / 2, alignWidth);
        const uint64_t F = C * Q / 2;
        lv->planeAlignedWidth[0] = static_cast<uint32_t>(A);
        lv->planeAlignedHeight[0] = static_cast<uint32_t>(C);
        lv->planePitch[0] = P;
        lv->planeSize[0] = P * C;
        lv->planeOffset[0] = 0;
        for (int p = 1; p < 3; ++p) {
            lv->planeAlignedWidth[p] = static_cast<uint32_t>(B);
            lv->planeAlignedHeight[p] = static_cast<uint32_t>(C / 2);
            lv->planePitch[p] = Q;
            lv->planeSize[p] = F;
        }
        lv->planeOffset[1] = P * C;
        lv->planeOffset[2] = P * C + F;
        // Clearing the low bit makes this equal to twice F, because F already dropped the odd byte
        // of C * Q.
        return P * C + ((C * Q) & ~1ull);
    }
    case 7:
    case 8:
    case 9:
    case 10: { /* Y, then one interleaved chroma plane */
        // Kinds 9 and 10 keep full-height chroma; kinds 7 and 8 halve it.
        const uint64_t chromaHeight = image->androidYuv.words[__VK_YUV_KIND] >= 9 ? C : C / 2;
        const uint64_t pitch0 = A * bitsOf(planeFormats[0]) / 8;
        const uint64_t pitch1 = B * bitsOf(planeFormats[1]) / 8;
        lv->planeAlignedWidth[0] = static_cast<uint32_t>(A);
        lv->planeAlignedHeight[0] = static_cast<uint32_t>(C);
        lv->planePitch[0] = pitch0;
        lv->planeSize[0] = pitch0 * C;
        lv->planeOffset[0] = 0;
        lv->planeAlignedWidth[1] = static_cast<uint32_t>(B);
        lv->planeAlignedHeight[1] = static_cast<uint32_t>(chromaHeight);
        lv->planePitch[1] = pitch1;
        lv->planeSize[1] = pitch1 * chromaHeight;
        lv->planeOffset[1] = C * pitch0;
        return lv->planeSize[0] + lv->planeSize[1];
    }
    default:
        return 0;
    }
}

} // namespace

// Returns NULL for a single-plane image. An aspect that names no plane falls back to plane 0.
const __vkFormatInfo *__vk_GetPlaneFormatInfo(const __vkImage *image,
                                              VkImageAspectFlags aspectMask) {
    if (!image->ycbcrInfo.multiPlanar)
        return nullptr;
    int32_t plane = __vk_GetPlaneIndex(aspectMask);
    if (plane < 0)
        plane = 0;
    return __vk_GetVkFormatInfo(static_cast<VkFormat>(image->ycbcrInfo.planeFormats[plane]));
}

VkDeviceSize __vk_GetPlaneOffset(const __vkImage *image, VkImageAspectFlags aspectMask,
                                 uint32_t level) {
    const int32_t plane = __vk_GetPlaneIndex(aspectMask);
    // Zero is the answer for a whole-image aspect, a missing level table or a level out of range,
    // as well as for plane 0 itself.
    if (!image->ycbcrInfo.multiPlanar || plane < 0 || image->levels == nullptr ||
        level >= image->createInfo.mipLevels)
        return 0;
    return image->levels[level].planeOffset[plane];
}

void __vki_SetPlaneInfo(const __vkImage *image, __vkImageLevel *lv, uint32_t alignWidth,
                        uint32_t alignHeight, uint32_t sliceAlign) {
    const __vkYCbCrInfo &yc = image->ycbcrInfo;
    // The copied level fields must be filled in before this call. The early return leaves the
    // level's slice, layer and level sizes as they were.
    if (!yc.multiPlanar) {
        lv->planeWidth[0] = lv->width;
        lv->planeHeight[0] = lv->height;
        lv->planeRoundedWidth[0] = lv->sampleWidth;
        lv->planeRoundedHeight[0] = lv->sampleHeight;
        lv->planeAlignedWidth[0] = lv->alignedWidth;
        lv->planeAlignedHeight[0] = lv->alignedHeight;
        lv->planeOffset[0] = 0;
        lv->planePitch[0] = lv->rowPitch;
        lv->planeSize[0] = lv->sliceSize;
        return;
    }

    /* Plane 0 covers the extent; chroma planes are subsampled from its
     * block-rounded size. */
    const __vkFormatInfo &f = image->formatInfo;
    // A zero block size or subsampling factor counts as 1, which keeps the divisions below
    // defined.
    const uint32_t blockW = f.words[__VK_FI_BLOCK_WIDTH] ? f.words[__VK_FI_BLOCK_WIDTH] : 1;
    const uint32_t blockH = f.words[__VK_FI_BLOCK_HEIGHT] ? f.words[__VK_FI_BLOCK_HEIGHT] : 1;
    const uint32_t subX = yc.subsampleX ? yc.subsampleX : 1;
    const uint32_t subY = yc.subsampleY ? yc.subsampleY : 1;
    lv->planeWidth[0] = image->createInfo.extent.width;
    lv->planeHeight[0] = image->createInfo.extent.height;
    lv->planeRoundedWidth[0] = static_cast<uint32_t>(roundUp(lv->planeWidth[0], blockW));
    lv->planeRoundedHeight[0] = static_cast<uint32_t>(roundUp(lv->planeHeight[0], blockH));
    // Dividing the rounded size keeps the last odd column: width 1921 with block width 2 and
    // subsampling 2 gives 1922 / 2 = 961.
    for (int p = 1; p < __VK_MAX_PLANES; ++p) {
        lv->planeWidth[p] = lv->planeRoundedWidth[p] = lv->planeRoundedWidth[0] / subX;
        lv->planeHeight[p] = lv->planeRoundedHeight[p] = lv->planeRoundedHeight[0] / subY;
    }

    uint64_t total = 0;
    if (image->createInfo.tiling == VK_IMAGE_TILING_LINEAR && image->androidYuvValid) {
        total = androidYuvLayout(image, lv, alignWidth, alignHeight);
    } else {
        const uint32_t planes = yc.planeCount < __VK_MAX_PLANES ? yc.planeCount : __VK_MAX_PLANES;
        for (uint32_t p = 0; p < planes; ++p) {
            const __vkFormatInfo *pf =
                __vk_GetVkFormatInfo(static_cast<VkFormat>(yc.planeFormats[p]));
            // The bits value covers the whole texel across its parts, so the pitch of one part is
            // divided by their number.
            const uint32_t parts = pf->words[__VK_FI_PARTS] ? pf->words[__VK_FI_PARTS] : 1;
            lv->planeAlignedWidth[p] =
                static_cast<uint32_t>(roundUp(lv->planeRoundedWidth[p], alignWidth));
            lv->planeAlignedHeight[p] =
                static_cast<uint32_t>(roundUp(lv->planeRoundedHeight[p], alignHeight));
            lv->planePitch[p] =
                uint64_t{lv->planeAlignedWidth[p]} * pf->words[__VK_FI_BITS] / 8 / parts;
            lv->planeSize[p] = uint64_t{lv->planeAlignedHeight[p]} * lv->planePitch[p];
            lv->planeOffset[p] = total;
            // The offset is stored before this step, so each plane starts on a sliceAlign
            // boundary: 2073600 bytes with an alignment of 4096 put the next plane at 2076672. The
            // final total is rounded as well.
            total = roundUp(total + lv->planeSize[p], sliceAlign);
        }
    }
    lv->sliceSize = total;
    lv->layerSize = total * lv->layersOrDepth;
    lv->levelSize = lv->layerSize * (lv->partCount ? lv->partCount : 1);
}
