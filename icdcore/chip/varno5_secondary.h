/* Completing the deferred state of secondary command buffers: the words a
 * secondary recorded without knowing its render pass, written for the
 * render area and attachments of the primary that executes it. Each
 * function writes into a copy of the secondary's words (words points at the
 * copy of the placeholder), never into the secondary itself, so one
 * secondary serves every execution. */
#ifndef VARNO5_SECONDARY_H
#define VARNO5_SECONDARY_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_chip.h"
#include "vk_cmd_execute.h"

struct __vkCommandBuffer;
struct __vkPipeline;

/* Destination-read control word of render target 0 and the two-word command
 * that fills a placeholder nothing is written into. */
#define VARNO5_NOP_WORD __VK_NOP_WORD

/* Destination-read record (kind 3): the placeholder words and the pipeline
 * bound when the draw was recorded. */
typedef struct varno5_destReadPatch {
    uint32_t *words;
    struct __vkPipeline *pipeline;
} varno5_destReadPatch;

/* Render-target record (kind 2): where the words go, the current view, the
 * pipeline bound at the deferral, the multiview-enabled flag and the
 * surfaces the deferred draw reads as input attachments (the primary's
 * targets among them are written uncompressed). */
typedef struct varno5_renderTargetPatch {
    __vkPatchPosition at;
    uint32_t currentView;
    struct __vkPipeline *pipeline;
    uint32_t multiview;
    varno5_sampledAddresses read;
} varno5_renderTargetPatch;

/* The twelve scissor words of a varno5_scissorPatch for the target. */
void varno5_patchScissor(struct __vkCommandBuffer *secondary, const __vkRenderingTarget *target,
                         const void *record, uint32_t *words);
/* The render-target-0 control word of a varno5_destReadPatch for the
 * target: the last word pair the direct path would load (the register keeps
 * the last load), or a two-word no-op when no output of render index 0
 * writes an attachment of the target. */
void varno5_patchDestReadInfo(struct __vkCommandBuffer *secondary,
                              const __vkRenderingTarget *target, const void *record,
                              uint32_t *words);
/* Writes the render-target words of a varno5_renderTargetPatch into the
 * primary for its target (varno5_render_target.cpp): VK_SUCCESS, or
 * VK_ERROR_OUT_OF_HOST_MEMORY with nothing written. */
VkResult varno5_patchRenderTarget(struct __vkCommandBuffer *primary,
                                  const __vkRenderingTarget *target, const void *record);

/* Stages count placeholder words after the staged ones, moves the staging
 * into the state buffer, stores where the placeholder went in the record's
 * first member (a uint32_t pointer) and adds the record as a node of the
 * kind. On failure the record stays the caller's. */
VkResult varno5_deferPlaceholder(struct __vkCommandBuffer *cb, uint32_t kind,
                                 const uint32_t *placeholder, uint32_t count, void *record);
/* After secondaries ran in the primary: the GPU state the chip layer
 * remembers for the primary (pipeline switch, texture and render-target
 * tile status) is no longer known, and the next draw programs it again. */
void varno5_forgetGpuState(struct __vkCommandBuffer *primary);
/* Leaves the destination-read placeholder of a secondary that does not
 * know its attachments: the staged words and two placeholder words go into
 * the state buffer, and a kind-3 node records them with the pipeline.
 * VK_ERROR_OUT_OF_HOST_MEMORY when the record, the words or the node cannot
 * be made (nothing is left). */
VkResult varno5_deferDestReadInfo(struct __vkCommandBuffer *cb, struct __vkPipeline *pipeline);

/* The render-target-0 configuration load (HW_PE_COLOR_CONFIG) for one
 * attachment image: tiling code t (super-tiled when 4), the wide-tile mode m
 * (with the wide-tile feature: 1 for t 4, 2 for t 0x44, else 0) and whether
 * the destination is read (destination reads or a compressed tile status). */
uint32_t varno5_destReadValue(uint32_t tiling, uint32_t mode, uint32_t destRead);

#endif
