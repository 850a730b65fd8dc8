// Android hardware buffers as device memory: buffers from the real
// allocator module (bufferhal) imported through their record or their fd,
// memory exported as a new buffer, the properties query, reference counts,
// and the exact log lines of bad handles. Bytes are judged through the
// allocator's own lock, not through the driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <android/hardware_buffer.h>
#include <cutils/properties.h>
#include <drm_talmora.h>
#include <drm_talmora_testctl.h>
#include <hardware/gralloc.h>
#include <tlm_hardwarebuffer_testctl.h>
#include <tlm_log_testctl.h>
#include <tlm_property_testctl.h>

#include "gralloc_talmora_handle.h"
#include "vk_android_hardware_buffer.h"
#include "varno5_blt.h"
#include "vk_android_memory.h"
#include "vk_mem_test_util.h"
#include "vk_image.h"
#include "vk_memory.h"
#include "vk_surf_node.h"
#include "vk_tile_status.h"

namespace {

using icdtest::MemoryDeviceTest;

// Shared size of the buffers and images in these tests. With four bytes per pixel a row is 64 * 4
// = 256 bytes and the whole picture 256 * 16 = 4096 bytes, the byte count most tests write and
// compare.
constexpr uint32_t kW = 64, kH = 16;

// Makes a one-level, one-layer RGBA8 image with no memory bound; the test that calls it must
// destroy it. The check is an EXPECT because a function that returns a value cannot use ASSERT, so
// a failed creation is recorded and the handle is still returned.
VkImage newImage(VkDevice device, VkImageUsageFlags usage,
                 VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL) {
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = VK_FORMAT_R8G8B8A8_UNORM;
    ci.extent = {kW, kH, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = tiling;
    ci.usage = usage;
    VkImage image = VK_NULL_HANDLE;
    EXPECT_EQ(__vk_CreateImage(device, &ci, nullptr, &image), VK_SUCCESS);
    return image;
}

// Fixture that points the allocator at a temporary device node and keeps the counts needed to spot
// leaks. Tests get buffers from newBuffer, move bytes through either the allocator's lock or a
// Vulkan mapping, and compare both against the same pattern.
class AndroidMemory : public MemoryDeviceTest {
  protected:
    void configure() override {
        // The resets come first and the property is set last, so the device path set below belongs
        // to the fresh state of this test and nothing earlier carries over.
        tlm_property_reset();
        tlm_log_reset();
        tlm_drm_reset();
        // mkstemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/icd-ahb-node-XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // Just the unique path is needed. The empty file stays in place until TearDown removes it.
        close(fd);
        node_ = tmpl;
        ASSERT_EQ(0, property_set("vendor.gralloc.drm.device", node_.c_str()));
    }
    void SetUp() override {
        MemoryDeviceTest::SetUp();
        // The baseline is taken after the base class has set up, so nodes that the device itself
        // holds are part of it and do not count as leaks at the end of a test.
        nodesBefore_ = kal_gpu_testctl_live_vidmem_nodes();
        module_ = static_cast<const gralloc_module_t *>(tlm_ahb_gralloc_module());
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        // The base tears down first, so the node file still exists while the device goes away.
        MemoryDeviceTest::TearDown();
        unlink(node_.c_str());
    }

    // Allocates a single-layer buffer of the shared size and hands the caller its one reference,
    // to be given back with AHardwareBuffer_release. On failure the result can be null, which is
    // why callers test it before use. Format 1 is the RGBA8 format that the import test expects to
    // see as VK_FORMAT_R8G8B8A8_UNORM.
    AHardwareBuffer *newBuffer(uint64_t usage, uint32_t format = 1) {
        AHardwareBuffer_Desc d{};
        d.width = kW;
        d.height = kH;
        d.layers = 1;
        d.format = format;
        d.usage = usage;
        AHardwareBuffer *b = nullptr;
        EXPECT_EQ(0, AHardwareBuffer_allocate(&d, &b));
        return b;
    }
    // Byte i of the test pattern, cut to eight bits: 3, 32, 61 for i = 0, 1, 2, and 264 - 256 = 8
    // for i = 9. As 29 is odd, 256 neighbouring bytes are all different, so memory left at zero
    // matches in just one byte of 256, or 16 of 4096.
    static uint8_t pattern(size_t i) { return static_cast<uint8_t>(i * 29 + 3); }
    // Writes the pattern through the allocator's CPU lock.
    void writeThroughAllocator(const native_handle_t *h, size_t bytes) {
        void *p = nullptr;
        // The lock covers the full picture, since the loop below fills it from the first byte. A
        // failed ASSERT leaves this helper but not the test that called it; the failure is
        // recorded and the test runs on.
        ASSERT_EQ(0, module_->lock(module_, h, 0x30, 0, 0, kW, kH, &p));
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < bytes; ++i)
            static_cast<uint8_t *>(p)[i] = pattern(i);
        ASSERT_EQ(0, module_->unlock(module_, h));
    }
    // Number of pattern bytes the allocator's lock reads back.
    size_t matchingThroughAllocator(const native_handle_t *h, size_t bytes) {
        // Starts as null so that a lock that fails without setting it ends in the zero return
        // below. Zero can never equal the byte count a test expects, so the comparison there fails
        // too.
        void *p = nullptr;
        EXPECT_EQ(0, module_->lock(module_, h, 0x3, 0, 0, kW, kH, &p));
        if (p == nullptr)
            return 0;
        // Counts matches instead of stopping at the first difference, so a failed comparison shows
        // how much of the buffer was right. Each comparison adds 0 or 1.
        size_t same = 0;
        for (size_t i = 0; i < bytes; ++i)
            same += static_cast<uint8_t *>(p)[i] == pattern(i);
        EXPECT_EQ(0, module_->unlock(module_, h));
        return same;
    }
    // Imports b through a chain of allocate info, import info and then next, where a test can add
    // dedicated or export info. The allocation size is left at zero, so the size that the tests
    // later find in the memory object has to come from the buffer. The structures live on this
    // stack frame and serve this one call.
    VkResult importBuffer(AHardwareBuffer *b, VkDeviceMemory *mem, const void *next = nullptr) {
        VkImportAndroidHardwareBufferInfoANDROID import{};
        import.sType = VK_STRUCTURE_TYPE_IMPORT_ANDROID_HARDWARE_BUFFER_INFO_ANDROID;
        import.pNext = next;
        import.buffer = b;
        VkMemoryAllocateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        info.pNext = &import;
        return __vk_AllocateMemory(device, &info, nullptr, mem);
    }
    // Maps the memory and counts the pattern bytes it reads.
    size_t matchingThroughVulkan(VkDeviceMemory mem, size_t bytes) {
        // The memory is unmapped again before returning, so a test can map it anew or free it
        // afterwards.
        void *p = nullptr;
        EXPECT_EQ(__vk_MapMemory(device, mem, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
        if (p == nullptr)
            return 0;
        size_t same = 0;
        for (size_t i = 0; i < bytes; ++i)
            same += static_cast<uint8_t *>(p)[i] == pattern(i);
        __vk_UnmapMemory(device, mem);
        return same;
    }
    // Gives the buffer object of an allocator handle (of this process) a
    // tile-status node of the simulated GPU; returns the buffer object.
    drm_talmora_bo *scriptTileStatusNode(const gralloc_talmora_handle_t *gh, __vkSurfNode *node) {
        // The handle stores the address of the allocator's record as an integer, which has meaning
        // just in the process that allocated the buffer; never pass a handle made by foreignCopy
        // here. The node is created first because its handle is what the buffer object is given. A
        // null result means one of the two steps failed. Once an import has taken the node, the
        // driver releases it; if none does, the test must destroy it.
        drm_talmora_bo *bo = reinterpret_cast<const gralloc_talmora_bo_t *>(gh->bo)->bo;
        if (__vki_CreateSurfNode(dev(), node, 4096, 256, 0) != VK_SUCCESS ||
            tlm_drm_set_node(bo, 0, 0, node->handle) != 0)
            return nullptr;
        return bo;
    }
    // Reads a field beyond the plain native_handle_t header, so h must be a handle of this
    // allocator and not one of the short shapes built further down.
    static uint64_t handleSize(const native_handle_t *h) {
        return reinterpret_cast<const gralloc_talmora_handle_t *>(h)->size;
    }
    // A copy of a real handle (fd shared) that claims another process,
    // with a record pointer that faults if it is ever read.
    static gralloc_talmora_handle_t foreignCopy(const native_handle_t *h) {
        // Copies the fd number, not the descriptor: the original buffer must stay alive as long as
        // the copy is used. Tests wrap the address of the returned value, so they keep it in a
        // local that outlives the wrapper. Adding one to the process id is enough to make it
        // differ from this process.
        gralloc_talmora_handle_t copy;
        std::memcpy(&copy, h, sizeof copy);
        copy.pid = static_cast<int32_t>(getpid()) + 1;
        copy.bo = 0x10;
        return copy;
    }
    // Collects the driver's messages in the order they were logged. Lines with another priority or
    // tag are left out, so that messages from the allocator or the simulation cannot upset the
    // exact comparisons.
    static std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        for (size_t i = 0; i < tlm_log_count(); ++i) {
            int prio = 0;
            const char *tag = nullptr, *msg = nullptr;
            tlm_log_get(i, &prio, &tag, &msg);
            if (prio == 6 && std::string(tag) == "vulkan")
                lines.emplace_back(msg);
        }
        return lines;
    }

    // Path of the temporary device node; made in configure and unlinked in TearDown.
    std::string node_;
    // Number of live video memory nodes before the test body runs. Tests compare against it after
    // their last release.
    int64_t nodesBefore_ = 0;
    // The allocator module behind AHardwareBuffer here. It is passed back as the first argument of
    // its own lock and unlock.
    const gralloc_module_t *module_ = nullptr;
};

// The direct route: the handle belongs to this process, so the driver can use the allocator's
// record. The bytes are written before the import and read through a Vulkan mapping, which shows
// that both sides see the same storage and not a copy made later.
TEST_F(AndroidMemory, RecordImportReadsTheAllocatorsBytes) {
    AHardwareBuffer *b = newBuffer(0x33 | 0x100);
    ASSERT_NE(b, nullptr);
    const native_handle_t *h = AHardwareBuffer_getNativeHandle(b);
    const size_t bytes = kW * 4 * kH;
    writeThroughAllocator(h, bytes);
    VkDeviceMemory mem = VK_NULL_HANDLE;
    ASSERT_EQ(importBuffer(b, &mem), VK_SUCCESS);
    // One reference is the test's own from the allocation, the other is held by the memory.
    // Freeing the memory has to bring the count back to one.
    EXPECT_EQ(tlm_ahb_ref_count(b), 2);
    const __vkDeviceMemory *m = reinterpret_cast<const __vkDeviceMemory *>(mem);
    // importBuffer asks for no size, so this value can only have come from the buffer.
    EXPECT_EQ(m->allocatedSize, handleSize(h));
    EXPECT_EQ(m->externalFd, -1) << "the record path wraps no fd of its own";
    EXPECT_EQ(m->hardwareBufferFormat, static_cast<uint32_t>(VK_FORMAT_R8G8B8A8_UNORM));
    EXPECT_EQ(matchingThroughVulkan(mem, bytes), bytes);
    __vk_FreeMemory(device, mem, nullptr);
    EXPECT_EQ(tlm_ahb_ref_count(b), 1);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_);
    // Gives back the last reference. The buffer and its buffer object must now both be gone, which
    // would fail if the import had kept either of them.
    AHardwareBuffer_release(b);
    EXPECT_EQ(tlm_ahb_live_buffers(), 0);
    EXPECT_EQ(tlm_drm_live_bos(), 0);
}

// A handle of another process: its record pointer is never read (it would
// fault), the buffer is imported through its fd and shows the same bytes.
TEST_F(AndroidMemory, ForeignHandleImportsThroughItsFd) {
    AHardwareBuffer *b = newBuffer(0x33 | 0x100);
    ASSERT_NE(b, nullptr);
    const size_t bytes = kW * 4 * kH;
    writeThroughAllocator(AHardwareBuffer_getNativeHandle(b), bytes);
    gralloc_talmora_handle_t copy = foreignCopy(AHardwareBuffer_getNativeHandle(b));
    AHardwareBuffer_Desc d{};
    AHardwareBuffer_describe(b, &d);
    // A second AHardwareBuffer over the same storage. The original b must not be released before
    // the import and the checks are done, because the descriptor in the copy is the one b owns.
    AHardwareBuffer *foreign =
        tlm_ahb_wrap_handle(reinterpret_cast<const native_handle_t *>(&copy), &d);
    VkDeviceMemory mem = VK_NULL_HANDLE;
    ASSERT_EQ(importBuffer(foreign, &mem), VK_SUCCESS);
    const __vkDeviceMemory *m = reinterpret_cast<const __vkDeviceMemory *>(mem);
    EXPECT_GE(m->externalFd, 0);
    // A different number shows that the memory holds a descriptor of its own, which it can close
    // without touching the allocator's.
    EXPECT_NE(m->externalFd, copy.fd) << "the allocator's fd stays the allocator's";
    EXPECT_EQ(m->allocatedSize, copy.size) << "the node covers the buffer object's bytes";
    EXPECT_EQ(matchingThroughVulkan(mem, bytes), bytes);
    __vk_FreeMemory(device, mem, nullptr);
    // F_GETFD fails on a closed descriptor, so a result of zero or more proves that this one is
    // still open.
    EXPECT_GE(fcntl(copy.fd, F_GETFD), 0) << "freeing the memory closed the allocator's fd";
    EXPECT_EQ(tlm_ahb_ref_count(foreign), 1);
    AHardwareBuffer_release(foreign);
    AHardwareBuffer_release(b);
    EXPECT_EQ(tlm_ahb_live_buffers(), 0);
    EXPECT_EQ(tlm_drm_live_bos(), 0);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_);
    // Falling back to the fd for a handle of another process is a normal path and must not log an
    // error.
    EXPECT_TRUE(logLines().empty());
}

