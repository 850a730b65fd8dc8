/* Descriptor-set layouts, descriptor pools and sets, descriptor updates and
 * update templates. */
#include "vk_descriptor.h"

#include <cstring>

#include "vk_buffer.h"
#include "vk_chain.h"
#include "vk_chip_table.h"
#include "vk_dispatch_gen.h"
#include "vk_host_alloc.h"
#include "vk_memory.h"
#include "vk_physical_device.h"

namespace {

const VkSystemAllocationScope kObjectScope = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;

// Inline uniform blocks are singled out in many places because their count and array element are
// amounts of bytes, not of descriptors.
bool isInline(uint32_t type) {
    return type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK;
}

// These two types own a sampler record. Layout creation looks at pImmutableSamplers for them alone
// and ignores the pointer for other types.
bool hasSamplerPart(uint32_t type) {
    return type == VK_DESCRIPTOR_TYPE_SAMPLER || type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
}

/* Records one binding holds: its count, except one record for a non-empty
 * inline uniform block (whose count is bytes) and none for an empty one. */
uint32_t recordsOf(uint32_t type, uint32_t count) {
    if (isInline(type))
        return count != 0 ? 1u : 0u;
    return count;
}

// Adds one binding to the layout's totals per kind. Several types share a counter: sampled images,
// for instance, are counted with the samplers. A type outside the cases changes no counter.
void countBinding(__vkDescriptorSetLayout *l, uint32_t type, uint32_t count) {
    switch (type) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
        l->dynamicBufferCount += count;
        break;
    case VK_DESCRIPTOR_TYPE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
        l->samplerCount += count;
        break;
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
        l->uniformTexelBufferCount += count;
        break;
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
        l->inputAttachmentCount += count;
        break;
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
        l->storageImageCount += count;
        break;
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
        l->storageTexelBufferCount += count;
        break;
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
        l->bufferCount += count;
        break;
    // The count is in bytes here, so a block of 256 bytes adds 1 and not 256. An empty block is
    // counted too, which makes inlineUniformBlockCount an upper limit for the buffers that
    // makeInlineBuffers creates.
    case VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK:
        l->bufferCount += 1;
        l->inlineUniformBlockCount += 1;
        break;
    default:
        break;
    }
}

// Frees the sampler copies before the array that points to them. Layout creation passes the full
// count even when it stopped part way, so entries it did not reach must hold a null sampler
// pointer.
void freeBindings(const VkAllocationCallbacks *a, __vkDescriptorSetLayoutBinding *bindings,
                  uint32_t count) {
    if (bindings == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i)
        __vki_HostFree(a, bindings[i].immutableSamplers);
    __vki_HostFree(a, bindings);
}

// Searches by binding number, not by array index, since the numbers may have gaps and come in any
// order. A freed set has a null layout, so a lookup through it finds nothing and the update is
// dropped.
const __vkDescriptorSetLayoutBinding *findBinding(const __vkDescriptorSetLayout *l,
                                                  uint32_t binding) {
    if (l == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < l->bindingCount; ++i)
        if (l->bindings[i].binding == binding)
            return &l->bindings[i];
    return nullptr;
}

/* Byte position of descriptor `element` of a binding within the set's
 * resource (x) and sampler (y) records, or false when that descriptor lies
 * outside the set (a write past the end is dropped, never written into the
 * next set's memory). */
bool recordAt(const __vkDescriptorSet *set, const __vkDescriptorSetLayoutBinding *b,
              uint64_t element, uint64_t *resource, uint64_t *sampler) {
    // The sums are 64-bit so that a huge array element cannot wrap round to a position inside the
    // set. With an offset of 64, a record size of 32 and element 3, r is 160 and the set must hold
    // at least 192 resource bytes.
    const uint64_t r =
        static_cast<uint32_t>(b->offset.x) + element * static_cast<uint32_t>(b->size.x);
    const uint64_t s =
        static_cast<uint32_t>(b->offset.y) + element * static_cast<uint32_t>(b->size.y);
    // The limit is the end of the set, not of the binding: elements past the binding's own count
    // run on into the records of the bindings after it, which Vulkan permits for consecutive
    // bindings of the same kind. A part with size 0 adds nothing to its sum.
    if (r + static_cast<uint32_t>(b->size.x) > static_cast<uint32_t>(set->size.x) ||
        s + static_cast<uint32_t>(b->size.y) > static_cast<uint32_t>(set->size.y))
        return false;
    *resource = r;
    *sampler = s;
    return true;
}

// The offset counts from the start of the set, not of the pool, and is not checked here; it has to
// come from a recordAt call that returned true.
__vkDescriptorResource *resourceRecord(__vkDescriptorSet *set, uint64_t byteOffset) {
    return reinterpret_cast<__vkDescriptorResource *>(reinterpret_cast<uint8_t *>(set->resources) +
                                                      byteOffset);
}

// Same rule as for resourceRecord, but with the sampler position that recordAt returns.
__vkDescriptorSampler *samplerRecord(__vkDescriptorSet *set, uint64_t byteOffset) {
    return reinterpret_cast<__vkDescriptorSampler *>(reinterpret_cast<uint8_t *>(set->samplers) +
                                                     byteOffset);
}

/* The inline uniform buffer of a binding, or NULL. */
VkBuffer inlineBufferOf(const __vkDescriptorSet *set, uint32_t binding) {
    // inlineBuffers and inlineBindings are parallel arrays. An empty block has no entry in them,
    // so it gives the null handle just as an unknown binding does.
    for (uint32_t i = 0; i < set->inlineBufferCount; ++i)
        if (set->inlineBindings[i] == binding)
            return set->inlineBuffers[i];
    return VK_NULL_HANDLE;
}

/* Copies bytes into (toBuffer) or out of an inline uniform buffer at a byte
 * offset; ranges past the block's end are cut off. */
