/* Occlusion queries on the GPU and query results as the chip layer reads
 * them from a pool's result memory. */
#include "varno5_query.h"

#include <algorithm>

#include "gpu_hw.h"
#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_cmdbuf.h"
#include "varno5_draw.h"
#include "varno5_pipeline.h"
#include "varno5_query_copy.h"
#include "varno5_tweak.h"
#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_pipeline.h"
#include "vk_query_pool.h"
#include "vk_sync.h"

namespace {

/* Counter control: count samples; 7 also counts where the depth test
 * decides early. */
constexpr uint32_t kControlCount = 6;
constexpr uint32_t kControlEarly = 7;
constexpr uint32_t kAllCores = HW_ALL_CORES;

bool occlusion(const __vkQueryRecord &rec) {
    return rec.queryType == VK_QUERY_TYPE_OCCLUSION;
}

uint32_t resultAddress(const __vkQueryPool *pool) {
    const __vkBuffer *b = __vk_FromHandle<const __vkBuffer>(pool->resultBuffer);
    return b->memory->gpuAddress + static_cast<uint32_t>(b->memoryOffset);
}

/* 7 when the chip counts early-decided samples and the bound pipeline
 * neither writes depth from its shader nor leaves the early test off. */
uint32_t controlValue(const __vkCommandBuffer *cb) {
    const __vkPipeline *p = cb->graphicsPipeline;
    if (varno5_feature(cb->device->row3d, HW_FEATURE_OCCLUSION_PARTIALS) == 0 || p == nullptr ||
        p->chipPipeline == nullptr)
        return kControlCount;
    const varno5_pipelineState &s = p->chipPipeline->state;
    return s.depthOutput == 0 && ((s.earlyDepthWord >> 28) & 3u) == 0 ? kControlEarly
                                                                      : kControlCount;
}

VkResult begin(__vkCommandBuffer *cb, __vkQueryPool *pool, uint32_t query) {
    const varno5_queryLayout l = varno5_queryLayoutOf(cb->device);
    const uint32_t control = controlValue(cb);
    const uint32_t base = resultAddress(pool);
    const varno5_chipModule *m = cb->device->chipModule;
    /* A multi-core chip with no core enabled counts nowhere. */
    const bool noCores = varno5_feature(cb->device->row3d, HW_FEATURE_BLT_MULTI_CORE) != 0 &&
                         m != nullptr && m->coreMask == 0;
    /* The bound pipeline's tweak row marks the query once per GPU that
     * counts (its hook writes no words). */
    if (!noCores)
        for (uint32_t g = 0; g < l.gpus; ++g)
            varno5_tweak_mark(cb, &pool->records[query]);
    const VkResult r = varno5_stage(cb, [&](varno5_words *w) {
        for (uint32_t g = 0; g < l.gpus; ++g) {
            if (l.gpus > 1)
                varno5_chipSelect(w, 1u << g);
            if (noCores)
                break;
            varno5_load(w, HW_FE_OQ_CONTROL, control);
            varno5_load(w, HW_FE_OQ_ADDRESS, base + (query * l.gpus + g) * l.blockBytes);
        }
        if (l.gpus > 1)
            varno5_chipSelect(w, kAllCores);
    });
    if (r != VK_SUCCESS)
        return r;
    const VkResult c = varno5_commitStaged(cb);
    if (c != VK_SUCCESS)
        return c;
    pool->records[query].active = 1;
    cb->occlusionQueryActive = 1;
    return VK_SUCCESS;
}

VkResult end(__vkCommandBuffer *cb, __vkQueryPool *pool, uint32_t query) {
    varno5_tweak_mark(cb, &pool->records[query]);
    VkResult r =
        varno5_stage(cb, [&](varno5_words *w) { varno5_load(w, HW_FE_OQ_END, HW_FE_OQ_END_STOP); });
    if (r == VK_SUCCESS)
        r = varno5_commitStaged(cb);
    if (r != VK_SUCCESS)
        return r;
    /* One query per view; the views past the pool's end have none. */
    const uint32_t views = varno5_viewCount(cb);
    for (uint32_t j = 0; j < views && query + j < pool->queryCount; ++j)
        __vk_CmdSetEvent(__vk_ToHandle(cb), pool->records[query + j].event,
                         VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    cb->occlusionQueryActive = 0;
    return VK_SUCCESS;
}

__vkTransferLocation bufferAt(__vkBuffer *buffer, VkDeviceSize offset) {
    __vkTransferLocation loc{};
    loc.kind = __VK_TRANSFER_BUFFER;
    loc.buffer = buffer;
    loc.offset = offset;
    return loc;
}

} // namespace

varno5_queryLayout varno5_queryLayoutFor(uint32_t gpus, uint32_t cores) {
    static const uint32_t kAlign[8] = {4, 8, 16, 16, 32, 32, 32, 32};
    varno5_queryLayout l{};
    l.gpus = std::max(gpus, 1u);
    l.cores = std::min(std::max(cores, 1u), 8u);
    const uint32_t a = kAlign[l.cores - 1];
    l.blockBytes = (l.cores * 4 + a - 1) / a * a;
    return l;
}

varno5_queryLayout varno5_queryLayoutOf(const __vkDevice *device) {
    varno5_cmdEnv env;
    varno5_cmdEnvOf(device, &env);
    const varno5_chipModule *m = device->chipModule;
    const uint32_t cores =
        varno5_feature(device->row3d, HW_FEATURE_BLT_MULTI_CORE) != 0 && m != nullptr
            ? m->lastCore + 1
            : 1u;
    return varno5_queryLayoutFor(env.combined != 0 ? env.coreCount : 1u, cores);
}

uint32_t varno5_occlusionQueryBytes(const __vkDevice *device) {
    const varno5_queryLayout l = varno5_queryLayoutOf(device);
    return l.gpus * l.blockBytes;
}

VkResult varno5_processQueryRequest(__vkCommandBuffer *cb, VkQueryPool queryPool, uint32_t query,
                                    uint32_t isBegin) {
    __vkQueryPool *pool = __vk_FromHandle<__vkQueryPool>(queryPool);
    if (pool == nullptr || query >= pool->queryCount)
        return VK_ERROR_UNKNOWN;
    if (!occlusion(pool->records[query]))
        return VK_SUCCESS;
    return isBegin != 0 ? begin(cb, pool, query) : end(cb, pool, query);
}

VkResult varno5_getQueryResult(__vkDevice *device, __vkQueryPool *pool, uint32_t query,
                               uint64_t *value) {
    if (query >= pool->queryCount)
        return VK_ERROR_UNKNOWN;
    const uint32_t type = pool->records[query].queryType;
    if (type != VK_QUERY_TYPE_TIMESTAMP && type != VK_QUERY_TYPE_OCCLUSION)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    const __vkDeviceMemory *mem = __vk_FromHandle<const __vkDeviceMemory>(pool->resultMemory);
    if (mem == nullptr || mem->cpuPointer == nullptr)
        return VK_ERROR_MEMORY_MAP_FAILED;
    const auto *bytes = static_cast<const uint8_t *>(mem->cpuPointer);
    if (type == VK_QUERY_TYPE_TIMESTAMP) {
        /* The GPU writes the word while the host may read it: one 64-bit load. */
        const auto *slot = reinterpret_cast<const uint64_t *>(bytes + 8 * size_t(query));
        *value = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
        return VK_SUCCESS;
    }
    /* Every GPU wrote its block where its begin placed it; each core's
     * partial is one u32 of the block. */
    const varno5_queryLayout l = varno5_queryLayoutOf(device);
    const uint64_t first = uint64_t{query} * l.gpus * l.blockBytes;
    if (first + uint64_t{l.gpus} * l.blockBytes > mem->allocatedSize)
        return VK_ERROR_UNKNOWN;
    uint64_t sum = 0;
    for (uint32_t g = 0; g < l.gpus; ++g)
        for (uint32_t k = 0; k < l.cores; ++k) {
            const auto *p =
                reinterpret_cast<const uint32_t *>(bytes + first + g * l.blockBytes + 4 * k);
            sum += __atomic_load_n(p, __ATOMIC_ACQUIRE);
        }
    *value = sum;
    return VK_SUCCESS;
}

VkResult varno5_copyQueryResult(__vkCommandBuffer *cb, VkQueryPool queryPool, VkBuffer dstBuffer,
                                uint32_t query, VkDeviceSize dstOffset, VkDeviceSize stride,
                                VkQueryResultFlags flags) {
    __vkQueryPool *pool = __vk_FromHandle<__vkQueryPool>(queryPool);
    __vkBuffer *dst = __vk_FromHandle<__vkBuffer>(dstBuffer);
    if (pool == nullptr || dst == nullptr || query >= pool->queryCount)
        return VK_ERROR_UNKNOWN;
    const uint32_t type = pool->records[query].queryType;
    if (type != VK_QUERY_TYPE_TIMESTAMP && type != VK_QUERY_TYPE_OCCLUSION)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    const varno5_queryLayout l = varno5_queryLayoutOf(cb->device);
    const uint32_t words = (flags & VK_QUERY_RESULT_64_BIT) != 0 ? 2u : 1u;
    const VkDeviceSize resultBytes = 4u * words;
    const uint32_t partials = type == VK_QUERY_TYPE_OCCLUSION ? l.gpus * l.cores : 1u;
    /* Timestamps are where the core writes them; occlusion blocks where
     * the begin placed them. */
    const VkDeviceSize source = type == VK_QUERY_TYPE_OCCLUSION
                                    ? VkDeviceSize{query} * l.gpus * l.blockBytes
                                    : VkDeviceSize{query} * 8u;
    const __vkChipFuncTable *chip = cb->device->chipTable;
    __vkTransferLocation from = bufferAt(__vk_FromHandle<__vkBuffer>(pool->resultBuffer), source);
    __vkTransferLocation to = bufferAt(dst, dstOffset);
    VkResult r = VK_SUCCESS;
    if (partials == 1 && words == 1) {
        r = chip->copyBuffer(cb, &from, &to, resultBytes);
    } else if (type == VK_QUERY_TYPE_OCCLUSION) {
        /* Summing partials or widening to 64 bits: the query-result
         * kernel reads the query's G blocks and writes its words. */
        from.rowLength = l.gpus * l.blockBytes / 4u;
        from.imageHeight = 1;
        to.rowLength = words;
        to.imageHeight = 1;
        r = varno5_computeCopyOQQueryPool(cb, &from, &to, words == 2 ? 1u : 0u);
    } else {
        /* A 64-bit timestamp is two words where the core wrote them. */
        r = chip->copyBuffer(cb, &from, &to, resultBytes);
    }
    if (r != VK_SUCCESS || (flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT) == 0)
        return r;
    if (stride != 0 && stride < 2 * resultBytes)
        return VK_SUCCESS;
    /* The availability word is the event's slot in the fence memory, which
     * the device's staging buffer covers from its start. */
    const __vkEvent *event = __vk_FromHandle<const __vkEvent>(pool->records[query].event);
    __vkBuffer *staging = __vk_FromHandle<__vkBuffer>(cb->device->stagingBuffer);
    const VkDeviceSize slot = VkDeviceSize{event->hwFenceIndex} * __VK_HW_FENCE_SLOT_BYTES;
    if (staging == nullptr || slot + resultBytes > staging->createInfo.size)
        return VK_ERROR_UNKNOWN;
    const __vkTransferLocation available = bufferAt(staging, slot);
    const __vkTransferLocation availableTo = bufferAt(dst, dstOffset + resultBytes);
    return chip->copyBuffer(cb, &available, &availableTo, resultBytes);
}
