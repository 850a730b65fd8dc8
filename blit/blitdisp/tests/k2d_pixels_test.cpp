// Passes run by the driver stand-in, judged by OpenCV: copies, rotations
// and flips, RGB reorders and YUV sources.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "k2d_test_util.h"

namespace {

cv::Mat randomImage(int w, int h, int type, uint64_t seed, int lo = 0, int hi = 256) {
    cv::Mat m(h, w, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

struct RotCase {
    const char *name;
    uint32_t srcRot, dstRot;
    int cvCode; // cv::rotate code, or 10 + cv::flip code, or -1 for a copy
};

const RotCase kRot[] = {
    {"copy", 0, 0, -1},
    {"dst 90", 0, K2D_ROTATION_90, cv::ROTATE_90_CLOCKWISE},
    {"dst 270", 0, K2D_ROTATION_270, cv::ROTATE_90_COUNTERCLOCKWISE},
    {"dst 180", 0, K2D_ROTATION_180, cv::ROTATE_180},
    {"src 90", K2D_ROTATION_90, 0, cv::ROTATE_90_COUNTERCLOCKWISE},
    {"src 270", K2D_ROTATION_270, 0, cv::ROTATE_90_CLOCKWISE},
    {"src 180", K2D_ROTATION_180, 0, cv::ROTATE_180},
    {"flip h", 0, K2D_FLIP_H, 11},
    {"flip v", K2D_FLIP_V, 0, 10},
};

class K2dPixels : public K2d {};

// Odd-sized sub-rectangles at odd offsets, both ways round.
TEST_F(K2dPixels, RotationsAndFlipsEqualOpenCV) {
    const int sw = 37, sh = 29;
    const cv::Rect sr(3, 5, 17, 13);
    for (const RotCase &c : kRot) {
        SCOPED_TRACE(c.name);
        Surf src(sw, sh, CV_8UC4);
        randomImage(sw, sh, CV_8UC4, 7).copyTo(src.mat);
        Surf dst(41, 33, CV_8UC4);
        dst.mat.setTo(cv::Scalar::all(0xEE));
        cv::Mat want;
        cv::Mat sub = src.mat(sr).clone();
        if (c.cvCode < 0)
            want = sub;
        else if (c.cvCode >= 10)
            cv::flip(sub, want, c.cvCode - 10);
        else
            cv::rotate(sub, want, c.cvCode);
        cv::Rect dr(5, 7, want.cols, want.rows);
        k2d_surface s = surface(K2D_RGBA8888, src.buf.pa(), sw, sh, sr.x, sr.y, sr.x + sr.width,
                                sr.y + sr.height);
        s.rotation = c.srcRot;
        k2d_surface d = surface(K2D_RGBA8888, dst.buf.pa(), 41, 33, dr.x, dr.y, dr.x + dr.width,
                                dr.y + dr.height);
        d.rotation = c.dstRot;
        ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
        EXPECT_EQ(cv::norm(dst.mat(dr), want, cv::NORM_INF), 0.0);
        cv::Mat outside = dst.mat.clone();
        outside(dr).setTo(cv::Scalar::all(0xEE));
        EXPECT_EQ(cv::countNonZero(outside.reshape(1) != 0xEE), 0);
    }
}

struct ReorderCase {
    uint32_t dstFormat;
    int dstType;
    int cvCode; // from RGBA
    int tolerance;
};

// 16-bit results are compared field by field within one step of the field.
void expectRgb565(const cv::Mat &got, const cv::Mat &want) {
    for (int y = 0; y < got.rows; y++)
        for (int x = 0; x < got.cols; x++) {
            uint16_t g = got.at<uint16_t>(y, x), w = want.at<uint16_t>(y, x);
            ASSERT_LE(std::abs((g >> 11) - (w >> 11)), 1) << x << "," << y;
            ASSERT_LE(std::abs(((g >> 5) & 63) - ((w >> 5) & 63)), 1) << x << "," << y;
            ASSERT_LE(std::abs((g & 31) - (w & 31)), 1) << x << "," << y;
        }
}

TEST_F(K2dPixels, RgbReordersEqualCvtColor) {
    const ReorderCase cases[] = {
        {K2D_BGRA8888, CV_8UC4, cv::COLOR_RGBA2BGRA, 0},
        {K2D_RGBX8888, CV_8UC4, -1, 0},
        {K2D_RGB888, CV_8UC3, cv::COLOR_RGBA2RGB, 0},
        {K2D_BGR888, CV_8UC3, cv::COLOR_RGBA2BGR, 0},
        {K2D_RGB565, CV_8UC2, cv::COLOR_RGBA2BGR565, 1},
        {K2D_BGR565, CV_8UC2, cv::COLOR_BGRA2BGR565, 1},
    };
    const int w = 31, hh = 9;
    for (const ReorderCase &c : cases) {
        SCOPED_TRACE(c.dstFormat);
        Surf src(w, hh, CV_8UC4);
        randomImage(w, hh, CV_8UC4, 11).copyTo(src.mat);
        // 24-bit rows are padded to an even byte count by the unit.
        int dstStride = (c.dstType == CV_8UC3) ? 32 : w;
        Surf dst(dstStride, hh, c.dstType);
        k2d_surface s = surface(K2D_RGBA8888, src.buf.pa(), w, hh, 0, 0, w, hh);
        k2d_surface d = surface(c.dstFormat, dst.buf.pa(), dstStride, hh, 0, 0, w, hh);
        ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
        cv::Mat got = dst.mat(cv::Rect(0, 0, w, hh));
        cv::Mat want;
        if (c.cvCode < 0) {
            want = src.mat.clone();
            want.reshape(1, hh * w).col(3).setTo(cv::Scalar(255));
            // The X byte carries no data: compare colour only.
            cv::Mat g3, w3;
            cv::cvtColor(got, g3, cv::COLOR_RGBA2RGB);
            cv::cvtColor(want, w3, cv::COLOR_RGBA2RGB);
            EXPECT_EQ(cv::norm(g3, w3, cv::NORM_INF), 0.0);
            continue;
        }
        cv::cvtColor(src.mat, want, c.cvCode);
        if (c.dstType == CV_8UC2) {
            cv::Mat g16(hh, w, CV_16UC1, got.data, got.step),
                w16(hh, w, CV_16UC1, want.data, want.step);
            expectRgb565(g16, w16);
        } else {
            EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
        }
    }
}

TEST_F(K2dPixels, Rgb565SourceExpandsWithinOneStep) {
    const int w = 20, hh = 6;
    Surf src(w, hh, CV_8UC2);
    randomImage(w, hh, CV_8UC2, 5).copyTo(src.mat);
    Surf dst(w, hh, CV_8UC4);
    k2d_surface s = surface(K2D_RGB565, src.buf.pa(), w, hh, 0, 0, w, hh);
    k2d_surface d = surface(K2D_RGBA8888, dst.buf.pa(), w, hh, 0, 0, w, hh);
    ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
    cv::Mat want;
    cv::cvtColor(src.mat, want, cv::COLOR_BGR5652RGBA);
    // OpenCV shifts the fields up without replicating their top bits.
    EXPECT_LE(cv::norm(dst.mat, want, cv::NORM_INF), 8.0);
}

enum class Yuv { NV12, NV21, I420, YV12, YUYV, UYVY };

struct YuvCase {
    const char *name;
    Yuv kind;
    uint32_t format;
    int cvCode;
};

// Sources of every layout, BT.601 limited range as OpenCV converts them.
TEST_F(K2dPixels, YuvSourcesWithinTwoOfCvtColor) {
    const YuvCase cases[] = {
        {"NV12", Yuv::NV12, K2D_NV12, cv::COLOR_YUV2RGBA_NV12},
        {"NV21", Yuv::NV21, K2D_NV21, cv::COLOR_YUV2RGBA_NV21},
        {"I420", Yuv::I420, K2D_I420, cv::COLOR_YUV2RGBA_I420},
        {"YV12", Yuv::YV12, K2D_YV12, cv::COLOR_YUV2RGBA_YV12},
        {"YUYV", Yuv::YUYV, K2D_YUYV, cv::COLOR_YUV2RGBA_YUY2},
        {"UYVY", Yuv::UYVY, K2D_UYVY, cv::COLOR_YUV2RGBA_UYVY},
    };
    ASSERT_EQ(k2d_enable(h, K2D_YUV_BT_601), 0);
    const int w = 32, hh = 24;
    const cv::Rect r(2, 4, 18, 12);
    for (const YuvCase &c : cases) {
        SCOPED_TRACE(c.name);
        bool packed = c.kind == Yuv::YUYV || c.kind == Yuv::UYVY;
        // Video range: OpenCV takes luma below 16 as 16.
        cv::Mat yuv = packed ? randomImage(w, hh, CV_8UC2, 3, 16, 236)
                             : randomImage(w, hh * 3 / 2, CV_8UC1, 3, 16, 236);
        PhysBuf mem(yuv.total() * yuv.elemSize());
        memcpy(mem.ptr, yuv.data, mem.size);
        k2d_surface s = surface(c.format, mem.pa(), w, hh, r.x, r.y, r.x + r.width, r.y + r.height);
        if (!packed) {
            s.planes[1] = mem.pa() + static_cast<uint64_t>(w) * hh;
            s.planes[2] = s.planes[1] + static_cast<uint64_t>(w / 2) * (hh / 2);
        }
        Surf dst(w, hh, CV_8UC4);
        dst.mat.setTo(cv::Scalar::all(0xEE));
        k2d_surface d = surface(K2D_RGBA8888, dst.buf.pa(), w, hh, 1, 1, 1 + r.width, 1 + r.height);
        ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
        cv::Mat rgba;
        cv::cvtColor(yuv, rgba, c.cvCode);
        cv::Mat got = dst.mat(cv::Rect(1, 1, r.width, r.height));
        EXPECT_LE(cv::norm(got, rgba(r), cv::NORM_INF), 2.0);
    }
}

// YUYV to NV12 and NV21 with OpenCL off: one unit pass per plane. Luma
// within 2 of the source's Y (through the unit's RGB), each chroma sample
// within 2 of the mean of the 2 x 2 source chroma it covers.
TEST_F(K2dPixels, YuyvToTwoPlanesOnTheUnit) {
    ASSERT_EQ(k2d_enable(h, K2D_YUV_BT_601), 0);
    const int w = 32, hh = 24;
    for (uint32_t format : {static_cast<uint32_t>(K2D_NV12), static_cast<uint32_t>(K2D_NV21)}) {
        SCOPED_TRACE(format);
        // Luma anywhere in video range, chroma near grey: the unit's RGB
        // round trip stays inside 0..255.
        cv::Mat yuyv(hh, w, CV_8UC2), luma = randomImage(w, hh, CV_8UC1, 17, 40, 200);
        const cv::Mat chroma = randomImage(w, hh, CV_8UC1, 18, 112, 144);
        const cv::Mat parts[] = {luma, chroma};
        cv::merge(parts, 2, yuyv);
        PhysBuf src(yuyv.total() * yuyv.elemSize());
        memcpy(src.ptr, yuyv.data, src.size);
        PhysBuf dst(static_cast<size_t>(w) * hh * 3 / 2);
        memset(dst.ptr, 0xEE, dst.size);
        k2d_surface s = surface(K2D_YUYV, src.pa(), w, hh, 0, 0, w, hh);
        k2d_surface d = surface(format, dst.pa(), w, hh, 0, 0, w, hh);
        d.planes[1] = dst.pa() + static_cast<uint64_t>(w) * hh;
        const size_t before = dpufake_blit_count();
        ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
        ASSERT_EQ(k2d_finish(h), 0);
        EXPECT_EQ(dpufake_blit_count() - before, 2u);
        int worstY = 0, worstC = 0;
        for (int y = 0; y < hh; y++)
            for (int x = 0; x < w; x++)
                worstY = std::max(worstY, std::abs(dst.ptr[y * w + x] - yuyv.ptr(y)[2 * x]));
        const uint8_t *uv = dst.ptr + w * hh;
        for (int y = 0; y < hh / 2; y++)
            for (int x = 0; x < w / 2; x++)
                for (int c = 0; c < 2; c++) {
                    // U at byte 1 and V at byte 3 of each YUYV pixel pair.
                    const int at = 4 * x + 1 + 2 * c;
                    const int mean = (yuyv.ptr(2 * y)[at] + yuyv.ptr(2 * y + 1)[at] + 1) / 2;
                    const int got = uv[y * w + 2 * x + (format == K2D_NV12 ? c : 1 - c)];
                    worstC = std::max(worstC, std::abs(got - mean));
                }
        EXPECT_LE(worstY, 2);
        EXPECT_LE(worstC, 2);
    }
}

// YUYV onto three-plane targets whose chroma pitch (half the stride) is odd
// or even: the unit's byte strides are even, so odd pitches go through
// chroma copies. Every chroma row lands at its own pitch, within 2 of the
// mean of the 2 x 2 source chroma it covers, and nothing past the planes
// is written.
TEST_F(K2dPixels, YuyvToThreePlanesAtEveryChromaPitch) {
    ASSERT_EQ(k2d_enable(h, K2D_YUV_BT_601), 0);
    struct Case {
        uint32_t format;
        int w, hh, stride;
    };
    // Even sizes: the chroma passes then halve the image exactly.
    const Case cases[] = {{K2D_I420, 18, 10, 18},
                          {K2D_YV12, 18, 10, 18},
                          {K2D_I420, 6, 6, 6},
                          {K2D_YV12, 2, 10, 2},
                          {K2D_I420, 20, 8, 20}};
    constexpr size_t kGuard = 64;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.hh));
        cv::Mat yuyv(c.hh, c.w, CV_8UC2), luma = randomImage(c.w, c.hh, CV_8UC1, 27, 40, 200);
        const cv::Mat chroma = randomImage(c.w, c.hh, CV_8UC1, 28, 112, 144);
        const cv::Mat parts[] = {luma, chroma};
        cv::merge(parts, 2, yuyv);
        PhysBuf src(yuyv.total() * yuyv.elemSize());
        memcpy(src.ptr, yuyv.data, src.size);
        const int pitch = c.stride / 2, rows = (c.hh + 1) / 2;
        const size_t lumaBytes = static_cast<size_t>(c.stride) * c.hh;
        const size_t chromaBytes = static_cast<size_t>(pitch) * rows;
        PhysBuf dst(lumaBytes + 2 * chromaBytes + kGuard);
        memset(dst.ptr, 0xEE, dst.size);
        k2d_surface s = surface(K2D_YUYV, src.pa(), c.w, c.hh, 0, 0, c.w, c.hh);
        k2d_surface d = surface(c.format, dst.pa(), c.w, c.hh, 0, 0, c.w, c.hh);
        d.stride = c.stride;
        d.planes[1] = dst.pa() + lumaBytes;
        d.planes[2] = d.planes[1] + chromaBytes;
        ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
        ASSERT_EQ(k2d_finish(h), 0);
        int worstY = 0, worstC = 0;
        for (int y = 0; y < c.hh; y++)
            for (int x = 0; x < c.w; x++)
                worstY = std::max(worstY, std::abs(dst.ptr[y * c.stride + x] - yuyv.ptr(y)[2 * x]));
        // planes[1] is U for I420 and V for YV12.
        const uint8_t *u = dst.ptr + lumaBytes + (c.format == K2D_I420 ? 0 : chromaBytes);
        const uint8_t *v = dst.ptr + lumaBytes + (c.format == K2D_I420 ? chromaBytes : 0);
        for (int y = 0; y < c.hh / 2; y++)
            for (int x = 0; x < c.w / 2; x++)
                for (int k = 0; k < 2; k++) {
                    // U at byte 1 and V at byte 3 of each YUYV pixel pair.
                    const int at = 4 * x + 1 + 2 * k;
                    const int mean = (yuyv.ptr(2 * y)[at] + yuyv.ptr(2 * y + 1)[at] + 1) / 2;
                    const int got = (k == 0 ? u : v)[y * pitch + x];
                    worstC = std::max(worstC, std::abs(got - mean));
                }
        EXPECT_LE(worstY, 2);
        EXPECT_LE(worstC, 2);
        const uint8_t *guard = dst.ptr + lumaBytes + 2 * chromaBytes;
        EXPECT_EQ(std::count(guard, guard + kGuard, 0xEE), static_cast<long>(kGuard))
            << "bytes past the chroma planes were written";
    }
}

