// Under the validation layer (TLM_TRACE=3), through the real loader: one
// leaked object of every listed kind, then vkDestroyDevice destroys them
// through their own destroy routines (sets and command buffers with their
// pools): nothing is left in the device's counting allocator and no video
// memory node stays alive. And eight threads creating and destroying
// fences and buffers under the layer.
#include <thread>

#include "../glsl_spirv.h"
#include "kal_gpu_testctl.h"
#include "loader_valid_fixture.h"

namespace {

using namespace validloader;

using ValidSweep = Judged;

// The first test builds a set of dependent objects, from a fence up to a graphics pipeline and
// command buffers, destroys none of them, and compares the host and video memory counts before and
// after vkDestroyDevice. The second creates and destroys fences and buffers from eight threads at
// once and then checks that the allocator is balanced. Both destroy the device themselves and null
// the fixture's handle, since the final counts only mean something once the device is gone. The
// two GLSL sources feed the first test's pipeline.
const char *kVertex = "#version 450\n"
                      "void main() { gl_Position = vec4(float(gl_VertexIndex), 0.0, 0.0, 1.0); }\n";
// The output at location 0 goes to colour attachment 0 of the subpass built below.
const char *kFragment = "#version 450\nlayout(location = 0) out vec4 color;\n"
                        "void main() { color = vec4(1.0, 0.5, 0.25, 1.0); }\n";

// Objects are created in dependency order, each after what it refers to. The child objects created
// here pass a null allocator, so the growth of the counter checked before the sweep shows that
// their host memory still comes from the device's allocator.
TEST_F(ValidSweep, DestroyDeviceSweepsEveryLeakedObjectThroughItsDestroyRoutine) {
    // What the device itself holds before any object exists. It is the baseline for the growth
    // check only; after the sweep the expected value is 0, not this, because the device's own
    // allocations go too.
    const size_t before = counting.outstanding();
    ASSERT_GT(before, 0u) << "the device lives in the counting allocator";
    VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    VkFence fence;
    ASSERT_EQ(dev<PFN_vkCreateFence>("vkCreateFence")(device, &fci, nullptr, &fence), VK_SUCCESS);
    VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
    VkSemaphore semaphore;
    ASSERT_EQ(dev<PFN_vkCreateSemaphore>("vkCreateSemaphore")(device, &sci, nullptr, &semaphore),
              VK_SUCCESS);
    VkEventCreateInfo eci{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO, nullptr, 0};
    VkEvent event;
    ASSERT_EQ(dev<PFN_vkCreateEvent>("vkCreateEvent")(device, &eci, nullptr, &event), VK_SUCCESS);
    VkQueryPoolCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    qci.queryType = VK_QUERY_TYPE_OCCLUSION;
    qci.queryCount = 4;
    VkQueryPool queries;
    ASSERT_EQ(dev<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qci, nullptr, &queries),
              VK_SUCCESS);
    VkBuffer texel = buffer(256, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
    VkDeviceMemory memory = allocate(65536);
    ASSERT_EQ(dev<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, texel, memory, 0),
              VK_SUCCESS);
    VkBufferViewCreateInfo bvci{};
    bvci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
    bvci.buffer = texel;
    bvci.format = VK_FORMAT_R32_UINT;
    // The offset is 0, so the view covers all 256 bytes, which is 64 texels of 4 bytes each.
    bvci.range = VK_WHOLE_SIZE;
    VkBufferView bufferView;
    ASSERT_EQ(
        dev<PFN_vkCreateBufferView>("vkCreateBufferView")(device, &bvci, nullptr, &bufferView),
        VK_SUCCESS);
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_R8G8B8A8_UNORM;
    ici.extent = {16, 16, 1};
    ici.mipLevels = 1;
    ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    // The colour attachment usage is what lets the view of this image be used in the framebuffer
    // below.
    ici.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    VkImage image;
    ASSERT_EQ(dev<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image), VK_SUCCESS);
    VkMemoryRequirements ireq{};
    dev<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &ireq);
    // The size has to be asked for: with optimal tiling the memory layout is up to the driver and
    // cannot be worked out from 16 x 16 x 4 bytes.
    VkDeviceMemory imageMemory = allocate(ireq.size);
    ASSERT_EQ(dev<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, imageMemory, 0),
              VK_SUCCESS);
    VkImageViewCreateInfo ivci{};
    ivci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    ivci.image = image;
    ivci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    ivci.format = ici.format;
    // Colour aspect, one mip level from 0 and one layer from 0, which is the whole image.
    ivci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView imageView;
    ASSERT_EQ(dev<PFN_vkCreateImageView>("vkCreateImageView")(device, &ivci, nullptr, &imageView),
              VK_SUCCESS);
    VkSamplerCreateInfo smci{};
    smci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    VkSampler sampler;
    ASSERT_EQ(dev<PFN_vkCreateSampler>("vkCreateSampler")(device, &smci, nullptr, &sampler),
              VK_SUCCESS);
    VkAttachmentDescription attachment{};
    // Taken from the image, as is the view's format, because a framebuffer's view must have the
    // format of the render pass attachment it is used for.
    attachment.format = ici.format;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // The 0 is an index into rpci.pAttachments, not a handle.
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &ref;
    VkRenderPassCreateInfo rpci{};
    rpci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rpci.attachmentCount = 1;
    rpci.pAttachments = &attachment;
    rpci.subpassCount = 1;
    rpci.pSubpasses = &subpass;
    VkRenderPass pass;
    ASSERT_EQ(dev<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rpci, nullptr, &pass),
              VK_SUCCESS);
    VkFramebufferCreateInfo fbci{};
    fbci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fbci.renderPass = pass;
    fbci.attachmentCount = 1;
    fbci.pAttachments = &imageView;
    // The same 16 x 16 as the image; a framebuffer may not be larger than its attachments.
    fbci.width = 16;
    fbci.height = 16;
    fbci.layers = 1;
    VkFramebuffer framebuffer;
    ASSERT_EQ(
        dev<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbci, nullptr, &framebuffer),
        VK_SUCCESS);
    const VkDescriptorSetLayout setLayout = storageSetLayout();
    ASSERT_NE(setLayout, VK_NULL_HANDLE);
    // Flags are 0, so the pool lacks the bit that allows its sets to be freed one by one; they
    // have to go with the pool.
    const VkDescriptorPool descriptorPool = storageSetPool(2, 0);
    ASSERT_NE(descriptorPool, VK_NULL_HANDLE);
    // The allocation reads one layout per set, so two sets of the same layout need the handle
    // twice.
    const VkDescriptorSetLayout layouts[2] = {setLayout, setLayout};
    VkDescriptorSetAllocateInfo sai{};
    sai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    sai.descriptorPool = descriptorPool;
    sai.descriptorSetCount = 2;
    sai.pSetLayouts = layouts;
    VkDescriptorSet sets[2];
    ASSERT_EQ(dev<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(device, &sai, sets),
              VK_SUCCESS);
    VkPipelineLayoutCreateInfo plci{};
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    plci.setLayoutCount = 1;
    plci.pSetLayouts = &setLayout;
    VkPipelineLayout pipelineLayout;
    ASSERT_EQ(dev<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &plci, nullptr,
                                                                        &pipelineLayout),
              VK_SUCCESS);
    VkPipelineCacheCreateInfo pcci{};
    pcci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    VkPipelineCache cache;
    ASSERT_EQ(
        dev<PFN_vkCreatePipelineCache>("vkCreatePipelineCache")(device, &pcci, nullptr, &cache),
        VK_SUCCESS);
    // Compiles GLSL and wraps the words in a shader module. It uses EXPECT because a gtest ASSERT
    // returns without a value, which does not compile in a lambda that returns a module. If
    // creation fails, the caller gets the null handle. The modules are not destroyed after the
    // pipeline is built, so they are part of the leak.
    auto shader = [&](const char *source, const char *stage) {
        const std::vector<uint32_t> words = icdtest::glslToSpirv(source, stage);
        EXPECT_FALSE(words.empty()) << "glslangValidator must be installed";
        VkShaderModuleCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // codeSize is in bytes while the vector counts 32-bit words.
        ci.codeSize = words.size() * 4;
        ci.pCode = words.data();
        VkShaderModule m = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &ci, nullptr, &m),
                  VK_SUCCESS);
        return m;
    };
    VkPipelineShaderStageCreateInfo stages[2]{};
    for (auto &s : stages) {
        s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        s.pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = shader(kVertex, "vert");
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = shader(kFragment, "frag");
    ASSERT_NE(stages[1].module, VK_NULL_HANDLE);
    // No bindings and no attributes: the vertex shader works out its position from gl_VertexIndex
    // alone.
    VkPipelineVertexInputStateCreateInfo vertex{};
    vertex.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // Viewport and scissor cover the 16 x 16 framebuffer with depth 0 to 1. They are fixed in the
    // pipeline, since no dynamic state is given.
    VkViewport viewport{0, 0, 16, 16, 0, 1};
    VkRect2D scissor{{0, 0}, {16, 16}};
    VkPipelineViewportStateCreateInfo viewportState{};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    // Must be set explicitly: a zeroed width is invalid, and values other than 1.0 need the wide
    // lines feature.
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    // Has to agree with the sample count of the subpass's attachment.
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blendAttachment{};
    // Red, green, blue and alpha bits together. Left at zero, the mask would discard everything
    // the fragment shader writes.
    blendAttachment.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    // Has to equal the subpass's colorAttachmentCount, which is 1.
    blend.attachmentCount = 1;
    blend.pAttachments = &blendAttachment;
    VkGraphicsPipelineCreateInfo gci{};
    gci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    gci.stageCount = 2;
    gci.pStages = stages;
    gci.pVertexInputState = &vertex;
    gci.pInputAssemblyState = &assembly;
    gci.pViewportState = &viewportState;
    gci.pRasterizationState = &raster;
    gci.pMultisampleState = &multisample;
    gci.pColorBlendState = &blend;
    gci.layout = pipelineLayout;
    gci.renderPass = pass;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(
                  device, cache, 1, &gci, nullptr, &pipeline),
              VK_SUCCESS);
    VkCommandPoolCreateInfo cpoolci{};
    cpoolci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    VkCommandPool commandPool;
    ASSERT_EQ(dev<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &cpoolci, nullptr,
                                                                  &commandPool),
              VK_SUCCESS);
    VkCommandBufferAllocateInfo cai{};
    cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cai.commandPool = commandPool;
    cai.commandBufferCount = 2;
    VkCommandBuffer commandBuffers[2];
    ASSERT_EQ(
        dev<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &cai, commandBuffers),
        VK_SUCCESS);
    // Only the first of the two command buffers is begun and ended, and neither is submitted, so
    // the sweep meets a recorded buffer and one that was never begun, with no work pending on the
    // queue.
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    ASSERT_EQ(dev<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(commandBuffers[0], &begin),
              VK_SUCCESS);
    dev<PFN_vkCmdFillBuffer>("vkCmdFillBuffer")(commandBuffers[0], texel, 0, 64, 7);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(commandBuffers[0]), VK_SUCCESS);
    // These two checks give the zeros after the sweep their meaning: host memory and video memory
    // are both in use at this point.
    EXPECT_GT(counting.outstanding(), before);
    EXPECT_GT(kal_gpu_testctl_live_vidmem_nodes(), 0);

    dev<PFN_vkDestroyDevice>("vkDestroyDevice")(device, &allocator);
    // Tells the fixture's tear-down that the device is already gone.
    device = VK_NULL_HANDLE;
    EXPECT_EQ(counting.outstanding(), 0u) << "host memory left behind by the sweep";
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0) << "video memory left behind by the sweep";
}

