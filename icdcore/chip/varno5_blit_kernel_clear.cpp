/* Compute clears: an image subresource region or a buffer range cleared by
 * the clear kernels of the compute-blit library, with the destination bound
 * as a storage image of an integer view of its bits. */
#include <cstring>
#include <vector>

#include "gpu_hw.h"
#include "varno5_blit_kernel.h"
#include "varno5_blit_kernel_endpoint.h"
#include "varno5_blit_kernel_prog.h"
#include "varno5_clear_value.h"
#include "varno5_cmd.h"
#include "varno5_compute_path.h"
#include "varno5_texture.h"
#include "vk_buffer.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_instance.h"
#include "vk_physical_device.h"
#include "vk_state_buffer.h"
#include "vk_view.h"

// Clears one image subresource region or buffer range by running a compute kernel that writes the
// clear value as plain integers. The clear entry point picks the kernel from the number of parts
// the format is stored in, converts the colour into channel values of the integer view, and stages
// the commands in a local buffer. The destination hook then binds the surface and fills the offset
// and extent in the shared parameter block, which the constant loads and the dispatch take
// afterwards. The staged words are committed only if every step that can fail has succeeded.
VkResult varno5_program_clear_dst_img(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                      uint32_t **cursor, const __vkTransferLocation *,
                                      const __vkTransferLocation *dst, uint32_t describe,
                                      varno5_blitParams *params);
VkResult varno5_computeClear(__vkCommandBuffer *cb, const VkClearColorValue *value,
                             const __vkTransferLocation *dst);

namespace {

// Everything one clear stages, from the cache flush to the closing multi-GPU words, has to fit in
// this many 32-bit words.
constexpr uint32_t kWordsMax = 256;
constexpr uint32_t kFlushAll = HW_CACHE_MASK_ALL;

/* The format an image's texels are stored in: its record's storage
 * format, which the image was laid out in. (A linear transfer-only image
 * keeps its own format even where the device stores that format in
 * another layout, so the device's record of it must not be asked again.) */
uint32_t residentFormat(const __vkDevice *dev, const __vkImage *img) {
    // An image kept in its own channel order must be cleared in that order, so this answer goes
    // before the recorded storage format.
    if (const uint32_t own = varno5_keptOwnOrder(dev, img))
        return own;
    const uint32_t f = img->formatInfo.words[__VK_FI_STORAGE];
    return f != 0 ? f : static_cast<uint32_t>(img->createInfo.format);
}

uint32_t partsOf(const __vkFormatInfo &info) {
    // A record with no part count is taken as one part, which also keeps the divisions by this
    // result from dividing by zero.
    return info.words[__VK_FI_PARTS] != 0 ? info.words[__VK_FI_PARTS] : 1u;
}

/* The integer view of bits per part: R8, R8G8, R8G8B8A8 or R16G16B16A16
 * UINT; other sizes keep the format. */
uint32_t integerViewOf(uint32_t bitsPerPart, uint32_t format) {
    switch (bitsPerPart) {
    case 8:
        return VK_FORMAT_R8_UINT;
    case 16:
        return VK_FORMAT_R8G8_UINT;
    case 32:
        return VK_FORMAT_R8G8B8A8_UINT;
    case 64:
        return VK_FORMAT_R16G16B16A16_UINT;
    default:
        return format;
    }
}

} // namespace

