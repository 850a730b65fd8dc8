/* Dispatches (chip slots 19 and 20). Dispatch validation binds the compute
 * pipeline's program variant and state and writes the compute configuration
 * registers; the dispatch words follow and the whole staging array moves
 * into the state buffer in one reservation. (Indirect draws are draws:
 * varno5_draw.h.) */
#ifndef VARNO5_DISPATCH_H
#define VARNO5_DISPATCH_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "tsc_pipeline.h"
#include "varno5_cmd.h"

struct __vkCommandBuffer;
struct __vkDevice;

/* The words that start a dispatch: the launch register's value and the
 * indirect dispatch command. */
#define VARNO5_DISPATCH_KICKOFF HW_SH_LAUNCH_GO
#define VARNO5_DISPATCH_INDIRECT HW_CMD_DISPATCH_INDIRECT_HEADER

#ifdef __cplusplus
extern "C" {
#endif

/* Workgroup reshaping of a square dispatch of 1x1x1 workgroups: the side
 * d of the d x d workgroup that replaces d x d groups. d = 1 (no
 * reshaping) below 5 groups, 5 for 5, else the smallest divisor of the
 * count from 3 up to half of it, or the count itself for a prime; a d
 * whose workgroup would pass maxSize (per dimension) or maxInvocations is
 * not taken (1). */
uint32_t varno5_reshapeSide(uint32_t count, uint32_t maxSize, uint32_t maxInvocations);

/* The ten compute configuration words of a program with workgroup size
 * size (after any reshaping) on a chip row with coreMask and the chip
 * record's thread count N (u32 at byte 0x2C of the row). */
void varno5_emitComputeConfig(const struct qxsCHIP_FEATURE_RECORD *row, uint32_t coreMask,
                              const tscCOMPUTE_PROGRAM *program, const uint32_t size[3],
                              varno5_words *w);

/* Chip slots 19 and 20. */
VkResult varno5_dispatch(struct __vkCommandBuffer *cb, uint32_t baseX, uint32_t baseY,
                         uint32_t baseZ, uint32_t countX, uint32_t countY, uint32_t countZ);
VkResult varno5_dispatchIndirect(struct __vkCommandBuffer *cb, VkBuffer buffer,
                                 VkDeviceSize offset);

/* Dispatch validation with the workgroup size in force (after any
 * reshaping): stages the compute pipeline's state; VK_SUCCESS or the first
 * failure. */
VkResult varno5_compute_validate(struct __vkCommandBuffer *cb, const uint32_t size[3]);
/* A fresh, zeroed block of bytes (rounded up to 16) in the command
 * buffer's bank of GPU memory, kept until the command buffer is reset or
 * freed: its CPU view and GPU address. VK_ERROR_INCOMPATIBLE_DRIVER for
 * more than a bank holds; allocation and mapping errors. */
VkResult varno5_commandBufferBlock(struct __vkCommandBuffer *cb, uint32_t bytes, uint8_t **cpu,
                                   uint32_t *gpu);

#ifdef __cplusplus
}
#endif

#endif
