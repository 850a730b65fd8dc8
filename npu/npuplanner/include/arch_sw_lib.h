/* libnpuplanner: the planner that the NPU driver calls to predict the
 * performance of a network on the accelerator.
 *
 * One process-wide context; the driver serialises every call. Records are
 * plain structures of 32-bit words exchanged by pointer: configuration from
 * the chip feature table and the environment, version selection, cost-model
 * creation, feature queries, the per-operation models of both generations
 * (archCalculateArchPerf) and the graph road (arch_graph.h). The graph
 * road plans software tiling (blocks of operations whose tensors stay in
 * on-chip SRAM, whole or in strips) when the options and the feature
 * database allow it (swTilingPhase1 with swTilingPhase1Capable and
 * swTilingAllowed); graphs of more than 100 operations are refused (-1). */
#ifndef ARCH_SW_LIB_H
#define ARCH_SW_LIB_H

#include <stddef.h>
#include <stdint.h>

#include "apm_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Chip identity; customer before eco (unlike the chip row). */
typedef struct _archHAL_CHIPIDENTITY {
    uint32_t chipModel;
    uint32_t chipRevision;
    uint32_t productID;
    /* The benchmark fills this structure by position, so swapping customerID and ecoID would still
       compile and silently exchange the two values. */
    uint32_t customerID;
    uint32_t ecoID;
    uint32_t copied[3]; /* copied, never read */
} _archHAL_CHIPIDENTITY;

/* NN hardware configuration (106 words); the source of each field is the
 * chip row, the options or a rule of initConfigFromDataBase. */
