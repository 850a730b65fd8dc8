/* The chip layer's entries that the core calls beside the chip function
 * table (vk_chip_table.h): what has no slot of the table and is not data
 * the chip module hands the device when slot 0 builds it. The core declares
 * them here and the chip layer implements them; no header of the chip
 * layer is seen by the core. */
#ifndef VK_CHIP_ENTRIES_H
#define VK_CHIP_ENTRIES_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkDevice;
struct __vkCommandBuffer;
struct __vkSampler;
struct __vkRenderingTarget;
struct qxsCHIP_FEATURE_RECORD;

/* vkDestroySampler: frees the chip part of a sampler that slot 21 made
 * (its record and GPU block); a sampler without one is fine. */
void varno5_destroySampler(struct __vkDevice *device, struct __vkSampler *sampler);

/* Bytes the chip writes for one occlusion query of the device: one block
 * per GPU of the device, each with a counter per core. */
uint32_t varno5_occlusionQueryBytes(const struct __vkDevice *device);

/* Views of the command buffer's current subpass or rendering (1 outside
 * multiview): a query or timestamp inside it takes that many consecutive
 * queries. */
uint32_t varno5_viewCount(struct __vkCommandBuffer *cb);

/* What the chip can name of a resident format (bits of the result), which
 * bounds the format features the core offers on that chip. */
/* The texture unit has a format row for it: it can be sampled. */
#define __VK_CHIP_FORMAT_SAMPLED 0x1u
/* The format it is read as by the texture unit (itself, or one of the same
 * bits in another order) has a row: it can be a blit source. */
#define __VK_CHIP_FORMAT_READ_AS_SAMPLED 0x2u
/* It has an image format word: texel buffers and storage read it. */
#define __VK_CHIP_FORMAT_IMAGE_WORD 0x4u
/* Without a word of its own, a uniform texel buffer still reads it through
 * the word of another format of the same bits, unpacked by the program. */
#define __VK_CHIP_FORMAT_TEXEL_READ_AS 0x8u
uint32_t varno5_formatReach(const struct qxsCHIP_FEATURE_RECORD *row, uint32_t format);

/* Completion of a secondary's deferred words when a primary executes it:
 * each is given the primary's rendering target and a record the chip layer
 * left as a patch node (vk_cmd_execute.h), and writes into a copy of the
 * secondary's words (words points at the copy of the placeholder), never
 * into the secondary itself. */
/* Scissor node: the twelve scissor words for the target. */
void varno5_patchScissor(struct __vkCommandBuffer *secondary,
                         const struct __vkRenderingTarget *target, const void *record,
                         uint32_t *words);
/* Destination-read node: the render-target-0 control word for the target
 * (a two-word no-op when no output of render index 0 writes an attachment
 * of the target). */
void varno5_patchDestReadInfo(struct __vkCommandBuffer *secondary,
                              const struct __vkRenderingTarget *target, const void *record,
                              uint32_t *words);
/* Render-target node: writes its render-target words into the primary for
 * the target; VK_SUCCESS, or VK_ERROR_OUT_OF_HOST_MEMORY with nothing
 * written. */
VkResult varno5_patchRenderTarget(struct __vkCommandBuffer *primary,
                                  const struct __vkRenderingTarget *target, const void *record);
/* After secondaries ran in the primary: the GPU state the chip layer
 * remembers for the primary (pipeline switch, texture and render-target
 * tile status) is no longer known, and the next draw programs it again. */
void varno5_forgetGpuState(struct __vkCommandBuffer *primary);

#endif
