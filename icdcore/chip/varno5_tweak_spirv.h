/* Opcode histograms of SPIR-V modules: the application rules of the chip
 * layer recognise a pipeline's shaders by how often chosen opcodes occur.
 * Every function here only reads the module. */
#ifndef VARNO5_TWEAK_SPIRV_H
#define VARNO5_TWEAK_SPIRV_H

#include <stdint.h>

struct __vkShaderModule;

/* Most opcodes one histogram compares. */
#define VARNO5_HISTOGRAM_MAX_BINS 12u

/* One compared opcode: its count must lie in [min, max]. */
typedef struct varno5_histogramBin {
    uint16_t opcode;
    uint32_t min;
    uint32_t max;
} varno5_histogramBin;

/* The expected shape of one module: bins used in order, binCount of them. */
typedef struct varno5_histogram {
    uint32_t binCount;
    varno5_histogramBin bins[VARNO5_HISTOGRAM_MAX_BINS];
} varno5_histogram;

/* Walks the instructions of codeSize bytes of SPIR-V from word 5 on and
 * counts, per bin of shape, the instructions with the bin's opcode into
 * counts[bin]. Returns 1 when the walk ended exactly at the end of the
 * words; 0 for a module under 24 bytes, an instruction of word count 0, or
 * a last instruction that runs past the end. Only the first word of each
 * instruction is read, never a word at or past codeSize / 4. */
uint32_t varno5_spirv_count(const uint32_t *code, uint64_t codeSize, const varno5_histogram *shape,
                            uint32_t *counts);

/* 1 when the words walk cleanly and every bin's count is in its range. */
uint32_t varno5_spirv_matches(const uint32_t *code, uint64_t codeSize,
                              const varno5_histogram *shape);

/* The same on a module (a null module or one without code: 0). */
uint32_t varno5_spirv_moduleMatches(const struct __vkShaderModule *module,
                                    const varno5_histogram *shape);

/* Shapes of the recognised shaders (the rows that use them are in
 * varno5_tweak.cpp). */
extern const varno5_histogram varno5_lotsIdsShape;
extern const varno5_histogram varno5_timelineTimeoutShape;
extern const varno5_histogram varno5_dfdxAfterLoopsShape;
extern const varno5_histogram varno5_zeroInitWorkgroupShape;
extern const varno5_histogram varno5_fractHighpShape;
extern const varno5_histogram varno5_imageRobustnessComputeShape;
extern const varno5_histogram varno5_imageRobustnessVertexShape;
extern const varno5_histogram varno5_longBitwiseShape;
extern const varno5_histogram varno5_occlusionNoAttachmentsShape;
/* Shapes the match rules test directly. */
extern const varno5_histogram varno5_cubeFragmentShape;
extern const varno5_histogram varno5_msaaFetchCompareShape;
extern const varno5_histogram varno5_occlusionQuery01Shape;
extern const varno5_histogram varno5_occlusionQuery02Shape;
extern const varno5_histogram varno5_imageRobustnessFragmentShape;
extern const varno5_histogram varno5_sampleShadingVertexShape;
extern const varno5_histogram varno5_sampleShadingFragmentShape;

/* The detectors: 1 when the module has the recognised shape, else 0. */
uint32_t compute_lotsIds_match_shaderDetect(const struct __vkShaderModule *module);
uint32_t timeline_semaphore_timeout_match_shaderDetect(const struct __vkShaderModule *module);
uint32_t graphicsfuzz_cov_dfdx_dfdy_after_nested_loops_match_shaderDetect(
    const struct __vkShaderModule *module);
uint32_t
compute_zero_initialize_workgroup_memory_match_shaderDetect(const struct __vkShaderModule *module);
uint32_t deqp_vk_glsl_builtin_precision_fract_highp_match_shaderDetect(
    const struct __vkShaderModule *module);
uint32_t deqp_vk_robustness_image_robustness_compute_match_shaderDetect(
    const struct __vkShaderModule *module);
uint32_t deqp_vk_robustness_image_robustness_graphic_vert_match_shaderDetect(
    const struct __vkShaderModule *module);
uint32_t deqp_vk_long_shader_bitwise_match_shaderDetect(const struct __vkShaderModule *module);
uint32_t
occlusion_query_no_attachments_multisample_shaderDetect(const struct __vkShaderModule *module);

#endif
