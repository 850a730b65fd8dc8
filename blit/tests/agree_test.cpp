// The two back ends agree: the shared table runs in one program per back
// end, and their targets are compared here, exactly for copies, rotations,
// flips, fills and blends, within the row's tolerance for scaling and YUV.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <opencv2/imgproc.hpp>

#include "agree_table.h"

namespace {

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

enum class Output { Table, Edges, Targets };

// Runs a back end's program; the output of the table, the edge rows or the
// planar target rows.
std::vector<uint8_t> runProgram(const char *program, const std::string &out,
                                Output which = Output::Table) {
    const std::string edgeOut = out + ".edges", targetOut = out + ".targets";
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program, program, out.c_str(), edgeOut.c_str(), targetOut.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program << " " << status;
    return readFile(which == Output::Edges ? edgeOut : which == Output::Targets ? targetOut : out);
}

// A 4:2:0 image (luma rows of `stride` bytes, then its chroma rows) laid out
// as OpenCV converts it: even height, the last luma row repeated for an odd
// one.
cv::Mat evenYuv420(const uint8_t *src, int stride, int h) {
    const int evenH = (h + 1) & ~1;
    cv::Mat yuv(evenH * 3 / 2, stride, CV_8UC1);
    for (int y = 0; y < evenH; ++y)
        std::memcpy(yuv.ptr(y), &src[static_cast<size_t>(std::min(y, h - 1)) * stride], stride);
    std::memcpy(yuv.ptr(evenH), &src[static_cast<size_t>(stride) * h],
                static_cast<size_t>(stride) * evenH / 2);
    return yuv;
}

int clampByte(double v) {
    return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v))));
}

// The expected target of an accepted edge row (RGBA bytes) and which bytes
// are compared within the tolerance (the rest exactly).
std::vector<int> edgeExpected(const EdgeRequest &r, int row, bool bt709,
                              std::vector<uint8_t> *initial) {
    std::vector<uint8_t> src(edgeSourceBytes(r)), dst(edgeTargetBytes(r));
    edgeInputs(r, row, src.data(), dst.data());
    if (r.kind == EdgeKind::Overlap)
        src = dst;
    *initial = dst;
    std::vector<int> want(dst.begin(), dst.end());
    const int w = r.sr - r.sl, h = r.sb - r.st;
    cv::Mat rgba;
    if (edgeYuv(r)) {
        // OpenCV converts even sizes: the last luma row is repeated for an
        // odd height; the stride is even already, and the chroma planes
        // follow the luma rows as OpenCV lays them out.
        const int stride = edgeStride(r), evenH = (r.sh + 1) & ~1;
        const cv::Mat nv12 = evenYuv420(src.data(), stride, r.sh);
        const int code = r.srcFormat == K2D_I420   ? cv::COLOR_YUV2RGBA_I420
                         : r.srcFormat == K2D_YV12 ? cv::COLOR_YUV2RGBA_YV12
                                                   : cv::COLOR_YUV2RGBA_NV12;
        cv::cvtColor(nv12, rgba, code);
        if (bt709) {
            for (int y = 0; y < evenH; ++y)
                for (int x = 0; x < stride; ++x) {
                    const double Y = 1.164 * (nv12.at<uint8_t>(y, x) - 16);
                    const uint8_t *uv = nv12.ptr(evenH + y / 2) + (x & ~1);
                    const double U = uv[0] - 128.0, V = uv[1] - 128.0;
                    cv::Vec4b &o = rgba.at<cv::Vec4b>(y, x);
                    o[0] = static_cast<uint8_t>(clampByte(Y + 1.793 * V));
                    o[1] = static_cast<uint8_t>(clampByte(Y - 0.213 * U - 0.533 * V));
                    o[2] = static_cast<uint8_t>(clampByte(Y + 2.112 * U));
                }
        }
    }
    if (r.judge == EdgeJudge::Refused)
        return want;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = (static_cast<size_t>(r.dt + y) * r.sw + r.dl + x) * 4;
            const size_t from = (static_cast<size_t>(r.st + y) * r.sw + r.sl + x) * 4;
            for (int c = 0; c < 4; ++c) {
                int v;
                if (r.judge == EdgeJudge::Copy) {
                    v = src[from + c];
                } else if (r.judge == EdgeJudge::Blend) {
                    const double k = src[from + 3] / 255.0 * r.globalAlpha / 255.0;
                    v = clampByte(src[from + c] * k + dst[at + c] * (1 - k));
                } else {
                    v = rgba.at<cv::Vec4b>(r.st + y, r.sl + x)[c];
                }
                // Colour within the tolerance; the blended alpha follows
                // each back end's own rule, so it is not compared.
                want[at + c] = c == 3 && r.judge != EdgeJudge::Copy ? -1 : v + 1000;
            }
        }
    return want;
}

// A target against its expected bytes: want[i] below 0 is not compared,
// below 1000 must match exactly, else got[i] is judged against
// want[i] - 1000 (the largest difference is reported).
struct Judged {
    int wrong = 0, worst = 0;
    size_t wrongAt = 0, worstAt = 0;
};

