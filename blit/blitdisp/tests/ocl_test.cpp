// The OpenCL conversion path on pocl, through the interposer: conversions
// bit-exact against a C++ reference of the kernels' rules, enqueue shapes,
// the enable switch and the program-binary cache.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cutils/properties.h"
#include "k2d_opencl.h"
#include "k2d_test_util.h"
#include "oclshim_testctl.h"
#include "tlm_property_testctl.h"

namespace {

// Path as the code under test sees it. cacheFile() puts the test's temporary root in front, which
// is where the interposer sends /data accesses.
const char kCacheDir[] = "/data/vendor/.opencl-k2d-bin";

// A temporary root for /data, and the property store of this process.
class Ocl : public ::testing::Test {
  protected:
    // The context is deliberately not opened here: tests call open() themselves, so that they can
    // set the property or plant a cache file first. TLM_FAKE_ROOT and the directories have to
    // exist before that.
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this must be a writable array, not a
        // pointer to a literal.
        char tmpl[] = "/tmp/blit-ocl-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        setenv("TLM_FAKE_ROOT", root.c_str(), 1);
        std::string dir = root;
        // mkdir creates one level at a time, so each parent comes before its child.
        for (const char *part : {"/data", "/data/vendor", "/data/vendor/.opencl-k2d-bin"}) {
            dir = root + part;
            mkdir(dir.c_str(), 0700);
        }
        ASSERT_EQ(tlm_property_set_file((root + "/props").c_str()), 0);
        dpufake_reset();
        oclshim_reset();
        tlm_log_reset();
    }
    void TearDown() override {
        // h is still null when a test skips or fails before open(). The context is closed before
        // its directory tree is removed.
        if (h) {
            k2d_close(h);
        }
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << root;
    }
    // A null property leaves the setting unset. A failed ASSERT in here only returns from this
    // helper; the calling test goes on.
    void open(const char *property) {
        if (property) {
            ASSERT_EQ(property_set("vendor.2d.ocl.enable", property), 0);
        }
        ASSERT_EQ(k2d_open(&h), 0);
    }
    std::string cacheFile() const { return root + kCacheDir + "/k2d_opencl_kernel.bin"; }
    std::string root;
    void *h = nullptr;
};

// Reference of the YUYV kernels: luma copied, chroma of each row pair
// averaged and rounded down.
void yuyvReference(const uint8_t *src, int w, int hgt, int strideBytes, bool nv21,
                   std::vector<uint8_t> &y, std::vector<uint8_t> &c) {
    // Both w and hgt must be even: chroma has hgt / 2 rows of w bytes, one byte pair for two
    // pixels.
    y.assign(static_cast<size_t>(w) * hgt, 0);
    c.assign(static_cast<size_t>(w) * hgt / 2, 0);
    for (int r = 0; r < hgt; r++) {
        const uint8_t *s = src + static_cast<size_t>(r) * strideBytes;
        for (int x = 0; x < w; x++)
            y[static_cast<size_t>(r) * w + x] = s[2 * x];
        // Chroma is produced on odd rows, when the row above is available: rows 0 and 1 give
        // chroma row 0, rows 2 and 3 give row 1.
        if (!(r & 1))
            continue;
        const uint8_t *up = s - strideBytes;
        for (int x = 0; x < w; x += 2) {
            // The bytes are promoted to int before the addition, so 255 + 255 does not wrap. The
            // shift drops the half: 3 and 4 give 3.
            uint8_t u = static_cast<uint8_t>((s[2 * x + 1] + up[2 * x + 1]) >> 1);
            uint8_t v = static_cast<uint8_t>((s[2 * x + 3] + up[2 * x + 3]) >> 1);
            // x serves both layouts: two pixels take four source bytes from 2 * x (Y, U, Y, V) and
            // two chroma bytes from x.
            c[static_cast<size_t>(r / 2) * w + x] = nv21 ? v : u;
            c[static_cast<size_t>(r / 2) * w + x + 1] = nv21 ? u : v;
        }
    }
}

struct YuyvRun {
    int w, hgt, stride; // stride in pixels
    uint32_t format;
};