// In a forked child the allocator's handle names the parent: the child
// imports through the fd and reads what the parent wrote.
TEST_F(AndroidMemory, ForkedChildImportsThroughTheFd) {
    AHardwareBuffer *b = newBuffer(0x33 | 0x100);
    ASSERT_NE(b, nullptr);
    const size_t bytes = kW * 4 * kH;
    writeThroughAllocator(AHardwareBuffer_getNativeHandle(b), bytes);
    // The child inherits the handle unchanged, so the process id inside it is still the parent's
    // while getpid now gives another value. That makes it a truly foreign handle without editing
    // any field.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Checks of the test framework would be recorded in the child alone, so the child reports
        // through its exit code, with a different number for each step that can fail. It leaves
        // with _exit so that it does not run the fixture's TearDown or the parent's exit handlers.
        VkDeviceMemory mem = VK_NULL_HANDLE;
        if (importBuffer(b, &mem) != VK_SUCCESS)
            _exit(2);
        const __vkDeviceMemory *m = reinterpret_cast<const __vkDeviceMemory *>(mem);
        if (m->externalFd < 0)
            _exit(3); // the parent's record was used
        void *p = nullptr;
        if (__vk_MapMemory(device, mem, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS)
            _exit(4);
        for (size_t i = 0; i < bytes; ++i)
            if (static_cast<uint8_t *>(p)[i] != pattern(i))
                _exit(5);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // This is false if a signal ended the child, for example a fault on a bad pointer; the exit
    // code has meaning only after this check.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    AHardwareBuffer_release(b);
}

// Export without an import: the driver allocates the hardware buffer itself. The test writes
// through the Vulkan mapping, fetches the buffer and reads the bytes back through the allocator's
// lock, the opposite direction to the import tests.
TEST_F(AndroidMemory, ExportedMemoryIsTheReturnedBuffer) {
    VkExportMemoryAllocateInfo exportInfo{};
    exportInfo.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
    exportInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID;
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    info.pNext = &exportInfo;
    info.allocationSize = 4096;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateMemory(device, &info, nullptr, &mem), VK_SUCCESS);
    // The buffer exists as soon as the memory is allocated, not first when it is asked for.
    EXPECT_EQ(tlm_ahb_live_buffers(), 1);
    void *p = nullptr;
    ASSERT_EQ(__vk_MapMemory(device, mem, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
    for (size_t i = 0; i < 4096; ++i)
        static_cast<uint8_t *>(p)[i] = pattern(i);
    __vk_UnmapMemory(device, mem);

    VkMemoryGetAndroidHardwareBufferInfoANDROID get{};
    get.sType = VK_STRUCTURE_TYPE_MEMORY_GET_ANDROID_HARDWARE_BUFFER_INFO_ANDROID;
    get.memory = mem;
    AHardwareBuffer *b = nullptr;
    ASSERT_EQ(__vk_GetMemoryAndroidHardwareBufferANDROID(device, &get, &b), VK_SUCCESS);
    ASSERT_NE(b, nullptr);
    // The getter adds a reference for the caller, next to the one the memory holds. Both have to
    // be given back, the caller's through AHardwareBuffer_release, before the buffer goes away.
    EXPECT_EQ(tlm_ahb_ref_count(b), 2);
    AHardwareBuffer_Desc d{};
    AHardwareBuffer_describe(b, &d);
    // Format 33 is AHARDWAREBUFFER_FORMAT_BLOB, where the width counts bytes. The width of 4096
    // below is therefore the allocation size asked for above.
    EXPECT_EQ(d.format, 33u);
    EXPECT_EQ(d.usage, 0x1000033u);
    EXPECT_EQ(d.width, 4096u);
    EXPECT_EQ(matchingThroughAllocator(AHardwareBuffer_getNativeHandle(b), 4096), 4096u);
    AHardwareBuffer_release(b);
    // Drops the second and last reference, so the counts that follow must be back where they
    // started.
    __vk_FreeMemory(device, mem, nullptr);
    EXPECT_EQ(tlm_ahb_live_buffers(), 0);
    EXPECT_EQ(tlm_drm_live_bos(), 0);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_);

    // Memory without a hardware buffer has none to give.
    VkMemoryAllocateInfo plain{};
    plain.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    plain.allocationSize = 256;
    ASSERT_EQ(__vk_AllocateMemory(device, &plain, nullptr, &mem), VK_SUCCESS);
    get.memory = mem;
    // A value that is not null, so that the null check below shows the failing call really wrote
    // its output.
    b = reinterpret_cast<AHardwareBuffer *>(0x1);
    EXPECT_EQ(__vk_GetMemoryAndroidHardwareBufferANDROID(device, &get, &b),
              VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(b, nullptr);
    __vk_FreeMemory(device, mem, nullptr);
}

// Import and export in one chain: the import is made, no second buffer.
TEST_F(AndroidMemory, ImportAndExportChainedImportsOnly) {
    AHardwareBuffer *b = newBuffer(0x300);
    ASSERT_NE(b, nullptr);
    VkExportMemoryAllocateInfo exportInfo{};
    exportInfo.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
    exportInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    // The export info hangs behind the import info in the same chain, so the driver sees both
    // requests in one allocation.
    ASSERT_EQ(importBuffer(b, &mem, &exportInfo), VK_SUCCESS);
    // Had the export been carried out as well, there would be two buffers and two buffer objects
    // here.
    EXPECT_EQ(tlm_ahb_live_buffers(), 1);
    EXPECT_EQ(tlm_drm_live_bos(), 1);
    EXPECT_EQ(tlm_ahb_ref_count(b), 2);
    EXPECT_EQ(reinterpret_cast<const __vkDeviceMemory *>(mem)->importedHardwareBuffer, b);
    __vk_FreeMemory(device, mem, nullptr);
    EXPECT_EQ(tlm_ahb_ref_count(b), 1);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_);
    AHardwareBuffer_release(b);
    EXPECT_EQ(tlm_drm_live_bos(), 0);
}

TEST_F(AndroidMemory, PropertiesOfABuffer) {
    AHardwareBuffer *b = newBuffer(0x300);
    ASSERT_NE(b, nullptr);
    VkAndroidHardwareBufferFormatPropertiesANDROID format{};
    format.sType = VK_STRUCTURE_TYPE_ANDROID_HARDWARE_BUFFER_FORMAT_PROPERTIES_ANDROID;
    // Set to another value than the expected midpoint, so that the check below shows the query
    // wrote the field.
    format.suggestedXChromaOffset = VK_CHROMA_LOCATION_COSITED_EVEN;
    VkAndroidHardwareBufferPropertiesANDROID props{};
    props.sType = VK_STRUCTURE_TYPE_ANDROID_HARDWARE_BUFFER_PROPERTIES_ANDROID;
    props.pNext = &format;
    ASSERT_EQ(__vk_GetAndroidHardwareBufferPropertiesANDROID(device, b, &props), VK_SUCCESS);
    EXPECT_EQ(props.allocationSize, handleSize(AHardwareBuffer_getNativeHandle(b)));
    // 64 * 4 * 16 = 4096 bytes of pixels and 64 more, 4160 in all.
    EXPECT_EQ(props.allocationSize, 64u * 4 * 16 + 64) << "the allocator's size rules";
    // Both of the two lowest bits are set: the buffer can be imported as memory type 0 or 1.
    EXPECT_EQ(props.memoryTypeBits, 3u);
    EXPECT_EQ(format.format, VK_FORMAT_R8G8B8A8_UNORM);
    // The external format is the number the buffer was allocated with, here the default 1 of
    // newBuffer.
    EXPECT_EQ(format.externalFormat, 1u);
    EXPECT_EQ(format.formatFeatures, 0x2C081u);
    EXPECT_EQ(format.suggestedXChromaOffset, VK_CHROMA_LOCATION_MIDPOINT);
    EXPECT_EQ(format.suggestedYChromaOffset, VK_CHROMA_LOCATION_MIDPOINT);
    AHardwareBuffer_release(b);

    // CPU-only usage: the GPU cannot use it.
    b = newBuffer(0x33, 4);
    ASSERT_NE(b, nullptr);
    // props still has the format structure chained from the query above, so this call asks for the
    // format too and is refused. The same buffer passes below once the chain is cut.
    EXPECT_EQ(__vk_GetAndroidHardwareBufferPropertiesANDROID(device, b, &props),
              VK_ERROR_INVALID_EXTERNAL_HANDLE);
    // Without the format structure only the size is asked for.
    props.pNext = nullptr;
    EXPECT_EQ(__vk_GetAndroidHardwareBufferPropertiesANDROID(device, b, &props), VK_SUCCESS);
    AHardwareBuffer_release(b);
}

// Another allocator's handle (two integers, allocated exactly) is refused
// without reading past it; so are freed and truncated handles.
TEST_F(AndroidMemory, PropertiesRefuseOtherHandles) {
    // The handle the driver accepts has version 12, one fd and 90 integers. The rows go from far
    // off to nearly right: too few of both, too few integers, one integer short, and the right
    // counts with version 11.
    const struct {
        int version, numFds, numInts;
    } shapes[] = {{12, 0, 2}, {12, 1, 1}, {12, 1, 89}, {11, 1, 90}};
    for (const auto &s : shapes) {
        // Exactly the header of three ints and the values it announces: 12 + 4 * 2 = 20 bytes for
        // the first shape, 12 + 4 * 90 = 372 for the third. With nothing spare behind it, a memory
        // checker can catch a read that trusts the full layout.
        const size_t bytes = 12 + 4 * static_cast<size_t>(s.numFds + s.numInts);
        auto *h = static_cast<native_handle_t *>(std::calloc(1, bytes));
        ASSERT_NE(h, nullptr);
        h->version = s.version;
        h->numFds = s.numFds;
        h->numInts = s.numInts;
        AHardwareBuffer_Desc d{};
        d.usage = 0x100;
        AHardwareBuffer *b = tlm_ahb_wrap_handle(h, &d);
        VkAndroidHardwareBufferPropertiesANDROID props{};
        props.sType = VK_STRUCTURE_TYPE_ANDROID_HARDWARE_BUFFER_PROPERTIES_ANDROID;
        // A marker. It must survive the refused query, which shows that a failure leaves the size
        // alone.
        props.allocationSize = 77;
        EXPECT_EQ(__vk_GetAndroidHardwareBufferPropertiesANDROID(device, b, &props),
                  VK_ERROR_INVALID_EXTERNAL_HANDLE)
            << s.version << " " << s.numFds << " " << s.numInts;
        EXPECT_EQ(props.allocationSize, 77u);
        // The wrapper goes first, then the handle memory it refers to, which the test allocated
        // and frees itself.
        AHardwareBuffer_release(b);
        std::free(h);
    }
    // A freed handle of the allocator: its magic is gone.
    AHardwareBuffer *real = newBuffer(0x300);
    gralloc_talmora_handle_t copy;
    std::memcpy(&copy, AHardwareBuffer_getNativeHandle(real), sizeof copy);
    // Everything else in the copy stays as the allocator wrote it, so this field alone must cause
    // the refusal.
    copy.magic = 0;
    AHardwareBuffer *b = tlm_ahb_wrap_handle(reinterpret_cast<native_handle_t *>(&copy), nullptr);
    VkAndroidHardwareBufferPropertiesANDROID props{};
    props.sType = VK_STRUCTURE_TYPE_ANDROID_HARDWARE_BUFFER_PROPERTIES_ANDROID;
    EXPECT_EQ(__vk_GetAndroidHardwareBufferPropertiesANDROID(device, b, &props),
              VK_ERROR_INVALID_EXTERNAL_HANDLE);
    AHardwareBuffer_release(b);
    AHardwareBuffer_release(real);
}

TEST_F(AndroidMemory, BadHandlesLogAndFail) {
    AHardwareBuffer *real = newBuffer(0x300);
    ASSERT_NE(real, nullptr);
    gralloc_talmora_handle_t v11;
    std::memcpy(&v11, AHardwareBuffer_getNativeHandle(real), sizeof v11);
    // The one change to an otherwise good handle, so the messages below still show the real counts
    // and magic.
    v11.version = 11;
    AHardwareBuffer *b = tlm_ahb_wrap_handle(reinterpret_cast<native_handle_t *>(&v11), nullptr);
    // A value that is not null, so that the check below proves the failed import cleared the
    // output handle.
    VkDeviceMemory mem = reinterpret_cast<VkDeviceMemory>(uintptr_t(0x5A));
    // Reset just before the import, so that logLines returns nothing but what this call logged.
    tlm_log_reset();
    EXPECT_EQ(importBuffer(b, &mem), VK_ERROR_INVALID_EXTERNAL_HANDLE);
    EXPECT_EQ(mem, VK_NULL_HANDLE);
    char ptr[32];
    // The driver logs the address of the AHardwareBuffer, which changes from run to run, so the
    // expected text is built with the same %p format.
    std::snprintf(ptr, sizeof ptr, "%p", static_cast<void *>(b));
    // Two pairs of lines, in order: first the attempt through the record refuses the handle, then
    // the attempt through the fd looks at the same handle and refuses it again. The texts are
    // compared exactly, including the function names and the numbers in brackets.
    const std::vector<std::string> want = {
        "__ImportBoFromAHardware(3650): invalid handle: version=11, numInts=90, numFds=1, "
        "magic=3141592",
        std::string("__ImportBoFromAHardware(3653): invalid AHardwareBuffer =") + ptr,
        "__ImportMemoryFromAHardware(3588): invalid handle: version=11, numInts=90, numFds=1, "
        "magic=3141592",
        std::string("__ImportMemoryFromAHardware(3592): invalid AHardwareBuffer =") + ptr,
    };
    EXPECT_EQ(logLines(), want);
    EXPECT_EQ(tlm_ahb_ref_count(b), 1) << "no reference taken on failure";
    AHardwareBuffer_release(b);

    // A valid handle of another process whose fd is gone.
    gralloc_talmora_handle_t noFd = foreignCopy(AHardwareBuffer_getNativeHandle(real));
    noFd.fd = -1;
    b = tlm_ahb_wrap_handle(reinterpret_cast<native_handle_t *>(&noFd), nullptr);
    tlm_log_reset();
    EXPECT_EQ(importBuffer(b, &mem), VK_ERROR_INVALID_EXTERNAL_HANDLE);
    // A single line: turning away from the record because of the process id is silent, and just
    // the fd attempt complains.
    EXPECT_EQ(logLines(),
              std::vector<std::string>{"__ImportMemoryFromAHardware(3600): invalid fd=-1"});
    AHardwareBuffer_release(b);
    AHardwareBuffer_release(real);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_);
}

