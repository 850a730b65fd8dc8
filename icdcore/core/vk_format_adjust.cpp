/* Chip and application adjustments of the format records.
 *
 * Each physical device keeps its own records: the generated defaults with
 * one set of adjustments applied, computed from the defaults at its
 * initialisation. No adjustment builds on an earlier one (a copied record is
 * the default record), and one instance's chip or application never changes
 * the answers of another: the process-wide defaults are never written. */
#include <cstring>
#include <initializer_list>

#include "gpu_hw.h"
#include "vk_chip_table.h"
#include "vk_format.h"
#include "vk_physical_device.h"

namespace {

/* Format features the adjustments set: a sampled, blit-source and
 * transfer format; R16_UNORM's colour, storage and blit features; a depth
 * attachment that transfers. */
constexpr uint32_t kSampledBlitSource =
    VK_FORMAT_FEATURE_TRANSFER_DST_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
    VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
constexpr uint32_t kR16Features =
    VK_FORMAT_FEATURE_TRANSFER_DST_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
    VK_FORMAT_FEATURE_BLIT_DST_BIT | VK_FORMAT_FEATURE_BLIT_SRC_BIT |
    VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT |
    VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
/* The features of sampling a format through the texture unit. */
constexpr uint32_t kSampledFeatures = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                      VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT |
                                      VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_MINMAX_BIT;
constexpr uint32_t kDepthTransfer = VK_FORMAT_FEATURE_TRANSFER_DST_BIT |
                                    VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
                                    VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;

/* Buffer features of reading a texel buffer through its image format
 * word. */
constexpr uint32_t kTexelBufferFeatures = VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT |
                                          VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT |
                                          VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_ATOMIC_BIT;
/* The sRGB class of the format records. */
constexpr uint32_t kSrgbClass = 8;

bool rowFlag(const qxsCHIP_FEATURE_RECORD *row, hw_feature bit) {
    return qxChipFlag(row, bit) != 0;
}

void setFeatures(__vkFormatInfo &f, uint32_t field, uint32_t field2, uint32_t value) {
    f.words[field] = value;
    f.words[field2] = value; /* the 64-bit word: the same bits, nothing above 31 */
    f.words[field2 + 1] = 0;
}

void clearFeatures(__vkFormatInfo *table, uint32_t first, uint32_t last) {
    for (uint32_t f = first; f <= last; ++f) {
        setFeatures(table[f], __VK_FI_LINEAR, __VK_FI_LINEAR2, 0);
        setFeatures(table[f], __VK_FI_OPTIMAL, __VK_FI_OPTIMAL2, 0);
        setFeatures(table[f], __VK_FI_BUFFER, __VK_FI_BUFFER2, 0);
    }
}

} // namespace

