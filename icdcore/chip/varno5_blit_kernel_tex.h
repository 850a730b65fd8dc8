/* Texture sources of the compute-blit kernels (every kernel that is not a
 * copy, clear, query-result or buffer kernel): the source's descriptor
 * blocks and sampler state for one call, classic or Ext layout. */
#ifndef VARNO5_BLIT_KERNEL_TEX_H
#define VARNO5_BLIT_KERNEL_TEX_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_blit_kernel.h"
#include "varno5_chip.h"

struct __vkCommandBuffer;
struct __vkTransferLocation;

/* What one call samples: up to two textures of one source. */
typedef struct varno5_blitTexture {
    uint32_t count;
    uint32_t address[2];
    uint32_t hwFormat; /* the texture table row's format word */
    uint32_t swizzle[4];
    uint32_t T;       /* 2 or 3 (3D) */
    uint32_t m;       /* 3 linear, else 0 */
    uint32_t subMode; /* tiling sub-mode */
    uint32_t msWord;  /* 8 multisampled, else 0 */
    uint32_t intExt;  /* 0x40000 8-bit, 0x80000 16-bit signed integer sources */
    uint32_t linearLevel;
    uint32_t pitch, slice;
    uint32_t filterCode; /* NEAREST 1, LINEAR 2 */
    uint32_t sourceImageFormat;
} varno5_blitTexture;

/* Fills the source side of params (offset, extent, size, dstSRGB, the
 * source-sRGB and texture-flush flags) and describes the textures.
 * VK_ERROR_FORMAT_NOT_SUPPORTED when the source format has no texture
 * table row. */
VkResult varno5_blitSourceTexture(struct __vkCommandBuffer *cb,
                                  const struct __vkTransferLocation *src,
                                  const struct __vkTransferLocation *dst, VkFilter filter,
                                  varno5_blitParams *params, varno5_blitTexture *out);

/* The 256-byte descriptor block of texture index, classic and Ext, and
 * the Ext sampler block of a call. */
void varno5_blitClassicBlock(const varno5_blitTexture *t, const varno5_blitParams *params,
                             uint32_t index, uint32_t block[64]);
void varno5_blitExtBlock(const varno5_blitTexture *t, const varno5_blitParams *params,
                         uint32_t index, uint32_t block[64]);
void varno5_blitExtSampler(const varno5_blitTexture *t, uint32_t sampler[16]);

/* Source programming functions of the blit kernels: descriptor blocks in
 * memory the command buffer holds until reset, bound at the program's
 * source sampler units (classic: texture-unit registers of bank 1; Ext:
 * the descriptor address tables). The describe flag is not read. */
VkResult varno5_program_blit_src_tex(struct __vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const struct __vkTransferLocation *src,
                                     const struct __vkTransferLocation *dst, VkFilter filter,
                                     uint32_t describe, varno5_blitParams *params);
VkResult varno5_program_blit_src_texExt(struct __vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                        uint32_t **cursor, const struct __vkTransferLocation *src,
                                        const struct __vkTransferLocation *dst, VkFilter filter,
                                        uint32_t describe, varno5_blitParams *params);

#endif
