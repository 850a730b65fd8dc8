/* Android hardware-buffer stand-in (libnativewindow's AHardwareBuffer
 * functions): buffers allocated through the allocator HAL module's alloc
 * device, with a reference count per buffer.
 *
 * Functions return 0 or a negative errno. */
#ifndef TLM_ANDROID_HARDWARE_BUFFER_H
#define TLM_ANDROID_HARDWARE_BUFFER_H

#include <stdint.h>

#include <cutils/native_handle.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AHardwareBuffer AHardwareBuffer;

/* Buffer description; stride is in pixels and written by describe. */
typedef struct AHardwareBuffer_Desc {
    uint32_t width;
    uint32_t height;
    uint32_t layers;
    uint32_t format; /* hardware-buffer format, equal to the HAL pixel format */
    uint64_t usage;  /* hardware-buffer usage, passed to the allocator as gralloc usage */
    uint32_t stride;
    uint32_t rfu0;
    uint64_t rfu1;
} AHardwareBuffer_Desc;

/* Formats and usage bits with a name the system uses. */
#define AHARDWAREBUFFER_FORMAT_R8G8B8A8_UNORM 1
#define AHARDWAREBUFFER_FORMAT_BLOB 33
#define AHARDWAREBUFFER_USAGE_CPU_READ_OFTEN 0x3ull
#define AHARDWAREBUFFER_USAGE_CPU_WRITE_OFTEN 0x30ull
#define AHARDWAREBUFFER_USAGE_GPU_SAMPLED_IMAGE 0x100ull
#define AHARDWAREBUFFER_USAGE_GPU_COLOR_OUTPUT 0x200ull
#define AHARDWAREBUFFER_USAGE_GPU_DATA_BUFFER 0x1000000ull

/* New buffer with one reference: 0, -22 for a bad description (zero size,
 * usage beyond 32 bits), -12, or the allocator's error. */
int AHardwareBuffer_allocate(const AHardwareBuffer_Desc *desc, AHardwareBuffer **outBuffer);
/* Adds a reference; NULL is ignored. */
void AHardwareBuffer_acquire(AHardwareBuffer *buffer);
/* Drops a reference; the last one frees the allocator's buffer. NULL is
 * ignored. */
void AHardwareBuffer_release(AHardwareBuffer *buffer);
/* Writes the buffer's description (stride in pixels). */
void AHardwareBuffer_describe(const AHardwareBuffer *buffer, AHardwareBuffer_Desc *outDesc);
/* The allocator's native handle of the buffer, or NULL for NULL. */
const native_handle_t *AHardwareBuffer_getNativeHandle(const AHardwareBuffer *buffer);

#ifdef __cplusplus
}
#endif

#endif