typedef struct _arch_nn_config {
    uint32_t configValid;
    uint32_t KIP_CORE_COUNT;
    uint32_t MadPerCore;
    uint32_t InBuffDepth;
    uint32_t AccumBufferDepth;
    /* The numbers in the spare names count words from one, while the layout checks below count
       from zero: spare6 is word index 5 and spare13 is index 12. */
    uint32_t spare6;
    uint32_t spare7;
    uint32_t NumTPCores;
    uint32_t spare9[2];
    uint32_t KIP7Version;
    uint32_t BrickMode;
    uint32_t spare13;
    uint32_t NumTPLiteCores;
    uint32_t FLOAT_XYDP_X;
    uint32_t FLOAT_XYDP_Y;
    uint32_t FLOAT_ZDP;
    uint32_t MAX_ZRL_BIT_WIDTH;
    uint32_t USCCacheControllers;
    uint32_t uscNumOfBanks;
    uint32_t InternalWriteBWLimit;
    uint32_t OutstandingTransfer;
    uint32_t L2CacheWidth;
    uint32_t NumShaderCores;
    /* The benchmark sets this to 2 on the finished context, together with enableSplitZV9, before
       it fills any layer. The configuration is thus open to change between initialisation and
       prediction. */
    uint32_t numOfNN;
    uint32_t multiKIPnum;
    uint32_t inTileArea640;
    uint32_t physicalKipSramWidthInByte;
    uint32_t axiBusWidth;
    uint32_t NumNNCores;
    uint32_t NumNNCoresInt8;
    uint32_t NumNNCoresInt16;
    uint32_t NumNNCoresFloat16;
    uint32_t numNNCoresAux;
    /* Word 34. The layout check pins this position, so a new field has to take over a spare word
       instead of being inserted above. */
    uint32_t KIPSRAMSize;
    uint32_t AXISRAMSize;
    /* First of nine consecutive floats: read, write and total limits for DDR, AXI SRAM and AXI bus
       in turn. They fill words 36 to 44, which is why SWTiling must be at 45. */
    float DDRReadBandWidthLimit;
    float DDRWriteBandWidthLimit;
    float DDRTotalBandWidthLimit;
    float AXISRAMReadBandWidthLimit;
    float AXISRAMWriteBandWidthLimit;
    float AXISRAMTotalBandWidthLimit;
    float AXIBusReadBandWidthLimit;
    float AXIBusWriteBandWidthLimit;
    float AXIBusTotalBandWidthLimit;
    uint32_t SWTiling;
    float DDRLatency;
    uint32_t FreqInMHZ;
    uint32_t AxiClockFreqInMHZ;
    uint32_t MAX_SOC_OUT_STANDING_NUMBER;
    uint32_t NN_WRITE_WITHOUT_USC;
    uint32_t DEPTH_WISE_SUPPORT;
    uint32_t VectorPrune;
    uint32_t ddrBurstSize;
    uint32_t USCCacheSize;
    uint32_t spare56[2];
    uint32_t CoefDecodePerf;
    uint32_t EnableCacheDataFromSRAM;
    uint32_t IMAGE_PARTIAL_CACHE_FIX;
    uint32_t LanesPerConv;
    uint32_t MaxTileSize;
    uint32_t KERNEL_HEADER_NOT_CACHED_FIX;
    uint32_t Conv1x1HalfPerformance;
    uint32_t PER_3D_TILE_BUBBLE_FIX;
    uint32_t CacheLineModeDisabled;
    uint32_t TP_LOCALIZATION_REORDER_DISABLED_Fix;
    uint32_t ZDP3NoCompressFix;
    uint32_t AsyncCopyPerfFix;
    uint32_t spare70;
    uint32_t ZXDP3KernelReadConflictFix;
    uint32_t AxiSramSlowedDownByAddr;
    uint32_t SLOW_NN_REQ_ARBITRATION_FIX;
    uint32_t SINGLE_PORT_ACC_BUFFER;
    uint32_t convOutFifoScaled;
    uint32_t SmallBatchEnable;
    uint32_t AXI_SRAM_ONLY_SW_TILING;
    uint32_t IMAGE_NOT_PACKED_IN_SRAM;
    uint32_t COEF_DELTA_CORD_OVER_FLOW_ZRL_8BIT_FIX;
    uint32_t xyOffsetLimitationFix;
    uint32_t KERNEL_PER_CORE_LESS_THAN_THIRD_COEF_BUFF_DEPTH_FIX;
    uint32_t LOW_EFFICIENCY_OF_ID_WRITE_IMGBUF_FIX;
    uint32_t spare83;
    uint32_t extraRecostSwitch; /* non-zero: try a kernel-in-DDR Z split per tile */
    uint32_t sliceAlignByRows;
    uint32_t sliceAlignRoundUp;
    uint32_t reshape1x1;
    uint32_t spare88;
    uint32_t SINGLE_PORT_KIPSRAM;
    uint32_t TILE_ACCESS_CAPBILITY;
    uint32_t FAST_DP3PREPROCESS;
    uint32_t spare92[2];
    uint32_t conv1DSupport;
    uint32_t limitTileCount;
    uint32_t limit1x1InTile;
    uint32_t packed_non_pooling_1x1conv;
    uint32_t kernelPartialCacheInKipSram;
    uint32_t DPAmount;
    uint32_t XYDPX;
    uint32_t XYDPY;
    uint32_t ZDP;
    float totalLatency;    /* cycles */
    float internalLatency; /* cycles */
    /* The four floats that close the structure occupy words 102 to 105, which gives the 106 words
       checked below. */
    float ddrReadLimitEff; /* bytes per cycle */
    float ddrWriteLimitEff;
} _arch_nn_config;

/* Number of TLM_VX_TILE_KPC overrides the options hold. */
#define ARCH_TILE_KPC_SLOTS 10
/* The value of a size override that is not set. */
#define ARCH_SIZE_UNSET 0xDEADDEADu

