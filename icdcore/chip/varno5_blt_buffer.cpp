/* Buffer transfers on the BLT engine: fills (a linear 32-bit surface of
 * 4096-byte rows), linear copies split over GPUs and cores, updates
 * through scratch memory of the command buffer, and the tile filler that
 * makes an image's tile status plain before its memory is handed out. */
#include <cstring>

#include "gpu_hw.h"
#include "varno5_blt_buffer.h"

#include "varno5_blt.h"
#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_memory.h"
#include "vk_utils.h"

using namespace varno5_blt;

namespace {

/* A fill is a linear surface of 32-bit pixels, 1024 to a 4096-byte row. */
constexpr uint32_t kFillRowBytes = 4096;
constexpr uint32_t kFillRowPixels = kFillRowBytes / 4;
/* The surface configuration of a fill (destination and source alike):
 * linear, BLT format code 6, rows of kFillRowBytes. */
const uint32_t kFillSurface = hw_blt_dst_config_format(HW_BLT_SRC_CONFIG_FORMAT_A8R8G8B8) |
                              hw_blt_dst_config_stride(kFillRowBytes);
/* The engine configuration of a 32-bit surface. */
const uint32_t kFillEngineConfig = hw_blt_engine_config_pixel_bytes(sizeof(uint32_t) - 1);
/* The size register holds 16 bits of rows. */
constexpr uint32_t kMaxRows = 0xFFFFu;
/* Value of the address-limit register written by every transfer. */
constexpr uint32_t kAddressLimit = HW_FE_ADDRESS_LIMIT_ROBUST;

uint32_t bufferAddress(const __vkBuffer *buffer) {
    return static_cast<uint32_t>(buffer->memory->gpuAddress + buffer->memoryOffset);
}

/* Rows and remainder of one fill pass starting at address. */
void fillRect(Words &w, const Engine &e, uint32_t address, uint32_t end, uint32_t width,
              uint32_t rows) {
    w.load(HW_BLT_DST_ADDRESS, address);
    w.load(HW_BLT_SRC_ADDRESS, address);
    if (e.addressLimit)
        w.load(HW_FE_ADDRESS_LIMIT, kAddressLimit);
    w.load(HW_BLT_SRC_END, end);
    w.load(HW_BLT_DST_END, end);
    emitSplit(w, e, 0, width, rows, 1,
              [](Words &ww, uint32_t x, uint32_t) { ww.load(HW_BLT_DST_ORIGIN, x); });
}

void run(Words &w, uint32_t command) {
    w.load(HW_BLT_FLUSH, 3);
    w.load(HW_BLT_COMMAND, command);
    w.load(HW_BLT_FLUSH, 3);
}

/* The frame every buffer slot shares around its body: cache flush, the
 * multi-GPU barrier, the engine lock and the core mask; the words are
 * committed only when all of it could be written. */
template <typename Body> VkResult framed(__vkCommandBuffer *cb, Body body) {
    __vkDevice *device = cb->device;
    const Engine e = engineOf(device);
    Words w;
    VkResult r = VK_SUCCESS;
    w.flush(device, &r);
    if (r == VK_SUCCESS)
        w.multiGpuSync(device, &r);
    if (r != VK_SUCCESS)
        return r;
    w.load(HW_BLT_LOCK, 1);
    if (e.multiCore)
        w.load(HW_BLT_CORE_MASK, e.coreMaskByte);
    body(w, e);
    w.load(HW_BLT_LOCK, 0);
    w.multiGpuSync(device, &r);
    if (r != VK_SUCCESS)
        return r;
    return w.commit(cb);
}

} // namespace

