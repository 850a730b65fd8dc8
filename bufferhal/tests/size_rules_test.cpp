// Size rules: stride, row bytes, tiling, tile status and byte size per
// format and usage, against hand-worked values.
#include <gtest/gtest.h>

#include <cstring>

#include "gralloc_talmora_priv.h"
#include "handle_layout_c.h"

namespace {

constexpr int kYV12 = 0x32315659;
constexpr int kY8 = 0x20203859;
constexpr int kY16 = 0x20363159;

// A handle with no buffer behind it, enough for the size function, which reads its fields and
// writes the stride back. nh and gh point to the same memory, which the destructor frees, so an
// instance must not be copied.
struct ScratchHandle {
    ScratchHandle(int w, int h, int format, uint64_t usage) {
        // One fd and 90 ints are the exact counts the allocator accepts; a handle with 89 ints is
        // refused.
        nh = native_handle_create(1, 90);
        gh = reinterpret_cast<gralloc_talmora_handle_t *>(nh);
        // There is no descriptor to close, so the destructor can simply delete the handle.
        gh->fd = -1;
        gh->magic = GRALLOC_TALMORA_HANDLE_MAGIC;
        gh->width = w;
        gh->height = h;
        gh->format = format;
        gh->usage = usage;
    }
    ~ScratchHandle() { native_handle_delete(nh); }
    native_handle_t *nh;
    gralloc_talmora_handle_t *gh;
};

// The fields up to kora6t are the inputs and the rest are the expected results.
struct SizeCase {
    const char *name;
    int w, h, format;
    uint64_t usage;
    // Copied into the global SoC flag before the call; it decides for some formats whether the
    // 64-byte tail is added.
    bool kora6t;
    // Counted in pixels, while row below is in bytes: 112 pixels of RGBA give a row of 448.
    int stride;
    uint32_t row;
    uint32_t size;
    int tiling;
    int ts;
};

// Every size below is worked out by hand from the rules: aligned width x
// bytes per pixel = row; row x aligned height = base; then the format's
// formula and the 64-byte tail.
const SizeCase kCases[] = {
    {"rgba_100x50", 100, 50, 1, 0, false, 112, 448, 448 * 52 + 64, 1, 0},
    {"rgba_100x50_kora6t", 100, 50, 1, 0, true, 112, 448, 448 * 52, 1, 0},
    {"rgbx_bgra_1010102", 16, 4, 43, 0, false, 16, 64, 64 * 4 + 64, 1, 0},
    {"rgb888_four_bytes", 10, 10, 3, 0, false, 16, 64, 64 * 12 + 64, 1, 0},
    {"fp16", 10, 10, 22, 0, false, 16, 128, 128 * 12 + 64, 1, 0},
    {"rgb565", 17, 3, 4, 0, false, 32, 64, 64 * 4 + 64, 1, 0},
    {"y16_fourcc", 16, 16, kY16, 0, false, 16, 32, 32 * 16 + 64, 1, 0},
    {"y8_fourcc", 16, 16, kY8, 0, false, 16, 16, 16 * 16 + 64, 1, 0},
    {"blob", 1000, 1, 33, 0, false, 1008, 1008, 1008 * 4 + 64, 1, 0},
    {"fb_unaligned_width_no_alignment", 100, 50, 1, 0x1000, false, 100, 400, 400 * 50 + 64, 1, 0},
    {"fb_aligned_width_aligned_as_usual", 96, 50, 1, 0x1000, false, 96, 384, 384 * 52 + 64, 1, 0},
    {"tiled_64x64", 100, 50, 1, 0x10000000, false, 128, 512, 512 * 64 + 64, 4, 0},
    {"tiled_with_tile_status", 100, 50, 1, 0x30000000, false, 128, 512, 512 * 64 + 64, 4, 1},
    {"tile_status_bit_alone_is_linear", 100, 50, 1, 0x20000000, false, 112, 448, 448 * 52 + 64, 1,
     0},
    {"yv12_640x480", 640, 480, kYV12, 0, false, 640, 640, (640 + 320) * 480 + 64, 1, 0},
    {"yv12_640x480_kora6t", 640, 480, kYV12, 0, true, 640, 640, (640 + 320) * 480 + 64, 1, 0},
    {"yv12_chroma_row_rounded_to_16", 100, 10, kYV12, 0, false, 112, 112, (112 + 64) * 12 + 64, 1,
     0},
    {"vendor_0x101_planar", 640, 480, 257, 0, false, 640, 640, (640 + 320) * 480 + 64, 1, 0},
    {"nv16_422sp", 640, 480, 16, 0, false, 640, 640, 640 * 480 * 2 + 64, 1, 0},
    {"nv21_420sp", 640, 480, 17, 0, false, 640, 640, 640 * 480 * 3 / 2 + 64, 1, 0},
    {"ycbcr420_888_kora6t_keeps_tail", 640, 480, 35, 0, true, 640, 640, 640 * 480 * 3 / 2 + 64, 1,
     0},
    {"vendor_0x103", 32, 2, 259, 0, false, 32, 32, 32 * 4 * 3 / 2 + 64, 1, 0},
    {"r8_kora6t_drops_tail", 32, 4, 56, 0, true, 32, 32, 32 * 4, 1, 0},
    {"zero_size", 0, 0, 1, 0, false, 0, 0, 64, 1, 0},
};

// GoogleTest finds this by argument type and prints the case name on failure instead of the raw
// bytes of the struct.
void PrintTo(const SizeCase &c, std::ostream *os) {
    *os << c.name;
}

class SizeRules : public ::testing::TestWithParam<SizeCase> {
  protected:
    // The flag is a global shared by all tests in the process, so a kora6t case would otherwise
    // change the sizes of the tests after it.
    void TearDown() override { gralloc_talmora_soc_kora6t = 0; }
};

// As an example, YV12 at 100x10 rounds to 112x12. The chroma row is 112 / 2 = 56, rounded up to
// 64, and two half-height chroma planes add 64 x 12 bytes, so the total is (112 + 64) x 12 + 64 =
// 2176.
TEST_P(SizeRules, MatchesHandWorkedValues) {
    const SizeCase &c = GetParam();
    gralloc_talmora_soc_kora6t = c.kora6t ? 1 : 0;
    ScratchHandle sh(c.w, c.h, c.format, c.usage);
    uint32_t size = 0, row = 0;
    // No case expects -1, so an output that was not written shows up as a mismatch.
    int tiling = -1, ts = -1;
    ASSERT_EQ(0, gralloc_talmora_validate_buffer_size(sh.nh, &size, &tiling, &ts, &row));
    // The stride comes back in the handle itself; the other results come through the pointers.
    EXPECT_EQ(c.stride, sh.gh->stride);
    EXPECT_EQ(c.row, row);
    EXPECT_EQ(c.size, size);
    EXPECT_EQ(c.tiling, tiling);
    EXPECT_EQ(c.ts, ts);
}

INSTANTIATE_TEST_SUITE_P(Formats, SizeRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SizeCase> &i) {
                             // The name becomes part of the test's name, so it has to be unique in
                             // the table and use only letters, digits and underscores.
                             return std::string(i.param.name);
                         });

