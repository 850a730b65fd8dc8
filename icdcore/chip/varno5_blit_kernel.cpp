/* The compute-blit kernel table and the kernel choice of a transfer. */
#include "gpu_hw.h"
#include "varno5_blit_kernel.h"

#include <cstring>
#include <initializer_list>

#include "varno5_cmd.h"
#include "vk_device.h"
#include "vk_format.h"
#include "vk_image.h"

// Picks the compute kernel that carries out an image or buffer transfer and packs the constants it
// runs with. The choice starts from the format each side is held in, rewrites formats to integer
// or UNORM views where bits must stay exact, then selects by numeric class, sample count and part
// count, leaving a by-format fallback for what is still open. The working formats travel in one
// Choice record while varno5_blitParams collects the results, so later steps see what earlier ones
// rewrote and the order matters. A row's index in this table is the kernel number returned, so
// rows cannot be reordered without changing the numbers below. The last functions decide which
// images and views hold 8-bit RGBA in its own byte order instead of as B8G8R8A8.
const varno5_computeBlitKernelRow varno5_computeBlitKernel[VARNO5_BLIT_KERNEL_COUNT] = {
#define ROW(NAME, S0, S1, D0, D1)                                                                  \
    { NAME, S0, S1, D0, D1, VARNO5_BLIT_PARAMS_BINDING, 0 }
#define NONE VARNO5_BLIT_NONE
    ROW("blit2D_unorm_float", 0, 1, 9, 10),
    ROW("blit2D_unorm_float_hwdoublerounding", 0, 1, 9, 10),
    ROW("blit2D_unorm_to_pack", 0, 1, 13, NONE),
    ROW("blit2D_sint", 2, 3, 11, 12),
    ROW("blit2D_uint", 4, 5, 13, 14),
    ROW("blit2D_uint_msaa", 4, 5, 13, 14),
    ROW("blit2D_uint_to_a2b10g10r10_pack", 4, 5, 13, NONE),
    ROW("blit2D_uint_to_a2b10g10r10_uint_pack_downsample", 4, 5, 13, 14),
    ROW("blit2D_unorm_to_a2b10g10r10_unorm_pack_downsample", 0, 1, 13, 14),
    ROW("blit2D_sfloat_downsample", 0, 1, 9, 10),
    ROW("blit2D_sint_downsample", 2, 3, 11, 12),
    ROW("blit2D_uint_downsample", 4, 5, 13, 14),
    ROW("blit2D_unorm_downsample", 4, 5, 13, NONE),
    ROW("blit2D_b10g11r11_downsample", 0, NONE, 13, NONE),
    ROW("blit2D_to_rgba16_unorm", 0, 1, 13, NONE),
    ROW("blit2D_2_image_to_rgba16_unorm", 0, 1, 13, NONE),
    ROW("blit2D_snorm_image_to_rgba16_unorm", 2, NONE, 13, NONE),
    ROW("blit2D_rgba16_unorm_to_int_image", 4, NONE, 13, NONE),
    ROW("blit2D_rgba16_unorm_to_float_image", 4, NONE, 9, NONE),
    ROW("blit2D_rgba16_unorm_to_2_float_image", 22, NONE, 9, 10),
    ROW("blit2D_r16g16_snorm_to_int_image", 2, NONE, 13, NONE),
    ROW("blit2D_r16g16_snorm_to_float_image", 2, NONE, 9, NONE),
    ROW("blit2D_r16g16_snorm_to_2_float_image", 2, NONE, 9, 10),
    ROW("blit3D_unorm_float", 6, NONE, 15, NONE),
    ROW("blit3D_unorm_float_hwdoublerounding", 6, NONE, 15, NONE),
    ROW("blit3D_unorm_to_pack", 6, NONE, 17, NONE),
    ROW("blit3D_sint", 7, 27, 16, 28),
    ROW("blit3D_uint", 8, 25, 17, 26),
    ROW("blit3D_uint_to_a2b10g10r10_pack", 8, NONE, 17, NONE),
    ROW("copy_2layers_img_to_buf", 18, 19, 13, 14),
    ROW("copy_buf_to_2layers_img", 18, 19, 13, 14),
    ROW("copy_2D_unorm_float", 20, NONE, 9, NONE),
    ROW("copy_2D_unorm_to_a4r4g4b4", 22, NONE, 13, NONE),
    ROW("copy_2D_sint", 21, NONE, 11, NONE),
    ROW("copy_2D_uint", 22, NONE, 13, NONE),
    ROW("copy_oq_query_pool", 22, NONE, 13, NONE),
    ROW("clear_2D_uint", NONE, NONE, 13, NONE),
    ROW("clear_to_2layers_img", NONE, NONE, 13, 14),
    ROW("blit_2D_buffer", 21, NONE, 11, NONE),
    ROW("count_draw_records", 18, 19, 13, NONE),
#undef NONE
#undef ROW
};

namespace {

constexpr uint32_t kSampler = 1; /* VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER */
constexpr uint32_t kStorage = 3; /* VK_DESCRIPTOR_TYPE_STORAGE_IMAGE */
constexpr uint32_t kUniform = 6; /* VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER */
// VK_SHADER_STAGE_COMPUTE_BIT.
constexpr uint32_t kCompute = 0x20;

} // namespace

