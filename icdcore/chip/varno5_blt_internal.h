/* Chip-layer internals of the BLT transfers, shared by the clear, the copy
 * and the tile-status code. C++ only. */
#ifndef VARNO5_BLT_INTERNAL_H
#define VARNO5_BLT_INTERNAL_H

#include <functional>
#include <vector>

#include "varno5_blt.h"
#include "vk_format.h"
#include "vk_image.h"
#include "vk_tile_status.h"

namespace varno5_blt {

/* Words of one transfer, staged before they reach the command buffer. */
struct Words {
    std::vector<uint32_t> v;
    void load(uint32_t reg, uint32_t value);
    /* A 64-bit register pair: count 2, low, high, filler. */
    void load64(uint32_t reg, uint32_t low, uint32_t high);
    /* load64 with a record that lets submission rewrite the value in place
     * (the image's fast-clear value may change before the words run). */
    void load64Patched(uint32_t reg, uint32_t low, uint32_t high, uint32_t kind, uint32_t address,
                       uint32_t flag);
    /* Starts the loaded operation (HW_BLT_COMMAND := command between the two
     * latches) and unlocks the engine's registers. */
    void start(uint32_t command);
    /* Cache flush (chip slot 44) of every cache. */
    void flush(struct __vkDevice *device, VkResult *result);
    /* The cross-core barrier (chip slot 43) on multi-GPU devices only. */
    void multiGpuSync(struct __vkDevice *device, VkResult *result);
    /* Moves the words through the command buffer's staging into its state
     * buffers; on failure nothing is committed and the staging is reset. */
    VkResult commit(struct __vkCommandBuffer *cb);

    /* The index of a patch record that points at no word. */
    static constexpr size_t kNoWord = ~static_cast<size_t>(0);
    struct Patch {
        size_t at; /* index of the low value word */
        uint32_t reg, kind, address, flag;
        uint32_t value[2];
        size_t atHigh;    /* index of the high value word */
        uint32_t regHigh; /* register of the high value */
    };
    std::vector<Patch> patches;