Judged judge(const uint8_t *got, const std::vector<int> &want) {
    Judged j;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] < 0)
            continue;
        if (want[i] < 1000) {
            if (got[i] != want[i] && j.wrong++ == 0)
                j.wrongAt = i;
            continue;
        }
        const int d = std::abs(got[i] - (want[i] - 1000));
        if (d > j.worst)
            j.worst = d, j.worstAt = i;
    }
    return j;
}

TEST(K2dAgreement, BothBackEndsDrawTheTableAlike) {
    const std::string dir = ::testing::TempDir();
    std::vector<uint8_t> gpu = runProgram(AGREE_GPU, dir + "/agree_gpu.bin");
    std::vector<uint8_t> disp = runProgram(AGREE_DISP, dir + "/agree_disp.bin");
    size_t total = 0;
    for (const AgreeRequest &r : kAgreeTable)
        total += agreeBytes(r.dstFormat, r.dw, r.dh);
    ASSERT_EQ(gpu.size(), total);
    ASSERT_EQ(disp.size(), total);
    size_t at = 0;
    for (const AgreeRequest &r : kAgreeTable) {
        SCOPED_TRACE(r.name);
        const size_t n = agreeBytes(r.dstFormat, r.dw, r.dh);
        cv::Mat a = cv::Mat(1, static_cast<int>(n), CV_8UC1, gpu.data() + at).clone();
        cv::Mat b = cv::Mat(1, static_cast<int>(n), CV_8UC1, disp.data() + at).clone();
        if (r.colourOnly) {
            a.reshape(1, static_cast<int>(n / 4)).col(3).setTo(0);
            b.reshape(1, static_cast<int>(n / 4)).col(3).setTo(0);
        }
        EXPECT_LE(cv::norm(a, b, cv::NORM_INF), r.tolerance);
        // Every pixel was drawn by both.
        EXPECT_LT(cv::countNonZero(a == kAgreeBackground), static_cast<int>(n) / 8);
        at += n;
    }
}

// The edge rows on both back ends: they accept and refuse alike, a refusal
// leaves the target untouched, and what they draw matches the reference
// (pixels outside the target rectangle unchanged).
TEST(K2dAgreement, BothBackEndsTreatEdgeCasesAlike) {
    const std::string dir = ::testing::TempDir();
    const std::vector<uint8_t> gpu = runProgram(AGREE_GPU, dir + "/edge_gpu.bin", Output::Edges);
    const std::vector<uint8_t> disp = runProgram(AGREE_DISP, dir + "/edge_disp.bin", Output::Edges);
    size_t total = 0;
    for (const EdgeRequest &r : kEdgeTable)
        total += 12 + edgeTargetBytes(r);
    ASSERT_EQ(gpu.size(), total);
    ASSERT_EQ(disp.size(), total);
    size_t at = 0;
    int row = 0;
    for (const EdgeRequest &r : kEdgeTable) {
        ++row;
        SCOPED_TRACE(r.name);
        const size_t n = edgeTargetBytes(r);
        int32_t results[2][3];
        std::memcpy(results[0], gpu.data() + at, 12);
        std::memcpy(results[1], disp.data() + at, 12);
        // The YUV standard is the one answer that may differ: a back end
        // whose engine lacks it refuses it, and then converts as before.
        for (int i = 1; i < 3; ++i)
            EXPECT_EQ(results[0][i], results[1][i]) << "call " << i << " gpu vs display unit";
        for (int b = 0; b < 2; ++b) {
            SCOPED_TRACE(b == 0 ? "gpu" : "display unit");
            const uint8_t *got = (b == 0 ? gpu : disp).data() + at + 12;
            const bool bt709 = r.yuvCap == K2D_YUV_BT_709 && results[b][0] == 0;
            std::vector<uint8_t> initial;
            const std::vector<int> want = edgeExpected(r, row, bt709, &initial);
            if (r.kind == EdgeKind::EmptyClip) {
                EXPECT_NE(results[b][1], 0) << "the empty clip rectangle is refused";
            }
            if (r.judge == EdgeJudge::Refused) {
                EXPECT_NE(results[b][2], 0);
                EXPECT_EQ(std::memcmp(got, initial.data(), n), 0) << "a refusal wrote pixels";
                continue;
            }
            EXPECT_EQ(results[b][2], 0);
            const Judged j = judge(got, want);
            EXPECT_EQ(j.wrong, 0) << "bytes outside the target rectangle changed";
            EXPECT_LE(j.worst, r.tolerance)
                << "at pixel " << j.worstAt / 4 << " byte " << j.worstAt % 4;
        }
        at += 12 + n;
    }
}

