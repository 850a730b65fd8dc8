/* Application rules of the chip layer: a constant table of rows, each a
 * stored application-name pattern and eight hooks. Device creation selects
 * the rows whose pattern occurs in the application's name; pipeline
 * creation gives the pipeline a copy of the first selected row whose match
 * hook accepts it and runs the copy's tweak hook; recording calls the
 * copy's other hooks at fixed points.
 *
 * Lifecycles: the selected-row array is created by varno5_tweak_detect and
 * freed by varno5_tweak_release (chip module init/finish); a row copy is
 * created by varno5_pip_tweak and freed by varno5_tweak_releaseRow. */
#ifndef VARNO5_TWEAK_H
#define VARNO5_TWEAK_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkDevice;
struct __vkPipeline;
struct __vkCommandBuffer;
struct __vkImage;
struct __vkBuffer;
struct varno5_chipModule;

#define VARNO5_TWEAK_ROW_COUNT 33u
#define VARNO5_TWEAK_NAME_BYTES 256u

typedef struct varno5_tweak_row varno5_tweak_row;

struct varno5_tweak_row {
    /* Application-name pattern, every byte complemented, ended by a 0 byte
     * (stored as 0). An empty pattern occurs in every name. */
    char name[VARNO5_TWEAK_NAME_BYTES];
    uint64_t id; /* the row's index */
    /* Non-zero when the row applies to the pipeline being created; the
     * create info is the graphics or compute one, by the pipeline's kind.
     * Must not change the pipeline. */
    uint32_t (*match)(struct __vkDevice *device, struct __vkPipeline *pipeline,
                      const void *createInfo);
    /* Runs once after the match, before any stage is compiled; a non-zero
     * result fails the pipeline's creation with it. */
    VkResult (*tweak)(struct __vkDevice *device, struct __vkPipeline *pipeline,
                      const void *createInfo, varno5_tweak_row *rowCopy);
    /* At the end of a successful creation; the result is ignored. */
    VkResult (*collect)(struct __vkDevice *device, struct __vkPipeline *pipeline,
                        varno5_tweak_row *rowCopy);
    /* Before each draw or dispatch with the pipeline bound; drawInfo holds
     * the draw's words (indexed, indirect, 0, firstVertex, vertexCount,
     * firstInstance, instanceCount...). Result ignored. */
    VkResult (*set)(struct __vkCommandBuffer *cb, const uint32_t *drawInfo,
                    varno5_tweak_row *rowCopy);
    /* Before the row copy is freed; result ignored. */
    VkResult (*cleanup)(struct __vkDevice *device, varno5_tweak_row *rowCopy);
    /* 0 when the hook has produced the transfer's destination data itself;
     * any other value lets the transfer run normally. */
    VkResult (*copy)(struct __vkCommandBuffer *cb, struct __vkDevice *device,
                     struct __vkPipeline *pipeline, struct __vkImage *image,
                     struct __vkBuffer *buffer, varno5_tweak_row *rowCopy);
    /* On an occlusion query's per-query record at begin and end; result
     * ignored. */
    VkResult (*mark)(void *queryRecord);
    /* On a storage buffer whose descriptor is emitted for a draw; 0 when
     * handled. */
    VkResult (*write)(struct __vkCommandBuffer *cb, struct __vkBuffer *buffer);
    uint64_t reserved; /* 0 */
};

/* The driver's rows, in row order. */
extern const varno5_tweak_row varno5_tweakTable[VARNO5_TWEAK_ROW_COUNT];

/* Default hooks: every one does nothing and returns 0, except default_copy,
 * which returns VK_ERROR_UNKNOWN (not handled). */
VkResult default_tweak(struct __vkDevice *, struct __vkPipeline *, const void *,
                       varno5_tweak_row *);
VkResult default_collect(struct __vkDevice *, struct __vkPipeline *, varno5_tweak_row *);
VkResult default_set(struct __vkCommandBuffer *, const uint32_t *, varno5_tweak_row *);
VkResult default_cleanup(struct __vkDevice *, varno5_tweak_row *);
VkResult default_copy(struct __vkCommandBuffer *, struct __vkDevice *, struct __vkPipeline *,
                      struct __vkImage *, struct __vkBuffer *, varno5_tweak_row *);
