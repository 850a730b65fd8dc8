/* Software border-colour words of samplers and views. */
#include "gpu_hw.h"
#include "varno5_border.h"

#include "varno5_cmd.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_view.h"

namespace {

/* Components a format has: bit 0 red (or depth, or stencil), 1 green,
 * 2 blue, 3 alpha. Formats of the registry by their ranges of VkFormat
 * values, then the extensions' formats the driver knows. */
constexpr uint32_t kR = 1, kRG = 3, kRGB = 7, kRGBA = 15;

// The walk over the table takes the first range that holds the format's value, both bounds
// included, and gives its mask of present components. varno5_borderView tests that mask bit by bit
// to decide which parts of a border texel come from the border colour and which are constants. For
// example VK_FORMAT_R8G8_SINT lies between the UNORM and SRGB ends of its row and gives kRG, 3, so
// blue and alpha count as absent.
uint32_t componentsOf(VkFormat f) {
    struct Range {
        uint32_t first, last, components;
    };
    // The rows rely on VkFormat numbering formats of the same layout one after another. A new row
    // must span only formats with the same components, and must not overlap an earlier one, since
    // the earlier row wins.
    static const Range kRanges[] = {
        {VK_FORMAT_R4G4_UNORM_PACK8, VK_FORMAT_R4G4_UNORM_PACK8, kRG},
        {VK_FORMAT_R4G4B4A4_UNORM_PACK16, VK_FORMAT_B4G4R4A4_UNORM_PACK16, kRGBA},
        {VK_FORMAT_R5G6B5_UNORM_PACK16, VK_FORMAT_B5G6R5_UNORM_PACK16, kRGB},
        {VK_FORMAT_R5G5B5A1_UNORM_PACK16, VK_FORMAT_A1R5G5B5_UNORM_PACK16, kRGBA},
        {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_SRGB, kR},
        {VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_SRGB, kRG},
        {VK_FORMAT_R8G8B8_UNORM, VK_FORMAT_B8G8R8_SRGB, kRGB},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_A2B10G10R10_SINT_PACK32, kRGBA},
        {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_SFLOAT, kR},
        {VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_SFLOAT, kRG},
        {VK_FORMAT_R16G16B16_UNORM, VK_FORMAT_R16G16B16_SFLOAT, kRGB},
        {VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT, kRGBA},
        {VK_FORMAT_R32_UINT, VK_FORMAT_R32_SFLOAT, kR},
        {VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_SFLOAT, kRG},
        {VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32_SFLOAT, kRGB},
        {VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_SFLOAT, kRGBA},
        {VK_FORMAT_R64_UINT, VK_FORMAT_R64_SFLOAT, kR},
        {VK_FORMAT_R64G64_UINT, VK_FORMAT_R64G64_SFLOAT, kRG},
        {VK_FORMAT_R64G64B64_UINT, VK_FORMAT_R64G64B64_SFLOAT, kRGB},
        {VK_FORMAT_R64G64B64A64_UINT, VK_FORMAT_R64G64B64A64_SFLOAT, kRGBA},
        {VK_FORMAT_B10G11R11_UFLOAT_PACK32, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, kRGB},
        /* Depth and stencil: the aspect read, in red. */
        {VK_FORMAT_D16_UNORM, VK_FORMAT_D32_SFLOAT_S8_UINT, kR},
        {VK_FORMAT_BC1_RGB_UNORM_BLOCK, VK_FORMAT_BC1_RGB_SRGB_BLOCK, kRGB},
        {VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC3_SRGB_BLOCK, kRGBA},
        {VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_SNORM_BLOCK, kR},
        {VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_SNORM_BLOCK, kRG},
        {VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_SFLOAT_BLOCK, kRGB},
        {VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_BC7_SRGB_BLOCK, kRGBA},
        {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK, kRGB},
        {VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK, VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK, kRGBA},
        {VK_FORMAT_EAC_R11_UNORM_BLOCK, VK_FORMAT_EAC_R11_SNORM_BLOCK, kR},
        {VK_FORMAT_EAC_R11G11_UNORM_BLOCK, VK_FORMAT_EAC_R11G11_SNORM_BLOCK, kRG},
        {VK_FORMAT_ASTC_4x4_UNORM_BLOCK, VK_FORMAT_ASTC_12x12_SRGB_BLOCK, kRGBA},
        /* YCbCr formats give their colour without alpha. */
        {VK_FORMAT_G8B8G8R8_422_UNORM, VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM, kRGB},
        {VK_FORMAT_A4R4G4B4_UNORM_PACK16, VK_FORMAT_A4B4G4R4_UNORM_PACK16, kRGBA},
    };
    const uint32_t v = static_cast<uint32_t>(f);
    for (const Range &r : kRanges)
        if (v >= r.first && v <= r.last)
            return r.components;
    // A format outside the ranges counts as having four components, so none of its components is
    // replaced by a constant.
    return kRGBA;
}

