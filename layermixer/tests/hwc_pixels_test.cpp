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

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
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

/* Straight colours (a8r8g8b8 words) premultiplied by their alpha. */
Pixels premultiplied(const Pixels &p) {
    Pixels out = p;
    for (uint32_t &c : out.argb) {
        const uint32_t a = c >> 24;
        const auto scale = [a](uint32_t v) { return (v * a + 127) / 255; };
        c = a << 24 | scale((c >> 16) & 0xFF) << 16 | scale((c >> 8) & 0xFF) << 8 | scale(c & 0xFF);
    }
    return out;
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
        return r.layer.blending == HWC_BLENDING_NONE ||
               (r.layer.blending == HWC_BLENDING_PREMULT && j == 0);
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
        /* Coverage layers hold straight colours: pixman takes them
         * premultiplied. */
        const bool coverage = r.layer.blending == HWC_BLENDING_COVERAGE;
        Pixels straight;
        if (coverage)
            straight = premultiplied(*r.pixels);
        pixman_image_t *src = image(coverage ? straight : *r.pixels);
        pixman_transform_t t = layerTransform(r.layer, r.pixels->width, r.pixels->height);
        pixman_image_set_transform(src, &t);
        pixman_image_set_filter(src, r.bilinear ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST,
                                nullptr, 0);
        if (r.bilinear)
            pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
        const bool premult = r.layer.blending == HWC_BLENDING_PREMULT;
        const bool opaque = r.layer.blending == HWC_BLENDING_NONE || (premult && j == 0);
        pixman_image_t *mask = nullptr;
        if ((premult || coverage) && r.layer.planeAlpha != 255) {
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
 * compared where they are opaque (their translucent pixels have no settled
 * reference). */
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

/* Random frames of 2 to 8 layers as a composer client posts them: opaque
 * RGBX and RGBA layers, premultiplied and coverage layers with and without
 * plane alpha, dim layers, every transform, crops and frames partly off
 * screen; each frame against pixman. Coverage layers carry whole rows of
 * alpha 0 and 255 besides random alpha, so a layer drawn without its pixel
 * alpha shows. Blends within 2 (the engine rounds the pixel alpha and the
 * plane alpha products one at a time), with dim layers within 3 (the dim
 * fold rounds once more). */
class RandomFrames : public PixelTest, public ::testing::WithParamInterface<uint32_t> {
  protected:
    std::vector<RefLayer> frame(uint32_t seed, std::deque<Pixels> *store, int *tolerance) {
        std::mt19937 rng(seed);
        const auto pick = [&](int lo, int hi) {
            return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1));
        };
        std::vector<RefLayer> refs;
        const int n = pick(2, 8);
        *tolerance = 0;
        for (int j = 0; j < n; ++j) {
            Layer l;
            const int fw = pick(40, 260), fh = pick(30, kHeight - 10);
            l.frame.left = pick(-30, kWidth - 30);
            l.frame.top = pick(-30, kHeight - 20);
            l.frame.right = l.frame.left + fw;
            l.frame.bottom = l.frame.top + fh;
            if (j > 0 && rng() % 6 == 0) {
                refs.push_back(
                    {composer_host::dimLayer(l.frame, static_cast<uint8_t>(pick(1, 255))), nullptr,
                     false});
                *tolerance = 3;
                continue;
            }
            l.transform = static_cast<uint32_t>(rng() % 8);
            const bool quarter = (l.transform & 4) != 0;
            const int cw = quarter ? fh : fw, ch = quarter ? fw : fh;
            const int bw = cw + pick(0, 10), bh = ch + pick(0, 10);
            const float cl = static_cast<float>(pick(0, bw - cw));
            const float ct = static_cast<float>(pick(0, bh - ch));
            l.crop = {cl, ct, cl + cw, ct + ch};
            const int kind = pick(0, 3); /* 0 RGBX, 1 opaque RGBA, 2 premultiplied, 3 coverage */
            if (kind == 0) {
                store->push_back(pattern(bw, bh, seed * 64 + static_cast<uint32_t>(j), false));
                l.handle = host.buffer(bw, bh, qxSURF_X8B8G8R8);
                /* The X byte holds garbage that must not count as alpha. */
                Pixels garbage = store->back();
                for (uint32_t &c : garbage.argb)
                    c = (c & 0x00FFFFFFu) | (rng() % 256) << 24;
                writeBuffer(l.handle, garbage);
            } else if (kind == 3) {
                Pixels p = pattern(bw, bh, seed * 64 + static_cast<uint32_t>(j), false);
                for (int y = 0; y < bh; ++y) {
                    const int row = y % 4; /* 0: alpha 0, 1: alpha 255, else random */
                    for (int x = 0; x < bw; ++x) {
                        uint32_t &c = p.argb[static_cast<size_t>(y) * bw + x];
                        const uint32_t a = row == 0 ? 0 : row == 1 ? 255 : rng() % 256;
                        c = (c & 0x00FFFFFFu) | a << 24;
                    }
                }
                store->push_back(p);
                l.handle = layerBuffer(store->back());
                l.blending = HWC_BLENDING_COVERAGE;
                *tolerance = std::max(*tolerance, 2);
            } else {
                store->push_back(pattern(bw, bh, seed * 64 + static_cast<uint32_t>(j), kind == 2));
                l.handle = layerBuffer(store->back());
                if (kind == 2) {
                    l.blending = HWC_BLENDING_PREMULT;
                    *tolerance = std::max(*tolerance, 1);
                }
            }
            if (l.blending != HWC_BLENDING_NONE && rng() % 2 == 0) {
                l.planeAlpha = static_cast<uint8_t>(pick(0, 254));
                *tolerance = std::max(*tolerance, 2);
            }
            refs.push_back({l, &store->back(), false});
        }
        return refs;
    }
};