// Binding 23 has no record, so from there on the array index is one less than the binding: index
// 23 holds binding 24, the uniform block. Every binding named in a kernel row needs a record here
// with the matching type: a sampler for sources that are sampled, a storage image for what is
// written.
const varno5_blitLayoutRecord varno5_blitKernelLayout[VARNO5_BLIT_LAYOUT_BINDINGS] = {
    {kSampler, 0, 0, 1, kCompute},  {kSampler, 0, 1, 1, kCompute},  {kSampler, 0, 2, 1, kCompute},
    {kSampler, 0, 3, 1, kCompute},  {kSampler, 0, 4, 1, kCompute},  {kSampler, 0, 5, 1, kCompute},
    {kSampler, 0, 6, 1, kCompute},  {kSampler, 0, 7, 1, kCompute},  {kSampler, 0, 8, 1, kCompute},
    {kStorage, 0, 9, 1, kCompute},  {kStorage, 0, 10, 1, kCompute}, {kStorage, 0, 11, 1, kCompute},
    {kStorage, 0, 12, 1, kCompute}, {kStorage, 0, 13, 1, kCompute}, {kStorage, 0, 14, 1, kCompute},
    {kStorage, 0, 15, 1, kCompute}, {kStorage, 0, 16, 1, kCompute}, {kStorage, 0, 17, 1, kCompute},
    {kStorage, 0, 18, 1, kCompute}, {kStorage, 0, 19, 1, kCompute}, {kStorage, 0, 20, 1, kCompute},
    {kStorage, 0, 21, 1, kCompute}, {kStorage, 0, 22, 1, kCompute}, {kUniform, 0, 24, 1, kCompute},
    {kSampler, 0, 25, 1, kCompute}, {kStorage, 0, 26, 1, kCompute}, {kSampler, 0, 27, 1, kCompute},
    {kStorage, 0, 28, 1, kCompute},
};

// The two tables undo each other: A turns R,G,B,A into G,B,A,R and B turns that back. They move
// depth and stencil between a layout with stencil in the last channel and one with stencil in the
// first.
const uint32_t varno5_blitComponentTableA[4] = {4, 5, 6, 3};
const uint32_t varno5_blitComponentTableB[4] = {6, 3, 4, 5};