// Decoder-tiled NV12 read by the unit itself (OpenCL off), against
// cvtColor of the linear planes the tiles were made from: the whole image
// across a row of tiles, and an aligned sub-rectangle, onto RGBA8888; and
// onto linear NV12 (plane by plane through the unit's RGB, chroma near
// grey so that it stays inside the round trip).
TEST_F(K2dPixels, DecoderTiledNv12OnTheUnit) {
    ASSERT_EQ(k2d_enable(h, K2D_YUV_BT_601), 0);
    const int w = 64, hh = 136;
    cv::Mat nv12(hh * 3 / 2, w, CV_8UC1);
    randomImage(w, hh, CV_8UC1, 23, 48, 200).copyTo(nv12.rowRange(0, hh));
    randomImage(w, hh / 2, CV_8UC1, 24, 112, 144).copyTo(nv12.rowRange(hh, hh * 3 / 2));
    std::vector<uint8_t> luma(nv12.data, nv12.data + w * hh),
        chroma(nv12.data + w * hh, nv12.data + w * hh * 3 / 2);
    std::vector<uint8_t> lumaT, chromaT;
    decoderTile(luma, w, hh, w, lumaT);
    decoderTile(chroma, w, hh / 2, w, chromaT);
    PhysBuf src(lumaT.size() + chromaT.size());
    memcpy(src.ptr, lumaT.data(), lumaT.size());
    memcpy(src.ptr + lumaT.size(), chromaT.data(), chromaT.size());
    cv::Mat rgba;
    cv::cvtColor(nv12, rgba, cv::COLOR_YUV2RGBA_NV12);
    const cv::Rect rects[] = {{0, 0, w, hh}, {8, 16, 48, 112}};
    for (const cv::Rect &r : rects) {
        SCOPED_TRACE(r);
        k2d_surfaceEx s = {}, d = {};
        s.base = surface(K2D_NV12, src.pa(), w, hh, r.x, r.y, r.x + r.width, r.y + r.height);
        s.base.planes[1] = src.pa() + lumaT.size();
        s.tiling = K2D_DECODER_TILED;
        Surf dst(w, hh, CV_8UC4);
        dst.mat.setTo(cv::Scalar::all(0xEE));
        d.base = surface(K2D_RGBA8888, dst.buf.pa(), w, hh, 0, 0, r.width, r.height);
        d.tiling = K2D_LINEAR;
        ASSERT_EQ(k2d_blitEx(h, &s, &d), 0) << dpufake_last_error();
        ASSERT_EQ(k2d_finish(h), 0);
        EXPECT_LE(cv::norm(dst.mat(cv::Rect(0, 0, r.width, r.height)), rgba(r), cv::NORM_INF), 2.0);
    }
    PhysBuf out(static_cast<size_t>(w) * hh * 3 / 2);
    memset(out.ptr, 0xEE, out.size);
    k2d_surfaceEx s = {}, d = {};
    s.base = surface(K2D_NV12, src.pa(), w, hh, 0, 0, w, hh);
    s.base.planes[1] = src.pa() + lumaT.size();
    s.tiling = K2D_DECODER_TILED;
    d.base = surface(K2D_NV12, out.pa(), w, hh, 0, 0, w, hh);
    d.base.planes[1] = out.pa() + static_cast<uint64_t>(w) * hh;
    d.tiling = K2D_LINEAR;
    ASSERT_EQ(k2d_blitEx(h, &s, &d), 0) << dpufake_last_error();
    ASSERT_EQ(k2d_finish(h), 0);
    cv::Mat got(hh * 3 / 2, w, CV_8UC1, out.ptr);
    EXPECT_LE(cv::norm(got.rowRange(0, hh), nv12.rowRange(0, hh), cv::NORM_INF), 2.0);
    EXPECT_LE(cv::norm(got.rowRange(hh, hh * 3 / 2), nv12.rowRange(hh, hh * 3 / 2), cv::NORM_INF),
              2.0);
}

