/* Clear-value packing: hand-worked patterns per format class, and the
 * numeric helpers against independent conversions (the compiler's
 * _Float16, nearbyint/round in double, ilogb, decoding the shared
 * exponent back). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "gpu_hw.h"
#include "varno5_clear_value.h"

namespace {

// Fills the float view of the clear-value union, with the rest zeroed. Channels go in as red,
// green, blue, alpha whatever the texel order of the format, so a BGRA case still passes red first
// and the swap shows only in the expected words.
VkClearValue colorF(float r, float g, float b, float a) {
    VkClearValue v{};
    v.color.float32[0] = r;
    v.color.float32[1] = g;
    v.color.float32[2] = b;
    v.color.float32[3] = a;
    return v;
}

// Fills the unsigned view. It also serves the raw 32-bit formats, float ones included, because
// their channels are copied as bits: colorU(1, 2, 3, 4) must come out as the words 1 and 2 for
// part 0.
VkClearValue colorU(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    VkClearValue v{};
    v.color.uint32[0] = r;
    v.color.uint32[1] = g;
    v.color.uint32[2] = b;
    v.color.uint32[3] = a;
    return v;
}

// Fills the signed view for the SINT formats. Out-of-range inputs are passed on purpose: -300 must
// clamp to -128, which packs as 0x80, and not be cut to its low byte.
VkClearValue colorI(int32_t r, int32_t g, int32_t b, int32_t a) {
    VkClearValue v{};
    v.color.int32[0] = r;
    v.color.int32[1] = g;
    v.color.int32[2] = b;
    v.color.int32[3] = a;
    return v;
}

// Fills the depth and stencil view, which shares its storage with the first two colour channels.
// The stencil is stored whole, so that 0x1A5 reaches the packer and the test can see it cut to
// 0xA5.
VkClearValue depthStencil(float d, uint32_t s) {
    VkClearValue v{};
    v.depthStencil.depth = d;
    v.depthStencil.stencil = s;
    return v;
}

// Gives the reference half-float pattern through the compiler's own conversion. The bits are read
// with memcpy because reading them through a cast pointer would break the aliasing rules.
uint16_t halfBits(float x) {
    const _Float16 h = static_cast<_Float16>(x);
    uint16_t b;
    std::memcpy(&b, &h, sizeof b);
    return b;
}

// A case that expects this value back proves that the packer left the word alone. Zero would not
// do, since it is also a valid packed colour.
constexpr uint32_t kInit = 0xDEADBEEFu; /* the caller's value before the call */
constexpr VkImageAspectFlags kColor = VK_IMAGE_ASPECT_COLOR_BIT;
constexpr VkImageAspectFlags kDepth = VK_IMAGE_ASPECT_DEPTH_BIT;
constexpr VkImageAspectFlags kStencil = VK_IMAGE_ASPECT_STENCIL_BIT;
// The masks for a full write of both output words: 64 bits, and one bit for each of the four bytes
// in each 32-bit half.
constexpr uint64_t kBits = ~0ull, kBytes = 0x0000000F0000000Full;

// One row of the table: the arguments of a call to __vkComputeClearVal and everything it must give
// back.
struct PackCase {
    const char *what;
    uint32_t format;
    VkImageAspectFlags aspect;
    VkClearValue clear;
    // Selects the half of a format kept in two parts; one-part formats pass 0. A part number past
    // 1 is accepted but leaves the words as they were.
    uint32_t part;
    // The two output words. A texel of 32 bits or less is repeated to fill both, so R16_SINT -2 is
    // 0xFFFE and gives 0xFFFEFFFE twice. A 64-bit texel puts its first half in lo and its second
    // in hi.
    uint32_t lo, hi;
    // Which bits and bytes the clear replaces. For D24S8 the depth is the upper 24 bits, so a
    // depth-only clear expects bits 0xFFFFFF00 and bytes 0xE in each half, and a stencil-only
    // clear expects 0xFF and 0x1.
    uint64_t bitMask, byteMask;
    // An aspect or part that does not apply still succeeds with the words untouched. Only the
    // unlisted formats expect an error, and they too expect full masks.
    VkResult result;
};

