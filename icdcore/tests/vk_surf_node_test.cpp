// Video-memory nodes: the requests they send (byte offsets and sizes), lock
// counting, user memory, and scripted kernel failures that must leave
// nothing behind.
#include <cstring>

#include "vk_mem_test_util.h"
#include "vk_surf_node.h"

namespace {

using icdtest::Logged;
using icdtest::requestsSince;

// Drives nodes through create, lock, unlock and destroy, and compares three views of each step:
// the fields of the node, the requests logged since a saved index, and the live counters of the
// kernel test controls. Failures are armed through the same controls before the call that should
// hit them. The last test uses its own fixture, because it sets the core count before it creates
// an instance and device.
class SurfNode : public icdtest::MemoryDeviceTest {};

TEST_F(SurfNode, DeviceHoldsAKernelContextUntilDestroyed) {
    EXPECT_EQ(kal_gpu_testctl_live_contexts(), 1);
    EXPECT_EQ(dev()->contextCount, 1u);
    EXPECT_NE(dev()->kernelContext, 0u);
    // Saving the request count first makes the log below hold just what the destroy sends, without
    // the requests of device setup.
    const size_t first = kal_gpu_testctl_request_count();
    __vk_DestroyDevice(device, nullptr);
    // Clears the fixture's handle so that it does not keep naming a destroyed device.
    device = VK_NULL_HANDLE;
    const auto log = requestsSince(first);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].info.command, qxHAL_DETACH);
    EXPECT_EQ(log[0].info.inSize, 44u);
    EXPECT_EQ(log[0].info.outSize, 40u);
    // The device record is gone by now, so the context field is checked for being non-zero and not
    // against `dev()->kernelContext`.
    EXPECT_NE(log[0].u64(32), 0u);
}

