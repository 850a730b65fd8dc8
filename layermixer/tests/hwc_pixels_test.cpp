/* Composed frames checked pixel by pixel: the posted buffer against a
 * reference that pixman composes from the same layer list.
 *
 * Layers and targets are RGBA buffers (KAL A8B8G8R8) holding premultiplied
 * colours. The display shows colour only, so red, green and blue are
 * compared. Copies, fills and rotations must be exact; blends within 1 per
 * channel (the engine and pixman round products of 8-bit values
 * differently); YUV layers within 2 of OpenCV's BT.601 conversion (its
 * fixed-point coefficients); scaled layers, drawn on gradients of at most 4
 * levels per pixel, within 8 (the engine's nearest sample may be one source
 * pixel away from pixman's, whose sample points are pixel centres); filtered
 * scaling within 3 of pixman's bilinear filter with clamped edges. */
#include <pixman.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "egl_tlm_testctl.h"
#include "hwc_fixture.h"
#include "kal_2d_testctl.h"
#include "kal_gralloc_testctl.h"
#include "kal_testctl.h"
#include "tlm_sync_testctl.h"

namespace hwc_test {
namespace {

using composer_host::Frame;
using composer_host::Layer;
using composer_host::layerOf;

constexpr int kWidth = 320, kHeight = 200;

/* Premultiplied a8r8g8b8 words, as pixman holds them. */
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
    uint32_t at(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
};

const kal_gralloc_handle_t *kal(buffer_handle_t b) {
    return reinterpret_cast<const kal_gralloc_handle_t *>(b);
}

unsigned char *memoryOf(buffer_handle_t b, int32_t *stride) {
    qxoSURF s = reinterpret_cast<qxoSURF>(kal(b)->surface);
    void *memory[3] = {};
    qxoSURF_Lock(s, nullptr, memory);
    qxoSURF_Unlock(s, memory[0]);
    qxoSURF_GetAlignedSize(s, nullptr, nullptr, stride);
    return static_cast<unsigned char *>(memory[0]);
}

/* Writes pixels (a8r8g8b8 words) into an A8B8G8R8 buffer. */
void writeBuffer(buffer_handle_t b, const Pixels &p) {
    int32_t stride = 0;
    unsigned char *m = memoryOf(b, &stride);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint32_t c = p.at(x, y);
            unsigned char *q = m + static_cast<size_t>(y) * stride + 4 * x;
            q[0] = (c >> 16) & 0xFF, q[1] = (c >> 8) & 0xFF, q[2] = c & 0xFF, q[3] = c >> 24;
        }
}

Pixels readBuffer(buffer_handle_t b) {
    Pixels p;
    p.width = kal(b)->width;
    p.height = kal(b)->height;
    p.argb.resize(static_cast<size_t>(p.width) * p.height);
    int32_t stride = 0;
    const unsigned char *m = memoryOf(b, &stride);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const unsigned char *q = m + static_cast<size_t>(y) * stride + 4 * x;
            p.argb[static_cast<size_t>(y) * p.width + x] =
                static_cast<uint32_t>(q[3]) << 24 | q[0] << 16 | q[1] << 8 | q[2];
        }
    return p;
}

/* Random premultiplied pixels; opaque ones when alpha is false. */
Pixels pattern(int w, int h, uint32_t seed, bool alpha) {
    std::mt19937 rng(seed);
    Pixels p;
    p.width = w;
    p.height = h;
    for (int i = 0; i < w * h; ++i) {
        const uint32_t a = alpha ? rng() % 256 : 255;
        const uint32_t r = a ? rng() % (a + 1) : 0, g = a ? rng() % (a + 1) : 0,
                       b = a ? rng() % (a + 1) : 0;
        p.argb.push_back(a << 24 | r << 16 | g << 8 | b);
    }
    return p;
}

pixman_image_t *image(Pixels &p) {
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, p.width, p.height, p.argb.data(), p.width * 4);
}

/* The pixman transform that maps destination pixels of a layer's frame to
 * its buffer: HWC transforms flip H (1), flip V (2), rotate 90 (4), applied
 * in that order, then the translation and scale of crop onto frame. */