TEST_P(RandomFrames, SameAsPixman) {
    for (uint32_t i = 0; i < 25; ++i) {
        const uint32_t seed = GetParam() * 25 + i + 1;
        std::deque<Pixels> store;
        int tolerance = 0;
        std::vector<RefLayer> refs = frame(seed, &store, &tolerance);
        /* Each frame starts from the old pixels. */
        writeBuffer(kal_gralloc_testctl_fb_buffer(0), old);
        writeBuffer(kal_gralloc_testctl_fb_buffer(1), old);
        Frame f;
        for (const RefLayer &r : refs)
            f.add(r.layer);
        f.target(kal_gralloc_testctl_fb_buffer(0));
        f.contents();
        ASSERT_EQ(host.prepare({&f}), 0);
        ASSERT_EQ(display(0)->hasGLES, 0) << "seed " << seed;
        ASSERT_EQ(host.set({&f}), 0);
        ASSERT_FALSE(logged("Compose failed")) << logText();
        ASSERT_EQ(tlm_egl_testctl_post_count(), i + 1);
        const Pixels got = readBuffer(tlm_egl_testctl_posted(i));
        const Pixels want = reference(old, refs);
        int at = 0;
        const int worst = maxDifference(got, want, &at);
        EXPECT_LE(worst, tolerance)
            << "seed " << seed << " at (" << at % kWidth << ", " << at / kWidth << "): got "
            << std::hex << got.argb[at] << " want " << want.argb[at];
    }
}

INSTANTIATE_TEST_SUITE_P(Composer, RandomFrames, ::testing::Range(0u, 8u));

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

/* Engine feature sets (libKAL feature numbers) of multi-source blits. */
struct EngineCase {
    const char *label;
    std::vector<uint32_t> features;
};

const uint32_t kEngineFeatures[] = {68, 75, 122, 130, 142, 199};

/* Random scenes composed on an engine with multi-source blits give exactly
 * the pixels of single-blit composition, and pixman's within the
 * tolerances above. */
class MultiSourcePixels : public PixelTest, public ::testing::WithParamInterface<EngineCase> {
  protected:
    /* The engine's features outlive the stand-ins' resets: the next case
     * in this process gets the engine without them again. */
    void TearDown() override {
        PixelTest::TearDown();
        for (uint32_t f : kEngineFeatures)
            kal_testctl_set_feature(f, 0);
    }

    /* Reopens the composer on an engine with features; the framebuffer
     * holds the old pixels again. */
    void reopen(const std::vector<uint32_t> &features) {
        ASSERT_EQ(host.close(), 0);
        for (uint32_t f : kEngineFeatures)
            kal_testctl_set_feature(f, 0);
        for (uint32_t f : features)
            kal_testctl_set_feature(f, 1);
        ASSERT_EQ(host.open(), 0);
        writeBuffer(kal_gralloc_testctl_fb_buffer(0), old);
        writeBuffer(kal_gralloc_testctl_fb_buffer(1), old);
    }

    Pixels composeOn(const std::vector<uint32_t> &features, std::vector<RefLayer> &refs) {
        reopen(features);
        Frame frame;
        for (const RefLayer &r : refs)
            frame.add(r.layer);
        frame.target(kal_gralloc_testctl_fb_buffer(0));
        frame.contents();
        EXPECT_EQ(host.prepare({&frame}), 0);
        EXPECT_EQ(host.set({&frame}), 0);
        EXPECT_FALSE(logged("Failed in")) << logText();
        return readBuffer(tlm_egl_testctl_posted(tlm_egl_testctl_post_count() - 1));
    }

