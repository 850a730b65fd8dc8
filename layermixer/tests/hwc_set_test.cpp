/* Set without pixels: area splitting (property and examples), wormhole
 * batches, the display-buffer ring, source detection, virtual displays and
 * failures of the engine. */
#include <random>

#include <cutils/properties.h>

#include "egl_tlm_testctl.h"
#include "hwc_fixture.h"
#include "kal_2d_testctl.h"
#include "kal_gralloc_testctl.h"
#include "kal_testctl.h"
#include "tlm_log_testctl.h"
#include "tlm_sync_testctl.h"

namespace hwc_test {
namespace {

using composer_host::Frame;
using composer_host::Layer;
using composer_host::layerOf;

// Copies the areas in list order, head first. The copied next pointers still lead into the pool,
// so use just rect and owners, above all after the pool is freed or restarted.
std::vector<hwcArea> areasOf(const hwcAreaPool &pool) {
    std::vector<hwcArea> out;
    for (const hwcArea *a = pool.list; a != nullptr; a = a->next)
        out.push_back(*a);
    return out;
}

/* Splitting random rectangles: the areas are disjoint, cover the target
 * once, and each pixel's owner mask equals the rectangles that hold it. */
TEST(AreaSplit, PropertyAgainstAPerPixelModel) {
    constexpr int W = 64, H = 48;
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        hwcAreaPool pool{};
        ASSERT_TRUE(hwcAreaListStart(&pool, {0, 0, W, H}));
        std::vector<uint32_t> model(W * H, 0);
        // 1 to 12 rectangles, so the owner bits 1 << j stay well inside 32 bits.
        const int n = 1 + static_cast<int>(rng() % 12);
        for (int j = 0; j < n; ++j) {
            const int l = rng() % W, t = rng() % H;
            // The right edge lies between l + 1 and W, the bottom between t + 1 and H. For l = 63
            // the remainder is taken modulo 1 and r is 64, so a rectangle is neither empty nor
            // outside the target.
            const int r = l + 1 + rng() % (W - l), b = t + 1 + rng() % (H - t);
            // The split starts at the head of the list so that it reaches the areas that earlier
            // rectangles have already cut.
            hwcSplitArea(&pool, pool.list, {l, t, r, b}, 1u << j);
            for (int y = t; y < b; ++y)
                for (int x = l; x < r; ++x)
                    model[y * W + x] |= 1u << j;
        }
        ASSERT_FALSE(pool.failed);
        std::vector<int> covered(W * H, 0);
        for (const hwcArea &a : areasOf(pool)) {
            // An empty area would cover no pixel and slip past the two checks below, so it is
            // ruled out here.
            ASSERT_LT(a.rect.left, a.rect.right);
            ASSERT_LT(a.rect.top, a.rect.bottom);
            for (int y = a.rect.top; y < a.rect.bottom; ++y)
                for (int x = a.rect.left; x < a.rect.right; ++x) {
                    ++covered[y * W + x];
                    ASSERT_EQ(a.owners, model[y * W + x]) << round << " at " << x << "," << y;
                }
        }
        // A count of 0 is a gap and 2 an overlap; both would still give correct owners for the
        // pixels visited above.
        for (int c : covered)
            ASSERT_EQ(c, 1) << round;
        hwcAreaPoolFree(&pool);
    }
    // Checked after the last round, so a block leaked in one of the 200 pools shows up here.
    EXPECT_EQ(kal_testctl_live_blocks(), 0);
}

/* A rectangle inside the only area: the area shrinks to it and its four
 * outer pieces follow it, in the order left, top, right, bottom inserted
 * directly after it (so they end up reversed). */
TEST(AreaSplit, PiecesOfTheLastAreaFollowItReversed) {
    hwcAreaPool pool{};
    ASSERT_TRUE(hwcAreaListStart(&pool, {0, 0, 1920, 1080}));
    // The outer pieces start without an owner; only the part inside the rectangle gets mask 1.
    hwcSplitArea(&pool, pool.list, {10, 10, 110, 110}, 1);
    const std::vector<hwcArea> a = areasOf(pool);
    ASSERT_EQ(a.size(), 5u);
    // The left and right pieces take the full height of 1080, while top and bottom fill just the
    // columns 10 to 110 between them. Read from the second entry on: bottom, right, top, left.
    const qxsRECT want[5] = {{10, 10, 110, 110},
                             {10, 110, 110, 1080},
                             {110, 0, 1920, 1080},
                             {10, 0, 110, 10},
                             {0, 0, 10, 1080}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(a[i].rect.left, want[i].left) << i;
        EXPECT_EQ(a[i].rect.top, want[i].top) << i;
        EXPECT_EQ(a[i].rect.right, want[i].right) << i;
        EXPECT_EQ(a[i].rect.bottom, want[i].bottom) << i;
        EXPECT_EQ(a[i].owners, i == 0 ? 1u : 0u) << i;
    }
    /* A rectangle beyond every area is appended after the last. */
    hwcSplitArea(&pool, pool.list, {2000, 0, 2100, 10}, 2);
    EXPECT_EQ(areasOf(pool).back().owners, 2u);
    hwcAreaPoolFree(&pool);
}

/* More areas than one block holds: the pool chains blocks, and a reset
 * reuses them without new allocations. */
TEST(AreaSplit, PoolGrowsAndIsReused) {
    hwcAreaPool pool{};
    ASSERT_TRUE(hwcAreaListStart(&pool, {0, 0, 2000, 10}));
    // Owned columns of width 1 at x = 0, 2, 4 and so on up to 1998, with an unowned column after
    // each. None of them touch, so at least 1000 areas must remain.
    for (int i = 0; i < 1000; ++i)
        hwcSplitArea(&pool, pool.list, {2 * i, 0, 2 * i + 1, 10}, 1);
    EXPECT_GE(areasOf(pool).size(), 1000u);
    // Taken when the pool is at its largest. At least four blocks prove that it really had to
    // chain them.
    const int64_t blocks = kal_testctl_live_blocks();
    EXPECT_GE(blocks, 4);
    // Restarts the used pool without freeing it first. The same 1000 splits then need as many
    // areas as before, so the block count must not move.
    ASSERT_TRUE(hwcAreaListStart(&pool, {0, 0, 2000, 10}));
    for (int i = 0; i < 1000; ++i)
        hwcSplitArea(&pool, pool.list, {2 * i, 0, 2 * i + 1, 10}, 1);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks);
    hwcAreaPoolFree(&pool);
    EXPECT_EQ(kal_testctl_live_blocks(), 0);
}

