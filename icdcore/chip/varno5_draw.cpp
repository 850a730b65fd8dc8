/* Draw emission, the one home of every draw the chip layer records (chip
 * slots 11 to 18): draw validation stages the state the bound graphics
 * pipeline and the dirty flags require, the draw words follow (once per
 * view under multiview), and the whole staging array moves into the state
 * buffer in one reservation. The ordinary draws, the direct draws of chips
 * that take first instance and first index in the command, the split
 * indexed patch-list draws and the indirect draws all go through the same
 * validation and staging. */
#include "varno5_draw.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu_hw.h"
#include "varno5_chip.h"
#include "varno5_cmdbuf.h"
#include "varno5_count_draw.h"
#include "varno5_desc_bind.h"
#include "varno5_device_area.h"
#include "varno5_dest_read.h"
#include "varno5_dynamic.h"
#include "varno5_prebake.h"
#include "varno5_render_target.h"
#include "varno5_pipeline.h"
#include "varno5_tweak.h"
#include "varno5_variant.h"
#include "vk_buffer.h"
#include "vk_cmd_execute.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_instance.h"
#include "vk_memory.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"
#include "vk_utils.h"

namespace {
/* Dynamic-state groups and the function that stages each, in the order
 * validation applies them. */
constexpr uint32_t kDirtyViewport = __VK_DYNAMIC_VIEWPORT | __VK_DYNAMIC_VIEWPORT_WITH_COUNT;
/* The scissor is clipped to the viewport. */
constexpr uint32_t kDirtyScissor =
    __VK_DYNAMIC_VIEWPORT | __VK_DYNAMIC_SCISSOR | __VK_DYNAMIC_SCISSOR_WITH_COUNT;
constexpr uint32_t kDirtyDepthStencil =
    __VK_DYNAMIC_FRONT_FACE | __VK_DYNAMIC_DEPTH_TEST_ENABLE | __VK_DYNAMIC_DEPTH_WRITE_ENABLE |
    __VK_DYNAMIC_DEPTH_COMPARE_OP | __VK_DYNAMIC_STENCIL_TEST_ENABLE | __VK_DYNAMIC_STENCIL_OP;
constexpr uint32_t kDirtyStencil = __VK_DYNAMIC_STENCIL_COMPARE_MASK |
                                   __VK_DYNAMIC_STENCIL_WRITE_MASK | __VK_DYNAMIC_STENCIL_REFERENCE;
constexpr uint32_t kDirtyCull =
    __VK_DYNAMIC_CULL_MODE | __VK_DYNAMIC_FRONT_FACE | __VK_DYNAMIC_RASTERIZER_DISCARD_ENABLE;
/* Dynamic state that the program variant depends on: topology, front face
 * and the depth-bounds values and test. */
constexpr uint32_t kDirtyVariantState = __VK_DYNAMIC_PRIMITIVE_TOPOLOGY | __VK_DYNAMIC_FRONT_FACE |
                                        __VK_DYNAMIC_DEPTH_BOUNDS |
                                        __VK_DYNAMIC_DEPTH_BOUNDS_TEST_ENABLE;

bool combinedMode(const __vkDevice *dev) {
    return dev->physicalDevice != nullptr && dev->physicalDevice->instance != nullptr &&
           dev->physicalDevice->instance->multiGpuMode == __VK_MGPU_COMBINED;
}

bool firstInstanceOffered(const __vkDevice *dev) {
    return dev->physicalDevice != nullptr &&
           dev->physicalDevice->features.drawIndirectFirstInstance != 0;
}

/* The row and instance answers of the command buffer's device, read again
 * when the device's row is not the one answered. */
void readFacts(const __vkDevice *dev, varno5_drawFacts *f) {
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    f->row = row;
    f->combined = combinedMode(dev) ? 1u : 0u;
    f->flushAfterDraw = varno5_feature(row, HW_FEATURE_NO_FLUSH_AFTER_DRAW) != 0 ? 1u : 0u;
    f->wideTiles = varno5_feature(row, HW_FEATURE_WIDE_TILES) != 0 ? 1u : 0u;
}

inline const varno5_drawFacts &factsOf(__vkCommandBuffer *cb) {
    varno5_drawFacts &f = cb->chip->drawFacts;
    if (f.row != cb->device->row3d || f.row == nullptr)
        readFacts(cb->device, &f);
    return f;
}

/* varno5_pipelineDrawOf, a record filled already (every draw after the
 * first of a pipeline) told inline. */
inline varno5_pipelineDraw *drawRecordOf(const __vkPipeline *p) {
    if (p != nullptr && p->chipPipeline != nullptr &&
        __atomic_load_n(&p->chipPipeline->draw.ready, __ATOMIC_ACQUIRE) == VARNO5_DRAW_READY)
        return &p->chipPipeline->draw;
    return varno5_pipelineDrawOf(p);
}

uint32_t topologyOf(const __vkCommandBuffer *cb, const __vkPipeline *p) {
    return (p->dynamicStateMask & __VK_DYNAMIC_PRIMITIVE_TOPOLOGY) != 0
               ? cb->dynamic.primitiveTopology
               : p->topology;
}

/* The views of the current subpass under multiview: dynamic rendering's
 * list, else the render pass's record of the subpass, else the list a
 * secondary inherited with a dynamic rendering. current receives the view
 * being drawn. */
struct Views {
    const uint32_t *views;
    uint32_t count;
    uint32_t *current;
};

[[gnu::noinline]] bool viewsOfPass(__vkCommandBuffer *cb, Views *out) {
    const __vkRenderPassContext &pass = cb->pass;
    if (pass.dynamicRendering != 0) {
        __vkViewList *v = pass.renderingViews;
        if (v == nullptr || v->enabled == 0)
            return false;
        *out = Views{v->views, std::min<uint32_t>(v->count, __VK_MAX_VIEW_LIST), &v->zero};
        return true;
    }
    const __vkRenderPass *rp = pass.renderPass;
    if (rp == nullptr && cb->inherited != nullptr) {
        __vkViewList &v = cb->inherited->views;
        if (v.enabled == 0)
            return false;
        *out = Views{v.views, std::min<uint32_t>(v.count, __VK_MAX_VIEW_LIST), &v.zero};
        return true;
    }
    if (rp == nullptr || rp->multiview == nullptr || rp->multiview->enabled == 0 ||
        pass.subpassIndex >= rp->subpassCount)
        return false;
    __vkMultiviewSubpass &s = rp->multiview->subpasses[pass.subpassIndex];
    *out = Views{s.views, std::min<uint32_t>(s.viewCount, __VK_MAX_MULTIVIEW_VIEWS), &s.zero};
    return true;
}

/* viewsOfPass, the render pass without multiview (every draw asks) told
 * inline. */
inline bool viewsOf(__vkCommandBuffer *cb, Views *out) {
    const __vkRenderPassContext &pass = cb->pass;
    if (pass.dynamicRendering == 0 && pass.renderPass != nullptr &&
        pass.renderPass->multiview == nullptr)
        return false;
    return viewsOfPass(cb, out);
}

/* Words of one draw for one view outside the combined multi-GPU mode: three
 * register loads, the command, the post-draw words and a flush, a
 * semaphore/stall pair. */
constexpr uint32_t kDrawWordsMax = 32;

/* Where a draw template's per-draw values go: word indices (0: none). */
struct TemplateSlots {
    uint32_t baseInstanceAt;
    uint32_t baseVertexAt;
    uint32_t commandAt;
};

/* The words of draw a for one view; slots, when not NULL, receives where
 * the draw's numbers went. */
void emitDrawView(__vkCommandBuffer *cb, const varno5_pipelineDraw *pd, const varno5_drawCall &a,
                  uint32_t primitive, const varno5_cmdEnv *env, bool combinedSync,
                  uint32_t coreMask, uint32_t view, bool multiview, varno5_words *w,
                  TemplateSlots *slots) {
    __vkDevice *dev = cb->device;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    varno5_emitDrawOpen(env, row, combinedSync, w);
    if (pd != nullptr) {
        /* Direct draws carry first instance and first vertex in the
         * command itself. */
        if (pd->baseInstanceReg != 0 && a.direct == 0) {
            varno5_load(w, pd->baseInstanceReg, a.firstInstance);
            if (slots != nullptr)
                slots->baseInstanceAt = w->n - 1;
        }
        if (pd->baseVertexReg != 0 && a.indirect == 0 && a.direct == 0) {
            varno5_load(w, pd->baseVertexReg, a.first);
            if (slots != nullptr)
                slots->baseVertexAt = w->n - 1;
        }
        if (pd->viewIndexReg != 0)
            varno5_load(w, pd->viewIndexReg, view);
        else if (multiview)
            /* The shader core reads the view of the program's
             * gl_ViewIndex from its own register. */
            varno5_load(w, HW_SH_VIEW_INDEX, view);
    }
    if (slots != nullptr)
        slots->commandAt = w->n;
    if (a.indirect != 0)
        varno5_emitDrawIndirectCommand(w, a.indexed, primitive, firstInstanceOffered(dev),
                                       a.address);
    else if (a.direct != 0)
        varno5_emitDrawDirectCommand(w, a.indexed, primitive, a.instanceCount, a.count, a.first,
                                     a.firstInstance, a.firstIndex);
    else
        varno5_emitDrawCommand(w, a.indexed, primitive, a.instanceCount, a.count, a.first);
    varno5_emitDrawClose(env, row, combinedSync, coreMask, w);
    /* The multisample mode is the device's layout on chips with
     * feature 0x219.7 even for one sample: the pipeline's own flag
     * says whether it is multisampled. */
    if (a.direct != 0 && cb->graphicsPipeline->multisampled != 0 &&
        varno5_feature(row, HW_FEATURE_TS_ALWAYS) != 0)
        varno5_load(w, HW_FE_CACHE_FLUSH, 2);
    if (multiview && a.direct == 0)
        varno5_semaStall(w, VARNO5_TOKEN_FE_PE);
}

/* Steps 6a-6g of one draw for one view. */
VkResult stageDraw(__vkCommandBuffer *cb, const varno5_pipelineDraw *pd, const varno5_drawCall &a,
                   uint32_t view, bool multiview, bool *sync) {
    __vkDevice *dev = cb->device;
    *sync = *sync || cb->multiGpuRendering[0] == 0;
    const bool combinedSync = combinedMode(dev) && *sync;
    /* Only the combined mode's syncs read the environment. */
    varno5_cmdEnv env{};
    if (combinedSync)
        varno5_cmdEnvOf(dev, &env);
    const uint32_t primitive = varno5_primitiveCode(topologyOf(cb, cb->graphicsPipeline));
    const uint32_t coreMask = dev->chipModule != nullptr ? dev->chipModule->coreMask : 1u;
    auto emit = [&](varno5_words *w) {
        emitDrawView(cb, pd, a, primitive, &env, combinedSync, coreMask, view, multiview, w,
                     nullptr);
    };
    /* The cross-core syncs of the combined mode grow with the core list:
     * counted first. */
    return combinedSync ? varno5_stage(cb, emit) : varno5_stageAtMost(cb, kDrawWordsMax, emit);
}

/* A template holds the flush-after-draw load, three register loads, a
 * direct draw command, the post-draw words and two cache flushes. */
static_assert(VARNO5_DRAW_TEMPLATE_WORDS >= 2 + 3 * 2 + 6 + 2 + 2 + 2,
              "a draw template holds every word of one view");

/* Makes the template of the bound pipeline's draws of a's kind with
 * primitive code primitive: the words of one view outside the combined
 * mode, after the flush-after-draw load validation ends with, written with
 * the draw's numbers zero. */
void buildTemplate(__vkCommandBuffer *cb, const varno5_pipelineDraw *pd, const varno5_drawCall &a,
                   uint32_t primitive, uint32_t kind, bool flushAfterDraw) {
    varno5_drawTemplate &t = cb->chip->drawTemplate;
    const qxsCHIP_FEATURE_RECORD *row = cb->device->row3d;
    varno5_drawCall zero{};
    zero.indexed = a.indexed;
    zero.direct = a.direct;
    varno5_cmdEnv env{};
    varno5_words w{t.words, 0};
    if (flushAfterDraw)
        varno5_load(&w, HW_FE_FLUSH_AFTER_DRAW, 0);
    TemplateSlots slots{};
    emitDrawView(cb, pd, zero, primitive, &env, false, 0, 0, false, &w, &slots);
    t.pipelineDraw = pd;
    t.row = row;
    t.primitive = primitive;
    t.kind = kind;
    t.count = w.n;
    t.baseInstanceAt = slots.baseInstanceAt;
    t.baseVertexAt = slots.baseVertexAt;
    t.commandAt = slots.commandAt;
}

/* Validation done, one view outside the combined mode and no flush
 * pending: the staged words and the draw's words from the template go
 * into the state buffer in one reservation. */
VkResult commitWithTemplate(__vkCommandBuffer *cb, const varno5_pipelineDraw *pd,
                            const varno5_drawCall &a, bool flushAfterDraw) {
    const uint32_t primitive = varno5_primitiveCode(topologyOf(cb, cb->graphicsPipeline));
    const uint32_t kind = (a.indexed != 0 ? 1u : 0u) | (a.direct != 0 ? 2u : 0u);
    const varno5_drawTemplate &t = cb->chip->drawTemplate;
    if (t.pipelineDraw != pd || t.primitive != primitive || t.kind != kind ||
        t.row != cb->device->row3d)
        buildTemplate(cb, pd, a, primitive, kind, flushAfterDraw);
    uint32_t *d = nullptr;
    const VkResult r = varno5_commitStagedWith(cb, t.words, t.count, &d);
    if (d == nullptr)
        return r;
    if (t.baseInstanceAt != 0)
        d[t.baseInstanceAt] = a.firstInstance;
    if (t.baseVertexAt != 0)
        d[t.baseVertexAt] = a.first;
    varno5_words c{d + t.commandAt, 0};
    if (a.direct != 0)
        varno5_emitDrawDirectCommand(&c, a.indexed, primitive, a.instanceCount, a.count, a.first,
                                     a.firstInstance, a.firstIndex);
    else
        varno5_emitDrawCommand(&c, a.indexed, primitive, a.instanceCount, a.count, a.first);
    return r;
}

/* ---- Split indexed patch-list draws ---- */

constexpr uint32_t kSplitApplication = 50u;
constexpr uint64_t kBoundary = 64u;

uint64_t roundup64(uint64_t v) {
    return (v + kBoundary - 1u) & ~(kBoundary - 1u);
}

uint32_t indexBytes(uint32_t indexType) {
    return indexType == VK_INDEX_TYPE_UINT32 ? 4u : 2u;
}

bool splitApplication(const __vkDevice *dev) {
    return dev->physicalDevice != nullptr && dev->physicalDevice->instance != nullptr &&
           dev->physicalDevice->instance->applicationId == kSplitApplication;
}

VkResult fail(__vkCommandBuffer *cb, VkResult r) {
    cb->stagedCount = 0;
    (void)varno5_resolveConstantCopies(cb, nullptr);
    return r;
}

/* A command-buffer-owned buffer of bytes (host visible), released when the
 * command buffer is reset or freed: no later draw or recording can
 * overwrite indices a pending submission still reads. */
VkResult ownedBuffer(__vkCommandBuffer *cb, uint64_t bytes, __vkBuffer **out) {
    return varno5_ownedMappedBuffer(cb, bytes, bytes, out, nullptr);
}

/* ---- Indirect draws ---- */

/* Bytes of one indirect draw record: {count, instances, first, [vertex
 * offset,] first instance}. */
constexpr uint64_t kDrawRecordBytes = 16;
constexpr uint64_t kIndexedRecordBytes = 20;

/* The indirect draws of drawCount records stride bytes apart: one indirect
 * draw command per record, each read by the GPU when it reaches it. */
VkResult drawRecords(__vkCommandBuffer *cb, VkBuffer buffer, VkDeviceSize offset,
                     uint32_t drawCount, uint32_t stride, uint32_t indexed) {
    if (drawCount == 0)
        return VK_SUCCESS;
    const auto *b = __vk_FromHandle<__vkBuffer>(buffer);
    const uint64_t record = indexed != 0 ? kIndexedRecordBytes : kDrawRecordBytes;
    const uint64_t span = uint64_t{drawCount - 1u} * stride + record;
    uint32_t base = 0;
    if (drawCount > 1 && stride < record)
        return VK_ERROR_UNKNOWN;
    if (!varno5_indirectAddress(b, offset, span, &base))
        return VK_ERROR_UNKNOWN;
    for (uint32_t i = 0; i < drawCount; ++i) {
        const VkResult r = varno5_drawIndirectRecord(cb, indexed, base + i * stride);
        if (r != VK_SUCCESS)
            return r;
    }
    return VK_SUCCESS;
}

/* maxDrawCount indirect draws of the records' copy the record-copy kernel
 * makes when the GPU reaches the draw: the count is read then, whoever
 * wrote it (the host after recording, a dispatch or a copy earlier in the
 * submission), and the draws past it are empty. */
VkResult countedDraws(__vkCommandBuffer *cb, VkBuffer buffer, VkDeviceSize offset,
                      VkBuffer countBuffer, VkDeviceSize countOffset, uint32_t maxDrawCount,
                      uint32_t stride, uint32_t indexed) {
    if (maxDrawCount == 0)
        return VK_SUCCESS;
    const uint64_t record = indexed != 0 ? kIndexedRecordBytes : kDrawRecordBytes;
    uint32_t copy = 0;
    const VkResult r = varno5_countDrawRecords(
        cb, __vk_FromHandle<__vkBuffer>(buffer), offset, stride, static_cast<uint32_t>(record),
        maxDrawCount, __vk_FromHandle<__vkBuffer>(countBuffer), countOffset, &copy);
    if (r != VK_SUCCESS)
        return r;
    for (uint32_t i = 0; i < maxDrawCount; ++i) {
        const VkResult d =
            varno5_drawIndirectRecord(cb, indexed, copy + i * static_cast<uint32_t>(record));
        if (d != VK_SUCCESS)
            return d;
    }
    return VK_SUCCESS;
}

/* The state a draw needs staged before its own words (the body of
 * varno5_draw_validate but the flush-after-draw load), for the bound
 * pipeline p with its draw record pd; multiview: whether the draw goes to
 * a list of views. */
VkResult validate(__vkCommandBuffer *cb, __vkPipeline *p, varno5_pipelineDraw *pd, bool multiview);
/* The flush-after-draw load that ends a draw's validation on chips with
 * feature HW_FEATURE_NO_FLUSH_AFTER_DRAW, staged. */
VkResult stageFlushAfterDraw(__vkCommandBuffer *cb);

} // namespace

