/* libKAL: the services of the GPU blit back end beyond drawing: video
 * memory buffers for clients, cache maintenance, native fences fired by
 * scheduled events, the chip identity, and the 2D engine's dither, YUV
 * colour mode.
 *
 * Every call is logged as a text line and can be scripted to fail by name
 * (kal_2d_testctl.h); kal_blit_testctl.h reads what was scheduled. */
#ifndef KAL_BLIT_H
#define KAL_BLIT_H

#include <stddef.h>
#include <stdint.h>

#include "kal_2d.h"
#include "kal_gpu.h"
#include "kal_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates *size bytes of video memory (rounded up; the rounded size is
 * returned in *size) for a user-space client. cacheable is 0 or 1.
 * *physical is the CPU physical address of the block (the GPU address plus
 * the base address of qxoHAL_GetBaseAddr), *logical its CPU mapping,
 * *node the handle that the calls below take. */
qxeSTATUS qxoHAL_AllocateVideoMemory(qxoOS os, int32_t userSpace, int32_t cacheable, uint64_t *size,
                                     uint32_t *physical, void **logical, uint64_t *node);
/* Frees a block of qxoHAL_AllocateVideoMemory. */
qxeSTATUS qxoHAL_FreeVideoMemory(qxoOS os, uint64_t node);
/* Flags of qxoHAL_ExportVideoMemory: the descriptor maps read and write
 * (the only sharing offered). */
#define qxVIDMEM_EXPORT_READ_WRITE 2u
/* A new file descriptor (the caller closes it) of the block's memory file:
 * mapping it shows the same bytes as *logical and the GPU address, in this
 * or another process. Other flags are qxSTATUS_INVALID_ARGUMENT, a node
 * that is not live qxSTATUS_INVALID_OBJECT; *fd is -1 on failure. */
qxeSTATUS qxoHAL_ExportVideoMemory(qxoOS os, uint32_t node, uint32_t flags, int32_t *fd);

/* Cache clean (write dirty lines back) of bytes at logical inside block
 * node, beside qxoOS_CacheFlush and qxoOS_CacheInvalidate of kal_gpu.h. The
 * simulated GPU is coherent with the host, so only the arguments are checked
 * (a range outside the block is qxSTATUS_INVALID_ARGUMENT). */
qxeSTATUS qxoOS_CacheClean(qxoOS os, uint32_t node, void *logical, uint32_t bytes);

/* A native fence: an eventfd-style descriptor (the caller closes it) that
 * becomes readable when the GPU reaches an event that sets signal, or, for
 * a signal of qxoOS_CreateSignal, when the signal is set (at once when it
 * is set already); qxoOS_WaitNativeFence of kal_gpu.h waits for it. */
qxeSTATUS qxoOS_CreateNativeFence(qxoOS os, qxSIGNAL signal, int32_t *fd);

/* Bytes of an event record of qxoHAL_ScheduleEvent. */
#define qxEVENT_RECORD_BYTES 384u
/* Command word (u32 at byte 0) of an event that sets a signal; the signal
 * is the u64 at byte 40, the process id the u32 at byte 56. */
#define qxEVENT_SIGNAL 21u

/* Queues an event record (qxEVENT_RECORD_BYTES, kept as given) behind the
 * work recorded so far; the next qxoHAL_Commit reaches it: a qxEVENT_SIGNAL
 * event sets its signal and fires the native fences made on it. */
qxeSTATUS qxoHAL_ScheduleEvent(qxoHAL hal, const void *record, uint32_t bytes);

/* Chip model and revision of the core the calling thread addresses. */
qxeSTATUS qxoHAL_QueryChipIdentity(qxoHAL hal, uint32_t *model, uint32_t *revision);

/* Dithering of the 2D engine's output (0 off, 1 on). */
qxeSTATUS qxo2D_EnableDither(qxo2D engine, int32_t enable);
/* YUV colour mode of the 2D engine's YUV reads (kal_2d_values.h):
 * qx2D_YUV_BT601 0 or qx2D_YUV_BT709 1. */
qxeSTATUS qxo2D_SetYUVColorMode(qxo2D engine, uint32_t mode);
#ifdef __cplusplus
}
#endif

#endif
