/*
 * Fills in Vulkan create-info structs and makes the matching calls, so a tool can set up devices,
 * resources, passes and pipelines in few lines. findDriverPair and openDevice come first and look
 * commands up through a vkGetInstanceProcAddr pointer; the later creating helpers mostly take a
 * Device, which supplies the handle, the allocator and the lookup. Other helpers just return
 * filled structs for the caller to adjust or pass on. A GraphicsPipelineState gathers what
 * createGraphicsPipeline turns into one pipeline. Results come back through out-pointers and are
 * the caller's to destroy, including objects made before a later step failed.
 */
#include "vk_draw_kit.h"

#include <cstring>

namespace drawkit {

// Sorts the devices into two slots by name, and the first match for a slot wins. A slot stays null
// when no device fits it or enumeration fails, so callers must test both.
void findDriverPair(PFN_vkGetInstanceProcAddr gipa, VkInstance instance, VkPhysicalDevice *ours,
                    VkPhysicalDevice *lavapipe) {
    *ours = *lavapipe = VK_NULL_HANDLE;
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        gipa(instance, "vkEnumeratePhysicalDevices"));
    auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
        gipa(instance, "vkGetPhysicalDeviceProperties"));
    uint32_t n = 0;
    if (enumerate(instance, &n, nullptr) != VK_SUCCESS)
        return;
    std::vector<VkPhysicalDevice> pds(n);
    // Errors are negative and VK_INCOMPLETE is positive, so a list cut short because a device
    // appeared between the two calls is still used.
    if (enumerate(instance, &n, pds.data()) < VK_SUCCESS)
        return;
    // The second call may write fewer handles than the first one counted; trimming keeps the null
    // entries at the tail out of the property query.
    pds.resize(n);
    for (VkPhysicalDevice pd : pds) {
        VkPhysicalDeviceProperties p{};
        properties(pd, &p);
        // Any device whose name lacks "llvmpipe" counts as ours, so with two such devices the
        // first one enumerated is taken.
        VkPhysicalDevice *slot = std::strstr(p.deviceName, "llvmpipe") != nullptr ? lavapipe : ours;
        if (*slot == VK_NULL_HANDLE)
            *slot = pd;
    }
}

// Creates the device, fetches its queue and makes a command pool, in that order because each step
// needs the one before. If the pool fails, the device already exists and its handle is in *device,
// so the caller must still destroy it.
VkResult openDevice(PFN_vkGetInstanceProcAddr gipa, VkInstance instance, VkPhysicalDevice pd,
                    const void *features, uint32_t extensionCount, const char *const *extensions,
                    VkDevice *device, VkQueue *queue, VkCommandPool *pool) {
    const float priority = 1.0f;
    // The family index stays 0 from the zero initialisation. The queue fetch and the command pool
    // below use family 0 too, and the three must agree.
    VkDeviceQueueCreateInfo q{};
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkDeviceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    // Features travel in the pNext chain, so this must be null or point to a struct that starts
    // with sType, such as VkPhysicalDeviceFeatures2. pEnabledFeatures stays null, as Vulkan
    // requires when that struct is chained.
    ci.pNext = features;
    ci.queueCreateInfoCount = 1;
    ci.pQueueCreateInfos = &q;
    ci.enabledExtensionCount = extensionCount;
    ci.ppEnabledExtensionNames = extensions;
    VkResult r = reinterpret_cast<PFN_vkCreateDevice>(gipa(instance, "vkCreateDevice"))(
        pd, &ci, nullptr, device);
    if (r != VK_SUCCESS)
        return r;
    reinterpret_cast<PFN_vkGetDeviceQueue>(gipa(instance, "vkGetDeviceQueue"))(*device, 0, 0,
                                                                               queue);
    // With flags left at 0, command buffers from this pool cannot be reset one by one; the whole
    // pool has to be reset.
    VkCommandPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    return reinterpret_cast<PFN_vkCreateCommandPool>(gipa(instance, "vkCreateCommandPool"))(
        *device, &pi, nullptr, pool);
}

