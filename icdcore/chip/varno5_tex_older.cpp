/* Texture and sampler states of the older generations: register values of
 * views and samplers, and their loads for one texture unit. */
#include "gpu_hw.h"
#include "varno5_tex_older.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kal_math.h"
#include "varno5_cmd.h"
#include "varno5_texture_internal.h"
#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_handle.h"
#include "vk_view.h"

namespace {

constexpr uint32_t kBufferRow = 8192;                 /* texels of one row of a buffer view */
constexpr uint32_t kAddressCode[5] = {0, 1, 2, 3, 2}; /* mirror-clamp-to-edge clamps */
constexpr uint32_t kCompareCode[8] = {7, 2, 4, 0, 3, 5, 1, 6};
constexpr uint32_t kMipCode[3] = {1, 2, 0};
constexpr uint32_t kNearest = 1;
constexpr uint32_t kFiller = HW_FILLER;

uint32_t addressCode(VkSamplerAddressMode m) {
    return static_cast<uint32_t>(m) < 5 ? kAddressCode[m] : 2u;
}

uint32_t filterCode(VkFilter f) {
    return f == VK_FILTER_NEAREST ? 1u : 2u;
}

uint32_t floatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

bool anyMirrorClamp(const VkSamplerCreateInfo *ci) {
    for (VkSamplerAddressMode m : {ci->addressModeU, ci->addressModeV, ci->addressModeW})
        if (m == VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE)
            return true;
    return false;
}

/* All three filter codes nearest: linear filtering cannot follow an
 * emulated mirror, and MIN and MAX reductions take single texels. */
bool forcedNearest(const VkSamplerCreateInfo *ci, VkSamplerReductionMode reduction) {
    const bool linear = ci->minFilter == VK_FILTER_LINEAR || ci->magFilter == VK_FILTER_LINEAR ||
                        ci->mipmapMode == VK_SAMPLER_MIPMAP_MODE_LINEAR;
    return (anyMirrorClamp(ci) && linear) || reduction == VK_SAMPLER_REDUCTION_MODE_MIN ||
           reduction == VK_SAMPLER_REDUCTION_MODE_MAX;
}

/* The control word both generations share. */
uint32_t controlWord(const VkSamplerCreateInfo *ci, VkSamplerReductionMode reduction) {
    const bool nearest = forcedNearest(ci, reduction);
    const uint32_t minCode = nearest ? kNearest : filterCode(ci->minFilter);
    const uint32_t magCode = nearest ? kNearest : filterCode(ci->magFilter);
    const uint32_t m = static_cast<uint32_t>(ci->mipmapMode);
    const uint32_t mip = nearest ? kNearest : (m < 3 ? kMipCode[m] : 2u);
    return addressCode(ci->addressModeU) << 3 | addressCode(ci->addressModeV) << 5 | minCode << 7 |
           mip << 9 | magCode << 11;
}

uint32_t compareWord(const VkSamplerCreateInfo *ci) {
    if (!ci->compareEnable)
        return 0;
    const uint32_t op = static_cast<uint32_t>(ci->compareOp);
    return (op < 8 ? kCompareCode[op] : 6u) << 20 | 0x800000u | 0x10000u;
}

uint32_t maxAnisotropy(const VkSamplerCreateInfo *ci) {
    const float v = std::trunc(ci->maxAnisotropy + 0.5f);
    return v >= 1.0f && v < 4294967296.0f ? static_cast<uint32_t>(v) : 0u;
}

/* 3-bit swizzle fields; the codes above 7 do not occur. */
uint32_t sw(uint32_t v) {
    return v & 7u;
}

VkResult convert(__vkDevice *device, __vkImageView *view, __vkBufferView *bufferView,
                 HwTxDesc out[], uint32_t generation) {
    varno5_tex::Plan p;
    VkResult r = varno5_tex::planView(device, view, bufferView, &p);
    if (r != VK_SUCCESS)
        return r;
    uint64_t stride = p.pitch;
    uint64_t sliceSize = p.sliceSize;
    uint32_t levels = p.levelCountField;
    if (bufferView != nullptr) {
        /* Buffer views: rows of 8192 texels, one level and one layer. */
        const uint32_t g = p.texelCount;
        p.width = std::min(g, kBufferRow);
        p.height = g < kBufferRow ? 1u : (g + kBufferRow - 1) / kBufferRow;
        p.physWidth = p.width;
        p.physHeight = p.height;
        p.depth = 1;
        p.layerCount = 1;
        p.typeCode = 2;
        p.arrayFlag = 0;
        const uint32_t bits = p.bytesPerBlock * 8u;
        stride = generation == 2 ? (static_cast<uint64_t>(bits) * 1024u) & ~8191ull
                                 : static_cast<uint64_t>(p.bytesPerBlock) * p.width;
        levels = 1;
    }
    const uint32_t word = p.row->hwFormat;
    const uint32_t srgb = word >> 24 & 1u;
    const bool threeD = p.viewType == VK_IMAGE_VIEW_TYPE_3D;
    const bool array2D = p.viewType == VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    const uint32_t astc = (word & 0x3F00u) == 0x1400u ? 1u : 0u;
    const uint32_t count = p.arrayFlag != 0 ? p.layerCount : p.depth;
    for (uint32_t part = 0; part < p.parts; ++part) {
        HwTxDesc &d = out[part];
        const VkDeviceMemory memory = d.memory; /* no descriptor block exists */
        std::memset(&d, 0, sizeof d);
        d.memory = memory;
        d.srgb = srgb;
        d.linearLevelWa = (!threeD && !array2D) ? word >> 31 : 0u;
        d.stencilView = p.stencil;
        d.multisampled = p.multisampled;
        d.cube = p.cube;
        if (generation == 3) {
            d.width = p.width;
            d.height = p.height;
            d.depth = p.depth;
            d.rowLength = bufferView != nullptr ? p.texelCount : p.rowLength;
        }
        uint32_t *t = d.unitRegs;
        t[VARNO2_TX_T4000] = (p.linear != 0 || bufferView != nullptr ? 0x300000u : 0u) |
                             (p.typeCode & 7u) | (word & 0x1Fu) << 13;
        t[VARNO2_TX_T40E0] = sw(p.swizzle[2]) << 16 | sw(p.swizzle[1]) << 12 |
                             sw(p.swizzle[0]) << 8 | sw(p.swizzle[3]) << 20 |
                             (p.subMode & 7u) << 26 | p.multisampled << 23 | (word >> 8 & 0x3Fu) |
                             p.arrayFlag << 24 | 0x2000000u;
        t[VARNO2_TX_T41C0] = bufferView != nullptr ? 0u : ((levels - 1u) & 15u) << 8;
        t[VARNO2_TX_T4020] = (p.physHeight << 16 & 0x7FFFFFFFu) | (p.physWidth & 0x7FFFu);
        t[VARNO2_TX_T4040] = astc << 28 | srgb << 31;
        t[VARNO2_TX_T40C0] = count & 0x3FFFu;
        if (generation == 2) {
            t[VARNO2_TX_T4040] |= (varno2_log2In5dot5(p.height) << 10 & 0xFFFFFu) |
                                  (varno2_log2In5dot5(p.width) & 0x3FFu);
            t[VARNO2_TX_T40C0] |= varno2_log2In5dot5(p.depth) << 16 & 0x3FFFFFFu;
        } else {
            t[VARNO2_TX_T4400] =
                varno5_helper_log2Fixed(p.height) << 16 | varno5_helper_log2Fixed(p.width);
            t[VARNO2_TX_T4420] = varno5_helper_log2Fixed(p.depth);
        }
        t[VARNO2_TX_T44A0] = p.stencil | p.multisampled << 3;
        t[VARNO2_TX_T4480] = static_cast<uint32_t>(sliceSize);
        t[VARNO2_TX_T41E0] = varno2_integerExtension(p.viewFormat);
        t[VARNO2_TX_T40A0] = static_cast<uint32_t>(stride) & 0x3FFFFu;
        if (astc != 0)
            t[VARNO2_TX_ASTC] = srgb * 0x10101010u + ((p.viewFormat + 3u) >> 1 & 15u) * 0x01010101u;
        const uint32_t addressed = std::min(levels, VARNO2_TX_LEVELS);
        for (uint32_t j = 0; j < addressed; ++j)
            t[VARNO2_TX_LEVEL0 + j] = p.levelAddress[part][j];
    }
    return VK_SUCCESS;
}

void states(__vkCommandBuffer *cb, uint32_t **cursor, uint32_t bank, const HwTxDesc *tx,
            const HwSampler *s, uint32_t u, uint32_t mode, uint32_t generation) {
    varno5_words w{*cursor, 0};
    const uint32_t *t = tx->unitRegs;
    const uint32_t *sw = s->reserved;
    const bool varno3 = generation == 3;
    const uint32_t aniso = sw[varno3 ? VARNO3_SAMPLER_ANISOTROPY : VARNO2_SAMPLER_ANISOTROPY];
    const bool noX = varno5_feature(cb->device->row3d, HW_FEATURE_NO_LINEAR_LEVEL_WA) != 0;
    const uint32_t x =
        tx->linearLevelWa != 0 && (aniso == 0 || tx->cube != 0) && !noX ? 0x20000000u : 0u;
    /* Only the first units have a mode register: the registers after them
     * are the attribute map and the compute state, which a mode word must
     * not overwrite. */
    if (u < HW_TX_UNIT_MODE__COUNT)
        varno5_load(&w, HW_TX_UNIT_MODE + u,
                    (mode & ~HW_TX_UNIT_MODE_BANK0__MASK) |
                        hw_tx_unit_mode_bank0(bank == 0 ? 1u : 0u));
    varno5_load(&w, HW_TX_CONTROL + u, t[VARNO2_TX_T4000] | sw[VARNO2_SAMPLER_CONTROL]);
    varno5_load(&w, HW_TX_LAYOUT + u, t[VARNO2_TX_T40E0]);
    varno5_load(&w, HW_TX_INTEGER_EXT + u, t[VARNO2_TX_T41E0]);
    varno5_load(&w, HW_TX_SAMPLE + u, t[VARNO2_TX_T44A0]);
    varno5_load(&w, HW_TX_SLICE + u, t[VARNO2_TX_T4480]);
    varno5_load(&w, HW_TX_SIZE + u, t[VARNO2_TX_T4020]);
    varno5_load(&w, HW_TX_LOG2_SIZE + u, t[VARNO2_TX_T4040] | x);
    if (!varno3) {
        varno5_load(&w, HW_TX_DEPTH + u, t[VARNO2_TX_T40C0] | sw[VARNO2_SAMPLER_ADDRESS_W]);
        varno5_load(&w, HW_TX_LOD + u, sw[VARNO2_SAMPLER_LOD]);
        varno5_load(&w, HW_TX_COMPARE + u, t[VARNO2_TX_T41C0] | sw[VARNO2_SAMPLER_COMPARE]);
    } else {
        varno5_load(&w, HW_TX_CONTROL_EXT + u, t[VARNO2_TX_T4400]);
        varno5_load(&w, HW_TX_ANISOTROPY + u, sw[VARNO3_SAMPLER_ANISOTROPY]);
        varno5_load(&w, HW_TX_DEPTH + u, t[VARNO2_TX_T40C0] | sw[VARNO3_SAMPLER_ADDRESS_W]);
        varno5_load(&w, HW_TX_CONTROL_EXT2 + u, t[VARNO2_TX_T4420]);
        varno5_load(&w, HW_TX_LOD_RANGE + u, sw[VARNO3_SAMPLER_LOD_RANGE]);
        varno5_load(&w, HW_TX_LOD_BIAS + u, sw[VARNO3_SAMPLER_LOD_BIAS]);
        varno5_load(&w, HW_TX_COMPARE + u, t[VARNO2_TX_T41C0] | sw[VARNO3_SAMPLER_COMPARE]);
    }
    /* The fourteen level addresses in one load (an even count: a filler). */
    varno5_put(&w, HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(VARNO2_TX_LEVELS) |
                       (HW_TX_LEVEL_ADDRESS + HW_TX_LEVEL_STRIDE * u));
    for (uint32_t j = 0; j < VARNO2_TX_LEVELS; ++j)
        varno5_put(&w, t[VARNO2_TX_LEVEL0 + j]);
    varno5_put(&w, kFiller);
    varno5_load(&w, HW_TX_STRIDE + u, t[VARNO2_TX_T40A0]);
    for (uint32_t reg : {HW_TX_ASTC0, HW_TX_ASTC1, HW_TX_ASTC2, HW_TX_ASTC3})
        varno5_load(&w, reg + u, t[VARNO2_TX_ASTC]);
    *cursor += w.n;
}

} // namespace

