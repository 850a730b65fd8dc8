// Render-target tile status: the words each attachment gets by the state of
// its tile status, the device's tile-status mode and the chip's features.
#include <gtest/gtest.h>

#include <vector>

#include "gpu_hw.h"
#include "hw_expect.h"
#include "varno5_pipeline.h"
#include "varno5_rt_tile_status.h"
#include "varno5_test_words.h"
#include "vk_format.h"
#include "vk_image.h"
#include "vk_memory.h"
#include "vk_tile_status.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace varno5_rt_tile_status_test {

namespace {

using icdtest::Chip;
using icdtest::Loads;

constexpr uint32_t kMemory = 0x10000, kBind = 0x40, kLevelOffset = 0x100, kSlice = 0x4000;
constexpr uint32_t kAddress = kMemory + kBind + kLevelOffset;
constexpr uint32_t kTs = 0x90000;
/* Tile-status control words by their fields: a unit turned off clears its
 * in-use, uncompressed and compressed bits and keeps the rest (of render
 * target 3's word 0xFF: the format and 64-bit bits). */
const uint32_t kColorOn = hw_rs_src_ts_enable_color_in_use(1) |
                          hw_rs_src_ts_enable_color_uncompressed(1) |
                          hw_rs_src_ts_enable_color_compressed(1);
const uint32_t kDepthOn = hw_rs_src_ts_enable_depth_in_use(1) |
                          hw_rs_src_ts_enable_depth_uncompressed(1) |
                          hw_rs_src_ts_enable_depth_compressed(1);
const uint32_t kTargetKept = hw_pe_target_control_ts_format(0xF) | hw_pe_target_control_bits_64(1);
const uint32_t kColorUncompressed =
    hw_rs_src_ts_enable_color_in_use(1) | hw_rs_src_ts_enable_color_uncompressed(1);
const uint32_t kDepth16Uncompressed = hw_rs_src_ts_enable_depth_in_use(1) |
                                      hw_rs_src_ts_enable_depth_16bit(1) |
                                      hw_rs_src_ts_enable_depth_uncompressed(1);
/* Without the wide-tile feature the masked configuration takes the
 * single-sampled (narrow) layout of multisampled targets, nothing else. */
const std::pair<uint32_t, uint32_t> kNarrowLayout{
    HW_PE_MASKED_CONFIG,
    varno5_maskedWord(HW_PE_MASKED_CONFIG_MSAA_LAYOUT_KEEP__MASK,
                      HW_PE_MASKED_CONFIG_MSAA_LAYOUT__MASK,
                      hw_pe_masked_config_msaa_layout(HW_PE_MASKED_CONFIG_MSAA_LAYOUT_NARROW))};

// One attachment image of one level and layer (64 x 64, 32 bits a texel),
// with an optional tile-status record.
struct Attachment {
    __vkImage image{};
    __vkImageLevel level{};
    __vkDeviceMemory memory{};
    __vkTileStatus ts{};
    __vkTileStatusEntry entry{};

    Attachment(VkImageUsageFlags usage, bool record, uint32_t bits = 32) {
        image.createInfo.usage = usage;
        image.createInfo.extent = {64, 64, 1};
        image.createInfo.mipLevels = 1;
        image.createInfo.arrayLayers = 2;
        image.createInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
        image.formatInfo.words[__VK_FI_BITS] = bits;
        image.tilingMode = __VK_TILING_TILED;
        image.sampleCount = 1;
        image.samplesAcross = image.samplesDown = 1;
        level.sliceSize = kSlice;
        level.levelOffset = kLevelOffset;
        image.levels = &level;
        memory.gpuAddress = kMemory;
        image.memory = &memory;
        image.bindOffset = kBind;
        entry.gpuAddress = kTs;
        entry.fastClearValue[0] = 0x11;
        entry.fastClearValue[1] = 0x22;
        ts.entries = &entry;
        ts.levelCount = 1;
        ts.layerCount = 1;
        ts.compressionFormat = -1;
        if (record)
            image.tileStatus = &ts;
    }
};

const varno5_attachmentRange kOne = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
const varno5_attachmentRange kTwoLayers = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 2};

Loads words(Chip &chip, varno5_rtTileStatusState *state, Attachment &a,
            const varno5_attachmentRange &range, uint32_t k, varno5_pipeline *p = nullptr,
            const varno5_sampledAddresses *sampled = nullptr) {
    const varno5_rtTileStatusState before = *state;
    return icdtest::emit([&](varno5_words *w) {
        *state = before;
        varno5_emitRtTileStatus(chip.dev(), w, state, &a.image, &range, k, p, sampled);
        return VK_SUCCESS;
    });
}