// Returns the lowest type index that is allowed by the mask and has all the wanted flags. With
// bits 0b1010, types 0 and 2 are skipped and 1 is tried before 3. A want of 0 accepts the first
// allowed type.
uint32_t memoryTypeOf(const VkPhysicalDeviceMemoryProperties &memory, uint32_t bits,
                      VkMemoryPropertyFlags want) {
    // The bound of 32 keeps the shift within the width of the mask whatever count is passed in.
    for (uint32_t t = 0; t < memory.memoryTypeCount && t < 32; ++t)
        if ((bits >> t & 1u) != 0 && (memory.memoryTypes[t].propertyFlags & want) == want)
            return t;
    return kNoMemoryType;
}

// Creates a buffer, allocates memory for it and binds the two. Both outputs are nulled first, so
// after a failure the caller can pass both to the destroy and free calls, which accept null
// handles.
VkResult createBoundBuffer(const Device &d, const VkPhysicalDeviceMemoryProperties &memory,
                           VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags want,
                           const void *memoryNext, VkBuffer *buffer, VkDeviceMemory *bound) {
    *buffer = VK_NULL_HANDLE;
    *bound = VK_NULL_HANDLE;
    VkBufferCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    ci.size = size;
    ci.usage = usage;
    VkResult r = d.get<PFN_vkCreateBuffer>("vkCreateBuffer")(d.device, &ci, d.allocator, buffer);
    if (r != VK_SUCCESS)
        return r;
    VkMemoryRequirements req{};
    d.get<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(d.device, *buffer,
                                                                              &req);
    const uint32_t type = memoryTypeOf(memory, req.memoryTypeBits, want);
    // No suitable type is reported as an out-of-memory error. The buffer exists by now and stays
    // with the caller, while *bound is still null.
    if (type == kNoMemoryType)
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // Lets the caller chain an extension struct to the allocation, such as
    // VkMemoryAllocateFlagsInfo for a buffer whose device address is needed.
    ai.pNext = memoryNext;
    // The driver may need more than the size asked for, so the allocation uses its figure. Binding
    // at offset 0 then meets any alignment.
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    r = d.get<PFN_vkAllocateMemory>("vkAllocateMemory")(d.device, &ai, d.allocator, bound);
    if (r != VK_SUCCESS)
        return r;
    return d.get<PFN_vkBindBufferMemory>("vkBindBufferMemory")(d.device, *buffer, *bound, 0);
}

// Gives the image an allocation of its own, bound at offset 0. The memory type is used as passed,
// so the caller must choose one that the image's memoryTypeBits allow. If the bind fails, *memory
// holds an allocation the caller still has to free.
VkResult bindImageMemory(const Device &d, VkImage image, uint32_t type, VkDeviceMemory *memory) {
    *memory = VK_NULL_HANDLE;
    VkMemoryRequirements req{};
    d.get<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(d.device, image, &req);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    const VkResult r =
        d.get<PFN_vkAllocateMemory>("vkAllocateMemory")(d.device, &ai, d.allocator, memory);
    if (r != VK_SUCCESS)
        return r;
    return d.get<PFN_vkBindImageMemory>("vkBindImageMemory")(d.device, image, *memory, 0);
}

// Describes an image with one mip level and one layer. It is returned by value, so a caller can
// change fields such as the layer count before creating the image.
VkImageCreateInfo imageInfo2D(VkFormat format, uint32_t width, uint32_t height,
                              VkImageUsageFlags usage, VkSampleCountFlagBits samples) {
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {width, height, 1};
    ci.mipLevels = ci.arrayLayers = 1;
    ci.samples = samples;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    // The contents start undefined, so the image needs a layout transition, by a barrier or a
    // render pass, before its first use.
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return ci;
}

// The size is in bytes although the code pointer is to 32-bit words: a module of 300 words is
// passed as 1200.
VkResult createShaderModule(const Device &d, const uint32_t *code, size_t bytes,
                            VkShaderModule *out) {
    VkShaderModuleCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    ci.codeSize = bytes;
    ci.pCode = code;
    return d.get<PFN_vkCreateShaderModule>("vkCreateShaderModule")(d.device, &ci, d.allocator, out);
}

// The component mapping stays zero, which is the identity swizzle, so channels are read as stored.
VkResult createView(const Device &d, VkImage image, VkImageViewType type, VkFormat format,
                    const VkImageSubresourceRange &range, VkImageView *out) {
    VkImageViewCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    ci.image = image;
    ci.viewType = type;
    ci.format = format;
    ci.subresourceRange = range;
    return d.get<PFN_vkCreateImageView>("vkCreateImageView")(d.device, &ci, d.allocator, out);
}

