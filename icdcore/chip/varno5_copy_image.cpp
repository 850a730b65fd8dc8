/* Chip slot 6: copies between an image and an image or a buffer on the BLT
 * engine, or hands the copy to the compute-blit path (slot 10) when the
 * engine cannot do it. */
#include <cstring>

#include "gpu_hw.h"
#include "varno5_blit_kernel.h"
#include "varno5_blt.h"
#include "varno5_blt_internal.h"
#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_image.h"
#include "vk_tile_status.h"

using namespace varno5_blt;

namespace {

/* One side of a copy as the engine is programmed with it. */
struct Side {
    bool image;
    uint64_t address;
    uint64_t range; /* bytes the engine may touch from address */
    uint64_t stride;
    uint64_t partSize;
    uint32_t format;
    uint32_t parts;
    uint32_t msaa, compressedMsaa, tiled, superTiled;
    uint32_t sx, sy;
    int32_t x, y;
    uint32_t width, height;
    bool tsInUse;
    uint32_t tsAddress, tsCompressed, tsFormat;
    uint32_t tsValue[2];
    uint32_t bits; /* bits per pixel of the format */
};

const __vkFormatInfo *infoOf(uint32_t format) {
    return __vk_GetVkFormatInfo(static_cast<VkFormat>(format));
}

uint32_t bitsOf(uint32_t format) {
    const __vkFormatInfo *i = infoOf(format);
    if (i == nullptr)
        return 0;
    const uint32_t parts = i->words[__VK_FI_PARTS] == 0 ? 1u : i->words[__VK_FI_PARTS];
    return i->words[__VK_FI_BITS] / parts;
}

bool compressed(uint32_t format) {
    const __vkFormatInfo *i = infoOf(format);
    return i != nullptr && i->words[__VK_FI_COMPRESSED] != 0;
}

/* The format an image's memory is copied in. */
uint32_t imageFormat(const __vkDevice *device, const __vkImage *image, uint32_t aspect) {
    const uint32_t own = static_cast<uint32_t>(image->createInfo.format);
    if (((image->createInfo.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) != 0 && own == 3) ||
        varno5_keptOwnOrder(device, image) != 0)
        return own;
    if (const __vkFormatInfo *plane = __vk_GetPlaneFormatInfo(image, aspect))
        if (plane->words[__VK_FI_STORAGE] != 0)
            return plane->words[__VK_FI_STORAGE];
    const uint32_t storage = image->formatInfo.words[__VK_FI_STORAGE];
    return storage != 0 ? storage : own;
}

VkResult imageSide(__vkCommandBuffer *cb, const __vkTransferLocation *loc, bool source, Side *s) {
    __vkDevice *device = cb->device;
    __vkImage *image = loc->image;
    if (image == nullptr || image->memory == nullptr ||
        loc->mipLevel >= image->createInfo.mipLevels)
        return VK_ERROR_INITIALIZATION_FAILED;
    const __vkImageLevel &lv = image->levels[loc->mipLevel];
    const int32_t plane = __vk_GetPlaneIndex(loc->aspectMask);
    const uint32_t pi = plane > 0 && plane < __VK_MAX_PLANES ? static_cast<uint32_t>(plane) : 0u;
    s->image = true;
    s->address = image->memory->gpuAddress +
                 __vk_GetPlaneOffset(image, loc->aspectMask, loc->mipLevel) + lv.levelOffset +
                 image->bindOffset + lv.sliceSize * loc->arrayLayer;
    s->stride = lv.planePitch[pi] != 0 ? lv.planePitch[pi] : lv.rowPitch;
    s->range = lv.sliceSize;
    s->partSize = lv.layerSize;
    s->format = imageFormat(device, image, loc->aspectMask);
    s->parts = lv.partCount != 0 ? lv.partCount : 1u;
    varno5_helper_configMSAA(device, image, &s->msaa, &s->compressedMsaa);
    if (!source)
        s->compressedMsaa = 0;
    varno5_helper_configTiling(image, &s->tiled, &s->superTiled);
    s->sx = image->samplesAcross != 0 ? image->samplesAcross : 1u;
    s->sy = image->samplesDown != 0 ? image->samplesDown : 1u;
    s->x = loc->x;
    s->y = loc->y;
    s->width = loc->width;
    s->height = loc->height;
    s->bits = bitsOf(s->format);
    __vkTileStatus *ts = image->tileStatus;
    if (ts == nullptr || loc->arrayLayer >= ts->layerCount || loc->mipLevel >= ts->levelCount)
        return VK_SUCCESS;
    __vkTileStatusEntry &entry = ts->entries[loc->arrayLayer + loc->mipLevel * ts->layerCount];
    if (entry.gpuAddress == 0)
        return VK_SUCCESS;
    if (!source) {
        /* The destination's tiles become plain first, in every tile-status
         * mode: the engine copies samples, and a copy that covers part of a
         * tile that holds the fast-clear value would lose the rest of it. A
         * failed decompression ends the copy for the same reason. */
        VkImageSubresourceRange r = {loc->aspectMask, loc->mipLevel, 1, loc->arrayLayer, 1};
        return varno5_decompressTileStatus(cb, image, &r);
    }
    s->tsInUse = true;
    s->tsAddress = entry.gpuAddress;
    s->tsCompressed = ts->compressed != 0 ? 1u : 0u;
    s->tsFormat = static_cast<uint32_t>(ts->compressionFormat) & 0xFu;
    s->tsValue[0] = entry.fastClearValue[0];
    s->tsValue[1] = entry.fastClearValue[1];
    return VK_SUCCESS;
}

/* A buffer side, read in the format of the image on the other side. */
void bufferSide(const __vkTransferLocation *loc, const __vkTransferLocation *other, bool source,
                Side *s) {
    const __vkBuffer *buffer = loc->buffer;
    const __vkImage *image = other->image;
    s->image = false;
    s->address = buffer->memory->gpuAddress + buffer->memoryOffset + loc->offset;
    /* The engine may touch the buffer up to its own end, not the rest of
     * its memory (another buffer may live there). */
    s->range = buffer->createInfo.size > loc->offset ? buffer->createInfo.size - loc->offset : 0;
    uint32_t format = static_cast<uint32_t>(image->createInfo.format);
    if (source && __vk_GetPlaneFormatInfo(image, other->aspectMask) != nullptr) {
        const uint32_t storage =
            __vk_GetPlaneFormatInfo(image, other->aspectMask)->words[__VK_FI_STORAGE];
        if (storage != 0)
            format = storage;
    }
    if (!source && format == VK_FORMAT_D24_UNORM_S8_UINT &&
        other->aspectMask == VK_IMAGE_ASPECT_STENCIL_BIT)
        format = VK_FORMAT_R8_UNORM;
    s->format = format;
    const __vkFormatInfo *info = infoOf(format);
    bufferPitch(format, loc->rowLength, loc->imageHeight, other->width, other->height, &s->stride,
                &s->partSize, nullptr);
    s->parts = info != nullptr && info->words[__VK_FI_PARTS] != 0 ? info->words[__VK_FI_PARTS] : 1u;
    s->sx = s->sy = 1;
    s->width = other->width;
    s->height = other->height;
    s->bits = bitsOf(format);
}

/* The compute-blit path (slot 10); fails clearly while it is not built. */
VkResult computePath(__vkCommandBuffer *cb, const __vkTransferLocation *src,
                     const __vkTransferLocation *dst, uint32_t rawCopy, VkFilter filter,
                     uint32_t resolveMode) {
    const __vkChipFuncTable *t = cb->device->chipTable;
    if (t->computeBlit == nullptr)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    return t->computeBlit(cb, src, dst, rawCopy, nullptr, filter, resolveMode);
}

/* The tile-status configuration of a copy's source and destination, sRGB
 * conversion apart. */
uint32_t srcTsWord(const Side &s) {
    return hw_blt_src_ts_config_in_use(s.tsInUse ? 1u : 0u) |
           hw_blt_src_ts_config_compressed(s.tsCompressed) |
           hw_blt_src_ts_config_format(s.tsFormat) |
           hw_blt_src_ts_config_compressed_msaa(s.compressedMsaa);
}
uint32_t dstTsWord(const Side &s) {
    return hw_blt_dst_ts_config_in_use(s.tsInUse ? 1u : 0u) |
           hw_blt_dst_ts_config_compressed(s.tsCompressed) |
           hw_blt_dst_ts_config_format(s.tsFormat) | hw_blt_dst_ts_config_copy(1);
}

/* The 8-bit four-channel UNORM and sRGB formats: red first in memory
 * (A8B8G8R8 packs red in its lowest byte) or blue first. */
bool fourByteOrdered(uint32_t f) {
    return f == VK_FORMAT_R8G8B8A8_UNORM || f == VK_FORMAT_R8G8B8A8_SRGB ||
           f == VK_FORMAT_A8B8G8R8_UNORM_PACK32 || f == VK_FORMAT_A8B8G8R8_SRGB_PACK32 ||
           f == VK_FORMAT_B8G8R8A8_UNORM || f == VK_FORMAT_B8G8R8A8_SRGB;
}

/* Whether a side holds the bits of its Vulkan format as they are (an
 * image kept in its own format, or a buffer). */
bool ownBits(const __vkTransferLocation *loc, const Side &s) {
    return loc->kind != __VK_TRANSFER_IMAGE ||
           (loc->image != nullptr &&
            s.format == static_cast<uint32_t>(loc->image->createInfo.format));
}

/* The format a copy of texels of that many bits between two formats moves
 * them in, bit for bit: one the engine carries by its size with the
 * identity swizzle. 0 for sizes it has no such format of. */
uint32_t rawFormatOf(uint32_t bits) {
    switch (bits) {
    case 8:
        return VK_FORMAT_R8_UINT;
    case 16:
        return VK_FORMAT_R16_UINT;
    case 24:
        return VK_FORMAT_R8G8B8_UINT;
    case 32:
        return VK_FORMAT_R32_UINT;
    case 64:
        return VK_FORMAT_R32G32_UINT;
    default:
        return 0;
    }
}

} // namespace