// The expected bytes of a drawn planar target row: values + 1000 where the
// blit writes (compared within 2), the initial bytes elsewhere (exactly).
// OpenCV converts the source to RGBA and RGBA to YUV; each chroma sample is
// the mean of the 2 x 2 pixels it covers, an odd last column (row) repeated
// so that its samples come from it alone.
std::vector<int> targetExpected(const TargetRequest &r, int row, std::vector<uint8_t> *initial) {
    std::vector<uint8_t> src(targetSourceBytes(r));
    initial->resize(targetBytes(r));
    targetInputs(r, row, src.data(), initial->data());
    std::vector<int> want(initial->begin(), initial->end());
    if (r.refused) // the target's planes cannot hold the image
        return want;
    const int stride = targetSourceStride(r);
    cv::Mat rgba;
    if (r.srcFormat == K2D_RGBA8888)
        rgba = cv::Mat(r.h, r.w, CV_8UC4, src.data()).clone();
    else if (r.srcFormat == K2D_YUYV)
        cv::cvtColor(cv::Mat(r.h, stride, CV_8UC2, src.data()), rgba, cv::COLOR_YUV2RGBA_YUY2);
    else
        cv::cvtColor(evenYuv420(src.data(), stride, r.h), rgba, cv::COLOR_YUV2RGBA_NV12);
    rgba = rgba(cv::Rect(0, 0, r.w, r.h)).clone();
    const int evenW = (r.w + 1) & ~1, evenH = (r.h + 1) & ~1;
    cv::Mat padded, means, blocks, luma, chroma;
    cv::copyMakeBorder(rgba, padded, 0, evenH - r.h, 0, evenW - r.w, cv::BORDER_REPLICATE);
    cv::cvtColor(padded, luma, cv::COLOR_RGBA2YUV_I420);
    cv::resize(padded, means, cv::Size(evenW / 2, evenH / 2), 0, 0, cv::INTER_AREA);
    cv::resize(means, blocks, padded.size(), 0, 0, cv::INTER_NEAREST);
    cv::cvtColor(blocks, chroma, cv::COLOR_RGBA2YUV_I420);
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
            want[static_cast<size_t>(y) * r.pitch + x] = luma.at<uint8_t>(y, x) + 1000;
    // OpenCV's I420: U then V planes of (evenW / 2) x (evenH / 2) after the luma.
    const int cw = evenW / 2, ch = evenH / 2;
    const uint8_t *u = chroma.ptr(evenH), *v = u + cw * ch;
    const size_t lumaBytes = static_cast<size_t>(r.pitch) * r.h;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const int U = u[y * cw + x] + 1000, V = v[y * cw + x] + 1000;
            if (r.dstFormat == K2D_NV12) {
                const size_t at = lumaBytes + static_cast<size_t>(y) * r.pitch + 2 * x;
                want[at] = U;
                want[at + 1] = V;
            } else {
                // planes[1] is U for I420, V for YV12.
                const size_t at = lumaBytes + static_cast<size_t>(y) * (r.pitch / 2) + x;
                const bool i420 = r.dstFormat == K2D_I420;
                want[at] = i420 ? U : V;
                want[at + targetChromaBytes(r)] = i420 ? V : U;
            }
        }
    return want;
}

// Planar 4:2:0 targets of odd sizes and 1-pixel rectangles: the display unit
// draws every row that can be drawn, within 2 of OpenCV in every plane, up
// to the last odd column and row, and nothing past them; the GPU back end
// draws them as well or refuses; a refusal of either leaves every byte of
// the target as it was.
TEST(K2dAgreement, PlanarTargetsOfOddSizes) {
    const std::string dir = ::testing::TempDir();
    const std::vector<uint8_t> gpu = runProgram(AGREE_GPU, dir + "/tgt_gpu.bin", Output::Targets);
    const std::vector<uint8_t> disp =
        runProgram(AGREE_DISP, dir + "/tgt_disp.bin", Output::Targets);
    size_t total = 0;
    for (const TargetRequest &r : kTargetTable)
        total += 4 + targetBytes(r);
    ASSERT_EQ(gpu.size(), total);
    ASSERT_EQ(disp.size(), total);
    size_t at = 0;
    int row = 0;
    for (const TargetRequest &r : kTargetTable) {
        ++row;
        SCOPED_TRACE(r.name);
        const size_t n = targetBytes(r);
        std::vector<uint8_t> initial;
        const std::vector<int> want = targetExpected(r, row, &initial);
        for (int b = 0; b < 2; ++b) {
            SCOPED_TRACE(b == 0 ? "gpu" : "display unit");
            const uint8_t *base = (b == 0 ? gpu : disp).data() + at;
            int32_t result;
            std::memcpy(&result, base, 4);
            const uint8_t *got = base + 4;
            if (r.refused || b == 1) {
                EXPECT_EQ(result != 0, r.refused) << "result " << result;
            }
            if (result != 0) {
                EXPECT_EQ(std::memcmp(got, initial.data(), n), 0) << "a refusal wrote the target";
                continue;
            }
            const Judged j = judge(got, want);
            EXPECT_EQ(j.wrong, 0) << "bytes past the image changed, first at byte " << j.wrongAt;
            EXPECT_LE(j.worst, 2) << "at byte " << j.worstAt << " (luma plane: " << r.pitch * r.h
                                  << " bytes)";
        }
        at += 4 + n;
    }
}

} // namespace