namespace {

/* Formats as the choice names them. */
enum : uint32_t {
    F_B4G4R4A4 = VK_FORMAT_B4G4R4A4_UNORM_PACK16,
    F_R5G6B5 = VK_FORMAT_R5G6B5_UNORM_PACK16,
    F_A1R5G5B5 = VK_FORMAT_A1R5G5B5_UNORM_PACK16,
    F_R8_UINT = VK_FORMAT_R8_UINT,
    F_RGBA8_UNORM = VK_FORMAT_R8G8B8A8_UNORM,
    F_RGBA8_UINT = VK_FORMAT_R8G8B8A8_UINT,
    F_RGBA8_SRGB = VK_FORMAT_R8G8B8A8_SRGB,
    F_BGRA8_UNORM = VK_FORMAT_B8G8R8A8_UNORM,
    F_BGRA8_SRGB = VK_FORMAT_B8G8R8A8_SRGB,
    F_A8B8G8R8_SRGB = VK_FORMAT_A8B8G8R8_SRGB_PACK32,
    F_A8B8G8R8_UNORM = VK_FORMAT_A8B8G8R8_UNORM_PACK32,
    F_A2R10G10B10_UNORM = VK_FORMAT_A2R10G10B10_UNORM_PACK32,
    F_A2B10G10R10_UNORM = VK_FORMAT_A2B10G10R10_UNORM_PACK32,
    F_A2B10G10R10_UINT = VK_FORMAT_A2B10G10R10_UINT_PACK32,
    F_R16_UNORM = VK_FORMAT_R16_UNORM,
    F_R16_UINT = VK_FORMAT_R16_UINT,
    F_R16G16_UNORM = VK_FORMAT_R16G16_UNORM,
    F_R16G16_SNORM = VK_FORMAT_R16G16_SNORM,
    F_R16_SNORM = VK_FORMAT_R16_SNORM,
    F_R16G16_UINT = VK_FORMAT_R16G16_UINT,
    F_RGBA16_UNORM = VK_FORMAT_R16G16B16A16_UNORM,
    F_RGBA16_UINT = VK_FORMAT_R16G16B16A16_UINT,
    F_R32_UINT = VK_FORMAT_R32_UINT,
    F_B10G11R11 = VK_FORMAT_B10G11R11_UFLOAT_PACK32,
    F_D16 = VK_FORMAT_D16_UNORM,
    F_X8D24 = VK_FORMAT_X8_D24_UNORM_PACK32,
    F_S8 = VK_FORMAT_S8_UINT,
    F_D16S8 = VK_FORMAT_D16_UNORM_S8_UINT,
    F_D24S8 = VK_FORMAT_D24_UNORM_S8_UINT,
    F_D32S8 = VK_FORMAT_D32_SFLOAT_S8_UINT,
    // These two bound the range tested for two-part sources in the resolve step, where the packing
    // code is derived from the distance to the first.
    F_TWO_PART_FIRST = HW_INTERNAL_FORMAT_R32G32B32A32_SFLOAT_TWO_PART,
    F_TWO_PART_LAST = HW_INTERNAL_FORMAT_R32G32_UINT_TWO_PART,
    F_PRIVATE_4444 = HW_INTERNAL_FORMAT_B4G4R4A4,
    F_PRIVATE_DS = HW_INTERNAL_FORMAT_D24S8,
    F_PRIVATE_DS2 = HW_INTERNAL_FORMAT_X8D24
};

const __vkFormatInfo *infoOf(uint32_t format) {
    return __vk_GetVkFormatInfo(static_cast<VkFormat>(format));
}

// An unknown format reads as 0 in every field, so callers need no null check of their own.
uint32_t fieldOf(uint32_t format, uint32_t field) {
    const __vkFormatInfo *i = infoOf(format);
    return i != nullptr ? i->words[field] : 0u;
}

// A missing or zero part count becomes 1, so the part comparisons of the choice treat such a
// format as single-part.
uint32_t partsOf(uint32_t format) {
    const uint32_t p = fieldOf(format, __VK_FI_PARTS);
    return p != 0 ? p : 1u;
}

/* SNORM, UFLOAT, SFLOAT and SRGB count as UNORM. */
uint32_t kindOf(uint32_t format) {
    // Folding these classes into 0 means a conversion such as R8G8B8A8_SRGB to R16G16B16A16_SFLOAT
    // counts as one class on both sides and is not sent straight to the by-format choice as a
    // class mismatch.
    const __vkFormatInfo *i = infoOf(format);
    const uint32_t c = i != nullptr ? i->words[__VK_FI_CLASS] : __VK_FORMAT_CLASS_UNDEFINED;
    switch (c) {
    case 1: /* SNORM */
    case 4: /* UFLOAT */
    case 5: /* SFLOAT */
    case 8: /* SRGB */
        return 0;
    default:
        return c;
    }
}

// Gives the format the memory is really laid out in. Called for image sides only; a buffer has no
// resident format and takes the other side's own one.
uint32_t sideFormat(const varno5_blitSide &s) {
    if (s.ownOrder != 0 && (s.ownFormat == F_RGBA8_UNORM || s.ownFormat == F_RGBA8_SRGB ||
                            s.ownFormat == F_A8B8G8R8_UNORM || s.ownFormat == F_A8B8G8R8_SRGB))
        return s.ownFormat;
    return s.format;
}

// Tells whether a compressed level has block counts divisible by 4 in both directions. Buffers,
// uncompressed and multi-planar formats always pass. A false result makes byFormats choose the
// copy kernels 33 and 34 instead of the blit kernels 3 and 4.
bool blockAligned(const varno5_blitSide &s, uint32_t format) {
    const __vkFormatInfo *i = infoOf(format);
    if (i == nullptr || i->words[__VK_FI_COMPRESSED] == 0 || !s.isImage)
        return true;
    if (__vk_GetYCbCrFormatInfo(static_cast<VkFormat>(format)).multiPlanar != 0)
        return true;
    const uint32_t bw = i->words[__VK_FI_BLOCK_WIDTH] != 0 ? i->words[__VK_FI_BLOCK_WIDTH] : 1u;
    const uint32_t bh = i->words[__VK_FI_BLOCK_HEIGHT] != 0 ? i->words[__VK_FI_BLOCK_HEIGHT] : 1u;
    // Partial blocks count as whole ones: with 4x4 blocks a level of 62x64 texels gives 16 by 16
    // blocks and passes, while 20x16 gives 5 by 4 and fails.
    const uint32_t w = (s.levelWidth + bw - 1) / bw;
    const uint32_t h = (s.levelHeight + bh - 1) / bh;
    return w % 4 == 0 && h % 4 == 0;
}

// Working state of one choice. S and D are the source and destination formats as rewritten so far,
// h and l their classes from kindOf. Code that replaces a format must update the class too, as the
// later steps test both.
struct Choice {
    uint32_t S, D, h, l;
    bool stencil, depth;
    bool srcImage, dstImage;
};

/* Depth/stencil destinations: true when a row of the table applies. */
bool depthStencilRow(Choice &c, varno5_blitParams *p) {
    const uint32_t S = c.S;
    auto set = [&](uint32_t mask, const uint32_t *table, uint32_t s, uint32_t d) {
        p->writeMask = mask;
        p->componentTable = table;
        c.S = s;
        c.D = d;
    };
    const uint32_t *A = varno5_blitComponentTableA;
    const uint32_t *B = varno5_blitComponentTableB;
    switch (c.D) {
    case F_X8D24:
        // The private forms hold depth in the last three channels. Table A brings them to the
        // first three, which mask 7 then writes.
        if (S == F_PRIVATE_DS || S == F_PRIVATE_DS2)
            set(7, A, F_RGBA8_UINT, F_RGBA8_UINT);
        else if (S == F_X8D24 || S == F_D24S8)
            set(7, nullptr, F_RGBA8_UINT, F_RGBA8_UINT);
        else
            c.D = F_RGBA8_UINT;
        return true;
    case F_S8:
        p->writeMask = 15;
        // The stencil of a D24S8 image sits in the fourth channel; table B makes the first channel
        // read it. A buffer source already holds one stencil byte per texel and needs no swizzle.
        p->componentTable = (S == F_D24S8 && c.srcImage) ? B : nullptr;
        if (S == F_D24S8)
            c.S = c.srcImage ? F_RGBA8_UINT : F_R8_UINT;
        c.D = (S == F_PRIVATE_DS && c.dstImage) ? F_RGBA8_UINT : F_R8_UINT;
        return true;
    case F_D24S8: {
        // A stencil write to an image touches the fourth channel alone (8). A stencil write to a
        // buffer goes through a one-byte R8_UINT view, so its mask stays full. Depth takes the
        // first three channels (7).
        const uint32_t likeD24S8 = c.stencil ? (c.dstImage ? 8u : 15u) : (c.depth ? 7u : 15u);
        const uint32_t dLikeD24S8 = (c.stencil && !c.dstImage) ? F_R8_UINT : F_RGBA8_UINT;
        if (S == F_X8D24)
            set(7, nullptr, F_RGBA8_UINT, F_RGBA8_UINT);
        else if (S == F_S8)
            set(8, A, F_R8_UINT, F_RGBA8_UINT);
        else if (S == F_D24S8)
            set(likeD24S8, nullptr, F_RGBA8_UINT, dLikeD24S8);
        else if (S == F_PRIVATE_DS)
            set(likeD24S8, c.stencil ? nullptr : A, F_RGBA8_UINT, dLikeD24S8);
        else if (S == F_PRIVATE_DS2)
            set(14, A, F_RGBA8_UINT, F_RGBA8_UINT);
        else
            c.D = F_RGBA8_UINT;
        return true;
    }
    case F_PRIVATE_DS: {
        // This layout is the mirror of D24S8: stencil is the first channel (1) and depth the other
        // three (14). That is why a D24S8 image source needs table B.
        const uint32_t mask = c.stencil ? 1u : (c.depth ? 14u : 15u);
        if (S == F_D24S8) {
            if (c.stencil)
                set(mask, c.srcImage ? B : nullptr, c.srcImage ? F_RGBA8_UINT : F_R8_UINT,
                    F_RGBA8_UINT);
            else
                set(mask, B, F_RGBA8_UINT, F_RGBA8_UINT);
        } else if (S == F_PRIVATE_DS) {
            set(mask, nullptr, (c.stencil && !c.srcImage) ? F_R8_UINT : F_RGBA8_UINT, F_RGBA8_UINT);
        } else if (S == F_PRIVATE_DS2) {
            set(14, nullptr, F_RGBA8_UINT, F_RGBA8_UINT);
        } else if (S == F_X8D24) {
            set(14, B, F_RGBA8_UINT, F_RGBA8_UINT);
        } else if (S == F_S8) {
            set(1, nullptr, F_R8_UINT, F_RGBA8_UINT);
        } else {
            c.D = F_RGBA8_UINT;
        }
        return true;
    }
    case F_PRIVATE_DS2:
        if (S == F_X8D24 || S == F_D24S8)
            set(14, B, F_RGBA8_UINT, F_RGBA8_UINT);
        else if (S == F_PRIVATE_DS || S == F_PRIVATE_DS2)
            set(14, nullptr, F_RGBA8_UINT, F_RGBA8_UINT);
        else
            c.D = F_RGBA8_UINT;
        return true;
    default:
        return false;
    }
}

bool oneOf(uint32_t v, std::initializer_list<uint32_t> set) {
    for (uint32_t x : set)
        if (v == x)
            return true;
    return false;
}

/* The byte order of an 8-bit four-channel UNORM or SRGB format:
 * F_RGBA8_UNORM for red first, F_BGRA8_UNORM for blue first, 0 for any
 * other format. */
uint32_t rgbaOrder(uint32_t f) {
    if (oneOf(f, {F_RGBA8_UNORM, F_RGBA8_SRGB, F_A8B8G8R8_UNORM, F_A8B8G8R8_SRGB}))
        return F_RGBA8_UNORM;
    return oneOf(f, {F_BGRA8_UNORM, F_BGRA8_SRGB}) ? F_BGRA8_UNORM : 0u;
}

/* The 16-bit SNORM sources, which the kernels read as signed integers. */
bool signed16(uint32_t s) {
    return s == F_R16G16_SNORM || s == F_R16_SNORM;
}

/* The 16-bit UNORM and SNORM source kernels' float destinations. */
bool floatListDestination(uint32_t d) {
    return oneOf(d, {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                     VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_A8B8G8R8_UNORM_PACK32,
                     VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16B16A16_UNORM,
                     VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT});
}

/* Steps 9 and 10 of the choice: by destination, then by source. */
int32_t byFormats(Choice &c, const varno5_blitSide &src, const varno5_blitSide &dst, bool aligned,
                  const varno5_blitChip *chip, varno5_blitParams *p, bool skipStep9) {
    // Destinations with 16-bit UNORM channels are settled by destination first, before the source
    // lists below could claim them.
    if (!skipStep9 && oneOf(c.D, {F_R16_UNORM, F_R16G16_UNORM, F_RGBA16_UNORM})) {
        if (signed16(c.S))
            return 16;
        if ((c.S == F_R16G16_UNORM && c.D == F_RGBA16_UNORM) ||
            (c.S == F_RGBA16_UNORM && c.D == F_R16G16_UNORM))
            return 4;
        return c.S == F_TWO_PART_FIRST ? 15 : 14;
    }
    /* 16-bit UNORM texels are sampled as floats into a float destination
     * of two parts, never rounded to 8 bits. */
    if (oneOf(c.S, {F_R16_UNORM, F_R16G16_UNORM, F_RGBA16_UNORM}) && c.D == F_TWO_PART_FIRST &&
        src.blitFlag != 0 && dst.blitFlag != 0)
        return 0;
    if (oneOf(c.S, {F_R16_UNORM, F_R16G16_UNORM, F_RGBA16_UNORM})) {
        // The kernel is told the true destination format here, shifted up by 8 bits, because
        // dstFormat may be replaced by a plain integer view just below. For R5G6B5, VkFormat 4,
        // the value is 0x400.
        p->dstVKFormat = c.D << 8;
        if (c.D == F_R5G6B5 || c.D == F_A1R5G5B5) {
            p->dstFormat = F_R16_UINT;
            return 17;
        }
        if (floatListDestination(c.D))
            return 18;
        if (c.D == F_A2R10G10B10_UNORM || c.D == F_A2B10G10R10_UNORM) {
            p->dstFormat = F_R32_UINT;
            return 17;
        }
        return c.D == F_TWO_PART_FIRST ? 19 : 17;
    }
    // Same pattern as the UNORM sources above, with kernels 20 to 22 in place of 17 to 19.
    if (signed16(c.S)) {
        p->dstVKFormat = c.D << 8;
        if (c.D == F_R5G6B5 || c.D == F_A1R5G5B5) {
            c.D = F_R16_UINT;
            p->dstFormat = c.D;
            return 20;
        }
        if (floatListDestination(c.D))
            return 21;
        if (c.D == F_A2R10G10B10_UNORM || c.D == F_A2B10G10R10_UNORM) {
            c.D = F_R32_UINT;
            p->dstFormat = c.D;
            return 20;
        }
        return c.D == F_TWO_PART_FIRST ? 22 : 20;
    }
    // One packed destination: the format asked for, the integer format of equal texel size it is
    // written through, and the code that tells the kernel how to pack the channels.
    struct Pack {
        uint32_t d, param, packing;
    };
    static constexpr Pack kPacks[] = {
        {F_B4G4R4A4, F_R16_UINT, 2},          {F_R5G6B5, F_R16_UINT, 3},
        {F_A1R5G5B5, F_R16_UINT, 4},          {F_A2R10G10B10_UNORM, F_R32_UINT, 9},
        {F_A2B10G10R10_UNORM, F_R32_UINT, 5}, {F_PRIVATE_4444, F_R16_UINT, 1},
    };
    // Reached after the 16-bit UNORM and SNORM sources have returned, so those never use kernel 2
    // for these destinations.
    for (const Pack &k : kPacks) {
        if (c.D == k.d) {
            p->dstFormat = k.param;
            p->packing = k.packing;
            return 2;
        }
    }
    // Must precede the class test below, which would otherwise be free to send this format to the
    // general unsigned kernel without packing.
    if (c.D == F_A2B10G10R10_UINT) {
        p->dstFormat = F_R32_UINT;
        return 6;
    }
    if (c.l == __VK_FORMAT_CLASS_UINT) {
        if (!aligned)
            return 34;
        // The multisample kernel needs more than one sample on both sides; transfers where just
        // one side is multisampled are normally taken by the resolve step.
        return (src.samples > 1 && dst.samples > 1) ? 5 : 4;
    }
    if (c.l == __VK_FORMAT_CLASS_SINT)
        return aligned ? 3 : 33;
    // What is left is float-like. A null chip counts as having no double rounding and gives kernel
    // 0.
    return chip != nullptr && chip->doubleRounding != 0 ? 1 : 0;
}

/* The UNORM format of the same bits as an 8-bit sRGB format; other
 * formats as they are. */
uint32_t unormOfSrgb(uint32_t f) {
    switch (f) {
    case VK_FORMAT_R8_SRGB:
    case VK_FORMAT_R8G8_SRGB:
    case VK_FORMAT_R8G8B8_SRGB:
    case VK_FORMAT_B8G8R8_SRGB:
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
        // For example R8G8B8A8_SRGB is 43 and R8G8B8A8_UNORM is 37.
        return f - 6u; /* each sRGB format follows its UNORM form by 6 */
    default:
        return f;
    }
}

} // namespace

