/* Execution of secondary command buffers by a primary, and the records a
 * secondary keeps for the state it cannot know while it is recorded.
 *
 * A secondary recorded inside a render pass or a rendering that is begun
 * elsewhere leaves patch nodes (vk_state_buffer.h) at the places whose words
 * depend on the pass: placeholder words that are overwritten (scissor,
 * destination-read information) and points where words are inserted
 * (deferred attachment clears, render targets). vkCmdExecuteCommands copies
 * the secondary's words into the primary, completes each copy with the
 * primary's render area and attachments, and leaves the secondary's own
 * words and nodes untouched: the same secondary can be executed again, in
 * another pass or another primary, and by several primaries at once.
 * A node that inserts words marks its place with __vki_MarkPatchPosition;
 * it needs no state buffer of its own. */
#ifndef VK_CMD_EXECUTE_H
#define VK_CMD_EXECUTE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "gpu_hw.h"

#include "vk_cmd_state.h"
#include "vk_state_buffer.h"

struct __vkCommandBuffer;
struct __vkFramebuffer;
struct __vkImageView;
struct __vkRenderPass;

/* Patch-node kinds. */
#define __VK_PATCH_CLEAR 0u
#define __VK_PATCH_SCISSOR 1u
#define __VK_PATCH_RENDER_TARGET 2u
#define __VK_PATCH_DEST_READ 3u

/* Placeholder words of the overwriting kinds: the record of a scissor or a
 * destination-read node starts with a pointer to its placeholder words,
 * which lie inside one state buffer of the secondary. */
#define __VK_PATCH_SCISSOR_WORDS 12u
#define __VK_PATCH_DEST_READ_WORDS 2u

/* A two-word command without effect (its second word 0). */
#define __VK_NOP_WORD HW_CMD_NOP_HEADER

/* Colour attachments of a rendering target (a subpass has at most 8). */
#define __VK_TARGET_MAX_COLORS 8u

/* A point in a command buffer's words: a state buffer and a byte offset
 * into its used words. The record of an inserting node (clear, render
 * target) starts with the point where its words go. */
typedef struct __vkPatchPosition {
    __vkStateBuffer *block;
    uint32_t offset;
} __vkPatchPosition;

/* What the executing primary renders into. known is 0 when the primary is
 * inside neither a render pass nor a rendering (no attachments, empty
 * area). The views are the primary's; they stay valid while it records. */
typedef struct __vkRenderingTarget {
    uint32_t known;
    VkRect2D area;
    uint32_t colorCount;
    const struct __vkImageView *colors[__VK_TARGET_MAX_COLORS]; /* NULL: unused slot */
    const struct __vkImageView *depth;
    const struct __vkImageView *stencil;
} __vkRenderingTarget;

/* Record of a deferred vkCmdClearAttachments (kind 0); one allocation with
 * its two arrays, freed with the node. */
typedef struct __vkDeferredClear {
    __vkPatchPosition at;
    uint32_t attachmentCount;
    VkClearAttachment *attachments;
    uint32_t rectCount;
    VkClearRect *rects;
} __vkDeferredClear;

/* The inherited dynamic-rendering record of a secondary begun with a
 * VkCommandBufferInheritanceRenderingInfo: a copy of it (pNext dropped) with
 * its own colour-format array, and its view list. One allocation. */
typedef struct __vkInheritedRendering {
    VkCommandBufferInheritanceRenderingInfo info;
    __vkViewList views;
    VkFormat colorFormats[1]; /* colorAttachmentCount entries */
} __vkInheritedRendering;

/* Moves the staged words into the state buffers and returns the point just
 * after the last word; VK_ERROR_OUT_OF_HOST_MEMORY when the staging could
 * not be moved. */
VkResult __vki_MarkPatchPosition(struct __vkCommandBuffer *cb, __vkPatchPosition *at);

/* Records a vkCmdClearAttachments of a secondary that does not know its
 * attachments as a kind-0 node; errors go into the recorded result. */
void __vki_DeferClearAttachments(struct __vkCommandBuffer *cb, uint32_t attachmentCount,
                                 const VkClearAttachment *attachments, uint32_t rectCount,
                                 const VkClearRect *rects);

/* The primary's rendering target at this point of its recording. */
void __vki_RenderingTargetOf(const struct __vkCommandBuffer *primary, __vkRenderingTarget *out);

/* Copies the secondary's words into the primary at its current end,
 * completing every patch node of the secondary in the copy; VK_SUCCESS or
 * VK_ERROR_OUT_OF_HOST_MEMORY (words copied so far stay). */
VkResult __vki_ExecuteSecondary(struct __vkCommandBuffer *primary,
                                struct __vkCommandBuffer *secondary);

/* Copies the inheritance of a secondary's begin info: the render pass it
 * continues, or the inherited dynamic-rendering record; frees an earlier
 * inherited record first. VK_ERROR_OUT_OF_HOST_MEMORY when the record
 * cannot be allocated (nothing kept). */
VkResult __vki_InheritRendering(struct __vkCommandBuffer *cb, const VkCommandBufferBeginInfo *info);
void __vki_FreeInheritedRendering(struct __vkCommandBuffer *cb);

/* The view of attachment i of a render pass begun with fb (imageless
 * framebuffers: the view given at begin); NULL when there is none. */
struct __vkImageView *__vki_RenderPassAttachmentView(struct __vkRenderPass *pass,
                                                     const struct __vkFramebuffer *fb, uint32_t i);

#endif
