/* The device's image-level targets: one node per render-target GPU address
 * that the chip layer records (with the fast-clear colour values it last
 * programmed there), so that submission can refresh recorded colour values
 * and freed memory can drop the addresses it held. Nodes are allocated by
 * the chip layer from the device's callbacks and owned by the list. */
#ifndef VK_IMAGE_TARGET_H
#define VK_IMAGE_TARGET_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkDevice;

typedef struct __vkImageLevelTarget {
    uint32_t key;    /* the render target's GPU address */
    uint32_t value0; /* first and second colour value */
    uint32_t value1;
    uint32_t flag;
    struct __vkImageLevelTarget *next;
} __vkImageLevelTarget;

/* The first node with the key, NULL when none. The caller holds the
 * device's image-target mutex. */
__vkImageLevelTarget *__vkFindImageLevelTarget(struct __vkDevice *device, uint32_t key);
/* Puts a node (not NULL) at the head. The caller holds the mutex. */
void __vkInsertImageLevelTarget(struct __vkDevice *device, __vkImageLevelTarget *node);
/* Under the mutex, unlinks and frees (device callbacks) every node whose
 * key lies in [gpuAddress, gpuAddress + bytes): memory being freed. */
void __vki_RemoveImageLevelTargets(struct __vkDevice *device, uint32_t gpuAddress, uint64_t bytes);
/* Submission of cb: in every state buffer, its colour-value records in
 * order, under the image-target mutex: clears store their values into the
 * targets, recorded words take the targets' current values (records whose
 * words are not all inside the block's words, or whose key has no target,
 * are skipped). */
struct __vkCommandBuffer;
void __vk_ReProgramColorValueWAR(struct __vkDevice *device, struct __vkCommandBuffer *cb);
/* Frees every node (device destruction). */
void __vki_FreeImageLevelTargets(struct __vkDevice *device);

#endif
