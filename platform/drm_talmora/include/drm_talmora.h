/* libdrm_talmora stand-in: the GPU's DRM buffer-object library.
 *
 * Buffer objects live in memfd files, so a buffer exported as a file
 * descriptor and imported in another process shares the same pages. The
 * tiling record, timestamp and node handles of an object live in a metadata
 * page stored after the buffer bytes of the same file, so every process that
 * imports the object sees them.
 *
 * Functions return 0 or a negative errno unless said otherwise. */
#ifndef DRM_TALMORA_H
#define DRM_TALMORA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct drm_talmora;
struct drm_talmora_bo;

/* Tiling record exchanged with set/get_tiling: 24 bytes. */
struct drm_talmora_bo_tiling {
    uint32_t tiling_mode; /* 1 linear, 2 or 4 tiled */
    uint32_t ts_mode;     /* 0 none, 1 allocated with tile status, 2/3 in use */
    uint32_t compression; /* 0, 1 or 2 */
    uint32_t reserved;
    uint64_t clear_value; /* fast-clear value */
};

/* Creation flags passed by the allocator (meaning is the library's). */
#define DRM_TALMORA_BO_CONTIGUOUS 0x1
#define DRM_TALMORA_BO_CACHED 0x2
#define DRM_TALMORA_BO_SECURE 0x4
#define DRM_TALMORA_BO_COMPOSER 0x8

/* Queries of drm_talmora_bo_query. */
#define DRM_TALMORA_QUERY_POOL 0
#define DRM_TALMORA_QUERY_SIZE 1

/* Opens a device on a render-node fd (the fd stays the caller's). */
int drm_talmora_create(int fd, struct drm_talmora **out_dev);
/* Closes the device; NULL is accepted. Objects must be destroyed first. */
void drm_talmora_close(struct drm_talmora *dev);

/* Creates an object of `size` bytes (> 0). */
int drm_talmora_bo_create(struct drm_talmora *dev, uint32_t flags, uint64_t size,
                          struct drm_talmora_bo **out_bo);
/* The same, with a tile-status buffer attached. */
int drm_talmora_bo_create_with_ts(struct drm_talmora *dev, uint32_t flags, uint64_t size,
                                  struct drm_talmora_bo **out_bo);
/* Wraps an exported fd (dma-buf) in a new object of this process; the fd
 * stays the caller's. */
int drm_talmora_bo_import_from_fd(struct drm_talmora *dev, int fd, struct drm_talmora_bo **out_bo);
/* Exports a new fd (owned by the caller) that names the object. */
int drm_talmora_bo_export_to_fd(struct drm_talmora_bo *bo, int *out_fd);
/* Releases the object and its mapping; NULL is accepted. */
void drm_talmora_bo_destroy(struct drm_talmora_bo *bo);

/* GEM handle of the object (non-zero, unique per device). */
uint32_t drm_talmora_bo_get_handle(const struct drm_talmora_bo *bo);
/* Byte size of the object. */
uint64_t drm_talmora_bo_get_size(const struct drm_talmora_bo *bo);
/* Maps the object shared, read-write; later calls return the same address. */
int drm_talmora_bo_mmap(struct drm_talmora_bo *bo, void **out_addr);

int drm_talmora_bo_set_tiling(struct drm_talmora_bo *bo,
                              const struct drm_talmora_bo_tiling *tiling);
int drm_talmora_bo_get_tiling(struct drm_talmora_bo *bo, struct drm_talmora_bo_tiling *tiling);
/* Advances the object's timestamp; writes the new value when `out` is set. */
int drm_talmora_bo_inc_timestamp(struct drm_talmora_bo *bo, uint64_t *out);
/* DRM_TALMORA_QUERY_POOL: the video-memory pool of the node (0: none; the
 * wrapped-descriptor pool 7 when the GPU library is loaded);
 * DRM_TALMORA_QUERY_SIZE: the byte size. */
int drm_talmora_bo_query(struct drm_talmora_bo *bo, int query, uint64_t *value);
/* GPU node handle of the buffer and of its tile-status buffer (0: none).
 * With the GPU library loaded, each call makes a new GPU node over the
 * object's bytes that the caller owns (released by the GPU's release
 * request); nodes set through the test control are answered as they are. */
int drm_talmora_bo_ref_node(struct drm_talmora_bo *bo, uint32_t *node, uint32_t *ts_node);

#ifdef __cplusplus
}
#endif

#endif
