/* The chip function table: the seam between the Vulkan core and the chip
 * layer. Each device holds its own table of 60 slots, filled at creation
 * from the chip layer's generic entries and the variants its chip row
 * needs; the core calls the chip layer only through it (before a device
 * exists, through the generic entries). A recording command that reaches a
 * slot holding NULL records nothing and leaves VK_ERROR_UNKNOWN in the
 * command buffer for vkEndCommandBuffer to report. */
#ifndef VK_CHIP_TABLE_H
#define VK_CHIP_TABLE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkDevice;
struct __vkCommandBuffer;
struct __vkPhysicalDevice;
struct __vkImage;
struct __vkBuffer;
struct __vkQueryPool;
struct __vkPipeline;
struct __vkPipelineCacheStageOps;
struct __vkRenderingTarget;
struct __vkTransferLocation;
struct __vkClearRange;
struct __vkBlitMirror;
struct __vkDescriptorSet;
struct __vkSampler;
struct __vkImageView;
struct __vkBufferView;
struct qxsCHIP_FEATURE_RECORD;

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
    /* 5: clears one layer of one level inside rect. */
    VkResult (*clearImage)(struct __vkCommandBuffer *cb, struct __vkImage *image,
                           const struct __vkClearRange *range, const VkClearValue *value,
                           const VkRect2D *rect);
    /* 6: one layer from source to destination (image or buffer locations). */
    VkResult (*copyImage)(struct __vkCommandBuffer *cb, const struct __vkTransferLocation *src,
                          const struct __vkTransferLocation *dst, uint32_t copyMode,
                          VkFilter filter, uint32_t flag, uint32_t resolveMode);
    /* 7: repeats a 32-bit word over [offset, offset + size). */
    VkResult (*fillBuffer)(struct __vkCommandBuffer *cb, struct __vkBuffer *buffer,
                           VkDeviceSize offset, VkDeviceSize size, uint32_t data);
    /* 8: size bytes between two buffer locations. */
    VkResult (*copyBuffer)(struct __vkCommandBuffer *cb, const struct __vkTransferLocation *src,
                           const struct __vkTransferLocation *dst, VkDeviceSize size);
    /* 9: writes size bytes of data (copied while recording) at offset. */
    VkResult (*updateBuffer)(struct __vkCommandBuffer *cb, struct __vkBuffer *buffer,
                             VkDeviceSize offset, VkDeviceSize size, const void *data);
    /* 10: scaled or mirrored blit of one layer or slice by a compute program. */
    VkResult (*computeBlit)(struct __vkCommandBuffer *cb, const struct __vkTransferLocation *src,
                            const struct __vkTransferLocation *dst, uint32_t reserved,
                            const struct __vkBlitMirror *mirror, VkFilter filter,
                            uint32_t reserved2);
    /* 11, 12: validate the dirty state and write one draw. */
    VkResult (*draw)(struct __vkCommandBuffer *cb, uint32_t vertexCount, uint32_t instanceCount,
                     uint32_t firstVertex, uint32_t firstInstance);
    VkResult (*drawIndexed)(struct __vkCommandBuffer *cb, uint32_t indexCount,
                            uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                            uint32_t firstInstance);
    /* 13, 14: draws of chips that take them directly; never called through
     * these slots: device creation copies them into slots 11 and 12. */
    VkResult (*drawDirect)(struct __vkCommandBuffer *cb, uint32_t vertexCount,
                           uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance);
    VkResult (*drawIndexedDirect)(struct __vkCommandBuffer *cb, uint32_t indexCount,
                                  uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                                  uint32_t firstInstance);
    /* 15 to 18: draws whose parameters the GPU reads from buffers. */
    VkResult (*drawIndirect)(struct __vkCommandBuffer *cb, VkBuffer buffer, VkDeviceSize offset,
                             uint32_t drawCount, uint32_t stride);
    VkResult (*drawIndexedIndirect)(struct __vkCommandBuffer *cb, VkBuffer buffer,
                                    VkDeviceSize offset, uint32_t drawCount, uint32_t stride);
    VkResult (*drawIndirectCount)(struct __vkCommandBuffer *cb, VkBuffer buffer,
                                  VkDeviceSize offset, VkBuffer countBuffer,
                                  VkDeviceSize countOffset, uint32_t maxDrawCount, uint32_t stride);
    VkResult (*drawIndexedIndirectCount)(struct __vkCommandBuffer *cb, VkBuffer buffer,
                                         VkDeviceSize offset, VkBuffer countBuffer,
                                         VkDeviceSize countOffset, uint32_t maxDrawCount,
                                         uint32_t stride);
    /* 19: validate the compute state and write one dispatch. */
    VkResult (*dispatch)(struct __vkCommandBuffer *cb, uint32_t baseX, uint32_t baseY,
                         uint32_t baseZ, uint32_t countX, uint32_t countY, uint32_t countZ);
    /* 20: a dispatch whose group counts the GPU reads from the buffer. */
    VkResult (*dispatchIndirect)(struct __vkCommandBuffer *cb, VkBuffer buffer,
                                 VkDeviceSize offset);
    /* 21: the hardware sampler state of a sampler whose create info the
     * core has copied; on failure must leave no chip part behind. */
    VkResult (*createSampler)(struct __vkDevice *device, struct __vkSampler *sampler);
    /* 22: the chip part (descriptors) of an image view whose create info
     * and format records the core has filled; on failure it may leave a
     * chip part, which the core then releases through slot 23. */
    VkResult (*createImageView)(struct __vkDevice *device, struct __vkImageView *view);
    /* 23: frees the chip part of an image view; a view without one is fine. */
    VkResult (*destroyImageView)(struct __vkDevice *device, struct __vkImageView *view);
    /* 24: the chip part of a buffer view; VK_ERROR_FORMAT_NOT_SUPPORTED with
     * a chip part kept means the view exists without a texel descriptor. */
    VkResult (*createBufferView)(struct __vkDevice *device, struct __vkBufferView *view);
    /* 25: frees the chip part of a buffer view; a view without one is fine. */
    VkResult (*destroyBufferView)(struct __vkDevice *device, struct __vkBufferView *view);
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
    /* 30: brings the chip record of a set up to date before it is bound. */
    VkResult (*updateDescriptorSet)(struct __vkDevice *device, struct __vkDescriptorSet *set);
    /* 31: begin (1) or end (0) of a query. */
    VkResult (*processQueryRequest)(struct __vkCommandBuffer *cb, VkQueryPool pool, uint32_t query,
                                    uint32_t begin);
    /* 32: notes the sets bound at a bind point for the next validation. */
    VkResult (*bindDescriptors)(struct __vkCommandBuffer *cb, VkPipelineBindPoint bindPoint,
                                uint32_t firstSet, uint32_t setCount);
    /* 33: the arguments of vkCmdPipelineBarrier. */
    VkResult (*pipelineBarrier)(struct __vkCommandBuffer *cb, VkPipelineStageFlags srcStageMask,
                                VkPipelineStageFlags dstStageMask,
                                VkDependencyFlags dependencyFlags, uint32_t memoryBarrierCount,
                                const VkMemoryBarrier *memoryBarriers, uint32_t bufferBarrierCount,
                                const VkBufferMemoryBarrier *bufferBarriers,
                                uint32_t imageBarrierCount,
                                const VkImageMemoryBarrier *imageBarriers);
    /* 34: one VkDependencyInfo. */
    VkResult (*pipelineBarrier2)(struct __vkCommandBuffer *cb, const VkDependencyInfo *info);
    /* 35: sets (1) or resets (0) an event after the stages. */
    VkResult (*setEvent)(struct __vkCommandBuffer *cb, VkEvent event,
                         VkPipelineStageFlags stageMask, uint32_t set);
    /* 36, 37: the synchronization-2 event commands. */
    VkResult (*setEvent2)(struct __vkCommandBuffer *cb, VkEvent event,
                          const VkDependencyInfo *info);
    VkResult (*resetEvent2)(struct __vkCommandBuffer *cb, VkEvent event,
                            VkPipelineStageFlags2 stageMask);
    /* 38: the arguments of vkCmdWaitEvents. */
    VkResult (*waitEvents)(struct __vkCommandBuffer *cb, uint32_t eventCount, const VkEvent *events,
                           VkPipelineStageFlags srcStageMask, VkPipelineStageFlags dstStageMask,
                           uint32_t memoryBarrierCount, const VkMemoryBarrier *memoryBarriers,
                           uint32_t bufferBarrierCount, const VkBufferMemoryBarrier *bufferBarriers,
                           uint32_t imageBarrierCount, const VkImageMemoryBarrier *imageBarriers);
    /* 39: one VkDependencyInfo per event. */
    VkResult (*waitEvents2)(struct __vkCommandBuffer *cb, uint32_t eventCount,
                            const VkEvent *events, const VkDependencyInfo *infos);
    /* 40: the chip-private part of a new command buffer; must leave nothing
     * allocated when it fails. */
    VkResult (*allocateCommandBuffer)(struct __vkDevice *device, struct __vkCommandBuffer *cb);
    /* 41: frees what slot 40 made; a command buffer without it is fine. */
    void (*freeCommandBuffer)(struct __vkDevice *device, struct __vkCommandBuffer *cb);
    /* 42: a pipeline bound; previous is the one it replaces (null: none). */
    VkResult (*bindPipeline)(struct __vkCommandBuffer *cb, struct __vkPipeline *previous,
                             struct __vkPipeline *pipeline);
    /* 43: cross-core barrier words at *cursor (NULL: count only), count out. */
    VkResult (*setMultiGpuSync)(struct __vkDevice *device, uint32_t **cursor, uint32_t *count);
    /* 44: cache-flush words for a mask at *cursor (NULL: count only). */
    VkResult (*flushCache)(struct __vkDevice *device, uint32_t **cursor, uint32_t *count,
                           uint32_t mask);
    /* 45: non-zero when an application-specific rule did the copy itself. */
    uint32_t (*tweakCopy)(struct __vkCommandBuffer *cb, struct __vkImage *image,
                          struct __vkBuffer *buffer);
    /* 46: non-zero when an application-specific rule handled the storage
     * buffer of a descriptor emitted for a draw. */
    uint32_t (*tweakWrite)(struct __vkCommandBuffer *cb, struct __vkBuffer *buffer);
    /* 47: the 64-bit result of a query of the pool, read from its result
     * memory; VK_SUCCESS or the failure (a query type whose result layout
     * is not built fails). */
    VkResult (*getQueryResult)(struct __vkDevice *device, struct __vkQueryPool *pool,
                               uint32_t query, uint64_t *value);
    /* 48: copies one query's result into the buffer. */
    VkResult (*copyQueryResult)(struct __vkCommandBuffer *cb, VkQueryPool pool, VkBuffer buffer,
                                uint32_t query, VkDeviceSize offset, VkDeviceSize stride,
                                VkQueryResultFlags flags);
    /* 49: makes an image's tile status plain over the range before its
     * memory is handed out. */
    VkResult (*doTileFiller)(struct __vkCommandBuffer *cb, struct __vkImage *image,
                             const VkImageSubresourceRange *range);
    /* 50: writes into a device's copy of the generic entries the variants
     * its chip row (may be null) needs. */
    void (*bindChipVariants)(const struct qxsCHIP_FEATURE_RECORD *row,
                             struct __vkChipFuncTable *table);
    /* 51: vkDestroySampler: frees the chip part of a sampler that slot 21
     * made (its record and GPU block); a sampler without one is fine. */
    void (*destroySampler)(struct __vkDevice *device, struct __vkSampler *sampler);
    /* 52: bytes the chip writes for one occlusion query of the device: one
     * block per GPU of the device, each with a counter per core. */
    uint32_t (*occlusionQueryBytes)(const struct __vkDevice *device);
    /* 53: what the chip can name of a resident format (__VK_CHIP_FORMAT_*
     * bits), which bounds the format features the core offers on that chip
     * row. */
    uint32_t (*formatReach)(const struct qxsCHIP_FEATURE_RECORD *row, uint32_t format);
    /* 54 to 57: completion of a secondary's deferred words when a primary
     * executes it: each is given the primary's rendering target and a
     * record the chip layer left as a patch node (vk_cmd_execute.h), and
     * writes into a copy of the secondary's words (words points at the copy
     * of the placeholder), never into the secondary itself.
     * 54, scissor node: the twelve scissor words for the target. */
    void (*patchScissor)(struct __vkCommandBuffer *secondary,
                         const struct __vkRenderingTarget *target, const void *record,
                         uint32_t *words);
    /* 55, destination-read node: the render-target-0 control word for the
     * target (a two-word no-op when no output of render index 0 writes an
     * attachment of the target). */
    void (*patchDestReadInfo)(struct __vkCommandBuffer *secondary,
                              const struct __vkRenderingTarget *target, const void *record,
                              uint32_t *words);
    /* 56, render-target node: writes its render-target words into the
     * primary for the target; VK_SUCCESS, or VK_ERROR_OUT_OF_HOST_MEMORY
     * with nothing written. */
    VkResult (*patchRenderTarget)(struct __vkCommandBuffer *primary,
                                  const struct __vkRenderingTarget *target, const void *record);
    /* 57: after secondaries ran in the primary: the GPU state the chip layer
     * remembers for the primary (pipeline switch, texture and render-target
     * tile status) is no longer known, and the next draw programs it again. */
    void (*forgetGpuState)(struct __vkCommandBuffer *primary);
    /* 58: what a pipeline-cache stage is for the device (compile, save,
     * load, reference, destroy): a constant table every pipeline cache of
     * the device keeps. */
    const struct __vkPipelineCacheStageOps *(*pipelineCacheStageOps)(struct __vkDevice *device);
    /* 59: views of the command buffer's current subpass or rendering (1
     * outside multiview): a query or timestamp inside it takes that many
     * consecutive queries. */
    uint32_t (*viewCount)(struct __vkCommandBuffer *cb);
} __vkChipFuncTable;

