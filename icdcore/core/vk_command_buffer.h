/* Command buffers and command pools. A command buffer keeps its GPU command
 * words in a chain of state buffers (vk_state_buffer.h), written only
 * through the device's __vkCmdBufferOps; draw and dispatch emission stage
 * words first in the buffer's own staging array. Lifecycle: create/destroy
 * (vkAllocateCommandBuffers / vkFreeCommandBuffers, or with the pool). */
#ifndef VK_COMMAND_BUFFER_H
#define VK_COMMAND_BUFFER_H

#include "vk_cmd_state.h"
#include "vk_device.h"
#include "vk_state_buffer.h"

struct __vkInternalResNode;
struct varno5_commandBuffer;

/* Staged words of the full object, and of the reduced object used for
 * application 50 when it allocates command buffers in large numbers. */
#define __VK_STAGED_WORDS 20481u
#define __VK_STAGED_WORDS_REDUCED 513u
/* Mask bytes of the staging array (one per two staged words). */
#define __VK_STAGED_MASK_BYTES 20224u
/* Colour-value fix-ups the staging holds before they move to a state buffer. */
#define __VK_STAGED_FIXUPS 128u
/* Bytes of push-constant data. */
#define __VK_PUSH_CONSTANT_BYTES 128u
/* Chip-layer word set at allocation and reset (last-work marker). */
#define __VK_LAST_WORK_NONE 0x7FFFFFFFu

enum __vkCommandBufferState {
    __VK_CB_INITIAL = 0,
    __VK_CB_RECORDING = 1,
    __VK_CB_EXECUTABLE = 2,
    __VK_CB_PENDING = 3
};

typedef struct __vkCommandPool {
    __vkObjectHeader header;
    uint32_t queueFamilyIndex;
    /* Callbacks of every pool-scope allocation: the pool's pAllocator or
     * the device's. */
    VkAllocationCallbacks allocator;
    VkCommandPoolCreateFlags flags;
    uint32_t commandBufferCount;
    uint32_t wordBufferCount; /* word buffers alive (statistics) */
    uint32_t maskBufferCount; /* GPU-mask buffers alive (statistics) */
    uint32_t wordBufferSize;  /* __VK_STATE_BUFFER_BYTES */
    uint32_t multiGpu;        /* 1: state buffers carry GPU-mask bytes */
    uint32_t maskBufferSize;  /* __VK_STATE_MASK_BYTES */
    struct __vkCommandBuffer *first;
    struct __vkCommandBuffer *last;
} __vkCommandPool;

/* Words of a state buffer that submission rewrites from memory: bytes
 * from the memory's CPU view at offset are copied over location each time
 * the command buffer is submitted, so that the GPU sees the memory's
 * content at submission rather than at recording. */
typedef struct __vkSubmitRefresh {
    uint32_t *location;
    const struct __vkDeviceMemory *memory;
    uint64_t offset;
    uint32_t bytes;
} __vkSubmitRefresh;

