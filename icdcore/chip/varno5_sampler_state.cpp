/* Texture-unit programming at draw time. */
#include "gpu_hw.h"
#include "varno5_sampler_state.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "drm_talmora.h"

#include "varno5_blt.h"
#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_cmdbuf.h"
#include "varno5_descriptor.h"
#include "varno5_pipeline.h"
#include "vk_cmd_state.h"
#include "vk_command_buffer.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_memory.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"
#include "vk_tile_status.h"
#include "vk_view.h"

// Programs texture units to sample views and shares eight tile-status slots among the units that
// need one. varno5_samplerStates writes one unit's registers at the caller's cursor, decides
// whether the view is sampled with its tile status, and leaves that decision in the command buffer
// through trackUnit. varno5_setTxTileStatus works from those notes, so it has to run after the
// units are programmed: it hands out slots, decompresses what gets none and stages the changed
// slots. varno5_registerTextureExt is a separate path that enters descriptor blocks in address
// tables and tracks no slots. Both paths take register bases from this table and add the unit
// number.
const varno5_txBankRegs varno5_txBanks[VARNO5_TX_BANKS] = {
    /* control, border, LOD, bias, anisotropy, address, extra, load */
    {HW_SH_TX_CONTROL, HW_SH_TX_BORDER, HW_SH_TX_LOD, HW_SH_TX_BIAS, HW_SH_TX_ANISO,
     HW_SH_TX_ADDRESS, HW_SH_TX_EXTRA, HW_FE_CORE_CACHE},
    {HW_SH_TX1_CONTROL, HW_SH_TX1_BORDER, HW_SH_TX1_LOD, HW_SH_TX1_BIAS, HW_SH_TX1_ANISO,
     HW_SH_TX1_ADDRESS, HW_SH_TX1_EXTRA, HW_SH_DESC_FLUSH},
};

