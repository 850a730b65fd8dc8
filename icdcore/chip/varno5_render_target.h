/* Render targets at draw time: the current colour and depth attachments
 * bound as the pixel engine's targets, at the layer of the current view;
 * in a secondary command buffer that does not know its render pass, the
 * binding is deferred to the primary that executes it. Words are staged
 * (varno5_cmdbuf.h). */
#ifndef VARNO5_RENDER_TARGET_H
#define VARNO5_RENDER_TARGET_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkCommandBuffer;
struct __vkPipeline;
struct __vkImage;
struct __vkRenderingTarget;

#ifdef __cplusplus
extern "C" {
#endif

/* A secondary command buffer that does not know its render pass defers
 * the binding with a varno5_renderTargetPatch (varno5_secondary.h), and
 * the primary that executes it writes the words through
 * varno5_patchRenderTarget (chip slot 56). */
VkResult varno5_patchRenderTarget(struct __vkCommandBuffer *primary,
                                  const struct __vkRenderingTarget *target, const void *record);

/* Subresource an attachment is bound at (the tile-status functions read
 * it): with multiview, base layer = the current view and one layer. */
typedef struct varno5_attachmentRange {
    uint32_t aspectMask;
    uint32_t baseMipLevel;
    uint32_t levelCount;
    uint32_t baseArrayLayer;
    uint32_t layerCount;
} varno5_attachmentRange;

/* Stages the render-target words of the current subpass or rendering for
 * the view being drawn (a primary that knows neither stages nothing). VK_SUCCESS;
 * VK_ERROR_OUT_OF_HOST_MEMORY when the staging array has no room or the deferral record cannot be
 * allocated; the patch node's failure. */
VkResult varno5_setRenderTargets(struct __vkCommandBuffer *cb);

struct __vkImageView;
/* The view being drawn under multiview (0 without it). */
uint32_t varno5_currentView(const struct __vkCommandBuffer *cb);
/* Whether the current subpass or rendering uses multiview; *view gets the
 * view being drawn. */
int varno5_multiviewEnabled(const struct __vkCommandBuffer *cb, uint32_t *view);
/* 1 when image is one of the current subpass's colour attachments, 2
 * when it is its depth-stencil attachment, else 0;
 * VARNO5_ATTACHMENT_ROLE_UNKNOWN in a secondary that does not know its
 * attachment views (the primary that executes it binds them), where the
 * image may be any of them. */
#define VARNO5_ATTACHMENT_ROLE_UNKNOWN 3u
uint32_t varno5_attachmentRole(struct __vkCommandBuffer *cb, const struct __vkImage *image);
/* The depth (else stencil) attachment of the current subpass or
 * rendering; NULL when there is none or the command buffer does not know
 * it. */
struct __vkImageView *varno5_depthAttachmentView(struct __vkCommandBuffer *cb);

/* Stages the depth-bias words for the current depth attachment (none, or
 * a format without depth data: nothing): enable and factors from the
 * command buffer where the pipeline takes them dynamically. */
VkResult varno5_setDepthBias(struct __vkCommandBuffer *cb);

#ifdef __cplusplus
}
#endif

#endif
