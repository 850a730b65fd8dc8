/* Layout of the buffer allocator's private buffer handle and of its
 * per-process buffer-object record.
 *
 * Both layouts are read directly by the Vulkan driver when it imports
 * Android buffers, so every offset below is fixed and checked at compile
 * time. All multi-byte values are little-endian (the target is aarch64).
 *
 * A handle is a native handle with one file descriptor and 90 integers:
 * 12-byte header, the fd, 360 bytes of integers; 376 bytes in all. It is
 * handed between processes, so only the fields marked "everywhere" may be
 * trusted without checking that `pid` names the reading process. */
#ifndef GRALLOC_TALMORA_HANDLE_H
#define GRALLOC_TALMORA_HANDLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct drm_talmora_bo;

/* Value of `magic` while a handle is alive; 0 once freed. */
#define GRALLOC_TALMORA_HANDLE_MAGIC 0x3141592u
/* "gtbo" as one 32-bit value, first character in the most significant byte. */
#define GRALLOC_TALMORA_BO_MAGIC 0x6774626Fu
/* Native handle header size; a valid handle has exactly this version. */
#define GRALLOC_TALMORA_HANDLE_VERSION 12
#define GRALLOC_TALMORA_HANDLE_NUM_FDS 1
#define GRALLOC_TALMORA_HANDLE_NUM_INTS 90

typedef struct gralloc_talmora_handle {
    /* native handle header */
    int32_t version; /*   0: 12 */
    int32_t numFds;  /*   4: 1 */
    int32_t numInts; /*   8: 90 */
    /* everywhere: dma-buf fd of the buffer object; -1 until exported */
    int32_t fd;             /*  12 */
    uint8_t reserved0[16];  /*  16 */
    uint32_t magic;         /*  32: GRALLOC_TALMORA_HANDLE_MAGIC */
    int32_t width;          /*  36: everywhere, pixels as requested */
    int32_t height;         /*  40: everywhere, pixels as requested */
    int32_t format;         /*  44: everywhere, Android HAL pixel format */
    uint8_t reserved1[16];  /*  48 */
    uint64_t usage;         /*  64: everywhere, gralloc usage bits */
    uint8_t reserved2[52];  /*  72 */
    int32_t stride;         /* 124: everywhere, row pitch in pixels */
    uint8_t reserved3[16];  /* 128 */
    uint64_t size;          /* 144: everywhere, buffer-object bytes */
    uint8_t reserved4[120]; /* 152 */
    int32_t pid;            /* 272: process that owns base_addr and bo */
    uint8_t reserved5[12];  /* 276 */
    uint64_t base_addr;     /* 288: CPU address in process `pid` */
    uint8_t reserved6[24];  /* 296 */
    uint64_t reserved_word; /* 320: zero as allocated; read by Vulkan */
    uint64_t bo;            /* 328: gralloc_talmora_bo_t* in process `pid` */
    uint8_t reserved7[40];  /* 336 */
} gralloc_talmora_handle_t;

/* Per-process record of one buffer object; allocated zeroed. */
typedef struct gralloc_talmora_bo {
    uint32_t magic;            /*  0: GRALLOC_TALMORA_BO_MAGIC */
    uint32_t gem_handle;       /*  4: GEM handle of the buffer object */
    uint64_t cpu_addr;         /*  8: 0 until mapped; kept until freed */
    int32_t lock_count;        /* 16: outstanding locks */
    uint32_t pad0;             /* 20 */
    uint64_t locked_usage;     /* 24: OR of outstanding lock usages */
    int32_t refcount;          /* 32: 1 at creation */
    uint32_t pad1;             /* 36 */
    struct drm_talmora_bo *bo; /* 40: this process's buffer object */
} gralloc_talmora_bo_t;

#ifdef __cplusplus
#define GRALLOC_TALMORA_STATIC_ASSERT static_assert
#else
#define GRALLOC_TALMORA_STATIC_ASSERT _Static_assert
#endif

#define GRALLOC_TALMORA_CHECK_OFFSET(type, field, off)                                             \
    GRALLOC_TALMORA_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")

GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, version, 0);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, numFds, 4);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, numInts, 8);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, fd, 12);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, reserved0, 16);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, magic, 32);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, width, 36);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, height, 40);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, format, 44);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, reserved1, 48);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, usage, 64);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, reserved2, 72);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, stride, 124);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, reserved3, 128);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, size, 144);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, reserved4, 152);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, pid, 272);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, reserved5, 276);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, base_addr, 288);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, reserved6, 296);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, reserved_word, 320);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, bo, 328);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_handle_t, reserved7, 336);
GRALLOC_TALMORA_STATIC_ASSERT(sizeof(gralloc_talmora_handle_t) == 376, "handle size");
GRALLOC_TALMORA_STATIC_ASSERT(sizeof(gralloc_talmora_handle_t) ==
                                  12 + 4 * (GRALLOC_TALMORA_HANDLE_NUM_FDS +
                                            GRALLOC_TALMORA_HANDLE_NUM_INTS),
                              "handle size matches its fd and int counts");

GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_bo_t, magic, 0);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_bo_t, gem_handle, 4);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_bo_t, cpu_addr, 8);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_bo_t, lock_count, 16);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_bo_t, locked_usage, 24);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_bo_t, refcount, 32);
GRALLOC_TALMORA_CHECK_OFFSET(gralloc_talmora_bo_t, bo, 40);
GRALLOC_TALMORA_STATIC_ASSERT(sizeof(gralloc_talmora_bo_t) == 48, "record size");

/* True when `h` looks like a live handle of this allocator: the header
 * version and the magic. The fd and int counts are checked separately by
 * callers that depend on them. */
static inline int gralloc_talmora_handle_is_valid(const void *h) {
    const gralloc_talmora_handle_t *gh = (const gralloc_talmora_handle_t *)h;
    return gh != NULL && gh->version == GRALLOC_TALMORA_HANDLE_VERSION &&
           gh->magic == GRALLOC_TALMORA_HANDLE_MAGIC;
}

#ifdef __cplusplus
}
#endif

#endif