void __vki_ComputeFormatTable(__vkFormatInfo *table, const __vkPhysicalDevice *pd,
                              uint32_t applicationId) {
    std::memcpy(table, __vkCoreFormatDefaults, sizeof __vkCoreFormatDefaults);
    const qxsCHIP_FEATURE_RECORD *row = pd->row3d;
    if (row == nullptr)
        return;
    const bool rgba8Storage = rowFlag(row, HW_FEATURE_TARGET_FORMAT_2B);

    /* RGB8 is sampled through a four-component record for this application. */
    if (applicationId == 87)
        table[VK_FORMAT_R8G8B8_UNORM] =
            __vkCoreFormatDefaults[rgba8Storage ? VK_FORMAT_R8G8B8A8_UNORM
                                                : VK_FORMAT_B8G8R8A8_UNORM];

    /* Compressed families the chip cannot sample lose every feature (the
     * chip's bits decide, not the features, which are then derived from
     * what the formats can do). BC is never sampled. */
    if (!__vki_ChipHasEtc2(row))
        clearFeatures(table, VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, VK_FORMAT_EAC_R11G11_UNORM_BLOCK);
    clearFeatures(table, VK_FORMAT_BC1_RGB_UNORM_BLOCK, VK_FORMAT_BC4_SNORM_BLOCK);
    if (!__vki_ChipHasAstcLdr(row)) {
        clearFeatures(table, VK_FORMAT_ASTC_4x4_UNORM_BLOCK, VK_FORMAT_ASTC_12x12_SRGB_BLOCK);
    } else if (pd->chip3d.model == QX_CHIP_MODEL_ASTC_FUSED &&
               pd->chip3d.revision == QX_CHIP_REV_ASTC_FUSED) {
        /* The fused-on decoder samples without filtering and cannot be
         * blitted to. */
        for (uint32_t f = VK_FORMAT_ASTC_4x4_UNORM_BLOCK; f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK;
             ++f) {
            setFeatures(table[f], __VK_FI_LINEAR, __VK_FI_LINEAR2, kSampledBlitSource);
            setFeatures(table[f], __VK_FI_OPTIMAL, __VK_FI_OPTIMAL2, kSampledBlitSource);
        }
    }
    /* Texture-register chips with 8K viewports keep R8 in the internal
     * single-channel layout. */
    if (rowFlag(row, HW_FEATURE_VARNO3) && !rowFlag(row, HW_FEATURE_VARNO5))
        table[VK_FORMAT_R8_UNORM].words[__VK_FI_STORAGE] = HW_INTERNAL_FORMAT_X8R8;
    if (rgba8Storage) {
        for (VkFormat f : {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB,
                           VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_FORMAT_A8B8G8R8_SRGB_PACK32})
            table[f].words[__VK_FI_STORAGE] = static_cast<uint32_t>(f);
    }
    if (applicationId == 117) {
        __vkFormatInfo &r16 = table[VK_FORMAT_R16_UNORM];
        r16.words[__VK_FI_STORAGE] = VK_FORMAT_R16_UNORM;
        setFeatures(r16, __VK_FI_LINEAR, __VK_FI_LINEAR2, kR16Features);
        setFeatures(r16, __VK_FI_OPTIMAL, __VK_FI_OPTIMAL2, kR16Features);
    }
    /* R16G16_SNORM texels reach the texture unit as unsigned 16-bit
     * values, made signed by a texture-format function linked into the
     * program, which the back end does not apply: the format is not
     * sampled (its other features stay). */
    for (uint32_t field : {__VK_FI_LINEAR, __VK_FI_LINEAR2, __VK_FI_OPTIMAL, __VK_FI_OPTIMAL2})
        table[VK_FORMAT_R16G16_SNORM].words[field] &= ~kSampledFeatures;

    /* What the texture unit and the image format words cannot name is not
     * offered: a format whose resident format has no texture format row is
     * not sampled, one without an image format word is no texel buffer,
     * and no word decodes sRGB, so sRGB formats are no texel buffers.
     * Blits read colour sources through the texture unit (one without a
     * row of its own through the row of the format it is read as): a
     * colour format neither names is no blit source. */
    for (uint32_t f = 1; f < __VK_CORE_FORMAT_COUNT; ++f) {
        __vkFormatInfo &info = table[f];
        if (info.words[__VK_FI_COMPRESSED] != 0)
            continue;
        const uint32_t reach = __vkChipTable.formatReach(row, info.words[__VK_FI_STORAGE]);
        if ((reach & __VK_CHIP_FORMAT_SAMPLED) == 0)
            for (uint32_t field :
                 {__VK_FI_LINEAR, __VK_FI_LINEAR2, __VK_FI_OPTIMAL, __VK_FI_OPTIMAL2})
                info.words[field] &= ~kSampledFeatures;
        const bool colour =
            (info.words[__VK_FI_OPTIMAL] & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) == 0;
        if (colour && (reach & __VK_CHIP_FORMAT_READ_AS_SAMPLED) == 0)
            for (uint32_t field :
                 {__VK_FI_LINEAR, __VK_FI_LINEAR2, __VK_FI_OPTIMAL, __VK_FI_OPTIMAL2})
                info.words[field] &= ~uint32_t{VK_FORMAT_FEATURE_BLIT_SRC_BIT};
        const bool srgb = info.words[__VK_FI_CLASS] == kSrgbClass;
        if ((reach & __VK_CHIP_FORMAT_IMAGE_WORD) == 0 || srgb) {
            /* A format the program unpacks from the texels of another
             * format's word stays a uniform texel buffer. */
            const uint32_t kept = !srgb && (reach & __VK_CHIP_FORMAT_TEXEL_READ_AS) != 0
                                      ? uint32_t{VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT}
                                      : 0u;
            info.words[__VK_FI_BUFFER] &= ~kTexelBufferFeatures | kept;
            info.words[__VK_FI_BUFFER2] &= ~kTexelBufferFeatures | kept;
        }
    }

    /* 128-bit texels are kept in images as two 64-bit parts. A program
     * samples both (its texture gets a second unit for the second part),
     * draws both (its output is split into one for each part's render
     * target) and reads and writes both through a storage image declared
     * with its format (the back end gives the second part a descriptor of
     * its own). Blending is not offered: a part's blend would not see the
     * other part's components (alpha factors of the first part); nor are
     * storage images without a format, which the back end cannot tell
     * apart, nor linear storage images. (Texel buffers hold their texels
     * whole; copies, clears and blits write both parts.) */
    constexpr uint32_t kTwoPartMissing = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
    for (uint32_t f : {VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_SINT,
                       VK_FORMAT_R32G32B32A32_SFLOAT}) {
        __vkFormatInfo &wide = table[f];
        wide.words[__VK_FI_OPTIMAL] &= ~kTwoPartMissing;
        wide.words[__VK_FI_LINEAR] &= ~(kTwoPartMissing | VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT);
        /* The 64-bit words: the same, and reads and writes without a format. */
        for (uint32_t field : {__VK_FI_LINEAR2, __VK_FI_OPTIMAL2}) {
            const uint64_t without =
                kTwoPartMissing | VK_FORMAT_FEATURE_2_STORAGE_READ_WITHOUT_FORMAT_BIT |
                VK_FORMAT_FEATURE_2_STORAGE_WRITE_WITHOUT_FORMAT_BIT |
                (field == __VK_FI_LINEAR2 ? VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT : 0u);
            wide.words[field] &= ~static_cast<uint32_t>(without);
            wide.words[field + 1] &= ~static_cast<uint32_t>(without >> 32);
        }
    }

    /* 32-bit float depth attachments: depth-stencil attachment and both
     * transfer directions (0xC200). */
    if (rowFlag(row, HW_FEATURE_D32_FLOAT_DEPTH)) {
        __vkFormatInfo &d32 = table[VK_FORMAT_D32_SFLOAT];
        d32.words[__VK_FI_OPTIMAL] |= kDepthTransfer;
        d32.words[__VK_FI_OPTIMAL2] |= kDepthTransfer;
    } else {
        /* Without float depth the pixel engine tests and writes packed
         * 24-bit depth: a D32_SFLOAT attachment's float texels would be
         * read as 24-bit values and its depth test would give wrong pixels.
         * Such chips offer X8_D24_UNORM_PACK32 as their 32-bit depth
         * attachment; D32_SFLOAT stays a sampled and transfer format. */
        __vkFormatInfo &d32 = table[VK_FORMAT_D32_SFLOAT];
        d32.words[__VK_FI_OPTIMAL] &= ~uint32_t{VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT};
        d32.words[__VK_FI_OPTIMAL2] &= ~uint32_t{VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT};
    }
}