    /* A random scene: translucent and opaque layers at random crops,
     * transforms and places, some grey NV12 layers or dim layers. */
    std::vector<RefLayer> scene(uint32_t seed, std::deque<Pixels> *store, int *tolerance) {
        std::mt19937 rng(seed);
        const auto pick = [&](int lo, int hi) {
            return lo + static_cast<int>(rng() % (hi - lo + 1));
        };
        std::vector<RefLayer> refs;
        const int n = pick(2, 6);
        const bool dims = rng() % 3 == 0;
        *tolerance = 1;
        for (int j = 0; j < n; ++j) {
            Layer l;
            const int fw = pick(110, 250), fh = pick(70, kHeight - 20);
            l.frame.left = pick(-20, kWidth - 60);
            l.frame.top = pick(-20, kHeight - 40);
            l.frame.right = l.frame.left + fw;
            l.frame.bottom = l.frame.top + fh;
            if (dims && j > 0 && rng() % 3 == 0) {
                refs.push_back(
                    {composer_host::dimLayer(l.frame, static_cast<uint8_t>(pick(20, 240))), nullptr,
                     false});
                *tolerance = 2;
                continue;
            }
            l.transform = static_cast<uint32_t>(rng() % 8);
            const bool quarter = (l.transform & 4) != 0;
            /* Some layers twice enlarged: multi-source blits take them on
             * engines that scale. */
            const bool scaled = !dims && rng() % 6 == 0;
            const int cw = (quarter ? fh : fw) / (scaled ? 2 : 1);
            const int ch = (quarter ? fw : fh) / (scaled ? 2 : 1);
            if (scaled) {
                /* On screen: clipping a scaled frame rounds its source
                 * edges, which pixman's reference does not model. */
                l.frame.left = pick(0, kWidth - fw);
                l.frame.top = pick(0, kHeight - fh);
                l.frame.right = l.frame.left + (quarter ? ch : cw) * 2;
                l.frame.bottom = l.frame.top + (quarter ? cw : ch) * 2;
                *tolerance = std::max(*tolerance, 8);
            }
            const int bw = cw + pick(0, 12), bh = ch + pick(0, 6);
            const float cl = static_cast<float>(pick(0, bw - cw));
            const float ct = static_cast<float>(pick(0, bh - ch));
            l.crop = {cl, ct, cl + cw, ct + ch};
            const bool yuv = !dims && !scaled && rng() % 5 == 0;
            const bool alpha = j > 0 && !yuv && !scaled && rng() % 2 == 0;
            store->push_back(scaled ? gradient(bw, bh)
                                    : pattern(bw, bh, seed * 16 + static_cast<uint32_t>(j), alpha));
            Pixels &p = store->back();
            if (yuv) {
                /* Grey: exact in RGB after OpenCV's conversion (within 2). */
                l.handle = host.buffer(bw, bh, qxSURF_NV12);
                int32_t stride = 0;
                unsigned char *m = memoryOf(l.handle, &stride);
                const int32_t chroma = ((bh + 1) / 2);
                for (int y = 0; y < bh; ++y)
                    for (int x = 0; x < bw; ++x) {
                        const int luma = 16 + static_cast<int>(rng() % 220);
                        m[static_cast<size_t>(y) * stride + x] = static_cast<unsigned char>(luma);
                        const int v =
                            std::min(255, static_cast<int>(std::lround(1.164 * (luma - 16))));
                        p.argb[static_cast<size_t>(y) * bw + x] =
                            0xFF000000u | static_cast<uint32_t>(v) * 0x010101u;
                    }
                std::memset(m + static_cast<size_t>(stride) * bh, 128,
                            static_cast<size_t>(stride) * chroma);
                *tolerance = std::max(*tolerance, 2);
            } else {
                l.handle = layerBuffer(p);
            }
            if (alpha) {
                l.blending = HWC_BLENDING_PREMULT;
                if (rng() % 2 == 0)
                    l.planeAlpha = static_cast<uint8_t>(pick(60, 254));
            }
            refs.push_back({l, &p, false});
        }
        return refs;
    }
};

struct SeedPictures {
    bool made = false;
    Pixels single, pixman;
};

SeedPictures &picturesOf(uint32_t seed) {
    static std::map<uint32_t, SeedPictures> pictures;
    return pictures[seed];
}

