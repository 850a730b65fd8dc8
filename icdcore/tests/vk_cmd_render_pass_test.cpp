// Render-pass recording: the context that begin, next-subpass and end
// leave, the load-operation clears (attachments, aspects, layers), the
// barriers of subpass dependencies and around clears and resolves, dynamic
// rendering, vkCmdClearAttachments and the execution of secondaries, read
// from the call log of the stand-in chip slots.
#include "vk_chip_call_log.h"
#include "vk_render_pass.h"
#include "vk_view.h"

namespace {

using namespace icdtest;

// Fixture for tests that record into the command buffer which Record provides. The helpers fill in
// Vulkan create structs, check the result and keep the handle, so a test can make objects inline
// and leave their release to TearDown. The calls that reach the chip slots are then read back
// through gCalls, slots() and clears().
class Pass : public Record {
  protected:
    // Handles made by the helpers, kept for TearDown. An object made without a helper has to be
    // pushed here by the test, as the second-form pass and the imageless framebuffer are.
    std::vector<VkImageView> views;
    std::vector<VkRenderPass> passes;
    std::vector<VkFramebuffer> framebuffers;

    // Releases in the reverse order of use: a framebuffer names its pass and its views, so it goes
    // first. The base TearDown runs last, because these destroy calls still need the device.
    void TearDown() override {
        for (VkFramebuffer f : framebuffers)
            __vk_DestroyFramebuffer(device, f, nullptr);
        for (VkRenderPass p : passes)
            __vk_DestroyRenderPass(device, p, nullptr);
        for (VkImageView v : views)
            __vk_DestroyImageView(device, v, nullptr);
        Record::TearDown();
    }
    /* A view of layers [base, base + count) of a new image. */
    VkImageView view(VkFormat format, uint32_t layers, uint32_t base, uint32_t count,
                     VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT,
                     VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
        // The image has a single mip level and may have more layers than the view shows, so a test
        // can tell a layer counted from the view's base from one counted from the image's start.
        VkImageCreateInfo ci = imageInfo(format, {32, 32, 1}, 1, layers, samples);
        ci.usage =
            (aspect == VK_IMAGE_ASPECT_COLOR_BIT ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
                                                 : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) |
            VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        const VkImage img = image(ci);
        VkImageViewCreateInfo vi{};
        vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vi.image = img;
        // The type follows the layer count of the image, not the count in the view: a view of one
        // layer out of six would still be a 2D array.
        vi.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
        vi.format = format;
        // One mip level from level 0, then the layers. With base 2 and count 3 the view covers
        // image layers 2, 3 and 4, and those are the layer numbers that the log reports.
        vi.subresourceRange = {aspect, 0, 1, base, count};
        VkImageView v = VK_NULL_HANDLE;
        // EXPECT and not ASSERT, since a fatal gtest assertion returns without a value and so does
        // not compile in a function that returns a handle. On failure the test goes on with a null
        // handle.
        EXPECT_EQ(__vk_CreateImageView(device, &vi, nullptr, &v), VK_SUCCESS);
        views.push_back(v);
        return v;
    }
    VkRenderPass renderPass(const VkRenderPassCreateInfo &ci) {
        VkRenderPass p = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateRenderPass(device, &ci, nullptr, &p), VK_SUCCESS);
        passes.push_back(p);
        return p;
    }
    VkFramebuffer framebuffer(VkRenderPass p, std::vector<VkImageView> attachments,
                              uint32_t layers) {
        // The size is fixed at 32 by 32 to agree with the images from view() and the render area
        // in begin(). The attachment array is a by-value parameter, so the pointer to it holds
        // just for the duration of the create call.
        VkFramebufferCreateInfo fi{};
        fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fi.renderPass = p;
        fi.attachmentCount = static_cast<uint32_t>(attachments.size());
        fi.pAttachments = attachments.data();
        fi.width = 32;
        fi.height = 32;
        fi.layers = layers;
        VkFramebuffer f = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateFramebuffer(device, &fi, nullptr, &f), VK_SUCCESS);
        framebuffers.push_back(f);
        return f;
    }
    static VkAttachmentDescription
    attachment(VkFormat format, VkAttachmentLoadOp load,
               VkAttachmentLoadOp stencilLoad = VK_ATTACHMENT_LOAD_OP_DONT_CARE,
               VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
        // The stencil load operation defaults to DONT_CARE, so a test that wants a stencil clear
        // has to ask for it. Fields not set below stay zero from the initialiser.
        VkAttachmentDescription a{};
        a.format = format;
        a.samples = samples;
        a.loadOp = load;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.stencilLoadOp = stencilLoad;
        a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
        return a;
    }
    using Record::begin;
    // Declaring this overload would hide the base class's begin(), which starts the command buffer
    // itself; the using declaration above keeps that one callable from the tests.
    void begin(VkRenderPass p, VkFramebuffer f, std::vector<VkClearValue> clears) {
        VkRenderPassBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        bi.renderPass = p;
        bi.framebuffer = f;
        bi.renderArea = {{0, 0}, {32, 32}};
        // The number of clear values is part of what is tested: it may be smaller than the number
        // of attachments, and an empty list passes a count of 0.
        bi.clearValueCount = static_cast<uint32_t>(clears.size());
        bi.pClearValues = clears.data();
        __vk_CmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    }
    // Goes from the view handle to the driver's image object. The log stores object pointers, so
    // the tests compare against this pointer and not against the VkImage handle.
    static __vkImage *imageOfView(VkImageView v) {
        return __vk_FromHandle<__vkImage>(__vk_FromHandle<__vkImageView>(v)->createInfo.image);
    }
    /* The clears of the log as (image, aspect, layer). */
    std::vector<std::tuple<const void *, uint32_t, uint32_t>> clears() const {
        // Slot 5 is the clear; barriers (slots 33 and 34) and copies (slot 6) are left out. The
        // order of the calls is kept, so comparing the result with a list also checks the sequence
        // of attachments and layers.
        std::vector<std::tuple<const void *, uint32_t, uint32_t>> out;
        for (const Call &k : gCalls)
            if (k.slot == 5)
                out.emplace_back(k.object, k.range.aspectMask, k.range.arrayLayer);
        return out;
    }
};

