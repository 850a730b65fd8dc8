// Buffer labels, flush codes, AXI-SRAM residency, per-operation flush
// codes and the plan log on hand-built graphs.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arch_swtiling.h"
#include "npucost_fake.h"

namespace {

// A chain of n operations (i feeds i + 1) with zeroed records.
class Chain {
  public:
    // The flush codes start at 7, which no test expects, so an entry that labelling leaves
    // unwritten shows up. The vectors get their full size here and never grow, which keeps the
    // record pointers and info.ops valid; a copied Chain would still point into the original.
    explicit Chain(uint32_t n) : recs_(n), ptrs_(n), flush(n, 7) {
        memset(&feature_, 0, sizeof(feature_));
        memset(&config, 0, sizeof(config));
        memset(recs_.data(), 0, sizeof(_archModelOpInfo) * n);
        for (uint32_t i = 0; i < n; ++i) {
            ptrs_[i] = &recs_[i];
            _archModelOpInfo *r = ptrs_[i];
            r->abs_op_id = i;
            r->target = ARCH_TARGET_NN;
            r->op = 1;
            // The kinds are -1 for an operation outside a block, 0 for SWT and 1 for AB.
            r->segment = -1;
            r->upPositionsCopy[0] = r->downPositionsCopy[0] = -1;
            // Each link is written at both ends. The first operation keeps -1 as its producer and
            // the last keeps -1 as its consumer.
            if (i > 0) {
                r->upPosCount = 1;
                r->upPositionsCopy[0] = int32_t(i - 1);
                ptrs_[i - 1]->downPosCount = 1;
                ptrs_[i - 1]->downPositionsCopy[0] = int32_t(i);
            }
        }
        info.ops = ptrs_.data();
        info.count = n;
        info.cores = 1;
        info.dbFeature = &feature_;
        // There is one slot more than there are operations; in these tests the slot past the last
        // one stays 0.
        info.segmentStart.assign(n + 1, 0);
        config.KIPSRAMSize = 1u << 20;
    }
    _archModelOpInfo *op(uint32_t i) { return ptrs_[i]; }
    // Marks [a, b] as one block of the given kind, starting a segment.
    void block(uint32_t a, uint32_t b, int32_t kind) {
        // Only the first operation is marked as a start. An operation after b that begins another
        // segment needs its own mark, as in the first test below.
        info.segmentStart[a] = 1;
        for (uint32_t q = a; q <= b; ++q)
            op(q)->segment = kind;
    }
    // The results land in two places: the buffer labels in each operation's perf record and the
    // flush codes in this vector.
    void label() { labelBuffer(&config, &info, info.segmentStart.data(), flush.data()); }

    _archModelInfo info{};
    _arch_nn_config config;

  private:
    _archNN_DATABASE_FEATURE feature_;
    std::vector<_archModelOpInfo> recs_;
    std::vector<_archModelOpInfo *> ptrs_;

