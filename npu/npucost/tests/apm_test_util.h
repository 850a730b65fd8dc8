// Fixtures shared by the cost-model tests: a synthetic chip row whose words
// and flag bits each test sets explicitly, and a default creation block.
#ifndef APM_TEST_UTIL_H
#define APM_TEST_UTIL_H

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "apm_internal.h"

struct TestRow {
    alignas(8) unsigned char bytes[616];

    TestRow() {
        memset(bytes, 0, sizeof(bytes));
        set(0, 0x8123); // chip id
        set(4, 0x8100); // chip version
        set(56, 4);     // total NN cores
        set(144, 256);  // MACs per core
        set(208, 64);   // lanes per convolution
        set(212, 4);    // NN cores
        set(244, 64);   // accumulation buffer depth
        set(300, 2);    // TP cores
        set(316, 1);    // TP lite cores
        set(320, 2);    // crossbar segments
        set(344, 16);   // maximum outstanding transfers
        set(348, 32);   // physical KIP-SRAM width
        set(352, 64);   // equivalent KIP-SRAM width
        set(372, 16);   // AXI bus width
        set(400, 64);   // DDR burst
        set(472, 1);    // coefficient decode rate
    }
    void set(unsigned int off, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[off + i] = (unsigned char)(v >> (8 * i));
    }
    // Bit b of the little-endian word that starts at byte off.
    void bit(unsigned int off, unsigned int b, bool on = true) {
        unsigned char &byte = bytes[off + b / 8];
        if (on)
            byte = (unsigned char)(byte | (1u << (b % 8)));
        else
            byte = (unsigned char)(byte & ~(1u << (b % 8)));
    }
};

inline _apm_init_param DefaultInit() {
    _apm_init_param in;
    memset(&in, 0, sizeof(in));
    in.chipID = 0x8123;
    in.chipVersion = 0x8100;
    in.DDRReadBandWidthLimit = 16.0f;
    in.DDRWriteBandWidthLimit = 16.0f;
    in.DDRTotalBandWidthLimit = 32.0f;
    in.AXISRAMReadBandWidthLimit = 32.0f;
    in.AXISRAMWriteBandWidthLimit = 32.0f;
    in.AXISRAMTotalBandWidthLimit = 64.0f;
    in.AXIBusReadBandWidthLimit = 32.0f;
    in.AXIBusWriteBandWidthLimit = 32.0f;
    in.AXIBusTotalBandWidthLimit = 64.0f;
    in.InternalWriteBWLimit = 32.0f;
    in.ddrReadLatency = 200.0f;
    in.ddrWriteLatency = 100.0f;
    in.kipDDRBurstSize = 64;
    in.kipDDRWriteBurstSize = 64;
    return in;
}

// A model on the synthetic row, destroyed at the end of the test.
class ModelTest : public ::testing::Test {
  protected:
    void Create() {
        model = apmCreateWithRow(&init, row.bytes);
        ASSERT_NE(model, nullptr);
    }
    void TearDown() override { DestroyAPModel(model); }

    TestRow row;
    _apm_init_param init = DefaultInit();
    _apm_model *model = nullptr;
};

// A 3x3 convolution of 32 x 32 x 16 into 32 kernels, tiles of 16 x 8 and
// 4 kernels per core, 8-bit data from DDR, no cache space.
inline _am_perf_param Conv3x3Block() {
    _am_perf_param p;
    memset(&p, 0, sizeof(p));
    p.coefNonZeroRatio = 0.8;
    p.coefCompression = 0.9;
    p.imageCompression = 1.0;
    p.imageNonZeroRatio = 1.0;
    p.OutImageTileXSize = 16;
    p.OutImageTileYSize = 8;
    p.KernelsPerCore = 4;
    p.OutImageX = p.OutImageY = 32;
    p.InImageX = p.InImageY = 34;
    p.KernelX = p.KernelY = 3;
    p.KernelZ = 16;
    p.OutImageZ = 32;
    p._poolingInfo.poolingStride = 1;
    p._poolingInfo.poolingSize = 1;
    p.stridex = p.stridey = 1;
    p.inputDataSize = p.kernelDataSize = p.outputDataSize = 8;
    p.interleaveMode = 1;
    p.headerWord = 1;
    p.shareCountA = p.shareCountB = 1;
    return p;
}

// The compute forms whose cycles follow the kernels per core.
struct ComputeForm {
    const char *what;
    void (*bend)(_am_perf_param &);
};
inline const ComputeForm kComputeForms[] = {
    {"Z dot product", [](_am_perf_param &) {}},
    {"XY dot product", [](_am_perf_param &p) { p.xydp[0] = p.xydp[1] = 3; }},
    {"fully connected", [](_am_perf_param &p) { p.fullyConnected = 1; }},
    {"depth-wise", [](_am_perf_param &p) { p.depthwiseKernel = 1; }},
};

// One convolution cost call: the records, the total and what it printed at
// level 3 (standard error).
struct Costed {
    _apm_out_bandwidth bw{};
    _apm_out_result res{};
    double total = 0.0;
    std::string err;
};

inline Costed Cost(_apm_model *model, _am_perf_param p, double callerRatio = 0.0,
                   double callerLimit = 0.0) {
    Costed r;
    r.res.callerRatio = callerRatio;
    r.res.callerLimit = callerLimit;
    ::testing::internal::CaptureStderr();
    r.total = APMCalcNNCycleCountBandWidth(model, &p, &r.bw, &r.res);
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

#endif
