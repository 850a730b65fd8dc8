/* Texture and sampler states of the older generations: register values of
 * views and samplers, and their loads for one texture unit. */
#include "gpu_hw.h"
#include "varno5_tex_older.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kal_math.h"
#include "varno5_cmd.h"
#include "varno5_sampler_state.h"
#include "varno5_texture_internal.h"
#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_handle.h"
#include "vk_view.h"

namespace {

// kAddressCode and kCompareCode are indexed by the Vulkan enum value, so their order must follow
// the enums: VK_COMPARE_OP_LESS is 1 and gives code 2, VK_COMPARE_OP_ALWAYS is 7 and gives code 6.
constexpr uint32_t kBufferRow = 8192;                 /* texels of one row of a buffer view */
constexpr uint32_t kAddressCode[5] = {0, 1, 2, 3, 2}; /* mirror-clamp-to-edge clamps */
constexpr uint32_t kCompareCode[8] = {7, 2, 4, 0, 3, 5, 1, 6};
constexpr uint32_t kMipCode[3] = {1, 2, 0};
constexpr uint32_t kNearest = 1;
constexpr uint32_t kFiller = HW_FILLER;

uint32_t addressCode(VkSamplerAddressMode m) {
    // The bound check keeps mode values outside the five core ones from reading past the table;
    // they get code 2, the same as clamp-to-edge.
    return static_cast<uint32_t>(m) < 5 ? kAddressCode[m] : 2u;
}

uint32_t filterCode(VkFilter f) {
    // Everything but nearest is treated as linear, including filters added by extensions such as
    // cubic.
    return f == VK_FILTER_NEAREST ? 1u : 2u;
}

uint32_t floatBits(float f) {
    uint32_t b;
    // Copying the bytes reads the IEEE pattern without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy(&b, &f, 4);
    return b;
}

bool anyMirrorClamp(const VkSamplerCreateInfo *ci) {
    // The W mode counts too, since a sampler is created without knowing the dimension of the views
    // it will be used with.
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
    // A mirror clamp matters only together with some linear filter, while a MIN or MAX reduction
    // forces nearest on its own. For example, mirror clamp on V with linear mipmapping alone also
    // turns linear min and mag filters into nearest.
    return (anyMirrorClamp(ci) && linear) || reduction == VK_SAMPLER_REDUCTION_MODE_MIN ||
           reduction == VK_SAMPLER_REDUCTION_MODE_MAX;
}

/* The control word both generations share. */
uint32_t controlWord(const VkSamplerCreateInfo *ci, VkSamplerReductionMode reduction) {
    // The decision covers min, mag and mip together, so a sampler never ends up with just some of
    // them forced.
    const bool nearest = forcedNearest(ci, reduction);
    const uint32_t minCode = nearest ? kNearest : filterCode(ci->minFilter);
    const uint32_t magCode = nearest ? kNearest : filterCode(ci->magFilter);
    const uint32_t m = static_cast<uint32_t>(ci->mipmapMode);
    const uint32_t mip = nearest ? kNearest : (m < 3 ? kMipCode[m] : 2u);
    // The W address mode is not in this word. It shares a register with the depth count, so the
    // converters keep it in a sampler word of its own.
    return hw_tx_control_address_u(addressCode(ci->addressModeU)) |
           hw_tx_control_address_v(addressCode(ci->addressModeV)) |
           hw_tx_control_min_filter(minCode) | hw_tx_control_mip_filter(mip) |
           hw_tx_control_mag_filter(magCode);
}

uint32_t compareWord(const VkSamplerCreateInfo *ci) {
    // A zero word leaves compare and its enable bit off. The state writer ORs this word with the
    // view's maximum level, so only sampler fields may be set here.
    if (!ci->compareEnable)
        return 0;
    const uint32_t op = static_cast<uint32_t>(ci->compareOp);
    // An operator outside the core eight compares as ALWAYS instead of indexing past the table.
    return hw_tx_compare_op(op < 8 ? kCompareCode[op] : kCompareCode[VK_COMPARE_OP_ALWAYS]) |
           hw_tx_compare_depth_compare(1) | hw_tx_compare_enable(1);
}

uint32_t maxAnisotropy(const VkSamplerCreateInfo *ci) {
    // Rounds to the nearest whole number: 3.5 becomes 4, 2.4 becomes 2.
    const float v = std::trunc(ci->maxAnisotropy + 0.5f);
    // The range test comes before the cast because converting an out-of-range float to an integer
    // is undefined. A NaN fails both comparisons and gives 0, as does anything below 0.5.
    return v >= 1.0f && v < 4294967296.0f ? static_cast<uint32_t>(v) : 0u;
}

/* 3-bit swizzle fields; the codes above 7 do not occur. */
uint32_t sw(uint32_t v) {
    return v & 7u;
}

// Builds the register values for both generations: the plan gives sizes, addresses and format row,
// buffer views then override the geometry, and each format part gets one record. Only
// view-dependent bits are set, so the state writer can OR the sampler's bits into the same
// registers.
VkResult convert(__vkDevice *device, __vkImageView *view, __vkBufferView *bufferView,
                 HwTxDesc out[], uint32_t generation) {
    varno5_tex::Plan p;
    // A failed plan returns before any record in out is touched.
    VkResult r = varno5_tex::planView(device, view, bufferView, &p);
    if (r != VK_SUCCESS)
        return r;
    uint64_t stride = p.pitch;
    uint64_t sliceSize = p.sliceSize;
    uint32_t levels = p.levelCountField;
    if (bufferView != nullptr) {
        /* Buffer views: rows of 8192 texels, one level and one layer. */
        const uint32_t g = p.texelCount;
        // A buffer is laid out as a 2D surface: 20000 texels give width 8192 and height (20000 +
        // 8191) / 8192 = 3, and 100 texels give 100 by 1. The last row may be only partly backed
        // by texels.
        p.width = std::min(g, kBufferRow);
        p.height = g < kBufferRow ? 1u : (g + kBufferRow - 1) / kBufferRow;
        p.physWidth = p.width;
        p.physHeight = p.height;
        p.depth = 1;
        p.layerCount = 1;
        p.typeCode = 2;
        p.arrayFlag = 0;
        const uint32_t bits = p.bytesPerBlock * 8u;
        // Generation 2 takes the pitch of a full row whatever the width: at 4 bytes per texel, 32
        // * 1024 = 32768 bytes, which is 8192 texels. Generation 3 takes the bytes of the actual
        // width, so 100 such texels give 400. Both agree once a row is full.
        stride = generation == 2 ? (static_cast<uint64_t>(bits) * 1024u) & ~8191ull
                                 : static_cast<uint64_t>(p.bytesPerBlock) * p.width;
        levels = 1;
    }
    const uint32_t word = p.row->hwFormat;
    const uint32_t srgb = hw_tex_format_srgb_get(word);
    const bool threeD = p.viewType == VK_IMAGE_VIEW_TYPE_3D;
    const bool array2D = p.viewType == VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    const uint32_t astc = hw_tex_format_new_get(word) == HW_TEX_FORMAT_NEW_ASTC ? 1u : 0u;
    // One register field holds either the layer count or the depth, chosen by the array flag.
    const uint32_t count = p.arrayFlag != 0 ? p.layerCount : p.depth;
    for (uint32_t part = 0; part < p.parts; ++part) {
        HwTxDesc &d = out[part];
        // Saved across the clearing below, so the caller's handle survives. varno5_txMade also
        // looks at this member, and the caller has to have initialised it.
        const VkDeviceMemory memory = d.memory; /* no descriptor block exists */
        // Registers not assigned below must read as 0, because the state writer loads some of them
        // regardless, such as the ASTC word of a format that is not ASTC.
        std::memset(&d, 0, sizeof d);
        d.memory = memory;
        d.srgb = srgb;
        // Records only that the format asks for the linear-level bit and that the view type allows
        // it. Whether the bit is set is decided at load time, when the sampler's anisotropy is
        // known.
        d.linearLevelWa = (!threeD && !array2D) ? hw_tex_format_linear_level_get(word) : 0u;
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
        // Buffer views are linear whatever the plan says, since their texels lie in plain rows.
        const bool linear = p.linear != 0 || bufferView != nullptr;
        t[VARNO2_TX_T4000] = hw_tx_control_tiling(linear ? HW_TX_CONTROL_TILING_LINEAR : 0u) |
                             hw_tx_control_type(p.typeCode) |
                             hw_tx_control_format(hw_tex_format_classic_get(word));
        // The valid bit keeps this word non-zero, and varno5_txMade relies on that to recognise a
        // filled record when there is no descriptor memory.
        t[VARNO2_TX_T40E0] =
            hw_tx_layout_swizzle_r(sw(p.swizzle[0])) | hw_tx_layout_swizzle_g(sw(p.swizzle[1])) |
            hw_tx_layout_swizzle_b(sw(p.swizzle[2])) | hw_tx_layout_swizzle_a(sw(p.swizzle[3])) |
            hw_tx_layout_sub_mode(p.subMode) | hw_tx_layout_multisample(p.multisampled) |
            hw_tx_layout_format(hw_tex_format_new_get(word)) |
            hw_tx_layout_format_ext(hw_tex_format_ext_get(word)) | hw_tx_layout_array(p.arrayFlag) |
            hw_tx_layout_valid(1);
        // The field holds the last level's index, not a count: 5 levels store 4.
        t[VARNO2_TX_T41C0] = bufferView != nullptr ? 0u : hw_tx_compare_max_level(levels - 1u);
        // This register takes the physical size, while the log2 fields below take the logical
        // width and height; the two can differ for an image view.
        t[VARNO2_TX_T4020] = hw_tx_size_height(p.physHeight) | hw_tx_size_width(p.physWidth);
        t[VARNO2_TX_T4040] = hw_tx_log2_size_astc(astc) | hw_tx_log2_size_srgb(srgb);
        t[VARNO2_TX_T40C0] = hw_tx_depth_count(count);
        // Generation 2 packs the log2 sizes into registers already assigned above, hence the OR.
        // Generation 3 has separate registers for them and uses a different fixed-point helper.
        if (generation == 2) {
            t[VARNO2_TX_T4040] |= hw_tx_log2_size_log2_height(varno2_log2In5dot5(p.height)) |
                                  hw_tx_log2_size_log2_width(varno2_log2In5dot5(p.width));
            t[VARNO2_TX_T40C0] |= hw_tx_depth_log2_depth(varno2_log2In5dot5(p.depth));
        } else {
            t[VARNO2_TX_T4400] = hw_tx_control_ext_log2_height(varno5_helper_log2Fixed(p.height)) |
                                 hw_tx_control_ext_log2_width(varno5_helper_log2Fixed(p.width));
            t[VARNO2_TX_T4420] = hw_tx_control_ext2_log2_depth(varno5_helper_log2Fixed(p.depth));
        }
        t[VARNO2_TX_T44A0] =
            hw_tx_sample_stencil(p.stencil) | hw_tx_sample_multisample(p.multisampled);
        // Only the low 32 bits of the slice size fit the register.
        t[VARNO2_TX_T4480] = static_cast<uint32_t>(sliceSize);
        t[VARNO2_TX_T41E0] = varno2_integerExtension(p.viewFormat);
        t[VARNO2_TX_T40A0] = hw_tx_stride_pitch(static_cast<uint32_t>(stride));
        if (astc != 0) {
            // Bit 4 marks sRGB and the block index sits below it: index 5 in an sRGB format gives
            // 0x15. The same value fills all four fields of the word, and the state writer loads
            // that word into all four ASTC registers, so every field agrees.
            const uint32_t block = srgb << 4 | varno5_tex::astcBlockIndex(p.viewFormat);
            t[VARNO2_TX_ASTC] = hw_tx_astc0_block0(block) | hw_tx_astc0_block1(block) |
                                hw_tx_astc0_block2(block) | hw_tx_astc0_block3(block);
        }
        /* Every level word: those past the view's levels are 0, but for
         * the chroma planes of a multi-planar view (HW_TXD_CHROMA_LEVEL). */
        for (uint32_t j = 0; j < VARNO2_TX_LEVELS; ++j)
            t[VARNO2_TX_LEVEL0 + j] = p.levelAddress[part][j];
    }
    return VK_SUCCESS;
}

// Merges a view part's registers with a sampler's words and emits the loads for one unit. Neither
// record is changed, so one view can be paired with many samplers. The word layout of the sampler
// must come from the converter of the same generation.
void states(__vkCommandBuffer *cb, uint32_t **cursor, const __vkImageView *view, uint32_t bank,
            const HwTxDesc *tx, const HwSampler *s, uint32_t u, uint32_t mode,
            uint32_t generation) {
    // Words go through a local writer and the cursor moves once at the end. With a mode register,
    // varno2 writes 22 + 16 + 10 = 48 words and varno3 30 + 16 + 10 = 56; a unit without one
    // writes two fewer, so the header's word counts are upper bounds.
    varno5_words w{*cursor, 0};
    const uint32_t *t = tx->unitRegs;
    const uint32_t *sw = s->reserved;
    const bool varno3 = generation == 3;
    // The anisotropy word sits at a different index in each generation, as do the LOD and compare
    // words read below.
    const uint32_t aniso = sw[varno3 ? VARNO3_SAMPLER_ANISOTROPY : VARNO2_SAMPLER_ANISOTROPY];
    const bool noX = varno5_feature(cb->device->row3d, HW_FEATURE_NO_LINEAR_LEVEL_WA) != 0;
    // The bit needs a format that asks for it and a chip without the feature tested above.
    // Anisotropic filtering suppresses it, except on cube views.
    const uint32_t x = hw_tx_log2_size_linear_level(tx->linearLevelWa != 0 &&
                                                    (aniso == 0 || tx->cube != 0) && !noX);
    /* The level-of-detail range, with the view's own minimum. */
    uint32_t lod = sw[varno3 ? VARNO3_SAMPLER_LOD_RANGE : VARNO2_SAMPLER_LOD];
    // When the view imposes its own minimum, only the minimum field is replaced; the sampler's
    // maximum and, on varno2, its bias stay as converted.
    float least = 0.0f;
    if (varno5_viewLodMin(view, s, &least) != 0)
        lod = varno3
                  ? (lod & ~HW_TX_LOD_RANGE_MIN__MASK) | hw_tx_lod_range_min(varno5_lodFixed(least))
                  : (lod & ~HW_TX_LOD_MIN__MASK) | hw_tx_lod_min(varno2_lodFixed(least));
    /* Only the first units have a mode register: the registers after them
     * are the attribute map and the compute state, which a mode word must
     * not overwrite. */
    if (u < HW_TX_UNIT_MODE__COUNT)
        varno5_load(&w, HW_TX_UNIT_MODE + u,
                    (mode & ~HW_TX_UNIT_MODE_BANK0__MASK) |
                        hw_tx_unit_mode_bank0(bank == 0 ? 1u : 0u));
    // VARNO2_SAMPLER_CONTROL serves varno3 as well, since both control words have index 0.
    varno5_load(&w, HW_TX_CONTROL + u, t[VARNO2_TX_T4000] | sw[VARNO2_SAMPLER_CONTROL]);
    varno5_load(&w, HW_TX_LAYOUT + u, t[VARNO2_TX_T40E0]);
    varno5_load(&w, HW_TX_INTEGER_EXT + u, t[VARNO2_TX_T41E0]);
    varno5_load(&w, HW_TX_SAMPLE + u, t[VARNO2_TX_T44A0]);
    varno5_load(&w, HW_TX_SLICE + u, t[VARNO2_TX_T4480]);
    varno5_load(&w, HW_TX_SIZE + u, t[VARNO2_TX_T4020]);
    varno5_load(&w, HW_TX_LOG2_SIZE + u, t[VARNO2_TX_T4040] | x);
    // Varno2 keeps LOD range and bias in one register. Varno3 splits them and adds registers for
    // the log2 sizes and the anisotropy.
    if (!varno3) {
        varno5_load(&w, HW_TX_DEPTH + u, t[VARNO2_TX_T40C0] | sw[VARNO2_SAMPLER_ADDRESS_W]);
        varno5_load(&w, HW_TX_LOD + u, lod);
        varno5_load(&w, HW_TX_COMPARE + u, t[VARNO2_TX_T41C0] | sw[VARNO2_SAMPLER_COMPARE]);
    } else {
        varno5_load(&w, HW_TX_CONTROL_EXT + u, t[VARNO2_TX_T4400]);
        varno5_load(&w, HW_TX_ANISOTROPY + u, sw[VARNO3_SAMPLER_ANISOTROPY]);
        varno5_load(&w, HW_TX_DEPTH + u, t[VARNO2_TX_T40C0] | sw[VARNO3_SAMPLER_ADDRESS_W]);
        varno5_load(&w, HW_TX_CONTROL_EXT2 + u, t[VARNO2_TX_T4420]);
        varno5_load(&w, HW_TX_LOD_RANGE + u, lod);
        varno5_load(&w, HW_TX_LOD_BIAS + u, sw[VARNO3_SAMPLER_LOD_BIAS]);
        varno5_load(&w, HW_TX_COMPARE + u, t[VARNO2_TX_T41C0] | sw[VARNO3_SAMPLER_COMPARE]);
    }
    /* The fourteen level addresses in one load (an even count: a filler). */
    varno5_put(&w, HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(VARNO2_TX_LEVELS) |
                       (HW_TX_LEVEL_ADDRESS + HW_TX_LEVEL_STRIDE * u));
    for (uint32_t j = 0; j < VARNO2_TX_LEVELS; ++j)
        varno5_put(&w, t[VARNO2_TX_LEVEL0 + j]);
    // Header and fourteen addresses make 15 words; this sixteenth keeps the next load on an even
    // word boundary.
    varno5_put(&w, kFiller);
    varno5_load(&w, HW_TX_STRIDE + u, t[VARNO2_TX_T40A0]);
    for (uint32_t reg : {HW_TX_ASTC0, HW_TX_ASTC1, HW_TX_ASTC2, HW_TX_ASTC3})
        varno5_load(&w, reg + u, t[VARNO2_TX_ASTC]);
    *cursor += w.n;
}

} // namespace

