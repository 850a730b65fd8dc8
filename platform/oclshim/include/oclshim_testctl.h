/* Test control of the OpenCL interposer (liboclshim), preloaded ahead of the
 * ICD loader so that the product's OpenCL calls run on pocl:
 * - clGetDeviceIDs for CL_DEVICE_TYPE_GPU answers with pocl's device when
 *   the platform has no GPU;
 * - clCreateBuffer with the GPU driver's flag bits 0x30000000 takes the host
 *   pointer as a 32-bit physical address (the display-driver stand-in's
 *   physical addresses are host addresses) and wraps it with
 *   CL_MEM_USE_HOST_PTR;
 * - fopen of paths under /data/ is redirected under $TLM_FAKE_ROOT when that
 *   variable is set;
 * - program builds, binary loads and kernel enqueues are counted and logged. */
#ifndef OCLSHIM_TESTCTL_H
#define OCLSHIM_TESTCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char kernel[64];
    size_t global[2];
    size_t local[2];
    uint32_t vtile; /* the kernel's last integer argument */
} oclshim_enqueue;

void oclshim_reset(void);
size_t oclshim_builds(void);          /* clBuildProgram calls */
size_t oclshim_source_programs(void); /* clCreateProgramWithSource calls */
size_t oclshim_binary_programs(void); /* clCreateProgramWithBinary calls */
size_t oclshim_enqueue_count(void);
int oclshim_enqueue_get(size_t i, oclshim_enqueue *out);
/* Fail the Nth clGetProgramInfo(CL_PROGRAM_BINARY_SIZES) from now. */
void oclshim_fail_binary_query(unsigned nth);
/* Live OpenCL objects created through the interposer and not yet released
 * (contexts, queues, programs, kernels, buffers). */
long oclshim_live_objects(void);

#ifdef __cplusplus
}
#endif

#endif