uint32_t varno2_integerExtension(uint32_t format) {
    if (format == 14 || format == 21 || format == 42)
        return 0x40000;
    if (format == 75 || format == 82 || format == 96)
        return 0x80000;
    return format == 123 ? 0x10000u : 0u;
}

uint32_t varno2_log2In5dot5(uint32_t v) {
    return qxoMATH_Log2in5dot5(static_cast<int32_t>(std::min(v, 0x7FFFFFFFu)));
}

uint32_t varno2_lodFixed(float f) {
    const uint32_t bits = floatBits(f);
    const uint32_t e = bits >> 23 & 0xFFu;
    const bool negative = bits >> 31 != 0;
    if (e <= 121)
        return 0;
    if (e >= 131)
        return negative ? 512u : 511u;
    const uint32_t v = ((bits & 0x7FFFFFu) | 1u << 23) >> (145u - e);
    return negative ? (0u - v) & 0x3FFu : v;
}

VkResult varno2_helper_convertHwTxDesc(__vkDevice *device, __vkImageView *view,
                                       __vkBufferView *bufferView, HwTxDesc out[]) {
    return convert(device, view, bufferView, out, 2);
}

VkResult varno3_helper_convertHwTxDesc(__vkDevice *device, __vkImageView *view,
                                       __vkBufferView *bufferView, HwTxDesc out[]) {
    return convert(device, view, bufferView, out, 3);
}

