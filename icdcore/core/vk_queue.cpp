/* Queue objects: creation with the device, lookup by family and index, and
 * destruction with the device. */
#include "vk_queue.h"

#include <cstddef>
#include <cstring>

#include "gpu_hw.h"
#include "kal_os.h"
#include "vk_chip_table.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_instance.h"
#include "vk_physical_device.h"
#include "vk_sync.h"

// Feeds the kernel driver with command words and events from a ring of memory nodes that each
// queue owns. A caller reserves room with __vk_QueueGetSpace, writes its words and reports the
// bytes used to __vk_QueueReleaseSpace; __vk_QueueCommit then closes that range with the chip
// layer's words and submits it together with the pending events. A node without room is left with
// its own signal queued, and getNode takes it again once that signal is set. Offsets, free lists
// and pending events live in the queue and no lock is taken here, so calls on one queue must not
// overlap.
VkResult __vki_CheckQueueCreateInfos(uint32_t count, const VkDeviceQueueCreateInfo *infos) {
    // A count of zero is accepted even with a NULL array.
    if (count > __VK_QUEUE_FAMILY_COUNT || (count != 0 && infos == nullptr))
        return VK_ERROR_INITIALIZATION_FAILED;
    for (uint32_t i = 0; i < count; ++i) {
        const VkDeviceQueueCreateInfo &q = infos[i];
        // The priority array must exist because makeQueue reads one entry of it for each queue.
        if (q.queueFamilyIndex >= __VK_QUEUE_FAMILY_COUNT || q.queueCount == 0 ||
            q.queueCount > __VK_QUEUES_PER_FAMILY || q.pQueuePriorities == nullptr)
            return VK_ERROR_INITIALIZATION_FAILED;
        // The device holds one queue array per family, so a second entry for the same family would
        // replace the first array and its count.
        for (uint32_t k = 0; k < i; ++k)
            if (infos[k].queueFamilyIndex == q.queueFamilyIndex)
                return VK_ERROR_INITIALIZATION_FAILED;
    }
    return VK_SUCCESS;
}

