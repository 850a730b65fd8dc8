/* The chip module: the chip layer's per-device block (sample patterns and
 * centroid tables, the initial state words of every command buffer, the GPU
 * core mask, the compute-blit slot and patch-library mutexes), and the
 * chip-private part of a command buffer. Lifecycle: create/destroy through
 * chip slots 0 and 1 (device) and 40 and 41 (command buffer). */
#ifndef VARNO5_CHIP_H
#define VARNO5_CHIP_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "kal_gpu.h"
#include "qx_chip_feature.h"
#include "tsc_program.h"
#include "vk_cmd_state.h"

struct __vkDevice;
struct __vkCommandBuffer;
struct __vkChipFuncTable;
struct __vkImage;
struct __vkBuffer;
struct __vkClearRange;
struct __vkTransferLocation;

/* Built-in compute-blit kernels, one cached program slot each. */
#define VARNO5_COMPUTE_BLIT_SLOTS 40u
/* Room for the initial state words (12, or 14 with the address limit). */
#define VARNO5_INITIAL_WORDS_MAX 20u
/* Texture units whose view and tile-status slot a command buffer caches. */
#define VARNO5_TEXTURE_UNITS 32u

struct tscSTAGE_SHADER;
struct varno5_computeBlitSlot;
struct varno5_blitParams;
struct __vkTransferLocation;

/* Programming functions of a compute-blit slot: the source, destination and
 * constants of one call (words at *cursor; describe mode writes none). */
typedef VkResult (*varno5_blitSourceFn)(struct __vkCommandBuffer *cb,
                                        struct varno5_computeBlitSlot *slot, uint32_t **cursor,
                                        const struct __vkTransferLocation *src,
                                        const struct __vkTransferLocation *dst, VkFilter filter,
                                        uint32_t describe, struct varno5_blitParams *params);
typedef VkResult (*varno5_blitDestFn)(struct __vkCommandBuffer *cb,
                                      struct varno5_computeBlitSlot *slot, uint32_t **cursor,
                                      const struct __vkTransferLocation *src,
                                      const struct __vkTransferLocation *dst, uint32_t describe,
                                      struct varno5_blitParams *params);
typedef VkResult (*varno5_blitConstFn)(struct __vkCommandBuffer *cb,
                                       struct varno5_computeBlitSlot *slot, uint32_t **cursor,
                                       struct varno5_blitParams *params);

/* A resource entry of a linked compute-blit program: the binding it serves. */
typedef struct varno5_blitResEntry {
    uint32_t present;
    uint32_t binding;
} varno5_blitResEntry;

/* Roles of the resource entries of a slot. */
enum {
    VARNO5_BLIT_RES_SAMPLER0 = 0,
    VARNO5_BLIT_RES_SAMPLER1,
    VARNO5_BLIT_RES_SRC_IMAGE0,
    VARNO5_BLIT_RES_SRC_IMAGE1,
    VARNO5_BLIT_RES_DST_IMAGE0,
    VARNO5_BLIT_RES_DST_IMAGE1,
    VARNO5_BLIT_RES_CONSTANTS,
    VARNO5_BLIT_RES_COUNT
};

/* One entry of a compiled format list: {0, binding, 1, image format code}. */
#define VARNO5_BLIT_FORMAT_ENTRIES 4u

/* One cached compute-blit program. The leading use count and mutex are the
 * core's view of a slot (__vkComputeBlitSlotRef): the count of command
 * buffers whose recording uses the slot's current program. While compiled
 * is set the slot owns its PARAMS buffer (device callbacks), its decoded
 * shader and the back end's program records; the chip module releases them
 * when the device goes, and a rebuild hands the old program to the
 * device's retired-program list. */
typedef struct varno5_computeBlitSlot {
    uint32_t useCount;
    qxMUTEX mutex;
    uint32_t compiled;
    uint32_t kernel;
    void *programMemory; /* the slot's PARAMS buffer */
    struct qxSHADER *shader;
    struct tscSTAGE_SHADER *decoded;
    tscPEP pep;
    tscHW_PIPELINE_SHADERS_STATES hwStates;
    varno5_blitResEntry resources[VARNO5_BLIT_RES_COUNT];
    uint32_t formats[VARNO5_BLIT_FORMAT_ENTRIES][4];
    uint32_t formatCount;
    varno5_blitSourceFn programSource;
    varno5_blitDestFn programDest;
    varno5_blitConstFn programConst;
} varno5_computeBlitSlot;

