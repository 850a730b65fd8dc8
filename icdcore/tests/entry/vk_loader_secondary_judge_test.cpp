// Judge of the attachment clears that secondary command buffers record
// without knowing their framebuffer: the same program runs on this driver
// and on lavapipe through one loader, and the cleared image's bytes, copied
// into a buffer, must be the same. And the judges' fixture: lavapipe's
// objects are allocated through our callbacks.
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

// One readback is 8 * 4 * 4 = 128 bytes, and texel (x, y) starts at byte (y * 8 + x) * 4.
constexpr uint32_t kWidth = 8, kHeight = 4, kBpp = 4;
constexpr VkFormat kFormat = VK_FORMAT_R8G8B8A8_UNORM;

class SecondaryClearJudge : public icdtest::LoaderJudge {
  protected:
    /* Both devices again, with dynamic rendering enabled. */
    void reopenWithDynamicRendering() {
        // The structure is handed over by address, so it has to outlive the reopen call.
        VkPhysicalDeviceDynamicRenderingFeatures features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES;
        features.dynamicRendering = VK_TRUE;
        // On a fatal failure this returns from the helper alone, so a caller needs the same macro
        // around its own call to stop too.
        ASSERT_NO_FATAL_FAILURE(reopen(&features, {"VK_KHR_dynamic_rendering"}));
    }