// A buffer object with a tile-status node: the import builds a one-level
// record that carries the object's fast-clear value, and binding the image
// moves the record from the memory to the image.
TEST_F(AndroidMemory, TileStatusMovesToTheImageAtBind) {
    // Switched on before the import, which is where the tile-status node is taken or left.
    // NoTileStatusWithoutTheChipBits clears the bit and gets no record.
    icdtest::setChipBit(&row, 535, 7, true);
    AHardwareBuffer *b = newBuffer(0x300);
    ASSERT_NE(b, nullptr);
    const auto *gh =
        reinterpret_cast<const gralloc_talmora_handle_t *>(AHardwareBuffer_getNativeHandle(b));
    __vkSurfNode tsNode{};
    drm_talmora_bo *bo = scriptTileStatusNode(gh, &tsNode);
    ASSERT_NE(bo, nullptr);
    drm_talmora_bo_tiling tiling{};
    tiling.tiling_mode = 4;
    // Eight different bytes, so that swapped halves would show. The low word 0x55667788 must land
    // in fastClearValue[0] and the high word 0x11223344 in fastClearValue[1].
    tiling.clear_value = 0x1122334455667788ull;
    ASSERT_EQ(0, drm_talmora_bo_set_tiling(bo, &tiling));

    VkImage image =
        newImage(device, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    VkMemoryDedicatedAllocateInfo dedicated{};
    dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
    // Names the image at import time, before anything is bound; the record built there has to fit
    // this image.
    dedicated.image = image;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    ASSERT_EQ(importBuffer(b, &mem, &dedicated), VK_SUCCESS);
    __vkDeviceMemory *m = reinterpret_cast<__vkDeviceMemory *>(mem);
    __vkTileStatus *ts = m->tileStatus;
    ASSERT_NE(ts, nullptr);
    // One level and one layer, so everything sits in entry 0. Its size follows from the buffer:
    // for 4160 bytes, 4160 / 256 = 16, rounded up to 256, and another 256 when the device
    // compresses its tile status, which makes 512.
    EXPECT_EQ(ts->levelCount, 1u);
    EXPECT_EQ(ts->layerCount, 1u);
    EXPECT_EQ(ts->bufferObject, bo);
    EXPECT_EQ(ts->entries[0].node.handle, tsNode.handle);
    EXPECT_EQ(ts->entries[0].fastClearValue[0], 0x55667788u);
    EXPECT_EQ(ts->entries[0].fastClearValue[1], 0x11223344u);
    // Buffer bytes / 256 rounded up to a multiple of 256.
    EXPECT_EQ(ts->entries[0].size,
              (gh->size / 256 + 255) / 256 * 256 + (dev()->compressedTileStatus ? 256u : 0u));
    // The import holds one lock on the node. The count stays at one while the record changes hands
    // and turns to -1 when the record is released.
    EXPECT_EQ(kal_gpu_testctl_vidmem_lock_count(tsNode.handle), 1);

    ASSERT_EQ(__vk_BindImageMemory(device, image, mem, 0), VK_SUCCESS);
    const __vkImage *img = reinterpret_cast<const __vkImage *>(image);
    EXPECT_EQ(img->tileStatus, ts);
    // The record is handed over, not shared. If the memory kept its pointer, both objects would
    // release the same record.
    EXPECT_EQ(m->tileStatus, nullptr);
    // Freed before the image on purpose: the lock that is still there afterwards can then belong
    // to the image alone.
    __vk_FreeMemory(device, mem, nullptr);
    EXPECT_EQ(kal_gpu_testctl_vidmem_lock_count(tsNode.handle), 1) << "the image holds it";
    __vk_DestroyImage(device, image, nullptr);
    EXPECT_EQ(kal_gpu_testctl_vidmem_lock_count(tsNode.handle), -1) << "released with the image";
    AHardwareBuffer_release(b);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_);
    EXPECT_EQ(tlm_drm_live_bos(), 0);
}