// Sends each row through the packer twice, with and without the mask outputs. The expected words
// are literals and not computed here, so the test cannot share a mistake with the packer.
TEST(ClearValue, PatternsPerFormatClass) {
    const float inf = std::numeric_limits<float>::infinity();
    // NaN has no place in a normalised or shared-exponent field, and the cases that use it expect
    // the channel to pack as 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The IEEE single-precision patterns of 1.0 and 2.0, which the 32-bit float formats and D32
    // must pass through unchanged.
    const uint32_t oneF = 0x3F800000u, twoF = 0x40000000u;
    // Two rows worked through: SNORM 0.5 is 63.5 of 127, which rounds away from zero to 64 (0x40),
    // and -0.5 gives 0xC0. A2B10G10R10_SINT clamps -1000 to -512 (0x200), 1000 to 511 (0x1FF at
    // bit 10) and alpha -5 to -2 (2 at bit 30), which add up to 0x8007FE00.
    const PackCase cases[] = {
        {"R8_SNORM -1", 10, kColor, colorF(-1, 0, 0, 0), 0, 0x81818181u, 0x81818181u, kBits, kBytes,
         VK_SUCCESS},
        {"RGBA8_SNORM -1,0,0,0", 38, kColor, colorF(-1, 0, 0, 0), 0, 0x00000081u, 0x00000081u,
         kBits, kBytes, VK_SUCCESS},
        {"RGBA8_SNORM 0.5 rounds away", 38, kColor, colorF(0.5f, -0.5f, 1, 2), 0, 0x7F7FC040u,
         0x7F7FC040u, kBits, kBytes, VK_SUCCESS},
        {"RGBA8_UNORM 0.5 to even", 37, kColor, colorF(0.5f, 1, 0, 2), 0, 0xFF00FF80u, 0xFF00FF80u,
         kBits, kBytes, VK_SUCCESS},
        {"ABGR8_UNORM same order", 51, kColor, colorF(1, 0, 0, 0), 0, 0x000000FFu, 0x000000FFu,
         kBits, kBytes, VK_SUCCESS},
        {"RGBA8_SRGB 0.5", 43, kColor, colorF(0.5f, 0.5f, 0.5f, 0.5f), 0, 0x80BCBCBCu, 0x80BCBCBCu,
         kBits, kBytes, VK_SUCCESS},
        {"BGRA8_SRGB swaps R and B", 50, kColor, colorF(1, 0, 0.5f, 1), 0, 0xFFFF00BCu, 0xFFFF00BCu,
         kBits, kBytes, VK_SUCCESS},
        {"BGRA8_UNORM", 44, kColor, colorF(1, 0.5f, 0, 1), 0, 0xFFFF8000u, 0xFFFF8000u, kBits,
         kBytes, VK_SUCCESS},
        {"RGBA8_UINT clamps", 41, kColor, colorU(300, 1, 255, 0), 0, 0x00FF01FFu, 0x00FF01FFu,
         kBits, kBytes, VK_SUCCESS},
        {"RGBA8_SINT clamps", 42, kColor, colorI(-300, 200, -1, 5), 0, 0x05FF7F80u, 0x05FF7F80u,
         kBits, kBytes, VK_SUCCESS},
        {"R8_UINT", 13, kColor, colorU(0x1234, 0, 0, 0), 0, 0xFFFFFFFFu, 0xFFFFFFFFu, kBits, kBytes,
         VK_SUCCESS},
        {"R8_SINT", 14, kColor, colorI(-2, 0, 0, 0), 0, 0xFEFEFEFEu, 0xFEFEFEFEu, kBits, kBytes,
         VK_SUCCESS},
        {"R8_UNORM NaN packs as 0", 9, kColor, colorF(nan, 0, 0, 0), 0, 0, 0, kBits, kBytes,
         VK_SUCCESS},
        {"RG8_UNORM", 16, kColor, colorF(1, 0.2f, 0, 0), 0, 0x33FF33FFu, 0x33FF33FFu, kBits, kBytes,
         VK_SUCCESS},
        {"RG8_SNORM", 17, kColor, colorF(-1, 1, 0, 0), 0, 0x7F817F81u, 0x7F817F81u, kBits, kBytes,
         VK_SUCCESS},
        {"RG8_UINT", 20, kColor, colorU(1, 999, 0, 0), 0, 0xFF01FF01u, 0xFF01FF01u, kBits, kBytes,
         VK_SUCCESS},
        {"RG8_SINT", 21, kColor, colorI(-128, 127, 0, 0), 0, 0x7F807F80u, 0x7F807F80u, kBits,
         kBytes, VK_SUCCESS},
        {"R5G6B5", 4, kColor, colorF(1, 0, 1, 0), 0, 0xF81FF81Fu, 0xF81FF81Fu, kBits, kBytes,
         VK_SUCCESS},
        {"R5G6B5 green", 4, kColor, colorF(0, 1, 0, 0), 0, 0x07E007E0u, 0x07E007E0u, kBits, kBytes,
         VK_SUCCESS},
        {"A1R5G5B5", 8, kColor, colorF(1, 0, 0, 1), 0, 0xFC00FC00u, 0xFC00FC00u, kBits, kBytes,
         VK_SUCCESS},
        {"private 4-4-4-4", HW_INTERNAL_FORMAT_B4G4R4A4, kColor, colorF(1, 0, 0, 1), 0, 0xFF00FF00u,
         0xFF00FF00u, kBits, kBytes, VK_SUCCESS},
        {"private X8R8", HW_INTERNAL_FORMAT_X8R8, kColor, colorF(1, 0, 0, 0), 0, 0xFFFF0000u,
         0xFFFF0000u, kBits, kBytes, VK_SUCCESS},
        {"A2R10G10B10", 58, kColor, colorF(1, 0, 0, 1), 0, 0xFFF00000u, 0xFFF00000u, kBits, kBytes,
         VK_SUCCESS},
        {"A2B10G10R10", 64, kColor, colorF(1, 0, 0, 0), 0, 0x000003FFu, 0x000003FFu, kBits, kBytes,
         VK_SUCCESS},
        {"A2B10G10R10_UINT clamps", 68, kColor, colorU(5000, 0, 1, 9), 0, 0xC01003FFu, 0xC01003FFu,
         kBits, kBytes, VK_SUCCESS},
        {"A2B10G10R10_SINT clamps", 69, kColor, colorI(-1000, 1000, 0, -5), 0, 0x8007FE00u,
         0x8007FE00u, kBits, kBytes, VK_SUCCESS},
        {"R16_UNORM", 70, kColor, colorF(1, 0, 0, 0), 0, 0xFFFFFFFFu, 0xFFFFFFFFu, kBits, kBytes,
         VK_SUCCESS},
        {"R16_UINT", 74, kColor, colorU(0x12345, 0, 0, 0), 0, 0xFFFFFFFFu, 0xFFFFFFFFu, kBits,
         kBytes, VK_SUCCESS},
        {"R16_SINT", 75, kColor, colorI(-2, 0, 0, 0), 0, 0xFFFEFFFEu, 0xFFFEFFFEu, kBits, kBytes,
         VK_SUCCESS},
        {"R16_SFLOAT", 76, kColor, colorF(1, 0, 0, 0), 0, 0x3C003C00u, 0x3C003C00u, kBits, kBytes,
         VK_SUCCESS},
        {"RG16_UNORM", 77, kColor, colorF(0, 1, 0, 0), 0, 0xFFFF0000u, 0xFFFF0000u, kBits, kBytes,
         VK_SUCCESS},
        {"RG16_SNORM", 78, kColor, colorF(-1, 1, 0, 0), 0, 0x7FFF8001u, 0x7FFF8001u, kBits, kBytes,
         VK_SUCCESS},
        {"RG16_UINT", 81, kColor, colorU(1, 2, 0, 0), 0, 0x00020001u, 0x00020001u, kBits, kBytes,
         VK_SUCCESS},
        {"RG16_SINT", 82, kColor, colorI(-40000, 40000, 0, 0), 0, 0x7FFF8000u, 0x7FFF8000u, kBits,
         kBytes, VK_SUCCESS},
        {"RG16_SFLOAT", 83, kColor, colorF(-2, inf, 0, 0), 0, 0x7C00C000u, 0x7C00C000u, kBits,
         kBytes, VK_SUCCESS},
        {"RGBA16_UNORM halves", 91, kColor, colorF(1, 0, 0, 1), 0, 0x0000FFFFu, 0xFFFF0000u, kBits,
         kBytes, VK_SUCCESS},
        {"RGBA16_UINT halves", 95, kColor, colorU(1, 2, 3, 4), 0, 0x00020001u, 0x00040003u, kBits,
         kBytes, VK_SUCCESS},
        {"RGBA16_SINT halves", 96, kColor, colorI(-1, 0, 1, -32768), 0, 0x0000FFFFu, 0x80000001u,
         kBits, kBytes, VK_SUCCESS},
        {"RGBA16_SFLOAT halves", 97, kColor, colorF(1, 2, 0.5f, -1), 0, 0x40003C00u, 0xBC003800u,
         kBits, kBytes, VK_SUCCESS},
        {"R32_UINT raw", 98, kColor, colorU(0xCAFEF00Du, 0, 0, 0), 0, 0xCAFEF00Du, 0xCAFEF00Du,
         kBits, kBytes, VK_SUCCESS},
        {"R32_SFLOAT raw", 100, kColor, colorF(1, 0, 0, 0), 0, oneF, oneF, kBits, kBytes,
         VK_SUCCESS},
        {"RG32_SFLOAT", 103, kColor, colorF(1, 2, 0, 0), 0, oneF, twoF, kBits, kBytes, VK_SUCCESS},
        {"B10G11R11", 122, kColor, colorF(1, 1, 1, 0), 0, 0x781E03C0u, 0x781E03C0u, kBits, kBytes,
         VK_SUCCESS},
        {"B10G11R11 negative is 0", 122, kColor, colorF(-1, 0, 0, 0), 0, 0, 0, kBits, kBytes,
         VK_SUCCESS},
        {"E5B9G9R9 (1,1,1)", 123, kColor, colorF(1, 1, 1, 0), 0, 0x84020100u, 0x84020100u, kBits,
         kBytes, VK_SUCCESS},
        {"E5B9G9R9 zero", 123, kColor, colorF(0, -1, nan, 0), 0, 0, 0, kBits, kBytes, VK_SUCCESS},
        {"D16 depth", 124, kDepth, depthStencil(1, 0), 0, 0xFFFFFFFFu, 0xFFFFFFFFu, kBits, kBytes,
         VK_SUCCESS},
        {"D16 no depth aspect: nothing", 124, kStencil, depthStencil(1, 0), 0, kInit, kInit, kBits,
         kBytes, VK_SUCCESS},
        {"D32 depth", 126, kDepth, depthStencil(1, 0), 0, oneF, oneF, kBits, kBytes, VK_SUCCESS},
        {"S8 stencil", 127, kStencil, depthStencil(0, 0x1A5), 0, 0xA5A5A5A5u, 0xA5A5A5A5u, kBits,
         kBytes, VK_SUCCESS},
        {"S8 no stencil aspect: nothing", 127, kDepth, depthStencil(0, 1), 0, kInit, kInit, kBits,
         kBytes, VK_SUCCESS},
        {"D24S8 depth", HW_INTERNAL_FORMAT_D24S8, kDepth, depthStencil(1, 7), 0, 0xFFFFFF00u,
         0xFFFFFF00u, 0xFFFFFF00FFFFFF00ull, 0x0000000E0000000Eull, VK_SUCCESS},
        {"D24S8 stencil keeps the rest", HW_INTERNAL_FORMAT_D24S8, kStencil, depthStencil(1, 0x42),
         0, 0xDEADBE42u, 0xDEADBE42u, 0x000000FF000000FFull, 0x0000000100000001ull, VK_SUCCESS},
        {"D24S8 both", HW_INTERNAL_FORMAT_D24S8, kDepth | kStencil, depthStencil(0.5f, 3), 0,
         0x80000003u, 0x80000003u, kBits, kBytes, VK_SUCCESS},
        {"D24S8 no aspect", HW_INTERNAL_FORMAT_D24S8, kColor, depthStencil(1, 3), 0, kInit, kInit,
         0, 0, VK_SUCCESS},
        {"D24X8 depth", HW_INTERNAL_FORMAT_X8D24, kDepth, depthStencil(0.5f, 0), 0, 0x80000000u,
         0x80000000u, kBits, kBytes, VK_SUCCESS},
        {"D24X8 stencil only: nothing", HW_INTERNAL_FORMAT_X8D24, kStencil, depthStencil(0.5f, 0),
         0, kInit, kInit, kBits, kBytes, VK_SUCCESS},
        {"128-bit part 0", HW_INTERNAL_FORMAT_R32G32B32A32_SFLOAT_TWO_PART, kColor,
         colorU(1, 2, 3, 4), 0, 1, 2, kBits, kBytes, VK_SUCCESS},
        {"128-bit part 1", HW_INTERNAL_FORMAT_R32G32B32A32_UINT_TWO_PART, kColor,
         colorU(1, 2, 3, 4), 1, 3, 4, kBits, kBytes, VK_SUCCESS},
        {"128-bit part 2: nothing", HW_INTERNAL_FORMAT_R32G32B32A32_SINT_TWO_PART, kColor,
         colorU(1, 2, 3, 4), 2, kInit, kInit, kBits, kBytes, VK_SUCCESS},
        {"64-bit uint16 part 1", HW_INTERNAL_FORMAT_R16G16B16A16_UINT_TWO_PART, kColor,
         colorU(1, 2, 3, 0x10000), 1, 0xFFFF0003u, 0xFFFF0003u, kBits, kBytes, VK_SUCCESS},
        {"64-bit sint16 part 0", HW_INTERNAL_FORMAT_R16G16B16A16_SINT_TWO_PART, kColor,
         colorI(-1, 5, 0, 0), 0, 0x0005FFFFu, 0x0005FFFFu, kBits, kBytes, VK_SUCCESS},
        {"64-bit half part 0", HW_INTERNAL_FORMAT_R16G16B16A16_SFLOAT_TWO_PART, kColor,
         colorF(1, 2, 0, 0), 0, 0x40003C00u, 0x40003C00u, kBits, kBytes, VK_SUCCESS},
        {"64-bit half part 3: nothing", HW_INTERNAL_FORMAT_R16G16B16A16_SFLOAT_TWO_PART, kColor,
         colorF(1, 2, 0, 0), 3, kInit, kInit, kBits, kBytes, VK_SUCCESS},
        {"64-bit raw32 part 1", HW_INTERNAL_FORMAT_R32G32_SINT_TWO_PART, kColor, colorU(7, 9, 0, 0),
         1, 9, 9, kBits, kBytes, VK_SUCCESS},
        {"RGBA16_SNORM", 92, kColor, colorF(1, -1, 0.5f, -0.5f), 0, 0x80017FFFu, 0xC0004000u, kBits,
         kBytes, VK_SUCCESS},
        {"B5G5R5A1: red in bits 1-5, alpha in bit 0", 7, kColor, colorF(1, 0, 0, 1), 0, 0x003F003Fu,
         0x003F003Fu, kBits, kBytes, VK_SUCCESS},
        {"unlisted R8G8B8_UNORM", 23, kColor, colorF(1, 1, 1, 1), 0, kInit, kInit, kBits, kBytes,
         VK_ERROR_FORMAT_NOT_SUPPORTED},
        {"unlisted BC1", 131, kColor, colorF(1, 1, 1, 1), 0, kInit, kInit, kBits, kBytes,
         VK_ERROR_FORMAT_NOT_SUPPORTED},
        {"unlisted undefined", 0, kColor, colorF(1, 1, 1, 1), 0, kInit, kInit, kBits, kBytes,
         VK_ERROR_FORMAT_NOT_SUPPORTED},
    };
    for (const PackCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, because the packer may merge into what the caller holds: a
        // stencil-only D24S8 clear turns 0xDEADBEEF into 0xDEADBE42.
        uint32_t value[2] = {kInit, kInit};
        // Starting values that no case expects, so a mask the packer failed to write shows up, on
        // the error returns as well.
        uint64_t bitMask = 0x1234, byteMask = 0x5678;
        // EXPECT and not ASSERT, so that one bad format does not hide the results of the rows
        // after it.
        EXPECT_EQ(
            __vkComputeClearVal(c.format, c.aspect, &c.clear, c.part, value, &bitMask, &byteMask),
            c.result);
        EXPECT_EQ(value[0], c.lo) << std::hex << value[0];
        EXPECT_EQ(value[1], c.hi) << std::hex << value[1];
        EXPECT_EQ(bitMask, c.bitMask) << std::hex << bitMask;
        EXPECT_EQ(byteMask, c.byteMask) << std::hex << byteMask;
        /* The masks are optional. */
        uint32_t again[2] = {kInit, kInit};
        EXPECT_EQ(
            __vkComputeClearVal(c.format, c.aspect, &c.clear, c.part, again, nullptr, nullptr),
            c.result);
        // Leaving out the masks must not change the result. The second call wrote to its own
        // array, so this compares two separate runs.
        EXPECT_EQ(again[0], value[0]);
    }
}