// Zero-initialised: the tests check which clears are recorded and where, not the value that is
// written.
const VkClearValue kClear{};

// Only attachments with a clear value are cleared; the layers run from the
// view's base layer over the framebuffer's layers; a barrier follows the
// clears of each attachment.
TEST_F(Pass, LoadOpClearsFollowClearValuesAndLayers) {
    // Both attachments ask for a clear, so the load operation cannot explain why one of them is
    // left alone below.
    const VkAttachmentDescription atts[2] = {
        attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR),
        attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR)};
    const VkAttachmentReference refs[2] = {{0, VK_IMAGE_LAYOUT_GENERAL},
                                           {1, VK_IMAGE_LAYOUT_GENERAL}};
    VkSubpassDescription sp{};
    sp.colorAttachmentCount = 2;
    sp.pColorAttachments = refs;
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.attachmentCount = 2;
    ci.pAttachments = atts;
    ci.subpassCount = 1;
    ci.pSubpasses = &sp;
    const VkRenderPass p = renderPass(ci);
    // Six-layer images seen from layer 2 over three layers. A clear that ignored the view's base
    // would show up as layers 0 to 2 and not 2 to 4.
    const VkImageView a = view(VK_FORMAT_R8G8B8A8_UNORM, 6, 2, 3);
    const VkImageView b = view(VK_FORMAT_R8G8B8A8_UNORM, 6, 2, 3);
    const VkFramebuffer f = framebuffer(p, {a, b}, 3);
    // One clear value for two attachments: index 0 has a value, index 1 lies past the count and
    // must produce no call.
    begin(p, f, {kClear});
    const __vkImage *img = imageOfView(a);
    using T = std::tuple<const void *, uint32_t, uint32_t>;
    // Three clears of the first image, one per framebuffer layer: 2 + 0, 2 + 1 and 2 + 2. The
    // second image is absent. Aspect 1 is the colour bit.
    EXPECT_EQ(clears(), (std::vector<T>{T{img, 1, 2}, T{img, 1, 3}, T{img, 1, 4}}));
    // ASSERT, because the checks below index the log up to entry 3. One barrier serves the three
    // layer clears; it is not repeated for each layer.
    ASSERT_EQ(slots(), (std::vector<int>{5, 5, 5, 33}));
    EXPECT_EQ(gCalls[3].args, u({0x1000, 0x400, 1, 0, 0, 0}));
    EXPECT_EQ(gCalls[3].memoryBarrier.srcAccessMask, 0x1000u);
    EXPECT_EQ(gCalls[3].memoryBarrier.dstAccessMask, 0x100u);
    EXPECT_EQ(gCalls[0].rect.extent.width, 32u);
    // Besides recording calls, begin has to leave the state that later commands read: the pass,
    // the framebuffer, subpass 0, and the render target marked dirty.
    const __vkRenderPassContext &ctx = c()->pass;
    EXPECT_EQ(ctx.renderPass, __vk_FromHandle<__vkRenderPass>(p));
    EXPECT_EQ(ctx.framebuffer, __vk_FromHandle<__vkFramebuffer>(f));
    EXPECT_EQ(ctx.subpassIndex, 0u);
    EXPECT_EQ(ctx.renderTargetDirty, 1u);
    // The pass object remembers the framebuffer it was last begun with.
    // SecondariesInheritTheRenderPass checks that a secondary does not fall back on it.
    EXPECT_EQ(__vk_FromHandle<__vkRenderPass>(p)->lastFramebuffer,
              __vk_FromHandle<__vkFramebuffer>(f));
    __vk_CmdEndRenderPass(cb);
    // End has to drop both pointers; a command recorded afterwards would otherwise still appear to
    // be inside the pass.
    EXPECT_EQ(c()->pass.renderPass, nullptr);
    EXPECT_EQ(c()->pass.framebuffer, nullptr);
}

