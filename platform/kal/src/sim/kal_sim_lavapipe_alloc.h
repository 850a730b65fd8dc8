/* Host memory for the lavapipe objects the shader core creates (buffers,
 * images, views, samplers, memory, layouts, modules, pipelines, descriptor
 * pools), given to lavapipe as Vulkan allocation callbacks.
 *
 * lavapipe is built without frame pointers, so a block it allocates itself
 * carries a one-frame allocation stack inside libvulkan_lvp.so, and the
 * sanitizer runs suppress exactly those (its JIT state is never given
 * back). The blocks of our objects are allocated here instead, from a frame
 * that starts a stack of its own (kal_lavapipe_object_alloc): an object the
 * shader core forgets to destroy is reported as a leak of that frame, not
 * hidden among lavapipe's.
 *
 * Command pools keep lavapipe's own allocator: lavapipe's command recording
 * frees memory of its own through the pool's allocator. */
#pragma once

#include <vulkan/vulkan.h>

/* The callbacks; the same pointer must be given when the object is
 * destroyed. Blocks come from the C heap, aligned as lavapipe asks. */
const VkAllocationCallbacks *kalLavapipeObjectAllocator();