/* The front end waits for the pixel engine. */
const uint32_t kPixelToken = hw_fe_semaphore_target(HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE) |
                             hw_fe_semaphore_source(HW_FE_SEMAPHORE_SOURCE_FRONT_END_ALT);
const std::pair<uint32_t, uint32_t> kSem{HW_FE_SEMAPHORE, kPixelToken},
    kStall{HW_FE_SEMAPHORE_ALT, kPixelToken};

/* Tile-status modes of the device: tile-status mode, tile-status-always
 * mode, or neither. */
enum class Mode { TileStatus, Always, Neither };

/* The words of one attachment by the state of its tile status, the
 * device's mode and the unit it is bound to. */
struct WordsCase {
    const char *what;
    Mode mode;
    VkImageUsageFlags usage;
    bool record;
    uint32_t bits;
    int32_t compressionFormat; /* -1: not compressed */
    const varno5_attachmentRange *range;
    uint32_t k;
    uint32_t controlBefore, target3Before; /* the units' cached words */
    Loads expected;
    uint32_t controlAfter, target3After; /* the cache after */
};

constexpr VkImageUsageFlags kColorUse = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
constexpr VkImageUsageFlags kDepthUse = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
const uint32_t kAllOn = 0xFFFFFFFFu;
const uint32_t kColorTarget2Uncompressed =
    hw_pe_target_control_ts_in_use(1) | hw_pe_target_control_uncompressed(1);
const uint32_t kColorTarget2Compressed = hw_pe_target_control_ts_in_use(1) |
                                         hw_pe_target_control_compressed(1) |
                                         hw_pe_target_control_ts_format(3);
const std::pair<uint32_t, uint32_t> kColorFlush{HW_FE_CACHE_FLUSH, hw_fe_cache_flush_color(1)};

/* Colour 0 uncompressed with its fast-clear value: the same words in
 * tile-status mode and in tile-status-always mode (where fast clears mark
 * tiles just the same; without the value the unit read cleared tiles as
 * whatever the last resolve left in its registers). */
const Loads kColor0WithValue = {kColorFlush,
                                {HW_RS_TS_TILES, kSlice >> 6},
                                {HW_RS_TS_ADDRESS, kTs},
                                {HW_RS_TS_SURFACE, kAddress},
                                {HW_RS_TS_VALUE_LOW, 0x11},
                                {HW_RS_TS_VALUE_HIGH, 0x22},
                                {HW_RS_SRC_TS_ENABLE, kColorUncompressed},
                                kSem,
                                kStall,
                                kNarrowLayout};

