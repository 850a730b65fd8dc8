/* View and sampler slots of the chip layer, before its hardware
 * descriptors exist: no chip part is made. */
#include "varno5_view.h"

VkResult varno5_createSampler(struct __vkDevice *, struct __vkSampler *) {
    return VK_SUCCESS;
}

VkResult varno5_createImageView(struct __vkDevice *, struct __vkImageView *) {
    return VK_SUCCESS;
}

VkResult varno5_destroyImageView(struct __vkDevice *, struct __vkImageView *) {
    return VK_SUCCESS;
}

VkResult varno5_createBufferView(struct __vkDevice *, struct __vkBufferView *) {
    return VK_SUCCESS;
}

VkResult varno5_destroyBufferView(struct __vkDevice *, struct __vkBufferView *) {
    return VK_SUCCESS;
}
