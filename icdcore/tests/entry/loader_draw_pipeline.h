// The graphics pipeline the loader draw tests record with: a vertex and a
// fragment module for subpass 0 of a render pass, a triangle list without
// vertex input, one viewport and scissor set dynamically, single-sample,
// the given colour blend attachments (none by default). The draw kit's
// pipeline of plain defaults, made through the given create function.
#ifndef LOADER_DRAW_PIPELINE_H
#define LOADER_DRAW_PIPELINE_H

#include <vulkan/vulkan.h>

#include "vk_draw_kit.h"

namespace loadertest {

inline VkResult createDrawPipeline(PFN_vkCreateGraphicsPipelines create, VkDevice device,
                                   VkShaderModule vs, VkShaderModule fs, VkPipelineLayout layout,
                                   VkRenderPass pass, VkPipeline *out, uint32_t blendCount = 0,
                                   const VkPipelineColorBlendAttachmentState *blends = nullptr) {
    drawkit::GraphicsPipelineState s;
    s.vertex = vs;
    s.fragment = fs;
    s.layout = layout;
    s.pass = pass;
    if (blends != nullptr)
        s.blends.assign(blends, blends + blendCount);
    return drawkit::createGraphicsPipeline(create, device, nullptr, s, out);
}

} // namespace loadertest

#endif
