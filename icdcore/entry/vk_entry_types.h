/* The Vulkan types every slot of the dispatch table uses, the Android
 * window-system ones included (their native types stay opaque here). */
#ifndef VK_ENTRY_TYPES_H
#define VK_ENTRY_TYPES_H

#include <vulkan/vulkan.h>
#include <vulkan/vulkan_android.h>

#include "tlm_export.h"

#endif
