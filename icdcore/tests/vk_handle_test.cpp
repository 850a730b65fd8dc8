// The checked casts between handles and driver objects: a round trip keeps
// the address, and with the debug checks on (this file's build), a handle
// whose object carries another kind's tag stops the program. The kinds used
// here exist only in this file, so its checked instantiations are the only
// ones of them in the program.
#undef NDEBUG
#include <gtest/gtest.h>

#include "vk_handle.h"

namespace {

struct TestFence {
    __vkObjectHeader header;
    int payload;
};
struct TestDispatchable {
    uint64_t loaderMagic;
    uint32_t tag;
    int payload;
};

} // namespace

VK_DEFINE_NON_DISPATCHABLE_HANDLE(TestFenceHandle)
VK_DEFINE_HANDLE(TestDispatchableHandle)
__VK_OBJECT_KIND(TestFence, TestFenceHandle, __VK_OBJECT_FENCE, __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(TestDispatchable, TestDispatchableHandle, __VK_OBJECT_DEVICE,
                 __VK_LAYOUT_DISPATCHABLE);

namespace {

TEST(CheckedCast, RoundTripsKeepTheObject) {
    TestFence fence{};
    fence.header.tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_FENCE;
    const TestFenceHandle h = __vk_ToHandle(&fence);
    EXPECT_EQ(__vk_FromHandle<TestFence>(h), &fence);
    EXPECT_EQ(__vk_FromHandle<const TestFence>(h), &fence);
    EXPECT_EQ(__vk_FromHandle<TestFence>(VK_NULL_HANDLE), nullptr);
    TestDispatchable device{};
    device.tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_DEVICE;
    device.loaderMagic = 0x1234; // the loader keeps its dispatch pointer here
    EXPECT_EQ(__vk_FromHandle<TestDispatchable>(__vk_ToHandle(&device)), &device);
}

TEST(CheckedCastDeathTest, AnotherKindsTagStopsADebugBuild) {
    TestFence notAFence{};
    notAFence.header.tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_SEMAPHORE;
    const TestFenceHandle h = __vk_ToHandle(&notAFence);
    EXPECT_DEATH(__vk_FromHandle<TestFence>(h), "another object kind");
    TestDispatchable notADevice{};
    notADevice.tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_INSTANCE;
    EXPECT_DEATH(__vk_FromHandle<TestDispatchable>(__vk_ToHandle(&notADevice)),
                 "another object kind");
}

} // namespace