struct __vkImageView;
struct __vkBufferView;

/* The compiled patch library, shared by reference: the chip module and the
 * pipelines that link it hold one each. Allocated with the abstraction
 * library's allocator; the shader is destroyed with the last reference.
 * (Pipeline stages use the VkShader holder of varno5_pipeline.h, around the
 * back end's stage shaders.) */
typedef struct varno5_libraryShader {
    struct qxSHADER *shader;
    volatile int32_t references;
} varno5_libraryShader;
struct HwTxDesc;
struct HwSampler;
struct varno5_words;
struct varno5_vertexInput;

/* Generation-dependent helpers, chosen once when the chip module is built,
 * through which generation-neutral code reaches the chip's converters. */
typedef struct varno5_helperTable {
    /* Texture descriptors of an image or buffer view, one HwTxDesc per
     * format part; must leave nothing allocated when it fails. */
    VkResult (*convertHwTxDesc)(struct __vkDevice *device, struct __vkImageView *view,
                                struct __vkBufferView *bufferView, struct HwTxDesc *out);
    /* Sampler words of a create info into out (the GPU sampler block on
     * the Ext layout); must leave nothing allocated when it fails. */
    VkResult (*convertHwSampler)(struct __vkDevice *device, const VkSamplerCreateInfo *info,
                                 VkSamplerReductionMode reduction, struct HwSampler *out);
    /* Binds one texture unit to a view part's texture descriptor and a
     * sampler's words at *cursor (advanced); a failed decompression is kept
     * as the command buffer's recording error. */
    void (*setSamplerStates)(struct __vkCommandBuffer *cb, uint32_t **cursor,
                             struct __vkImageView *view, uint32_t bank, struct HwTxDesc *tx,
                             const struct HwSampler *sampler, VkBorderColor border, uint32_t unit,
                             uint32_t textureControl);
    /* A graphics pipeline's vertex-input words (streams, attribute fetch
     * descriptors, attribute-to-register map) appended at the writer. */
    VkResult (*pip_emit_vsinput)(const qxsCHIP_FEATURE_RECORD *row, struct varno5_words *w,
                                 struct varno5_vertexInput *input);
    /* The linear copy written at a caller's cursor (varno5_helper_copyMemory). */
    uint32_t (*copyMemory)(struct __vkCommandBuffer *cb, uint32_t **cursor, uint32_t srcAddress,
                           uint32_t dstAddress, uint32_t size);
} varno5_helperTable;

/* The helper table of a chip row: the varno5 helpers on chips with feature
 * 0x217.5 (the Ext texture and sampler layout with feature 0x230.2), the
 * varno3 converters with features 0x215.1 and 0x217.0, else the varno2
 * ones; the older vertex-input writer below varno5; the BLT engine's linear
 * copy with feature 0x217.7, else the resolve engine's. Every slot is
 * filled. */
void varno5_selectHelperTable(const qxsCHIP_FEATURE_RECORD *row, varno5_helperTable *table);

typedef struct varno5_chipModule {
    /* Sample patterns: sample i is byte i, x in bits 3..0, y in 7..4, in
     * 1/16 pixel. Pattern 0 has two samples, patterns 1 to 3 four. */
    uint32_t samplePatterns[4];
    /* Per pattern, byte m: centroid of coverage mask m (x | y << 4). */
    uint8_t centroids[4][16];
    /* Samples of pattern 1 in pixels: x, y in the first two floats. */
    float samplePositions[4][4];
    varno5_libraryShader *patchLibrary; /* compiled patch library, NULL until built */
    varno5_computeBlitSlot computeBlit[VARNO5_COMPUTE_BLIT_SLOTS];
    uint32_t initialWords[VARNO5_INITIAL_WORDS_MAX];
    uint32_t initialWordCount;
    void **tweakRows; /* rows selected for the application, NULL when none */
    uint32_t tweakRowCount;
    uint32_t coreMask; /* chip record core mask AND the physical device's core-enable mask */
    uint32_t coreCount;
    uint32_t firstCore;
    uint32_t lastCore;
    qxMUTEX patchMutex;
    varno5_helperTable helpers;
    /* The address each descriptor-table entry was last given by any
     * command buffer (atomic accesses): the partner of a lone pending
     * entry in a 64-bit table write keeps that value. */
    uint32_t texDescMirror[640];
    uint32_t samplerDescMirror[80];
    /* Recompilation was started by a patch-library build and is finished
     * with the module (or by a failing build). */
    uint32_t recompilationStarted;
} varno5_chipModule;

