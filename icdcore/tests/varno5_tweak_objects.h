// Objects the tests of the application rules build pipelines from: a
// shader module of given words, and a render pass of one RGBA8 colour
// attachment in one subpass.
#ifndef VARNO5_TWEAK_OBJECTS_H
#define VARNO5_TWEAK_OBJECTS_H

#include <gtest/gtest.h>

#include <cstdint>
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

} // namespace icdtest

#endif
