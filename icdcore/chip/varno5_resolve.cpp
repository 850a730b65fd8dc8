/* Resolve-engine transfers of chips without the BLT engine: the format
 * description, linear fills, fills from tile status, tile-status
 * decompression and the helper-table linear copy. The image clear and
 * copy are in varno5_resolve_image.cpp. */
#include "varno5_resolve.h"

#include <cstring>

#include "gpu_hw.h"

#include "varno5_blt.h"
#include "varno5_blt_internal.h"
#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_resolve_internal.h"
#include "varno5_vkformat.h"
#include "vk_chip_table.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_format.h"
#include "vk_image.h"
#include "vk_tile_status.h"

using varno5_blt::Words;

namespace {

struct RsFormatRow {
    uint32_t vkFormat, code, swap;
};

/* The formats the engine knows by name; the rest are mapped by size. */
const RsFormatRow kRsFormats[] = {
    {HW_INTERNAL_FORMAT_B4G4R4A4, HW_RS_CONFIG_SRC_FORMAT_X4R4G4B4, 0},
    {HW_INTERNAL_FORMAT_X8R8, HW_RS_CONFIG_SRC_FORMAT_X8R8G8B8, 0},
    {VK_FORMAT_R5G6B5_UNORM_PACK16, HW_RS_CONFIG_SRC_FORMAT_R5G6B5, 0},
    {VK_FORMAT_B5G6R5_UNORM_PACK16, HW_RS_CONFIG_SRC_FORMAT_R5G6B5, 1},
    {VK_FORMAT_A1R5G5B5_UNORM_PACK16, HW_RS_CONFIG_SRC_FORMAT_A1R5G5B5, 0},
    {VK_FORMAT_B8G8R8A8_UNORM, HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8, 0},
    {VK_FORMAT_R8G8B8A8_UNORM, HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8, 1},
    {VK_FORMAT_A2R10G10B10_UNORM_PACK32, HW_RS_CONFIG_SRC_FORMAT_A2R10G10B10, 0},
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, HW_RS_CONFIG_SRC_FORMAT_A2R10G10B10, 1},
    {VK_FORMAT_R8G8B8A8_SRGB, HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8, 1},
    {VK_FORMAT_A8B8G8R8_SRGB_PACK32, HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8, 1},
    {VK_FORMAT_A8B8G8R8_UNORM_PACK32, HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8, 1},
};

bool inRange(uint32_t f, uint32_t first, uint32_t last) {
    return f >= first && f <= last;
}

/* Rows of the linear fill: 16 pixels of 32 bits (64-byte rows), or of 16
 * bits (32-byte rows) for a fill whose end is exactly 128. */
constexpr uint32_t kFillPixels = 16;
/* Rows one fill window covers, and the largest origin row. */
constexpr uint32_t kWindowRows = 4096;
constexpr uint32_t kOriginYMax = HW_RS_ORIGIN_Y__MASK >> HW_RS_ORIGIN_Y__SHIFT;
/* Copies and fills of 16-bit and of 32-bit pixels, no conversion. */
constexpr uint32_t kConfig16 = HW_RS_CONFIG_SRC_FORMAT_X4R4G4B4 << HW_RS_CONFIG_SRC_FORMAT__SHIFT |
                               HW_RS_CONFIG_SRC_FORMAT_X4R4G4B4 << HW_RS_CONFIG_DST_FORMAT__SHIFT;
constexpr uint32_t kConfig32 = HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8 << HW_RS_CONFIG_SRC_FORMAT__SHIFT |
                               HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8 << HW_RS_CONFIG_DST_FORMAT__SHIFT;

} // namespace

VkResult varno2_helper_convertHwRsDesc(uint32_t vkFormat, HwRsDesc *out) {
    *out = HwRsDesc{};
    const __vkFormatInfo *info = __vk_GetVkFormatInfo(static_cast<VkFormat>(vkFormat));
    if (info == nullptr)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    const uint32_t parts = info->words[__VK_FI_PARTS] == 0 ? 1u : info->words[__VK_FI_PARTS];
    const uint32_t bpp = info->words[__VK_FI_BITS] / parts;
    const uint32_t cls = info->words[__VK_FI_CLASS];
    out->bpp = bpp;
    out->integer = (cls == 6 || cls == 7) ? 1u : 0u; /* UINT, SINT */
    for (const RsFormatRow &r : kRsFormats)
        if (r.vkFormat == vkFormat) {
            out->format = r.code;
            out->swap = r.swap;
            return VK_SUCCESS;
        }
    out->generic = 1;
    switch (bpp) {
    case 8:
        out->format = HW_RS_CONFIG_SRC_FORMAT_BYTE;
        return VK_SUCCESS;
    case 16:
        out->format = HW_RS_CONFIG_SRC_FORMAT_X4R4G4B4;
        return VK_SUCCESS;
    case 32:
        out->format = HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8;
        return VK_SUCCESS;
    case 64:
        out->format = HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8;
        if (inRange(vkFormat, 147, 184) || inRange(vkFormat, 131, 138))
            out->integer = 1;
        return VK_SUCCESS;
    case 128:
        out->format = HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8;
        if (inRange(vkFormat, 147, 184) || inRange(vkFormat, 135, 138))
            out->integer = 1;
        return VK_SUCCESS;
    default:
        *out = HwRsDesc{};
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    }
}

