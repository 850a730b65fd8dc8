/* Displays without a window system: framebuffer planes, the displays they
 * belong to and their modes, owned by a physical device from the first
 * display query to the instance's destruction. Enumeration and the display
 * and swapchain operations join this file where they are built. */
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
} __vkDisplay;

/* Frees the physical device's displays (their modes first) and planes with
 * the instance's allocator; each plane's mapping is unmapped and its device
 * closed. Returns 0. */
int32_t __vkDeInitializePhysicalDeviceDisplays(struct __vkPhysicalDevice *physicalDevice);

#endif
