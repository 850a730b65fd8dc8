// Prices a few layers of a small network on one NPU chip of the chip table
// and prints cycles, bottleneck and DDR traffic per layer.
#include <stdio.h>
#include <string.h>

#include "apm_model.h"

namespace {

// Starts from a zeroed record and derives the input plane from the wanted output plane, so xy is
// the output size. With k = 3 and xy = 56 the input becomes 56 + 3 - 1 = 58 on each side; with k =
// 1 it stays 56.
_am_perf_param conv(unsigned k, unsigned xy, unsigned depth, unsigned kernels, unsigned tileX,
                    unsigned tileY, unsigned kpc) {
    _am_perf_param p;
    memset(&p, 0, sizeof(p));
    p.coefNonZeroRatio = 0.7;
    p.coefCompression = 0.8;
    p.imageCompression = p.imageNonZeroRatio = 1.0;
    p.OutImageTileXSize = tileX;
    p.OutImageTileYSize = tileY;
    p.KernelsPerCore = kpc;
    p.OutImageX = p.OutImageY = xy;
    p.InImageX = p.InImageY = xy + k - 1;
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

} // namespace

int main() {
    _apm_init_param in{};
    in.chipID = 0x8800;
    in.chipVersion = 0x8100;
    in.productID = 0x03088000;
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
    _apm_model *model = CreateAPModel(&in);
    // A model without a chip record is treated like no model at all, and it is still released
    // before the early return.
    if (!model || !model->chipRecord) {
        printf("chip not in the table\n");
        DestroyAPModel(model);
        return 1;
    }
    printf("chip 0x%x rev 0x%x: DDR read cap %.1f B/cycle, %u NN cores\n", in.chipID,
           in.chipVersion, model->ddrReadCap, APMGetBugFeatures().nnCoreCount);

    // The label names the output plane, not the input. In the first row, 28x8 tiles cover the
    // 56x56 output in 2 x 7 = 14 tiles.
    struct Layer {
        const char *what;
        _am_perf_param p;
    } layers[] = {
        {"conv3x3 56x56x64->64", conv(3, 56, 64, 64, 28, 8, 8)},
        {"conv1x1 56x56x64->256", conv(1, 56, 64, 256, 28, 8, 16)},
        {"conv3x3 14x14x256->256", conv(3, 14, 256, 256, 14, 7, 16)},
    };
    for (Layer &layer : layers) {
        _apm_out_bandwidth bw{};
        _apm_out_result res{};
        // The return value carries the cycles alone; byte counts and bottleneck are read from bw
        // and res, which start zeroed for each layer so that no figure carries over from the one
        // before.
        const double cycles = APMCalcNNCycleCountBandWidth(model, &layer.p, &bw, &res);
        printf("%-24s %10.0f cycles  bottleneck %-12s DDR read %9.0f B  write %9.0f B\n",
               layer.what, cycles, APMBottleneckName(res.bottleneck), bw.ddrReadBytes,
               bw.ddrWriteBytes);
    }
    // With k = 1 the input and output planes are both 56x56; the 8 in the printed label is the
    // tile height, not the image height.
    _am_perf_param tp = conv(1, 56, 64, 64, 56, 8, 64);
    tp.tpOperation = 2;
    _apm_out_bandwidth bw{};
    _apm_out_result res{};
    printf("%-24s %10.0f cycles  bottleneck %s\n", "TP 56x8x64",
           APMCalcTPCycleCountCore(model, &tp, &bw, &res), APMBottleneckName(res.bottleneck));
    DestroyAPModel(model);
    return 0;
}