// Tiled and super-tiled RGB sources (kept linear by the stand-in, the fetch
// addressed from the job rather than its tile words), straight and through
// the two-step copy of a rotation (of the target or of the source), against
// cv::rotate; the copy runs unrotated, then the rotation in two strips.
TEST_F(K2dPixels, TiledSourcesStraightAndRotated) {
    const int w = 40, hh = 24;
    const cv::Rect r(4, 3, 28, 17);
    const cv::Mat img = randomImage(w, hh, CV_8UC4, 29);
    struct Case {
        uint32_t srcRot, dstRot;
        int cvCode; // -1: a copy
        size_t requests;
    };
    const Case cases[] = {
        {0, 0, -1, 1},
        {0, K2D_ROTATION_90, cv::ROTATE_90_CLOCKWISE, 3},
        {K2D_ROTATION_90, 0, cv::ROTATE_90_COUNTERCLOCKWISE, 3},
    };
    for (uint32_t tiling :
         {static_cast<uint32_t>(K2D_TILED), static_cast<uint32_t>(K2D_SUPER_TILED)})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "tiling " << tiling << " rotations " << c.srcRot << ", " << c.dstRot);
            Surf src(w, hh, CV_8UC4);
            img.copyTo(src.mat);
            cv::Mat want;
            if (c.cvCode >= 0)
                cv::rotate(img(r), want, c.cvCode);
            else
                want = img(r).clone();
            Surf dst(w, w, CV_8UC4);
            dst.mat.setTo(cv::Scalar::all(0xEE));
            k2d_surfaceEx s = {}, d = {};
            s.base =
                surface(K2D_RGBA8888, src.buf.pa(), w, hh, r.x, r.y, r.x + r.width, r.y + r.height);
            s.base.rotation = c.srcRot;
            s.tiling = tiling;
            d.base = surface(K2D_RGBA8888, dst.buf.pa(), w, w, 2, 1, 2 + want.cols, 1 + want.rows);
            d.base.rotation = c.dstRot;
            d.tiling = K2D_LINEAR;
            const size_t before = dpufake_blit_count();
            ASSERT_EQ(k2d_blitEx(h, &s, &d), 0) << dpufake_last_error();
            ASSERT_EQ(k2d_finish(h), 0);
            EXPECT_EQ(dpufake_blit_count() - before, c.requests);
            EXPECT_EQ(cv::norm(dst.mat(cv::Rect(2, 1, want.cols, want.rows)), want, cv::NORM_INF),
                      0.0);
        }
}