TEST(AreaSplit, FailedAllocationIsReported) {
    hwcAreaPool pool{};
    ASSERT_TRUE(hwcAreaListStart(&pool, {0, 0, 100, 100}));
    // The loop ends as soon as the pool reports the failure; 600 is just an upper limit that keeps
    // a missing report from looping on.
    for (int i = 0; i < 600 && !pool.failed; ++i) {
        // Armed in the middle of the run, so the failure hits a pool that already holds a long
        // list.
        if (i == 300)
            kal_testctl_fail_call(KAL_SVC_ALLOCATE, 1, -3, 1);
        // Column, height and owner bit change at different periods, so the splits keep producing
        // new areas. For i = 300 the rectangle is {0, 0, 1, 4} with bit 0: 300 % 100 = 0, 1 + 300
        // % 99 = 4, 300 % 30 = 0.
        hwcSplitArea(&pool, pool.list, {i % 100, 0, i % 100 + 1, 1 + i % 99}, 1u << (i % 30));
    }
    EXPECT_TRUE(pool.failed);
    // Disarmed before the cleanup, so that no later allocation can fail. A pool that has failed
    // must still free its blocks.
    kal_testctl_clear_failure(KAL_SVC_ALLOCATE);
    hwcAreaPoolFree(&pool);
    EXPECT_EQ(kal_testctl_live_blocks(), 0);
}

/* Captured log messages that start with prefix. */
int messagesStartingWith(const std::string &prefix) {
    int n = 0;
    for (size_t i = 0; i < tlm_log_count(); ++i) {
        const char *msg = nullptr;
        tlm_log_get(i, nullptr, nullptr, &msg);
        n += msg != nullptr && std::string(msg).rfind(prefix, 0) == 0;
    }
    return n;
}

class SetTest : public ComposerTest {
  protected:
    void SetUp() override {
        ComposerTest::SetUp();
        // Must come before openComposer, so that the composer starts with this framebuffer size;
        // the expected areas and clips depend on it.
        kal_gralloc_testctl_set_framebuffer(1920, 1080, 1, 60.0f, 160.0f, 160.0f);
        openComposer();
    }
    /* Closing frees every block of the composer: rings, area pools. */
    void TearDown() override {
        // The base closes the composer first; counting blocks before that would find those still
        // in use.
        ComposerTest::TearDown();
        EXPECT_EQ(kal_testctl_live_blocks(), 0);
    }
    /* Clear calls of the engine log, with their rectangle counts. */
    std::vector<std::string> clears() {
        std::vector<std::string> out;
        char line[4096];
        // The log is read by index until a negative result marks its end; there is no separate
        // count.
        for (size_t i = 0; kal_2d_testctl_log_line(i, line, sizeof line) >= 0; ++i)
            if (std::string(line).rfind("qxo2D_Clear(", 0) == 0)
                out.push_back(line);
        return out;
    }
    // Builds, prepares and sets one frame on display 0. A failed prepare is recorded but doesn't
    // stop the helper, and the return value is that of set.
    int setFrame(Frame &frame) {
        frame.contents();
        EXPECT_EQ(host.prepare({&frame}), 0);
        return host.set({&frame});
    }
};

TEST_F(SetTest, SmallLayerLeavesFourPiecesClearedInOneBatch) {
    Frame frame;
    Layer l = layerOf(host.buffer(200, 200), {10, 10, 210, 210});
    frame.add(l).target(kal_gralloc_testctl_fb_buffer(0));
    // Cleared just before the frame, so the clears counted below belong to it.
    kal_2d_testctl_clear_log();
    EXPECT_EQ(setFrame(frame), 0);
    // The layer's own area plus the left, top, right and bottom pieces. The four pieces have no
    // owner and go into one clear call.
    EXPECT_EQ(areasOf(display(0)->areas).size(), 5u);
    const std::vector<std::string> c = clears();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].rfind("qxo2D_Clear(4, ", 0), 0u) << c[0];
}

