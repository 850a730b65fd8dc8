/* Compute-blit programs: the program slot of a kernel, compiled from the
 * kernel library on first use (and, on chips that compile image formats
 * into programs, again whenever they change), and the words that launch
 * it. */
#ifndef VARNO5_BLIT_KERNEL_PROG_H
#define VARNO5_BLIT_KERNEL_PROG_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "gpu_hw.h"
#include "tsc_pipeline.h"
#include "varno5_blit_kernel.h"
#include "varno5_chip.h"

struct __vkDevice;
struct __vkCommandBuffer;
struct __vkTransferLocation;

/* The image-format list given to the decoder (48 bytes): the count is its
 * fifth word, the entries (16 bytes each) its last field. */
typedef struct varno5_blitFormatList {
    uint32_t reserved0[4];
    uint32_t count;
    uint32_t reserved1[5];
    const uint32_t (*entries)[4];
} varno5_blitFormatList;

/* The library's resource layout as the linker reads it: one set of the 28
 * binding records. */
extern const tscRES_SET varno5_blitKernelSet;
extern const tscResLayout varno5_blitKernelResLayout;

/* The ready program of slot kernel, or NULL (a kernel outside the table, a failed
 * decode or link, no memory, a format without a compiler code). The caller
 * holds the slot's mutex unless the chip compiles once (feature 0x22d.7),
 * in which case this takes the mutex for the first compilation itself.
 * With the formats compiled in, the slot is rebuilt when they change and
 * the old program is retired to the device's list; the program's use by
 * cb is recorded so the list frees it after the last submission. On the
 * chip model VARNO5_BLIT_REBUILD_CHIP_MODEL the word-copy and part-split
 * kernels (4 and 29) are rebuilt at every use outside vkCmdBlitImage (cb's
 * blitInProgress clear), even with unchanged formats. */
#define VARNO5_BLIT_REBUILD_CHIP_MODEL QX_CHIP_MODEL_V7
varno5_computeBlitSlot *varno5_GetComputeBlitProg(struct __vkDevice *device,
                                                  struct __vkCommandBuffer *cb, uint32_t kernel,
                                                  const struct __vkTransferLocation *src,
                                                  const struct __vkTransferLocation *dst,
                                                  varno5_blitParams *params, VkFilter filter);

/* The format list a call compiles into kernel's program: count entries. */
uint32_t varno5_blitProgramFormats(uint32_t kernel, const varno5_blitParams *params,
                                   uint32_t entries[VARNO5_BLIT_FORMAT_ENTRIES][4],
                                   uint32_t *count);

/* Words of one launch of the slot's program over params' destination
 * extent; the cursor is advanced past them. */
void varno5_triggerComputeShader(struct __vkDevice *device, uint32_t **cursor,
                                 const varno5_computeBlitSlot *slot,
                                 const varno5_blitParams *params);

/* The value of the launch register (HW_SH_LAUNCH) that runs a program. */
#define VARNO5_COMPUTE_LAUNCH_VALUE HW_SH_LAUNCH_GO

#endif
