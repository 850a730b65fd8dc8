// The display-unit layer's tables and path choices.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "dpu_lib.h"
#include "dpu_test_util.h"

namespace {

// Packs four per-channel values into one word, red in the top byte and alpha in the lowest: C(8,
// 8, 8, 0) is 0x08080800. An argument above 255 would spill into its neighbour.
constexpr uint32_t C(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return (r << 24) | (g << 16) | (b << 8) | a;
}

// Gives these tests a suite name of their own on the shared fixture. Its SetUp and TearDown run
// around every test, so ctx and its flags start fresh each time.
class DpuLayer : public DpuFixture {};

// counts and shifts are packed with C() and describe plane 0 only. For the multi-plane codes the
// chroma planes are checked by a second table inside the test.
struct SurfRow {
    uint32_t code, bpp, counts, shifts, layout, yuv;
};

// Plane 0 of every unit format code, as the unit's format table gives it.
const SurfRow kSurf[] = {
    {0, 32, C(8, 8, 8, 8), C(24, 16, 8, 0), 0, 0},
    {1, 32, C(8, 8, 8, 8), C(0, 8, 16, 24), 0, 0},
    {2, 32, C(8, 8, 8, 8), C(16, 8, 0, 24), 0, 0},
    {3, 32, C(8, 8, 8, 8), C(8, 16, 24, 0), 0, 0},
    {4, 32, C(8, 8, 8, 0), C(8, 16, 24, 0), 0, 0},
    {5, 32, C(8, 8, 8, 0), C(24, 16, 8, 0), 0, 0},
    {6, 32, C(8, 8, 8, 0), C(0, 8, 16, 24), 0, 0},
    {7, 32, C(8, 8, 8, 0), C(16, 8, 0, 24), 0, 0},
    {8, 32, C(10, 10, 10, 2), C(0, 10, 20, 30), 0, 0},
    {9, 24, C(8, 8, 8, 0), C(16, 8, 0, 0), 0, 0},
    {10, 24, C(8, 8, 8, 0), C(0, 8, 16, 0), 0, 0},
    {11, 18, C(6, 6, 6, 0), C(12, 6, 0, 0), 0, 0},
    {13, 16, C(4, 4, 4, 4), C(12, 8, 4, 0), 0, 0},
    {14, 16, C(4, 4, 4, 4), C(8, 4, 0, 12), 0, 0},
    {17, 16, C(5, 5, 5, 1), C(11, 6, 1, 0), 0, 0},
    {18, 16, C(5, 5, 5, 1), C(10, 5, 0, 15), 0, 0},
    {19, 16, C(5, 5, 5, 1), C(0, 5, 10, 15), 0, 0},
    {20, 16, C(5, 5, 5, 1), C(1, 6, 11, 0), 0, 0},
    {21, 16, C(5, 5, 5, 0), C(10, 5, 0, 15), 0, 0},
    {22, 16, C(5, 5, 5, 0), C(0, 5, 10, 15), 0, 0},
    {23, 16, C(5, 6, 5, 0), C(11, 5, 0, 0), 0, 0},
    {24, 16, C(5, 6, 5, 0), C(0, 5, 11, 0), 0, 0},
    {25, 16, C(8, 8, 8, 8), C(0, 0, 0, 8), 0, 0},
    {26, 8, C(4, 4, 4, 4), C(0, 0, 0, 4), 0, 0},
    {27, 8, C(8, 8, 8, 0), 0, 0, 0},
    {28, 16, C(10, 10, 10, 0), 0, 0, 0},
    {29, 8, C(0, 0, 0, 8), 0, 0, 0},
    {30, 4, C(0, 0, 0, 4), 0, 0, 0},
    {31, 2, C(0, 0, 0, 2), 0, 0, 0},
    {32, 1, C(0, 0, 0, 1), 0, 0, 0},
    {33, 1, C(1, 1, 1, 0), 0, 0, 0},
    {34, 16, C(8, 8, 8, 0), C(0, 8, 8, 0), 1, 2},
    {35, 16, C(8, 8, 8, 0), C(0, 8, 8, 0), 1, 2},
    {36, 16, C(8, 8, 8, 0), C(8, 0, 0, 0), 1, 2},
    {37, 16, C(8, 8, 8, 0), C(8, 0, 0, 0), 1, 2},
    {38, 8, C(8, 0, 0, 0), 0, 2, 2},
    {39, 8, C(8, 0, 0, 0), 0, 2, 2},
    {40, 8, C(8, 0, 0, 0), 0, 3, 2},
    {41, 8, C(8, 0, 0, 0), 0, 3, 2},
    {42, 8, C(8, 0, 0, 0), 0, 4, 2},
    {43, 8, C(8, 0, 0, 0), 0, 4, 2},
};

TEST_F(DpuLayer, SurfInfoEveryCode) {
    for (const SurfRow &row : kSurf) {
        // The record is zeroed for each code so that nothing derived for the previous format, such
        // as its byte stride, carries over into this one.
        dpuSurface s;
        memset(&s, 0, sizeof(s));
        s.format = row.code;
        s.stride = 64;
        s.height = 8;
        s.right = 64;
        s.bottom = 8;
        s.planes[0].address = 0x1000;
        s.planes[1].address = 0x2000;
        s.planes[2].address = 0x3000;
        ASSERT_EQ(DpuSetSurfInfo(&s), 0);
        SCOPED_TRACE(row.code);
        EXPECT_EQ(s.planes[0].bpp, row.bpp);
        EXPECT_EQ(s.planes[0].bit_counts, row.counts);
        EXPECT_EQ(s.planes[0].shifts, row.shifts);
        EXPECT_EQ(s.layout_chk, row.layout);
        EXPECT_EQ(s.yuv, row.yuv);
    }
    // Chroma planes: NV12 U at bits 0..7, NV21 V first, I420 U then V.
    struct Chroma {
        uint32_t code, plane, bpp, counts, shifts, stride, height;
    } chroma[] = {
        {38, 1, 16, C(0, 8, 8, 0), C(0, 0, 8, 0), 32, 4},
        {39, 1, 16, C(0, 8, 8, 0), C(0, 8, 0, 0), 32, 4},
        {40, 1, 8, C(0, 0, 8, 0), 0, 32, 4},
        {40, 2, 8, C(0, 8, 0, 0), 0, 32, 4},
        {41, 1, 8, C(0, 8, 0, 0), 0, 32, 4},
        {41, 2, 8, C(0, 0, 8, 0), 0, 32, 4},
        {42, 1, 16, C(0, 8, 8, 0), C(0, 0, 8, 0), 32, 8},
        {43, 1, 16, C(0, 8, 8, 0), C(0, 8, 0, 0), 32, 8},
    };
    // Stride here counts chroma samples, not bytes: 64 luma pixels give 32, whether a sample is a
    // 16-bit pair or a single byte. Codes 38 to 41 also halve the 8 rows to 4, while 42 and 43
    // keep all 8.
    for (const Chroma &c : chroma) {
        dpuSurface s;
        memset(&s, 0, sizeof(s));
        s.format = c.code;
        s.stride = 64;
        s.height = 8;
        s.right = 64;
        s.bottom = 8;
        s.planes[0].address = 0x1000;
        s.planes[1].address = 0x2000;
        s.planes[2].address = 0x3000;
        DpuSetSurfInfo(&s);
        // Code and plane share one number in the trace: 402 is code 40, plane 2.
        SCOPED_TRACE(c.code * 10 + c.plane);
        const dpuPlane &p = s.planes[c.plane];
        EXPECT_EQ(p.bpp, c.bpp);
        EXPECT_EQ(p.bit_counts, c.counts);
        EXPECT_EQ(p.shifts, c.shifts);
        EXPECT_EQ(p.stride, c.stride);
        EXPECT_EQ(p.height, c.height);
    }
}

TEST_F(DpuLayer, SurfInfoByteStrideAndOffset) {
    dpuSurface s;
    memset(&s, 0, sizeof(s));
    s.format = 10; // 24 bits: 3 x 7 = 21 bytes, rounded up to 22
    s.stride = 7;
    s.height = 4;
    s.left = 2;
    s.top = 3;
    s.right = 5;
    s.bottom = 4;
    DpuSetSurfInfo(&s);
    EXPECT_EQ(s.planes[0].byte_stride, 22u);
    // The offset is the first byte of the rectangle: 3 rows of 22 bytes plus 2 pixels of 3 bytes,
    // 72 in total.
    EXPECT_EQ(s.planes[0].offset, 22u * 3 + 6);
    s.format = 1; // 32 bits, given byte stride kept
    // A byte stride that is already set wins over the derived one, which would be 7 x 4 = 28. The
    // first call saw zero and so computed its own. The offset then becomes 3 x 100 + 2 x 4 = 308.
    s.planes[0].byte_stride = 100;
    DpuSetSurfInfo(&s);
    EXPECT_EQ(s.planes[0].byte_stride, 100u);
    EXPECT_EQ(s.planes[0].offset, 300u + 8);
}

// One walk over a source rectangle. cx and cy are the expected counts less one, xs/xd and ys/yd
// the start and its companion field, xi and yi the steps, where 4 is a whole pixel and 2 a half.
// With swap set, x runs along the source height and takes vsub: row {1, 2, 1} has cx = 6 x 1 - 1 =
// 5, cy = 10 x 2 - 1 = 19, xi = -4 and yi = 2. A reversed axis starts at -(size - 1) unscaled, but
// at -size with 0x7FFF beside it when the factor is 2.
struct RotRow {
    uint32_t rot, hsub, vsub;
    uint32_t cx, cy, swap;
    int32_t xs;
    uint32_t xd;
    int32_t ys;
    uint32_t yd;
    int32_t xi, yi;
};

// W = 10, H = 6.
const RotRow kRot[] = {
    {0, 1, 1, 9, 5, 0, 0, 0, 0, 0, 4, 4},
    {0, 2, 2, 19, 11, 0, 0, 0, 0, 0, 2, 2},
    {0, 2, 1, 19, 5, 0, 0, 0, 0, 0, 2, 4},
    {1, 1, 1, 5, 9, 1, 0, 0, -5, 0, -4, 4},
    {1, 2, 2, 11, 19, 1, 0, 0, -6, 0x7FFF, -2, 2},
    {1, 2, 1, 5, 19, 1, 0, 0, -5, 0, -4, 2},
    {2, 1, 1, 9, 5, 0, -9, 0, -5, 0, -4, -4},
    {2, 2, 2, 19, 11, 0, -10, 0x7FFF, -6, 0x7FFF, -2, -2},
    {2, 2, 1, 19, 5, 0, -10, 0x7FFF, -5, 0, -2, -4},
    {3, 1, 1, 5, 9, 1, -9, 0, 0, 0, 4, -4},
    {3, 2, 2, 11, 19, 1, -10, 0x7FFF, 0, 0, 2, -2},
    {3, 2, 1, 5, 19, 1, -10, 0x7FFF, 0, 0, 4, -2},
    {4, 1, 1, 9, 5, 0, -9, 0, 0, 0, -4, 4},
    {4, 2, 2, 19, 11, 0, -10, 0x7FFF, 0, 0, -2, 2},
    {4, 2, 1, 19, 5, 0, -10, 0x7FFF, 0, 0, -2, 4},
    {5, 1, 1, 9, 5, 0, 0, 0, -5, 0, 4, -4},
    {5, 2, 2, 19, 11, 0, 0, 0, -6, 0x7FFF, 2, -2},
    {5, 2, 1, 19, 5, 0, 0, 0, -5, 0, 2, -4},
    {7, 1, 1, 9, 5, 0, 0, 0, 0, 0, 4, 4}, // above 5 walks as 0
};

TEST(DpuRotParam, Table) {
    for (const RotRow &r : kRot) {
        dpuPlane p;
        memset(&p, 0, sizeof(p));
        // Left and top are not zero, so a walk computed from right and bottom alone, instead of
        // from 13 - 3 = 10 and 8 - 2 = 6, would fail.
        p.left = 3;
        p.top = 2;
        p.right = 13;
        p.bottom = 8;
        ASSERT_EQ(DpuGetRotParam(r.rot, &p, r.hsub, r.vsub), 0);
        SCOPED_TRACE(testing::Message() << r.rot << " " << r.hsub << "," << r.vsub);
        EXPECT_EQ(p.count_x, r.cx);
        EXPECT_EQ(p.count_y, r.cy);
        EXPECT_EQ(p.swap, r.swap);
        EXPECT_EQ(p.x_start, r.xs);
        EXPECT_EQ(p.x_dir, r.xd);
        EXPECT_EQ(p.y_start, r.ys);
        EXPECT_EQ(p.y_dir, r.yd);
        EXPECT_EQ(p.x_inc, r.xi);
        EXPECT_EQ(p.y_inc, r.yi);
        EXPECT_EQ(p.x_start_copy, r.xs);
        EXPECT_EQ(p.y_start_copy, r.ys);
    }
}

TEST_F(DpuLayer, StretchFactors) {
    struct {
        // Sizes come in source and destination pairs per axis, not as width and height pairs. A
        // factor is the smaller size over the larger times 0x80000, rounded up, so halving and
        // doubling both give 0x40000 and only the flags tell them apart. 0x200 marks the
        // horizontal and 0x400 the vertical axis as enlarged; equal sizes count as enlarged too,
        // as the 100 to 100 row shows.
        uint32_t sw, dw, sh, dh, rot, hf, vf, flags;
    } rows[] = {
        {1920, 960, 1080, 540, 0, 0x40000, 0x40000, 0x100},
        {960, 1920, 540, 1080, 0, 0x40000, 0x40000, 0x700},
        {100, 300, 100, 100, 0, 0x2AAAB, 0x80000, 0x700},    // 0x80000 / 3 rounds up
        {1080, 960, 1920, 1080, 1, 0x40000, 0x80000, 0x500}, // turned: extents 1920 x 1080
        {1080, 960, 1920, 1080, 0, 0x71C72, 0x48000, 0x100},
    };
    for (auto &r : rows) {
        // Cleared for each row so that direction bits from the row before cannot leak into the
        // exact comparison below.
        ctx->flags = 0;
        DpuEnableStretch(ctx, r.sw, r.dw, r.sh, r.dh, r.rot);
        EXPECT_EQ(ctx->h_factor, r.hf) << r.sw;
        EXPECT_EQ(ctx->v_factor, r.vf) << r.sw;
        EXPECT_EQ(ctx->flags, r.flags) << r.sw;
        EXPECT_EQ(ctx->out_width, r.dw);
        EXPECT_EQ(ctx->phase, 0x20000u);
    }
    DpuDisableStretch(ctx);
    EXPECT_EQ(ctx->flags & 0x700u, 0u);
}

TEST_F(DpuLayer, SetPlaneRejectsBadId) {
    testing::internal::CaptureStdout();
    // The id is checked before anything is stored: 0x1234 must not turn up in any plane of the
    // source.
    EXPECT_EQ(DpuSetSourcePlane(ctx, 0, 0x1234, 3), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("source/dpuv1/dpu_lib:"), std::string::npos);
    EXPECT_NE(out.find("invalid Plane id:3"), std::string::npos);
    for (const dpuPlane &p : ctx->src.planes)
        EXPECT_EQ(p.address, 0u);
}

// p1 and p2 are the addresses of planes 1 and 2, zero when the format has none. The remaining
// fields are what DpuConfigPath should leave in the block records and the burst settings.
struct PathCase {
    const char *name;
    uint32_t format, rotation, flags;
    uint32_t p1, p2;
    int result;
    uint32_t decodeCtl, decodeSel, perspCtl, perspSel, thirdCtl, storeSel;
    uint32_t burstCount, burstSize;
};

// A sel value names the block that is read from: 1 is the decode fetch, 2 the perspective fetch, 3
// the third fetch. For i420 the store reads 1, which reads 2, which reads 3; nv12 needs one chroma
// plane, so decode reads 3 directly. A quarter turn goes through the perspective fetch, but with
// stretch it stays on decode and the store reads 8, the vertical scaler. In every row burst count
// times size is 256.
const PathCase kPaths[] = {
    {"plain", 1, 0, 0, 0, 0, 0, 0x40000101, 0, 0, 0, 0, 1, 16, 16},
    {"rot90", 1, 1, 0, 0, 0, 0, 0, 0, 0x40004101, 0, 0, 2, 8, 32},
    {"rot270 stretch", 1, 3, 0x100, 0, 0, 0, 0x40000101, 0, 0, 0, 0, 8, 4, 64},
    {"rot180", 1, 2, 0, 0, 0, 0, 0x40000101, 0, 0, 0, 0, 1, 16, 16},
    {"yuyv", 34, 0, 0, 0, 0, 0, 0x40000104, 0, 0, 0, 0, 1, 16, 16},
    {"nv12", 38, 0, 0, 0x2000, 0, 0, 0x40000104, 3, 0, 0, 0x40000204, 1, 16, 16},
    {"i420", 41, 0, 0, 0x2000, 0x3000, 0, 0x40000104, 2, 0x40000204, 3, 0x40000404, 1, 16, 16},
    {"premul global", 1, 0, 0x1000 | 0x2000 | 0x400000, 0, 0, 0, 0x400001E1, 0, 0, 0, 0, 1, 16, 16},
};

TEST_F(DpuLayer, ConfigPathCases) {
    for (const PathCase &c : kPaths) {
        SCOPED_TRACE(c.name);
        // Blocks that a path does not use are expected to read zero, so the settings of the
        // previous case have to go first.
        memset(ctx->cfg, 0, sizeof(ctx->cfg));
        DpuSetSource(ctx, 1, 64, 32, 0, 0x1000, c.format, c.rotation);
        // Planes 1 and 2 are set even when the case has none, because the zeros replace the chroma
        // addresses of the case before.
        DpuSetSourcePlane(ctx, 0, c.p1, 1);
        DpuSetSourcePlane(ctx, 0, c.p2, 2);
        DpuSetDst(ctx, 64, 64, 0, 0x8000, 1, 0);
        ctx->flags |= c.flags;
        EXPECT_EQ(DpuConfigPath(ctx), c.result);
        EXPECT_EQ(ctx->cfg[DPU_CFG_DECODE].control, c.decodeCtl);
        EXPECT_EQ(ctx->cfg[DPU_CFG_DECODE].sel, c.decodeSel);
        EXPECT_EQ(ctx->cfg[DPU_CFG_PERSP].control, c.perspCtl);
        EXPECT_EQ(ctx->cfg[DPU_CFG_PERSP].sel, c.perspSel);
        EXPECT_EQ(ctx->cfg[DPU_CFG_THIRD].control, c.thirdCtl);
        EXPECT_EQ(ctx->cfg[DPU_CFG_STORE].sel, c.storeSel);
        EXPECT_EQ(ctx->burst_count, c.burstCount);
        EXPECT_EQ(ctx->burst_size, c.burstSize);
        // The case flags were added with |=, so without this the 0x100 of the stretch row would
        // turn the next rows into stretches as well.
        ctx->flags = 0;
    }
}

TEST_F(DpuLayer, ConfigPathBlendReadsDestinationBack) {
    DpuSetSource(ctx, 1, 64, 32, 0, 0x1000, 1, 0);
    DpuSetDst(ctx, 64, 64, 0, 0x8000, 1, 0);
    DpuEnableAlphaBlend(ctx, 1, 0x303, 1, 0x303, 0x8006, 0x8006, 0x80);
    ASSERT_EQ(DpuConfigPath(ctx), 0);
    EXPECT_EQ(ctx->cfg[DPU_CFG_DECODE].control, 0x40000101u);
    // Source and destination are fetched side by side: decode brings the source, the perspective
    // fetch the destination, which is why the blend's second input is 2. The store then reads the
    // blend, block 10, instead of a fetch. Blocks with no work in this pass get control
    // 0x20000000.
    EXPECT_EQ(ctx->cfg[DPU_CFG_PERSP].control, 0x40000102u);
    EXPECT_EQ(ctx->cfg[DPU_CFG_COMBINE].control, 0x20000000u);
    EXPECT_EQ(ctx->cfg[DPU_CFG_COMBINE].sel, 1u);
    EXPECT_EQ(ctx->cfg[DPU_CFG_MATRIX].control, 0x20000000u);
    EXPECT_EQ(ctx->cfg[DPU_CFG_BLEND].control, 0x40000000u);
    EXPECT_EQ(ctx->cfg[DPU_CFG_BLEND].sel2, 2u);
    EXPECT_EQ(ctx->cfg[DPU_CFG_STORE].sel, 10u);
    EXPECT_EQ(ctx->cfg[DPU_CFG_HSCALER].control, 0x20000000u);
}

TEST_F(DpuLayer, ConfigPathEnlargeSwapsScalers) {
    DpuSetSource(ctx, 1, 64, 32, 0, 0x1000, 1, 0);
    DpuSetDst(ctx, 256, 256, 0, 0x8000, 1, 0);
    DpuEnableStretch(ctx, 64, 128, 32, 16, 0);
    ASSERT_EQ(DpuConfigPath(ctx), 0);
    // Width grows from 64 to 128, so the vertical scaler (8) runs first and feeds the horizontal
    // one (7), which feeds the store. When the width shrinks the order is reversed and the store
    // reads 8. The low control bit is set only on the scaler that enlarges, here the horizontal
    // one.
    EXPECT_EQ(ctx->cfg[DPU_CFG_HSCALER].sel, 8u);
    EXPECT_EQ(ctx->cfg[DPU_CFG_VSCALER].sel, 6u);
    EXPECT_EQ(ctx->cfg[DPU_CFG_STORE].sel, 7u);
    EXPECT_EQ(ctx->cfg[DPU_CFG_HSCALER].control, 0x40000001u);
    EXPECT_EQ(ctx->cfg[DPU_CFG_VSCALER].control, 0x40000000u);
    EXPECT_EQ(ctx->cfg[DPU_CFG_MATRIX].control, 0x20000000u);
    EXPECT_EQ(ctx->cfg[DPU_CFG_COMBINE].sel, 1u);
}

TEST_F(DpuLayer, ConfigPathWithoutColourOrAddressFails) {
    // The source address is 0 and no constant colour is set, so there is nothing to fetch. The
    // destination is valid, which pins the failure on the source, and DpuBlit has to pass it on.
    DpuSetSource(ctx, 1, 64, 32, 0, 0, 1, 0);
    DpuSetDst(ctx, 64, 64, 0, 0x8000, 1, 0);
    EXPECT_EQ(DpuConfigPath(ctx), -1);
    EXPECT_EQ(DpuBlit(ctx), -1);
}

TEST_F(DpuLayer, MatrixAppliesToOnePass) {
    int m[16];
    for (int i = 0; i < 16; i++)
        m[i] = (i % 2 ? -1 : 1) * (100 + i);
    DpuSetMatrixElements(ctx, m);
    EXPECT_EQ(ctx->flags & DPU_FLAG_CSC, static_cast<uint32_t>(DPU_FLAG_CSC));
    // Two elements share a word as 13-bit two's complement fields: 100 is 0x64, -101 masked is
    // 0x1F9B, together 0x1F9B0064. The alternating signs show that a negative element does not run
    // into its neighbour.
    EXPECT_EQ(ctx->matrix.coef[0], 100u + ((static_cast<uint32_t>(-101) & 0x1FFF) << 16));
    DpuSetSource(ctx, 1, 64, 32, 0, 0x1000, 1, 0);
    DpuSetDst(ctx, 64, 64, 0, 0x8000, 1, 0);
    DpuEnableStretch(ctx, 64, 32, 32, 16, 0);
    ASSERT_EQ(DpuBlit(ctx), 0);
    EXPECT_EQ(ctx->matrix.control, 1u);
    ASSERT_EQ(DpuFlush(ctx), 0);
    // The six words that reach the unit, taken from the request.
    auto regs = firstPassRegs(lastBlit());
    EXPECT_EQ(regs[0x2C10], 100u + ((static_cast<uint32_t>(-101) & 0x1FFF) << 16));
    // The flush uses the coefficients up, so a caller that wants the matrix on a later pass has to
    // set it again.
    for (uint32_t w : ctx->matrix.coef)
        EXPECT_EQ(w, 0u);
    DpuSetMatrixElements(ctx, nullptr);
    EXPECT_EQ(ctx->flags & DPU_FLAG_CSC, 0u);
}

TEST_F(DpuLayer, WarpByteStrideDoesNotWrap) {
    DpuSetWarpCoord(ctx, 0x4000, 2, 8192, 4, 64);
    // 8192 entries of 64 bits make 65536 bytes, the first value that a 16-bit field would turn
    // into 0.
    EXPECT_EQ(ctx->warp_plane.byte_stride, 65536u);
    EXPECT_EQ(ctx->warp_plane.count_x, 8191u);
    EXPECT_EQ(ctx->warp_plane.x_inc, 4);
    EXPECT_EQ(ctx->flags & DPU_FLAG_WARP, static_cast<uint32_t>(DPU_FLAG_WARP));
}

TEST_F(DpuLayer, SettersFlags) {
    // The mode is refused, yet the constant 7 is already stored: a failed call still changes the
    // context.
    EXPECT_EQ(DpuEnableSourcePremul(ctx, 7, 0x9003), -1);
    EXPECT_EQ(ctx->src.constant, 7u);
    EXPECT_EQ(DpuEnableSourcePremul(ctx, 7, 0x9002), 0);
    EXPECT_EQ(ctx->flags, 0x2000u);
    DpuDisableSourcePremul(ctx);
    // Exact comparison of the flags also tests the disable before it: had 0x2000 survived, the
    // result would be 0x6000.
    DpuEnableSecPremul(ctx, 9, 0x9001);
    EXPECT_EQ(ctx->dst.constant, 9u);
    EXPECT_EQ(ctx->flags, 0x4000u);
    DpuDisableSecPremul(ctx);
    DpuEnableSourceGlobalAlpha(ctx, 0x1FF);
    EXPECT_EQ(ctx->src.constant, 0xFFu);
    DpuEnableSecGlobalAlpha(ctx, 0x180);
    DpuDisableSecGlobalAlpha(ctx);
    // Only the low byte of the alpha is kept, 0x180 becoming 0x80, and disabling clears the flag
    // but leaves the constant. What remains set is the global alpha flag of the source.
    EXPECT_EQ(ctx->dst.constant, 0x80u);
    EXPECT_EQ(ctx->flags, 0x400000u);
}

TEST(DpuLife, InitUninitShareOneDescriptor) {
    dpufake_reset();
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(DpuInit(&a), 0);
    ASSERT_EQ(DpuInit(&b), 0);
    EXPECT_EQ(dpufake_open_count(), 1);
    EXPECT_EQ(static_cast<dpuCtx *>(a)->fd, DpuGetDeviceFD(nullptr));
    // The first uninit only drops one of two users, so the descriptor stays open; the second
    // closes it, and from then on DpuGetDeviceFD reports -1.
    EXPECT_EQ(DpuUninit(static_cast<dpuCtx *>(a)), 0);
    EXPECT_EQ(dpufake_open_count(), 1);
    EXPECT_EQ(DpuUninit(static_cast<dpuCtx *>(b)), 0);
    EXPECT_EQ(dpufake_open_count(), 0);
    EXPECT_EQ(DpuGetDeviceFD(nullptr), -1);
    EXPECT_EQ(DpuUninit(nullptr), -1);
    EXPECT_EQ(DpuInit(nullptr), -1);
}

TEST(DpuLife, OpenFindsTheDisplayDriver) {
    dpufake_reset();
    int fd = dpuOpen();
    ASSERT_GE(fd, 0);
    dpuClose(fd);
    // Without the display driver the search ends at the first missing node.
    dpufake_set_node(129, "other");
    EXPECT_LT(dpuOpen(), 0);
    // Nodes opened during a failed search must be closed again, or this count would stay above
    // zero.
    EXPECT_EQ(dpufake_open_count(), 0);
    void *h = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DpuInit(&h), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("open file error."), std::string::npos);
    EXPECT_EQ(h, nullptr);
    dpufake_set_node(129, "kora-drm");
    // A failed DpuInit must not block a later one: with the driver's name restored the same handle
    // variable is filled normally.
    ASSERT_EQ(DpuInit(&h), 0);
    EXPECT_EQ(DpuUninit(static_cast<dpuCtx *>(h)), 0);
}