// After a clear that used the tile status of an image on an imported
// hardware buffer, the buffer object learns it: its tiling record gets the
// new fast-clear value and its timestamp advances.
TEST_F(AndroidMemory, FastClearUpdatesTheBufferObject) {
    icdtest::setChipBit(&row, 535, 7, true);
    AHardwareBuffer *b = newBuffer(0x300);
    ASSERT_NE(b, nullptr);
    const auto *gh =
        reinterpret_cast<const gralloc_talmora_handle_t *>(AHardwareBuffer_getNativeHandle(b));
    __vkSurfNode tsNode{};
    drm_talmora_bo *bo = scriptTileStatusNode(gh, &tsNode);
    ASSERT_NE(bo, nullptr);
    // The clear value starts at zero, so the value published below cannot have been there already.
    drm_talmora_bo_tiling before{};
    before.tiling_mode = 4;
    ASSERT_EQ(0, drm_talmora_bo_set_tiling(bo, &before));
    VkImage image =
        newImage(device, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    VkMemoryDedicatedAllocateInfo dedicated{};
    dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
    dedicated.image = image;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    ASSERT_EQ(importBuffer(b, &mem, &dedicated), VK_SUCCESS);
    ASSERT_EQ(__vk_BindImageMemory(device, image, mem, 0), VK_SUCCESS);
    __vkImage *img = reinterpret_cast<__vkImage *>(image);
    ASSERT_NE(img->tileStatus, nullptr);
    // The entry needs a GPU address, as a sign that the tile status is really in place, before the
    // test plays a clear on it.
    ASSERT_NE(img->tileStatus->entries[0].gpuAddress, 0u);

    // What a fast clear to opaque red leaves in the first entry.
    img->tileStatus->entries[0].fastClearValue[0] = 0xFF0000FFu;
    img->tileStatus->entries[0].fastClearValue[1] = 0xFF0000FFu;
    const int stamps = tlm_drm_timestamp_count();
    // Called directly in place of recording and running a clear; the two values written above are
    // the state it picks up.
    varno5_publishClearedTileStatus(img);
    // Exactly one step, so the buffer object is told once per clear.
    EXPECT_EQ(tlm_drm_timestamp_count(), stamps + 1);
    drm_talmora_bo_tiling tiling{};
    ASSERT_EQ(0, drm_talmora_bo_get_tiling(bo, &tiling));
    EXPECT_EQ(tiling.clear_value, 0xFF0000FFFF0000FFull);
    EXPECT_EQ(tiling.tiling_mode, img->tilingMode);
    __vk_DestroyImage(device, image, nullptr);
    __vk_FreeMemory(device, mem, nullptr);
    AHardwareBuffer_release(b);
}

// An optimal image bound to a buffer the allocator laid out linear is laid
// out again, linear with 16 x 4 alignment: its rows are the buffer's rows,
// so a pattern written through the allocator's lock reads back through the
// image's subresource layout. A linear image keeps its layout; freeing
// leaves the references as they were.
TEST_F(AndroidMemory, OptimalImageOnLinearBufferIsLaidOutLinear) {
    AHardwareBuffer *b = newBuffer(0x300); // the allocator lays it out linear
    ASSERT_NE(b, nullptr);
    AHardwareBuffer_Desc d{};
    AHardwareBuffer_describe(b, &d);
    const native_handle_t *h = AHardwareBuffer_getNativeHandle(b);
    // The stride counts pixels, so it is multiplied by four for bytes. Whole rows are written, any
    // padding at their end included.
    writeThroughAllocator(h, size_t(d.stride) * 4 * kH);
    // Both rounds use the same buffer, so the first must give back all it took before the second
    // imports it again.
    for (VkImageTiling tiling : {VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_TILING_LINEAR}) {
        SCOPED_TRACE(tiling);
        VkImage image = newImage(device, VK_IMAGE_USAGE_SAMPLED_BIT, tiling);
        const __vkImage *img = reinterpret_cast<const __vkImage *>(image);
        VkMemoryDedicatedAllocateInfo dedicated{};
        dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
        dedicated.image = image;
        VkDeviceMemory mem = VK_NULL_HANDLE;
        ASSERT_EQ(importBuffer(b, &mem, &dedicated), VK_SUCCESS);
        // Checked before the bind: with dedicated info the image is already laid out anew during
        // the import. For the linear round the same values must hold with nothing changed.
        EXPECT_EQ(img->createInfo.tiling, VK_IMAGE_TILING_LINEAR);
        EXPECT_EQ(img->tilingMode, __VK_TILING_LINEAR);
        EXPECT_EQ(img->tilingSubMode, 1u);
        // Rounded up to a multiple of 16, (64 + 15) / 16 * 16 = 64; the height below becomes (16 +
        // 3) / 4 * 4 = 16. The shared size is already aligned, so neither value grows.
        EXPECT_EQ(img->levels[0].alignedWidth, (kW + 15u) / 16u * 16u);
        EXPECT_EQ(img->levels[0].alignedHeight, (kH + 3u) / 4u * 4u);
        ASSERT_EQ(__vk_BindImageMemory(device, image, mem, 0), VK_SUCCESS);
        const VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        VkSubresourceLayout layout{};
        __vk_GetImageSubresourceLayout(device, image, &sub, &layout);
        // An ASSERT, because the loop below uses the pitch to index the mapped memory and must not
        // run with a wrong one.
        ASSERT_EQ(layout.rowPitch, VkDeviceSize(d.stride) * 4) << "the buffer's rows";
        void *p = nullptr;
        ASSERT_EQ(__vk_MapMemory(device, mem, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
        size_t same = 0;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW * 4; ++x) {
                // The position follows the image's layout while the expected byte follows the
                // buffer's stride. With a stride of 64 pixels, row 1 starts at pattern index 256,
                // and the two agree just when the rows coincide.
                const size_t at = layout.offset + y * layout.rowPitch + x;
                same += static_cast<uint8_t *>(p)[at] == pattern(y * size_t(d.stride) * 4 + x);
            }
        EXPECT_EQ(same, size_t(kW) * 4 * kH);
        __vk_UnmapMemory(device, mem);
        __vk_DestroyImage(device, image, nullptr);
        __vk_FreeMemory(device, mem, nullptr);
        // Checked inside the loop, so a reference or node left behind is charged to the tiling
        // that caused it.
        EXPECT_EQ(tlm_ahb_ref_count(b), 1);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_);
    }
    AHardwareBuffer_release(b);
}

// The re-layout's choices: tiling mode 2 keeps 64 x 64 alignment with
// sub-mode 0; linear 16 x 4 with sub-mode 1; an image without a level
// table is refused.
TEST_F(AndroidMemory, RelayoutModes) {
    // No memory is bound in this test. The re-layout works on the image's own level table and can
    // be called several times on the same image.
    VkImage image = newImage(device, VK_IMAGE_USAGE_SAMPLED_BIT);
    __vkImage *img = reinterpret_cast<__vkImage *>(image);
    ASSERT_EQ(__AdjustAlignForAHardware(dev(), img, 0, 2), 0);
    EXPECT_EQ(img->createInfo.tiling, VK_IMAGE_TILING_OPTIMAL);
    EXPECT_EQ(img->tilingMode, 2u);
    EXPECT_EQ(img->tilingSubMode, 0u);
    EXPECT_EQ(img->levels[0].alignedWidth % 64, 0u);
    // The image is 16 rows high, so a multiple of 64 can only be reached by rounding up, to at
    // least 64.
    EXPECT_EQ(img->levels[0].alignedHeight % 64, 0u);
    // The image must ask for at least the aligned rows of its level; without this, a re-layout
    // could enlarge the level and leave the old, smaller memory size.
    EXPECT_GE(img->memorySize, img->levels[0].rowPitch * img->levels[0].alignedHeight);
    ASSERT_EQ(__AdjustAlignForAHardware(dev(), img, 1, 0), 0);
    EXPECT_EQ(img->tilingMode, 1u);
    EXPECT_EQ(img->tilingSubMode, 1u);
    // 64 aligned pixels of four bytes give a pitch of 256 bytes.
    EXPECT_EQ(img->levels[0].rowPitch, (kW + 15u) / 16u * 16u * 4u);
    // The table is taken away for one call and put back before the image is destroyed, so the
    // image is destroyed with its own table in place.
    __vkImageLevel *levels = img->levels;
    img->levels = nullptr;
    EXPECT_EQ(__AdjustAlignForAHardware(dev(), img, 1, 0), -1);
    img->levels = levels;
    __vk_DestroyImage(device, image, nullptr);
}

// Without the chip's tile-status bits the node is not taken.
TEST_F(AndroidMemory, NoTileStatusWithoutTheChipBits) {
    // Both bits are cleared here, while the tests that want a tile status set just the first one.
    icdtest::setChipBit(&row, 535, 7, false);
    icdtest::setChipBit(&row, 537, 7, false);
    AHardwareBuffer *b = newBuffer(0x300);
    ASSERT_NE(b, nullptr);
    const auto *gh =
        reinterpret_cast<const gralloc_talmora_handle_t *>(AHardwareBuffer_getNativeHandle(b));
    __vkSurfNode tsNode{};
    drm_talmora_bo *bo = scriptTileStatusNode(gh, &tsNode);
    ASSERT_NE(bo, nullptr);
    VkDeviceMemory mem = VK_NULL_HANDLE;
    // A missing tile status is no error: the import succeeds and the memory simply has no record.
    ASSERT_EQ(importBuffer(b, &mem), VK_SUCCESS);
    EXPECT_EQ(reinterpret_cast<__vkDeviceMemory *>(mem)->tileStatus, nullptr);
    // The import never took the tile-status node, so freeing the memory does not release it. The
    // test destroys it next, or the count at the end would be off.
    __vk_FreeMemory(device, mem, nullptr);
    (void)__vki_DestroySurfNode(dev(), &tsNode);
    AHardwareBuffer_release(b);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_);
}