VkResult varno5_recordDraw(__vkCommandBuffer *cb, const varno5_drawCall &a) {
    __vkPipeline *p = cb->graphicsPipeline;
    varno5_pipelineDraw *pd = drawRecordOf(p);
    if (p == nullptr || pd == nullptr || cb->chip == nullptr)
        return VK_ERROR_UNKNOWN;
    if (p->chipPipeline->tweakRow != nullptr)
        varno5_tweak_setDraw(cb, a.indexed, a.indirect, a.first, a.count, a.firstInstance,
                             a.instanceCount);
    if (a.direct == 0 &&
        (pd->alwaysRebind != 0 || a.firstInstance != cb->chip->lastFirstInstance)) {
        cb->chip->lastFirstInstance = a.firstInstance;
        cb->vertexBindings.dirty |= pd->perInstanceMask;
    }
    /* A negative vertex offset cannot go into the unsigned base-vertex
     * register: refused before anything is staged. */
    if (a.indexed != 0 && a.direct == 0 && static_cast<int32_t>(a.first) < 0 &&
        pd->baseVertexReg != 0)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    auto failed = [cb](VkResult r) {
        cb->stagedCount = 0;
        (void)varno5_resolveConstantCopies(cb, nullptr);
        return r;
    };
    Views views{};
    const bool multiview = viewsOf(cb, &views);
    if (!multiview && a.indirect == 0) {
        VkResult r = validate(cb, p, pd, false);
        if (r != VK_SUCCESS)
            return failed(r);
        const varno5_drawFacts &facts = factsOf(cb);
        if (cb->pendingFlush == 0 && (facts.combined == 0 || cb->multiGpuRendering[0] != 0))
            return commitWithTemplate(cb, pd, a, facts.flushAfterDraw != 0);
        /* The slower way from here: the draw's words staged. */
        bool sync = false;
        if ((r = stageFlushAfterDraw(cb)) != VK_SUCCESS ||
            (r = stageDraw(cb, pd, a, 0, false, &sync)) != VK_SUCCESS)
            return failed(r);
    } else {
        bool sync = false;
        const uint32_t passes = multiview ? views.count : 1u;
        for (uint32_t i = 0; i < passes; ++i) {
            const uint32_t view = multiview ? views.views[i] : 0u;
            if (multiview)
                *views.current = view;
            VkResult r = validate(cb, p, pd, multiview);
            if (r == VK_SUCCESS)
                r = stageFlushAfterDraw(cb);
            if (r == VK_SUCCESS)
                r = stageDraw(cb, pd, a, view, multiview, &sync);
            if (r != VK_SUCCESS)
                return failed(r);
        }
    }
    if (cb->pendingFlush != 0) {
        varno5_cmdEnv env;
        varno5_cmdEnvOf(cb->device, &env);
        const VkResult r = varno5_stage(
            cb, [&](varno5_words *w) { varno5_emitFlushCache(&env, w, VARNO5_FLUSH_DRAW); });
        if (r != VK_SUCCESS)
            return failed(r);
        cb->pendingFlush = 0;
    }
    return varno5_commitStaged(cb);
}

