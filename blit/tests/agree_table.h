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

#endif