TEST_P(MultiSourcePixels, SameAsSingleBlitsAndPixman) {
    const EngineCase &c = GetParam();
    uint64_t multiBlits = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        std::deque<Pixels> store;
        int tolerance = 0;
        bool dims = false;
        std::vector<RefLayer> refs = scene(seed, &store, &tolerance);
        for (const RefLayer &r : refs)
            dims = dims || r.pixels == nullptr;
        const uint64_t failedBefore = kal_2d_testctl_failed_operations();
        /* Single-blit composition and pixman's picture of a seed's scene
         * are the same for every engine: made once per seed in a process
         * that runs several engine cases. */
        SeedPictures &pictures = picturesOf(seed);
        if (!pictures.made) {
            pictures.single = composeOn({}, refs);
            EXPECT_EQ(kal_2d_testctl_calls("qxo2D_MultiSourceBlit"), 0u);
            pictures.pixman = reference(old, refs);
            pictures.made = !HasFailure();
        }
        const Pixels &single = pictures.single;
        kal_2d_testctl_reset();
        const Pixels multi = composeOn(c.features, refs);
        multiBlits += kal_2d_testctl_calls("qxo2D_MultiSourceBlit");
        EXPECT_EQ(kal_2d_testctl_failed_operations(), failedBefore) << "seed " << seed;
        kal_2d_testctl_reset();
        int at = 0;
        const int fromSingle = maxDifference(multi, single, &at);
        /* A dim layer that breaks a group is drawn as a translucent fill
         * where single-blit composition folds it into the layers below:
         * the two roundings part by up to 3 over blended layers. */
        EXPECT_LE(fromSingle, dims ? 3 : 0)
            << "seed " << seed << " at (" << at % kWidth << ", " << at / kWidth << "): multi "
            << std::hex << multi.argb[at] << " single " << single.argb[at];
        const int fromPixman = maxDifference(multi, pictures.pixman, &at);
        EXPECT_LE(fromPixman, tolerance + 1)
            << "seed " << seed << " at (" << at % kWidth << ", " << at / kWidth << ")";
    }
    EXPECT_GT(multiBlits, 0u);
}

/* A source mirrored both ways on an engine without source mirrors: one
 * rectangle for all sources would keep only the vertical mirror (the
 * turned target), so such a layer is drawn alone and its pixels stay
 * right. Bottom-up surfaces with transform 1 are mirrored both ways. */
TEST_F(MultiSourcePixels, BothMirrorsWithoutSourceMirrorDrawnAlone) {
    std::deque<Pixels> store;
    std::vector<RefLayer> refs;
    for (int j = 0; j < 2; ++j) {
        store.push_back(pattern(200, 150, 40 + j, j > 0));
        Pixels &p = store.back();
        /* Bottom-up: memory row 0 holds the image's last row. */
        Pixels flipped = p;
        for (int y = 0; y < 150; ++y)
            std::memcpy(&flipped.argb[static_cast<size_t>(y) * 200],
                        &p.argb[static_cast<size_t>(149 - y) * 200], 200 * 4);
        Layer l = layerOf(layerBuffer(flipped), {40, 30, 240, 180});
        qxoSURF_SetOrientation(reinterpret_cast<qxoSURF>(kal(l.handle)->surface), 1);
        l.transform = HWC_TRANSFORM_FLIP_H;
        if (j > 0)
            l.blending = HWC_BLENDING_PREMULT;
        refs.push_back({l, &p, false});
    }
    const Pixels single = composeOn({}, refs);
    kal_2d_testctl_reset();
    const Pixels multi = composeOn({68}, refs);
    EXPECT_EQ(display(0)->layers[0].mirrorH + display(0)->layers[0].mirrorV, 2);
    EXPECT_EQ(kal_2d_testctl_calls("qxo2D_MultiSourceBlit"), 0u);
    int at = 0;
    EXPECT_EQ(maxDifference(multi, single, &at), 0);
    EXPECT_LE(maxDifference(multi, reference(old, refs), &at), 1)
        << "at (" << at % kWidth << ", " << at / kWidth << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Composer, MultiSourcePixels,
    ::testing::Values(EngineCase{"FourSources", {68}}, EngineCase{"EightMirrored", {68, 75}},
                      EngineCase{"ByteAlignedOrigins", {68, 75, 199}},
                      EngineCase{"SourceRotation", {68, 130}},
                      EngineCase{"SourceOffsets", {68, 142}}, EngineCase{"Scaling", {122}},
                      EngineCase{"OffsetsAlone", {142}}),
    [](const ::testing::TestParamInfo<EngineCase> &i) { return std::string(i.param.label); });

} // namespace
} // namespace hwc_test