TEST_F(SurfNode, LifecycleSendsEachRequestOnce) {
    __vkSurfNode node;
    // Filling the node with garbage proves that create sets the fields checked below itself; with
    // a zeroed node, the checks for 0 would pass even if it skipped them.
    std::memset(&node, 0x5A, sizeof node);
    size_t first = kal_gpu_testctl_request_count();
    ASSERT_EQ(__vki_CreateSurfNode(dev(), &node, 1000, 256, 5), VK_SUCCESS);
    auto log = requestsSince(first);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].info.command, qxHAL_ALLOCATE_VIDMEM);
    EXPECT_EQ(log[0].info.inSize, 80u);
    EXPECT_EQ(log[0].info.outSize, 80u);
    EXPECT_EQ(log[0].u64(32), dev()->kernelContext);
    // The arguments 1000, 256 and 5 travel at bytes 40, 48 and 56 of the request.
    EXPECT_EQ(log[0].u64(40), 1000u);
    EXPECT_EQ(log[0].u32(48), 256u);
    EXPECT_EQ(log[0].u32(52), 0u);
    EXPECT_EQ(log[0].u32(56), 5u);
    EXPECT_EQ(log[0].u32(60), 1u);
    EXPECT_NE(node.handle, 0u);
    EXPECT_EQ(node.pool, 1u);
    EXPECT_EQ(node.size, 1000u) << "granted 1024, requested 1000: the smaller";
    EXPECT_EQ(node.lockCount, 0);
    EXPECT_EQ(node.locked, 0u);
    EXPECT_EQ(node.offset, 0u);
    // An unlocked node holds the no-address marker in its address slots, not 0.
    EXPECT_EQ(node.address0[0], __VK_NO_ADDRESS);
    EXPECT_EQ(node.address0[1], __VK_NO_ADDRESS);
    for (uint32_t a : node.address)
        EXPECT_EQ(a, __VK_NO_ADDRESS);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 1);

    // Two locks, one kernel lock; both return the same addresses.
    node.lockArgument = 9;
    // The index is taken again before each step, so each log holds that step's requests alone.
    first = kal_gpu_testctl_request_count();
    uint32_t gpu1 = 0, gpu2 = 0;
    void *cpu1 = nullptr, *cpu2 = nullptr;
    ASSERT_EQ(__vki_LockSurfNode(dev(), &node, &gpu1, &cpu1), VK_SUCCESS);
    ASSERT_EQ(__vki_LockSurfNode(dev(), &node, &gpu2, &cpu2), VK_SUCCESS);
    log = requestsSince(first);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].info.command, qxHAL_LOCK_VIDMEM);
    EXPECT_EQ(log[0].info.inSize, 88u);
    EXPECT_EQ(log[0].info.outSize, 88u);
    EXPECT_EQ(log[0].u32(40), node.handle);
    EXPECT_EQ(log[0].u32(44), 9u);
    EXPECT_EQ(log[0].u32(80), 3u);
    EXPECT_EQ(gpu1, gpu2);
    EXPECT_EQ(cpu1, cpu2);
    // Translating the GPU address back must give the CPU pointer, which shows that both name the
    // same memory.
    EXPECT_EQ(kal_gpu_testctl_gpu_to_cpu(gpu1), cpu1);
    EXPECT_EQ(node.address[__VK_NODE_GPU_ADDRESS], gpu1);
    // The node counts both locks, while the kernel's own count, checked below, stays at 1.
    EXPECT_EQ(node.lockCount, 2);
    EXPECT_EQ(node.locked, 1u);
    EXPECT_EQ(node.cpuLocked, 1u);
    EXPECT_EQ(kal_gpu_testctl_vidmem_lock_count(node.handle), 1);

    // The first unlock only counts; the second unlocks in the kernel.
    first = kal_gpu_testctl_request_count();
    ASSERT_EQ(__vki_UnlockSurfNode(dev(), &node), VK_SUCCESS);
    // Since nothing was sent, `first` is still the right start for the log of the second unlock.
    EXPECT_EQ(kal_gpu_testctl_request_count(), first);
    ASSERT_EQ(__vki_UnlockSurfNode(dev(), &node), VK_SUCCESS);
    log = requestsSince(first);
    // The last unlock takes two requests, in this order: the unlock itself, then its completion.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].info.command, qxHAL_UNLOCK_VIDMEM);
    EXPECT_EQ(log[0].info.inSize, 80u);
    EXPECT_EQ(log[0].info.outSize, 40u);
    // The handle is read as 64 bits here but as 32 bits in the lock, completion and release
    // requests, so bytes 44 to 47 must be zero.
    EXPECT_EQ(log[0].u64(40), node.handle);
    EXPECT_EQ(log[0].u32(68), 12u);
    EXPECT_EQ(log[1].info.command, qxHAL_BOTTOM_HALF_UNLOCK);
    EXPECT_EQ(log[1].info.inSize, 48u);
    EXPECT_EQ(log[1].info.outSize, 40u);
    EXPECT_EQ(log[1].u32(40), node.handle);
    EXPECT_EQ(log[1].u32(44), 0u);
    EXPECT_EQ(kal_gpu_testctl_vidmem_lock_count(node.handle), 0);

    // A third unlock is reported and succeeds without a request.
    first = kal_gpu_testctl_request_count();
    // The count must stay at 0: if it fell to -1, the next lock would only bring it back to 0 and
    // the node would look unlocked.
    ASSERT_EQ(__vki_UnlockSurfNode(dev(), &node), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_request_count(), first);
    const auto lines = printed();
    ASSERT_EQ(lines.size(), 1u);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "__vki_UnlockSurfNode: node=%p unlock called on an unlocked surface.",
                  static_cast<void *>(&node));
    EXPECT_EQ(lines[0], expected);
    EXPECT_EQ(node.lockCount, 0);

    // Saved before the destroy, so the check does not depend on what the destroy leaves in the
    // node.
    const uint32_t handle = node.handle;
    first = kal_gpu_testctl_request_count();
    ASSERT_EQ(__vki_DestroySurfNode(dev(), &node), VK_SUCCESS);
    log = requestsSince(first);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].info.command, qxHAL_RELEASE_VIDMEM);
    EXPECT_EQ(log[0].info.inSize, 44u);
    EXPECT_EQ(log[0].info.outSize, 40u);
    EXPECT_EQ(log[0].u32(40), handle);
    EXPECT_EQ(node.pool, 0u);
    EXPECT_EQ(node.locked, 0u);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);

    // A second release must not free whatever the kernel numbers that way next.
    __vkSurfNode other{};
    ASSERT_EQ(__vki_CreateSurfNode(dev(), &other, 64, 64, 0), VK_SUCCESS);
    first = kal_gpu_testctl_request_count();
    EXPECT_EQ(__vki_DestroySurfNode(dev(), &node), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_request_count(), first);
    // The count staying at 1 shows that `other` survived the repeated release.
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 1);
    ASSERT_EQ(__vki_DestroySurfNode(dev(), &other), VK_SUCCESS);
}

