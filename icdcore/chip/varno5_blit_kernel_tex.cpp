/* Texture sources of the compute-blit kernels: per call, a texture
 * descriptor block of the source (two for a LINEAR 3D blit or a two-part
 * format) in memory the command buffer holds until it is reset, bound to
 * the kernel's source samplers through the texture-unit registers (classic
 * layout) or the descriptor address tables (Ext layout). */
#include "gpu_hw.h"
#include "varno5_blit_kernel_tex.h"

#include <algorithm>
#include <cstring>

#include "varno5_blit_kernel.h"
#include "varno5_cmdbuf.h"
#include "varno5_cmd.h"
#include "varno5_descriptor.h"
#include "varno5_texture.h"
#include "varno5_texture_internal.h"
#include "varno5_view.h"
#include "vk_buffer.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_memory.h"
#include "vk_physical_device.h"
#include "vk_utils.h"

namespace {

// Sixteen 32-bit words, the size of the array varno5_blitExtSampler fills. The same constant sizes
// the scratch block and the clearing, so the two have to change together.
constexpr uint32_t kSamplerBytes = 64;
constexpr uint32_t kClassSRGB = 8;

/* Registers of texture-unit bank 1 (bank 0 is used only with the unified
 * sampler switch, which this device does not have). */
struct Bank {
    // Each field but load is the register of unit 0, and the register of unit u is found by adding
    // u. The load register is shared by the units and takes the unit number inside its value
    // instead.
    uint32_t control, border, lodRange, lodBias, aniso, address, extra, load;
};
constexpr Bank kBank1 = {HW_SH_TX1_CONTROL, HW_SH_TX1_BORDER,  HW_SH_TX1_LOD,   HW_SH_TX1_BIAS,
                         HW_SH_TX1_ANISO,   HW_SH_TX1_ADDRESS, HW_SH_TX1_EXTRA, HW_SH_DESC_FLUSH};

namespace {

/* The ASTC word of a blit source: its block-size index and sRGB bit in each
 * byte. */
uint32_t astcWord(const varno5_blitTexture *t, uint32_t W) {
    // The sRGB flag sits at bit 4, directly above the block index, so the index has to fit in four
    // bits. Index 3 of an sRGB format gives 0x13, and the same byte is then repeated in all four
    // places of the word.
    const uint32_t byte =
        hw_tex_format_srgb_get(W) << 4 | varno5_tex::astcBlockIndex(t->sourceImageFormat);
    return hw_tx_astc0_block0(byte) | hw_tx_astc0_block1(byte) | hw_tx_astc0_block2(byte) |
           hw_tx_astc0_block3(byte);
}

} // namespace

/* A zeroed block of bytes in memory of its own, held by the command buffer
 * until it is reset or freed. */
VkResult scratchBlock(__vkCommandBuffer *cb, uint32_t bytes, uint32_t **cpu, uint32_t *gpu,
                      VkDeviceMemory *memoryOut) {
    __vkBuffer *buffer = nullptr;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // On failure the three outputs are left as the caller set them, so they may be used only after
    // VK_SUCCESS. On success the caller has nothing to free, and the GPU address is handed back as
    // its low 32 bits.
    const VkResult r = varno5_ownedMappedBuffer(cb, bytes, 256, &buffer, &memory);
    if (r != VK_SUCCESS)
        return r;
    const __vkDeviceMemory *m = __vk_FromHandle<__vkDeviceMemory>(memory);
    *cpu = static_cast<uint32_t *>(m->cpuPointer);
    std::memset(*cpu, 0, bytes);
    *gpu = static_cast<uint32_t>(m->gpuAddress);
    *memoryOut = memory;
    return VK_SUCCESS;
}

uint32_t ceilDiv(uint32_t a, uint32_t b) {
    // Rounds up, so a partly filled block still counts: 10 texels in blocks of 4 give (10 + 3) / 4
    // = 3. A divisor of 0 means there is no block size and returns the count unchanged.
    return b == 0 ? a : (a + b - 1) / b;
}

const __vkFormatInfo *formatInfoOf(const __vkDevice *dev, uint32_t format) {
    // The physical device's own entry for the format wins and the general table is only the
    // fallback. Both can miss, so callers have to expect a null result.
    const __vkFormatInfo *i =
        __vki_PhysicalDeviceFormatInfo(dev->physicalDevice, static_cast<VkFormat>(format));
    return i != nullptr ? i : __vk_GetVkFormatInfo(static_cast<VkFormat>(format));
}

bool planeAspect(uint32_t aspect) {
    return (aspect & (VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT |
                      VK_IMAGE_ASPECT_PLANE_2_BIT)) != 0;
}

uint32_t planeIndex(uint32_t aspect) {
    // Plane 1 is tested first and wins if several plane bits are set. An aspect with neither the
    // plane 1 nor the plane 2 bit gives 0, so colour and depth aspects share the index of plane 0.
    if ((aspect & VK_IMAGE_ASPECT_PLANE_1_BIT) != 0)
        return 1;
    if ((aspect & VK_IMAGE_ASPECT_PLANE_2_BIT) != 0)
        return 2;
    return 0;
}

} // namespace