/* A copy of uniform-block bytes into constant registers, staged with the
 * words of the current draw: the index of its first data word in the
 * staging array, and the memory bytes it copies. */
struct __vkDeviceMemory;
typedef struct varno5_constantCopy {
    uint32_t stagedIndex;
    const struct __vkDeviceMemory *memory;
    uint64_t offset;
    uint32_t bytes;
} varno5_constantCopy;
/* Constant copies one draw may stage. */
#define VARNO5_MAX_CONSTANT_COPIES 64u

/* The words a set of uniform buffers (of its plain or dynamic type) gave a
 * program, kept by the command buffer so that binding the set again, as
 * applications do when they alternate sets between draws, stages them
 * without walking the set: valid while the set's records are those of
 * `generation` and its dynamic offsets are `offsets`. Sets of other
 * descriptors, or that copy blocks into constant registers, are walked
 * each time (their walk has effects beyond the words). */
#define VARNO5_SET_WORDS_ENTRIES 8u
#define VARNO5_SET_WORDS_MAX 48u
typedef struct varno5_setWords {
    const void *set;     /* __vkDescriptorSet; NULL for an empty entry */
    const void *program; /* the linked program the words are for */
    uint32_t generation;
    uint32_t index;  /* the set's index at its bind point */
    uint32_t stages; /* the stages walked: graphics or compute */
    uint32_t offsets[__VK_MAX_SET_DYNAMIC_OFFSETS];
    uint32_t offsetCount;
    uint32_t count;
    uint32_t words[VARNO5_SET_WORDS_MAX];
} varno5_setWords;

/* Surface addresses the fragment stage of the current draw reads as input
 * attachments (descriptor binding notes them; render-target tile status
 * reads them; render-target setup empties the list): a compressed render
 * target among them is written uncompressed. More addresses than the list
 * holds set overflow, and then every render target counts as read. */
#define VARNO5_SAMPLED_ADDRESSES 6u
typedef struct varno5_sampledAddresses {
    uint32_t address[VARNO5_SAMPLED_ADDRESSES]; /* 0 ends the list */
    uint32_t overflow;
} varno5_sampledAddresses;

/* Notes a surface address the fragment stage reads (once each). */
void varno5_noteSampledAddress(varno5_sampledAddresses *list, uint32_t address);
/* 1 when address is noted (or the list overflowed). */
int varno5_isSampledAddress(const varno5_sampledAddresses *list, uint32_t address);

/* Words of one draw the template holds at most. */
#define VARNO5_DRAW_TEMPLATE_WORDS 24u

/* The words of a draw that depend only on the bound pipeline, the draw's
 * kind and primitive and the chip row: made at the first draw of a kind
 * and patched with each draw's numbers. Only the draws of one view outside
 * the combined multi-GPU mode use it. */
typedef struct varno5_drawTemplate {
    /* What the words were made for: the pipeline's draw record (NULL: no
     * template), the chip row, the primitive code and the kind (bit 0
     * indexed, bit 1 direct). */
    const void *pipelineDraw;
    const qxsCHIP_FEATURE_RECORD *row;
    uint32_t primitive;
    uint32_t kind;
    uint32_t count; /* words, even */
    /* Word indices of the base-instance and base-vertex values (0: none)
     * and of the draw command. */
    uint32_t baseInstanceAt;
    uint32_t baseVertexAt;
    uint32_t commandAt;
    uint32_t words[VARNO5_DRAW_TEMPLATE_WORDS];
} varno5_drawTemplate;

/* Answers of the chip row and the instance that every draw asks, read once
 * per recording and again when the device's row changes. */
typedef struct varno5_drawFacts {
    const qxsCHIP_FEATURE_RECORD *row; /* the row answered (NULL: not read yet) */
    uint8_t combined;                  /* the combined multi-GPU mode */
    uint8_t flushAfterDraw;            /* HW_FEATURE_NO_FLUSH_AFTER_DRAW */
    uint8_t wideTiles;                 /* HW_FEATURE_WIDE_TILES */
} varno5_drawFacts;

/* Bound sets a command buffer found to key all zeros for the program it
 * kept last, per set index the last two: told again by their patch
 * storage and the generation it was written from, since a recording
 * cannot see a set change or go without a new generation (or becoming
 * invalid). Sets whose storage is rewritten at every bind are not kept.
 * Emptied at begin and when another program is kept. */