pixman_transform_t layerTransform(const Layer &l, int bw, int bh) {
    const double fw = l.frame.right - l.frame.left, fh = l.frame.bottom - l.frame.top;
    const bool quarter = (l.transform & 4) != 0;
    const double cw = l.crop.right - l.crop.left, ch = l.crop.bottom - l.crop.top;
    /* Destination (u, v) in [0, fw) x [0, fh) → normalised (s, t) of the crop. */
    pixman_f_transform_t f;
    pixman_f_transform_init_identity(&f);
    pixman_f_transform_translate(&f, nullptr, -l.frame.left, -l.frame.top);
    /* Undo rotation: the frame holds the crop turned 90° clockwise. */
    if (quarter) {
        pixman_f_transform_scale(&f, nullptr, 1.0 / fw, 1.0 / fh);
        /* (s, t) of the rotated image → unrotated: s' = t, t' = 1 - s. */
        pixman_f_transform_t r = {{{0, 1, 0}, {-1, 0, 1}, {0, 0, 1}}};
        pixman_f_transform_multiply(&f, &r, &f);
    } else {
        pixman_f_transform_scale(&f, nullptr, 1.0 / fw, 1.0 / fh);
    }
    if (l.transform & 1) {
        pixman_f_transform_t m = {{{-1, 0, 1}, {0, 1, 0}, {0, 0, 1}}};
        pixman_f_transform_multiply(&f, &m, &f);
    }
    if (l.transform & 2) {
        pixman_f_transform_t m = {{{1, 0, 0}, {0, -1, 1}, {0, 0, 1}}};
        pixman_f_transform_multiply(&f, &m, &f);
    }
    pixman_f_transform_scale(&f, nullptr, cw, ch);
    pixman_f_transform_translate(&f, nullptr, l.crop.left, l.crop.top);
    (void)bw;
    (void)bh;
    pixman_transform_t t;
    pixman_transform_from_pixman_f_transform(&t, &f);
    return t;
}

/* Composes the reference: wormholes black, then every layer in order. */
struct RefLayer {
    Layer layer;
    Pixels *pixels; /* null: dim layer */
    bool hole;
    bool bilinear = false; /* filtered scaling, edges clamped */
};

Pixels reference(const Pixels &old, std::vector<RefLayer> &layers) {
    Pixels out = old;
    pixman_image_t *dst = image(out);
    /* A pixel is cleared when no layer covers it or when its lowest layer
     * is translucent; a hole keeps the old pixel. Opaque: no blending, the
     * bottom layer, opaque dims and holes. */
    const auto opaque = [&](size_t j) {
        const RefLayer &r = layers[j];
        if (r.hole)
            return true;
        if (r.pixels == nullptr)
            return r.layer.planeAlpha == 255;
        return r.layer.blending != HWC_BLENDING_PREMULT || j == 0;
    };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            size_t lowest = layers.size();
            for (size_t j = 0; j < layers.size() && lowest == layers.size(); ++j) {
                const hwc_rect_t &f = layers[j].layer.frame;
                if (x >= f.left && x < f.right && y >= f.top && y < f.bottom)
                    lowest = j;
            }
            if (lowest == layers.size() || !opaque(lowest))
                out.argb[static_cast<size_t>(y) * kWidth + x] = 0;
        }
    }
    for (size_t j = 0; j < layers.size(); ++j) {
        const RefLayer &r = layers[j];
        const hwc_rect_t &f = r.layer.frame;
        const int fw = f.right - f.left, fh = f.bottom - f.top;
        if (r.hole)
            continue;
        if (r.pixels == nullptr) {
            const pixman_color_t dim = {0, 0, 0, static_cast<uint16_t>(r.layer.planeAlpha * 257)};
            pixman_image_t *solid = pixman_image_create_solid_fill(&dim);
            pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, dst, 0, 0, 0, 0, f.left, f.top,
                                     fw, fh);
            pixman_image_unref(solid);
            continue;
        }
        pixman_image_t *src = image(*r.pixels);
        pixman_transform_t t = layerTransform(r.layer, r.pixels->width, r.pixels->height);
        pixman_image_set_transform(src, &t);
        pixman_image_set_filter(src, r.bilinear ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST,
                                nullptr, 0);
        if (r.bilinear)
            pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
        const bool premult = r.layer.blending == HWC_BLENDING_PREMULT;
        const bool opaque = !premult || j == 0;
        pixman_image_t *mask = nullptr;
        if (premult && r.layer.planeAlpha != 255) {
            const pixman_color_t a = {0, 0, 0, static_cast<uint16_t>(r.layer.planeAlpha * 257)};
            mask = pixman_image_create_solid_fill(&a);
        }
        /* Whole frame: pixman's transform maps destination pixels of the
         * frame to the buffer. */
        pixman_image_composite32(opaque ? PIXMAN_OP_SRC : PIXMAN_OP_OVER, src, mask, dst, f.left,
                                 f.top, 0, 0, f.left, f.top, fw, fh);
        if (mask != nullptr)
            pixman_image_unref(mask);
        pixman_image_unref(src);
    }
    pixman_image_unref(dst);
    return out;
}

