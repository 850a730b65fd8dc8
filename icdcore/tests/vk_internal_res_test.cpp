// Internal resources of recording: the command buffer's node list, its
// release by kind, and the device's list of compute-blit programs.
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "icd_test_util.h"
#include "tsc_program.h"
#include "tsc_testctl.h"
#include "vk_buffer.h"
#include "vk_dispatch_gen.h"
#include "vk_memory.h"
#include "vk_utils.h"

namespace {

using icdtest::CountingAllocator;

// Drives a command buffer's resource list and its device's program list through insertion and
// release, and compares what stays alive with a count taken at set-up. Helpers build the nodes and
// programs from the counting allocator, the insert functions take them over, and one release call
// walks the command buffer's list and frees by kind. Video memory is followed apart from host
// blocks, through the device's memory-report callback. The device must exist before records are
// made, because the count to return to is read after its creation.
struct MemoryEvents {
    int allocate = 0;
    int freed = 0;
};

void VKAPI_PTR countMemoryEvent(const VkDeviceMemoryReportCallbackDataEXT *data, void *user) {
    auto *ev = static_cast<MemoryEvents *>(user);
    if (data->type == VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT)
        ++ev->allocate;
    if (data->type == VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT)
        ++ev->freed;
}

// A device on the stand-in GPU whose allocations go through a counting
// allocator, and a command buffer record of that device.
class InternalRes : public icdtest::StandInTest {
  protected:
    CountingAllocator alloc;
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    __vkCommandBuffer cmd{};
    MemoryEvents events;
    // Host blocks alive once the device exists. A test that released its own records must return
    // to this number, not to 0.
    int64_t baseline = 0;

    void SetUp() override {
        StandInTest::SetUp();
        instance = createInstance();
        uint32_t n = 1;
        VkPhysicalDevice pd = VK_NULL_HANDLE;
        // With n at 1, a platform with more devices answers VK_INCOMPLETE, which is positive. GE
        // accepts that and VK_SUCCESS, while Vulkan errors are negative.
        ASSERT_GE(__vk_EnumeratePhysicalDevices(instance, &n, &pd), VK_SUCCESS);
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ASSERT_EQ(__vki_CreateDeviceRecord(pd, &ci, &alloc.callbacks, &device), VK_SUCCESS);
        // The callback is set straight on the device record, since ci chains no report structure.
        // From here on the device's memory events are counted in events.
        dev()->memoryReportEnabled = 1;
        dev()->memoryReportCallback = countMemoryEvent;
        dev()->memoryReportUserData = &events;
        cmd.device = dev();
        baseline = alloc.live;
    }
    void TearDown() override {
        // A test may destroy the device itself and reset the handle, so the null check prevents a
        // second destruction.
        if (device != VK_NULL_HANDLE)
            __vk_DestroyDevice(device, &alloc.callbacks);
        // Checked after the device is gone, so its own blocks must be back too, hence 0 rather
        // than baseline.
        EXPECT_EQ(alloc.live, 0);
        __vk_DestroyInstance(instance, nullptr);
    }

    __vkDevice *dev() { return reinterpret_cast<__vkDevice *>(device); }

