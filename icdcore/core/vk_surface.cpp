/* Surfaces and displays: the surface commands dispatched through the table
 * of the surface's platform, display-plane surfaces, the display, plane
 * and mode queries, and the display member of the surface table, which
 * forwards each operation to the display of the surface's mode. */
#include <cstring>

#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_display.h"
#include "vk_handle.h"
#include "vk_instance.h"
#include "vk_physical_device.h"
#include "vk_swapchain.h"

namespace {

// A surface handle is the address of its platform structure. The cast holds only for surfaces made
// by __vk_CreateDisplayPlaneSurfaceKHR; the functions of kDisplaySurfaceOps get here after opsOf
// has ruled out the Android platform.
const VkIcdSurfaceDisplay *displaySurface(VkSurfaceKHR surface) {
    return reinterpret_cast<const VkIcdSurfaceDisplay *>(surface);
}

/* The display of a display-plane surface's mode; NULL when the physical
 * device does not know the mode. */
__vkDisplay *surfaceDisplay(const __vkPhysicalDevice *pd, VkSurfaceKHR surface) {
    // The mode handle stored in the surface is looked up among the physical device's modes instead
    // of being dereferenced, so an unknown handle ends as NULL and not as a stray read.
    const __vkDisplayMode *mode = __vkFindDisplayMode(pd, displaySurface(surface)->displayMode);
    return mode != nullptr ? mode->display : nullptr;
}

// Const view for the queries that only read the device; those that may start display enumeration
// convert the handle themselves to a non-const pointer.
const __vkPhysicalDevice *physicalOf(VkPhysicalDevice physicalDevice) {
    return __vk_FromHandle<__vkPhysicalDevice>(physicalDevice);
}

void dpyDestroySurface(VkInstance instance, VkSurfaceKHR surface,
                       const VkAllocationCallbacks *pAllocator) {
    // Same choice of allocator as in __vk_CreateDisplayPlaneSurfaceKHR: the caller's callbacks,
    // else the instance's. The caller has to pass callbacks compatible with those used at
    // creation, since nothing in the surface records them.
    const VkAllocationCallbacks &a =
        pAllocator != nullptr ? *pAllocator : __vk_FromHandle<__vkInstance>(instance)->allocator;
    a.pfnFree(a.pUserData, reinterpret_cast<void *>(surface));
}

/* The display's operation of slot member, or NULL. */
template <typename Fn>
Fn displayOp(const __vkPhysicalDevice *pd, VkSurfaceKHR surface,
             PFN_vkVoidFunction __vkDisplayOps::*member) {
    // The display is looked up again on each call, so the answer follows the surface's mode and
    // nothing is cached in the surface.
    const __vkDisplay *display = surfaceDisplay(pd, surface);
    // The slots share the type PFN_vkVoidFunction, and the cast to Fn restores the real signature.
    // The compiler cannot check that Fn belongs to the chosen member, so each caller has to name a
    // matching pair.
    return display != nullptr ? reinterpret_cast<Fn>(display->ops.*member) : nullptr;
}

// Pattern of the forwarders below: fetch the display's operation, pass the arguments on unchanged,
// and return VK_ERROR_INCOMPATIBLE_DISPLAY_KHR both when the mode is unknown and when the display
// leaves the slot empty. In those cases the output parameters are not written.
VkResult dpyGetPhysicalDeviceSurfaceSupport(VkPhysicalDevice physicalDevice, uint32_t family,
                                            VkSurfaceKHR surface, VkBool32 *pSupported) {
    auto fn = displayOp<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(
        physicalOf(physicalDevice), surface, &__vkDisplayOps::GetPhysicalDeviceSurfaceSupport);
    return fn != nullptr ? fn(physicalDevice, family, surface, pSupported)
                         : VK_ERROR_INCOMPATIBLE_DISPLAY_KHR;
}

VkResult dpyGetPhysicalDeviceSurfaceCapabilities(VkPhysicalDevice physicalDevice,
                                                 VkSurfaceKHR surface,
                                                 VkSurfaceCapabilitiesKHR *pCaps) {
    auto fn = displayOp<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
        physicalOf(physicalDevice), surface, &__vkDisplayOps::GetPhysicalDeviceSurfaceCapabilities);
    return fn != nullptr ? fn(physicalDevice, surface, pCaps) : VK_ERROR_INCOMPATIBLE_DISPLAY_KHR;
}

