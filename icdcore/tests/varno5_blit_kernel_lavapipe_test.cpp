// Each kernel of the compute-blit library run alone on lavapipe (through the
// simulator's shader core) against a CPU reference: copies and NEAREST
// blits exact, LINEAR blits within one step of 8 bits, resolves the sample
// mean (integers: sample 0), clears exact. A missing lavapipe fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kal_shader_core.h"
#include "varno5_blit_kernel.h"

namespace {

// Host-side copy of one image, texels tightly packed with x fastest, then y, then z. runKernel
// hands the run a pointer into bytes, so a destination's results are read back from the same
// vector, and copying an Image takes a snapshot to compare against.
struct Image {
    uint32_t binding;
    VkFormat format;
    uint32_t w, h, d;
    // Goes into the resource record, separately from blitFilter in the kernel's parameters; a
    // LINEAR blit here sets both.
    VkFilter filter;
    std::vector<uint8_t> bytes;

    // The texel size is widened to size_t first so that the product is not computed in 32 bits.
    // The vector starts as zeros, which is what a destination holds when a test does not call
    // fill.
    Image(uint32_t b, VkFormat f, uint32_t width, uint32_t height, uint32_t depth = 1,
          VkFilter filt = VK_FILTER_NEAREST)
        : binding(b), format(f), w(width), h(height), d(depth), filter(filt),
          bytes(static_cast<size_t>(kal_shader_core_texel_bytes(f)) * width * height * depth) {}
    uint32_t texel() const { return kal_shader_core_texel_bytes(format); }
    // No bounds check: an x equal to w lands on the first texel of the next row. For 4-byte texels
    // in a 16 x 16 slice, (3, 2, 1) is texel (1 * 16 + 2) * 16 + 3 = 291, byte 1164.
    uint8_t *at(uint32_t x, uint32_t y, uint32_t z = 0) {
        return bytes.data() + ((static_cast<size_t>(z) * h + y) * w + x) * texel();
    }
    // Texels narrower than 4 bytes come back zero-extended (on a little-endian host); of wider
    // ones just the first 4 bytes are returned, so 64-bit texels need a memcpy from at().
    uint32_t u32(uint32_t x, uint32_t y, uint32_t z = 0) {
        uint32_t v = 0;
        std::memcpy(&v, at(x, y, z), std::min(4u, texel()));
        return v;
    }
    // The mt19937 sequence is fixed by the C++ standard, so a seed gives the same bytes on each
    // run and two images of equal size and seed are identical.
    void fill(uint32_t seed) {
        std::mt19937 rng(seed);
        for (uint8_t &b : bytes)
            b = static_cast<uint8_t>(rng());
    }
};

/* Half floats of the values the tests use: zero and normal numbers whose
 * mantissa fits 10 bits. */
uint16_t halfOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    // Zero has no exponent to rebias, so it is handled apart; the shift keeps the sign, turning
    // -0.0f into 0x8000.
    if ((b & 0x7FFFFFFFu) == 0)
        return static_cast<uint16_t>(b >> 16);
    // Moves the exponent from bias 127 to bias 15 with no range check, so the value must be a
    // normal number in half precision too. 1.0f is 0x3F800000: exponent 127 becomes 15, and 15 <<
    // 10 gives 0x3C00.
    const uint32_t exponent = ((b >> 23) & 0xFFu) - 127u + 15u;
    return static_cast<uint16_t>((b >> 16 & 0x8000u) | exponent << 10 | (b >> 13 & 0x3FFu));
}

