// Occlusion queries and timestamps inside multiview render passes (subpasses
// of a render pass, and dynamic rendering) on this driver (the chip row
// KAL_GPU_CHIP_ROW names) and on lavapipe, the judge, through one loader.
// Under multiview a query or timestamp takes one query per view of the
// subpass; how the counts spread over them is the device's choice, so each
// begin's sum over its queries must be lavapipe's count (which lavapipe puts
// in the first query, the only one it makes available), and every query of
// this driver must be available: read with vkGetQueryPoolResults (waiting,
// and with the availability word, the work submitted without a fence) and
// copied with vkCmdCopyQueryPoolResults (64 bits, with and without the
// availability word, several queries at their stride). A precise query without
// multiview after a draw that discards half its fragments is judged the
// same way. Each case runs in a child process of its own: a read that never
// returns fails its case; so does a query never submitted and waited for,
// which must lose the device rather than wait without end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

// Each call of bounded() gets this budget. The first test runs the whole of kCases, on both
// devices, inside a single call, so a row added to the table spends from the same 120 seconds.
constexpr unsigned kCaseSeconds = 120;
constexpr uint32_t kSide = 8;
// One layer per view: view i draws into layer i, so the highest bit a mask may hold is bit 3, as
// in 15 (views 0 to 3).
constexpr uint32_t kLayers = 4;
constexpr VkFormat kFormat = VK_FORMAT_R8G8B8A8_UNORM;
// Size of each query pool, and of the copy buffer through kCopyBytes. It must be at least the sum
// of views over a case's masks; the largest case, 5 10 5 10, takes 2 + 2 + 2 + 2 = 8.
constexpr uint32_t kQueries = 16;

struct QueryCase {
    const char *name;
    // Must not be empty, and either all masks are zero or none is: masks[0] alone decides for the
    // whole case whether the multiview shader and the multiview render pass info are used.
    std::vector<uint32_t> masks; /* one subpass or rendering each; 0: no multiview */
    bool dynamic;
    // Also chooses how the case is judged. Without the precise bit Vulkan allows any non-zero
    // value once a sample passes, so such a case can only be checked against zero.
    bool precise;
    bool discard;
};

// Masks 5 (views 0 and 2) and 10 (views 1 and 3) share no view, and repeating the pair makes later
// begins start at queries 2, 4 and 6, not just at 0.
const QueryCase kCases[] = {
    {"view mask 15, precise", {15}, false, true, false},
    {"view masks 5 10 5 10", {5, 10, 5, 10}, false, false, false},
    {"view masks 5 10 5 10, precise", {5, 10, 5, 10}, false, true, false},
    {"dynamic rendering, view mask 15, precise", {15}, true, true, false},
    {"dynamic rendering, view masks 5 10 5 10", {5, 10, 5, 10}, true, false, false},
    {"no multiview, precise, a draw that discards", {0}, false, true, true},
};

/* A triangle smaller in each later view, so that views count apart. */
const char *const kVertex = "#version 450\n"
                            "#extension GL_EXT_multiview : require\n"
                            "void main() {\n"
                            "  vec2 p = vec2(float((gl_VertexIndex << 1) & 2),\n"
                            "                float(gl_VertexIndex & 2));\n"
                            "  float s = 1.0 - 0.2 * float(gl_ViewIndex);\n"
                            "  gl_Position = vec4((p * 2.0 - 1.0) * s, 0.0, 1.0);\n"
                            "}\n";
// Used when the first mask is 0, where there is no view index to scale by. At scale 0.7 on the 8
// by 8 target the triangle covers 46 pixel centres: columns 1 to 5 with 7 each, column 6 with 6
// and column 7 with 5.
const char *const kVertexSingle = "#version 450\n"
                                  "void main() {\n"
                                  "  vec2 p = vec2(float((gl_VertexIndex << 1) & 2),\n"
                                  "                float(gl_VertexIndex & 2));\n"
                                  "  gl_Position = vec4((p * 2.0 - 1.0) * 0.7, 0.0, 1.0);\n"
                                  "}\n";
const char *const kFragment = "#version 450\n"
                              "layout(location = 0) out vec4 o;\n"
                              "void main() { o = vec4(0.9, 0.1, 0.4, 1.0); }\n";