void inlineTransfer(VkDevice device, VkBuffer buffer, uint64_t offset, void *data, uint64_t size,
                    bool toBuffer) {
    __vkBuffer *b = __vk_FromHandle<__vkBuffer>(buffer);
    // Without bound memory there is nothing to map. Turning away offsets at or past the end also
    // keeps the subtraction below from going under zero.
    if (b == nullptr || b->memory == nullptr || offset >= b->createInfo.size)
        return;
    // In a block of 64 bytes, a transfer of 32 bytes at offset 48 is cut to 16.
    if (size > b->createInfo.size - offset)
        size = b->createInfo.size - offset;
    if (size == 0)
        return;
    VkDeviceMemory memory = __vk_ToHandle(b->memory);
    void *mapped = nullptr;
    // The mapping starts at the buffer's place in its memory plus the offset, so mapped already
    // points at the first byte to move. If mapping fails the transfer is dropped without a report,
    // as the Vulkan update calls return no result.
    if (__vk_MapMemory(device, memory, b->memoryOffset + offset, size, 0, &mapped) != VK_SUCCESS)
        return;
    if (toBuffer)
        std::memcpy(mapped, data, static_cast<size_t>(size));
    else
        std::memcpy(data, mapped, static_cast<size_t>(size));
    __vk_UnmapMemory(device, memory);
}

/* Where the infos of a write come from: element i at base + i * stride. */
struct InfoSource {
    // May be null, in which case writeDescriptors stores no descriptor from it.
    const uint8_t *base;
    size_t stride;
    // No type is kept with the base pointer, so T must be the info type that belongs to the
    // descriptor type being written.
    template <typename T> T at(uint32_t i) const {
        T v;
        std::memcpy(&v, base + static_cast<size_t>(i) * stride, sizeof v);
        return v;
    }
};

/* Writes count descriptors of the binding from element first on. */
void writeDescriptors(VkDevice device, __vkDescriptorSet *set,
                      const __vkDescriptorSetLayoutBinding *b, uint32_t first, uint32_t count,
                      uint32_t type, InfoSource info, const void *inlineData) {
    // Raised before any check, so a call that ends up storing nothing still counts as a change to
    // the set.
    ++set->generation;
    // For an inline block, first and count are a byte offset and a byte length. The block has a
    // single record, hence element 0 in recordAt, whatever part of the bytes is being written.
    if (isInline(type)) {
        const VkBuffer buffer = inlineBufferOf(set, b->binding);
        uint64_t r = 0, s = 0;
        if (buffer == VK_NULL_HANDLE || !recordAt(set, b, 0, &r, &s))
            return;
        __vkDescriptorResource *rec = resourceRecord(set, r);
        rec->kind = __VK_DESCRIPTOR_KIND_BUFFER;
        rec->object = __vki_HandleAddress(buffer);
        rec->u.buffer.offset = 0;
        // The record describes the whole block even when only some of its bytes change in this
        // call.
        rec->u.buffer.range = b->descriptorCount;
        // With null data just the record is refreshed; copyDescriptors relies on this after moving
        // the bytes itself. Casting const away is harmless because a transfer into the buffer only
        // reads from data.
        if (inlineData != nullptr)
            inlineTransfer(device, buffer, first, const_cast<void *>(inlineData), count, true);
        return;
    }
    if (info.base == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t r = 0, s = 0;
        // Positions grow with i, so once one element lies outside the set all later ones do too.
        // Elements already written stay written.
        if (!recordAt(set, b, static_cast<uint64_t>(first) + i, &r, &s))
            return;
        switch (type) {
        case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
        case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
        case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
        case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC: {
            const VkDescriptorBufferInfo bi = info.at<VkDescriptorBufferInfo>(i);
            __vkDescriptorResource *rec = resourceRecord(set, r);
            rec->kind = __VK_DESCRIPTOR_KIND_BUFFER;
            rec->object = __vki_HandleAddress(bi.buffer);
            rec->u.buffer.offset = bi.offset;
            rec->u.buffer.range = bi.range;
            break;
        }
        case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
        case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
        case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
        case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER: {
            const VkDescriptorImageInfo ii = info.at<VkDescriptorImageInfo>(i);
            __vkDescriptorResource *rec = resourceRecord(set, r);
            rec->kind = __VK_DESCRIPTOR_KIND_IMAGE;
            rec->object = __vki_HandleAddress(ii.imageView);
            rec->u.imageLayout = ii.imageLayout;
            // An immutable sampler belongs to the layout and was stored when the set was
            // allocated, so the sampler in the info is ignored while the image part is still
            // updated.
            if (type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER &&
                b->immutableSamplers == nullptr)
                samplerRecord(set, s)->sampler = ii.sampler;
            break;
        }
        case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
        case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: {
            __vkDescriptorResource *rec = resourceRecord(set, r);
            rec->kind = __VK_DESCRIPTOR_KIND_TEXEL_BUFFER;
            rec->object = __vki_HandleAddress(info.at<VkBufferView>(i));
            break;
        }
        // With immutable samplers the loop runs through without changing any record.
        case VK_DESCRIPTOR_TYPE_SAMPLER:
            if (b->immutableSamplers == nullptr)
                samplerRecord(set, s)->sampler = info.at<VkDescriptorImageInfo>(i).sampler;
            break;
        default:
            return;
        }
    }
}

