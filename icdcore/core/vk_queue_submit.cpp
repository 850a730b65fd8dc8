/* Queue submission: the queue waits for the submission's semaphores (GPU
 * wait words), the words of executable command buffers are copied into the
 * queue's ring and committed, GPU words then signal the signal semaphores,
 * and a fence is signalled by an event behind everything. On a device of
 * several GPUs, semaphore signals and fences first wait for the words
 * every GPU got (joinInto). */
#include <cstring>

#include "gpu_hw.h"

#include "kal_gpu.h"

#include "qx_chip_feature.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_image_target.h"
#include "vk_instance.h"
#include "vk_physical_device.h"
#include "vk_queue.h"
#include "vk_sync.h"

static_assert(__VK_QUEUE_MAX_DEVICES == __VK_MAX_GROUP_DEVICES,
              "a queue has a join counter value for each device of a group");

namespace {

/* Command words of waits and signals. */
constexpr uint32_t loadOne(uint32_t reg) {
    return HW_CMD_LOAD_STATE_HEADER | 1u << HW_CMD_LOAD_STATE_COUNT__SHIFT |
           reg << HW_CMD_LOAD_STATE_ADDRESS__SHIFT;
}
constexpr uint32_t kWaitFrontEnd = HW_CMD_WAIT_FENCE_HEADER | HW_CMD_WAIT_FENCE_UNIT_FRONT_END
                                                                  << HW_CMD_WAIT_FENCE_UNIT__SHIFT;
constexpr uint32_t kWaitBinary = kWaitFrontEnd; /* then the slot address */
constexpr uint32_t kWaitTimeline =
    kWaitFrontEnd | HW_CMD_WAIT_FENCE_COMPARE__MASK; /* then the counter address */
constexpr uint32_t kLoadWaitHigh = loadOne(HW_FE_WAIT_HIGH);
constexpr uint32_t kLoadWaitLow = loadOne(HW_FE_WAIT_LOW);
constexpr uint32_t kLoadRsFlush = loadOne(HW_RS_FLUSH);
constexpr uint32_t kLoadCacheFlush = loadOne(HW_FE_CACHE_FLUSH);
constexpr uint32_t kLoadSemaphore = loadOne(HW_FE_SEMAPHORE);
constexpr uint32_t kStall = HW_CMD_STALL_HEADER;
constexpr uint32_t kLoadBltEnable = loadOne(HW_BLT_LOCK);
constexpr uint32_t kLoadBltCommand = loadOne(HW_BLT_FLUSH);
constexpr uint32_t kLoadWriteAddress = loadOne(HW_FE_MEM_WRITE_ADDRESS);
constexpr uint32_t kLoadWriteHigh = loadOne(HW_FE_MEM_WRITE_HIGH);
constexpr uint32_t kLoadWriteLow = loadOne(HW_FE_MEM_WRITE_LOW);
constexpr uint32_t kLoadBltWriteAddress = loadOne(HW_BLT_MEM_ADDRESS);
constexpr uint32_t kLoadBltWriteHigh = loadOne(HW_BLT_MEM_HIGH);
constexpr uint32_t kLoadBltWriteLow = loadOne(HW_BLT_MEM_LOW);
constexpr uint32_t kSelectFirstCore = HW_CMD_CHIP_SELECT_HEADER | 1u;
constexpr uint32_t kSelectAllCores = HW_CMD_CHIP_SELECT_HEADER | HW_ALL_CORES;
/* Semaphore tokens: front end to pixel engine, and front end to BLT engine. */
constexpr uint32_t kTokenPixelEngine =
    HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE << HW_FE_SEMAPHORE_TARGET__SHIFT |
    HW_FE_SEMAPHORE_SOURCE_FRONT_END << HW_FE_SEMAPHORE_SOURCE__SHIFT;
constexpr uint32_t kTokenBltEngine =
    HW_FE_SEMAPHORE_TARGET_BLT_ENGINE << HW_FE_SEMAPHORE_TARGET__SHIFT |
    HW_FE_SEMAPHORE_SOURCE_FRONT_END << HW_FE_SEMAPHORE_SOURCE__SHIFT;

constexpr uint32_t kShortHeaderBytes = 32;
constexpr uint32_t kLongHeaderBytes = 64;
constexpr uint32_t kBinarySignalBytes = 24;
/* A batch with timeline values gives its binary semaphores their binary
 * signal in the room of a timeline signal, of at least 6 words. */
static_assert(kBinarySignalBytes <= 4 * 6, "a binary signal fits a timeline signal's room");
constexpr uint32_t kBinaryWaitBytes = 8;
constexpr uint32_t kTimelineWaitBytes = 24;

bool feature(const __vkDevice *dev, hw_feature bit) {
    return qxChipFlag(dev->row3d, bit) != 0;
}

/* Several GPUs driven together (multi-GPU mode 1). */
bool combined(const __vkDevice *dev) {
    const __vkInstance *inst =
        dev->physicalDevice != nullptr ? dev->physicalDevice->instance : nullptr;
    return inst != nullptr && inst->multiGpuMode == __VK_MGPU_COMBINED && dev->contextCount > 1;
}

bool longHeader(const __vkDevice *dev) {
    return feature(dev, HW_FEATURE_BLT_ENGINE) && !feature(dev, HW_FEATURE_BLT_NO_FLUSH);
}

uint32_t headerBytes(const __vkDevice *dev) {
    return longHeader(dev) ? kLongHeaderBytes : kShortHeaderBytes;
}

uint32_t *put(uint32_t *w, uint32_t a, uint32_t b) {
    w[0] = a;
    w[1] = b;
    return w + 2;
}

/* The words that make the pixel engine (or the BLT engine) finish before a
 * signal is written. */
uint32_t *writeHeader(const __vkDevice *dev, uint32_t *w) {
    /* Depth and colour caches; the pixel-engine flush only where the BLT
     * engine does not serve every core. */
    const uint32_t f =
        hw_fe_cache_flush_depth(1) | hw_fe_cache_flush_color(1) |
        hw_fe_cache_flush_pixel_engine(feature(dev, HW_FEATURE_BLT_MULTI_CORE) ? 0u : 1u);
    if (!longHeader(dev)) {
        w = put(w, kLoadRsFlush, 1);
        w = put(w, kLoadCacheFlush, f);
        w = put(w, kLoadSemaphore, kTokenPixelEngine);
        return put(w, kStall, kTokenPixelEngine);
    }
    w = put(w, kLoadBltEnable, 1);
    w = put(w, kLoadBltCommand, 1);
    w = put(w, kLoadBltEnable, 0);
    w = put(w, kLoadCacheFlush, f);
    w = put(w, kLoadBltEnable, 1);
    w = put(w, kLoadSemaphore, kTokenBltEngine);
    w = put(w, kStall, kTokenBltEngine);
    return put(w, kLoadBltEnable, 0);
}

/* Timeline signals use the memory-write registers on chips with flag word
 * 8 bit 18; their words (c of the per-semaphore size) are then 6, or 14
 * with the BLT-engine stall before them, else 10. With several GPUs 4 more
 * words are reserved per semaphore. */
bool memoryWriteRegisters(const __vkDevice *dev) {
    return feature(dev, HW_FEATURE_PUSH_CONSTANT_WRITE);
}

uint32_t timelineSignalBytes(const __vkDevice *dev) {
    uint32_t c = memoryWriteRegisters(dev) ? (feature(dev, HW_FEATURE_BLT_ENGINE) ? 14u : 6u) : 10u;
    if (combined(dev))
        c += 4;
    return 4 * c;
}

uint32_t *writeTimelineSignal(const __vkDevice *dev, uint32_t *w, uint32_t address,
                              uint64_t value) {
    const uint32_t high = static_cast<uint32_t>(value >> 32);
    const uint32_t low = static_cast<uint32_t>(value);
    if (memoryWriteRegisters(dev)) {
        if (feature(dev, HW_FEATURE_BLT_ENGINE)) {
            w = put(w, kLoadBltEnable, 1);
            w = put(w, kLoadSemaphore, kTokenBltEngine);
            w = put(w, kStall, kTokenBltEngine);
            w = put(w, kLoadBltEnable, 0);
        }
        w = put(w, kLoadWriteAddress, address);
        w = put(w, kLoadWriteHigh, high);
        return put(w, kLoadWriteLow, low);
    }
    /* With several GPUs only the first one writes the counter's address
     * and high half. */
    const bool multi = combined(dev);
    w = put(w, kLoadBltEnable, 1);
    if (multi)
        w = put(w, kSelectFirstCore, 0);
    w = put(w, kLoadBltWriteAddress, address);
    w = put(w, kLoadBltWriteHigh, high);
    if (multi)
        w = put(w, kSelectAllCores, 0);
    w = put(w, kLoadBltWriteLow, low);
    return put(w, kLoadBltEnable, 0);
}

/* A binary semaphore's signal: 1 written into its slot. */
uint32_t *writeBinarySignal(const __vkDevice *dev, uint32_t *w, const __vkSemaphore *s) {
    w = put(w, kLoadWriteAddress, __vki_HwFenceAddress(dev, s->hwFenceIndex));
    w = put(w, kLoadWriteHigh, 0);
    return put(w, kLoadWriteLow, 1);
}

uint32_t timelineAddress(const __vkSemaphore *s) {
    return __vk_FromHandle<const __vkDeviceMemory>(s->timelineMemory)->gpuAddress;
}

VkResult writeWords(__vkQueue *q, const uint32_t *words, uint32_t bytes) {
    void *at = __vk_QueueGetSpace(q, bytes);
    if (at == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memcpy(at, words, bytes);
    __vk_QueueReleaseSpace(q, bytes);
    return VK_SUCCESS;
}

/* Copies the words of one command buffer's state buffers into the ring:
 * the blocks recording moved through, and the current one when it holds
 * words, after their memory copies and colour values are refreshed. */
VkResult copyStateBuffers(__vkQueue *q, __vkCommandBuffer *cb) {
    __vki_ApplySubmitRefresh(cb);
    __vk_ReProgramColorValueWAR(q->device, cb);
    const __vkStateBuffer *sb = cb->firstStateBuffer;
    for (uint32_t i = 0; sb != nullptr && i <= cb->chainedCount; ++i, sb = sb->next) {
        if (sb->used == 0)
            continue;
        void *at = __vk_QueueGetSpace(q, sb->used);
        if (at == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        std::memcpy(at, sb->words, sb->used);
        __vk_QueueReleaseSpace(q, sb->used);
        if (cb->localMemory != 0)
            q->localMemory = 1;
    }
    return VK_SUCCESS;
}

/* The device mask of every physical device the queue's device spans. */
uint32_t allDevices(const __vkQueue *q) {
    return (2u << q->subQueueCount) - 1u;
}

/* Whether word pair p of a block goes to device index k under deviceMask:
 * the pair's GPU-mask byte (every device without mask bytes) and the
 * submission's mask both name it. */
bool pairFor(const __vkStateBuffer *sb, uint32_t p, uint32_t k, uint32_t deviceMask) {
    const uint32_t pairMask = sb->mask != nullptr ? sb->mask[p] : 0xFFu;
    return ((pairMask & deviceMask) >> k & 1u) != 0;
}

/* Multi-device mode: each device index's queue (the queue itself for 0,
 * sub-queue k - 1 for k) gets the word pairs of the command buffer that
 * its bit selects, and is committed when it got any, so every GPU runs
 * exactly the words recorded for it. */
VkResult routeStateBuffers(__vkQueue *q, __vkCommandBuffer *cb, uint32_t deviceMask) {
    __vki_ApplySubmitRefresh(cb);
    __vk_ReProgramColorValueWAR(q->device, cb);
    for (uint32_t k = 0; k <= q->subQueueCount; ++k) {
        __vkQueue *target = __vki_QueueOfDeviceIndex(q, k);
        bool got = false;
        const __vkStateBuffer *sb = cb->firstStateBuffer;
        for (uint32_t i = 0; sb != nullptr && i <= cb->chainedCount; ++i, sb = sb->next) {
            const uint32_t pairs = sb->used / 8;
            uint32_t mine = 0;
            for (uint32_t p = 0; p < pairs; ++p)
                mine += pairFor(sb, p, k, deviceMask) ? 1u : 0u;
            if (mine == 0)
                continue;
            uint32_t *at = static_cast<uint32_t *>(__vk_QueueGetSpace(target, 8 * mine));
            if (at == nullptr)
                return VK_ERROR_OUT_OF_HOST_MEMORY;
            for (uint32_t p = 0; p < pairs; ++p) {
                if (!pairFor(sb, p, k, deviceMask))
                    continue;
                at[0] = sb->words[2 * p];
                at[1] = sb->words[2 * p + 1];
                at += 2;
            }
            __vk_QueueReleaseSpace(target, 8 * mine);
            if (cb->localMemory != 0)
                target->localMemory = 1;
            target->joinPending = 1;
            got = true;
        }
        if (!got)
            continue;
        /* Committed now, as the words of one device may have to reach its
         * GPU before another's; later words of the queue (semaphore
         * signals) go with its next commit or idle wait. */
        const VkResult r = __vk_QueueCommit(target);
        if (r != VK_SUCCESS)
            return r;
    }
    return VK_SUCCESS;
}

/* deviceMask: the device indices that run the command buffer (used only
 * when the queue has sub-queues). */
bool makesQueriesAvailable(VkCommandBuffer handle) {
    const __vkCommandBuffer *cb = __vk_FromHandle<const __vkCommandBuffer>(handle);
    return cb != nullptr && cb->makesQueriesAvailable != 0;
}

VkResult submitCommandBuffer(__vkQueue *q, VkCommandBuffer handle, uint32_t deviceMask) {
    __vkCommandBuffer *cb = __vk_FromHandle<__vkCommandBuffer>(handle);
    if (cb->state != __VK_CB_EXECUTABLE)
        return VK_SUCCESS;
    cb->state = __VK_CB_PENDING;
    const VkResult r = q->subQueueCount != 0 ? routeStateBuffers(q, cb, deviceMask & allDevices(q))
                                             : copyStateBuffers(q, cb);
    cb->state = __VK_CB_EXECUTABLE;
    return r;
}

/* The queue of a semaphore's device index (out of range: the queue). */
__vkQueue *semaphoreQueue(__vkQueue *q, const uint32_t *indices, uint32_t i) {
    __vkQueue *target = indices != nullptr ? __vki_QueueOfDeviceIndex(q, indices[i]) : nullptr;
    return target != nullptr ? target : q;
}

/* Multi-device mode: makes the queue of device index into (the queue
 * itself for 0, a sub-queue for k) wait until every other device's queue
 * has finished the words it got so far. Each such queue that got words
 * since its last raise raises its join counter behind them (timeline
 * signal words, committed at once so the waiting GPU cannot stall on
 * words never sent); the waiting queue then waits until each counter
 * reaches the value it has not waited for yet. What follows on the waiting
 * queue (a semaphore's signal, a fence's event) so comes after every
 * device's work. A queue without sub-queues joins nothing. */
VkResult joinInto(__vkQueue *q, uint32_t into) {
    __vkDevice *dev = q->device;
    __vkQueue *waiter = __vki_QueueOfDeviceIndex(q, into);
    for (uint32_t k = 0; waiter != nullptr && k <= q->subQueueCount; ++k) {
        __vkQueue *source = __vki_QueueOfDeviceIndex(q, k);
        if (k == into)
            continue;
        if (source->joinPending != 0) {
            if (source->joinAllocated == 0) {
                const VkResult r = __vk_AllocateHwFence(dev, &source->joinSlot);
                if (r != VK_SUCCESS)
                    return r;
                source->joinAllocated = 1;
            }
            const uint32_t address = __vki_HwFenceAddress(dev, source->joinSlot);
            const uint64_t value = source->joinValue + 1;
            const uint32_t reserved = headerBytes(dev) + timelineSignalBytes(dev);
            void *at = __vk_QueueGetSpace(source, reserved);
            if (at == nullptr)
                return VK_ERROR_OUT_OF_HOST_MEMORY;
            uint32_t *start = static_cast<uint32_t *>(at);
            uint32_t *w = writeTimelineSignal(dev, writeHeader(dev, start), address, value);
            __vk_QueueReleaseSpace(source, static_cast<uint32_t>(4 * (w - start)));
            const VkResult r = __vk_QueueCommit(source);
            if (r != VK_SUCCESS)
                return r;
            source->joinValue = value;
            source->joinPending = 0;
        }
        if (source->joinAllocated == 0 || waiter->joinWaited[k] >= source->joinValue)
            continue;
        const uint64_t value = source->joinValue;
        uint32_t words[6];
        uint32_t *w = put(words, kLoadWaitHigh, static_cast<uint32_t>(value >> 32));
        w = put(w, kLoadWaitLow, static_cast<uint32_t>(value));
        put(w, kWaitTimeline, __vki_HwFenceAddress(dev, source->joinSlot));
        const VkResult r = writeWords(waiter, words, kTimelineWaitBytes);
        if (r != VK_SUCCESS)
            return r;
        waiter->joinWaited[k] = value;
    }
    return VK_SUCCESS;
}

/* Multi-device mode: a batch's command buffers start after its semaphore
 * waits on every device. Each device of runs (device indices that run
 * them) whose queue is not the only one of waited (the device indices
 * that got the batch's waits) first waits for the others' words
 * (joinInto), the waits among them. */
VkResult joinWaits(__vkQueue *q, uint32_t waited, uint32_t runs) {
    for (uint32_t k = 0; k <= q->subQueueCount; ++k) {
        if ((runs >> k & 1u) == 0 || (waited & ~(1u << k)) == 0)
            continue;
        const VkResult r = joinInto(q, k);
        if (r != VK_SUCCESS)
            return r;
    }
    return VK_SUCCESS;
}

/* After the last submission: timeline values, and command buffers that make
 * queries available (which the host may wait for without a fence), commit
 * the queue (commitNow); a fence becomes a signal event behind every
 * device's words, and a commit. Other work without a fence waits for the
 * next commit. */
VkResult finishSubmit(__vkQueue *q, bool commitNow, VkFence fence) {
    if (commitNow) {
        const VkResult r = __vk_QueueCommit(q);
        if (r != VK_SUCCESS)
            return r;
    }
    if (fence == VK_NULL_HANDLE)
        return VK_SUCCESS;
    VkResult r = joinInto(q, 0);
    if (r != VK_SUCCESS)
        return r;
    const __vkFence *f = __vk_FromHandle<__vkFence>(fence);
    r = __vki_QueueAppendSignal(q, f->signal, __vki_SignalEventFlag(q->device));
    return r != VK_SUCCESS ? r : __vk_QueueCommit(q);
}

/* The CPU side of a semaphore wait: 1 when the wait was done (or there is
 * nothing to wait for) and writes no GPU words, 0 otherwise. A CPU signal
 * is waited on without limit; an imported native fence likewise, and its
 * payload is then used up. binary allows the already-signalled sync file
 * (descriptor -1). */
int cpuWait(__vkSemaphore *s, bool binary, VkResult *result) {
    *result = VK_SUCCESS;
    if (s->exportSignal != nullptr) {
        if (qxoOS_WaitSignal(nullptr, s->exportSignal, qxINFINITE) != qxSTATUS_OK)
            *result = VK_ERROR_DEVICE_LOST;
        return 1;
    }
    if (s->imported == 0)
        return 0;
    if (binary && s->fd < 0 && s->handleTypes == VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT) {
        s->imported = 0;
        return 1;
    }
    if (s->fd < 0)
        return 0;
    if (qxoOS_WaitNativeFence(nullptr, s->fd, qxINFINITE) != qxSTATUS_OK) {
        *result = VK_ERROR_DEVICE_LOST;
        return 1;
    }
    /* The temporary payload is used up: an exporting semaphore returns to
     * native fences of its own signals. */
    s->imported = 0;
    __vki_RearmSemaphoreFence(s);
    return 1;
}

/* The CPU side of a semaphore signal, after its GPU words: signal events
 * for its CPU signal and for the signal behind its native fence. The queue
 * is committed with them, so the events follow the words before them. */
VkResult cpuSignal(__vkQueue *q, const __vkSemaphore *s) {
    bool queued = false;
    VkResult r = VK_SUCCESS;
    if (s->exportSignal != nullptr) {
        r = __vki_QueueAppendSignal(q, s->exportSignal, __vki_SignalEventFlag(q->device));
        queued = true;
    }
    if (r == VK_SUCCESS && s->fd >= 0 && s->fdSignal != nullptr) {
        r = __vki_QueueAppendSignal(q, s->fdSignal, __vki_SignalEventFlag(q->device));
        queued = true;
    }
    if (r != VK_SUCCESS || !queued)
        return r;
    return __vk_QueueCommit(q);
}

/* The CPU sides of a submission's signals (a timeline signal queues them
 * even when its value writes no words). */
VkResult cpuSignals(__vkQueue *q, const VkSemaphore *semaphores, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const VkResult r = cpuSignal(q, __vk_FromHandle<__vkSemaphore>(semaphores[i]));
        if (r != VK_SUCCESS)
            return r;
    }
    return VK_SUCCESS;
}

} // namespace

VkResult __vk_InsertSemaphoreWaits(__vkQueue *q, const VkSemaphore *semaphores, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        __vkSemaphore *s = __vk_FromHandle<__vkSemaphore>(semaphores[i]);
        VkResult waited;
        if (cpuWait(s, true, &waited) != 0) {
            if (waited != VK_SUCCESS)
                return waited;
            continue;
        }
        uint32_t words[2];
        put(words, kWaitBinary, __vki_HwFenceAddress(q->device, s->hwFenceIndex));
        const VkResult r = writeWords(q, words, kBinaryWaitBytes);
        if (r != VK_SUCCESS)
            return r;
        q->joinPending = 1;
    }
    return VK_SUCCESS;
}