namespace varno2_rs {

AddressLimit addressLimitOf(const __vkDevice *device) {
    AddressLimit l{};
    l.flag = device->addressLimit != 0 &&
             varno5_feature(device->row3d, HW_FEATURE_ADDRESS_LIMIT_ENDS) != 0;
    l.endRegisters = l.flag && varno5_feature(device->row3d, HW_FEATURE_ADDRESS_LIMIT_EXACT) != 0;
    return l;
}

void loadEnd(Words &w, const AddressLimit &l, uint32_t reg, uint32_t lastByte) {
    if (!l.flag)
        return;
    if (l.endRegisters)
        w.load(reg, lastByte);
    else
        w.load(HW_FE_ADDRESS_LIMIT, HW_FE_ADDRESS_LIMIT_ROBUST_RS);
}

void afterKick(Words &w, const AddressLimit &l) {
    if (l.flag && !l.endRegisters)
        w.load(HW_FE_ADDRESS_LIMIT, HW_FE_ADDRESS_LIMIT_ROBUST);
}

void dither(Words &w) {
    w.load64(HW_RS_DITHER, HW_RS_DITHER_ALL_ONES, HW_RS_DITHER_ALL_ONES);
}

void semaStall(Words &w) {
    w.load(HW_FE_SEMAPHORE, VARNO5_TOKEN_FE_PE);
    w.v.push_back(HW_CMD_STALL_HEADER);
    w.v.push_back(VARNO5_TOKEN_FE_PE);
}

VkResult flush(__vkDevice *device, Words &w, uint32_t mask) {
    uint32_t count = 0;
    VkResult r = device->chipTable->flushCache(device, nullptr, &count, mask);
    if (r != VK_SUCCESS)
        return r;
    const size_t at = w.v.size();
    w.v.resize(at + count);
    uint32_t *cursor = w.v.data() + at;
    return device->chipTable->flushCache(device, &cursor, &count, mask);
}

/* One fill window: rows of 2^s bytes, width pixels from x, height rows
 * from y; the end register names the fill's last byte. */
static void fillWindow(Words &w, const AddressLimit &l, uint32_t address, uint32_t s, uint32_t x,
                       uint32_t y, uint32_t width, uint32_t height, uint32_t lastByte,
                       uint32_t value) {
    w.load(HW_RS_CONFIG, s == 5 ? kConfig16 : kConfig32);
    dither(w);
    w.load(HW_RS_DST_STRIDE, 1u << s);
    w.load(HW_RS_SRC_STRIDE, 0);
    w.load64(HW_RS_CLEAR_VALUE, value, value);
    w.load(HW_RS_CLEAR_CONTROL, hw_rs_clear_control_mode(HW_RS_CLEAR_CONTROL_MODE_CLEAR) |
                                    HW_RS_CLEAR_CONTROL_ENABLES__MASK);
    w.load(HW_RS_EXTRA, HW_RS_EXTRA_CLEAR_COPY__MASK);
    w.load(HW_RS_DST_ADDRESS, address);
    loadEnd(w, l, HW_RS_DST_END, lastByte);
    w.load(HW_RS_WINDOW, hw_rs_window_height(height) | hw_rs_window_width(width));
    w.load(HW_RS_ORIGIN, hw_rs_origin_x(x) | hw_rs_origin_y(y));
    w.load(HW_RS_MODE, HW_RS_MODE_CONVERT);
    w.load(HW_RS_KICK, HW_RS_KICK_GO);
    afterKick(w, l);
    semaStall(w);
}

VkResult fillLinear(Words &w, const AddressLimit &l, uint32_t address, uint32_t offset,
                    uint32_t end, uint32_t value) {
    if ((offset & 3u) != 0 || (end & 3u) != 0 || end < offset)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    if (end == offset)
        return VK_SUCCESS;
    const uint32_t s = end == 128 ? 5u : 6u;
    const uint32_t pixelShift = s - 4; /* bytes per pixel: 2 or 4 */
    const uint32_t row = 1u << s;
    const uint32_t last = address + end - 1;
    /* Rows are windows of 16 pixels: a first part row, the whole rows, and
     * a last part row, each window inside [offset, end). */
    uint32_t at = offset;
    if (at % row != 0) {
        const uint32_t stop = end < (at / row + 1) * row ? end : (at / row + 1) * row;
        fillWindow(w, l, address, s, (at % row) >> pixelShift, at / row, (stop - at) >> pixelShift,
                   1, last, value);
        at = stop;
    }
    const uint32_t rows = (end - at) / row;
    /* The window's height is a 16-bit field; long fills take several. */
    for (uint32_t done = 0; done < rows;) {
        const uint32_t n = rows - done < kWindowRows ? rows - done : kWindowRows;
        const uint32_t y = at / row + done;
        if (y > kOriginYMax) {
            fillWindow(w, l, address + y * row, s, 0, 0, kFillPixels, n, last, value);
        } else {
            fillWindow(w, l, address, s, 0, y, kFillPixels, n, last, value);
        }
        done += n;
    }
    at += rows * row;
    if (at < end)
        fillWindow(w, l, address, s, 0, at / row, (end - at) >> pixelShift, 1, last, value);
    return VK_SUCCESS;
}

} // namespace varno2_rs

