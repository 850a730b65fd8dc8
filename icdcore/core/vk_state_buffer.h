/* State buffers: the chain of fixed-capacity blocks that hold a command
 * buffer's GPU command words, with one GPU-mask byte per word pair in pools
 * of multi-GPU devices, and the reserve/commit protocol through which every
 * word is written (the device's __vkCmdBufferOps). Lifecycle: the command
 * buffer creates its first state buffer, reservations add more on demand;
 * reset clears or frees them, freeing the command buffer frees the chain. */
#ifndef VK_STATE_BUFFER_H
#define VK_STATE_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include <vulkan/vulkan.h>

#include "gpu_hw.h"

struct __vkCommandBuffer;
struct __vkCommandPool;
struct __vkDevice;

/* Bytes of one word buffer (40,448 words) and of its GPU-mask buffer (one
 * byte per two words). A single reservation must fit in one word buffer. */
#define __VK_STATE_BUFFER_BYTES 161792u
#define __VK_STATE_MASK_BYTES 20224u
/* Colour-value fix-up records one state buffer holds. */
#define __VK_STATE_FIXUPS 1024u
/* Pipe select to the 3D pipe, written before the first words after begin. */
#define __VK_PIPE_SELECT_3D                                                                        \
    (HW_CMD_LOAD_STATE_HEADER | 1u << HW_CMD_LOAD_STATE_COUNT__SHIFT | HW_FE_PIPE_SELECT)
#define __VK_PIPE_UNKNOWN (-1)
#define __VK_PIPE_3D 0
/* Pad word of a state load with an even register count. */
#define __VK_STATE_FILLER HW_FILLER

/* A recorded colour value that submission refreshes from the image's
 * current clear value (fields as submission reads them). */
typedef struct __vkClearValueFixup {
    uint32_t value[2];
    uint32_t *location[2]; /* word pairs inside the state buffer's words */
    uint32_t reg[2];       /* register numbers of the two values (u16) */
    uint32_t kind;         /* 1 to 6 */
    uint32_t key;          /* image-level target key */
    uint32_t mode;         /* 1, 2 or 3 */
    uint32_t reserved;
    uint32_t *mode3Location[2];
    uint32_t mode3Reg[2];
} __vkClearValueFixup;

typedef struct __vkStateBuffer {
    uint32_t *words;   /* NULL until the first reservation into this block */
    uint32_t capacity; /* bytes of words, 0 until they exist */
    uint32_t used;     /* bytes written */
    int32_t pipe;      /* pipe the words leave selected: -1 unknown, 0 3D */
    uint32_t executeRecordCount;
    __vkClearValueFixup fixups[__VK_STATE_FIXUPS];
    uint32_t fixupCount;
    uint8_t *mask; /* GPU-mask bytes; only in pools of multi-GPU devices */
    uint32_t maskCapacity;
    uint32_t maskUsed;
    struct __vkStateBuffer *next;
} __vkStateBuffer;

/* The device's writer table: the chip layer writes every command word
 * through it. */
typedef struct __vkCmdBufferOps {
    /* Reserves n words of cb: *words and *mask point where they go (mask
     * NULL without a mask buffer); both NULL when nothing could be reserved
     * (n 0, a reservation already open, no memory, n above one block). */
    void (*acquire)(struct __vkCommandBuffer *cb, uint32_t n, uint32_t **words, uint8_t **mask);
    /* Commits the n words (n / 2 mask bytes) written since acquire. */
    void (*release)(struct __vkCommandBuffer *cb, uint32_t n);
} __vkCmdBufferOps;

extern const __vkCmdBufferOps __vkDefaultCmdBufferOps;

/* Slot 0 and slot 1 of __vkDefaultCmdBufferOps. */
void __vk_CmdAquireBuffer(struct __vkCommandBuffer *cb, uint32_t n, uint32_t **words,
                          uint8_t **mask);
