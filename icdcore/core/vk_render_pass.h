/* Render passes (type 18) and framebuffers (type 17).
 *
 * vkCreateRenderPass and vkCreateRenderPass2 turn their create infos into
 * one flat record that render-pass recording, pipeline creation and the
 * chip layer read: attachments with their storage format and load/store
 * decisions, subpasses with fixed-size attachment-index tables, the
 * dependencies and the multiview description. Objects follow
 * create/destroy: the calls allocate them. */
#ifndef VK_RENDER_PASS_H
#define VK_RENDER_PASS_H

#include "vk_device.h"
#include "vk_format.h"
#include "vk_handle.h"

/* Room of a subpass record: colour attachments (each with its resolve) and
 * input attachments. The advertised limits stay within these; a create info
 * asking for more is refused. */
#define __VK_MAX_SUBPASS_COLOR_ATTACHMENTS 4
#define __VK_MAX_SUBPASS_INPUT_ATTACHMENTS 6
/* Views a multiview subpass lists: view-mask bits 0 to 5. */
#define __VK_MAX_MULTIVIEW_VIEWS 6
/* Index value of an unused entry (VK_ATTACHMENT_UNUSED). */
#define __VK_ATTACHMENT_NONE 0xFFFFFFFFu

typedef struct __vkAttachment {
    uint32_t format;        /* VkFormat as given */
    uint32_t samples;       /* VkSampleCountFlagBits */
    uint32_t initialLayout; /* VkImageLayout */
    uint32_t finalLayout;   /* VkImageLayout */
    /* 1 when some subpass refers to it as colour, resolve, input or
     * depth-stencil attachment. */
    uint32_t used;
    uint32_t clearOnLoad;   /* loadOp is CLEAR */
    uint32_t storeDontCare; /* storeOp is DONT_CARE */
    /* Stencil ops, for the formats with stencil (127 to 130), else 0. */
    uint32_t stencilClearOnLoad;
    uint32_t stencilStoreDontCare;
    /* Record of the format images of this attachment are stored in (the
     * device's multisample substitution applied); NULL for an unknown format. */
    const __vkFormatInfo *formatInfo;
} __vkAttachment;

typedef struct __vkSubpass {
    uint32_t colorAttachments[__VK_MAX_SUBPASS_COLOR_ATTACHMENTS]; /* index or NONE */
    uint32_t colorLayouts[__VK_MAX_SUBPASS_COLOR_ATTACHMENTS];
    uint32_t resolveAttachments[__VK_MAX_SUBPASS_COLOR_ATTACHMENTS]; /* index or NONE */
    uint32_t resolveLayouts[__VK_MAX_SUBPASS_COLOR_ATTACHMENTS];
    uint32_t colorCount;
    uint32_t inputAttachments[__VK_MAX_SUBPASS_INPUT_ATTACHMENTS]; /* index or NONE */
    uint32_t inputLayouts[__VK_MAX_SUBPASS_INPUT_ATTACHMENTS];
    uint32_t inputCount;
    uint32_t depthStencilAttachment; /* index or NONE */
    uint32_t depthStencilLayout;
    uint32_t depthStencilAspect; /* render pass 2 only, else 0 */
    /* Depth-stencil resolve (render pass 2 with a chained
     * VkSubpassDescriptionDepthStencilResolve only): index or NONE, layout,
     * aspect mask, VkResolveModeFlagBits for depth and for stencil. */
    uint32_t depthStencilResolveAttachment;
    uint32_t depthStencilResolveLayout;
    uint32_t depthStencilResolveAspect;
    uint32_t depthResolveMode;
    uint32_t stencilResolveMode;
} __vkSubpass;

/* Copied from VkSubpassDependency or the same fields of VkSubpassDependency2. */
typedef struct __vkSubpassDependency {
    uint32_t srcSubpass;
    uint32_t dstSubpass;
    uint32_t srcStageMask;
    uint32_t dstStageMask;
    uint32_t srcAccessMask;
    uint32_t dstAccessMask;
    uint32_t dependencyFlags;
} __vkSubpassDependency;

/* The views one subpass renders: the set bits 0 to 5 of its view mask in
 * increasing order. */
typedef struct __vkMultiviewSubpass {
    uint32_t views[__VK_MAX_MULTIVIEW_VIEWS];
    uint32_t viewCount;
    uint32_t nonEmpty; /* 1 when viewCount > 0 */
    uint32_t zero;
} __vkMultiviewSubpass;