TEST_F(SurfNode, OffsetIsAddedToBothAddressesAndGrantIsCapped) {
    // Overwrites the reply at byte 40 with 512, the size granted, so the node must record
    // min(4096, 512) = 512.
    kal_gpu_testctl_patch_reply(qxHAL_ALLOCATE_VIDMEM, 40, 512);
    __vkSurfNode node{};
    ASSERT_EQ(__vki_CreateSurfNode(dev(), &node, 4096, 64, 0), VK_SUCCESS);
    EXPECT_EQ(node.size, 512u) << "the kernel granted less than asked";
    // Set after the create, which resets the offset to 0.
    node.offset = 48;
    uint32_t gpu = 0;
    void *cpu = nullptr;
    ASSERT_EQ(__vki_LockSurfNode(dev(), &node, &gpu, &cpu), VK_SUCCESS);
    EXPECT_EQ(static_cast<unsigned char *>(kal_gpu_testctl_gpu_to_cpu(gpu)),
              static_cast<unsigned char *>(cpu));
    // Stepping back 48 bytes on both sides must still land on matching addresses, so the offset is
    // part of both results and not of one alone.
    EXPECT_EQ(kal_gpu_testctl_gpu_to_cpu(gpu - 48), static_cast<unsigned char *>(cpu) - 48);
    // Null out-pointers are allowed.
    ASSERT_EQ(__vki_LockSurfNode(dev(), &node, nullptr, nullptr), VK_SUCCESS);
    // The lock with null pointers counted as well, so two unlocks are needed before the destroy.
    ASSERT_EQ(__vki_UnlockSurfNode(dev(), &node), VK_SUCCESS);
    ASSERT_EQ(__vki_UnlockSurfNode(dev(), &node), VK_SUCCESS);
    ASSERT_EQ(__vki_DestroySurfNode(dev(), &node), VK_SUCCESS);
}

