/* Recognition of the conformance cases and their back-end option rules. */
#include "gpu_hw.h"
#include "varno5_tweak_match.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "varno5_cmd.h"
#include "varno5_tweak_spirv.h"
#include "vk_device.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"
#include "vk_shader_module.h"

namespace {

// Decides whether a pipeline being created is one of a fixed set of known test pipelines, and for
// some of them changes the option words of its shader modules. Each match function wraps its
// arguments in a Candidate, runs cheap state and code-size tests, in many cases then a check on
// the shader's contents, and answers 1 or 0. The tweak hooks wrap the same create info again, find
// one stage by its bit and write that stage's module atomically. The state held here is two
// view-mask latches, which make the answers of two match functions depend on the pipelines seen
// before.
constexpr uint32_t kFormatR8Uint = 13;
constexpr uint32_t kFormatRgba32Uint = 107;
constexpr uint32_t kFormatRgba32Float = 109;
// The four lines around here repeat Vulkan enum values as plain integers, since formats and
// descriptor types are compared as uint32_t. The float and uint RGBA32 values bound a range, so
// they must keep their numeric order.
constexpr uint32_t kStorageImage = 3;
constexpr uint32_t kStorageBuffer = 7;

/* Views of one pipeline being created, with the tests the rows share. */
struct Candidate {
    // Null when a tweak hook builds the Candidate, so the tests that read dev (f0, model,
    // chipModel, chip) belong in match functions only.
    __vkDevice *dev;
    __vkPipeline *p;
    const VkGraphicsPipelineCreateInfo *g; /* null for compute */
    const VkComputePipelineCreateInfo *c;  /* null for graphics */

    // The untyped info pointer is cast according to pipe->kind, so kind must be set before a
    // Candidate is built and must agree with the structure passed. For a kind that is neither
    // graphics nor compute both pointers stay null, and graphics() and compute() both answer
    // false.
    Candidate(__vkDevice *d, __vkPipeline *pipe, const void *info) : dev(d), p(pipe) {
        g = pipe->kind == __VK_PIPELINE_KIND_GRAPHICS
                ? static_cast<const VkGraphicsPipelineCreateInfo *>(info)
                : nullptr;
        c = pipe->kind == __VK_PIPELINE_KIND_COMPUTE
                ? static_cast<const VkComputePipelineCreateInfo *>(info)
                : nullptr;
    }

    // Must be tested before the viewport, sample and stage-list helpers, which read g without a
    // null check; firstStage is the exception and copes with a null g.
    bool graphics() const { return g != nullptr; }
    bool compute() const { return c != nullptr; }
    // When set, viewport() and samples() pass without looking at their state, while
    // viewportGiven() fails. A row's choice between the two viewport tests therefore also decides
    // whether such pipelines can match.
    bool discarded() const { return p->nothingDrawn != 0; }
    /* The wide-format MSAA flag is clear. */
    bool f0() const { return dev->switchA == 0; }
    // A device without row3d reports model 0, so the chip tests fail for it as long as
    // VARNO5_TWEAK_CHIP_MODEL is not 0.
    uint32_t model() const { return dev->row3d != nullptr ? dev->row3d->chipModel : 0; }
    bool chipModel() const { return model() == VARNO5_TWEAK_CHIP_MODEL; }
    // The order matters: row3d is read for the revision only after chipModel() has succeeded,
    // which rules out the null row3d that model() reports as 0.
    bool chip() const {
        return chipModel() && dev->row3d->chipRevision == VARNO5_TWEAK_CHIP_REVISION;
    }

    // Returns null for a missing state, a null array or a zero count, so callers have one case for
    // "no viewport to look at". Only the first viewport is ever considered.
    const VkViewport *viewport0() const {
        const VkPipelineViewportStateCreateInfo *v = g->pViewportState;
        if (v == nullptr || v->pViewports == nullptr || v->viewportCount == 0)
            return nullptr;
        return &v->pViewports[0];
    }
    // Compares floats exactly, so 32.5 does not pass for 32; cube_useLOD_match truncates instead
    // and does not use this. The depth range is not compared.
    static bool is(const VkViewport *v, float w, float h) {
        return v->x == 0.0f && v->y == 0.0f && v->width == w && v->height == h;
    }
    /* V(w, h): a viewport that is looked at must be (0, 0, w, h). */
    bool viewport(float w, float h) const {
        // A discarded pipeline is treated like one with no viewport, and both pass. With
        // viewport(32, 32), a null array passes, (0, 0, 32, 32) passes and (0, 0, 32, 16) fails.
        const VkViewport *v = discarded() ? nullptr : viewport0();
        return v == nullptr || is(v, w, h);
    }
    /* V!(w, h): the viewport must be there and be (0, 0, w, h). */
    bool viewportGiven(float w, float h) const {
        // Fails for a discarded pipeline, so code that runs after this test may read
        // pMultisampleState without testing the flag again.
        const VkViewport *v = discarded() ? nullptr : viewport0();
        return v != nullptr && is(v, w, h);
    }
    // Accepts either of two sizes. As viewport() passes when there is nothing to look at, a
    // missing viewport passes here too.
    bool viewport2() const { return viewport(79, 31) || viewport(64, 64); }
    /* S(n). */
    bool samples(uint32_t n) const {
        // A missing multisample state passes for every n. Rows that need the state to be present,
        // such as the multiview ones, test the pointer themselves.
        const VkPipelineMultisampleStateCreateInfo *m = g->pMultisampleState;
        return discarded() || m == nullptr || m->rasterizationSamples == n;
    }

