// Judge of the image transfers on every kind of chip: one program of image
// clears and buffer-image and image-image copies runs through the Vulkan
// loader on this driver (on the chip row KAL_GPU_CHIP_ROW names: the BLT
// engine, or the resolve engine of chips without it) and on lavapipe, and
// every byte read back must agree. On a chip without the BLT engine the
// simulated resolve engine must have run them, without a fault. A subpass's
// depth/stencil resolve (render pass 2) in an imageless framebuffer, its
// attachment references' aspect masks 0 as an application may leave them,
// must resolve what lavapipe resolves.
#include <cstdlib>
#include <cstring>

#include "kal_gpu_testctl.h"
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

// Runs the same Vulkan work on two devices, ours and lavapipe, and compares the bytes that each
// leaves in host-visible buffers. Each fixture has a run method that creates its objects on the
// given device, records one command buffer, submits it, copies the result out and destroys the
// objects again, so the two runs share no handles. The first fixture compares colour transfers
// byte for byte and then asks the simulator's counters which engine did the work. The second draws
// into a multisampled depth/stencil target and compares the resolved copy, with a small tolerance
// for depth.
constexpr uint32_t kW = 64, kH = 32;

// Keeps the handles a run creates in lists, so that one call to release can destroy them all. The
// lists do not record the device, so they must be emptied before a run on the other device begins.
class ResolveJudge : public icdtest::LoaderJudge {
  protected:
    std::vector<VkImage> images;
    std::vector<VkBuffer> buffers;
    // Holds the memory of images and buffers alike.
    std::vector<VkDeviceMemory> memories;

    VkImage image(const Gpu &g, VkFormat format) {
        VkDeviceMemory m = VK_NULL_HANDLE;
        const VkImage im = transferImage(g, format, kW, kH, VK_IMAGE_TILING_OPTIMAL, &m);
        images.push_back(im);
        memories.push_back(m);
        return im;
    }

    // The pointer stored in mapped is good only until release frees the memory behind it.
    VkBuffer buffer(const Gpu &g, VkDeviceSize size, uint8_t **mapped) {
        const HostBuffer b = hostBuffer(g, size, 0);
        buffers.push_back(b.buffer);
        memories.push_back(b.memory);
        *mapped = b.bytes;
        return b.buffer;
    }

