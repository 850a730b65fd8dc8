// One table of k2d requests that both back ends accept, run by a program
// per back end (their exported names clash), and the runner they share:
// inputs are made from fixed seeds, every target is written to a file.
#ifndef AGREE_TABLE_H
#define AGREE_TABLE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "k2d.h"

enum class AgreeKind { Blit, Clear };

struct AgreeRequest {
    const char *name;
    AgreeKind kind;
    uint32_t srcFormat; // a 32- or 16-bit RGB format or K2D_NV12
    int sw, sh;
    uint32_t srcRotation;
    uint32_t dstFormat;
    int dw, dh;
    uint32_t dstRotation;
    bool blend; // K2D_SRC_ALPHA over K2D_ONE_MINUS_SRC_ALPHA
    uint32_t clearColor;
    int tolerance; // largest channel difference allowed between the back ends
    // Compare colour only: the target alpha of a blend follows each back
    // end's own rule (the GPU's is a_s + a_d (1 - a_s), the display unit's
    // a_s a_s + a_d (1 - a_s) for K2D_SRC_ALPHA).
    bool colourOnly;
};

// Targets start as this byte so that a missed pixel shows.
constexpr uint8_t kAgreeBackground = 0x5A;

const AgreeRequest kAgreeTable[] = {
    {"copy", AgreeKind::Blit, K2D_RGBA8888, 48, 32, 0, K2D_RGBA8888, 48, 32, 0, false, 0, 0, false},
    {"reorder", AgreeKind::Blit, K2D_RGBA8888, 48, 32, 0, K2D_BGRA8888, 48, 32, 0, false, 0, 0,
     false},
    {"rotate 90", AgreeKind::Blit, K2D_RGBA8888, 48, 32, 0, K2D_RGBA8888, 32, 48, K2D_ROTATION_90,
     false, 0, 0, false},
    {"rotate 180", AgreeKind::Blit, K2D_RGBA8888, 48, 32, 0, K2D_RGBA8888, 48, 32, K2D_ROTATION_180,
     false, 0, 0, false},
    {"rotate 270", AgreeKind::Blit, K2D_RGBA8888, 48, 32, 0, K2D_RGBA8888, 32, 48, K2D_ROTATION_270,
     false, 0, 0, false},
    {"flip h", AgreeKind::Blit, K2D_RGBA8888, 48, 32, 0, K2D_RGBA8888, 48, 32, K2D_FLIP_H, false, 0,
     0, false},
    {"flip v", AgreeKind::Blit, K2D_RGBA8888, 48, 32, K2D_FLIP_V, K2D_RGBA8888, 48, 32, 0, false, 0,
     0, false},
    {"fill", AgreeKind::Clear, 0, 0, 0, 0, K2D_RGBA8888, 48, 32, 0, false, 0x80402010u, 0, false},
    {"blend", AgreeKind::Blit, K2D_RGBA8888, 48, 32, 0, K2D_RGBA8888, 48, 32, 0, true, 0, 1, true},
    {"scale down", AgreeKind::Blit, K2D_RGBA8888, 64, 48, 0, K2D_RGBA8888, 32, 24, 0, false, 0, 16,
     false},
    {"NV12", AgreeKind::Blit, K2D_NV12, 48, 32, 0, K2D_RGBA8888, 48, 32, 0, false, 0, 3, false},
    {"BGR565 rotate 90", AgreeKind::Blit, K2D_BGR565, 48, 32, 0, K2D_BGR565, 32, 48,
     K2D_ROTATION_90, false, 0, 0, false},
    {"RGBA5551 flip v", AgreeKind::Blit, K2D_RGBA5551, 48, 32, K2D_FLIP_V, K2D_RGBA5551, 48, 32, 0,
     false, 0, 0, false},
    {"YUYV to NV12", AgreeKind::Blit, K2D_YUYV, 48, 32, 0, K2D_NV12, 48, 32, 0, false, 0, 2, false},
};