VkResult createView2D(const Device &d, VkImage image, VkFormat format, VkImageAspectFlags aspects,
                      VkImageView *out) {
    // The range covers mip level 0 and array layer 0 and nothing more.
    return createView(d, image, VK_IMAGE_VIEW_TYPE_2D, format, {aspects, 0, 1, 0, 1}, out);
}

// Views must be in the order of the pass's attachments. For a pass from createRenderPass that is
// the colours, then the resolve targets if there are any, then depth.
VkResult createFramebuffer(const Device &d, VkRenderPass pass, uint32_t viewCount,
                           const VkImageView *views, uint32_t width, uint32_t height,
                           VkFramebuffer *out) {
    VkFramebufferCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    ci.renderPass = pass;
    ci.attachmentCount = viewCount;
    ci.pAttachments = views;
    ci.width = width;
    ci.height = height;
    ci.layers = 1;
    return d.get<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(d.device, &ci, d.allocator, out);
}

// Either count may be 0, in which case Vulkan ignores the pointer that goes with it.
VkResult createPipelineLayout(const Device &d, uint32_t setLayoutCount,
                              const VkDescriptorSetLayout *setLayouts, uint32_t rangeCount,
                              const VkPushConstantRange *ranges, VkPipelineLayout *out) {
    VkPipelineLayoutCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    ci.setLayoutCount = setLayoutCount;
    ci.pSetLayouts = setLayouts;
    ci.pushConstantRangeCount = rangeCount;
    ci.pPushConstantRanges = ranges;
    return d.get<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(d.device, &ci, d.allocator,
                                                                       out);
}