// Runs numbered steps over a Choice. A step that settles the kernel sets k; k still negative after
// step 8 means byFormats decides. The caller must bind resources by the table row of the returned
// number, since the kernels differ in binding slots.
int32_t varno5_chooseComputeBlitKernel(const varno5_blitSide *src, const varno5_blitSide *dst,
                                       uint32_t raw, VkFilter filter, uint32_t resolveMode,
                                       const varno5_blitChip *chip, varno5_blitParams *p) {
    // Between two buffers there is no format to compare, so only the filter is recorded.
    if (!src->isImage && !dst->isImage) {
        p->blitFilter = static_cast<uint32_t>(filter);
        return VARNO5_KERNEL_BLIT_2D_BUFFER;
    }
    /* 1. Formats of the two sides; a buffer takes the other side's. */
    Choice c{};
    c.srcImage = src->isImage != 0;
    c.dstImage = dst->isImage != 0;
    // The other side's own format is used, not its resident one, because buffer bytes follow the
    // format the application sees. An RGBA8 image held as B8G8R8A8 copied to a buffer thus gives S
    // = B8G8R8A8 and D = R8G8B8A8.
    c.S = c.srcImage ? sideFormat(*src) : dst->ownFormat;
    c.D = c.dstImage ? sideFormat(*dst) : src->ownFormat;
    c.h = kindOf(c.S);
    c.l = kindOf(c.D);
    const uint32_t srcParts = partsOf(c.S);
    const uint32_t dstParts = partsOf(c.D);
    const bool srcMS = c.srcImage && src->samples > 1;
    const bool dstMS = c.dstImage && dst->samples > 1;
    // Sizes and part counts are read before any rewrite, so they keep describing the real texels
    // after S and D have become integer views.
    const uint32_t srcBits = fieldOf(c.S, __VK_FI_BITS);
    const uint32_t dstBits = fieldOf(c.D, __VK_FI_BITS);
    const bool aligned = blockAligned(*src, c.S);
    const uint32_t aspect = c.srcImage ? src->aspectMask : dst->aspectMask;
    c.depth = (aspect & VK_IMAGE_ASPECT_DEPTH_BIT) != 0;
    c.stencil = (aspect & VK_IMAGE_ASPECT_STENCIL_BIT) != 0;
    const bool blit3D = src->blit3D != 0;
    p->raw = raw;

    /* 2. Depth/stencil aspects of the two 64-bit depth/stencil forms. */
    if ((c.depth || c.stencil) && (c.D == F_D16S8 || c.D == F_D32S8))
        return -1;
    /* 3. 128-bit texels of a 3D blit move as two 64-bit parts. */
    if (blit3D && dstBits == 128) {
        // Both formats and both classes change together; a leftover class would make step 7 see a
        // mismatch.
        p->fmtConvert = 1;
        c.S = c.D = F_RGBA16_UINT;
        c.h = c.l = __VK_FORMAT_CLASS_UINT;
    }
    /* A raw copy keeps the bytes as each side's own format orders them. An
     * image of an 8-bit four-channel format kept in the other byte order
     * (an RGBA8 image stored as B8G8R8A8) has red and blue exchanged in
     * memory; when exactly one side is kept so, the copy exchanges them,
     * converting through the UNORM forms, which is exact at NEAREST. Memory
     * of two such formats each kept in its own order (B8G8R8A8 into
     * R8G8B8A8) is copied bit for bit. */
    const uint32_t srcOrder = rgbaOrder(c.S), dstOrder = rgbaOrder(c.D);
    const bool srcExchanged = c.srcImage && srcOrder != 0 && rgbaOrder(src->ownFormat) != 0 &&
                              rgbaOrder(src->ownFormat) != srcOrder;
    const bool dstExchanged = c.dstImage && dstOrder != 0 && rgbaOrder(dst->ownFormat) != 0 &&
                              rgbaOrder(dst->ownFormat) != dstOrder;
    // Take an RGBA8 image held as B8G8R8A8 going to a buffer: srcExchanged is true and
    // dstExchanged false, so S becomes B8G8R8A8_UNORM and D R8G8B8A8_UNORM. Clearing raw, and S
    // differing from D, keeps step 4 from turning this into a bit copy that would leave red and
    // blue swapped.
    if (raw != 0 && srcOrder != 0 && dstOrder != 0 && srcExchanged != dstExchanged) {
        c.S = srcOrder;
        c.D = srcOrder == F_RGBA8_UNORM ? F_BGRA8_UNORM : F_RGBA8_UNORM;
        c.h = c.l = kindOf(c.D);
        raw = 0;
        p->raw = 0;
    }
    /* 4. Bit-exact NEAREST copies run on an integer view of the bits. */
    if (filter == VK_FILTER_NEAREST &&
        (raw != 0 || (c.S == c.D && srcParts == 1 && dstParts == 1 && !srcMS && !dstMS))) {
        // Kept because the switch overwrites c.D while the mask selection still needs the original
        // format.
        const uint32_t D = c.D;
        switch (dstBits) {
        case 8:
            c.S = c.D = F_R8_UINT;
            break;
        case 16:
            c.S = c.D = F_R16_UINT;
            break;
        case 32:
            c.S = c.D = F_R16G16_UINT;
            // The masks have to be set here: once D is R16G16_UINT, depthStencilRow no longer
            // recognises the destination and leaves them alone.
            if (D == F_D24S8 || D == F_PRIVATE_DS) {
                if (c.stencil)
                    p->writeMask = D == F_D24S8 ? 8u : 1u;
                else if (c.depth)
                    p->writeMask = D == F_D24S8 ? 7u : 14u;
            }
            break;
        case 64:
        case 128:
            c.S = c.D = F_RGBA16_UINT;
            break;
        // Other sizes, such as 24-bit texels, keep their formats but are still classed as UINT
        // below.
        default:
            break;
        }
        // The bits copied are already encoded, so encoding them to sRGB again would change them.
        p->dstSRGB = 0;
        // A copy that qualified only by equal formats is marked raw too, which also keeps it out
        // of the 3D mapping in step 11. A slice-by-slice 3D blit keeps the caller's value.
        p->raw = blit3D ? raw : 1u;
        if (dstBits == 128)
            p->fmtConvert = 1;
        c.h = c.l = __VK_FORMAT_CLASS_UINT;
    }
    /* 5. Depth/stencil destinations. */
    const bool dsRow = depthStencilRow(c, p);
    // Only the destination class is set, so h and l may differ here; step9 therefore tests dsRow
    // first and such transfers still reach steps 7 and 8.
    if (dsRow)
        c.l = __VK_FORMAT_CLASS_UINT;
    /* 6. */
    p->srcFormat = c.S;
    p->dstFormat = c.D;
    p->srcParts = srcParts;
    p->dstParts = dstParts;
    p->blitFilter = static_cast<uint32_t>(filter);

    int32_t k = -1;
    // Transfers between different classes skip steps 7 and 8, since the kernels picked there go by
    // the destination's class alone.
    bool step9 = !dsRow && c.l != c.h;
    if (!step9) {
        bool partsDiffer = false;
        if (c.srcImage) {
            /* 7. Resolves; equal part counts go on by formats. */
            if (c.dstImage && srcMS != dstMS) {
                if (c.l == __VK_FORMAT_CLASS_SINT)
                    k = 10;
                else if (c.l == __VK_FORMAT_CLASS_UINT)
                    k = 11;
                else if (c.S == c.D && oneOf(c.S, {F_R16G16_UNORM, F_RGBA16_UNORM, F_R16_UNORM}))
                    k = 12;
                else {
                    // Kernel 9 is the default for float-like resolves; the destinations tested
                    // next replace it, as their packed 32-bit texels need a packing kernel and an
                    // R32_UINT view.
                    k = (c.S == F_D16 && c.D == F_D16) ? 12 : 9;
                    if (c.D == F_A2B10G10R10_UINT)
                        k = 7;
                    else if (c.D == F_A2B10G10R10_UNORM)
                        k = 8;
                    else if (c.D == F_B10G11R11)
                        k = 13;
                    if (oneOf(c.D, {F_A2B10G10R10_UNORM, F_A2B10G10R10_UINT, F_B10G11R11}))
                        p->dstFormat = F_R32_UINT;
                }
                // Each run of three formats shares one packing code: distances 0 to 2 from the
                // first give 6, distances 3 to 5 give 7.
                if (srcParts == 2 && c.S >= F_TWO_PART_FIRST && c.S <= F_TWO_PART_LAST)
                    p->packing = 6 + (c.S - F_TWO_PART_FIRST) / 3;
            } else if (srcParts == dstParts) {
                step9 = true;
            } else {
                partsDiffer = true;
            }
        } else if (srcParts == dstParts) {
            /* 8. Buffer sources of equal part counts. */
            if (oneOf(c.D, {F_B4G4R4A4, F_R5G6B5, F_A1R5G5B5})) {
                // Both sides use the same integer view, so the packed bits pass through the copy
                // kernel undecoded.
                p->srcFormat = p->dstFormat = F_R16_UINT;
                k = 34;
            } else if (c.D == F_A2B10G10R10_UNORM) {
                p->srcFormat = p->dstFormat = F_R32_UINT;
                k = 34;
            } else if (c.D == F_PRIVATE_4444) {
                if (c.S == F_B4G4R4A4) {
                    p->srcFormat = p->dstFormat = F_R16_UINT;
                    // The buffer holds B4G4R4A4 but the image the private 4-bit layout, so the
                    // channels must be rearranged instead of copied as plain integers.
                    k = 32;
                } else {
                    k = byFormats(c, *src, *dst, aligned, chip, p, true);
                }
            } else {
                k = c.l == __VK_FORMAT_CLASS_SINT ? 33 : c.l == __VK_FORMAT_CLASS_UINT ? 34 : 31;
                /* The buffer's bytes are copied, not decoded: sRGB sides
                 * are read and written as their UNORM forms (storage
                 * images have no sRGB form). */
                if (k == 31) {
                    p->srcFormat = unormOfSrgb(p->srcFormat);
                    p->dstFormat = unormOfSrgb(p->dstFormat);
                }
            }
        } else {
            partsDiffer = true;
        }
        if (partsDiffer) {
            const bool bothBlit = src->blitFlag != 0 && dst->blitFlag != 0;
            // Two parts go into one when the target is a buffer or a texel of equal total size.
            // The reverse case below also demands that the region is not a blit on both sides;
            // what fits neither falls to byFormats.
            if (srcParts == 2 && dstParts == 1 && (!c.dstImage || dstBits == srcBits))
                k = VARNO5_KERNEL_COPY_2LAYERS_IMG_TO_BUF;
            else if (srcParts == 1 && dstParts == 2 && !bothBlit &&
                     (dstBits == srcBits || !c.srcImage))
                k = VARNO5_KERNEL_COPY_BUF_TO_2LAYERS_IMG;
            else
                step9 = true;
        }
    }
    // Comes after step 6 because byFormats may replace the dstFormat stored there with an integer
    // view.
    if (k < 0)
        k = byFormats(c, *src, *dst, aligned, chip, p, false);

    /* 11. Blits touching a 3D image use the 3D form of their kernel; a
     * kernel without one has no 3D form to run. The kernels with a buffer
     * endpoint copy one slice of the image (the transfer goes slice by
     * slice) as they copy a 2D image. */
    const bool bufferKernel = k >= VARNO5_KERNEL_COPY_2LAYERS_IMG_TO_BUF && k <= 34;
    if (!blit3D && p->raw == 0 && !bufferKernel &&
        ((c.srcImage && src->is3D) || (c.dstImage && dst->is3D))) {
        // Indexed by the 2D kernel: 4 becomes 27, for example. Kernel 5, the multisample one, has
        // no 3D counterpart, and anything above 6 is refused as well.
        static constexpr int32_t k3D[] = {23, 24, 25, 26, 27, -1, 28};
        if (k < 0 || k > 6 || k3D[k] < 0)
            return -1;
        k = k3D[k];
    }
    /* 12. */
    if (c.srcImage && src->ownFormat != c.S)
        p->formatDiffers = 1;
    if (k > 38)
        return -1;
    // In this mode the averaging-type formats resolve with the integer kernels. Going from 9 to 10
    // also moves the bindings from 0, 1, 9, 10 to 2, 3, 11, 12.
    if (resolveMode == 1) {
        if (k == 12)
            k = 11;
        else if (k == 9)
            k = 10;
    }
    return k;
}

