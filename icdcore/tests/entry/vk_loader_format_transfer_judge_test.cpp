// Judge of clears and copies of every colour format the chip row offers for
// transfers, derived from the row's own format table: for each format of
// the Vulkan registry whose features include TRANSFER_DST for a tiling,
// images of every type the row makes of it for that tiling (1D, 2D and 3D,
// with layers and levels where it allows) are cleared through several
// subresource ranges in one call and again over one layer (with colours
// outside a normalised format's range among them), read back by copies to
// a buffer, and the bytes must be lavapipe's. Each format is also copied,
// texel bits as they are, into a size-compatible format of another layout
// (image to image, tiled and from a linear image), and read back. The
// formats are split into parts, each part one device pair and one command
// buffer a format.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader_format_list_gen.h"
#include "loader_judge_fixture.h"

namespace {

using formatlist::Format;
using icdtest::Gpu;

constexpr size_t kParts = 4;

/* The chip row the program runs on (the loader judge's environment). */
int chipRow() {
    const char *row = std::getenv("KAL_GPU_CHIP_ROW");
    return row != nullptr ? std::atoi(row) : 13;
}

/* Clears of a format and tiling that still give other bytes than
 * lavapipe's on some rows, each with its reason (the README's list of what
 * the driver does not do). Row 0: every row. */
struct KnownFault {
    int row;
    VkFormat format;
    VkImageTiling tiling;
    const char *reason;
};
const KnownFault kKnownFaults[] = {
    {13, VK_FORMAT_R32G32B32A32_UINT, VK_IMAGE_TILING_LINEAR,
     "the BLT clear of a linear 128-bit image is refused"},
    {13, VK_FORMAT_R32G32B32A32_SINT, VK_IMAGE_TILING_LINEAR,
     "the BLT clear of a linear 128-bit image is refused"},
    {13, VK_FORMAT_R32G32B32A32_SFLOAT, VK_IMAGE_TILING_LINEAR,
     "the BLT clear of a linear 128-bit image is refused"},
    {0, VK_FORMAT_R32G32B32A32_UINT, VK_IMAGE_TILING_LINEAR,
     "copies from a linear 128-bit image to a buffer move half of each row"},
    {0, VK_FORMAT_R32G32B32A32_SINT, VK_IMAGE_TILING_LINEAR,
     "copies from a linear 128-bit image to a buffer move half of each row"},
    {0, VK_FORMAT_R32G32B32A32_SFLOAT, VK_IMAGE_TILING_LINEAR,
     "copies from a linear 128-bit image to a buffer move half of each row"},
    {6, VK_FORMAT_R8_UNORM, VK_IMAGE_TILING_OPTIMAL,
     "copies from the layers after the first of a 1D-array R8 image (kept in 32-bit texels) "
     "to a buffer are lost"},
};
const KnownFault *knownFault(VkFormat f, VkImageTiling t) {
    const int row = chipRow();
    for (const KnownFault &k : kKnownFaults)
        if (k.format == f && k.tiling == t && (k.row == row || (k.row == 0 && row != 13)))
            return &k;
    return nullptr;
}
constexpr VkDeviceSize kRegionAlign = 96; /* a multiple of every texel size */

bool isColour(const Format &f) {
    for (uint32_t c = 0; c < f.count; ++c)
        if (f.components[c].name == 'D' || f.components[c].name == 'S')
            return false;
    /* Formats of two texels a block (4:2:2) are not among the single ones. */
    return f.count != 0 && std::strstr(f.name, "422") == nullptr;
}
/* Whether every bit of a texel belongs to a component: raw copies of any
 * bits are then defined. */
bool everyBitUsed(const Format &f) {
    unsigned bits = 0;
    for (uint32_t c = 0; c < f.count; ++c)
        bits += f.components[c].bits;
    return bits == f.bytes * 8 || f.format == VK_FORMAT_E5B9G9R9_UFLOAT_PACK32;
}

/* Three clear colours of a format's numeric kind: a plain one, one with
 * components outside the range of normalised formats (clamped there), and
 * a third. Normalised components keep away from rounding ties at every
 * component width. Floats of 16 bits and fewer are exact in those formats
 * (lavapipe truncates clear colours to half floats, this driver rounds);
 * unsigned float formats get positive values of few mantissa bits and one
 * exponent range (shared-exponent formats keep them exact). */
std::vector<VkClearColorValue> coloursOf(const Format &f) {
    auto floats = [](std::initializer_list<float> a, std::initializer_list<float> b,
                     std::initializer_list<float> c) {
        std::vector<VkClearColorValue> out(3);
        const std::initializer_list<float> *all[3] = {&a, &b, &c};
        for (int k = 0; k < 3; ++k)
            std::copy(all[k]->begin(), all[k]->end(), out[k].float32);
        return out;
    };
    const char kind = f.components[0].kind;
    switch (kind) {
    case 'u': {
        std::vector<VkClearColorValue> out(3);
        const uint32_t v[3][4] = {{3, 100, 200, 2}, {7, 1, 0, 1}, {250, 31, 1, 3}};
        for (int k = 0; k < 3; ++k)
            std::copy(v[k], v[k] + 4, out[k].uint32);
        return out;
    }
    case 'i': {
        std::vector<VkClearColorValue> out(3);
        const int32_t v[3][4] = {{-3, 100, -100, 1}, {5, -7, 0, -1}, {-120, 31, 1, -2}};
        for (int k = 0; k < 3; ++k)
            std::copy(v[k], v[k] + 4, out[k].int32);
        return out;
    }
    case 's':
        return floats({0.25f, -0.6f, 0.85f, -1.0f}, {-1.5f, 1.5f, -0.35f, 0.45f},
                      {0.7f, -0.1f, 0.45f, -0.35f});
    case 'f':
        return floats({0.25f, 0.625f, -0.875f, 1.0f}, {-2.5f, 1.5f, 3.0f, -0.125f},
                      {0.5f, 0.75f, 0.125f, -1.0f});
    case 'F':
        return floats({0.25f, 0.625f, 0.875f, 1.0f}, {1.5f, 0.5f, 1.25f, 1.0f},
                      {0.125f, 0.75f, 0.375f, 1.0f});
    case 'U':
        return floats({3, 100, 200, 2}, {7, 1, 0, 1}, {25, 31, 1, 3});
    case 'S':
        return floats({-3, 100, -100, 1}, {5, -7, 0, -1}, {-12, 31, 1, -2});
    default: /* UNORM and sRGB */
        return floats({0.25f, 0.6f, 0.85f, 1.0f}, {-0.5f, 1.5f, 0.35f, 2.0f},
                      {0.71f, 0.11f, 0.45f, 0.35f});
    }
}

/* One image of a case: its type, extent, layers and levels. */
struct Shape {
    VkImageType type;
    VkExtent3D extent;
    uint32_t layers, levels;
};

class FormatTransferJudge : public icdtest::LoaderJudge,
                            public ::testing::WithParamInterface<size_t> {
  protected:
    VkFormatProperties properties(const Gpu &g, VkFormat f) {
        VkFormatProperties p{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(g.pd, f,
                                                                                           &p);
        return p;
    }
    static VkFormatFeatureFlags tilingFeatures(const VkFormatProperties &p, VkImageTiling t) {
        return t == VK_IMAGE_TILING_LINEAR ? p.linearTilingFeatures : p.optimalTilingFeatures;
    }
    /* The shape of an image of the type g makes of the format for the
     * tiling (layers and levels as far as it allows); false when it makes
     * none. */
    bool shapeOf(const Gpu &g, VkFormat f, VkImageType type, VkImageTiling tiling, Shape *s) {
        VkImageFormatProperties ip{};
        if (fn<PFN_vkGetPhysicalDeviceImageFormatProperties>(
                "vkGetPhysicalDeviceImageFormatProperties")(g.pd, f, type, tiling,
                                                            VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                                                VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                                            0, &ip) != VK_SUCCESS)
            return false;
        s->type = type;
        s->extent = type == VK_IMAGE_TYPE_1D   ? VkExtent3D{13, 1, 1}
                    : type == VK_IMAGE_TYPE_2D ? VkExtent3D{9, 7, 1}
                                               : VkExtent3D{6, 5, 3};
        s->layers = type == VK_IMAGE_TYPE_3D ? 1u : std::min(2u, ip.maxArrayLayers);
        s->levels = std::min(2u, ip.maxMipLevels);
        return s->extent.width <= ip.maxExtent.width && s->extent.height <= ip.maxExtent.height &&
               s->extent.depth <= ip.maxExtent.depth;
    }

    struct Made {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
    };
    Made makeImage(const Gpu &g, VkFormat f, const Shape &s, VkImageTiling tiling) {
        VkImageCreateInfo ci =
            drawkit::imageInfo2D(f, s.extent.width, s.extent.height,
                                 VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        ci.imageType = s.type;
        ci.extent = s.extent;
        ci.arrayLayers = s.layers;
        ci.mipLevels = s.levels;
        ci.tiling = tiling;
        ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        Made m;
        m.image = boundImage(g, ci, &m.memory);
        return m;
    }
    void release(const Gpu &g, Made &m) {
        fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, m.image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, m.memory, nullptr);
        m = Made{};
    }
    void toGeneral(VkCommandBuffer cb, VkImage image) {
        barrierAll(
            cb, drawkit::layoutBarrier(image,
                                       {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0,
                                        VK_REMAINING_ARRAY_LAYERS},
                                       VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                                       VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT));
    }
    /* Records the copies of every level of the image into the buffer from
     * *offset on (each level's layers or slices packed); the bytes of all. */
    VkDeviceSize readBack(VkCommandBuffer cb, VkImage image, const Shape &s, const Format &f,
                          VkBuffer buffer, VkDeviceSize *offset) {
        VkDeviceSize total = 0;
        for (uint32_t l = 0; l < s.levels; ++l) {
            VkBufferImageCopy r{};
            r.bufferOffset = *offset;
            r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, 0, s.layers};
            r.imageExtent = {std::max(1u, s.extent.width >> l), std::max(1u, s.extent.height >> l),
                             std::max(1u, s.extent.depth >> l)};
            fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
                cb, image, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &r);
            const VkDeviceSize bytes = VkDeviceSize{r.imageExtent.width} * r.imageExtent.height *
                                       r.imageExtent.depth * s.layers * f.bytes;
            *offset += (bytes + kRegionAlign - 1) / kRegionAlign * kRegionAlign;
            total += bytes;
        }
        return total;
    }
    static VkDeviceSize bytesOfShape(const Shape &s, const Format &f) {
        VkDeviceSize total = 0;
        for (uint32_t l = 0; l < s.levels; ++l) {
            const VkDeviceSize bytes = VkDeviceSize{std::max(1u, s.extent.width >> l)} *
                                       std::max(1u, s.extent.height >> l) *
                                       std::max(1u, s.extent.depth >> l) * s.layers * f.bytes;
            total += (bytes + kRegionAlign - 1) / kRegionAlign * kRegionAlign;
        }
        return total;
    }

