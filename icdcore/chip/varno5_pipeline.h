/* The chip part of a graphics pipeline: its compiled stages, the program
 * they link into with the patch-library functions, the patch key that
 * draw-time recompilation uses, and the pre-baked state words.
 *
 * varno5_createGraphicsPipeline (chip slot 2) allocates the record with the
 * pipeline's callbacks; varno5_destroyPipeline (slot 4) frees it. */
#ifndef VARNO5_PIPELINE_H
#define VARNO5_PIPELINE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "gpu_hw.h"
#include "tsc_pipeline.h"
#include "varno5_cmdbuf.h"
#include "varno5_priv_const.h"
#include "varno5_state.h"
#include "varno5_vertex_input.h"

struct __vkDevice;
struct __vkPipeline;
struct __vkHashTable;
struct __vkHashEntry;

#define VARNO5_STAGE_SLOTS 6u
#define VARNO5_MAX_SETS 4u
#define VARNO5_STATE_WORDS 512u
/* Items of a patch key: four sets, two topology, one front-face and one
 * depth-bounds item at most. */
#define VARNO5_MAX_KEY_ITEMS 8u
/* Bytes of one descriptor element in a set's key item: its masked patch
 * flags, the bound format when a masked flag depends on it (a variant
 * built for one format must not serve another), and the software border
 * colour's words when it is masked (SW_BORDER, SW_BORDER_VIEW << 16). */
#define VARNO5_KEY_ELEMENT_WORDS 3u
#define VARNO5_KEY_ELEMENT_BYTES (VARNO5_KEY_ELEMENT_WORDS * 4u)
/* Library link entries at creation: one per converted attachment, one
 * topology or front-face entry, one depth-bounds entry. */
#define VARNO5_MAX_LIBRARY_LINKS (VARNO5_MAX_COLOR_TARGETS + 2u)

/* Compile option words of the stages: compute, multisampled and
 * single-sampled graphics; the optimisation word unless optimisation is
 * disabled. A link's word is its compile word with VARNO5_LINK_STEPS. */
#define VARNO5_COMPILE_OPTIONS_COMPUTE                                                             \
    (HW_SHADER_OPTIONS_SPIRV__MASK | HW_SHADER_OPTIONS_STEPS_COMPILE                               \
                                         << HW_SHADER_OPTIONS_STEPS__SHIFT)
#define VARNO5_COMPILE_OPTIONS_MULTI                                                               \
    (VARNO5_COMPILE_OPTIONS_COMPUTE | HW_SHADER_OPTIONS_GRAPHICS__MASK)
#define VARNO5_COMPILE_OPTIONS_SINGLE                                                              \
    (VARNO5_COMPILE_OPTIONS_MULTI | HW_SHADER_OPTIONS_SINGLE_SAMPLE__MASK)
#define VARNO5_LINK_STEPS (HW_SHADER_OPTIONS_STEPS_LINK << HW_SHADER_OPTIONS_STEPS__SHIFT)
#define VARNO5_OPTIMIZE_ALL HW_SHADER_OPTIMIZE_ALL
/* Stage slot of the compute stage. */
#define VARNO5_COMPUTE_SLOT 5u

/* Link modes of a library link entry. */
#define VARNO5_LINK_COLOR_CONVERT 1u
#define VARNO5_LINK_TEXTURE 2u
#define VARNO5_LINK_DEPTH_BOUNDS 4u
#define VARNO5_LINK_CCW_FRONT 5u
#define VARNO5_LINK_NON_TRIANGLE 6u

/* A compiled or decoded stage shared by reference between pipelines and
 * the pipeline cache (the cache's shader holder). */
typedef struct VkShader {
    volatile int32_t refCount;
    tscSTAGE_SHADER *shader;
} VkShader;

struct varno5_pipeline;