// Bytes of a surface of format w x h (stride w).
inline size_t agreeBytes(uint32_t format, int w, int h) {
    if (format == K2D_NV12)
        return static_cast<size_t>(w) * h * 3 / 2;
    const bool sixteen = format == K2D_RGB565 || format == K2D_BGR565 || format == K2D_YUYV ||
                         (format >= K2D_RGBA5551 && format <= K2D_BGRX5551);
    return static_cast<size_t>(w) * h * (sixteen ? 2 : 4);
}

// A buffer of the back end: its CPU pointer and device address.
struct AgreeBuffer {
    void *cpu;
    uint64_t pa;
    void *owner;
};

typedef AgreeBuffer (*AgreeAlloc)(size_t bytes);
typedef void (*AgreeFree)(AgreeBuffer b);

// Runs the table on an open context; writes each target (its bytes, in
// table order) to out. 0 on success, else the index + 1 of the failed row.
inline int agreeRun(void *h, AgreeAlloc alloc, AgreeFree release, FILE *out) {
    int row = 0;
    for (const AgreeRequest &r : kAgreeTable) {
        ++row;
        const size_t dstBytes = agreeBytes(r.dstFormat, r.dw, r.dh);
        AgreeBuffer dst = alloc(dstBytes);
        if (!dst.cpu)
            return row;
        memset(dst.cpu, kAgreeBackground, dstBytes);
        k2d_surface d = {};
        d.format = r.dstFormat;
        d.planes[0] = dst.pa;
        if (r.dstFormat == K2D_NV12)
            d.planes[1] = dst.pa + static_cast<uint64_t>(r.dw) * r.dh;
        d.right = d.width = d.stride = r.dw;
        d.bottom = d.height = r.dh;
        d.rotation = r.dstRotation;
        d.blend_func = K2D_ONE_MINUS_SRC_ALPHA;
        d.clear_color = r.clearColor;
        // Both back ends convert YUV as BT.601.
        k2d_enable(h, K2D_YUV_BT_601);
        int result;
        AgreeBuffer src = {nullptr, 0, nullptr};
        if (r.kind == AgreeKind::Clear) {
            result = k2d_clear(h, &d);
        } else {
            const size_t srcBytes = agreeBytes(r.srcFormat, r.sw, r.sh);
            src = alloc(srcBytes);
            if (!src.cpu)
                return row;
            cv::Mat in(1, static_cast<int>(srcBytes), CV_8UC1, src.cpu);
            cv::RNG(static_cast<uint64_t>(row)).fill(in, cv::RNG::UNIFORM, 16, 236);
            k2d_surface s = {};
            s.format = r.srcFormat;
            s.planes[0] = src.pa;
            if (r.srcFormat == K2D_NV12)
                s.planes[1] = src.pa + static_cast<uint64_t>(r.sw) * r.sh;
            s.right = s.width = s.stride = r.sw;
            s.bottom = s.height = r.sh;
            s.rotation = r.srcRotation;
            s.blend_func = K2D_SRC_ALPHA;
            if (r.blend)
                k2d_enable(h, K2D_BLEND);
            result = k2d_blit(h, &s, &d);
            k2d_disable(h, K2D_BLEND);
        }
        if (result == 0)
            result = k2d_finish(h);
        if (result == 0 && fwrite(dst.cpu, 1, dstBytes, out) != dstBytes)
            result = -1;
        if (src.cpu)
            release(src);
        release(dst);
        if (result != 0)
            return row;
    }
    return 0;
}

// Edge cases the two back ends must treat alike: odd sizes and 1-pixel
// rectangles of YUV sources, global alpha, the YUV standards, and requests
// that must be refused (a missing chroma plane, an unknown rotation, source
// and target overlapping in one buffer, an empty clip rectangle). Each row
// records the results of its calls and the target's bytes; the test checks
// that both back ends accept or refuse alike, that a refusal leaves the
// target untouched, and that accepted rows match an independent reference.
enum class EdgeKind {
    Blit,      // one blit
    Overlap,   // source and target are rectangles of one buffer
    EmptyClip, // k2d_set_clipping with an empty rectangle, then the blit
};