    /* The clears of one format on g, for each (tiling, shape) of the list:
     * the bytes read back, all cases one after another. */
    std::vector<uint8_t> clears(const Gpu &g, const Format &f,
                                const std::vector<std::pair<VkImageTiling, Shape>> &cases) {
        const std::vector<VkClearColorValue> colours = coloursOf(f);
        VkDeviceSize size = 0;
        for (const auto &c : cases)
            size += bytesOfShape(c.second, f);
        HostBuffer out = hostBuffer(g, size, 0, 0x5A);
        std::vector<Made> images;
        VkCommandBuffer cb = beginOne(g);
        const auto clear = fn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage");
        VkDeviceSize offset = 0;
        for (const auto &c : cases) {
            const Shape &s = c.second;
            images.push_back(makeImage(g, f.format, s, c.first));
            const VkImage image = images.back().image;
            toGeneral(cb, image);
            /* Several ranges in one call: every layer of level 0, and the
             * further levels. */
            std::vector<VkImageSubresourceRange> ranges = {
                {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, s.layers}};
            if (s.levels > 1)
                ranges.push_back({VK_IMAGE_ASPECT_COLOR_BIT, 1, VK_REMAINING_MIP_LEVELS, 0,
                                  VK_REMAINING_ARRAY_LAYERS});
            clear(cb, image, VK_IMAGE_LAYOUT_GENERAL, &colours[0],
                  static_cast<uint32_t>(ranges.size()), ranges.data());
            transferBarrier(cb);
            /* Then the last layer of level 0, and level 1 again, in one
             * call with the colours out of range. */
            std::vector<VkImageSubresourceRange> again = {
                {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, s.layers - 1, 1}};
            clear(cb, image, VK_IMAGE_LAYOUT_GENERAL, &colours[1],
                  static_cast<uint32_t>(again.size()), again.data());
            if (s.levels > 1) {
                transferBarrier(cb);
                const VkImageSubresourceRange level1{VK_IMAGE_ASPECT_COLOR_BIT, 1, 1, 0, s.layers};
                clear(cb, image, VK_IMAGE_LAYOUT_GENERAL, &colours[2], 1, &level1);
            }
            transferBarrier(cb);
            readBack(cb, image, s, f, out.buffer, &offset);
        }
        const VkResult ended = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
        EXPECT_EQ(ended, VK_SUCCESS) << f.name << ": clears recorded";
        std::vector<uint8_t> bytes;
        if (ended == VK_SUCCESS) {
            submitAndWait(g, cb);
            bytes = bytesOf(out, size);
        }
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        for (Made &m : images)
            release(g, m);
        icdtest::LoaderJudge::release(g, out);
        return bytes;
    }

