// Descriptor sets, render passes, framebuffers, shader modules, pipeline
// layouts and pipeline caches through the real Vulkan loader with the
// Khronos validation layer enabled: the layer (which also runs its SPIR-V
// validator on the glslangValidator module) reports no error or warning.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "kal_testctl.h"
#include "loader_validation_fixture.h"

namespace {

using LoaderPipelineObjects = loadertest::ValidatedDevice;

// Fills a two-set pool to the brim, checks that a third set is refused, then moves a descriptor
// through the sets and gives one back. The ASSERT checks leave the test at once because later
// steps need the handle just made, while the EXPECT checks record a failure and let the cleanup
// run.
TEST_F(LoaderPipelineObjects, DescriptorSetsAndPoolExhaustion) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = 256;
    bci.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    VkBuffer buffer;
    ASSERT_EQ(dev<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bci, nullptr, &buffer),
              VK_SUCCESS);
    VkMemoryRequirements req{};
    dev<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, buffer, &req);
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = req.size;
    // Takes the lowest memory type the buffer allows: with bits 0b110 the count of trailing zeros
    // is 1, so type 1. The builtin is undefined for zero, but Vulkan guarantees at least one bit.
    // The memory is never mapped, so its properties do not matter.
    mai.memoryTypeIndex = static_cast<uint32_t>(__builtin_ctz(req.memoryTypeBits));
    VkDeviceMemory memory;
    ASSERT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mai, nullptr, &memory),
              VK_SUCCESS);
    ASSERT_EQ(dev<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, buffer, memory, 0),
              VK_SUCCESS);

    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                               VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo lci{};
    lci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    lci.bindingCount = 1;
    lci.pBindings = &binding;
    VkDescriptorSetLayout layout;
    ASSERT_EQ(dev<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &lci,
                                                                                  nullptr, &layout),
              VK_SUCCESS);
    // Each set of this layout uses one uniform buffer descriptor, so two sets use up both the
    // descriptors here and maxSets below. Raising only one of the two limits would still leave no
    // room for a third set.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2};
    VkDescriptorPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Vulkan allows single sets to be freed only from a pool made with this flag; the free further
    // down depends on it.
    pci.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pci.maxSets = 2;
    pci.poolSizeCount = 1;
    pci.pPoolSizes = &size;
    VkDescriptorPool pool;
    ASSERT_EQ(
        dev<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pci, nullptr, &pool),
        VK_SUCCESS);
    const VkDescriptorSetLayout layouts[2] = {layout, layout};
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = pool;
    ai.descriptorSetCount = 2;
    ai.pSetLayouts = layouts;
    VkDescriptorSet sets[2];
    auto allocate = dev<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets");
    ASSERT_EQ(allocate(device, &ai, sets), VK_SUCCESS);
    // The same structure now asks for one set, so only layouts[0] is read. The pool is already
    // full, and this request must fail without disturbing the two sets in use.
    ai.descriptorSetCount = 1;
    VkDescriptorSet extra;
    EXPECT_EQ(allocate(device, &ai, &extra), VK_ERROR_OUT_OF_POOL_MEMORY);

    // From offset 0, VK_WHOLE_SIZE covers the buffer's full 256 bytes.
    const VkDescriptorBufferInfo bi{buffer, 0, VK_WHOLE_SIZE};
    // The zeroed dstBinding and dstArrayElement select binding 0, element 0, which is the layout's
    // only descriptor. The copy below relies on the same zeros for both its source and its
    // destination.
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = sets[0];
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w.pBufferInfo = &bi;
    VkCopyDescriptorSet c{};
    c.sType = VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET;
    c.srcSet = sets[0];
    c.dstSet = sets[1];
    c.descriptorCount = 1;
    // The write goes in a call of its own before the copy, so sets[0] already holds a valid
    // descriptor when it is copied to sets[1].
    dev<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 1, &w, 0, nullptr);
    dev<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 0, nullptr, 1, &c);
    EXPECT_EQ(dev<PFN_vkFreeDescriptorSets>("vkFreeDescriptorSets")(device, pool, 1, &sets[1]),
              VK_SUCCESS);
    // The request that failed on the full pool now succeeds, because the free returned one set and
    // its descriptor. ai still has a count of 1.
    EXPECT_EQ(allocate(device, &ai, &sets[1]), VK_SUCCESS) << "the last block came back";
    // The reset takes back both sets at once, so neither handle may be used after it.
    EXPECT_EQ(dev<PFN_vkResetDescriptorPool>("vkResetDescriptorPool")(device, pool, 0), VK_SUCCESS);
    dev<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, pool, nullptr);
    dev<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, layout, nullptr);
    dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, buffer, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
}

