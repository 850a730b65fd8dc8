/* Video-memory nodes: the driver's lowest layer of GPU memory. A node is
 * made by the kernel driver (or wraps user memory or a file descriptor),
 * locked once for its owner's lifetime to get its GPU address and CPU
 * pointer, unlocked and released when the owner goes. The caller owns the
 * node's memory (it is embedded in memory objects and tile-status entries);
 * the functions below fill it. Nodes are not locked: owners serialise use. */
#ifndef VK_SURF_NODE_H
#define VK_SURF_NODE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkDevice;

/* Pools of a node (0: no memory behind it). */
#define __VK_POOL_NONE 0u
#define __VK_POOL_DEFAULT 1u    /* what the driver asks for */
#define __VK_POOL_WRAPPED_FD 7u /* a wrapped file descriptor */
#define __VK_POOL_USER 8u       /* wrapped user memory */

/* Value of an address word that holds no address. */
#define __VK_NO_ADDRESS 0xFFFFFFFFu
/* Physical address of user memory that is not known. */
#define __VK_NO_PHYSICAL 0xFFFFFFFFFFFFFFFFull

typedef struct __vkSurfNode {
    uint32_t pool;
    int32_t lockCount;
    uint32_t cpuLocked; /* the kernel mapped it for the CPU */
    uint32_t locked;    /* it has a GPU address */
    uint32_t address0[2];
    void *cpuPointer; /* host pointer of the locked memory (offset included) */
    /* address[2] is the 32-bit GPU address (offset included). */
    uint32_t address[6];
    uint32_t offset;       /* bytes added to the locked addresses */
    uint64_t size;         /* bytes: the smaller of granted and requested */
    uint32_t handle;       /* kernel node handle; 0 none */
    uint32_t lockArgument; /* passed with the kernel lock */
    uint64_t physical;     /* CPU physical address of user memory */
    uint32_t needsKernelUnlock;
} __vkSurfNode;

/* Index of the GPU address in __vkSurfNode.address. */
#define __VK_NODE_GPU_ADDRESS 2

/* Sets the node's eight address words to "no address". */
static inline void __vki_ClearNodeAddresses(__vkSurfNode *node) {
    node->address0[0] = node->address0[1] = __VK_NO_ADDRESS;
    for (int i = 0; i < 6; ++i)
        node->address[i] = __VK_NO_ADDRESS;
}

/* Allocates bytes of video memory (alignment in bytes, allocation flags of
 * the kernel driver) into a zeroed node. Returns VK_SUCCESS or the mapped
 * failure of the request; the node stays zeroed on failure. */
VkResult __vki_CreateSurfNode(struct __vkDevice *device, __vkSurfNode *node, uint64_t bytes,
                              uint32_t alignment, uint32_t flags);
/* Locks the node (the kernel lock only on its first lock) and returns its
 * 32-bit GPU address and CPU pointer through the non-null out-pointers. */
VkResult __vki_LockSurfNode(struct __vkDevice *device, __vkSurfNode *node, uint32_t *gpuAddress,
                            void **cpuPointer);
/* Drops one lock; the last one unlocks in the kernel. Unlocking an unlocked
 * node prints a message and succeeds. */
VkResult __vki_UnlockSurfNode(struct __vkDevice *device, __vkSurfNode *node);
/* Releases the node's memory in the kernel. A node without a kernel handle
 * has nothing to release. */
VkResult __vki_DestroySurfNode(struct __vkDevice *device, __vkSurfNode *node);

#endif