/* Driver and environment options (140 words). */
typedef struct _arch_drv_option {
    /* Both fusion switches come first in the block; the six reserved words after them put cnnPerf
       at word 8, as the layout check requires. */
    uint32_t enableFirstPixelPooling; /* fusion: RESHUFFLE + 2x2 CONVOLUTION */
    uint32_t enableMergeTensorAdd;    /* fusion: CONVOLUTION + TENSOR_ADD */
    uint32_t reserved1[6];
    int32_t cnnPerf;
    uint32_t brickModeEnable;
    uint32_t reserved11[6];
    uint32_t enableXYDP9;
    uint32_t enableNNXYDP6;
    uint32_t swTilingPhase1;
    uint32_t swTilingPhase2;
    uint32_t swTilingPhase3;
    uint32_t handleBranch;
    uint32_t reserved23;
    uint32_t nnDepthwiseSupport;
    uint32_t reserved25[4];
    /* Seven floats in the same order as the configuration's limits, read, write, total, but with
       the latency first and no AXI bus group. The two blocks therefore cannot be copied onto each
       other as a run. */
    float ddrLatency;
    float ddrReadBwLimit;
    float ddrWriteBwLimit;
    float ddrTotalBwLimit;
    float axiSramReadBwLimit;
    float axiSramWriteBwLimit;
    float axiSramTotalBwLimit;
    uint32_t reserved36[3];
    /* Unset is marked by ARCH_SIZE_UNSET and not by zero, so a block that is merely zeroed holds
       an override of size 0 here and in the next field. */
    uint32_t kipSramSizeOverride;
    uint32_t axiSramSizeOverride;
    uint32_t reserved41[4];
    uint32_t showPerf;
    uint32_t reserved46[7];
    uint32_t sizeMask;
    uint32_t reserved54[2];
    uint32_t collectPerfType;
    uint32_t reserved57;
    uint32_t noNNTransposeFlag;
    float spareFloat;
    uint32_t reserved60[20];
    uint32_t freqInMhz;
    uint32_t axiClockFreqInMhz;
    uint32_t maxSocOtNumber;
    uint32_t enableHuffman;
    uint32_t enableTpHuffman;
    uint32_t reserved85[3];
    uint32_t kipKdc400;
    uint32_t reserved89[4];
    uint32_t spareZero;
    uint32_t enableSplitZ;
    /* The benchmark switches this on after initialisation and before the first prediction, as it
       does with numOfNN in the configuration. */
    uint32_t enableSplitZV9;
    uint32_t extraSplitSwitch;
    uint32_t setCoreCount;
    uint32_t reserved98;
    uint32_t specificDdrLimitByBurst;
    /* Nine floats, for reads, masked writes and non-masked writes, each at bursts of 64, 128 and
       256 bytes. The feature database has nine values in the same order, at words 39 to 47 there
       and 99 to 107 here. */
    float ddrReadBw64B;
    float ddrReadBw128B;
    float ddrReadBw256B;
    float ddrMaskWriteBw64B;
    float ddrMaskWriteBw128B;
    float ddrMaskWriteBw256B;
    float ddrNonMaskWriteBw64B;
    float ddrNonMaskWriteBw128B;
    float ddrNonMaskWriteBw256B;
    uint32_t libInitDone;
    uint32_t enableSplitX;
    uint32_t enableMixedSplitXZ;
    uint32_t splitXOverlapInAxiSram;
    uint32_t splitXOverlapInKipSram;
    uint32_t splitXOnly;
    /* Tile x, tile y and kernels per core get 8 bits each, so none may exceed 255, or it spills
       into the next field. Id 3 with 16 kernels per core and a 28x8 tile packs to 0x0310081C. The
       ten slots take 20 words, 114 to 133. */
    uint64_t tileKpcSlots[ARCH_TILE_KPC_SLOTS]; /* id << 24 | kpc << 16 | y << 8 | x */
    uint32_t verifySpeedOptMode;
    /* Together with verifySpeedOptMode this fills 8 bytes, so the 64-bit optionFlags lands on word
       136 without hidden padding. */
    uint32_t reserved136;
    uint64_t optionFlags;
    uint32_t manualStride;
    uint32_t reserved140;
} _arch_drv_option;

