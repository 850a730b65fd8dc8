/* The chip module and the chip-private command-buffer state, with the
 * chip function table's generic entries and the per-chip variants every
 * device's own table is filled from. */
#include "varno5_chip.h"

#include "varno5_texture.h"

#include <cstring>

#include "gpu_hw.h"
#include "tsc_pipeline.h"
#include "varno5_barrier.h"
#include "varno5_blit_kernel.h"
#include "varno5_blt.h"
#include "varno5_blt_buffer.h"
#include "varno5_cmd.h"
#include "varno5_cmdbuf.h"
#include "varno5_compute_path.h"
#include "varno5_desc_bind.h"
#include "varno5_draw.h"
#include "varno5_pipeline.h"
#include "varno5_descriptor.h"
#include "varno5_dispatch.h"
#include "varno5_query.h"
#include "varno5_render_target.h"
#include "varno5_secondary.h"
#include "varno5_resolve.h"
#include "varno5_tex_older.h"
#include "varno5_sampler_state.h"
#include "varno5_tweak.h"
#include "varno5_vertex_input.h"
#include "varno5_view.h"
#include "vk_chip_table.h"
#include "vk_command_buffer.h"
#include "vk_instance.h"
#include "vk_physical_device.h"

// Holds the device's chip table, the set-up and release of its chip module, and the chip state of
// command buffers. The table starts with generic entries, and varno5_bindRowVariants replaces some
// of them by the chip's features. varno5_initializeChipModule works out once what depends on the
// chip, such as the core mask, the helper table and the initial register words.
// varno5_beginCommandBuffer copies those words into each recording, so the module must exist
// before a begin. Entries are matched to the table's fields by position, so their order must
// follow the type's.
__vkChipFuncTable __vkChipTable = {
    varno5_initializeChipModule,     /* 0 */
    varno5_finalizeChipModule,       /* 1 */
    varno5_createGraphicsPipeline,   /* 2 */
    varno5_createComputePipeline,    /* 3 */
    varno5_destroyPipeline,          /* 4 */
    varno5_clearImage,               /* 5 */
    varno5_copyImage,                /* 6 */
    varno5_fillBuffer,               /* 7 */
    varno5_copyBuffer,               /* 8 */
    varno5_updateBuffer,             /* 9 */
    varno5_computeBlit,              /* 10 */
    varno5_draw,                     /* 11 */
    varno5_drawIndexed,              /* 12 */
    varno5_drawDirect,               /* 13 */
    varno5_drawIndexedDirect,        /* 14 */
    varno5_drawIndirect,             /* 15 */
    varno5_drawIndexedIndirect,      /* 16 */
    varno5_drawIndirectCount,        /* 17 */
    varno5_drawIndexedIndirectCount, /* 18 */
    varno5_dispatch,                 /* 19 */
    varno5_dispatchIndirect,         /* 20 */
    varno5_createSampler,            /* 21 */
    varno5_createImageView,          /* 22 */
    varno5_destroyImageView,         /* 23 */
    varno5_createBufferView,         /* 24 */
    varno5_destroyBufferView,        /* 25 */
    varno5_beginCommandBuffer,       /* 26 */
    varno5_endCommandBuffer,         /* 27 */
    varno5_allocDescriptorSet,       /* 28 */
    varno5_freeDescriptorSet,        /* 29 */
    varno5_updateDescriptorSet,      /* 30 */
    varno5_processQueryRequest,      /* 31 */
    varno5_bindDescriptors,          /* 32 */
    varno5_pipelineBarrier,          /* 33 */
    varno5_pipelineBarrier2,         /* 34 */
    varno5_setEvent,                 /* 35 */
    varno5_setEvent2,                /* 36 */
    varno5_resetEvent2,              /* 37 */
    varno5_waitEvents,               /* 38 */
    varno5_waitEvents2,              /* 39 */
    varno5_allocateCommandBuffer,    /* 40 */
    varno5_freeCommandBuffer,        /* 41 */
    varno5_bindPipeline,             /* 42 */
    varno5_setMultiGpuSync,          /* 43 */
    varno5_flushCache,               /* 44 */
    varno5_tweakCopy,                /* 45 */
    varno5_tweakWrite,               /* 46 */
    varno5_getQueryResult,           /* 47 */
    varno5_copyQueryResult,          /* 48 */
    varno5_doTileFiller,             /* 49 */
    varno5_bindRowVariants,          /* 50 */
    varno5_destroySampler,           /* 51 */
    varno5_occlusionQueryBytes,      /* 52 */
    varno5_formatReach,              /* 53 */
    varno5_patchScissor,             /* 54 */
    varno5_patchDestReadInfo,        /* 55 */
    varno5_patchRenderTarget,        /* 56 */
    varno5_forgetGpuState,           /* 57 */
    varno5_pipelineCacheStageOps,    /* 58 */
    varno5_viewCount,                /* 59 */
};