    /* The image's rows after: a clear of the whole image to base, then a
     * render pass (or, with dynamic, a dynamic rendering) whose secondaries
     * clear rectangles of it. Each secondary continues the pass without
     * naming the framebuffer, or inherits the rendering's formats. */
    std::vector<uint8_t> run(const Gpu &g, const VkClearColorValue &base,
                             const std::vector<std::vector<VkClearRect>> &perSecondary,
                             const std::vector<VkClearColorValue> &colors, bool dynamic = false) {
        // Stays empty when recording or mapping fails; the caller notices by checking the size.
        std::vector<uint8_t> out;
        VkDeviceMemory mem = VK_NULL_HANDLE;
        // The usages follow the image's path: transfer destination for the base clear, colour
        // attachment for the secondaries' clears, transfer source for the copy to the buffer.
        const VkImage image = boundImage(
            g,
            drawkit::imageInfo2D(kFormat, kWidth, kHeight,
                                 VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT),
            &mem);
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory bufferMem = VK_NULL_HANDLE;
        // Failures are reported with EXPECT throughout this function because it returns a value,
        // and GoogleTest's ASSERT macros need a void one.
        EXPECT_EQ(drawkit::createBoundBuffer(kit(g), g.memory, kWidth * kHeight * kBpp,
                                             VK_BUFFER_USAGE_TRANSFER_DST_BIT, kHostCoherent,
                                             nullptr, &buffer, &bufferMem),
                  VK_SUCCESS);
        const VkImageView view = view2D(g, image, kFormat, VK_IMAGE_ASPECT_COLOR_BIT);
        VkAttachmentDescription att = drawkit::clearedAttachment(kFormat);
        // The base colour must survive outside the cleared rectangles, so the pass loads the image
        // instead of clearing it.
        att.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        // The image stays in the general layout for the clear, the pass and the copy, so only the
        // first barrier has a transition to make.
        att.initialLayout = att.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
        const VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_GENERAL};
        VkSubpassDescription sp{};
        sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sp.colorAttachmentCount = 1;
        sp.pColorAttachments = &ref;
        VkRenderPassCreateInfo rci{};
        rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        rci.attachmentCount = 1;
        rci.pAttachments = &att;
        rci.subpassCount = 1;
        rci.pSubpasses = &sp;
        // The render pass and framebuffer are created in the dynamic case too, where the rendering
        // does not use them; cleanup is then the same for both.
        VkRenderPass pass = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(g.device, &rci, nullptr, &pass),
                  VK_SUCCESS);
        const VkFramebuffer fb = framebuffer(g, pass, {view}, kWidth, kHeight);

        // One secondary for each list of rectangles, and colors[i] is read for each, so colors
        // must be at least as long as perSecondary.
        std::vector<VkCommandBuffer> secondaries(perSecondary.size());
        VkCommandBufferAllocateInfo cai{};
        cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        cai.commandPool = g.pool;
        cai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
        cai.commandBufferCount = static_cast<uint32_t>(secondaries.size());
        EXPECT_EQ(fn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(g.device, &cai,
                                                                               secondaries.data()),
                  VK_SUCCESS);
        for (size_t i = 0; i < secondaries.size(); ++i) {
            // Describes the attachments a secondary will meet when there is no render pass to tell
            // it. Format and sample count have to agree with the rendering the primary begins
            // below. It is declared inside the loop, yet outlives the begin call that reads it
            // through pNext.
            VkCommandBufferInheritanceRenderingInfo rendering{};
            rendering.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO;
            rendering.colorAttachmentCount = 1;
            rendering.pColorAttachmentFormats = &kFormat;
            rendering.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
            // The framebuffer member stays null in both cases, which Vulkan allows: the driver
            // then has to record the clears without knowing the image or its size. The render pass
            // case names only the pass; the dynamic case leaves the pass null and chains the
            // formats instead.
            VkCommandBufferInheritanceInfo inh{};
            inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
            inh.pNext = dynamic ? &rendering : nullptr;
            inh.renderPass = dynamic ? VK_NULL_HANDLE : pass;
            VkCommandBufferBeginInfo bi{};
            bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
            // Marks the secondary as lying wholly inside a render pass, without which
            // vkCmdClearAttachments could not be recorded in it.
            bi.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
            bi.pInheritanceInfo = &inh;
            EXPECT_EQ(fn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(secondaries[i], &bi),
                      VK_SUCCESS);
            // colorAttachment stays 0, the index of the only colour attachment.
            VkClearAttachment clear{};
            clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
            clear.clearValue.color = colors[i];
            // All of this secondary's rectangles go into a single call and share one colour.
            fn<PFN_vkCmdClearAttachments>("vkCmdClearAttachments")(
                secondaries[i], 1, &clear, static_cast<uint32_t>(perSecondary[i].size()),
                perSecondary[i].data());
            EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(secondaries[i]), VK_SUCCESS);
        }

        VkCommandBuffer cb = beginOne(g);
        // Starting from the undefined layout lets the driver discard the old contents, which is
        // fine because the next command writes the whole image.
        VkImageMemoryBarrier b = drawkit::layoutBarrier(
            image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                                             nullptr, 0, nullptr, 1, &b);
        fn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb, image, VK_IMAGE_LAYOUT_GENERAL,
                                                             &base, 1, &b.subresourceRange);
        b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        // From here the same structure is reused with equal old and new layouts, so the later
        // barriers order memory accesses without changing the layout.
        b.oldLayout = b.newLayout;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
            cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0,
            nullptr, 0, nullptr, 1, &b);
        const VkRect2D area = {{0, 0}, {kWidth, kHeight}};
        if (dynamic) {
            // The same load and store behaviour as the render pass, stated in the command itself,
            // so both paths should leave the same bytes.
            VkRenderingAttachmentInfo color{};
            color.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
            color.imageView = view;
            color.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
            color.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            VkRenderingInfo ri{};
            ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
            // Without this flag, vkCmdExecuteCommands would not be allowed inside the rendering.
            ri.flags = VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT;
            ri.renderArea = area;
            ri.layerCount = 1;
            ri.colorAttachmentCount = 1;
            ri.pColorAttachments = &color;
            fn<PFN_vkCmdBeginRenderingKHR>("vkCmdBeginRenderingKHR")(cb, &ri);
        } else {
            // No clear values are given because the attachment is loaded. The framebuffer is first
            // named here, after the secondaries have been recorded.
            VkRenderPassBeginInfo rbi{};
            rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
            rbi.renderPass = pass;
            rbi.framebuffer = fb;
            rbi.renderArea = area;
            // With these contents the primary may not record clears inline; the subpass is filled
            // by executing secondaries.
            fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(
                cb, &rbi, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
        }
        // The array's order is the execution order, so where rectangles of two secondaries
        // overlap, the later one's colour remains.
        fn<PFN_vkCmdExecuteCommands>("vkCmdExecuteCommands")(
            cb, static_cast<uint32_t>(secondaries.size()), secondaries.data());
        if (dynamic)
            fn<PFN_vkCmdEndRenderingKHR>("vkCmdEndRenderingKHR")(cb);
        else
            fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        // The copy must wait for the secondaries' attachment writes, or it could read the image
        // before the clears land.
        b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
            cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
            nullptr, 0, nullptr, 1, &b);
        // Row length and image height stay 0, which Vulkan takes as tightly packed rows, so the
        // buffer holds the texels with no padding.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {kWidth, kHeight, 1};
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, image, VK_IMAGE_LAYOUT_GENERAL,
                                                                 buffer, 1, &region);
        const VkResult ended = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
        EXPECT_EQ(ended, VK_SUCCESS);
        // A command buffer that failed to end must not be submitted, so the readback is skipped
        // and the function goes on to the cleanup.
        if (ended == VK_SUCCESS) {
            submitAndWait(g, cb);
            void *p = nullptr;
            EXPECT_EQ(
                fn<PFN_vkMapMemory>("vkMapMemory")(g.device, bufferMem, 0, VK_WHOLE_SIZE, 0, &p),
                VK_SUCCESS);
            // The EXPECT above does not stop the function, so the pointer is checked before use.
            // The bytes are copied out while the memory is still mapped.
            if (p != nullptr) {
                const auto *bytes = static_cast<const uint8_t *>(p);
                out.assign(bytes, bytes + kWidth * kHeight * kBpp);
                fn<PFN_vkUnmapMemory>("vkUnmapMemory")(g.device, bufferMem);
            }
        }
        // By now submitAndWait has returned, or nothing was submitted, so the command buffers are
        // no longer pending. The primary, which refers to the secondaries, is freed first.
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(
            g.device, g.pool, static_cast<uint32_t>(secondaries.size()), secondaries.data());
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(g.device, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(g.device, pass, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(g.device, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, mem, nullptr);
        fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(g.device, buffer, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, bufferMem, nullptr);
        return out;
    }
};