/* Feature database of the chip (74 words). */
typedef struct _archNN_DATABASE_FEATURE {
    /* Being capable is not enough to get software tiling: swTilingAllowed further down is a
       separate word, and the driver option has to agree as well. */
    uint32_t swTilingPhase1Capable;
    uint32_t tpCircularBufferCapable;
    uint32_t swTilingPhase3Capable;
    uint32_t zdp3Capable;
    uint32_t zdp6Capable;
    uint32_t xydp9Capable;
    uint32_t nnCoefCompressionCapable;
    uint32_t tpCompressionCapable;
    uint32_t kdc400Capable;
    uint32_t nnStride2Capable;
    uint32_t swTilingAllowed;
    uint32_t zdp3Enabled;
    uint32_t zdp6Enabled;
    uint32_t DEPTH_WISE_MERGE_SUPPORT;
    uint32_t NN_SLOW_OUTPUT;
    uint32_t NO_NARROW_POST_PROCESS_PIPE;
    uint32_t NN_SMALLBATCH_PHASE1;
    uint32_t fastXdp3TileLimit;
    uint32_t NN_KERNEL_SIZE_WASTE_IN_PARTIAL_MODE_FIX;
    uint32_t KERNEL_KIP_SRAM_READ_BW_LIMITATION_FIX;
    uint32_t IMG_POP_PIPELINE_PAUSE_FIX;
    uint32_t FULL_CACHE_INTERVAL_FIX;
    uint32_t DR_JD_Diff_For_Cacheline_Mode_Fix;
    uint32_t readReturnArbiterBubbleFix;
    uint32_t nerghborImageDataTransferNotEfficientFix;
    uint32_t tpKipSramOt1Fix;
    uint32_t spare27[2];
    uint32_t TP_ACCESS_KIPSRAM_OT_IS_ONE_FIX;
    uint32_t tileEdgeCheckOff;
    uint32_t tileMinFix;
    uint32_t dwKernelSplitFix;
    uint32_t conv1DWidthFix;
    uint32_t kipSram1x1RowFix;
    uint32_t DDR_ALIGN;
    uint32_t IN_LINES_PER_CYCLE;
    uint32_t NN_Transpose;
    uint32_t nnMaxPoolingEnhancement;
    uint32_t SPECIFIED_DDR_BW_LIMIT_BY_BURST;
    /* Start of the burst table that mirrors the options' ddrReadBw64B to ddrNonMaskWriteBw256B.
       Keep the order of both tables the same when changing either. */
    float DDR_READ_SUSTAINED_BW_64B_BURST;
    float DDR_READ_SUSTAINED_BW_128B_BURST;
    float DDR_READ_SUSTAINED_BW_256B_BURST;
    float DDR_WRITE_SUSTAINED_BW_64B_MASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_128B_MASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_256B_MASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_64B_NONMASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_128B_NONMASK_BURST;
    float DDR_WRITE_SUSTAINED_BW_256B_NONMASK_BURST;
    uint32_t KIPSRAM_ASYNC_FIFO;
    uint32_t NN_DDR_BURST_SIZE;
    uint32_t NN_LARGE_BURST_SIZE;
    uint32_t TP_COMP_2PIXEL_PER_CYCLE;
    uint32_t spare53;
    uint32_t accumDepthBy16;
    uint32_t manualTilingApplied;
    uint32_t profileOverrideEnable;
    uint32_t manualTilingLoaded;
    uint32_t xbarSegmentPerCycle;
    uint32_t spare59;
    uint32_t wideDataSupport;
    uint32_t wideDataInt16;
    uint32_t wideDataFloat16;
    uint32_t convCoreBypassCapable;
    uint32_t nn4BitCapable;
    uint32_t fastXdp3Capable;
    uint32_t multiAxiId;
    uint32_t streamProcessorCapable;
    uint32_t denseCoefModel;
    uint32_t strideSliceAdjust;
    uint32_t deconvSupport;
    uint32_t rdUpdate2358Fix;
    uint32_t convAdd2398Fix;
    uint32_t conv1x1Stride2Support;
    uint32_t conv1x1Stride2Pool2Support;
} _archNN_DATABASE_FEATURE;