namespace {

/* The shader and render-target caches of the device's initial flush. */
constexpr uint32_t kShaderAndTargetFlush =
    HW_FE_CACHE_FLUSH_SHADER_L1__MASK | HW_FE_CACHE_FLUSH_SHADER_L1_ALT__MASK |
    HW_FE_CACHE_FLUSH_SHADER__MASK | HW_FE_CACHE_FLUSH_COLOR__MASK | HW_FE_CACHE_FLUSH_DEPTH__MASK;

/* A sample pattern word from the samples' positions in 1/16 pixel. */
struct SamplePosition {
    // Each coordinate must lie in 0 to 15, as the code that reads a pattern back takes four bits
    // for it.
    uint32_t x, y;
};
// Sample i is read back from byte i of the word, with x in the low four bits and y in the high
// four; varno5_helper_computeCentroids and the module's sample positions both depend on that
// layout.
uint32_t samplePattern(SamplePosition s0, SamplePosition s1, SamplePosition s2, SamplePosition s3) {
    return hw_pa_sample_pattern_sample0_x(s0.x) | hw_pa_sample_pattern_sample0_y(s0.y) |
           hw_pa_sample_pattern_sample1_x(s1.x) | hw_pa_sample_pattern_sample1_y(s1.y) |
           hw_pa_sample_pattern_sample2_x(s2.x) | hw_pa_sample_pattern_sample2_y(s2.y) |
           hw_pa_sample_pattern_sample3_x(s3.x) | hw_pa_sample_pattern_sample3_y(s3.y);
}

/* Pattern 0 has two samples, patterns 1 to 3 four. */
const uint32_t kPatterns[4] = {
    samplePattern({2, 2}, {10, 10}, {0, 0}, {0, 0}),
    samplePattern({6, 2}, {14, 6}, {2, 10}, {10, 14}),
    samplePattern({10, 2}, {2, 6}, {14, 10}, {6, 14}),
    samplePattern({2, 2}, {10, 2}, {2, 10}, {10, 10}),
};
// x = 8 and y = 8 in sixteenths of a pixel, packed like a sample.
constexpr uint8_t kPixelCentre = 0x88;

/* Registers of the initial state words. */

const qxsCHIP_FEATURE_RECORD *rowOf(const __vkDevice *dev) {
    return dev->row3d;
}

// A device without a physical device or an instance counts as not combined.
bool combinedMode(const __vkDevice *dev) {
    return dev->physicalDevice != nullptr && dev->physicalDevice->instance != nullptr &&
           dev->physicalDevice->instance->multiGpuMode == __VK_MGPU_COMBINED;
}

// The field sits at 72 - 40 = 32 within chipConfig. Copying it out avoids reading the array
// through a pointer of another type.
uint32_t coreEnableMask(const __vkPhysicalDevice *pd) {
    uint32_t v;
    std::memcpy(&v, pd->chipConfig + (72 - 40), 4);
    return v;
}

// Deletes the first count mutexes only, so that a set-up that failed part way can pass the number
// it had created.
void deleteSlotMutexes(varno5_chipModule *m, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        qxoOS_DeleteMutex(nullptr, m->computeBlit[i].mutex);
}

/* Releases the programs of the compiled compute-blit slots. */
void releaseComputeBlitPrograms(__vkDevice *dev, varno5_chipModule *m) {
    /* The back end's system context is the physical device's hardware caps. */
    void *sysContext = dev->physicalDevice != nullptr ? &dev->physicalDevice->hwCaps : nullptr;
    for (varno5_computeBlitSlot &slot : m->computeBlit) {
        // The module is cleared when allocated, so a slot that was never compiled has 0 here and
        // holds nothing to release.
        if (slot.compiled == 0)
            continue;
        tscFinalizePEP(&slot.pep);
        tscFinalizeHwPipelineShadersStates(sysContext, &slot.hwStates);
        if (slot.shader != nullptr)
            tscDestroyShader(slot.shader);
        slot.shader = nullptr;
        tscDestroyStageShader(slot.decoded);
        slot.decoded = nullptr;
        // Program memory goes back through the device's allocator callbacks, with the same user
        // data as the module itself.
        if (slot.programMemory != nullptr)
            dev->allocator.pfnFree(dev->allocator.pUserData, slot.programMemory);
        slot.programMemory = nullptr;
        // Clearing the flag after the pointers leaves the slot as it was before its compilation,
        // so another pass would skip it.
        slot.compiled = 0;
    }
}

// Only running out of memory keeps its own meaning; every other failure is reported as a failed
// initialization.
VkResult statusResult(qxeSTATUS st) {
    return st == qxSTATUS_OUT_OF_MEMORY ? VK_ERROR_OUT_OF_HOST_MEMORY
                                        : VK_ERROR_INITIALIZATION_FAILED;
}

} // namespace

