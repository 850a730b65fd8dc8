// Compute blits recorded by vkCmdBlitImage and run by the simulated GPU:
// the source is sampled through the texture descriptor the driver builds,
// the destination written as a storage image; results against a CPU
// reference, and the words of the texture source against their fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gpu_hw.h"
#include "kal_shader_core.h"
#include "varno5_blit_kernel.h"
#include "varno5_blit_kernel_tex.h"
#include "varno5_blt.h"
#include "varno5_blt_fixture.h"
#include "varno5_compute_path.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_image.h"
#include "qx_chip_feature.h"

void __vk_CmdCopyImage(VkCommandBuffer, VkImage, VkImageLayout, VkImage, VkImageLayout, uint32_t,
                       const VkImageCopy *);
void __vk_CmdBlitImage(VkCommandBuffer, VkImage, VkImageLayout, VkImage, VkImageLayout, uint32_t,
                       const VkImageBlit *, VkFilter);

namespace {

using icdtest::BltRecording;

class ComputeBlit : public BltRecording {
  protected:
    qxsCHIP_FEATURE_RECORD row{};
    const qxsCHIP_FEATURE_RECORD *own = nullptr;

    void SetUp() override {
        BltRecording::SetUp();
        kal_shader_core_testctl_reset();
        own = dev()->row3d;
        std::memcpy(&row, own, sizeof row);
        dev()->row3d = &row;
    }
    void TearDown() override {
        dev()->row3d = own;
        BltRecording::TearDown();
    }
    /* The classic descriptor layout, or the Ext layout (feature 0x230.2). */
    void layout(bool ext) {
        auto *b = reinterpret_cast<unsigned char *>(&row);
        if (ext)
            b[0x230] |= 1u << 2;
        else
            b[0x230] &= static_cast<unsigned char>(~(1u << 2));
    }
    __vkCommandBuffer *cbObj() const { return __vk_FromHandle<__vkCommandBuffer>(cb); }

    /* Linear RGBA8 image of random texels. */
    Img source(VkFormat format, uint32_t w, uint32_t h, uint32_t seed) {
        Img i = image(format, w, h, VK_IMAGE_TILING_LINEAR);
        std::mt19937 rng(seed);
        const __vkImageLevel &lv = i.image->levels[0];
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < 4 * w; ++x)
                i.bytes[lv.levelOffset + y * lv.rowPitch + x] = static_cast<unsigned char>(rng());
        return i;
    }
    static const unsigned char *texel(const Img &i, uint32_t x, uint32_t y) {
        const __vkImageLevel &lv = i.image->levels[0];
        return i.bytes + lv.levelOffset + y * lv.rowPitch + 4 * x;
    }
};

struct NearestCase {
    const char *name;
    int32_t s0x, s0y, s1x, s1y; // source corners (a mirror when reversed)
    int32_t d0x, d0y, d1x, d1y;
};

