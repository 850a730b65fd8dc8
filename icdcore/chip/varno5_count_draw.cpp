/* Counted indirect draws: the record-copy kernel that applies the count the
 * GPU finds when it runs. */
#include "varno5_count_draw.h"

#include "gpu_hw.h"
#include "varno5_blit_kernel.h"
#include "varno5_blit_kernel_endpoint.h"
#include "varno5_blit_kernel_prog.h"
#include "varno5_cmd.h"
#include "varno5_cmdbuf.h"
#include "varno5_compute_path.h"
#include "varno5_draw.h"
#include "varno5_texture.h"
#include "vk_buffer.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_memory.h"

namespace {

/* Words of one launch: multi-GPU frame, three storage loads, the constants,
 * the launch with the program's state words and the flush after it. */
constexpr uint32_t kWordsMax = 512;
/* Cache-flush mask of the shader caches the kernel writes through. */
constexpr uint32_t kShaderCaches = 0x40;

/* A buffer range as an R32_UINT surface of width words and height rows. */
__vkTransferLocation side(__vkBuffer *b, VkDeviceSize offset, uint32_t width, uint32_t height) {
    __vkTransferLocation l{};
    l.kind = __VK_TRANSFER_BUFFER;
    l.buffer = b;
    l.offset = offset;
    l.rowLength = width;
    l.imageHeight = height;
    return l;
}

bool inside(const __vkBuffer *b, VkDeviceSize offset, uint64_t bytes) {
    return b != nullptr && b->memory != nullptr && offset <= b->createInfo.size &&
           bytes <= b->createInfo.size - offset;
}

/* Records of one launch: a row each of the kernel's surfaces. */
constexpr uint32_t kRowsPerLaunch = HW_IMAGE_EXTENT_MASK;

/* Where one launch reads and writes: rows records from first on. */
struct Launch {
    __vkBuffer *records, *counts, *copy;
    VkDeviceSize offset, countOffset;
    uint32_t stride, words, first, rows;
};

/* One kernel launch over the launch's records, committed. */
VkResult launch(__vkCommandBuffer *cb, const Launch &l) {
    __vkDevice *dev = cb->device;
    const __vkTransferLocation from =
        side(l.records, l.offset + VkDeviceSize{l.first} * l.stride, l.words, 1);
    const __vkTransferLocation number = side(l.counts, l.countOffset, 1, 1);
    const __vkTransferLocation to =
        side(l.copy, VkDeviceSize{l.first} * l.words * 4u, l.words, l.rows);
    varno5_imgGroup fromSurface{}, numberSurface{}, toSurface{};
    VkResult result = varno5_bufferSurface(cb, &from, VK_FORMAT_R32_UINT, &fromSurface);
    if (result == VK_SUCCESS)
        result = varno5_bufferSurface(cb, &number, VK_FORMAT_R32_UINT, &numberSurface);
    if (result == VK_SUCCESS)
        result = varno5_bufferSurface(cb, &to, VK_FORMAT_R32_UINT, &toSurface);
    if (result != VK_SUCCESS)
        return result;
    /* One record a row of the source: rows stride bytes apart (the caller
     * checked that they lie in the buffer). */
    fromSurface.pitch = l.rows > 1 ? l.stride : l.words * 4u;
    fromSurface.size = l.words | l.rows << HW_IMAGE_HEIGHT_SHIFT;

    varno5_blitParams params{};
    params.writeMask = 15;
    params.srcFormat = params.dstFormat = VK_FORMAT_R32_UINT;
    params.srcParts = params.dstParts = 1;
    params.srcExtent[0] = params.dstExtent[0] = l.words;
    params.srcExtent[1] = params.dstExtent[1] = l.rows;
    params.srcExtent[2] = params.dstExtent[2] = 1;
    params.clearValue0[0] = l.first;

    const uint32_t kernel = VARNO5_KERNEL_COUNT_DRAW_RECORDS;
    varno5_computeBlitSlot &slot = dev->chipModule->computeBlit[kernel];
    const bool lock = varno5_feature(dev->row3d, HW_FEATURE_BLIT_SLOT_CACHE) == 0;
    if (lock)
        qxoOS_AcquireMutex(nullptr, slot.mutex, qxINFINITE);
    varno5_computeBlitSlot *program =
        varno5_GetComputeBlitProg(dev, cb, kernel, &from, &to, &params, VK_FILTER_NEAREST);
    if (program == nullptr) {
        result = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else {
        uint32_t out[kWordsMax];
        uint32_t *cursor = out;
        varno5_cmdEnv env{};
        varno5_cmdEnvOf(dev, &env);
        varno5_words w{cursor, 0};
        varno5_blitMultiGpuBegin(dev, &w);
        cursor += w.n;
        const varno5_imgGroup *surfaces[3] = {&fromSurface, &numberSurface, &toSurface};
        const uint32_t roles[3] = {VARNO5_BLIT_RES_SRC_IMAGE0, VARNO5_BLIT_RES_SRC_IMAGE1,
                                   VARNO5_BLIT_RES_DST_IMAGE0};
        for (uint32_t i = 0; i < 3; ++i)
            varno5_blitStorageLoad(&cursor, varno5_blitEntryRegister(program, roles[i]),
                                   surfaces[i]->address, surfaces[i]->pitch, surfaces[i]->size,
                                   surfaces[i]->formatWord);
        varno5_program_blit_const(cb, program, &cursor, &params);
        varno5_triggerComputeShader(dev, &cursor, program, &params);
        /* The front end reads the copy once the kernel's writes are out of
         * the shader caches. */
        varno5_words tail{cursor, 0};
        varno5_emitFlushCache(&env, &tail, kShaderCaches);
        varno5_blitMultiGpuEnd(dev, &tail);
        cursor += tail.n;
        result = varno5_blitCommit(cb, out, static_cast<uint32_t>(cursor - out));
    }
    if (lock)
        qxoOS_ReleaseMutex(nullptr, slot.mutex);
    return result;
}

} // namespace

VkResult varno5_countDrawRecords(__vkCommandBuffer *cb, const __vkBuffer *records,
                                 VkDeviceSize offset, uint32_t stride, uint32_t recordBytes,
                                 uint32_t maxDrawCount, const __vkBuffer *counts,
                                 VkDeviceSize countOffset, uint32_t *copy) {
    const uint32_t words = recordBytes / 4u;
    if (maxDrawCount == 0 || words == 0 ||
        (maxDrawCount > 1 && (stride < recordBytes || stride % 4u != 0)))
        return VK_ERROR_UNKNOWN;
    const uint64_t span = uint64_t{maxDrawCount - 1u} * stride + recordBytes;
    if (!inside(records, offset, span) || !inside(counts, countOffset, 4))
        return VK_ERROR_UNKNOWN;
    const uint64_t bytes = uint64_t{maxDrawCount} * recordBytes;
    __vkBuffer *owned = nullptr;
    VkResult result = varno5_ownedMappedBuffer(cb, bytes, bytes, &owned, nullptr);
    if (result != VK_SUCCESS)
        return result;
    /* The sources are only read; the surface code takes them as it takes
     * any transfer side. */
    Launch l{const_cast<__vkBuffer *>(records),
             const_cast<__vkBuffer *>(counts),
             owned,
             offset,
             countOffset,
             stride,
             words,
             0,
             0};
    for (l.first = 0; l.first < maxDrawCount && result == VK_SUCCESS; l.first += l.rows) {
        l.rows = maxDrawCount - l.first < kRowsPerLaunch ? maxDrawCount - l.first : kRowsPerLaunch;
        result = launch(cb, l);
    }
    if (result != VK_SUCCESS)
        return result;
    uint32_t address = 0;
    if (!varno5_indirectAddress(owned, 0, bytes, &address))
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    *copy = address;
    return VK_SUCCESS;
}
