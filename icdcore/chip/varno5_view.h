/* Chip-layer records of samplers and views: the hardware sampler words
 * (HwSampler; classic registers, or a 64-byte GPU block on chips with the
 * Ext layout) and, for image and buffer views, the texture, render-target
 * and storage-image descriptors with the patch flags that descriptor
 * updates read. The core creates the object, then calls these slots; each
 * record is allocated from the object's allocation callbacks and lives as
 * long as the object (create/destroy). */
#ifndef VARNO5_VIEW_H
#define VARNO5_VIEW_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_state.h"
#include "varno5_texture.h"
#include "vk_chip_table.h"

struct __vkDevice;
struct __vkImageView;
struct __vkBufferView;
struct __vkSampler;

#ifdef __cplusplus
extern "C" {
#endif

/* Sampler patch flags: the shader emulates what the sampler words cannot
 * say. */
#define VARNO5_SAMPLER_PATCH_UNNORMALIZED 0x1u
#define VARNO5_SAMPLER_PATCH_REDUCTION 0x8000u
#define VARNO5_SAMPLER_PATCH_MIRROR_CLAMP 0x10000u
/* Clamping to the border on a chip whose texture units have no border
 * colour (varno5_border.h). */
#define VARNO5_SAMPLER_PATCH_BORDER 0x20000u

/* View patch flags. */
#define VARNO5_VIEW_PATCH_UNIFORM_TEXEL_IMGLD 0x8u
#define VARNO5_VIEW_PATCH_D16 0x10u
#define VARNO5_VIEW_PATCH_TWO_PART 0x24u
#define VARNO5_VIEW_PATCH_32BIT 0x50u
#define VARNO5_VIEW_PATCH_UNIFORM_TEXEL 0x80u
#define VARNO5_VIEW_PATCH_STORAGE 0x100u
#define VARNO5_VIEW_PATCH_SAMPLED 0x600u
#define VARNO5_VIEW_PATCH_YCBCR 0x800u
#define VARNO5_VIEW_PATCH_UNORM16 0x1000u
#define VARNO5_VIEW_PATCH_STORAGE_TEXEL 0x2000u
/* On a chip whose texture units have no border colour: the view's border
 * texel is not the border colour as it is (a format of fewer components, a
 * swizzle, a normalised depth format, several levels). */
#define VARNO5_VIEW_PATCH_BORDER 0x20000u

/* Bytes of the Ext layout's GPU sampler block. */
#define VARNO5_SAMPLER_BLOCK_BYTES 64u

/* Hardware state of one sampler (88 bytes). */
typedef struct HwSampler {
    /* Ext layout: the mapped 64-byte GPU block; VK_NULL_HANDLE on the
     * classic layout. */
    VkDeviceMemory descriptorMemory;
    float minLod; /* of the create info, unclamped (classic) */
    /* Classic register words. */
    uint32_t control;
    uint32_t border;
    uint32_t lodRange;
    uint32_t lodBias;
    uint32_t anisotropy;
    uint32_t reserved[13];
    uint32_t patchFlags; /* VARNO5_SAMPLER_PATCH_* */
} HwSampler;

/* Chip record of an image view. */
typedef struct varno5_imageView {
    HwTxDesc tx[VARNO5_MAX_FORMAT_PARTS]; /* memory null when not built */
    HwPEDesc pe;
    HwImgDesc img;
    uint32_t storageFormat; /* VkFormat, set with the format patch flags */
    uint32_t patchFlags;    /* VARNO5_VIEW_PATCH_* */
    /* Bit 0 sampled, bit 1 used as storage image; set at draw-time
     * binding, never cleared. */
    uint32_t firstUse;
    HwSampler inputSampler; /* for input attachments read through the texture unit */
    uint32_t blockTexelView;
    /* A D16_UNORM view's descriptors with the red swizzle R, for programs
     * that read depth through red: built by draw-time binding on first
     * need (redDepthState: 0 not built, 1 building, 2 built, 3 failed),
     * freed here. */
    HwTxDesc tx2[VARNO5_MAX_FORMAT_PARTS];
    uint32_t redDepthState;
} varno5_imageView;

/* Chip record of a buffer view. */
typedef struct varno5_bufferView {
    HwImgDesc img;
    HwTxDesc tx[VARNO5_MAX_FORMAT_PARTS];
    HwSampler sampler; /* for texel fetches */
    uint32_t format;   /* the view's VkFormat */
    uint32_t patchFlags;
} varno5_bufferView;

/* Fixed point with 8 fraction bits of a LOD bias (16-bit field) and of a
 * minimum or maximum LOD (13-bit field). */
uint32_t varno5_lodBiasFixed(float f);
uint32_t varno5_lodFixed(float f);

/* Sampler words on the classic layout. */
void varno5_helper_convertHwSampler(struct __vkDevice *device, const VkSamplerCreateInfo *info,
                                    VkSamplerReductionMode reduction, HwSampler *out);
/* The Ext layout's GPU block; allocation or mapping errors leave the
 * memory freed and cleared. */
VkResult varno5_helper_convertHwSamplerExt(struct __vkDevice *device,
                                           const VkSamplerCreateInfo *info,
                                           VkSamplerReductionMode reduction, HwSampler *out);
/* Frees a sampler's GPU block when it has one. */
void varno5_freeHwSampler(struct __vkDevice *device, HwSampler *sampler);

/* Builds the sampler's record into its chipData; VK_SUCCESS or a failure
 * with nothing kept. */
VkResult varno5_createSampler(struct __vkDevice *device, struct __vkSampler *sampler);
/* Chip slot 51: frees the record and its GPU block; a sampler without one
 * is fine. */
void varno5_destroySampler(struct __vkDevice *device, struct __vkSampler *sampler);
/* Builds the view's descriptors into its chipPart; VK_SUCCESS or a failure
 * with nothing kept. */
VkResult varno5_createImageView(struct __vkDevice *device, struct __vkImageView *view);
/* Releases the chip part; nothing without one. Always VK_SUCCESS. */
VkResult varno5_destroyImageView(struct __vkDevice *device, struct __vkImageView *view);
/* As for image views; a format the texture unit cannot read leaves the
 * view without a texture descriptor. */
VkResult varno5_createBufferView(struct __vkDevice *device, struct __vkBufferView *view);
VkResult varno5_destroyBufferView(struct __vkDevice *device, struct __vkBufferView *view);

#ifdef __cplusplus
}
#endif

#endif
