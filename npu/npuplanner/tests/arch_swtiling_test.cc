// Software tiling helpers on hand-built graphs: kernel sizes, AB buffer
// figures, the SWT strip height and the segment cuts, against hand-worked
// values.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "arch_swtiling.h"

namespace {

// Owns n zeroed operation records and the graph record around them.
class Block {
  public:
    explicit Block(uint32_t n) : recs_(n), ptrs_(n) {
        memset(&feature_, 0, sizeof(feature_));
        memset(&config_, 0, sizeof(config_));
        memset(recs_.data(), 0, sizeof(_archModelOpInfo) * n);
        for (uint32_t i = 0; i < n; ++i) {
            ptrs_[i] = &recs_[i];
            _archModelOpInfo *r = ptrs_[i];
            r->target = ARCH_TARGET_NN;
            r->op = 1;
            r->kernelX = r->kernelY = 1;
            r->poolingSize = r->poolingStride = 1;
            r->strideX = r->strideY = 1;
            r->rowsFactor = r->widthFactor = 1;
            r->upPosCount = r->downPosCount = 0;
            r->upPositionsCopy[0] = r->downPositionsCopy[0] = -1;
        }
        info.ops = ptrs_.data();
        info.count = n;
        info.cores = 1;
        info.dbFeature = &feature_;
        info.segmentStart.assign(n + 1, 0);
    }
    _archModelOpInfo *op(uint32_t i) { return ptrs_[i]; }
    // Links i -> j in both directions.
    void link(uint32_t i, uint32_t j) {
        _archModelOpInfo *p = op(i), *c = op(j);
        p->downPositionsCopy[p->downPosCount++] = int32_t(j);
        c->upPositionsCopy[c->upPosCount++] = int32_t(i);
    }
    void setImage(uint32_t i, uint32_t x, uint32_t y, uint32_t z) {
        _archModelOpInfo *r = op(i);
        r->subImageX = r->pooledOutX = r->outX = x;
        r->subImageY = r->pooledOutY = r->outY = y;
        r->outZ = r->fillOutZ = z;
    }

    _archModelInfo info{};
    _archNN_DATABASE_FEATURE feature_;
    _arch_nn_config config_;

