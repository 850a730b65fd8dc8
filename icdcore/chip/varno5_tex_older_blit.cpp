/* The texture source of the compute-blit kernels on the older generations:
 * the source is bound as per-unit texture registers, not as a descriptor
 * block in memory. */
#include "gpu_hw.h"
#include "varno5_blit_kernel_tex.h"
#include "varno5_cmd.h"
#include "varno5_tex_older.h"
#include "varno5_texture.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_format.h"

namespace {

/* Texture-cache flush and its wait: the source's texels were just written
 * by another engine or through another format. */
void textureFlush(const __vkDevice *dev, varno5_words *w) {
    varno5_load(w, HW_FE_CACHE_FLUSH,
                varno5_feature(dev->row3d, HW_FEATURE_BLT_MULTI_CORE) != 0
                    ? 0u
                    : HW_FE_CACHE_FLUSH_PIXEL_ENGINE__MASK);
    varno5_load(w, HW_FE_CACHE_FLUSH, HW_FE_CACHE_FLUSH_TEXTURE__MASK);
    varno5_semaStall(w, VARNO5_TOKEN_FE_PE);
}

/* Unit of source texture i: the back end places the sampler of binding b
 * at unit b; VARNO5_BLIT_NONE when the program has no such sampler. */
uint32_t samplerUnit(const varno5_computeBlitSlot *slot, uint32_t i) {
    const varno5_blitResEntry &e =
        slot->resources[i == 0 ? VARNO5_BLIT_RES_SAMPLER0 : VARNO5_BLIT_RES_SAMPLER1];
    return e.present != 0 ? e.binding : VARNO5_BLIT_NONE;
}

uint32_t ceilDiv(uint32_t a, uint32_t b) {
    return b == 0 ? a : (a + b - 1) / b;
}

} // namespace