enum class EdgeJudge {
    Refused, // the blit must fail and leave the target as it was
    Blend,   // colour = src a ga + dst (1 - a ga), a the source's alpha
    Yuv601,  // OpenCV's BT.601 limited-range conversion
    Yuv709,  // BT.709 limited range, computed in the test
    Copy,    // the source rectangle, unchanged
};

struct EdgeRequest {
    const char *name;
    EdgeKind kind;
    uint32_t srcFormat; // K2D_RGBA8888, K2D_NV12, K2D_I420 or K2D_YV12
    int sw, sh;
    int sl, st, sr, sb; // source rectangle
    uint32_t srcRotation;
    int dl, dt;      // the K2D_RGBA8888 target (sw x sh) gets the rectangle at dl, dt
    int globalAlpha; // below 0: blending and K2D_GLOBAL_ALPHA off
    int yuvCap;      // the k2d_enable cap of the conversion
    bool noPlane1;   // an NV12 source without its chroma plane
    EdgeJudge judge;
    int tolerance;
};

const EdgeRequest kEdgeTable[] = {
    {"NV12 17x9", EdgeKind::Blit, K2D_NV12, 17, 9, 0, 0, 17, 9, 0, 0, 0, -1, K2D_YUV_BT_601, false,
     EdgeJudge::Yuv601, 2},
    {"NV12 17x10", EdgeKind::Blit, K2D_NV12, 17, 10, 0, 0, 17, 10, 0, 0, 0, -1, K2D_YUV_BT_601,
     false, EdgeJudge::Yuv601, 2},
    {"NV12 18x9", EdgeKind::Blit, K2D_NV12, 18, 9, 0, 0, 18, 9, 0, 0, 0, -1, K2D_YUV_BT_601, false,
     EdgeJudge::Yuv601, 2},
    {"NV12 4097x3", EdgeKind::Blit, K2D_NV12, 4097, 3, 0, 0, 4097, 3, 0, 0, 0, -1, K2D_YUV_BT_601,
     false, EdgeJudge::Yuv601, 2},
    {"NV12 odd rectangle", EdgeKind::Blit, K2D_NV12, 24, 16, 3, 5, 20, 14, 0, 3, 5, -1,
     K2D_YUV_BT_601, false, EdgeJudge::Yuv601, 2},
    {"NV12 1 wide", EdgeKind::Blit, K2D_NV12, 16, 8, 5, 2, 6, 8, 0, 5, 2, -1, K2D_YUV_BT_601, false,
     EdgeJudge::Yuv601, 2},
    {"NV12 1 high", EdgeKind::Blit, K2D_NV12, 16, 8, 2, 3, 14, 4, 0, 2, 3, -1, K2D_YUV_BT_601,
     false, EdgeJudge::Yuv601, 2},
    {"NV12 1 pixel", EdgeKind::Blit, K2D_NV12, 16, 8, 7, 3, 8, 4, 0, 7, 3, -1, K2D_YUV_BT_601,
     false, EdgeJudge::Yuv601, 2},
    {"NV12 BT.709", EdgeKind::Blit, K2D_NV12, 32, 16, 0, 0, 32, 16, 0, 0, 0, -1, K2D_YUV_BT_709,
     false, EdgeJudge::Yuv709, 3},
    // Three-plane sources whose chroma pitch (stride / 2) is odd, and an
    // even one beside them.
    {"YV12 17x9", EdgeKind::Blit, K2D_YV12, 17, 9, 0, 0, 17, 9, 0, 0, 0, -1, K2D_YUV_BT_601, false,
     EdgeJudge::Yuv601, 2},
    {"I420 17x9", EdgeKind::Blit, K2D_I420, 17, 9, 0, 0, 17, 9, 0, 0, 0, -1, K2D_YUV_BT_601, false,
     EdgeJudge::Yuv601, 2},
    {"YV12 1x3", EdgeKind::Blit, K2D_YV12, 1, 3, 0, 0, 1, 3, 0, 0, 0, -1, K2D_YUV_BT_601, false,
     EdgeJudge::Yuv601, 2},
    {"I420 1x9", EdgeKind::Blit, K2D_I420, 1, 9, 0, 0, 1, 9, 0, 0, 0, -1, K2D_YUV_BT_601, false,
     EdgeJudge::Yuv601, 2},
    {"YV12 2x9", EdgeKind::Blit, K2D_YV12, 2, 9, 0, 0, 2, 9, 0, 0, 0, -1, K2D_YUV_BT_601, false,
     EdgeJudge::Yuv601, 2},
    {"I420 5x5", EdgeKind::Blit, K2D_I420, 5, 5, 0, 0, 5, 5, 0, 0, 0, -1, K2D_YUV_BT_601, false,
     EdgeJudge::Yuv601, 2},
    {"YV12 5x5 inner rectangle", EdgeKind::Blit, K2D_YV12, 5, 5, 1, 1, 4, 5, 0, 1, 1, -1,
     K2D_YUV_BT_601, false, EdgeJudge::Yuv601, 2},
    {"I420 16x8", EdgeKind::Blit, K2D_I420, 16, 8, 0, 0, 16, 8, 0, 0, 0, -1, K2D_YUV_BT_601, false,
     EdgeJudge::Yuv601, 2},
    {"global alpha 0", EdgeKind::Blit, K2D_RGBA8888, 24, 16, 0, 0, 24, 16, 0, 0, 0, 0,
     K2D_YUV_BT_601, false, EdgeJudge::Blend, 2},
    {"global alpha 37", EdgeKind::Blit, K2D_RGBA8888, 24, 16, 0, 0, 24, 16, 0, 0, 0, 37,
     K2D_YUV_BT_601, false, EdgeJudge::Blend, 2},
    {"global alpha 128", EdgeKind::Blit, K2D_RGBA8888, 24, 16, 0, 0, 24, 16, 0, 0, 0, 128,
     K2D_YUV_BT_601, false, EdgeJudge::Blend, 2},
    {"global alpha 200", EdgeKind::Blit, K2D_RGBA8888, 24, 16, 0, 0, 24, 16, 0, 0, 0, 200,
     K2D_YUV_BT_601, false, EdgeJudge::Blend, 2},
    {"global alpha 255", EdgeKind::Blit, K2D_RGBA8888, 24, 16, 0, 0, 24, 16, 0, 0, 0, 255,
     K2D_YUV_BT_601, false, EdgeJudge::Blend, 2},
    {"NV12 without chroma plane", EdgeKind::Blit, K2D_NV12, 16, 8, 0, 0, 16, 8, 0, 0, 0, -1,
     K2D_YUV_BT_601, true, EdgeJudge::Refused, 0},
    {"rotation 9", EdgeKind::Blit, K2D_RGBA8888, 16, 8, 0, 0, 16, 8, 9, 0, 0, -1, K2D_YUV_BT_601,
     false, EdgeJudge::Refused, 0},
    {"overlapping rectangles", EdgeKind::Overlap, K2D_RGBA8888, 32, 16, 0, 0, 24, 12, 0, 4, 2, -1,
     K2D_YUV_BT_601, false, EdgeJudge::Refused, 0},
    {"disjoint rectangles of one buffer", EdgeKind::Overlap, K2D_RGBA8888, 32, 16, 0, 0, 12, 8, 0,
     16, 8, -1, K2D_YUV_BT_601, false, EdgeJudge::Copy, 0},
    {"after an empty clip", EdgeKind::EmptyClip, K2D_RGBA8888, 16, 8, 0, 0, 16, 8, 0, 0, 0, -1,
     K2D_YUV_BT_601, false, EdgeJudge::Copy, 0},
};

