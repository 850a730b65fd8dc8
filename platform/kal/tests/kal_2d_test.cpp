// The HAL object, 2D engine and surfaces of the libKAL stand-in: surface
// layouts per format and tiling, locks over video memory, the call log and
// name-keyed failures, hardware types per thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "kal_2d_testctl.h"
#include "kal_gpu.h"
#include "kal_gpu_testctl.h"

namespace {

// Checks surfaces, the HAL object and its 2D engine by status codes, by the pixels left in video
// memory and by the counters and call log of the testctl hooks. A table of surface shapes drives
// the layout test; the other tests make the few objects they need. Each test destroys what it
// built, and two of them then expect the live counts to be back at zero. Drawing follows a fixed
// path: lock a surface for its GPU address, set target and clip, record draws, commit, then read
// the pixels through the host pointer.
struct LayoutCase {
    uint32_t format, tiling;
    int32_t width, height;
    // Widths round up to 16 in the linear rows (17 gives 32), to 4 in the tiled row (10 gives 12)
    // and to 64 in the super-tiled row (65 gives 128). The stride is the bytes of one row of plane
    // 0, so 112 pixels of 32 bits make 448.
    int32_t alignedWidth, alignedHeight, stride;
    // Counts all planes together: YV12's 12 bits are 8 of luma plus a quarter share of two 8-bit
    // chroma samples.
    uint32_t bitsPerPixel;
    int planes;
    // Plane 1 follows stride times height of plane 0: 48 * 32 = 1536 for YV12. Plane 2 adds one
    // chroma plane, whose 24-byte rows are padded to 32; the 31 rows of the I420 case round up to
    // 16 chroma rows. Zero where the plane does not exist.
    uint32_t plane1, plane2; /* byte offsets of planes 1 and 2 */
};

// Worked by hand from the layout rules of kal_surf.h.
const LayoutCase kLayouts[] = {
    {qxSURF_A8B8G8R8, qxTILING_LINEAR, 100, 50, 112, 50, 448, 32, 1, 0, 0},
    {qxSURF_R5G6B5, qxTILING_LINEAR, 17, 3, 32, 3, 64, 16, 1, 0, 0},
    {qxSURF_A8R8G8B8, qxTILING_TILED, 10, 10, 12, 12, 48, 32, 1, 0, 0},
    {qxSURF_X8R8G8B8, qxTILING_SUPER_TILED, 65, 1, 128, 64, 512, 32, 1, 0, 0},
    {qxSURF_YUY2, qxTILING_LINEAR, 20, 2, 32, 2, 64, 16, 1, 0, 0},
    {qxSURF_YV12, qxTILING_LINEAR, 48, 32, 48, 32, 48, 12, 3, 1536, 1536 + 32 * 16},
    {qxSURF_I420, qxTILING_LINEAR, 64, 31, 64, 31, 64, 12, 3, 1984, 1984 + 32 * 16},
    {qxSURF_NV12, qxTILING_LINEAR, 64, 32, 64, 32, 64, 12, 2, 2048, 0},
    {qxSURF_NV16, qxTILING_LINEAR, 64, 32, 64, 32, 64, 16, 2, 2048, 0},
};

TEST(KalSurfaces, LayoutPerFormatAndTiling) {
    for (const LayoutCase &c : kLayouts) {
        SCOPED_TRACE(c.format);
        qxoSURF s = nullptr;
        ASSERT_EQ(qxoSURF_Construct(nullptr, c.width, c.height, c.format, c.tiling, &s), 0);
        int32_t w = 0, h = 0, stride = 0;
        ASSERT_EQ(qxoSURF_GetAlignedSize(s, &w, &h, &stride), 0);
        EXPECT_EQ(w, c.alignedWidth);
        EXPECT_EQ(h, c.alignedHeight);
        EXPECT_EQ(stride, c.stride);
        uint32_t bpp = 0, format = 0, tiling = 0;
        ASSERT_EQ(qxoSURF_QueryFormat(c.format, &bpp), 0);
        EXPECT_EQ(bpp, c.bitsPerPixel);
        ASSERT_EQ(qxoSURF_GetFormat(s, &format), 0);
        ASSERT_EQ(qxoSURF_GetTiling(s, &tiling), 0);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(tiling, c.tiling);
        uint32_t address[3];
        void *memory[3];
        ASSERT_EQ(qxoSURF_Lock(s, address, memory), 0);
        // The arrays start uninitialised, so Lock itself has to write zero for a plane the format
        // lacks.
        EXPECT_EQ(address[1] != 0, c.planes >= 2);
        EXPECT_EQ(address[2] != 0, c.planes == 3);
        if (c.planes >= 2) {
            EXPECT_EQ(address[1] - address[0], c.plane1);
        }
        if (c.planes == 3) {
            EXPECT_EQ(address[2] - address[0], c.plane2);
        }
        // The GPU address reaches the same host memory.
        EXPECT_EQ(kal_gpu_testctl_gpu_to_cpu(address[0]), memory[0]);
        EXPECT_EQ(kal_2d_testctl_surface_locks(s), 1);
        ASSERT_EQ(qxoSURF_Unlock(s, memory[0]), 0);
        // The first unlock released the only lock, so repeating it must be refused.
        EXPECT_EQ(qxoSURF_Unlock(s, memory[0]), qxSTATUS_INVALID_REQUEST);
        ASSERT_EQ(qxoSURF_Destroy(s), 0);
    }
    // Checked after the whole table, so a surface or video memory node kept by any row shows up
    // here.
    EXPECT_EQ(kal_2d_testctl_live_surfaces(), 0);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
}

TEST(KalSurfaces, BadArgumentsAndSplitBuffers) {
    // Starts non-null so that the null check after the first refusal proves Construct cleared it.
    qxoSURF s = reinterpret_cast<qxoSURF>(1);
    EXPECT_EQ(qxoSURF_Construct(nullptr, 0, 10, qxSURF_A8B8G8R8, 1, &s), qxSTATUS_INVALID_ARGUMENT);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(qxoSURF_Construct(nullptr, 10, 16385, qxSURF_A8B8G8R8, 1, &s),
              qxSTATUS_INVALID_ARGUMENT);
    // An unknown format has a status of its own, unlike a bad size or tiling.
    EXPECT_EQ(qxoSURF_Construct(nullptr, 10, 10, 999, 1, &s), qxSTATUS_NOT_SUPPORTED);
    EXPECT_EQ(qxoSURF_Construct(nullptr, 10, 10, qxSURF_A8B8G8R8, 8, &s),
              qxSTATUS_INVALID_ARGUMENT);
    uint32_t bpp;
    EXPECT_EQ(qxoSURF_QueryFormat(999, &bpp), qxSTATUS_NOT_SUPPORTED);
    int32_t orientation = 0;
    // The handle points at a plain int, which must be recognised as no surface before it is used
    // as one.
    EXPECT_EQ(qxoSURF_QueryOrientation(reinterpret_cast<qxoSURF>(&orientation), &orientation),
              qxSTATUS_INVALID_OBJECT);

    // Tiling 8 is refused above, while 18 builds a surface with a bottom buffer. The image takes
    // 512 bytes, so that buffer starts on the next 4096-byte page.
    ASSERT_EQ(qxoSURF_Construct(nullptr, 16, 8, qxSURF_A8B8G8R8, 18, &s), 0);
    uint32_t offset = 0;
    ASSERT_EQ(qxoSURF_GetBottomBufferOffset(s, &offset), 0);
    EXPECT_EQ(offset, 4096u); /* 16 x 8 x 4 bytes, page-aligned */
    ASSERT_EQ(qxoSURF_SetOrientation(s, 1), 0);
    ASSERT_EQ(qxoSURF_QueryOrientation(s, &orientation), 0);
    EXPECT_EQ(orientation, 1);
    EXPECT_EQ(qxoSURF_Destroy(s), 0);
    EXPECT_EQ(qxoSURF_Destroy(nullptr), 0);
}

TEST(KalHal, CallLogFailuresAndHardwareTypes) {
    // The log index and call count checked below are counted from this reset; an extra engine call
    // added in between shifts them.
    kal_2d_testctl_reset();
    qxoHAL hal = nullptr;
    ASSERT_EQ(qxoHAL_Construct(nullptr, nullptr, &hal), 0);
    // The 2 picks the second call of that name: the first and third SetStateU32 below succeed, and
    // only the second returns -13.
    kal_2d_testctl_fail_call("qxo2D_SetStateU32", 2, -13, 0);
    qxo2D engine = nullptr;
    ASSERT_EQ(qxoHAL_Get2DEngine(hal, &engine), 0);
    qxo2D again = nullptr;
    ASSERT_EQ(qxoHAL_Get2DEngine(hal, &again), 0);
    EXPECT_EQ(again, engine); /* one engine per HAL */
    EXPECT_EQ(qxo2D_SetStateU32(engine, 1, 7), 0);
    EXPECT_EQ(qxo2D_SetStateU32(engine, 2, 9), -13);
    EXPECT_EQ(qxo2D_SetStateU32(engine, 2, 9), 0);
    // One past the last state index.
    EXPECT_EQ(qxo2D_SetStateU32(engine, qx2D_STATE_COUNT, 1), qxSTATUS_INVALID_ARGUMENT);
    uint32_t value = 0;
    ASSERT_EQ(kal_2d_testctl_engine_state(engine, 1, &value), 0);
    EXPECT_EQ(value, 7u);
    char line[128];
    ASSERT_GE(kal_2d_testctl_log_line(4, line, sizeof line), 0);
    EXPECT_STREQ(line, "qxo2D_SetStateU32(2, 9) = -13");
    // The forced failure and the refused index count as calls too.
    EXPECT_EQ(kal_2d_testctl_calls("qxo2D_SetStateU32"), 4u);

    // Factors are 16.16 fixed point. A destination of several pixels gives (src - 1) / (dst - 1),
    // so 100 to 50 is 99/49, about 2.02. A one-pixel destination gives src / dst instead, as dst -
    // 1 would divide by zero: 10 to 1 is 10.0.
    struct Stretch {
        int32_t src, dst;
        int32_t status;
        uint32_t factor;
    } stretches[] = {
        {100, 50, 0, (99u << 16) / 49},
        {1, 1, 0, 1u << 16},
        {10, 1, 0, 10u << 16},
        {0, 5, qxSTATUS_INVALID_ARGUMENT, 0},
        {5, 0, qxSTATUS_INVALID_ARGUMENT, 0},
    };
    for (const Stretch &s : stretches) {
        uint32_t factor = 0;
        EXPECT_EQ(qxo2D_CalcStretchFactor(engine, s.src, s.dst, &factor), s.status);
        if (s.status == 0) {
            EXPECT_EQ(factor, s.factor);
        }
    }

    uint32_t type = 0;
    ASSERT_EQ(qxoHAL_GetHardwareType(hal, &type), 0);
    EXPECT_EQ(type, qxHARDWARE_3D);
    kal_2d_testctl_set_super_tile_mode(2);
    int32_t mode = -1;
    EXPECT_EQ(qxoHAL_QuerySuperTileMode(hal, &mode), 0);
    EXPECT_EQ(mode, 2);
    ASSERT_EQ(qxoHAL_SetHardwareType(hal, qxHARDWARE_2D), 0);
    // The same query worked a moment ago under the 3D type; it depends on the type now selected.
    EXPECT_EQ(qxoHAL_QuerySuperTileMode(hal, &mode), qxSTATUS_INVALID_REQUEST);
    EXPECT_EQ(qxoHAL_SetHardwareType(hal, 5), qxSTATUS_INVALID_ARGUMENT);
    // This thread is on the 2D type by now, so a setting shared between threads would show in the
    // new one.
    std::thread([&] {
        uint32_t other = 0;
        qxoHAL_GetHardwareType(hal, &other);
        EXPECT_EQ(other, qxHARDWARE_3D); /* each thread starts with 3D */
    }).join();
    EXPECT_EQ(kal_2d_testctl_live_engines(), 1);
    ASSERT_EQ(qxoHAL_Destroy(hal), 0);
    EXPECT_EQ(kal_2d_testctl_live_hals(), 0);
    EXPECT_EQ(kal_2d_testctl_live_engines(), 0);
    // The HAL owned the engine and took it along, so the pointer kept here must be refused.
    EXPECT_EQ(qxo2D_SetStateU32(engine, 1, 1), qxSTATUS_INVALID_OBJECT);
}

} // namespace