// The aspect of a depth-stencil clear follows the two load operations.
TEST_F(Pass, DepthStencilClearAspects) {
    // Aspect bits are 2 for depth and 4 for stencil. A part whose operation is LOAD must keep its
    // contents, so its bit has to be missing; when both are cleared the expected mask is 2 | 4 =
    // 6.
    struct Case {
        VkAttachmentLoadOp depth, stencil;
        uint32_t aspect;
    } cases[] = {
        {VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_LOAD_OP_CLEAR, 4},
        {VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_LOAD_OP_CLEAR, 6},
        {VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_LOAD_OP_LOAD, 2},
    };
    // One view serves the three cases; just the pass and its framebuffer are made anew, so the
    // load operations are the sole difference between them.
    const VkImageView v = view(VK_FORMAT_D24_UNORM_S8_UINT, 1, 0, 1,
                               VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
    for (const Case &k : cases) {
        const VkAttachmentDescription att =
            attachment(VK_FORMAT_D24_UNORM_S8_UINT, k.depth, k.stencil);
        const VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_GENERAL};
        VkSubpassDescription sp{};
        sp.pDepthStencilAttachment = &ref;
        VkRenderPassCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        ci.attachmentCount = 1;
        ci.pAttachments = &att;
        ci.subpassCount = 1;
        ci.pSubpasses = &sp;
        const VkRenderPass p = renderPass(ci);
        // The log runs on across cases, so it is emptied before each begin; clears() would
        // otherwise also return the clears of earlier cases.
        gCalls.clear();
        begin(p, framebuffer(p, {v}, 1), {kClear});
        __vk_CmdEndRenderPass(cb);
        // Exactly one call is expected even when depth and stencil are both cleared: one clear
        // with the combined mask, not one per aspect. The check also guards the index on the next
        // line.
        ASSERT_EQ(clears().size(), 1u) << k.aspect;
        EXPECT_EQ(std::get<1>(clears()[0]), k.aspect);
    }
}

/* A pass of n colour subpasses on one attachment, with dependencies. */
VkRenderPassCreateInfo chainInfo(uint32_t n, const VkAttachmentDescription *att,
                                 const VkAttachmentReference *ref, VkSubpassDescription *sps,
                                 const std::vector<VkSubpassDependency> &deps) {
    // The subpasses share the same reference, so they differ in their index alone and the barriers
    // recorded between them come from the dependency list.
    for (uint32_t i = 0; i < n; ++i) {
        sps[i] = VkSubpassDescription{};
        sps[i].colorAttachmentCount = 1;
        sps[i].pColorAttachments = ref;
    }
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.attachmentCount = 1;
    ci.pAttachments = att;
    ci.subpassCount = n;
    ci.pSubpasses = sps;
    // The returned struct borrows the arrays of the caller, including the storage of deps. They
    // have to live until the pass is created; a temporary vector passed within the same full
    // expression does.
    ci.dependencyCount = static_cast<uint32_t>(deps.size());
    ci.pDependencies = deps.data();
    return ci;
}

