/* Static hardware state: helpers that turn one piece of Vulkan state
 * (viewport, depth bias, line width, pixel-shader output mode, stencil,
 * depth-stencil, blend constants, cull mode, module output) into
 * single-register state loads, and render-target formats into pixel-engine
 * descriptors. Pipeline creation calls them once to pre-bake a pipeline's
 * words; dynamic state and draw validation call them again at draw time.
 *
 * Every helper writes at a word writer (varno5_cmd.h; a writer with a NULL
 * pointer only counts) and returns VK_SUCCESS unless it says otherwise. */
#ifndef VARNO5_STATE_H
#define VARNO5_STATE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_cmd.h"

struct __vkDevice;

#ifdef __cplusplus
extern "C" {
#endif

/* State registers the helpers write (32-bit register units). */

/* Dynamic-state bits of a pipeline's dynamic mask that the helpers test. */
#define VARNO5_DYNAMIC_STENCIL_COMPARE_MASK 0x40u
#define VARNO5_DYNAMIC_STENCIL_WRITE_MASK 0x80u
#define VARNO5_DYNAMIC_STENCIL_REFERENCE 0x100u

/* Colour attachments of a pipeline, and output-location slots of a program. */
#define VARNO5_MAX_COLOR_TARGETS 4u
#define VARNO5_MAX_TARGET_LOCATIONS 2u
#define VARNO5_OUTPUT_SLOTS 16u

/* Properties of a linked program's hardware-state record that the helpers
 * combine; their meaning is the shader back end's. */
typedef struct varno5_programStates {
    uint32_t kill;       /* 10-bit kill value */
    uint32_t early;      /* early-depth allowed by the program */
    uint64_t out;        /* output flags: bits 10-13 depth, 4-9 and 44-45 module output */
    uint8_t byteA;       /* depth-output byte */
    uint8_t byteB;       /* sample-output byte */
    int32_t depthMode;   /* -1, 0, 1 or another value */
    int32_t indexA;      /* -1 when absent */
    int32_t indexB;      /* -1 when absent */
    uint8_t cullBits;    /* bits 0-1 used */
    uint32_t cullFlag;   /* non-zero: the program decides facing itself */
    uint32_t outCount;   /* module outputs */
    uint32_t outSize[3]; /* 6 bits used each */
    uint32_t outMax;
    uint32_t outKind; /* bits 2-3 used */
    /* Output location of each of the 16 output slots, -1 when unused. */
    int32_t outputLocations[VARNO5_OUTPUT_SLOTS];
} varno5_programStates;

/* One colour attachment of a pipeline: its format (VK_FORMAT_UNDEFINED or
 * an unused attachment: skipped) and the shader output locations that
 * write it. */
typedef struct varno5_colorTarget {
    VkFormat format;
    uint32_t locationCount; /* at most VARNO5_MAX_TARGET_LOCATIONS */
    uint32_t locations[VARNO5_MAX_TARGET_LOCATIONS];
} varno5_colorTarget;

/* What the helpers read of a graphics pipeline and its chip part, and what
 * the depth-stencil helper keeps in it. */
typedef struct varno5_pipelineState {
    /* Depth-stencil attachment format (dynamic rendering: the depth
     * format, else the stencil format); VK_FORMAT_UNDEFINED when none. */
    VkFormat depthFormat;
    uint32_t colorTargetCount;
    varno5_colorTarget colorTargets[VARNO5_MAX_COLOR_TARGETS];
    uint32_t multisampled;    /* rasterizationSamples != 1 */
    uint32_t sampleMaskGiven; /* pSampleMask was given */
    uint32_t alphaToCoverage;
    uint32_t dynamicMask; /* VARNO5_DYNAMIC_* bits */
    /* Chip part: some colour attachment has a non-zero write mask; the
     * depth-stage flag; the render-target control word. */
    uint32_t outputAnalysis;
    uint32_t depthStage;
    uint32_t renderTargetControl;
    const varno5_programStates *master;  /* the program linked at creation */
    const varno5_programStates *current; /* the variant in use */
    /* Kept by varno5_helper_set_depthStencilStates for pipeline switches:
     * the words of HW_PE_DEPTH_CONFIG and HW_PA_EARLY_DEPTH, the stencil mode, the early-depth
     * flag, the depth function code, the depth-output flag, flags A and B. */
    uint32_t depthWord;
    uint32_t earlyDepthWord;
    uint32_t stencilMode;
    uint32_t earlyDepth;
    uint32_t depthFunction;
    uint32_t depthOutput;
    uint32_t flagA;
    uint32_t flagB;
} varno5_pipelineState;

/* Depth and stencil state as a pipeline keeps it (the members of
 * VkPipelineDepthStencilStateCreateInfo from flags on, flags standing for
 * "present") plus the front face. */
typedef struct varno5_depthStencilRecord {
    uint32_t present;
    uint32_t depthTestEnable;
    uint32_t depthWriteEnable;
    uint32_t depthCompareOp;
    uint32_t depthBoundsTestEnable;
    uint32_t stencilTestEnable;
    VkStencilOpState front;
    VkStencilOpState back;
    float minDepthBounds;
    float maxDepthBounds;
    uint32_t frontFace;
} varno5_depthStencilRecord;

/* Stencil values of both faces. */
typedef struct varno5_stencilValues {
    uint32_t frontCompareMask;
    uint32_t backCompareMask;
    uint32_t frontReference;
    uint32_t backReference;
    uint32_t frontWriteMask;
    uint32_t backWriteMask;
} varno5_stencilValues;

/* Render-target (pixel engine) format descriptor. */
typedef struct HwPEDesc {
    uint32_t format;     /* hardware format code */
    uint32_t srgb;       /* 1 for the sRGB formats */
    uint32_t normalized; /* 1 for UNORM and sRGB formats */
    /* 0 normalized or float, 1 raw integer, 2 32-bit channels, 3 8-bit
     * UINT, 4 16/10-bit UINT, 5 8-bit SINT, 6 16/10-bit SINT. */
    uint32_t integerClass;
    uint32_t layoutClass; /* 0, 1 or 2 */
} HwPEDesc;

/* The resident format of a format: the format its data is stored as, by
 * the device's format records (the chip decides, e.g. R8 kept in a 32-bit
 * form), or by the process-wide defaults without a device (depth formats,
 * whose storage no chip changes). */
uint32_t varno5_residentFormat(const struct __vkDevice *device, VkFormat format);
/* Render index of an output location: the number of used slots before the
 * slot that holds it; -1 when no used slot holds it. */
int32_t varno5_convertLocationToRenderIndex(const int32_t outputs[VARNO5_OUTPUT_SLOTS],
                                            uint32_t location);

/* Viewport transform, depth range and guard-band scale. */
VkResult varno5_helper_set_viewport(struct __vkDevice *device, varno5_words *w,
                                    const VkViewport *viewport);
/* Depth bias for an attachment of resident format residentDepthFormat;
 * factors are {constant, clamp, slope}. */
VkResult varno5_helper_set_depthBias(uint32_t residentDepthFormat, varno5_words *w, uint32_t enable,
                                     const float factors[3]);
VkResult varno5_helper_set_linewidth(varno5_words *w, float lineWidth);
VkResult varno5_helper_set_psOutputMode(varno5_words *w, uint32_t modeWord, uint32_t programWord);
/* Stencil masks and references; mode is the 2-bit stencil mode. */
VkResult varno5_helper_set_stencilStates(uint32_t frontFace, varno5_words *w,
                                         const varno5_stencilValues *values, uint32_t mode);
/* Depth and stencil configuration; keeps its results in the pipeline. */
VkResult varno5_helper_set_depthStencilStates(struct __vkDevice *device, varno5_words *w,
                                              varno5_pipelineState *pipeline,
                                              const varno5_depthStencilRecord *record);
/* Blend constants per colour attachment, as half floats. */
VkResult varno5_helper_set_blendConstants(struct __vkDevice *device, varno5_words *w,
                                          const varno5_pipelineState *pipeline,
                                          const float constants[4]);
VkResult varno5_helper_set_cullMode(struct __vkDevice *device, varno5_words *w,
                                    const varno5_pipelineState *pipeline, uint32_t cullMode,
                                    uint32_t frontFace, uint32_t rasterizerDiscard);
VkResult varno5_helper_set_moduleOutput(struct __vkDevice *device, varno5_words *w,
                                        const varno5_pipelineState *pipeline,
                                        VkPrimitiveTopology topology);
/* Render-target descriptor of a format (a VkFormat or a private format
 * 185-195); VK_ERROR_FORMAT_NOT_SUPPORTED with *out untouched when the
 * format has none. rawInteger asks for the raw-integer codes of the 16-bit
 * and R32_SFLOAT formats. */
VkResult varno5_helper_convertHwPEDesc(struct __vkDevice *device, uint32_t format,
                                       uint32_t rawInteger, HwPEDesc *out);

#ifdef __cplusplus
}
#endif

#endif
