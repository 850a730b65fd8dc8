/* Draw emission (chip slots 11 to 18): draw validation stages the state
 * the bound graphics pipeline and the dirty flags require, the draw words
 * follow (once per view under multiview), and the whole staging array moves
 * into the state buffer in one reservation. Ordinary, direct, split and
 * indirect draws all live here. */
#ifndef VARNO5_DRAW_H
#define VARNO5_DRAW_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include <vector>

#include "varno5_cmd.h"

struct __vkCommandBuffer;
struct __vkBuffer;

/* Primitive code of a topology (0 for a value outside the table). */
uint32_t varno5_primitiveCode(uint32_t topology);
/* The second word of a draw command: the count, and the instance count
 * bits above those the first word carries. */
inline uint32_t varno5_drawSecondWord(uint32_t instanceCount, uint32_t count) {
    return (instanceCount >> HW_DRAW_INSTANCES_LOW_BITS) << HW_DRAW_INSTANCES_HIGH_SHIFT |
           (count & HW_DRAW_COUNT_MASK);
}
/* The four words of a draw command (indexed: count is the index count and
 * first the vertex offset). Inline: every draw writes one. */
inline void varno5_emitDrawCommand(varno5_words *w, uint32_t indexed, uint32_t primitive,
                                   uint32_t instanceCount, uint32_t count, uint32_t first) {
    varno5_put(w, HW_CMD_DRAW_HEADER | hw_cmd_draw_indexed(indexed != 0 ? 1u : 0u) |
                      hw_cmd_draw_primitive(primitive) | hw_cmd_draw_instances_low(instanceCount));
    varno5_put(w, varno5_drawSecondWord(instanceCount, count));
    varno5_put(w, first);
    varno5_put(w, 0);
}

/* The two words of an indirect draw: the GPU reads the draw's record at
 * address (first instance honoured when firstInstance is set). */
void varno5_emitDrawIndirectCommand(varno5_words *w, uint32_t indexed, uint32_t primitive,
                                    bool firstInstance, uint32_t address);
/* Validation and one indirect draw of the record at a GPU address (first
 * instance and first index reset to 0), committed. */
VkResult varno5_drawIndirectRecord(struct __vkCommandBuffer *cb, uint32_t indexed,
                                   uint32_t address);

/* Chip slot 59: views of the current subpass, dynamic rendering or
 * inherited rendering under multiview; 1 without multiview. */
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
/* The six words of a direct draw command (firstIndex only when indexed).
 * Inline: every direct draw writes one. */
inline void varno5_emitDrawDirectCommand(varno5_words *w, uint32_t indexed, uint32_t primitive,
                                         uint32_t instanceCount, uint32_t count, uint32_t first,
                                         uint32_t firstInstance, uint32_t firstIndex) {
    varno5_put(w, HW_CMD_DRAW_INSTANCED_HEADER |
                      hw_cmd_draw_instanced_indexed(indexed != 0 ? 1u : 0u) |
                      hw_cmd_draw_instanced_primitive(primitive) |
                      hw_cmd_draw_instanced_instances_low(instanceCount));
    varno5_put(w, varno5_drawSecondWord(instanceCount, count));
    varno5_put(w, first);
    varno5_put(w, firstInstance);
    varno5_put(w, indexed != 0 ? firstIndex : 0u);
    varno5_put(w, 0);
}

/* Indexed patch-list draws split so that no patch ends at a 64-byte
 * boundary of the index stream (slot 12 on chips without feature 0x224.5,
 * for the application that needs it). */

/* One chunk of the index bytes: where it starts in the source, its length,
 * and the bytes it starts past a 64-byte boundary in the copy. */
struct varno5_splitChunk {
    uint64_t offset;
    uint64_t length;
    uint32_t pad;
};

/* The chunks of indexCount indices of indexSize bytes in patches of
 * controlPoints (not 0): every chunk is a whole number of patches but the
 * last, none is empty, and no patch's last index lies at a multiple of 64
 * bytes from a chunk's boundary. */
std::vector<varno5_splitChunk> varno5_splitChunks(uint32_t indexCount, uint32_t indexSize,
                                                  uint32_t controlPoints);

/* Whether indices at a GPU address have a patch whose last index falls on
 * a 64-byte boundary (and the chip would drop it). */
bool varno5_splitNeeded(uint64_t address, uint32_t indexCount, uint32_t indexSize,
                        uint32_t controlPoints);

VkResult varno5_splitDrawIndexed(struct __vkCommandBuffer *cb, uint32_t indexCount,
                                 uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                                 uint32_t firstInstance);
/* Copies the bound indices into memory the command buffer owns until it is
 * reset or freed, and draws them chunk by chunk. */
VkResult varno5_splitDrawIndexedPatchList(struct __vkCommandBuffer *cb, uint32_t indexCount,
                                          uint32_t instanceCount, int32_t vertexOffset,
                                          uint32_t firstInstance);

/* GPU address of offset bytes into a buffer whose bound memory holds need
 * bytes from there (an indirect draw or dispatch record); false for an
 * unbound buffer or a range outside the buffer, its memory or the 32-bit
 * GPU space. */
bool varno5_indirectAddress(const struct __vkBuffer *b, VkDeviceSize offset, uint64_t need,
                            uint32_t *address);

/* Chip slots 15 to 18: the GPU reads each draw from a record in buffer;
 * the count variants read the draw count when the command is recorded. */
VkResult varno5_drawIndirect(struct __vkCommandBuffer *cb, VkBuffer buffer, VkDeviceSize offset,
                             uint32_t drawCount, uint32_t stride);
VkResult varno5_drawIndexedIndirect(struct __vkCommandBuffer *cb, VkBuffer buffer,
                                    VkDeviceSize offset, uint32_t drawCount, uint32_t stride);
VkResult varno5_drawIndirectCount(struct __vkCommandBuffer *cb, VkBuffer buffer,
                                  VkDeviceSize offset, VkBuffer countBuffer,
                                  VkDeviceSize countOffset, uint32_t maxDrawCount, uint32_t stride);
VkResult varno5_drawIndexedIndirectCount(struct __vkCommandBuffer *cb, VkBuffer buffer,
                                         VkDeviceSize offset, VkBuffer countBuffer,
                                         VkDeviceSize countOffset, uint32_t maxDrawCount,
                                         uint32_t stride);

#endif
