// CPU cost of recording 10,000 draws with a viewport and scissor change
// before each (and, in the set variant, a descriptor set of a uniform
// buffer and a texture bound before each), ending the command buffer and
// submitting it once: this
// driver and lavapipe (Debian's software Vulkan driver) side by side,
// through the same Vulkan loader in one program. The GPU work of the
// submission is waited for outside the timed part. Besides the whole
// cycle, the recording alone and the vkQueueSubmit call alone are timed:
// on this driver the simulated GPU executes the words inside the submit,
// so the recording figures compare the drivers' own CPU work. The
// recording alone is measured on the chip rows 13, 7, 6, 4 and 17 (the
// command buffer is reset, not submitted), also in the shape applications
// draw in: each draw after a bind of the other of two sets of one uniform
// buffer each (a driver may skip rebinding the set already bound, not
// this), and so is a submission of one
// buffer fill, waited for (rows without the BLT engine run it as a compute
// kernel on the simulated GPU's shader core): each row loads the driver
// anew (the loader unloads it, with libKAL, when the previous row's
// instance goes). A driver that cannot make the pipeline or record the
// draws is reported as skipped with the step that failed, never timed.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include "side_by_side_loader.h"
#include "record_bench_frag.h"
#include "record_bench_set_frag.h"
#include "record_bench_ubo_frag.h"
#include "record_bench_vert.h"