// Builds a render pass with a matching framebuffer, then a shader module, a pipeline layout and a
// cache that is read out and fed back. No pipeline is created, so the shader and the layout need
// not agree with each other.
TEST_F(LoaderPipelineObjects, RenderPassShaderModuleLayoutAndCache) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    VkAttachmentDescription att{};
    // initialLayout stays zero, which is VK_IMAGE_LAYOUT_UNDEFINED. That suits the clear on load,
    // since the old contents are not needed.
    att.format = VK_FORMAT_R8G8B8A8_UNORM;
    att.samples = VK_SAMPLE_COUNT_1_BIT;
    att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Index 0 points into pAttachments. The subpass uses the same layout as finalLayout, so the
    // pass's end needs no layout change.
    const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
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
    VkRenderPass rp;
    ASSERT_EQ(dev<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rci, nullptr, &rp),
              VK_SUCCESS);
    // Starts at zero, so the 1 by 1 expected below has to come from the driver.
    VkExtent2D g{};
    dev<PFN_vkGetRenderAreaGranularity>("vkGetRenderAreaGranularity")(device, rp, &g);
    EXPECT_EQ(g.width, 1u);
    EXPECT_EQ(g.height, 1u);

    // A colour image and its view for a framebuffer.
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_R8G8B8A8_UNORM;
    ici.extent = {64, 32, 1};
    ici.mipLevels = ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    VkImage image;
    ASSERT_EQ(dev<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image), VK_SUCCESS);
    VkMemoryRequirements req{};
    dev<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &req);
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = static_cast<uint32_t>(__builtin_ctz(req.memoryTypeBits));
    VkDeviceMemory memory;
    ASSERT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mai, nullptr, &memory),
              VK_SUCCESS);
    ASSERT_EQ(dev<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, memory, 0),
              VK_SUCCESS);
    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = VK_FORMAT_R8G8B8A8_UNORM;
    // The colour aspect, one mip level from level 0 and one layer from layer 0, which is the
    // entire image.
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view;
    ASSERT_EQ(dev<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view),
              VK_SUCCESS);
    VkFramebufferCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fci.renderPass = rp;
    fci.attachmentCount = 1;
    fci.pAttachments = &view;
    // Size and layer count equal those of the image; a framebuffer may not be larger than its
    // attachments. The view's format and sample count must also match the render pass's
    // attachment.
    fci.width = 64;
    fci.height = 32;
    fci.layers = 1;
    VkFramebuffer fb;
    ASSERT_EQ(dev<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fci, nullptr, &fb),
              VK_SUCCESS);

    // A compute shader made by glslangValidator.
    const std::string base = ::testing::TempDir() + "lpo" + std::to_string(getpid());
    // The process id in the name keeps test processes running side by side apart. The temporary
    // stream closes at the end of this statement, so the source is completely on disk before the
    // compiler starts. The .comp ending tells glslangValidator that it is a compute shader.
    std::ofstream(base + ".comp") << "#version 450\nlayout(local_size_x = 4) in;\n"
                                     "layout(std430, binding = 0) buffer B { uint v[]; } b;\n"
                                     "void main() { b.v[gl_GlobalInvocationID.x] += 1u; }\n";
    ASSERT_EQ(
        std::system(
            ("glslangValidator -V -o " + base + ".spv " + base + ".comp > /dev/null").c_str()),
        0)
        << "glslangValidator must be installed";
    std::ifstream in(base + ".spv", std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    std::remove((base + ".spv").c_str());
    std::remove((base + ".comp").c_str());
    // A SPIR-V header is five 32-bit words, 20 bytes. An output file that could not be opened
    // reads as empty and stops here.
    ASSERT_GE(bytes.size(), 20u);
    // pCode must point to aligned 32-bit words, which a char vector does not promise, so the bytes
    // are copied over.
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    VkShaderModuleCreateInfo smci{};
    smci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // codeSize counts bytes, not words.
    smci.codeSize = words.size() * 4;
    smci.pCode = words.data();
    VkShaderModule module;
    ASSERT_EQ(
        dev<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &smci, nullptr, &module),
        VK_SUCCESS);

    // Bytes 0 to 15 for the compute stage; Vulkan wants offset and size to be multiples of 4.
    const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, 16};
    VkPipelineLayoutCreateInfo plci{};
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    plci.pushConstantRangeCount = 1;
    plci.pPushConstantRanges = &range;
    VkPipelineLayout pl;
    ASSERT_EQ(
        dev<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &plci, nullptr, &pl),
        VK_SUCCESS);

    // The cache's data starts with the standard header of this device.
    VkPipelineCacheCreateInfo cci{};
    cci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    VkPipelineCache cache, other;
    auto createCache = dev<PFN_vkCreatePipelineCache>("vkCreatePipelineCache");
    ASSERT_EQ(createCache(device, &cci, nullptr, &cache), VK_SUCCESS);
    // The first call, with a null pointer, only reports the size. The second takes size as the
    // room available and sets it to the bytes written, so the check after it measures real data.
    size_t size = 0;
    auto getData = dev<PFN_vkGetPipelineCacheData>("vkGetPipelineCacheData");
    ASSERT_EQ(getData(device, cache, &size, nullptr), VK_SUCCESS);
    std::vector<uint8_t> blob(size);
    ASSERT_EQ(getData(device, cache, &size, blob.data()), VK_SUCCESS);
    ASSERT_GE(size, sizeof(VkPipelineCacheHeaderVersionOne));
    VkPipelineCacheHeaderVersionOne header;
    std::memcpy(&header, blob.data(), sizeof header);
    VkPhysicalDeviceProperties props{};
    // Asks for one physical device at most. The comparisons below hold only if the logical device
    // was created from that one.
    uint32_t n = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    get<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &pd);
    get<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pd, &props);
    // Four 32-bit fields and a 16-byte UUID: 4 * 4 + 16 = 32.
    EXPECT_EQ(header.headerSize, 32u);
    EXPECT_EQ(header.headerVersion, VK_PIPELINE_CACHE_HEADER_VERSION_ONE);
    EXPECT_EQ(header.vendorID, props.vendorID);
    EXPECT_EQ(header.deviceID, props.deviceID);
    EXPECT_EQ(std::memcmp(header.pipelineCacheUUID, props.pipelineCacheUUID, VK_UUID_SIZE), 0);
    // Seeds a second cache with the first one's data. Success alone does not show that the data
    // was used, since Vulkan starts an empty cache when the header does not match; the comparisons
    // above cover the match.
    cci.initialDataSize = blob.size();
    cci.pInitialData = blob.data();
    ASSERT_EQ(createCache(device, &cci, nullptr, &other), VK_SUCCESS);
    // The destination may not be among the sources. Merging leaves the source cache alive, so both
    // are destroyed below.
    EXPECT_EQ(dev<PFN_vkMergePipelineCaches>("vkMergePipelineCaches")(device, cache, 1, &other),
              VK_SUCCESS);

    auto destroyCache = dev<PFN_vkDestroyPipelineCache>("vkDestroyPipelineCache");
    destroyCache(device, other, nullptr);
    destroyCache(device, cache, nullptr);
    dev<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, pl, nullptr);
    dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, module, nullptr);
    // Users go before what they use: framebuffer, view, image, then the memory behind it.
    dev<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, fb, nullptr);
    dev<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
    dev<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
    dev<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, rp, nullptr);
}

} // namespace