namespace {

/* Largest number of GPUs whose commit records one commit chains. */
constexpr uint32_t kMaxCommitCores = 8;
/* Ring nodes are command memory; the values the kernel expects with it. */
constexpr uint32_t kCommandMemoryType = 16;
constexpr uint32_t kAnyPool = 1;
constexpr uint32_t kNodeLockOptions = 3;
constexpr uint32_t kNodeUnlockOptions = 12;
// __vk_QueueCommit copies a whole record into the request with memcpy, so the two sizes must
// agree.
static_assert(sizeof(hw_rec_commit_record) == sizeof(((hw_req_commit *)nullptr)->record),
              "the first commit record lies inside the commit request");
// The pending list is handed over as the address of its first record, so the kernel walks these
// structures in place and their layout is part of the interface.
static_assert(offsetof(__vkEventRecord, type) == HW_REC_EVENT_TYPE_OFFSET &&
                  offsetof(__vkEventRecord, payload) == HW_REC_EVENT_PAYLOAD_OFFSET &&
                  sizeof(__vkEventRecord) == HW_REC_EVENT_SIZE,
              "event records as the kernel reads them");
// __vk_QueueAppendEvent copies the full payload size from its source; a smaller signal payload
// would make it read past the end.
static_assert(sizeof(hw_rec_signal_payload) == sizeof(((__vkEventRecord *)nullptr)->payload),
              "a signal event's payload fills the record's");

// Works by masking, so a must be a power of two: alignUp(70, 64) is 128.
uint32_t alignUp(uint32_t v, uint32_t a) {
    return (v + a - 1) & ~(a - 1);
}

bool feature(const __vkDevice *dev, hw_feature bit) {
    return qxChipFlag(dev->row3d, bit) != 0;
}

const __vkInstance *instanceOf(const __vkDevice *dev) {
    return dev->physicalDevice != nullptr ? dev->physicalDevice->instance : nullptr;
}

// Combined mode with a single context counts as not combined, so such a device takes the plain
// one-record commit path.
bool combined(const __vkDevice *dev) {
    const __vkInstance *inst = instanceOf(dev);
    return inst != nullptr && inst->multiGpuMode == __VK_MGPU_COMBINED && dev->contextCount > 1;
}

/* The core a queue's commits go to. */
uint32_t coreOf(const __vkQueue *q) {
    const __vkDevice *dev = q->device;
    const __vkInstance *inst = instanceOf(dev);
    // Core 0 carries the control call here. The GPUs that run a combined commit are named by its
    // core mask and its chained records.
    if (combined(dev))
        return 0;
    /* With one physical device per GPU, the GPU of the physical device the
     * queue's device index names (contexts are opened in that order). */
    if (inst != nullptr && inst->multiGpuMode == __VK_MGPU_MULTI_DEVICE)
        return q->deviceIndex < dev->contextCount ? dev->contextCores[q->deviceIndex]
                                                  : q->deviceIndex;
    return dev->contextCount != 0 ? dev->contextCores[0] : 0;
}

/* The device's kernel context id on a core (the first context otherwise). */
uint32_t contextIdOf(const __vkDevice *dev, uint32_t core) {
    for (uint32_t i = 0; i < dev->contextCount; ++i)
        if (dev->contextCores[i] == core)
            return dev->contextIds[i];
    return dev->contextCount != 0 ? dev->contextIds[0] : 0;
}

uint32_t engineCode(const __vkQueue *q) {
    return q->familyIndex == 1 ? 1u : 0u;
}

// Declared ahead because createNode uses it to undo a partly built node.
void destroyNode(__vkQueue *q, __vkCMDBUF *node);

VkResult releaseMemory(const __vkDevice *dev, uint32_t handle) {
    hw_req_release_vidmem release{};
    release.command = HW_REQ_RELEASE_VIDMEM_CODE;
    release.kernel_context = dev->kernelContext;
    release.handle = handle;
    return __vk_DeviceControl(&release, 0, HW_REQ_RELEASE_VIDMEM_IN_SIZE,
                              HW_REQ_RELEASE_VIDMEM_OUT_SIZE);
}

/* Releases the node's video memory (unlock, bottom-half unlock, release),
 * stopping at the first failure: the memory then stays allocated. */
bool releaseNodeMemory(const __vkDevice *dev, __vkCMDBUF *node) {
    // A zero CPU address means that no locked memory is held, which is the state of a node whose
    // allocation or lock failed.
    if (node->cpuAddress == 0)
        return true;
    hw_req_unlock_vidmem unlock{};
    unlock.command = HW_REQ_UNLOCK_VIDMEM_CODE;
    unlock.kernel_context = dev->kernelContext;
    unlock.handle = node->handle;
    unlock.type = kCommandMemoryType;
    unlock.options = kNodeUnlockOptions;
    if (__vk_DeviceControl(&unlock, 0, HW_REQ_UNLOCK_VIDMEM_IN_SIZE,
                           HW_REQ_UNLOCK_VIDMEM_OUT_SIZE) != VK_SUCCESS)
        return false;
    hw_req_bottom_half_unlock bottom{};
    bottom.command = HW_REQ_BOTTOM_HALF_UNLOCK_CODE;
    bottom.kernel_context = dev->kernelContext;
    bottom.handle = node->handle;
    bottom.type = kCommandMemoryType;
    if (__vk_DeviceControl(&bottom, 0, HW_REQ_BOTTOM_HALF_UNLOCK_IN_SIZE,
                           HW_REQ_BOTTOM_HALF_UNLOCK_OUT_SIZE) != VK_SUCCESS)
        return false;
    if (releaseMemory(dev, node->handle) != VK_SUCCESS)
        return false;
    // Cleared after all three calls have succeeded, so a repeated release does nothing.
    node->cpuAddress = 0;
    return true;
}

/* Allocates and locks the node's memory, halving the size while the
 * kernel lacks memory and the size is above 4096 bytes. */
VkResult allocateNodeMemory(__vkQueue *q, __vkCMDBUF *node, uint32_t size) {
    const __vkDevice *dev = q->device;
    hw_req_allocate_vidmem alloc{};
    for (;;) {
        // The kernel's answer comes back in this same structure, so each attempt starts from a
        // fresh request.
        alloc = hw_req_allocate_vidmem{};
        alloc.command = HW_REQ_ALLOCATE_VIDMEM_CODE;
        alloc.kernel_context = dev->kernelContext;
        alloc.bytes = size;
        alloc.alignment = q->align;
        alloc.type = kCommandMemoryType;
        alloc.pool = kAnyPool;
        const VkResult r = __vk_DeviceControl(&alloc, 0, HW_REQ_ALLOCATE_VIDMEM_IN_SIZE,
                                              HW_REQ_ALLOCATE_VIDMEM_OUT_SIZE);
        if (r == VK_SUCCESS)
            break;
        // Lack of memory is the one failure worth a smaller attempt. A 32768-byte request can thus
        // end at 16384, 8192 or 4096 bytes; a failure at 4096 is returned.
        if (r != VK_ERROR_OUT_OF_HOST_MEMORY || size <= __VK_QUEUE_NODE_MIN)
            return r;
        size /= 2;
    }
    // Records the size obtained, which may be less than the size asked for; the sub-nodes are made
    // to match it.
    node->size = size;
    node->handle = alloc.handle;
    hw_req_lock_vidmem lock{};
    lock.command = HW_REQ_LOCK_VIDMEM_CODE;
    lock.kernel_context = dev->kernelContext;
    lock.handle = node->handle;
    lock.cacheable = 0;
    lock.options = kNodeLockOptions;
    const VkResult r =
        __vk_DeviceControl(&lock, 0, HW_REQ_LOCK_VIDMEM_IN_SIZE, HW_REQ_LOCK_VIDMEM_OUT_SIZE);
    // The memory has to be released here: cpuAddress is still zero, so destroyNode would take the
    // node as holding none.
    if (r != VK_SUCCESS) {
        (void)releaseMemory(dev, node->handle);
        return r;
    }
    node->gpuAddress = lock.gpu_address;
    node->cpuAddress = lock.cpu_address;
    node->startReserve = q->startReserve;
    node->endReserve = q->endReserve;
    // A provisional value. resetNode subtracts the queue's reserves before the node is written to.
    node->freeBytes = size;
    return VK_SUCCESS;
}

/* A new node of size bytes; main nodes get a set signal and their
 * sub-nodes. NULL on any failure (nothing left behind). */
__vkCMDBUF *createNode(__vkQueue *q, uint32_t size, bool subNode) {
    void *mem = nullptr;
    if (qxFAILED(qxoOS_AllocateSharedMemory(nullptr, sizeof(__vkCMDBUF), &mem)) || mem == nullptr)
        return nullptr;
    // The zeroed record lets destroyNode tell, at any point of a failed creation, which parts
    // exist.
    std::memset(mem, 0, sizeof(__vkCMDBUF));
    __vkCMDBUF *node = static_cast<__vkCMDBUF *>(mem);
    node->magic = __VK_CMDBUF_MAGIC;
    node->one = 1;
    // Sub-nodes get no signal, as they never enter the ring and are reused together with their
    // main node.
    if (!subNode) {
        /* A new node is free: its signal starts set. */
        if (qxFAILED(qxoOS_CreateSignal(nullptr, 0, &node->signal)) ||
            qxFAILED(qxoOS_Signal(nullptr, node->signal, 1))) {
            destroyNode(q, node);
            return nullptr;
        }
    }
    if (allocateNodeMemory(q, node, size) != VK_SUCCESS) {
        destroyNode(q, node);
        return nullptr;
    }
    if (!subNode && q->subNodeCount != 0) {
        const VkAllocationCallbacks &a = q->device->allocator;
        const size_t bytes = sizeof(__vkCMDBUF *) * q->subNodeCount;
        node->subNodes = static_cast<__vkCMDBUF **>(
            a.pfnAllocation(a.pUserData, bytes, 8, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE));
        if (node->subNodes == nullptr) {
            destroyNode(q, node);
            return nullptr;
        }
        // The cleared array and the count set before the loop let destroyNode walk a half-filled
        // array, since it ignores NULL entries.
        std::memset(static_cast<void *>(node->subNodes), 0, bytes);
        node->subNodeCount = q->subNodeCount;
        for (uint32_t i = 0; i < q->subNodeCount; ++i) {
            // Asks for the main node's actual size, which may have been halved, rather than the
            // size passed in.
            node->subNodes[i] = createNode(q, node->size, true);
            /* Every copy must hold the main node's words. */
            if (node->subNodes[i] == nullptr || node->subNodes[i]->size != node->size) {
                destroyNode(q, node);
                return nullptr;
            }
        }
    }
    return node;
}

// Takes the node apart from its memory to its sub-nodes, signal and record. A failed release or
// signal destruction ends the sequence, so the record is not freed while it still describes
// something held.
void destroyNode(__vkQueue *q, __vkCMDBUF *node) {
    if (node == nullptr)
        return;
    if (!releaseNodeMemory(q->device, node))
        return;
    if (node->subNodes != nullptr) {
        for (uint32_t i = 0; i < node->subNodeCount; ++i)
            destroyNode(q, node->subNodes[i]);
        const VkAllocationCallbacks &a = q->device->allocator;
        a.pfnFree(a.pUserData, node->subNodes);
        node->subNodes = nullptr;
    }
    if (node->signal != nullptr && qxFAILED(qxoOS_DestroySignal(nullptr, node->signal)))
        return;
    qxoOS_FreeSharedMemory(nullptr, node);
}

// Makes the whole node writable again. The free count leaves out every reserve, so a 32768-byte
// node with a total reserve of 200 offers 32568 bytes.
void resetNode(const __vkQueue *q, __vkCMDBUF *node) {
    node->start = 0;
    node->writeOffset = q->startReserve;
    node->freeBytes = node->size - q->totalReserve;
}

/* Makes the next node of the ring current, growing the ring while its
 * nodes are busy and the limit allows; waits for the node to be free. */
int32_t getNode(__vkQueue *q) {
    // The next node in the ring is the one used longest ago, hence the likeliest to be free.
    // Before the first use there is no current node and the search starts at the ring's head.
    __vkCMDBUF *candidate = q->current != nullptr ? q->current->next : q->ringHead;
    q->current = candidate;
    bool free = false;
    if (candidate != nullptr)
        free = qxoOS_WaitSignal(nullptr, candidate->signal, 0) == qxSTATUS_OK;
    // A node limit of zero means no limit. At the limit the code falls through to the blocking
    // wait on the busy candidate.
    if (!free && (q->nodeLimit == 0 || q->nodeCount < q->nodeLimit)) {
        __vkCMDBUF *node = createNode(q, q->nodeSize, false);
        if (node == nullptr)
            return -1;
        if (candidate == nullptr) {
            node->prev = node->next = node;
            q->ringHead = node;
        } else {
            // The new node goes between the node just left and the busy candidate, so the ring
            // stays in order of use. With nodes A and B, B just left and A busy, the order becomes
            // B, new, A.
            node->prev = candidate->prev;
            node->next = candidate;
            candidate->prev->next = node;
            candidate->prev = node;
        }
        q->current = node;
        ++q->nodeCount;
        free = false; /* its signal is set: the wait below takes it */
    }
    /* A successful poll has consumed the auto-reset signal already:
     * waiting again would never return. */
    if (!free && qxFAILED(qxoOS_WaitSignal(nullptr, q->current->signal, qxINFINITE)))
        return -1;
    resetNode(q, q->current);
    return 0;
}

// Puts the whole pending list in front of the free list by linking its tail, without walking it.
// Called after a successful commit; after a failed one the events stay pending for the next try.
void recycleEvents(__vkQueue *q) {
    if (q->pendingHead != nullptr) {
        q->pendingTail->next = q->freeEvents;
        q->freeEvents = q->pendingHead;
    }
    q->pendingHead = q->pendingTail = nullptr;
    q->pendingCount = 0;
}

// Submits the pending events without any command words. An empty list succeeds without a kernel
// call.
VkResult eventCommit(__vkQueue *q) {
    if (q->pendingCount == 0)
        return VK_SUCCESS;
    hw_req_event_commit req{};
    req.command = HW_REQ_EVENT_COMMIT_CODE;
    req.engine = engineCode(q);
    req.commit_flag = q->commitFlag;
    req.kernel_context = q->device->kernelContext;
    req.events = reinterpret_cast<uint64_t>(q->pendingHead);
    const uint32_t core = coreOf(q);
    req.core_mask = 1u << core;
    const VkResult r =
        __vk_DeviceControl(&req, core, HW_REQ_EVENT_COMMIT_IN_SIZE, HW_REQ_EVENT_COMMIT_OUT_SIZE);
    if (r != VK_SUCCESS)
        return r;
    recycleEvents(q);
    return VK_SUCCESS;
}

/* Lets a chip slot write its commit words at the aligned write offset. */
VkResult appendChipWords(__vkQueue *q, __vkCMDBUF *node, bool barrier) {
    __vkDevice *dev = q->device;
    // The chip slot writes straight into the node's mapped memory. Room for its words was set
    // aside as flushReserve when the queue was initialised, which is why freeBytes is not
    // consulted here.
    node->writeOffset = alignUp(node->writeOffset, q->align);
    uint32_t *cursor =
        reinterpret_cast<uint32_t *>(static_cast<uintptr_t>(node->cpuAddress) + node->writeOffset);
    uint32_t count = 0;
    const VkResult r = barrier
                           ? dev->chipTable->setMultiGpuSync(dev, &cursor, &count)
                           : dev->chipTable->flushCache(dev, &cursor, &count, HW_CACHE_MASK_ALL);
    if (r != VK_SUCCESS)
        return r;
    // The slot counts 32-bit words, the offset counts bytes.
    node->writeOffset += 4 * count;
    return VK_SUCCESS;
}

/* One commit record, not yet chained. */
hw_rec_commit_record commitRecord(const __vkQueue *q, const __vkCMDBUF *node, uint32_t core,
                                  bool withEvents, bool multi, bool mainNode) {
    const __vkDevice *dev = q->device;
    hw_rec_commit_record rec{};
    rec.core = core;
    rec.context_id = contextIdOf(dev, core);
    // In a combined commit just the first record carries the events, so a signal is not submitted
    // once per GPU.
    if (withEvents)
        rec.events = reinterpret_cast<uint64_t>(q->pendingHead);
    rec.node_handle = node->handle;
    rec.gpu_address = node->gpuAddress;
    rec.cpu_address = node->cpuAddress;
    rec.start = node->start;
    // The range runs from the start reserve through the end reserve: start 0, write offset 256 and
    // an end reserve of 8 give 264 bytes.
    rec.bytes = node->writeOffset + q->endReserve - node->start;
    rec.start_reserve = q->startReserve;
    rec.end_reserve = q->endReserve;
    // Stays 0 for a single-GPU commit and for a record that describes a copy in a sub-node.
    rec.main_core = multi && mainNode ? core : 0u;
    rec.node_value0 = node->commitValue92;
    rec.node_value1 = node->commitValue96;
    rec.local_memory = q->localMemory;
    return rec;
}

} // namespace

