// Device memory: the heap boundary, what allocation asks of the kernel,
// kernel and host failures that must leave nothing behind, mapping seen
// through the GPU's own view of video memory, cache maintenance, the memory
// report, and fd export read back by another process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "vk_buffer.h"
#include "vk_image_target.h"
#include "vk_mem_test_util.h"
#include "vk_memory.h"

extern char **environ;

namespace {

using icdtest::requestsSince;

// Physical memory of the stand-in in these tests: the heap is a quarter.
constexpr uint64_t kPhysical = 64ull << 20;
// 64 MiB / 4 = 16 MiB, or 16777216 bytes.
constexpr uint64_t kHeap = kPhysical / 4;

class Memory : public icdtest::MemoryDeviceTest {
  protected:
    // Report events in the order they arrive. The device keeps this vector's address as its user
    // data.
    std::vector<VkDeviceMemoryReportEventTypeEXT> events;

    // Has to happen before the instance exists, because physical-device set-up derives the heap
    // size from it.
    void configure() override { kal_gpu_testctl_set_physical_memory(kPhysical); }
    void SetUp() override {
        icdtest::MemoryDeviceTest::SetUp();
        dev()->memoryReportEnabled = 1;
        dev()->memoryReportUserData = &events;
        // The lambda captures nothing so that it converts to a plain function pointer; the vector
        // reaches it through the user data.
        dev()->memoryReportCallback = [](const VkDeviceMemoryReportCallbackDataEXT *d, void *u) {
            static_cast<std::vector<VkDeviceMemoryReportEventTypeEXT> *>(u)->push_back(d->type);
        };
    }
    // The chain becomes pNext, which is how tests add export, import and dedicated structures. The
    // type is an index into the device's memory types.
    VkResult allocate(VkDeviceSize bytes, VkDeviceMemory *mem, const void *chain = nullptr,
                      uint32_t type = 0) {
        VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, chain, bytes, type};
        return __vk_AllocateMemory(device, &mai, nullptr, mem);
    }
    static __vkDeviceMemory *object(VkDeviceMemory m) {
        return reinterpret_cast<__vkDeviceMemory *>(m);
    }
};

TEST_F(Memory, HeapBoundary) {
    ASSERT_EQ(dev()->physicalDevice->memoryProperties.memoryHeaps[0].size, kHeap);
    // Neither null nor a real handle, so the check after the call proves that a failure writes
    // VK_NULL_HANDLE.
    VkDeviceMemory mem = reinterpret_cast<VkDeviceMemory>(uintptr_t(0x5A));
    // One byte too many: 16777217 against a heap of 16777216. The limit itself is allowed, as the
    // next allocation takes the whole heap.
    EXPECT_EQ(allocate(kHeap + 1, &mem), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(mem, VK_NULL_HANDLE);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_ALLOCATE_VIDMEM), 0u)
        << "refused before the kernel is asked";
    ASSERT_EQ(allocate(kHeap, &mem), VK_SUCCESS);
    EXPECT_EQ(dev()->physicalDevice->heapUsed, kHeap);
    EXPECT_EQ(object(mem)->node.size, kHeap);
    __vk_FreeMemory(device, mem, nullptr);
    EXPECT_EQ(dev()->physicalDevice->heapUsed, 0u);
    EXPECT_EQ(allocate(0, &mem), VK_ERROR_OUT_OF_DEVICE_MEMORY) << "nothing to allocate";
    EXPECT_EQ(allocate(64, &mem, nullptr, 2), VK_ERROR_OUT_OF_DEVICE_MEMORY)
        << "a memory type the device does not have";
    // Four allocations and one free give five events. Refusals are reported too, even those made
    // before the kernel is asked.
    const std::vector<VkDeviceMemoryReportEventTypeEXT> want = {
        VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATION_FAILED_EXT,
        VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT,
        VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT,
        VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATION_FAILED_EXT,
        VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATION_FAILED_EXT};
    EXPECT_EQ(events, want);
}