// Each three-component vector takes 12 bytes of a 16-byte slot and a scalar fills the fourth word,
// for instance writeMask at 12 behind the scale. Bytes 92 to 95 have no field and stay zero from
// the memset. These offsets must match the block the kernels declare.
void varno5_packBlitParams(const varno5_blitParams *p, uint8_t out[VARNO5_BLIT_PARAMS_BYTES]) {
    std::memset(out, 0, VARNO5_BLIT_PARAMS_BYTES);
    auto u32 = [&](uint32_t at, uint32_t v) { std::memcpy(out + at, &v, 4); };
    auto f32 = [&](uint32_t at, float v) { std::memcpy(out + at, &v, 4); };
    for (uint32_t i = 0; i < 3; ++i) {
        const float s = static_cast<float>(p->srcExtent[i]);
        /* A zero destination extent gives scale 0, never a division by 0. */
        f32(0 + 4 * i, p->dstExtent[i] != 0 ? s / static_cast<float>(p->dstExtent[i]) : 0.0f);
        u32(16 + 4 * i, p->invert[i]);
        // A negative offset keeps its two's complement bits, so -1 is stored as 0xFFFFFFFF.
        u32(32 + 4 * i, static_cast<uint32_t>(p->dstOffset[i]));
        u32(48 + 4 * i, p->dstExtent[i]);
        f32(64 + 4 * i, static_cast<float>(p->srcOffset[i]));
        f32(80 + 4 * i, s);
        f32(96 + 4 * i, static_cast<float>(p->srcSize[i]));
    }
    u32(12, p->writeMask);
    u32(28, p->packing);
    u32(44, p->srcParts);
    u32(60, p->dstParts);
    u32(76, p->dstSRGB);
    u32(108, p->fmtConvert);
    for (uint32_t i = 0; i < 4; ++i) {
        u32(112 + 4 * i, p->clearValue0[i]);
        u32(128 + 4 * i, p->clearValue1[i]);
    }
    u32(144, p->dstVKFormat);
    u32(148, p->blit3DImage);
    u32(152, p->blitFilter);
    // The last word: it ends at byte 160, the size of the block.
    f32(156, p->sliceWeight);
}