uint32_t varno5_viewCount(__vkCommandBuffer *cb) {
    Views views{};
    return viewsOf(cb, &views) && views.count > 0 ? views.count : 1u;
}

uint32_t varno5_primitiveCode(uint32_t topology) {
    static const uint8_t kCodes[11] = {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13};
    return topology < 11 ? kCodes[topology] : 0u;
}

void varno5_emitDrawIndirectCommand(varno5_words *w, uint32_t indexed, uint32_t primitive,
                                    bool firstInstance, uint32_t address) {
    varno5_put(w, HW_CMD_DRAW_INDIRECT_HEADER |
                      hw_cmd_draw_indirect_first_instance(firstInstance ? 1u : 0u) |
                      hw_cmd_draw_indirect_indexed(indexed != 0 ? 1u : 0u) |
                      hw_cmd_draw_indirect_primitive(primitive));
    varno5_put(w, address);
}

VkResult varno5_drawIndirectRecord(__vkCommandBuffer *cb, uint32_t indexed, uint32_t address) {
    if (indexed != 0 && cb->indexBinding.varno5_firstIndex != 0) {
        cb->indexBinding.varno5_firstIndex = 0;
        cb->indexBinding.dirty = 1;
    }
    varno5_drawCall a{};
    a.indexed = indexed;
    a.indirect = 1;
    a.address = address;
    return varno5_recordDraw(cb, a);
}