namespace {

/* Kind of the clear-value records of colour surfaces. */
constexpr uint32_t kClearValueColor = 5;
constexpr uint32_t kAddressClampBorder = 3u; /* CLAMP_TO_BORDER's code */
constexpr uint32_t kFilterNearest = 1u;      /* each filter code */
constexpr uint32_t kBorderCarried = 2u;      /* the border mode of the descriptor block's colour */
constexpr uint32_t kLoadOne = HW_SH_DESC_FLUSH_PASS_SECOND << HW_SH_DESC_FLUSH_PASS__SHIFT;

// A null handle gives address 0, so a descriptor without memory still yields a defined register
// value.
uint32_t memoryAddress(VkDeviceMemory memory) {
    const __vkDeviceMemory *m = __vk_FromHandle<const __vkDeviceMemory>(memory);
    return m != nullptr ? m->gpuAddress : 0u;
}

// VK_REMAINING_MIP_LEVELS is a sentinel and has to be resolved before it is compared with 1: an
// image of 10 levels viewed from level 3 to the end gives 7.
uint32_t levelCountOf(const __vkImage *img, const VkImageSubresourceRange &r) {
    return r.levelCount == VK_REMAINING_MIP_LEVELS ? img->createInfo.mipLevels - r.baseMipLevel
                                                   : r.levelCount;
}

// An image of 6 layers viewed from layer 5 to the end gives 1 and so counts as a single layer.
uint32_t layerCountOf(const __vkImage *img, const VkImageSubresourceRange &r) {
    return r.layerCount == VK_REMAINING_ARRAY_LAYERS
               ? img->createInfo.arrayLayers - r.baseArrayLayer
               : r.layerCount;
}

/* Whether the view is sampled together with its image's tile status: one
 * level and one layer, and a format wide enough per tile-status entry
 * (bits per block of one part at least 16) or a chip whose texture unit
 * reads any. */
bool samplesWithTileStatus(const __vkDevice *dev, const __vkImage *img,
                           const VkImageSubresourceRange &range) {
    // A slot is programmed with one tile-status address and one surface address, which describe a
    // single level and layer.
    if (levelCountOf(img, range) != 1 || layerCountOf(img, range) != 1)
        return false;
    // A part count of 0 is taken as 1, which keeps the division below defined.
    const uint32_t parts =
        img->formatInfo.words[__VK_FI_PARTS] != 0 ? img->formatInfo.words[__VK_FI_PARTS] : 1u;
    // 32 bits in one part give 32 and pass on any chip; 8 bits in one part, or 64 bits in 8 parts,
    // give 8 and pass only with the chip feature.
    return img->formatInfo.words[__VK_FI_BITS] / parts >= 16u ||
           varno5_feature(dev->row3d, HW_FEATURE_VARNO5) != 0;
}

/* Records which units sample tile status: a unit that no longer does gives
 * its slot back (the slot is reprogrammed as free), one that does and has
 * no slot waits for one. */
void trackUnit(varno5_commandBuffer *c, uint32_t bank, uint32_t unit, const __vkImageView *view,
               uint32_t tsSampling) {
    // The tracking arrays and the pending mask cover VARNO5_TEXTURE_UNITS units;
    // varno5_samplerStates does not set the flag for a unit beyond them.
    if (c == nullptr || unit >= VARNO5_TEXTURE_UNITS)
        return;
    c->texView[unit] = view;
    c->texTsFlag[unit] = tsSampling;
    // The register is stored with the unit because the slot is programmed later, in
    // varno5_setTxTileStatus, where the unit's bank is no longer at hand.
    c->texTsRegister[unit] =
        (bank == 0 ? VARNO5_TX_TS_CONTROL_BANK0 : VARNO5_TX_TS_CONTROL_BANK1) + unit;
    const int32_t slot = c->texTsSlot[unit];
    if (tsSampling == 0) {
        // If unit 5 held slot 2, slot 2 loses its owner and becomes dirty. The next
        // varno5_setTxTileStatus writes it as free, unless it gives the slot to another unit
        // first.
        if (slot >= 0 && slot < static_cast<int32_t>(VARNO5_TEXTURE_UNITS)) {
            c->tsSlotOwner[slot] = -1;
            c->tsSlotDirty |= 1u << slot;
        }
        c->texTsSlot[unit] = -1;
        // Without this a unit that asked for a slot and was then bound to a plain view would still
        // be waiting for one.
        c->texTsPending &= ~(1u << unit);
        return;
    }
    // A unit that keeps its slot marks it dirty all the same, since the view bound to it may be a
    // different one now.
    if (slot < 0)
        c->texTsPending |= 1u << unit;
    else
        c->tsSlotDirty |= 1u << slot;
}

/* The view of the texture unit that owns tile-status slot k, or NULL. */
const __vkImageView *slotView(const varno5_commandBuffer *c, uint32_t k) {
    // A free slot has owner -1, which fails the range check; the NULL result is what makes the
    // caller program the slot as free.
    const int32_t owner = c->tsSlotOwner[k];
    return owner >= 0 && owner < static_cast<int32_t>(VARNO5_TEXTURE_UNITS)
               ? static_cast<const __vkImageView *>(c->texView[owner])
               : nullptr;
}

/* The compression mode (when compression is on) and the low clear word
 * of the view's base level and layer, read back from the buffer object
 * of an imported image; nothing for other images or when the read fails. */
void refreshFromBufferObject(const __vkImageView *view) {
    __vkImage *img = view != nullptr ? __vk_FromHandle<__vkImage>(view->createInfo.image) : nullptr;
    __vkTileStatus *ts = img != nullptr ? img->tileStatus : nullptr;
    // The zero counts are excluded because the clamps below subtract 1 from them.
    if (ts == nullptr || ts->bufferObject == nullptr || ts->entries == nullptr ||
        ts->levelCount == 0 || ts->layerCount == 0)
        return;
    drm_talmora_bo_tiling tiling{};
    if (drm_talmora_bo_get_tiling(ts->bufferObject, &tiling) != 0)
        return;
    // An option of 0 means compression is off for this image and stays 0 whatever the buffer
    // object reports. The image can be shared by command buffers recorded on different threads,
    // hence the atomic access.
    if (__atomic_load_n(&img->compressionOption, __ATOMIC_RELAXED) != 0)
        __atomic_store_n(&img->compressionOption, tiling.compression, __ATOMIC_RELAXED);
    const VkImageSubresourceRange &range = view->createInfo.subresourceRange;
    const uint32_t level = std::min(range.baseMipLevel, ts->levelCount - 1u);
    const uint32_t layer = std::min(range.baseArrayLayer, ts->layerCount - 1u);
    // Entries are stored level by level with the layers of a level together: level 2, layer 1 of
    // an image with 6 layers is entry 1 + 2 * 6 = 13. The high clear word is left as it was.
    __atomic_store_n(&ts->entries[layer + level * ts->layerCount].fastClearValue[0],
                     static_cast<uint32_t>(tiling.clear_value), __ATOMIC_RELAXED);
}

/* Where the value of the next single-register load goes (NULL while
 * counting). */
uint32_t *valueWord(const varno5_words *w) {
    // A single-register load is a header word followed by its value, so the value lands one past
    // the current count. Call this before varno5_load, which advances the count.
    return w->p != nullptr ? w->p + w->n + 1 : nullptr;
}

} // namespace

