/* Multisample words of a graphics pipeline's pre-baked state: sample
 * enables and per-sample shading, the sample pattern with its centroid
 * table, the sample mask and the alpha-to-coverage dither. */
#ifndef VARNO5_MULTISAMPLE_H
#define VARNO5_MULTISAMPLE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the multisample words read. */
typedef struct varno5_multisampleInput {
    const VkPipelineMultisampleStateCreateInfo *state;
    uint64_t programOutputs;        /* the program's 64-bit output flags */
    uint32_t programShading;        /* the program's shading flags (bits 10-11: per-sample) */
    uint32_t programSampleBits;     /* a program flag word; bit 0 goes to raster control bit 5 */
    int32_t programSampleMask;      /* a program register, -1 when absent (raster control bit 4) */
    uint32_t colorAttachmentCount;  /* of the subpass */
    uint32_t deviceLayout;          /* the device's multisample layout, 1 or 2 */
    const uint32_t *patterns;       /* the chip module's four sample-pattern words */
    const uint8_t (*centroids)[16]; /* and its centroid tables */
} varno5_multisampleInput;

/* What the pipeline keeps. */
typedef struct varno5_multisampleResult {
    uint32_t multisampleMode;
    uint32_t rasterControl;  /* bits for HW_PA_RASTER_CONTROL */
    uint32_t shadingSamples; /* n: samples shaded per pixel, 0 for per-pixel shading */
} varno5_multisampleResult;

VkResult varno5_pip_emit_multisample(const qxsCHIP_FEATURE_RECORD *row, varno5_words *w,
                                     const varno5_multisampleInput *in,
                                     varno5_multisampleResult *out);

#ifdef __cplusplus
}
#endif

#endif
