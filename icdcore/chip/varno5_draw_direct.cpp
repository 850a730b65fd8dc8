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

constexpr uint32_t kPostDraw = 0x9800001Fu;
constexpr uint32_t kRegDrawMode = 0x0E03u;
constexpr uint32_t kRegCoreMask = 0x0E45u;

} // namespace

void varno5_emitDrawOpen(const varno5_cmdEnv *env, const qxsCHIP_FEATURE_RECORD *row, bool sync,
                         varno5_words *w) {
    if (!sync)
        return;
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
    if (varno5_feature(row, 0x222, 5) != 0)
        varno5_load(w, kRegCoreMask, coreMask);
    varno5_chipSelect(w, KAL_CMD_ALL_CORES);
    varno5_emitMultiGpuSync(env, w);
}

void varno5_emitDrawDirectCommand(varno5_words *w, uint32_t indexed, uint32_t primitive,
                                  uint32_t instanceCount, uint32_t count, uint32_t first,
                                  uint32_t firstInstance, uint32_t firstIndex) {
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
    if (cb->indexBinding.varno5_firstIndex != 0) {
        cb->indexBinding.varno5_firstIndex = 0;
        cb->indexBinding.dirty = 1;
    }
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
