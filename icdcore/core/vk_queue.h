/* Queues of a logical device: the objects vkGetDeviceQueue hands out. A
 * device has one array of queues per queue create info (the physical device
 * has one family, so at most one array). Lifecycle: create/destroy, called
 * by vkCreateDevice and vkDestroyDevice. The command-buffer ring, events
 * and submission join this record where they are built; until then the
 * queue's submission entries are not handed out. */
#ifndef VK_QUEUE_H
#define VK_QUEUE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkDevice;

/* Queue families of every physical device, and queues in the family. */
#define __VK_QUEUE_FAMILY_COUNT 1u
#define __VK_QUEUES_PER_FAMILY 1u

typedef struct __vkQueue {
    uint64_t loaderMagic; /* __VK_LOADER_MAGIC; the loader then keeps its dispatch pointer here */
    uint32_t tag;         /* __VK_OBJECT_TAG_BASE + __VK_OBJECT_QUEUE (44012) */
    struct __vkDevice *device;
    VkDeviceQueueCreateFlags flags;
    uint32_t familyIndex;
    uint32_t priorityBits; /* the float priority's bits */
    uint32_t deviceIndex;  /* 0: the main queue */
    uint32_t primary;      /* 1 */
} __vkQueue;

/* VK_ERROR_INITIALIZATION_FAILED for queue create infos the physical device
 * cannot satisfy (an unknown family, a family named twice, no queue or more
 * queues than the family has, a null priority array), else VK_SUCCESS. */
VkResult __vki_CheckQueueCreateInfos(uint32_t count, const VkDeviceQueueCreateInfo *infos);
/* Allocates and writes the queues of every create info (device callbacks,
 * device scope). A failure leaves no queue behind. */
VkResult __vk_CreateDeviceQueues(struct __vkDevice *device, uint32_t count,
                                 const VkDeviceQueueCreateInfo *infos);
/* Frees every queue of the device; a device without queues is fine. */
void __vk_DestroyDeviceQueues(struct __vkDevice *device);

#endif
