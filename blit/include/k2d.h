/* The k2d 2D blit interface: records, enumerations and calls shared by both
 * back ends (libblitdisp on the display unit, libblitgpu on the GPU 2D core).
 * Results: 0 success, -1 failure, 1 "not supported". */
#ifndef K2D_H
#define K2D_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    K2D_RGB565 = 0,
    K2D_RGBA8888 = 1,
    K2D_RGBX8888 = 2,
    K2D_BGRA8888 = 3,
    K2D_BGRX8888 = 4,
    K2D_BGR565 = 5,
    K2D_ARGB8888 = 6,
    K2D_ABGR8888 = 7,
    K2D_XRGB8888 = 8,
    K2D_XBGR8888 = 9,
    K2D_RGB888 = 10,
    K2D_BGR888 = 11,
    K2D_RGBA5551 = 12,
    K2D_RGBX5551 = 13,
    K2D_BGRA5551 = 14,
    K2D_BGRX5551 = 15,
    K2D_RGBA1010102 = 16,
    K2D_RESERVED_17 = 17,
    K2D_GRAY10 = 18,
    K2D_GRAY8 = 19,
    K2D_NV12 = 20,
    K2D_I420 = 21,
    K2D_YV12 = 22,
    K2D_NV21 = 23,
    K2D_YUYV = 24,
    K2D_YVYU = 25,
    K2D_UYVY = 26,
    K2D_VYUY = 27,
    K2D_NV16 = 28,
    K2D_NV61 = 29,
} k2d_format;

typedef enum {
    K2D_ZERO = 0,
    K2D_ONE = 1,
    K2D_SRC_ALPHA = 2,
    K2D_ONE_MINUS_SRC_ALPHA = 3,
    K2D_DST_ALPHA = 4,
    K2D_ONE_MINUS_DST_ALPHA = 5,
    K2D_PRE_MULTIPLIED_ALPHA = 0x10,
} k2d_blend_func;

typedef enum {
    K2D_BLEND = 0,
    K2D_DITHER = 1,
    K2D_GLOBAL_ALPHA = 2,
    K2D_BLEND_DIM = 3,
    K2D_BLUR_FILTER = 4,
    K2D_YUV_BT_601 = 5,
    K2D_YUV_BT_709 = 6,
    K2D_YUV_DPU_DEFAULT = 7,
    K2D_CAP_RESERVED_8 = 8,
    K2D_WARPING = 9,
} k2d_cap_mode;

typedef enum {
    K2D_HARDWARE_2D = 0,
    K2D_HARDWARE_DPU = 2,
} k2d_hardware_type;

typedef enum {
    K2D_CACHE_CLEAN = 0,
    K2D_CACHE_FLUSH = 1,
    K2D_CACHE_INVALIDATE = 2,
} k2d_cache_mode;

typedef enum {
    K2D_LINEAR = 0x1,
    K2D_TILED = 0x2,
    K2D_SUPER_TILED = 0x4,
    K2D_DECODER_TILED = 0x8,
    K2D_DECODER_INTERLACED = 0x10,
    K2D_TILE_STATUS = 0x20,
    K2D_DECODER_TILED_10BIT = 0x40,
} k2d_tiling;

typedef enum {
    K2D_ROTATION_0 = 0,
    K2D_ROTATION_90 = 1,
    K2D_ROTATION_180 = 2,
    K2D_ROTATION_270 = 3,
    K2D_FLIP_H = 4,
    K2D_FLIP_V = 5,
} k2d_rotation;

typedef enum {
    K2D_FEATURE_0 = 0,
    K2D_FEATURE_1 = 1,
    K2D_FEATURE_2 = 2,
    K2D_FEATURE_3 = 3,
    K2D_FEATURE_4 = 4,
    K2D_FEATURE_5 = 5,
    K2D_WARP_DEWARP = 6,
} k2d_feature;

enum {
    K2D_WARP_MAP_DPNT = 1,
    K2D_WARP_MAP_DDPNT = 2,
};

