// The GPU back end's blits: one source onto one target through the plain,
// stretch or filter path of the 2D engine, and the multi-source blit.
#include <string.h>

#include "k2d_common.h"
#include "k2d_gpu.h"
#include "kal_2d_values.h"
#include "kal_blit.h"

namespace {

// Besides heading the log lines here, these two names go to planesOf and k2dEngineAddress, so that
// an address refusal is logged under the blit that asked for it.
const char kBlit2D[] = "k2d_blit_2d";
const char kMulti2D[] = "k2d_multi_blit_2d";

// Chip whose tile-status sources need the stretch blit.
constexpr uint32_t kTileStatusChipModel = 1312;
constexpr uint32_t kTileStatusChipRevision = 21313;
// Source lines of the target-format refusals, as the messages carry them.
constexpr int kSingleDstLine = 1605;
constexpr int kMultiDstLine = 2917;
// Engine state numbers of kal_2d.h.
constexpr uint32_t kStateFilterMirror = 1;
constexpr uint32_t kStateSuperTile = 2;

// RGB formats, by k2d format 0..15 (code 0: refused).
const KalFormat kRgb[16] = {
    {209, 16, 1, false}, // K2D_RGB565
    {306, 32, 1, true},  // K2D_RGBA8888
    {305, 32, 1, false}, // K2D_RGBX8888
    {212, 32, 1, true},  // K2D_BGRA8888
    {211, 32, 1, false}, // K2D_BGRX8888
    {302, 16, 1, false}, // K2D_BGR565
    {316, 32, 1, true},  // K2D_ARGB8888
    {213, 32, 1, true},  // K2D_ABGR8888
    {315, 32, 1, false}, // K2D_XRGB8888
    {224, 32, 1, false}, // K2D_XBGR8888
    {0, 0, 0, false},    // K2D_RGB888
    {0, 0, 0, false},    // K2D_BGR888
    {301, 16, 1, false}, // K2D_RGBA5551
    {319, 16, 1, false}, // K2D_RGBX5551
    {207, 16, 1, false}, // K2D_BGRA5551
    {206, 16, 1, false}, // K2D_BGRX5551
};

// YUV formats, by k2d format 20..29.
const KalFormat kYuv[10] = {
    {504, 8, 2, false},  // K2D_NV12
    {503, 8, 3, false},  // K2D_I420
    {502, 8, 3, false},  // K2D_YV12
    {505, 8, 2, false},  // K2D_NV21
    {500, 16, 1, false}, // K2D_YUYV
    {508, 16, 1, false}, // K2D_YVYU
    {501, 16, 1, false}, // K2D_UYVY
    {509, 16, 1, false}, // K2D_VYUY
    {506, 8, 2, false},  // K2D_NV16
    {507, 8, 2, false},  // K2D_NV61
};

} // namespace

// Formats 10 and 11 lie inside the table but have code 0, so they are refused like those from 16
// up. On false, *out is left untouched and the caller must fill it or give up.
bool k2dRgbFormat(uint32_t f, KalFormat *out) {
    if (f >= 16 || kRgb[f].code == 0)
        return false;
    *out = kRgb[f];
    return true;
}

