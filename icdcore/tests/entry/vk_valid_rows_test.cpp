// Every validation member with a row, linked with recording core functions
// (vk_valid_cases_gen.cpp, generated from the row table): each check made to
// fail alone gives its code with no core call and no list change; with every
// check holding there is exactly one core call with the arguments unchanged
// and the member returns the core's result. Then the layer's own cases:
// cascades, null elements, the first pipeline only, the uniform-buffer
// offset, a dispatchable object whose first word the loader has replaced.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "vk_valid_world.h"

qxMUTEX __vkGlobalMutex = nullptr;

namespace validtest {

VkResult g_coreResult = VK_SUCCESS;
void coreMarker() {}

namespace {

std::vector<Call> g_calls;
std::vector<ListOp> g_listOps;

/* Bytes of every world object: the largest record a check reads. */
constexpr size_t kObjectBytes =
    std::max({sizeof(__vkInstance), sizeof(__vkPhysicalDevice), sizeof(__vkDevice),
              sizeof(__vkCommandBuffer), sizeof(__vkBuffer), sizeof(__vkDeviceMemory),
              sizeof(__vkDescriptorPool), sizeof(__vkQueryPool), sizeof(__vkCommandPool),
              sizeof(__vkDescriptorSet), size_t{4096}});
constexpr int32_t kKinds = 35;

struct World {
    void *objects[2][kKinds] = {};
    unsigned char opaque[256] = {};
    unsigned char scratch[4096] = {};
    __vkDescriptorSetSlot poolSlots[3] = {};
    __vkDescriptorSetSlot validSlot = {};
    __vkDescriptorSetSlot untaggedSlot = {};
};

World &world() {
    static World w;
    return w;
}

bool tagAtZero(int32_t kind) {
    return kind == __VK_OBJECT_DISPLAY || kind == __VK_OBJECT_DEBUG_REPORT_CALLBACK;
}

} // namespace

void *worldObject(int32_t kind, int device) {
    return world().objects[device][kind];
}
void *opaqueObject() {
    return world().opaque;
}
void *scratch() {
    return world().scratch;
}
VkDescriptorSet validSetHandle() {
    return __vki_AddressHandle<VkDescriptorSet>(&world().validSlot);
}
VkDescriptorSet untaggedSetHandle() {
    return __vki_AddressHandle<VkDescriptorSet>(&world().untaggedSlot);
}

void resetWorld() {
    World &w = world();
    for (int d = 0; d < 2; ++d) {
        for (int32_t k = 0; k < kKinds; ++k) {
            if (w.objects[d][k] == nullptr)
                w.objects[d][k] = std::malloc(kObjectBytes);
            std::memset(w.objects[d][k], 0, kObjectBytes);
        }
    }
    std::memset(w.opaque, 0, sizeof w.opaque);
    std::memset(w.scratch, 0, sizeof w.scratch);
    for (int d = 0; d < 2; ++d) {
        auto *device = static_cast<__vkDevice *>(w.objects[d][__VK_OBJECT_DEVICE]);
        for (int32_t k = 0; k < kKinds; ++k) {
            unsigned char *o = static_cast<unsigned char *>(w.objects[d][k]);
            const uint32_t tag = __VK_OBJECT_TAG_BASE + static_cast<uint32_t>(k);
            if (tagAtZero(k)) {
                std::memcpy(o, &tag, sizeof tag);
                continue;
            }
            auto *h = reinterpret_cast<__vkObjectHeader *>(o);
            h->loaderMagic = __VK_LOADER_MAGIC;
            h->tag = tag;
            if (k < __VK_OBJECT_INSTANCE)
                h->device = device;
        }
        auto *pd = static_cast<__vkPhysicalDevice *>(w.objects[d][__VK_OBJECT_PHYSICAL_DEVICE]);
        device->physicalDevice = pd;
        pd->memoryProperties.memoryTypeCount = 1;
        pd->memoryProperties.memoryTypes[0].propertyFlags =
            VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT;
        pd->properties.limits.minTexelBufferOffsetAlignment = 16;
        pd->properties.limits.minUniformBufferOffsetAlignment = 16;
        pd->properties.limits.minStorageBufferOffsetAlignment = 16;
        pd->queueFamily.familyCount = 1;
        pd->queueFamily.queueCount = 1;
        pd->features12.bufferDeviceAddress = VK_TRUE;
        auto *memory = static_cast<__vkDeviceMemory *>(w.objects[d][__VK_OBJECT_DEVICE_MEMORY]);
        memory->allocatedSize = 4096;
        memory->device = device;
        auto *buffer = static_cast<__vkBuffer *>(w.objects[d][__VK_OBJECT_BUFFER]);
        buffer->createInfo.size = 64;
        buffer->createInfo.usage = 0x1FF;
        buffer->requirements.alignment = 16;
        buffer->requirements.memoryTypeBits = 1;
        static_cast<__vkQueryPool *>(w.objects[d][__VK_OBJECT_QUERY_POOL])->queryCount = 4;
    }
    auto *set = static_cast<__vkDescriptorSet *>(w.objects[0][__VK_OBJECT_DESCRIPTOR_SET]);
    auto *pool = static_cast<__vkDescriptorPool *>(w.objects[0][__VK_OBJECT_DESCRIPTOR_POOL]);
    std::memset(w.poolSlots, 0, sizeof w.poolSlots);
    w.poolSlots[0].set = set;
    pool->slots = w.poolSlots;
    pool->maxSets = 1;
    w.validSlot.set = set;
    w.untaggedSlot.set = static_cast<__vkDescriptorSet *>(w.objects[0][__VK_OBJECT_SEMAPHORE]);
    g_coreResult = VK_SUCCESS;
}

void recordCall(const char *name, std::vector<uint64_t> args) {
    g_calls.push_back(Call{name, std::move(args)});
}

void beginCall() {
    g_calls.clear();
    g_listOps.clear();
}

void endCall(Outcome &o) {
    o.calls = g_calls;
    o.listOps = g_listOps;
}

} // namespace validtest