// Fills the float member of the union, the one Vulkan reads for a normalised format such as
// kFormat.
VkClearColorValue rgba(float r, float g, float b, float a) {
    VkClearColorValue v{};
    v.float32[0] = r;
    v.float32[1] = g;
    v.float32[2] = b;
    v.float32[3] = a;
    return v;
}

// Clears recorded in secondaries, one rectangle and several (one of them
// empty, which clears nothing), in two secondaries executed in order so the
// second paints over the first where they overlap; in a render pass and in
// a dynamic rendering.
TEST_F(SecondaryClearJudge, DeferredClearsMatchLavapipe) {
    VkFormatProperties p{};
    // Rendering to the format is a precondition on both drivers, so a missing feature bit stops
    // the test here and not somewhere inside run.
    for (const Gpu *g : {&ours, &lavapipe}) {
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            g->pd, kFormat, &p);
        ASSERT_NE(p.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, 0u)
            << "both drivers render into an image of the format";
    }
    const VkClearColorValue base = rgba(0.25f, 0.6f, 0.85f, 1.0f);
    const std::vector<VkClearColorValue> colors = {rgba(1.0f, 0.0f, 0.4f, 0.2f),
                                                   rgba(0.0f, 0.75f, 0.1f, 0.5f)};
    // The first secondary covers x 2 to 5, y 1 to 2. The second covers x 5 to 7, y 0 to 2, and the
    // single texel (0, 3). They overlap at (5, 1) and (5, 2), which must end with the second
    // colour. Texel (0, 0) lies in no rectangle and keeps the base colour.
    const std::vector<std::vector<VkClearRect>> rects = {
        {{{{2, 1}, {4, 2}}, 0, 1}},
        {{{{5, 0}, {3, 3}}, 0, 1}, {{{0, 3}, {0, 1}}, 0, 1}, {{{0, 3}, {1, 1}}, 0, 1}},
    };
    // The render pass case goes first, on the devices the fixture opened; the dynamic case then
    // reopens both. Swapping the order would run the render pass case on the reopened devices.
    for (const bool dynamic : {false, true}) {
        SCOPED_TRACE(dynamic ? "dynamic rendering" : "render pass");
        if (dynamic) {
            ASSERT_NO_FATAL_FAILURE(reopenWithDynamicRendering());
        }
        const std::vector<uint8_t> a = run(ours, base, rects, colors, dynamic);
        const std::vector<uint8_t> b = run(lavapipe, base, rects, colors, dynamic);
        // Two failed runs would both give empty vectors and compare equal, so the size, 128 bytes,
        // is asserted first.
        ASSERT_EQ(a.size(), size_t(kWidth * kHeight * kBpp));
        // Agreement alone would also hold if neither driver cleared anything. So the check after
        // it compares texel (2, 1), bytes 40 to 43, which only the first secondary clears, with
        // the untouched texel (0, 0).
        EXPECT_EQ(a, b);
        // And the clears did happen: the base colour is gone where they were.
        EXPECT_NE(std::vector<uint8_t>(a.begin() + (1 * kWidth + 2) * kBpp,
                                       a.begin() + (1 * kWidth + 3) * kBpp),
                  std::vector<uint8_t>(a.begin(), a.begin() + kBpp));
    }
}