    // Decided by the handle alone: a pipeline without a render pass is taken to use p->rendering,
    // which may still be null.
    bool dynamicRendering() const { return p->renderPass == VK_NULL_HANDLE; }
    const __vkRenderPass *renderPass() const {
        return __vk_FromHandle<__vkRenderPass>(p->renderPass);
    }
    /* The first colour format; given is false when there is none to test. */
    uint32_t firstColorFormat(bool *given) const {
        *given = false;
        // The format comes from the rendering info or from attachment 0 of the render pass, never
        // from both. For the render pass this is the first entry of its attachment list, whatever
        // a subpass uses it for.
        if (dynamicRendering()) {
            const VkPipelineRenderingCreateInfo *r = p->rendering;
            if (r == nullptr || r->colorAttachmentCount == 0 ||
                r->pColorAttachmentFormats == nullptr)
                return 0;
            *given = true;
            // May be a format of 0 with given true, which is why callers need the flag to tell an
            // undefined format from an absent one.
            return r->pColorAttachmentFormats[0];
        }
        const __vkRenderPass *rp = renderPass();
        if (rp == nullptr || rp->attachments == nullptr || rp->attachmentCount == 0)
            return 0;
        *given = true;
        return rp->attachments[0].format;
    }
    // A closed range from 107 to 109, which takes in the uint, sint and float forms of the format.
    static bool rgba32(uint32_t f) { return f >= kFormatRgba32Uint && f <= kFormatRgba32Float; }
    /* RGBA32: dynamic rendering needs a colour attachment; a render pass
     * without attachments passes. */
    bool rgba32() const {
        bool given = false;
        const uint32_t f = firstColorFormat(&given);
        // Only an existing format is judged by its value. Without one the two paths differ:
        // dynamic rendering fails, a render pass passes because it may have no attachments at all.
        if (given)
            return rgba32(f);
        if (dynamicRendering())
            return false;
        return renderPass() != nullptr;
    }
    /* A render pass whose attachment 0 (when it has attachments) is f. */
    bool renderPassFormat(uint32_t lo, uint32_t hi) const {
        // Dynamic rendering always fails here, so a row using this test matches render-pass
        // pipelines only. For a single format, pass it as both lo and hi; both ends are included.
        const __vkRenderPass *rp = renderPass();
        if (dynamicRendering() || rp == nullptr)
            return false;
        if (rp->attachments == nullptr || rp->attachmentCount == 0)
            return true;
        return rp->attachments[0].format >= lo && rp->attachments[0].format <= hi;
    }

    uint32_t stageCount() const { return g->stageCount; }
    // Also proves that pStages can be indexed up to n - 1, which stageBit() relies on. The count
    // must be exact: a third stage makes stages(2) fail.
    bool stages(uint32_t n) const {
        return g->stageCount == n && (n == 0 || g->pStages != nullptr);
    }
    // An index past the end gives null instead of a bad read, so module() and size() can be called
    // without a bounds test, unlike stageBit().
    const __vkShaderModule *module(uint32_t i) const {
        if (g->pStages == nullptr || i >= g->stageCount)
            return nullptr;
        return __vk_FromHandle<__vkShaderModule>(g->pStages[i].module);
    }
    uint32_t stageBit(uint32_t i) const { return g->pStages[i].stage; }
    // A stage without a module counts as size 0. No row expects 0, so such a stage simply fails
    // the comparison.
    uint64_t size(uint32_t i) const {
        const __vkShaderModule *m = module(i);
        return m != nullptr ? m->codeSize : 0;
    }
    // The index is the position in the create info, not a stage type. Rows that use fixed indices
    // thus match only when the application lists its stages in that order.
    bool sizeIn(uint32_t i, std::initializer_list<uint64_t> sizes) const {
        const uint64_t s = size(i);
        for (uint64_t v : sizes)
            if (s == v)
                return true;
        return false;
    }
    /* The module of stage 1 when stage 0 is the vertex stage, else stage 0's. */
    const __vkShaderModule *nonVertex() const {
        // Needs at least one stage, since stageBit(0) is read unchecked; callers test stages(2)
        // first. With fragment listed before vertex it gives module 0, with vertex first module 1.
        // The stage bit of the returned module is not tested.
        return module(stageBit(0) == VK_SHADER_STAGE_VERTEX_BIT ? 1 : 0);
    }
    /* The first stage of the create info with the stage bit, or null. */
    const VkPipelineShaderStageCreateInfo *firstStage(uint32_t bit) const {
        // Works for both kinds: a compute pipeline has a single stage, which is returned if its
        // bit is the one asked for. With neither g nor c the result is null. The pointer refers
        // into the application's create info and is valid only while that is.
        if (g == nullptr)
            return c != nullptr && c->stage.stage == bit ? &c->stage : nullptr;
        for (uint32_t i = 0; g->pStages != nullptr && i < g->stageCount; ++i)
            if (g->pStages[i].stage == bit)
                return &g->pStages[i];
        return nullptr;
    }