// NEAREST blits: scaled down and up, mirrored on either axis, with offsets.
// Each destination texel takes the source texel under its centre.
TEST_F(ComputeBlit, NearestBlitsMatchTheTexelUnderEachCentre) {
    const NearestCase cases[] = {
        {"half", 0, 0, 32, 16, 0, 0, 16, 8},
        {"double", 2, 3, 10, 9, 1, 1, 17, 13},
        {"mirror x", 16, 0, 0, 16, 0, 0, 16, 16},
        {"mirror y, offsets", 4, 14, 20, 2, 3, 2, 11, 14},
    };
    for (bool ext : {false, true})
        for (const NearestCase &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(ext ? "Ext layout" : "classic layout");
            layout(ext);
            kal_shader_core_testctl_reset();
            Img src = source(VK_FORMAT_R8G8B8A8_UNORM, 32, 16, 7);
            Img dst = image(VK_FORMAT_R8G8B8A8_UNORM, 20, 16, VK_IMAGE_TILING_LINEAR);
            std::vector<unsigned char> before(dst.bytes, dst.bytes + dst.image->memorySize);
            VkImageBlit r{};
            r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            r.srcOffsets[0] = {c.s0x, c.s0y, 0};
            r.srcOffsets[1] = {c.s1x, c.s1y, 1};
            r.dstOffsets[0] = {c.d0x, c.d0y, 0};
            r.dstOffsets[1] = {c.d1x, c.d1y, 1};
            begin();
            __vk_CmdBlitImage(cb, src.handle, VK_IMAGE_LAYOUT_GENERAL, dst.handle,
                              VK_IMAGE_LAYOUT_GENERAL, 1, &r, VK_FILTER_NEAREST);
            ASSERT_EQ(cbObj()->recordedResult, VK_SUCCESS);
            submit();
            EXPECT_GE(kal_shader_core_testctl_launches(), 1u);
            ASSERT_EQ(kal_shader_core_testctl_unmapped(), 0u)
                << kal_shader_core_testctl_last_error();
            const __vkImageLevel &lv = dst.image->levels[0];
            const double sx = double(c.s1x - c.s0x) / (c.d1x - c.d0x);
            const double sy = double(c.s1y - c.s0y) / (c.d1y - c.d0y);
            for (uint32_t y = 0; y < 16; ++y) {
                for (uint32_t x = 0; x < 20; ++x) {
                    const unsigned char *got = dst.bytes + lv.levelOffset + y * lv.rowPitch + 4 * x;
                    const bool inside =
                        int(x) >= c.d0x && int(x) < c.d1x && int(y) >= c.d0y && int(y) < c.d1y;
                    const unsigned char *want = &before[lv.levelOffset + y * lv.rowPitch + 4 * x];
                    if (inside) {
                        const auto fx =
                            static_cast<int32_t>(std::floor(c.s0x + (x - c.d0x + 0.5) * sx));
                        const auto fy =
                            static_cast<int32_t>(std::floor(c.s0y + (y - c.d0y + 0.5) * sy));
                        want = texel(src, static_cast<uint32_t>(fx), static_cast<uint32_t>(fy));
                    }
                    ASSERT_EQ(std::memcmp(got, want, 4), 0)
                        << "texel " << x << "," << y << (inside ? " inside" : " outside");
                }
            }
        }
}

// LINEAR 2:1 reduction of RGBA8: each destination texel is the mean of a
// 2x2 source quad (within one unit for the rounding of the filter).
TEST_F(ComputeBlit, LinearHalvingAveragesQuads) {
    for (bool ext : {false, true}) {
        SCOPED_TRACE(ext ? "Ext layout" : "classic layout");
        layout(ext);
        kal_shader_core_testctl_reset();
        Img src = source(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 3);
        Img dst = image(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, VK_IMAGE_TILING_LINEAR);
        VkImageBlit r{};
        r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.srcOffsets[1] = {16, 16, 1};
        r.dstOffsets[1] = {8, 8, 1};
        begin();
        __vk_CmdBlitImage(cb, src.handle, VK_IMAGE_LAYOUT_GENERAL, dst.handle,
                          VK_IMAGE_LAYOUT_GENERAL, 1, &r, VK_FILTER_LINEAR);
        ASSERT_EQ(cbObj()->recordedResult, VK_SUCCESS);
        submit();
        ASSERT_EQ(kal_shader_core_testctl_unmapped(), 0u) << kal_shader_core_testctl_last_error();
        const __vkImageLevel &lv = dst.image->levels[0];
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                for (uint32_t ch = 0; ch < 4; ++ch) {
                    const int sum =
                        texel(src, 2 * x, 2 * y)[ch] + texel(src, 2 * x + 1, 2 * y)[ch] +
                        texel(src, 2 * x, 2 * y + 1)[ch] + texel(src, 2 * x + 1, 2 * y + 1)[ch];
                    const int got = dst.bytes[lv.levelOffset + y * lv.rowPitch + 4 * x + ch];
                    EXPECT_NEAR(got, sum / 4.0, 1.0) << x << "," << y << " channel " << ch;
                }
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    }
}

