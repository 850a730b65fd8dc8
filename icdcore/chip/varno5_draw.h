/* Draw emission (chip slots 11 and 12): draw validation stages the state
 * the bound graphics pipeline and the dirty flags require, the draw words
 * follow (once per view under multiview), and the whole staging array moves
 * into the state buffer in one reservation. */
#ifndef VARNO5_DRAW_H
#define VARNO5_DRAW_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_cmd.h"

struct __vkCommandBuffer;

/* Primitive code of a topology (0 for a value outside the table). */
uint32_t varno5_primitiveCode(uint32_t topology);
/* The four words of a draw command (indexed: count is the index count and
 * first the vertex offset). */
void varno5_emitDrawCommand(varno5_words *w, uint32_t indexed, uint32_t primitive,
                            uint32_t instanceCount, uint32_t count, uint32_t first);

/* The two words of an indirect draw: the GPU reads the draw's record at
 * address (first instance honoured when firstInstance is set). */
void varno5_emitDrawIndirectCommand(varno5_words *w, uint32_t indexed, uint32_t primitive,
                                    bool firstInstance, uint32_t address);
/* Validation and one indirect draw of the record at a GPU address (first
 * instance and first index reset to 0), committed. */
VkResult varno5_drawIndirectRecord(struct __vkCommandBuffer *cb, uint32_t indexed,
                                   uint32_t address);

/* Views of the current subpass, dynamic rendering or inherited rendering
 * under multiview; 1 without multiview. */
uint32_t varno5_viewCount(struct __vkCommandBuffer *cb);

VkResult varno5_draw_validate(struct __vkCommandBuffer *cb);

/* One recorded draw of any kind. */
struct varno5_drawCall {
    uint32_t indexed;
    uint32_t instanceCount;
    uint32_t count; /* vertices, or indices */
    uint32_t first; /* first vertex, or the vertex offset */
    uint32_t firstInstance;
    uint32_t indirect; /* 1: the GPU reads the draw from the record at address */
    uint32_t address;
    uint32_t direct; /* 1: first instance and first index go in the command */
    uint32_t firstIndex;
};
/* The draw skeleton: bookkeeping, then validation and the draw words once
 * per view (under multiview), committed in one reservation. */
VkResult varno5_recordDraw(struct __vkCommandBuffer *cb, const varno5_drawCall &call);
VkResult varno5_draw(struct __vkCommandBuffer *cb, uint32_t vertexCount, uint32_t instanceCount,
                     uint32_t firstVertex, uint32_t firstInstance);
VkResult varno5_drawIndexed(struct __vkCommandBuffer *cb, uint32_t indexCount,
                            uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                            uint32_t firstInstance);

/* Draws of chips with feature 0x229.4 (slots 13 and 14, copied into 11 and
 * 12): a count of 0 stages nothing. */
VkResult varno5_drawDirect(struct __vkCommandBuffer *cb, uint32_t vertexCount,
                           uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance);
VkResult varno5_drawIndexedDirect(struct __vkCommandBuffer *cb, uint32_t indexCount,
                                  uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                                  uint32_t firstInstance);
/* Words around a draw of the combined multi-GPU mode with sync: the open
 * part selects core 0; the close part adds the per-draw loads and the
 * post-draw command before selecting all cores again (without sync only
 * those). */
void varno5_emitDrawOpen(const varno5_cmdEnv *env, const qxsCHIP_FEATURE_RECORD *row, bool sync,
                         varno5_words *w);
void varno5_emitDrawClose(const varno5_cmdEnv *env, const qxsCHIP_FEATURE_RECORD *row, bool sync,
                          uint32_t coreMask, varno5_words *w);
/* The six words of a direct draw command (firstIndex only when indexed). */
void varno5_emitDrawDirectCommand(varno5_words *w, uint32_t indexed, uint32_t primitive,
                                  uint32_t instanceCount, uint32_t count, uint32_t first,
                                  uint32_t firstInstance, uint32_t firstIndex);

#endif