VkResult dpyGetPhysicalDeviceSurfaceFormats(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface,
                                            uint32_t *pCount, VkSurfaceFormatKHR *pFormats) {
    auto fn = displayOp<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
        physicalOf(physicalDevice), surface, &__vkDisplayOps::GetPhysicalDeviceSurfaceFormats);
    return fn != nullptr ? fn(physicalDevice, surface, pCount, pFormats)
                         : VK_ERROR_INCOMPATIBLE_DISPLAY_KHR;
}

VkResult dpyGetPhysicalDeviceSurfacePresentModes(VkPhysicalDevice physicalDevice,
                                                 VkSurfaceKHR surface, uint32_t *pCount,
                                                 VkPresentModeKHR *pModes) {
    auto fn = displayOp<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
        physicalOf(physicalDevice), surface, &__vkDisplayOps::GetPhysicalDeviceSurfacePresentModes);
    return fn != nullptr ? fn(physicalDevice, surface, pCount, pModes)
                         : VK_ERROR_INCOMPATIBLE_DISPLAY_KHR;
}

VkResult dpyGetDeviceGroupSurfacePresentModesKHR(VkDevice device, VkSurfaceKHR surface,
                                                 VkDeviceGroupPresentModeFlagsKHR *pModes) {
    // A device-level command has no physical device argument, so the one the logical device was
    // created from supplies the mode list for the lookup.
    auto fn = displayOp<PFN_vkGetDeviceGroupSurfacePresentModesKHR>(
        __vk_FromHandle<__vkDevice>(device)->physicalDevice, surface,
        &__vkDisplayOps::GetDeviceGroupSurfacePresentModesKHR);
    return fn != nullptr ? fn(device, surface, pModes) : VK_ERROR_INCOMPATIBLE_DISPLAY_KHR;
}

VkResult dpyGetPhysicalDevicePresentRectanglesKHR(VkPhysicalDevice physicalDevice,
                                                  VkSurfaceKHR surface, uint32_t *pCount,
                                                  VkRect2D *pRects) {
    auto fn = displayOp<PFN_vkGetPhysicalDevicePresentRectanglesKHR>(
        physicalOf(physicalDevice), surface,
        &__vkDisplayOps::GetPhysicalDevicePresentRectanglesKHR);
    return fn != nullptr ? fn(physicalDevice, surface, pCount, pRects)
                         : VK_ERROR_INCOMPATIBLE_DISPLAY_KHR;
}

VkResult dpyCreateSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR *pCreateInfo,
                            const VkAllocationCallbacks *pAllocator, VkSwapchainKHR *pSwapchain) {
    // The surface arrives inside pCreateInfo here. Its mode decides which display's swapchain code
    // runs, and that code receives the caller's structure and allocator as they came.
    auto fn =
        displayOp<PFN_vkCreateSwapchainKHR>(__vk_FromHandle<__vkDevice>(device)->physicalDevice,
                                            pCreateInfo->surface, &__vkDisplayOps::CreateSwapchain);
    return fn != nullptr ? fn(device, pCreateInfo, pAllocator, pSwapchain)
                         : VK_ERROR_INCOMPATIBLE_DISPLAY_KHR;
}

// Filled by position, so the order must follow the member order of __vkSurfaceOps. A new member
// there needs its entry at the same place here, or the later functions land in the wrong slots.
const __vkSurfaceOps kDisplaySurfaceOps = {
    dpyDestroySurface,
    dpyGetPhysicalDeviceSurfaceSupport,
    dpyGetPhysicalDeviceSurfaceCapabilities,
    dpyGetPhysicalDeviceSurfaceFormats,
    dpyGetPhysicalDeviceSurfacePresentModes,
    dpyGetDeviceGroupSurfacePresentModesKHR,
    dpyGetPhysicalDevicePresentRectanglesKHR,
    dpyCreateSwapchain,
};