// An external dependency waiting for colour output also covers transfers;
// entering subpass 2 records the dependencies into it from earlier
// subpasses and from outside, not from itself or later ones.
TEST_F(Pass, DependencyBarriers) {
    const VkAttachmentDescription att =
        attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_LOAD);
    const VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_GENERAL};
    VkSubpassDescription sps[4];
    // The masks serve as labels. The destination stage is 0x80 plus the subpass entered, so 0x82
    // means subpass 2, and each dependency below has its own source bit, by which it can be
    // recognised in the log.
    auto dep = [](uint32_t src, uint32_t dst, uint32_t srcStage) {
        VkSubpassDependency d{};
        d.srcSubpass = src;
        d.dstSubpass = dst;
        d.srcStageMask = srcStage;
        d.dstStageMask = 0x80 + dst;
        d.srcAccessMask = 0x100;
        d.dstAccessMask = 0x80;
        return d;
    };
    // Four of these lead into subpass 2 from 0, 1, outside and 3, and one from itself. The entry 3
    // to 2 points backwards and 2 to 2 is a self-dependency; neither may be recorded on entry.
    const std::vector<VkSubpassDependency> deps = {dep(VK_SUBPASS_EXTERNAL, 0, 0x2000),
                                                   dep(0, 2, 0x1),
                                                   dep(1, 2, 0x2),
                                                   dep(VK_SUBPASS_EXTERNAL, 2, 0x4),
                                                   dep(2, 2, 0x8),
                                                   dep(3, 2, 0x10),
                                                   dep(0, 1, 0x20)};
    const VkRenderPass p = renderPass(chainInfo(4, &att, &ref, sps, deps));
    const VkFramebuffer f = framebuffer(p, {view(VK_FORMAT_R8G8B8A8_UNORM, 1, 0, 1)}, 1);
    begin(p, f, {});
    // The attachment is loaded and no clear value is given, so the single call is the barrier of
    // the external dependency into subpass 0.
    ASSERT_EQ(slots(), std::vector<int>{33});
    // The source stage 0x2000 comes back as 0x12000: bit 0x10000 is added. Being external is not
    // enough for that, since the external dependency with stage 0x4 is recorded unchanged further
    // down.
    EXPECT_EQ(gCalls[0].args[0], 0x12000u);
    // The access mask is widened by 0x1540. That already contains the 0x100 of the dependency, so
    // the recorded mask is 0x1540.
    EXPECT_EQ(gCalls[0].memoryBarrier.srcAccessMask, 0x100u | 0x1540u);
    __vk_CmdNextSubpass(cb, VK_SUBPASS_CONTENTS_INLINE);
    // Entering subpass 1 brings in the 0x20 dependency. Emptying the log here leaves just the
    // barriers for subpass 2 to be checked.
    gCalls.clear();
    __vk_CmdNextSubpass(cb, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
    std::vector<uint64_t> sources;
    for (const Call &k : gCalls) {
        ASSERT_EQ(k.slot, 33);
        sources.push_back(k.args[0]);
        EXPECT_EQ(k.args[1], 0x82u);
    }
    // The barriers follow the order of the dependency array: 0 to 2, 1 to 2, then external to 2.
    // The sources 0x8 (itself) and 0x10 (a later subpass) are missing.
    EXPECT_EQ(sources, (std::vector<uint64_t>{0x1, 0x2, 0x4}));
    EXPECT_EQ(c()->pass.subpassIndex, 2u);
    EXPECT_EQ(c()->pass.subpass, &__vk_FromHandle<__vkRenderPass>(p)->subpasses[2]);
    EXPECT_EQ(c()->pass.subpassContents, uint32_t(VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS));
    // Past the last subpass nothing moves.
    __vk_CmdNextSubpass(cb, VK_SUBPASS_CONTENTS_INLINE);
    // The call before this one moved from subpass 2 to 3, the last of four. This one has nowhere
    // to go and leaves the index at 3, where it would otherwise point past the subpass array.
    __vk_CmdNextSubpass(cb, VK_SUBPASS_CONTENTS_INLINE);
    EXPECT_EQ(c()->pass.subpassIndex, 3u);
    __vk_CmdEndRenderPass(cb);
    // The surplus next-subpass is ignored without spoiling the recording, unlike a clear of
    // attachments outside a pass, which makes the end return an error.
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

// The colour resolve of a subpass: barrier, a copy of every framebuffer
// layer from the multisampled view to the resolve view, barrier.
TEST_F(Pass, SubpassResolveCopiesBetweenBarriers) {
    const VkAttachmentDescription atts[2] = {
        attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_LOAD,
                   VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_SAMPLE_COUNT_4_BIT),
        attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_DONT_CARE)};
    const VkAttachmentReference color = {0, VK_IMAGE_LAYOUT_GENERAL};
    const VkAttachmentReference resolve = {1, VK_IMAGE_LAYOUT_GENERAL};
    VkSubpassDescription sp{};
    sp.colorAttachmentCount = 1;
    sp.pColorAttachments = &color;
    // Resolve references run parallel to the colour references, so entry 0 here is the target for
    // colour entry 0.
    sp.pResolveAttachments = &resolve;
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.attachmentCount = 2;
    ci.pAttachments = atts;
    ci.subpassCount = 1;
    ci.pSubpasses = &sp;
    const VkRenderPass p = renderPass(ci);
    const VkImageView ms =
        view(VK_FORMAT_R8G8B8A8_UNORM, 2, 0, 2, VK_IMAGE_ASPECT_COLOR_BIT, VK_SAMPLE_COUNT_4_BIT);
    const VkImageView one = view(VK_FORMAT_R8G8B8A8_UNORM, 2, 0, 2);
    begin(p, framebuffer(p, {ms, one}, 2), {});
    // One attachment is loaded, the other is DONT_CARE, and there are no dependencies, so begin
    // has nothing to record. What the log holds after the end is therefore the resolve alone.
    EXPECT_TRUE(gCalls.empty());
    __vk_CmdEndRenderPass(cb);
    // Two framebuffer layers give two copies, enclosed by a single pair of barriers and not by a
    // pair per layer.
    ASSERT_EQ(slots(), (std::vector<int>{33, 6, 6, 33}));
    EXPECT_EQ(gCalls[0].memoryBarrier.srcAccessMask, 0x100u);
    EXPECT_EQ(gCalls[3].args[0], 0x1000u);
    EXPECT_EQ(gCalls[3].memoryBarrier.srcAccessMask, 0x1040u);
    EXPECT_EQ(gCalls[1].src.image, imageOfView(ms));
    EXPECT_EQ(gCalls[1].dst.image, imageOfView(one));
    // The second copy goes to layer 1, which shows that the copies step through the layers.
    EXPECT_EQ(gCalls[2].dst.arrayLayer, 1u);
    EXPECT_EQ(gCalls[1].args[0], 0u) << "many samples to one: the resolving copy mode";
    EXPECT_EQ(gCalls[1].src.width, 32u);
}

VkRenderingAttachmentInfo renderingAttachment(VkImageView v, VkAttachmentLoadOp load,
                                              VkImageView resolve = VK_NULL_HANDLE) {
    VkRenderingAttachmentInfo a{};
    a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    a.imageView = v;
    a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    a.loadOp = load;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.resolveImageView = resolve;
    // The mode is tied to the view: with a resolve view it is AVERAGE, without one NONE, so a test
    // chooses resolving by passing the view alone.
    a.resolveMode = resolve != VK_NULL_HANDLE ? VK_RESOLVE_MODE_AVERAGE_BIT : VK_RESOLVE_MODE_NONE;
    return a;
}

