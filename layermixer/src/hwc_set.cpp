/* hwc_set: fences, the buffer to compose into, the display-buffer ring,
 * the layer states of a frame, its areas, composition, commits and the
 * post. */
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include <android/sync.h>
#include <cutils/properties.h>

#include "hwc_context.h"
#include "hwc_log.h"
#include "kal_gpu.h"

namespace {

constexpr uint32_t kTileStatusNone = 0xFFFFFFFFu;
/* Largest layer rectangle drawn layer-wise as "small": 127 x 127. */
constexpr int32_t kSmallSide = 127;

/* Waits for a fence the composer has taken over, closes it and marks it
 * consumed. */
void consumeFence(int *fd) {
    // A value of -1 means there is no fence, so there is nothing to wait for or close.
    if (*fd == -1)
        return;
    // A timeout of -1 waits without limit, so composition cannot start on a buffer its producer is
    // still writing. The result is not looked at: the descriptor is closed and marked in either
    // case.
    sync_wait(*fd, -1);
    close(*fd);
    *fd = -1;
}

// Gives up a fence without waiting for it, for displays that are skipped and whose buffers hwc_set
// therefore does not touch. The -1 written back keeps a later owner from closing the descriptor
// twice.
void closeFence(int *fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Takes the first character of the property as a digit, with 0 when the property is unset. "3"
// gives 3 and "12" gives 1, so only single-digit settings can be expressed.
int32_t debugProperty(const char *name) {
    char value[PROPERTY_VALUE_MAX];
    property_get(name, value, "0");
    return value[0] - '0';
}

// A range test with both ends included: it depends on the numeric order of the qxSURF constants
// between YUY2 and NV61.
bool isYuvFormat(uint32_t format) {
    return format >= qxSURF_YUY2 && format <= qxSURF_NV61;
}

// Euclid's algorithm: gcd(300, 200) goes through (200, 100) and (100, 0) and returns 100. When b
// is 0 the result is a, so gcd(0, 0) is 0 and the caller has to check before dividing.
int32_t gcd(int32_t a, int32_t b) {
    while (b != 0) {
        const int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Null when the handle yields no kal handle. trackTarget, setDisplay and unlockDisplay use that
// null as the sign that there is no target to lock or unlock.
qxoSURF surfaceOf(buffer_handle_t handle) {
    const kal_gralloc_handle_t *h = hwcKalHandle(handle);
    return h != nullptr ? reinterpret_cast<qxoSURF>(h->surface) : nullptr;
}

/* Step 3 of set: one class-100 layer state from its buffer. */
void detectSource(hwcContext *ctx, hwcDisplay *d, const hwc_layer_1_t &layer, int j) {
    hwcLayerState &S = d->layers[j];
    S.surface = surfaceOf(layer.handle);
    int32_t stride = 0;
    qxoSURF_GetAlignedSize(S.surface, nullptr, nullptr, &stride);
    S.strides[0] = static_cast<uint32_t>(stride);
    qxoSURF_GetFormat(S.surface, &S.format);
    uint32_t bpp = 0;
    qxoSURF_QueryFormat(S.format, &bpp);
    S.bytesPerPixel = bpp / 8;
    S.yuv = isYuvFormat(S.format);
    qxoSURF_GetTiling(S.surface, &S.tiling);
    qxoSURF_GetSize(S.surface, &S.surfaceWidth, &S.surfaceHeight);
    /* Formats under 8 bits per pixel count as 1 byte: the masks divide by it. */
    const uint32_t bytes = S.bytesPerPixel > 0 ? S.bytesPerPixel : 1;
    // The masks are the alignment in pixels minus one, so a mask of 3 stands for steps of 4 pixels
    // and a mask of 63 for steps of 64.
    switch (S.tiling) {
    case 2:
        S.xAlignMask = 3, S.yAlignMask = 3;
        break;
    case 4:
        S.xAlignMask = 63, S.yAlignMask = 63;
        break;
    case 18:
        S.xAlignMask = 3, S.yAlignMask = 7;
        break;
    case 20:
        S.xAlignMask = 63, S.yAlignMask = 127;
        break;
    default:
        // Here the horizontal alignment is given in bytes, 64 for YUV and 16 otherwise, and is
        // turned into pixels. At 4 bytes per pixel the RGB mask is 16 / 4 - 1 = 3; at 2 bytes the
        // YUV mask is 64 / 2 - 1 = 31.
        S.xAlignMask = S.yuv ? 64 / bytes - 1 : 16 / bytes - 1;
        S.yAlignMask = S.yuv ? 1 : 0;
        break;
    }

    const hwc_frect_t &c = layer.sourceCropf;
    // Fractional crops are rounded inwards, so no pixel that is only partly inside the crop is
    // read: 0.5 to 99.5 becomes 1 to 99.
    int32_t L = static_cast<int32_t>(std::ceil(c.left)), T = static_cast<int32_t>(std::ceil(c.top));
    int32_t R = static_cast<int32_t>(std::floor(c.right));
    int32_t B = static_cast<int32_t>(std::floor(c.bottom));
    int32_t bottomUp = 0;
    qxoSURF_QueryOrientation(S.surface, &bottomUp);
    S.bottomUp = bottomUp != 0;
    const int32_t W = S.surfaceWidth, H = S.surfaceHeight;
    // A bottom-up surface counts its rows from the other end, so the crop is flipped within the
    // height. With H = 100, rows 10 to 30 become rows 70 to 90.
    if (S.bottomUp) {
        const int32_t top = H - B, bottom = H - T;
        T = top;
        B = bottom;
    }
    S.crop = {L, T, R, B};

    /* Rotation, mirrors and the source rectangle in the rotated frame. */
    const uint32_t t = layer.transform > 7 ? 0 : layer.transform;
    // Each row holds rotation, mirrorH and mirrorV, and is picked by the transform bits: 1 flips
    // horizontally, 2 flips vertically, 4 turns by 90 degrees. A transform above 7 has already
    // been replaced by 0, which keeps the index inside the tables.
    static const int32_t kUpright[8][3] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0},
                                           {3, 0, 0}, {3, 0, 1}, {1, 0, 1}, {1, 0, 0}};
    static const int32_t kBottomUp[8][3] = {{0, 0, 1}, {0, 1, 1}, {0, 0, 0}, {2, 0, 1},
                                            {1, 0, 1}, {1, 0, 0}, {3, 0, 0}, {1, 1, 0}};
    const int32_t *m = S.bottomUp ? kBottomUp[t] : kUpright[t];
    S.rotation = static_cast<uint32_t>(m[0]);
    S.mirrorH = m[1];
    S.mirrorV = m[2];
    const qxsRECT plain = {L, T, R, B};
    // The crop as seen after turning the whole surface. For W = 100, H = 50 and a crop of {10, 5,
    // 40, 25}, turned180 is {60, 25, 90, 45}, turned90 is {25, 10, 45, 40} and turned270 is {5,
    // 60, 25, 90}; the quarter turns swap width and height.
    const qxsRECT turned180 = {W - R, H - B, W - L, H - T};
    const qxsRECT turned90 = {H - B, L, H - T, R};
    const qxsRECT turned270 = {T, W - R, B, W - L};
    // The choice has to agree with the rotation from the tables: rotation 2 goes with turned180, 3
    // with turned90 and 1 with turned270. Plain flips leave the rectangle alone, since the mirror
    // flags carry them. Change a table row and this switch together.
    switch (t) {
    case 3:
        S.sourceRect = turned180;
        break;
    case 4:
    case 5:
        S.sourceRect = S.bottomUp ? turned270 : turned90;
        break;
    case 6:
        S.sourceRect = S.bottomUp ? turned90 : turned270;
        break;
    case 7:
        S.sourceRect = turned270;
        break;
    default:
        S.sourceRect = plain;
        break;
    }
    // Both rectangles are kept as they are before clipping. The caller must have filled
    // S.displayRect already, because the scale and the cuts below are worked out from it.
    S.sourceRectUnclipped = S.sourceRect;
    S.displayRectUnclipped = S.displayRect;

    /* Clip to the target; the cuts in source units. */
    const qxsRECT &dr = S.displayRectUnclipped;
    const int32_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    const int32_t sw = S.sourceRect.right - S.sourceRect.left;
    const int32_t sh = S.sourceRect.bottom - S.sourceRect.top;
    /* A zero-sized display frame has no scale: taken as 1. */
    const float sx = dw != 0 ? static_cast<float>(sw) / dw : 1.0f;
    // Scales are source pixels per display pixel: 200 source rows shown on 100 display rows give
    // 2, so values above 1 shrink the picture.
    const float sy = dh != 0 ? static_cast<float>(sh) / dh : 1.0f;
    const int32_t tw = d->targetWidth, th = d->targetHeight;
    // The left and top cuts are zero or negative, the right and bottom ones zero or positive, so
    // subtracting them moves each edge inwards. A frame starting at -10 with a scale of 2 gives cl
    // = -20, and the source's left edge moves 20 pixels to the right.
    float cl = dr.left < 0 ? dr.left * sx : 0.0f;
    float ct = dr.top < 0 ? dr.top * sy : 0.0f;
    float cr = dr.right > tw ? (dr.right - tw) * sx : 0.0f;
    float cb = dr.bottom > th ? (dr.bottom - th) * sy : 0.0f;
    // In a mirrored layer the left edge of the display shows the right edge of the source, so the
    // cuts change sides and sign: cl = -20 with cr = 0 becomes a cut of 20 on the right.
    if (S.mirrorH) {
        const float l = -cr, r = -cl;
        cl = l;
        cr = r;
    }
    if (S.mirrorV) {
        const float tp = -cb, b = -ct;
        ct = tp;
        cb = b;
    }
    S.displayRect = {std::max(dr.left, 0), std::max(dr.top, 0), std::min(dr.right, tw),
                     std::min(dr.bottom, th)};
    // Adding 0.5 before the truncating cast rounds non-negative edges to the nearest pixel: 10 +
    // 2.6 + 0.5 = 13.1 becomes 13.
    S.sourceRect.left = static_cast<int32_t>(S.sourceRect.left - cl + 0.5f);
    S.sourceRect.top = static_cast<int32_t>(S.sourceRect.top - ct + 0.5f);
    S.sourceRect.right = static_cast<int32_t>(S.sourceRect.right - cr + 0.5f);
    S.sourceRect.bottom = static_cast<int32_t>(S.sourceRect.bottom - cb + 0.5f);

    // The exact float comparison works because equal integer sizes divide to exactly 1. The scales
    // come from the unclipped rectangles, so clipping alone never turns a plain copy into a
    // stretch.
    if (sx == 1.0f && sy == 1.0f) {
        S.stretch = 0;
        S.scaleX = S.scaleY = 1.0f;
        S.filter = S.yuv && !ctx->yuvFilterBlit;
    } else {
        S.stretch = 1;
        S.scaleX = 1.0f / sx;
        S.scaleY = 1.0f / sy;
        S.filter = ctx->stretchFilter != 0 || (S.yuv && !ctx->yuvFilterBlit);
    }
    // Picks the kernel size from the scale. Without yuvFilterBlit an unscaled axis gets 1, one
    // enlarged up to twice or shrunk gets 3, and one enlarged further gets 9: 100 pixels shown on
    // 300 have s = 0.33 and so 9. With yuvFilterBlit the large size is 5, and an unscaled axis
    // gets 3.
    const auto kernel = [&](float s) -> uint8_t {
        if (ctx->yuvFilterBlit)
            return s >= 0.5f ? 3 : 5;
        return s == 1.0f ? 1 : s >= 0.5f ? 3 : 9;
    };
    S.kernelX = kernel(sx);
    S.kernelY = kernel(sy);

    // Stretch factors and steps are worked out for unfiltered stretches only, and from the clipped
    // rectangles, unlike the scales above.
    if (S.stretch && !S.filter) {
        const int32_t csw = S.sourceRect.right - S.sourceRect.left;
        const int32_t csh = S.sourceRect.bottom - S.sourceRect.top;
        const int32_t cdw = S.displayRect.right - S.displayRect.left;
        const int32_t cdh = S.displayRect.bottom - S.displayRect.top;
        /* An off-screen layer has nothing to stretch (and sizes of 0). */
        if (csw > 0 && cdw > 0)
            qxo2D_CalcStretchFactor(ctx->engine, csw, cdw, &S.stretchFactorX);
        if (csh > 0 && cdh > 0)
            qxo2D_CalcStretchFactor(ctx->engine, csh, cdh, &S.stretchFactorY);
        // Reduces the ratio to its smallest whole numbers: 300 source pixels on 200 display pixels
        // have a divisor of 100, so 3 source pixels match 2 display pixels exactly. Cutting at
        // multiples of these steps keeps both rectangles on whole pixels. A zero divisor leaves
        // the steps at 0 instead of dividing by it.
        const int32_t gx = cdw == 0 ? csw : gcd(csw, cdw);
        const int32_t gy = cdh == 0 ? csh : gcd(csh, cdh);
        S.sourceStepX = gx != 0 ? csw / gx : 0;
        S.displayStepX = gx != 0 ? cdw / gx : 0;
        S.sourceStepY = gy != 0 ? csh / gy : 0;
        S.displayStepY = gy != 0 ? cdh / gy : 0;
    }
}

// Fills the blend modes, the opaque flag and the global alpha of a 2D layer. It reads S.format, so
// detectSource has to run first.
void setBlending(hwcLayerState &S, const hwc_layer_1_t &layer, int j) {
    static const uint32_t kPremultOpaqueAlpha[10] = {0, 0, 0, 0, 1, 3, 0, 0, 0, 0};
    static const uint32_t kScaledAlpha[10] = {0, 0, 2, 0, 1, 3, 0, 0, 2, 0};
    static const uint32_t kGlobalAlpha[10] = {0, 0, 1, 0, 1, 3, 0, 0, 2, 0};
    /* Straight (not premultiplied) colours with a pixel alpha: the engine
     * premultiplies them by their own alpha and by the plane alpha, and the
     * layer below shows through by 1 - alpha x plane alpha. */
    static const uint32_t kCoverageAlpha[10] = {0, 0, 2, 0, 1, 3, 1, 0, 2, 0};
    // Only these four formats count as having a pixel alpha. The others blend by the plane alpha
    // alone, through kGlobalAlpha.
    const bool alphaFormat = S.format == qxSURF_A8R8G8B8 || S.format == qxSURF_A8B8G8R8 ||
                             S.format == qxSURF_R8G8B8A8 || S.format == qxSURF_B8G8R8A8;
    const uint32_t *values = nullptr;
    if (layer.blending == HWC_BLENDING_COVERAGE) {
        HWC_LOGW("COVERAGE alpha blending...");
        S.opaque = 0;
        values = alphaFormat ? kCoverageAlpha : kGlobalAlpha;
        S.globalAlpha = layer.planeAlpha;
    } else if (layer.blending == HWC_BLENDING_PREMULT) {
        // A premultiplied layer is taken as opaque only at the bottom, where no other layer can
        // show through it.
        S.opaque = j == 0;
        if (alphaFormat && layer.planeAlpha == 255) {
            values = kPremultOpaqueAlpha;
            S.globalAlpha = 255;
        } else {
            values = alphaFormat ? kScaledAlpha : kGlobalAlpha;
            S.globalAlpha = layer.planeAlpha;
        }
    } else {
        // Without blending the plane alpha is ignored: the layer replaces what is below it, with
        // zero blend modes and a global alpha of 255.
        S.opaque = 1;
        std::memset(S.blendModes, 0, sizeof S.blendModes);
        S.globalAlpha = 255;
        return;
    }
    // The copy length is the size of the destination, so the tables must keep as many elements as
    // S.blendModes.
    std::memcpy(S.blendModes, values, sizeof S.blendModes);
}

// Frees the nodes of the ring but not the buffers their handles refer to. An empty ring is left as
// it is.
void freeRing(hwcDisplay *d) {
    hwcDisplayBuffer *n = d->ringHead;
    while (n != nullptr) {
        // The link is read before its node is freed. The ring has no null end, so the walk stops
        // on coming back to ringHead, which must stay set until the loop is over; a ring of one
        // stops after its first node.
        hwcDisplayBuffer *next = n->next;
        qxoOS_Free(nullptr, n);
        n = next == d->ringHead ? nullptr : next;
    }
    d->ringHead = d->current = nullptr;
}

// Returns null when the allocation fails; callers then give up the frame. The handle is only
// stored, not owned.
hwcDisplayBuffer *newNode(const native_handle_t *handle, uint64_t physical) {
    void *p = nullptr;
    if (qxoOS_Allocate(nullptr, sizeof(hwcDisplayBuffer), &p) < 0 || p == nullptr)
        return nullptr;
    std::memset(p, 0, sizeof(hwcDisplayBuffer));
    hwcDisplayBuffer *n = static_cast<hwcDisplayBuffer *>(p);
    n->handle = handle;
    n->physical = physical;
    n->tileStatusAddress = kTileStatusNone;
    n->tileStatusConfig = 0;
    // A new node is a ring of one by itself, so linking and walking need no special case for a
    // single buffer.
    n->prev = n->next = n;
    return n;
}

/* Links n just before at. */
void linkBefore(hwcDisplayBuffer *n, hwcDisplayBuffer *at) {
    n->prev = at->prev;
    n->next = at;
    // The old predecessor is reached through at->prev, so that link has to be overwritten last.
    at->prev->next = n;
    at->prev = n;
}

// Takes n out of its ring and leaves it a ring of one. If n is ringHead, the caller has to move
// the head first, or the rest of the ring is lost.
void unlink(hwcDisplayBuffer *n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->prev = n->next = n;
}

/* Steps 2.3 to 2.7 of _Set: lock the target and find its ring node. False
 * when the display cannot be composed this frame. */
bool trackTarget(hwcDisplay *d, buffer_handle_t handle, bool virtualDisplay) {
    qxoSURF target = surfaceOf(handle);
    if (target == nullptr) {
        HWC_LOGE("Invalid handle.");
        return false;
    }
    uint32_t address[3] = {};
    // From here on the target is locked, also on the paths that return false; setDisplay reports
    // that to its caller so that it gets unlocked.
    qxoSURF_Lock(target, address, nullptr);
    uint32_t format = 0, tiling = 0;
    int32_t width = 0, height = 0, stride = 0;
    qxoSURF_GetFormat(target, &format);
    qxoSURF_GetSize(target, &width, &height);
    qxoSURF_GetAlignedSize(target, nullptr, nullptr, &stride);
    qxoSURF_GetTiling(target, &tiling);
    // The address, not the handle, identifies a buffer in the ring.
    const uint64_t physical = address[0];
    const kal_gralloc_handle_t *h = hwcKalHandle(handle);

    // A targetFormat of 0 means that no target has been set up. On a change of size, stride or
    // format the old nodes are dropped, and clearing the format makes the next block set up the
    // new target in the same frame.
    if (d->targetFormat != 0 && (d->targetFormat != format || d->targetWidth != width ||
                                 d->targetHeight != height || d->targetStride != stride)) {
        freeRing(d);
        d->targetFormat = 0;
        HWC_LOGI("Display(%p) changed: format=%d tiling=%x %dx%d handle=%p usage=%x",
                 static_cast<void *>(d), format, tiling, width, height,
                 static_cast<const void *>(handle), h->usage);
    }
    if (d->targetFormat == 0) {
        d->targetRect = {0, 0, width, height};
        d->targetWidth = width;
        d->targetHeight = height;
        d->targetStride = stride;
        d->targetTiling = tiling;
        d->targetFormat = format;
        uint32_t bpp = 0;
        qxoSURF_QueryFormat(format, &bpp);
        /* Formats under 8 bits per pixel count as 1 byte. */
        d->targetBytesPerPixel = bpp / 8 > 0 ? bpp / 8 : 1;
        // The alignment in pixels minus one: at 4 bytes per pixel this is 64 / 4 - 1 = 15 for
        // formats 500 to 506 and 16 / 4 - 1 = 3 for others.
        d->targetAlignMask =
            (format >= 500 && format <= 506 ? 64 : 16) / d->targetBytesPerPixel - 1;
        d->ringInitialised = 0;
        hwcDisplayBuffer *n = newNode(handle, physical);
        if (n == nullptr) {
            // Clearing the format again makes the next frame retry the setup instead of walking a
            // ring that does not exist.
            d->targetFormat = 0;
            return false;
        }
        d->ringHead = d->current = n;
        HWC_LOGI("Display(%p) detected: format=%d %dx%d", static_cast<void *>(d), format, width,
                 height);
        HWC_LOGI("Display buffer(%p) detected: physical=0x%llx", static_cast<const void *>(handle),
                 static_cast<unsigned long long>(physical));
    }

    // Buffers normally come round in a fixed order, so the node after the current one is tried
    // first. In a ring of one it is the current node itself.
    hwcDisplayBuffer *expected = d->current->next;
    // A virtual display does not search or grow the ring: the next node is rewritten to describe
    // whatever output buffer came with this frame.
    if (virtualDisplay) {
        expected->handle = handle;
        expected->physical = physical;
        d->current = expected;
    } else if (expected->physical == physical) {
        d->current = expected;
    } else {
        // Looks through the whole ring by address. The loop tests at its end because the head is
        // both the start and the stop mark.
        hwcDisplayBuffer *found = nullptr;
        hwcDisplayBuffer *n = d->ringHead;
        do {
            if (n->physical == physical)
                found = n;
            n = n->next;
        } while (found == nullptr && n != d->ringHead);
        if (found != nullptr) {
            // A known buffer that comes out of turn is moved to follow the current one, so the
            // ring keeps the real order. With ring A B C, current A and C arriving, C is put
            // before B and the ring becomes A C B. While ringInitialised is 0 the order is left
            // alone.
            if (d->ringInitialised && found != expected) {
                if (found == d->ringHead)
                    d->ringHead = found->next;
                unlink(found);
                linkBefore(found, expected);
            }
            d->current = found;
        } else {
            hwcDisplayBuffer *node = newNode(handle, physical);
            if (node == nullptr)
                return false;
            // Putting the node before the expected one places it right after the current one.
            // After A and B, with B current, a new C goes before A and gives A B C.
            linkBefore(node, expected);
            d->current = node;
            HWC_LOGI("Display buffer(%p) detected: physical=0x%llx",
                     static_cast<const void *>(handle), static_cast<unsigned long long>(physical));
        }
    }
    d->ringInitialised = 1;
    return true;
}

// Locks a source and works out the address and stride of each of its planes. The layout is
// compared again first, since the strides and addresses must match the surface as it is now and
// not as detectSource found it earlier.
void lockSource(hwcContext *ctx, hwcDisplay *d, const hwc_layer_1_t &layer, int j) {
    hwcLayerState &S = d->layers[j];
    qxoSURF surface = surfaceOf(layer.handle);
    uint32_t format = 0, tiling = 0;
    int32_t stride = 0;
    qxoSURF_GetFormat(surface, &format);
    qxoSURF_GetAlignedSize(surface, nullptr, nullptr, &stride);
    qxoSURF_GetTiling(surface, &tiling);
    if (format != S.format || static_cast<uint32_t>(stride) != S.strides[0] || tiling != S.tiling)
        detectSource(ctx, d, layer, j);
    qxoSURF_PopSharedInfo(S.surface);
    uint32_t address[3] = {};
    qxoSURF_Lock(S.surface, address, nullptr);
    for (int p = 0; p < 3; ++p)
        S.addresses[p] = address[p];
    const uint32_t st = S.strides[0];
    // Two planes, with the second at the same stride as the first.
    if (S.format >= qxSURF_NV12 && S.format <= qxSURF_NV61) {
        S.addressCount = 2;
        S.strides[1] = st;
        S.strideCount = 2;
    } else if (S.format == qxSURF_YV12 || S.format == qxSURF_I420) {
        S.addressCount = 3;
        // The two chroma planes have half the luma stride, rounded up to a multiple of 16: 720
        // gives 360 and then 368.
        S.strides[1] = S.strides[2] = ((st / 2) + 15) & ~15u;
        S.strideCount = 3;
    } else if (!S.yuv && (S.tiling & qxTILING_SPLIT_BUFFER)) {
        uint32_t offset = 0;
        qxoSURF_GetBottomBufferOffset(S.surface, &offset);
        S.addressCount = 2;
        // A split surface is one allocation read in two parts, so the second address is the first
        // plus an offset, at the same stride.
        S.addresses[1] = S.addresses[0] + offset;
        S.strides[1] = st;
        S.strideCount = 2;
    } else {
        S.addressCount = 1;
        S.strideCount = 1;
    }
}

/* The layer table when dumpCompose bit 1 is set. */
void dumpLayers(hwcContext *ctx, hwcDisplay *d, hwc_display_contents_1_t *contents) {
    if (!(ctx->dumpCompose & HWC_DUMP_LAYERS))
        return;
    HWC_LOGD("LAYERS of dpy=%d:", d->index);
    hwcDumpLayer(ctx, contents, d);
}

/* The per-display work of set. Returns true when the target surface and
 * the layer surfaces were locked (and need unlocking). */
bool setDisplay(hwcContext *ctx, buffer_handle_t handle, hwcDisplay *d, size_t index,
                hwc_display_contents_1_t *contents) {
    if (!d->has2D) {
        // Without 2D the ring is not followed, so its order is marked as unknown. Nothing is
        // locked, hence false.
        d->ringInitialised = 0;
        dumpLayers(ctx, d, contents);
        return false;
    }
    // The target may already be locked when trackTarget fails; a handle with a surface tells that
    // case from one that was refused before the lock.
    if (!trackTarget(d, handle, index >= ctx->firstVirtualDisplay))
        return surfaceOf(handle) != nullptr;

    // The same limit is used in unlockDisplay and hwc_set, and must stay the same in all three so
    // that what is locked is also unlocked.
    const int32_t layers = d->layerCount < HWC_MAX_LAYERS ? d->layerCount : HWC_MAX_LAYERS;
    for (int32_t j = 0; j < layers; ++j) {
        const hwc_layer_1_t &layer = contents->hwLayers[j];
        hwcLayerState &S = d->layers[j];
        S.displayRect = {layer.displayFrame.left, layer.displayFrame.top, layer.displayFrame.right,
                         layer.displayFrame.bottom};
        S.small = 0;
        S.visibleRects = layer.visibleRegionScreen.rects;
        S.visibleCount = static_cast<uint32_t>(layer.visibleRegionScreen.numRects);
        S.surface = nullptr;
        if (S.klass == HWC_CLASS_2D) {
            detectSource(ctx, d, layer, j);
            setBlending(S, layer, j);
        } else if (S.klass == HWC_CLASS_DIM) {
            // A dim layer is black with the plane alpha in the top byte: alpha 128 gives
            // 0x80000000. At 255 it hides everything below and needs no blending.
            S.colour = static_cast<uint32_t>(layer.planeAlpha) << 24;
            std::memset(S.blendModes, 0, sizeof S.blendModes);
            S.globalAlpha = 255;
            if (layer.planeAlpha == 255) {
                S.opaque = 1;
            } else {
                S.opaque = 0;
                S.blendModes[4] = 1;
                S.blendModes[5] = 3;
            }
        } else {
            // Other classes count as an opaque colour of 0, so in a frame with a dim layer they
            // also remove the layers beneath them from their areas.
            S.colour = 0;
            S.opaque = 1;
        }
    }
    // Goes from the top layer down and stops at the first large one, so only an unbroken run at
    // the top is marked. Side lengths of 500, 100, 600, 80 and 60 mark just the last two; the 100
    // stays in the area list because a larger layer lies over it.
    for (int32_t j = layers - 1; j >= 0; --j) {
        const qxsRECT &r = d->layers[j].displayRect;
        if (r.right - r.left > kSmallSide || r.bottom - r.top > kSmallSide)
            break;
        d->layers[j].small = 1;
    }

    if (!hwcAreaListStart(&d->areas, d->targetRect))
        return true;
    // Splits the target into areas, each with a bit mask of the layers that cover it; layer 2 has
    // the bit value 4. Small layers and layers without visible rectangles add nothing.
    for (int32_t j = 0; j < layers; ++j) {
        const hwcLayerState &S = d->layers[j];
        if (S.small || S.visibleRects == nullptr)
            continue;
        const hwc_rect_t &f = contents->hwLayers[j].displayFrame;
        for (uint32_t v = 0; v < S.visibleCount; ++v) {
            const hwc_rect_t &vr = S.visibleRects[v];
            // A visible rectangle counts only where it lies inside the layer's own frame.
            qxsRECT r = {std::max(vr.left, f.left), std::max(vr.top, f.top),
                         std::min(vr.right, f.right), std::min(vr.bottom, f.bottom)};
            // Right and bottom edges are exclusive, so a value below 1 means entirely off the
            // target.
            if (r.left >= d->targetWidth || r.top >= d->targetHeight || r.right < 1 || r.bottom < 1)
                continue;
            r = {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, d->targetWidth),
                 std::min(r.bottom, d->targetHeight)};
            if (r.left < r.right && r.top < r.bottom)
                hwcSplitArea(&d->areas, d->areas.list, r, 1u << j);
        }
    }
    if (d->areas.failed)
        return true; /* a failed pool allocation skips the frame */
    // With a dim layer present, areas covered by an opaque layer forget the layers beneath it. For
    // j = 3 below is 7, so owners of 13 become 8.
    if (d->hasDim && layers >= 2) {
        for (int32_t j = 1; j < layers; ++j) {
            if (!d->layers[j].opaque)
                continue;
            const uint32_t below = (1u << j) - 1;
            for (hwcArea *a = d->areas.list; a != nullptr; a = a->next)
                if ((a->owners & (1u << j)) && (a->owners & below))
                    a->owners &= ~below;
        }
    }
    // Sources are locked only once the area list is complete, so the early returns above leave
    // just the target locked.
    for (int32_t j = 0; j < layers; ++j)
        if (d->layers[j].klass == HWC_CLASS_2D)
            lockSource(ctx, d, contents->hwLayers[j], j);

    dumpLayers(ctx, d, contents);
    // A failed composition is only logged: the surfaces are locked by now and the caller still has
    // to unlock them.
    if (hwcComposeK2D(ctx, d) < 0)
        HWC_LOGE("%s(%d): Compose failed", "_Set", __LINE__);
    return true;
}

void unlockDisplay(hwcDisplay *d, buffer_handle_t handle) {
    qxoSURF target = surfaceOf(handle);
    if (target != nullptr)
        qxoSURF_Unlock(target, nullptr);
    const int32_t layers = d->layerCount < HWC_MAX_LAYERS ? d->layerCount : HWC_MAX_LAYERS;
    for (int32_t j = 0; j < layers; ++j) {
        hwcLayerState &S = d->layers[j];
        // A nonzero first address marks a source as locked. It is cleared after unlocking, so a
        // later frame that stops before lockSource does not unlock it a second time.
        if (S.klass == HWC_CLASS_2D && S.surface != nullptr && S.addresses[0] != 0) {
            qxoSURF_Unlock(S.surface, nullptr);
            S.addresses[0] = 0;
        }
    }
}

/* FPS counter: every tenth frame, the average over the last ten. */
void countFrame(hwcContext *ctx) {
    static uint32_t frames = 0;
    static timeval last = {0, 0};
    if (++frames < 10)
        return;
    timeval now;
    gettimeofday(&now, nullptr);
    const long ms = (now.tv_sec - last.tv_sec) * 1000 + (now.tv_usec - last.tv_usec) / 1000;
    /* A 0-ms interval gives no rate. */
    if (ms > 0 && (ctx->dumpCompose & HWC_DUMP_FPS)) {
        // Ten frames in 167 ms give 10000 / 167, shown as 59.9. Rates below 2, meaning more than 5
        // seconds for ten frames, are not logged.
        const float fps = 10.0f * 1000.0f / static_cast<float>(ms);
        if (fps >= 2.0f)
            HWC_LOGD("Average FPS: %.1f", fps);
    }
    frames = 0;
    last = now;
}

} // namespace