// Texture-source edge cases: a NEAREST blit of an sRGB image sets the
// border word 5 and sampler control 0x20A292 and the source-sRGB flag; a
// D24S8 source reads through the RGBA8 row; a raw BC1 source rounds its
// offset down to blocks and counts its extent in blocks; a source format
// without a texture row is refused with nothing written.
TEST_F(ComputeBlit, TextureSourceFieldsAndWords) {
    Img srgb = image(VK_FORMAT_R8G8B8A8_SRGB, 16, 16, VK_IMAGE_TILING_LINEAR);
    Img plain = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_LINEAR);
    Img bc1 = image(VK_FORMAT_BC1_RGB_UNORM_BLOCK, 16, 16, VK_IMAGE_TILING_LINEAR);
    begin();
    __vkTransferLocation s{}, d{};
    s.kind = d.kind = __VK_TRANSFER_IMAGE;
    s.aspectMask = d.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    s.image = srgb.image;
    d.image = plain.image;
    s.width = d.width = s.height = d.height = 8;
    s.depth = d.depth = 1;

    varno5_blitParams p{};
    p.writeMask = 15;
    p.srcFormat = VK_FORMAT_R8G8B8A8_SRGB;
    varno5_blitTexture t{};
    ASSERT_EQ(varno5_blitSourceTexture(cbObj(), &s, &d, VK_FILTER_NEAREST, &p, &t), VK_SUCCESS);
    EXPECT_EQ(p.srcSRGB, 1u);
    EXPECT_EQ(t.filterCode, 1u);
    EXPECT_EQ(t.count, 1u);
    EXPECT_EQ(t.address[0], static_cast<uint32_t>(srgb.image->memory->gpuAddress));
    // Sampler control of the NEAREST sRGB case.
    EXPECT_EQ((t.linearLevel != 0 ? 0xA08092u : 0x208092u) | t.filterCode << 9 | t.filterCode << 13,
              0x20A292u);
    uint32_t block[64];
    varno5_blitClassicBlock(&t, &p, 0, block);
    EXPECT_EQ(block[0], t.address[0]);
    EXPECT_EQ(block[HW_TXD_SIZE_INDEX], hw_txd_size_height(16) | hw_txd_size_width(16));
    EXPECT_EQ(block[HW_TXD_STRIDE_INDEX],
              hw_txd_stride_pitch(static_cast<uint32_t>(srgb.image->levels[0].rowPitch)));
    EXPECT_EQ(hw_txd_control_tiling_get(block[HW_TXD_CONTROL_INDEX]), HW_TXD_CONTROL_TILING_LINEAR);

    varno5_blitParams q{};
    q.srcFormat = VK_FORMAT_D24_UNORM_S8_UINT;
    s.image = plain.image;
    ASSERT_EQ(varno5_blitSourceTexture(cbObj(), &s, &d, VK_FILTER_NEAREST, &q, &t), VK_SUCCESS);
    EXPECT_EQ(t.hwFormat & 0x3F1Fu, 0x09u) << "read through the R8G8B8A8_UNORM row";

    varno5_blitParams raw{};
    raw.raw = 1;
    raw.srcFormat = VK_FORMAT_R16G16B16A16_UINT;
    s.image = bc1.image;
    s.x = 5;
    s.y = 9;
    s.width = s.height = 10;
    ASSERT_EQ(varno5_blitSourceTexture(cbObj(), &s, &d, VK_FILTER_NEAREST, &raw, &t), VK_SUCCESS);
    EXPECT_EQ(raw.srcOffset[0], 1) << "in blocks, like the extent";
    EXPECT_EQ(raw.srcOffset[1], 2);
    EXPECT_EQ(raw.srcExtent[0], 3u);
    EXPECT_EQ(raw.srcExtent[1], 3u);
    EXPECT_EQ(raw.srcSize[0], 4u);

    varno5_blitParams none{};
    none.srcFormat = VK_FORMAT_R64_UINT;
    uint32_t words[64] = {};
    uint32_t *cursor = words;
    varno5_computeBlitSlot slot{};
    EXPECT_EQ(
        varno5_program_blit_src_tex(cbObj(), &slot, &cursor, &s, &d, VK_FILTER_NEAREST, 0, &none),
        VK_ERROR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(cursor, words);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

} // namespace

