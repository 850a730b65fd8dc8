// The software-tiled plan of the 100-operation benchmark network (and of
// smaller variants) must not change when the planner remembers operation
// costs: every result record is compared with the planner costing every
// call, and the benchmark network's records with those the planner gave
// before the memo existed (stored in golden/; rewrite them with
// ARCH_UPDATE_GOLDEN=1 only after a deliberate change of the model).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arch_graph_internal.h"
#include "arch_network_fixture.h"
#include "arch_sw_tiling.h"

namespace {

struct Chip {
    uint32_t model, revision, product;
};
const Chip kSeventh{0x8800, 0x8100, 0x03088000};
const Chip kNinth{0x9000, 0x9100, 0x03090000};

struct Case {
    const char *name;
    Chip chip;
    uint32_t layers, cores;
};

std::vector<_archModelGraphInfo> MobileNet(uint32_t layers) {
    std::vector<_archModelGraphInfo> graph;
    for (uint32_t i = 0; i < layers; ++i)
        graph.push_back(MobileNetLayer(i, layers));
    return graph;
}

// The result records of a prediction of the graph, one per operation, with
// software tiling or by the plain planner.
std::vector<_archPerfResult> Predict(const Chip &chip, uint32_t cores,
                                     const std::vector<_archModelGraphInfo> &graph, bool tiled) {
    const uint32_t layers = uint32_t(graph.size());
    _apm_init_param in = ModelInit(chip.model, chip.revision, chip.product);
    _apm_model *model = CreateAPModel(&in);
    const _archHAL_CHIPIDENTITY id{chip.model, chip.revision, chip.product, 0, 0, {0, 0, 0}};
    _archSwLibContext *ctx = archSwLibInitFromDriver(&id, model);
    std::vector<_archPerfResult> out;
    EXPECT_NE(ctx, nullptr);
    if (!ctx)
        return out;
    ctx->nnConfig->numOfNN = cores;
    ctx->drvOption->enableSplitZV9 = 1;
    if (tiled)
        EnableSoftwareTiling(ctx);
    ctx->layerRecords = initArchGraphInfo(layers);
    ctx->layerCount = layers;
    ctx->perfResults = static_cast<void **>(calloc(layers, sizeof(void *)));
    for (uint32_t i = 0; i < layers; ++i) {
        ctx->perfResults[i] = calloc(1, sizeof(_archPerfResult));
        EXPECT_EQ(archPredictPerfFillLayer(ctx, &graph[i], i), 0);
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(archPredictPerfAnalysing(ctx), 0);
    ::testing::internal::GetCapturedStdout();
    out.resize(layers);
    for (uint32_t i = 0; i < layers; ++i)
        EXPECT_EQ(archGetPerfResult(ctx, i, &out[i]), 0);
    archSwLibDeInit(ctx);
    return out;
}

// The result records of a software-tiled prediction of a benchmark network.
std::vector<_archPerfResult> PredictTiled(const Case &k) {
    return Predict(k.chip, k.cores, MobileNet(k.layers), true);
}

// One line per operation: its result record in hexadecimal.
std::string Dump(const std::vector<_archPerfResult> &records) {
    std::string text;
    char hex[3];
    for (const _archPerfResult &r : records) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(&r);
        for (size_t i = 0; i < sizeof(r); ++i) {
            snprintf(hex, sizeof(hex), "%02x", b[i]);
            text += hex;
        }
        text += '\n';
    }
    return text;
}

// A plan that differs names its first differing operation and field.
void ExpectSamePlans(const std::vector<_archPerfResult> &a, const std::vector<_archPerfResult> &b,
                     const char *name) {
    ASSERT_EQ(a.size(), b.size()) << name;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].cycleCount, b[i].cycleCount) << name << " operation " << i;
        EXPECT_EQ(a[i].readBW, b[i].readBW) << name << " operation " << i;
        EXPECT_EQ(a[i].writeBW, b[i].writeBW) << name << " operation " << i;
        EXPECT_EQ(a[i].srcBuf, b[i].srcBuf) << name << " operation " << i;
        EXPECT_EQ(a[i].dstBuf, b[i].dstBuf) << name << " operation " << i;
        EXPECT_EQ(a[i].kernelBuf, b[i].kernelBuf) << name << " operation " << i;
        EXPECT_EQ(a[i].tileY, b[i].tileY) << name << " operation " << i;
        EXPECT_EQ(a[i].flushWait, b[i].flushWait) << name << " operation " << i;
        EXPECT_EQ(memcmp(&a[i], &b[i], sizeof(a[i])), 0) << name << " operation " << i;
    }
}

