/* The Vulkan types every slot of the dispatch table uses, the Android
 * window-system ones included (their native types stay opaque here). */
#ifndef VK_ENTRY_TYPES_H
#define VK_ENTRY_TYPES_H

#include <vulkan/vulkan.h>
#include <vulkan/vulkan_android.h>

#include "tlm_export.h"

/* VK_ANDROID_native_buffer is kept out of the standard headers; its flag
 * type, as the registry defines it. */
typedef VkFlags VkSwapchainImageUsageFlagsANDROID;

#endif