// Converts through k2d_blit with guard bytes after both planes.
void runYuyv(void *h, const YuyvRun &c) {
    const size_t guard = 64;
    size_t srcBytes = static_cast<size_t>(c.stride) * 2 * c.hgt;
    // Layout of dst: luma, guard, chroma, guard. The source size follows the stride, not the
    // width, so row padding is random data too.
    PhysBuf src(srcBytes), dst(static_cast<size_t>(c.w) * c.hgt * 3 / 2 + 2 * guard);
    // Seeding with the width keeps the content repeatable for each case.
    cv::RNG rng(c.w);
    cv::Mat srcMat(1, static_cast<int>(srcBytes), CV_8UC1, src.ptr);
    rng.fill(srcMat, cv::RNG::UNIFORM, 0, 256);
    memset(dst.ptr, 0xEE, dst.size);
    size_t ySize = static_cast<size_t>(c.w) * c.hgt;
    k2d_surface s = surface(K2D_YUYV, src.pa(), c.w, c.hgt, 0, 0, c.w, c.hgt);
    s.stride = c.stride;
    k2d_surface d = surface(c.format, dst.pa(), c.w, c.hgt, 0, 0, c.w, c.hgt);
    // The gap between the planes exposes a luma overrun that would otherwise be overwritten by
    // chroma.
    d.planes[1] = dst.pa() + ySize + guard;
    size_t blits = dpufake_blit_count();
    ASSERT_EQ(k2d_blit(h, &s, &d), 0);
    ASSERT_EQ(k2d_finish(h), 0);
    EXPECT_EQ(dpufake_blit_count(), blits); // not on the unit
    std::vector<uint8_t> y, ch;
    // The reference takes its stride in bytes, and YUYV has two bytes per pixel.
    yuyvReference(src.ptr, c.w, c.hgt, c.stride * 2, c.format == K2D_NV21, y, ch);
    EXPECT_EQ(memcmp(dst.ptr, y.data(), ySize), 0);
    EXPECT_EQ(memcmp(dst.ptr + ySize + guard, ch.data(), ch.size()), 0);
    for (size_t i = 0; i < guard; i++) {
        ASSERT_EQ(dst.ptr[ySize + i], 0xEE) << "luma guard " << i;
        ASSERT_EQ(dst.ptr[ySize + guard + ch.size() + i], 0xEE) << "chroma guard " << i;
    }
    // Luma also as OpenCV takes it out of YUYV.
    cv::Mat packed(c.hgt, c.w, CV_8UC2, src.ptr, static_cast<size_t>(c.stride) * 2), gray;
    cv::cvtColor(packed, gray, cv::COLOR_YUV2GRAY_YUY2);
    EXPECT_EQ(cv::norm(gray, cv::Mat(c.hgt, c.w, CV_8UC1, dst.ptr), cv::NORM_INF), 0.0);
}

TEST_F(Ocl, YuyvToNv12AndNv21BitExact) {
    open("1");
    // The stride leaves four pixels, or 8 bytes, of padding per row, which must not leak into the
    // output.
    runYuyv(h, {1916, 100, 1920, K2D_NV12}); // below 128 rows, width not a multiple of 8
    // 130 rows are one full block of 128 and a remainder of 2.
    runYuyv(h, {64, 130, 64, K2D_NV21});
}

TEST_F(Ocl, EnqueueShapes) {
    open(nullptr); // unset: on
    runYuyv(h, {1920, 1080, 1920, K2D_NV21});
    // 1080 rows are 8 * 128 + 56, so the conversion takes one enqueue for the 1024 full-block rows
    // and another for the last 56. The global width is 1920 / 8 = 240.
    ASSERT_EQ(oclshim_enqueue_count(), 2u);
    oclshim_enqueue a, b;
    oclshim_enqueue_get(0, &a);
    oclshim_enqueue_get(1, &b);
    EXPECT_STREQ(a.kernel, "convert_yuyv_to_nv21");
    EXPECT_EQ(a.global[0], 240u);
    EXPECT_EQ(a.global[1], 1024u);
    EXPECT_EQ(a.local[0], 8u);
    EXPECT_EQ(a.local[1], 128u);
    EXPECT_EQ(a.vtile, 0u);
    EXPECT_EQ(b.global[0], 240u);
    EXPECT_EQ(b.global[1], 56u);
    EXPECT_EQ(b.local[1], 56u);
    // The remainder starts after 1024 / 128 = 8 blocks of rows.
    EXPECT_EQ(b.vtile, 8u);
}

