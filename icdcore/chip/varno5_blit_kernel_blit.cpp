/* Compute blits: a scaled, mirrored, format-converting or resolving
 * transfer of one region by a kernel of the compute-blit library, with the
 * source sampled through the texture units and the destination written as
 * a storage image. */
#include <cstring>
#include <vector>

#include "gpu_hw.h"
#include "varno5_blit_kernel.h"
#include "varno5_blit_kernel_endpoint.h"
#include "varno5_blit_kernel_prog.h"
#include "varno5_blit_kernel_tex.h"
#include "varno5_blt.h"
#include "varno5_compute_path.h"
#include "varno5_cmd.h"
#include "varno5_descriptor.h"
#include "varno5_tex_older.h"
#include "varno5_texture.h"
#include "vk_buffer.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_instance.h"
#include "vk_physical_device.h"
#include "vk_view.h"

VkResult varno5_program_blit_dst_img(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const __vkTransferLocation *src,
                                     const __vkTransferLocation *dst, uint32_t describe,
                                     varno5_blitParams *params);
VkResult varno5_computeBlit(__vkCommandBuffer *cb, const __vkTransferLocation *src,
                            const __vkTransferLocation *dst, uint32_t raw,
                            const __vkBlitMirror *mirror, VkFilter filter, uint32_t resolveMode);

namespace {

/* Words of one call: the fixed part, plus the descriptor address tables
 * (Ext layout), which may carry every entry the command buffer changed
 * since they were last written: 3 loads per entry pair and 4 per run. */
constexpr uint32_t kWordsFixed = 512;
constexpr uint32_t kWordsTables = 6u * (640u + 80u) / 2u + 8u * (640u + 80u) + 64u;

uint32_t ceilDiv(uint32_t a, uint32_t b) {
    return b == 0 ? a : (a + b - 1) / b;
}

const __vkFormatInfo *recordOf(const __vkDevice *dev, uint32_t format) {
    const __vkFormatInfo *i =
        __vki_PhysicalDeviceFormatInfo(dev->physicalDevice, static_cast<VkFormat>(format));
    return i != nullptr ? i : __vk_GetVkFormatInfo(static_cast<VkFormat>(format));
}

bool isPlane(uint32_t aspect) {
    return (aspect & (VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT |
                      VK_IMAGE_ASPECT_PLANE_2_BIT)) != 0;
}

const __vkFormatInfo *imageRecord(const __vkImage *img, uint32_t aspect) {
    return isPlane(aspect) ? __vk_GetPlaneFormatInfo(img, aspect) : &img->formatInfo;
}

bool compressedImage(const __vkTransferLocation *s) {
    return s->kind == __VK_TRANSFER_IMAGE && s->image != nullptr &&
           s->image->formatInfo.words[__VK_FI_COMPRESSED] != 0;
}

uint32_t blockW(const __vkFormatInfo *i) {
    return i->words[__VK_FI_BLOCK_WIDTH] != 0 ? i->words[__VK_FI_BLOCK_WIDTH] : 1u;
}
uint32_t blockH(const __vkFormatInfo *i) {
    return i->words[__VK_FI_BLOCK_HEIGHT] != 0 ? i->words[__VK_FI_BLOCK_HEIGHT] : 1u;
}

/* The format an image's memory holds, as its creation recorded it (a
 * linear transfer-only image keeps its own format where tiled ones of the
 * same format are kept in another). A plane holds texels of its plane
 * format, laid out as that format's bits (whatever layout the device keeps
 * images of that format in): imported planes come so. */
uint32_t residentOf(const __vkDevice *dev, const __vkImage *img, uint32_t aspect) {
    const __vkFormatInfo *i = imageRecord(img, aspect);
    const uint32_t f = i != nullptr ? i->words[__VK_FI_STORAGE] : 0u;
    if (f != 0)
        return f;
    const uint32_t own = static_cast<uint32_t>(img->createInfo.format);
    const __vkFormatInfo *r = recordOf(dev, own);
    return r != nullptr && r->words[__VK_FI_STORAGE] != 0 ? r->words[__VK_FI_STORAGE] : own;
}

varno5_blitSide sideOf(const __vkDevice *dev, const __vkTransferLocation *s,
                       const __vkTransferLocation *other, uint32_t blitFlag) {
    varno5_blitSide out{};
    out.blitFlag = blitFlag;
    out.aspectMask = s->kind == __VK_TRANSFER_IMAGE ? s->aspectMask : other->aspectMask;
    if (s->kind == __VK_TRANSFER_IMAGE) {
        const __vkImage *img = s->image;
        out.isImage = 1;
        out.format = residentOf(dev, img, s->aspectMask);
        out.ownFormat =
            isPlane(s->aspectMask) ? out.format : static_cast<uint32_t>(img->createInfo.format);
        out.ownOrder = varno5_mayKeepOwnOrder(img) != 0 ? 1u : 0u;
        out.samples = img->sampleCount != 0 ? img->sampleCount : 1u;
        out.is3D = img->createInfo.imageType == VK_IMAGE_TYPE_3D;
        out.levelWidth = img->levels[s->mipLevel].width;
        out.levelHeight = img->levels[s->mipLevel].height;
    } else if (other->kind == __VK_TRANSFER_IMAGE) {
        out.ownFormat = residentOf(dev, other->image, other->aspectMask);
    }
    return out;
}

/* The 8-bit four-channel format of the other byte order: red first
 * becomes blue first and back, sRGB kept; 0 for any other format. */
uint32_t exchangedOrder(uint32_t f) {
    switch (f) {
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_A8B8G8R8_UNORM_PACK32:
        return VK_FORMAT_B8G8R8A8_UNORM;
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
        return VK_FORMAT_B8G8R8A8_SRGB;
    case VK_FORMAT_B8G8R8A8_UNORM:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case VK_FORMAT_B8G8R8A8_SRGB:
        return VK_FORMAT_R8G8B8A8_SRGB;
    default:
        return 0;
    }
}

/* The format a side's memory is read in: an 8-bit RGBA image's own where
 * the chip keeps it in its own order, else the resident format. */
uint32_t heldFormat(const __vkDevice *dev, const __vkTransferLocation &loc,
                    const varno5_blitSide &side) {
    if (!side.isImage)
        return side.format;
    const uint32_t own = varno5_keptOwnOrder(dev, loc.image);
    return own != 0 ? own : side.format;
}

/* Kernels whose source is sampled through the texture units. */
bool textureSourced(uint32_t k) {
    return k <= 28 && k != 19;
}

} // namespace

