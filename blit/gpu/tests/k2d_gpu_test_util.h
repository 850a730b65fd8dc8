// Fixtures of the GPU back end's tests: a context opened on the simulated
// GPU, images in video memory that OpenCV reads and writes in place.
#ifndef K2D_GPU_TEST_UTIL_H
#define K2D_GPU_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <opencv2/core.hpp>

#include "k2d.h"
#include "kal_2d_testctl.h"
#include "kal_gpu_testctl.h"
#include "kal_testctl.h"
#include "tlm_log_testctl.h"

// A k2d_alloc buffer viewed as a cv::Mat of rows x cols of type.
struct GpuImage {
    GpuImage(int cols, int rows, int type) {
        const size_t bytes = static_cast<size_t>(rows) * cols * CV_ELEM_SIZE(type);
        buf = k2d_alloc(static_cast<int>(bytes), 0);
        if (buf)
            mat = cv::Mat(rows, cols, type, buf->vaddr);
    }
    ~GpuImage() {
        if (buf)
            k2d_free(buf);
    }
    GpuImage(const GpuImage &) = delete;
    GpuImage &operator=(const GpuImage &) = delete;
    uint64_t pa() const { return buf->paddr; }
    k2d_buf *buf = nullptr;
    cv::Mat mat;
};

class K2dGpu : public ::testing::Test {
  protected:
    void SetUp() override {
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        kal_2d_testctl_reset();
        tlm_log_reset();
        configure();
        ASSERT_EQ(k2d_open(&h), 0);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        if (h) {
            EXPECT_EQ(k2d_close(h), 0);
        }
    }
    // Changes to the simulated GPU before the context opens.
    virtual void configure() {}
    void *h = nullptr;
};

inline k2d_surface surface(uint32_t format, uint64_t pa, int w, int hgt, int l, int t, int r,
                           int b) {
    k2d_surface s;
    memset(&s, 0, sizeof(s));
    s.format = format;
    s.planes[0] = pa;
    s.width = w;
    s.height = hgt;
    s.stride = w;
    s.left = l;
    s.top = t;
    s.right = r;
    s.bottom = b;
    return s;
}

inline cv::Mat randomImage(int w, int h, int type, uint64_t seed) {
    cv::Mat m(h, w, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// The engine call log as one text.
inline std::string kalLog() {
    char *t = kal_2d_testctl_log_text();
    std::string s = t ? t : "";
    free(t);
    return s;
}

// Lines of the engine log that start with name.
inline std::string kalCalls(const char *name) {
    const std::string all = kalLog();
    std::string out;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos)
            end = all.size();
        if (all.compare(pos, strlen(name), name) == 0)
            out += all.substr(pos, end - pos + 1);
        pos = end + 1;
    }
    return out;
}

#endif