/* Per-operation performance function and NN-transpose cost function of a
 * planner version. */
typedef uint32_t (*archPerfFunc)(void *apmModel, _arch_nn_config *nnConfig,
                                 _arch_drv_option *drvOption, _archNN_DATABASE_FEATURE *dbFeature,
                                 void *perf, uint32_t target, uint32_t op);
/* Here perf comes before apmModel, the reverse of archPerfFunc. Both are void pointers, so swapped
   arguments compile without a warning. */
typedef double (*archTransposeFunc)(void *perf, void *apmModel, _apm_out_bandwidth *bandwidth,
                                    _apm_out_result *result);

typedef struct _archVersionFuncs {
    /* Has the same parameters and return type as archCalculateArchPerf, so a change to that
       signature has to be made in the typedef as well. */
    archPerfFunc perfFunc;
    archTransposeFunc transposeFunc;
    uint32_t version;
} _archVersionFuncs;

/* Size of one layer record of the driver. */
#define ARCH_GRAPH_INFO_BYTES 16296

typedef struct _archSwLibContext {
    /* The array holds pointers to records, not the records themselves. The benchmark gets it from
       initArchGraphInfo and sets layerCount to the same number; the two must stay in step because
       the array carries no length. */
    void **layerRecords; /* layerCount _archModelGraphInfo records */
    uint32_t layerCount;
    _arch_nn_config *nnConfig;
    _arch_drv_option *drvOption;
    _archHAL_CHIPIDENTITY *chipIdentity;
    _archNN_DATABASE_FEATURE *dbFeature;
    /* The benchmark allocates the pointer array and each result with calloc and leaves their
       release to archSwLibDeInit. Storage from the stack or from new must not be placed here. */
    void **perfResults; /* driver-allocated, freed by archSwLibDeInit */
    /* Untyped, so a cast is needed to reach the model's fields, and the compiler will not notice
       another kind of pointer being stored here. */
    void *apmModel;     /* _apm_model handle */
    uint32_t fillMode;
    _archVersionFuncs *versionFuncs;
} _archSwLibContext;

/* Driver road. */
_archSwLibContext *archSwLibInitFromDriver(const _archHAL_CHIPIDENTITY *chipIdentity,
                                           void *apmModel);
int archSwLibDeInitFromDriver(_archSwLibContext *context);
int archSetManualFeatures(const _apm_hwbug_features *block);
void updateAxiSram(uint32_t size);
void updateCustomizedCArchConfigs(uint32_t size, uint32_t cores);

/* Caller-context road. */
_archSwLibContext *archSwLibInit(_archSwLibContext *context, _arch_nn_config *nnConfig,
                                 _arch_drv_option *drvOption, _archHAL_CHIPIDENTITY *chipIdentity,
                                 _archNN_DATABASE_FEATURE *dbFeature, uint32_t fillMode,
                                 uint32_t version);
int archSwLibDeInit(_archSwLibContext *context);

/* Layer-record arrays. */
void **initArchGraphInfo(uint32_t n);
/* Needs the n given to initArchGraphInfo, since the array does not record how many entries it has. */
void deInitArchGraphInfo(void **array, uint32_t n);

/* Queries and dispatch. */
uint32_t archIsFeatureAvailable(const _arch_nn_config *nnConfig, const _arch_drv_option *drvOption,
                                const _archNN_DATABASE_FEATURE *dbFeature, uint32_t id);
/* perf must point to an _arch_perf_s, which holds both the inputs and the results. A record whose
   calculated field is 1 is not costed again, so clear that field after changing inputs. target and
   op are also written into the record at the end. */