/* Depth formats of normalised values: a comparison clamps its reference. */
bool normalisedDepth(VkFormat f) {
    // D32 formats are left out because their values are floating point, and a comparison reference
    // for them may lie outside 0 to 1.
    return f == VK_FORMAT_D16_UNORM || f == VK_FORMAT_X8_D24_UNORM_PACK32 ||
           f == VK_FORMAT_D16_UNORM_S8_UINT || f == VK_FORMAT_D24_UNORM_S8_UINT;
}

/* The border colour's component a swizzle selects for output component c:
 * 0 to 3, or the vocabulary's zero and one. */
uint32_t sourceOf(VkComponentSwizzle s, uint32_t c) {
    // The vocabulary names the zero and one sources after the red field, but the same two values
    // serve all four fields that viewWord packs.
    switch (s) {
    case VK_COMPONENT_SWIZZLE_ZERO:
        return HW_SW_BORDER_VIEW_SOURCE_R_ZERO;
    case VK_COMPONENT_SWIZZLE_ONE:
        return HW_SW_BORDER_VIEW_SOURCE_R_ONE;
    case VK_COMPONENT_SWIZZLE_R:
    case VK_COMPONENT_SWIZZLE_G:
    case VK_COMPONENT_SWIZZLE_B:
    case VK_COMPONENT_SWIZZLE_A:
        // The four enumerators follow each other in the order R, G, B, A, so the difference is the
        // component's index: B gives 2.
        return static_cast<uint32_t>(s) - VK_COMPONENT_SWIZZLE_R;
    default:
        // The identity swizzle lands here and keeps the output's own component.
        return c;
    }
}

// Both view functions pack their words here, so that varno5_borderNeedsProgram can compare two
// words as plain integers.
uint32_t viewWord(const uint32_t sources[4], bool clampReference, bool levels) {
    return hw_sw_border_view_source_r(sources[0]) | hw_sw_border_view_source_g(sources[1]) |
           hw_sw_border_view_source_b(sources[2]) | hw_sw_border_view_source_a(sources[3]) |
           hw_sw_border_view_clamp_reference(clampReference ? 1u : 0u) |
           hw_sw_border_view_levels(levels ? 1u : 0u);
}

} // namespace

uint32_t varno5_unitsGiveBorder(const qxsCHIP_FEATURE_RECORD *row) {
    return varno5_feature(row, HW_FEATURE_VARNO5) != 0 ? 1u : 0u;
}

