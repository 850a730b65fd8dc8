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

// The result records of a software-tiled prediction, one per operation.
std::vector<_archPerfResult> PredictTiled(const Case &k) {
    _apm_init_param in = ModelInit(k.chip.model, k.chip.revision, k.chip.product);
    _apm_model *model = CreateAPModel(&in);
    const _archHAL_CHIPIDENTITY id{k.chip.model, k.chip.revision, k.chip.product, 0, 0, {0, 0, 0}};
    _archSwLibContext *ctx = archSwLibInitFromDriver(&id, model);
    std::vector<_archPerfResult> out;
    EXPECT_NE(ctx, nullptr);
    if (!ctx)
        return out;
    ctx->nnConfig->numOfNN = k.cores;
    ctx->drvOption->enableSplitZV9 = 1;
    ctx->drvOption->swTilingPhase1 = 1;
    ctx->dbFeature->swTilingPhase1Capable = ctx->dbFeature->swTilingAllowed = 1;
    if (!ctx->nnConfig->AXISRAMSize)
        ctx->nnConfig->AXISRAMSize = 1u << 20;
    ctx->layerRecords = initArchGraphInfo(k.layers);
    ctx->layerCount = k.layers;
    ctx->perfResults = static_cast<void **>(calloc(k.layers, sizeof(void *)));
    for (uint32_t i = 0; i < k.layers; ++i) {
        ctx->perfResults[i] = calloc(1, sizeof(_archPerfResult));
        const _archModelGraphInfo g = MobileNetLayer(i, k.layers);
        EXPECT_EQ(archPredictPerfFillLayer(ctx, &g, i), 0);
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(archPredictPerfAnalysing(ctx), 0);
    ::testing::internal::GetCapturedStdout();
    out.resize(k.layers);
    for (uint32_t i = 0; i < k.layers; ++i)
        EXPECT_EQ(archGetPerfResult(ctx, i, &out[i]), 0);
    archSwLibDeInit(ctx);
    return out;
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

// Costing every call takes seconds for 100 operations: the smaller cases.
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
}

TEST(TiledPlan, BenchmarkNetworkKeepsTheStoredPlans) {
    for (const Case &k : kCases) {
        const std::string path = std::string(ARCH_GOLDEN_DIR "/tiled_plan_") + k.name + ".txt";
        const std::string now = Dump(PredictTiled(k));
        if (getenv("ARCH_UPDATE_GOLDEN")) {
            FILE *f = fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr) << path;
            fputs(now.c_str(), f);
            fclose(f);
            continue;
        }
        FILE *f = fopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr) << path;
        std::string stored;
        char buf[4096];
        size_t got;
        while ((got = fread(buf, 1, sizeof(buf), f)) > 0)
            stored.append(buf, got);
        fclose(f);
        // Line by line, so a difference names its operation.
        size_t a = 0, b = 0;
        for (uint32_t op = 0; op < k.layers; ++op) {
            const size_t ea = now.find('\n', a), eb = stored.find('\n', b);
            ASSERT_NE(eb, std::string::npos) << k.name << ": stored plan ends at operation " << op;
            EXPECT_EQ(now.substr(a, ea - a), stored.substr(b, eb - b))
                << k.name << " operation " << op;
            a = ea + 1;
            b = eb + 1;
        }
    }
}

} // namespace