uint32_t archCalculateArchPerf(void *apmModel, _arch_nn_config *nnConfig,
                               _arch_drv_option *drvOption, _archNN_DATABASE_FEATURE *dbFeature,
                               void *perf, uint32_t target, uint32_t op);
void archSetDebugLevel(uint32_t level);

/* Reports, printed at level 1. archBottleneckDetail prints the component
 * breakdown of a costed performance record (_arch_perf_s); archShowNNCommand
 * dumps count NN commands of 32 words each when mode is 2. */
void archBottleneckDetail(void *perf);
/* words must hold at least count * 32 entries; three commands mean 96 words. */
void archShowNNCommand(uint32_t mode, uint32_t count, const uint32_t *words);

/* Memory helpers: zero-filled blocks; archAllocateMemory returns 0 or -16. */
void *archAllocateAndZeroMemory(size_t size);
/* The block comes back through out, and the return value is only the status, so test it for 0
   before using the pointer. */
int archAllocateMemory(size_t size, void **out);
/* Takes the address of the pointer. A typed pointer's address does not convert to void ** by
   itself, so callers need a cast. */
void archFreeMemory(void **p);

#ifdef __cplusplus
}
static_assert(sizeof(_archHAL_CHIPIDENTITY) == 32, "chip identity is eight words");
/* A size check catches an added or removed word but not two swapped words of equal size. The
   offset checks below narrow that down, yet a swap between two checked fields still passes. */
static_assert(sizeof(_arch_nn_config) == 424, "nn config is 106 words");
static_assert(offsetof(_arch_nn_config, KIPSRAMSize) == 34 * 4, "nn config layout");
static_assert(offsetof(_arch_nn_config, DDRReadBandWidthLimit) == 36 * 4, "nn config layout");
static_assert(offsetof(_arch_nn_config, SWTiling) == 45 * 4, "nn config layout");
static_assert(offsetof(_arch_nn_config, CoefDecodePerf) == 57 * 4, "nn config layout");
static_assert(offsetof(_arch_nn_config, DPAmount) == 98 * 4, "nn config layout");
static_assert(sizeof(_arch_drv_option) == 560, "driver options are 140 words");
static_assert(offsetof(_arch_drv_option, cnnPerf) == 8 * 4, "option layout");
static_assert(offsetof(_arch_drv_option, ddrLatency) == 28 * 4, "option layout");
static_assert(offsetof(_arch_drv_option, kipSramSizeOverride) == 38 * 4, "option layout");
static_assert(offsetof(_arch_drv_option, collectPerfType) == 55 * 4, "option layout");
static_assert(offsetof(_arch_drv_option, freqInMhz) == 79 * 4, "option layout");
static_assert(offsetof(_arch_drv_option, libInitDone) == 108 * 4, "option layout");
/* Word 114 is byte 456, a multiple of 8, as the 64-bit slots need on common 64-bit platforms. */
static_assert(offsetof(_arch_drv_option, tileKpcSlots) == 114 * 4, "option layout");
static_assert(offsetof(_arch_drv_option, verifySpeedOptMode) == 134 * 4, "option layout");
static_assert(offsetof(_arch_drv_option, optionFlags) == 136 * 4, "option layout");
static_assert(offsetof(_arch_drv_option, manualStride) == 138 * 4, "option layout");
static_assert(sizeof(_archNN_DATABASE_FEATURE) == 296, "feature database is 74 words");
static_assert(offsetof(_archNN_DATABASE_FEATURE, SPECIFIED_DDR_BW_LIMIT_BY_BURST) == 38 * 4,
              "feature database layout");
/* Index 73 is the last of the 74 words, so this check and the size check together show that
   nothing follows the field. */
static_assert(offsetof(_archNN_DATABASE_FEATURE, conv1x1Stride2Pool2Support) == 73 * 4,
              "feature database layout");
#endif

#endif