namespace {

bool rgbFormat(uint32_t f, KalFormat *out) {
    return k2dRgbFormat(f, out);
}

// A source may be any RGB format in kRgb or any of the ten YUV formats. The table index is the
// distance from K2D_NV12, so the YUV codes must stay contiguous and in kYuv's order.
bool sourceFormat(uint32_t f, KalFormat *out) {
    if (rgbFormat(f, out))
        return true;
    if (f >= K2D_NV12 && f <= K2D_NV61) {
        *out = kYuv[f - K2D_NV12];
        return true;
    }
    return false;
}

bool isYuv(uint32_t f) {
    return f >= K2D_NV12 && f <= K2D_NV61;
}

bool isPackedTarget(uint32_t f) {
    return f == K2D_YUYV || f == K2D_UYVY;
}

// Single-blit target format; logs and returns false when refused.
bool targetFormat(uint32_t f, uint32_t srcFormat, KalFormat *out) {
    if (rgbFormat(f, out))
        return true;
    if (isPackedTarget(f)) {
        *out = kYuv[f - K2D_NV12];
        return true;
    }
    // Planar targets are written only from a YUYV source. Such a source always counts as needing
    // the filter in k2d_blit_2d, which is the path that passes every target plane.
    if (f == K2D_NV12 || f == K2D_NV21 || f == K2D_YV12 || f == K2D_NV16) {
        if (srcFormat != K2D_YUYV) {
            K2D_ERR("%s: Invalid src format %d for dst format %d!\n", kBlit2D, srcFormat, f);
            return false;
        }
        *out = kYuv[f - K2D_NV12];
        return true;
    }
    K2D_ERR("%s, line%d: Invalid dst format %d!\n", kBlit2D, kSingleDstLine, f);
    return false;
}

// KAL tiling code of k2d tiling bits.
uint32_t tilingCode(uint32_t tiling) {
    // These are whole-value comparisons, not bit tests: any extra bit set beside the tiling value
    // makes the result linear. That is why k2d_blit_2d masks K2D_TILE_STATUS out of the source
    // tiling first.
    if (tiling == K2D_SUPER_TILED)
        return qx2D_TILING_SUPER_TILED;
    if (tiling == K2D_TILED)
        return qx2D_TILING_TILED;
    return qx2D_TILING_LINEAR;
}

// A rectangle in the frame of a surface of w x h turned by rotation, and
// the KAL rotation code; flips keep the rectangle and set a mirror.
struct Oriented {
    qxsRECT rect;
    uint32_t code;
    // Set only for flips, where code stays 0. The caller has to carry them out, either through the
    // engine's mirror setting or through a mirror rotation code.
    int mirrorX, mirrorY;
};

// Maps a rectangle given in unturned surface coordinates into the turned frame; w and h are the
// unturned size. With a 100 x 50 surface and the rectangle {10, 5, 30, 25}, 90 degrees gives {5,
// 70, 25, 90}, 180 gives {70, 25, 90, 45} and 270 gives {25, 10, 45, 30}. Left stays below right
// and top below bottom in each case.
Oriented orient(const qxsRECT &r, int w, int h, uint32_t rotation) {
    Oriented o = {r, 0, 0, 0};
    switch (rotation) {
    case K2D_ROTATION_90:
        o.rect = {r.top, w - r.right, r.bottom, w - r.left};
        o.code = 1;
        break;
    case K2D_ROTATION_180:
        o.rect = {w - r.right, h - r.bottom, w - r.left, h - r.top};
        o.code = 2;
        break;
    case K2D_ROTATION_270:
        o.rect = {h - r.bottom, r.left, h - r.top, r.right};
        o.code = 3;
        break;
    case K2D_FLIP_H:
        o.mirrorX = 1;
        break;
    case K2D_FLIP_V:
        o.mirrorY = 1;
        break;
    default:
        break;
    }
    return o;
}

qxsRECT rectOf(const k2d_surface &s) {
    return {s.left, s.top, s.right, s.bottom};
}

// Plane addresses (engine addresses) and byte strides of a surface.
struct Planes {
    // Entries from count upwards stay zero, because planesOf clears the whole struct before
    // filling it.
    uint32_t address[3];
    uint32_t stride[3];
    uint32_t count;
};

bool planesOf(const k2dGpuContext *c, const k2d_surface &s, const KalFormat &f, Planes *p,
              const char *fn) {
    memset(p, 0, sizeof *p);
    p->count = static_cast<uint32_t>(f.planes);
    // The surface stride is in pixels and the engine wants bytes: 640 pixels of a 16-bit format
    // give 640 * 16 / 8 = 1280.
    const uint32_t stride = static_cast<uint32_t>(s.stride) * f.bpp / 8;
    p->stride[0] = stride;
    // Three-plane formats have chroma lines half as long, while two-plane formats interleave both
    // chroma values and keep the full length. A stride of 640 gives 640, 320, 320 for I420 and
    // 640, 640 for NV12.
    for (int i = 1; i < f.planes; i++)
        p->stride[i] = f.planes == 3 ? stride / 2 : stride;
    // Stops at the first plane whose address does not fit; k2dEngineAddress has already logged it,
    // so callers return without a message of their own.
    for (int i = 0; i < f.planes; i++)
        if (!k2dEngineAddress(c, s.planes[i], &p->address[i], fn))
            return false;
    return true;
}

// Source and target settings of the blend equation (step by step as the
// engine takes them).
struct Blend {
    uint32_t srcAlphaMode, dstAlphaMode, srcGlobalMode;
    uint32_t srcFactor, dstFactor;
    uint32_t srcPremultiply, dstPremultiply, srcGlobalPremultiply, dstDemultiply;
    uint32_t srcGlobalColor;
};

bool premultipliedFlag(uint32_t blendFunc) {
    return (blendFunc & K2D_PRE_MULTIPLIED_ALPHA) != 0;
}

// Writes only the src fields of the blend, and targetBlend writes only the dst fields. The two can
// therefore run in either order on one Blend, and the multi-source blit can reuse one target half
// for all its sources.
void sourceBlend(const k2dGpuContext *c, const k2d_surface &s, bool alpha, Blend *b) {
    // P asks the engine to multiply the colour by the pixel's alpha. It is dropped for formats
    // without alpha, whose spare bits must not scale the colour.
    const uint32_t P = alpha && premultipliedFlag(s.blend_func) ? 1 : 0;
    b->srcAlphaMode = 0;
    switch (s.blend_func & 0xF) {
    case K2D_ZERO:
        b->srcFactor = qx2D_FACTOR_ZERO, b->srcPremultiply = 0;
        break;
    case K2D_ONE:
        b->srcFactor = qx2D_FACTOR_ONE, b->srcPremultiply = P;
        break;
    case K2D_SRC_ALPHA:
        if (alpha && premultipliedFlag(s.blend_func))
            K2D_ERR("%s: K2D_PRE_MULTIPLIED_ALPHA should not be set with K2D_SRC_ALPHA, "
                    "ignored\n",
                    kBlit2D);
        // The multiplication by source alpha is done by the premultiply step, so the factor itself
        // stays at one. A format without alpha skips that step and behaves as K2D_ONE.
        b->srcFactor = qx2D_FACTOR_ONE, b->srcPremultiply = alpha ? 1 : 0;
        break;
    case K2D_ONE_MINUS_SRC_ALPHA:
        b->srcFactor = qx2D_FACTOR_ONE;
        // Differs from K2D_SRC_ALPHA only in the alpha mode, which is set along with the
        // premultiply step; without an alpha channel both stay 0 and the source goes in at full
        // strength.
        b->srcAlphaMode = b->srcPremultiply = alpha ? 1 : 0;
        break;
    case K2D_DST_ALPHA:
        b->srcFactor = qx2D_FACTOR_NORMAL, b->srcPremultiply = P;
        break;
    case K2D_ONE_MINUS_DST_ALPHA:
        b->srcFactor = qx2D_FACTOR_INVERSED, b->srcPremultiply = P;
        break;
    default:
        b->srcFactor = qx2D_FACTOR_ONE, b->srcPremultiply = 0;
        break;
    }
    // A global alpha of 255 or more changes nothing and is treated as off. Below that, a pixel
    // alpha is scaled by the global value, and a format without alpha takes the global value as
    // its alpha. The value sits in the top byte of the colour: 128 becomes 0x80000000.
    if (c->global_alpha && s.global_alpha <= 254) {
        b->srcGlobalMode = alpha ? qx2D_GLOBAL_ALPHA_SCALE : qx2D_GLOBAL_ALPHA_ON;
        b->srcGlobalPremultiply = 1;
        b->srcGlobalColor = static_cast<uint32_t>(s.global_alpha) << 24;
    } else {
        b->srcGlobalMode = qx2D_GLOBAL_ALPHA_OFF;
        b->srcGlobalPremultiply = 0;
        b->srcGlobalColor = 0xFF000000u;
    }
}

// Mirror image of sourceBlend: here it is K2D_DST_ALPHA and its inverse that refer to the
// surface's own alpha, and so go through the premultiply step with a factor of one.
void targetBlend(const k2d_surface &d, bool alpha, const char *fn, Blend *b) {
    const uint32_t Q = alpha && premultipliedFlag(d.blend_func) ? 1 : 0;
    b->dstAlphaMode = 0;
    switch (d.blend_func & 0xF) {
    case K2D_ZERO:
        b->dstFactor = qx2D_FACTOR_ZERO, b->dstPremultiply = 0;
        break;
    case K2D_ONE:
    case K2D_SRC_ALPHA:
    case K2D_ONE_MINUS_SRC_ALPHA:
        // The k2d blend code is handed over as the KAL factor without translation, so this case
        // depends on both numberings agreeing for these three values.
        b->dstFactor = d.blend_func & 0xF, b->dstPremultiply = Q;
        break;
    case K2D_DST_ALPHA:
        if (alpha && premultipliedFlag(d.blend_func))
            K2D_ERR("%s: K2D_PRE_MULTIPLIED_ALPHA should not be set with K2D_DST_ALPHA, "
                    "ignored\n",
                    fn);
        b->dstFactor = qx2D_FACTOR_ONE, b->dstPremultiply = alpha ? 1 : 0;
        break;
    case K2D_ONE_MINUS_DST_ALPHA:
        b->dstFactor = qx2D_FACTOR_ONE;
        b->dstAlphaMode = b->dstPremultiply = alpha ? 1 : 0;
        break;
    default:
        b->dstFactor = qx2D_FACTOR_ONE, b->dstPremultiply = 0;
        break;
    }
    // Read straight from the blend word, whether or not the target format has alpha.
    b->dstDemultiply = (d.blend_func & 0x20) ? 1 : 0;
}

// Sticky status of a sequence of KAL calls: the first failure is kept and
// later calls are skipped.
struct Run {
    qxeSTATUS status = qxSTATUS_OK;
    bool ok() const { return qxSUCCEEDED(status); }
    // The argument is evaluated before this runs, so run(call()) makes the KAL call even after a
    // failure and only drops its status. Skipping the call itself takes the "if (run.ok())" in
    // front of it; keep that guard on new steps.
    void operator()(qxeSTATUS s) {
        if (ok())
            status = s;
    }
};

void applyBlend(qxo2D e, const Blend &b, Run &run) {
    if (!run.ok())
        return;
    // The factors work on what the multiply modes produce, so the enable call, the multiply modes
    // and the global colours have to come from the same Blend. The target's global mode is fixed
    // at 0 and its global colour at opaque.
    run(qxo2D_EnableAlphaBlendAdvanced(e, b.srcAlphaMode, b.dstAlphaMode, b.srcGlobalMode, 0,
                                       b.srcFactor, b.dstFactor));
    if (run.ok())
        run(qxo2D_SetPixelMultiplyModeAdvanced(e, b.srcPremultiply, b.dstPremultiply,
                                               b.srcGlobalPremultiply, b.dstDemultiply));
    if (run.ok())
        run(qxo2D_SetSourceGlobalColorAdvanced(e, b.srcGlobalColor));
    if (run.ok())
        run(qxo2D_SetTargetGlobalColorAdvanced(e, 0xFF000000u));
}

// The multiply modes are a setting of their own, apart from the blend switch. Both are reset, or a
// copy without blending could still have its colours scaled by modes from an earlier blit.
void disableBlend(qxo2D e, Run &run) {
    if (run.ok())
        run(qxo2D_DisableAlphaBlend(e));
    if (run.ok())
        run(qxo2D_SetPixelMultiplyModeAdvanced(e, 0, 0, 0, 0));
}

// Kernel taps along one axis for a source of s pixels onto d pixels.
uint8_t taps(int s, int d) {
    if (s == d)
        return 1;
    // Shrinking below half size takes nine taps so that more source pixels count towards each
    // result; milder shrinking and all enlarging take three. 1920 onto 960 is exactly 0.5 and
    // gives 3, 1920 onto 640 gives 9. The cast keeps the ratio from being cut to 0 by integer
    // division.
    return static_cast<double>(d) / s >= 0.5 ? 3 : 9;
}

// The path the sizes and formats call for. Blur, dim and the tile-status chip can still overrule
// it in k2d_blit_2d.
enum class Path { Plain, Stretch, Filter };

} // namespace