// Warps run by the unit against cv::remap (bilinear, edges repeated) with
// the maps computed here from the stand-in's point rules: kind 0 absolute
// points, kind 1 offsets from the grid plus the start, kind 2 steps along
// each row from the start; every point size of the warp file's formats.
TEST_F(K2dPixels, WarpsEqualCvRemap) {
    struct Case {
        uint32_t kind, bits;
        int32_t start0, start1; // 1/16 pixel
        int lo, hi;             // range of the random halves
    };
    const Case cases[] = {
        {0, 32, 0, 0, -40, 40},
        {K2D_WARP_MAP_DPNT, 32, 24, -40, -160, 160},
        {K2D_WARP_MAP_DPNT, 16, 8, 8, -128, 127},
        {K2D_WARP_MAP_DPNT, 8, 16, 0, -8, 7},
        {K2D_WARP_MAP_DDPNT, 32, 16, 16, -3, 3},
        {K2D_WARP_MAP_DDPNT, 16, 16, 16, -3, 3},
        {K2D_WARP_MAP_DDPNT, 8, -8, 4, -1, 1},
        {K2D_WARP_MAP_DDPNT, 4, 16, 16, -2, 1},
    };
    const int w = 48, hh = 32;
    const cv::Mat img = randomImage(w, hh, CV_8UC4, 31);
    ASSERT_EQ(k2d_enable(h, K2D_WARPING), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.bits << " bits");
        const int half = static_cast<int>(c.bits / 2);
        const float unit = static_cast<float>(c.bits >= 16 ? 16 : c.bits == 8 ? 4 : 2);
        const size_t rowBytes = static_cast<size_t>(w) * c.bits / 8;
        PhysBuf coords(rowBytes * hh);
        memset(coords.ptr, 0, coords.size);
        cv::Mat mapX(hh, w, CV_32FC1), mapY(hh, w, CV_32FC1);
        cv::RNG rng(c.kind * 100 + c.bits);
        for (int y = 0; y < hh; y++) {
            float rx = 0, ry = 0;
            for (int x = 0; x < w; x++) {
                int u = rng.uniform(c.lo, c.hi + 1), v = rng.uniform(c.lo, c.hi + 1);
                if (c.kind == 0) { // near the grid, in 1/16 pixel
                    u += x * 16;
                    v += y * 16;
                }
                const uint32_t mask = (1u << half) - 1;
                const uint32_t point =
                    (static_cast<uint32_t>(u) & mask) | ((static_cast<uint32_t>(v) & mask) << half);
                const size_t bit = static_cast<size_t>(y) * rowBytes * 8 + x * c.bits;
                for (uint32_t b = 0; b < c.bits; b++)
                    if (point >> b & 1)
                        coords.ptr[(bit + b) / 8] |= static_cast<uint8_t>(1u << ((bit + b) % 8));
                const float fu = u / unit, fv = v / unit;
                const float s0 = c.start0 / 16.f, s1 = c.start1 / 16.f;
                if (c.kind == 0) {
                    rx = fu, ry = fv;
                } else if (c.kind == K2D_WARP_MAP_DPNT) {
                    rx = x + s0 + fu, ry = y + s1 + fv;
                } else {
                    rx = x == 0 ? s0 + fu : rx + 1 + fu;
                    ry = x == 0 ? s1 + y + fv : ry + fv;
                }
                mapX.at<float>(y, x) = rx;
                mapY.at<float>(y, x) = ry;
            }
        }
        k2d_warp_coordinates wc = {};
        wc.address = coords.pa();
        wc.map_kind = c.kind;
        wc.bits_per_point = c.bits;
        wc.width = w;
        wc.height = hh;
        wc.start[0] = static_cast<uint32_t>(c.start0);
        wc.start[1] = static_cast<uint32_t>(c.start1);
        wc.start[2] = 1; // carried only
        ASSERT_EQ(k2d_set_warp_coordinates(h, &wc), 0);
        Surf src(w, hh, CV_8UC4), dst(w + 4, hh + 2, CV_8UC4);
        img.copyTo(src.mat);
        dst.mat.setTo(cv::Scalar::all(0xEE));
        k2d_surface s = surface(K2D_RGBA8888, src.buf.pa(), w, hh, 0, 0, w, hh);
        k2d_surface d = surface(K2D_RGBA8888, dst.buf.pa(), w + 4, hh + 2, 3, 1, 3 + w, 1 + hh);
        ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
        ASSERT_EQ(k2d_finish(h), 0);
        cv::Mat want;
        cv::remap(img, want, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        EXPECT_LE(cv::norm(dst.mat(cv::Rect(3, 1, w, hh)), want, cv::NORM_INF), 1.0);
        // Not the plain copy.
        EXPECT_GT(cv::norm(want, img, cv::NORM_INF), 8.0);
    }
}