/* One linked program: the master of a pipeline, or a draw-time variant. */
typedef struct varno5_tscprogram_instance {
    struct __vkDevice *device;
    /* The pipeline whose variant table holds the program; NULL for a
     * program that is in no table. */
    struct varno5_pipeline *owner;
    /* The whole patch key the program was built for (item sizes and the
     * masked bytes, owner's callbacks); NULL for the master. Programs
     * whose keys share a CRC hang off one table entry through next. */
    uint8_t *key;
    uint32_t keyBytes;
    /* The key read item by item: the number of items, their sizes and bit
     * i set when item i's bytes are all zero. */
    uint32_t keyItemCount;
    uint32_t keyItemSizes[VARNO5_MAX_KEY_ITEMS];
    uint32_t keyZeroItems;
    struct varno5_tscprogram_instance *next;
    tscPEP pep; /* released by tscFinalizePEP */
    const tscOUTPUT_ENTRY *outputs;
    uint32_t outputCount;
    uint32_t descriptorEntryCount; /* sizes the descriptor word cache */
    uint32_t defaultUniformSize;
    tscHW_PIPELINE_SHADERS_STATES hwStates;
    struct __vkHashEntry *variantEntry; /* NULL when not in a variant table */
    uint32_t instanceStates[12];
    uint32_t instanceStateCount;
    uint32_t stageFlag; /* some stage's hardware word has a bit of 0x370 */
    /* What every draw with the program asks of it, found once when its
     * instance words are made (VARNO5_DRAW_FACTS_*); 0 while not found,
     * and the draw then looks it up itself. */
    uint32_t drawFacts;
    /* With VARNO5_DRAW_FACTS_DEPTH_TEXTURE: the index of its resource
     * entry of the depth attachment read as a texture. */
    uint32_t depthTextureEntry;
} varno5_tscprogram_instance;

/* Bits of a program's draw facts. */
#define VARNO5_DRAW_FACTS_KNOWN 0x1u
/* No spill memory to clear before a draw. */
#define VARNO5_DRAW_FACTS_NO_SPILL 0x2u
/* No program limit words to stage. */
#define VARNO5_DRAW_FACTS_NO_LIMITS 0x4u
/* The fragment stage does not read the depth attachment as a texture. */
#define VARNO5_DRAW_FACTS_NO_DEPTH_TEXTURE 0x8u

/* Whether the program is known to need nothing of a draw step (one of the
 * VARNO5_DRAW_FACTS_NO_* bits): the step need not be called. */
static inline int varno5_drawSkips(const varno5_tscprogram_instance *program, uint32_t step) {
    return program != NULL && (program->drawFacts & step) != 0;
}

/* Per colour attachment: resident format, output location, hardware output
 * register (after linking) and part count. */
typedef struct varno5_attachmentRecord {
    uint32_t residentFormat;
    uint32_t location;
    uint32_t outputRegister;
    uint32_t partCount;
} varno5_attachmentRecord;

/* One descriptor element's sampler pair. */
typedef struct varno5_samplerPair {
    uint32_t binding;
    uint32_t set;
    uint32_t valid;
} varno5_samplerPair;

