/* Images: creation with the tiling decision, substituted storage formats
 * and the exact per-level layout; memory requirements (also without an
 * object); subresource layouts; shadow images of block-texel-view images;
 * destruction. One layout routine serves vkCreateImage and
 * vkGetDeviceImageMemoryRequirements, so both answer alike. */
#include "vk_image.h"

#include <unistd.h>

#include <cstring>

#include "gpu_hw.h"

#include "vk_buffer.h"
#include "vk_chain.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_android_memory.h"
#include "vk_instance.h"
#include "vk_memory.h"
#include "vk_tile_status.h"

namespace {

/* Memory types an image can live in (both of the physical device's). */
constexpr uint32_t kImageMemoryTypes = 0x3;
// Used in two ways below: layoutImage masks these bits out to see whether a linear image has no
// other use, and compares for equality to find block images with exactly both bits.
constexpr VkImageUsageFlags kTransferBits =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
/* Applications and chips with their own layouts. */
constexpr uint32_t kAppLinearArrays = 50;
/* External handle types whose images need a dedicated allocation. */
constexpr VkExternalMemoryHandleTypeFlags kDedicatedTypes[] = {0x1, 0x8, 0x10, 0x40, 0x200, 0x400};

// A null feature row reads as "feature absent", so tests written as !feature(...) turn their
// workaround on when the device has no row.
bool feature(const qxsCHIP_FEATURE_RECORD *row, hw_feature f) {
    return row != nullptr && qxChipFlag(row, f) != 0;
}

// Divides instead of masking because the alignment need not be a power of two: a slice alignment
// of 2 * bits is 192 for a 96-bit format. An alignment of 0 leaves the value as it is;
// roundUp(100, 64) gives 128.
uint64_t roundUp(uint64_t v, uint64_t a) {
    return a == 0 ? v : (v + a - 1) / a * a;
}

// Format records may hold 0 for a block dimension or part count; reading it as 1 keeps the
// divisions in the layout code defined.
uint32_t orOne(uint32_t v) {
    return v != 0 ? v : 1;
}

/* 8-bit RGBA formats some chips store as B8G8R8A8. */
bool ownOrderRgba8(VkFormat f) {
    // The PACK32 names list the channels from the high bits down, so on a little-endian CPU their
    // bytes lie in memory in the same R, G, B, A order as the R8G8B8A8 formats.
    return f == VK_FORMAT_R8G8B8A8_UNORM || f == VK_FORMAT_R8G8B8A8_SRGB ||
           f == VK_FORMAT_A8B8G8R8_UNORM_PACK32 || f == VK_FORMAT_A8B8G8R8_SRGB_PACK32;
}

// Works on storage numbers, not on the format the application asked for. Both ranges are
// inclusive; 139 to 146 lie outside them, so __vkGetAlign treats those by their tiling.
bool compressedStorage(uint32_t s) {
    return (s >= 131 && s <= 138) || (s >= 147 && s <= 184);
}

// Takes a plain integer because storage words can also hold the driver's internal format numbers,
// which are not VkFormat enumerators.
const __vkFormatInfo *record(const __vkDevice *dev, uint32_t format) {
    return __vki_PhysicalDeviceFormatInfo(dev->physicalDevice, static_cast<VkFormat>(format));
}

// The field order matters: __vki_RelayoutImage fills this by position, and since the four fields
// share a type, a reordering would compile and swap values silently.
struct Align {
    uint32_t width, height, subMode, mode;
};

} // namespace

// The storage record is tested before the tiling, so a compressed image gets tiled mode with its
// block size as alignment even when linear tiling was requested. Only the remaining formats follow
// the tiling argument: linear gives 1 x 1 or 16 x 4, anything else 64 x 64. Callers must pass the
// record after all storage substitutions, since a substitute can change the answer.
void __vkGetAlign(const __vkDevice *dev, const __vkFormatInfo *f, VkImageTiling tiling,
                  VkImageUsageFlags usage, uint32_t *alignWidth, uint32_t *alignHeight,
                  uint32_t *subMode, uint32_t *mode) {
    const uint32_t storage = f->words[__VK_FI_STORAGE];
    if (compressedStorage(storage)) {
        *alignWidth = orOne(f->words[__VK_FI_BLOCK_WIDTH]);
        *alignHeight = orOne(f->words[__VK_FI_BLOCK_HEIGHT]);
        *mode = __VK_TILING_TILED;
        *subMode = f->words[__VK_FI_BLOCK_WIDTH] == 16 ? 1 : 0;
    } else if (tiling == VK_IMAGE_TILING_LINEAR) {
        *mode = __VK_TILING_LINEAR;
        *subMode = 1;
        // With this feature a linear row needs no texel padding here; layoutImage instead enlarges
        // the slice for such chips. Without it, a width of 100 is later padded to 112.
        const bool unaligned = feature(dev->row3d, HW_FEATURE_BLT_ENGINE);
        *alignWidth = unaligned ? 1 : 16;
        *alignHeight = unaligned ? 1 : 4;
    } else {
        *alignWidth = *alignHeight = 64;
        /* The swapchain tiling option is set by Android native-buffer
         * images, which this driver does not create. */
        (void)usage;
        *mode = __VK_TILING_TILED_64;
        *subMode = 2;
    }
}