// Works in three steps whose order matters: assignment sets the owners and dirty bits, the refresh
// reads clear state for the dirty slots, and the staging writes them. An error return leaves the
// pending and dirty masks uncleared, so a later call takes up the work that remains.
VkResult varno5_setTxTileStatus(__vkCommandBuffer *cb) {
    varno5_commandBuffer *c = cb->chip;
    __vkDevice *dev = cb->device;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    bool bltSync = false;
    /* Assignment. */
    for (uint32_t pending = c->texTsPending; pending != 0; pending &= pending - 1u) {
        // Takes the lowest set bit first: a mask of 0b1010 handles unit 1, then unit 3, so lower
        // units have first claim on the slots.
        const uint32_t t = static_cast<uint32_t>(__builtin_ctz(pending));
        // The pending mask is cleared only at the very end, so after a failed call it can still
        // name units that already have a slot or were decompressed; they are passed over here.
        if (t >= VARNO5_TEXTURE_UNITS || c->texTsFlag[t] == 0 || c->texTsSlot[t] != -1)
            continue;
        auto *view = static_cast<__vkImageView *>(const_cast<void *>(c->texView[t]));
        __vkImage *img =
            view != nullptr ? __vk_FromHandle<__vkImage>(view->createInfo.image) : nullptr;
        if (img == nullptr)
            continue;
        const VkImageSubresourceRange &range = view->createInfo.subresourceRange;
        int32_t slot = -1;
        for (uint32_t k = 0; k < VARNO5_TX_TS_SLOTS && slot < 0; ++k)
            if (c->tsSlotOwner[k] == -1)
                slot = static_cast<int32_t>(k);
        // Views flagged by varno5_samplerStates have one level and one layer, so for them the
        // deciding case is the lack of a slot: with eight slots taken, a ninth unit has its image
        // decompressed.
        if (levelCountOf(img, range) > 1 || layerCountOf(img, range) > 1 || slot < 0) {
            const VkResult r = varno5_decompressTileStatus(cb, img, &range);
            if (r != VK_SUCCESS)
                return r;
            // The unit reads plain memory from now on, and the cleared flag keeps a repeated call
            // from decompressing it again.
            c->texTsFlag[t] = 0;
            // The wait is staged once below, however many images were decompressed in this loop.
            if (varno5_feature(row, HW_FEATURE_BLT_ENGINE) != 0)
                bltSync = true;
            continue;
        }
        // The two arrays mirror each other: the slot names the unit and the unit names the slot.
        // trackUnit relies on this when it gives a slot back.
        c->tsSlotOwner[slot] = static_cast<int32_t>(t);
        c->texTsSlot[t] = slot;
        c->tsSlotDirty |= 1u << slot;
    }
    /* In tile-status mode an imported image's buffer object holds the
     * current compression mode and clear value: the slots about to be
     * programmed take them from there. */
    if (dev->tileStatus != 0)
        for (uint32_t k = 0; k < VARNO5_TX_TS_SLOTS; ++k)
            if ((c->tsSlotDirty >> k & 1u) != 0)
                refreshFromBufferObject(slotView(c, k));
    /* Programming; the clear values are recorded for submission. */
    std::vector<__vkClearValueFixup> records;
    // The callback also runs with w->p NULL to count words, so it must produce the same words in
    // either pass and change no state while counting.
    const VkResult r = varno5_stage(cb, [&](varno5_words *w) {
        // This comes before the early return below, because a decompression needs its wait even
        // when no slot changed.
        if (bltSync) {
            varno5_load(w, HW_BLT_LOCK, 1);
            varno5_semaStall(w, VARNO5_TOKEN_FE_BLT);
            varno5_load(w, HW_BLT_LOCK, 0);
        }
        // The mask is 0xFF for eight slots.
        if ((c->tsSlotDirty & ((1u << VARNO5_TX_TS_SLOTS) - 1u)) == 0)
            return;
        // Waits for the pixel engine before slot registers change, since earlier draws may still
        // be using their present values.
        varno5_semaStall(w, VARNO5_TOKEN_FE_PE);
        for (uint32_t k = 0; k < VARNO5_TX_TS_SLOTS; ++k) {
            if ((c->tsSlotDirty >> k & 1u) == 0)
                continue;
            const int32_t owner = c->tsSlotOwner[k];
            const __vkImageView *view = slotView(c, k);
            const __vkImage *img = view != nullptr
                                       ? __vk_FromHandle<const __vkImage>(view->createInfo.image)
                                       : nullptr;
            const __vkTileStatus *ts = img != nullptr ? img->tileStatus : nullptr;
            // Covers a free slot as well as an owner whose image has no tile status or no memory
            // bound.
            if (ts == nullptr || img->memory == nullptr) {
                varno5_load(w, HW_PE_TX_TS_CONTROL + k, 0);
                varno5_load(w, HW_PE_TX_TS_ADDRESS + k, 0);
                varno5_load(w, HW_PE_TX_TS_VALUE_LOW + k, 0);
                varno5_load(w, HW_PE_TX_TS_VALUE_HIGH + k, VARNO5_TX_TS_FREE_LOW);
                varno5_load(w, HW_PE_TX_TS_SURFACE + k, VARNO5_TX_TS_FREE_HIGH);
                continue;
            }
            const VkImageSubresourceRange &range = view->createInfo.subresourceRange;
            const uint32_t level = std::min(range.baseMipLevel, ts->levelCount - 1u);
            const uint32_t layer = std::min(range.baseArrayLayer, ts->layerCount - 1u);
            // The same clamps and index as in refreshFromBufferObject, so the clear value
            // refreshed there is the one programmed here.
            const __vkTileStatusEntry &e = ts->entries[layer + level * ts->layerCount];
            const uint32_t mode = img->compressionOption;
            const uint32_t parts = std::max<uint32_t>(1u, img->formatInfo.words[__VK_FI_PARTS]);
            const bool msaa =
                img->sampleCount > 1 && (varno5_feature(row, HW_FEATURE_MSAA_TS_COMPRESS) != 0 ||
                                         varno5_feature(row, HW_FEATURE_MSAA_TS_COMPRESS_ALT) != 0);
            // Both this word and the slot's control word are remembered, because the clear-value
            // record below refers to them too.
            uint32_t *const controlWord = valueWord(w);
            // Mode 2 clears the uncompressed bit and sets the mode-2 bit; any other mode does the
            // reverse. The register belongs to the unit, and the slot number k links the unit to
            // the slot registers that follow.
            varno5_load(w, c->texTsRegister[owner],
                        hw_sh_tx_ts_select_uncompressed(mode == 2 ? 0u : 1u) |
                            hw_sh_tx_ts_select_slot(k) | hw_sh_tx_ts_select_enable(1) |
                            hw_sh_tx_ts_select_mode2(mode == 2 ? 1u : 0u));
            uint32_t *const configWord = valueWord(w);
            varno5_load(
                w, HW_PE_TX_TS_CONTROL + k,
                hw_pe_tx_ts_control_bits_13_11(HW_PE_TX_TS_CONTROL_BITS_13_11_LOADED) |
                    hw_pe_tx_ts_control_source(ts->bufferObject == nullptr
                                                   ? HW_PE_TX_TS_CONTROL_SOURCE_MEMORY
                                                   : HW_PE_TX_TS_CONTROL_SOURCE_BUFFER_OBJECT) |
                    hw_pe_tx_ts_control_msaa(msaa ? 1u : 0u) |
                    hw_pe_tx_ts_control_odd_bits(img->formatInfo.words[__VK_FI_BITS] / parts) |
                    hw_pe_tx_ts_control_mode2(mode == 2 ? 1u : 0u) |
                    hw_pe_tx_ts_control_ts_format(static_cast<uint32_t>(ts->compressionFormat)));
            varno5_load(w, HW_PE_TX_TS_ADDRESS + k, e.gpuAddress);
            const __vkImageLevel &lv =
                img->levels[std::min(range.baseMipLevel, img->createInfo.mipLevels - 1u)];
            // With memory at 0x10000, a bind offset of 0x1000, a level offset of 0x4000 and slices
            // of 0x800, layer 2 starts at 0x16000. The registers take 32-bit addresses.
            const uint32_t surface =
                static_cast<uint32_t>(img->memory->gpuAddress + img->bindOffset + lv.levelOffset +
                                      lv.sliceSize * range.baseArrayLayer);
            varno5_load(w, HW_PE_TX_TS_SURFACE + k, surface);
            if (dev->tileStatus != 0) {
                // Read atomically to match the store in refreshFromBufferObject, which another
                // command buffer may be doing on the same image.
                const uint32_t low = __atomic_load_n(&e.fastClearValue[0], __ATOMIC_RELAXED);
                const uint32_t high = e.fastClearValue[1];
                uint32_t *const lowWord = valueWord(w);
                varno5_load(w, HW_PE_TX_TS_VALUE_LOW + k, low);
                uint32_t *const highWord = valueWord(w);
                varno5_load(w, HW_PE_TX_TS_VALUE_HIGH + k, high);
                // Records are collected in the writing pass only; the counting pass has no word
                // addresses and would add each slot a second time.
                if (w->p != nullptr) {
                    __vkClearValueFixup f{};
                    f.value[0] = low;
                    f.value[1] = high;
                    f.location[0] = lowWord;
                    f.location[1] = highWord;
                    f.reg[0] = HW_PE_TX_TS_VALUE_LOW + k;
                    f.reg[1] = HW_PE_TX_TS_VALUE_HIGH + k;
                    f.kind = kClearValueColor;
                    // The surface address identifies the record, so it has to equal the value
                    // loaded into the slot's surface register.
                    f.key = surface;
                    // Images with a buffer object get mode 0 and others mode 3; the mode3 fields
                    // are filled in either way.
                    f.mode = ts->bufferObject != nullptr ? 0u : 3u;
                    f.mode3Location[0] = configWord;
                    f.mode3Location[1] = controlWord;
                    f.mode3Reg[0] = HW_PE_TX_TS_CONTROL + k;
                    f.mode3Reg[1] = c->texTsRegister[owner];
                    records.push_back(f);
                }
            }
        }
    });
    if (r != VK_SUCCESS)
        return r;
    // Queued after staging has succeeded, because the records point into the staged words.
    const VkResult q =
        varno5_queueClearValueRecords(cb, records.data(), static_cast<uint32_t>(records.size()));
    if (q != VK_SUCCESS)
        return q;
    // Cleared last, once the words are staged and their records queued; clearing earlier would
    // lose the changes on a failure.
    c->tsSlotDirty = 0;
    c->texTsPending = 0;
    return VK_SUCCESS;
}

