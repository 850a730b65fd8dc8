/* Image clears (chip slot 5) and copies (slot 6) on the resolve engine of
 * chips without the BLT engine; what the engine cannot do goes to the
 * compute path (compute clears, compute blits). */
#include <cstring>

#include "gpu_hw.h"

#include "varno5_blit_kernel.h"
#include "varno5_blt.h"
#include "varno5_chip.h"
#include "varno5_clear_value.h"
#include "varno5_cmd.h"
#include "varno5_resolve.h"
#include "varno5_resolve_internal.h"
#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_format.h"
#include "vk_image.h"
#include "vk_tile_status.h"

VkResult varno5_computeClear(__vkCommandBuffer *cb, const VkClearColorValue *value,
                             const __vkTransferLocation *dst);

using varno5_blt::Words;
using namespace varno2_rs;

namespace {

uint32_t partsOf(const __vkFormatInfo *info) {
    return info == nullptr || info->words[__VK_FI_PARTS] == 0 ? 1u : info->words[__VK_FI_PARTS];
}

uint32_t bitsOf(uint32_t format) {
    const __vkFormatInfo *i = __vk_GetVkFormatInfo(static_cast<VkFormat>(format));
    return i == nullptr ? 0u : i->words[__VK_FI_BITS] / partsOf(i);
}

bool blockCompressed(uint32_t format) {
    const __vkFormatInfo *i = __vk_GetVkFormatInfo(static_cast<VkFormat>(format));
    return i != nullptr && i->words[__VK_FI_COMPRESSED] != 0;
}

/* "Tiled" for the engine: super-tiled, or tiled without block compression. */
bool engineTiled(const __vkImage *image) {
    if (image->tilingMode == __VK_TILING_TILED_64)
        return true;
    return image->tilingMode == __VK_TILING_TILED &&
           image->formatInfo.words[__VK_FI_COMPRESSED] == 0;
}

/* The tile-status entry of a level and layer, or NULL. */
__vkTileStatusEntry *entryOf(__vkImage *image, uint32_t level, uint32_t layer) {
    __vkTileStatus *ts = image->tileStatus;
    if (ts == nullptr || level >= ts->levelCount || layer >= ts->layerCount)
        return nullptr;
    __vkTileStatusEntry *e = &ts->entries[layer + level * ts->layerCount];
    return e->gpuAddress != 0 ? e : nullptr;
}

/* The engine's stride word of a surface: the row pitch (of a tile row, four
 * sample rows, when tiled), the super-tiled bit and, with feature 0x219.7,
 * the tiling sub-mode bits. */
uint32_t strideWord(const __vkDevice *device, const __vkImage *image, uint64_t pitch, bool tiled,
                    bool superTiled) {
    uint32_t ext = 0;
    if (image != nullptr && varno5_feature(device->row3d, HW_FEATURE_WIDE_TILES)) {
        if (image->tilingMode == 4)
            ext = hw_rs_src_stride_sub_mode(HW_RS_SRC_STRIDE_SUB_MODE_TILING_4);
        else if (image->tilingMode == 0x44)
            ext = hw_rs_src_stride_sub_mode(HW_RS_SRC_STRIDE_SUB_MODE_TILING_44);
    }
    return ext | hw_rs_src_stride_super_tiled(superTiled ? 1u : 0u) |
           hw_rs_src_stride_pitch(static_cast<uint32_t>(pitch << (tiled ? 2 : 0)));
}

/* The format a clear packs its value in: the resident format. */
uint32_t clearFormat(const __vkDevice *device, const __vkImage *image) {
    if (const uint32_t own = varno5_keptOwnOrder(device, image))
        return own;
    const uint32_t storage = image->formatInfo.words[__VK_FI_STORAGE];
    return storage != 0 ? storage : static_cast<uint32_t>(image->createInfo.format);
}

} // namespace

