/* Texture and sampler states of the older generations (varno2: neither
 * feature 0x217.5 nor both 0x215.1 and 0x217.0; varno3: those two without
 * 0x217.5): no descriptor block in memory, every texture binding is a set
 * of per-unit state registers. The converters fill register values into
 * the HwTxDesc and HwSampler records; the state writers load them for one
 * texture unit. */
#ifndef VARNO5_TEX_OLDER_H
#define VARNO5_TEX_OLDER_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_texture.h"
#include "varno5_view.h"

#ifdef __cplusplus
extern "C" {
#endif

struct __vkDevice;
struct __vkCommandBuffer;
struct __vkImageView;
struct __vkBufferView;

/* Index of each register value in HwTxDesc.unitRegs, named by its
 * register base (the unit index is added to each). */
enum {
    VARNO2_TX_T4000 = 0,
    VARNO2_TX_T4020,
    VARNO2_TX_T4040,
    VARNO2_TX_T40C0,
    VARNO2_TX_T40E0,
    VARNO2_TX_T41C0,
    VARNO2_TX_T41E0,
    VARNO2_TX_T4480,
    VARNO2_TX_T44A0,
    VARNO2_TX_T40A0,
    VARNO2_TX_ASTC,
    VARNO2_TX_LEVEL0, /* fourteen level addresses */
    VARNO2_TX_T4400 = VARNO2_TX_LEVEL0 + 14,
    VARNO2_TX_T4420,
    VARNO2_TX_REG_COUNT
};
/* Whether a view part's texture state was made: a descriptor block, or the
 * older generations' register values (their T40E0 always carries bit 25). */
static inline int varno5_txMade(const HwTxDesc *tx) {
    return tx->memory != VK_NULL_HANDLE || tx->unitRegs[VARNO2_TX_T40E0] != 0;
}

/* Levels a unit addresses. */
#define VARNO2_TX_LEVELS 14u

/* Sampler words of these generations, in HwSampler.reserved: varno2
 * control, LOD, compare, address-W, anisotropy; varno3 control, LOD range,
 * LOD bias, compare, address-W, anisotropy. */
enum {
    VARNO2_SAMPLER_CONTROL = 0,
    VARNO2_SAMPLER_LOD,
    VARNO2_SAMPLER_COMPARE,
    VARNO2_SAMPLER_ADDRESS_W,
    VARNO2_SAMPLER_ANISOTROPY,
    VARNO3_SAMPLER_CONTROL = 0,
    VARNO3_SAMPLER_LOD_RANGE,
    VARNO3_SAMPLER_LOD_BIAS,
    VARNO3_SAMPLER_COMPARE,
    VARNO3_SAMPLER_ADDRESS_W,
    VARNO3_SAMPLER_ANISOTROPY,
};

/* Integer-extension code of a sampled format: 0x40000 for the 8-bit and
 * 0x80000 for the 16-bit signed integer formats, 0x10000 for E5B9G9R9. */
uint32_t varno2_integerExtension(uint32_t format);
/* log2 of v in 5.5 fixed point (values above 2^31 - 1 taken as that). */
uint32_t varno2_log2In5dot5(uint32_t v);
/* LOD of f in the varno2 encoding: 5 fraction bits in 10 bits. */
uint32_t varno2_lodFixed(float f);

/* Register values of exactly one of view and bufferView, one HwTxDesc per
 * format part (the descriptor memory stays null). VK_SUCCESS, or
 * VK_ERROR_FORMAT_NOT_SUPPORTED when the table has no row for the format. */
VkResult varno2_helper_convertHwTxDesc(struct __vkDevice *device, struct __vkImageView *view,
                                       struct __vkBufferView *bufferView, HwTxDesc out[]);
VkResult varno3_helper_convertHwTxDesc(struct __vkDevice *device, struct __vkImageView *view,
                                       struct __vkBufferView *bufferView, HwTxDesc out[]);

/* Sampler words of a create info; reduction MIN or MAX forces nearest
 * filtering. */
void varno2_helper_convertHwSampler(struct __vkDevice *device, const VkSamplerCreateInfo *info,
                                    VkSamplerReductionMode reduction, HwSampler *out);
void varno3_helper_convertHwSampler(struct __vkDevice *device, const VkSamplerCreateInfo *info,
                                    VkSamplerReductionMode reduction, HwSampler *out);

/* Loads a view part's register values and a sampler's words for texture
 * unit `unit` at *cursor (advanced); mode is the texture-control word of
 * descriptor binding. The border is not read. */
void varno2_helper_setSamplerStates(struct __vkCommandBuffer *cb, uint32_t **cursor,
                                    struct __vkImageView *view, uint32_t bank, HwTxDesc *tx,
                                    const HwSampler *sampler, VkBorderColor border, uint32_t unit,
                                    uint32_t mode);
void varno3_helper_setSamplerStates(struct __vkCommandBuffer *cb, uint32_t **cursor,
                                    struct __vkImageView *view, uint32_t bank, HwTxDesc *tx,
                                    const HwSampler *sampler, VkBorderColor border, uint32_t unit,
                                    uint32_t mode);
/* Words the state writers put at the cursor. */
#define VARNO2_SAMPLER_STATE_WORDS (2u * 11u + 16u + 2u * 5u)
#define VARNO3_SAMPLER_STATE_WORDS (2u * 15u + 16u + 2u * 5u)

struct varno5_computeBlitSlot;
struct varno5_blitParams;
struct __vkTransferLocation;
/* Source of the texture-sampled compute-blit kernels on these generations:
 * the source's texture (and the second one a two-part format or a filtered
 * 3D blit samples) loaded into the texture-unit registers of the program's
 * samplers, after a texture-cache flush when the source was just written.
 * Fills the source side of params; VK_ERROR_FORMAT_NOT_SUPPORTED when the
 * texture table has no row for the source format. The describe flag is
 * not read (the slot never asks this source to describe itself). */
VkResult varno2_program_blit_src_tex(struct __vkCommandBuffer *cb,
                                     struct varno5_computeBlitSlot *slot, uint32_t **cursor,
                                     const struct __vkTransferLocation *src,
                                     const struct __vkTransferLocation *dst, VkFilter filter,
                                     uint32_t describe, struct varno5_blitParams *params);

#ifdef __cplusplus
}
#endif

#endif