// One field of an interlaced frame in decoder tiles (the surface's height
// is the frame's) onto a linear NV12 frame: through a YUYV temporary that
// the unit fills scaling the field's rows up to the frame's, then plane by
// plane. Luma against cv::resize of the field (INTER_LINEAR), chroma (kept
// smooth) against cv::resize of the field's chroma.
TEST_F(K2dPixels, InterlacedFieldBecomesAFrame) {
    ASSERT_EQ(k2d_enable(h, K2D_YUV_BT_601), 0);
    const int w = 32, frame = 48, rows = frame / 2;
    const cv::Mat luma = randomImage(w, rows, CV_8UC1, 41, 48, 200);
    cv::Mat chroma;
    cv::resize(randomImage(4, 3, CV_8UC1, 42, 116, 140), chroma, cv::Size(w, rows / 2), 0, 0,
               cv::INTER_LINEAR);
    std::vector<uint8_t> lumaT, chromaT;
    decoderTile(std::vector<uint8_t>(luma.data, luma.data + luma.total()), w, rows, w, lumaT);
    decoderTile(std::vector<uint8_t>(chroma.data, chroma.data + chroma.total()), w, rows / 2, w,
                chromaT);
    PhysBuf src(lumaT.size() + chromaT.size()), out(static_cast<size_t>(w) * frame * 3 / 2);
    memcpy(src.ptr, lumaT.data(), lumaT.size());
    memcpy(src.ptr + lumaT.size(), chromaT.data(), chromaT.size());
    memset(out.ptr, 0xEE, out.size);
    k2d_surfaceEx s = {}, d = {};
    s.base = surface(K2D_NV12, src.pa(), w, frame, 0, 0, w, frame);
    s.base.planes[1] = src.pa() + lumaT.size();
    s.tiling = K2D_DECODER_TILED | K2D_DECODER_INTERLACED;
    d.base = surface(K2D_NV12, out.pa(), w, frame, 0, 0, w, frame);
    d.base.planes[1] = out.pa() + static_cast<uint64_t>(w) * frame;
    d.tiling = K2D_LINEAR;
    const size_t before = dpufake_blit_count();
    ASSERT_EQ(k2d_blitEx(h, &s, &d), 0) << dpufake_last_error();
    ASSERT_EQ(k2d_finish(h), 0);
    EXPECT_EQ(dpufake_blit_count() - before, 3u);
    cv::Mat wantY, wantC;
    cv::resize(luma, wantY, cv::Size(w, frame), 0, 0, cv::INTER_LINEAR);
    cv::resize(chroma, wantC, cv::Size(w, frame / 2), 0, 0, cv::INTER_LINEAR);
    cv::Mat got(frame * 3 / 2, w, CV_8UC1, out.ptr);
    EXPECT_LE(cv::norm(got.rowRange(0, frame), wantY, cv::NORM_INF), 2.0);
    EXPECT_LE(cv::norm(got.rowRange(frame, frame * 3 / 2), wantC, cv::NORM_INF), 3.0);
}

} // namespace
