// The GPU back end's decisions read from the calls it makes to libKAL:
// common calls, paths and kernels, blend settings, mirror folding, tile
// status, hardware-type restoring, fences, copies, clears and refusals.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "k2d_gpu_test_util.h"
#include "kal_blit.h"
#include "kal_blit_testctl.h"
#include "kal_gpu.h"

namespace {

// Engine addresses that are never drawn (drawing is off in these tests).
constexpr uint64_t kSrc = 0x01000000, kDst = 0x04000000;

// Fixture for tests that judge a call by the log of what reached KAL. It uses the handle h that
// the base fixture provides, and clears the log last in SetUp so that the calls made while opening
// are not counted.
class K2dGpuCalls : public K2dGpu {
  protected:
    void SetUp() override {
        K2dGpu::SetUp();
        kal_2d_testctl_set_drawing(0);
        kal_2d_testctl_clear_log();
    }
    // The log of one blit of src onto dst.
    std::string blitLog(k2d_surface s, k2d_surface d, int expect = 0) {
        // Clearing first leaves just this blit's calls in the returned text. The surfaces came in
        // by value, so a table of cases stays unchanged whatever the blit does to them.
        kal_2d_testctl_clear_log();
        EXPECT_EQ(k2d_blit(h, &s, &d), expect);
        return kalLog();
    }
};

// A plain substring search, so the punctuation in a pattern matters: "qxo2D_Blit(" matches neither
// "qxo2D_StretchBlit(" nor "qxo2D_FilterBlitEx2(".
bool has(const std::string &log, const std::string &what) {
    return log.find(what) != std::string::npos;
}

// The rectangle covers the whole surface, from 0, 0 to w, hh.
k2d_surface rgba(uint64_t pa, int w, int hh) {
    return surface(K2D_RGBA8888, pa, w, hh, 0, 0, w, hh);
}

// The second plane starts right behind the first, which takes one byte per pixel: a 64x32 surface
// has planes[1] at pa + 2048. The cast makes the product 64 bits wide before it is added.
k2d_surface nv12(uint64_t pa, int w, int hh) {
    k2d_surface s = surface(K2D_NV12, pa, w, hh, 0, 0, w, hh);
    s.planes[1] = pa + static_cast<uint64_t>(w) * hh;
    return s;
}

// Checks which engine call and which filter kernel a blit ends in, given the scale and the source
// format. 1920x1080 to 960x540 halves both sides and wants 3 taps. 640x360 is a third and wants 9
// taps from RGB but 5 from NV12. At equal size RGB is copied plainly, while NV12 still takes the
// filter path with a 1x1 kernel.
TEST_F(K2dGpuCalls, PathsAndKernels) {
    struct Case {
        const char *name;
        k2d_surface src, dst;
        bool clip;
        const char *want, *notWant;
    };
    // One pixel wide and 100 high. Drawn to 7x50 it grows in one direction and shrinks in the
    // other.
    k2d_surface one = rgba(kSrc, 1, 100);
    const Case cases[] = {
        {"equal RGB: plain", rgba(kSrc, 64, 32), rgba(kDst, 64, 32), false, "qxo2D_Blit(1,",
         "FilterBlitEx2"},
        {"equal NV12: filter 1x1", nv12(kSrc, 64, 32), rgba(kDst, 64, 32), false,
         "qxo2D_SetKernelSize(1, 1)", "qxo2D_Blit("},
        {"half: 3-tap", rgba(kSrc, 1920, 1080), rgba(kDst, 960, 540), false,
         "qxo2D_SetKernelSize(3, 3)", "qxo2D_Blit("},
        {"third: 9-tap", rgba(kSrc, 1920, 1080), rgba(kDst, 640, 360), false,
         "qxo2D_SetKernelSize(9, 9)", nullptr},
        {"third from NV12: 5-tap", nv12(kSrc, 1920, 1080), rgba(kDst, 640, 360), false,
         "qxo2D_SetKernelSize(5, 5)", nullptr},
        {"1-px source: stretch", one, rgba(kDst, 7, 50), false, "qxo2D_StretchBlit(",
         "FilterBlitEx2"},
        {"1-px source clipped: filter", one, rgba(kDst, 7, 50), true, "FilterBlitEx2",
         "StretchBlit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The clip is set on the shared handle and stays there for the rest of the test, so the
        // clipped case has to remain the last one in the table.
        if (c.clip) {
            ASSERT_EQ(k2d_set_clipping(h, 0, 0, 5, 5), 0);
        }
        const std::string log = blitLog(c.src, c.dst);
        EXPECT_TRUE(has(log, c.want)) << log;
        if (c.notWant) {
            EXPECT_FALSE(has(log, c.notWant)) << log;
        }
    }
}

// Expected engine settings, written out from the rules per blend_func.
struct SrcBlendCase {
    uint32_t func;
    bool alpha; // BGRA8888 source, else BGRX8888
    // alphaMode and factor are the first and fifth arguments of the blend call. premultiply is the
    // first argument of the multiply-mode call.
    int alphaMode, factor, premultiply;
};

// Varies the source's blend_func and alpha channel while the target stays BGRX8888 with
// K2D_ONE_MINUS_SRC_ALPHA, so the target's arguments are the constants 0 and 3. For example,
// K2D_SRC_ALPHA on a source with alpha wants factor 1 with premultiply 1, but without an alpha
// channel premultiply drops to 0 and the settings equal those of plain K2D_ONE. The func value 7
// ends in those same settings.
TEST_F(K2dGpuCalls, SourceBlendSettings) {
    ASSERT_EQ(k2d_enable(h, K2D_BLEND), 0);
    const uint32_t P = K2D_PRE_MULTIPLIED_ALPHA;
    const SrcBlendCase cases[] = {
        {K2D_ZERO, true, 0, 0, 0},
        {K2D_ONE, true, 0, 1, 0},
        {K2D_ONE | P, true, 0, 1, 1},
        {K2D_ONE | P, false, 0, 1, 0},
        {K2D_SRC_ALPHA, true, 0, 1, 1},
        {K2D_SRC_ALPHA | P, true, 0, 1, 1},
        {K2D_SRC_ALPHA, false, 0, 1, 0},
        {K2D_ONE_MINUS_SRC_ALPHA, true, 1, 1, 1},
        {K2D_ONE_MINUS_SRC_ALPHA, false, 0, 1, 0},
        {K2D_DST_ALPHA | P, true, 0, 2, 1},
        {K2D_ONE_MINUS_DST_ALPHA, true, 0, 3, 0},
        {7, true, 0, 1, 0},
    };
    for (const SrcBlendCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "func " << c.func << " alpha " << c.alpha);
        // The warning check below searches the whole message log, so a warning from an earlier
        // case must not remain in it.
        tlm_log_reset();
        k2d_surface s = rgba(kSrc, 8, 8);
        s.format = c.alpha ? K2D_BGRA8888 : K2D_BGRX8888;
        s.blend_func = c.func;
        k2d_surface d = rgba(kDst, 8, 8);
        d.format = K2D_BGRX8888;
        d.blend_func = K2D_ONE_MINUS_SRC_ALPHA;
        const std::string log = blitLog(s, d);
        char want[128];
        snprintf(want, sizeof want, "qxo2D_EnableAlphaBlendAdvanced(%d, 0, 0, 0, %d, 3)",
                 c.alphaMode, c.factor);
        EXPECT_TRUE(has(log, want)) << log;
        snprintf(want, sizeof want, "qxo2D_SetPixelMultiplyModeAdvanced(%d, 0, 0, 0)",
                 c.premultiply);
        EXPECT_TRUE(has(log, want)) << log;
        const bool warned = tlm_log_find("should not be set with K2D_SRC_ALPHA") >= 0;
        // The warning is expected for just one row, K2D_SRC_ALPHA with the premultiplied flag on a
        // source that has alpha. The comparison also fails if any other row warns.
        EXPECT_EQ(warned, c.func == (K2D_SRC_ALPHA | P) && c.alpha);
    }
}

struct DstBlendCase {
    uint32_t func;
    bool alpha;
    // These are the target's arguments: alphaMode is the second and factor the sixth of the blend
    // call, premultiply the second and demultiply the fourth of the multiply-mode call.
    int alphaMode, factor, premultiply, demultiply;
};

// The mirror image of the source test: the source is fixed at BGRX8888 with K2D_ONE, which gives
// the constants 0 and 1, and the target varies. Here the functions that depend on the target's own
// alpha need premultiply: K2D_DST_ALPHA wants factor 1 with premultiply 1, and without an alpha
// channel premultiply is 0. The bit 0x20 is what turns demultiply on.
TEST_F(K2dGpuCalls, TargetBlendSettings) {
    ASSERT_EQ(k2d_enable(h, K2D_BLEND), 0);
    const uint32_t P = K2D_PRE_MULTIPLIED_ALPHA;
    const DstBlendCase cases[] = {
        {K2D_ZERO, true, 0, 0, 0, 0},
        {K2D_ONE | P, true, 0, 1, 1, 0},
        {K2D_SRC_ALPHA, true, 0, 2, 0, 0},
        {K2D_ONE_MINUS_SRC_ALPHA | P, true, 0, 3, 1, 0},
        {K2D_ONE_MINUS_SRC_ALPHA | P, false, 0, 3, 0, 0},
        {K2D_DST_ALPHA, true, 0, 1, 1, 0},
        {K2D_DST_ALPHA, false, 0, 1, 0, 0},
        {K2D_ONE_MINUS_DST_ALPHA, true, 1, 1, 1, 0},
        {K2D_ONE | 0x20, true, 0, 1, 0, 1},
        {9, true, 0, 1, 0, 0},
    };
    for (const DstBlendCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "func " << c.func << " alpha " << c.alpha);
        k2d_surface s = rgba(kSrc, 8, 8);
        s.format = K2D_BGRX8888;
        s.blend_func = K2D_ONE;
        k2d_surface d = rgba(kDst, 8, 8);
        d.format = c.alpha ? K2D_BGRA8888 : K2D_BGRX8888;
        d.blend_func = c.func;
        const std::string log = blitLog(s, d);
        char want[128];
        snprintf(want, sizeof want, "qxo2D_EnableAlphaBlendAdvanced(0, %d, 0, 0, 1, %d)",
                 c.alphaMode, c.factor);
        EXPECT_TRUE(has(log, want)) << log;
        snprintf(want, sizeof want, "qxo2D_SetPixelMultiplyModeAdvanced(0, %d, 0, %d)",
                 c.premultiply, c.demultiply);
        EXPECT_TRUE(has(log, want)) << log;
        // Global alpha is not enabled in this test, so the target's global colour keeps a full
        // alpha byte in each case.
        EXPECT_TRUE(has(log, "qxo2D_SetTargetGlobalColorAdvanced(0xff000000)")) << log;
    }
}

