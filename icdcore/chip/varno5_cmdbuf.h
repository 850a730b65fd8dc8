/* Command-buffer side of the chip layer: the staging array writers, the
 * pipeline bind (chip slot 42) and the pipeline switch that turns the
 * pipeline-change bits into words at draw time.
 *
 * Staged words go to the command buffer's staging array at its staged
 * count, with one GPU-mask byte per two words (the current device mask);
 * a draw moves the whole array into the state buffer in one reservation. */
#ifndef VARNO5_CMDBUF_H
#define VARNO5_CMDBUF_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_cmd.h"
#include "varno5_state.h"
#include "vk_state_buffer.h"

struct __vkCommandBuffer;
struct __vkPipeline;

/* Pipeline-change bits of varno5_commandBuffer.pipelineDirty: set when the
 * old and the new graphics pipeline differ in ... */
#define VARNO5_SWITCH_MSAA 0x1u         /* the multisample mode */
#define VARNO5_SWITCH_MIXED_TARGET 0x2u /* the mixed-target flag */
#define VARNO5_SWITCH_STENCIL_MODE 0x4u /* the stencil mode */
#define VARNO5_SWITCH_DEPTH_OUTPUT 0x8u /* the depth-output flag */
#define VARNO5_SWITCH_EARLY_DEPTH 0x10u /* the early-depth flag */
#define VARNO5_SWITCH_DEPTH_FUNC 0x20u  /* the depth function code */
#define VARNO5_SWITCH_DEST_READ 0x40u   /* the destination-read flag */
#define VARNO5_SWITCH_PLACEMENT 0x80u   /* program placement in shader memory */
#define VARNO5_SWITCH_ALL 0xFFFFFFFFu

#define VARNO5_DRAW_READY 2u
/* Multisample mode of the wide-tile layout. */
#define VARNO5_MSAA_WIDE_TILES 2u
/* Vertex bindings a pipeline describes. */
#define VARNO5_VERTEX_BINDINGS 32u

/* What draw-time code reads of a graphics pipeline's chip part. The chip
 * pipeline (varno5_pipeline, made by graphics pipeline creation) begins
 * with this record; its first use fills it from the chip pipeline. */
typedef struct varno5_pipelineDraw {
    /* VARNO5_DRAW_READY once filled (0 at creation, 1 while one thread
     * fills it). */
    uint32_t ready;
    /* Static-state helper view; the switch reads its stencil mode, early-
     * depth flag, depth function, depth-output flag and render-target
     * control word (HW_PE_RT_CONTROL value, ORed atomically by the switch). */
    varno5_pipelineState state;
    uint32_t msaaMode; /* VARNO5_MSAA_WIDE_TILES selects the special pattern */
    uint32_t mixedTarget;
    uint32_t destRead;
    /* Placement hints of the linked program in unified shader memory. */
    uint32_t programBounds[4];
    /* Words baked at creation, copied after every bind (even count). */
    const uint32_t *stateWords;
    uint32_t stateWordCount;
    /* Draw registers (16-bit register address, 0 when absent). */
    uint32_t baseInstanceReg;
    uint32_t baseVertexReg;
    uint32_t viewIndexReg;
    /* Bit i: vertex binding i advances per instance. */
    uint32_t perInstanceMask;
    /* 1: every draw re-emits the per-instance vertex buffers. */
    uint32_t alwaysRebind;
    uint32_t strides[VARNO5_VERTEX_BINDINGS]; /* static stride per binding */
} varno5_pipelineDraw;

/* The draw-time record of a pipeline; NULL when it has no chip part. */
varno5_pipelineDraw *varno5_pipelineDrawOf(const struct __vkPipeline *pipeline);

/* Pipeline-change bits between two chip pipelines (both given). */
uint32_t varno5_pipelineChangeBits(const varno5_pipelineDraw *before,
                                   const varno5_pipelineDraw *after);

/* The switch words for change bits D and the bound pipeline P (written or
 * counted through w). Ors the wide-tile bits into P's render-target
 * control word on chips with feature 0x219.7. */
void varno5_emitPipelineSwitch(const qxsCHIP_FEATURE_RECORD *row, uint32_t dirty,
                               varno5_pipelineDraw *pipeline, varno5_words *w);

/* Chip slot 42. */
VkResult varno5_bindPipeline(struct __vkCommandBuffer *cb, struct __vkPipeline *oldPipeline,
                             struct __vkPipeline *newPipeline);