void varno2_helper_convertHwSampler(__vkDevice *, const VkSamplerCreateInfo *ci,
                                    VkSamplerReductionMode reduction, HwSampler *out) {
    uint32_t *w = out->reserved;
    std::memset(w, 0, sizeof out->reserved);
    w[VARNO2_SAMPLER_CONTROL] = controlWord(ci, reduction);
    const uint32_t minLod = varno2_lodFixed(ci->minLod < 0.0f ? 0.0f : ci->minLod);
    const uint32_t maxLod = varno2_lodFixed(ci->maxLod);
    const uint32_t bias = varno2_lodFixed(ci->mipLodBias);
    w[VARNO2_SAMPLER_LOD] = (bias != 0 ? 1u : 0u) | maxLod << 1 | minLod << 11 | bias << 21;
    w[VARNO2_SAMPLER_COMPARE] = compareWord(ci);
    w[VARNO2_SAMPLER_ADDRESS_W] = addressCode(ci->addressModeW) << 28;
    w[VARNO2_SAMPLER_ANISOTROPY] =
        ci->anisotropyEnable
            ? qxoMATH_Log2in5dot5(static_cast<int32_t>(std::min(maxAnisotropy(ci), 0x7FFFFFFFu)))
            : 0u;
    out->minLod = ci->minLod;
    out->descriptorMemory = VK_NULL_HANDLE;
}

