// The chip feature table: 27 rows, one per chip (or revision family) that the
// graphics driver and the NPU libraries know.
//
// Rows are composed at compile time from generation masks plus the bits that
// single a row out, so the row bytes are constants in the library image.
//
// Flag words 0-13 describe the graphics core, 14-26 the neural-network
// engine. Each generation's mask contains the previous one's: a newer core
// keeps every capability and fix of the older one, except the two "absence"
// bits (no anisotropic filtering, no ASTC) that only old cores carry. The
// flagship rows set every bit of their half, so that every flag bit is set in
// some row and clear in another.
//
// Capability words not named in qxeCHIP_CAP are 0.
#include "qx_chip_feature.h"

#include "gpu_hw.h"

#include <initializer_list>

namespace {

struct Flags {
    uint32_t w[QX_CHIP_FLAG_WORD_COUNT];

    constexpr Flags with(std::initializer_list<unsigned> bits) const {
        Flags f = *this;
        for (unsigned b : bits)
            f.w[b / 32] |= 1u << (b % 32);
        return f;
    }
    constexpr Flags without(std::initializer_list<unsigned> bits) const {
        Flags f = *this;
        for (unsigned b : bits)
            f.w[b / 32] &= ~(1u << (b % 32));
        return f;
    }
    constexpr Flags operator|(const Flags &o) const {
        Flags f = *this;
        for (unsigned i = 0; i < QX_CHIP_FLAG_WORD_COUNT; ++i)
            f.w[i] |= o.w[i];
        return f;
    }
};

constexpr unsigned kGpuWords = 14; // flag words 0-13

constexpr Flags gpuWords(std::initializer_list<uint32_t> words, const Flags &base = Flags{}) {
    Flags f = base;
    unsigned i = 0;
    for (uint32_t v : words)
        f.w[i++] |= v;
    return f;
}
constexpr Flags nnWords(std::initializer_list<uint32_t> words, const Flags &base = Flags{}) {
    Flags f = base;
    unsigned i = kGpuWords;
    for (uint32_t v : words)
        f.w[i++] |= v;
    return f;
}
constexpr Flags allGpu() {
    Flags f{};
    for (unsigned i = 0; i < kGpuWords; ++i)
        f.w[i] = 0xFFFFFFFFu;
    return f;
}
constexpr Flags allNn() {
    Flags f{};
    for (unsigned i = kGpuWords; i < QX_CHIP_FLAG_WORD_COUNT; ++i)
        f.w[i] = 0xFFFFFFFFu;
    return f;
}

// Bits that mark a missing capability; never set on a Vulkan-class core.
constexpr std::initializer_list<unsigned> kAbsenceBits = {HW_FEATURE_NO_ANISOTROPIC,
                                                          HW_FEATURE_NO_ASTC};
// Unified register budget (w10 b25): only the flagship and the M1 metal fix
// have it; every other core budgets registers by reservation units.
constexpr unsigned kUnifiedRegisterBudget = HW_FEATURE_UNIFIED_REG_FILE;

// Descriptor address tables of the Ext descriptor layout (w13 b2).
constexpr unsigned kDescriptorTables = HW_FEATURE_TEXTURE_DESC_EXT;

// Graphics generations. Each mask includes the previous one.
// ES2: fixed-function era shader cores, OpenGL ES 2.0 only.
constexpr Flags kGpuEs2 =
    gpuWords({0x00470601, 0x01805082, 0x80000002, 0x20400001, 0x4D044081, 0x40003004, 0x50218128,
              0x22598003, 0x10204A45, 0x41041211, 0x140160E4, 0x001C0000, 0x00505080, 0x00504010})
        .with({HW_FEATURE_MSAA_4X, HW_FEATURE_NO_ANISOTROPIC, HW_FEATURE_NO_ASTC})
        .without({HW_FEATURE_TEXTURE_8K,
                  HW_FEATURE_VIEWPORT_8064,
                  HW_FEATURE_ANISOTROPIC,
                  HW_FEATURE_WIDE_LINES,
                  HW_FEATURE_LAYERED_TARGETS,
                  HW_FEATURE_ASTC,
                  HW_FEATURE_ES31_CLASS,
                  HW_FEATURE_VARNO3,
                  HW_FEATURE_UNIFIED_SHADER_STATE,
                  HW_FEATURE_ATTRIB_ID_REG,
                  HW_FEATURE_PRODUCT_NAMED,
                  HW_FEATURE_TEXTURE_DESC_V3,
                  HW_FEATURE_VARNO5,
                  HW_FEATURE_BLT_ENGINE,
                  HW_FEATURE_ATTRIB_OFFSET_2047,
                  HW_FEATURE_NO_DESC_TWEAK,
                  HW_FEATURE_FILTER_LINEAR_BIT,
                  HW_FEATURE_ASTC_CODEC,
                  HW_FEATURE_TARGET_FORMAT_2B,
                  HW_FEATURE_INDIRECT_FIRST_INSTANCE,
                  HW_FEATURE_FLOAT_CONTROLS,
                  HW_FEATURE_D32_FLOAT_DEPTH,
                  HW_FEATURE_CULL_DISTANCE});
// ES3: unified shaders, 8K textures, resolve engine; no compute stores yet.
constexpr Flags kGpuEs3 =
    gpuWords({0x0B470659, 0x8BF9D4B6, 0xC4020402, 0xB0D89241, 0x4D144C85, 0x480273C4, 0x5221C12A,
              0x2359E033, 0x9760CF4D, 0x49461AD1, 0x1643F4E4, 0x4C1C2C10, 0x00D47481, 0xE0587215},
             kGpuEs2)
        .with({HW_FEATURE_TEXTURE_8K, HW_FEATURE_VIEWPORT_8064, HW_FEATURE_ANISOTROPIC,
               HW_FEATURE_TEXTURE_DESC_V3, HW_FEATURE_ATTRIB_OFFSET_2047})
        .without({HW_FEATURE_NO_ANISOTROPIC, HW_FEATURE_ES31_CLASS, HW_FEATURE_VARNO5,
                  HW_FEATURE_LAYERED_TARGETS, HW_FEATURE_UNIFIED_SHADER_STATE,
                  HW_FEATURE_PRODUCT_NAMED, HW_FEATURE_BLT_ENGINE, HW_FEATURE_ASTC,
                  HW_FEATURE_ASTC_CODEC, HW_FEATURE_VARNO3, HW_FEATURE_FILTER_LINEAR_BIT,
                  HW_FEATURE_TARGET_FORMAT_2B, HW_FEATURE_FLOAT_CONTROLS,
                  HW_FEATURE_D32_FLOAT_DEPTH, kUnifiedRegisterBudget, kDescriptorTables});
// ES3.1: compute and stores in every stage (the first Vulkan-capable cores),
// still texture-state registers and no unified descriptors.
constexpr Flags kGpuEs31 = kGpuEs3.with(
    {HW_FEATURE_ES31_CLASS, HW_FEATURE_ATTRIB_ID_REG, HW_FEATURE_INDIRECT_FIRST_INSTANCE});
// Texture-register generation with full Vulkan class: geometry and
// tessellation, ASTC, wide lines, sample-rate shading, cull distances. Its
// texture units are programmed through their registers (the classic
// descriptor layout): no descriptor address tables (w13 b2).
constexpr Flags kGpuTxReg =
    gpuWords({0x9B5786F9, 0xABFDF4F6, 0xF4F23542, 0xF5D89AE1, 0xCD966C95, 0x6816F7EC, 0x5273DFAF,
              0xA75FE077, 0xDF6ACF4D, 0xE9573AD9, 0x1653F4E4, 0x4F5D2CF2, 0x09D57489, 0xE05EF315},
             kGpuEs31)
        .with({HW_FEATURE_VARNO5, HW_FEATURE_LAYERED_TARGETS, HW_FEATURE_UNIFIED_SHADER_STATE,
               HW_FEATURE_ASTC, HW_FEATURE_ASTC_CODEC, HW_FEATURE_WIDE_LINES,
               HW_FEATURE_NO_DESC_TWEAK, HW_FEATURE_CULL_DISTANCE, HW_FEATURE_VARNO3})
        .without(kAbsenceBits)
        .without({HW_FEATURE_PRODUCT_NAMED, HW_FEATURE_BLT_ENGINE, HW_FEATURE_FILTER_LINEAR_BIT,
                  HW_FEATURE_TARGET_FORMAT_2B, HW_FEATURE_FLOAT_CONTROLS,
                  HW_FEATURE_D32_FLOAT_DEPTH, kUnifiedRegisterBudget, kDescriptorTables});
// Descriptor generation: hardware descriptors, blit engine, 8-bit sub-texel
// precision, float controls, 32-bit float depth.
constexpr Flags kGpuDesc =
    gpuWords({0x9BDFDFF9, 0xABFDF6F6, 0xF4FAB5E2, 0xF5DCBBE5, 0xFD9E7CB7, 0x6F16F7EE, 0x56F3DFFF,
              0xA75FE2FF, 0xDF7EDFDD, 0xFD57BAD9, 0xD7F7FDEF, 0x5F5DACF3, 0x4BD5FEA9, 0xF27EFF57},
             kGpuTxReg)
        .with({HW_FEATURE_BLT_ENGINE, HW_FEATURE_FILTER_LINEAR_BIT, HW_FEATURE_TARGET_FORMAT_2B,
               HW_FEATURE_FLOAT_CONTROLS, HW_FEATURE_D32_FLOAT_DEPTH, kDescriptorTables})
        .without(kAbsenceBits)
        .without({HW_FEATURE_PRODUCT_NAMED, kUnifiedRegisterBudget});
// Flagship graphics core: every graphics capability and fix.
constexpr Flags kGpuFlagship = allGpu().without(kAbsenceBits);

// Neural-network engine bits (flag words 14-26), named by byte and bit.
constexpr unsigned kNnSeventhGen = QX_CHIP_BIT_B(564, 47);
constexpr unsigned kNnFp32 = QX_CHIP_BIT_B(572, 49);
constexpr unsigned kNnActivationLut = QX_CHIP_BIT_B(572, 54);
constexpr unsigned kNnStreamProcessor = QX_CHIP_BIT_B(580, 34);
constexpr unsigned kNnTileCountUnlimited = QX_CHIP_BIT_B(588, 60);
constexpr unsigned kNn1x1TileUnlimited = QX_CHIP_BIT_B(596, 43);
constexpr unsigned kNnDepthwiseB = QX_CHIP_BIT_B(564, 50); // second depth-wise single-kernel path
constexpr unsigned kNnZdp6 = QX_CHIP_BIT_B(564, 59);
constexpr unsigned kNnSmallBatchPhase1 = QX_CHIP_BIT_B(572, 20); // and the kernel-header prefetch
constexpr unsigned kNnSmallBatch = QX_CHIP_BIT_B(572, 50);
constexpr unsigned kNnFastDp3Preprocess = QX_CHIP_BIT_B(572, 52);
constexpr unsigned kNnPoolingEnhancement = QX_CHIP_BIT_B(572, 55);
constexpr unsigned kNn4BitPhase1 = QX_CHIP_BIT_B(580, 19);
constexpr unsigned kNnKdc400 = QX_CHIP_BIT_B(580, 20); // large bursts
constexpr unsigned kNnZrl7Bit = QX_CHIP_BIT_B(604, 60);
constexpr unsigned kNnImagePartialCache = QX_CHIP_BIT_B(612, 3);
// Fixes of the cost model's early bugs: set when the bug is fixed.
constexpr unsigned kNnConv1x1PerfFix = QX_CHIP_BIT_B(588, 33);
constexpr unsigned kNnZxdp3KernelReadConflictFix = QX_CHIP_BIT_B(588, 36);
constexpr unsigned kNnZdp3NoCompressFix = QX_CHIP_BIT_B(588, 37);
constexpr unsigned kNnKernelHeaderNotCachedFix = QX_CHIP_BIT_B(588, 46);
constexpr unsigned kNnImageNotPackedInSramFix = QX_CHIP_BIT_B(588, 53);
constexpr unsigned kNnKernelSizeWasteInPartialModeFix = QX_CHIP_BIT_B(588, 61);
constexpr unsigned kNnAccumulationReadOutBubblesFix = QX_CHIP_BIT_B(596, 3);
constexpr unsigned kNnKipSramCoefReadWriteFix = QX_CHIP_BIT_B(596, 17);

// Pre-ninth-generation NN engines (sixth, then seventh/eighth generation).
constexpr Flags kNnPre9A =
    nnWords({0xCC004308, 0x4884020C, 0xC2361200, 0x28840940, 0x001A0084, 0x49000080, 0x40126044,
             0x3D048081, 0x02C10008, 0x08448062, 0x1108008C, 0x0100B644, 0x2E000858})
        .without({kNnSeventhGen, kNnFp32, kNnActivationLut, kNnStreamProcessor,
                  kNnTileCountUnlimited, kNn1x1TileUnlimited});
constexpr Flags kNnPre9B =
    nnWords({0xDC03732C, 0x49E4032E, 0xC23E12C4, 0x2C9709C1, 0x041E6084, 0xC9400888, 0x421A6444,
             0xBD14A991, 0x0AE1101C, 0xCA6480E6, 0x350D008E, 0x1502BE74, 0x2E000D59},
            kNnPre9A)
        .with({kNnSeventhGen})
        .without({kNnFp32, kNnActivationLut, kNnStreamProcessor, kNnTileCountUnlimited,
                  kNn1x1TileUnlimited});
// Ninth generation, by chip version 0x9000, 0x9100, 0x9111.
constexpr Flags kNnV9A =
    nnWords({0xDE1F7BEC, 0x49F453AE, 0xC63E5AC5, 0x3C9759C1, 0x4C5F64D4, 0xC9446B88, 0x435E6445,
             0xBD35EBB3, 0x1AE3103C, 0xEB6480E7, 0x750D248E, 0x150AFE74, 0x2E852DDD},
            kNnPre9B)
        .with({kNnFp32, kNnStreamProcessor})
        .without({kNnActivationLut, kNnTileCountUnlimited, kNn1x1TileUnlimited});
constexpr Flags kNnV9B =
    nnWords({0xDEFF7BED, 0x6DFCD3BE, 0xC6BFDAD5, 0x3C9759C3, 0xCE7F76D7, 0xC94D6BDF, 0xC35E6455,
             0xFFBDFFB3, 0x9AE3F7FC, 0xEB64C0EF, 0x751FA79F, 0x9D9AFE74, 0x2E97EDDD},
            kNnV9A)
        .with({kNnActivationLut})
        .without({kNnTileCountUnlimited, kNn1x1TileUnlimited});
constexpr Flags kNnV9C =
    nnWords({0xDEFFFBFD, 0x6FFEDFBE, 0xCEBFDAD5, 0x7DD759C3, 0xCF7F7FDF, 0xDD6FFBFF, 0xC7DE6F55,
             0xFFFDFFB3, 0xFEF3F7FD, 0xFB66D0FF, 0x7D5FF7DF, 0xBF9AFEFE, 0x6ED7FFFD},
            kNnV9B)
        .with({kNnTileCountUnlimited, kNn1x1TileUnlimited});
// Flagship NN engine: every NN capability and fix.
constexpr Flags kNnFlagship = allNn();

struct Keys {
    uint32_t model, revision, product, eco, customer, variant;
    const char *name;
    uint32_t exact;
};

// Graphics-core capability words.
struct GpuCaps {
    uint32_t pixelPipes, threads, shaderCores, instructions, constants, tempLegacy, regUnit,
        tempRegs, addressBits, streams, varyings, localKb, l1Kb, uniformCache, coreMask, samplers,
        cacheControllers, cacheBanks;
};

// Neural-network engine capability words; all 0 on a core without one.
struct NnCaps {
    uint32_t coresTotal, lanesPerConv, cores, int8, int16, fp16, bf16, inBufDepth, accumDepth,
        spare0, spare1, kipSram, tpCores, axiSram, spare2, spare3, tpLite, xbar, xdpX, xdpY, zdp,
        writeBw, spCores, maxOutstanding, kipWidthPhys, kipWidthEquiv, axiWidth, ddrBurst,
        minAxiBurst, maxTile, inLines, interconnects, coefRate;
};

constexpr qxsCHIP_FEATURE_RECORD row(const Keys &k, const GpuCaps &g, const NnCaps &n,
                                     const Flags &f) {
    qxsCHIP_FEATURE_RECORD r{};
    r.chipModel = k.model;
    r.chipRevision = k.revision;
    r.productId = k.product;
    r.ecoId = k.eco;
    r.customerId = k.customer;
    r.variant = k.variant;
    r.name = k.name;
    r.exactMatch = k.exact;
    r.caps[qxvCAP_PIXEL_PIPES] = g.pixelPipes;
    r.caps[qxvCAP_THREAD_COUNT] = g.threads;
    r.caps[qxvCAP_SHADER_CORES] = g.shaderCores;
    r.caps[qxvCAP_INSTRUCTION_SLOTS] = g.instructions;
    r.caps[qxvCAP_CONSTANT_REGS] = g.constants;
    r.caps[qxvCAP_TEMP_REGS_LEGACY] = g.tempLegacy;
    r.caps[qxvCAP_REG_RESERVE_UNIT] = g.regUnit;
    r.caps[qxvCAP_TEMP_REGS] = g.tempRegs;
    r.caps[qxvCAP_ADDRESS_BITS] = g.addressBits;
    r.caps[qxvCAP_VERTEX_STREAMS] = g.streams;
    r.caps[qxvCAP_VARYINGS] = g.varyings;
    r.caps[qxvCAP_LOCAL_STORAGE_KB] = g.localKb;
    r.caps[qxvCAP_L1_CACHE_KB] = g.l1Kb;
    r.caps[qxvCAP_UNIFORM_CACHE] = g.uniformCache;
    r.caps[qxvCAP_CORE_MASK] = g.coreMask;
    r.caps[qxvCAP_SAMPLERS] = g.samplers;
    r.caps[qxvCAP_CACHE_CONTROLLERS] = g.cacheControllers;
    r.caps[qxvCAP_CACHE_BANKS] = g.cacheBanks;
    r.caps[qxvCAP_NN_CORES_TOTAL] = n.coresTotal;
    r.caps[qxvCAP_NN_LANES_PER_CONV] = n.lanesPerConv;
    r.caps[qxvCAP_NN_CORES] = n.cores;
    r.caps[qxvCAP_NN_CORES_INT8] = n.int8;
    r.caps[qxvCAP_NN_CORES_INT16] = n.int16;
    r.caps[qxvCAP_NN_CORES_FP16] = n.fp16;
    r.caps[qxvCAP_NN_CORES_BF16] = n.bf16;
    r.caps[qxvCAP_NN_INPUT_BUFFER_DEPTH] = n.inBufDepth;
    r.caps[qxvCAP_NN_ACCUM_BUFFER_DEPTH] = n.accumDepth;
    r.caps[qxvCAP_NN_SPARE0] = n.spare0;
    r.caps[qxvCAP_NN_SPARE1] = n.spare1;
    r.caps[qxvCAP_KIP_SRAM_SIZE] = n.kipSram;
    r.caps[qxvCAP_TP_CORES] = n.tpCores;
    r.caps[qxvCAP_AXI_SRAM_SIZE] = n.axiSram;
    r.caps[qxvCAP_NN_SPARE2] = n.spare2;
    r.caps[qxvCAP_NN_SPARE3] = n.spare3;
    r.caps[qxvCAP_TP_LITE_CORES] = n.tpLite;
    r.caps[qxvCAP_XBAR_SEGMENTS] = n.xbar;
    r.caps[qxvCAP_FP16_XYDP_X] = n.xdpX;
    r.caps[qxvCAP_FP16_XYDP_Y] = n.xdpY;
    r.caps[qxvCAP_FP16_ZDP] = n.zdp;
    r.caps[qxvCAP_INTERNAL_WRITE_BW] = n.writeBw;
    r.caps[qxvCAP_SP_CORES] = n.spCores;
    r.caps[qxvCAP_MAX_OUTSTANDING] = n.maxOutstanding;
    r.caps[qxvCAP_KIP_SRAM_WIDTH_PHYS] = n.kipWidthPhys;
    r.caps[qxvCAP_KIP_SRAM_WIDTH_EQUIV] = n.kipWidthEquiv;
    r.caps[qxvCAP_AXI_BUS_WIDTH] = n.axiWidth;
    r.caps[qxvCAP_DDR_BURST_SIZE] = n.ddrBurst;
    r.caps[qxvCAP_MIN_AXI_BURST] = n.minAxiBurst;
    r.caps[qxvCAP_MAX_TILE_SIZE] = n.maxTile;
    r.caps[qxvCAP_INPUT_LINES_PER_CYCLE] = n.inLines;
    r.caps[qxvCAP_INTERCONNECTS] = n.interconnects;
    r.caps[qxvCAP_COEF_DECODE_RATE] = n.coefRate;
    for (unsigned i = 0; i < QX_CHIP_FLAG_WORD_COUNT; ++i)
        r.flags[i] = f.w[i];
    return r;
}

// clang-format off
// Graphics capability sets per generation:
//  pipes threads cores instr consts tmpL unit tmp abits streams vary lds l1 ucache mask smp cc banks
constexpr GpuCaps kCaps2d      = {1,    0,  0,    0,   0,   0, 0,  0, 32,  0,  0,  0,  0,   0, 0x1,  0, 1, 2};
constexpr GpuCaps kCapsEs2     = {1,  256,  1,  512, 160,  32, 0, 32, 32,  4,  8,  0,  0,   0, 0x1,  8, 1, 2};
constexpr GpuCaps kCapsEs3     = {2,  512,  2, 1024, 256,  64, 4, 64, 32,  8, 12,  0,  8,  32, 0x1, 16, 1, 4};
constexpr GpuCaps kCapsEs31    = {2, 1024,  4, 4096, 320,  64, 8, 64, 32, 16, 16, 16, 16,  64, 0x1, 16, 1, 4};
constexpr GpuCaps kCapsTxReg   = {2, 1024,  4, 4096, 320,  64, 8, 64, 32, 16, 16, 32, 16,  64, 0x1, 16, 1, 4};
constexpr GpuCaps kCapsTxReg2  = {2, 2048,  8, 4096, 320,  64, 8, 64, 32, 16, 16, 32, 16,  64, 0x3, 16, 2, 8};
constexpr GpuCaps kCapsDesc    = {2, 2048,  8, 8192, 576,  64, 8, 64, 40, 16, 16, 32, 32, 128, 0x3, 16, 2, 8};
constexpr GpuCaps kCapsDescMax = {4, 4096, 16, 8192, 576, 128, 8, 128, 40, 16, 16, 32, 32, 256, 0xF, 32, 4, 16};
// An NN engine with one shader core for its stream processor; no 3D pipe.
constexpr GpuCaps kCapsNnOnly  = {0,  128,  1, 1024,   0,   0, 0,  0, 40, 64,  0,  0,  0,   0, 0x1,  0, 1, 4};
constexpr GpuCaps kCapsNnOnly9 = {0,  256,  2, 4096,   0,   0, 0,  0, 40, 64,  0,  0,  0,   0, 0x1,  0, 2, 8};

constexpr NnCaps kNoNn = {};
// NN capability sets per generation:
//  total lanes cores int8 int16 fp16 bf16 inbuf accum sp0 sp1 kipSram tp axiSram sp2 sp3 tpl xbar
//  xdpX xdpY zdp wbw sp maxOT kipWp kipWe axiW ddr minAxi tile lines icn coef
constexpr NnCaps kNnSoc     = {2, 64, 2, 2, 1, 1, 0, 12, 32, 0, 0, 0x8000, 1, 0x40000, 0, 0, 0, 2,
                               3, 3, 6, 16, 0, 16, 64, 32, 16, 64, 0, 64, 3, 0, 1};
constexpr NnCaps kNnPre9Six = {4, 64, 4, 4, 2, 2, 0, 12, 32, 1, 0, 0x10000, 2, 0x80000, 0, 0, 0, 2,
                               3, 3, 6, 16, 0, 32, 64, 32, 16, 64, 0, 64, 3, 0, 1};
constexpr NnCaps kNnPre9    = {6, 64, 6, 6, 3, 3, 0, 12, 64, 1, 1, 0x20000, 3, 0x100000, 0, 0, 1, 4,
                               3, 3, 6, 32, 0, 32, 128, 64, 32, 64, 32, 64, 3, 0, 2};
constexpr NnCaps kNnPre9Max = {8, 64, 8, 8, 4, 4, 0, 12, 64, 1, 1, 0x40000, 4, 0x100000, 1, 0, 2, 4,
                               3, 3, 6, 32, 0, 64, 128, 64, 32, 256, 64, 128, 4, 0, 2};
constexpr NnCaps kNnV9      = {8, 0, 4, 4, 2, 2, 2, 16, 64, 2, 1, 0x40000, 4, 0x200000, 1, 1, 2, 4,
                               4, 4, 8, 32, 2, 64, 128, 64, 32, 256, 64, 128, 4, 2, 2};
constexpr NnCaps kNnV9Max   = {16, 128, 8, 8, 4, 4, 4, 16, 128, 2, 2, 0x80000, 8, 0x400000, 2, 1, 4, 8,
                               4, 4, 8, 64, 4, 128, 256, 128, 64, 256, 64, 256, 4, 2, 4};

// clang-format on

} // namespace