// Drops the even pixel columns. Of the 46 pixels kVertexSingle covers, columns 1, 3, 5 and 7
// remain, 7 + 7 + 7 + 5 = 26, so a count taken without regard to the discard would be 46 and
// differ from the judge's.
const char *const kDiscarding = "#version 450\n"
                                "layout(location = 0) out vec4 o;\n"
                                "void main() {\n"
                                "  if ((int(gl_FragCoord.x) & 1) == 0) discard;\n"
                                "  o = vec4(0.9, 0.1, 0.4, 1.0);\n"
                                "}\n";

// The number of consecutive queries one begin or timestamp takes: 15 gives 4, 5 gives 2. Mask 0
// gives 1, since a query without multiview still takes its own slot.
uint32_t viewsOf(uint32_t mask) {
    return mask == 0 ? 1u : static_cast<uint32_t>(__builtin_popcount(mask));
}

/* What one device gave: per begin the sum over its queries, for each way of
 * reading them, and every availability word read. */
struct Readings {
    // Parallel vectors with one entry per begin, in recording order, so that two devices can be
    // compared vector against vector.
    std::vector<uint64_t> copiedWithAvailability, copied, waited, polled;
    // Two words for each query read, one from the copy and one from the polling read, and a third
    // from the timestamp pool where there is one. For mask 15 on this driver that is 8 or 12
    // words.
    std::vector<uint64_t> availability;
    bool timestamps = false;
};

// Both devices go through the same run(), which only gathers numbers and checks call results; the
// judging of counts and availability is left to the test body.
class MultiviewQueryJudge : public icdtest::BoundedJudge {
  protected:
    // These structs form one pNext chain, features to multiview to dynamicRendering. They are
    // members because the chain holds raw pointers and has to stay valid whenever a device is
    // created from it.
    VkPhysicalDeviceMultiviewFeatures multiview{};
    VkPhysicalDeviceDynamicRenderingFeatures dynamicRendering{};
    VkPhysicalDeviceFeatures2 features{};
    bool offersDynamic = false;

    // Fills in the base fixture's settings here because GoogleTest calls SetUp only after the
    // constructor. Dynamic rendering is not chained yet, since whether the driver offers it can be
    // asked only once there is a physical device.
    MultiviewQueryJudge() {
        validate = true;
        apiVersion = VK_API_VERSION_1_3;
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        multiview.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES;
        multiview.multiview = VK_TRUE;
        features.pNext = &multiview;
        // Vulkan requires this feature for VK_QUERY_CONTROL_PRECISE_BIT, which run() passes for
        // the precise cases.
        features.features.occlusionQueryPrecise = VK_TRUE;
        deviceFeatures = &features;
    }

    /* Both devices again with dynamic rendering when this driver's row
     * offers Vulkan 1.3. */
    void openWithOffered() {
        VkPhysicalDeviceProperties p{};
        fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(ours.pd, &p);
        offersDynamic = VK_API_VERSION_MINOR(p.apiVersion) >= 3;
        // Leaves the devices as they were opened, with multiview only; the test then skips the
        // dynamic cases by offersDynamic.
        if (!offersDynamic)
            return;
        dynamicRendering.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES;
        dynamicRendering.dynamicRendering = VK_TRUE;
        // features already points at multiview, so linking behind it extends the chain. This has
        // to happen before reopen, as features of a device are fixed when it is created.
        multiview.pNext = &dynamicRendering;
        reopen(&features);
    }