void __vk_CmdReleaseBuffer(struct __vkCommandBuffer *cb, uint32_t n);
/* Writes one state load of count values at address (flag: the fixed-point
 * bit) through the device's writer table. VK_ERROR_OUT_OF_HOST_MEMORY when
 * nothing could be reserved. */
VkResult __vk_CmdAquireBufferAndLoadHWStates(struct __vkCommandBuffer *cb, uint32_t address,
                                             uint32_t flag, uint32_t count, const uint32_t *values);
/* Moves on to a whole state buffer that the caller fills later (marked
 * full); NULL when a block cannot be allocated. */
__vkStateBuffer *__vk_AppendNewStateBuffer(struct __vkCommandBuffer *cb);

/* Pool-scope allocations (command scope, alignment 8) through the pool's
 * callbacks; freeing NULL does nothing. */
void *__vki_PoolAlloc(struct __vkCommandPool *pool, size_t bytes);
void __vki_PoolFree(struct __vkCommandPool *pool, void *p);

/* A new empty state buffer from the pool (no word buffer yet); NULL when
 * out of memory. */
__vkStateBuffer *__vki_NewStateBuffer(struct __vkCommandPool *pool);
/* Clears one block for reuse: used 0, pipe -1, counts 0. */
void __vki_ClearStateBuffer(__vkStateBuffer *sb);
/* Frees a block with its word and mask buffers (NULL is ignored). */
void __vki_FreeStateBuffer(struct __vkCommandPool *pool, __vkStateBuffer *sb);
/* Reset of a command buffer's chain: every block cleared, and with release
 * every block after the first freed; the first becomes current. */
void __vki_ResetStateBuffers(struct __vkCommandBuffer *cb, int release);

/* Deferred fix-ups of a secondary command buffer (kinds: 0 deferred clear,
 * 1 scissor, 2 render target, 3 destination-read info; records as
 * vk_cmd_execute.h says). They live until the secondary is reset or freed:
 * every execution completes its own copy of the words. */
typedef struct __vkPatchNode {
    struct __vkPatchNode *next;
    void *data; /* allocated through the device callbacks; freed with the node */
    uint32_t kind;
} __vkPatchNode;
/* 0, or -1 when the node cannot be allocated (data then stays the caller's). */
int32_t __vk_AddPatchNodeToCommandBuffer(struct __vkCommandBuffer *cb, uint32_t kind, void *data);
/* Frees every pending patch node with its data. */
void __vki_FreePatchNodes(struct __vkCommandBuffer *cb);

/* A secondary executed by a primary: its words were copied into the
 * primary's, starting usedBytes into the state buffer current then. */
typedef struct __vkExecuteRecord {
    struct __vkCommandBuffer *primary;
    struct __vkCommandBuffer *secondary;
    uint32_t usedBytes; /* of the primary's current state buffer */
    int32_t pipe;
    struct __vkExecuteRecord *next;
} __vkExecuteRecord;
void __vki_FreeExecuteRecords(struct __vkCommandBuffer *cb);

/* Copies the command buffer's staged words (and mask bytes) into its state
 * buffers and empties the staging; VK_ERROR_OUT_OF_HOST_MEMORY when nothing
 * could be reserved (the staged words then stay). */
VkResult __vki_CommitStagedWords(struct __vkCommandBuffer *cb);

/* Makes the block the next words go to able to take count more clear-value
 * records: when the current block's table cannot, the words move on to the
 * next block. VK_ERROR_OUT_OF_HOST_MEMORY when no block can take them or a
 * new block cannot be made. Called before the words are acquired. */
VkResult __vki_RoomForFixups(struct __vkCommandBuffer *cb, uint32_t count);
/* Stages the chip's flush words for mask and commits the staging; 0 or the
 * failure of chip slot 44 (staged words left in place). */
VkResult __vki_FlushCache(struct __vkDevice *device, struct __vkCommandBuffer *cb, uint32_t mask);

#endif
