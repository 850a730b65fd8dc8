/* Pipeline barriers and events on the GPU (chip slots 33 to 39).
 *
 * The GPU knows no Vulkan stages or access types: a barrier ORs the access
 * masks of all its memory, buffer and image barriers, derives a few flags
 * from them and the stage masks, and turns the flags into cache flushes,
 * pixel-engine flushes and a semaphore/stall pair (or the cross-core
 * barrier in the combined multi-GPU mode). The one per-resource action is
 * the copy of an image into its shadow image. Events are 16-byte slots of
 * the device's hardware-fence memory that the GPU writes and waits on. */
#ifndef VARNO5_BARRIER_H
#define VARNO5_BARRIER_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

struct __vkCommandBuffer;

/* What one barrier needs, derived from its masks. */
typedef struct varno5_barrierFlags {
    uint32_t depthFlush;
    uint32_t colorFlush;
    uint32_t textureFlush;
    uint32_t inputFlush;
    uint32_t peFlush;
    uint32_t stall;
    uint32_t rasterStall;
    uint32_t plainSync; /* 0: the cross-core barrier instead of a pair */
} varno5_barrierFlags;

/* Flags of a vkCmdPipelineBarrier: stage masks S and D, ORed source and
 * destination access masks A and B. */
void varno5_barrierFlagsOf(const varno5_cmdEnv *env, uint32_t S, uint32_t D, uint32_t A, uint32_t B,
                           varno5_barrierFlags *out);
/* The same for the synchronization-2 form (64-bit stages, the low 32 bits
 * of the access masks). */
void varno5_barrierFlags2Of(const varno5_cmdEnv *env, uint64_t S, uint64_t D, uint32_t A,
                            uint32_t B, varno5_barrierFlags *out);
/* Words of the flags: flushes and the pair (or the cross-core barrier). */
void varno5_emitBarrier(const varno5_cmdEnv *env, const varno5_barrierFlags *flags,
                        varno5_words *w);
/* Words after the shadow-image copies: the texture flush and the pair. */
void varno5_emitShadowTail(const varno5_cmdEnv *env, uint32_t plainSync, varno5_words *w);
/* Words of an event write at slot address: the pixel-side wait for the
 * stages (when they need it), then the 64-bit store of value. */
void varno5_emitEventWrite(const varno5_cmdEnv *env, VkPipelineStageFlags2 stageMask,
                           uint32_t address, uint32_t value, varno5_words *w);

/* Chip slots 33 to 39. */
VkResult varno5_pipelineBarrier(struct __vkCommandBuffer *cb, VkPipelineStageFlags srcStageMask,
                                VkPipelineStageFlags dstStageMask,
                                VkDependencyFlags dependencyFlags, uint32_t memoryBarrierCount,
                                const VkMemoryBarrier *memoryBarriers, uint32_t bufferBarrierCount,
                                const VkBufferMemoryBarrier *bufferBarriers,
                                uint32_t imageBarrierCount,
                                const VkImageMemoryBarrier *imageBarriers);
VkResult varno5_pipelineBarrier2(struct __vkCommandBuffer *cb, const VkDependencyInfo *info);
VkResult varno5_setEvent(struct __vkCommandBuffer *cb, VkEvent event,
                         VkPipelineStageFlags stageMask, uint32_t set);
VkResult varno5_setEvent2(struct __vkCommandBuffer *cb, VkEvent event,
                          const VkDependencyInfo *info);
VkResult varno5_resetEvent2(struct __vkCommandBuffer *cb, VkEvent event,
                            VkPipelineStageFlags2 stageMask);
VkResult varno5_waitEvents(struct __vkCommandBuffer *cb, uint32_t eventCount, const VkEvent *events,
                           VkPipelineStageFlags srcStageMask, VkPipelineStageFlags dstStageMask,
                           uint32_t memoryBarrierCount, const VkMemoryBarrier *memoryBarriers,
                           uint32_t bufferBarrierCount, const VkBufferMemoryBarrier *bufferBarriers,
                           uint32_t imageBarrierCount, const VkImageMemoryBarrier *imageBarriers);
VkResult varno5_waitEvents2(struct __vkCommandBuffer *cb, uint32_t eventCount,
                            const VkEvent *events, const VkDependencyInfo *infos);

#ifdef __cplusplus
}
#endif

#endif