// Inverse of halfOf over the same values. Anything but zero is treated as a normal number, so half
// denormals, infinities and NaNs would come out wrong; 0x3C00 has exponent 15, rebiased to 127,
// which is 1.0f.
float floatOfHalf(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t b = sign;
    if ((h & 0x7FFFu) != 0)
        b |= (((h >> 10) & 0x1Fu) - 15u + 127u) << 23 | static_cast<uint32_t>(h & 0x3FFu) << 13;
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Parameters for a plain 2D blit: one slice, one part on each side, no mirroring, and zero
// offsets. sw x sh is the region read, while srcW x srcH is the whole source image, by which
// coordinates are normalised. Tests change fields afterwards for anything else.
varno5_blitParams blit(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, uint32_t srcW,
                       uint32_t srcH) {
    varno5_blitParams p{};
    // One bit per channel, bit 0 for the first; 15 writes four channels.
    p.writeMask = 15;
    p.srcExtent[0] = sw;
    p.srcExtent[1] = sh;
    p.srcExtent[2] = 1;
    p.dstExtent[0] = dw;
    p.dstExtent[1] = dh;
    p.dstExtent[2] = 1;
    p.srcSize[0] = srcW;
    p.srcSize[1] = srcH;
    p.srcSize[2] = 1;
    p.srcParts = p.dstParts = 1;
    return p;
}

// Runs one kernel, given by its row in varno5_computeBlitKernel, over the listed images, which
// must outlive the call because their storage is passed by pointer. A failed ASSERT here leaves
// this helper and not the calling test, so the caller's comparisons still run and may report
// further failures.
void runKernel(uint32_t kernel, const varno5_blitParams &p, std::vector<Image *> images) {
    uint8_t block[VARNO5_BLIT_PARAMS_BYTES];
    varno5_packBlitParams(&p, block);
    std::vector<kalScResource> res;
    for (Image *i : images)
        res.push_back({i->binding, static_cast<uint32_t>(i->format), i->w, i->h, i->d,
                       static_cast<uint32_t>(i->filter), i->bytes.data(),
                       static_cast<uint32_t>(i->bytes.size())});
    // The packed constants travel as one more resource, with no format or dimensions, just a
    // pointer and a byte size.
    res.push_back({VARNO5_BLIT_PARAMS_BINDING, 0, 0, 0, 0, 0, block, sizeof block});
    char error[256] = {};
    // Groups cover 16 x 16 texels of one slice, rounded up: a 45 x 13 destination needs 3 x 1
    // groups. The last group then overhangs the region, and the kernel itself must skip those
    // invocations. The max keeps a zero extent from giving zero groups.
    const uint32_t gx = (std::max(p.dstExtent[0], 1u) + 15) / 16;
    const uint32_t gy = (std::max(p.dstExtent[1], 1u) + 15) / 16;
    const uint32_t gz = std::max(p.dstExtent[2], 1u);
    const int32_t st = kal_shader_core_run(
        varno5_blitKernelWords, varno5_blitKernelWords_size, varno5_computeBlitKernel[kernel].name,
        nullptr, 0, res.data(), static_cast<uint32_t>(res.size()), gx, gy, gz, error, sizeof error);
    ASSERT_EQ(st, KAL_SC_OK) << varno5_computeBlitKernel[kernel].name << ": " << error;
}

/* The texel a NEAREST blit reads for destination index i on one axis, as the
 * kernels compute it (sizes are powers of two, so the float steps are
 * exact). */
int32_t nearest(uint32_t i, float scale, uint32_t invert, float srcExtent, float srcOffset,
                uint32_t srcSize) {
    // Destination centres sit at i + 0.5. With scale 2, offset 16 and size 64, index 0 gives p = 1
    // and texel 17; mirrored over an extent of 32, p becomes 31 and the texel 47.
    float p = (static_cast<float>(i) + 0.5f) * scale;
    // Mirroring happens inside the region, before the offset is added; the other order would
    // reflect about the wrong point.
    if (invert != 0)
        p = srcExtent - p;
    // Dividing by the size and multiplying back follows the path through normalised coordinates,
    // rather than flooring srcOffset + p directly.
    const float t = (srcOffset + p) / static_cast<float>(srcSize);
    const float texel = std::floor(t * static_cast<float>(srcSize));
    // Coordinates past the image take the edge texel, as with clamp-to-edge addressing.
    return static_cast<int32_t>(std::clamp(texel, 0.0f, static_cast<float>(srcSize) - 1.0f));
}

// Source texels per destination texel: 32 onto 16 gives 2, 32 onto 40 gives 0.8. The destination
// extent must not be zero.
float scaleOf(const varno5_blitParams &p, int axis) {
    return static_cast<float>(p.srcExtent[axis]) / static_cast<float>(p.dstExtent[axis]);
}

TEST(BlitKernelOnLavapipe, ModuleLayoutIsTheTablesLayout) {
    std::vector<kalScBinding> layout(64);
    const int32_t n = kal_shader_core_layout(varno5_blitKernelWords, varno5_blitKernelWords_size,
                                             layout.data(), 64);
    // Fatal on purpose: a return of -1 would make layout.begin() + n below an invalid iterator.
    // Equal counts, with each table record then found in the module, also mean that the module
    // declares no binding the table lacks.
    ASSERT_EQ(n, static_cast<int32_t>(VARNO5_BLIT_LAYOUT_BINDINGS));
    for (const varno5_blitLayoutRecord &r : varno5_blitKernelLayout) {
        const auto it = std::find_if(layout.begin(), layout.begin() + n,
                                     [&](const kalScBinding &b) { return b.binding == r.binding; });
        ASSERT_NE(it, layout.begin() + n) << r.binding;
        EXPECT_EQ(it->kind, r.type) << r.binding;
    }
}

// The bindings a kernel uses, through its helpers, are its row's (and the
// constants): what the simulated GPU binds for a launch.
TEST(BlitKernelOnLavapipe, UsedBindingsAreTheRowsBindings) {
    for (uint32_t k = 0; k < VARNO5_BLIT_KERNEL_COUNT; ++k) {
        const varno5_computeBlitKernelRow &row = varno5_computeBlitKernel[k];
        SCOPED_TRACE(row.name);
        std::vector<uint32_t> used(64);
        const int32_t n = kal_shader_core_used_bindings(
            varno5_blitKernelWords, varno5_blitKernelWords_size, row.name, used.data(), 64);
        // Must stop the test when the call returns -1, since the cast in the resize would turn
        // that into a huge size.
        ASSERT_GT(n, 0);
        used.resize(static_cast<size_t>(n));
        std::sort(used.begin(), used.end());
        std::vector<uint32_t> want;
        for (uint32_t b : {row.src0, row.src1, row.dst0, row.dst1, row.constants})
            if (b != VARNO5_BLIT_NONE)
                want.push_back(b);
        std::sort(want.begin(), want.end());
        // Kernels whose row names a second part they never touch, and the
        // query kernel whose pool row reads binding 22.
        for (uint32_t b : used)
            EXPECT_TRUE(std::find(want.begin(), want.end(), b) != want.end()) << b;
        // The check above runs one way, used within wanted, so an empty or partial list could pass
        // it. These two set a floor: the first destination and binding 24 have to be in use by
        // each kernel.
        EXPECT_TRUE(std::find(used.begin(), used.end(), row.dst0) != used.end());
        EXPECT_TRUE(std::find(used.begin(), used.end(), 24u) != used.end());
    }
    // A name the module does not hold gives -1 and not an empty list, so callers can tell it from
    // a kernel without bindings.
    std::vector<uint32_t> none(4);
    EXPECT_EQ(kal_shader_core_used_bindings(varno5_blitKernelWords, varno5_blitKernelWords_size,
                                            "not_a_kernel", none.data(), 4),
              -1);
}

// Damaged modules: an instruction of length 0 or running past the end,
// anywhere after the function's name, is refused without reading or
// writing beyond the words given.
TEST(BlitKernelOnLavapipe, DamagedModulesAreRefused) {
    // varno5_blitKernelWords_size counts bytes, hence the division by 4.
    std::vector<uint32_t> words(varno5_blitKernelWords,
                                varno5_blitKernelWords + varno5_blitKernelWords_size / 4);
    // One word longer than the module: the extra word is a sentinel that shows a write past the
    // end.
    std::vector<uint32_t> out(words.size() + 1, 0xA5A5A5A5u);
    // The undamaged module has to pass first; otherwise the refusals below would prove nothing
    // about the damage.
    ASSERT_EQ(kal_shader_core_retarget(words.data(), words.size() * 4, "copy_2D_uint", out.data()),
              KAL_SC_OK);
    // A SPIR-V instruction starts with a word holding its length in words in the upper 16 bits and
    // its opcode in the lower. The first value has length 0, on which a naive walk would never
    // advance; the second claims 65535 words.
    for (uint32_t damage : {0x00000000u, 0xFFFF0001u}) {
        SCOPED_TRACE(damage);
        std::vector<uint32_t> bad = words;
        /* The last instruction: well after every name. */
        size_t last = 5;
        // Instructions begin after the five-word SPIR-V header. The walk runs on the intact copy,
        // because a zero length would make this loop endless.
        for (size_t i = 5; i < words.size(); i += words[i] >> 16)
            last = i;
        bad[last] = damage;
        std::fill(out.begin(), out.end(), 0xA5A5A5A5u);
        EXPECT_EQ(kal_shader_core_retarget(bad.data(), bad.size() * 4, "copy_2D_uint", out.data()),
                  KAL_SC_NO_FUNCTION);
        // The sentinel is still in place, so the refused call wrote nothing past the module's
        // length.
        EXPECT_EQ(out.back(), 0xA5A5A5A5u);
        // The damage is reported even with no output array and a capacity of 0.
        EXPECT_EQ(kal_shader_core_layout(bad.data(), bad.size() * 4, nullptr, 0), -1);
        uint32_t used[4];
        EXPECT_EQ(
            kal_shader_core_used_bindings(bad.data(), bad.size() * 4, "copy_2D_uint", used, 4), -1);
    }
}

TEST(BlitKernelOnLavapipe, UnknownFunctionIsRefused) {
    char error[128] = {};
    EXPECT_EQ(kal_shader_core_run(varno5_blitKernelWords, varno5_blitKernelWords_size,
                                  "no_such_kernel", nullptr, 0, nullptr, 0, 1, 1, 1, error,
                                  sizeof error),
              KAL_SC_NO_FUNCTION);
    // The message has to carry the requested name, as that is what runKernel prints when a launch
    // fails.
    EXPECT_NE(std::string(error).find("no_such_kernel"), std::string::npos);
}

// Storage-image copies: every texel of the region moves unchanged (only the
// channels of the write mask, for one aspect of a packed depth/stencil
// texel seen as four 8-bit channels); texels outside it keep their bytes.
TEST(BlitKernelOnLavapipe, CopiesAreExact) {
    // kernel is a row of varno5_computeBlitKernel, and the bindings must be the ones that row
    // uses. Masks 14 and 1 complement each other: 14 moves channels 1 to 3 and keeps channel 0, 1
    // does the reverse.
    struct Case {
        uint32_t kernel, srcBinding, dstBinding;
        VkFormat format;
        uint32_t writeMask;
    } cases[] = {
        {34, 22, 13, VK_FORMAT_R32_UINT, 15},      {34, 22, 13, VK_FORMAT_R16G16B16A16_UINT, 15},
        {33, 21, 11, VK_FORMAT_R16G16_SINT, 15},   {31, 20, 9, VK_FORMAT_R8G8B8A8_UNORM, 15},
        {38, 21, 11, VK_FORMAT_R32_SINT, 15},      {34, 22, 13, VK_FORMAT_R8_UINT, 15},
        {34, 22, 13, VK_FORMAT_R8G8B8A8_UINT, 14}, {34, 22, 13, VK_FORMAT_R8G8B8A8_UINT, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(varno5_computeBlitKernel[c.kernel].name) + " write mask " +
                     std::to_string(c.writeMask));
        // The region covers columns 7 to 25 and rows 2 to 18 of the 36 x 20 destination, leaving a
        // border on each side. At 19 x 17 it also spills into a second group both ways, so a
        // kernel that ignored the extent would overwrite the border.
        Image src(c.srcBinding, c.format, 40, 24), dst(c.dstBinding, c.format, 36, 20);
        src.fill(1);
        dst.fill(2);
        const Image before = dst;
        varno5_blitParams p = blit(19, 17, 19, 17, 40, 24);
        p.srcOffset[0] = 3;
        p.srcOffset[1] = 5;
        p.dstOffset[0] = 7;
        p.dstOffset[1] = 2;
        p.writeMask = c.writeMask;
        runKernel(c.kernel, p, {&src, &dst});
        Image expect = before;
        for (uint32_t y = 0; y < 17; ++y)
            for (uint32_t x = 0; x < 19; ++x) {
                if (c.writeMask == 15) {
                    std::memcpy(expect.at(x + 7, y + 2), src.at(x + 3, y + 5), src.texel());
                    continue;
                }
                // Channel k is byte k of the texel, which holds because the partly masked cases
                // use 8-bit RGBA.
                for (uint32_t k = 0; k < 4; ++k)
                    if ((c.writeMask >> k & 1u) != 0)
                        expect.at(x + 7, y + 2)[k] = src.at(x + 3, y + 5)[k];
            }
        EXPECT_EQ(dst.bytes, expect.bytes);
    }
}

// Scaled and mirrored NEAREST blits read exactly the texel under each
// destination centre.
TEST(BlitKernelOnLavapipe, NearestBlitsAreExact) {
    // The cases mix exact halving, magnification, ratios that are not whole numbers and a 1:1 copy
    // mirrored on both axes.
    struct Case {
        uint32_t kernel, srcBinding, dstBinding;
        VkFormat format;
        uint32_t invertX, invertY;
        uint32_t sw, sh, dw, dh;
    } cases[] = {
        {0, 0, 9, VK_FORMAT_R8G8B8A8_UNORM, 0, 0, 32, 32, 16, 16},
        {0, 0, 9, VK_FORMAT_R8G8B8A8_UNORM, 1, 0, 32, 16, 40, 24},
        {4, 4, 13, VK_FORMAT_R16G16_UINT, 0, 1, 64, 32, 20, 33},
        {4, 4, 13, VK_FORMAT_R32_UINT, 1, 1, 16, 16, 16, 16},
        {3, 2, 11, VK_FORMAT_R8G8B8A8_SINT, 1, 0, 32, 64, 17, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(varno5_computeBlitKernel[c.kernel].name) + " " +
                     std::to_string(c.dw) + "x" + std::to_string(c.dh));
        // The destination exceeds the region by exactly the offset (4, 1), so the region ends at
        // the right and bottom edges and the first four columns and the first row must keep their
        // fill.
        Image src(c.srcBinding, c.format, 64, 64), dst(c.dstBinding, c.format, c.dw + 4, c.dh + 1);
        src.fill(3);
        dst.fill(4);
        Image expect = dst;
        varno5_blitParams p = blit(c.sw, c.sh, c.dw, c.dh, 64, 64);
        // With a 64-wide region this offset runs past the 64-wide source, which exercises the
        // clamp: at 20 columns the scale is 3.2, so column 14 reads 46.4 + 16 = 62.4, texel 62,
        // while column 15 reads 65.6 and is clamped to 63.
        p.srcOffset[0] = 16;
        p.srcOffset[1] = 0;
        p.dstOffset[0] = 4;
        p.dstOffset[1] = 1;
        p.invert[0] = c.invertX;
        p.invert[1] = c.invertY;
        runKernel(c.kernel, p, {&src, &dst});
        for (uint32_t y = 0; y < c.dh; ++y) {
            for (uint32_t x = 0; x < c.dw; ++x) {
                // The literal 16 and 0 are the source offsets set above and have to change with
                // them.
                const int32_t sx = nearest(x, scaleOf(p, 0), c.invertX, c.sw, 16, 64);
                const int32_t sy = nearest(y, scaleOf(p, 1), c.invertY, c.sh, 0, 64);
                std::memcpy(expect.at(x + 4, y + 1), src.at(sx, sy), src.texel());
            }
        }
        EXPECT_EQ(dst.bytes, expect.bytes);
    }
}

// A kernel launched again and again works from each launch's own texels:
// a sampled source (kernel 0) and a storage source (kernel 34) with new
// texels at the same size, the same texels again, and new sizes, each
// launch's destination the source's texels.
TEST(BlitKernelOnLavapipe, RelaunchesUseTheirOwnTexels) {
    // The order matters. The second launch differs from the first in its texels alone, so reusing
    // the earlier contents would fail there; the fifth returns to the first size after another
    // one; the last is smaller than one group.
    struct Launch {
        uint32_t w, h, seed;
    } launches[] = {{16, 16, 1}, {16, 16, 2}, {16, 16, 2}, {24, 8, 3}, {16, 16, 4}, {5, 3, 5}};
    struct Kernel {
        uint32_t kernel, srcBinding, dstBinding;
        VkFormat format;
    } kernels[] = {{0, 0, 9, VK_FORMAT_R8G8B8A8_UNORM}, {34, 22, 13, VK_FORMAT_R32_UINT}};
    for (const Kernel &k : kernels) {
        for (const Launch &l : launches) {
            SCOPED_TRACE(std::string(varno5_computeBlitKernel[k.kernel].name) + " " +
                         std::to_string(l.w) + "x" + std::to_string(l.h) + " seed " +
                         std::to_string(l.seed));
            Image src(k.srcBinding, k.format, l.w, l.h), dst(k.dstBinding, k.format, l.w, l.h);
            src.fill(l.seed);
            // A different seed from the source's, so a launch that wrote nothing cannot pass.
            dst.fill(l.seed + 100);
            runKernel(k.kernel, blit(l.w, l.h, l.w, l.h, l.w, l.h), {&src, &dst});
            EXPECT_EQ(dst.bytes, src.bytes);
        }
    }
}

/* Bilinear sample of an RGBA8 UNORM image at normalised (u, v), clamped to
 * the edge, channel c, in [0, 1]. */
float bilinear(Image &img, float u, float v, int c) {
    // Texel centres lie at half coordinates, so subtracting 0.5 makes the floor the left or upper
    // neighbour and the fraction the weight of the other. At u = 0, x is -0.5, giving neighbours
    // -1 and 0 with equal weights.
    const float x = u * static_cast<float>(img.w) - 0.5f, y = v * static_cast<float>(img.h) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float ax = x - fx, ay = y - fy;
    auto t = [&](int32_t i, int32_t j) {
        // Each neighbour is clamped on its own, so -1 reads column 0 and w reads column w - 1, and
        // the four weights still sum to one.
        i = std::clamp(i, 0, static_cast<int32_t>(img.w) - 1);
        j = std::clamp(j, 0, static_cast<int32_t>(img.h) - 1);
        return static_cast<float>(img.at(i, j)[c]) / 255.0f;
    };
    const int32_t i = static_cast<int32_t>(fx), j = static_cast<int32_t>(fy);
    return (1 - ax) * (1 - ay) * t(i, j) + ax * (1 - ay) * t(i + 1, j) +
           (1 - ax) * ay * t(i, j + 1) + ax * ay * t(i + 1, j + 1);
}

TEST(BlitKernelOnLavapipe, LinearBlitsWithinOneStep) {
    for (uint32_t invert : {0u, 1u}) {
        SCOPED_TRACE(invert);
        // The filter is set on the image here and in blitFilter below. 32 x 32 onto 45 x 13
        // enlarges one axis and shrinks the other; both still blend just the 2 x 2 neighbours,
        // with no averaging over a wider footprint.
        Image src(0, VK_FORMAT_R8G8B8A8_UNORM, 32, 32, 1, VK_FILTER_LINEAR);
        Image dst(9, VK_FORMAT_R8G8B8A8_UNORM, 45, 13);
        src.fill(5);
        varno5_blitParams p = blit(32, 32, 45, 13, 32, 32);
        p.blitFilter = VK_FILTER_LINEAR;
        p.invert[0] = invert;
        runKernel(0, p, {&src, &dst});
        int worst = 0;
        for (uint32_t y = 0; y < 13; ++y) {
            for (uint32_t x = 0; x < 45; ++x) {
                // Position in source texels; dividing by 32 below makes it normalised. Column 0
                // gives 0.5 * 32 / 45 = 0.36, left of the first texel centre, so both horizontal
                // neighbours are column 0.
                float px = (static_cast<float>(x) + 0.5f) * scaleOf(p, 0);
                if (invert != 0)
                    px = 32.0f - px;
                const float py = (static_cast<float>(y) + 0.5f) * scaleOf(p, 1);
                for (int c = 0; c < 4; ++c) {
                    const float ref = bilinear(src, px / 32.0f, py / 32.0f, c) * 255.0f;
                    worst = std::max(worst, std::abs(static_cast<int>(dst.at(x, y)[c]) -
                                                     static_cast<int>(std::lround(ref))));
                }
            }
        }
        // One step of slack, since a sampler's filter weights have limited sub-texel precision and
        // the result is rounded to 8 bits.
        EXPECT_LE(worst, 1);
    }
}

// sRGB destinations are written through a UNORM view with the encoding
// done by the kernel.
TEST(BlitKernelOnLavapipe, SRGBDestinationIsEncoded) {
    Image src(0, VK_FORMAT_R8G8B8A8_UNORM, 16, 16), dst(9, VK_FORMAT_R8G8B8A8_UNORM, 16, 16);
    // Texel i holds i in its four channels, so the 256 texels cover each 8-bit value once.
    for (uint32_t i = 0; i < 256; ++i)
        std::memset(src.bytes.data() + 4 * i, static_cast<int>(i), 4);
    varno5_blitParams p = blit(16, 16, 16, 16, 16, 16);
    p.dstSRGB = 1;
    runKernel(0, p, {&src, &dst});
    int worst = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        const float lin = static_cast<float>(i) / 255.0f;
        // The sRGB transfer curve. The linear segment ends below 1 / 255, so just i = 0 takes it;
        // i = 128 is 0.502, encodes to 0.737 and is stored as 188.
        const float enc =
            lin <= 0.0031308f ? lin * 12.92f : 1.055f * std::pow(lin, 1 / 2.4f) - 0.055f;
        worst =
            std::max(worst, std::abs(dst.bytes[4 * i] - static_cast<int>(std::lround(enc * 255))));
        EXPECT_EQ(dst.bytes[4 * i + 3], i) << "alpha stays linear";
    }
    EXPECT_LE(worst, 1);
}

