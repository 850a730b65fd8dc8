/* Host memory for the lavapipe objects our code creates (buffers, images,
 * views, samplers, memory, layouts, modules, pipelines, descriptor pools),
 * given to lavapipe as Vulkan allocation callbacks: by the simulated GPU's
 * shader core, by the loader judges and by the shader compiler's lavapipe
 * runner. Each library or program that links it has a copy of its own.
 *
 * lavapipe is built without frame pointers, so a block it allocates itself
 * carries a one-frame allocation stack inside libvulkan_lvp.so, and the
 * sanitizer runs suppress exactly those (its JIT state is never given
 * back). The blocks of our objects are allocated here instead, from a frame
 * that starts a stack of its own (kal_lavapipe_object_alloc): an object
 * forgotten is reported as a leak of that frame, not hidden among
 * lavapipe's. The count of blocks not given back lets a test see one
 * without the leak checker.
 *
 * Command pools keep lavapipe's own allocator: lavapipe's command recording
 * frees memory of its own through the pool's allocator. */
#pragma once

#include <cstddef>

#include <vulkan/vulkan.h>

/* The callbacks; the same pointer must be given when the object is
 * destroyed. Blocks come from the C heap, aligned as lavapipe asks. */
const VkAllocationCallbacks *kalLavapipeObjectAllocator();

/* Blocks of this copy of the callbacks that lavapipe has not freed yet:
 * every object created with them and not destroyed holds at least one. */
size_t kalLavapipeObjectBlocks();
