/* BLT-engine transfers: the shared surface description, the per-part split
 * and staged emission, and the image clear (chip slot 5) and the tile-status
 * decompression built on them. */
#include "gpu_hw.h"
#include "varno5_blt.h"

#include <algorithm>
#include <cstring>

#include "varno5_blit_kernel.h"
#include "varno5_blt_internal.h"
#include "varno5_chip.h"
#include "varno5_clear_value.h"
#include "varno5_resolve.h"
#include "varno5_cmd.h"
#include "varno5_vkformat.h"
#include "vk_chip_table.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_image.h"
#include "vk_image_target.h"
#include "vk_state_buffer.h"
#include "vk_tile_status.h"

namespace {

struct BltFormatRow {
    uint32_t vkFormat;
    uint32_t code;
    uint32_t swizzle;
    uint32_t srgb;
};

/* The formats the engine knows by name; the rest are mapped by size. */
const BltFormatRow kBltFormats[] = {
    {VARNO5_VKF(2, R4G4B4A4_UNORM_PACK16), HW_BLT_SRC_CONFIG_FORMAT_X4R4G4B4, 0x443, 0},
    {VARNO5_VKF(3, B4G4R4A4_UNORM_PACK16), HW_BLT_SRC_CONFIG_FORMAT_X4R4G4B4, 0x4C1, 0},
    {194, HW_BLT_SRC_CONFIG_FORMAT_X4R4G4B4, 0x688, 0},
    {VARNO5_VKF(4, R5G6B5_UNORM_PACK16), HW_BLT_SRC_CONFIG_FORMAT_R5G6B5, 0x688, 0},
    {VARNO5_VKF(5, B5G6R5_UNORM_PACK16), HW_BLT_SRC_CONFIG_FORMAT_R5G6B5, 0x60A, 0},
    {VARNO5_VKF(8, A1R5G5B5_UNORM_PACK16), HW_BLT_SRC_CONFIG_FORMAT_A1R5G5B5, 0x688, 0},
    {VARNO5_VKF(7, B5G5R5A1_UNORM_PACK16), HW_BLT_SRC_CONFIG_FORMAT_A1R5G5B5, 0x4C1, 0},
    {VARNO5_VKF(6, R5G5B5A1_UNORM_PACK16), HW_BLT_SRC_CONFIG_FORMAT_A1R5G5B5, 0x443, 0},
    {VARNO5_VKF(9, R8_UNORM), HW_BLT_SRC_CONFIG_FORMAT_R8, 0x688, 0},
    {VARNO5_VKF(15, R8_SRGB), HW_BLT_SRC_CONFIG_FORMAT_R8, 0x688, 1},
    {VARNO5_VKF(16, R8G8_UNORM), HW_BLT_SRC_CONFIG_FORMAT_R8G8, 0x688, 0},
    {VARNO5_VKF(22, R8G8_SRGB), HW_BLT_SRC_CONFIG_FORMAT_R8G8, 0x688, 1},
    {VARNO5_VKF(37, R8G8B8A8_UNORM), HW_BLT_SRC_CONFIG_FORMAT_A8R8G8B8, 0x60A, 0},
    {VARNO5_VKF(43, R8G8B8A8_SRGB), HW_BLT_SRC_CONFIG_FORMAT_A8R8G8B8, 0x60A, 1},
    {VARNO5_VKF(44, B8G8R8A8_UNORM), HW_BLT_SRC_CONFIG_FORMAT_A8R8G8B8, 0x688, 0},
    {VARNO5_VKF(50, B8G8R8A8_SRGB), HW_BLT_SRC_CONFIG_FORMAT_A8R8G8B8, 0x688, 1},
    {VARNO5_VKF(55, A8B8G8R8_UINT_PACK32), HW_BLT_SRC_CONFIG_FORMAT_A8R8G8B8, 0x60A, 0},
    {VARNO5_VKF(56, A8B8G8R8_SINT_PACK32), HW_BLT_SRC_CONFIG_FORMAT_A8R8G8B8, 0x60A, 0},
    {VARNO5_VKF(51, A8B8G8R8_UNORM_PACK32), HW_BLT_SRC_CONFIG_FORMAT_A8R8G8B8, 0x60A, 0},
    {VARNO5_VKF(57, A8B8G8R8_SRGB_PACK32), HW_BLT_SRC_CONFIG_FORMAT_A8R8G8B8, 0x60A, 1},
    {VARNO5_VKF(58, A2R10G10B10_UNORM_PACK32), HW_BLT_SRC_CONFIG_FORMAT_A2R10G10B10, 0x688, 0},
    {VARNO5_VKF(64, A2B10G10R10_UNORM_PACK32), HW_BLT_SRC_CONFIG_FORMAT_A2R10G10B10, 0x60A, 0},
    {VARNO5_VKF(96, R16G16B16A16_SINT), HW_BLT_SRC_CONFIG_FORMAT_X64, 0x60A, 0},
    {VARNO5_VKF(124, D16_UNORM), HW_BLT_SRC_CONFIG_FORMAT_D16, 0x60A, 0},
    {196, HW_BLT_SRC_CONFIG_FORMAT_X32, 0x60A, 0},
    {197, HW_BLT_SRC_CONFIG_FORMAT_X32, 0x60A, 0},
};

/* Destination swizzles of the two formats whose source swizzle is not its
 * own inverse: components 1, 2, 3, 0 instead of 3, 0, 1, 2. */
constexpr uint32_t kDstSwizzle4444 = 0xD1u;

/* 128-bit formats the generic 64-bit code can carry as pairs. */
bool genericWide(uint32_t f) {
    return (f >= 147 && f <= 184) || (f >= 135 && f <= 138);
}

uint32_t bitsPerPixel(const __vkFormatInfo *info) {
    const uint32_t parts = info->words[__VK_FI_PARTS] == 0 ? 1u : info->words[__VK_FI_PARTS];
    return info->words[__VK_FI_BITS] / parts;
}

/* The engine configuration's pixel size of a clear or fill: bytes per pixel
 * minus one, in the field's three bits. */
uint32_t pixelBytesField(uint32_t bitsPerPixel) {
    return hw_blt_engine_config_pixel_bytes((bitsPerPixel / 8 - 1) & 7u);
}

uint32_t roundUp(uint32_t v, uint32_t a) {
    return (v + a - 1) / a * a;
}

} // namespace