    // The old layout UNDEFINED lets the driver discard the contents, which is harmless as a clear
    // of the whole image comes next. The destination access names both write and read because the
    // images serve as targets and as sources later, all in the GENERAL layout.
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
        // One whole image, tightly packed: 64 x 32 x 4 = 8192 bytes for a 4-byte format.
        const VkDeviceSize bytes = static_cast<VkDeviceSize>(kW) * kH * bpp;
        uint8_t *in = nullptr, *outA = nullptr, *outB = nullptr;
        VkBuffer src = buffer(g, bytes, &in);
        VkBuffer readA = buffer(g, bytes, &outA);
        VkBuffer readB = buffer(g, bytes, &outB);
        if (in == nullptr || outA == nullptr || outB == nullptr)
            return {};
        for (VkDeviceSize k = 0; k < bytes; ++k) {
            // The pattern starts 7, 20, 33 and, since 13 is odd, runs through all 256 byte values
            // before it repeats, so a texel or row copied from the wrong place shows up as a
            // difference.
            in[k] = static_cast<uint8_t>(k * 13 + 7);
            // The read-back buffers start with a known filler, so bytes a copy fails to write do
            // not hold leftovers that might happen to match.
            outA[k] = outB[k] = 0xEE;
        }
        VkImage a = image(g, format), b = image(g, format);
        VkCommandBuffer cb = beginOne(g);
        toGeneral(g, cb, a);
        toGeneral(g, cb, b);
        const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        const auto clear = fn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage");
        // The two images get different colours, so a texel that reaches B from A's cleared area
        // can be told from B's own.
        clear(cb, a, VK_IMAGE_LAYOUT_GENERAL, &c1, 1, &range);
        clear(cb, b, VK_IMAGE_LAYOUT_GENERAL, &c2, 1, &range);
        // Commands in one buffer may overlap in execution. A barrier between dependent steps makes
        // the upload land on top of the clear, and the later copies see what was written before
        // them.
        transferBarrier(cb);
        // bufferRowLength and bufferImageHeight stay 0, which means rows packed to the image
        // extent: 32 texels per row, so a 4-byte format uses only the first 32 x 16 x 4 = 2048
        // bytes of src.
        VkBufferImageCopy up{};
        up.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        up.imageExtent = {32, 16, 1};
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, src, a,
                                                                 VK_IMAGE_LAYOUT_GENERAL, 1, &up);
        transferBarrier(cb);
        VkImageCopy ic{};
        ic.srcSubresource = ic.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        // The source rectangle, x 16 to 31 and y 4 to 7, lies inside the uploaded 32 x 16 area, so
        // B receives pattern bytes and not A's clear colour.
        ic.srcOffset = ic.dstOffset = {16, 4, 0};
        ic.extent = {16, 4, 1};
        if (bpp == 1) /* the engine's 8-bit windows are 32 x 8 */
            ic.extent = {32, 8, 1};
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, a, VK_IMAGE_LAYOUT_GENERAL, b,
                                                 VK_IMAGE_LAYOUT_GENERAL, 1, &ic);
        transferBarrier(cb);
        // Both images are read back whole, so a clear or copy that spills outside its rectangle is
        // caught too.
        VkBufferImageCopy down{};
        down.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        down.imageExtent = {kW, kH, 1};
        const auto read = fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer");
        read(cb, a, VK_IMAGE_LAYOUT_GENERAL, readA, 1, &down);
        read(cb, b, VK_IMAGE_LAYOUT_GENERAL, readB, 1, &down);
        std::vector<uint8_t> out;
        // Work the driver could not record is reported here. The buffer is then not submitted and
        // out stays empty, which the caller's size check turns into a failure.
        const VkResult ended = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
        EXPECT_EQ(ended, VK_SUCCESS) << "format " << format;
        if (ended == VK_SUCCESS) {
            submitAndWait(g, cb);
            // A's bytes come first, then B's. They are copied out now because release below frees
            // the mapped memory.
            out.assign(outA, outA + bytes);
            out.insert(out.end(), outB, outB + bytes);
        }
        // The command buffer goes before the images and buffers that were recorded into it.
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        release(g);
        return out;
    }

    // Images and buffers are destroyed before the memory bound to them. Clearing the lists keeps
    // the next run, on another device, from destroying these handles again.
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

// Runs each format on both devices and compares every byte, then checks that neither simulated
// engine faulted and that the engine expected for the chip row did the work.
TEST_F(ResolveJudge, ClearsAndCopiesMatchLavapipe) {
    struct Case {
        VkFormat format;
        // Must be the format's true texel size, since run sizes its buffers by it and the size
        // checks below rely on it.
        uint32_t bpp;
    } const cases[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, 4},      {VK_FORMAT_B8G8R8A8_UNORM, 4},
        {VK_FORMAT_R5G6B5_UNORM_PACK16, 2}, {VK_FORMAT_R16_UINT, 2},
        {VK_FORMAT_R32_SFLOAT, 4},
    };
    VkClearColorValue c1{}, c2{};
    // Several values fall between two steps of a UNORM format, so both drivers must round alike:
    // 0.25 x 255 = 63.75 is stored as 64, and 0.85 x 255 = 216.75 as 217.
    const float v1[4] = {0.25f, 0.6f, 0.85f, 1.0f}, v2[4] = {0.75f, 0.1f, 0.45f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        c1.float32[i] = v1[i];
        c2.float32[i] = v2[i];
    }
    // Taken before the first run, so that the difference at the end counts this test's operations
    // alone.
    const size_t rsBefore = kal_gpu_testctl_rs_operations();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        VkClearColorValue u1 = c1, u2 = c2;
        // VkClearColorValue is a union, and an integer format reads its uint32 member. Only
        // component 0 matters for a one-channel format, and the change is made on copies so that
        // the other formats keep their float colours.
        if (c.format == VK_FORMAT_R16_UINT) {
            u1.uint32[0] = 0x1234;
            u2.uint32[0] = 0xBEEF;
        }
        const std::vector<uint8_t> a = run(ours, c.format, c.bpp, u1, u2);
        const std::vector<uint8_t> b = run(lavapipe, c.format, c.bpp, u1, u2);
        // Two images' worth, for example 2 x 64 x 32 x 4 = 16384 bytes. Stopping here matters: an
        // empty result would otherwise pass the loop unnoticed, and a[first] below would read past
        // its end.
        ASSERT_EQ(a.size(), 2u * kW * kH * c.bpp);
        ASSERT_EQ(b.size(), a.size());
        // wrong is raised only for differing bytes, and first is set at the first of them. The
        // offset leads back to the texel: with 4-byte texels, byte 8200 is 8 bytes into B, its
        // texel 2.
        size_t wrong = 0, first = 0;
        for (size_t k = 0; k < a.size(); ++k)
            if (a[k] != b[k] && wrong++ == 0)
                first = k;
        EXPECT_EQ(wrong, 0u) << "first at byte " << first << ": " << int(a[first]) << " vs "
                             << int(b[first]);
    }
    // The fault text only serves the failure message; the counts are what is judged.
    char fault[128] = "";
    kal_gpu_testctl_rs_last_fault(fault, sizeof fault);
    EXPECT_EQ(kal_gpu_testctl_rs_faults(), 0u) << fault;
    kal_gpu_testctl_blt_last_fault(fault, sizeof fault);
    EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << fault;
    const char *row = std::getenv("KAL_GPU_CHIP_ROW");
    // Rows up to 10 are taken as chips without the BLT engine; an unset variable counts as a chip
    // that has it. Without the engine, five formats must add at least 6 x 5 = 30 resolve
    // operations, a lower bound that allows one transfer to be split into several. With it, the
    // counter must not move at all.
    const bool engineLess = row != nullptr && std::atoi(row) <= 10;
    /* Each format: two clears, the upload, the image copy and two read-backs
     * on the resolve engine where there is no BLT engine. */
    if (engineLess)
        EXPECT_GE(kal_gpu_testctl_rs_operations() - rsBefore, 6u * std::size(cases));
    else
        EXPECT_EQ(kal_gpu_testctl_rs_operations(), rsBefore);
}