// Each thread makes 200 rounds of one fence and one buffer, 1600 of each over all threads, on the
// one shared device. Failures are only counted in the threads and are checked after they have been
// joined.
TEST_F(ValidSweep, EightThreadsCreateAndDestroyUnderTheLayer) {
    // The entry points are looked up once, before any thread starts, so the threads share plain
    // function pointers and do no lookups of their own.
    auto createFence = dev<PFN_vkCreateFence>("vkCreateFence");
    auto destroyFence = dev<PFN_vkDestroyFence>("vkDestroyFence");
    auto destroyBuffer = dev<PFN_vkDestroyBuffer>("vkDestroyBuffer");
    auto createBuffer = dev<PFN_vkCreateBuffer>("vkCreateBuffer");
    std::vector<std::thread> threads;
    // One slot per thread: no two threads write the same element and the vector is not resized, so
    // no lock is needed.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // The index t is captured by value because the loop goes on changing it. Everything else
        // is captured by reference, which holds because the threads are joined before these locals
        // go out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
                VkFence fence = VK_NULL_HANDLE;
                VkBufferCreateInfo bci{};
                bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
                // Sizes differ by thread, from 64 bytes for thread 0 to 64 + 16 * 7 = 176 for
                // thread 7.
                bci.size = 64 + 16 * static_cast<VkDeviceSize>(t);
                bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
                VkBuffer b = VK_NULL_HANDLE;
                // The comparison adds 1 on failure and 0 on success, so a failed call does not
                // stop the loop.
                failures[t] += createFence(device, &fci, nullptr, &fence) != VK_SUCCESS;
                failures[t] += createBuffer(device, &bci, nullptr, &b) != VK_SUCCESS;
                // No check for null is needed: after a failed creation the handle is still
                // VK_NULL_HANDLE, which the destroy calls accept and ignore.
                destroyBuffer(device, b, nullptr);
                destroyFence(device, fence, nullptr);
            }
        });
    }
    // All threads must be finished before their counters are read and before the device they use
    // is destroyed.
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    dev<PFN_vkDestroyDevice>("vkDestroyDevice")(device, &allocator);
    device = VK_NULL_HANDLE;
    // Here nothing was leaked on purpose, so a remainder would mean that a create and destroy
    // pair, or the device itself, did not give back all its memory.
    EXPECT_EQ(counting.outstanding(), 0u);
}

} // namespace