typedef struct __vkMultiview {
    uint32_t enabled;                /* some subpass has a non-zero view mask */
    __vkMultiviewSubpass *subpasses; /* owned, one per subpass of the pass */
    uint32_t dependencyCount;
    int32_t *viewOffsets; /* owned, dependencyCount entries (NULL when 0) */
    uint32_t correlationMaskCount;
    uint32_t *correlationMasks; /* owned (NULL when 0) */
} __vkMultiview;

struct __vkFramebuffer;

typedef struct __vkRenderPass {
    __vkObjectHeader header;
    /* The three arrays share one allocation, in this order. */
    uint32_t attachmentCount;
    __vkAttachment *attachments;
    uint32_t subpassCount;
    __vkSubpass *subpasses;
    uint32_t dependencyCount;
    __vkSubpassDependency *dependencies;
    __vkMultiview *multiview; /* owned, or NULL */
    /* The framebuffer most recently created with this render pass. */
    struct __vkFramebuffer *lastFramebuffer;
    uint32_t deviceMask; /* (1 << n) - 1 for the device's n GPU cores */
    /* Reserved for render-pass recording: zero at creation. recordOwned,
     * when set, is freed with the pass through the device's allocator. */
    uint32_t recordWords[2];
    void *recordData;
    void *recordOwned;
    /* Render pass 2 only: one VkMemoryBarrier2 per dependency, copied from
     * the one chained to it (zero when none); NULL otherwise. */
    VkMemoryBarrier2 *barriers;
} __vkRenderPass;

typedef struct __vkFramebuffer {
    __vkObjectHeader header;
    __vkRenderPass *renderPass;
    uint32_t attachmentCount;
    VkImageView *attachments; /* owned copy; NULL for imageless framebuffers */
    uint32_t flags;           /* VkFramebufferCreateFlags */
    uint32_t width;
    uint32_t height;
    uint32_t layers;
} __vkFramebuffer;

__VK_OBJECT_KIND(__vkRenderPass, VkRenderPass, __VK_OBJECT_RENDER_PASS, __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkFramebuffer, VkFramebuffer, __VK_OBJECT_FRAMEBUFFER, __VK_LAYOUT_HEADER);

VkResult __vk_CreateRenderPass(VkDevice device, const VkRenderPassCreateInfo *pCreateInfo,
                               const VkAllocationCallbacks *pAllocator, VkRenderPass *pRenderPass);
VkResult __vk_CreateRenderPass2(VkDevice device, const VkRenderPassCreateInfo2 *pCreateInfo,
                                const VkAllocationCallbacks *pAllocator, VkRenderPass *pRenderPass);
void __vk_DestroyRenderPass(VkDevice device, VkRenderPass renderPass,
                            const VkAllocationCallbacks *pAllocator);
void __vk_GetRenderAreaGranularity(VkDevice device, VkRenderPass renderPass,
                                   VkExtent2D *pGranularity);
VkResult __vk_CreateFramebuffer(VkDevice device, const VkFramebufferCreateInfo *pCreateInfo,
                                const VkAllocationCallbacks *pAllocator,
                                VkFramebuffer *pFramebuffer);
void __vk_DestroyFramebuffer(VkDevice device, VkFramebuffer framebuffer,
                             const VkAllocationCallbacks *pAllocator);

/* 1 when the subpass's depth-stencil attachment exists and its format is
 * not VK_FORMAT_S8_UINT (a pipeline of that subpass has depth). */
uint32_t __vki_SubpassHasDepth(const __vkRenderPass *pass, uint32_t subpass);
struct __vkImageView;
/* The view of attachment `attachment` while the pass is begun: the
 * framebuffer's, or for an imageless framebuffer the one given at begin;
 * NULL when there is none. */
struct __vkImageView *__vki_PassAttachmentView(__vkRenderPass *pass,
                                               const __vkFramebuffer *framebuffer,
                                               uint32_t attachment);
/* 1 when the pass's current begin gave per-device render areas (a device
 * group's begin info): *areas receives them, one per device, and *count
 * their number; else 0 with NULL and 0. */
uint32_t __vki_PassDeviceAreas(const __vkRenderPass *pass, const VkRect2D **areas, uint32_t *count);

#endif