TEST_F(Memory, RobustAccessMovesMemoryThatEndsAtTheTopOfTheGpuSpace) {
    // The first address that 32 bits cannot hold. A 64 KiB block placed at 0xFFFF0000 ends exactly
    // here, so its end would read as 0 in 32 bits.
    constexpr uint64_t kTop = 1ull << 32;
    constexpr VkDeviceSize kBytes = 64 * 1024;
    const struct {
        const char *name;
        uint32_t robust;
        uint64_t placed;
        bool moved;
    } cases[] = {
        {"robust, ends at 4 GiB: moved", 1, kTop - kBytes, true},
        {"robust, ends below: kept", 1, kTop - 2 * kBytes, false},
        {"not robust: kept", 0, kTop - kBytes, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row before allocating, since the allocation decides by it whether to move
        // the block.
        dev()->addressLimit = c.robust;
        const int64_t nodes = kal_gpu_testctl_live_vidmem_nodes();
        // Applies to the next node only, so a replacement node can land elsewhere.
        kal_gpu_testctl_place_next_vidmem(c.placed);
        VkDeviceMemory m = VK_NULL_HANDLE;
        ASSERT_EQ(allocate(kBytes, &m), VK_SUCCESS);
        const __vkDeviceMemory *mem = object(m);
        // Both sides are booleans: a moved block must not be at the placed address, and a kept one
        // must be.
        EXPECT_EQ(mem->gpuAddress == c.placed, !c.moved);
        if (c.robust != 0) {
            // The sum is made in 64 bits: 0xFFFF0000 + 0x10000 gives 0x100000000 and fails the
            // check, where a 32-bit sum would give 0 and pass.
            EXPECT_LE(uint64_t(mem->gpuAddress) + kBytes, kTop - 1) << "no wrap past 4 GiB";
        }
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodes + 1) << "the first node went back";
        /* The CPU pointer is the GPU's memory at the memory's address. */
        EXPECT_EQ(kal_gpu_testctl_gpu_to_cpu(mem->gpuAddress), mem->cpuPointer);
        __vk_FreeMemory(device, m, nullptr);
    }
}

