// Instances created, enumerated, queried and destroyed by eight threads at
// once through the driver's exported entries (no loader): the set-up, the
// instance list, the dispatch table and the compiler's initialisation are
// shared by all of them. Run under ThreadSanitizer by `make test-tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kal_gpu_testctl.h"
#include "kal_testctl.h"
#include "vk_instance.h"

extern "C" {
VKAPI_ATTR VkResult VKAPI_CALL vkCreateInstance(const VkInstanceCreateInfo *,
                                                const VkAllocationCallbacks *, VkInstance *);
}

namespace {

constexpr int kThreads = 8;
constexpr int kCycles = 500;

struct Failures {
    std::atomic<int> count{0};
    void operator+=(bool failed) {
        if (failed)
            ++count;
    }
};

// One thread's cycles: its own instance each time, with the application name
// choosing its own answers.
void cycles(int thread, Failures *failures) {
    const char *names[] = {"PhotonRacer", "RetroPlay", "plain", nullptr};
    for (int i = 0; i < kCycles; ++i) {
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = names[(thread + i) % 4];
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ci.pApplicationInfo = &app;
        VkInstance instance = VK_NULL_HANDLE;
        if (vkCreateInstance(&ci, nullptr, &instance) != VK_SUCCESS) {
            *failures += true;
            continue;
        }
        auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
            vkGetInstanceProcAddr(instance, "vkGetInstanceProcAddr"));
        auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
            gipa(instance, "vkEnumeratePhysicalDevices"));
        auto formats = reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties>(
            gipa(instance, "vkGetPhysicalDeviceFormatProperties"));
        auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(gipa(instance, "vkDestroyInstance"));
        uint32_t n = 0;
        *failures += enumerate(instance, &n, nullptr) != VK_SUCCESS || n != 1;
        VkPhysicalDevice pd = VK_NULL_HANDLE;
        *failures += enumerate(instance, &n, &pd) != VK_SUCCESS || pd == VK_NULL_HANDLE;
        if (pd != VK_NULL_HANDLE) {
            // Application 117 has its own R16 records; the others the defaults.
            VkFormatProperties p{};
            formats(pd, VK_FORMAT_R16_UNORM, &p);
            const bool photon = app.pApplicationName != nullptr &&
                                std::string(app.pApplicationName) == "PhotonRacer";
            *failures += (p.optimalTilingFeatures == 0xCC87u) != photon;
        }
        destroy(instance, nullptr);
    }
}

TEST(Threads, EightThreadsCreateEnumerateAndDestroyTheirOwnInstances) {
    kal_testctl_reset();
    kal_gpu_testctl_reset();
    kal_testctl_capture_print(1);
    Failures failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(cycles, t, &failures);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.count.load(), 0);
    EXPECT_EQ(__vkInstanceList, nullptr);
    EXPECT_EQ(__vkGlobalMutex, nullptr) << "the last instance took the global mutex with it";
    EXPECT_EQ(kal_gpu_testctl_live_mutexes(), 0);
}

} // namespace