// Dynamic rendering has no pass object: load operations and resolve targets come from
// VkRenderingInfo, and the suspend and resume flags decide whether the work at either end is
// recorded.
TEST_F(Pass, DynamicRenderingClearsAndResolves) {
    const VkImageView ms =
        view(VK_FORMAT_R8G8B8A8_UNORM, 1, 0, 1, VK_IMAGE_ASPECT_COLOR_BIT, VK_SAMPLE_COUNT_4_BIT);
    const VkImageView one = view(VK_FORMAT_R8G8B8A8_UNORM, 1, 0, 1);
    const VkImageView ds = view(VK_FORMAT_D24_UNORM_S8_UINT, 1, 0, 1,
                                VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
    VkRenderingAttachmentInfo color = renderingAttachment(ms, VK_ATTACHMENT_LOAD_OP_CLEAR, one);
    VkRenderingAttachmentInfo depth = renderingAttachment(ds, VK_ATTACHMENT_LOAD_OP_CLEAR);
    depth.clearValue.depthStencil.depth = 0.5f;
    // Depth and stencil name the same view but differ in their load operation. The clear of that
    // image must therefore carry the depth bit alone, or the stencil contents to be loaded would
    // be lost.
    VkRenderingAttachmentInfo stencil = renderingAttachment(ds, VK_ATTACHMENT_LOAD_OP_LOAD);
    VkRenderingInfo ri{};
    ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    ri.renderArea = {{0, 0}, {32, 32}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &color;
    ri.pDepthAttachment = &depth;
    ri.pStencilAttachment = &stencil;
    // A plain rendering clears colour and depth with one barrier after the two, and resolves at
    // its end between two barriers. A resuming one continues earlier contents and must not clear
    // them; a suspending one is not finished and must not resolve yet.
    struct Case {
        VkRenderingFlags flags;
        std::vector<int> atBegin, atEnd;
    } cases[] = {
        {0, {5, 5, 33}, {33, 6, 33}},
        {VK_RENDERING_RESUMING_BIT, {}, {33, 6, 33}},
        {VK_RENDERING_SUSPENDING_BIT, {5, 5, 33}, {}},
    };
    for (const Case &k : cases) {
        ri.flags = k.flags;
        gCalls.clear();
        __vk_CmdBeginRendering(cb, &ri);
        EXPECT_EQ(slots(), k.atBegin) << k.flags;
        EXPECT_EQ(c()->pass.dynamicRendering, 1u);
        ASSERT_NE(c()->pass.rendering, nullptr);
        // The info belongs to the caller, who may reuse it after the begin returns, while the end
        // still needs the resolve targets. The context therefore has to hold its own attachment
        // array; equal pointers would mean that it was borrowed.
        EXPECT_NE(c()->pass.rendering->pColorAttachments, ri.pColorAttachments) << "a copy";
        // The resuming case logs nothing at its begin, so there is no entry 1 to look at.
        if (!k.atBegin.empty()) {
            EXPECT_EQ(gCalls[1].range.aspectMask, 2u) << "depth only: the stencil loads";
            EXPECT_EQ(gCalls[1].object, imageOfView(ds));
        }
        gCalls.clear();
        __vk_CmdEndRendering(cb);
        EXPECT_EQ(slots(), k.atEnd) << k.flags;
        if (!k.atEnd.empty()) {
            // The barrier before the copy waits into stage 0x1000, the transfer stage, and the one
            // after it into 0x10000. Entry 1 in between is the resolve, whose fourth argument
            // carries the mode from the attachment.
            EXPECT_EQ(gCalls[0].args[1], 0x1000u);
            EXPECT_EQ(gCalls[1].args[3], uint64_t(VK_RESOLVE_MODE_AVERAGE_BIT));
            EXPECT_EQ(gCalls[1].dst.image, imageOfView(one));
            EXPECT_EQ(gCalls[2].args[1], 0x10000u);
        }
        EXPECT_EQ(c()->pass.dynamicRendering, 0u);
        // End has to drop the copied info as well as the flag, so that the next begin in this loop
        // starts without one.
        EXPECT_EQ(c()->pass.rendering, nullptr);
    }
    // A rendering left open is freed with the command buffer (the fixture
    // checks that nothing allocated is left).
    __vk_CmdBeginRendering(cb, &ri);
}

// The same clear is recorded twice: first with no pass, where there is no attachment to find, then
// inside a pass.
TEST_F(Pass, ClearAttachmentsInsideAPassAndOutside) {
    const VkClearAttachment att = {VK_IMAGE_ASPECT_COLOR_BIT, 0, kClear};
    // The first rectangle has width 0 and covers no pixels. The second is 8 by 8 at (4, 4) and
    // covers two layers from layer 1, counted from the view's base layer.
    const VkClearRect rects[2] = {{{{0, 0}, {0, 8}}, 0, 1}, {{{4, 4}, {8, 8}}, 1, 2}};
    // Outside any pass (a secondary without inheritance): not recorded,
    // and the recording says so.
    __vk_CmdClearAttachments(cb, 1, &att, 2, rects);
    EXPECT_TRUE(gCalls.empty());
    // vkCmdClearAttachments returns void, so the failure is kept in the command buffer and
    // reported when the recording ends.
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_ERROR_UNKNOWN);
    // The failed recording is discarded and a new one begun, so that the success expected at the
    // end of the test speaks for the second clear alone.
    ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    ASSERT_EQ(begin(), VK_SUCCESS);

    const VkAttachmentDescription desc =
        attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_LOAD);
    const VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_GENERAL};
    VkSubpassDescription sp{};
    sp.colorAttachmentCount = 1;
    sp.pColorAttachments = &ref;
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.attachmentCount = 1;
    ci.pAttachments = &desc;
    ci.subpassCount = 1;
    ci.pSubpasses = &sp;
    const VkRenderPass p = renderPass(ci);
    // The view starts at image layer 1, so the base layer 1 of the rectangle becomes image layer
    // 2, and its two layers are 2 and 3.
    const VkImageView v = view(VK_FORMAT_R8G8B8A8_UNORM, 6, 1, 4);
    begin(p, framebuffer(p, {v}, 4), {});
    __vk_CmdClearAttachments(cb, 1, &att, 2, rects);
    // The empty rectangle is skipped; the other clears layers 1 + 1 and on.
    using T = std::tuple<const void *, uint32_t, uint32_t>;
    const __vkImage *img = imageOfView(v);
    EXPECT_EQ(clears(), (std::vector<T>{T{img, 1, 2}, T{img, 1, 3}}));
    EXPECT_EQ(gCalls.back().slot, 33);
    // The first logged clear starts at x = 4, so it comes from the second rectangle; the empty one
    // left no call in front of it.
    EXPECT_EQ(gCalls[0].rect.offset.x, 4);
    __vk_CmdEndRenderPass(cb);
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

