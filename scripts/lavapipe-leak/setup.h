/* What the two lavapipe reproductions (repro.cpp, draw.cpp) share: reading
 * SPIR-V, the instance, the first physical device and a device of one
 * queue of family 0 with a host-visible coherent memory type. */
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#define CHECK(call)                                                                                \
    do {                                                                                           \
        if ((call) != VK_SUCCESS) {                                                                \
            std::fprintf(stderr, "%s failed\n", #call);                                            \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

/* The words of a SPIR-V file; empty when it cannot be read. */
inline std::vector<char> readSpirv(const char *path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> code((std::istreambuf_iterator<char>(file)), {});
    if (code.size() % 4 != 0)
        code.clear();
    if (code.empty())
        std::fprintf(stderr, "cannot read SPIR-V from %s\n", path);
    return code;
}

inline int createInstance(uint32_t apiVersion, VkInstance *instance) {
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = apiVersion;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    CHECK(vkCreateInstance(&ici, nullptr, instance));
    return 0;
}

struct Gpu {
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t hostType = 0; /* host-visible, coherent */
};

/* The instance's first physical device (its name printed) and a device on
 * it with `features` enabled (may be null). */
inline int createDevice(VkInstance instance, const VkPhysicalDeviceFeatures *features, Gpu *gpu) {
    uint32_t count = 1;
    if (vkEnumeratePhysicalDevices(instance, &count, &gpu->physical) < 0 || count == 0) {
        std::fprintf(stderr, "no physical device\n");
        return 1;
    }
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(gpu->physical, &props);
    std::printf("device: %s\n", props.deviceName);
    VkPhysicalDeviceMemoryProperties mp{};
    vkGetPhysicalDeviceMemoryProperties(gpu->physical, &mp);
    const VkMemoryPropertyFlags want =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    gpu->hostType = mp.memoryTypeCount;
    for (uint32_t i = mp.memoryTypeCount; i-- > 0;)
        if ((mp.memoryTypes[i].propertyFlags & want) == want)
            gpu->hostType = i;
    if (gpu->hostType == mp.memoryTypeCount) {
        std::fprintf(stderr, "no host-visible coherent memory\n");
        return 1;
    }
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.pEnabledFeatures = features;
    CHECK(vkCreateDevice(gpu->physical, &dci, nullptr, &gpu->device));
    vkGetDeviceQueue(gpu->device, 0, 0, &gpu->queue);
    return 0;
}

/* A command pool and one primary command buffer of it, begun. */
inline int beginCommands(VkDevice device, VkCommandPool *pool, VkCommandBuffer *cb) {
    VkCommandPoolCreateInfo cpci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    CHECK(vkCreateCommandPool(device, &cpci, nullptr, pool));
    VkCommandBufferAllocateInfo cbai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cbai.commandPool = *pool;
    cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cbai.commandBufferCount = 1;
    CHECK(vkAllocateCommandBuffers(device, &cbai, cb));
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    CHECK(vkBeginCommandBuffer(*cb, &begin));
    return 0;
}

/* Ends cb, submits it alone and waits for the queue. */
inline int submitAndWait(VkQueue queue, VkCommandBuffer cb) {
    CHECK(vkEndCommandBuffer(cb));
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    CHECK(vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE));
    CHECK(vkQueueWaitIdle(queue));
    return 0;
}