const Case kCases[] = {
    {"seventh_100_ops_2_cores", kSeventh, 100, 2},
    {"seventh_40_ops_1_core", kSeventh, 40, 1},
    {"ninth_40_ops_2_cores", kNinth, 40, 2},
    {"ninth_100_ops_1_core", kNinth, 100, 1},
};

// Costing every call takes seconds for 100 operations: the smaller cases,
// and short chains planned in strips.
TEST(TiledPlan, RememberedCostsGiveThePlansOfCostingEveryCall) {
    for (const Case &k : kCases) {
        if (k.layers > 40)
            continue;
        archOpCostMemoEnable(false);
        const std::vector<_archPerfResult> every = PredictTiled(k);
        archOpCostMemoEnable(true);
        const std::vector<_archPerfResult> remembered = PredictTiled(k);
        ExpectSamePlans(remembered, every, k.name);
    }
    // Strips: the blocks give an operation many cache spaces, most of them
    // served by a costing made with another, or by one of another operation
    // of the same shape, whatever outputs the operation's previous costing
    // left; on both generations.
    struct Strips {
        Chip chip;
        uint32_t cores;
    };
    for (const Strips &s : {Strips{kSeventh, 2}, Strips{kNinth, 1}})
        for (GraphShape shape : {GraphShape::kOneShape, GraphShape::kTwoShapes,
                                 GraphShape::kAllDifferent, GraphShape::kBranches}) {
            const std::vector<_archModelGraphInfo> graph = ShapedGraph(shape, 8, 112, 32);
            archOpCostMemoEnable(false);
            const std::vector<_archPerfResult> every = Predict(s.chip, s.cores, graph, true);
            archOpCostMemoEnable(true);
            const std::vector<_archPerfResult> remembered = Predict(s.chip, s.cores, graph, true);
            ExpectSamePlans(remembered, every, "strips");
        }
}

// Random chains, each operation costed again and again as the blocks grow:
// remembered costings (shared between operations, cache spaces and the
// outputs a costing overwrites) give the plans of costing every call.
TEST(TiledPlan, RandomChainsPlanAsCostingEveryCall) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        const std::vector<_archModelGraphInfo> graph = RandomChain(seed, 8);
        const Chip &chip = seed % 2 ? kSeventh : kNinth;
        const uint32_t cores = seed % 2 ? 2 : 1;
        archOpCostMemoEnable(false);
        const std::vector<_archPerfResult> every = Predict(chip, cores, graph, true);
        archOpCostMemoEnable(true);
        const std::vector<_archPerfResult> remembered = Predict(chip, cores, graph, true);
        ExpectSamePlans(remembered, every, ("random chain " + std::to_string(seed)).c_str());
    }
}

// Compares a plan with the one stored under golden/ (or stores it with
// ARCH_UPDATE_GOLDEN set), line by line so a difference names its operation.
void ExpectStoredPlan(const std::string &name, const std::vector<_archPerfResult> &plan) {
    const std::string path = std::string(ARCH_GOLDEN_DIR "/tiled_plan_") + name + ".txt";
    const std::string now = Dump(plan);
    if (getenv("ARCH_UPDATE_GOLDEN")) {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << path;
        fputs(now.c_str(), f);
        fclose(f);
        return;
    }
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr) << path;
    std::string stored;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), f)) > 0)
        stored.append(buf, got);
    fclose(f);
    size_t a = 0, b = 0;
    for (size_t op = 0; op < plan.size(); ++op) {
        const size_t ea = now.find('\n', a), eb = stored.find('\n', b);
        ASSERT_NE(eb, std::string::npos) << name << ": stored plan ends at operation " << op;
        EXPECT_EQ(now.substr(a, ea - a), stored.substr(b, eb - b)) << name << " operation " << op;
        a = ea + 1;
        b = eb + 1;
    }
    EXPECT_EQ(b, stored.size()) << name << ": stored plan has more operations";
}

TEST(TiledPlan, BenchmarkNetworkKeepsTheStoredPlans) {
    for (const Case &k : kCases)
        ExpectStoredPlan(k.name, PredictTiled(k));
}

// The graph shapes of the planning benchmark, kept small: every shape on
// planes that fit the SRAM whole and on planes planned in strips. The plans
// are those the planner gave before its costings were shared (golden/).
TEST(TiledPlan, BenchmarkShapesKeepTheStoredPlans) {
    struct ShapeCase {
        const char *name;
        GraphShape shape;
        uint32_t ops, plane, depth;
    };
    const ShapeCase cases[] = {
        {"one_shape_20_ops", GraphShape::kOneShape, 20, 32, 16},
        {"two_shapes_20_ops", GraphShape::kTwoShapes, 20, 32, 16},
        {"all_different_20_ops", GraphShape::kAllDifferent, 20, 32, 16},
        {"branches_20_ops", GraphShape::kBranches, 20, 32, 16},
        {"strips_one_shape_10_ops", GraphShape::kOneShape, 10, 112, 32},
        {"strips_all_different_10_ops", GraphShape::kAllDifferent, 10, 112, 32},
        {"strips_branches_10_ops", GraphShape::kBranches, 10, 112, 32},
    };
    for (const ShapeCase &k : cases)
        ExpectStoredPlan(k.name,
                         Predict(kSeventh, 2, ShapedGraph(k.shape, k.ops, k.plane, k.depth), true));
}