inline bool edgeYuv(const EdgeRequest &r) {
    return r.srcFormat == K2D_NV12 || r.srcFormat == K2D_I420 || r.srcFormat == K2D_YV12;
}

// YUV sources have an even stride (at least the width) and ceil(height / 2)
// chroma rows after the luma rows: NV12 one plane of that pitch, I420 and
// YV12 two planes of half that pitch, one after the other (U first for
// I420, V first for YV12; planes[1] and planes[2] name them in that order).
inline int edgeStride(const EdgeRequest &r) {
    return edgeYuv(r) ? (r.sw + 1) & ~1 : r.sw;
}

inline size_t edgeSourceBytes(const EdgeRequest &r) {
    if (edgeYuv(r))
        return static_cast<size_t>(edgeStride(r)) * (r.sh + (r.sh + 1) / 2);
    return static_cast<size_t>(r.sw) * r.sh * 4;
}

// Offset of the chroma plane `plane` (1 or 2, as k2d_surface numbers them)
// from the luma plane.
inline uint64_t edgeChromaOffset(const EdgeRequest &r, int plane) {
    const uint64_t luma = static_cast<uint64_t>(edgeStride(r)) * r.sh;
    const uint64_t chroma = static_cast<uint64_t>(edgeStride(r) / 2) * ((r.sh + 1) / 2);
    return plane == 1 ? luma : luma + chroma;
}