// The type of the destination binding decides how to copy: the bytes of an inline block, or whole
// resource and sampler records. Missing sets or bindings make the copy do nothing.
void copyDescriptors(VkDevice device, const VkCopyDescriptorSet &c) {
    __vkDescriptorSet *src = __vk_DescriptorSetFromHandle(c.srcSet);
    __vkDescriptorSet *dst = __vk_DescriptorSetFromHandle(c.dstSet);
    if (src == nullptr || dst == nullptr)
        return;
    const __vkDescriptorSetLayoutBinding *sb = findBinding(src->layout, c.srcBinding);
    const __vkDescriptorSetLayoutBinding *db = findBinding(dst->layout, c.dstBinding);
    if (sb == nullptr || db == nullptr)
        return;
    const uint32_t type = db->descriptorType;
    if (isInline(type)) {
        const VkBuffer from = inlineBufferOf(src, sb->binding);
        const VkBuffer to = inlineBufferOf(dst, db->binding);
        if (from == VK_NULL_HANDLE || to == VK_NULL_HANDLE || c.descriptorCount == 0)
            return;
        /* Through a bounce block: both buffers may share one mapping. */
        uint8_t bounce[256];
        // The element numbers are byte offsets here. A copy of 600 bytes goes in steps of 256, 256
        // and 88.
        for (uint32_t done = 0; done < c.descriptorCount;) {
            const uint32_t n = c.descriptorCount - done < sizeof bounce
                                   ? c.descriptorCount - done
                                   : static_cast<uint32_t>(sizeof bounce);
            // The read may be cut short at the end of the source block or fail to map. Clearing
            // first makes the missing bytes zero instead of leftovers from the stack or from the
            // previous step.
            std::memset(bounce, 0, n);
            inlineTransfer(device, from, static_cast<uint64_t>(c.srcArrayElement) + done, bounce, n,
                           false);
            inlineTransfer(device, to, static_cast<uint64_t>(c.dstArrayElement) + done, bounce, n,
                           true);
            done += n;
        }
        // The bytes are in place by now. A count of 0 with null data makes this call raise the
        // generation and point the destination record at its own buffer; the source record must
        // not be copied, as it names the source's buffer.
        writeDescriptors(device, dst, db, 0, 0, type, InfoSource{nullptr, 0}, nullptr);
        return;
    }
    // This depends on Vulkan numbering the core types in a row from combined image sampler (1) to
    // input attachment (10). A plain sampler (0) falls below the range because it has no resource
    // record, and extension types lie far above it.
    const bool resources = type >= VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER &&
                           type <= VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
    // A destination with immutable samplers keeps its own, just as it does for writes.
    const bool samplers = hasSamplerPart(type) && db->immutableSamplers == nullptr;
    if (!resources && !samplers)
        return;
    ++dst->generation;
    for (uint32_t i = 0; i < c.descriptorCount; ++i) {
        uint64_t sr = 0, ss = 0, dr = 0, ds = 0;
        // Both positions must be valid before either record is touched. The copy ends at the first
        // element outside one of the sets and keeps what was copied before it.
        if (!recordAt(src, sb, static_cast<uint64_t>(c.srcArrayElement) + i, &sr, &ss) ||
            !recordAt(dst, db, static_cast<uint64_t>(c.dstArrayElement) + i, &dr, &ds))
            return;
        // A size of 0 means the source binding has no records of this sort, and its offset would
        // then point at the records of another binding.
        if (samplers && sb->size.y != 0)
            *samplerRecord(dst, ds) = *samplerRecord(src, ss);
        if (resources && sb->size.x != 0)
            *resourceRecord(dst, dr) = *resourceRecord(src, sr);
    }
}

/* ---- Sets ---- */

/* What an allocation has done to a set so far, for undoing it. */
struct SetProgress {
    // Index into pool->slots, from which the undo loop reaches both the slot and its set.
    uint32_t slot;
    bool memory; /* pool memory assigned and counted */
    bool chip;   /* chip record asked for */
};

// Also works on a set whose creation stopped half way, since inlineBufferCount covers just the
// buffers really stored. Resetting the pointers and the count at the end makes a second call
// harmless.
void destroyInlineBuffers(__vkDevice *dev, __vkDescriptorSet *set) {
    VkDevice device = __vk_ToHandle(dev);
    for (uint32_t i = 0; i < set->inlineBufferCount; ++i) {
        __vkBuffer *b = __vk_FromHandle<__vkBuffer>(set->inlineBuffers[i]);
        if (b == nullptr)
            continue;
        // The memory is reachable only through the buffer object, so it has to be read before that
        // object is destroyed. It is null if allocating or binding the memory failed.
        __vkDeviceMemory *m = b->memory;
        __vk_DestroyBuffer(device, set->inlineBuffers[i], nullptr);
        if (m != nullptr)
            __vk_FreeMemory(device, __vk_ToHandle(m), nullptr);
    }
    __vki_HostFree(&dev->allocator, set->inlineBuffers);
    __vki_HostFree(&dev->allocator, set->inlineBindings);
    set->inlineBuffers = nullptr;
    set->inlineBindings = nullptr;
    set->inlineBufferCount = 0;
}

/* Gives a set's pool memory back when its block is the last one handed out. */
void releasePoolMemory(__vkDescriptorPool *pool, __vkDescriptorSet *set) {
    // Pool space is handed out like a stack. With two 64-byte sets, used is 128: freeing the
    // second takes it back to 64, but freeing the first leaves it at 128, and that hole stays
    // unusable until used falls back to or below it.
    __vkRegion end;
    __vk_utils_region_add(&end, &set->offset, &set->size);
    if (__vk_utils_region_equal(&end, &pool->used))
        pool->used = set->offset;
}

// The chip table and its entries are optional, so both are tested before the call.
void freeChipRecord(__vkDevice *dev, __vkDescriptorSet *set) {
    if (dev->chipTable != nullptr && dev->chipTable->freeDescriptorSet != nullptr)
        dev->chipTable->freeDescriptorSet(dev, set, 0);
}

/* vkFreeDescriptorSets for one set. */
void freeSet(__vkDevice *dev, __vkDescriptorPool *pool, __vkDescriptorSetSlot *slot) {
    __vkDescriptorSet *set = slot->set;
    destroyInlineBuffers(dev, set);
    // Must run before the size is cleared, as the end of the block is worked out from offset and
    // size.
    releasePoolMemory(pool, set);
    set->size = __vkRegion{0, 0};
    // With no layout, findBinding fails, so an update that still reaches this set finds no binding
    // to write.
    set->layout = nullptr;
    freeChipRecord(dev, set);
    if (pool->allocatedCount > 0)
        --pool->allocatedCount;
    // Just the slot is given up. The set object stays in it and is used again by a later
    // allocation.
    slot->inUse = 0;
}

