/* Draws of chips that take first instance and first index in the draw
 * command itself (slots 11 and 12 on chips with feature 0x229.4): no
 * base-instance or base-vertex register, no first-index in the index-buffer
 * address. */
#include "varno5_draw.h"

#include "kal_cmdstream.h"

#include "varno5_chip.h"
#include "varno5_cmdbuf.h"
#include "varno5_desc_bind.h"
#include "varno5_dynamic.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_instance.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"

namespace {

// Turns one draw call into staged command words and commits them. The entry points pack their
// arguments into a DirectArgs and hand it to runDirect, which has varno5_draw_validate stage the
// pending state and then appends the open part, the six-word draw command and the close part.
// Success ends in varno5_commitStaged, a failure after validation has begun in fail, which empties
// the staging array. The order of the words matters: under sync the open part narrows the
// selection to core 0 and the close part widens it again.
constexpr uint32_t kPostDraw = 0x9800001Fu;
constexpr uint32_t kRegDrawMode = 0x0E03u;
constexpr uint32_t kRegCoreMask = 0x0E45u;

struct DirectArgs {
    uint32_t indexed;
    uint32_t count;
    uint32_t instanceCount;
    uint32_t first; /* first vertex, or the vertex offset */
    uint32_t firstInstance;
    uint32_t firstIndex;
};

bool combined(const __vkDevice *dev) {
    return dev->physicalDevice != nullptr && dev->physicalDevice->instance != nullptr &&
           dev->physicalDevice->instance->multiGpuMode == __VK_MGPU_COMBINED;
}

// Drops the words staged so far, so that the next draw does not commit the remains of this one.
// The result of the constant-copy call is ignored: the caller gets the error that started the
// failure.
VkResult fail(__vkCommandBuffer *cb, VkResult r) {
    cb->stagedCount = 0;
    (void)varno5_resolveConstantCopies(cb, nullptr);
    return r;
}

VkResult runDirect(__vkCommandBuffer *cb, const DirectArgs &a) {
    __vkPipeline *p = cb->graphicsPipeline;
    const varno5_pipelineDraw *pd = varno5_pipelineDrawOf(p);
    if (p == nullptr || pd == nullptr || cb->chip == nullptr)
        return VK_ERROR_UNKNOWN;
    /* The view indices of a multiview subpass are not reachable from here:
     * refused rather than drawn once with the wrong view. */
    if (varno5_viewCount(cb) > 1)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    VkResult r = varno5_draw_validate(cb);
    if (r != VK_SUCCESS)
        return fail(cb, r);
    __vkDevice *dev = cb->device;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    // varno5_setMultiGPURenderingMode stores 4 or 6 in multiGpuRendering[0]; while such a mode is
    // in force the sync words are left out.
    const bool sync = combined(dev) && cb->multiGpuRendering[0] == 0;
    const uint32_t coreMask = dev->chipModule != nullptr ? dev->chipModule->coreMask : 1u;
    const uint32_t topology = (p->dynamicStateMask & __VK_DYNAMIC_PRIMITIVE_TOPOLOGY) != 0
                                  ? cb->dynamic.primitiveTopology
                                  : p->topology;
    const uint32_t primitive = varno5_primitiveCode(topology);
    varno5_cmdEnv env;
    varno5_cmdEnvOf(dev, &env);
    r = varno5_stage(cb, [&](varno5_words *w) {
        varno5_emitDrawOpen(&env, row, sync, w);
        // More than one view was refused above, so 0 is the index left to load.
        if (pd->viewIndexReg != 0)
            varno5_load(w, pd->viewIndexReg, 0);
        varno5_emitDrawDirectCommand(w, a.indexed, primitive, a.instanceCount, a.count, a.first,
                                     a.firstInstance, a.firstIndex);
        varno5_emitDrawClose(&env, row, sync, coreMask, w);
        // Comes after varno5_emitDrawClose, which may load 1 into the same register; here the 2
        // has to be the value that stays.
        if (pd->msaaMode != 0 && varno5_feature(row, 0x22B, 6) != 0)
            varno5_load(w, kRegDrawMode, 2);
        if (cb->pendingFlush != 0)
            varno5_emitFlushCache(&env, w, 0x7);
    });
    if (r != VK_SUCCESS)
        return fail(cb, r);
    // Cleared only after the flush words are staged; when staging fails, the request stays pending
    // for a later draw.
    cb->pendingFlush = 0;
    return varno5_commitStaged(cb);
}

} // namespace