typedef struct __vkCommandBuffer {
    uint64_t loaderMagic; /* dispatchable: __VK_LOADER_MAGIC */
    uint32_t tag;         /* __VK_OBJECT_TAG_BASE + __VK_OBJECT_COMMAND_BUFFER */
    __vkDevice *device;
    uint32_t memoryId;
    __vkObjectHeader *listNext; /* the object header's list link */
    __vkCommandPool *commandPool;
    uint32_t reservedWords; /* words of the open reservation, 0 when none */
    uint32_t level;         /* VkCommandBufferLevel */
    uint32_t state;         /* __vkCommandBufferState */
    VkCommandBufferUsageFlags usage;
    __vkStateBuffer *firstStateBuffer;
    __vkStateBuffer *currentStateBuffer;
    uint32_t chainedCount; /* moves to a following state buffer since the last reset */
    __vkExecuteRecord *executeHead;
    __vkExecuteRecord *executeTail;
    struct __vkCommandBuffer *executingPrimary;
    /* Bound pipelines and the bind dirty bits (__VK_BIND_DIRTY_*). */
    struct __vkPipeline *graphicsPipeline;
    struct __vkPipeline *computePipeline;
    uint32_t bindDirty;
    /* Last-work marker of the chip layer: __VK_LAST_WORK_NONE after reset, 0
     * after a draw validation, 1 after a dispatch validation. */
    uint32_t lastWork;
    /* Set: the next draw stages a cache flush of mask 0x7 after itself. */
    uint32_t pendingFlush;
    /* Descriptor sets of the graphics (0) and compute (1) bind points. */
    __vkDescriptorState descriptors[2];
    __vkRenderPassContext pass;
    __vkDynamicState dynamic;
    __vkIndexBinding indexBinding;
    __vkVertexBindings vertexBindings;
    uint8_t pushConstants[__VK_PUSH_CONSTANT_BYTES];
    uint32_t pushConstantDirty; /* bit per 32-bit word of pushConstants */
    __vkClearValueFixup stagedFixups[__VK_STAGED_FIXUPS];
    uint32_t stagedFixupCount;
    struct __vkCommandBuffer *poolNext;
    struct varno5_commandBuffer *chip; /* chip slots 40 / 41 */
    int32_t recordedResult;
    uint32_t multiGpuRendering[2]; /* 0 and 7 after allocation and reset */
    /* Temporary buffers and images made while recording and references to
     * compute-blit programs; released by __vk_utils_checkAndDeleteResNode
     * when the command buffer is reset or freed. */
    struct __vkInternalResNode *internalResHead;
    struct __vkInternalResNode *internalResTail;
    uint32_t deviceMask; /* GPU mask written beside every word pair */
    uint8_t *stagedMask; /* __VK_STAGED_MASK_BYTES on multi-GPU devices, else NULL */
    __vkPatchNode *patchHead;
    __vkPatchNode *patchTail;
    /* Secondary begun to continue a dynamic rendering: the inherited
     * record (vk_cmd_execute.h), else NULL. */
    struct __vkInheritedRendering *inherited;
    uint32_t localMemory;          /* set by __vk_MarkLocalMemoryUsage, read by submission */
    uint32_t occlusionQueryActive; /* an occlusion query's begin was recorded, not its end */
    /* A query's end or a timestamp was recorded: the host may wait for its
     * result without a fence, so a submission of it is committed at once. */
    uint32_t makesQueriesAvailable;
    uint32_t blitInProgress; /* vkCmdBlitImage is recording its regions */
    /* Refresh records of the recorded words (pool allocator; emptied
     * with the state buffers). */
    __vkSubmitRefresh *submitRefresh;
    uint32_t submitRefreshCount;
    uint32_t submitRefreshCapacity;
    uint32_t stagedCapacity; /* words of staged[]: full or reduced object */
    uint32_t stagedCount;
    uint32_t staged[1]; /* the rest of the object: stagedCapacity words */
} __vkCommandBuffer;

/* The command pool behind a handle. */
__vkCommandPool *__vki_CommandPool(VkCommandPool pool);
/* Internal reset (flags bit 0: release the state buffers after the first). */
int32_t __vki_ResetCommandBuffer(__vkCommandBuffer *cb, VkCommandBufferResetFlags flags);
/* All GPUs of the device: bits 0 to n-1 for n cores in use. */
uint32_t __vki_AllDeviceMask(const __vkDevice *device);
void __vk_MarkLocalMemoryUsage(__vkCommandBuffer *cb, uint32_t flag);
/* Adds a refresh record (location inside one of the command buffer's
 * state buffers, bytes a multiple of 4): VK_SUCCESS, or
 * VK_ERROR_OUT_OF_HOST_MEMORY with nothing added. */
VkResult __vki_AddSubmitRefresh(__vkCommandBuffer *cb, uint32_t *location,
                                const struct __vkDeviceMemory *memory, uint64_t offset,
                                uint32_t bytes);
/* Copies every record's bytes over its words (submission). */
void __vki_ApplySubmitRefresh(const __vkCommandBuffer *cb);
/* Forgets the records (release: also frees their array). */
void __vki_ResetSubmitRefresh(__vkCommandBuffer *cb, int release);

#endif
