/* hwc_prepare: one table of frames -> compositionType, hints and display
 * flags over the classification rules and their edge cases; sequences for
 * the unchanged-frame cache and the hole toggle; bad lists. */
#include <cmath>
#include <functional>

#include "egl_tlm_testctl.h"
#include "gralloc_talmora_handle.h"
#include "kal_2d_testctl.h"
#include "hwc_fixture.h"
#include "kal_gralloc_testctl.h"
#include "kal_testctl.h"
#include "tlm_log_testctl.h"
#include "tlm_sync_testctl.h"

namespace hwc_test {
namespace {

using composer_host::dimLayer;
using composer_host::Frame;
using composer_host::Layer;
using composer_host::layerOf;

// Short names keep the rows of the case table readable; F and O are the two values prepare is
// expected to write into compositionType.
constexpr int F = HWC_FRAMEBUFFER;
constexpr int O = HWC_OVERLAY;
constexpr uint32_t CLEAR = HWC_HINT_CLEAR_FB;

/* A raw handle of the other allocator (bufferhal): valid to its owner, not a
 * KAL allocator handle. */
const native_handle_t *bufferhalHandle() {
    // The function-local static is built on the first call and keeps its address, so the case
    // table may store the pointer during static initialisation and the layer stays valid for the
    // whole run.
    static gralloc_talmora_handle_t h = [] {
        gralloc_talmora_handle_t g{};
        g.version = GRALLOC_TALMORA_HANDLE_VERSION;
        g.numFds = GRALLOC_TALMORA_HANDLE_NUM_FDS;
        g.numInts = GRALLOC_TALMORA_HANDLE_NUM_INTS;
        g.magic = GRALLOC_TALMORA_HANDLE_MAGIC;
        return g;
    }();
    return reinterpret_cast<const native_handle_t *>(&h);
}

// Rows give the flags in the order GLES, 2D, dim, hole. The comparison is exact, so a display flag
// of 2 would not pass for 1.
struct Flags {
    int32_t hasGLES, has2D, hasDim, hasHole;
    bool operator==(const Flags &o) const {
        return hasGLES == o.hasGLES && has2D == o.has2D && hasDim == o.hasDim &&
               hasHole == o.hasHole;
    }
};

// GoogleTest picks this operator up to print both sides of a failed EXPECT_EQ by flag name instead
// of raw bytes.
std::ostream &operator<<(std::ostream &os, const Flags &f) {
    return os << "{GLES " << f.hasGLES << ", 2D " << f.has2D << ", dim " << f.hasDim << ", hole "
              << f.hasHole << "}";
}

/* Builders of a case: the host makes buffers; the frame gets layers and a
 * target. */
using Build = std::function<void(composer_host::Host &, Frame &)>;

// One row of the table. types and hints hold one entry per layer and leave the target out, so
// their length must equal the number of layers the builder adds. features lists the engine
// features switched on before the composer opens.
struct ClassCase {
    const char *label;
    std::vector<uint32_t> features;
    int display; /* 0 primary, 2 virtual */
    Build build;
    std::vector<int> types;
    std::vector<uint32_t> hints;
    Flags flags;
    const char *message; /* logged error, or null */
};

constexpr hwc_rect_t kFull = {0, 0, 1280, 720};
// 100 x 50, the size of the buffer that most builders make, so a layer with this frame and its
// whole buffer as crop is not scaled.
constexpr hwc_rect_t kSmall = {10, 10, 110, 60};

buffer_handle_t fbTarget() {
    return kal_gralloc_testctl_fb_buffer(0);
}

// The returned closure keeps a copy of the layer makers and runs them only inside the test. The
// table is built during static initialisation, when there is no host yet that could create
// buffers.
Build plain(std::vector<std::function<Layer(composer_host::Host &)>> layers) {
    return [layers](composer_host::Host &h, Frame &f) {
        for (const auto &l : layers)
            f.add(l(h));
        f.target(fbTarget());
    };
}

// The plain 2D case: a valid 100 x 50 buffer. With kFull as frame the same buffer is scaled up to
// 1280 x 720.
std::function<Layer(composer_host::Host &)> rgba(hwc_rect_t frame = kSmall) {
    return [frame](composer_host::Host &h) { return layerOf(h.buffer(100, 50), frame); };
}

// Protected usage is what makes this layer a hole in the cases: it stays an overlay even when the
// rest of the frame falls back, and then carries the clear hint.
std::function<Layer(composer_host::Host &)> hole() {
    return [](composer_host::Host &h) {
        return layerOf(h.buffer(100, 50, qxSURF_A8B8G8R8, qxTILING_LINEAR, GRALLOC_USAGE_PROTECTED),
                       kSmall);
    };
}

// A dim layer needs no buffer, so the host is ignored; 128 is its plane alpha.
std::function<Layer(composer_host::Host &)> dim() {
    return [](composer_host::Host &) { return dimLayer(kFull, 128); };
}

// The buffer and frame are those of a plain 2D layer, so the skip flag alone can be the reason for
// a fallback.
std::function<Layer(composer_host::Host &)> skip() {
    return [](composer_host::Host &h) {
        Layer l = layerOf(h.buffer(100, 50), kSmall);
        l.flags = HWC_SKIP_LAYER;
        return l;
    };
}

// The buffer stays 100 x 50, which makes 100 and 50 the largest right and bottom a crop may have.
// The crop is in floats, so half a pixel and NaN can be given as well.
std::function<Layer(composer_host::Host &)> withCrop(hwc_frect_t crop) {
    return [crop](composer_host::Host &h) {
        Layer l = layerOf(h.buffer(100, 50), kSmall);
        l.crop = crop;
        return l;
    };
}

// The frame stays kSmall whatever the buffer size: a 64 x 64 buffer is scaled to 100 x 50. The
// rows vary format and tiling, not the position on screen.
std::function<Layer(composer_host::Host &)> buffer(int w, int h, uint32_t format, uint32_t tiling) {
    return [=](composer_host::Host &host) {
        return layerOf(host.buffer(w, h, format, tiling), kSmall);
    };
}

// Crop and frame are plain and not empty, so the handle itself decides the class of this layer.
std::function<Layer(composer_host::Host &)> handle(const native_handle_t *raw) {
    return [raw](composer_host::Host &) {
        Layer l;
        l.handle = raw;
        l.crop = {0, 0, 10, 10};
        l.frame = kSmall;
        return l;
    };
}

// The single layer would be an overlay with a good target. When it comes out as F, the target is
// the cause, since a target that the 2D path can't use sends the whole frame back to GLES.
Build withTarget(std::function<buffer_handle_t(composer_host::Host &)> target) {
    return [target](composer_host::Host &h, Frame &f) {
        f.add(layerOf(h.buffer(100, 50), kSmall));
        f.target(target(h));
    };
}

// holeAt is the index of the one hole in the list; -1 matches no index, so the frame has none.
Build many(int count, int holeAt) {
    return [=](composer_host::Host &h, Frame &f) {
        for (int i = 0; i < count; ++i)
            f.add(i == holeAt ? hole()(h) : rgba()(h));
        f.target(fbTarget());
    };
}

// The target here is an ordinary buffer of the host, not one of the framebuffer. The output is
// added on request, so the rows can tell a missing output from one with a tiling that isn't
// accepted.
Build virtualDisplay(bool withOutput, uint32_t outputTiling = qxTILING_LINEAR) {
    return [=](composer_host::Host &h, Frame &f) {
        f.add(layerOf(h.buffer(100, 50), kSmall));
        f.target(h.buffer(640, 480));
        if (withOutput)
            f.output(h.buffer(640, 480, qxSURF_A8B8G8R8, outputTiling));
    };
}

// Stands before the table because objects of one source file are initialised in order and the
// table copies the value. Comparisons with NaN are false, so a range check that looks for bad
// edges, such as left < 0, would let it through.
const float kNaN = std::nanf("");

// Two outcomes recur. In a 2D frame the layers are O and the flags start {0, 1}. In a fallback
// they are F and the flags {1, 0}, except that a hole keeps O with CLEAR; a dim layer then no
// longer sets its flag. Limits come in pairs, one row on each side: crop right 100 and 101, 32 and
// 33 layers. YV12 of width 48 has chroma rows of 24 samples and needs feature 91, while width 64
// gives 32 and passes without it.
const ClassCase kCases[] = {
    {"TargetOnly", {}, 0, plain({}), {}, {}, {0, 1, 0, 0}, nullptr},
    {"Two2DLayers", {}, 0, plain({rgba(), rgba(kFull)}), {O, O}, {0, 0}, {0, 1, 0, 0}, nullptr},
    {"SkipAmong2D",
     {},
     0,
     plain({rgba(), skip(), rgba()}),
     {F, F, F},
     {0, 0, 0},
     {1, 0, 0, 0},
     nullptr},
    {"SkipKeepsHoles",
     {},
     0,
     plain({hole(), skip(), rgba()}),
     {O, F, F},
     {CLEAR, 0, 0},
     {1, 0, 0, 1},
     nullptr},
    {"DimWith2D", {}, 0, plain({rgba(), dim()}), {O, O}, {0, 0}, {0, 1, 1, 0}, nullptr},
    {"DimAlone", {}, 0, plain({dim()}), {O}, {0}, {0, 1, 1, 0}, nullptr},
    {"DimInFallback", {}, 0, plain({dim(), skip()}), {F, F}, {0, 0}, {1, 0, 0, 0}, nullptr},
    {"NullHandle", {}, 0, plain({rgba(), handle(nullptr)}), {F, F}, {0, 0}, {1, 0, 0, 0}, nullptr},
    {"BufferhalHandle",
     {},
     0,
     plain({rgba(), handle(bufferhalHandle())}),
     {F, F},
     {0, 0},
     {1, 0, 0, 0},
     "invalid gralloc handle (at "},
    {"CropExactlyTheBuffer",
     {},
     0,
     plain({withCrop({0, 0, 100, 50})}),
     {O},
     {0},
     {0, 1, 0, 0},
     nullptr},
    {"CropOnePixelWider",
     {},
     0,
     plain({withCrop({0, 0, 101, 50})}),
     {F},
     {0},
     {1, 0, 0, 0},
     nullptr},
    {"CropOnePixelTaller",
     {},
     0,
     plain({withCrop({0, 0, 100, 51})}),
     {F},
     {0},
     {1, 0, 0, 0},
     nullptr},
    {"CropLeftNegative",
     {},
     0,
     plain({withCrop({-1, 0, 50, 50})}),
     {F},
     {0},
     {1, 0, 0, 0},
     nullptr},
    {"CropTopNegative",
     {},
     0,
     plain({withCrop({0, -0.5f, 50, 50})}),
     {F},
     {0},
     {1, 0, 0, 0},
     nullptr},
    {"CropEmptyHeight", {}, 0, plain({withCrop({0, 20, 50, 20})}), {F}, {0}, {1, 0, 0, 0}, nullptr},
    {"CropEmptyWidth", {}, 0, plain({withCrop({30, 0, 30, 50})}), {F}, {0}, {1, 0, 0, 0}, nullptr},
    {"CropNaN", {}, 0, plain({withCrop({kNaN, 0, 50, 50})}), {F}, {0}, {1, 0, 0, 0}, nullptr},
    {"YV12Stride48",
     {},
     0,
     plain({buffer(48, 32, qxSURF_YV12, qxTILING_LINEAR)}),
     {F},
     {0},
     {1, 0, 0, 0},
     nullptr},
    {"YV12Stride64",
     {},
     0,
     plain({buffer(64, 32, qxSURF_YV12, qxTILING_LINEAR)}),
     {O},
     {0},
     {0, 1, 0, 0},
     nullptr},
    {"I420Stride48",
     {},
     0,
     plain({buffer(48, 32, qxSURF_I420, qxTILING_LINEAR)}),
     {F},
     {0},
     {1, 0, 0, 0},
     nullptr},
    {"YV12Stride48SeparateStride",
     {91},
     0,
     plain({buffer(48, 32, qxSURF_YV12, qxTILING_LINEAR)}),
     {O},
     {0},
     {0, 1, 0, 0},
     nullptr},
    {"NV12Stride48",
     {},
     0,
     plain({buffer(48, 32, qxSURF_NV12, qxTILING_LINEAR)}),
     {O},
     {0},
     {0, 1, 0, 0},
     nullptr},
    {"TiledLayer",
     {},
     0,
     plain({buffer(64, 64, qxSURF_A8B8G8R8, qxTILING_TILED)}),
     {F},
     {0},
     {1, 0, 0, 0},
     nullptr},
    {"TiledLayerTiledInput",
     {61},
     0,
     plain({buffer(64, 64, qxSURF_A8B8G8R8, qxTILING_TILED)}),
     {O},
     {0},
     {0, 1, 0, 0},
     nullptr},
    {"NoTarget",
     {},
     0,
     withTarget([](composer_host::Host &) { return nullptr; }),
     {F},
     {0},
     {1, 0, 0, 0},
     nullptr},
    {"ForeignTarget",
     {},
     0,
     withTarget([](composer_host::Host &) { return bufferhalHandle(); }),
     {F},
     {0},
     {1, 0, 0, 0},
     nullptr},
    {"TargetWithoutSurface",
     {},
     0,
     withTarget([](composer_host::Host &h) {
         // Same size, format and tiling as a good target; the protected usage is the one
         // difference, and it is enough for a fallback.
         return h.buffer(640, 480, qxSURF_A8B8G8R8, qxTILING_LINEAR, GRALLOC_USAGE_PROTECTED);
     }),
     {F},
     {0},
     {1, 0, 0, 0},
     nullptr},
    {"TiledTarget",
     {},
     0,
     withTarget([](composer_host::Host &h) {
         // Without feature 61 a tiled target is refused; the next row repeats it with the feature
         // on and expects an overlay.
         return h.buffer(640, 480, qxSURF_A8B8G8R8, qxTILING_TILED);
     }),
     {F},
     {0},
     {1, 0, 0, 0},
     nullptr},
    {"TiledTargetTiledInput",
     {61},
     0,
     withTarget([](composer_host::Host &h) {
         // Feature 61 is enabled in this row, which is what turns F into O for the same buffer.
         return h.buffer(640, 480, qxSURF_A8B8G8R8, qxTILING_TILED);
     }),
     {O},
     {0},
     {0, 1, 0, 0},
     nullptr},
    {"SuperTiledTargetTiledInput",
     {61},
     0,
     withTarget([](composer_host::Host &h) {
         // Feature 61 covers tiled but not super tiled surfaces, so this target falls back
         // although the feature is on.
         return h.buffer(640, 480, qxSURF_A8B8G8R8, qxTILING_SUPER_TILED);
     }),
     {F},
     {0},
     {1, 0, 0, 0},
     nullptr},
    {"ThirtyTwoLayers",
     {},
     0,
     many(32, -1),
     std::vector<int>(32, O),
     std::vector<uint32_t>(32, 0),
     {0, 1, 0, 0},
     nullptr},
    {"ThirtyThreeLayers",
     {},
     0,
     many(33, -1),
     std::vector<int>(33, F),
     std::vector<uint32_t>(33, 0),
     {1, 0, 0, 0},
     nullptr},
    {"ThirtyThreeLayersWithHole",
     {},
     0,
     many(33, 5),
     [] {
         // The lists start as a full fallback of 33 layers. Index 5 has to match the holeAt given
         // to many() above, since the hole alone stays an overlay.
         std::vector<int> t(33, F);
         t[5] = O;
         return t;
     }(),
     [] {
         std::vector<uint32_t> h(33, 0);
         // The frame is drawn by GLES, so the hole has to be punched there; the hint goes to the
         // same index 5.
         h[5] = CLEAR;
         return h;
     }(),
     {1, 0, 0, 1},
     nullptr},
    {"VirtualWithOutput", {}, 2, virtualDisplay(true), {O}, {0}, {0, 1, 0, 0}, nullptr},
    {"VirtualWithoutOutput", {}, 2, virtualDisplay(false), {F}, {0}, {1, 0, 0, 0}, nullptr},
    {"VirtualTiledOutput",
     {},
     2,
     virtualDisplay(true, qxTILING_TILED),
     {F},
     {0},
     {1, 0, 0, 0},
     nullptr},
};

class ClassTable : public ComposerTest, public ::testing::WithParamInterface<ClassCase> {};

// Runs one row through a single prepare call and compares what it wrote into the layer list and
// into the display state.
TEST_P(ClassTable, TypesHintsAndFlags) {
    const ClassCase &c = GetParam();
    // Features are set before the composer opens, so that it finds them from the start.
    for (uint32_t f : c.features)
        kal_testctl_set_feature(f, 1);
    openComposer();
    Frame frame;
    c.build(host, frame);
    hwc_display_contents_1_t *contents = frame.contents();
    // The position in the list is the display number. For display 2 the list becomes {null, null,
    // &frame}, so a null entry must be accepted for a display that has no contents.
    std::vector<Frame *> frames(static_cast<size_t>(c.display) + 1, nullptr);
    frames[static_cast<size_t>(c.display)] = &frame;
    ASSERT_EQ(host.prepare(frames), 0);

    std::vector<int> types;
    std::vector<uint32_t> hints;
    // The last entry is the target and is left out. Writing j + 1 < count rather than j < count -
    // 1 avoids unsigned wraparound for a count of 0. With a target alone the loop doesn't run and
    // both lists stay empty, as the TargetOnly row expects.
    for (size_t j = 0; j + 1 < contents->numHwLayers; ++j) {
        types.push_back(contents->hwLayers[j].compositionType);
        hints.push_back(contents->hwLayers[j].hints);
    }
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(hints, c.hints);
    const hwcDisplay *d = display(c.display);
    EXPECT_EQ((Flags{d->hasGLES, d->has2D, d->hasDim, d->hasHole}), c.flags);
    // layerCount excludes the target, unlike numHwLayers: 32 layers and a target give 33 there and
    // 32 here.
    EXPECT_EQ(d->layerCount, static_cast<int32_t>(contents->numHwLayers - 1));
    /* The target keeps its type. */
    EXPECT_EQ(contents->hwLayers[contents->numHwLayers - 1].compositionType,
              HWC_FRAMEBUFFER_TARGET);
    // Rows without a message also check the log: a fallback for crop, tiling or a null handle must
    // not report an invalid handle.
    if (c.message != nullptr) {
        EXPECT_TRUE(logged(c.message)) << logText();
    } else {
        EXPECT_FALSE(logged("invalid gralloc handle")) << logText();
    }
}

// The label becomes the end of the test name, as in TypesHintsAndFlags/DimAlone, so labels must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Composer, ClassTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClassCase> &i) {
                             return std::string(i.param.label);
                         });

