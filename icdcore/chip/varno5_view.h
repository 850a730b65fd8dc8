/* Chip-layer slots of view and sampler creation: they build the hardware
 * descriptors of a view or sampler that the core has filled. Until the
 * chip layer's descriptors are built these slots make no chip part: the
 * part stays null and they succeed, so the core's objects exist and are
 * destroyed alike either way. */
#ifndef VARNO5_VIEW_H
#define VARNO5_VIEW_H

#include <vulkan/vulkan.h>

struct __vkDevice;
struct __vkImageView;
struct __vkBufferView;
struct __vkSampler;

/* Builds the sampler's hardware state into its chipData; VK_SUCCESS or a
 * failure with nothing kept. */
VkResult varno5_createSampler(struct __vkDevice *device, struct __vkSampler *sampler);
/* Builds the view's descriptors into its chipPart; VK_SUCCESS or a failure
 * with nothing kept. */
VkResult varno5_createImageView(struct __vkDevice *device, struct __vkImageView *view);
/* Releases the chip part; nothing without one. Always VK_SUCCESS. */
VkResult varno5_destroyImageView(struct __vkDevice *device, struct __vkImageView *view);
VkResult varno5_createBufferView(struct __vkDevice *device, struct __vkBufferView *view);
VkResult varno5_destroyBufferView(struct __vkDevice *device, struct __vkBufferView *view);

#endif
