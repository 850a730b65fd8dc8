/* Buffers of the display-unit back end: the allocator interface over the
 * dma-buf heaps, its buffer record and the warp-coordinate file reader. */
#ifndef K2D_DMABUF_H
#define K2D_DMABUF_H

#include <stdint.h>

#include "k2d.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The priv record of a k2d_buf. */
typedef struct {
    uint64_t paddr;
    void *vaddr;
    uint64_t length; /* mapped bytes */
    uint64_t reserved;
    int fd;        /* dma-buf descriptor; -1 for a wrapped foreign descriptor */
    int cacheable; /* from the cached heap */
} k2d_dmabuf;

typedef struct {
    uint64_t pool_limit;      /* bytes */
    const uint64_t *prealloc; /* zero-terminated sizes, or NULL */
    int cacheable;
} k2d_allocator_config;

/* Every operation takes the interface descriptor (the uncached heap) first. */
typedef struct {
    int fd;                                             /* -1 until opened */
    int (*open)(const k2d_allocator_config *config);    /* returns the descriptor or -1 */
    int (*close)(int fd);                               /* closes both heaps */
    k2d_buf *(*alloc)(int fd, int size, int cacheable); /* null on failure */
    k2d_buf *(*alloc_from_fd)(int fd, int dmabuf_fd);   /* caller keeps dmabuf_fd */
    k2d_buf *(*alloc_from_virt_addr)(int fd, void *vaddr, int size); /* not supported */
    int (*free)(int fd, k2d_buf *buf);                               /* must release the record */
    int (*export_fd)(int fd, k2d_buf *buf); /* the record's own descriptor */
    int (*is_cacheable)(int fd, k2d_buf *buf);
} k2d_allocator_interface;

extern k2d_allocator_interface k2d_allocator_interface_instance;
k2d_allocator_interface *k2d_allocator_interface_get_instance(void);
void k2d_allocator_init(void);
void k2d_allocator_close(void);

int k2d_get_warp_coordinates_from_rwm_file(void *handle, const char *path, k2d_buf *buf,
                                           k2d_warp_coordinates *coords);

#ifdef __cplusplus
}
#endif

#endif