namespace {

// A copy between BC1 images, which the BLT engine hands over to the
// compute path: the blocks of the region move unchanged, on both layouts;
// blocks outside keep their bytes.
TEST_F(ComputeBlit, BlockCompressedCopyMovesWholeBlocks) {
    for (bool ext : {false, true}) {
        SCOPED_TRACE(ext ? "Ext layout" : "classic layout");
        layout(ext);
        kal_shader_core_testctl_reset();
        Img src = image(VK_FORMAT_BC1_RGB_UNORM_BLOCK, 16, 16, VK_IMAGE_TILING_LINEAR);
        Img dst = image(VK_FORMAT_BC1_RGB_UNORM_BLOCK, 16, 16, VK_IMAGE_TILING_LINEAR);
        const __vkImageLevel &sl = src.image->levels[0], &dl = dst.image->levels[0];
        ASSERT_EQ(sl.rowPitch, 4u * 8u) << "a row of four 8-byte blocks";
        std::mt19937 rng(5);
        for (uint32_t i = 0; i < 4 * sl.rowPitch; ++i)
            src.bytes[sl.levelOffset + i] = static_cast<unsigned char>(rng());
        std::vector<unsigned char> expect(dst.bytes + dl.levelOffset,
                                          dst.bytes + dl.levelOffset + 4 * dl.rowPitch);
        // Texels (4, 8) .. (11, 15) into (0, 4): blocks (1..2, 2..3) to (0..1, 1..2).
        for (uint32_t by = 0; by < 2; ++by)
            std::memcpy(&expect[(1 + by) * dl.rowPitch],
                        src.bytes + sl.levelOffset + (2 + by) * sl.rowPitch + 8, 16);
        VkImageCopy r{};
        r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.srcOffset = {4, 8, 0};
        r.dstOffset = {0, 4, 0};
        r.extent = {8, 8, 1};
        begin();
        __vk_CmdCopyImage(cb, src.handle, VK_IMAGE_LAYOUT_GENERAL, dst.handle,
                          VK_IMAGE_LAYOUT_GENERAL, 1, &r);
        ASSERT_EQ(cbObj()->recordedResult, VK_SUCCESS);
        submit();
        EXPECT_EQ(kal_shader_core_testctl_launches(), 1u);
        ASSERT_EQ(kal_shader_core_testctl_unmapped(), 0u) << kal_shader_core_testctl_last_error();
        for (uint32_t by = 0; by < 4; ++by)
            for (uint32_t bx = 0; bx < 4; ++bx)
                EXPECT_EQ(std::memcmp(dst.bytes + dl.levelOffset + by * dl.rowPitch + 8 * bx,
                                      &expect[by * dl.rowPitch + 8 * bx], 8),
                          0)
                    << "block " << bx << "," << by;
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    }
}

} // namespace

namespace {

class ComputeBlit3D : public ComputeBlit {
  protected:
    Img image3D(uint32_t w, uint32_t h, uint32_t d) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = VK_IMAGE_TYPE_3D;
        ci.format = VK_FORMAT_R8G8B8A8_UNORM;
        ci.extent = {w, h, d};
        ci.mipLevels = 1;
        ci.arrayLayers = 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_LINEAR;
        ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        Img out{};
        EXPECT_EQ(__vk_CreateImage(device, &ci, nullptr, &out.handle), VK_SUCCESS);
        images.push_back(out.handle);
        out.image = __vk_FromHandle<__vkImage>(out.handle);
        VkDeviceMemory mem;
        out.bytes = memory(out.image->memorySize, &mem, 0x5A);
        EXPECT_EQ(__vk_BindImageMemory(device, out.handle, mem, 0), VK_SUCCESS);
        return out;
    }
    static unsigned char *at(const Img &i, uint32_t x, uint32_t y, uint32_t z) {
        const __vkImageLevel &lv = i.image->levels[0];
        return i.bytes + lv.levelOffset + z * lv.sliceSize + y * lv.rowPitch + 4 * x;
    }
};

// 3D-to-3D blits go slice by slice: each destination slice takes the
// source slice under its centre (shifted, mirrored or scaled in z), scaled
// in x and y (NEAREST); on both layouts.
TEST_F(ComputeBlit3D, SliceBySliceBlitsTakeTheSliceUnderEachCentre) {
    for (bool ext : {false, true}) {
        SCOPED_TRACE(ext ? "Ext layout" : "classic layout");
        layout(ext);
        kal_shader_core_testctl_reset();
        Img src = image3D(8, 8, 4), dst = image3D(4, 4, 4);
        std::mt19937 rng(17);
        for (uint32_t z = 0; z < 4; ++z)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    for (uint32_t c = 0; c < 4; ++c)
                        at(src, x, y, z)[c] = static_cast<unsigned char>(rng());
        struct Case {
            const char *name;
            int32_t sz0, sz1, dz0, dz1;
        } cases[] = {{"shifted slices", 1, 4, 0, 3},
                     {"mirrored depth", 4, 0, 0, 4},
                     {"depth scaled down", 0, 3, 0, 2}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            VkImageBlit r{};
            r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            r.srcOffsets[0] = {0, 0, c.sz0};
            r.srcOffsets[1] = {8, 8, c.sz1};
            r.dstOffsets[0] = {0, 0, c.dz0};
            r.dstOffsets[1] = {4, 4, c.dz1};
            begin();
            __vk_CmdBlitImage(cb, src.handle, VK_IMAGE_LAYOUT_GENERAL, dst.handle,
                              VK_IMAGE_LAYOUT_GENERAL, 1, &r, VK_FILTER_NEAREST);
            ASSERT_EQ(cbObj()->recordedResult, VK_SUCCESS);
            submit();
            ASSERT_EQ(kal_shader_core_testctl_unmapped(), 0u)
                << kal_shader_core_testctl_last_error();
            const double sz = double(c.sz1 - c.sz0) / (c.dz1 - c.dz0);
            for (int32_t z = c.dz0; z < c.dz1; ++z) {
                const auto fz = static_cast<uint32_t>(std::floor(c.sz0 + (z - c.dz0 + 0.5) * sz));
                for (uint32_t y = 0; y < 4; ++y)
                    for (uint32_t x = 0; x < 4; ++x)
                        ASSERT_EQ(std::memcmp(at(dst, x, y, static_cast<uint32_t>(z)),
                                              at(src, 2 * x + 1, 2 * y + 1, fz), 4),
                                  0)
                            << "texel " << x << "," << y << "," << z;
            }
            ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        }
    }
}

} // namespace