// Works in two modes. With describe set it only reports the surface format in dstListFormat and
// emits nothing, and slot may be null; otherwise slot is required and the storage loads are
// written at the cursor. Both modes overwrite the offset and extent in params.
VkResult varno5_program_clear_dst_img(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                      uint32_t **cursor, const __vkTransferLocation *,
                                      const __vkTransferLocation *dst, uint32_t describe,
                                      varno5_blitParams *params) {
    __vkDevice *dev = cb->device;
    HwImgDesc desc{};
    VkResult r = VK_SUCCESS;
    if (dst->kind == __VK_TRANSFER_IMAGE) {
        __vkImage *img = dst->image;
        __vkFormatInfo info = img->formatInfo;
        info.words[__VK_FI_STORAGE] = residentFormat(dev, img);
        const uint32_t parts = partsOf(info);
        // The view covers one part, not the whole texel: 128 bits in two parts give 64 and an
        // R16G16B16A16_UINT view. The clear entry point derives params.dstFormat by the same
        // division, and the two must stay in step.
        const uint32_t bitsPerPart = info.words[__VK_FI_BITS] / parts;
        info.words[__VK_FI_STORAGE] = integerViewOf(bitsPerPart, info.words[__VK_FI_STORAGE]);
        __vkImageView view{};
        view.device = dev;
        view.createInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view.createInfo.image = __vk_ToHandle(img);
        view.createInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.createInfo.format = varno5_transferViewFormat(dev, img, info.words[__VK_FI_STORAGE]);
        view.createInfo.subresourceRange = {dst->aspectMask, dst->mipLevel, 1, dst->arrayLayer, 1};
        view.usage = img->createInfo.usage;
        // The view borrows the local copy of the record, so the integer format applies to this
        // clear alone and the image's own record stays unchanged.
        view.storageFormatInfo = &info;
        params->dstOffset[0] = dst->x;
        params->dstOffset[1] = dst->y;
        params->dstOffset[2] = dst->z;
        params->dstExtent[0] = dst->width;
        params->dstExtent[1] = dst->height;
        params->dstExtent[2] = dst->depth != 0 ? dst->depth : 1u;
        r = varno5_helper_convertHwImgDesc(dev, &view, nullptr, nullptr, &desc, nullptr);
    } else {
        // For a buffer the rectangle comes from rowLength and imageHeight, in 32-bit texels; width
        // and height are not read here.
        std::memset(params->dstOffset, 0, sizeof params->dstOffset);
        params->dstExtent[0] = dst->rowLength;
        params->dstExtent[1] = dst->imageHeight;
        params->dstExtent[2] = 1;
        r = varno5_bufferSurface(cb, dst, VK_FORMAT_R32_UINT, &desc.plane[0]);
    }
    if (r != VK_SUCCESS)
        return r;
    const varno5_imgGroup &g = desc.plane[0];
    if (dst->kind == __VK_TRANSFER_IMAGE && slot != nullptr &&
        slot->kernel == VARNO5_KERNEL_CLEAR_TO_2LAYERS_IMG) {
        /* The second part lies a layer after the first: an image whose
         * memory does not reach that far is not written at all. */
        const __vkImage *img = dst->image;
        // An image without memory gets an end of 0, so the test below refuses it.
        const uint64_t end = img->memory != nullptr
                                 ? img->memory->gpuAddress + img->bindOffset + img->memorySize
                                 : 0u;
        // The upper 16 bits of the size word hold the row count; pitch times rows is the span the
        // second part would cover.
        const uint64_t rows = g.size1 >> 16;
        if (g.address1 == 0 || rows == 0 ||
            static_cast<uint64_t>(g.address1) + static_cast<uint64_t>(g.pitch1) * rows > end)
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    if (describe != 0) {
        params->dstListFormat = g.vkFormat;
        return VK_SUCCESS;
    }
    varno5_blitStorageLoad(cursor, varno5_blitEntryRegister(slot, VARNO5_BLIT_RES_DST_IMAGE0),
                           g.address, g.pitch, g.size, g.formatWord);
    if (slot->kernel == VARNO5_KERNEL_CLEAR_TO_2LAYERS_IMG)
        varno5_blitStorageLoad(cursor, varno5_blitEntryRegister(slot, VARNO5_BLIT_RES_DST_IMAGE1),
                               g.address1, g.pitch1, g.size1, g.formatWord1);
    return VK_SUCCESS;
}

VkResult varno5_computeClear(__vkCommandBuffer *cb, const VkClearColorValue *value,
                             const __vkTransferLocation *dst) {
    __vkDevice *dev = cb->device;
    const bool image = dst->kind == __VK_TRANSFER_IMAGE;
    // A buffer range is treated as R32_UINT, the same format the destination hook gives its
    // surface.
    const uint32_t format =
        image ? residentFormat(dev, dst->image) : static_cast<uint32_t>(VK_FORMAT_R32_UINT);
    /* The record the image was laid out by (its parts and bits); a buffer
     * range is a surface of 32-bit texels. */
    const __vkFormatInfo *info =
        image ? &dst->image->formatInfo
              : __vki_PhysicalDeviceFormatInfo(dev->physicalDevice, static_cast<VkFormat>(format));
    if (info == nullptr)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    const uint32_t kernel = image && partsOf(*info) == 2
                                ? static_cast<uint32_t>(VARNO5_KERNEL_CLEAR_TO_2LAYERS_IMG)
                                : static_cast<uint32_t>(VARNO5_KERNEL_CLEAR_2D_UINT);
    varno5_blitParams params{};
    params.writeMask = 15;
    params.dstFormat = integerViewOf(info->words[__VK_FI_BITS] / partsOf(*info), format);
    if (image && info->words[__VK_FI_BITS] == 128 && partsOf(*info) == 1) {
        /* A 128-bit format stored in one part has four 32-bit channels:
         * the clear words are the value's own. */
        std::memcpy(params.clearValue0, value->uint32, sizeof params.clearValue0);
    } else if (image) {
        const uint32_t bits = info->words[__VK_FI_BITS];
        uint32_t w[4] = {};
        VkClearValue cv{};
        // VkClearValue is a union, so copying the colour also carries a depth value in the first
        // word and a stencil value in the second.
        cv.color = *value;
        uint64_t bitMask = 0;
        // Each part yields two words, stored at w[0..1] and w[2..3]; the limit of 2 keeps the
        // index inside w.
        for (uint32_t part = 0; part < partsOf(*info) && part < 2; ++part) {
            uint32_t pair[2] = {0, 0};
            const VkResult r =
                __vkComputeClearVal(format, dst->aspectMask, &cv, part, pair, &bitMask, nullptr);
            if (r != VK_SUCCESS)
                return r;
            w[2 * part] = pair[0];
            w[2 * part + 1] = pair[1];
        }
        // Splits two words into four 16-bit channels, low half first: 0x3F800000 becomes 0x0000
        // and 0x3F80.
        auto halves = [](uint32_t *out, uint32_t a, uint32_t b) {
            out[0] = a & 0xFFFFu;
            out[1] = a >> 16;
            out[2] = b & 0xFFFFu;
            out[3] = b >> 16;
        };
        if (bits == 128) {
            halves(params.clearValue0, w[0], w[1]);
            halves(params.clearValue1, w[2], w[3]);
        } else if (bits == 64) {
            halves(params.clearValue0, w[0], w[1]);
        } else {
            // Up to 32 bits, each byte becomes one 8-bit channel, lowest first: 0x11223344 gives
            // 0x44, 0x33, 0x22, 0x11.
            for (uint32_t b = 0; b < 4; ++b)
                params.clearValue0[b] = w[0] >> (8 * b) & 0xFFu;
        }
        if ((dst->aspectMask & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) != 0) {
            /* The packing's channel mask: one write-mask bit per byte. */
            uint32_t mask = 0;
            // A bitMask of 0xFFFFFF00 gives a write mask of 14, leaving out the lowest byte, so
            // one aspect of a packed depth-stencil texel can be cleared without the other.
            for (uint32_t b = 0; b < 4; ++b)
                if ((bitMask >> (8 * b) & 0xFFu) != 0)
                    mask |= 1u << b;
            params.writeMask = mask;
        }
    } else {
        // Each texel of a buffer range is one word, so only the first word of the value counts.
        params.clearValue0[0] = value->uint32[0];
    }

    varno5_computeBlitSlot &slot = dev->chipModule->computeBlit[kernel];
    // Without the slot cache feature the mutex is held from the program lookup until after the
    // commit, so the slot cannot be changed by another holder while its registers are in use. No
    // return may be added between acquire and release.
    const bool lock = varno5_feature(dev->row3d, HW_FEATURE_BLIT_SLOT_CACHE) == 0;
    if (lock)
        qxoOS_AcquireMutex(nullptr, slot.mutex, qxINFINITE);
    VkResult result = VK_SUCCESS;
    varno5_computeBlitSlot *program =
        varno5_GetComputeBlitProg(dev, cb, kernel, nullptr, dst, &params, VK_FILTER_NEAREST);
    uint32_t words[kWordsMax];
    uint32_t *cursor = words;
    if (program == nullptr) {
        result = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else {
        varno5_cmdEnv env{};
        varno5_cmdEnvOf(dev, &env);
        varno5_words w{cursor, 0};
        varno5_blitMultiGpuBegin(dev, &w);
        varno5_emitFlushCache(&env, &w, kFlushAll);
        // The helpers count their words in w.n and do not move the cursor, so it has to be
        // advanced before the next writer uses it.
        cursor += w.n;
        result = varno5_program_clear_dst_img(cb, program, &cursor, nullptr, dst, 0, &params);
        if (result == VK_SUCCESS) {
            // Must follow the destination hook, which has just filled in the offset and extent in
            // params; the trigger comes last, once the surface and constants are loaded.
            varno5_program_blit_const(cb, program, &cursor, &params);
            varno5_triggerComputeShader(dev, &cursor, program, &params);
            varno5_words tail{cursor, 0};
            varno5_blitMultiGpuEnd(dev, &tail);
            cursor += tail.n;
            result = varno5_blitCommit(cb, words, static_cast<uint32_t>(cursor - words));
        }
    }
    if (lock)
        qxoOS_ReleaseMutex(nullptr, slot.mutex);
    return result;
}