// The object lists, recorded.
int32_t __vk_InsertObject(__vkDevice *, int32_t type, void *object) {
    validtest::g_listOps.push_back({true, type, object});
    return 0;
}
int32_t __vk_RemoveObject(__vkDevice *, int32_t type, void *object) {
    validtest::g_listOps.push_back({false, type, object});
    return 0;
}
int32_t __vk_InitObjectLists(__vkDevice *) {
    return 0;
}
int32_t __vk_FiniObjectLists(__vkDevice *) {
    return 0;
}

namespace {

using namespace validtest;

std::vector<std::string> slotsWithRows() {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (size_t i = 0; i < kVariantCount; ++i) {
        if (seen.insert(kVariants[i].slot).second)
            out.push_back(kVariants[i].slot);
    }
    return out;
}

/* The result a member gives for the core's own result. */
int64_t forwarded(const Variant &v) {
    switch (v.kind) {
    case kVkResult:
        return g_coreResult;
    case kFunction:
        return static_cast<int64_t>(reinterpret_cast<uintptr_t>(&coreMarker));
    case kValue:
        return static_cast<int64_t>(kCoreValue);
    default:
        return kNoResult;
    }
}

class ValidRow : public ::testing::TestWithParam<std::string> {};

TEST_P(ValidRow, EachCheckAloneRefusesEveryCheckHoldingForwards) {
    bool any = false;
    for (size_t i = 0; i < kVariantCount; ++i) {
        const Variant &v = kVariants[i];
        if (GetParam() != v.slot)
            continue;
        any = true;
        SCOPED_TRACE(v.what);
        resetWorld();
        Outcome o;
        v.run(v.index, o);
        if (v.expected == kCoreCall) {
            ASSERT_EQ(o.calls.size(), 1u);
            EXPECT_EQ(o.calls[0].name, v.slot);
            EXPECT_EQ(o.calls[0].args, o.expectedArgs) << "arguments changed on the way";
            EXPECT_EQ(o.result, forwarded(v));
            if (v.kind == kVkResult) {
                // A failing core result is handed back, and nothing is listed.
                resetWorld();
                g_coreResult = VK_ERROR_OUT_OF_HOST_MEMORY;
                Outcome failed;
                v.run(v.index, failed);
                const bool negotiation = GetParam() == "icdNegotiateLoaderICDInterfaceVersion";
                EXPECT_EQ(failed.result,
                          negotiation ? VK_ERROR_INCOMPATIBLE_DRIVER : VK_ERROR_OUT_OF_HOST_MEMORY);
                for (const ListOp &op : failed.listOps)
                    EXPECT_FALSE(op.insert) << "listed after a failed creation";
            }
        } else {
            EXPECT_TRUE(o.calls.empty()) << "the core was called";
            EXPECT_TRUE(o.listOps.empty()) << "a list changed";
            if (v.kind == kVkResult) {
                EXPECT_EQ(o.result, v.expected);
            } else if (v.kind == kFunction || v.kind == kValue) {
                EXPECT_EQ(o.result, 0);
            }
        }
    }
    EXPECT_TRUE(any);
}

INSTANTIATE_TEST_SUITE_P(Rows, ValidRow, ::testing::ValuesIn(slotsWithRows()),
                         [](const ::testing::TestParamInfo<std::string> &p) { return p.param; });

TEST(ValidRows, EveryDispatchSlotHasARow) {
    const std::vector<std::string> rows = slotsWithRows();
    const std::set<std::string> have(rows.begin(), rows.end());
    ASSERT_EQ(kAllSlotCount, size_t{__VK_DISPATCH_SLOT_COUNT});
    for (size_t k = 0; k < kAllSlotCount; ++k)
        EXPECT_EQ(have.count(kAllSlots[k]), 1u) << kAllSlots[k] << " has no row";
}

} // namespace