// Builds, for each pattern, a table indexed by the 4-bit coverage mask that holds the mean
// position of the covered samples. Positions are packed as in the pattern, x low and y high, and
// the divisions round down.
void varno5_helper_computeCentroids(uint32_t count, const uint32_t *patterns,
                                    uint8_t (*tables)[16]) {
    for (uint32_t p = 0; p < count; ++p) {
        for (uint32_t m = 0; m < 16; ++m) {
            uint32_t n = 0, sx = 0, sy = 0;
            for (uint32_t i = 0; i < 4; ++i) {
                if ((m >> i & 1u) == 0)
                    continue;
                const uint32_t sample = patterns[p] >> (8 * i) & 0xFFu;
                sx += sample & 0xFu;
                sy += sample >> 4;
                ++n;
            }
            // In pattern 1, mask 3 covers (6, 2) and (14, 6): the sums 20 and 8 halve to 10 and 4,
            // stored as 0x4A. Mask 15 sums to 32 and 32, a quarter of which is the centre, 0x88.
            // An empty mask takes the centre too, which also avoids a division by zero, and so do
            // masks of three samples.
            tables[p][m] =
                (n == 0 || n == 3) ? kPixelCentre : static_cast<uint8_t>(sx / n | (sy / n) << 4);
        }
    }
}

// Mask 0xD, bits 0, 2 and 3, gives a count of 3, a first of 0 and a last of 3. An empty mask
// leaves all three at 0, so first and last mean something only when the count is not 0.
void varno5_coreMaskBits(uint32_t mask, uint32_t *count, uint32_t *first, uint32_t *last) {
    *count = 0;
    *first = 0;
    *last = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((mask >> bit & 1u) == 0)
            continue;
        if (*count == 0)
            *first = bit;
        *last = bit;
        ++*count;
    }
}

// Writes the register loads that open every command buffer and returns the number of words used.
// The length varies with the arguments, and nothing here checks the room in words, so the caller's
// array must hold the longest form, with the address limit included.
uint32_t varno5_initialWords(const qxsCHIP_FEATURE_RECORD *row, uint32_t combined,
                             uint32_t addressLimit, uint32_t *words) {
    varno5_words w{words, 0};
    varno5_load(
        &w, HW_FE_RENDERING_MODE,
        hw_fe_rendering_mode_routing(HW_FE_RENDERING_MODE_ROUTING_INITIAL) |
            hw_fe_rendering_mode_mode(combined != 0 ? HW_FE_RENDERING_MODE_MODE_MODE6 : 0u));
    varno5_load(&w, HW_FE_INIT_VERTEX, 0);
    varno5_load(&w, HW_PA_RASTER_INIT, 1);
    varno5_load(&w, HW_PA_SETUP_INIT, HW_PA_SETUP_INIT_INITIAL);
    varno5_load(&w, HW_VS_OUTPUT_INIT, HW_VS_OUTPUT_INIT_INITIAL);
    // The cache set-up register depends on the generation; one of the two is loaded, never both.
    if (varno5_feature(row, HW_FEATURE_VARNO5))
        varno5_load(&w, HW_SH_CACHE_INIT, 1);
    else
        varno5_load(&w, HW_FE_CACHE_INIT, 0x11);
    // Only whether a limit is set matters here: the value loaded is the fixed robust setting, not
    // the limit itself.
    if (addressLimit != 0)
        varno5_load(&w, HW_FE_ADDRESS_LIMIT, HW_FE_ADDRESS_LIMIT_ROBUST);
    return w.n;
}