TEST_F(Memory, FreeDropsTheRenderTargetsInsideIt) {
    VkDeviceMemory a = VK_NULL_HANDLE, b = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(64 * 1024, &a), VK_SUCCESS);
    ASSERT_EQ(allocate(4096, &b), VK_SUCCESS);
    const uint32_t start = object(a)->gpuAddress;
    const uint32_t end = start + 64 * 1024;
    const uint32_t other = object(b)->gpuAddress;
    /* Nodes as the chip layer makes them: from the device's callbacks. */
    const uint32_t keys[] = {start, start + 0x1000, end - 4, end, start - 4, other};
    // The device frees these targets itself, so they must come from its own callbacks.
    const VkAllocationCallbacks &cb = dev()->allocator;
    // Three keys lie inside the first memory: its start, one in the middle and its last word. The
    // other three are just past its end, just before its start, and in the second memory.
    for (uint32_t key : keys) {
        auto *t = static_cast<__vkImageLevelTarget *>(cb.pfnAllocation(
            cb.pUserData, sizeof(__vkImageLevelTarget), 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
        ASSERT_NE(t, nullptr);
        *t = __vkImageLevelTarget{key, 0, 0, 0, nullptr};
        __vkInsertImageLevelTarget(dev(), t);
    }
    const int64_t live = alloc.live;
    __vk_FreeMemory(device, a, nullptr);
    std::vector<uint32_t> left;
    for (const __vkImageLevelTarget *t = dev()->imageTargetHead; t != nullptr; t = t->next)
        left.push_back(t->key);
    // The range is half-open: start is dropped and end stays. Insertion puts new targets at the
    // head, so the survivors read newest first.
    EXPECT_EQ(left, (std::vector<uint32_t>{other, start - 4, end}));
    EXPECT_EQ(__vkFindImageLevelTarget(dev(), start), nullptr);
    EXPECT_NE(__vkFindImageLevelTarget(dev(), other), nullptr);
    EXPECT_EQ(alloc.live, live - 3 - 1) << "three targets and the memory object";
    __vk_FreeMemory(device, b, nullptr);
    /* The device frees what is left (the fixture counts every allocation). */
}

TEST_F(Memory, KernelRequestsOfAnAllocation) {
    struct Case {
        uint32_t type;
        uint32_t flags;
    } cases[] = {{0, 0}, {1, 0}, {__VK_MEMORY_TYPE_SWAPCHAIN, __VK_MEMORY_SWAPCHAIN_FLAGS}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // Marks the place in the log, so that requests from device set-up and earlier cases are
        // left out.
        const size_t first = kal_gpu_testctl_request_count();
        VkDeviceMemory mem = VK_NULL_HANDLE;
        ASSERT_EQ(allocate(1000, &mem, nullptr, c.type), VK_SUCCESS);
        const auto log = requestsSince(first);
        ASSERT_EQ(log.size(), 2u) << "allocate, then lock once";
        EXPECT_EQ(log[0].info.command, qxHAL_ALLOCATE_VIDMEM);
        // The arguments are byte offsets into the request's input. The size goes to the kernel as
        // asked: 1000 is not rounded up to the alignment, which travels separately.
        EXPECT_EQ(log[0].u64(40), 1000u);
        EXPECT_EQ(log[0].u32(48), __VK_MEMORY_ALIGNMENT);
        EXPECT_EQ(log[0].u32(56), c.flags);
        EXPECT_EQ(log[0].u32(60), __VK_POOL_DEFAULT);
        EXPECT_EQ(log[0].u64(32), dev()->kernelContext);
        EXPECT_EQ(log[1].info.command, qxHAL_LOCK_VIDMEM);
        __vkDeviceMemory *m = object(mem);
        // The lock taken during allocation is still held while the memory lives, without any
        // mapping.
        EXPECT_EQ(kal_gpu_testctl_vidmem_lock_count(m->node.handle), 1);
        EXPECT_EQ(m->alignment, 256u);
        // -1 marks memory that has no descriptor.
        EXPECT_EQ(m->externalFd, -1);
        __vk_FreeMemory(device, mem, nullptr);
    }
    // Vulkan allows freeing a null handle, and it must have no effect.
    __vk_FreeMemory(device, VK_NULL_HANDLE, nullptr);
}

// Every failure part-way leaves no node, no host block and no heap use.
TEST_F(Memory, FailuresLeaveNothingAlive) {
    // Chained into each attempt so that an export request is made; without it the two export rows
    // would have nothing to fail.
    VkExportMemoryAllocateInfo exportInfo{VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO, nullptr,
                                          VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    struct Case {
        const char *name;
        uint32_t command; // 0: the host allocator refuses
        int32_t status;
        // True puts the status into the request's record, as a kernel refusal; false fails the
        // call that carries the request.
        bool inRecord;
        // The result depends on the step as well as the status: an invalid object at the lock
        // means a lost device. A kernel refusal to allocate gives the host error, unlike the heap
        // limit, which gives the device one.
        VkResult want;
    } cases[] = {
        {"allocation refused", qxHAL_ALLOCATE_VIDMEM, qxSTATUS_OUT_OF_MEMORY, true,
         VK_ERROR_OUT_OF_HOST_MEMORY},
        {"allocation transport fails", qxHAL_ALLOCATE_VIDMEM, qxSTATUS_GENERIC_IO, false,
         VK_ERROR_OUT_OF_HOST_MEMORY},
        {"lock refused", qxHAL_LOCK_VIDMEM, qxSTATUS_INVALID_OBJECT, true, VK_ERROR_DEVICE_LOST},
        {"lock out of memory", qxHAL_LOCK_VIDMEM, qxSTATUS_OUT_OF_MEMORY, true,
         VK_ERROR_OUT_OF_HOST_MEMORY},
        {"export refused", qxHAL_EXPORT_VIDMEM_FD, qxSTATUS_NOT_SUPPORTED, true,
         VK_ERROR_OUT_OF_HOST_MEMORY},
        {"export transport fails", qxHAL_EXPORT_VIDMEM_FD, qxSTATUS_GENERIC_IO, false,
         VK_ERROR_OUT_OF_HOST_MEMORY},
        {"host object refused", 0, 0, false, VK_ERROR_OUT_OF_HOST_MEMORY},
    };
    const int64_t liveBefore = alloc.live;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // Arms one failure. The allocator numbers its calls from its creation, so calls + 1 names
        // the very next host allocation.
        if (c.command != 0)
            kal_gpu_testctl_fail_request(c.command, 1, c.status, 0, c.inRecord);
        else
            alloc.failAt = alloc.calls + 1;
        VkDeviceMemory mem = reinterpret_cast<VkDeviceMemory>(uintptr_t(0x5A));
        EXPECT_EQ(allocate(4096, &mem, &exportInfo), c.want);
        // Both kinds of failure are disarmed before the checks, so that none carries over into the
        // next case.
        alloc.failAt = 0;
        if (c.command != 0)
            kal_gpu_testctl_fail_request(c.command, 0, 0, 0, 0);
        EXPECT_EQ(mem, VK_NULL_HANDLE);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
        // Compared with the count before the loop, because the device's own blocks are still
        // alive.
        EXPECT_EQ(alloc.live, liveBefore);
        EXPECT_EQ(dev()->physicalDevice->heapUsed, 0u);
        // The host refusal is left out: this test makes no demand on its report events.
        if (c.command != 0) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0], VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATION_FAILED_EXT);
        }
    }
}