VkResult __vk_InsertTimelineSemaphoreWaits(__vkQueue *q, const VkSemaphore *semaphores,
                                           uint32_t count, const uint64_t *values) {
    for (uint32_t i = 0; i < count; ++i) {
        __vkSemaphore *s = __vk_FromHandle<__vkSemaphore>(semaphores[i]);
        VkResult waited;
        if (cpuWait(s, s->timeline == 0, &waited) != 0) {
            if (waited != VK_SUCCESS)
                return waited;
            continue;
        }
        /* A binary semaphore of the batch has no value (it may have none
         * in the array) and no counter: it gets its binary wait. */
        uint32_t words[6];
        uint32_t *w = words;
        if (s->timeline == 0) {
            w = put(w, kWaitBinary, __vki_HwFenceAddress(q->device, s->hwFenceIndex));
        } else {
            w = put(w, kLoadWaitHigh, static_cast<uint32_t>(values[i] >> 32));
            w = put(w, kLoadWaitLow, static_cast<uint32_t>(values[i]));
            w = put(w, kWaitTimeline, timelineAddress(s));
        }
        const VkResult r = writeWords(q, words, static_cast<uint32_t>(4 * (w - words)));
        if (r != VK_SUCCESS)
            return r;
        q->joinPending = 1;
    }
    return VK_SUCCESS;
}

