/* Buffer transfers through the compute kernels, for chips without the BLT
 * engine. A buffer range is seen as a 2D surface: a fill as rows of 8192
 * 32-bit texels cleared by the clear kernel, a copy as rows of 8192 bytes
 * moved by the buffer-to-buffer kernel; what does not fill a whole row is
 * one more rectangle of a single row. */
#include "varno5_compute_path.h"

#include <algorithm>
#include <cstring>

#include "varno5_blit_kernel.h"
#include "varno5_blit_kernel_endpoint.h"
#include "varno5_blt_buffer.h"
#include "varno5_texture.h"
#include "vk_buffer.h"
#include "vk_cmd_state.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_handle.h"
#include "vk_memory.h"
#include "vk_view.h"

VkResult varno5_computeBlit(__vkCommandBuffer *cb, const __vkTransferLocation *src,
                            const __vkTransferLocation *dst, uint32_t raw,
                            const __vkBlitMirror *mirror, VkFilter filter, uint32_t resolveMode);

namespace {

constexpr VkDeviceSize kFillRowBytes = 4u * VARNO5_COMPUTE_FILL_ROW_TEXELS;
constexpr VkDeviceSize kCopyRowBytes = VARNO5_COMPUTE_COPY_ROW_BYTES;
/* Rows of one rectangle: the height field of a surface's size word. */
constexpr VkDeviceSize kMaxRows = 0xFFFFu;

bool bound(const __vkBuffer *b) {
    return b != nullptr && b->memory != nullptr;
}

/* The compute path binds its own program: the pipelines the application
 * bound are bound again before its next draw or dispatch. */
void rebindPipelines(__vkCommandBuffer *cb) {
    if (cb->graphicsPipeline != nullptr)
        cb->bindDirty |= __VK_BIND_DIRTY_GRAPHICS;
    if (cb->computePipeline != nullptr)
        cb->bindDirty |= __VK_BIND_DIRTY_COMPUTE;
}

/* One buffer endpoint: the buffer from offset as rows × rowLength. */
__vkTransferLocation bufferRect(__vkBuffer *buffer, VkDeviceSize offset, uint32_t rowLength,
                                uint32_t rows) {
    __vkTransferLocation l{};
    l.kind = __VK_TRANSFER_BUFFER;
    l.buffer = buffer;
    l.offset = offset;
    l.rowLength = rowLength;
    l.imageHeight = rows;
    return l;
}

} // namespace

VkResult varno5_bufferSurface(__vkCommandBuffer *cb, const __vkTransferLocation *side,
                              VkFormat format, varno5_imgGroup *out) {
    if (side->kind != __VK_TRANSFER_BUFFER || !bound(side->buffer))
        return VK_ERROR_INITIALIZATION_FAILED;
    const __vkFormatInfo *info = __vk_GetVkFormatInfo(format);
    if (info == nullptr)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    __vkBufferView view{};
    view.device = cb->device;
    view.createInfo.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
    view.createInfo.buffer = __vk_ToHandle(side->buffer);
    view.createInfo.format = format;
    view.createInfo.offset = side->offset;
    view.createInfo.range = VK_WHOLE_SIZE;
    view.formatInfo = *info;
    const uint32_t extent[2] = {side->rowLength, side->imageHeight};
    HwImgDesc desc{};
    const VkResult r =
        varno5_helper_convertHwImgDesc(cb->device, nullptr, &view, extent, &desc, nullptr);
    if (r != VK_SUCCESS)
        return r;
    /* The converter shapes a buffer view as the texel buffer of its whole
     * range; the endpoint is the rectangle the caller cut, which must lie
     * inside the buffer. */
    const uint32_t texelBytes = info->words[__VK_FI_BITS] / 8u;
    const uint64_t bytes = uint64_t{side->rowLength} * texelBytes * side->imageHeight;
    if (side->rowLength == 0 || side->imageHeight == 0 || side->rowLength > 0xFFFFu ||
        side->imageHeight > 0xFFFFu || side->offset > side->buffer->createInfo.size ||
        bytes > side->buffer->createInfo.size - side->offset)
        return VK_ERROR_INITIALIZATION_FAILED;
    *out = desc.plane[0];
    out->pitch = side->rowLength * texelBytes;
    out->size = side->rowLength | side->imageHeight << 16;
    out->bufferWidth = side->rowLength;
    out->bufferHeight = side->imageHeight;
    out->bufferBytes = static_cast<uint32_t>(bytes);
    out->texelCount = side->rowLength * side->imageHeight;
    return VK_SUCCESS;
}

VkResult varno3_program_blit_buffer_src(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                        uint32_t **cursor, const __vkTransferLocation *src,
                                        const __vkTransferLocation *, VkFilter, uint32_t describe,
                                        varno5_blitParams *params) {
    varno5_imgGroup g{};
    const VkResult r = varno5_bufferSurface(cb, src, VK_FORMAT_R8_SINT, &g);
    if (r != VK_SUCCESS)
        return r;
    std::memset(params->srcOffset, 0, sizeof params->srcOffset);
    params->srcExtent[0] = src->rowLength;
    params->srcExtent[1] = src->imageHeight;
    params->srcExtent[2] = 1;
    if (describe != 0) {
        params->srcListFormat = g.vkFormat;
        return VK_SUCCESS;
    }
    varno5_blitStorageLoad(cursor, varno5_blitEntryRegister(slot, VARNO5_BLIT_RES_SRC_IMAGE0),
                           g.address, g.pitch, g.size, g.formatWord);
    return VK_SUCCESS;
}

