// Render passes (both create paths), framebuffers and the render-area
// granularity.
#include <gtest/gtest.h>

#include <vector>

#include "vk_alloc_failure.h"
#include "vk_device_fixture.h"
#include "vk_render_pass.h"

namespace {

using icdtest::DeviceTest;

// Builds a description whose stencil operations are fixed at clear and don't care, whatever the
// format. The tests can then see that the driver keeps them for formats with stencil and drops
// them for colour formats.
VkAttachmentDescription attachment(VkFormat format,
                                   VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_CLEAR,
                                   VkAttachmentStoreOp store = VK_ATTACHMENT_STORE_OP_STORE,
                                   VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
    VkAttachmentDescription a{};
    a.format = format;
    a.samples = samples;
    a.loadOp = load;
    a.storeOp = store;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    a.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    return a;
}

class RenderPassTest : public DeviceTest {
  protected:
    // Returns the driver object so that its fields can be checked, while out keeps the handle
    // needed to destroy it. The check is not fatal, so the conversion also runs after a failed
    // create.
    __vkRenderPass *create(const VkRenderPassCreateInfo &ci, VkRenderPass *out) {
        EXPECT_EQ(__vk_CreateRenderPass(device, &ci, nullptr, out), VK_SUCCESS);
        return __vk_FromHandle<__vkRenderPass>(*out);
    }
};

TEST_F(RenderPassTest, SubpassTablesAttachmentsAndDependencies) {
    // Attachments 0 to 3 are colours, 4 is depth-stencil, 5 is stencil only, 6 is the resolve
    // target and 7 is left unreferenced.
    std::vector<VkAttachmentDescription> att;
    for (int i = 0; i < 8; ++i)
        att.push_back(attachment(VK_FORMAT_R8G8B8A8_UNORM));
    // This one loads and does not store, the opposite of the helper's defaults, so both values of
    // the load and store flags are covered.
    att[4] = attachment(VK_FORMAT_D24_UNORM_S8_UINT, VK_ATTACHMENT_LOAD_OP_LOAD,
                        VK_ATTACHMENT_STORE_OP_DONT_CARE);
    att[5] = attachment(VK_FORMAT_S8_UINT);
    att[7] = attachment(VK_FORMAT_R8G8B8A8_UNORM); // referenced by nobody
    VkAttachmentReference colour[4], resolve[4];
    // Colour j refers to attachment j. Three of the resolve references share attachment 6, and the
    // third is unused to test a gap in the middle of the array.
    for (uint32_t j = 0; j < 4; ++j) {
        colour[j] = {j, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        resolve[j] = {j == 2 ? VK_ATTACHMENT_UNUSED : 6u, VK_IMAGE_LAYOUT_GENERAL};
    }
    const VkAttachmentReference depth{4, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference stencilOnly{5, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference input{0, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    // Zeroed descriptions leave absent arrays null, so subpass 1 has no resolve array and no
    // depth-stencil reference.
    VkSubpassDescription sp[3] = {};
    sp[0].colorAttachmentCount = 4;
    sp[0].pColorAttachments = colour;
    sp[0].pResolveAttachments = resolve;
    sp[0].pDepthStencilAttachment = &depth;
    sp[1].colorAttachmentCount = 2;
    sp[1].pColorAttachments = colour;
    sp[1].inputAttachmentCount = 1;
    sp[1].pInputAttachments = &input;
    sp[2].pDepthStencilAttachment = &stencilOnly;
    // The values follow the member order of VkSubpassDependency: source and destination subpass,
    // stage masks, access masks, then flags.
    const VkSubpassDependency dep{0, 1, 0x400, 0x80, 0x100, 0x20, VK_DEPENDENCY_BY_REGION_BIT};
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.attachmentCount = 8;
    ci.pAttachments = att.data();
    ci.subpassCount = 3;
    ci.pSubpasses = sp;
    ci.dependencyCount = 1;
    ci.pDependencies = &dep;
    VkRenderPass rp;
    const __vkRenderPass *p = create(ci, &rp);
    ASSERT_NE(p, nullptr);

    const __vkSubpass &s0 = p->subpasses[0];
    EXPECT_EQ(s0.colorCount, 4u);
    for (uint32_t j = 0; j < 4; ++j) {
        EXPECT_EQ(s0.colorAttachments[j], j);
        EXPECT_EQ(s0.colorLayouts[j], uint32_t(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
        // The API's unused marker must come out as the driver's own "none" value, while its
        // neighbours still name attachment 6.
        EXPECT_EQ(s0.resolveAttachments[j], j == 2 ? __VK_ATTACHMENT_NONE : 6u);
    }
    EXPECT_EQ(s0.depthStencilAttachment, 4u);
    EXPECT_EQ(s0.depthStencilResolveAttachment, __VK_ATTACHMENT_NONE);
    const __vkSubpass &s1 = p->subpasses[1];
    EXPECT_EQ(s1.resolveAttachments[0], __VK_ATTACHMENT_NONE) << "no resolve array given";
    EXPECT_EQ(s1.resolveLayouts[0], 0u);
    // Subpass 1 uses two colours, so slot 2 lies past its count. It must hold "none", because a
    // leftover 0 would look like a reference to attachment 0.
    EXPECT_EQ(s1.colorAttachments[2], __VK_ATTACHMENT_NONE);
    EXPECT_EQ(s1.inputCount, 1u);
    EXPECT_EQ(s1.inputAttachments[0], 0u);
    EXPECT_EQ(s1.inputAttachments[1], __VK_ATTACHMENT_NONE);
    EXPECT_EQ(s1.depthStencilAttachment, __VK_ATTACHMENT_NONE);

    // Attachment 6 counts as used although it appears only as a resolve target, and 5 although it
    // appears only as a stencil attachment.
    const uint32_t used[8] = {1, 1, 1, 1, 1, 1, 1, 0};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(p->attachments[i].used, used[i]) << i;
    EXPECT_EQ(p->attachments[0].clearOnLoad, 1u);
    EXPECT_EQ(p->attachments[0].storeDontCare, 0u);
    EXPECT_EQ(p->attachments[0].stencilClearOnLoad, 0u) << "colour formats have no stencil ops";
    // Attachment 4 loads its depth but clears its stencil, which shows that the two clear flags
    // are worked out separately.
    EXPECT_EQ(p->attachments[4].clearOnLoad, 0u);
    EXPECT_EQ(p->attachments[4].storeDontCare, 1u);
    EXPECT_EQ(p->attachments[4].stencilClearOnLoad, 1u);
    EXPECT_EQ(p->attachments[4].stencilStoreDontCare, 1u);
    EXPECT_NE(p->attachments[0].formatInfo, nullptr);
    EXPECT_EQ(p->dependencies[0].srcStageMask, 0x400u);
    EXPECT_EQ(p->dependencies[0].dependencyFlags, uint32_t(VK_DEPENDENCY_BY_REGION_BIT));
    // Nothing was chained to the create info, so there is no multiview record, and the device mask
    // falls back to the first device alone.
    EXPECT_EQ(p->multiview, nullptr);
    EXPECT_EQ(p->deviceMask, 1u);

    EXPECT_EQ(__vki_SubpassHasDepth(p, 0), 1u);
    EXPECT_EQ(__vki_SubpassHasDepth(p, 1), 0u);
    EXPECT_EQ(__vki_SubpassHasDepth(p, 2), 0u) << "stencil-only attachment has no depth";
    // The pass has subpasses 0 to 2. An index past the last one must give 0.
    EXPECT_EQ(__vki_SubpassHasDepth(p, 3), 0u);

    // Starting at 7 by 7 shows that the call really writes the result. A granularity of 1 by 1
    // puts no alignment limits on the render area.
    VkExtent2D g{7, 7};
    __vk_GetRenderAreaGranularity(device, rp, &g);
    EXPECT_EQ(g.width, 1u);
    EXPECT_EQ(g.height, 1u);
    __vk_DestroyRenderPass(device, rp, nullptr);
    // Vulkan allows destroying a null handle, and it must have no effect.
    __vk_DestroyRenderPass(device, VK_NULL_HANDLE, nullptr);
}

TEST_F(RenderPassTest, ReferencesThePassCannotHoldAreRefused) {
    VkAttachmentDescription att = attachment(VK_FORMAT_R8G8B8A8_UNORM);
    // All five references name the one valid attachment, so in the first case only their number
    // can cause the refusal.
    VkAttachmentReference refs[5] = {};
    for (auto &r : refs)
        r = {0, VK_IMAGE_LAYOUT_GENERAL};
    // With a single attachment, index 1 is the first one out of range.
    const VkAttachmentReference outside{1, VK_IMAGE_LAYOUT_GENERAL};
    // Each case breaks one limit and keeps the other values valid, so a refusal can be traced to
    // that limit.
    struct Case {
        const char *name;
        uint32_t colours;
        const VkAttachmentReference *colour;
        uint32_t inputs;
    } cases[] = {{"five colour attachments", 5, refs, 0},
                 {"an index past the attachments", 1, &outside, 0},
                 {"seven input attachments", 0, refs, 7}};
    // Set for every case, but read only where the input count is not zero. Seven valid references
    // make the count the sole reason to refuse.
    std::vector<VkAttachmentReference> inputs(7, refs[0]);
    for (const Case &c : cases) {
        VkSubpassDescription sp{};
        sp.colorAttachmentCount = c.colours;
        sp.pColorAttachments = c.colour;
        sp.inputAttachmentCount = c.inputs;
        sp.pInputAttachments = inputs.data();
        VkRenderPassCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        ci.attachmentCount = 1;
        ci.pAttachments = &att;
        ci.subpassCount = 1;
        ci.pSubpasses = &sp;
        // The handle starts as a non-null marker, so the null check below proves that the failed
        // call cleared it.
        VkRenderPass rp = reinterpret_cast<VkRenderPass>(0x1);
        EXPECT_EQ(__vk_CreateRenderPass(device, &ci, nullptr, &rp), VK_ERROR_INITIALIZATION_FAILED)
            << c.name;
        EXPECT_EQ(rp, VK_NULL_HANDLE) << c.name;
    }
}

TEST_F(RenderPassTest, MultiviewMasksBecomeViewLists) {
    VkAttachmentDescription att = attachment(VK_FORMAT_R8G8B8A8_UNORM);
    const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sp[2] = {};
    sp[0].colorAttachmentCount = sp[1].colorAttachmentCount = 1;
    sp[0].pColorAttachments = sp[1].pColorAttachments = &colour;
    // 0x25 has bits 0, 2 and 5 set, which gives the view list 0, 2, 5. 0xC0 has only bits 6 and 7,
    // which are dropped, so the second subpass ends up with an empty list.
    const uint32_t masks[3] = {0x25, 0xC0, 0x7}; // third describes no subpass of the pass
    const int32_t offsets[1] = {-2};
    const uint32_t correlation[2] = {0x3, 0x30};
    VkRenderPassMultiviewCreateInfo mv{};
    mv.sType = VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO;
    mv.subpassCount = 3;
    mv.pViewMasks = masks;
    // The render pass itself declares no dependencies. The view offsets follow the count in this
    // chained structure, which is why one is still expected in the record.
    mv.dependencyCount = 1;
    mv.pViewOffsets = offsets;
    mv.correlationMaskCount = 2;
    mv.pCorrelationMasks = correlation;
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.pNext = &mv;
    ci.attachmentCount = 1;
    ci.pAttachments = &att;
    ci.subpassCount = 2;
    ci.pSubpasses = sp;
    VkRenderPass rp;
    const __vkRenderPass *p = create(ci, &rp);
    // Fatal on purpose, because the next line dereferences the pointer.
    ASSERT_NE(p->multiview, nullptr);
    const __vkMultiview &m = *p->multiview;
    EXPECT_EQ(m.enabled, 1u);
    EXPECT_EQ(m.subpasses[0].viewCount, 3u);
    EXPECT_EQ(m.subpasses[0].views[0], 0u);
    EXPECT_EQ(m.subpasses[0].views[1], 2u);
    EXPECT_EQ(m.subpasses[0].views[2], 5u);
    // The flag follows the finished list and not the raw mask: it is 1 for three views, but 0 for
    // subpass 1, whose mask was not zero.
    EXPECT_EQ(m.subpasses[0].nonEmpty, 1u);
    EXPECT_EQ(m.subpasses[1].viewCount, 0u) << "bits above 5 are ignored";
    EXPECT_EQ(m.subpasses[1].nonEmpty, 0u);
    EXPECT_EQ(m.dependencyCount, 1u);
    EXPECT_EQ(m.viewOffsets[0], -2);
    EXPECT_EQ(m.correlationMaskCount, 2u);
    EXPECT_EQ(m.correlationMasks[1], 0x30u);
    __vk_DestroyRenderPass(device, rp, nullptr);
}

TEST_F(RenderPassTest, RenderPass2KeepsResolveAspectsBarriersAndViewMasks) {
    VkAttachmentDescription2 att[3] = {};
    const VkFormat formats[3] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D32_SFLOAT_S8_UINT,
                                 VK_FORMAT_D32_SFLOAT_S8_UINT};
    // Attachments 0 and 1 have four samples, and 2 has one sample so that it can receive the
    // resolve of 1.
    for (int i = 0; i < 3; ++i) {
        att[i].sType = VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2;
        att[i].format = formats[i];
        att[i].samples = i == 2 ? VK_SAMPLE_COUNT_1_BIT : VK_SAMPLE_COUNT_4_BIT;
        att[i].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        att[i].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    }
    VkAttachmentReference2 colour{VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2, nullptr, 0,
                                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                  VK_IMAGE_ASPECT_COLOR_BIT};
    VkAttachmentReference2 depth{VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2, nullptr, 1,
                                 VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                 VK_IMAGE_ASPECT_DEPTH_BIT};
    // The aspect is stencil here but depth in the reference above. With different values, a mix-up
    // between the two aspect fields would show.
    VkAttachmentReference2 resolve{VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2, nullptr, 2,
                                   VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_ASPECT_STENCIL_BIT};
    VkSubpassDescriptionDepthStencilResolve dsr{};
    dsr.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_DEPTH_STENCIL_RESOLVE;
    // The two modes differ for the same reason: swapping depth and stencil would fail the checks.
    dsr.depthResolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    dsr.stencilResolveMode = VK_RESOLVE_MODE_MAX_BIT;
    dsr.pDepthStencilResolveAttachment = &resolve;
    VkSubpassDescription2 sp[2] = {};
    // Both subpasses share the colour reference; what they do not share is set separately below.
    for (auto &s : sp) {
        s.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2;
        s.colorAttachmentCount = 1;
        s.pColorAttachments = &colour;
    }
    sp[0].pNext = &dsr;
    sp[0].pDepthStencilAttachment = &depth;
    sp[0].viewMask = 0x3;
    sp[1].pNext = &dsr; // no depth-stencil attachment: the resolve is not read
    VkMemoryBarrier2 mb{};
    mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
    mb.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    mb.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT;
    VkSubpassDependency2 dep[2] = {};
    for (auto &d : dep)
        d.sType = VK_STRUCTURE_TYPE_SUBPASS_DEPENDENCY_2;
    // Only the first dependency chains a barrier, so the pass must allocate barrier records and
    // still cope with an entry that has none.
    dep[0].pNext = &mb;
    dep[0].viewOffset = 1;
    // The second offset is negative to check that the sign survives.
    dep[1].srcSubpass = 1;
    dep[1].viewOffset = -1;
    const uint32_t corr = 0x3;
    VkRenderPassCreateInfo2 ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2;
    ci.attachmentCount = 3;
    ci.pAttachments = att;
    ci.subpassCount = 2;
    ci.pSubpasses = sp;
    ci.dependencyCount = 2;
    ci.pDependencies = dep;
    ci.correlatedViewMaskCount = 1;
    ci.pCorrelatedViewMasks = &corr;
    VkRenderPass rp;
    ASSERT_EQ(__vk_CreateRenderPass2(device, &ci, nullptr, &rp), VK_SUCCESS);
    const __vkRenderPass *p = __vk_FromHandle<__vkRenderPass>(rp);
    const __vkSubpass &s0 = p->subpasses[0];
    EXPECT_EQ(s0.depthStencilAspect, uint32_t(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(s0.depthStencilResolveAttachment, 2u);
    EXPECT_EQ(s0.depthStencilResolveAspect, uint32_t(VK_IMAGE_ASPECT_STENCIL_BIT));
    EXPECT_EQ(s0.depthResolveMode, uint32_t(VK_RESOLVE_MODE_SAMPLE_ZERO_BIT));
    EXPECT_EQ(s0.stencilResolveMode, uint32_t(VK_RESOLVE_MODE_MAX_BIT));
    // The resolve structure is chained to this subpass as well, yet it must leave no attachment
    // and no mode behind, because there is no depth-stencil attachment to resolve.
    EXPECT_EQ(p->subpasses[1].depthStencilResolveAttachment, __VK_ATTACHMENT_NONE);
    EXPECT_EQ(p->subpasses[1].depthResolveMode, 0u);
    // Only the chained resolve structure refers to attachment 2, so that reference has to mark it
    // as used too.
    EXPECT_EQ(p->attachments[2].used, 1u);
    ASSERT_NE(p->barriers, nullptr);
    EXPECT_EQ(p->barriers[0].srcStageMask, VK_PIPELINE_STAGE_2_COPY_BIT);
    EXPECT_EQ(p->barriers[1].srcStageMask, 0u) << "a dependency without a barrier gets zeros";
    ASSERT_NE(p->multiview, nullptr);
    // One subpass with a view mask is enough to enable multiview for the pass; the second subpass
    // has a mask of 0.
    EXPECT_EQ(p->multiview->enabled, 1u);
    // Mask 0x3 has bits 0 and 1 set, hence two views.
    EXPECT_EQ(p->multiview->subpasses[0].viewCount, 2u);
    EXPECT_EQ(p->multiview->viewOffsets[1], -1);
    EXPECT_EQ(p->multiview->correlationMasks[0], 0x3u);
    __vk_DestroyRenderPass(device, rp, nullptr);

    // Without view masks the record exists but is not enabled, and without
    // a chained barrier on the first dependency no barriers are kept.
    sp[0].viewMask = 0;
    dep[0].pNext = nullptr;
    ASSERT_EQ(__vk_CreateRenderPass2(device, &ci, nullptr, &rp), VK_SUCCESS);
    p = __vk_FromHandle<__vkRenderPass>(rp);
    ASSERT_NE(p->multiview, nullptr);
    EXPECT_EQ(p->multiview->enabled, 0u);
    EXPECT_EQ(p->barriers, nullptr);
    __vk_DestroyRenderPass(device, rp, nullptr);
}

TEST_F(RenderPassTest, FramebuffersCopyViewsUnlessImageless) {
    VkAttachmentDescription att = attachment(VK_FORMAT_R8G8B8A8_UNORM);
    // An empty subpass is enough, since the framebuffer checks need only a valid pass.
    VkSubpassDescription sp{};
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.attachmentCount = 1;
    rci.pAttachments = &att;
    rci.subpassCount = 1;
    rci.pSubpasses = &sp;
    VkRenderPass rp;
    __vkRenderPass *p = create(rci, &rp);
    // These handles are made-up numbers. The test relies on framebuffer creation storing them
    // without following them.
    VkImageView views[2] = {reinterpret_cast<VkImageView>(0x10),
                            reinterpret_cast<VkImageView>(0x20)};
    // The first round is an ordinary framebuffer, the second an imageless one.
    for (VkFramebufferCreateFlags flags : {0u, uint32_t(VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT)}) {
        VkFramebufferCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        ci.flags = flags;
        ci.renderPass = rp;
        // Two views are given although the pass has one attachment, so the stored count must come
        // from this structure and not from the pass.
        ci.attachmentCount = 2;
        // The array is passed in both rounds. The imageless framebuffer must ignore it and store
        // null.
        ci.pAttachments = views;
        ci.width = 640;
        ci.height = 480;
        ci.layers = 2;
        VkFramebuffer fb;
        ASSERT_EQ(__vk_CreateFramebuffer(device, &ci, nullptr, &fb), VK_SUCCESS);
        const __vkFramebuffer *f = __vk_FromHandle<__vkFramebuffer>(fb);
        EXPECT_EQ(f->renderPass, p);
        EXPECT_EQ(f->attachmentCount, 2u);
        EXPECT_EQ(f->width, 640u);
        EXPECT_EQ(f->layers, 2u);
        EXPECT_EQ(f->flags, flags);
        // Creation also updates the render pass, which keeps a pointer to the framebuffer made
        // from it last.
        EXPECT_EQ(p->lastFramebuffer, f);
        if (flags == 0) {
            ASSERT_NE(f->attachments, nullptr);
            // The framebuffer must own its copy of the array, since Vulkan lets the application
            // free its own once the call returns.
            EXPECT_NE(f->attachments, views);
            EXPECT_EQ(f->attachments[1], views[1]);
        } else {
            EXPECT_EQ(f->attachments, nullptr);
        }
        __vk_DestroyFramebuffer(device, fb, nullptr);
    }
    __vk_DestroyFramebuffer(device, VK_NULL_HANDLE, nullptr);
    __vk_DestroyRenderPass(device, rp, nullptr);
}

TEST_F(RenderPassTest, FourSample64BitColourTakesTheInternalStorageFormat) {
    // Storage formats 95, 96, 97 (R16G16B16A16 UINT, SINT, SFLOAT) become
    // the internal formats 190, 189, 188 at 4 samples without switch A.
    const struct {
        VkFormat format;
        uint32_t internal;
    } cases[] = {{VK_FORMAT_R16G16B16A16_UINT, 190},
                 {VK_FORMAT_R16G16B16A16_SINT, 189},
                 {VK_FORMAT_R16G16B16A16_SFLOAT, 188}};
    // Three formats, two sample counts and both switch values give twelve combinations, of which
    // only the three with four samples and the switch off are replaced.
    for (const auto &c : cases) {
        for (VkSampleCountFlagBits samples : {VK_SAMPLE_COUNT_1_BIT, VK_SAMPLE_COUNT_4_BIT}) {
            for (uint32_t switchA : {0u, 1u}) {
                // The switch has to be set before the pass is created, because the format
                // information is chosen during creation.
                dev()->switchA = switchA;
                VkAttachmentDescription att = attachment(c.format, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                                         VK_ATTACHMENT_STORE_OP_STORE, samples);
                VkSubpassDescription sp{};
                VkRenderPassCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
                ci.attachmentCount = 1;
                ci.pAttachments = &att;
                ci.subpassCount = 1;
                ci.pSubpasses = &sp;
                VkRenderPass rp;
                const __vkRenderPass *p = create(ci, &rp);
                const __vkFormatInfo *own = __vk_GetVkFormatInfo(c.format);
                const uint32_t storage = own->words[__VK_FI_STORAGE];
                // Makes sure that each format is its own storage format; the expected replacements
                // are stated for that case only.
                ASSERT_EQ(storage, uint32_t(c.format)) << "stored as themselves";
                const bool substituted = samples == VK_SAMPLE_COUNT_4_BIT && switchA == 0 &&
                                         storage == uint32_t(c.format);
                // For example, R16G16B16A16 UINT at four samples with the switch off expects the
                // entry for 190. At one sample, or with the switch on, it expects the entry for
                // its own number, 95.
                const __vkFormatInfo *expect =
                    __vk_GetVkFormatInfo(static_cast<VkFormat>(substituted ? c.internal : storage));
                // Compares addresses, so looking up the same format twice has to return the same
                // table entry.
                EXPECT_EQ(p->attachments[0].formatInfo, expect)
                    << c.format << " samples " << samples << " switch A " << switchA;
                __vk_DestroyRenderPass(device, rp, nullptr);
            }
        }
    }
}

TEST_F(RenderPassTest, AllocationFailuresLeaveNothingBehind) {
    VkAttachmentDescription2 att{};
    att.sType = VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2;
    att.format = VK_FORMAT_R8G8B8A8_UNORM;
    att.samples = VK_SAMPLE_COUNT_1_BIT;
    VkSubpassDescription2 sp{};
    sp.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2;
    // A view mask, a chained barrier and a correlation mask are all given, so creation also has to
    // build its multiview and barrier records while allocations fail.
    sp.viewMask = 1;
    VkMemoryBarrier2 mb{};
    mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
    VkSubpassDependency2 dep{};
    dep.sType = VK_STRUCTURE_TYPE_SUBPASS_DEPENDENCY_2;
    dep.pNext = &mb;
    const uint32_t corr = 1;
    VkRenderPassCreateInfo2 ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2;
    ci.attachmentCount = 1;
    ci.pAttachments = &att;
    ci.subpassCount = 1;
    ci.pSubpasses = &sp;
    ci.dependencyCount = 1;
    ci.pDependencies = &dep;
    ci.correlatedViewMaskCount = 1;
    ci.pCorrelatedViewMasks = &corr;
    // Declared outside the lambdas because one of them creates the pass and the other destroys it
    // through the same variable.
    VkRenderPass rp = VK_NULL_HANDLE;
    icdtest::expectCleanAllocationFailures(
        alloc, 50,
        [&] {
            // The marker is set again on each attempt, so a null handle after a failure comes from
            // that attempt and not from an earlier one.
            rp = reinterpret_cast<VkRenderPass>(0x1);
            const VkResult r = __vk_CreateRenderPass2(device, &ci, nullptr, &rp);
            // A failed attempt must leave a null handle, so the caller is not left holding a
            // partly built pass.
            if (r != VK_SUCCESS) {
                EXPECT_EQ(rp, VK_NULL_HANDLE);
            }
            // The result goes back to the helper, which needs it to tell a failed creation from
            // one that succeeded.
            return r;
        },
        [&](bool) { __vk_DestroyRenderPass(device, rp, nullptr); });
}

} // namespace
