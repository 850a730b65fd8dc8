// Judge of the image clears: one program clears linear images of many
// formats through the Vulkan loader on this driver and on lavapipe, maps
// them and compares the bytes of every texel. Colours avoid rounding ties
// and sRGB curve boundaries, where the two may legitimately differ.
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

// Takes one format through both drivers by the same steps, so that any difference in the bytes
// comes from the drivers and not from the test. The Gpu passed in decides where the calls go.
class ClearJudge : public icdtest::LoaderJudge {
  protected:
    // Looks at linearTilingFeatures only, since a format may be clearable with optimal tiling and
    // not with linear. vkCmdClearColorImage needs the transfer destination bit.
    bool supported(const Gpu &g, VkFormat format) {
        VkFormatProperties p{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            g.pd, format, &p);
        return (p.linearTilingFeatures & VK_FORMAT_FEATURE_TRANSFER_DST_BIT) != 0;
    }

    /* Clears a linear w x h image and returns its texel rows, tightly packed. */
    std::vector<uint8_t> clear(const Gpu &g, VkFormat format, uint32_t bpp,
                               const VkClearColorValue &color) {
        // Small, but with several rows, so the row pitch matters as well as the first row.
        const uint32_t w = 8, h = 4;
        std::vector<uint8_t> out;
        VkImageCreateInfo ci = drawkit::imageInfo2D(format, w, h, VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        // Linear tiling gives texels a row order the host can address; the bytes of an optimal
        // image have no portable layout to compare.
        ci.tiling = VK_IMAGE_TILING_LINEAR;
        // The barrier below names the same old layout, and the two have to agree.
        ci.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
        VkDeviceMemory mem = VK_NULL_HANDLE;
        const VkImage image = boundImage(g, ci, &mem);
        VkCommandBuffer cb = beginOne(g);
        const VkImageMemoryBarrier b = drawkit::layoutBarrier(
            image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, VK_IMAGE_LAYOUT_PREINITIALIZED,
            VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
        /* The layout transition on the judge; this driver records no
         * barriers yet and keeps no layouts. */
        if (&g == &lavapipe)
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                nullptr, 0, nullptr, 1, &b);
        // Takes its range from the barrier, level 0 and layer 0, which is why the barrier is built
        // for both drivers.
        fn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb, image, VK_IMAGE_LAYOUT_GENERAL,
                                                             &color, 1, &b.subresourceRange);
        // Errors met while recording are reported here. A failed buffer may not be submitted, so
        // the result stays empty and the caller's size check stops the test.
        const VkResult ended = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
        EXPECT_EQ(ended, VK_SUCCESS) << "format " << format;
        if (ended == VK_SUCCESS) {
            submitAndWait(g, cb);
            VkImageSubresource sub = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
            VkSubresourceLayout layout{};
            fn<PFN_vkGetImageSubresourceLayout>("vkGetImageSubresourceLayout")(g.device, image,
                                                                               &sub, &layout);
            // Stays null if mapping fails, which skips the copy and returns an empty vector.
            void *p = nullptr;
            EXPECT_EQ(fn<PFN_vkMapMemory>("vkMapMemory")(g.device, mem, 0, VK_WHOLE_SIZE, 0, &p),
                      VK_SUCCESS);
            if (p != nullptr) {
                // The layout offset counts from the start of the image, and the map from the start
                // of the memory, so this sum needs the image bound at memory offset 0.
                const auto *bytes = static_cast<const uint8_t *>(p) + layout.offset;
                // Copies w * bpp bytes of each row and leaves out the padding up to rowPitch,
                // whose size and content may differ between drivers. With 2 bytes per texel that
                // is 16 bytes a row and 64 in all.
                for (uint32_t y = 0; y < h; ++y)
                    out.insert(out.end(), bytes + y * layout.rowPitch,
                               bytes + y * layout.rowPitch + w * bpp);
                fn<PFN_vkUnmapMemory>("vkUnmapMemory")(g.device, mem);
            }
        }
        // submitAndWait has returned by now or the buffer was never submitted, so nothing here is
        // still in use. The image goes before the memory it is bound to.
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, mem, nullptr);
        return out;
    }
};

/* Half-float formats get a colour that half floats hold exactly: lavapipe
 * truncates clear colours to half floats, this driver rounds them to
 * nearest (0.6 gives 0x38CC there, 0x38CD here). */
enum Kind { kFloat, kHalf, kUint, kSint };

