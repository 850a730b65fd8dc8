/* libKAL: device control to the kernel GPU driver, and the OS services that
 * the Vulkan driver uses beside it (mutexes, signals, process and system
 * queries).
 *
 * Behind device control the stand-in runs a simulated GPU (kal_gpu_testctl.h
 * configures and inspects it). */
#ifndef KAL_GPU_H
#define KAL_GPU_H

#include <stddef.h>
#include <stdint.h>

#include "kal_os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Command code of qxoOS_DeviceControl that carries a driver request. */
#define qxIOCTL_DRIVER 30000u

/* Hardware types of a request. */
#define qxHARDWARE_3D 2u
#define qxHARDWARE_2D 3u

/* Request commands (u32 at byte 0 of the request block). */
#define qxHAL_GET_GPU_LIST 0u
#define qxHAL_QUERY_DRIVER 1u /* is the kernel driver there: no reply fields */
#define qxHAL_QUERY_CHIP_IDENTITY 2u
#define qxHAL_QUERY_CHIP_CONFIG 3u
#define qxHAL_ALLOCATE_VIDMEM 6u
#define qxHAL_WRAP_USER_MEMORY 7u
#define qxHAL_RELEASE_VIDMEM 8u
#define qxHAL_LOCK_VIDMEM 9u
#define qxHAL_UNLOCK_VIDMEM 10u
#define qxHAL_BOTTOM_HALF_UNLOCK 11u
#define qxHAL_ATTACH 15u
#define qxHAL_DETACH 16u
#define qxHAL_EVENT_COMMIT 17u
#define qxHAL_COMMIT 18u
#define qxHAL_APP_SETTING 19u
#define qxHAL_QUERY_CORE_RECORDS 0x20u
#define qxHAL_EXPORT_VIDMEM_FD 40u
#define qxHAL_NAME_VIDMEM 42u
#define qxHAL_COMMIT_BRACKET 43u

/* The first 40 bytes of every request block; the command's own fields
 * follow at byte 40 and up. */
typedef struct qxsHAL_INTERFACE_HEADER {
    uint32_t command;      /* 0 */
    uint32_t hardwareType; /* 4: qxHARDWARE_3D or qxHARDWARE_2D */
    uint32_t reserved0;    /* 8 */
    uint32_t coreIndex;    /* 12 */
    int32_t status;        /* 16: the kernel driver's status of this request */
    uint32_t engineCode;   /* 20 */
    uint32_t fixedFlag;    /* 24: always 1 */
    uint32_t commitFlag;   /* 28 */
    uint64_t context;      /* 32: kernel context of the requesting device */
} qxsHAL_INTERFACE_HEADER;

#ifdef __cplusplus
static_assert(sizeof(qxsHAL_INTERFACE_HEADER) == 40, "request header is 40 bytes");
#else
_Static_assert(sizeof(qxsHAL_INTERFACE_HEADER) == 40, "request header is 40 bytes");
#endif

/* Largest request or reply the driver exchanges, in bytes. */
#define qxHAL_MAX_REQUEST_BYTES 4096u

/* Sends one request to the kernel GPU driver. code must be qxIOCTL_DRIVER;
 * in holds inSize bytes (at least the 40-byte header), out receives outSize
 * bytes of reply (in and out may be the same block). The result is the
 * transport's status; the request's own status is the header's status
 * field of the reply. */
qxeSTATUS qxoOS_DeviceControl(qxoOS os, uint32_t code, void *in, uint32_t inSize, void *out,
                              uint32_t outSize);

/* Mutexes (non-recursive). timeout is in milliseconds, qxINFINITE waits
 * without limit; a wait that runs out returns qxSTATUS_TIMEOUT. */
typedef void *qxMUTEX;
#define qxINFINITE 0xFFFFFFFFu
#define qxSTATUS_TIMEOUT (-8)
/* The device faulted on work it was given: commits and waits fail until
 * the device is reset. */
#define qxSTATUS_DEVICE_FAULT (-21)
qxeSTATUS qxoOS_CreateMutex(qxoOS os, qxMUTEX *mutex);
qxeSTATUS qxoOS_DeleteMutex(qxoOS os, qxMUTEX mutex);
qxeSTATUS qxoOS_AcquireMutex(qxoOS os, qxMUTEX mutex, uint32_t timeout);
qxeSTATUS qxoOS_ReleaseMutex(qxoOS os, qxMUTEX mutex);

/* Signals: events that are set with qxoOS_Signal and waited on. A manual
 * reset signal stays set until cleared; an automatic one clears when a wait
 * returns. */
typedef void *qxSIGNAL;
qxeSTATUS qxoOS_CreateSignal(qxoOS os, int manualReset, qxSIGNAL *signal);
qxeSTATUS qxoOS_DestroySignal(qxoOS os, qxSIGNAL signal);
qxeSTATUS qxoOS_Signal(qxoOS os, qxSIGNAL signal, int state);
qxeSTATUS qxoOS_WaitSignal(qxoOS os, qxSIGNAL signal, uint32_t timeout);

/* Native fences (made by qxoOS_CreateNativeFence of kal_blit.h): a
 * descriptor that polls readable once its signal has been set, and stays
 * so, like a sync file. Waits up to timeout milliseconds (qxINFINITE: no
 * limit): qxSTATUS_OK when signalled, qxSTATUS_TIMEOUT, or
 * qxSTATUS_INVALID_ARGUMENT for a descriptor that is not open. Under the
 * virtual clock a timed wait looks once and advances the clock by its
 * timeout when the fence is not signalled. */
qxeSTATUS qxoOS_WaitNativeFence(qxoOS os, int32_t fd, uint32_t timeout);

/* Sleeps the calling thread for milliseconds; under the virtual clock it
 * advances the clock instead. */
qxeSTATUS qxoOS_Delay(qxoOS os, uint32_t milliseconds);

/* Shared memory: zeroed host memory that the kernel GPU driver reads as
 * well (event records and other records the driver hands over by
 * address). */
qxeSTATUS qxoOS_AllocateSharedMemory(qxoOS os, size_t bytes, void **memory);
qxeSTATUS qxoOS_FreeSharedMemory(qxoOS os, void *memory);

/* Name of the running process (its command name), truncated to size bytes
 * including the terminator. */
qxeSTATUS qxoOS_QueryCurrentProcessName(char *name, size_t size);

/* Physical memory of the system in bytes. */
qxeSTATUS qxoOS_GetPhysicalSystemMemorySize(uint64_t *size);

/* Physical address map between the CPU and the GPU. qxoHAL_GetBaseAddr
 * reports the CPU physical address at which the GPU's view of system memory
 * starts; qxoOS_CPUPhysicalToGPUPhysical turns a CPU physical address
 * (relative to that base) into the address the GPU uses for it. */
qxeSTATUS qxoHAL_GetBaseAddr(qxoOS os, uint64_t *baseAddress);
qxeSTATUS qxoOS_CPUPhysicalToGPUPhysical(qxoOS os, uint64_t cpuPhysical, uint64_t *gpuPhysical);

/* Cache maintenance of bytes of a locked node's memory at logical (its CPU
 * mapping): write back (flush) or drop (invalidate) the CPU's cached lines. */
qxeSTATUS qxoOS_CacheFlush(qxoOS os, uint32_t node, void *logical, uint32_t bytes);
qxeSTATUS qxoOS_CacheInvalidate(qxoOS os, uint32_t node, void *logical, uint32_t bytes);

#ifdef __cplusplus
}
#endif

#endif