// Each kernel failure gives the mapped error, and the node can still be
// taken down to nothing.
TEST_F(SurfNode, KernelFailuresAreReportedAndLeakNothing) {
    // In the table, `inRecord` 0 fails the call itself and 1 puts the status in the reply. Status
    // -3 maps to VK_ERROR_OUT_OF_HOST_MEMORY and -7 to VK_ERROR_DEVICE_LOST.
    struct Case {
        const char *name;
        uint32_t command;
        int32_t status;
        int inRecord;
        VkResult expected;
    };
    const Case cases[] = {
        {"allocate, no memory", qxHAL_ALLOCATE_VIDMEM, -3, 0, VK_ERROR_OUT_OF_HOST_MEMORY},
        {"allocate, refused in the reply", qxHAL_ALLOCATE_VIDMEM, -7, 1, VK_ERROR_DEVICE_LOST},
        {"lock", qxHAL_LOCK_VIDMEM, -7, 0, VK_ERROR_DEVICE_LOST},
        {"lock, no memory in the reply", qxHAL_LOCK_VIDMEM, -3, 1, VK_ERROR_OUT_OF_HOST_MEMORY},
        {"unlock", qxHAL_UNLOCK_VIDMEM, -7, 1, VK_ERROR_DEVICE_LOST},
        {"unlock completion", qxHAL_BOTTOM_HALF_UNLOCK, -7, 0, VK_ERROR_DEVICE_LOST},
        {"release", qxHAL_RELEASE_VIDMEM, -7, 1, VK_ERROR_DEVICE_LOST},
    };
    // Each case walks the life of a node up to the step that fails, checks the error there, then
    // carries on to a destroy that must leave no live node.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The 1 arms only the first request of that command, so a repeated call goes through.
        kal_gpu_testctl_fail_request(c.command, 1, c.status, 0, c.inRecord);
        __vkSurfNode node{};
        VkResult r = __vki_CreateSurfNode(dev(), &node, 256, 64, 0);
        if (c.command == qxHAL_ALLOCATE_VIDMEM) {
            EXPECT_EQ(r, c.expected);
            EXPECT_EQ(node.handle, 0u);
            EXPECT_EQ(node.pool, 0u);
            EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
            EXPECT_EQ(__vki_DestroySurfNode(dev(), &node), VK_SUCCESS) << "nothing to release";
            continue;
        }
        ASSERT_EQ(r, VK_SUCCESS);
        // A marker value that shows whether a failed lock writes to its output.
        uint32_t gpu = 7;
        r = __vki_LockSurfNode(dev(), &node, &gpu, nullptr);
        if (c.command == qxHAL_LOCK_VIDMEM) {
            EXPECT_EQ(r, c.expected);
            EXPECT_EQ(node.lockCount, 0);
            EXPECT_EQ(gpu, 7u) << "outputs untouched";
        } else {
            ASSERT_EQ(r, VK_SUCCESS);
            r = __vki_UnlockSurfNode(dev(), &node);
            if (c.command == qxHAL_UNLOCK_VIDMEM || c.command == qxHAL_BOTTOM_HALF_UNLOCK) {
                EXPECT_EQ(r, c.expected);
                // The lock count drops to 0 even when the kernel refuses the unlock or its
                // completion, so the destroy below can follow in either case.
                EXPECT_EQ(node.lockCount, 0);
            } else {
                ASSERT_EQ(r, VK_SUCCESS);
            }
        }
        // Also reached after a failed lock, which leaves the node unlocked but still allocated.
        r = __vki_DestroySurfNode(dev(), &node);
        if (c.command == qxHAL_RELEASE_VIDMEM) {
            EXPECT_EQ(r, c.expected);
            EXPECT_EQ(node.pool, 1u) << "still held";
            EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 1);
            // The retry works because the failed release kept `pool` at 1. Had it been cleared,
            // this call would send nothing, as for a node already released, and the live count
            // would stay at 1.
            r = __vki_DestroySurfNode(dev(), &node);
        }
        EXPECT_EQ(r, VK_SUCCESS);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
    }
}

