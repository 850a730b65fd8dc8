/* Chip-layer internals of the BLT transfers, shared by the clear, the copy
 * and the tile-status code. C++ only. */
#ifndef VARNO5_BLT_INTERNAL_H
#define VARNO5_BLT_INTERNAL_H

#include <functional>
#include <vector>

#include "varno5_blt.h"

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
    /* Starts the loaded operation (0x5018 := command between the two
     * latches) and unlocks the engine's registers. */
    void start(uint32_t command);
    /* Cache flush (chip slot 44) of every cache. */
    void flush(struct __vkDevice *device, VkResult *result);
    /* The cross-core barrier (chip slot 43) on multi-GPU devices only. */
    void multiGpuSync(struct __vkDevice *device, VkResult *result);
    /* Moves the words through the command buffer's staging into its state
     * buffers; on failure nothing is committed and the staging is reset. */
    VkResult commit(struct __vkCommandBuffer *cb);

    struct Patch {
        size_t at; /* index of the low value word */
        uint32_t reg, kind, address, flag;
        uint32_t value[2];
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
    bool addressLimit;     /* the 0x006B write */
};

Engine engineOf(const struct __vkDevice *device);
/* Parts a split walks: the GPUs times the cores that get a band. */
uint32_t splitParts(const Engine &e);
/* The first band and the following bands of a width cut into GPU x core
 * parts, each rounded up to the sample factor sx. */
void splitBands(const Engine &e, uint32_t width, uint32_t sx, uint32_t *first, uint32_t *band);
/* The per-part split of a rectangle of width samples from x: per core the
 * core select, the origin words (origin(w, x, width)) and the size. */
void emitSplit(Words &w, const Engine &e, uint32_t x, uint32_t width, uint32_t height, uint32_t sx,
               const std::function<void(Words &, uint32_t x, uint32_t width)> &origin);
/* What features add to a tile-status configuration word (0x5003 source,
 * 0x500A destination) for an image's tiling, multisample mode and
 * tile-status compression flag. */
uint32_t tileStatusWordExtras(const struct __vkDevice *device, const struct __vkImage *image,
                              bool source, uint32_t msaaMode, uint32_t compressed);
/* Surface configuration word (0x5002, 0x5009). */
uint32_t surfaceConfig(uint32_t tiled, uint32_t superTiled, uint32_t msaaMode, uint32_t code,
                       uint64_t stride);

} // namespace varno5_blt

#endif