void varno3_helper_convertHwSampler(__vkDevice *, const VkSamplerCreateInfo *ci,
                                    VkSamplerReductionMode reduction, HwSampler *out) {
    uint32_t *w = out->reserved;
    std::memset(w, 0, sizeof out->reserved);
    w[VARNO3_SAMPLER_CONTROL] = controlWord(ci, reduction) | 0x80000u;
    const uint32_t minLod = varno5_lodFixed(ci->minLod < 0.0f ? 0.0f : ci->minLod);
    w[VARNO3_SAMPLER_LOD_RANGE] = varno5_lodFixed(ci->maxLod) | (minLod & 0x1FFFu) << 16;
    const uint32_t bias = varno5_lodBiasFixed(ci->mipLodBias);
    w[VARNO3_SAMPLER_LOD_BIAS] = bias != 0 ? (bias | 0x10000u) : 0u;
    w[VARNO3_SAMPLER_COMPARE] = compareWord(ci);
    w[VARNO3_SAMPLER_ADDRESS_W] = addressCode(ci->addressModeW) << 28;
    const uint32_t a = maxAnisotropy(ci);
    w[VARNO3_SAMPLER_ANISOTROPY] = ci->anisotropyEnable && a > 1 ? varno5_helper_log2Fixed(a) : 0u;
    out->minLod = ci->minLod;
    out->descriptorMemory = VK_NULL_HANDLE;
}

void varno2_helper_setSamplerStates(__vkCommandBuffer *cb, uint32_t **cursor, __vkImageView *,
                                    uint32_t bank, HwTxDesc *tx, const HwSampler *sampler,
                                    VkBorderColor, uint32_t unit, uint32_t mode) {
    states(cb, cursor, bank, tx, sampler, unit, mode, 2);
}

void varno3_helper_setSamplerStates(__vkCommandBuffer *cb, uint32_t **cursor, __vkImageView *,
                                    uint32_t bank, HwTxDesc *tx, const HwSampler *sampler,
                                    VkBorderColor, uint32_t unit, uint32_t mode) {
    states(cb, cursor, bank, tx, sampler, unit, mode, 3);
}
