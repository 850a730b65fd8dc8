// A MobileNet-like network as driver layer records, and the creation block
// of a cost model, shared by the driver and network tests and the
// prediction benchmark.
#ifndef ARCH_NETWORK_FIXTURE_H
#define ARCH_NETWORK_FIXTURE_H

#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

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

// Layer k as a convolution of a kernel x kernel ("same" padding for 3x3) on
// `in` channels of plane x plane elements into `out` channels of
// outPlane x outPlane (2x2-pooled when smaller), with `bits`-bit data and
// uncompressed coefficients and images; not linked to other layers.
inline _archModelGraphInfo ConvLayer(uint32_t k, uint32_t kernel, uint32_t in, uint32_t out,
                                     uint32_t plane, uint32_t outPlane, uint32_t bits = 8) {
    _archModelGraphInfo g;
    memset(&g, 0, sizeof(g));
    g.layerId = k;
    g.layerType = 10;
    g.absOpId = k;
    g.op = 1;
    g.target = ARCH_TARGET_NN;
    g.kernelX = g.kernelY = kernel;
    g.kernelZ = g.inZ = in;
    g.inX = g.inY = plane;
    g.outX = g.outY = plane; // the engine's input (output before pooling)
    g.nnOutX = g.nnOutY = outPlane;
    g.nnOutZ = out;
    g.poolingSize = g.poolingStride = outPlane < plane ? 2 : 1;
    g.strideX = g.strideY = 1;
    g.xOffset = g.yOffset = kernel == 3 ? -1 : 0;
    g.inBits = g.outBits = g.kernelBits = bits;
    g.coefNonZeroRatio = g.coefCompression = 1.0;
    g.imageCompression = g.imageNonZeroRatio = 1.0;
    return g;
}

// Layer k of `layers`: 3x3 and 1x1 convolutions in turn; planes of
// 32, 16, 8, ... halved every ten layers, channels doubled.
inline _archModelGraphInfo MobileNetLayer(uint32_t k, uint32_t layers) {
    const uint32_t size = std::max(32u >> (k / 10), 2u);
    const uint32_t channels = 16u << std::min(k / 10, 4u);
    const uint32_t inChannels = k % 10 == 0 && k && k / 10 <= 4 ? channels / 2 : channels;
    _archModelGraphInfo g = ConvLayer(k, k % 2 ? 1 : 3, inChannels, channels, size, size);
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

// Graph shapes of the tiling benchmark and the long-chain test.
enum class GraphShape {
    kOneShape,     // a chain of one convolution repeated
    kTwoShapes,    // a chain of 3x3 and 1x1 convolutions in turn
    kAllDifferent, // a chain whose channels change at every operation
    kBranches,     // every fourth operation forks from two back and the next joins both
};

// The layer records of a graph of `layers` convolutions of the given shape
// on square planes of `plane` elements and `depth` channels (growing by one
// per operation in kAllDifferent), linked by layer id (operation id 0
// throughout, as the driver fills a single-operation layer).
inline std::vector<_archModelGraphInfo> ShapedGraph(GraphShape shape, uint32_t layers,
                                                    uint32_t plane = 32, uint32_t depth = 16) {
    std::vector<_archModelGraphInfo> graph(layers);
    std::vector<std::vector<uint32_t>> ups(layers);
    for (uint32_t k = 1; k < layers; ++k) {
        if (shape != GraphShape::kBranches || k < 2 || k % 4 < 2) {
            ups[k] = {k - 1};
        } else if (k % 4 == 2) {
            ups[k] = {k - 2};
        } else {
            ups[k] = {k - 2, k - 1};
        }
    }
    auto channels = [&](uint32_t k) {
        return shape == GraphShape::kAllDifferent ? depth + k : depth;
    };
    for (uint32_t k = 0; k < layers; ++k) {
        _archModelGraphInfo &g = graph[k];
        const uint32_t kernel = shape == GraphShape::kOneShape || k % 2 == 0 ? 3 : 1;
        const uint32_t inChannels = k ? channels(ups[k][0]) : depth;
        g = ConvLayer(k, kernel, inChannels, channels(k), plane, plane);
        g.upOpCount = g.upLayerCount = uint32_t(ups[k].size());
        for (size_t u = 0; u < ups[k].size(); ++u) {
            const uint32_t p = ups[k][u];
            g.upLayerIds[u] = p;
            _archModelGraphInfo &prod = graph[p];
            prod.downLayerIds[prod.downLayerCount] = k;
            prod.downOpCount = ++prod.downLayerCount;
        }
    }
    return graph;
}

// A chain of random convolutions: kernels of 1 or 3, channels, planes, 8- or
// 16-bit data, compressed coefficients and 2x2 pools drawn from seed. With
// a plane given, every operation works on planes of that size (no pools).
inline std::vector<_archModelGraphInfo> RandomChain(uint32_t seed, uint32_t layers,
                                                    uint32_t plane = 0) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    const uint32_t planes[] = {32, 56, 112};
    uint32_t size = planes[pick(3)], channels = 8 + 8 * pick(6);
    if (plane)
        size = plane;
    const uint32_t bits = pick(4) == 0 ? 16 : 8;
    std::vector<_archModelGraphInfo> graph(layers);
    for (uint32_t k = 0; k < layers; ++k) {
        _archModelGraphInfo &g = graph[k];
        const uint32_t kernel = pick(2) ? 3 : 1, out = 8 + 8 * pick(8);
        const bool pool = !plane && size >= 16 && pick(4) == 0;
        g = ConvLayer(k, kernel, channels, out, size, pool ? size / 2 : size, bits);
        g.coefCompression = pick(2) ? 1.0 : 0.625;
        if (k) {
            g.upOpCount = g.upLayerCount = 1;
            g.upLayerIds[0] = k - 1;
            graph[k - 1].downOpCount = graph[k - 1].downLayerCount = 1;
            graph[k - 1].downLayerIds[0] = k;
        }
        size = g.nnOutX;
        channels = out;
    }
    return graph;
}

#endif