// Long chains of two repeated convolutions, planned with software tiling:
// 100 operations of small planes that fit the SRAM whole (one block), and
// a shorter chain of large planes planned in strips. The tiled plan keeps
// what the plain planner guarantees (every operation costed, at its
// size, the chain's input read from and its output written to DDR) and
// adds what tiling must keep: a tensor is read from where its producer
// left it, one kept on chip is not written to DDR, strips are no taller
// than the plane, a repeated shape given the same buffers inside the chain
// gets the same costing, and the whole costs no more than planning without
// tiling.
// Both plans are also those the planner gave before (golden/).
TEST(TiledPlan, LongChainKeepsThePlainPlannersInvariants) {
    struct ChainCase {
        const char *name;
        uint32_t ops, plane, depth;
    };
    const ChainCase cases[] = {
        {"chain_two_shapes_100_ops", 100, 32, 16},
        {"strips_two_shapes_12_ops", 12, 112, 32},
    };
    for (const ChainCase &k : cases) {
        const std::vector<_archModelGraphInfo> graph =
            ShapedGraph(GraphShape::kTwoShapes, k.ops, k.plane, k.depth);
        const std::vector<_archPerfResult> plain = Predict(kSeventh, 2, graph, false);
        const std::vector<_archPerfResult> tiled = Predict(kSeventh, 2, graph, true);
        ASSERT_EQ(plain.size(), k.ops);
        ASSERT_EQ(tiled.size(), k.ops);
        uint64_t plainCycles = 0, tiledCycles = 0;
        for (uint32_t i = 0; i < k.ops; ++i) {
            const _archPerfResult &p = plain[i], &t = tiled[i];
            SCOPED_TRACE(std::string(k.name) + " operation " + std::to_string(i));
            // The plain planner: whole planes from DDR to DDR.
            EXPECT_GT(p.cycleCount, 0u);
            EXPECT_EQ(p.srcBuf, uint32_t(ARCH_BUF_DDR));
            EXPECT_EQ(p.dstBuf, uint32_t(ARCH_BUF_DDR));
            EXPECT_EQ(p.tileY, k.plane);
            // The tiled plan.
            EXPECT_GT(t.cycleCount, 0u);
            EXPECT_EQ(t.convOutX, p.convOutX);
            EXPECT_GE(t.tileY, 1u);
            EXPECT_LE(t.tileY, p.tileY);
            EXPECT_LE(t.srcBuf, uint32_t(ARCH_BUF_KIP_SRAM));
            EXPECT_LE(t.dstBuf, uint32_t(ARCH_BUF_KIP_SRAM));
            if (i == 0) {
                EXPECT_EQ(t.srcBuf, uint32_t(ARCH_BUF_DDR));
            }
            if (i + 1 == k.ops) {
                EXPECT_EQ(t.dstBuf, uint32_t(ARCH_BUF_DDR));
            } else {
                EXPECT_EQ(t.dstBuf, tiled[i + 1].srcBuf);
            }
            if (t.dstBuf != ARCH_BUF_DDR) {
                EXPECT_EQ(t.writeBW, 0u);
            }
            // The same shape, two back, with the same labels and cache
            // space inside the chain costs the same.
            const _archPerfResult &twin = tiled[i >= 2 ? i - 2 : i];
            if (i >= 3 && i + 2 < k.ops && t.srcBuf == twin.srcBuf && t.dstBuf == twin.dstBuf &&
                t.cacheSpace == twin.cacheSpace && t.tileY == twin.tileY) {
                EXPECT_EQ(t.cycleCount, twin.cycleCount);
                EXPECT_EQ(t.readBW, twin.readBW);
            }
            plainCycles += p.cycleCount;
            tiledCycles += t.cycleCount;
        }
        EXPECT_LE(tiledCycles, plainCycles) << k.name;
        // On chip somewhere: the chain is tiled, not left as it was.
        EXPECT_NE(tiled[0].dstBuf, uint32_t(ARCH_BUF_DDR)) << k.name;
        ExpectStoredPlan(k.name, tiled);
    }
}

} // namespace