// Unsigned and 32-bit signed integer formats need no extension code and fall to 0, as do the
// remaining formats.
uint32_t varno2_integerExtension(uint32_t format) {
    switch (format) {
    case VK_FORMAT_R8_SINT:
    case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R8G8B8A8_SINT:
        return hw_tx_integer_ext_sint8(1);
    case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R16G16_SINT:
    case VK_FORMAT_R16G16B16A16_SINT:
        return hw_tx_integer_ext_sint16(1);
    case VK_FORMAT_E5B9G9R9_UFLOAT_PACK32:
        return hw_tx_integer_ext_shared_exponent(1);
    default:
        return 0;
    }
}

uint32_t varno2_log2In5dot5(uint32_t v) {
    // The math helper takes a signed value, so anything above INT32_MAX is clamped first;
    // otherwise it would turn negative.
    return qxoMATH_Log2in5dot5(static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX)));
}

/* Fixed point with HW_TX_LOD_FRACTION_BITS fraction bits from the float's
 * IEEE fields: the mantissa with its hidden bit, shifted by the exponent e;
 * below 2^-5 it is 0, from 16 on it saturates to the field's largest
 * positive or negative value. */
uint32_t varno2_lodFixed(float f) {
    constexpr uint32_t kMantissaBits = 23, kExponentMask = 255;
    constexpr uint32_t kField = HW_TX_LOD_MAX__MASK >> HW_TX_LOD_MAX__SHIFT;
    // These are biased exponents: 122 stands for 2^-5, the smallest step, and 131 for 16.
    // Infinities and NaNs have exponent 255 and so saturate too.
    constexpr uint32_t kSmallest = 121, kSaturated = 131, kShiftBase = 145;
    const uint32_t bits = floatBits(f);
    const uint32_t e = bits >> kMantissaBits & kExponentMask;
    const bool negative = bits >> 31 != 0;
    if (e <= kSmallest)
        return 0;
    // With a 10-bit field the limits are 511 (just under 16) and 512, which is -16 in two's
    // complement. A maxLod of 1000, as VK_LOD_CLAMP_NONE gives, becomes 511.
    if (e >= kSaturated)
        return negative ? kField / 2u + 1u : kField / 2u;
    const uint32_t hidden = 1u << kMantissaBits;
    // For 2.5 the exponent is 128 and the mantissa with its hidden bit 0xA00000; shifted right by
    // 17 that is 80, or 2.5 * 32. Lower bits are dropped, so values round toward zero.
    const uint32_t v = ((bits & (hidden - 1u)) | hidden) >> (kShiftBase - e);
    // Negative values are stored in two's complement within the field: -1.0 gives (0 - 32) & 1023
    // = 992.
    return negative ? (0u - v) & kField : v;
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
    // The encoding is signed, so a negative minimum is raised to 0 before conversion.
    const uint32_t minLod = varno2_lodFixed(ci->minLod < 0.0f ? 0.0f : ci->minLod);
    const uint32_t maxLod = varno2_lodFixed(ci->maxLod);
    const uint32_t bias = varno2_lodFixed(ci->mipLodBias);
    // The enable bit follows the encoded bias, not the float: a bias of 0.02 is below 1/32,
    // encodes to 0 and leaves biasing off.
    w[VARNO2_SAMPLER_LOD] = hw_tx_lod_biased(bias != 0 ? 1u : 0u) | hw_tx_lod_max(maxLod) |
                            hw_tx_lod_min(minLod) | hw_tx_lod_level_bias(bias);
    w[VARNO2_SAMPLER_COMPARE] = compareWord(ci);
    w[VARNO2_SAMPLER_ADDRESS_W] = hw_tx_depth_address_w(addressCode(ci->addressModeW));
    // The varno2 state writer does not load this word into a register; it only tests it for zero
    // when choosing the linear-level bit. A maximum of 1 has log2 0 and therefore counts as no
    // anisotropy.
    w[VARNO2_SAMPLER_ANISOTROPY] = ci->anisotropyEnable
                                       ? qxoMATH_Log2in5dot5(static_cast<int32_t>(
                                             std::min<uint32_t>(maxAnisotropy(ci), INT32_MAX)))
                                       : 0u;
    // Keeps the float as given, possibly negative, unlike the clamped value packed into the LOD
    // word.
    out->minLod = ci->minLod;
    out->descriptorMemory = VK_NULL_HANDLE;
}