// The third blend argument and the third multiply argument carry the source's global alpha. The
// value goes into the top byte of the global colour, so 128 becomes 0x80000000. A source with its
// own alpha channel wants mode 2 and one without wants mode 1. At 255 the settings are those of a
// blit without global alpha, even though the capability is enabled.
TEST_F(K2dGpuCalls, GlobalAlphaSettings) {
    struct Case {
        bool alpha;
        int global;
        const char *blend, *multiply, *colour;
    };
    const Case cases[] = {
        {true, 128, "(0, 0, 2, 0, 1, 3)", "(0, 0, 1, 0)", "(0x80000000)"},
        {false, 0, "(0, 0, 1, 0, 1, 3)", "(0, 0, 1, 0)", "(0x00000000)"},
        {true, 255, "(0, 0, 0, 0, 1, 3)", "(0, 0, 0, 0)", "(0xff000000)"},
    };
    ASSERT_EQ(k2d_enable(h, K2D_BLEND), 0);
    ASSERT_EQ(k2d_enable(h, K2D_GLOBAL_ALPHA), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.global);
        k2d_surface s = rgba(kSrc, 8, 8);
        s.format = c.alpha ? K2D_BGRA8888 : K2D_BGRX8888;
        s.blend_func = K2D_ONE;
        s.global_alpha = c.global;
        k2d_surface d = rgba(kDst, 8, 8);
        d.blend_func = K2D_ONE_MINUS_SRC_ALPHA;
        d.format = K2D_BGRX8888;
        const std::string log = blitLog(s, d);
        EXPECT_TRUE(has(log, std::string("qxo2D_EnableAlphaBlendAdvanced") + c.blend)) << log;
        EXPECT_TRUE(has(log, std::string("qxo2D_SetPixelMultiplyModeAdvanced") + c.multiply))
            << log;
        EXPECT_TRUE(has(log, std::string("qxo2D_SetSourceGlobalColorAdvanced") + c.colour)) << log;
    }
}