TEST_F(ClearJudge, LinearClearsMatchLavapipe) {
    struct Case {
        VkFormat format;
        // Bytes per texel, which must fit the format: too large a value reads past the row, too
        // small a one leaves texels uncompared. The size check in the loop uses the same number
        // and can't catch either.
        uint32_t bpp;
        Kind kind;
    } const cases[] = {
        {VK_FORMAT_R5G6B5_UNORM_PACK16, 2, kFloat},
        {VK_FORMAT_A1R5G5B5_UNORM_PACK16, 2, kFloat},
        {VK_FORMAT_R8_UNORM, 1, kFloat},
        {VK_FORMAT_R8_SNORM, 1, kFloat},
        {VK_FORMAT_R8_UINT, 1, kUint},
        {VK_FORMAT_R8_SINT, 1, kSint},
        {VK_FORMAT_R8G8_UNORM, 2, kFloat},
        {VK_FORMAT_R8G8_SNORM, 2, kFloat},
        {VK_FORMAT_R8G8_UINT, 2, kUint},
        {VK_FORMAT_R8G8_SINT, 2, kSint},
        {VK_FORMAT_R8G8B8A8_UNORM, 4, kFloat},
        {VK_FORMAT_R8G8B8A8_SNORM, 4, kFloat},
        {VK_FORMAT_R8G8B8A8_UINT, 4, kUint},
        {VK_FORMAT_R8G8B8A8_SINT, 4, kSint},
        {VK_FORMAT_R8G8B8A8_SRGB, 4, kFloat},
        {VK_FORMAT_B8G8R8A8_UNORM, 4, kFloat},
        {VK_FORMAT_B8G8R8A8_SRGB, 4, kFloat},
        {VK_FORMAT_A8B8G8R8_UNORM_PACK32, 4, kFloat},
        {VK_FORMAT_A8B8G8R8_SRGB_PACK32, 4, kFloat},
        {VK_FORMAT_A2R10G10B10_UNORM_PACK32, 4, kFloat},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, kFloat},
        {VK_FORMAT_A2B10G10R10_UINT_PACK32, 4, kUint},
        {VK_FORMAT_R16_UNORM, 2, kFloat},
        {VK_FORMAT_R16_UINT, 2, kUint},
        {VK_FORMAT_R16_SINT, 2, kSint},
        {VK_FORMAT_R16_SFLOAT, 2, kHalf},
        {VK_FORMAT_R16G16_UNORM, 4, kFloat},
        {VK_FORMAT_R16G16_SNORM, 4, kFloat},
        {VK_FORMAT_R16G16_UINT, 4, kUint},
        {VK_FORMAT_R16G16_SINT, 4, kSint},
        {VK_FORMAT_R16G16_SFLOAT, 4, kHalf},
        {VK_FORMAT_R16G16B16A16_UNORM, 8, kFloat},
        {VK_FORMAT_R16G16B16A16_UINT, 8, kUint},
        {VK_FORMAT_R16G16B16A16_SINT, 8, kSint},
        {VK_FORMAT_R16G16B16A16_SFLOAT, 8, kHalf},
        {VK_FORMAT_R32_UINT, 4, kUint},
        {VK_FORMAT_R32_SINT, 4, kSint},
        {VK_FORMAT_R32_SFLOAT, 4, kFloat},
        {VK_FORMAT_R32G32_UINT, 8, kUint},
        {VK_FORMAT_R32G32_SFLOAT, 8, kFloat},
    };
    // VkClearColorValue is a union, so each numeric type needs its own value.
    VkClearColorValue f{}, hf{}, u{}, s{};
    const float fv[4] = {0.25f, 0.6f, 0.85f, 1.0f};
    const float hv[4] = {0.25f, 0.625f, -0.875f, 1.0f};
    // These fit the narrowest channel they reach: 200 fits 8 bits, and the last value, 2, fits the
    // 2-bit alpha of A2B10G10R10.
    const uint32_t uv[4] = {3, 100, 200, 2};
    // Within -128 to 127, so the 8-bit signed formats hold them unclamped.
    const int32_t sv[4] = {-3, 100, -100, 1};
    for (int i = 0; i < 4; ++i) {
        f.float32[i] = fv[i];
        hf.float32[i] = hv[i];
        u.uint32[i] = uv[i];
        s.int32[i] = sv[i];
    }
    size_t judged = 0;
    for (const Case &c : cases) {
        // Skips a format unless both drivers can clear it; the count at the end keeps these skips
        // from emptying the test.
        if (!supported(ours, c.format) || !supported(lavapipe, c.format))
            continue;
        const VkClearColorValue &color =
            c.kind == kFloat ? f : (c.kind == kHalf ? hf : (c.kind == kUint ? u : s));
        const std::vector<uint8_t> a = clear(ours, c.format, c.bpp, color);
        const std::vector<uint8_t> b = clear(lavapipe, c.format, c.bpp, color);
        // Two failed clears would both return empty vectors and compare equal, so the size is
        // checked first. A wrong size in b then shows up in the comparison.
        ASSERT_EQ(a.size(), size_t(8 * 4 * c.bpp)) << "format " << c.format;
        EXPECT_EQ(a, b) << "format " << c.format;
        ++judged;
    }
    // The table has 40 formats, so at most 10 may be skipped.
    EXPECT_GE(judged, 30u) << "formats both drivers clear in linear images";
}

} // namespace
