/* The chip function table: the seam between the Vulkan core and the chip
 * layer. One process-wide table of 50 slots, bound to every device at
 * creation; the core calls the chip layer only through it. Slots whose chip
 * operation is not built yet hold NULL (typed as a bare pointer until then)
 * and no core path calls them. */
#ifndef VK_CHIP_TABLE_H
#define VK_CHIP_TABLE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkDevice;
struct __vkCommandBuffer;
struct __vkPhysicalDevice;
struct __vkQueryPool;
struct __vkPipeline;
struct __vkDescriptorSet;

/* A slot whose chip operation is not built: NULL. */
typedef const void *__vkChipSlotUnbuilt;

typedef struct __vkChipFuncTable {
    /* 0: builds the device's chip module; its failure fails vkCreateDevice. */
    VkResult (*initializeChipModule)(struct __vkDevice *device);
    /* 1: frees the chip module; a device without one is fine. */
    void (*finalizeChipModule)(struct __vkDevice *device);
    /* 2: compiles the stages of a pipeline the core has filled (through its
     * cache) and stores the chip part in it; on failure must leave no chip
     * part behind (the core then frees only its own copies). */
    VkResult (*createGraphicsPipeline)(struct __vkDevice *device,
                                       const VkGraphicsPipelineCreateInfo *createInfo,
                                       struct __vkPipeline *pipeline);
    /* 3: as slot 2 for a compute pipeline. */
    VkResult (*createComputePipeline)(struct __vkDevice *device,
                                      const VkComputePipelineCreateInfo *createInfo,
                                      struct __vkPipeline *pipeline);
    /* 4: frees the chip part of a pipeline; a pipeline without one is fine. */
    void (*destroyPipeline)(struct __vkDevice *device, struct __vkPipeline *pipeline);
    __vkChipSlotUnbuilt clearImage;               /* 5 */
    __vkChipSlotUnbuilt copyImage;                /* 6 */
    __vkChipSlotUnbuilt fillBuffer;               /* 7 */
    __vkChipSlotUnbuilt copyBuffer;               /* 8 */
    __vkChipSlotUnbuilt updateBuffer;             /* 9 */
    __vkChipSlotUnbuilt computeBlit;              /* 10 */
    __vkChipSlotUnbuilt draw;                     /* 11 */
    __vkChipSlotUnbuilt drawIndexed;              /* 12 */
    __vkChipSlotUnbuilt drawDirect;               /* 13 */
    __vkChipSlotUnbuilt drawIndexedDirect;        /* 14 */
    __vkChipSlotUnbuilt drawIndirect;             /* 15 */
    __vkChipSlotUnbuilt drawIndexedIndirect;      /* 16 */
    __vkChipSlotUnbuilt drawIndirectCount;        /* 17 */
    __vkChipSlotUnbuilt drawIndexedIndirectCount; /* 18 */
    __vkChipSlotUnbuilt dispatch;                 /* 19 */
    __vkChipSlotUnbuilt dispatchIndirect;         /* 20 */
    __vkChipSlotUnbuilt createSampler;            /* 21 */
    __vkChipSlotUnbuilt createImageView;          /* 22 */
    __vkChipSlotUnbuilt destroyImageView;         /* 23 */
    __vkChipSlotUnbuilt createBufferView;         /* 24 */
    __vkChipSlotUnbuilt destroyBufferView;        /* 25 */
    /* 26: writes the words that start every recording; its result is
     * vkBeginCommandBuffer's. */
    VkResult (*beginCommandBuffer)(struct __vkCommandBuffer *cb,
                                   const VkCommandBufferBeginInfo *beginInfo);
    /* 27: ends a recording; its result is vkEndCommandBuffer's. */
    VkResult (*endCommandBuffer)(struct __vkCommandBuffer *cb);
    /* 28: makes the chip record of a set whose layout and pool memory are
     * assigned; 0, or a failure that fails the allocation. */
    VkResult (*allocDescriptorSet)(struct __vkDevice *device, struct __vkDescriptorSet *set);
    /* 29: frees the chip record of a set when present; returns 0. */
    VkResult (*freeDescriptorSet)(struct __vkDevice *device, struct __vkDescriptorSet *set,
                                  uint32_t flags);
    /* 30: rewrites the chip record of a set from its descriptors, just
     * before a bind stores the set in the command buffer; returns 0. */
    VkResult (*updateDescriptorSet)(struct __vkDevice *device, struct __vkDescriptorSet *set);
    __vkChipSlotUnbuilt processQueryRequest; /* 31 */
    __vkChipSlotUnbuilt bindDescriptors;     /* 32 */
    __vkChipSlotUnbuilt pipelineBarrier;     /* 33 */
    __vkChipSlotUnbuilt pipelineBarrier2;    /* 34 */
    __vkChipSlotUnbuilt setEvent;            /* 35 */
    __vkChipSlotUnbuilt setEvent2;           /* 36 */
    __vkChipSlotUnbuilt resetEvent2;         /* 37 */
    __vkChipSlotUnbuilt waitEvents;          /* 38 */
    __vkChipSlotUnbuilt waitEvents2;         /* 39 */
    /* 40: the chip-private part of a new command buffer; must leave nothing
     * allocated when it fails. */
    VkResult (*allocateCommandBuffer)(struct __vkDevice *device, struct __vkCommandBuffer *cb);
    /* 41: frees what slot 40 made; a command buffer without it is fine. */
    void (*freeCommandBuffer)(struct __vkDevice *device, struct __vkCommandBuffer *cb);
    __vkChipSlotUnbuilt bindPipeline; /* 42 */
    /* 43: cross-core barrier words at *cursor (NULL: count only), count out. */
    VkResult (*setMultiGpuSync)(struct __vkDevice *device, uint32_t **cursor, uint32_t *count);
    /* 44: cache-flush words for a mask at *cursor (NULL: count only). */
    VkResult (*flushCache)(struct __vkDevice *device, uint32_t **cursor, uint32_t *count,
                           uint32_t mask);
    __vkChipSlotUnbuilt tweakCopy;  /* 45 */
    __vkChipSlotUnbuilt tweakWrite; /* 46 */
    /* 47: the 64-bit result of a query of the pool, read from its result
     * memory; VK_SUCCESS or the failure (a query type whose result layout
     * is not built fails). */
    VkResult (*getQueryResult)(struct __vkDevice *device, struct __vkQueryPool *pool,
                               uint32_t query, uint64_t *value);
    __vkChipSlotUnbuilt copyQueryResult; /* 48 */
    __vkChipSlotUnbuilt doTileFiller;    /* 49 */
} __vkChipFuncTable;

#define __VK_CHIP_SLOT_COUNT 50u
static_assert(sizeof(__vkChipFuncTable) == __VK_CHIP_SLOT_COUNT * sizeof(void *),
              "one pointer per slot");

/* The process-wide table the chip layer fills. */
extern __vkChipFuncTable __vkChipTable;

/* Binds the table to the device and builds its chip module (slot 0). */
VkResult __vkInitilizeChipModule(struct __vkPhysicalDevice *physicalDevice,
                                 struct __vkDevice *device);

#endif
