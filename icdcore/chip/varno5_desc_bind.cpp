/* Draw-time descriptor binding. */
#include "varno5_desc_bind.h"

#include <sched.h>

#include <algorithm>
#include <cstring>

#include "gpu_hw.h"
#include "varno5_blt.h"
#include "varno5_chip.h"
#include "varno5_tex_older.h"
#include "varno5_cmdbuf.h"
#include "varno5_descriptor.h"
#include "varno5_dispatch.h"
#include "varno5_pipeline.h"
#include "varno5_render_target.h"
#include "varno5_sampler_state.h"
#include "varno5_view.h"
#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_cmd_state.h"
#include "vk_command_buffer.h"
#include "vk_descriptor.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"
#include "vk_sampler.h"
#include "vk_tile_status.h"
#include "vk_view.h"

namespace {

constexpr uint32_t kFiller = HW_FILLER;
constexpr uint32_t kGraphicsStages = 0x1Fu;
constexpr uint32_t kComputeStage = 0x20u;
constexpr uint32_t kFragmentSlot = 4u;
constexpr uint32_t kComputeSlot = 5u;
/* Entry flag: a D16 view read through a temporary descriptor whose red
 * swizzle is R. */
constexpr uint32_t kEntryD16AsRed = 0x400u;
/* Cache masks of the first-use bits 0 to 4: the pixel engine's and the
 * texture caches; the shader caches; depth; colour; depth with its tile
 * status. */
constexpr uint32_t kFirstUseMasks[5] = {
    VARNO5_FLUSH_PIXEL_ENGINE | HW_CACHE_MASK_TEXTURE__MASK | HW_CACHE_MASK_TEXTURE_ALT__MASK,
    HW_CACHE_MASK_SHADER__MASK, HW_CACHE_MASK_DEPTH__MASK, HW_CACHE_MASK_COLOR__MASK,
    HW_CACHE_MASK_TILE_STATUS__MASK | HW_CACHE_MASK_DEPTH__MASK};
/* Chip words of an image: flags, then the last sampling command buffer. */
constexpr uint32_t kImageFlagsWord = 0;
constexpr uint32_t kImageSamplerWord = 2;

/* The program in use for the pipeline: the variant the command buffer
 * selected for it, else the pipeline's own; and its linked program. */
const varno5_tscprogram_instance *programOf(const __vkCommandBuffer *cb,
                                            const __vkPipeline *pipeline) {
    if (pipeline == nullptr || pipeline->chipPipeline == nullptr)
        return nullptr;
    const uint32_t bindPoint = pipeline->kind == __VK_PIPELINE_KIND_COMPUTE ? 1u : 0u;
    const auto *selected =
        cb != nullptr && cb->chip != nullptr
            ? static_cast<const varno5_tscprogram_instance *>(cb->chip->boundProgram[bindPoint])
            : nullptr;
    return selected != nullptr ? selected : pipeline->chipPipeline->currentProgram;
}

const tscLINKED_PROGRAM *linkedOf(const __vkCommandBuffer *cb, const __vkPipeline *pipeline) {
    const varno5_tscprogram_instance *p = programOf(cb, pipeline);
    return p != nullptr ? static_cast<const tscLINKED_PROGRAM *>(p->pep.entries) : nullptr;
}

/* The entry of a binding and kind, or NULL: a binding the program has no
 * entry for is not read by it and is skipped. */
const tscRESOURCE_ENTRY *findEntry(const tscPROGRAM_RESOURCES &r, uint32_t set, uint32_t binding,
                                   uint32_t kind) {
    const uint32_t n = std::min(r.entryCount, TSC_RES_MAX_ENTRIES);
    for (uint32_t i = 0; i < n; ++i)
        if (r.entries[i].set == set && r.entries[i].binding == binding && r.entries[i].kind == kind)
            return &r.entries[i];
    return nullptr;
}

uint32_t registerOf(const tscPROGRAM_RESOURCES &r, uint32_t stage, const tscUNIFORM_RECORD &u,
                    uint32_t element) {
    return r.constantBase[stage] / 4u + u.baseIndex * 4u + u.registerBase + 4u * element;
}

uint32_t memoryAddress(const __vkDeviceMemory *m) {
    return m != nullptr ? m->gpuAddress : 0u;
}

/* One buffer descriptor as the program reads it. */
struct BufferRange {
    const __vkDeviceMemory *memory;
    uint64_t offset; /* bytes into the memory */
    uint64_t range;  /* bytes */
};

bool bufferRange(const __vkDescriptorResource &res, uint32_t dynamicOffset, BufferRange *out) {
    if (res.kind != __VK_DESCRIPTOR_KIND_BUFFER || res.object == nullptr)
        return false;
    const auto *b = static_cast<const __vkBuffer *>(res.object);
    if (b->memory == nullptr)
        return false;
    const uint64_t offset = res.u.buffer.offset + dynamicOffset;
    const uint64_t size = b->createInfo.size;
    uint64_t range = res.u.buffer.range == VK_WHOLE_SIZE ? (size > offset ? size - offset : 0)
                                                         : res.u.buffer.range;
    *out = BufferRange{b->memory, b->memoryOffset + offset, range};
    return true;
}

/* The address words: {address}, or {address, address, last byte} under
 * the device's address limit or a bounds-checked stage; then the element
 * count when asked. */
void addressWords(varno5_words *w, uint32_t reg, const BufferRange &b, bool bounds,
                  const tscRESOURCE_ENTRY *countOf) {
    const uint32_t address = memoryAddress(b.memory) + static_cast<uint32_t>(b.offset);
    uint32_t values[4] = {address, address, address + static_cast<uint32_t>(b.range) - 1u, 0};
    uint32_t n = bounds ? 3u : 1u;
    if (countOf != nullptr) {
        const uint64_t body = b.range > countOf->fixedSize ? b.range - countOf->fixedSize : 0;
        values[n++] =
            countOf->arrayStride != 0 ? static_cast<uint32_t>(body / countOf->arrayStride) : 0u;
    }
    varno5_loadRun(w, reg, values, n);
}

/* Words of addressWords: one load of at most four registers. */
constexpr uint32_t kAddressWordsMax = 6;

bool boundsChecked(const __vkDevice *dev, const tscPROGRAM_RESOURCES &r, uint32_t stage) {
    return dev->addressLimit != 0 || (r.boundsCheckedStages >> stage & 1u) != 0;
}

/* Runs emit at the staged count with room for `max` words (emit returns
 * the words it wrote); for emitters with side effects, which cannot run a
 * counting pass first. */
template <typename Emit> VkResult stageOnce(__vkCommandBuffer *cb, uint32_t max, Emit emit) {
    if (varno5_stageRoom(cb) < max)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    varno5_words out = varno5_stageCursor(cb);
    uint32_t *cursor = out.p;
    const VkResult r = emit(&cursor);
    varno5_stageCommit(cb, static_cast<uint32_t>(cursor - out.p));
    return r;
}

/* One texture unit: the unit's words on the classic layout, the address
 * table registration on the Ext layout. */
VkResult programUnit(__vkCommandBuffer *cb, bool ext, __vkImageView *view, uint32_t stageFlag,
                     HwTxDesc *tx, const HwSampler *sampler, VkBorderColor border, uint32_t unit) {
    return stageOnce(cb, VARNO5_SAMPLER_STATE_MAX_WORDS, [&](uint32_t **c) {
        if (ext)
            return varno5_registerTextureExt(cb, c, stageFlag, view, tx, sampler, unit);
        /* The older generations load the unit's registers through their
         * own writer, which keeps a failure as the recording error. */
        const varno5_chipModule *m = cb->device->chipModule;
        if (m != nullptr && m->helpers.setSamplerStates != varno5_helper_setSamplerStates) {
            m->helpers.setSamplerStates(cb, c, view, stageFlag, tx, sampler, border, unit, 0);
            return VK_SUCCESS;
        }
        return varno5_samplerStates(cb, c, view, stageFlag, tx, sampler, border, unit, 0);
    });
}

void markImageSampled(__vkCommandBuffer *cb, __vkImage *img) {
    if (img == nullptr)
        return;
    const uint32_t before = __atomic_fetch_and(
        &img->chipBlock[kImageFlagsWord], ~VARNO5_IMAGE_RENDERED_AFTER_SAMPLED, __ATOMIC_ACQ_REL);
    if ((before & VARNO5_IMAGE_RENDERED_AFTER_SAMPLED) != 0)
        cb->chip->textureFlushPending |= VARNO5_FIRST_USE_SAMPLED;
    const uint64_t self = reinterpret_cast<uintptr_t>(cb);
    __atomic_store_n(&img->chipBlock[kImageSamplerWord], static_cast<uint32_t>(self),
                     __ATOMIC_RELAXED);
    __atomic_store_n(&img->chipBlock[kImageSamplerWord + 1], static_cast<uint32_t>(self >> 32),
                     __ATOMIC_RELAXED);
}

/* First use of a view (bit: sampled or storage): the first command buffer
 * that uses it, whichever, flushes the caches once. */
void markFirstUse(__vkCommandBuffer *cb, __vkImageView *view, uint32_t bit) {
    auto *rec = static_cast<varno5_imageView *>(view->chipPart);
    if (rec != nullptr) {
        const uint32_t before = __atomic_fetch_or(&rec->firstUse, bit, __ATOMIC_ACQ_REL);
        if ((before & bit) == 0)
            cb->chip->textureFlushPending |= bit;
    }
    if (bit == VARNO5_FIRST_USE_SAMPLED)
        markImageSampled(cb, __vk_FromHandle<__vkImage>(view->createInfo.image));
}

struct Walk {
    __vkCommandBuffer *cb;
    __vkDevice *dev;
    const tscPROGRAM_RESOURCES &r;
    bool ext; /* descriptors reached through the address tables */
    const __vkDescriptorState *state;
    /* Per texture pair, the stages already written in this walk. */
    uint32_t *written;
};

const __vkSampler *samplerOf(const __vkDescriptorSetLayoutBinding &b,
                             const __vkDescriptorSampler *records, uint32_t k) {
    VkSampler s = records != nullptr ? records[k].sampler : VK_NULL_HANDLE;
    if (s == VK_NULL_HANDLE && b.immutableSamplers != nullptr)
        s = b.immutableSamplers[k];
    return __vk_FromHandle<const __vkSampler>(s);
}

/* Where one texture of one stage goes: its slot (relative to the stage's
 * sampler base), the second part's slot, the entry flags and the entry
 * whose derived records describe it (NULL: none). */
struct TextureSlot {
    uint32_t slot;
    uint32_t pairedSlot;
    uint32_t flags;
    const tscRESOURCE_ENTRY *derived;
};

/* programTexture's answer when a binding's remaining elements are
 * skipped (the red-swizzled D16 descriptor could not be built). */
constexpr VkResult kSkipBinding = VK_INCOMPLETE;

constexpr uint32_t kRedDepthNone = 0, kRedDepthBuilding = 1, kRedDepthBuilt = 2,
                   kRedDepthFailed = 3;

/* The descriptors of a D16_UNORM view with its red component swizzle
 * taken as R (the view itself unchanged), built once by the converter of
 * the layout in use (ext) into the view record and kept with it; NULL when the
 * converter fails. Command buffers on several threads may ask at once:
 * one builds, the others wait for its answer. */
HwTxDesc *redDepthDescriptors(__vkDevice *dev, bool ext, const __vkImageView *view,
                              varno5_imageView *rec) {
    uint32_t state = __atomic_load_n(&rec->redDepthState, __ATOMIC_ACQUIRE);
    while (state == kRedDepthNone || state == kRedDepthBuilding) {
        if (state == kRedDepthNone &&
            __atomic_compare_exchange_n(&rec->redDepthState, &state, kRedDepthBuilding, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            __vkImageView red = *view;
            red.createInfo.components.r = VK_COMPONENT_SWIZZLE_R;
            const VkResult r =
                dev->chipModule != nullptr
                    ? dev->chipModule->helpers.convertHwTxDesc(dev, &red, nullptr, rec->tx2)
                : ext ? varno5_helper_convertHwTxDescExt(dev, &red, nullptr, rec->tx2)
                      : varno5_helper_convertHwTxDesc(dev, &red, nullptr, rec->tx2);
            const bool built = r == VK_SUCCESS;
            state = built ? kRedDepthBuilt : kRedDepthFailed;
            __atomic_store_n(&rec->redDepthState, state, __ATOMIC_RELEASE);
            break;
        }
        if (state == kRedDepthBuilding) {
            sched_yield();
            state = __atomic_load_n(&rec->redDepthState, __ATOMIC_ACQUIRE);
        }
    }
    return state == kRedDepthBuilt ? rec->tx2 : nullptr;
}

/* One texture of one stage: unit words (or the Ext registration), first
 * use and derived information for array element k. */
VkResult programTexture(const Walk &wk, uint32_t stage, const TextureSlot &at, uint32_t k,
                        __vkImageView *view, const __vkSampler *sampler) {
    auto *rec = static_cast<varno5_imageView *>(view->chipPart);
    if (rec == nullptr || !varno5_txMade(&rec->tx[0]))
        return VK_SUCCESS;
    HwTxDesc *txs = rec->tx;
    if ((at.flags & kEntryD16AsRed) != 0 && view->createInfo.format == VK_FORMAT_D16_UNORM &&
        (txs = redDepthDescriptors(wk.dev, wk.ext, view, rec)) == nullptr)
        return kSkipBinding;
    const uint32_t stageFlag = stage == kFragmentSlot || stage == kComputeSlot ? 1u : 0u;
    const auto *hs =
        sampler != nullptr ? static_cast<const HwSampler *>(sampler->chipData) : nullptr;
    const VkBorderColor border = sampler != nullptr ? sampler->createInfo.borderColor
                                                    : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    /* The older generations' descriptors live in unit registers, not in a
     * descriptor block: a part is made when either holds it. */
    const uint32_t parts = varno5_txMade(&txs[1]) && at.pairedSlot != TSC_RES_NO_SLOT ? 2u : 1u;
    for (uint32_t part = 0; part < parts; ++part) {
        const uint32_t unit = (part == 0 ? at.slot : at.pairedSlot) + wk.r.samplerBase[stage];
        HwTxDesc *tx = &txs[part];
        const VkResult res = programUnit(wk.cb, wk.ext, view, stageFlag, tx, hs, border, unit);
        if (res != VK_SUCCESS)
            return res;
    }
    markFirstUse(wk.cb, view, VARNO5_FIRST_USE_SAMPLED);
    if (at.derived == nullptr)
        return VK_SUCCESS;
    const VkSamplerCreateInfo *sci = sampler != nullptr ? &sampler->createInfo : nullptr;
    return varno5_stage(wk.cb, [&](varno5_words *w) {
        varno5_helper_setSamplerDerivedInfo(w, &wk.r, sci, view, stage, k, at.derived);
    });
}

/* The records of binding `number` of a bound set: its layout binding and
 * its resource and sampler records; false when the set or binding is
 * missing. */
struct BindingRecords {
    const __vkDescriptorSetLayoutBinding *binding;
    const __vkDescriptorResource *res;
    const __vkDescriptorSampler *smp;
};

bool recordsOf(const __vkDescriptorSet *set, uint32_t number, BindingRecords *out) {
    if (set == nullptr || set->layout == nullptr)
        return false;
    for (uint32_t i = 0; i < set->layout->bindingCount; ++i) {
        const __vkDescriptorSetLayoutBinding &b = set->layout->bindings[i];
        if (b.binding != number)
            continue;
        out->binding = &b;
        out->res = reinterpret_cast<const __vkDescriptorResource *>(
            reinterpret_cast<const uint8_t *>(set->resources) + b.offset.x);
        out->smp = set->samplers != nullptr
                       ? reinterpret_cast<const __vkDescriptorSampler *>(
                             reinterpret_cast<const uint8_t *>(set->samplers) + b.offset.y)
                       : nullptr;
        return true;
    }
    return false;
}

/* Separate samplers (type 0) and sampled images (type 2): every texture
 * pair of the program that uses binding (set s, binding b) and is not yet
 * written for a stage in this walk programs each combination of its
 * sampler and image elements, with the paired binding found in its own
 * (bound) set. */
VkResult texturePairs(const Walk &wk, uint32_t s, const __vkDescriptorSetLayoutBinding &b,
                      bool samplerSide) {
    const uint32_t n = std::min(wk.r.pairCount, TSC_RES_MAX_PAIRS);
    for (uint32_t q = 0; q < n; ++q) {
        const tscTEXTURE_PAIR &pair = wk.r.pairs[q];
        const bool uses = samplerSide ? pair.samplerSet == s && pair.samplerBinding == b.binding
                                      : pair.imageSet == s && pair.imageBinding == b.binding;
        if (!uses || pair.imageSet >= __VK_MAX_BOUND_SETS || pair.samplerSet >= __VK_MAX_BOUND_SETS)
            continue;
        BindingRecords image{}, sampler{};
        if (!recordsOf(wk.state->sets[pair.imageSet], pair.imageBinding, &image) ||
            !recordsOf(wk.state->sets[pair.samplerSet], pair.samplerBinding, &sampler))
            continue;
        const uint32_t images = std::min(pair.imageCount, image.binding->descriptorCount);
        const uint32_t samplers = std::min(pair.samplerCount, sampler.binding->descriptorCount);
        for (uint32_t stage = 0; stage < TSC_STAGE_SLOTS; ++stage) {
            if ((pair.stageMask >> stage & 1u) == 0 || (wk.written[q] >> stage & 1u) != 0)
                continue;
            for (uint32_t si = 0; si < samplers; ++si) {
                const __vkSampler *smp =
                    samplerOf(*sampler.binding, sampler.smp, pair.samplerFirst + si);
                for (uint32_t ii = 0; ii < images; ++ii) {
                    const __vkDescriptorResource &r = image.res[pair.imageFirst + ii];
                    if (r.kind != __VK_DESCRIPTOR_KIND_IMAGE || r.object == nullptr)
                        continue;
                    const TextureSlot at{pair.slot[stage] + si * pair.imageCount + ii,
                                         TSC_RES_NO_SLOT, 0, nullptr};
                    const VkResult res = programTexture(
                        wk, stage, at, ii, static_cast<__vkImageView *>(r.object), smp);
                    if (res != VK_SUCCESS)
                        return res;
                }
            }
            wk.written[q] |= 1u << stage;
        }
    }
    return VK_SUCCESS;
}

/* Combined image samplers. */
VkResult combined(const Walk &wk, const __vkDescriptorSetLayoutBinding &b,
                  const tscRESOURCE_ENTRY &e, const __vkDescriptorResource *res,
                  const __vkDescriptorSampler *samplers) {
    for (uint32_t stage = 0; stage < TSC_STAGE_SLOTS; ++stage) {
        if ((e.stageMask >> stage & 1u) == 0 || e.samplerSlot[stage] == TSC_RES_NO_SLOT)
            continue;
        for (uint32_t k = 0; k < b.descriptorCount; ++k) {
            if (res[k].kind != __VK_DESCRIPTOR_KIND_IMAGE || res[k].object == nullptr)
                continue;
            const TextureSlot at{e.samplerSlot[stage] + k,
                                 e.pairedSlot[stage] != TSC_RES_NO_SLOT ? e.pairedSlot[stage] + k
                                                                        : TSC_RES_NO_SLOT,
                                 e.flags, &e};
            const VkResult r =
                programTexture(wk, stage, at, k, static_cast<__vkImageView *>(res[k].object),
                               samplerOf(b, samplers, k));
            if (r == kSkipBinding)
                return VK_SUCCESS;
            if (r != VK_SUCCESS)
                return r;
        }
    }
    return VK_SUCCESS;
}

/* The bytes a copy into constant registers reads: what lies inside both
 * the descriptor's range and the memory; the rest of the rows are 0. */
uint32_t copyableBytes(const BufferRange &b, uint64_t at, uint64_t want) {
    const uint64_t end = std::min<uint64_t>(b.offset + b.range, b.memory->allocatedSize);
    if (at >= end)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(want, end - at)) & ~3u;
}

/* Stages one uniform block's rows [first, first + rows) into constant
 * registers from reg, in loads of at most VARNO5_CONSTANT_LOAD_MAX
 * registers, each recorded for a refresh at submission. */
VkResult copyBlock(const Walk &wk, uint32_t reg, const BufferRange &b, uint32_t rows) {
    varno5_commandBuffer *c = wk.cb->chip;
    const auto *src = static_cast<const uint8_t *>(b.memory->cpuPointer);
    for (uint32_t done = 0; done < rows * 4u;) {
        const uint32_t count = std::min(rows * 4u - done, VARNO5_CONSTANT_LOAD_MAX);
        const uint64_t at = b.offset + 4ull * done;
        const uint32_t bytes = copyableBytes(b, at, 4ull * count);
        if (bytes != 0 && c->constantCopyCount >= VARNO5_MAX_CONSTANT_COPIES)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        const uint32_t first = wk.cb->stagedCount + 1u;
        const VkResult r = varno5_stage(wk.cb, [&](varno5_words *w) {
            varno5_put(w, HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(count) |
                              hw_cmd_load_state_address(reg + done));
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t v = 0;
                if (4u * i + 4u <= bytes && src != nullptr)
                    std::memcpy(&v, src + at + 4u * i, 4);
                varno5_put(w, v);
            }
            if (count % 2u == 0)
                varno5_put(w, kFiller);
        });
        if (r != VK_SUCCESS)
            return r;
        if (bytes != 0)
            c->constantCopies[c->constantCopyCount++] =
                varno5_constantCopy{first, b.memory, at, bytes};
        done += count;
    }
    return VK_SUCCESS;
}

