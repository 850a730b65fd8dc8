/* Queues of a logical device and their command-buffer ring. A queue owns a
 * ring of nodes, each a block of GPU video memory that the kernel executes:
 * submission reserves space in the current node, copies command words into
 * it and commits them through device control, the chip layer appending its
 * cache-flush (and multi-GPU barrier) words first. Event records (signals
 * to raise when the GPU reaches them) travel with the next commit or with
 * an event-only commit. Lifecycle: create/destroy, called by vkCreateDevice
 * and vkDestroyDevice. Queues are externally synchronised: no lock. */
#ifndef VK_QUEUE_H
#define VK_QUEUE_H

#include <stddef.h>
#include <stdint.h>

#include <vulkan/vulkan.h>

#include "kal_gpu.h"

struct __vkDevice;

/* Queue families of every physical device, and queues in the family. */
#define __VK_QUEUE_FAMILY_COUNT 1u
#define __VK_QUEUES_PER_FAMILY 1u

/* Ring node sizes and limits. */
#define __VK_QUEUE_ALIGN 8u
#define __VK_QUEUE_START_RESERVE 32u
#define __VK_QUEUE_NODE_LIMIT 8u
#define __VK_QUEUE_NODE_SIZE 0x28000u
/* Allocation falls back by halving down to this size. */
#define __VK_QUEUE_NODE_MIN 4096u
/* Pending events that force a commit of their own. */
#define __VK_QUEUE_EVENT_COMMIT 17u
#define __VK_QUEUE_EVENTS_PER_CHUNK 15u
#define __VK_EVENT_SIGNAL 21u
#define __VK_CMDBUF_MAGIC 0x42444D43u /* "CMDB" */
/* Device indices a queue spans: itself and its sub-queues. */
#define __VK_QUEUE_MAX_DEVICES 2u

/* A ring node: 152 bytes of shared memory (the layout the kernel reads). */
typedef struct __vkCMDBUF {
    uint32_t magic;
    uint32_t unused0;
    uint64_t commitCounter;
    uint32_t commitValue92; /* passed at byte 92 of the commit record */
    uint32_t commitValue96; /* passed at byte 96; cleared before each commit */
    uint32_t unused1;
    uint32_t one;          /* 1 */
    uint32_t startReserve; /* S */
    uint32_t endReserve;   /* E */
    uint32_t handle;       /* video-memory node */
    uint32_t pad0;
    uint64_t gpuAddress;
    uint64_t cpuAddress; /* 0 once released */
    uint32_t size;
    uint32_t start;       /* first byte not yet committed */
    uint32_t writeOffset; /* end of the words written */
    uint32_t freeBytes;
    uint64_t reservation; /* CPU address of the current reservation */
    uint32_t reservationOffset;
    uint8_t unused2[20];
    qxSIGNAL signal; /* auto-reset; set when the node may be reused */
    struct __vkCMDBUF *prev;
    struct __vkCMDBUF *next;
    struct __vkCMDBUF **subNodes; /* one per further GPU */
    uint32_t subNodeCount;
    uint32_t pad1;
} __vkCMDBUF;
static_assert(sizeof(__vkCMDBUF) == 152, "the kernel's node layout");

/* An event record the kernel reads through the pending list. */
typedef struct __vkEventRecord {
    struct __vkEventRecord *next;
    uint32_t type;
    uint32_t pad;
    uint8_t payload[40];
} __vkEventRecord;
static_assert(sizeof(__vkEventRecord) == 56, "the kernel's event layout");

typedef struct __vkEventChunk {
    struct __vkEventChunk *previous;
    __vkEventRecord records[__VK_QUEUE_EVENTS_PER_CHUNK];
} __vkEventChunk;
static_assert(sizeof(__vkEventChunk) == 848, "one chunk of shared memory");