// 10-bit samples, four in five bytes, most significant bit first.
std::vector<uint8_t> pack10(const std::vector<uint16_t> &s) {
    // Samples beyond the last full group of four are dropped, so callers pass a multiple of four.
    std::vector<uint8_t> out(s.size() / 4 * 5);
    for (size_t g = 0; g < s.size() / 4; g++) {
        uint64_t bits = 0;
        for (int i = 0; i < 4; i++)
            bits = (bits << 10) | (s[4 * g + i] & 0x3FF);
        // The group fills 40 bits with the first sample on top, and the shifts run 32, 24, 16, 8,
        // 0. Samples 1023, 0, 0, 0 give FF C0 00 00 00.
        for (int i = 0; i < 5; i++)
            out[5 * g + i] = static_cast<uint8_t>(bits >> (32 - 8 * i));
    }
    return out;
}

TEST_F(Ocl, DecoderTilesToNv12BitExact) {
    open("7");
    // 136 luma rows spill 8 rows into a second row of tiles, while the 68 chroma rows fit in one.
    const int w = 64, hgt = 136;
    for (bool tenBit : {false, true}) {
        SCOPED_TRACE(tenBit ? "10-bit" : "8-bit");
        // 64 samples of 10 bits take 80 bytes, which is still a whole number of 8-byte tiles.
        int rowBytes = tenBit ? w * 5 / 4 : w;
        cv::RNG rng(tenBit);
        std::vector<uint8_t> want(static_cast<size_t>(w) * hgt * 3 / 2), linear;
        std::vector<uint16_t> samples(want.size());
        for (size_t i = 0; i < want.size(); i++) {
            samples[i] = static_cast<uint16_t>(rng.uniform(0, 1024));
            // Ten-bit samples are expected to lose their two low bits, so 1023 gives 255 and 7
            // gives 1. The 8-bit case just keeps the low byte as random content.
            want[i] =
                tenBit ? static_cast<uint8_t>(samples[i] >> 2) : static_cast<uint8_t>(samples[i]);
        }
        std::vector<uint8_t> lumaLin, chromaLin, lumaT, chromaT;
        if (tenBit) {
            std::vector<uint16_t> ls(samples.begin(), samples.begin() + w * hgt),
                cs(samples.begin() + w * hgt, samples.end());
            lumaLin = pack10(ls);
            chromaLin = pack10(cs);
        } else {
            lumaLin.assign(want.begin(), want.begin() + w * hgt);
            chromaLin.assign(want.begin() + w * hgt, want.end());
        }
        // decoderTile pads to whole tiles: luma grows from 136 to 256 rows, chroma from 68 to 128.
        decoderTile(lumaLin, rowBytes, hgt, rowBytes, lumaT);
        decoderTile(chromaLin, rowBytes, hgt / 2, rowBytes, chromaT);
        PhysBuf src(lumaT.size() + chromaT.size()), dst(want.size() + 64);
        memcpy(src.ptr, lumaT.data(), lumaT.size());
        memcpy(src.ptr + lumaT.size(), chromaT.data(), chromaT.size());
        memset(dst.ptr, 0xEE, dst.size);
        k2d_surfaceEx s = {}, d = {};
        s.base = surface(K2D_NV12, src.pa(), w, hgt, 0, 0, w, hgt);
        // surface() sets the stride to the width, which is too small for ten-bit rows: 80 bytes
        // against 64.
        s.base.stride = rowBytes; // bytes per row of the packed samples
        // Chroma follows the padded luma, so its offset is the tiled size and not rowBytes * hgt.
        s.base.planes[1] = src.pa() + lumaT.size();
        s.tiling = tenBit ? K2D_DECODER_TILED_10BIT : K2D_DECODER_TILED;
        d.base = surface(K2D_NV12, dst.pa(), w, hgt, 0, 0, w, hgt);
        d.base.planes[1] = dst.pa() + static_cast<uint64_t>(w) * hgt;
        d.tiling = K2D_LINEAR;
        ASSERT_EQ(k2d_blitEx(h, &s, &d), 0);
        ASSERT_EQ(k2d_finish(h), 0);
        EXPECT_EQ(memcmp(dst.ptr, want.data(), want.size()), 0);
        // The first byte behind the image must keep its fill value.
        EXPECT_EQ(dst.ptr[want.size()], 0xEE);
    }
}