/* Uniform buffers, their dynamic form and inline uniform blocks. */
VkResult uniforms(const Walk &wk, const __vkDescriptorSet *set,
                  const __vkDescriptorSetLayoutBinding &b, const tscRESOURCE_ENTRY &e,
                  const __vkDescriptorResource *res, const uint32_t *dynamicOffsets,
                  uint32_t dynamicBase) {
    const bool inlineBlock = b.descriptorType == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK;
    const uint32_t count = inlineBlock ? 1u : b.descriptorCount;
    for (uint32_t stage = 0; stage < TSC_STAGE_SLOTS; ++stage) {
        const tscUNIFORM_RECORD &u = e.uniform[stage];
        if ((e.stageMask >> stage & 1u) == 0 || u.arraySize == 0)
            continue;
        const uint32_t elements = std::min(count, u.arraySize);
        for (uint32_t k = 0; k < elements; ++k) {
            BufferRange range{};
            if (inlineBlock) {
                const __vkBuffer *ib = nullptr;
                for (uint32_t i = 0; i < set->inlineBufferCount; ++i)
                    if (set->inlineBindings[i] == b.binding)
                        ib = __vk_FromHandle<const __vkBuffer>(set->inlineBuffers[i]);
                if (ib == nullptr || ib->memory == nullptr)
                    continue;
                range = BufferRange{ib->memory, ib->memoryOffset, b.descriptorCount};
            } else {
                const uint32_t d = b.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC &&
                                           dynamicBase + k < __VK_MAX_SET_DYNAMIC_OFFSETS
                                       ? dynamicOffsets[dynamicBase + k]
                                       : 0u;
                if (!bufferRange(res[k], d, &range))
                    continue;
            }
            const uint32_t reg = registerOf(wk.r, stage, u, k);
            const bool bounds = boundsChecked(wk.dev, wk.r, stage);
            VkResult r = varno5_stageAtMost(wk.cb, kAddressWordsMax, [&](varno5_words *w) {
                addressWords(w, reg, range, bounds, nullptr);
            });
            if (r == VK_SUCCESS && e.access == TSC_RES_IN_CONSTANTS && e.blockVec4 != 0) {
                const uint32_t rows = (e.blockVec4 + count - 1u) / count;
                const uint32_t at =
                    u.registerBase + wk.r.constantBase[stage] / 4u + (u.baseIndex + rows * k) * 4u;
                r = copyBlock(wk, at, range, rows);
            }
            if (r != VK_SUCCESS)
                return r;
        }
    }
    return VK_SUCCESS;
}