VkResult varno3_program_blit_buffer_dst(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                        uint32_t **cursor, const __vkTransferLocation *,
                                        const __vkTransferLocation *dst, uint32_t,
                                        varno5_blitParams *params) {
    varno5_imgGroup g{};
    const VkResult r = varno5_bufferSurface(cb, dst, VK_FORMAT_R8_SINT, &g);
    if (r != VK_SUCCESS)
        return r;
    std::memset(params->dstOffset, 0, sizeof params->dstOffset);
    params->dstExtent[0] = dst->rowLength;
    params->dstExtent[1] = dst->imageHeight;
    params->dstExtent[2] = 1;
    varno5_blitStorageLoad(cursor, varno5_blitEntryRegister(slot, VARNO5_BLIT_RES_DST_IMAGE0),
                           g.address, g.pitch, g.size, g.formatWord);
    return VK_SUCCESS;
}

uint32_t varno5_computePathHooks(uint32_t kernel, varno5_blitParams *params,
                                 varno5_blitSourceFn *source, varno5_blitDestFn *dest) {
    switch (kernel) {
    case VARNO5_KERNEL_BLIT_2D_BUFFER:
        params->srcFormat = params->dstFormat = VK_FORMAT_R8_SINT;
        *source = varno3_program_blit_buffer_src;
        *dest = varno3_program_blit_buffer_dst;
        return 1;
    default:
        return 0;
    }
}

VkResult varno3_fillBuffer(__vkCommandBuffer *cb, __vkBuffer *buffer, VkDeviceSize offset,
                           VkDeviceSize size, uint32_t data) {
    if (!bound(buffer))
        return VK_ERROR_INITIALIZATION_FAILED;
    /* VK_WHOLE_SIZE ends at the buffer's own end, never in the memory past
     * it that a neighbour may hold. */
    const VkDeviceSize total = buffer->createInfo.size;
    if (size == VK_WHOLE_SIZE)
        size = offset < total ? total - offset : 0;
    VkClearColorValue value{};
    value.uint32[0] = data;
    VkResult r = VK_SUCCESS;
    /* Whole rows in rectangles of at most 65535 rows, then the rest of a
     * row as one more rectangle; what is left below a word is not filled. */
    VkDeviceSize done = 0;
    for (VkDeviceSize rows = size / kFillRowBytes; r == VK_SUCCESS && rows != 0;) {
        const uint32_t n = static_cast<uint32_t>(std::min<VkDeviceSize>(rows, kMaxRows));
        const __vkTransferLocation rect =
            bufferRect(buffer, offset + done, VARNO5_COMPUTE_FILL_ROW_TEXELS, n);
        r = varno5_computeClear(cb, &value, &rect);
        rows -= n;
        done += n * kFillRowBytes;
    }
    const uint32_t rest = static_cast<uint32_t>((size - done) / 4u);
    if (r == VK_SUCCESS && rest != 0) {
        const __vkTransferLocation tail = bufferRect(buffer, offset + done, rest, 1);
        r = varno5_computeClear(cb, &value, &tail);
    }
    rebindPipelines(cb);
    return r;
}

VkResult varno3_copyBuffer(__vkCommandBuffer *cb, const __vkTransferLocation *src,
                           const __vkTransferLocation *dst, VkDeviceSize size) {
    if (src->kind != __VK_TRANSFER_BUFFER || dst->kind != __VK_TRANSFER_BUFFER ||
        !bound(src->buffer) || !bound(dst->buffer))
        return VK_ERROR_INITIALIZATION_FAILED;
    VkResult r = VK_SUCCESS;
    /* Whole rows in rectangles of at most 65535 rows, then the rest. */
    VkDeviceSize done = 0;
    for (VkDeviceSize rows = size / kCopyRowBytes; r == VK_SUCCESS && rows != 0;) {
        const uint32_t n = static_cast<uint32_t>(std::min<VkDeviceSize>(rows, kMaxRows));
        const __vkTransferLocation s =
            bufferRect(src->buffer, src->offset + done, VARNO5_COMPUTE_COPY_ROW_BYTES, n);
        const __vkTransferLocation d =
            bufferRect(dst->buffer, dst->offset + done, VARNO5_COMPUTE_COPY_ROW_BYTES, n);
        r = varno5_computeBlit(cb, &s, &d, 0, nullptr, VK_FILTER_NEAREST, 0);
        rows -= n;
        done += n * kCopyRowBytes;
    }
    const uint32_t rest = static_cast<uint32_t>(size - done);
    if (r == VK_SUCCESS && rest != 0) {
        const __vkTransferLocation s = bufferRect(src->buffer, src->offset + done, rest, 1);
        const __vkTransferLocation d = bufferRect(dst->buffer, dst->offset + done, rest, 1);
        r = varno5_computeBlit(cb, &s, &d, 0, nullptr, VK_FILTER_NEAREST, 0);
    }
    if (size != 0)
        rebindPipelines(cb);
    return r;
}

VkResult varno3_updateBuffer(__vkCommandBuffer *cb, __vkBuffer *buffer, VkDeviceSize offset,
                             VkDeviceSize size, const void *data) {
    if (!bound(buffer))
        return VK_ERROR_INITIALIZATION_FAILED;
    if (size == 0)
        return VK_SUCCESS;
    __vkBuffer *scratch = nullptr;
    const VkResult r = varno5_stageScratch(cb, size, data, &scratch);
    if (r != VK_SUCCESS)
        return r;
    const __vkTransferLocation from = bufferRect(scratch, 0, 0, 0);
    const __vkTransferLocation to = bufferRect(buffer, offset, 0, 0);
    return varno3_copyBuffer(cb, &from, &to, size);
}
