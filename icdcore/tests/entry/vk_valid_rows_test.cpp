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

// What the recording core returns from members that give a VkResult. resetWorld puts VK_SUCCESS
// back, so a test that wants a failure must set it afterwards.
VkResult g_coreResult = VK_SUCCESS;
void coreMarker() {}

namespace {

// Calls and list changes since the last beginCall. They are kept in two vectors, so their order
// relative to each other is not known.
std::vector<Call> g_calls;
std::vector<ListOp> g_listOps;

/* Bytes of every world object: the largest record a check reads. */
constexpr size_t kObjectBytes =
    std::max({sizeof(__vkInstance), sizeof(__vkPhysicalDevice), sizeof(__vkDevice),
              sizeof(__vkCommandBuffer), sizeof(__vkBuffer), sizeof(__vkDeviceMemory),
              sizeof(__vkDescriptorPool), sizeof(__vkQueryPool), sizeof(__vkCommandPool),
              sizeof(__vkDescriptorSet), size_t{4096}});
constexpr int32_t kKinds = 35;

// The objects the checks read, one of each kind for two devices: index 0 is the device under test,
// index 1 supplies objects that belong elsewhere. Addresses inside it are handed out as handles,
// so it stays in place for the whole run.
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

// These two kinds carry their tag in the first word, so resetWorld must not write a loader word or
// an owner into them as it does for the kinds with a __vkObjectHeader.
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
// The handle holds the address of a slot, not of the set itself; the set is reached through the
// slot.
VkDescriptorSet validSetHandle() {
    return __vki_AddressHandle<VkDescriptorSet>(&world().validSlot);
}
// A filled slot whose object is the semaphore, so the tag found there is not that of a descriptor
// set.
VkDescriptorSet untaggedSetHandle() {
    return __vki_AddressHandle<VkDescriptorSet>(&world().untaggedSlot);
}

// Returns everything to the state in which the checks hold. It works in two passes, because the
// second stores pointers between objects and so needs all of them allocated and zeroed first.
// Values a test has overwritten go away here, including pointers to its own local arrays.
void resetWorld() {
    World &w = world();
    for (int d = 0; d < 2; ++d) {
        for (int32_t k = 0; k < kKinds; ++k) {
            // Allocated once and just zeroed on later calls, so an object's address is the same in
            // every test.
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
            // Kinds numbered below __VK_OBJECT_INSTANCE get an owning device; the others keep the
            // null from the memset.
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
        // With the 64-byte buffer and alignment 16 set below, offsets from 0 to 4096 - 64 = 4032
        // in steps of 16 fit.
        memory->allocatedSize = 4096;
        memory->device = device;
        auto *buffer = static_cast<__vkBuffer *>(w.objects[d][__VK_OBJECT_BUFFER]);
        buffer->createInfo.size = 64;
        buffer->createInfo.usage = 0x1FF;
        buffer->requirements.alignment = 16;
        buffer->requirements.memoryTypeBits = 1;
        static_cast<__vkQueryPool *>(w.objects[d][__VK_OBJECT_QUERY_POOL])->queryCount = 4;
    }
    // Wired for device 0 alone: the pool of device 1 keeps null slots and maxSets 0. One slot of
    // the three counts, as maxSets is 1.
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

// Copies the records without clearing them: two outcomes taken without beginCall between them both
// hold the earlier calls. The result and the expected arguments are left to the caller.
void endCall(Outcome &o) {
    o.calls = g_calls;
    o.listOps = g_listOps;
}

} // namespace validtest

// The object lists, recorded.
int32_t __vk_InsertObject(__vkDevice *, int32_t type, void *object) {
    // Takes the place of the real list: no object is kept, and 0 is always returned. The device is
    // not recorded, so a test cannot tell whose list was changed.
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

// A slot may have several rows, so its name can occur more than once; insert reports false for a
// name already seen. Names stay in the order of first appearance, and each becomes one test.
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
    // Reads g_coreResult at the moment of the call, so it must be asked before that value is
    // changed. Function and value members have fixed results, widened to int64_t so that one type
    // holds every kind.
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
    // Stays false if no row matches the name, so an empty run cannot pass.
    bool any = false;
    for (size_t i = 0; i < kVariantCount; ++i) {
        const Variant &v = kVariants[i];
        if (GetParam() != v.slot)
            continue;
        any = true;
        SCOPED_TRACE(v.what);
        // A row may alter the objects to break its check, so each starts from a fresh world.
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
                // This one member does not hand the core's error on: for
                // VK_ERROR_OUT_OF_HOST_MEMORY it gives VK_ERROR_INCOMPATIBLE_DRIVER.
                const bool negotiation = GetParam() == "icdNegotiateLoaderICDInterfaceVersion";
                EXPECT_EQ(failed.result,
                          negotiation ? VK_ERROR_INCOMPATIBLE_DRIVER : VK_ERROR_OUT_OF_HOST_MEMORY);
                // Removals are let through; an insertion would list an object that was never
                // created.
                for (const ListOp &op : failed.listOps)
                    EXPECT_FALSE(op.insert) << "listed after a failed creation";
            }
        } else {
            EXPECT_TRUE(o.calls.empty()) << "the core was called";
            EXPECT_TRUE(o.listOps.empty()) << "a list changed";
            // A refused function or value member gives 0; a member without a result shows its
            // refusal by the empty records alone.
            if (v.kind == kVkResult) {
                EXPECT_EQ(o.result, v.expected);
            } else if (v.kind == kFunction || v.kind == kValue) {
                EXPECT_EQ(o.result, 0);
            }
        }
    }
    EXPECT_TRUE(any);
}