typedef struct varno5_pipeline {
    /* Draw-time view (varno5_cmdbuf.h), first so that it is found through
     * the pipeline's chip part; filled from the fields below at first use. */
    varno5_pipelineDraw draw;
    varno5_tscprogram_instance *masterProgram;
    varno5_tscprogram_instance *currentProgram;
    struct __vkHashTable *variantTable; /* NULL when the pipeline never patches */
    tscResLayout *resourceLayout;
    VkShader *compiledStages[VARNO5_STAGE_SLOTS];
    VkShader *decodedStages[VARNO5_STAGE_SLOTS];
    uint32_t stateWords[VARNO5_STATE_WORDS];
    uint32_t stateWordCount;
    uint32_t *descriptorWordCache; /* 6 words per entry, NULL for none */
    uint32_t descriptorWordCacheLength;
    uint32_t programFlag;
    uint32_t texelBufferFlag;
    uint32_t noPatching;
    uint32_t *keyMasks[VARNO5_MAX_SETS];
    uint32_t elementCounts[VARNO5_MAX_SETS];
    uint32_t *texelBufferCodes[VARNO5_MAX_SETS];
    uint32_t *storageImageCodes[VARNO5_MAX_SETS];
    uint32_t *sampledImageCodes[VARNO5_MAX_SETS];
    uint32_t *combinedSamplerCodes[VARNO5_MAX_SETS];
    uint32_t *textureUsage[VARNO5_MAX_SETS];
    varno5_samplerPair *samplerPairs[VARNO5_MAX_SETS];
    uint32_t *storageTexelBufferCodes[VARNO5_MAX_SETS];
    uint32_t keyItemCount;
    uint32_t setItemCount;
    uint32_t setMask;
    tscLIBRARY_LINK *libraryLinks;
    uint32_t libraryLinkCount;
    uint32_t depthBoundsPatch;
    void *tweakRow;
    uint32_t noColorTarget;
    varno5_vertexInput vertexInput;
    uint32_t flagA, flagB;
    uint32_t colorOutputPresent;
    uint32_t mixed8BitAttachments;
    uint32_t smallAttachment;
    uint32_t noColorWrites;
    uint32_t partialWrites;
    uint32_t blending;
    uint32_t convertedAttachments;
    uint32_t convertedCount;
    varno5_attachmentRecord attachments[VARNO5_MAX_COLOR_TARGETS];
    /* Parameter records of the depth-bounds link entry (kept with the
     * entries for recompilation). */
    tscLINK_PARAM depthBoundsParams[2];
    uint64_t linkFlags; /* OR of the stage modules' link flag words */
    varno5_pipelineState state;
    /* Compute pipelines: the master program's compute record. */
    tscCOMPUTE_PROGRAM compute;
    /* Serialises variant selection on the pipeline (NULL without a variant
     * table). */
    void *variantMutex;
    /* Programs the variant table evicted: command buffers recorded with
     * them may still be submitted, so they are freed with the pipeline. */
    varno5_tscprogram_instance *retired;
    uint32_t destroying;          /* set while the pipeline's programs are freed */
    varno5_privConsts privConsts; /* private constants and default uniform block */
    /* linearLevelSwitch 1: the programs sample linear levels themselves,
     * without the texture unit's linear-level bit. linearOutput 1: the
     * colour output is linear (render-target binding closes with a
     * HW_PE_MASKED_CONFIG load whose only written field is LAYOUT). Both 0 at creation. */
    uint32_t linearLevelSwitch;
    uint32_t linearOutput;

    /* The first stage module's back-end option word (0: none), handed to
     * the back end with every compile of a compute stage and every link. */
    uint32_t backEndOptions;
    /* Pre-baked state: the multisample mode (0, 2 or the device's layout)
     * and the bits collected for HW_PA_RASTER_CONTROL. */
    uint32_t multisampleMode;
    uint32_t rasterControl;
    /* Render-target state of the pre-baked words: render target 0 reads
     * its old contents (blending, multisampling or a partial write mask
     * without the depth-stage flag); the mixed-target flag (HW_PE_RT_CONTROL); the
     * integer class of each render target (HW_SH_OUTPUT_CLASS, 4 bits each); the
     * output class word (the program's class bits with the normalised
     * flags of render targets 4-7 in bits 7, 15, 23, 31), the mode word of
     * the pixel-shader output mode at draws. */
    uint32_t destRead;
    uint32_t mixedTarget;
    uint32_t classWord;
    uint32_t outputClass;
} varno5_pipeline;

#ifdef __cplusplus
extern "C" {
#endif

/* Chip slot 2. */
VkResult varno5_createGraphicsPipeline(struct __vkDevice *device,
                                       const VkGraphicsPipelineCreateInfo *info,
                                       struct __vkPipeline *pipeline);
/* Chip slot 3. */
VkResult varno5_createComputePipeline(struct __vkDevice *device,
                                      const VkComputePipelineCreateInfo *info,
                                      struct __vkPipeline *pipeline);
/* Chip slot 4: frees the chip part; a pipeline without one is fine. */
void varno5_destroyPipeline(struct __vkDevice *device, struct __vkPipeline *pipeline);
/* Finalises one program's back-end records and frees it with its key;
 * NULL is fine. */
void varno5_finalizeProgram(const VkAllocationCallbacks *callbacks,
                            varno5_tscprogram_instance *program);
/* Variant-table free callback: finalises and frees the program. */
void varno5_free_tscprogram_instance(const VkAllocationCallbacks *callbacks, void *program);
/* The compiler context of one compile or link: the device's hardware
 * configuration with the back-end option word at byte 336. A non-zero
 * word is written into scratch (a copy per call, so calls on other
 * threads keep their own word) and scratch is returned. */
uint64_t varno5_compilerContext(const struct __vkDevice *device, uint32_t backEndOptions,
                                tscCOMPILER_CONTEXT *scratch);
/* Chip slot 58: what a pipeline-cache stage is (compile, save, load,
 * reference, destroy), one constant table. */
const struct __vkPipelineCacheStageOps *varno5_pipelineCacheStageOps(struct __vkDevice *device);

/* Holders: a new one with one reference taking the shader, a deep copy,
 * one more reference, one less (the last destroys). */
VkShader *varno5_CreateVkShader(tscSTAGE_SHADER *shader);
VkShader *varno5_CopyVkShader(const VkShader *shader);
void varno5_RefVkShader(VkShader *shader);
void varno5_ReleaseVkShader(VkShader *shader);

#ifdef __cplusplus
}
#endif

#endif