VkResult varno5_draw_validate(__vkCommandBuffer *cb) {
    __vkPipeline *p = cb->graphicsPipeline;
    varno5_pipelineDraw *pd = varno5_pipelineDrawOf(p);
    if (p == nullptr || pd == nullptr)
        return VK_ERROR_UNKNOWN;
    Views views{};
    const VkResult r = validate(cb, p, pd, viewsOf(cb, &views));
    return r != VK_SUCCESS ? r : stageFlushAfterDraw(cb);
}

namespace {

/* The dynamic state of the dirty bits dirty (some set), staged. */
VkResult stageDynamicState(__vkCommandBuffer *cb, const __vkPipeline *p, uint32_t dirty) {
    VkResult r = VK_SUCCESS;
    if ((dirty & kDirtyViewport) != 0 && (r = varno5_setViewport(cb)) != VK_SUCCESS)
        return r;
    if ((dirty & kDirtyScissor) != 0 && (r = varno5_setScissor(cb)) != VK_SUCCESS)
        return r;
    if ((dirty & kDirtyDepthStencil) != 0 && (r = varno5_setDepthStencilStates(cb)) != VK_SUCCESS)
        return r;
    if ((dirty & kDirtyStencil) != 0 && (r = varno5_setStencilStates(cb)) != VK_SUCCESS)
        return r;
    if ((dirty & (__VK_DYNAMIC_DEPTH_BIAS | __VK_DYNAMIC_DEPTH_BIAS_ENABLE)) != 0 &&
        (r = varno5_setDepthBias(cb)) != VK_SUCCESS)
        return r;
    if ((dirty & (__VK_DYNAMIC_BLEND_CONSTANTS | __VK_DYNAMIC_LINE_WIDTH)) != 0 &&
        (r = varno5_setBlendAndLineWidth(cb, dirty)) != VK_SUCCESS)
        return r;
    if ((dirty & kDirtyCull) != 0 && (r = varno5_setCullMode(cb)) != VK_SUCCESS)
        return r;
    if ((dirty & __VK_DYNAMIC_PRIMITIVE_TOPOLOGY) != 0 &&
        (r = varno5_setModuleOutput(cb, topologyOf(cb, p))) != VK_SUCCESS)
        return r;
    return VK_SUCCESS;
}

VkResult validate(__vkCommandBuffer *cb, __vkPipeline *p, varno5_pipelineDraw *pd, bool multiview) {
    VkResult r = VK_SUCCESS;
    const varno5_drawFacts &facts = factsOf(cb);
    ++cb->chip->drawCounter;
    const bool changed = (cb->bindDirty & __VK_BIND_DIRTY_GRAPHICS) != 0;
    const bool descriptorsDirty = cb->descriptors[0].boundMask != 0 || cb->pushConstantDirty != 0;
    auto **program = reinterpret_cast<varno5_tscprogram_instance **>(&cb->chip->boundProgram[0]);
    uint32_t switched = 0;
    if ((changed || cb->descriptors[0].boundMask != 0 ||
         (cb->dynamic.dirty & kDirtyVariantState) != 0) &&
        p->chipPipeline->noPatching == 0) {
        /* Sets bound again whose key is the last program's, the common
         * case, keep it without a selection. */
        if (varno5_keepProgram(p->chipPipeline, &cb->descriptors[0], *program,
                               &cb->chip->keptSets) == 0 &&
            (r = varno5_patch_pipeline(cb, p, &cb->descriptors[0], program, &switched)) !=
                VK_SUCCESS)
            return r;
    } else if (changed || *program == nullptr) {
        switched = *program != p->chipPipeline->masterProgram ? 1u : 0u;
        *program = p->chipPipeline->masterProgram;
    }
    if (!varno5_drawSkips(*program, VARNO5_DRAW_FACTS_NO_SPILL) &&
        (r = varno5_InitializeSpillVidMem(cb, *program)) != VK_SUCCESS)
        return r;
    if (cb->lastWork != 0) {
        r = varno5_stage(cb, [](varno5_words *w) { varno5_semaStall(w, VARNO5_TOKEN_FE_PE); });
        if (r != VK_SUCCESS)
            return r;
        cb->lastWork = 0;
    }
    if (cb->chip->pipelineDirty != 0 && (r = varno5_gfxpipeline_switch(cb)) != VK_SUCCESS)
        return r;
    uint32_t dirty = cb->dynamic.dirty & p->dynamicStateMask;
    if (changed || cb->pass.renderTargetDirty != 0)
        dirty |= __VK_DYNAMIC_SCISSOR;
    if ((cb->indexBinding.dirty != 0 || (dirty & __VK_DYNAMIC_PRIMITIVE_RESTART_ENABLE) != 0)) {
        if ((r = varno5_setIndexBuffer(cb)) != VK_SUCCESS)
            return r;
        cb->indexBinding.dirty = 0;
    }
    if (cb->vertexBindings.dirty != 0) {
        if ((r = varno5_setVertexBuffers(cb)) != VK_SUCCESS)
            return r;
        cb->vertexBindings.dirty = 0;
    }
    if (dirty != 0 && (r = stageDynamicState(cb, p, dirty)) != VK_SUCCESS)
        return r;
    if (dirty != 0)
        cb->dynamic.dirty = 0;
    /* The program's instance words when the pipeline or its variant
     * changed. */
    const varno5_tscprogram_instance *prog = *program;
    if ((changed || switched != 0 || descriptorsDirty) &&
        !varno5_drawSkips(prog, VARNO5_DRAW_FACTS_NO_LIMITS) &&
        (r = varno5_stageProgramLimits(cb, prog)) != VK_SUCCESS)
        return r;
    if ((changed || switched != 0) && prog != nullptr &&
        (r = varno5_stageWords(cb, prog->instanceStates, prog->instanceStateCount)) != VK_SUCCESS)
        return r;
    if (cb->pass.renderTargetDirty != 0 && (r = varno5_drawDeviceRenderArea(cb)) != VK_SUCCESS)
        return r;
    if (changed) {
        if ((r = varno5_stageWords(cb, pd->stateWords, pd->stateWordCount)) != VK_SUCCESS ||
            (r = varno5_stageOutputMode(cb, prog)) != VK_SUCCESS)
            return r;
        cb->bindDirty &= ~__VK_BIND_DIRTY_GRAPHICS;
        if (cb->pass.renderTargetDirty == 0 && varno5_viewCount(cb) == 1)
            (void)varno5_setRtDestReadInfo(cb);
        if (factsOf(cb).wideTiles != 0) {
            cb->chip->pipelineDirty |= VARNO5_SWITCH_MSAA;
            if ((r = varno5_gfxpipeline_switch(cb)) != VK_SUCCESS)
                return r;
        }
    }
    if (cb->pass.renderTargetDirty != 0 || multiview) {
        if ((r = varno5_setRenderTargets(cb)) != VK_SUCCESS)
            return r;
        cb->pass.renderTargetDirty = 0;
    }
    /* The views of a render pass or of dynamic rendering, not those a
     * secondary inherited, make the descriptor step walk every set. */
    const bool passViews =
        multiview && (cb->pass.dynamicRendering != 0 || cb->pass.renderPass != nullptr);
    if ((r = varno5_drawDescriptors(cb, changed ? 1u : 0u, passViews ? 1 : 0)) != VK_SUCCESS)
        return r;
    /* A texture's tile status resolved with the resolve engine (which
     * shares render target 0's tile-status registers) leaves the targets
     * to be bound again. */
    if (cb->pass.renderTargetDirty != 0) {
        if ((r = varno5_setRenderTargets(cb)) != VK_SUCCESS)
            return r;
        cb->pass.renderTargetDirty = 0;
    }
    if (facts.combined != 0 && (r = varno5_setMultiGPURenderingMode(cb, p)) != VK_SUCCESS)
        return r;
    return VK_SUCCESS;
}

VkResult stageFlushAfterDraw(__vkCommandBuffer *cb) {
    if (factsOf(cb).flushAfterDraw == 0)
        return VK_SUCCESS;
    return varno5_stage(cb, [](varno5_words *w) { varno5_load(w, HW_FE_FLUSH_AFTER_DRAW, 0); });
}

} // namespace