VkResult default_mark(void *);
VkResult default_write(struct __vkCommandBuffer *, struct __vkBuffer *);

/* Selects the rows for the device's application into its chip module.
 * VK_ERROR_OUT_OF_HOST_MEMORY (module unchanged) when the array cannot be
 * allocated. An application without a name selects no row. */
VkResult varno5_tweak_detect(struct __vkDevice *device);
/* Frees the chip module's selected rows (none is fine). */
void varno5_tweak_release(struct __vkDevice *device, struct varno5_chipModule *module);

/* Row selection of a new pipeline whose chip part exists and is zeroed:
 * nothing unless the application id is 50 and rows are selected. Returns
 * VK_SUCCESS, VK_ERROR_OUT_OF_HOST_MEMORY, or a tweak hook's failure (the
 * row copy is then freed). */
VkResult varno5_pip_tweak(struct __vkDevice *device, struct __vkPipeline *pipeline,
                          const void *createInfo);
/* The OR of the link flag words of the stages' modules (0 without any):
 * what graphics pipeline creation hands to the linker. */
uint64_t varno5_tweak_stageLinkFlags(const VkGraphicsPipelineCreateInfo *info);
/* The compute stage module's link flag word (0 without a module). */
uint64_t varno5_tweak_stageLinkFlags(const VkComputePipelineCreateInfo *info);
/* The row copy's collect hook, when the pipeline has one. */
void varno5_tweak_collect(struct __vkDevice *device, struct __vkPipeline *pipeline);
/* The row copy's cleanup hook, then frees the copy (none is fine). */
void varno5_tweak_releaseRow(struct __vkPipeline *pipeline);
/* The set hook of pipeline's row copy (a null pipeline or none: nothing). */
void varno5_tweak_set(struct __vkCommandBuffer *cb, struct __vkPipeline *pipeline,
                      const uint32_t *drawInfo);
/* Before a draw is validated: the set hook of the bound graphics
 * pipeline's row copy with the draw-info words (indexed, indirect, first
 * vertex or vertex offset, vertex or index count, first instance, instance
 * count; an indirect draw's counts are the GPU's, 0 here). */
void varno5_tweak_setDraw(struct __vkCommandBuffer *cb, uint32_t indexed, uint32_t indirect,
                          uint32_t first, uint32_t count, uint32_t firstInstance,
                          uint32_t instanceCount);
/* Before a dispatch is validated: the set hook of the bound compute
 * pipeline's row copy with the dispatch-info words (indirect, countX,
 * countY, countZ, the indirect buffer's handle in words 4-5 and the offset
 * in words 6-7, low word first). */
void varno5_tweak_setDispatch(struct __vkCommandBuffer *cb, uint32_t indirect, uint32_t countX,
                              uint32_t countY, uint32_t countZ, VkBuffer buffer,
                              VkDeviceSize offset);
/* The mark hook of the bound graphics pipeline's row copy. */
void varno5_tweak_mark(struct __vkCommandBuffer *cb, void *queryRecord);

/* Chip slot 45: 1 when the bound graphics pipeline's row copy produced the
 * transfer's data, else 0 (no pipeline, no row copy, hook declined). */
uint32_t varno5_tweakCopy(struct __vkCommandBuffer *cb, struct __vkImage *image,
                          struct __vkBuffer *buffer);
/* Chip slot 46: 1 when the bound graphics pipeline's row copy handled the
 * storage buffer, else 0. */
uint32_t varno5_tweakWrite(struct __vkCommandBuffer *cb, struct __vkBuffer *buffer);

/* Tests: makes rows[0..count) the table that later device creations select
 * from (rows must outlive those devices); NULL restores the driver's own.
 * Process-wide; not exported from the driver. */
void varno5_tweak_useTable(const varno5_tweak_row *rows, uint32_t count);

#endif
