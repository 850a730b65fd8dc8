// Whole-graph prediction through the driver's graph road with the real cost
// model: the time of one prediction of a 100-operation network, the first
// prediction of a process, and the heap in use after 1,000 predictions (it
// must stay where it was after the first).
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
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

// Graphs of the cold-start benchmark: the shapes of BM_PlanTiled (a
// GraphShape) and a chain whose sizes are drawn at random.
constexpr int kRandomSizes = 4;
constexpr uint32_t kRandomSeed = 6;
std::vector<_archModelGraphInfo> ColdGraph(int shape, uint32_t ops, uint32_t plane) {
    if (shape == kRandomSizes)
        return RandomChain(kRandomSeed, ops, plane);
    return ShapedGraph(GraphShape(shape), ops, plane ? plane : 32, plane > 32 ? 32 : 16);
}

// The child's argument that makes the program plan one graph and exit.
constexpr char kPlanOnce[] = "--plan-once";

// One software-tiled prediction, the only one of this process.
int PlanOnce(int shape, uint32_t ops, uint32_t plane) {
    // The planner's reports go to standard output; the parent reads none.
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    Network net(ColdGraph(shape, ops, plane), true);
    return archPredictPerfAnalysing(net.ctx) == 0 ? 0 : 1;
}

// The first software-tiled prediction of a process: every iteration starts
// a fresh program (fork and exec, so no heap, memo or table of an earlier
// prediction is inherited) that plans the graph once; the time is the CPU
// time (user and system) of that process, start-up included, and
// `minor_faults` its pages first touched. Arguments as BM_PlanTiled, shape 4
// being a chain of random sizes, plane 0 its drawn planes.
void BM_PlanTiledColdStart(benchmark::State &state) {
    const std::string shape = std::to_string(state.range(0));
    const std::string ops = std::to_string(state.range(1));
    const std::string plane = std::to_string(state.range(2));
    double faults = 0;
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/proc/self/exe", "npuplanner_bench", kPlanOnce, shape.c_str(), ops.c_str(),
                  plane.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage;
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the planning process failed");
            break;
        }
        auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
        state.SetIterationTime(seconds(usage.ru_utime) + seconds(usage.ru_stime));
        faults += double(usage.ru_minflt);
    }
    state.counters["minor_faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
}
// Every shape on every plane, and the chain of drawn planes, at 20, 50 and
// 100 operations, so the growth with the operations can be read.
void ColdStartRows(benchmark::internal::Benchmark *b) {
    for (const int shape :
         {int(GraphShape::kOneShape), int(GraphShape::kTwoShapes), int(GraphShape::kAllDifferent),
          int(GraphShape::kBranches), kRandomSizes})
        for (const int plane : {0, 32, 112, 224})
            for (const int ops : {20, 50, 100})
                if (plane || shape == kRandomSizes)
                    b->Args({shape, ops, plane});
}
BENCHMARK(BM_PlanTiledColdStart)
    ->ArgNames({"shape", "ops", "plane"})
    ->Apply(ColdStartRows)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (argc == 5 && strcmp(argv[1], kPlanOnce) == 0)
        return PlanOnce(atoi(argv[2]), uint32_t(atoi(argv[3])), uint32_t(atoi(argv[4])));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
