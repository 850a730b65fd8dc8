// Views, samplers and descriptor sets through the real Vulkan loader with
// the Khronos validation layer: their hardware descriptors take video
// memory while they live, and once destroyed nothing of them is left.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "loader_validation_fixture.h"

namespace {

// The fixture adds nothing to its base: it only gives the suite a name of its own. The device
// handle and the dev<>() function lookup used below are inherited.
class LoaderViews : public loadertest::ValidatedDevice {};

TEST_F(LoaderViews, ViewsSamplersAndSetsLeaveNothingAlive) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    // First mark of live video memory nodes, read before the test creates any object. The last
    // check compares with it, so an object made above this line and freed below would break that
    // equality.
    const int64_t startNodes = kal_gpu_testctl_live_vidmem_nodes();

    struct ImageSpec {
        VkFormat format;
        VkImageUsageFlags usage;
        VkImageAspectFlags aspect;
    };
    // The order matters later: entry 0 becomes views[0], bound both as a sampled and as a storage
    // image (hence the storage usage), and entry 1 becomes views[1], read through the comparing
    // sampler.
    const ImageSpec specs[] = {
        {VK_FORMAT_R8G8B8A8_UNORM,
         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
         VK_IMAGE_ASPECT_COLOR_BIT},
        {VK_FORMAT_D16_UNORM,
         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
         VK_IMAGE_ASPECT_DEPTH_BIT},
    };
    std::vector<VkImage> images;
    std::vector<VkDeviceMemory> memories;
    std::vector<VkImageView> views;
    for (const ImageSpec &s : specs) {
        VkImageCreateInfo ici{};
        ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ici.imageType = VK_IMAGE_TYPE_2D;
        ici.format = s.format;
        ici.extent = {32, 32, 1};
        ici.mipLevels = 1;
        ici.arrayLayers = 1;
        ici.samples = VK_SAMPLE_COUNT_1_BIT;
        ici.tiling = VK_IMAGE_TILING_OPTIMAL;
        ici.usage = s.usage;
        VkImage image = VK_NULL_HANDLE;
        ASSERT_EQ(dev<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image),
                  VK_SUCCESS);
        images.push_back(image);
        VkMemoryRequirements req{};
        dev<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &req);
        VkMemoryAllocateInfo mai{};
        mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        mai.allocationSize = req.size;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        ASSERT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mai, nullptr, &memory),
                  VK_SUCCESS);
        memories.push_back(memory);
        // Views are made only after this, since Vulkan requires a non-sparse image to have memory
        // bound before a view of it is created.
        ASSERT_EQ(dev<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, memory, 0),
                  VK_SUCCESS);
    }

    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = 4096;
    // One usage bit for each way the set refers to the buffer: the uniform texel view, the storage
    // texel view and the plain uniform buffer of binding 4.
    bci.usage = VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
                VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bci, nullptr, &buffer),
              VK_SUCCESS);
    VkMemoryRequirements req{};
    dev<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, buffer, &req);
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = req.size;
    VkDeviceMemory bufferMemory = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mai, nullptr, &bufferMemory),
              VK_SUCCESS);
    ASSERT_EQ(dev<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, buffer, bufferMemory, 0),
              VK_SUCCESS);
    // Second mark, read once the images, the buffer and their memory exist. Any growth from here
    // on comes from views, samplers, and descriptor pool or sets, not from the resources beneath
    // them.
    const int64_t objectNodes = kal_gpu_testctl_live_vidmem_nodes();

    // images was filled in the order of specs, so one index serves both. views keeps that order
    // too, which the descriptor writes rely on.
    for (size_t i = 0; i < images.size(); ++i) {
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vci.image = images[i];
        vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vci.format = specs[i].format;
        // One mip level and one layer, both from 0. The aspect comes from the spec because a D16
        // view must name the depth aspect, not the colour one.
        vci.subresourceRange = {specs[i].aspect, 0, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        ASSERT_EQ(dev<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view),
                  VK_SUCCESS);
        views.push_back(view);
    }

    std::vector<VkBufferView> bufferViews;
    // bufferViews[0] is later written as the uniform texel buffer and bufferViews[1] as the
    // storage texel buffer.
    for (VkFormat f : {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32_UINT}) {
        VkBufferViewCreateInfo bvi{};
        bvi.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
        bvi.buffer = buffer;
        bvi.format = f;
        // The offset stays 0, so the view covers the whole buffer: 4096 bytes at 4 bytes a texel,
        // in either format, is 1024 texels.
        bvi.range = VK_WHOLE_SIZE;
        VkBufferView v = VK_NULL_HANDLE;
        ASSERT_EQ(dev<PFN_vkCreateBufferView>("vkCreateBufferView")(device, &bvi, nullptr, &v),
                  VK_SUCCESS);
        bufferViews.push_back(v);
    }

    std::vector<VkSampler> samplers;
    // Kind 0 filters linearly, kind 1 compares against a depth reference, kind 2 has a negative
    // LOD bias. Kinds 0 and 1 go into the descriptor set; kind 2 is only created and destroyed.
    for (int kind = 0; kind < 3; ++kind) {
        VkSamplerCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        sci.magFilter = kind == 0 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
        sci.minFilter = kind == 0 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
        sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
        sci.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
        sci.addressModeV = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
        // compareOp below is filled in for all three kinds, but Vulkan ignores it while
        // compareEnable is false, so only kind 1 compares.
        sci.compareEnable = kind == 1 ? VK_TRUE : VK_FALSE;
        sci.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
        sci.mipLodBias = kind == 2 ? -1.0f : 0.0f;
        sci.maxLod = VK_LOD_CLAMP_NONE;
        // The border colour has an effect because addressModeU clamps to the border.
        sci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
        VkSampler s = VK_NULL_HANDLE;
        ASSERT_EQ(dev<PFN_vkCreateSampler>("vkCreateSampler")(device, &sci, nullptr, &s),
                  VK_SUCCESS);
        samplers.push_back(s);
    }
    // Read after the two image views, two buffer views and three samplers, so it shows that the
    // group as a whole took nodes, not that each object did.
    EXPECT_GT(kal_gpu_testctl_live_vidmem_nodes(), objectNodes)
        << "the views' descriptors live in video memory";

    // A set of every kind the views serve, written and freed with its pool.
    const VkDescriptorSetLayoutBinding bindings[] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {2, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {3, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
    };
    VkDescriptorSetLayoutCreateInfo lci{};
    lci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    // Must equal the number of entries in bindings, as pci.poolSizeCount must equal that of sizes.
    lci.bindingCount = 5;
    lci.pBindings = bindings;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &lci,
                                                                                  nullptr, &layout),
              VK_SUCCESS);
    // Each count is the layout's count times the two sets allocated: 2 x 2 = 4 combined image
    // samplers and 1 x 2 = 2 of the others. A larger binding or another set needs larger counts
    // here.
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 2},
        {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 2},
        {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 2},
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2},
    };
    VkDescriptorPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Vulkan allows vkFreeDescriptorSets only on a pool made with this flag, and sets[1] is freed
    // that way below.
    pci.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pci.maxSets = 2;
    pci.poolSizeCount = 5;
    pci.pPoolSizes = sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pci, nullptr, &pool),
        VK_SUCCESS);
    // pSetLayouts takes one layout per set, so two sets of the same shape repeat the handle.
    const VkDescriptorSetLayout layouts[2] = {layout, layout};
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = pool;
    ai.descriptorSetCount = 2;
    ai.pSetLayouts = layouts;
    // The two sets end differently: sets[0] is written and goes with the pool, sets[1] stays
    // unwritten and is freed by itself.
    VkDescriptorSet sets[2] = {};
    ASSERT_EQ(dev<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(device, &ai, sets),
              VK_SUCCESS);
    // Element 0 pairs the linear sampler with the colour view, element 1 the comparing sampler
    // with the depth view. No command buffer is submitted in this test, so the layouts are only
    // descriptor data.
    const VkDescriptorImageInfo sampled[2] = {
        {samplers[0], views[0], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {samplers[1], views[1], VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL}};
    // A storage image is accessed without a sampler, so that handle is ignored and left null; the
    // descriptor type calls for the general layout.
    const VkDescriptorImageInfo storage{VK_NULL_HANDLE, views[0], VK_IMAGE_LAYOUT_GENERAL};
    const VkDescriptorBufferInfo uniform{buffer, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet writes[5] = {};
    // Fields common to the five writes. dstArrayElement stays 0, and the count of 1 is overridden
    // for writes[0] alone.
    for (VkWriteDescriptorSet &w : writes) {
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = sets[0];
        w.descriptorCount = 1;
    }
    writes[0].dstBinding = 0;
    // Covers both array elements of binding 0, taken from sampled[0] and sampled[1].
    writes[0].descriptorCount = 2;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[0].pImageInfo = sampled;
    writes[1].dstBinding = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[1].pImageInfo = &storage;
    writes[2].dstBinding = 2;
    writes[2].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    // Texel buffer descriptors are read from pTexelBufferView; pImageInfo and pBufferInfo are
    // ignored for these types.
    writes[2].pTexelBufferView = &bufferViews[0];
    writes[3].dstBinding = 3;
    writes[3].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    writes[3].pTexelBufferView = &bufferViews[1];
    writes[4].dstBinding = 4;
    writes[4].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[4].pBufferInfo = &uniform;
    dev<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 5, writes, 0, nullptr);
    ASSERT_EQ(dev<PFN_vkFreeDescriptorSets>("vkFreeDescriptorSets")(device, pool, 1, &sets[1]),
              VK_SUCCESS);
    // Frees sets[0] implicitly. The pool goes before the samplers and views, so no set is left
    // referring to a destroyed object.
    dev<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, pool, nullptr);
    dev<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, layout, nullptr);

    for (VkSampler s : samplers)
        dev<PFN_vkDestroySampler>("vkDestroySampler")(device, s, nullptr);
    for (VkBufferView v : bufferViews)
        dev<PFN_vkDestroyBufferView>("vkDestroyBufferView")(device, v, nullptr);
    for (VkImageView v : views)
        dev<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
    // The images, the buffer and their memory are still alive here, so a surplus points at the
    // views, samplers or descriptor pool. Moving this check below the next loops would lose that
    // distinction.
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), objectNodes)
        << "every descriptor freed with its view or sampler";
    // Images and buffer are destroyed before the memory bound to them is freed.
    for (VkImage i : images)
        dev<PFN_vkDestroyImage>("vkDestroyImage")(device, i, nullptr);
    dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, buffer, nullptr);
    for (VkDeviceMemory m : memories)
        dev<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, bufferMemory, nullptr);
    // Back to the first mark: the resources and their memory have returned their nodes as well.
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), startNodes);
}

} // namespace