TEST_F(SetTest, SeventeenUncoveredAreasTakeTwoClears) {
    Frame frame;
    /* 8 layers of 201 x 201 in a row: 9 gaps between and beside them, the
     * pieces above and below each: more than 16 uncovered areas. */
    for (int i = 0; i < 8; ++i)
        frame.add(layerOf(host.buffer(201, 201), {10 + 230 * i, 100, 211 + 230 * i, 301}));
    frame.target(kal_gralloc_testctl_fb_buffer(0));
    kal_2d_testctl_clear_log();
    EXPECT_EQ(setFrame(frame), 0);
    size_t uncovered = 0;
    for (const hwcArea &a : areasOf(display(0)->areas))
        uncovered += a.owners == 0;
    const std::vector<std::string> c = clears();
    // Rounds up to batches of 16: for 25 areas (25 + 15) / 16 is 2.
    ASSERT_EQ(c.size(), (uncovered + 15) / 16);
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[0].rfind("qxo2D_Clear(16, ", 0), 0u);
    // The last batch takes the rest: 25 - 16 * 1 = 9 rectangles. Earlier batches must be full.
    EXPECT_EQ(
        c.back().rfind("qxo2D_Clear(" + std::to_string(uncovered - 16 * (c.size() - 1)) + ", ", 0),
        0u);
}

TEST_F(SetTest, DoubleBufferedRingAlternatesAndGrows) {
    tlm_log_reset();
    buffer_handle_t buffers[2] = {kal_gralloc_testctl_fb_buffer(0),
                                  kal_gralloc_testctl_fb_buffer(1)};
    for (int f = 0; f < 4; ++f) {
        // A new frame with a new layer buffer each time, and the geometry flag besides, so none of
        // the four is taken as unchanged and left out.
        Frame frame;
        frame.add(layerOf(host.buffer(64, 64), {0, 0, 64, 64}))
            .target(buffers[f % 2])
            .flags(HWC_GEOMETRY_CHANGED);
        EXPECT_EQ(setFrame(frame), 0);
    }
    hwcDisplayBuffer *n = display(0)->ringHead;
    ASSERT_NE(n, nullptr);
    // A ring with a single node would pass this check as well; the next one rules that out.
    EXPECT_EQ(n->next->next, n); /* two nodes */
    EXPECT_NE(n->next, n);
    const int detected = messagesStartingWith("Display buffer(");
    // Four frames but two messages: a buffer is reported when it first appears and recognised
    // afterwards.
    EXPECT_EQ(detected, 2);
    EXPECT_EQ(tlm_egl_testctl_post_count(), 4u);
    /* The posts alternate between the framebuffer's buffers. */
    EXPECT_NE(tlm_egl_testctl_posted(0), tlm_egl_testctl_posted(1));
    EXPECT_EQ(tlm_egl_testctl_posted(0), tlm_egl_testctl_posted(2));
}

/* A buffer that comes back out of order: in an initialised ring its node
 * moves just before the expected one; after a frame that was not composed
 * the node only becomes current. */
struct RingCase {
    // A row of the ring test; the label ends the test name.
    const char *label;
    // When set, an unchanged frame comes before the buffer that is out of order and takes the ring
    // out of its initialised state.
    bool unchangedFrameBetween;
    int order[3]; /* the ring from its head after the fourth frame, by buffer */
};

class RingOrder : public SetTest, public ::testing::WithParamInterface<RingCase> {};

TEST_P(RingOrder, OutOfOrderBuffer) {
    const RingCase &c = GetParam();
    tlm_log_reset();
    buffer_handle_t targets[3];
    for (buffer_handle_t &t : targets)
        t = host.buffer(1920, 1080);
    // Shared by all frames of the test, so that with flags 0 the frame really is unchanged.
    buffer_handle_t content = host.buffer(64, 64);
    const auto composeInto = [&](buffer_handle_t target, uint32_t flags) {
        // The composer gets its destination from EGL, not from the frame's target, so the order of
        // the ring is steered here.
        tlm_egl_testctl_next_render_buffer(target);
        Frame frame;
        frame.add(layerOf(content, {0, 0, 64, 64}))
            .target(kal_gralloc_testctl_fb_buffer(0))
            .flags(flags);
        EXPECT_EQ(setFrame(frame), 0);
    };
    for (buffer_handle_t t : targets)
        composeInto(t, HWC_GEOMETRY_CHANGED);
    if (c.unchangedFrameBetween) {
        composeInto(nullptr, 0); /* not composed: no render buffer taken */
        EXPECT_EQ(display(0)->ringInitialised, 0);
    }
    // The ring holds 0, 1, 2 and expects 0 again. Reinserted: node 1 moves in front of 0, which in
    // a ring means behind 2, and read from head 0 that is 0, 2, 1. OnlyCurrent: the order stays 0,
    // 1, 2.
    composeInto(targets[1], HWC_GEOMETRY_CHANGED); /* the ring expects targets[0] */
    // Ring nodes are identified by physical address, so the test has to get the address of a
    // buffer from its surface. Locking yields it, and the lock is given back at once.
    const auto physical = [](buffer_handle_t b) {
        uint32_t a[3] = {};
        qxoSURF s =
            reinterpret_cast<qxoSURF>(reinterpret_cast<const kal_gralloc_handle_t *>(b)->surface);
        qxoSURF_Lock(s, a, nullptr);
        qxoSURF_Unlock(s, nullptr);
        return static_cast<uint64_t>(a[0]);
    };
    const hwcDisplayBuffer *n = display(0)->ringHead;
    ASSERT_NE(n, nullptr);
    // After three steps n must be back at the head, which the check behind the loop uses to prove
    // that the ring has exactly three nodes.
    for (int i = 0; i < 3; ++i, n = n->next)
        EXPECT_EQ(n->physical, physical(targets[c.order[i]])) << "node " << i;
    EXPECT_EQ(n, display(0)->ringHead) << "three nodes";
    // Holds in both rows: moved or not, the buffer just composed into is the current one.
    EXPECT_EQ(display(0)->current->physical, physical(targets[1]));
    const int detected = messagesStartingWith("Display buffer(");
    // A known buffer that returns out of order must not be entered as a new one.
    EXPECT_EQ(detected, 3);
}