/* What the chip can name of a resident format (bits of slot 53's result). */
/* The texture unit has a format row for it: it can be sampled. */
#define __VK_CHIP_FORMAT_SAMPLED 0x1u
/* The format it is read as by the texture unit (itself, or one of the same
 * bits in another order) has a row: it can be a blit source. */
#define __VK_CHIP_FORMAT_READ_AS_SAMPLED 0x2u
/* It has an image format word: texel buffers and storage read it. */
#define __VK_CHIP_FORMAT_IMAGE_WORD 0x4u
/* Without a word of its own, a uniform texel buffer still reads it through
 * the word of another format of the same bits, unpacked by the program. */
#define __VK_CHIP_FORMAT_TEXEL_READ_AS 0x8u

#define __VK_CHIP_SLOT_COUNT 60u
static_assert(sizeof(__vkChipFuncTable) == __VK_CHIP_SLOT_COUNT * sizeof(void *),
              "one pointer per slot");

/* The chip layer's generic entries: the template every device's table is
 * copied from. Device creation never writes it; a device's chip variants
 * go into that device's own copy. */
extern __vkChipFuncTable __vkChipTable;

/* Fills the device's own table for its 3D row and points the device at it. */
void __vki_BindChipTable(struct __vkDevice *device);

/* Binds the device's table and builds its chip module (slot 0). */
VkResult __vkInitilizeChipModule(struct __vkPhysicalDevice *physicalDevice,
                                 struct __vkDevice *device);

#endif
