/* Recorded state of a command buffer: what the vkCmd* binding and dynamic
 * state commands store for the chip layer to emit at the next draw or
 * dispatch. The records are fields of __vkCommandBuffer; the dirty masks
 * tell the chip layer what changed since it last emitted (it clears the
 * bits it has emitted). */
#ifndef VK_CMD_STATE_H
#define VK_CMD_STATE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkBuffer;
struct __vkCommandBuffer;
struct __vkDescriptorSet;
struct __vkFramebuffer;
struct __vkPipeline;
struct __vkPipelineLayout;
struct __vkRenderPass;

/* Limits of the recorded state; the physical device reports the same ones,
 * and the setters ignore what lies beyond them. */
#define __VK_MAX_VIEWPORTS 16u
#define __VK_MAX_BOUND_SETS 4u
#define __VK_MAX_SET_DYNAMIC_OFFSETS 12u
#define __VK_MAX_VERTEX_BINDINGS 32u
#define __VK_MAX_VIEW_LIST 6u

/* Bind dirty bits. */
#define __VK_BIND_DIRTY_GRAPHICS 0x1u
#define __VK_BIND_DIRTY_COMPUTE 0x2u

/* Descriptor sets bound at one bind point. */
typedef struct __vkDescriptorState {
    struct __vkDescriptorSet *sets[__VK_MAX_BOUND_SETS];
    struct __vkPipelineLayout *layouts[__VK_MAX_BOUND_SETS]; /* layout each set was bound with */
    uint32_t dynamicOffsets[__VK_MAX_BOUND_SETS][__VK_MAX_SET_DYNAMIC_OFFSETS];
    /* Bit n: set n bound since the chip layer last emitted the sets (it
     * clears the mask at each draw or dispatch). */
    uint32_t boundMask;
} __vkDescriptorState;

/* Views of a multiview render: the indices of bits 0 to 5 of a view mask in
 * ascending order. */
typedef struct __vkViewList {
    uint32_t views[__VK_MAX_VIEW_LIST];
    uint32_t count;
    uint32_t enabled; /* count != 0 */
    uint32_t zero;
} __vkViewList;

/* Where a command buffer renders: the render pass and subpass begun, or
 * dynamic rendering. The chip layer reads it at draw time. */
typedef struct __vkRenderPassContext {
    struct __vkRenderPass *renderPass; /* NULL outside a render pass */
    const struct __vkSubpass *subpass; /* current subpass record */
    struct __vkFramebuffer *framebuffer;
    uint32_t subpassContents; /* VkSubpassContents */
    /* 1: the next draw programs the render targets. */
    uint32_t renderTargetDirty;
    uint32_t subpassIndex;
    uint32_t dynamicRendering; /* 1 between vkCmdBeginRendering and its end */
    /* Copy of the VkRenderingInfo of dynamic rendering (pNext dropped), with
     * its own copies of the attachment records, and its view list; one
     * allocation, freed at vkCmdEndRendering. */
    VkRenderingInfo *rendering;
    __vkViewList *renderingViews;
} __vkRenderPassContext;

/* Stencil operations of one face. */
typedef struct __vkStencilOps {
    uint32_t failOp;
    uint32_t passOp;
    uint32_t depthFailOp;
    uint32_t compareOp;
} __vkStencilOps;

/* Dynamic values, stored by the setters; the dirty mask holds the
 * pipeline's __VK_DYNAMIC_* bit of each setter's state. */
typedef struct __vkDynamicState {
    VkViewport viewports[__VK_MAX_VIEWPORTS];
    VkRect2D scissors[__VK_MAX_VIEWPORTS];
    uint32_t stencilCompareMask[2]; /* front, back */
    uint32_t stencilReference[2];
    uint32_t stencilWriteMask[2];
    float depthBiasConstantFactor;
    float depthBiasClamp;
    float depthBiasSlopeFactor;
    uint32_t depthBiasEnable;
    float blendConstants[4];
    float lineWidth;
    uint32_t depthTestEnable;
    uint32_t depthWriteEnable;
    uint32_t depthCompareOp;
    uint32_t depthBoundsTestEnable;
    uint32_t stencilTestEnable;
    __vkStencilOps stencilOps[2]; /* front, back */
    float minDepthBounds;
    float maxDepthBounds;
    uint32_t primitiveTopology;
    uint32_t primitiveRestartEnable;
    uint32_t rasterizerDiscardEnable;
    uint32_t cullMode;
    uint32_t frontFace;
    uint32_t dirty;
} __vkDynamicState;

/* The bound index buffer. */
typedef struct __vkIndexBinding {
    uint32_t aux0; /* cleared at each bind (chip layer) */
    struct __vkBuffer *buffer;
    VkDeviceSize offset;
    uint32_t indexType; /* VkIndexType */
    uint32_t dirty;     /* 1 after each bind */
    uint32_t aux1;      /* cleared at each bind (chip layer) */
} __vkIndexBinding;

/* The bound vertex buffers. */
typedef struct __vkVertexBindings {
    uint32_t firstBinding; /* of the last call */
    uint32_t bindingCount; /* of the last call */
    struct __vkBuffer *buffers[__VK_MAX_VERTEX_BINDINGS];
    VkDeviceSize offsets[__VK_MAX_VERTEX_BINDINGS];
    VkDeviceSize sizes[__VK_MAX_VERTEX_BINDINGS];
    VkDeviceSize strides[__VK_MAX_VERTEX_BINDINGS];
    uint32_t programmed; /* 0 after each bind; set by the chip layer */
    uint32_t dirty;      /* bit n: binding n changed */
} __vkVertexBindings;

/* 1 when sets [0, n) bound with layout a stay valid under layout b. */
uint32_t __vki_IsCompatilbePipelineLayout(const struct __vkPipelineLayout *a,
                                          const struct __vkPipelineLayout *b, uint32_t n);

/* Frees the dynamic-rendering record of a command buffer (none: nothing). */
void __vki_FreeRenderingRecord(struct __vkCommandBuffer *cb);

/* The first error of a recording command that returns nothing; kept until
 * the command buffer is reset, reported by vkEndCommandBuffer. */
void __vki_CmdRecordError(struct __vkCommandBuffer *cb, VkResult result);

#endif