// Builds the module in steps that can fail at a mutex or at the tweak rules. Until the module is
// stored in the device, each failure undoes its own steps by hand; after that,
// varno5_finalizeChipModule does it.
VkResult varno5_initializeChipModule(__vkDevice *dev) {
    const VkAllocationCallbacks &a = dev->allocator;
    varno5_chipModule *m = static_cast<varno5_chipModule *>(a.pfnAllocation(
        a.pUserData, sizeof(varno5_chipModule), 8, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE));
    if (m == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // Later code relies on the zeros: a compute-blit slot with compiled at 0 is skipped on
    // release, and its pointers start as null.
    std::memset(static_cast<void *>(m), 0, sizeof *m);
    std::memcpy(m->samplePatterns, kPatterns, sizeof kPatterns);
    varno5_helper_computeCentroids(1, &m->samplePatterns[0], &m->centroids[0]);
    varno5_helper_computeCentroids(3, &m->samplePatterns[1], &m->centroids[1]);
    // The float positions come from pattern 1, the first with four samples. Its sample 0 at (6, 2)
    // becomes 0.375 and 0.125.
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t sample = m->samplePatterns[1] >> (8 * i) & 0xFFu;
        m->samplePositions[i][0] = static_cast<float>(sample & 0xFu) / 16.0f;
        m->samplePositions[i][1] = static_cast<float>(sample >> 4) / 16.0f;
    }
    const qxsCHIP_FEATURE_RECORD *row = rowOf(dev);
    // Without a feature record the chip is taken to have the one core of bit 0.
    const uint32_t chipCores = row != nullptr ? row->caps[qxvCAP_CORE_MASK] : 1u;
    // A core counts only if the chip has it and the configuration enables it: 0xF & 0x5 leaves
    // 0x5, which gives 2 cores, the first 0 and the last 2.
    m->coreMask = chipCores & coreEnableMask(dev->physicalDevice);
    varno5_coreMaskBits(m->coreMask, &m->coreCount, &m->firstCore, &m->lastCore);
    for (uint32_t i = 0; i < VARNO5_COMPUTE_BLIT_SLOTS; ++i) {
        const qxeSTATUS st = qxoOS_CreateMutex(nullptr, &m->computeBlit[i].mutex);
        if (qxFAILED(st)) {
            // Slot i has no mutex as its creation failed, so only the i slots before it are
            // undone.
            deleteSlotMutexes(m, i);
            a.pfnFree(a.pUserData, m);
            return statusResult(st);
        }
    }
    // The words depend only on the device, so they are built once here and copied at every begin.
    m->initialWordCount =
        varno5_initialWords(row, combinedMode(dev) ? 1u : 0u, dev->addressLimit, m->initialWords);
    const qxeSTATUS st = qxoOS_CreateMutex(nullptr, &m->patchMutex);
    if (qxFAILED(st)) {
        // The loop above has finished by now, so every slot has a mutex to delete.
        deleteSlotMutexes(m, VARNO5_COMPUTE_BLIT_SLOTS);
        a.pfnFree(a.pUserData, m);
        return statusResult(st);
    }
    varno5_selectHelperTable(row, &m->helpers);
    // The module must be stored before the rules are detected, because the finalizer used on
    // failure finds it through the device.
    dev->chipModule = m;
    dev->chipCoreCount = m->coreCount;
    const VkResult rules = varno5_tweak_detect(dev);
    // The finalizer frees the module and sets the device's pointer back to null, so the caller
    // gets the error with no module left behind.
    if (rules != VK_SUCCESS)
        varno5_finalizeChipModule(dev);
    return rules;
}