// A native buffer with the allocator's record and a tile-status node: the
// image takes the node's record and the buffer object receives the tiling
// record (mode, tile-status mode, compression, fast-clear value).
TEST_F(AndroidMemory, NativeBufferBindWritesTheTilingRecord) {
    icdtest::setChipBit(&row, 535, 7, true);
    AHardwareBuffer *b = newBuffer(0x300);
    ASSERT_NE(b, nullptr);
    const native_handle_t *h = AHardwareBuffer_getNativeHandle(b);
    __vkSurfNode tsNode{};
    drm_talmora_bo *bo =
        scriptTileStatusNode(reinterpret_cast<const gralloc_talmora_handle_t *>(h), &tsNode);
    ASSERT_NE(bo, nullptr);
    // Something else in the record first, so that the bind's write shows.
    drm_talmora_bo_tiling before{};
    // The values 9 and all ones differ from every result accepted below, so each field that
    // matches was written by the bind.
    before.tiling_mode = 9;
    before.ts_mode = 9;
    before.compression = 9;
    before.clear_value = ~0ull;
    ASSERT_EQ(0, drm_talmora_bo_set_tiling(bo, &before));
    VkImage image = newImage(device, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    __vkImage *img = reinterpret_cast<__vkImage *>(image);
    // Takes the native handle itself, without an AHardwareBuffer import or a memory handle from
    // the test. The bind creates the memory and marks the image as its owner.
    ASSERT_EQ(__BindAndroidNativeBufferMemory(dev(), h, 0x300, nullptr, img), VK_SUCCESS);
    ASSERT_NE(img->memory, nullptr);
    EXPECT_EQ(img->ownsMemory, 1u);
    ASSERT_NE(img->tileStatus, nullptr);
    EXPECT_EQ(img->tileStatus->entries[0].node.handle, tsNode.handle);
    drm_talmora_bo_tiling got{};
    ASSERT_EQ(0, drm_talmora_bo_get_tiling(bo, &got));
    // Tiling modes 1, 2 and 4 go into the record as they are; any other is written as 0. The
    // compression below follows the same rule with options 1 and 2.
    EXPECT_EQ(got.tiling_mode, img->tilingMode == 1 || img->tilingMode == 2 || img->tilingMode == 4
                                   ? img->tilingMode
                                   : 0u);
    // Mode 3 stands for a compressed tile status and 2 for one that is not.
    EXPECT_EQ(got.ts_mode, img->tileStatus->compressed ? 3u : 2u);
    EXPECT_EQ(got.compression, img->compressionOption == 1 || img->compressionOption == 2
                                   ? img->compressionOption
                                   : 0u);
    EXPECT_EQ(got.clear_value, 0u) << "a new record's fast-clear value";
    EXPECT_EQ(got.reserved, 0u);
    // There is no memory to free separately: the image owns it, and the counts below show that it
    // went too, along with the tile-status node.
    __vk_DestroyImage(device, image, nullptr);
    AHardwareBuffer_release(b);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_);
    EXPECT_EQ(tlm_drm_live_bos(), 0);
}

