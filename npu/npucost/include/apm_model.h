/* libnpucost: cycle and bandwidth cost model of one NPU operation.
 *
 * C interface used by the NPU planner. One model context exists per process
 * between CreateAPModel and DestroyAPModel; calls are not locked, callers
 * serialise them. Sizes are 32-bit unsigned, costs are doubles in cycles,
 * byte counts are doubles in bytes. A chip missing from the chip feature
 * table yields a handle whose chipRecord is NULL.
 *
 * A cost call that cannot price its operation (no usable model, a parameter
 * out of its range, a generation whose rules are not available) returns
 * APM_COST_REFUSED, stores it in bandwidth->totalCycles, leaves the rest of
 * the caller's records zeroed and prints the reason at level 3. No real cost
 * is negative, so the status cannot be mistaken for a price. */
#ifndef APM_MODEL_H
#define APM_MODEL_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of a cost call that refused its input (see above). */
#define APM_COST_REFUSED (-1.0)

/* Tensor description of the transpose and shader entries (both in and out).
 * Byte size of a tensor is x * y * z * bitsPerElement / 8 (32-bit signed). */
typedef struct _inInfo {
    unsigned int elementWordSize; /* 0 for pre-ninth-generation chips */
    unsigned int x;
    unsigned int y;
    unsigned int z;
    unsigned int location; /* 0 DDR, 1 AXI-SRAM, 2 KIP-SRAM */
    unsigned int bitsPerElement;
    unsigned int stride; /* 0 for pre-ninth-generation chips */
    unsigned int slice;  /* 0 for pre-ninth-generation chips */
} _inInfo;
typedef _inInfo _outInfo;

/* Pooling description carried in the parameter block. */
typedef struct _apm_pooling_info {
    unsigned int poolingStride;
    unsigned int poolingSize;
    unsigned int packedPads; /* left | right << 8 | top << 16 | bottom << 24 */
} _apm_pooling_info;

/* Per-operation parameter block, built by the planner for each calculation.
 * Fields the pre-ninth-generation models do not read keep their slot so that
 * the layout stays one across generations. */
typedef struct _am_perf_param {
    double coefNonZeroRatio; /* share of non-zero coefficients, [0, 1] */
    double coefCompression;  /* kernel bytes per uncompressed byte */
    double imageCompression;
    double imageNonZeroRatio;
    unsigned int OutImageTileXSize; /* TP model: output X */
    unsigned int OutImageTileYSize; /* TP model: output Y */
    unsigned int KernelsPerCore;    /* TP model: output Z */
    unsigned int auxSizeX;          /* TP input X */
    unsigned int auxSizeY;          /* TP input Y; broadcast marker of the NN entry */
    unsigned int OutImageX;
    unsigned int OutImageY;
    unsigned int InImageX;
    unsigned int InImageY;
    unsigned int KernelX;
    unsigned int KernelY;
    unsigned int KernelZ;
    unsigned int OutImageZ; /* number of kernels (output channels) */
    _apm_pooling_info _poolingInfo;
    unsigned int brickMode;
    unsigned int depthwiseKernel;
    unsigned int mergedDepthwise;
    unsigned int mergedDepthwiseReverse;
    unsigned int srcForm; /* 0 DDR, 1 AXI-SRAM, 2 KIP-SRAM */
    unsigned int src2Form;
    unsigned int dstForm;        /* 0 DDR, 1 AXI-SRAM, 2 KIP-SRAM */
    unsigned int inImageStride;  /* elements; 0: default */
    unsigned int outImageStride; /* elements; 0: default */
    unsigned int cacheForm;
    unsigned int inputFloat16;
    unsigned int outputFloat16;
    unsigned int reserved31[2];
    unsigned int transposeChannels[2]; /* interleave channel counts in, out (1 when 0) */
    unsigned int tensorAddMerge;
    unsigned int nnTranspose;
    unsigned int headerWord; /* first command header word */
    unsigned int imageReadRepeat;
    unsigned int reserved37[2];
    unsigned int inputOffset; /* start offset of 3-D input reads, bytes */
    unsigned int tpSingleInput;
    unsigned int stridex;
    unsigned int stridey;
    unsigned int poolStride2Compute;
    unsigned int plannerWords43[10]; /* [0] operator flag, [2..6] stream-processor figures */
    unsigned int addressFlags;       /* bit 0: 40-bit addressing */
    unsigned int expandKernelZ;
    unsigned int plannerWords46[2]; /* [1] speed-verification mode */
    unsigned int inputDataSize;     /* bits */
    unsigned int kernelDataSize;    /* bits */
    unsigned int outputDataSize;    /* bits; 0: inputDataSize */
    unsigned int xydp[2];           /* XY dot-product width in X, Y */
    unsigned int interleaveMode;
    unsigned int v7Input16AndVectorPrune[2]; /* [0] 16-bit input on a v7 core, [1] vector pruning */
    unsigned int inImageSlice;               /* elements; 0: default */
    unsigned int outImageSlice; /* elements; 0: default, written back by the NN entry */
    unsigned int tpSerialized;
    unsigned int searchPass;
    unsigned int cacheSpaceParam; /* on-chip cache space, bytes */
    unsigned int tpOperation;
    unsigned int clearedWord59;
    unsigned int reserved60[34];
    unsigned int origInXOutZ[2]; /* input X and output Z before splitting */
    unsigned int shareCountA;    /* split count in X sharing the memory paths */
    unsigned int shareCountB;    /* split count in Z sharing the memory paths */
    unsigned int upstreamShare[2];
    unsigned int fullyConnected;
    unsigned int reserved66[7]; /* [2] deconvolution stride */
} _am_perf_param;