namespace {

/* Copies the owned parts of the create info's chain into the image. */
VkResult copyChain(__vkImage *img, const VkImageCreateInfo *ci) {
    // Each pointer is stored in the image as soon as its allocation succeeds, so when a later
    // allocation fails the caller's finishImage still finds and frees the earlier ones.
    const VkAllocationCallbacks &a = img->allocator;
    const auto *ext = __vki_FindInChain<VkExternalMemoryImageCreateInfo>(
        ci->pNext, VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO);
    if (ext != nullptr) {
        void *p = a.pfnAllocation(a.pUserData, sizeof *ext, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
        if (p == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        std::memcpy(p, ext, sizeof *ext);
        img->externalInfo = static_cast<VkExternalMemoryImageCreateInfo *>(p);
        // The copied struct still points into the application's chain, which need not outlive the
        // create call.
        img->externalInfo->pNext = nullptr;
    }
    const auto *list = __vki_FindInChain<VkImageFormatListCreateInfo>(
        ci->pNext, VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO);
    // An absent or empty list leaves viewFormats null and the count 0, as the zeroed record has
    // them.
    if (list != nullptr && list->viewFormatCount != 0 && list->pViewFormats != nullptr) {
        const size_t bytes = sizeof(VkFormat) * list->viewFormatCount;
        void *p = a.pfnAllocation(a.pUserData, bytes, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
        if (p == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        std::memcpy(p, list->pViewFormats, bytes);
        img->viewFormats = static_cast<VkFormat *>(p);
        img->viewFormatCount = list->viewFormatCount;
    }
    const auto *mods = __vki_FindInChain<VkImageDrmFormatModifierListCreateInfoEXT>(
        ci->pNext, VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT);
    // The first entry of the list is taken as it stands; the rest are not looked at.
    if (mods != nullptr && mods->drmFormatModifierCount != 0 && mods->pDrmFormatModifiers)
        img->drmFormatModifier = mods->pDrmFormatModifiers[0];
    /* An application that names its modifier explicitly (an imported
     * layout) gets that one reported back. */
    const auto *explicitMod = __vki_FindInChain<VkImageDrmFormatModifierExplicitCreateInfoEXT>(
        ci->pNext, VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT);
    if (explicitMod != nullptr)
        img->drmFormatModifier = explicitMod->drmFormatModifier;
    return VK_SUCCESS;
}

/* Frees what initImage made; the object itself stays. */
void finishImage(__vkImage *img) {
    // The pointers are cleared after the frees, so a second call passes only nulls, which Vulkan
    // requires pfnFree to accept. Must run while img->allocator is still valid.
    const VkAllocationCallbacks &a = img->allocator;
    // A record that initImage never filled has no callbacks and owns nothing to free.
    if (a.pfnFree == nullptr)
        return;
    a.pfnFree(a.pUserData, img->levels);
    a.pfnFree(a.pUserData, img->viewFormats);
    a.pfnFree(a.pUserData, img->externalInfo);
    img->levels = nullptr;
    img->viewFormats = nullptr;
    img->externalInfo = nullptr;
}

/* Chooses the image's storage record and lays it out: tiling, levels,
 * sizes and alignment. With force, its tiling and alignment replace the
 * rule's. */
VkResult layoutImage(__vkDevice *dev, const VkImageCreateInfo *ci, __vkImage *img,
                     const Align *force);

/* Storage record, tiling and per-level layout of an image into a zeroed
 * record: everything vkCreateImage decides before it creates a shadow
 * image. On failure the caller runs finishImage. */

VkResult initImage(__vkDevice *dev, const VkImageCreateInfo *ci,
                   const VkAllocationCallbacks *pAllocator, __vkImage *img) {
    // The allocator and fd are set before the first step that can fail, because the cleanup in
    // finishImage and destroyImage relies on both.
    img->device = dev;
    // Copied by value, since the application's callback struct need not outlive this call while
    // the image frees through it later.
    img->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    img->createInfo = *ci;
    // Both pointers refer to application memory. Clearing them lets the stored create info be
    // reused later for the shadow image and for a new layout.
    img->createInfo.pNext = nullptr;
    img->createInfo.pQueueFamilyIndices = nullptr;
    // Zero is a valid descriptor, so the zeroed record would make destroyImage close a file that
    // is not the image's.
    img->fd = -1;
    VkResult r = copyChain(img, ci);
    if (r != VK_SUCCESS)
        return r;
    // Must precede layoutImage, which passes the image to __vki_SetPlaneInfo to lay out
    // multi-planar formats.
    img->ycbcrInfo = __vk_GetYCbCrFormatInfo(ci->format);
    return layoutImage(dev, ci, img, nullptr);
}

// Runs in a fixed order: pick the storage record, derive alignment and tiling from it, apply
// exceptions, then force, then walk the levels. It allocates only img->levels and does not free an
// old array, so a caller that lays out again must free it first. Values in ci are the request;
// img->createInfo.format may end up different.
VkResult layoutImage(__vkDevice *dev, const VkImageCreateInfo *ci, __vkImage *img,
                     const Align *force) {
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    /* Storage record: a linear image keeps its own format when it is
     * transfer-only, or of an 8-bit RGBA format (the application maps its
     * memory, which Vulkan lays out in the format's own byte order, also
     * where the chip keeps other such images blue first). */
    const __vkFormatInfo *own = record(dev, ci->format);
    if (ci->tiling == VK_IMAGE_TILING_LINEAR &&
        ((ci->usage & ~kTransferBits) == 0 || ownOrderRgba8(ci->format))) {
        img->formatInfo = *own;
        // The record's own storage word may name a substitute; overwriting it makes the later
        // storage tests see the format itself.
        img->formatInfo.words[__VK_FI_STORAGE] = ci->format;
    } else {
        // A storage word of 0 marks a format with no storage; it is kept at 0 here so that the
        // check below rejects the image.
        const uint32_t storage = own->words[__VK_FI_STORAGE];
        img->formatInfo = storage != 0 ? *record(dev, storage) : *own;
        if (storage == 0)
            img->formatInfo.words[__VK_FI_STORAGE] = 0;
    }
    // Depth falls back to 24 bits only when no usage beyond depth attachment is requested; one
    // extra bit, such as sampled or transfer, keeps D32. The stored create info takes the new
    // format, so a later relayout starts from X8_D24 and does not come through here again.
    if (ci->format == VK_FORMAT_D32_SFLOAT &&
        (ci->usage & ~VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) == 0 &&
        !feature(row, HW_FEATURE_D32_FLOAT_DEPTH)) {
        img->createInfo.format = VK_FORMAT_X8_D24_UNORM_PACK32;
        img->formatInfo =
            *record(dev, record(dev, VK_FORMAT_X8_D24_UNORM_PACK32)->words[__VK_FI_STORAGE]);
    }
    // Checked before the level array is allocated, and after the depth fallback has had its chance
    // to supply a storage record.
    if (img->formatInfo.words[__VK_FI_STORAGE] == 0)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    // The two tables pair by position: storage 95 becomes 190 and 103 becomes 191. Storage numbers
    // not listed keep their record. This has to happen before __vkGetAlign so that alignment and
    // sizes follow the replacement.
    if (img->formatInfo.words[__VK_FI_BITS] == 64 && ci->samples == VK_SAMPLE_COUNT_4_BIT &&
        !dev->switchA) {
        static const uint32_t from[] = {95, 96, 97, 101, 102, 103};
        static const uint32_t to[] = {190, 189, 188, 193, 192, 191};
        for (size_t i = 0; i < 6; ++i)
            if (img->formatInfo.words[__VK_FI_STORAGE] == from[i]) {
                img->formatInfo = *record(dev, to[i]);
                break;
            }
    }

    Align al{};
    __vkGetAlign(dev, &img->formatInfo, ci->tiling, ci->usage, &al.width, &al.height, &al.subMode,
                 &al.mode);
    const bool unalignedLinear = feature(row, HW_FEATURE_BLT_ENGINE);
    if (ci->tiling == VK_IMAGE_TILING_LINEAR && unalignedLinear && img->androidYuvValid &&
        img->ycbcrInfo.multiPlanar) {
        al.width = 16;
        al.height = 4;
    }
    // These conditions pick out exact image shapes that are stored linearly although optimal
    // tiling was requested. createInfo.tiling keeps saying optimal, so code that needs the real
    // layout has to read tilingMode. Compressed storage is left out because its alignment comes
    // from its blocks.
    const bool arrayOf256 =
        ci->tiling == VK_IMAGE_TILING_OPTIMAL && ci->arrayLayers == 256 && ci->extent.depth == 1;
    const bool m1r1r2 =
        row != nullptr && row->chipModel == QX_CHIP_MODEL_M1 &&
        (row->chipRevision == QX_CHIP_REV_R1 || row->chipRevision == QX_CHIP_REV_R2);
    if (arrayOf256 &&
        ((__vki_DeviceApplicationId(dev) == kAppLinearArrays && ci->extent.width == 4096 &&
          ci->extent.height == 1) ||
         (m1r1r2 && ci->extent.width == 2048 && ci->extent.height == 23)) &&
        !compressedStorage(img->formatInfo.words[__VK_FI_STORAGE])) {
        al.mode = __VK_TILING_LINEAR;
        al.subMode = 1;
        al.width = unalignedLinear ? 1 : 16;
        al.height = unalignedLinear ? 1 : 4;
    }
    // Applied after the rule and its exceptions, so that a relayout gets exactly the values its
    // caller passed.
    if (force != nullptr)
        al = *force;
    img->tilingMode = al.mode;
    img->tilingSubMode = al.subMode;

    const VkAllocationCallbacks &a = img->allocator;
    const size_t levelBytes = sizeof(__vkImageLevel) * ci->mipLevels;
    img->levels = static_cast<__vkImageLevel *>(
        a.pfnAllocation(a.pUserData, levelBytes, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    if (img->levels == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // Zeroed because some fields, such as overrunSlice, are written only under certain conditions.
    std::memset(img->levels, 0, levelBytes);
    // Samples are spread as a grid of texels: 4 samples as 2 x 2, 2 samples as 2 x 1, and any
    // other count as one. A 100 x 50 image with 4 samples thus has a sample size of 200 x 100.
    img->samplesAcross = ci->samples == 4 ? 2 : ci->samples == 2 ? 2 : 1;
    img->samplesDown = ci->samples == 4 ? 2 : 1;
    img->sampleCount = ci->samples == 4 ? 4 : ci->samples == 2 ? 2 : 1;

    /* Slice alignment K and compression option. */
    const bool bit47 = feature(row, HW_FEATURE_WIDE_TILES);
    // Read from the record before the block-texel-view step below replaces it, so K and the option
    // follow the compressed format even when the levels are laid out with an uncompressed one.
    const bool compressed = img->formatInfo.words[__VK_FI_COMPRESSED] != 0;
    const uint32_t bits = img->formatInfo.words[__VK_FI_BITS];
    uint64_t K;
    if (!compressed && bit47) {
        K = 256;
        img->compressionOption = dev->compressionValue;
    } else if (ci->samples > 1) {
        K = 256;
        img->compressionOption = bit47 ? dev->compressionValue : 2;
    } else {
        // For compressed formats K is the block size in bytes, so 128 bits give 16. Uncompressed
        // formats get 64 below 64 bits and twice their bit count from there on: 32 bits give 64,
        // and 64 bits give 128.
        K = compressed ? orOne(bits / 8) : (bits < 64 ? 64 : 2 * bits);
        img->compressionOption = bit47 ? dev->compressionValue : 0;
    }

    /* Block-texel-view images of a compressed format are laid out in
     * blocks of an uncompressed format of the block's size. */
    uint32_t width = ci->extent.width, height = ci->extent.height;
    // Sizes turn from texels into blocks, rounded up: a width of 101 with 4-texel blocks becomes
    // 26. Formats of more than 128 bits per block are left as they are.
    if ((ci->flags & VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT) && compressed &&
        bits <= 128) {
        const uint32_t bw = orOne(img->formatInfo.words[__VK_FI_BLOCK_WIDTH]);
        const uint32_t bh = orOne(img->formatInfo.words[__VK_FI_BLOCK_HEIGHT]);
        img->formatInfo =
            *record(dev, bits <= 64 ? static_cast<uint32_t>(VK_FORMAT_R16G16B16A16_UINT)
                                    : HW_INTERNAL_FORMAT_R32G32B32A32_SFLOAT_TWO_PART);
        // The replacement record is uncompressed, so the alignment found for the compressed one no
        // longer applies; an optimal image moves from block alignment to 64 x 64. The call
        // overwrites al, which is why force has to be applied a second time.
        __vkGetAlign(dev, &img->formatInfo, ci->tiling, ci->usage, &al.width, &al.height,
                     &al.subMode, &al.mode);
        if (force != nullptr)
            al = *force;
        img->tilingMode = al.mode;
        img->tilingSubMode = al.subMode;
        width = (width + bw - 1) / bw;
        height = (height + bh - 1) / bh;
    }

    // Bound after the last substitution. From here fBits describes the stored format, while bits
    // above still describes the earlier record.
    const __vkFormatInfo &f = img->formatInfo;
    const uint32_t fBits = f.words[__VK_FI_BITS];
    const uint32_t blockW = orOne(f.words[__VK_FI_BLOCK_WIDTH]);
    const uint32_t blockH = orOne(f.words[__VK_FI_BLOCK_HEIGHT]);
    const uint32_t parts = orOne(f.words[__VK_FI_PARTS]);
    const uint32_t storage = f.words[__VK_FI_STORAGE];
    const uint64_t bpp = fBits / 8;
    const bool sampled = (ci->usage & VK_IMAGE_USAGE_SAMPLED_BIT) != 0;
    const bool overrunChip = !feature(row, HW_FEATURE_NO_SAMPLE_OVERRUN);
    // Equality, not a mask test: an image with only one of the two transfer bits does not qualify.
    const bool transferOnlyBlock =
        ci->usage == kTransferBits &&
        ((storage >= 147 && storage <= 184) || (storage >= 135 && storage <= 138));
    uint64_t total = 0, overrunSum = 0;
    uint32_t depth = ci->extent.depth;
    for (uint32_t l = 0; l < ci->mipLevels; ++l) {
        __vkImageLevel &lv = img->levels[l];
        lv.width = width;
        lv.height = height;
        // Vulkan allows 3D images only a single layer, so one field can carry either the layer
        // count or the level's depth.
        lv.layersOrDepth = ci->arrayLayers >= 2 ? ci->arrayLayers : depth;
        lv.sampleWidth = width * img->samplesAcross;
        lv.sampleHeight = height * img->samplesDown;
        // The alignment is in texels, so it is applied before the sample factor: width 100 aligned
        // to 64 is 128, and with 4 samples 256.
        lv.alignedWidth = static_cast<uint32_t>(roundUp(width, al.width)) * img->samplesAcross;
        lv.alignedHeight = static_cast<uint32_t>(roundUp(height, al.height)) * img->samplesDown;
        lv.partCount = parts;
        // Bits count per block, hence the division by the block width. A 32-bit format 112 texels
        // wide gives 448 bytes; a 128-bit format with 4-texel blocks, 100 wide, gives 400. The
        // 64-bit operand keeps the product from overflowing.
        lv.rowPitch = uint64_t{fBits} * lv.alignedWidth / blockW / 8 / parts;
        lv.sliceSize = lv.alignedHeight / blockH * lv.rowPitch;
        lv.layerSize = lv.sliceSize * lv.layersOrDepth;
        lv.levelSize = lv.layerSize * parts;
        // Needs the base fields above, and for multi-planar images it rewrites slice, layer and
        // level sizes. plainSlice must therefore be read after it.
        __vki_SetPlaneInfo(img, &lv, al.width, al.height, static_cast<uint32_t>(K));
        const uint64_t plainSlice = lv.sliceSize;
        // Adds tail room once per slice while rowPitch stays unpadded. For 101 texels of 32 bits,
        // one sample and A = 64: the width rounds to 104, or 416 bytes; rounding that to 448 adds
        // 32, and the 3 extra texels add 12, so the slice grows by 44 bytes.
        if (unalignedLinear && img->tilingMode == __VK_TILING_LINEAR) {
            const uint64_t A =
                bit47 ? (img->compressionOption == 2 ? 256 : 128) : (ci->samples == 1 ? 64 : 256);
            const uint64_t roundedWidth = roundUp(lv.alignedWidth, 4);
            const uint64_t rowBytes = roundedWidth * bpp;
            lv.sliceSize += roundUp(rowBytes, A) - rowBytes + (roundedWidth - lv.width) * bpp;
        }
        // Chips without the no-overrun feature get extra room for sampled images. unit is the
        // amount for one step past a row's end, and count the number of such steps along the
        // width.
        if (overrunChip && sampled) {
            uint64_t unit, count;
            switch (img->tilingMode) {
            case __VK_TILING_LINEAR:
                unit = bpp;
                count = lv.alignedWidth;
                break;
            case __VK_TILING_TILED:
                unit = 64;
                count = lv.alignedWidth / (fBits <= 16 ? 8 : 4);
                break;
            case __VK_TILING_TILED_64:
                // One 64 x 64 tile in bytes: 64 * 64 * bits / 8 equals bits * 512, so 16384 for 32
                // bits.
                unit = uint64_t{fBits} * 512;
                count = lv.alignedWidth / 64;
                break;
            default:
                unit = 64;
                count = lv.alignedWidth;
                break;
            }
            // Room is added only along an edge where alignment left no padding. With 64 x 64
            // tiles, 32 bits and one sample, 256 x 100 needs 16384 bytes for the width alone,
            // since the height was padded to 128; 256 x 256 needs 16384 + 4 * 16384 = 81920.
            const uint64_t overrun = (lv.alignedWidth == lv.sampleWidth ? unit : 0) +
                                     (lv.alignedHeight == lv.sampleHeight ? count * unit : 0);
            const uint64_t alignedSlice = roundUp(plainSlice, K);
            lv.overrunSlice = alignedSlice + overrun;
            if (depth >= 2)
                overrunSum = alignedSlice + overrun * lv.layersOrDepth;
            else
                overrunSum += overrun * lv.layersOrDepth;
        }
        lv.levelOffset = total;
        // Rounding comes last, after the plane layout and the tail room have changed the slice, so
        // the layer and level sizes have to be computed again from it. Transfer-only block images
        // use at least 128: a K of 16 becomes 128, while 256 stays.
        lv.sliceSize = roundUp(lv.sliceSize, transferOnlyBlock ? (K > 128 ? K : 128) : K);
        lv.layerSize = lv.sliceSize * lv.layersOrDepth;
        lv.levelSize = lv.layerSize * parts;
        total += lv.levelSize;
        // Halves with rounding down and stops at 1, so 5 goes 2, 1, 1. The layer count is not
        // touched; only depth shrinks.
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        depth = depth > 1 ? depth / 2 : 1;
    }
    if (overrunChip && sampled && !feature(row, HW_FEATURE_BLT_ENGINE))
        total = roundUp(total, 128);
    img->memorySize = total;
    img->memoryAlignment = K;
    img->memoryTypeBits = kImageMemoryTypes;
    // memorySize stays without the overrun; the larger figure is kept apart in overrunSize. Both
    // overrun fields are written only here, so a relayout must clear them first.
    if (overrunSum != 0) {
        img->overrun = 1;
        img->overrunSize = static_cast<uint32_t>(total + overrunSum);
    }
    return VK_SUCCESS;
}

VkExternalMemoryHandleTypeFlags externalTypes(const __vkImage *img) {
    return img->externalInfo != nullptr ? img->externalInfo->handleTypes : 0;
}

// Also serves half-made images: each part is released only if its pointer, flag or descriptor says
// it exists. Memory bound by the application has ownsMemory unset and is left alone.
void destroyImage(__vkDevice *dev, __vkImage *img) {
    if (img->ownsMemory && img->memory != nullptr) {
        // Comes before the free because the report takes the memory object.
        __vki_SetDeviceMemoryReport(dev, img->memory, VK_OBJECT_TYPE_IMAGE,
                                    reinterpret_cast<uint64_t>(img),
                                    VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT);
        __vk_FreeMemory(__vk_ToHandle(dev), __vk_ToHandle(img->memory), nullptr);
    }
    if (img->internalMemory != nullptr)
        __vk_FreeMemory(__vk_ToHandle(dev), __vk_ToHandle(img->internalMemory), nullptr);
    if (img->ownsInternalCommandPool)
        __vk_DestroyCommandPool(__vk_ToHandle(dev), img->internalCommandPool, nullptr);
    if (img->fd >= 0)
        close(img->fd);
    // The recursion goes one level deep, as a shadow is created without the block-texel-view flag
    // and so gets no shadow of its own.
    if (img->shadowImage != nullptr)
        destroyImage(dev, img->shadowImage);
    __vki_FreeTileStatus(dev, img->tileStatus, &img->allocator);
    __vki_FreeTileStatus(dev, img->tileStatus2, &img->allocator);
    finishImage(img);
    /* The image itself came from its own callbacks. */
    const VkAllocationCallbacks allocator = img->allocator;
    // The callbacks are used from a stack copy, since the originals lie inside the object being
    // freed.
    __vk_DestroyObjectFrom(dev, &allocator, __VK_OBJECT_IMAGE, img);
}

// Declared ahead because createImage and __vkCreateShadowImage call each other.
VkResult createImage(__vkDevice *dev, const VkImageCreateInfo *ci,
                     const VkAllocationCallbacks *pAllocator, __vkImage **out);

} // namespace

// The shadow is built through createImage, then given memory and bound, and attached to the image
// only once all of that has worked. A failure destroys the shadow and leaves image->shadowImage
// unchanged, so the caller cleans up the image alone.
VkResult __vkCreateShadowImage(__vkDevice *dev, __vkImage *image) {
    VkImageCreateInfo ci = image->createInfo;
    // Clearing the flag is also what ends the mutual recursion with createImage.
    ci.flags &= ~VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT;
    __vkImage *shadow = nullptr;
    VkResult r = createImage(dev, &ci, &image->allocator, &shadow);
    if (r != VK_SUCCESS)
        return r;
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = shadow->memorySize;
    mai.memoryTypeIndex = 0;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    r = __vk_AllocateMemory(__vk_ToHandle(dev), &mai, nullptr, &mem);
    if (r == VK_SUCCESS) {
        // Set before binding, so that destroyImage frees the memory if the bind fails after
        // recording it. If the bind fails without recording it, destroyImage cannot find it and it
        // is freed just below; testing shadow->memory keeps it from being freed twice.
        shadow->ownsMemory = 1;
        r = __vk_BindImageMemory(__vk_ToHandle(dev), __vk_ToHandle(shadow), mem, 0);
        if (r != VK_SUCCESS && shadow->memory == nullptr)
            __vk_FreeMemory(__vk_ToHandle(dev), mem, nullptr);
    }
    if (r != VK_SUCCESS) {
        destroyImage(dev, shadow);
        return r;
    }
    __vki_SetDeviceMemoryReport(dev, shadow->memory, VK_OBJECT_TYPE_IMAGE,
                                reinterpret_cast<uint64_t>(image),
                                VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    image->shadowImage = shadow;
    return VK_SUCCESS;
}

namespace {

// On success *out owns everything made here; on failure it is not written and nothing remains. The
// steps are object, layout, then shadow, and the shadow needs the stored create info that
// initImage fills.
VkResult createImage(__vkDevice *dev, const VkImageCreateInfo *ci,
                     const VkAllocationCallbacks *pAllocator, __vkImage **out) {
    void *object = nullptr;
    VkResult r =
        __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_IMAGE, sizeof(__vkImage), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkImage *img = static_cast<__vkImage *>(object);
    r = initImage(dev, ci, pAllocator, img);
    // Looked up from the requested format because the layout may already have replaced the image's
    // own record with an uncompressed one.
    const __vkFormatInfo *own = record(dev, ci->format);
    if (r == VK_SUCCESS && (ci->flags & VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT) &&
        own->words[__VK_FI_COMPRESSED] && own->words[__VK_FI_BITS] <= 128)
        r = __vkCreateShadowImage(dev, img);
    if (r != VK_SUCCESS) {
        destroyImage(dev, img);
        return r;
    }
    *out = img;
    return VK_SUCCESS;
}

} // namespace

// Only the levels, the storage choice and the shadow are redone; the copied view formats and
// external info stay. The return value speaks for the layout alone: if the new shadow cannot be
// made, shadowImage is left null.
VkResult __vki_RelayoutImage(__vkDevice *dev, __vkImage *img, uint32_t mode, uint32_t subMode,
                             uint32_t alignWidth, uint32_t alignHeight) {
    const VkAllocationCallbacks &a = img->allocator;
    a.pfnFree(a.pUserData, img->levels);
    img->levels = nullptr;
    img->overrun = 0;
    img->overrunSize = 0;
    const Align force{alignWidth, alignHeight, subMode, mode};
    // A copy is needed because layoutImage may write img->createInfo.format while it still reads
    // the request through its ci pointer.
    const VkImageCreateInfo ci = img->createInfo;
    const VkResult r = layoutImage(dev, &ci, img, &force);
    // Only the link is dropped; the memory itself is not freed here.
    img->memory = nullptr;
    img->bindOffset = 0;
    /* The old shadow was laid out for the old layout. */
    if (img->shadowImage != nullptr)
        destroyImage(dev, img->shadowImage);
    // Cleared before the new attempt, so that a failure does not leave a pointer to the destroyed
    // shadow.
    img->shadowImage = nullptr;
    const __vkFormatInfo *own = record(dev, ci.format);
    if (r == VK_SUCCESS && (ci.flags & VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT) &&
        own->words[__VK_FI_COMPRESSED] && own->words[__VK_FI_BITS] <= 128)
        (void)__vkCreateShadowImage(dev, img);
    return r;
}

VkResult __vk_CreateImage(VkDevice device, const VkImageCreateInfo *pCreateInfo,
                          const VkAllocationCallbacks *pAllocator, VkImage *pImage) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pImage = VK_NULL_HANDLE;
    __vkImage *img = nullptr;
    VkResult r = createImage(dev, pCreateInfo, pAllocator, &img);
    if (r != VK_SUCCESS)
        return r;
    // Done here and not in createImage, so shadow images do not pass through it. The handle is
    // written only after this succeeds.
    r = __vki_BindNativeBufferAtCreate(dev, pCreateInfo, pAllocator, img);
    if (r != VK_SUCCESS) {
        destroyImage(dev, img);
        return r;
    }
    *pImage = __vk_ToHandle(img);
    return VK_SUCCESS;
}

// The callbacks argument is ignored because the image kept a copy of those it was created with. A
// null handle does nothing, as Vulkan requires.
void __vk_DestroyImage(VkDevice device, VkImage image, const VkAllocationCallbacks *) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkImage *img = __vk_FromHandle<__vkImage>(image);
    if (img == nullptr)
        return;
    destroyImage(dev, img);
}

// Returns what layoutImage stored, so size is memorySize without the sampling overrun.
void __vk_GetImageMemoryRequirements(VkDevice, VkImage image,
                                     VkMemoryRequirements *pMemoryRequirements) {
    const __vkImage *img = __vk_FromHandle<const __vkImage>(image);
    pMemoryRequirements->size = img->memorySize;
    pMemoryRequirements->alignment = img->memoryAlignment;
    pMemoryRequirements->memoryTypeBits = img->memoryTypeBits;
}

void __vk_GetImageMemoryRequirements2(VkDevice device, const VkImageMemoryRequirementsInfo2 *pInfo,
                                      VkMemoryRequirements2 *out) {
    out->sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
    __vk_GetImageMemoryRequirements(device, pInfo->image, &out->memoryRequirements);
    __vki_WriteDedicatedAnswer(out, externalTypes(__vk_FromHandle<const __vkImage>(pInfo->image)),
                               kDedicatedTypes, sizeof kDedicatedTypes / sizeof kDedicatedTypes[0]);
}

void __vk_GetDeviceImageMemoryRequirements(VkDevice device,
                                           const VkDeviceImageMemoryRequirements *pInfo,
                                           VkMemoryRequirements2 *out) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    out->sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
    // The zeroed stack record lets finishImage run after a failure at any step. No shadow or
    // memory is created on this path, so finishImage is enough and destroyImage, which frees the
    // object itself, must not be used.
    __vkImage img = {};
    const VkResult r = initImage(dev, pInfo->pCreateInfo, nullptr, &img);
    if (r == VK_SUCCESS) {
        out->memoryRequirements.size = img.memorySize;
        out->memoryRequirements.alignment = img.memoryAlignment;
        out->memoryRequirements.memoryTypeBits = img.memoryTypeBits;
    } else {
        // The function has no result code, so a failed layout shows as all-zero requirements.
        out->memoryRequirements = VkMemoryRequirements{};
    }
    // Must come before finishImage, which frees and clears the external info that externalTypes
    // reads.
    __vki_WriteDedicatedAnswer(out, externalTypes(&img), kDedicatedTypes,
                               sizeof kDedicatedTypes / sizeof kDedicatedTypes[0]);
    finishImage(&img);
}

void __vk_GetDeviceImageSparseMemoryRequirements(VkDevice, const VkDeviceImageMemoryRequirements *,
                                                 uint32_t *pSparseMemoryRequirementCount,
                                                 VkSparseImageMemoryRequirements2 *) {
    /* No sparse images: zero requirements. */
    *pSparseMemoryRequirementCount = 0;
}

VkResult
__vk_GetImageDrmFormatModifierPropertiesEXT(VkDevice, VkImage image,
                                            VkImageDrmFormatModifierPropertiesEXT *pProperties) {
    // Reports the modifier stored by copyChain, or 0 if the create chain named none.
    pProperties->drmFormatModifier = __vk_FromHandle<__vkImage>(image)->drmFormatModifier;
    return VK_SUCCESS;
}

void __vk_GetImageSubresourceLayout(VkDevice, VkImage image, const VkImageSubresource *sub,
                                    VkSubresourceLayout *layout) {
    const __vkImage *img = __vk_FromHandle<const __vkImage>(image);
    const __vkImageLevel &lv = img->levels[sub->mipLevel];
    // Layers follow each other at sliceSize steps within a level: with slices of 65536 bytes,
    // layer 3 starts 196608 bytes after the level. size below covers the whole level, not one
    // layer.
    layout->offset = lv.levelOffset + lv.sliceSize * sub->arrayLayer;
    layout->size = lv.levelSize;
    layout->rowPitch = lv.rowPitch;
    layout->arrayPitch = img->createInfo.arrayLayers >= 2 ? lv.sliceSize : 0;
    layout->depthPitch = img->createInfo.imageType == VK_IMAGE_TYPE_3D ? lv.sliceSize : 0;
    const int32_t plane = __vk_GetPlaneIndex(sub->aspectMask);
    // For a plane aspect the plane's offset is added to that of the layer, and size and pitch
    // become the plane's. A negative index or a format that is not multi-planar keeps the values
    // above.
    if (plane >= 0 && img->ycbcrInfo.multiPlanar) {
        layout->offset += lv.planeOffset[plane];
        layout->size = lv.planeSize[plane];
        layout->rowPitch = lv.planePitch[plane];
    }
}