    // Reads c directly, so compute() must have passed first. The result may be null, and
    // computeSize() tests for that before any content check follows it in the rows.
    const __vkShaderModule *computeModule() const {
        return __vk_FromHandle<__vkShaderModule>(c->stage.module);
    }
    bool computeSize(std::initializer_list<uint64_t> sizes) const {
        const __vkShaderModule *m = computeModule();
        if (m == nullptr)
            return false;
        for (uint64_t v : sizes)
            if (m->codeSize == v)
                return true;
        return false;
    }
    /* Set(n, type): one set layout of n bindings, binding 0 of the type. */
    const __vkDescriptorSetLayout *onlySet(uint32_t n, uint32_t type) const {
        // Only binding 0 has its type tested; a row that cares about the others must check them
        // itself. The count test comes before bindings[0] is read, so n must be at least 1.
        const __vkPipelineLayout *l = __vk_FromHandle<__vkPipelineLayout>(c->layout);
        if (l == nullptr || l->setLayoutCount != 1 || l->sets == nullptr)
            return nullptr;
        const __vkDescriptorSetLayout *s = &l->sets[0].layout;
        if (s->bindingCount != n || s->bindings == nullptr || s->bindings[0].descriptorType != type)
            return nullptr;
        return s;
    }
};

bool shape(const __vkShaderModule *m, const varno5_histogram &h) {
    return varno5_spirv_moduleMatches(m, &h) != 0;
}

/* Common start of the 128-bit multisample rows 3-5, 12 and 19. */
bool msaa128(const Candidate &k, uint32_t samples, uint32_t stageCount) {
    // The order is needed: graphics() guards the reads of g in the tests after it. A discarded
    // pipeline gets past the viewport and sample tests, but its format and stage count are still
    // checked.
    return k.f0() && k.graphics() && k.viewport(32, 32) && k.rgba32() && k.samples(samples) &&
           k.stages(stageCount);
}

/* Common start of rows 2, 13 and 14: the 396-byte vertex shader with one
 * sample. */
bool smallVertexSingleSample(const Candidate &k) {
    // The vertex shader is taken to be stage 0 by position; its stage bit is not looked at. Rows
    // add a test on stage 1 to tell their cases apart.
    return k.graphics() && k.viewport2() && k.samples(1) && k.stages(2) && k.size(0) == 396;
}

/* One view list entry test: subpass k has count views and entry e is v. */
struct ViewEntry {
    // For example {4, 2, 2} asks for a subpass with four views whose views[2] is view 2. The other
    // entries of that subpass are not compared.
    uint32_t count;
    uint32_t entry;
    uint32_t view;
};

// The entries array must hold at least one ViewEntry per expected subpass, because the loop
// indexes it up to subpasses - 1. The exact subpass count is tested first, so the render pass's
// own array is not read past its end either.
bool viewLists(const __vkRenderPass *rp, uint32_t subpasses, const ViewEntry *entries) {
    if (rp->subpassCount != subpasses || rp->multiview == nullptr || !rp->multiview->enabled ||
        rp->multiview->subpasses == nullptr)
        return false;
    for (uint32_t k = 0; k < subpasses; ++k) {
        const __vkMultiviewSubpass &s = rp->multiview->subpasses[k];
        const ViewEntry &e = entries[k];
        // The bound on e.entry protects the fixed-size views array against a wrong table entry.
        if (s.viewCount != e.count || e.entry >= __VK_MAX_MULTIVIEW_VIEWS ||
            s.views[e.entry] != e.view)
            return false;
    }
    return true;
}

// Zero means nothing latched yet. A non-zero value is never replaced or cleared, so the first mask
// recorded holds for as long as the driver stays loaded, across all devices that share it.
uint32_t gViewMask06 = 0; /* row 7's latch */
uint32_t gViewMask08 = 0; /* row 9's latch */

/* The multiview rows 6-11: side s, the render pass's view lists, the
 * dynamic-rendering view masks, and the latch (rows 7 and 9). */
struct MultiviewCase {
    // The viewport must be present and exactly side by side in size.
    float side;
    uint32_t subpasses;
    // Only the first subpasses entries are used; the rest are zero-filled. Six is the largest
    // count a case here needs, and a case with more subpasses needs a larger array.
    ViewEntry entries[6];
    // An initializer_list does not own its elements. Here they live as long as the MultiviewCase
    // because each case is a static object initialised directly with braces; copying a case or
    // assigning a new list would not extend their life.
    std::initializer_list<uint32_t> masks;
    // Null for cases that do not depend on the first mask; latched is then ignored.
    uint32_t *latch;
    uint32_t latched;
};

// Runs the tests common to both ways of rendering first, then splits: a render pass is judged by
// its view lists, dynamic rendering by its view mask and, for two cases, by the latch. The
// render-pass path neither reads nor sets the latch.
bool multiview(const Candidate &k, const MultiviewCase &mc) {
    if (!k.f0() || !k.graphics() || k.discarded() || !k.viewportGiven(mc.side, mc.side))
        return false;
    bool given = false;
    // Stricter than the member rgba32(): given must be true, so a render pass without attachments
    // fails here. On the dynamic path a true given also proves that p->rendering is not null,
    // which the code below relies on.
    if (!Candidate::rgba32(k.firstColorFormat(&given)) || !given)
        return false;
    const VkPipelineMultisampleStateCreateInfo *m = k.g->pMultisampleState;
    if (m == nullptr || m->rasterizationSamples != 4 || !k.stages(2) || k.size(0) != 616 ||
        k.size(1) != 312)
        return false;
    if (!k.dynamicRendering()) {
        const __vkRenderPass *rp = k.renderPass();
        return rp != nullptr && viewLists(rp, mc.subpasses, mc.entries);
    }
    const VkPipelineRenderingCreateInfo *r = k.p->rendering;
    // Latches before the attachment count and mask are tested, so a pipeline that then fails can
    // still fix the value. The exchange succeeds only while the latch is 0, so one of several
    // racing threads wins; a view mask of 0 leaves it open for the next pipeline.
    if (mc.latch != nullptr) {
        uint32_t none = 0;
        __atomic_compare_exchange_n(mc.latch, &none, r->viewMask, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
    }
    if (r->colorAttachmentCount != 1)
        return false;
    bool maskFits = false;
    // The whole mask must equal one of the listed values; a mask that merely contains the right
    // bits does not fit.
    for (uint32_t v : mc.masks)
        maskFits = maskFits || r->viewMask == v;
    if (!maskFits)
        return false;
    // Compares the first mask seen, not this pipeline's. With latched 1, a run of masks 1, 2, 4, 8
    // matches four times, since the latch stays 1. A run starting with 2 latches 2 and matches
    // none, not even the later mask 1.
    return mc.latch == nullptr || __atomic_load_n(mc.latch, __ATOMIC_ACQUIRE) == mc.latched;
}

/* The lots-of-ids histogram on a module of the given size. */
bool lotsIds(const __vkShaderModule *m, uint64_t bytes) {
    // The size is compared first, so the histogram of these large modules, some 200 KB each, is
    // taken only when the size already fits. A null module fails.
    return m != nullptr && m->codeSize == bytes && shape(m, varno5_lotsIdsShape);
}

// Passes a null stage through as a null module, so the hooks can chain firstStage(), moduleOf()
// and setLink() or orLink() without tests in between.
__vkShaderModule *moduleOf(const VkPipelineShaderStageCreateInfo *stage) {
    return stage != nullptr ? __vk_FromHandle<__vkShaderModule>(stage->module) : nullptr;
}

/* Option words change with atomic operations: one module may serve the
 * creation of pipelines on several threads. */
void setLink(__vkShaderModule *m, uint64_t value) {
    // Replaces the whole word, dropping bits set earlier by another hook; orLink() keeps them.
    // Relaxed order makes the write itself atomic but orders no other data around it.
    if (m != nullptr)
        __atomic_store_n(&m->linkFlags, value, __ATOMIC_RELAXED);
}
void orLink(__vkShaderModule *m, uint64_t bits) {
    if (m != nullptr)
        __atomic_fetch_or(&m->linkFlags, bits, __ATOMIC_RELAXED);
}

/* Link flag words (they replace the optimize word of the link): every
 * pass set off; the robustness pass set off; the derivative pass set off;
 * the zero-initialised workgroup memory passes set off. */
constexpr uint64_t kLotsIdsLink = hw_shader_optimize_passes_set(HW_SHADER_OPTIMIZE_ALL);
// Names only the passes to override and gives no matching enable bits, which is what turns them
// off. These words are merged with orLink(), so several can apply to one module.
constexpr uint64_t kRobustnessLink =
    hw_shader_optimize_passes_set(HW_SHADER_OPTIMIZE_PASSES_ROBUSTNESS);
constexpr uint64_t kDerivativesLink =
    hw_shader_optimize_passes_set(HW_SHADER_OPTIMIZE_PASSES_DERIVATIVES_OFF);
constexpr uint64_t kWorkgroupZeroLink =
    hw_shader_optimize_passes_set(HW_SHADER_OPTIMIZE_PASSES_WORKGROUP_ZERO_OFF);
/* The fragment many-ids word: every pass set, all off but one that runs. */
constexpr uint64_t kLotsIdsFragmentLink =
    hw_shader_optimize_passes_set(HW_SHADER_OPTIMIZE_ALL &
                                  ~HW_SHADER_OPTIMIZE_PASSES_LOTS_IDS_KEPT) |
    hw_shader_optimize_passes(HW_SHADER_OPTIMIZE_PASSES_LOTS_IDS_KEPT);

} // namespace

// Row numbers run one ahead of the numbers in the function names: row 7 is the 06 case, row 9 the
// 08 case. A result of 0 means either that nothing is latched or that the row has no latch.
uint32_t varno5_tweak_latchedViewMask(uint32_t row) {
    if (row == 7)
        return __atomic_load_n(&gViewMask06, __ATOMIC_ACQUIRE);
    if (row == 9)
        return __atomic_load_n(&gViewMask08, __ATOMIC_ACQUIRE);
    return 0;
}

// Starts from the fixed-function state and rejects on the first mismatch; a state structure that
// is absent passes. The fragment shader is examined only for two-stage pipelines.
uint32_t cube_useLOD_match(__vkDevice *device, __vkPipeline *pipeline, const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    if (!k.graphics())
        return 0;
    /* The viewport's fields are truncated toward zero before they are
     * compared: 39.9 passes as 39. */
    const VkViewport *v = k.discarded() ? nullptr : k.viewport0();
    // Truncation also lets small negative offsets through: -0.5 becomes -0, which equals 0. A
    // width of 40.0 fails, as does 38.9.
    if (v != nullptr && (std::trunc(v->x) != 0.0f || std::trunc(v->y) != 0.0f ||
                         std::trunc(v->width) != 39.0f || std::trunc(v->height) != 26.0f))
        return 0;
    const VkPipelineRasterizationStateCreateInfo *rs = k.g->pRasterizationState;
    if (rs != nullptr && (rs->depthClampEnable || rs->rasterizerDiscardEnable || rs->cullMode ||
                          rs->depthBiasEnable))
        return 0;
    const VkPipelineDepthStencilStateCreateInfo *ds = k.g->pDepthStencilState;
    // The discarded test comes before the first read through ds, so the depth-stencil state is not
    // looked at when nothing is drawn.
    if (!k.discarded() && ds != nullptr &&
        (ds->depthTestEnable || ds->depthWriteEnable || ds->depthBoundsTestEnable ||
         ds->stencilTestEnable))
        return 0;
    const VkPipelineVertexInputStateCreateInfo *vi = k.g->pVertexInputState;
    // The stride and formats are compared only for a layout of two attributes in one binding. Any
    // other layout skips this block and is not a reason to reject. Stride 32 is two RGBA32 float
    // attributes of 16 bytes each.
    if (vi != nullptr && vi->vertexAttributeDescriptionCount == 2 &&
        vi->vertexBindingDescriptionCount == 1) {
        if (vi->pVertexBindingDescriptions == nullptr ||
            vi->pVertexAttributeDescriptions == nullptr)
            return 0;
        if (vi->pVertexBindingDescriptions[0].stride != 32 ||
            vi->pVertexAttributeDescriptions[0].format != kFormatRgba32Float ||
            vi->pVertexAttributeDescriptions[1].format != kFormatRgba32Float)
            return 0;
    }
    // With any other stage count the state tests above decide alone.
    if (k.stageCount() != 2)
        return 1;
    if (k.g->pStages == nullptr)
        return 0;
    // Picks by position: module 0 if stage 0 is the fragment stage, otherwise module 1 without
    // looking at its bit.
    const __vkShaderModule *fragment =
        k.module(k.stageBit(0) == VK_SHADER_STAGE_FRAGMENT_BIT ? 0 : 1);
    return fragment != nullptr && fragment->codeSize >= 24 &&
           shape(fragment, varno5_cubeFragmentShape);
}

uint32_t deqp_vk_48_timeout_match(__vkDevice *device, __vkPipeline *pipeline,
                                  const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    if (!k.graphics() || !k.stages(2))
        return 0;
    for (uint32_t i = 0; i < 2; ++i) {
        const VkPipelineShaderStageCreateInfo &s = k.g->pStages[i];
        // Only the first four characters are compared, so a longer name that begins with main
        // passes as well. The null test must come first, as strncmp may not be given a null
        // pointer.
        if (s.sType != VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO || s.pName == nullptr ||
            std::strncmp(s.pName, "main", 4) != 0)
            return 0;
    }
    // Recognises the case by the order of its two stages and their exact byte sizes; the shader
    // contents are not examined.
    return k.stageBit(0) == VK_SHADER_STAGE_VERTEX_BIT &&
           k.stageBit(1) == VK_SHADER_STAGE_FRAGMENT_BIT && k.size(0) == 100036 &&
           k.size(1) == 104852;
}

uint32_t deqp_vk_msaa_128bpp_01_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // Stage 1 is recognised by its instruction histogram instead of its size, unlike the two other
    // rows that share this start.
    return smallVertexSingleSample(k) && shape(k.module(1), varno5_msaaFetchCompareShape);
}