uint32_t varno5_samplerBank(const __vkCommandBuffer *cb, uint32_t stageFlag) {
    const __vkDevice *dev = cb->device;
    // A device without a physical device counts as not unified, and the stage flag then picks the
    // bank.
    const bool unified = varno5_feature(dev->row3d, HW_FEATURE_PROGRAM_LIMITS) != 0 &&
                         dev->physicalDevice != nullptr && dev->physicalDevice->unifiedSampler != 0;
    return unified ? 0u : (stageFlag != 0 ? 1u : 0u);
}

uint32_t varno5_viewLodMin(const __vkImageView *view, const HwSampler *sampler, float *out) {
    const __vkImage *img =
        view != nullptr ? __vk_FromHandle<const __vkImage>(view->createInfo.image) : nullptr;
    // *out is left untouched when 0 is returned, so callers must test the result before using it.
    if (img == nullptr || view->minLodSet == 0)
        return 0;
    float minLod = view->minLod;
    if (sampler != nullptr && sampler->minLod > minLod)
        minLod = sampler->minLod;
    // The cap is the last level counted from the view's base: with 10 levels and base level 2 it
    // is 7, so a minimum of 8.5 becomes 7.0. The cap uses the image's levels, not the view's level
    // count.
    const float cap = static_cast<float>(img->createInfo.mipLevels) -
                      static_cast<float>(view->createInfo.subresourceRange.baseMipLevel) - 1.0f;
    *out = std::max(0.0f, std::min(minLod, cap));
    return 1;
}