// Gives each non-empty inline block a uniform buffer with memory of its own. On an error, what was
// made so far is left on the set, and the caller must clean it up with destroyInlineBuffers.
VkResult makeInlineBuffers(__vkDevice *dev, __vkDescriptorSet *set) {
    const __vkDescriptorSetLayout *l = set->layout;
    if (l->inlineUniformBlockCount == 0)
        return VK_SUCCESS;
    set->inlineBuffers = static_cast<VkBuffer *>(__vki_HostAlloc(
        &dev->allocator, l->inlineUniformBlockCount, sizeof(VkBuffer), kObjectScope));
    set->inlineBindings = static_cast<uint32_t *>(__vki_HostAlloc(
        &dev->allocator, l->inlineUniformBlockCount, sizeof(uint32_t), kObjectScope));
    // Both arrays are checked together. If one was allocated and the other was not, the first is
    // already stored in the set and the caller's cleanup frees it.
    if (set->inlineBuffers == nullptr || set->inlineBindings == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    VkDevice device = __vk_ToHandle(dev);
    for (uint32_t i = 0; i < l->bindingCount; ++i) {
        const __vkDescriptorSetLayoutBinding &b = l->bindings[i];
        if (!isInline(b.descriptorType) || b.descriptorCount == 0)
            continue;
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = b.descriptorCount;
        bci.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
        VkBuffer buffer = VK_NULL_HANDLE;
        VkResult r = __vk_CreateBuffer(device, &bci, nullptr, &buffer);
        if (r != VK_SUCCESS)
            return r;
        // The buffer is recorded before its memory is made, so that a failure further down still
        // leaves it where destroyInlineBuffers finds it.
        set->inlineBuffers[set->inlineBufferCount] = buffer;
        set->inlineBindings[set->inlineBufferCount] = b.binding;
        ++set->inlineBufferCount;
        VkMemoryRequirements req{};
        __vk_GetBufferMemoryRequirements(device, buffer, &req);
        VkMemoryAllocateInfo mai{};
        mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        // Takes the larger of the two sizes, so the allocation covers the driver's padding as well
        // as every byte of the block.
        mai.allocationSize = req.size > b.descriptorCount ? req.size : b.descriptorCount;
        // inlineTransfer maps this memory, so memory type 0 has to be one the host can see.
        mai.memoryTypeIndex = 0;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        r = __vk_AllocateMemory(device, &mai, nullptr, &memory);
        if (r != VK_SUCCESS)
            return r;
        r = __vk_BindBufferMemory(device, buffer, memory, 0);
        if (r != VK_SUCCESS) {
            // Cleanup finds memory through the buffer it is bound to. This memory was not bound,
            // so it has to be freed here or it would leak.
            __vk_FreeMemory(device, memory, nullptr);
            return r;
        }
    }
    return VK_SUCCESS;
}

// Fills the sampler records from the layout once per allocation. Writes and copies leave these
// records alone afterwards, so this is where their value comes from for the life of the set.
void writeImmutableSamplers(__vkDescriptorSet *set) {
    const __vkDescriptorSetLayout *l = set->layout;
    for (uint32_t i = 0; i < l->bindingCount; ++i) {
        const __vkDescriptorSetLayoutBinding &b = l->bindings[i];
        if (b.immutableSamplers == nullptr)
            continue;
        for (uint32_t e = 0; e < b.descriptorCount; ++e) {
            uint64_t r = 0, s = 0;
            if (!recordAt(set, &b, e, &r, &s))
                break;
            samplerRecord(set, s)->sampler = b.immutableSamplers[e];
        }
    }
}

} // namespace

// Size of one descriptor as a pair: x is resource bytes, y is sampler bytes. A combined image
// sampler takes both. Layouts and pools both measure with this function, so a pool made for
// certain types matches what the sets ask for. Unknown types take no space.
__vkRegion __vki_DescriptorTypeSize(VkDescriptorType type) {
    switch (type) {
    case VK_DESCRIPTOR_TYPE_SAMPLER:
        return __vkRegion{0, __VK_DESCRIPTOR_SAMPLER_BYTES};
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
        return __vkRegion{__VK_DESCRIPTOR_RESOURCE_BYTES, __VK_DESCRIPTOR_SAMPLER_BYTES};
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
    case VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK:
    case VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR:
        return __vkRegion{__VK_DESCRIPTOR_RESOURCE_BYTES, 0};
    default:
        return __vkRegion{0, 0};
    }
}

/* ---- Layouts ---- */

