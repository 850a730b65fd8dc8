/* Queue submission: the words of executable command buffers are copied
 * into the queue's ring and committed; a fence is signalled by an event
 * behind them. */
#include <cstring>

#include "vk_command_buffer.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_queue.h"
#include "vk_sync.h"

namespace {

/* Copies the words of one command buffer's state buffers into the ring:
 * the blocks recording moved through, and the current one when it holds
 * words. */
VkResult copyStateBuffers(__vkQueue *q, const __vkCommandBuffer *cb) {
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

} // namespace

VkResult __vk_QueueSubmit(VkQueue queue, uint32_t submitCount, const VkSubmitInfo *pSubmits,
                          VkFence fence) {
    __vkQueue *q = __vk_FromHandle<__vkQueue>(queue);
    for (uint32_t s = 0; s < submitCount; ++s) {
        const VkSubmitInfo &info = pSubmits[s];
        /* No semaphore object can be made yet: a submission naming one
         * cannot be honoured. */
        if (info.waitSemaphoreCount != 0 || info.signalSemaphoreCount != 0)
            return VK_ERROR_DEVICE_LOST;
        q->commitPending = 0;
        for (uint32_t i = 0; i < info.commandBufferCount; ++i) {
            __vkCommandBuffer *cb = __vk_FromHandle<__vkCommandBuffer>(info.pCommandBuffers[i]);
            if (cb->state != __VK_CB_EXECUTABLE)
                continue;
            cb->state = __VK_CB_PENDING;
            const VkResult r = copyStateBuffers(q, cb);
            cb->state = __VK_CB_EXECUTABLE;
            if (r != VK_SUCCESS)
                return r;
        }
    }
    if (fence == VK_NULL_HANDLE)
        return VK_SUCCESS;
    const __vkFence *f = __vk_FromHandle<__vkFence>(fence);
    const VkResult r = __vki_QueueAppendSignal(q, f->signal, __vki_SignalEventFlag(q->device));
    return r != VK_SUCCESS ? r : __vk_QueueCommit(q);
}