/* Largest colour difference over the screen and where it is. */
int maxDifference(const Pixels &a, const Pixels &b, int *at) {
    int worst = 0;
    for (size_t i = 0; i < a.argb.size(); ++i) {
        for (int shift : {16, 8, 0}) {
            const int d = std::abs(static_cast<int>((a.argb[i] >> shift) & 0xFF) -
                                   static_cast<int>((b.argb[i] >> shift) & 0xFF));
            if (d > worst) {
                worst = d;
                *at = static_cast<int>(i);
            }
        }
    }
    return worst;
}

class PixelTest : public ComposerTest {
  protected:
    void SetUp() override {
        ComposerTest::SetUp();
        kal_gralloc_testctl_set_framebuffer(kWidth, kHeight, 1, 60.0f, 160.0f, 160.0f);
        openComposer();
        /* Both framebuffer buffers start with a pattern: old pixels. */
        old = pattern(kWidth, kHeight, 99, false);
        writeBuffer(kal_gralloc_testctl_fb_buffer(0), old);
        writeBuffer(kal_gralloc_testctl_fb_buffer(1), old);
    }

    buffer_handle_t layerBuffer(Pixels &p) {
        buffer_handle_t b = host.buffer(p.width, p.height);
        writeBuffer(b, p);
        return b;
    }

    /* Prepares and sets the frame of refs; returns the posted buffer. */
    Pixels compose(std::vector<RefLayer> &refs) {
        Frame frame;
        for (const RefLayer &r : refs)
            frame.add(r.layer);
        frame.target(kal_gralloc_testctl_fb_buffer(0));
        frame.contents();
        EXPECT_EQ(host.prepare({&frame}), 0);
        EXPECT_EQ(display(0)->has2D, 1);
        EXPECT_EQ(host.set({&frame}), 0);
        EXPECT_FALSE(logged("Compose failed")) << logText();
        EXPECT_EQ(tlm_egl_testctl_post_count(), 1u);
        return readBuffer(tlm_egl_testctl_posted(0));
    }

    void expectClose(std::vector<RefLayer> &refs, int tolerance) {
        const Pixels got = compose(refs);
        const Pixels want = reference(old, refs);
        int at = 0;
        const int worst = maxDifference(got, want, &at);
        EXPECT_LE(worst, tolerance) << "at (" << at % kWidth << ", " << at / kWidth << "): got "
                                    << std::hex << got.argb[at] << " want " << want.argb[at];
    }

    Pixels old;
};

TEST_F(PixelTest, OpaqueFullScreenLayerIsCopied) {
    Pixels p = pattern(kWidth, kHeight, 1, false);
    std::vector<RefLayer> refs = {{layerOf(layerBuffer(p), {0, 0, kWidth, kHeight}), &p, false}};
    expectClose(refs, 0);
}

