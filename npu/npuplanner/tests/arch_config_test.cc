// Planner options from the environment, the configuration derived from
// chip rows of the table, and the feature queries.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "arch_internal.h"
#include "qx_chip_feature.h"

namespace {

// Checks the path from environment variables and chip table rows to the planner's option,
// configuration and feature blocks, and then the queries that read those blocks. Option tests go
// through this helper, which zeroes the block and runs the init pass before the reset pass. Config
// tests call initConfigFromDataBase on a context that points at four local blocks. The
// environment, g_archDebugLevel and the chip table are shared by the whole process, so a test that
// sets a variable must do so before the call that reads it, and tests that expect defaults need
// these variables unset.
_arch_drv_option Options() {
    _arch_drv_option o;
    memset(&o, 0, sizeof(o));
    initOptionFromEnv(&o);
    resetOptionFromEnv(&o);
    return o;
}

TEST(Options, DefaultsWithoutVariables) {
    const _arch_drv_option o = Options();
    EXPECT_EQ(o.enableNNXYDP6, 1u);
    EXPECT_EQ(o.swTilingPhase1, 1u);
    EXPECT_EQ(o.swTilingPhase2, 1u);
    EXPECT_EQ(o.swTilingPhase3, 1u);
    EXPECT_EQ(o.nnDepthwiseSupport, 1u);
    EXPECT_EQ(o.enableHuffman, 1u);
    EXPECT_EQ(o.enableTpHuffman, 1u);
    EXPECT_EQ(o.kipKdc400, 1u);
    // Unset has its own marker because 0 is a real override: NN_EXT_AXI_SRAM_SIZE=0 must give size
    // 0, not the chip's size.
    EXPECT_EQ(o.kipSramSizeOverride, ARCH_SIZE_UNSET);
    EXPECT_EQ(o.axiSramSizeOverride, ARCH_SIZE_UNSET);
    EXPECT_EQ(o.ddrLatency, 0.0f);
    EXPECT_EQ(o.freqInMhz, 0u);
    EXPECT_EQ(o.collectPerfType, 0u);
    EXPECT_EQ(o.optionFlags, 0u);
    EXPECT_EQ(o.tileKpcSlots[0], 0u);
}

TEST(Options, VariablesFollowTheirRules) {
    // The last argument of setenv is 1 so that a value already in the environment is replaced.
    // With 0, an inherited value would stay and decide the result.
    setenv("TLM_VX_ENABLE_NN_XYDP6", "-5", 1); // negative: the default 1
    setenv("TLM_VX_ENABLE_HUFFMAN", "0", 1);   // 0 is a value
    setenv("TLM_VX_DDR_LATENCY", "-3", 1);     // negative float: 0
    // 7.5 has an exact binary form, so the parsed float can be compared with EXPECT_EQ.
    setenv("NN_EXT_DDR_READ_BW_LIMIT", "7.5", 1);
    setenv("NN_EXT_AXI_SRAM_SIZE", "0", 1);  // 0 overrides
    setenv("NN_EXT_KIP_SRAM_SIZE", "-1", 1); // unset
    setenv("CNN_PERF", "-4", 1);
    setenv("TLM_VX_FREQ_IN_MHZ", "800", 1);
    setenv("TLM_VX_SET_CORE_COUNT", "2", 1);
    setenv("TLM_ARCH_ENABLE_MACU", "0", 1);
    setenv("TLM_VX_ENABLE_SPLIT_Z", "1", 1);
    const _arch_drv_option o = Options();
    EXPECT_EQ(o.enableNNXYDP6, 1u);
    EXPECT_EQ(o.enableHuffman, 0u);
    EXPECT_EQ(o.ddrLatency, 0.0f);
    EXPECT_EQ(o.ddrReadBwLimit, 7.5f);
    EXPECT_EQ(o.axiSramSizeOverride, 0u);
    EXPECT_EQ(o.kipSramSizeOverride, ARCH_SIZE_UNSET);
    // A negative value ends as 0 here, while the negative TLM_VX_ENABLE_NN_XYDP6 falls back to 1:
    // the result of a negative depends on the variable.
    EXPECT_EQ(o.cnnPerf, 0);
    EXPECT_EQ(o.freqInMhz, 800u);
    EXPECT_EQ(o.setCoreCount, 2u);
    EXPECT_EQ(o.optionFlags, 1u);
    EXPECT_EQ(o.enableSplitZ, 1u);
}

TEST(Options, DebugLevelTakesOnlyZeroOrOne) {
    // 7 is neither accepted level, so a level that was left alone can be told from one that was
    // written. With a start of 0 or 1, an ignored "2" could look like a stored value.
    g_archDebugLevel = 7;
    setenv("TLM_CARCH_SET_DEBUG_LEVEL", "2", 1);
    // Called for its effect on the global level; the returned options are not needed.
    Options();
    EXPECT_EQ(g_archDebugLevel, 7u);
    setenv("TLM_CARCH_SET_DEBUG_LEVEL", "1", 1);
    Options();
    EXPECT_EQ(g_archDebugLevel, 1u);
}

// Packs one tile item the way the parser stores it: x in bits 0-7, y in 8-15, k in 16-23 and id
// from bit 24 up. The arguments run k, y, x, the reverse of the text, so "[5:16x8x4]" is Slot(5,
// 4, 8, 16) = 0x05040810. The masks keep a large size from spilling into its neighbour: k =
// 0xFFFFFFFF leaves 0xFF.
uint64_t Slot(uint64_t id, unsigned k, unsigned y, unsigned x) {
    return id << 24 | uint64_t(k & 0xFF) << 16 | uint64_t(y & 0xFF) << 8 | (x & 0xFF);
}

TEST(Options, TileKpcItems) {
    struct Case {
        const char *text;
        // The parser's return value, the number of items it accepted.
        unsigned count;
        // Expected slots 0 and 1. Later slots are not compared, so a text with more than two items
        // is checked beyond them by its count alone.
        uint64_t first, second;
    };
    // A missing third size reads as 0, so "[9:32x2]" gives 0x09000220. An item without its closing
    // bracket is not counted and leaves its slot 0. In the overlong item k exceeds 32 bits even
    // after the cut and is expected as 0xFFFFFFFF, so its slot byte is 0xFF. Eleven items return
    // 10, where the count stops.
    const Case cases[] = {
        {"[5:16x8x4][9:32x2]", 2, Slot(5, 4, 8, 16), Slot(9, 0, 2, 32)},
        {"[5:16x8x4][7", 1, Slot(5, 4, 8, 16), 0},
        {"no items", 0, 0, 0},
        // A 40-character item is read as its first 31 characters.
        {"[12:16x8x4000000000000000000000000000000]", 1, Slot(12, 0xFFFFFFFF, 8, 16), 0},
        {"[1:1x1x1][2:2x2x2][3:3x3x3][4:4x4x4][5:5x5x5][6:6x6x6][7:7x7x7][8:8x8x8]"
         "[9:9x9x9][10:10x10x10][11:11x11x11]",
         10, Slot(1, 1, 1, 1), Slot(2, 2, 2, 2)},
    };
    for (const Case &c : cases) {
        _arch_drv_option o;
        // Cleared for each case, because the expected 0 in an unused slot is the value written
        // here, not one stored by the parser.
        memset(&o, 0, sizeof(o));
        EXPECT_EQ(archParseTileKpc(c.text, &o), c.count) << c.text;
        EXPECT_EQ(o.tileKpcSlots[0], c.first) << c.text;
        EXPECT_EQ(o.tileKpcSlots[1], c.second) << c.text;
    }
}

// Uses the text of the first parser case, so both slots must match what a direct archParseTileKpc
// call gives.
TEST(Options, TileKpcFromTheEnvironment) {
    setenv("TLM_VX_TILE_KPC", "[5:16x8x4][9:32x2]", 1);
    const _arch_drv_option o = Options();
    EXPECT_EQ(o.tileKpcSlots[0], Slot(5, 4, 8, 16));
    EXPECT_EQ(o.tileKpcSlots[1], Slot(9, 0, 2, 32));
}

// A context whose four blocks live in this fixture.
struct Blocks {
    _arch_nn_config config{};
    _arch_drv_option option{};
    _archHAL_CHIPIDENTITY identity{};
    _archNN_DATABASE_FEATURE feature{};
    _archSwLibContext ctx{};
    // The context borrows its sibling members and owns nothing. It is valid only while this object
    // lives, and a copy's pointers would still lead to the original's blocks, so use each Blocks
    // where it was declared.
    Blocks() {
        ctx.nnConfig = &config;
        ctx.drvOption = &option;
        ctx.chipIdentity = &identity;
        ctx.dbFeature = &feature;
    }
};

TEST(Config, SeventhGenerationRow) {
    Blocks b;
    // The first four values are chip ID, version, product ID and customer ID, in the order the
    // failure message of UnknownChipDerivesNothing prints them.
    const _archHAL_CHIPIDENTITY id{0x8800, 0x8100, 0x03088000, 0, 0, {0, 0, 0}};
    ASSERT_EQ(initConfigFromDataBase(&id, &b.ctx), 0);
    const _arch_nn_config &c = b.config;
    EXPECT_EQ(c.KIP_CORE_COUNT, 6u);
    EXPECT_EQ(c.NumNNCores, 6u);
    EXPECT_EQ(c.AccumBufferDepth, 64u);
    EXPECT_EQ(c.multiKIPnum, 6u); // no interconnect: all cores together
    // In both rows tested here this is the core count divided by multiKIPnum: 6 / 6 = 1 here, 16 /
    // 2 = 8 for the ninth generation.
    EXPECT_EQ(c.numOfNN, 1u);
    EXPECT_EQ(c.axiBusWidth, 32u);
    EXPECT_EQ(c.KIPSRAMSize, 0x20000u);
    EXPECT_EQ(c.AXISRAMSize, 0x100000u);
    // Compared exactly, so the literal needs its f suffix: 3.8 as a double differs from the
    // nearest float.
    EXPECT_EQ(c.DDRReadBandWidthLimit, 3.8f);
    EXPECT_EQ(c.AXISRAMTotalBandWidthLimit, 16.0f);
    EXPECT_EQ(c.AXIBusTotalBandWidthLimit, 64.0f);
    EXPECT_EQ(c.CoefDecodePerf, 2u);
    EXPECT_EQ(c.FreqInMHZ, 1000u);
    // Equal clocks, no DDR latency: 1000 x 17 / 1000 + 20 = 37.
    EXPECT_EQ(c.internalLatency, 37.0f);
    EXPECT_EQ(c.totalLatency, 37.0f);
    // 32 outstanding x 64 / 32 beats = 64 >= 37: the limits stand.
    EXPECT_EQ(c.ddrReadLimitEff, 3.8f);
    EXPECT_EQ(c.MAX_SOC_OUT_STANDING_NUMBER, c.OutstandingTransfer);
    EXPECT_EQ(b.option.enableSplitZV9, 0u);
    EXPECT_EQ(b.option.sizeMask, 0xFFFFFu); // seventh-generation row
    EXPECT_EQ(b.feature.IN_LINES_PER_CYCLE, 3u);
    EXPECT_EQ(b.feature.DDR_READ_SUSTAINED_BW_128B_BURST, 14.2f);
    EXPECT_EQ(b.feature.DDR_WRITE_SUSTAINED_BW_256B_NONMASK_BURST, 12.16f);
}

// Each flag bit the planner reads, flipped in a real row of the table, moves
// exactly its configuration or feature word: bit b of the little-endian
// 64-bit word at byte N of the row (N = 612: the 32-bit word there). A word
// the row keeps as "has no fix" or "limited" moves the other way.
TEST(Config, FlagBitsFollowTheRow) {
    struct Bit {
        // The word is a byte offset into the row, and the bit counts from the lowest bit of the
        // word there, so it may exceed 7.
        unsigned int word, bit;
        // Exactly one of the two member pointers is set in each entry; the other is nullptr and
        // tells the loop which block to read.
        uint32_t _arch_nn_config::*config;
        uint32_t _archNN_DATABASE_FEATURE::*feature;
        // True where a set bit must give 0 and a clear bit 1.
        bool inverted;
    };
    using C = _arch_nn_config;
    using F = _archNN_DATABASE_FEATURE;
    // An entry checks only the word it names. A bit that feeds two words needs two entries, as bit
    // 20 of word 572 has for SmallBatchEnable and NN_SMALLBATCH_PHASE1.
    const Bit bits[] = {
        {564, 47, &C::KIP7Version, nullptr, false},
        {572, 36, &C::inTileArea640, nullptr, false},
        {612, 3, &C::IMAGE_PARTIAL_CACHE_FIX, nullptr, false},
        {588, 46, &C::KERNEL_HEADER_NOT_CACHED_FIX, nullptr, false},
        {588, 33, &C::Conv1x1HalfPerformance, nullptr, true},
        {588, 31, &C::PER_3D_TILE_BUBBLE_FIX, nullptr, false},
        {588, 32, &C::CacheLineModeDisabled, nullptr, true},
        {588, 34, &C::TP_LOCALIZATION_REORDER_DISABLED_Fix, nullptr, false},
        {588, 38, &C::AsyncCopyPerfFix, nullptr, false},
        {588, 36, &C::ZXDP3KernelReadConflictFix, nullptr, false},
        {588, 44, &C::SLOW_NN_REQ_ARBITRATION_FIX, nullptr, false},
        {564, 21, &C::SINGLE_PORT_ACC_BUFFER, nullptr, false},
        {588, 35, &C::convOutFifoScaled, nullptr, false},
        {572, 20, &C::SmallBatchEnable, nullptr, false},
        {588, 53, &C::IMAGE_NOT_PACKED_IN_SRAM, nullptr, true},
        {588, 54, &C::COEF_DELTA_CORD_OVER_FLOW_ZRL_8BIT_FIX, nullptr, false},
        {612, 1, &C::xyOffsetLimitationFix, nullptr, false},
        {588, 59, &C::KERNEL_PER_CORE_LESS_THAN_THIRD_COEF_BUFF_DEPTH_FIX, nullptr, false},
        {588, 56, &C::LOW_EFFICIENCY_OF_ID_WRITE_IMGBUF_FIX, nullptr, false},
        {596, 15, &C::spare88, nullptr, true},
        {572, 27, &C::SINGLE_PORT_KIPSRAM, nullptr, false},
        {572, 51, &C::TILE_ACCESS_CAPBILITY, nullptr, false},
        {572, 52, &C::FAST_DP3PREPROCESS, nullptr, false},
        {572, 61, &C::conv1DSupport, nullptr, false},
        {588, 60, &C::limitTileCount, nullptr, true},
        {596, 43, &C::limit1x1InTile, nullptr, true},
        {580, 1, &C::packed_non_pooling_1x1conv, nullptr, false},
        {572, 62, &C::kernelPartialCacheInKipSram, nullptr, false},
        {564, 23, nullptr, &F::swTilingPhase1Capable, false},
        {564, 24, nullptr, &F::tpCircularBufferCapable, false},
        {572, 0, nullptr, &F::swTilingPhase3Capable, false},
        {564, 58, nullptr, &F::zdp3Capable, false},
        {564, 59, nullptr, &F::zdp6Capable, false},
        {564, 61, nullptr, &F::xydp9Capable, false},
        {572, 3, nullptr, &F::nnCoefCompressionCapable, false},
        {572, 4, nullptr, &F::tpCompressionCapable, false},
        {580, 20, nullptr, &F::kdc400Capable, false},
        {572, 46, nullptr, &F::nnStride2Capable, false},
        {572, 22, nullptr, &F::DEPTH_WISE_MERGE_SUPPORT, false},
        {572, 13, nullptr, &F::NN_SLOW_OUTPUT, false},
        {572, 14, nullptr, &F::NO_NARROW_POST_PROCESS_PIPE, false},
        {572, 20, nullptr, &F::NN_SMALLBATCH_PHASE1, false},
        {588, 61, nullptr, &F::NN_KERNEL_SIZE_WASTE_IN_PARTIAL_MODE_FIX, false},
        {588, 57, nullptr, &F::KERNEL_KIP_SRAM_READ_BW_LIMITATION_FIX, false},
        {596, 0, nullptr, &F::IMG_POP_PIPELINE_PAUSE_FIX, false},
        {596, 1, nullptr, &F::FULL_CACHE_INTERVAL_FIX, false},
        {596, 5, nullptr, &F::DR_JD_Diff_For_Cacheline_Mode_Fix, false},
        {596, 4, nullptr, &F::nerghborImageDataTransferNotEfficientFix, false},
        {596, 6, nullptr, &F::tpKipSramOt1Fix, false},
        {596, 18, nullptr, &F::tileEdgeCheckOff, false},
        {572, 63, nullptr, &F::tileMinFix, false},
        {596, 59, nullptr, &F::dwKernelSplitFix, false},
        {596, 37, nullptr, &F::conv1DWidthFix, false},
        {604, 14, nullptr, &F::kipSram1x1RowFix, false},
        {572, 25, nullptr, &F::NN_Transpose, false},
        {572, 55, nullptr, &F::nnMaxPoolingEnhancement, false},
        {580, 36, nullptr, &F::convCoreBypassCapable, false},
        {580, 19, nullptr, &F::nn4BitCapable, false},
        {580, 23, nullptr, &F::fastXdp3Capable, false},
        {580, 15, nullptr, &F::multiAxiId, false},
        {580, 34, nullptr, &F::streamProcessorCapable, false},
        {580, 24, nullptr, &F::denseCoefModel, false},
        {580, 25, nullptr, &F::deconvSupport, false},
        {596, 63, nullptr, &F::rdUpdate2358Fix, false},
        {604, 7, nullptr, &F::convAdd2398Fix, false},
        {580, 3, nullptr, &F::conv1x1Stride2Support, false},
        {580, 2, nullptr, &F::conv1x1Stride2Pool2Support, false},
    };
    const _archHAL_CHIPIDENTITY id{0x8800, 0x8100, 0x03088000, 0, 0, {0, 0, 0}};
    // Must use the same identity values as id above: the edits go into the table's own row, and
    // initConfigFromDataBase has to find that row again to see them.
    qxsCHIP_FEATURE_RECORD *row = findChipFeatureRecord(0x8800, 0x8100, 0x03088000, 0, 0);
    ASSERT_NE(row, nullptr);
    // A full copy taken before the first edit, from which the row is restored after each entry.
    const qxsCHIP_FEATURE_RECORD saved = *row;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(row);
    for (const Bit &b : bits) {
        // Lasts until the end of this pass of the loop, so a failure in either setting names its
        // word and bit.
        SCOPED_TRACE("word " + std::to_string(b.word) + " bit " + std::to_string(b.bit));
        // Both states are written, whatever the row holds, so the check does not depend on the
        // bit's original value.
        for (bool on : {false, true}) {
            // Little-endian order makes the byte simple to find: word 564 bit 47 is byte 564 + 5 =
            // 569, mask 1 << 7 = 0x80.
            unsigned char &byte = bytes[b.word + b.bit / 8];
            const unsigned char mask = static_cast<unsigned char>(1u << (b.bit % 8));
            byte = static_cast<unsigned char>(on ? byte | mask : byte & ~mask);
            // New zeroed blocks for each setting, so a word that the call failed to write cannot
            // keep the result of the previous one.
            Blocks k;
            ASSERT_EQ(initConfigFromDataBase(&id, &k.ctx), 0);
            const uint32_t got = b.config != nullptr ? k.config.*b.config : k.feature.*b.feature;
            // For a plain entry the expected word equals the bit. For an inverted one, on = true
            // gives true != true, hence 0.
            EXPECT_EQ(got, (on != b.inverted) ? 1u : 0u) << "set " << on;
        }
        *row = saved;
    }
}

TEST(Config, NinthGenerationRowSplitsOverItsInterconnects) {
    Blocks b;
    const _archHAL_CHIPIDENTITY id{0x9000, 0x9200, 0x03090000, 0, 0, {0, 0, 0}};
    ASSERT_EQ(initConfigFromDataBase(&id, &b.ctx), 0);
    EXPECT_EQ(b.config.KIP_CORE_COUNT, 16u);
    // The 16 cores work in groups of 2, which gives the 8 of numOfNN below.
    EXPECT_EQ(b.config.multiKIPnum, 2u);
    EXPECT_EQ(b.config.numOfNN, 8u);
    // The split option for this generation is separate from enableSplitZ, which stays 0.
    EXPECT_EQ(b.option.enableSplitZV9, 1u);
    EXPECT_EQ(b.option.enableSplitZ, 0u);
    EXPECT_EQ(b.feature.streamProcessorCapable, 1u);
}

// Options() is not called here: initConfigFromDataBase brings the environment in by itself, so the
// variables must be set before it runs.
TEST(Config, CoreCountAndSizeOverridesFromTheEnvironment) {
    setenv("TLM_VX_SET_CORE_COUNT", "1", 1);
    setenv("NN_EXT_AXI_SRAM_SIZE", "0", 1);
    // Without this variable the same chip ends with enableSplitZV9 = 1, so the 0 expected below
    // shows that the environment overrides the value derived from the chip.
    setenv("TLM_VX_ENABLE_SPLIT_Z_V9", "0", 1); // the second pass wins
    Blocks b;
    const _archHAL_CHIPIDENTITY id{0x9000, 0x9200, 0x03090000, 0, 0, {0, 0, 0}};
    ASSERT_EQ(initConfigFromDataBase(&id, &b.ctx), 0);
    EXPECT_EQ(b.config.multiKIPnum, 1u);
    // Still 16 / 2 from the chip row, although multiKIPnum is now 1. Code that multiplies the two
    // gets 8 here, not KIP_CORE_COUNT.
    EXPECT_EQ(b.config.numOfNN, 8u); // not recomputed
    // The override of 0 replaces the row's size and is not taken as unset.
    EXPECT_EQ(b.config.AXISRAMSize, 0u);
    EXPECT_EQ(b.option.enableSplitZV9, 0u);
}

TEST(Config, UnknownChipDerivesNothing) {
    Blocks b;
    const _archHAL_CHIPIDENTITY id{0xDEAD, 0x1, 0x2, 0x3, 0, {0, 0, 0}};
    ::testing::internal::CaptureStdout();
    // The call sits between starting and reading the capture, since its message goes to stdout.
    // The message is compared whole, including lowercase hex without padding and the final
    // newline.
    EXPECT_EQ(initConfigFromDataBase(&id, &b.ctx), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Query featureDB for ChipID 0xdead, ChipVersion 0x1, ProductId 0x2, CustomerID "
              "0x3 failed.\n");
    // Still the 0 that Blocks started with: a failed lookup must not mark the configuration as
    // valid.
    EXPECT_EQ(b.config.configValid, 0u);
    ::testing::internal::CaptureStdout();
    // A null identity returns the same -1 as an unknown chip, so only the printed text tells the
    // two apart.
    EXPECT_EQ(initConfigFromDataBase(nullptr, &b.ctx), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Chip Identity empty.\n");
}

TEST(Features, AvailabilityTable) {
    _arch_nn_config c{};
    _arch_drv_option o{};
    _archNN_DATABASE_FEATURE f{};
    struct Case {
        uint32_t id;
        // A plain function pointer is enough because the lambdas capture nothing; they change the
        // blocks only through their parameters.
        void (*enable)(_arch_nn_config &, _arch_drv_option &, _archNN_DATABASE_FEATURE &);
    };
    // Each function sets a combination that turns its feature on. Id 16 needs just an option, 20
    // just feature words, 22, 27 and 35 a capability together with its option, and 25 also a
    // non-zero AXI-SRAM size.
    const Case cases[] = {
        {16, [](_arch_nn_config &, _arch_drv_option &o,
                _archNN_DATABASE_FEATURE &) { o.brickModeEnable = 1; }},
        {20, [](_arch_nn_config &, _arch_drv_option &,
                _archNN_DATABASE_FEATURE &f) { f.zdp3Capable = f.zdp3Enabled = 1; }},
        {22, [](_arch_nn_config &, _arch_drv_option &o,
                _archNN_DATABASE_FEATURE &f) { f.xydp9Capable = o.enableXYDP9 = 1; }},
        {25,
         [](_arch_nn_config &c, _arch_drv_option &o, _archNN_DATABASE_FEATURE &f) {
             f.swTilingPhase1Capable = o.swTilingPhase1 = f.swTilingAllowed = 1;
             c.AXISRAMSize = 1024;
         }},
        {27, [](_arch_nn_config &, _arch_drv_option &o,
                _archNN_DATABASE_FEATURE &f) { f.swTilingPhase3Capable = o.swTilingPhase3 = 1; }},
        {35, [](_arch_nn_config &, _arch_drv_option &o,
                _archNN_DATABASE_FEATURE &f) { f.kdc400Capable = o.kipKdc400 = 1; }},
    };
    for (const Case &k : cases) {
        // All three blocks are cleared so that the flags of the previous case cannot switch this
        // feature on.
        c = {};
        o = {};
        f = {};
        // Checked before enabling as well, so the 1 below must come from what the case sets.
        EXPECT_EQ(archIsFeatureAvailable(&c, &o, &f, k.id), 0u) << k.id;
        k.enable(c, o, f);
        EXPECT_EQ(archIsFeatureAvailable(&c, &o, &f, k.id), 1u) << k.id;
    }
    // Phase 1 needs AXI-SRAM or phase 3 capability; unknown ids are never on.
    f = {};
    o = {};
    c = {};
    f.swTilingPhase1Capable = o.swTilingPhase1 = f.swTilingAllowed = 1;
    EXPECT_EQ(archIsFeatureAvailable(&c, &o, &f, 25), 0u);
    // The capability alone is enough: the swTilingPhase3 option and the AXI-SRAM size are both
    // still 0.
    f.swTilingPhase3Capable = 1;
    EXPECT_EQ(archIsFeatureAvailable(&c, &o, &f, 25), 1u);
    // Asked while the flags that enable id 25 are still set, so the 0 comes from the id and not
    // from empty blocks.
    EXPECT_EQ(archIsFeatureAvailable(&c, &o, &f, 99), 0u);
}

} // namespace
