/* Command buffers: the __vkCommandBuffer record. It holds what is built so
 * far, the owning device and pool and the list of internal resources that
 * recording made; state buffers, recording state and the chip-layer part
 * join this record where they are built. */
#ifndef VK_COMMAND_BUFFER_H
#define VK_COMMAND_BUFFER_H

#include "vk_device.h"

struct __vkInternalResNode;

typedef struct __vkCommandBuffer {
    uint64_t loaderMagic; /* dispatchable: __VK_LOADER_MAGIC */
    uint32_t tag;         /* __VK_OBJECT_TAG_BASE + __VK_OBJECT_COMMAND_BUFFER */
    __vkDevice *device;
    void *commandPool;
    uint32_t level; /* VkCommandBufferLevel */
    uint32_t state; /* 0 initial, 1 recording, 2 executable, 3 pending */
    /* Temporary buffers and images made while recording and references to
     * compute-blit programs; released by __vk_utils_checkAndDeleteResNode
     * when the command buffer is reset or freed. */
    struct __vkInternalResNode *internalResHead;
    struct __vkInternalResNode *internalResTail;
} __vkCommandBuffer;

#endif
