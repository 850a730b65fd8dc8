// Logic both k2d back ends share (k2d_common.h).
#include "k2d_common.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <android/log.h>
#include <cutils/properties.h>

#include <mutex>

bool k2dRectValid(const k2d_surface *s) {
    return s->right > s->left && s->bottom > s->top && s->width >= s->right - s->left &&
           s->height >= s->bottom - s->top && s->stride >= s->width;
}

namespace {

// Bits per pixel of plane 0 by k2d format.
uint64_t plane0Bits(uint32_t format) {
    // Planar and semi-planar YUV formats count only plane 0, 8 bits a pixel, while packed YUV
    // counts 16. A format not listed is taken as 32 bits, so a new narrower format needs a case
    // here.
    switch (format) {
    case K2D_RGB565:
    case K2D_BGR565:
    case K2D_RGBA5551:
    case K2D_RGBX5551:
    case K2D_BGRA5551:
    case K2D_BGRX5551:
    case K2D_GRAY10:
    case K2D_YUYV:
    case K2D_YVYU:
    case K2D_UYVY:
    case K2D_VYUY:
        return 16;
    case K2D_RGB888:
    case K2D_BGR888:
        return 24;
    case K2D_GRAY8:
    case K2D_NV12:
    case K2D_I420:
    case K2D_YV12:
    case K2D_NV21:
    case K2D_NV16:
    case K2D_NV61:
        return 8;
    default:
        return 32;
    }
}

} // namespace

// Works in two steps: the byte ranges of the two rectangles are compared first, and only if they
// meet are the rectangles themselves compared. Both must have passed k2dRectValid, since the range
// is worked out from the last row, bottom - 1.
bool k2dSurfacesOverlap(const k2d_surface *src, const k2d_surface *dst) {
    const uint64_t sb = plane0Bits(src->format), db = plane0Bits(dst->format);
    // Gives the half-open byte range from the first pixel of the top row to the end of the last
    // pixel of the bottom row. For 32-bit pixels, stride 100 and a rectangle from (10, 2) to (20,
    // 4), the pitch is 400, first is 840 and end is 1280, both past planes[0]. The casts keep the
    // products in 64 bits.
    const auto span = [](const k2d_surface *s, uint64_t bits, uint64_t *first, uint64_t *end) {
        const uint64_t pitch = static_cast<uint64_t>(s->stride) * bits / 8;
        *first = s->planes[0] + static_cast<uint64_t>(s->top) * pitch +
                 static_cast<uint64_t>(s->left) * bits / 8;
        *end = s->planes[0] + static_cast<uint64_t>(s->bottom - 1) * pitch +
               (static_cast<uint64_t>(s->right) * bits + 7) / 8;
    };
    uint64_t s0, s1, d0, d1;
    span(src, sb, &s0, &s1);
    span(dst, db, &d0, &d1);
    if (s1 <= d0 || d1 <= s0)
        return false;
    // Side-by-side rectangles of one image have interleaved rows, so their byte ranges meet
    // although no pixel is shared. With columns 0 to 10 and 10 to 20, dst->left < src->right is 10
    // < 10, and the answer is false.
    if (src->planes[0] == dst->planes[0] && src->stride == dst->stride && sb == db)
        return src->left < dst->right && dst->left < src->right && src->top < dst->bottom &&
               dst->top < src->bottom;
    // With different addresses, strides or pixel sizes the rectangles can't be compared directly,
    // so ranges that meet count as an overlap.
    return true;
}

