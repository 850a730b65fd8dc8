/* Synchronisation objects. Fences are signals of the abstraction library
 * (manual reset) that queue submission sets; the host polls and waits on
 * them. Events and binary semaphores are 16-byte slots of the device's
 * hardware-fence pool (the u64 at the slot's start: 0 reset, non-zero set)
 * that GPU words and the host write. Timeline semaphores keep their 64-bit
 * counter in 16 bytes of device memory of their own. Lifecycle of every
 * object: create/destroy (the vkCreate* / vkDestroy* calls). */
#ifndef VK_SYNC_H
#define VK_SYNC_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "kal_gpu.h"
#include "vk_object.h"

struct __vkDevice;
struct __vkDeviceMemory;

typedef struct __vkFence {
    __vkObjectHeader header;
    qxSIGNAL signal;       /* manual reset; set = signalled */
    qxSIGNAL exportSignal; /* the signal, for the Win32 handle types 2 and 4 */
    uint32_t handleType;   /* export handle types at creation */
    int32_t fd;            /* native fence descriptor, 0 when none */
    uint32_t exported;
    uint32_t imported;
    qxSIGNAL savedSignal; /* the fence's own signal while a payload is imported */
    uint32_t exportTypes; /* handle types of creation (the import replaces handleType) */
    /* An imported sync file that was not signalled at import: polled by
     * status and waits, which set the signal once it fires; -1 when none. */
    int32_t importedFd;
} __vkFence;

typedef struct __vkSemaphore {
    __vkObjectHeader header;
    uint32_t hwFenceIndex; /* slot in the device's hardware-fence pool */
    qxSIGNAL exportSignal; /* CPU signal for the Win32 handle types 2 and 4, else NULL */
    uint32_t handleTypes;
    int32_t fd;                    /* native fence descriptor, -1 when none */
    qxSIGNAL fdSignal;             /* the signal behind an exported native fence, else NULL */
    uint32_t imported;             /* a payload was imported */
    VkDeviceMemory timelineMemory; /* 16 bytes, counter in the first u64; binary: NULL */
    uint64_t lastValue;            /* counter value last written by the host or a submit */
    uint32_t timeline;             /* 1 for a timeline semaphore */
    uint32_t released;             /* destroyed by the application; kept for its fd signal */
} __vkSemaphore;

/* A node of the device's list of semaphores that export a native fence:
 * they stay allocated until the device is destroyed, because signal events
 * already queued may still set their fd signal. */
typedef struct __vkSemaphoreNode {
    __vkSemaphore *semaphore;
    struct __vkSemaphoreNode *next;
} __vkSemaphoreNode;

/* Gives a semaphore that exports native fences a new one on its fd signal
 * (closing the descriptor it holds), unsignalled until its next signal. */
void __vki_RearmSemaphoreFence(__vkSemaphore *semaphore);
/* Destroys every semaphore of the device's export list (vkDestroyDevice). */
void __vki_ReleaseExportedSemaphores(struct __vkDevice *device);

typedef struct __vkEvent {
    __vkObjectHeader header;
    uint32_t hwFenceIndex; /* slot in the device's hardware-fence pool */
} __vkEvent;

/* Takes a free slot of the pool (searching on from the cursor, wrapping)
 * and writes 0 into it: VK_SUCCESS, VK_ERROR_OUT_OF_DEVICE_MEMORY when all
 * slots are taken, or the mapping failure (the slot then stays free). */
VkResult __vk_AllocateHwFence(struct __vkDevice *device, uint32_t *index);
/* Gives a slot back to the pool. */
void __vk_FreeHwFence(struct __vkDevice *device, uint32_t index);
/* Reads or writes a slot's u64 through a mapping of the staging memory. */
VkResult __vki_ReadHwFence(struct __vkDevice *device, uint32_t index, uint64_t *value);
VkResult __vki_WriteHwFence(struct __vkDevice *device, uint32_t index, uint64_t value);
/* GPU address of a slot: the staging memory's address + 16 x index. */
uint32_t __vki_HwFenceAddress(const struct __vkDevice *device, uint32_t index);

/* Creates the 16-byte counter memory of a timeline semaphore, with counter
 * initialValue; a failure frees what was made. */
VkResult __vk_CreateTimeLineSemaphorePrivate(struct __vkDevice *device, __vkSemaphore *semaphore,
                                             uint64_t initialValue);
/* Writes 1 (signalled) or 0 into the semaphore's slot. */
VkResult __vk_SetSemaphore(VkDevice device, VkSemaphore semaphore, VkBool32 signalled);

/* GPU words of queue submission, written into the queue's ring: a binary
 * wait (8 bytes) per semaphore; a timeline wait (24 bytes) per semaphore
 * for its value; one header and a binary signal (24 bytes) per semaphore in
 * one reservation; a header and a timeline signal for each semaphore whose
 * value is above the last value written (none: no words). The timeline
 * forms serve a batch with timeline values, whose binary semaphores get
 * their binary wait or signal (their values are not read). A failed
 * reservation returns VK_ERROR_OUT_OF_HOST_MEMORY. */
struct __vkQueue;
VkResult __vk_InsertSemaphoreWaits(struct __vkQueue *queue, const VkSemaphore *semaphores,
                                   uint32_t count);
VkResult __vk_InsertTimelineSemaphoreWaits(struct __vkQueue *queue, const VkSemaphore *semaphores,
                                           uint32_t count, const uint64_t *values);
VkResult __vk_InsertSemaphoreSignals(struct __vkQueue *queue, const VkSemaphore *semaphores,
                                     uint32_t count);
VkResult __vk_InsertTimelineSemaphoreSignals(struct __vkQueue *queue, const VkSemaphore *semaphores,
                                             uint32_t count, const uint64_t *values);

#endif