VkResult __vk_CreateDescriptorSetLayout(VkDevice device,
                                        const VkDescriptorSetLayoutCreateInfo *pCreateInfo,
                                        const VkAllocationCallbacks *pAllocator,
                                        VkDescriptorSetLayout *pSetLayout) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pSetLayout = VK_NULL_HANDLE;
    void *object = nullptr;
    // The object itself comes from pAllocator, or from the default when that is null, while its
    // arrays below come from the device's callbacks. The destroy function must keep the same
    // split.
    VkResult r = __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_DESCRIPTOR_SET_LAYOUT,
                                       sizeof(__vkDescriptorSetLayout), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkDescriptorSetLayout *l = static_cast<__vkDescriptorSetLayout *>(object);
    const uint32_t n = pCreateInfo->bindingCount;
    if (n != 0) {
        l->bindings = static_cast<__vkDescriptorSetLayoutBinding *>(__vki_HostAlloc(
            &dev->allocator, n, sizeof(__vkDescriptorSetLayoutBinding), kObjectScope));
        if (l->bindings == nullptr) {
            __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_DESCRIPTOR_SET_LAYOUT, l);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        l->bindingCount = n;
    }
    /* Running sizes in 64 bits: a set that does not fit the 32-bit pair is
     * refused instead of wrapping round. */
    uint64_t resourceBytes = 0, samplerBytes = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const VkDescriptorSetLayoutBinding &in = pCreateInfo->pBindings[i];
        __vkDescriptorSetLayoutBinding &b = l->bindings[i];
        b.binding = in.binding;
        b.descriptorType = in.descriptorType;
        b.descriptorCount = in.descriptorCount;
        b.stageFlags = in.stageFlags;
        // Vulkan lets the application leave pImmutableSamplers unset for types without a sampler,
        // so the pointer must not be read for those.
        if (hasSamplerPart(in.descriptorType) && in.pImmutableSamplers != nullptr) {
            bool failed = false;
            b.immutableSamplers = static_cast<VkSampler *>(
                __vki_HostCopy(&dev->allocator, in.pImmutableSamplers, in.descriptorCount,
                               sizeof(VkSampler), kObjectScope, &failed));
            if (failed)
                r = VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        // Space follows records, not the raw count: an inline block of 64 bytes needs one resource
        // record, while 64 uniform buffers need 64.
        const uint32_t records = recordsOf(in.descriptorType, in.descriptorCount);
        countBinding(l, in.descriptorType, in.descriptorCount);
        const __vkRegion size = __vki_DescriptorTypeSize(in.descriptorType);
        // The casts lose nothing, because the previous round would have left the loop had a total
        // gone past INT32_MAX. If a resource record takes R bytes, two uniform buffers followed by
        // three combined image samplers start at x = 0 and x = 2R, and the set ends at 5R; both
        // start at y = 0.
        b.offset =
            __vkRegion{static_cast<int32_t>(resourceBytes), static_cast<int32_t>(samplerBytes)};
        // The size of a single descriptor, not of the binding; recordAt uses it as the step
        // between elements.
        b.size = size;
        resourceBytes += static_cast<uint64_t>(records) * static_cast<uint32_t>(size.x);
        samplerBytes += static_cast<uint64_t>(records) * static_cast<uint32_t>(size.y);
        l->descriptorCount += records;
        if (resourceBytes > INT32_MAX || samplerBytes > INT32_MAX)
            r = VK_ERROR_OUT_OF_HOST_MEMORY;
        // Leaving through one exit lets a failed sampler copy and an oversized set share the
        // cleanup below.
        if (r != VK_SUCCESS)
            break;
    }
    if (r != VK_SUCCESS) {
        freeBindings(&dev->allocator, l->bindings, l->bindingCount);
        __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_DESCRIPTOR_SET_LAYOUT, l);
        return r;
    }
    l->size = __vkRegion{static_cast<int32_t>(resourceBytes), static_cast<int32_t>(samplerBytes)};
    // The layout joins the device's objects once it is complete, which is why the failure paths
    // above destroy it without removing it first.
    __vk_InsertObject(dev, __VK_OBJECT_DESCRIPTOR_SET_LAYOUT, l);
    *pSetLayout = __vk_ToHandle(l);
    return VK_SUCCESS;
}

void __vk_DestroyDescriptorSetLayout(VkDevice device, VkDescriptorSetLayout descriptorSetLayout,
                                     const VkAllocationCallbacks *pAllocator) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkDescriptorSetLayout *l = __vk_FromHandle<__vkDescriptorSetLayout>(descriptorSetLayout);
    if (l == nullptr)
        return;
    freeBindings(&dev->allocator, l->bindings, l->bindingCount);
    // The layout leaves the device's objects before its own memory is freed, so that the removal
    // still works on a live object.
    __vk_RemoveObject(dev, __VK_OBJECT_DESCRIPTOR_SET_LAYOUT, l);
    __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_DESCRIPTOR_SET_LAYOUT, l);
}

void __vk_GetDescriptorSetLayoutSupport(VkDevice device,
                                        const VkDescriptorSetLayoutCreateInfo *pCreateInfo,
                                        VkDescriptorSetLayoutSupport *pSupport) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    // Summed in 64 bits, since several 32-bit counts together could wrap and look small enough. A
    // total equal to the limit is still supported.
    uint64_t total = 0;
    for (uint32_t i = 0; i < pCreateInfo->bindingCount; ++i)
        total += pCreateInfo->pBindings[i].descriptorCount;
    pSupport->supported = total > dev->physicalDevice->maintenance3Properties.maxPerSetDescriptors
                              ? VK_FALSE
                              : VK_TRUE;
}

/* ---- Pools ---- */

namespace {

/* The pool, its sets and blocks come from the pool's callbacks. */
void destroyPool(__vkDevice *dev, __vkDescriptorPool *pool) {
    // Copied by value because the callbacks live inside the pool, and the last call here frees the
    // pool while still using them.
    const VkAllocationCallbacks allocator = pool->allocator;
    if (pool->slots != nullptr) {
        // maxSets counts the set objects that exist, so this also serves a pool whose creation
        // failed part way. Inline buffers and chip records are not handled here; they must be gone
        // before the sets are.
        for (uint32_t i = 0; i < pool->maxSets; ++i)
            __vk_DestroyObjectFrom(dev, &allocator, __VK_OBJECT_DESCRIPTOR_SET, pool->slots[i].set);
        __vki_HostFree(&allocator, pool->slots);
    }
    __vki_HostFree(&allocator, pool->resourceMemory);
    __vki_HostFree(&allocator, pool->samplerMemory);
    pool->total = __vkRegion{0, 0};
    __vk_DestroyObjectFrom(dev, &allocator, __VK_OBJECT_DESCRIPTOR_POOL, pool);
}

} // namespace

