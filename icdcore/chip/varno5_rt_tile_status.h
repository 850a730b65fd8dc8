/* Tile status of render targets: the render-target units are pointed at the
 * tile-status surface of the level and layer an attachment is bound at, or
 * turned off for it. */
#ifndef VARNO5_RT_TILE_STATUS_H
#define VARNO5_RT_TILE_STATUS_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_render_target.h"
#include "vk_state_buffer.h"

struct __vkCommandBuffer;
struct __vkDevice;
struct __vkImage;
struct varno5_pipeline;

/* Clear-value records of one render-target setup: 16 colour targets and
 * the depth target. */
#define VARNO5_RT_CLEAR_RECORDS 17u

/* The control words the units keep between attachments: render target 0
 * and depth share control; render targets 1 to 15 have one each. The
 * clear-value records of the written words (word pointers into them) are
 * collected for the command buffer's pending records. */
typedef struct varno5_rtTileStatusState {
    uint32_t control;
    uint32_t targets[16];
    __vkClearValueFixup records[VARNO5_RT_CLEAR_RECORDS];
    uint32_t recordCount;
} varno5_rtTileStatusState;

/* 1 when the attachment cannot use its tile status while bound (several
 * levels or layers, or a colour attachment of a pipeline without colour
 * targets) and has a tile-status record: it is decompressed first. */
int varno5_rtTileStatusNeedsResolve(const struct __vkImage *image,
                                    const varno5_attachmentRange *range,
                                    const struct varno5_pipeline *pipeline);

/* The words of one attachment bound as render target k (0 also for the
 * depth attachment, recognised by its usage), updating state. sampled
 * lists the surface addresses the draw also reads (NULL: none): a
 * compressed target among them is programmed as not compressed on chips
 * that cannot read compressed surfaces. pipeline may be NULL. */
void varno5_emitRtTileStatus(const struct __vkDevice *device, varno5_words *w,
                             varno5_rtTileStatusState *state, const struct __vkImage *image,
                             const varno5_attachmentRange *range, uint32_t k,
                             struct varno5_pipeline *pipeline,
                             const varno5_sampledAddresses *sampled);

/* Stages the words of one attachment with the command buffer's state,
 * after decompressing it when it needs that. VK_SUCCESS, the
 * decompression's error, or VK_ERROR_OUT_OF_HOST_MEMORY with nothing
 * staged. */
VkResult varno5_setRtTileStatus(struct __vkCommandBuffer *cb, struct __vkImage *image,
                                const varno5_attachmentRange *range, uint32_t k,
                                struct varno5_pipeline *pipeline);

#endif