namespace {

// A LINEAR 3D blit from a single-part source samples slice s and the slice
// above it, mixed by the weight the core gives (mirrored or not: the core
// counts slices from the source's first); at the level's last slice both
// are that slice and the weight is 0. NEAREST samples one.
TEST_F(ComputeBlit3D, LinearSlicesSampleTheSliceAndTheOneAbove) {
    Img src = image3D(8, 8, 4), dst = image3D(8, 8, 4);
    const uint32_t base =
        static_cast<uint32_t>(src.image->memory->gpuAddress + src.image->levels[0].levelOffset);
    const uint32_t slice = static_cast<uint32_t>(src.image->levels[0].sliceSize);
    struct Case {
        VkFilter filter;
        uint32_t invertZ, s;
        float weight;
        uint32_t count, first, second;
        float paramWeight;
    } cases[] = {
        {VK_FILTER_LINEAR, 0, 1, 0.25f, 2, base + slice, base + 2 * slice, 0.25f},
        {VK_FILTER_LINEAR, 1, 2, 0.75f, 2, base + 2 * slice, base + 3 * slice, 0.75f},
        {VK_FILTER_LINEAR, 0, 3, 0.5f, 2, base + 3 * slice, base + 3 * slice, 0.0f},
        {VK_FILTER_NEAREST, 0, 1, 0.5f, 1, base + slice, 0, 0.0f},
    };
    begin();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s);
        __vkTransferLocation s{}, d{};
        s.kind = d.kind = __VK_TRANSFER_IMAGE;
        s.aspectMask = d.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        s.image = src.image;
        d.image = dst.image;
        s.width = s.height = d.width = d.height = 8;
        s.depth = 4;
        d.depth = 2;
        s.slice = c.s;
        s.sliceWeight = c.weight;
        varno5_blitParams p{};
        p.srcFormat = VK_FORMAT_R8G8B8A8_UNORM;
        p.blit3DImage = 1;
        p.invert[2] = c.invertZ;
        varno5_blitTexture t{};
        ASSERT_EQ(varno5_blitSourceTexture(cbObj(), &s, &d, c.filter, &p, &t), VK_SUCCESS);
        EXPECT_EQ(t.count, c.count);
        EXPECT_EQ(t.address[0], c.first);
        if (c.count == 2) {
            EXPECT_EQ(t.address[1], c.second);
        }
        EXPECT_FLOAT_EQ(p.sliceWeight, c.paramWeight);
        uint32_t block[64];
        varno5_blitClassicBlock(&t, &p, 0, block);
        EXPECT_EQ(hw_txd_control_type_get(block[HW_TXD_CONTROL_INDEX]), 2u)
            << "a slice is sampled as a 2D texture";
    }
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

} // namespace