namespace varno5_blt {

void fillWords(Words &w, const Engine &e, uint32_t tsValues, uint32_t address, uint64_t size,
               uint32_t data) {
    if (size < 4)
        return;
    const uint32_t end = static_cast<uint32_t>(address + size - 1);
    uint32_t width = 0;
    uint64_t rows = 0;
    uint32_t remainder = 0;
    if (size <= kFillRowBytes) {
        width = static_cast<uint32_t>(size / 4);
        rows = 1;
    } else {
        width = kFillRowPixels;
        rows = size / kFillRowBytes;
        remainder = static_cast<uint32_t>(size % kFillRowBytes);
    }
    w.load(HW_BLT_ENGINE_CONFIG, kFillEngineConfig);
    w.load(HW_BLT_DST_CONFIG, kFillSurface);
    w.load(HW_BLT_DST_TS_CONFIG, 0);
    w.load(HW_BLT_SRC_CONFIG, kFillSurface);
    w.load(HW_BLT_SRC_TS_CONFIG, 0);
    const uint32_t first = static_cast<uint32_t>(rows < kMaxRows ? rows : kMaxRows);
    fillRect(w, e, address, end, width, first);
    if (tsValues != 0) {
        w.load(HW_BLT_DST_TS_ADDRESS, 0);
        w.load(HW_BLT_SRC_TS_ADDRESS, 0);
        w.load64(HW_BLT_TS_VALUE, data, 0);
        w.load64(HW_BLT_SRC_TS_VALUE, data, 0);
    }
    w.load64(HW_BLT_CLEAR_VALUE, data, 0);
    w.load(HW_BLT_CLEAR_MASK, HW_BLT_CLEAR_MASK_ALL);
    run(w, HW_BLT_COMMAND_CLEAR);
    /* More rows than the size register holds: further passes of at most
     * 65535 rows, each from where the last one ended. */
    for (uint64_t done = first; done < rows;) {
        const uint32_t n = static_cast<uint32_t>(rows - done < kMaxRows ? rows - done : kMaxRows);
        fillRect(w, e, static_cast<uint32_t>(address + done * kFillRowBytes), end, width, n);
        run(w, HW_BLT_COMMAND_CLEAR);
        done += n;
    }
    if (remainder == 0)
        return;
    /* The bytes after the last whole row: one rectangle, not split. */
    const uint32_t at = static_cast<uint32_t>(address + rows * kFillRowBytes);
    w.load(HW_BLT_DST_ADDRESS, at);
    w.load(HW_BLT_SRC_ADDRESS, at);
    if (e.addressLimit)
        w.load(HW_FE_ADDRESS_LIMIT, kAddressLimit);
    w.load(HW_BLT_SRC_END, at + remainder - 1);
    w.load(HW_BLT_DST_END, at + remainder - 1);
    w.load(HW_BLT_DST_ORIGIN, 0);
    w.load(HW_BLT_SIZE, remainder / 4 | 1u << 16);
    run(w, HW_BLT_COMMAND_CLEAR);
}

void linearCopyWords(Words &w, const Engine &e, uint32_t src, uint32_t dst, uint32_t size) {
    const uint32_t parts = splitParts(e);
    const uint32_t band = size / parts;
    uint32_t count = size - band * (parts - 1);
    for (uint32_t g = 0; g < e.gpuCount; ++g) {
        if (e.gpuCount != 1) {
            w.v.push_back(HW_CMD_CHIP_SELECT_HEADER | hw_cmd_chip_select_core_mask(1u << g));
            w.v.push_back(0);
        }
        for (uint32_t j = 0; j < 8; ++j) {
            if ((e.cores & (1u << j)) == 0)
                continue;
            /* A part with no bytes would give end registers below its
             * start: it is left out. */
            if (count != 0) {
                if (e.multiCore)
                    w.load(HW_BLT_CORE_MASK, 1u << j);
                w.load(HW_BLT_SRC_ADDRESS, src);
                w.load(HW_BLT_DST_ADDRESS, dst);
                w.load(HW_BLT_BYTE_COUNT, count);
                if (e.addressLimit)
                    w.load(HW_FE_ADDRESS_LIMIT, kAddressLimit);
                w.load(HW_BLT_SRC_END, src + count - 1);
                w.load(HW_BLT_DST_END, dst + count - 1);
                src += count;
                dst += count;
            }
            count = band;
        }
        if (e.multiCore)
            w.load(HW_BLT_CORE_MASK, e.coreMaskByte);
    }
    if (e.gpuCount != 1) {
        w.v.push_back(HW_CMD_CHIP_SELECT_HEADER | hw_cmd_chip_select_core_mask(HW_ALL_CORES));
        w.v.push_back(0);
    }
    run(w, HW_BLT_COMMAND_LINEAR_COPY);
}

} // namespace varno5_blt