const WordsCase kWordsCases[] = {
    /* Without tile status in tile-status mode the unit is turned off. */
    {"no record, tile-status mode, target 3 turned off",
     Mode::TileStatus,
     kColorUse,
     false,
     32,
     -1,
     &kOne,
     3,
     0,
     0xFF,
     {{HW_PE_TARGET_CONTROL + 3, kTargetKept}, kSem, kStall},
     0,
     kTargetKept},
    /* Several layers too: the caller resolved them. */
    {"two layers, tile-status mode, colour 0 turned off",
     Mode::TileStatus,
     kColorUse,
     true,
     32,
     -1,
     &kTwoLayers,
     0,
     kAllOn,
     0,
     {{HW_RS_SRC_TS_ENABLE, ~kColorOn}, kSem, kStall},
     ~kColorOn,
     0},
    {"two layers, tile-status mode, depth turned off",
     Mode::TileStatus,
     kDepthUse,
     true,
     32,
     -1,
     &kTwoLayers,
     0,
     kAllOn,
     0,
     {{HW_RS_SRC_TS_ENABLE, ~kDepthOn}, kSem, kStall},
     ~kDepthOn,
     0},
    /* Outside tile-status mode only the address register is cleared. */
    {"two layers, neither mode, colour 0's address cleared",
     Mode::Neither,
     kColorUse,
     true,
     32,
     -1,
     &kTwoLayers,
     0,
     kAllOn,
     0,
     {{HW_RS_TS_ADDRESS, 0}},
     kAllOn,
     0},
    {"two layers, neither mode, target 2's address cleared",
     Mode::Neither,
     kColorUse,
     true,
     32,
     -1,
     &kTwoLayers,
     2,
     kAllOn,
     0,
     {{HW_PE_TARGET_TS_ADDRESS + 2, 0}},
     kAllOn,
     0},
    {"two layers, neither mode, depth's address cleared",
     Mode::Neither,
     kDepthUse,
     true,
     32,
     -1,
     &kTwoLayers,
     0,
     kAllOn,
     0,
     {{HW_RS_DEPTH_TS_ADDRESS, 0}},
     kAllOn,
     0},
    {"no record, neither mode: address 0, not compressed",
     Mode::Neither,
     kColorUse,
     false,
     32,
     -1,
     &kOne,
     0,
     0,
     0,
     {kColorFlush,
      {HW_RS_TS_TILES, kSlice >> 6},
      {HW_RS_TS_ADDRESS, 0},
      {HW_RS_TS_SURFACE, kAddress},
      {HW_RS_SRC_TS_ENABLE, kColorUncompressed},
      kSem,
      kStall},
     kColorUncompressed,
     0},
    /* A single level and layer points the unit at its tile status:
     * uncompressed with the tile count, compressed without. */
    {"colour 0, tile-status mode", Mode::TileStatus, kColorUse, true, 32, -1, &kOne, 0, 0, 0,
     kColor0WithValue, kColorUncompressed, 0},
    {"compressed target 2, tile-status mode",
     Mode::TileStatus,
     kColorUse,
     true,
     32,
     3,
     &kOne,
     2,
     0,
     0,
     {kColorFlush,
      {HW_PE_TARGET_TS_ADDRESS + 2, kTs},
      {HW_PE_TARGET_TS_SURFACE + 2, kAddress},
      {HW_PE_TARGET_CLEAR_LOW + 2, 0x11},
      {HW_PE_TARGET_CLEAR_HIGH + 2, 0x22},
      {HW_PE_TARGET_CONTROL + 2, kColorTarget2Compressed},
      kSem,
      kStall,
      kNarrowLayout},
     0,
     0},
    {"16-bit depth, neither mode: no fast-clear value",
     Mode::Neither,
     kDepthUse,
     true,
     16,
     -1,
     &kOne,
     0,
     0,
     0,
     {{HW_RS_DEPTH_TS_TILES, kSlice >> 6},
      {HW_RS_DEPTH_TS_ADDRESS, kTs},
      {HW_RS_DEPTH_TS_SURFACE, kAddress},
      {HW_RS_SRC_TS_ENABLE, kDepth16Uncompressed},
      kSem,
      kStall,
      kNarrowLayout},
     kDepth16Uncompressed,
     0},
    {"colour 0, neither mode: no fast-clear value",
     Mode::Neither,
     kColorUse,
     true,
     32,
     -1,
     &kOne,
     0,
     0,
     0,
     {kColorFlush,
      {HW_RS_TS_TILES, kSlice >> 6},
      {HW_RS_TS_ADDRESS, kTs},
      {HW_RS_TS_SURFACE, kAddress},
      {HW_RS_SRC_TS_ENABLE, kColorUncompressed},
      kSem,
      kStall,
      kNarrowLayout},
     kColorUncompressed,
     0},
    /* Tile-status-always mode loads every unit's fast-clear value. */
    {"colour 0, tile-status-always mode", Mode::Always, kColorUse, true, 32, -1, &kOne, 0, 0, 0,
     kColor0WithValue, kColorUncompressed, 0},
    {"target 2, tile-status-always mode",
     Mode::Always,
     kColorUse,
     true,
     32,
     -1,
     &kOne,
     2,
     0,
     0,
     {kColorFlush,
      {HW_PE_TARGET_TILES + 2, kSlice >> 6},
      {HW_PE_TARGET_TS_ADDRESS + 2, kTs},
      {HW_PE_TARGET_TS_SURFACE + 2, kAddress},
      {HW_PE_TARGET_CLEAR_LOW + 2, 0x11},
      {HW_PE_TARGET_CLEAR_HIGH + 2, 0x22},
      {HW_PE_TARGET_CONTROL + 2, kColorTarget2Uncompressed},
      kSem,
      kStall,
      kNarrowLayout},
     0,
     0},
    {"16-bit depth, tile-status-always mode",
     Mode::Always,
     kDepthUse,
     true,
     16,
     -1,
     &kOne,
     0,
     0,
     0,
     {{HW_RS_DEPTH_TS_TILES, kSlice >> 6},
      {HW_RS_DEPTH_TS_ADDRESS, kTs},
      {HW_RS_DEPTH_TS_SURFACE, kAddress},
      {HW_RS_SRC_TS_ENABLE, kDepth16Uncompressed},
      {HW_RS_DEPTH_TS_VALUE, 0x11},
      kSem,
      kStall,
      kNarrowLayout},
     kDepth16Uncompressed,
     0},
};