  private:
    void chip(struct __vkDevice *device,
              VkResult (*fn)(struct __vkDevice *, uint32_t **, uint32_t *, uint32_t), uint32_t mask,
              VkResult *result);
};

/* What the BLT transfers read of a device. */
struct Engine {
    uint32_t gpuCount;     /* GPUs the split runs over (1 unless multi-GPU) */
    uint32_t coreCount;    /* cores of the chip module, at least 1 */
    uint32_t coreMaskByte; /* the chip module's core mask */
    uint32_t cores;        /* cores the split writes: the mask, or bit 0 */
    bool multiCore;        /* feature 0x222.5 */
    bool tsMode;           /* tile status kept through BLT transfers */
    bool tsAlways;         /* tile-status addresses written by every transfer */
    bool addressLimit;     /* the HW_FE_ADDRESS_LIMIT write */
};

Engine engineOf(const struct __vkDevice *device);
/* Parts a split walks: the GPUs times the cores that get a band. */
uint32_t splitParts(const Engine &e);
/* The first band and the following bands of a width cut into GPU x core
 * parts, each rounded up to the sample factor sx. */
void splitBands(const Engine &e, uint32_t width, uint32_t sx, uint32_t *first, uint32_t *band);
/* Tiles of each slice of a fill from tile status of `tiles` tiles over
 * `parts` parts (splitParts), in walk order; unit is the tiles of one
 * tile-status byte, which later slices are whole numbers of. Never more
 * tiles than there are; parts that get none are 0. */
std::vector<uint32_t> fillSlices(uint32_t tiles, uint32_t parts, uint32_t unit);
/* The per-part split of a rectangle of width samples from x: per core the
 * core select, the origin words (origin(w, x, width)) and the size. */
void emitSplit(Words &w, const Engine &e, uint32_t x, uint32_t width, uint32_t height, uint32_t sx,
               const std::function<void(Words &, uint32_t x, uint32_t width)> &origin);
/* What features add to a tile-status configuration word (HW_BLT_SRC_TS_CONFIG
 * source, HW_BLT_DST_TS_CONFIG destination) for an image's tiling, multisample mode and
 * tile-status compression flag. */
uint32_t tileStatusWordExtras(const struct __vkDevice *device, const struct __vkImage *image,
                              bool source, uint32_t msaaMode, uint32_t compressed);
/* Surface configuration word (HW_BLT_SRC_CONFIG, HW_BLT_DST_CONFIG). */
uint32_t surfaceConfig(uint32_t tiled, uint32_t superTiled, uint32_t msaaMode, uint32_t code,
                       uint64_t stride);

/* Levels and layers a subresource range covers on an image with tile
 * status; layer 0 with a count of 1 on a 3D image covers every slice. */
inline void tileStatusRange(const __vkImage *image, const __vkTileStatus *ts,
                            const VkImageSubresourceRange *range, uint32_t *levels,
                            uint32_t *layers) {
    *levels = range->levelCount == VK_REMAINING_MIP_LEVELS
                  ? image->createInfo.mipLevels - range->baseMipLevel
                  : range->levelCount;
    *layers = range->layerCount == VK_REMAINING_ARRAY_LAYERS
                  ? ts->layerCount - range->baseArrayLayer
                  : range->layerCount;
    if (range->baseArrayLayer == 0 && range->layerCount == 1 && image->createInfo.extent.depth >= 2)
        *layers = ts->layerCount;
}

/* The words of a transfer over many layers go to the command buffer in
 * batches its staging holds: once they fill half of it they are committed
 * and w starts empty. Returns the commit's failure. */
VkResult commitWhenFull(struct __vkCommandBuffer *cb, Words &w);

/* Calls f(level, layer, entry) for every level and layer of the range whose
 * entry has a tile-status buffer; stops at the first failure. */
template <typename F>
inline VkResult forEachEntry(__vkImage *image, const VkImageSubresourceRange *range, F f) {
    __vkTileStatus *ts = image->tileStatus;
    uint32_t levels = 0, layers = 0;
    tileStatusRange(image, ts, range, &levels, &layers);
    for (uint32_t l = range->baseMipLevel; l - range->baseMipLevel < levels; ++l) {
        if (l >= image->createInfo.mipLevels || l >= ts->levelCount)
            break;
        for (uint32_t k = range->baseArrayLayer; k - range->baseArrayLayer < layers; ++k) {
            if (k >= ts->layerCount)
                break;
            __vkTileStatusEntry &entry = ts->entries[k + l * ts->layerCount];
            if (entry.gpuAddress == 0)
                continue;
            const VkResult r = f(l, k, entry);
            if (r != VK_SUCCESS)
                return r;
        }
    }
    return VK_SUCCESS;
}

/* The row pitch and the bytes of one layer of a buffer side read in
 * format: rows of rowLength texels (0: width), imageHeight rows (0:
 * height), counted in the format's blocks; rowBlocks gets the blocks of a
 * row when not null. */
inline void bufferPitch(uint32_t format, uint32_t rowLength, uint32_t imageHeight, uint32_t width,
                        uint32_t height, uint64_t *pitch, uint64_t *layerBytes,
                        uint32_t *rowBlocks) {
    const __vkFormatInfo *info = __vk_GetVkFormatInfo(static_cast<VkFormat>(format));
    const uint32_t bw = info != nullptr && info->words[__VK_FI_BLOCK_WIDTH] != 0
                            ? info->words[__VK_FI_BLOCK_WIDTH]
                            : 1u;
    const uint32_t bh = info != nullptr && info->words[__VK_FI_BLOCK_HEIGHT] != 0
                            ? info->words[__VK_FI_BLOCK_HEIGHT]
                            : 1u;
    const uint32_t blockBits = info != nullptr ? info->words[__VK_FI_BITS] : 0u;
    const uint32_t rowTexels = rowLength != 0 ? rowLength : width;
    const uint32_t rows = imageHeight != 0 ? imageHeight : height;
    const uint32_t blocks = (rowTexels + bw - 1) / bw;
    *pitch = static_cast<uint64_t>(blockBits) * blocks / 8;
    *layerBytes = *pitch * ((rows + bh - 1) / bh);
    if (rowBlocks != nullptr)
        *rowBlocks = blocks;
}

} // namespace varno5_blt

#endif