// Without feature 115 the filter path folds mirrors into the source's
// rotation code and rectangle; with it the engine mirrors.
TEST_F(K2dGpuCalls, MirrorFolding) {
    struct Case {
        uint32_t srcRot, dstRot;
        bool feature;
        const char *source, *mirror;
    };
    const Case cases[] = {
        {K2D_FLIP_H, 0, false, "306, 1, 4, 40x20, [30,2,38,12]", "qxo2D_SetBitBlitMirror(0, 0)"},
        {K2D_FLIP_V, 0, false, "306, 1, 5, 40x20, [2,8,10,18]", "qxo2D_SetBitBlitMirror(0, 0)"},
        {K2D_FLIP_H, K2D_FLIP_V, false, "306, 1, 2, 40x20, [30,8,38,18]",
         "qxo2D_SetBitBlitMirror(0, 0)"},
        {K2D_FLIP_H, 0, true, "306, 1, 0, 40x20, [2,2,10,12]", "qxo2D_SetBitBlitMirror(1, 0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        kal_testctl_set_feature(115, c.feature);
        void *h2 = nullptr;
        // A handle is opened for each case after the feature is set, so the result does not depend
        // on whether opening or blitting asks for the feature.
        ASSERT_EQ(k2d_open(&h2), 0);
        k2d_surface s = surface(K2D_RGBA8888, kSrc, 40, 20, 2, 2, 10, 12);
        s.rotation = c.srcRot;
        // The 8x10 source rectangle goes to 16x20, because an RGB blit of equal size would take
        // the plain path and set no kernel.
        k2d_surface d = surface(K2D_RGBA8888, kDst, 40, 40, 0, 0, 16, 20);
        d.rotation = c.dstRot;
        kal_2d_testctl_clear_log();
        ASSERT_EQ(k2d_blit(h2, &s, &d), 0);
        const std::string log = kalLog();
        EXPECT_TRUE(has(log, c.source)) << log;
        EXPECT_TRUE(has(log, c.mirror)) << log;
        k2d_close(h2);
    }
}

// Follows one handle through three states. A tiled source with tile status goes through the filter
// on the first chip identity and through a stretch blit on the second. On that second identity a
// linear source returns to the filter.
TEST_F(K2dGpuCalls, TileStatusAndTheStretchChip) {
    kal_testctl_set_feature(121, 1);
    kal_gpu_testctl_set_identity(qxHARDWARE_2D, 1312, 21312, 0, 0, 0);
    k2d_surfaceEx s = {}, d = {};
    s.base = rgba(kSrc, 64, 64);
    s.tiling = K2D_SUPER_TILED | K2D_TILE_STATUS;
    // The log prints this value in decimal, so the pattern below looks for 305419896.
    s.tile_status_value = 0x12345678;
    s.tile_status_buffer = 0x02000000;
    d.base = rgba(kDst, 32, 32);
    d.tiling = K2D_TILED;
    ASSERT_EQ(k2d_blitEx(h, &s, &d), 0);
    std::string log = kalLog();
    EXPECT_TRUE(has(log, "qxo2D_SetSourceTileStatus(1, 306, 305419896, 0x2000000)")) << log;
    EXPECT_TRUE(has(log, "qxo2D_SetStateU32(2, 3)")) << log;
    EXPECT_TRUE(has(log, "FilterBlitEx2(0x1000000, 306, 4, 0")) << log; // super-tiled source

    // Only one number of the identity differs, 21313 for 21312. It changes under the open handle,
    // and the next blit has to follow it.
    kal_gpu_testctl_set_identity(qxHARDWARE_2D, 1312, 21313, 0, 0, 0);
    kal_2d_testctl_clear_log();
    ASSERT_EQ(k2d_blitEx(h, &s, &d), 0);
    log = kalLog();
    EXPECT_TRUE(has(log, "qxo2D_StretchBlit(")) << log;
    // The pitch of 128 is 32 pixels of 4 bytes, and the 2 after it marks the tiled target.
    EXPECT_TRUE(has(log, "qxo2D_SetGenericTarget(0x4000000, 1, 128, 2, 306,")) << log; // tiled
    EXPECT_FALSE(has(log, "FilterBlitEx2")) << log;

    s.tiling = K2D_LINEAR;
    kal_2d_testctl_clear_log();
    ASSERT_EQ(k2d_blitEx(h, &s, &d), 0);
    log = kalLog();
    // The tile status call is expected for a linear source as well, with 0 as its first argument,
    // so that the state of the previous blit does not stay on in the engine. The tile status value
    // and buffer are still filled in s, so the tiling flags decide.
    EXPECT_TRUE(has(log, "qxo2D_SetSourceTileStatus(0,")) << log;
    EXPECT_TRUE(has(log, "FilterBlitEx2")) << log;
}

// Every call that switches to the separate 2D core switches back, on
// success and on each KAL failure.
TEST_F(K2dGpuCalls, HardwareTypeRestoredOnEveryExit) {
    // Each name is a KAL call that is made to fail in one round; the null entry is the round
    // without a failure. Together they break the work at different depths of the blit, the clear
    // and the commit.
    const char *failing[] = {nullptr,
                             "qxo2D_SetKernelSize",
                             "qxo2D_FilterBlitEx2",
                             "qxo2D_EnableAlphaBlendAdvanced",
                             "qxo2D_Clear",
                             "qxoHAL_Commit"};
    ASSERT_EQ(k2d_enable(h, K2D_BLEND), 0);
    for (const char *f : failing) {
        SCOPED_TRACE(f ? f : "none");
        kal_2d_testctl_reset();
        // The reset undoes the fixture's setting, so drawing has to be switched off again in each
        // round.
        kal_2d_testctl_set_drawing(0);
        if (f)
            kal_2d_testctl_fail_call(f, 1, qxSTATUS_INVALID_REQUEST, 1);
        k2d_surface s = rgba(kSrc, 64, 64), d = rgba(kDst, 32, 32), a = rgba(kDst, 8, 8);
        const int r = k2d_blit(h, &s, &d);
        k2d_clear(h, &a);
        k2d_flush(h);
        k2d_finish(h);
        // The blit's own result is checked just for failures in calls that belong to the blit. For
        // a failing clear or commit it is left open.
        if (f && std::string(f) != "qxo2D_Clear" && std::string(f) != "qxoHAL_Commit") {
            EXPECT_EQ(r, -1);
        }
        // Four calls were made, the blit, clear, flush and finish, and each has to ask for the
        // current type once, switch to 3 and switch back to 2. A missing return to 2 shows up as
        // unequal counts, whichever call failed.
        EXPECT_EQ(kal_2d_testctl_calls("qxoHAL_GetHardwareType"), 4u);
        const std::string sets = kalCalls("qxoHAL_SetHardwareType");
        size_t to3 = 0, back = 0;
        for (size_t p = sets.find(", 3)"); p != std::string::npos; p = sets.find(", 3)", p + 1))
            ++to3;
        for (size_t p = sets.find(", 2)"); p != std::string::npos; p = sets.find(", 2)", p + 1))
            ++back;
        EXPECT_EQ(to3, 4u) << sets;
        EXPECT_EQ(back, 4u) << sets;
        uint32_t type = 0;
        qxoHAL hal = nullptr;
        // A separate HAL object reads the type back, which checks the state that other users of
        // KAL would find after the calls.
        ASSERT_EQ(qxoHAL_Construct(nullptr, nullptr, &hal), 0);
        qxoHAL_GetHardwareType(hal, &type);
        EXPECT_EQ(type, qxHARDWARE_3D);
        qxoHAL_Destroy(hal);
    }
}

// Between 1 and 8 pairs are accepted, so 9, 0 and -1 are refused before anything is drawn.
TEST_F(K2dGpuCalls, MultiBlitCountsAreBounded) {
    k2d_blit_pair pairs[9] = {};
    k2d_blit_pair *list[9];
    for (int i = 0; i < 9; i++) {
        pairs[i].source = rgba(kSrc, 8, 8);
        pairs[i].target = rgba(kDst, 8, 8);
        list[i] = &pairs[i];
    }
    // k2d_multi_blit takes its list as pointers to k2d_surfaceEx, while each entry here points to
    // a whole source and target pair, hence the cast.
    auto **l = reinterpret_cast<k2d_surfaceEx **>(list);
    for (int count : {9, 0, -1}) {
        tlm_log_reset();
        EXPECT_EQ(k2d_multi_blit(h, l, count), -1);
        EXPECT_GE(tlm_log_find("k2d_multi_blit: Invalid src and dst parameters!"), 0);
    }
    EXPECT_EQ(k2d_multi_blit(h, nullptr, 2), -1);
    for (int count : {1, 3, 8}) {
        kal_2d_testctl_clear_log();
        ASSERT_EQ(k2d_multi_blit(h, l, count), 0);
        char want[64];
        // The mask has one bit per source: 3 pairs give (1 << 3) - 1 = 0x7 and 8 pairs give 0xff.
        snprintf(want, sizeof want, "qxo2D_MultiSourceBlit(0x%x, 1, [0,0,8,8])", (1u << count) - 1);
        EXPECT_TRUE(has(kalLog(), want)) << kalLog();
        const std::string picks = kalCalls("qxo2D_SetCurrentSourceIndex");
        // The filtered log has one line per call, so counting line ends counts the sources that
        // were selected.
        EXPECT_EQ(std::count(picks.begin(), picks.end(), '\n'), count);
    }
    // Refusals: an NV12 source, an NV12 target (line 2917).
    pairs[1].source.format = K2D_NV12;
    pairs[1].source.planes[1] = kSrc + 8 * 8; // a whole NV12 source: its format is what is refused
    tlm_log_reset();
    EXPECT_EQ(k2d_multi_blit(h, l, 2), -1);
    EXPECT_GE(tlm_log_find("k2d_multi_blit_2d: Invalid src format 20!"), 0);
    pairs[0].target.format = K2D_NV12;
    // A count of 1 leaves out pair 1 with its NV12 source, so the message has to come from the
    // target of pair 0.
    EXPECT_EQ(k2d_multi_blit(h, l, 1), -1);
    EXPECT_GE(tlm_log_find("k2d_multi_blit_2d, line2917: Invalid dst format 20!"), 0);
}

// Every pair of a multi-source blit gets the checks of a single blit, and no
// source may share bytes with any pair's target: the engine reads every
// source while it writes the targets. A refusal draws nothing.
TEST_F(K2dGpuCalls, MultiBlitRefusesOverlapsAndBadRotations) {
    k2d_blit_pair pairs[3];
    k2d_blit_pair *list[3];
    // Brings all three pairs back to a valid state. Each case spoils them in place, so without
    // this the faults of earlier cases would add up and hide which check answered.
    auto reset = [&] {
        for (int i = 0; i < 3; i++) {
            pairs[i] = {};
            pairs[i].source = rgba(kSrc, 8, 8);
            pairs[i].target = rgba(kDst, 8, 8);
            list[i] = &pairs[i];
        }
    };
    auto **l = reinterpret_cast<k2d_surfaceEx **>(list);
    struct Case {
        const char *name;
        // Captureless lambdas convert to this plain function pointer, which keeps the table an
        // ordinary array.
        void (*spoil)(k2d_blit_pair *);
        const char *message;
    } cases[] = {
        {"own target", [](k2d_blit_pair *p) { p[1].source.planes[0] = p[1].target.planes[0]; },
         "k2d_multi_blit: src and dst overlap !"},
        {"another pair's target",
         [](k2d_blit_pair *p) {
             // pair 2 reads a buffer of its own but writes into the rows
             // that pairs 0 and 1 read
             p[2].source.planes[0] = kSrc + 0x100000;
             // A row is 8 pixels of 4 bytes, so this is kSrc + 64, the start of row 2 in the 256
             // bytes that pairs 0 and 1 read. Pair 2's own source lies 0x100000 further on, so a
             // check of each pair by itself would find nothing.
             p[2].target.planes[0] = kSrc + 4 * 8 * 2;
         },
         "k2d_multi_blit: src and dst overlap !"},
        {"source rotation", [](k2d_blit_pair *p) { p[1].source.rotation = 9; },
         "k2d_multi_blit: Invalid src rotation 9!"},
        {"target rotation", [](k2d_blit_pair *p) { p[0].target.rotation = 9; },
         "k2d_multi_blit: Invalid dst rotation 9!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.spoil(pairs);
        tlm_log_reset();
        kal_2d_testctl_clear_log();
        EXPECT_EQ(k2d_multi_blit(h, l, 3), -1);
        EXPECT_GE(tlm_log_find(c.message), 0);
        EXPECT_FALSE(has(kalLog(), "qxo2D_MultiSourceBlit")) << kalLog();
    }
    reset();
    ASSERT_EQ(k2d_multi_blit(h, l, 3), 0); // the sound list still draws
}

// Reads back the record that k2d_create_fence_fd queued and checks each field at its offset: the
// command at 0, the signal at 40, the process at 56 and the word at 64.
TEST_F(K2dGpuCalls, FenceRecordAndFdFiringAtCommit) {
    kal_blit_testctl_clear_events();
    const int fd = k2d_create_fence_fd(h);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(kal_blit_testctl_event_count(), 1u);
    unsigned char r[qxEVENT_RECORD_BYTES];
    ASSERT_EQ(kal_blit_testctl_event(0, r), 0);
    uint32_t word;
    uint64_t signal;
    memcpy(&word, r, 4);
    EXPECT_EQ(word, 21u);
    memcpy(&signal, r + 40, 8);
    EXPECT_NE(signal, 0u);
    memcpy(&word, r + 56, 4);
    EXPECT_EQ(word, static_cast<uint32_t>(getpid()));
    memcpy(&word, r + 64, 4);
    EXPECT_EQ(word, 4u);
    // All bytes outside the four fields have to be zero, which also catches a field written too
    // wide or at the wrong offset.
    for (size_t i = 0; i < sizeof r; i++)
        if ((i < 4) || (i >= 40 && i < 48) || (i >= 56 && i < 60) || (i >= 64 && i < 68))
            continue;
        else
            ASSERT_EQ(r[i], 0) << "byte " << i;
    const std::string log = kalLog();
    // The event has to be queued before the commit that submits it. The next check makes sure that
    // the commit is there at all and was asked not to wait.
    EXPECT_LT(log.find("qxoHAL_ScheduleEvent"), log.find("qxoHAL_Commit(")) << log;
    EXPECT_TRUE(has(log, "qxoHAL_Commit(") && has(log, ", 0)")) << log;
    pollfd p = {fd, POLLIN, 0};
    // A timeout of 0 does not wait, so the fence must already have fired by the time the function
    // returned.
    EXPECT_EQ(poll(&p, 1, 0), 1);
    EXPECT_EQ(kal_blit_testctl_pending_fences(), 0);
    // The signal object is gone while the descriptor is still open and readable, so the fence does
    // not need the caller to keep a signal.
    EXPECT_EQ(kal_gpu_testctl_live_signals(), 0);
    close(fd);
}

TEST_F(K2dGpuCalls, FenceFailureCommitsWithWaiting) {
    // The signal has already been created when this call fails, so the failure path has a signal
    // to destroy. The count of live signals below proves that it does.
    kal_2d_testctl_fail_call("qxoOS_CreateNativeFence", 1, qxSTATUS_OUT_OF_MEMORY, 0);
    EXPECT_EQ(k2d_create_fence_fd(h), -1);
    EXPECT_GE(tlm_log_find("k2d_create_fence_fd: k2d_create_fence_fd fail !"), 0);
    EXPECT_TRUE(has(kalCalls("qxoHAL_Commit"), ", 1)"));
    EXPECT_EQ(kal_gpu_testctl_live_signals(), 0);
    EXPECT_EQ(k2d_create_fence_fd(nullptr), -1);
    EXPECT_GE(tlm_log_find("k2d_create_fence_fd: invalid handle !"), 0);
}

// Shows how a length is split between blits and memcpy. 96 bytes are too few for a blit. 778 bytes
// become 3 rows of 256 bytes, which is 768, and memcpy brings the last 10. From 0x400000 on the
// rows are 2048 bytes wide: 0x400000 + 6149 gives 2048 + 3 rows and a tail of 5 bytes.
TEST_F(K2dGpuCalls, CopyThresholds) {
    struct Case {
        int len;
        int blits;
        const char *target; // width x rows of the first blit's target
        int memcpyFrom;     // the bytes from here on come by memcpy
    };
    const Case cases[] = {
        {96, 0, nullptr, 0},
        {778, 1, "256, 1, 306, 0, 64, 3)", 768},                // 3 rows of 256 bytes
        {0x400000, 1, "2048, 1, 306, 0, 512, 2048)", 0x400000}, // 2048 rows of 2048 bytes
        {0x400000 + 2048 * 3 + 5, 1, "2048, 1, 306, 0, 512, 2051)", 0x400000 + 2048 * 3},
    };
    // The source is all 7 and the target all 0, so a 7 in the target marks a byte that memcpy
    // brought. Both are larger than the longest length in the table.
    std::vector<unsigned char> a(0x500000, 7), b(0x500000, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        // The physical addresses are invented and have nothing to do with the vectors; the blits
        // use the former and memcpy the latter. The private record is null, so the copy has to
        // manage without it.
        k2d_buf src = {nullptr, a.data(), kSrc, 0x500000};
        k2d_buf dst = {nullptr, b.data(), kDst, 0x500000};
        kal_2d_testctl_clear_log();
        ASSERT_EQ(k2d_copy(h, &dst, &src, c.len), 0);
        EXPECT_EQ(kal_2d_testctl_calls("qxo2D_Blit"), static_cast<uint64_t>(c.blits));
        if (c.target) {
            EXPECT_TRUE(has(kalCalls("qxo2D_SetGenericTarget"), c.target)) << kalLog();
        }
        // Drawing is off: only the memcpy tail arrives.
        EXPECT_EQ(std::count(b.begin(), b.begin() + c.memcpyFrom, 7), 0);
        // The tail has to be complete: every byte from memcpyFrom to the end of the length is 7.
        EXPECT_EQ(std::count(b.begin() + c.memcpyFrom, b.begin() + c.len, 7), c.len - c.memcpyFrom);
        std::fill(b.begin(), b.end(), 0);
        // The blit count is read as a total, so it has to start from zero for the next case. The
        // reset also turns drawing on again, hence the call after it.
        kal_2d_testctl_reset();
        kal_2d_testctl_set_drawing(0);
    }
    // Blending and dithering come back after a copy.
    ASSERT_EQ(k2d_enable(h, K2D_BLEND), 0);
    ASSERT_EQ(k2d_enable(h, K2D_DITHER), 0);
    // The size is declared as 4096 although the vectors are larger, so that a length of 4097 below
    // exceeds the buffers by one byte.
    k2d_buf src = {nullptr, a.data(), kSrc, 4096}, dst = {nullptr, b.data(), kDst, 4096};
    ASSERT_EQ(k2d_copy(h, &dst, &src, 4096), 0);
    int on = 0;
    k2d_query_cap(h, K2D_BLEND, &on);
    EXPECT_EQ(on, 1);
    k2d_query_cap(h, K2D_DITHER, &on);
    EXPECT_EQ(on, 1);
    // The display-unit back end's checks: lengths beyond either buffer.
    EXPECT_EQ(k2d_copy(h, &dst, &src, 4097), -1);
    EXPECT_EQ(k2d_copy(h, &dst, &src, -1), -1);
    EXPECT_EQ(k2d_copy(h, nullptr, &src, 16), -1);
}

// Checks the pitch and the colour that a clear hands to the engine. A stride counts pixels: 100
// gives 400 bytes in RGBA8888 and 200 in RGB565. With a stride of 0 the pitch comes from the
// rectangle and not from the surface's width of 100: columns 10 to 20 give 10 * 4 = 40. The
// colour's lowest and third bytes trade places, so 0x11223344 arrives as 0x11443322.
TEST_F(K2dGpuCalls, ClearPitchAndColour) {
    struct Case {
        uint32_t format;
        int stride;
        uint32_t colour;
        const char *target, *clear;
    };
    const Case cases[] = {
        {K2D_RGBA8888, 100, 0x11223344, "(0x4000000, 1, 400, 1, 306,",
         "0x11443322, 0xCC, 0xCC, 306)"},
        {K2D_RGBA8888, 0, 0xFF0000FF, "(0x4000000, 1, 40, 1, 306,", "0xffff0000, 0xCC, 0xCC, 306)"},
        {K2D_RGB565, 100, 0, "(0x4000000, 1, 200, 1, 209,", "0x00000000, 0xCC, 0xCC, 209)"},
        {K2D_YUYV, 0, 0, "(0x4000000, 1, 20, 1, 500,", ", 500)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        k2d_surface a = surface(c.format, kDst, 100, 50, 10, 5, 20, 15);
        a.stride = c.stride;
        a.clear_color = c.colour;
        kal_2d_testctl_clear_log();
        ASSERT_EQ(k2d_clear(h, &a), 0);
        const std::string log = kalLog();
        EXPECT_TRUE(has(log, std::string("qxo2D_SetGenericTarget") + c.target)) << log;
        EXPECT_TRUE(has(log, c.clear)) << log;
        // A clear has to set all multiply modes to 0, so that settings from an earlier blend do
        // not change its colour.
        EXPECT_TRUE(has(log, "qxo2D_SetPixelMultiplyModeAdvanced(0, 0, 0, 0)")) << log;
    }
    k2d_surface bad = surface(K2D_NV12, kDst, 100, 50, 10, 5, 20, 15);
    EXPECT_EQ(k2d_clear(h, &bad), -1);
    EXPECT_GE(tlm_log_find("k2d_clear_2d: surface format 20 is not supported !"), 0);
    // The format is made valid again so that the next call gets past the format check and reaches
    // the one for the empty rectangle.
    bad.format = K2D_RGBA8888;
    bad.right = bad.left;
    EXPECT_EQ(k2d_clear(h, &bad), -1);
    EXPECT_GE(tlm_log_find("k2d_clear_2d: Invalid clear rect, left 10, top 5, right 10"), 0);
    EXPECT_EQ(k2d_clear(h, nullptr), -1);
    EXPECT_GE(tlm_log_find("k2d_clear: Invalid area parameter!"), 0);
}

// Walks through the calls that need no drawing, on one handle. The order matters, since features
// and capabilities switched on early stay on for the later checks.
TEST_F(K2dGpuCalls, CommonCallAnswers) {
    // -5 is not an answer any of these queries gives, so finding it afterwards means that the call
    // did not write to v.
    int v = -5;
    EXPECT_EQ(k2d_make_current(h, K2D_HARDWARE_2D), 0);
    EXPECT_EQ(k2d_make_current(h, K2D_HARDWARE_DPU), -1);
    EXPECT_GE(tlm_log_find("k2d_make_current: unsupported hardware type 2"), 0);
    EXPECT_EQ(k2d_query_hardware(h, K2D_HARDWARE_2D, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(k2d_query_hardware(h, K2D_HARDWARE_DPU, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(k2d_query_hardware(h, 0, nullptr), -1);
    struct Feature {
        int feature, want;
    };
    for (const Feature &f : {Feature{0, 1}, Feature{1, 1}, Feature{2, 1}, Feature{3, 0},
                             Feature{5, 0}, Feature{6, 0}}) {
        v = -5;
        EXPECT_EQ(k2d_query_feature(h, f.feature, &v), 0);
        EXPECT_EQ(v, f.want) << f.feature;
    }
    // With these two features present, the answers for 3 and 5 change from 0 to 1 on the same open
    // handle.
    kal_testctl_set_feature(122, 1);
    kal_testctl_set_feature(88, 1);
    for (int f : {3, 4, 5}) {
        EXPECT_EQ(k2d_query_feature(h, f, &v), 0);
        EXPECT_EQ(v, 1) << f;
    }
    v = -5;
    EXPECT_EQ(k2d_query_feature(h, 42, &v), 0);
    // An unknown feature is answered with success, but the output stays as the caller left it.
    // Callers therefore have to give it a value first.
    EXPECT_EQ(v, -5);
    // Capabilities: enable answers, and what query_cap reports after it.
    struct Cap {
        // enableResult is 0 for accepted and 1 for not supported, and the query returns the same
        // code. reported is compared only for accepted capabilities. K2D_BLUR_FILTER is the odd
        // one: enabling it succeeds, yet the query reports 0.
        int cap, enableResult, reported;
    };
    const Cap caps[] = {
        {K2D_BLEND, 0, 1},           {K2D_DITHER, 0, 1},         {K2D_GLOBAL_ALPHA, 0, 1},
        {K2D_BLEND_DIM, 0, 1},       {K2D_BLUR_FILTER, 0, 0},    {K2D_YUV_BT_709, 0, 1},
        {K2D_YUV_DPU_DEFAULT, 1, 0}, {K2D_CAP_RESERVED_8, 1, 0}, {K2D_WARPING, 1, 0}};
    // BT.709 needs the engine's YUV colour mode; without it the enable is
    // refused as not supported.
    EXPECT_EQ(k2d_enable(h, K2D_YUV_BT_709), 1);
    v = -5;
    EXPECT_EQ(k2d_query_cap(h, K2D_YUV_BT_709, &v), 0);
    EXPECT_EQ(v, 0);
    // This has to come before the loop, whose K2D_YUV_BT_709 row expects the enable to succeed.
    kal_testctl_set_feature(147, 1);
    for (const Cap &c : caps) {
        SCOPED_TRACE(c.cap);
        EXPECT_EQ(k2d_enable(h, c.cap), c.enableResult);
        v = -5;
        const int q = k2d_query_cap(h, c.cap, &v);
        EXPECT_EQ(q, c.enableResult);
        if (q == 0) {
            EXPECT_EQ(v, c.reported);
        }
    }
    // Dithering goes to the engine as soon as it is enabled, without a blit.
    EXPECT_TRUE(has(kalLog(), "qxo2D_EnableDither(1)"));
    // Dim and blend are independent here.
    EXPECT_EQ(k2d_disable(h, K2D_BLEND_DIM), 0);
    EXPECT_EQ(k2d_query_cap(h, K2D_BLEND, &v), 0);
    EXPECT_EQ(v, 1);
    // The loop selected BT.709, and the two YUV modes exclude each other, so BT.601 reads as off.
    EXPECT_EQ(k2d_query_cap(h, K2D_YUV_BT_601, &v), 0);
    EXPECT_EQ(v, 0);
    // Left and right are both 5, which makes the rectangle empty.
    EXPECT_EQ(k2d_set_clipping(h, 5, 0, 5, 10), -1);
    EXPECT_GE(tlm_log_find("k2d_set_clipping: Invalid clipping rect, left 5, top 0, right 5"), 0);
    EXPECT_EQ(k2d_blit_dmabuf(h, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(k2d_set_warp_coordinates(h, nullptr), -1);
    EXPECT_STREQ(_K2D_VERSION, "\n");
    // The string holds a line feed and a terminating zero before its text. Read from the start it
    // ends after one character, so the comparison with the text begins at offset 2.
    EXPECT_STREQ(_K2D_VERSION + 2, "$VERSION$3.7.2:4471023:846e12e$\n");
    EXPECT_EQ(k2d_flush(nullptr), -1);
    EXPECT_GE(tlm_log_find("k2d_flush: Invalid handle !"), 0);
    int prio = 0;
    // Starting from a non-empty tag shows that the log call really replaced it.
    const char *tag = "x";
    ASSERT_EQ(tlm_log_get(0, &prio, &tag, nullptr), 0);
    EXPECT_EQ(prio, 6);
    EXPECT_TRUE(tag == nullptr || tag[0] == '\0');
}

// Checks of k2d_blitEx, one argument bad at a time, with their messages.
TEST_F(K2dGpuCalls, BlitRefusals) {
    struct Case {
        const char *name;
        void (*spoil)(k2d_surface &s, k2d_surface &d);
        const char *message;
    };
    const Case cases[] = {
        {"src rect", [](k2d_surface &s, k2d_surface &) { s.right = s.left; },
         "k2d_blitEx: Invalid src rect, left 0, top 0, right 0"},
        {"src plane", [](k2d_surface &s, k2d_surface &) { s.planes[0] = 0; },
         "k2d_blitEx: Invalid src planes[0] pointer=0x0 !"},
        {"dst rect", [](k2d_surface &, k2d_surface &d) { d.stride = d.width - 1; },
         "k2d_blitEx: Invalid dst rect"},
        {"dst plane", [](k2d_surface &, k2d_surface &d) { d.planes[0] = 0; },
         "k2d_blitEx: Invalid dst planes[0] address=0x0 !"},
        {"src format", [](k2d_surface &s, k2d_surface &) { s.format = K2D_RGB888; },
         "k2d_blit_2d: Invalid src format 10!"},
        {"dst format", [](k2d_surface &, k2d_surface &d) { d.format = K2D_NV61; },
         "k2d_blit_2d, line1605: Invalid dst format 29!"},
        {"NV12 target from RGB", [](k2d_surface &, k2d_surface &d) { d.format = K2D_NV12; },
         "k2d_blit_2d: Invalid src format 1 for dst format 20!"},
        {"plane beyond 32 bits", [](k2d_surface &s, k2d_surface &) { s.planes[0] += 1ull << 32; },
         "is outside the GPU's range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tlm_log_reset();
        k2d_surface s = rgba(kSrc, 16, 16), d = rgba(kDst, 16, 16);
        c.spoil(s, d);
        kal_2d_testctl_clear_log();
        EXPECT_EQ(k2d_blit(h, &s, &d), -1);
        EXPECT_GE(tlm_log_find(c.message), 0);
        // A refusal has to come before the engine is asked to copy.
        EXPECT_EQ(kal_2d_testctl_calls("qxo2D_Blit"), 0u);
    }
    EXPECT_EQ(k2d_blit(h, nullptr, nullptr), -1);
    EXPECT_GE(tlm_log_find("k2d_blitEx: Invalid src and dst parameters!"), 0);
    // Dim accepts only 32-bit RGB sources.
    ASSERT_EQ(k2d_enable(h, K2D_BLEND_DIM), 0);
    k2d_surface s = rgba(kSrc, 16, 16), d = rgba(kDst, 16, 16);
    s.format = K2D_RGB565;
    EXPECT_EQ(k2d_blit(h, &s, &d), -1);
    EXPECT_GE(tlm_log_find("k2d_blit_2d: invalid color format for dim blit !"), 0);
}

// Takes buffers through allocation, cache calls, export and release, then repeats the calls with
// KAL made to fail.
TEST_F(K2dGpuCalls, BufferCalls) {
    k2d_buf *b = k2d_alloc(1000, 1);
    ASSERT_NE(b, nullptr);
    // KAL may round the block up, so the size can be more than the 1000 bytes asked for.
    EXPECT_GE(b->size, 1000);
    EXPECT_NE(b->vaddr, nullptr);
    // The first three modes each lead to a different cache call, and 7 is unknown yet still
    // answered with 0. The counts of one each below show that 7 reached none of them.
    for (int mode : {0, 1, 2, 7})
        EXPECT_EQ(k2d_cache_op(b, mode), 0);
    EXPECT_EQ(kal_2d_testctl_calls("qxoOS_CacheClean"), 1u);
    EXPECT_EQ(kal_gpu_testctl_service_calls(KAL_GPU_SVC_CACHE_FLUSH), 1u);
    EXPECT_EQ(kal_gpu_testctl_service_calls(KAL_GPU_SVC_CACHE_INVALIDATE), 1u);
    kal_gpu_testctl_fail_service(KAL_GPU_SVC_CACHE_FLUSH, 1, qxSTATUS_INVALID_REQUEST, 0);
    EXPECT_EQ(k2d_cache_op(b, K2D_CACHE_FLUSH), -1);
    EXPECT_GE(tlm_log_find("k2d_cache_op: fail with status -4"), 0);
    // Export asks for a read-write descriptor; a refused export is -1 with
    // KAL's status in the message.
    const int fd = k2d_buf_export_fd(b);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);
    EXPECT_LT(tlm_log_find("export this buf fail!"), 0);
    EXPECT_TRUE(has(kalCalls("qxoHAL_ExportVideoMemory"), ", 2)"));
    kal_2d_testctl_fail_call("qxoHAL_ExportVideoMemory", 1, qxSTATUS_OUT_OF_MEMORY, 0);
    EXPECT_EQ(k2d_buf_export_fd(b), -1);
    EXPECT_GE(tlm_log_find("export this buf fail! -3"), 0);
    EXPECT_EQ(k2d_buf_export_fd(nullptr), -1);
    // The stand-in's export refuses other sharing modes and dead nodes.
    int32_t raw = 0;
    // The node is the first field of the private record, so it can be read through priv without
    // knowing the rest of the type.
    const auto node = static_cast<uint32_t>(*static_cast<uint64_t *>(b->priv));
    EXPECT_EQ(qxoHAL_ExportVideoMemory(nullptr, node, 0, &raw), qxSTATUS_INVALID_ARGUMENT);
    // raw began at 0, so the -1 was written by the refused export.
    EXPECT_EQ(raw, -1);
    EXPECT_EQ(qxoHAL_ExportVideoMemory(nullptr, node + 1000, 2, &raw), qxSTATUS_INVALID_OBJECT);
    EXPECT_EQ(raw, -1);
    EXPECT_EQ(k2d_free(b), 0);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
    EXPECT_EQ(k2d_free(nullptr), -1);
    EXPECT_EQ(k2d_cache_op(nullptr, 0), -1);
    EXPECT_GE(tlm_log_find("k2d_cache_op: invalid buffer !"), 0);
    kal_2d_testctl_fail_call("qxoHAL_AllocateVideoMemory", 1, qxSTATUS_OUT_OF_MEMORY, 0);
    EXPECT_EQ(k2d_alloc(64, 0), nullptr);
    EXPECT_GE(tlm_log_find("k2d_alloc: alloc memory fail with size 64!"), 0);
    // A negative size is refused without calling KAL's allocator.
    EXPECT_EQ(k2d_alloc(-1, 0), nullptr);
    k2d_buf *c = k2d_alloc(64, 0);
    ASSERT_NE(c, nullptr);
    kal_2d_testctl_fail_call("qxoHAL_FreeVideoMemory", 1, qxSTATUS_INVALID_OBJECT, 0);
    // The result is -1, but k2d_free has released c all the same, so c is not used after this.
    EXPECT_EQ(k2d_free(c), -1);
    EXPECT_GE(tlm_log_find("k2d_free: k2d_free fail !"), 0);
}

// Replaces the base fixture's SetUp and TearDown with empty ones, so no handle is opened in
// advance. These tests can then prepare KAL or the environment before k2d_open runs, and they
// close their handles themselves.
class K2dGpuOpen : public K2dGpu {
  protected:
    void SetUp() override {} // each case opens itself
    void TearDown() override {}
};

// Patches KAL's reply to the GPU list query: the number of hardware types is at offset 40 and the
// first type at 44. A count of 0, or a single type that is 3D, leaves no 2D pipe, and opening
// fails. A count of 0xFFFFFFFF has to be cut to what the record can hold, after which opening
// succeeds.
TEST_F(K2dGpuOpen, PipeNotFoundAndBoundedTypeList) {
    struct Case {
        uint32_t offset, value;
        int result;
    };
    const Case cases[] = {
        {40, 0, -1},         // no type at all
        {40, 1, -1},         // one type, patched below to 2 (3D only)
        {40, 0xFFFFFFFF, 0}, // a count beyond the record is bounded
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        kal_gpu_testctl_reset();
        tlm_log_reset();
        kal_gpu_testctl_patch_reply(qxHAL_GET_GPU_LIST, c.offset, c.value);
        if (c.value == 1)
            kal_gpu_testctl_patch_reply(qxHAL_GET_GPU_LIST, 44, 2);
        void *hh = nullptr;
        EXPECT_EQ(k2d_open(&hh), c.result);
        if (c.result == -1) {
            // A failed open must leave the caller's handle null and not pointing at something half
            // built.
            EXPECT_EQ(hh, nullptr);
            EXPECT_GE(tlm_log_find("k2d_open: 2D/VG PIPE not found!"), 0);
            EXPECT_GE(tlm_log_find("k2d_open: fail with status -13"), 0);
        } else {
            EXPECT_EQ(k2d_close(hh), 0);
        }
    }
    EXPECT_EQ(k2d_open(nullptr), -1);
    // Neither the failed opens nor the closed handle may leave a HAL object behind.
    EXPECT_EQ(kal_2d_testctl_live_hals(), 0);
}

// The variable takes effect when a handle is opened, so each change to it is followed by a fresh
// k2d_open.
TEST_F(K2dGpuOpen, EnvironmentSelectsBt709) {
    setenv("K2D_YUV_COLOR_MODE", "BT709", 1);
    void *hh = nullptr;
    // Without the engine's YUV colour mode the variable is not obeyed.
    ASSERT_EQ(k2d_open(&hh), 0);
    int v601 = 0;
    EXPECT_EQ(k2d_query_cap(hh, K2D_YUV_BT_601, &v601), 0);
    EXPECT_EQ(v601, 1);
    k2d_close(hh);
    kal_testctl_set_feature(147, 1);
    ASSERT_EQ(k2d_open(&hh), 0);
    int v = 0;
    EXPECT_EQ(k2d_query_cap(hh, K2D_YUV_BT_709, &v), 0);
    EXPECT_EQ(v, 1);
    k2d_close(hh);
    // The engine's colour mode is still available here, so BT.601 is the result of the spelling
    // alone: the value is compared with regard to case.
    setenv("K2D_YUV_COLOR_MODE", "bt709", 1);
    ASSERT_EQ(k2d_open(&hh), 0);
    EXPECT_EQ(k2d_query_cap(hh, K2D_YUV_BT_601, &v), 0);
    EXPECT_EQ(v, 1);
    k2d_close(hh);
    // The environment belongs to the whole process, so leaving the variable set would affect later
    // tests.
    unsetenv("K2D_YUV_COLOR_MODE");
}

// Makes opening fail at three different calls. Whatever had been built by then has to be gone
// afterwards, which the counts of live HAL objects and engines show.
TEST_F(K2dGpuOpen, OpenFailuresUndoWhatWasBuilt) {
    for (const char *f : {"qxoHAL_Construct", "qxoHAL_SetHardwareType", "qxoHAL_Get2DEngine"}) {
        SCOPED_TRACE(f);
        kal_2d_testctl_reset();
        tlm_log_reset();
        kal_2d_testctl_fail_call(f, 1, qxSTATUS_OUT_OF_MEMORY, 0);
        void *hh = nullptr;
        EXPECT_EQ(k2d_open(&hh), -1);
        EXPECT_GE(tlm_log_find("k2d_open: fail with status -3"), 0);
        EXPECT_EQ(kal_2d_testctl_live_hals(), 0);
        EXPECT_EQ(kal_2d_testctl_live_engines(), 0);
    }
}

// Addresses below the base address are refused, not wrapped; above it the
// engine sees physical - base.
TEST_F(K2dGpuOpen, BaseAddressIsSubtractedAndNeverWrapped) {
    kal_gpu_testctl_reset();
    // The base address has to be in place before the handle is opened.
    kal_gpu_testctl_set_physical_map(0x20000000, 0);
    void *hh = nullptr;
    ASSERT_EQ(k2d_open(&hh), 0);
    kal_2d_testctl_set_drawing(0);
    k2d_surface s = rgba(0x21000000, 8, 8), d = rgba(0x22000000, 8, 8);
    kal_2d_testctl_clear_log();
    EXPECT_EQ(k2d_blit(hh, &s, &d), 0);
    // 0x22000000 - 0x20000000 = 0x2000000 is the address that the engine has to be given.
    EXPECT_TRUE(has(kalLog(), "qxo2D_SetGenericTarget(0x2000000,")) << kalLog();
    // This lies below the base. In 32 bits 0x1000000 - 0x20000000 would wrap to 0xE1000000, a
    // plausible address in the wrong place, so the blit has to be refused.
    s.planes[0] = 0x1000000;
    tlm_log_reset();
    EXPECT_EQ(k2d_blit(hh, &s, &d), -1);
    EXPECT_GE(tlm_log_find("is outside the GPU's range"), 0);
    k2d_close(hh);
}

} // namespace