// Works in stages that depend on each other: the image or buffer branch finds base, pitch, slice
// and format, a raw copy is then recounted in blocks, the format is looked up in the texture
// table, and the addresses come last. Params is changed along the way, even when a later stage
// returns an error, so a failed call leaves it partly rewritten.
VkResult varno5_blitSourceTexture(__vkCommandBuffer *cb, const __vkTransferLocation *src,
                                  const __vkTransferLocation *dst, VkFilter filter,
                                  varno5_blitParams *params, varno5_blitTexture *out) {
    __vkDevice *dev = cb->device;
    std::memset(out, 0, sizeof *out);
    const __vkFormatInfo *F = nullptr;
    uint32_t T = 2, m = 0, subMode = 0, msWord = 0, parts = 1;
    uint64_t base = 0, pitch = 0, slice = 0, partStep = 0;
    if (src->kind == __VK_TRANSFER_IMAGE) {
        const __vkImage *img = src->image;
        if (img == nullptr || img->memory == nullptr || src->mipLevel >= img->createInfo.mipLevels)
            return VK_ERROR_INITIALIZATION_FAILED;
        const __vkImageLevel &lv = img->levels[src->mipLevel];
        const uint32_t p = planeAspect(src->aspectMask) ? planeIndex(src->aspectMask) : 0;
        params->srcOffset[0] = src->x;
        params->srcOffset[1] = src->y;
        /* A 3D source is copied slice by slice: the slice is its layer. */
        params->srcOffset[2] =
            img->createInfo.imageType == VK_IMAGE_TYPE_3D && params->blit3DImage == 0
                ? static_cast<int32_t>(src->arrayLayer)
                : src->z;
        params->srcExtent[0] = src->width;
        params->srcExtent[1] = src->height;
        params->srcExtent[2] = src->depth != 0 ? src->depth : 1u;
        // Plane 0 has the level's own size. The other planes can be smaller, as with subsampled
        // chroma, and are measured by their own width and height.
        params->srcSize[0] = p != 0 ? lv.planeWidth[p] : lv.width;
        params->srcSize[1] = p != 0 ? lv.planeHeight[p] : lv.height;
        params->srcSize[2] = img->createInfo.imageType == VK_IMAGE_TYPE_3D ? lv.layersOrDepth : 1u;
        F = planeAspect(src->aspectMask) ? __vk_GetPlaneFormatInfo(img, src->aspectMask)
                                         : &img->formatInfo;
        // Where the image is kept in memory in another format than the one it was created with,
        // the texture has to read the stored one. If that format has no entry, the image's or
        // plane's own format info stays in use.
        if (F != nullptr && F->words[__VK_FI_STORAGE] != 0) {
            const __vkFormatInfo *r = formatInfoOf(dev, F->words[__VK_FI_STORAGE]);
            if (r != nullptr)
                F = r;
        }
        T = img->createInfo.imageType == VK_IMAGE_TYPE_3D ? 3u : 2u;
        m = img->tilingMode == __VK_TILING_LINEAR ? 3u : 0u;
        const bool comp = F != nullptr && F->words[__VK_FI_COMPRESSED] != 0;
        if (varno5_feature(dev->row3d, HW_FEATURE_BLT_ENGINE) == 0 && comp &&
            img->tilingMode == __VK_TILING_TILED)
            m = params->raw != 0 ? 3u : 0u;
        /* Single-plane block-compressed images are laid out in rows of
         * blocks whatever their tiling code (as their storage descriptors
         * also read them). */
        if (comp && img->ycbcrInfo.multiPlanar == 0)
            m = 3;
        const uint64_t levelSlice = p != 0 ? lv.planeSize[p] : lv.sliceSize;
        // A 3D source's layer is left out of this sum because it travels in srcOffset[2], or is
        // added by the raw branch further down; adding it here as well would count it twice. A 2D
        // array adds it directly: layer 3 with slices of 0x1000 bytes starts 0x3000 further on.
        base = img->memory->gpuAddress + __vk_GetPlaneOffset(img, src->aspectMask, src->mipLevel) +
               img->bindOffset + lv.levelOffset +
               (T == 3 ? 0u : static_cast<uint64_t>(src->arrayLayer) * levelSlice);
        if (params->blit3DImage != 0)
            base += static_cast<uint64_t>(src->slice) * levelSlice;
        /* Every plane of a multi-planar image has its own pitch; the
         * level's is that of the format's whole texel. */
        pitch = img->ycbcrInfo.multiPlanar != 0 ? lv.planePitch[p] : lv.rowPitch;
        slice = levelSlice;
        // The distance between the parts of a format that is stored as several surfaces. It is
        // used only when the addresses are worked out at the end, and a buffer source leaves it 0
        // because it has one part.
        partStep = lv.layerSize;
        subMode = img->tilingSubMode;
        msWord = img->sampleCount > 1 ? 8u : 0u;
        parts =
            img->formatInfo.words[__VK_FI_PARTS] != 0 ? img->formatInfo.words[__VK_FI_PARTS] : 1u;
        if (params->formatDiffers != 0)
            params->textureFlush = 1;
    } else {
        const __vkBuffer *buf = src->buffer;
        // A buffer has no extent or texel format of its own, so both are taken from the
        // destination, which therefore must be an image with a valid pointer.
        if (buf == nullptr || buf->memory == nullptr || dst->kind != __VK_TRANSFER_IMAGE ||
            dst->image == nullptr)
            return VK_ERROR_INITIALIZATION_FAILED;
        // The starting point within the buffer goes into the base address below, so the texture
        // itself is read from its origin.
        std::memset(params->srcOffset, 0, sizeof params->srcOffset);
        params->srcExtent[0] = dst->width;
        params->srcExtent[1] = dst->height;
        params->srcExtent[2] = dst->depth != 0 ? dst->depth : 1u;
        // As in Vulkan's buffer-image copies, a row length or image height of 0 means the buffer
        // is tightly packed to the copied extent.
        params->srcSize[0] = src->rowLength != 0 ? src->rowLength : dst->width;
        params->srcSize[1] = src->imageHeight != 0 ? src->imageHeight : dst->height;
        params->srcSize[2] = params->srcExtent[2];
        params->textureFlush = 1;
        // A stencil copy takes its texel size from the call's source format instead of the
        // destination image's format info. The pitch computed below depends on this choice.
        F = (dst->aspectMask & VK_IMAGE_ASPECT_STENCIL_BIT) != 0
                ? formatInfoOf(dev, params->srcFormat)
                : &dst->image->formatInfo;
        T = dst->image->createInfo.imageType == VK_IMAGE_TYPE_3D ? 3u : 2u;
        m = 3;
        subMode = 1;
        base = buf->memory->gpuAddress + buf->memoryOffset + src->offset;
        if (F == nullptr)
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
        const uint32_t bw = F->words[__VK_FI_BLOCK_WIDTH] != 0 ? F->words[__VK_FI_BLOCK_WIDTH] : 1;
        const uint32_t bh =
            F->words[__VK_FI_BLOCK_HEIGHT] != 0 ? F->words[__VK_FI_BLOCK_HEIGHT] : 1;
        // The format's bits are counted per block, so the width is first turned into blocks. With
        // 64-bit blocks 4 texels wide, a row of 130 texels has 33 blocks and a pitch of 64 * 33 /
        // 8 = 264 bytes.
        pitch =
            static_cast<uint64_t>(F->words[__VK_FI_BITS]) * ceilDiv(params->srcSize[0], bw) / 8u;
        slice = static_cast<uint64_t>(params->srcSize[1] / bh) * pitch;
    }
    if (F == nullptr)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    /* Whether the destination (or, for a buffer destination, the source)
     * is an sRGB format. */
    const __vkFormatInfo *srgbInfo = dst->kind == __VK_TRANSFER_IMAGE && dst->image != nullptr
                                         ? &dst->image->formatInfo
                                     : src->kind == __VK_TRANSFER_IMAGE ? &src->image->formatInfo
                                                                        : nullptr;
    // The destination image decides if there is one, otherwise the source image does. With
    // neither, the flag is 0.
    params->dstSRGB = srgbInfo != nullptr && srgbInfo->words[__VK_FI_CLASS] == kClassSRGB ? 1u : 0u;

    if (params->raw != 0) {
        /* A raw copy reads one slice of a 3D source as a 2D texture: the
         * slice being copied (its layer) starts it. */
        if (T == 3 && src->kind == __VK_TRANSFER_IMAGE && params->blit3DImage == 0)
            base += static_cast<uint64_t>(src->arrayLayer) * slice;
        // The base address now points at the slice, so the z offset has to be cleared or the slice
        // would be applied a second time. From here on the source is an ordinary 2D texture of
        // depth 1, which the linearLevel test and the descriptor type rely on.
        params->srcOffset[2] = 0;
        params->srcExtent[2] = 1;
        params->srcSize[2] = 1;
        T = 2;
        if (F->words[__VK_FI_COMPRESSED] != 0) {
            const uint32_t bw = F->words[__VK_FI_BLOCK_WIDTH], bh = F->words[__VK_FI_BLOCK_HEIGHT];
            // With 4 x 4 blocks an offset of 8 becomes 2, an extent of 10 becomes 3 and a size of
            // 130 becomes 33. Extents and sizes round up to keep a partial block at the edge,
            // while the offset rounds towards zero and so should lie on a block boundary.
            if (bw != 0 && bh != 0) {
                /* The offset is counted in blocks like the extent and the
                 * size it is sampled against. */
                params->srcOffset[0] /= static_cast<int32_t>(bw);
                params->srcOffset[1] /= static_cast<int32_t>(bh);
                params->srcExtent[0] = ceilDiv(params->srcExtent[0], bw);
                params->srcExtent[1] = ceilDiv(params->srcExtent[1], bh);
                params->srcSize[0] = ceilDiv(params->srcSize[0], bw);
                params->srcSize[1] = ceilDiv(params->srcSize[1], bh);
            }
            // A 128-bit block counts as two texels side by side, so only the horizontal values
            // double: block offset 2 becomes 4 and an extent of 3 blocks becomes 6. This must
            // follow the division into blocks. The pitch is in bytes and stays the same.
            if (F->words[__VK_FI_BITS] == 128) {
                params->srcOffset[0] *= 2;
                params->srcExtent[0] *= 2;
                params->srcSize[0] *= 2;
            }
        }
    }

    /* A source format without a texture row of its own is read through
     * the format of the same bits the unit reads it as; the source format
     * of the call becomes that format, which the unit's programming
     * reads. */
    uint32_t order[4];
    params->srcFormat = varno5_texReadAs(params->srcFormat, order);
    // A working copy: the depth formats below are swapped for colour formats in S alone, for the
    // table lookup, while params->srcFormat keeps the depth format for later readers.
    uint32_t S = params->srcFormat;
    out->intExt = 0;
    // The signed-integer mark is chosen from the format before the depth swap. Only 8-bit and
    // 16-bit signed components are marked; other formats leave it 0. Both descriptor layouts use
    // this value.
    if (S == VK_FORMAT_R8_SINT || S == VK_FORMAT_R8G8_SINT || S == VK_FORMAT_R8G8B8A8_SINT)
        out->intExt = hw_txd_integer_ext_sint8(1);
    else if (S == VK_FORMAT_R16_SINT || S == VK_FORMAT_R16G16_SINT ||
             S == VK_FORMAT_R16G16B16A16_SINT || S == HW_INTERNAL_FORMAT_R16G16B16A16_SINT_TWO_PART)
        out->intExt = hw_txd_integer_ext_sint16(1);
    // Depth is sampled through a colour format of the same texel size: 16-bit depth as one 16-bit
    // channel, and the 24-bit forms as four 8-bit channels.
    if (S == VK_FORMAT_D16_UNORM)
        S = VK_FORMAT_R16_UNORM;
    else if (S == VK_FORMAT_X8_D24_UNORM_PACK32 || S == VK_FORMAT_D24_UNORM_S8_UINT ||
             S == HW_INTERNAL_FORMAT_D24S8)
        S = VK_FORMAT_R8G8B8A8_UNORM;
    const varno5_texFormatEntry *row = varno5_helper_convertHwTxInfo(dev->row3d, S);
    if (row == nullptr)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    const uint32_t W = row->hwFormat;
    const uint32_t srgb = hw_tex_format_srgb_get(W);
    params->srcSRGB = srgb;
    // A component table, when given, is resolved against both the source format and the table row.
    // Without one, the row's own swizzle is reordered by what varno5_texReadAs returned: if
    // order[0] is 2, the first output component takes the row's third entry.
    for (uint32_t c = 0; c < 4; ++c)
        out->swizzle[c] = params->componentTable != nullptr
                              ? varno5_helper_convertHwTxSwizzle(
                                    F, static_cast<VkComponentSwizzle>(params->componentTable[c]),
                                    row->swizzle[c], row->swizzle)
                              : row->swizzle[order[c]];
    // All four conditions must hold: the format asks for it, the texture is not 3D, the format is
    // not sRGB, and the chip lacks the feature that makes the workaround unnecessary. A raw copy
    // of a 3D image counts as 2D here, since T has already been changed.
    out->linearLevel = hw_tex_format_linear_level_get(W) != 0 && T != 3 && srgb == 0 &&
                               varno5_feature(dev->row3d, HW_FEATURE_NO_LINEAR_LEVEL_WA) == 0
                           ? 1u
                           : 0u;
    out->hwFormat = W;
    out->T = T;
    out->m = m;
    out->subMode = subMode;
    out->msWord = msWord;
    out->pitch = static_cast<uint32_t>(pitch);
    out->slice = static_cast<uint32_t>(slice);
    // Only VK_FILTER_LINEAR selects code 2; every other filter value is sampled as nearest.
    out->filterCode = filter == VK_FILTER_LINEAR ? 2u : 1u;
    out->sourceImageFormat = src->kind == __VK_TRANSFER_IMAGE
                                 ? static_cast<uint32_t>(src->image->createInfo.format)
                                 : 0u;

    /* Textures: the slice and the one above it of a LINEAR 3D blit (the
     * same slice at the level's last), filtered by the slice weight; else
     * one per part of the source. */
    const bool twoSlices = params->blit3DImage != 0 && filter == VK_FILTER_LINEAR && parts == 1 &&
                           src->kind == __VK_TRANSFER_IMAGE;
    // There are two address slots, so a source with more parts is cut to two. Slice blending needs
    // both slots for itself, which is why it requires a single-part source.
    uint32_t n = twoSlices ? 2u : parts;
    if (n > 2)
        n = 2;
    out->count = n;
    if (twoSlices) {
        // The base already points at the requested slice, so the second address is one slice
        // further on. In a level of depth 8, slice 3 is paired with slice 4; slice 7 is paired
        // with itself, and its weight is set to 0 so nothing past the level is read.
        const uint32_t depth = std::max(src->image->levels[src->mipLevel].layersOrDepth, 1u);
        const uint32_t above = src->slice + 1 < depth ? src->slice + 1 : src->slice;
        out->address[0] = static_cast<uint32_t>(base);
        out->address[1] =
            static_cast<uint32_t>(base + static_cast<uint64_t>(above - src->slice) * slice);
        params->sliceWeight = above != src->slice ? src->sliceWeight : 0.0f;
    } else {
        for (uint32_t i = 0; i < n; ++i)
            out->address[i] = static_cast<uint32_t>(base + i * partStep);
        params->sliceWeight = 0.0f;
    }
    return VK_SUCCESS;
}