/* --- the shared helpers ------------------------------------------------- */

VkResult varno5_helper_convertHwBltDesc(uint32_t isSource, uint32_t vkFormat, HwBltDesc *out) {
    *out = HwBltDesc{};
    const __vkFormatInfo *info = __vk_GetVkFormatInfo(static_cast<VkFormat>(vkFormat));
    if (info == nullptr)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    const uint32_t cls = info->words[__VK_FI_CLASS];
    const uint32_t bpp = bitsPerPixel(info);
    out->bpp = bpp;
    out->integer = (cls == 6 || cls == 7) ? 1u : 0u; /* UINT, SINT */
    for (const BltFormatRow &r : kBltFormats) {
        if (r.vkFormat != vkFormat)
            continue;
        out->format = r.code;
        out->swizzle = r.swizzle;
        out->srgb = r.srgb;
        if (isSource == 0 && (vkFormat == 2 || vkFormat == 6))
            out->swizzle = kDstSwizzle4444;
        return VK_SUCCESS;
    }
    out->generic = 1;
    out->swizzle = VARNO5_BLT_SWIZZLE_IDENTITY;
    /* Codes by size; the 64-bit code carries 128-bit formats as pairs,
     * only for the block and wide formats it is meant for. */
    static const struct {
        uint32_t bits, code, integer;
    } kBySize[] = {
        {8, HW_BLT_SRC_CONFIG_FORMAT_R8, 0},   {16, HW_BLT_SRC_CONFIG_FORMAT_X4R4G4B4, 0},
        {24, HW_BLT_SRC_CONFIG_FORMAT_X24, 0}, {32, HW_BLT_SRC_CONFIG_FORMAT_A8R8G8B8, 0},
        {64, HW_BLT_SRC_CONFIG_FORMAT_X64, 1}, {128, HW_BLT_SRC_CONFIG_FORMAT_X64, 1}};
    for (const auto &m : kBySize) {
        if (m.bits != bpp || (bpp == 128 && !genericWide(vkFormat)))
            continue;
        out->format = m.code;
        out->integer = m.integer != 0 ? 1u : out->integer;
        return VK_SUCCESS;
    }
    *out = HwBltDesc{};
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
}

void varno5_helper_configMSAA(const __vkDevice *device, const __vkImage *image, uint32_t *msaaMode,
                              uint32_t *compressedMsaa) {
    const uint32_t samples = image->sampleCount;
    *msaaMode = samples == 4 ? 3u : (samples == 2 ? 1u : 0u);
    /* With feature 0x219.7 only the second multisample layout (2 x 2
     * samples) keeps compressed multisample tile status. */
    if (varno5_feature(device->row3d, HW_FEATURE_WIDE_TILES))
        *compressedMsaa = (image->samplesAcross == 2 && image->samplesDown == 2) ? 1u : 0u;
    else
        *compressedMsaa = samples == 4 ? 1u : 0u;
}

void varno5_helper_configTiling(const __vkImage *image, uint32_t *tiled, uint32_t *superTiled) {
    *tiled = (image->tilingMode == __VK_TILING_TILED || image->tilingMode == __VK_TILING_TILED_64)
                 ? 1u
                 : 0u;
    *superTiled = image->tilingMode == __VK_TILING_TILED_64 ? 1u : 0u;
}