/* The value one of a format class: integer 1 for the integer classes,
 * else 1.0f. */
uint32_t formatClassOne(uint32_t cls) {
    return cls == __VK_FORMAT_CLASS_UINT || cls == __VK_FORMAT_CLASS_SINT ? 1u : 0x3F800000u;
}

/* Derived records of a storage image or texel buffer, by position / 2:
 * size (image: level width, height, depth, layer count; texel buffer: the
 * element count), the storage format word, bounds (the descriptor's size
 * word split in 16-bit halves, the memory's last byte, 0) and the value
 * one. */
struct StorageDerived {
    uint32_t size[4];
    uint32_t formatWord;
    uint32_t sizeWord;
    uint32_t memoryEnd;
    uint32_t one;
};

void storageDerived(varno5_words *w, const tscPROGRAM_RESOURCES &r, const tscRESOURCE_ENTRY &e,
                    uint32_t stage, uint32_t element, const StorageDerived &d) {
    for (uint32_t pos = 0; pos < TSC_RES_DERIVED; ++pos) {
        const tscUNIFORM_RECORD &rec = e.derived[stage][pos];
        if (rec.arraySize <= element)
            continue;
        uint32_t v[4] = {};
        switch (pos / 2u) {
        case 0:
            std::memcpy(v, d.size, sizeof v);
            break;
        case 1:
            v[0] = d.formatWord;
            break;
        case 2:
            v[0] = d.sizeWord & 0xFFFFu;
            v[1] = d.sizeWord >> 16;
            v[2] = d.memoryEnd;
            break;
        default:
            v[3] = d.one;
            break;
        }
        varno5_loadRun(
            w, rec.registerBase + r.constantBase[stage] / 4u + (rec.baseIndex + element) * 4u, v,
            4);
    }
}