VkResult varno5_draw(__vkCommandBuffer *cb, uint32_t vertexCount, uint32_t instanceCount,
                     uint32_t firstVertex, uint32_t firstInstance) {
    varno5_drawCall a{};
    a.instanceCount = instanceCount;
    a.count = vertexCount;
    a.first = firstVertex;
    a.firstInstance = firstInstance;
    return varno5_recordDraw(cb, a);
}

VkResult varno5_drawIndexed(__vkCommandBuffer *cb, uint32_t indexCount, uint32_t instanceCount,
                            uint32_t firstIndex, int32_t vertexOffset, uint32_t firstInstance) {
    varno5_noteIndexedDraw(cb, firstIndex, instanceCount);
    varno5_drawCall a{};
    a.indexed = 1;
    a.instanceCount = instanceCount;
    a.count = indexCount;
    a.first = static_cast<uint32_t>(vertexOffset);
    a.firstInstance = firstInstance;
    return varno5_recordDraw(cb, a);
}

/* ---- Direct draws (chips with feature 0x229.4, slots 13 and 14) ---- */

void varno5_emitDrawOpen(const varno5_cmdEnv *env, const qxsCHIP_FEATURE_RECORD *row, bool sync,
                         varno5_words *w) {
    if (!sync)
        return;
    varno5_emitMultiGpuSync(env, w);
    varno5_chipSelect(w, 1);
    if (varno5_feature(row, HW_FEATURE_BLT_MULTI_CORE) != 0)
        varno5_load(w, HW_FE_CORE_ENABLE, 0);
}