// Executing a secondary notes where its words went, marks it executed and
// leaves the primary's recording complete; a count of 0 changes nothing.
TEST_F(Pass, ExecutingSecondaries) {
    // With a count of 0 the array pointer may be null, and no execute node may be added to the
    // list.
    __vk_CmdExecuteCommands(cb, 0, nullptr);
    EXPECT_EQ(c()->executeHead, nullptr);
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &secondary), VK_SUCCESS);
    // Set to 0 by hand so that the 1 expected below can come just from executing the secondary.
    // State set by the secondary may differ from what the primary last recorded, so the target has
    // to be set up again.
    c()->pass.renderTargetDirty = 0;
    const uint32_t used = c()->currentStateBuffer->used;
    __vk_CmdExecuteCommands(cb, 1, &secondary);
    ASSERT_NE(c()->executeHead, nullptr);
    EXPECT_EQ(c()->executeHead->secondary, __vk_FromHandle<__vkCommandBuffer>(secondary));
    // The node holds the primary's fill level at the moment of the call, which marks the place in
    // its words where the secondary belongs.
    EXPECT_EQ(c()->executeHead->usedBytes, used);
    EXPECT_EQ(c()->currentStateBuffer->used, used) << "an empty secondary adds no words";
    EXPECT_EQ(__vk_FromHandle<__vkCommandBuffer>(secondary)->state, uint32_t(__VK_CB_PENDING));
    EXPECT_EQ(c()->pass.renderTargetDirty, 1u);
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

// A secondary continuing a render pass takes its subpass and the
// framebuffer it names, and clears attachments there. Without a named
// framebuffer the clear waits for the primary that executes it (one node,
// no chip call); without the continue flag the inherited handles are not
// read.
TEST_F(Pass, SecondariesInheritTheRenderPass) {
    const VkAttachmentDescription desc =
        attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_LOAD);
    const VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_GENERAL};
    // Two subpasses, so that inheriting subpass 1 can be told from a context simply left at 0.
    VkSubpassDescription sps[2];
    const VkRenderPass p = renderPass(chainInfo(2, &desc, &ref, sps, {}));
    const VkImageView v = view(VK_FORMAT_R8G8B8A8_UNORM, 1, 0, 1);
    const VkFramebuffer f = framebuffer(p, {v}, 1);
    // Beginning the pass in the primary also makes f the framebuffer the pass was last begun with.
    // The deferred case below needs this: a wrong fallback would then find f and not null.
    begin(p, f, {});
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    ai.commandBufferCount = 3;
    VkCommandBuffer sec[3] = {};
    ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, sec), VK_SUCCESS);
    VkCommandBufferInheritanceInfo inh{};
    inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
    inh.renderPass = p;
    inh.subpass = 1;
    inh.framebuffer = f;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
    bi.pInheritanceInfo = &inh;
    ASSERT_EQ(__vk_BeginCommandBuffer(sec[0], &bi), VK_SUCCESS);
    const __vkRenderPassContext &ctx = __vk_FromHandle<__vkCommandBuffer>(sec[0])->pass;
    EXPECT_EQ(ctx.renderPass, __vk_FromHandle<__vkRenderPass>(p));
    EXPECT_EQ(ctx.subpass, &__vk_FromHandle<__vkRenderPass>(p)->subpasses[1]);
    EXPECT_EQ(ctx.framebuffer, __vk_FromHandle<__vkFramebuffer>(f));
    const VkClearAttachment att = {VK_IMAGE_ASPECT_COLOR_BIT, 0, kClear};
    const VkClearRect rect = {{{0, 0}, {8, 8}}, 0, 1};
    gCalls.clear();
    __vk_CmdClearAttachments(sec[0], 1, &att, 1, &rect);
    // The secondary has recorded no begin of its own; the attachment is found through the
    // inherited subpass and framebuffer, and the clear with its barrier is logged at once.
    EXPECT_EQ(slots(), (std::vector<int>{5, 33}));
    EXPECT_EQ(__vk_EndCommandBuffer(sec[0]), VK_SUCCESS);
    // No framebuffer named: the one the pass was last begun with may not
    // be the executing primary's.
    inh.framebuffer = VK_NULL_HANDLE;
    // The same inheritance struct is used again, still with pass p and subpass 1. The missing
    // framebuffer is the one difference from the first secondary.
    ASSERT_EQ(__vk_BeginCommandBuffer(sec[2], &bi), VK_SUCCESS);
    const __vkCommandBuffer *deferred = __vk_FromHandle<__vkCommandBuffer>(sec[2]);
    EXPECT_EQ(deferred->pass.framebuffer, nullptr);
    gCalls.clear();
    __vk_CmdClearAttachments(sec[2], 1, &att, 1, &rect);
    EXPECT_TRUE(gCalls.empty());
    // The clear is kept as a node in the patch list, since the image is unknown until a primary
    // with a framebuffer executes this buffer. One clear gives one node, so its next pointer is
    // null.
    ASSERT_NE(deferred->patchHead, nullptr);
    EXPECT_EQ(deferred->patchHead->kind, 0u);
    EXPECT_EQ(deferred->patchHead->next, nullptr);
    EXPECT_EQ(__vk_EndCommandBuffer(sec[2]), VK_SUCCESS);
    // Without the continue flag: a garbage render pass handle is not read.
    inh.renderPass = reinterpret_cast<VkRenderPass>(uintptr_t(0x10));
    // The inheritance struct stays attached, but without the flag Vulkan has the pass, subpass and
    // framebuffer in it ignored. Following the handle 0x10 would read an invalid address.
    bi.flags = 0;
    ASSERT_EQ(__vk_BeginCommandBuffer(sec[1], &bi), VK_SUCCESS);
    EXPECT_EQ(__vk_FromHandle<__vkCommandBuffer>(sec[1])->pass.renderPass, nullptr);
}

