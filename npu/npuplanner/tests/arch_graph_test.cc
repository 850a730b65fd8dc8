// Layer records, operation records, links, sibling flags, fusion and its
// recovery, and the per-operation results.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "arch_graph_internal.h"

namespace {

// From one tile to three: the components' cycles triple except the
// interconnect, the transpose and the unnamed slots; the whole
// operation's burst bytes gain twice a tile's.
TEST(DetailProcess, ScalesComponentsAndAddsTileBursts) {
    std::unique_ptr<_arch_perf_s> perf(new _arch_perf_s());
    _apm_out_result &r = perf->result;
    r.computeCC = 10;
    r.ddrRdCC = 4;
    r.overallCC = 12;
    r.overHeadsCC = 1;
    r.interConnectCC = 5;
    r.TransposeCC = 6;
    r.axiBusTotalCC = 7;
    r.reserved1 = 8;
    r.reserved3 = 9;
    r.cyclesTile0Vzgroup0 = 11;
    for (int k = 0; k < APM_BURST_COUNTERS; ++k) {
        r.burstBytes[k][0] = 100.0 * k;
        r.burstBytes[k][1] = 10.0 + k;
    }
    // The second argument is the number of further tiles, not the new total: 2.0 turns a computeCC
    // of 10 into 10 + 2 * 10 = 30.
    archSWDetailProcess(perf.get(), 2.0);
    EXPECT_EQ(r.computeCC, 30.0);
    EXPECT_EQ(r.ddrRdCC, 12.0);
    EXPECT_EQ(r.overallCC, 36.0);
    EXPECT_EQ(r.overHeadsCC, 3.0);
    EXPECT_EQ(r.interConnectCC, 5.0);
    EXPECT_EQ(r.TransposeCC, 6.0);
    EXPECT_EQ(r.axiBusTotalCC, 7.0);
    EXPECT_EQ(r.reserved1, 8.0);
    EXPECT_EQ(r.reserved3, 9.0);
    EXPECT_EQ(r.cyclesTile0Vzgroup0, 11.0) << "tile cases are not components";
    for (int k = 0; k < APM_BURST_COUNTERS; ++k) {
        // For k = 3 the total goes from 300 to 300 + 2 * 13 = 326, and the tile's own 13 stays as
        // it was.
        EXPECT_EQ(r.burstBytes[k][0], 100.0 * k + 2.0 * (10.0 + k)) << k;
        EXPECT_EQ(r.burstBytes[k][1], 10.0 + k) << k;
    }
}

// The operation id comes first here, the reverse of LayerSpec, where the layer id leads. {0, 11}
// is operation 0 of layer 11.
struct Link {
    uint32_t operationId, layerId;
};

// A driver layer record of one operation.
struct LayerSpec {
    uint32_t layerId, operationId, op, target, kernel;
    std::vector<Link> ups, downs;
};

// Owns driver records and operation records for one graph.
class Graph {
  public:
    // Only the driver records are filled here. The operation records stay as initArchOpInfo
    // returns them until fill() or another fill function runs, so a test can first change a driver
    // record through graph(k). The default sizes fit a 3x3 kernel without padding, 16 - 3 + 1 =
    // 14, and are not adapted to other kernels.
    explicit Graph(const std::vector<LayerSpec> &specs) : n_(uint32_t(specs.size())) {
        for (uint32_t k = 0; k < n_; ++k) {
            graphs_.push_back(
                static_cast<_archModelGraphInfo *>(calloc(1, sizeof(_archModelGraphInfo))));
            _archModelGraphInfo *g = graphs_.back();
            const LayerSpec &s = specs[k];
            g->layerId = s.layerId;
            g->layerType = 10;
            g->absOpId = k;
            g->operationId = s.operationId;
            g->op = s.op;
            g->target = s.target;
            g->kernelX = g->kernelY = s.kernel;
            g->kernelZ = 16;
            g->poolingSize = g->poolingStride = 1;
            g->inBits = g->outBits = g->kernelBits = 8;
            g->inX = g->inY = 16;
            g->outX = g->outY = 14;
            g->nnOutX = g->nnOutY = 14;
            g->outZ = g->nnOutZ = 16;
            // Entry u of the operation ids and entry u of the layer ids together name one
            // producer, which is why both counts get the same value. A spec must not list more
            // than ARCH_MAX_LINKS links, as the loops copy them without a check.
            g->upOpCount = g->upLayerCount = uint32_t(s.ups.size());
            for (size_t u = 0; u < s.ups.size(); ++u) {
                g->upOpIds[u] = s.ups[u].operationId;
                g->upLayerIds[u] = s.ups[u].layerId;
            }
            g->downOpCount = g->downLayerCount = uint32_t(s.downs.size());
            for (size_t d = 0; d < s.downs.size(); ++d) {
                g->downOpIds[d] = s.downs[d].operationId;
                g->downLayerIds[d] = s.downs[d].layerId;
            }
        }
        ops_ = reinterpret_cast<_archModelOpInfo **>(initArchOpInfo(n_));
        memset(&config_, 0, sizeof(config_));
        config_.NumNNCores = 4;
    }
    ~Graph() {
        // Uses the full count n_, not the smaller count that optimizeGraph reports to a test,
        // because the array was allocated for n_ records.
        deInitArchOpInfo(reinterpret_cast<void **>(ops_), n_);
        for (_archModelGraphInfo *g : graphs_)
            free(g);
    }
    // Fills in driver mode with a configuration in which NumNNCores is the one value that is not
    // zero. The Excel and V1.5 tests bypass this and pass their own.
    int fill() { return archFillOpInfo(ops_, graphs_.data(), &config_, n_); }
    _archModelGraphInfo *graph(uint32_t k) { return graphs_[k]; }
    _archModelOpInfo *op(uint32_t k) { return ops_[k]; }
    _archModelOpInfo **ops() { return ops_; }
    uint32_t count() const { return n_; }