void varno5_emitDrawClose(const varno5_cmdEnv *env, const qxsCHIP_FEATURE_RECORD *row, bool sync,
                          uint32_t coreMask, varno5_words *w) {
    if (varno5_feature(row, HW_FEATURE_BLT_ENGINE) != 0)
        varno5_load(w, HW_FE_CACHE_FLUSH, 1);
    varno5_put(w, HW_CMD_POST_DRAW_FIRST_WORD);
    varno5_put(w, 0);
    if (!sync)
        return;
    if (varno5_feature(row, HW_FEATURE_BLT_MULTI_CORE) != 0)
        varno5_load(w, HW_FE_CORE_ENABLE, coreMask);
    varno5_chipSelect(w, HW_ALL_CORES);
    varno5_emitMultiGpuSync(env, w);
}

VkResult varno5_drawDirect(__vkCommandBuffer *cb, uint32_t vertexCount, uint32_t instanceCount,
                           uint32_t firstVertex, uint32_t firstInstance) {
    if (vertexCount == 0)
        return VK_SUCCESS;
    varno5_drawCall a{};
    a.instanceCount = instanceCount;
    a.count = vertexCount;
    a.first = firstVertex;
    a.firstInstance = firstInstance;
    a.direct = 1;
    return varno5_recordDraw(cb, a);
}

