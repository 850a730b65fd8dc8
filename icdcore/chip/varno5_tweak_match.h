/* Match and tweak hooks of the application-rule table (varno5_tweak.h):
 * each match hook recognises one conformance case by the pipeline's state,
 * stage sizes and shader shapes; the tweak hooks here only set the link,
 * compile or back-end option words of the case's shader modules. */
#ifndef VARNO5_TWEAK_MATCH_H
#define VARNO5_TWEAK_MATCH_H

#include "qx_chip_feature.h"
#include "varno5_tweak.h"

/* The chip whose back end the option rules are meant for: the model and
 * revision of one row of the chip feature table. */
#define VARNO5_TWEAK_CHIP_MODEL QX_CHIP_MODEL_M1
/* Model and revision are read as a pair that names one row of the chip feature table. Change them
   together when the option rules are aimed at another chip, since one changed alone names a
   different row. */
#define VARNO5_TWEAK_CHIP_REVISION QX_CHIP_REV_R3

/* The view masks that the first dynamic-rendering pipeline reaching the
 * view-list tests of rows 7 and 9 latched (0 while none has). */
uint32_t varno5_tweak_latchedViewMask(uint32_t row);

/* Match hooks, rows 0 to 32 in order: 1 when the row applies. */
uint32_t cube_useLOD_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                           const void *createInfo);
/* Row 1. The order of these declarations means nothing to the compiler, but it is the numbering
   that the comments here use and that varno5_tweak_latchedViewMask takes as its argument. A hook
   added in the middle shifts the number of each row after it, so keep this list and the rule table
   in step. */
uint32_t deqp_vk_48_timeout_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                  const void *createInfo);
/* Row 2. For the suffixes 01 to 13 of this family the row is the suffix plus one: 01 is row 2, 06
   is row 7, 13 is row 14. Suffix 14 does not follow this and stands at row 19. */
uint32_t deqp_vk_msaa_128bpp_01_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
uint32_t deqp_vk_msaa_128bpp_02_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
uint32_t deqp_vk_msaa_128bpp_03_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
uint32_t deqp_vk_msaa_128bpp_04_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
uint32_t deqp_vk_msaa_128bpp_05_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
/* Row 7, one of the two rows with state that outlives the call. The first dynamic-rendering
   pipeline to reach its view-list test sets the mask, so what varno5_tweak_latchedViewMask(7)
   returns depends on the order in which pipelines get here, not only on the latest one. */
uint32_t deqp_vk_msaa_128bpp_06_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
uint32_t deqp_vk_msaa_128bpp_07_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
/* Row 9, the other row that latches a view mask. It is asked for by its own row number, separately
   from row 7, and reads 0 until a pipeline has latched it. */
uint32_t deqp_vk_msaa_128bpp_08_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
uint32_t deqp_vk_msaa_128bpp_09_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
uint32_t deqp_vk_msaa_128bpp_10_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
uint32_t deqp_vk_msaa_128bpp_11_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
uint32_t deqp_vk_msaa_128bpp_12_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
uint32_t deqp_vk_msaa_128bpp_13_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
/* Row 15, the first row with a tweak hook in this header. Hooks get createInfo as an untyped
   pointer, and Vulkan creates compute and graphics pipelines from different structures, so a hook
   has to know which kind of pipeline it was given before it casts. */
uint32_t deqp_vk_compute_lotsIds_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                       const void *createInfo);
/* Row 16. The lots-of-ids shape in varno5_tweak_spirv.cpp asks for exactly 19 constants, exactly
   one loop and at least 9000 integer additions, and none of its bins depends on the shader stage.
   Telling a vertex, geometry or compute module apart is therefore left to whoever picks the module
   to test. */
uint32_t deqp_vk_graphics_lotsIds_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                        const void *createInfo);
uint32_t deqp_vk_geom_lotsIds_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                    const void *createInfo);
uint32_t deqp_vk_tess_lotsIds_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                    const void *createInfo);
/* Row 19, outside the run of its family: suffix plus one would give 15, which is the compute
   lots-of-ids row. Like rows 0 to 14, 20 to 22, 31 and 32, it has no tweak hook in this header. */
uint32_t deqp_vk_msaa_128bpp_14_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                      const void *createInfo);
/* Row 20. The shapes named for the two occlusion query cases exclude each other on one module: 01
   wants exactly five constants and 02 exactly four. */
uint32_t deqp_vk_occlusion_query_01_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                          const void *createInfo);
uint32_t deqp_vk_occlusion_query_02_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                          const void *createInfo);
uint32_t deqp_vk_msaa_sampleLocation_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                           const void *createInfo);
/* Row 23, the start of the second run with tweak hooks. From here to row 30 each match hook has a
   tweak hook of the same stem below, so a change to what a row recognises also changes which
   pipelines get that hook's option words. */
uint32_t deqp_vk_timeline_semaphore_timeout_match(struct __vkDevice *device,
                                                  struct __vkPipeline *pipeline,
                                                  const void *createInfo);
uint32_t deqp_vk_graphicsfuzz_cov_dfdx_dfdy_after_nested_loops_match(struct __vkDevice *device,
                                                                     struct __vkPipeline *pipeline,
                                                                     const void *createInfo);
