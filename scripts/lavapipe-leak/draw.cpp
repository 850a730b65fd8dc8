/* Reproduction of the LeakSanitizer report of a lavapipe draw, built and run
 * by scripts/lavapipe-leak-repro.sh.
 *
 * Through the Vulkan loader and nothing but valid API calls, it draws one
 * triangle over a 16 x 16 area (no attachments; the fragment shader writes
 * one word per pixel to a storage buffer), checks the words, and destroys
 * every object, the device and the instance. The loader unloads
 * libvulkan_lvp.so with the instance; LeakSanitizer then reports two
 * 56-byte "indirect leak" blocks allocated from "<unknown module>": the
 * code that allocated them was lavapipe's, unmapped by then (the program
 * prints lavapipe's mapped ranges before the instance goes, the script
 * checks each allocating frame lies in them).
 *
 * With --keep-driver the program keeps libvulkan_lvp.so loaded past the
 * instance (RTLD_NODELETE) and nothing is reported: the blocks are still
 * referenced from lavapipe's own data, which it does not free when it is
 * unloaded. They are not a leak of the program's Vulkan objects.
 * Seen with lavapipe of Mesa 22.3.6 (Debian 12) on LLVM 15. */
#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "setup.h"

namespace {

// Runs one offscreen draw from start to teardown in main, with no window and no image to look at:
// the only output of the draw is a storage buffer that stays mapped in host memory. The buffer is
// filled with a value no pixel can produce, the fragment shader overwrites it, and main compares
// each word with its index once the queue is idle. Instance, device, command buffer and submission
// come from the helpers of setup.h, which return nonzero on failure. Exit code 1 means a Vulkan
// step or the comparison failed, 2 means bad arguments, unreadable SPIR-V or a driver that is not
// loaded.
constexpr uint32_t kSide = 16;

/* Prints the address range of every loaded segment of lavapipe, one line
 * "lavapipe: <low> <high>" each, in hexadecimal. */
int printLavapipeRanges(struct dl_phdr_info *info, size_t, void *found) {
    // dl_iterate_phdr calls this once per loaded object. Returning 0 asks for the next object, so
    // neither a miss nor a match ends the walk.
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libvulkan_lvp") == nullptr)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        // Only PT_LOAD entries are mapped as segments; the other program headers describe parts of
        // them or carry no addresses of their own.
        if (ph.p_type != PT_LOAD)
            continue;
        // p_vaddr is relative to the load base, so the base is added. With base 7f0000000000,
        // p_vaddr 1000 and p_memsz 200 (all hexadecimal) the line reads "lavapipe: 7f0000001000
        // 7f0000001200"; the high end is the first address past the segment.
        const uintptr_t low = info->dlpi_addr + ph.p_vaddr;
        std::printf("lavapipe: %zx %zx\n", static_cast<size_t>(low),
                    static_cast<size_t>(low + ph.p_memsz));
    }
    *static_cast<bool *>(found) = true;
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s vertex.spv fragment.spv [--keep-driver]\n", argv[0]);
        return 2;
    }
    const bool keepDriver = argc > 3 && std::strcmp(argv[3], "--keep-driver") == 0;
    const std::vector<char> vertexCode = readSpirv(argv[1]);
    const std::vector<char> fragmentCode = readSpirv(argv[2]);
    // readSpirv has already printed the reason. It also returns empty when the size is no multiple
    // of 4, so past this point both codes are whole 32-bit words.
    if (vertexCode.empty() || fragmentCode.empty())
        return 2;

    VkInstance instance = VK_NULL_HANDLE;
    if (createInstance(VK_API_VERSION_1_0, &instance) != 0)
        return 1;
    // RTLD_NOLOAD only finds a library that is already in the process, so this has to follow
    // createInstance, which makes the loader bring the driver in. A null result means that
    // lavapipe is not the driver in use, or not under this name.
    if (keepDriver &&
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr) {
        std::fprintf(stderr, "lavapipe is not loaded\n");
        return 2;
    }
    VkPhysicalDeviceFeatures enabled{};
    // Vulkan allows a fragment shader to write to storage buffers only when this feature is
    // enabled on the device.
    enabled.fragmentStoresAndAtomics = VK_TRUE;
    Gpu gpu;
    if (createDevice(instance, &enabled, &gpu) != 0)
        return 1;
    const VkDevice d = gpu.device;
    const VkQueue queue = gpu.queue;
    const uint32_t hostType = gpu.hostType;

    // One 32-bit word per pixel: 16 * 16 * 4 = 1024 bytes.
    const VkDeviceSize bytes = kSide * kSide * 4;
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = bytes;
    bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    CHECK(vkCreateBuffer(d, &bi, nullptr, &buffer));
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(d, buffer, &req);
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The size comes from the requirements, not from bytes, since a driver may ask for more than
    // the buffer's own size.
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = hostType;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    CHECK(vkAllocateMemory(d, &mai, nullptr, &memory));
    CHECK(vkBindBufferMemory(d, buffer, memory, 0));
    void *mapped = nullptr;
    CHECK(vkMapMemory(d, memory, 0, VK_WHOLE_SIZE, 0, &mapped));
    // Each word starts as 0xffffffff, which is none of the expected values 0 to 255, so a pixel
    // the draw misses is caught below. The memory type is host-coherent, so the fill needs no
    // flush before the submission.
    std::memset(mapped, 0xff, bytes);

    // Binding 0, visible to the fragment stage alone. The layout, the pool size and the descriptor
    // write below must agree on this number and type.
    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                               VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo dsl{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    dsl.bindingCount = 1;
    dsl.pBindings = &binding;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    CHECK(vkCreateDescriptorSetLayout(d, &dsl, nullptr, &setLayout));
    VkPipelineLayoutCreateInfo pli{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pli.setLayoutCount = 1;
    pli.pSetLayouts = &setLayout;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    CHECK(vkCreatePipelineLayout(d, &pli, nullptr, &pipelineLayout));
    VkShaderModule modules[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    for (int i = 0; i < 2; ++i) {
        const std::vector<char> &code = i == 0 ? vertexCode : fragmentCode;
        VkShaderModuleCreateInfo smi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        // codeSize counts bytes although pCode points at 32-bit words.
        smi.codeSize = code.size();
        smi.pCode = reinterpret_cast<const uint32_t *>(code.data());
        CHECK(vkCreateShaderModule(d, &smi, nullptr, &modules[i]));
    }

    // A subpass without attachments: the shader's buffer writes are the only result, so there are
    // no load or store operations and no image layouts to keep right.
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    VkRenderPassCreateInfo rpci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    rpci.subpassCount = 1;
    rpci.pSubpasses = &subpass;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    CHECK(vkCreateRenderPass(d, &rpci, nullptr, &renderPass));
    VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fci.renderPass = renderPass;
    // With no attachment to take a size from, these three fields alone set the area that can be
    // rasterized.
    fci.width = kSide;
    fci.height = kSide;
    fci.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    CHECK(vkCreateFramebuffer(d, &fci, nullptr, &framebuffer));

    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (int i = 0; i < 2; ++i) {
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[i].module = modules[i];
        stages[i].pName = "main";
    }
    // Left empty because no vertex buffer is bound; the vertex shader has to make its three
    // positions without vertex attributes.
    VkPipelineVertexInputStateCreateInfo vertexInput{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    const VkViewport viewport{0.0f, 0.0f, float(kSide), float(kSide), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {kSide, kSide}};
    VkPipelineViewportStateCreateInfo viewportState{
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;
    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // Without culling the triangle's winding does not matter.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendStateCreateInfo blend{
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    // Depth-stencil and dynamic state stay null: the subpass has no depth attachment, and viewport
    // and scissor are fixed in the pipeline. The blend state has zero attachments, matching the
    // subpass.
    VkGraphicsPipelineCreateInfo gpci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    gpci.stageCount = 2;
    gpci.pStages = stages;
    gpci.pVertexInputState = &vertexInput;
    gpci.pInputAssemblyState = &assembly;
    gpci.pViewportState = &viewportState;
    gpci.pRasterizationState = &raster;
    gpci.pMultisampleState = &multisample;
    gpci.pColorBlendState = &blend;
    gpci.layout = pipelineLayout;
    gpci.renderPass = renderPass;
    VkPipeline pipeline = VK_NULL_HANDLE;
    CHECK(vkCreateGraphicsPipelines(d, VK_NULL_HANDLE, 1, &gpci, nullptr, &pipeline));

    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
    VkDescriptorPoolCreateInfo dpi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    dpi.maxSets = 1;
    dpi.poolSizeCount = 1;
    dpi.pPoolSizes = &size;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    CHECK(vkCreateDescriptorPool(d, &dpi, nullptr, &pool));
    VkDescriptorSetAllocateInfo dsai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    dsai.descriptorPool = pool;
    dsai.descriptorSetCount = 1;
    dsai.pSetLayouts = &setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    CHECK(vkAllocateDescriptorSets(d, &dsai, &set));
    const VkDescriptorBufferInfo bufferInfo{buffer, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    write.pBufferInfo = &bufferInfo;
    // The set must be written before it is bound and recorded into the command buffer below.
    vkUpdateDescriptorSets(d, 1, &write, 0, nullptr);

    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (beginCommands(d, &commandPool, &cb) != 0)
        return 1;
    VkRenderPassBeginInfo rpbi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rpbi.renderPass = renderPass;
    rpbi.framebuffer = framebuffer;
    rpbi.renderArea.extent = {kSide, kSide};
    vkCmdBeginRenderPass(cb, &rpbi, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout, 0, 1, &set, 0,
                            nullptr);
    vkCmdDraw(cb, 3, 1, 0, 0);
    vkCmdEndRenderPass(cb);
    // Waiting for the queue does not by itself make shader writes visible to the host; this
    // barrier does. It is recorded after the render pass ends, because inside one it would need a
    // subpass self-dependency.
    VkMemoryBarrier toHost{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                         1, &toHost, 0, nullptr, 0, nullptr);
    if (submitAndWait(queue, cb) != 0)
        return 1;
    const uint32_t *words = static_cast<const uint32_t *>(mapped);
    // The shader has to store each word's own index, so word 35 must hold 35. The first mismatch
    // ends the run, which also catches a triangle that leaves part of the area uncovered.
    for (uint32_t i = 0; i < kSide * kSide; ++i)
        if (words[i] != i) {
            std::fprintf(stderr, "word %u is %u after the draw\n", i, words[i]);
            return 1;
        }
    std::printf("the draw wrote every pixel\n");

    // The queue is idle, so nothing here is still in use. Destroying the two pools also frees the
    // command buffer and the descriptor set, which therefore have no calls of their own.
    vkDestroyCommandPool(d, commandPool, nullptr);
    vkDestroyDescriptorPool(d, pool, nullptr);
    vkDestroyPipeline(d, pipeline, nullptr);
    vkDestroyFramebuffer(d, framebuffer, nullptr);
    vkDestroyRenderPass(d, renderPass, nullptr);
    for (VkShaderModule m : modules)
        vkDestroyShaderModule(d, m, nullptr);
    vkDestroyPipelineLayout(d, pipelineLayout, nullptr);
    vkDestroyDescriptorSetLayout(d, setLayout, nullptr);
    // From here on mapped and words point to nothing valid. The buffer goes before the memory it
    // is bound to.
    vkUnmapMemory(d, memory);
    vkDestroyBuffer(d, buffer, nullptr);
    vkFreeMemory(d, memory, nullptr);
    vkDestroyDevice(d, nullptr);
    bool found = false;
    // The callback returns 0 in every case, so dl_iterate_phdr's own result tells nothing; the
    // match is reported through found.
    dl_iterate_phdr(printLavapipeRanges, &found);
    if (!found) {
        std::fprintf(stderr, "libvulkan_lvp.so is not loaded\n");
        return 2;
    }
    vkDestroyInstance(instance, nullptr);
    std::printf("every object destroyed\n");
    // Output to a pipe or file is block-buffered; flushing puts these lines out before anything
    // that runs at process exit.
    std::fflush(stdout);
    return 0;
}
