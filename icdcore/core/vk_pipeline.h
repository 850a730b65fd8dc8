/* Pipelines (type 10) and pipeline layouts (type 11).
 *
 * Pipeline creation copies from the create info what the chip layer and
 * recording read, then hands the pipeline to the chip layer's
 * createGraphicsPipeline / createComputePipeline slot, which compiles the
 * stages (through the pipeline cache) and stores its private part in the
 * pipeline's last field. A pipeline keeps its own copies of every create-info
 * array; only the creation-feedback pointer and the pointer fields of the
 * copied depth-stencil state point into the caller's data.
 *
 * Objects follow create/destroy: the calls allocate them. */
#ifndef VK_PIPELINE_H
#define VK_PIPELINE_H

#include "vk_descriptor.h"
#include "vk_device.h"
#include "vk_handle.h"

/* Kinds of __vkPipeline. */
#define __VK_PIPELINE_KIND_GRAPHICS 1u
#define __VK_PIPELINE_KIND_COMPUTE 2u

/* Static viewports and scissors a pipeline keeps. */
#define __VK_PIPELINE_MAX_VIEWPORTS 16

/* Bits of the dynamic-state mask, by VkDynamicState. */
#define __VK_DYNAMIC_VIEWPORT 0x1u
#define __VK_DYNAMIC_SCISSOR 0x2u
#define __VK_DYNAMIC_LINE_WIDTH 0x4u
#define __VK_DYNAMIC_DEPTH_BIAS 0x8u
#define __VK_DYNAMIC_BLEND_CONSTANTS 0x10u
#define __VK_DYNAMIC_DEPTH_BOUNDS 0x20u
#define __VK_DYNAMIC_STENCIL_COMPARE_MASK 0x40u
#define __VK_DYNAMIC_STENCIL_WRITE_MASK 0x80u
#define __VK_DYNAMIC_STENCIL_REFERENCE 0x100u
#define __VK_DYNAMIC_CULL_MODE 0x200u
#define __VK_DYNAMIC_FRONT_FACE 0x400u
#define __VK_DYNAMIC_PRIMITIVE_TOPOLOGY 0x800u
#define __VK_DYNAMIC_VIEWPORT_WITH_COUNT 0x1000u
#define __VK_DYNAMIC_SCISSOR_WITH_COUNT 0x2000u
#define __VK_DYNAMIC_VERTEX_INPUT_BINDING_STRIDE 0x4000u
#define __VK_DYNAMIC_DEPTH_TEST_ENABLE 0x8000u
#define __VK_DYNAMIC_DEPTH_WRITE_ENABLE 0x10000u
#define __VK_DYNAMIC_DEPTH_COMPARE_OP 0x20000u
#define __VK_DYNAMIC_DEPTH_BOUNDS_TEST_ENABLE 0x40000u
#define __VK_DYNAMIC_STENCIL_TEST_ENABLE 0x80000u
#define __VK_DYNAMIC_STENCIL_OP 0x100000u
#define __VK_DYNAMIC_RASTERIZER_DISCARD_ENABLE 0x200000u
#define __VK_DYNAMIC_DEPTH_BIAS_ENABLE 0x400000u
#define __VK_DYNAMIC_PRIMITIVE_RESTART_ENABLE 0x800000u

/* The mask bit of a VkDynamicState; 0 for values the driver ignores. */
uint32_t __vki_DynamicStateBit(VkDynamicState state);

struct varno5_pipeline;