/* Storage buffers (with their dynamic form) and storage images. */
VkResult storage(const Walk &wk, const __vkDescriptorSetLayoutBinding &b,
                 const tscRESOURCE_ENTRY &e, const __vkDescriptorResource *res,
                 const uint32_t *dynamicOffsets, uint32_t dynamicBase) {
    const uint32_t type = b.descriptorType;
    const bool texel = type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER ||
                       type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    for (uint32_t stage = 0; stage < TSC_STAGE_SLOTS; ++stage) {
        const tscUNIFORM_RECORD &u = e.uniform[stage];
        if ((e.stageMask >> stage & 1u) == 0 || u.arraySize == 0)
            continue;
        const uint32_t elements = std::min(b.descriptorCount, u.arraySize);
        for (uint32_t k = 0; k < elements; ++k) {
            const uint32_t reg = registerOf(wk.r, stage, u, k);
            VkResult r = VK_SUCCESS;
            if (texel) {
                /* The buffer view's storage descriptor words, then its
                 * derived records: element count, format, bounds, one. */
                if (res[k].kind != __VK_DESCRIPTOR_KIND_TEXEL_BUFFER || res[k].object == nullptr)
                    continue;
                const auto *bv = static_cast<const __vkBufferView *>(res[k].object);
                const auto *rec = static_cast<const varno5_bufferView *>(bv->chipPart);
                const __vkBuffer *buf = __vk_FromHandle<const __vkBuffer>(bv->createInfo.buffer);
                if (rec == nullptr || buf == nullptr || buf->memory == nullptr)
                    continue;
                const varno5_imgGroup &g = rec->img.plane[0];
                const uint32_t words[4] = {g.address, g.pitch, g.size, g.formatWord};
                const StorageDerived d{{g.texelCount, 0, 0, 0},
                                       g.formatWord,
                                       g.size,
                                       buf->memory->gpuAddress +
                                           static_cast<uint32_t>(buf->memory->allocatedSize) - 1u,
                                       formatClassOne(bv->formatInfo.words[__VK_FI_CLASS])};
                r = varno5_stage(wk.cb, [&](varno5_words *w) {
                    varno5_loadRun(w, reg, words, 4);
                    storageDerived(w, wk.r, e, stage, k, d);
                });
            } else if (type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE) {
                if (res[k].kind != __VK_DESCRIPTOR_KIND_IMAGE || res[k].object == nullptr)
                    continue;
                auto *view = static_cast<__vkImageView *>(res[k].object);
                auto *rec = static_cast<varno5_imageView *>(view->chipPart);
                __vkImage *img = __vk_FromHandle<__vkImage>(view->createInfo.image);
                if (rec == nullptr || img == nullptr)
                    continue;
                /* Storage access reads and writes plain samples: a tile
                 * status is resolved first (its result is not checked, the
                 * descriptor is written all the same). */
                if (img->tileStatus != nullptr)
                    (void)varno5_decompressTileStatus(wk.cb, img,
                                                      &view->createInfo.subresourceRange);
                markFirstUse(wk.cb, view, VARNO5_FIRST_USE_STORAGE);
                const varno5_imgGroup &g = rec->img.plane[0];
                const uint32_t words[4] = {g.address, g.pitch, g.size, g.formatWord};
                const VkImageSubresourceRange &range = view->createInfo.subresourceRange;
                const uint32_t level = std::min(range.baseMipLevel, img->createInfo.mipLevels - 1u);
                const __vkImageLevel &lv = img->levels[level];
                const uint32_t layers = range.layerCount == VK_REMAINING_ARRAY_LAYERS
                                            ? img->createInfo.arrayLayers - range.baseArrayLayer
                                            : range.layerCount;
                const StorageDerived d{
                    {lv.width, lv.height,
                     img->createInfo.imageType == VK_IMAGE_TYPE_3D ? lv.layersOrDepth : 1u, layers},
                    g.formatWord,
                    g.size,
                    img->memory != nullptr
                        ? img->memory->gpuAddress +
                              static_cast<uint32_t>(img->memory->allocatedSize) - 1u
                        : 0u,
                    formatClassOne(img->formatInfo.words[__VK_FI_CLASS])};
                /* An image kept in two parts: the second part's storage
                 * descriptor where the program reads it. */
                const tscUNIFORM_RECORD &second = e.secondPart[stage];
                const bool twoParts = second.arraySize > k && g.address1 != 0;
                const uint32_t secondWords[4] = {g.address1, g.pitch1, g.size1, g.formatWord1};
                /* An image of more than one layer: its layers (a 3D
                 * image's slices of the level) and the bytes between them,
                 * where the program reads them. */
                const tscUNIFORM_RECORD &layered = e.layers[stage];
                uint32_t layerWords[4] = {};
                layerWords[HW_IMAGE_LAYER_COUNT_WORD] =
                    img->createInfo.imageType == VK_IMAGE_TYPE_3D ? lv.layersOrDepth : layers;
                layerWords[HW_IMAGE_LAYER_SLICE_WORD] = static_cast<uint32_t>(lv.sliceSize);
                r = varno5_stage(wk.cb, [&](varno5_words *w) {
                    varno5_loadRun(w, reg, words, 4);
                    storageDerived(w, wk.r, e, stage, k, d);
                    if (twoParts)
                        varno5_loadRun(w, registerOf(wk.r, stage, second, k), secondWords, 4);
                    if (layered.arraySize > k)
                        varno5_loadRun(w, registerOf(wk.r, stage, layered, k), layerWords, 4);
                });
            } else {
                const uint32_t d = type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC &&
                                           dynamicBase + k < __VK_MAX_SET_DYNAMIC_OFFSETS
                                       ? dynamicOffsets[dynamicBase + k]
                                       : 0u;
                BufferRange range{};
                if (!bufferRange(res[k], d, &range))
                    continue;
                const bool bounds = boundsChecked(wk.dev, wk.r, stage);
                const tscRESOURCE_ENTRY *countOf = e.access == TSC_RES_WITH_COUNT ? &e : nullptr;
                r = varno5_stage(
                    wk.cb, [&](varno5_words *w) { addressWords(w, reg, range, bounds, countOf); });
                /* A plain storage buffer a draw uses is offered to the
                 * application rule of the bound pipeline. */
                if (r == VK_SUCCESS && type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER &&
                    varno5_feature(wk.dev->row3d, HW_FEATURE_NO_DESC_TWEAK) == 0 &&
                    wk.dev->chipTable != nullptr && wk.dev->chipTable->tweakWrite != nullptr)
                    wk.dev->chipTable->tweakWrite(wk.cb, static_cast<__vkBuffer *>(res[k].object));
            }
            if (r != VK_SUCCESS)
                return r;
        }
    }
    return VK_SUCCESS;
}

/* Uniform texel buffers the program samples: the buffer view's texture
 * descriptor and its texel sampler at slot = element + the entry's slot. */
VkResult texelTextures(const Walk &wk, const __vkDescriptorSetLayoutBinding &b,
                       const tscRESOURCE_ENTRY &e, const __vkDescriptorResource *res) {
    for (uint32_t stage = 0; stage < TSC_STAGE_SLOTS; ++stage) {
        if ((e.stageMask >> stage & 1u) == 0 || e.samplerSlot[stage] == TSC_RES_NO_SLOT)
            continue;
        const uint32_t stageFlag = stage == kFragmentSlot || stage == kComputeSlot ? 1u : 0u;
        for (uint32_t k = 0; k < b.descriptorCount; ++k) {
            if (res[k].kind != __VK_DESCRIPTOR_KIND_TEXEL_BUFFER || res[k].object == nullptr)
                continue;
            auto *rec = static_cast<varno5_bufferView *>(
                static_cast<const __vkBufferView *>(res[k].object)->chipPart);
            if (rec == nullptr || !varno5_txMade(&rec->tx[0]))
                continue;
            const uint32_t unit = e.samplerSlot[stage] + k + wk.r.samplerBase[stage];
            const VkResult r =
                programUnit(wk.cb, wk.ext, nullptr, stageFlag, &rec->tx[0], &rec->sampler,
                            VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, unit);
            if (r != VK_SUCCESS)
                return r;
        }
    }
    return VK_SUCCESS;
}

/* Formats read as image loads only where the back end supports image
 * load/store on attachment formats, and formats always read as textures. */
bool loadWhenSupported(uint32_t f) {
    switch (f) {
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R16G16B16A16_SINT:
    case VK_FORMAT_R16G16B16A16_SFLOAT:
    case VK_FORMAT_R32G32B32A32_UINT:
    case VK_FORMAT_R32G32B32A32_SINT:
    case VK_FORMAT_R32G32B32A32_SFLOAT:
    case VK_FORMAT_D32_SFLOAT:
    case VK_FORMAT_S8_UINT:
        return true;
    default:
        return false;
    }
}

