/* Descriptor sets and push constants at draw time: the bound sets' buffers
 * become addresses (with bounds under robust access) or copies in constant
 * registers, sampled images become texture-unit state, and push constants
 * go into the registers the program reads them from, per shader stage as
 * the linked program's resource layout places them. Also the first-use
 * cache flushes of sampled and storage views. All words are staged
 * (varno5_cmdbuf.h). */
#ifndef VARNO5_DESC_BIND_H
#define VARNO5_DESC_BIND_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "tsc_pipeline.h"
#include "varno5_cmd.h"

struct __vkCommandBuffer;
struct __vkPipeline;
struct __vkDescriptorState;
struct __vkImage;

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of textureFlushPending and the cache mask each asks for. */
#define VARNO5_FIRST_USE_SAMPLED 0x1u
#define VARNO5_FIRST_USE_STORAGE 0x2u
/* Rendered-after-sampled mark of an image (word 0 of its chip words);
 * words 2-3 hold the command buffer that sampled it last. */
#define VARNO5_IMAGE_RENDERED_AFTER_SAMPLED 0x1u

/* Registers one state load of a uniform block may fill: a whole number of
 * vec4 rows below the load's count limit. */
#define VARNO5_CONSTANT_LOAD_MAX 1020u

/* Chip slot 32: the deferred-set mask of the bind point (bit i: set i is
 * bound and its patch storage has descriptors that need draw-time work).
 * VK_SUCCESS. */
VkResult varno5_bindDescriptors(struct __vkCommandBuffer *cb, VkPipelineBindPoint bindPoint,
                                uint32_t firstSet, uint32_t setCount);
/* Stages the descriptors of the sets in updateMask that the pipeline's
 * program reads. VK_SUCCESS; VK_ERROR_OUT_OF_HOST_MEMORY when the staging
 * array or a table has no room; a table index out of range gives
 * VK_ERROR_INITIALIZATION_FAILED. A D16_UNORM view the program reads
 * through red (entry flag 0x400) is programmed with descriptors whose red
 * swizzle is R; when they cannot be built the rest of the binding is
 * skipped. */
VkResult varno5_setDescriptorSets(struct __vkCommandBuffer *cb, struct __vkPipeline *pipeline,
                                  struct __vkDescriptorState *state, uint32_t updateMask);
/* Stages one cache flush for the first-use bits pending and clears them. */
VkResult varno5_flushRsViewFirstUse(struct __vkCommandBuffer *cb);
/* Stages the push-constant ranges of the program that overlap dirty (bit
 * per 32-bit word): rows of constant registers, or the address of a block
 * of the command buffer's bank that holds bytes 0 to the range's end
 * (written by the GPU on chips with feature 0x21E.2, else by the CPU).
 * Errors of the bank block are returned. */
VkResult varno5_setPushConstants(struct __vkCommandBuffer *cb, struct __vkPipeline *pipeline,
                                 uint32_t dirty);
/* The depth attachment as a texture, when the fragment program reads it
 * (its first depth-texture resource): a cache flush after a pipeline
 * bind, the unit with the view's own sampler record and the depth aspect
 * sampled, first use and derived information. Nothing without a depth
 * attachment or for S8_UINT. */
VkResult varno5_setDepthTexture(struct __vkCommandBuffer *cb, uint32_t pipelineChanged);
/* The index of the program's first depth-texture resource entry, when its
 * fragment stage samples it; UINT32_MAX when there is none such. */
uint32_t varno5_depthTextureEntry(const tscPROGRAM_RESOURCES *resources);
/* The draw-time step of validation: sets bound since the last draw (all
 * of them after a pipeline change, or on every draw to the views of a
 * multiview pass: multiview not 0), push constants, the Ext address
 * tables, the depth texture, the texture tile-status slots and the
 * first-use flush. */
VkResult varno5_drawDescriptors(struct __vkCommandBuffer *cb, uint32_t pipelineChanged,
                                int multiview);
/* The same for dispatch validation: the compute bind point's sets, push
 * constants, tables, tile-status slots and first-use flush. */
VkResult varno5_dispatchDescriptors(struct __vkCommandBuffer *cb, uint32_t pipelineChanged);
/* After the staged words moved to the state buffer (first word at `at`):
 * the constant copies staged with them become refresh records of the
 * command buffer, so that each submission copies the blocks' content
 * again. NULL at drops them (staged words dropped). Called by
 * varno5_commitStagedAt; VK_ERROR_OUT_OF_HOST_MEMORY when a record cannot
 * be kept. */
VkResult varno5_resolveConstantCopies(struct __vkCommandBuffer *cb, uint32_t *at);

/* The 4-register loads of the derived-information records of a texture
 * (view's base-level size and row length; sampler LOD range and filter;
 * level and sample counts; the value one) at the entry's records whose
 * array size exceeds element; written or counted through w. */
void varno5_helper_setSamplerDerivedInfo(varno5_words *w, const tscPROGRAM_RESOURCES *program,
                                         const VkSamplerCreateInfo *sampler,
                                         const struct __vkImageView *view, uint32_t stage,
                                         uint32_t element, const tscRESOURCE_ENTRY *entry);
/* A run of count registers from reg with the given values, split into
 * loads of at most VARNO5_CONSTANT_LOAD_MAX registers (filler after an
 * even count). */
void varno5_loadRun(varno5_words *w, uint32_t reg, const uint32_t *values, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
