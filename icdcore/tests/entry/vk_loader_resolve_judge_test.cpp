// Judge of the image transfers on every kind of chip: one program of image
// clears and buffer-image and image-image copies runs through the Vulkan
// loader on this driver (on the chip row KAL_GPU_CHIP_ROW names: the BLT
// engine, or the resolve engine of chips without it) and on lavapipe, and
// every byte read back must agree. On a chip without the BLT engine the
// simulated resolve engine must have run them, without a fault.
#include <cstdlib>

#include "kal_gpu_testctl.h"
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

constexpr uint32_t kW = 64, kH = 32;

class ResolveJudge : public icdtest::LoaderJudge {
  protected:
    std::vector<VkImage> images;
    std::vector<VkBuffer> buffers;
    std::vector<VkDeviceMemory> memories;

    VkImage image(const Gpu &g, VkFormat format) {
        VkDeviceMemory m = VK_NULL_HANDLE;
        const VkImage im = transferImage(g, format, kW, kH, VK_IMAGE_TILING_OPTIMAL, &m);
        images.push_back(im);
        memories.push_back(m);
        return im;
    }

    VkBuffer buffer(const Gpu &g, VkDeviceSize size, uint8_t **mapped) {
        const HostBuffer b = hostBuffer(g, size, 0);
        buffers.push_back(b.buffer);
        memories.push_back(b.memory);
        *mapped = b.bytes;
        return b.buffer;
    }

    void toGeneral(const Gpu &g, VkCommandBuffer cb, VkImage im) {
        const VkImageMemoryBarrier b = drawkit::layoutBarrier(
            im, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT);
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                                             nullptr, 0, nullptr, 1, &b);
        (void)g;
    }

    /* The program on one format of bpp bytes per texel: clear A, copy a
     * patterned buffer into A's top-left 32 x 16 texels, clear B, copy A's
     * 16 x 4 texels at (16, 4) into B, then read A and B back. */
    std::vector<uint8_t> run(const Gpu &g, VkFormat format, uint32_t bpp,
                             const VkClearColorValue &c1, const VkClearColorValue &c2) {
        const VkDeviceSize bytes = static_cast<VkDeviceSize>(kW) * kH * bpp;
        uint8_t *in = nullptr, *outA = nullptr, *outB = nullptr;
        VkBuffer src = buffer(g, bytes, &in);
        VkBuffer readA = buffer(g, bytes, &outA);
        VkBuffer readB = buffer(g, bytes, &outB);
        if (in == nullptr || outA == nullptr || outB == nullptr)
            return {};
        for (VkDeviceSize k = 0; k < bytes; ++k) {
            in[k] = static_cast<uint8_t>(k * 13 + 7);
            outA[k] = outB[k] = 0xEE;
        }
        VkImage a = image(g, format), b = image(g, format);
        VkCommandBuffer cb = beginOne(g);
        toGeneral(g, cb, a);
        toGeneral(g, cb, b);
        const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        const auto clear = fn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage");
        clear(cb, a, VK_IMAGE_LAYOUT_GENERAL, &c1, 1, &range);
        clear(cb, b, VK_IMAGE_LAYOUT_GENERAL, &c2, 1, &range);
        transferBarrier(cb);
        VkBufferImageCopy up{};
        up.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        up.imageExtent = {32, 16, 1};
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, src, a,
                                                                 VK_IMAGE_LAYOUT_GENERAL, 1, &up);
        transferBarrier(cb);
        VkImageCopy ic{};
        ic.srcSubresource = ic.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        ic.srcOffset = ic.dstOffset = {16, 4, 0};
        ic.extent = {16, 4, 1};
        if (bpp == 1) /* the engine's 8-bit windows are 32 x 8 */
            ic.extent = {32, 8, 1};
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, a, VK_IMAGE_LAYOUT_GENERAL, b,
                                                 VK_IMAGE_LAYOUT_GENERAL, 1, &ic);
        transferBarrier(cb);
        VkBufferImageCopy down{};
        down.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        down.imageExtent = {kW, kH, 1};
        const auto read = fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer");
        read(cb, a, VK_IMAGE_LAYOUT_GENERAL, readA, 1, &down);
        read(cb, b, VK_IMAGE_LAYOUT_GENERAL, readB, 1, &down);
        std::vector<uint8_t> out;
        const VkResult ended = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
        EXPECT_EQ(ended, VK_SUCCESS) << "format " << format;
        if (ended == VK_SUCCESS) {
            submitAndWait(g, cb);
            out.assign(outA, outA + bytes);
            out.insert(out.end(), outB, outB + bytes);
        }
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        release(g);
        return out;
    }

    void release(const Gpu &g) {
        for (VkImage im : images)
            fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, im, nullptr);
        for (VkBuffer b : buffers)
            fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(g.device, b, nullptr);
        for (VkDeviceMemory m : memories)
            fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, m, nullptr);
        images.clear();
        buffers.clear();
        memories.clear();
    }
};

TEST_F(ResolveJudge, ClearsAndCopiesMatchLavapipe) {
    struct Case {
        VkFormat format;
        uint32_t bpp;
    } const cases[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, 4},      {VK_FORMAT_B8G8R8A8_UNORM, 4},
        {VK_FORMAT_R5G6B5_UNORM_PACK16, 2}, {VK_FORMAT_R16_UINT, 2},
        {VK_FORMAT_R32_SFLOAT, 4},
    };
    VkClearColorValue c1{}, c2{};
    const float v1[4] = {0.25f, 0.6f, 0.85f, 1.0f}, v2[4] = {0.75f, 0.1f, 0.45f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        c1.float32[i] = v1[i];
        c2.float32[i] = v2[i];
    }
    const size_t rsBefore = kal_gpu_testctl_rs_operations();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        VkClearColorValue u1 = c1, u2 = c2;
        if (c.format == VK_FORMAT_R16_UINT) {
            u1.uint32[0] = 0x1234;
            u2.uint32[0] = 0xBEEF;
        }
        const std::vector<uint8_t> a = run(ours, c.format, c.bpp, u1, u2);
        const std::vector<uint8_t> b = run(lavapipe, c.format, c.bpp, u1, u2);
        ASSERT_EQ(a.size(), 2u * kW * kH * c.bpp);
        ASSERT_EQ(b.size(), a.size());
        size_t wrong = 0, first = 0;
        for (size_t k = 0; k < a.size(); ++k)
            if (a[k] != b[k] && wrong++ == 0)
                first = k;
        EXPECT_EQ(wrong, 0u) << "first at byte " << first << ": " << int(a[first]) << " vs "
                             << int(b[first]);
    }
    char fault[128] = "";
    kal_gpu_testctl_rs_last_fault(fault, sizeof fault);
    EXPECT_EQ(kal_gpu_testctl_rs_faults(), 0u) << fault;
    kal_gpu_testctl_blt_last_fault(fault, sizeof fault);
    EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << fault;
    const char *row = std::getenv("KAL_GPU_CHIP_ROW");
    const bool engineLess = row != nullptr && std::atoi(row) <= 10;
    /* Each format: two clears, the upload, the image copy and two read-backs
     * on the resolve engine where there is no BLT engine. */
    if (engineLess)
        EXPECT_GE(kal_gpu_testctl_rs_operations() - rsBefore, 6u * std::size(cases));
    else
        EXPECT_EQ(kal_gpu_testctl_rs_operations(), rsBefore);
}

} // namespace
