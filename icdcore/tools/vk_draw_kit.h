// The objects of a draw that every program drawing through the Vulkan loader
// builds alike: shader modules, 2D views, cleared attachments, the memory of
// an image, the barrier of a layout change and a graphics pipeline of two
// stages whose fixed-function state starts from plain defaults. Used by
// the cube demonstration and by the loader judges; it reports each call's
// VkResult and leaves the verdict to the caller.
#ifndef ICDCORE_VK_DRAW_KIT_H
#define ICDCORE_VK_DRAW_KIT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

namespace drawkit {

/* One device's commands, looked up through the loader, and the allocation
 * callbacks its objects are made and destroyed with (null: the driver's
 * own). The caller owns the device. */
struct Device {
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    const VkAllocationCallbacks *allocator = nullptr;
    /* When set, the device's commands are looked up with it instead: the
     * device's own entry points, for callers that hold no instance. */
    PFN_vkGetDeviceProcAddr gdpa = nullptr;

    template <typename F> F get(const char *name) const {
        return gdpa != nullptr ? reinterpret_cast<F>(gdpa(device, name))
                               : reinterpret_cast<F>(gipa(instance, name));
    }
};

/* The physical devices of this driver and of lavapipe (named "llvmpipe")
 * among those the loader lists: the first of each, VK_NULL_HANDLE where
 * there is none. */
void findDriverPair(PFN_vkGetInstanceProcAddr gipa, VkInstance instance, VkPhysicalDevice *ours,
                    VkPhysicalDevice *lavapipe);

/* A device of the physical device with one queue of family 0 and a command
 * pool of that family: the features (a structure chain) and the extensions
 * given enabled. On failure what was made stays in the outputs for the
 * caller to destroy. */
VkResult openDevice(PFN_vkGetInstanceProcAddr gipa, VkInstance instance, VkPhysicalDevice pd,
                    const void *features, uint32_t extensionCount, const char *const *extensions,
                    VkDevice *device, VkQueue *queue, VkCommandPool *pool);

/* No memory type of the requirements has the properties. */
constexpr uint32_t kNoMemoryType = UINT32_MAX;

/* The first memory type among the bits with every property wanted, or
 * kNoMemoryType. */
uint32_t memoryTypeOf(const VkPhysicalDeviceMemoryProperties &memory, uint32_t bits,
                      VkMemoryPropertyFlags want);

/* A buffer of the size and usage bound to memory of its own, of the first
 * type with the properties wanted (VK_ERROR_OUT_OF_DEVICE_MEMORY when no
 * type has them); memoryNext is chained to the allocation (its flags). On
 * failure what was made stays in the outputs for the caller to release. */
VkResult createBoundBuffer(const Device &d, const VkPhysicalDeviceMemoryProperties &memory,
                           VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags want,
                           const void *memoryNext, VkBuffer *buffer, VkDeviceMemory *bound);

/* Memory of the image's requirements of the given type, bound to it at
 * offset 0 (*memory: VK_NULL_HANDLE unless allocated, to be freed by the
 * caller even when the bind failed). */
VkResult bindImageMemory(const Device &d, VkImage image, uint32_t type, VkDeviceMemory *memory);

/* The create info of an optimal-tiling 2D image of one level and layer
 * that starts undefined. */
VkImageCreateInfo imageInfo2D(VkFormat format, uint32_t width, uint32_t height,
                              VkImageUsageFlags usage,
                              VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT);

/* A shader module of the SPIR-V words (bytes: their size in bytes). */
VkResult createShaderModule(const Device &d, const uint32_t *code, size_t bytes,
                            VkShaderModule *out);

/* A view of the image: the view type, format and subresources given. */
VkResult createView(const Device &d, VkImage image, VkImageViewType type, VkFormat format,
                    const VkImageSubresourceRange &range, VkImageView *out);

/* A 2D view of the aspects of level 0, layer 0. */
VkResult createView2D(const Device &d, VkImage image, VkFormat format, VkImageAspectFlags aspects,
                      VkImageView *out);

/* A framebuffer of the render pass over the views, width x height, one
 * layer. */
VkResult createFramebuffer(const Device &d, VkRenderPass pass, uint32_t viewCount,
                           const VkImageView *views, uint32_t width, uint32_t height,
                           VkFramebuffer *out);

/* A pipeline layout of the set layouts and push constant ranges. */
VkResult createPipelineLayout(const Device &d, uint32_t setLayoutCount,
                              const VkDescriptorSetLayout *setLayouts, uint32_t rangeCount,
                              const VkPushConstantRange *ranges, VkPipelineLayout *out);

/* A render pass of one graphics subpass over the attachments, in their
 * order: colourCount colour targets, as many resolve targets when resolves
 * is set, then a depth/stencil target when depth is set. */
VkResult createRenderPass(const Device &d, uint32_t attachmentCount,
                          const VkAttachmentDescription *attachments, uint32_t colourCount,
                          bool resolves, bool depth, VkRenderPass *out);

/* A set layout of the bindings, a pool of what one set of them takes and
 * that set. On failure what was made stays in the outputs for the caller
 * to destroy. */
VkResult createDescriptorSet(const Device &d, uint32_t bindingCount,
                             const VkDescriptorSetLayoutBinding *bindings,
                             VkDescriptorSetLayout *layout, VkDescriptorPool *pool,
                             VkDescriptorSet *set);

/* Writes one image (sampler, view, layout) or one buffer range into the
 * binding of the set as a descriptor of the type; the other is null. */
void writeDescriptor(const Device &d, VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                     const VkDescriptorImageInfo *image, const VkDescriptorBufferInfo *buffer);

/* An attachment of the format and samples cleared on load and stored, from
 * an undefined layout to TRANSFER_SRC_OPTIMAL, where it is read back from;
 * its stencil neither loaded nor stored. */
VkAttachmentDescription clearedAttachment(VkFormat format,
                                          VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT);

/* A depth/stencil attachment of the format and samples, both aspects
 * cleared on load, depth stored, left in DEPTH_STENCIL_ATTACHMENT_OPTIMAL. */
VkAttachmentDescription
clearedDepthAttachment(VkFormat format, VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT);

/* The blend state of a colour attachment written whole, without blending. */
VkPipelineColorBlendAttachmentState writeWhole();

/* The barrier of the image's subresources from one layout and access to
 * another, on no queue family transfer. */
VkImageMemoryBarrier layoutBarrier(VkImage image, const VkImageSubresourceRange &range,
                                   VkImageLayout from, VkImageLayout to, VkAccessFlags src,
                                   VkAccessFlags dst);

/* A compute pipeline of the module's "main", specialised as given (null:
 * not at all), created with the pipeline cache given (none: no cache). */
VkResult createComputePipeline(const Device &d, VkShaderModule module, VkPipelineLayout layout,
                               VkPipeline *out, const VkSpecializationInfo *spec = nullptr,
                               VkPipelineCache cache = VK_NULL_HANDLE);

/* A graphics pipeline of a vertex and a fragment program ("main"). Every
 * state starts as the plainest: no vertex input, a triangle list, filled
 * and not culled, one sample, no depth or stencil state, no colour
 * attachment; the viewport and scissor set by the command buffer unless
 * fixedExtent is set, when they cover it. The caller changes what its draw
 * needs; pointers it sets in the states must outlive the creation. */
struct GraphicsPipelineState {
    VkShaderModule vertex = VK_NULL_HANDLE;
    VkShaderModule fragment = VK_NULL_HANDLE;
    /* Set: the pipeline has no fragment stage at all (a depth-only draw). */
    bool vertexOnly = false;
    /* The stages between them, each left out while null; patchControlPoints
     * is given as the tessellation state when the tessellation stages are. */
    VkShaderModule tessControl = VK_NULL_HANDLE;
    VkShaderModule tessEvaluation = VK_NULL_HANDLE;
    VkShaderModule geometry = VK_NULL_HANDLE;
    uint32_t patchControlPoints = 0;
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    VkPipelineRasterizationStateCreateInfo raster{};
    VkPipelineMultisampleStateCreateInfo multisample{};
    /* Given to the pipeline only when hasDepthStencil is set. */
    bool hasDepthStencil = false;
    VkPipelineDepthStencilStateCreateInfo depthStencil{};
    std::vector<VkPipelineColorBlendAttachmentState> blends;
    float blendConstants[4] = {0, 0, 0, 0};
    /* Zero: viewport and scissor are dynamic. */
    VkExtent2D fixedExtent{0, 0};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    uint32_t subpass = 0;
    /* Chained to the pipeline's create info (dynamic rendering's formats). */
    const void *next = nullptr;
    /* States made dynamic besides the viewport and scissor. */
    std::vector<VkDynamicState> moreDynamic;
    /* The pipeline cache the pipeline is created with (none: no cache). */
    VkPipelineCache cache = VK_NULL_HANDLE;
    /* Given to every stage (none: no specialisation). */
    const VkSpecializationInfo *specialization = nullptr;

    GraphicsPipelineState();
};

VkResult createGraphicsPipeline(const Device &d, const GraphicsPipelineState &s, VkPipeline *out);

/* The same through a vkCreateGraphicsPipelines of the caller's (a device's
 * own, looked up with vkGetDeviceProcAddr) on device. */
VkResult createGraphicsPipeline(PFN_vkCreateGraphicsPipelines create, VkDevice device,
                                const VkAllocationCallbacks *allocator,
                                const GraphicsPipelineState &s, VkPipeline *out);

} // namespace drawkit

#endif