// An unknown format gives -1, distinct from the -22 used for bad handles and sizes. All four
// output pointers may be null.
TEST(SizeRulesErrors, UnknownFormatsReturnMinusOne) {
    for (int format : {34, 0, 6, 0x7FFFFFFF, -1}) {
        ScratchHandle sh(16, 16, format, 0);
        EXPECT_EQ(-1,
                  gralloc_talmora_validate_buffer_size(sh.nh, nullptr, nullptr, nullptr, nullptr))
            << format;
        EXPECT_EQ(0, sh.gh->stride) << "stride written for an unknown format";
    }
}

TEST(SizeRulesErrors, SizesBeyond32BitsAreRefused) {
    struct {
        int w, h, format;
        uint64_t usage;
    } cases[] = {
        {70000, 70000, 1, 0},          // 280000 x 70000 bytes
        {0x7FFFFFFF, 1, 22, 0},        // row alone beyond 32 bits
        {65536, 16384, 1, 0},          // exactly 2^32 before the tail
        {60000, 60000, 0x32315659, 0}, // planar chroma pushes it over
        {65535, 65537, 33, 0x1000},    // 2^32 - 1 bytes, then the tail
        {0x7FFFFFF0, 0x7FFFFFF0, 1, 0x10000000},
    };
    for (const auto &c : cases) {
        ScratchHandle sh(c.w, c.h, c.format, c.usage);
        // 7 is an arbitrary marker that shows whether a failing call touched the output.
        uint32_t size = 7;
        EXPECT_EQ(-22,
                  gralloc_talmora_validate_buffer_size(sh.nh, &size, nullptr, nullptr, nullptr))
            << c.w << "x" << c.h;
        EXPECT_EQ(7u, size) << "output written on failure";
    }
    // One row fewer fits: 65535 x 65536 bytes + 64 (unaligned framebuffer
    // width, so no alignment).
    ScratchHandle ok(65535, 65536, 33, 0x1000);
    uint32_t size = 0;
    ASSERT_EQ(0, gralloc_talmora_validate_buffer_size(ok.nh, &size, nullptr, nullptr, nullptr));
    // This is 4294901824, which is 65472 below 2^32. One more row of 65535 bytes would pass the
    // limit.
    EXPECT_EQ(65535u * 65536u + 64u, size);
}

TEST(SizeRulesErrors, NegativeDimensionsAndBadHandlesAreRefused) {
    ScratchHandle neg_w(-16, 16, 1, 0);
    EXPECT_EQ(-22,
              gralloc_talmora_validate_buffer_size(neg_w.nh, nullptr, nullptr, nullptr, nullptr));
    ScratchHandle neg_h(16, -1, 1, 0);
    EXPECT_EQ(-22,
              gralloc_talmora_validate_buffer_size(neg_h.nh, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-22,
              gralloc_talmora_validate_buffer_size(nullptr, nullptr, nullptr, nullptr, nullptr));
    ScratchHandle bad_magic(16, 16, 1, 0);
    // Everything else in this handle is valid, so the magic alone causes the refusal.
    bad_magic.gh->magic = 0;
    EXPECT_EQ(-22, gralloc_talmora_validate_buffer_size(bad_magic.nh, nullptr, nullptr, nullptr,
                                                        nullptr));
    native_handle_t *short_handle = native_handle_create(1, 2);
    // Puts the right magic in the first int after the fd, so the handle is refused for having 2
    // ints instead of 90.
    short_handle->data[1] = GRALLOC_TALMORA_HANDLE_MAGIC;
    EXPECT_EQ(-22, gralloc_talmora_validate_buffer_size(short_handle, nullptr, nullptr, nullptr,
                                                        nullptr));
    native_handle_delete(short_handle);
}

// Both languages include the same struct definitions; a difference in packing or type size between
// the two compilers would make C callers read the wrong fields.
TEST(HandleLayout, SameSizesInCAndCxx) {
    EXPECT_EQ(sizeof(gralloc_talmora_handle_t) + sizeof(gralloc_talmora_bo_t),
              bufferhal_c_handle_size());
    // The native header is three ints, 12 bytes, followed by 91 ints of 4 bytes each: 12 + 364 =
    // 376.
    EXPECT_EQ(376u, sizeof(native_handle_t) + sizeof(int) * (1 + 90));
}

} // namespace
