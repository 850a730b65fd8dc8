/* Draw-time dynamic state: index and vertex buffers, viewport, scissor,
 * stencil, cull mode and the multi-GPU rendering mode, staged by draw
 * validation from the command buffer's dynamic values (where the bound
 * pipeline declares the state dynamic) or the pipeline's static ones. */
#ifndef VARNO5_DYNAMIC_H
#define VARNO5_DYNAMIC_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_cmd.h"

struct __vkCommandBuffer;
struct __vkPipeline;

/* Registers of the index and vertex fetch. */
/* Words of a scissor (six fixed-point loads). */
#define VARNO5_SCISSOR_WORDS 12u
/* The scissor's edges in 16.16 fixed point: left and top as they are;
 * right and bottom pulled in at the guard band's end, the bottom pushed
 * out inside it; the clip edges at the end of the scissor's last pixel,
 * the bottom one CLIP_BOTTOM_MARGIN pixels lower. */
#define VARNO5_FIXED_ONE (1u << HW_PA_SCISSOR_LEFT_INTEGER__SHIFT)
#define VARNO5_SCISSOR_RIGHT_PULL HW_PA_SCISSOR_RIGHT_FRACTION_GUARD_BAND_PULL
#define VARNO5_SCISSOR_BOTTOM_PULL HW_PA_SCISSOR_BOTTOM_FRACTION_GUARD_BAND_PULL
#define VARNO5_SCISSOR_BOTTOM_PUSH HW_PA_SCISSOR_BOTTOM_FRACTION_INSIDE_PUSH
#define VARNO5_CLIP_RIGHT_FRACTION HW_PA_CLIP_RIGHT_FRACTION__MASK
#define VARNO5_CLIP_BOTTOM_ADJUST                                                                  \
    (HW_CLIP_BOTTOM_MARGIN * VARNO5_FIXED_ONE + HW_PA_CLIP_BOTTOM_FRACTION__MASK)

/* Fields of the index binding the chip layer keeps: the first index of the
 * last indexed draw and the index-end alignment flag (both cleared by
 * vkCmdBindIndexBuffer). */
#define varno5_firstIndex aux0
#define varno5_indexEndAlign aux1

/* Scissor record patched in when a secondary command buffer learns its
 * render pass: where the twelve placeholder words are and the viewport and
 * scissor in force. */
typedef struct varno5_scissorPatch {
    uint32_t *words;
    VkViewport viewport;
    VkRect2D scissor;
} varno5_scissorPatch;

/* The twelve scissor words for a render area, the limits aw x ah of its
 * reference attachment, scissor and viewport 0 (written or counted). */
void varno5_emitScissor(const VkRect2D *area, uint32_t aw, uint32_t ah, const VkRect2D *scissor,
                        const VkViewport *viewport, varno5_words *w);
/* Value of HW_FE_RENDERING_MODE (and HW_FE_RENDERING_MODE_EXT when *extended is set) for a mode
 * 0, 4 or 6 and N GPU cores. */
uint32_t varno5_renderingModeWord(const qxsCHIP_FEATURE_RECORD *row, uint32_t mode, uint32_t cores,
                                  uint32_t *extended);

/* 1 on the chips whose index fetch reads up to the 64-byte line after the
 * last index of an instanced draw: an indexed draw of three or more
 * instances sets the binding's index-end alignment flag there. */
int varno5_indexEndAlignChip(const qxsCHIP_FEATURE_RECORD *row);
/* The bookkeeping of an indexed draw's first index and instance count. */
void varno5_noteIndexedDraw(struct __vkCommandBuffer *cb, uint32_t firstIndex,
                            uint32_t instanceCount);

VkResult varno5_setIndexBuffer(struct __vkCommandBuffer *cb);
VkResult varno5_setVertexBuffers(struct __vkCommandBuffer *cb);
VkResult varno5_setViewport(struct __vkCommandBuffer *cb);
VkResult varno5_setScissor(struct __vkCommandBuffer *cb);
/* Viewport 0 and scissor 0 that draws use: the command buffer's when the
 * pipeline declares them dynamic (with or without count), else the
 * pipeline's. */
const VkViewport *varno5_viewportRecord(const struct __vkCommandBuffer *cb,
                                        const struct __vkPipeline *p);
const VkRect2D *varno5_scissorRecord(const struct __vkCommandBuffer *cb,
                                     const struct __vkPipeline *p);
VkResult varno5_setStencilStates(struct __vkCommandBuffer *cb);
VkResult varno5_setCullMode(struct __vkCommandBuffer *cb);
VkResult varno5_setDepthStencilStates(struct __vkCommandBuffer *cb);
/* Blend constants (dirty bit 0x10) and line width (0x4) of the dirty mask. */
VkResult varno5_setBlendAndLineWidth(struct __vkCommandBuffer *cb, uint32_t dirty);
/* The topology-dependent words (dirty bit 0x800). */
VkResult varno5_setModuleOutput(struct __vkCommandBuffer *cb, uint32_t topology);
VkResult varno5_setMultiGPURenderingMode(struct __vkCommandBuffer *cb,
                                         struct __vkPipeline *pipeline);

#endif