TEST(DpuLife, DeviceCountAndQueries) {
    dpufake_reset();
    void *h = nullptr;
    ASSERT_EQ(DpuInit(&h), 0);
    dpuCtx *c = static_cast<dpuCtx *>(h);
    for (int n : {1, 2}) {
        dpufake_set_units(n);
        EXPECT_EQ(DpuGetDeviceNum(c), n);
    }
    for (int n : {0, 3}) {
        dpufake_set_units(n);
        // The driver call itself succeeds with 0 or 3 units. The range check of 1 to 2 sits in
        // DpuGetDeviceNum, which turns such an answer into -1.
        EXPECT_EQ(dpuIoctlGetDeviceNum(c->fd), 0);
        EXPECT_EQ(DpuGetDeviceNum(c), -1);
    }
    EXPECT_EQ(DpuWaitCompletion(c, 1), 0);
    EXPECT_EQ(dpufake_wait_unit(dpufake_wait_count() - 1), 1);
    EXPECT_EQ(DpuSyncBuf(c, 42, 2), 0);
    EXPECT_EQ(DpuSyncBuf(c, 42, 3), -1);
    // Direction 3 was refused before it reached the driver, so only the first of the two syncs is
    // logged.
    ASSERT_EQ(dpufake_sync_count(), 1u);
    int fd = -1, dir = -1;
    dpufake_sync_get(0, &fd, &dir);
    EXPECT_EQ(fd, 42);
    EXPECT_EQ(dir, 2);
    int fence = DpuGetFenceFD(c);
    EXPECT_GE(fence, 0);
    // The fence descriptor belongs to the caller, who has to close it.
    close(fence);
    DpuUninit(c);
}

} // namespace