TEST_F(PixelTest, OverlappingPremultipliedLayersWithPlaneAlpha) {
    Pixels bottom = pattern(200, 150, 2, false);
    Pixels middle = pattern(120, 100, 3, true);
    Pixels top = pattern(90, 60, 4, true);
    Layer l0 = layerOf(layerBuffer(bottom), {10, 10, 210, 160});
    Layer l1 = layerOf(layerBuffer(middle), {150, 60, 270, 160});
    l1.blending = HWC_BLENDING_PREMULT;
    Layer l2 = layerOf(layerBuffer(top), {100, 120, 190, 180});
    l2.blending = HWC_BLENDING_PREMULT;
    l2.planeAlpha = 150;
    std::vector<RefLayer> refs = {{l0, &bottom, false}, {l1, &middle, false}, {l2, &top, false}};
    expectClose(refs, 1);
}

TEST_F(PixelTest, DimAndHoleLayers) {
    Pixels bottom = pattern(kWidth, 120, 5, false);
    Layer l0 = layerOf(layerBuffer(bottom), {0, 0, kWidth, 120});
    Layer hole =
        layerOf(host.buffer(60, 60, qxSURF_A8B8G8R8, qxTILING_LINEAR, GRALLOC_USAGE_PROTECTED),
                {200, 130, 260, 190});
    Layer dim = composer_host::dimLayer({40, 20, 300, 100}, 100);
    Layer dim2 = composer_host::dimLayer({0, 60, 140, 110}, 200);
    std::vector<RefLayer> refs = {
        {l0, &bottom, false}, {hole, nullptr, true}, {dim, nullptr, false}, {dim2, nullptr, false}};
    expectClose(refs, 1);
}

TEST_F(PixelTest, LayerPartlyOffScreen) {
    Pixels p = pattern(100, 80, 6, false);
    std::vector<RefLayer> refs = {
        {layerOf(layerBuffer(p), {-10, -20, 90, 60}), &p, false},
        {layerOf(layerBuffer(p), {kWidth - 50, kHeight - 30, kWidth + 50, kHeight + 50}), &p,
         false}};
    expectClose(refs, 0);
}

/* Transform, surface orientation and whether the layer is YUV (drawn by
 * the filter blit, which realises rotations by turning the target). */
class TransformPixels : public PixelTest,
                        public ::testing::WithParamInterface<std::tuple<uint32_t, bool, bool>> {};

TEST_P(TransformPixels, RotationsAndMirrorsAreExact) {
    const uint32_t transform = std::get<0>(GetParam());
    const bool bottomUp = std::get<1>(GetParam());
    const bool yuv = std::get<2>(GetParam());
    Pixels p = pattern(64, 40, 7, false);
    buffer_handle_t b;
    int tolerance = 0;
    if (yuv) {
        /* Grey NV12: Y only matters, chroma neutral, so every pixel is an
         * exact grey the reference can hold. */
        b = host.buffer(64, 40, qxSURF_NV12);
        int32_t stride = 0;
        unsigned char *m = memoryOf(b, &stride);
        std::vector<unsigned char> y(64 * 40);
        std::mt19937 rng(5);
        for (unsigned char &v : y)
            v = static_cast<unsigned char>(16 + rng() % 220);
        std::memcpy(m, y.data(), y.size());
        std::memset(m + y.size(), 128, y.size() / 2);
        cv::Mat rgb;
        std::vector<unsigned char> all(y);
        all.resize(y.size() * 3 / 2, 128);
        cv::cvtColor(cv::Mat(60, 64, CV_8UC1, all.data()), rgb, cv::COLOR_YUV2RGB_NV12);
        for (int i = 0; i < 64 * 40; ++i) {
            const cv::Vec3b v = rgb.at<cv::Vec3b>(i / 64, i % 64);
            p.argb[i] = 0xFF000000u | v[0] << 16 | v[1] << 8 | v[2];
        }
        tolerance = 2;
    } else {
        b = host.buffer(64, 40);
        writeBuffer(b, p);
    }
    if (bottomUp) {
        /* Row 0 of memory holds the image's last row. */
        int32_t stride = 0;
        unsigned char *m = memoryOf(b, &stride);
        const int rows = 40; /* the luma plane; grey chroma is the same either way */
        std::vector<unsigned char> copy(m, m + static_cast<size_t>(stride) * rows);
        for (int y = 0; y < rows; ++y)
            std::memcpy(m + static_cast<size_t>(y) * stride,
                        copy.data() + static_cast<size_t>(rows - 1 - y) * stride,
                        static_cast<size_t>(stride));
        qxoSURF_SetOrientation(reinterpret_cast<qxoSURF>(kal(b)->surface), 1);
    }
    Layer l = layerOf(b, {30, 20, 0, 0});
    l.crop = {4, 2, 60, 38}; /* 56 x 36 */
    const bool quarter = (transform & 4) != 0;
    l.frame.right = l.frame.left + (quarter ? 36 : 56);
    l.frame.bottom = l.frame.top + (quarter ? 56 : 36);
    l.transform = transform;
    std::vector<RefLayer> refs = {{l, &p, false}};
    expectClose(refs, tolerance);
    EXPECT_EQ(display(0)->layers[0].bottomUp, bottomUp ? 1 : 0);
    EXPECT_EQ(kal_2d_testctl_calls("qxo2D_FilterBlitEx2"), yuv ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Composer, TransformPixels,
                         ::testing::Combine(::testing::Range(0u, 8u), ::testing::Bool(),
                                            ::testing::Bool()));

TEST_F(PixelTest, LateFenceShowsTheFinalPixels) {
    Pixels first = pattern(100, 100, 8, false);
    Pixels final = pattern(100, 100, 9, false);
    buffer_handle_t b = layerBuffer(first);
    Layer l = layerOf(b, {50, 50, 150, 150});
    l.acquireFence = tlm_sync_fence_create();
    const int fence = dup(l.acquireFence);
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeBuffer(b, final);
        tlm_sync_fence_signal(fence);
        close(fence);
    });
    std::vector<RefLayer> refs = {{l, &final, false}};
    const Pixels got = compose(refs);
    producer.join();
    const Pixels want = reference(old, refs);
    int at = 0;
    EXPECT_EQ(maxDifference(got, want, &at), 0);
}