/* A 4-sample depth/stencil target drawn with a depth test that always
 * passes and a stencil reference, resolved at the end of its subpass
 * (sample zero) into a single-sample target of an imageless framebuffer;
 * the resolved aspects are read back. */
/* A size of whole tiles of no kind: the resolve covers partial tiles. */
constexpr uint32_t kDW = 49, kDH = 13;

// Each run builds the render pass, framebuffer and pipeline for one format and returns the
// resolved texels as plain bytes, which the test then splits into depth and stencil.
class DepthResolveJudge : public icdtest::LoaderJudge {
  protected:
    // Members rather than locals, because deviceFeatures points at features, which points at
    // imageless, and the chain must still be alive when the devices are created.
    VkPhysicalDeviceImagelessFramebufferFeatures imageless{};
    VkPhysicalDeviceFeatures2 features{};

    // gtest constructs the fixture before it calls SetUp, so these settings are in place by then.
    DepthResolveJudge() {
        validate = true;
        apiVersion = VK_API_VERSION_1_2;
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        imageless.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGELESS_FRAMEBUFFER_FEATURES;
        imageless.imagelessFramebuffer = VK_TRUE;
        features.pNext = &imageless;
        deviceFeatures = &features;
    }

    static bool hasStencil(VkFormat f) {
        // A combined format missing from this list would be resolved and read back for its depth
        // alone.
        return f == VK_FORMAT_D24_UNORM_S8_UINT || f == VK_FORMAT_D32_SFLOAT_S8_UINT ||
               f == VK_FORMAT_D16_UNORM_S8_UINT;
    }

    /* Whether g takes the format as a 4-sample depth/stencil target. */
    bool offers(const Gpu &g, VkFormat f) {
        VkImageFormatProperties p{};
        // Asks with the same type, tiling and usage that run gives its images, so the answer holds
        // for the images it creates. An unsupported format comes back as an error code, not as an
        // empty sample mask.
        const VkResult r = fn<PFN_vkGetPhysicalDeviceImageFormatProperties>(
            "vkGetPhysicalDeviceImageFormatProperties")(
            g.pd, f, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 0, &p);
        return r == VK_SUCCESS && (p.sampleCounts & VK_SAMPLE_COUNT_4_BIT) != 0;
    }