namespace {

struct Load {
    uint32_t reg, value;
};

/* The single-register loads of a word stream. */
std::vector<Load> loadsOf(const uint32_t *w, const uint32_t *end) {
    std::vector<Load> out;
    for (; w + 1 < end; w += 2)
        out.push_back({w[0] & 0xFFFFu, w[1]});
    return out;
}

// The classic registers of a NEAREST sRGB source at unit 4 (bank 1):
// descriptor address, control 0x20A292, border and sRGB 5, LOD range,
// bias, anisotropy, extra, then the load command; the Ext layout writes
// only the unit-extra register and enters the blocks in the tables.
TEST_F(ComputeBlit, SourceRegistersOfBothLayouts) {
    Img srgb = image(VK_FORMAT_R8G8B8A8_SRGB, 16, 16, VK_IMAGE_TILING_LINEAR);
    Img plain = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_LINEAR);
    begin();
    __vkTransferLocation s{}, d{};
    s.kind = d.kind = __VK_TRANSFER_IMAGE;
    s.aspectMask = d.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    s.image = srgb.image;
    d.image = plain.image;
    s.width = d.width = s.height = d.height = 8;
    s.depth = d.depth = 1;
    varno5_computeBlitSlot slot{};
    slot.resources[VARNO5_BLIT_RES_SAMPLER0] = {1, 4};
    for (bool ext : {false, true}) {
        SCOPED_TRACE(ext ? "Ext layout" : "classic layout");
        varno5_blitParams p{};
        p.srcFormat = VK_FORMAT_R8G8B8A8_SRGB;
        uint32_t words[64] = {};
        uint32_t *cursor = words;
        const VkResult r = ext ? varno5_program_blit_src_texExt(cbObj(), &slot, &cursor, &s, &d,
                                                                VK_FILTER_NEAREST, 0, &p)
                               : varno5_program_blit_src_tex(cbObj(), &slot, &cursor, &s, &d,
                                                             VK_FILTER_NEAREST, 0, &p);
        ASSERT_EQ(r, VK_SUCCESS);
        EXPECT_EQ(p.srcSRGB, 1u);
        const std::vector<Load> loads = loadsOf(words, cursor);
        if (ext) {
            ASSERT_EQ(loads.size(), 1u);
            EXPECT_EQ(loads[0].reg, HW_SH_TX1_EXTRA + 4);
            EXPECT_EQ(loads[0].value, 0u);
            EXPECT_NE(cbObj()->chip->texDescTable, nullptr) << "the block is in the table";
            continue;
        }
        ASSERT_EQ(loads.size(), 8u);
        const uint32_t regs[8] = {
            HW_SH_TX1_ADDRESS + 4, HW_SH_TX1_CONTROL + 4, HW_SH_TX1_BORDER + 4, HW_SH_TX1_LOD + 4,
            HW_SH_TX1_BIAS + 4,    HW_SH_TX1_ANISO + 4,   HW_SH_TX1_EXTRA + 4,  HW_SH_DESC_FLUSH};
        const uint32_t values[8] = {0, 0x20A292u, 5, 0xFFF, 0, 0, 0, 4u | 0x20000000u};
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(loads[i].reg, regs[i]) << i;
            if (i != 0) {
                EXPECT_EQ(loads[i].value, values[i]) << i;
            }
        }
        EXPECT_NE(loads[0].value, 0u) << "the block's GPU address";
    }
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

// A buffer-to-image transfer chooses a copy kernel that reads the buffer as
// a storage image; the copy runs and writes exactly its texel.
TEST_F(ComputeBlit, BufferToImageCopyRunsTheCopyKernel) {
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, VK_IMAGE_TILING_LINEAR);
    Buf buf = buffer(1024, 0);
    const unsigned char texel[4] = {0x12, 0x34, 0x56, 0x78};
    std::memcpy(buf.bytes, texel, 4);
    std::vector<unsigned char> want(img.bytes, img.bytes + img.image->memorySize);
    const __vkImageLevel &lv = img.image->levels[0];
    std::memcpy(want.data() + lv.levelOffset + 3 * lv.rowPitch + 2 * 4, texel, 4);
    begin();
    __vkTransferLocation s{}, d{};
    s.kind = __VK_TRANSFER_BUFFER;
    s.buffer = __vk_FromHandle<__vkBuffer>(buf.handle);
    d.kind = __VK_TRANSFER_IMAGE;
    d.image = img.image;
    d.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    d.x = 2;
    d.y = 3;
    d.width = d.height = d.depth = 1;
    EXPECT_EQ(varno5_computeBlit(cbObj(), &s, &d, 0, nullptr, VK_FILTER_NEAREST, 0), VK_SUCCESS);
    submit();
    EXPECT_EQ(std::vector<unsigned char>(img.bytes, img.bytes + img.image->memorySize), want);
}

} // namespace

VkResult varno5_program_blit_dst_img(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const __vkTransferLocation *src,
                                     const __vkTransferLocation *dst, uint32_t describe,
                                     varno5_blitParams *params);

VkResult varno5_program_clear_dst_img(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                      uint32_t **cursor, const __vkTransferLocation *src,
                                      const __vkTransferLocation *dst, uint32_t describe,
                                      varno5_blitParams *params);

