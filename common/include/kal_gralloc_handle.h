/* kal_gralloc_handle_t: the private buffer handle of the platform's KAL
 * allocator, a native handle of 216 bytes shared between processes. The
 * composer reads the fields named here at these byte offsets; the allocator
 * stand-in writes them. Fields marked "allocator" belong to the allocator
 * alone. */
#ifndef KAL_GRALLOC_HANDLE_H
#define KAL_GRALLOC_HANDLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KAL_GRALLOC_HANDLE_VERSION 12 /* size of the native-handle header */
#define KAL_GRALLOC_HANDLE_NUM_FDS 1
#define KAL_GRALLOC_HANDLE_NUM_INTS 50
#define KAL_GRALLOC_HANDLE_MAGIC 0x3141592
#define KAL_GRALLOC_HANDLE_BYTES 216

typedef struct kal_gralloc_handle {
    int32_t version;            /* 0: KAL_GRALLOC_HANDLE_VERSION */
    int32_t numFds;             /* 4: 1 */
    int32_t numInts;            /* 8: 50 */
    int32_t fd;                 /* 12: the buffer's file descriptor */
    int32_t magic;              /* 16: KAL_GRALLOC_HANDLE_MAGIC */
    int32_t allocFlags;         /* 20: allocator */
    int32_t size;               /* 24: allocator: bytes of the buffer */
    int32_t allocReserved0[15]; /* 28..87: allocator */
    uint64_t surface;           /* 88: the _qxoSURF of this process, 0 when none */
    uint64_t allocReserved1;    /* 96: allocator */
    int32_t width;              /* 104: pixels */
    int32_t height;             /* 108: pixels */
    int32_t stride;             /* 112: allocator: pixels */
    int32_t halFormat;          /* 116: allocator: HAL pixel format */
    int32_t kalFormat;          /* 120: KAL surface format */
    int32_t tiling;             /* 124: allocator: KAL tiling */
    int32_t allocReserved2;     /* 128: allocator */
    int32_t changeCounter;      /* 132: advanced by the producer on every content change */
    int32_t allocReserved3[7];  /* 136..163: allocator */
    int32_t usage;              /* 164: gralloc usage flags */
    int32_t pid;                /* 168: owner process id */
    int32_t allocReserved4[11]; /* 172..215: allocator */
} kal_gralloc_handle_t;

#ifdef __cplusplus
static_assert(sizeof(kal_gralloc_handle_t) == KAL_GRALLOC_HANDLE_BYTES, "216-byte handle");
static_assert(__builtin_offsetof(kal_gralloc_handle_t, surface) == 88, "surface at 88");
static_assert(__builtin_offsetof(kal_gralloc_handle_t, width) == 104, "width at 104");
static_assert(__builtin_offsetof(kal_gralloc_handle_t, kalFormat) == 120, "format at 120");
static_assert(__builtin_offsetof(kal_gralloc_handle_t, changeCounter) == 132, "counter at 132");
static_assert(__builtin_offsetof(kal_gralloc_handle_t, usage) == 164, "usage at 164");
static_assert(__builtin_offsetof(kal_gralloc_handle_t, pid) == 168, "pid at 168");
#endif

#ifdef __cplusplus
}
#endif

#endif
