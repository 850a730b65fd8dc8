/* Draw- and dispatch-time program variants of a pipeline. A pipeline's
 * program is compiled before the bound descriptors and the dynamic
 * topology, front face and depth bounds are known; some of them change
 * what the shaders must do on this chip. Before a draw or dispatch the
 * bound state is reduced to a patch key, and the program built for that
 * key is found in the pipeline's variant table or built (stages
 * recompiled, patch-library functions linked).
 *
 * The variant table is keyed by the 32-bit CRC of the key; each program
 * keeps its whole key, and a hit must match it byte for byte (programs of
 * keys that share a CRC hang off one entry). Selection runs under one
 * mutex per pipeline, except when the key is that of the program the
 * command buffer drew with last and that program is still the pipeline's
 * current one. Evicted programs stay alive until the pipeline is
 * destroyed, because command buffers recorded with them may still run. */
#ifndef VARNO5_VARIANT_H
#define VARNO5_VARIANT_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_pipeline.h"

struct __vkCommandBuffer;
struct __vkPipeline;
struct __vkDescriptorState;
struct varno5_keptSets;

/* Patch kinds: bit numbers of a descriptor's patch flags and key masks. */
#define VARNO5_PATCH_TEXEL_BUFFER_FORMAT 7u
#define VARNO5_PATCH_STORAGE_IMAGE_FORMAT 8u
#define VARNO5_PATCH_SAMPLED_IMAGE_FORMAT 9u
#define VARNO5_PATCH_COMBINED_FORMAT 10u
#define VARNO5_PATCH_YCBCR 11u
#define VARNO5_PATCH_CONVERSION 12u
#define VARNO5_PATCH_STORAGE_TEXEL_FORMAT 13u
#define VARNO5_PATCH_NULL 14u
#define VARNO5_PATCH_REDUCTION 15u
#define VARNO5_PATCH_MIRROR_CLAMP 16u

/* Recompile list of the pipeline callbacks' compile record. */
#define VARNO5_RECOMPILE_FORMAT_WHAT 7u
#define VARNO5_RECOMPILE_NULL_WHAT 11u

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the variant table and its mutex and enters the master program
 * under the key of count all-zero items of the given sizes (locked, one
 * reference: it is current). VK_ERROR_OUT_OF_HOST_MEMORY with nothing
 * kept (the master then still belongs to the pipeline). */
VkResult varno5_variant_enterMaster(struct __vkPipeline *pipeline, const uint32_t *itemSizes,
                                    uint32_t count);
/* Frees the table with every program in it, the retired programs and the
 * mutex (pipeline destruction). */
void varno5_variant_destroy(struct __vkPipeline *pipeline);

/* Fills the key masks and per-element format codes of sets 0 to 3 from
 * the master program's resource records. */
void varno5_pip_build_patchKeyMask(struct __vkPipeline *pipeline);

/* Selects the program for the bound state. bound is the bind point's
 * record; its mask of sets bound since the last draw is reduced to the
 * pipeline's sets. *program is the command buffer's program of this
 * pipeline (NULL before its first use) and receives the selected one;
 * *switched is 1 when it changed. VK_ERROR_INCOMPATIBLE_DRIVER when a
 * stage copy, recompilation or the link fails, VK_ERROR_OUT_OF_HOST_MEMORY
 * when an allocation fails; either leaves *program as it was and the
 * table without a trace of the failed build. */
VkResult varno5_patch_pipeline(struct __vkCommandBuffer *cmd, struct __vkPipeline *pipeline,
                               struct __vkDescriptorState *bound,
                               varno5_tscprogram_instance **program, uint32_t *switched);

/* Whether varno5_patch_pipeline would keep program, the command buffer's
 * last program of vp's pipeline, without reading the draw state: it is
 * still the pipeline's current program and its key is one of the bound
 * sets alone, each all zeros. Then bound's mask is reduced as
 * varno5_patch_pipeline reduces it and 1 is returned; else 0 and nothing
 * changes. kept (may be NULL) holds the sets the command buffer found to
 * key all zeros before, so that they are not read again. */
int varno5_keepProgram(struct varno5_pipeline *vp, struct __vkDescriptorState *bound,
                       const varno5_tscprogram_instance *program, struct varno5_keptSets *kept);

/* Instance words of a compute program (its word count reset first). */
void varno5_compute_instanceWords(const struct __vkDevice *device, varno5_tscprogram_instance *p,
                                  const tscCOMPUTE_PROGRAM *c);

#ifdef __cplusplus
}
#endif

#endif