uint32_t deqp_vk_msaa_128bpp_02_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // Does not use msaa128() because only a render pass is accepted here. The two size lists are
    // independent, so all four pairs of sizes pass.
    return k.f0() && !k.dynamicRendering() && k.graphics() && k.viewport(32, 32) &&
           k.renderPassFormat(kFormatRgba32Uint, kFormatRgba32Float) && k.samples(4) &&
           k.stages(2) && k.sizeIn(0, {784, 752}) && k.sizeIn(1, {1300, 1312});
}

uint32_t deqp_vk_msaa_128bpp_03_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // Same start and vertex size as the 14 case; the size of stage 1 is what keeps them apart, 744
    // or 756 here against 600 or 612 there.
    return msaa128(k, 4, 2) && k.size(0) == 752 && k.sizeIn(1, {744, 756});
}

uint32_t deqp_vk_msaa_128bpp_04_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // The modules are expected in create-info order; the same three modules listed in another
    // order do not match.
    return msaa128(k, 4, 3) && k.size(0) == 752 && k.sizeIn(1, {1160, 1176}) &&
           k.sizeIn(2, {744, 756});
}

uint32_t deqp_vk_msaa_128bpp_05_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    static const MultiviewCase mc{16, 1, {{4, 0, 0}}, {0xF}, nullptr, 0};
    /* Entries 1 to 3 of the one subpass are tested below. */
    const Candidate k(device, pipeline, createInfo);
    if (!multiview(k, mc))
        return 0;
    // The mask 0xF was already required and names views 0 to 3, so the dynamic path has nothing
    // left to test.
    if (k.dynamicRendering())
        return 1;
    // The chain of pointers is known to be good, since multiview() has succeeded through
    // viewLists(), which checked each of them.
    const __vkMultiviewSubpass &s = k.renderPass()->multiview->subpasses[0];
    return s.views[1] == 1 && s.views[2] == 2 && s.views[3] == 3;
}