// Each step first brings the cache to a known state and then changes one thing, so a has2D of 1
// can be put down to that change.
TEST_F(ComposerTest, UnchangedFrameIsNotComposedUntilTheProducerDraws) {
    openComposer();
    buffer_handle_t a = host.buffer(100, 50);
    Frame frame;
    frame.add(layerOf(a, kSmall)).add(dimLayer(kFull, 40)).target(fbTarget());
    frame.contents();
    ASSERT_EQ(host.prepare({&frame}), 0);
    EXPECT_EQ(display(0)->has2D, 1);
    EXPECT_EQ(display(0)->geometryChanged, 1); /* the cache was empty */
    ASSERT_EQ(host.prepare({&frame}), 0);
    // An unchanged frame clears has2D but the layers keep their overlay type, so the framework
    // doesn't start to draw them itself.
    EXPECT_EQ(display(0)->has2D, 0);
    EXPECT_EQ(display(0)->geometryChanged, 0);
    EXPECT_EQ(frame.layer(0).compositionType, HWC_OVERLAY);
    // The handle, crop and frame stay the same; what prepare can notice is that the buffer has
    // been written again.
    kal_gralloc_testctl_touch(a);
    ASSERT_EQ(host.prepare({&frame}), 0);
    EXPECT_EQ(display(0)->has2D, 1);
    /* Any compared field counts: plane alpha of the dim layer. */
    ASSERT_EQ(host.prepare({&frame}), 0);
    EXPECT_EQ(display(0)->has2D, 0);
    // A step from 40 to 41 is enough. The prepare just before gave has2D 0, so nothing else was
    // pending.
    frame.layer(1).planeAlpha = 41;
    ASSERT_EQ(host.prepare({&frame}), 0);
    EXPECT_EQ(display(0)->has2D, 1);
    /* The framework's geometry flag forces composition. */
    frame.built()->flags = HWC_GEOMETRY_CHANGED;
    // Alpha 41 is in the cache by now, so without the flag this frame would count as unchanged.
    ASSERT_EQ(host.prepare({&frame}), 0);
    EXPECT_EQ(display(0)->has2D, 1);
    /* Another buffer with the same counter is a change too. */
    frame.built()->flags = 0;
    // The geometry flag has been cleared again, which leaves the new handle as the reason for
    // composing.
    frame.layer(0).handle = host.buffer(100, 50);
    ASSERT_EQ(host.prepare({&frame}), 0);
    EXPECT_EQ(display(0)->has2D, 1);
}