// Resolves of the physical layout (the four samples of a pixel as 2 x 2
// texels): floats and UNORM give the mean, integers sample 0.
TEST(BlitKernelOnLavapipe, ResolvesGiveTheSampleMean) {
    {
        Image src(0, VK_FORMAT_R32_SFLOAT, 32, 32), dst(9, VK_FORMAT_R32_SFLOAT, 16, 16);
        std::mt19937 rng(6);
        for (uint32_t i = 0; i < 32 * 32; ++i) {
            // Multiples of 1/8 below 125, so the sum of four and its quarter are exact in a float.
            const float f = static_cast<float>(rng() % 1000) / 8.0f;
            std::memcpy(src.bytes.data() + 4 * i, &f, 4);
        }
        // Extents count pixels and the source size counts texels, hence 16 x 16 against 32 x 32.
        runKernel(9, blit(16, 16, 16, 16, 32, 32), {&src, &dst});
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                float s[4], r;
                // Bit 0 of the sample index picks the column and bit 1 the row, so sample 3 of
                // pixel (x, y) is texel (2x + 1, 2y + 1).
                for (int k = 0; k < 4; ++k)
                    std::memcpy(&s[k], src.at(2 * x + (k & 1), 2 * y + (k >> 1)), 4);
                std::memcpy(&r, dst.at(x, y), 4);
                EXPECT_FLOAT_EQ(r, (s[0] + s[1] + s[2] + s[3]) * 0.25f) << x << "," << y;
            }
        }
    }
    /* 4-sample 64-bit float targets kept in two parts resolved into one
     * part: packing 7 keeps red, green in part 0 and blue, alpha in part 1
     * (R16G16B16A16 as two R16G16), packing 8 red in part 0 and green in
     * part 1 (R32G32 as two R32). Every component is the mean of its own
     * four samples. */
    const struct {
        // partComponents is the number of components in one part; the whole format has twice as
        // many, and 2 also stands for half floats below.
        uint32_t packing;
        VkFormat part, whole;
        uint32_t partComponents;
    } twoParts[] = {
        {7, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT, 2},
        {8, VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, 1},
    };
    for (const auto &t : twoParts) {
        SCOPED_TRACE(t.packing);
        const bool half = t.partComponents == 2;
        Image p0(0, t.part, 32, 32), p1(1, t.part, 32, 32), dst(9, t.whole, 16, 16);
        /* Component c of texel (x, y) of part k: a float that a half holds
         * exactly, different in every sample, part and component. */
        auto value = [](uint32_t k, uint32_t c, uint32_t x, uint32_t y) {
            // Quarter steps from -4 to 11.75. The mean of four is a multiple of 1/16, still exact
            // in a half, which allows the exact comparison below. Part 0, component 0 of pixel (0,
            // 0) has samples -4, -2.25, -3.25 and -1.5, mean -2.75.
            return static_cast<float>((x * 7 + y * 3 + k * 5 + c * 11) % 64) / 4.0f - 4.0f;
        };
        auto put = [&](Image &im, uint32_t k) {
            for (uint32_t y = 0; y < 32; ++y)
                for (uint32_t x = 0; x < 32; ++x)
                    for (uint32_t c = 0; c < t.partComponents; ++c) {
                        const float f = value(k, c, x, y);
                        if (half) {
                            const uint16_t h = halfOf(f);
                            std::memcpy(im.at(x, y) + 2 * c, &h, 2);
                        } else {
                            std::memcpy(im.at(x, y) + 4 * c, &f, 4);
                        }
                    }
        };
        put(p0, 0);
        put(p1, 1);
        varno5_blitParams p = blit(16, 16, 16, 16, 32, 32);
        // Makes the same kernel 9 read the second source, at binding 1, as well.
        p.srcParts = 2;
        p.packing = t.packing;
        runKernel(9, p, {&p0, &p1, &dst});
        size_t wrong = 0;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                for (uint32_t c = 0; c < 2 * t.partComponents; ++c) {
                    // Maps a component of the whole to its part and its place there: with two per
                    // part, c = 3 is component 1 of part 1; with one per part, c = 1 is component
                    // 0 of part 1.
                    const uint32_t k = c / t.partComponents, pc = c % t.partComponents;
                    float mean = 0;
                    for (uint32_t q = 0; q < 4; ++q)
                        mean += value(k, pc, 2 * x + (q & 1), 2 * y + (q >> 1));
                    mean *= 0.25f;
                    float got;
                    if (half) {
                        uint16_t h;
                        std::memcpy(&h, dst.at(x, y) + 2 * c, 2);
                        got = floatOfHalf(h);
                    } else {
                        std::memcpy(&got, dst.at(x, y) + 4 * c, 4);
                    }
                    // Mismatches are counted, so a broken kernel gives one failure per packing and
                    // not one per component.
                    wrong += got != mean;
                }
        EXPECT_EQ(wrong, 0u);
    }
    // Kernel 10 is the signed and kernel 11 the unsigned variant, each with its own bindings.
    // Sample 0 is the top-left texel of the 2 x 2 block.
    for (uint32_t kernel : {10u, 11u}) {
        SCOPED_TRACE(kernel);
        const bool sint = kernel == 10;
        Image src(sint ? 2 : 4, sint ? VK_FORMAT_R32_SINT : VK_FORMAT_R32_UINT, 32, 32);
        Image dst(sint ? 11 : 13, sint ? VK_FORMAT_R32_SINT : VK_FORMAT_R32_UINT, 16, 16);
        src.fill(7);
        runKernel(kernel, blit(16, 16, 16, 16, 32, 32), {&src, &dst});
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                EXPECT_EQ(dst.u32(x, y), src.u32(2 * x, 2 * y));
    }
    {
        Image src(4, VK_FORMAT_R16G16_UINT, 32, 32), dst(13, VK_FORMAT_R16G16_UINT, 16, 16);
        src.fill(8);
        // Unlike kernels 10 and 11, kernel 12 averages its integer texels.
        runKernel(12, blit(16, 16, 16, 16, 32, 32), {&src, &dst});
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                for (int c = 0; c < 2; ++c) {
                    // 32 bits wide, because four 16-bit samples can add up to 262140.
                    uint32_t sum = 0;
                    for (int k = 0; k < 4; ++k) {
                        uint16_t v;
                        std::memcpy(&v, src.at(2 * x + (k & 1), 2 * y + (k >> 1)) + 2 * c, 2);
                        sum += v;
                    }
                    uint16_t r;
                    std::memcpy(&r, dst.at(x, y) + 2 * c, 2);
                    // The added 2 rounds the quarter to nearest, halves upwards: samples 1, 2, 2,
                    // 1 sum to 6, and (6 + 2) / 4 = 2, where plain division would give 1.
                    EXPECT_EQ(r, (sum + 2) / 4);
                }
            }
        }
    }
}

