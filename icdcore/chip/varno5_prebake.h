/* Pre-baked graphics pipeline state: the words of a pipeline's state that
 * do not change between draws, turned into command words once at the end
 * of creation, and a program's instance words (written again for every
 * draw-time variant). */
#ifndef VARNO5_PREBAKE_H
#define VARNO5_PREBAKE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_cmd.h"

struct __vkDevice;
struct __vkPipeline;
struct varno5_tscprogram_instance;

#ifdef __cplusplus
extern "C" {
#endif

/* Rewrites the instance words of program (at most ten, their count reset
 * first) for the pipeline it belongs to. */
void varno5_emitGraphicsInstance(struct __vkDevice *device, const struct __vkPipeline *pipeline,
                                 struct varno5_tscprogram_instance *program);
/* The same for the pipeline's current program. */
void varno5_pip_emit_graphicsShaderInstance(struct __vkDevice *device,
                                            struct __vkPipeline *pipeline);
/* Appends the pipeline's static state words after those already in its
 * state words (the vertex input), computes the depth-stage flag and
 * writes the master program's instance words. Fails with
 * VK_ERROR_INITIALIZATION_FAILED, leaving the words as they were, when the
 * words would not fit the pipeline's state words. */
VkResult varno5_pip_prebake(struct __vkDevice *device, struct __vkPipeline *pipeline,
                            const VkGraphicsPipelineCreateInfo *info);

#ifdef __cplusplus
}
#endif

#endif
