// Runs one compute shader (SPIR-V) on Mesa's software Vulkan driver
// (lavapipe, package mesa-vulkan-drivers) through the Khronos loader: one
// workgroup over one storage buffer at set 0, binding 0. The test's
// environment points VK_DRIVER_FILES at lavapipe's manifest; when the
// loader, the driver or a call fails, the run fails with the reason (a
// judge that cannot run proves nothing).
#ifndef SHADECOMP_TESTS_CODEGEN_LAVAPIPE_RUNNER_H
#define SHADECOMP_TESTS_CODEGEN_LAVAPIPE_RUNNER_H

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compute_spirv.h"
#include "glslang_tool.h"

namespace lavapipe {

class Runner {
  public:
    ~Runner() { Reset(); }

    // A byte range of the data that one descriptor of binding 0 covers.
    struct Range {
        size_t offset, size;
    };

    // Dispatches one workgroup of spirv (entry "main") over data in place.
    // With ranges, binding 0 is an array of that many descriptors, each over
    // its range of the one buffer (an array of blocks); offsets must be
    // multiples of the device's storage-buffer offset alignment.
    bool Run(const std::vector<uint32_t> &spirv, std::vector<uint32_t> *data, std::string *error,
             const std::vector<Range> &ranges = {}) {
        error_.clear();
        const bool ok = Open() && Dispatch(spirv, data, ranges);
        *error = error_;
        return ok;
    }

  private:
#define LAVAPIPE_FUNCTIONS(X)                                                                      \
    X(vkDestroyInstance)                                                                           \
    X(vkEnumeratePhysicalDevices)                                                                  \
    X(vkGetPhysicalDeviceProperties)                                                               \
    X(vkGetPhysicalDeviceQueueFamilyProperties)                                                    \
    X(vkGetPhysicalDeviceMemoryProperties)                                                         \
    X(vkCreateDevice)                                                                              \
    X(vkGetDeviceProcAddr)
#define LAVAPIPE_DEVICE_FUNCTIONS(X)                                                               \
    X(vkDestroyDevice)                                                                             \
    X(vkGetDeviceQueue)                                                                            \
    X(vkCreateBuffer)                                                                              \
    X(vkDestroyBuffer)                                                                             \
    X(vkGetBufferMemoryRequirements)                                                               \
    X(vkAllocateMemory)                                                                            \
    X(vkFreeMemory)                                                                                \
    X(vkBindBufferMemory)                                                                          \
    X(vkMapMemory)                                                                                 \
    X(vkCreateShaderModule)                                                                        \
    X(vkDestroyShaderModule)                                                                       \
    X(vkCreateDescriptorSetLayout)                                                                 \
    X(vkDestroyDescriptorSetLayout)                                                                \
    X(vkCreatePipelineLayout)                                                                      \
    X(vkDestroyPipelineLayout)                                                                     \
    X(vkCreateComputePipelines)                                                                    \
    X(vkDestroyPipeline)                                                                           \
    X(vkCreateDescriptorPool)                                                                      \
    X(vkDestroyDescriptorPool)                                                                     \
    X(vkAllocateDescriptorSets)                                                                    \
    X(vkUpdateDescriptorSets)                                                                      \
    X(vkCreateCommandPool)                                                                         \
    X(vkDestroyCommandPool)                                                                        \
    X(vkAllocateCommandBuffers)                                                                    \
    X(vkBeginCommandBuffer)                                                                        \
    X(vkEndCommandBuffer)                                                                          \
    X(vkCmdBindPipeline)                                                                           \
    X(vkCmdBindDescriptorSets)                                                                     \
    X(vkCmdDispatch)                                                                               \
    X(vkCmdPipelineBarrier)                                                                        \
    X(vkQueueSubmit)                                                                               \
    X(vkQueueWaitIdle)
#define LAVAPIPE_MEMBER(name) PFN_##name name = nullptr;
    LAVAPIPE_FUNCTIONS(LAVAPIPE_MEMBER)
    LAVAPIPE_DEVICE_FUNCTIONS(LAVAPIPE_MEMBER)

    void *loader_ = nullptr;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    uint32_t family_ = 0;
    std::string error_;

    bool Fail(const std::string &what, VkResult r = VK_SUCCESS) {
        error_ = what + (r != VK_SUCCESS ? " failed: VkResult " + std::to_string((int)r) : "");
        return false;
    }

    bool Open() {
        if (device_)
            return true;
        loader_ = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!loader_)
            return Fail("the Vulkan loader (libvulkan.so.1) does not load");
        auto gipa =
            reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader_, "vkGetInstanceProcAddr"));
        auto create =
            gipa ? reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"))
                 : nullptr;
        if (!create)
            return Fail("the loader has no vkCreateInstance");
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_0;
        VkInstanceCreateInfo ici{};
        ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ici.pApplicationInfo = &app;
        VkResult r = create(&ici, nullptr, &instance_);
        if (r != VK_SUCCESS)
            return Fail("vkCreateInstance", r);