    /* The resolved depth texels, then the stencil ones. */
    std::vector<uint8_t> run(const Gpu &g, VkFormat format, uint32_t depthBytes) {
        // Index 0 is the 4-sample target and index 1 the single-sample resolve target in all the
        // arrays below: images, views, attachments, references and framebuffer infos. They have to
        // stay in step.
        const VkDevice d = g.device;
        const bool stencil = hasStencil(format);
        // A view may name only aspects its format has, so the stencil bit is added for combined
        // formats alone.
        const VkImageAspectFlags aspects =
            VK_IMAGE_ASPECT_DEPTH_BIT |
            (stencil ? VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT) : 0u);
        const VkImageUsageFlags usage =
            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        VkImage images[2] = {};
        VkDeviceMemory memories[2] = {};
        VkImageView views[2] = {};
        for (int k = 0; k < 2; ++k) {
            const VkImageCreateInfo ci = drawkit::imageInfo2D(
                format, kDW, kDH, usage, k == 0 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT);
            images[k] = boundImage(g, ci, &memories[k]);
            EXPECT_EQ(drawkit::createView(kit(g), images[k], VK_IMAGE_VIEW_TYPE_2D, format,
                                          {aspects, 0, 1, 0, 1}, &views[k]),
                      VK_SUCCESS);
        }
        VkAttachmentDescription2 att[2] = {};
        for (int k = 0; k < 2; ++k) {
            att[k].sType = VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2;
            att[k].format = format;
            att[k].samples = k == 0 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
            // The resolve target needs no load, as the resolve writes its whole area. The stencil
            // load operation follows the depth one, so both aspects of the 4-sample target are
            // cleared.
            att[k].loadOp = k == 0 ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
            att[k].stencilLoadOp = att[k].loadOp;
            att[k].storeOp = att[k].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
            att[k].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            // The render pass itself moves the resolve target into the layout that the read-back
            // copies name.
            att[k].finalLayout = k == 0 ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                        : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        }
        // aspectMask stays 0. Vulkan gives it a meaning for input attachments only, so the driver
        // has to take the aspects to resolve from the format.
        VkAttachmentReference2 refs[2] = {};
        for (uint32_t k = 0; k < 2; ++k) {
            refs[k].sType = VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2;
            refs[k].attachment = k;
            refs[k].layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        }
        VkSubpassDescriptionDepthStencilResolve resolve{};
        resolve.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_DEPTH_STENCIL_RESOLVE;
        // Sample zero is the one mode every implementation with depth resolve must offer, and it
        // picks a stored value without arithmetic that could differ between drivers.
        resolve.depthResolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
        resolve.stencilResolveMode =
            stencil ? VK_RESOLVE_MODE_SAMPLE_ZERO_BIT : VK_RESOLVE_MODE_NONE;
        resolve.pDepthStencilResolveAttachment = &refs[1];
        VkSubpassDescription2 sub{};
        sub.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2;
        // The resolve is no part of the subpass structure proper; it reaches the driver only
        // through this chain.
        sub.pNext = &resolve;
        sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sub.pDepthStencilAttachment = &refs[0];
        VkRenderPassCreateInfo2 rpi{};
        rpi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2;
        rpi.attachmentCount = 2;
        rpi.pAttachments = att;
        rpi.subpassCount = 1;
        rpi.pSubpasses = &sub;
        VkRenderPass pass = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateRenderPass2>("vkCreateRenderPass2")(d, &rpi, nullptr, &pass),
                  VK_SUCCESS);
        // An imageless framebuffer is told what its images will look like instead of being given
        // views. Usage, size, layer count and format must match the images whose views are passed
        // when the render pass begins.
        VkFramebufferAttachmentImageInfo infos[2] = {};
        for (int k = 0; k < 2; ++k) {
            infos[k].sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_ATTACHMENT_IMAGE_INFO;
            infos[k].usage = usage;
            infos[k].width = kDW;
            infos[k].height = kDH;
            infos[k].layerCount = 1;
            infos[k].viewFormatCount = 1;
            infos[k].pViewFormats = &format;
        }
        VkFramebufferAttachmentsCreateInfo fai{};
        fai.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_ATTACHMENTS_CREATE_INFO;
        fai.attachmentImageInfoCount = 2;
        fai.pAttachmentImageInfos = infos;
        VkFramebufferCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fci.pNext = &fai;
        fci.flags = VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT;
        fci.renderPass = pass;
        // pAttachments stays null although the count is 2; the imageless flag is what permits
        // that.
        fci.attachmentCount = 2;
        fci.width = kDW;
        fci.height = kDH;
        fci.layers = 1;
        VkFramebuffer fb = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(d, &fci, nullptr, &fb),
                  VK_SUCCESS);
        const VkPipelineLayout layout = pipelineLayout(g);
        drawkit::GraphicsPipelineState s;
        // The corners have depths 0.1, 0.9 and 0.5, so depth varies across the triangle and a
        // misplaced texel is noticed. They lie within the viewport, which leaves cleared texels
        // around the triangle to be resolved as well.
        s.vertex = module(g,
                          "#version 450\n"
                          "const vec3 p[3] = vec3[](vec3(-0.9, -0.8, 0.1), vec3(0.85, -0.3, 0.9),\n"
                          "                         vec3(-0.2, 0.95, 0.5));\n"
                          "void main() { gl_Position = vec4(p[gl_VertexIndex], 1.0); }\n",
                          "vert");
        // The pass has no colour attachment, so the fragment shader writes nothing and depth comes
        // from the rasteriser.
        s.fragment = module(g, "#version 450\nvoid main() {}\n", "frag");
        // Must equal the sample count of attachment 0.
        s.multisample.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
        s.hasDepthStencil = true;
        s.depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        s.depthStencil.depthTestEnable = VK_TRUE;
        s.depthStencil.depthWriteEnable = VK_TRUE;
        // With ALWAYS, covered samples are written even where the triangle is deeper than the
        // cleared 0.75, as it is near its 0.9 corner.
        s.depthStencil.depthCompareOp = VK_COMPARE_OP_ALWAYS;
        s.depthStencil.stencilTestEnable = stencil ? VK_TRUE : VK_FALSE;
        // In order: fail, pass and depth-fail operations, compare operation, compare mask, write
        // mask, reference. Covered samples thus change from the cleared 0x21 to 0x5A, and the
        // resolved stencil shows the triangle's shape.
        s.depthStencil.front = {VK_STENCIL_OP_KEEP,
                                VK_STENCIL_OP_REPLACE,
                                VK_STENCIL_OP_KEEP,
                                VK_COMPARE_OP_ALWAYS,
                                0xFF,
                                0xFF,
                                0x5A};
        // Both faces behave alike, so the winding of the triangle does not matter.
        s.depthStencil.back = s.depthStencil.front;
        s.fixedExtent = {kDW, kDH};
        s.layout = layout;
        s.pass = pass;
        const VkPipeline pipeline = graphicsPipeline(g, s);
        const uint32_t texels = kDW * kDH;
        // Room for all depth texels followed by one stencil byte per texel: 49 x 13 = 637 texels,
        // so 637 x 5 = 3185 bytes with 4-byte depth. The stencil part is reserved for depth-only
        // formats too, though no copy writes it then.
        HostBuffer out = hostBuffer(g, texels * (depthBytes + 1), 0, 0xEE);
        const VkCommandBuffer cb = beginOne(g);
        VkClearValue clears[2] = {};
        // Only attachment 0 is cleared on load, so the second clear value is ignored.
        clears[0].depthStencil = {0.75f, 0x21};
        // Here the imageless framebuffer gets its actual views, in the order of the attachment
        // descriptions.
        VkRenderPassAttachmentBeginInfo abi{};
        abi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_ATTACHMENT_BEGIN_INFO;
        abi.attachmentCount = 2;
        abi.pAttachments = views;
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.pNext = &abi;
        rbi.renderPass = pass;
        rbi.framebuffer = fb;
        rbi.renderArea.extent = {kDW, kDH};
        rbi.clearValueCount = 2;
        rbi.pClearValues = clears;
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                       pipeline);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        // A copy between image and buffer takes one aspect at a time, so depth and stencil need
        // separate copies.
        VkBufferImageCopy down{};
        down.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
        down.imageExtent = {kDW, kDH, 1};
        const auto read = fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer");
        read(cb, images[1], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.buffer, 1, &down);
        if (stencil) {
            // Stencil starts right behind the depth texels, at 637 x 4 = 2548 for 4-byte depth.
            // Vulkan wants this offset to be a multiple of 4 for depth/stencil images, which it
            // is.
            down.bufferOffset = texels * depthBytes;
            down.imageSubresource.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
            read(cb, images[1], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.buffer, 1, &down);
        }
        // Makes the copies' writes available to the host, which reads the buffer once the work has
        // finished.
        VkMemoryBarrier mb{};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                             VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb,
                                                             0, nullptr, 0, nullptr);
        std::vector<uint8_t> bytes = endAndRead(g, cb, out, texels * (depthBytes + 1));
        /* The 8 bits above a 24-bit depth are undefined. */
        if (format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_X8_D24_UNORM_PACK32)
            for (uint32_t t = 0; t < texels && bytes.size() >= texels * 4; ++t)
                bytes[4 * t + 3] = 0;
        // The result is already held in bytes, so the buffer can go.
        LoaderJudge::release(g, out);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(d, pipeline, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, s.vertex, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, s.fragment, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, layout, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(d, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(d, pass, nullptr);
        // For each image, the view goes first, then the image, then its memory.
        for (int k = 0; k < 2; ++k) {
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(d, views[k], nullptr);
            fn<PFN_vkDestroyImage>("vkDestroyImage")(d, images[k], nullptr);
            fn<PFN_vkFreeMemory>("vkFreeMemory")(d, memories[k], nullptr);
        }
        return bytes;
    }
};