VkResult __vk_InsertSemaphoreSignals(__vkQueue *q, const VkSemaphore *semaphores, uint32_t count) {
    if (count == 0)
        return VK_SUCCESS;
    const __vkDevice *dev = q->device;
    const uint32_t bytes = headerBytes(dev) + kBinarySignalBytes * count;
    void *at = __vk_QueueGetSpace(q, bytes);
    if (at == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    uint32_t *w = writeHeader(dev, static_cast<uint32_t *>(at));
    for (uint32_t i = 0; i < count; ++i)
        w = writeBinarySignal(dev, w, __vk_FromHandle<__vkSemaphore>(semaphores[i]));
    __vk_QueueReleaseSpace(q, bytes);
    q->joinPending = 1;
    return cpuSignals(q, semaphores, count);
}

VkResult __vk_InsertTimelineSemaphoreSignals(__vkQueue *q, const VkSemaphore *semaphores,
                                             uint32_t count, const uint64_t *values) {
    const __vkDevice *dev = q->device;
    /* Only values above the last one written make words; none, no words.
     * A binary semaphore of the batch (its value, if any, means nothing)
     * gets its binary signal, which fits the room of a timeline one (at
     * least 6 words). */
    auto makesWords = [&](uint32_t i) {
        const __vkSemaphore *s = __vk_FromHandle<__vkSemaphore>(semaphores[i]);
        return s->timeline == 0 || values[i] > __atomic_load_n(&s->lastValue, __ATOMIC_RELAXED);
    };
    uint32_t signalled = 0;
    for (uint32_t i = 0; i < count; ++i)
        signalled += makesWords(i) ? 1u : 0u;
    if (signalled == 0)
        return cpuSignals(q, semaphores, count);
    const uint32_t reserved = headerBytes(dev) + timelineSignalBytes(dev) * count;
    void *at = __vk_QueueGetSpace(q, reserved);
    if (at == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    uint32_t *start = static_cast<uint32_t *>(at);
    uint32_t *w = writeHeader(dev, start);
    for (uint32_t i = 0; i < count; ++i) {
        __vkSemaphore *s = __vk_FromHandle<__vkSemaphore>(semaphores[i]);
        if (!makesWords(i))
            continue;
        if (s->timeline == 0) {
            w = writeBinarySignal(dev, w, s);
            continue;
        }
        w = writeTimelineSignal(dev, w, timelineAddress(s), values[i]);
        __atomic_store_n(&s->lastValue, values[i], __ATOMIC_RELAXED);
    }
    __vk_QueueReleaseSpace(q, static_cast<uint32_t>(4 * (w - start)));
    q->joinPending = 1;
    return cpuSignals(q, semaphores, count);
}

VkResult __vk_QueueSubmit(VkQueue queue, uint32_t submitCount, const VkSubmitInfo *pSubmits,
                          VkFence fence) {
    __vkQueue *q = __vk_FromHandle<__vkQueue>(queue);
    bool timelineSeen = false;
    /* A command buffer makes queries available: the host may wait for
     * them without a fence. */
    bool queries = false;
    for (uint32_t s = 0; s < submitCount; ++s) {
        const VkSubmitInfo &info = pSubmits[s];
        const VkTimelineSemaphoreSubmitInfo *values = nullptr;
        for (const VkBaseInStructure *n = static_cast<const VkBaseInStructure *>(info.pNext);
             n != nullptr; n = n->pNext)
            if (n->sType == VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO)
                values = reinterpret_cast<const VkTimelineSemaphoreSubmitInfo *>(n);
        if (values != nullptr)
            timelineSeen = true;
        /* A device group's submission: per command buffer the devices that
         * run it, per binary semaphore the device that waits or signals. */
        const VkDeviceGroupSubmitInfo *group = nullptr;
        for (const VkBaseInStructure *n = static_cast<const VkBaseInStructure *>(info.pNext);
             n != nullptr && q->subQueueCount != 0; n = n->pNext)
            if (n->sType == VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO)
                group = reinterpret_cast<const VkDeviceGroupSubmitInfo *>(n);
        VkResult r = VK_SUCCESS;
        uint32_t waited = info.waitSemaphoreCount != 0 ? 1u : 0u; /* device indices */
        if (values != nullptr) {
            r = __vk_InsertTimelineSemaphoreWaits(q, info.pWaitSemaphores, info.waitSemaphoreCount,
                                                  values->pWaitSemaphoreValues);
        } else if (group != nullptr && group->waitSemaphoreCount == info.waitSemaphoreCount) {
            waited = 0;
            for (uint32_t i = 0; i < info.waitSemaphoreCount && r == VK_SUCCESS; ++i) {
                __vkQueue *target = semaphoreQueue(q, group->pWaitSemaphoreDeviceIndices, i);
                waited |= 1u << target->deviceIndex;
                r = __vk_InsertSemaphoreWaits(target, &info.pWaitSemaphores[i], 1);
            }
        } else {
            r = __vk_InsertSemaphoreWaits(q, info.pWaitSemaphores, info.waitSemaphoreCount);
        }
        if (r != VK_SUCCESS)
            return r;
        q->commitPending = 0;
        const bool masks = group != nullptr &&
                           group->commandBufferCount == info.commandBufferCount &&
                           group->pCommandBufferDeviceMasks != nullptr;
        uint32_t runs = 0;
        for (uint32_t i = 0; i < info.commandBufferCount; ++i)
            runs |= masks ? group->pCommandBufferDeviceMasks[i] : ~0u;
        r = joinWaits(q, waited, runs & allDevices(q));
        if (r != VK_SUCCESS)
            return r;
        for (uint32_t i = 0; i < info.commandBufferCount; ++i) {
            queries |= makesQueriesAvailable(info.pCommandBuffers[i]);
            r = submitCommandBuffer(q, info.pCommandBuffers[i],
                                    masks ? group->pCommandBufferDeviceMasks[i] : ~0u);
            if (r != VK_SUCCESS)
                return r;
        }
        /* Every signal waits for every device's words (joinInto). */
        if (values != nullptr) {
            if (info.signalSemaphoreCount != 0)
                r = joinInto(q, 0);
            if (r == VK_SUCCESS)
                r = __vk_InsertTimelineSemaphoreSignals(q, info.pSignalSemaphores,
                                                        info.signalSemaphoreCount,
                                                        values->pSignalSemaphoreValues);
        } else if (group != nullptr && group->signalSemaphoreCount == info.signalSemaphoreCount) {
            for (uint32_t i = 0; i < info.signalSemaphoreCount && r == VK_SUCCESS; ++i) {
                __vkQueue *target = semaphoreQueue(q, group->pSignalSemaphoreDeviceIndices, i);
                r = joinInto(q, target->deviceIndex);
                if (r == VK_SUCCESS)
                    r = __vk_InsertSemaphoreSignals(target, &info.pSignalSemaphores[i], 1);
            }
        } else {
            if (info.signalSemaphoreCount != 0)
                r = joinInto(q, 0);
            if (r == VK_SUCCESS)
                r = __vk_InsertSemaphoreSignals(q, info.pSignalSemaphores,
                                                info.signalSemaphoreCount);
        }
        if (r != VK_SUCCESS)
            return r;
    }
    return finishSubmit(q, timelineSeen || queries, fence);
}

VkResult __vk_QueueSubmit2(VkQueue queue, uint32_t submitCount, const VkSubmitInfo2 *pSubmits,
                           VkFence fence) {
    __vkQueue *q = __vk_FromHandle<__vkQueue>(queue);
    bool timelineSeen = false;
    /* A command buffer makes queries available: the host may wait for
     * them without a fence. */
    bool queries = false;
    for (uint32_t s = 0; s < submitCount; ++s) {
        const VkSubmitInfo2 &info = pSubmits[s];
        VkResult r = VK_SUCCESS;
        /* Each semaphore on its own: a timeline operation for a timeline
         * semaphore, a binary one otherwise. */
        for (uint32_t i = 0; i < info.waitSemaphoreInfoCount && r == VK_SUCCESS; ++i) {
            const VkSemaphoreSubmitInfo &w = info.pWaitSemaphoreInfos[i];
            if (__vk_FromHandle<__vkSemaphore>(w.semaphore)->timeline != 0) {
                timelineSeen = true;
                r = __vk_InsertTimelineSemaphoreWaits(q, &w.semaphore, 1, &w.value);
            } else {
                r = __vk_InsertSemaphoreWaits(q, &w.semaphore, 1);
            }
        }
        if (r != VK_SUCCESS)
            return r;
        q->commitPending = 0;
        uint32_t runs = 0;
        for (uint32_t i = 0; i < info.commandBufferInfoCount; ++i) {
            const uint32_t mask = info.pCommandBufferInfos[i].deviceMask;
            runs |= mask != 0 ? mask : ~0u;
        }
        r = joinWaits(q, info.waitSemaphoreInfoCount != 0 ? 1u : 0u, runs & allDevices(q));
        if (r != VK_SUCCESS)
            return r;
        for (uint32_t i = 0; i < info.commandBufferInfoCount; ++i) {
            queries |= makesQueriesAvailable(info.pCommandBufferInfos[i].commandBuffer);
            /* A device mask of 0 names every device. */
            const uint32_t mask = info.pCommandBufferInfos[i].deviceMask;
            r = submitCommandBuffer(q, info.pCommandBufferInfos[i].commandBuffer,
                                    mask != 0 ? mask : ~0u);
            if (r != VK_SUCCESS)
                return r;
        }
        if (info.signalSemaphoreInfoCount != 0)
            r = joinInto(q, 0); /* every signal waits for every device's words */
        for (uint32_t i = 0; i < info.signalSemaphoreInfoCount && r == VK_SUCCESS; ++i) {
            const VkSemaphoreSubmitInfo &g = info.pSignalSemaphoreInfos[i];
            if (__vk_FromHandle<__vkSemaphore>(g.semaphore)->timeline != 0) {
                timelineSeen = true;
                r = __vk_InsertTimelineSemaphoreSignals(q, &g.semaphore, 1, &g.value);
            } else {
                r = __vk_InsertSemaphoreSignals(q, &g.semaphore, 1);
            }
        }
        if (r != VK_SUCCESS)
            return r;
    }
    return finishSubmit(q, timelineSeen || queries, fence);
}