TEST(BlitKernelOnLavapipe, ClearsAreExact) {
    {
        Image dst(13, VK_FORMAT_R8G8B8A8_UINT, 20, 20);
        dst.fill(9);
        Image expect = dst;
        // A clear has no source, so the source extent and size stay zero. The rectangle covers
        // columns 3 to 7 and rows 11 to 17.
        varno5_blitParams p = blit(0, 0, 5, 7, 0, 0);
        p.dstOffset[0] = 3;
        p.dstOffset[1] = 11;
        p.clearValue0[0] = 0x11;
        p.clearValue0[1] = 0x22;
        p.clearValue0[2] = 0x33;
        p.clearValue0[3] = 0x44;
        p.writeMask = 0x5; /* R and B */
        runKernel(36, p, {&dst});
        for (uint32_t y = 11; y < 18; ++y) {
            for (uint32_t x = 3; x < 8; ++x) {
                expect.at(x, y)[0] = 0x11;
                expect.at(x, y)[2] = 0x33;
            }
        }
        EXPECT_EQ(dst.bytes, expect.bytes);
    }
    {
        // Kernel 37 clears two images in one launch, the first from clearValue0 and the second
        // from clearValue1. 17 columns need a second group.
        Image d0(13, VK_FORMAT_R16G16B16A16_UINT, 17, 3),
            d1(14, VK_FORMAT_R16G16B16A16_UINT, 17, 3);
        varno5_blitParams p = blit(0, 0, 17, 3, 0, 0);
        // The clear values are given per 16-bit channel, low half of each word first: w0 becomes
        // 0xCDEF and 0x89AB, and reads back as 0x89ABCDEF from little-endian memory. The four
        // words differ, so swapped words or images would show.
        const uint32_t w0 = 0x89ABCDEFu, w1 = 0x01234567u, w2 = 0xFFFF0000u, w3 = 0x0000FFFFu;
        const uint32_t c0[4] = {w0 & 0xFFFF, w0 >> 16, w1 & 0xFFFF, w1 >> 16};
        const uint32_t c1[4] = {w2 & 0xFFFF, w2 >> 16, w3 & 0xFFFF, w3 >> 16};
        std::memcpy(p.clearValue0, c0, sizeof c0);
        std::memcpy(p.clearValue1, c1, sizeof c1);
        runKernel(37, p, {&d0, &d1});
        for (uint32_t y = 0; y < 3; ++y) {
            for (uint32_t x = 0; x < 17; ++x) {
                uint32_t a[2], b[2];
                std::memcpy(a, d0.at(x, y), 8);
                std::memcpy(b, d1.at(x, y), 8);
                EXPECT_EQ(a[0], w0);
                EXPECT_EQ(a[1], w1);
                EXPECT_EQ(b[0], w2);
                EXPECT_EQ(b[1], w3);
            }
        }
    }
}

