/* Chip-layer internals of the texture descriptors: the plan of a view
 * (format row, composed swizzle, sizes, level addresses) that every
 * descriptor layout is packed from. C++ only. */
#ifndef VARNO5_TEXTURE_INTERNAL_H
#define VARNO5_TEXTURE_INTERNAL_H

#include "varno5_texture.h"

namespace varno5_tex {

/* What a view describes to the texture unit, before packing. */
struct Plan {
    bool isBuffer = false;
    uint32_t format = 0; /* the chosen resident format */
    uint32_t viewFormat = 0;
    const __vkFormatInfo *info = nullptr;
    const varno5_texFormatEntry *row = nullptr;
    uint32_t parts = 1;
    uint32_t bytesPerBlock = 0;
    uint32_t typeCode = 2, arrayFlag = 0;
    uint32_t levelAddress[VARNO5_MAX_FORMAT_PARTS][VARNO5_TX_MAX_LEVELS] = {};
    uint32_t levelCountField = 0; /* the view's level count as given (wraps in 4 bits) */
    uint32_t width = 0, height = 0, depth = 1;
    uint32_t physWidth = 0, physHeight = 0;
    uint32_t pitch = 0;
    uint64_t sliceSize = 0;
    uint32_t layerCount = 0;
    uint32_t rowLength = 0;
    uint32_t texelCount = 0;
    uint32_t linear = 0;
    uint32_t subMode = 0;
    uint32_t multisampled = 0;
    uint32_t swizzle[4] = {0, 1, 2, 3};
    uint32_t ycbcr = 0, planeWord = 0, bt709 = 0, chromaSwap = 0;
    uint32_t astcByte = 0, astc = 0;
    uint32_t swapchainTiled = 0; /* the word-28 condition */
    uint32_t stencil = 0;
    uint32_t cube = 0;
    uint32_t formatClass = 0;
    uint32_t viewType = VK_IMAGE_VIEW_TYPE_2D;
    VkObjectType objectType = VK_OBJECT_TYPE_IMAGE_VIEW;
    uint64_t objectHandle = 0;
};

/* The plan of exactly one of view and bufferView on the device's
 * switches (buffer views shaped for the classic size fields).
 * VK_ERROR_FORMAT_NOT_SUPPORTED for a format without a table row. */
VkResult planView(struct __vkDevice *device, struct __vkImageView *view,
                  struct __vkBufferView *bufferView, Plan *plan);

/* The ASTC block-size index of an ASTC format: 4x4 0 up to 12x12 13 (the
 * UNORM and SRGB formats of one size share it). */
inline uint32_t astcBlockIndex(uint32_t format) {
    constexpr uint32_t kIndexMask = 15;
    return ((format + 3u) >> 1) & kIndexMask;
}

} // namespace varno5_tex

#endif