/* UNORM: round half to even of clamp(x) x max (nearbyint in the default
 * rounding mode); SNORM: round half away from zero (std::round). */
TEST(ClearValue, NormalisedConversionsMatchIndependentRounding) {
    // Runs from the narrowest field to 24 bits, which covers the channel widths of the packed
    // formats and of D24 depth.
    for (uint32_t bits : {1u, 2u, 4u, 5u, 6u, 8u, 10u, 16u, 24u}) {
        // Full scale for each kind: 8 bits give 255 for UNORM, and 127 for SNORM, which gives up
        // one bit to the sign.
        const double max = std::ldexp(1.0, static_cast<int>(bits)) - 1;
        const double m = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
        // Covers -1.1 to 1.1, so that both ends of the clamp are crossed as well as the range
        // between them.
        for (int i = -1100; i <= 1100; ++i) {
            /* Exact midpoints k + 0.5 of the scale, and values between. */
            const float xs[] = {static_cast<float>(i / 1000.0),
                                static_cast<float>((std::floor(i / 1000.0 * max) + 0.5) / max),
                                static_cast<float>((std::floor(i / 1000.0 * m) + 0.5) / m)};
            // At 8 bits, i = 500 gives floor(127.5) + 0.5 = 127.5, or x = 0.5, an exact tie. At 1
            // bit the SNORM scale is 0, so the third sample is +infinity, which UNORM must clamp
            // to 1.
            for (float x : xs) {
                const double cu = std::fmin(std::fmax(static_cast<double>(x), 0.0), 1.0) * max;
                // ASSERT stops at the first mismatch; with about 59000 samples, a broken rounding
                // rule would otherwise flood the log.
                ASSERT_EQ(__vkConvertSFLOAT(VARNO5_CONV_UNORM, bits, x),
                          static_cast<uint32_t>(std::nearbyint(cu)))
                    << bits << " " << x;
                // A 1-bit signed field has no magnitude bits, so there is no SNORM scale to test.
                if (bits < 2)
                    continue;
                const double cs = std::fmin(std::fmax(static_cast<double>(x), -1.0), 1.0) * m;
                // The helper returns SNORM sign-extended to 16 bits and not cut to the field: -1
                // at 8 bits is -127, or 0xFF81, and the packer has to mask it to 0x81. The cast
                // goes through int64_t because converting a negative double straight to unsigned
                // is undefined.
                ASSERT_EQ(__vkConvertSFLOAT(VARNO5_CONV_SNORM, bits, x),
                          static_cast<uint32_t>(static_cast<int64_t>(std::round(cs))) & 0xFFFFu)
                    << bits << " " << x;
            }
        }
    }
    EXPECT_EQ(__vkConvertSFLOAT(VARNO5_CONV_UNORM, 8, 0.5f), 128u); /* 127.5 to even */
    // Full scale at 32 bits is 2^32 - 1, which a float cannot hold exactly, so the end value is
    // checked by itself.
    EXPECT_EQ(__vkConvertSFLOAT(VARNO5_CONV_UNORM, 32, 1.0f), 0xFFFFFFFFu);
    // The curve gives 0.7354 for 0.5, and 0.7354 x 255 = 187.52 rounds to 188 (0xBC). Alpha stays
    // linear, which is why the RGBA8_SRGB case above has 0x80 on top.
    EXPECT_EQ(__vkConvertSFLOAT(VARNO5_CONV_SRGB | VARNO5_CONV_UNORM, 8, 0.5f), 188u);
    // A value on the straight part of the curve near black: 0.001 x 12.92 x 255 = 3.29, which
    // gives 3.
    EXPECT_EQ(__vkConvertSFLOAT(VARNO5_CONV_SRGB | VARNO5_CONV_UNORM, 8, 0.001f), 3u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN fails every ordered comparison, so a plain pair of range tests could let it through to
    // the integer conversion, where the result is undefined. Each mode must give 0.
    for (uint32_t mode : {0x10000u, 0x20000u, 0x50000u}) /* unorm, snorm, sRGB */
        EXPECT_EQ(__vkConvertSFLOAT(mode, 8, nan), 0u) << std::hex << mode;
    /* Raw bits, clamped to the field. */
    EXPECT_EQ(__vkConvertSFLOAT(0, 32, 1.0f), 0x3F800000u);
    // The pattern 0x3F800000 is too large for 16 bits and saturates. Cutting it to its low half
    // would give 0 instead.
    EXPECT_EQ(__vkConvertSFLOAT(0, 16, 1.0f), 0xFFFFu);
}

/* sRGB encoding of every 8-bit code's midpoint neighbourhood against the
 * published curve (exponent 1/2.4) in double: the codes agree except where
 * the curve lands within 0.01 of a rounding boundary, which the shortened
 * exponent may tip either way. */
TEST(ClearValue, SrgbMatchesPublishedCurve) {
    // Steps of 1/4096 are exact in a float, so the helper and the double reference start from the
    // same number.
    for (int i = 0; i <= 4096; ++i) {
        const float x = static_cast<float>(i) / 4096.0f;
        const double lin = x;
        // The straight segment covers i up to 12 (0.00293); from i = 13 (0.00317) the power curve
        // applies.
        const double enc = lin < 0.0031308 ? 12.92 * lin : 1.055 * std::pow(lin, 1 / 2.4) - 0.055;
        const double scaled = enc * 255.0;
        // Measures how far the scaled value lies from a half. 187.516 is 0.016 away and is kept;
        // anything nearer than 0.01 is skipped.
        if (std::fabs(scaled - std::floor(scaled) - 0.5) < 0.01)
            continue;
        // lround and round-to-even differ only on exact ties, and those were skipped above, so the
        // choice of rounding here does not matter.
        ASSERT_EQ(__vkConvertSFLOAT(VARNO5_CONV_SRGB | VARNO5_CONV_UNORM, 8, x),
                  static_cast<uint32_t>(std::lround(scaled)))
            << x;
    }
}

TEST(ClearValue, HalfMatchesCompiler) {
    // The samples include the edges of the format: both zeros, the largest finite magnitude 65504,
    // 65520, which is the tie that rounds up to infinity, and 1e-7, which is a subnormal of two
    // steps.
    for (float x : {0.0f, -0.0f, 1.0f, 0.333f, -65504.0f, 65520.0f, 1e-7f, 3.14159f})
        EXPECT_EQ(__vkConvertSFLOAT(VARNO5_CONV_HALF, 16, x), halfBits(x)) << x;
}

TEST(ClearValue, FloorLog2MatchesIlogb) {
    // Values on and just beside powers of two, where an error of one would show: 3.99 gives 1 and
    // 4.0 gives 2, while 0.5 gives -1 and 0.499 gives -2.
    for (float x : {1.5f, 2.0f, 3.99f, 4.0f, 65408.0f, 0.75f, 0.5f, 0.499f, 1e-30f, 1e30f,
                    std::numeric_limits<float>::max(), std::numeric_limits<float>::min()})
        EXPECT_EQ(__vkFloorLog2F(x), std::ilogb(x)) << x;
    EXPECT_EQ(__vkFloorLog2F(1.0f), 0);
    // ilogb answers zero and NaN with values that the implementation chooses, so the helper's own
    // results for them are written out here.
    EXPECT_EQ(__vkFloorLog2F(0.0f), -127);
    EXPECT_EQ(__vkFloorLog2F(std::numeric_limits<float>::quiet_NaN()), 0);
    /* The count ends for +inf instead of looping forever. */
    EXPECT_EQ(__vkFloorLog2F(std::numeric_limits<float>::infinity()), 128);
}

/* Shared exponent: decoding the pattern back gives each channel within half
 * a mantissa step of the clamped input, and the largest channel's mantissa
 * uses the top bit unless the exponent is at its floor. */
TEST(ClearValue, SharedExponentDecodesBack) {
    // 1e-9 is far below the smallest step and decodes to 0. 65408 is the largest value the format
    // holds (511/512 x 65536), and 1e6 must clamp to it.
    const float samples[] = {0.0f, 1e-9f,  0.001f,  0.3f,     1.0f, 1.5f,
                             2.0f, 511.0f, 1000.0f, 65408.0f, 1e6f};
    for (float r : samples)
        for (float g : samples)
            for (float b : {0.0f, 0.7f, 300.0f}) {
                const VkClearValue cv = colorF(r, g, b, 0);
                uint32_t v[2] = {0, 0};
                ASSERT_EQ(__vkComputeClearVal(123, kColor, &cv, 0, v, nullptr, nullptr),
                          VK_SUCCESS);
                // The exponent takes the top five bits, above three 9-bit mantissas with red
                // lowest.
                const int exp = static_cast<int>(v[0] >> 27);
                // The exponent has a bias of 15 and the mantissa nine fraction bits. For (1, 1, 1)
                // the exponent is 16, so a step is 1/256 and each mantissa is 256.
                const double step = std::ldexp(1.0, exp - 15 - 9);
                const float in[3] = {r, g, b};
                uint32_t maxm = 0;
                for (int i = 0; i < 3; ++i) {
                    const uint32_t mant = (v[0] >> (9 * i)) & 0x1FFu;
                    maxm = std::max(maxm, mant);
                    const double c = std::fmin(static_cast<double>(in[i]), 65408.0);
                    // Half a step is the most that rounding to nearest can be off; the small extra
                    // term allows for rounding in the double arithmetic.
                    EXPECT_LE(std::fabs(mant * step - c), step / 2 + 1e-12)
                        << r << " " << g << " " << b << " channel " << i;
                }
                // The error check alone would accept an exponent one too large, because the step
                // grows with it: 0.3 as 154/512 is still within half a step. Demanding 256 or more
                // forces 307/1024. At exponent 0 there is no smaller step to move to, so small
                // mantissas are allowed.
                if (exp > 0 && std::max({r, g, b}) > 0) {
                    EXPECT_GE(maxm, 256u) << r << " " << g << " " << b;
                }
            }
}

} // namespace