TEST(BlitKernelOnLavapipe, PackingKernelsMatchTheFormats) {
    // Kernel 2 into R5G6B5 (a 16-bit integer view), kernel 6 into
    // A2B10G10R10_UINT (a 32-bit one).
    Image src(0, VK_FORMAT_R8G8B8A8_UNORM, 16, 16), dst(13, VK_FORMAT_R16_UINT, 16, 16);
    src.fill(10);
    varno5_blitParams p = blit(16, 16, 16, 16, 16, 16);
    // Selects the 5-6-5 layout, with red in the top five bits.
    p.packing = 3;
    runKernel(2, p, {&src, &dst});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const uint8_t *s = src.at(x, y);
            // Rescales 0..255 to the full range of the field and rounds to nearest: 128 in 5 bits
            // is 15.56, stored as 16. v * 31 / 255 and v * 63 / 255 never fall on an exact half,
            // so there is no tie whose rounding could differ.
            auto q = [](uint8_t v, uint32_t bits) {
                return static_cast<uint32_t>(std::lround(v / 255.0 * ((1u << bits) - 1)));
            };
            EXPECT_EQ(dst.u32(x, y), q(s[0], 5) << 11 | q(s[1], 6) << 5 | q(s[2], 5));
        }
    }
    Image usrc(4, VK_FORMAT_R16G16B16A16_UINT, 16, 16), udst(13, VK_FORMAT_R32_UINT, 16, 16);
    usrc.fill(11);
    runKernel(6, blit(16, 16, 16, 16, 16, 16), {&usrc, &udst});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            uint16_t c[4];
            std::memcpy(c, usrc.at(x, y), 8);
            // Channels saturate before they are packed. Without the min, a value such as 1024
            // would spill into the next channel's bits.
            const uint32_t want =
                std::min<uint32_t>(c[3], 3) << 30 | std::min<uint32_t>(c[2], 1023) << 20 |
                std::min<uint32_t>(c[1], 1023) << 10 | std::min<uint32_t>(c[0], 1023);
            EXPECT_EQ(udst.u32(x, y), want);
        }
    }
}