// The second begin takes a dependency's chained VkMemoryBarrier2 (widened
// like the first form's masks); a dependency without one keeps its own
// masks. An imageless framebuffer clears the views given at begin, inside
// the device render area of each GPU.
TEST_F(Pass, SecondBeginBarriersImagelessViewsAndDeviceAreas) {
    VkAttachmentDescription2 att{};
    att.sType = VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2;
    att.format = VK_FORMAT_R8G8B8A8_UNORM;
    att.samples = VK_SAMPLE_COUNT_1_BIT;
    att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    VkAttachmentReference2 ref{};
    ref.sType = VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2;
    ref.layout = VK_IMAGE_LAYOUT_GENERAL;
    ref.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    VkSubpassDescription2 sp{};
    sp.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2;
    sp.colorAttachmentCount = 1;
    sp.pColorAttachments = &ref;
    VkMemoryBarrier2 chained{};
    chained.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
    chained.srcStageMask = VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT;
    chained.dstStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
    chained.srcAccessMask = VK_ACCESS_2_SHADER_WRITE_BIT;
    chained.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT;
    VkSubpassDependency2 deps[2] = {};
    // The two dependencies are given identical stages of their own, so a difference between the
    // recorded barriers can come just from the struct chained to the first.
    for (VkSubpassDependency2 &d : deps) {
        d.sType = VK_STRUCTURE_TYPE_SUBPASS_DEPENDENCY_2;
        d.srcSubpass = VK_SUBPASS_EXTERNAL;
        d.dstSubpass = 0;
        d.srcStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
        d.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    }
    deps[0].pNext = &chained;
    VkRenderPassCreateInfo2 ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2;
    ci.attachmentCount = 1;
    ci.pAttachments = &att;
    ci.subpassCount = 1;
    ci.pSubpasses = &sp;
    ci.dependencyCount = 2;
    ci.pDependencies = deps;
    VkRenderPass p = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateRenderPass2(device, &ci, nullptr, &p), VK_SUCCESS);
    // The helper takes the first form of the create info, so this pass is made directly and handed
    // to the fixture for release.
    passes.push_back(p);

    const VkImageView v = view(VK_FORMAT_R8G8B8A8_UNORM, 1, 0, 1);
    VkFramebufferAttachmentImageInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_ATTACHMENT_IMAGE_INFO;
    ai.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
               VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ai.width = 32;
    ai.height = 32;
    ai.layerCount = 1;
    const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
    ai.viewFormatCount = 1;
    ai.pViewFormats = &format;
    VkFramebufferAttachmentsCreateInfo fai{};
    fai.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_ATTACHMENTS_CREATE_INFO;
    fai.attachmentImageInfoCount = 1;
    fai.pAttachmentImageInfos = &ai;
    VkFramebufferCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fi.pNext = &fai;
    fi.flags = VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT;
    fi.renderPass = p;
    // The count is set but the attachment pointer stays null: an imageless framebuffer describes
    // its images through the chained info and receives the views at begin.
    fi.attachmentCount = 1;
    fi.width = 32;
    fi.height = 32;
    fi.layers = 1;
    VkFramebuffer f = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateFramebuffer(device, &fi, nullptr, &f), VK_SUCCESS);
    framebuffers.push_back(f);

    // Smaller than the 32 by 32 render area and offset from it, so the rectangle of the clear
    // shows which of the two areas was used.
    const VkRect2D area = {{4, 8}, {16, 12}};
    VkDeviceGroupRenderPassBeginInfo group{};
    group.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_RENDER_PASS_BEGIN_INFO;
    group.deviceMask = 1;
    group.deviceRenderAreaCount = 1;
    group.pDeviceRenderAreas = &area;
    VkRenderPassAttachmentBeginInfo views{};
    views.sType = VK_STRUCTURE_TYPE_RENDER_PASS_ATTACHMENT_BEGIN_INFO;
    // The begin info leads to the views and from there to the device group info, so the driver has
    // to walk the whole pNext chain and not just its first struct.
    views.pNext = &group;
    views.attachmentCount = 1;
    views.pAttachments = &v;
    VkRenderPassBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    bi.pNext = &views;
    bi.renderPass = p;
    bi.framebuffer = f;
    bi.renderArea = {{0, 0}, {32, 32}};
    bi.clearValueCount = 1;
    bi.pClearValues = &kClear;
    VkSubpassBeginInfo sbi{};
    sbi.sType = VK_STRUCTURE_TYPE_SUBPASS_BEGIN_INFO;
    sbi.contents = VK_SUBPASS_CONTENTS_INLINE;
    const uint32_t mask = c()->deviceMask;
    __vk_CmdBeginRenderPass2(cb, &bi, &sbi);
    // Slot 34 is the barrier from the chained VkMemoryBarrier2, the first 33 that of the plain
    // dependency, then come the clear and the barrier after it. The dependencies have to precede
    // the clear, which writes the attachment.
    ASSERT_EQ(slots(), (std::vector<int>{34, 33, 5, 33}));
    EXPECT_EQ(gCalls[0].memoryBarrier2.srcStageMask,
              VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT | 0x10000u);
    // The shader write bit, 0x40, is already part of 0x1540, so the widened source mask is 0x1540.
    // The destination mask below stays as given; the source side alone is widened.
    EXPECT_EQ(gCalls[0].memoryBarrier2.srcAccessMask, VK_ACCESS_2_SHADER_WRITE_BIT | 0x1540u);
    EXPECT_EQ(gCalls[0].memoryBarrier2.dstAccessMask, VK_ACCESS_2_SHADER_READ_BIT);
    // The second dependency is external too but keeps its transfer stage unchanged, which again
    // shows that the widening depends on the stage and not on the external source alone.
    EXPECT_EQ(gCalls[1].args[0], uint64_t(VK_PIPELINE_STAGE_TRANSFER_BIT));
    EXPECT_EQ(gCalls[2].object, imageOfView(v));
    EXPECT_EQ(gCalls[2].rect.offset.x, 4);
    EXPECT_EQ(gCalls[2].rect.extent.height, 12u);
    EXPECT_EQ(c()->deviceMask, mask) << "the device mask is restored";
    VkSubpassEndInfo sei{};
    sei.sType = VK_STRUCTURE_TYPE_SUBPASS_END_INFO;
    __vk_CmdEndRenderPass2(cb, &sei);
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