int __vki_ChipHasEtc2(const qxsCHIP_FEATURE_RECORD *row) {
    return rowFlag(row, HW_FEATURE_ES31_CLASS);
}

int __vki_ChipHasAstcLdr(const qxsCHIP_FEATURE_RECORD *row) {
    return rowFlag(row, HW_FEATURE_ASTC) && rowFlag(row, HW_FEATURE_ASTC_CODEC) &&
           !rowFlag(row, HW_FEATURE_NO_ASTC);
}

namespace {

/* Every format of [first, last] has all of the optimal-tiling features. */
bool allHave(const __vkFormatInfo *table, uint32_t first, uint32_t last, uint32_t features) {
    for (uint32_t f = first; f <= last; ++f)
        if ((table[f].words[__VK_FI_OPTIMAL] & features) != features)
            return false;
    return true;
}

/* The formats Vulkan names for min/max filtering; each that can be sampled
 * must also filter min/max for samplerFilterMinmax to be reported. */
const VkFormat kMinmaxFormats[] = {
    VK_FORMAT_R8_UNORM,          VK_FORMAT_R8_SNORM,
    VK_FORMAT_R16_UNORM,         VK_FORMAT_R16_SNORM,
    VK_FORMAT_R16_SFLOAT,        VK_FORMAT_R32_SFLOAT,
    VK_FORMAT_D16_UNORM,         VK_FORMAT_X8_D24_UNORM_PACK32,
    VK_FORMAT_D32_SFLOAT,        VK_FORMAT_D16_UNORM_S8_UINT,
    VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT,
};

} // namespace

void __vki_DeriveFormatFeatures(__vkPhysicalDevice *pd) {
    const __vkFormatInfo *t = pd->formats;
    /* What Vulkan requires of every format of a compressed family. */
    const uint32_t family = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_BLIT_SRC_BIT |
                            VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    VkPhysicalDeviceFeatures &f = pd->features;
    f.textureCompressionETC2 =
        f.textureCompressionETC2 &&
        allHave(t, VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, VK_FORMAT_EAC_R11G11_SNORM_BLOCK, family);
    f.textureCompressionASTC_LDR =
        f.textureCompressionASTC_LDR &&
        allHave(t, VK_FORMAT_ASTC_4x4_UNORM_BLOCK, VK_FORMAT_ASTC_12x12_SRGB_BLOCK, family);
    f.textureCompressionBC = f.textureCompressionBC && allHave(t, VK_FORMAT_BC1_RGB_UNORM_BLOCK,
                                                               VK_FORMAT_BC7_SRGB_BLOCK, family);
    bool minmax = false, complete = true;
    for (VkFormat format : kMinmaxFormats) {
        const uint32_t w = t[format].words[__VK_FI_OPTIMAL];
        if (!(w & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT))
            continue;
        const bool has = (w & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_MINMAX_BIT) != 0;
        minmax |= has;
        complete &= has;
    }
    const VkBool32 filterMinmax = minmax && complete ? VK_TRUE : VK_FALSE;
    pd->features12.samplerFilterMinmax = filterMinmax;
    pd->filterMinmaxProperties.filterMinmaxSingleComponentFormats = filterMinmax;
}

const __vkFormatInfo *__vki_PhysicalDeviceFormatInfo(const __vkPhysicalDevice *pd,
                                                     VkFormat format) {
    const uint32_t f = static_cast<uint32_t>(format);
    if (pd != nullptr && f < __VK_CORE_FORMAT_COUNT)
        return &pd->formats[f];
    if (pd != nullptr && f - __VK_YCBCR_FORMAT_FIRST >= __VK_YCBCR_FORMAT_COUNT)
        return &pd->formats[0];
    return __vk_GetVkFormatInfo(format);
}