namespace {

/* The sampler converters that cannot fail, in the slot's form. */
template <void (*Convert)(__vkDevice *, const VkSamplerCreateInfo *, VkSamplerReductionMode,
                          HwSampler *)>
VkResult infallibleSampler(__vkDevice *device, const VkSamplerCreateInfo *info,
                           VkSamplerReductionMode reduction, HwSampler *out) {
    // The wrapped converter returns nothing, while the helper table's slot returns a VkResult. The
    // wrapper supplies the success, so callers can check all converters in one way.
    Convert(device, info, reduction, out);
    return VK_SUCCESS;
}

} // namespace

// Picks the helpers in two independent choices: the memory copy by the presence of the BLT engine,
// and the texture, sampler and vertex input helpers by generation. The table is cleared first, so
// a helper not assigned here is null or zero.
void varno5_selectHelperTable(const qxsCHIP_FEATURE_RECORD *row, varno5_helperTable *table) {
    *table = varno5_helperTable{};
    table->copyMemory = varno5_feature(row, HW_FEATURE_BLT_ENGINE) != 0 ? varno5_helper_copyMemory
                                                                        : varno2_helper_copyMemory;
    if (varno5_feature(row, HW_FEATURE_VARNO5) == 0) {
        // Both features are needed for the varno3 helpers. A chip that has the first without the
        // V3 texture descriptors gets the varno2 ones, and so the descriptor, sampler and state
        // helpers stay of one kind.
        const bool varno3 = varno5_feature(row, HW_FEATURE_VARNO3) != 0 &&
                            varno5_feature(row, HW_FEATURE_TEXTURE_DESC_V3) != 0;
        table->convertHwTxDesc =
            varno3 ? varno3_helper_convertHwTxDesc : varno2_helper_convertHwTxDesc;
        table->convertHwSampler = varno3 ? infallibleSampler<varno3_helper_convertHwSampler>
                                         : infallibleSampler<varno2_helper_convertHwSampler>;
        table->setSamplerStates =
            varno3 ? varno3_helper_setSamplerStates : varno2_helper_setSamplerStates;
        // Vertex input is the same for both older generations, whichever texture helpers were
        // chosen.
        table->pip_emit_vsinput = varno2_pip_emit_vsinput;
        return;
    }
    // The extended form changes the two descriptor converters only. Its sampler converter already
    // has the slot's return type, so it needs no wrapper and can report a failure.
    const bool ext = varno5_feature(row, HW_FEATURE_TEXTURE_DESC_EXT) != 0;
    table->convertHwTxDesc = ext ? varno5_helper_convertHwTxDescExt : varno5_helper_convertHwTxDesc;
    table->convertHwSampler =
        ext ? varno5_helper_convertHwSamplerExt : infallibleSampler<varno5_helper_convertHwSampler>;
    table->setSamplerStates = varno5_helper_setSamplerStates;
    table->pip_emit_vsinput = varno5_pip_emit_vsinput;
}

// The replacements that varno5_bindChipVariants draws on: five transfer entries for chips without
// the BLT engine, then the indexed draw that splits. They are matched to fields by position.
const varno5_chipVariants varno5_builtVariants = {
    varno2_clearImageWithRS, varno2_copyImageWithRS, varno3_fillBuffer,
    varno3_copyBuffer,       varno3_updateBuffer,    varno5_splitDrawIndexed,
};

namespace {

// A null entry means that there is no variant, and the slot keeps what it has.
template <typename Fn> void bindSlot(Fn *slot, Fn entry) {
    if (entry != nullptr && *slot != entry)
        *slot = entry;
}

} // namespace