inline size_t edgeTargetBytes(const EdgeRequest &r) {
    return static_cast<size_t>(r.sw) * r.sh * 4;
}

// The source and the target as the row starts them (fixed seeds).
inline void edgeInputs(const EdgeRequest &r, int row, uint8_t *src, uint8_t *dst) {
    cv::Mat in(1, static_cast<int>(edgeSourceBytes(r)), CV_8UC1, src);
    cv::RNG(static_cast<uint64_t>(1000 + row)).fill(in, cv::RNG::UNIFORM, 16, 236);
    cv::Mat out(1, static_cast<int>(edgeTargetBytes(r)), CV_8UC1, dst);
    cv::RNG(static_cast<uint64_t>(2000 + row)).fill(out, cv::RNG::UNIFORM, 0, 256);
}

// Per row: three int32 results (k2d_enable of the YUV cap, k2d_set_clipping
// or 0, the blit followed by k2d_finish), then the target's bytes (for
// Overlap rows, the one buffer).
inline int edgeRun(void *h, AgreeAlloc alloc, AgreeFree release, FILE *out) {
    int row = 0;
    for (const EdgeRequest &r : kEdgeTable) {
        ++row;
        const bool overlap = r.kind == EdgeKind::Overlap;
        AgreeBuffer dst = alloc(edgeTargetBytes(r));
        AgreeBuffer src = overlap ? dst : alloc(edgeSourceBytes(r));
        if (!dst.cpu || !src.cpu)
            return row;
        std::vector<uint8_t> scratch(edgeSourceBytes(r));
        edgeInputs(r, row, overlap ? scratch.data() : static_cast<uint8_t *>(src.cpu),
                   static_cast<uint8_t *>(dst.cpu));
        k2d_surface s = {};
        s.format = r.srcFormat;
        s.planes[0] = src.pa;
        const int stride = edgeStride(r);
        if (edgeYuv(r) && !r.noPlane1)
            s.planes[1] = src.pa + edgeChromaOffset(r, 1);
        if (r.srcFormat == K2D_I420 || r.srcFormat == K2D_YV12)
            s.planes[2] = src.pa + edgeChromaOffset(r, 2);
        s.left = r.sl, s.top = r.st, s.right = r.sr, s.bottom = r.sb;
        s.stride = stride;
        s.width = r.sw, s.height = r.sh;
        s.rotation = r.srcRotation;
        s.blend_func = K2D_SRC_ALPHA;
        s.global_alpha = r.globalAlpha < 0 ? 255 : r.globalAlpha;
        k2d_surface d = {};
        d.format = K2D_RGBA8888;
        d.planes[0] = dst.pa;
        d.left = r.dl, d.top = r.dt;
        d.right = r.dl + (r.sr - r.sl), d.bottom = r.dt + (r.sb - r.st);
        d.stride = d.width = r.sw;
        d.height = r.sh;
        d.blend_func = K2D_ONE_MINUS_SRC_ALPHA;
        int32_t results[3] = {k2d_enable(h, r.yuvCap), 0, 0};
        if (r.globalAlpha >= 0) {
            k2d_enable(h, K2D_BLEND);
            k2d_enable(h, K2D_GLOBAL_ALPHA);
        }
        if (r.kind == EdgeKind::EmptyClip)
            results[1] = k2d_set_clipping(h, 4, 2, 4, 6);
        results[2] = k2d_blit(h, &s, &d);
        if (results[2] == 0)
            results[2] = k2d_finish(h);
        k2d_disable(h, K2D_BLEND);
        k2d_disable(h, K2D_GLOBAL_ALPHA);
        k2d_enable(h, K2D_YUV_BT_601);
        const size_t n = edgeTargetBytes(r);
        if (fwrite(results, sizeof results, 1, out) != 1 || fwrite(dst.cpu, 1, n, out) != n)
            return row;
        if (!overlap)
            release(src);
        release(dst);
    }
    return 0;
}