void varno5_blitClassicBlock(const varno5_blitTexture *t, const varno5_blitParams *params,
                             uint32_t index, uint32_t block[64]) {
    // Clearing all 64 words first means that fields not written below, such as the ASTC words of
    // other formats, are 0 and not left over from earlier contents. The index must be below
    // t->count.
    std::memset(block, 0, VARNO5_TX_BLOCK_BYTES);
    const uint32_t W = t->hwFormat;
    // In a 3D blit the address already selects one slice, so that slice is described as a 2D
    // texture even though the image is 3D.
    const uint32_t type = params->blit3DImage != 0 ? 2u : t->T;
    block[0] = t->address[index];
    block[HW_TXD_CONTROL_INDEX] = hw_txd_control_tiling(t->m) |
                                  hw_txd_control_format(hw_tex_format_classic_get(W)) |
                                  hw_txd_control_type(type);
    block[HW_TXD_SIZE_INDEX] =
        hw_txd_size_height(params->srcSize[1]) | hw_txd_size_width(params->srcSize[0]);
    block[HW_TXD_STRIDE_INDEX] = hw_txd_stride_pitch(t->pitch);
    block[HW_TXD_LAYOUT_INDEX] =
        hw_txd_layout_swizzle_r(t->swizzle[0]) | hw_txd_layout_swizzle_g(t->swizzle[1]) |
        hw_txd_layout_swizzle_b(t->swizzle[2]) | hw_txd_layout_swizzle_a(t->swizzle[3]) |
        hw_txd_layout_sub_mode(t->subMode) | hw_txd_layout_format_ext(hw_tex_format_ext_get(W)) |
        hw_txd_layout_format(hw_tex_format_new_get(W));
    if (hw_tex_format_new_get(W) == HW_TEX_FORMAT_NEW_ASTC)
        for (uint32_t k = 0; k < 4; ++k)
            block[HW_TXD_ASTC_INDEX + k] = astcWord(t, W);
    block[HW_TXD_INTEGER_EXT_INDEX] = t->intExt;
    block[HW_TXD_SAMPLE_INDEX] = t->msWord;
    // The sizes are written twice, as plain numbers and as fixed-point base-2 logarithms, both
    // from srcSize. A raw copy must therefore have turned srcSize into blocks before this runs.
    block[HW_TXD_LOG2_SIZE_INDEX] =
        hw_txd_log2_size_log2_height(varno5_helper_log2Fixed(params->srcSize[1])) |
        hw_txd_log2_size_log2_width(varno5_helper_log2Fixed(params->srcSize[0]));
    block[HW_TXD_LOG2_DEPTH_INDEX] =
        hw_txd_log2_depth_log2_depth(varno5_helper_log2Fixed(params->srcSize[2]));
    block[HW_TXD_SLICE_INDEX] = t->slice;
    block[HW_TXD_LAYERS_INDEX] = hw_txd_layers_count(params->srcSize[2]);
}