  private:
    std::vector<_archModelOpInfo> recs_;
    std::vector<_archModelOpInfo *> ptrs_;
};

TEST(KernelSize, HandWorkedCases) {
    // 3x3 kernels, kernel Z 16, output Z 32, 6 cores per format.
    struct Case {
        uint32_t op, target;
        double ratio;
        uint32_t fix, expected;
    };
    const Case cases[] = {
        {1, ARCH_TARGET_NN, 1.0, 1, 4839},  // ceil(1.05 * 4608)
        {1, ARCH_TARGET_NN, 1.0, 0, 5444},  // ceil(32/6) * 9 * 16 * 6 = 5184 elements
        {1, ARCH_TARGET_NN, 0.5, 1, 2655},  // f = 0.1/0.98 + 1.05
        {1, ARCH_TARGET_NN, 0.25, 1, 1386}, // f grows as the ratio falls
        {1, ARCH_TARGET_NN, 0.0, 1, 0},     // nothing stored at ratio 0
        {72, ARCH_TARGET_NN, 0.5, 1, 166},  // depth-wise: k * Z
        {72, ARCH_TARGET_NN, 0.5, 0, 187},  // ceil(32/6) * 9 * 6
        {87, ARCH_TARGET_NN, 0.5, 1, 461},  // k * Z + kz * Z
        {86, ARCH_TARGET_NN, 0.5, 1, 378},  // k * kz + Z * kz
        {86, ARCH_TARGET_NN, 0.5, 0, 426},  // ceil(16/6)*9*6 + ceil(32/6)*16*6
        {2, ARCH_TARGET_NN, 0.5, 1, 0},     // transposing NN operation
        {5, ARCH_TARGET_TP, 0.5, 1, 0},     // TP, not fully connected
        {3, ARCH_TARGET_TP, 0.5, 1, 2655},  // TP fully connected: the general row
    };
    for (const Case &k : cases) {
        _archModelOpInfo r;
        memset(&r, 0, sizeof(r));
        r.op = k.op;
        r.target = k.target;
        r.kernelX = r.kernelY = 3;
        r.kernelZ = 16;
        r.outZ = 32;
        r.coreCount = 6;
        r.perf.coefCompression = k.ratio;
        EXPECT_EQ(_kernel_size_in_pixel(&r, k.fix), k.expected)
            << "op " << k.op << " ratio " << k.ratio << " fix " << k.fix;
    }
}

// Three operations of 10 x 10 x 4 read through 1x1 kernels: each output
// buffer is 400 elements; two consecutive buffers are live at a time.
TEST(AbBuffer, PairsOfLiveBuffersAgainstTheSram) {
    for (uint32_t sram : {1000u, 800u, 799u}) {
        Block b(3);
        for (uint32_t i = 0; i < 3; ++i)
            b.setImage(i, 10, 10, 4);
        std::vector<uint32_t> x(3, 7), y(3, 7), buf(3, 7);
        const int left =
            archComputeAbBuffer(&b.info, 0, 2, sram, x.data(), y.data(), buf.data(), 0, 0);
        if (sram >= 800) {
            EXPECT_EQ(left, int(sram) - 800);
            EXPECT_EQ(buf, (std::vector<uint32_t>{400, 800, 400}));
            EXPECT_EQ(x, (std::vector<uint32_t>{10, 10, 10}));
            EXPECT_EQ(y, (std::vector<uint32_t>{10, 10, 10}));
        } else {
            EXPECT_EQ(left, -1);
            EXPECT_EQ(buf, (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_EQ(x, (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_EQ(y, (std::vector<uint32_t>{0, 0, 0}));
        }
    }
}

TEST(AbBuffer, NoStoreLeavesTheBufferFiguresAndPoolingShrinksThem) {
    Block b(2);
    b.setImage(0, 10, 10, 4);
    b.setImage(1, 10, 10, 4);
    b.op(0)->poolingStride = 2; // pooled 5 x 5 x 4 = 100 elements
    std::vector<uint32_t> x(2), y(2), buf(2, 9);
    EXPECT_EQ(archComputeAbBuffer(&b.info, 0, 1, 150, x.data(), y.data(), buf.data(), 1, 0), 50);
    EXPECT_EQ(buf, (std::vector<uint32_t>{9, 9}));
    EXPECT_EQ(archComputeAbBuffer(&b.info, 0, 1, 150, x.data(), y.data(), buf.data(), 0, 0), 50);
    EXPECT_EQ(buf, (std::vector<uint32_t>{100, 100}));
}

// Remembered buffer figures are worked out again when an operation's
// sub-image width or height, or its successor's sub-image height, changes:
// each call gives what working them out afresh gives. Operation 1 feeds a
// 3x3 kernel of depth 4 and has 40 rows of its own, so its buffer holds
// 2 + max(its height, the successor's) rows of its width.
TEST(AbBuffer, RememberedFiguresFollowTheSubImages) {
    struct Case {
        const char *name;
        uint32_t op;
        uint32_t _archModelOpInfo::*field;
        uint32_t value;
        bool changes; // the figures differ from the first call's
    };
    const Case cases[] = {
        {"nothing changed", 1, &_archModelOpInfo::subImageX, 10, false},
        {"a wider sub-image", 1, &_archModelOpInfo::subImageX, 12, true},
        {"a taller sub-image", 1, &_archModelOpInfo::subImageY, 12, true},
        {"a taller successor", 2, &_archModelOpInfo::subImageY, 20, true},
    };
    for (const Case &k : cases) {
        Block b(3);
        for (uint32_t i = 0; i < 3; ++i)
            b.setImage(i, 10, 10, 4);
        b.op(1)->pooledOutY = 40;
        b.op(2)->kernelX = b.op(2)->kernelY = 3;
        b.op(2)->kernelZ = 4;
        std::vector<ArchAbNeed> remembered(3, ArchAbNeed{});
        auto run = [&](std::vector<ArchAbNeed> *held, std::vector<uint32_t> *buf) {
            std::vector<uint32_t> x(3), y(3);
            buf->assign(3, 0);
            return archComputeAbBuffer(&b.info, 0, 2, 100000, x.data(), y.data(), buf->data(), 0, 0,
                                       held);
        };
        std::vector<uint32_t> first, again, fresh;
        run(&remembered, &first);
        EXPECT_EQ(first, (std::vector<uint32_t>{400, 880, 480}));
        b.op(k.op)->*k.field = k.value;
        const int left = run(&remembered, &again);
        EXPECT_EQ(left, run(nullptr, &fresh)) << k.name;
        EXPECT_EQ(again, fresh) << k.name;
        EXPECT_EQ(fresh != first, k.changes) << k.name;
    }
}

// A TP pooling operation (no input rows of its own) feeding a 3x3
// convolution, both 7 wide: per row 7 elements, fixed 14 (two extra rows),
// so a KIP budget of 294 gives a strip of (294 - 14) / 7 = 40 rows.
struct Strip {
    Block b{2};
    std::vector<uint32_t> x = std::vector<uint32_t>(2, 99), y = x, buf = x, zs = {1, 1};
    explicit Strip(uint32_t lastPooledY) {
        b.setImage(0, 7, 56, 1);
        b.op(0)->target = ARCH_TARGET_TP;
        b.op(0)->op = 5;
        b.setImage(1, 7, 56, 1);
        b.op(1)->kernelX = b.op(1)->kernelY = 3;
        b.op(1)->kernelZ = 1;
        b.op(1)->pooledOutY = lastPooledY;
    }
    int run(uint32_t kip) {
        return archComputeSubimageYSize(&b.info, 0, 1, kip, 0, x.data(), y.data(), zs.data(),
                                        buf.data(), 0, 64);
    }
};

TEST(StripHeight, FortyBecomesTheLargestDivisorAboveTheRowLimit) {
    Strip s(56); // 192 / 7 = 27; divisors of 56 in (27, 40]: 28
    EXPECT_EQ(s.run(294), 1);
    EXPECT_EQ(s.y, (std::vector<uint32_t>{28, 28}));
    EXPECT_EQ(s.x, (std::vector<uint32_t>{7, 7}));
    // Doubling the first strip to 56 rows needs 56 * 7 = 392 > 294.
    EXPECT_EQ(s.buf, (std::vector<uint32_t>{0, 0}));
}

TEST(StripHeight, KeptWhenNoDivisorFits) {
    Strip s(53);
    EXPECT_EQ(s.run(294), 1);
    EXPECT_EQ(s.y, (std::vector<uint32_t>{40, 40}));
}

TEST(StripHeight, DoublingKeptWhileTheBuffersFit) {
    Strip s(53);
    // Y = (1000 - 14) / 7 = 140; doubled strips are capped by the image:
    // the first output's 56 rows (392 elements) then fit.
    EXPECT_EQ(s.run(1000), 1);
    EXPECT_EQ(s.y, (std::vector<uint32_t>{56, 53}));
    EXPECT_EQ(s.buf, (std::vector<uint32_t>{392, 392}));
}

TEST(StripHeight, NoRowFitsMakesTheBlockInfeasible) {
    Strip s(56);
    EXPECT_EQ(s.run(20), 1); // (20 - 14) / 7 = 0 rows
    EXPECT_EQ(s.y, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(s.buf, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(s.x, (std::vector<uint32_t>{7, 7}));
}

TEST(StripHeight, DeconvolutionRoundsToItsStride) {
    struct Case {
        uint32_t stride, expected;
    };
    const Case cases[] = {{3, 39}, {4, 40}, {0, 0}};
    for (const Case &k : cases) {
        Strip s(53);
        s.b.op(1)->op = 32;
        s.b.op(1)->perf.deconvStride = k.stride;
        EXPECT_EQ(s.run(294), 1);
        EXPECT_EQ(s.y[1], k.expected) << "stride " << k.stride;
    }
}

TEST(StripHeight, ZeroRowCostIsInfeasibleNotADivisionByZero) {
    Strip s(56);
    s.b.op(0)->rowsFactor = 0;
    EXPECT_EQ(s.run(294), 1);
    EXPECT_EQ(s.y, (std::vector<uint32_t>{0, 0}));
}

// Two chained 3x3 convolutions with 16 x 16 kernels of ratio 1: each
// kernel takes 2420 elements on chip, both 4840.
struct Chain {
    Block b{2};
    explicit Chain(uint32_t kipUsable, uint32_t image) {
        b.config_.KIPSRAMSize = kipUsable + 2048;
        for (uint32_t i = 0; i < 2; ++i) {
            b.setImage(i, image, image, 16);
            _archModelOpInfo *r = b.op(i);
            r->kernelX = r->kernelY = 3;
            r->kernelZ = 16;
            r->coreCount = 1;
            r->perf.coefCompression = 1.0;
        }
        b.link(0, 1);
    }
    bool cut() {
        archSwtSegmentCuts(&b.info, &b.config_, 0, 1);
        return b.info.segmentStart[1] != 0;
    }
};

TEST(SegmentCuts, ChainsStayTogetherWhileKernelsOrBufferFit) {
    struct Case {
        uint32_t kip, image;
        bool cut;
    };
    const Case cases[] = {
        {10000, 100, false}, // kernels fit; the 160000-element output does not
        {4000, 10, false},   // kernels do not fit; the 1600-element output does
        {4000, 100, true},   // neither fits
        {4840, 100, false},  // kernels exactly fit
    };
    for (const Case &k : cases) {
        Chain c(k.kip, k.image);
        EXPECT_EQ(c.cut(), k.cut) << k.kip << " " << k.image;
    }
}

TEST(SegmentCuts, BrokenChainsCut) {
    {
        Chain c(10000, 10);
        c.b.op(1)->target = ARCH_TARGET_TP;
        c.b.op(1)->op = 3; // TP fully connected
        EXPECT_TRUE(c.cut());
    }
    {
        Chain c(10000, 10);
        c.b.op(1)->upPositionsCopy[c.b.op(1)->upPosCount++] = 0; // two producers
        EXPECT_TRUE(c.cut());
    }
    {
        Chain c(10000, 10);
        c.b.op(0)->downPositionsCopy[c.b.op(0)->downPosCount++] = 1; // two consumers
        EXPECT_TRUE(c.cut());
    }
}

TEST(SegmentCuts, MultiCoreCutsAfterOperationsThatCannotSplitX) {
    struct Case {
        uint32_t cores, outX0, outX1;
        bool cut;
    };
    const Case cases[] = {
        {1, 1, 14, false}, // one core: the rule does not apply
        {2, 14, 14, false},
        {2, 1, 14, true}, // output X of 1 ends the segment
        {2, 14, 1, true}, // a consumer that cannot split X
    };
    for (const Case &k : cases) {
        Chain c(10000, 10);
        c.b.info.cores = k.cores;
        c.b.op(0)->outX = k.outX0;
        c.b.op(1)->outX = k.outX1;
        EXPECT_EQ(c.cut(), k.cut) << k.cores << " " << k.outX0 << " " << k.outX1;
    }
    Chain c(10000, 10);
    c.b.info.cores = 2;
    c.b.op(0)->downPositionsCopy[0] = -1; // a consumer not found
    EXPECT_TRUE(c.cut());
}

TEST(SegmentCuts, IndependentOperationsStartSegments) {
    // 0 -> 1, 2 independent of both, 3 the chunk's end: a cut at 2 only.
    Block b(4);
    b.config_.KIPSRAMSize = 1u << 20;
    for (uint32_t i = 0; i < 4; ++i)
        b.setImage(i, 4, 4, 4);
    b.link(0, 1);
    b.link(2, 3);
    archSwtSegmentCuts(&b.info, &b.config_, 0, 3);
    EXPECT_EQ(b.info.segmentStart, (std::vector<uint8_t>{0, 0, 1, 0, 0}));
}

} // namespace