using namespace varno2_rs;

VkResult varno2_fillLinearVideoMemWithRS(__vkDevice *device, uint32_t **cursor, uint32_t *count,
                                         uint32_t address, uint32_t offset, uint32_t end,
                                         uint32_t value) {
    Words w;
    const VkResult r = fillLinear(w, addressLimitOf(device), address, offset, end, value);
    if (r != VK_SUCCESS)
        return r;
    if (count != nullptr)
        *count = static_cast<uint32_t>(w.v.size());
    if (cursor != nullptr && *cursor != nullptr) {
        std::memcpy(*cursor, w.v.data(), 4 * w.v.size());
        *cursor += w.v.size();
    }
    return VK_SUCCESS;
}

namespace {

uint32_t bitsPerPixel(const __vkFormatInfo &info) {
    const uint32_t parts = info.words[__VK_FI_PARTS] == 0 ? 1u : info.words[__VK_FI_PARTS];
    return info.words[__VK_FI_BITS] / parts;
}

} // namespace

namespace varno2_rs {

VkResult fillFromTs(__vkDevice *device, __vkImage *image, uint32_t level, uint32_t layer,
                    const __vkTileStatusEntry &entry, Words &w) {
    const __vkTileStatus *ts = image->tileStatus;
    const __vkImageLevel &lv = image->levels[level];
    const bool f2197 = varno5_feature(device->row3d, HW_FEATURE_WIDE_TILES) != 0;
    const bool layout2 = image->sampleCount == 4;
    const uint64_t size = lv.sliceSize;
    const uint64_t address =
        image->memory->gpuAddress + lv.levelOffset + image->bindOffset + lv.sliceSize * layer;
    uint32_t shift = 0, extra = 0;
    if (!f2197) {
        const uint64_t unit =
            varno5_feature(device->row3d, HW_FEATURE_ATTRIB_ID_REG) ? 2048u : 16384u;
        if (size % unit != 0)
            return VK_ERROR_FEATURE_NOT_PRESENT;
        shift = layout2 ? 8u : 6u;
    } else {
        shift = layout2 ? 8u : 7u;
        switch (bitsPerPixel(image->formatInfo)) {
        case 8:
            extra = hw_rs_extra_pixel_size(HW_RS_EXTRA_PIXEL_SIZE_BITS8);
            break;
        case 16:
            extra = hw_rs_extra_pixel_size(HW_RS_EXTRA_PIXEL_SIZE_BITS16);
            break;
        case 64:
            extra = hw_rs_extra_pixel_size(HW_RS_EXTRA_PIXEL_SIZE_BITS64);
            break;
        case 128:
            extra = hw_rs_extra_pixel_size(HW_RS_EXTRA_PIXEL_SIZE_BITS128);
            break;
        default:
            extra = hw_rs_extra_pixel_size(HW_RS_EXTRA_PIXEL_SIZE_BITS32);
            break;
        }
    }
    uint32_t tiled = 0, superTiled = 0;
    varno5_helper_configTiling(image, &tiled, &superTiled);
    uint32_t stride = 0;
    if (tiled == 0) {
        stride = static_cast<uint32_t>(lv.rowPitch);
    } else {
        /* The pitch of a tile row: four pixel rows. */
        stride = hw_rs_src_stride_super_tiled(superTiled) |
                 hw_rs_src_stride_pitch(static_cast<uint32_t>(lv.rowPitch) << 2) |
                 hw_rs_src_stride_multisample(layout2 ? 1u : 0u);
        if (f2197) {
            if (image->tilingMode == 0x44)
                stride |= hw_rs_src_stride_sub_mode(HW_RS_SRC_STRIDE_SUB_MODE_TILING_44);
            else if (image->tilingMode == 4)
                stride |= hw_rs_src_stride_sub_mode(HW_RS_SRC_STRIDE_SUB_MODE_TILING_4);
        }
    }
    const AddressLimit l = addressLimitOf(device);
    const bool multi = __vki_DeviceIsMultiGpu(device) != 0;
    VkResult r = flush(device, w, HW_CACHE_MASK_ALL);
    if (r != VK_SUCCESS)
        return r;
    if (multi) {
        w.multiGpuSync(device, &r);
        if (r != VK_SUCCESS)
            return r;
        w.v.push_back(HW_CMD_CHIP_SELECT_HEADER | hw_cmd_chip_select_core_mask(1));
        w.v.push_back(0);
    }
    w.load(HW_RS_TS_ADDRESS, entry.gpuAddress);
    w.load(HW_RS_TS_SURFACE, static_cast<uint32_t>(address));
    loadEnd(w, l, HW_RS_DST_END, static_cast<uint32_t>(address + size - 1));
    w.load(HW_RS_TS_VALUE_LOW, entry.fastClearValue[0]);
    const size_t lowAt = w.v.size() - 1;
    if (varno5_feature(device->row3d, HW_FEATURE_ES31_CLASS) || f2197) {
        w.load(HW_RS_TS_VALUE_HIGH, entry.fastClearValue[1]);
        w.load(HW_RS_EXTRA, hw_rs_extra_fill_128(1) | hw_rs_extra_wide(layout2 ? 1u : 0u) | extra);
        /* Submission may rewrite the value in both words (kind 6). */
        w.patches.push_back(Words::Patch{lowAt,
                                         HW_RS_TS_VALUE_LOW,
                                         6,
                                         static_cast<uint32_t>(address),
                                         ts->compressed == 0 ? 2u : 0u,
                                         {entry.fastClearValue[0], entry.fastClearValue[1]},
                                         w.v.size() - 3,
                                         HW_RS_TS_VALUE_HIGH});
    }
    w.load(HW_RS_SRC_STRIDE, stride);
    w.load(HW_RS_TS_FILL_SIZE, static_cast<uint32_t>(size >> shift));
    if (!multi) {
        semaStall(w);
    } else {
        w.v.push_back(HW_CMD_CHIP_SELECT_HEADER | hw_cmd_chip_select_core_mask(HW_ALL_CORES));
        w.v.push_back(0);
        w.load(HW_RS_FLUSH, 1);
        w.multiGpuSync(device, &r);
    }
    return r;
}

} // namespace varno2_rs

