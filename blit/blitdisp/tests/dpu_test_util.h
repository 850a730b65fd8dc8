// Helpers of the display-unit tests: the request log of the driver stand-in
// and register lookups in a command-word stream.
#ifndef DPU_TEST_UTIL_H
#define DPU_TEST_UTIL_H

#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "dpu_lib.h"
#include "dpufake_testctl.h"

// A unit context on the driver stand-in with execution off: the tests read
// the requests, not pixels.
class DpuFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        dpufake_reset();
        dpufake_set_execute(0);
        void *h = nullptr;
        ASSERT_EQ(DpuInit(&h), 0);
        ctx = static_cast<dpuCtx *>(h);
    }
    void TearDown() override { EXPECT_EQ(DpuUninit(ctx), 0); }
    dpuCtx *ctx = nullptr;
};

// Last logged blit request.
inline dpufake_blit lastBlit() {
    dpufake_blit b{};
    size_t n = dpufake_blit_count();
    if (n > 0)
        dpufake_blit_get(n - 1, &b);
    return b;
}

// Register values of a stream's first pass (up to the first engine start),
// decoded independently of the product's encoder.
inline std::map<uint32_t, uint32_t> firstPassRegs(const dpufake_blit &b) {
    std::map<uint32_t, uint32_t> r;
    uint32_t i = 0;
    while (i < b.count) {
        uint32_t h = b.words[i];
        if ((h & 0xFF000000u) != 0x14000000u) {
            i++;
            continue;
        }
        uint32_t n = h & 0xFFFFFF;
        for (uint32_t k = 0; k < n; k++)
            r[b.words[i + 1] + 4 * k] = b.words[i + 2 + k];
        i += 2 + n;
        if (r.count(0x403C))
            break;
    }
    return r;
}

// Registers addressed by the headers of a stream, in order.
inline std::vector<uint32_t> headerRegs(const dpufake_blit &b) {
    std::vector<uint32_t> out;
    uint32_t i = 0;
    while (i < b.count) {
        uint32_t h = b.words[i];
        if ((h & 0xFF000000u) == 0x14000000u) {
            out.push_back(b.words[i + 1]);
            i += 2 + (h & 0xFFFFFF);
        } else {
            out.push_back(h);
            i++;
        }
    }
    return out;
}

#endif