VkResult varno2_program_blit_src_tex(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const __vkTransferLocation *src,
                                     const __vkTransferLocation *dst, VkFilter filter, uint32_t,
                                     varno5_blitParams *params) {
    __vkDevice *dev = cb->device;
    /* Offsets, extents, size, sRGB and flush flags, base address, stride
     * and slice size are those of every texture source. */
    varno5_blitTexture t{};
    VkResult r = varno5_blitSourceTexture(cb, src, dst, filter, params, &t);
    if (r != VK_SUCCESS)
        return r;
    uint32_t format = params->srcFormat;
    if (format == VK_FORMAT_D16_UNORM)
        format = VK_FORMAT_R16_UNORM;
    else if (format == VK_FORMAT_X8_D24_UNORM_PACK32 || format == VK_FORMAT_D24_UNORM_S8_UINT ||
             format == HW_INTERNAL_FORMAT_D24S8)
        format = VK_FORMAT_R8G8B8A8_UNORM;
    if (src->kind != __VK_TRANSFER_IMAGE) {
        /* A buffer read as ETC2/EAC blocks is sampled as raw blocks of 64
         * bits (two texels for 128-bit blocks); the packed float formats
         * as their 32 bits. */
        if (format >= VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK &&
            format <= VK_FORMAT_EAC_R11G11_SNORM_BLOCK) {
            const __vkFormatInfo *f = __vk_GetVkFormatInfo(static_cast<VkFormat>(format));
            const uint32_t bw = f != nullptr ? f->words[__VK_FI_BLOCK_WIDTH] : 4u;
            const uint32_t bh = f != nullptr ? f->words[__VK_FI_BLOCK_HEIGHT] : 4u;
            params->srcSize[0] = ceilDiv(params->srcSize[0], bw);
            params->srcSize[1] = ceilDiv(params->srcSize[1], bh);
            if (f != nullptr && f->words[__VK_FI_BITS] == 128) {
                params->srcSize[0] *= 2;
                params->srcExtent[0] *= 2;
            }
            format = VK_FORMAT_R32G32_SFLOAT;
        } else if (format == VK_FORMAT_B10G11R11_UFLOAT_PACK32 ||
                   format == VK_FORMAT_E5B9G9R9_UFLOAT_PACK32) {
            format = VK_FORMAT_R32_SFLOAT;
        }
    }
    const varno5_texFormatEntry *row = varno5_helper_convertHwTxInfo(dev->row3d, format);
    if (row == nullptr)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    const uint32_t fmt = row->hwFormat;
    /* R8G8B8A8_SRGB itself is sampled without the unit's sRGB decode. */
    const uint32_t srgb = format == VK_FORMAT_R8G8B8A8_SRGB ? 0u : hw_tex_format_srgb_get(fmt);
    const bool threeD = t.T == 3 && params->blit3DImage == 0;
    const uint32_t viewType = threeD ? 3u : 2u;
    const uint32_t code = filter == VK_FILTER_LINEAR ? 2u : 1u;
    const uint32_t linearLevel = hw_tx_log2_size_linear_level(
        hw_tex_format_linear_level_get(fmt) != 0 && !threeD && srgb == 0 &&
        varno5_feature(dev->row3d, HW_FEATURE_NO_LINEAR_LEVEL_WA) == 0);
    const uint32_t *size = params->srcSize;
    /* A multisampled source is read sample by sample: the unit's layout
     * and extra words carry the flag as for any other multisampled
     * texture. */
    const uint32_t multisampled = t.msWord != 0 ? 1u : 0u;

    varno5_words w{*cursor, 0};
    if (params->textureFlush != 0)
        textureFlush(dev, &w);
    /* Texture 0, and the second texture (the other part of a two-part
     * format, the next slice of a filtered 3D blit) when the program
     * samples one. A program that declares a second texture it does not
     * read for this source (one part) gets texture 0 there too: the unit's
     * registers would otherwise still describe an earlier launch's texture,
     * whose memory may be gone. */
    const uint32_t n = samplerUnit(slot, 1) == VARNO5_BLIT_NONE ? 1u : 2u;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t u = samplerUnit(slot, i);
        if (u == VARNO5_BLIT_NONE)
            continue;
        /* The blit programs bind no texture-control state of their own
         * (units without a mode register get none). */
        if (u < HW_TX_UNIT_MODE__COUNT)
            varno5_load(&w, HW_TX_UNIT_MODE + u, 0);
        /* Edge clamping on u, v and w, no mip filter. */
        constexpr uint32_t kClampToEdge = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        varno5_load(&w, HW_TX_CONTROL + u,
                    hw_tx_control_format(hw_tex_format_classic_get(fmt)) |
                        hw_tx_control_tiling(t.m == 3 ? HW_TX_CONTROL_TILING_LINEAR : 0u) |
                        hw_tx_control_extended(1) | hw_tx_control_address_u(kClampToEdge) |
                        hw_tx_control_address_v(kClampToEdge) | hw_tx_control_min_filter(code) |
                        hw_tx_control_mag_filter(code) | hw_tx_control_type(viewType));
        varno5_load(
            &w, HW_TX_LAYOUT + u,
            hw_tx_layout_format(hw_tex_format_new_get(fmt)) |
                hw_tx_layout_format_ext(hw_tex_format_ext_get(fmt)) |
                hw_tx_layout_swizzle_r(t.swizzle[0]) | hw_tx_layout_swizzle_g(t.swizzle[1]) |
                hw_tx_layout_swizzle_b(t.swizzle[2]) | hw_tx_layout_swizzle_a(t.swizzle[3]) |
                hw_tx_layout_multisample(multisampled) | hw_tx_layout_sub_mode(t.subMode));
        varno5_load(&w, HW_TX_INTEGER_EXT + u, varno2_integerExtension(format));
        varno5_load(&w, HW_TX_SAMPLE + u, hw_tx_sample_multisample(multisampled));
        varno5_load(&w, HW_TX_SLICE + u, t.slice);
        varno5_load(&w, HW_TX_SIZE + u, hw_tx_size_height(size[1]) | hw_tx_size_width(size[0]));
        varno5_load(&w, HW_TX_LOG2_SIZE + u,
                    hw_tx_log2_size_log2_height(varno2_log2In5dot5(size[1])) |
                        hw_tx_log2_size_log2_width(varno2_log2In5dot5(size[0])) |
                        hw_tx_log2_size_srgb(srgb) | linearLevel);
        varno5_load(&w, HW_TX_DEPTH + u,
                    hw_tx_depth_log2_depth(varno2_log2In5dot5(size[2])) |
                        hw_tx_depth_count(size[2]) | hw_tx_depth_address_w(kClampToEdge));
        /* The level-of-detail word as the blit programs have always loaded
         * it: every maximum bit set (no mip filter reads it). */
        varno5_load(&w, HW_TX_LOD + u, HW_TX_LOD_MAX__MASK);
        varno5_load(&w, HW_TX_COMPARE + u, hw_tx_compare_depth_compare(1));
        varno5_load(&w, HW_TX_LEVEL_ADDRESS + HW_TX_LEVEL_STRIDE * u,
                    t.address[i < t.count ? i : 0u]);
        varno5_load(&w, HW_TX_STRIDE + u, hw_tx_stride_pitch(t.pitch));
    }
    *cursor += w.n;
    return VK_SUCCESS;
}
