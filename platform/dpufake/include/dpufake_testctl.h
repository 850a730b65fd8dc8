/* Test control of the display-driver stand-in (libdpufake), an interposer
 * that tests preload so that libdrm's open/ioctl/close on /dev/dri/renderD*
 * reach it. It answers DRM_IOCTL_VERSION and the display driver's private
 * requests (blit, wait, query, buffer sync), logs every request, and runs
 * each blit pass on host memory (see dpufake_exec.h for the executor's
 * contract).
 *
 * Default nodes: renderD128 is another driver ("vgem"), renderD129 the
 * display driver ("kora-drm"), renderD130 and above fail to open (ENOENT).
 * "Physical" addresses are host addresses below 4 GiB handed out by
 * dpufake_alloc; a pass that touches anything else fails with EFAULT. */
#ifndef DPUFAKE_TESTCTL_H
#define DPUFAKE_TESTCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DPUFAKE_MAX_WORDS 256
#define DPUFAKE_JOB_BYTES 52

typedef struct {
    uint32_t words[DPUFAKE_MAX_WORDS];
    uint32_t count;
    uint8_t job[DPUFAKE_JOB_BYTES];
    uint32_t unit;   /* the job description's unit index */
    int result;      /* what the request returned (0 or -1) */
    int err;         /* errno of a failed request */
    uint32_t passes; /* passes executed (one per start of the engine) */
} dpufake_blit;

/* Back to the default nodes, one unit, execution on; logs emptied. Memory
 * from dpufake_alloc stays. */
void dpufake_reset(void);
/* The driver's answer to the unit-count query (0..3 for tests). */
void dpufake_set_units(int units);
/* Node renderD<minor>: driver name, or NULL for a node that fails to open. */
void dpufake_set_node(int minor, const char *driver);
/* Fail the Nth blit request from now (1 = the next) with EIO; 0 disarms. */
void dpufake_fail_blit(unsigned nth);
/* Run passes on memory (1, default) or only log and check them (0). */
void dpufake_set_execute(int on);

/* Host memory at a "physical" address below 4 GiB (the address is the
 * pointer). NULL when none is left. */
void *dpufake_alloc(size_t size);
void dpufake_free(void *p);
/* Registers memory mapped elsewhere below 4 GiB as reachable by the unit. */
int dpufake_map_region(void *p, size_t size);
void dpufake_unmap_region(void *p);

/* Called with each blit request before the stand-in runs it (NULL: none).
 * The hook may submit requests of its own; they run before the one that
 * called it. */
typedef void (*dpufake_blit_hook)(void *user, size_t request);
void dpufake_set_blit_hook(dpufake_blit_hook hook, void *user);

size_t dpufake_blit_count(void);
/* Copies request i; 0 on success, -1 when out of range. */
int dpufake_blit_get(size_t i, dpufake_blit *out);
/* Why the last failed blit failed ("" when none did). */
const char *dpufake_last_error(void);

size_t dpufake_wait_count(void);
/* Unit of wait request i, or -1. */
int dpufake_wait_unit(size_t i);
size_t dpufake_sync_count(void);
/* Buffer-sync request i: 0 on success, -1 out of range. */
int dpufake_sync_get(size_t i, int *dmabuf_fd, int *direction);
/* dma-buf heaps under /dev/dma_heap ("reserved", "reserved-uncached") and
 * the physical-address device /dev/dmabuf_kora: present (1, default) or not.
 * Heap buffers are memfds; their physical address is the stand-in's own
 * mapping below 4 GiB, reachable by the unit until the descriptor closes. */
void dpufake_set_heaps(int present);
/* Fail the Nth heap allocation from now with ENOMEM; 0 disarms. */
void dpufake_fail_heap_alloc(unsigned nth);
/* Heap buffers whose descriptor is still open. */
size_t dpufake_heap_buffers(void);
/* 1 when buffer fd came from the cached heap, 0 uncached, -1 unknown. */
int dpufake_heap_is_cached(int fd);
/* Descriptors of the display node that are open now. */
int dpufake_open_count(void);

#ifdef __cplusplus
}
#endif

#endif
