/* Texture format table, image format words, shader image format codes and
 * the small rules shared by the descriptor converters. */
#include "gpu_hw.h"
#include "varno5_texture.h"

#include <cmath>

#include "varno5_cmd.h"
#include "vk_device.h"
#include "varno5_vkformat.h"

namespace {

/* A hardware format word from its classic and new-layout codes and flags. */
constexpr uint32_t kLinearLevel = 1u << HW_TEX_FORMAT_LINEAR_LEVEL__SHIFT;
// No table row sets this together with kLinearLevel: the sRGB twin of a format that has the
// linear-level flag carries this flag in its place, as R8G8B8A8_SRGB does beside R8G8B8A8_UNORM.
// The blit source path reads both flags back from the word, and sets its linear-level bit only
// when the sRGB value it uses is zero.
constexpr uint32_t kSrgb = 1u << HW_TEX_FORMAT_SRGB__SHIFT;
// Set only in the R5G5B5A1 row. That row shares classic code 0x0c, swizzle and class with
// A1R5G5B5, so this bit is all that tells the two layouts apart.
constexpr uint32_t kFormatExt = 1u << HW_TEX_FORMAT_EXT__SHIFT;
// The two codes are shifted into place here, but flags is ORed in as it is, so it must be built
// from the already shifted constants above. Each row gives one code and leaves the other 0;
// txf(0x09, 0x00, kSrgb) puts 9 in the classic field and leaves the new-layout field clear.
constexpr uint32_t txf(uint32_t classic, uint32_t newCode, uint32_t flags) {
    // The shift binds tighter than the mask, so each code is moved first and then cut to its
    // field. A code too wide for its field loses its high bits instead of spilling into a
    // neighbour, and nothing reports it.
    return (classic << HW_TEX_FORMAT_CLASSIC__SHIFT & HW_TEX_FORMAT_CLASSIC__MASK) |
           (newCode << HW_TEX_FORMAT_NEW__SHIFT & HW_TEX_FORMAT_NEW__MASK) | flags;
}

} // namespace

/* Rows: format, hardware format word, swizzle R G B A, class. Formats
 * 185-201 are the driver's private storage formats. */
