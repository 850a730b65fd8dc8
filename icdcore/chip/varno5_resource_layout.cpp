/* Resource layouts handed to the shader back end. */
#include "varno5_resource_layout.h"

#include <string.h>

#include "varno5_pipeline.h"
#include "vk_host_alloc.h"
#include "vk_pipeline.h"

namespace {

// Rewrites a Vulkan pipeline layout into plain records in two steps. The first builds one record
// for the whole pipeline, which stays in its chip part; the second filters that record by stage
// bit into two compact arrays owned by the caller. The stage arrays hold copied values and no
// pointers into the whole record, so either can be freed first. All memory comes from the
// pipeline's own callbacks and has to be released through the same pipeline.
constexpr VkSystemAllocationScope kObject = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;

// The zero fill matters to the failure paths: pointers and counts not yet reached read as null and
// 0, so a half-built record can be torn down.
void *zeroed(const VkAllocationCallbacks *a, uint64_t count, uint64_t size) {
    void *p = __vki_HostAlloc(a, count, size, kObject);
    if (p != nullptr)
        memset(p, 0, count * size);
    return p;
}

} // namespace

extern "C" void varno5_helper_destroyTscResLayout(__vkPipeline *pipeline, tscResLayout *layout) {
    if (layout == nullptr)
        return;
    const VkAllocationCallbacks *a = &pipeline->allocator;
    // The binding arrays hang off the sets array, so they go before it. The null test covers a
    // record whose sets array was never made; sets without bindings pass their null pointer on.
    for (uint32_t s = 0; layout->sets != nullptr && s < layout->setCount; ++s)
        __vki_HostFree(a, layout->sets[s].bindings);
    __vki_HostFree(a, layout->sets);
    __vki_HostFree(a, layout->ranges);
    __vki_HostFree(a, layout);
}

