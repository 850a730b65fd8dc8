/* Render-target tile status: per attachment, the tile-status surface, the
 * surface address, the tile count of uncompressed surfaces and the unit's
 * control word; a unit whose attachment has no usable tile status is
 * turned off, or its address register cleared. */
#include "gpu_hw.h"
#include "varno5_rt_tile_status.h"

#include <algorithm>

#include "varno5_blt.h"
#include "varno5_chip.h"
#include "varno5_cmdbuf.h"
#include "varno5_pipeline.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_format.h"
#include "vk_image.h"
#include "vk_memory.h"
#include "vk_tile_status.h"

namespace {
// Programs the tile-status registers of one attachment at a time and keeps copies of the control
// words, since several fields share a register. The entry point for command buffers first
// decompresses ranges the units can't handle, then emits the loads against a copy of the saved
// control words, and stores that copy back only on success. Fast-clear values are loaded along
// with the addresses, and their places in the command words are queued for submission to update.
// Addresses the draw samples must be noted beforehand, as they decide whether a target may be
// written compressed.
constexpr uint32_t kTokenFeToPe = 0x705;
constexpr uint32_t kTilingSuperTiled2 = 0x44;
// Stands for "no second register" and is also stored in the clear record, so a reader of the
// record can tell a one-value target from a two-value one.
constexpr uint32_t kNoRegister = 0xABCDABCDu;
constexpr uint32_t kRecordDepth = 4;
constexpr uint32_t kRecordColor = 5;

bool isDepth(const __vkImage *image) {
    return (image->createInfo.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
}

bool isColor(const __vkImage *image) {
    return (image->createInfo.usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) != 0;
}

/* Levels and layers the range covers; a range of layer 0, one layer on a
 * 3D image covers every depth slice. */
bool singleSurface(const __vkImage *image, const varno5_attachmentRange &r) {
    // The counts are compared as given: VK_REMAINING_MIP_LEVELS or VK_REMAINING_ARRAY_LAYERS
    // counts as more than one surface even if just one is left.
    if (r.levelCount != 1 || r.layerCount != 1)
        return false;
    // On an image 8 slices deep, base layer 0 is refused, while base layer 3 is accepted as one
    // slice.
    return !(r.baseArrayLayer == 0 && image->createInfo.extent.depth >= 2);
}

bool skipOf(const __vkImage *image, const varno5_pipeline *p) {
    // Without a pipeline nothing is skipped, and images without colour usage are never skipped.
    return p != nullptr && p->noColorTarget != 0 && isColor(image);
}

/* The 2 x 2 multisample layout, whose tiles are twice as wide. */
bool wideTiles(const __vkImage *image) {
    return image->samplesAcross == 2 && image->samplesDown == 2;
}

uint32_t bitsPerPart(const __vkImage *image) {
    // A part count of 0 is treated as 1, so the division is defined. A 128-bit format stored in 2
    // parts gives 64.
    const uint32_t parts = std::max<uint32_t>(1u, image->formatInfo.words[__VK_FI_PARTS]);
    return image->formatInfo.words[__VK_FI_BITS] / parts;
}

uint32_t tilingCode(const __vkImage *image) {
    // The sub mode counts only for 64-tiled images; other modes return their own value, which
    // callers compare with the super-tiled code.
    if (image->tilingMode == __VK_TILING_TILED_64 && image->tilingSubMode != 0)
        return kTilingSuperTiled2;
    return image->tilingMode;
}

/* Loads the fast-clear values of a target and records where they went,
 * so that submission can give them the target's current values (high
 * register kNoRegister: the depth target, one value). */
void clearValueLoads(varno5_words *w, varno5_rtTileStatusState *s, uint32_t address, uint32_t kind,
                     uint32_t lowReg, uint32_t highReg, const uint32_t value[2]) {
    // The value is the second word of the load about to be written: with n at 10 it lands at index
    // 11. The pointer has to be taken before the load moves n on, and is null when there is no
    // buffer to point into.
    uint32_t *const low = w->p != nullptr ? w->p + w->n + 1 : nullptr;
    varno5_load(w, lowReg, value[0]);
    uint32_t *high = nullptr;
    if (highReg != kNoRegister) {
        high = w->p != nullptr ? w->p + w->n + 1 : nullptr;
        varno5_load(w, highReg, value[1]);
    }
    // The loads above are issued either way, so the amount of words does not depend on this test;
    // only the record needs a real buffer and a free slot.
    if (w->p == nullptr || s->recordCount >= VARNO5_RT_CLEAR_RECORDS)
        return;
    __vkClearValueFixup &f = s->records[s->recordCount++];
    f = __vkClearValueFixup{};
    f.value[0] = value[0];
    f.value[1] = highReg != kNoRegister ? value[1] : 0u;
    f.location[0] = low;
    f.location[1] = high;
    f.reg[0] = lowReg;
    f.reg[1] = highReg;
    f.kind = kind;
    // The surface address identifies the target whose current clear value belongs in the recorded
    // places.
    f.key = address;
}

/* The word with the field of mask replaced by a packed value. */
uint32_t withField(uint32_t word, uint32_t mask, uint32_t packed) {
    // The packed value is not masked, so it must already sit inside the mask: word 0xF0, mask
    // 0x30, packed 0x10 gives 0xD0.
    return (word & ~mask) | packed;
}

/* The tile-status bits a unit turned off clears: in use, uncompressed and
 * compressed. */
constexpr uint32_t kDepthTsBits = HW_RS_SRC_TS_ENABLE_DEPTH_IN_USE__MASK |
                                  HW_RS_SRC_TS_ENABLE_DEPTH_UNCOMPRESSED__MASK |
                                  HW_RS_SRC_TS_ENABLE_DEPTH_COMPRESSED__MASK;
constexpr uint32_t kColorTsBits = HW_RS_SRC_TS_ENABLE_COLOR_IN_USE__MASK |
                                  HW_RS_SRC_TS_ENABLE_COLOR_UNCOMPRESSED__MASK |
                                  HW_RS_SRC_TS_ENABLE_COLOR_COMPRESSED__MASK;
constexpr uint32_t kTargetTsBits = HW_PE_TARGET_CONTROL_TS_IN_USE__MASK |
                                   HW_PE_TARGET_CONTROL_UNCOMPRESSED__MASK |
                                   HW_PE_TARGET_CONTROL_COMPRESSED__MASK;

void pair(varno5_words *w) {
    // Both registers take the same token, in this order. Turning a unit off and setting it up both
    // end their control-word loads with this pair.
    varno5_load(w, HW_FE_SEMAPHORE, kTokenFeToPe);
    varno5_load(w, HW_FE_SEMAPHORE_ALT, kTokenFeToPe);
}

/* The unit of the attachment stops using tile status. */
void turnOff(varno5_words *w, varno5_rtTileStatusState *s, bool depth, uint32_t k) {
    // Depth and colour target 0 share one control word, so each clears only its own bits and the
    // other stays as it was. The saved word is updated too, because the next load writes the
    // register whole.
    if (depth) {
        s->control &= ~kDepthTsBits;
        varno5_load(w, HW_RS_SRC_TS_ENABLE, s->control);
    } else if (k == 0) {
        s->control &= ~kColorTsBits;
        varno5_load(w, HW_RS_SRC_TS_ENABLE, s->control);
    } else {
        s->targets[k] &= ~kTargetTsBits;
        varno5_load(w, HW_PE_TARGET_CONTROL + k, s->targets[k]);
    }
    pair(w);
}

} // namespace

void varno5_noteSampledAddress(varno5_sampledAddresses *list, uint32_t address) {
    if (list == nullptr || address == 0)
        return;
    // The list is packed from the front and ends at the first zero, which is why address 0 is
    // turned away above. A repeated address takes no second slot.
    for (uint32_t i = 0; i < VARNO5_SAMPLED_ADDRESSES; ++i) {
        if (list->address[i] == address)
            return;
        if (list->address[i] == 0) {
            list->address[i] = address;
            return;
        }
    }
    /* A seventh address has no slot: dropping it would let a compressed
     * target that the draw reads be written compressed. */
    list->overflow = 1;
}

int varno5_isSampledAddress(const varno5_sampledAddresses *list, uint32_t address) {
    if (list == nullptr)
        return 0;
    // After an overflow the list is no longer complete, so each address counts as sampled. The
    // cost is at most an uncompressed write, not a wrong read.
    if (list->overflow != 0)
        return 1;
    for (uint32_t i = 0; i < VARNO5_SAMPLED_ADDRESSES && list->address[i] != 0; ++i)
        if (list->address[i] == address)
            return 1;
    return 0;
}

int varno5_rtTileStatusNeedsResolve(const __vkImage *image, const varno5_attachmentRange *range,
                                    const varno5_pipeline *pipeline) {
    // Without tile status or bound memory there is nothing to decompress.
    if (image == nullptr || image->tileStatus == nullptr || image->memory == nullptr)
        return 0;
    // The same two tests send the emitter down its turn-off path, which assumes the range is
    // already decompressed. Change both places together.
    return (!singleSurface(image, *range) || skipOf(image, pipeline)) ? 1 : 0;
}

void varno5_emitRtTileStatus(const __vkDevice *device, varno5_words *w, varno5_rtTileStatusState *s,
                             const __vkImage *image, const varno5_attachmentRange *range,
                             uint32_t k, varno5_pipeline *pipeline,
                             const varno5_sampledAddresses *sampled) {
    // The saved state holds 16 target words, so k runs from 0 to 15; a larger index or a null
    // image emits nothing.
    if (image == nullptr || k >= 16)
        return;
    const qxsCHIP_FEATURE_RECORD *row = device->row3d;
    // Decides what "off" means below: in this mode the in-use bits of the control word are
    // cleared, otherwise the address register is set to 0.
    const bool tsMode = device->tileStatus != 0;
    const bool depth = isDepth(image);
    const __vkTileStatus *ts = image->tileStatus;
    // Outside this mode an image without tile status carries on, and ends up with a tile-status
    // address of 0 and the uncompressed setting.
    if (ts == nullptr && tsMode) {
        turnOff(w, s, depth, k);
        return;
    }
    if (!singleSurface(image, *range) || skipOf(image, pipeline) || image->memory == nullptr ||
        image->levels == nullptr || range->baseMipLevel >= image->createInfo.mipLevels) {
        /* The caller decompressed the range: its units do not use tile
         * status. */
        if (tsMode) {
            turnOff(w, s, depth, k);
        } else {
            // Only the address register changes here; the saved control words are left alone, and
            // no semaphore pair follows.
            varno5_load(w,
                        depth     ? HW_RS_DEPTH_TS_ADDRESS
                        : k == 0u ? HW_RS_TS_ADDRESS
                                  : HW_PE_TARGET_TS_ADDRESS + k,
                        0);
        }
        return;
    }
    const uint32_t level = range->baseMipLevel, layer = range->baseArrayLayer;
    const __vkImageLevel &lv = image->levels[level];
    // Base, level offset, bind offset and layer offset are summed, then cut to 32 bits. With base
    // 0x10000000, level offset 0x4000, bind offset 0x1000, slices of 0x2000 and layer 3 the result
    // is 0x1000B000. The sampled-address list must hold addresses computed alike, or the
    // comparison below misses.
    const uint32_t address = static_cast<uint32_t>(image->memory->gpuAddress + lv.levelOffset +
                                                   image->bindOffset + lv.sliceSize * layer);
    const __vkTileStatusEntry *entry = nullptr;
    // Entries are stored level by level: with 6 layers, level 2 and layer 1 is entry 13. A level
    // or layer outside the table leaves the entry null, and so the tile-status address 0.
    if (ts != nullptr && level < ts->levelCount && layer < ts->layerCount)
        entry = &ts->entries[layer + level * ts->layerCount];
    uint32_t compressed = ts != nullptr && ts->compressed != 0 ? 1u : 0u;
    // A negative format is replaced by 0, so it cannot spill into other fields of the control
    // word.
    uint32_t format = ts != nullptr && ts->compressionFormat >= 0
                          ? static_cast<uint32_t>(ts->compressionFormat)
                          : 0u;
    /* A surface the draw also reads is read without the unit's
     * decompression: it is written uncompressed. */
    if (varno5_feature(row, HW_FEATURE_TS_ALWAYS) == 0 && compressed != 0 &&
        varno5_isSampledAddress(sampled, address) != 0) {
        // Only the local copies change; the image's own tile status still says compressed for
        // other users.
        compressed = 0;
        format = 0;
    }
    const bool wide = wideTiles(image);
    // One tile per 256, 128 or 64 bytes, with the 2 x 2 layout taking precedence over the chip
    // feature. A slice of 65536 bytes gives 256, 512 or 1024 tiles.
    const uint32_t tiles =
        static_cast<uint32_t>(lv.sliceSize >> (wide                                         ? 8
                                               : varno5_feature(row, HW_FEATURE_WIDE_TILES) ? 7
                                                                                            : 6));
    const uint32_t tsAddress = entry != nullptr ? entry->gpuAddress : 0u;
    const bool msaaBit = varno5_feature(row, HW_FEATURE_MSAA_TS_COMPRESS) != 0 ||
                         varno5_feature(row, HW_FEATURE_MSAA_TS_COMPRESS_ALT) != 0;
    const bool m219 = varno5_feature(row, HW_FEATURE_WIDE_TILES) != 0;
    const uint32_t bits = bitsPerPart(image);
    /* The units read a fast-cleared tile as the value loaded here: in
     * tile-status-always mode too, where fast clears mark tiles just the
     * same (without the load the unit would take whatever value the last
     * resolve left in its registers). */
    const bool clearValue = (tsMode || device->compressedTileStatus != 0) && entry != nullptr;
    if (depth) {
        // Starts from the saved word so the bits of colour target 0 survive in the shared
        // register. The uncompressed bit set further down is the opposite of the compressed one.
        uint32_t c = (s->control & ~(HW_RS_SRC_TS_ENABLE_DEPTH_IN_USE__MASK |
                                     HW_RS_SRC_TS_ENABLE_DEPTH_16BIT__MASK |
                                     HW_RS_SRC_TS_ENABLE_DEPTH_COMPRESSED__MASK)) |
                     hw_rs_src_ts_enable_depth_compressed(compressed) |
                     hw_rs_src_ts_enable_depth_16bit(bits == 16 ? 1u : 0u) |
                     hw_rs_src_ts_enable_depth_in_use(1);
        // This field is shared by depth and colour target 0, so whichever is emitted later decides
        // it.
        if (msaaBit)
            c = withField(c, HW_RS_SRC_TS_ENABLE_MSAA__MASK,
                          hw_rs_src_ts_enable_msaa(image->sampleCount > 1 ? 1u : 0u));
        c = withField(c, HW_RS_SRC_TS_ENABLE_DEPTH_UNCOMPRESSED__MASK,
                      hw_rs_src_ts_enable_depth_uncompressed(compressed == 0 ? 1u : 0u));
        if (varno5_feature(row, HW_FEATURE_VARNO5) != 0) {
            // The format actually stored in memory decides; 0 means none is given and the format
            // the image was created with is used. Only S8 and D24S8 count as stencil here.
            uint32_t resident = image->formatInfo.words[__VK_FI_STORAGE];
            if (resident == 0)
                resident = static_cast<uint32_t>(image->createInfo.format);
            const bool stencil =
                resident == VK_FORMAT_S8_UINT || resident == VK_FORMAT_D24_UNORM_S8_UINT;
            c = withField(c, HW_RS_SRC_TS_ENABLE_DEPTH_STENCIL__MASK,
                          hw_rs_src_ts_enable_depth_stencil(stencil ? 1u : 0u));
        }
        s->control = c;
        // The tile count goes only with uncompressed surfaces; for compressed ones the register
        // keeps its earlier value.
        if (compressed == 0)
            varno5_load(w, HW_RS_DEPTH_TS_TILES, tiles);
        varno5_load(w, HW_RS_DEPTH_TS_ADDRESS, tsAddress);
        varno5_load(w, HW_RS_DEPTH_TS_SURFACE, address);
        varno5_load(w, HW_RS_SRC_TS_ENABLE, c);
        // Depth has a single clear value, so the high register is the "none" marker and the
        // record's second location stays null.
        if (clearValue)
            clearValueLoads(w, s, address, kRecordDepth, HW_RS_DEPTH_TS_VALUE, kNoRegister,
                            entry->fastClearValue);
    } else if (k == 0) {
        // The colour cache flush goes ahead of the register changes for this target; the depth
        // path issues none.
        varno5_load(w, HW_FE_CACHE_FLUSH, hw_fe_cache_flush_color(1));
        uint32_t c = withField(s->control, HW_RS_SRC_TS_ENABLE_COLOR_COMPRESSED__MASK,
                               hw_rs_src_ts_enable_color_compressed(compressed)) |
                     hw_rs_src_ts_enable_color_in_use(1);
        // For an uncompressed target the old format bits are left in the word.
        if (compressed != 0)
            c = withField(c, HW_RS_SRC_TS_ENABLE_COLOR_TS_FORMAT__MASK,
                          hw_rs_src_ts_enable_color_ts_format(format));
        if (msaaBit)
            c = withField(c, HW_RS_SRC_TS_ENABLE_MSAA__MASK,
                          hw_rs_src_ts_enable_msaa(image->sampleCount > 1 ? 1u : 0u));
        if (m219)
            c = withField(c, HW_RS_SRC_TS_ENABLE_COLOR_SUPER_TILED_2__MASK,
                          hw_rs_src_ts_enable_color_super_tiled_2(
                              tilingCode(image) == kTilingSuperTiled2 ? 1u : 0u));
        // Two fields are replaced in one step: the mask is the union of both, and both packed
        // values are combined to match.
        c = withField(
            c, HW_RS_SRC_TS_ENABLE_COLOR_UNCOMPRESSED__MASK | HW_RS_SRC_TS_ENABLE_COLOR_64BIT__MASK,
            hw_rs_src_ts_enable_color_uncompressed(compressed == 0 ? 1u : 0u) |
                hw_rs_src_ts_enable_color_64bit(bits == 64 ? 1u : 0u));
        // Saved before the loads so that a depth attachment emitted later into the same state
        // builds on these bits.
        s->control = c;
        if (compressed == 0)
            varno5_load(w, HW_RS_TS_TILES, tiles);
        varno5_load(w, HW_RS_TS_ADDRESS, tsAddress);
        varno5_load(w, HW_RS_TS_SURFACE, address);
        if (clearValue)
            clearValueLoads(w, s, address, kRecordColor, HW_RS_TS_VALUE_LOW, HW_RS_TS_VALUE_HIGH,
                            entry->fastClearValue);
        // The control word comes last, once the addresses and clear values it puts to use are
        // loaded.
        varno5_load(w, HW_RS_SRC_TS_ENABLE, c);
    } else {
        varno5_load(w, HW_FE_CACHE_FLUSH, hw_fe_cache_flush_color(1));
        // Targets from 1 up each have their own control word and their own registers at base plus
        // k, so nothing of depth or target 0 has to be preserved here.
        uint32_t r = withField(s->targets[k], HW_PE_TARGET_CONTROL_COMPRESSED__MASK,
                               hw_pe_target_control_compressed(compressed)) |
                     hw_pe_target_control_ts_in_use(1);
        if (compressed != 0)
            r = withField(r, HW_PE_TARGET_CONTROL_TS_FORMAT__MASK,
                          hw_pe_target_control_ts_format(format));
        if (msaaBit)
            r = withField(r, HW_PE_TARGET_CONTROL_MSAA__MASK,
                          hw_pe_target_control_msaa(image->sampleCount > 1 ? 1u : 0u));
        if (m219)
            r = withField(r, HW_PE_TARGET_CONTROL_SUPER_TILED_2__MASK,
                          hw_pe_target_control_super_tiled_2(
                              tilingCode(image) == kTilingSuperTiled2 ? 1u : 0u));
        r = withField(r,
                      HW_PE_TARGET_CONTROL_UNCOMPRESSED__MASK | HW_PE_TARGET_CONTROL_BITS_64__MASK,
                      hw_pe_target_control_uncompressed(compressed == 0 ? 1u : 0u) |
                          hw_pe_target_control_bits_64(bits == 64 ? 1u : 0u));
        s->targets[k] = r;
        if (compressed == 0)
            varno5_load(w, HW_PE_TARGET_TILES + k, tiles);
        varno5_load(w, HW_PE_TARGET_TS_ADDRESS + k, tsAddress);
        varno5_load(w, HW_PE_TARGET_TS_SURFACE + k, address);
        if (clearValue)
            clearValueLoads(w, s, address, kRecordColor, HW_PE_TARGET_CLEAR_LOW + k,
                            HW_PE_TARGET_CLEAR_HIGH + k, entry->fastClearValue);
        varno5_load(w, HW_PE_TARGET_CONTROL + k, r);
    }
    pair(w);
    // Without a tile-status surface the multisample layout is left as it is.
    if (tsAddress == 0)
        return;
    if (m219) {
        const uint32_t wideLayout = hw_pe_rt_control_msaa_layout(HW_PE_RT_CONTROL_MSAA_LAYOUT_WIDE);
        uint32_t control = 0;
        // The wide layout is added to the pipeline's saved control word and the combined value is
        // loaded, so the bit stays set for later uses of that pipeline. The access is atomic
        // because one pipeline may be used by command buffers recorded on different threads.
        // Without a pipeline the word holds the layout alone, or 0.
        if (pipeline != nullptr)
            control =
                wide ? __atomic_or_fetch(&pipeline->draw.state.renderTargetControl, wideLayout,
                                         __ATOMIC_ACQ_REL)
                     : __atomic_load_n(&pipeline->draw.state.renderTargetControl, __ATOMIC_ACQUIRE);
        else if (wide)
            control = wideLayout;
        varno5_load(w, HW_PE_RT_CONTROL, control);
    } else {
        // This register takes a keep mask along with the value, so the word is built from the
        // layout field alone and the pipeline's saved control word is not consulted.
        varno5_load(
            w, HW_PE_MASKED_CONFIG,
            varno5_maskedWord(
                HW_PE_MASKED_CONFIG_MSAA_LAYOUT_KEEP__MASK, HW_PE_MASKED_CONFIG_MSAA_LAYOUT__MASK,
                hw_pe_masked_config_msaa_layout(wide ? HW_PE_MASKED_CONFIG_MSAA_LAYOUT_WIDE
                                                     : HW_PE_MASKED_CONFIG_MSAA_LAYOUT_NARROW)));
    }
}

VkResult varno5_setRtTileStatus(__vkCommandBuffer *cb, __vkImage *image,
                                const varno5_attachmentRange *range, uint32_t k,
                                varno5_pipeline *pipeline) {
    if (image == nullptr || range == nullptr)
        return VK_SUCCESS;
    // Has to come before the emission, which turns the units off for such a range and relies on
    // the memory holding plain pixels by then. A failure returns with the saved control words
    // untouched.
    if (varno5_rtTileStatusNeedsResolve(image, range, pipeline) != 0) {
        const VkImageSubresourceRange r = {range->aspectMask, range->baseMipLevel,
                                           range->levelCount, range->baseArrayLayer,
                                           range->layerCount};
        const VkResult e = varno5_decompressTileStatus(cb, image, &r);
        if (e != VK_SUCCESS)
            return e;
    }
    varno5_commandBuffer *c = cb->chip;
    varno5_rtTileStatusState state{};
    // Works on a copy, so the command buffer's saved words keep matching what was really recorded
    // if staging fails.
    state.control = c->rtTileStatusControl;
    std::copy(c->rtTileStatus, c->rtTileStatus + 16, state.targets);
    varno5_rtTileStatusState after = state;
    const VkResult r = varno5_stage(cb, [&](varno5_words *w) {
        // Each run of the callback starts again from the saved state; otherwise a second run would
        // build on the first one's control words and add its clear records twice.
        after = state;
        varno5_emitRtTileStatus(cb->device, w, &after, image, range, k, pipeline, &c->sampled);
    });
    if (r != VK_SUCCESS)
        return r;
    // Reached only when the words were staged, so the next attachment starts from the register
    // contents just recorded.
    c->rtTileStatusControl = after.control;
    std::copy(after.targets, after.targets + 16, c->rtTileStatus);
    // Queued last, since the records point into the staged words. An emission that loaded no clear
    // value passes a count of 0.
    return varno5_queueClearValueRecords(cb, after.records, after.recordCount);
}