// Changes a device's table in place. The table must already hold its generic entries, since some
// slots are filled from others of the same table and slots without a variant stay as they were.
void varno5_bindChipVariants(const qxsCHIP_FEATURE_RECORD *row, const varno5_chipVariants *variants,
                             __vkChipFuncTable *table) {
    // Without a feature record there is nothing to choose by, so the generic entries stay.
    if (row == nullptr)
        return;
    if (qxChipFlag(row, HW_FEATURE_BLT_ENGINE) == 0) {
        bindSlot(&table->clearImage, variants->clearImageWithRS);
        bindSlot(&table->copyImage, variants->copyImageWithRS);
        bindSlot(&table->fillBuffer, variants->fillBuffer);
        bindSlot(&table->copyBuffer, variants->copyBuffer);
        bindSlot(&table->updateBuffer, variants->updateBuffer);
    }
    // The direct draws are taken from the table itself, not by name, so an entry placed there
    // earlier carries over. This case comes before the splitting one: a chip with this feature
    // never gets the splitting draw, whatever its other flag says.
    if (qxChipFlag(row, HW_FEATURE_INDIRECT_FIRST_INSTANCE) != 0) {
        bindSlot(&table->draw, table->drawDirect);
        bindSlot(&table->drawIndexed, table->drawIndexedDirect);
    } else if (qxChipFlag(row, HW_FEATURE_SPLIT_DRAWS_OFF) == 0) {
        bindSlot(&table->drawIndexed, variants->splitDrawIndexed);
    }
}

void varno5_bindRowVariants(const qxsCHIP_FEATURE_RECORD *row, __vkChipFuncTable *table) {
    varno5_bindChipVariants(row, &varno5_builtVariants, table);
}

// Undoes varno5_initializeChipModule and also serves as its failure path. A device without a
// module is left alone, and the pointer is cleared at the end, so a second call does nothing.
void varno5_finalizeChipModule(__vkDevice *dev) {
    varno5_chipModule *m = dev->chipModule;
    if (m == nullptr)
        return;
    // Everything the module owns must be released before its memory is freed below, because the
    // releases read their handles and pointers from it.
    varno5_tweak_release(dev, m);
    varno5_releasePatchShader(m);
    deleteSlotMutexes(m, VARNO5_COMPUTE_BLIT_SLOTS);
    releaseComputeBlitPrograms(dev, m);
    qxoOS_DeleteMutex(nullptr, m->patchMutex);
    dev->allocator.pfnFree(dev->allocator.pUserData, m);
    dev->chipModule = nullptr;
    dev->chipCoreCount = 0;
}

