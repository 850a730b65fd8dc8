/* Internal resources of recording: the nodes a command buffer keeps for the
 * temporary buffers, images and compute-blit programs the transfer engines
 * make, and the device's list of compute-blit programs built outside the
 * chip module's slots. */
#ifndef VK_UTILS_H
#define VK_UTILS_H

#include "tsc_program.h"
#include "vk_command_buffer.h"

/* Kinds of __vkInternalResNode. Any other kind is only freed. */
#define __VK_INTERNAL_RES_COMPUTE_BLIT_PROG 1u
#define __VK_INTERNAL_RES_BUFFER 4u /* a __vkBuffer, with its bound memory */
#define __VK_INTERNAL_RES_IMAGE 5u  /* a VkImage */

/* The leading fields of a compute-blit program slot of the chip module: the
 * count of command buffers that use the slot's program, guarded by the
 * slot's own mutex. */
typedef struct __vkComputeBlitSlotRef {
    uint32_t useCount;
    qxMUTEX mutex;
} __vkComputeBlitSlotRef;

/* One node of a command buffer's internal-resource list; allocated with the
 * device's callbacks and freed by __vk_utils_checkAndDeleteResNode. */
typedef struct __vkInternalResNode {
    uint32_t kind;
    /* Kind 1: the program key; kind 4: the __vkBuffer; kind 5: the image. */
    void *object;
    /* Kind 1: the chip module's slot (__vkComputeBlitSlotRef) whose count is
     * dropped when no program of the device's list has the key. */
    void *owner;
    struct __vkInternalResNode *next;
} __vkInternalResNode;

/* A compute-blit program built outside the chip module's slots, on the
 * device's list. Allocated with the device's callbacks; destroyed when its
 * use count drops to 0. */
typedef struct __vkComputeBlitProgRes {
    uint32_t useCount; /* command buffers that use the program */
    qxSHADER *shader;  /* back-end shader, may be NULL */
    tscPEP pep;        /* program entry-point state */
    tscHW_PIPELINE_SHADERS_STATES hwStates;
    void *key; /* program key, the object of kind-1 nodes */
    struct __vkComputeBlitProgRes *next;
} __vkComputeBlitProgRes;

/* Appends entry to the device's program list under the list's mutex. */
void __vk_utils_insertComputeBlitProgRes(__vkDevice *device, __vkComputeBlitProgRes *entry);
/* Appends node to the command buffer's list (no lock: a command buffer is
 * recorded by one thread at a time). device is not read. */
void __vk_utils_insertInternalResNode(__vkDevice *device, __vkCommandBuffer *commandBuffer,
                                      __vkInternalResNode *node);
/* Releases every node of the command buffer's list by kind and frees it; the
 * list is empty afterwards. */
void __vk_utils_checkAndDeleteResNode(__vkDevice *device, __vkCommandBuffer *commandBuffer);
/* Destroys every entry left on the device's program list (device
 * destruction). */
void __vki_DestroyComputeBlitProgList(__vkDevice *device);

#endif