VkResult varno5_samplerStates(__vkCommandBuffer *cb, uint32_t **cursor, __vkImageView *view,
                              uint32_t bank, HwTxDesc *tx, const HwSampler *sampler,
                              VkBorderColor border, uint32_t unit, uint32_t) {
    // Registers of one role span 0x80 units, so a larger number would land in the registers of
    // another role.
    if (unit >= VARNO5_TX_BANK_UNITS)
        return VK_ERROR_INITIALIZATION_FAILED;
    __vkDevice *dev = cb->device;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    // The argument is a stage flag up to here and a bank index afterwards; the register table and
    // trackUnit both need the index.
    bank = varno5_samplerBank(cb, bank);
    const varno5_txBankRegs &regs = varno5_txBanks[bank];
    __vkImage *img = view != nullptr ? __vk_FromHandle<__vkImage>(view->createInfo.image) : nullptr;
    const uint32_t viewFormat =
        view != nullptr ? static_cast<uint32_t>(view->createInfo.format) : 0u;
    varno5_words words{*cursor, 0};
    varno5_words *w = &words;
    VkResult result = VK_SUCCESS;

    uint32_t control = sampler != nullptr ? sampler->control : 0u;
    // For a 1D array view, clamp-to-border in V is replaced by address code 0; other V modes stay
    // as the sampler has them.
    if (view != nullptr && view->createInfo.viewType == VK_IMAGE_VIEW_TYPE_1D_ARRAY &&
        hw_sh_tx_control_address_v_get(control) == kAddressClampBorder)
        control &= ~HW_SH_TX_CONTROL_ADDRESS_V__MASK;

    // Without the border colour table, and for the 32-bit four-component formats 107 to 109 on any
    // chip, the border colour comes from the descriptor block, which then exists once per border
    // colour.
    const bool variants = varno5_feature(row, HW_FEATURE_BORDER_COLOR_TABLE) == 0 ||
                          (viewFormat >= 107u && viewFormat <= 109u);
    uint32_t borderWord = sampler != nullptr ? sampler->border : 0u;
    if (variants)
        borderWord =
            (borderWord & ~HW_SH_TX_BORDER_MODE__MASK) | hw_sh_tx_border_mode(kBorderCarried);

    /* Tile status: sampled with it, or resolved into plain samples first. */
    uint32_t tsSampling = 0;
    if (img != nullptr && img->tileStatus != nullptr && img->tileStatusDisabled == 0) {
        const VkImageSubresourceRange &range = view->createInfo.subresourceRange;
        /* Units past the ones whose tile-status slots are tracked sample
         * plain memory. */
        if (samplesWithTileStatus(dev, img, range) && unit < VARNO5_TEXTURE_UNITS) {
            tsSampling = 1;
        } else {
            // A failure here is kept in result and returned at the end, so the unit's registers
            // are still written.
            result = varno5_decompressTileStatus(cb, img, &range);
            // The decompression may run on the blit engine, so the front end waits for it before
            // later commands sample the image.
            if (varno5_feature(row, HW_FEATURE_BLT_ENGINE) != 0) {
                varno5_load(w, HW_BLT_LOCK, 1);
                if (varno5_feature(row, HW_FEATURE_BLT_MULTI_CORE) != 0 &&
                    dev->chipModule != nullptr)
                    varno5_load(w, HW_BLT_CORE_MASK, dev->chipModule->coreMask);
                varno5_semaStall(w, VARNO5_TOKEN_FE_BLT);
                varno5_load(w, HW_BLT_LOCK, 0);
            }
        }
    }
    if (tx != nullptr)
        tx->tsSampling = tsSampling;
    // Called for plain views too, since that is how a unit gives back the slot it held for its
    // previous view.
    trackUnit(cb->chip, bank, unit, view, tsSampling);

    /* Formats the unit cannot filter linearly are sampled nearest. */
    if (view != nullptr && img != nullptr) {
        const __vkFormatInfo *fi =
            __vki_PhysicalDeviceFormatInfo(dev->physicalDevice, view->createInfo.format);
        // The features are those of the view's format, which may differ from the image's, under
        // the image's tiling.
        const uint32_t features = img->createInfo.tiling == VK_IMAGE_TILING_LINEAR
                                      ? fi->words[__VK_FI_LINEAR]
                                      : fi->words[__VK_FI_OPTIMAL];
        if ((features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) == 0)
            control = (control & ~(HW_SH_TX_CONTROL_MIN__MASK | HW_SH_TX_CONTROL_MIP__MASK |
                                   HW_SH_TX_CONTROL_MAG__MASK)) |
                      hw_sh_tx_control_min(kFilterNearest) | hw_sh_tx_control_mip(kFilterNearest) |
                      hw_sh_tx_control_mag(kFilterNearest);
    }

    /* LOD range, with the view's minimum LOD. */
    uint32_t lodRange = sampler != nullptr ? sampler->lodRange : 0u;
    float least = 0.0f;
    // Only the minimum field is replaced; the rest of the sampler's range word is kept.
    if (varno5_viewLodMin(view, sampler, &least) != 0)
        lodRange = (lodRange & ~HW_SH_TX_LOD_MIN__MASK) | hw_sh_tx_lod_min(varno5_lodFixed(least));

    const uint32_t anisotropy = sampler != nullptr ? sampler->anisotropy : 0u;
    const bool cube = tx != nullptr && tx->cube != 0;
    /* The pipeline of the work being recorded: compute during dispatch
     * validation, else graphics. */
    const __vkPipeline *bound = cb->lastWork == 1 ? cb->computePipeline : cb->graphicsPipeline;
    const bool switchedOff = bound == nullptr || bound->chipPipeline == nullptr ||
                             bound->chipPipeline->linearLevelSwitch == 0;
    // Each condition has to hold: the descriptor asks for it, the chip lacks the feature that
    // makes it unnecessary, the bound pipeline does not have its own switch set, and anisotropy is
    // off. A cube passes the last test because its anisotropy is written as 0 below.
    const bool linearLevel = tx != nullptr && tx->linearLevelWa != 0 &&
                             varno5_feature(row, HW_FEATURE_NO_LINEAR_LEVEL_WA) == 0 &&
                             switchedOff && (anisotropy == 0 || cube);
    const uint32_t stencil = tx != nullptr ? tx->stencilView : 0u;
    const uint32_t srgb = tx != nullptr ? tx->srgb : 0u;
    const uint32_t base = tx != nullptr ? memoryAddress(tx->memory) : 0u;
    varno5_load(w, regs.control + unit,
                control | hw_sh_tx_control_stencil(stencil) |
                    hw_sh_tx_control_linear_level(linearLevel));
    varno5_load(w, regs.border + unit, borderWord | hw_sh_tx_border_srgb(srgb));
    varno5_load(w, regs.lodRange + unit, lodRange);
    varno5_load(w, regs.lodBias + unit, sampler != nullptr ? sampler->lodBias : 0u);
    varno5_load(w, regs.anisotropy + unit, cube ? 0u : anisotropy);
    // With variants, border colour 2 selects the block two VARNO5_TX_BLOCK_BYTES past the base;
    // otherwise the base block serves each border colour.
    varno5_load(w, regs.address + unit,
                base + (variants ? static_cast<uint32_t>(border) * VARNO5_TX_BLOCK_BYTES : 0u));
    varno5_load(w, regs.extra + unit, 0);
    // Written after the unit's other registers, so the entry it names is already complete.
    varno5_load(w, regs.load, hw_sh_desc_flush_entry(unit) | kLoadOne);
    *cursor += words.n;
    return result;
}

