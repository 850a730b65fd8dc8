/* libTSC stand-in: the resource layout a link reports. Placement is the
 * stand-in's own: each stage slot has its constant registers at
 * TSC_RES_CONSTANT_BASE + slot x TSC_RES_CONSTANT_STRIDE bytes and its
 * texture units from a fixed base; a stage's textures take consecutive
 * slots and its other descriptors consecutive vec4 rows, one per array
 * element, in set and binding order. */
#include <cstring>

#include "gpu_hw.h"
#include "tsc_internal.h"
#include "tsc_link_patch.h"

static_assert(TSC_RES_CONSTANT_BASE / 4 == HW_SH_CONSTANTS_WIDE &&
                  (TSC_RES_CONSTANT_BASE + TSC_STAGE_SLOTS * TSC_RES_CONSTANT_STRIDE) / 4 <=
                      HW_SH_CONSTANTS_WIDE + HW_SH_CONSTANTS_WIDE__COUNT,
              "the stage slots' constants lie in the wide constant range");

namespace {

/* Texture-unit bases of the stage slots: vertex, the tessellation and
 * geometry stages, then fragment and compute (their own bank). */
constexpr uint32_t kSamplerBase[TSC_STAGE_SLOTS] = {0, 4, 8, 12, 16, 16};
/* Array elements of one binding that get rows. */
constexpr uint32_t kMaxElements = 64;

/* Vulkan descriptor types the stand-in places. */
enum : uint32_t {
    kSampler = 0,
    kCombined = 1,
    kSampled = 2,
    kStorageImage = 3,
    kUniformTexel = 4,
    kStorageTexel = 5,
    kUniform = 6,
    kStorage = 7,
    kUniformDynamic = 8,
    kStorageDynamic = 9,
    kInputAttachment = 10,
};

uint32_t kindOf(uint32_t type) {
    switch (type) {
    case kSampler:
    case kCombined:
    case kSampled:
        return TSC_RES_TEXTURE;
    case kUniform:
    case kUniformDynamic:
        return TSC_RES_UNIFORM;
    case kInputAttachment:
        return TSC_RES_INPUT_ATTACHMENT;
    case kStorageImage:
    case kUniformTexel:
    case kStorageTexel:
    case kStorage:
    case kStorageDynamic:
        return TSC_RES_STORAGE;
    default:
        return 0;
    }
}

bool declares(const tscSTAGE_SHADER *stage, uint32_t set, uint32_t binding) {
    for (uint32_t i = 0; i < stage->resourceCount && i < TSC_STAGE_MAX_INTERFACE; ++i)
        if (stage->resourceSets[i] == set && stage->resourceBindings[i] == binding)
            return true;
    return false;
}

/* Whether the stage declares the binding a storage image of a 128-bit
 * format, kept as two parts. */
bool declaresWide(const tscSTAGE_SHADER *stage, uint32_t set, uint32_t binding) {
    for (uint32_t i = 0; i < stage->wideImageCount && i < TSC_STAGE_MAX_PAIRS; ++i)
        if (stage->wideImageSet[i] == set && stage->wideImageBinding[i] == binding)
            return true;
    return false;
}

bool declaresLayered(const tscSTAGE_SHADER *stage, uint32_t set, uint32_t binding) {
    for (uint32_t i = 0; i < stage->layeredImageCount && i < TSC_STAGE_MAX_PAIRS; ++i)
        if (stage->layeredImageSet[i] == set && stage->layeredImageBinding[i] == binding)
            return true;
    return false;
}

tscRESOURCE_ENTRY *entryFor(tscPROGRAM_RESOURCES *out, uint32_t set, uint32_t binding,
                            uint32_t kind) {
    for (uint32_t i = 0; i < out->entryCount; ++i) {
        tscRESOURCE_ENTRY &e = out->entries[i];
        if (e.set == set && e.binding == binding && e.kind == kind)
            return &e;
    }
    if (out->entryCount >= TSC_RES_MAX_ENTRIES)
        return nullptr;
    tscRESOURCE_ENTRY &e = out->entries[out->entryCount++];
    e.set = set;
    e.binding = binding;
    e.kind = kind;
    e.access = kind == TSC_RES_TEXTURE ? 0u : TSC_RES_BY_ADDRESS;
    for (uint32_t k = 0; k < TSC_STAGE_SLOTS; ++k)
        e.samplerSlot[k] = e.pairedSlot[k] = TSC_RES_NO_SLOT;
    return &e;
}

/* Descriptors of a binding of the layout (0 when it has none), capped
 * like the elements that get rows. */
uint32_t countOf(const tscResLayout *layout, uint32_t set, uint32_t binding) {
    for (uint32_t s = 0; s < layout->setCount && layout->sets != nullptr; ++s)
        for (uint32_t b = 0;
             b < layout->sets[s].bindingCount && layout->sets[s].bindings != nullptr; ++b) {
            const tscRES_BINDING &rb = layout->sets[s].bindings[b];
            if (rb.set == set && rb.binding == binding)
                return rb.count < kMaxElements ? rb.count : kMaxElements;
        }
    return 0;
}

/* Whether a library function is the input conversion of a two-part
 * format: its name reads "_input<...>_2_<part format>". */
bool twoPartInput(const char *function) {
    return function != nullptr && std::strncmp(function, "_input", 6) == 0 &&
           std::strstr(function, "_2_R") != nullptr;
}

} // namespace