// Chooses the table from the platform value in the surface's base. Anything that is not Android
// gets the display table, whose functions read the surface as a VkIcdSurfaceDisplay, so a further
// platform needs its own case here. The surface is dereferenced, so callers must not pass a null
// handle.
const __vkSurfaceOps &opsOf(VkSurfaceKHR surface) {
    const auto *base = reinterpret_cast<const VkIcdSurfaceBase *>(surface);
    return base->platform == __VK_SURFACE_PLATFORM_ANDROID ? __vk_AndroidSurfaceOps
                                                           : kDisplaySurfaceOps;
}

/* Runs display enumeration when the device has no displays yet. */
void enumerateOnDemand(__vkPhysicalDevice *pd) {
    // A nonzero result means that enumeration failed, and whatever it had set up is torn down
    // again. The failure is not reported: the queries go on with the counts the device then holds.
    // While displayCount is 0, each such query runs the enumeration anew.
    if (pd->displayCount == 0 && __vkInitializePhysicalDeviceDisplays(pd) != 0)
        __vkDeInitializePhysicalDeviceDisplays(pd);
}

} // namespace

// Vulkan allows destroying VK_NULL_HANDLE. The early return has to come before opsOf, which reads
// the platform through the handle.
void __vk_DestroySurfaceKHR(VkInstance instance, VkSurfaceKHR surface,
                            const VkAllocationCallbacks *pAllocator) {
    if (surface == VK_NULL_HANDLE)
        return;
    const __vkSurfaceOps &ops = opsOf(surface);
    if (ops.DestroySurface != nullptr)
        ops.DestroySurface(instance, surface, pAllocator);
}

// Pattern of the surface commands below: opsOf picks the platform's table and the command goes to
// its slot. An empty slot gives VK_ERROR_SURFACE_LOST_KHR, while a display surface whose display
// has no such operation gives VK_ERROR_INCOMPATIBLE_DISPLAY_KHR from the forwarder, so the two
// codes tell at which level the dispatch stopped.
VkResult __vk_GetPhysicalDeviceSurfaceSupportKHR(VkPhysicalDevice physicalDevice,
                                                 uint32_t queueFamilyIndex, VkSurfaceKHR surface,
                                                 VkBool32 *pSupported) {
    const __vkSurfaceOps &ops = opsOf(surface);
    return ops.GetPhysicalDeviceSurfaceSupport != nullptr
               ? ops.GetPhysicalDeviceSurfaceSupport(physicalDevice, queueFamilyIndex, surface,
                                                     pSupported)
               : VK_ERROR_SURFACE_LOST_KHR;
}

VkResult __vk_GetPhysicalDeviceSurfaceCapabilitiesKHR(VkPhysicalDevice physicalDevice,
                                                      VkSurfaceKHR surface,
                                                      VkSurfaceCapabilitiesKHR *pCaps) {
    // For a display-plane surface the call passes through two tables: kDisplaySurfaceOps first,
    // then the ops of the display that owns the mode.
    const __vkSurfaceOps &ops = opsOf(surface);
    return ops.GetPhysicalDeviceSurfaceCapabilities != nullptr
               ? ops.GetPhysicalDeviceSurfaceCapabilities(physicalDevice, surface, pCaps)
               : VK_ERROR_SURFACE_LOST_KHR;
}

VkResult __vk_GetPhysicalDeviceSurfaceFormatsKHR(VkPhysicalDevice physicalDevice,
                                                 VkSurfaceKHR surface, uint32_t *pCount,
                                                 VkSurfaceFormatKHR *pFormats) {
    // pCount and pFormats go through untouched, so the two-call protocol of count first, then
    // data, is left to the platform's function.
    const __vkSurfaceOps &ops = opsOf(surface);
    return ops.GetPhysicalDeviceSurfaceFormats != nullptr
               ? ops.GetPhysicalDeviceSurfaceFormats(physicalDevice, surface, pCount, pFormats)
               : VK_ERROR_SURFACE_LOST_KHR;
}