INSTANTIATE_TEST_SUITE_P(Composer, RingOrder,
                         ::testing::Values(RingCase{"Reinserted", false, {0, 2, 1}},
                                           RingCase{"OnlyCurrent", true, {0, 1, 2}}),
                         [](const ::testing::TestParamInfo<RingCase> &i) {
                             return std::string(i.param.label);
                         });

TEST_F(SetTest, TargetSizeChangeFreesTheRing) {
    /* The virtual display composes into its output buffer: change it. */
    for (int size : {64, 64, 96}) {
        Frame frame;
        frame.add(layerOf(host.buffer(32, 32), {0, 0, 32, 32}))
            .target(host.buffer(size, size))
            .output(host.buffer(size, size), tlm_sync_fence_create())
            .flags(HWC_GEOMETRY_CHANGED);
        // Signalled before set, so that the wait for the output buffer's fence can end.
        tlm_sync_fence_signal(frame.contents()->outbufAcquireFenceFd);
        EXPECT_EQ(host.prepare({nullptr, nullptr, &frame}), 0);
        EXPECT_EQ(host.set({nullptr, nullptr, &frame}), 0);
        // set takes over the output's fence: it is reset to -1 and the test has nothing left to
        // close.
        EXPECT_EQ(frame.built()->outbufAcquireFenceFd, -1);
    }
    EXPECT_TRUE(logged("changed: format=306 tiling=1 96x96"));
    EXPECT_EQ(display(2)->targetWidth, 96);
    // The nodes of the two 64 x 64 outputs are gone and the 96 x 96 one is alone, so it points to
    // itself.
    EXPECT_EQ(display(2)->ringHead->next, display(2)->ringHead);
    EXPECT_EQ(tlm_egl_testctl_render_buffer_calls(), 0u); /* virtual: no EGL */
    // One wait per frame, for the output's fence; the layers and targets carry none.
    EXPECT_EQ(tlm_sync_wait_count(), 3u);
}

/* Source detection, by transform and clip (surface 100 x 50 unless noted). */
struct DetectCase {
    const char *label;
    // Bits of the HAL transform: 1 flips horizontally, 2 vertically, 4 turns by 90 degrees; 3 is
    // therefore 180 and 7 is 270 degrees.
    uint32_t transform;
    hwc_rect_t frame;
    // rotation counts quarter turns in the opposite sense to the HAL: transform 4 (90 degrees)
    // gives 3 and transform 7 (270 degrees) gives 1.
    int32_t rotation, mirrorH, mirrorV;
    // In the rotated frame, so for a quarter turn the 100 x 50 surface appears as 50 x 100.
    qxsRECT source;
    int32_t stretch;
};

// The clipped rows show the effect of a mirror. With the frame at x = -10, the first 10 columns on
// the display are lost. Unmirrored these are the source's columns 0 to 10, leaving 10 to 100.
// Mirrored, the display's left edge shows the source's right end, leaving 0 to 90.
const DetectCase kDetect[] = {
    {"Plain", 0, {0, 0, 100, 50}, 0, 0, 0, {0, 0, 100, 50}, 0},
    {"Rotate90", 4, {0, 0, 50, 100}, 3, 0, 0, {0, 0, 50, 100}, 0},
    {"Rotate180", 3, {0, 0, 100, 50}, 2, 0, 0, {0, 0, 100, 50}, 0},
    {"Rotate270", 7, {0, 0, 50, 100}, 1, 0, 0, {0, 0, 50, 100}, 0},
    {"FlipH90", 5, {0, 0, 50, 100}, 3, 0, 1, {0, 0, 50, 100}, 0},
    {"FlipV90", 6, {0, 0, 50, 100}, 1, 0, 1, {0, 0, 50, 100}, 0},
    {"LeftOffScreen", 0, {-10, 0, 90, 50}, 0, 0, 0, {10, 0, 100, 50}, 0},
    {"LeftOffScreenMirrored", 1, {-10, 0, 90, 50}, 0, 1, 0, {0, 0, 90, 50}, 0},
    {"HalfSize", 0, {0, 0, 50, 25}, 0, 0, 0, {0, 0, 100, 50}, 1},
};

class DetectTable : public SetTest, public ::testing::WithParamInterface<DetectCase> {};