namespace {

// The blit destination: an sRGB source blitted into B8G8R8A8_SRGB writes
// the destination through B8G8R8A8_UNORM (the kernel encodes), with its
// offsets and extent; one 6-word storage load at the destination entry.
TEST_F(ComputeBlit, DestinationOfAnSrgbBlit) {
    Img src = image(VK_FORMAT_R8G8B8A8_SRGB, 16, 16, VK_IMAGE_TILING_LINEAR);
    Img dst = image(VK_FORMAT_B8G8R8A8_SRGB, 16, 16, VK_IMAGE_TILING_LINEAR);
    begin();
    __vkTransferLocation s{}, d{};
    s.kind = d.kind = __VK_TRANSFER_IMAGE;
    s.aspectMask = d.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    s.image = src.image;
    d.image = dst.image;
    s.width = s.height = 16;
    d.x = 3;
    d.y = 2;
    d.width = 9;
    d.height = 7;
    s.depth = d.depth = 1;
    varno5_computeBlitSlot slot{};
    slot.resources[VARNO5_BLIT_RES_DST_IMAGE0] = {1, 9};
    varno5_blitParams p{};
    p.srcSRGB = 1;
    p.dstFormat = VK_FORMAT_B8G8R8A8_SRGB;
    ASSERT_EQ(varno5_program_blit_dst_img(cbObj(), &slot, nullptr, &s, &d, 1, &p), VK_SUCCESS);
    EXPECT_EQ(p.dstListFormat, static_cast<uint32_t>(VK_FORMAT_B8G8R8A8_UNORM));
    EXPECT_EQ(p.dstOffset[0], 3);
    EXPECT_EQ(p.dstOffset[1], 2);
    EXPECT_EQ(p.dstExtent[0], 9u);
    EXPECT_EQ(p.dstExtent[1], 7u);
    uint32_t words[16] = {};
    uint32_t *cursor = words;
    ASSERT_EQ(varno5_program_blit_dst_img(cbObj(), &slot, &cursor, &s, &d, 0, &p), VK_SUCCESS);
    ASSERT_EQ(cursor - words, 6);
    EXPECT_EQ(words[0] & 0xFFFF0000u, 0x08040000u);
    EXPECT_EQ(words[1], static_cast<uint32_t>(dst.image->memory->gpuAddress));
    EXPECT_EQ(words[5], 0xDEADBEEFu);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

// The storage views the compute transfers make of an image keep the format
// the transfer chose. Chips without feature 0x229.2 read mutable 8-bit RGBA
// images (and mutable B8G8R8A8_SRGB ones) in a view's own format, so a
// view made with the image's format turned a copy's R16G16_UINT into
// R8G8B8A8_UNORM (the kernel's integer stores were lost) and an sRGB blit
// destination into a storage image of an sRGB format. Which images keep
// their own byte order follows the same rule (B8G8R8A8_SRGB is kept in its
// own order anyway).
TEST_F(ComputeBlit, TransferViewsOfMutableImagesKeepTheChosenFormat) {
    constexpr uint32_t kR16G16Uint = VK_FORMAT_R16G16_UINT;
    struct Case {
        const char *name;
        VkFormat format;
        bool mutableFormat, keepsRgba8; /* keepsRgba8: feature 0x229.2 */
        uint32_t copy;                  /* the transfer's format, source and destination */
        uint32_t srcSRGB;               /* an sRGB source blitted into the destination */
        uint32_t wantView, wantOwnOrder;
        bool optimal; /* else linear */
    };
    const Case cases[] = {
        {"mutable RGBA8, raw copy", VK_FORMAT_R8G8B8A8_UNORM, true, false, kR16G16Uint, 0,
         kR16G16Uint, VK_FORMAT_R8G8B8A8_UNORM, false},
        {"mutable RGBA8 sRGB, sRGB blit", VK_FORMAT_R8G8B8A8_SRGB, true, false,
         VK_FORMAT_R8G8B8A8_SRGB, 1, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB, false},
        {"mutable BGRA8 sRGB, raw copy", VK_FORMAT_B8G8R8A8_SRGB, true, false, kR16G16Uint, 0,
         kR16G16Uint, 0, false},
        {"mutable BGRA8, raw copy", VK_FORMAT_B8G8R8A8_UNORM, true, false, kR16G16Uint, 0,
         kR16G16Uint, 0, false},
        {"RGBA8 not mutable, raw copy", VK_FORMAT_R8G8B8A8_UNORM, false, false, kR16G16Uint, 0,
         kR16G16Uint, 0, true},
        /* The application maps a linear image's memory: it keeps its own
         * order, mutable or not. */
        {"linear RGBA8 not mutable, raw copy", VK_FORMAT_R8G8B8A8_UNORM, false, false, kR16G16Uint,
         0, kR16G16Uint, VK_FORMAT_R8G8B8A8_UNORM, false},
        {"linear RGBA8 sRGB not mutable, sRGB blit", VK_FORMAT_R8G8B8A8_SRGB, false, false,
         VK_FORMAT_R8G8B8A8_SRGB, 1, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB, false},
        {"mutable RGBA8 on a chip with RGBA8 storage", VK_FORMAT_R8G8B8A8_UNORM, true, true,
         kR16G16Uint, 0, kR16G16Uint, 0, false},
    };
    auto *b = reinterpret_cast<unsigned char *>(&row);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.keepsRgba8)
            b[0x229] |= 1u << 2;
        else
            b[0x229] &= static_cast<unsigned char>(~(1u << 2));
        const VkImageTiling tiling = c.optimal ? VK_IMAGE_TILING_OPTIMAL : VK_IMAGE_TILING_LINEAR;
        Img src = image(c.format, 16, 16, tiling);
        Img dst = image(c.format, 16, 16, tiling);
        /* Linear transfer-only images are laid out alike with or without
         * the flag: only the transfers read it. */
        if (c.mutableFormat) {
            src.image->createInfo.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
            dst.image->createInfo.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
        }
        EXPECT_EQ(varno5_keptOwnOrder(dev(), dst.image), c.wantOwnOrder);
        __vkTransferLocation s{}, d{};
        s.kind = d.kind = __VK_TRANSFER_IMAGE;
        s.aspectMask = d.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        s.image = src.image;
        d.image = dst.image;
        s.width = d.width = s.height = d.height = 8;
        s.depth = d.depth = 1;
        varno5_computeBlitSlot slot{};
        varno5_blitParams p{};
        p.srcFormat = p.dstFormat = c.copy;
        p.srcSRGB = c.srcSRGB;
        ASSERT_EQ(varno5_program_blit_dst_img(cbObj(), &slot, nullptr, &s, &d, 1, &p), VK_SUCCESS);
        EXPECT_EQ(p.dstListFormat, c.wantView);
        if (c.srcSRGB == 0) {
            ASSERT_EQ(varno3_program_copy_src_img(cbObj(), &slot, nullptr, &s, &d,
                                                  VK_FILTER_NEAREST, 1, &p),
                      VK_SUCCESS);
            EXPECT_EQ(p.srcListFormat, c.copy);
        }
        /* A compute clear writes the packed value through the integer
         * view of its texel size. */
        varno5_blitParams q{};
        ASSERT_EQ(varno5_program_clear_dst_img(cbObj(), &slot, nullptr, nullptr, &d, 1, &q),
                  VK_SUCCESS);
        EXPECT_EQ(q.dstListFormat, static_cast<uint32_t>(VK_FORMAT_R8G8B8A8_UINT));
    }
}

