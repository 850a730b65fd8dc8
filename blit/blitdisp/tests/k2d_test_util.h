// Fixtures of the k2d tests: a context opened on the driver stand-in and
// buffers at "physical" addresses the stand-in can reach.
#ifndef K2D_TEST_UTIL_H
#define K2D_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "dpufake_testctl.h"
#include "k2d.h"
#include "tlm_log_testctl.h"

// Host memory below 4 GiB whose address is its physical address.
struct PhysBuf {
    explicit PhysBuf(size_t n) : size(n), ptr(static_cast<uint8_t *>(dpufake_alloc(n))) {}
    ~PhysBuf() { dpufake_free(ptr); }
    PhysBuf(const PhysBuf &) = delete;
    PhysBuf &operator=(const PhysBuf &) = delete;
    uint64_t pa() const { return reinterpret_cast<uintptr_t>(ptr); }
    k2d_buf buf() const { return {nullptr, ptr, pa(), static_cast<int32_t>(size)}; }
    size_t size;
    uint8_t *ptr;
};

class K2d : public ::testing::Test {
  protected:
    void SetUp() override {
        dpufake_reset();
        dpufake_set_units(units());
        tlm_log_reset();
        ASSERT_EQ(k2d_open(&h), 0);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        if (h) {
            EXPECT_EQ(k2d_close(h), 0);
        }
    }
    virtual int units() const { return 1; }
    void *h = nullptr;
};

inline k2d_surface surface(uint32_t format, uint64_t pa, int w, int h, int l, int t, int r, int b) {
    k2d_surface s;
    memset(&s, 0, sizeof(s));
    s.format = format;
    s.planes[0] = pa;
    s.width = w;
    s.height = h;
    s.stride = w;
    s.left = l;
    s.top = t;
    s.right = r;
    s.bottom = b;
    return s;
}

// An OpenCV image over buffer memory the unit reaches.
struct Surf {
    Surf(int w, int h, int type) : buf(static_cast<size_t>(w) * h * CV_ELEM_SIZE(type)) {
        mat = cv::Mat(h, w, type, buf.ptr);
    }
    PhysBuf buf;
    cv::Mat mat;
};

// Decoder tiles: 8 bytes wide and 128 rows high, stored tile after tile, a
// row of tiles taking strideBytes x 128 bytes.
inline void decoderTile(const std::vector<uint8_t> &linear, int rowBytes, int rows, int strideBytes,
                        std::vector<uint8_t> &out) {
    int tileRows = (rows + 127) / 128;
    out.assign(static_cast<size_t>(tileRows) * 128 * strideBytes, 0);
    for (int r = 0; r < rows; r++)
        for (int b = 0; b < rowBytes; b++)
            out[static_cast<size_t>(r / 128) * 128 * strideBytes +
                static_cast<size_t>(b / 8) * 1024 + static_cast<size_t>(r % 128) * 8 +
                static_cast<size_t>(b % 8)] = linear[static_cast<size_t>(r) * rowBytes + b];
}

inline bool logged(const char *text) {
    return tlm_log_find(text) >= 0;
}

#endif