#define VARNO5_KEPT_SETS 2u
typedef struct varno5_keptSets {
    const void *program; /* NULL: nothing kept */
    const void *storage[__VK_MAX_BOUND_SETS][VARNO5_KEPT_SETS];
    uint32_t generation[__VK_MAX_BOUND_SETS][VARNO5_KEPT_SETS];
    uint8_t next[__VK_MAX_BOUND_SETS];
} varno5_keptSets;

/* Chip-private state of a command buffer: what the chip layer last
 * programmed, so that validation emits only what changed. Zero-filled at
 * allocation; begin resets only the per-unit texture caches. */
typedef struct varno5_commandBuffer {
    uint32_t pipelineDirty; /* VARNO5_SWITCH_* bits, cleared by the switch */
    uint32_t rtTileStatusControl;
    uint32_t rtTileStatus[16];
    uint32_t texTsFlag[VARNO5_TEXTURE_UNITS];
    uint32_t texTsRegister[VARNO5_TEXTURE_UNITS];
    const void *texView[VARNO5_TEXTURE_UNITS];
    int32_t texTsSlot[VARNO5_TEXTURE_UNITS];
    int32_t tsSlotOwner[VARNO5_TEXTURE_UNITS];
    uint32_t tsSlotDirty;
    uint32_t texTsPending;
    uint32_t textureFlushPending;
    /* First instance of the last draw: per-instance vertex buffers are
     * offset by it. */
    uint32_t lastFirstInstance;
    /* Descriptor address entries this command buffer changes, with their
     * pending masks; allocated on first use, freed with the chip part. */
    uint32_t *texDescTable;
    uint32_t *texDescMask;
    uint32_t texDescDirty;
    uint32_t *samplerDescTable;
    uint32_t *samplerDescMask;
    uint32_t samplerDescDirty;
    /* The program variant this command buffer last selected for its
     * graphics (0) and compute (1) pipeline (varno5_tscprogram_instance);
     * only compared and read while that pipeline is bound. */
    void *boundProgram[2];
    /* Workgroup counts of dispatches whose program reads them from its
     * default uniform block: one 16-byte slot per dispatch in the current
     * bank (a __vkBuffer the command buffer holds until reset), NULL
     * after begin. */
    void *countBank;
    uint32_t countBankUsed;
    /* Deferred-set mask per bind point (chip slot 32). */
    uint32_t deferredSets[2];
    /* Constant copies staged since the last commit. */
    varno5_constantCopy constantCopies[VARNO5_MAX_CONSTANT_COPIES];
    uint32_t constantCopyCount;
    /* Draw and dispatch validations since allocation (wraps). */
    uint32_t drawCounter;
    /* Attachments the current draw reads as input attachments. */
    varno5_sampledAddresses sampled;
    /* Words of sets of uniform buffers walked in this recording, replaced
     * round robin; emptied at begin. */
    varno5_setWords setWords[VARNO5_SET_WORDS_ENTRIES];
    uint32_t setWordsNext;
    /* The entries of setWords last found or kept, the latest first: where
     * the search starts, so that sets bound in turn are found at once (any
     * value is safe, an entry is compared in full). */
    uint8_t setWordsRecent[2];
    /* Emptied at begin. */
    varno5_drawFacts drawFacts;
    varno5_drawTemplate drawTemplate;
    varno5_keptSets keptSets;
} varno5_commandBuffer;

/* Forgets which texture tile statuses the GPU holds (none known). */
void varno5_forgetTextureTileStatus(varno5_commandBuffer *c);

/* Chip slots 0, 1, 26, 27, 40 and 41. */
VkResult varno5_initializeChipModule(struct __vkDevice *device);
void varno5_finalizeChipModule(struct __vkDevice *device);
VkResult varno5_beginCommandBuffer(struct __vkCommandBuffer *cb,
                                   const VkCommandBufferBeginInfo *beginInfo);
VkResult varno5_endCommandBuffer(struct __vkCommandBuffer *cb);
VkResult varno5_allocateCommandBuffer(struct __vkDevice *device, struct __vkCommandBuffer *cb);
void varno5_freeCommandBuffer(struct __vkDevice *device, struct __vkCommandBuffer *cb);

