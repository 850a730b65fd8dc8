// Cost of pricing one operation, for the planner's whole-graph budget: one
// convolution (3x3 and 1x1), a tile search over one convolution's tiles, one
// TP operation and one transpose.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include <benchmark/benchmark.h>

#include "apm_model.h"

namespace {

struct Model {
    _apm_model *handle = nullptr;
    // Default: the seventh/eighth-generation NN accelerator row.
    explicit Model(unsigned chip = 0x8800, unsigned version = 0x8100,
                   unsigned product = 0x03088000) {
        _apm_init_param in;
        memset(&in, 0, sizeof(in));
        in.chipID = chip;
        in.chipVersion = version;
        in.productID = product;
        in.DDRReadBandWidthLimit = in.DDRWriteBandWidthLimit = 16.0f;
        in.DDRTotalBandWidthLimit = 32.0f;
        in.AXISRAMReadBandWidthLimit = in.AXISRAMWriteBandWidthLimit = 32.0f;
        in.AXISRAMTotalBandWidthLimit = 64.0f;
        in.AXIBusReadBandWidthLimit = in.AXIBusWriteBandWidthLimit = 32.0f;
        in.AXIBusTotalBandWidthLimit = 64.0f;
        in.ddrReadCap = in.ddrWriteCap = 16.0f;
        in.ddrTotalCap = 32.0f;
        in.ddrReadLatency = 200.0f;
        in.busLatency = 100.0f;
        in.kipDDRBurstSize = in.kipDDRWriteBurstSize = 64;
        handle = CreateAPModel(&in);
    }
    ~Model() { DestroyAPModel(handle); }
};

_am_perf_param Conv(unsigned k, unsigned outXY, unsigned depth, unsigned kernels) {
    _am_perf_param p;
    memset(&p, 0, sizeof(p));
    p.coefNonZeroRatio = 0.7;
    p.coefCompression = 0.8;
    p.imageCompression = p.imageNonZeroRatio = 1.0;
    p.OutImageTileXSize = outXY < 32 ? outXY : 32;
    p.OutImageTileYSize = outXY < 8 ? outXY : 8;
    p.KernelsPerCore = 8;
    p.OutImageX = p.OutImageY = outXY;
    p.InImageX = p.InImageY = outXY + k - 1;
    p.KernelX = p.KernelY = k;
    p.KernelZ = depth;
    p.OutImageZ = kernels;
    p._poolingInfo.poolingStride = p._poolingInfo.poolingSize = 1;
    p.stridex = p.stridey = 1;
    p.inputDataSize = p.kernelDataSize = p.outputDataSize = 8;
    p.interleaveMode = 1;
    p.headerWord = 1;
    p.cacheSpaceParam = 65536;
    p.shareCountA = p.shareCountB = 1;
    return p;
}

// Prices one convolution per iteration: kernel size and output size from
// the benchmark's arguments.
void runConvolution(benchmark::State &state, const Model &m, bool noStreamProgram) {
    const unsigned k = unsigned(state.range(0));
    for (auto _ : state) {
        _am_perf_param p = Conv(k, unsigned(state.range(1)), 64, 128);
        if (noStreamProgram)
            p.plannerWords43[2] = 0xFFFFFFFFu;
        _apm_out_bandwidth bw{};
        _apm_out_result res{};
        benchmark::DoNotOptimize(APMCalcNNCycleCountBandWidth(m.handle, &p, &bw, &res));
    }
}

// Prices one transpose of in into out per iteration.
void runTranspose(benchmark::State &state, const Model &m, const _inInfo &in, const _outInfo &out) {
    for (auto _ : state) {
        _am_perf_param p = Conv(1, 56, 64, 64);
        _apm_out_bandwidth bw;
        _apm_out_result res;
        benchmark::DoNotOptimize(
            APMNNTransposeCycleCountBandWidth(m.handle, &p, &in, &out, &bw, &res));
    }
}

void BM_Convolution(benchmark::State &state) {
    runConvolution(state, Model(), false);
}
BENCHMARK(BM_Convolution)->Args({3, 56})->Args({1, 56})->Args({3, 224})->Args({1, 7});

// A tile search as the planner runs it on one convolution (kernel size and
// output size from the arguments): every tile width in steps of 8 by every
// tile height, each candidate costed only up to 20/19 of the best so far,
// with only the head of the result cleared by the caller. Items are cost
// calls, so the rate is the cost of one call of a search.
void BM_TileSearch(benchmark::State &state) {
    const Model m;
    const unsigned k = unsigned(state.range(0)), out = unsigned(state.range(1));
    const _am_perf_param block = Conv(k, out, 64, 128);
    int64_t calls = 0;
    for (auto _ : state) {
        double best = HUGE_VAL;
        for (unsigned w = 8; w <= out; w += 8) {
            for (unsigned h = 1; h <= out; ++h) {
                _am_perf_param p = block;
                p.OutImageTileXSize = w;
                p.OutImageTileYSize = h;
                _apm_out_bandwidth bw{};
                _apm_out_result res;
                memset(&res, 0, offsetof(_apm_out_result, tileCases));
                res.callerCarry = res.callerLimit = res.callerRatio = 0.0;
                const double limit = best < HUGE_VAL ? best * 20.0 / 19.0 + 1.0 : HUGE_VAL;
                best = std::min(best,
                                APMCalcNNCycleCountBandWidthWithin(m.handle, &p, &bw, &res, limit));
                ++calls;
            }
        }
        benchmark::DoNotOptimize(best);
    }
    state.SetItemsProcessed(calls);
}
BENCHMARK(BM_TileSearch)->Args({3, 56})->Args({1, 112});

// One ninth-generation convolution (row 0x9000 version 0x9200); budget:
// under 5 microseconds.
void BM_ConvolutionV9(benchmark::State &state) {
    runConvolution(state, Model(0x9000, 0x9200, 0x03090000), true);
}
BENCHMARK(BM_ConvolutionV9)->Args({3, 56})->Args({1, 56})->Args({3, 224})->Args({1, 7});

void BM_TransposeV9(benchmark::State &state) {
    runTranspose(state, Model(0x9000, 0x9200, 0x03090000), _inInfo{4, 56, 56, 16, 0, 8, 0, 0},
                 _outInfo{4, 56, 56, 16, 0, 8, 0, 0});
}
BENCHMARK(BM_TransposeV9);

void BM_TensorProcessing(benchmark::State &state) {
    Model m;
    for (auto _ : state) {
        _am_perf_param p = Conv(1, 56, 64, 64);
        p.tpOperation = 2;
        _apm_out_bandwidth bw{};
        _apm_out_result res{};
        benchmark::DoNotOptimize(APMCalcTPCycleCountCore(m.handle, &p, &bw, &res));
    }
}
BENCHMARK(BM_TensorProcessing);

void BM_Transpose(benchmark::State &state) {
    runTranspose(state, Model(), _inInfo{0, 56, 56, 64, 0, 8, 0, 0},
                 _outInfo{0, 64, 56, 56, 0, 8, 0, 0});
}
BENCHMARK(BM_Transpose);

} // namespace

BENCHMARK_MAIN();
