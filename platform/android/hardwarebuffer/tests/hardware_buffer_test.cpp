// Hardware-buffer stand-in: buffers come from the real allocator module,
// reference counts free them at zero, and bytes written through the
// module's lock are the buffer's bytes.
#include <gtest/gtest.h>

#include <android/hardware_buffer.h>
#include <cutils/properties.h>
#include <drm_talmora_testctl.h>
#include <hardware/gralloc.h>
#include <tlm_hardwarebuffer_testctl.h>
#include <tlm_property_testctl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Checks the buffer functions against the allocator module, using the live-buffer and live-bo
// counters to prove that nothing is left behind. The fixture resets the property and drm state and
// points the device property at a fresh temporary file before each test. The tests cover the
// reference-count life cycle, refused and injected failures, CPU access through the module's lock,
// and wrapped handles. Each test must release what it allocates, since the live-buffer count spans
// the whole process and the fixture does not reset it.
class HardwareBuffer : public ::testing::Test {
  protected:
    void SetUp() override {
        tlm_property_reset();
        tlm_drm_reset();
        // mkstemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ahb-node-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // Only the path is needed from here on; the file itself stays until TearDown unlinks it.
        close(fd);
        node_ = tmpl;
        ASSERT_EQ(0, property_set("vendor.gralloc.drm.device", node_.c_str()));
    }
    void TearDown() override { unlink(node_.c_str()); }
    std::string node_;
};

AHardwareBuffer_Desc Desc(uint32_t w, uint32_t h, uint32_t format, uint64_t usage) {
    AHardwareBuffer_Desc d{};
    d.width = w;
    d.height = h;
    d.layers = 1;
    d.format = format;
    d.usage = usage;
    return d;
}

TEST_F(HardwareBuffer, AllocateDescribeAndReleaseAtZero) {
    const AHardwareBuffer_Desc d = Desc(100, 50, 1, 0x3);
    AHardwareBuffer *b = nullptr;
    ASSERT_EQ(0, AHardwareBuffer_allocate(&d, &b));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(tlm_ahb_live_buffers(), 1);
    EXPECT_EQ(tlm_drm_live_bos(), 1);
    AHardwareBuffer_Desc out;
    // Filling with a non-zero pattern first shows that describe really writes the fields,
    // including the zero rfu0 and rfu1.
    std::memset(&out, 0xA5, sizeof out);
    AHardwareBuffer_describe(b, &out);
    EXPECT_EQ(out.width, 100u);
    EXPECT_EQ(out.height, 50u);
    EXPECT_EQ(out.layers, 1u);
    EXPECT_EQ(out.format, 1u);
    EXPECT_EQ(out.usage, 0x3u);
    // 100 rounds up to 7 * 16 = 112.
    EXPECT_EQ(out.stride, 112u); // the allocator's 16-pixel width alignment
    EXPECT_EQ(out.rfu0, 0u);
    EXPECT_EQ(out.rfu1, 0u);
    // The native handle is the allocator's: version 12, magic, size word.
    const native_handle_t *h = AHardwareBuffer_getNativeHandle(b);
    ASSERT_NE(h, nullptr);
    const auto *words = reinterpret_cast<const int32_t *>(h);
    EXPECT_EQ(words[0], 12);
    EXPECT_EQ(static_cast<uint32_t>(words[8]), 0x3141592u);
    uint64_t size = 0;
    std::memcpy(&size, reinterpret_cast<const char *>(h) + 144, sizeof size);
    // 448 is the 112-pixel stride times 4 bytes per pixel, and 52 is the height of 50 rounded up
    // by the allocator. With the 64 extra bytes the total is 23360.
    EXPECT_EQ(size, 448u * 52u + 64u);

    AHardwareBuffer_acquire(b);
    EXPECT_EQ(tlm_ahb_ref_count(b), 2);
    // The count goes from 2 to 1 here, so both live totals must stay at 1 until the second
    // release.
    AHardwareBuffer_release(b);
    EXPECT_EQ(tlm_ahb_live_buffers(), 1);
    EXPECT_EQ(tlm_drm_live_bos(), 1);
    AHardwareBuffer_release(b);
    EXPECT_EQ(tlm_ahb_live_buffers(), 0);
    EXPECT_EQ(tlm_drm_live_bos(), 0);
}