typedef struct __vkPipeline {
    __vkObjectHeader header;
    uint32_t kind; /* __VK_PIPELINE_KIND_* */
    __vkDevice *device;
    VkAllocationCallbacks allocator; /* given at creation, else the device's */
    VkPipelineCache cache;           /* may be VK_NULL_HANDLE */
    uint32_t flags;                  /* VkPipelineCreateFlags */
    VkPipelineLayout layout;
    VkRenderPass renderPass; /* graphics; VK_NULL_HANDLE with dynamic rendering */
    uint32_t subpass;        /* graphics */
    /* Dynamic rendering: owned copy of the VkPipelineRenderingCreateInfo
     * (pNext cleared) with an owned copy of its colour formats; ownsRendering
     * says the pipeline frees both. NULL with a render pass. */
    VkPipelineRenderingCreateInfo *rendering;
    uint32_t ownsRendering;
    uint32_t topology;               /* VkPrimitiveTopology */
    uint32_t primitiveRestartEnable; /* VkBool32 */
    uint32_t multisampled;           /* rasterizationSamples is not 1 */
    uint32_t sampleMaskPresent;      /* pSampleMask given */
    uint32_t alphaToCoverageEnable;  /* VkBool32 */
    /* 1 at creation; the chip layer clears it when every stage came from
     * the pipeline cache. */
    uint32_t compileRequired;
    uint32_t dynamicStateMask; /* __VK_DYNAMIC_* bits */
    uint32_t scissorCount;
    VkRect2D scissors[__VK_PIPELINE_MAX_VIEWPORTS];
    uint32_t viewportCount;
    VkViewport viewports[__VK_PIPELINE_MAX_VIEWPORTS];
    /* Rasterisation. nothingDrawn: rasterizer discard or both faces culled
     * (not when either is dynamic). */
    uint32_t nothingDrawn;
    uint32_t depthBiasEnable;
    uint32_t frontFace; /* VkFrontFace */
    uint32_t cullMode;  /* VkCullModeFlags */
    uint32_t rasterizerDiscardEnable;
    /* Copy of the depth-stencil state (zero when absent or nothing is
     * drawn); its pNext is the caller's. */
    VkPipelineDepthStencilStateCreateInfo depthStencil;
    /* The subpass's depth-stencil attachment, or the rendering info's depth
     * format, exists and is not VK_FORMAT_S8_UINT. */
    uint32_t hasDepth;
    uint32_t blendAttachmentCount;
    VkPipelineColorBlendAttachmentState *blendAttachments; /* owned */
    uint32_t divisorCount;
    VkVertexInputBindingDivisorDescriptionEXT *divisors; /* owned */
    /* The caller's creation-feedback structure, written after creation. */
    VkPipelineCreationFeedbackCreateInfo *feedback;
    uint32_t patchControlPoints; /* 0 without tessellation state */
    /* The chip layer's private pipeline (last field). */
    struct varno5_pipeline *chipPipeline;
} __vkPipeline;

/* One set of a pipeline layout: a by-value copy of the set layout whose
 * binding array is the layout's own copy, and the set layout it was copied
 * from (which may be destroyed before the pipeline layout). */
typedef struct __vkPipelineLayoutSet {
    __vkDescriptorSetLayout layout;
    VkDescriptorSetLayout source;
} __vkPipelineLayoutSet;

typedef struct __vkPipelineLayout {
    __vkObjectHeader header;
    uint32_t setLayoutCount;
    __vkPipelineLayoutSet *sets; /* owned, setLayoutCount entries */
    /* First dynamic-descriptor index of each set: the running sum of the
     * sets' dynamic uniform and storage buffer counts (owned). */
    uint32_t *dynamicOffsets;
    uint32_t dynamicCount; /* dynamic descriptors of all sets */
    uint32_t pushConstantRangeCount;
    VkPushConstantRange *pushConstantRanges; /* owned copy */
} __vkPipelineLayout;

__VK_OBJECT_KIND(__vkPipeline, VkPipeline, __VK_OBJECT_PIPELINE, __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkPipelineLayout, VkPipelineLayout, __VK_OBJECT_PIPELINE_LAYOUT,
                 __VK_LAYOUT_HEADER);

VkResult __vk_CreateGraphicsPipelines(VkDevice device, VkPipelineCache pipelineCache,
                                      uint32_t createInfoCount,
                                      const VkGraphicsPipelineCreateInfo *pCreateInfos,
                                      const VkAllocationCallbacks *pAllocator,
                                      VkPipeline *pPipelines);
VkResult __vk_CreateComputePipelines(VkDevice device, VkPipelineCache pipelineCache,
                                     uint32_t createInfoCount,
                                     const VkComputePipelineCreateInfo *pCreateInfos,
                                     const VkAllocationCallbacks *pAllocator,
                                     VkPipeline *pPipelines);
void __vk_DestroyPipeline(VkDevice device, VkPipeline pipeline,
                          const VkAllocationCallbacks *pAllocator);

VkResult __vk_CreatePipelineLayout(VkDevice device, const VkPipelineLayoutCreateInfo *pCreateInfo,
                                   const VkAllocationCallbacks *pAllocator,
                                   VkPipelineLayout *pPipelineLayout);
void __vk_DestroyPipelineLayout(VkDevice device, VkPipelineLayout pipelineLayout,
                                const VkAllocationCallbacks *pAllocator);

#endif
