// Fixture of the video-memory tests: a real device on the stand-in GPU (so
// requests carry its kernel context), a private copy of its 3D chip row that
// tests may change, and readers of the logged requests.
#ifndef VK_MEM_TEST_UTIL_H
#define VK_MEM_TEST_UTIL_H

#include <cstring>
#include <vector>

#include "icd_test_util.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"

namespace icdtest {

// One logged request with its input bytes.
struct Logged {
    kal_gpu_request info{};
    std::vector<unsigned char> in;
    uint32_t u32(size_t off) const {
        uint32_t v = 0;
        if (off + 4 <= in.size())
            std::memcpy(&v, &in[off], 4);
        return v;
    }
    uint64_t u64(size_t off) const {
        uint64_t v = 0;
        if (off + 8 <= in.size())
            std::memcpy(&v, &in[off], 8);
        return v;
    }
};

inline std::vector<Logged> requestsSince(size_t first) {
    std::vector<Logged> out;
    for (size_t i = first; i < kal_gpu_testctl_request_count(); ++i) {
        Logged l;
        kal_gpu_testctl_request(i, &l.info);
        l.in.resize(static_cast<size_t>(kal_gpu_testctl_request_bytes(i, nullptr, 0)));
        kal_gpu_testctl_request_bytes(i, l.in.data(), l.in.size());
        out.push_back(std::move(l));
    }
    return out;
}

inline void setChipBit(qxsCHIP_FEATURE_RECORD *row, unsigned byte, unsigned bit, bool on) {
    const unsigned index = QX_CHIP_BIT_B(byte, bit);
    uint32_t &w = row->flags[index / 32];
    w = on ? (w | (1u << (index % 32))) : (w & ~(1u << (index % 32)));
}

class MemoryDeviceTest : public StandInTest {
  public:
    CountingAllocator alloc;
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    qxsCHIP_FEATURE_RECORD row{};

    // Runs before the instance exists: stand-in settings that physical-device
    // set-up reads.
    virtual void configure() {}

    void SetUp() override {
        StandInTest::SetUp();
        configure();
        instance = createInstance();
        uint32_t n = 1;
        VkPhysicalDevice pd = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, &pd), VK_SUCCESS);
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ASSERT_EQ(__vki_CreateDeviceRecord(pd, &ci, &alloc.callbacks, &device), VK_SUCCESS);
        row = *dev()->row3d;
        dev()->row3d = &row;
    }
    void TearDown() override {
        if (device != VK_NULL_HANDLE)
            __vk_DestroyDevice(device, nullptr);
        if (instance != VK_NULL_HANDLE)
            __vk_DestroyInstance(instance, nullptr);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
        EXPECT_EQ(kal_gpu_testctl_live_contexts(), 0);
        EXPECT_EQ(alloc.live, 0);
    }
    __vkDevice *dev() { return reinterpret_cast<__vkDevice *>(device); }
};

} // namespace icdtest

#endif