void varno5_blitExtBlock(const varno5_blitTexture *t, const varno5_blitParams *params,
                         uint32_t index, uint32_t block[64]) {
    std::memset(block, 0, VARNO5_TX_BLOCK_BYTES);
    const uint32_t W = t->hwFormat;
    const uint32_t type = params->blit3DImage != 0 ? 2u : t->T;
    block[0] = t->address[index];
    constexpr uint32_t kFormatBitsShift = HW_TEX_FORMAT_NEW__SHIFT; /* bits 18..8 of the word */
    // The multisample and signed-integer values in t are kept in the classic layout's encoding.
    // This layout has single bits for them, so they are compared with the classic encodings and
    // not copied.
    block[HW_TXD_EXT_CONTROL_INDEX] =
        hw_txd_ext_control_type(type) | hw_txd_ext_control_format(W >> kFormatBitsShift) |
        hw_txd_ext_control_tiling(t->m) | hw_txd_ext_control_sub_mode(t->subMode) |
        hw_txd_ext_control_tiled_samples(t->msWord == hw_txd_sample_multisample(1));
    /* The format field holds only the new format code: formats that have
     * none (the 8-bit RGBA/BGRA and packed 16-bit forms) would reach the
     * texture unit without a format, and sRGB sources without their
     * decoding. Their classic code and sRGB go in the format word. */
    block[HW_TXD_EXT_FORMAT_INDEX] =
        hw_txd_ext_format_sint8(t->intExt == hw_txd_integer_ext_sint8(1)) |
        hw_txd_ext_format_sint16(t->intExt == hw_txd_integer_ext_sint16(1)) |
        hw_txd_ext_format_classic(hw_tex_format_classic_get(W)) |
        hw_txd_ext_format_srgb(hw_tex_format_srgb_get(W)) |
        hw_txd_ext_format_format_ext(hw_tex_format_ext_get(W)) |
        hw_txd_ext_format_swizzle_r(t->swizzle[0]) | hw_txd_ext_format_swizzle_g(t->swizzle[1]) |
        hw_txd_ext_format_swizzle_b(t->swizzle[2]) | hw_txd_ext_format_swizzle_a(t->swizzle[3]);
    block[HW_TXD_EXT_SIZE_INDEX] = hw_txd_ext_size_width(params->srcSize[0]);
    block[HW_TXD_EXT_EXTENT_INDEX] =
        hw_txd_ext_extent_height(params->srcSize[1]) | hw_txd_ext_extent_layers(params->srcSize[2]);
    block[HW_TXD_EXT_STRIDE_INDEX] = hw_txd_ext_stride_pitch(t->pitch);
    block[HW_TXD_EXT_SLICE_INDEX] = t->slice;
    /* An ASTC source carries its block size as a view's block does: the
     * texture unit cannot decode the blocks without it. */
    if (hw_tex_format_new_get(W) == HW_TEX_FORMAT_NEW_ASTC) {
        // This adds to the format word assigned above, so it has to stay after that assignment or
        // the ASTC bit would be overwritten.
        block[HW_TXD_EXT_FORMAT_INDEX] |= hw_txd_ext_format_astc(1);
        for (uint32_t k = 0; k < 4; ++k)
            block[HW_TXD_EXT_ASTC_INDEX + k] = astcWord(t, W);
    }
}