VkResult __vk_CreateDescriptorPool(VkDevice device, const VkDescriptorPoolCreateInfo *pCreateInfo,
                                   const VkAllocationCallbacks *pAllocator,
                                   VkDescriptorPool *pDescriptorPool) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pDescriptorPool = VK_NULL_HANDLE;
    void *object = nullptr;
    VkResult r = __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_DESCRIPTOR_POOL,
                                       sizeof(__vkDescriptorPool), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkDescriptorPool *pool = static_cast<__vkDescriptorPool *>(object);
    // The pool keeps the callbacks it was made with, and destroyPool frees everything through this
    // copy.
    pool->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    pool->flags = pCreateInfo->flags;
    const auto *inlineInfo = __vki_FindInChain<VkDescriptorPoolInlineUniformBlockCreateInfo>(
        pCreateInfo->pNext, VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_INLINE_UNIFORM_BLOCK_CREATE_INFO);
    uint64_t resourceBytes = 0, samplerBytes = 0;
    for (uint32_t i = 0; i < pCreateInfo->poolSizeCount; ++i) {
        const VkDescriptorPoolSize &ps = pCreateInfo->pPoolSizes[i];
        // For inline blocks the pool size gives bytes, but the records needed depend on the number
        // of blocks, which stands in the chained struct. 1024 bytes with
        // maxInlineUniformBlockBindings of 4 reserve 4 records; without the struct none are
        // reserved.
        const uint64_t k =
            ps.type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK
                ? (inlineInfo != nullptr ? inlineInfo->maxInlineUniformBlockBindings : 0)
                : ps.descriptorCount;
        const __vkRegion size = __vki_DescriptorTypeSize(ps.type);
        resourceBytes += k * static_cast<uint32_t>(size.x);
        samplerBytes += k * static_cast<uint32_t>(size.y);
    }
    /* The pair is 32-bit: a pool past it cannot be described. */
    if (resourceBytes > INT32_MAX || samplerBytes > INT32_MAX) {
        // Nothing but the pool object exists at this point, so it is destroyed directly.
        __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_DESCRIPTOR_POOL, pool);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    pool->total =
        __vkRegion{static_cast<int32_t>(resourceBytes), static_cast<int32_t>(samplerBytes)};
    // A total of zero leaves the pointer null: a pool for plain samplers, for example, has no
    // resource memory. Allocation checks for this when it sets up a set's pointers.
    if (resourceBytes != 0)
        pool->resourceMemory = static_cast<uint8_t *>(
            __vki_HostAlloc(&pool->allocator, resourceBytes, 1, kObjectScope));
    if (samplerBytes != 0)
        pool->samplerMemory = static_cast<uint8_t *>(
            __vki_HostAlloc(&pool->allocator, samplerBytes, 1, kObjectScope));
    if (pCreateInfo->maxSets != 0)
        pool->slots = static_cast<__vkDescriptorSetSlot *>(__vki_HostAlloc(
            &pool->allocator, pCreateInfo->maxSets, sizeof(__vkDescriptorSetSlot), kObjectScope));
    // A null pointer is a failure only where memory was asked for.
    if ((resourceBytes != 0 && pool->resourceMemory == nullptr) ||
        (samplerBytes != 0 && pool->samplerMemory == nullptr) ||
        (pCreateInfo->maxSets != 0 && pool->slots == nullptr)) {
        destroyPool(dev, pool);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // The set objects are all made up front, one per slot, so allocating a set later just picks a
    // free slot.
    for (uint32_t i = 0; i < pCreateInfo->maxSets; ++i) {
        void *setObject = nullptr;
        if (__vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_DESCRIPTOR_SET,
                                  sizeof(__vkDescriptorSet), &setObject) != VK_SUCCESS) {
            destroyPool(dev, pool);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        pool->slots[i].set = static_cast<__vkDescriptorSet *>(setObject);
        pool->slots[i].set->pool = pool;
        // Raised one at a time, so that it matches the sets made so far. If 8 are requested and
        // the fourth fails, maxSets is 3 and destroyPool frees exactly those three.
        pool->maxSets = i + 1;
    }
    *pDescriptorPool = __vk_ToHandle(pool);
    return VK_SUCCESS;
}

// Frees the sets in use but keeps the set objects, the slots and both memory blocks for new
// allocations.
VkResult __vk_ResetDescriptorPool(VkDevice device, VkDescriptorPool descriptorPool,
                                  VkDescriptorPoolResetFlags) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkDescriptorPool *pool = __vk_FromHandle<__vkDescriptorPool>(descriptorPool);
    for (uint32_t i = 0; i < pool->maxSets; ++i)
        if (pool->slots[i].inUse)
            freeSet(dev, pool, &pool->slots[i]);
    // Freeing in slot order takes back only blocks at the end, so used may still be above zero.
    // With no set left, the whole pool is free again, holes included.
    pool->used = __vkRegion{0, 0};
    return VK_SUCCESS;
}

// The callbacks passed here are ignored in favour of the pool's own copy.
void __vk_DestroyDescriptorPool(VkDevice device, VkDescriptorPool descriptorPool,
                                const VkAllocationCallbacks *) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkDescriptorPool *pool = __vk_FromHandle<__vkDescriptorPool>(descriptorPool);
    if (pool == nullptr)
        return;
    // Resetting first releases inline buffers and chip records while the set objects still exist;
    // destroyPool would free those objects without looking inside.
    __vk_ResetDescriptorPool(device, descriptorPool, 0);
    destroyPool(dev, pool);
}

