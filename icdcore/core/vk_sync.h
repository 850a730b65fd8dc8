/* Synchronisation objects. Fences are signals of the abstraction library
 * (manual reset) that queue submission sets; the host polls and waits on
 * them. Lifecycle: create/destroy (vkCreateFence / vkDestroyFence). */
#ifndef VK_SYNC_H
#define VK_SYNC_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "kal_gpu.h"
#include "vk_object.h"

typedef struct __vkFence {
    __vkObjectHeader header;
    qxSIGNAL signal;       /* manual reset; set = signalled */
    qxSIGNAL exportSignal; /* the signal, for the Win32 handle types 2 and 4 */
    uint32_t handleType;   /* export handle types at creation */
    int32_t fd;            /* native fence descriptor, 0 when none */
    uint32_t exported;
    uint32_t imported;
    qxSIGNAL savedSignal; /* the fence's own signal while a payload is imported */
} __vkFence;

#endif