void hwcFreeRing(hwcDisplay *display) {
    freeRing(display);
}

// Composes each usable display in turn, then calls hwcDisplayFrame for all of them, counts the
// frame and writes the bitmaps if asked. A failure on one display does not stop the others, and
// the result is 0 for any non-null device.
int hwc_set(hwc_composer_device_1_t *dev, size_t numDisplays, hwc_display_contents_1_t **displays) {
    if (dev == nullptr) {
        HWC_INVALID_DEVICE();
        return -1;
    }
    hwcContext *ctx = hwcContextOf(dev);
    ctx->dumpCompose = debugProperty("vendor.hwc.debug.dump_compose");
    // The value is a bit mask, but 1 is a shorthand that switches on every bit; 2, for example,
    // selects only the layer table.
    if (ctx->dumpCompose == 1)
        ctx->dumpCompose = 255;
    ctx->dumpBitmap = debugProperty("vendor.hwc.debug.dump_bitmap");
    if (displays == nullptr)
        return 0;
    // With a separate 2D core the current hardware type is saved here and restored after
    // composing, so the caller's later work runs on the type it had chosen.
    uint32_t savedType = qxHARDWARE_3D;
    if (ctx->separated2D)
        qxoHAL_GetHardwareType(ctx->hal, &savedType);
    const size_t count = numDisplays < ctx->displayCount ? numDisplays : ctx->displayCount;
    bool composed = false;
    for (size_t i = 0; i < count; ++i) {
        hwcDisplay *d = ctx->displays[i];
        hwc_display_contents_1_t *contents = displays[i];
        // An empty list also has to be skipped because the target is found at numHwLayers - 1,
        // which would wrap round.
        if (contents == nullptr || contents->numHwLayers == 0)
            continue;
        if (d == nullptr || !d->connected || !d->active) {
            /* The fences were handed over all the same: close them. */
            for (size_t j = 0; j + 1 < contents->numHwLayers; ++j)
                closeFence(&contents->hwLayers[j].acquireFenceFd);
            if (i >= ctx->firstVirtualDisplay)
                closeFence(&contents->outbufAcquireFenceFd);
            continue;
        }
        // The last entry of a list is the framebuffer target; the layers come before it.
        hwc_layer_1_t &target = contents->hwLayers[contents->numHwLayers - 1];
        void *renderBuffer = nullptr;
        if (d->has2D) {
            if (i < ctx->firstVirtualDisplay)
                renderBuffer = hwcEglGetRenderBuffer(target.handle);
            if (ctx->separated2D)
                qxoHAL_SetHardwareType(ctx->hal, qxHARDWARE_2D);
            composed = true;
        }
        const int32_t layers = d->layerCount < HWC_MAX_LAYERS ? d->layerCount : HWC_MAX_LAYERS;
        // Fences of the layers composed here are waited for before their buffers are read, while
        // those of GLES layers are left untouched. The second bound covers a list shorter than the
        // stored layer count.
        for (int32_t j = 0; j < layers && static_cast<size_t>(j) < contents->numHwLayers; ++j)
            if (d->layers[j].klass != HWC_CLASS_GLES)
                consumeFence(&contents->hwLayers[j].acquireFenceFd);
        buffer_handle_t handle = target.handle;
        if (renderBuffer != nullptr) {
            // Composes into the buffer EGL would render to next instead of the target's own
            // handle. The handle is copied out of raw memory, so the offset must match the layout
            // of what hwcEglGetRenderBuffer returns.
            std::memcpy(&handle, static_cast<unsigned char *>(renderBuffer) + 96, sizeof handle);
        } else if (i >= ctx->firstVirtualDisplay && contents->outbuf != nullptr) {
            // A virtual display is composed straight into its output buffer, which is written to
            // and so has to be released by its previous user first.
            consumeFence(&contents->outbufAcquireFenceFd);
            handle = contents->outbuf;
        }
        const bool locked = setDisplay(ctx, handle, d, i, contents);
        if (d->has2D) {
            if (locked)
                unlockDisplay(d, handle);
            // The commands are committed before the buffer is posted below, so the post never
            // comes ahead of the drawing it should show.
            qxoHAL_Commit(ctx->hal, 0);
        }
        if (renderBuffer != nullptr)
            hwcEglPostBuffer(renderBuffer);
    }
    if (composed)
        qxoHAL_Commit(ctx->hal, 1);
    if (ctx->separated2D)
        qxoHAL_SetHardwareType(ctx->hal, savedType);
    // Runs for the skipped displays too, so hwcDisplayFrame can be handed a null display or null
    // contents.
    for (size_t i = 0; i < count; ++i)
        hwcDisplayFrame(ctx, ctx->displays[i], displays[i]);
    countFrame(ctx);
    if (ctx->dumpBitmap) {
        if (ctx->separated2D)
            qxoHAL_SetHardwareType(ctx->hal, qxHARDWARE_2D);
        // A bitmap needs at least one layer besides the target, hence the minimum of 2 entries.
        for (size_t i = 0; i < count; ++i) {
            hwcDisplay *d = ctx->displays[i];
            if (d != nullptr && d->connected && d->active && displays[i] != nullptr &&
                displays[i]->numHwLayers >= 2)
                hwcDumpBitmap(ctx, displays[i], d);
        }
        if (ctx->separated2D)
            qxoHAL_SetHardwareType(ctx->hal, savedType);
    }
    return 0;
}