#define LAVAPIPE_LOAD(name)                                                                        \
    name = reinterpret_cast<PFN_##name>(gipa(instance_, #name));                                   \
    if (!name)                                                                                     \
        return Fail("no " #name);
        LAVAPIPE_FUNCTIONS(LAVAPIPE_LOAD)
        uint32_t count = 1;
        r = vkEnumeratePhysicalDevices(instance_, &count, &physical_);
        if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || count == 0)
            return Fail("no Vulkan device (is mesa-vulkan-drivers installed?)", r);
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(physical_, &props);
        if (std::strstr(props.deviceName, "llvmpipe") == nullptr)
            return Fail(std::string("the device is not lavapipe: ") + props.deviceName);
        uint32_t families = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, nullptr);
        std::vector<VkQueueFamilyProperties> fp(families);
        vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, fp.data());
        family_ = families;
        for (uint32_t i = 0; i < families && family_ == families; ++i)
            if (fp[i].queueFlags & VK_QUEUE_COMPUTE_BIT)
                family_ = i;
        if (family_ == families)
            return Fail("no compute queue");
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo qci{};
        qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        qci.queueFamilyIndex = family_;
        qci.queueCount = 1;
        qci.pQueuePriorities = &priority;
        VkDeviceCreateInfo dci{};
        dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &qci;
        if ((r = vkCreateDevice(physical_, &dci, nullptr, &device_)) != VK_SUCCESS)
            return Fail("vkCreateDevice", r);