// The layer is first in the list, so its state is layers[0] after set.
TEST_P(DetectTable, RotationMirrorsAndSource) {
    const DetectCase &c = GetParam();
    Frame frame;
    Layer l = layerOf(host.buffer(100, 50), c.frame);
    l.transform = c.transform;
    frame.add(l).target(kal_gralloc_testctl_fb_buffer(0));
    EXPECT_EQ(setFrame(frame), 0);
    const hwcLayerState &S = display(0)->layers[0];
    EXPECT_EQ(S.rotation, static_cast<uint32_t>(c.rotation));
    EXPECT_EQ(S.mirrorH, c.mirrorH);
    EXPECT_EQ(S.mirrorV, c.mirrorV);
    EXPECT_EQ(S.sourceRect.left, c.source.left);
    EXPECT_EQ(S.sourceRect.top, c.source.top);
    EXPECT_EQ(S.sourceRect.right, c.source.right);
    EXPECT_EQ(S.sourceRect.bottom, c.source.bottom);
    EXPECT_EQ(S.stretch, c.stretch);
    if (c.stretch) {
        /* 2:1 down: steps 2 and 1, factors from the engine. */
        EXPECT_EQ(S.sourceStepX, 2);
        EXPECT_EQ(S.displayStepX, 1);
        // The factor is 16.16 fixed point over the distance between first and last pixel: (100 -
        // 1) / (50 - 1), which is 132409, slightly more than an exact 2.0 (131072).
        EXPECT_EQ(S.stretchFactorX, (99u << 16) / 49);
        EXPECT_EQ(S.kernelX, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Composer, DetectTable, ::testing::ValuesIn(kDetect),
                         [](const ::testing::TestParamInfo<DetectCase> &i) {
                             return std::string(i.param.label);
                         });

/* Every transform on upright and bottom-up surfaces: rotation, mirrors and
 * the source rectangle in the rotated frame (100 x 50 surface, crop {10, 4,
 * 90, 40}; bottom-up, the crop's rows are {10, 46}). */
struct OrientationCase {
    uint32_t transform;
    // The rows of a bottom-up surface are stored from the last to the first, which adds a vertical
    // flip to the one the transform asks for.
    bool bottomUp;
    int32_t rotation, mirrorH, mirrorV;
    qxsRECT source;
};

// Where the rows are counted from the other end, 4 to 40 become 50 - 40 = 10 to 50 - 4 = 46. The
// columns 10 to 90 lie symmetrically within 100 and read the same from both sides. Two flips
// cancel: transform 2 on a bottom-up surface needs no mirror, and transform 3 gets its rows 4 to
// 40 back. For quarter turns the rows become the x range and the columns the y range.
const OrientationCase kOrientations[] = {
    {0, false, 0, 0, 0, {10, 4, 90, 40}},  {0, true, 0, 0, 1, {10, 10, 90, 46}},
    {1, false, 0, 1, 0, {10, 4, 90, 40}},  {1, true, 0, 1, 1, {10, 10, 90, 46}},
    {2, false, 0, 0, 1, {10, 4, 90, 40}},  {2, true, 0, 0, 0, {10, 10, 90, 46}},
    {3, false, 2, 0, 0, {10, 10, 90, 46}}, {3, true, 2, 0, 1, {10, 4, 90, 40}},
    {4, false, 3, 0, 0, {10, 10, 46, 90}}, {4, true, 1, 0, 1, {10, 10, 46, 90}},
    {5, false, 3, 0, 1, {10, 10, 46, 90}}, {5, true, 1, 0, 0, {10, 10, 46, 90}},
    {6, false, 1, 0, 1, {4, 10, 40, 90}},  {6, true, 3, 0, 0, {4, 10, 40, 90}},
    {7, false, 1, 0, 0, {4, 10, 40, 90}},  {7, true, 1, 1, 0, {10, 10, 46, 90}},
};

class OrientationTable : public SetTest, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(OrientationTable, RotationMirrorsAndSource) {
    const OrientationCase &c = GetParam();
    buffer_handle_t b = host.buffer(100, 50);
    // Has to be set before the frame is prepared and set, because the layer state is derived from
    // the surface at that time.
    qxoSURF_SetOrientation(
        reinterpret_cast<qxoSURF>(reinterpret_cast<const kal_gralloc_handle_t *>(b)->surface),
        c.bottomUp);
    const bool quarter = (c.transform & 4) != 0;
    // The crop is 80 x 36. Bit 4 swaps the sides of the frame, so the layer stays unscaled under
    // every transform, which the stretch check at the end relies on.
    Layer l = layerOf(b, {0, 0, quarter ? 36 : 80, quarter ? 80 : 36});
    l.crop = {10, 4, 90, 40};
    l.transform = c.transform;
    Frame frame;
    frame.add(l).target(kal_gralloc_testctl_fb_buffer(0));
    EXPECT_EQ(setFrame(frame), 0);
    const hwcLayerState &S = display(0)->layers[0];
    EXPECT_EQ(S.bottomUp, c.bottomUp ? 1 : 0);
    EXPECT_EQ(S.rotation, static_cast<uint32_t>(c.rotation));
    EXPECT_EQ(S.mirrorH, c.mirrorH);
    EXPECT_EQ(S.mirrorV, c.mirrorV);
    EXPECT_EQ(S.sourceRect.left, c.source.left);
    EXPECT_EQ(S.sourceRect.top, c.source.top);
    EXPECT_EQ(S.sourceRect.right, c.source.right);
    EXPECT_EQ(S.sourceRect.bottom, c.source.bottom);
    EXPECT_EQ(S.stretch, 0);
}

INSTANTIATE_TEST_SUITE_P(Composer, OrientationTable, ::testing::ValuesIn(kOrientations),
                         [](const ::testing::TestParamInfo<OrientationCase> &i) {
                             return "Transform" + std::to_string(i.param.transform) +
                                    (i.param.bottomUp ? "BottomUp" : "Upright");
                         });

/* Filter kernel sizes and stretch steps by scale, with and without the
 * engine's YUV filter blit (feature 170); 100 x 50 RGB surface. */
struct KernelCase {
    const char *label;
    // Stands for the engine feature; the test writes it into the context directly.
    bool yuvFilterBlit;
    hwc_rect_t frame;
    uint8_t kernelX, kernelY;
    // The scale as a reduced ratio of source to display pixels; 0 when there is no stretch.
    int32_t sourceStepX, displayStepX, sourceStepY, displayStepY;
};

// Steps are the two sizes divided by their greatest common divisor: 50 to 75 gives 2 and 3, 100 to
// 300 gives 1 and 3. The kernels grow with the enlargement, to 9 for a factor of four, or 5 with
// the YUV filter blit; that blit also asks for 3 where an unscaled layer otherwise has 1.
const KernelCase kKernels[] = {
    /* 1:1: no stretch, no steps. */
    {"Unscaled", false, {0, 0, 100, 50}, 1, 1, 0, 0, 0, 0},
    {"UnscaledYuvFilter", true, {0, 0, 100, 50}, 3, 3, 0, 0, 0, 0},
    /* x: 100 -> 400 (s = 0.25), y: 50 -> 100 (s = 0.5). */
    {"EnlargedFourAndTwo", false, {0, 0, 400, 100}, 9, 3, 1, 4, 1, 2},
    {"EnlargedFourAndTwoYuvFilter", true, {0, 0, 400, 100}, 5, 3, 1, 4, 1, 2},
    /* x: 100 -> 300 (s = 1/3), y: 50 -> 75 (s = 2/3): steps 1:3 and 2:3. */
    {"EnlargedThreeAndOneHalf", false, {0, 0, 300, 75}, 9, 3, 1, 3, 2, 3},
};

class KernelTable : public SetTest, public ::testing::WithParamInterface<KernelCase> {};

TEST_P(KernelTable, KernelsAndSteps) {
    const KernelCase &c = GetParam();
    // Overrides the value the composer has after opening. It has to be done before the frame is
    // set, when the kernels are chosen.
    context()->yuvFilterBlit = c.yuvFilterBlit;
    Frame frame;
    frame.add(layerOf(host.buffer(100, 50), c.frame)).target(kal_gralloc_testctl_fb_buffer(0));
    EXPECT_EQ(setFrame(frame), 0);
    const hwcLayerState &S = display(0)->layers[0];
    EXPECT_EQ(S.kernelX, c.kernelX);
    EXPECT_EQ(S.kernelY, c.kernelY);
    EXPECT_EQ(S.sourceStepX, c.sourceStepX);
    EXPECT_EQ(S.displayStepX, c.displayStepX);
    EXPECT_EQ(S.sourceStepY, c.sourceStepY);
    EXPECT_EQ(S.displayStepY, c.displayStepY);
}

INSTANTIATE_TEST_SUITE_P(Composer, KernelTable, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<KernelCase> &i) {
                             return std::string(i.param.label);
                         });

/* A failing 2D call: "Compose failed", and the frame is still committed and
 * posted. */
TEST_F(SetTest, FailingBlitStillPostsTheFrame) {
    // The status -13 is then looked for in the log at two levels, which shows that it is passed up
    // unchanged from the blit to the composition.
    kal_2d_testctl_fail_call("qxo2D_Blit", 1, -13, 0);
    Frame frame;
    frame.add(layerOf(host.buffer(64, 64), {0, 0, 64, 64}))
        .target(kal_gralloc_testctl_fb_buffer(0));
    // The failure goes to the log only; set itself still returns 0.
    EXPECT_EQ(setFrame(frame), 0);
    EXPECT_TRUE(logged("Failed in _Blit: status=-13"));
    EXPECT_TRUE(logged("Failed in hwcComposeK2D: status=-13"));
    EXPECT_TRUE(logged("_Set("));
    EXPECT_TRUE(logged("Compose failed"));
    EXPECT_EQ(tlm_egl_testctl_post_count(), 1u);
}

/* Zero-sized and off-screen frames: no division by zero, nothing drawn. */
TEST_F(SetTest, DegenerateFramesDivideByNothing) {
    Frame frame;
    // The screen is 1920 x 1080. The first frame has width 0, the second begins at x = 3000, and
    // the third ends at -468, left of and above the screen. The last two halve 64 to 32, so the
    // scaling code sees them with nothing left after clipping.
    frame
        .add(layerOf(host.buffer(64, 64), {10, 10, 10, 50}))    /* zero width */
        .add(layerOf(host.buffer(64, 64), {3000, 0, 3032, 32})) /* off screen, scaled */
        .add(layerOf(host.buffer(64, 64), {-500, -500, -468, -468}))
        .target(kal_gralloc_testctl_fb_buffer(0));
    EXPECT_EQ(setFrame(frame), 0);
    EXPECT_FALSE(logged("Compose failed")) << logText();
}

TEST_F(SetTest, InactiveDisplayFencesAreClosed) {
    // Blanks display 0 before the frame arrives. No buffer may be posted then, but set still owns
    // the layer's fence and has to close it, or a descriptor would be lost with each frame.
    ASSERT_EQ(host.device()->blank(host.device(), 0, 1), 0);
    Frame frame;
    Layer l = layerOf(host.buffer(64, 64), {0, 0, 64, 64});
    l.acquireFence = tlm_sync_fence_create();
    frame.add(l).target(kal_gralloc_testctl_fb_buffer(0));
    EXPECT_EQ(setFrame(frame), 0);
    EXPECT_EQ(frame.layer(0).acquireFenceFd, -1);
    EXPECT_EQ(tlm_egl_testctl_post_count(), 0u);
}

TEST_F(SetTest, ForeignTargetIsValidatedLikeLayers) {
    /* A virtual display whose output buffer turns foreign after prepare. */
    static int32_t foreign[64] = {12, 1, 90};
    Frame frame;
    frame.add(layerOf(host.buffer(32, 32), {0, 0, 32, 32}))
        .target(host.buffer(64, 64))
        .output(host.buffer(64, 64));
    // Builds the list now, so that built() below can change the output in the contents that were
    // prepared.
    frame.contents();
    ASSERT_EQ(host.prepare({nullptr, nullptr, &frame}), 0);
    // prepare has accepted the real output by now, so the exchanged handle can be caught only by
    // the check that set makes itself.
    frame.built()->outbuf = reinterpret_cast<const native_handle_t *>(foreign);
    // Like other failures during set, this one is reported in the log while the call returns 0.
    EXPECT_EQ(host.set({nullptr, nullptr, &frame}), 0);
    EXPECT_TRUE(logged("Invalid handle."));
}

} // namespace
} // namespace hwc_test

