/* Tile-status surfaces: sizing per level and layer from the chip's tile
 * geometry, allocation as locked video-memory nodes, the compression
 * format the GPU uses for the image's storage format, and the state an
 * exported tile-status descriptor learns through the kernel. */
#include "vk_tile_status.h"

#include <cstring>

#include "gpu_hw.h"
#include "kal_gpu.h"

#include "vk_device.h"
#include "vk_image.h"

namespace {

/* The packed depth storage formats (HW_INTERNAL_FORMAT_D24S8, _X8D24) have
 * their own fast-clear value. */
constexpr uint32_t kDepthClearValue = 0xFFFFFF00u;
/* Allocation of a tile-status surface. */
constexpr uint32_t kSurfaceAlignment = 64;
constexpr uint32_t kSurfaceFlags = 1;
/* Extra bytes the GPU reads past a surface: with compressed tile status,
 * and on the chips that read ahead. */
constexpr uint64_t kCompressedExtra = 128;
// These are byte counts added to a surface's allocation. The read-ahead is added after rounding
// and stays out of the recorded size, while the two revision R3 amounts are added before rounding
// and subtracted again from the recorded size.
constexpr uint64_t kM1R2ReadAhead = 128;
constexpr uint64_t kM1R3Extra = 0x400;
constexpr uint64_t kM1R3ExtraApp50 = 0x3000;
/* Applications with their own handling. */
constexpr uint32_t kAppTileFill = 129;
// On model M1 revision R3 this application gets 0x3000 extra bytes a surface instead of 0x400.
constexpr uint32_t kAppLargeTileStatus = 50;

// A device without a feature record counts as having no features, so callers need no null test of
// their own.
bool feature(const qxsCHIP_FEATURE_RECORD *row, hw_feature f) {
    return row != nullptr && qxChipFlag(row, f) != 0;
}

bool chipIs(const __vkDevice *dev, uint32_t model, uint32_t revision) {
    return dev->row3d != nullptr && dev->row3d->chipModel == model &&
           dev->row3d->chipRevision == revision;
}

// Works by division, so a need not be a power of two, but it must not be 0. For example 300
// rounded to 256 gives 555 / 256 * 256 = 512.
uint64_t roundUp(uint64_t v, uint64_t a) {
    return (v + a - 1) / a * a;
}

// An image created with its own callbacks has its records allocated and freed through them,
// otherwise through the device's. Allocation and release must make the same choice, so both ask
// here. The result refers into the image or the device and lives no longer than they do.
const VkAllocationCallbacks &ownerAllocator(const __vkDevice *dev, const __vkImage *image) {
    return image->allocator.pfnAllocation != nullptr ? image->allocator : dev->allocator;
}

// The zero fill matters: release() takes a node handle of 0 to mean that no surface was made, so a
// half-built entry array can be released at any point.
void *allocate(const VkAllocationCallbacks &a, size_t bytes) {
    void *p = a.pfnAllocation(a.pUserData, bytes, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    if (p != nullptr)
        std::memset(p, 0, bytes);
    return p;
}

/* Unlocks and releases every surface of a record and frees it. */
void release(__vkDevice *dev, __vkTileStatus *ts, const VkAllocationCallbacks &a) {
    // The array is null when its own allocation failed; then only the record is freed.
    if (ts->entries != nullptr) {
        const uint64_t n = uint64_t{ts->levelCount} * ts->layerCount;
        for (uint64_t i = 0; i < n; ++i) {
            __vkTileStatusEntry &e = ts->entries[i];
            if (e.node.handle == 0)
                continue;
            // A locked node is unlocked before it is destroyed. A node that was created but whose
            // lock failed has no lock to undo and goes straight to destruction.
            if (e.node.lockCount > 0)
                (void)__vki_UnlockSurfNode(dev, &e.node);
            (void)__vki_DestroySurfNode(dev, &e.node);
        }
        a.pfnFree(a.pUserData, ts->entries);
    }
    a.pfnFree(a.pUserData, ts);
}

/* Fill value of new surfaces: what the GPU reads as "tile not yet written"
 * for the one application that samples before it renders. */
uint32_t initialFillValue(const __vkDevice *dev) {
    // Other applications, and devices with tile status switched off, start from zeroed surfaces.
    if (__vki_DeviceApplicationId(dev) != kAppTileFill || !dev->tileStatus)
        return 0;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    if (feature(row, HW_FEATURE_WIDE_TILES) && feature(row, HW_FEATURE_MSAA_TS_COMPRESS_ALT))
        return HW_TS_UNWRITTEN;
    if (!feature(row, HW_FEATURE_WIDE_TILES) && feature(row, HW_FEATURE_TS_WIDE_HALF))
        return HW_TS_CLEAR_2BIT;
    return HW_TS_CLEAR_4BIT;
}

/* Bytes of tile status the GPU needs for base bytes of image memory,
 * before the chip's extras; 0 for none. */
uint64_t surfaceBytes(const __vkDevice *dev, const __vkImage *image, uint64_t base) {
    // The divisor depends on the chip and the image. For 65536 bytes of image memory, wide tiles
    // give 256 bytes, or 128 with compression option 2. Without wide tiles the result is 512, or
    // 256 with the wide-half feature.
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    if (feature(row, HW_FEATURE_WIDE_TILES))
        return base >> (image->compressionOption == 2 ? 9 : 8);
    uint64_t size = base >> (feature(row, HW_FEATURE_TS_WIDE_HALF) ? 8 : 7);
    // Only chips without wide tiles get here: a multisampled image needs a quarter, so 512 bytes
    // become 128. A small base can shift down to 0, and the caller then makes no surface.
    if (image->createInfo.samples > VK_SAMPLE_COUNT_1_BIT)
        size >>= 2;
    return size;
}

// Creates, locks and fills one surface, and writes the addresses into the entry only when all of
// that worked. On failure it cleans nothing up: the node stays in the entry, and the caller's
// release() of the whole record disposes of it.
VkResult makeEntry(__vkDevice *dev, __vkTileStatusEntry *e, uint64_t size, uint32_t fillValue) {
    uint64_t extra = 0;
    if (chipIs(dev, QX_CHIP_MODEL_M1, QX_CHIP_REV_R3))
        extra =
            __vki_DeviceApplicationId(dev) == kAppLargeTileStatus ? kM1R3ExtraApp50 : kM1R3Extra;
    if (dev->compressedTileStatus)
        size += kCompressedExtra;
    // With 300 bytes, compressed tile status, the 0x400 extra and no blit engine: 300 + 128 + 1024
    // = 1452, rounded up to 1536. With the blit engine a multiple of 4 is enough.
    size = roundUp(size + extra, feature(dev->row3d, HW_FEATURE_BLT_ENGINE) ? 4 : 256);
    const uint64_t bytes =
        size + (chipIs(dev, QX_CHIP_MODEL_M1, QX_CHIP_REV_R2) ? kM1R2ReadAhead : 0);
    VkResult r = __vki_CreateSurfNode(dev, &e->node, bytes, kSurfaceAlignment, kSurfaceFlags);
    if (r != VK_SUCCESS)
        return r;
    uint32_t gpu = 0;
    void *cpu = nullptr;
    r = __vki_LockSurfNode(dev, &e->node, &gpu, &cpu);
    if (r != VK_SUCCESS)
        return r;
    // The fill runs over the node's size, not the size computed here. Without a CPU mapping the
    // surface keeps whatever contents it has.
    if (cpu != nullptr) {
        uint32_t *words = static_cast<uint32_t *>(cpu);
        for (uint64_t i = 0; i < e->node.size / 4; ++i)
            words[i] = fillValue;
    }
    e->gpuAddress = gpu;
    e->cpuPointer = cpu;
    // Both values of extra are multiples of 256, so subtracting after the rounding leaves a size
    // that is still aligned: 1536 - 1024 = 512 in the example above.
    e->size = size - extra;
    return VK_SUCCESS;
}

} // namespace

// The result depends on the storage format and the chip's features, for stencil also on the sample
// count. Without the tile-status compression feature every format gives -1.
int32_t __vki_TileStatusCompressionFormat(const __vkDevice *dev, uint32_t storageFormat,
                                          uint32_t samples) {
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    if (!feature(row, HW_FEATURE_TS_COMPRESSION))
        return -1;
    switch (storageFormat) {
    case VK_FORMAT_R5G6B5_UNORM_PACK16:
        return 2;
    case VK_FORMAT_A1R5G5B5_UNORM_PACK16:
        return 1;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R8G8B8A8_SINT:
        return 3;
    case VK_FORMAT_D16_UNORM:
        // Any one of the three features is enough for 16-bit depth.
        return (feature(row, HW_FEATURE_TS_D16_COMPRESS) ||
                feature(row, HW_FEATURE_TS_D16_COMPRESS_ALT) || feature(row, HW_FEATURE_WIDE_TILES))
                   ? 8
                   : -1;
    case VK_FORMAT_S8_UINT:
        // Stencil needs both the feature and at least two samples.
        return (feature(row, HW_FEATURE_TS_S8_COMPRESS) && samples >= 2) ? 9 : -1;
    case 194:
        return dev->switchA ? -1 : 0;
    case HW_INTERNAL_FORMAT_D24S8:
        return 5;
    case HW_INTERNAL_FORMAT_X8D24:
        return 6;
    default:
        return -1;
    }
}

void __vki_SetTileStatusCompression(const __vkDevice *dev, const __vkImage *image,
                                    __vkTileStatus *ts, int depthStencilRule) {
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    const uint32_t storage = image->formatInfo.words[__VK_FI_STORAGE];
    const uint32_t samples = image->createInfo.samples;
    const bool multisampled = samples >= 2;
    ts->compressionFormat = __vki_TileStatusCompressionFormat(dev, storage, samples);
    bool compressed;
    // Depth-stencil images under the rule are judged by storage format and features, and compress
    // only when multisampled. The compression format found above is not consulted in this branch.
    if (depthStencilRule &&
        (image->createInfo.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
        if (storage == VK_FORMAT_D16_UNORM)
            compressed = !feature(row, HW_FEATURE_TS_D16_COMPRESS);
        else if (storage == VK_FORMAT_S8_UINT)
            compressed = feature(row, HW_FEATURE_TS_S8_COMPRESS) && multisampled &&
                         !feature(row, HW_FEATURE_MSAA_TS_COMPRESS_ALT);
        else
            compressed = true;
        compressed = compressed && multisampled;
    } else {
        // Without the rule a depth-stencil image is never compressed. Other images need a
        // compression format, and a single-sampled one also needs a chip with wide tiles.
        compressed = !(image->createInfo.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) &&
                     ts->compressionFormat != -1 &&
                     (multisampled || feature(row, HW_FEATURE_WIDE_TILES));
    }
    // This comes last because it overrides both branches: on such a chip multisampled images stay
    // uncompressed unless the keep feature is present.
    if (multisampled && feature(row, HW_FEATURE_TS_D16_COMPRESS) &&
        !feature(row, HW_FEATURE_TS_MSAA_COMPRESS_KEEP))
        compressed = false;
    ts->compressed = compressed ? 1 : 0;
}

VkResult __vki_AllocateTileStatus(__vkDevice *dev, __vkImage *image, int second) {
    // The value -1 equals VK_ERROR_OUT_OF_HOST_MEMORY, so a caller cannot tell an unbound image
    // from a failed allocation.
    if (image->memory == nullptr)
        return static_cast<VkResult>(-1);
    __vkTileStatus **slot = second ? &image->tileStatus2 : &image->tileStatus;
    // Remaking one record drops both of them. The old ones go before the tests below, so an image
    // that no longer qualifies ends up with null pointers rather than stale records.
    if (*slot != nullptr) {
        const VkAllocationCallbacks &owner = ownerAllocator(dev, image);
        __vki_FreeTileStatus(dev, image->tileStatus, &owner);
        __vki_FreeTileStatus(dev, image->tileStatus2, &owner);
        image->tileStatus = image->tileStatus2 = nullptr;
    }
    const VkImageCreateInfo &ci = image->createInfo;
    if (!dev->compressedTileStatus && !dev->tileStatus)
        return VK_SUCCESS;
    if (image->tilingMode < __VK_TILING_TILED || image->tileStatusDisabled)
        return VK_SUCCESS;
    // Several GPUs rule out tile status only when the device has no compressed tile status.
    if (!dev->compressedTileStatus && __vki_DeviceIsMultiGpu(dev))
        return VK_SUCCESS;
    if (!(ci.usage &
          (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)))
        return VK_SUCCESS;
    const __vkFormatInfo &f = image->formatInfo;
    if (f.words[__VK_FI_PARTS] > 1 || f.words[__VK_FI_BITS] > 32 ||
        !(feature(dev->row3d, HW_FEATURE_BLT_ENGINE) ||
          feature(dev->row3d, HW_FEATURE_WIDE_TILES)) ||
        ci.extent.depth > 64)
        return VK_SUCCESS;
    /* The level records size every surface. */
    if (image->levels == nullptr || ci.mipLevels == 0 || ci.arrayLayers == 0)
        return VK_SUCCESS;

    // Each depth slice counts as a layer, and depth 0 counts as 1. A 3D image of depth 16 with 5
    // levels gets 16 x 5 = 80 entries.
    const uint64_t layers = uint64_t{ci.arrayLayers} * (ci.extent.depth < 2 ? 1 : ci.extent.depth);
    const uint64_t count = layers * ci.mipLevels;
    // The bound is tested before anything is allocated, as the count sizes the entry array.
    if (count > __VK_MAX_TILE_STATUS_ENTRIES)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    const VkAllocationCallbacks &a = ownerAllocator(dev, image);
    __vkTileStatus *ts = static_cast<__vkTileStatus *>(allocate(a, sizeof(__vkTileStatus)));
    if (ts == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    ts->levelCount = ci.mipLevels;
    ts->layerCount = static_cast<uint32_t>(layers);
    ts->compressionFormat = -1;
    ts->entries =
        static_cast<__vkTileStatusEntry *>(allocate(a, sizeof(__vkTileStatusEntry) * count));
    if (ts->entries == nullptr) {
        release(dev, ts, a);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }

    ts->fillValue = initialFillValue(dev);
    const uint32_t storage = f.words[__VK_FI_STORAGE];
    for (uint32_t l = 0; l < ts->levelCount; ++l) {
        const __vkImageLevel &lv = image->levels[l];
        // The second record is sized from the level's overrun slice, the first from its ordinary
        // slice. One size serves all layers of the level.
        const uint64_t size = surfaceBytes(dev, image, second ? lv.overrunSlice : lv.sliceSize);
        for (uint32_t k = 0; k < ts->layerCount; ++k) {
            __vkTileStatusEntry &e = ts->entries[k + uint64_t{l} * ts->layerCount];
            if (storage == HW_INTERNAL_FORMAT_D24S8 || storage == HW_INTERNAL_FORMAT_X8D24)
                e.fastClearValue[0] = kDepthClearValue;
            /* A 3D image's smaller levels have fewer slices than its
             * entries a level: those past the level's depth describe no
             * surface (their fills would reach past the image). */
            const bool pastDepth = ci.imageType == VK_IMAGE_TYPE_3D && k >= lv.layersOrDepth;
            if (size == 0 || pastDepth)
                continue;
            const VkResult r = makeEntry(dev, &e, size, ts->fillValue);
            // Releasing the record also releases the surfaces made for earlier levels and layers,
            // so a failure leaves the image without this record.
            if (r != VK_SUCCESS) {
                release(dev, ts, a);
                return r;
            }
        }
    }
    // The value was needed only while the surfaces were filled; the finished record carries 0.
    ts->fillValue = 0;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    ts->clearValue = (feature(row, HW_FEATURE_TS_WIDE_HALF) && !feature(row, HW_FEATURE_WIDE_TILES))
                         ? HW_TS_CLEAR_2BIT
                         : HW_TS_CLEAR_4BIT;
    // The image gets the record only after this last step, so it never points to a partly built
    // one.
    __vki_SetTileStatusCompression(dev, image, ts, 1);
    *slot = ts;
    return VK_SUCCESS;
}

void __vki_FreeTileStatus(__vkDevice *dev, __vkTileStatus *ts,
                          const VkAllocationCallbacks *allocator) {
    if (ts == nullptr)
        return;
    release(dev, ts, allocator != nullptr ? *allocator : dev->allocator);
}

// The conversion to unsigned turns -1 into 0xFFFFFFFF, so a single comparison rejects negative
// values as well as those past the table's end.
uint32_t __vki_MapCompressionFormat(int32_t format) {
    static const uint8_t kFormats[] = {7, 9, 11, 0, 1, 12, 13, 18, 14, 19};
    const uint32_t i = static_cast<uint32_t>(format);
    return i < sizeof kFormats ? kFormats[i] : HW_REQ_TILE_STATUS_STATE_COMPRESSION_FORMAT_NONE;
}

void __vki_SendTileStatusState(const __vkImage *image) {
    const __vkTileStatus *ts = image->tileStatus;
    if (ts == nullptr || ts->entries == nullptr || image->fd == -1)
        return;
    // The request describes level 0, layer 0 only.
    const __vkTileStatusEntry &first = ts->entries[0];
    hw_req_tile_status_state req{};
    req.command = HW_REQ_TILE_STATUS_STATE_CODE;
    req.node_handle = first.node.handle;
    req.fd = static_cast<uint32_t>(image->fd);
    req.enabled = 1;
    req.fast_clear_value[0] = first.fastClearValue[0];
    req.fast_clear_value[1] = first.fastClearValue[1];
    req.compressed = ts->compressed;
    req.compression_format = __vki_MapCompressionFormat(ts->compressionFormat);
    /* The descriptor's owner polls the state; a failed request changes
     * nothing the clear did. */
    (void)qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, &req, HW_REQ_TILE_STATUS_STATE_IN_SIZE, &req,
                              HW_REQ_TILE_STATUS_STATE_OUT_SIZE);
}