void varno3_helper_convertHwSampler(__vkDevice *, const VkSamplerCreateInfo *ci,
                                    VkSamplerReductionMode reduction, HwSampler *out) {
    uint32_t *w = out->reserved;
    std::memset(w, 0, sizeof out->reserved);
    // The extended bit is set only for varno3; the rest of the control word is the same as on
    // varno2.
    w[VARNO3_SAMPLER_CONTROL] = controlWord(ci, reduction) | hw_tx_control_extended(1);
    const uint32_t minLod = varno5_lodFixed(ci->minLod < 0.0f ? 0.0f : ci->minLod);
    w[VARNO3_SAMPLER_LOD_RANGE] =
        hw_tx_lod_range_max(varno5_lodFixed(ci->maxLod)) | hw_tx_lod_range_min(minLod);
    const uint32_t bias = varno5_lodBiasFixed(ci->mipLodBias);
    // A bias that encodes to 0 clears the whole word, enable bit included.
    w[VARNO3_SAMPLER_LOD_BIAS] =
        bias != 0 ? hw_tx_lod_bias_value(bias) | hw_tx_lod_bias_enable(1) : 0u;
    w[VARNO3_SAMPLER_COMPARE] = compareWord(ci);
    w[VARNO3_SAMPLER_ADDRESS_W] = hw_tx_depth_address_w(addressCode(ci->addressModeW));
    const uint32_t a = maxAnisotropy(ci);
    // Requiring more than 1 keeps 0 out of the log2 and leaves the word zero when there is nothing
    // to filter anisotropically, which is what the state writer tests.
    w[VARNO3_SAMPLER_ANISOTROPY] =
        ci->anisotropyEnable && a > 1 ? hw_tx_anisotropy_log2(varno5_helper_log2Fixed(a)) : 0u;
    out->minLod = ci->minLod;
    out->descriptorMemory = VK_NULL_HANDLE;
}

void varno2_helper_setSamplerStates(__vkCommandBuffer *cb, uint32_t **cursor, __vkImageView *view,
                                    uint32_t bank, HwTxDesc *tx, const HwSampler *sampler,
                                    VkBorderColor, uint32_t unit, uint32_t mode) {
    states(cb, cursor, view, bank, tx, sampler, unit, mode, 2);
}

void varno3_helper_setSamplerStates(__vkCommandBuffer *cb, uint32_t **cursor, __vkImageView *view,
                                    uint32_t bank, HwTxDesc *tx, const HwSampler *sampler,
                                    VkBorderColor, uint32_t unit, uint32_t mode) {
    states(cb, cursor, view, bank, tx, sampler, unit, mode, 3);
}