/* Stages the switch words of the bound graphics pipeline and clears
 * pipelineDirty. */
VkResult varno5_gfxpipeline_switch(struct __vkCommandBuffer *cb);

/* A host-visible buffer of bufferBytes bound to memoryBytes of memory of its
 * own, owned by the command buffer: released when the command buffer is reset
 * or freed, so no later recording can overwrite what a pending submission
 * still reads. *memory, when not NULL, receives the memory. Fails with
 * VK_ERROR_MEMORY_MAP_FAILED when the memory has no CPU mapping; nothing is
 * left behind on failure. */
VkResult varno5_ownedMappedBuffer(struct __vkCommandBuffer *cb, VkDeviceSize bufferBytes,
                                  VkDeviceSize memoryBytes, struct __vkBuffer **buffer,
                                  VkDeviceMemory *memory);

/* Words free in the staging array. */
uint32_t varno5_stageRoom(const struct __vkCommandBuffer *cb);
/* A writer at the staged count. */
varno5_words varno5_stageCursor(struct __vkCommandBuffer *cb);
/* Accounts for n words written through varno5_stageCursor: fills their
 * mask bytes with the current device mask and advances the staged count. */
void varno5_stageCommit(struct __vkCommandBuffer *cb, uint32_t n);
/* Stages count words as they are. */
VkResult varno5_stageWords(struct __vkCommandBuffer *cb, const uint32_t *words, uint32_t count);
/* Moves the staged words and mask bytes into the state buffer in one
 * reservation and empties the staging array. When the reservation fails
 * nothing is written, the staged words are dropped and
 * VK_ERROR_OUT_OF_HOST_MEMORY is returned. */
VkResult varno5_commitStaged(struct __vkCommandBuffer *cb);
/* As varno5_commitStaged; *at (NULL when nothing was written) receives
 * where the first word went in the state buffer. */
VkResult varno5_commitStagedAt(struct __vkCommandBuffer *cb, uint32_t **at);
/* As varno5_commitStaged with count words more (words, their mask bytes
 * the current device mask) after the staged ones in the same reservation;
 * *wordsAt receives where they went (NULL when nothing was written), for
 * the caller to fill in the numbers that differ from draw to draw. */
VkResult varno5_commitStagedWith(struct __vkCommandBuffer *cb, const uint32_t *words,
                                 uint32_t count, uint32_t **wordsAt);
/* Appends clear-value records of staged words (word pointers into the
 * staging array) to the command buffer's pending records;
 * VK_ERROR_OUT_OF_HOST_MEMORY when they do not all fit (none is added). */
VkResult varno5_queueClearValueRecords(struct __vkCommandBuffer *cb,
                                       const __vkClearValueFixup *records, uint32_t count);
/* Moves the pending clear-value records into the current state buffer's
 * records, their word pointers rebased from the staging array to
 * wordCursor, where the staged words were copied; the staged count still
 * says how many. A record whose words are not where it says (the words it
 * was made for were dropped) is not carried. The pending records are
 * emptied. */
void varno5_attach_clearValueInfo2Cmd(struct __vkCommandBuffer *cb, uint32_t *wordCursor);

#ifdef __cplusplus
/* Runs emit twice, counting then writing at the staged count; stages the
 * words, or returns VK_ERROR_OUT_OF_HOST_MEMORY with nothing staged when
 * the staging array has no room. */
template <typename Emit> VkResult varno5_stage(struct __vkCommandBuffer *cb, Emit emit) {
    varno5_words count{nullptr, 0};
    emit(&count);
    if (count.n > varno5_stageRoom(cb))
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    varno5_words out = varno5_stageCursor(cb);
    emit(&out);
    varno5_stageCommit(cb, out.n);
    return VK_SUCCESS;
}

/* As varno5_stage for an emitter that writes at most max words: with that
 * much room it runs once, writing; else it counts first. */
template <typename Emit>
VkResult varno5_stageAtMost(struct __vkCommandBuffer *cb, uint32_t max, Emit emit) {
    if (varno5_stageRoom(cb) < max)
        return varno5_stage(cb, emit);
    varno5_words out = varno5_stageCursor(cb);
    emit(&out);
    varno5_stageCommit(cb, out.n);
    return VK_SUCCESS;
}
#endif

#endif