TEST(RtTileStatus, WordsOfEachAttachmentByItsTileStatusAndMode) {
    for (const WordsCase &c : kWordsCases) {
        SCOPED_TRACE(c.what);
        Chip chip;
        chip.dev()->tileStatus = c.mode == Mode::TileStatus ? 1 : 0;
        chip.dev()->compressedTileStatus = c.mode == Mode::Always ? 1 : 0;
        Attachment a(c.usage, c.record, c.bits);
        if (c.compressionFormat >= 0) {
            a.ts.compressed = 1;
            a.ts.compressionFormat = c.compressionFormat;
        }
        varno5_rtTileStatusState s{};
        s.control = c.controlBefore;
        s.targets[3] = c.target3Before;
        EXPECT_TRUE(icdtest::hwSameLoads(words(chip, &s, a, *c.range, c.k), c.expected));
        EXPECT_EQ(icdtest::hwDescribe(HW_RS_SRC_TS_ENABLE, s.control),
                  icdtest::hwDescribe(HW_RS_SRC_TS_ENABLE, c.controlAfter));
        EXPECT_EQ(icdtest::hwDescribe(HW_PE_TARGET_CONTROL + 3, s.targets[3]),
                  icdtest::hwDescribe(HW_PE_TARGET_CONTROL + 3, c.target3After));
    }
}

// A compressed target that the draw also reads is written uncompressed,
// unless the chip reads compressed surfaces (TS_ALWAYS). The list holds six
// addresses; a seventh sets its overflow, after which every target counts
// as read (dropping it let a target the draw reads be written compressed).
TEST(RtTileStatus, SampledTargetsAreWrittenUncompressed) {
    struct Case {
        const char *what;
        std::vector<uint32_t> noted; /* in order */
        bool feature;
        bool compressed;
    } const cases[] = {
        {"nothing read", {}, false, true},
        {"the target read", {0x5000, kAddress}, false, false},
        {"the target read, chip reads compressed", {0x5000, kAddress}, true, true},
        {"six others read", {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000}, false, true},
        {"the target read seventh",
         {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, kAddress},
         false,
         false},
        {"the target read twice among six",
         {kAddress, 0x2000, kAddress, 0x4000, 0x5000, 0x6000, 0x7000},
         false,
         false},
        {"seven others read",
         {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000},
         false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Chip chip;
        if (c.feature)
            chip.set(HW_FEATURE_TS_ALWAYS);
        varno5_rtTileStatusState s{};
        Attachment color(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, true);
        color.ts.compressed = 1;
        color.ts.compressionFormat = 3;
        varno5_sampledAddresses sampled{};
        for (uint32_t a : c.noted)
            varno5_noteSampledAddress(&sampled, a);
        const Loads l = words(chip, &s, color, kOne, 0, nullptr, &sampled);
        ASSERT_GE(l.size(), 2u);
        /* Render target 0's tile status in use, compressed in the
         * attachment's format, or uncompressed. */
        const uint32_t compressed = hw_rs_src_ts_enable_color_in_use(1) |
                                    hw_rs_src_ts_enable_color_compressed(1) |
                                    hw_rs_src_ts_enable_color_ts_format(3);
        if (c.compressed) {
            EXPECT_EQ(icdtest::hwDescribe(HW_RS_SRC_TS_ENABLE, s.control),
                      icdtest::hwDescribe(HW_RS_SRC_TS_ENABLE, compressed));
            EXPECT_NE(l[1].first, HW_RS_TS_TILES) << "compressed: no tile count";
        } else {
            EXPECT_EQ(icdtest::hwDescribe(HW_RS_SRC_TS_ENABLE, s.control),
                      icdtest::hwDescribe(HW_RS_SRC_TS_ENABLE, kColorUncompressed));
            EXPECT_EQ(l[1], std::make_pair(HW_RS_TS_TILES, kSlice >> 6));
        }
    }
}

// With feature WIDE_TILES the 2 x 2 multisample layout counts tiles of 256
// bytes and marks the pipeline's render-target control word.
TEST(RtTileStatus, WideTilesMarkThePipelinesControlWord) {
    Chip chip;
    chip.set(HW_FEATURE_WIDE_TILES);
    varno5_rtTileStatusState s{};
    Attachment color(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, true);
    color.image.sampleCount = 4;
    color.image.samplesAcross = color.image.samplesDown = 2;
    varno5_pipeline pipeline{};
    pipeline.draw.state.renderTargetControl = 0x10;
    const Loads l = words(chip, &s, color, kOne, 0, &pipeline);
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[1], std::make_pair(HW_RS_TS_TILES, kSlice >> 8));
    const uint32_t marked = hw_pe_rt_control_msaa_layout(HW_PE_RT_CONTROL_MSAA_LAYOUT_WIDE) | 0x10u;
    EXPECT_EQ(l.back(), std::make_pair(HW_PE_RT_CONTROL, marked));
    EXPECT_EQ(pipeline.draw.state.renderTargetControl, marked);
}

} // namespace

} // namespace varno5_rt_tile_status_test