/* A gradient of slope 3 across and 2 down, opaque. */
Pixels gradient(int w, int h) {
    Pixels p;
    p.width = w;
    p.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.argb.push_back(0xFF000000u | static_cast<uint32_t>((3 * x) % 256) << 16 |
                             static_cast<uint32_t>((2 * y) % 256) << 8 |
                             static_cast<uint32_t>((x + y) % 256));
    return p;
}

struct ScaleCase {
    const char *label;
    int bw, bh;
    hwc_rect_t frame;
    bool filter; /* vendor.hwc.stretch.filter set: bilinear filter blits */
};

class ScalePixels : public PixelTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ScalePixels, StretchedLayersWithinTolerance) {
    const ScaleCase &c = GetParam();
    Pixels p = gradient(c.bw, c.bh);
    context()->stretchFilter = c.filter;
    std::vector<RefLayer> refs = {{layerOf(layerBuffer(p), c.frame), &p, false, c.filter}};
    expectClose(refs, c.filter ? 3 : 8);
    EXPECT_EQ(kal_2d_testctl_calls("qxo2D_FilterBlitEx2") > 0, c.filter);
}

INSTANTIATE_TEST_SUITE_P(
    Composer, ScalePixels,
    ::testing::Values(ScaleCase{"HalfSize", 80, 60, {10, 10, 50, 40}, false},
                      ScaleCase{"DoubleSize", 40, 30, {10, 10, 90, 70}, false},
                      ScaleCase{"FilteredHalf", 80, 60, {10, 10, 50, 40}, true},
                      ScaleCase{"FilteredDouble", 40, 30, {10, 10, 90, 70}, true}),
    [](const ::testing::TestParamInfo<ScaleCase> &i) { return std::string(i.param.label); });

struct YuvCase {
    const char *label;
    uint32_t format;
    int code; /* OpenCV conversion */
};

class YuvPixels : public PixelTest, public ::testing::WithParamInterface<YuvCase> {};