VkResult __vk_GetPhysicalDeviceSurfacePresentModesKHR(VkPhysicalDevice physicalDevice,
                                                      VkSurfaceKHR surface, uint32_t *pCount,
                                                      VkPresentModeKHR *pModes) {
    const __vkSurfaceOps &ops = opsOf(surface);
    return ops.GetPhysicalDeviceSurfacePresentModes != nullptr
               ? ops.GetPhysicalDeviceSurfacePresentModes(physicalDevice, surface, pCount, pModes)
               : VK_ERROR_SURFACE_LOST_KHR;
}

VkResult __vk_GetDeviceGroupSurfacePresentModesKHR(VkDevice device, VkSurfaceKHR surface,
                                                   VkDeviceGroupPresentModeFlagsKHR *pModes) {
    // The device is handed on as it is; the display forwarder derives the physical device from it.
    const __vkSurfaceOps &ops = opsOf(surface);
    return ops.GetDeviceGroupSurfacePresentModesKHR != nullptr
               ? ops.GetDeviceGroupSurfacePresentModesKHR(device, surface, pModes)
               : VK_ERROR_SURFACE_LOST_KHR;
}

VkResult __vk_GetPhysicalDevicePresentRectanglesKHR(VkPhysicalDevice physicalDevice,
                                                    VkSurfaceKHR surface, uint32_t *pRectCount,
                                                    VkRect2D *pRects) {
    const __vkSurfaceOps &ops = opsOf(surface);
    return ops.GetPhysicalDevicePresentRectanglesKHR != nullptr
               ? ops.GetPhysicalDevicePresentRectanglesKHR(physicalDevice, surface, pRectCount,
                                                           pRects)
               : VK_ERROR_SURFACE_LOST_KHR;
}

VkResult __vk_CreateSwapchainKHR(VkDevice device, const VkSwapchainCreateInfoKHR *pCreateInfo,
                                 const VkAllocationCallbacks *pAllocator,
                                 VkSwapchainKHR *pSwapchain) {
    // pCreateInfo->surface must be a live surface, because its platform is read before any other
    // part of the request is looked at.
    const __vkSurfaceOps &ops = opsOf(pCreateInfo->surface);
    return ops.CreateSwapchain != nullptr
               ? ops.CreateSwapchain(device, pCreateInfo, pAllocator, pSwapchain)
               : VK_ERROR_SURFACE_LOST_KHR;
}

