// Opens the Khronos loader over this driver's manifest and lavapipe's, makes
// one Vulkan 1.3 instance and hands each driver's first physical device to
// the benchmark's set-up: the shared start of the benchmarks that run the
// same work on both drivers in one process.
#ifndef ICDCORE_BENCH_SIDE_BY_SIDE_LOADER_H
#define ICDCORE_BENCH_SIDE_BY_SIDE_LOADER_H

#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace icdbench {

/* The loader, its instance and each driver's part of a benchmark (Driver:
 * the benchmark's own record, with at least {failure, physical}). */
template <typename Driver> struct SideBySide {
    void *library = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    Driver ours;
    Driver lavapipe;
};

/* Loader: a SideBySide; setUp(loader, physicalDevice, driver) fills a
 * driver or sets its failure. */
template <typename Loader, typename SetUp> Loader openSideBySide(SetUp setUp) {
    Loader l;
    const std::string files = std::string(ICDCORE_MANIFEST) + ":" + LAVAPIPE_MANIFEST;
    setenv("VK_DRIVER_FILES", files.c_str(), 1);
    setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1);
    l.library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (l.library == nullptr) {
        l.ours.failure = l.lavapipe.failure = "no Vulkan loader";
        return l;
    }
    l.gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(l.library, "vkGetInstanceProcAddr"));
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ci.pApplicationInfo = &app;
    auto create =
        reinterpret_cast<PFN_vkCreateInstance>(l.gipa(VK_NULL_HANDLE, "vkCreateInstance"));
    l.ours.failure = l.lavapipe.failure = "no device of this driver";
    if (create(&ci, nullptr, &l.instance) != VK_SUCCESS)
        return l;
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        l.gipa(l.instance, "vkEnumeratePhysicalDevices"));
    auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
        l.gipa(l.instance, "vkGetPhysicalDeviceProperties"));
    uint32_t n = 0;
    enumerate(l.instance, &n, nullptr);
    std::vector<VkPhysicalDevice> pds(n);
    enumerate(l.instance, &n, pds.data());
    for (VkPhysicalDevice pd : pds) {
        VkPhysicalDeviceProperties p{};
        properties(pd, &p);
        auto &d = std::strstr(p.deviceName, "llvmpipe") != nullptr ? l.lavapipe : l.ours;
        if (d.physical != VK_NULL_HANDLE)
            continue;
        d.failure.clear();
        setUp(l, pd, d);
    }
    return l;
}

} // namespace icdbench

#endif