/* Creation argument; CreateAPModel writes its defaults back into it.
 * Bandwidths are bytes per cycle, latencies cycles. */
typedef struct _apm_init_param {
    unsigned int chipID;
    unsigned int chipVersion;
    unsigned int productID;
    unsigned int ecoID;
    unsigned int customerID;
    unsigned int reserved0;
    float DDRReadBandWidthLimit;
    float DDRWriteBandWidthLimit;
    float DDRTotalBandWidthLimit;
    float AXISRAMReadBandWidthLimit;
    float AXISRAMWriteBandWidthLimit;
    float AXISRAMTotalBandWidthLimit;
    float AXIBusReadBandWidthLimit;
    float AXIBusWriteBandWidthLimit;
    float AXIBusTotalBandWidthLimit;
    float InternalWriteBWLimit;
    float ddrReadLatency;
    float ddrWriteLatency;
    float reservedF[2];
    float busLatency; /* 0 disables the outstanding-transfer rule */
    float ddrReadCap;
    float ddrWriteCap;
    float ddrTotalCap;
    float ddrReadLatCap;
    float ddrWriteLatCap;
    float ddrTotalLatCap;
    float DDR_READ_SUSTAINED_BW_64B_BURST;
    float DDR_READ_SUSTAINED_BW_128B_BURST;
    float DDR_READ_SUSTAINED_BW_256B_BURST;
    float DDR_WRITE_SUSTAINED_BW_64B_MASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_128B_MASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_256B_MASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_64B_NONMASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_128B_NONMASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_256B_NONMASK_BURST;
    float axiSramReadCap;
    float axiSramWriteCap;
    float axiSramTotalCap;
    unsigned int burstSizeFallback;
    unsigned int reserved1;
    unsigned int SPECIFIED_DDR_BW_LIMIT_BY_BURST;
    unsigned int MAX_SOC_OUT_STANDING_NUMBER;
    unsigned int keptCount; /* kept at least 1 */
    unsigned int kipDDRBurstSize;
    unsigned int minAxiBurstSize;
    unsigned int reserved2;
    unsigned int kipDDRWriteBurstSize;
    unsigned int minAxiBurstSizeCopy;
    unsigned int reserved3[7];
} _apm_init_param;