VkResult varno5_helper_InsertImgTarget(__vkDevice *device, uint32_t gpuAddress) {
    VkResult result = VK_SUCCESS;
    qxoOS_AcquireMutex(nullptr, device->imageTargetMutex, qxINFINITE);
    if (__vkFindImageLevelTarget(device, gpuAddress) == nullptr) {
        void *p = device->allocator.pfnAllocation(device->allocator.pUserData,
                                                  sizeof(__vkImageLevelTarget), 8,
                                                  VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
        if (p == nullptr) {
            result = VK_ERROR_OUT_OF_HOST_MEMORY;
        } else {
            __vkImageLevelTarget *node = static_cast<__vkImageLevelTarget *>(p);
            std::memset(node, 0, sizeof *node);
            node->key = gpuAddress;
            __vkInsertImageLevelTarget(device, node);
        }
    }
    qxoOS_ReleaseMutex(nullptr, device->imageTargetMutex);
    return result;
}

/* --- staged words and the split ------------------------------------------ */

namespace varno5_blt {

void Words::load(uint32_t reg, uint32_t value) {
    v.push_back(HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(1) | reg);
    v.push_back(value);
}

void Words::load64(uint32_t reg, uint32_t low, uint32_t high) {
    v.push_back(HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(2) | reg);
    v.push_back(low);
    v.push_back(high);
    v.push_back(HW_FILLER);
}

void Words::start(uint32_t command) {
    load(HW_BLT_FLUSH, 3);
    load(HW_BLT_COMMAND, command);
    load(HW_BLT_FLUSH, 3);
    load(HW_BLT_LOCK, 0);
}

void Words::load64Patched(uint32_t reg, uint32_t low, uint32_t high, uint32_t kind,
                          uint32_t address, uint32_t flag) {
    load64(reg, low, high);
    patches.push_back(
        Patch{v.size() - 3, reg, kind, address, flag, {low, high}, v.size() - 2, reg + 1});
}

void Words::chip(__vkDevice *device,
                 VkResult (*fn)(__vkDevice *, uint32_t **, uint32_t *, uint32_t), uint32_t mask,
                 VkResult *result) {
    uint32_t count = 0;
    *result = fn(device, nullptr, &count, mask);
    if (*result != VK_SUCCESS)
        return;
    const size_t at = v.size();
    v.resize(at + count);
    uint32_t *cursor = v.data() + at;
    *result = fn(device, &cursor, &count, mask);
}

void Words::flush(__vkDevice *device, VkResult *result) {
    chip(device, device->chipTable->flushCache, HW_CACHE_MASK_ALL, result);
}

void Words::multiGpuSync(__vkDevice *device, VkResult *result) {
    *result = VK_SUCCESS;
    if (!__vki_DeviceIsMultiGpu(device))
        return;
    uint32_t count = 0;
    *result = device->chipTable->setMultiGpuSync(device, nullptr, &count);
    if (*result != VK_SUCCESS)
        return;
    const size_t at = v.size();
    v.resize(at + count);
    uint32_t *cursor = v.data() + at;
    *result = device->chipTable->setMultiGpuSync(device, &cursor, &count);
}

VkResult commitWhenFull(__vkCommandBuffer *cb, Words &w) {
    if (w.v.size() < cb->stagedCapacity / 2)
        return VK_SUCCESS;
    const VkResult r = w.commit(cb);
    w = Words{};
    return r;
}

VkResult Words::commit(__vkCommandBuffer *cb) {
    const size_t n = v.size();
    if (n == 0)
        return VK_SUCCESS;
    if (n > cb->stagedCapacity - cb->stagedCount) {
        cb->stagedCount = 0;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    /* The records go with the words: both into a block whose table holds
     * them. */
    const VkResult room = __vki_RoomForFixups(cb, static_cast<uint32_t>(patches.size()));
    if (room != VK_SUCCESS) {
        cb->stagedCount = 0;
        return room;
    }
    std::memcpy(cb->staged + cb->stagedCount, v.data(), 4 * n);
    if (cb->stagedMask != nullptr)
        std::memset(cb->stagedMask + cb->stagedCount / 2, static_cast<int>(cb->deviceMask & 0xFFu),
                    n / 2);
    cb->stagedCount += static_cast<uint32_t>(n);
    const VkResult r = __vki_CommitStagedWords(cb);
    cb->stagedCount = 0;
    if (r != VK_SUCCESS || patches.empty())
        return r;
    /* The words now end the current state buffer: the records point there. */
    __vkStateBuffer *sb = cb->currentStateBuffer;
    if (sb == nullptr || sb->words == nullptr || sb->used / 4 < n ||
        patches.size() > __VK_STATE_FIXUPS - sb->fixupCount)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    uint32_t *base = sb->words + sb->used / 4 - n;
    for (const Patch &p : patches) {
        __vkClearValueFixup &f = sb->fixups[sb->fixupCount++];
        f = __vkClearValueFixup{};
        f.value[0] = p.value[0];
        f.value[1] = p.value[1];
        /* A record without words (kNoWord) carries only its value. */
        f.location[0] = p.at == kNoWord ? nullptr : base + p.at;
        f.location[1] = p.atHigh == kNoWord ? nullptr : base + p.atHigh;
        f.reg[0] = p.reg;
        f.reg[1] = p.regHigh;
        f.kind = p.kind;
        f.key = p.address;
        f.mode = p.flag;
    }
    return VK_SUCCESS;
}

Engine engineOf(const __vkDevice *device) {
    Engine e{};
    const varno5_chipModule *m = device->chipModule;
    /* Only the combined multi-GPU mode splits transfers over the GPUs. */
    varno5_cmdEnv env;
    varno5_cmdEnvOf(device, &env);
    e.gpuCount = env.combined != 0 && env.coreCount > 1 ? env.coreCount : 1u;
    e.coreMaskByte = m != nullptr ? (m->coreMask & 0xFFu) : 1u;
    e.multiCore = varno5_feature(device->row3d, HW_FEATURE_BLT_MULTI_CORE) != 0;
    e.cores = e.multiCore ? e.coreMaskByte : 1u;
    if (e.cores == 0)
        e.cores = 1;
    e.coreCount = m != nullptr && m->coreCount != 0 ? m->coreCount : 1u;
    e.tsMode = device->tileStatus != 0;
    e.tsAlways = device->compressedTileStatus != 0;
    e.addressLimit = device->addressLimit != 0 &&
                     varno5_feature(device->row3d, HW_FEATURE_ADDRESS_LIMIT_ENDS) &&
                     varno5_feature(device->row3d, HW_FEATURE_ADDRESS_LIMIT_EXACT);
    return e;
}

uint32_t splitParts(const Engine &e) {
    /* The parts the split walks: every GPU's cores that get a band (just
     * core 0 without the multi-core engine). Counting cores that are never
     * walked would leave their share of the rectangle undone. */
    const uint32_t walked = static_cast<uint32_t>(__builtin_popcount(e.cores & 0xFFu));
    return std::max(e.gpuCount, 1u) * std::max(walked, 1u);
}

void splitBands(const Engine &e, uint32_t width, uint32_t sx, uint32_t *first, uint32_t *band) {
    const uint32_t parts = splitParts(e);
    uint32_t b = roundUp(width / parts, sx);
    if (b == 0)
        b = sx;
    /* W - band x (P - 1) would go below zero when the bands rounded up to
     * the sample factor cover the width before the last part: the first
     * band then takes what there is and the others what remains. */
    const uint64_t rest = static_cast<uint64_t>(b) * (parts - 1);
    *first = rest < width ? width - static_cast<uint32_t>(rest) : (b < width ? b : width);
    *band = b;
}

std::vector<uint32_t> fillSlices(uint32_t tiles, uint32_t parts, uint32_t unit) {
    const uint32_t p = std::max(parts, 1u);
    const uint32_t u = std::max(unit, 1u);
    std::vector<uint32_t> out(p, 0);
    /* Later slices take q tiles, a whole number of tile-status bytes, and
     * the first the rest. */
    const uint32_t q = roundUp(tiles / p, u);
    if (static_cast<uint64_t>(q) * (p - 1) < tiles) {
        out[0] = tiles - q * (p - 1);
        for (uint32_t i = 1; i < p; ++i)
            out[i] = q;
        return out;
    }
    /* Few tiles: q x (p - 1) would reach past them and leave the first
     * slice less than nothing. Slices of whole tile-status bytes are
     * taken from the front instead, the last one what remains; the parts
     * after it get none. */
    const uint32_t each = roundUp((tiles + p - 1) / p, u);
    uint32_t left = tiles;
    for (uint32_t i = 0; i < p && left != 0; ++i) {
        out[i] = std::min(each, left);
        left -= out[i];
    }
    return out;
}

void emitSplit(Words &w, const Engine &e, uint32_t x, uint32_t width, uint32_t height, uint32_t sx,
               const std::function<void(Words &, uint32_t x, uint32_t width)> &origin) {
    uint32_t first = 0, band = 0;
    splitBands(e, width, sx, &first, &band);
    uint32_t current = first, remaining = width;
    for (uint32_t g = 0; g < e.gpuCount; ++g) {
        if (e.gpuCount != 1) {
            w.v.push_back(HW_CMD_CHIP_SELECT_HEADER | hw_cmd_chip_select_core_mask(1u << g));
            w.v.push_back(0);
        }
        uint32_t used = 0;
        for (uint32_t j = 0; j < 8; ++j) {
            if ((e.cores & (1u << j)) == 0)
                continue;
            uint32_t part = roundUp(x + current, 64) - x;
            if (part > remaining)
                part = remaining;
            if (part == 0 && e.multiCore)
                continue;
            if (e.multiCore) {
                w.load(HW_BLT_CORE_MASK, 1u << j);
                used |= 1u << j;
            }
            origin(w, x, part);
            w.load(HW_BLT_SIZE, part | height << 16);
            x += part;
            remaining -= part;
            current = band;
        }
        if (e.multiCore)
            w.load(HW_BLT_CORE_MASK, used);
    }
    if (e.gpuCount != 1) {
        w.v.push_back(HW_CMD_CHIP_SELECT_HEADER | hw_cmd_chip_select_core_mask(HW_ALL_CORES));
        w.v.push_back(0);
    }
}

uint32_t tileStatusWordExtras(const __vkDevice *device, const __vkImage *image, bool source,
                              uint32_t msaaMode, uint32_t compressed) {
    uint32_t extras = 0;
    if (varno5_feature(device->row3d, HW_FEATURE_WIDE_TILES)) {
        if (image->tilingMode == 4)
            extras |=
                source ? hw_blt_src_ts_config_super_tiled(1) : hw_blt_dst_ts_config_super_tiled(1);
        else if (image->tilingMode == 0x44)
            extras |=
                source
                    ? hw_blt_src_ts_config_sub_mode_2(1) | hw_blt_src_ts_config_sub_mode_2_high(1)
                    : hw_blt_dst_ts_config_sub_mode_2(1) | hw_blt_dst_ts_config_sub_mode_2_high(1);
    }
    if ((varno5_feature(device->row3d, HW_FEATURE_MSAA_TS_COMPRESS) ||
         varno5_feature(device->row3d, HW_FEATURE_MSAA_TS_COMPRESS_ALT)) &&
        msaaMode != 0 && compressed != 0)
        extras |= source ? hw_blt_src_ts_config_msaa_compressed(1)
                         : hw_blt_dst_ts_config_msaa_compressed(1);
    return extras;
}

uint32_t surfaceConfig(uint32_t tiled, uint32_t superTiled, uint32_t msaaMode, uint32_t code,
                       uint64_t stride) {
    /* The source and destination configurations share one layout. */
    static_assert(HW_BLT_SRC_CONFIG_FORMAT__MASK == HW_BLT_DST_CONFIG_FORMAT__MASK &&
                      HW_BLT_SRC_CONFIG_STRIDE__MASK == HW_BLT_DST_CONFIG_STRIDE__MASK &&
                      HW_BLT_SRC_CONFIG_MSAA__MASK == HW_BLT_DST_CONFIG_MSAA__MASK &&
                      HW_BLT_SRC_CONFIG_TILED__MASK == HW_BLT_DST_CONFIG_TILED__MASK &&
                      HW_BLT_SRC_CONFIG_SUPER_TILED__MASK == HW_BLT_DST_CONFIG_SUPER_TILED__MASK,
                  "one surface configuration layout");
    return hw_blt_src_config_tiled(tiled != 0 ? 1u : 0u) |
           hw_blt_src_config_super_tiled(superTiled != 0 ? 1u : 0u) |
           hw_blt_src_config_msaa(msaaMode) | hw_blt_src_config_format(code) |
           hw_blt_src_config_stride(static_cast<uint32_t>(stride));
}

} // namespace varno5_blt

using namespace varno5_blt;

/* --- tile-status decompression ------------------------------------------- */

namespace {

/* Runs an emitter of varno5_cmd.h twice: counting, then writing. */
template <typename F> void emitInto(Words &w, F f) {
    varno5_words counter{nullptr, 0};
    f(&counter);
    const size_t at = w.v.size();
    w.v.resize(at + counter.n);
    varno5_words out{w.v.data() + at, 0};
    f(&out);
}

/* The wait of the front end for the engine that ran the transfer. */
void trailingSync(const __vkDevice *device, Words &w) {
    if (varno5_feature(device->row3d, HW_FEATURE_BLT_ENGINE)) {
        w.load(HW_BLT_LOCK, 1);
        emitInto(w, [](varno5_words *o) { varno5_semaStall(o, VARNO5_TOKEN_FE_BLT); });
        w.load(HW_BLT_LOCK, 0);
    } else {
        emitInto(w, [](varno5_words *o) { varno5_semaStall(o, VARNO5_TOKEN_FE_PE); });
    }
}

/* Registers of the fill from tile status. */

/* How a fill from tile status walks a surface: bytes per tile and
 * tile-status bits per tile. */
struct FillTiles {
    bool wide;
    uint32_t tileBytes;
    uint32_t pixelSize; /* log2 of the bytes per pixel */
    uint32_t bits;      /* tile-status bits per tile */
};

FillTiles fillTilesOf(const __vkDevice *device, const __vkImage *image) {
    FillTiles f{};
    if (varno5_feature(device->row3d, HW_FEATURE_WIDE_TILES)) {
        f.wide = image->samplesAcross == 2 && image->samplesDown == 2;
        f.tileBytes = f.wide ? 0x100u : 0x80u;
        switch (bitsPerPixel(&image->formatInfo)) {
        case 8:
            f.pixelSize = 0;
            break;
        case 16:
            f.pixelSize = 1;
            break;
        case 64:
            f.pixelSize = 3;
            break;
        case 128:
            f.pixelSize = 4;
            break;
        default:
            f.pixelSize = 2;
            break;
        }
        f.bits = 4;
    } else {
        f.wide = image->sampleCount > 1;
        f.tileBytes = f.wide ? 0x100u : 0x40u;
        f.pixelSize = 0;
        f.bits = varno5_feature(device->row3d, HW_FEATURE_TS_WIDE_HALF) ? 2u : 4u;
    }
    return f;
}

/* The fill walks whole tiles: a slice that is not a whole number of them
 * would keep its last bytes stale. */
bool fillCovers(const __vkDevice *device, const __vkImage *image, uint32_t level) {
    const uint64_t slice = image->levels[level].sliceSize;
    return slice != 0 && slice % fillTilesOf(device, image).tileBytes == 0;
}

/* Fill from the tile status: the engine writes the fast-clear value into
 * the tiles whose status says they hold it. The tiles of the layer are
 * split over the GPUs and cores; each slice gets its surface address, its
 * tile count and where its tile status starts. */
VkResult fillFromTileStatus(__vkDevice *device, __vkImage *image, uint32_t level, uint32_t layer,
                            const __vkTileStatusEntry &entry, Words &w) {
    const __vkTileStatus *ts = image->tileStatus;
    const Engine e = engineOf(device);
    const __vkImageLevel &lv = image->levels[level];
    const FillTiles f = fillTilesOf(device, image);
    const uint64_t slice = lv.sliceSize;
    const uint32_t first = static_cast<uint32_t>(image->memory->gpuAddress + lv.levelOffset +
                                                 image->bindOffset + slice * layer);
    const bool offsetRegister = varno5_feature(device->row3d, HW_FEATURE_TS_ALWAYS) != 0;
    VkResult r = VK_SUCCESS;
    w.load(HW_RS_FLUSH, 1);
    if (e.gpuCount > 1) {
        w.multiGpuSync(device, &r);
        if (r != VK_SUCCESS)
            return r;
    }
    w.load(HW_BLT_LOCK, 1);
    w.load(HW_BLT_ENGINE_CONFIG, hw_blt_engine_config_ts_fill(1) |
                                     hw_blt_engine_config_wide_tiles(f.wide ? 1u : 0u) |
                                     hw_blt_engine_config_fill_pixel_size(f.pixelSize));
    const std::vector<uint32_t> slices =
        fillSlices(static_cast<uint32_t>(slice / f.tileBytes), splitParts(e), 8 / f.bits);
    uint32_t address = first, status = entry.gpuAddress, offset = 0;
    size_t next = 0;
    for (uint32_t g = 0; g < e.gpuCount; ++g) {
        if (e.gpuCount > 1) {
            w.v.push_back(HW_CMD_CHIP_SELECT_HEADER | hw_cmd_chip_select_core_mask(1u << g));
            w.v.push_back(0);
        }
        uint32_t used = 0;
        for (uint32_t c = 0; c < 8; ++c) {
            if ((e.cores & (1u << c)) == 0 || next >= slices.size())
                continue;
            const uint32_t tiles = slices[next++];
            /* A core with no tiles is left out of the select; a single
             * core is told it has none. */
            if (tiles == 0 && e.multiCore)
                continue;
            if (e.multiCore) {
                w.load(HW_BLT_CORE_MASK, 1u << c);
                used |= 1u << c;
            }
            w.load(HW_BLT_DST_ADDRESS, address);
            w.load(HW_BLT_DST_TS_ADDRESS, offsetRegister ? entry.gpuAddress : status);
            w.load(HW_BLT_TILE_COUNT, tiles);
            const uint32_t statusBytes = tiles * f.bits / 8;
            if (offsetRegister)
                w.load(HW_BLT_TS_OFFSET, offset);
            else
                status += statusBytes;
            offset += statusBytes;
            address += tiles * f.tileBytes;
        }
        if (e.multiCore)
            w.load(HW_BLT_CORE_MASK, used);
    }
    if (e.gpuCount > 1) {
        w.v.push_back(HW_CMD_CHIP_SELECT_HEADER | hw_cmd_chip_select_core_mask(HW_ALL_CORES));
        w.v.push_back(0);
    }
    /* The engine needs the fast-clear value whatever the tile-status mode;
     * in tile-status mode submission may rewrite it (kind 6: BLT). */
    if (e.tsMode)
        w.load64Patched(HW_BLT_SRC_TS_VALUE, entry.fastClearValue[0], entry.fastClearValue[1], 6,
                        first, ts->compressed == 0 ? 2u : 0u);
    else
        w.load64(HW_BLT_SRC_TS_VALUE, entry.fastClearValue[0], entry.fastClearValue[1]);
    if (device->addressLimit != 0 && varno5_feature(device->row3d, HW_FEATURE_ADDRESS_LIMIT_ENDS))
        w.load(HW_BLT_DST_END, static_cast<uint32_t>(first + slice - 1));
    w.load(HW_BLT_COMMAND, HW_BLT_COMMAND_TS_FILL);
    w.load(HW_BLT_FLUSH, 3);
    w.load(HW_BLT_LOCK, 0);
    if (e.gpuCount > 1)
        w.multiGpuSync(device, &r);
    return r;
}

/* Resolve by copying every part of a level's layer onto itself: the engine
 * reads the tiles that hold the fast-clear value as that value (source tile
 * status in use) and writes plain samples (destination tile status not in
 * use). */
VkResult copyInPlace(__vkDevice *device, __vkImage *image, uint32_t level, uint32_t layer,
                     const __vkTileStatusEntry &entry, Words &w) {
    const __vkTileStatus *ts = image->tileStatus;
    const Engine e = engineOf(device);
    const __vkImageLevel &lv = image->levels[level];
    uint32_t resident = image->formatInfo.words[__VK_FI_STORAGE];
    if (resident == 0)
        resident = static_cast<uint32_t>(image->createInfo.format);
    HwBltDesc desc;
    VkResult r = varno5_helper_convertHwBltDesc(1, resident, &desc);
    if (r != VK_SUCCESS)
        return r;
    uint32_t msaa = 0, compressedMsaa = 0, tiled = 0, superTiled = 0;
    varno5_helper_configMSAA(device, image, &msaa, &compressedMsaa);
    varno5_helper_configTiling(image, &tiled, &superTiled);
    const uint32_t srcTsWord =
        tileStatusWordExtras(device, image, true, msaa, ts->compressed) |
        hw_blt_src_ts_config_compressed(ts->compressed != 0 ? 1u : 0u) |
        hw_blt_src_ts_config_in_use(1) |
        hw_blt_src_ts_config_format(static_cast<uint32_t>(ts->compressionFormat)) |
        hw_blt_src_ts_config_srgb(desc.srgb) | hw_blt_src_ts_config_compressed_msaa(compressedMsaa);
    /* The destination's tile status is not in use: no compression extra. */
    const uint32_t dstTsWord = hw_blt_dst_ts_config_copy(1) |
                               hw_blt_dst_ts_config_format(HW_BLT_DST_TS_CONFIG_FORMAT_NONE) |
                               tileStatusWordExtras(device, image, false, 0, 0) |
                               hw_blt_dst_ts_config_srgb(desc.srgb) |
                               hw_blt_dst_ts_config_compressed_msaa(compressedMsaa);
    const uint32_t config = surfaceConfig(tiled, superTiled, msaa, desc.format, lv.planePitch[0]);
    const uint32_t sx = image->samplesAcross != 0 ? image->samplesAcross : 1u;
    const uint32_t sy = image->samplesDown != 0 ? image->samplesDown : 1u;
    const uint32_t parts = lv.partCount != 0 ? lv.partCount : 1u;
    const uint64_t first = image->memory->gpuAddress + image->bindOffset + lv.planeOffset[0] +
                           lv.levelOffset + lv.sliceSize * layer;
    for (uint32_t part = 0; part < parts; ++part) {
        const uint32_t address = static_cast<uint32_t>(first + lv.layerSize * part);
        w.multiGpuSync(device, &r);
        if (r != VK_SUCCESS)
            return r;
        w.load(HW_BLT_LOCK, 1);
        if (e.multiCore)
            w.load(HW_BLT_CORE_MASK, e.coreMaskByte);
        w.load(HW_BLT_ENGINE_CONFIG,
               hw_blt_engine_config_integer(desc.integer) | pixelBytesField(desc.bpp));
        w.load(HW_BLT_COPY_MASK, HW_BLT_COPY_MASK_ALL);
        w.load((HW_BLT_COPY_MASK + 1), HW_BLT_COPY_MASK_ALL);
        if (e.tsAlways || e.tsMode) {
            w.load(HW_BLT_SRC_TS_ADDRESS, entry.gpuAddress);
            if (e.tsAlways)
                w.load(HW_BLT_DST_TS_ADDRESS, 0);
        }
        w.load(HW_BLT_SRC_CONFIG, config);
        w.load(HW_BLT_SRC_TS_CONFIG, srcTsWord);
        w.load(HW_BLT_SRC_ADDRESS, address);
        w.load(HW_BLT_DST_CONFIG, config);
        w.load(HW_BLT_DST_TS_CONFIG, dstTsWord);
        w.load(HW_BLT_DST_ADDRESS, address);
        w.load(HW_BLT_SWIZZLES, desc.swizzle | desc.swizzle << 12);
        if (e.addressLimit)
            w.load(HW_FE_ADDRESS_LIMIT, HW_FE_ADDRESS_LIMIT_ROBUST);
        const uint32_t end = static_cast<uint32_t>(address + lv.sliceSize - 1);
        w.load(HW_BLT_SRC_END, end);
        w.load(HW_BLT_DST_END, end);
        emitSplit(w, e, 0, lv.width * sx, lv.height * sy, sx, [](Words &ww, uint32_t x, uint32_t) {
            ww.load(HW_BLT_SRC_ORIGIN, x);
            ww.load(HW_BLT_DST_ORIGIN, x);
        });
        w.load(HW_BLT_COPY_CONST1, HW_BLT_COPY_CONST1_DEFAULT);
        w.load(HW_BLT_COPY_CONST0, HW_BLT_COPY_CONST0_DEFAULT);
        /* The engine reads the source tiles that hold the fast-clear value
         * as this value, whatever the device's tile-status mode; in
         * tile-status mode submission may rewrite it (kind 6: BLT). */
        if (e.tsMode)
            w.load64Patched(HW_BLT_TS_VALUE, entry.fastClearValue[0], entry.fastClearValue[1], 6,
                            address, 0);
        else
            w.load64(HW_BLT_TS_VALUE, entry.fastClearValue[0], entry.fastClearValue[1]);
        w.start(HW_BLT_COMMAND_COPY);
        w.multiGpuSync(device, &r);
        if (r != VK_SUCCESS)
            return r;
    }
    return VK_SUCCESS;
}

} // namespace

VkResult varno5_dirtyTileStatus(__vkCommandBuffer *cb, __vkImage *image,
                                const VkImageSubresourceRange *range) {
    __vkTileStatus *ts = image->tileStatus;
    if (ts == nullptr)
        return VK_SUCCESS;
    __vkDevice *device = cb->device;
    if (!varno5_feature(device->row3d, HW_FEATURE_BLT_ENGINE))
        return varno2_dirtyTileStatus(cb, image, range);
    Words w;
    VkResult r = VK_SUCCESS;
    w.flush(device, &r);
    if (r != VK_SUCCESS)
        return r;
    /* The whole buffer, in every tile-status mode: each byte describes
     * tiles, and a byte left behind would go on claiming a fast-clear value
     * for tiles that hold plain samples (wrong once that value changes). */
    r = forEachEntry(image, range, [&](uint32_t, uint32_t, __vkTileStatusEntry &entry) {
        if (entry.size != 0) {
            emitInto(w, [&](varno5_words *o) {
                varno5_cmdEnv env;
                varno5_cmdEnvOf(device, &env);
                varno5_emitFillLinear(&env, o, entry.gpuAddress, 0, entry.size, ts->fillValue);
            });
        }
        return commitWhenFull(cb, w);
    });
    if (r != VK_SUCCESS)
        return r;
    trailingSync(device, w);
    return w.commit(cb);
}

VkResult varno5_decompressTileStatus(__vkCommandBuffer *cb, __vkImage *image,
                                     const VkImageSubresourceRange *range) {
    __vkTileStatus *ts = image->tileStatus;
    if (ts == nullptr || image->memory == nullptr)
        return VK_SUCCESS;
    __vkDevice *device = cb->device;
    /* Chips without the BLT engine fill from the tile status with the
     * resolve engine. */
    if (!varno5_feature(device->row3d, HW_FEATURE_BLT_ENGINE))
        return varno2_decompressTileStatus(cb, image, range);
    Words w;
    VkResult r = VK_SUCCESS;
    w.flush(device, &r);
    if (r != VK_SUCCESS)
        return r;
    /* Compressed tiles, or memory whose size the fill's tile walk does not
     * divide, are resolved by copying each layer onto itself. */
    const bool fill = ts->compressed == 0 && (image->memorySize & 0x7FFu) == 0;
    r = forEachEntry(image, range, [&](uint32_t level, uint32_t layer, __vkTileStatusEntry &e) {
        const VkResult done = fill && fillCovers(device, image, level)
                                  ? fillFromTileStatus(device, image, level, layer, e, w)
                                  : copyInPlace(device, image, level, layer, e, w);
        return done != VK_SUCCESS ? done : commitWhenFull(cb, w);
    });
    if (r != VK_SUCCESS)
        return r;
    trailingSync(device, w);
    r = w.commit(cb);
    if (r != VK_SUCCESS)
        return r;
    return varno5_dirtyTileStatus(cb, image, range);
}

/* --- image clears --------------------------------------------------------- */

namespace {

/* The format a clear packs its value in (see varno5_clearImage). */
uint32_t clearFormat(const __vkDevice *device, __vkImage *image) {
    const uint32_t own = static_cast<uint32_t>(image->createInfo.format);
    uint32_t format = image->formatInfo.words[__VK_FI_STORAGE];
    if (format == 0)
        format = own;
    /* A mutable 8-bit RGBA image is cleared in its own format. The image's
     * resident format stays as it is: rewriting it would change how every
     * later copy and view reads the memory. */
    if (varno5_keptOwnOrder(device, image) != 0)
        format = own;
    if ((image->createInfo.flags & VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT) != 0 &&
        image->formatInfo.words[__VK_FI_COMPRESSED] != 0) {
        const uint32_t bits = image->formatInfo.words[__VK_FI_BITS];
        format = bits == 64 ? 96u : (bits == 128 ? 186u : 0u);
    }
    return format;
}

} // namespace

VkResult varno5_clearImage(__vkCommandBuffer *cb, __vkImage *image, const __vkClearRange *range,
                           const VkClearValue *clearValue, const VkRect2D *rect) {
    __vkDevice *device = cb->device;
    if (image == nullptr || image->memory == nullptr ||
        range->mipLevel >= image->createInfo.mipLevels)
        return VK_ERROR_INITIALIZATION_FAILED;
    const Engine e = engineOf(device);
    const __vkImageLevel &lv = image->levels[range->mipLevel];
    __vkTileStatus *ts = image->tileStatus;
    __vkTileStatusEntry *entry = nullptr;
    if (ts != nullptr) {
        const uint64_t index =
            range->arrayLayer + static_cast<uint64_t>(range->mipLevel) * ts->layerCount;
        if (range->arrayLayer < ts->layerCount && range->mipLevel < ts->levelCount &&
            ts->entries[index].gpuAddress != 0)
            entry = &ts->entries[index];
    }
    uint32_t msaa = 0, compressedMsaa = 0, tiled = 0, superTiled = 0;
    varno5_helper_configMSAA(device, image, &msaa, &compressedMsaa);
    varno5_helper_configTiling(image, &tiled, &superTiled);
    const uint32_t dstConfig =
        surfaceConfig(tiled, superTiled, msaa, HW_BLT_SRC_CONFIG_FORMAT_X4R4G4B4, lv.rowPitch);
    const uint32_t format = clearFormat(device, image);
    const __vkFormatInfo *finfo = __vk_GetVkFormatInfo(static_cast<VkFormat>(format));
    const uint32_t bpp = finfo != nullptr ? bitsPerPixel(finfo) : bitsPerPixel(&image->formatInfo);
    const uint32_t sx = image->samplesAcross != 0 ? image->samplesAcross : 1u;
    const uint32_t sy = image->samplesDown != 0 ? image->samplesDown : 1u;
    const uint32_t parts = lv.partCount != 0 ? lv.partCount : 1u;
    const bool full = rect->offset.x == 0 && rect->offset.y == 0 &&
                      rect->extent.width == lv.width && rect->extent.height == lv.height;

    bool published = false;
    for (uint32_t part = 0; part < parts; ++part) {
        uint32_t value[2] = {0, 0};
        uint64_t mask = 0;
        VkResult r =
            __vkComputeClearVal(format, range->aspectMask, clearValue, part, value, &mask, nullptr);
        if (r != VK_SUCCESS)
            return r;
        const bool maskAll = mask == ~0ull;
        bool tsInUse = false;
        uint32_t tsValue[2] = {0, 0};
        uint32_t tsCompressed = 0, tsFormat = 0;
        if (entry != nullptr) {
            tsCompressed = ts->compressed != 0 ? 1u : 0u;
            tsFormat = static_cast<uint32_t>(ts->compressionFormat) & 0xFu;
            if (maskAll && full) {
                tsInUse = true;
                tsValue[0] = value[0];
                tsValue[1] = value[1];
            } else if (maskAll && !e.tsAlways) {
                tsInUse = true;
                tsValue[0] = entry->fastClearValue[0];
                tsValue[1] = entry->fastClearValue[1];
            } else if (maskAll) {
                /* The tile status is given a value that is not the clear
                 * colour; tiles that held the old fast-clear value are made
                 * plain first, or the samples of the touched tiles outside
                 * the rectangle would take that marker value. */
                VkImageSubresourceRange sr = {range->aspectMask, range->mipLevel, 1,
                                              range->arrayLayer, 1};
                r = varno5_decompressTileStatus(cb, image, &sr);
                if (r != VK_SUCCESS)
                    return r;
                tsInUse = true;
                tsValue[0] = value[0] ^ 0xFFu;
                tsValue[1] = value[1] ^ 0xFFu;
            } else {
                VkImageSubresourceRange sr = {range->aspectMask, range->mipLevel, 1,
                                              range->arrayLayer, 1};
                /* A failed decompression ends the clear: clearing on top of
                 * tiles that still hold the fast-clear value would leave
                 * the rest of those tiles wrong. */
                r = varno5_decompressTileStatus(cb, image, &sr);
                if (r != VK_SUCCESS)
                    return r;
                if (e.tsAlways) {
                    tsInUse = true;
                    tsValue[0] = value[0] ^ 0xFFu;
                    tsValue[1] = value[1] ^ 0xFFu;
                    tsCompressed = 0;
                    tsFormat = HW_BLT_DST_TS_CONFIG_FORMAT_NONE;
                }
            }
        }
        const uint32_t tsAddress = tsInUse ? entry->gpuAddress : 0u;
        const uint32_t dstTs = hw_blt_dst_ts_config_in_use(tsInUse ? 1u : 0u) |
                               hw_blt_dst_ts_config_compressed(tsCompressed) |
                               hw_blt_dst_ts_config_format(tsFormat) |
                               hw_blt_dst_ts_config_compressed_msaa(compressedMsaa);
        const uint32_t srcTs = hw_blt_src_ts_config_in_use(tsInUse ? 1u : 0u) |
                               hw_blt_src_ts_config_compressed(tsCompressed) |
                               hw_blt_src_ts_config_format(tsFormat) |
                               hw_blt_src_ts_config_compressed_msaa(compressedMsaa);
        const bool halvesDiffer = value[0] != value[1];

        Words w;
        w.flush(device, &r);
        if (r == VK_SUCCESS)
            w.multiGpuSync(device, &r);
        if (r != VK_SUCCESS)
            return r;
        const uint64_t address64 = image->memory->gpuAddress + image->bindOffset +
                                   lv.layerSize * part + lv.levelOffset +
                                   lv.sliceSize * range->arrayLayer;
        const uint32_t address = static_cast<uint32_t>(address64);
        w.load(HW_BLT_LOCK, 1);
        if (e.multiCore)
            w.load(HW_BLT_CORE_MASK, e.coreMaskByte);
        w.load(HW_BLT_ENGINE_CONFIG, pixelBytesField(bpp));
        w.load(HW_BLT_DST_ADDRESS, address);
        w.load(HW_BLT_SRC_ADDRESS, address);
        if (e.tsAlways || (tsInUse && e.tsMode)) {
            w.load(HW_BLT_DST_TS_ADDRESS, tsAddress);
            w.load(HW_BLT_SRC_TS_ADDRESS, tsAddress);
        }
        if (entry != nullptr && e.tsMode) {
            r = varno5_helper_InsertImgTarget(device, address);
            if (r != VK_SUCCESS)
                return r;
        }
        if (tsInUse) {
            /* Kind 1 for a whole-level clear, 2 for a rectangle; the source
             * record's flag says the clear left uncompressed tiles whole. */
            const uint32_t kind = full ? 1u : 2u;
            w.load64Patched(HW_BLT_TS_VALUE, tsValue[0], tsValue[1], kind, address, 0);
            w.load64Patched(HW_BLT_SRC_TS_VALUE, tsValue[0], tsValue[1], kind, address,
                            full && tsCompressed == 0 ? 1u : 0u);
        }
        w.load(HW_BLT_DST_CONFIG, dstConfig);
        w.load(HW_BLT_DST_TS_CONFIG,
               dstTs | hw_blt_dst_ts_config_halves_differ(halvesDiffer ? 1u : 0u) |
                   tileStatusWordExtras(device, image, false, msaa, tsCompressed));
        w.load(HW_BLT_SRC_CONFIG, dstConfig);
        w.load(HW_BLT_SRC_TS_CONFIG,
               srcTs | hw_blt_src_ts_config_halves_differ(halvesDiffer ? 1u : 0u) |
                   tileStatusWordExtras(device, image, true, msaa, tsCompressed));
        if (e.addressLimit)
            w.load(HW_FE_ADDRESS_LIMIT, HW_FE_ADDRESS_LIMIT_ROBUST);
        uint32_t end = static_cast<uint32_t>(address64 + lv.sliceSize - 1);
        if (tsInUse && address < tsAddress)
            end = static_cast<uint32_t>(tsAddress + entry->size - 1);
        w.load(HW_BLT_SRC_END, end);
        w.load(HW_BLT_DST_END, end);
        w.load64(HW_BLT_CLEAR_VALUE, value[0], value[1]);
        w.load64(HW_BLT_CLEAR_MASK, static_cast<uint32_t>(mask), static_cast<uint32_t>(mask >> 32));
        const uint32_t y = static_cast<uint32_t>(rect->offset.y) * sy;
        emitSplit(w, e, static_cast<uint32_t>(rect->offset.x) * sx, rect->extent.width * sx,
                  rect->extent.height * sy, sx, [y](Words &ww, uint32_t x, uint32_t) {
                      ww.load(HW_BLT_DST_ORIGIN, x | y << 16);
                  });
        w.start(HW_BLT_COMMAND_CLEAR);
        w.multiGpuSync(device, &r);
        if (r != VK_SUCCESS)
            return r;
        r = w.commit(cb);
        if (r != VK_SUCCESS)
            return r;
        if (tsInUse) {
            entry->fastClearValue[0] = tsValue[0];
            entry->fastClearValue[1] = tsValue[1];
            published = true;
        }
    }
    if (published)
        varno5_publishClearedTileStatus(image);
    return VK_SUCCESS;
}