/* One image and one rectangle in it; right and bottom are exclusive. */
typedef struct {
    uint32_t format;    /* k2d_format */
    uint64_t planes[3]; /* device (physical) addresses of planes 0..2 */
    int32_t left, top, right, bottom;
    int32_t stride;        /* row pitch of plane 0, in pixels */
    int32_t width, height; /* image size, in pixels */
    uint32_t blend_func;   /* k2d_blend_func factor, | K2D_PRE_MULTIPLIED_ALPHA */
    int32_t global_alpha;  /* 0..255, used with K2D_GLOBAL_ALPHA */
    uint32_t clear_color;  /* 0xAABBGGRR as stored (byte 0 red) */
    uint32_t rotation;     /* k2d_rotation */
} k2d_surface;

/* A surface with the tiling and tile-status fields of tiled sources. The
 * reserved words are copied with the surface and never interpreted. */
typedef struct {
    k2d_surface base;
    uint32_t tiling; /* k2d_tiling bits */
    uint32_t tile_status_buffer;
    uint32_t reserved0;
    uint32_t tile_status_value;
    uint32_t reserved1[8];
    uint64_t reserved2;
} k2d_surfaceEx;

/* An element of the GPU back end's multi-source list (k2d_multi_blit takes
 * an array of pointers to these, passed as k2d_surfaceEx **). */
typedef struct {
    k2d_surface source;
    k2d_surface target;
} k2d_blit_pair;

/* A buffer: the back end's private record, the CPU mapping, the device
 * address and the size in bytes. */
typedef struct {
    void *priv;
    void *vaddr;
    uint64_t paddr;
    int32_t size;
} k2d_buf;

/* Warp coordinates of the display-unit back end. */
typedef struct {
    uint64_t address;
    uint32_t map_kind; /* 0, K2D_WARP_MAP_DPNT, K2D_WARP_MAP_DDPNT */
    uint32_t bits_per_point;
    uint32_t width;
    uint32_t height;
    uint32_t start[6];
} k2d_warp_coordinates;

/* A pointer to "\n", NUL, then the library's version banner. */
extern const char *_K2D_VERSION;

int k2d_open(void **handle);
int k2d_close(void *handle);
int k2d_make_current(void *handle, int type);
int k2d_query_hardware(void *handle, int type, int *available);
int k2d_query_feature(void *handle, int feature, int *available);
int k2d_query_cap(void *handle, int cap, int *enabled);
int k2d_enable(void *handle, int cap);
int k2d_disable(void *handle, int cap);
int k2d_set_clipping(void *handle, int left, int top, int right, int bottom);
int k2d_clear(void *handle, k2d_surface *area);
int k2d_blit(void *handle, k2d_surface *src, k2d_surface *dst);
int k2d_blitEx(void *handle, k2d_surfaceEx *src, k2d_surfaceEx *dst);
int k2d_blit_dmabuf(void *handle, int src_fd, int dst_fd, k2d_surface *src, k2d_surface *dst);
int k2d_multi_blit(void *handle, k2d_surfaceEx **srcs, int count);
int k2d_copy(void *handle, k2d_buf *dst, k2d_buf *src, int len);
int k2d_flush(void *handle);
int k2d_finish(void *handle);
k2d_buf *k2d_alloc(int size, int cacheable);
int k2d_free(k2d_buf *buf);
int k2d_cache_op(k2d_buf *buf, int mode);
int k2d_buf_export_fd(k2d_buf *buf);
int k2d_create_fence_fd(void *handle);
int k2d_set_warp_coordinates(void *handle, k2d_warp_coordinates *coords);
int isOCLEnabled(void);

/* Display-unit back end only. */
int k2d_set_csc_matrix(void *handle, const int *matrix);
int k2d_two_blit(void *handle, k2d_surface *src, k2d_surface *secSrc, k2d_surface *dst);
k2d_buf *k2d_buf_from_fd(int fd);
k2d_buf *k2d_buf_from_virt_addr(void *vaddr, int size);

#ifdef __cplusplus
}
#endif

#endif