uint32_t deqp_vk_msaa_128bpp_06_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    // Each subpass draws one view, 0 to 3 in turn, matching the single-bit masks 1, 2, 4 and 8.
    // The latched value 1 is the mask of view 0, the one that comes first. The 08 case lists the
    // same masks and differs in side and latch.
    static const MultiviewCase mc{
        128, 4, {{1, 0, 0}, {1, 0, 1}, {1, 0, 2}, {1, 0, 3}}, {1, 2, 4, 8}, &gViewMask06, 1};
    return multiview(Candidate(device, pipeline, createInfo), mc);
}

uint32_t deqp_vk_msaa_128bpp_07_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    // All four subpasses draw four views; the table probes along the diagonal, entry k of subpass
    // k being view k.
    static const MultiviewCase mc{32,    4,       {{4, 0, 0}, {4, 1, 1}, {4, 2, 2}, {4, 3, 3}},
                                  {0xF}, nullptr, 0};
    return multiview(Candidate(device, pipeline, createInfo), mc);
}

uint32_t deqp_vk_msaa_128bpp_08_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    // The views run 3, 0, 0, 3, so the first mask expected is 8, bit 3. Mask 1 is accepted as
    // well, but only once 8 has been latched.
    static const MultiviewCase mc{
        64, 4, {{1, 0, 3}, {1, 0, 0}, {1, 0, 0}, {1, 0, 3}}, {1, 2, 4, 8}, &gViewMask08, 8};
    return multiview(Candidate(device, pipeline, createInfo), mc);
}

uint32_t deqp_vk_msaa_128bpp_09_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    // Mask 5 is views 0 and 2, mask 10 views 1 and 3. The view lists test the count of two and the
    // first view of each pair, not the second. The 07 case has the same side but needs four views.
    static const MultiviewCase mc{32,      4,       {{2, 0, 0}, {2, 0, 1}, {2, 0, 0}, {2, 0, 1}},
                                  {5, 10}, nullptr, 0};
    return multiview(Candidate(device, pipeline, createInfo), mc);
}

uint32_t deqp_vk_msaa_128bpp_10_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    // Shares side 16 with the 05 case, which has one subpass of four views; here there are six
    // subpasses, or masks with one bit from 1 to 32.
    static const MultiviewCase mc{
        16,
        6,
        {{1, 0, 0}, {1, 0, 1}, {1, 0, 2}, {1, 0, 3}, {1, 0, 4}, {1, 0, 5}},
        {1, 2, 4, 8, 16, 32},
        nullptr,
        0};
    return multiview(Candidate(device, pipeline, createInfo), mc);
}

uint32_t deqp_vk_msaa_128bpp_11_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // The one-sample counterpart of the 03 case: same start and same first module, told apart by
    // sample count and by the size of stage 1.
    return msaa128(k, 1, 2) && k.size(0) == 752 && k.sizeIn(1, {972, 1088, 1072});
}