namespace {

// Drawing waits for the commit, and never leaves the target and the clip.
TEST(KalEngine, DrawsAtCommitInsideTargetAndClip) {
    kal_2d_testctl_reset();
    qxoHAL hal = nullptr;
    ASSERT_EQ(qxoHAL_Construct(nullptr, nullptr, &hal), 0);
    qxo2D e = nullptr;
    ASSERT_EQ(qxoHAL_Get2DEngine(hal, &e), 0);
    // A 16 x 8 target inside a 16 x 16 surface: rows 8 to 15 are guard rows.
    qxoSURF s = nullptr;
    ASSERT_EQ(qxoSURF_Construct(nullptr, 16, 16, qxSURF_A8R8G8B8, qxTILING_LINEAR, &s), 0);
    uint32_t address[3];
    void *memory[3];
    ASSERT_EQ(qxoSURF_Lock(s, address, memory), 0);
    auto *px = static_cast<uint32_t *>(memory[0]);
    // Fills the guard rows too, so that a write outside the target changes a known value.
    for (int i = 0; i < 16 * 16; ++i)
        px[i] = 0x11111111u;
    // In bytes: 16 pixels of 4 bytes, with no padding as 16 is already aligned.
    const uint32_t stride = 64;
    ASSERT_EQ(qxo2D_SetGenericTarget(e, address, 1, &stride, 1, 1, qxSURF_A8R8G8B8, 0, 16, 8), 0);
    // Left, top, right, bottom, with right and bottom exclusive: columns 2 to 11 and rows 1 to 5
    // may change.
    const qxsRECT clip = {2, 1, 12, 6};
    ASSERT_EQ(qxo2D_SetClipping(e, &clip), 0);
    // Reaches past the target on all four sides, so the engine has to do the cutting.
    const qxsRECT everything = {-5, -5, 40, 40};
    ASSERT_EQ(qxo2D_Clear(e, 1, &everything, 0xFF00FF00u, 0xCC, 0xCC, qxSURF_A8R8G8B8), 0);
    EXPECT_EQ(px[3 * 16 + 4], 0x11111111u); // recorded, not drawn yet
    // The pixels are read straight after, so the drawing must be finished when this returns.
    ASSERT_EQ(qxoHAL_Commit(hal, 1), 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 2 && x < 12 && y >= 1 && y < 6;
            EXPECT_EQ(px[y * 16 + x], inside ? 0xFF00FF00u : 0x11111111u) << x << "," << y;
        }
    // A brush fill blended over it: premultiplied half-transparent red.
    const qxsRECT all = {0, 0, 16, 8};
    // Replaces the earlier clip with the whole target.
    ASSERT_EQ(qxo2D_SetClipping(e, &all), 0);
    ASSERT_EQ(qxo2D_EnableAlphaBlendAdvanced(e, 0, 0, 0, 0, 1, 3), 0);
    ASSERT_EQ(qxo2D_LoadSolidBrush(e, 0, 1, 0x80800000u, ~0ull), 0);
    const qxsRECT one = {4, 3, 5, 4};
    // A brush fill reads no source, hence the null source rectangle; the copy further down does
    // need one.
    ASSERT_EQ(qxo2D_Blit(e, 1, nullptr, &one, 0xF0, 0xF0, qxSURF_A8R8G8B8), 0);
    ASSERT_EQ(qxoHAL_Commit(hal, 1), 0);
    // src + dst * (1 - 0x80/255): green 0xFF -> 0x7F, alpha 0x80 + 0x7F.
    EXPECT_EQ(px[3 * 16 + 4], 0xFF807F00u);
    // A copy before any source was set is refused.
    const qxsRECT bad = {0, 0, 4, 4};
    // The refusal comes from the call itself, not from a later commit.
    ASSERT_EQ(qxo2D_Blit(e, 1, &bad, &bad, 0xCC, 0xCC, qxSURF_A8R8G8B8), qxSTATUS_INVALID_ARGUMENT);
    qxoSURF_Unlock(s, memory[0]);
    qxoSURF_Destroy(s);
    qxoHAL_Destroy(hal);
}

} // namespace
