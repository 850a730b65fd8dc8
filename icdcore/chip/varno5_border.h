/* The software border colour of texture units that have none (the older
 * generations' TX registers): what a program variant needs to add a
 * sampler's border colour to its samples. The sampler's part (its colour
 * and filtering) and the view's part (the components of its border texel)
 * are the two parameter words of the hardware vocabulary's SW_BORDER and
 * SW_BORDER_VIEW, which patch records carry and variant keys hold. */
#ifndef VARNO5_BORDER_H
#define VARNO5_BORDER_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "qx_chip_feature.h"

struct __vkImageView;

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the chip's texture units give a sampler's border colour
 * themselves (1), or the program must add it (0). */
uint32_t varno5_unitsGiveBorder(const qxsCHIP_FEATURE_RECORD *row);

/* The SW_BORDER word of a sampler: 0 when no axis clamps to the border. */
uint32_t varno5_borderState(const VkSamplerCreateInfo *info);

/* The SW_BORDER_VIEW word of a view: the border texel's components by the
 * view's format, aspect and component mapping, whether a depth reference
 * is clamped, and whether the view has several levels. */
uint32_t varno5_borderView(const struct __vkImageView *view);

/* The SW_BORDER_VIEW word of a view of four components read as they are,
 * one level and no depth: what an element's key leaves out. */
uint32_t varno5_borderViewPlain(void);

/* Whether a sampler of the SW_BORDER word state sampling a view of the
 * SW_BORDER_VIEW word view needs the program's border colour: it clamps to
 * the border, and the border texel is not the units' own (transparent
 * black in a view of four components read as they are, of any levels). */
uint32_t varno5_borderNeedsProgram(uint32_t state, uint32_t view);

#ifdef __cplusplus
}
#endif

#endif
