/* Sparse resources: the device has none (no sparseBinding, no queue family
 * with sparse binding), so image requirements report zero and a bind does
 * nothing. */
#include "vk_dispatch_gen.h"

void __vk_GetImageSparseMemoryRequirements(VkDevice, VkImage,
                                           uint32_t *pSparseMemoryRequirementCount,
                                           VkSparseImageMemoryRequirements *) {
    /* The count is written so that a caller never reads its own
     * uninitialised value as requirements; nothing else is. */
    *pSparseMemoryRequirementCount = 0;
}

VkResult __vk_QueueBindSparse(VkQueue, uint32_t, const VkBindSparseInfo *, VkFence) {
    return VK_SUCCESS;
}

void __vk_GetImageSparseMemoryRequirements2(VkDevice, const VkImageSparseMemoryRequirementsInfo2 *,
                                            uint32_t *pSparseMemoryRequirementCount,
                                            VkSparseImageMemoryRequirements2 *) {
    /* No image of this device is sparse: no requirements, whatever the image. */
    *pSparseMemoryRequirementCount = 0;
}