uint32_t __vki_SignalEventFlag(const __vkDevice *dev) {
    return 4u + (feature(dev, HW_FEATURE_BLT_ENGINE) ? 1u : 0u);
}

namespace {

/* Fills, initialises and gives an idle signal to one queue or sub-queue
 * (a sub-queue has no loader magic: the application never sees it). */
VkResult makeQueue(__vkDevice *dev, __vkQueue *queue, const VkDeviceQueueCreateInfo &info,
                   uint32_t index, uint32_t deviceIndex) {
    queue->loaderMagic = deviceIndex == 0 ? __VK_LOADER_MAGIC : 0u;
    queue->tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_QUEUE;
    queue->device = dev;
    queue->flags = info.flags;
    queue->familyIndex = info.queueFamilyIndex;
    // Copies the float's four bytes as they are, without converting the value. Sub-queues pass the
    // same index and so share their queue's priority.
    std::memcpy(&queue->priorityBits, &info.pQueuePriorities[index], 4);
    queue->deviceIndex = deviceIndex;
    queue->primary = 1;
    // Must follow the assignment of familyIndex, which decides the size of the end reserve. The
    // idle signal comes last, and destroyQueue takes its presence as the sign of a queue that can
    // be waited on.
    VkResult r = __vki_QueueInitialize(dev, queue);
    if (r == VK_SUCCESS && qxFAILED(qxoOS_CreateSignal(nullptr, 0, &queue->idleSignal)))
        r = VK_ERROR_OUT_OF_HOST_MEMORY;
    return r;
}

/* Multi-device mode: one sub-queue per further physical device. */
VkResult makeSubQueues(__vkDevice *dev, __vkQueue *queue, const VkDeviceQueueCreateInfo &info,
                       uint32_t index) {
    const __vkInstance *inst = instanceOf(dev);
    if (inst == nullptr || inst->multiGpuMode != __VK_MGPU_MULTI_DEVICE || dev->multiDevice == 0)
        return VK_SUCCESS;
    // The queue itself serves device index 0, so a group of three devices needs two sub-queues,
    // with device indices 1 and 2.
    const uint32_t n = dev->groupDeviceCount - 1;
    const VkAllocationCallbacks &a = dev->allocator;
    const size_t bytes = sizeof(__vkQueue) * n;
    void *mem = a.pfnAllocation(a.pUserData, bytes, 8, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
    if (mem == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memset(mem, 0, bytes);
    // Attached to the queue before any of them is initialised, so that __vk_DestroyDeviceQueues
    // finds the array after a failure in the loop.
    queue->subQueues = static_cast<__vkQueue *>(mem);
    queue->subQueueCount = n;
    // Replaces the 1 that makeQueue stored; the sub-queues made below keep theirs.
    queue->primary = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const VkResult r = makeQueue(dev, &queue->subQueues[k], info, index, k + 1);
        if (r != VK_SUCCESS)
            return r;
    }
    return VK_SUCCESS;
}

/* Waits a queue idle and frees its ring, event chunks and signal (not the
 * queue record itself). */
void destroyQueue(__vkQueue *q) {
    /* Wait for the GPU before its memory goes. */
    if (q->idleSignal != nullptr)
        (void)__vk_QueueCommitEvents(q, 1);
    // Unlinks the head on each turn, and the ring ends when a node is its own successor. The
    // successor is read before destroyNode, which may free the record.
    while (q->ringHead != nullptr) {
        __vkCMDBUF *node = q->ringHead;
        q->ringHead = node->next != node ? node->next : nullptr;
        node->prev->next = node->next;
        node->next->prev = node->prev;
        destroyNode(q, node);
    }
    q->current = nullptr;
    q->nodeCount = 0;
    // Event records live inside these chunks, so the free and pending lists are dead once this
    // loop has run.
    for (__vkEventChunk *chunk = q->chunks; chunk != nullptr;) {
        __vkEventChunk *previous = chunk->previous;
        qxoOS_FreeSharedMemory(nullptr, chunk);
        chunk = previous;
    }
    q->chunks = nullptr;
    if (q->idleSignal != nullptr)
        qxoOS_DestroySignal(nullptr, q->idleSignal);
    q->idleSignal = nullptr;
    if (q->joinAllocated != 0)
        __vk_FreeHwFence(q->device, q->joinSlot);
    q->joinAllocated = 0;
}

} // namespace

// Expects infos that passed __vki_CheckQueueCreateInfos, since the family index is used as an
// array index unchecked. Any failure destroys the queues of all families made so far.
VkResult __vk_CreateDeviceQueues(__vkDevice *dev, uint32_t count,
                                 const VkDeviceQueueCreateInfo *infos) {
    const VkAllocationCallbacks &a = dev->allocator;
    dev->queueCreateInfoCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        const VkDeviceQueueCreateInfo &q = infos[i];
        const size_t bytes = sizeof(__vkQueue) * q.queueCount;
        void *mem = a.pfnAllocation(a.pUserData, bytes, 8, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
        if (mem == nullptr) {
            __vk_DestroyDeviceQueues(dev);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        std::memset(mem, 0, bytes);
        __vkQueue *queues = static_cast<__vkQueue *>(mem);
        // The zeroed array and its count are published before the first queue is initialised, so
        // cleanup can walk the array; an untouched entry has no signal, ring or chunks to release.
        dev->queues[q.queueFamilyIndex] = queues;
        dev->queueCounts[q.queueFamilyIndex] = q.queueCount;
        for (uint32_t k = 0; k < q.queueCount; ++k) {
            VkResult r = makeQueue(dev, &queues[k], q, k, 0);
            if (r == VK_SUCCESS)
                r = makeSubQueues(dev, &queues[k], q, k);
            if (r != VK_SUCCESS) {
                __vk_DestroyDeviceQueues(dev);
                return r;
            }
        }
    }
    return VK_SUCCESS;
}

VkResult __vki_QueueInitialize(__vkDevice *dev, __vkQueue *q) {
    q->pendingHead = q->pendingTail = q->freeEvents = nullptr;
    q->pendingCount = 0;
    q->align = __VK_QUEUE_ALIGN;
    q->startReserve = __VK_QUEUE_START_RESERVE;
    q->subNodeCount = 0;
    q->nodeLimit = __VK_QUEUE_NODE_LIMIT;
    q->nodeSize = __VK_QUEUE_NODE_SIZE;
    const bool multi = combined(dev);
    // The end reserve is the room kept behind the words of each commit. For family 0 on two
    // combined GPUs with a node per core it is 16 * 2 = 32 bytes, or 56 with HW_FEATURE_VARNO5.
    uint32_t e = 0;
    if (q->familyIndex == 1) {
        e = 40;
    } else if (q->familyIndex == 0) {
        if (multi) {
            const uint32_t n = dev->contextCount;
            if (feature(dev, HW_FEATURE_MGPU_NODE_PER_CORE)) {
                e = 16 * n;
            } else {
                e = 16;
                // Without that feature each further GPU runs its own copy of the words, so a main
                // node needs one sub-node less than there are contexts.
                q->subNodeCount = n - 1;
            }
        } else {
            e = 8;
        }
        if (feature(dev, HW_FEATURE_VARNO5))
            e += 24;
    }
    q->endReserve = e;
    uint32_t c = 0;
    // With a NULL cursor the slot is called just for its word count; appendChipWords calls it
    // again with a real cursor at commit time.
    VkResult r = dev->chipTable->flushCache(dev, nullptr, &c, HW_CACHE_MASK_ALL);
    if (r != VK_SUCCESS)
        return r;
    q->flushReserve = 4 * c;
    if (multi) {
        r = dev->chipTable->setMultiGpuSync(dev, nullptr, &c);
        if (r != VK_SUCCESS)
            return r;
        q->flushReserve += 4 * c;
    }
    // What a node must keep beyond the caller's words: alignment padding, both reserves and the
    // chip words. resetNode and __vk_QueueCommit measure free space against this sum.
    q->totalReserve = q->align + q->startReserve + q->endReserve + q->flushReserve;
    return VK_SUCCESS;
}

void __vk_DestroyDeviceQueues(__vkDevice *dev) {
    const VkAllocationCallbacks &a = dev->allocator;
    for (uint32_t f = 0; f < __VK_QUEUE_FAMILY_COUNT; ++f) {
        __vkQueue *queues = dev->queues[f];
        for (uint32_t k = 0; queues != nullptr && k < dev->queueCounts[f]; ++k) {
            __vkQueue *q = &queues[k];
            // The queue goes before its sub-queues because its idle wait runs through them too and
            // needs their signals and rings intact.
            destroyQueue(q);
            for (uint32_t s = 0; s < q->subQueueCount; ++s)
                destroyQueue(&q->subQueues[s]);
            // A queue without sub-queues passes NULL, which a Vulkan free callback has to accept.
            a.pfnFree(a.pUserData, q->subQueues);
            q->subQueues = nullptr;
            q->subQueueCount = 0;
        }
        if (queues != nullptr)
            a.pfnFree(a.pUserData, queues);
        // Cleared so that a second call finds nothing to destroy.
        dev->queues[f] = nullptr;
        dev->queueCounts[f] = 0;
    }
    dev->queueCreateInfoCount = 0;
}

// Reserves n bytes at an aligned address and returns where to write them, or NULL on failure.
// Nothing counts as written until __vk_QueueReleaseSpace is called, so each reservation must be
// followed by it before a commit.
void *__vk_QueueGetSpace(__vkQueue *q, uint32_t n) {
    if (q->current == nullptr && getNode(q) != 0)
        return nullptr;
    __vkCMDBUF *node = q->current;
    // With an alignment of 64, a write offset of 100 needs 28 bytes of padding, so a 40-byte
    // request takes 68 bytes and starts at 128.
    uint32_t pad = alignUp(node->writeOffset, q->align) - node->writeOffset;
    // The sum is formed in 64 bits, so a huge n cannot wrap around and appear to fit.
    if (node->freeBytes < static_cast<uint64_t>(n) + pad) {
        /* The node is left for lack of space: it becomes free again when
         * the GPU reaches this signal. */
        if (__vki_QueueAppendSignal(q, node->signal, 0) != VK_SUCCESS ||
            __vk_QueueCommit(q) != VK_SUCCESS || getNode(q) != 0)
            return nullptr;
        // The padding is computed again for the new node. If the request does not fit there
        // either, no node of this size would hold it, and moving on is pointless.
        node = q->current;
        pad = alignUp(node->writeOffset, q->align) - node->writeOffset;
        if (node->freeBytes < static_cast<uint64_t>(n) + pad) {
            qxoOS_Print("require space is too big to fit in one new CMDBUF");
            return nullptr;
        }
    }
    q->reservationLength = n + pad;
    node->reservationOffset = node->writeOffset + pad;
    node->reservation = node->cpuAddress + node->reservationOffset;
    return reinterpret_cast<void *>(static_cast<uintptr_t>(node->reservation));
}

// Closes a reservation, with m the bytes really written; the unused rest stays free.
void __vk_QueueReleaseSpace(__vkQueue *q, uint32_t m) {
    __vkCMDBUF *node = q->current;
    /* Never more than was reserved. */
    if (m > q->reservationLength)
        m = q->reservationLength;
    const uint32_t end = node->reservationOffset + m;
    // Charges the padding as well as the words. After the reservation above at 128, releasing 16
    // bytes ends at 144 and takes 44 bytes from the free count. It must precede the update of
    // writeOffset.
    node->freeBytes -= end - node->writeOffset;
    node->writeOffset = end;
    q->reservationLength = 0;
}

// Appends to the tail, so events reach the kernel in the order they were added. The payload must
// be as large as a record's payload field, because that many bytes are copied.
VkResult __vk_QueueAppendEvent(__vkQueue *q, uint32_t type, const void *payload) {
    // Records come from a free list refilled one chunk at a time. Chunks are kept until the queue
    // is destroyed, so record addresses stay valid.
    if (q->freeEvents == nullptr) {
        void *mem = nullptr;
        if (qxFAILED(qxoOS_AllocateSharedMemory(nullptr, sizeof(__vkEventChunk), &mem)) ||
            mem == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        std::memset(mem, 0, sizeof(__vkEventChunk));
        __vkEventChunk *chunk = static_cast<__vkEventChunk *>(mem);
        chunk->previous = q->chunks;
        q->chunks = chunk;
        for (uint32_t i = 0; i < __VK_QUEUE_EVENTS_PER_CHUNK; ++i) {
            chunk->records[i].next = q->freeEvents;
            q->freeEvents = &chunk->records[i];
        }
    }
    __vkEventRecord *e = q->freeEvents;
    q->freeEvents = e->next;
    // The record still points into the free list; left so, the kernel would walk on into unused
    // records.
    e->next = nullptr;
    e->type = type;
    std::memcpy(e->payload, payload, sizeof e->payload);
    if (q->pendingTail != nullptr)
        q->pendingTail->next = e;
    else
        q->pendingHead = e;
    q->pendingTail = e;
    // A full commit rather than an event commit, so words already written are submitted along with
    // the events that follow them. An error returned here comes from that commit, with the event
    // already queued.
    if (++q->pendingCount == __VK_QUEUE_EVENT_COMMIT)
        return __vk_QueueCommit(q);
    return VK_SUCCESS;
}

VkResult __vki_QueueAppendSignal(__vkQueue *q, qxSIGNAL signal, uint32_t flagWord) {
    hw_rec_signal_payload payload{};
    payload.signal = reinterpret_cast<uint64_t>(signal);
    payload.flag = flagWord;
    return __vk_QueueAppendEvent(q, __VK_EVENT_SIGNAL, &payload);
}

// Submits the words written since the last commit with all pending events, then opens the next
// range in the same node if enough room remains. A failure before or in the kernel call leaves the
// events pending.
VkResult __vk_QueueCommit(__vkQueue *q) {
    __vkCMDBUF *node = q->current;
    // An offset no further than the start reserve means that no words were written, so the events
    // go out alone.
    if (node == nullptr || node->writeOffset - node->start <= q->startReserve)
        return eventCommit(q);
    __vkDevice *dev = q->device;
    const bool multi = combined(dev);
    ++node->commitCounter;
    // The cache flush follows the caller's words, and on combined GPUs the synchronisation words
    // follow the flush.
    VkResult r = appendChipWords(q, node, false);
    if (r == VK_SUCCESS && multi)
        r = appendChipWords(q, node, true);
    if (r != VK_SUCCESS)
        return r;
    node->commitValue96 = 0;
    node->writeOffset = alignUp(node->writeOffset, q->align);

    const uint32_t core = coreOf(q);
    hw_req_commit req{};
    req.command = HW_REQ_COMMIT_CODE;
    req.engine = engineCode(q);
    req.commit_flag = q->commitFlag;
    req.kernel_context = dev->kernelContext;
    /* The first record goes into the request; the others stay here, chained
     * by host address, while the kernel reads them. */
    hw_rec_commit_record first{};
    // Indexed by GPU position, so entry 0 stays unused: that GPU's record is the separate first
    // one.
    hw_rec_commit_record more[kMaxCommitCores] = {};
    if (!multi) {
        first = commitRecord(q, node, core, true, false, true);
        req.core_mask = 1u << core;
    } else {
        const uint32_t n =
            dev->contextCount < kMaxCommitCores ? dev->contextCount : kMaxCommitCores;
        /* Every GPU executes the same words: the copies get them first. */
        const uint32_t bytes = node->writeOffset + q->endReserve - node->start;
        for (uint32_t i = 0; i < node->subNodeCount; ++i) {
            __vkCMDBUF *sub = node->subNodes[i];
            std::memcpy(
                reinterpret_cast<void *>(static_cast<uintptr_t>(sub->cpuAddress) + node->start),
                reinterpret_cast<const void *>(static_cast<uintptr_t>(node->cpuAddress) +
                                               node->start),
                bytes);
            // The copy takes over the main node's offsets so that commitRecord derives the same
            // start and length for it.
            sub->start = node->start;
            sub->writeOffset = node->writeOffset;
        }
        uint32_t mask = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // With sub-nodes each further GPU gets its own copy; without them every record
            // describes the main node itself.
            const __vkCMDBUF *described =
                (i == 0 || node->subNodeCount == 0) ? node : node->subNodes[i - 1];
            hw_rec_commit_record &rec = i == 0 ? first : more[i];
            rec = commitRecord(q, described, dev->contextCores[i], i == 0, true, described == node);
            // Links each record from the one before it. With three GPUs the chain runs from the
            // first record to more[1] and then more[2].
            if (i > 0)
                (i == 1 ? first : more[i - 1]).next = reinterpret_cast<uint64_t>(&more[i]);
            mask |= 1u << dev->contextCores[i];
        }
        req.multi_gpu = 1;
        req.core_mask = mask;
    }
    // Must come after the loop, since the chain's first link is stored in this record.
    std::memcpy(req.record, &first, sizeof first);
    r = __vk_DeviceControl(&req, core, HW_REQ_COMMIT_IN_SIZE, HW_REQ_COMMIT_OUT_SIZE);
    if (r != VK_SUCCESS)
        return r;
    // The kernel writes this value back into the request.
    q->lastCommitValue = req.commit_value;

    // The next range begins where the committed one, with its end reserve, stops.
    const uint32_t g = node->writeOffset + q->endReserve;
    // If g lies beyond the node, the unsigned subtraction wraps to a large number; the second test
    // then rejects the node.
    if (q->totalReserve < node->size - g && g + q->startReserve <= node->size) {
        node->start = g;
        node->writeOffset = g + q->startReserve;
        // Equals the size less g and the total reserve: 4096 bytes with g at 1000 and a reserve of
        // 200 leave 2896.
        node->freeBytes =
            node->size - q->align - q->endReserve - q->flushReserve - (g + q->startReserve);
    } else {
        // Marks the node as used up. The next request for space moves to another node, and a
        // commit before that sends just events because start and write offset are equal.
        node->start = node->writeOffset = node->size;
        node->freeBytes = 0;
    }
    // The value applies to a single commit and must not leak into the next one.
    q->localMemory = 0;
    recycleEvents(q);
    return VK_SUCCESS;
}

// Sends the pending events but no written words; with idle set, __vk_QueueIdle commits those words
// too and then waits.
VkResult __vk_QueueCommitEvents(__vkQueue *q, int idle) {
    const VkResult r = eventCommit(q);
    if (r != VK_SUCCESS)
        return r;
    return idle != 0 ? __vk_QueueIdle(q) : VK_SUCCESS;
}

namespace {

/* One queue's share of an idle wait: its words committed (unless a
 * commit is pending), then a signal event that the wait consumes. */
VkResult idleOne(__vkQueue *q) {
    if (q->commitPending == 0) {
        const VkResult r = __vk_QueueCommit(q);
        if (r != VK_SUCCESS)
            return r;
    }
    // Queued after the words were committed, so the signal marks their completion. If adding it
    // already triggered a commit, the event commit that follows has nothing left to send.
    VkResult r = __vki_QueueAppendSignal(q, q->idleSignal, __vki_SignalEventFlag(q->device));
    if (r == VK_SUCCESS)
        r = eventCommit(q);
    if (r != VK_SUCCESS)
        return r;
    // Waits without a time limit. The wait resets the signal, so the same one serves the next idle
    // call.
    if (qxFAILED(qxoOS_WaitSignal(nullptr, q->idleSignal, qxINFINITE)))
        return VK_ERROR_DEVICE_LOST;
    return VK_SUCCESS;
}

} // namespace

// Waits for the queue and then each sub-queue in turn; the first failure skips the rest.
VkResult __vk_QueueIdle(__vkQueue *q) {
    VkResult r = idleOne(q);
    for (uint32_t s = 0; r == VK_SUCCESS && s < q->subQueueCount; ++s)
        r = idleOne(&q->subQueues[s]);
    return r;
}

// Index 0 is the queue itself and index 1 its first sub-queue. An index past the sub-queues yields
// NULL.
__vkQueue *__vki_QueueOfDeviceIndex(__vkQueue *q, uint32_t deviceIndex) {
    if (deviceIndex == 0)
        return q;
    return deviceIndex - 1 < q->subQueueCount ? &q->subQueues[deviceIndex - 1] : nullptr;
}

VkResult __vk_QueueWaitIdle(VkQueue queue) {
    return __vk_QueueIdle(__vk_FromHandle<__vkQueue>(queue));
}

// Visits the application's queues; their sub-queues are covered inside __vk_QueueIdle. The first
// failing queue ends the wait.
VkResult __vk_DeviceWaitIdle(VkDevice device) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    for (uint32_t f = 0; f < __VK_QUEUE_FAMILY_COUNT; ++f)
        for (uint32_t k = 0; k < dev->queueCounts[f]; ++k) {
            const VkResult r = __vk_QueueIdle(&dev->queues[f][k]);
            if (r != VK_SUCCESS)
                return r;
        }
    return VK_SUCCESS;
}

namespace {

/* The queue of a family and index, or NULL for one the device did not create. */
__vkQueue *findQueue(VkDevice device, uint32_t family, uint32_t index,
                     VkDeviceQueueCreateFlags flags) {
    const __vkDevice *dev = __vk_FromHandle<const __vkDevice>(device);
    if (dev == nullptr || family >= __VK_QUEUE_FAMILY_COUNT || index >= dev->queueCounts[family])
        return nullptr;
    __vkQueue *queue = &dev->queues[family][index];
    // The flags must equal those given at creation, otherwise the queue counts as not found.
    return queue->flags == flags ? queue : nullptr;
}

} // namespace

void __vk_GetDeviceQueue(VkDevice device, uint32_t queueFamilyIndex, uint32_t queueIndex,
                         VkQueue *pQueue) {
    /* vkGetDeviceQueue only returns queues created without flags. */
    __vkQueue *queue = findQueue(device, queueFamilyIndex, queueIndex, 0);
    *pQueue = __vk_ToHandle(queue);
}

void __vk_GetDeviceQueue2(VkDevice device, const VkDeviceQueueInfo2 *pQueueInfo, VkQueue *pQueue) {
    __vkQueue *queue =
        findQueue(device, pQueueInfo->queueFamilyIndex, pQueueInfo->queueIndex, pQueueInfo->flags);
    *pQueue = __vk_ToHandle(queue);
}