VkResult varno5_fillBuffer(__vkCommandBuffer *cb, __vkBuffer *buffer, VkDeviceSize offset,
                           VkDeviceSize size, uint32_t data) {
    if (buffer == nullptr || buffer->memory == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    const VkDeviceSize total = buffer->createInfo.size;
    /* VK_WHOLE_SIZE ends at the buffer's own end in whole words, never in
     * the memory past it that a neighbour may hold. */
    if (size == VK_WHOLE_SIZE)
        size = offset < total ? (total - offset) & ~VkDeviceSize{3} : 0;
    size &= ~VkDeviceSize{3};
    if (size == 0)
        return VK_SUCCESS;
    const uint32_t address = static_cast<uint32_t>(bufferAddress(buffer) + offset);
    const uint32_t tsValues =
        varno5_feature(cb->device->row3d, HW_FEATURE_TS_ALWAYS) != 0 ? 1u : 0u;
    return framed(
        cb, [&](Words &w, const Engine &e) { fillWords(w, e, tsValues, address, size, data); });
}

VkResult varno5_copyBuffer(__vkCommandBuffer *cb, const __vkTransferLocation *src,
                           const __vkTransferLocation *dst, VkDeviceSize size) {
    if (src->kind != __VK_TRANSFER_BUFFER || dst->kind != __VK_TRANSFER_BUFFER ||
        src->buffer == nullptr || dst->buffer == nullptr || src->buffer->memory == nullptr ||
        dst->buffer->memory == nullptr || size > 0xFFFFFFFFull)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (size == 0)
        return VK_SUCCESS;
    const uint32_t from = static_cast<uint32_t>(bufferAddress(src->buffer) + src->offset);
    const uint32_t to = static_cast<uint32_t>(bufferAddress(dst->buffer) + dst->offset);
    return framed(cb, [&](Words &w, const Engine &e) {
        linearCopyWords(w, e, from, to, static_cast<uint32_t>(size));
    });
}

VkResult varno5_stageScratch(__vkCommandBuffer *cb, VkDeviceSize size, const void *data,
                             __vkBuffer **out) {
    *out = nullptr;
    __vkDevice *dev = cb->device;
    VkDevice device = __vk_ToHandle(dev);
    auto *node = static_cast<__vkInternalResNode *>(
        dev->allocator.pfnAllocation(dev->allocator.pUserData, sizeof(__vkInternalResNode), 8,
                                     VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    if (node == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memset(static_cast<void *>(node), 0, sizeof *node);
    VkBuffer scratch = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkResult r = __vki_CreateBoundBuffer(device, size, size, &scratch, &memory);
    if (r != VK_SUCCESS) {
        if (memory != VK_NULL_HANDLE)
            __vk_FreeMemory(device, memory, nullptr);
        __vk_DestroyBuffer(device, scratch, nullptr);
        dev->allocator.pfnFree(dev->allocator.pUserData, node);
        cb->stagedCount = 0;
        return r;
    }
    /* The command buffer's list releases the buffer and its memory. */
    node->kind = __VK_INTERNAL_RES_BUFFER;
    node->object = __vk_FromHandle<__vkBuffer>(scratch);
    __vk_utils_insertInternalResNode(dev, cb, node);
    void *p = nullptr;
    r = __vk_MapMemory(device, memory, 0, size, 0, &p);
    if (r != VK_SUCCESS) {
        cb->stagedCount = 0;
        return r;
    }
    std::memcpy(p, data, static_cast<size_t>(size));
    __vk_UnmapMemory(device, memory);
    *out = __vk_FromHandle<__vkBuffer>(scratch);
    return VK_SUCCESS;
}

VkResult varno5_updateBuffer(__vkCommandBuffer *cb, __vkBuffer *buffer, VkDeviceSize offset,
                             VkDeviceSize size, const void *data) {
    if (buffer == nullptr || buffer->memory == nullptr || size > 0xFFFFFFFFull)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (size == 0)
        return VK_SUCCESS;
    /* Scratch memory of the command buffer holds the data until the
     * command buffer is reset or freed. */
    __vkBuffer *scratch = nullptr;
    const VkResult r = varno5_stageScratch(cb, size, data, &scratch);
    if (r != VK_SUCCESS)
        return r;
    const uint32_t from = bufferAddress(scratch);
    const uint32_t to = static_cast<uint32_t>(bufferAddress(buffer) + offset);
    return framed(cb, [&](Words &w, const Engine &e) {
        linearCopyWords(w, e, from, to, static_cast<uint32_t>(size));
    });
}

uint32_t varno5_helper_copyMemory(__vkCommandBuffer *cb, uint32_t **cursor, uint32_t srcAddress,
                                  uint32_t dstAddress, uint32_t size) {
    __vkDevice *device = cb->device;
    const Engine e = engineOf(device);
    Words w;
    VkResult r = VK_SUCCESS;
    w.multiGpuSync(device, &r);
    if (r != VK_SUCCESS)
        return 0;
    w.load(HW_BLT_LOCK, 1);
    if (e.multiCore)
        w.load(HW_BLT_CORE_MASK, e.coreMaskByte);
    if (size != 0)
        linearCopyWords(w, e, srcAddress, dstAddress, size);
    w.load(HW_BLT_LOCK, 0);
    w.multiGpuSync(device, &r);
    if (r != VK_SUCCESS)
        return 0;
    const uint32_t n = static_cast<uint32_t>(w.v.size());
    if (cursor != nullptr && *cursor != nullptr) {
        std::memcpy(*cursor, w.v.data(), 4u * n);
        *cursor += n;
    }
    return n;
}

VkResult varno5_doTileFiller(__vkCommandBuffer *cb, __vkImage *image,
                             const VkImageSubresourceRange *range) {
    if (image == nullptr || image->tileStatus == nullptr)
        return VK_SUCCESS;
    return varno5_decompressTileStatus(cb, image, range);
}
