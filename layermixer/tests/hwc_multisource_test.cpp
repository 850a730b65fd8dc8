/* Multi-source collection: the engine calls of its edge cases (golden call
 * streams of one shared area), the plane addresses of re-based sources and
 * failing multi-source blits. */
#include <cstring>
#include <string>
#include <vector>

#include <cutils/properties.h>

#include "egl_tlm_testctl.h"
#include "hwc_compose.h"
#include "hwc_fixture.h"
#include "kal_2d_testctl.h"
#include "kal_gralloc_testctl.h"
#include "kal_testctl.h"

namespace hwc_test {
namespace {

using composer_host::Frame;
using composer_host::Layer;
using composer_host::layerOf;

constexpr int kWidth = 320, kHeight = 200;

/* The drawing calls of the engine log (state reads and surface calls left
 * out), each line as logged. */
std::vector<std::string> drawCalls() {
    static const char *const kNames[] = {
        "qxo2D_MultiSourceBlit(", "qxo2D_Blit(",
        "qxo2D_FilterBlitEx2(",   "qxo2D_SetGenericTarget(",
        "qxo2D_StretchBlit(",     "qxo2D_SetSourceGlobalColorAdvanced(",
        "qxo2D_Clear(",           "qxo2D_SetGenericSource("};
    std::vector<std::string> calls;
    for (size_t i = 0; i < kal_2d_testctl_log_count(); ++i) {
        char line[512];
        if (kal_2d_testctl_log_line(i, line, sizeof line) < 0)
            continue;
        for (const char *name : kNames)
            if (std::strncmp(line, name, std::strlen(name)) == 0)
                calls.emplace_back(line);
    }
    return calls;
}

size_t countOf(const std::vector<std::string> &calls, const std::string &prefix) {
    size_t n = 0;
    for (const std::string &c : calls)
        n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
}

std::string joined(const std::vector<std::string> &calls) {
    std::string t;
    for (const std::string &c : calls)
        t += c + "\n";
    return t;
}

class MultiSourceTest : public ComposerTest {
  protected:
    /* Opens the composer on an engine with the libKAL features given. */
    void openWith(const std::vector<uint32_t> &features) {
        kal_gralloc_testctl_set_framebuffer(kWidth, kHeight, 1, 60.0f, 160.0f, 160.0f);
        for (uint32_t f : {61u, 68u, 75u, 122u, 130u, 142u, 199u})
            kal_testctl_set_feature(f, 0);
        for (uint32_t f : features)
            kal_testctl_set_feature(f, 1);
        openComposer();
        ASSERT_TRUE(context()->multiSourceBlit);
    }

    /* A layer of a w x h buffer of format and tiling showing crop at frame. */
    Layer layer(hwc_rect_t frame, hwc_frect_t crop, uint32_t format = qxSURF_A8B8G8R8,
                uint32_t tiling = qxTILING_LINEAR) {
        Layer l = layerOf(host.buffer(static_cast<int>(crop.right) + 8,
                                      static_cast<int>(crop.bottom) + 8, format, tiling),
                          frame);
        l.crop = crop;
        return l;
    }

    Layer translucent(Layer l) {
        l.blending = HWC_BLENDING_PREMULT;
        return l;
    }