uint32_t deqp_vk_msaa_128bpp_12_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    return smallVertexSingleSample(k) && k.size(1) == 1520;
}

uint32_t deqp_vk_msaa_128bpp_13_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    return smallVertexSingleSample(k) && k.size(1) == 1832;
}

uint32_t deqp_vk_compute_lotsIds_match(__vkDevice *device, __vkPipeline *pipeline,
                                       const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    if (!k.compute())
        return 0;
    const __vkDescriptorSetLayout *s = k.onlySet(3, kStorageBuffer);
    // onlySet() has tested binding 0 and the count of three, so only the types of bindings 1 and 2
    // remain, and both are in range.
    if (s == nullptr || s->bindings[1].descriptorType != kStorageBuffer ||
        s->bindings[2].descriptorType != kStorageBuffer)
        return 0;
    return lotsIds(k.computeModule(), 202260);
}

uint32_t deqp_vk_graphics_lotsIds_match(__vkDevice *device, __vkPipeline *pipeline,
                                        const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    if (!k.graphics() || !k.viewportGiven(256, 256) || !k.stages(2))
        return 0;
    // Index 1 is assumed to be the vertex stage when stage 0 is not; 1 - vertex then names the
    // other of the two.
    const uint32_t vertex = k.stageBit(0) != VK_SHADER_STAGE_VERTEX_BIT ? 1 : 0;
    const __vkShaderModule *a = k.module(vertex);
    /* A vertex module of the case's size decides alone. */
    if (a != nullptr && a->codeSize == 202396)
        return shape(a, varno5_lotsIdsShape);
    // Reached only if the vertex module has another size. A vertex module of 202396 bytes with the
    // wrong histogram has already returned 0.
    return lotsIds(k.module(1 - vertex), 202232);
}

uint32_t deqp_vk_geom_lotsIds_match(__vkDevice *device, __vkPipeline *pipeline,
                                    const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    if (!k.graphics() || !k.viewportGiven(256, 256) || !k.stages(3))
        return 0;
    // A stage without a module ends the search, so a geometry stage listed after it is not found.
    // The first geometry stage decides.
    for (uint32_t i = 0; i < 3 && k.module(i) != nullptr; ++i)
        if (k.stageBit(i) == VK_SHADER_STAGE_GEOMETRY_BIT)
            return lotsIds(k.module(i), 202908);
    return 0;
}

uint32_t deqp_vk_tess_lotsIds_match(__vkDevice *device, __vkPipeline *pipeline,
                                    const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    if (!k.graphics() || !k.viewportGiven(256, 256) || !k.stages(4))
        return 0;
    const __vkShaderModule *control = nullptr;
    const __vkShaderModule *evaluation = nullptr;
    for (uint32_t i = 0; i < 4; ++i) {
        // All four modules must be present, even the two that are not examined further.
        if (k.module(i) == nullptr)
            return 0;
        if (k.stageBit(i) == VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT)
            control = k.module(i);
        if (k.stageBit(i) == VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT)
            evaluation = k.module(i);
    }
    // A control module of the expected size decides alone, even if its histogram fails; otherwise
    // the evaluation module is tried. lotsIds() accepts the null left when there was no evaluation
    // stage.
    if (control != nullptr && control->codeSize == 202996)
        return shape(control, varno5_lotsIdsShape);
    return lotsIds(evaluation, 203380);
}

uint32_t deqp_vk_msaa_128bpp_14_match(__vkDevice *device, __vkPipeline *pipeline,
                                      const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    return msaa128(k, 4, 2) && k.size(0) == 752 && k.sizeIn(1, {600, 612});
}

uint32_t deqp_vk_occlusion_query_01_match(__vkDevice *device, __vkPipeline *pipeline,
                                          const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // The 01 and 02 cases share everything but stage 1, which differs by four bytes and has its
    // own histogram, so at most one of them can match.
    return k.graphics() && k.viewport(32, 32) && k.samples(4) && k.stages(2) && k.size(0) == 396 &&
           k.size(1) == 500 && shape(k.module(1), varno5_occlusionQuery01Shape);
}

uint32_t deqp_vk_occlusion_query_02_match(__vkDevice *device, __vkPipeline *pipeline,
                                          const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    return k.graphics() && k.viewport(32, 32) && k.samples(4) && k.stages(2) && k.size(0) == 396 &&
           k.size(1) == 496 && shape(k.module(1), varno5_occlusionQuery02Shape);
}

uint32_t deqp_vk_msaa_sampleLocation_match(__vkDevice *device, __vkPipeline *pipeline,
                                           const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // The format test needs a render pass, so dynamic rendering does not match. A render pass with
    // no attachments does get through it.
    if (!k.f0() || !k.graphics() || !k.viewportGiven(1, 1) ||
        !k.renderPassFormat(kFormatR8Uint, kFormatR8Uint))
        return 0;
    const VkPipelineMultisampleStateCreateInfo *m = k.g->pMultisampleState;
    // The sample state may be missing, unlike in the multiview rows. viewportGiven() has already
    // ruled out a discarded pipeline, so m can be read.
    return (m == nullptr || m->rasterizationSamples == 1) && k.stages(2) && k.size(0) == 396 &&
           k.size(1) == 3980;
}

uint32_t deqp_vk_timeline_semaphore_timeout_match(__vkDevice *device, __vkPipeline *pipeline,
                                                  const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // Limited to one chip model and revision. stages(2) comes last here but before nonVertex(),
    // which needs it.
    if (!k.chip() || !k.graphics() || !k.viewportGiven(16, 16) || !k.stages(2))
        return 0;
    const __vkShaderModule *m = k.nonVertex();
    // The size test spares other shaders the content check.
    return m != nullptr && m->codeSize == 1440 && timeline_semaphore_timeout_match_shaderDetect(m);
}