// Alpha and green stay while red and blue change places: 0x80102030 becomes 0x80302010. Applying
// it twice gives the first value back.
uint32_t k2dAbgrToArgb(uint32_t c) {
    return (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
}

int k2dCopy(const k2dCopyLimits &limits, void *handle, k2d_buf *dst, k2d_buf *src, int len,
            const char *fn, k2dCopyBlit blit) {
    if (!dst || !src || len < 0 || len > dst->size || len > src->size) {
        __android_log_print(ANDROID_LOG_ERROR, limits.tag, "%s: Invalid copy of %d bytes !\n", fn,
                            len);
        return -1;
    }
    if (len == 0)
        return 0;
    // With the GPU back end's limits, a copy below 0x400000 bytes uses rows of 64 pixels (256
    // bytes), a longer one rows of 512 pixels (2048 bytes).
    const int rowPixels = len < limits.short_below ? limits.short_pixels : limits.long_pixels;
    const int rowBytes = rowPixels * 4;
    int rows = len / rowBytes;
    // Under the same limits one blit moves at most 16384 x 2048 bytes, 32 MiB. A 40 MiB copy has
    // 20480 rows, is cut to 16384, and leaves 8 MiB for the recursion.
    if (rows > limits.max_rows)
        rows = limits.max_rows;
    const int remain = len - rows * rowBytes;
    // CPU addresses are needed only when bytes may be left for memcpy. Checking them before the
    // blit means that a refused copy has moved nothing.
    if ((rows == 0 || remain > 0) && (!src->vaddr || !dst->vaddr)) {
        if (limits.messages)
            __android_log_print(ANDROID_LOG_ERROR, limits.tag,
                                !src->vaddr ? "%s: Invalid source vaddr !\n"
                                            : "%s: Invalid destination vaddr !\n",
                                fn);
        return -1;
    }
    if (rows == 0) {
        memcpy(dst->vaddr, src->vaddr, static_cast<size_t>(len));
        return 0;
    }
    k2d_surface s = {};
    s.format = K2D_RGBA8888;
    s.planes[0] = src->paddr;
    // Stride equals width, so the rows lie back to back and the surface covers exactly the first
    // rows x rowBytes bytes.
    s.right = s.width = s.stride = rowPixels;
    s.bottom = s.height = rows;
    k2d_surface d = s;
    d.planes[0] = dst->paddr;
    const int r = blit(handle, &s, &d);
    if (r != 0) {
        if (limits.messages)
            __android_log_print(ANDROID_LOG_ERROR, limits.tag, "%s, k2d_blit fail !!!\n", fn);
        return r;
    }
    if (remain == 0)
        return 0;
    const size_t done = static_cast<size_t>(rows) * static_cast<size_t>(rowBytes);
    // Less than a row is left only when max_rows did not cut the count; a full row or more means
    // that it did, and another pass is needed.
    if (remain < rowBytes) {
        memcpy(static_cast<uint8_t *>(dst->vaddr) + done,
               static_cast<const uint8_t *>(src->vaddr) + done, static_cast<size_t>(remain));
        return 0;
    }
    // The recursion works on advanced copies, so the caller's buffers stay as they were. The sizes
    // shrink by the same amount as the addresses grow, which keeps the length check at the top
    // valid for the rest.
    k2d_buf s2 = *src, d2 = *dst;
    s2.paddr += done;
    d2.paddr += done;
    s2.vaddr = static_cast<uint8_t *>(s2.vaddr) + done;
    d2.vaddr = static_cast<uint8_t *>(d2.vaddr) + done;
    s2.size -= static_cast<int32_t>(done);
    d2.size -= static_cast<int32_t>(done);
    return k2dCopy(limits, handle, &d2, &s2, remain, fn, blit);
}

namespace {
std::mutex g_oclStateLock;
int g_oclState = 0; // 0 not read yet, 1 enabled, 2 disabled
} // namespace

int k2dOclEnabled() {
    // The lock covers the read and the store, so threads that make the first call together read
    // the property once.
    std::lock_guard<std::mutex> g(g_oclStateLock);
    if (g_oclState == 0) {
        char value[PROPERTY_VALUE_MAX];
        property_get("vendor.2d.ocl.enable", value, "1");
        // strtol leaves errno alone on success, so a stale value from an earlier call would
        // otherwise count as a failure and enable OpenCL for "0".
        errno = 0;
        long v = strtol(value, nullptr, 10);
        g_oclState = (v != 0 || errno != 0) ? 1 : 2;
    }
    return g_oclState == 1;
}