    /* Composes layers and returns the drawing calls of the frame. */
    std::vector<std::string> compose(const std::vector<Layer> &layers) {
        Frame frame;
        for (const Layer &l : layers)
            frame.add(l);
        frame.target(kal_gralloc_testctl_fb_buffer(0));
        frame.contents();
        EXPECT_EQ(host.prepare({&frame}), 0);
        kal_2d_testctl_clear_log();
        EXPECT_EQ(host.set({&frame}), 0);
        return drawCalls();
    }
};

const hwc_rect_t kShared = {8, 0, 208, 150};
const hwc_frect_t kCrop = {0, 0, 200, 150};

/* Per-source offsets, four sources: three layers of one area in one blit
 * of mask 0x7. */
TEST_F(MultiSourceTest, ThreeLayersOneBlitOfMask7) {
    openWith({68, 142});
    const std::vector<std::string> calls =
        compose({layer(kShared, kCrop), layer(kShared, kCrop), translucent(layer(kShared, kCrop))});
    EXPECT_EQ(countOf(calls, "qxo2D_MultiSourceBlit(0x7, 1, [8,0,208,150])"), 1u) << joined(calls);
    EXPECT_EQ(countOf(calls, "qxo2D_MultiSourceBlit("), 1u);
    EXPECT_EQ(countOf(calls, "qxo2D_Blit("), 0u);
}

/* One rectangle for all sources, 4-byte target (alignment mask 3), area at
 * x = 8: a crop at x = 4 proposes left margin 0 and is gathered, one at
 * x = 6 proposes 2: the first is flushed and drawn alone, the second too. */
struct CropCase {
    const char *label;
    float secondCropLeft;
    size_t multi, single;
};

class CropMargins : public MultiSourceTest, public ::testing::WithParamInterface<CropCase> {};

TEST_P(CropMargins, GatheredOrDrawnAlone) {
    const CropCase &c = GetParam();
    openWith({68});
    const std::vector<std::string> calls =
        compose({layer(kShared, {4, 0, 204, 150}),
                 translucent(layer(kShared, {c.secondCropLeft, 0, c.secondCropLeft + 200, 150}))});
    EXPECT_EQ(countOf(calls, "qxo2D_MultiSourceBlit(0x3, 1, [0,0,200,150])"), c.multi)
        << joined(calls);
    EXPECT_EQ(countOf(calls, "qxo2D_Blit(1, "), c.single) << joined(calls);
}

INSTANTIATE_TEST_SUITE_P(Composer, CropMargins,
                         ::testing::Values(CropCase{"CropAt4Gathered", 4, 1, 0},
                                           CropCase{"CropAt6Flushed", 6, 0, 2}),
                         [](const ::testing::TestParamInfo<CropCase> &i) {
                             return std::string(i.param.label);
                         });

/* Five layers, four sources at most: a blit of four, then the fifth alone. */
TEST_F(MultiSourceTest, FourThenOne) {
    openWith({68});
    std::vector<Layer> layers = {layer(kShared, kCrop)};
    for (int i = 0; i < 4; ++i)
        layers.push_back(translucent(layer(kShared, kCrop)));
    const std::vector<std::string> calls = compose(layers);
    EXPECT_EQ(countOf(calls, "qxo2D_MultiSourceBlit(0xf, 1, [0,0,200,150])"), 1u) << joined(calls);
    EXPECT_EQ(countOf(calls, "qxo2D_MultiSourceBlit("), 1u);
    EXPECT_EQ(countOf(calls, "qxo2D_Blit(1, [0,0,200,150], [8,0,208,150]"), 1u) << joined(calls);
}

/* One YUV source allowed: the second YUV layer flushes the first, which is
 * drawn alone (a filter blit), and joins the RGB layer above it. */
TEST_F(MultiSourceTest, SecondYuvLayerFlushes) {
    openWith({68, 75});
    ASSERT_EQ(context()->maxYuvSources, 1);
    const hwc_rect_t frame = {0, 0, 200, 150};
    const std::vector<std::string> calls =
        compose({layer(frame, kCrop, qxSURF_NV12), layer(frame, kCrop, qxSURF_NV12),
                 translucent(layer(frame, kCrop))});
    EXPECT_EQ(countOf(calls, "qxo2D_FilterBlitEx2("), 1u) << joined(calls);
    EXPECT_EQ(countOf(calls, "qxo2D_MultiSourceBlit(0x3, 1, [0,0,200,150])"), 1u) << joined(calls);
    EXPECT_EQ(countOf(calls, "qxo2D_MultiSourceBlit("), 1u);
}

/* A dim layer above two gathered layers is not drawn; both entries carry
 * its dim value (alpha 100: 255 - 100 + 1 = 156, colour 255 * 156 >> 8). */
TEST_F(MultiSourceTest, DimValueOnBothEntries) {
    openWith({68, 142});
    const std::vector<std::string> calls =
        compose({layer(kShared, kCrop), translucent(layer(kShared, kCrop)),
                 composer_host::dimLayer(kShared, 100)});
    EXPECT_EQ(countOf(calls, "qxo2D_MultiSourceBlit(0x3, 1, [8,0,208,150])"), 1u) << joined(calls);
    EXPECT_EQ(countOf(calls, "qxo2D_SetSourceGlobalColorAdvanced(0xff9b9b9b)"), 2u)
        << joined(calls);
    EXPECT_EQ(countOf(calls, "qxo2D_Blit("), 0u) << "the dim layer is folded, not filled";
}

/* A vertically mirrored first entry without source mirrors: the target
 * turns with code 5 and the blit rectangle starts at (mL, mB). Tiled
 * sources (alignment 4 x 4) with crops starting at row 1 give mB = 1. */
TEST_F(MultiSourceTest, VerticalMirrorTurnsTheTarget) {
    openWith({68, 61});
    Layer a = layer(kShared, {0, 1, 200, 151}, qxSURF_A8B8G8R8, qxTILING_TILED);
    Layer b = translucent(layer(kShared, {0, 1, 200, 151}, qxSURF_A8B8G8R8, qxTILING_TILED));
    a.transform = b.transform = HWC_TRANSFORM_FLIP_V;
    const std::vector<std::string> calls = compose({a, b});
    /* Re-based target: rows from r.top - mT = 0, columns from r.left - mL
     * = 8, width 200 + mL + mR, height 150 + mT + mB. */
    bool turned = false;
    for (const std::string &c : calls)
        turned = turned || (c.find(", 5, 200, 151)") != std::string::npos &&
                            c.compare(0, 23, "qxo2D_SetGenericTarget(") == 0);
    EXPECT_TRUE(turned) << joined(calls);
    EXPECT_EQ(countOf(calls, "qxo2D_MultiSourceBlit(0x3, 1, [0,1,200,151])"), 1u) << joined(calls);
}

/* Engine log lines whose function is one of names, in order. */
std::vector<std::string> callsOf(const std::vector<std::string> &names) {
    std::vector<std::string> calls;
    for (size_t i = 0; i < kal_2d_testctl_log_count(); ++i) {
        char line[512];
        if (kal_2d_testctl_log_line(i, line, sizeof line) < 0)
            continue;
        for (const std::string &n : names)
            if (std::string(line).rfind(n + "(", 0) == 0)
                calls.emplace_back(line);
    }
    return calls;
}

/* A translucent first entry right above a hole is drawn without blending
 * (the hole's pixels are not the layer's background); the next entry
 * blends. */
TEST_F(MultiSourceTest, FirstEntryAboveAHoleIsOpaque) {
    openWith({68, 142});
    Layer hole = layerOf(
        host.buffer(200, 150, qxSURF_A8B8G8R8, qxTILING_LINEAR, GRALLOC_USAGE_PROTECTED), kShared);
    compose({hole, translucent(layer(kShared, kCrop)), translucent(layer(kShared, kCrop))});
    const std::vector<std::string> calls =
        callsOf({"qxo2D_SetCurrentSourceIndex", "qxo2D_DisableAlphaBlend",
                 "qxo2D_EnableAlphaBlendAdvanced", "qxo2D_MultiSourceBlit"});
    const std::vector<std::string> want = {
        "qxo2D_SetCurrentSourceIndex(0)", "qxo2D_DisableAlphaBlend()",
        "qxo2D_SetCurrentSourceIndex(1)", "qxo2D_EnableAlphaBlendAdvanced(0, 0, 0, 0, 1, 3)",
        "qxo2D_MultiSourceBlit(0x3, 1, [8,0,208,150])"};
    ASSERT_GE(calls.size(), want.size()) << joined(calls);
    EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(want.size()), calls.end()),
              want)
        << joined(calls);
}