// A null image gives 0, which varno5_keptOwnOrder relies on before it reads the image.
int varno5_mayKeepOwnOrder(const __vkImage *image) {
    return image != nullptr &&
           ((image->createInfo.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) != 0 ||
            image->createInfo.tiling == VK_IMAGE_TILING_LINEAR);
}

uint32_t varno5_keptOwnOrder(const __vkDevice *device, const __vkImage *image) {
    if (device == nullptr || varno5_mayKeepOwnOrder(image) == 0 ||
        varno5_feature(device->row3d, HW_FEATURE_TARGET_FORMAT_2B) != 0)
        return 0;
    const uint32_t own = static_cast<uint32_t>(image->createInfo.format);
    return oneOf(own, {F_RGBA8_UNORM, F_RGBA8_SRGB, F_A8B8G8R8_UNORM, F_A8B8G8R8_SRGB}) ? own : 0u;
}

// A mutable image qualifies for all four listed view formats whatever its own format is. Any other
// image needs a view in exactly the format varno5_keptOwnOrder reports, so a B8G8R8A8_SRGB view of
// it gives 0.
int varno5_viewKeepsOwnOrder(const __vkDevice *device, const __vkImage *image,
                             uint32_t viewFormat) {
    if (device == nullptr || image == nullptr ||
        varno5_feature(device->row3d, HW_FEATURE_TARGET_FORMAT_2B) != 0 ||
        !oneOf(viewFormat, {F_RGBA8_UNORM, F_RGBA8_SRGB, F_BGRA8_SRGB, F_A8B8G8R8_SRGB}))
        return 0;
    if ((image->createInfo.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) != 0)
        return 1;
    return viewFormat == varno5_keptOwnOrder(device, image) ? 1 : 0;
}

// A copy of 0 means no format was chosen and gives the image's own. The image must not be null, as
// its format is read on either path.
VkFormat varno5_transferViewFormat(const __vkDevice *device, const __vkImage *image,
                                   uint32_t copy) {
    /* The converter keeps the view's own format for images kept in their
     * own order, and for mutable B8G8R8A8_SRGB ones (kept in their own
     * order as every row stores them). */
    if (copy != 0 &&
        (varno5_keptOwnOrder(device, image) != 0 ||
         (image->createInfo.format == VK_FORMAT_B8G8R8A8_SRGB &&
          (image->createInfo.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) != 0 &&
          device != nullptr && varno5_feature(device->row3d, HW_FEATURE_TARGET_FORMAT_2B) == 0)))
        return static_cast<VkFormat>(copy);
    return image->createInfo.format;
}