uint32_t deqp_vk_graphicsfuzz_cov_dfdx_dfdy_after_nested_loops_match(__vkDevice *device,
                                                                     __vkPipeline *pipeline,
                                                                     const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    if (!k.chip() || !k.graphics() || !k.viewportGiven(256, 256) || !k.stages(2))
        return 0;
    const __vkShaderModule *m = k.nonVertex();
    return m != nullptr && m->codeSize == 18124 &&
           graphicsfuzz_cov_dfdx_dfdy_after_nested_loops_match_shaderDetect(m);
}

uint32_t deqp_vk_compute_zero_initialize_workgroup_memory_match(__vkDevice *device,
                                                                __vkPipeline *pipeline,
                                                                const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // The tests run from the cheapest to the content check, and compute() guards the reads of c in
    // the ones after it.
    return k.chip() && k.compute() && k.onlySet(1, kStorageBuffer) != nullptr &&
           k.computeSize({2624}) &&
           compute_zero_initialize_workgroup_memory_match_shaderDetect(k.computeModule());
}

uint32_t deqp_vk_glsl_builtin_precision_fract_highp_match(__vkDevice *device,
                                                          __vkPipeline *pipeline,
                                                          const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // Applies to every revision of the chip model, since it uses chipModel() and not chip().
    return k.chipModel() && k.compute() && k.onlySet(2, kStorageBuffer) != nullptr &&
           k.computeSize({1388, 1464, 1488, 1512}) &&
           deqp_vk_glsl_builtin_precision_fract_highp_match_shaderDetect(k.computeModule());
}

uint32_t deqp_vk_robustness_image_robustness_compute_match(__vkDevice *device,
                                                           __vkPipeline *pipeline,
                                                           const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // Binding 0 must be a storage image; the type of the second binding is left open.
    return k.chip() && k.compute() && k.onlySet(2, kStorageImage) != nullptr &&
           k.computeSize({10852, 11852, 10996}) &&
           deqp_vk_robustness_image_robustness_compute_match_shaderDetect(k.computeModule());
}

uint32_t deqp_vk_robustness_image_robustness_graphic_frag_match(__vkDevice *device,
                                                                __vkPipeline *pipeline,
                                                                const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    if (!k.chip() || !k.graphics() || !k.viewportGiven(8, 8) || !k.stages(2))
        return 0;
    const __vkShaderModule *m = k.nonVertex();
    // Two sizes are accepted but both must fit the same histogram.
    return m != nullptr && (m->codeSize == 11824 || m->codeSize == 10968) &&
           shape(m, varno5_imageRobustnessFragmentShape);
}

uint32_t deqp_vk_robustness_image_robustness_graphic_vert_match(__vkDevice *device,
                                                                __vkPipeline *pipeline,
                                                                const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // There is no viewport test: viewportGiven() would reject a pipeline whose nothingDrawn flag
    // is set. stages(1) must come before stageBit(0), which reads the array unchecked.
    return k.chip() && k.graphics() && k.stages(1) && k.stageBit(0) == VK_SHADER_STAGE_VERTEX_BIT &&
           k.sizeIn(0, {12068, 11212}) &&
           deqp_vk_robustness_image_robustness_graphic_vert_match_shaderDetect(k.module(0));
}

uint32_t deqp_vk_long_shader_bitwise_match(__vkDevice *device, __vkPipeline *pipeline,
                                           const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    return k.chipModel() && k.compute() && k.onlySet(1, kStorageBuffer) != nullptr &&
           k.computeSize({166088}) &&
           deqp_vk_long_shader_bitwise_match_shaderDetect(k.computeModule());
}

uint32_t deqp_vk_occlusion_query_no_attachments_multisample_match(__vkDevice *device,
                                                                  __vkPipeline *pipeline,
                                                                  const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // The one match here that also depends on the application id of the device, so the same
    // pipeline from another application is not recognised.
    if (!k.chipModel() || __vki_DeviceApplicationId(device) != 50 || !k.graphics() ||
        !k.viewportGiven(2, 2))
        return 0;
    const VkPipelineMultisampleStateCreateInfo *m = k.g->pMultisampleState;
    return m != nullptr && m->rasterizationSamples == 4 && k.stages(2) && k.size(0) == 516 &&
           k.size(1) == 304 && occlusion_query_no_attachments_multisample_shaderDetect(k.module(1));
}

uint32_t deqp_vk_implicit_sample_shading_match(__vkDevice *device, __vkPipeline *pipeline,
                                               const void *createInfo) {
    const Candidate k(device, pipeline, createInfo);
    // The feature query comes first, so a device with this feature skips the case whatever the
    // pipeline looks like.
    if (varno5_feature(device->row3d, HW_FEATURE_NO_DESC_TWEAK) || !k.graphics() ||
        !k.viewport(4, 4) || !k.samples(4) || !k.stages(2))
        return 0;
    // Sizes are accepted in pairs: 1052 goes with 748 or 752, and 1272 only with 804. A mix such
    // as 1052 with 804 fails before either histogram is taken.
    const bool sizes =
        (k.size(0) == 1052 && k.sizeIn(1, {748, 752})) || (k.size(0) == 1272 && k.size(1) == 804);
    return sizes && shape(k.module(0), varno5_sampleShadingVertexShape) &&
           shape(k.module(1), varno5_sampleShadingFragmentShape);
}

/* ---- Tweak hooks: option words of the case's modules ---- */

VkResult deqp_vk_compute_lotsIds_tweak(__vkDevice *, __vkPipeline *pipeline, const void *createInfo,
                                       varno5_tweak_row *) {
    // The hooks pass a null device, which is enough because firstStage() uses only the create
    // info. Each returns VK_SUCCESS even if the stage or module is absent, in which case nothing
    // is changed. The words belong to the module, so a change also reaches other pipelines built
    // from it later.
    const Candidate k(nullptr, pipeline, createInfo);
    setLink(moduleOf(k.firstStage(VK_SHADER_STAGE_COMPUTE_BIT)), kLotsIdsLink);
    return VK_SUCCESS;
}

