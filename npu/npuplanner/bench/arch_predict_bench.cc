// Whole-graph prediction through the driver's graph road with the real cost
// model: the time of one prediction of a 100-operation network, and the heap
// in use after 1,000 predictions (it must stay where it was after the first).
#include <malloc.h>
#include <stdlib.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "arch_network_fixture.h"
#include "arch_sw_tiling.h"

namespace {

std::vector<_archModelGraphInfo> MobileNetGraph(uint32_t layers) {
    std::vector<_archModelGraphInfo> graph;
    for (uint32_t k = 0; k < layers; ++k)
        graph.push_back(MobileNetLayer(k, layers));
    return graph;
}

// A driver context with its layer records and result records.
struct Network {
    _apm_model *model = nullptr;
    _archSwLibContext *ctx = nullptr;
    explicit Network(uint32_t layers, bool tiling = false)
        : Network(MobileNetGraph(layers), tiling) {}
    Network(const std::vector<_archModelGraphInfo> &graph, bool tiling) {
        const uint32_t layers = uint32_t(graph.size());
        _apm_init_param in = SeventhGenerationModelInit();
        model = CreateAPModel(&in);
        const _archHAL_CHIPIDENTITY id{0x8800, 0x8100, 0x03088000, 0, 0, {0, 0, 0}};
        ctx = archSwLibInitFromDriver(&id, model);
        ctx->nnConfig->numOfNN = 2;
        ctx->drvOption->enableSplitZV9 = 1;
        if (tiling)
            EnableSoftwareTiling(ctx);
        ctx->layerRecords = initArchGraphInfo(layers);
        ctx->layerCount = layers;
        ctx->perfResults = static_cast<void **>(calloc(layers, sizeof(void *)));
        for (uint32_t k = 0; k < layers; ++k) {
            ctx->perfResults[k] = calloc(1, sizeof(_archPerfResult));
            archPredictPerfFillLayer(ctx, &graph[k], k);
        }
    }
    ~Network() { archSwLibDeInit(ctx); }
};

void BM_Predict100Operations(benchmark::State &state) {
    Network net(100);
    for (auto _ : state)
        benchmark::DoNotOptimize(archPredictPerfAnalysing(net.ctx));
}
BENCHMARK(BM_Predict100Operations)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same network planned with software tiling.
void BM_Predict100OperationsTiled(benchmark::State &state) {
    Network net(100, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(archPredictPerfAnalysing(net.ctx));
}
BENCHMARK(BM_Predict100OperationsTiled)->Unit(benchmark::kMillisecond)->Iterations(1);

// Software-tiled planning over a table of graph shapes (first argument, a
// GraphShape), sizes (second, operations) and planes (third: 32x32x16
// tensors, which fit the SRAM whole, or 112x112x32 ones, which need
// strips). CPU time; it must grow no faster than the operations. Graphs of
// more than 100 operations are refused by the planner.
void BM_PlanTiled(benchmark::State &state) {
    const uint32_t plane = uint32_t(state.range(2));
    Network net(ShapedGraph(GraphShape(state.range(0)), uint32_t(state.range(1)), plane,
                            plane > 32 ? 32 : 16),
                true);
    for (auto _ : state)
        benchmark::DoNotOptimize(archPredictPerfAnalysing(net.ctx));
}
BENCHMARK(BM_PlanTiled)
    ->ArgNames({"shape", "ops", "plane"})
    ->ArgsProduct({{int(GraphShape::kOneShape), int(GraphShape::kTwoShapes),
                    int(GraphShape::kAllDifferent), int(GraphShape::kBranches)},
                   {20, 40, 60, 80, 100},
                   {32, 112}})
    ->Unit(benchmark::kMillisecond);

// Heap bytes in use after 1,000 predictions less those after the first.
void BM_HeapAfter1000Predictions(benchmark::State &state) {
    Network net(4);
    for (auto _ : state) {
        archPredictPerfAnalysing(net.ctx);
        const size_t first = mallinfo2().uordblks;
        for (int i = 1; i < 1000; ++i)
            archPredictPerfAnalysing(net.ctx);
        state.counters["heap_growth_bytes"] = double(mallinfo2().uordblks) - double(first);
    }
}
BENCHMARK(BM_HeapAfter1000Predictions)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
