/* Areas of a display's target: disjoint rectangles, each tagged with the
 * layers that cover it, from a per-display pool of 16 KiB blocks.
 *
 * Lifecycle: the pool belongs to its display (hwcFinishDisplays frees it
 * with hwcAreaPoolFree); every composed frame resets it (hwcAreaListStart)
 * and splits its layers in. */
#ifndef HWC_AREA_H
#define HWC_AREA_H

#include <stdint.h>

#include "kal_2d.h"

struct hwcArea {
    qxsRECT rect;    /* right and bottom exclusive */
    uint32_t owners; /* bit j: layer j covers the area */
    hwcArea *next;
};
static_assert(sizeof(hwcArea) == 32, "areas are 32 bytes");

/* One block of the pool and where its free room starts. */
struct hwcAreaChunk {
    unsigned char *block;
    unsigned char *free;
    hwcAreaChunk *next;
};

/* Bytes of a block: 512 areas. */
#define HWC_AREA_BLOCK_BYTES 16384

struct hwcAreaPool {
    hwcAreaChunk *chunks;
    hwcArea *list; /* the display's area list */
    bool failed;   /* an allocation failed since the list was started */
};

/* Resets the pool and starts the list with one area {target, 0}. False
 * when no area could be allocated. */
bool hwcAreaListStart(hwcAreaPool *pool, const qxsRECT &target);
/* Splits rect with owner bit into the list from area on (iteratively).
 * An allocation failure sets pool->failed. */
void hwcSplitArea(hwcAreaPool *pool, hwcArea *area, const qxsRECT &rect, uint32_t bit);
/* Frees every block and chunk record. */
void hwcAreaPoolFree(hwcAreaPool *pool);

#endif