uint32_t varno5_rawByteOrderFormat(const __vkTransferLocation *src, const __vkTransferLocation *dst,
                                   uint32_t srcFormat, uint32_t dstFormat) {
    if (src->kind != __VK_TRANSFER_IMAGE || dst->kind != __VK_TRANSFER_IMAGE ||
        src->image == nullptr || dst->image == nullptr || srcFormat == dstFormat ||
        !fourByteOrdered(srcFormat) || !fourByteOrdered(dstFormat))
        return 0;
    /* An image kept in the other byte order than its own format's holds
     * red and blue exchanged: its bits are not the copy's bytes. */
    if (static_cast<uint32_t>(src->image->createInfo.format) != srcFormat ||
        static_cast<uint32_t>(dst->image->createInfo.format) != dstFormat)
        return 0;
    return dstFormat;
}

VkResult varno5_copyImage(__vkCommandBuffer *cb, const __vkTransferLocation *src,
                          const __vkTransferLocation *dst, uint32_t rawCopy, VkFilter filter,
                          uint32_t split128, uint32_t resolveMode) {
    const bool srcImage = src->kind == __VK_TRANSFER_IMAGE;
    const bool dstImage = dst->kind == __VK_TRANSFER_IMAGE;
    if (!srcImage && !dstImage)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    __vkDevice *device = cb->device;
    const Engine e = engineOf(device);
    Side s{}, d{};
    VkResult r = VK_SUCCESS;
    Words w;
    if (srcImage) {
        if (src->image != nullptr && src->image->tileStatus != nullptr)
            w.flush(device, &r);
        if (r == VK_SUCCESS)
            r = imageSide(cb, src, true, &s);
    } else if (src->buffer == nullptr || src->buffer->memory == nullptr) {
        r = VK_ERROR_INITIALIZATION_FAILED;
    } else {
        bufferSide(src, dst, true, &s);
    }
    if (r != VK_SUCCESS)
        return r;
    if (dstImage) {
        r = imageSide(cb, dst, false, &d);
    } else if (dst->buffer == nullptr || dst->buffer->memory == nullptr) {
        r = VK_ERROR_INITIALIZATION_FAILED;
    } else {
        bufferSide(dst, src, false, &d);
    }
    if (r != VK_SUCCESS)
        return r;
    if (rawCopy != 0) {
        const uint32_t same = varno5_rawByteOrderFormat(src, dst, s.format, d.format);
        if (same != 0)
            s.format = same;
    }
    /* A copy between two formats of one texel size (Vulkan's
     * size-compatible formats) moves the bits as they are: both sides in
     * one format of that size, never converted between the two. */
    if (rawCopy != 0 && s.format != d.format && s.bits == d.bits && s.parts == d.parts &&
        !compressed(s.format) && !compressed(d.format) && ownBits(src, s) && ownBits(dst, d)) {
        const uint32_t raw = rawFormatOf(s.bits);
        if (raw != 0) {
            s.format = d.format = raw;
        } else if (s.bits == 128) {
            /* Pairs of 64-bit texels, as the wide copies below. */
            s.format = d.format = VK_FORMAT_R16G16B16A16_UINT;
            s.x *= 2;
            d.x *= 2;
            s.width *= 2;
            d.width *= 2;
            s.bits = d.bits = 64;
        }
    }

    /* Block-compressed copies are measured in blocks; the engine path for
     * them is not built, so they go to the compute path. */
    const bool blocks = compressed(s.format) || compressed(d.format);
    if (rawCopy != 0 && split128 != 0 && d.bits == 128 && d.parts == 1 && !blocks) {
        s.format = d.format = VK_FORMAT_R16G16B16A16_UINT;
        s.x *= 2;
        d.x *= 2;
        s.width *= 2;
        d.width *= 2;
        s.bits = d.bits = 64;
    }
    /* A resolve of 64 bits or more is averaged, not copied bit for bit from
     * one sample, also when one side keeps its texels in two parts. */
    if (s.parts != d.parts || blocks)
        return computePath(cb, src, dst,
                           srcImage && dstImage && s.msaa != d.msaa && d.bits >= 64 ? 0 : rawCopy,
                           filter, resolveMode);
    HwBltDesc sd{}, dd{};
    r = varno5_helper_convertHwBltDesc(1, s.format, &sd);
    if (r == VK_SUCCESS)
        r = varno5_helper_convertHwBltDesc(0, d.format, &dd);
    if (r != VK_SUCCESS)
        return r;
    const bool msaaResolve = srcImage && dstImage && s.msaa != d.msaa;
    if (sd.srgb != 0 && dd.srgb != 0 && !msaaResolve)
        sd.srgb = dd.srgb = 0;
    bool code23Buffer = false;
    if (!dstImage && sd.format == 23) {
        code23Buffer = true;
        sd.format = 6;
        sd.swizzle = 0x650;
        if (dd.bpp == 8) {
            dd.format = 35;
            dd.swizzle = 0xB21;
        } else {
            dd.format = 6;
            dd.swizzle = 0x283;
        }
        sd.srgb = dd.srgb = 0;
    }

    /* What the engine cannot do goes to the compute path. */
    bool compute = s.msaa != d.msaa && d.bits >= 64;
    compute = compute || (srcImage && dstImage && (s.width != d.width || s.height != d.height));
    compute = compute || ((sd.generic != 0 || dd.generic != 0) && s.format != d.format);
    compute = compute ||
              ((src->aspectMask & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) != 0 &&
               (d.format == VK_FORMAT_D16_UNORM_S8_UINT ||
                d.format == VK_FORMAT_D32_SFLOAT_S8_UINT || d.format == HW_INTERNAL_FORMAT_D24S8) &&
               !code23Buffer);
    if (msaaResolve) {
        compute = compute || (s.format == 77 && d.format == 77) ||
                  (s.format == 70 && d.format == 70) || (s.format == 50 && d.format == 50);
        for (uint32_t f : {76u, 83u, 100u})
            compute = compute || s.format == f || d.format == f;
        compute = compute || (s.format == 124 && d.format == 124 && (resolveMode & 1u) != 0);
        /* The engine knows B10G11R11 by its size only and would average
         * its packed floats as bytes: the compute path resolves it. */
        compute = compute || s.format == VK_FORMAT_B10G11R11_UFLOAT_PACK32 ||
                  d.format == VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    }
    if (!dstImage && d.bits == 64 && !e.addressLimit) {
        const __vkDeviceMemory *mem = dst->buffer->memory;
        const uint64_t memEnd = (mem->allocatedSize + 4095) / 4096 * 4096;
        const uint64_t start = dst->buffer->memoryOffset + dst->offset;
        const uint64_t need =
            (static_cast<uint64_t>(s.sy) * s.sx * s.width * s.height * 8 + 31) / 32 * 32;
        compute = compute || start > memEnd || memEnd - start < need;
    }
    if (compute)
        return computePath(cb, src, dst, msaaResolve && d.bits >= 64 ? 0 : rawCopy, filter,
                           resolveMode);

    const uint32_t integer = (sd.integer != 0 || (resolveMode & 1u) != 0) ? 1u : 0u;
    const uint32_t sConfig = surfaceConfig(s.tiled, s.superTiled, s.msaa, sd.format, s.stride);
    const uint32_t dConfig = surfaceConfig(d.tiled, d.superTiled, d.msaa, dd.format, d.stride);
    const uint32_t sTs = srcTsWord(s) | hw_blt_src_ts_config_srgb(sd.srgb != 0 ? 1u : 0u);
    const uint32_t dTs = dstTsWord(d) | hw_blt_dst_ts_config_srgb(dd.srgb != 0 ? 1u : 0u);
    const uint32_t width = s.width * s.sx, height = s.height * s.sy;
    if (width == 0 || height == 0)
        return w.commit(cb);
    for (uint32_t part = 0; part < s.parts; ++part) {
        const uint64_t sa = s.address + s.partSize * part, da = d.address + d.partSize * part;
        if (s.range == 0 || d.range == 0)
            return VK_ERROR_INITIALIZATION_FAILED;
        w.multiGpuSync(device, &r);
        if (r != VK_SUCCESS)
            return r;
        w.load(HW_BLT_LOCK, 1);
        if (e.multiCore)
            w.load(HW_BLT_CORE_MASK, e.coreMaskByte);
        w.load(HW_BLT_ENGINE_CONFIG, hw_blt_engine_config_integer(integer));
        w.load(HW_BLT_COPY_MASK, HW_BLT_COPY_MASK_ALL);
        w.load((HW_BLT_COPY_MASK + 1), HW_BLT_COPY_MASK_ALL);
        if (e.tsAlways || (s.tsInUse && e.tsMode)) {
            w.load(HW_BLT_SRC_TS_ADDRESS, s.tsInUse ? s.tsAddress : 0u);
            if (e.tsAlways)
                w.load(HW_BLT_DST_TS_ADDRESS, d.tsInUse ? d.tsAddress : 0u);
        }
        w.load(HW_BLT_SRC_CONFIG, sConfig);
        w.load(HW_BLT_SRC_TS_CONFIG, sTs);
        w.load(HW_BLT_SRC_ADDRESS, static_cast<uint32_t>(sa));
        w.load(HW_BLT_DST_CONFIG, dConfig);
        w.load(HW_BLT_DST_TS_CONFIG, dTs);
        w.load(HW_BLT_DST_ADDRESS, static_cast<uint32_t>(da));
        w.load(HW_BLT_SWIZZLES, sd.swizzle | dd.swizzle << 12);
        if (e.addressLimit)
            w.load(HW_FE_ADDRESS_LIMIT, HW_FE_ADDRESS_LIMIT_ROBUST);
        w.load(HW_BLT_SRC_END, static_cast<uint32_t>(sa + s.range - 1));
        w.load(HW_BLT_DST_END, static_cast<uint32_t>(da + d.range - 1));
        const uint32_t sy0 = static_cast<uint32_t>(s.y) * s.sy;
        const uint32_t dy0 = static_cast<uint32_t>(d.y) * d.sy;
        uint32_t dx = static_cast<uint32_t>(d.x) * d.sx;
        const uint32_t ssx = s.sx, dsx = d.sx;
        emitSplit(w, e, static_cast<uint32_t>(s.x) * s.sx, width, height, s.sx,
                  [&](Words &ww, uint32_t x, uint32_t part) {
                      ww.load(HW_BLT_SRC_ORIGIN, x | sy0 << 16);
                      ww.load(HW_BLT_DST_ORIGIN, dx | dy0 << 16);
                      dx += part / ssx * dsx;
                  });
        w.load(HW_BLT_COPY_CONST1, HW_BLT_COPY_CONST1_DEFAULT);
        w.load(HW_BLT_COPY_CONST0, HW_BLT_COPY_CONST0_DEFAULT);
        if (s.tsInUse && e.tsMode)
            w.load64(HW_BLT_TS_VALUE, s.tsValue[0], s.tsValue[1]);
        w.start(HW_BLT_COMMAND_COPY);
        w.multiGpuSync(device, &r);
        if (r != VK_SUCCESS)
            return r;
    }
    return w.commit(cb);
}
