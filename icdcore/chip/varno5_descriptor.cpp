/* Descriptor-set patch storage: flags and patch records per descriptor,
 * rebuilt from the set's software records when the set is bound after
 * they changed. */
#include "varno5_descriptor.h"

#include <cstring>

#include "gpu_hw.h"

#include "varno5_border.h"
#include "varno5_view.h"
#include "vk_descriptor.h"
#include "vk_handle.h"
#include "vk_host_alloc.h"
#include "vk_image.h"
#include "vk_sampler.h"
#include "vk_view.h"

namespace {

constexpr uint32_t kWords = VARNO5_PATCH_RECORD_WORDS;
static_assert(VARNO5_VIEW_PATCH_BORDER == VARNO5_SAMPLER_PATCH_BORDER,
              "a view's and a sampler's border parts are one patch kind");

/* Descriptors of a layout: the seven per-category counts. */
uint32_t descriptorCount(const __vkDescriptorSetLayout *l) {
    return l->samplerCount + l->uniformTexelBufferCount + l->inputAttachmentCount +
           l->storageImageCount + l->storageTexelBufferCount + l->bufferCount +
           l->dynamicBufferCount;
}

/* Bytes of the flags array, padded so the records start 8-byte aligned. */
uint64_t flagsBytes(uint32_t count) {
    return (uint64_t{count} * 4u + 7u) & ~uint64_t{7};
}

/* Patch swizzle code: R 1, G 2, B 3, A 4, ZERO 5, ONE 6; identity is the
 * component's own code. */
uint32_t swizzleCode(VkComponentSwizzle s, uint32_t component) {
    switch (s) {
    case VK_COMPONENT_SWIZZLE_R:
        return 1;
    case VK_COMPONENT_SWIZZLE_G:
        return 2;
    case VK_COMPONENT_SWIZZLE_B:
        return 3;
    case VK_COMPONENT_SWIZZLE_A:
        return 4;
    case VK_COMPONENT_SWIZZLE_ZERO:
        return 5;
    case VK_COMPONENT_SWIZZLE_ONE:
        return 6;
    default:
        return component + 1;
    }
}

uint32_t floatWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

/* The set's records of one descriptor. */
struct Slot {
    const __vkDescriptorResource *resource; /* NULL for a binding without them */
    const __vkSampler *sampler;             /* NULL when none */
    bool hasSamplerRecord;
};

Slot slotOf(const __vkDescriptorSet *set, const __vkDescriptorSetLayoutBinding &b, uint32_t k) {
    Slot s{nullptr, nullptr, false};
    const uint64_t r =
        uint64_t{static_cast<uint32_t>(b.offset.x)} + uint64_t{k} * static_cast<uint32_t>(b.size.x);
    const uint64_t y =
        uint64_t{static_cast<uint32_t>(b.offset.y)} + uint64_t{k} * static_cast<uint32_t>(b.size.y);
    if (b.size.x != 0 && set->resources != nullptr &&
        r + static_cast<uint32_t>(b.size.x) <= static_cast<uint32_t>(set->size.x))
        s.resource = reinterpret_cast<const __vkDescriptorResource *>(
            reinterpret_cast<const uint8_t *>(set->resources) + r);
    if (b.size.y != 0 && set->samplers != nullptr &&
        y + static_cast<uint32_t>(b.size.y) <= static_cast<uint32_t>(set->size.y)) {
        s.hasSamplerRecord = true;
        const __vkDescriptorSampler *rec = reinterpret_cast<const __vkDescriptorSampler *>(
            reinterpret_cast<const uint8_t *>(set->samplers) + y);
        s.sampler = reinterpret_cast<const __vkSampler *>(rec->sampler);
    }
    return s;
}

const HwSampler *hwOf(const __vkSampler *s) {
    return s != nullptr ? static_cast<const HwSampler *>(s->chipData) : nullptr;
}

uint32_t samplerFlags(const __vkSampler *s) {
    const HwSampler *h = hwOf(s);
    return h != nullptr ? h->patchFlags : 0u;
}

/* Words a sampler's emulated modes need: reduction (0x8000), mirror clamp
 * (0x10000, with the LOD range and compare enable), the software border
 * colour (its SW_BORDER word). */
void samplerWords(uint32_t flags, const __vkSampler *s, uint32_t *w) {
    if (s == nullptr)
        return;
    const VkSamplerCreateInfo &ci = s->createInfo;
    if (flags & VARNO5_SAMPLER_PATCH_REDUCTION)
        w[VARNO5_PATCH_W_REDUCTION] = static_cast<uint32_t>(s->reductionMode);
    if (flags & VARNO5_SAMPLER_PATCH_MIRROR_CLAMP) {
        w[VARNO5_PATCH_W_ADDRESS + 0] = ci.addressModeU;
        w[VARNO5_PATCH_W_ADDRESS + 1] = ci.addressModeV;
        w[VARNO5_PATCH_W_ADDRESS + 2] = ci.addressModeW;
        w[VARNO5_PATCH_W_ADDRESS + 3] = ci.minFilter;
        w[VARNO5_PATCH_W_ADDRESS + 4] = ci.magFilter;
        w[VARNO5_PATCH_W_ADDRESS + 5] = ci.mipmapMode;
        w[VARNO5_PATCH_W_COMPARE_OP] = ci.compareOp;
        w[VARNO5_PATCH_W_MIN_LOD] = floatWord(ci.minLod);
        w[VARNO5_PATCH_W_MAX_LOD] = floatWord(ci.maxLod);
        w[VARNO5_PATCH_W_COMPARE_ENABLE] = ci.compareEnable;
    }
    if (flags & VARNO5_SAMPLER_PATCH_BORDER)
        w[VARNO5_PATCH_W_BORDER_STATE] = varno5_borderState(&ci);
}

/* The view's SW_BORDER_VIEW word, when the border colour is the program's
 * to add (its view or its sampler flags it). */
void borderViewWord(uint32_t flags, const __vkImageView *v, uint32_t *w) {
    if (flags & (VARNO5_VIEW_PATCH_BORDER | VARNO5_SAMPLER_PATCH_BORDER))
        w[VARNO5_PATCH_W_BORDER_VIEW] = varno5_borderView(v);
}

void viewWords(const __vkImageView *v, uint32_t *w) {
    const VkComponentMapping &c = v->createInfo.components;
    w[VARNO5_PATCH_W_SWIZZLE + 0] = swizzleCode(c.r, 0);
    w[VARNO5_PATCH_W_SWIZZLE + 1] = swizzleCode(c.g, 1);
    w[VARNO5_PATCH_W_SWIZZLE + 2] = swizzleCode(c.b, 2);
    w[VARNO5_PATCH_W_SWIZZLE + 3] = swizzleCode(c.a, 3);
    w[VARNO5_PATCH_W_VIEW_TYPE] = v->createInfo.viewType;
}

/* How a conversion's components reorder the texture unit's (Cr, Y, Cb, A):
 * as they are, red and blue exchanged, or some other swizzle, which the
 * sampling function refuses (no Y'CbCr format has alpha, so ONE is alpha's
 * own value). */
uint32_t componentOrder(const VkComponentMapping &c) {
    auto own = [](VkComponentSwizzle s, VkComponentSwizzle self) {
        return s == VK_COMPONENT_SWIZZLE_IDENTITY || s == self;
    };
    if (!own(c.g, VK_COMPONENT_SWIZZLE_G) ||
        !(own(c.a, VK_COMPONENT_SWIZZLE_A) || c.a == VK_COMPONENT_SWIZZLE_ONE))
        return HW_SW_YCBCR_COMPONENTS_ORDER_OTHER;
    if (own(c.r, VK_COMPONENT_SWIZZLE_R) && own(c.b, VK_COMPONENT_SWIZZLE_B))
        return HW_SW_YCBCR_COMPONENTS_ORDER_IDENTITY;
    if (c.r == VK_COMPONENT_SWIZZLE_B && c.b == VK_COMPONENT_SWIZZLE_R)
        return HW_SW_YCBCR_COMPONENTS_ORDER_RB_SWAPPED;
    return HW_SW_YCBCR_COMPONENTS_ORDER_OTHER;
}

/* YCbCr conversion words of a combined descriptor: the view's storage
 * descriptor, the conversion's model and range, the plane layout
 * (subsampling x | y << 4 | planes << 8), the packed 4:2:2 flag, the bit
 * depth, chroma offsets, the R/B swap and the chroma filter. An image of
 * an Android buffer's external format is described by its buffer's YUV
 * record instead: model word 5, then the record's first eight words. */
void ycbcrWords(const __vkImageView *v, const varno5_imageView *rec,
                const __vkSamplerYcbcrConversion *conv, uint32_t *w) {
    const uint64_t p = reinterpret_cast<uint64_t>(&rec->img);
    w[VARNO5_PATCH_W_IMG_DESC] = static_cast<uint32_t>(p);
    w[VARNO5_PATCH_W_IMG_DESC + 1] = static_cast<uint32_t>(p >> 32);
    const VkSamplerYcbcrConversionCreateInfo &ci = conv->createInfo;
    const __vkYCbCrInfo y = __vk_GetYCbCrFormatInfo(ci.format);
    const uint32_t packed422 =
        (ci.format == VK_FORMAT_G8B8G8R8_422_UNORM || ci.format == VK_FORMAT_B8G8R8G8_422_UNORM)
            ? 1u
            : 0u;
    uint32_t *yw = w + VARNO5_PATCH_W_YCBCR;
    yw[0] = ci.ycbcrModel;
    yw[1] = ci.ycbcrRange;
    yw[2] = y.subsampleX | y.subsampleY << 4 | y.planeCount << 8;
    yw[3] = packed422;
    yw[4] = y.bitDepth;
    yw[5] = ci.xChromaOffset;
    yw[6] = ci.yChromaOffset;
    yw[7] = hw_sw_ycbcr_components_order(componentOrder(ci.components));
    yw[8] = ci.chromaFilter;
    const __vkImage *img = __vk_FromHandle<const __vkImage>(v->createInfo.image);
    if (img != nullptr && img->androidYuvValid != 0) {
        yw[0] = VARNO5_PATCH_YCBCR_EXTERNAL;
        std::memcpy(yw + 1, img->androidYuv.words, 8 * sizeof(uint32_t));
    }
}

/* Flags and record of one descriptor; the flags are returned and the
 * record filled only when they are not 0 (records of unwritten
 * descriptors stay zero). */
uint32_t patchOne(const __vkDescriptorSetLayoutBinding &b, uint32_t k, const Slot &s, uint32_t *w) {
    const VkDescriptorType type = static_cast<VkDescriptorType>(b.descriptorType);
    const __vkDescriptorResource *res = s.resource;
    const bool written = res != nullptr && res->kind != 0;
    uint32_t flags = 0;
    switch (type) {
    case VK_DESCRIPTOR_TYPE_SAMPLER:
        if (s.sampler == nullptr) {
            flags = VARNO5_PATCH_NULL_DESCRIPTOR;
            break;
        }
        flags = samplerFlags(s.sampler);
        if (flags != 0) {
            w[VARNO5_PATCH_W_VIEW_TYPE] = 0;
            w[VARNO5_PATCH_W_COMPARE_OP] = s.sampler->createInfo.compareOp;
            samplerWords(flags, s.sampler, w);
        }
        break;
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER: {
        if (!written)
            break;
        const __vkImageView *v = static_cast<const __vkImageView *>(res->object);
        const varno5_imageView *rec =
            v != nullptr ? static_cast<const varno5_imageView *>(v->chipPart) : nullptr;
        flags = samplerFlags(s.sampler) | (rec != nullptr ? rec->patchFlags : 0u);
        /* The view's border texel matters only to a sampler that clamps to
         * the border (the same bit, kind 17, for both). */
        if ((samplerFlags(s.sampler) & VARNO5_SAMPLER_PATCH_BORDER) == 0)
            flags &= ~VARNO5_VIEW_PATCH_BORDER;
        if (s.sampler == nullptr)
            w[VARNO5_PATCH_W_COMPARE_OP] = VARNO5_PATCH_NO_SAMPLER;
        if (v == nullptr) {
            flags |= VARNO5_PATCH_NULL_DESCRIPTOR;
            break;
        }
        w[VARNO5_PATCH_W_STORAGE_FORMAT] = rec != nullptr ? rec->storageFormat : 0u;
        if (flags & 0x400u)
            w[VARNO5_PATCH_W_VIEW_FORMAT] = v->createInfo.format;
        if (flags & VARNO5_VIEW_PATCH_YCBCR) {
            const __vkSamplerYcbcrConversion *conv =
                s.sampler != nullptr
                    ? reinterpret_cast<const __vkSamplerYcbcrConversion *>(s.sampler->conversion)
                    : nullptr;
            if (conv != nullptr && rec != nullptr)
                ycbcrWords(v, rec, conv, w);
            else
                flags &= ~VARNO5_VIEW_PATCH_YCBCR;
        }
        viewWords(v, w);
        samplerWords(flags, s.sampler, w);
        borderViewWord(flags, v, w);
        break;
    }
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE: {
        if (!written)
            break;
        const __vkImageView *v = static_cast<const __vkImageView *>(res->object);
        if (v == nullptr) {
            flags = VARNO5_PATCH_NULL_DESCRIPTOR;
            break;
        }
        const varno5_imageView *rec = static_cast<const varno5_imageView *>(v->chipPart);
        flags = rec != nullptr ? rec->patchFlags : 0u;
        w[VARNO5_PATCH_W_STORAGE_FORMAT] = rec != nullptr ? rec->storageFormat : 0u;
        w[VARNO5_PATCH_W_VIEW_TYPE] = v->createInfo.viewType;
        if (type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE) {
            w[VARNO5_PATCH_W_VIEW_FORMAT] = v->createInfo.format;
            break;
        }
        viewWords(v, w);
        if (type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) {
            if (flags & 0x200u)
                w[VARNO5_PATCH_W_VIEW_FORMAT] = v->createInfo.format;
            if (s.sampler != nullptr)
                w[VARNO5_PATCH_W_COMPARE_OP] = s.sampler->createInfo.compareOp;
            borderViewWord(flags, v, w);
        }
        break;
    }
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: {
        if (!written)
            break;
        const __vkBufferView *v = static_cast<const __vkBufferView *>(res->object);
        if (v == nullptr) {
            flags = VARNO5_PATCH_NULL_DESCRIPTOR;
            break;
        }
        const varno5_bufferView *rec = static_cast<const varno5_bufferView *>(v->chipPart);
        flags = rec != nullptr ? rec->patchFlags : 0u;
        const uint32_t format = rec != nullptr ? rec->format : 0u;
        if (type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER) {
            w[VARNO5_PATCH_W_STORAGE_FORMAT] = format;
            if (flags & VARNO5_VIEW_PATCH_UNIFORM_TEXEL)
                w[VARNO5_PATCH_W_VIEW_FORMAT] = format;
        } else if (flags & VARNO5_VIEW_PATCH_STORAGE_TEXEL) {
            w[VARNO5_PATCH_W_VIEW_FORMAT] = format;
        }
        w[VARNO5_PATCH_W_VIEW_TYPE] = 0;
        break;
    }
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
        if (written && res->object == nullptr)
            flags = VARNO5_PATCH_NULL_DESCRIPTOR;
        break;
    default:
        break;
    }
    if (flags == 0) {
        std::memset(w, 0, kWords * 4u);
        return 0;
    }
    w[VARNO5_PATCH_W_STAGES] = b.stageFlags;
    w[VARNO5_PATCH_W_BINDING] = b.binding;
    w[VARNO5_PATCH_W_ELEMENT] = k;
    return flags;
}

bool takesPositions(VkDescriptorType t) {
    switch (t) {
    case VK_DESCRIPTOR_TYPE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
        return true;
    default:
        return false;
    }
}

} // namespace