/* Model handle; owned by the caller, released by DestroyAPModel. */
typedef struct _apm_model {
    const void *chipRecord; /* matched chip feature row, NULL when not found */
    unsigned int reserved0;
    float DDRReadBandWidthLimit;
    float DDRWriteBandWidthLimit;
    float DDRTotalBandWidthLimit;
    float AXISRAMReadBandWidthLimit;
    float AXISRAMWriteBandWidthLimit;
    float AXISRAMTotalBandWidthLimit;
    float AXIBusReadBandWidthLimit;
    float AXIBusWriteBandWidthLimit;
    float AXIBusTotalBandWidthLimit;
    float InternalWriteBWLimit;
    float ddrReadLatency;
    float ddrWriteLatency;
    float reservedF[2];
    float busLatency;
    float ddrReadCap;
    float ddrWriteCap;
    float ddrTotalCap;
    float ddrReadLatCap;
    float ddrWriteLatCap;
    float ddrTotalLatCap;
    float DDR_READ_SUSTAINED_BW_64B_BURST;
    float DDR_READ_SUSTAINED_BW_128B_BURST;
    float DDR_READ_SUSTAINED_BW_256B_BURST;
    float DDR_WRITE_SUSTAINED_BW_64B_MASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_128B_MASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_256B_MASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_64B_NONMASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_128B_NONMASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_256B_NONMASK_BURST;
    float axiSramReadCap;
    float axiSramWriteCap;
    float axiSramTotalCap;
    unsigned int reserved1;
    unsigned int keptCount;
    unsigned int kipDDRBurstSize;
    unsigned int reserved2;
} _apm_model;

/* Hardware bug-and-feature block derived from the chip row. A bug field is 1
 * when the hardware lacks the fix. */