typedef struct __vkQueue {
    uint64_t loaderMagic; /* __VK_LOADER_MAGIC; the loader then keeps its dispatch pointer here */
    uint32_t tag;         /* __VK_OBJECT_TAG_BASE + __VK_OBJECT_QUEUE (44012) */
    struct __vkDevice *device;
    VkDeviceQueueCreateFlags flags;
    uint32_t familyIndex;
    uint32_t priorityBits; /* the float priority's bits */
    __vkEventRecord *pendingHead;
    __vkEventRecord *pendingTail;
    __vkEventRecord *freeEvents;
    __vkEventChunk *chunks;
    uint32_t pendingCount;
    /* Reserves in bytes: alignment A, start S, end E (the kernel's), flush F
     * (the chip's commit words) and their total T. */
    uint32_t align;
    uint32_t startReserve;
    uint32_t endReserve;
    uint32_t flushReserve;
    uint32_t totalReserve;
    uint32_t subNodeCount; /* per-GPU copies of every node */
    uint32_t nodeLimit;    /* 0: no limit */
    uint32_t nodeSize;
    __vkCMDBUF *ringHead;
    __vkCMDBUF *current;
    uint32_t nodeCount;
    uint64_t lastCommitValue;
    uint32_t reservationLength;
    qxSIGNAL idleSignal; /* auto-reset */
    uint32_t commitFlag;
    uint32_t commitPending;
    uint32_t localMemory;
    /* Multi-device mode: one sub-queue per further physical device of the
     * device (device index k + 1 for sub-queue k, no loader magic), owned
     * by the main queue, which then has primary 0. */
    struct __vkQueue *subQueues;
    uint32_t subQueueCount;
    /* Multi-device mode, the join counter of the queue's device: a
     * hardware-fence slot (allocated on first use, joinSlot valid while
     * joinAllocated) whose u64 the device's GPU raises to joinValue behind
     * its words, so that another device's queue can wait for them before a
     * semaphore signal or a fence; joinPending: words arrived since the
     * last raise; joinWaited[k]: the value of device index k's counter
     * this queue last waited for. */
    uint32_t joinSlot;
    uint32_t joinAllocated;
    uint64_t joinValue;
    uint32_t joinPending;
    uint64_t joinWaited[__VK_QUEUE_MAX_DEVICES];
    uint32_t deviceIndex; /* 0: the main queue */
    uint32_t primary;     /* 1 */
} __vkQueue;

/* VK_ERROR_INITIALIZATION_FAILED for queue create infos the physical device
 * cannot satisfy (an unknown family, a family named twice, no queue or more
 * queues than the family has, a null priority array), else VK_SUCCESS. */
VkResult __vki_CheckQueueCreateInfos(uint32_t count, const VkDeviceQueueCreateInfo *infos);
/* Allocates, initialises and gives an idle signal to the queues of every
 * create info (device callbacks, device scope). A failure leaves no queue. */
VkResult __vk_CreateDeviceQueues(struct __vkDevice *device, uint32_t count,
                                 const VkDeviceQueueCreateInfo *infos);
/* Sets a queue's reserves and limits; the chip slots' failure. */
VkResult __vki_QueueInitialize(struct __vkDevice *device, __vkQueue *queue);
/* Waits every queue idle, then frees its ring, events and signal; a device
 * without queues is fine. */
void __vk_DestroyDeviceQueues(struct __vkDevice *device);

/* Reserves n bytes in the current node (taking or moving to another node
 * as needed); the CPU address, or NULL when n does not fit an empty node or
 * no node can be had. */
void *__vk_QueueGetSpace(__vkQueue *queue, uint32_t n);
/* Commits to the node the m bytes written at the reservation. */
void __vk_QueueReleaseSpace(__vkQueue *queue, uint32_t m);
/* Queues an event of type with its 40-byte payload; the 17th pending event
 * commits the queue. */
VkResult __vk_QueueAppendEvent(__vkQueue *queue, uint32_t type, const void *payload);
/* Flag word of signal events that host waits use (idle, fences): 4, plus
 * 1 on chips with flag word 6 bit 31. */
uint32_t __vki_SignalEventFlag(const struct __vkDevice *device);
/* Queues a signal event for signal with the given flag word. */
VkResult __vki_QueueAppendSignal(__vkQueue *queue, qxSIGNAL signal, uint32_t flag);
/* Commits the node's new words with the chip's commit words (or, without
 * words, only the pending events). */
VkResult __vk_QueueCommit(__vkQueue *queue);
/* Event-only commit of the pending events; then idle when idle is set. */
VkResult __vk_QueueCommitEvents(__vkQueue *queue, int idle);
/* Commits and waits until the GPU has reached everything committed: the
 * queue's, then each of its sub-queues'. */
VkResult __vk_QueueIdle(__vkQueue *queue);
/* The queue of a device index: the queue itself for 0, else its sub-queue
 * (NULL for an index the device does not span). */
__vkQueue *__vki_QueueOfDeviceIndex(__vkQueue *queue, uint32_t deviceIndex);

#endif