bool alwaysTexture(uint32_t f) {
    switch (f) {
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_X8_D24_UNORM_PACK32:
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_A1R5G5B5_UNORM_PACK16:
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
    case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
    case VK_FORMAT_A2B10G10R10_UINT_PACK32:
        return true;
    default:
        return false;
    }
}

/* Input attachments: the storage descriptor's address moved to the layer
 * of the current view; tile status resolved first; then read as an image
 * load, or as a texture with the view's own sampler record (multisampled
 * images and the formats above), which makes the draw flush when the image
 * is being rendered to. */
VkResult inputAttachments(const Walk &wk, const __vkDescriptorSetLayoutBinding &b,
                          const tscRESOURCE_ENTRY &e, const __vkDescriptorResource *res) {
    const uint32_t view = varno5_currentView(wk.cb);
    for (uint32_t stage = 0; stage < TSC_STAGE_SLOTS; ++stage) {
        const tscUNIFORM_RECORD &u = e.uniform[stage];
        if ((e.stageMask >> stage & 1u) == 0)
            continue;
        for (uint32_t k = 0; k < b.descriptorCount; ++k) {
            if (res[k].kind != __VK_DESCRIPTOR_KIND_IMAGE || res[k].object == nullptr)
                continue;
            auto *v = static_cast<__vkImageView *>(res[k].object);
            auto *rec = static_cast<varno5_imageView *>(v->chipPart);
            __vkImage *img = __vk_FromHandle<__vkImage>(v->createInfo.image);
            if (rec == nullptr || img == nullptr || img->memory == nullptr ||
                img->levels == nullptr ||
                v->createInfo.subresourceRange.baseMipLevel >= img->createInfo.mipLevels)
                continue;
            const __vkImageLevel &lv = img->levels[v->createInfo.subresourceRange.baseMipLevel];
            const uint32_t address = static_cast<uint32_t>(
                img->memory->gpuAddress + img->bindOffset + lv.levelOffset +
                lv.sliceSize * (v->createInfo.subresourceRange.baseArrayLayer + view));
            const uint32_t role = varno5_attachmentRole(wk.cb, img);
            /* A secondary that does not know its attachments treats the
             * image as one it may be rendering to. */
            const bool rendered = role == 1 || role == VARNO5_ATTACHMENT_ROLE_UNKNOWN;
            /* Render-target tile status writes a target the fragment stage
             * reads uncompressed. */
            if (stage == kFragmentSlot)
                varno5_noteSampledAddress(&wk.cb->chip->sampled, address);
            if (img->tileStatus != nullptr) {
                (void)varno5_decompressTileStatus(wk.cb, img, &v->createInfo.subresourceRange);
                if (img->tileStatus->bufferObject != nullptr && rendered)
                    wk.cb->pass.renderTargetDirty = 1;
            }
            const uint32_t format = static_cast<uint32_t>(v->createInfo.format);
            const bool texture = img->sampleCount > 1 || alwaysTexture(format) ||
                                 (loadWhenSupported(format) &&
                                  tscQueryImgLdStSuppport(&wk.dev->physicalDevice->hwCaps, 1) == 0);
            VkResult r = VK_SUCCESS;
            if (texture) {
                if (e.samplerSlot[stage] == TSC_RES_NO_SLOT)
                    continue;
                const TextureSlot at{e.samplerSlot[stage] + k,
                                     e.pairedSlot[stage] != TSC_RES_NO_SLOT
                                         ? e.pairedSlot[stage] + k
                                         : TSC_RES_NO_SLOT,
                                     0, &e};
                const uint32_t stageFlag =
                    stage == kFragmentSlot || stage == kComputeSlot ? 1u : 0u;
                const uint32_t unit = at.slot + wk.r.samplerBase[stage];
                r = programUnit(wk.cb, wk.ext, v, stageFlag, &rec->tx[0], &rec->inputSampler,
                                VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, unit);
                if (r == VK_SUCCESS)
                    r = varno5_stage(wk.cb, [&](varno5_words *w) {
                        varno5_helper_setSamplerDerivedInfo(w, &wk.r, nullptr, v, stage, k, &e);
                    });
                if (rendered)
                    wk.cb->pendingFlush = 1;
                /* The image-load descriptor of this element holds no surface,
                 * so words a draw before left there are not taken for it. */
                if (r == VK_SUCCESS && u.arraySize > k) {
                    const uint32_t none[HW_IMAGE_WORDS] = {};
                    const uint32_t reg = registerOf(wk.r, stage, u, k);
                    r = varno5_stage(wk.cb, [&](varno5_words *w) {
                        varno5_loadRun(w, reg, none, HW_IMAGE_WORDS);
                    });
                }
            } else {
                if (u.arraySize <= k)
                    continue;
                const varno5_imgGroup &g = rec->img.plane[0];
                const uint32_t words[4] = {address, g.pitch, g.size, g.formatWord};
                const uint32_t reg = registerOf(wk.r, stage, u, k);
                markFirstUse(wk.cb, v, VARNO5_FIRST_USE_STORAGE);
                r = varno5_stage(wk.cb, [&](varno5_words *w) { varno5_loadRun(w, reg, words, 4); });
            }
            if (r != VK_SUCCESS)
                return r;
        }
    }
    return VK_SUCCESS;
}

bool isDynamic(uint32_t type) {
    return type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC ||
           type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
}

VkResult binding(const Walk &wk, uint32_t s, const __vkDescriptorSet *set,
                 const __vkDescriptorSetLayoutBinding &b, const uint32_t *dynamicOffsets,
                 uint32_t dynamicBase) {
    const auto *res = reinterpret_cast<const __vkDescriptorResource *>(
        reinterpret_cast<const uint8_t *>(set->resources) + b.offset.x);
    const auto *smp = set->samplers != nullptr
                          ? reinterpret_cast<const __vkDescriptorSampler *>(
                                reinterpret_cast<const uint8_t *>(set->samplers) + b.offset.y)
                          : nullptr;
    switch (b.descriptorType) {
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER: {
        const tscRESOURCE_ENTRY *e = findEntry(wk.r, s, b.binding, TSC_RES_TEXTURE);
        return e != nullptr ? combined(wk, b, *e, res, smp) : VK_SUCCESS;
    }
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK: {
        const tscRESOURCE_ENTRY *e = findEntry(wk.r, s, b.binding, TSC_RES_UNIFORM);
        return e != nullptr ? uniforms(wk, set, b, *e, res, dynamicOffsets, dynamicBase)
                            : VK_SUCCESS;
    }
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER: {
        const tscRESOURCE_ENTRY *t = findEntry(wk.r, s, b.binding, TSC_RES_TEXTURE);
        if (t != nullptr) {
            const VkResult r = texelTextures(wk, b, *t, res);
            if (r != VK_SUCCESS)
                return r;
        }
        const tscRESOURCE_ENTRY *e = findEntry(wk.r, s, b.binding, TSC_RES_STORAGE);
        return e != nullptr ? storage(wk, b, *e, res, dynamicOffsets, dynamicBase) : VK_SUCCESS;
    }
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: {
        const tscRESOURCE_ENTRY *e = findEntry(wk.r, s, b.binding, TSC_RES_STORAGE);
        return e != nullptr ? storage(wk, b, *e, res, dynamicOffsets, dynamicBase) : VK_SUCCESS;
    }
    case VK_DESCRIPTOR_TYPE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
        return texturePairs(wk, s, b, b.descriptorType == VK_DESCRIPTOR_TYPE_SAMPLER);
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT: {
        const tscRESOURCE_ENTRY *e = findEntry(wk.r, s, b.binding, TSC_RES_INPUT_ATTACHMENT);
        return e != nullptr ? inputAttachments(wk, b, *e, res) : VK_SUCCESS;
    }
    default:
        return VK_SUCCESS;
    }
}

/* What identifies the words of one set's walk (varno5_setWords). */
struct SetWordsKey {
    const __vkDescriptorSet *set;
    const void *program;
    uint32_t index, stages;
    const uint32_t *offsets;
    uint32_t offsetCount;
};

/* The stages a pipeline's walk covers: compute, or the graphics ones. */
uint32_t stagesOf(const __vkPipeline *pipeline) {
    return pipeline->kind == __VK_PIPELINE_KIND_COMPUTE ? kComputeStage : kGraphicsStages;
}

/* The key of the words of bound set s (present, with its layout) for a
 * program walked for stages. */
SetWordsKey setWordsKey(const __vkDescriptorState &ds, uint32_t s, const void *program,
                        uint32_t stages) {
    const __vkDescriptorSet *set = ds.sets[s];
    return SetWordsKey{set,
                       program,
                       s,
                       stages,
                       ds.dynamicOffsets[s],
                       std::min(set->layout->dynamicBufferCount, __VK_MAX_SET_DYNAMIC_OFFSETS)};
}