// Packs the sampler's half of the key. Fields that have no effect are kept at fixed values, such
// as the compare operation of a sampler that does not compare, so samplers that behave alike get
// the same word.
uint32_t varno5_borderState(const VkSamplerCreateInfo *ci) {
    const VkSamplerAddressMode modes[3] = {ci->addressModeU, ci->addressModeV, ci->addressModeW};
    uint32_t axes = 0;
    // Bit 0 stands for U, bit 1 for V and bit 2 for W: a sampler that clamps U and W to the border
    // gives 1 | 4 = 5.
    for (uint32_t k = 0; k < 3; ++k)
        if (modes[k] == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER)
            axes |= 1u << k;
    if (axes == 0)
        return 0;
    /* The filter of every sample: the magnifying one also when the level
     * of detail never exceeds 0. */
    uint32_t filter = HW_SW_BORDER_FILTER_MIXED;
    // With equal filters, or with a level of detail held at or below 0, one filter serves all
    // samples and it is the magnifying one. A linear magFilter, nearest minFilter and maxLod of 0
    // give LINEAR; the same filters with a maxLod of 4 stay MIXED.
    if (ci->minFilter == ci->magFilter || ci->maxLod <= 0.0f)
        filter = ci->magFilter == VK_FILTER_LINEAR ? HW_SW_BORDER_FILTER_LINEAR
                                                   : HW_SW_BORDER_FILTER_NEAREST;
    return hw_sw_border_colour(static_cast<uint32_t>(ci->borderColor) & 7u) |
           hw_sw_border_axes(axes) | hw_sw_border_filter(filter) |
           hw_sw_border_compare(ci->compareEnable ? 1u : 0u) |
           hw_sw_border_compare_op(ci->compareEnable ? static_cast<uint32_t>(ci->compareOp) & 7u
                                                     : 0u) |
           hw_sw_border_unnormalized(ci->unnormalizedCoordinates ? 1u : 0u);
}

// Works out per output component where the border texel takes its value, first through the view's
// swizzle and then through the components its format has. An R8_UNORM view with identity swizzles
// gives the sources 0, zero, zero, one.
uint32_t varno5_borderView(const __vkImageView *view) {
    const VkImageViewCreateInfo &ci = view->createInfo;
    const __vkImage *img = __vk_FromHandle<const __vkImage>(ci.image);
    const uint32_t present = componentsOf(ci.format);
    const VkComponentSwizzle swizzle[4] = {ci.components.r, ci.components.g, ci.components.b,
                                           ci.components.a};
    uint32_t sources[4];
    for (uint32_t c = 0; c < 4; ++c) {
        // The test below looks at the selected component, not at the output. If red is mapped from
        // alpha on an RGB format, s is 3 and red reads one. The constants zero and one are not
        // below 4 and pass through unchanged.
        uint32_t s = sourceOf(swizzle[c], c);
        /* A component the format lacks reads as a texel's would: zero,
         * and one for alpha. */
        if (s < 4 && (present >> s & 1u) == 0)
            s = s == 3 ? HW_SW_BORDER_VIEW_SOURCE_R_ONE : HW_SW_BORDER_VIEW_SOURCE_R_ZERO;
        sources[c] = s;
    }
    // The aspect decides, not the format alone: a stencil view of a D24S8 image has no depth
    // reference to clamp.
    const bool depth = (ci.subresourceRange.aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT) != 0;
    // VK_REMAINING_MIP_LEVELS is resolved against the image: 10 levels with a base level of 9
    // leave 1, which is not several. Without an image the marker itself, the largest uint32_t,
    // stays and counts as several levels.
    const uint32_t levels =
        ci.subresourceRange.levelCount == VK_REMAINING_MIP_LEVELS && img != nullptr
            ? img->createInfo.mipLevels - ci.subresourceRange.baseMipLevel
            : ci.subresourceRange.levelCount;
    return viewWord(sources, depth && normalisedDepth(ci.format), levels > 1);
}

uint32_t varno5_borderViewPlain(void) {
    static const uint32_t kIdentity[4] = {0, 1, 2, 3};
    return viewWord(kIdentity, false, false);
}

// The border colour can be left to the units only if it is transparent black and the view passes
// all four components through. An RGB view fails this even with transparent black, as its alpha
// must read one where the border colour has zero.
uint32_t varno5_borderNeedsProgram(uint32_t state, uint32_t view) {
    const uint32_t colour = hw_sw_border_colour_get(state);
    const bool transparent = colour == VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK ||
                             colour == VK_BORDER_COLOR_INT_TRANSPARENT_BLACK;
    /* The levels of a view do not change its border texel. */
    const bool plain = (view & ~HW_SW_BORDER_VIEW_LEVELS__MASK) == varno5_borderViewPlain();
    // A state of 0 means that no axis clamps to the border, so the view does not matter then.
    return state != 0 && !(transparent && plain) ? 1u : 0u;
}