// User memory: the GPU address comes from the physical address when the
// device's memory ranges cover it; otherwise the kernel locks it.
TEST_F(SurfNode, UserMemoryLocksThroughThePhysicalAddressOrTheKernel) {
    // The GPU address is physical - base + gpuOffset, and that sum is what must fall in a range.
    // For base + 0x2000 it is 0x2000 + 0x100000 = 0x102000, and the node offset of 16 is added
    // last.
    const uint64_t base = 0x40000000, gpuOffset = 0x100000;
    kal_gpu_testctl_set_physical_map(base, gpuOffset);
    // Each range is a start, a size and a flag, so the first one covers 0x00100000 up to, but not
    // including, 0x10100000.
    const __vkMemoryRange ranges[] = {
        {0x00100000, 0x10000000, 0}, // usable
        {0x20000000, 0x10000000, 1}, // flagged: never used
    };
    // The device points at this local array, which must therefore outlive the locks made below.
    dev()->memoryRanges = ranges;
    dev()->memoryRangeCount = 2;
    struct Case {
        const char *name;
        bool withHandle;
        uint64_t physical;
        bool kernelLock;
        uint32_t expectedGpu; // 0: the kernel's address
    };
    // The flagged case gives 0x1FF00000 + 0x100000 = 0x20000000, the very start of the second
    // range. Below the base, -0x1000 + 0x100000 = 0xFF000 falls just short of the first one.
    const Case cases[] = {
        {"in a usable range", true, base + 0x2000, false, 0x00102000 + 16},
        {"in a flagged range", true, base + 0x1FF00000, true, 0},
        {"outside every range", true, base + 0x40000000, true, 0},
        {"physical address unknown", true, __VK_NO_PHYSICAL, true, 0},
        {"below the base", true, base - 0x1000, true, 0},
        {"no handle", false, base + 0x3000, false, 0x00103000 + 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        __vkSurfNode node{};
        if (c.withHandle) {
            ASSERT_EQ(__vki_CreateSurfNode(dev(), &node, 4096, 64, 0), VK_SUCCESS);
        }
        // The node is created as an ordinary one to get a real kernel handle, then turned into
        // user memory by hand.
        node.pool = __VK_POOL_USER;
        node.physical = c.physical;
        node.offset = 16;
        // Not zero on purpose of the check below: a 0 at byte 44 then proves that user memory
        // ignores this field.
        node.lockArgument = 5;
        const size_t first = kal_gpu_testctl_request_count();
        uint32_t gpu = 0;
        void *cpu = reinterpret_cast<void *>(1);
        ASSERT_EQ(__vki_LockSurfNode(dev(), &node, &gpu, &cpu), VK_SUCCESS);
        auto log = requestsSince(first);
        EXPECT_EQ(node.lockCount, 1);
        EXPECT_EQ(node.cpuLocked, 0u) << "user memory is the application's mapping";
        // The flag records which way the lock went, so that the unlock sends its two requests only
        // after a kernel lock.
        EXPECT_EQ(node.needsKernelUnlock, c.kernelLock ? 1u : 0u);
        if (c.kernelLock) {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].info.command, qxHAL_LOCK_VIDMEM);
            EXPECT_EQ(log[0].u32(44), 0u) << "user memory locks with argument 0";
            // The offset of 16 is taken off both addresses before they are compared, as both
            // include it.
            EXPECT_EQ(kal_gpu_testctl_gpu_to_cpu(gpu - 16), static_cast<unsigned char *>(cpu) - 16);
        } else {
            EXPECT_TRUE(log.empty());
            EXPECT_EQ(gpu, c.expectedGpu);
        }
        const size_t beforeUnlock = kal_gpu_testctl_request_count();
        ASSERT_EQ(__vki_UnlockSurfNode(dev(), &node), VK_SUCCESS);
        log = requestsSince(beforeUnlock);
        EXPECT_EQ(log.size(), c.kernelLock ? 2u : 0u);
        if (c.withHandle) {
            // Puts back the pool the node was created with, so that the destroy releases its
            // handle.
            node.pool = 1;
            ASSERT_EQ(__vki_DestroySurfNode(dev(), &node), VK_SUCCESS);
        }
    }
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
}

TEST_F(SurfNode, AddressMapFailuresAreReported) {
    const kal_gpu_service services[] = {KAL_GPU_SVC_BASE_ADDRESS, KAL_GPU_SVC_PHYSICAL_TO_GPU};
    // A failed lookup is returned as an error and does not fall back to a kernel lock, unlike an
    // address outside the ranges. The physical address must be a known one, or the lookup would
    // not decide the result.
    for (kal_gpu_service svc : services) {
        SCOPED_TRACE(svc);
        kal_gpu_testctl_fail_service(svc, 1, -3, 0);
        __vkSurfNode node{};
        node.pool = __VK_POOL_USER;
        node.physical = 0x1000;
        EXPECT_EQ(__vki_LockSurfNode(dev(), &node, nullptr, nullptr), VK_ERROR_OUT_OF_HOST_MEMORY);
        EXPECT_EQ(node.lockCount, 0);
    }
}

// Nodes of other pools without a kernel handle (imports) have nothing to lock.
TEST_F(SurfNode, NodeWithoutHandleLocksWithoutTheKernel) {
    __vkSurfNode node{};
    node.pool = __VK_POOL_WRAPPED_FD;
    // With no handle to lock, this preset address is what the lock returns; the offset is 0, so it
    // comes back unchanged.
    node.address[__VK_NODE_GPU_ADDRESS] = 0x1234;
    const size_t first = kal_gpu_testctl_request_count();
    uint32_t gpu = 0;
    ASSERT_EQ(__vki_LockSurfNode(dev(), &node, &gpu, nullptr), VK_SUCCESS);
    ASSERT_EQ(__vki_UnlockSurfNode(dev(), &node), VK_SUCCESS);
    EXPECT_EQ(gpu, 0x1234u);
    EXPECT_EQ(kal_gpu_testctl_request_count(), first);
}