inline bool sameSetWords(const varno5_setWords &e, const SetWordsKey &k) {
    return e.set == k.set && e.program == k.program && e.generation == k.set->generation &&
           e.index == k.index && e.stages == k.stages && e.offsetCount == k.offsetCount &&
           (k.offsetCount == 0 ||
            std::memcmp(e.offsets, k.offsets, sizeof(uint32_t) * k.offsetCount) == 0);
}

/* Notes entry i as the latest found or kept. */
void noteSetWords(varno5_commandBuffer *c, uint32_t i) {
    if (c->setWordsRecent[0] != i) {
        c->setWordsRecent[1] = c->setWordsRecent[0];
        c->setWordsRecent[0] = static_cast<uint8_t>(i);
    }
}

/* keptSetWords past the two entries last found or kept. */
__attribute__((noinline)) varno5_setWords *searchSetWords(varno5_commandBuffer *c,
                                                          const SetWordsKey &k) {
    for (uint32_t i = 0; i < VARNO5_SET_WORDS_ENTRIES; ++i)
        if (sameSetWords(c->setWords[i], k)) {
            noteSetWords(c, i);
            return &c->setWords[i];
        }
    return nullptr;
}

/* The kept words of key k, or NULL. Of two sets bound in turn the one
 * wanted is the older of the two entries last found: it is tried first
 * and becomes the latest. */
inline varno5_setWords *keptSetWords(varno5_commandBuffer *c, const SetWordsKey &k) {
    const uint32_t older = c->setWordsRecent[1] % VARNO5_SET_WORDS_ENTRIES;
    if (sameSetWords(c->setWords[older], k)) {
        noteSetWords(c, older);
        return &c->setWords[older];
    }
    const uint32_t latest = c->setWordsRecent[0] % VARNO5_SET_WORDS_ENTRIES;
    if (sameSetWords(c->setWords[latest], k))
        return &c->setWords[latest];
    return searchSetWords(c, k);
}

void keepSetWords(varno5_commandBuffer *c, const SetWordsKey &k, const uint32_t *words,
                  uint32_t count) {
    if (count > VARNO5_SET_WORDS_MAX)
        return;
    const uint32_t at = c->setWordsNext++ % VARNO5_SET_WORDS_ENTRIES;
    noteSetWords(c, at);
    varno5_setWords &e = c->setWords[at];
    e.set = k.set;
    e.program = k.program;
    e.generation = k.set->generation;
    e.index = k.index;
    e.stages = k.stages;
    e.offsetCount = k.offsetCount;
    std::memcpy(e.offsets, k.offsets, sizeof(uint32_t) * k.offsetCount);
    e.count = count;
    std::memcpy(e.words, words, sizeof(uint32_t) * count);
}

} // namespace

void varno5_loadRun(varno5_words *w, uint32_t reg, const uint32_t *values, uint32_t count) {
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(count - done, VARNO5_CONSTANT_LOAD_MAX);
        varno5_put(w, HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(n) |
                          hw_cmd_load_state_address(reg + done));
        for (uint32_t i = 0; i < n; ++i)
            varno5_put(w, values[done + i]);
        if (n % 2u == 0)
            varno5_put(w, kFiller);
        done += n;
    }
}

void varno5_helper_setSamplerDerivedInfo(varno5_words *w, const tscPROGRAM_RESOURCES *program,
                                         const VkSamplerCreateInfo *sampler,
                                         const __vkImageView *view, uint32_t stage,
                                         uint32_t element, const tscRESOURCE_ENTRY *entry) {
    if (entry == nullptr || view == nullptr || stage >= TSC_STAGE_SLOTS)
        return;
    const auto *rec = static_cast<const varno5_imageView *>(view->chipPart);
    const __vkImage *img = __vk_FromHandle<const __vkImage>(view->createInfo.image);
    if (rec == nullptr || img == nullptr)
        return;
    const VkImageSubresourceRange &range = view->createInfo.subresourceRange;
    const uint32_t levels = range.levelCount == VK_REMAINING_MIP_LEVELS
                                ? img->createInfo.mipLevels - range.baseMipLevel
                                : range.levelCount;
    for (uint32_t pos = 0; pos < TSC_RES_DERIVED; ++pos) {
        const tscUNIFORM_RECORD &d = entry->derived[stage][pos];
        if (d.arraySize <= element)
            continue;
        uint32_t v[4] = {};
        switch (pos / 2u) {
        case 0:
            v[0] = rec->tx[0].width;
            v[1] = rec->tx[0].height;
            v[2] = rec->tx[0].depth;
            v[3] = rec->tx[0].rowLength;
            break;
        case 1:
            if (sampler != nullptr) {
                const float top = static_cast<float>(range.baseMipLevel + levels) - 1.0f;
                v[0] = static_cast<uint32_t>(std::max(sampler->minLod, 0.0f));
                v[1] = static_cast<uint32_t>(std::max(std::min(sampler->maxLod, top), 0.0f));
                v[2] = sampler->minFilter != VK_FILTER_NEAREST ? 1u : 0u;
            }
            break;
        case 2:
            v[0] = levels;
            v[1] = img->sampleCount;
            break;
        default: {
            const uint32_t cls = img->formatInfo.words[__VK_FI_CLASS];
            v[3] =
                cls == __VK_FORMAT_CLASS_UINT || cls == __VK_FORMAT_CLASS_SINT ? 1u : 0x3F800000u;
            break;
        }
        }
        const uint32_t reg =
            d.registerBase + program->constantBase[stage] / 4u + (d.baseIndex + element) * 4u;
        varno5_loadRun(w, reg, v, 4);
    }
}

VkResult varno5_bindDescriptors(__vkCommandBuffer *cb, VkPipelineBindPoint bindPoint, uint32_t,
                                uint32_t) {
    if (cb->chip == nullptr || bindPoint > VK_PIPELINE_BIND_POINT_COMPUTE)
        return VK_SUCCESS;
    const __vkDescriptorState &ds = cb->descriptors[bindPoint];
    uint32_t mask = 0;
    for (uint32_t i = 0; i < __VK_MAX_BOUND_SETS; ++i) {
        const __vkDescriptorSet *set = ds.sets[i];
        if (set != nullptr && set->chipData != nullptr && set->chipData->flaggedCount != 0)
            mask |= 1u << i;
    }
    cb->chip->deferredSets[bindPoint] = mask;
    return VK_SUCCESS;
}

VkResult varno5_setDescriptorSets(__vkCommandBuffer *cb, __vkPipeline *pipeline,
                                  __vkDescriptorState *state, uint32_t updateMask) {
    const tscLINKED_PROGRAM *linked = linkedOf(cb, pipeline);
    if (linked == nullptr || linked->resourceLayout.entryCount == 0)
        return VK_SUCCESS;
    /* Made at the first set that is walked rather than staged again. */
    uint32_t written[TSC_RES_MAX_PAIRS];
    Walk wk{cb, cb->device, linked->resourceLayout, false, state, written};
    bool walking = false;
    const uint32_t stages = stagesOf(pipeline);
    varno5_commandBuffer *c = cb->chip;
    /* The sets of the mask in index order. */
    for (uint32_t m = updateMask & ((1u << __VK_MAX_BOUND_SETS) - 1u); m != 0; m &= m - 1u) {
        const auto s = static_cast<uint32_t>(__builtin_ctz(m));
        const __vkDescriptorSet *set = state->sets[s];
        if (set == nullptr || set->layout == nullptr)
            continue;
        const SetWordsKey key = setWordsKey(*state, s, linked, stages);
        if (c != nullptr) {
            if (const varno5_setWords *kept = keptSetWords(c, key)) {
                const VkResult r = varno5_stageWords(cb, kept->words, kept->count);
                if (r != VK_SUCCESS)
                    return r;
                continue;
            }
        }
        if (!walking) {
            std::memset(written, 0, sizeof written);
            wk.ext = varno5_feature(cb->device->row3d, HW_FEATURE_TEXTURE_DESC_EXT) != 0;
            walking = true;
        }
        const uint32_t first = cb->stagedCount;
        const uint32_t copies = c != nullptr ? c->constantCopyCount : 0u;
        bool uniformsOnly = true;
        for (uint32_t i = 0; i < set->layout->bindingCount; ++i) {
            const __vkDescriptorSetLayoutBinding &b = set->layout->bindings[i];
            if (b.descriptorCount == 0 || (b.stageFlags & stages) == 0)
                continue;
            uniformsOnly =
                uniformsOnly && (b.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER ||
                                 b.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC);
            /* The dynamic offsets of a set follow its binding numbers (and
             * the elements within a binding), whatever order its layout
             * lists the bindings in: a binding's first is the count of the
             * dynamic descriptors of lower-numbered bindings. */
            uint32_t base = 0;
            for (uint32_t j = 0; j < set->layout->bindingCount; ++j) {
                const __vkDescriptorSetLayoutBinding &o = set->layout->bindings[j];
                if (isDynamic(o.descriptorType) && o.binding < b.binding)
                    base += o.descriptorCount;
            }
            const VkResult r = binding(wk, s, set, b, state->dynamicOffsets[s], base);
            if (r != VK_SUCCESS)
                return r;
        }
        if (c != nullptr && uniformsOnly && c->constantCopyCount == copies)
            keepSetWords(c, key, cb->staged + first, cb->stagedCount - first);
    }
    return VK_SUCCESS;
}