VkResult varno2_fillFromTsWithRS(__vkCommandBuffer *cb, __vkImage *image,
                                 const VkImageSubresourceRange *range) {
    if (image->tileStatus == nullptr || image->memory == nullptr)
        return VK_SUCCESS;
    __vkDevice *device = cb->device;
    Words w;
    const VkResult r = varno5_blt::forEachEntry(
        image, range, [&](uint32_t level, uint32_t layer, __vkTileStatusEntry &e) {
            const VkResult done = fillFromTs(device, image, level, layer, e, w);
            return done != VK_SUCCESS ? done : varno5_blt::commitWhenFull(cb, w);
        });
    if (r != VK_SUCCESS)
        return r;
    return w.commit(cb);
}

VkResult varno2_dirtyTileStatus(__vkCommandBuffer *cb, __vkImage *image,
                                const VkImageSubresourceRange *range) {
    __vkTileStatus *ts = image->tileStatus;
    if (ts == nullptr)
        return VK_SUCCESS;
    /* Every byte of each buffer is marked plain (from byte 0 in every
     * tile-status mode: a byte left behind would go on claiming the
     * fast-clear value for tiles that now hold plain samples). */
    __vkDevice *device = cb->device;
    const AddressLimit l = addressLimitOf(device);
    Words w;
    VkResult r = flush(device, w, HW_CACHE_MASK_ALL);
    if (r != VK_SUCCESS)
        return r;
    r = varno5_blt::forEachEntry(image, range, [&](uint32_t, uint32_t, __vkTileStatusEntry &e) {
        const VkResult done =
            fillLinear(w, l, e.gpuAddress, 0, static_cast<uint32_t>(e.size), ts->fillValue);
        return done != VK_SUCCESS ? done : varno5_blt::commitWhenFull(cb, w);
    });
    if (r != VK_SUCCESS)
        return r;
    return w.commit(cb);
}