TEST_F(Memory, MappingIsTheGpusMemory) {
    VkDeviceMemory mem = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(8192, &mem), VK_SUCCESS);
    void *p = nullptr;
    ASSERT_EQ(__vk_MapMemory(device, mem, 100, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
    // VK_WHOLE_SIZE means from the offset to the end: 8192 - 100 = 8092 bytes.
    EXPECT_EQ(object(mem)->mappedSize, 8192u - 100u);
    EXPECT_EQ(object(mem)->mapped, 1u);
    // Eight bytes: seven letters and the terminator, which the string comparison below needs.
    std::memcpy(p, "talmora", 8);
    // The stand-in's own map from GPU addresses to host memory.
    const char *gpuView =
        static_cast<const char *>(kal_gpu_testctl_gpu_to_cpu(object(mem)->gpuAddress + 100));
    ASSERT_NE(gpuView, nullptr);
    EXPECT_STREQ(gpuView, "talmora");
    // Vulkan does not allow mapping memory that is already mapped, so the first mapping ends
    // before the second starts.
    __vk_UnmapMemory(device, mem);
    EXPECT_EQ(object(mem)->mapped, 0u);
    ASSERT_EQ(__vk_MapMemory(device, mem, 0, 16, 0, &p), VK_SUCCESS);
    EXPECT_EQ(object(mem)->mappedSize, 16u);
    // The first mapping began at offset 100 and this one at 0, so the text is 100 bytes in. It has
    // outlived the unmap.
    EXPECT_EQ(std::memcmp(static_cast<char *>(p) + 100, "talmora", 8), 0);

    // The commitment query leaves its output alone.
    VkDeviceSize committed = 0x5A5A;
    __vk_GetDeviceMemoryCommitment(device, mem, &committed);
    EXPECT_EQ(committed, 0x5A5Au);

    // Memory without an fd needs no cache maintenance.
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, mem, 0,
                              VK_WHOLE_SIZE};
    EXPECT_EQ(__vk_FlushMappedMemoryRanges(device, 1, &range), VK_SUCCESS);
    EXPECT_EQ(__vk_InvalidateMappedMemoryRanges(device, 1, &range), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_service_calls(KAL_GPU_SVC_CACHE_FLUSH), 0u);
    EXPECT_EQ(kal_gpu_testctl_service_calls(KAL_GPU_SVC_CACHE_INVALIDATE), 0u);
    __vk_FreeMemory(device, mem, nullptr);
}