typedef struct _apm_hwbug_features {
    unsigned int lanes_per_conv;
    unsigned int nnCoreCount;
    unsigned int TPEngine_CoreCount;
    unsigned int TPLite_CoreCount;
    unsigned int kipSramSize;
    unsigned int USC_CACHE_CONTROLLERS;
    unsigned int USC_NUM_OF_BANKS;
    unsigned int small_batch_enable;
    unsigned int tp_small_batch_enable;
    unsigned int IMG_POP_PIPELINE_PAUSE_BUG2029;
    unsigned int PER_3DTILE_BUBBLE_BUG1912;
    unsigned int CACHELINE_MODE_PERF_BUG1914;
    unsigned int ASYNC_COPY_PERF_BUG1928;
    unsigned int IMAGE_PARTIAL_CACHE;
    unsigned int slow_nn_req_arbitration_BUG1966;
    unsigned int FULLCACHE_KERNELHEAD_BUG1968;
    unsigned int LOW_EFFICIENCY_JD_WR_IMGBUF_BUG1992;
    unsigned int COEF_ZERO_POINT_AREA_OPTIMIZATION;
    unsigned int IMAGE_NOT_PACKED_IN_SRAM_BUG1980;
    unsigned int INTERNAL_KERNEL_READ_BOTTLENECK_BUG1998;
    unsigned int KIPSRAM_COEF_RW_LOW_EFFICIENCY_BUG2118;
    double Internal_Kernel_Read_BYTE_PER_CYCLE;
    double kernelReadBWInBytePerCycle;  /* bytes per cycle */
    double inImageReadBWInBytePerCycle; /* bytes per cycle */
    unsigned int kipDDRBurstSize;
    unsigned int kipDDRWriteBurstSize;
    unsigned int unprinted0[2];
    unsigned int PREFETCH_NN_COMMAND_KERNEL_HEADER;
    unsigned int NO_NARROW_POST_PROCESS_PIPE;
    unsigned int disableDRArbBottleNeck;
    unsigned int PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007;
    unsigned int Full_KERNEL_CACHE_INTERLEAVE_BUG_2033;
    unsigned int Accumulation_Read_Out_Bubbles_BUG_2044;
    unsigned int NEIGHBOR_IMG_TRAN_NOT_EFFICIENT_BUG2045;
    unsigned int TP_KIPSRAM_OT1_BUG2050;
    unsigned int Burst_Collect_Dummy_Data_Waste_Cycles_BUG_2111;
    unsigned int CORE_IMG_TRANSFER_NOT_EFFICIENT_BETWEEN_PARTITION_BUG_2139;
    unsigned int NN_LARGE_BURST_SIZE;
    unsigned int Bug_2035;
    unsigned int BURST_COLLECTOR_CONSUME_VSBANK_DW_PER_CYCLE_BUG_2141;
    unsigned int TP_INDIV_READ_CUT_SHORT_BUG_2151;
    unsigned int STORE_DATE_IN_KIP_SRAM_KERNEL_PARTIAL_CACHING;
    unsigned int IMGRD_ROW_NUMBER_FIX;
    unsigned int unprinted1; /* 1 */
    unsigned int equivalent_kipsram_width_inbyte;
    unsigned int NN_Switch_Bus_Width;
    unsigned int coef_decode_perf;
    unsigned int Non_Pooling_Pack_1x1;
    unsigned int MxN_interleave_pooling;
    unsigned int KIPSRAM_ASYNC_FIFO;
    unsigned int nn_conv_stride;
    unsigned int transposePhase2;
    unsigned int LUT_ACT_LANES;
    unsigned int singlePortKipSram;
    unsigned int maxOTNumber;
    unsigned int socOTNumber;
    unsigned int tileAccessCapability;
    unsigned int fastDP3PreProcess;
    double KIPSRAM_CLK_DOMAIN_RATIO;
    unsigned int PHYSICAL_KIP_SRAM_WIDTH_IN_BYTE;
    unsigned int XBAR_Segment_Per_Cycle;
    unsigned int axiBusWidth; /* bytes, at least 16 */
    unsigned int maxReturnedBufferSize;
    unsigned int nn_singleport_accumbuffer;
    unsigned int nnfp16_xydp_x;
    unsigned int nnfp16_xydp_y;
    unsigned int nnfp16_zdp;
    unsigned int nn_zdp3;
    unsigned int nn_zdp6;
    unsigned int nn_zdp3_no_compress_bug;
    unsigned int nn_conv1x1_perf_bug;
    unsigned int nn_zxdp3_kernel_read_conflict_bug;
    unsigned int zrl_8bit;
    unsigned int zrl_7bit;
    unsigned int nnaccumbufferdepth;
    unsigned int nn_convout_fifo_depth_bug;
    unsigned int tp_reorder_bug;
    unsigned int in_lines_per_cycle;
    unsigned int inter_connect;
    unsigned int enable_v9_split;
    unsigned int winograd2D;
    unsigned int numOfKIP;
    unsigned int numOfNN;
    unsigned int zellArch;
    unsigned int kip_version;
    unsigned int kip_virtual_address_bits;
    unsigned int stream_processer;
    unsigned int sp_exec_core_count;
    unsigned int FASTXDP3_ONLY_IN_DEPTHWISE_FIX;
    unsigned int conv_core_bypass;
    unsigned int kip_4bit_nn_phase1;
    unsigned int min_axi_burst_size_enable;
    unsigned int min_axi_burst_size;
    unsigned int min_axi_burst_size_copy;
    unsigned int unprinted2[2]; /* 0 */
    unsigned int multi_axi_id;
    unsigned int fastxdp3_nn_command;
    unsigned int IMG_REQ_ONLY_4_ROW_BUG2377;
    unsigned int unprinted3;    /* chip word 580 bit 25 */
    unsigned int unprinted4[2]; /* 1 and 0 */
    unsigned int broadcastSupport;
    unsigned int unprinted5; /* chip version at least 0x9200 */
} _apm_hwbug_features;

/* Byte counts of one calculation; zeroed by the caller before each call. */
typedef struct _apm_out_bandwidth {
    double kernelDdrReadBytes;
    double inImageDdrReadBytes;
    double ddrReadBytes;
    double ddrWriteBytes;
    double axiReadBytes;  /* NN: AXI-SRAM; TP and transpose: AXI bus */
    double axiWriteBytes; /* NN: AXI-SRAM; TP and transpose: AXI bus */
    double axiSramReadBytes;
    double axiSramWriteBytes;
    double kipSramReadBytes;
    double kipSramWriteBytes;
    unsigned int bwFlag;
    double totalCycles;
} _apm_out_bandwidth;

#define APM_CYCLE_SLOTS 39
#define APM_NAME_LEN 64