// Planar 4:2:0 targets of odd sizes and of one column or row, from RGBA,
// YUYV and NV12 sources of the same size (whole rectangles, no scaling).
// Each row records the blit's result and the target's bytes; the test
// judges a drawn target against OpenCV and a refused one against the bytes
// it had. Rows marked `refused` are requests that no back end can draw (a
// chroma plane narrower than its samples); the others the display unit must
// draw, the GPU back end draws or refuses.
struct TargetRequest {
    const char *name;
    uint32_t srcFormat; // K2D_RGBA8888, K2D_YUYV or K2D_NV12
    uint32_t dstFormat; // K2D_YV12, K2D_I420 or K2D_NV12
    int w, h;
    int pitch; // the target's luma stride; chroma rows hold pitch / 2 bytes a plane (NV12: pitch)
    bool refused;
};

const TargetRequest kTargetTable[] = {
    {"RGBA to YV12 9x5", K2D_RGBA8888, K2D_YV12, 9, 5, 10, false},
    {"RGBA to YV12 17x9", K2D_RGBA8888, K2D_YV12, 17, 9, 18, false},
    {"RGBA to YV12 10x6", K2D_RGBA8888, K2D_YV12, 10, 6, 10, false},
    {"RGBA to I420 9x5", K2D_RGBA8888, K2D_I420, 9, 5, 12, false},
    {"RGBA to NV12 9x5", K2D_RGBA8888, K2D_NV12, 9, 5, 10, false},
    {"RGBA to NV12 10x7", K2D_RGBA8888, K2D_NV12, 10, 7, 10, false},
    {"YUYV to NV12 9x5", K2D_YUYV, K2D_NV12, 9, 5, 10, false},
    {"YUYV to YV12 17x9", K2D_YUYV, K2D_YV12, 17, 9, 18, false},
    {"NV12 to I420 9x5", K2D_NV12, K2D_I420, 9, 5, 10, false},
    {"RGBA to YV12 1x3", K2D_RGBA8888, K2D_YV12, 1, 3, 2, false},
    {"RGBA to I420 3x1", K2D_RGBA8888, K2D_I420, 3, 1, 4, false},
    {"RGBA to NV12 1x3", K2D_RGBA8888, K2D_NV12, 1, 3, 2, false},
    {"RGBA to YV12 1x3 pitch 1", K2D_RGBA8888, K2D_YV12, 1, 3, 1, true},
    {"RGBA to I420 5x1 pitch 5", K2D_RGBA8888, K2D_I420, 5, 1, 5, true},
    {"RGBA to NV12 9x5 pitch 9", K2D_RGBA8888, K2D_NV12, 9, 5, 9, true},
};