VkResult varno5_allocDescriptorSet(__vkDevice *, __vkDescriptorSet *set) {
    const __vkDescriptorSetLayout *l = set->layout;
    const uint32_t count = l != nullptr ? descriptorCount(l) : 0u;
    const uint64_t bytes =
        sizeof(varno5_descriptorSet) + flagsBytes(count) + uint64_t{count} * kWords * 4u;
    varno5_descriptorSet *d = static_cast<varno5_descriptorSet *>(
        __vki_HostAlloc(&set->pool->allocator, 1, bytes, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    if (d == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    d->count = count;
    d->flags = nullptr;
    d->records = nullptr;
    d->flaggedCount = 0;
    d->built = 0;
    d->generation = 0;
    if (count != 0) {
        uint8_t *base = reinterpret_cast<uint8_t *>(d + 1);
        d->flags = reinterpret_cast<uint32_t *>(base);
        d->records = reinterpret_cast<uint32_t *>(base + flagsBytes(count));
    }
    set->chipData = d;
    return VK_SUCCESS;
}

VkResult varno5_freeDescriptorSet(__vkDevice *, __vkDescriptorSet *set, uint32_t) {
    if (set->chipData != nullptr)
        __vki_HostFree(&set->pool->allocator, set->chipData);
    set->chipData = nullptr;
    return VK_SUCCESS;
}

namespace {

/* Rewrites the patch storage of a set whose records changed since it was
 * last written (or that holds YCbCr words); kept out of line so that the
 * bind of an unchanged set, the common case, is a few compares. */
__attribute__((noinline)) void rebuildPatches(varno5_descriptorSet *d,
                                              const __vkDescriptorSet *set) {
    const __vkDescriptorSetLayout *l = set->layout;
    d->generation = set->generation;
    std::memset(d->flags, 0, uint64_t{d->count} * 4u);
    std::memset(d->records, 0, uint64_t{d->count} * kWords * 4u);
    uint32_t i = 0, flagged = 0, ycbcr = 0;
    for (uint32_t bi = 0; bi < l->bindingCount && i < d->count; ++bi) {
        const __vkDescriptorSetLayoutBinding &b = l->bindings[bi];
        const VkDescriptorType type = static_cast<VkDescriptorType>(b.descriptorType);
        if (type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK) {
            /* One position for the block's buffer, nothing to patch. */
            if (b.descriptorCount != 0)
                ++i;
            continue;
        }
        if (!takesPositions(type))
            continue;
        for (uint32_t k = 0; k < b.descriptorCount && i < d->count; ++k, ++i) {
            const uint32_t f = patchOne(b, k, slotOf(set, b, k), d->records + uint64_t{i} * kWords);
            d->flags[i] = f;
            if (f != 0)
                ++flagged;
            ycbcr |= f & VARNO5_VIEW_PATCH_YCBCR;
        }
    }
    d->flaggedCount = flagged;
    /* The YCbCr words of an image of an external format follow the image,
     * not the set: read again at every bind. */
    d->built = ycbcr == 0 ? 1u : 0u;
}

} // namespace

VkResult varno5_updateDescriptorSet(__vkDevice *, __vkDescriptorSet *set) {
    varno5_descriptorSet *d = set->chipData;
    if (d == nullptr || set->layout == nullptr || d->count == 0 ||
        (d->built != 0 && d->generation == set->generation))
        return VK_SUCCESS;
    rebuildPatches(d, set);
    return VK_SUCCESS;
}