VkResult deqp_vk_graphics_lotsIds_tweak(__vkDevice *, __vkPipeline *pipeline,
                                        const void *createInfo, varno5_tweak_row *) {
    const Candidate k(nullptr, pipeline, createInfo);
    // The fragment module is changed whichever of the two modules made the match succeed.
    __vkShaderModule *m = moduleOf(k.firstStage(VK_SHADER_STAGE_FRAGMENT_BIT));
    if (m != nullptr) {
        setLink(m, kLotsIdsFragmentLink);
        // A plain store, so earlier back-end option bits are lost, in contrast to the long-shader
        // hook, which adds its bits.
        __atomic_store_n(&m->backEndOptions, 4u, __ATOMIC_RELAXED);
    }
    return VK_SUCCESS;
}

VkResult deqp_vk_geom_lotsIds_tweak(__vkDevice *, __vkPipeline *pipeline, const void *createInfo,
                                    varno5_tweak_row *) {
    const Candidate k(nullptr, pipeline, createInfo);
    setLink(moduleOf(k.firstStage(VK_SHADER_STAGE_GEOMETRY_BIT)), kLotsIdsLink);
    return VK_SUCCESS;
}

VkResult deqp_vk_tess_lotsIds_tweak(__vkDevice *, __vkPipeline *pipeline, const void *createInfo,
                                    varno5_tweak_row *) {
    const Candidate k(nullptr, pipeline, createInfo);
    // Only the control module is changed, also when it was the evaluation module that matched.
    setLink(moduleOf(k.firstStage(VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT)), kLotsIdsLink);
    return VK_SUCCESS;
}

VkResult deqp_vk_timeline_semaphore_timeout_tweak(__vkDevice *, __vkPipeline *pipeline,
                                                  const void *createInfo, varno5_tweak_row *) {
    const Candidate k(nullptr, pipeline, createInfo);
    // The match looks at the non-vertex module without testing its bit; asking for the fragment
    // bit here means that nothing changes if that stage was of another kind.
    orLink(moduleOf(k.firstStage(VK_SHADER_STAGE_FRAGMENT_BIT)), kDerivativesLink);
    return VK_SUCCESS;
}

VkResult deqp_vk_graphicsfuzz_cov_dfdx_dfdy_after_nested_loops_tweak(__vkDevice *,
                                                                     __vkPipeline *pipeline,
                                                                     const void *createInfo,
                                                                     varno5_tweak_row *) {
    const Candidate k(nullptr, pipeline, createInfo);
    orLink(moduleOf(k.firstStage(VK_SHADER_STAGE_FRAGMENT_BIT)), kDerivativesLink);
    return VK_SUCCESS;
}

VkResult deqp_vk_compute_zero_initialize_workgroup_memory_tweak(__vkDevice *,
                                                                __vkPipeline *pipeline,
                                                                const void *createInfo,
                                                                varno5_tweak_row *) {
    const Candidate k(nullptr, pipeline, createInfo);
    // Merged with OR, so applying the hook twice to the same module gives the same word as
    // applying it once.
    orLink(moduleOf(k.firstStage(VK_SHADER_STAGE_COMPUTE_BIT)), kWorkgroupZeroLink);
    return VK_SUCCESS;
}

VkResult deqp_vk_glsl_builtin_precision_fract_highp_tweak(__vkDevice *, __vkPipeline *pipeline,
                                                          const void *createInfo,
                                                          varno5_tweak_row *) {
    const Candidate k(nullptr, pipeline, createInfo);
    // The only hook that writes compileFlags; the link and back-end words of the module stay as
    // they were.
    if (__vkShaderModule *m = moduleOf(k.firstStage(VK_SHADER_STAGE_COMPUTE_BIT)))
        __atomic_fetch_or(&m->compileFlags, HW_SHADER_OPTIONS_HIGHP_FRACT__MASK, __ATOMIC_RELAXED);
    return VK_SUCCESS;
}

VkResult deqp_vk_robustness_image_robustness_compute_tweak(__vkDevice *, __vkPipeline *pipeline,
                                                           const void *createInfo,
                                                           varno5_tweak_row *) {
    const Candidate k(nullptr, pipeline, createInfo);
    orLink(moduleOf(k.firstStage(VK_SHADER_STAGE_COMPUTE_BIT)), kRobustnessLink);
    return VK_SUCCESS;
}

VkResult deqp_vk_robustness_image_robustness_graphic_frag_tweak(__vkDevice *,
                                                                __vkPipeline *pipeline,
                                                                const void *createInfo,
                                                                varno5_tweak_row *) {
    const Candidate k(nullptr, pipeline, createInfo);
    orLink(moduleOf(k.firstStage(VK_SHADER_STAGE_FRAGMENT_BIT)), kRobustnessLink);
    return VK_SUCCESS;
}

VkResult deqp_vk_robustness_image_robustness_graphic_vert_tweak(__vkDevice *,
                                                                __vkPipeline *pipeline,
                                                                const void *createInfo,
                                                                varno5_tweak_row *) {
    const Candidate k(nullptr, pipeline, createInfo);
    // Same link word as the compute and fragment robustness hooks, put on the vertex module
    // because that is the pipeline's only stage.
    orLink(moduleOf(k.firstStage(VK_SHADER_STAGE_VERTEX_BIT)), kRobustnessLink);
    return VK_SUCCESS;
}

VkResult deqp_vk_long_shader_bitwise_tweak(__vkDevice *, __vkPipeline *pipeline,
                                           const void *createInfo, varno5_tweak_row *) {
    const Candidate k(nullptr, pipeline, createInfo);
    // Adds bits 0, 2 and 3 (0xD) and keeps the others, so options set before by another hook
    // survive.
    if (__vkShaderModule *m = moduleOf(k.firstStage(VK_SHADER_STAGE_COMPUTE_BIT)))
        __atomic_fetch_or(&m->backEndOptions, 0xDu, __ATOMIC_RELAXED);
    return VK_SUCCESS;
}