TEST_F(HardwareBuffer, BadDescriptionsAndInjectedFailure) {
    // Starts as a non-null dummy so the first null check proves that a failed allocate clears the
    // output pointer.
    AHardwareBuffer *b = reinterpret_cast<AHardwareBuffer *>(0x1);
    const AHardwareBuffer_Desc bad[] = {
        Desc(0, 4, 1, 0x100), Desc(4, 0, 1, 0x100), Desc(4, 4, 1, 0x100000000ull),
        Desc(4, 4, 34, 0x100), // implementation-defined: the allocator refuses it
    };
    // The first three descriptions are refused before the device is used, while the fourth passes
    // those checks and fails in the allocator. That is why the loop expects any non-zero result
    // and not one fixed code.
    for (const AHardwareBuffer_Desc &d : bad) {
        EXPECT_NE(0, AHardwareBuffer_allocate(&d, &b));
        EXPECT_EQ(b, nullptr);
    }
    AHardwareBuffer_Desc layered = Desc(4, 4, 1, 0x100);
    layered.layers = 2;
    EXPECT_EQ(-22, AHardwareBuffer_allocate(&layered, &b));
    EXPECT_EQ(-22, AHardwareBuffer_allocate(nullptr, &b));
    const AHardwareBuffer_Desc ok = Desc(4, 4, 1, 0x100);
    // An nth of 1 hits the very next valid call and then clears itself, so the same description
    // succeeds right after.
    tlm_ahb_fail_allocate_nth(1, -12);
    EXPECT_EQ(-12, AHardwareBuffer_allocate(&ok, &b));
    ASSERT_EQ(0, AHardwareBuffer_allocate(&ok, &b));
    AHardwareBuffer_release(b);
    EXPECT_EQ(tlm_ahb_live_buffers(), 0);
    EXPECT_EQ(tlm_drm_live_bos(), 0);
    // NULL is ignored by every call.
    AHardwareBuffer_acquire(nullptr);
    AHardwareBuffer_release(nullptr);
    EXPECT_EQ(AHardwareBuffer_getNativeHandle(nullptr), nullptr);
}

TEST_F(HardwareBuffer, LockedBytesAreTheBuffers) {
    // Usage 0x33 combines the 0x3 read and 0x30 write bits that the two locks below ask for
    // separately.
    const AHardwareBuffer_Desc d = Desc(16, 4, 1, 0x33);
    AHardwareBuffer *b = nullptr;
    ASSERT_EQ(0, AHardwareBuffer_allocate(&d, &b));
    const auto *module = static_cast<const gralloc_module_t *>(tlm_ahb_gralloc_module());
    ASSERT_NE(module, nullptr);
    const native_handle_t *h = AHardwareBuffer_getNativeHandle(b);
    void *p = nullptr;
    ASSERT_EQ(0, module->lock(module, h, 0x30, 0, 0, 16, 4, &p));
    ASSERT_NE(p, nullptr);
    // 16 * 4 pixels at 4 bytes each give 256 bytes; a width of 16 already meets the alignment, so
    // rows have no padding. As 7 is odd, i * 7 + 1 takes each byte value once, for example 37
    // gives 260, stored as 4.
    for (int i = 0; i < 256; ++i)
        static_cast<uint8_t *>(p)[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(0, module->unlock(module, h));
    // A second lock for reading sees the bytes the first one wrote.
    void *q = nullptr;
    ASSERT_EQ(0, module->lock(module, h, 0x3, 0, 0, 16, 4, &q));
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(static_cast<uint8_t *>(q)[i], static_cast<uint8_t>(i * 7 + 1)) << i;
    ASSERT_EQ(0, module->unlock(module, h));
    AHardwareBuffer_release(b);
    EXPECT_EQ(tlm_drm_live_bos(), 0);
}

TEST_F(HardwareBuffer, WrappedHandleFreesOnlyTheWrapper) {
    // The handle lives on the stack, so passing it to the allocator's free would be an error; it
    // must also outlive the wrapper, which stores only its address.
    native_handle_t h{};
    h.version = 12;
    AHardwareBuffer_Desc d = Desc(8, 8, 1, 0x300);
    AHardwareBuffer *b = tlm_ahb_wrap_handle(&h, &d);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(AHardwareBuffer_getNativeHandle(b), &h);
    EXPECT_EQ(tlm_ahb_live_buffers(), 1);
    AHardwareBuffer_release(b);
    EXPECT_EQ(tlm_ahb_live_buffers(), 0);
    EXPECT_EQ(h.version, 12);
}

} // namespace