// The words and cursor are handled as in varno5_samplerStates; an error does not undo them.
void varno5_helper_setSamplerStates(__vkCommandBuffer *cb, uint32_t **cursor, __vkImageView *view,
                                    uint32_t bank, HwTxDesc *tx, const HwSampler *sampler,
                                    VkBorderColor border, uint32_t unit, uint32_t textureControl) {
    const VkResult r =
        varno5_samplerStates(cb, cursor, view, bank, tx, sampler, border, unit, textureControl);
    if (r != VK_SUCCESS)
        __vki_CmdRecordError(cb, r);
}

VkResult varno5_registerTextureExt(__vkCommandBuffer *cb, uint32_t **cursor, uint32_t bank,
                                   const __vkImageView *view, const HwTxDesc *tx,
                                   const HwSampler *sampler, uint32_t index) {
    const bool withSampler = sampler != nullptr && sampler->descriptorMemory != VK_NULL_HANDLE;
    // The sampler table is the smaller one: index 100 is accepted for a texture alone but refused
    // when a sampler block comes with it. The check precedes any change to the tables or the
    // cursor.
    if (tx == nullptr || index >= VARNO5_TEX_DESC_ENTRIES ||
        (withSampler && index >= VARNO5_SAMPLER_DESC_USABLE))
        return VK_ERROR_INITIALIZATION_FAILED;
    VkDeviceMemory samplerMemory = withSampler ? sampler->descriptorMemory : VK_NULL_HANDLE;
    float least = 0.0f;
    if (withSampler && varno5_viewLodMin(view, sampler, &least) != 0) {
        /* The sampler block holds the sampler's own minimum: a view with a
         * minimum of its own samples through a copy with the larger one,
         * which the command buffer keeps while its work may run. */
        const auto *own = __vk_FromHandle<const __vkDeviceMemory>(sampler->descriptorMemory);
        __vkBuffer *buffer = nullptr;
        VkDeviceMemory copy = VK_NULL_HANDLE;
        // The copy is made by the CPU, so the sampler's own block has to be mapped.
        const VkResult made =
            own->cpuPointer != nullptr
                ? varno5_ownedMappedBuffer(cb, VARNO5_SAMPLER_BLOCK_BYTES,
                                           VARNO5_SAMPLER_BLOCK_BYTES, &buffer, &copy)
                : VK_ERROR_MEMORY_MAP_FAILED;
        if (made != VK_SUCCESS)
            return made;
        auto *words = static_cast<uint32_t *>(__vk_FromHandle<__vkDeviceMemory>(copy)->cpuPointer);
        std::memcpy(words, own->cpuPointer, VARNO5_SAMPLER_BLOCK_BYTES);
        // The shared sampler block is not modified, as other views may sample through it; in the
        // copy only the minimum field differs.
        words[HW_SMP_EXT_LOD_INDEX] = (words[HW_SMP_EXT_LOD_INDEX] & ~HW_SMP_EXT_LOD_MIN__MASK) |
                                      hw_smp_ext_lod_min(varno5_lodFixed(least));
        samplerMemory = copy;
    }
    // The texture entry is set first and the sampler entry only if that worked. The cursor moves
    // after both have succeeded.
    VkResult r = varno5_helper_updateTextureDescAddrTempTable(cb, &tx->memory, index);
    if (r == VK_SUCCESS && withSampler)
        r = varno5_helper_updateSamplerDescAddrTempTable(cb, &samplerMemory, index);
    if (r != VK_SUCCESS)
        return r;
    varno5_words words{*cursor, 0};
    varno5_load(&words, varno5_txBanks[varno5_samplerBank(cb, bank)].extra + index, 0);
    *cursor += words.n;
    return VK_SUCCESS;
}
