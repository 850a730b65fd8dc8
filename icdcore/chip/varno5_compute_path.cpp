/* Buffer transfers through the compute kernels, for chips without the BLT
 * engine. A buffer range is seen as 2D surfaces: a fill as 32-bit texels
 * cleared by the clear kernel, a copy as 32-bit words moved by the
 * unsigned copy kernel (both offsets whole words) and bytes moved by the
 * buffer-to-buffer kernel. The rectangles are shaped for the launch: its
 * grid counts whole 16 x 16 workgroups, so a rectangle of a single row
 * would run 16 invocations for each unit it moves. */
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
#include "vk_image.h"
#include "vk_physical_device.h"
#include "vk_memory.h"
#include "vk_view.h"

VkResult varno5_program_blit_dst_img(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const __vkTransferLocation *src,
                                     const __vkTransferLocation *dst, uint32_t describe,
                                     varno5_blitParams *params);

namespace {

/* The widest rectangle, in texels of a fill or words or bytes of a copy. */
constexpr VkDeviceSize kRowUnits = 8192u;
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

/* Cuts count units (texels of a fill, words or bytes of a copy) into
 * rectangles and gives each to emit(first unit, width, height); the first
 * failure ends the cut. A launch runs whole 16 x 16 workgroups, so a
 * rectangle one row high runs 16 invocations for each unit it moves:
 * rectangles are made as high as the units allow. From 16 rows of kRowUnits
 * on, rows of kRowUnits (the last group of rows at most half idle); below,
 * what is left is one rectangle of the greatest height up to 16 that
 * divides it within kRowUnits columns, or else a band 16 rows high and the
 * units past it. No more rectangles than whole rows plus the rest of a row
 * would take. */
template <typename Emit> VkResult cutRectangles(VkDeviceSize count, Emit emit) {
    constexpr VkDeviceSize kGroup = VARNO5_BLIT_LOCAL_SIZE;
    VkResult r = VK_SUCCESS;
    VkDeviceSize done = 0;
    if (count / kRowUnits >= kGroup)
        for (VkDeviceSize rows = count / kRowUnits; r == VK_SUCCESS && rows != 0;) {
            const VkDeviceSize n = std::min(rows, kMaxRows);
            r = emit(done, static_cast<uint32_t>(kRowUnits), static_cast<uint32_t>(n));
            rows -= n;
            done += n * kRowUnits;
        }
    /* One rectangle for rest units when a height divides them. */
    auto whole = [&](VkDeviceSize rest) {
        for (VkDeviceSize h = kGroup; h != 0; h /= 2)
            if (rest % h == 0 && rest / h <= kRowUnits) {
                r = emit(done, static_cast<uint32_t>(rest / h), static_cast<uint32_t>(h));
                done += rest;
                return true;
            }
        return false;
    };
    if (r != VK_SUCCESS || count == done || whole(count - done))
        return r;
    const VkDeviceSize width = (count - done) / (kGroup * kGroup) * kGroup;
    r = emit(done, static_cast<uint32_t>(width), static_cast<uint32_t>(kGroup));
    done += width * kGroup;
    if (r == VK_SUCCESS && count != done)
        whole(count - done);
    return r;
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
    /* A buffer holds texels in the format itself, never in the layout the
     * device keeps images of that format in. */
    view.formatInfo.words[__VK_FI_STORAGE] = format;
    const uint32_t extent[2] = {side->rowLength, side->imageHeight};
    HwImgDesc desc{};
    const VkResult r =
        varno5_helper_convertHwImgDesc(cb->device, nullptr, &view, extent, &desc, nullptr);
    if (r != VK_SUCCESS)
        return r;
    *out = desc.plane[0];
    return varno5_bufferRect(side->buffer, side->offset, side->rowLength, side->imageHeight,
                             info->words[__VK_FI_BITS] / 8u, out);
}

VkResult varno5_bufferRect(const __vkBuffer *buffer, VkDeviceSize offset, uint32_t width,
                           uint32_t height, uint32_t texelBytes, varno5_imgGroup *group) {
    /* The converter shapes a buffer view as the texel buffer of its whole
     * range; the endpoint is the rectangle the caller cut, which must lie
     * inside the buffer. */
    const uint64_t bytes = uint64_t{width} * texelBytes * height;
    if (width == 0 || height == 0 || width > 0xFFFFu || height > 0xFFFFu || texelBytes == 0 ||
        offset > buffer->createInfo.size || bytes > buffer->createInfo.size - offset)
        return VK_ERROR_INITIALIZATION_FAILED;
    group->pitch = width * texelBytes;
    group->size = width | height << 16;
    group->bufferWidth = width;
    group->bufferHeight = height;
    group->bufferBytes = static_cast<uint32_t>(bytes);
    group->texelCount = width * height;
    return VK_SUCCESS;
}

VkResult varno5_programBufferEndpoint(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                      uint32_t **cursor, const __vkTransferLocation *side,
                                      VkFormat format, uint32_t source, uint32_t describe,
                                      varno5_blitParams *params) {
    varno5_imgGroup g{};
    const VkResult r = varno5_bufferSurface(cb, side, format, &g);
    if (r != VK_SUCCESS)
        return r;
    int32_t *offset = source != 0 ? params->srcOffset : params->dstOffset;
    uint32_t *extent = source != 0 ? params->srcExtent : params->dstExtent;
    offset[0] = offset[1] = offset[2] = 0;
    extent[0] = side->rowLength;
    extent[1] = side->imageHeight;
    extent[2] = 1;
    if (source != 0 && describe != 0) {
        params->srcListFormat = g.vkFormat;
        return VK_SUCCESS;
    }
    const uint32_t role = source != 0 ? VARNO5_BLIT_RES_SRC_IMAGE0 : VARNO5_BLIT_RES_DST_IMAGE0;
    varno5_blitStorageLoad(cursor, varno5_blitEntryRegister(slot, role), g.address, g.pitch, g.size,
                           g.formatWord);
    return VK_SUCCESS;
}

VkResult varno3_program_blit_buffer_src(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                        uint32_t **cursor, const __vkTransferLocation *src,
                                        const __vkTransferLocation *, VkFilter, uint32_t describe,
                                        varno5_blitParams *params) {
    return varno5_programBufferEndpoint(
        cb, slot, cursor, src, static_cast<VkFormat>(params->srcFormat), 1, describe, params);
}

VkResult varno3_program_blit_buffer_dst(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                        uint32_t **cursor, const __vkTransferLocation *,
                                        const __vkTransferLocation *dst, uint32_t,
                                        varno5_blitParams *params) {
    return varno5_programBufferEndpoint(cb, slot, cursor, dst,
                                        static_cast<VkFormat>(params->dstFormat), 0, 0, params);
}

uint32_t varno5_computePathHooks(uint32_t kernel, varno5_blitParams *params,
                                 varno5_blitSourceFn *source, varno5_blitDestFn *dest) {
    switch (kernel) {
    case VARNO5_KERNEL_BLIT_2D_BUFFER:
        params->srcFormat = params->dstFormat = VK_FORMAT_R8_SINT;
        *source = varno3_program_blit_buffer_src;
        *dest = varno3_program_blit_buffer_dst;
        return 1;
    case VARNO5_KERNEL_COPY_2LAYERS_IMG_TO_BUF:
    case VARNO5_KERNEL_COPY_BUF_TO_2LAYERS_IMG:
        /* Texels split into two parts on one side only. */
        *source = varno5_program_copy_src_img;
        *dest = varno5_program_copy_dst_img;
        return 1;
    case 16:
    case 19:
    case 31:
    case 32:
    case 33:
    case 34:
        /* Copies whose source is read as a storage image. */
        *source = varno3_program_copy_src_img;
        *dest = varno3_program_copy_dst_img;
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
    /* What is left below a word is not filled. */
    const VkResult r = cutRectangles(size / 4u, [&](VkDeviceSize first, uint32_t w, uint32_t h) {
        const __vkTransferLocation rect = bufferRect(buffer, offset + 4u * first, w, h);
        return varno5_computeClear(cb, &value, &rect);
    });
    rebindPipelines(cb);
    return r;
}

VkResult varno3_copyBuffer(__vkCommandBuffer *cb, const __vkTransferLocation *src,
                           const __vkTransferLocation *dst, VkDeviceSize size) {
    if (src->kind != __VK_TRANSFER_BUFFER || dst->kind != __VK_TRANSFER_BUFFER ||
        !bound(src->buffer) || !bound(dst->buffer))
        return VK_ERROR_INITIALIZATION_FAILED;
    /* Where both offsets are whole words, the words are copied one per
     * invocation and only the bytes past the last word one by one. */
    const VkDeviceSize words =
        src->offset % 4u == 0 && dst->offset % 4u == 0 ? size / 4u : VkDeviceSize{0};
    auto copyAs = [&](VkDeviceSize from, VkDeviceSize count, VkFormat texel, uint32_t bytes) {
        return cutRectangles(count, [&](VkDeviceSize first, uint32_t w, uint32_t h) {
            const VkDeviceSize at = from + bytes * first;
            const __vkTransferLocation s = bufferRect(src->buffer, src->offset + at, w, h);
            const __vkTransferLocation d = bufferRect(dst->buffer, dst->offset + at, w, h);
            return varno5_computeBufferCopy(cb, &s, &d, texel);
        });
    };
    VkResult r = copyAs(0, words, VK_FORMAT_R32_UINT, 4u);
    if (r == VK_SUCCESS)
        r = copyAs(4u * words, size - 4u * words, VK_FORMAT_R8_SINT, 1u);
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

namespace {

uint32_t ceilDiv(uint32_t a, uint32_t b) {
    return b == 0 ? a : (a + b - 1) / b;
}

uint32_t blockWidth(const __vkFormatInfo *i) {
    return i->words[__VK_FI_BLOCK_WIDTH] != 0 ? i->words[__VK_FI_BLOCK_WIDTH] : 1u;
}

uint32_t blockHeight(const __vkFormatInfo *i) {
    return i->words[__VK_FI_BLOCK_HEIGHT] != 0 ? i->words[__VK_FI_BLOCK_HEIGHT] : 1u;
}

const __vkFormatInfo *formatRecord(const __vkDevice *dev, uint32_t format) {
    const __vkFormatInfo *i =
        __vki_PhysicalDeviceFormatInfo(dev->physicalDevice, static_cast<VkFormat>(format));
    return i != nullptr ? i : __vk_GetVkFormatInfo(static_cast<VkFormat>(format));
}

} // namespace

VkResult varno3_program_copy_src_img(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const __vkTransferLocation *src,
                                     const __vkTransferLocation *dst, VkFilter, uint32_t describe,
                                     varno5_blitParams *params) {
    __vkDevice *dev = cb->device;
    HwImgDesc desc{};
    VkResult r = VK_SUCCESS;
    __vkFormatInfo info{};
    if (src->kind == __VK_TRANSFER_IMAGE) {
        __vkImage *img = src->image;
        const __vkFormatInfo *base =
            (src->aspectMask & (VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT |
                                VK_IMAGE_ASPECT_PLANE_2_BIT)) != 0
                ? __vk_GetPlaneFormatInfo(img, src->aspectMask)
                : &img->formatInfo;
        if (base == nullptr || img->levels == nullptr || src->mipLevel >= img->createInfo.mipLevels)
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
        info = *base;
        info.words[__VK_FI_STORAGE] = params->srcFormat;
        params->srcOffset[0] = src->x;
        params->srcOffset[1] = src->y;
        params->srcOffset[2] = src->z;
        params->srcExtent[0] = src->width;
        params->srcExtent[1] = src->height;
        params->srcExtent[2] = src->depth != 0 ? src->depth : 1u;
        uint32_t override[2] = {0, 0};
        const bool blocks = params->raw != 0 && img->formatInfo.words[__VK_FI_COMPRESSED] != 0;
        if (blocks) {
            /* A raw copy of blocks: offsets, extent and surface count
             * blocks; a 128-bit block is two 64-bit texels. */
            const uint32_t bw = blockWidth(&img->formatInfo), bh = blockHeight(&img->formatInfo);
            params->srcOffset[0] /= static_cast<int32_t>(bw);
            params->srcOffset[1] /= static_cast<int32_t>(bh);
            params->srcExtent[0] = ceilDiv(params->srcExtent[0], bw);
            params->srcExtent[1] = ceilDiv(params->srcExtent[1], bh);
            override[0] = ceilDiv(src->width, bw);
            override[1] = ceilDiv(src->height, bh);
            if (img->formatInfo.words[__VK_FI_BITS] == 128) {
                params->srcOffset[0] *= 2;
                params->srcExtent[0] *= 2;
                override[0] *= 2;
            }
        }
        __vkImageView view{};
        view.device = dev;
        view.createInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view.createInfo.image = __vk_ToHandle(img);
        view.createInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.createInfo.format = varno5_transferViewFormat(dev, img, info.words[__VK_FI_STORAGE]);
        view.createInfo.subresourceRange = {src->aspectMask, src->mipLevel, 1, src->arrayLayer, 1};
        view.usage = img->createInfo.usage;
        view.storageFormatInfo = &info;
        r = varno5_helper_convertHwImgDesc(dev, &view, nullptr, blocks ? override : nullptr, &desc,
                                           nullptr);
    } else {
        if (dst->kind != __VK_TRANSFER_IMAGE || dst->image == nullptr || !bound(src->buffer))
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
        const __vkImage *dimg = dst->image;
        std::memset(params->srcOffset, 0, sizeof params->srcOffset);
        const __vkFormatInfo *rec = formatRecord(dev, params->srcFormat);
        if (rec == nullptr || rec->words[__VK_FI_BITS] < 8)
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
        /* The buffer as a surface of the row length and image height given
         * (the destination's extent when 0); a raw copy of blocks counts
         * blocks, a 128-bit block as two 64-bit texels. */
        uint32_t w = src->rowLength != 0 ? src->rowLength : dst->width;
        uint32_t h = src->imageHeight != 0 ? src->imageHeight : dst->height;
        const __vkFormatInfo *decides =
            (dst->aspectMask & VK_IMAGE_ASPECT_STENCIL_BIT) != 0 ? rec : &dimg->formatInfo;
        if (params->raw != 0 && decides->words[__VK_FI_COMPRESSED] != 0 &&
            dimg->ycbcrInfo.multiPlanar == 0) {
            w = ceilDiv(w, blockWidth(decides));
            h = ceilDiv(h, blockHeight(decides));
            if (decides->words[__VK_FI_BITS] == 128)
                w *= 2;
        }
        __vkTransferLocation surface = *src;
        surface.rowLength = w;
        surface.imageHeight = h;
        r = varno5_bufferSurface(cb, &surface, static_cast<VkFormat>(params->srcFormat),
                                 &desc.plane[0]);
    }
    if (r != VK_SUCCESS)
        return r;
    if (describe != 0) {
        params->srcListFormat = desc.plane[0].vkFormat;
        return VK_SUCCESS;
    }
    /* A plane of a multi-planar image is described alone. */
    varno5_imgGroup &group = desc.plane[0];
    if (params->componentTable != nullptr) {
        /* Depth/stencil reads: the channels come in the table's order. */
        const uint32_t *t = params->componentTable;
        const uint32_t keep = HW_STORAGE_FORMAT_COMPONENTS__MASK | HW_STORAGE_FORMAT_NUMBER__MASK |
                              HW_STORAGE_FORMAT_LAYOUT__MASK | HW_STORAGE_FORMAT_TEXEL_LOG2__MASK;
        auto order = [t](uint32_t c) {
            return varno5_helper_convertHwImgSwizzle(static_cast<VkComponentSwizzle>(t[c]));
        };
        group.formatWord = (group.formatWord & keep) | hw_storage_format_order_r(order(0)) |
                           hw_storage_format_order_g(order(1)) |
                           hw_storage_format_order_b(order(2)) |
                           hw_storage_format_order_a(order(3)) | HW_IMAGE_FORMAT_FLAG;
    }
    varno5_blitStorageLoad(cursor, varno5_blitEntryRegister(slot, VARNO5_BLIT_RES_SRC_IMAGE0),
                           group.address, group.pitch, group.size, group.formatWord);
    return VK_SUCCESS;
}

VkResult varno3_program_copy_dst_img(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const __vkTransferLocation *src,
                                     const __vkTransferLocation *dst, uint32_t describe,
                                     varno5_blitParams *params) {
    const VkResult r = varno5_program_blit_dst_img(cb, slot, cursor, src, dst, describe, params);
    if (r != VK_SUCCESS || describe != 0 || dst->kind != __VK_TRANSFER_IMAGE)
        return r;
    /* A raw copy into blocks from a buffer (or an image that is not block-
     * compressed) covers the region's blocks, not its texels. */
    const __vkImage *img = dst->image;
    const __vkFormatInfo &f = img->formatInfo;
    const bool srcBlocks = src->kind == __VK_TRANSFER_IMAGE && src->image != nullptr &&
                           src->image->formatInfo.words[__VK_FI_COMPRESSED] != 0;
    if (params->raw != 0 && f.words[__VK_FI_COMPRESSED] != 0 && img->ycbcrInfo.multiPlanar == 0 &&
        !srcBlocks) {
        params->dstExtent[0] = ceilDiv(dst->width, blockWidth(&f));
        params->dstExtent[1] = ceilDiv(dst->height, blockHeight(&f));
        if (f.words[__VK_FI_BITS] == 128)
            params->dstExtent[0] *= 2;
    }
    return VK_SUCCESS;
}

namespace {

/* The format information the two-part copy kernels view an image through:
 * 64-bit texels for 128-bit blocks, 32-bit ones for 64-bit blocks in two
 * parts; the part count is the image's own. Null for any other size. */
bool twoPartView(const __vkDevice *dev, const __vkFormatInfo &base, bool twoPartSide,
                 __vkFormatInfo *out) {
    const uint32_t bits = base.words[__VK_FI_BITS];
    uint32_t f = 0;
    if (bits == 128)
        f = VK_FORMAT_R16G16B16A16_UINT;
    else if (bits == 64 && twoPartSide)
        f = VK_FORMAT_R8G8B8A8_UINT;
    const __vkFormatInfo *rec = f != 0 ? formatRecord(dev, f) : nullptr;
    if (rec == nullptr)
        return false;
    *out = *rec;
    out->words[__VK_FI_PARTS] = base.words[__VK_FI_PARTS] != 0 ? base.words[__VK_FI_PARTS] : 1u;
    return true;
}

uint32_t partsOfImage(const __vkTransferLocation *side) {
    if (side->kind != __VK_TRANSFER_IMAGE || side->image == nullptr)
        return 1;
    const uint32_t p = side->image->formatInfo.words[__VK_FI_PARTS];
    return p != 0 ? p : 1u;
}

/* One image side of a two-part copy as one or two storage groups. */
VkResult twoPartImage(__vkCommandBuffer *cb, const __vkTransferLocation *side,
                      const __vkFormatInfo &info, const uint32_t *override, varno5_imgGroup *g) {
    __vkImage *img = side->image;
    __vkImageView view{};
    view.device = cb->device;
    view.createInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.createInfo.image = __vk_ToHandle(img);
    view.createInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.createInfo.format = img->createInfo.format;
    view.createInfo.subresourceRange = {side->aspectMask, side->mipLevel, 1, side->arrayLayer, 1};
    view.usage = img->createInfo.usage;
    view.storageFormatInfo = &info;
    HwImgDesc desc{};
    const VkResult r =
        varno5_helper_convertHwImgDesc(cb->device, &view, nullptr, override, &desc, nullptr);
    if (r != VK_SUCCESS)
        return r;
    *g = desc.plane[0];
    /* The second part lies one part's size after the first, in the same
     * shape. */
    g->address1 = g->address + static_cast<uint32_t>(img->levels[side->mipLevel].layerSize);
    g->pitch1 = g->pitch;
    g->size1 = g->size;
    g->formatWord1 = g->formatWord;
    g->vkFormat1 = g->vkFormat;
    return VK_SUCCESS;
}

/* Converts one image side and, in describe mode (listFormat not null),
 * stores its part format; otherwise loads its first part, and its second
 * part on the side the kernel splits (the source of kernel 29, the
 * destination of kernel 30). */
VkResult twoPartEndpoint(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot, uint32_t **cursor,
                         const __vkTransferLocation *side, const __vkFormatInfo &info,
                         const uint32_t *override, bool source, uint32_t *listFormat) {
    varno5_imgGroup g{};
    const VkResult r = twoPartImage(cb, side, info, override, &g);
    if (r != VK_SUCCESS)
        return r;
    if (listFormat != nullptr) {
        *listFormat = g.vkFormat;
        return VK_SUCCESS;
    }
    const uint32_t first = source ? VARNO5_BLIT_RES_SRC_IMAGE0 : VARNO5_BLIT_RES_DST_IMAGE0;
    const uint32_t second = source ? VARNO5_BLIT_RES_SRC_IMAGE1 : VARNO5_BLIT_RES_DST_IMAGE1;
    const uint32_t split =
        source ? VARNO5_KERNEL_COPY_2LAYERS_IMG_TO_BUF : VARNO5_KERNEL_COPY_BUF_TO_2LAYERS_IMG;
    varno5_blitStorageLoad(cursor, varno5_blitEntryRegister(slot, first), g.address, g.pitch,
                           g.size, g.formatWord);
    if (slot->kernel == split)
        varno5_blitStorageLoad(cursor, varno5_blitEntryRegister(slot, second), g.address1, g.pitch1,
                               g.size1, g.formatWord1);
    return VK_SUCCESS;
}

bool usableImage(const __vkTransferLocation *side) {
    return side->kind == __VK_TRANSFER_IMAGE && side->image != nullptr &&
           side->image->memory != nullptr && side->image->levels != nullptr &&
           side->mipLevel < side->image->createInfo.mipLevels;
}

/* The buffer side of a two-part copy: the buffer as a surface of 64-bit
 * texels (32-bit ones for 64-bit texels in two parts), a texel's parts
 * side by side in a row, rowLength (the image side's extent width when 0)
 * texels across and imageHeight (its extent height when 0) rows. The
 * image side decides the view: a buffer takes its format. An image made
 * block-texel-view compatible from 128-bit blocks is laid out in blocks,
 * so its level's physical size is the extent. */
VkResult twoPartBuffer(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot, uint32_t **cursor,
                       const __vkTransferLocation *buffer, const __vkTransferLocation *image,
                       bool source, uint32_t describe, varno5_blitParams *params) {
    if (!usableImage(image) || !bound(buffer->buffer))
        return VK_ERROR_INITIALIZATION_FAILED;
    const __vkImage *img = image->image;
    const __vkFormatInfo &base = img->formatInfo;
    const uint32_t parts = partsOfImage(image);
    const uint32_t bits = base.words[__VK_FI_BITS];
    /* Only a texel split into two parts has a buffer form here. */
    VkFormat view = VK_FORMAT_UNDEFINED;
    if (parts == 2 && bits == 128)
        view = VK_FORMAT_R16G16B16A16_UINT;
    else if (parts == 2 && bits == 64 && !source)
        view = VK_FORMAT_R8G8B8A8_UINT;
    if (view == VK_FORMAT_UNDEFINED)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    int32_t *offset = source ? params->srcOffset : params->dstOffset;
    uint32_t *extent = source ? params->srcExtent : params->dstExtent;
    offset[0] = offset[1] = offset[2] = 0;
    uint32_t override[2] = {buffer->rowLength != 0 ? buffer->rowLength : image->width,
                            buffer->imageHeight != 0 ? buffer->imageHeight : image->height};
    extent[0] = image->width;
    extent[1] = image->height;
    extent[2] = 1;
    if ((img->createInfo.flags & VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT) != 0 &&
        bits == 128) {
        const __vkImageLevel &lv = img->levels[image->mipLevel];
        extent[0] = override[0] = lv.width;
        extent[1] = override[1] = lv.height;
    }
    override[0] *= parts;
    __vkTransferLocation surface = *buffer;
    surface.rowLength = override[0];
    surface.imageHeight = override[1];
    varno5_imgGroup g{};
    const VkResult r = varno5_bufferSurface(cb, &surface, view, &g);
    if (r != VK_SUCCESS)
        return r;
    if (describe != 0) {
        (source ? params->srcListFormat : params->dstListFormat) = g.vkFormat;
        return VK_SUCCESS;
    }
    const uint32_t role = source ? VARNO5_BLIT_RES_SRC_IMAGE0 : VARNO5_BLIT_RES_DST_IMAGE0;
    varno5_blitStorageLoad(cursor, varno5_blitEntryRegister(slot, role), g.address, g.pitch, g.size,
                           g.formatWord);
    return VK_SUCCESS;
}

} // namespace

VkResult varno5_program_copy_src_img(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const __vkTransferLocation *src,
                                     const __vkTransferLocation *dst, VkFilter, uint32_t describe,
                                     varno5_blitParams *params) {
    if (src->kind == __VK_TRANSFER_BUFFER)
        return twoPartBuffer(cb, slot, cursor, src, dst, true, describe, params);
    if (!usableImage(src) || !(usableImage(dst) || dst->kind == __VK_TRANSFER_BUFFER))
        return VK_ERROR_INITIALIZATION_FAILED;
    const __vkImage *img = src->image;
    const __vkFormatInfo &base = img->formatInfo;
    __vkFormatInfo info{};
    const uint32_t parts = partsOfImage(src);
    if (!twoPartView(cb->device, base, parts == 2, &info))
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    const bool blocks = base.words[__VK_FI_COMPRESSED] != 0;
    const uint32_t bw = blocks ? blockWidth(&base) : 1u, bh = blocks ? blockHeight(&base) : 1u;
    params->srcOffset[0] = src->x / static_cast<int32_t>(bw);
    params->srcOffset[1] = src->y / static_cast<int32_t>(bh);
    params->srcOffset[2] = src->z;
    const __vkImageLevel &lv = img->levels[src->mipLevel];
    uint32_t override[2] = {ceilDiv(lv.width, bw), ceilDiv(lv.height, bh)};
    /* A single-part source holds both halves of a texel side by side. */
    if (parts == 1)
        override[0] *= partsOfImage(dst);
    return twoPartEndpoint(cb, slot, cursor, src, info, override, true,
                           describe != 0 ? &params->srcListFormat : nullptr);
}

VkResult varno5_program_copy_dst_img(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const __vkTransferLocation *src,
                                     const __vkTransferLocation *dst, uint32_t describe,
                                     varno5_blitParams *params) {
    if (dst->kind == __VK_TRANSFER_BUFFER)
        return twoPartBuffer(cb, slot, cursor, dst, src, false, describe, params);
    if (!usableImage(dst) || !(usableImage(src) || src->kind == __VK_TRANSFER_BUFFER))
        return VK_ERROR_INITIALIZATION_FAILED;
    const __vkImage *img = dst->image;
    const __vkFormatInfo &base = img->formatInfo;
    const __vkFormatInfo noBlocks{};
    const __vkFormatInfo &srcBase =
        src->kind == __VK_TRANSFER_IMAGE ? src->image->formatInfo : noBlocks;
    __vkFormatInfo info{};
    if (!twoPartView(cb->device, base, partsOfImage(src) == 2, &info))
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    const __vkImageLevel &lv = img->levels[dst->mipLevel];
    params->dstOffset[0] = dst->x;
    params->dstOffset[1] = dst->y;
    params->dstOffset[2] = dst->z;
    params->dstExtent[0] = dst->width;
    params->dstExtent[1] = dst->height;
    params->dstExtent[2] = dst->depth != 0 ? dst->depth : 1u;
    const bool srcBlocks = srcBase.words[__VK_FI_COMPRESSED] != 0;
    uint32_t override[2] = {lv.width, lv.height};
    if (base.words[__VK_FI_COMPRESSED] != 0) {
        const uint32_t bw = blockWidth(&base), bh = blockHeight(&base);
        params->dstOffset[0] /= static_cast<int32_t>(bw);
        params->dstOffset[1] /= static_cast<int32_t>(bh);
        override[0] = ceilDiv(lv.width, bw) * (base.words[__VK_FI_BITS] == 128 ? 2u : 1u);
        override[1] = ceilDiv(lv.height, bh);
        if (srcBlocks) {
            params->dstExtent[0] = ceilDiv(dst->width, bw);
            params->dstExtent[1] = ceilDiv(dst->height, bh);
        }
    } else {
        if (partsOfImage(dst) == 1)
            override[0] *= partsOfImage(src);
        if (srcBlocks) {
            params->dstExtent[0] = ceilDiv(dst->width, blockWidth(&srcBase));
            params->dstExtent[1] = ceilDiv(dst->height, blockHeight(&srcBase));
        }
    }
    return twoPartEndpoint(cb, slot, cursor, dst, info, override, false,
                           describe != 0 ? &params->dstListFormat : nullptr);
}
