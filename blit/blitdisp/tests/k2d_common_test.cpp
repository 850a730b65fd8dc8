// The k2d common calls on the display unit: open, capabilities, clears,
// copies and the failure cases.
#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "k2d_test_util.h"

namespace {

TEST(K2dVersion, NewlineThenBannerInTheLibrary) {
    // The comparison stops at a NUL stored right after the newline, so the banner on the next line
    // starts at index 2, past both bytes.
    EXPECT_STREQ(_K2D_VERSION, "\n");
    EXPECT_STREQ(_K2D_VERSION + 2, "$VERSION2.5.0:3da1f98$\n");
    Dl_info info;
    // Looking up the address of k2d_open gives the path of the binary that holds it. That file is
    // then read as raw bytes, so the search shows that the banner is stored in the binary itself
    // and not just visible through the header.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&k2d_open), &info), 0);
    std::ifstream f(info.dli_fname, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("$VERSION2.5.0:3da1f98$\n"), std::string::npos);
}

TEST(K2dOpen, FailsWithoutUnitsAndReleasesTheDevice) {
    dpufake_reset();
    tlm_log_reset();
    for (int units : {0, 3}) {
        dpufake_set_units(units);
        // The handle starts as a non-null value so that the null check below proves that a failed
        // open overwrites it. The open count of 0 then shows that the failure path has closed the
        // device again.
        void *h = reinterpret_cast<void *>(1);
        EXPECT_EQ(k2d_open(&h), -1);
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(logged("k2d_open: Invalid number of dpu devices received !\n"));
        EXPECT_EQ(dpufake_open_count(), 0);
    }
    EXPECT_EQ(k2d_open(nullptr), -1);
    dpufake_set_node(129, nullptr);
    void *h = nullptr;
    EXPECT_EQ(k2d_open(&h), -1);
    EXPECT_TRUE(logged("k2d_open: Init Dpu Handle fail !\n"));
}

TEST(K2dNullHandle, EveryCallRefuses) {
    tlm_log_reset();
    int v = 0;
    EXPECT_EQ(k2d_close(nullptr), -1);
    EXPECT_EQ(k2d_query_cap(nullptr, 0, &v), -1);
    EXPECT_EQ(k2d_enable(nullptr, 0), -1);
    EXPECT_EQ(k2d_clear(nullptr, nullptr), -1);
    EXPECT_EQ(k2d_blit(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(k2d_copy(nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(k2d_finish(nullptr), -1);
    EXPECT_EQ(k2d_multi_blit(nullptr, nullptr, 0), -1);
    EXPECT_TRUE(logged("k2d_clear: Invalid handle !\n"));
    int prio = 0;
    const char *tag = nullptr;
    // The log was reset at the start of the test, so entry 0 can only stem from the refused calls
    // above.
    ASSERT_EQ(tlm_log_get(0, &prio, &tag, nullptr), 0);
    EXPECT_EQ(prio, 6);
    EXPECT_STREQ(tag, "dpuk2d");
}

TEST_F(K2d, CapabilityTable) {
    // Each row gives the result of k2d_enable and the value queried after enabling and after
    // disabling. Acceptance and effect are separate: K2D_DITHER, K2D_BLUR_FILTER and the unknown
    // value 42 are accepted with 0 yet still read 0, while K2D_CAP_RESERVED_8 returns 1 from both
    // enable and query.
    struct {
        int cap, enableResult, afterEnable, afterDisable;
    } rows[] = {
        {K2D_BLEND, 0, 1, 0},
        {K2D_DITHER, 0, 0, 0},
        {K2D_GLOBAL_ALPHA, 0, 1, 0},
        {K2D_BLUR_FILTER, 0, 0, 0},
        {K2D_CAP_RESERVED_8, 1, 0, 0},
        {K2D_WARPING, 0, 1, 0},
        {42, 0, 0, 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.cap);
        // Starting from -1 shows that the query stores a value even where 0 is expected, including
        // the reserved capability, whose query returns 1.
        int v = -1;
        EXPECT_EQ(k2d_enable(h, r.cap), r.enableResult);
        EXPECT_EQ(k2d_query_cap(h, r.cap, &v), r.cap == K2D_CAP_RESERVED_8 ? 1 : 0);
        EXPECT_EQ(v, r.afterEnable);
        EXPECT_EQ(k2d_disable(h, r.cap), 0);
        k2d_query_cap(h, r.cap, &v);
        EXPECT_EQ(v, r.afterDisable);
    }
    // Dim implies blend, and switching dim off clears both.
    int v = 0;
    k2d_enable(h, K2D_BLEND_DIM);
    k2d_query_cap(h, K2D_BLEND, &v);
    EXPECT_EQ(v, 1);
    k2d_disable(h, K2D_BLEND_DIM);
    k2d_query_cap(h, K2D_BLEND, &v);
    EXPECT_EQ(v, 0);
    // YUV modes: 7 after open; the mode is not reset by disable.
    for (int m : {K2D_YUV_BT_601, K2D_YUV_BT_709, K2D_YUV_DPU_DEFAULT}) {
        k2d_query_cap(h, m, &v);
        EXPECT_EQ(v, m == K2D_YUV_DPU_DEFAULT);
    }
    k2d_enable(h, K2D_YUV_BT_709);
    k2d_disable(h, K2D_YUV_BT_709);
    k2d_query_cap(h, K2D_YUV_BT_709, &v);
    EXPECT_EQ(v, 1);
    // The result pointer is optional: a query without one still succeeds.
    EXPECT_EQ(k2d_query_cap(h, K2D_BLEND, nullptr), 0);
}

TEST_F(K2d, HardwareAndFeatures) {
    int v = -1;
    EXPECT_EQ(k2d_query_hardware(h, K2D_HARDWARE_DPU, &v), 0);
    EXPECT_EQ(v, 1);
    k2d_query_hardware(h, K2D_HARDWARE_2D, &v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(k2d_query_hardware(h, 2, nullptr), -1);
    for (int f = 0; f <= 7; f++) {
        k2d_query_feature(h, f, &v);
        EXPECT_EQ(v, (f <= 3 || f == K2D_WARP_DEWARP) ? 1 : 0) << f;
    }
    EXPECT_EQ(k2d_make_current(h, K2D_HARDWARE_DPU), 0);
    EXPECT_EQ(k2d_make_current(h, K2D_HARDWARE_2D), -1);
    EXPECT_TRUE(logged("k2d_make_current: unsupported hardware type 0\n"));
    // With a valid handle an unsupported call returns 1, which callers can tell from the -1 of a
    // refused or failed call. The same k2d_multi_blit gives -1 on a null handle.
    EXPECT_EQ(k2d_blit_dmabuf(h, 0, 0, nullptr, nullptr), 1);
    k2d_surfaceEx *list[1] = {nullptr};
    EXPECT_EQ(k2d_multi_blit(h, list, 1), 1);
    EXPECT_TRUE(logged("k2d_multi_blit: k2d_multi_blit is not supported on this hardware !\n"));
}

TEST_F(K2d, WarpCoordinatesNeedTheCapability) {
    k2d_warp_coordinates w = {};
    w.address = 0x1000;
    w.width = 4;
    w.height = 4;
    // The same coordinates are refused here and accepted two lines further on, so the capability
    // alone decides. The zero height is then refused with warping still enabled.
    EXPECT_EQ(k2d_set_warp_coordinates(h, &w), -1);
    k2d_enable(h, K2D_WARPING);
    EXPECT_EQ(k2d_set_warp_coordinates(h, &w), 0);
    w.height = 0;
    EXPECT_EQ(k2d_set_warp_coordinates(h, &w), -1);
}

// Runs the fixture with two units, which the split of large clears needs.
class K2dTwoUnits : public K2d {
    int units() const override { return 2; }
};

struct ClearCase {
    uint32_t format;
    int bpp;
    uint32_t color;
    // Only the first bpp entries are compared, so the 16-bit row leaves the last two at 0.
    uint8_t bytes[4]; // expected memory bytes of one pixel
};

// The clear colour holds red in its lowest byte and alpha in its highest, whatever the surface
// format: 0x80402010 is R 0x10, G 0x20, B 0x40, A 0x80. The formats differ only in the order in
// which these reach memory. For RGB565 the fields 2, 8 and 8 pack to 0x1108, stored low byte
// first.
const ClearCase kClears[] = {
    {K2D_RGBA8888, 4, 0x80402010, {0x10, 0x20, 0x40, 0x80}},
    {K2D_BGRA8888, 4, 0x80402010, {0x40, 0x20, 0x10, 0x80}},
    {K2D_ARGB8888, 4, 0x80402010, {0x80, 0x10, 0x20, 0x40}},
    // R 0x10 -> 2, G 0x20 -> 8, B 0x40 -> 8 (rounded), R in the top bits.
    {K2D_RGB565, 2, 0x80402010, {0x08, 0x11, 0, 0}},
};

// Pixels inside the rectangle take the colour, the others keep their bytes.
void checkClear(const PhysBuf &b, const ClearCase &c, int stride, int rows, int l, int t, int r,
                int bot) {
    // Walks the full stride of every row, so stray writes beside the rectangle are caught as well.
    // Right and bottom are exclusive, and stride counts pixels, not bytes.
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < stride; x++) {
            const uint8_t *p = b.ptr + (static_cast<size_t>(y) * stride + x) * c.bpp;
            bool in = x >= l && x < r && y >= t && y < bot;
            for (int i = 0; i < c.bpp; i++)
                ASSERT_EQ(p[i], in ? c.bytes[i] : 0xEE) << x << "," << y << " byte " << i;
        }
}

TEST_F(K2dTwoUnits, ClearSplitsLargeRectangles) {
    for (const ClearCase &c : kClears) {
        SCOPED_TRACE(c.format);
        // With a height of 64, a width of 64 is split between the two units and a width of 63
        // stays in one pass on unit 0, which pins the limit from both sides.
        for (int w : {64, 63}) {
            PhysBuf b(100 * 80 * 4);
            memset(b.ptr, 0xEE, b.size);
            k2d_surface s = surface(c.format, b.pa(), 100, 80, 6, 7, 6 + w, 7 + 64);
            s.clear_color = c.color;
            // The count keeps growing over the cases, so passes are measured as a difference, and
            // the old count doubles as the index of this clear's first blit.
            size_t before = dpufake_blit_count();
            ASSERT_EQ(k2d_clear(h, &s), 0) << dpufake_last_error();
            size_t passes = dpufake_blit_count() - before;
            ASSERT_EQ(passes, w == 64 ? 2u : 1u);
            dpufake_blit first;
            dpufake_blit_get(before, &first);
            EXPECT_EQ(first.unit, w == 64 ? 1u : 0u);
            if (w == 64) {
                // Unit 1 writes the upper half first: its store starts at row 7.
                uint32_t base = 0;
                // Scans the submitted words for the pair that precedes the target address; the
                // loop bound keeps the read of the third word inside the list. Without a match
                // base stays 0 and the comparison fails. At 4 bytes per pixel the expected offset
                // is (7 * 100 + 6) * 4 = 2824 bytes.
                for (uint32_t i = 0; i + 2 < first.count; i++)
                    if (first.words[i] == 0x14000006 && first.words[i + 1] == 0x4018)
                        base = first.words[i + 2];
                EXPECT_EQ(base, static_cast<uint32_t>(b.pa() + (7 * 100 + 6) * c.bpp));
            }
            checkClear(b, c, 100, 80, 6, 7, 6 + w, 7 + 64);
        }
    }
}

TEST_F(K2d, ClearRefusesBadInput) {
    PhysBuf b(64 * 64 * 4);
    k2d_surface s = surface(K2D_RGBA8888, b.pa(), 64, 64, 0, 0, 64, 64);
    // Each case starts again from the valid surface, so a single changed field explains the
    // refusal.
    k2d_surface bad = s;
    bad.right = 65;
    EXPECT_EQ(k2d_clear(h, &bad), -1);
    EXPECT_TRUE(logged("checkSurfaceRect: Invalid src rect, left 0, top 0, right 65, bottom 64, "
                       "width 64, height 64, stride 64!\n"));
    EXPECT_TRUE(logged("k2d_clear: Invalid surface !\n"));
    EXPECT_EQ(k2d_clear(h, nullptr), -1);
    EXPECT_TRUE(logged("checkSurfaceRect: Invalid k2d_surface parameters!\n"));
    bad = s;
    bad.format = K2D_YVYU;
    EXPECT_EQ(k2d_clear(h, &bad), -1);
    EXPECT_TRUE(logged("ERROR: K2D_YVYU color format is not supported\n"));
    bad = s;
    // The low 32 bits still form the valid address, so cutting the value to 32 bits would let this
    // clear through.
    bad.planes[0] = 0x100000000ull + b.pa();
    EXPECT_EQ(k2d_clear(h, &bad), -1);
    EXPECT_EQ(dpufake_blit_count(), 0u);
    // A failed submission is reported, not taken for a cleared rectangle.
    dpufake_fail_blit(1);
    EXPECT_EQ(k2d_clear(h, &s), -1);
    // The same surface clears normally afterwards: one failed submission does not leave the handle
    // unusable.
    EXPECT_EQ(k2d_clear(h, &s), 0);
}

struct CopyCase {
    int len;
    size_t blits;
    uint32_t width, rows; // of the one blit
};

TEST_F(K2d, CopyRowsAndTail) {
    // Widths are in 4-byte pixels. 8192 bytes are one row of 2048; 1000 bytes are a row of 128
    // (512 bytes) plus a tail of 488; 20000 bytes are two rows of 2048 (16384 bytes) plus a tail
    // of 3616. The tail arrives without a further blit, and 96 bytes need none at all.
    const CopyCase cases[] = {
        {96, 0, 0, 0}, {8192, 1, 2048, 1}, {1000, 1, 128, 1}, {20000, 1, 2048, 2}};
    for (const CopyCase &c : cases) {
        SCOPED_TRACE(c.len);
        PhysBuf src(32768), dst(32768);
        for (size_t i = 0; i < src.size; i++)
            src.ptr[i] = static_cast<uint8_t>(i * 7 + 3);
        memset(dst.ptr, 0xEE, dst.size);
        // Blending is switched on before the copy and queried after it, because a copy must
        // neither blend its data nor lose the caller's setting.
        k2d_enable(h, K2D_BLEND);
        k2d_buf s = src.buf(), d = dst.buf();
        size_t before = dpufake_blit_count();
        ASSERT_EQ(k2d_copy(h, &d, &s, c.len), 0) << dpufake_last_error();
        ASSERT_EQ(dpufake_blit_count() - before, c.blits);
        if (c.blits) {
            dpufake_blit b;
            dpufake_blit_get(before, &b);
            uint32_t size = 0;
            for (uint32_t i = 0; i + 2 < b.count; i++)
                if (b.words[i] == 0x1400000C && b.words[i + 1] == 0x101C)
                    size = b.words[i + 2 + 7];
            // The size word holds width minus one in its low half and rows minus one in its high
            // half, so 2048 x 2 gives 0x107FF.
            EXPECT_EQ(size, (c.width - 1) | ((c.rows - 1) << 16));
        }
        EXPECT_EQ(memcmp(dst.ptr, src.ptr, static_cast<size_t>(c.len)), 0);
        // The byte just past the length must keep its fill, so a copy may not round its length up.
        EXPECT_EQ(dst.ptr[c.len], 0xEE);
        int v = 0;
        k2d_query_cap(h, K2D_BLEND, &v);
        EXPECT_EQ(v, 1);
    }
}

// Lengths beyond either buffer, negative lengths and missing CPU mappings
// fail before anything is copied or submitted.
TEST_F(K2d, CopyRefusesBadBuffers) {
    PhysBuf src(4096), dst(4096);
    memset(dst.ptr, 0xEE, dst.size);
    k2d_buf s = src.buf(), d = dst.buf();
    EXPECT_EQ(k2d_copy(h, &d, &s, -1), -1);
    EXPECT_EQ(k2d_copy(h, &d, &s, 4097), -1);
    // 200 bytes fit the source but not this target, so the target's size has to be checked on its
    // own.
    k2d_buf small = d;
    small.size = 100;
    EXPECT_EQ(k2d_copy(h, &small, &s, 200), -1);
    k2d_buf unmapped = s;
    unmapped.vaddr = nullptr;
    EXPECT_EQ(k2d_copy(h, &d, &unmapped, 96), -1);
    EXPECT_TRUE(logged("k2d_copy: Invalid source vaddr !\n"));
    // This length would start with a blit and need the mapping only for its tail. The blit count
    // of 0 below shows that the mapping is checked before the blit is submitted.
    EXPECT_EQ(k2d_copy(h, &d, &unmapped, 1000), -1);
    EXPECT_EQ(k2d_copy(h, &d, nullptr, 10), -1);
    EXPECT_EQ(dpufake_blit_count(), 0u);
    for (size_t i = 0; i < dst.size; i++)
        ASSERT_EQ(dst.ptr[i], 0xEE);
    // A whole number of rows needs no CPU mapping.
    EXPECT_EQ(k2d_copy(h, &d, &unmapped, 1024), 0);
}

TEST_F(K2d, FinishWaitsForEveryUnitWithWork) {
    // Nothing has been submitted yet, so finish succeeds without waiting on any unit.
    EXPECT_EQ(k2d_finish(h), 0);
    EXPECT_EQ(dpufake_wait_count(), 0u);
    PhysBuf b(64 * 64 * 4);
    k2d_surface s = surface(K2D_RGBA8888, b.pa(), 64, 64, 0, 0, 8, 8);
    ASSERT_EQ(k2d_clear(h, &s), 0);
    EXPECT_EQ(k2d_flush(h), 0);
    EXPECT_EQ(k2d_finish(h), 0);
    // One wait in total after both flush and finish, and it is for unit 0, which ran the clear.
    ASSERT_EQ(dpufake_wait_count(), 1u);
    EXPECT_EQ(dpufake_wait_unit(0), 0);
    int fence = k2d_create_fence_fd(h);
    EXPECT_GE(fence, 0);
    // The caller owns the fence descriptor and has to close it.
    close(fence);
}

TEST_F(K2d, BlitChecks) {
    PhysBuf b(64 * 64 * 4);
    k2d_surface s = surface(K2D_RGBA8888, b.pa(), 64, 64, 0, 0, 8, 8);
    k2d_surface d = s;
    k2d_surface bad = s;
    bad.planes[0] = 0;
    EXPECT_EQ(k2d_blit(h, &bad, &d), -1);
    EXPECT_TRUE(logged("k2d_blitEx_internal: Invalid src planes[0] address=0x0 !\n"));
    EXPECT_EQ(k2d_blit(h, &s, &bad), -1);
    EXPECT_TRUE(logged("k2d_blitEx_internal: Invalid dst planes[0] address=0x0 !\n"));
    bad = d;
    // NV12 keeps its chroma in a second plane, so a valid first plane is not enough for this
    // target.
    bad.format = K2D_NV12;
    bad.planes[1] = 0;
    EXPECT_EQ(k2d_blit(h, &s, &bad), -1);
    EXPECT_TRUE(logged("k2d_dst_check: Invalid dst planes address!"));
    bad = s;
    // One pixel less than the width of 64; a row must fit in its stride.
    bad.stride = 63;
    EXPECT_EQ(k2d_blit(h, &bad, &d), -1);
    EXPECT_TRUE(logged("k2d_blitEx_internal: Invalid surface !\n"));
    k2d_surfaceEx ex = {}, exd = {};
    ex.base = s;
    // Decoder tiling is refused for this RGBA8888 source; the format in the expected message is
    // the source's.
    ex.tiling = K2D_DECODER_TILED;
    exd.base = d;
    exd.tiling = K2D_LINEAR;
    EXPECT_EQ(k2d_blitEx(h, &ex, &exd), -1);
    EXPECT_TRUE(logged("k2d_blitEx_internal: decoder-tiled tile is wrong with format=1 !\n"));
    // Addresses at or above 4 GiB are refused, not cut to 32 bits.
    bad = s;
    bad.planes[0] += 0x100000000ull;
    EXPECT_EQ(k2d_blit(h, &bad, &d), -1);
    EXPECT_EQ(k2d_blit(h, &s, &bad), -1);
    EXPECT_EQ(dpufake_blit_count(), 0u);
    // Source and target sharing bytes are refused; disjoint rectangles of
    // one image are not.
    bad = s;
    // The source covers 0..8 in both directions and the target 4..12, so they share the square
    // from 4 to 8.
    bad.left = bad.top = 4;
    bad.right = bad.bottom = 12;
    EXPECT_EQ(k2d_blit(h, &s, &bad), -1);
    EXPECT_TRUE(logged("k2d_blitEx_internal: src and dst overlap !\n"));
    EXPECT_EQ(dpufake_blit_count(), 0u);
    // Columns 8..16 only touch the source's exclusive right edge. Rows 4 to 7 are still common to
    // both, so the byte ranges interleave in memory, and comparing start and end addresses alone
    // would wrongly refuse this blit.
    bad.left = 8;
    bad.right = 16;
    EXPECT_EQ(k2d_blit(h, &s, &bad), 0);
    EXPECT_GT(dpufake_blit_count(), 0u);
    // A one-pixel-wide NV12 source is converted from its whole chroma
    // sample.
    const uint64_t before = dpufake_blit_count();
    PhysBuf yuv(16 * 24);
    // Column 3 is the second half of the chroma pair for columns 2 and 3, so the rectangle starts
    // in the middle of a sample. The chroma plane follows the 16 * 16 = 256 luma bytes.
    k2d_surface nv = surface(K2D_NV12, yuv.pa(), 16, 16, 3, 0, 4, 8);
    nv.planes[1] = yuv.pa() + 256;
    EXPECT_EQ(k2d_blit(h, &nv, &d), 0);
    EXPECT_GT(dpufake_blit_count(), before);
}

} // namespace