// composed holds the expected has2D of successive prepare calls; its length is also the number of
// frames the test runs.
struct ToggleCase {
    const char *label;
    uint32_t flags;
    std::vector<int32_t> composed;
};

class HoleToggle : public ComposerTest, public ::testing::WithParamInterface<ToggleCase> {};

// Prepares the same hole-only frame repeatedly. With the geometry flag the result alternates 1, 0,
// 1, 0. Without it the first frame is composed because the cache is empty, and the rest are
// unchanged. The toggle moves in prepare, as set is not called here.
TEST_P(HoleToggle, EveryOtherHoleOnlyFrameIsComposed) {
    openComposer();
    Frame frame;
    frame.add(hole()(host)).target(fbTarget()).flags(GetParam().flags);
    frame.contents();
    std::vector<int32_t> composed;
    for (size_t i = 0; i < GetParam().composed.size(); ++i) {
        ASSERT_EQ(host.prepare({&frame}), 0);
        composed.push_back(display(0)->has2D);
        EXPECT_EQ(frame.layer(0).compositionType, HWC_OVERLAY);
        // No clear hint here, unlike a hole in a GLES frame: nothing in this frame is drawn by the
        // framework.
        EXPECT_EQ(frame.layer(0).hints, 0u);
    }
    EXPECT_EQ(composed, GetParam().composed);
}