VkResult varno5_flushRsViewFirstUse(__vkCommandBuffer *cb) {
    uint32_t mask = 0;
    for (uint32_t bit = 0; bit < 5; ++bit)
        if ((cb->chip->textureFlushPending >> bit & 1u) != 0)
            mask |= kFirstUseMasks[bit];
    if (mask == 0)
        return VK_SUCCESS;
    varno5_cmdEnv env;
    varno5_cmdEnvOf(cb->device, &env);
    const VkResult r =
        varno5_stage(cb, [&](varno5_words *w) { varno5_emitFlushCache(&env, w, mask); });
    if (r == VK_SUCCESS)
        cb->chip->textureFlushPending = 0;
    return r;
}

namespace {

/* A range the program reads from memory: push-constant bytes [0, end) in
 * a block of the command buffer's bank, written by the GPU itself on
 * chips with feature 0x21E.2 (8 bytes per memory write), else copied by
 * the CPU; *gpuWrote is set when the GPU writes. */
VkResult pushMemory(__vkCommandBuffer *cb, uint32_t end, uint32_t *address, bool *gpuWrote) {
    uint8_t *cpu = nullptr;
    VkResult r = varno5_commandBufferBlock(cb, end, &cpu, address);
    if (r != VK_SUCCESS)
        return r;
    if (varno5_feature(cb->device->row3d, HW_FEATURE_PUSH_CONSTANT_WRITE) == 0) {
        std::memcpy(cpu, cb->pushConstants, end);
        return VK_SUCCESS;
    }
    const uint32_t at = *address;
    r = varno5_stage(cb, [&](varno5_words *w) {
        for (uint32_t k = 0; 8u * k < end; ++k) {
            uint32_t v[2];
            std::memcpy(v, cb->pushConstants + 8u * k, 8);
            varno5_load(w, HW_FE_MEM_WRITE_ADDRESS, at + 8u * k);
            varno5_load(w, HW_FE_MEM_WRITE_HIGH, v[1]);
            varno5_load(w, HW_FE_MEM_WRITE_LOW, v[0]);
        }
    });
    if (r == VK_SUCCESS)
        *gpuWrote = true;
    return r;
}

} // namespace

VkResult varno5_setPushConstants(__vkCommandBuffer *cb, __vkPipeline *pipeline, uint32_t dirty) {
    const tscLINKED_PROGRAM *linked = linkedOf(cb, pipeline);
    if (linked == nullptr || dirty == 0)
        return VK_SUCCESS;
    const tscPROGRAM_RESOURCES &r = linked->resourceLayout;
    const uint32_t n = std::min(r.pushCount, TSC_RES_MAX_PUSH);
    bool gpuWrote = false;
    for (uint32_t i = 0; i < n; ++i) {
        const tscPUSH_ENTRY &p = r.push[i];
        if (p.size == 0 || p.offset >= __VK_PUSH_CONSTANT_BYTES ||
            p.size > __VK_PUSH_CONSTANT_BYTES - p.offset)
            continue;
        const uint32_t first = p.offset / 4u, words = (p.size + 3u) / 4u;
        const uint32_t mask = words >= 32u ? ~0u : ((1u << words) - 1u) << first;
        if ((mask & dirty) == 0)
            continue;
        /* Memory ranges: the bytes from 0 to the range's end, once for
         * every stage that reads them through the address. */
        uint32_t address = 0;
        const uint32_t end = p.offset + p.size;
        if (p.kind != 0) {
            const VkResult res = pushMemory(cb, end, &address, &gpuWrote);
            if (res != VK_SUCCESS)
                return res;
        }
        for (uint32_t stage = 0; stage < TSC_STAGE_SLOTS; ++stage) {
            const tscUNIFORM_RECORD &u = p.uniform[stage];
            if ((p.stageMask >> stage & 1u) == 0 || u.arraySize == 0)
                continue;
            const uint32_t reg = registerOf(r, stage, u, 0);
            uint32_t values[__VK_PUSH_CONSTANT_BYTES / 4];
            uint32_t count = 0;
            if (p.kind != 0) {
                values[0] = values[1] = address;
                values[2] = address + end - 1u;
                count = boundsChecked(cb->device, r, stage) ? 3u : 1u;
            } else {
                /* From the start of the 16-byte row holding the range's
                 * first byte; the rows stay inside the 128 bytes. */
                const uint32_t row = p.offset & ~15u;
                count = (p.offset % 16u + p.size + 3u) / 4u;
                std::memcpy(values, cb->pushConstants + row, 4u * count);
            }
            const VkResult res =
                varno5_stage(cb, [&](varno5_words *w) { varno5_loadRun(w, reg, values, count); });
            if (res != VK_SUCCESS)
                return res;
        }
    }
    if (!gpuWrote)
        return VK_SUCCESS;
    /* The memory writes land before the program reads them. */
    return varno5_stage(cb, [&](varno5_words *w) {
        varno5_load(w, HW_FE_CACHE_FLUSH, 0x20);
        varno5_semaStall(w, VARNO5_TOKEN_FE_PE);
    });
}

uint32_t varno5_depthTextureEntry(const tscPROGRAM_RESOURCES *r) {
    for (uint32_t i = 0; i < std::min(r->entryCount, TSC_RES_MAX_ENTRIES); ++i)
        if (r->entries[i].kind == TSC_RES_DEPTH_TEXTURE)
            return r->entries[i].samplerSlot[kFragmentSlot] != TSC_RES_NO_SLOT ? i : UINT32_MAX;
    return UINT32_MAX;
}

VkResult varno5_setDepthTexture(__vkCommandBuffer *cb, uint32_t pipelineChanged) {
    const varno5_tscprogram_instance *program = programOf(cb, cb->graphicsPipeline);
    const auto *linked =
        program != nullptr ? static_cast<const tscLINKED_PROGRAM *>(program->pep.entries) : nullptr;
    if (linked == nullptr)
        return VK_SUCCESS;
    if (varno5_drawSkips(program, VARNO5_DRAW_FACTS_NO_DEPTH_TEXTURE))
        return VK_SUCCESS;
    const tscPROGRAM_RESOURCES &r = linked->resourceLayout;
    const uint32_t index = (program->drawFacts & VARNO5_DRAW_FACTS_KNOWN) != 0
                               ? program->depthTextureEntry
                               : varno5_depthTextureEntry(&r);
    if (index >= std::min(r.entryCount, TSC_RES_MAX_ENTRIES))
        return VK_SUCCESS;
    const tscRESOURCE_ENTRY *e = &r.entries[index];
    __vkImageView *view = varno5_depthAttachmentView(cb);
    if (view == nullptr || view->createInfo.format == VK_FORMAT_S8_UINT)
        return VK_SUCCESS;
    auto *rec = static_cast<varno5_imageView *>(view->chipPart);
    if (rec == nullptr || !varno5_txMade(&rec->tx[0]))
        return VK_SUCCESS;
    VkResult res = VK_SUCCESS;
    if (pipelineChanged != 0) {
        varno5_cmdEnv env;
        varno5_cmdEnvOf(cb->device, &env);
        res = varno5_stage(cb, [&](varno5_words *w) {
            varno5_emitFlushCache(&env, w, VARNO5_FLUSH_DEPTH_TEXTURE);
        });
        if (res != VK_SUCCESS)
            return res;
    }
    /* The depth aspect: the view's descriptor with its stencil selection
     * off for this programming only. */
    HwTxDesc tx = rec->tx[0];
    tx.stencilView = 0;
    const uint32_t unit = r.samplerBase[kFragmentSlot] + e->samplerSlot[kFragmentSlot];
    const bool ext = varno5_feature(cb->device->row3d, HW_FEATURE_TEXTURE_DESC_EXT) != 0;
    res = programUnit(cb, ext, view, 1, &tx, &rec->inputSampler,
                      VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, unit);
    rec->tx[0].tsSampling = tx.tsSampling;
    if (res != VK_SUCCESS)
        return res;
    markFirstUse(cb, view, VARNO5_FIRST_USE_SAMPLED);
    return varno5_stage(cb, [&](varno5_words *w) {
        varno5_helper_setSamplerDerivedInfo(w, &r, nullptr, view, kFragmentSlot, 0, e);
    });
}