extern "C" int32_t varno5_helper_createTscResLayout(__vkPipeline *pipeline) {
    varno5_pipeline *vp = pipeline->chipPipeline;
    const auto *pl = __vk_FromHandle<__vkPipelineLayout>(pipeline->layout);
    if (vp == nullptr || pl == nullptr || vp->resourceLayout != nullptr)
        return 0;
    const VkAllocationCallbacks *a = &pipeline->allocator;
    auto *layout = static_cast<tscResLayout *>(zeroed(a, 1, sizeof(tscResLayout)));
    if (layout == nullptr)
        return -1;
    // The record is published before it is filled, so a failure has to undo both. Clearing the
    // pointer also lets a later call try again, since a non-null pointer makes this function
    // return 0 at once.
    vp->resourceLayout = layout;
    auto fail = [&]() {
        varno5_helper_destroyTscResLayout(pipeline, layout);
        vp->resourceLayout = nullptr;
        return -1;
    };
    if (pl->pushConstantRangeCount != 0) {
        layout->ranges = static_cast<tscRES_RANGE *>(
            zeroed(a, pl->pushConstantRangeCount, sizeof(tscRES_RANGE)));
        if (layout->ranges == nullptr)
            return fail();
        layout->rangeCount = pl->pushConstantRangeCount;
        for (uint32_t r = 0; r < pl->pushConstantRangeCount; ++r) {
            const VkPushConstantRange &range = pl->pushConstantRanges[r];
            layout->ranges[r] = {range.offset, range.size, range.stageFlags};
        }
    }
    if (pl->setLayoutCount != 0) {
        layout->sets = static_cast<tscRES_SET *>(zeroed(a, pl->setLayoutCount, sizeof(tscRES_SET)));
        if (layout->sets == nullptr)
            return fail();
        // Set only once the array exists, because the destroy loop trusts this count. Sets not
        // filled yet are still zeroed, so failing halfway through the next loop is covered.
        layout->setCount = pl->setLayoutCount;
    }
    bool storageBuffer = false, texelBuffer = false, texelOnlyGeometry = true;
    for (uint32_t s = 0; s < pl->setLayoutCount; ++s) {
        const __vkDescriptorSetLayout &sl = pl->sets[s].layout;
        // An empty set keeps its zeroed record rather than being squeezed out, so the index into
        // sets stays equal to the set number.
        if (sl.bindingCount == 0 || sl.bindings == nullptr)
            continue;
        tscRES_SET &set = layout->sets[s];
        set.bindings =
            static_cast<tscRES_BINDING *>(zeroed(a, sl.bindingCount, sizeof(tscRES_BINDING)));
        if (set.bindings == nullptr)
            return fail();
        set.bindingCount = sl.bindingCount;
        for (uint32_t b = 0; b < sl.bindingCount; ++b) {
            const __vkDescriptorSetLayoutBinding &src = sl.bindings[b];
            // Inline uniform blocks are passed on as ordinary uniform buffers; other types keep
            // their Vulkan value.
            const uint32_t type = src.descriptorType == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK
                                      ? static_cast<uint32_t>(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
                                      : src.descriptorType;
            set.bindings[b] = {type, s, src.binding, src.descriptorCount, src.stageFlags};
            if (src.descriptorType == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)
                storageBuffer = true;
            if (src.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER) {
                texelBuffer = true;
                // The whole mask is compared, not one bit: geometry alone (0x8) keeps the flag,
                // while vertex plus geometry (0x9) clears it.
                if (src.stageFlags != VK_SHADER_STAGE_GEOMETRY_BIT)
                    texelOnlyGeometry = false;
            }
        }
    }
    // Needs at least one uniform texel buffer, all of them geometry only, and no storage buffer in
    // any set. The flag is only raised here, never reset to 0.
    if (!storageBuffer && texelBuffer && texelOnlyGeometry)
        vp->texelBufferFlag = 1;
    return 0;
}

extern "C" void varno5_helper_freeTscShaderResLayout(__vkPipeline *pipeline,
                                                     tscSTAGE_RES_LAYOUT *out) {
    __vki_HostFree(&pipeline->allocator, out->bindings);
    __vki_HostFree(&pipeline->allocator, out->ranges);
    memset(out, 0, sizeof *out);
}

extern "C" int32_t varno5_helper_createTscShaderResLayout(__vkPipeline *pipeline,
                                                          const tscResLayout *layout, uint32_t slot,
                                                          tscSTAGE_RES_LAYOUT *out) {
    memset(out, 0, sizeof *out);
    if (layout == nullptr)
        return 0;
    // The slot is the bit position in the Vulkan stage flags: slot 4 gives 0x10, the fragment
    // stage. It must stay below 32.
    const uint32_t bit = 1u << slot;
    uint32_t bindings = 0, ranges = 0;
    // First pass only counts, to size the arrays exactly. The fill loops below repeat the same
    // tests, and must keep doing so, or they would write past the end.
    for (uint32_t s = 0; s < layout->setCount; ++s)
        for (uint32_t b = 0; b < layout->sets[s].bindingCount; ++b)
            bindings += (layout->sets[s].bindings[b].stageFlags & bit) != 0;
    for (uint32_t r = 0; r < layout->rangeCount; ++r)
        ranges += (layout->ranges[r].stageFlags & bit) != 0;
    const VkAllocationCallbacks *a = &pipeline->allocator;
    if (bindings != 0 && (out->bindings = static_cast<tscSTAGE_BINDING *>(
                              zeroed(a, bindings, sizeof(tscSTAGE_BINDING)))) == nullptr)
        return -1;
    if (ranges != 0 && (out->ranges = static_cast<tscSTAGE_RANGE *>(
                            zeroed(a, ranges, sizeof(tscSTAGE_RANGE)))) == nullptr) {
        varno5_helper_freeTscShaderResLayout(pipeline, out);
        return -1;
    }
    for (uint32_t s = 0; s < layout->setCount; ++s)
        for (uint32_t b = 0; b < layout->sets[s].bindingCount; ++b) {
            const tscRES_BINDING &e = layout->sets[s].bindings[b];
            // The count was zeroed on entry and serves as the write index, ending equal to the
            // number counted above.
            if (e.stageFlags & bit)
                out->bindings[out->bindingCount++] = {e.type, e.set, e.binding, e.count};
        }
    for (uint32_t r = 0; r < layout->rangeCount; ++r)
        if (layout->ranges[r].stageFlags & bit)
            out->ranges[out->rangeCount++] = {layout->ranges[r].offset, layout->ranges[r].size};
    return 0;
}