VkResult varno5_program_blit_dst_img(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const __vkTransferLocation *src,
                                     const __vkTransferLocation *dst, uint32_t describe,
                                     varno5_blitParams *params) {
    __vkDevice *dev = cb->device;
    HwImgDesc desc{};
    VkResult r = VK_SUCCESS;
    __vkFormatInfo info{};
    const bool image = dst->kind == __VK_TRANSFER_IMAGE;
    const __vkImageLevel *level = nullptr;
    if (image) {
        __vkImage *img = dst->image;
        const __vkFormatInfo *base = imageRecord(img, dst->aspectMask);
        if (base == nullptr || dst->mipLevel >= img->createInfo.mipLevels)
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
        info = *base;
        uint32_t f = params->dstFormat;
        if (params->srcSRGB != 0) {
            if (f == VK_FORMAT_R8G8B8A8_SRGB)
                f = VK_FORMAT_R8G8B8A8_UNORM;
            else if (f == VK_FORMAT_B8G8R8A8_SRGB)
                f = VK_FORMAT_B8G8R8A8_UNORM;
            else if (f == VK_FORMAT_A8B8G8R8_SRGB_PACK32)
                f = VK_FORMAT_A8B8G8R8_UNORM_PACK32;
        }
        if (f == VK_FORMAT_D16_UNORM)
            f = VK_FORMAT_R16_UNORM;
        info.words[__VK_FI_STORAGE] = f;
        level = &img->levels[dst->mipLevel];
        params->dstOffset[0] = dst->x;
        params->dstOffset[1] = dst->y;
        params->dstOffset[2] = dst->z;
        params->dstExtent[0] = dst->width;
        params->dstExtent[1] = dst->height;
        params->dstExtent[2] = dst->depth != 0 ? dst->depth : 1u;
        if (params->blit3DImage != 0) {
            /* One destination slice, addressed through the extra layer. */
            params->dstOffset[2] = 0;
            params->dstExtent[2] = 1;
        }
        uint32_t override[2] = {0, 0};
        bool useOverride = false;
        if (img->sampleCount > 1) {
            params->dstExtent[0] = override[0] = level->sampleWidth;
            params->dstExtent[1] = override[1] = level->sampleHeight;
            useOverride = true;
        }
        const bool bothBlit = src->zero[0] != 0 && dst->zero[0] != 0;
        if (!bothBlit && img->formatInfo.words[__VK_FI_COMPRESSED] == 0 && compressedImage(src)) {
            params->dstExtent[0] = ceilDiv(params->dstExtent[0], blockW(&src->image->formatInfo));
            params->dstExtent[1] = ceilDiv(params->dstExtent[1], blockH(&src->image->formatInfo));
        }
        __vkImageView view{};
        view.device = dev;
        view.createInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view.createInfo.image = __vk_ToHandle(img);
        view.createInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.createInfo.format = varno5_transferViewFormat(dev, img, info.words[__VK_FI_STORAGE]);
        view.createInfo.subresourceRange = {dst->aspectMask, dst->mipLevel, 1,
                                            params->blit3DImage != 0 ? 0u : dst->arrayLayer, 1};
        view.usage = img->createInfo.usage;
        view.storageFormatInfo = &info;
        VkImageSubresourceLayers extra{dst->aspectMask, dst->mipLevel, dst->slice, 1};
        r = varno5_helper_convertHwImgDesc(dev, &view, nullptr, useOverride ? override : nullptr,
                                           &desc, params->blit3DImage != 0 ? &extra : nullptr);
    } else {
        if (src->kind != __VK_TRANSFER_IMAGE || src->image == nullptr)
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
        const __vkImage *simg = src->image;
        const __vkFormatInfo *rec = recordOf(dev, params->dstFormat);
        if (rec == nullptr)
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
        __vkBufferView view{};
        view.device = dev;
        view.createInfo.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
        view.createInfo.buffer = __vk_ToHandle(dst->buffer);
        view.createInfo.format = simg->createInfo.format;
        view.createInfo.offset = dst->offset;
        view.createInfo.range = VK_WHOLE_SIZE;
        view.formatInfo = *rec;
        /* A buffer holds texels in the format itself, never in the layout
         * the device keeps images of that format in. */
        view.formatInfo.words[__VK_FI_STORAGE] = params->dstFormat;
        if (params->srcSRGB != 0 && view.formatInfo.words[__VK_FI_STORAGE] == 50)
            view.formatInfo.words[__VK_FI_STORAGE] = 44;
        std::memset(params->dstOffset, 0, sizeof params->dstOffset);
        params->dstExtent[0] = src->width;
        params->dstExtent[1] = src->height;
        params->dstExtent[2] = src->depth != 0 ? src->depth : 1u;
        uint32_t override[2] = {dst->rowLength != 0 ? dst->rowLength : src->width,
                                dst->imageHeight != 0 ? dst->imageHeight : src->height};
        if (params->raw != 0 && compressedImage(src)) {
            const __vkFormatInfo *blk = simg->ycbcrInfo.multiPlanar != 0 ? rec : &simg->formatInfo;
            const uint32_t bw = blockW(blk), bh = blockH(blk);
            params->dstExtent[0] = ceilDiv(params->dstExtent[0], bw);
            params->dstExtent[1] = ceilDiv(params->dstExtent[1], bh);
            override[0] = ceilDiv(override[0], bw);
            override[1] = ceilDiv(override[1], bh);
            if (simg->formatInfo.words[__VK_FI_BITS] == 128) {
                params->dstExtent[0] *= 2;
                override[0] *= 2;
            }
        }
        r = varno5_helper_convertHwImgDesc(dev, nullptr, &view, override, &desc, nullptr);
        if (r == VK_SUCCESS)
            r = varno5_bufferRect(dst->buffer, dst->offset, override[0], override[1],
                                  view.formatInfo.words[__VK_FI_BITS] / 8u, &desc.plane[0]);
    }
    if (r != VK_SUCCESS)
        return r;
    varno5_imgGroup &g = desc.plane[0];
    if (describe != 0) {
        params->dstListFormat = g.vkFormat;
        return VK_SUCCESS;
    }
    if (image && params->raw != 0 && dst->image->ycbcrInfo.multiPlanar == 0 &&
        dst->image->formatInfo.words[__VK_FI_COMPRESSED] != 0) {
        const __vkFormatInfo *d = &dst->image->formatInfo;
        const uint32_t bw = blockW(d), bh = blockH(d);
        params->dstOffset[0] /= static_cast<int32_t>(bw);
        params->dstOffset[1] /= static_cast<int32_t>(bh);
        if (compressedImage(src)) {
            params->dstExtent[0] = ceilDiv(params->dstExtent[0], bw);
            params->dstExtent[1] = ceilDiv(params->dstExtent[1], bh);
        }
        uint32_t w = ceilDiv(level->width, bw);
        const uint32_t h = ceilDiv(level->height, bh);
        if (d->words[__VK_FI_BITS] == 128) {
            params->dstOffset[0] *= 2;
            params->dstExtent[0] *= 2;
            w *= 2;
        }
        g.size = (w & 0xFFFFu) | h << 16;
    }
    varno5_blitStorageLoad(cursor, varno5_blitEntryRegister(slot, VARNO5_BLIT_RES_DST_IMAGE0),
                           g.address, g.pitch, g.size, g.formatWord);
    if (image && info.words[__VK_FI_PARTS] >= 2 &&
        varno5_blitEntryRegister(slot, VARNO5_BLIT_RES_DST_IMAGE1) != 0)
        varno5_blitStorageLoad(cursor, varno5_blitEntryRegister(slot, VARNO5_BLIT_RES_DST_IMAGE1),
                               g.address1, g.pitch1, g.size1, g.formatWord1);
    return VK_SUCCESS;
}

