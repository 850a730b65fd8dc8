// One create/enumerate/query/destroy cycle of an application of the real
// Vulkan loader, which loads this build's driver through its manifest
// (VK_DRIVER_FILES) and unloads it with the instance; and one device's
// cycle of a buffer fill recorded, submitted, checked and destroyed.
#ifndef LOADER_CYCLE_H
#define LOADER_CYCLE_H

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include <vulkan/vulkan.h>

namespace loadertest {

// The loader, opened once for the test program.
inline PFN_vkGetInstanceProcAddr loaderEntry() {
    // The static is initialised on the first call, so a failed dlopen is remembered too and later
    // calls return null without trying again. The handle is not closed here, which keeps the
    // returned pointer valid.
    static void *loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    return loader == nullptr ? nullptr
                             : reinterpret_cast<PFN_vkGetInstanceProcAddr>(
                                   dlsym(loader, "vkGetInstanceProcAddr"));
}

// Returns false when any step fails or answers wrongly. The application name
// chooses the answers: "PhotonRacer" has its own R16 format records, every
// other application the defaults; each instance must keep its own.
inline bool cycle(PFN_vkGetInstanceProcAddr gipa, const char *applicationName) {
    // vkCreateInstance is a global command, so it is looked up with a null instance; the lookups
    // further down need the created one.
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
    // n goes in as the room in pd. With two devices the call would return VK_INCOMPLETE, and with
    // none n would come back 0, so this passes for exactly one device.
    bool ok = enumerate(instance, &n, &pd) == VK_SUCCESS && n == 1;
    if (ok) {
        VkPhysicalDeviceProperties p{};
        properties(pd, &p);
        // An exact match, patch number included: a driver reporting 1.3.1 fails here.
        ok = p.apiVersion == VK_MAKE_API_VERSION(0, 1, 3, 0);
        VkFormatProperties r16{};
        formats(pd, VK_FORMAT_R16_UNORM, &r16);
        // A null name is legal in VkApplicationInfo and counts as one of the other applications;
        // strcmp must not see it.
        const bool photon =
            applicationName != nullptr && std::strcmp(applicationName, "PhotonRacer") == 0;
        // Comparing the two truths tests both directions: PhotonRacer without 0xCC87 fails, and so
        // does another application that gets 0xCC87.
        ok = ok && (r16.optimalTilingFeatures == 0xCC87u) == photon;
    }
    // Reached after a failed check as well, so an instance once created does not outlive the
    // cycle.
    destroy(instance, nullptr);
    return ok;
}

// An instance of the loader's with the first physical device, or none.
struct Instance {
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;

    // g must not be null, since it is called at once. Failure is not reported here: users test
    // physical, which stays null when either step fails.
    explicit Instance(PFN_vkGetInstanceProcAddr g) : gipa(g) {
        auto create =
            reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ci.pApplicationInfo = &app;
        if (create == nullptr || create(&ci, nullptr, &instance) != VK_SUCCESS) {
            // The output of a failed create is not to be relied on; null keeps the destructor from
            // destroying it.
            instance = VK_NULL_HANDLE;
            return;
        }
        uint32_t n = 1;
        // Only negative results are failures. With two devices the call returns VK_INCOMPLETE,
        // which is positive, and the first device is kept, where cycle would refuse.
        if (fn<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n,
                                                                             &physical) < 0 ||
            n == 0)
            physical = VK_NULL_HANDLE;
    }
    ~Instance() {
        if (instance != VK_NULL_HANDLE)
            fn<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
    }
    // A copy would destroy the same instance a second time.
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    // F must be the pointer type of the named command, as the cast checks nothing. The result may
    // be null for an unknown name, and callers here call it directly.
    template <typename F> F fn(const char *name) const {
        return reinterpret_cast<F>(gipa(instance, name));
    }
};