// The third frame separates the two rows: the toggle would allow composing it again, but an
// unchanged frame isn't composed.
INSTANTIATE_TEST_SUITE_P(
    Composer, HoleToggle,
    ::testing::Values(ToggleCase{"GeometryChanged", HWC_GEOMETRY_CHANGED, {1, 0, 1, 0}},
                      ToggleCase{"Unchanged", 0, {1, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<ToggleCase> &i) { return std::string(i.param.label); });

// After one hole-only frame the toggle is 1, so a second one would be dropped. The mixed frame
// sets it back to 0, and the next hole-only frame is composed as if it were the first.
TEST_F(ComposerTest, A2DLayerResetsTheHoleToggle) {
    openComposer();
    Frame holes;
    holes.add(hole()(host)).target(fbTarget()).flags(HWC_GEOMETRY_CHANGED);
    Frame mixed;
    mixed.add(hole()(host)).add(rgba()(host)).target(fbTarget());
    ASSERT_EQ(host.prepare({&holes}), 0);
    EXPECT_EQ(display(0)->holeToggle, 1);
    ASSERT_EQ(host.prepare({&mixed}), 0);
    EXPECT_EQ(display(0)->holeToggle, 0);
    ASSERT_EQ(host.prepare({&holes}), 0);
    EXPECT_EQ(display(0)->has2D, 1);
}

/* More displays than the table holds: the first three are prepared, the
 * rest never touched (ASan checks the table bounds). */
TEST_F(ComposerTest, MoreThanThreeDisplaysAreClamped) {
    openComposer();
    Frame frames[5];
    std::vector<Frame *> list;
    for (Frame &f : frames) {
        // Target and output are both given because display 2 needs an output to be composed in 2D;
        // without one it would fall back and look like the frames that were left out.
        f.add(rgba()(host)).target(host.buffer(64, 64)).output(host.buffer(64, 64));
        f.contents();
        list.push_back(&f);
    }
    ASSERT_EQ(host.prepare(list), 0);
    EXPECT_EQ(context()->displayCount, 3u);
    EXPECT_EQ(frames[2].layer(0).compositionType, HWC_OVERLAY);
    // The frames have the same make-up as frames[2]. Had they been prepared, they would have
    // become overlays too.
    EXPECT_EQ(frames[3].layer(0).compositionType, HWC_FRAMEBUFFER);
    EXPECT_EQ(frames[4].layer(0).compositionType, HWC_FRAMEBUFFER);
    EXPECT_EQ(host.set(list), 0);
}

TEST_F(ComposerTest, MissingVirtualDisplayIsCreatedByPrepare) {
    openComposer();
    // Puts the context into the state before a virtual display exists. The state is freed with the
    // engine's allocator, and pointer and count are reset with it, so that closing doesn't free it
    // twice.
    qxoOS_Free(nullptr, context()->displays[2]);
    context()->displays[2] = nullptr;
    context()->displayCount = 2;
    // Drops what was logged while opening, so the message checked below must come from prepare.
    tlm_log_reset();
    Frame frames[4];
    std::vector<Frame *> list;
    for (Frame &f : frames)
        list.push_back(&f.target(host.buffer(64, 64)));
    ASSERT_EQ(host.prepare(list), 0);
    EXPECT_EQ(context()->displayCount, 3u);
    ASSERT_NE(display(2), nullptr);
    EXPECT_TRUE(logged("Virtual display @2 initialized.\n"));
    // With the three displays in place, a direct call answers -22, which is -EINVAL on Linux.
    EXPECT_EQ(hwcDetectVirtualDisplays(context(), 3), -22);
}

/* Contents with no layer at all: no target to read, nothing before the
 * layer array touched. */
TEST_F(ComposerTest, ContentsWithoutLayers) {
    openComposer();
    // The block has room for the header but for no layer, so a read of hwLayers[0], or of the
    // index numHwLayers - 1, leaves the allocation and shows up under ASan.
    auto *c = static_cast<hwc_display_contents_1_t *>(calloc(1, sizeof(hwc_display_contents_1_t)));
    // 7 is a marker and not a descriptor opened here; set must leave it as it is when there is no
    // layer.
    c->retireFenceFd = 7;
    c->flags = HWC_GEOMETRY_CHANGED;
    c->numHwLayers = 0;
    hwc_display_contents_1_t *list[1] = {c};
    // Calls the device directly, since the list is built by hand and not by a Frame.
    hwc_composer_device_1_t *dev = host.device();
    ASSERT_EQ(dev->prepare(dev, 1, list), 0);
    EXPECT_EQ(display(0)->has2D, 1);
    EXPECT_EQ(display(0)->layerCount, 0);
    EXPECT_EQ(dev->set(dev, 1, list), 0);
    EXPECT_EQ(c->retireFenceFd, 7);
    EXPECT_EQ(c->flags, static_cast<uint32_t>(HWC_GEOMETRY_CHANGED));
    EXPECT_EQ(c->numHwLayers, 0u);
    free(c);
    // A count of 0 and a null list both have to succeed without doing anything to a display.
    EXPECT_EQ(dev->prepare(dev, 0, list), 0);
    EXPECT_EQ(dev->prepare(dev, 1, nullptr), 0);
}

/* set on a frame the framework composes: the target's fence is waited for
 * and closed, fences of GLES layers stay the framework's, the retire fence
 * is -1. */
TEST_F(ComposerTest, SetOfAGlesFrameEndsItsFences) {
    openComposer();
    Frame frame;
    Layer glesLayer = skip()(host);
    // This fence is not signalled in the test. The wait count of 1 below shows that set waited for
    // the target's fence alone.
    glesLayer.acquireFence = tlm_sync_fence_create();
    frame.add(glesLayer).target(fbTarget(), tlm_sync_fence_create());
    hwc_display_contents_1_t *c = frame.contents();
    // Saved now, because set replaces the field with -1 and the wait record has to be compared
    // with the old number.
    const int targetFence = c->hwLayers[1].acquireFenceFd;
    tlm_sync_fence_signal_later(targetFence, 20);
    ASSERT_EQ(host.prepare({&frame}), 0);
    ASSERT_EQ(display(0)->has2D, 0);
    EXPECT_EQ(host.set({&frame}), 0);
    EXPECT_EQ(c->hwLayers[1].acquireFenceFd, -1);
    EXPECT_EQ(c->hwLayers[1].releaseFenceFd, -1);
    EXPECT_EQ(c->retireFenceFd, -1);
    EXPECT_EQ(c->hwLayers[0].acquireFenceFd, glesLayer.acquireFence);
    ASSERT_EQ(tlm_sync_wait_count(), 1u);
    tlm_sync_wait_record w{};
    ASSERT_EQ(tlm_sync_wait_get(0, &w), 0);
    EXPECT_EQ(w.fd, targetFence);
    // A timeout of -1 waits without limit, so the target's fence must be signalled sooner or later
    // or set would not return.
    EXPECT_EQ(w.timeout, -1);
    EXPECT_EQ(w.result, 0);
    // set left this descriptor to the framework, whose part the test plays, so it has to close it.
    close(glesLayer.acquireFence);
}

/* A frame prepared for 2D composition: the layer's fence is consumed, the
 * frame composed into the framebuffer's next buffer, committed and posted. */
TEST_F(ComposerTest, SetOfA2DFrameComposesAndPosts) {
    openComposer();
    Frame frame;
    Layer l = rgba()(host);
    l.acquireFence = tlm_sync_fence_create();
    // Signalled beforehand, so the wait in set ends at once.
    tlm_sync_fence_signal(l.acquireFence);
    frame.add(l).target(fbTarget());
    frame.contents();
    ASSERT_EQ(host.prepare({&frame}), 0);
    ASSERT_EQ(display(0)->has2D, 1);
    // The frame names buffer 0 as its target, but composition goes into buffer 1, and that is the
    // one to be posted.
    const buffer_handle_t next = kal_gralloc_testctl_fb_buffer(1);
    EXPECT_EQ(host.set({&frame}), 0);
    EXPECT_EQ(frame.layer(0).acquireFenceFd, -1);
    EXPECT_EQ(tlm_sync_wait_count(), 1u);
    EXPECT_EQ(tlm_egl_testctl_render_buffer_calls(), 1u);
    ASSERT_EQ(tlm_egl_testctl_post_count(), 1u);
    EXPECT_EQ(tlm_egl_testctl_posted(0), next);
    EXPECT_EQ(kal_gralloc_testctl_posted(0), next);
    EXPECT_FALSE(logged("Compose failed")) << logText();
    /* One commit after the display, one stalling commit at the end. */
    EXPECT_GE(kal_2d_testctl_calls("qxoHAL_Commit"), 2u);
}

} // namespace
} // namespace hwc_test