// Each round takes a slot, pool memory, a chip record and inline buffers in that order, and notes
// its progress. The call is all or nothing: one failure undoes every set made by it.
VkResult __vk_AllocateDescriptorSets(VkDevice device,
                                     const VkDescriptorSetAllocateInfo *pAllocateInfo,
                                     VkDescriptorSet *pDescriptorSets) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkDescriptorPool *pool = __vk_FromHandle<__vkDescriptorPool>(pAllocateInfo->descriptorPool);
    const uint32_t count = pAllocateInfo->descriptorSetCount;
    // Clearing all handles first means an early return leaves no stale handle in the caller's
    // array.
    for (uint32_t i = 0; i < count; ++i)
        pDescriptorSets[i] = VK_NULL_HANDLE;
    /* One progress record per set of this call; at most maxSets can be
     * made, so a fixed chunk of the stack would not do for large pools. */
    SetProgress *made = nullptr;
    if (count != 0) {
        made = static_cast<SetProgress *>(__vki_HostAlloc(
            &dev->allocator, count, sizeof(SetProgress), VK_SYSTEM_ALLOCATION_SCOPE_COMMAND));
        if (made == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    uint32_t madeCount = 0;
    VkResult r = VK_SUCCESS;
    for (uint32_t i = 0; i < count && r == VK_SUCCESS; ++i) {
        __vkDescriptorSetLayout *layout =
            __vk_FromHandle<__vkDescriptorSetLayout>(pAllocateInfo->pSetLayouts[i]);
        // maxSets is no valid index, so it stands for "no free slot". The count test avoids
        // scanning a full pool.
        uint32_t slotIndex = pool->maxSets;
        if (pool->allocatedCount < pool->maxSets)
            for (uint32_t s = 0; s < pool->maxSets; ++s)
                if (!pool->slots[s].inUse) {
                    slotIndex = s;
                    break;
                }
        if (slotIndex == pool->maxSets) {
            r = VK_ERROR_OUT_OF_POOL_MEMORY;
            break;
        }
        __vkDescriptorSetSlot *slot = &pool->slots[slotIndex];
        __vkDescriptorSet *set = slot->set;
        slot->inUse = 1;
        set->layout = layout;
        // Inline buffers are made last, so the count must be zero in case the undo loop gets to
        // this set before then.
        set->inlineBufferCount = 0;
        // The handle is the address of the slot, not of the set object. __vk_FreeDescriptorSets
        // depends on this to tell which pool a handle belongs to.
        pDescriptorSets[i] = __vki_AddressHandle<VkDescriptorSet>(slot);
        SetProgress &p = made[madeCount++];
        // Noted before anything can fail, so the slot is released even if the pool has no room.
        // With memory still false, the undo loop leaves used and allocatedCount alone.
        p = SetProgress{slotIndex, false, false};

        __vkRegion remaining;
        // Only the space beyond used is considered. Holes left by sets freed out of order are not
        // searched, so this can fail although enough bytes are free in total.
        __vk_utils_region_minus(&remaining, &pool->total, &pool->used);
        if (!__vk_utils_region_gequal(&remaining, &layout->size)) {
            r = VK_ERROR_OUT_OF_POOL_MEMORY;
            break;
        }
        // The set begins where the last block ended. Its offset has to be saved before used moves
        // on, because releasePoolMemory later sets used back to it.
        set->offset = pool->used;
        set->size = layout->size;
        __vk_utils_region_add(&pool->used, &pool->used, &layout->size);
        set->resources = reinterpret_cast<__vkDescriptorResource *>(
            pool->resourceMemory != nullptr ? pool->resourceMemory + set->offset.x : nullptr);
        set->samplers = reinterpret_cast<__vkDescriptorSampler *>(
            pool->samplerMemory != nullptr ? pool->samplerMemory + set->offset.y : nullptr);
        // Pool memory is used again after a free or a reset, so old records must be wiped or a new
        // set would appear to hold descriptors. The size test also avoids clearing through a null
        // pointer.
        if (set->size.x != 0)
            std::memset(set->resources, 0, static_cast<size_t>(set->size.x));
        if (set->size.y != 0)
            std::memset(set->samplers, 0, static_cast<size_t>(set->size.y));
        // Set objects are reused, and raising the number instead of restarting it keeps the new
        // contents distinct from the earlier ones.
        ++set->generation;
        ++pool->allocatedCount;
        p.memory = true;

        /* The chip layer's free is called for a set whose allocation it
         * saw, also when that failed: it frees only a record present. */
        p.chip = true;
        if (dev->chipTable != nullptr && dev->chipTable->allocDescriptorSet != nullptr) {
            r = dev->chipTable->allocDescriptorSet(dev, set);
            if (r != VK_SUCCESS)
                break;
        }
        // Has to come after the sampler records are cleared, or the immutable samplers would be
        // wiped.
        writeImmutableSamplers(set);
        r = makeInlineBuffers(dev, set);
    }
    if (r != VK_SUCCESS) {
        // Newest first, because releasePoolMemory only takes back the last block. Three 64-byte
        // sets bring used from 192 to 128, 64 and 0; the other way round, most of the space would
        // stay lost.
        for (uint32_t k = madeCount; k-- > 0;) {
            __vkDescriptorSetSlot *slot = &pool->slots[made[k].slot];
            __vkDescriptorSet *set = slot->set;
            destroyInlineBuffers(dev, set);
            if (made[k].memory) {
                releasePoolMemory(pool, set);
                if (pool->allocatedCount > 0)
                    --pool->allocatedCount;
            }
            if (made[k].chip)
                freeChipRecord(dev, set);
            set->size = __vkRegion{0, 0};
            set->layout = nullptr;
            slot->inUse = 0;
        }
        // Sets completed before the failure were undone as well, so their handles must not reach
        // the caller.
        for (uint32_t i = 0; i < count; ++i)
            pDescriptorSets[i] = VK_NULL_HANDLE;
    }
    __vki_HostFree(&dev->allocator, made);
    return r;
}

// Handles that are null, foreign to the pool or already freed are passed over, and the result is
// success in any case.
VkResult __vk_FreeDescriptorSets(VkDevice device, VkDescriptorPool descriptorPool,
                                 uint32_t descriptorSetCount,
                                 const VkDescriptorSet *pDescriptorSets) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkDescriptorPool *pool = __vk_FromHandle<__vkDescriptorPool>(descriptorPool);
    for (uint32_t i = 0; i < descriptorSetCount; ++i) {
        __vkDescriptorSetSlot *slot =
            static_cast<__vkDescriptorSetSlot *>(__vki_HandleAddress(pDescriptorSets[i]));
        /* Only a set of this pool that is in use: freeing twice does not
         * lower the count twice. */
        if (slot == nullptr || slot < pool->slots || slot >= pool->slots + pool->maxSets ||
            !slot->inUse)
            continue;
        freeSet(dev, pool, slot);
    }
    return VK_SUCCESS;
}

/* ---- Updates ---- */