namespace hwc_test {
namespace {

/* Blend values of layer states, by blending, format, plane alpha and list
 * position (the composer's blend table). */
struct BlendCase {
    const char *label;
    int32_t blending;
    // Decides, with the plane alpha, which blend values apply: formats with X in place of A carry
    // no usable alpha per pixel.
    uint32_t format;
    uint8_t planeAlpha;
    int position; /* 0: bottom layer */
    // Expected opaque flag of the layer state, 1 where nothing below shows through.
    int32_t opaque;
    // The ten entries of blendModes in their order in the state.
    std::vector<uint32_t> values;
    uint32_t globalAlpha;
};

// Without blending the plane alpha is ignored: 100 is given, but 255 is expected. PremultOpaque
// and PremultBottom have the same values and differ in opaque, which a premultiplied layer gets at
// the bottom of the list. The rows with an X format differ from their counterparts in the third
// value, 1 in place of 2 for coverage.
const BlendCase kBlend[] = {
    {"None", HWC_BLENDING_NONE, qxSURF_A8B8G8R8, 100, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 255},
    {"Coverage",
     HWC_BLENDING_COVERAGE,
     qxSURF_A8B8G8R8,
     100,
     1,
     0,
     {0, 0, 2, 0, 1, 3, 1, 0, 2, 0},
     100},
    {"CoverageNoAlphaFormat",
     HWC_BLENDING_COVERAGE,
     qxSURF_X8B8G8R8,
     100,
     1,
     0,
     {0, 0, 1, 0, 1, 3, 0, 0, 2, 0},
     100},
    {"PremultOpaque",
     HWC_BLENDING_PREMULT,
     qxSURF_A8B8G8R8,
     255,
     1,
     0,
     {0, 0, 0, 0, 1, 3, 0, 0, 0, 0},
     255},
    {"PremultBottom",
     HWC_BLENDING_PREMULT,
     qxSURF_A8R8G8B8,
     255,
     0,
     1,
     {0, 0, 0, 0, 1, 3, 0, 0, 0, 0},
     255},
    {"PremultPlaneAlpha",
     HWC_BLENDING_PREMULT,
     qxSURF_R8G8B8A8,
     128,
     1,
     0,
     {0, 0, 2, 0, 1, 3, 0, 0, 2, 0},
     128},
    {"PremultNoAlphaFormat",
     HWC_BLENDING_PREMULT,
     qxSURF_X8B8G8R8,
     255,
     1,
     0,
     {0, 0, 1, 0, 1, 3, 0, 0, 2, 0},
     255},
};

class BlendTable : public ComposerTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(BlendTable, ValuesOfTheLayerState) {
    const BlendCase &c = GetParam();
    openComposer();
    Frame frame;
    // Puts an opaque layer under the tested one, which then has index 1 and overlaps it from 8 to
    // 32 in both directions.
    if (c.position == 1)
        frame.add(layerOf(host.buffer(32, 32), {0, 0, 32, 32}));
    Layer l = layerOf(host.buffer(32, 32, c.format), {8, 8, 40, 40});
    l.blending = c.blending;
    l.planeAlpha = c.planeAlpha;
    frame.add(l).target(kal_gralloc_testctl_fb_buffer(0));
    frame.contents();
    ASSERT_EQ(host.prepare({&frame}), 0);
    ASSERT_EQ(host.set({&frame}), 0);
    // position is also the index of the tested layer, since one layer is added below it for
    // position 1 and none for 0.
    const hwcLayerState &S = display(0)->layers[c.position];
    EXPECT_EQ(S.opaque, c.opaque);
    EXPECT_EQ(std::vector<uint32_t>(S.blendModes, S.blendModes + 10), c.values);
    EXPECT_EQ(S.globalAlpha, c.globalAlpha);
    // Compares two truth values, so the message has to appear for coverage and be missing for the
    // other blendings.
    EXPECT_EQ(logged("COVERAGE alpha blending..."), c.blending == HWC_BLENDING_COVERAGE);
}

INSTANTIATE_TEST_SUITE_P(Composer, BlendTable, ::testing::ValuesIn(kBlend),
                         [](const ::testing::TestParamInfo<BlendCase> &i) {
                             return std::string(i.param.label);
                         });

/* Dim layers: black with the plane alpha; opaque at 255. */
TEST_F(ComposerTest, DimLayerStates) {
    openComposer();
    Frame frame;
    frame.add(layerOf(host.buffer(32, 32), {0, 0, 32, 32}))
        .add(composer_host::dimLayer({0, 0, 16, 16}, 57))
        .add(composer_host::dimLayer({0, 0, 8, 8}, 255))
        .target(kal_gralloc_testctl_fb_buffer(0));
    frame.contents();
    ASSERT_EQ(host.prepare({&frame}), 0);
    ASSERT_EQ(host.set({&frame}), 0);
    // Index 0 is the layer with a buffer; the two dim layers follow in the order they were added.
    const hwcLayerState &a = display(0)->layers[1], &b = display(0)->layers[2];
    // The alpha sits in the top byte and the colour bytes below it are zero, which is black: 57
    // gives 0x39000000.
    EXPECT_EQ(a.colour, 57u << 24);
    EXPECT_EQ(a.opaque, 0);
    EXPECT_EQ(std::vector<uint32_t>(a.blendModes, a.blendModes + 10),
              (std::vector<uint32_t>{0, 0, 0, 0, 1, 3, 0, 0, 0, 0}));
    // The unsigned suffix matters: 255 << 24 doesn't fit into a signed 32-bit int.
    EXPECT_EQ(b.colour, 255u << 24);
    EXPECT_EQ(b.opaque, 1);
    EXPECT_EQ(a.surface, nullptr);
}

} // namespace
} // namespace hwc_test

