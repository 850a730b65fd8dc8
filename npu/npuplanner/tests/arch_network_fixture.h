// A MobileNet-like network as driver layer records, and the creation block
// of a cost model, shared by the driver and network tests and the
// prediction benchmark.
#ifndef ARCH_NETWORK_FIXTURE_H
#define ARCH_NETWORK_FIXTURE_H

#include <string.h>

#include <algorithm>

#include "arch_graph_internal.h"

// Creation block of a cost model for a chip, with the bandwidth limits a
// driver sets.
inline _apm_init_param ModelInit(uint32_t chip, uint32_t version, uint32_t product) {
    _apm_init_param in;
    memset(&in, 0, sizeof(in));
    in.chipID = chip;
    in.chipVersion = version;
    in.productID = product;
    in.DDRReadBandWidthLimit = in.DDRWriteBandWidthLimit = 16.0f;
    in.DDRTotalBandWidthLimit = 32.0f;
    in.AXISRAMReadBandWidthLimit = in.AXISRAMWriteBandWidthLimit = 16.0f;
    in.AXISRAMTotalBandWidthLimit = 32.0f;
    in.AXIBusReadBandWidthLimit = in.AXIBusWriteBandWidthLimit = 16.0f;
    in.AXIBusTotalBandWidthLimit = 32.0f;
    in.kipDDRBurstSize = in.kipDDRWriteBurstSize = 64;
    return in;
}

inline _apm_init_param SeventhGenerationModelInit() {
    return ModelInit(0x8800, 0x8100, 0x03088000);
}

// Layer k of `layers`: 3x3 ("same" padding) and 1x1 convolutions in turn; planes of
// 32, 16, 8, ... halved every ten layers, channels doubled.
inline _archModelGraphInfo MobileNetLayer(uint32_t k, uint32_t layers) {
    _archModelGraphInfo g;
    memset(&g, 0, sizeof(g));
    const uint32_t size = std::max(32u >> (k / 10), 2u);
    const uint32_t channels = 16u << std::min(k / 10, 4u);
    const uint32_t inChannels = k % 10 == 0 && k && k / 10 <= 4 ? channels / 2 : channels;
    const uint32_t kernel = k % 2 ? 1 : 3;
    g.layerId = k;
    g.layerType = 10;
    g.absOpId = k;
    g.op = 1;
    g.target = ARCH_TARGET_NN;
    g.kernelX = g.kernelY = kernel;
    g.kernelZ = inChannels;
    g.inX = g.inY = size;
    g.inZ = inChannels;
    g.outX = g.outY = size; // the engine's input (output before pooling)
    g.nnOutX = g.nnOutY = size;
    g.nnOutZ = channels;
    g.poolingSize = g.poolingStride = 1;
    g.strideX = g.strideY = 1;
    g.xOffset = g.yOffset = kernel == 3 ? -1 : 0;
    g.inBits = g.outBits = g.kernelBits = 8;
    g.coefNonZeroRatio = g.coefCompression = 1.0;
    g.imageCompression = g.imageNonZeroRatio = 1.0;
    if (k) {
        g.upOpCount = g.upLayerCount = 1;
        g.upLayerIds[0] = k - 1;
    }
    if (k + 1 < layers) {
        g.downOpCount = g.downLayerCount = 1;
        g.downLayerIds[0] = k + 1;
    }
    return g;
}

#endif