// gtest takes the slot name as the test's name, which must be unique and hold letters, digits and
// underscores alone.
INSTANTIATE_TEST_SUITE_P(Rows, ValidRow, ::testing::ValuesIn(slotsWithRows()),
                         [](const ::testing::TestParamInfo<std::string> &p) { return p.param; });

// A slot without rows yields no ValidRow test and would go unnoticed there, so it is looked for
// here.
TEST(ValidRows, EveryDispatchSlotHasARow) {
    const std::vector<std::string> rows = slotsWithRows();
    const std::set<std::string> have(rows.begin(), rows.end());
    ASSERT_EQ(kAllSlotCount, size_t{__VK_DISPATCH_SLOT_COUNT});
    for (size_t k = 0; k < kAllSlotCount; ++k)
        EXPECT_EQ(have.count(kAllSlots[k]), 1u) << kAllSlots[k] << " has no row";
}

} // namespace

namespace {

using namespace validtest;

template <typename T, int32_t K> T *worldOf(int device = 0) {
    return static_cast<T *>(worldObject(K, device));
}

VkDevice theDevice() {
    return make<VkDevice>();
}

int countOps(const std::vector<ListOp> &ops, bool insert) {
    int n = 0;
    for (const ListOp &op : ops)
        n += op.insert == insert;
    return n;
}

class ValidCases : public ::testing::Test {
  protected:
    void SetUp() override {
        resetWorld();
        beginCall();
    }
    Outcome done() {
        Outcome o;
        endCall(o);
        return o;
    }
};

TEST_F(ValidCases, PoolCascadeRefusedPartWayLeavesEveryListAsItWas) {
    __vkDescriptorSetSlot slots[3] = {};
    slots[0].set = worldOf<__vkDescriptorSet, __VK_OBJECT_DESCRIPTOR_SET>();
    slots[1].set = worldOf<__vkDescriptorSet, __VK_OBJECT_SEMAPHORE>(); // not a set
    slots[2].set = worldOf<__vkDescriptorSet, __VK_OBJECT_DESCRIPTOR_SET>(1);
    auto *pool = worldOf<__vkDescriptorPool, __VK_OBJECT_DESCRIPTOR_POOL>();
    // The pool keeps this pointer to a local array until the next resetWorld, which SetUp runs
    // before each case.
    pool->slots = slots;
    pool->maxSets = 3;
    const VkDescriptorPool handle = make<VkDescriptorPool>();
    __vkValidDispatchTable.DestroyDescriptorPool(theDevice(), handle, nullptr);
    // Destroying returns nothing, so its refusal shows only in the empty records; both calls are
    // judged together by the one outcome below.
    EXPECT_EQ(__vkValidDispatchTable.ResetDescriptorPool(theDevice(), handle, 0),
              __VK_ERROR_INVALID_OBJECT);
    Outcome o = done();
    EXPECT_TRUE(o.calls.empty());
    EXPECT_TRUE(o.listOps.empty()) << "sets before the bad entry left their list";

    slots[1].set = nullptr; // a free entry is skipped
    beginCall();
    __vkValidDispatchTable.DestroyDescriptorPool(theDevice(), handle, nullptr);
    o = done();
    ASSERT_EQ(o.calls.size(), 1u);
    // Slots 0 and 2 give one removal each and the pool a third. The set in slot 2 belongs to
    // device 1 and is removed all the same.
    EXPECT_EQ(countOps(o.listOps, false), 3) << "two sets and the pool";
}

TEST_F(ValidCases, NullElementsOfFreedArraysAreSkipped) {
    const VkDescriptorSet sets[2] = {make<VkDescriptorSet>(), VK_NULL_HANDLE};
    EXPECT_EQ(
        __vkValidDispatchTable.FreeDescriptorSets(theDevice(), make<VkDescriptorPool>(), 2, sets),
        VK_SUCCESS);
    const VkCommandBuffer buffers[3] = {VK_NULL_HANDLE, make<VkCommandBuffer>(), VK_NULL_HANDLE};
    __vkValidDispatchTable.FreeCommandBuffers(theDevice(), make<VkCommandPool>(), 3, buffers);
    const Outcome o = done();
    ASSERT_EQ(o.calls.size(), 2u);
    EXPECT_EQ(o.calls[0].name, "FreeDescriptorSets");
    EXPECT_EQ(o.calls[1].name, "FreeCommandBuffers");
    ASSERT_EQ(o.listOps.size(), 2u);
    EXPECT_EQ(o.listOps[0].type, __VK_OBJECT_DESCRIPTOR_SET);
    EXPECT_EQ(o.listOps[1].object, worldObject(__VK_OBJECT_COMMAND_BUFFER, 0));
}

TEST_F(ValidCases, OnlyTheFirstPipelineOfACallIsListed) {
    VkGraphicsPipelineCreateInfo infos[3] = {};
    for (auto &i : infos)
        i.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    // The recording core leaves the outputs as they are: three pipelines.
    VkPipeline pipelines[3] = {make<VkPipeline>(), other<VkPipeline>(),
                               __vki_AddressHandle<VkPipeline>(opaqueObject())};
    EXPECT_EQ(__vkValidDispatchTable.CreateGraphicsPipelines(theDevice(), VK_NULL_HANDLE, 3, infos,
                                                             nullptr, pipelines),
              VK_SUCCESS);
    const Outcome o = done();
    ASSERT_EQ(o.listOps.size(), 1u);
    EXPECT_TRUE(o.listOps[0].insert);
    EXPECT_EQ(o.listOps[0].object, worldObject(__VK_OBJECT_PIPELINE, 0));
}

TEST_F(ValidCases, UniformBufferOffsetKeepsTheDeviceLimit) {
    auto *pd = worldOf<__vkPhysicalDevice, __VK_OBJECT_PHYSICAL_DEVICE>();
    // Four times the buffer's own alignment of 16, so offset 16 meets the one and fails the other.
    // Offset 64 meets both and ends at 128, inside the 4096 bytes; 8 meets neither; 4096 is
    // aligned but leaves no room for the 64-byte buffer.
    pd->properties.limits.minUniformBufferOffsetAlignment = 64;
    worldOf<__vkBuffer, __VK_OBJECT_BUFFER>()->createInfo.usage =
        VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    struct Case {
        VkDeviceSize offset;
        VkResult expected;
    };
    const Case cases[] = {
        {16, __VK_ERROR_INVALID_ALIGNMENT}, // the buffer's alignment, not the limit's
        {64, VK_SUCCESS},
        {8, __VK_ERROR_INVALID_ALIGNMENT},
        {4096, __VK_ERROR_INVALID_VALUE}, // past the allocation
    };
    for (const Case &c : cases) {
        EXPECT_EQ(__vkValidDispatchTable.BindBufferMemory(theDevice(), make<VkBuffer>(),
                                                          make<VkDeviceMemory>(), c.offset),
                  c.expected)
            << "offset " << c.offset;
    }
}

TEST_F(ValidCases, TagIsFoundAfterTheLoaderReplacedTheFirstWord) {
    auto *device = worldOf<__vkObjectHeader, __VK_OBJECT_DEVICE>();
    // The Vulkan loader writes its own pointer into the first word of a dispatchable object, so a
    // check must read the tag behind it and not insist on __VK_LOADER_MAGIC.
    device->loaderMagic = 0x00007F0012345678ull; // the loader's dispatch pointer
    auto *cb = worldOf<__vkObjectHeader, __VK_OBJECT_COMMAND_BUFFER>();
    cb->loaderMagic = 0x00007F0012345678ull;
    EXPECT_EQ(__vkValidDispatchTable.DeviceWaitIdle(theDevice()), VK_SUCCESS);
    __vkValidDispatchTable.CmdDraw(make<VkCommandBuffer>(), 3, 1, 0, 0);
    EXPECT_EQ(done().calls.size(), 2u);
}

TEST_F(ValidCases, CommandPoolCascadeFollowsThePoolsOwnChain) {
    auto *pool = worldOf<__vkCommandPool, __VK_OBJECT_COMMAND_POOL>();
    auto *mine = worldOf<__vkCommandBuffer, __VK_OBJECT_COMMAND_BUFFER>();
    auto *foreign = worldOf<__vkCommandBuffer, __VK_OBJECT_COMMAND_BUFFER>(1);
    // The walk goes from first along poolNext while commandPool names this pool. It removes mine,
    // stops at foreign, and then removes the pool; running on would give a third entry.
    pool->first = mine;
    mine->commandPool = pool;
    mine->poolNext = foreign; // names another pool: the walk ends there
    foreign->commandPool = worldOf<__vkCommandPool, __VK_OBJECT_COMMAND_POOL>(1);
    __vkValidDispatchTable.DestroyCommandPool(theDevice(), make<VkCommandPool>(), nullptr);
    const Outcome o = done();
    ASSERT_EQ(o.listOps.size(), 2u);
    EXPECT_EQ(o.listOps[0].object, mine);
    EXPECT_EQ(o.listOps[1].object, pool);
    EXPECT_EQ(o.calls.size(), 1u);
}

TEST_F(ValidCases, ValidVulkanIsAccepted) {
    uint32_t count = 0;
    __vkValidDispatchTable.GetPhysicalDeviceQueueFamilyProperties2(make<VkPhysicalDevice>(), &count,
                                                                   nullptr);
    // An array before any count query, and one larger than the count.
    VkPhysicalDevice devices[4] = {};
    uint32_t asked = 4;
    EXPECT_EQ(__vkValidDispatchTable.EnumeratePhysicalDevices(make<VkInstance>(), &asked, devices),
              VK_SUCCESS);
    VkPhysicalDeviceGroupProperties groups[4] = {};
    EXPECT_EQ(
        __vkValidDispatchTable.EnumeratePhysicalDeviceGroups(make<VkInstance>(), &asked, groups),
        VK_SUCCESS);
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 64;
    info.usage = VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    EXPECT_EQ(__vkValidDispatchTable.CreateBuffer(theDevice(), &info, nullptr, &buffer),
              VK_SUCCESS);
    EXPECT_EQ(done().calls.size(), 4u);

    // Without the feature the device-address bit is refused.
    worldOf<__vkPhysicalDevice, __VK_OBJECT_PHYSICAL_DEVICE>()->features12.bufferDeviceAddress =
        VK_FALSE;
    // Drops the four earlier calls, so the empty check below speaks for the refused creation
    // alone.
    beginCall();
    EXPECT_EQ(__vkValidDispatchTable.CreateBuffer(theDevice(), &info, nullptr, &buffer),
              __VK_ERROR_INVALID_OBJECT);
    EXPECT_TRUE(done().calls.empty());
}

} // namespace
