/* Texture-unit programming: the state words that bind one texture unit to
 * a view's texture descriptor and a sampler's words (classic registers),
 * the per-command-buffer bookkeeping of which units sample a tile-status
 * surface, and the Ext layout's registration of descriptor blocks in the
 * command buffer's address tables. */
#ifndef VARNO5_SAMPLER_STATE_H
#define VARNO5_SAMPLER_STATE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "gpu_hw.h"
#include "varno5_texture.h"
#include "varno5_view.h"

struct __vkCommandBuffer;
struct __vkImageView;

#ifdef __cplusplus
extern "C" {
#endif

/* Register banks of the texture units: bank 0 (vertex stages, or every
 * stage with unified samplers) and bank 1 (fragment and compute). */
#define VARNO5_TX_BANKS 2u
/* Units a bank addresses: its registers of one role lie 0x80 apart. */
#define VARNO5_TX_BANK_UNITS 0x80u
/* Most words one texture unit's programming writes (the words after a
 * decompression included). */
#define VARNO5_SAMPLER_STATE_MAX_WORDS 40u

/* Registers of a bank by role. */
typedef struct varno5_txBankRegs {
    uint32_t control, border, lodRange, lodBias, anisotropy, address, extra, load;
} varno5_txBankRegs;
extern const varno5_txBankRegs varno5_txBanks[VARNO5_TX_BANKS];

/* Tile-status control register of a texture unit (the unit's slot and
 * compression), per bank. */
#define VARNO5_TX_TS_CONTROL_BANK0 HW_SH_TX_TS_SELECT
#define VARNO5_TX_TS_CONTROL_BANK1 HW_SH_TX1_TS_SELECT
/* Texture tile-status slots of a command buffer, and the values a free
 * slot's clear-value registers are given. */
#define VARNO5_TX_TS_SLOTS 8u
#define VARNO5_TX_TS_FREE_LOW HW_PE_TX_TS_VALUE_HIGH_FREE
#define VARNO5_TX_TS_FREE_HIGH HW_PE_TX_TS_SURFACE_FREE

/* Gives each unit that samples a tile-status surface and waits for a slot
 * the lowest free one; a view of several levels or layers, or one that
 * finds no free slot, is decompressed instead. Then stages the words of
 * every slot that changed (a free slot: zeros and the free values).
 * VK_SUCCESS, the decompression's failure, or VK_ERROR_OUT_OF_HOST_MEMORY
 * when the staging array has no room. */
VkResult varno5_setTxTileStatus(struct __vkCommandBuffer *cb);

/* The bank a stage flag selects: bank 0 when the chip has feature 0x225.5
 * and the physical device's unified-sampler switch is on. */
uint32_t varno5_samplerBank(const struct __vkCommandBuffer *cb, uint32_t stageFlag);

/* Programs texture unit `unit` of `bank` with tx (a part of view's texture
 * descriptors; view may be NULL for buffer views) and sampler, border
 * colour variant `border`, writing at *cursor (advanced; at most
 * VARNO5_SAMPLER_STATE_MAX_WORDS). A view whose image has tile status it
 * cannot be sampled with is decompressed first, through the state buffer,
 * ahead of the words at the cursor; that decompression's failure is
 * returned (the unit's words are written all the same). A unit outside the
 * bank gives VK_ERROR_INITIALIZATION_FAILED with nothing written.
 * textureControl is the older generations' word and is ignored here. */
VkResult varno5_samplerStates(struct __vkCommandBuffer *cb, uint32_t **cursor,
                              struct __vkImageView *view, uint32_t bank, HwTxDesc *tx,
                              const HwSampler *sampler, VkBorderColor border, uint32_t unit,
                              uint32_t textureControl);
/* The helper-table form: as above, keeping a failure as the command
 * buffer's recording error. */
void varno5_helper_setSamplerStates(struct __vkCommandBuffer *cb, uint32_t **cursor,
                                    struct __vkImageView *view, uint32_t bank, HwTxDesc *tx,
                                    const HwSampler *sampler, VkBorderColor border, uint32_t unit,
                                    uint32_t textureControl);

/* The least level of detail a view is sampled at when it has a minimum of
 * its own (VK_EXT_image_view_min_lod): max(view, sampler), within the
 * levels the view reaches, at *out; 0 when the view has none. */
uint32_t varno5_viewLodMin(const struct __vkImageView *view, const HwSampler *sampler, float *out);

/* Ext layout: registers tx's block at texture-table entry `index` and,
 * when sampler has a block, the sampler's at sampler-table entry `index`
 * (a copy with the view's minimum level of detail when it has one);
 * writes the unit-extra register of `bank` + index := 0 at *cursor.
 * VK_ERROR_INITIALIZATION_FAILED for an index outside either table
 * (texture 640, sampler 64) with nothing written; -1 when a temp table
 * cannot be allocated. */
VkResult varno5_registerTextureExt(struct __vkCommandBuffer *cb, uint32_t **cursor, uint32_t bank,
                                   const struct __vkImageView *view, const HwTxDesc *tx,
                                   const HwSampler *sampler, uint32_t index);

#ifdef __cplusplus
}
#endif

#endif
