/* Scissor words per GPU core of a device group's render pass. */
#ifndef VARNO5_DEVICE_AREA_H
#define VARNO5_DEVICE_AREA_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_cmd.h"

struct __vkCommandBuffer;

/* For each device i of deviceMask with an area (lowest first): scissor
 * clamped to the attachment size aw x ah, narrowed by the viewport and by
 * areas[i], as six fixed-point loads (1, 1, 1, 1 when empty); masks, when
 * given, receives one mask byte 1 << i per load. Returns the devices. */
uint32_t varno5_emitDeviceRenderAreas(const VkRect2D *scissor, const VkViewport *viewport,
                                      uint32_t aw, uint32_t ah, const VkRect2D *areas,
                                      uint32_t areaCount, uint32_t deviceMask, uint8_t *masks,
                                      varno5_words *w);
/* Stages those words with their per-device mask bytes. VK_SUCCESS, or
 * VK_ERROR_OUT_OF_HOST_MEMORY with nothing staged. */
VkResult varno5_setDeviceRenderArea(struct __vkCommandBuffer *cb, const VkRect2D *scissor,
                                    const VkViewport *viewport, uint32_t aw, uint32_t ah,
                                    const VkRect2D *areas, uint32_t areaCount, uint32_t deviceMask);
/* Draw validation's step for a render pass begun with per-device render
 * areas: scissor 0 and viewport 0 of the draw, the attachment size of the
 * current subpass and the begin's areas; nothing otherwise. */
VkResult varno5_drawDeviceRenderArea(struct __vkCommandBuffer *cb);

#endif