namespace hwc_test {
namespace {

// Returns the last argument of each logged commit with its closing bracket: the text behind the
// last space, such as 0) or 1). The calls stay in log order.
std::vector<std::string> commitArguments() {
    std::vector<std::string> out;
    char line[256];
    for (size_t i = 0; kal_2d_testctl_log_line(i, line, sizeof line) >= 0; ++i) {
        const std::string s = line;
        if (s.rfind("qxoHAL_Commit(", 0) == 0)
            out.push_back(s.substr(s.rfind(' ') + 1));
    }
    return out;
}

/* One early commit once the first layer is drawn, one per composed display,
 * one stalling commit at the end; nothing when no display is composed. */
TEST_F(ComposerTest, CommitOrder) {
    openComposer();
    Frame frame;
    frame.add(layerOf(host.buffer(32, 32), {0, 0, 32, 32}))
        .add(layerOf(host.buffer(32, 32), {16, 16, 48, 48}))
        .target(kal_gralloc_testctl_fb_buffer(0));
    frame.contents();
    ASSERT_EQ(host.prepare({&frame}), 0);
    // Cleared between prepare and set, so the commits found are those of set.
    kal_2d_testctl_clear_log();
    ASSERT_EQ(host.set({&frame}), 0);
    // From left to right: the early commit after the first layer, the commit of the display, and
    // the final one, whose argument 1 makes it stall.
    EXPECT_EQ(commitArguments(), (std::vector<std::string>{"0)", "0)", "1)"}));
    /* The same frame again is unchanged: no composition, no commit. */
    ASSERT_EQ(host.prepare({&frame}), 0);
    kal_2d_testctl_clear_log();
    ASSERT_EQ(host.set({&frame}), 0);
    EXPECT_TRUE(commitArguments().empty());
}

/* Frames faster than a millisecond give no rate rather than an infinite
 * one. */
TEST_F(ComposerTest, FpsLogWithoutZeroIntervals) {
    // Has to be set before the composer opens; the last check of the test confirms that the value
    // 8 arrived in the context.
    ASSERT_EQ(property_set("vendor.hwc.debug.dump_compose", "8"), 0);
    openComposer();
    Frame frame;
    composer_host::Layer skipped = layerOf(host.buffer(16, 16), {0, 0, 16, 16});
    // The skip flag sends the frame to GLES, so the rounds contain no 2D work and follow each
    // other quickly.
    skipped.flags = HWC_SKIP_LAYER;
    frame.add(skipped).target(kal_gralloc_testctl_fb_buffer(0));
    frame.contents();
    // With 200 rounds in a row, intervals that round to zero milliseconds are likely, and dividing
    // by one of them would log inf.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(host.prepare({&frame}), 0);
        ASSERT_EQ(host.set({&frame}), 0);
    }
    EXPECT_FALSE(logged("Average FPS: inf"));
    EXPECT_EQ(context()->dumpCompose, 8);
}

} // namespace
} // namespace hwc_test