VkResult varno5_drawIndexedDirect(__vkCommandBuffer *cb, uint32_t indexCount,
                                  uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                                  uint32_t firstInstance) {
    if (indexCount == 0)
        return VK_SUCCESS;
    /* The index buffer is programmed from its start; the draw command
     * carries the first index. */
    varno5_noteIndexedDraw(cb, 0, instanceCount);
    varno5_drawCall a{};
    a.indexed = 1;
    a.instanceCount = instanceCount;
    a.count = indexCount;
    a.first = static_cast<uint32_t>(vertexOffset);
    a.firstInstance = firstInstance;
    a.direct = 1;
    a.firstIndex = firstIndex;
    return varno5_recordDraw(cb, a);
}

/* ---- Split indexed patch-list draws (slot 12 without feature 0x224.5) ---- */

bool varno5_splitNeeded(uint64_t address, uint32_t indexCount, uint32_t indexSize,
                        uint32_t controlPoints) {
    if (controlPoints == 0 || indexSize == 0)
        return false;
    const uint64_t patch = uint64_t{controlPoints} * indexSize;
    const uint64_t last = patch - indexSize;
    if (last == kBoundary || ((address % kBoundary) == 0 && (controlPoints & 1u) == 0))
        return false;
    const uint64_t bytes = uint64_t{indexCount} * indexSize;
    for (uint64_t o = roundup64(address) - address; o < bytes; o += kBoundary)
        if (o % patch == last)
            return true;
    return false;
}

std::vector<varno5_splitChunk> varno5_splitChunks(uint32_t indexCount, uint32_t indexSize,
                                                  uint32_t controlPoints) {
    std::vector<varno5_splitChunk> chunks;
    const uint64_t bytes = uint64_t{indexCount} * indexSize;
    const uint64_t patch = uint64_t{controlPoints} * indexSize;
    const uint64_t last = patch - indexSize;
    for (uint64_t o = 0; o < bytes;) {
        const uint64_t rest = bytes - o;
        /* The chunk ends before the first patch j >= 1 whose last index
         * lands on a boundary of the copy. When the chunk's first patch
         * would itself end on one (its last index a multiple of 64 bytes
         * in), the chunk starts one index past the boundary instead, so no
         * chunk is ever empty. */
        uint32_t pad = last != 0 && last % kBoundary == 0 && last < rest ? indexSize : 0u;
        uint64_t length = rest;
        for (uint64_t j = 1; j * patch + last < rest; ++j) {
            if ((pad + j * patch + last) % kBoundary == 0) {
                length = j * patch;
                break;
            }
        }
        chunks.push_back(varno5_splitChunk{o, length, pad});
        o += length;
    }
    return chunks;
}

VkResult varno5_splitDrawIndexedPatchList(__vkCommandBuffer *cb, uint32_t indexCount,
                                          uint32_t instanceCount, int32_t vertexOffset,
                                          uint32_t firstInstance) {
    __vkPipeline *p = cb->graphicsPipeline;
    const varno5_pipelineDraw *pd = varno5_pipelineDrawOf(p);
    __vkIndexBinding &ib = cb->indexBinding;
    if (p == nullptr || pd == nullptr || cb->chip == nullptr || ib.buffer == nullptr ||
        ib.buffer->memory == nullptr)
        return VK_ERROR_UNKNOWN;
    const uint32_t s = indexBytes(ib.indexType);
    const uint64_t bytes = uint64_t{indexCount} * s;
    const __vkBuffer *source = ib.buffer;
    const auto *sourceCpu = static_cast<const uint8_t *>(source->memory->cpuPointer);
    /* The indices are read at recording: they must lie inside the buffer
     * and its memory must be mapped. */
    if (sourceCpu == nullptr)
        return VK_ERROR_MEMORY_MAP_FAILED;
    if (ib.offset > source->createInfo.size || bytes > source->createInfo.size - ib.offset)
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;

    varno5_tweak_setDraw(cb, 1, 0, static_cast<uint32_t>(vertexOffset), indexCount, firstInstance,
                         instanceCount);
    if (pd->alwaysRebind != 0 || firstInstance != cb->chip->lastFirstInstance) {
        cb->chip->lastFirstInstance = firstInstance;
        cb->vertexBindings.dirty |= pd->perInstanceMask;
    }
    if (vertexOffset < 0 && pd->baseVertexReg != 0)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    VkResult r = varno5_draw_validate(cb);
    if (r != VK_SUCCESS)
        return fail(cb, r);

    const std::vector<varno5_splitChunk> chunks =
        varno5_splitChunks(indexCount, s, p->patchControlPoints);
    uint64_t size = kBoundary; /* room to reach the first boundary */
    for (const varno5_splitChunk &c : chunks)
        size += roundup64(c.pad + c.length);
    __vkBuffer *split = nullptr;
    if ((r = ownedBuffer(cb, size, &split)) != VK_SUCCESS)
        return fail(cb, r);
    const uint32_t splitAddress = split->memory->gpuAddress;
    uint64_t offset = roundup64(splitAddress) - splitAddress;
    auto *splitCpu = static_cast<uint8_t *>(split->memory->cpuPointer);
    const uint8_t *indices = sourceCpu + source->memoryOffset + ib.offset;

    __vkDevice *dev = cb->device;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    const bool sync = combinedMode(dev) && cb->multiGpuRendering[0] == 0;
    const uint32_t coreMask = dev->chipModule != nullptr ? dev->chipModule->coreMask : 1u;
    const uint32_t primitive = varno5_primitiveCode(topologyOf(cb, p));
    varno5_cmdEnv env;
    varno5_cmdEnvOf(dev, &env);
    r = varno5_stage(cb, [&](varno5_words *w) {
        varno5_emitDrawOpen(&env, row, sync, w);
        if (pd->baseInstanceReg != 0)
            varno5_load(w, pd->baseInstanceReg, firstInstance);
        if (pd->baseVertexReg != 0)
            varno5_load(w, pd->baseVertexReg, static_cast<uint32_t>(vertexOffset));
    });
    /* Each chunk's index-buffer words come from the index binding pointed
     * at the copy for the moment; the application's binding is restored
     * and programmed again by the next draw. */
    const __vkIndexBinding saved = ib;
    for (size_t i = 0; i < chunks.size() && r == VK_SUCCESS; ++i) {
        const varno5_splitChunk &c = chunks[i];
        std::memcpy(splitCpu + offset + c.pad, indices + c.offset, c.length);
        ib.buffer = split;
        ib.offset = offset + c.pad;
        ib.varno5_firstIndex = 0;
        ib.varno5_indexEndAlign = 0;
        r = varno5_setIndexBuffer(cb);
        ib = saved;
        offset += roundup64(c.pad + c.length);
        if (r == VK_SUCCESS)
            r = varno5_stage(cb, [&](varno5_words *w) {
                varno5_emitDrawCommand(w, 1, primitive, instanceCount,
                                       static_cast<uint32_t>(c.length / s),
                                       static_cast<uint32_t>(vertexOffset));
            });
    }
    ib.dirty = 1;
    if (r == VK_SUCCESS)
        r = varno5_stage(
            cb, [&](varno5_words *w) { varno5_emitDrawClose(&env, row, sync, coreMask, w); });
    if (r != VK_SUCCESS)
        return fail(cb, r);
    return varno5_commitStaged(cb);
}