/* Name of a bottleneck index of the result record (`bottleneck` and the
 * per-tile bottleneck words); "?" beyond the index space. */
static inline const char *APMBottleneckName(unsigned int index) {
    static const char *const names[] = {
        "COMPUTE",
        "COEF_DECODE",
        "DQ_ARB",
        "XBAR",
        "KIP_SRAM_RD",
        "KIP_SRAM_WR",
        "AXI_BUS",
        "AXI_SRAM",
        "DDRRead",
        "DDRWrite",
        "DDR",
        "INTERNAL_WRITE",
        "KERNEL_READ",
        "IMAGE_READ",
        "INTERNAL_KERNEL_READ",
        "Rd_Arb",
        "USC_CONTROLLER",
        "LP_WRITE",
        "LP_READ",
        "KIP_SRAM_TT",
        "BURST_COLLECTOR",
        "USC_BANK_READ",
        "INTER_CONNECT",
        "NN_SWITCH",
        "STREAM",
        "CONV_INTERFACE",
        "AXI_TOTAL",
        "DDRR_COMBINE_BURST",
        "DDRW_COMBINE_BURST",
        "SLOW_INTERNAL_WRITE",
        "SLOW_COMPUTE",
        "IMG_REQ_PUSH",
        "Transpose",
    };
    return index < sizeof names / sizeof names[0] ? names[index] : "?";
}

/* Cycle record of one calculation or tile case: 39 components in cycles,
 * the name and index of the picked bottleneck. */
typedef struct _cycleCount {
    double cc[APM_CYCLE_SLOTS];
    char name[APM_NAME_LEN];
    unsigned int index;
} _cycleCount;

/* Tile cases of the result, in order. */
enum {
    APM_TILE0_VZGROUP0 = 0,
    APM_TILE0_RESTVZGROUP0 = 1,
    APM_RESTTILE_VZGROUP0 = 2,
    APM_RESTTILE_RESTVZGROUP0 = 3
};

/* Per-burst DDR byte counters of the result's detail area, in order. */
enum {
    APM_BURST_READ_64 = 0,
    APM_BURST_READ_128,
    APM_BURST_READ_256,
    APM_BURST_MASK_WRITE_64,
    APM_BURST_MASK_WRITE_128,
    APM_BURST_MASK_WRITE_256,
    APM_BURST_NONMASK_WRITE_64,
    APM_BURST_NONMASK_WRITE_128,
    APM_BURST_NONMASK_WRITE_256,
    APM_BURST_COUNTERS
};

/* Result of one calculation; zeroed by the caller before each call. */
typedef struct _apm_out_result {
    double reserved0;
    double computeCC;
    double ddrRdCC;
    double ddrWrCC;
    double axiSramRdCC;
    double axiSramWrCC;
    double axiBusRdCC;
    double axiBusWrCC;
    double axiBusTotalCC;
    double kipSramRdCC;
    double kipSramWrCC;
    double kipSramTotalCC;
    double interConnectCC;
    double slowInternalWrCC;
    double slowCompCC;
    double internalWrCC;
    double dWOutCC;
    double kernelDdrRdCC;
    double inImageDdrRdCC;
    double reserved1;
    double kernelDecodeCC;
    double dqArbCC;
    double regTile2DxBarCC;
    double bottomTile2DXBarCC;
    double xBarCC;
    double reserved2;
    double cacheControllerCC;
    double streamProcessorCC;
    double imgReqPushCC;
    double TransposeCC;
    double overHeadsCC;
    double overallCC;
    double reserved3;
    double cyclesTile0Vzgroup0;
    double cyclesTile0RestVzgroup0;
    double cyclesRestTileVzgroup0;
    double cyclesRestTileRestVzgroup0;
    double reserved4[4];
    unsigned int bottleneck;
    unsigned int BottleneckTile0Vzgroup0;
    unsigned int BottleneckTile0RestVzgroup0;
    unsigned int BottleneckRestTileVzgroup0;
    unsigned int BottleneckRestTileRestVzgroup0;
    unsigned int reserved5;
    double lpReadCC;
    double lpWriteCC;
    /* Detail area. */
    _cycleCount tileCases[4];
    double callerCarry; /* caller input, carried through */
    double callerLimit; /* caller input: kernel cache limit in bytes (0: none) */
    double callerRatio; /* caller input: fixed kernel cache share in [0, 1] (0: none) */
    double burstBytes[APM_BURST_COUNTERS][8]; /* [k][0]: whole operation */
} _apm_out_result;

