/* Displays without a window system: framebuffer planes, the displays they
 * belong to and their modes, owned by a physical device from the first
 * display query to the instance's destruction; enumeration on the Linux
 * framebuffer devices and the display operations of framebuffer planes. */
#ifndef VK_DISPLAY_H
#define VK_DISPLAY_H

#include <linux/fb.h>
#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkPhysicalDevice;
struct __vkDisplay;

#define __VK_DISPLAY_MAX_MODES 128
#define __VK_DISPLAY_MAX_PLANES 32
#define __VK_PLANE_MAX_DISPLAYS 4
#define __VK_PLANE_MAX_FORMATS 5
/* Displays and planes one physical device can hold: two display groups of
 * up to 32 framebuffers each. */
#define __VK_MAX_DISPLAYS 2
#define __VK_MAX_DISPLAY_PLANES 64

/* One framebuffer device (instance scope). */
typedef struct __vkDisplayPlane {
    uint32_t index; /* plane count of the physical device when made */
    struct __vkDisplay *currentDisplay;
    uint32_t framebuffer; /* n of /dev/fbN */
    struct __vkDisplay *supportedDisplays[__VK_PLANE_MAX_DISPLAYS];
    uint32_t supportedDisplayCount;
    char path[32];
    int fd; /* open for the plane's life; -1 when closed */
    VkFormat formats[__VK_PLANE_MAX_FORMATS];
    uint32_t formatCount;
    uint32_t minImageCount, maxImageCount;
    void *mapping;        /* mapped framebuffer memory, NULL when none */
    size_t mappingLength; /* bytes */
    struct fb_fix_screeninfo fixInfo;
    struct fb_var_screeninfo varInfo;
    VkFormat currentFormat;
    uint32_t lineLength;   /* bytes per line */
    uint32_t rowLength;    /* pixels per line */
    uint32_t bufferHeight; /* lines per buffer */
    uint32_t bufferCount;
} __vkDisplayPlane;

/* The operations of a display, filled by its implementation. */
typedef struct __vkDisplayOps {
    PFN_vkVoidFunction CreateDisplayMode;
    PFN_vkVoidFunction GetDisplayPlaneCapabilities;
    PFN_vkVoidFunction GetPhysicalDeviceSurfaceSupport;
    PFN_vkVoidFunction GetPhysicalDeviceSurfaceCapabilities;
    PFN_vkVoidFunction GetPhysicalDeviceSurfaceFormats;
    PFN_vkVoidFunction GetPhysicalDeviceSurfacePresentModes;
    PFN_vkVoidFunction GetDeviceGroupSurfacePresentModesKHR;
    PFN_vkVoidFunction GetPhysicalDevicePresentRectanglesKHR;
    PFN_vkVoidFunction CreateSwapchain;
} __vkDisplayOps;

typedef struct __vkDisplayMode {
    uint32_t tag; /* __VK_OBJECT_TAG_BASE + __VK_OBJECT_DISPLAY */
    struct __vkDisplay *display;
    VkExtent2D visibleRegion;
    uint32_t refreshRate; /* millihertz */
    uint32_t reserved[2];
} __vkDisplayMode;

/* A mode made by vkCreateDisplayModeKHR: not in the display's mode list,
 * but linked to the display so that it is freed with the instance. The
 * mode comes first: its handle is the record's address. */
typedef struct __vkCreatedDisplayMode {
    __vkDisplayMode mode;
    struct __vkCreatedDisplayMode *next;
} __vkCreatedDisplayMode;

/* One display group (instance scope). */
typedef struct __vkDisplay {
    uint32_t zero; /* always 0 */
    char name[32];
    VkExtent2D physicalDimensions;
    VkExtent2D physicalResolution;
    VkSurfaceTransformFlagsKHR supportedTransforms;
    VkBool32 planeReorderPossible;
    VkBool32 persistentContent;
    __vkDisplayMode *modes[__VK_DISPLAY_MAX_MODES];
    uint32_t modeCount;
    __vkDisplayPlane *planes[__VK_DISPLAY_MAX_PLANES];
    uint32_t planeCount;
    __vkDisplayOps ops;
    __vkCreatedDisplayMode *createdModes; /* freed with the display */
} __vkDisplay;

/* Finds the displays and planes of the framebuffer devices ("/dev/fbN",
 * then "/dev/graphics/fbN") of the display groups; framebuffers that cannot
 * be opened, read or mapped, or that offer no known pixel layout, are left
 * out. Returns 0. */
