/* Blend words of a graphics pipeline's pre-baked state: the blend
 * configuration of each colour attachment, and the colour write mask as the
 * render target of each stored part sees it. */
#ifndef VARNO5_BLEND_H
#define VARNO5_BLEND_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Blend attachments the registers address. */
#define VARNO5_MAX_BLEND_ATTACHMENTS 8u

/* Hardware blend factor of a VkBlendFactor (0 beyond the table). */
uint32_t varno5_blendFactor(VkBlendFactor factor);
/* The extra blend bits of an attachment other than the first: 0 unless it
 * blends on a chip with feature 0x21A.4. */
uint32_t varno5_blendExtraBits(const qxsCHIP_FEATURE_RECORD *row,
                               const VkPipelineColorBlendAttachmentState *a);
/* One blend word per attachment of the state (HW_PE_BLEND_CONFIG for the
 * first, HW_PE_BLEND_CONFIG_MRT + i for the others). */
VkResult varno5_pip_emit_blend(const qxsCHIP_FEATURE_RECORD *row, varno5_words *w,
                               const VkPipelineColorBlendStateCreateInfo *state);
/* The write mask (bits 0-3 R, G, B, A) of part `part` of a colour
 * attachment of resident format `format` whose hardware format code is
 * `hwCode`: two-part formats see their own channels in the part's
 * positions. */
uint32_t varno5_partWriteMask(const qxsCHIP_FEATURE_RECORD *row, uint32_t mask, uint32_t format,
                              uint32_t part, uint32_t hwCode);

#ifdef __cplusplus
}
#endif

#endif