void varno5_emitDrawOpen(const varno5_cmdEnv *env, const qxsCHIP_FEATURE_RECORD *row, bool sync,
                         varno5_words *w) {
    if (!sync)
        return;
    // The sync comes before the selection narrows to core 0; varno5_emitDrawClose undoes these
    // steps in reverse order.
    varno5_emitMultiGpuSync(env, w);
    varno5_chipSelect(w, 1);
    if (varno5_feature(row, 0x222, 5) != 0)
        varno5_load(w, kRegCoreMask, 0);
}

void varno5_emitDrawClose(const varno5_cmdEnv *env, const qxsCHIP_FEATURE_RECORD *row, bool sync,
                          uint32_t coreMask, varno5_words *w) {
    if (varno5_feature(row, 0x217, 7) != 0)
        varno5_load(w, kRegDrawMode, 1);
    varno5_put(w, kPostDraw);
    varno5_put(w, 0);
    if (!sync)
        return;
    // Restores the mask that varno5_emitDrawOpen set to 0. The feature test must match the one
    // there, or the mask would stay 0.
    if (varno5_feature(row, 0x222, 5) != 0)
        varno5_load(w, kRegCoreMask, coreMask);
    varno5_chipSelect(w, KAL_CMD_ALL_CORES);
    varno5_emitMultiGpuSync(env, w);
}

void varno5_emitDrawDirectCommand(varno5_words *w, uint32_t indexed, uint32_t primitive,
                                  uint32_t instanceCount, uint32_t count, uint32_t first,
                                  uint32_t firstInstance, uint32_t firstIndex) {
    // The instance count is split: its low 16 bits go here, bits 16 to 23 into the top byte of the
    // next word. For 0x12345 instances and 6 vertices the low half is 0x2345 and the second word
    // 0x01000006.
    varno5_put(w, 0xA8000000u | (indexed != 0 ? 1u << 20 : 0u) | (primitive & 0xFu) << 16 |
                      (instanceCount & 0xFFFFu));
    varno5_put(w, (instanceCount >> 16 & 0xFFu) << 24 | (count & 0xFFFFFFu));
    varno5_put(w, first);
    varno5_put(w, firstInstance);
    varno5_put(w, indexed != 0 ? firstIndex : 0u);
    varno5_put(w, 0);
}

VkResult varno5_drawDirect(__vkCommandBuffer *cb, uint32_t vertexCount, uint32_t instanceCount,
                           uint32_t firstVertex, uint32_t firstInstance) {
    if (vertexCount == 0)
        return VK_SUCCESS;
    return runDirect(cb, DirectArgs{0, vertexCount, instanceCount, firstVertex, firstInstance, 0});
}

VkResult varno5_drawIndexedDirect(__vkCommandBuffer *cb, uint32_t indexCount,
                                  uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                                  uint32_t firstInstance) {
    // Returns before varno5_noteIndexedDraw, so an empty draw does not mark the index binding
    // dirty.
    if (indexCount == 0)
        return VK_SUCCESS;
    /* The index buffer is programmed from its start; the draw command
     * carries the first index. */
    varno5_noteIndexedDraw(cb, 0, instanceCount);
    return runDirect(cb,
                     DirectArgs{1, indexCount, instanceCount, static_cast<uint32_t>(vertexOffset),
                                firstInstance, firstIndex});
}