TEST_F(Ocl, PropertyZeroKeepsConversionsOnTheUnit) {
    open("0");
    EXPECT_EQ(isOCLEnabled(), 0);
    PhysBuf src(64 * 16 * 2), dst(64 * 16 * 2);
    k2d_surface s = surface(K2D_YUYV, src.pa(), 64, 16, 0, 0, 64, 16);
    k2d_surface d = surface(K2D_NV12, dst.pa(), 64, 16, 0, 0, 64, 16);
    d.planes[1] = dst.pa() + 64 * 16;
    ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
    // The pair the OpenCL path takes, on the unit plane by plane (the pixels
    // are judged in the k2d pixel tests).
    EXPECT_EQ(dpufake_blit_count(), 2u);
    EXPECT_EQ(oclshim_enqueue_count(), 0u);
    // With the property at 0 the OpenCL programs are not even built.
    EXPECT_EQ(oclshim_builds(), 0u);
}

TEST_F(Ocl, SecondOpenUsesTheCachedBinary) {
    open("1");
    // SetUp leaves the cache directory empty, so the first open has to compile and then store the
    // binary.
    EXPECT_EQ(oclshim_source_programs(), 1u);
    struct stat st;
    ASSERT_EQ(stat(cacheFile().c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
    void *second = nullptr;
    ASSERT_EQ(k2d_open(&second), 0);
    // The counters run on from SetUp's reset, so a source count still at 1 means the second open
    // compiled nothing.
    EXPECT_EQ(oclshim_source_programs(), 1u); // nothing built from source again
    EXPECT_EQ(oclshim_binary_programs(), 1u);
    // Converting through the second context shows that the program loaded from the cache works,
    // not just that it loads.
    runYuyv(second, {64, 8, 64, K2D_NV12});
    k2d_close(second);
}

TEST_F(Ocl, CorruptCacheIsRebuiltFromSource) {
    // The file has to be in place before open(), because k2d_open is what looks for the cached
    // program.
    FILE *f = fopen(cacheFile().c_str(), "wb"); // the interposer moves /data paths
    ASSERT_NE(f, nullptr);
    fputs("not a program binary", f);
    fclose(f);
    open("1");
    EXPECT_EQ(oclshim_source_programs(), 1u);
    runYuyv(h, {64, 8, 64, K2D_NV12});
}

TEST_F(Ocl, ForeignCacheIsNotRun) {
    FILE *f = fopen(cacheFile().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    fclose(f);
    // Changing the owner needs privileges, so the test is skipped without them. A group of -1
    // leaves the group as it is.
    if (chown(cacheFile().c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give the cache file another owner here";
    open("1");
    // A rebuild from source alone would also follow from unusable content; the zero here shows
    // that the file was not used as a program at all.
    EXPECT_EQ(oclshim_binary_programs(), 0u);
    EXPECT_EQ(oclshim_source_programs(), 1u);
}

TEST_F(Ocl, FailedBinaryQueryFailsTheSetUpAndReleasesIt) {
    // The property is set directly because this test calls k2d_init_opencl itself before any
    // open().
    ASSERT_EQ(property_set("vendor.2d.ocl.enable", "1"), 0);
    // Comparing with this count afterwards shows whether the failed set-up left OpenCL objects
    // behind.
    long before = oclshim_live_objects();
    oclshim_fail_binary_query(1);
    void *rec = nullptr;
    EXPECT_EQ(k2d_init_opencl(&rec), -1);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(oclshim_live_objects(), before);
    // k2d_open goes on without the OpenCL path.
    open(nullptr);
}

} // namespace