// The state comes from the command pool's allocator, not the device's, and
// varno5_freeCommandBuffer must return it there. It starts as zeros; the values that must not be
// zero are set at each begin.
VkResult varno5_allocateCommandBuffer(__vkDevice *, __vkCommandBuffer *cb) {
    const VkAllocationCallbacks &a = cb->commandPool->allocator;
    void *p = a.pfnAllocation(a.pUserData, sizeof(varno5_commandBuffer), 8,
                              VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    if (p == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memset(p, 0, sizeof(varno5_commandBuffer));
    cb->chip = static_cast<varno5_commandBuffer *>(p);
    return VK_SUCCESS;
}

void varno5_freeCommandBuffer(__vkDevice *, __vkCommandBuffer *cb) {
    if (cb->chip == nullptr)
        return;
    const VkAllocationCallbacks &a = cb->commandPool->allocator;
    // The temporary tables are released while cb->chip still exists, before the state itself is
    // freed.
    varno5_releaseDescAddrTempTables(cb);
    a.pfnFree(a.pUserData, cb->chip);
    cb->chip = nullptr;
}

// Emits two runs of words, the module's prepared registers and then a flush with the descriptor
// table addresses, and afterwards drops what the state remembers of an earlier recording. Either
// run can fail for lack of space, in which case the begin stops before that reset.
VkResult varno5_beginCommandBuffer(__vkCommandBuffer *cb, const VkCommandBufferBeginInfo *) {
    __vkDevice *dev = cb->device;
    const varno5_chipModule *m = dev->chipModule;
    const __vkCmdBufferOps *ops = dev->cmdBufferOps;
    const qxsCHIP_FEATURE_RECORD *row = rowOf(dev);
    // The marker bytes hold 8 bits each, so only the low 8 bits of the device mask are used.
    const uint8_t mask = static_cast<uint8_t>(cb->deviceMask);
    uint32_t *w = nullptr;
    uint8_t *mb = nullptr;

    const uint32_t n = m->initialWordCount;
    ops->acquire(cb, n, &w, &mb);
    if (w == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memcpy(w, m->initialWords, 4u * n);
    // There is one mask byte for every two command words, hence n / 2. A null mb means that there
    // are no bytes to fill.
    if (mb != nullptr)
        std::memset(mb, mask, n / 2);
    cb->multiGpuRendering[0] = 6;
    ops->release(cb, n);

    const bool varno5 = varno5_feature(row, HW_FEATURE_VARNO5) != 0;
    const bool tables = varno5_feature(row, HW_FEATURE_TEXTURE_DESC_EXT) != 0;
    varno5_words count{nullptr, 0};
    // The first pass has no buffer and only counts; its total sizes the acquire, and the second
    // pass writes the same words into w. Both passes must take the same branches, or the words
    // written would not match the space acquired and released.
    for (int pass = 0; pass < 2; ++pass) {
        varno5_words out{w, 0};
        varno5_words *v = pass == 0 ? &count : &out;
        // The older generations get a stall between the front end and the pixel engine ahead of
        // the flushes.
        if (!varno5)
            varno5_semaStall(v, VARNO5_TOKEN_FE_PE);
        // Chips with the multi-core BLT feature leave the tile-status and pixel-engine bits out of
        // this flush.
        varno5_load(v, HW_FE_CACHE_FLUSH,
                    varno5_feature(row, HW_FEATURE_BLT_MULTI_CORE) != 0
                        ? kShaderAndTargetFlush
                        : kShaderAndTargetFlush | HW_FE_CACHE_FLUSH_TILE_STATUS__MASK |
                              HW_FE_CACHE_FLUSH_PIXEL_ENGINE__MASK);
        varno5_load(v, HW_FE_CACHE_FLUSH, HW_FE_CACHE_FLUSH_TEXTURE__MASK);
        // The addresses of the device-wide sampler and texture tables are loaded only for chips
        // with extended texture descriptors, the same feature that selects the extended converters
        // in varno5_selectHelperTable.
        if (tables) {
            varno5_load(v, HW_SH_SAMPLER_TABLE, dev->samplerDescTableGpu);
            varno5_load(v, HW_SH_TEXTURE_TABLE, dev->textureDescTableGpu);
        }
        if (pass == 0) {
            ops->acquire(cb, count.n, &w, &mb);
            if (w == nullptr)
                return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
    }
    if (mb != nullptr)
        std::memset(mb, mask, count.n / 2);
    ops->release(cb, count.n);

    // From here on the remembered state is reset, because a command buffer can be recorded again
    // and what was bound or cached in the last recording says nothing about this one.
    varno5_forgetTextureTileStatus(cb->chip);
    for (varno5_setWords &e : cb->chip->setWords)
        e.set = nullptr;
    /* The reset that preceded the begin released the count banks. */
    cb->chip->countBank = nullptr;
    cb->chip->countBankUsed = 0;
    // Clearing one pointer in each record is enough to mark it as empty; the other fields keep
    // their old contents and must not be read on their own.
    cb->chip->drawFacts.row = nullptr;
    cb->chip->drawTemplate.pipelineDraw = nullptr;
    cb->chip->keptSets.program = nullptr;
    return VK_SUCCESS;
}

// Puts every texture unit and tile-status slot into the unbound state. The zeros of a fresh
// allocation are not that state, which is why the begin has to call this.
void varno5_forgetTextureTileStatus(varno5_commandBuffer *c) {
    for (uint32_t i = 0; i < VARNO5_TEXTURE_UNITS; ++i) {
        c->texTsFlag[i] = 0;
        c->texTsRegister[i] = 0;
        c->texView[i] = nullptr;
        // Slots and units are numbered from 0, so -1 marks the absence of one in both directions,
        // from unit to slot and from slot to owner.
        c->texTsSlot[i] = -1;
        c->tsSlotOwner[i] = -1;
    }
}

// Adds no words: the begin has already released its space, and there is nothing left open to
// close.
VkResult varno5_endCommandBuffer(__vkCommandBuffer *) {
    return VK_SUCCESS;
}
