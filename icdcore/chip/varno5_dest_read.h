/* The render-target-0 control word of the bound graphics pipeline. */
#ifndef VARNO5_DEST_READ_H
#define VARNO5_DEST_READ_H

#include <vulkan/vulkan.h>

struct __vkCommandBuffer;

/* Stages one HW_PE_COLOR_CONFIG load per output location of render index 0 over the
 * colour attachments in force. A secondary that does not know its
 * attachments leaves a placeholder its executing primary completes.
 * VK_SUCCESS, or VK_ERROR_OUT_OF_HOST_MEMORY with nothing staged. */
VkResult varno5_setRtDestReadInfo(struct __vkCommandBuffer *cb);

#endif
