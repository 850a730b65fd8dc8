/* Descriptor-set layouts (type 14), descriptor pools (type 15) with the sets
 * they own (type 13), and descriptor update templates (type 16).
 *
 * The core keeps every descriptor as a small software record in its pool's
 * memory: a 32-byte resource record and an 8-byte sampler record, sizes kept
 * as a pair (__vkRegion: x resource bytes, y sampler bytes). The chip layer
 * reads these records when sets are bound and drawn, and keeps its own
 * hardware record of each set in the set's last field.
 *
 * Objects follow create/destroy: the calls allocate them. Sets are made by
 * their pool at pool creation, one per slot, and live until the pool is
 * destroyed; allocation only binds a layout and pool memory to a slot. */
#ifndef VK_DESCRIPTOR_H
#define VK_DESCRIPTOR_H

#include "vk_device.h"
#include "vk_handle.h"

/* Bytes of one resource record and of one sampler record. */
#define __VK_DESCRIPTOR_RESOURCE_BYTES 32
#define __VK_DESCRIPTOR_SAMPLER_BYTES 8

/* Kinds of a resource record. */
#define __VK_DESCRIPTOR_KIND_IMAGE 1u
#define __VK_DESCRIPTOR_KIND_TEXEL_BUFFER 2u
#define __VK_DESCRIPTOR_KIND_BUFFER 3u

/* One resource record: what a descriptor of types 1 to 10 (and of an
 * inline uniform block) refers to. kind 0 means never written. */
typedef struct __vkDescriptorResource {
    uint32_t kind; /* __VK_DESCRIPTOR_KIND_* */
    /* __vkImageView, __vkBufferView or __vkBuffer, by kind (the handle's
     * address); NULL when the application wrote a null descriptor. */
    void *object;
    union {
        uint32_t imageLayout; /* kind 1: VkImageLayout */
        struct {
            uint64_t offset; /* kind 3: bytes into the buffer */
            uint64_t range;  /* kind 3: bytes, or VK_WHOLE_SIZE as given */
        } buffer;
    } u;
} __vkDescriptorResource;
static_assert(sizeof(__vkDescriptorResource) == __VK_DESCRIPTOR_RESOURCE_BYTES,
              "a resource record is 32 bytes");

/* One sampler record: the sampler handle (VK_NULL_HANDLE: none). */
typedef struct __vkDescriptorSampler {
    VkSampler sampler;
} __vkDescriptorSampler;
static_assert(sizeof(__vkDescriptorSampler) == __VK_DESCRIPTOR_SAMPLER_BYTES,
              "a sampler record is 8 bytes");

/* One binding of a set layout, in the order of the create info. */
typedef struct __vkDescriptorSetLayoutBinding {
    uint32_t binding;
    uint32_t descriptorType;  /* VkDescriptorType */
    uint32_t descriptorCount; /* bytes for an inline uniform block */
    uint32_t stageFlags;
    /* Owned copy of descriptorCount sampler handles: samplers and combined
     * image samplers with immutable samplers only, else NULL. */
    VkSampler *immutableSamplers;
    __vkRegion offset; /* of the binding's first record within a set (bytes) */
    __vkRegion size;   /* of one descriptor (bytes) */
} __vkDescriptorSetLayoutBinding;

typedef struct __vkDescriptorSetLayout {
    __vkObjectHeader header;
    uint32_t bindingCount;
    __vkDescriptorSetLayoutBinding *bindings; /* owned; NULL for no bindings */
    __vkRegion size;                          /* of one set of this layout (bytes) */
    /* Descriptor counts by kind, summed over the bindings. */
    uint32_t dynamicBufferCount;      /* dynamic uniform and storage buffers */
    uint32_t samplerCount;            /* samplers, combined image samplers, sampled images */
    uint32_t uniformTexelBufferCount; /* uniform texel buffers */
    uint32_t inputAttachmentCount;    /* input attachments */
    uint32_t storageImageCount;       /* storage images */
    uint32_t storageTexelBufferCount; /* storage texel buffers */
    uint32_t bufferCount;             /* uniform and storage buffers, +1 per inline block */
    uint32_t inlineUniformBlockCount; /* inline uniform blocks */
    uint32_t descriptorCount;         /* records of one set (an inline block is one) */
} __vkDescriptorSetLayout;

struct __vkDescriptorPool;
struct varno5_descriptorSet;

typedef struct __vkDescriptorSet {
    __vkObjectHeader header;
    struct __vkDescriptorPool *pool;
    __vkDescriptorSetLayout *layout;   /* NULL while the slot is free */
    __vkRegion offset;                 /* in the pool's two memory blocks (bytes) */
    __vkRegion size;                   /* the layout's size pair while allocated */
    __vkDescriptorResource *resources; /* CPU address of the set's resource records */
    __vkDescriptorSampler *samplers;   /* CPU address of the set's sampler records */
    /* One uniform buffer per non-empty inline uniform block of the layout,
     * with the binding number it serves (both owned, device allocator). */
    VkBuffer *inlineBuffers;
    uint32_t *inlineBindings;
    uint32_t inlineBufferCount;
    /* The chip layer's record of the set (made by its allocDescriptorSet
     * slot, freed by its freeDescriptorSet slot); NULL without one. */
    struct varno5_descriptorSet *chipData;
    /* Changes with every write or copy into the set's records, so that
     * what the chip layer derives from them is rebuilt only when they
     * changed. */
    uint32_t generation;
} __vkDescriptorSet;