// In a multiview pass each attachment is cleared in the views of the
// subpasses that use it: colour in the first subpass's views, and the
// depth-stencil attachment too (it is in no colour, resolve or input list).
TEST_F(Pass, MultiviewClearsTheViewsOfTheSubpassesUsingEachAttachment) {
    const VkAttachmentDescription atts[2] = {
        attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR),
        attachment(VK_FORMAT_D24_UNORM_S8_UINT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                   VK_ATTACHMENT_LOAD_OP_CLEAR)};
    const VkAttachmentReference color = {0, VK_IMAGE_LAYOUT_GENERAL};
    const VkAttachmentReference depth = {1, VK_IMAGE_LAYOUT_GENERAL};
    VkSubpassDescription sp{};
    sp.colorAttachmentCount = 1;
    sp.pColorAttachments = &color;
    sp.pDepthStencilAttachment = &depth;
    const uint32_t viewMask = 0x5; // views 0 and 2
    VkRenderPassMultiviewCreateInfo mv{};
    mv.sType = VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO;
    mv.subpassCount = 1;
    mv.pViewMasks = &viewMask;
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.pNext = &mv;
    ci.attachmentCount = 2;
    ci.pAttachments = atts;
    ci.subpassCount = 1;
    ci.pSubpasses = &sp;
    const VkRenderPass p = renderPass(ci);
    // Three-layer images in a framebuffer of one layer: in a multiview pass the layers come from
    // the view mask, not from the framebuffer's layer count.
    const VkImageView c = view(VK_FORMAT_R8G8B8A8_UNORM, 3, 0, 3);
    const VkImageView d = view(VK_FORMAT_D24_UNORM_S8_UINT, 3, 0, 3,
                               VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
    begin(p, framebuffer(p, {c, d}, 1), {kClear, kClear});
    using T = std::tuple<const void *, uint32_t, uint32_t>;
    // Mask 0x5 has bits 0 and 2 set, so each image is cleared in layers 0 and 2 while layer 1 is
    // left alone. Aspect 6 is depth and stencil in one call, since both load operations are CLEAR.
    EXPECT_EQ(clears(), (std::vector<T>{T{imageOfView(c), 1, 0}, T{imageOfView(c), 1, 2},
                                        T{imageOfView(d), 6, 0}, T{imageOfView(d), 6, 2}}));
}

} // namespace