    /* The copy of a format's texels into the partner format on g: random
     * bits into a tiled and a linear image of the source format, each
     * copied in two regions into a tiled image of the partner, read back. */
    std::vector<uint8_t> copies(const Gpu &g, const Format &from, const Format &to,
                                bool linearSource) {
        const Shape s{VK_IMAGE_TYPE_2D, {12, 10, 1}, 2, 1};
        const VkDeviceSize layerBytes = VkDeviceSize{12} * 10 * from.bytes;
        const VkDeviceSize size = bytesOfShape(s, to) * (linearSource ? 2 : 1);
        HostBuffer in = hostBuffer(g, 2 * layerBytes, 0x1234u + from.format);
        /* The destinations' texels outside the copied regions: a fill. */
        HostBuffer fill = hostBuffer(g, 2 * VkDeviceSize{12} * 10 * to.bytes, 0, 0x3C);
        HostBuffer out = hostBuffer(g, size, 0, 0x5A);
        Made src = makeImage(g, from.format, s, VK_IMAGE_TILING_OPTIMAL);
        Made dst = makeImage(g, to.format, s, VK_IMAGE_TILING_OPTIMAL);
        const Shape flat{VK_IMAGE_TYPE_2D, {12, 10, 1}, 1, 1};
        Made lin = linearSource ? makeImage(g, from.format, flat, VK_IMAGE_TILING_LINEAR) : Made{};
        Made dst2 = linearSource ? makeImage(g, to.format, s, VK_IMAGE_TILING_OPTIMAL) : Made{};
        VkCommandBuffer cb = beginOne(g);
        for (VkImage i : {src.image, dst.image, lin.image, dst2.image})
            if (i != VK_NULL_HANDLE)
                toGeneral(cb, i);
        VkBufferImageCopy up{};
        up.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 2};
        up.imageExtent = {12, 10, 1};
        const auto toImage = fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage");
        toImage(cb, in.buffer, src.image, VK_IMAGE_LAYOUT_GENERAL, 1, &up);
        for (VkImage i : {dst.image, dst2.image})
            if (i != VK_NULL_HANDLE)
                toImage(cb, fill.buffer, i, VK_IMAGE_LAYOUT_GENERAL, 1, &up);
        if (linearSource) {
            up.imageSubresource.layerCount = 1;
            toImage(cb, in.buffer, lin.image, VK_IMAGE_LAYOUT_GENERAL, 1, &up);
        }
        transferBarrier(cb);
        /* Layer 0 whole onto layer 1; a part of layer 1 onto layer 0. */
        VkImageCopy regions[2]{};
        regions[0].srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        regions[0].dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 1};
        regions[0].extent = {12, 10, 1};
        regions[1].srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 1};
        regions[1].dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        regions[1].srcOffset = {2, 1, 0};
        regions[1].dstOffset = {5, 4, 0};
        regions[1].extent = {7, 6, 1};
        const auto copy = fn<PFN_vkCmdCopyImage>("vkCmdCopyImage");
        copy(cb, src.image, VK_IMAGE_LAYOUT_GENERAL, dst.image, VK_IMAGE_LAYOUT_GENERAL, 2,
             regions);
        if (linearSource) {
            regions[1].srcSubresource.baseArrayLayer = 0;
            copy(cb, lin.image, VK_IMAGE_LAYOUT_GENERAL, dst2.image, VK_IMAGE_LAYOUT_GENERAL, 2,
                 regions);
        }
        transferBarrier(cb);
        VkDeviceSize offset = 0;
        readBack(cb, dst.image, s, to, out.buffer, &offset);
        if (linearSource)
            readBack(cb, dst2.image, s, to, out.buffer, &offset);
        const std::vector<uint8_t> bytes = endAndRead(g, cb, out, size);
        for (Made *m : {&src, &dst, &lin, &dst2})
            if (m->image != VK_NULL_HANDLE)
                release(g, *m);
        icdtest::LoaderJudge::release(g, in);
        icdtest::LoaderJudge::release(g, fill);
        icdtest::LoaderJudge::release(g, out);
        return bytes;
    }

    /* The format after f in the list (cyclically) of the same texel size
     * and another layout, whose every bit is a component's, that both
     * drivers copy in optimal tiling; null when there is none. */
    const Format *partnerOf(const Format &f) {
        const size_t n = sizeof formatlist::kFormats / sizeof formatlist::kFormats[0];
        size_t at = 0;
        while (formatlist::kFormats[at].format != f.format)
            ++at;
        constexpr VkFormatFeatureFlags kBoth =
            VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
        for (size_t k = 1; k < n; ++k) {
            const Format &p = formatlist::kFormats[(at + k) % n];
            if (p.bytes != f.bytes || !isColour(p) || !everyBitUsed(p) || p.count == f.count ||
                (properties(ours, p.format).optimalTilingFeatures & kBoth) != kBoth ||
                (properties(lavapipe, p.format).optimalTilingFeatures & kBoth) != kBoth)
                continue;
            return &p;
        }
        return nullptr;
    }
};

