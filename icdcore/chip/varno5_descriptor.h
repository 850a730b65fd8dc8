/* Chip record of a descriptor set: per descriptor, the patch flags and a
 * 32-word patch record that tell the pipeline patcher which shader fix-ups
 * a bound descriptor needs (format conversions, swizzles, YCbCr
 * conversion, emulated sampler modes, null descriptors). One allocation
 * from the pool's callbacks per set (create/destroy with the set's
 * allocation); rewritten whole when the set is bound after its records
 * changed. */
#ifndef VARNO5_DESCRIPTOR_H
#define VARNO5_DESCRIPTOR_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkDevice;
struct __vkDescriptorSet;

#ifdef __cplusplus
extern "C" {
#endif

/* Flag of a null descriptor (written without a resource, or a sampler
 * slot without a sampler). */
#define VARNO5_PATCH_NULL_DESCRIPTOR 0x4000u
/* Words of one patch record, and the value of word 10 for a combined
 * image sampler that has no sampler. */
#define VARNO5_PATCH_RECORD_WORDS 32u
#define VARNO5_PATCH_NO_SAMPLER 0x7FFFFFFFu

/* Patch record words. */
enum {
    VARNO5_PATCH_W_STAGES = 0,
    VARNO5_PATCH_W_STORAGE_FORMAT = 1,
    VARNO5_PATCH_W_VIEW_FORMAT = 2,
    VARNO5_PATCH_W_BINDING = 3,
    VARNO5_PATCH_W_ELEMENT = 4,
    VARNO5_PATCH_W_SWIZZLE = 5, /* 5-8: R, G, B, A */
    VARNO5_PATCH_W_VIEW_TYPE = 9,
    VARNO5_PATCH_W_COMPARE_OP = 10,
    VARNO5_PATCH_W_MIN_LOD = 11, /* float bits */
    VARNO5_PATCH_W_MAX_LOD = 12, /* float bits */
    VARNO5_PATCH_W_COMPARE_ENABLE = 13,
    VARNO5_PATCH_W_IMG_DESC = 14, /* 14-15: pointer, low word first */
    VARNO5_PATCH_W_YCBCR = 16,    /* 16-24 */
    /* The software border colour's words (varno5_border.h), in the YCbCr
     * words: a sampler that clamps to the border has no YCbCr conversion. */
    VARNO5_PATCH_W_BORDER_STATE = 16,
    VARNO5_PATCH_W_BORDER_VIEW = 17,
    VARNO5_PATCH_W_REDUCTION = 25,
    VARNO5_PATCH_W_ADDRESS = 26 /* 26-31: U, V, W, minFilter, magFilter, mipmapMode */
};
/* Model word of the YCbCr words of an image of an Android external
 * format. */
#define VARNO5_PATCH_YCBCR_EXTERNAL 5u

typedef struct varno5_descriptorSet {
    uint32_t *flags;       /* one per descriptor; NULL when the set has none */
    uint32_t *records;     /* VARNO5_PATCH_RECORD_WORDS per descriptor; NULL likewise */
    uint32_t count;        /* descriptors of the layout */
    uint32_t flaggedCount; /* descriptors whose flags are not 0 */
    uint32_t built;        /* 1 once written from the set's records (0 with YCbCr words) */
    uint32_t generation;   /* the set's generation they were written from */
} varno5_descriptorSet;
typedef varno5_descriptorSet varno5_descSetPatch;

/* Allocates the set's patch storage, zeroed; VK_ERROR_OUT_OF_HOST_MEMORY
 * with nothing kept. */
VkResult varno5_allocDescriptorSet(struct __vkDevice *device, struct __vkDescriptorSet *set);
/* Frees the storage when present and clears the pointer; VK_SUCCESS. */
VkResult varno5_freeDescriptorSet(struct __vkDevice *device, struct __vkDescriptorSet *set,
                                  uint32_t flags);
/* Rewrites the patch storage from the set's current descriptors unless it
 * was written from them already (the set's generation); VK_SUCCESS (a set
 * without storage is left alone). */
VkResult varno5_updateDescriptorSet(struct __vkDevice *device, struct __vkDescriptorSet *set);

/* Descriptor address tables (Ext layout): device-wide GPU tables of 640
 * texture-descriptor and 80 sampler-descriptor addresses; sampler entries
 * 0..63 are usable. */
#define VARNO5_TEX_DESC_ENTRIES 640u
#define VARNO5_SAMPLER_DESC_ENTRIES 80u
#define VARNO5_SAMPLER_DESC_USABLE 64u

struct __vkCommandBuffer;

/* Records entry index = the GPU address of *descriptorMemory in the
 * command buffer's temp table and marks it pending. VK_SUCCESS; -1 when
 * the table cannot be allocated (nothing kept); VK_ERROR_INITIALIZATION_FAILED
 * for an index outside the table, or a command buffer without a chip part
 * (nothing written). */
VkResult varno5_helper_updateTextureDescAddrTempTable(struct __vkCommandBuffer *cb,
                                                      const VkDeviceMemory *descriptorMemory,
                                                      uint32_t index);
VkResult varno5_helper_updateSamplerDescAddrTempTable(struct __vkCommandBuffer *cb,
                                                      const VkDeviceMemory *descriptorMemory,
                                                      uint32_t index);
/* Writes the pending entries into the device table at *cursor (advanced):
 * 64-bit writes of entry pairs (a partner that is not pending keeps its
 * last known address), a BLT flush and stall, then the reload commands by
 * runs; clears the pending masks and dirty flag. Nothing pending: no
 * words. */
void varno5_helper_programTextureDescAddrTable(struct __vkCommandBuffer *cb, uint32_t **cursor);
void varno5_helper_programSamplerDescAddrTable(struct __vkCommandBuffer *cb, uint32_t **cursor);
/* Frees the temp tables of a command buffer's chip part. */
void varno5_releaseDescAddrTempTables(struct __vkCommandBuffer *cb);

#ifdef __cplusplus
}
#endif

#endif