void varno5_blitExtSampler(const varno5_blitTexture *t, uint32_t sampler[16]) {
    std::memset(sampler, 0, kSamplerBytes);
    // Clamping to the edge keeps a linear filter at the border of the source from mixing in texels
    // of the opposite side. The Vulkan enum value goes into the hardware field unchanged.
    const uint32_t edge = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler[HW_SMP_EXT_CONTROL_INDEX] =
        hw_smp_ext_control_mag(t->filterCode) | hw_smp_ext_control_min(t->filterCode) |
        hw_smp_ext_control_address_u(edge) | hw_smp_ext_control_address_v(edge) |
        hw_smp_ext_control_address_w(edge) |
        hw_smp_ext_control_compare_op(HW_SMP_EXT_CONTROL_COMPARE_OP_ALWAYS) |
        hw_smp_ext_control_linear_filter(1) | hw_smp_ext_control_linear_level(t->linearLevel) |
        hw_smp_ext_control_border_mode(HW_SH_TX_BORDER_MODE_OPAQUE_BLACK);
    // Only the upper limit is set, to the Vulkan value for no clamping; the lower limit stays 0
    // from the clearing above.
    sampler[HW_SMP_EXT_LOD_INDEX] = hw_smp_ext_lod_max(varno5_lodFixed(VK_LOD_CLAMP_NONE));
    /* Opaque black: the alpha word 1, the colour words 0. */
    sampler[HW_SMP_EXT_BORDER_INDEX + 3] = 1;
}

