/* Android gralloc module stand-in: the buffer module and alloc device
 * records a graphics allocator HAL exports. */
#ifndef TLM_HARDWARE_GRALLOC_H
#define TLM_HARDWARE_GRALLOC_H

#include <stddef.h>
#include <stdint.h>

#include <cutils/native_handle.h>
#include <hardware/hardware.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GRALLOC_HARDWARE_MODULE_ID "gralloc"
#define GRALLOC_HARDWARE_GPU0 "gpu0"
#define GRALLOC_HARDWARE_FB0 "fb0"

enum {
    GRALLOC_USAGE_SW_READ_RARELY = 0x00000002,
    GRALLOC_USAGE_SW_READ_OFTEN = 0x00000003,
    GRALLOC_USAGE_SW_READ_MASK = 0x0000000F,
    GRALLOC_USAGE_SW_WRITE_RARELY = 0x00000020,
    GRALLOC_USAGE_SW_WRITE_OFTEN = 0x00000030,
    GRALLOC_USAGE_SW_WRITE_MASK = 0x000000F0,
    GRALLOC_USAGE_HW_TEXTURE = 0x00000100,
    GRALLOC_USAGE_HW_RENDER = 0x00000200,
    GRALLOC_USAGE_HW_2D = 0x00000400,
    GRALLOC_USAGE_HW_COMPOSER = 0x00000800,
    GRALLOC_USAGE_HW_FB = 0x00001000,
    GRALLOC_USAGE_EXTERNAL_DISP = 0x00002000,
    GRALLOC_USAGE_PROTECTED = 0x00004000,
};

/* Android HAL pixel formats used by allocators. */
enum {
    HAL_PIXEL_FORMAT_RGBA_8888 = 1,
    HAL_PIXEL_FORMAT_RGBX_8888 = 2,
    HAL_PIXEL_FORMAT_RGB_888 = 3,
    HAL_PIXEL_FORMAT_RGB_565 = 4,
    HAL_PIXEL_FORMAT_BGRA_8888 = 5,
    HAL_PIXEL_FORMAT_YCBCR_422_SP = 16,
    HAL_PIXEL_FORMAT_YCRCB_420_SP = 17,
    HAL_PIXEL_FORMAT_YCBCR_422_I = 20,
    HAL_PIXEL_FORMAT_RGBA_FP16 = 22,
    HAL_PIXEL_FORMAT_RAW16 = 32,
    HAL_PIXEL_FORMAT_BLOB = 33,
    HAL_PIXEL_FORMAT_IMPLEMENTATION_DEFINED = 34,
    HAL_PIXEL_FORMAT_YCBCR_420_888 = 35,
    HAL_PIXEL_FORMAT_YCBCR_422_888 = 39,
    HAL_PIXEL_FORMAT_RGBA_1010102 = 43,
    HAL_PIXEL_FORMAT_R_8 = 56,
    HAL_PIXEL_FORMAT_Y8 = 0x20203859,
    HAL_PIXEL_FORMAT_Y16 = 0x20363159,
    HAL_PIXEL_FORMAT_YV12 = 0x32315659,
};

/* Plane description filled by lock_ycbcr. */
struct android_ycbcr {
    void *y;
    void *cb;
    void *cr;
    size_t ystride;     /* bytes per luma row */
    size_t cstride;     /* bytes per chroma row */
    size_t chroma_step; /* bytes between chroma samples of a row */
    uint32_t reserved[8];
};

typedef struct gralloc_module_t {
    struct hw_module_t common;
    /* Makes `handle` usable in this process (imports it when foreign). */
    int (*registerBuffer)(const struct gralloc_module_t *module, buffer_handle_t handle);
    /* Drops this process's registration. */
    int (*unregisterBuffer)(const struct gralloc_module_t *module, buffer_handle_t handle);
    /* Locks for `usage`; *vaddr is the CPU address (NULL for GPU-only usage). */
    int (*lock)(const struct gralloc_module_t *module, buffer_handle_t handle, int usage, int l,
                int t, int w, int h, void **vaddr);
    /* Ends one lock. */
    int (*unlock)(const struct gralloc_module_t *module, buffer_handle_t handle);
    /* Module-specific operations. */
    int (*perform)(const struct gralloc_module_t *module, int operation, ...);
    /* Locks a YUV buffer and describes its planes. */
    int (*lock_ycbcr)(const struct gralloc_module_t *module, buffer_handle_t handle, int usage,
                      int l, int t, int w, int h, struct android_ycbcr *ycbcr);
    int (*lockAsync)(const struct gralloc_module_t *module, buffer_handle_t handle, int usage,
                     int l, int t, int w, int h, void **vaddr, int fenceFd);
    int (*unlockAsync)(const struct gralloc_module_t *module, buffer_handle_t handle, int *fenceFd);
    int (*lockAsync_ycbcr)(const struct gralloc_module_t *module, buffer_handle_t handle, int usage,
                           int l, int t, int w, int h, struct android_ycbcr *ycbcr, int fenceFd);
    /* Fds and ints needed to send `handle` to another process. */
    int (*getTransportSize)(const struct gralloc_module_t *module, buffer_handle_t handle,
                            uint32_t *outNumFds, uint32_t *outNumInts);
    /* 0 when `handle` is large enough for the description, else non-zero. */
    int (*validateBufferSize)(const struct gralloc_module_t *module, buffer_handle_t handle,
                              uint32_t w, uint32_t h, int32_t format, int usage, uint32_t stride);
    void *reserved_proc[1];
} gralloc_module_t;

typedef struct alloc_device_t {
    struct hw_device_t common;
    /* Allocates a buffer; 0 with *handle and *stride (pixels), or -errno. */
    int (*alloc)(struct alloc_device_t *dev, int w, int h, int format, int usage,
                 buffer_handle_t *handle, int *stride);
    /* Frees a buffer made by alloc. */
    int (*free)(struct alloc_device_t *dev, buffer_handle_t handle);
    void (*dump)(struct alloc_device_t *dev, char *buff, int buff_len);
    void *reserved_proc[7];
} alloc_device_t;

#ifdef __cplusplus
}
#endif

#endif