TEST_F(Memory, ExportedMemoryIsMaintainedAndGivesFds) {
    VkExportMemoryAllocateInfo exportInfo{VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO, nullptr,
                                          VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT};
    VkDeviceMemory mem = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(4096, &mem, &exportInfo), VK_SUCCESS);
    EXPECT_GE(object(mem)->externalFd, 0);
    VkMappedMemoryRange ranges[2] = {
        {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, mem, 0, VK_WHOLE_SIZE},
        {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, mem, 1024, 64}};
    EXPECT_EQ(__vk_FlushMappedMemoryRanges(device, 2, ranges), VK_SUCCESS);
    EXPECT_EQ(__vk_InvalidateMappedMemoryRanges(device, 1, ranges), VK_SUCCESS);
    // Maintenance is done once per range: two ranges flushed, one invalidated, although both
    // ranges name the same memory.
    EXPECT_EQ(kal_gpu_testctl_service_calls(KAL_GPU_SVC_CACHE_FLUSH), 2u);
    EXPECT_EQ(kal_gpu_testctl_service_calls(KAL_GPU_SVC_CACHE_INVALIDATE), 1u);
    kal_gpu_testctl_fail_service(KAL_GPU_SVC_CACHE_FLUSH, 2, qxSTATUS_OUT_OF_MEMORY, 0);
    EXPECT_EQ(__vk_FlushMappedMemoryRanges(device, 2, ranges), VK_ERROR_OUT_OF_HOST_MEMORY)
        << "the first failure, after every range was tried";

    struct Case {
        VkExternalMemoryHandleTypeFlagBits type;
        VkResult want;
    } cases[] = {
        {VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT, VK_SUCCESS},
        {VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, VK_SUCCESS},
        {VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, VK_ERROR_OUT_OF_HOST_MEMORY}};
    for (const Case &c : cases) {
        VkMemoryGetFdInfoKHR info{VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR, nullptr, mem, c.type};
        // A sentinel, so the -1 expected of a refused type must have been written by the call.
        int fd = 12345;
        EXPECT_EQ(__vk_GetMemoryFdKHR(device, &info, &fd), c.want);
        if (c.want == VK_SUCCESS) {
            EXPECT_GE(fd, 0);
            EXPECT_NE(fd, object(mem)->externalFd) << "a new descriptor the caller owns";
            // The descriptor belongs to the caller, so closing it leaves the memory's own one open
            // for the next case.
            close(fd);
        } else {
            EXPECT_EQ(fd, -1);
        }
    }
    __vk_FreeMemory(device, mem, nullptr);

    // Memory that was not exported has no fd to give.
    ASSERT_EQ(allocate(4096, &mem), VK_SUCCESS);
    VkMemoryGetFdInfoKHR info{VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR, nullptr, mem,
                              VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    int fd = 12345;
    EXPECT_EQ(__vk_GetMemoryFdKHR(device, &info, &fd), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(fd, -1);
    __vk_FreeMemory(device, mem, nullptr);

    VkMemoryFdPropertiesKHR props{VK_STRUCTURE_TYPE_MEMORY_FD_PROPERTIES_KHR, nullptr, 0x5A};
    // Vulkan does not permit this query for opaque descriptors, so the type alone is reason to
    // refuse.
    EXPECT_EQ(__vk_GetMemoryFdPropertiesKHR(device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT, 3,
                                            &props),
              VK_ERROR_INVALID_EXTERNAL_HANDLE);
    EXPECT_EQ(__vk_GetMemoryFdPropertiesKHR(device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT,
                                            3, &props),
              VK_SUCCESS);
    // One bit per memory type: with three types this would be (1 << 3) - 1 = 7. The starting value
    // 0x5A must be overwritten.
    EXPECT_EQ(props.memoryTypeBits,
              (1u << dev()->physicalDevice->memoryProperties.memoryTypeCount) - 1u)
        << "exactly the memory types the device reports";
}

// Runs the peer program on an fd; returns its exit status.
int runPeer(int fd, uint64_t bytes, uint32_t seed) {
    // Named strings, because argv keeps pointers into them that must stay valid until the process
    // is started.
    const std::string fdArg = std::to_string(fd), sizeArg = std::to_string(bytes),
                      seedArg = std::to_string(seed);
    char *argv[] = {const_cast<char *>(VK_MEMORY_FD_PEER), const_cast<char *>(fdArg.c_str()),
                    const_cast<char *>(sizeArg.c_str()), const_cast<char *>(seedArg.c_str()),
                    nullptr};
    pid_t pid = 0;
    // No file actions are given, so the child inherits open descriptors under the same numbers,
    // and passing the number as text is enough. This needs the descriptor to be without
    // close-on-exec.
    if (posix_spawn(&pid, VK_MEMORY_FD_PEER, nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    // An exit status lies between 0 and 255, so -1 tells a failed start or a death by signal from
    // the peer's own codes.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(Memory, FdExportIsReadByAnotherProcess) {
    // 12800 bytes, deliberately not a whole number of 4096-byte pages.
    constexpr uint64_t kBytes = 3 * 4096 + 512;
    constexpr uint32_t kSeed = 0x31;
    VkExportMemoryAllocateInfo exportInfo{VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO, nullptr,
                                          VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    VkDeviceMemory mem = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(kBytes, &mem, &exportInfo), VK_SUCCESS);
    void *p = nullptr;
    ASSERT_EQ(__vk_MapMemory(device, mem, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
    unsigned char *b = static_cast<unsigned char *>(p);
    // Each byte is the seed plus 7 times its index, cut to 8 bits: 0x31, 0x38, 0x3F, and 0x03 at
    // index 30. The peer computes the same from the seed.
    for (uint64_t i = 0; i < kBytes; ++i)
        b[i] = static_cast<unsigned char>(kSeed + i * 7);
    VkMemoryGetFdInfoKHR info{VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR, nullptr, mem,
                              VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    int fd = -1;
    ASSERT_EQ(__vk_GetMemoryFdKHR(device, &info, &fd), VK_SUCCESS);
    // Waits for the peer to exit, so its answer is complete before the bytes are read again.
    EXPECT_EQ(runPeer(fd, kBytes, kSeed), 0);
    close(fd);
    bool answered = true;
    // The peer writes back the complement, so index 0 must change from 0x31 to 0xCE. One wrong
    // byte turns the result false for good.
    for (uint64_t i = 0; i < kBytes; ++i)
        answered &= b[i] == static_cast<unsigned char>(~(kSeed + i * 7));
    EXPECT_TRUE(answered) << "the peer's writes are in this process's memory";
    __vk_FreeMemory(device, mem, nullptr);
}

TEST_F(Memory, FdImportInThisProcess) {
    VkExportMemoryAllocateInfo exportInfo{VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO, nullptr,
                                          VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    VkDeviceMemory source = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(8192, &source, &exportInfo), VK_SUCCESS);
    VkMemoryGetFdInfoKHR info{VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR, nullptr, source,
                              VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    int fd = -1;
    ASSERT_EQ(__vk_GetMemoryFdKHR(device, &info, &fd), VK_SUCCESS);
    // Drops the source's own allocation event, so the sequence compared below starts with the
    // import.
    events.clear();
    VkImportMemoryFdInfoKHR import{VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR, nullptr,
                                   VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT, fd};
    // The import structure hangs behind the dedicated one, so the allocation has to walk the chain
    // to find it.
    VkMemoryDedicatedAllocateInfo dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO,
                                            &import, VK_NULL_HANDLE, VK_NULL_HANDLE};
    VkDeviceMemory imported = VK_NULL_HANDLE;
    const size_t first = kal_gpu_testctl_request_count();
    ASSERT_EQ(allocate(8192, &imported, &dedicated), VK_SUCCESS);
    const auto log = requestsSince(first);
    ASSERT_GE(log.size(), 1u);
    // The first request wraps the descriptor instead of allocating, with the descriptor number in
    // its input.
    EXPECT_EQ(log[0].info.command, qxHAL_WRAP_USER_MEMORY);
    EXPECT_EQ(log[0].u32(40), 0x1000u);
    EXPECT_EQ(static_cast<int>(log[0].u32(44)), fd);
    EXPECT_EQ(object(imported)->node.pool, __VK_POOL_WRAPPED_FD);
    EXPECT_EQ(object(imported)->imported, 1u);
    EXPECT_EQ(object(imported)->externalFd, fd) << "the import owns the fd";
    void *a = nullptr, *b = nullptr;
    __vk_MapMemory(device, source, 0, VK_WHOLE_SIZE, 0, &a);
    __vk_MapMemory(device, imported, 0, VK_WHOLE_SIZE, 0, &b);
    // Written through the source and read through the import: both mappings show the same memory.
    static_cast<char *>(a)[4000] = 'x';
    EXPECT_EQ(static_cast<char *>(b)[4000], 'x');
    // This free also ends the descriptor's life, as the import took it over; the test must not
    // close it.
    __vk_FreeMemory(device, imported, nullptr);
    __vk_FreeMemory(device, source, nullptr);
    // The order follows the two frees: an import reports UNIMPORT, the memory it came from reports
    // FREE.
    const std::vector<VkDeviceMemoryReportEventTypeEXT> want = {
        VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_IMPORT_EXT,
        VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_UNIMPORT_EXT,
        VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT};
    EXPECT_EQ(events, want);

    // An fd the kernel cannot wrap is refused, and stays the caller's.
    int bad = dup(1);
    import.fd = bad;
    kal_gpu_testctl_fail_request(qxHAL_WRAP_USER_MEMORY, 1, qxSTATUS_INVALID_ARGUMENT, 0, 1);
    EXPECT_EQ(allocate(8192, &imported, &dedicated), VK_ERROR_INVALID_EXTERNAL_HANDLE);
    EXPECT_EQ(imported, VK_NULL_HANDLE);
    // F_GETFD would return -1 for a closed descriptor. 0 means open with no close-on-exec flag,
    // which dup leaves clear.
    EXPECT_EQ(fcntl(bad, F_GETFD), 0) << "still open";
    close(bad);
}

TEST_F(Memory, ImportOfNamedNodesAndUserMemory) {
    VkDeviceMemory source = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(4096, &source), VK_SUCCESS);
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 4096, 0};
    __vkImportMemoryDesc named{};
    named.kind = __VK_IMPORT_NAMED_NODE;
    // The source's node handle serves as the name, so the import refers to the same video memory.
    named.first.named.name = object(source)->node.handle;
    named.first.named.pool = __VK_POOL_DEFAULT;
    VkDeviceMemory a = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_ImportMemory(device, &mai, &named, nullptr, &a), VK_SUCCESS);
    EXPECT_EQ(object(a)->imported, 1u);
    EXPECT_NE(object(a)->cpuPointer, nullptr);
    static_cast<char *>(object(source)->cpuPointer)[10] = 'n';
    EXPECT_EQ(static_cast<char *>(object(a)->cpuPointer)[10], 'n');

    alignas(64) static unsigned char user[4096];
    __vkImportMemoryDesc desc{};
    desc.kind = __VK_IMPORT_USER_MEMORY;
    // States that no physical address is given, leaving the host pointer in logical to identify
    // the memory.
    desc.first.physical = __VK_NO_PHYSICAL;
    desc.logical = reinterpret_cast<uintptr_t>(user);
    VkDeviceMemory u = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_ImportMemory(device, &mai, &desc, nullptr, &u), VK_SUCCESS);
    EXPECT_EQ(object(u)->node.pool, __VK_POOL_USER);
    // The array itself is used, not a copy, so it must outlive the import; being static ensures
    // that.
    EXPECT_EQ(object(u)->cpuPointer, user);
    // The 4096 bytes are the source's alone, although two imports of the same size are alive.
    EXPECT_EQ(dev()->physicalDevice->heapUsed, 4096u) << "imports take nothing from the heap";

    // A failing lock undoes the import.
    kal_gpu_testctl_fail_request(qxHAL_LOCK_VIDMEM, 1, qxSTATUS_INVALID_OBJECT, 0, 1);
    VkDeviceMemory failed = VK_NULL_HANDLE;
    EXPECT_EQ(__vk_ImportMemory(device, &mai, &named, nullptr, &failed), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(failed, VK_NULL_HANDLE);
    // The source, the named import and the user-memory import; the failed attempt left no fourth
    // node.
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 3);
    __vk_FreeMemory(device, u, nullptr);
    __vk_FreeMemory(device, a, nullptr);
    __vk_FreeMemory(device, source, nullptr);
    EXPECT_EQ(dev()->physicalDevice->heapUsed, 0u);
}

TEST_F(Memory, BufferBindingAndDeviceAddress) {
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = 256;
    bci.usage = VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffers[2] = {};
    for (VkBuffer &b : buffers)
        ASSERT_EQ(__vk_CreateBuffer(device, &bci, nullptr, &b), VK_SUCCESS);
    VkDeviceMemory mem = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(4096, &mem), VK_SUCCESS);
    // The two buffers go through different entry points, at offsets 512 and 1024, and both must
    // record the binding alike.
    ASSERT_EQ(__vk_BindBufferMemory(device, buffers[0], mem, 512), VK_SUCCESS);
    VkBindBufferMemoryInfo bind{VK_STRUCTURE_TYPE_BIND_BUFFER_MEMORY_INFO, nullptr, buffers[1], mem,
                                1024};
    ASSERT_EQ(__vk_BindBufferMemory2(device, 1, &bind), VK_SUCCESS);
    const uint32_t gpu = object(mem)->gpuAddress;
    for (int i = 0; i < 2; ++i) {
        VkBufferDeviceAddressInfo ai{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO, nullptr,
                                     buffers[i]};
        // The memory's GPU address plus the bind offset: 512 * 1 for the first buffer and 512 * 2
        // for the second.
        EXPECT_EQ(__vk_GetBufferDeviceAddress(device, &ai), gpu + 512u * (i + 1));
        EXPECT_EQ(__vk_GetBufferOpaqueCaptureAddress(device, &ai), 0u);
        // Destroying a buffer leaves its bound memory alone, so the second buffer's address
        // remains valid and the memory is freed separately afterwards.
        __vk_DestroyBuffer(device, buffers[i], nullptr);
    }
    __vk_FreeMemory(device, mem, nullptr);
}

} // namespace
