/* Draw- and dispatch-time program variants: the patch key of the bound
 * state, the variant table lookup, and the build of a missing variant by
 * recompiling stages and linking patch-library functions. */
#include "gpu_hw.h"
#include "varno5_variant.h"

#include <string.h>

#include <algorithm>

#include "kal_gpu.h"
#include "varno5_border.h"
#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_descriptor.h"
#include "varno5_patch_table.h"
#include "varno5_prebake.h"
#include "varno5_resource_layout.h"
#include "varno5_texture.h"
#include "varno5_view.h"
#include "vk_command_buffer.h"
#include "vk_descriptor.h"
#include "vk_format.h"
#include "vk_host_alloc.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"

namespace {

constexpr VkSystemAllocationScope kCommand = VK_SYSTEM_ALLOCATION_SCOPE_COMMAND;
/* A variant links against the patch library as a variant of its pipeline. */
constexpr uint64_t kVariantLinkOptions = HW_SHADER_OPTIONS_LIBRARY__MASK |
                                         HW_SHADER_OPTIONS_PATCH_VARIANT__MASK |
                                         HW_SHADER_OPTIONS_SPIRV__MASK | VARNO5_LINK_STEPS;
/* Key items: four sets, two topology items, one depth-bounds item. */
constexpr uint32_t kMaxItems = VARNO5_MAX_KEY_ITEMS;
/* Parameter records of one library entry (the mirror-clamp function has
 * the most). */
constexpr uint32_t kMaxParams = 10;
constexpr uint32_t kFormatMirrorClamp128 = HW_INTERNAL_FORMAT_R32G32B32A32_SINT_TWO_PART;
/* Patch kinds whose need depends on the bound format. */
constexpr uint32_t kFormatBits = 1u << 7 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 13;

void *zalloc(const VkAllocationCallbacks *a, uint64_t count, uint64_t size) {
    void *p = __vki_HostAlloc(a, count, size, kCommand);
    if (p != nullptr)
        memset(p, 0, count * size);
    return p;
}

/* Values of the topology key items the back end's variants are keyed by:
 * item A marks a topology that is not triangles, item B triangles wound
 * other than clockwise. */
constexpr uint32_t kKeyNotTriangles = 0x20000u;
constexpr uint32_t kKeyNotClockwise = 0x40000u;

bool triangle(uint32_t t) {
    return t == 3 || t == 4 || t == 5 || t == 8 || t == 9;
}

/* Key bytes kept on the stack: the items of sets of up to a few dozen
 * descriptors. Longer keys are allocated with the pipeline's callbacks,
 * under its lock. */
constexpr uint32_t kLocalKeyBytes = 512;

/* The key of the bound state: per item its size and the masked bytes,
 * laid out as u32 size then the bytes, and the CRC of the items. */
struct Key {
    const VkAllocationCallbacks *a = nullptr;
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    uint32_t crc = 0;
    /* Items in order: their bytes (NULL when empty) and sizes. */
    const void *data[kMaxItems] = {};
    uint32_t sizes[kMaxItems] = {};
    uint32_t items = 0;
    uint8_t local[kLocalKeyBytes];
    ~Key() {
        if (bytes != local)
            __vki_HostFree(a, bytes);
    }
};

/* Reads a program's key into its item sizes and all-zero items. */
void noteKeyItems(varno5_tscprogram_instance *p) {
    p->keyItemCount = 0;
    p->keyZeroItems = 0;
    for (uint32_t at = 0;
         p->key != nullptr && at + 4u <= p->keyBytes && p->keyItemCount < VARNO5_MAX_KEY_ITEMS;) {
        uint32_t size = 0;
        memcpy(&size, p->key + at, 4);
        at += 4u;
        if (size > p->keyBytes - at)
            break;
        bool zero = true;
        for (uint32_t i = 0; i < size && zero; ++i)
            zero = p->key[at + i] == 0;
        p->keyZeroItems |= zero ? 1u << p->keyItemCount : 0u;
        p->keyItemSizes[p->keyItemCount++] = size;
        at += size;
    }
}

/* Whole-key equality of a program with a key. */
bool sameKey(const varno5_tscprogram_instance *p, const Key &k) {
    return p->keyBytes == k.length && (k.length == 0 || memcmp(p->key, k.bytes, k.length) == 0);
}

/* The binding record's element index of (set layout, binding), -1 when the
 * layout has no such binding. */
int64_t elementOf(const __vkDescriptorSetLayout *layout, uint32_t binding) {
    uint64_t element = 0;
    for (uint32_t b = 0; b < layout->bindingCount; ++b) {
        const __vkDescriptorSetLayoutBinding &lb = layout->bindings[b];
        if (lb.binding == binding)
            return static_cast<int64_t>(element);
        element +=
            lb.descriptorType == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK ? 1u : lb.descriptorCount;
    }
    return -1;
}

/* What one selection needs of the bound state. */
struct Selection {
    __vkCommandBuffer *cb;
    __vkPipeline *pipe;
    varno5_pipeline *vp;
    __vkDescriptorState *bound;
    const VkAllocationCallbacks *a;
    uint32_t topology = 0;
    bool dynTopology = false, dynFront = false, dynBounds = false;
    bool frontPatch = false, topologyPatch = false, boundsPatch = false;
    float minBounds = 0, maxBounds = 0;
};

const varno5_descriptorSet *chipSet(const __vkDescriptorState *bound, uint32_t set) {
    if (set >= VARNO5_MAX_SETS || bound->sets[set] == nullptr)
        return nullptr;
    return bound->sets[set]->chipData;
}

const varno5_descriptorSet *chipSet(const Selection &s, uint32_t set) {
    return chipSet(s.bound, set);
}

/* Topology, front face and depth bounds of the draw (graphics only). */
void drawState(Selection &s) {
    const __vkPipeline *p = s.pipe;
    if (p->kind != __VK_PIPELINE_KIND_GRAPHICS)
        return;
    const __vkDynamicState &d = s.cb->dynamic;
    const uint32_t dyn = p->dynamicStateMask;
    s.dynTopology = (dyn & __VK_DYNAMIC_PRIMITIVE_TOPOLOGY) != 0;
    s.dynFront = (dyn & __VK_DYNAMIC_FRONT_FACE) != 0;
    s.dynBounds = (dyn & (__VK_DYNAMIC_DEPTH_BOUNDS | __VK_DYNAMIC_DEPTH_BOUNDS_TEST_ENABLE)) != 0;
    s.topology = s.dynTopology ? d.primitiveTopology : p->topology;
    const uint32_t front = s.dynFront ? d.frontFace : p->frontFace;
    s.frontPatch =
        (s.dynTopology || s.dynFront) && triangle(s.topology) && front != VK_FRONT_FACE_CLOCKWISE;
    s.topologyPatch = s.dynTopology && !triangle(s.topology);
    const bool enabled = (dyn & __VK_DYNAMIC_DEPTH_BOUNDS_TEST_ENABLE) != 0
                             ? d.depthBoundsTestEnable != 0
                             : p->depthStencil.depthBoundsTestEnable != 0;
    s.boundsPatch = s.dynBounds && enabled && p->hasDepth;
    const bool dynValues = (dyn & __VK_DYNAMIC_DEPTH_BOUNDS) != 0;
    s.minBounds = dynValues ? d.minDepthBounds : p->depthStencil.minDepthBounds;
    s.maxBounds = dynValues ? d.maxDepthBounds : p->depthStencil.maxDepthBounds;
}

/* Lays out the key items in order: one per set of the pipeline's set mask
 * (empty when the set is not bound), the topology items, the depth-bounds
 * item; their sizes and the key's length, no bytes yet. */
VkResult layoutKey(const Selection &s, Key *k) {
    const varno5_pipeline *vp = s.vp;
    uint32_t items = 0;
    for (uint32_t set = 0; set < VARNO5_MAX_SETS && items < vp->setItemCount; ++set) {
        if ((vp->setMask & (1u << set)) == 0)
            continue;
        const varno5_descriptorSet *cs = chipSet(s, set);
        k->sizes[items++] = cs != nullptr && cs->count != 0 && cs->flags != nullptr
                                ? cs->count * VARNO5_KEY_ELEMENT_BYTES
                                : 0u;
    }
    items = vp->setItemCount;
    const uint32_t extra = (s.dynTopology ? 2u
                            : s.dynFront  ? 1u
                                          : 0u) +
                           (s.dynBounds && s.pipe->hasDepth ? 1u : 0u);
    if (items + extra > kMaxItems || items + extra != vp->keyItemCount)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    for (uint32_t i = 0; i < extra; ++i)
        k->sizes[items + i] = s.dynBounds && s.pipe->hasDepth && i + 1 == extra ? 8u : 4u;
    k->items = items + extra;
    uint64_t length = 0;
    for (uint32_t i = 0; i < k->items; ++i)
        length += 4u + k->sizes[i];
    if (length > UINT32_MAX)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    k->length = static_cast<uint32_t>(length);
    return VK_SUCCESS;
}

/* The key words of element e of a bound set: its flags under the
 * pipeline's mask, the format a need depends on (the bound one of a
 * recompilation, the resident one that picks a texel fetch's function:
 * texel buffers of several formats share their flags) and the border
 * colour's words. All 0 when nothing is needed. */
void elementKey(const varno5_pipeline *vp, const varno5_descriptorSet *cs, uint32_t set, uint32_t e,
                uint32_t w[VARNO5_KEY_ELEMENT_WORDS]) {
    const uint32_t f = e < vp->elementCounts[set] && vp->keyMasks[set] != nullptr
                           ? cs->flags[e] & vp->keyMasks[set][e]
                           : 0u;
    w[0] = f;
    w[1] = 0;
    w[2] = 0;
    /* The border colour's words: each sampler and view of its own
     * variant. */
    if ((f & (1u << VARNO5_PATCH_BORDER_COLOR)) != 0 && cs->records != nullptr) {
        const uint32_t *rec = cs->records + uint64_t{e} * VARNO5_PATCH_RECORD_WORDS;
        w[2] = rec[VARNO5_PATCH_W_BORDER_STATE] | rec[VARNO5_PATCH_W_BORDER_VIEW] << 16;
    }
    uint32_t word = 0;
    if ((f & kFormatBits) != 0)
        word = VARNO5_PATCH_W_VIEW_FORMAT;
    else if ((f & (1u << VARNO5_PATCH_TEXLD_WITH_IMGLD)) != 0)
        word = VARNO5_PATCH_W_STORAGE_FORMAT;
    if (word != 0 && cs->records != nullptr)
        w[1] = cs->records[uint64_t{e} * VARNO5_PATCH_RECORD_WORDS + word];
}

/* The values of the items after the sets: the topology items, the
 * depth-bounds item. */
struct DrawItems {
    uint32_t topo[2];
    float bounds[2];
};

DrawItems drawItems(const Selection &s) {
    return DrawItems{
        {triangle(s.topology) ? 0u : kKeyNotTriangles, s.frontPatch ? kKeyNotClockwise : 0u},
        {s.boundsPatch ? s.minBounds : 0.0f, s.boundsPatch ? s.maxBounds : 0.0f}};
}

/* Writes the laid-out key's bytes at `bytes` (length bytes): per set the
 * key words of its elements, then the topology and depth-bounds values. */
void fillKey(const Selection &s, Key *k, uint8_t *bytes) {
    const varno5_pipeline *vp = s.vp;
    k->bytes = bytes;
    uint8_t *at = bytes;
    uint32_t item = 0;
    auto open = [&](uint32_t i) {
        memcpy(at, &k->sizes[i], 4);
        k->data[i] = k->sizes[i] != 0 ? at + 4 : nullptr;
        uint8_t *body = at + 4;
        at += 4u + k->sizes[i];
        return body;
    };
    for (uint32_t set = 0; set < VARNO5_MAX_SETS && item < vp->setItemCount; ++set) {
        if ((vp->setMask & (1u << set)) == 0)
            continue;
        uint8_t *body = open(item);
        const uint32_t size = k->sizes[item++];
        if (size == 0)
            continue;
        const varno5_descriptorSet *cs = chipSet(s, set);
        memset(body, 0, size);
        for (uint32_t e = 0; e < cs->count; ++e) {
            uint32_t w[VARNO5_KEY_ELEMENT_WORDS];
            elementKey(vp, cs, set, e, w);
            memcpy(body + uint64_t{e} * VARNO5_KEY_ELEMENT_BYTES, w, sizeof w);
        }
    }
    item = vp->setItemCount;
    const DrawItems d = drawItems(s);
    if (s.dynTopology) {
        memcpy(open(item++), &d.topo[0], 4);
        memcpy(open(item++), &d.topo[1], 4);
    } else if (s.dynFront) {
        memcpy(open(item++), &d.topo[1], 4);
    }
    if (s.dynBounds && s.pipe->hasDepth)
        memcpy(open(item++), d.bounds, sizeof d.bounds);
}

/* Whether the key of the bound state is p's key, known without building
 * it: a pipeline keyed by its sets alone, every set item of the size p's
 * has, and each non-empty one all zeros (no element's flags under the
 * pipeline's mask) where p's item is all zeros. False when that does not
 * settle it. */
static_assert(VARNO5_MAX_SETS <= __VK_MAX_BOUND_SETS, "a key's sets are bound sets");

/* Whether the set storage cs (not NULL) is one kept found at set index
 * set. */
bool keptBefore(const varno5_keptSets *kept, uint32_t set, const varno5_descriptorSet *cs) {
    for (uint32_t i = 0; i < VARNO5_KEPT_SETS; ++i)
        if (kept->storage[set][i] == cs && kept->generation[set][i] == cs->generation)
            return true;
    return false;
}

/* Whether each of the pipeline's sets, one an item, is bound and kept
 * found for kept's program (which zeroKeyMatches found then). */
bool allKept(const varno5_pipeline *vp, const __vkDescriptorState *bound,
             const varno5_keptSets *kept) {
    uint32_t items = 0;
    for (uint32_t m = vp->setMask & ((1u << VARNO5_MAX_SETS) - 1u); m != 0; m &= m - 1u) {
        const uint32_t set = static_cast<uint32_t>(__builtin_ctz(m));
        const varno5_descriptorSet *cs = chipSet(bound, set);
        if (cs == nullptr || !keptBefore(kept, set, cs))
            return false;
        ++items;
    }
    return items == vp->setItemCount;
}

/* Notes that the set storage cs at set index set keys all zeros for
 * kept's program, unless it is rewritten at every bind. */
void keep(varno5_keptSets *kept, uint32_t set, const varno5_descriptorSet *cs) {
    if (cs->built == 0)
        return;
    const uint32_t i = kept->next[set];
    kept->storage[set][i] = cs;
    kept->generation[set][i] = cs->generation;
    kept->next[set] = static_cast<uint8_t>((i + 1u) % VARNO5_KEPT_SETS);
}

bool zeroKeyMatches(const varno5_pipeline *vp, const __vkDescriptorState *bound,
                    const varno5_tscprogram_instance *p, varno5_keptSets *kept = nullptr) {
    if (p->key == nullptr || vp->keyItemCount != vp->setItemCount ||
        p->keyItemCount != vp->keyItemCount)
        return false;
    if (kept != nullptr && kept->program != p) {
        *kept = varno5_keptSets{};
        kept->program = p;
    }
    /* The pipeline's sets in order, one item each. */
    uint32_t item = 0;
    for (uint32_t m = vp->setMask & ((1u << VARNO5_MAX_SETS) - 1u);
         m != 0 && item < vp->setItemCount; m &= m - 1u, ++item) {
        const uint32_t set = static_cast<uint32_t>(__builtin_ctz(m));
        const varno5_descriptorSet *cs = chipSet(bound, set);
        if (kept != nullptr && cs != nullptr && keptBefore(kept, set, cs))
            continue;
        const bool sized = cs != nullptr && cs->count != 0 && cs->flags != nullptr;
        if ((sized ? cs->count * VARNO5_KEY_ELEMENT_BYTES : 0u) != p->keyItemSizes[item] ||
            (sized && (p->keyZeroItems >> item & 1u) == 0))
            return false;
        const uint32_t masked = sized && vp->keyMasks[set] != nullptr
                                    ? std::min(cs->count, vp->elementCounts[set])
                                    : 0u;
        for (uint32_t e = 0; e < masked; ++e)
            if ((cs->flags[e] & vp->keyMasks[set][e]) != 0)
                return false;
        if (kept != nullptr && sized)
            keep(kept, set, cs);
    }
    return item == vp->setItemCount;
}

/* Whether the key of the bound state (laid out by k) is p's key, read in
 * place: what fillKey would write, compared as it goes. */
bool keyMatches(const Selection &s, const Key &k, const varno5_tscprogram_instance *p) {
    if (p->keyBytes != k.length || p->key == nullptr)
        return false;
    const varno5_pipeline *vp = s.vp;
    const uint8_t *at = p->key;
    uint32_t item = 0;
    auto next = [&](uint32_t i) {
        uint32_t size = 0;
        memcpy(&size, at, 4);
        const uint8_t *body = at + 4;
        at += 4u + k.sizes[i];
        return size == k.sizes[i] ? body : nullptr;
    };
    for (uint32_t set = 0; set < VARNO5_MAX_SETS && item < vp->setItemCount; ++set) {
        if ((vp->setMask & (1u << set)) == 0)
            continue;
        const uint32_t size = k.sizes[item];
        const uint8_t *body = next(item++);
        if (body == nullptr)
            return false;
        const varno5_descriptorSet *cs = size != 0 ? chipSet(s, set) : nullptr;
        for (uint32_t e = 0; cs != nullptr && e < cs->count; ++e) {
            uint32_t w[VARNO5_KEY_ELEMENT_WORDS];
            elementKey(vp, cs, set, e, w);
            if (memcmp(body + uint64_t{e} * VARNO5_KEY_ELEMENT_BYTES, w, sizeof w) != 0)
                return false;
        }
    }
    item = vp->setItemCount;
    const DrawItems d = drawItems(s);
    auto same = [&](const void *value) {
        const uint32_t i = item++;
        const uint8_t *body = next(i);
        return body != nullptr && memcmp(body, value, k.sizes[i]) == 0;
    };
    if (s.dynTopology && (!same(&d.topo[0]) || !same(&d.topo[1])))
        return false;
    if (!s.dynTopology && s.dynFront && !same(&d.topo[1]))
        return false;
    if (s.dynBounds && s.pipe->hasDepth && !same(d.bounds))
        return false;
    return true;
}

/* The key's bytes: on the stack when they fit, else allocated (the caller
 * holds the pipeline's lock). */
VkResult buildKey(const Selection &s, Key *k) {
    if (k->bytes != nullptr)
        return VK_SUCCESS;
    uint8_t *bytes = k->local;
    if (k->length > kLocalKeyBytes &&
        (bytes = static_cast<uint8_t *>(zalloc(s.a, k->length, 1))) == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    fillKey(s, k, bytes);
    return VK_SUCCESS;
}

/* One element that needs something, with the patch record of its
 * descriptor. */
struct Need {
    uint32_t set, binding, element, index;
    uint32_t bits; /* the element's bits that need something */
    const uint32_t *record;
};

/* Whether a format-dependent bit of an element needs recompilation: the
 * bound format's compiler code differs from the one compiled for. */
bool formatDiffers(const varno5_pipeline *vp, uint32_t set, uint32_t e, uint32_t bit,
                   uint32_t boundFormat) {
    uint32_t *const *codes = nullptr;
    switch (bit) {
    case VARNO5_PATCH_TEXEL_BUFFER_FORMAT:
        codes = vp->texelBufferCodes;
        break;
    case VARNO5_PATCH_STORAGE_IMAGE_FORMAT:
        codes = vp->storageImageCodes;
        break;
    case VARNO5_PATCH_SAMPLED_IMAGE_FORMAT:
        codes = vp->sampledImageCodes;
        break;
    case VARNO5_PATCH_COMBINED_FORMAT:
        codes = vp->combinedSamplerCodes;
        break;
    default:
        codes = vp->storageTexelBufferCodes;
        break;
    }
    const uint32_t compiled = codes[set] != nullptr ? codes[set][e] : 0u;
    return compiled == 0 || varno5_toTscFormat(static_cast<VkFormat>(boundFormat)) != compiled;
}

bool recompileBit(uint32_t bit) {
    return bit == 7 || bit == 8 || bit == 9 || bit == 10 || bit == 13 || bit == 14;
}

/* Bits of an element that need recompilation (format differs, null
 * descriptor) or a library function. */
uint32_t neededBits(const varno5_pipeline *vp, uint32_t set, uint32_t e, uint32_t bits,
                    const uint32_t *record) {
    uint32_t need = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((bits & (1u << bit)) == 0)
            continue;
        if (bit == VARNO5_PATCH_NULL)
            need |= 1u << bit;
        else if (bit == VARNO5_PATCH_BORDER_COLOR)
            /* The sampler's clamping (a view's part alone needs nothing);
             * a separate sampler's views are its pairs', told apart when
             * its entries are made. */
            need |= record[VARNO5_PATCH_W_BORDER_STATE] != 0 &&
                            (record[VARNO5_PATCH_W_BORDER_VIEW] == 0 ||
                             varno5_borderNeedsProgram(record[VARNO5_PATCH_W_BORDER_STATE],
                                                       record[VARNO5_PATCH_W_BORDER_VIEW]) != 0)
                        ? 1u << bit
                        : 0u;
        else if (recompileBit(bit))
            need |=
                formatDiffers(vp, set, e, bit, record[VARNO5_PATCH_W_VIEW_FORMAT]) ? 1u << bit : 0u;
        else
            need |= 1u << bit;
    }
    return need;
}

constexpr uint32_t kRecompileBits = 1u << 7 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 13 | 1u << 14;

/* The needing elements of every bound set of the pipeline. Every bound set
 * counts, not only those bound since the last draw: the variant is built
 * for the whole key. */
VkResult collectNeeds(const Selection &s, Need **out, uint32_t *count) {
    const varno5_pipeline *vp = s.vp;
    uint32_t total = 0;
    for (uint32_t set = 0; set < VARNO5_MAX_SETS; ++set)
        if ((vp->setMask & (1u << set)) != 0 && chipSet(s, set) != nullptr)
            total += chipSet(s, set)->count;
    *out = nullptr;
    *count = 0;
    if (total == 0)
        return VK_SUCCESS;
    Need *needs = static_cast<Need *>(zalloc(s.a, total, sizeof(Need)));
    if (needs == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    uint32_t n = 0;
    for (uint32_t set = 0; set < VARNO5_MAX_SETS; ++set) {
        const varno5_descriptorSet *cs = chipSet(s, set);
        if ((vp->setMask & (1u << set)) == 0 || cs == nullptr || cs->flags == nullptr ||
            cs->records == nullptr || vp->keyMasks[set] == nullptr)
            continue;
        const uint32_t elements =
            cs->count < vp->elementCounts[set] ? cs->count : vp->elementCounts[set];
        for (uint32_t e = 0; e < elements; ++e) {
            const uint32_t *rec = cs->records + uint64_t{e} * VARNO5_PATCH_RECORD_WORDS;
            if (rec[VARNO5_PATCH_W_STAGES] == 0)
                continue;
            const uint32_t bits = neededBits(vp, set, e, cs->flags[e] & vp->keyMasks[set][e], rec);
            if (bits == 0)
                continue;
            needs[n++] = {set, rec[VARNO5_PATCH_W_BINDING], rec[VARNO5_PATCH_W_ELEMENT], e, bits,
                          rec};
        }
    }
    *out = needs;
    *count = n;
    return VK_SUCCESS;
}

uint32_t stageBitOf(uint32_t slot) {
    static const uint32_t kBits[VARNO5_STAGE_SLOTS] = {VK_SHADER_STAGE_VERTEX_BIT,
                                                       VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
                                                       VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
                                                       VK_SHADER_STAGE_GEOMETRY_BIT,
                                                       VK_SHADER_STAGE_FRAGMENT_BIT,
                                                       VK_SHADER_STAGE_COMPUTE_BIT};
    return kBits[slot];
}

/* What one variant build holds until it ends. */
struct Build {
    const Selection &s;
    VkShader *copies[VARNO5_STAGE_SLOTS] = {};
    tscRECOMPILE_ENTRY *recompiles = nullptr;
    tscLIBRARY_LINK *links = nullptr;
    tscLINK_PARAM *params = nullptr; /* kMaxParams per link entry */
    uint32_t *planeCodes = nullptr;  /* three per link entry */
    uint32_t linkCount = 0;
    uint32_t recompiled = 0;
    explicit Build(const Selection &sel) : s(sel) {}
    ~Build() {
        for (VkShader *c : copies)
            varno5_ReleaseVkShader(c);
        __vki_HostFree(s.a, recompiles);
        __vki_HostFree(s.a, links);
        __vki_HostFree(s.a, params);
        __vki_HostFree(s.a, planeCodes);
    }
};

/* Recompiles every stage that a needing element of it names. */
VkResult recompile(Build &b, const Need *needs, uint32_t count) {
    const Selection &s = b.s;
    __vkDevice *dev = s.cb->device;
    __vkPipeline *p = s.pipe;
    b.recompiles = static_cast<tscRECOMPILE_ENTRY *>(
        zalloc(s.a, uint64_t{count} * 6u + 1u, sizeof(tscRECOMPILE_ENTRY)));
    if (b.recompiles == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    for (uint32_t slot = 0; slot < VARNO5_STAGE_SLOTS; ++slot) {
        if (s.vp->compiledStages[slot] == nullptr)
            continue;
        uint32_t n = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const Need &nd = needs[i];
            if ((nd.record[VARNO5_PATCH_W_STAGES] & stageBitOf(slot)) == 0)
                continue;
            for (uint32_t bit = 0; bit < 32; ++bit) {
                if ((nd.bits & kRecompileBits & (1u << bit)) == 0)
                    continue;
                tscRECOMPILE_ENTRY &e = b.recompiles[n++];
                memset(&e, 0, sizeof e);
                const bool null = bit == VARNO5_PATCH_NULL;
                e.kind = null ? TSC_RECOMPILE_NULL_DESCRIPTOR : TSC_RECOMPILE_FORMAT;
                e.one = 1;
                e.what = null ? VARNO5_RECOMPILE_NULL_WHAT : VARNO5_RECOMPILE_FORMAT_WHAT;
                e.set = nd.set;
                e.binding = nd.binding;
                e.element = nd.element;
                if (!null) {
                    e.formatCode = varno5_toTscFormat(
                        static_cast<VkFormat>(nd.record[VARNO5_PATCH_W_VIEW_FORMAT]));
                    e.texelBuffer = bit == VARNO5_PATCH_STORAGE_TEXEL_FORMAT ? 1u : 0u;
                }
                if (n == count * 6u)
                    break;
            }
        }
        if (n == 0)
            continue;
        VkShader *copy = varno5_CopyVkShader(s.vp->compiledStages[slot]);
        if (copy == nullptr)
            return VK_ERROR_INCOMPATIBLE_DRIVER;
        tscSTAGE_RES_LAYOUT layout{};
        if (varno5_helper_createTscShaderResLayout(p, s.vp->resourceLayout, slot, &layout) != 0) {
            varno5_ReleaseVkShader(copy);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        tscRECOMPILE_LIST list{n, 0, b.recompiles};
        tscCOMPILE_PARAMS cp{};
        cp.version = 10;
        cp.applicationId = __vki_DeviceApplicationId(dev);
        tscCOMPILER_CONTEXT context;
        cp.context = slot == VARNO5_COMPUTE_SLOT
                         ? varno5_compilerContext(dev, s.vp->backEndOptions, &context)
                         : reinterpret_cast<uint64_t>(&dev->physicalDevice->hwCaps);
        cp.options =
            slot == VARNO5_COMPUTE_SLOT
                ? VARNO5_COMPILE_OPTIONS_COMPUTE
                : (p->multisampled ? VARNO5_COMPILE_OPTIONS_MULTI : VARNO5_COMPILE_OPTIONS_SINGLE);
        if (dev->imageRobustness != 0)
            cp.options |= HW_SHADER_OPTIONS_IMAGE_ROBUSTNESS__MASK;
        cp.optimize =
            (p->flags & VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT) ? 0 : VARNO5_OPTIMIZE_ALL;
        cp.shader = reinterpret_cast<uint64_t>(copy->shader);
        cp.resLayout = reinterpret_cast<uint64_t>(&layout);
        cp.recompileList = reinterpret_cast<uint64_t>(&list);
        const int32_t status = tscCompileShader(&cp, 0);
        varno5_helper_freeTscShaderResLayout(p, &layout);
        if (status != 0) {
            varno5_ReleaseVkShader(copy);
            return VK_ERROR_INCOMPATIBLE_DRIVER;
        }
        varno5_ReleaseVkShader(b.copies[slot]);
        b.copies[slot] = copy;
        ++b.recompiled;
    }
    return VK_SUCCESS;
}

void setParam(tscLINK_PARAM *p, const char *name, const void *value, uint32_t bytes,
              uint32_t type) {
    p->name = name;
    memcpy(p->value, value, bytes);
    p->type = type;
}

/* Compare op of the sampler an image element is paired with, else the
 * element's own word 10. */
uint32_t compareOpOf(const Selection &s, const Need &nd) {
    const varno5_samplerPair *pairs = s.vp->samplerPairs[nd.set];
    if (pairs != nullptr && pairs[nd.index].valid != 0) {
        const varno5_samplerPair &pair = pairs[nd.index];
        const varno5_descriptorSet *cs = chipSet(s, pair.set);
        const __vkDescriptorSet *set =
            pair.set < VARNO5_MAX_SETS ? s.bound->sets[pair.set] : nullptr;
        if (cs != nullptr && set != nullptr && set->layout != nullptr && cs->records != nullptr) {
            const int64_t e = elementOf(set->layout, pair.binding);
            if (e >= 0 && static_cast<uint64_t>(e) < cs->count)
                return cs->records[static_cast<uint64_t>(e) * VARNO5_PATCH_RECORD_WORDS +
                                   VARNO5_PATCH_W_COMPARE_OP];
        }
    }
    return nd.record[VARNO5_PATCH_W_COMPARE_OP];
}

/* The fields of a texture entry of the library's function fn for a needing
 * element, seen by the element's stages; the caller adds its parameters. */
void textureLinkHead(tscLIBRARY_LINK &e, void *library, const char *fn, const Need &nd) {
    e.kind = 4;
    e.library = reinterpret_cast<uint64_t>(library);
    e.one = 1;
    e.mode = VARNO5_LINK_TEXTURE;
    e.function = fn;
    e.arg0 = nd.set;
    e.arg1 = nd.binding;
    e.arg2 = nd.element;
    e.stageMask = nd.record[VARNO5_PATCH_W_STAGES];
}

/* One library entry for a needing element: false when the library has no
 * function for the element's format, kind and view type. */
bool addTextureLink(Build &b, void *library, uint32_t texldU, const Need &nd, uint32_t bit) {
    const uint32_t *rec = nd.record;
    const uint32_t f = rec[VARNO5_PATCH_W_STORAGE_FORMAT];
    const uint32_t t = rec[VARNO5_PATCH_W_VIEW_TYPE];
    const uint32_t at = b.linkCount;
    tscLIBRARY_LINK &e = b.links[at];
    tscLINK_PARAM *prm = b.params + uint64_t{at} * kMaxParams;
    memset(&e, 0, sizeof e);
    uint32_t opMask = 0, arg = 0, code = 0;
    const char *fn = nullptr;
    if (bit == VARNO5_PATCH_MIRROR_CLAMP && f == kFormatMirrorClamp128) {
        fn = VARNO5_PATCH_MIRROR_CLAMP_EDGE_128BPP;
        arg = rec[VARNO5_PATCH_W_STORAGE_FORMAT];
    } else {
        fn = varno5_helper_patchFuc(f, bit, t, &opMask, &arg, &code, texldU);
    }
    if (fn == nullptr)
        return false;
    uint32_t n = 0;
    switch (bit) {
    case VARNO5_PATCH_YCBCR: {
        setParam(&prm[n++], "extraParam0", rec + VARNO5_PATCH_W_YCBCR, 16, 44);
        setParam(&prm[n++], "extraParam1", rec + VARNO5_PATCH_W_YCBCR + 4, 16, 44);
        const VkFormat bound = static_cast<VkFormat>(rec[VARNO5_PATCH_W_VIEW_FORMAT]);
        const __vkYCbCrInfo y = __vk_GetYCbCrFormatInfo(bound);
        uint32_t *codes = b.planeCodes + uint64_t{at} * 3u;
        for (uint32_t pl = 0; pl < y.planeCount && pl < 3; ++pl)
            codes[pl] = varno5_toTscFormat(static_cast<VkFormat>(y.planeFormats[pl]));
        e.extra = reinterpret_cast<uint64_t>(codes);
        break;
    }
    case VARNO5_PATCH_CONVERSION:
        setParam(&prm[n++], "swizzles", rec + VARNO5_PATCH_W_SWIZZLE, 16, 44);
        break;
    case VARNO5_PATCH_REDUCTION:
        setParam(&prm[n++], "redutionMode", rec + VARNO5_PATCH_W_REDUCTION, 4, 4);
        setParam(&prm[n++], "texFormat", rec + VARNO5_PATCH_W_VIEW_FORMAT, 4, 4);
        setParam(&prm[n++], "imageType", &t, 4, 4);
        break;
    case VARNO5_PATCH_MIRROR_CLAMP: {
        static const char *const kNames[6] = {"addressModeU", "addressModeV", "addressModeW",
                                              "minFilter",    "magFilter",    "mipmapMode"};
        for (uint32_t k = 0; k < 6; ++k)
            setParam(&prm[n++], kNames[k], rec + VARNO5_PATCH_W_ADDRESS + k, 4, 4);
        setParam(&prm[n++], "imageType", &t, 4, 4);
        const uint32_t lmm[2] = {rec[VARNO5_PATCH_W_MAX_LOD], rec[VARNO5_PATCH_W_MIN_LOD]};
        setParam(&prm[n++], "lmm", lmm, 8, 18);
        setParam(&prm[n++], "compareOp", rec + VARNO5_PATCH_W_COMPARE_OP, 4, 4);
        setParam(&prm[n++], "compareEnable", rec + VARNO5_PATCH_W_COMPARE_ENABLE, 4, 17);
        break;
    }
    default: /* bits 0 to 6 */
        setParam(&prm[n++], "swizzles", rec + VARNO5_PATCH_W_SWIZZLE, 16, 44);
        if (bit == 6) {
            const uint32_t op = compareOpOf(b.s, nd);
            setParam(&prm[n++], "comparemode", &op, 4, 44);
        }
        break;
    }
    textureLinkHead(e, library, fn, nd);
    e.row0 = opMask;
    e.row1 = arg;
    e.row2 = code;
    e.paramCount = n;
    e.params = prm;
    ++b.linkCount;
    return true;
}

/* The program's texture pairs (its master's resource layout). */
const tscPROGRAM_RESOURCES *resourcesOf(const varno5_pipeline *vp) {
    const auto *linked =
        vp->masterProgram != nullptr
            ? static_cast<const tscLINKED_PROGRAM *>(vp->masterProgram->pep.entries)
            : nullptr;
    return linked != nullptr ? &linked->resourceLayout : nullptr;
}

/* Whether the needing element is a separate sampler (its binding's type in
 * the bound set's layout). */
bool separateSampler(const Selection &s, const Need &nd) {
    const __vkDescriptorSet *set = nd.set < VARNO5_MAX_SETS ? s.bound->sets[nd.set] : nullptr;
    if (set == nullptr || set->layout == nullptr)
        return false;
    for (uint32_t b = 0; b < set->layout->bindingCount; ++b)
        if (set->layout->bindings[b].binding == nd.binding)
            return set->layout->bindings[b].descriptorType == VK_DESCRIPTOR_TYPE_SAMPLER;
    return false;
}

/* The images a separate sampler element is sampled with: for each texture
 * pair of the program that takes it, each image element, with the view's
 * SW_BORDER_VIEW word (the plain one when its key left it out). Calls
 * visit(set, binding, element, view word); returns how many. */
template <typename Visit> uint32_t pairedImages(const Selection &s, const Need &nd, Visit visit) {
    const tscPROGRAM_RESOURCES *r = resourcesOf(s.vp);
    uint32_t n = 0;
    for (uint32_t q = 0; r != nullptr && q < r->pairCount && q < TSC_RES_MAX_PAIRS; ++q) {
        const tscTEXTURE_PAIR &pair = r->pairs[q];
        if (pair.samplerSet != nd.set || pair.samplerBinding != nd.binding ||
            nd.element < pair.samplerFirst || nd.element - pair.samplerFirst >= pair.samplerCount ||
            pair.imageSet >= VARNO5_MAX_SETS)
            continue;
        const __vkDescriptorSet *set = s.bound->sets[pair.imageSet];
        const varno5_descriptorSet *cs = chipSet(s, pair.imageSet);
        const int64_t first = set != nullptr && set->layout != nullptr
                                  ? elementOf(set->layout, pair.imageBinding)
                                  : -1;
        for (uint32_t ii = 0; ii < pair.imageCount; ++ii) {
            const uint32_t element = pair.imageFirst + ii;
            uint32_t view = varno5_borderViewPlain();
            const uint64_t at = static_cast<uint64_t>(first) + element;
            if (first >= 0 && cs != nullptr && cs->flags != nullptr && cs->records != nullptr &&
                at < cs->count && (cs->flags[at] & VARNO5_VIEW_PATCH_BORDER) != 0)
                view = cs->records[at * VARNO5_PATCH_RECORD_WORDS + VARNO5_PATCH_W_BORDER_VIEW];
            visit(pair.imageSet, pair.imageBinding, element, view);
            ++n;
        }
    }
    return n;
}

/* The software border colour's entries of a needing element: one for a
 * combined image sampler, one per paired image for a separate sampler. */
uint32_t borderLinkCount(const Selection &s, const Need &nd) {
    return separateSampler(s, nd)
               ? pairedImages(s, nd, [](uint32_t, uint32_t, uint32_t, uint32_t) {})
               : 1u;
}

void addBorderLinks(Build &b, void *library, const Need &nd, uint64_t budget) {
    auto add = [&](uint32_t view, bool paired, uint32_t imageSet, uint32_t imageBinding,
                   uint32_t imageElement) {
        if (b.linkCount >= budget ||
            varno5_borderNeedsProgram(nd.record[VARNO5_PATCH_W_BORDER_STATE], view) == 0)
            return;
        tscLIBRARY_LINK &e = b.links[b.linkCount];
        tscLINK_PARAM *prm = b.params + uint64_t{b.linkCount} * kMaxParams;
        memset(&e, 0, sizeof e);
        uint32_t n = 0;
        setParam(&prm[n++], VARNO5_PATCH_BORDER_STATE, nd.record + VARNO5_PATCH_W_BORDER_STATE, 4,
                 4);
        setParam(&prm[n++], VARNO5_PATCH_BORDER_VIEW, &view, 4, 4);
        if (paired) {
            setParam(&prm[n++], VARNO5_PATCH_BORDER_IMAGE_SET, &imageSet, 4, 4);
            setParam(&prm[n++], VARNO5_PATCH_BORDER_IMAGE_BINDING, &imageBinding, 4, 4);
            setParam(&prm[n++], VARNO5_PATCH_BORDER_IMAGE_ELEMENT, &imageElement, 4, 4);
        }
        textureLinkHead(e, library, VARNO5_PATCH_BORDER_COLOR_CONVERT, nd);
        e.paramCount = n;
        e.params = prm;
        ++b.linkCount;
    };
    if (separateSampler(b.s, nd))
        pairedImages(b.s, nd, [&](uint32_t set, uint32_t binding, uint32_t element, uint32_t view) {
            add(view, true, set, binding, element);
        });
    else
        add(nd.record[VARNO5_PATCH_W_BORDER_VIEW], false, 0, 0, 0);
}

void addStateLink(Build &b, void *library, uint32_t mode) {
    tscLIBRARY_LINK &e = b.links[b.linkCount++];
    memset(&e, 0, sizeof e);
    e.kind = 4;
    e.library = reinterpret_cast<uint64_t>(library);
    e.one = 1;
    e.mode = mode;
    e.stageMask = VK_SHADER_STAGE_FRAGMENT_BIT;
}

/* The library entries: the creation entries, one per library need, then
 * the topology, front-face and depth-bounds functions. Returns the number
 * added beyond the creation entries. */
VkResult buildLinks(Build &b, const Need *needs, uint32_t count, uint32_t *added) {
    const Selection &s = b.s;
    const varno5_pipeline *vp = s.vp;
    __vkDevice *dev = s.cb->device;
    uint32_t stages = 0;
    for (VkShader *c : vp->compiledStages)
        stages += c != nullptr ? 1u : 0u;
    uint64_t libNeeds = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t bits = needs[i].bits & ~kRecompileBits;
        libNeeds += static_cast<uint32_t>(__builtin_popcount(bits));
        /* A separate sampler's border colour: an entry per paired image. */
        if ((bits & (1u << VARNO5_PATCH_BORDER_COLOR)) != 0)
            libNeeds += borderLinkCount(s, needs[i]);
    }
    const uint64_t budget = libNeeds * (stages != 0 ? stages : 1u) + 3u + vp->libraryLinkCount;
    b.links = static_cast<tscLIBRARY_LINK *>(zalloc(s.a, budget, sizeof(tscLIBRARY_LINK)));
    b.params =
        static_cast<tscLINK_PARAM *>(zalloc(s.a, budget * kMaxParams, sizeof(tscLINK_PARAM)));
    b.planeCodes = static_cast<uint32_t *>(zalloc(s.a, budget * 3u, 4));
    if (b.links == nullptr || b.params == nullptr || b.planeCodes == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    for (uint32_t i = 0; i < vp->libraryLinkCount; ++i)
        b.links[b.linkCount++] = vp->libraryLinks[i];
    void *library = dev->chipModule != nullptr ? dev->chipModule->patchLibrary : nullptr;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    const uint32_t texldU =
        varno5_feature(row, HW_FEATURE_TEXLD_U) || (varno5_feature(row, HW_FEATURE_TEXLD_U_ALT) &&
                                                    varno5_feature(row, HW_FEATURE_TEXLD_U_PAIR));
    const uint32_t first = b.linkCount;
    for (uint32_t i = 0; i < count; ++i) {
        const Need &nd = needs[i];
        uint32_t bits = nd.bits & ~kRecompileBits;
        /* A 128-bit texture with mirror-clamp addressing converts in the
         * mirror-clamp function: the element's two-part input conversion
         * gives way to texel fetch, or to nothing. */
        if ((bits & (1u << VARNO5_PATCH_MIRROR_CLAMP)) != 0 &&
            nd.record[VARNO5_PATCH_W_STORAGE_FORMAT] == kFormatMirrorClamp128 &&
            (bits & (1u << 2)) != 0) {
            bits &= ~(1u << 2);
            bits |= (nd.bits & (1u << 3));
        }
        for (uint32_t bit = 0; bit < 32; ++bit) {
            if ((bits & (1u << bit)) == 0 || b.linkCount >= budget - 3u)
                continue;
            if (bit == VARNO5_PATCH_BORDER_COLOR)
                addBorderLinks(b, library, nd, budget - 3u);
            else
                addTextureLink(b, library, texldU, nd, bit);
        }
    }
    if (s.topologyPatch)
        addStateLink(b, library, VARNO5_LINK_NON_TRIANGLE);
    if (s.frontPatch)
        addStateLink(b, library, VARNO5_LINK_CCW_FRONT);
    if (s.boundsPatch) {
        tscLINK_PARAM *prm = b.params + uint64_t{b.linkCount} * kMaxParams;
        setParam(&prm[0], "minDepthBound", &s.minBounds, 4, 2);
        setParam(&prm[1], "maxDepthBound", &s.maxBounds, 4, 2);
        tscLIBRARY_LINK &e = b.links[b.linkCount];
        addStateLink(b, library, VARNO5_LINK_DEPTH_BOUNDS);
        e.function = VARNO5_PATCH_DEPTH_BOUND_TEST;
        e.arg0 = 1;
        e.paramCount = 2;
        e.params = prm;
    }
    *added = b.linkCount - first;
    return VK_SUCCESS;
}

/* Links the prepared stages into prog. */
VkResult linkVariant(Build &b, varno5_tscprogram_instance *prog, bool ycbcr) {
    const Selection &s = b.s;
    __vkDevice *dev = s.cb->device;
    __vkPipeline *p = s.pipe;
    const varno5_pipeline *vp = s.vp;
    tscLINK_PARAMS lp{};
    lp.version = 10;
    lp.applicationId = __vki_DeviceApplicationId(dev);
    /* A variant links as its master did, with the pipeline's back-end
     * option word. */
    tscCOMPILER_CONTEXT context;
    lp.context = varno5_compilerContext(dev, vp->backEndOptions, &context);
    lp.options = kVariantLinkOptions |
                 (dev->addressLimit ? HW_SHADER_OPTIONS_ADDRESS_LIMIT__MASK : 0ull) |
                 (dev->imageRobustness != 0 ? HW_SHADER_OPTIONS_IMAGE_ROBUSTNESS__MASK : 0ull);
    uint64_t optimize =
        (p->flags & VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT) ? 0 : VARNO5_OPTIMIZE_ALL;
    /* A YCbCr sampling function links with some passes set off; a link
     * flag word that sets the robustness pass decides it, and adds its
     * other bits. */
    if (ycbcr)
        optimize = (optimize & ~hw_shader_optimize_passes(HW_SHADER_OPTIMIZE_PASSES_YCBCR_OFF)) |
                   hw_shader_optimize_passes_set(HW_SHADER_OPTIMIZE_PASSES_YCBCR_OFF);
    const uint64_t robustness = hw_shader_optimize_passes(HW_SHADER_OPTIMIZE_PASSES_ROBUSTNESS) |
                                hw_shader_optimize_passes_set(HW_SHADER_OPTIMIZE_PASSES_ROBUSTNESS);
    if ((vp->linkFlags & hw_shader_optimize_passes_set(HW_SHADER_OPTIMIZE_PASSES_ROBUSTNESS)) != 0)
        optimize = vp->linkFlags | (optimize & ~robustness);
    lp.optimize = optimize;
    lp.glslCaps = reinterpret_cast<uint64_t>(&dev->physicalDevice->glslCaps);
    lp.resLayout = reinterpret_cast<uint64_t>(vp->resourceLayout);
    for (uint32_t slot = 0; slot < VARNO5_STAGE_SLOTS; ++slot)
        lp.shaders[slot] =
            b.copies[slot] != nullptr ? reinterpret_cast<uint64_t>(b.copies[slot]->shader) : 0;
    tscLINK_LIST list{b.linkCount, 0, b.links};
    lp.linkList = b.linkCount != 0 ? reinterpret_cast<uint64_t>(&list) : 0;
    lp.reserved112 = reinterpret_cast<uint64_t>(vp->masterProgram->pep.entries);
    if (tscLinkProgram(&lp, &prog->pep, &prog->hwStates) != 0)
        return VK_ERROR_INCOMPATIBLE_DRIVER;
    const auto *linked = static_cast<const tscLINKED_PROGRAM *>(prog->pep.entries);
    if (linked != nullptr) {
        prog->outputs = linked->outputs;
        prog->outputCount = linked->outputCount;
        prog->descriptorEntryCount = linked->descriptorEntryCount;
        prog->defaultUniformSize = linked->defaultUniformSize;
    }
    for (uint32_t k = 0; k < TSC_HW_PIPELINE_STAGES; ++k)
        if (prog->hwStates.stageWords[k] & 0x370u)
            prog->stageFlag = 1;
    return VK_SUCCESS;
}

/* Builds the variant of key k; *built is NULL when the master serves. */
VkResult buildVariant(const Selection &s, const Key &k, varno5_tscprogram_instance **built) {
    *built = nullptr;
    Need *needs = nullptr;
    uint32_t count = 0;
    VkResult r = collectNeeds(s, &needs, &count);
    struct FreeNeeds {
        const VkAllocationCallbacks *a;
        Need *n;
        ~FreeNeeds() { __vki_HostFree(a, n); }
    } freeNeeds{s.a, needs};
    if (r != VK_SUCCESS)
        return r;
    if (count == 0 && !s.topologyPatch && !s.frontPatch && !s.boundsPatch)
        return VK_SUCCESS;
    Build b(s);
    for (uint32_t slot = 0; slot < VARNO5_STAGE_SLOTS; ++slot) {
        if (s.vp->compiledStages[slot] == nullptr)
            continue;
        b.copies[slot] = varno5_CopyVkShader(s.vp->compiledStages[slot]);
        if (b.copies[slot] == nullptr)
            return VK_ERROR_INCOMPATIBLE_DRIVER;
    }
    bool anyRecompile = false, ycbcr = false;
    for (uint32_t i = 0; i < count; ++i) {
        anyRecompile = anyRecompile || (needs[i].bits & kRecompileBits) != 0;
        ycbcr = ycbcr || (needs[i].bits & (1u << VARNO5_PATCH_YCBCR)) != 0;
    }
    if (anyRecompile && (r = recompile(b, needs, count)) != VK_SUCCESS)
        return r;
    uint32_t added = 0;
    if ((r = buildLinks(b, needs, count, &added)) != VK_SUCCESS)
        return r;
    if (b.recompiled == 0 && added == 0)
        return VK_SUCCESS;
    auto *prog = static_cast<varno5_tscprogram_instance *>(__vki_HostAlloc(
        s.a, 1, sizeof(varno5_tscprogram_instance), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    if (prog == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    memset(prog, 0, sizeof *prog);
    prog->device = s.cb->device;
    prog->owner = s.vp;
    prog->key = static_cast<uint8_t *>(
        __vki_HostAlloc(s.a, 1, k.length != 0 ? k.length : 1u, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    if (prog->key == nullptr) {
        __vki_HostFree(s.a, prog);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    memcpy(prog->key, k.bytes, k.length);
    prog->keyBytes = k.length;
    noteKeyItems(prog);
    if ((r = linkVariant(b, prog, ycbcr)) != VK_SUCCESS) {
        varno5_finalizeProgram(s.a, prog);
        return r;
    }
    *built = prog;
    return VK_SUCCESS;
}

/* The key-mask bit of patch kind k. */
constexpr uint32_t kindBit(uint32_t k) {
    return 1u << k;
}

/* Kinds a sampler's own state may ask for, with or without the image's
 * input conversion and YCbCr sampling. */
constexpr uint32_t kSamplerKinds =
    kindBit(VARNO5_PATCH_UNNORMALIZED_COORD) | kindBit(VARNO5_PATCH_FORMAT_CONVERT) |
    kindBit(VARNO5_PATCH_REDUCTION) | kindBit(VARNO5_PATCH_MIRROR_CLAMP_EDGE);
constexpr uint32_t kCombinedKinds =
    kSamplerKinds | kindBit(VARNO5_PATCH_INPUT_CONVERT) | kindBit(VARNO5_PATCH_YCBCR);
/* Kinds of a sampled image and of an input attachment read through it. */
constexpr uint32_t kImageKinds = kindBit(VARNO5_PATCH_UNNORMALIZED_COORD) |
                                 kindBit(VARNO5_PATCH_INPUT_CONVERT) |
                                 kindBit(VARNO5_PATCH_FORMAT_CONVERT);
/* Reads through the sampler or of the image that may reach the border:
 * samples and gathers, compared or not (the software border colour). */
constexpr uint32_t kBorderUsage =
    HW_TEXTURE_USAGE_SAMPLER_STATE | HW_TEXTURE_USAGE_GATHER | HW_TEXTURE_USAGE_GATHER_COMPARE;

/* Mask and codes of one element by descriptor type and usage word u. Every
 * element's mask has the null-descriptor bit. */
void elementMask(varno5_pipeline *vp, uint32_t set, uint32_t e, uint32_t type, bool hasUsage,
                 uint32_t u, const tscRESOURCE_USAGE *res) {
    uint32_t m = VARNO5_PATCH_NULL_DESCRIPTOR;
    auto firstCode = [&]() {
        uint32_t code = 0;
        for (uint32_t k = 0; res != nullptr && k < TSC_STAGE_SLOTS; ++k)
            if (res->formatCodes[k] != 0) {
                code = res->formatCodes[k];
                break;
            }
        return code;
    };
    auto samplerBits = [&](uint32_t lowBits) {
        if (u & HW_TEXTURE_USAGE_GRADIENT)
            m |= lowBits;
        if (u & HW_TEXTURE_USAGE_GATHER)
            m |= kindBit(VARNO5_PATCH_GATHER);
        if (u & HW_TEXTURE_USAGE_GATHER_COMPARE)
            m |= kindBit(VARNO5_PATCH_GATHER_COMPARE);
    };
    if (!hasUsage) {
        vp->keyMasks[set][e] = m;
        return;
    }
    switch (type) {
    case VK_DESCRIPTOR_TYPE_SAMPLER:
        samplerBits(kindBit(VARNO5_PATCH_GRADIENT) | kindBit(VARNO5_PATCH_UNNORMALIZED_COORD));
        if (u & HW_TEXTURE_USAGE_SAMPLER_STATE)
            m |= kSamplerKinds;
        if (u & kBorderUsage)
            m |= kindBit(VARNO5_PATCH_BORDER_COLOR);
        break;
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
        samplerBits(kindBit(VARNO5_PATCH_GRADIENT) | kindBit(VARNO5_PATCH_UNNORMALIZED_COORD));
        if (u & kBorderUsage)
            m |= kindBit(VARNO5_PATCH_BORDER_COLOR);
        if (u & HW_TEXTURE_USAGE_SAMPLER_STATE) {
            m |= kCombinedKinds;
            if (vp->textureUsage[set] != nullptr)
                vp->textureUsage[set][e] = u;
        }
        if (u & HW_TEXTURE_USAGE_INPUT_CONVERT)
            m |= kindBit(VARNO5_PATCH_INPUT_CONVERT);
        if (u & HW_TEXTURE_USAGE_FORMAT) {
            m |= kindBit(VARNO5_PATCH_COMBINED_FORMAT);
            if (vp->combinedSamplerCodes[set] != nullptr)
                vp->combinedSamplerCodes[set][e] = firstCode();
        }
        break;
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
        samplerBits(kindBit(VARNO5_PATCH_GRADIENT));
        if (u & HW_TEXTURE_USAGE_IMAGE_STATE)
            m |= kImageKinds;
        if (u & kBorderUsage)
            m |= kindBit(VARNO5_PATCH_BORDER_COLOR);
        if (u & HW_TEXTURE_USAGE_INPUT_CONVERT)
            m |= kindBit(VARNO5_PATCH_INPUT_CONVERT);
        if (u & HW_TEXTURE_USAGE_FORMAT) {
            m |= kindBit(VARNO5_PATCH_SAMPLED_IMAGE_FORMAT);
            if (vp->sampledImageCodes[set] != nullptr)
                vp->sampledImageCodes[set][e] = firstCode();
        }
        break;
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
        if (u & HW_TEXTURE_USAGE_STORAGE_FORMAT)
            m |= kindBit(VARNO5_PATCH_STORAGE_IMAGE_FORMAT);
        if (vp->storageImageCodes[set] != nullptr) {
            uint32_t code = firstCode();
            if (code == 0 && res != nullptr)
                code = res->formatCodes[TSC_STAGE_SLOTS - 1];
            vp->storageImageCodes[set][e] = code;
        }
        break;
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
        if (u & HW_TEXTURE_USAGE_TEXLD_WITH_IMGLD)
            m |= kindBit(VARNO5_PATCH_TEXLD_WITH_IMGLD);
        if (u & HW_TEXTURE_USAGE_TEXEL_FORMAT)
            m |= kindBit(VARNO5_PATCH_TEXEL_BUFFER_FORMAT);
        if (vp->texelBufferCodes[set] != nullptr)
            vp->texelBufferCodes[set][e] = firstCode();
        break;
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
        if (u & HW_TEXTURE_USAGE_STORAGE_TEXEL_FORMAT)
            m |= kindBit(VARNO5_PATCH_STORAGE_TEXEL_FORMAT);
        if (vp->storageTexelBufferCodes[set] != nullptr)
            vp->storageTexelBufferCodes[set][e] = firstCode();
        break;
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
        samplerBits(kindBit(VARNO5_PATCH_GRADIENT));
        if (u & HW_TEXTURE_USAGE_IMAGE_STATE)
            m |= kindBit(VARNO5_PATCH_UNNORMALIZED_COORD) | kindBit(VARNO5_PATCH_INPUT_CONVERT);
        if (u & HW_TEXTURE_USAGE_INPUT_CONVERT)
            m |= kindBit(VARNO5_PATCH_INPUT_CONVERT) | kindBit(VARNO5_PATCH_FORMAT_CONVERT);
        break;
    default:
        break;
    }
    vp->keyMasks[set][e] = m;
}

} // namespace

extern "C" VkResult varno5_variant_enterMaster(__vkPipeline *pipeline, const uint32_t *itemSizes,
                                               uint32_t count) {
    varno5_pipeline *vp = pipeline->chipPipeline;
    const VkAllocationCallbacks *a = &pipeline->allocator;
    varno5_tscprogram_instance *prog = vp->masterProgram;
    const void *data[kMaxItems] = {};
    uint64_t length = 0;
    uint32_t maxSize = 0;
    for (uint32_t i = 0; i < count; ++i) {
        length += 4u + itemSizes[i];
        maxSize = itemSizes[i] > maxSize ? itemSizes[i] : maxSize;
    }
    uint8_t *zeros = static_cast<uint8_t *>(zalloc(a, maxSize != 0 ? maxSize : 1u, 1));
    prog->key = static_cast<uint8_t *>(
        __vki_HostAlloc(a, 1, length != 0 ? length : 1u, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    if (zeros == nullptr || prog->key == nullptr || count > kMaxItems) {
        __vki_HostFree(a, zeros);
        __vki_HostFree(a, prog->key);
        prog->key = nullptr;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    uint8_t *at = prog->key;
    for (uint32_t i = 0; i < count; ++i) {
        data[i] = zeros;
        memcpy(at, &itemSizes[i], 4);
        memset(at + 4, 0, itemSizes[i]);
        at += 4u + itemSizes[i];
    }
    prog->keyBytes = static_cast<uint32_t>(length);
    noteKeyItems(prog);
    uint32_t crc = __vk_utils_evalCrc32_masked_array(data, data, itemSizes, count);
    __vki_HostFree(a, zeros);
    qxMUTEX mutex = nullptr;
    if (qxoOS_CreateMutex(nullptr, &mutex) != qxSTATUS_OK)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    vp->variantTable = __vk_utils_hashCreate(a, 4, 32, 32, varno5_free_tscprogram_instance);
    if (vp->variantTable == nullptr) {
        qxoOS_DeleteMutex(nullptr, mutex);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    __vkHashEntry *e = __vk_utils_hashAddObj(a, vp->variantTable, prog, &crc, 1);
    if (e == nullptr) {
        /* Not in the table: the pipeline still owns the master. */
        __vk_utils_hashDestory(a, vp->variantTable);
        vp->variantTable = nullptr;
        qxoOS_DeleteMutex(nullptr, mutex);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    prog->owner = vp;
    prog->variantEntry = e;
    __vk_utils_objAddRef(e);
    vp->variantMutex = mutex;
    return VK_SUCCESS;
}

extern "C" void varno5_variant_destroy(__vkPipeline *pipeline) {
    varno5_pipeline *vp = pipeline->chipPipeline;
    const VkAllocationCallbacks *a = &pipeline->allocator;
    vp->destroying = 1;
    __vk_utils_hashDestory(a, vp->variantTable);
    vp->variantTable = nullptr;
    for (varno5_tscprogram_instance *p = vp->retired; p != nullptr;) {
        varno5_tscprogram_instance *next = p->next;
        varno5_finalizeProgram(a, p);
        p = next;
    }
    vp->retired = nullptr;
    if (vp->variantMutex != nullptr)
        qxoOS_DeleteMutex(nullptr, vp->variantMutex);
    vp->variantMutex = nullptr;
}

extern "C" void varno5_free_tscprogram_instance(const VkAllocationCallbacks *callbacks,
                                                void *program) {
    auto *p = static_cast<varno5_tscprogram_instance *>(program);
    if (p == nullptr)
        return;
    varno5_pipeline *owner = p->owner;
    if (owner != nullptr && owner->destroying == 0) {
        /* Evicted: keep the programs of the entry until the pipeline goes. */
        varno5_tscprogram_instance *tail = p;
        while (tail->next != nullptr)
            tail = tail->next;
        tail->next = owner->retired;
        owner->retired = p;
        return;
    }
    while (p != nullptr) {
        varno5_tscprogram_instance *next = p->next;
        varno5_finalizeProgram(callbacks, p);
        p = next;
    }
}

extern "C" void varno5_pip_build_patchKeyMask(__vkPipeline *pipeline) {
    varno5_pipeline *vp = pipeline->chipPipeline;
    for (uint32_t s = 0; s < VARNO5_MAX_SETS; ++s)
        if (vp->keyMasks[s] != nullptr)
            memset(vp->keyMasks[s], 0, uint64_t{vp->elementCounts[s]} * 4u);
    const auto *layout = __vk_FromHandle<__vkPipelineLayout>(pipeline->layout);
    const auto *linked =
        vp->masterProgram != nullptr
            ? static_cast<const tscLINKED_PROGRAM *>(vp->masterProgram->pep.entries)
            : nullptr;
    if (layout == nullptr || linked == nullptr)
        return;
    for (uint32_t s = 0; s < VARNO5_MAX_SETS && s < layout->setLayoutCount; ++s) {
        if (vp->keyMasks[s] == nullptr)
            continue;
        const __vkDescriptorSetLayout &sl = layout->sets[s].layout;
        uint32_t e = 0;
        for (uint32_t b = 0; b < sl.bindingCount; ++b) {
            const __vkDescriptorSetLayoutBinding &lb = sl.bindings[b];
            const bool inlineBlock = lb.descriptorType == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK;
            const uint32_t n = inlineBlock ? 1u : lb.descriptorCount;
            const tscRESOURCE_USAGE *res = nullptr;
            for (uint32_t r = 0; r < linked->resourceCount && r < TSC_MAX_RESOURCES; ++r)
                if (linked->resources[r].set == s && linked->resources[r].binding == lb.binding) {
                    res = &linked->resources[r];
                    break;
                }
            for (uint32_t k = 0; k < n && e < vp->elementCounts[s]; ++k, ++e) {
                if (inlineBlock)
                    continue;
                const bool hasUsage = res != nullptr && res->elementCount != 0;
                const uint32_t u =
                    hasUsage ? res->usage[k < res->elementCount ? k : res->elementCount - 1] : 0u;
                elementMask(vp, s, e, lb.descriptorType, hasUsage, u, res);
            }
        }
    }
}

extern "C" void varno5_compute_instanceWords(const __vkDevice *device,
                                             varno5_tscprogram_instance *p,
                                             const tscCOMPUTE_PROGRAM *c) {
    p->instanceStateCount = 0;
    varno5_words w{p->instanceStates, 0};
    varno5_load(&w, HW_SH_PROGRAM_ADDRESS, c->programAddress);
    uint32_t control = hw_sh_program_control_control(c->control) |
                       hw_sh_program_control_bits_12_8(HW_SH_PROGRAM_CONTROL_BITS_12_8_ALL) |
                       hw_sh_program_control_register_count(c->registerCount) |
                       hw_sh_program_control_placed(c->placement0 != 0 ? 1u : 0u);
    if (varno5_feature(device->row3d, HW_FEATURE_PROGRAM_FLAGS_EXT) != 0)
        control |= hw_sh_program_control_placement0_one(c->placement0 == 1 ? 1u : 0u) |
                   hw_sh_program_control_placement1_one(c->placement1 == 1 ? 1u : 0u);
    varno5_load(&w, HW_SH_PROGRAM_CONTROL, control);
    p->instanceStateCount = w.n;
}

namespace {

/* Whether last, a program of this command buffer, is still the current
 * program of vp's variant table. */
bool stillCurrent(varno5_pipeline *vp, const varno5_tscprogram_instance *last) {
    return last != nullptr && last->owner == vp &&
           last == __atomic_load_n(&vp->currentProgram, __ATOMIC_ACQUIRE);
}

} // namespace

extern "C" int varno5_keepProgram(varno5_pipeline *vp, __vkDescriptorState *bound,
                                  const varno5_tscprogram_instance *program,
                                  varno5_keptSets *kept) {
    if (vp->noPatching != 0 || vp->variantTable == nullptr || vp->variantMutex == nullptr ||
        !stillCurrent(vp, program))
        return 0;
    const bool known = kept != nullptr && kept->program == program && allKept(vp, bound, kept);
    if (!known && !zeroKeyMatches(vp, bound, program, kept))
        return 0;
    bound->boundMask &= vp->setMask;
    return 1;
}

extern "C" VkResult varno5_patch_pipeline(__vkCommandBuffer *cmd, __vkPipeline *pipeline,
                                          __vkDescriptorState *bound,
                                          varno5_tscprogram_instance **program,
                                          uint32_t *switched) {
    *switched = 0;
    varno5_pipeline *vp = pipeline != nullptr ? pipeline->chipPipeline : nullptr;
    if (vp == nullptr)
        return VK_ERROR_UNKNOWN;
    bound->boundMask &= vp->setMask;
    varno5_tscprogram_instance *chosen = vp->masterProgram;
    if (vp->noPatching != 0 || vp->variantTable == nullptr || vp->variantMutex == nullptr) {
        *switched = *program != chosen ? 1u : 0u;
        *program = chosen;
        return VK_SUCCESS;
    }
    Selection s{cmd, pipeline, vp, bound, &pipeline->allocator};
    /* The key of the program this command buffer drew with last, which is
     * still the pipeline's current one: nothing to look up, and a lookup
     * would change nothing but the entry's age, which a current program
     * (referenced, never evicted) does not need. A key of sets alone is
     * matched before the draw state is read. */
    varno5_tscprogram_instance *last = *program;
    const bool lastCurrent = stillCurrent(vp, last);
    if (lastCurrent && zeroKeyMatches(vp, bound, last))
        return VK_SUCCESS;
    drawState(s);
    Key k;
    k.a = s.a;
    VkResult r = layoutKey(s, &k);
    if (r != VK_SUCCESS)
        return r;
    if (lastCurrent && keyMatches(s, k, last))
        return VK_SUCCESS;
    if (k.length <= kLocalKeyBytes)
        fillKey(s, &k, k.local);
    qxoOS_AcquireMutex(nullptr, vp->variantMutex, qxINFINITE);
    struct Unlock {
        void *m;
        ~Unlock() { qxoOS_ReleaseMutex(nullptr, m); }
    } unlock{vp->variantMutex};
    /* Every allocation with the pipeline's callbacks, the key's release
     * included, happens under the lock. */
    if ((r = buildKey(s, &k)) != VK_SUCCESS)
        return r;
    k.crc = __vk_utils_evalCrc32_masked_array(k.data, k.data, k.sizes, k.items);
    __vkHashEntry *entry = __vk_utils_hashFindObjByKey(vp->variantTable, &k.crc);
    varno5_tscprogram_instance *found = nullptr;
    for (auto *p = entry != nullptr ? static_cast<varno5_tscprogram_instance *>(entry->object)
                                    : nullptr;
         p != nullptr && found == nullptr; p = p->next)
        if (sameKey(p, k))
            found = p;
    bool fresh = false;
    if (found != nullptr) {
        chosen = found;
    } else {
        varno5_tscprogram_instance *built = nullptr;
        if ((r = buildVariant(s, k, &built)) != VK_SUCCESS)
            return r;
        if (built != nullptr) {
            if (entry != nullptr) {
                /* Another key with the same CRC: the program joins that
                 * entry's list. */
                varno5_tscprogram_instance *head =
                    static_cast<varno5_tscprogram_instance *>(entry->object);
                built->next = head->next;
                head->next = built;
                built->variantEntry = entry;
            } else {
                entry = __vk_utils_hashAddObj(s.a, vp->variantTable, built, &k.crc, 0);
                if (entry == nullptr) {
                    varno5_finalizeProgram(s.a, built);
                    return VK_ERROR_OUT_OF_HOST_MEMORY;
                }
                built->variantEntry = entry;
            }
            chosen = built;
            fresh = true;
        }
    }
    const qxsCHIP_FEATURE_RECORD *row = cmd->device->row3d;
    if (varno5_feature(row, HW_FEATURE_COMPUTE_NO_RECOMPUTE) == 0) {
        uint32_t flag = 0;
        for (uint32_t i = 0; i < TSC_HW_PIPELINE_STAGES; ++i)
            if (chosen->hwStates.stageWords[i] & 0x180u)
                flag = 1;
        vp->programFlag = flag;
    }
    if (chosen != vp->currentProgram) {
        if (vp->currentProgram != nullptr && vp->currentProgram->variantEntry != nullptr)
            __vk_utils_objReleaseRef(vp->currentProgram->variantEntry);
        if (chosen->variantEntry != nullptr)
            __vk_utils_objAddRef(chosen->variantEntry);
        __atomic_store_n(&vp->currentProgram, chosen, __ATOMIC_RELEASE);
    }
    if (fresh && pipeline->kind == __VK_PIPELINE_KIND_COMPUTE)
        varno5_compute_instanceWords(cmd->device, chosen, &vp->compute);
    else if (fresh)
        varno5_emitGraphicsInstance(cmd->device, pipeline, chosen);
    *switched = *program != chosen ? 1u : 0u;
    *program = chosen;
    return VK_SUCCESS;
}