// Checks formats and addresses first, then picks a path, programs blend, mirror and tile status,
// and issues the blit. Refusals up to the address check return before k2dEnter2D; from there on
// every outcome runs through k2dLeave2D at the end.
int k2d_blit_2d(k2dGpuContext *c, const k2d_surfaceEx *srcEx, const k2d_surfaceEx *dstEx) {
    const k2d_surface &s = srcEx->base;
    const k2d_surface &d = dstEx->base;
    KalFormat sf, df;
    if (!sourceFormat(s.format, &sf)) {
        K2D_ERR("%s: Invalid src format %d!\n", kBlit2D, s.format);
        return -1;
    }
    const bool dim = c->blend_dim != 0;
    // Of the accepted formats this leaves 1 to 4 and 6 to 9, all of them 32-bit RGB, so a dim blit
    // has no YUV source.
    if (dim && (s.format == K2D_RGB565 || s.format == K2D_BGR565 || s.format > K2D_XBGR8888)) {
        K2D_ERR("%s: invalid color format for dim blit !\n", kBlit2D);
        return -1;
    }
    if (!targetFormat(d.format, s.format, &df))
        return -1;
    const uint32_t srcTiling = tilingCode(srcEx->tiling & ~static_cast<uint32_t>(K2D_TILE_STATUS));
    const uint32_t dstTiling = tilingCode(dstEx->tiling);

    const Oriented so = orient(rectOf(s), s.width, s.height, s.rotation);
    const Oriented dso = orient(rectOf(d), d.width, d.height, d.rotation);
    Oriented clip = {};
    // The clip rectangle is given in unturned target coordinates, so it is turned exactly as the
    // target rectangle is; otherwise the two could not be compared or subtracted later.
    if (c->clipping)
        clip = orient({c->clip_left, c->clip_top, c->clip_right, c->clip_bottom}, d.width, d.height,
                      d.rotation);
    int mirrorX = so.mirrorX || dso.mirrorX;
    int mirrorY = so.mirrorY || dso.mirrorY;

    const int sW = s.right - s.left, sH = s.bottom - s.top;
    const int dW = d.right - d.left, dH = d.bottom - d.top;
    // Without the KAL feature a packed target does not force the filter, and an RGB source of
    // equal size can take the plain path.
    const bool packedFilter =
        isPackedTarget(d.format) && qxoHAL_IsFeatureAvailable(c->os, kFeaturePackedYuvFilter) == 1;
    const bool needFilter = isYuv(s.format) || packedFilter;
    Path kind;
    // Equal sizes copy directly, and scaling normally goes to the filter. A source one pixel wide
    // or high is stretched instead, unless a clip is set: the stretch branch clips to the target
    // rectangle only, so a clipped one needs the filter. For example, 1 x 100 onto 50 x 100 is
    // Stretch without a clip and Filter with one.
    if (sW == dW && sH == dH && !needFilter)
        kind = Path::Plain;
    else if (needFilter)
        kind = Path::Filter;
    else if (sW == 1 || sH == 1)
        kind = c->clipping ? Path::Filter : Path::Stretch;
    else
        kind = Path::Filter;
    // Blur exists only as a filter type, so it rules this path out. Dim without blur takes it
    // whatever kind says.
    const bool plainPath = !c->blur && (dim || kind != Path::Filter);

    Planes sp, dp;
    if (!planesOf(c, s, sf, &sp, kBlit2D) || !planesOf(c, d, df, &dp, kBlit2D))
        return -1;

    qxo2D e = c->engine;
    Run run;
    k2dSavedType saved;
    // From here on there is KAL state to restore, so do not return early below this line; let run
    // carry the failure to k2dLeave2D.
    run(k2dEnter2D(c, &saved));
    // Any mode other than BT.709 is programmed as BT.601.
    if (run.ok() && qxoHAL_IsFeatureAvailable(c->os, kFeatureYuvColorMode) == 1)
        run(qxo2D_SetYUVColorMode(e,
                                  c->yuv_mode == K2D_YUV_BT_709 ? qx2D_YUV_BT709 : qx2D_YUV_BT601));
    const bool superTileState = qxoHAL_IsFeatureAvailable(c->os, kFeatureSuperTileState) == 1;
    if (run.ok())
        run(qxo2D_SetCurrentSourceIndex(e, 0));
    if (run.ok() && superTileState)
        run(qxo2D_SetStateU32(e, kStateSuperTile, 3));

    if (c->blend || dim) {
        Blend b = {};
        sourceBlend(c, s, sf.alpha, &b);
        targetBlend(d, df.alpha, kBlit2D, &b);
        applyBlend(e, b, run);
    } else {
        disableBlend(e, run);
    }
    if (run.ok())
        run(qxo2D_SetBitBlitMirror(e, mirrorX, mirrorY));

    bool chipStretch = false;
    if (run.ok() && superTileState) {
        // The tile status is switched off explicitly for sources without it, so that this blit
        // does not depend on what an earlier one left in the engine.
        if (srcEx->tiling & K2D_TILE_STATUS) {
            run(qxo2D_SetSourceTileStatus(e, 1, sf.code, srcEx->tile_status_value,
                                          srcEx->tile_status_buffer));
            uint32_t model = 0, revision = 0;
            if (run.ok())
                run(qxoHAL_QueryChipIdentity(c->hal, &model, &revision));
            // On this one chip a blit bound for the filter is sent through the stretch branch
            // instead. Blits already on the plain path keep their branch.
            chipStretch = run.ok() && model == kTileStatusChipModel &&
                          revision == kTileStatusChipRevision && !plainPath;
        } else {
            run(qxo2D_SetSourceTileStatus(e, 0, sf.code, 0, 0));
        }
    }

    const uint32_t sw = static_cast<uint32_t>(s.width), sh = static_cast<uint32_t>(s.height);
    const uint32_t dw = static_cast<uint32_t>(d.width), dh = static_cast<uint32_t>(d.height);
    if (plainPath || chipStretch) {
        // One plane is enough on the plain path: YUV sources go to the filter, and planar targets
        // accept only a YUYV source.
        if (run.ok())
            run(qxo2D_SetGenericTarget(e, dp.address, 1, dp.stride, 1, dstTiling, df.code, dso.code,
                                       dw, dh));
        if (kind == Path::Stretch || chipStretch) {
            uint32_t h = 0, v = 0;
            if (run.ok())
                run(qxo2D_CalcStretchFactor(e, sW, dW, &h));
            // One factor for each axis, from the unturned source and target sizes.
            if (run.ok())
                run(qxo2D_CalcStretchFactor(e, sH, dH, &v));
            if (run.ok())
                run(qxo2D_SetGenericSource(e, sp.address, 1, sp.stride, 1, srcTiling, sf.code,
                                           so.code, sw, sh));
            if (run.ok())
                run(qxo2D_SetSource(e, &so.rect));
            if (run.ok())
                run(qxo2D_SetStretchFactors(e, h, v));
            if (run.ok())
                run(qxo2D_SetClipping(e, &dso.rect));
            if (run.ok())
                run(qxo2D_StretchBlit(e, 1, &dso.rect, qx2D_ROP_COPY, qx2D_ROP_COPY, df.code));
        } else {
            uint8_t rop = qx2D_ROP_COPY;
            // Dim reads no source pixels: the source's clear colour is loaded as a solid brush,
            // and the brush raster operation paints it with the blend set above.
            if (dim) {
                rop = qx2D_ROP_BRUSH;
                if (run.ok())
                    run(qxo2D_LoadSolidBrush(e, sf.code, 0, k2dAbgrToArgb(s.clear_color), ~0ull));
            } else {
                if (run.ok())
                    run(qxo2D_SetGenericSource(e, sp.address, 1, sp.stride, 1, srcTiling, sf.code,
                                               so.code, sw, sh));
                if (run.ok())
                    run(qxo2D_SetSource(e, &so.rect));
            }
            // A caller's clip replaces the target rectangle as the engine's clip, while the blit
            // still gets the full target rectangle.
            if (run.ok())
                run(qxo2D_SetClipping(e, c->clipping ? &clip.rect : &dso.rect));
            if (run.ok())
                run(qxo2D_Blit(e, 1, nullptr, &dso.rect, rop, rop, df.code));
        }
    } else {
        uint8_t kh, kv;
        uint32_t type = qx2D_FILTER_SCALE;
        if (c->blur) {
            kh = kv = 9;
            type = qx2D_FILTER_BLUR;
        } else if (isPackedTarget(d.format)) {
            kh = kv = 3;
        } else {
            kh = taps(sW, dW);
            kv = taps(sH, dH);
            const bool yuv420 =
                s.format == K2D_NV12 || s.format == K2D_I420 || s.format == K2D_YV12;
            const bool rgbTarget =
                d.format == K2D_RGB565 || d.format == K2D_RGBA8888 || d.format == K2D_RGBX8888;
            // For these pairs a strong reduction uses five taps instead of nine; one and three
            // taps stay as they are. NV12 of 1920 x 1080 onto RGB565 of 640 x 720 gives nine and
            // three from taps(), and so a 5 x 3 kernel.
            if (yuv420 && rgbTarget) {
                kh = kh == 9 ? 5 : kh;
                kv = kv == 9 ? 5 : kv;
            }
        }
        if (run.ok())
            run(qxo2D_SetKernelSize(e, kh, kv));
        if (run.ok())
            run(qxo2D_SetFilterType(e, type));
        if (run.ok())
            run(qxo2D_SetStateU32(e, kStateFilterMirror, 1));
        uint32_t srcRot = so.code;
        qxsRECT srcRect = so.rect;
        // When filter blits do not mirror by themselves, the flip is expressed as a source
        // rotation code and the rectangle is reflected to match. In a source 100 wide, columns 10
        // to 30 become 70 to 90. Mirroring both axes equals a turn by 180 degrees.
        if (!c->filter_mirror && (mirrorX || mirrorY)) {
            const int w = s.width, h = s.height;
            const qxsRECT r = srcRect;
            if (mirrorX && mirrorY) {
                srcRot = 2;
                srcRect = {w - r.right, h - r.bottom, w - r.left, h - r.top};
            } else if (mirrorX) {
                srcRot = qx2D_ROTATION_MIRROR_X;
                srcRect = {w - r.right, r.top, w - r.left, r.bottom};
            } else {
                srcRot = qx2D_ROTATION_MIRROR_Y;
                srcRect = {r.left, h - r.bottom, r.right, h - r.top};
            }
            // The flip now lives in the source rotation, so the mirror set earlier is taken back
            // to keep it from being applied a second time.
            mirrorX = mirrorY = 0;
            if (run.ok())
                run(qxo2D_SetBitBlitMirror(e, 0, 0));
        }
        const qxsRECT &dr = dso.rect;
        // The filter takes its clip relative to the target rectangle's corner, not to the surface.
        // A target rectangle {100, 50, 300, 250} with a clip {120, 60, 200, 100} gives {20, 10,
        // 100, 50}; without a clip the whole rectangle is used.
        qxsRECT sub = {0, 0, dr.right - dr.left, dr.bottom - dr.top};
        if (c->clipping)
            sub = {clip.rect.left - dr.left, clip.rect.top - dr.top, clip.rect.right - dr.left,
                   clip.rect.bottom - dr.top};
        if (run.ok())
            run(qxo2D_FilterBlitEx2(e, sp.address, sp.count, sp.stride, sp.count, srcTiling,
                                    sf.code, srcRot, sw, sh, &srcRect, dp.address, dp.count,
                                    dp.stride, dp.count, dstTiling, df.code, dso.code, dw, dh, &dr,
                                    &sub));
        // Blur makes a second pass that reads the target and writes it back in place, so it has to
        // follow the pass that put the source there.
        if (c->blur && run.ok())
            run(qxo2D_FilterBlitEx2(e, dp.address, dp.count, dp.stride, dp.count, dstTiling,
                                    df.code, 0, dw, dh, &dr, dp.address, dp.count, dp.stride,
                                    dp.count, dstTiling, df.code, 0, dw, dh, &dr, &sub));
    }
    // Runs before the status is looked at, so a failed blit also gives back the KAL hardware type.
    k2dLeave2D(c, saved);
    if (!run.ok()) {
        K2D_ERR("%s: fail with status %d\n", kBlit2D, run.status);
        return -1;
    }
    // A clip lasts for one successful blit. After a failure it stays set and applies to the next
    // attempt.
    c->clipping = 0;
    return 0;
}