struct _apm_model_funcs;

/* Process-wide model context (one per process, reached through pContext). */
typedef struct _apm_context {
    _apm_model *model;
    _apm_hwbug_features hwFeatures;
    _apm_init_param *initParam;
    _am_perf_param *curPerfParam;   /* the caller's block of the latest cost call */
    unsigned int *manualTileParams; /* five words */
    _apm_hwbug_features *manualFeatures;
    struct _apm_model_funcs *funcs;
    unsigned int manualFeaturesSet;
} _apm_context;

#ifdef __cplusplus
}
#define APM_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define APM_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* The records cross to the planner as they are laid out here: 32-bit words,
 * doubles on 8-byte boundaries, pointers of the 64-bit platform. */
APM_STATIC_ASSERT(sizeof(_inInfo) == 32, "_inInfo is eight words");
APM_STATIC_ASSERT(sizeof(_am_perf_param) == 512, "_am_perf_param is 512 bytes");
APM_STATIC_ASSERT(offsetof(_am_perf_param, OutImageTileXSize) == 32, "_am_perf_param layout");
APM_STATIC_ASSERT(offsetof(_am_perf_param, cacheForm) == 132, "_am_perf_param layout");
APM_STATIC_ASSERT(offsetof(_am_perf_param, inputDataSize) == 260, "_am_perf_param layout");
APM_STATIC_ASSERT(offsetof(_am_perf_param, tpOperation) == 312, "_am_perf_param layout");
APM_STATIC_ASSERT(offsetof(_am_perf_param, fullyConnected) == 480, "_am_perf_param layout");
APM_STATIC_ASSERT(sizeof(_apm_init_param) == 224, "_apm_init_param is 56 words");
APM_STATIC_ASSERT(offsetof(_apm_init_param, burstSizeFallback) == 156, "_apm_init_param layout");
APM_STATIC_ASSERT(offsetof(_apm_init_param, minAxiBurstSizeCopy) == 192, "_apm_init_param layout");
APM_STATIC_ASSERT(sizeof(_apm_model) == 160, "_apm_model is a pointer and 38 words");
APM_STATIC_ASSERT(offsetof(_apm_model, ddrReadCap) == 72, "_apm_model layout");
APM_STATIC_ASSERT(sizeof(_apm_hwbug_features) == 448, "_apm_hwbug_features size");
APM_STATIC_ASSERT(offsetof(_apm_hwbug_features, Internal_Kernel_Read_BYTE_PER_CYCLE) == 88,
                  "_apm_hwbug_features layout");
APM_STATIC_ASSERT(offsetof(_apm_hwbug_features, KIPSRAM_CLK_DOMAIN_RATIO) == 256,
                  "_apm_hwbug_features layout");
APM_STATIC_ASSERT(offsetof(_apm_hwbug_features, conv_core_bypass) == 384,
                  "_apm_hwbug_features layout");
APM_STATIC_ASSERT(sizeof(_apm_out_bandwidth) == 96, "_apm_out_bandwidth size");
APM_STATIC_ASSERT(offsetof(_apm_out_bandwidth, totalCycles) == 88, "_apm_out_bandwidth layout");
APM_STATIC_ASSERT(sizeof(_cycleCount) == 384, "_cycleCount is 39 doubles, a name and an index");
APM_STATIC_ASSERT(offsetof(_apm_out_result, bottleneck) == 328, "_apm_out_result layout");
APM_STATIC_ASSERT(offsetof(_apm_out_result, lpReadCC) == 352, "_apm_out_result layout");
APM_STATIC_ASSERT(offsetof(_apm_out_result, tileCases) == 368, "_apm_out_result layout");
APM_STATIC_ASSERT(sizeof(_apm_out_result) == 2504, "_apm_out_result size");

#include "apm_api.h"

#endif