/* A slot of the pool. The VkDescriptorSet handle is the slot's address:
 * its first field is the set object. */
typedef struct __vkDescriptorSetSlot {
    __vkDescriptorSet *set;
    uint32_t inUse;
} __vkDescriptorSetSlot;

typedef struct __vkDescriptorPool {
    __vkObjectHeader header;
    VkAllocationCallbacks allocator; /* given at creation, else the device's */
    uint32_t flags;                  /* VkDescriptorPoolCreateFlags */
    uint32_t maxSets;
    uint32_t allocatedCount;
    uint8_t *resourceMemory; /* owned, total.x bytes (NULL when 0) */
    uint8_t *samplerMemory;  /* owned, total.y bytes (NULL when 0) */
    __vkRegion total;        /* bytes of the two blocks */
    /* Bytes handed out from the start of each block, in order: only the
     * last set's block goes back on free; a reset gives back everything. */
    __vkRegion used;
    __vkDescriptorSetSlot *slots; /* maxSets slots */
} __vkDescriptorPool;

typedef struct __vkDescriptorUpdateTemplate {
    __vkObjectHeader header;
    VkDescriptorUpdateTemplateEntry *entries; /* owned copy */
    uint32_t entryCount;
} __vkDescriptorUpdateTemplate;

__VK_OBJECT_KIND(__vkDescriptorSetLayout, VkDescriptorSetLayout, __VK_OBJECT_DESCRIPTOR_SET_LAYOUT,
                 __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkDescriptorPool, VkDescriptorPool, __VK_OBJECT_DESCRIPTOR_POOL,
                 __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkDescriptorUpdateTemplate, VkDescriptorUpdateTemplate,
                 __VK_OBJECT_DESCRIPTOR_UPDATE_TEMPLATE, __VK_LAYOUT_HEADER);

/* The set object of a VkDescriptorSet handle (the address of its slot);
 * NULL for VK_NULL_HANDLE. */
static inline __vkDescriptorSet *__vk_DescriptorSetFromHandle(VkDescriptorSet handle) {
    __vkDescriptorSetSlot *slot = static_cast<__vkDescriptorSetSlot *>(__vki_HandleAddress(handle));
    return slot != nullptr ? slot->set : nullptr;
}

/* The pair of per-descriptor sizes of a descriptor type (bytes). */
__vkRegion __vki_DescriptorTypeSize(VkDescriptorType type);

VkResult __vk_CreateDescriptorSetLayout(VkDevice device,
                                        const VkDescriptorSetLayoutCreateInfo *pCreateInfo,
                                        const VkAllocationCallbacks *pAllocator,
                                        VkDescriptorSetLayout *pSetLayout);
void __vk_DestroyDescriptorSetLayout(VkDevice device, VkDescriptorSetLayout descriptorSetLayout,
                                     const VkAllocationCallbacks *pAllocator);
void __vk_GetDescriptorSetLayoutSupport(VkDevice device,
                                        const VkDescriptorSetLayoutCreateInfo *pCreateInfo,
                                        VkDescriptorSetLayoutSupport *pSupport);

VkResult __vk_CreateDescriptorPool(VkDevice device, const VkDescriptorPoolCreateInfo *pCreateInfo,
                                   const VkAllocationCallbacks *pAllocator,
                                   VkDescriptorPool *pDescriptorPool);
void __vk_DestroyDescriptorPool(VkDevice device, VkDescriptorPool descriptorPool,
                                const VkAllocationCallbacks *pAllocator);
VkResult __vk_ResetDescriptorPool(VkDevice device, VkDescriptorPool descriptorPool,
                                  VkDescriptorPoolResetFlags flags);
VkResult __vk_AllocateDescriptorSets(VkDevice device,
                                     const VkDescriptorSetAllocateInfo *pAllocateInfo,
                                     VkDescriptorSet *pDescriptorSets);
VkResult __vk_FreeDescriptorSets(VkDevice device, VkDescriptorPool descriptorPool,
                                 uint32_t descriptorSetCount,
                                 const VkDescriptorSet *pDescriptorSets);

void __vk_UpdateDescriptorSets(VkDevice device, uint32_t descriptorWriteCount,
                               const VkWriteDescriptorSet *pDescriptorWrites,
                               uint32_t descriptorCopyCount,
                               const VkCopyDescriptorSet *pDescriptorCopies);
VkResult __vk_CreateDescriptorUpdateTemplate(
    VkDevice device, const VkDescriptorUpdateTemplateCreateInfo *pCreateInfo,
    const VkAllocationCallbacks *pAllocator, VkDescriptorUpdateTemplate *pDescriptorUpdateTemplate);
void __vk_DestroyDescriptorUpdateTemplate(VkDevice device,
                                          VkDescriptorUpdateTemplate descriptorUpdateTemplate,
                                          const VkAllocationCallbacks *pAllocator);
void __vk_UpdateDescriptorSetWithTemplate(VkDevice device, VkDescriptorSet descriptorSet,
                                          VkDescriptorUpdateTemplate descriptorUpdateTemplate,
                                          const void *pData);

#endif