TEST(BlitKernelOnLavapipe, TwoPartCopiesRoundTrip) {
    Image p0(18, VK_FORMAT_R32G32_UINT, 9, 5), p1(19, VK_FORMAT_R32G32_UINT, 9, 5);
    p0.fill(12);
    p1.fill(13);
    // Twice as wide as a part: the two 64-bit halves of each 128-bit pixel sit side by side, part
    // 0 in column 2x and part 1 in column 2x + 1.
    Image flat(13, VK_FORMAT_R32G32_UINT, 18, 5);
    // The extent counts whole pixels, 9 per row, not the 18 columns written.
    runKernel(29, blit(9, 5, 9, 5, 9, 5), {&p0, &p1, &flat});
    for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t x = 0; x < 9; ++x) {
            EXPECT_EQ(0, std::memcmp(flat.at(2 * x, y), p0.at(x, y), 8));
            EXPECT_EQ(0, std::memcmp(flat.at(2 * x + 1, y), p1.at(x, y), 8));
        }
    }
    // The same bytes under a source binding, since kernel 30 reads at 18 and writes at 13 and 14.
    // Here the source size is 18 columns while the extent stays 9.
    Image back(18, VK_FORMAT_R32G32_UINT, 18, 5);
    back.bytes = flat.bytes;
    Image q0(13, VK_FORMAT_R32G32_UINT, 9, 5), q1(14, VK_FORMAT_R32G32_UINT, 9, 5);
    runKernel(30, blit(9, 5, 9, 5, 18, 5), {&back, &q0, &q1});
    EXPECT_EQ(q0.bytes, p0.bytes);
    EXPECT_EQ(q1.bytes, p1.bytes);
}