namespace {

/* One region by a compute kernel; a buffer-to-buffer copy moves texels of
 * bufferTexel where that is not VK_FORMAT_UNDEFINED (bytes otherwise). */
VkResult launchBlit(__vkCommandBuffer *cb, const __vkTransferLocation *src,
                    const __vkTransferLocation *dst, uint32_t raw, const __vkBlitMirror *mirror,
                    VkFilter filter, uint32_t resolveMode, VkFormat bufferTexel) {
    __vkDevice *dev = cb->device;
    if ((src->kind == __VK_TRANSFER_IMAGE &&
         (src->image == nullptr || src->image->levels == nullptr ||
          src->mipLevel >= src->image->createInfo.mipLevels)) ||
        (dst->kind == __VK_TRANSFER_IMAGE &&
         (dst->image == nullptr || dst->image->levels == nullptr ||
          dst->mipLevel >= dst->image->createInfo.mipLevels)))
        return VK_ERROR_INITIALIZATION_FAILED;
    /* A call with mirror flags comes from a blit region; its sides carry
     * the blit flag. */
    const uint32_t blitFlag = mirror != nullptr ? 1u : 0u;
    __vkTransferLocation s = *src, d = *dst;
    s.zero[0] = d.zero[0] = blitFlag;
    varno5_blitSide ss = sideOf(dev, &s, &d, blitFlag), ds = sideOf(dev, &d, &s, blitFlag);
    const bool mirrored = mirror != nullptr && (mirror->x | mirror->y | mirror->z) != 0;
    if (ss.isImage && ds.isImage && ss.is3D && ds.is3D &&
        (s.depth != d.depth || s.width != d.width || s.height != d.height || mirrored))
        ss.blit3D = 1;
    s.zero[1] = ss.blit3D;
    /* The older generations' texture unit decodes B8G8R8A8_SRGB but not
     * R8G8B8A8_SRGB: a blit from memory kept as R8G8B8A8_SRGB into an 8-bit
     * four-channel image reads it as B8G8R8A8_SRGB and writes the
     * destination in its exchanged order, which leaves every byte where
     * the two memories expect it. */
    const uint32_t srcHeld = heldFormat(dev, s, ss), dstHeld = heldFormat(dev, d, ds);
    if (raw == 0 && ss.isImage && ds.isImage && srcHeld == VK_FORMAT_R8G8B8A8_SRGB &&
        exchangedOrder(dstHeld) != 0 && varno5_feature(dev->row3d, HW_FEATURE_VARNO5) == 0) {
        ss.format = exchangedOrder(srcHeld);
        ds.format = exchangedOrder(dstHeld);
        /* The exchanged formats are the ones the memory is read and
         * written in, whatever a mutable image's own order. */
        ss.ownOrder = ds.ownOrder = 0;
    }
    varno5_blitParams params{};
    params.writeMask = 15;
    if (mirror != nullptr) {
        params.invert[0] = mirror->x;
        params.invert[1] = mirror->y;
        params.invert[2] = mirror->z;
    }
    params.blit3DImage = ss.blit3D;
    varno5_blitChip chip{};
    chip.doubleRounding = varno5_feature(dev->row3d, HW_FEATURE_FILTER_LINEAR_BIT) != 0 &&
                          varno5_feature(dev->row3d, HW_FEATURE_NO_LINEAR_LEVEL_X) == 0;
    const int32_t k =
        varno5_chooseComputeBlitKernel(&ss, &ds, raw, filter, resolveMode, &chip, &params);
    if (k < 0)
        return VK_NOT_READY;
    uint32_t kernel = static_cast<uint32_t>(k);
    /* The texture-sampled blits bind their source through the texture
     * units; the buffer and copy kernels bind storage endpoints. Kernels
     * without endpoints in this chip layer report that they are not there. */
    const bool ext = varno5_feature(dev->row3d, HW_FEATURE_TEXTURE_DESC_EXT) != 0;
    varno5_blitSourceFn source = nullptr;
    varno5_blitDestFn dest = nullptr;
    if (textureSourced(kernel)) {
        source = ext ? varno5_program_blit_src_texExt : varno5_program_blit_src_tex;
        if (varno5_feature(dev->row3d, HW_FEATURE_VARNO5) == 0)
            source = varno2_program_blit_src_tex;
        dest = varno5_program_blit_dst_img;
    } else if (varno5_computePathHooks(kernel, &params, &source, &dest) == 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    /* Words of a buffer copy go through the unsigned copy kernel with the
     * buffer kernel's endpoints: a program slot of their own, so that on
     * rows that compile the formats into the program, word and byte copies
     * do not rebuild one slot in turn. */
    if (kernel == VARNO5_KERNEL_BLIT_2D_BUFFER && bufferTexel != VK_FORMAT_UNDEFINED &&
        bufferTexel != VK_FORMAT_R8_SINT) {
        kernel = VARNO5_KERNEL_COPY_2D_UINT;
        params.srcFormat = params.dstFormat = bufferTexel;
    }

    varno5_computeBlitSlot &slot = dev->chipModule->computeBlit[kernel];
    const bool lock = varno5_feature(dev->row3d, HW_FEATURE_BLIT_SLOT_CACHE) == 0;
    if (lock)
        qxoOS_AcquireMutex(nullptr, slot.mutex, qxINFINITE);
    VkResult result = VK_SUCCESS;
    varno5_computeBlitSlot *program =
        varno5_GetComputeBlitProg(dev, cb, kernel, &s, &d, &params, filter);
    std::vector<uint32_t> staged(kWordsFixed + kWordsTables);
    uint32_t *words = staged.data();
    uint32_t *cursor = words;
    if (program == nullptr) {
        /* A program is built for the formats of the call where the row
         * does not keep one program per kernel: formats the compiler has
         * no code for are not supported, anything else failed to
         * allocate. */
        uint32_t entries[VARNO5_BLIT_FORMAT_ENTRIES][4];
        uint32_t count = 0;
        result = varno5_feature(dev->row3d, HW_FEATURE_BLIT_SLOT_CACHE) == 0 &&
                         varno5_blitProgramFormats(kernel, &params, entries, &count) == 0
                     ? VK_ERROR_FORMAT_NOT_SUPPORTED
                     : VK_ERROR_OUT_OF_HOST_MEMORY;
    } else {
        program->programSource = source;
        program->programDest = dest;
        program->programConst = varno5_program_blit_const;
        for (const __vkTransferLocation *side : {&s, &d}) {
            if (side->kind != __VK_TRANSFER_IMAGE || side->image->tileStatus == nullptr)
                continue;
            const VkImageSubresourceRange range{side->aspectMask, side->mipLevel, 1,
                                                side->arrayLayer, 1};
            result = varno5_decompressTileStatus(cb, side->image, &range);
            if (result != VK_SUCCESS)
                break;
        }
    }
    if (result == VK_SUCCESS) {
        varno5_cmdEnv env{};
        varno5_cmdEnvOf(dev, &env);
        varno5_words w{cursor, 0};
        if (kernel >= 9 && kernel <= 11)
            varno5_semaStall(&w, VARNO5_TOKEN_FE_PE);
        varno5_blitMultiGpuBegin(dev, &w);
        varno5_emitFlushCache(&env, &w, VARNO5_FLUSH_PIXEL_ENGINE);
        if (s.kind == __VK_TRANSFER_IMAGE) {
            const VkImageUsageFlags u = s.image->createInfo.usage;
            const VkImageUsageFlags both =
                VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
            if ((u & VK_IMAGE_USAGE_STORAGE_BIT) != 0 || (u & both) == both)
                varno5_emitFlushCache(&env, &w, HW_CACHE_MASK_SHADER__MASK);
        }
        cursor += w.n;
        result = program->programSource(cb, program, &cursor, &s, &d, filter, 0, &params);
        if (result == VK_SUCCESS)
            result = program->programDest(cb, program, &cursor, &s, &d, 0, &params);
        if (result == VK_SUCCESS) {
            program->programConst(cb, program, &cursor, &params);
            if (ext) {
                varno5_helper_programTextureDescAddrTable(cb, &cursor);
                varno5_helper_programSamplerDescAddrTable(cb, &cursor);
            }
            varno5_triggerComputeShader(dev, &cursor, program, &params);
            varno5_words tail{cursor, 0};
            varno5_blitMultiGpuEnd(dev, &tail);
            if (params.textureFlush != 0) {
                varno5_load(&tail, HW_FE_CACHE_FLUSH,
                            varno5_feature(dev->row3d, HW_FEATURE_BLT_MULTI_CORE) != 0 ? 0u : 4u);
                varno5_load(&tail, HW_FE_CACHE_FLUSH, 0x10);
            }
            cursor += tail.n;
            result = varno5_blitCommit(cb, words, static_cast<uint32_t>(cursor - words));
        }
    }
    if (lock)
        qxoOS_ReleaseMutex(nullptr, slot.mutex);
    return result;
}

} // namespace

VkResult varno5_computeBlit(__vkCommandBuffer *cb, const __vkTransferLocation *src,
                            const __vkTransferLocation *dst, uint32_t raw,
                            const __vkBlitMirror *mirror, VkFilter filter, uint32_t resolveMode) {
    return launchBlit(cb, src, dst, raw, mirror, filter, resolveMode, VK_FORMAT_UNDEFINED);
}

VkResult varno5_computeBufferCopy(__vkCommandBuffer *cb, const __vkTransferLocation *src,
                                  const __vkTransferLocation *dst, VkFormat texel) {
    if (src->kind != __VK_TRANSFER_BUFFER || dst->kind != __VK_TRANSFER_BUFFER)
        return VK_ERROR_INITIALIZATION_FAILED;
    return launchBlit(cb, src, dst, 0, nullptr, VK_FILTER_NEAREST, 0, texel);
}