namespace {

constexpr uint32_t kDraws = 10000;
constexpr uint32_t kSize = 64;
/* The chip rows of the per-row benchmarks, and the row of the others. */
constexpr int kRows[] = {13, 7, 6, 4, 17};
constexpr int kDefaultRow = 13;
/* Bytes the transfer benchmarks fill, copy or update (vkCmdUpdateBuffer
 * takes at most 64 KiB). */
constexpr VkDeviceSize kFillBytes = 64 * 1024;
/* The transfers measured one submission at a time. */
enum class Transfer { Fill, Copy, Update };

/* One driver's device and everything the recording needs. */
struct Driver {
    std::string failure; /* empty when ready */
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    /* The set variant: a pipeline whose fragment stage samples a texture
     * and reads a uniform buffer, and the set that holds both. */
    std::string setFailure; /* empty when ready */
    VkPipeline setPipeline = VK_NULL_HANDLE;
    VkPipelineLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    /* The alternating variant: a pipeline whose fragment stage reads one
     * uniform buffer, and two sets, each of a buffer of its own. */
    std::string alternateFailure; /* empty when ready */
    VkPipeline alternatePipeline = VK_NULL_HANDLE;
    VkPipelineLayout alternateLayout = VK_NULL_HANDLE;
    VkDescriptorSet alternateSets[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    /* The transfer variants: command buffers that fill a buffer, copy
     * another into it and update it, each recorded once and submitted
     * again and again. */
    std::string fillFailure; /* empty when ready */
    VkCommandBuffer fillCb = VK_NULL_HANDLE, copyCb = VK_NULL_HANDLE, updateCb = VK_NULL_HANDLE;
};

using Loader = icdbench::SideBySide<Driver>;

#define FN(name) reinterpret_cast<PFN_##name>(L.gipa(L.instance, #name))

/* A device-level entry of the driver, or null when it does not provide it
 * (a loader trampoline to a missing entry would jump to null). */
template <typename F> F deviceEntry(Loader &L, VkDevice device, const char *name) {
    auto gdpa =
        reinterpret_cast<PFN_vkGetDeviceProcAddr>(L.gipa(L.instance, "vkGetDeviceProcAddr"));
    return reinterpret_cast<F>(gdpa(device, name));
}

/* A pipeline of the benchmark's vertex stage and the given fragment
 * stage, for the driver's render pass. */
VkResult makePipeline(Loader &L, Driver &d, const uint32_t *fragment, size_t fragmentBytes,
                      VkPipelineLayout layout, VkPipeline *out) {
    VkResult r = VK_SUCCESS;
    VkShaderModule modules[2] = {};
    const uint32_t *code[2] = {record_bench_vert, fragment};
    const size_t bytes[2] = {sizeof record_bench_vert, fragmentBytes};
    for (int i = 0; i < 2; ++i) {
        VkShaderModuleCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        sci.codeSize = bytes[i];
        sci.pCode = code[i];
        if ((r = FN(vkCreateShaderModule)(d.device, &sci, nullptr, &modules[i])) != VK_SUCCESS)
            return r;
    }
    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (int i = 0; i < 2; ++i) {
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[i].module = modules[i];
        stages[i].pName = "main";
    }
    VkPipelineVertexInputStateCreateInfo vin{};
    vin.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo ia{};
    ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{};
    vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo cbs{};
    cbs.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cbs.attachmentCount = 1;
    cbs.pAttachments = &blend;
    const VkDynamicState dynamic[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dyn{};
    dyn.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dyn.dynamicStateCount = 2;
    dyn.pDynamicStates = dynamic;
    VkGraphicsPipelineCreateInfo gci{};
    gci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    gci.stageCount = 2;
    gci.pStages = stages;
    gci.pVertexInputState = &vin;
    gci.pInputAssemblyState = &ia;
    gci.pViewportState = &vp;
    gci.pRasterizationState = &rs;
    gci.pMultisampleState = &ms;
    gci.pColorBlendState = &cbs;
    gci.pDynamicState = &dyn;
    gci.layout = layout;
    gci.renderPass = d.renderPass;
    return FN(vkCreateGraphicsPipelines)(d.device, VK_NULL_HANDLE, 1, &gci, nullptr, out);
}

void setUpSetVariant(Loader &L, Driver &d);
void setUpAlternateVariant(Loader &L, Driver &d);
void setUpFillVariant(Loader &L, Driver &d);

/* Memory for a resource, of the first type it may use. */
VkResult memoryFor(Loader &L, const Driver &d, const VkMemoryRequirements &req,
                   VkDeviceMemory *out) {
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = static_cast<uint32_t>(__builtin_ctz(req.memoryTypeBits));
    return FN(vkAllocateMemory)(d.device, &mai, nullptr, out);
}

/* A buffer bound to memory of its own, of the first type it may use;
 * *step names the call that failed. */
VkResult boundBuffer(Loader &L, const Driver &d, VkDeviceSize size, VkBufferUsageFlags usage,
                     VkBuffer *out, const char **step) {
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = size;
    bci.usage = usage;
    *step = "vkCreateBuffer";
    VkResult r = FN(vkCreateBuffer)(d.device, &bci, nullptr, out);
    if (r != VK_SUCCESS)
        return r;
    VkMemoryRequirements req{};
    FN(vkGetBufferMemoryRequirements)(d.device, *out, &req);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    *step = "vkAllocateMemory";
    if ((r = memoryFor(L, d, req, &memory)) != VK_SUCCESS)
        return r;
    *step = "vkBindBufferMemory";
    return FN(vkBindBufferMemory)(d.device, *out, memory, 0);
}

/* Sets up one driver; the first failing step is kept as its failure. */
void setUp(Loader &L, VkPhysicalDevice pd, Driver &d) {
    d.physical = pd;
    auto fail = [&](const char *step, VkResult r) {
        d.failure = std::string(step) + " failed (" + std::to_string(r) + ")";
    };
    float priority = 1.0f;
    VkDeviceQueueCreateInfo q{};
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &q;
    VkResult r = FN(vkCreateDevice)(pd, &dci, nullptr, &d.device);
    if (r != VK_SUCCESS)
        return fail("vkCreateDevice", r);
    /* Every device entry the benchmark calls must be the driver's own. */
    for (const char *name : {"vkGetDeviceQueue",
                             "vkCreateCommandPool",
                             "vkAllocateCommandBuffers",
                             "vkCreateFence",
                             "vkCreateImage",
                             "vkGetImageMemoryRequirements",
                             "vkAllocateMemory",
                             "vkBindImageMemory",
                             "vkCreateImageView",
                             "vkCreateRenderPass",
                             "vkCreateFramebuffer",
                             "vkCreateShaderModule",
                             "vkCreatePipelineLayout",
                             "vkCreateGraphicsPipelines",
                             "vkBeginCommandBuffer",
                             "vkEndCommandBuffer",
                             "vkResetCommandBuffer",
                             "vkCmdBeginRenderPass",
                             "vkCmdEndRenderPass",
                             "vkCmdBindPipeline",
                             "vkCmdSetViewport",
                             "vkCmdSetScissor",
                             "vkCmdDraw",
                             "vkQueueSubmit",
                             "vkWaitForFences",
                             "vkResetFences"})
        if (deviceEntry<PFN_vkVoidFunction>(L, d.device, name) == nullptr) {
            d.failure = std::string(name) + " is not provided";
            return;
        }
    FN(vkGetDeviceQueue)(d.device, 0, 0, &d.queue);
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    if ((r = FN(vkCreateCommandPool)(d.device, &pci, nullptr, &d.pool)) != VK_SUCCESS)
        return fail("vkCreateCommandPool", r);
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = d.pool;
    ai.commandBufferCount = 1;
    if ((r = FN(vkAllocateCommandBuffers)(d.device, &ai, &d.cb)) != VK_SUCCESS)
        return fail("vkAllocateCommandBuffers", r);
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if ((r = FN(vkCreateFence)(d.device, &fci, nullptr, &d.fence)) != VK_SUCCESS)
        return fail("vkCreateFence", r);

    // The colour target.
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_R8G8B8A8_UNORM;
    ici.extent = {kSize, kSize, 1};
    ici.mipLevels = 1;
    ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    VkImage image = VK_NULL_HANDLE;
    if ((r = FN(vkCreateImage)(d.device, &ici, nullptr, &image)) != VK_SUCCESS)
        return fail("vkCreateImage", r);
    VkMemoryRequirements req{};
    FN(vkGetImageMemoryRequirements)(d.device, image, &req);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if ((r = memoryFor(L, d, req, &memory)) != VK_SUCCESS)
        return fail("vkAllocateMemory", r);
    if ((r = FN(vkBindImageMemory)(d.device, image, memory, 0)) != VK_SUCCESS)
        return fail("vkBindImageMemory", r);
    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = ici.format;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if ((r = FN(vkCreateImageView)(d.device, &vci, nullptr, &view)) != VK_SUCCESS)
        return fail("vkCreateImageView", r);

    VkAttachmentDescription att{};
    att.format = ici.format;
    att.samples = VK_SAMPLE_COUNT_1_BIT;
    att.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    const VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sp{};
    sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sp.colorAttachmentCount = 1;
    sp.pColorAttachments = &ref;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.attachmentCount = 1;
    rci.pAttachments = &att;
    rci.subpassCount = 1;
    rci.pSubpasses = &sp;
    if ((r = FN(vkCreateRenderPass)(d.device, &rci, nullptr, &d.renderPass)) != VK_SUCCESS)
        return fail("vkCreateRenderPass", r);
    VkFramebufferCreateInfo fbi{};
    fbi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fbi.renderPass = d.renderPass;
    fbi.attachmentCount = 1;
    fbi.pAttachments = &view;
    fbi.width = kSize;
    fbi.height = kSize;
    fbi.layers = 1;
    if ((r = FN(vkCreateFramebuffer)(d.device, &fbi, nullptr, &d.framebuffer)) != VK_SUCCESS)
        return fail("vkCreateFramebuffer", r);

    VkPipelineLayoutCreateInfo lci{};
    lci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if ((r = FN(vkCreatePipelineLayout)(d.device, &lci, nullptr, &layout)) != VK_SUCCESS)
        return fail("vkCreatePipelineLayout", r);
    if ((r = makePipeline(L, d, record_bench_frag, sizeof record_bench_frag, layout,
                          &d.pipeline)) != VK_SUCCESS)
        return fail("vkCreateGraphicsPipelines", r);
    setUpSetVariant(L, d);
    setUpAlternateVariant(L, d);
    setUpFillVariant(L, d);
}

/* The set variant's objects: a 4x4 texture with its view and sampler, a
 * uniform buffer, a set of both and the pipeline that reads them. A step
 * that fails is kept as the variant's failure. */
void setUpSetVariant(Loader &L, Driver &d) {
    auto fail = [&](const char *step, VkResult r) {
        d.setFailure = std::string(step) + " failed (" + std::to_string(r) + ")";
    };
    for (const char *name :
         {"vkCreateBuffer", "vkGetBufferMemoryRequirements", "vkBindBufferMemory",
          "vkCreateSampler", "vkCreateDescriptorSetLayout", "vkCreateDescriptorPool",
          "vkAllocateDescriptorSets", "vkUpdateDescriptorSets", "vkCmdBindDescriptorSets"})
        if (deviceEntry<PFN_vkVoidFunction>(L, d.device, name) == nullptr) {
            d.setFailure = std::string(name) + " is not provided";
            return;
        }
    VkResult r = VK_SUCCESS;
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_R8G8B8A8_UNORM;
    ici.extent = {4, 4, 1};
    ici.mipLevels = 1;
    ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
    VkImage image = VK_NULL_HANDLE;
    if ((r = FN(vkCreateImage)(d.device, &ici, nullptr, &image)) != VK_SUCCESS)
        return fail("vkCreateImage", r);
    VkMemoryRequirements req{};
    FN(vkGetImageMemoryRequirements)(d.device, image, &req);
    VkDeviceMemory imageMemory = VK_NULL_HANDLE;
    if ((r = memoryFor(L, d, req, &imageMemory)) != VK_SUCCESS)
        return fail("vkAllocateMemory", r);
    if ((r = FN(vkBindImageMemory)(d.device, image, imageMemory, 0)) != VK_SUCCESS)
        return fail("vkBindImageMemory", r);
    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = ici.format;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if ((r = FN(vkCreateImageView)(d.device, &vci, nullptr, &view)) != VK_SUCCESS)
        return fail("vkCreateImageView", r);
    VkSamplerCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sci.magFilter = sci.minFilter = VK_FILTER_LINEAR;
    VkSampler sampler = VK_NULL_HANDLE;
    if ((r = FN(vkCreateSampler)(d.device, &sci, nullptr, &sampler)) != VK_SUCCESS)
        return fail("vkCreateSampler", r);
    VkBuffer buffer = VK_NULL_HANDLE;
    const char *step = nullptr;
    if ((r = boundBuffer(L, d, 256, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &buffer, &step)) !=
        VK_SUCCESS)
        return fail(step, r);

    const VkDescriptorSetLayoutBinding bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    VkDescriptorSetLayoutCreateInfo dslci{};
    dslci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    dslci.bindingCount = 2;
    dslci.pBindings = bindings;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    if ((r = FN(vkCreateDescriptorSetLayout)(d.device, &dslci, nullptr, &setLayout)) != VK_SUCCESS)
        return fail("vkCreateDescriptorSetLayout", r);
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                           {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}};
    VkDescriptorPoolCreateInfo dpci{};
    dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    dpci.maxSets = 1;
    dpci.poolSizeCount = 2;
    dpci.pPoolSizes = sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if ((r = FN(vkCreateDescriptorPool)(d.device, &dpci, nullptr, &pool)) != VK_SUCCESS)
        return fail("vkCreateDescriptorPool", r);
    VkDescriptorSetAllocateInfo dsai{};
    dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    dsai.descriptorPool = pool;
    dsai.descriptorSetCount = 1;
    dsai.pSetLayouts = &setLayout;
    if ((r = FN(vkAllocateDescriptorSets)(d.device, &dsai, &d.set)) != VK_SUCCESS)
        return fail("vkAllocateDescriptorSets", r);
    VkDescriptorBufferInfo bufferInfo{buffer, 0, 16};
    VkDescriptorImageInfo imageInfo{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet writes[2]{};
    for (auto &w : writes) {
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = d.set;
        w.descriptorCount = 1;
    }
    writes[0].dstBinding = 0;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[0].pBufferInfo = &bufferInfo;
    writes[1].dstBinding = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[1].pImageInfo = &imageInfo;
    FN(vkUpdateDescriptorSets)(d.device, 2, writes, 0, nullptr);
    VkPipelineLayoutCreateInfo lci{};
    lci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    lci.setLayoutCount = 1;
    lci.pSetLayouts = &setLayout;
    if ((r = FN(vkCreatePipelineLayout)(d.device, &lci, nullptr, &d.setLayout)) != VK_SUCCESS)
        return fail("vkCreatePipelineLayout", r);
    if ((r = makePipeline(L, d, record_bench_set_frag, sizeof record_bench_set_frag, d.setLayout,
                          &d.setPipeline)) != VK_SUCCESS)
        return fail("vkCreateGraphicsPipelines", r);
}

/* The alternating variant's objects: two uniform buffers, a set of each
 * and the pipeline that reads them. A step that fails is kept as the
 * variant's failure. */
void setUpAlternateVariant(Loader &L, Driver &d) {
    auto fail = [&](const char *step, VkResult r) {
        d.alternateFailure = std::string(step) + " failed (" + std::to_string(r) + ")";
    };
    for (const char *name :
         {"vkCreateBuffer", "vkGetBufferMemoryRequirements", "vkBindBufferMemory",
          "vkCreateDescriptorSetLayout", "vkCreateDescriptorPool", "vkAllocateDescriptorSets",
          "vkUpdateDescriptorSets", "vkCmdBindDescriptorSets"})
        if (deviceEntry<PFN_vkVoidFunction>(L, d.device, name) == nullptr) {
            d.alternateFailure = std::string(name) + " is not provided";
            return;
        }
    VkResult r = VK_SUCCESS;
    const VkDescriptorSetLayoutBinding binding = {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                                  VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo dslci{};
    dslci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    dslci.bindingCount = 1;
    dslci.pBindings = &binding;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    if ((r = FN(vkCreateDescriptorSetLayout)(d.device, &dslci, nullptr, &setLayout)) != VK_SUCCESS)
        return fail("vkCreateDescriptorSetLayout", r);
    const VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2};
    VkDescriptorPoolCreateInfo dpci{};
    dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    dpci.maxSets = 2;
    dpci.poolSizeCount = 1;
    dpci.pPoolSizes = &size;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if ((r = FN(vkCreateDescriptorPool)(d.device, &dpci, nullptr, &pool)) != VK_SUCCESS)
        return fail("vkCreateDescriptorPool", r);
    const VkDescriptorSetLayout setLayouts[2] = {setLayout, setLayout};
    VkDescriptorSetAllocateInfo dsai{};
    dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    dsai.descriptorPool = pool;
    dsai.descriptorSetCount = 2;
    dsai.pSetLayouts = setLayouts;
    if ((r = FN(vkAllocateDescriptorSets)(d.device, &dsai, d.alternateSets)) != VK_SUCCESS)
        return fail("vkAllocateDescriptorSets", r);
    for (VkDescriptorSet set : d.alternateSets) {
        VkBuffer buffer = VK_NULL_HANDLE;
        const char *step = nullptr;
        if ((r = boundBuffer(L, d, 256, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &buffer, &step)) !=
            VK_SUCCESS)
            return fail(step, r);
        const VkDescriptorBufferInfo bufferInfo{buffer, 0, 16};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = set;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        write.pBufferInfo = &bufferInfo;
        FN(vkUpdateDescriptorSets)(d.device, 1, &write, 0, nullptr);
    }
    VkPipelineLayoutCreateInfo lci{};
    lci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    lci.setLayoutCount = 1;
    lci.pSetLayouts = &setLayout;
    if ((r = FN(vkCreatePipelineLayout)(d.device, &lci, nullptr, &d.alternateLayout)) != VK_SUCCESS)
        return fail("vkCreatePipelineLayout", r);
    if ((r = makePipeline(L, d, record_bench_ubo_frag, sizeof record_bench_ubo_frag,
                          d.alternateLayout, &d.alternatePipeline)) != VK_SUCCESS)
        return fail("vkCreateGraphicsPipelines", r);
}

/* The transfer variants' buffers (in memory of the first type each may
 * use) and their command buffers. A step that fails is kept as the
 * variants' failure. */
void setUpFillVariant(Loader &L, Driver &d) {
    auto fail = [&](const char *step, VkResult r) {
        d.fillFailure = std::string(step) + " failed (" + std::to_string(r) + ")";
    };
    for (const char *name :
         {"vkCreateBuffer", "vkGetBufferMemoryRequirements", "vkBindBufferMemory",
          "vkCmdFillBuffer", "vkCmdCopyBuffer", "vkCmdUpdateBuffer"})
        if (deviceEntry<PFN_vkVoidFunction>(L, d.device, name) == nullptr) {
            d.fillFailure = std::string(name) + " is not provided";
            return;
        }
    VkBuffer buffers[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE}; /* destination, source */
    for (VkBuffer &buffer : buffers) {
        const char *step = nullptr;
        const VkResult r = boundBuffer(
            L, d, kFillBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
            &buffer, &step);
        if (r != VK_SUCCESS)
            return fail(step, r);
    }
    const std::vector<uint32_t> data(kFillBytes / 4, 0x9ABCDEF0u);
    VkBufferCopy region{0, 0, kFillBytes};
    struct Recording {
        VkCommandBuffer *cb;
        Transfer what;
    } recordings[] = {
        {&d.fillCb, Transfer::Fill}, {&d.copyCb, Transfer::Copy}, {&d.updateCb, Transfer::Update}};
    for (const Recording &rec : recordings) {
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = d.pool;
        ai.commandBufferCount = 1;
        VkResult r = FN(vkAllocateCommandBuffers)(d.device, &ai, rec.cb);
        if (r != VK_SUCCESS)
            return fail("vkAllocateCommandBuffers", r);
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        if ((r = FN(vkBeginCommandBuffer)(*rec.cb, &bi)) != VK_SUCCESS)
            return fail("vkBeginCommandBuffer", r);
        if (rec.what == Transfer::Fill)
            FN(vkCmdFillBuffer)(*rec.cb, buffers[0], 0, VK_WHOLE_SIZE, 0x12345678u);
        else if (rec.what == Transfer::Copy)
            FN(vkCmdCopyBuffer)(*rec.cb, buffers[1], buffers[0], 1, &region);
        else
            FN(vkCmdUpdateBuffer)(*rec.cb, buffers[0], 0, kFillBytes, data.data());
        if ((r = FN(vkEndCommandBuffer)(*rec.cb)) != VK_SUCCESS)
            return fail("vkEndCommandBuffer", r);
    }
}

/* The loader with both drivers on a chip row. Changing the row destroys
 * the devices and the instance, so that the loader unloads this driver
 * (and libKAL, whose simulated GPU takes its row at its first use); the
 * objects the devices still own go with them. */
Loader &loader(int row = kDefaultRow) {
    static std::unique_ptr<Loader> L;
    static int open = -1;
    if (L != nullptr && open == row)
        return *L;
    if (L != nullptr && L->instance != VK_NULL_HANDLE) {
        Loader &old = *L;
        for (Driver *d : {&old.ours, &old.lavapipe})
            if (d->device != VK_NULL_HANDLE) {
                reinterpret_cast<PFN_vkDeviceWaitIdle>(old.gipa(old.instance, "vkDeviceWaitIdle"))(
                    d->device);
                reinterpret_cast<PFN_vkDestroyDevice>(old.gipa(old.instance, "vkDestroyDevice"))(
                    d->device, nullptr);
            }
        reinterpret_cast<PFN_vkDestroyInstance>(old.gipa(old.instance, "vkDestroyInstance"))(
            old.instance, nullptr);
    }
    setenv("KAL_GPU_CHIP_ROW", std::to_string(row).c_str(), 1);
    L.reset(new Loader(icdbench::openSideBySide<Loader>(setUp)));
    open = row;
    return *L;
}

/* What the timed part of one iteration covers: the whole cycle, only the
 * recording (vkBeginCommandBuffer..vkEndCommandBuffer, the driver's own
 * CPU work) or only the vkQueueSubmit call (on this driver the simulated
 * GPU runs the words inside it, where real hardware would). */
enum class Timed { Cycle, Recording, Submit };
/* What is recorded per draw: a viewport and a scissor (Draws), with the
 * set variant's set bound before them (BindingASet), or only a bind of
 * the other alternating set (AlternatingSets). */
enum class Shape { Draws, BindingASet, AlternatingSets };

void recordAndSubmit(benchmark::State &state, bool lavapipe, Shape shape,
                     Timed timed = Timed::Cycle, int row = kDefaultRow) {
    Loader &L = loader(row);
    Driver &d = lavapipe ? L.lavapipe : L.ours;
    const std::string &failure = !d.failure.empty()                ? d.failure
                                 : shape == Shape::BindingASet     ? d.setFailure
                                 : shape == Shape::AlternatingSets ? d.alternateFailure
                                                                   : d.failure;
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const bool withSet = shape == Shape::BindingASet;
    const VkPipeline pipeline = shape == Shape::Draws         ? d.pipeline
                                : shape == Shape::BindingASet ? d.setPipeline
                                                              : d.alternatePipeline;
    auto bindSets = FN(vkCmdBindDescriptorSets);
    auto begin = FN(vkBeginCommandBuffer);
    auto end = FN(vkEndCommandBuffer);
    auto beginPass = FN(vkCmdBeginRenderPass);
    auto endPass = FN(vkCmdEndRenderPass);
    auto bind = FN(vkCmdBindPipeline);
    auto setViewport = FN(vkCmdSetViewport);
    auto setScissor = FN(vkCmdSetScissor);
    auto draw = FN(vkCmdDraw);
    auto submit = FN(vkQueueSubmit);
    auto wait = FN(vkWaitForFences);
    auto reset = FN(vkResetFences);
    auto resetCb = FN(vkResetCommandBuffer);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkRenderPassBeginInfo rbi{};
    rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rbi.renderPass = d.renderPass;
    rbi.framebuffer = d.framebuffer;
    rbi.renderArea = {{0, 0}, {kSize, kSize}};
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &d.cb;
    for (auto _ : state) {
        if (timed == Timed::Submit)
            state.PauseTiming();
        begin(d.cb, &bi);
        beginPass(d.cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
        bind(d.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        for (uint32_t i = 0; shape == Shape::AlternatingSets && i < kDraws; ++i) {
            bindSets(d.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, d.alternateLayout, 0, 1,
                     &d.alternateSets[i % 2], 0, nullptr);
            draw(d.cb, 3, 1, 0, 0);
        }
        for (uint32_t i = 0; shape != Shape::AlternatingSets && i < kDraws; ++i) {
            if (withSet)
                bindSets(d.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, d.setLayout, 0, 1, &d.set, 0,
                         nullptr);
            const float s = static_cast<float>(1 + i % kSize);
            const VkViewport viewport = {0, 0, s, s, 0, 1};
            const VkRect2D scissor = {{0, 0}, {kSize, kSize}};
            setViewport(d.cb, 0, 1, &viewport);
            setScissor(d.cb, 0, 1, &scissor);
            draw(d.cb, 3, 1, 0, 0);
        }
        endPass(d.cb);
        VkResult r = end(d.cb);
        if (timed == Timed::Recording) {
            /* The recording alone: dropped, not run. */
            state.PauseTiming();
            if (r == VK_SUCCESS)
                r = resetCb(d.cb, 0);
            if (r != VK_SUCCESS) {
                state.SkipWithError(("recording failed (" + std::to_string(r) + ")").c_str());
                return;
            }
            state.ResumeTiming();
            continue;
        }
        if (timed == Timed::Submit)
            state.ResumeTiming();
        if (r == VK_SUCCESS)
            r = submit(d.queue, 1, &si, d.fence);
        if (timed == Timed::Submit)
            state.PauseTiming();
        if (r != VK_SUCCESS) {
            state.SkipWithError(
                ("recording or submission failed (" + std::to_string(r) + ")").c_str());
            return;
        }
        if (timed == Timed::Cycle)
            state.PauseTiming();
        wait(d.device, 1, &d.fence, VK_TRUE, UINT64_MAX);
        reset(d.device, 1, &d.fence);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_RecordDraws_ThisDriver(benchmark::State &state) {
    recordAndSubmit(state, false, Shape::Draws);
}
void BM_RecordDraws_Lavapipe(benchmark::State &state) {
    recordAndSubmit(state, true, Shape::Draws);
}
void BM_RecordDrawsBindingASet_ThisDriver(benchmark::State &state) {
    recordAndSubmit(state, false, Shape::BindingASet);
}
void BM_RecordDrawsBindingASet_Lavapipe(benchmark::State &state) {
    recordAndSubmit(state, true, Shape::BindingASet);
}

/* The recording alone and the submission alone, of both variants. The
 * untimed rest of each iteration is far longer than the timed part (and a
 * submission on lavapipe only queues its work), so a fixed number of
 * iterations keeps the run bounded. */
constexpr int kSplitIterations = 40;
void BM_RecordOnly(benchmark::State &state, bool lavapipe, Shape shape, int row) {
    recordAndSubmit(state, lavapipe, shape, Timed::Recording, row);
}

/* One submission of the recorded fill, copy or update, waited for: the
 * CPU time of the whole process (the simulated GPU and lavapipe run it on
 * threads of their own). */
void BM_TransferSubmission(benchmark::State &state, bool lavapipe, int row, Transfer what) {
    Loader &L = loader(row);
    Driver &d = lavapipe ? L.lavapipe : L.ours;
    if (!d.failure.empty() || !d.fillFailure.empty()) {
        state.SkipWithError((!d.failure.empty() ? d.failure : d.fillFailure).c_str());
        return;
    }
    auto submit = FN(vkQueueSubmit);
    auto wait = FN(vkWaitForFences);
    auto reset = FN(vkResetFences);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = what == Transfer::Fill   ? &d.fillCb
                         : what == Transfer::Copy ? &d.copyCb
                                                  : &d.updateCb;
    for (auto _ : state) {
        VkResult r = submit(d.queue, 1, &si, d.fence);
        if (r == VK_SUCCESS)
            r = wait(d.device, 1, &d.fence, VK_TRUE, UINT64_MAX);
        if (r == VK_SUCCESS)
            r = reset(d.device, 1, &d.fence);
        if (r != VK_SUCCESS) {
            state.SkipWithError(("the transfer failed (" + std::to_string(r) + ")").c_str());
            return;
        }
    }
}
void BM_SubmitOnly(benchmark::State &state, bool lavapipe, Shape shape) {
    recordAndSubmit(state, lavapipe, shape, Timed::Submit);
}

BENCHMARK(BM_RecordDraws_ThisDriver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordDraws_Lavapipe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordDrawsBindingASet_ThisDriver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordDrawsBindingASet_Lavapipe)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SubmitOnly, Draws_ThisDriver, false, Shape::Draws)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSplitIterations);
BENCHMARK_CAPTURE(BM_SubmitOnly, Draws_Lavapipe, true, Shape::Draws)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSplitIterations);
BENCHMARK_CAPTURE(BM_SubmitOnly, DrawsBindingASet_ThisDriver, false, Shape::BindingASet)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSplitIterations);
BENCHMARK_CAPTURE(BM_SubmitOnly, DrawsBindingASet_Lavapipe, true, Shape::BindingASet)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSplitIterations);

/* The per-row benchmarks, row by row so that each row loads the driver
 * once: BM_RecordOnly/<shape>_<driver>/row_<row> and
 * BM_{Fill,Copy,Update}Submission/<driver>/row_<row>. */
void registerRows() {
    for (int row : kRows) {
        const std::string suffix = "/row_" + std::to_string(row);
        const std::pair<const char *, Shape> shapes[] = {
            {"Draws", Shape::Draws},
            {"DrawsBindingASet", Shape::BindingASet},
            {"DrawsAlternatingSets", Shape::AlternatingSets}};
        for (const auto &shape : shapes)
            for (bool lavapipe : {false, true})
                benchmark::RegisterBenchmark(("BM_RecordOnly/" + std::string(shape.first) +
                                              (lavapipe ? "_Lavapipe" : "_ThisDriver") + suffix)
                                                 .c_str(),
                                             BM_RecordOnly, lavapipe, shape.second, row)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(kSplitIterations);
        const std::pair<const char *, Transfer> transfers[] = {
            {"BM_FillSubmission/", Transfer::Fill},
            {"BM_CopySubmission/", Transfer::Copy},
            {"BM_UpdateSubmission/", Transfer::Update}};
        for (const auto &t : transfers)
            for (bool lavapipe : {false, true})
                benchmark::RegisterBenchmark(
                    (t.first + std::string(lavapipe ? "Lavapipe" : "ThisDriver") + suffix).c_str(),
                    BM_TransferSubmission, lavapipe, row, t.second)
                    ->Unit(benchmark::kMillisecond)
                    ->MeasureProcessCPUTime();
    }
}

} // namespace

int main(int argc, char **argv) {
    registerRows();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