    // Zero valid bits mean the queue family has no timestamps. Only family 0 is looked at, and the
    // test of n comes first because f[0] of an empty vector is undefined.
    bool timestampsOn(const Gpu &g) {
        uint32_t n = 0;
        auto families = fn<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
            "vkGetPhysicalDeviceQueueFamilyProperties");
        families(g.pd, &n, nullptr);
        std::vector<VkQueueFamilyProperties> f(n);
        families(g.pd, &n, f.data());
        return n != 0 && f[0].timestampValidBits != 0;
    }

    // Returns a null handle, with a recorded failure, if creation fails. The queries of a new pool
    // are in an undefined state, so the caller must record a reset before any use, and destroys
    // the pool itself.
    VkQueryPool queryPool(const Gpu &g, VkQueryType type) {
        VkQueryPoolCreateInfo qci{};
        qci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        qci.queryType = type;
        qci.queryCount = kQueries;
        VkQueryPool pool = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(g.device, &qci, nullptr, &pool),
                  VK_SUCCESS);
        return pool;
    }

    /* A render pass of one subpass per view mask over one colour target,
     * each subpass after the last. */
    VkRenderPass multiviewPass(const Gpu &g, const std::vector<uint32_t> &masks) {
        const VkAttachmentDescription a = drawkit::clearedAttachment(kFormat);
        const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        // Value-initialised, so every field not set below (flags, inputs, depth, resolves) is zero
        // or null. All entries point at the one ref above, which must live until the create call.
        std::vector<VkSubpassDescription> subpasses(masks.size());
        std::vector<VkSubpassDependency> deps;
        for (uint32_t k = 0; k < masks.size(); ++k) {
            subpasses[k].pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
            subpasses[k].colorAttachmentCount = 1;
            subpasses[k].pColorAttachments = &ref;
            // Four masks give three dependencies: 0 to 1, 1 to 2 and 2 to 3. With no by-region or
            // view-local flag each one covers the whole target and all views, which is needed as
            // neighbouring subpasses may have different masks.
            if (k > 0)
                deps.push_back({k - 1, k, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0});
        }
        VkRenderPassMultiviewCreateInfo mv{};
        mv.sType = VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO;
        mv.subpassCount = static_cast<uint32_t>(masks.size());
        mv.pViewMasks = masks.data();
        VkRenderPassCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        // With a zero mask the struct is left off the chain, so the case without multiview uses a
        // plain render pass.
        ci.pNext = masks[0] != 0 ? &mv : nullptr;
        ci.attachmentCount = 1;
        ci.pAttachments = &a;
        ci.subpassCount = static_cast<uint32_t>(subpasses.size());
        ci.pSubpasses = subpasses.data();
        ci.dependencyCount = static_cast<uint32_t>(deps.size());
        ci.pDependencies = deps.data();
        VkRenderPass pass = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(g.device, &ci, nullptr, &pass),
                  VK_SUCCESS);
        return pass;
    }

    // Records one begin, draw and end per mask into a single command buffer, submits it, reads the
    // queries four ways and folds them into one sum per begin. The checks are EXPECT, not ASSERT:
    // ASSERT cannot be used in a function that returns a value, and this way the clean-up at the
    // end still runs after a failure.
    Readings run(const Gpu &g, const QueryCase &c) {
        Readings out;
        const VkDevice d = g.device;
        out.timestamps = timestampsOn(g);
        VkImageCreateInfo ici = drawkit::imageInfo2D(kFormat, kSide, kSide,
                                                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                                         VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
        ici.arrayLayers = kLayers;
        VkDeviceMemory imageMemory = VK_NULL_HANDLE;
        const VkImage image = boundImage(g, ici, &imageMemory);
        VkImageView view = VK_NULL_HANDLE;
        EXPECT_EQ(drawkit::createView(kit(g), image, VK_IMAGE_VIEW_TYPE_2D_ARRAY, kFormat,
                                      {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, kLayers}, &view),
                  VK_SUCCESS);
        const VkRenderPass pass = c.dynamic ? VK_NULL_HANDLE : multiviewPass(g, c.masks);
        VkFramebuffer fb = VK_NULL_HANDLE;
        if (!c.dynamic) {
            VkFramebufferCreateInfo fci{};
            fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
            fci.renderPass = pass;
            fci.attachmentCount = 1;
            fci.pAttachments = &view;
            fci.width = fci.height = kSide;
            // A multiview render pass requires a framebuffer of one layer; the views pick their
            // layers from the array image view instead. Without multiview only layer 0 is drawn.
            fci.layers = 1;
            EXPECT_EQ(fn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(d, &fci, nullptr, &fb),
                      VK_SUCCESS);
        }
        const VkPipelineLayout layout = pipelineLayout(g);
        const VkShaderModule vs = module(g, c.masks[0] != 0 ? kVertex : kVertexSingle, "vert");
        const VkShaderModule fs = module(g, c.discard ? kDiscarding : kFragment, "frag");
        std::vector<VkPipeline> pipelines;
        // Sized up front so that the address of rendering[k], handed on through s.next, does not
        // move while the loop runs.
        std::vector<VkPipelineRenderingCreateInfo> rendering(c.masks.size());
        for (uint32_t k = 0; k < c.masks.size(); ++k) {
            drawkit::GraphicsPipelineState s;
            s.vertex = vs;
            s.fragment = fs;
            s.blends = {drawkit::writeWhole()};
            s.layout = layout;
            s.fixedExtent = {kSide, kSide};
            if (c.dynamic) {
                rendering[k].sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
                // Has to equal the view mask of the rendering the pipeline is used in, hence one
                // pipeline per mask even though the shaders are the same.
                rendering[k].viewMask = c.masks[k];
                rendering[k].colorAttachmentCount = 1;
                rendering[k].pColorAttachmentFormats = &kFormat;
                s.next = &rendering[k];
            } else {
                s.pass = pass;
                // A pipeline is made for one subpass index, so subpass k below binds pipelines[k].
                s.subpass = k;
            }
            pipelines.push_back(graphicsPipeline(g, s));
        }
        const VkQueryPool occlusion = queryPool(g, VK_QUERY_TYPE_OCCLUSION);
        const VkQueryPool stamps =
            out.timestamps ? queryPool(g, VK_QUERY_TYPE_TIMESTAMP) : VK_NULL_HANDLE;
        // Two halves of 256 bytes. The first holds value and availability pairs, 16 bytes per
        // query; the second holds bare 64-bit values, 8 bytes per query, and so is at most half
        // filled.
        constexpr VkDeviceSize kCopyBytes = kQueries * 16 * 2;
        HostBuffer copies = hostBuffer(g, kCopyBytes, 0, 0xA5);

        const VkCommandBuffer cb = beginOne(g);
        // A reset is not allowed inside a render pass, so it is recorded before one begins. It
        // also makes the queries unavailable, so that an availability word of 1 later comes from
        // this submission.
        fn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, occlusion, 0, kQueries);
        if (stamps != VK_NULL_HANDLE)
            fn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, stamps, 0, kQueries);
        // Dynamic rendering does no layout transitions of its own, so the image is moved to the
        // attachment layout by hand. The old layout may be undefined because nothing drawn earlier
        // is needed.
        if (c.dynamic) {
            const VkImageMemoryBarrier toAttachment = drawkit::layoutBarrier(
                image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, kLayers}, VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1,
                &toAttachment);
        } else {
            VkClearValue clear{};
            VkRenderPassBeginInfo rbi{};
            rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
            rbi.renderPass = pass;
            rbi.framebuffer = fb;
            rbi.renderArea.extent = {kSide, kSide};
            rbi.clearValueCount = 1;
            rbi.pClearValues = &clear;
            fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi,
                                                                 VK_SUBPASS_CONTENTS_INLINE);
        }
        // Next free query, shared by both pools: a timestamp under multiview takes one query per
        // view just as an occlusion query does, so the same index fits both.
        uint32_t query = 0;
        std::vector<uint32_t> firsts;
        for (uint32_t k = 0; k < c.masks.size(); ++k) {
            if (c.dynamic) {
                VkRenderingAttachmentInfo colour{};
                colour.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
                colour.imageView = view;
                colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
                // Only the first rendering clears; later ones load, so they keep what earlier ones
                // drew, as the subpasses of one render pass do.
                colour.loadOp = k == 0 ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
                colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
                VkRenderingInfo ri{};
                ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
                ri.renderArea.extent = {kSide, kSide};
                ri.layerCount = 1;
                ri.viewMask = c.masks[k];
                ri.colorAttachmentCount = 1;
                ri.pColorAttachments = &colour;
                fn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
            } else if (k > 0) {
                fn<PFN_vkCmdNextSubpass>("vkCmdNextSubpass")(cb, VK_SUBPASS_CONTENTS_INLINE);
            }
            fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                           pipelines[k]);
            if (stamps != VK_NULL_HANDLE)
                fn<PFN_vkCmdWriteTimestamp>("vkCmdWriteTimestamp")(
                    cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, stamps, query);
            // Begin and end name only the first query; under multiview the device also uses the
            // following ones, one per view. Both must be recorded within the same subpass.
            fn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(
                cb, occlusion, query,
                c.precise ? VkQueryControlFlags(VK_QUERY_CONTROL_PRECISE_BIT) : 0u);
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
            fn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, occlusion, query);
            if (c.dynamic)
                fn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
            firsts.push_back(query);
            // Steps over every query the begin took. Masks 5 10 5 10 start at 0, 2, 4 and 6 and
            // leave query at 8; a step of 1 would make the next begin reuse a query of the last.
            query += viewsOf(c.masks[k]);
        }
        if (!c.dynamic)
            fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        const uint32_t used = query;
        auto copy = fn<PFN_vkCmdCopyQueryPoolResults>("vkCmdCopyQueryPoolResults");
        // Copies are not allowed inside a render pass, so they follow its end. Query q lands in
        // 64-bit words 2q (value) and 2q + 1 (availability).
        copy(cb, occlusion, 0, used, copies.buffer, 0, 16,
             VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT |
                 VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
        // Starts at byte 256, which is word 32, so query q lands in word 32 + q.
        copy(cb, occlusion, 0, used, copies.buffer, kQueries * 16, 8,
             VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
        // Waiting for the queue does not by itself make transfer writes visible to the CPU; this
        // barrier to the host stage does, and the copied words are read after it.
        VkMemoryBarrier mb{};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                             VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb,
                                                             0, nullptr, 0, nullptr);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        EXPECT_EQ(fn<PFN_vkQueueSubmit>("vkQueueSubmit")(g.queue, 1, &si, VK_NULL_HANDLE),
                  VK_SUCCESS);

        /* Read while the work may still run: the waiting reads first. Each
         * begin's queries are read together; lavapipe, the judge, makes only
         * the first of a multiview begin's queries available (where it puts
         * the whole count), so on it each begin's first query is read. */
        auto results = fn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults");
        // waited holds one word per query; stamped and polled hold a value and an availability
        // word, so query q sits at 2q and 2q + 1.
        std::vector<uint64_t> waited(used), stamped(2 * used), polled(2 * used);
        // Compares addresses, so callers must pass the fixture's own lavapipe member and not a
        // copy of it.
        const bool judge = &g == &lavapipe;
        for (size_t k = 0; k < firsts.size(); ++k) {
            const uint32_t q = firsts[k], n = judge ? 1u : viewsOf(c.masks[k]);
            EXPECT_EQ(results(d, occlusion, q, n, 8 * n, &waited[q], 8,
                              VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                      VK_SUCCESS);
            if (stamps != VK_NULL_HANDLE) {
                EXPECT_EQ(results(d, stamps, q, n, 16 * n, &stamped[2 * q], 16,
                                  VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT |
                                      VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
                          VK_SUCCESS);
            }
        }
        // Comes after the waiting reads, which would otherwise find the work already done and have
        // nothing to wait for. The polling read below needs it: without the wait bit, an
        // unfinished query would give VK_NOT_READY instead of VK_SUCCESS. It also makes it valid
        // to read the copies and destroy the objects.
        EXPECT_EQ(fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(g.queue), VK_SUCCESS);
        for (size_t k = 0; k < firsts.size(); ++k) {
            const uint32_t q = firsts[k], n = judge ? 1u : viewsOf(c.masks[k]);
            EXPECT_EQ(results(d, occlusion, q, n, 16 * n, &polled[2 * q], 16,
                              VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
                      VK_SUCCESS);
        }

        /* Per begin, the sums over its queries (the judge's first). */
        const auto *words = reinterpret_cast<const uint64_t *>(copies.bytes);
        for (size_t k = 0; k < firsts.size(); ++k) {
            const uint32_t n = judge ? 1u : viewsOf(c.masks[k]);
            uint64_t a = 0, b = 0, w = 0, p = 0;
            // For mask 15 with one sample per pixel the four views cover 64, 48, 30 and 26 pixels,
            // so the sum is 168 however the device spreads it over the four queries.
            for (uint32_t q = firsts[k]; q < firsts[k] + n; ++q) {
                a += words[2 * q];
                b += words[2 * kQueries + q];
                w += waited[q];
                p += polled[2 * q];
                out.availability.push_back(words[2 * q + 1]);
                out.availability.push_back(polled[2 * q + 1]);
                // Only the availability of a timestamp is kept; its value differs from run to run
                // and device to device, so it is not compared.
                if (stamps != VK_NULL_HANDLE)
                    out.availability.push_back(stamped[2 * q + 1]);
            }
            out.copiedWithAvailability.push_back(a);
            out.copied.push_back(b);
            out.waited.push_back(w);
            out.polled.push_back(p);
        }
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(d, g.pool, 1, &cb);
        LoaderJudge::release(g, copies);
        fn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(d, occlusion, nullptr);
        // stamps is null when there are no timestamps, and fb and pass are null under dynamic
        // rendering; Vulkan ignores a null handle in its destroy calls.
        fn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(d, stamps, nullptr);
        for (VkPipeline p : pipelines)
            fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(d, p, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, vs, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, fs, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, layout, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(d, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(d, pass, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(d, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(d, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(d, imageMemory, nullptr);
        return out;
    }
};

TEST_F(MultiviewQueryJudge, QueriesOfEveryViewAreAvailableWithLavapipesCounts) {
    bounded(kCaseSeconds, [&] {
        // Must come before the first run(), since it may reopen both devices and it sets
        // offersDynamic, on which the loop relies.
        ASSERT_NO_FATAL_FAILURE(openWithOffered());
        for (const QueryCase &c : kCases) {
            if (c.dynamic && !offersDynamic)
                continue;
            SCOPED_TRACE(c.name);
            const Readings mine = run(ours, c);
            const Readings theirs = run(lavapipe, c);
            EXPECT_EQ(kal_gpu_testctl_device_fault(), nullptr)
                << kal_shader_core_testctl_last_refusal();
            /* Every query of every view is available (the Vulkan rule; the
             * judge's first ones as well). */
            for (uint64_t a : mine.availability)
                EXPECT_EQ(a, 1u) << "a query of a view is not available";
            for (uint64_t a : theirs.availability)
                EXPECT_EQ(a, 1u) << "lavapipe's first query of a begin is not available";
            // Precise sums must match begin by begin in all four ways of reading. For the others
            // lavapipe's numbers are not used: mask 5 covers 94 pixels, yet any non-zero sum is
            // right.
            if (c.precise) {
                EXPECT_EQ(mine.copiedWithAvailability, theirs.copiedWithAvailability);
                EXPECT_EQ(mine.copied, theirs.copied);
                EXPECT_EQ(mine.waited, theirs.waited);
                EXPECT_EQ(mine.polled, theirs.polled);
            } else {
                for (const auto *sums :
                     {&mine.copiedWithAvailability, &mine.copied, &mine.waited, &mine.polled})
                    for (uint64_t s : *sums)
                        EXPECT_NE(s, 0u) << "samples passed, counted as none";
            }
            // Stops at the first failing case, so later cases are not run on a device that may be
            // in a bad state.
            if (HasFailure())
                return;
        }
    });
}

/* A query reset and never begun, waited for: the device cannot complete
 * it, so the wait ends in a lost device, not never. */
TEST_F(MultiviewQueryJudge, WaitForAQueryNeverBegunEnds) {
    // Set before bounded() so that it is in place when the body runs, and removed after it so that
    // later tests do not see it.
    setenv("TLM_VK_QUERY_WAIT_MS", "300", 1);
    bounded(kCaseSeconds, [&] {
        const VkQueryPool pool = queryPool(ours, VK_QUERY_TYPE_OCCLUSION);
        const VkCommandBuffer cb = beginOne(ours);
        fn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, kQueries);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        // The reset has to be executed, not just recorded: only then is the query in the defined
        // state of being reset and unavailable, which the wait below is about.
        submitAndWait(ours, cb);
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(ours.device, ours.pool, 1, &cb);
        uint64_t value = 0;
        // Reads one 64-bit value with the wait bit. Only VK_ERROR_DEVICE_LOST passes; VK_SUCCESS
        // would mean a result was reported for a query that never ran.
        EXPECT_EQ(fn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
                      ours.device, pool, 0, 1, 8, &value, 8,
                      VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                  VK_ERROR_DEVICE_LOST);
        /* The validation layer says the query was never issued: that is
         * the point of the case. */
        complaints.clear();
        deviceLost = true;
        // Vulkan still allows objects to be destroyed after the device is lost, so the pool is
        // released as usual.
        fn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(ours.device, pool, nullptr);
    });
    unsetenv("TLM_VK_QUERY_WAIT_MS");
}

} // namespace