namespace {

/* The descriptor step when all it has to do is stage the kept words of
 * the sets bound since the last draw or dispatch: the pipeline is the one
 * of the last, no view changes them, no push constant, descriptor table,
 * depth texture, tile status or first-use flush is pending, and a single
 * GPU records. Stages nothing and answers false when any of that does not
 * hold or a set has no kept words: the full step then runs. The words are
 * those the full step stages for the same state, in the same order. */
bool replayKeptSets(__vkCommandBuffer *cb, const __vkPipeline *p, __vkDescriptorState &ds,
                    bool graphics) {
    varno5_commandBuffer *c = cb->chip;
    if ((cb->pushConstantDirty | c->texDescDirty | c->samplerDescDirty | c->texTsPending |
         c->tsSlotDirty | c->textureFlushPending) != 0 ||
        cb->stagedMask != nullptr || p == nullptr || cb->stagedCount > cb->stagedCapacity)
        return false;
    const varno5_tscprogram_instance *program = programOf(cb, p);
    if (program == nullptr ||
        (graphics && !varno5_drawSkips(program, VARNO5_DRAW_FACTS_NO_DEPTH_TEXTURE)))
        return false;
    const auto *linked = static_cast<const tscLINKED_PROGRAM *>(program->pep.entries);
    if (linked == nullptr || linked->resourceLayout.entryCount == 0)
        return false;
    const uint32_t stages = stagesOf(p);
    /* Staged past the count, which moves only once every set is found. */
    uint32_t at = cb->stagedCount;
    for (uint32_t m = ds.boundMask & ((1u << __VK_MAX_BOUND_SETS) - 1u); m != 0; m &= m - 1u) {
        const auto s = static_cast<uint32_t>(__builtin_ctz(m));
        const __vkDescriptorSet *set = ds.sets[s];
        if (set == nullptr || set->layout == nullptr)
            continue;
        const varno5_setWords *e = keptSetWords(c, setWordsKey(ds, s, linked, stages));
        const uint32_t n = e != nullptr ? e->count : 0u;
        if (e == nullptr || n > cb->stagedCapacity - at)
            return false;
        uint32_t *out = cb->staged + at;
        uint32_t w = 0;
        for (; w + 2 <= n; w += 2)
            std::memcpy(out + w, e->words + w, 8);
        if (w < n)
            out[w] = e->words[w];
        at += n;
    }
    cb->stagedCount = at;
    ds.boundMask = 0;
    return true;
}

/* The descriptor step of draw (bind point 0) and dispatch (1) validation
 * in full; multiview: whether the draw goes to the views of the pass. */
__attribute__((noinline)) VkResult fullDescriptorStep(__vkCommandBuffer *cb, uint32_t bindPoint,
                                                      uint32_t pipelineChanged, bool multiview) {
    const bool graphics = bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS;
    __vkPipeline *p = graphics ? cb->graphicsPipeline : cb->computePipeline;
    __vkDescriptorState &ds = cb->descriptors[bindPoint];
    /* Input attachments follow the view being drawn: under multiview every
     * draw walks the sets again. */
    const uint32_t sets = ds.boundMask | (pipelineChanged != 0 || multiview ? 0xFu : 0u);
    VkResult r = VK_SUCCESS;
    if (sets != 0 && (r = varno5_setDescriptorSets(cb, p, &ds, sets)) != VK_SUCCESS)
        return r;
    ds.boundMask = 0;
    /* The program's default uniform block: its buffer's address, once per
     * pipeline bind. */
    const varno5_privConsts *pc =
        p != nullptr && p->chipPipeline != nullptr ? &p->chipPipeline->privConsts : nullptr;
    if (pipelineChanged != 0 && pc != nullptr && pc->hasDefaultUbo != 0 &&
        pc->defaultBlock.present != 0) {
        const __vkBuffer *ubo = __vk_FromHandle<const __vkBuffer>(pc->defaultUbo);
        const __vkDeviceMemory *mem = ubo != nullptr ? ubo->memory : nullptr;
        const uint32_t address =
            mem != nullptr ? mem->gpuAddress + static_cast<uint32_t>(ubo->memoryOffset) : 0u;
        /* Under the address limit the block's registers also bound it: the
         * address again and the last byte of its memory. */
        const uint32_t last =
            mem != nullptr ? mem->gpuAddress + static_cast<uint32_t>(mem->allocatedSize) - 1u : 0u;
        const bool bounded = cb->device->addressLimit != 0;
        r = varno5_stage(cb, [&](varno5_words *w) {
            const uint32_t reg = hw_cmd_load_state_address(pc->defaultBlock.address);
            if (!bounded) {
                varno5_load(w, reg, address);
                return;
            }
            varno5_put(w, HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(3) | reg);
            varno5_put(w, address);
            varno5_put(w, address);
            varno5_put(w, last);
        });
        if (r != VK_SUCCESS)
            return r;
    }
    const uint32_t dirty = cb->pushConstantDirty | (pipelineChanged != 0 ? ~0u : 0u);
    if (dirty != 0 && (r = varno5_setPushConstants(cb, p, dirty)) != VK_SUCCESS)
        return r;
    cb->pushConstantDirty = 0;
    /* The depth texture before the descriptor tables are written: on chips
     * with descriptor tables its unit's entry is one of them. */
    if (graphics && !varno5_drawSkips(programOf(cb, p), VARNO5_DRAW_FACTS_NO_DEPTH_TEXTURE) &&
        (r = varno5_setDepthTexture(cb, pipelineChanged)) != VK_SUCCESS)
        return r;
    varno5_commandBuffer *c = cb->chip;
    if (c->texDescDirty != 0 || c->samplerDescDirty != 0) {
        /* Per pending entry at most one pair write (8 words with its core
         * select) and one reload run (4 words); the syncs of both tables. */
        uint32_t pending = 0;
        auto count = [&pending](const uint32_t *mask, uint32_t words) {
            for (uint32_t i = 0; mask != nullptr && i < words; ++i)
                for (uint32_t m = mask[i]; m != 0; m &= m - 1u)
                    ++pending;
        };
        count(c->texDescMask, VARNO5_TEX_DESC_ENTRIES / 32u);
        count(c->samplerDescMask, VARNO5_SAMPLER_DESC_USABLE / 32u);
        const uint32_t max = pending * 12u + 32u;
        r = stageOnce(cb, max, [&](uint32_t **cursor) {
            varno5_helper_programTextureDescAddrTable(cb, cursor);
            varno5_helper_programSamplerDescAddrTable(cb, cursor);
            return VK_SUCCESS;
        });
        if (r != VK_SUCCESS)
            return r;
    }
    if ((c->texTsPending != 0 || c->tsSlotDirty != 0) &&
        (r = varno5_setTxTileStatus(cb)) != VK_SUCCESS)
        return r;
    if (c->textureFlushPending != 0)
        r = varno5_flushRsViewFirstUse(cb);
    return r;
}

/* The descriptor step: the replay of kept set words when that is all
 * there is to do, else the full step. */
VkResult bindPointDescriptors(__vkCommandBuffer *cb, uint32_t bindPoint, uint32_t pipelineChanged,
                              bool multiview) {
    __vkDescriptorState &ds = cb->descriptors[bindPoint];
    if (ds.boundMask != 0 && pipelineChanged == 0 && !multiview) {
        const bool graphics = bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS;
        if (replayKeptSets(cb, graphics ? cb->graphicsPipeline : cb->computePipeline, ds, graphics))
            return VK_SUCCESS;
    }
    return fullDescriptorStep(cb, bindPoint, pipelineChanged, multiview);
}

} // namespace

VkResult varno5_drawDescriptors(__vkCommandBuffer *cb, uint32_t pipelineChanged, int multiview) {
    return bindPointDescriptors(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineChanged,
                                multiview != 0);
}

VkResult varno5_dispatchDescriptors(__vkCommandBuffer *cb, uint32_t pipelineChanged) {
    return bindPointDescriptors(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineChanged, false);
}

VkResult varno5_resolveConstantCopies(__vkCommandBuffer *cb, uint32_t *at) {
    varno5_commandBuffer *c = cb->chip;
    VkResult r = VK_SUCCESS;
    for (uint32_t i = 0; at != nullptr && i < c->constantCopyCount && r == VK_SUCCESS; ++i) {
        const varno5_constantCopy &k = c->constantCopies[i];
        r = __vki_AddSubmitRefresh(cb, at + k.stagedIndex, k.memory, k.offset, k.bytes);
    }
    c->constantCopyCount = 0;
    return r;
}