// Builds a pass with one subpass, whose references are worked out from the attachment order:
// colours, resolve targets, depth. With two colours and resolves, the colours are 0 and 1, their
// targets 2 and 3, and depth is 4; without resolves depth is 2. The caller's array must follow the
// same order.
VkResult createRenderPass(const Device &d, uint32_t attachmentCount,
                          const VkAttachmentDescription *attachments, uint32_t colourCount,
                          bool resolves, bool depth, VkRenderPass *out) {
    std::vector<VkAttachmentReference> colours, resolved;
    for (uint32_t i = 0; i < colourCount; ++i) {
        colours.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        resolved.push_back({colourCount + i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    const VkAttachmentReference depthRef{resolves ? 2 * colourCount : colourCount,
                                         VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sp{};
    sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sp.colorAttachmentCount = colourCount;
    sp.pColorAttachments = colours.data();
    // Vulkan reads colorAttachmentCount entries from this array when it is not null, which is why
    // the loop adds one resolve reference for each colour.
    sp.pResolveAttachments = resolves ? resolved.data() : nullptr;
    sp.pDepthStencilAttachment = depth ? &depthRef : nullptr;
    // No subpass dependencies are given, so the implicit external ones apply. They make nothing
    // visible to later commands, so a copy from an attachment after the pass needs its own
    // barrier.
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.attachmentCount = attachmentCount;
    ci.pAttachments = attachments;
    ci.subpassCount = 1;
    ci.pSubpasses = &sp;
    return d.get<PFN_vkCreateRenderPass>("vkCreateRenderPass")(d.device, &ci, d.allocator, out);
}

// Creates a layout, a pool just large enough for one set of that layout, and the set. The set is
// freed along with the pool, so there is nothing separate to release. On failure, whatever was
// made earlier remains in the out-pointers for the caller to destroy.
VkResult createDescriptorSet(const Device &d, uint32_t bindingCount,
                             const VkDescriptorSetLayoutBinding *bindings,
                             VkDescriptorSetLayout *layout, VkDescriptorPool *pool,
                             VkDescriptorSet *set) {
    VkDescriptorSetLayoutCreateInfo li{};
    li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    li.bindingCount = bindingCount;
    li.pBindings = bindings;
    VkResult r = d.get<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
        d.device, &li, d.allocator, layout);
    if (r != VK_SUCCESS)
        return r;
    std::vector<VkDescriptorPoolSize> sizes;
    // One pool entry is made per binding, even when types repeat, because Vulkan adds up entries
    // of the same type. Two storage buffer bindings with counts 1 and 3 give a pool that holds 4.
    for (uint32_t i = 0; i < bindingCount; ++i)
        sizes.push_back({bindings[i].descriptorType, bindings[i].descriptorCount});
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = 1;
    pi.poolSizeCount = bindingCount;
    pi.pPoolSizes = sizes.data();
    r = d.get<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(d.device, &pi, d.allocator,
                                                                    pool);
    if (r != VK_SUCCESS)
        return r;
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = *pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = layout;
    return d.get<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(d.device, &ai, set);
}

// Writes array element 0 of one binding. The descriptor type decides which of the two info
// pointers the driver reads, so the other may be null. The texel buffer pointer stays null, so
// texel buffer types cannot be written through here.
void writeDescriptor(const Device &d, VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                     const VkDescriptorImageInfo *image, const VkDescriptorBufferInfo *buffer) {
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = type;
    w.pImageInfo = image;
    w.pBufferInfo = buffer;
    d.get<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(d.device, 1, &w, 0, nullptr);
}

// Describes an attachment that is cleared on load and ready to be copied from once the pass ends.
// Starting from the undefined layout is allowed because the clear discards the old contents
// anyway.
VkAttachmentDescription clearedAttachment(VkFormat format, VkSampleCountFlagBits samples) {
    VkAttachmentDescription a{};
    a.format = format;
    a.samples = samples;
    a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    return a;
}

// Differs from the colour case in two ways: stencil is cleared too, so stencil tests start from a
// known value, and the image ends in the attachment layout, so a copy needs a transition first.
// Depth is stored, but stencil is not kept after the pass.
VkAttachmentDescription clearedDepthAttachment(VkFormat format, VkSampleCountFlagBits samples) {
    VkAttachmentDescription a = clearedAttachment(format, samples);
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    a.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    return a;
}

VkPipelineColorBlendAttachmentState writeWhole() {
    VkPipelineColorBlendAttachmentState b{};
    // A zero mask would write no channel at all, so it has to be set. Blending stays off, and the
    // shader's output replaces the old value.
    b.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                       VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    return b;
}

// Fills in the access masks and layouts; the pipeline stages are given when the caller records the
// barrier. Passing the undefined layout as the old one lets the driver drop the image's contents.
VkImageMemoryBarrier layoutBarrier(VkImage image, const VkImageSubresourceRange &range,
                                   VkImageLayout from, VkImageLayout to, VkAccessFlags src,
                                   VkAccessFlags dst) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = src;
    b.dstAccessMask = dst;
    b.oldLayout = from;
    b.newLayout = to;
    // Marks the barrier as a plain transition with no transfer of ownership between queue
    // families.
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = range;
    return b;
}

// The shader's entry point must be named "main". The specialization info and the cache may both be
// null, giving the shader's default constants and an uncached build.
VkResult createComputePipeline(const Device &d, VkShaderModule module, VkPipelineLayout layout,
                               VkPipeline *out, const VkSpecializationInfo *spec,
                               VkPipelineCache cache) {
    VkComputePipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = module;
    ci.stage.pName = "main";
    ci.stage.pSpecializationInfo = spec;
    ci.layout = layout;
    return d.get<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(d.device, cache, 1, &ci,
                                                                           d.allocator, out);
}

// Sets the fields for which zero would be wrong or unhelpful: the struct types, the triangle list
// topology, a line width of 1.0, which is required unless wide lines are enabled, and one sample.
// Callers then change what differs.
GraphicsPipelineState::GraphicsPipelineState() {
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.lineWidth = 1.0f;
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    // This has to match the sample count of the pass's attachments, so a multisampled pass must
    // override it.
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
}

// Looks the command up through the Device and forwards to the overload below, which suits callers
// that already hold the function pointer.
VkResult createGraphicsPipeline(const Device &d, const GraphicsPipelineState &s, VkPipeline *out) {
    return createGraphicsPipeline(d.get<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines"),
                                  d.device, d.allocator, s, out);
}

// Assembles the create info from locals and from pointers into the state object. The driver reads
// them during the call, so nothing has to outlive it.
VkResult createGraphicsPipeline(PFN_vkCreateGraphicsPipelines create, VkDevice device,
                                const VkAllocationCallbacks *allocator,
                                const GraphicsPipelineState &s, VkPipeline *out) {
    /* The stages in pipeline order, those without a module left out. */
    const VkShaderStageFlagBits kinds[5] = {
        VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
        VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
        VK_SHADER_STAGE_FRAGMENT_BIT};
    const VkShaderModule modules[5] = {s.vertex, s.tessControl, s.tessEvaluation, s.geometry,
                                       s.fragment};
    VkPipelineShaderStageCreateInfo stages[5]{};
    uint32_t stageCount = 0;
    for (uint32_t k = 0; k < 5; ++k) {
        /* The vertex and fragment stages are given even without a module,
         * so a missing one is the driver's to refuse. */
        const bool always = k == 0 || (k == 4 && !s.vertexOnly);
        // With vertex, geometry and fragment modules, k = 1 and 2 are skipped and stageCount ends
        // at 3. vertexOnly drops the fragment stage just when its module is null; a module that is
        // set is still passed.
        if (modules[k] == VK_NULL_HANDLE && !always)
            continue;
        VkPipelineShaderStageCreateInfo &stage = stages[stageCount++];
        stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stage.pName = "main";
        stage.stage = kinds[k];
        stage.module = modules[k];
        // The stages share one set of constants. An id that a shader does not declare has no
        // effect there, so ids must be chosen across all the stages together.
        stage.pSpecializationInfo = s.specialization;
    }
    VkPipelineTessellationStateCreateInfo ts{};
    ts.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO;
    ts.patchControlPoints = s.patchControlPoints;
    // A non-zero width or height bakes the viewport and scissor into the pipeline. With 0 x 0 both
    // become dynamic, and the caller must set them before drawing.
    const bool fixed = s.fixedExtent.width != 0 || s.fixedExtent.height != 0;
    const VkViewport viewport{0, 0, float(s.fixedExtent.width), float(s.fixedExtent.height), 0, 1};
    const VkRect2D scissor{{0, 0}, s.fixedExtent};
    VkPipelineViewportStateCreateInfo vp{};
    vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // The counts stay 1 even when the values are dynamic, because those two dynamic states replace
    // the rectangles but not how many there are.
    vp.viewportCount = vp.scissorCount = 1;
    vp.pViewports = fixed ? &viewport : nullptr;
    vp.pScissors = fixed ? &scissor : nullptr;
    VkPipelineColorBlendStateCreateInfo cbs{};
    cbs.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    // Needs one blend entry per colour attachment of the subpass; an empty list suits a pass that
    // has depth alone.
    cbs.attachmentCount = static_cast<uint32_t>(s.blends.size());
    cbs.pAttachments = s.blends.data();
    for (int i = 0; i < 4; ++i)
        cbs.blendConstants[i] = s.blendConstants[i];
    // Works on a copy because the state is const. Vulkan forbids repeated dynamic states, so
    // moreDynamic must not list viewport or scissor unless the extent is fixed.
    std::vector<VkDynamicState> dynamics = s.moreDynamic;
    if (!fixed) {
        dynamics.push_back(VK_DYNAMIC_STATE_VIEWPORT);
        dynamics.push_back(VK_DYNAMIC_STATE_SCISSOR);
    }
    VkPipelineDynamicStateCreateInfo dy{};
    dy.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dy.dynamicStateCount = static_cast<uint32_t>(dynamics.size());
    dy.pDynamicStates = dynamics.data();
    VkGraphicsPipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    ci.pNext = s.next;
    ci.stageCount = stageCount;
    ci.pStages = stages;
    ci.pVertexInputState = &s.vertexInput;
    ci.pInputAssemblyState = &s.assembly;
    // The tessellation state is tied to the evaluation module, so patchControlPoints matters just
    // when that module is set.
    ci.pTessellationState = s.tessEvaluation != VK_NULL_HANDLE ? &ts : nullptr;
    ci.pViewportState = &vp;
    ci.pRasterizationState = &s.raster;
    ci.pMultisampleState = &s.multisample;
    // A subpass with a depth attachment needs this state, so hasDepthStencil must be set for it.
    ci.pDepthStencilState = s.hasDepthStencil ? &s.depthStencil : nullptr;
    ci.pColorBlendState = &cbs;
    ci.pDynamicState = dynamics.empty() ? nullptr : &dy;
    ci.layout = s.layout;
    ci.renderPass = s.pass;
    ci.subpass = s.subpass;
    return create(device, s.cache, 1, &ci, allocator, out);
}

} // namespace drawkit