TEST_P(YuvPixels, ConvertedLikeOpenCV) {
    const YuvCase &c = GetParam();
    constexpr int w = 64, h = 32;
    /* Planes laid out as OpenCV reads them: Y, then the chroma (the
     * surface's layout for this width is the same). */
    std::mt19937 rng(11);
    std::vector<unsigned char> yuv(w * h * 3 / 2);
    for (unsigned char &v : yuv)
        v = static_cast<unsigned char>(16 + rng() % 220);
    buffer_handle_t b = host.buffer(w, h, c.format);
    int32_t stride = 0;
    unsigned char *m = memoryOf(b, &stride);
    ASSERT_EQ(stride, w);
    std::memcpy(m, yuv.data(), yuv.size());
    cv::Mat rgb;
    cv::cvtColor(cv::Mat(h * 3 / 2, w, CV_8UC1, yuv.data()), rgb, c.code);
    Pixels p;
    p.width = w;
    p.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec3b v = rgb.at<cv::Vec3b>(y, x);
            p.argb.push_back(0xFF000000u | v[0] << 16 | v[1] << 8 | v[2]);
        }
    std::vector<RefLayer> refs = {{layerOf(b, {20, 30, 20 + w, 30 + h}), &p, false}};
    expectClose(refs, 2);
}

INSTANTIATE_TEST_SUITE_P(Composer, YuvPixels,
                         ::testing::Values(YuvCase{"NV12", qxSURF_NV12, cv::COLOR_YUV2RGB_NV12},
                                           YuvCase{"NV21", qxSURF_NV21, cv::COLOR_YUV2RGB_NV21},
                                           YuvCase{"YV12", qxSURF_YV12, cv::COLOR_YUV2RGB_YV12},
                                           YuvCase{"I420", qxSURF_I420, cv::COLOR_YUV2RGB_I420}),
                         [](const ::testing::TestParamInfo<YuvCase> &i) {
                             return std::string(i.param.label);
                         });

/* COVERAGE layers hold colours that are not premultiplied; they are
 * compared where they are opaque (the design leaves the rest open). */
TEST_F(PixelTest, CoverageLayerWhereOpaque) {
    Pixels bottom = pattern(kWidth, kHeight, 13, false);
    Pixels top = pattern(80, 60, 14, false);
    for (size_t i = 0; i < top.argb.size(); i += 3)
        top.argb[i] = (top.argb[i] & 0x00FFFFFFu) | 0x40000000u; /* some translucent */
    Layer l1 = layerOf(layerBuffer(top), {100, 50, 180, 110});
    l1.blending = HWC_BLENDING_COVERAGE;
    std::vector<RefLayer> refs = {
        {layerOf(layerBuffer(bottom), {0, 0, kWidth, kHeight}), &bottom, false}, {l1, &top, false}};
    const Pixels got = compose(refs);
    int compared = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            const uint32_t src = top.at(x, y);
            if ((src >> 24) != 0xFF)
                continue;
            EXPECT_EQ(got.at(100 + x, 50 + y) & 0xFFFFFFu, src & 0xFFFFFFu) << x << "," << y;
            ++compared;
        }
    EXPECT_GT(compared, 2000);
    EXPECT_EQ(got.at(0, 0) & 0xFFFFFFu, bottom.at(0, 0) & 0xFFFFFFu);
    EXPECT_TRUE(logged("COVERAGE alpha blending..."));
}

/* A virtual display composes into its output buffer. */
TEST_F(PixelTest, VirtualDisplayOutput) {
    Pixels p = pattern(100, 60, 12, false);
    buffer_handle_t out = host.buffer(kWidth, kHeight);
    writeBuffer(out, old);
    Frame frame;
    frame.add(layerOf(layerBuffer(p), {30, 40, 130, 100}))
        .target(host.buffer(kWidth, kHeight))
        .output(out);
    frame.contents();
    ASSERT_EQ(host.prepare({nullptr, nullptr, &frame}), 0);
    ASSERT_EQ(host.set({nullptr, nullptr, &frame}), 0);
    std::vector<RefLayer> refs = {{layerOf(nullptr, {30, 40, 130, 100}), &p, false}};
    refs[0].layer.crop = {0, 0, 100, 60};
    int at = 0;
    EXPECT_EQ(maxDifference(readBuffer(out), reference(old, refs), &at), 0);
    EXPECT_EQ(tlm_egl_testctl_post_count(), 0u);
}

} // namespace
} // namespace hwc_test