int32_t __vkInitializePhysicalDeviceDisplays(struct __vkPhysicalDevice *physicalDevice);

/* Frees the physical device's displays (their modes first) and planes with
 * the instance's allocator; each plane's mapping is unmapped and its device
 * closed. Returns 0. */
int32_t __vkDeInitializePhysicalDeviceDisplays(struct __vkPhysicalDevice *physicalDevice);

/* Re-reads the plane's screen information and maps its framebuffer memory
 * anew: 0, -1 when mapping fails, or VK_ERROR_INCOMPATIBLE_DISPLAY_KHR when
 * the device does not answer. */
int32_t __ValidateFbdevDisplayPlane(__vkDisplayPlane *plane);

/* The Vulkan format of a screen information's pixel layout; 0 for none. */
VkFormat __vkFbdevFormatOf(const struct fb_var_screeninfo *info);
/* Writes the pixel layout of format into info (with alpha when asked and
 * the format has a layout with alpha); 0, or -1 for a format without one. */
int32_t __vkFbdevSetLayout(struct fb_var_screeninfo *info, VkFormat format, int alpha);

/* The display mode behind a handle, looked up among the physical device's
 * displays (their listed and their created modes); NULL when unknown. */
__vkDisplayMode *__vkFindDisplayMode(const struct __vkPhysicalDevice *physicalDevice,
                                     VkDisplayModeKHR mode);
/* The plane a display-plane surface shows on: the physical device's plane
 * at the surface's plane index, when its mode is one of the device's and
 * the index is inside the plane list; else NULL. */
__vkDisplayPlane *__vkSurfacePlane(const struct __vkPhysicalDevice *physicalDevice,
                                   VkSurfaceKHR surface);

/* The framebuffer members of the display operation table. Surface
 * operations take a display-plane surface (VkIcdSurfaceDisplay); one whose
 * mode or plane index the physical device does not know gives
 * VK_ERROR_SURFACE_LOST_KHR with nothing read through it. */
VkResult fbdevCreateDisplayMode(VkPhysicalDevice physicalDevice, VkDisplayKHR display,
                                const VkDisplayModeCreateInfoKHR *pCreateInfo,
                                const VkAllocationCallbacks *pAllocator, VkDisplayModeKHR *pMode);
VkResult fbdevGetDisplayPlaneCapabilities(VkPhysicalDevice physicalDevice, VkDisplayModeKHR mode,
                                          uint32_t planeIndex,
                                          VkDisplayPlaneCapabilitiesKHR *pCapabilities);
VkResult fbdevGetPhysicalDeviceSurfaceSupport(VkPhysicalDevice physicalDevice,
                                              uint32_t queueFamilyIndex, VkSurfaceKHR surface,
                                              VkBool32 *pSupported);
VkResult fbdevGetPhysicalDeviceSurfaceCapabilities(VkPhysicalDevice physicalDevice,
                                                   VkSurfaceKHR surface,
                                                   VkSurfaceCapabilitiesKHR *pCapabilities);
VkResult fbdevGetPhysicalDeviceSurfaceFormats(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface,
                                              uint32_t *pCount, VkSurfaceFormatKHR *pFormats);
VkResult fbdevGetPhysicalDeviceSurfacePresentModes(VkPhysicalDevice physicalDevice,
                                                   VkSurfaceKHR surface, uint32_t *pCount,
                                                   VkPresentModeKHR *pModes);
VkResult fbdevGetDeviceGroupSurfacePresentModesKHR(VkDevice device, VkSurfaceKHR surface,
                                                   VkDeviceGroupPresentModeFlagsKHR *pModes);
VkResult fbdevGetPhysicalDevicePresentRectanglesKHR(VkPhysicalDevice physicalDevice,
                                                    VkSurfaceKHR surface, uint32_t *pRectCount,
                                                    VkRect2D *pRects);
/* In vk_swapchain.cpp. */
VkResult fbdevCreateSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR *pCreateInfo,
                              const VkAllocationCallbacks *pAllocator, VkSwapchainKHR *pSwapchain);

/* Count-and-fill of a query: with a null array the count is written;
 * otherwise min(count, available) entries of elementSize bytes are copied
 * from source, the count is lowered to that, and the result is VK_INCOMPLETE
 * when fewer than available were written. */
VkResult __vkFillQuery(uint32_t *pCount, void *out, const void *source, uint32_t available,
                       size_t elementSize);

#endif
