/* Texture descriptor blocks (classic and Ext layouts) and storage-image
 * descriptors of image views and buffer views. */
#include <algorithm>
#include <cstring>

#include "gpu_hw.h"
#include "varno5_blit_kernel.h"
#include "varno5_cmd.h"
#include "varno5_texture.h"
#include "varno5_texture_internal.h"
#include "varno5_vkformat.h"
#include "vk_buffer.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_memory.h"
#include "vk_physical_device.h"
#include "vk_sampler.h"
#include "vk_view.h"

namespace {

// This is the bit pattern of 1.0f. The border channel words are raw 32-bit values, so float
// formats get this constant where integer formats get a plain 1.
constexpr uint32_t kFloatOne = 0x3F800000u;
/* Size-field ranges: classic block word 17 has 15-bit sizes, the Ext block
 * and the storage-image size word 16-bit ones. */
constexpr uint32_t kClassicSizeLimit = 1u << 15;
// Both limits are exclusive: a width or height has to stay below them, so 32767 and 65535 are the
// largest values that fit.
constexpr uint32_t kWideSizeLimit = 1u << 16;
/* Words of a classic block that every border variant copies. */
constexpr uint32_t kSharedWords = 39u;

/* View-type table: hardware type code and array flag by VkImageViewType. */
struct ViewType {
    // The flag is separate from the code because one code serves both layered and volume views.
    uint32_t code, array;
};
// The rows follow the enum order 1D, 2D, 3D, cube, 1D array, 2D array, cube array. A 2D array (5)
// gives code 3 with the flag set and a 3D view (2) gives code 3 with it clear, so the flag alone
// tells the two apart.
constexpr ViewType kViewTypes[7] = {{2, 0}, {2, 0}, {3, 0}, {5, 0}, {3, 1}, {3, 1}, {5, 1}};

/* The YCbCr plane word for a conversion format's chroma subsampling: luma
 * columns and rows per chroma sample (0 and 0 when the format's is not known). */
uint32_t planeWord(uint32_t columns, uint32_t rows) {
    // The fixed bits are set whatever the subsampling, so even planeWord(0, 0) is not a zero word.
    return HW_TXD_PLANE_UNNAMED_BITS | hw_txd_plane_chroma_columns(columns) |
           hw_txd_plane_chroma_rows(rows);
}

const __vkFormatInfo *formatRecord(const __vkDevice *dev, uint32_t format) {
    return __vki_PhysicalDeviceFormatInfo(dev->physicalDevice, static_cast<VkFormat>(format));
}

bool feature(const varno5_txSettings *s, enum hw_feature f) {
    return varno5_feature(s->row, f) != 0;
}

bool inList(uint32_t v, std::initializer_list<uint32_t> list) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

/* Integer-extension class of a view format: 8-bit signed, 16-bit signed,
 * shared-exponent, or none. */
enum class IntExt { None, Sint8, Sint16, SharedExp };
// The class is taken from the format the application asked for, not from the one the image is
// stored as. A format falls in one class at most, so the packers set no more than one of the three
// extension bits.
IntExt intExtOf(uint32_t viewFormat) {
    if (inList(viewFormat, {VK_FORMAT_R8_SINT, VK_FORMAT_R8G8_SINT, VK_FORMAT_R8G8B8A8_SINT,
                            VK_FORMAT_A8B8G8R8_SINT_PACK32}))
        return IntExt::Sint8;
    if (inList(viewFormat,
               {VK_FORMAT_R16_SINT, VK_FORMAT_R16G16_SINT, VK_FORMAT_R16G16B16A16_SINT}))
        return IntExt::Sint16;
    if (viewFormat == VK_FORMAT_E5B9G9R9_UFLOAT_PACK32)
        return IntExt::SharedExp;
    return IntExt::None;
}

/* Everything a descriptor of one view says, before packing. */
using varno5_tex::Plan;

/* The image a view reads and the format it is read as. */
VkResult chooseImageFormat(const __vkDevice *dev, const varno5_txSettings *s,
                           const __vkImageView *view, const __vkImage **image, uint32_t *format,
                           const __vkFormatInfo **info) {
    // All tests below look at the image the view was created on. Redirecting *image to the shadow
    // at the end does not change which format was chosen.
    const __vkImage *img = *image;
    const uint32_t viewFormat = static_cast<uint32_t>(view->createInfo.format);
    // The steps run from general to specific and a later one overrides an earlier one. Without a
    // storage record the format starts as 0, which the caller refuses unless one of the steps
    // below replaces it.
    uint32_t f =
        view->storageFormatInfo != nullptr ? view->storageFormatInfo->words[__VK_FI_STORAGE] : 0u;
    const __vkFormatInfo *fi = formatRecord(dev, f);
    /* Mutable 8-bit colour images, and linear ones kept in their own
     * order, are read in the view's own channel order. */
    if (varno5_viewKeepsOwnOrder(dev, img, viewFormat) != 0) {
        f = viewFormat;
        fi = formatRecord(dev, f);
    }
    /* 4-sample 64-bit images stay in their own layout without wide MSAA. */
    if (img->formatInfo.words[__VK_FI_BITS] == 64 && img->sampleCount == 4 &&
        s->wideFormatMsaa == 0) {
        // Format and record are replaced together, since the caller takes bits, parts and class
        // from the record and the table row from the format.
        f = img->formatInfo.words[__VK_FI_STORAGE];
        fi = &img->formatInfo;
    }
    /* An RGBA8 image over an imported hardware buffer reads the buffer's
     * own format. */
    if (img->memory != nullptr && img->memory->importedHardwareBuffer != nullptr &&
        img->createInfo.format == VK_FORMAT_R8G8B8A8_UNORM &&
        img->memory->hardwareBufferFormat != VK_FORMAT_R8G8B8_UNORM &&
        img->memory->hardwareBufferFormat != 0) {
        // A buffer format of 0 is excluded above because it would make the chosen format 0, and
        // with it the whole view unsupported. For R8G8B8 buffers the earlier choice stands.
        f = img->memory->hardwareBufferFormat;
        fi = formatRecord(dev, f);
    }
    // Compressed views read the levels and memory of the shadow image when there is one. The
    // caller's image pointer changes here, so everything it derives afterwards belongs to the
    // shadow.
    if (formatRecord(dev, viewFormat)->words[__VK_FI_COMPRESSED] != 0 &&
        img->shadowImage != nullptr)
        *image = img->shadowImage;
    *format = f;
    *info = fi;
    return VK_SUCCESS;
}

// Fills the plan in stages: format and row, view type, level addresses, sizes, swizzle, then the
// YCbCr and ASTC extras that override some of them. Fields are written before all checks have
// passed, so a plan is usable only after VK_SUCCESS.
VkResult planImageView(__vkDevice *dev, const varno5_txSettings *s, __vkImageView *view, Plan *p) {
    const __vkImage *img = __vk_FromHandle<const __vkImage>(view->createInfo.image);
    if (img == nullptr || img->levels == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    // This may redirect img, so it has to come before the mip count, level records and memory are
    // read.
    chooseImageFormat(dev, s, view, &img, &p->format, &p->info);
    p->viewFormat = static_cast<uint32_t>(view->createInfo.format);
    p->row = varno5_helper_convertHwTxInfo(s->row, p->format);
    if (p->row == nullptr || p->format == 0)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    // Type and handle are kept only to name the owner in the memory report sent when the
    // descriptor memory is allocated.
    p->objectType = VK_OBJECT_TYPE_IMAGE_VIEW;
    p->objectHandle = reinterpret_cast<uint64_t>(view);
    // A record that says 0 parts counts as one. The upper bound keeps the part index inside the
    // plan's address table and the caller's array of records.
    p->parts = std::min(std::max(p->info->words[__VK_FI_PARTS], 1u), VARNO5_MAX_FORMAT_PARTS);
    p->bytesPerBlock = p->info->words[__VK_FI_BITS] / 8u;
    p->formatClass = p->info->words[__VK_FI_CLASS];
    const uint32_t vt = static_cast<uint32_t>(view->createInfo.viewType);
    p->viewType = vt;
    // A view type outside the table leaves the type code and array flag as the plan had them.
    if (vt < 7) {
        p->typeCode = kViewTypes[vt].code;
        p->arrayFlag = kViewTypes[vt].array;
    }
    p->cube = (vt == VK_IMAGE_VIEW_TYPE_CUBE || vt == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY) ? 1u : 0u;

    const VkImageSubresourceRange &range = view->createInfo.subresourceRange;
    const uint32_t mipLevels = img->createInfo.mipLevels;
    // Past this check, mipLevels minus baseMipLevel is at least 1 and cannot wrap around.
    if (range.baseMipLevel >= mipLevels)
        return VK_ERROR_INITIALIZATION_FAILED;
    // With 10 levels and a base of 3, VK_REMAINING_MIP_LEVELS resolves to 7. An explicit count is
    // taken as given; clipping to the levels that exist happens only for the addresses below.
    const uint32_t levelCount = range.levelCount == VK_REMAINING_MIP_LEVELS
                                    ? mipLevels - range.baseMipLevel
                                    : range.levelCount;
    const uint32_t baseLayer = range.baseArrayLayer;
    const uint32_t layerCount = range.layerCount == VK_REMAINING_ARRAY_LAYERS
                                    ? img->createInfo.arrayLayers - baseLayer
                                    : range.layerCount;
    p->levelCountField = levelCount;
    /* A view of both aspects (a depth/stencil attachment, read as a texture
     * only by the depth-bounds test) reads the depth. */
    p->stencil = (range.aspectMask & VK_IMAGE_ASPECT_STENCIL_BIT) != 0 &&
                         (range.aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT) == 0
                     ? 1u
                     : 0u;

    // From here on, -1 means the whole image and 0 or more means one plane, whose own offset, size
    // and pitch then replace those of the level. A plane view whose aspect names no plane falls
    // back to plane 0.
    int32_t plane = -1;
    if (view->reinterpretedPlane) {
        plane = __vk_GetPlaneIndex(range.aspectMask);
        if (plane < 0)
            plane = 0;
    }
    const __vkImageLevel &base = img->levels[range.baseMipLevel];
    // Descriptor words hold 32-bit addresses, so the GPU address is cut to its low half here and
    // the sums below are cut again when stored.
    const uint32_t memoryBase =
        img->memory != nullptr ? static_cast<uint32_t>(img->memory->gpuAddress + img->bindOffset)
                               : 0u;
    /* Only the levels the image has are addressed, at most 16. */
    const uint32_t addressed =
        std::min({levelCount, VARNO5_TX_MAX_LEVELS, mipLevels - range.baseMipLevel});
    // Each level's second part lies one layerSize after its first. With levelOffset 0x1000,
    // sliceSize 0x400, base layer 2 and layerSize 0x2000, part 1 starts 0x1000 + 0x800 + 0x2000 =
    // 0x3800 bytes past the memory base.
    for (uint32_t part = 0; part < p->parts; ++part) {
        for (uint32_t l = 0; l < addressed; ++l) {
            const __vkImageLevel &lv = img->levels[range.baseMipLevel + l];
            uint64_t a = memoryBase + part * lv.layerSize + lv.levelOffset +
                         static_cast<uint64_t>(baseLayer) * lv.sliceSize;
            if (plane >= 0)
                a += lv.planeOffset[plane];
            p->levelAddress[part][l] = static_cast<uint32_t>(a);
        }
    }
    // The plan carries two sizes. The physical one goes into the size fields, the logical one into
    // the log2 fields and the host record. For a plane they are equal.
    if (plane >= 0) {
        p->width = base.planeWidth[plane];
        p->height = base.planeHeight[plane];
        p->physWidth = p->width;
        p->physHeight = p->height;
        p->pitch = static_cast<uint32_t>(base.planePitch[plane]);
    } else {
        p->width = base.width;
        p->height = base.height;
        // A non-zero sample size replaces the pixel size as the physical size, while width and
        // height stay in pixels.
        p->physWidth = base.sampleWidth != 0 ? base.sampleWidth : base.width;
        p->physHeight = base.sampleHeight != 0 ? base.sampleHeight : base.height;
        p->pitch = static_cast<uint32_t>(base.rowPitch);
    }
    // Anything but a 3D image has depth 1, which makes its log2 depth field 0.
    p->depth =
        img->createInfo.imageType == VK_IMAGE_TYPE_3D ? std::max(base.layersOrDepth, 1u) : 1u;
    p->sliceSize = base.sliceSize;
    // Despite its name this counts the blocks of a whole slice: 262144 bytes at 4 bytes per block
    // give 65536. The test guards the division for formats whose record gives no whole byte.
    p->rowLength =
        p->bytesPerBlock != 0 ? static_cast<uint32_t>(base.sliceSize / p->bytesPerBlock) : 0u;
    // Array views pass the range's own count. The others pass the base level's layersOrDepth,
    // which for a 3D image is its depth.
    p->layerCount = p->arrayFlag != 0 ? layerCount : base.layersOrDepth;
    p->linear = img->tilingMode == __VK_TILING_LINEAR ? 1u : 0u;
    p->subMode = img->tilingSubMode;
    p->multisampled = img->sampleCount > 1 ? 1u : 0u;
    // Tiled swapchain sampling is limited to uncompressed view formats, so a compressed view never
    // gets the flag even with the switch on.
    const bool viewCompressed = formatRecord(dev, p->viewFormat)->words[__VK_FI_COMPRESSED] != 0;
    p->swapchainTiled =
        (s->tiledSwapchain != 0 && img->tilingMode == __VK_TILING_TILED && !viewCompressed) ? 1u
                                                                                            : 0u;

    const VkComponentSwizzle comps[4] = {
        view->createInfo.components.r, view->createInfo.components.g, view->createInfo.components.b,
        view->createInfo.components.a};
    // Each component falls back to the row's own swizzle for that component when the view asks for
    // identity, so a format stored in another channel order still reads in the right one.
    for (int c = 0; c < 4; ++c)
        p->swizzle[c] = varno5_helper_convertHwTxSwizzle(p->info, comps[c], p->row->swizzle[c],
                                                         p->row->swizzle);

    /* YCbCr sampling through a conversion. */
    const uint32_t hw = p->row->hwFormat;
    const uint32_t newCode = hw_tex_format_new_get(hw);
    const __vkSamplerYcbcrConversion *conv =
        __vk_FromHandle<const __vkSamplerYcbcrConversion>(view->conversion);
    /* A whole multi-planar image of one level: its luma plane is level
     * 0, the chroma planes and their layout follow in the level words. */
    const __vkYCbCrInfo &yc = img->ycbcrInfo;
    // Only one level may be in use, because the chroma plane addresses, pitch and plane word take
    // over level words that a mip chain would need.
    const bool planar =
        conv != nullptr && plane < 0 && yc.multiPlanar != 0 && yc.planeCount > 1 && addressed == 1;
    if (planar) {
        const uint32_t planes = std::min(yc.planeCount, 3u);
        // The plane offsets are relative to the start of the layer, so this sum leaves out any
        // plane offset and each chroma plane adds its own.
        const uint64_t at =
            memoryBase + base.levelOffset + static_cast<uint64_t>(baseLayer) * base.sliceSize;
        // Plane 1 goes to the first chroma word and plane 2 to the next. A two-plane image runs
        // the loop once and leaves the second word as it was.
        for (uint32_t k = 1; k < planes; ++k)
            p->levelAddress[0][HW_TXD_CHROMA_LEVEL + k - 1] =
                static_cast<uint32_t>(at + base.planeOffset[k]);
        // This level word carries a pitch, not an address. Only plane 1's pitch is stored, so it
        // stands for plane 2 as well.
        p->levelAddress[0][HW_TXD_CHROMA_PITCH_LEVEL] = static_cast<uint32_t>(base.planePitch[1]);
        // Width, height and pitch now describe the luma plane alone, replacing the level-wide
        // values set above.
        p->width = p->physWidth = base.planeWidth[0];
        p->height = p->physHeight = base.planeHeight[0];
        p->pitch = static_cast<uint32_t>(base.planePitch[0]);
    }
    // A conversion takes effect only for a planar image or for a format whose code is one of
    // these. The mask 0x3E drops bit 0, so classic codes 0x0E and 0x0F both match.
    if (conv != nullptr && (planar || newCode == 29 || newCode == 30 || (hw & 0x3Eu) == 0x0Eu)) {
        p->ycbcr = 1;
        // The conversion's format picks the subsampling, not the view's. A two-plane 4:2:0 format
        // matches none of the cases and gets planeWord(0, 0); its real factors reach the hardware
        // through the level word written further down.
        const uint32_t cf = static_cast<uint32_t>(conv->createInfo.format);
        if (inList(cf, {198u, 199u, VK_FORMAT_G8B8G8R8_422_UNORM, VK_FORMAT_B8G8R8G8_422_UNORM}))
            p->planeWord = planeWord(2, 1);
        else if (cf == VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM)
            p->planeWord = planeWord(2, 2);
        else if (cf == VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM)
            p->planeWord = planeWord(1, 1);
        else
            p->planeWord = planeWord(0, 0);
        const VkSamplerYcbcrModelConversion model = conv->createInfo.ycbcrModel;
        // One bit tells BT.709 from everything else, so the 601 and 2020 models and the identity
        // models all give 0.
        p->bt709 = model == VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709 ? 1u : 0u;
        if (conv->createInfo.components.r == VK_COMPONENT_SWIZZLE_B &&
            conv->createInfo.components.b == VK_COMPONENT_SWIZZLE_R) {
            // The identity models apply no colour matrix, so exchanging red and blue in the result
            // is enough. In the other models R and B carry Cr and Cb into the matrix; exchanging
            // them afterwards would swap finished colours, so the swap is handed to the hardware
            // as a bit.
            if (model == VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY ||
                model == VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_IDENTITY)
                std::swap(p->swizzle[0], p->swizzle[2]);
            else
                p->chromaSwap = 1;
        }
        /* The copy the texture unit reads the planes by: the image's own
         * subsampling, which the word above does not give for every
         * format. */
        if (planar)
            p->levelAddress[0][HW_TXD_CHROMA_PLANE_LEVEL] =
                planeWord(std::max(yc.subsampleX, 1u), std::max(yc.subsampleY, 1u)) |
                hw_txd_plane_chroma_swap(p->chromaSwap);
    }
    // Bit 4 of the byte is sRGB and the low bits are the block size index. An sRGB format with
    // index 4 gives 0x14.
    if (newCode == HW_TEX_FORMAT_NEW_ASTC) {
        p->astc = 1;
        p->astcByte = hw_tex_format_srgb_get(hw) << 4 | varno5_tex::astcBlockIndex(p->viewFormat);
    }
    return VK_SUCCESS;
}

/* The plan of a buffer view; a texture descriptor needs its format's
 * texture format row, image words (forTexture false) do not. */
VkResult planBufferView(__vkDevice *dev, const varno5_txSettings *s, __vkBufferView *view,
                        uint32_t sizeLimit, Plan *p, bool forTexture = true) {
    (void)dev;
    // No address or size can be worked out without the buffer itself. Memory may be absent: the
    // base address then counts as 0.
    const __vkBuffer *buf = __vk_FromHandle<const __vkBuffer>(view->createInfo.buffer);
    if (buf == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    p->isBuffer = true;
    p->format = view->formatInfo.words[__VK_FI_STORAGE];
    p->viewFormat = static_cast<uint32_t>(view->createInfo.format);
    // The plan points into the view's own record rather than copying it, so it must not be used
    // after the view is gone.
    p->info = &view->formatInfo;
    p->row = varno5_helper_convertHwTxInfo(s->row, p->format);
    p->bytesPerBlock = p->info->words[__VK_FI_BITS] / 8u;
    // The byte size is checked here because the texel count below divides by it.
    if ((p->row == nullptr && forTexture) || p->format == 0 || p->bytesPerBlock == 0)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    p->objectType = VK_OBJECT_TYPE_BUFFER_VIEW;
    p->objectHandle = reinterpret_cast<uint64_t>(view);
    p->parts = std::min(std::max(p->info->words[__VK_FI_PARTS], 1u), VARNO5_MAX_FORMAT_PARTS);
    p->formatClass = p->info->words[__VK_FI_CLASS];
    const VkDeviceSize offset = view->createInfo.offset;
    const VkDeviceSize size = buf->createInfo.size;
    VkDeviceSize range = view->createInfo.range;
    // An offset at or past the end of the buffer gives an empty range instead of wrapping to a
    // huge one.
    if (range == VK_WHOLE_SIZE)
        range = size > offset ? size - offset : 0;
    // A partial texel at the end is dropped: 1000 bytes of a 16-byte format are 62 texels. The
    // count must also fit the 32-bit texelCount field.
    const uint64_t texels = range / p->bytesPerBlock;
    if (texels > 0xFFFFFFFFull)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    p->texelCount = static_cast<uint32_t>(texels);
    varno5_helper_bufferShape(p->texelCount, sizeLimit, &p->width, &p->height);
    /* The 8192-wide form of a count that large would overflow the height
     * field too: not describable. */
    if (p->height >= sizeLimit)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    p->physWidth = p->width;
    p->physHeight = p->height;
    p->depth = 1;
    // Rows are packed without padding, so texel (x, y) of the 2D shape is texel y * width + x of
    // the buffer.
    p->pitch = p->width * p->bytesPerBlock;
    p->sliceSize = range;
    // Row length and layer count both carry the full texel count, since the 2D shape is only a way
    // to fit the buffer into the size fields.
    p->rowLength = p->texelCount;
    p->layerCount = p->texelCount;
    p->levelCountField = 1;
    p->linear = 1;
    p->subMode = 1;
    const uint32_t memoryBase =
        buf->memory != nullptr ? static_cast<uint32_t>(buf->memory->gpuAddress) : 0u;
    // The offset of the buffer in its memory and the offset of the view in the buffer are both
    // added before the address is cut to 32 bits.
    p->levelAddress[0][0] = static_cast<uint32_t>(memoryBase + buf->memoryOffset + offset);
    // A buffer has no separate storage for a second part as an image has, so both parts start at
    // the same address.
    if (p->parts > 1)
        p->levelAddress[1][0] = p->levelAddress[0][0];
    // Buffer views have no component mapping, so R, G, B and A are passed in order and only the
    // format's own swizzle takes effect. Without a row, which is allowed for image words, the
    // swizzle is left alone.
    for (int c = 0; c < 4 && p->row != nullptr; ++c)
        p->swizzle[c] = varno5_helper_convertHwTxSwizzle(
            p->info, static_cast<VkComponentSwizzle>(VK_COMPONENT_SWIZZLE_R + c),
            p->row->swizzle[c], p->row->swizzle);
    return VK_SUCCESS;
}

void putWord(unsigned char *block, uint32_t index, uint32_t value) {
    // The index counts 32-bit words, not bytes. Copying the bytes avoids any demand on the
    // alignment or type of the mapped memory.
    std::memcpy(block + 4u * index, &value, 4);
}

/* Words of the ASTC configuration. */
constexpr uint32_t kAstcWords = 4;

/* Classic block words 0-38 of a part, border words left 0. */
void packClassic(const Plan &p, uint32_t part, unsigned char *b) {
    // All sixteen words are written, not just the levels in use, because a planar image keeps its
    // chroma addresses, pitch and plane word among them.
    for (uint32_t l = 0; l < VARNO5_TX_MAX_LEVELS; ++l)
        putWord(b, l, p.levelAddress[part][l]);
    const uint32_t hw = p.row->hwFormat;
    putWord(b, HW_TXD_CONTROL_INDEX,
            hw_txd_control_type(p.typeCode) | hw_txd_control_format(hw_tex_format_classic_get(hw)) |
                hw_txd_control_tiling(p.linear ? HW_TXD_CONTROL_TILING_LINEAR : 0u));
    // This takes the physical size, which for multisampled images may be larger than the size in
    // pixels. The log2 words below use the logical size.
    putWord(b, HW_TXD_SIZE_INDEX,
            hw_txd_size_width(p.physWidth) | hw_txd_size_height(p.physHeight));
    putWord(b, HW_TXD_STRIDE_INDEX, hw_txd_stride_pitch(p.pitch));
    putWord(b, HW_TXD_LAYOUT_INDEX,
            hw_txd_layout_format(hw_tex_format_new_get(hw)) |
                hw_txd_layout_format_ext(hw_tex_format_ext_get(hw)) |
                hw_txd_layout_swizzle_r(p.swizzle[0]) | hw_txd_layout_swizzle_g(p.swizzle[1]) |
                hw_txd_layout_swizzle_b(p.swizzle[2]) | hw_txd_layout_swizzle_a(p.swizzle[3]) |
                hw_txd_layout_valid(1) | hw_txd_layout_multisample(p.multisampled) |
                hw_txd_layout_chroma_swap(p.chromaSwap) | hw_txd_layout_array(p.arrayFlag) |
                hw_txd_layout_sub_mode(p.subMode) | hw_txd_layout_ycbcr_709(p.bt709));
    // Without a conversion the plane words stay at the zeros the builder filled the block with.
    if (p.ycbcr) {
        putWord(b, HW_TXD_PLANE_INDEX, p.planeWord);
        putWord(b, HW_TXD_PLANE_INDEX + 1, 0);
    }
    if (p.astc) {
        /* The block byte in each of the sixteen bytes of the four words. */
        uint32_t x = 0;
        // A byte of 0x14 becomes 0x14141414, and the same word is then written four times.
        for (uint32_t byte = 0; byte < 4; ++byte)
            x |= p.astcByte << (8 * byte);
        for (uint32_t i = 0; i < kAstcWords; ++i)
            putWord(b, HW_TXD_ASTC_INDEX + i, x);
    }
    // The field holds the count minus one: one level is stored as 0 and ten levels as 9.
    putWord(b, HW_TXD_LEVELS_WORD,
            ((p.levelCountField - 1u) & HW_TXD_LEVELS_MASK) << HW_TXD_LEVELS_SHIFT);
    const IntExt ext = intExtOf(p.viewFormat);
    putWord(b, HW_TXD_INTEGER_EXT_INDEX,
            hw_txd_integer_ext_sint8(ext == IntExt::Sint8) |
                hw_txd_integer_ext_sint16(ext == IntExt::Sint16) |
                hw_txd_integer_ext_shared_exponent(ext == IntExt::SharedExp));
    // Tiled swapchain images set this bit although they have one sample. The layout word above
    // keeps the true multisample state.
    putWord(b, HW_TXD_SAMPLE_INDEX, hw_txd_sample_multisample(p.multisampled || p.swapchainTiled));
    // With 8 fraction bits, a width of 256 has log2 8 and is stored as 0x800.
    putWord(b, HW_TXD_LOG2_SIZE_INDEX,
            hw_txd_log2_size_log2_width(varno5_helper_log2Fixed(p.width)) |
                hw_txd_log2_size_log2_height(varno5_helper_log2Fixed(p.height)));
    putWord(b, HW_TXD_LOG2_DEPTH_INDEX,
            hw_txd_log2_depth_log2_depth(varno5_helper_log2Fixed(p.depth)));
    putWord(b, HW_TXD_SLICE_INDEX, static_cast<uint32_t>(p.sliceSize));
    putWord(b, HW_TXD_LAYERS_INDEX, hw_txd_layers_count(p.layerCount));
    putWord(b, HW_TXD_FLAGS_INDEX, hw_txd_flags_ycbcr(p.ycbcr) | hw_txd_flags_astc(p.astc));
}

/* Ext block of a part. */
void packExt(const Plan &p, uint32_t part, unsigned char *b) {
    // The level words sit at the start of the block as in the classic layout, with the chroma data
    // of a planar image among them.
    for (uint32_t l = 0; l < VARNO5_TX_MAX_LEVELS; ++l)
        putWord(b, l, p.levelAddress[part][l]);
    const uint32_t hw = p.row->hwFormat;
    const IntExt ext = intExtOf(p.viewFormat);
    constexpr uint32_t kFormatBitsShift = HW_TEX_FORMAT_NEW__SHIFT; /* bits 18..8 of the word */
    // Two separate bits speak of samples here: the tiled-samples bit is also raised for tiled
    // swapchain images, while the multisample bit follows the image's real sample count.
    putWord(b, HW_TXD_EXT_CONTROL_INDEX,
            hw_txd_ext_control_type(p.typeCode) | hw_txd_ext_control_array(p.arrayFlag) |
                hw_txd_ext_control_format(hw >> kFormatBitsShift) |
                hw_txd_ext_control_tiling(p.linear ? HW_TXD_EXT_CONTROL_TILING_LINEAR : 0u) |
                hw_txd_ext_control_valid(1) | hw_txd_ext_control_sub_mode(p.subMode) |
                hw_txd_ext_control_ycbcr_709(p.bt709) |
                hw_txd_ext_control_tiled_samples(p.multisampled || p.swapchainTiled) |
                hw_txd_ext_control_multisample(p.multisampled) |
                hw_txd_ext_control_stencil(p.stencil));
    /* The format field holds only the new format code: formats that have
     * none (8-bit RGBA and BGRA, packed 16-bit forms) would reach the
     * texture unit without a format, and sRGB views without their decoding.
     * As in the blit sources' blocks, the classic code and sRGB go in the
     * format word, and the extension bit that tells R5G5B5A1 from
     * A1R5G5B5 (in the classic block's layout word too). */
    putWord(
        b, HW_TXD_EXT_FORMAT_INDEX,
        hw_txd_ext_format_srgb(hw_tex_format_srgb_get(hw)) |
            hw_txd_ext_format_format_ext(hw_tex_format_ext_get(hw)) |
            hw_txd_ext_format_classic(hw_tex_format_classic_get(hw)) |
            hw_txd_ext_format_shared_exponent(ext == IntExt::SharedExp) |
            hw_txd_ext_format_sint8(ext == IntExt::Sint8) |
            hw_txd_ext_format_sint16(ext == IntExt::Sint16) | hw_txd_ext_format_astc(p.astc) |
            hw_txd_ext_format_swizzle_r(p.swizzle[0]) | hw_txd_ext_format_swizzle_g(p.swizzle[1]) |
            hw_txd_ext_format_swizzle_b(p.swizzle[2]) | hw_txd_ext_format_swizzle_a(p.swizzle[3]) |
            hw_txd_ext_format_chroma_swap(p.chromaSwap));
    // The samples field takes one of two codes, chosen by the multisampled flag and not by the
    // count itself.
    constexpr uint32_t kSingleSample = 1, kFourSamples = 3;
    putWord(b, HW_TXD_EXT_SIZE_INDEX,
            hw_txd_ext_size_width(p.physWidth) |
                hw_txd_ext_size_samples(p.multisampled ? kFourSamples : kSingleSample));
    putWord(b, HW_TXD_EXT_EXTENT_INDEX,
            hw_txd_ext_extent_height(p.physHeight) | hw_txd_ext_extent_layers(p.layerCount));
    // Pitch and level count share this word. The count is again stored minus one and masked, so it
    // cannot spill out of its field.
    putWord(b, HW_TXD_EXT_STRIDE_INDEX,
            hw_txd_ext_stride_pitch(p.pitch) | ((p.levelCountField - 1u) & HW_TXD_LEVELS_MASK)
                                                   << HW_TXD_EXT_LEVELS_SHIFT);
    putWord(b, HW_TXD_EXT_SLICE_INDEX, static_cast<uint32_t>(p.sliceSize));
    if (p.ycbcr) {
        putWord(b, HW_TXD_EXT_PLANE_INDEX, p.planeWord);
        putWord(b, HW_TXD_EXT_PLANE_INDEX + 1, 0);
    }
    /* The block byte's low five bits in each of the sixteen ASTC bytes. */
    constexpr uint32_t kAstcBytes = 16, kAstcByteBits = 0x1Fu;
    unsigned char *astc = b + 4u * HW_TXD_EXT_ASTC_INDEX;
    // The top three bits of each byte are kept as earlier writes left them, so this step belongs
    // after the putWord calls.
    if (p.astc)
        for (uint32_t i = 0; i < kAstcBytes; ++i)
            astc[i] = static_cast<unsigned char>((astc[i] & ~kAstcByteBits) |
                                                 (p.astcByte & kAstcByteBits));
}

/* Packed border colours: full alpha, then red, green and blue added. */
constexpr uint32_t kChannelMax = 255;
// The steps match what a format stores: opaque black needs alpha alone, one-channel white adds
// red, two-channel white adds green, and full white has all four.
const uint32_t kPackedA = hw_txd_border_a(kChannelMax);
const uint32_t kPackedAR = kPackedA | hw_txd_border_r(kChannelMax);
const uint32_t kPackedARG = kPackedAR | hw_txd_border_g(kChannelMax);
const uint32_t kPackedAll = kPackedARG | hw_txd_border_b(kChannelMax);
/* Opaque white of 24-bit and 16-bit depth formats, as integers. */
constexpr uint32_t kDepth24Max = (1u << 24) - 1u, kDepth16Max = (1u << 16) - 1u;

/* Border words of variant k on a copy of variant 0's words; returns the
 * border notes it raises. */
uint32_t applyBorder(uint32_t k, const Plan &p, uint32_t part, unsigned char *b) {
    // The variant index k is the VkBorderColor value itself, so the block for a sampler's border
    // colour sits at k * 256 bytes. The tests on the new code below mostly require low to be 0,
    // meaning that the classic code does not name the format.
    const uint32_t low = hw_tex_format_classic_get(p.row->hwFormat);
    const uint32_t nw = hw_tex_format_new_get(p.row->hwFormat);
    // These lists sort the new format codes by how many channels the border has to fill,
    // separately for codes that take 1.0f and codes that take integer 1.
    const bool one = inList(nw, {3, 7, 10, 13, 14, 33});
    const bool two = inList(nw, {4, 5, 6, 8, 11, 15});
    const bool oneInt = inList(nw, {21, 24, 35});
    const bool twoInt = inList(nw, {22, 25, 36});
    const bool intClass =
        p.formatClass == __VK_FORMAT_CLASS_UINT || p.formatClass == __VK_FORMAT_CLASS_SINT;
    // The colour is written twice, as one word of 8-bit channels and as four full words, so each
    // case has to set both forms to agree with the format.
    uint32_t packed = 0, B = 0, G = 0, R = 0, A = 0, notes = 0;
    switch (k) {
    case VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK:
        // Even transparent black gets alpha one for these codes. In Vulkan a format without an
        // alpha channel reads alpha as one, and that holds for the border as well.
        if (low == 0x1D || low == 0x0B) {
            A = kFloatOne;
            packed |= kPackedA;
        } else if (low == 0 && nw < 34 && (one || two || nw == 0 || nw == 27)) {
            packed = kPackedA;
            A = kFloatOne;
        }
        break;
    case VK_BORDER_COLOR_INT_TRANSPARENT_BLACK:
        // This is the same rule for integer formats, with the integer 1 in place of 1.0f.
        if (low == 0 && nw < 37 && (oneInt || twoInt)) {
            packed = kPackedA;
            A = 1;
        }
        break;
    case VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK:
        packed = kPackedA;
        // The second part of a four-component format holds the last two components, so its green
        // is the alpha of the whole and must be one for opaque black.
        G = part == 1 ? kFloatOne : 0u;
        A = kFloatOne;
        // The border words are the same with or without the stencil aspect. The note passes the
        // case on to whoever reads the host record.
        if (p.stencil && low == 0 && nw == 0x22)
            notes |= VARNO5_BORDER_NOTE_STENCIL_BLACK;
        break;
    case VK_BORDER_COLOR_INT_OPAQUE_BLACK:
        if (low == 0) {
            // Code 0x24 sets green in part 1 only, for the same reason as the float case. Code
            // 0x23 leaves the channel words at 0, and the remaining codes set alpha to integer 1.
            if (nw == 0x24) {
                G = part == 1 ? 1u : 0u;
            } else if (nw != 0x23) {
                A = 1;
                if (!p.stencil && nw == 0x22)
                    notes |= VARNO5_BORDER_NOTE_INT_BLACK;
            }
        }
        packed = kPackedA;
        // An integer border colour on a format that is not of an integer class raises the note
        // whatever the code. It may already be set above, which the OR allows.
        if (!intClass)
            notes |= VARNO5_BORDER_NOTE_INT_BLACK;
        break;
    case VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE:
        // Depth white is the largest integer of the depth field, 0xFFFFFF here and 0xFFFF for code
        // 0x10, placed in the red word; the other channel words stay 0.
        if (low == 0x11) {
            R = kDepth24Max;
            packed = kPackedAll;
        } else if (low == 0x10) {
            R = kDepth16Max;
            packed = kPackedAll;
        } else if (low == 0 && nw < 35 && two) {
            G = R = A = kFloatOne;
            packed = kPackedARG;
        } else if (low == 0 && nw < 35 && one) {
            R = A = kFloatOne;
            packed = kPackedAR;
        } else if (low == 0 && nw == 0x22) {
            // This code takes the 24-bit depth value as well. It is in neither channel list, so
            // the cases above cannot catch it first.
            R = kDepth24Max;
            packed = kPackedAll;
            if (p.stencil)
                notes |= VARNO5_BORDER_NOTE_STENCIL_WHITE;
        } else {
            B = G = R = A = kFloatOne;
            packed = kPackedAll;
        }
        break;
    default: /* INT_OPAQUE_WHITE */
        // Full white is the starting value and the one- and two-channel cases narrow it. When low
        // is not 0, the channel words stay 0 and only the packed word is white.
        packed = kPackedAll;
        if (low == 0 && nw < 37 && oneInt) {
            R = A = 1;
            packed = kPackedAR;
        } else if (low == 0 && nw < 37 && twoInt) {
            G = R = A = 1;
            packed = kPackedARG;
        } else if (low == 0) {
            B = G = R = A = 1;
            if (!p.stencil && nw == 0x22)
                notes |= VARNO5_BORDER_NOTE_INT_WHITE;
        }
        if (!intClass)
            notes |= VARNO5_BORDER_NOTE_INT_WHITE;
        break;
    }
    putWord(b, HW_TXD_BORDER_INDEX, packed);
    // The channel words go out in the order blue, green, red, alpha. One-channel float white is
    // therefore 0, 0, 1.0, 1.0.
    const uint32_t channels[] = {B, G, R, A};
    for (uint32_t c = 0; c < 4; ++c)
        putWord(b, HW_TXD_BORDER_CHANNELS_INDEX + c, channels[c]);
    return notes;
}

// Leaves memory, borderNotes, reserved and unitRegs alone, so the caller must have cleared the
// record beforehand and may already have stored the memory handle in it.
void fillRecord(const Plan &p, HwTxDesc *d) {
    const uint32_t hw = p.row->hwFormat;
    d->srgb = hw_tex_format_srgb_get(hw);
    d->linearLevelWa =
        (hw_tex_format_linear_level_get(hw) != 0 && p.viewType != VK_IMAGE_VIEW_TYPE_3D &&
         p.viewType != VK_IMAGE_VIEW_TYPE_2D_ARRAY)
            ? 1u
            : 0u;
    d->stencilView = p.stencil;
    d->multisampled = p.multisampled;
    d->cube = p.cube;
    d->tsSampling = 0;
    d->width = p.width;
    d->height = p.height;
    d->depth = p.depth;
    d->rowLength = p.rowLength;
    d->isBuffer = p.isBuffer ? 1u : 0u;
    // The texel count is reported for buffers only; an image record always has 0 here.
    d->texelCount = p.isBuffer ? p.texelCount : 0u;
    d->isBuffer2 = d->isBuffer;
}

} // namespace

// Records without memory are skipped and each record is reset after freeing, so calling this again
// on the same records frees nothing twice. The caller must make sure the GPU no longer reads the
// blocks.
void varno5_helper_freeHwTxDesc(__vkDevice *device, HwTxDesc *desc, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (desc[i].memory != VK_NULL_HANDLE)
            __vk_FreeMemory(__vk_ToHandle(device), desc[i].memory, nullptr);
        desc[i] = HwTxDesc{};
    }
}

// Makes one plan for the view, then for each part allocates a block, maps it, zeroes it, packs the
// plan into it and unmaps it. On success the caller owns the memories and returns them through
// varno5_helper_freeHwTxDesc.
VkResult varno5_txDescBuild(__vkDevice *device, const varno5_txSettings *s, uint32_t ext,
                            __vkImageView *view, __vkBufferView *bufferView, HwTxDesc out[]) {
    // The comparison of the two null tests is true when both views are given and when neither is,
    // so exactly one gets through.
    if (device == nullptr || s == nullptr || out == nullptr ||
        (view == nullptr) == (bufferView == nullptr))
        return VK_ERROR_INITIALIZATION_FAILED;
    Plan p;
    // The limit only matters for buffer views, whose 2D shape must fit the size fields of the
    // chosen layout.
    const uint32_t limit = ext ? kWideSizeLimit : kClassicSizeLimit;
    VkResult r = view != nullptr ? planImageView(device, s, view, &p)
                                 : planBufferView(device, s, bufferView, limit, &p);
    if (r != VK_SUCCESS)
        return r;

    const bool private128 =
        inList(p.format, {VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_SINT,
                          VK_FORMAT_R32G32B32A32_SFLOAT});
    // Only the classic layout has variants. Chips without the border colour table need them for
    // every image view but not for buffers; chips with it need them for the three 128-bit formats
    // alone. Six variants take 6 * 256 = 1536 bytes per part instead of 256.
    const bool variants = !ext && ((!feature(s, HW_FEATURE_BORDER_COLOR_TABLE) && !p.isBuffer) ||
                                   (feature(s, HW_FEATURE_BORDER_COLOR_TABLE) && private128));
    const uint32_t blocks = variants ? VARNO5_TX_BORDER_VARIANTS : 1u;
    const VkDevice handle = __vk_ToHandle(device);

    // All records are cleared before the first allocation, because the failure path below frees
    // every part, including those the loop has not reached.
    for (uint32_t part = 0; part < p.parts; ++part)
        out[part] = HwTxDesc{};
    for (uint32_t part = 0; part < p.parts; ++part) {
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = VARNO5_TX_BLOCK_BYTES * blocks;
        ai.memoryTypeIndex = 0;
        VkDeviceMemory mem = VK_NULL_HANDLE;
        r = __vk_AllocateMemory(handle, &ai, nullptr, &mem);
        void *cpu = nullptr;
        if (r == VK_SUCCESS) {
            // The handle is stored before mapping, so a failed map releases this memory through
            // the same cleanup.
            out[part].memory = mem;
            r = __vk_MapMemory(handle, mem, 0, VK_WHOLE_SIZE, 0, &cpu);
        }
        // A failure on the second part also takes back the first, so the caller never holds half a
        // descriptor.
        if (r != VK_SUCCESS) {
            varno5_helper_freeHwTxDesc(device, out, p.parts);
            return r;
        }
        unsigned char *b = static_cast<unsigned char *>(cpu);
        // The packers skip plane, ASTC and border words that do not apply and rely on finding
        // zeros there.
        std::memset(b, 0, ai.allocationSize);
        __vki_SetDeviceMemoryReport(device, __vk_FromHandle<__vkDeviceMemory>(mem), p.objectType,
                                    p.objectHandle,
                                    VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
        fillRecord(p, &out[part]);
        if (ext) {
            packExt(p, part, b);
        } else {
            packClassic(p, part, b);
            uint32_t notes = 0;
            // Variant 0 is packed in full and every other block copies its first 39 words (156
            // bytes). The border words are not copied, since each variant writes its own; variant
            // 5 starts at byte 1280. A descriptor with a single block still gets the border of
            // variant 0.
            for (uint32_t k = 0; k < blocks; ++k) {
                unsigned char *v = b + k * VARNO5_TX_BLOCK_BYTES;
                if (k != 0)
                    std::memcpy(v, b, kSharedWords * 4u);
                notes |= applyBorder(k, p, part, v);
            }
            out[part].borderNotes = variants ? notes : 0u;
        }
        // The host mapping is needed only for filling the block; the memory itself stays allocated
        // for the GPU.
        __vk_UnmapMemory(handle, mem);
    }
    return VK_SUCCESS;
}

// Uses the device's own switches and the classic layout, where border variants may apply and
// buffer shapes stay below 32768 each way.
VkResult varno5_helper_convertHwTxDesc(__vkDevice *device, __vkImageView *view,
                                       __vkBufferView *bufferView, HwTxDesc out[]) {
    varno5_txSettings s;
    varno5_txSettingsOf(device, &s);
    return varno5_txDescBuild(device, &s, 0, view, bufferView, out);
}

// Uses the Ext layout: always a single block per part, with buffer shapes up to 65535 each way.
VkResult varno5_helper_convertHwTxDescExt(__vkDevice *device, __vkImageView *view,
                                          __vkBufferView *bufferView, HwTxDesc out[]) {
    varno5_txSettings s;
    varno5_txSettingsOf(device, &s);
    return varno5_txDescBuild(device, &s, 1, view, bufferView, out);
}

uint32_t varno5_partFormat(uint32_t f) {
    /* The format of each part of the two-part formats, in their order. */
    static const uint32_t kParts[9] = {
        VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32_UINT,
        VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_SINT, VK_FORMAT_R16G16_UINT,
        VK_FORMAT_R32_SFLOAT,    VK_FORMAT_R32_SINT,    VK_FORMAT_R32_UINT};
    // The table is indexed by the distance from the first private code, so the nine codes must
    // stay consecutive and in the table's order. The code three after the first gives
    // R16G16_SFLOAT.
    constexpr uint32_t first = HW_INTERNAL_FORMAT_R32G32B32A32_SFLOAT_TWO_PART;
    return (f >= first && f <= HW_INTERNAL_FORMAT_R32G32_UINT_TWO_PART) ? kParts[f - first] : f;
}

// Fills host words only and allocates nothing. Just the words that apply to the view are written,
// so a caller that wants the others to read as zero must clear the descriptor first.
VkResult varno5_imgDescBuild(__vkDevice *device, const varno5_txSettings *s, __vkImageView *view,
                             __vkBufferView *bufferView, const uint32_t extent[2], HwImgDesc *out,
                             const VkImageSubresourceLayers *layers) {
    if (device == nullptr || s == nullptr || out == nullptr ||
        (view == nullptr) == (bufferView == nullptr))
        return VK_ERROR_INITIALIZATION_FAILED;
    // Chips without this feature keep the RGBA order for certain storage images, as decided
    // further down.
    const bool keepRgba = !feature(s, HW_FEATURE_TARGET_FORMAT_2B);
    if (bufferView != nullptr) {
        Plan p;
        /* Texel buffers read through the image words: the 128-bit formats,
         * which the texture unit does not read, have words of their own. */
        const VkResult r = planBufferView(device, s, bufferView, kWideSizeLimit, &p, false);
        if (r != VK_SUCCESS)
            return r;
        const uint32_t table = varno5_imageFormatWord(p.format);
        if (table == 0)
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
        uint32_t word = table | HW_IMAGE_FORMAT_FLAG;
        // The layout field is cleared before the new value goes in, since an OR alone could not
        // replace it. Words with a components field get layout 2; the others have that field
        // cleared and get layout 1.
        if (s->texelBuffer[0] != 0 && s->texelBuffer[1] != 0) {
            const uint32_t base = word & ~HW_STORAGE_FORMAT_LAYOUT__MASK;
            word = hw_storage_format_components_get(table) != 0
                       ? base | hw_storage_format_layout(2)
                       : (base & ~HW_STORAGE_FORMAT_COMPONENTS__MASK) | hw_storage_format_layout(1);
        }
        varno5_imgGroup &g = out->plane[0];
        g.address = p.levelAddress[0][0];
        g.pitch = p.pitch;
        // Width is in the low half and height in the high half: 4096 by 3 gives 0x00031000.
        g.size = (p.width & HW_IMAGE_EXTENT_MASK) | (p.height & HW_IMAGE_EXTENT_MASK)
                                                        << HW_IMAGE_HEIGHT_SHIFT;
        g.formatWord = word;
        g.bufferWidth = p.width;
        g.bufferHeight = p.height;
        g.bufferDepth = 1;
        // Covers the whole 2D shape, rows times pitch.
        g.bufferBytes = p.pitch * p.height;
        g.isBuffer = 1;
        g.texelCount = p.texelCount;
        g.isBuffer2 = 1;
        g.vkFormat = varno5_partFormat(p.format);
        return VK_SUCCESS;
    }

    // Images are described directly from their level records, not through the texture plan. The
    // texture path's switches to a shadow image, an imported buffer's format or the image's own
    // 4-sample layout are not made here.
    const __vkImage *img = __vk_FromHandle<const __vkImage>(view->createInfo.image);
    if (img == nullptr || img->levels == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    const VkImageSubresourceRange &range = view->createInfo.subresourceRange;
    if (range.baseMipLevel >= img->createInfo.mipLevels)
        return VK_ERROR_INITIALIZATION_FAILED;
    const uint32_t viewFormat = static_cast<uint32_t>(view->createInfo.format);
    uint32_t f =
        view->storageFormatInfo != nullptr ? view->storageFormatInfo->words[__VK_FI_STORAGE] : 0u;
    if (varno5_viewKeepsOwnOrder(device, img, viewFormat) != 0)
        f = viewFormat;
    // The usage must be exactly sampled plus storage. One further bit, such as transfer
    // destination, leaves the chosen format alone.
    if (keepRgba && viewFormat == VK_FORMAT_R8G8B8A8_UNORM &&
        img->createInfo.usage == (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT))
        f = viewFormat;
    // Looked up after both overrides, so the part count belongs to the format that is finally
    // used.
    const __vkFormatInfo *info = formatRecord(device, f);
    const uint32_t parts =
        std::min(std::max(info->words[__VK_FI_PARTS], 1u), VARNO5_MAX_FORMAT_PARTS);

    const bool multiPlanar = img->ycbcrInfo.multiPlanar != 0;
    /* A view of one plane (the plane aspect of a transfer) is that plane
     * alone, in the first group, in the chosen format: the plane's own, or
     * another of its texel size that a copy moves it as. */
    const int32_t viewedPlane = multiPlanar ? __vk_GetPlaneIndex(range.aspectMask) : -1;
    const uint32_t planes =
        viewedPlane >= 0 ? 1u
        : multiPlanar    ? std::min(std::max(img->ycbcrInfo.planeCount, 1u), VARNO5_IMG_MAX_PLANES)
                         : 1u;
    // A single-plane image counts as linear when either its own format or the view's is
    // compressed, whatever its tiling mode says.
    const bool compressed = formatRecord(device, viewFormat)->words[__VK_FI_COMPRESSED] != 0 ||
                            img->formatInfo.words[__VK_FI_COMPRESSED] != 0;
    const uint32_t tiling = (!multiPlanar && compressed) ? __VK_TILING_LINEAR : img->tilingMode;
    const __vkImageLevel &lv = img->levels[range.baseMipLevel];
    // The layers' base is added to the view's own: a view starting at layer 2 with layers starting
    // at 3 addresses layer 5.
    const uint64_t layer = static_cast<uint64_t>(range.baseArrayLayer) +
                           (layers != nullptr ? layers->baseArrayLayer : 0u);
    const uint64_t memoryBase =
        img->memory != nullptr ? img->memory->gpuAddress + img->bindOffset : 0u;

    for (uint32_t k = 0; k < planes; ++k) {
        uint32_t pf = f;
        uint32_t width = lv.width, height = lv.height;
        uint64_t pitch = lv.rowPitch, offset = 0;
        if (multiPlanar) {
            /* Of a whole image, other planes are described only where they
             * share the chosen format. */
            pf = k == 0
                     ? f
                     : formatRecord(device, img->ycbcrInfo.planeFormats[k])->words[__VK_FI_STORAGE];
            // The group of a skipped plane is not touched, so it keeps what the caller had in it.
            if (k != 0 && pf != f)
                continue;
            // The group index k and the source plane p differ for a single-plane view: viewing
            // plane 1 reads plane 1's layout and writes group 0.
            const uint32_t p = viewedPlane >= 0 ? static_cast<uint32_t>(viewedPlane) : k;
            width = lv.planeWidth[p];
            height = lv.planeHeight[p];
            pitch = lv.planePitch[p];
            offset = lv.planeOffset[p];
        }
        const uint32_t table = varno5_imageFormatWord(pf);
        if (table == 0)
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
        // Only the size words change. Pitch and address still follow the real level, so the given
        // extent describes a region at its origin.
        if (extent != nullptr) {
            width = extent[0];
            height = extent[1];
        }
        uint32_t word = table | HW_IMAGE_FORMAT_FLAG;
        if (tiling == __VK_TILING_TILED_64)
            word += HW_IMAGE_FORMAT_SUPER_TILED;
        else if (tiling == __VK_TILING_TILED)
            word += HW_IMAGE_FORMAT_TILED;
        varno5_imgGroup &g = out->plane[k];
        // The sum is made in 64 bits and cut to the 32-bit word when stored.
        const uint64_t address = memoryBase + lv.levelOffset + offset + layer * lv.sliceSize;
        g.address = static_cast<uint32_t>(address);
        g.pitch = static_cast<uint32_t>(pitch);
        g.size = (width & HW_IMAGE_EXTENT_MASK) |
                 ((height & HW_IMAGE_EXTENT_MASK) << HW_IMAGE_HEIGHT_SHIFT);
        g.formatWord = word;
        g.vkFormat = varno5_partFormat(pf);
        // The second part lies one layerSize after the first, as in the texture descriptors, and
        // shares its pitch, size and format word.
        if (parts > 1) {
            g.address1 = static_cast<uint32_t>(address + lv.layerSize);
            g.pitch1 = g.pitch;
            g.size1 = g.size;
            g.formatWord1 = word;
            g.vkFormat1 = g.vkFormat;
        }
    }
    return VK_SUCCESS;
}

VkResult varno5_helper_convertHwImgDesc(__vkDevice *device, __vkImageView *view,
                                        __vkBufferView *bufferView, const uint32_t extent[2],
                                        HwImgDesc *out, const VkImageSubresourceLayers *layers) {
    varno5_txSettings s;
    varno5_txSettingsOf(device, &s);
    return varno5_imgDescBuild(device, &s, view, bufferView, extent, out, layers);
}

// Gives the plan itself, without packing it or allocating memory. Buffer views are held to the
// classic size limit and, unlike in the storage-image path, need a texture format row.
VkResult varno5_tex::planView(__vkDevice *device, __vkImageView *view, __vkBufferView *bufferView,
                              Plan *plan) {
    varno5_txSettings s{};
    varno5_txSettingsOf(device, &s);
    if ((view == nullptr) == (bufferView == nullptr))
        return VK_ERROR_INITIALIZATION_FAILED;
    return view != nullptr ? planImageView(device, &s, view, plan)
                           : planBufferView(device, &s, bufferView, kClassicSizeLimit, plan);
}