TEST(BlitKernelOnLavapipe, ThreeDimensionalBlits) {
    // NEAREST 3D halving on integers: exact.
    Image src(8, VK_FORMAT_R32_UINT, 16, 16, 8), dst(17, VK_FORMAT_R32_UINT, 8, 8, 4);
    src.fill(14);
    varno5_blitParams p = blit(16, 16, 8, 8, 16, 16);
    // blit() sets a depth of one slice, so the third axis has to be filled in separately.
    // runKernel launches one group layer per destination slice, four here.
    p.srcExtent[2] = 8;
    p.dstExtent[2] = 4;
    p.srcSize[2] = 8;
    // Mirrors the slices alone: destination slice 0 has p = 8 - 1 = 7 and reads slice 7, while
    // slice 3 reads slice 1.
    p.invert[2] = 1;
    runKernel(27, p, {&src, &dst});
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                EXPECT_EQ(dst.u32(x, y, z),
                          src.u32(nearest(x, 2, 0, 16, 0, 16), nearest(y, 2, 0, 16, 0, 16),
                                  nearest(z, 2, 1, 8, 0, 8)));
    // LINEAR 3D averaging of constant slices: each destination slice is the
    // mean of the two source slices it straddles.
    Image fsrc(6, VK_FORMAT_R8G8B8A8_UNORM, 4, 4, 4, VK_FILTER_LINEAR);
    Image fdst(15, VK_FORMAT_R8G8B8A8_UNORM, 4, 4, 2);
    // The source slices hold 10, 50, 90 and 130 throughout, so x and y have no influence and one
    // texel per destination slice is enough to check.
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t i = 0; i < 16; ++i)
            std::memset(fsrc.bytes.data() + 4 * (16 * z + i), static_cast<int>(40 * z + 10), 4);
    varno5_blitParams q = blit(4, 4, 4, 4, 4, 4);
    q.srcExtent[2] = 4;
    q.dstExtent[2] = 2;
    q.srcSize[2] = 4;
    q.blitFilter = VK_FILTER_LINEAR;
    runKernel(23, q, {&fsrc, &fdst});
    for (uint32_t z = 0; z < 2; ++z) {
        // Destination slice 0 is centred at depth 1 of 4, midway between the centres of slices 0
        // and 1: (10 + 50) / 2 = 30. Slice 1 gives (90 + 130) / 2 = 110.
        const int want =
            (40 * (2 * static_cast<int>(z)) + 10 + 40 * (2 * static_cast<int>(z) + 1) + 10) / 2;
        EXPECT_NEAR(fdst.at(1, 2, z)[0], want, 1) << z;
    }
}