void tsc_buildProgramResources(const tscLINK_PARAMS *params, tscPROGRAM_RESOURCES *out,
                               uint32_t uniformBlockVec4, uint32_t pushInMemory) {
    std::memset(out, 0, sizeof *out);
    uint32_t slots[TSC_STAGE_SLOTS] = {};
    uint32_t rows[TSC_STAGE_SLOTS] = {};
    for (uint32_t k = 0; k < TSC_STAGE_SLOTS; ++k) {
        out->constantBase[k] = TSC_RES_CONSTANT_BASE + k * TSC_RES_CONSTANT_STRIDE;
        out->samplerBase[k] = kSamplerBase[k];
    }
    const auto *layout = reinterpret_cast<const tscResLayout *>(params->resLayout);
    if (layout == nullptr)
        return;
    for (uint32_t s = 0; s < layout->setCount && layout->sets != nullptr; ++s) {
        const tscRES_SET &set = layout->sets[s];
        for (uint32_t b = 0; b < set.bindingCount && set.bindings != nullptr; ++b) {
            const tscRES_BINDING &rb = set.bindings[b];
            const uint32_t kind = kindOf(rb.type);
            if (kind == 0 || rb.count == 0)
                continue;
            for (uint32_t k = 0; k < TSC_STAGE_SLOTS; ++k) {
                const auto *stage = reinterpret_cast<const tscSTAGE_SHADER *>(params->shaders[k]);
                if (stage == nullptr || (rb.stageFlags & (1u << k)) == 0 ||
                    !declares(stage, rb.set, rb.binding))
                    continue;
                tscRESOURCE_ENTRY *e = entryFor(out, rb.set, rb.binding, kind);
                if (e == nullptr)
                    return;
                e->stageMask |= 1u << k;
                if (kind == TSC_RES_TEXTURE) {
                    e->samplerSlot[k] = slots[k];
                    slots[k] += rb.count;
                    continue;
                }
                /* Input attachments are read as image loads or, for the
                 * formats that need it, as textures: a row and a slot. */
                if (kind == TSC_RES_INPUT_ATTACHMENT) {
                    e->samplerSlot[k] = slots[k];
                    slots[k] += rb.count;
                }
                /* An inline uniform block is entered as a uniform buffer
                 * whose count is its byte size: rows are handed out for at
                 * most kMaxElements elements, so that such a block cannot
                 * push the stage past its constant space. */
                const uint32_t elements = rb.count < kMaxElements ? rb.count : kMaxElements;
                e->uniform[k] = tscUNIFORM_RECORD{elements, rows[k], 0};
                if (kind == TSC_RES_UNIFORM && rb.type == kUniform && uniformBlockVec4 != 0) {
                    /* Each element's block fills its own rows. */
                    e->access = TSC_RES_IN_CONSTANTS;
                    e->blockVec4 = uniformBlockVec4 * elements;
                    rows[k] += uniformBlockVec4 * elements;
                    continue;
                }
                rows[k] += elements;
                /* The second part of a storage image of a 128-bit format:
                 * rows of its own after the first part's. */
                if (rb.type == kStorageImage && declaresWide(stage, rb.set, rb.binding)) {
                    e->secondPart[k] = tscUNIFORM_RECORD{elements, rows[k], 0};
                    rows[k] += elements;
                }
                /* The layer words of a storage image of more than one
                 * layer: rows of their own after those. */
                if (rb.type == kStorageImage && declaresLayered(stage, rb.set, rb.binding)) {
                    e->layers[k] = tscUNIFORM_RECORD{elements, rows[k], 0};
                    rows[k] += elements;
                }
            }
        }
    }
    /* Separate images and samplers sampled together: consecutive slots for
     * every combination of their elements. */
    for (uint32_t k = 0; k < TSC_STAGE_SLOTS; ++k) {
        const auto *stage = reinterpret_cast<const tscSTAGE_SHADER *>(params->shaders[k]);
        for (uint32_t i = 0; stage != nullptr && i < stage->pairCount && i < TSC_STAGE_MAX_PAIRS;
             ++i) {
            const uint32_t images =
                countOf(layout, stage->pairImageSet[i], stage->pairImageBinding[i]);
            const uint32_t samplers =
                countOf(layout, stage->pairSamplerSet[i], stage->pairSamplerBinding[i]);
            if (images == 0 || samplers == 0)
                continue;
            tscTEXTURE_PAIR *p = nullptr;
            for (uint32_t q = 0; q < out->pairCount && p == nullptr; ++q) {
                tscTEXTURE_PAIR &c = out->pairs[q];
                if (c.imageSet == stage->pairImageSet[i] &&
                    c.imageBinding == stage->pairImageBinding[i] &&
                    c.samplerSet == stage->pairSamplerSet[i] &&
                    c.samplerBinding == stage->pairSamplerBinding[i])
                    p = &c;
            }
            if (p == nullptr) {
                if (out->pairCount >= TSC_RES_MAX_PAIRS)
                    continue;
                p = &out->pairs[out->pairCount++];
                *p = tscTEXTURE_PAIR{stage->pairImageSet[i],
                                     stage->pairImageBinding[i],
                                     0,
                                     images,
                                     stage->pairSamplerSet[i],
                                     stage->pairSamplerBinding[i],
                                     0,
                                     samplers,
                                     0,
                                     {}};
            }
            p->stageMask |= 1u << k;
            p->slot[k] = slots[k];
            slots[k] += images * samplers;
        }
    }
    /* A texture the program reads through the input conversion of a
     * two-part format (a library function "_input..._2_<part format>")
     * reads its second part from texture units of its own: one an element,
     * after the stage's other textures. */
    const auto *links = reinterpret_cast<const tscLINK_LIST *>(params->linkList);
    for (uint32_t i = 0; links != nullptr && links->entries != nullptr && i < links->count; ++i) {
        const tscLIBRARY_LINK &l = links->entries[i];
        if (!twoPartInput(l.function))
            continue;
        for (uint32_t q = 0; q < out->entryCount; ++q) {
            tscRESOURCE_ENTRY &e = out->entries[q];
            if (e.set != l.arg0 || e.binding != l.arg1 || e.kind != TSC_RES_TEXTURE)
                continue;
            for (uint32_t k = 0; k < TSC_STAGE_SLOTS; ++k) {
                if ((e.stageMask >> k & 1u) == 0 || (l.stageMask >> k & 1u) == 0 ||
                    e.samplerSlot[k] == TSC_RES_NO_SLOT || e.pairedSlot[k] != TSC_RES_NO_SLOT)
                    continue;
                e.pairedSlot[k] = slots[k];
                slots[k] += countOf(layout, e.set, e.binding);
            }
        }
    }
    /* The depth-bounds test reads the depth attachment through a texture
     * unit of the fragment stage of its own, after the stage's others. */
    constexpr uint32_t kFragment = 4;
    for (uint32_t i = 0; links != nullptr && links->entries != nullptr && i < links->count; ++i) {
        const tscLIBRARY_LINK &l = links->entries[i];
        if (l.function == nullptr || std::strcmp(l.function, TSC_LINK_DEPTH_BOUNDS) != 0 ||
            (l.stageMask & TSC_FRAGMENT_STAGE_BIT) == 0 || params->shaders[kFragment] == 0)
            continue;
        tscRESOURCE_ENTRY *e = entryFor(out, 0, TSC_DEPTH_TEXTURE_BINDING, TSC_RES_DEPTH_TEXTURE);
        if (e == nullptr || e->samplerSlot[kFragment] != TSC_RES_NO_SLOT)
            continue;
        e->access = 0;
        e->stageMask |= 1u << kFragment;
        e->samplerSlot[kFragment] = slots[kFragment]++;
    }
    for (uint32_t r = 0; r < layout->rangeCount && layout->ranges != nullptr; ++r) {
        if (out->pushCount >= TSC_RES_MAX_PUSH)
            break;
        const tscRES_RANGE &range = layout->ranges[r];
        tscPUSH_ENTRY &p = out->push[out->pushCount++];
        p.offset = range.offset;
        p.size = range.size;
        p.kind = pushInMemory != 0 ? 1u : 0u;
        for (uint32_t k = 0; k < TSC_STAGE_SLOTS; ++k) {
            const auto *stage = reinterpret_cast<const tscSTAGE_SHADER *>(params->shaders[k]);
            if (stage == nullptr || (range.stageFlags & (1u << k)) == 0)
                continue;
            p.stageMask |= 1u << k;
            p.uniform[k] = tscUNIFORM_RECORD{1, rows[k], 0};
            rows[k] += pushInMemory != 0 ? 1u : (range.offset % 16u + range.size + 15u) / 16u;
        }
    }
}