/* The composition log of a re-based blit (dumpCompose bit 2). */
TEST_F(MultiSourceTest, ComposeLogOfOneRectangle) {
    openWith({68});
    ASSERT_EQ(property_set("vendor.hwc.debug.dump_compose", "4"), 0);
    compose({layer(kShared, {4, 0, 204, 150}), translucent(layer(kShared, {4, 0, 204, 150}))});
    EXPECT_TRUE(logged(" Try multi-source between [0],[1]")) << logText();
    EXPECT_TRUE(logged("  MULTI-SOURCE: eigenRect[0,0,0,0] blitRect[0,0,200,150]"));
    EXPECT_TRUE(logged("   ClipRect[8,0,208,150] rot=0,dx=8,dy=0: target=0x"));
    EXPECT_TRUE(logged("   layer[0]: dim=255,rot=0,mirror=0,0 dx=4,dy=0: addr=0x"));
}

/* A failing multi-source blit logs the step's name; the frame is still
 * posted. */
struct FailCase {
    const char *label;
    std::vector<uint32_t> features;
    const char *message;
};

class FailingMultiSource : public MultiSourceTest,
                           public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailingMultiSource, LogsTheFunctionAndPosts) {
    const FailCase &c = GetParam();
    openWith(c.features);
    kal_2d_testctl_fail_call("qxo2D_MultiSourceBlit", 1, qxSTATUS_OUT_OF_MEMORY, 0);
    compose({layer(kShared, kCrop), translucent(layer(kShared, kCrop))});
    EXPECT_TRUE(logged(std::string("Failed in ") + c.message +
                       ": status=" + std::to_string(qxSTATUS_OUT_OF_MEMORY)))
        << logText();
    EXPECT_TRUE(logged("Failed in hwcComposeK2D"));
    EXPECT_TRUE(logged("Compose failed"));
    EXPECT_EQ(tlm_egl_testctl_post_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Composer, FailingMultiSource,
    ::testing::Values(FailCase{"PerSourceRects", {68, 142}, "_MultiSourceBlit2"},
                      FailCase{"OneRect", {68}, "_MultiSourceBlit"}),
    [](const ::testing::TestParamInfo<FailCase> &i) { return std::string(i.param.label); });

/* Plane addresses of a re-based source, row by row (hand-worked: a0 =
 * 0x10000, a1 = 0x20000, a2 = 0x30000, strides 256, 256 and 128). */
struct PlaneCase {
    const char *label;
    uint32_t format, tiling, bpp;
    int32_t x0, y0;
    uint32_t want[3];
};

class PlaneAddresses : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(PlaneAddresses, RebasedByTheTable) {
    const PlaneCase &c = GetParam();
    hwcLayerState S;
    std::memset(&S, 0, sizeof S);
    S.addresses[0] = 0x10000, S.addresses[1] = 0x20000, S.addresses[2] = 0x30000;
    S.strides[0] = 256, S.strides[1] = c.format == qxSURF_YV12 ? 128 : 256, S.strides[2] = 128;
    S.format = c.format;
    S.tiling = c.tiling;
    S.bytesPerPixel = c.bpp;
    S.yuv = c.format >= qxSURF_YUY2 && c.format <= qxSURF_NV61;
    uint32_t got[3];
    hwcRebasedPlanes(S, c.x0, c.y0, got);
    const size_t planes = c.want[2] != 0 ? 3 : c.want[1] != 0 ? 2 : 1;
    for (size_t p = 0; p < planes; ++p)
        EXPECT_EQ(got[p], c.want[p]) << "plane " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Composer, PlaneAddresses,
    ::testing::Values(
        /* 0x10000 + 256 * 3 + 4 * 5 */
        PlaneCase{"Linear", qxSURF_A8B8G8R8, qxTILING_LINEAR, 4, 5, 3, {0x10314, 0, 0}},
        /* + 4 * 4 * 8 */
        PlaneCase{"Tiled", qxSURF_A8B8G8R8, qxTILING_TILED, 4, 8, 4, {0x10480, 0, 0}},
        /* 256 * 64 + 4 * 64 * 64 */
        PlaneCase{"SuperTiled", qxSURF_A8B8G8R8, qxTILING_SUPER_TILED, 4, 64, 64, {0x18000, 0, 0}},
        /* (256 * 8) / 2 + 4 * 4 * 4 on both buffers */
        PlaneCase{"TiledSplit", qxSURF_A8B8G8R8, 18, 4, 4, 8, {0x10440, 0x20440, 0}},
        /* (256 * 128) / 2 + 4 * 64 * 64 */
        PlaneCase{"SuperTiledSplit", qxSURF_A8B8G8R8, 20, 4, 64, 128, {0x18000, 0x28000, 0}},
        /* 256 * 2 + 2 * 6 */
        PlaneCase{"Packed", qxSURF_YUY2, qxTILING_LINEAR, 2, 6, 2, {0x1020C, 0, 0}},
        /* luma 256 * 3 + 64; chroma (256 * 3) / 2 + 64: the half row truncates */
        PlaneCase{"Nv12", qxSURF_NV12, qxTILING_LINEAR, 1, 64, 3, {0x10340, 0x201C0, 0}},
        /* negative origin: (256 * -3) / 2 = -384 toward zero */
        PlaneCase{"Nv21Negative", qxSURF_NV21, qxTILING_LINEAR, 1, -2, -3, {0xFCFE, 0x1FE7E, 0}},
        /* 4:2:2: chroma 256 * 3 + 64 */
        PlaneCase{"Nv16", qxSURF_NV16, qxTILING_LINEAR, 1, 64, 3, {0x10340, 0x20340, 0}},
        /* chroma (128 * 3) / 2 + 64 / 2 on both */
        PlaneCase{"Yv12", qxSURF_YV12, qxTILING_LINEAR, 1, 64, 3, {0x10340, 0x200E0, 0x300E0}}),
    [](const ::testing::TestParamInfo<PlaneCase> &i) { return std::string(i.param.label); });

} // namespace
} // namespace hwc_test