  private:
    uint32_t n_;
    std::vector<_archModelGraphInfo *> graphs_;
    _archModelOpInfo **ops_;
    _arch_nn_config config_;
};

// Copies the first n entries so that a mismatch prints whole lists; n must stay within the array.
std::vector<int32_t> list(const int32_t *a, uint32_t n) {
    return std::vector<int32_t>(a, a + n);
}

// One producer (layer 10) feeding three consumers in layers 11 to 13, all
// with operation id 0: the (operation id, layer id) pair tells them apart.
std::vector<LayerSpec> FanOut(uint32_t secondKernel) {
    return {
        {10, 0, 1, ARCH_TARGET_NN, 3, {}, {{0, 11}, {0, 12}, {0, 13}, {7, 99}}},
        {11, 0, 1, ARCH_TARGET_NN, 1, {{0, 10}}, {}},
        {12, 0, 1, ARCH_TARGET_NN, secondKernel, {{0, 10}}, {}},
        {13, 0, 1, ARCH_TARGET_NN, 1, {{0, 10}, {0, 13}}, {}},
    };
}

TEST(GraphFill, DriverModeLinksAFanOut) {
    Graph g(FanOut(1));
    ASSERT_EQ(g.fill(), 0);
    const _archModelOpInfo *p = g.op(0);
    // -1 stands for no producer, since 0 is a valid position.
    EXPECT_EQ(p->upPositions[0], -1);
    EXPECT_EQ(p->perf.allSibling1x1, 0u);
    EXPECT_STREQ(p->layer_name, "ConvolutionLayer");
    // The fourth consumer (7, 99) is not in the graph: the count drops and
    // the list ends with -1.
    EXPECT_EQ(list(p->downPositionsCopy, 4), (std::vector<int32_t>{1, 2, 3, -1}));
    EXPECT_EQ(list(p->downPositions, 4), (std::vector<int32_t>{1, 2, 3, -1}));
    EXPECT_EQ(p->downPosCount, 3u);
    EXPECT_EQ(g.op(1)->upPositions[0], 0);
    EXPECT_EQ(g.op(1)->upPositionsCopy[0], 0);
    // Producers are searched among the earlier records only: (0, 13) is
    // operation 3 itself.
    EXPECT_EQ(list(g.op(3)->upPositions, 2), (std::vector<int32_t>{0, -1}));
    EXPECT_EQ(g.op(3)->nnFill, 1u);
    // The 14 is not the record's inX, which is 16.
    EXPECT_EQ(g.op(3)->engInX, 14u);
    EXPECT_EQ(g.op(3)->inType, 3u);
    EXPECT_EQ(g.op(3)->coreCount, 4u);
    EXPECT_EQ(g.op(3)->srcLabel, ARCH_BUF_AXI_SRAM);
    EXPECT_EQ(g.op(3)->kernelLabel, ARCH_BUF_KIP_SRAM);
    EXPECT_EQ(g.op(3)->segment, -1);
}

TEST(GraphFill, GeometryAndTypeCodes) {
    Graph g({{1, 0, 5, ARCH_TARGET_TP, 1, {}, {}},
             {2, 0, 1, ARCH_TARGET_NN, 3, {}, {}},
             {3, 0, 40, ARCH_TARGET_SH, 1, {}, {}}});
    _archModelGraphInfo *tp = g.graph(0);
    // The records are changed before fill() because the operation records are derived from them in
    // that call.
    tp->poolingSize = 3;
    tp->poolingStride = 2;
    tp->inX = 13;
    tp->inY = 9;
    tp->inBits = 16;
    tp->inFloat = 1;
    tp->outBits = 32;
    tp->xOffset = -1;
    g.graph(1)->inBits = 16;
    g.graph(1)->kernelBits = 32;
    g.graph(1)->inFloat = 0;
    ASSERT_EQ(g.fill(), 0);
    const _archModelOpInfo *p = g.op(0);
    // A TP pooling walks its input: ceil((13 - 1) / 2), ceil((9 - 1) / 2).
    EXPECT_EQ(p->subImageX, 13u);
    EXPECT_EQ(p->pooledOutX, 6u);
    EXPECT_EQ(p->pooledOutY, 4u);
    EXPECT_EQ(p->pool3Flag, 1u);
    // Type codes come from width and float flag: 16 bits with inFloat set give 15 and without it
    // 4, 32 bits give 6, and the 8-bit input of the test above gives 3.
    EXPECT_EQ(p->inType, 15u);
    EXPECT_EQ(p->outType, 6u);
    // The pad is the offset with its sign turned, so an xOffset of -1 becomes 1.
    EXPECT_EQ(p->padX, 1);
    EXPECT_EQ(g.op(1)->inType, 4u);
    EXPECT_EQ(g.op(1)->kernelType, 6u);
    // For the convolution this is 14 and not its inX of 16, whereas the pooling above takes its
    // inX of 13.
    EXPECT_EQ(g.op(1)->subImageX, 14u);
    // A shader record keeps its identity only.
    EXPECT_EQ(g.op(2)->target, uint32_t(ARCH_TARGET_SH));
    EXPECT_EQ(g.op(2)->engInX, 0u);
}

// Excel mode: positions given 1-based, operation ids numbered within a
// layer, geometry from the output sizes, the manual block copied, the
// consumer maxima per operation.
TEST(GraphFill, ExcelModeNumbersAndLinksByPosition) {
    Graph g({{5, 9, 1, ARCH_TARGET_NN, 3, {}, {}},
             {5, 9, 1, ARCH_TARGET_NN, 3, {}, {}},
             {6, 9, 5, ARCH_TARGET_TP, 1, {}, {}}});
    // Removes the links by operation id and the consumer lists, so the consumers expected below
    // must be worked out from the producers' positions in upLayerIds.
    for (uint32_t k = 0; k < 3; ++k) {
        _archModelGraphInfo *r = g.graph(k);
        r->upOpCount = r->downOpCount = r->downLayerCount = 0;
        r->xOffset = -1;
    }
    g.graph(0)->upLayerCount = 1; // first entry 0: corrected to no producer
    g.graph(0)->upLayerIds[0] = 0;
    g.graph(1)->upLayerCount = 1;
    g.graph(1)->upLayerIds[0] = 1;
    g.graph(2)->upLayerCount = 2;
    // Being 1-based, the values 1 and 2 mean operations 0 and 1.
    g.graph(2)->upLayerIds[0] = 1;
    g.graph(2)->upLayerIds[1] = 2;
    g.graph(2)->poolingSize = 3;
    g.graph(2)->poolingStride = 2;
    // The 19 words carry their own index, which shows where they land: word 0 becomes
    // profileKernelsPerCore (100), word 3 the first manualTiling entry (103) and word 18
    // manualSplitZ (118).
    for (uint32_t w = 0; w < 19; ++w)
        g.graph(1)->manualTiling[w] = 100 + w;
    _arch_nn_config config;
    memset(&config, 0, sizeof(config));
    config.NumNNCores = 2;
    _archModelGraphInfo *graphs[3] = {g.graph(0), g.graph(1), g.graph(2)};
    ASSERT_EQ(archFillOpInfoFromExcel(g.ops(), graphs, &config, 3), 0);
    EXPECT_EQ(g.graph(0)->upLayerCount, 0u);
    EXPECT_EQ(g.graph(0)->upLayerIds[0], 0xFFFFFFFFu);
    // The 9 in the driver records is ignored. Numbering restarts when the layer id changes, so
    // layers 5, 5, 6 give 0, 1, 0.
    EXPECT_EQ(g.op(0)->operation_id, 0u);
    EXPECT_EQ(g.op(1)->operation_id, 1u);
    EXPECT_EQ(g.op(2)->operation_id, 0u);
    // 14 + 3 + 2 * (-1) - 1 = 14 wide input; pooled output of the NN.
    EXPECT_EQ(g.op(0)->inX, 14u);
    EXPECT_EQ(g.op(0)->outX, 14u);
    EXPECT_EQ(g.op(0)->srcLabel, ARCH_BUF_DDR);
    // The copy keeps the order of the record, while upPositions has the same two producers the
    // other way round. In this mode an index into one array must not be used for the other.
    EXPECT_EQ(list(g.op(2)->upPositionsCopy, 2), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(list(g.op(2)->upPositions, 2), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(g.op(0)->downPosCount, 2u);
    EXPECT_EQ(list(g.op(0)->downPositionsCopy, 2), (std::vector<int32_t>{1, 2}));
    // Consumers of operation 0: a 3x3 NN and a 3-wide pooling.
    EXPECT_EQ(g.op(0)->perf.nextKernelX, 3u);
    EXPECT_EQ(g.op(0)->perf.nextKernelY, 3u);
    EXPECT_EQ(g.op(0)->perf.nextPool3Flag, 1u);
    // Operation 1's only consumer is the pooling: nothing carried over.
    EXPECT_EQ(g.op(1)->perf.nextKernelX, 1u);
    EXPECT_EQ(g.op(1)->perf.nextPool3Flag, 1u);
    EXPECT_EQ(g.op(2)->perf.nextKernelY, 1u);
    EXPECT_EQ(g.op(1)->perf.profileKernelsPerCore, 100u);
    EXPECT_EQ(g.op(1)->perf.manualTiling[0], 103u);
    EXPECT_EQ(g.op(1)->perf.manualSplitZ, 118u);
    EXPECT_EQ(g.op(1)->perf.calculated, 0u);
}

// V1.5 mode: producers from the position array, every operation id 0,
// output sizes of the engine's input, output type left to the input's.
TEST(GraphFill, V15ModeLinksByArrayPosition) {
    Graph g({{5, 9, 1, ARCH_TARGET_NN, 3, {}, {}},
             {5, 9, 1, ARCH_TARGET_NN, 1, {}, {}},
             {6, 9, 1, ARCH_TARGET_NN, 1, {}, {}}});
    for (uint32_t k = 0; k < 3; ++k) {
        // Clears the other link counts so that upPositions is the one source of links. The pooling
        // size and stride of 2 make the pooled width 14 / 2 = 7, which tells it apart from the
        // engine's 14.
        g.graph(k)->upOpCount = g.graph(k)->downOpCount = g.graph(k)->downLayerCount = 0;
        g.graph(k)->poolingSize = g.graph(k)->poolingStride = 2;
    }
    g.graph(0)->upLayerCount = 0;
    g.graph(1)->upLayerCount = 1;
    // Positions count from 0 in this mode, unlike the 1-based ones of Excel mode.
    g.graph(1)->upPositions[0] = 0;
    g.graph(2)->upLayerCount = 3;
    g.graph(2)->upPositions[0] = 0;
    g.graph(2)->upPositions[1] = 1;
    g.graph(2)->upPositions[2] = 7; // outside the graph
    _arch_nn_config config;
    memset(&config, 0, sizeof(config));
    config.NumNNCores = 4;
    config.NumNNCoresInt8 = 3;
    _archModelGraphInfo *graphs[3] = {g.graph(0), g.graph(1), g.graph(2)};
    ASSERT_EQ(archFillOpInfoV1_5(g.ops(), graphs, &config, 3), 0);
    EXPECT_EQ(g.op(1)->operation_id, 0u);
    EXPECT_EQ(g.op(0)->outX, 14u); // engine input, not the pooled 7
    EXPECT_EQ(g.op(0)->pooledOutX, 7u);
    // The record says 8 bits, so a 0 here shows that the output width was not copied.
    EXPECT_EQ(g.op(0)->outBits, 0u);
    EXPECT_EQ(g.op(0)->outType, 0u);
    // NumNNCoresInt8 decides for these 8-bit operations, not the NumNNCores of 4.
    EXPECT_EQ(g.op(0)->coreCount, 3u);
    // The position outside the graph becomes -1 in its own slot, and the valid links before it are
    // kept.
    EXPECT_EQ(list(g.op(2)->upPositions, 3), (std::vector<int32_t>{0, 1, -1}));
    EXPECT_EQ(g.op(0)->downPosCount, 2u);
    EXPECT_EQ(list(g.op(0)->downPositionsCopy, 2), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(g.op(1)->downPositionsCopy[0], 2);
    EXPECT_EQ(g.op(0)->perf.nextKernelY, 1u); // the next operation's kernel
    EXPECT_EQ(g.op(0)->perf.nextKernelX, 0u); // no consumer maxima in V1.5
    // Operation 2 is both the next record and the consumer of operation 1, and its sibling flag is
    // carried back to operation 1.
    EXPECT_EQ(g.op(1)->perf.downAllSibling1x1, g.op(2)->perf.allSibling1x1);
}

// Hostile link counts are cut to the 400 entries the arrays hold.
TEST(GraphFill, LinkCountsAreBounded) {
    Graph g({{1, 0, 1, ARCH_TARGET_NN, 1, {}, {}}, {2, 0, 1, ARCH_TARGET_NN, 1, {{0, 1}}, {}}});
    g.graph(1)->upOpCount = 5000;
    // The largest unsigned value would be -1 if read as signed, so the limit has to be applied to
    // the unsigned count.
    g.graph(1)->upLayerCount = 0xFFFFFFFFu;
    // One above the limit, the smallest count that must be cut.
    g.graph(0)->downOpCount = 401;
    ASSERT_EQ(g.fill(), 0);
    EXPECT_EQ(g.op(1)->upOpCount, uint32_t(ARCH_MAX_LINKS));
    EXPECT_EQ(g.op(1)->upLayerCount, uint32_t(ARCH_MAX_LINKS));
    EXPECT_EQ(g.op(0)->downOpCount, uint32_t(ARCH_MAX_LINKS));
}

TEST(GraphLinks, ConsumersAppendedAndCapped) {
    // Record 0 gets 402 readers for 400 slots. The slots keep readers 1 to 400 in order, so the
    // last one holds 400, and readers 401 and 402 are left out.
    const uint32_t n = ARCH_MAX_LINKS + 3;
    std::vector<LayerSpec> specs = {{0, 0, 1, ARCH_TARGET_NN, 1, {}, {}}};
    for (uint32_t k = 1; k < n; ++k)
        specs.push_back({k, 0, 1, ARCH_TARGET_NN, 1, {{0, 0}}, {}});
    Graph g(specs);
    ASSERT_EQ(g.fill(), 0);
    // Record 0 lists no consumers itself; they are gathered here from the links of the records
    // that read it.
    archUpdateUpDownLayerInfo(g.ops(), n);
    const _archModelOpInfo *p = g.op(0);
    EXPECT_EQ(p->downPosCount, uint32_t(ARCH_MAX_LINKS));
    EXPECT_EQ(p->downPositionsCopy[0], 1);
    EXPECT_EQ(p->downPositionsCopy[ARCH_MAX_LINKS - 1], int32_t(ARCH_MAX_LINKS));
    EXPECT_EQ(g.op(1)->upOpIds[0], 0);
    EXPECT_EQ(g.op(1)->upLayerIds[0], 0);
}

TEST(GraphSiblings, AllSiblingsAndSingle1x1) {
    struct Case {
        uint32_t secondKernel;
        uint32_t allSiblings;
    };
    // Siblings of operation 1 are the readers of layer 10: 1x1 NN
    // convolutions keep the flag, a 3x3 one clears it.
    for (const Case &k : {Case{1, 1}, Case{3, 0}}) {
        Graph g(FanOut(k.secondKernel));
        ASSERT_EQ(g.fill(), 0);
        updateSingleAllSilbling1X1(g.ops(), 1, g.count());
        EXPECT_EQ(g.op(1)->perf.allSibling1x1, k.allSiblings) << k.secondKernel;
        // This flag concerns the operation's own kernel, so the 3x3 sibling that clears
        // allSibling1x1 does not change it.
        EXPECT_EQ(g.op(1)->perf.single1x1, 1u);
    }
    Graph g(FanOut(1));
    ASSERT_EQ(g.fill(), 0);
    // Marks operation 0 as having no producer. Without one there are no fellow readers to compare,
    // and the flag is expected to be 0.
    g.op(0)->upOpIds[0] = -1;
    updateSingleAllSilbling1X1(g.ops(), 0, g.count());
    EXPECT_EQ(g.op(0)->perf.allSibling1x1, 0u);
    EXPECT_EQ(g.op(0)->perf.single1x1, 0u);                    // 3x3, not a merged depth-wise
    updateSingleAllSilbling1X1(g.ops(), g.count(), g.count()); // outside: nothing
}

// Sets the switches of the process-wide option block for the fusion pass.
class Fusion : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clearing the block turns the fusion switches off; a test then sets just the one it
        // needs.
        memset(&option, 0, sizeof(option));
        g_archContext.drvOption = &option;
    }
    // The option block is a member of the fixture and goes away with it, so the process-wide
    // pointer must not outlive the test.
    void TearDown() override { g_archContext.drvOption = nullptr; }
    _arch_drv_option option;
};

TEST_F(Fusion, ReshuffleAnd2x2ConvolutionBecomeFirstPixelPooling) {
    option.enableFirstPixelPooling = 1;
    Graph g({{1, 0, 2, ARCH_TARGET_TP, 1, {}, {}},
             {2, 0, 1, ARCH_TARGET_NN, 2, {{0, 1}}, {}},
             {3, 0, 5, ARCH_TARGET_TP, 1, {{0, 2}}, {}}});
    ASSERT_EQ(g.fill(), 0);
    g.op(1)->perf.coefNonZeroRatio = 0.3;
    g.op(1)->perf.coefCompression = 0.2;
    const uint32_t full = g.count();
    std::unique_ptr<int32_t, void (*)(int32_t *)> newToOld(initOptimizeGraphInfo(full),
                                                           deInitOptimizeGraphInfo);
    std::unique_ptr<int32_t, void (*)(int32_t *)> oldToNew(initOptimizeGraphInfo(full),
                                                           deInitOptimizeGraphInfo);
    // optimizeGraph fills this array and the recovery reads it back, so both calls must get the
    // same one.
    std::unique_ptr<int32_t, void (*)(int32_t *)> absIds(initOptimizeGraphInfo(full),
                                                         deInitOptimizeGraphInfo);
    EXPECT_EQ(g_archContext.fillMode, 3u);
    // Goes in as the number of records and comes back as the number left after fusion, which is
    // why the original value is kept in full for the recovery.
    uint32_t count = full;
    ASSERT_EQ(optimizeGraph(g.ops(), &count, newToOld.get(), oldToNew.get(), absIds.get()), 0);
    ASSERT_EQ(count, 2u);
    const _archModelOpInfo *f = g.op(0);
    EXPECT_EQ(f->op, 82u);
    EXPECT_EQ(f->kernelX, 3u);
    EXPECT_EQ(f->kernelY, 3u);
    // The 16 channels shrink by four, and the ratios grow by four: 0.2 becomes 0.8, while 0.3
    // would become 1.2 and is held at 1.0.
    EXPECT_EQ(f->kernelZ, 4u);
    EXPECT_DOUBLE_EQ(f->perf.coefNonZeroRatio, 1.0);
    EXPECT_DOUBLE_EQ(f->perf.coefCompression, 0.8);
    // The fused operation takes the place of the convolution: new position 0 is old position 1.
    // The reshuffle it absorbed has no new position, hence the -1 in the opposite map.
    EXPECT_EQ(list(newToOld.get(), 2), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(list(oldToNew.get(), 3), (std::vector<int32_t>{-1, 0, 1}));
    // The pooling now reads the fused operation.
    EXPECT_EQ(g.op(1)->upPositionsCopy[0], 0);
    EXPECT_EQ(g.op(1)->upPositions[0], 1); // its abs_op_id
    EXPECT_EQ(f->downPosCount, 1u);
    EXPECT_EQ(f->downPositionsCopy[0], 1);

    uint32_t restored = 0;
    // Spreads the shortened list back over the original positions with the help of oldToNew, so it
    // needs the full count and not the reduced one.
    ASSERT_EQ(optimizeGraph_recoverPosition(g.ops(), oldToNew.get(), full, &restored, absIds.get()),
              0);
    EXPECT_EQ(restored, 3u);
    // The absorbed operation comes back as a blank record with its own id, not with its former
    // contents, and the fused one stays fused at old position 1.
    EXPECT_EQ(g.op(0)->op, 0u);
    EXPECT_EQ(g.op(0)->kernelZ, 0u);
    EXPECT_EQ(g.op(0)->abs_op_id, 0u);
    EXPECT_EQ(g.op(1)->op, 82u);
    EXPECT_EQ(g.op(1)->abs_op_id, 1u);
    EXPECT_EQ(g.op(2)->op, 5u);
    EXPECT_EQ(g.op(2)->abs_op_id, 2u);
}

TEST_F(Fusion, ConvolutionAndTensorAddMerge) {
    option.enableMergeTensorAdd = 1;
    struct Case {
        uint32_t addOp, merged;
    };
    // The two add operations have different merged codes: 7 becomes 78 and 9 becomes 85.
    for (const Case &k : {Case{7, 78}, Case{9, 85}}) {
        // X, Y, CONV(X), ADD(CONV, Y).
        Graph g({{1, 0, 1, ARCH_TARGET_NN, 1, {}, {}},
                 {2, 0, 1, ARCH_TARGET_NN, 1, {}, {}},
                 {3, 0, 1, ARCH_TARGET_NN, 3, {{0, 1}}, {}},
                 {4, 0, k.addOp, ARCH_TARGET_NN, 1, {{0, 3}, {0, 2}}, {}}});
        ASSERT_EQ(g.fill(), 0);
        const uint32_t full = g.count();
        std::vector<int32_t> newToOld(full, -1), oldToNew(full, -1), absIds(full, -1);
        uint32_t count = full;
        ASSERT_EQ(optimizeGraph(g.ops(), &count, newToOld.data(), oldToNew.data(), absIds.data()),
                  0);
        ASSERT_EQ(count, 3u);
        const _archModelOpInfo *m = g.op(2);
        EXPECT_EQ(m->op, k.merged);
        EXPECT_EQ(m->upPosCount, 2u);
        // The add read CONV and Y. CONV's own producer X takes CONV's place, so the merged
        // operation reads X at 0 and Y at 1.
        EXPECT_EQ(list(m->upPositionsCopy, 2), (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(m->upOpCount, 2u);
        // The add survives and moves from position 3 to 2, and the convolution is the one marked
        // -1.
        EXPECT_EQ(oldToNew, (std::vector<int32_t>{0, 1, -1, 2}));
        // The consumer lists of X and Y must follow the move: X named the convolution and Y the
        // add at 3, and both now name position 2.
        EXPECT_EQ(g.op(0)->downPositionsCopy[0], 2);
        EXPECT_EQ(g.op(1)->downPositionsCopy[0], 2);

        uint32_t restored = 0;
        ASSERT_EQ(
            optimizeGraph_recoverPosition(g.ops(), oldToNew.data(), full, &restored, absIds.data()),
            0);
        EXPECT_EQ(g.op(3)->op, k.merged);
        EXPECT_EQ(g.op(3)->abs_op_id, 3u);
        EXPECT_EQ(g.op(2)->op, 0u);
        EXPECT_EQ(g.op(2)->abs_op_id, 2u);
    }
}

TEST_F(Fusion, NothingFusedWithTheSwitchesOff) {
    // The same reshuffle and 2x2 convolution that fuse in the first fusion test, so what differs
    // here is the switch.
    Graph g({{1, 0, 2, ARCH_TARGET_TP, 1, {}, {}}, {2, 0, 1, ARCH_TARGET_NN, 2, {{0, 1}}, {}}});
    ASSERT_EQ(g.fill(), 0);
    std::vector<int32_t> newToOld(2, -1), oldToNew(2, -1), absIds(2, -1);
    uint32_t count = 2;
    ASSERT_EQ(optimizeGraph(g.ops(), &count, newToOld.data(), oldToNew.data(), absIds.data()), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(oldToNew, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(g.op(1)->op, 1u);
}

TEST(GraphHelpers, TransposeInterleaveChannels) {
    Graph g({{1, 0, 1, ARCH_TARGET_NN, 1, {}, {}}, {2, 0, 1, ARCH_TARGET_NN, 1, {}, {}}});
    // The results fit the largest divisor of the channel count that is at most 16: 20 gives 10 and
    // 27 gives 9. For 17 that divisor would be 1, and 16 is expected instead; 0 stays 0.
    const std::pair<uint32_t, uint32_t> cases[] = {{48, 16}, {20, 10}, {17, 16}, {6, 6},
                                                   {64, 16}, {27, 9},  {0, 0}};
    for (const auto &c : cases) {
        // With -1 for the next operation the channel count is the outZ of operation 0; with a next
        // operation given, it is that one's kernelZ.
        g.op(0)->outZ = c.first;
        EXPECT_EQ(archGetInputTransposeInterleaveCH(g.ops(), 0, -1), c.second) << c.first;
        g.op(1)->kernelZ = c.first;
        EXPECT_EQ(archGetInputTransposeInterleaveCH(g.ops(), 0, 1), c.second) << c.first;
    }
    // The loop ended with kernelZ at 0, so the 9 comes from the flag and not from the channel
    // count.
    g.op(1)->perf.single1x1 = 1;
    EXPECT_EQ(archGetInputTransposeInterleaveCH(g.ops(), 0, 1), 9u);
}

TEST(GraphResults, FilledWithRunningBurstTotals) {
    Graph g({{1, 0, 1, ARCH_TARGET_NN, 1, {}, {}}, {2, 0, 1, ARCH_TARGET_NN, 1, {}, {}}});
    // Not cleared beforehand, so the values checked below have to be written by archFillPerfResult
    // itself.
    _archPerfResult results[2];
    void *pointers[2] = {&results[0], &results[1]};
    _archSwLibContext ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.perfResults = pointers;
    ctx.layerCount = 2;
    for (uint32_t k = 0; k < 2; ++k) {
        _arch_perf_s &p = g.op(k)->perf;
        // Gives 99.5 and 100.5. The second must become 101, so halves round up; rounding halves to
        // even would give 100.
        p.cycleCount = 99.5 + k;
        p.readBW = 10.4;
        // Chooses which cached value is reported: 0.5 leads to kernelCacheOut1 (3.0) and 1.0 to
        // kernelCacheOut2 (4.0).
        p.kernelCachePercentage = k ? 1.0 : 0.5;
        p.kernelCacheOut1 = 3.0;
        p.kernelCacheOut2 = 4.0;
        p.result.computeCC = 7.0;
        p.result.imgReqPushCC = 8.0;
        p.result.reserved4[3] = 9.0;
        p.result.BottleneckRestTileRestVzgroup0 = 6;
        p.result.burstBytes[APM_BURST_READ_64][0] = 10.0 * (k + 1);
        p.result.burstBytes[APM_BURST_NONMASK_WRITE_256][0] = 1.0;
    }
    ASSERT_EQ(archFillPerfResult(&ctx, g.ops()), 0);
    EXPECT_EQ(results[0].cycleCount, 100u);
    EXPECT_EQ(results[1].cycleCount, 101u);
    EXPECT_EQ(results[0].readBW, 10u);
    EXPECT_EQ(results[0].kernelCacheCached, 3.0);
    EXPECT_EQ(results[1].kernelCacheCached, 4.0);
    // The named component fields are laid out as one flat array; these three checks pin its first
    // entry, one in the middle and a reserved slot.
    EXPECT_EQ(results[0].components[0], 7.0);
    EXPECT_EQ(results[0].components[21], 8.0);
    EXPECT_EQ(results[0].components[36], 9.0);
    EXPECT_EQ(results[0].bottlenecks[4], 6u);
    EXPECT_EQ(results[1].burstBytes[0], 20.0);
    // The totals run on from one operation to the next: 10 after the first and 10 + 20 = 30 after
    // the second, while burstBytes stays per operation.
    EXPECT_EQ(results[0].burstTotals[0], 10.0);
    EXPECT_EQ(results[1].burstTotals[0], 30.0);
    EXPECT_EQ(results[1].burstTotals[8], 2.0);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(archFillPerfResult(nullptr, g.ops()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Invalid parameters for function archFillPerfResult.\n");
}

TEST(GraphRecords, LayerAndResultIndicesAreChecked) {
    _archSwLibContext ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.layerRecords = initArchGraphInfo(2);
    ctx.layerCount = 2;
    _archPerfResult stored[2];
    memset(stored, 0, sizeof(stored));
    stored[1].cycleCount = 77;
    // These entries point to records on the stack, so only layerRecords is released at the end.
    void *results[2] = {&stored[0], &stored[1]};
    ctx.perfResults = results;
    // A filler other than zero, so that finding it in the last byte shows the copy covered the
    // whole record, which started out zeroed.
    std::vector<uint8_t> record(ARCH_GRAPH_INFO_BYTES, 0x5C);
    EXPECT_EQ(archPredictPerfFillLayer(&ctx, record.data(), 1), 0);
    EXPECT_EQ(static_cast<uint8_t *>(ctx.layerRecords[1])[ARCH_GRAPH_INFO_BYTES - 1], 0x5C);
    // An index equal to layerCount is the first one out of range, and the call refuses it.
    EXPECT_EQ(archPredictPerfFillLayer(&ctx, record.data(), 2), -1);
    EXPECT_EQ(archPredictPerfFillLayer(nullptr, record.data(), 0), -1);
    _archPerfResult out;
    EXPECT_EQ(archGetPerfResult(&ctx, 1, &out), 0);
    EXPECT_EQ(out.cycleCount, 77u);
    EXPECT_EQ(archGetPerfResult(&ctx, 2, &out), -1);
    EXPECT_EQ(archGetPerfResult(&ctx, 0xFFFFFFFFu, &out), -1);
    EXPECT_EQ(archGetPerfResult(&ctx, 0, nullptr), -1);
    deInitArchGraphInfo(ctx.layerRecords, 2);
}

} // namespace