// A raw copy between two 8-bit four-channel images, each kept in its own
// format's byte order, moves the bits unchanged: the engines copy both
// sides in the destination's format. A8B8G8R8 packs red in its lowest
// byte, so its memory is red first: copies between it and B8G8R8A8 were
// converted (red and blue exchanged) on every engine.
TEST_F(ComputeBlit, RawCopiesBetweenByteOrdersKeepTheBits) {
    struct Case {
        VkFormat src, dst;
        uint32_t want; /* the format both sides are copied in; 0: no change */
    };
    const Case cases[] = {
        {VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
        {VK_FORMAT_A8B8G8R8_SRGB_PACK32, VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB},
        {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_A8B8G8R8_SRGB_PACK32, VK_FORMAT_A8B8G8R8_SRGB_PACK32},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 0},
        {VK_FORMAT_R32_UINT, VK_FORMAT_B8G8R8A8_UNORM, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.src) + " into " + std::to_string(c.dst));
        /* Linear transfer-only images keep their own formats. */
        Img src = image(c.src, 8, 8, VK_IMAGE_TILING_LINEAR);
        Img dst = image(c.dst, 8, 8, VK_IMAGE_TILING_LINEAR);
        __vkTransferLocation s{}, d{};
        s.kind = d.kind = __VK_TRANSFER_IMAGE;
        s.image = src.image;
        d.image = dst.image;
        EXPECT_EQ(varno5_rawByteOrderFormat(&s, &d, c.src, c.dst), c.want);
    }
}

} // namespace
