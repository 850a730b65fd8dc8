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

struct __vkCommandBuffer;

#ifdef __cplusplus
extern "C" {
#endif

/* Stages the clearing of the first 128 bytes of each spill memory of
 * program (BLT fills between engine switches). Chips without the BLT
 * engine have no linear fill here: a program with spill memory fails
 * with VK_ERROR_FEATURE_NOT_PRESENT, nothing staged. */
VkResult varno5_InitializeSpillVidMem(struct __vkCommandBuffer *cb,
                                      const struct varno5_tscprogram_instance *program);
/* Stages the program-limit loads (HW_SH_PROGRAM_LIMIT, three registers) of program on chips with
 * feature 0x225.5 and the physical device's program-limit flag. */
VkResult varno5_stageProgramLimits(struct __vkCommandBuffer *cb,
                                   const struct varno5_tscprogram_instance *program);

/* Stages the pixel-shader output mode of the bound graphics pipeline (its
 * output class word) with program's output word; drawn after the
 * pipeline's pre-baked words. */
VkResult varno5_stageOutputMode(struct __vkCommandBuffer *cb,
                                const struct varno5_tscprogram_instance *program);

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
