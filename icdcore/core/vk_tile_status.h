/* Tile-status surfaces of tiled images: per level and layer a small
 * video-memory buffer in which the GPU tracks the state (cleared,
 * compressed) of each tile, with the fast-clear value. */
#ifndef VK_TILE_STATUS_H
#define VK_TILE_STATUS_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "vk_surf_node.h"

struct __vkDevice;
struct __vkImage;
struct drm_talmora_bo;

/* One level and layer. */
typedef struct __vkTileStatusEntry {
    __vkSurfNode node;
    uint32_t fastClearValue[2];
    uint32_t gpuAddress; /* 0: no surface for this level and layer */
    void *cpuPointer;
    uint64_t size; /* bytes the GPU uses */
} __vkTileStatusEntry;

typedef struct __vkTileStatus {
    __vkTileStatusEntry *entries; /* entry (level l, layer k) at k + l x layerCount */
    uint32_t compressed;
    int32_t compressionFormat; /* -1: none */
    uint32_t clearValue;
    uint32_t fillValue;
    uint32_t levelCount;
    uint32_t layerCount;                 /* arrayLayers x depth */
    struct drm_talmora_bo *bufferObject; /* of an imported buffer, else null */
} __vkTileStatus;

/* Upper bound of levels x layers of one tile status, so that the entry array
 * of a hostile create info cannot overflow its size. */
#define __VK_MAX_TILE_STATUS_ENTRIES (16u * 2048u * 64u)

/* Makes the image's first (second 0) or second tile status. VK_SUCCESS
 * also when the image gets none; -1 for an image without bound memory. */
VkResult __vki_AllocateTileStatus(struct __vkDevice *device, struct __vkImage *image, int second);
/* Unlocks and releases every entry's surface and frees the record with
 * the given allocator (null: the device's); null is ignored. */
void __vki_FreeTileStatus(struct __vkDevice *device, __vkTileStatus *tileStatus,
                          const VkAllocationCallbacks *allocator);
/* Compression format of a storage format on the device's chip (-1 none). */
int32_t __vki_TileStatusCompressionFormat(const struct __vkDevice *device, uint32_t storageFormat,
                                          uint32_t samples);
/* Sets compressionFormat and compressed of a record by the image's
 * storage format, samples and usage. depthStencilRule non-zero applies the
 * rule of depth-stencil attachments to images with that usage. */
void __vki_SetTileStatusCompression(const struct __vkDevice *device, const struct __vkImage *image,
                                    __vkTileStatus *tileStatus, int depthStencilRule);
/* Kernel request HW_REQ_TILE_STATUS_STATE: an image holding an exported
 * tile-status descriptor (fd not -1) hands it the first entry's node,
 * fast-clear value, compressed flag and compression format; nothing for
 * other images. Its result is not
 * checked: the descriptor's owner polls the state. */
void __vki_SendTileStatusState(const struct __vkImage *image);
/* Kernel code of a tile-status compression format
 * (HW_REQ_TILE_STATUS_STATE_COMPRESSION_FORMAT_NONE for one outside the table). */
uint32_t __vki_MapCompressionFormat(int32_t format);

#endif