// Source pitch: even for YUV sources (whole 4:2:2 and 4:2:0 samples).
inline int targetSourceStride(const TargetRequest &r) {
    return r.srcFormat == K2D_RGBA8888 ? r.w : (r.w + 1) & ~1;
}

inline size_t targetSourceBytes(const TargetRequest &r) {
    const size_t stride = static_cast<size_t>(targetSourceStride(r));
    if (r.srcFormat == K2D_RGBA8888)
        return stride * r.h * 4;
    if (r.srcFormat == K2D_YUYV)
        return stride * r.h * 2;
    return stride * (r.h + (r.h + 1) / 2);
}

// Chroma rows and the bytes of one chroma plane (NV12: the one plane).
inline int targetChromaRows(const TargetRequest &r) {
    return (r.h + 1) / 2;
}
inline size_t targetChromaBytes(const TargetRequest &r) {
    const size_t pitch = static_cast<size_t>(r.dstFormat == K2D_NV12 ? r.pitch : r.pitch / 2);
    return pitch * targetChromaRows(r);
}

inline size_t targetBytes(const TargetRequest &r) {
    const size_t luma = static_cast<size_t>(r.pitch) * r.h;
    return luma + targetChromaBytes(r) * (r.dstFormat == K2D_NV12 ? 1 : 2);
}

// The source and the target as the row starts them (fixed seeds).
inline void targetInputs(const TargetRequest &r, int row, uint8_t *src, uint8_t *dst) {
    cv::Mat in(1, static_cast<int>(targetSourceBytes(r)), CV_8UC1, src);
    cv::RNG(static_cast<uint64_t>(3000 + row)).fill(in, cv::RNG::UNIFORM, 16, 236);
    cv::Mat out(1, static_cast<int>(targetBytes(r)), CV_8UC1, dst);
    cv::RNG(static_cast<uint64_t>(4000 + row)).fill(out, cv::RNG::UNIFORM, 0, 256);
}

// Per row: the int32 result of the blit followed by k2d_finish, then the
// target's bytes.
inline int targetRun(void *h, AgreeAlloc alloc, AgreeFree release, FILE *out) {
    int row = 0;
    for (const TargetRequest &r : kTargetTable) {
        ++row;
        AgreeBuffer dst = alloc(targetBytes(r));
        AgreeBuffer src = alloc(targetSourceBytes(r));
        if (!dst.cpu || !src.cpu)
            return row;
        targetInputs(r, row, static_cast<uint8_t *>(src.cpu), static_cast<uint8_t *>(dst.cpu));
        k2d_surface s = {};
        s.format = r.srcFormat;
        s.planes[0] = src.pa;
        s.stride = targetSourceStride(r);
        if (r.srcFormat == K2D_NV12)
            s.planes[1] = src.pa + static_cast<uint64_t>(s.stride) * r.h;
        s.right = s.width = r.w;
        s.bottom = s.height = r.h;
        k2d_surface d = {};
        d.format = r.dstFormat;
        d.planes[0] = dst.pa;
        d.planes[1] = dst.pa + static_cast<uint64_t>(r.pitch) * r.h;
        if (r.dstFormat != K2D_NV12)
            d.planes[2] = d.planes[1] + targetChromaBytes(r);
        d.stride = r.pitch;
        d.right = d.width = r.w;
        d.bottom = d.height = r.h;
        k2d_enable(h, K2D_YUV_BT_601);
        int32_t result = k2d_blit(h, &s, &d);
        if (result == 0)
            result = k2d_finish(h);
        const size_t n = targetBytes(r);
        if (fwrite(&result, sizeof result, 1, out) != 1 || fwrite(dst.cpu, 1, n, out) != n)
            return row;
        release(src);
        release(dst);
    }
    return 0;
}

#endif
