/* Query commands: begin and end through the chip's query slot, resets of
 * the availability events and result slots, timestamps and result copies.
 * Query indices outside the pool are ignored rather than read past its
 * records. */
#include <algorithm>

#include "gpu_hw.h"
#include "kal_os.h"
#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_cmd_internal.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_memory.h"
#include "vk_query_pool.h"
#include "vk_state_buffer.h"

namespace {

/* Bytes of one result slot that resets clear and timestamps write. */
constexpr uint32_t kResultSlotBytes = 8;
/* Cache flush after a reset's fill, unless the chip keeps the fill
 * coherent (flag word 6 bit 31). */
constexpr uint32_t kResetFlushMask = HW_CACHE_MASK_SHADER__MASK;

__vkCommandBuffer *cmd(VkCommandBuffer commandBuffer) {
    return __vk_FromHandle<__vkCommandBuffer>(commandBuffer);
}

__vkQueryRecord *record(__vkQueryPool *pool, uint32_t query) {
    return pool != nullptr && query < pool->queryCount ? &pool->records[query] : nullptr;
}

VkResult setEvent(__vkCommandBuffer *cb, VkEvent event, VkPipelineStageFlags stage, uint32_t set) {
    return __vki_CmdChip(cb, __vki_CmdChipTable(cb)->setEvent, event, stage, set);
}

/* The GPU writes the timestamp when it reaches the command: one load of
 * the slot's GPU address into the front end's timestamp register (after
 * the words staged so far), then the query's event makes it available. */
void writeTimestamp(VkCommandBuffer commandBuffer, VkPipelineStageFlags stage,
                    VkQueryPool queryPool, uint32_t query) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    __vkQueryPool *pool = __vk_FromHandle<__vkQueryPool>(queryPool);
    __vkQueryRecord *rec = record(pool, query);
    if (rec == nullptr)
        return;
    const __vkBuffer *results = __vk_FromHandle<const __vkBuffer>(pool->resultBuffer);
    const uint32_t slot =
        static_cast<uint32_t>(results->memory->gpuAddress + results->memoryOffset +
                              VkDeviceSize{query} * kResultSlotBytes);
    cb->makesQueriesAvailable = 1;
    VkResult r = __vki_CommitStagedWords(cb);
    if (r == VK_SUCCESS)
        r = __vk_CmdAquireBufferAndLoadHWStates(cb, HW_FE_TIMESTAMP, 0, 1, &slot);
    if (r != VK_SUCCESS) {
        __vki_CmdRecordError(cb, r);
        return;
    }
    setEvent(cb, rec->event, stage, 1);
}

/* Inside a render pass instance with multiview a timestamp takes one query
 * per view of the subpass: each gets a timestamp of its own (the views past
 * the pool's end have none). */
void writeViewTimestamps(VkCommandBuffer commandBuffer, VkPipelineStageFlags stage,
                         VkQueryPool queryPool, uint32_t query) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    const uint32_t views = cb->device->chipTable->viewCount(cb);
    const __vkQueryPool *pool = __vk_FromHandle<const __vkQueryPool>(queryPool);
    for (uint32_t j = 0; j < views && query + j < pool->queryCount; ++j)
        writeTimestamp(commandBuffer, stage, queryPool, query + j);
}

} // namespace

void __vk_CmdBeginQuery(VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t query,
                        VkQueryControlFlags flags) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    __vkQueryRecord *rec = record(__vk_FromHandle<__vkQueryPool>(queryPool), query);
    if (rec == nullptr)
        return;
    rec->controlFlags = flags;
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->processQueryRequest, queryPool, query, 1u);
}

void __vk_CmdEndQuery(VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t query) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    const __vkQueryRecord *rec = record(__vk_FromHandle<__vkQueryPool>(queryPool), query);
    if (rec == nullptr || rec->active == 0)
        return;
    cb->makesQueriesAvailable = 1;
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->processQueryRequest, queryPool, query, 0u);
}

void __vk_CmdResetQueryPool(VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t first,
                            uint32_t count) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    __vkQueryPool *pool = __vk_FromHandle<__vkQueryPool>(queryPool);
    if (first >= pool->queryCount)
        return;
    count = std::min(count, pool->queryCount - first);
    for (uint32_t q = first; q < first + count; ++q)
        if (setEvent(cb, pool->records[q].event, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0) !=
            VK_SUCCESS)
            return;
    /* Occlusion queries keep every GPU's partials; the others one slot. */
    const VkDeviceSize slot = pool->occlusionBytes != 0 ? pool->occlusionBytes : kResultSlotBytes;
    if (__vki_CmdChip(cb, __vki_CmdChipTable(cb)->fillBuffer,
                      __vk_FromHandle<__vkBuffer>(pool->resultBuffer), VkDeviceSize{first} * slot,
                      VkDeviceSize{count} * slot, 0u) != VK_SUCCESS)
        return;
    if (!qxChipFlag(cb->device->row3d, HW_FEATURE_BLT_ENGINE)) {
        const VkResult r = __vki_FlushCache(cb->device, cb, kResetFlushMask);
        if (r != VK_SUCCESS)
            __vki_CmdRecordError(cb, r);
    }
}

void __vk_CmdWriteTimestamp(VkCommandBuffer commandBuffer, VkPipelineStageFlagBits stage,
                            VkQueryPool queryPool, uint32_t query) {
    writeViewTimestamps(commandBuffer, stage, queryPool, query);
}

void __vk_CmdWriteTimestamp2(VkCommandBuffer commandBuffer, VkPipelineStageFlags2 stage,
                             VkQueryPool queryPool, uint32_t query) {
    /* The event takes the legacy stage bits; the later ones name stages
     * inside the 3D pipe and wait for all of it. */
    const VkPipelineStageFlags legacy =
        (stage >> 32) != 0 ? VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT)
                           : static_cast<VkPipelineStageFlags>(stage);
    writeViewTimestamps(commandBuffer, legacy, queryPool, query);
}

void __vk_CmdCopyQueryPoolResults(VkCommandBuffer commandBuffer, VkQueryPool queryPool,
                                  uint32_t first, uint32_t count, VkBuffer dstBuffer,
                                  VkDeviceSize dstOffset, VkDeviceSize stride,
                                  VkQueryResultFlags flags) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    __vkQueryPool *pool = __vk_FromHandle<__vkQueryPool>(queryPool);
    if (first >= pool->queryCount)
        return;
    count = std::min(count, pool->queryCount - first);
    for (uint32_t q = first; q < first + count; ++q) {
        if ((flags & VK_QUERY_RESULT_WAIT_BIT) != 0 &&
            __vki_CmdChip(cb, __vki_CmdChipTable(cb)->waitEvents, 1u,
                          static_cast<const VkEvent *>(&pool->records[q].event),
                          VkPipelineStageFlags(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT),
                          VkPipelineStageFlags(VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT), 0u,
                          static_cast<const VkMemoryBarrier *>(nullptr), 0u,
                          static_cast<const VkBufferMemoryBarrier *>(nullptr), 0u,
                          static_cast<const VkImageMemoryBarrier *>(nullptr)) != VK_SUCCESS)
            return;
        /* Each query's result at its own place: stride bytes after the
         * last one's. */
        if (__vki_CmdChip(cb, __vki_CmdChipTable(cb)->copyQueryResult, queryPool, dstBuffer, q,
                          dstOffset + VkDeviceSize{q - first} * stride, stride,
                          flags) != VK_SUCCESS)
            return;
    }
}