#define LAVAPIPE_LOAD_DEVICE(name)                                                                 \
    name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device_, #name));                      \
    if (!name)                                                                                     \
        return Fail("no " #name);
        LAVAPIPE_DEVICE_FUNCTIONS(LAVAPIPE_LOAD_DEVICE)
        vkGetDeviceQueue(device_, family_, 0, &queue_);
        return true;
    }

    void Reset() {
        if (device_)
            vkDestroyDevice(device_, nullptr);
        if (instance_)
            vkDestroyInstance(instance_, nullptr);
        if (loader_)
            dlclose(loader_);
        device_ = VK_NULL_HANDLE;
        instance_ = VK_NULL_HANDLE;
        loader_ = nullptr;
    }

    // Every object of one dispatch, destroyed in reverse order.
    struct Objects {
        explicit Objects(Runner *owner) : r(owner) {}
        Runner *r;
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkShaderModule module = VK_NULL_HANDLE;
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        VkCommandPool commands = VK_NULL_HANDLE;
        ~Objects() {
            VkDevice d = r->device_;
            if (commands)
                r->vkDestroyCommandPool(d, commands, nullptr);
            if (pool)
                r->vkDestroyDescriptorPool(d, pool, nullptr);
            if (pipeline)
                r->vkDestroyPipeline(d, pipeline, nullptr);
            if (layout)
                r->vkDestroyPipelineLayout(d, layout, nullptr);
            if (setLayout)
                r->vkDestroyDescriptorSetLayout(d, setLayout, nullptr);
            if (module)
                r->vkDestroyShaderModule(d, module, nullptr);
            if (buffer)
                r->vkDestroyBuffer(d, buffer, nullptr);
            if (memory)
                r->vkFreeMemory(d, memory, nullptr);
        }
    };

    bool Dispatch(const std::vector<uint32_t> &spirv, std::vector<uint32_t> *data,
                  const std::vector<Range> &ranges) {
        Objects o(this);
        const uint32_t descriptors = ranges.empty() ? 1u : (uint32_t)ranges.size();
        const VkDeviceSize size = data->size() * sizeof(uint32_t);
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = size;
        bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        VkResult r = vkCreateBuffer(device_, &bci, nullptr, &o.buffer);
        if (r != VK_SUCCESS)
            return Fail("vkCreateBuffer", r);
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(device_, o.buffer, &req);
        VkPhysicalDeviceMemoryProperties mp;
        vkGetPhysicalDeviceMemoryProperties(physical_, &mp);
        const VkMemoryPropertyFlags want =
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        uint32_t type = mp.memoryTypeCount;
        for (uint32_t i = 0; i < mp.memoryTypeCount && type == mp.memoryTypeCount; ++i)
            if ((req.memoryTypeBits & (1u << i)) &&
                (mp.memoryTypes[i].propertyFlags & want) == want)
                type = i;
        if (type == mp.memoryTypeCount)
            return Fail("no host-visible coherent memory");
        VkMemoryAllocateInfo mai{};
        mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        mai.allocationSize = req.size;
        mai.memoryTypeIndex = type;
        if ((r = vkAllocateMemory(device_, &mai, nullptr, &o.memory)) != VK_SUCCESS)
            return Fail("vkAllocateMemory", r);
        if ((r = vkBindBufferMemory(device_, o.buffer, o.memory, 0)) != VK_SUCCESS)
            return Fail("vkBindBufferMemory", r);
        void *mapped = nullptr;
        if ((r = vkMapMemory(device_, o.memory, 0, size, 0, &mapped)) != VK_SUCCESS)
            return Fail("vkMapMemory", r);
        std::memcpy(mapped, data->data(), size);

        VkShaderModuleCreateInfo smci{};

        smci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        smci.codeSize = spirv.size() * sizeof(uint32_t);
        smci.pCode = spirv.data();
        if ((r = vkCreateShaderModule(device_, &smci, nullptr, &o.module)) != VK_SUCCESS)
            return Fail("vkCreateShaderModule", r);
        VkDescriptorSetLayoutBinding binding{};
        binding.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        binding.descriptorCount = descriptors;
        binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        VkDescriptorSetLayoutCreateInfo dslci{};
        dslci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        dslci.bindingCount = 1;
        dslci.pBindings = &binding;
        if ((r = vkCreateDescriptorSetLayout(device_, &dslci, nullptr, &o.setLayout)) != VK_SUCCESS)
            return Fail("vkCreateDescriptorSetLayout", r);
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        plci.setLayoutCount = 1;
        plci.pSetLayouts = &o.setLayout;
        if ((r = vkCreatePipelineLayout(device_, &plci, nullptr, &o.layout)) != VK_SUCCESS)
            return Fail("vkCreatePipelineLayout", r);
        VkComputePipelineCreateInfo cpci{};
        cpci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        cpci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        cpci.stage.module = o.module;
        cpci.stage.pName = "main";
        cpci.layout = o.layout;
        if ((r = vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &cpci, nullptr,
                                          &o.pipeline)) != VK_SUCCESS)
            return Fail("vkCreateComputePipelines", r);
        VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, descriptors};
        VkDescriptorPoolCreateInfo dpci{};
        dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        dpci.maxSets = 1;
        dpci.poolSizeCount = 1;
        dpci.pPoolSizes = &poolSize;
        if ((r = vkCreateDescriptorPool(device_, &dpci, nullptr, &o.pool)) != VK_SUCCESS)
            return Fail("vkCreateDescriptorPool", r);
        VkDescriptorSetAllocateInfo dsai{};
        dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        dsai.descriptorPool = o.pool;
        dsai.descriptorSetCount = 1;
        dsai.pSetLayouts = &o.setLayout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        if ((r = vkAllocateDescriptorSets(device_, &dsai, &set)) != VK_SUCCESS)
            return Fail("vkAllocateDescriptorSets", r);
        std::vector<VkDescriptorBufferInfo> dbi(1,
                                                VkDescriptorBufferInfo{o.buffer, 0, VK_WHOLE_SIZE});
        if (!ranges.empty()) {
            dbi.clear();
            for (const Range &range : ranges) {
                if (range.offset + range.size > size)
                    return Fail("a descriptor range lies outside the buffer");
                dbi.push_back(VkDescriptorBufferInfo{o.buffer, range.offset, range.size});
            }
        }
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = set;
        write.descriptorCount = descriptors;
        write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        write.pBufferInfo = dbi.data();
        vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);

        VkCommandPoolCreateInfo cpoolci{};

        cpoolci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        cpoolci.queueFamilyIndex = family_;
        if ((r = vkCreateCommandPool(device_, &cpoolci, nullptr, &o.commands)) != VK_SUCCESS)
            return Fail("vkCreateCommandPool", r);
        VkCommandBufferAllocateInfo cbai{};
        cbai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        cbai.commandPool = o.commands;
        cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cbai.commandBufferCount = 1;
        VkCommandBuffer cmd = VK_NULL_HANDLE;
        if ((r = vkAllocateCommandBuffers(device_, &cbai, &cmd)) != VK_SUCCESS)
            return Fail("vkAllocateCommandBuffers", r);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        if ((r = vkBeginCommandBuffer(cmd, &begin)) != VK_SUCCESS)
            return Fail("vkBeginCommandBuffer", r);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, o.pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, o.layout, 0, 1, &set, 0,
                                nullptr);
        vkCmdDispatch(cmd, 1, 1, 1);
        VkMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                             0, 1, &barrier, 0, nullptr, 0, nullptr);
        if ((r = vkEndCommandBuffer(cmd)) != VK_SUCCESS)
            return Fail("vkEndCommandBuffer", r);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        if ((r = vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE)) != VK_SUCCESS)
            return Fail("vkQueueSubmit", r);
        if ((r = vkQueueWaitIdle(queue_)) != VK_SUCCESS)
            return Fail("vkQueueWaitIdle", r);
        std::memcpy(data->data(), mapped, size);
        return true;
    }
};

// The glslangValidator step that makes the modules this runner executes.
using ::CompileSpirv;

} // namespace lavapipe

#endif