const varno5_texFormatEntry varno5_texFormatTable[VARNO5_TEX_FORMAT_COUNT] = {
    {194u, txf(0x05, 0x00, kLinearLevel), {0, 1, 2, 3}, 1},
    {195u, txf(0x08, 0x00, kLinearLevel), {0, 4, 4, 5}, 0},
    {187u, txf(0x00, 0x24, 0), {0, 1, 2, 3}, 2},
    {186u, txf(0x00, 0x24, 0), {0, 1, 2, 3}, 2},
    {185u, txf(0x00, 0x0b, 0), {0, 1, 2, 3}, 2},
    {190u, txf(0x00, 0x19, 0), {0, 1, 2, 3}, 1},
    {189u, txf(0x00, 0x19, 0), {0, 1, 2, 3}, 1},
    {188u, txf(0x00, 0x08, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(127, S8_UINT), txf(0x00, 0x15, 0), {0, 4, 4, 5}, 0},
    {196u, txf(0x00, 0x22, 0), {0, 4, 4, 5}, 2},
    {197u, txf(0x11, 0x00, 0), {0, 4, 4, 5}, 2},
    {VARNO5_VKF(3, B4G4R4A4_UNORM_PACK16), txf(0x05, 0x00, kLinearLevel), {1, 0, 3, 2}, 1},
    {VARNO5_VKF(4, R5G6B5_UNORM_PACK16), txf(0x0b, 0x00, kLinearLevel), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(8, A1R5G5B5_UNORM_PACK16), txf(0x0c, 0x00, kLinearLevel), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(6, R5G5B5A1_UNORM_PACK16),
     txf(0x0c, 0x00, kLinearLevel | kFormatExt),
     {0, 1, 2, 3},
     1},
    {VARNO5_VKF(9, R8_UNORM), txf(0x00, 0x21, kLinearLevel), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(10, R8_SNORM), txf(0x00, 0x0e, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(13, R8_UINT), txf(0x00, 0x15, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(14, R8_SINT), txf(0x00, 0x15, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(16, R8G8_UNORM), txf(0x00, 0x06, kLinearLevel), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(17, R8G8_SNORM), txf(0x00, 0x0f, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(20, R8G8_UINT), txf(0x00, 0x16, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(21, R8G8_SINT), txf(0x00, 0x16, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(37, R8G8B8A8_UNORM), txf(0x09, 0x00, kLinearLevel), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(38, R8G8B8A8_SNORM), txf(0x00, 0x11, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(41, R8G8B8A8_UINT), txf(0x00, 0x17, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(42, R8G8B8A8_SINT), txf(0x00, 0x17, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(43, R8G8B8A8_SRGB), txf(0x09, 0x00, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(44, B8G8R8A8_UNORM), txf(0x07, 0x00, kLinearLevel), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(50, B8G8R8A8_SRGB), txf(0x07, 0x00, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(51, A8B8G8R8_UNORM_PACK32), txf(0x09, 0x00, kLinearLevel), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(52, A8B8G8R8_SNORM_PACK32), txf(0x00, 0x11, 0), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(55, A8B8G8R8_UINT_PACK32), txf(0x00, 0x17, 0), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(56, A8B8G8R8_SINT_PACK32), txf(0x00, 0x17, 0), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(57, A8B8G8R8_SRGB_PACK32), txf(0x09, 0x00, kSrgb), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(64, A2B10G10R10_UNORM_PACK32), txf(0x00, 0x0c, 0), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(58, A2R10G10B10_UNORM_PACK32), txf(0x00, 0x0c, 0), {2, 1, 0, 3}, 2},
    {VARNO5_VKF(68, A2B10G10R10_UINT_PACK32), txf(0x00, 0x1c, 0), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(70, R16_UNORM), txf(0x00, 0x18, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(74, R16_UINT), txf(0x00, 0x18, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(75, R16_SINT), txf(0x00, 0x18, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(76, R16_SFLOAT), txf(0x00, 0x07, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(77, R16G16_UNORM), txf(0x00, 0x19, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(78, R16G16_SNORM), txf(0x00, 0x19, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(81, R16G16_UINT), txf(0x00, 0x19, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(82, R16G16_SINT), txf(0x00, 0x19, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(83, R16G16_SFLOAT), txf(0x00, 0x08, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(91, R16G16B16A16_UNORM), txf(0x00, 0x1a, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(95, R16G16B16A16_UINT), txf(0x00, 0x1a, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(96, R16G16B16A16_SINT), txf(0x00, 0x1a, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(97, R16G16B16A16_SFLOAT), txf(0x00, 0x09, 0), {0, 1, 2, 3}, 1},
    {VARNO5_VKF(98, R32_UINT), txf(0x00, 0x23, 0), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(99, R32_SINT), txf(0x00, 0x23, 0), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(100, R32_SFLOAT), txf(0x00, 0x0a, 0), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(101, R32G32_UINT), txf(0x00, 0x24, 0), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(102, R32G32_SINT), txf(0x00, 0x24, 0), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(103, R32G32_SFLOAT), txf(0x00, 0x0b, 0), {0, 1, 2, 3}, 2},
    {193u, txf(0x00, 0x23, 0), {0, 1, 2, 3}, 2},
    {192u, txf(0x00, 0x23, 0), {0, 1, 2, 3}, 2},
    {191u, txf(0x00, 0x0a, 0), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(122, B10G11R11_UFLOAT_PACK32), txf(0x00, 0x1b, 0), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(123, E5B9G9R9_UFLOAT_PACK32), txf(0x1d, 0x00, 0), {0, 1, 2, 3}, 2},
    {VARNO5_VKF(124, D16_UNORM), txf(0x10, 0x00, 0), {0, 4, 4, 5}, 1},
    {VARNO5_VKF(126, D32_SFLOAT), txf(0x00, 0x0a, 0), {0, 4, 4, 5}, 2},
    {VARNO5_VKF(147, ETC2_R8G8B8_UNORM_BLOCK), txf(0x00, 0x00, kLinearLevel), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(148, ETC2_R8G8B8_SRGB_BLOCK), txf(0x00, 0x00, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(149, ETC2_R8G8B8A1_UNORM_BLOCK), txf(0x00, 0x01, kLinearLevel), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(150, ETC2_R8G8B8A1_SRGB_BLOCK), txf(0x00, 0x01, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(151, ETC2_R8G8B8A8_UNORM_BLOCK), txf(0x00, 0x02, kLinearLevel), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(152, ETC2_R8G8B8A8_SRGB_BLOCK), txf(0x00, 0x02, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(153, EAC_R11_UNORM_BLOCK), txf(0x00, 0x03, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(154, EAC_R11_SNORM_BLOCK), txf(0x00, 0x0d, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(155, EAC_R11G11_UNORM_BLOCK), txf(0x00, 0x04, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(156, EAC_R11G11_SNORM_BLOCK), txf(0x00, 0x05, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(157, ASTC_4x4_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(159, ASTC_5x4_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(161, ASTC_5x5_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(163, ASTC_6x5_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(165, ASTC_6x6_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(167, ASTC_8x5_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(169, ASTC_8x6_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(171, ASTC_8x8_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(173, ASTC_10x5_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(175, ASTC_10x6_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(177, ASTC_10x8_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(179, ASTC_10x10_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(181, ASTC_12x10_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(183, ASTC_12x12_UNORM_BLOCK), txf(0x00, 0x14, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(158, ASTC_4x4_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(160, ASTC_5x4_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(162, ASTC_5x5_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(164, ASTC_6x5_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(166, ASTC_6x6_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(168, ASTC_8x5_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(170, ASTC_8x6_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(172, ASTC_8x8_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(174, ASTC_10x5_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(176, ASTC_10x6_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(178, ASTC_10x8_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(180, ASTC_10x10_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(182, ASTC_12x10_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(184, ASTC_12x12_SRGB_BLOCK), txf(0x00, 0x14, kSrgb), {0, 1, 2, 3}, 0},
    {198u, txf(0x00, 0x1e, 0), {2, 1, 0, 3}, 0},
    {199u, txf(0x00, 0x1d, 0), {2, 1, 0, 3}, 0},
    {200u, txf(0x0e, 0x00, 0), {0, 1, 2, 3}, 0},
    {201u, txf(0x0f, 0x00, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(131, BC1_RGB_UNORM_BLOCK), txf(0x13, 0x00, 0), {0, 1, 2, 5}, 0},
    {VARNO5_VKF(132, BC1_RGB_SRGB_BLOCK), txf(0x13, 0x00, kSrgb), {0, 1, 2, 5}, 0},
    {VARNO5_VKF(133, BC1_RGBA_UNORM_BLOCK), txf(0x13, 0x00, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(134, BC1_RGBA_SRGB_BLOCK), txf(0x13, 0x00, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(135, BC2_UNORM_BLOCK), txf(0x14, 0x00, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(136, BC2_SRGB_BLOCK), txf(0x14, 0x00, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(137, BC3_UNORM_BLOCK), txf(0x15, 0x00, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(138, BC3_SRGB_BLOCK), txf(0x15, 0x00, kSrgb), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(1000156000, G8B8G8R8_422_UNORM), txf(0x00, 0x00, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(1000156001, B8G8R8G8_422_UNORM), txf(0x00, 0x00, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(1000156002, G8_B8_R8_3PLANE_420_UNORM), txf(0x00, 0x00, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(1000156003, G8_B8R8_2PLANE_420_UNORM), txf(0x00, 0x00, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(1000156004, G8_B8_R8_3PLANE_422_UNORM), txf(0x00, 0x00, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(1000156005, G8_B8R8_2PLANE_422_UNORM), txf(0x00, 0x00, 0), {0, 1, 2, 3}, 0},
    {VARNO5_VKF(1000156006, G8_B8_R8_3PLANE_444_UNORM), txf(0x00, 0x00, 0), {0, 1, 2, 3}, 0},
};

namespace {

/* R8_UNORM on chips before feature 0x217.5: the value sits in alpha. */
const varno5_texFormatEntry kAlphaR8 = {
    VK_FORMAT_R8_UNORM,
    txf(0x01, 0x00, kLinearLevel),
    {VARNO5_SWIZZLE_A, VARNO5_SWIZZLE_ZERO, VARNO5_SWIZZLE_ZERO, VARNO5_SWIZZLE_ONE},
    0};

// One format and the word it is stored with. Several formats may share a word because storage
// access works on the raw bits: the sRGB formats use the UNORM word, and R16_UNORM uses the
// R16_UINT word. Each format appears once, so the order of rows does not matter.
struct ImageWord {
    uint32_t format;
    // Must not be 0 for a supported format, since varno5_imageFormatWord returns 0 for a format
    // that has no row.
    uint32_t word;
};
/* Image format words of the storage formats. */
const ImageWord kImageWords[] = {
    {VARNO5_VKF(4, R5G6B5_UNORM_PACK16), HW_STORAGE_FORMAT_R5G6B5_UNORM},
    {VARNO5_VKF(8, A1R5G5B5_UNORM_PACK16), HW_STORAGE_FORMAT_A1R5G5B5_UNORM},
    {VARNO5_VKF(9, R8_UNORM), HW_STORAGE_FORMAT_R8_UNORM},
    {VARNO5_VKF(10, R8_SNORM), HW_STORAGE_FORMAT_R8_SNORM},
    {VARNO5_VKF(13, R8_UINT), HW_STORAGE_FORMAT_R8_UINT},
    {VARNO5_VKF(127, S8_UINT), HW_STORAGE_FORMAT_R8_UINT},
    {VARNO5_VKF(14, R8_SINT), HW_STORAGE_FORMAT_R8_SINT},
    {VARNO5_VKF(16, R8G8_UNORM), HW_STORAGE_FORMAT_R8G8_UNORM},
    {VARNO5_VKF(17, R8G8_SNORM), HW_STORAGE_FORMAT_R8G8_SNORM},
    {VARNO5_VKF(20, R8G8_UINT), HW_STORAGE_FORMAT_R8G8_UINT},
    {VARNO5_VKF(21, R8G8_SINT), HW_STORAGE_FORMAT_R8G8_SINT},
    {VARNO5_VKF(37, R8G8B8A8_UNORM), HW_STORAGE_FORMAT_R8G8B8A8_UNORM},
    {VARNO5_VKF(43, R8G8B8A8_SRGB), HW_STORAGE_FORMAT_R8G8B8A8_UNORM},
    {VARNO5_VKF(51, A8B8G8R8_UNORM_PACK32), HW_STORAGE_FORMAT_R8G8B8A8_UNORM},
    {VARNO5_VKF(38, R8G8B8A8_SNORM), HW_STORAGE_FORMAT_R8G8B8A8_SNORM},
    {VARNO5_VKF(52, A8B8G8R8_SNORM_PACK32), HW_STORAGE_FORMAT_R8G8B8A8_SNORM},
    {VARNO5_VKF(41, R8G8B8A8_UINT), HW_STORAGE_FORMAT_R8G8B8A8_UINT},
    {VARNO5_VKF(55, A8B8G8R8_UINT_PACK32), HW_STORAGE_FORMAT_R8G8B8A8_UINT},
    {VARNO5_VKF(42, R8G8B8A8_SINT), HW_STORAGE_FORMAT_R8G8B8A8_SINT},
    {VARNO5_VKF(56, A8B8G8R8_SINT_PACK32), HW_STORAGE_FORMAT_R8G8B8A8_SINT},
    {VARNO5_VKF(44, B8G8R8A8_UNORM), HW_STORAGE_FORMAT_B8G8R8A8_UNORM},
    {VARNO5_VKF(50, B8G8R8A8_SRGB), HW_STORAGE_FORMAT_B8G8R8A8_UNORM},
    {195u, HW_STORAGE_FORMAT_B8G8R8A8_UNORM},
    {VARNO5_VKF(58, A2R10G10B10_UNORM_PACK32), HW_STORAGE_FORMAT_A2R10G10B10_UNORM},
    {VARNO5_VKF(64, A2B10G10R10_UNORM_PACK32), HW_STORAGE_FORMAT_A2B10G10R10_UNORM},
    {VARNO5_VKF(68, A2B10G10R10_UINT_PACK32), HW_STORAGE_FORMAT_A2B10G10R10_UNORM},
    {VARNO5_VKF(70, R16_UNORM), HW_STORAGE_FORMAT_R16_UINT},
    {VARNO5_VKF(74, R16_UINT), HW_STORAGE_FORMAT_R16_UINT},
    {VARNO5_VKF(75, R16_SINT), HW_STORAGE_FORMAT_R16_SINT},
    {VARNO5_VKF(76, R16_SFLOAT), HW_STORAGE_FORMAT_R16_SFLOAT},
    {VARNO5_VKF(77, R16G16_UNORM), HW_STORAGE_FORMAT_R16G16_UINT},
    {VARNO5_VKF(81, R16G16_UINT), HW_STORAGE_FORMAT_R16G16_UINT},
    {190u, HW_STORAGE_FORMAT_R16G16_UINT},
    {VARNO5_VKF(78, R16G16_SNORM), HW_STORAGE_FORMAT_R16G16_SINT},
    {VARNO5_VKF(82, R16G16_SINT), HW_STORAGE_FORMAT_R16G16_SINT},
    {189u, HW_STORAGE_FORMAT_R16G16_SINT},
    {VARNO5_VKF(83, R16G16_SFLOAT), HW_STORAGE_FORMAT_R16G16_SFLOAT},
    {188u, HW_STORAGE_FORMAT_R16G16_SFLOAT},
    {VARNO5_VKF(91, R16G16B16A16_UNORM), HW_STORAGE_FORMAT_R16G16B16A16_UINT},
    {VARNO5_VKF(95, R16G16B16A16_UINT), HW_STORAGE_FORMAT_R16G16B16A16_UINT},
    {VARNO5_VKF(96, R16G16B16A16_SINT), HW_STORAGE_FORMAT_R16G16B16A16_SINT},
    {VARNO5_VKF(97, R16G16B16A16_SFLOAT), HW_STORAGE_FORMAT_R16G16B16A16_SFLOAT},
    {VARNO5_VKF(98, R32_UINT), HW_STORAGE_FORMAT_R32_UINT},
    {193u, HW_STORAGE_FORMAT_R32_UINT},
    {VARNO5_VKF(99, R32_SINT), HW_STORAGE_FORMAT_R32_SINT},
    {192u, HW_STORAGE_FORMAT_R32_SINT},
    {VARNO5_VKF(100, R32_SFLOAT), HW_STORAGE_FORMAT_R32_SFLOAT},
    {VARNO5_VKF(126, D32_SFLOAT), HW_STORAGE_FORMAT_R32_SFLOAT},
    {191u, HW_STORAGE_FORMAT_R32_SFLOAT},
    {VARNO5_VKF(101, R32G32_UINT), HW_STORAGE_FORMAT_R32G32_UINT},
    {187u, HW_STORAGE_FORMAT_R32G32_UINT},
    {VARNO5_VKF(102, R32G32_SINT), HW_STORAGE_FORMAT_R32G32_SINT},
    {186u, HW_STORAGE_FORMAT_R32G32_SINT},
    {VARNO5_VKF(103, R32G32_SFLOAT), HW_STORAGE_FORMAT_R32G32_SFLOAT},
    {185u, HW_STORAGE_FORMAT_R32G32_SFLOAT},
    {VARNO5_VKF(107, R32G32B32A32_UINT), HW_STORAGE_FORMAT_R32G32B32A32_UINT},
    {VARNO5_VKF(108, R32G32B32A32_SINT), HW_STORAGE_FORMAT_R32G32B32A32_SINT},
    {VARNO5_VKF(109, R32G32B32A32_SFLOAT), HW_STORAGE_FORMAT_R32G32B32A32_SFLOAT},
    {197u, HW_STORAGE_FORMAT_X8_D24},
};

// One compiler code, given by the position of the row rather than by a field. Rows must therefore
// not be sorted, removed or inserted in the middle, as every later code would shift. Row 0 is a
// placeholder that keeps code 0 free to mean "no code".
struct TscRow {
    uint32_t format;
    // A second Vulkan format served by the same code, consulted only when no row names that format
    // directly. The 8-bit RGB and RGBA rows use it for their packed A8B8G8R8 counterparts.
    uint32_t alternative; /* 0: none */
};
/* Shader compiler image format codes: the code is the row index. */
const TscRow kTscRows[] = {
    {0, 0},
    {VARNO5_VKF(109, R32G32B32A32_SFLOAT), 0},
    {VARNO5_VKF(106, R32G32B32_SFLOAT), 0},
    {VARNO5_VKF(103, R32G32_SFLOAT), 0},
    {VARNO5_VKF(100, R32_SFLOAT), 0},
    {VARNO5_VKF(108, R32G32B32A32_SINT), 0},
    {VARNO5_VKF(105, R32G32B32_SINT), 0},
    {VARNO5_VKF(102, R32G32_SINT), 0},
    {VARNO5_VKF(99, R32_SINT), 0},
    {VARNO5_VKF(107, R32G32B32A32_UINT), 0},
    {VARNO5_VKF(104, R32G32B32_UINT), 0},
    {VARNO5_VKF(101, R32G32_UINT), 0},
    {VARNO5_VKF(98, R32_UINT), 0},
    {VARNO5_VKF(97, R16G16B16A16_SFLOAT), 0},
    {VARNO5_VKF(90, R16G16B16_SFLOAT), 0},
    {VARNO5_VKF(83, R16G16_SFLOAT), 0},
    {VARNO5_VKF(76, R16_SFLOAT), 0},
    {VARNO5_VKF(96, R16G16B16A16_SINT), 0},
    {VARNO5_VKF(89, R16G16B16_SINT), 0},
    {VARNO5_VKF(82, R16G16_SINT), 0},
    {VARNO5_VKF(75, R16_SINT), 0},
    {VARNO5_VKF(95, R16G16B16A16_UINT), 0},
    {VARNO5_VKF(88, R16G16B16_UINT), 0},
    {VARNO5_VKF(81, R16G16_UINT), 0},
    {VARNO5_VKF(74, R16_UINT), 0},
    {VARNO5_VKF(91, R16G16B16A16_UNORM), 0},
    {VARNO5_VKF(92, R16G16B16A16_SNORM), 0},
    {VARNO5_VKF(84, R16G16B16_UNORM), 0},
    {VARNO5_VKF(85, R16G16B16_SNORM), 0},
    {VARNO5_VKF(77, R16G16_UNORM), 0},
    {VARNO5_VKF(78, R16G16_SNORM), 0},
    {VARNO5_VKF(70, R16_UNORM), 0},
    {VARNO5_VKF(71, R16_SNORM), 0},
    {VARNO5_VKF(44, B8G8R8A8_UNORM), 0},
    {VARNO5_VKF(37, R8G8B8A8_UNORM), VARNO5_VKF(51, A8B8G8R8_UNORM_PACK32)},
    {VARNO5_VKF(38, R8G8B8A8_SNORM), VARNO5_VKF(52, A8B8G8R8_SNORM_PACK32)},
    {VARNO5_VKF(23, R8G8B8_UNORM), VARNO5_VKF(51, A8B8G8R8_UNORM_PACK32)},
    {VARNO5_VKF(24, R8G8B8_SNORM), VARNO5_VKF(52, A8B8G8R8_SNORM_PACK32)},
    {VARNO5_VKF(16, R8G8_UNORM), 0},
    {VARNO5_VKF(17, R8G8_SNORM), 0},
    {VARNO5_VKF(9, R8_UNORM), 0},
    {VARNO5_VKF(10, R8_SNORM), 0},
    {VARNO5_VKF(42, R8G8B8A8_SINT), VARNO5_VKF(56, A8B8G8R8_SINT_PACK32)},
    {VARNO5_VKF(28, R8G8B8_SINT), VARNO5_VKF(56, A8B8G8R8_SINT_PACK32)},
    {VARNO5_VKF(21, R8G8_SINT), 0},
    {VARNO5_VKF(14, R8_SINT), 0},
    {VARNO5_VKF(41, R8G8B8A8_UINT), VARNO5_VKF(55, A8B8G8R8_UINT_PACK32)},
    {VARNO5_VKF(27, R8G8B8_UINT), VARNO5_VKF(55, A8B8G8R8_UINT_PACK32)},
    {VARNO5_VKF(20, R8G8_UINT), 0},
    {VARNO5_VKF(13, R8_UINT), 0},
    {VARNO5_VKF(4, R5G6B5_UNORM_PACK16), 0},
    {VARNO5_VKF(6, R5G5B5A1_UNORM_PACK16), 0},
    {VARNO5_VKF(51, A8B8G8R8_UNORM_PACK32), 0},
    {VARNO5_VKF(56, A8B8G8R8_SINT_PACK32), 0},
    {VARNO5_VKF(55, A8B8G8R8_UINT_PACK32), 0},
    {VARNO5_VKF(58, A2R10G10B10_UNORM_PACK32), 0},
    {VARNO5_VKF(64, A2B10G10R10_UNORM_PACK32), 0},
    {VARNO5_VKF(68, A2B10G10R10_UINT_PACK32), 0},
};
// Codes run from 0 to 57. This catches a lost or an extra row, but not two rows that changed
// places, which would silently swap their codes.
static_assert(sizeof(kTscRows) / sizeof(kTscRows[0]) == 58, "58 compiler format codes");

} // namespace

// Fills the per-device settings the texture converters work with. Everything is reset first, so
// nothing from an earlier use of *out survives, whichever way the function returns.
void varno5_txSettingsOf(const __vkDevice *device, varno5_txSettings *out) {
    *out = varno5_txSettings{};
    // Without a device the settings stay in their reset state. The reset has to come before this
    // test for that to hold.
    if (device == nullptr)
        return;
    // Taken over from the device, not built here; the settings do not own the feature record.
    out->row = device->row3d;
    // The feature query may give any nonzero value; it is reduced to exactly 0 or 1 here.
    out->wideFormatMsaa = varno5_feature(device->row3d, HW_FEATURE_DEVICE_SWITCH_A) != 0 ? 1u : 0u;
}

// Finds the sampling row of a format on a given chip. The result points into static tables, so the
// caller must not free it and may keep it. nullptr means the format cannot be sampled as it is;
// the blit source path turns that into VK_ERROR_FORMAT_NOT_SUPPORTED, while varno5_formatReach
// just leaves a bit clear.
const varno5_texFormatEntry *varno5_helper_convertHwTxInfo(const qxsCHIP_FEATURE_RECORD *row,
                                                           uint32_t format) {
    // Has to precede the table search: the table has its own R8_UNORM row, which would otherwise
    // match on every chip. The replacement row reads red from alpha, so its code and its swizzle
    // belong together and cannot be mixed with those of the table row.
    if (format == VK_FORMAT_R8_UNORM && varno5_feature(row, HW_FEATURE_VARNO5) == 0)
        return &kAlphaR8;
    // A plain linear search, since the rows are not sorted by format number. Each format has one
    // row, so the first match is the only one.
    for (const varno5_texFormatEntry &e : varno5_texFormatTable)
        if (e.format == format)
            return &e;
    return nullptr;
}

// Finds a format with the same bits that the table can sample, for formats without a row of their
// own. components[c] tells which component of the returned format holds component c of the
// requested one. For example, B8G8R8A8_UINT returns R8G8B8A8_UINT with components {2, 1, 0, 3}:
// the requested red lies where the other format keeps blue.
uint32_t varno5_texReadAs(uint32_t format, uint32_t components[4]) {
    /* Each pair holds the same bits with red and blue exchanged. */
    static constexpr uint32_t kRedBlue[][2] = {
        {VK_FORMAT_R4G4B4A4_UNORM_PACK16, VK_FORMAT_B4G4R4A4_UNORM_PACK16},
        {VK_FORMAT_B5G6R5_UNORM_PACK16, VK_FORMAT_R5G6B5_UNORM_PACK16},
        {VK_FORMAT_B5G5R5A1_UNORM_PACK16, VK_FORMAT_R5G5B5A1_UNORM_PACK16},
        {VK_FORMAT_B8G8R8A8_SNORM, VK_FORMAT_R8G8B8A8_SNORM},
        {VK_FORMAT_B8G8R8A8_UINT, VK_FORMAT_R8G8B8A8_UINT},
        {VK_FORMAT_B8G8R8A8_SINT, VK_FORMAT_R8G8B8A8_SINT},
        {VK_FORMAT_A2R10G10B10_UINT_PACK32, VK_FORMAT_A2B10G10R10_UINT_PACK32},
    };
    // Identity order is written before any return, so components is valid on every path and the
    // red-blue case below needs to change only two entries.
    for (uint32_t c = 0; c < 4; ++c)
        components[c] = c;
    // The 16 bits are the same but are read as a signed integer, so a texel arrives as -32768 to
    // 32767 and not as a value from -1 to 1. Scaling it is left to whoever uses the result. The
    // component order stays identity.
    if (format == VK_FORMAT_R16_SNORM)
        return VK_FORMAT_R16_SINT;
    for (const auto &pair : kRedBlue)
        if (pair[0] == format) {
            // Only red and blue trade places; green and alpha keep the identity set above.
            // Exchanging twice restores the order, so the same entries serve to map in either
            // direction.
            components[0] = 2;
            components[2] = 0;
            return pair[1];
        }
    // An unlisted format comes back unchanged, whether or not the table has a row for it. The
    // caller still has to look the result up.
    return format;
}

// Maps a named component straight to its hardware selector, without the format's own swizzle that
// varno5_helper_convertHwTxSwizzle applies.
uint32_t varno5_helper_convertHwImgSwizzle(VkComponentSwizzle s) {
    switch (s) {
    case VK_COMPONENT_SWIZZLE_R:
        return VARNO5_SWIZZLE_R;
    case VK_COMPONENT_SWIZZLE_G:
        return VARNO5_SWIZZLE_G;
    case VK_COMPONENT_SWIZZLE_B:
        return VARNO5_SWIZZLE_B;
    case VK_COMPONENT_SWIZZLE_A:
        return VARNO5_SWIZZLE_A;
    case VK_COMPONENT_SWIZZLE_ONE:
        return VARNO5_SWIZZLE_ONE;
    // Besides VK_COMPONENT_SWIZZLE_ZERO this also takes VK_COMPONENT_SWIZZLE_IDENTITY. The
    // function does not know which channel it is asked about, so a caller that wants identity must
    // pass that channel by name.
    default:
        return VARNO5_SWIZZLE_ZERO;
    }
}

// Combines the view's swizzle with the format's. The view names a component of the format, and
// formatSwizzle says where the hardware delivers it. With the A2R10G10B10_UNORM row {2, 1, 0, 3},
// a view channel set to B yields formatSwizzle[2], which is 0.
uint32_t varno5_helper_convertHwTxSwizzle(const __vkFormatInfo *info, VkComponentSwizzle s,
                                          uint32_t identity, const uint32_t formatSwizzle[4]) {
    // A format of two or more parts ignores the view's swizzle altogether, even a constant ZERO or
    // ONE, and takes the identity value. A null info is treated as a format of one part. This must
    // come before the switch, which works on the replaced value.
    if (info != nullptr && info->words[__VK_FI_PARTS] >= 2)
        s = VK_COMPONENT_SWIZZLE_IDENTITY;
    switch (s) {
    case VK_COMPONENT_SWIZZLE_IDENTITY:
        // Returned as passed, without going through formatSwizzle, so the caller must supply the
        // finished hardware selector for this channel.
        return identity;
    case VK_COMPONENT_SWIZZLE_ZERO:
        return VARNO5_SWIZZLE_ZERO;
    case VK_COMPONENT_SWIZZLE_ONE:
        return VARNO5_SWIZZLE_ONE;
    case VK_COMPONENT_SWIZZLE_R:
        return formatSwizzle[0];
    case VK_COMPONENT_SWIZZLE_G:
        return formatSwizzle[1];
    case VK_COMPONENT_SWIZZLE_B:
        return formatSwizzle[2];
    case VK_COMPONENT_SWIZZLE_A:
        return formatSwizzle[3];
    default:
        return VARNO5_SWIZZLE_ZERO;
    }
}

/* 8.8 fixed point: the trailing zero bits (at most 15, stripped 8, 4, 2, 1
 * at a time) give the integer part exactly; the odd rest x adds
 * trunc(log2(x) x 256) computed in single precision. */
uint32_t varno5_helper_log2Fixed(uint32_t v) {
    // Covers 1, whose logarithm is 0, and also 0, which has no logarithm. Without this test 0
    // would pass every mask below and come out as 0xF00.
    if (v < 2)
        return 0;
    uint32_t r = 0;
    static const struct {
        uint32_t bits, mask, add;
    } kSteps[] = {{8, 0xFFu, 0x800u}, {4, 0xFu, 0x400u}, {2, 0x3u, 0x200u}, {1, 0x1u, 0x100u}};
    // The widest step goes first and each is tried once, so together they strip up to 8 + 4 + 2 +
    // 1 bits. For 96 the 8-bit step fails, the 4-bit step leaves 6 and adds 0x400, the 2-bit step
    // fails, and the 1-bit step leaves 3 and adds 0x100, giving r = 0x500.
    for (const auto &s : kSteps) {
        if ((v & s.mask) == 0) {
            v >>= s.bits;
            r += s.add;
        }
    }
    // A power of two up to 32768 has come down to 1 by now and needs no floating point: 1024 gives
    // exactly 0xA00. Continuing the example of 96, the rest 3 adds trunc(1.58496 x 256) = 405, so
    // the result is 0x500 + 0x195 = 0x695, about 6.58.
    if (v > 1) {
        const float x = static_cast<float>(v);
        // Dividing by ln 2 turns the natural logarithm into base 2, and the cast drops the
        // fraction. Another precision or a rounding cast could change the lowest bit of the
        // result.
        r += static_cast<uint32_t>(logf(x) / 0.6931472f * 256.0f);
    }
    return r;
}

// Lays a linear run of texels out as a two-dimensional texture, preferably one whose width times
// height is exactly texelCount. sizeLimit is exclusive and is tested against the cofactor of the
// chosen divisor.
void varno5_helper_bufferShape(uint32_t texelCount, uint32_t sizeLimit, uint32_t *width,
                               uint32_t *height) {
    constexpr uint32_t kRow = 8192u;
    // Up to 8192 texels fit in a single row. A count of 0 also ends here, with width 0 and height
    // 1.
    if (texelCount <= kRow) {
        *width = texelCount;
        *height = 1;
        return;
    }
    /* The largest divisor whose cofactor fits the layout's size fields. A
     * divisor whose cofactor does not fit would be truncated by the
     * hardware fields, so the 8192-wide form is used instead. */
    for (uint32_t d = kRow; d >= 2; --d) {
        // Divisors are tried from 8192 downwards, so the first exact one has the smallest
        // cofactor. If that cofactor already reaches sizeLimit, those of the smaller divisors do
        // too, and the loop runs out into the 8192-wide form. 10000 texels stop at d = 5000 and
        // become 5000 x 2.
        if (texelCount % d != 0 || texelCount / d >= sizeLimit)
            continue;
        // The cofactor can exceed the divisor, and the larger of the two becomes the width. 16418
        // is 2 x 8209, so with a limit of 16384 the shape is 8209 x 2. With a limit of 8192 no
        // divisor qualifies, and the fallback gives 8192 x 3, its height rounded up so that the
        // last partial row is included.
        const uint32_t q = texelCount / d;
        *width = d > q ? d : q;
        *height = d > q ? q : d;
        return;
    }
    *width = kRow;
    *height = (texelCount + kRow - 1) / kRow;
}

// Returns the storage word of a format, or 0 when it has none. varno5_formatReach relies on that 0
// to decide whether storage access is possible.
uint32_t varno5_imageFormatWord(uint32_t format) {
    for (const ImageWord &e : kImageWords)
        if (e.format == format)
            return e.word;
    return 0;
}

// Gives the format a texel buffer is read through instead of its own. 0 means there is no
// substitute, and must not be passed on as a format.
uint32_t varno5_texelBufferReadAs(uint32_t format) {
    /* Three packed unsigned floats in 32 bits: read as one unsigned
     * integer each. */
    return format == VK_FORMAT_B10G11R11_UFLOAT_PACK32 ? uint32_t{VK_FORMAT_R32_UINT} : 0u;
}

// Collects as a bit mask the ways in which the chip can reach a format, by asking the lookups
// above, so that a row added to a table shows up here without further change. B8G8R8A8_UINT, for
// example, has no sampling row and no image word, and reports only
// __VK_CHIP_FORMAT_READ_AS_SAMPLED, through R8G8B8A8_UINT.
uint32_t varno5_formatReach(const qxsCHIP_FEATURE_RECORD *row, uint32_t format) {
    uint32_t reach = 0;
    if (varno5_helper_convertHwTxInfo(row, format) != nullptr)
        reach |= __VK_CHIP_FORMAT_SAMPLED;
    // Needed only because varno5_texReadAs always writes a component order; the order is not used
    // here.
    uint32_t order[4];
    // A format that is sampled directly sets this bit as well, because varno5_texReadAs returns it
    // unchanged. To find formats that need the substitute, test that this bit is set and
    // __VK_CHIP_FORMAT_SAMPLED is not.
    if (varno5_helper_convertHwTxInfo(row, varno5_texReadAs(format, order)) != nullptr)
        reach |= __VK_CHIP_FORMAT_READ_AS_SAMPLED;
    if (varno5_imageFormatWord(format) != 0)
        reach |= __VK_CHIP_FORMAT_IMAGE_WORD;
    const uint32_t readAs = varno5_texelBufferReadAs(format);
    // A substitute alone is not enough: it must have an image word itself before the texel-buffer
    // path counts as available.
    if (readAs != 0 && varno5_imageFormatWord(readAs) != 0)
        reach |= __VK_CHIP_FORMAT_TEXEL_READ_AS;
    return reach;
}

// Translates a Vulkan format into the compiler's code, the row index in kTscRows. 0 is returned
// both for VK_FORMAT_UNDEFINED and for a format the compiler has no code for, so callers cannot
// tell the two apart.
uint32_t varno5_toTscFormat(VkFormat format) {
    const uint32_t f = static_cast<uint32_t>(format);
    // Answered before the search, which starts at row 1 and so would never see the placeholder. It
    // also keeps 0 out of the second pass, where it would match the first row whose alternative is
    // 0.
    if (f == 0)
        return 0;
    const uint32_t count = static_cast<uint32_t>(sizeof(kTscRows) / sizeof(kTscRows[0]));
    // Direct formats are searched in full before any alternative. A8B8G8R8_UNORM_PACK32 is the
    // alternative of code 34 but has its own row, and must get 52. A8B8G8R8_SNORM_PACK32 has no
    // row of its own, so the second pass finds it as the alternative of code 35; code 37 lists it
    // too, but comes later.
    for (uint32_t code = 1; code < count; ++code)
        if (kTscRows[code].format == f)
            return code;
    /* Formats that appear only as the alternative of a code. */
    for (uint32_t code = 1; code < count; ++code)
        if (kTscRows[code].alternative == f)
            return code;
    return 0;
}