  public:
    std::vector<uint32_t> flush;
};

TEST(LabelBuffer, SwtBlockOfThreeFeedingTheNextSegment) {
    Chain c(4);
    c.block(0, 2, 0);
    c.info.segmentStart[3] = 1; // operation 3 starts the next segment
    c.label();
    // The block's first operation gets 2, its middle one 0 and its last one 1, since the next
    // segment reads its output. Operation 3, alone in its segment, gets 0.
    EXPECT_EQ(c.flush, (std::vector<uint32_t>{2, 0, 1, 0}));
    for (uint32_t q = 0; q < 3; ++q)
        EXPECT_EQ(c.op(q)->perf.kernelBuf, 2) << q;
    EXPECT_EQ(c.op(3)->perf.kernelBuf, 0);
    EXPECT_EQ(c.op(0)->perf.srcBuf, 0); // the segment reads DDR
    EXPECT_EQ(c.op(0)->perf.dstBuf, 2); // KIP-SRAM inside the block
    EXPECT_EQ(c.op(2)->perf.dstBuf, 0); // written out for the next segment
    EXPECT_EQ(c.op(3)->perf.srcBuf, 0);
    EXPECT_EQ(c.op(3)->perf.dstBuf, 0); // no consumer
}

TEST(LabelBuffer, SwtBlockOfThreeWithoutConsumer) {
    Chain c(3);
    c.block(0, 2, 0);
    c.label();
    // The block is the same as before, but nothing reads its output, and the last code becomes 2
    // instead of 1.
    EXPECT_EQ(c.flush, (std::vector<uint32_t>{2, 0, 2}));
}

TEST(LabelBuffer, SwtBlockOfTwoWithoutConsumer) {
    Chain c(2);
    c.block(0, 1, 0);
    c.label();
    // In a block of two the code sits on the first operation, as 1, and the last gets 0.
    EXPECT_EQ(c.flush, (std::vector<uint32_t>{1, 0}));
}

TEST(LabelBuffer, AxiOnlyLabelsAndAbBlocks) {
    Chain c(3);
    // With this switch the buffers inside the block are labelled 1, AXI-SRAM, instead of 2. The
    // kernel label stays 0 in this AB block.
    c.config.AXI_SRAM_ONLY_SW_TILING = 1;
    c.block(0, 2, 1);
    c.label();
    EXPECT_EQ(c.flush, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(c.op(0)->perf.dstBuf, 1);
    EXPECT_EQ(c.op(1)->perf.srcBuf, 1);
    EXPECT_EQ(c.op(1)->perf.kernelBuf, 0);
}

// Three outputs of 4 x 4 x 4 = 64 elements in DDR, read by the next one.
TEST(AxiResidency, GreedyInOrderWithSpaceReturned) {
    struct Case {
        uint32_t axi;
        std::vector<uint8_t> dst;
    };
    const Case cases[] = {
        {0, {0, 0, 0}},
        {63, {0, 0, 0}},
        // 1 is placed before it releases 0's space.
        {64, {1, 0, 0}},
        {128, {1, 1, 0}}, // the last output has no reader
    };
    for (const Case &k : cases) {
        Chain c(3);
        c.config.AXISRAMSize = k.axi;
        for (uint32_t q = 0; q < 3; ++q) {
            _archModelOpInfo *r = c.op(q);
            r->pooledOutX = r->pooledOutY = r->outZ = 4;
            r->perf.srcBuf = r->perf.dstBuf = 0;
        }
        archSwtAxiResidency(&c.config, &c.info);
        for (uint32_t q = 0; q < 3; ++q)
            EXPECT_EQ(c.op(q)->perf.dstBuf, k.dst[q]) << "axi " << k.axi << " op " << q;
        // The reader's source label has to follow where its producer's output was placed, in DDR
        // as well as in AXI-SRAM.
        EXPECT_EQ(c.op(1)->perf.srcBuf, k.dst[0]);
    }
}

TEST(AxiResidency, SecondInputKeepsItsSpace) {
    // 0 feeds 1 and 2 (2 reads 1 first, 0 second); 3 reads 2, 4 reads 3.
    Chain c(5);
    c.config.AXISRAMSize = 192;
    _archModelOpInfo *o0 = c.op(0), *o2 = c.op(2);
    o0->downPosCount = 2;
    o0->downPositionsCopy[1] = 2;
    // Slot 0 still holds the chain link to operation 1, so operation 0 becomes the second input.
    // The order matters, because only the first input's space is given back.
    o2->upPosCount = 2;
    o2->upPositionsCopy[1] = 0;
    for (uint32_t q = 0; q < 5; ++q) {
        _archModelOpInfo *r = c.op(q);
        r->pooledOutX = r->pooledOutY = r->outZ = 4;
        r->perf.srcBuf = r->perf.dstBuf = 0;
    }
    // This has to follow the loop, which sets every width to 4.
    c.op(3)->pooledOutX = 8; // 128 elements
    archSwtAxiResidency(&c.config, &c.info);
    // 0, 1 and 2 take 64 each; 2 releases 1, but 0 keeps its space (2 read
    // it second), so 3's 128 elements find only 64 free.
    EXPECT_EQ(c.op(0)->perf.dstBuf, 1);
    EXPECT_EQ(c.op(1)->perf.dstBuf, 1);
    EXPECT_EQ(c.op(2)->perf.dstBuf, 1);
    EXPECT_EQ(c.op(3)->perf.dstBuf, 0);
    EXPECT_EQ(c.op(3)->perf.srcBuf, 1);
    EXPECT_EQ(c.op(4)->perf.srcBuf, 0);
}

TEST(SetFlushAndWait, FromTheTailLabels) {
    struct Case {
        // The labels are operation 0's source and operation 1's destination, set in the tail
        // fields and not in perf.
        uint8_t src, nextDst;
        bool consumer;
        uint32_t flush;
    };
    const Case cases[] = {
        {0, 2, true, 0}, // from DDR, consumer keeps its output on chip
        {0, 0, true, 1}, // the consumer writes DDR
        {0, 2, false, 1},
        {2, 0, true, 0},
    };
    for (const Case &k : cases) {
        Chain c(2);
        c.op(0)->srcLabel = k.src;
        c.op(1)->dstLabel = k.nextDst;
        // No case expects 9, so a call that writes nothing fails.
        c.op(0)->perf.flushWait = 9;
        // Only the count is cleared. The slot still names operation 1, so the count decides
        // whether there is a consumer.
        if (!k.consumer)
            c.op(0)->downPosCount = 0;
        setFlushAndWait(&c.info, c.info.ops, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.op(0)->perf.flushWait, k.flush) << int(k.src) << " " << int(k.nextDst);
    }
}

TEST(SetFlushAndWait, SwtBlockEndRecordsKernelAndBuffersBefore) {
    Chain c(2);
    for (uint32_t q = 0; q < 2; ++q) {
        _archModelOpInfo *r = c.op(q);
        r->kernelX = r->kernelY = 1;
        r->kernelZ = 4;
        r->outZ = 8;
        r->coreCount = 1;
        r->perf.coefCompression = 1.0;
        r->rowsFactor = r->widthFactor = 1;
        r->pooledOutX = r->pooledOutY = 5;
        r->poolingStride = 1;
    }
    // Operation 1 ends an SWT block: it reads KIP-SRAM and writes DDR. Operation 0 stays outside
    // any block but supplies the size of the buffer before it.
    _archModelOpInfo *r = c.op(1);
    r->srcLabel = 2;
    r->dstLabel = 0;
    r->segment = 0;
    setFlushAndWait(&c.info, c.info.ops, 1, nullptr, nullptr, nullptr);
    EXPECT_EQ(r->perf.flushWait, 0u);
    // 1.05 x 32 is 33.6 and is rounded up here, while the report's kernel estimate drops its
    // fraction.
    EXPECT_EQ(r->kernelPixels, 34u);  // ceil(1.05 * 32)
    EXPECT_EQ(r->outBufBefore, 200u); // 5 x 5 x 8 elements of operation 0
}

TEST(PlanLog, AbRunsPrintAsOneUpToTheSwtBlock) {
    npucost_fake::reset();
    Chain c(6);
    // The labels return to DDR after every second operation, so operations 0 to 3 are two AB runs.
    // The summary joins neighbours of one kind, giving [0,3,AB], and starts a new entry where the
    // kind changes to SWT.
    const uint8_t src[] = {0, 2, 0, 2, 0, 2}, dst[] = {2, 0, 2, 0, 2, 0};
    const int32_t kind[] = {1, 1, 1, 1, 0, 0};
    for (uint32_t q = 0; q < 6; ++q) {
        c.op(q)->srcLabel = src[q];
        c.op(q)->dstLabel = dst[q];
        c.op(q)->segment = kind[q];
    }
    _arch_drv_option o;
    memset(&o, 0, sizeof(o));
    showSWTilingInfo(0, 5, &o, c.info.ops);
    EXPECT_EQ(npucost_fake::printed(), "@@detected AB/SWT blocks:[0,3,AB][4,5,SWT]\n");

    npucost_fake::reset();
    o.showPerf = 1;
    // The shader operation prints as D->D, DDR although its labels are 2 and 0, yet the summary
    // still counts it in the SWT block through its segment value.
    c.op(5)->target = ARCH_TARGET_SH;
    showSWTilingInfo(4, 5, &o, c.info.ops);
    EXPECT_EQ(npucost_fake::printed(), "abs_op_id[4]: D->S, SWT\n"
                                       "abs_op_id[5]: D->D, DDR\n"
                                       "@@detected AB/SWT blocks:[4,5,SWT]\n");

    npucost_fake::reset();
    // A first position beyond the last is an empty range: only the heading is printed, even with
    // showPerf still on.
    showSWTilingInfo(3, 2, &o, c.info.ops);
    EXPECT_EQ(npucost_fake::printed(), "@@detected AB/SWT blocks:\n");
}

} // namespace