TEST_P(FormatTransferJudge, ClearsAndCopiesAgreeWithLavapipe) {
    const size_t n = sizeof formatlist::kFormats / sizeof formatlist::kFormats[0];
    size_t judged = 0;
    for (size_t i = GetParam(); i < n; i += kParts) {
        const Format &f = formatlist::kFormats[i];
        if (!isColour(f))
            continue;
        SCOPED_TRACE(f.name);
        /* A format whose work lost the device (a failure already) leaves
         * the next ones fresh devices. */
        if (fn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(ours.device) != VK_SUCCESS) {
            deviceLost = true;
            ASSERT_NO_FATAL_FAILURE(reopen(nullptr));
        }
        const VkFormatProperties mine = properties(ours, f.format);
        const VkFormatProperties judge = properties(lavapipe, f.format);
        constexpr VkFormatFeatureFlags kBoth =
            VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
        /* Every tiling and image type this driver offers the format's
         * transfers for; those lavapipe offers too are compared. */
        std::vector<std::pair<VkImageTiling, Shape>> cases, unjudged;
        for (VkImageTiling t : {VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_TILING_LINEAR}) {
            if ((tilingFeatures(mine, t) & VK_FORMAT_FEATURE_TRANSFER_DST_BIT) == 0)
                continue;
            EXPECT_NE(tilingFeatures(mine, t) & VK_FORMAT_FEATURE_TRANSFER_SRC_BIT, 0u)
                << "a format cleared in " << t << " tiling is read back by copies";
            for (VkImageType type : {VK_IMAGE_TYPE_1D, VK_IMAGE_TYPE_2D, VK_IMAGE_TYPE_3D}) {
                Shape s{}, j{};
                if (!shapeOf(ours, f.format, type, t, &s))
                    continue;
                const bool both = (tilingFeatures(judge, t) & kBoth) == kBoth &&
                                  shapeOf(lavapipe, f.format, type, t, &j);
                /* The judge's limits where they are narrower. */
                if (both) {
                    s.layers = std::min(s.layers, j.layers);
                    s.levels = std::min(s.levels, j.levels);
                }
                (both ? cases : unjudged).push_back({t, s});
            }
        }
        if (!unjudged.empty()) {
            std::printf("%s: %zu image kinds run but not compared (lavapipe does not offer them)\n",
                        f.name, unjudged.size());
            EXPECT_FALSE(clears(ours, f, unjudged).empty()) << "cleared and read back";
        }
        /* Each tiling's images in one command buffer of their own. */
        for (VkImageTiling t : {VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_TILING_LINEAR}) {
            std::vector<std::pair<VkImageTiling, Shape>> tiled;
            for (const auto &c : cases)
                if (c.first == t)
                    tiled.push_back(c);
            if (tiled.empty())
                continue;
            SCOPED_TRACE(t == VK_IMAGE_TILING_LINEAR ? "linear clears" : "optimal clears");
            const KnownFault *known = knownFault(f.format, t);
            /* A known fault must still fail: its failures are printed, not
             * counted, and one that no longer shows fails the case. */
            ::testing::TestPartResultArray failures;
            const std::vector<uint8_t> b = clears(lavapipe, f, tiled);
            ASSERT_FALSE(b.empty()) << "the judge cleared the images";
            if (known == nullptr) {
                const std::vector<uint8_t> a = clears(ours, f, tiled);
                if (!a.empty())
                    expectSameBytes(a, b);
            } else {
                {
                    ::testing::ScopedFakeTestPartResultReporter intercept(
                        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                        &failures);
                    const std::vector<uint8_t> a = clears(ours, f, tiled);
                    if (!a.empty())
                        expectSameBytes(a, b);
                    else
                        ADD_FAILURE() << "not cleared";
                }
                if (failures.size() == 0)
                    ADD_FAILURE() << f.name << ": listed as a known fault (" << known->reason
                                  << ") but agrees with lavapipe: take it off the list";
                else
                    std::printf("%s: known fault (%s): %s\n", f.name, known->reason,
                                failures.GetTestPartResult(0).message());
            }
            ++judged;
        }
        /* Copies into a size-compatible format of another layout. */
        if ((mine.optimalTilingFeatures & kBoth) != kBoth ||
            (judge.optimalTilingFeatures & kBoth) != kBoth || !everyBitUsed(f))
            continue;
        const Format *to = partnerOf(f);
        if (to == nullptr)
            continue;
        SCOPED_TRACE(std::string("copied into ") + to->name);
        const bool linear = (mine.linearTilingFeatures & kBoth) == kBoth &&
                            (judge.linearTilingFeatures & kBoth) == kBoth;
        const std::vector<uint8_t> a = copies(ours, f, *to, linear);
        const std::vector<uint8_t> b = copies(lavapipe, f, *to, linear);
        ASSERT_FALSE(b.empty());
        if (!a.empty())
            expectSameBytes(a, b);
    }
    EXPECT_GT(judged, 10u) << "formats of this part both drivers clear";
}

INSTANTIATE_TEST_SUITE_P(Parts, FormatTransferJudge, ::testing::Range(size_t{0}, kParts));

} // namespace