TEST(BlitKernelOnLavapipe, QueryResultsCopyIn32And64Bits) {
    Image pool(22, VK_FORMAT_R32_UINT, 8, 1);
    // Four 64-bit counts fill the eight pool words. The second does not fit 32 bits, so the high
    // word is tested, and a 32-bit result keeps its low word, 3.
    const uint64_t counts[4] = {5, 0x100000003ull, 0, 77};
    std::memcpy(pool.bytes.data(), counts, sizeof counts);
    struct Case {
        // Flag bit 0 asks for 64-bit results and bit 1 for an availability word after the result;
        // stride is in 32-bit words. Flags 3 with stride 4 give low, high, 1, 0, while flags 2
        // with stride 3 give low, 1 and a word left alone.
        uint32_t flags, stride;
    } cases[] = {{0, 1}, {1, 2}, {3, 4}, {2, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        Image out(13, VK_FORMAT_R32_UINT, 16, 1);
        // A background pattern that shows any write into the gaps between results or past the last
        // one.
        std::fill(out.bytes.begin(), out.bytes.end(), 0xEE);
        Image expect = out;
        varno5_blitParams p = blit(4, 1, 4, 1, 8, 1);
        // The query kernel takes its flags and stride through the clear value fields. The fields
        // that describe partial counts stay zero here, and the pool is then read as one 64-bit
        // count per query.
        p.clearValue0[0] = c.flags;
        p.clearValue0[1] = c.stride;
        runKernel(35, p, {&pool, &out});
        for (uint32_t q = 0; q < 4; ++q) {
            uint32_t at = q * c.stride;
            const uint32_t lo = static_cast<uint32_t>(counts[q]),
                           hi = static_cast<uint32_t>(counts[q] >> 32);
            std::memcpy(expect.at(at++, 0), &lo, 4);
            if (c.flags & 1)
                std::memcpy(expect.at(at++, 0), &hi, 4);
            if (c.flags & 2) {
                const uint32_t one = 1, zero = 0;
                std::memcpy(expect.at(at++, 0), &one, 4);
                if (c.flags & 1)
                    std::memcpy(expect.at(at, 0), &zero, 4);
            }
        }
        EXPECT_EQ(out.bytes, expect.bytes);
    }
}

} // namespace

namespace {

// Partial counts of G blocks per query, K counts at the start of each block
// of B words: each query's result is the 64-bit sum of its G x K counts
// (carries into the high word), the words after K in a block are not read.
TEST(BlitKernelOnLavapipe, QueryPartialsAreSummedInto64Bits) {
    // gpus is the G, cores the K and blockWords the B of the comment above; blockWords must be at
    // least cores.
    struct Layout {
        uint32_t gpus, cores, blockWords;
    } layouts[] = {{1, 1, 1}, {1, 3, 4}, {2, 3, 4}, {2, 8, 8}};
    constexpr uint32_t kQueries = 3;
    for (const Layout &l : layouts) {
        SCOPED_TRACE(std::to_string(l.gpus) + "x" + std::to_string(l.cores));
        const uint32_t words = kQueries * l.gpus * l.blockWords;
        Image pool(22, VK_FORMAT_R32_UINT, words, 1);
        std::vector<uint32_t> w(words);
        // Summed in 64 bits as the reference. With two blocks of three counts, query 1 adds six
        // values just above 0xF0000000, which gives a high word of 5.
        std::vector<uint64_t> sums(kQueries, 0);
        for (uint32_t i = 0; i < words; ++i) {
            // The blocks of one query lie next to each other. For {2, 3, 4} a query takes 8 words:
            // word 13 is in query 1 at place 1 of its block, a count, while word 7 is at place 3
            // and is junk.
            const uint32_t q = i / (l.gpus * l.blockWords);
            const bool partial = i % l.blockWords < l.cores;
            /* Big counts in query 1 carry into the high word; words past
             * the K partials of a block hold junk the sum must skip. */
            w[i] = partial ? (q == 1 ? 0xF0000000u + i : 1000u * q + i) : 0xDEAD0000u + i;
            if (partial)
                sums[q] += w[i];
        }
        std::memcpy(pool.bytes.data(), w.data(), 4u * words);
        for (uint32_t flags : {0u, 1u}) {
            Image out(13, VK_FORMAT_R32_UINT, 8, 1);
            std::fill(out.bytes.begin(), out.bytes.end(), 0xEE);
            Image expect = out;
            varno5_blitParams p = blit(kQueries, 1, kQueries, 1, words, 1);
            p.clearValue0[0] = flags;
            // The stride stays at 2 for both flag values, so with flags 0 the second word of each
            // result must keep its 0xEE bytes.
            p.clearValue0[1] = 2;
            p.clearValue0[2] = l.cores;
            p.clearValue0[3] = l.gpus;
            p.clearValue1[0] = l.blockWords;
            runKernel(35, p, {&pool, &out});
            for (uint32_t q = 0; q < kQueries; ++q) {
                const uint32_t lo = static_cast<uint32_t>(sums[q]),
                               hi = static_cast<uint32_t>(sums[q] >> 32);
                std::memcpy(expect.at(2 * q, 0), &lo, 4);
                if (flags & 1)
                    std::memcpy(expect.at(2 * q + 1, 0), &hi, 4);
            }
            EXPECT_EQ(out.bytes, expect.bytes) << "flags " << flags;
        }
    }
}

} // namespace