// Programs one shared target, then each source under its own index, and starts a single blit for
// all of them. Tiling, dim, blur and the clip rectangle are not consulted here. The list needs at
// least one entry, as the target is read before the count is looked at.
int k2d_multi_blit_2d(k2dGpuContext *c, k2d_surfaceEx **srcs, int count) {
    // Whatever the parameter type says, each entry must point to a k2d_blit_pair. Only the first
    // pair's target is used.
    auto **list = reinterpret_cast<k2d_blit_pair **>(srcs);
    const k2d_surface &t = list[0]->target;
    KalFormat tf;
    if (!rgbFormat(t.format, &tf) && !isPackedTarget(t.format)) {
        K2D_ERR("%s, line%d: Invalid dst format %d!\n", kMulti2D, kMultiDstLine, t.format);
        return -1;
    }
    // rgbFormat leaves tf unset for a packed target, so it is filled here before its bpp and code
    // are read.
    if (isPackedTarget(t.format))
        tf = kYuv[t.format - K2D_NV12];
    Blend target = {};
    if (c->blend) {
        targetBlend(t, tf.alpha, kMulti2D, &target);
    } else {
        target.dstFactor = qx2D_FACTOR_ONE;
    }
    uint32_t taddr;
    if (!k2dEngineAddress(c, t.planes[0], &taddr, kMulti2D))
        return -1;
    const uint32_t tstride = static_cast<uint32_t>(t.stride) * tf.bpp / 8;
    const uint32_t tw = static_cast<uint32_t>(t.width), th = static_cast<uint32_t>(t.height);
    const qxsRECT whole = {0, 0, t.width, t.height};
    qxo2D e = c->engine;
    Run run;
    k2dSavedType saved;
    run(k2dEnter2D(c, &saved));
    if (run.ok())
        run(qxo2D_SetGenericTarget(e, &taddr, 1, &tstride, 1, qx2D_TILING_LINEAR, tf.code, 0, tw,
                                   th));
    // Tells a source turned down here, which has already logged its reason, from a KAL failure,
    // which is logged with its status at the end. A refusal leaves the loop instead of returning,
    // so that k2dLeave2D still runs.
    bool refused = false;
    for (int i = 0; i < count && run.ok(); i++) {
        const k2d_surface &s = list[i]->source;
        KalFormat sf;
        // Narrower than the single blit: NV12, NV21, YV12 and NV61 sources are refused.
        const bool accepted = rgbFormat(s.format, &sf) || s.format == K2D_I420 ||
                              (s.format >= K2D_YUYV && s.format <= K2D_VYUY) ||
                              s.format == K2D_NV16;
        if (!accepted) {
            K2D_ERR("%s: Invalid src format %d!\n", kMulti2D, s.format);
            refused = true;
            break;
        }
        if (isYuv(s.format))
            sf = kYuv[s.format - K2D_NV12];
        Planes sp;
        if (!planesOf(c, s, sf, &sp, kMulti2D)) {
            refused = true;
            break;
        }
        if (s.format == K2D_NV16)
            sp.stride[1] = sp.stride[0];
        // Flips become the mirror rotation codes, the rectangle reflected.
        Oriented so = orient(rectOf(s), s.width, s.height, s.rotation);
        const qxsRECT r = rectOf(s);
        // orient leaves a flipped rectangle alone and only sets mirror flags, which this blit does
        // not read. Each source needs its own flip, so it goes into that source's rotation code:
        // in a source 100 wide, columns 10 to 30 become 70 to 90 for a horizontal flip.
        if (s.rotation == K2D_FLIP_H) {
            so.code = qx2D_ROTATION_MIRROR_X;
            so.rect = {s.width - r.right, r.top, s.width - r.left, r.bottom};
        } else if (s.rotation == K2D_FLIP_V) {
            so.code = qx2D_ROTATION_MIRROR_Y;
            so.rect = {r.left, s.height - r.bottom, r.right, s.height - r.top};
        }
        // Selects the source that the following settings belong to, so it must come before them.
        // Index i is also bit i of the mask given to the final blit.
        run(qxo2D_SetCurrentSourceIndex(e, static_cast<uint32_t>(i)));
        if (c->blend) {
            // Starts from a copy of the shared target half; sourceBlend then fills in the source
            // half without touching the rest.
            Blend b = target;
            sourceBlend(c, s, sf.alpha, &b);
            applyBlend(e, b, run);
        } else {
            disableBlend(e, run);
        }
        if (run.ok())
            run(qxo2D_SetGenericSource(
                e, sp.address, sp.count, sp.stride, sp.count, qx2D_TILING_LINEAR, sf.code, so.code,
                static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.height)));
        if (run.ok())
            run(qxo2D_SetSource(e, &so.rect));
        if (run.ok())
            run(qxo2D_SetClipping(e, &whole));
        if (run.ok())
            run(qxo2D_SetROP(e, qx2D_ROP_COPY, qx2D_ROP_COPY));
    }
    // The mask has one bit for each source, so three sources give (1 << 3) - 1 = 7. The shift is
    // defined only for counts below 32. Nothing is drawn if even one source was refused.
    if (!refused && run.ok())
        run(qxo2D_MultiSourceBlit(e, (1u << count) - 1, &whole, 1));
    k2dLeave2D(c, saved);
    if (refused)
        return -1;
    if (!run.ok()) {
        K2D_ERR("%s: fail with status %d\n", kMulti2D, run.status);
        return -1;
    }
    // The clip was not applied to this blit, yet a success uses it up just as in the single blit.
    c->clipping = 0;
    return 0;
}
