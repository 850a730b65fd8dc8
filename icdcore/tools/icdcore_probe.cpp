// Probe of the Vulkan core on the stand-in GPU: creates an instance,
// enumerates its physical devices and prints what the driver derived from
// the chip row (name, identity, key features and limits).
#include <cstdio>

#include "vk_instance.h"

int main() {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "icdcore-probe";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ci.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    // The driver's own entry points are called directly, so the handles that come back are the
    // driver's own and can be read as its structs further down.
    VkResult r = __vk_CreateInstance(&ci, nullptr, &instance);
    if (r != VK_SUCCESS) {
        std::printf("vkCreateInstance failed: %d\n", r);
        return 1;
    }
    // The count goes in as the capacity of the array and comes back as the number of handles
    // written. VK_INCOMPLETE means more than two devices exist; the two written are still valid,
    // so it is not treated as a failure.
    uint32_t count = 2;
    VkPhysicalDevice devices[2] = {};
    r = __vk_EnumeratePhysicalDevices(instance, &count, devices);
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
        std::printf("vkEnumeratePhysicalDevices failed: %d (the chip cannot run Vulkan)\n", r);
        __vk_DestroyInstance(instance, nullptr);
        return 1;
    }
    // Enumeration may succeed and still report zero devices, which needs its own exit because the
    // loop below would print nothing and return 0.
    if (count == 0) {
        std::printf("no physical device (the chip cannot run Vulkan)\n");
        __vk_DestroyInstance(instance, nullptr);
        return 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The handle is the address of the driver's device struct, so the cast reaches internal
        // fields such as the chip rows, which no Vulkan query returns.
        const __vkPhysicalDevice *pd = reinterpret_cast<const __vkPhysicalDevice *>(devices[i]);
        const VkPhysicalDeviceProperties &p = pd->properties;
        const VkPhysicalDeviceFeatures &f = pd->features;
        const VkPhysicalDeviceLimits &l = p.limits;
        std::printf("physical device %u: %s\n", i, p.deviceName);
        std::printf("  API %u.%u.%u, driver %u.%u.%u, vendor 0x%04X, device 0x%08X\n",
                    VK_API_VERSION_MAJOR(p.apiVersion), VK_API_VERSION_MINOR(p.apiVersion),
                    VK_API_VERSION_PATCH(p.apiVersion), VK_VERSION_MAJOR(p.driverVersion),
                    VK_VERSION_MINOR(p.driverVersion), VK_VERSION_PATCH(p.driverVersion),
                    p.vendorID, p.deviceID);
        // Heap 0 is given in bytes, and the shift by 20 turns it into MiB: 4294967296 prints as
        // 4096.
        std::printf(
            "  3D chip 0x%04X rev 0x%04X, 2D chip %s, cores %u, heap %llu MiB\n", pd->chip3d.model,
            pd->chip3d.revision, pd->row2d ? "found" : "none", pd->coreCount,
            static_cast<unsigned long long>(pd->memoryProperties.memoryHeaps[0].size >> 20));
        std::printf("  geometry %u, tessellation %u, ASTC %u, anisotropy %u, cube arrays %u\n",
                    f.geometryShader, f.tessellationShader, f.textureCompressionASTC_LDR,
                    f.samplerAnisotropy, f.imageCubeArray);
        std::printf(
            "  max image 2D %u, viewport %u, vertex bindings %u, sampled images per set %u\n",
            l.maxImageDimension2D, l.maxViewportDimensions[0], l.maxVertexInputBindings,
            l.maxDescriptorSetSampledImages);
    }
    // Physical devices belong to the instance, so nothing else has to be released first.
    __vk_DestroyInstance(instance, nullptr);
    return 0;
}