VkResult varno2_decompressTileStatus(__vkCommandBuffer *cb, __vkImage *image,
                                     const VkImageSubresourceRange *range) {
    if (image->tileStatus == nullptr || image->memory == nullptr)
        return VK_SUCCESS;
    const VkResult r = varno2_fillFromTsWithRS(cb, image, range);
    if (r != VK_SUCCESS)
        return r;
    /* The fill points render target 0's tile-status registers (surface,
     * buffer and fast-clear value, which the pixel engine shares with the
     * resolve engine) at this image: the targets are bound again before
     * the next draw, whatever the tile-status mode. */
    cb->pass.renderTargetDirty = 1;
    return varno2_dirtyTileStatus(cb, image, range);
}

uint32_t varno2_helper_copyMemory(__vkCommandBuffer *cb, uint32_t **cursor, uint32_t srcAddress,
                                  uint32_t dstAddress, uint32_t size) {
    /* The bytes are a surface of four rows of r x 16 pixels: 16-bit pixels
     * when the size is not a multiple of 256, else 32-bit. A size the
     * window cannot hold whole (not a multiple of 128 bytes, or more than
     * 4095 units of r) would be cut short, so it is refused. */
    const bool halfPixels = size % 256 != 0;
    const uint32_t r = halfPixels ? size >> 7 : size >> 8;
    if (size == 0 || size % 128 != 0 || r > 0xFFFu || cursor == nullptr || *cursor == nullptr)
        return 0;
    __vkDevice *device = cb->device;
    Words w;
    if (flush(device, w, VARNO5_FLUSH_COLOR_DEPTH) != VK_SUCCESS)
        return 0;
    const AddressLimit l = addressLimitOf(device);
    const uint32_t stride = hw_rs_src_stride_pitch(r * kFillPixels << (halfPixels ? 1u : 2u));
    w.load(HW_RS_SRC_TS_ENABLE, 0);
    w.load(HW_RS_CONFIG, halfPixels ? kConfig16 : kConfig32);
    w.load(HW_RS_SRC_STRIDE, stride);
    w.load(HW_RS_DST_STRIDE, stride);
    dither(w);
    w.load(HW_RS_CLEAR_CONTROL, 0);
    w.load(HW_RS_EXTRA, HW_RS_EXTRA_CLEAR_COPY__MASK);
    w.load(HW_RS_SRC_ADDRESS, srcAddress);
    w.load(HW_RS_DST_ADDRESS, dstAddress);
    if (l.endRegisters) {
        w.load(HW_RS_SRC_END, srcAddress + size - 1);
        w.load(HW_RS_DST_END, dstAddress + size - 1);
    } else if (l.flag) {
        w.load(HW_FE_ADDRESS_LIMIT, HW_FE_ADDRESS_LIMIT_ROBUST_RS);
    }
    w.load(HW_RS_WINDOW, hw_rs_window_height(4) | hw_rs_window_width(r * kFillPixels));
    w.load(HW_RS_ORIGIN, 0);
    w.load(HW_RS_MODE, HW_RS_MODE_INTEGER);
    w.load(HW_FE_CACHE_FLUSH, hw_fe_cache_flush_color(1));
    w.load(HW_RS_KICK, HW_RS_KICK_GO);
    afterKick(w, l);
    std::memcpy(*cursor, w.v.data(), 4 * w.v.size());
    *cursor += w.v.size();
    /* The copy turns off the tile status of render target 0 and the depth
     * target (the control word the engine shares with them): the targets
     * are bound again before the next draw. */
    cb->pass.renderTargetDirty = 1;
    return static_cast<uint32_t>(w.v.size());
}

const gralloc_talmora_bo_t *gralloc_talmora_bo_from_handle(const native_handle_t *handle) {
    if (handle == nullptr)
        return nullptr;
    return __vki_BoRecordFromHandle(handle, "gralloc_talmora_bo_from_handle", 54);
}
