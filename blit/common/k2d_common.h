// Logic both k2d back ends share: the surface rectangle test, the colour
// word order of clears, the row plan of k2d_copy and the OpenCL switch.
#ifndef K2D_COMMON_H
#define K2D_COMMON_H

#include <stdint.h>

#include "k2d.h"

// A surface rectangle is valid when right > left, bottom > top, it fits in
// width x height and stride >= width.
bool k2dRectValid(const k2d_surface *s);

// Whether a blit would read source pixels that it writes: plane 0 of the
// source and of the target share bytes, unless both are rectangles of one
// image (same address, stride and pixel size) that do not intersect. The
// engines read and write in an order of their own, so such a blit has no
// defined result and is refused ("%s: src and dst overlap !").
bool k2dSurfacesOverlap(const k2d_surface *src, const k2d_surface *dst);

// 0xAABBGGRR (as stored, byte 0 red) turned into 0xAARRGGBB.
uint32_t k2dAbgrToArgb(uint32_t c);

// How a back end's k2d_copy cuts a copy into rows of 32-bit pixels.
struct k2dCopyLimits {
    int short_below;  // lengths below this use short rows (bytes)
    int short_pixels; // pixels of a short row
    int long_pixels;  // pixels of a row otherwise
    int max_rows;     // rows of one blit at most
    const char *tag;  // log tag (null: none)
    bool messages;    // log null CPU addresses and failed blits
};

// Blits one K2D_RGBA8888 surface of a copy onto the other on the back
// end's context (with what must be off during a copy switched off); 0 or
// the blit's failure.
typedef int (*k2dCopyBlit)(void *handle, k2d_surface *src, k2d_surface *dst);

// k2d_copy: len bytes from src to dst, whole rows by blits, a tail shorter
// than a row by memcpy, the rest by recursion. A null buffer or a length
// beyond either buffer's size is refused ("%s: Invalid copy of %d bytes !").
int k2dCopy(const k2dCopyLimits &limits, void *handle, k2d_buf *dst, k2d_buf *src, int len,
            const char *fn, k2dCopyBlit blit);

// isOCLEnabled: the property "vendor.2d.ocl.enable" (default "1") read
// once per process; non-zero (or unreadable as a number) means enabled.
int k2dOclEnabled();

#endif