// Judges each format that both devices take at 4 samples, allowing depth a difference of one unit
// and stencil none.
TEST_F(DepthResolveJudge, ImagelessSubpassResolveMatchesLavapipe) {
    VkPhysicalDeviceProperties p{};
    fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(ours.pd, &p);
    // vkCreateRenderPass2 belongs to the core from 1.2 on; a device reporting 1.1 has minor
    // version 1 and skips the test.
    if (VK_API_VERSION_MINOR(p.apiVersion) < 2)
        GTEST_SKIP() << "the row does not offer Vulkan 1.2 (render pass 2)";
    struct Case {
        VkFormat format;
        // Size of a depth texel as copied to a buffer, not of the whole combined texel: 24-bit
        // depth takes a 4-byte word, and D32_SFLOAT_S8_UINT counts 4 because its stencil is copied
        // apart.
        uint32_t depthBytes;
    } const cases[] = {
        {VK_FORMAT_D16_UNORM, 2},
        {VK_FORMAT_D24_UNORM_S8_UINT, 4},
        {VK_FORMAT_D32_SFLOAT, 4},
        {VK_FORMAT_D32_SFLOAT_S8_UINT, 4},
    };
    // Counts the formats really compared, so that a run in which all were passed over cannot look
    // like a success.
    size_t judged = 0;
    for (const Case &c : cases) {
        if (!offers(ours, c.format) || !offers(lavapipe, c.format))
            continue;
        SCOPED_TRACE(c.format);
        ++judged;
        const std::vector<uint8_t> mine = run(ours, c.format, c.depthBytes);
        const std::vector<uint8_t> theirs = run(lavapipe, c.format, c.depthBytes);
        EXPECT_EQ(kal_gpu_testctl_device_fault(), nullptr);
        /* Depth is rasterised to the precision the Vulkan rules ask, not
         * bit for bit: a depth texel may differ by one unit of its format;
         * stencil texels are exact. */
        ASSERT_EQ(mine.size(), theirs.size());
        // Where stencil begins in the result: 637 x 2 = 1274 for 16-bit depth.
        const size_t texels = kDW * kDH, depthEnd = texels * c.depthBytes;
        size_t wrong = 0, first = 0;
        for (size_t t = 0; t < texels && depthEnd <= mine.size(); ++t) {
            // Zeroed first, because a 2-byte depth fills only half of the word.
            uint32_t a = 0, b = 0;
            std::memcpy(&a, &mine[t * c.depthBytes], c.depthBytes);
            std::memcpy(&b, &theirs[t * c.depthBytes], c.depthBytes);
            // The smaller is taken from the larger, so the unsigned difference cannot wrap. Float
            // depths are compared by bit pattern: neighbouring non-negative floats have
            // neighbouring patterns, such as 0x3F400000 for 0.75 and 0x3F400001 for the next one,
            // so a difference of 1 is one float step.
            if ((a > b ? a - b : b - a) > 1 && wrong++ == 0)
                first = t;
        }
        EXPECT_EQ(wrong, 0u) << "depth texels; first at texel " << first;
        const std::vector<uint8_t> stencilMine(mine.begin() + depthEnd, mine.end()),
            stencilTheirs(theirs.begin() + depthEnd, theirs.end());
        expectSameBytes(stencilMine, stencilTheirs);
        // Stops at the first format that fails, so the messages are about that format alone.
        if (HasFailure())
            return;
    }
    EXPECT_GT(judged, 0u) << "no depth format both devices take at 4 samples";
}

} // namespace
