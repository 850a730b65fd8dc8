/* Indexed patch-list draws split so that no patch ends at a 64-byte
 * boundary of the index stream (slot 12 on chips without feature 0x224.5,
 * for the application that needs it). */
#ifndef VARNO5_DRAW_SPLIT_H
#define VARNO5_DRAW_SPLIT_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include <vector>

/* One chunk of the index bytes: where it starts in the source, its length,
 * and the bytes it starts past a 64-byte boundary in the copy. */
struct varno5_splitChunk {
    uint64_t offset;
    uint64_t length;
    uint32_t pad;
};

/* The chunks of indexCount indices of indexSize bytes in patches of
 * controlPoints (not 0): every chunk is a whole number of patches but the
 * last, none is empty, and no patch's last index lies at a multiple of 64
 * bytes from a chunk's boundary. */
std::vector<varno5_splitChunk> varno5_splitChunks(uint32_t indexCount, uint32_t indexSize,
                                                  uint32_t controlPoints);

struct __vkCommandBuffer;

/* Whether indices at a GPU address have a patch whose last index falls on
 * a 64-byte boundary (and the chip would drop it). */
bool varno5_splitNeeded(uint64_t address, uint32_t indexCount, uint32_t indexSize,
                        uint32_t controlPoints);

VkResult varno5_splitDrawIndexed(struct __vkCommandBuffer *cb, uint32_t indexCount,
                                 uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                                 uint32_t firstInstance);
/* Copies the bound indices into memory the command buffer owns until it is
 * reset or freed, and draws them chunk by chunk. */
VkResult varno5_splitDrawIndexedPatchList(struct __vkCommandBuffer *cb, uint32_t indexCount,
                                          uint32_t instanceCount, int32_t vertexOffset,
                                          uint32_t firstInstance);

#endif
