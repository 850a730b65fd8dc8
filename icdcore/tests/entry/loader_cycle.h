// One create/enumerate/query/destroy cycle of an application of the real
// Vulkan loader, which loads this build's driver through its manifest
// (VK_DRIVER_FILES) and unloads it with the instance.
#ifndef LOADER_CYCLE_H
#define LOADER_CYCLE_H

#include <dlfcn.h>

#include <cstring>

#include <vulkan/vulkan.h>

namespace loadertest {

// The loader, opened once for the test program.
inline PFN_vkGetInstanceProcAddr loaderEntry() {
    static void *loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    return loader == nullptr ? nullptr
                             : reinterpret_cast<PFN_vkGetInstanceProcAddr>(
                                   dlsym(loader, "vkGetInstanceProcAddr"));
}

// Returns false when any step fails or answers wrongly. The application name
// chooses the answers: "PhotonRacer" has its own R16 format records, every
// other application the defaults; each instance must keep its own.
inline bool cycle(PFN_vkGetInstanceProcAddr gipa, const char *applicationName) {
    auto create = reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = applicationName;
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ci.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (create == nullptr || create(&ci, nullptr, &instance) != VK_SUCCESS)
        return false;
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        gipa(instance, "vkEnumeratePhysicalDevices"));
    auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
        gipa(instance, "vkGetPhysicalDeviceProperties"));
    auto formats = reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties>(
        gipa(instance, "vkGetPhysicalDeviceFormatProperties"));
    auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(gipa(instance, "vkDestroyInstance"));
    uint32_t n = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    bool ok = enumerate(instance, &n, &pd) == VK_SUCCESS && n == 1;
    if (ok) {
        VkPhysicalDeviceProperties p{};
        properties(pd, &p);
        ok = p.apiVersion == VK_MAKE_API_VERSION(0, 1, 3, 0);
        VkFormatProperties r16{};
        formats(pd, VK_FORMAT_R16_UNORM, &r16);
        const bool photon =
            applicationName != nullptr && std::strcmp(applicationName, "PhotonRacer") == 0;
        ok = ok && (r16.optimalTilingFeatures == 0xCC87u) == photon;
    }
    destroy(instance, nullptr);
    return ok;
}

} // namespace loadertest

#endif