VkResult varno5_splitDrawIndexed(__vkCommandBuffer *cb, uint32_t indexCount, uint32_t instanceCount,
                                 uint32_t firstIndex, int32_t vertexOffset,
                                 uint32_t firstInstance) {
    const __vkPipeline *p = cb->graphicsPipeline;
    const __vkIndexBinding &ib = cb->indexBinding;
    const bool candidate = p != nullptr && ib.buffer != nullptr && ib.buffer->memory != nullptr &&
                           firstIndex == 0 &&
                           topologyOf(cb, p) == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST &&
                           splitApplication(cb->device) && varno5_viewCount(cb) == 1 &&
                           varno5_feature(cb->device->row3d, HW_FEATURE_SPLIT_DRAWS_OFF) == 0;
    if (candidate) {
        const uint64_t address =
            uint64_t{ib.buffer->memory->gpuAddress} + ib.buffer->memoryOffset + ib.offset;
        if (varno5_splitNeeded(address, indexCount, indexBytes(ib.indexType),
                               p->patchControlPoints)) {
            if (ib.varno5_firstIndex != 0) {
                cb->indexBinding.varno5_firstIndex = 0;
                cb->indexBinding.dirty = 1;
            }
            return varno5_splitDrawIndexedPatchList(cb, indexCount, instanceCount, vertexOffset,
                                                    firstInstance);
        }
    }
    return varno5_drawIndexed(cb, indexCount, instanceCount, firstIndex, vertexOffset,
                              firstInstance);
}

/* ---- Indirect draws (slots 15 to 18) ---- */

/* GPU address of offset bytes into a buffer whose bound memory holds
 * need bytes from there; false for an unbound buffer or a range outside
 * the buffer, its memory or the 32-bit GPU space. */
bool varno5_indirectAddress(const __vkBuffer *b, VkDeviceSize offset, uint64_t need,
                            uint32_t *address) {
    if (b == nullptr || b->memory == nullptr || offset > b->createInfo.size ||
        need > b->createInfo.size - offset)
        return false;
    const uint64_t inMemory = b->memoryOffset + offset;
    if (inMemory > b->memory->allocatedSize || need > b->memory->allocatedSize - inMemory)
        return false;
    const uint64_t gpu = uint64_t{b->memory->gpuAddress} + inMemory;
    if (gpu + need > 0x100000000ull)
        return false;
    *address = static_cast<uint32_t>(gpu);
    return true;
}

VkResult varno5_drawIndirect(__vkCommandBuffer *cb, VkBuffer buffer, VkDeviceSize offset,
                             uint32_t drawCount, uint32_t stride) {
    return drawRecords(cb, buffer, offset, drawCount, stride, 0);
}

VkResult varno5_drawIndexedIndirect(__vkCommandBuffer *cb, VkBuffer buffer, VkDeviceSize offset,
                                    uint32_t drawCount, uint32_t stride) {
    return drawRecords(cb, buffer, offset, drawCount, stride, 1);
}

VkResult varno5_drawIndirectCount(__vkCommandBuffer *cb, VkBuffer buffer, VkDeviceSize offset,
                                  VkBuffer countBuffer, VkDeviceSize countOffset,
                                  uint32_t maxDrawCount, uint32_t stride) {
    return countedDraws(cb, buffer, offset, countBuffer, countOffset, maxDrawCount, stride, 0);
}

VkResult varno5_drawIndexedIndirectCount(__vkCommandBuffer *cb, VkBuffer buffer,
                                         VkDeviceSize offset, VkBuffer countBuffer,
                                         VkDeviceSize countOffset, uint32_t maxDrawCount,
                                         uint32_t stride) {
    return countedDraws(cb, buffer, offset, countBuffer, countOffset, maxDrawCount, stride, 1);
}