TEST_F(SurfNode, EveryNodeOfManyIsReleased) {
    __vkSurfNode nodes[16];
    for (int i = 0; i < 16; ++i) {
        // Sizes run from 4096 to 65536 bytes, so the byte total checked at the end would show a
        // node released with the wrong size.
        ASSERT_EQ(__vki_CreateSurfNode(dev(), &nodes[i], 4096u * (i + 1), 64, 0), VK_SUCCESS);
        ASSERT_EQ(__vki_LockSurfNode(dev(), &nodes[i], nullptr, nullptr), VK_SUCCESS);
    }
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 16);
    // Releases in the reverse of the order of creation, so no node depends on an earlier one being
    // gone.
    for (int i = 15; i >= 0; --i) {
        ASSERT_EQ(__vki_UnlockSurfNode(dev(), &nodes[i]), VK_SUCCESS);
        ASSERT_EQ(__vki_DestroySurfNode(dev(), &nodes[i]), VK_SUCCESS);
    }
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_bytes(), 0);
}

} // namespace

namespace {

// Devices open one kernel context per GPU core they drive; a refused
// request releases those already open and fails the device.
class DeviceContexts : public icdtest::StandInTest {};

TEST_F(DeviceContexts, OnePerCoreAndNoneLeftAfterAFailure) {
    // Set before the instance is created, so that the enumerated device drives two cores.
    kal_gpu_testctl_set_gpu_count(2);
    VkInstance instance = createInstance();
    uint32_t n = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, &pd), VK_SUCCESS);
    VkDeviceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    icdtest::CountingAllocator alloc;

    VkDevice device = VK_NULL_HANDLE;
    // One attach per core is expected after this point, sent in the order of the core index.
    size_t first = kal_gpu_testctl_request_count();
    ASSERT_EQ(__vki_CreateDeviceRecord(pd, &ci, &alloc.callbacks, &device), VK_SUCCESS);
    auto log = requestsSince(first);
    ASSERT_EQ(log.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(log[i].info.command, qxHAL_ATTACH);
        EXPECT_EQ(log[i].info.coreIndex, i);
        EXPECT_EQ(log[i].info.inSize, 88u);
        EXPECT_EQ(log[i].info.outSize, 88u);
    }
    EXPECT_EQ(kal_gpu_testctl_live_contexts(), 2);
    EXPECT_EQ(__vki_DeviceIsMultiGpu(reinterpret_cast<__vkDevice *>(device)), 1);
    __vk_DestroyDevice(device, nullptr);
    EXPECT_EQ(kal_gpu_testctl_live_contexts(), 0);

    struct Case {
        uint64_t nth;
        int32_t status;
        VkResult expected;
    };
    // Failing the first attach leaves nothing to undo; failing the second leaves one open context
    // that must be detached.
    const Case cases[] = {{1, -3, VK_ERROR_OUT_OF_HOST_MEMORY}, {2, -7, VK_ERROR_DEVICE_LOST}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nth);
        kal_gpu_testctl_fail_request(qxHAL_ATTACH, c.nth, c.status, 0, 1);
        device = VK_NULL_HANDLE;
        EXPECT_EQ(__vki_CreateDeviceRecord(pd, &ci, &alloc.callbacks, &device), c.expected);
        EXPECT_EQ(device, VK_NULL_HANDLE);
        EXPECT_EQ(kal_gpu_testctl_live_contexts(), 0);
        // This is a running total. The device destroyed above sent 2 detaches, so the first case
        // expects 2 + 1 - 1 = 2 and the second 2 + 2 - 1 = 3. The sum holds only while the cases
        // run in this order.
        EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_DETACH), 2 + c.nth - 1);
        // The allocator is shared by all the devices made here, so this also covers the one that
        // was created and destroyed normally.
        EXPECT_EQ(alloc.live, 0);
    }
    __vk_DestroyInstance(instance, nullptr);
}

} // namespace
