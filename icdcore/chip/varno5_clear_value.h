/* Clear-value packing: a VkClearValue turned into the 64-bit pattern the
 * BLT engine, the resolve engine and the compute clear write into memory,
 * always in the memory layout of the surface's resident (copy) format,
 * with the bit and byte masks of what the pattern may overwrite. */
#ifndef VARNO5_CLEAR_VALUE_H
#define VARNO5_CLEAR_VALUE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Modes of __vkConvertSFLOAT. */
enum {
    VARNO5_CONV_UNORM = 0x10000, /* clamp to [0, 1], scale, round half to even */
    VARNO5_CONV_SNORM = 0x20000, /* clamp to [-1, 1], scale, round half away from zero */
    VARNO5_CONV_SRGB = 0x40000,  /* sRGB-encode first (with UNORM) */
    VARNO5_CONV_HALF = 0x80000,  /* IEEE half-float bits */
};

/* One channel x as a bits-wide field. With none of the mode bits, x's raw
 * u32 bits clamped to the field's maximum. Signed normalised results come
 * in 16-bit two's complement; the caller masks them to the field width.
 * NaN converts to 0 in the normalised modes. */
uint32_t __vkConvertSFLOAT(uint32_t mode, uint32_t bits, float x);

/* floor(log2 x): 0 for 1 and NaN, -127 for 0 and below, 128 for +inf. */
int __vkFloorLog2F(float x);

/* Packs clearValue for the resident format (core or private format number)
 * and aspect; partIndex picks the half of a two-part format. value holds
 * the low and high words; cases that write nothing leave it as the caller
 * set it. bitMask and byteMask (either may be NULL) are written on every
 * return. Returns VK_SUCCESS or VK_ERROR_FORMAT_NOT_SUPPORTED. */
VkResult __vkComputeClearVal(uint32_t format, VkImageAspectFlags aspectMask,
                             const VkClearValue *clearValue, uint32_t partIndex, uint32_t value[2],
                             uint64_t *bitMask, uint64_t *byteMask);

#ifdef __cplusplus
}
#endif

#endif