// A native buffer the display reads (usage 0x1000) or a video encoder
// (0x2000) gets the image's tile status through an fd of its own (the node
// exported); other buffers get none. The image closes it when destroyed.
TEST_F(AndroidMemory, DisplayedNativeBufferExportsTheTileStatus) {
    icdtest::setChipBit(&row, 535, 7, true);
    // The usage is handed to the bind alone; the buffer itself is allocated with 0x300 in each
    // round. The second and third values add 0x1000 or 0x2000 to the first, so the extra bit alone
    // makes the difference.
    for (uint64_t usage : {uint64_t{0x300}, uint64_t{0x1300}, uint64_t{0x2300}}) {
        SCOPED_TRACE(usage);
        AHardwareBuffer *b = newBuffer(0x300);
        ASSERT_NE(b, nullptr);
        const native_handle_t *h = AHardwareBuffer_getNativeHandle(b);
        __vkSurfNode tsNode{};
        ASSERT_NE(
            scriptTileStatusNode(reinterpret_cast<const gralloc_talmora_handle_t *>(h), &tsNode),
            nullptr);
        VkImage image = newImage(device, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        __vkImage *img = reinterpret_cast<__vkImage *>(image);
        ASSERT_EQ(__BindAndroidNativeBufferMemory(dev(), h, usage, nullptr, img), VK_SUCCESS);
        ASSERT_NE(img->tileStatus, nullptr);
        // Kept in a local, because img must not be read after the image is destroyed and the
        // number is needed for the last check.
        const int fd = img->fd;
        if (usage == 0x300) {
            EXPECT_EQ(fd, -1);
        } else {
            ASSERT_GE(fd, 0);
            EXPECT_NE(fcntl(fd, F_GETFD), -1) << "an open descriptor";
        }
        __vk_DestroyImage(device, image, nullptr);
        if (fd >= 0) {
            // The failing F_GETFD shows that the number no longer names an open descriptor.
            EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed with the image";
        }
        AHardwareBuffer_release(b);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_);
    }
}