// One device's life with a transfer: a device, a host-visible buffer of
// bytes bytes, vkCmdFillBuffer of its whole range recorded and submitted,
// the bytes checked, and everything destroyed. False when a step fails or
// the buffer does not hold the fill.
inline bool fillCycle(const Instance &in, VkDeviceSize bytes = 4096) {
    if (in.physical == VK_NULL_HANDLE)
        return false;
    constexpr uint32_t kFill = 0x5AC3A50Fu;
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo q{};
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &q;
    VkDevice device = VK_NULL_HANDLE;
    if (in.fn<PFN_vkCreateDevice>("vkCreateDevice")(in.physical, &dci, nullptr, &device) !=
        VK_SUCCESS)
        return false;
// The name serves as both type and string: LOADERTEST_FN(vkCreateFence) becomes
// in.fn<PFN_vkCreateFence>("vkCreateFence").
#define LOADERTEST_FN(name) in.fn<PFN_##name>(#name)
    VkQueue queue = VK_NULL_HANDLE;
    LOADERTEST_FN(vkGetDeviceQueue)(device, 0, 0, &queue);
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = bytes;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    // The handles start null so that the teardown can tell what was made. From here on a failure
    // clears ok, which skips the later steps but still runs down to the teardown.
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    bool ok = LOADERTEST_FN(vkCreateBuffer)(device, &bci, nullptr, &buffer) == VK_SUCCESS;
    VkMemoryRequirements req{};
    if (ok)
        LOADERTEST_FN(vkGetBufferMemoryRequirements)(device, buffer, &req);
    VkPhysicalDeviceMemoryProperties mp{};
    LOADERTEST_FN(vkGetPhysicalDeviceMemoryProperties)(in.physical, &mp);
    // Coherent memory lets the host write and read through the mapping without flush or invalidate
    // calls.
    const VkMemoryPropertyFlags host =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    uint32_t type = UINT32_MAX;
    // Takes the lowest type that the buffer allows and that has both host flags. With
    // memoryTypeBits 6, type 0 is passed over; if type 1 lacks a flag, type 2 is taken. UINT32_MAX
    // means none was found, and then nothing is allocated.
    for (uint32_t i = 0; i < mp.memoryTypeCount && type == UINT32_MAX; ++i)
        if ((req.memoryTypeBits >> i & 1u) != 0 && (mp.memoryTypes[i].propertyFlags & host) == host)
            type = i;
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    ok = ok && type != UINT32_MAX &&
         LOADERTEST_FN(vkAllocateMemory)(device, &mai, nullptr, &memory) == VK_SUCCESS &&
         LOADERTEST_FN(vkBindBufferMemory)(device, buffer, memory, 0) == VK_SUCCESS;
    void *mapped = nullptr;
    ok = ok &&
         LOADERTEST_FN(vkMapMemory)(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS;
    // Memory that still held the fill from an earlier cycle would otherwise pass the check without
    // the command having run.
    if (ok)
        std::memset(mapped, 0, static_cast<size_t>(bytes));
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    ok = ok && LOADERTEST_FN(vkCreateCommandPool)(device, &pci, nullptr, &pool) == VK_SUCCESS;
    VkCommandBufferAllocateInfo cai{};
    cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cai.commandPool = pool;
    cai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    ok = ok && LOADERTEST_FN(vkAllocateCommandBuffers)(device, &cai, &cb) == VK_SUCCESS;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    ok = ok && LOADERTEST_FN(vkBeginCommandBuffer)(cb, &bi) == VK_SUCCESS;
    // VK_WHOLE_SIZE rounds down to a multiple of 4, so with 4098 bytes the last two stay unfilled.
    if (ok)
        LOADERTEST_FN(vkCmdFillBuffer)(cb, buffer, 0, VK_WHOLE_SIZE, kFill);
    ok = ok && LOADERTEST_FN(vkEndCommandBuffer)(cb) == VK_SUCCESS;
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    ok = ok && LOADERTEST_FN(vkCreateFence)(device, &fci, nullptr, &fence) == VK_SUCCESS;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    // The mapping may be read only after the fence signals. The wait has no practical limit, so a
    // submission that never finishes hangs here.
    ok = ok && LOADERTEST_FN(vkQueueSubmit)(queue, 1, &si, fence) == VK_SUCCESS &&
         LOADERTEST_FN(vkWaitForFences)(device, 1, &fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
    // ok is tested first because mapped is null after an earlier failure. The default 4096 bytes
    // give 1024 words; a remainder below 4 bytes is not compared.
    for (VkDeviceSize i = 0; ok && i < bytes / 4; ++i)
        ok = static_cast<const uint32_t *>(mapped)[i] == kFill;
    if (fence != VK_NULL_HANDLE)
        LOADERTEST_FN(vkDestroyFence)(device, fence, nullptr);
    // Frees cb along with the pool.
    if (pool != VK_NULL_HANDLE)
        LOADERTEST_FN(vkDestroyCommandPool)(device, pool, nullptr);
    if (buffer != VK_NULL_HANDLE)
        LOADERTEST_FN(vkDestroyBuffer)(device, buffer, nullptr);
    // Freed after the buffer bound to it; freeing also ends the mapping, so no unmap call is
    // needed.
    if (memory != VK_NULL_HANDLE)
        LOADERTEST_FN(vkFreeMemory)(device, memory, nullptr);
    // The device goes last, after the objects made from it, and before the instance that the
    // caller still holds.
    LOADERTEST_FN(vkDestroyDevice)(device, nullptr);
#undef LOADERTEST_FN
    return ok;
}

} // namespace loadertest

#endif