/* Entries of the chip table that depend on the chip: the transfers of
 * chips without the BLT engine and the split indexed draw. A variant that
 * is not built yet is NULL. */
typedef struct varno5_chipVariants {
    VkResult (*clearImageWithRS)(struct __vkCommandBuffer *, struct __vkImage *,
                                 const struct __vkClearRange *, const VkClearValue *,
                                 const VkRect2D *);
    VkResult (*copyImageWithRS)(struct __vkCommandBuffer *, const struct __vkTransferLocation *,
                                const struct __vkTransferLocation *, uint32_t, VkFilter, uint32_t,
                                uint32_t);
    VkResult (*fillBuffer)(struct __vkCommandBuffer *, struct __vkBuffer *, VkDeviceSize,
                           VkDeviceSize, uint32_t);
    VkResult (*copyBuffer)(struct __vkCommandBuffer *, const struct __vkTransferLocation *,
                           const struct __vkTransferLocation *, VkDeviceSize);
    VkResult (*updateBuffer)(struct __vkCommandBuffer *, struct __vkBuffer *, VkDeviceSize,
                             VkDeviceSize, const void *);
    VkResult (*splitDrawIndexed)(struct __vkCommandBuffer *, uint32_t, uint32_t, uint32_t, int32_t,
                                 uint32_t);
} varno5_chipVariants;

/* The variants of this chip layer. */
extern const varno5_chipVariants varno5_builtVariants;

/* Points slots 5 to 9, 11 and 12 of table at the entries the chip row
 * needs: the engine-less transfers when flag word 6 bit 31 is clear, the
 * split indexed draw when flag word 10 bit 5 is clear, the direct draws of
 * slots 13 and 14 when flag word 11 bit 12 is set (over the split draw). A
 * needed entry that is not built (NULL) leaves the slot's generic entry. A
 * slot is written only when its entry changes, so binding the same chip
 * again writes nothing. */
void varno5_bindChipVariants(const qxsCHIP_FEATURE_RECORD *row, const varno5_chipVariants *variants,
                             struct __vkChipFuncTable *table);
/* Chip slot 50: the variants of this chip layer bound for the row. */
void varno5_bindRowVariants(const qxsCHIP_FEATURE_RECORD *row, struct __vkChipFuncTable *table);

/* Builds the patch library once per device, on first use: VK_SUCCESS when
 * it exists or was built, the recompilation start's failure, or
 * VK_ERROR_INCOMPATIBLE_DRIVER when the built-in module does not decode or
 * compile. Safe to call from several threads at once. */
VkResult varno5_initializePatchShader(struct __vkDevice *device);
/* Drops the patch library and finishes recompilation (chip module end). */
void varno5_releasePatchShader(varno5_chipModule *module);
/* The built-in patch-library module carried in the driver's data. */
extern "C" const uint32_t varno5_patchLibraryWords[];
extern "C" const uint32_t varno5_patchLibraryWords_size;

/* A holder with one reference around shader, or NULL (shader untouched). */
varno5_libraryShader *varno5_createLibraryShader(struct qxSHADER *shader);
VkResult varno5_referenceLibraryShader(varno5_libraryShader *holder);
/* Drops one reference; the last destroys the shader and the holder. */
VkResult varno5_destroyLibraryShader(varno5_libraryShader *holder);
/* A holder with one reference around a deep copy of holder's shader, in
 * *out: nothing is done for a NULL out; *out is NULL for a NULL holder.
 * VK_ERROR_OUT_OF_HOST_MEMORY, with *out NULL and nothing left allocated,
 * when the copy or its holder cannot be made. */
VkResult varno5_copyLibraryShader(varno5_libraryShader **out, const varno5_libraryShader *holder);

/* Fills count centroid tables from count consecutive pattern words: masks
 * of one, two or four samples give the truncated mean of the covered
 * samples, the empty mask and masks of three samples the pixel centre. */
void varno5_helper_computeCentroids(uint32_t count, const uint32_t *patterns,
                                    uint8_t (*tables)[16]);
/* Count, first and last set bit of a core mask (first and last 0 for 0). */
void varno5_coreMaskBits(uint32_t mask, uint32_t *count, uint32_t *first, uint32_t *last);
/* The initial state words for a chip row, multi-GPU mode and address-limit
 * flag; returns their count. */
uint32_t varno5_initialWords(const qxsCHIP_FEATURE_RECORD *row, uint32_t combined,
                             uint32_t addressLimit, uint32_t *words);

#endif
