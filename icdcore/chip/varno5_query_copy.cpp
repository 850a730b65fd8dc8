/* Occlusion-query results summed and copied by the query-result kernel. */
#include "gpu_hw.h"
#include "varno5_query_copy.h"

#include <cstring>

#include "varno5_blit_kernel.h"
#include "varno5_blit_kernel_endpoint.h"
#include "varno5_blit_kernel_prog.h"
#include "varno5_cmd.h"
#include "varno5_compute_path.h"
#include "varno5_query.h"
#include "varno5_texture.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"

namespace {

/* Words of one call: multi-GPU frame, two storage loads, the constants and
 * the launch with the program's state words. */
constexpr uint32_t kWordsMax = 512;

/* Result flags of the kernel's constants: two result words. */
constexpr uint32_t kWide = 1;

} // namespace

// Source half of the kernel's setup, reached through the slot's programSource pointer. The format
// is fixed to R32_UINT, so the partial counts are read as plain 32-bit words, and describe is
// handed on unchanged.
VkResult varno5_program_copy_src_oq_query_pool(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                               uint32_t **cursor, const __vkTransferLocation *src,
                                               const __vkTransferLocation *, VkFilter,
                                               uint32_t describe, varno5_blitParams *params) {
    return varno5_programBufferEndpoint(cb, slot, cursor, src, VK_FORMAT_R32_UINT, 1, describe,
                                        params);
}

// Destination half, reached through programDest. It passes 0 where the source passes its describe
// flag, so this endpoint is set up the same way on every call.
VkResult varno5_program_copy_dst_oq_query_pool(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                               uint32_t **cursor, const __vkTransferLocation *,
                                               const __vkTransferLocation *dst, uint32_t,
                                               varno5_blitParams *params) {
    return varno5_programBufferEndpoint(cb, slot, cursor, dst, VK_FORMAT_R32_UINT, 0, 0, params);
}

// Builds the whole launch in a local word array and commits it in one step at the end, so a failed
// lookup or endpoint leaves none of these words in the command buffer.
VkResult varno5_computeCopyOQQueryPool(__vkCommandBuffer *cb, const __vkTransferLocation *results,
                                       const __vkTransferLocation *dst, uint32_t wide) {
    __vkDevice *dev = cb->device;
    const varno5_queryLayout l = varno5_queryLayoutOf(dev);
    varno5_blitParams params{};
    params.writeMask = 15;
    params.srcFormat = params.dstFormat = VK_FORMAT_R32_UINT;
    params.srcParts = params.dstParts = 1;
    params.clearValue0[0] = wide != 0 ? kWide : 0u;
    params.clearValue0[1] = wide != 0 ? 2u : 1u;
    params.clearValue0[2] = l.cores;
    params.clearValue0[3] = l.gpus;
    // The distance between two GPUs' blocks in words, which can exceed the core count because
    // blocks are padded. With 3 cores and 2 GPUs a block is 16 bytes, so this is 4: the partials
    // are words 0 to 2 and 4 to 6, and word 3 is skipped.
    params.clearValue1[0] = l.blockBytes / 4u;

    const uint32_t kernel = VARNO5_KERNEL_COPY_OQ_QUERY_POOL;
    varno5_computeBlitSlot &slot = dev->chipModule->computeBlit[kernel];
    // The slot belongs to the chip module and is shared by command buffers, so without the
    // slot-cache feature its mutex is held from the lookup until the words are committed.
    const bool lock = varno5_feature(dev->row3d, HW_FEATURE_BLIT_SLOT_CACHE) == 0;
    if (lock)
        qxoOS_AcquireMutex(nullptr, slot.mutex, qxINFINITE);
    VkResult result = VK_SUCCESS;
    varno5_computeBlitSlot *program =
        varno5_GetComputeBlitProg(dev, cb, kernel, results, dst, &params, VK_FILTER_NEAREST);
    uint32_t words[kWordsMax];
    uint32_t *cursor = words;
    if (program == nullptr) {
        result = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else {
        program->programSource = varno5_program_copy_src_oq_query_pool;
        program->programDest = varno5_program_copy_dst_oq_query_pool;
        program->programConst = varno5_program_blit_const;
        // The multi-GPU helpers count their words in n and do not move the cursor, so it is
        // advanced by hand; the endpoints advance it themselves.
        varno5_words w{cursor, 0};
        varno5_blitMultiGpuBegin(dev, &w);
        cursor += w.n;
        result = program->programSource(cb, program, &cursor, results, dst, VK_FILTER_NEAREST, 0,
                                        &params);
        if (result == VK_SUCCESS)
            result = program->programDest(cb, program, &cursor, results, dst, 0, &params);
        if (result == VK_SUCCESS) {
            /* One invocation: the one query of the call. */
            params.dstExtent[0] = params.dstExtent[1] = params.dstExtent[2] = 1;
            program->programConst(cb, program, &cursor, &params);
            varno5_triggerComputeShader(dev, &cursor, program, &params);
            varno5_words tail{cursor, 0};
            varno5_blitMultiGpuEnd(dev, &tail);
            cursor += tail.n;
            result = varno5_blitCommit(cb, words, static_cast<uint32_t>(cursor - words));
        }
    }
    // Failures fall through to here instead of returning early, so the mutex is released on every
    // path.
    if (lock)
        qxoOS_ReleaseMutex(nullptr, slot.mutex);
    return result;
}
