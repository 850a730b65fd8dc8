// Objects the tests of the application rules build pipelines from: a
// shader module of given words, a render pass of one RGBA8 colour
// attachment in one subpass, a compute layout of one set, and allocation
// callbacks that refuse one block size.
#ifndef VARNO5_TWEAK_OBJECTS_H
#define VARNO5_TWEAK_OBJECTS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vk_pipeline.h"
#include "vk_render_pass.h"
#include "vk_shader_module.h"

namespace icdtest {

inline VkShaderModule tweakShaderModule(VkDevice device, const std::vector<uint32_t> &w) {
    VkShaderModuleCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    ci.codeSize = w.size() * 4;
    ci.pCode = w.data();
    VkShaderModule m = VK_NULL_HANDLE;
    EXPECT_EQ(__vk_CreateShaderModule(device, &ci, nullptr, &m), VK_SUCCESS);
    return m;
}

inline VkRenderPass tweakColorPass(VkDevice device) {
    VkAttachmentDescription att{};
    att.format = VK_FORMAT_R8G8B8A8_UNORM;
    att.samples = VK_SAMPLE_COUNT_1_BIT;
    att.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    const VkAttachmentReference c{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sp{};
    sp.colorAttachmentCount = 1;
    sp.pColorAttachments = &c;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.attachmentCount = 1;
    rci.pAttachments = &att;
    rci.subpassCount = 1;
    rci.pSubpasses = &sp;
    VkRenderPass rp = VK_NULL_HANDLE;
    EXPECT_EQ(__vk_CreateRenderPass(device, &rci, nullptr, &rp), VK_SUCCESS);
    return rp;
}

// A pipeline layout of one set whose bindings 0, 1... have the types, for
// the compute stage; the caller destroys both.
inline void tweakComputeLayout(VkDevice device, const std::vector<VkDescriptorType> &types,
                               VkDescriptorSetLayout *set, VkPipelineLayout *layout) {
    std::vector<VkDescriptorSetLayoutBinding> b(types.size());
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = {static_cast<uint32_t>(i), types[i], 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    sci.bindingCount = static_cast<uint32_t>(b.size());
    sci.pBindings = b.data();
    EXPECT_EQ(__vk_CreateDescriptorSetLayout(device, &sci, nullptr, set), VK_SUCCESS);
    VkPipelineLayoutCreateInfo plci{};
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    plci.setLayoutCount = 1;
    plci.pSetLayouts = set;
    EXPECT_EQ(__vk_CreatePipelineLayout(device, &plci, nullptr, layout), VK_SUCCESS);
}

// The compute create info of one module's "main" over a layout.
inline VkComputePipelineCreateInfo tweakComputeInfo(VkShaderModule module,
                                                    VkPipelineLayout layout) {
    VkComputePipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = module;
    ci.stage.pName = "main";
    ci.layout = layout;
    return ci;
}

// Allocation callbacks that refuse every block of one size and count the
// refusals and the live blocks.
struct RefusingAllocator {
    size_t refusedSize;
    int64_t live = 0;
    int64_t refused = 0;
    VkAllocationCallbacks callbacks{};

    explicit RefusingAllocator(size_t size) : refusedSize(size) {
        callbacks.pUserData = this;
        callbacks.pfnAllocation = [](void *user, size_t bytes, size_t align,
                                     VkSystemAllocationScope) -> void * {
            auto *self = static_cast<RefusingAllocator *>(user);
            if (bytes == self->refusedSize) {
                ++self->refused;
                return nullptr;
            }
            void *p = std::aligned_alloc(align < 8 ? 8 : align, (bytes + 7) & ~size_t(7));
            self->live += p != nullptr;
            return p;
        };
        callbacks.pfnFree = [](void *user, void *p) {
            if (p != nullptr) {
                --static_cast<RefusingAllocator *>(user)->live;
                std::free(p);
            }
        };
    }
};

} // namespace icdtest

#endif