uint32_t deqp_vk_compute_zero_initialize_workgroup_memory_match(struct __vkDevice *device,
                                                                struct __vkPipeline *pipeline,
                                                                const void *createInfo);
uint32_t deqp_vk_glsl_builtin_precision_fract_highp_match(struct __vkDevice *device,
                                                          struct __vkPipeline *pipeline,
                                                          const void *createInfo);
/* Row 27. The image robustness shapes for compute, fragment and vertex shaders are close to each
   other, and a few instructions decide between them: compute wants 78 stores and vertex 80, with
   the other bins equal. */
uint32_t deqp_vk_robustness_image_robustness_compute_match(struct __vkDevice *device,
                                                           struct __vkPipeline *pipeline,
                                                           const void *createInfo);
/* Row 28. The shader header declares detector functions for the compute and vertex robustness
   shapes but none for the fragment one. That shape is exported as data, for a match rule to pass
   to varno5_spirv_moduleMatches itself. */
uint32_t deqp_vk_robustness_image_robustness_graphic_frag_match(struct __vkDevice *device,
                                                                struct __vkPipeline *pipeline,
                                                                const void *createInfo);
uint32_t deqp_vk_robustness_image_robustness_graphic_vert_match(struct __vkDevice *device,
                                                                struct __vkPipeline *pipeline,
                                                                const void *createInfo);
uint32_t deqp_vk_long_shader_bitwise_match(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                           const void *createInfo);
/* Row 31. The detector of the like name tests only four opcodes with counts of one or two, which
   other tiny shaders can also meet. The shader test alone is thus a weak sign of the case, and
   pipeline state has to narrow it. */
uint32_t deqp_vk_occlusion_query_no_attachments_multisample_match(struct __vkDevice *device,
                                                                  struct __vkPipeline *pipeline,
                                                                  const void *createInfo);
/* Row 32, the last one. Two shapes are named for sample shading, one for the vertex and one for
   the fragment module, and each describes a single module, so testing both takes two calls. */
uint32_t deqp_vk_implicit_sample_shading_match(struct __vkDevice *device,
                                               struct __vkPipeline *pipeline,
                                               const void *createInfo);

/* Tweak hooks of rows 15-18 and 23-30; all return VK_SUCCESS. */
VkResult deqp_vk_compute_lotsIds_tweak(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                       const void *createInfo, varno5_tweak_row *rowCopy);
/* Row 16. Unlike a match hook, a tweak hook also gets a varno5_tweak_row through a pointer that is
   not const, so the signature lets it write to that row. */
VkResult deqp_vk_graphics_lotsIds_tweak(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                        const void *createInfo, varno5_tweak_row *rowCopy);
VkResult deqp_vk_geom_lotsIds_tweak(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                    const void *createInfo, varno5_tweak_row *rowCopy);
VkResult deqp_vk_tess_lotsIds_tweak(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                    const void *createInfo, varno5_tweak_row *rowCopy);
/* Row 23; the tweak hooks skip from row 18 to here because rows 19 to 22 have none in this header.
   As these hooks return VK_SUCCESS in every case, the result tells a caller nothing about whether
   an option word was changed. */
VkResult deqp_vk_timeline_semaphore_timeout_tweak(struct __vkDevice *device,
                                                  struct __vkPipeline *pipeline,
                                                  const void *createInfo,
                                                  varno5_tweak_row *rowCopy);
VkResult deqp_vk_graphicsfuzz_cov_dfdx_dfdy_after_nested_loops_tweak(struct __vkDevice *device,
                                                                     struct __vkPipeline *pipeline,
                                                                     const void *createInfo,
                                                                     varno5_tweak_row *rowCopy);
VkResult deqp_vk_compute_zero_initialize_workgroup_memory_tweak(struct __vkDevice *device,
                                                                struct __vkPipeline *pipeline,
                                                                const void *createInfo,
                                                                varno5_tweak_row *rowCopy);
VkResult deqp_vk_glsl_builtin_precision_fract_highp_tweak(struct __vkDevice *device,
                                                          struct __vkPipeline *pipeline,
                                                          const void *createInfo,
                                                          varno5_tweak_row *rowCopy);
VkResult deqp_vk_robustness_image_robustness_compute_tweak(struct __vkDevice *device,
                                                           struct __vkPipeline *pipeline,
                                                           const void *createInfo,
                                                           varno5_tweak_row *rowCopy);
VkResult deqp_vk_robustness_image_robustness_graphic_frag_tweak(struct __vkDevice *device,
                                                                struct __vkPipeline *pipeline,
                                                                const void *createInfo,
                                                                varno5_tweak_row *rowCopy);
VkResult deqp_vk_robustness_image_robustness_graphic_vert_tweak(struct __vkDevice *device,
                                                                struct __vkPipeline *pipeline,
                                                                const void *createInfo,
                                                                varno5_tweak_row *rowCopy);
/* Row 30, the last tweak hook here; rows 31 and 32 are declared with a match hook only. */
VkResult deqp_vk_long_shader_bitwise_tweak(struct __vkDevice *device, struct __vkPipeline *pipeline,
                                           const void *createInfo, varno5_tweak_row *rowCopy);

#endif