VkResult varno2_clearImageWithRS(__vkCommandBuffer *cb, __vkImage *image,
                                 const __vkClearRange *range, const VkClearValue *clearValue,
                                 const VkRect2D *rect) {
    __vkDevice *device = cb->device;
    if (image == nullptr || image->memory == nullptr || image->levels == nullptr ||
        range->mipLevel >= image->createInfo.mipLevels)
        return VK_ERROR_INITIALIZATION_FAILED;
    const __vkImageLevel &lv = image->levels[range->mipLevel];
    const uint32_t sx = image->samplesAcross != 0 ? image->samplesAcross : 1u;
    const uint32_t sy = image->samplesDown != 0 ? image->samplesDown : 1u;
    const uint32_t format = clearFormat(device, image);
    const uint32_t bpp = bitsOf(format) != 0 ? bitsOf(format) : bitsOf(image->createInfo.format);
    const bool eightBit = bpp == 8;

    /* 1. The rectangle reaches the aligned level size at the right and
     * bottom edges; negative offsets are clamped. */
    int64_t x = rect->offset.x, y = rect->offset.y;
    int64_t width = rect->extent.width, height = rect->extent.height;
    if (x + width >= lv.width)
        width = static_cast<int64_t>(lv.alignedWidth / sx) - x;
    if (y + height >= lv.height)
        height = static_cast<int64_t>(lv.alignedHeight / sy) - y;
    if (x < 0) {
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    if (width <= 0 || height <= 0)
        return VK_SUCCESS;

    /* 2. What the engine can do. */
    const bool tiled = engineTiled(image);
    const bool superTiled = image->tilingMode == __VK_TILING_TILED_64;
    uint32_t align = 4;
    if (image->tilingMode == __VK_TILING_LINEAR)
        align = eightBit ? 32u : 16u;
    else if (image->tilingMode == __VK_TILING_TILED)
        align = eightBit ? 8u : 4u;
    const bool engine = x % align == 0 && y % 4 == 0 && width % (eightBit ? 32 : 16) == 0 &&
                        height % (eightBit ? 8 : 4) == 0 && (!eightBit || tiled) &&
                        !(eightBit && x == 8 && y <= 0 && width == 32 && height == 64);
    __vkTileStatusEntry *entry = entryOf(image, range->mipLevel, range->arrayLayer);
    const uint32_t parts = lv.partCount != 0 ? lv.partCount : 1u;
    const uint64_t first = image->memory->gpuAddress + image->bindOffset + lv.levelOffset +
                           lv.sliceSize * range->arrayLayer;
    const VkImageSubresourceRange layer = {range->aspectMask, range->mipLevel, 1, range->arrayLayer,
                                           1};
    VkResult r = VK_SUCCESS;
    if (!engine) {
        if (entry != nullptr) {
            if (device->tileStatus != 0)
                for (uint32_t i = 0; i < parts && r == VK_SUCCESS; ++i)
                    r = varno5_helper_InsertImgTarget(
                        device, static_cast<uint32_t>(first + lv.layerSize * i));
            if (r == VK_SUCCESS)
                r = varno2_decompressTileStatus(cb, image, &layer);
            if (r != VK_SUCCESS)
                return r;
        }
        __vkTransferLocation dst{};
        dst.kind = __VK_TRANSFER_IMAGE;
        dst.image = image;
        dst.aspectMask = range->aspectMask;
        dst.mipLevel = range->mipLevel;
        dst.arrayLayer = range->arrayLayer;
        dst.x = static_cast<int32_t>(x);
        dst.y = static_cast<int32_t>(y);
        /* The compute clear writes texels of the level, not its padding. */
        dst.width = static_cast<uint32_t>(x + width > lv.width ? lv.width - x : width);
        dst.height = static_cast<uint32_t>(y + height > lv.height ? lv.height - y : height);
        dst.depth = 1;
        return varno5_computeClear(cb, &clearValue->color, &dst);
    }

    const AddressLimit l = addressLimitOf(device);
    const bool full = x == 0 && y == 0 && x + width >= lv.width && y + height >= lv.height;
    for (uint32_t part = 0; part < parts; ++part) {
        uint32_t value[2] = {0, 0};
        uint64_t bitMask = 0, byteMask = 0;
        r = __vkComputeClearVal(format, range->aspectMask, clearValue, part, value, &bitMask,
                                &byteMask);
        if (r != VK_SUCCESS)
            return r;
        const uint32_t address = static_cast<uint32_t>(first + lv.layerSize * part);
        Words w;
        if (entry != nullptr && full && bitMask == ~0ull) {
            /* 4. Fast clear: the tile status alone records the value. The
             * buffer is filled from byte 0 with the marker of fast-cleared
             * tiles in every tile-status mode (a part left unmarked would
             * keep stale samples). */
            w.load(HW_FE_CACHE_FLUSH, 3);
            r = flush(device, w, 0x200);
            if (r == VK_SUCCESS)
                r = fillLinear(w, l, entry->gpuAddress, 0, static_cast<uint32_t>(entry->size),
                               image->tileStatus->clearValue);
            if (r == VK_SUCCESS && device->tileStatus != 0)
                r = varno5_helper_InsertImgTarget(device, address);
            if (r != VK_SUCCESS)
                return r;
            w.patches.push_back(Words::Patch{Words::kNoWord,
                                             0,
                                             3,
                                             address,
                                             image->tileStatus->compressed == 0 ? 1u : 0u,
                                             {value[0], value[1]},
                                             Words::kNoWord,
                                             0});
            r = w.commit(cb);
            if (r != VK_SUCCESS)
                return r;
            entry->fastClearValue[0] = value[0];
            entry->fastClearValue[1] = value[1];
            /* A target bound with the old value would read its cleared
             * tiles as that value: the targets are bound again before the
             * next draw. */
            cb->pass.renderTargetDirty = 1;
            return VK_SUCCESS;
        }
        if (entry != nullptr) {
            /* 5. A partial clear: the tiles become plain first; a failed
             * decompression ends the clear. */
            if (device->tileStatus != 0)
                r = varno5_helper_InsertImgTarget(device, address);
            if (r == VK_SUCCESS)
                r = varno2_decompressTileStatus(cb, image, &layer);
            if (r != VK_SUCCESS)
                return r;
        }
        /* 6. The words. */
        uint32_t code = HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8;
        if (bpp == 8)
            code = HW_RS_CONFIG_SRC_FORMAT_BYTE;
        else if (bpp == 16)
            code = HW_RS_CONFIG_SRC_FORMAT_X4R4G4B4;
        else if (bpp == 64)
            code = HW_RS_CONFIG_SRC_FORMAT_QWORD;
        const uint32_t t = tiled ? 1u : 0u;
        w.load(HW_RS_CONFIG, hw_rs_config_src_tiled(t) | hw_rs_config_dst_format(code) |
                                 hw_rs_config_dst_tiled(t) | hw_rs_config_src_format(code));
        dither(w);
        w.load(HW_RS_DST_STRIDE, strideWord(device, image, lv.rowPitch, tiled, superTiled));
        w.load(HW_RS_SRC_STRIDE, hw_rs_src_stride_multisample(image->sampleCount == 4 ? 1u : 0u));
        w.load64(HW_RS_CLEAR_VALUE, value[0], value[1]);
        /* Four byte enables of each half of the pattern. */
        const uint32_t enables = static_cast<uint32_t>(byteMask & 0xFu) |
                                 static_cast<uint32_t>((byteMask >> 32) & 0xFu) << 4;
        w.load(HW_RS_CLEAR_CONTROL, hw_rs_clear_control_enables(enables) |
                                        hw_rs_clear_control_mode(HW_RS_CLEAR_CONTROL_MODE_CLEAR));
        w.load(HW_RS_EXTRA, HW_RS_EXTRA_CLEAR_COPY__MASK);
        w.load(HW_RS_DST_ADDRESS, address);
        loadEnd(w, l, HW_RS_DST_END, static_cast<uint32_t>(address + lv.sliceSize - 1));
        w.load(HW_RS_WINDOW, hw_rs_window_width(static_cast<uint32_t>(width) * sx) |
                                 static_cast<uint32_t>(height) * sy << HW_RS_WINDOW_HEIGHT__SHIFT);
        /* The clear's rows start at multiples of four. */
        w.load(HW_RS_ORIGIN, hw_rs_origin_x(static_cast<uint32_t>(x) * sx) |
                                 hw_rs_origin_y(static_cast<uint32_t>(y) * sy & ~3u));
        w.load(HW_RS_MODE, HW_RS_MODE_CONVERT);
        w.load(HW_FE_CACHE_FLUSH, hw_fe_cache_flush_color(1));
        if ((image->createInfo.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0)
            w.load(HW_FE_CACHE_FLUSH, hw_fe_cache_flush_depth(1));
        w.load(HW_RS_KICK, HW_RS_KICK_GO);
        afterKick(w, l);
        r = w.commit(cb);
        if (r != VK_SUCCESS)
            return r;
    }
    return VK_SUCCESS;
}

namespace {

/* One side of a resolve-engine copy. */
struct RsSide {
    bool image;
    uint64_t address;
    uint64_t range; /* bytes the engine may touch from address */
    uint64_t pitch;
    uint64_t partSize;
    uint32_t format, parts, bits;
    bool tiled, superTiled, msaa, layout2;
    bool misaligned;
    uint32_t sx, sy;
    int32_t x, y;
    uint32_t width, height;
    __vkTileStatusEntry *ts;
    const __vkImage *img;
};

/* The format an image's memory is copied in. */
uint32_t copyFormat(const __vkDevice *device, const __vkImage *image, uint32_t aspect) {
    const uint32_t own = static_cast<uint32_t>(image->createInfo.format);
    if ((image->createInfo.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) != 0 && own == 3)
        return own;
    if (varno5_keptOwnOrder(device, image) != 0)
        return own;
    if (const __vkFormatInfo *plane = __vk_GetPlaneFormatInfo(image, aspect))
        if (plane->words[__VK_FI_STORAGE] != 0)
            return plane->words[__VK_FI_STORAGE];
    const uint32_t storage = image->formatInfo.words[__VK_FI_STORAGE];
    return storage != 0 ? storage : own;
}

VkResult imageSide(const __vkDevice *device, const __vkTransferLocation *loc, RsSide *s) {
    __vkImage *image = loc->image;
    if (image == nullptr || image->memory == nullptr || image->levels == nullptr ||
        loc->mipLevel >= image->createInfo.mipLevels)
        return VK_ERROR_INITIALIZATION_FAILED;
    const __vkImageLevel &lv = image->levels[loc->mipLevel];
    const int32_t plane = __vk_GetPlaneIndex(loc->aspectMask);
    const uint32_t pi = plane > 0 && plane < __VK_MAX_PLANES ? static_cast<uint32_t>(plane) : 0u;
    s->image = true;
    s->img = image;
    s->address = image->memory->gpuAddress +
                 __vk_GetPlaneOffset(image, loc->aspectMask, loc->mipLevel) + lv.levelOffset +
                 image->bindOffset + lv.sliceSize * loc->arrayLayer;
    s->range = lv.sliceSize;
    s->pitch = lv.planePitch[pi] != 0 ? lv.planePitch[pi] : lv.rowPitch;
    s->partSize = lv.layerSize;
    s->format = copyFormat(device, image, loc->aspectMask);
    s->parts = lv.partCount != 0 ? lv.partCount : 1u;
    s->bits = bitsOf(s->format);
    s->tiled = engineTiled(image);
    s->superTiled = image->tilingMode == __VK_TILING_TILED_64;
    s->msaa = image->sampleCount > 1;
    s->layout2 = image->sampleCount == 4;
    s->sx = image->samplesAcross != 0 ? image->samplesAcross : 1u;
    s->sy = image->samplesDown != 0 ? image->samplesDown : 1u;
    s->x = loc->x;
    s->y = loc->y;
    s->width = loc->width;
    s->height = loc->height;
    s->ts = entryOf(image, loc->mipLevel, loc->arrayLayer);
    return VK_SUCCESS;
}

/* A buffer side, read in the format of the image on the other side. */
VkResult bufferSide(const __vkDevice *device, const __vkTransferLocation *loc,
                    const __vkTransferLocation *other, RsSide *s) {
    const __vkBuffer *buffer = loc->buffer;
    if (buffer == nullptr || buffer->memory == nullptr || other->image == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    s->image = false;
    s->address = buffer->memory->gpuAddress + buffer->memoryOffset + loc->offset;
    s->range = buffer->createInfo.size > loc->offset ? buffer->createInfo.size - loc->offset : 0;
    /* The buffer holds texels in the image's own format; the engine swaps
     * red and blue where the image's memory keeps another order. */
    s->format = __vk_GetPlaneFormatInfo(other->image, other->aspectMask) != nullptr
                    ? copyFormat(device, other->image, other->aspectMask)
                    : static_cast<uint32_t>(other->image->createInfo.format);
    /* A stencil copy of D24S8 reads one byte a texel (the engine has no
     * such pair: it goes to the compute path). */
    if (s->format == VK_FORMAT_D24_UNORM_S8_UINT &&
        other->aspectMask == VK_IMAGE_ASPECT_STENCIL_BIT)
        s->format = VK_FORMAT_R8_UNORM;
    const __vkFormatInfo *info = __vk_GetVkFormatInfo(static_cast<VkFormat>(s->format));
    uint32_t rowBlocks = 0;
    varno5_blt::bufferPitch(s->format, loc->rowLength, loc->imageHeight, other->width,
                            other->height, &s->pitch, &s->partSize, &rowBlocks);
    s->parts = partsOf(info);
    s->bits = bitsOf(s->format);
    s->misaligned = rowBlocks % 16 != 0;
    s->sx = s->sy = 1;
    s->width = other->width;
    s->height = other->height;
    return VK_SUCCESS;
}

bool isSrgb(uint32_t f) {
    return f == VK_FORMAT_R8_SRGB || f == VK_FORMAT_R8G8_SRGB || f == VK_FORMAT_R8G8B8_SRGB ||
           f == VK_FORMAT_B8G8R8_SRGB || f == VK_FORMAT_R8G8B8A8_SRGB ||
           f == VK_FORMAT_B8G8R8A8_SRGB || f == VK_FORMAT_A8B8G8R8_SRGB_PACK32;
}

/* The resolve classes after whose compute resolve the colour cache is
 * flushed (HW_FE_CACHE_FLUSH := its SHADER field). */
bool resolveClass(uint32_t f) {
    return f == VK_FORMAT_R16_SFLOAT || f == VK_FORMAT_R16G16_SFLOAT || f == VK_FORMAT_R32_SFLOAT ||
           isSrgb(f) || f == VK_FORMAT_R8G8_UNORM || f == VK_FORMAT_R8G8_SNORM ||
           f == VK_FORMAT_R16_UNORM || f == VK_FORMAT_R16_SNORM;
}

} // namespace

VkResult varno2_copyImageWithRS(__vkCommandBuffer *cb, const __vkTransferLocation *src,
                                const __vkTransferLocation *dst, uint32_t rawCopy, VkFilter filter,
                                uint32_t, uint32_t resolveMode) {
    const bool srcImage = src->kind == __VK_TRANSFER_IMAGE;
    const bool dstImage = dst->kind == __VK_TRANSFER_IMAGE;
    if (!srcImage && !dstImage)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    __vkDevice *device = cb->device;
    RsSide s{}, d{};
    VkResult r = srcImage ? imageSide(device, src, &s) : bufferSide(device, src, dst, &s);
    if (r == VK_SUCCESS)
        r = dstImage ? imageSide(device, dst, &d) : bufferSide(device, dst, src, &d);
    if (r != VK_SUCCESS)
        return r;
    if (rawCopy != 0) {
        const uint32_t same = varno5_rawByteOrderFormat(src, dst, s.format, d.format);
        if (same != 0)
            s.format = same;
    }
    if (dstImage && d.ts != nullptr) {
        /* The destination's tiles become plain first: the engine writes
         * samples, and a copy over part of a tile that holds the fast-clear
         * value would lose the rest of it. A failed decompression ends the
         * copy for the same reason. */
        const VkImageSubresourceRange layer = {dst->aspectMask, dst->mipLevel, 1, dst->arrayLayer,
                                               1};
        r = varno2_decompressTileStatus(cb, dst->image, &layer);
        if (r != VK_SUCCESS)
            return r;
    }

    HwRsDesc sd{}, dd{};
    const VkResult sr = varno2_helper_convertHwRsDesc(s.format, &sd);
    const VkResult dr = varno2_helper_convertHwRsDesc(d.format, &dd);
    const bool msaaDiffers = srcImage && dstImage && s.msaa != d.msaa;
    bool compute = s.parts != d.parts || sr != VK_SUCCESS || dr != VK_SUCCESS;
    uint32_t computeRaw = rawCopy;
    if (rawCopy != 0 && msaaDiffers && d.bits >= 64) {
        compute = true;
        computeRaw = 0;
    }
    /* The engine copies in place: equal extents and offsets. */
    compute = compute || s.width != d.width || s.height != d.height || s.x != d.x || s.y != d.y;
    compute = compute || ((sd.generic != 0 || dd.generic != 0) && s.format != d.format);
    compute = compute || (s.format == 3 && d.format != 3);
    const bool eightBit = s.bits == 8 || d.bits == 8;
    for (const RsSide *e : {&s, &d})
        compute = compute || (static_cast<uint32_t>(e->x) * e->sx) % 4 != 0 ||
                  (static_cast<uint32_t>(e->y) * e->sy) % 4 != 0;
    compute = compute || s.width % (eightBit ? 32 : 16) != 0 || s.height % (eightBit ? 8 : 4) != 0;
    compute = compute || (s.bits == 8 && !(s.tiled && d.tiled));
    if (msaaDiffers) {
        for (uint32_t f : {76u, 83u, 100u})
            compute = compute || s.format == f || d.format == f;
        compute = compute || isSrgb(d.format) || d.format == 16 || d.format == 17 ||
                  d.format == 70 || d.format == 71;
        compute =
            compute || (s.format == 77 && d.format == 77) || (s.format == 70 && d.format == 70);
        /* The engine averages 8-bit components; wider samples would be
         * averaged as bytes, and so would the packed floats of
         * B10G11R11, which the engine knows by size only. */
        compute = compute || s.bits > 32 || s.format == VK_FORMAT_B10G11R11_UFLOAT_PACK32 ||
                  d.format == VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    }
    for (const RsSide *e : {&s, &d})
        compute = compute || (!e->tiled && e->address % 64 != 0) || e->misaligned;
    /* Pixels wider than 32 bits are copied as 32-bit pixel pairs or
     * quadruples, which keeps linear rows but not the tiled layouts. */
    compute = compute || (s.bits > 32 && (s.tiled || d.tiled));
    if (compute) {
        const __vkChipFuncTable *t = device->chipTable;
        if (t->computeBlit == nullptr)
            return VK_ERROR_FEATURE_NOT_PRESENT;
        r = t->computeBlit(cb, src, dst, computeRaw, nullptr, filter, resolveMode);
        if (r == VK_SUCCESS && msaaDiffers && (resolveClass(s.format) || resolveClass(d.format))) {
            Words w;
            w.load(HW_FE_CACHE_FLUSH, 0x20);
            r = w.commit(cb);
        }
        return r;
    }

    /* 3. Block-compressed destinations in blocks; wide pixels as 32-bit. */
    uint32_t x = static_cast<uint32_t>(s.x), y = static_cast<uint32_t>(s.y);
    uint32_t width = s.width, height = s.height;
    const __vkFormatInfo *dinfo = __vk_GetVkFormatInfo(static_cast<VkFormat>(d.format));
    if (blockCompressed(d.format) && dinfo != nullptr) {
        const uint32_t bw =
            dinfo->words[__VK_FI_BLOCK_WIDTH] != 0 ? dinfo->words[__VK_FI_BLOCK_WIDTH] : 1u;
        const uint32_t bh =
            dinfo->words[__VK_FI_BLOCK_HEIGHT] != 0 ? dinfo->words[__VK_FI_BLOCK_HEIGHT] : 1u;
        x /= bw;
        width = (width + bw - 1) / bw;
        y /= bh;
        height = (height + bh - 1) / bh;
    }
    uint32_t sCode = sd.format, dCode = dd.format;
    if (s.bits == 64 || s.bits == 128) {
        const uint32_t k = s.bits / 32;
        x *= k;
        width *= k;
        sCode = dCode = HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8;
    }

    const AddressLimit l = addressLimitOf(device);
    Words w;
    r = flush(device, w, 0x180);
    if (r != VK_SUCCESS)
        return r;
    const uint32_t integer = (sd.integer != 0 || (resolveMode & 1u) != 0) ? 1u : 0u;
    for (uint32_t part = 0; part < s.parts; ++part) {
        const uint32_t sa = static_cast<uint32_t>(s.address + s.partSize * part);
        const uint32_t da = static_cast<uint32_t>(d.address + d.partSize * part);
        if (s.range == 0 || d.range == 0)
            return VK_ERROR_INITIALIZATION_FAILED;
        if (s.ts != nullptr) {
            w.load(HW_RS_TS_ADDRESS, s.ts->gpuAddress);
            w.load(HW_RS_TS_SURFACE, sa);
            w.load(HW_RS_TS_VALUE_LOW, s.ts->fastClearValue[0]);
            const size_t lowAt = w.v.size() - 1;
            w.load(HW_RS_TS_VALUE_HIGH, s.ts->fastClearValue[1]);
            w.patches.push_back(Words::Patch{lowAt,
                                             HW_RS_TS_VALUE_LOW,
                                             6,
                                             sa,
                                             0,
                                             {s.ts->fastClearValue[0], s.ts->fastClearValue[1]},
                                             w.v.size() - 1,
                                             HW_RS_TS_VALUE_HIGH});
            w.load(HW_RS_SRC_TS_ENABLE, 2);
        } else {
            w.load(HW_RS_SRC_TS_ENABLE, 0);
        }
        /* Downsampling in x and in y. */
        const uint32_t downsample = s.msaa && !d.msaa ? 3u : 0u;
        w.load(HW_RS_CONFIG, hw_rs_config_swap(sd.swap ^ dd.swap) | hw_rs_config_dst_format(dCode) |
                                 hw_rs_config_src_tiled(s.tiled ? 1u : 0u) |
                                 hw_rs_config_dst_tiled(d.tiled ? 1u : 0u) |
                                 hw_rs_config_downsample(downsample) |
                                 hw_rs_config_src_format(sCode));
        w.load(HW_RS_SRC_STRIDE, strideWord(device, s.img, s.pitch, s.tiled, s.superTiled) |
                                     hw_rs_src_stride_multisample(s.layout2 ? 1u : 0u));
        w.load(HW_RS_DST_STRIDE, strideWord(device, d.img, d.pitch, d.tiled, d.superTiled));
        dither(w);
        w.load(HW_RS_CLEAR_CONTROL, 0);
        w.load(HW_RS_EXTRA, HW_RS_EXTRA_CLEAR_COPY__MASK);
        w.load(HW_RS_SRC_ADDRESS, sa);
        w.load(HW_RS_DST_ADDRESS, da);
        if (l.endRegisters) {
            w.load(HW_RS_SRC_END, static_cast<uint32_t>(sa + s.range - 1));
            w.load(HW_RS_DST_END, static_cast<uint32_t>(da + d.range - 1));
        } else if (l.flag) {
            w.load(HW_FE_ADDRESS_LIMIT, HW_FE_ADDRESS_LIMIT_ROBUST_RS);
        }
        w.load(HW_RS_WINDOW, hw_rs_window_width(width * s.sx) | (height * s.sy)
                                                                    << HW_RS_WINDOW_HEIGHT__SHIFT);
        w.load(HW_RS_ORIGIN, hw_rs_origin_x(x * s.sx) | hw_rs_origin_y(y * s.sy));
        w.load(HW_RS_MODE, integer != 0 ? HW_RS_MODE_INTEGER : HW_RS_MODE_CONVERT);
        w.load(HW_FE_CACHE_FLUSH, hw_fe_cache_flush_color(1));
        w.load(HW_RS_KICK, HW_RS_KICK_GO);
        afterKick(w, l);
    }
    r = w.commit(cb);
    /* The copy loaded the tile-status control word that render target 0
     * and the depth target share with the engine (and, from a source with
     * tile status, their tile-status buffer, surface and fast-clear value):
     * the targets are bound again before the next draw. */
    if (r == VK_SUCCESS)
        cb->pass.renderTargetDirty = 1;
    return r;
}