    // The node comes from the allocator the device was created with, because the release gives it
    // back there. After insertion the command buffer owns it.
    __vkInternalResNode *node(uint32_t kind, void *object, void *owner = nullptr) {
        auto *n = static_cast<__vkInternalResNode *>(alloc.callbacks.pfnAllocation(
            &alloc, sizeof(__vkInternalResNode), 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
        *n = {};
        n->kind = kind;
        n->object = object;
        n->owner = owner;
        return n;
    }

    // Makes an entry that a node can find by key. The filled program and hardware states add two
    // live program allocations for each entry, which the tests count.
    __vkComputeBlitProgRes *program(uintptr_t key, uint32_t uses, bool withShader) {
        auto *e = static_cast<__vkComputeBlitProgRes *>(alloc.callbacks.pfnAllocation(
            &alloc, sizeof(__vkComputeBlitProgRes), 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
        *e = {};
        e->useCount = uses;
        e->key = reinterpret_cast<void *>(key);
        tsc_testctl_fill_program(&e->pep, 4, &e->hwStates, 64);
        if (withShader) {
            EXPECT_EQ(qxSHADER_Construct(qxSHADER_TYPE_COMPUTE, &e->shader), 0);
        }
        return e;
    }

    __vkBuffer *buffer(bool bound, bool owned) {
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = 4096;
        bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        VkBuffer b = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateBuffer(device, &bci, nullptr, &b), VK_SUCCESS);
        __vkBuffer *buf = reinterpret_cast<__vkBuffer *>(b);
        // At most one memory object is made. With both flags set, the two fields point to the same
        // object, so a release must free it once.
        if (bound || owned) {
            VkMemoryAllocateInfo mai{};
            mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            mai.allocationSize = 4096;
            VkDeviceMemory m = VK_NULL_HANDLE;
            EXPECT_EQ(__vk_AllocateMemory(device, &mai, nullptr, &m), VK_SUCCESS);
            if (bound)
                buf->memory = reinterpret_cast<__vkDeviceMemory *>(m);
            if (owned)
                buf->ownedMemory = reinterpret_cast<__vkDeviceMemory *>(m);
        }
        return buf;
    }
};

TEST_F(InternalRes, NodesAreKeptInInsertionOrderAndAllFreed) {
    std::vector<__vkInternalResNode *> nodes;
    for (uint32_t kind : {0u, 2u, 3u, 7u})
        nodes.push_back(node(kind, nullptr));
    // The device argument is null here: linking needs only the command buffer. The nodes carry no
    // object, so the release has just the nodes to free.
    for (__vkInternalResNode *n : nodes)
        __vk_utils_insertInternalResNode(nullptr, &cmd, n);
    EXPECT_EQ(cmd.internalResTail, nodes.back());
    size_t i = 0;
    for (__vkInternalResNode *n = cmd.internalResHead; n != nullptr; n = n->next, ++i)
        EXPECT_EQ(n, nodes[i]);
    // A list cut short would pass the loop above, so the number of visited nodes is compared as
    // well.
    EXPECT_EQ(i, nodes.size());

    __vk_utils_checkAndDeleteResNode(dev(), &cmd);
    EXPECT_EQ(cmd.internalResHead, nullptr);
    EXPECT_EQ(cmd.internalResTail, nullptr);
    EXPECT_EQ(alloc.live, baseline);
    // An empty list, and a second release, do nothing.
    __vk_utils_checkAndDeleteResNode(dev(), &cmd);
    EXPECT_EQ(alloc.live, baseline);
}

TEST_F(InternalRes, ImagesAndBuffersAreReleasedWithTheirMemory) {
    struct Case {
        const char *what;
        bool bound, owned;
        int frees; // memory-report free events expected
    };
    // The last row is the special one: two pointers lead to one memory object, and one free event
    // is expected, not two.
    const Case cases[] = {
        {"buffer without memory", false, false, 0},
        {"buffer with bound memory", true, false, 1},
        {"buffer owning other memory", false, true, 1},
        {"buffer bound to the memory it owns", true, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The counters add up across releases, so each case starts from zero.
        events = {};
        __vk_utils_insertInternalResNode(dev(), &cmd,
                                         node(__VK_INTERNAL_RES_BUFFER, buffer(c.bound, c.owned)));
        __vk_utils_checkAndDeleteResNode(dev(), &cmd);
        EXPECT_EQ(events.freed, c.frees);
        // Equal counts show that the one memory object made for the case was seen both coming and
        // going.
        EXPECT_EQ(events.allocate, c.frees);
        EXPECT_EQ(alloc.live, baseline);
    }

    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_R8G8B8A8_UNORM;
    ici.extent = {16, 16, 1};
    ici.mipLevels = ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    VkImage image = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateImage(device, &ici, nullptr, &image), VK_SUCCESS);
    // An image and a buffer sit on one list, so a single release has to choose the right
    // destruction node by node.
    __vk_utils_insertInternalResNode(
        dev(), &cmd, node(__VK_INTERNAL_RES_IMAGE, reinterpret_cast<void *>(image)));
    __vk_utils_insertInternalResNode(dev(), &cmd,
                                     node(__VK_INTERNAL_RES_BUFFER, buffer(true, false)));
    // Shows that there was something to release, so the return to baseline below means something.
    EXPECT_GT(alloc.live, baseline);
    __vk_utils_checkAndDeleteResNode(dev(), &cmd);
    EXPECT_EQ(alloc.live, baseline);
    EXPECT_EQ(cmd.internalResHead, nullptr);
}

TEST_F(InternalRes, ProgramUsesDropToTheListOrToTheSlot) {
    // These two counters live outside the fixture, so their starting values are kept and only
    // differences are compared.
    const int64_t shaders = tsc_testctl_live_shaders();
    const uint64_t hwCalls = tsc_testctl_finalize_hw_states_calls();
    __vkComputeBlitSlotRef slot{};
    slot.useCount = 5;
    ASSERT_EQ(qxoOS_CreateMutex(nullptr, &slot.mutex), 0);

    __vkComputeBlitProgRes *a = program(0x100, 2, false);
    __vkComputeBlitProgRes *b = program(0x200, 0, true); // unused: destroyed on the way
    __vkComputeBlitProgRes *c = program(0x300, 1, true);
    for (auto *e : {a, b, c})
        __vk_utils_insertComputeBlitProgRes(dev(), e);
    EXPECT_EQ(dev()->computeBlitHead, a);
    EXPECT_EQ(dev()->computeBlitTail, c);
    // Three entries with two allocations each.
    EXPECT_EQ(tsc_testctl_live_program_allocations(), 6);

    // Each key is looked up in the device's list. 0x100 takes a from 2 uses to 1, 0x300 takes c
    // from 1 to 0, and 0x999 matches nothing, so the use is taken from the slot, 5 to 4. No node
    // names b.
    for (uintptr_t key : {0x100u, 0x300u, 0x999u})
        __vk_utils_insertInternalResNode(
            dev(), &cmd,
            node(__VK_INTERNAL_RES_COMPUTE_BLIT_PROG, reinterpret_cast<void *>(key), &slot));
    __vk_utils_checkAndDeleteResNode(dev(), &cmd);

    // a keeps one use; b and c are gone, with their back-end records.
    EXPECT_EQ(a->useCount, 1u);
    EXPECT_EQ(dev()->computeBlitHead, a);
    EXPECT_EQ(dev()->computeBlitTail, a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(slot.useCount, 4u);
    // Six less two for b and two for c leaves the pair of a.
    EXPECT_EQ(tsc_testctl_live_program_allocations(), 2);
    EXPECT_EQ(tsc_testctl_live_shaders(), shaders);
    // One call each for b and c; a still has a use and keeps its hardware states.
    EXPECT_EQ(tsc_testctl_finalize_hw_states_calls(), hwCalls + 2);
    EXPECT_EQ(tsc_testctl_last_hw_states_context(), &dev()->physicalDevice->hwCaps);

    // The tail moved back to a: a new entry links after it.
    __vkComputeBlitProgRes *d = program(0x400, 1, false);
    __vk_utils_insertComputeBlitProgRes(dev(), d);
    EXPECT_EQ(a->next, d);
    EXPECT_EQ(dev()->computeBlitTail, d);

    // A slot whose count is already 0 stays at 0.
    slot.useCount = 0;
    __vk_utils_insertInternalResNode(
        dev(), &cmd,
        node(__VK_INTERNAL_RES_COMPUTE_BLIT_PROG, reinterpret_cast<void *>(0x999), &slot));
    __vk_utils_checkAndDeleteResNode(dev(), &cmd);
    EXPECT_EQ(slot.useCount, 0u);
    qxoOS_DeleteMutex(nullptr, slot.mutex);

    // Device destruction releases what is left on the list.
    __vk_DestroyDevice(device, &alloc.callbacks);
    // Keeps TearDown from destroying the device again.
    device = VK_NULL_HANDLE;
    EXPECT_EQ(tsc_testctl_live_program_allocations(), 0);
}

TEST_F(InternalRes, ProgramListIsSafeAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    // Each thread has its own command buffer, so the node lists are not shared. The device's
    // program list is what the threads contend for.
    std::vector<__vkCommandBuffer> cmds(kThreads);
    for (auto &cb : cmds)
        cb.device = dev();
    // Allocation callbacks are not thread-safe in the fixture: make every
    // record up front, then insert and release concurrently.
    std::vector<std::vector<__vkComputeBlitProgRes *>> progs(kThreads);
    std::vector<std::vector<__vkInternalResNode *>> nodes(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRounds; ++r) {
            // Keys do not collide: thread 1 in round 3 gets 0x20003, and a round adds less than 50
            // to a thread's base.
            const uintptr_t key = 0x10000u * (t + 1) + r;
            progs[t].push_back(program(key, 1, false));
            nodes[t].push_back(
                node(__VK_INTERNAL_RES_COMPUTE_BLIT_PROG, reinterpret_cast<void *>(key)));
        }
    // Static, so that the lambda below can use it without a capture; a capturing lambda would not
    // convert to the plain function pointer pfnFree.
    static std::mutex allocLock;
    VkAllocationCallbacks locked = alloc.callbacks;
    locked.pfnFree = [](void *user, void *p) {
        std::lock_guard<std::mutex> g(allocLock);
        // Vulkan lets pfnFree be called with null, which must not lower the count.
        if (p == nullptr)
            return;
        --static_cast<CountingAllocator *>(user)->live;
        std::free(p);
    };
    // Must be in place before the threads start, because their releases free through the device's
    // allocator.
    dev()->allocator = locked;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // The program goes in before its node: the nodes have no owner, so there is no
                // slot to fall back on if a key were not found.
                __vk_utils_insertComputeBlitProgRes(dev(), progs[t][r]);
                __vk_utils_insertInternalResNode(dev(), &cmds[t], nodes[t][r]);
                // Releases at rounds 4, 9 and so on up to 49, so batches of five are removed while
                // other threads link theirs.
                if (r % 5 == 4)
                    __vk_utils_checkAndDeleteResNode(dev(), &cmds[t]);
            }
            // With 50 rounds the last batch is already gone and this finds an empty list; it
            // matters if kRounds stops being a multiple of 5.
            __vk_utils_checkAndDeleteResNode(dev(), &cmds[t]);
        });
    for (auto &th : threads)
        th.join();
    // Only after the joins, when no thread can still be freeing through the locked copy.
    dev()->allocator = alloc.callbacks;
    EXPECT_EQ(dev()->computeBlitHead, nullptr);
    EXPECT_EQ(dev()->computeBlitTail, nullptr);
    EXPECT_EQ(tsc_testctl_live_program_allocations(), 0);
    EXPECT_EQ(alloc.live, baseline);
}

} // namespace