namespace {

// Picks the one array of the write that its type uses; Vulkan ignores the other pointers, so they
// must not be read. Inline blocks also fall into the default, but writeDescriptors takes their
// bytes from inlineData instead.
InfoSource writeSource(const VkWriteDescriptorSet &w) {
    switch (w.descriptorType) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
        return InfoSource{reinterpret_cast<const uint8_t *>(w.pBufferInfo),
                          sizeof(VkDescriptorBufferInfo)};
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
        return InfoSource{reinterpret_cast<const uint8_t *>(w.pTexelBufferView),
                          sizeof(VkBufferView)};
    default:
        return InfoSource{reinterpret_cast<const uint8_t *>(w.pImageInfo),
                          sizeof(VkDescriptorImageInfo)};
    }
}

} // namespace

void __vk_UpdateDescriptorSets(VkDevice device, uint32_t descriptorWriteCount,
                               const VkWriteDescriptorSet *pDescriptorWrites,
                               uint32_t descriptorCopyCount,
                               const VkCopyDescriptorSet *pDescriptorCopies) {
    // All writes are done before the first copy, in array order as Vulkan demands, so a copy sees
    // what the writes of the same call stored. An entry without a valid set or binding is skipped
    // and the rest still go ahead.
    for (uint32_t i = 0; i < descriptorWriteCount; ++i) {
        const VkWriteDescriptorSet &w = pDescriptorWrites[i];
        __vkDescriptorSet *set = __vk_DescriptorSetFromHandle(w.dstSet);
        if (set == nullptr)
            continue;
        const __vkDescriptorSetLayoutBinding *b = findBinding(set->layout, w.dstBinding);
        if (b == nullptr)
            continue;
        const void *inlineData = nullptr;
        if (isInline(w.descriptorType)) {
            // The bytes of an inline block hang in the pNext chain. If the struct is missing,
            // inlineData stays null and just the record is refreshed.
            const auto *iub = __vki_FindInChain<VkWriteDescriptorSetInlineUniformBlock>(
                w.pNext, VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_INLINE_UNIFORM_BLOCK);
            if (iub != nullptr)
                inlineData = iub->pData;
        }
        writeDescriptors(device, set, b, w.dstArrayElement, w.descriptorCount, w.descriptorType,
                         writeSource(w), inlineData);
    }
    for (uint32_t i = 0; i < descriptorCopyCount; ++i)
        copyDescriptors(device, pDescriptorCopies[i]);
}

VkResult
__vk_CreateDescriptorUpdateTemplate(VkDevice device,
                                    const VkDescriptorUpdateTemplateCreateInfo *pCreateInfo,
                                    const VkAllocationCallbacks *pAllocator,
                                    VkDescriptorUpdateTemplate *pDescriptorUpdateTemplate) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pDescriptorUpdateTemplate = VK_NULL_HANDLE;
    void *object = nullptr;
    VkResult r = __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_DESCRIPTOR_UPDATE_TEMPLATE,
                                       sizeof(__vkDescriptorUpdateTemplate), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkDescriptorUpdateTemplate *t = static_cast<__vkDescriptorUpdateTemplate *>(object);
    bool failed = false;
    // The entries are copied because the application may release its array once this call returns.
    t->entries = static_cast<VkDescriptorUpdateTemplateEntry *>(
        __vki_HostCopy(&dev->allocator, pCreateInfo->pDescriptorUpdateEntries,
                       pCreateInfo->descriptorUpdateEntryCount,
                       sizeof(VkDescriptorUpdateTemplateEntry), kObjectScope, &failed));
    if (failed) {
        __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_DESCRIPTOR_UPDATE_TEMPLATE, t);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // The copy can give no array without having failed. The count is then 0, so that the update
    // loop does not read through a null pointer.
    t->entryCount = t->entries != nullptr ? pCreateInfo->descriptorUpdateEntryCount : 0;
    *pDescriptorUpdateTemplate = __vk_ToHandle(t);
    return VK_SUCCESS;
}

void __vk_DestroyDescriptorUpdateTemplate(VkDevice device,
                                          VkDescriptorUpdateTemplate descriptorUpdateTemplate,
                                          const VkAllocationCallbacks *pAllocator) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkDescriptorUpdateTemplate *t =
        __vk_FromHandle<__vkDescriptorUpdateTemplate>(descriptorUpdateTemplate);
    if (t == nullptr)
        return;
    // Mirrors creation: the entries go back to the device's callbacks and the object to
    // pAllocator.
    __vki_HostFree(&dev->allocator, t->entries);
    __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_DESCRIPTOR_UPDATE_TEMPLATE, t);
}

// Treats each template entry like one write, with the infos taken from the application's own data
// layout. An entry whose binding the set lacks is skipped.
void __vk_UpdateDescriptorSetWithTemplate(VkDevice device, VkDescriptorSet descriptorSet,
                                          VkDescriptorUpdateTemplate descriptorUpdateTemplate,
                                          const void *pData) {
    __vkDescriptorSet *set = __vk_DescriptorSetFromHandle(descriptorSet);
    const __vkDescriptorUpdateTemplate *t =
        __vk_FromHandle<__vkDescriptorUpdateTemplate>(descriptorUpdateTemplate);
    if (set == nullptr || t == nullptr || pData == nullptr)
        return;
    const uint8_t *data = static_cast<const uint8_t *>(pData);
    for (uint32_t i = 0; i < t->entryCount; ++i) {
        const VkDescriptorUpdateTemplateEntry &e = t->entries[i];
        const __vkDescriptorSetLayoutBinding *b = findBinding(set->layout, e.dstBinding);
        if (b == nullptr)
            continue;
        /* Each info is read at its exact offset (unaligned reads are done
         * by copy), so packed application data reads right. */
        const InfoSource src{data + e.offset, e.stride};
        // An inline block's bytes lie in one piece at the entry's offset, so the stride plays no
        // part for it. For other types a null inlineData is passed and src is used.
        writeDescriptors(device, set, b, e.dstArrayElement, e.descriptorCount, e.descriptorType,
                         src, isInline(e.descriptorType) ? data + e.offset : nullptr);
    }
}