namespace {

/* The texture units of the program's source samplers: the back end places
 * binding b's sampler at unit b. */
uint32_t samplerUnit(const varno5_computeBlitSlot *slot, uint32_t i) {
    // Index 0 is the first source sampler and any other index the second. A sampler the program
    // does not have gives VARNO5_BLIT_NONE, which callers must test before adding the result to a
    // register number.
    const varno5_blitResEntry &e =
        slot->resources[i == 0 ? VARNO5_BLIT_RES_SAMPLER0 : VARNO5_BLIT_RES_SAMPLER1];
    return e.present != 0 ? e.binding : VARNO5_BLIT_NONE;
}

void textureFlush(const __vkDevice *dev, varno5_words *w) {
    // The pixel engine's flush comes before the texture cache's, so that freshly drawn source
    // texels are written out before the texture unit reads them. With the multi-core engine
    // feature the first write carries 0 but is still emitted, so the word count is the same on
    // every chip.
    varno5_load(w, HW_FE_CACHE_FLUSH,
                varno5_feature(dev->row3d, HW_FEATURE_BLT_MULTI_CORE) != 0
                    ? 0u
                    : hw_fe_cache_flush_pixel_engine(1));
    varno5_load(w, HW_FE_CACHE_FLUSH, hw_fe_cache_flush_texture(1));
}

// Shared body of both entry points. It describes the source once, then for each source sampler
// fills a descriptor block through the CPU mapping and writes the words that bind it. If
// describing the source fails, nothing is written and the cursor stays where it was.
VkResult programSource(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot, uint32_t **cursor,
                       const __vkTransferLocation *src, const __vkTransferLocation *dst,
                       VkFilter filter, varno5_blitParams *params, bool ext) {
    __vkDevice *dev = cb->device;
    varno5_blitTexture t{};
    const VkResult r = varno5_blitSourceTexture(cb, src, dst, filter, params, &t);
    if (r != VK_SUCCESS)
        return r;
    // Words go straight to the caller's cursor and w.n counts them, so the caller must have
    // reserved enough room for the flush and for up to two textures.
    varno5_words w{*cursor, 0};
    if (params->textureFlush != 0)
        textureFlush(dev, &w);
    /* A program that declares a second texture it does not read for this
     * source (one part) gets texture 0 there too: the unit would otherwise
     * still describe an earlier launch's texture, whose memory may be gone. */
    const uint32_t n = samplerUnit(slot, 1) == VARNO5_BLIT_NONE ? 1u : 2u;
    VkResult result = VK_SUCCESS;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t *cpu = nullptr;
        uint32_t gpu = 0;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        result = scratchBlock(cb, VARNO5_TX_BLOCK_BYTES, &cpu, &gpu, &memory);
        if (result != VK_SUCCESS)
            break;
        const uint32_t unit = samplerUnit(slot, i);
        // A source with one texture gives part 0 to both units, each through a descriptor block of
        // its own with the same contents.
        const uint32_t part = i < t.count ? i : 0u;
        if (!ext) {
            varno5_blitClassicBlock(&t, params, part, cpu);
            if (unit == VARNO5_BLIT_NONE)
                continue;
            const Bank &b = kBank1;
            const uint32_t edge = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            const uint32_t control =
                hw_sh_tx_control_linear_level(t.linearLevel != 0 ? 1u : 0u) |
                hw_sh_tx_control_base(1) | hw_sh_tx_control_linear_filter(1) |
                hw_sh_tx_control_address_u(edge) | hw_sh_tx_control_address_v(edge) |
                hw_sh_tx_control_address_w(edge) | hw_sh_tx_control_min(t.filterCode) |
                hw_sh_tx_control_mag(t.filterCode);
            varno5_load(&w, b.address + unit, gpu);
            varno5_load(&w, b.control + unit, control);
            // The sRGB flag was set by varno5_blitSourceTexture earlier in this call, so the
            // border colour is treated like the texels of the format that was actually looked up.
            varno5_load(&w, b.border + unit,
                        hw_sh_tx_border_mode(HW_SH_TX_BORDER_MODE_OPAQUE_BLACK) |
                            hw_sh_tx_border_srgb(params->srcSRGB));
            varno5_load(&w, b.lodRange + unit,
                        hw_sh_tx_lod_max(varno5_lodFixed(VK_LOD_CLAMP_NONE)));
            varno5_load(&w, b.lodBias + unit, 0);
            varno5_load(&w, b.aniso + unit, 0);
            varno5_load(&w, b.extra + unit, 0);
            // Comes last for each unit, once its address and sampler state are written, so the
            // flush of the unit's descriptor entry applies to the new block.
            varno5_load(&w, b.load,
                        hw_sh_desc_flush_entry(unit) |
                            hw_sh_desc_flush_pass(HW_SH_DESC_FLUSH_PASS_SECOND));
        } else {
            varno5_blitExtBlock(&t, params, part, cpu);
            if (unit == VARNO5_BLIT_NONE)
                continue;
            (void)varno5_helper_updateTextureDescAddrTempTable(cb, &memory, unit);
            if (i == 0) {
                uint32_t *scpu = nullptr;
                uint32_t sgpu = 0;
                VkDeviceMemory smem = VK_NULL_HANDLE;
                result = scratchBlock(cb, kSamplerBytes, &scpu, &sgpu, &smem);
                if (result != VK_SUCCESS)
                    break;
                varno5_blitExtSampler(&t, scpu);
                (void)varno5_helper_updateSamplerDescAddrTempTable(cb, &smem, unit);
            }
            varno5_load(&w, HW_SH_TX1_EXTRA + unit, 0);
        }
    }
    *cursor += w.n;
    // The cursor has been moved past the words written so far even when a scratch block could not
    // be allocated, so the caller has to check the result before launching the program.
    return result;
}

} // namespace

VkResult varno5_program_blit_src_tex(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const __vkTransferLocation *src,
                                     const __vkTransferLocation *dst, VkFilter filter, uint32_t,
                                     varno5_blitParams *params) {
    // The last argument picks the classic layout, bound through texture-unit registers.
    return programSource(cb, slot, cursor, src, dst, filter, params, false);
}

VkResult varno5_program_blit_src_texExt(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                        uint32_t **cursor, const __vkTransferLocation *src,
                                        const __vkTransferLocation *dst, VkFilter filter, uint32_t,
                                        varno5_blitParams *params) {
    // Same path with the Ext layout: the blocks are bound through the descriptor address tables,
    // and the one register still written per unit is the extra word, set to 0.
    return programSource(cb, slot, cursor, src, dst, filter, params, true);
}
