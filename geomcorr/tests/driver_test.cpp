// DewarpDriver on the fake sub-device and the camera host stand-in: open and
// close, frame geometry, register block, LUT ping-pong and caller maps.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>

#include "DewarpMap.h"
#include "dewarp_fixture.h"

using namespace dewarp_test;

namespace {

using DriverTest = DriverFixture;

// Each of the two paths owns a pair of LUT buffers, A and B, which makes the four allocations. The
// counters of the fakes show that close() gives back everything open() took.
TEST_F(DriverTest, OpenAllocatesFourLutsAndCloseReleasesEverything) {
    ASSERT_EQ(drv->open(0), 0);
    ASSERT_NE(drv->hw, nullptr);
    EXPECT_EQ(camerahost_live_allocations(), 4u);
    const uint64_t bufs[4] = {drv->lutBufA[0], drv->lutBufB[0], drv->lutBufA[1], drv->lutBufB[1]};
    for (uint64_t b : bufs) {
        EXPECT_NE(b, 0u);
        EXPECT_NE(camerahost_device_ptr(b, DewarpDriver::kLutBytes), nullptr);
    }
    // Zero means no map is installed yet; the first installed map sets it.
    EXPECT_EQ(drv->activeLut[0], 0u);
    EXPECT_NE(drv->cpuGrid[0], nullptr);
    EXPECT_NE(drv->cpuGrid[1], nullptr);
    // Only the dewarp node may stay open; any other node opened during the search must have been
    // closed again.
    EXPECT_EQ(v4l2fake_open_descriptors(), 1);

    drv->close(0);
    EXPECT_EQ(drv->hw, nullptr);
    EXPECT_EQ(camerahost_live_allocations(), 0u);
    EXPECT_EQ(v4l2fake_open_descriptors(), 0);
    EXPECT_EQ(drv->lutBufA[0], 0u);
    EXPECT_EQ(drv->cpuGrid[0], nullptr);
    drv->close(0); // closing twice is harmless
}

// A missing block is a failure returned to the host; the host process and
// its other work go on.
TEST_F(DriverTest, MissingDeviceFailsOpen) {
    // Drops the nodes that SetUp registered, so the search finds nothing.
    v4l2fake_reset();
    EXPECT_EQ(drv->open(0), -1);
    EXPECT_EQ(drv->hw, nullptr);
    EXPECT_GE(tlm_log_find("can't find dwe subdev!"), 0);
    EXPECT_GE(tlm_log_find("[DewarpDriver] open: failed to create dewarp instance!"), 0);
    EXPECT_EQ(camerahost_live_allocations(), 0u);
    dewarp_parameters p = lensParams(64, 48);
    // After a failed open() there is no instance behind hw, and these calls must return false
    // instead of using it.
    EXPECT_FALSE(drv->setParams(&p));
    EXPECT_FALSE(drv->start());
    EXPECT_FALSE(drv->stop());
}

// Fails each of the four LUT allocations in turn. With nth = 3, for example, two buffers already
// exist and must be freed, and the descriptor opened before them must be closed.
TEST_F(DriverTest, LutAllocationFailureUnwinds) {
    for (int nth = 1; nth <= 4; nth++) {
        // Restarts the allocation count and empties the log, so that nth counts from this open()
        // and an earlier round's message cannot satisfy the check.
        camerahost_reset();
        tlm_log_reset();
        camerahost_fail_alloc(nth);
        EXPECT_EQ(drv->open(0), -1) << nth;
        EXPECT_EQ(drv->hw, nullptr);
        EXPECT_EQ(camerahost_live_allocations(), 0u) << nth;
        EXPECT_EQ(v4l2fake_open_descriptors(), 0);
        EXPECT_GE(tlm_log_find("[DewarpDriver] open: failed to create dewarp map buf!"), 0);
    }
}

// One row of the geometry table: the request first, then the expected block. The splits matter
// only for type 4.
struct GeometryCase {
    const char *name;
    uint32_t W, H, roiX, roiY;
    int32_t scale;
    uint32_t type;
    uint32_t split[3];
    uint32_t outW, outH; // requested (0 = derive)
    // expected
    uint32_t wantRoiX, wantRoiY, wantOutW, wantOutH, wantMapW, wantMapH, wantInStride,
        wantOutStride;
};

// Lens and fisheye grids follow the input size: 1920 / 16 + 1 = 121 columns, and 1080 / 16 = 67
// with a remainder, so 69 rows. Their output is rounded up to 16 columns and 8 rows, 1000 x 601
// becoming 1008 x 608, and the region start is rounded down. Polar grids follow the output
// instead: 3392 x 544 gives 213 x 35, and the region start stays at 37, 21.
TEST_F(DriverTest, SetParamsGeometry) {
    const GeometryCase cases[] = {
        {"unit scale", 1920, 1080, 0, 0, 4096, 1, {}, 0, 0, 0, 0, 1920, 1080, 121, 69, 1920, 1920},
        {"odd size aligns up",
         1000,
         601,
         0,
         0,
         4096,
         1,
         {},
         0,
         0,
         0,
         0,
         1008,
         608,
         64,
         39,
         1008,
         1008},
        {"roi aligned down",
         1920,
         1080,
         37,
         21,
         4096,
         1,
         {},
         0,
         0,
         32,
         16,
         1888,
         1064,
         121,
         69,
         1920,
         1888},
        {"half scale", 1280, 720, 0, 0, 2048, 8, {}, 0, 0, 0, 0, 640, 360, 81, 46, 1280, 640},
        {"explicit output keeps the grid",
         1920,
         1080,
         0,
         0,
         4096,
         1,
         {},
         1001,
         501,
         0,
         0,
         1008,
         504,
         121,
         69,
         1920,
         1008},
        {"polar, no splits",
         1920,
         1080,
         37,
         21,
         4096,
         4,
         {2000, 5000, 5000},
         0,
         0,
         37,
         21,
         3392,
         544,
         213,
         35,
         1920,
         3392},
        {"polar, row split only",
         1920,
         1080,
         0,
         0,
         4096,
         4,
         {540, 5000, 5000},
         0,
         0,
         0,
         0,
         1696,
         1080,
         107,
         69,
         1920,
         1696},
        {"polar, all splits",
         1920,
         1080,
         0,
         0,
         4096,
         4,
         {540, 900, 1000},
         0,
         0,
         0,
         0,
         1920,
         1080,
         121,
         69,
         1920,
         1920},
        {"polar, two equal columns",
         1920,
         1080,
         0,
         0,
         4096,
         4,
         {5000, 960, 960},
         0,
         0,
         0,
         0,
         3392,
         544,
         213,
         35,
         1920,
         3392},
    };
    ASSERT_EQ(drv->open(0), 0);
    for (const GeometryCase &c : cases) {
        // Cleared for each row, because a polar request without a matching layout keeps the
        // previous output size and could pass on the result of the row before.
        drv->hwInfo = dwe_hw_info{};
        dewarp_parameters p = lensParams(c.W, c.H);
        p.roi_x = c.roiX;
        p.roi_y = c.roiY;
        p.scale = c.scale;
        p.dewarp_type = c.type;
        std::copy(std::begin(c.split), std::end(c.split), p.split);
        p.out_width = c.outW;
        p.out_height = c.outH;
        ASSERT_TRUE(drv->setParams(&p)) << c.name;
        const dwe_hw_info &h = drv->hwInfo;
        EXPECT_EQ(h.roi_x, c.wantRoiX) << c.name;
        EXPECT_EQ(h.roi_y, c.wantRoiY) << c.name;
        EXPECT_EQ(h.out_width, c.wantOutW) << c.name;
        EXPECT_EQ(h.out_height, c.wantOutH) << c.name;
        EXPECT_EQ(h.map_width, c.wantMapW) << c.name;
        EXPECT_EQ(h.map_height, c.wantMapH) << c.name;
        EXPECT_EQ(h.in_stride, c.wantInStride) << c.name;
        EXPECT_EQ(h.out_stride, c.wantOutStride) << c.name;
        // Depends on the type alone: the polar row without splits has it set too.
        EXPECT_EQ(h.split_enable, c.type == 4 ? 1u : 0u) << c.name;
        EXPECT_EQ(drv->dewarpType, c.type);
    }
}

// The grid the hardware reads must fit one LUT buffer (65536 words);
// larger frames are refused and leave the driver as it was.
TEST_F(DriverTest, SetParamsRefusesGridsBeyondTheLut) {
    // 4080 / 16 + 1 = 256 points each way, so this request fills the LUT to its last word and must
    // still be accepted.
    ASSERT_EQ(drv->open(0), 0);
    dewarp_parameters ok = lensParams(4080, 4080); // 256 x 256 = 65536 words
    ASSERT_TRUE(drv->setParams(&ok));
    const dwe_hw_info before = drv->hwInfo;
    struct Case {
        uint32_t W, H, type;
    };
    // The first case is one grid step larger each way: 257 x 257 = 66049 words. The second has 513
    // x 129 = 66177, which shows that the product counts and not one side. The third has a width
    // close to the 32-bit limit, where careless rounding up would wrap to a small number.
    for (const Case &c : {Case{4096, 4096, 1}, Case{8192, 2048, 1}, Case{0xfffffff0u, 16, 1},
                          Case{4096, 8192, 4}}) {
        dewarp_parameters p = lensParams(c.W, c.H);
        p.dewarp_type = c.type;
        p.split[0] = p.split[1] = p.split[2] = 100000; // polar: panorama
        EXPECT_FALSE(drv->setParams(&p)) << c.W << "x" << c.H;
        // Compares the whole block, so a refusal that came after some fields were already written
        // would show.
        EXPECT_EQ(std::memcmp(&drv->hwInfo, &before, sizeof(before)), 0);
        EXPECT_EQ(drv->params.in_width, 4080u);
    }
    EXPECT_FALSE(drv->setParams(nullptr));
}

// Parameters the block cannot honour are refused one field at a time, and
// leave the accepted ones in place.
TEST_F(DriverTest, SetParamsRefusesWhatTheBlockCannotHonour) {
    ASSERT_EQ(drv->open(0), 0);
    const dewarp_parameters good = lensParams(640, 480);
    // setParams takes a pointer to non-const; `good` stays the base that every case below copies
    // and changes.
    ASSERT_TRUE(drv->setParams(const_cast<dewarp_parameters *>(&good)));
    const dwe_hw_info before = drv->hwInfo;
    // `change` alters one aspect of a valid request, and `log` is a part of the message that must
    // appear, so a refusal for another reason fails the test.
    struct Case {
        const char *name;
        void (*change)(dewarp_parameters &);
        const char *log;
    };
    // The limits are tested where they begin: columns run from 0 to 639, so roi_x = 640 is the
    // first one outside. A scale of 8192 doubles the output to 1280 x 960, while the grid still
    // covers only 640 x 480.
    const Case cases[] = {
        {"0x0 input", [](dewarp_parameters &p) { p.in_width = p.in_height = 0; }, "empty frame"},
        {"zero height", [](dewarp_parameters &p) { p.in_height = 0; }, "empty frame"},
        {"scale 0", [](dewarp_parameters &p) { p.scale = 0; }, "scale has no hardware"},
        {"negative scale", [](dewarp_parameters &p) { p.scale = -4096; }, "scale has no hardware"},
        // 2^19 / 8 = 65536 does not fit the 16-bit scale word.
        {"scale 8", [](dewarp_parameters &p) { p.scale = 8; }, "scale has no hardware"},
        {"roi x beyond the frame", [](dewarp_parameters &p) { p.roi_x = 640; }, "region of"},
        {"roi y beyond the frame", [](dewarp_parameters &p) { p.roi_y = 5000; }, "region of"},
        {"polar roi beyond the frame",
         [](dewarp_parameters &p) {
             p.dewarp_type = 4;
             p.roi_y = 480;
         },
         "region of"},
        {"upscale beyond the grid", [](dewarp_parameters &p) { p.scale = 8192; },
         "map grid covers"},
        {"explicit output beyond the grid",
         [](dewarp_parameters &p) {
             // One 16-pixel step wider than the 640 columns the grid covers.
             p.out_width = 656;
             p.out_height = 480;
         },
         "map grid covers"},
        {"explicit output rows beyond the grid",
         [](dewarp_parameters &p) {
             // A single row too many; the width is well inside, so only the height can cause the
             // refusal.
             p.out_width = 320;
             p.out_height = 481;
         },
         "map grid covers"},
        {"scaled size wraps 32 bits",
         [](dewarp_parameters &p) {
             // 4000 * 0x7fffffff is about 8.6e12, far beyond 32 bits. It must be reported as an
             // overflow and not judged by a wrapped value.
             p.in_width = 4000;
             p.scale = 0x7fffffff;
         },
         "scaled size overflows"},
        // Polar mode with no matching layout keeps the previous output size,
        // which is none before the first accepted polar request.
        {"polar, no layout and no output",
         [](dewarp_parameters &p) {
             p.in_width = 1920;
             p.in_height = 1080;
             p.dewarp_type = 4;
             p.split[0] = 5000;
             p.split[1] = 960;
             p.split[2] = 1000;
         },
         "empty output"},
        {"explicit empty output",
         [](dewarp_parameters &p) {
             // A nonzero width makes the output size explicit, so the zero height is refused and
             // not derived from the input.
             p.out_width = 16;
             p.out_height = 0;
         },
         "empty output"},
    };
    for (const Case &c : cases) {
        // With the stored output size cleared, the polar case without a layout has nothing to fall
        // back on. `kept` is copied after this, so it holds the zeros as well.
        drv->hwInfo.out_width = drv->hwInfo.out_height = 0;
        const dwe_hw_info kept = drv->hwInfo;
        dewarp_parameters p = good;
        c.change(p);
        tlm_log_reset();
        EXPECT_FALSE(drv->setParams(&p)) << c.name;
        EXPECT_EQ(std::memcmp(&drv->hwInfo, &kept, sizeof(kept)), 0) << c.name;
        EXPECT_EQ(drv->params.in_width, 640u) << c.name;
        EXPECT_GE(tlm_log_find(c.log), 0) << c.name;
        // Puts the accepted block back for the next case.
        drv->hwInfo = before;
    }
    // The smallest scale with a 16-bit word is accepted (a downscale).
    dewarp_parameters p = good;
    // 2^19 / 9 = 58254 fits in 16 bits, whereas 8 gives 65536.
    p.scale = 9;
    EXPECT_TRUE(drv->setParams(&p));
}

// The register block as sent by start(), byte for byte.
TEST_F(DriverTest, StartSendsTheRegisterBlock) {
    // The expected bytes pin the layout that the kernel side reads: a field moved, resized or left
    // unset changes the string. The two cases differ in model, splits, region and formats, so that
    // both the lens and the polar branches are covered.
    struct Case {
        const char *name;
        dewarp_parameters p;
        const char *golden; // 96 bytes, hex
    };
    dewarp_parameters lens = lensParams(1920, 1080);
    lens.roi_x = 37;
    lens.roi_y = 21;
    lens.hw_option[0] = 1;
    lens.hw_option[1] = 2;
    lens.hw_option[2] = 3;
    lens.out_format = 2; // YUV420SP: half the luma size before the chroma
    dewarp_parameters polar = lensParams(1920, 1080);
    polar.roi_x = 37;
    polar.roi_y = 21;
    polar.dewarp_type = 4;
    polar.split[0] = 2000;
    polar.split[1] = 5000;
    polar.split[2] = 5000;
    polar.in_format = 1; // YUV422I: two bytes per input pixel
    const Case cases[] = {
        {"lens", lens,
         "00000000800000000300000002000000000000002000000010000000010000000200000003000000790000004"
         "5000000000000000000"
         "000080070000800700003804000060070000600700002804000080530f00000000000000000000000000"},
        {"polar", polar,
         "01000000800000000100000003000000000000002500000015000000000000000000000000000000d50000002"
         "3000000000000000000"
         "000080070000000f000038040000400d0000400d00002002000000281c00d00700008813000088130000"},
    };
    ASSERT_EQ(drv->open(0), 0);
    // Taken by value because setParams needs a non-const pointer and the table is const.
    for (Case c : cases) {
        // The log of requests grows over the whole test, so the checks count from here.
        const size_t base = v4l2fake_request_count();
        ASSERT_TRUE(drv->setParams(&c.p));
        ASSERT_TRUE(drv->start());
        const auto r = requests();
        // Map index 0 is programmed, then the block is sent and started.
        ASSERT_EQ(r.size(), base + 3) << c.name;
        EXPECT_EQ(r[base].cmd, kReqMapLut);
        EXPECT_EQ(r[base + 1].cmd, kReqSetParams);
        EXPECT_EQ(r[base + 2].cmd, kReqStart);
        // Two digits for each of the 96 bytes and the closing zero. Each snprintf call ends with a
        // zero that the next one overwrites.
        char hex[193] = {};
        for (int i = 0; i < 96; i++)
            std::snprintf(hex + 2 * i, 3, "%02x", r[base + 1].arg[i]);
        EXPECT_STREQ(hex, c.golden) << c.name;
    }
    // The stride doubling applies to the stored block: setParams first.
    dewarp_parameters p = lensParams(640, 480);
    // Format 1 stores two bytes per pixel on both sides, so the 640-pixel strides must become 1280
    // bytes.
    p.in_format = 1;
    p.out_format = 1;
    // Set before start() so that its trace line, looked for below, is logged. SetUp of the next
    // test removes the variable.
    setenv("ISP_LOG_LEVEL", "4", 1);
    ASSERT_TRUE(drv->setParams(&p));
    ASSERT_TRUE(drv->start());
    EXPECT_EQ(drv->hwInfo.in_stride, 1280u);
    EXPECT_EQ(drv->hwInfo.out_stride, 1280u);
    // 2^19 / 4096 = 128, the 1:1 value of the scale word.
    EXPECT_EQ(drv->hwInfo.scale_factor, 128u);
    EXPECT_GE(tlm_log_find("[DewarpDriver] start 640 480 41 31, stride: 1280 1280"), 0);
    // A second start without setParams computes the same strides again.
    ASSERT_TRUE(drv->start());
    // Doubling the stored stride a second time would give 2560 here.
    EXPECT_EQ(drv->hwInfo.in_stride, 1280u);
    EXPECT_EQ(drv->hwInfo.out_stride, 1280u);
    // The chroma plane begins after the full luma plane, and the offset uses the doubled stride:
    // 1280 * 480 = 614400 bytes.
    EXPECT_EQ(drv->hwInfo.chroma_offset, 1280u * 480u);

    // A block that refuses its register block or its start is reported.
    for (unsigned long cmd : {kReqSetParams, kReqStart, kReqMapLut}) {
        // Each round fails one of the three requests start() sends. The failure is used up by that
        // call, which is why the plain start() after the loop succeeds.
        v4l2fake_fail_nth(cmd, 1, 0);
        EXPECT_FALSE(drv->start()) << cmd;
    }
    EXPECT_TRUE(drv->start());
}

TEST_F(DriverTest, StopClearsTheFrameCount) {
    ASSERT_EQ(drv->open(0), 0);
    // Nonzero values in both counters, so that the zeros below can only come from stop().
    drv->frameCount = 9;
    drv->frameCountHi = 3;
    const size_t base = v4l2fake_request_count();
    EXPECT_TRUE(drv->stop());
    EXPECT_EQ(drv->frameCount, 0u);
    EXPECT_EQ(drv->frameCountHi, 0u);
    // at() throws when stop() sent nothing, where plain indexing would read past the end.
    EXPECT_EQ(requests().at(base).cmd, kReqStop);
}

// ---- Maps and the LUT ping-pong ----

std::vector<uint32_t> lutWords(uint64_t addr, size_t n) {
    const auto *p = static_cast<const uint32_t *>(camerahost_device_ptr(addr, n * 4));
    return p ? std::vector<uint32_t>(p, p + n) : std::vector<uint32_t>();
}

// Follows three maps on path 0, which land in A, B and A again. The hardware may be reading the
// active buffer, so a new map is built in the other one and switched in when complete. The
// expected words come from calling the map function directly with the same arguments.
TEST_F(DriverTest, MapsAlternateBetweenTheTwoLuts) {
    ASSERT_EQ(drv->open(0), 0);
    dewarp_parameters p = lensParams(160, 96);
    ASSERT_TRUE(drv->setParams(&p));
    dewarp_distortion_map m{};
    const double K[9] = {150, 0, 80, 0, 150, 48, 0, 0, 1};
    const double D[8] = {-0.2, 0.03, 0, 0, 0, 0, 0, 0};
    std::copy(K, K + 9, m.camera_matrix);
    std::copy(D, D + 8, m.dist_coeffs);
    ASSERT_TRUE(drv->setDistortionMap(&m));
    // 160 / 16 + 1 = 11 columns and 96 / 16 + 1 = 7 rows.
    const size_t words = 11 * 7;
    // The first map goes to A of path 0, which becomes active; path 1 gets
    // its A as the active buffer too.
    EXPECT_EQ(drv->activeLut[0], drv->lutBufA[0]);
    EXPECT_EQ(drv->activeLut[1], drv->lutBufA[1]);
    std::vector<uint32_t> want(words);
    CreateUpdateDewarpMap(want.data(), 11, 7, 16, 4, m.camera_matrix, m.dist_coeffs, 160, 96, 1.0f,
                          16, 16);
    EXPECT_EQ(lutWords(drv->lutBufA[0], words), want);

    // The next map is written into B while A stays as it was; then B is
    // programmed and becomes active.
    m.dist_coeffs[0] = -0.1;
    // Counted from here to show the order within one installation: the LUT status is read first,
    // and only then is the new buffer programmed.
    const size_t base = v4l2fake_request_count();
    drv->setMap(m, 0);
    EXPECT_EQ(drv->activeLut[0], drv->lutBufB[0]);
    EXPECT_EQ(lutWords(drv->lutBufA[0], words), want);
    std::vector<uint32_t> want2(words);
    CreateUpdateDewarpMap(want2.data(), 11, 7, 16, 4, m.camera_matrix, m.dist_coeffs, 160, 96, 1.0f,
                          16, 16);
    EXPECT_EQ(lutWords(drv->lutBufB[0], words), want2);
    const auto r = requests();
    ASSERT_EQ(r.size(), base + 2);
    EXPECT_EQ(r[base].cmd, kReqLutStatus);
    EXPECT_EQ(r[base + 1].cmd, kReqMapLut);
    // The buffer address sits 8 bytes into the request's argument.
    EXPECT_EQ(argU64(r[base + 1], 8), drv->lutBufB[0]);
    // And back to A.
    drv->setMap(m, 0);
    EXPECT_EQ(drv->activeLut[0], drv->lutBufA[0]);
    EXPECT_EQ(lutWords(drv->lutBufA[0], words), want2);
    // Every mapping made to write a LUT has been released again.
    EXPECT_EQ(camerahost_live_mappings(), 0u);

    // Path 1 has its own pair.
    drv->setMap(m, 1);
    // Path 0 has switched buffers twice by now. Path 1 is unaffected, and its first own map still
    // goes into its A.
    EXPECT_EQ(drv->activeLut[1], drv->lutBufA[1]);
    EXPECT_EQ(lutWords(drv->lutBufA[1], words), want2);
}

// With an identity homography each grid word is simply its own pixel position, so a flip shows as
// the same positions read in reverse order.
TEST_F(DriverTest, FlipsMirrorTheGrid) {
    ASSERT_EQ(drv->open(0), 0);
    dewarp_parameters p = lensParams(64, 48);
    p.dewarp_type = 16; // perspective: identity homography gives the positions
    ASSERT_TRUE(drv->setParams(&p));
    dewarp_distortion_map m{};
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(I, I + 9, m.homography);
    ASSERT_TRUE(drv->setDistortionMap(&m));
    // 64 / 16 + 1 = 5 columns and 48 / 16 + 1 = 4 rows.
    const uint32_t gw = 5, gh = 4;
    // Positions carry 4 fraction bits, so pixel 16 is stored as 256, with x in the low half and y
    // in the high half.
    auto word = [](uint32_t x, uint32_t y) { return (x * 16) | ((y * 16) << 16); };
    // The last point is the last pixel, 63 or 47, and not 64 or 48, so the final step is one pixel
    // shorter than the others.
    const uint32_t xs[5] = {0, 16, 32, 48, 63}, ys[4] = {0, 16, 32, 47};
    struct Case {
        bool h, v;
    };
    for (const Case &c :
         {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        drv->setFlip(0, c.h, c.v);
        EXPECT_EQ(drv->params.hflip, c.h);
        // Read through activeLut each time, because every setFlip rebuilds the map in the other
        // buffer and switches to it.
        const auto lut = lutWords(drv->activeLut[0], gw * gh);
        for (uint32_t r = 0; r < gh; r++)
            for (uint32_t col = 0; col < gw; col++) {
                // With hflip, column 0 expects xs[4] = 63 and column 4 expects 0; vflip does the
                // same to the rows.
                const uint32_t sx = xs[c.h ? gw - 1 - col : col], sy = ys[c.v ? gh - 1 - r : r];
                EXPECT_EQ(lut[r * gw + col], word(sx, sy)) << c.h << c.v << " " << col << "," << r;
            }
    }
}

// A map may be switched in only when the block reports its LUT idle. The test takes the last
// reading that still succeeds, then a block that never becomes idle, then a buffer that cannot be
// mapped.
TEST_F(DriverTest, BusyLutLeavesTheInstalledMap) {
    ASSERT_EQ(drv->open(0), 0);
    dewarp_parameters p = lensParams(64, 48);
    // The identity map needs no camera data, so the all-zero distortion map below is accepted.
    p.bypass = true;
    ASSERT_TRUE(drv->setParams(&p));
    dewarp_distortion_map m{};
    ASSERT_TRUE(drv->setDistortionMap(&m));
    const uint64_t active = drv->activeLut[0];

    // Busy for 29 readings: the 30th says idle and the map is installed.
    v4l2fake_set_lut_busy(29);
    drv->setFlip(0, true, false);
    EXPECT_NE(drv->activeLut[0], active);

    // Busy for good: gives up after 30 readings (about 30 ms).
    const uint64_t now = drv->activeLut[0];
    v4l2fake_set_lut_busy(-1);
    const size_t base = v4l2fake_request_count();
    const auto t0 = std::chrono::steady_clock::now();
    drv->setFlip(0, false, false);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_EQ(drv->activeLut[0], now);
    // All 30 requests are status readings; one more would mean that the buffer was programmed
    // although the block was busy.
    EXPECT_EQ(v4l2fake_request_count() - base, 30u);
    // Only a lower bound, a little under the nominal 30 ms: a loaded machine can make the wait
    // longer.
    EXPECT_GE(ms, 25);
    EXPECT_GE(tlm_log_find("[DewarpDriver] setFlip: map LUT stays busy; map not installed"), 0);

    // A buffer that cannot be mapped leaves it too.
    v4l2fake_set_lut_busy(0);
    // The block is idle again, so the failed mapping is the only thing left to prevent the
    // installation.
    camerahost_fail_map(1);
    drv->setFlip(0, false, false);
    EXPECT_EQ(drv->activeLut[0], now);
}

// A nonzero map_words selects the caller's own words in place of a computed map. They are copied
// straight into the active buffer, with no switch and no request, so they need a buffer that is
// already active.
TEST_F(DriverTest, CallerMapGoesIntoTheActiveLut) {
    ASSERT_EQ(drv->open(0), 0);
    // Each word is different, so a shifted or repeated copy would show.
    std::vector<uint32_t> user(100);
    for (size_t i = 0; i < user.size(); i++)
        user[i] = 0x10000u * static_cast<uint32_t>(i) + 7;
    dewarp_distortion_map m{};
    m.map_words = 100;
    m.user_map = user.data();
    // No active buffer yet: nothing happens.
    drv->setMap(m, 0);
    EXPECT_EQ(lutWords(drv->lutBufA[0], 100), std::vector<uint32_t>(100, 0));

    dewarp_parameters p = lensParams(64, 48);
    ASSERT_TRUE(drv->setParams(&p));
    dewarp_distortion_map none{};
    // One word is enough to get the A buffers activated without computing a map.
    none.map_words = 1;
    none.user_map = user.data();
    ASSERT_TRUE(drv->setDistortionMap(&none)); // activates A of each path
    const uint64_t active = drv->activeLut[0];
    const size_t base = v4l2fake_request_count();
    drv->setMap(m, 0);
    EXPECT_EQ(lutWords(active, 100), user);
    EXPECT_EQ(drv->activeLut[0], active);
    EXPECT_EQ(v4l2fake_request_count(), base); // no request, no switch

    // More words than a LUT holds are refused; so is a missing map.
    std::vector<uint32_t> big(DewarpDriver::kLutWords + 1, 0xabcdabcd);
    m.map_words = static_cast<uint32_t>(big.size());
    m.user_map = big.data();
    drv->setMap(m, 0);
    EXPECT_EQ(lutWords(active, 100), user);
    m.map_words = 10;
    m.user_map = nullptr;
    drv->setMap(m, 0);
    EXPECT_EQ(lutWords(active, 100), user);
    // A path that does not exist is ignored.
    m.user_map = big.data();
    drv->setMap(m, 2);
    drv->setFlip(-1, true, true);
    EXPECT_EQ(lutWords(active, 100), user);
}

// Camera data the model refuses (a zero focal length, NaN coefficients, a
// singular homography) is reported by setDistortionMap and leaves the
// installed map as it was.
TEST_F(DriverTest, RefusedCameraDataKeepsTheInstalledMap) {
    ASSERT_EQ(drv->open(0), 0);
    dewarp_parameters p = lensParams(64, 48);
    ASSERT_TRUE(drv->setParams(&p));
    dewarp_distortion_map good{};
    const double K[9] = {60, 0, 32, 0, 60, 24, 0, 0, 1};
    std::copy(K, K + 9, good.camera_matrix);
    // The homography is valid too, so that the perspective case starts from good data and fails
    // only through its own change.
    good.homography[0] = good.homography[4] = good.homography[8] = 1;
    ASSERT_TRUE(drv->setDistortionMap(&good));
    const uint64_t active = drv->activeLut[0];
    // 64 x 48 pixels make a 5 x 4 grid.
    const auto words = lutWords(active, 5 * 4);
    struct Case {
        const char *name;
        uint32_t type;
        void (*spoil)(dewarp_distortion_map &);
    };
    const Case cases[] = {
        {"fx = 0", 1, [](dewarp_distortion_map &m) { m.camera_matrix[0] = 0; }},
        {"NaN k1", 1, [](dewarp_distortion_map &m) { m.dist_coeffs[0] = std::nan(""); }},
        {"fisheye fy = 0", 8, [](dewarp_distortion_map &m) { m.camera_matrix[4] = 0; }},
        {"singular homography", 16,
         [](dewarp_distortion_map &m) { m.homography[0] = m.homography[4] = 0; }},
    };
    for (const Case &c : cases) {
        p.dewarp_type = c.type;
        // Choosing the model must succeed; the bad data is found only when setDistortionMap builds
        // the map.
        ASSERT_TRUE(drv->setParams(&p));
        // A new copy each time, so that one case's damage does not carry over to the next.
        dewarp_distortion_map m = good;
        c.spoil(m);
        tlm_log_reset();
        EXPECT_FALSE(drv->setDistortionMap(&m)) << c.name;
        EXPECT_EQ(drv->activeLut[0], active) << c.name;
        EXPECT_EQ(lutWords(active, 5 * 4), words) << c.name;
        EXPECT_GE(tlm_log_find("the map model refused its data"), 0) << c.name;
    }
}

// Runs without open(): the capabilities do not depend on a device, and clear() must also work on a
// closed driver.
TEST_F(DriverTest, QueryCaps) {
    dewarp_capability c;
    // A nonzero fill, so that bytes of the name which queryCaps leaves unwritten fail the zero
    // check below.
    std::memset(&c, 0x5a, sizeof(c));
    EXPECT_TRUE(drv->queryCaps(&c));
    EXPECT_STREQ(c.name, "tlm dewarp processor");
    EXPECT_STREQ(c.model, "730");
    for (size_t i = std::strlen(c.name); i < sizeof(c.name); i++)
        EXPECT_EQ(c.name[i], 0);
    EXPECT_EQ(c.caps[0], 0x5744u);
    EXPECT_EQ(c.caps[1], 7u);
    drv->clear();
}

} // namespace

namespace {

// Each map model reaches the LUT exactly as the map function computes it
// with the driver's arguments (16-bit words, 4 fraction bits, 16-pixel grid).
TEST_F(DriverTest, EachModelInstallsItsMap) {
    const uint32_t W = 200, H = 120;
    // The centre is at half pixels and the two focal lengths differ, so swapped axes or a centre
    // taken from the frame size would change the words.
    double K[9] = {180, 0, 99.5, 0, 175, 59.5, 0, 0, 1};
    double D[8] = {-0.2, 0.04, 0.001, 0.002, -0.01, 0.0, 0.0, 0.0};
    double Hm[9] = {1.02, 0.01, -3.0, -0.02, 0.99, 2.0, 1e-5, 2e-5, 1};
    struct Case {
        const char *name;
        uint32_t type;
        bool bypass;
    };
    const Case cases[] = {{"lens", 1, false},           {"fisheye expand", 2, false},
                          {"fisheye", 8, false},        {"perspective", 16, false},
                          {"polar panorama", 4, false}, {"bypass", 1, true}};
    ASSERT_EQ(drv->open(0), 0);
    for (const Case &c : cases) {
        dewarp_parameters p = lensParams(W, H);
        p.dewarp_type = c.type;
        p.bypass = c.bypass;
        p.zoom = 1.2f;
        // Far beyond the frame, so the polar case gets the unsplit panorama; the other types
        // ignore the splits.
        p.split[0] = p.split[1] = p.split[2] = 100000;
        ASSERT_TRUE(drv->setParams(&p)) << c.name;
        dewarp_distortion_map m{};
        std::copy(K, K + 9, m.camera_matrix);
        std::copy(D, D + 8, m.dist_coeffs);
        std::copy(Hm, Hm + 9, m.homography);
        // A computed map can be installed directly, without setDistortionMap first, unlike the
        // caller's own words.
        drv->setMap(m, 0);
        const int gw = static_cast<int>(drv->hwInfo.map_width),
                  gh = static_cast<int>(drv->hwInfo.map_height);
        // Sized for the largest grid the driver keeps and cut to gw * gh words before the
        // comparison, since the grid size changes with the model.
        std::vector<uint32_t> want(DewarpDriver::kGridWords);
        // The divisions are on integers and exact for 200 x 120, giving a centre of 100, 60.
        const float cx = W / 2, cy = H / 2;
        if (c.bypass)
            createBypassMap(want.data(), gw, gh, W, H);
        else if (c.type == 1)
            CreateUpdateDewarpMap(want.data(), gw, gh, 16, 4, K, D, W, H, 1.2f, 16, 16);
        else if (c.type == 2)
            CreateUpdateFisheyeExpandMap(want.data(), gw, gh, 16, 4, W, H, W, H, cx, cy, H / 2, 16,
                                         16);
        else if (c.type == 8)
            CreateUpdateFisheyeDewarpMap(want.data(), gw, gh, 16, 4, K, D, W, H, 1.2f, 16, 16);
        else if (c.type == 16)
            CreateUpdatePerspectiveMap(want.data(), gw, gh, 16, 4, Hm, W, H, 16, 16, 1, 1, 0, 0);
        else
            CreateUpdateWarpPolarMap(want.data(), gw, gh, 16, 4, W, H,
                                     static_cast<int>(drv->hwInfo.out_width),
                                     static_cast<int>(drv->hwInfo.out_height), cx, cy, H / 2,
                                     100000, 100000, 100000, 16, 16, 0x20);
        want.resize(static_cast<size_t>(gw) * gh);
        EXPECT_EQ(lutWords(drv->activeLut[0], want.size()), want) << c.name;
    }
}

// Random parameters and maps: whatever the caller passes, the driver either
// refuses it or keeps every grid inside its LUT and CPU grid buffers (run
// under AddressSanitizer to see an overrun).
TEST_F(DriverTest, RandomParametersStayInsideTheBuffers) {
    ASSERT_EQ(drv->open(0), 0);
    // A fixed seed, so that a failing run can be repeated.
    std::mt19937 rng(2026);
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    // Type 4 is listed three times because its layouts depend on the splits and have the most
    // branches. The values 0 and 3 belong to none of the models tested above.
    const uint32_t types[] = {0, 1, 2, 3, 4, 8, 16, 4, 4};
    int accepted = 0;
    for (int it = 0; it < 300; it++) {
        dewarp_parameters p{};
        // One request in ten draws its size from the full 32-bit range to reach the overflow
        // checks; the others stay at sizes that are often accepted.
        const bool big = pick(0, 9) == 0;
        p.in_width = big ? pick(0, 0xffffffffu) : pick(0, 5000);
        p.in_height = big ? pick(0, 0xffffffffu) : pick(0, 5000);
        // Three requests in four leave the width at 0 and so have the output size derived.
        p.out_width = pick(0, 3) == 0 ? pick(0, 9000) : 0;
        p.out_height = pick(0, 9000);
        p.roi_x = pick(0, 600);
        p.roi_y = pick(0, 600);
        // Mostly downscales (an output beyond the grid is refused), sometimes
        // anything.
        p.scale = pick(0, 3) == 0 ? static_cast<int32_t>(pick(0, 20000)) - 2000
                                  : static_cast<int32_t>(pick(512, 4096));
        p.dewarp_type = types[pick(0, 8)];
        for (uint32_t &s : p.split)
            s = pick(0, 3) == 0 ? pick(0, 100000) : pick(0, 5000);
        p.in_format = pick(0, 9);
        p.out_format = pick(0, 9);
        p.hflip = pick(0, 1);
        p.vflip = pick(0, 1);
        p.bypass = pick(0, 5) == 0;
        // Runs from -0.5 to 2.5, so zero and negative zooms are tried as well.
        p.zoom = static_cast<float>(pick(0, 300)) / 100.0f - 0.5f;
        if (!drv->setParams(&p))
            continue;
        accepted++;
        // Multiplied in 64 bits, so that a grid that is far too large cannot wrap to a small
        // product and pass.
        ASSERT_LE(static_cast<uint64_t>(drv->hwInfo.map_width) * drv->hwInfo.map_height,
                  DewarpDriver::kLutWords);
        dewarp_distortion_map m{};
        // Focal lengths start at 20, because a zero one would be refused and the ASSERT on
        // setDistortionMap below would fail.
        m.camera_matrix[0] = pick(20, 3000);
        m.camera_matrix[2] = pick(0, 3000);
        m.camera_matrix[4] = pick(20, 3000);
        m.camera_matrix[5] = pick(0, 3000);
        m.camera_matrix[8] = 1;
        for (double &d : m.dist_coeffs)
            d = (static_cast<double>(pick(0, 2000)) - 1000) / 2000.0;
        m.homography[0] = m.homography[4] = m.homography[8] = 1;
        m.homography[2] = pick(0, 100);
        // At most 5e-4 in size. With a shift of up to 100 the determinant 1 - m[2] * m[6] stays
        // between 0.95 and 1.05, so the homography is never singular.
        m.homography[6] = (static_cast<double>(pick(0, 100)) - 50) * 1e-5;
        ASSERT_TRUE(drv->setDistortionMap(&m));
        // Together with the flip of a random path, this sends grids of changing size through the
        // buffers of both paths.
        drv->setMap(m, 1);
        drv->setFlip(static_cast<int>(pick(0, 1)), pick(0, 1), pick(0, 1));
        if (it % 10 == 0) { // start sleeps 10 ms; a sample is enough
            ASSERT_TRUE(drv->start());
        }
    }
    // Guards against an empty test: if nearly every request were refused, the checks in the loop
    // would prove nothing.
    EXPECT_GT(accepted, 100);
    EXPECT_EQ(camerahost_live_mappings(), 0u);
}

} // namespace