/* The fixture gives lavapipe's objects our allocation callbacks (a case that
 * forgets one is reported), and passes this driver's calls on as they are. */
using JudgeObjects = icdtest::LoaderJudge;

TEST_F(JudgeObjects, LavapipeObjectsComeFromOurCallbacksAndGoBack) {
    // Counts are compared with this starting value, not with zero, so blocks already held before
    // the test do not matter.
    const size_t before = kalLavapipeObjectBlocks();
    struct Made {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkSampler sampler = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImage image = VK_NULL_HANDLE;
    };
    // Each round ends with the count back at before, so the second device is measured from the
    // same baseline as the first.
    for (Gpu *g : {&lavapipe, &ours}) {
        const bool judge = g == &lavapipe;
        SCOPED_TRACE(judge ? "lavapipe" : "this driver");
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = 256;
        bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        VkSamplerCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        VkMemoryAllocateInfo mai{};
        mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        mai.allocationSize = 4096;
        // The mask of all ones excludes no memory type. The allocation is never bound to the
        // buffer or image; it is here only as a fourth kind of object.
        mai.memoryTypeIndex = coherentType(*g, ~0u);
        VkImageCreateInfo ici{};
        ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ici.imageType = VK_IMAGE_TYPE_2D;
        ici.format = kFormat;
        ici.extent = {kWidth, kHeight, 1};
        ici.mipLevels = ici.arrayLayers = 1;
        ici.samples = VK_SAMPLE_COUNT_1_BIT;
        ici.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        Made m;
        // Every create call passes a null allocator, so blocks counted for lavapipe can only come
        // from callbacks put in on the way to the driver.
        ASSERT_EQ(fn<PFN_vkCreateBuffer>("vkCreateBuffer")(g->device, &bci, nullptr, &m.buffer),
                  VK_SUCCESS);
        ASSERT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(g->device, &sci, nullptr, &m.sampler),
                  VK_SUCCESS);
        ASSERT_EQ(fn<PFN_vkAllocateMemory>("vkAllocateMemory")(g->device, &mai, nullptr, &m.memory),
                  VK_SUCCESS);
        ASSERT_EQ(fn<PFN_vkCreateImage>("vkCreateImage")(g->device, &ici, nullptr, &m.image),
                  VK_SUCCESS);
        const size_t held = kalLavapipeObjectBlocks() - before;
        // At least four, not exactly four, because a driver may ask for several blocks for one
        // object. For this driver the count must not move at all.
        if (judge)
            EXPECT_GE(held, 4u) << "each of the four lavapipe objects holds a block of ours";
        else
            EXPECT_EQ(held, 0u) << "this driver's objects are not given lavapipe's callbacks";
        // Vulkan requires an object created with callbacks to be destroyed with compatible ones.
        // The null passed here therefore has to be replaced just as it was at creation, for the
        // blocks to come back.
        fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(g->device, m.buffer, nullptr);
        fn<PFN_vkDestroySampler>("vkDestroySampler")(g->device, m.sampler, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g->device, m.memory, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(g->device, m.image, nullptr);
        EXPECT_EQ(kalLavapipeObjectBlocks(), before) << "destroying them gives every block back";
    }
}

} // namespace