extern "C" {

// Every row, in lookup order. Products ids: bits 24-27 family (0 "QX", 1 "KDC",
// 2-5 further families), bits 4-23 the model digits, bits 0-3 the suffix.
qxsCHIP_FEATURE_RECORD qxChipFeatureRows[QX_CHIP_FEATURE_ROW_COUNT] = {
    // 0: 0x0320 legacy 2D core (2D identity of older boards). No 3D pipe.
    row({0x0320, 0x5007, 0x00003200, 0, 0, 0, "", 0}, kCaps2d, kNoNn,
        kGpuEs2.without({HW_FEATURE_MSAA_4X})),
    // 1: M2, the SoC's 2D core, revision R5.
    row({QX_CHIP_MODEL_M2, QX_CHIP_REV_R5, 0x00005200, 0, 0, 0, "", 0}, kCaps2d, kNoNn, kGpuEs2),
    // 2: 0x0880 OpenGL ES 2.0 core; 160 constants with the constant-base bit
    //    (w9 b9); no anisotropy, no ASTC. Not Vulkan-class.
    row({0x0880, 0x5106, 0x00008800, 0, 0, 1, "", 0}, kCapsEs2, kNoNn,
        kGpuEs2.with({HW_FEATURE_CONST_BASE_WIDE_160})),
    // 3: 0x2000 OpenGL ES 3.0 core: unified shaders, 8K textures, but no
    //    compute stores, so not Vulkan-class.
    row({0x2000, 0x5108, 0x00020000, 0, 0, 0, "", 0}, kCapsEs3, kNoNn, kGpuEs3),
    // 4: 0x3000 OpenGL ES 3.1 core: Vulkan through the ES3.1 bit alone
    //    (no cube arrays or independent blend); no ASTC.
    row({0x3000, 0x5450, 0x00030000, 0, 0, 0, "", 0}, kCapsEs31, kNoNn, kGpuEs31),
    // 5: 0x3000 revision 0x5451 for customer 0x20 exactly: the same core with
    //    the ASTC decoder fused on.
    row({0x3000, 0x5451, 0x00030000, 0, 0x20, 1, "qx3000-astc", 1}, kCapsEs31, kNoNn,
        kGpuEs31.with({HW_FEATURE_ASTC, HW_FEATURE_ASTC_CODEC}).without(kAbsenceBits)),
    // 6: 0x5000 ES3.1 core with 8192-pixel viewports but still texture
    //    registers (R8 storage workaround applies), wide lines; the
    //    anisotropic filter is cut from this cost-reduced part.
    row({QX_CHIP_MODEL_ES31, QX_CHIP_REV_ES31, 0x00050000, 0, 0, 0, "", 0}, kCapsEs31, kNoNn,
        kGpuEs31.with({HW_FEATURE_VARNO3, HW_FEATURE_WIDE_LINES, HW_FEATURE_NO_ANISOTROPIC})
            .without({HW_FEATURE_ANISOTROPIC})),
    // 7: 0x7000 first full Vulkan-class core (texture-register generation).
    row({QX_CHIP_MODEL_V7, QX_CHIP_REV_V7_FIRST, 0x00070000, 0, 0, 0, "", 0}, kCapsTxReg, kNoNn,
        kGpuTxReg),
    // 8: 0x7000 sold as "QXV7000LS" (family 2, suffix 2): named by product id.
    row({QX_CHIP_MODEL_V7, QX_CHIP_REV_V7_LS, 0x02070002, 0, 0, 2, "", 0}, kCapsTxReg, kNoNn,
        kGpuTxReg.with({HW_FEATURE_PRODUCT_NAMED})),
    // 9: 0x7000 revision 0x6214 for customer 0x30 exactly (automotive part):
    //    no geometry shaders, no 4x multisampling.
    row({QX_CHIP_MODEL_V7, QX_CHIP_REV_V7_AUTO, 0x00070000, 0, 0x30, 3, "qx7000-auto", 1},
        kCapsTxReg, kNoNn, kGpuTxReg.without({HW_FEATURE_LAYERED_TARGETS, HW_FEATURE_MSAA_4X})),
    // 10: 0x7200, the "plus" core: two shader clusters; shown as QX7200+ on
    //     chips whose identity carries the plus chip flag.
    row({QX_CHIP_MODEL_PLUS, QX_CHIP_REV_PLUS, 0x00072000, 0, 0, 0, "", 0}, kCapsTxReg2, kNoNn,
        kGpuTxReg.with({HW_FEATURE_REG_RESERVE_TWICE, HW_FEATURE_WIDE_VARYINGS})),
    // 11: M1, the SoC's 3D core, revision R2 (first silicon): descriptor
    //     generation with a small pre-ninth-generation NN engine.
    row({QX_CHIP_MODEL_M1, QX_CHIP_REV_R2, 0x00080000, 0, 0, 0, "", 0}, kCapsDesc, kNnSoc,
        (kGpuDesc | kNnPre9A).without({HW_FEATURE_FLOAT_CONTROLS})),
    // 12: M1 revision R4: float controls fixed.
    row({QX_CHIP_MODEL_M1, QX_CHIP_REV_R4, 0x00080000, 0, 0, 0, "", 0}, kCapsDesc, kNnSoc,
        kGpuDesc | kNnPre9A),
    // 13: M1 revision R1 (production).
    row({QX_CHIP_MODEL_M1, QX_CHIP_REV_R1, 0x00080000, 0, 0, 1, "", 0}, kCapsDesc, kNnSoc,
        kGpuDesc | kNnPre9B),
    // 14: M1 revision 0x6221 exactly: a metal fix of R1 with the unified
    //     register budget bit (w10 b25) and the register exception bits.
    row({QX_CHIP_MODEL_M1, QX_CHIP_REV_R1_METAL_FIX, 0x00080000, 0, 0, 1, "m1-r1-mf", 1}, kCapsDesc,
        kNnSoc,
        (kGpuDesc | kNnPre9B)
            .with({HW_FEATURE_UNIFIED_REG_FILE, HW_FEATURE_COMPUTE_SHARED_SIZE,
                   HW_FEATURE_REG_RESERVE_KEPT_ALT})),
    // 15: M1 revision R3 (cost-reduced): no tessellation.
    row({QX_CHIP_MODEL_M1, QX_CHIP_REV_R3, 0x00080000, 0, 0, 2, "", 0}, kCapsDesc, kNnSoc,
        (kGpuDesc | kNnPre9B).without({HW_FEATURE_UNIFIED_SHADER_STATE})),
    // 16: M1 revision R1 for customer 0x41 exactly: the KDC automotive bin,
    //     named by product id "KDC8000UL" (family 1, suffix 4).
    row({QX_CHIP_MODEL_M1, QX_CHIP_REV_R1, 0x01080004, 0, 0x41, 4, "m1-kdc-auto", 1}, kCapsDesc,
        kNnSoc, (kGpuDesc | kNnPre9B).with({HW_FEATURE_PRODUCT_NAMED})),
    // 17: 0x8100 flagship graphics core "KDC8100UL": every graphics bit.
    row({0x8100, 0x6600, 0x01081004, 0, 0, 0, "", 0}, kCapsDescMax, kNoNn, kGpuFlagship),
    // 18: 0x8100 engineering sample: family fuses unprogrammed (0xF).
    row({0x8100, 0x6610, 0x0F081000, 0, 0, 9, "es-sample", 0}, kCapsDescMax, kNoNn,
        kGpuDesc.with({HW_FEATURE_PRODUCT_NAMED})),
    // 19: 0x8800 sixth-generation NN accelerator ("QXN8800").
    row({0x8800, 0x8002, 0x03088000, 0, 0, 0, "", 0}, kCapsNnOnly, kNnPre9Six, kNnPre9A),
    // 20: 0x8800 seventh/eighth-generation NN accelerator.
    row({0x8800, 0x8100, 0x03088000, 0, 0, 0, "", 0}, kCapsNnOnly, kNnPre9, kNnPre9B),
    // 21: 0x8800 revision 0x8300 for customer 0x50 exactly: eight NN cores,
    //     large bursts.
    row({0x8800, 0x8300, 0x03088000, 0, 0x50, 5, "qxn8800-pro", 1}, kCapsNnOnly, kNnPre9Max,
        kNnPre9B.with({kNnKdc400})),
    // 22-25: 0x9000 ninth-generation NN accelerator by chip version.
    row({0x9000, 0x9000, 0x03090000, 0, 0, 0, "", 0}, kCapsNnOnly9, kNnV9, kNnV9A),
    row({0x9000, 0x9100, 0x03090000, 0, 0, 0, "", 0}, kCapsNnOnly9, kNnV9, kNnV9B),
    row({0x9000, 0x9111, 0x03090000, 0, 0, 0, "", 0}, kCapsNnOnly9, kNnV9, kNnV9C),
    row({0x9000, 0x9200, 0x03090000, 0, 0, 1, "", 0}, kCapsNnOnly9, kNnV9Max, kNnFlagship),
    // 26: 0x9400 ninth-generation NN accelerator that reports chip version 0
    //     (generation taken from the chip id): a cost-reduced part without
    //     the stream processor, fast DP3 preprocessing, small batches, the
    //     pooling enhancement, ZDP6, 4-bit phase 1, 7-bit zero runs, image
    //     partial caching, the second depth-wise single-kernel path and the
    //     kernel-header prefetch, and with the early cost-model bugs unfixed,
    //     so that every ninth-generation bit the cost model reads is clear
    //     in one ninth-generation row.
    row({0x9400, 0x0000, 0x03094000, 0, 0, 0, "", 0}, kCapsNnOnly9, kNnV9,
        kNnV9A.without({kNnDepthwiseB, kNnZdp6, kNnSmallBatchPhase1, kNnSmallBatch,
                        kNnFastDp3Preprocess, kNnPoolingEnhancement, kNn4BitPhase1,
                        kNnStreamProcessor, kNnConv1x1PerfFix, kNnZxdp3KernelReadConflictFix,
                        kNnZdp3NoCompressFix, kNnKernelHeaderNotCachedFix,
                        kNnImageNotPackedInSramFix, kNnKernelSizeWasteInPartialModeFix,
                        kNnAccumulationReadOutBubblesFix, kNnKipSramCoefReadWriteFix, kNnZrl7Bit,
                        kNnImagePartialCache})),
};

} // extern "C"