// Makes the surface that the display functions above work on. Only host memory is involved: the
// mode is stored unchecked, and a mode the physical device does not know shows up later, when
// surfaceDisplay finds no display for it.
VkResult __vk_CreateDisplayPlaneSurfaceKHR(VkInstance instance,
                                           const VkDisplaySurfaceCreateInfoKHR *pCreateInfo,
                                           const VkAllocationCallbacks *pAllocator,
                                           VkSurfaceKHR *pSurface) {
    // dpyDestroySurface repeats this choice, so a change here has to be made there too.
    const VkAllocationCallbacks &a =
        pAllocator != nullptr ? *pAllocator : __vk_FromHandle<__vkInstance>(instance)->allocator;
    // Instance scope, because a surface belongs to the instance and can outlive every device
    // created from it.
    auto *s = static_cast<VkIcdSurfaceDisplay *>(a.pfnAllocation(
        a.pUserData, sizeof(VkIcdSurfaceDisplay), 8, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE));
    // The output is set to VK_NULL_HANDLE on failure, which __vk_DestroySurfaceKHR accepts.
    if (s == nullptr) {
        *pSurface = VK_NULL_HANDLE;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // The memory comes uninitialised from the callbacks; clearing it gives a defined value to
    // whatever the assignments below leave out.
    std::memset(s, 0, sizeof *s);
    // This tag is what opsOf reads: it must differ from the Android platform value for the surface
    // to reach the display table.
    s->base.platform = VK_ICD_WSI_PLATFORM_DISPLAY;
    s->displayMode = pCreateInfo->displayMode;
    s->planeIndex = pCreateInfo->planeIndex;
    s->planeStackIndex = pCreateInfo->planeStackIndex;
    s->transform = pCreateInfo->transform;
    s->globalAlpha = pCreateInfo->globalAlpha;
    s->alphaMode = pCreateInfo->alphaMode;
    s->imageExtent = pCreateInfo->imageExtent;
    *pSurface = reinterpret_cast<VkSurfaceKHR>(s);
    return VK_SUCCESS;
}

// Builds the complete list in a local array, then lets __vkFillQuery deliver it through pCount and
// pProperties. The physical device is not const here because the first query may enumerate its
// displays.
VkResult __vk_GetPhysicalDeviceDisplayPropertiesKHR(VkPhysicalDevice physicalDevice,
                                                    uint32_t *pCount,
                                                    VkDisplayPropertiesKHR *pProperties) {
    __vkPhysicalDevice *pd = __vk_FromHandle<__vkPhysicalDevice>(physicalDevice);
    enumerateOnDemand(pd);
    // The array has a fixed size, so displayCount must not exceed __VK_MAX_DISPLAYS.
    VkDisplayPropertiesKHR props[__VK_MAX_DISPLAYS] = {};
    for (uint32_t d = 0; d < pd->displayCount; ++d) {
        const __vkDisplay *display = pd->displays[d];
        // The handle is the address of the driver's own display object.
        // __vk_GetDisplayModePropertiesKHR and __vk_CreateDisplayModeKHR cast it straight back, so
        // the object must stay in place while applications hold the handle.
        props[d].display = reinterpret_cast<VkDisplayKHR>(pd->displays[d]);
        // Only the pointer is handed out, so the name has to live as long as the display does.
        props[d].displayName = display->name;
        props[d].physicalDimensions = display->physicalDimensions;
        props[d].physicalResolution = display->physicalResolution;
        props[d].supportedTransforms = display->supportedTransforms;
        props[d].planeReorderPossible = display->planeReorderPossible;
        props[d].persistentContent = display->persistentContent;
    }
    return __vkFillQuery(pCount, pProperties, props, pd->displayCount, sizeof props[0]);
}

// Works like the display query above, with planes: the position in the result is the plane index
// that applications pass to the other plane commands, so the order of pd->planes must stay stable.
VkResult __vk_GetPhysicalDeviceDisplayPlanePropertiesKHR(VkPhysicalDevice physicalDevice,
                                                         uint32_t *pCount,
                                                         VkDisplayPlanePropertiesKHR *pProperties) {
    __vkPhysicalDevice *pd = __vk_FromHandle<__vkPhysicalDevice>(physicalDevice);
    // The test looks at displayCount, not planeCount: planes are enumerated on demand only while
    // the device has no displays.
    enumerateOnDemand(pd);
    VkDisplayPlanePropertiesKHR props[__VK_MAX_DISPLAY_PLANES] = {};
    for (uint32_t p = 0; p < pd->planeCount; ++p) {
        props[p].currentDisplay = reinterpret_cast<VkDisplayKHR>(pd->planes[p]->currentDisplay);
        // The stack index reported for a plane is its framebuffer number.
        props[p].currentStackIndex = pd->planes[p]->framebuffer;
    }
    return __vkFillQuery(pCount, pProperties, props, pd->planeCount, sizeof props[0]);
}

VkResult __vk_GetDisplayPlaneSupportedDisplaysKHR(VkPhysicalDevice physicalDevice,
                                                  uint32_t planeIndex, uint32_t *pCount,
                                                  VkDisplayKHR *pDisplays) {
    // Does not start enumeration, unlike the two queries above. It answers from the planes already
    // listed, which fits the rule that a plane index comes from an earlier plane query.
    const __vkPhysicalDevice *pd = physicalOf(physicalDevice);
    VkDisplayKHR displays[__VK_PLANE_MAX_DISPLAYS] = {};
    /* A plane index outside the list has no displays (nothing is read). */
    uint32_t available = 0;
    // Checked against both the number of planes and the size of the plane array. With planeCount
    // 3, index 2 is read, while index 3 leaves available at 0 and the query returns an empty list.
    if (planeIndex < pd->planeCount && planeIndex < __VK_MAX_DISPLAY_PLANES) {
        const __vkDisplayPlane *plane = pd->planes[planeIndex];
        available = plane->supportedDisplayCount;
        for (uint32_t d = 0; d < available; ++d)
            displays[d] = reinterpret_cast<VkDisplayKHR>(plane->supportedDisplays[d]);
    }
    return __vkFillQuery(pCount, pDisplays, displays, available, sizeof displays[0]);
}

VkResult __vk_GetDisplayModePropertiesKHR(VkPhysicalDevice, VkDisplayKHR displayHandle,
                                          uint32_t *pCount,
                                          VkDisplayModePropertiesKHR *pProperties) {
    // The display handle is used directly as a pointer, without a lookup in the physical device,
    // which is why that parameter is unnamed. It must come from one of the display queries.
    const auto *display = reinterpret_cast<const __vkDisplay *>(displayHandle);
    VkDisplayModePropertiesKHR props[__VK_DISPLAY_MAX_MODES] = {};
    for (uint32_t m = 0; m < display->modeCount; ++m) {
        // Mode handles are object addresses too, but the code that takes them back looks them up
        // with __vkFindDisplayMode before use.
        props[m].displayMode = reinterpret_cast<VkDisplayModeKHR>(display->modes[m]);
        props[m].parameters.visibleRegion = display->modes[m]->visibleRegion;
        props[m].parameters.refreshRate = display->modes[m]->refreshRate;
    }
    return __vkFillQuery(pCount, pProperties, props, display->modeCount, sizeof props[0]);
}

VkResult __vk_CreateDisplayModeKHR(VkPhysicalDevice physicalDevice, VkDisplayKHR displayHandle,
                                   const VkDisplayModeCreateInfoKHR *pCreateInfo,
                                   const VkAllocationCallbacks *pAllocator,
                                   VkDisplayModeKHR *pMode) {
    // The display itself decides whether modes can be created: the call goes to its
    // CreateDisplayMode slot, and an empty slot is reported as an incompatible display, with
    // *pMode left unwritten.
    const auto *display = reinterpret_cast<const __vkDisplay *>(displayHandle);
    auto fn = reinterpret_cast<PFN_vkCreateDisplayModeKHR>(display->ops.CreateDisplayMode);
    return fn != nullptr ? fn(physicalDevice, displayHandle, pCreateInfo, pAllocator, pMode)
                         : VK_ERROR_INCOMPATIBLE_DISPLAY_KHR;
}

VkResult __vk_GetDisplayPlaneCapabilitiesKHR(VkPhysicalDevice physicalDevice,
                                             VkDisplayModeKHR modeHandle, uint32_t planeIndex,
                                             VkDisplayPlaneCapabilitiesKHR *pCapabilities) {
    // The mode leads to the display whose operation answers. The mode is tested before
    // mode->display is read, and an unknown mode and an empty slot both end in a null fn and so in
    // the same error. planeIndex is not checked here but passed on to the display's function.
    const __vkDisplayMode *mode = __vkFindDisplayMode(physicalOf(physicalDevice), modeHandle);
    auto fn = mode != nullptr ? reinterpret_cast<PFN_vkGetDisplayPlaneCapabilitiesKHR>(
                                    mode->display->ops.GetDisplayPlaneCapabilities)
                              : nullptr;
    return fn != nullptr ? fn(physicalDevice, modeHandle, planeIndex, pCapabilities)
                         : VK_ERROR_INCOMPATIBLE_DISPLAY_KHR;
}
