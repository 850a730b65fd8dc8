/* The entry layer: the current dispatch table that every exported entry
 * jumps through, the tables that can be copied into it, the per-process
 * set-up that chooses among them, and the name lookups of the loader
 * interface. */
#ifndef VK_DISPATCH_H
#define VK_DISPATCH_H

#include <stdint.h>

#include "kal_os.h"
#include "vk_dispatch_gen.h"
#include "vk_instance.h"

/* Printed (without a line feed) by a no-instance entry. */
#define __VK_NO_INSTANCE_MESSAGE "No Vulkan Instance Initialized!"
/* Printed by the set-up for a TLM_TRACE value it does not know. */
#define __VK_UNSUPPORTED_TRACE_MESSAGE "VK: Unsupported trace mode"
/* Loader-driver interface version this driver speaks. */
#define __VK_LOADER_INTERFACE_VERSION 2u

/* Slot names without "vk", in slot order; the first __VK_PROC_NAME_COUNT
 * of them are the names the lookups search. */
extern const char *const __vkDispatchNames[__VK_DISPATCH_SLOT_COUNT];
extern const char *const *const __vkProcNames;

extern const __vkDispatchTable __vkCoreDispatchTable;
extern const __vkDispatchTable __vkNopDispatchTable;
extern const __vkDispatchTable __vkValidDispatchTable;
extern const __vkDispatchTable __vkTraceDispatchTable;
/* The only table the exported entries jump through; a copy of one of the
 * four above, replaced whole by the set-up and by the last instance's
 * destruction. */
extern __vkDispatchTable __vkCurrentDispatchTable;

/* Process globals of the set-up. __vkGlobalMutex (vk_instance.h) non-NULL
 * means this process is set up. */
extern uint64_t __vkProcessId;
extern qxoOS __vkOsObject;
extern uint32_t __vkLogCalls;      /* trace entries log every call */
extern uint32_t __vkUseTracer;     /* forward every call to the external tracer */
extern uint32_t __vkUseValidation; /* use the validation table */

/* The shared end of the three lookups: the current table's entry for a
 * command name (promoted-extension aliases resolve to their core slot), or
 * NULL. */
PFN_vkVoidFunction __vk_GetApiProcAddr(const char *pName);
/* The slot __vk_GetApiProcAddr (or __vk_GetDeviceProcAddr, with its
 * refusals) resolves a name to, built or not; -1 for none. */
int __vki_ApiProcSlot(const char *pName);
int __vki_DeviceProcSlot(VkDevice device, const char *pName);
/* What a lookup hands out for a slot: the current table's entry when the
 * driver has the slot's function, else NULL (also for slot -1). */
PFN_vkVoidFunction __vki_HandOutSlot(int slot);

/* 1 when the registry knows the extension and the driver has the entry of
 * every command the extension adds, else 0. An extension is advertised only
 * when this holds (and its effects work). */
int __vki_ExtensionEntriesBuilt(const char *extension);
/* The registry extension's record, or NULL for a name the registry lacks. */
const __vkExtensionEntries *__vki_FindExtensionEntries(const char *extension);

/* vkGetSwapchainGrallocUsage2ANDROID (VK_ANDROID_native_buffer), handed out
 * by the lookups without a slot of its own: it calls the first-form query
 * through the current table, so the layer in force sees the call. */
VkResult __vk_GetSwapchainGrallocUsage2ANDROID(
    VkDevice device, VkFormat format, VkImageUsageFlags imageUsage,
    VkSwapchainImageUsageFlagsANDROID swapchainImageUsage, uint64_t *grallocConsumerUsage,
    uint64_t *grallocProducerUsage);

/* No-instance slot 9: forwards to __vk_GetInstanceProcAddr. */
PFN_vkVoidFunction __nop_GetInstanceProcAddr(VkInstance instance, const char *pName);

#endif