// Without a usable record (another process's handle) the native buffer
// binds through its fd; without an fd the bind fails instead of leaving the
// image unbound.
TEST_F(AndroidMemory, NativeBufferWithoutRecordBindsThroughFdOrFails) {
    AHardwareBuffer *b = newBuffer(0x33 | 0x100);
    ASSERT_NE(b, nullptr);
    const size_t bytes = kW * 4 * kH;
    writeThroughAllocator(AHardwareBuffer_getNativeHandle(b), bytes);
    // Kept in a local and changed step by step below: first usable through its fd, then without
    // one, then with a wrong version.
    gralloc_talmora_handle_t foreign = foreignCopy(AHardwareBuffer_getNativeHandle(b));
    VkImage image = newImage(device, VK_IMAGE_USAGE_SAMPLED_BIT);
    __vkImage *img = reinterpret_cast<__vkImage *>(image);
    ASSERT_EQ(__BindAndroidNativeBufferMemory(dev(), reinterpret_cast<native_handle_t *>(&foreign),
                                              0x33, nullptr, img),
              VK_SUCCESS);
    ASSERT_NE(img->memory, nullptr);
    EXPECT_GE(img->memory->externalFd, 0);
    // The memory was made inside the bind, so the test reaches it through the image and turns the
    // object pointer back into a handle to map it.
    EXPECT_EQ(matchingThroughVulkan(reinterpret_cast<VkDeviceMemory>(img->memory), bytes), bytes);
    __vk_DestroyImage(device, image, nullptr);

    // Now neither way is open: the process id rules out the record and there is no fd to import.
    foreign.fd = -1;
    image = newImage(device, VK_IMAGE_USAGE_SAMPLED_BIT);
    img = reinterpret_cast<__vkImage *>(image);
    EXPECT_EQ(__BindAndroidNativeBufferMemory(dev(), reinterpret_cast<native_handle_t *>(&foreign),
                                              0x33, nullptr, img),
              VK_ERROR_INVALID_EXTERNAL_HANDLE);
    // The image is left without memory, which lets the same image be used for the next failing
    // call.
    EXPECT_EQ(img->memory, nullptr);
    // Drops whatever the failed bind above logged, so the comparison sees the next call alone.
    tlm_log_reset();
    // The fd is still -1, yet the expected lines speak just of the handle: its shape is checked
    // before its fd.
    foreign.version = 11;
    EXPECT_EQ(__BindAndroidNativeBufferMemory(dev(), reinterpret_cast<native_handle_t *>(&foreign),
                                              0x33, nullptr, img),
              VK_ERROR_INVALID_EXTERNAL_HANDLE);
    char ptr[32];
    // Here the logged address is that of the native handle, since this path never sees an
    // AHardwareBuffer.
    std::snprintf(ptr, sizeof ptr, "%p", static_cast<void *>(&foreign));
    const std::vector<std::string> want = {
        "__BindAndroidNativeBufferMemory(2922): invalid handle: version=11, numInts=90, "
        "numFds=1, magic=3141592",
        std::string("__BindAndroidNativeBufferMemory(2926): invalid buffer=") + ptr};
    EXPECT_EQ(logLines(), want);
    // An image whose bind failed must still be destroyed cleanly, with no memory to give back; the
    // counts below cover this case as well.
    __vk_DestroyImage(device, image, nullptr);
    AHardwareBuffer_release(b);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_);
    EXPECT_EQ(tlm_drm_live_bos(), 0);
}

} // namespace
