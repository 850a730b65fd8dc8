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
#include "vk_chip_table.h"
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

/* Chip slots 54 to 57 (what each does: vk_chip_table.h): varno5_patchScissor
 * (a varno5_scissorPatch record), varno5_patchDestReadInfo (a
 * varno5_destReadPatch record: the last word pair the direct path would
 * load, the register keeping the last load), varno5_patchRenderTarget (a
 * varno5_renderTargetPatch record, varno5_render_target.h) and
 * varno5_forgetGpuState. */
void varno5_patchScissor(struct __vkCommandBuffer *secondary,
                         const struct __vkRenderingTarget *target, const void *record,
                         uint32_t *words);
void varno5_patchDestReadInfo(struct __vkCommandBuffer *secondary,
                              const struct __vkRenderingTarget *target, const void *record,
                              uint32_t *words);
void varno5_forgetGpuState(struct __vkCommandBuffer *primary);

/* Stages count placeholder words after the staged ones, moves the staging
 * into the state buffer, stores where the placeholder went in the record's
 * first member (a uint32_t pointer) and adds the record as a node of the
 * kind. On failure the record stays the caller's. */
VkResult varno5_deferPlaceholder(struct __vkCommandBuffer *cb, uint32_t kind,
                                 const uint32_t *placeholder, uint32_t count, void *record);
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
