/* Displays on Linux framebuffer devices: enumeration of planes, displays
 * and modes, the refresh of a plane's screen information and mapping, the
 * display and surface operations of framebuffer planes, and the release of
 * it all with the instance. */
#include "vk_display.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <vulkan/vk_icd.h>

#include "vk_handle.h"
#include "vk_instance.h"

namespace {

/* Framebuffer numbers of the display groups; each group's framebuffers
 * that pass enumeration are the planes of one display. */
struct DisplayGroup {
    // Number of leading entries of framebuffers that are in use; enumeration reads no further.
    uint32_t count;
    uint32_t framebuffers[__VK_DISPLAY_MAX_PLANES];
};
// With this table framebuffer 0 is the one candidate. The second group has count 0, so its inner
// loop never runs and it yields no display.
const DisplayGroup kDisplayGroups[__VK_MAX_DISPLAYS] = {
    {1, {0}},
    {0, {}},
};

/* Pixel layouts of the framebuffer and their Vulkan formats: offset and
 * length of red, green, blue and transparency. */
struct PixelLayout {
    VkFormat format;
    // Tells apart the two rows that share a format: nonzero for the row whose transparency field
    // has bits. __vkFbdevSetLayout picks by it.
    uint32_t alpha;
    uint32_t bitsPerPixel;
    uint32_t offset[4], length[4];
};
// Keep rows of the same format next to each other. probeFormats drops duplicates by looking only
// at the last format it stored, so a split pair could be listed twice.
const PixelLayout kPixelLayouts[] = {
    {VK_FORMAT_R8G8B8A8_UNORM, 1, 32, {0, 8, 16, 24}, {8, 8, 8, 8}},
    {VK_FORMAT_R8G8B8A8_UNORM, 0, 32, {0, 8, 16, 0}, {8, 8, 8, 0}},
    {VK_FORMAT_B8G8R8A8_UNORM, 1, 32, {16, 8, 0, 24}, {8, 8, 8, 8}},
    {VK_FORMAT_B8G8R8A8_UNORM, 0, 32, {16, 8, 0, 0}, {8, 8, 8, 0}},
    {VK_FORMAT_R5G6B5_UNORM_PACK16, 0, 16, {11, 5, 0, 0}, {5, 6, 5, 0}},
};

/* Most buffers a framebuffer swapchain can have. */
constexpr uint32_t kMaxFramebufferImages = 8;
/* Refresh rate (millihertz) when the timings give none. */
constexpr uint32_t kDefaultRefresh = 60000;
/* Dots per inch assumed when the device reports no physical size. */
constexpr double kDefaultDpi = 160.0;

// Changes only the pixel depth and the four colour fields. Resolution, timings and virtual size
// stay as they were, so callers pass a structure already filled from the device.
void writeLayout(fb_var_screeninfo *v, const PixelLayout &l) {
    v->bits_per_pixel = l.bitsPerPixel;
    fb_bitfield *f[4] = {&v->red, &v->green, &v->blue, &v->transp};
    for (int i = 0; i < 4; ++i) {
        f[i]->offset = l.offset[i];
        f[i]->length = l.length[i];
        f[i]->msb_right = 0;
    }
}

// Returns zeroed memory, or null on failure. The callers rely on the zeroes: plane, mode and
// format counts, the mapping pointer and the list heads all start out empty without being set.
void *instanceAlloc(const __vkInstance *inst, size_t size, size_t alignment) {
    void *p = inst->allocator.pfnAllocation(inst->allocator.pUserData, size, alignment,
                                            VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
    if (p != nullptr)
        std::memset(p, 0, size);
    return p;
}

// Null is accepted, which lets makeDisplay release both of its allocations when just one of them
// succeeded.
void instanceFree(const __vkInstance *inst, void *p) {
    if (p != nullptr)
        inst->allocator.pfnFree(inst->allocator.pUserData, p);
}

// Clearing both fields makes a repeated call harmless. That happens when
// __ValidateFbdevDisplayPlane has unmapped the plane, then fails, and dropPlane runs afterwards.
void unmapPlane(__vkDisplayPlane *plane) {
    if (plane->mapping != nullptr)
        munmap(plane->mapping, plane->mappingLength);
    plane->mapping = nullptr;
    plane->mappingLength = 0;
}

/* Closes and frees a plane that is in no list. */
void dropPlane(const __vkInstance *inst, __vkDisplayPlane *plane) {
    if (plane == nullptr)
        return;
    unmapPlane(plane);
    // Descriptor 0 counts as open here, and a zeroed plane would name it, so openPlane stores the
    // real descriptor before any path that can drop the plane.
    if (plane->fd >= 0)
        close(plane->fd);
    instanceFree(inst, plane);
}

/* Puts info with activate TEST on a copy and returns the device's answer
 * (the request as the driver adjusted it); false when refused. */
bool testVar(int fd, const fb_var_screeninfo &info, fb_var_screeninfo *answer) {
    *answer = info;
    // FB_ACTIVATE_TEST has the driver check and round the request without switching the screen to
    // it, so probing leaves the current mode in place.
    answer->activate = FB_ACTIVATE_TEST;
    return ioctl(fd, FBIOPUT_VSCREENINFO, answer) == 0;
}

/* Step 3 of enumeration: the formats whose layout the device accepts. */
void probeFormats(__vkDisplayPlane *plane) {
    for (const PixelLayout &row : kPixelLayouts) {
        // Each row starts again from the plane's own information, so what the driver changed for
        // one row does not leak into the next request.
        fb_var_screeninfo request = plane->varInfo, answer{};
        writeLayout(&request, row);
        if (!testVar(plane->fd, request, &answer))
            continue;
        // Success alone is not enough: the driver may have rounded the request to another layout.
        // The format is therefore read back from the answer and must still be the one asked for.
        const VkFormat got = __vkFbdevFormatOf(&answer);
        // The last test merges the alpha and opaque rows of a format. If a device takes both
        // R8G8B8A8 rows, the first adds the format and the second finds it already stored as the
        // last entry.
        if (got != row.format || plane->formatCount == __VK_PLANE_MAX_FORMATS ||
            (plane->formatCount > 0 && plane->formats[plane->formatCount - 1] == got))
            continue;
        plane->formats[plane->formatCount++] = got;
    }
}

/* Step 4: the most buffers the device takes as virtual height; false when
 * the visible height gives no buffer height. */
bool probeImageCounts(__vkDisplayPlane *plane) {
    const fb_var_screeninfo &v = plane->varInfo;
    // One buffer is the result that stands when the loop below finds no accepted count.
    plane->minImageCount = plane->maxImageCount = 1;
    // Whole buffers that fit now. With yres 1080 and yres_virtual 2250, c is 2 and h becomes 1125:
    // the spare lines are shared out as padding, so h can exceed the visible height.
    const uint32_t c = v.yres != 0 ? v.yres_virtual / v.yres : 0;
    if (c == 0)
        return false;
    const uint32_t h = v.yres_virtual / c;
    // Runs from the largest count down, so the first accepted one is the maximum. With h 1125 it
    // asks for 9000 lines first, then 7875, and so on.
    for (uint32_t i = kMaxFramebufferImages; i >= 1; --i) {
        fb_var_screeninfo request = v, answer{}, now{};
        request.yres_virtual = i * h;
        // A driver can report success and still shrink the virtual height, so the answer must hold
        // all i buffers. The product is widened to 64 bits for this comparison.
        if (testVar(plane->fd, request, &answer) &&
            ioctl(plane->fd, FBIOGET_VSCREENINFO, &now) == 0 &&
            static_cast<uint64_t>(i) * h <= answer.yres_virtual) {
            plane->maxImageCount = i;
            break;
        }
    }
    return true;
}

/* Physical size in millimetres from a size in pixels at the default dpi. */
uint32_t defaultMillimetres(uint32_t pixels) {
    // Adding 0.5 before the cast rounds to the nearest millimetre: 1920 pixels give 304.8, which
    // becomes 305.
    return static_cast<uint32_t>(pixels * 25.4 / kDefaultDpi + 0.5);
}

/* Refresh in millihertz: 10^15 / (line x frame x pixclock(ps)). */
uint32_t refreshOf(const fb_var_screeninfo &v) {
    // Widened before adding, so large margins cannot wrap in 32 bits.
    const uint64_t line = static_cast<uint64_t>(v.left_margin) + v.right_margin + v.xres;
    const uint64_t frame = static_cast<uint64_t>(v.upper_margin) + v.lower_margin + v.yres;
    uint64_t product = 0;
    if (__builtin_mul_overflow(line, frame, &product) ||
        __builtin_mul_overflow(product, static_cast<uint64_t>(v.pixclock), &product))
        return kDefaultRefresh; /* beyond 64 bits: the quotient is 0 */
    // A pixclock of 0, from a driver that reports no timings, ends here and would otherwise divide
    // by zero below.
    if (product == 0)
        return kDefaultRefresh;
    // 10^15 is picoseconds per second times 1000 for millihertz. A line of 2000, a frame of 1000
    // and a pixclock of 8000 give 10^15 / 1.6x10^10 = 62500, which is 62.5 Hz.
    const uint64_t q = 1000000000000000ull / product;
    // A product above 10^15 gives 0, and a very small one overflows the result: a product of 1000
    // gives 10^12, more than 32 bits hold. Both take the default.
    return q == 0 || q > UINT32_MAX ? kDefaultRefresh : static_cast<uint32_t>(q);
}

// The entries are stored under one generic function type, so a caller has to cast each back to the
// exact signature of the function assigned here before calling it.
void fillOps(__vkDisplayOps *ops) {
    ops->CreateDisplayMode = reinterpret_cast<PFN_vkVoidFunction>(fbdevCreateDisplayMode);
    ops->GetDisplayPlaneCapabilities =
        reinterpret_cast<PFN_vkVoidFunction>(fbdevGetDisplayPlaneCapabilities);
    ops->GetPhysicalDeviceSurfaceSupport =
        reinterpret_cast<PFN_vkVoidFunction>(fbdevGetPhysicalDeviceSurfaceSupport);
    ops->GetPhysicalDeviceSurfaceCapabilities =
        reinterpret_cast<PFN_vkVoidFunction>(fbdevGetPhysicalDeviceSurfaceCapabilities);
    ops->GetPhysicalDeviceSurfaceFormats =
        reinterpret_cast<PFN_vkVoidFunction>(fbdevGetPhysicalDeviceSurfaceFormats);
    ops->GetPhysicalDeviceSurfacePresentModes =
        reinterpret_cast<PFN_vkVoidFunction>(fbdevGetPhysicalDeviceSurfacePresentModes);
    ops->GetDeviceGroupSurfacePresentModesKHR =
        reinterpret_cast<PFN_vkVoidFunction>(fbdevGetDeviceGroupSurfacePresentModesKHR);
    ops->GetPhysicalDevicePresentRectanglesKHR =
        reinterpret_cast<PFN_vkVoidFunction>(fbdevGetPhysicalDevicePresentRectanglesKHR);
    ops->CreateSwapchain = reinterpret_cast<PFN_vkVoidFunction>(fbdevCreateSwapchain);
}

/* Step 7: the group's display, made with its first plane. */
__vkDisplay *makeDisplay(__vkPhysicalDevice *pd, const __vkDisplayPlane *plane) {
    const __vkInstance *inst = pd->instance;
    auto *display = static_cast<__vkDisplay *>(instanceAlloc(inst, sizeof(__vkDisplay), 8));
    auto *mode = static_cast<__vkDisplayMode *>(instanceAlloc(inst, sizeof(__vkDisplayMode), 8));
    // Both allocations are made before this check, so a failure of either one releases the other
    // and leaves nothing behind.
    if (display == nullptr || mode == nullptr) {
        instanceFree(inst, display);
        instanceFree(inst, mode);
        return nullptr;
    }
    const fb_var_screeninfo &v = plane->varInfo;
    // The id is a fixed-size array that need not end in a zero byte, hence the terminator written
    // after the copy. It was filled by __ValidateFbdevDisplayPlane, which has to run before this.
    std::memcpy(display->name, plane->fixInfo.id, sizeof plane->fixInfo.id);
    display->name[sizeof plane->fixInfo.id] = '\0';
    // The driver gives these sizes in millimetres; 0 means unknown and is replaced by an estimate
    // from the resolution.
    display->physicalDimensions.width = v.width != 0 ? v.width : defaultMillimetres(v.xres);
    display->physicalDimensions.height = v.height != 0 ? v.height : defaultMillimetres(v.yres);
    display->physicalResolution = {v.xres, v.yres};
    display->supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    mode->tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_DISPLAY;
    mode->display = display;
    mode->visibleRegion = {v.xres, v.yres};
    mode->refreshRate = refreshOf(v);
    // The count starts at 0, so this mode lands in modes[0], the entry that fbdevCreateDisplayMode
    // copies its tag and reserved bytes from.
    display->modes[display->modeCount++] = mode;
    fillOps(&display->ops);
    return display;
}

/* Steps 1 to 5 for one path: the plane, or NULL. */
__vkDisplayPlane *openPlane(__vkPhysicalDevice *pd, const char *path) {
    // Read and write access is needed for the shared writable mapping made later. O_CLOEXEC keeps
    // the descriptor out of programs the application starts.
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    fb_var_screeninfo v{};
    // Doubles as the test that the path really is a framebuffer device.
    if (ioctl(fd, FBIOGET_VSCREENINFO, &v) != 0) {
        close(fd);
        return nullptr;
    }
    auto *plane =
        static_cast<__vkDisplayPlane *>(instanceAlloc(pd->instance, sizeof(__vkDisplayPlane), 8));
    if (plane == nullptr) {
        close(fd);
        return nullptr;
    }
    // The slot this plane will take in the physical device's array if it is kept. A dropped plane
    // leaves planeCount alone, so the next candidate gets the same index.
    plane->index = pd->planeCount;
    // Has to be set before the two probes, which build their requests from it; validation replaces
    // it later with a fresh reading.
    plane->varInfo = v;
    std::snprintf(plane->path, sizeof plane->path, "%s", path);
    plane->fd = fd;
    probeFormats(plane);
    // The checks run in order and stop at the first failure. Validation comes last because it maps
    // the memory; dropPlane then undoes whatever was reached, including the open descriptor.
    if (plane->formatCount == 0 || !probeImageCounts(plane) ||
        __ValidateFbdevDisplayPlane(plane) != 0) {
        dropPlane(pd->instance, plane);
        return nullptr;
    }
    return plane;
}

} // namespace

// Every offset and length has to match exactly, along with the depth; a layout outside the table
// gives VK_FORMAT_UNDEFINED. msb_right is not compared.
VkFormat __vkFbdevFormatOf(const fb_var_screeninfo *v) {
    for (const PixelLayout &l : kPixelLayouts) {
        const fb_bitfield *f[4] = {&v->red, &v->green, &v->blue, &v->transp};
        bool same = v->bits_per_pixel == l.bitsPerPixel;
        for (int i = 0; i < 4 && same; ++i)
            same = f[i]->offset == l.offset[i] && f[i]->length == l.length[i];
        if (same)
            return l.format;
    }
    return VK_FORMAT_UNDEFINED;
}

// Returns 0 after writing the layout, or -1 with info untouched when no row has both the format
// and the wanted alpha. R5G6B5 with alpha set is such a case, since its only row is opaque.
int32_t __vkFbdevSetLayout(fb_var_screeninfo *info, VkFormat format, int alpha) {
    for (const PixelLayout &l : kPixelLayouts) {
        if (l.format == format && (l.alpha != 0) == (alpha != 0)) {
            writeLayout(info, l);
            return 0;
        }
    }
    return -1;
}

// Reads the screen information again and maps the framebuffer anew; 0 means success. A failed
// query leaves the stored information as it was, while a failed mapping leaves the new information
// stored. In both cases the plane ends up without a mapping.
int32_t __ValidateFbdevDisplayPlane(__vkDisplayPlane *plane) {
    // The old mapping goes first, so pointers into it are dead after this call, even when the call
    // succeeds and the memory is mapped again.
    unmapPlane(plane);
    fb_fix_screeninfo fix{};
    fb_var_screeninfo var{};
    if (ioctl(plane->fd, FBIOGET_FSCREENINFO, &fix) != 0 ||
        ioctl(plane->fd, FBIOGET_VSCREENINFO, &var) != 0)
        return VK_ERROR_INCOMPATIBLE_DISPLAY_KHR;
    // The stored copy describes an unpanned screen with activate 0 (FB_ACTIVATE_NOW), whatever the
    // device was showing when it was read.
    var.xoffset = var.yoffset = 0;
    var.activate = 0;
    std::memset(var.reserved, 0, sizeof var.reserved);
    plane->fixInfo = fix;
    plane->varInfo = var;
    plane->currentFormat = __vkFbdevFormatOf(&var);
    plane->lineLength = fix.line_length;
    // Row pitch in pixels, padding included: 7680 bytes at 32 bits per pixel give 1920. Depths
    // under 8 bits would make the divisor 0, so they get 0.
    plane->rowLength = var.bits_per_pixel >= 8 ? fix.line_length / (var.bits_per_pixel / 8) : 0;
    // The same split as in probeImageCounts, guarded against a zero height at both divisions.
    plane->bufferCount = var.yres != 0 ? var.yres_virtual / var.yres : 0;
    plane->bufferHeight = plane->bufferCount != 0 ? var.yres_virtual / plane->bufferCount : 0;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: 5000 bytes with 4096-byte pages map 8192. The rounded length is
    // kept, because unmapPlane needs it again.
    const size_t length = (static_cast<size_t>(fix.smem_len) + page - 1) / page * page;
    // mmap refuses a length of 0, so a device that reports no memory goes straight to the failure
    // path.
    void *map = length != 0
                    ? mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, plane->fd, 0)
                    : MAP_FAILED;
    if (map == MAP_FAILED)
        return -1;
    plane->mapping = map;
    plane->mappingLength = length;
    return 0;
}

// Returns 0 in every case. A framebuffer that cannot be used is skipped, so a system without one
// simply ends up with no displays and no planes.
int32_t __vkInitializePhysicalDeviceDisplays(__vkPhysicalDevice *pd) {
    for (uint32_t g = 0; g < __VK_MAX_DISPLAYS; ++g) {
        __vkDisplay *display = nullptr;
        for (uint32_t k = 0; k < kDisplayGroups[g].count; ++k) {
            // A full plane array ends the whole enumeration, later groups included, not just this
            // group.
            if (pd->planeCount == __VK_MAX_DISPLAY_PLANES)
                return 0;
            const uint32_t n = kDisplayGroups[g].framebuffers[k];
            __vkDisplayPlane *plane = nullptr;
            for (const char *form : {"/dev/fb%u", "/dev/graphics/fb%u"}) {
                char path[32];
                std::snprintf(path, sizeof path, form, n);
                // The second path is tried whenever the first gives no plane, so a device that
                // opens but fails a probe or validation also falls through to it.
                plane = openPlane(pd, path);
                if (plane != nullptr)
                    break;
            }
            if (plane == nullptr)
                continue;
            // Made only once a plane has passed, so a group without usable framebuffers leaves no
            // empty display. The name, size and mode come from this first plane; later planes of
            // the group add none.
            if (display == nullptr) {
                display = makeDisplay(pd, plane);
                if (display == nullptr) {
                    // The plane is in no list yet, so it has to be released here. Since display is
                    // still null, the group's next framebuffer tries again to make one.
                    dropPlane(pd->instance, plane);
                    continue;
                }
                pd->displays[pd->displayCount++] = display;
            }
            if (display->planeCount == __VK_DISPLAY_MAX_PLANES) {
                dropPlane(pd->instance, plane);
                continue;
            }
            // Plane and display now point at each other, and the plane supports just the display
            // of its own group.
            display->planes[display->planeCount++] = plane;
            plane->currentDisplay = display;
            plane->supportedDisplays[0] = display;
            plane->supportedDisplayCount = 1;
            plane->framebuffer = n;
            // The position used here equals the index that openPlane stored, because no other
            // plane is added in between.
            pd->planes[pd->planeCount++] = plane;
        }
    }
    return 0;
}

// Releases displays with their modes first, then the planes. Slots and counts are cleared on the
// way, so a second call finds nothing to free.
int32_t __vkDeInitializePhysicalDeviceDisplays(__vkPhysicalDevice *pd) {
    if (pd == nullptr || pd->instance == nullptr)
        return 0;
    const __vkInstance *inst = pd->instance;
    // The counts are limited to the array sizes before they are used as loop bounds.
    const uint32_t displays =
        pd->displayCount < __VK_MAX_DISPLAYS ? pd->displayCount : __VK_MAX_DISPLAYS;
    for (uint32_t d = 0; d < displays; ++d) {
        __vkDisplay *display = pd->displays[d];
        if (display == nullptr)
            continue;
        const uint32_t modes = display->modeCount < __VK_DISPLAY_MAX_MODES ? display->modeCount
                                                                           : __VK_DISPLAY_MAX_MODES;
        for (uint32_t m = 0; m < modes; ++m)
            instanceFree(inst, display->modes[m]);
        for (__vkCreatedDisplayMode *c = display->createdModes; c != nullptr;) {
            // The link is read before its node is freed. Mode handles given to the application
            // point into these nodes and end here with them.
            __vkCreatedDisplayMode *next = c->next;
            instanceFree(inst, c);
            c = next;
        }
        // Planes still hold pointers to this display until the loop below drops them; dropPlane
        // does not follow those pointers.
        instanceFree(inst, display);
        pd->displays[d] = nullptr;
    }
    pd->displayCount = 0;
    const uint32_t planes =
        pd->planeCount < __VK_MAX_DISPLAY_PLANES ? pd->planeCount : __VK_MAX_DISPLAY_PLANES;
    for (uint32_t p = 0; p < planes; ++p) {
        /* The plane kept its framebuffer mapped and open for its life. */
        dropPlane(inst, pd->planes[p]);
        pd->planes[p] = nullptr;
    }
    pd->planeCount = 0;
    return 0;
}

// Compares the handle only as an address against the known modes and never reads through it, so an
// unknown or stale value yields null instead of a bad access.
__vkDisplayMode *__vkFindDisplayMode(const __vkPhysicalDevice *pd, VkDisplayModeKHR handle) {
    const void *wanted = reinterpret_cast<const void *>(handle);
    if (pd == nullptr || wanted == nullptr)
        return nullptr;
    for (uint32_t d = 0; d < pd->displayCount && d < __VK_MAX_DISPLAYS; ++d) {
        __vkDisplay *display = pd->displays[d];
        for (uint32_t m = 0; m < display->modeCount && m < __VK_DISPLAY_MAX_MODES; ++m)
            if (display->modes[m] == wanted)
                return display->modes[m];
        // For a created mode the handle is the address of the mode inside its list node, as
        // fbdevCreateDisplayMode hands it out, not the address of the node.
        for (__vkCreatedDisplayMode *c = display->createdModes; c != nullptr; c = c->next)
            if (&c->mode == wanted)
                return &c->mode;
    }
    return nullptr;
}

// Yields the plane only if the surface's mode belongs to this physical device and its plane index
// is in range. The surface itself is read, so a non-null handle has to refer to a live display
// surface.
__vkDisplayPlane *__vkSurfacePlane(const __vkPhysicalDevice *pd, VkSurfaceKHR surface) {
    const auto *s = reinterpret_cast<const VkIcdSurfaceDisplay *>(surface);
    if (s == nullptr || __vkFindDisplayMode(pd, s->displayMode) == nullptr ||
        s->planeIndex >= pd->planeCount || s->planeIndex >= __VK_MAX_DISPLAY_PLANES)
        return nullptr;
    return pd->planes[s->planeIndex];
}

// The two-call pattern of Vulkan queries: without an output array it reports the number available.
// With 2 available, room for 1 copies one element, sets the count to 1 and returns VK_INCOMPLETE;
// room for 5 copies two, sets the count to 2 and succeeds.
VkResult __vkFillQuery(uint32_t *pCount, void *out, const void *source, uint32_t available,
                       size_t elementSize) {
    if (out == nullptr) {
        *pCount = available;
        return VK_SUCCESS;
    }
    const uint32_t n = *pCount < available ? *pCount : available;
    if (n != 0)
        std::memcpy(out, source, n * elementSize);
    *pCount = n;
    return n < available ? VK_INCOMPLETE : VK_SUCCESS;
}

// Accepts only parameters equal to one of the display's built-in modes, refresh rate included;
// created modes are not searched. Equal requests each get a new handle. The caller's allocator is
// ignored: Vulkan has no call to destroy a display mode, so the node comes from the instance's
// allocator and lives until the displays are released.
VkResult fbdevCreateDisplayMode(VkPhysicalDevice physicalDevice, VkDisplayKHR displayHandle,
                                const VkDisplayModeCreateInfoKHR *pCreateInfo,
                                const VkAllocationCallbacks *, VkDisplayModeKHR *pMode) {
    __vkPhysicalDevice *pd = __vk_FromHandle<__vkPhysicalDevice>(physicalDevice);
    auto *display = reinterpret_cast<__vkDisplay *>(displayHandle);
    const VkDisplayModeParametersKHR &want = pCreateInfo->parameters;
    bool offered = false;
    for (uint32_t m = 0; m < display->modeCount && m < __VK_DISPLAY_MAX_MODES && !offered; ++m) {
        const __vkDisplayMode *mode = display->modes[m];
        offered = mode->visibleRegion.width == want.visibleRegion.width &&
                  mode->visibleRegion.height == want.visibleRegion.height &&
                  mode->refreshRate == want.refreshRate;
    }
    if (!offered)
        return VK_ERROR_INITIALIZATION_FAILED;
    auto *created = static_cast<__vkCreatedDisplayMode *>(
        instanceAlloc(pd->instance, sizeof(__vkCreatedDisplayMode), 4));
    if (created == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // modes[0] exists here, because a match above needs at least one built-in mode.
    created->mode.tag = display->modes[0]->tag;
    std::memcpy(created->mode.reserved, display->modes[0]->reserved, sizeof created->mode.reserved);
    created->mode.display = display;
    created->mode.visibleRegion = want.visibleRegion;
    created->mode.refreshRate = want.refreshRate;
    created->next = display->createdModes;
    display->createdModes = created;
    *pMode = reinterpret_cast<VkDisplayModeKHR>(&created->mode);
    return VK_SUCCESS;
}

// Built-in and created handles both point at a __vkDisplayMode, so one cast serves both. The
// handle is read without a lookup and must be valid.
VkResult fbdevGetDisplayPlaneCapabilities(VkPhysicalDevice, VkDisplayModeKHR modeHandle, uint32_t,
                                          VkDisplayPlaneCapabilitiesKHR *pCaps) {
    const auto *mode = reinterpret_cast<const __vkDisplayMode *>(modeHandle);
    *pCaps = VkDisplayPlaneCapabilitiesKHR{};
    pCaps->supportedAlpha = VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR;
    // Equal minimum and maximum extents mean that the plane neither scales nor crops: source and
    // destination are both the mode's full visible region. The positions stay at 0 from the
    // clearing above.
    pCaps->minSrcExtent = pCaps->maxSrcExtent = mode->visibleRegion;
    pCaps->minDstExtent = pCaps->maxDstExtent = mode->visibleRegion;
    return VK_SUCCESS;
}

// The answer depends on the queue family index alone; the surface is not looked at, and an index
// past the last family gives VK_FALSE.
VkResult fbdevGetPhysicalDeviceSurfaceSupport(VkPhysicalDevice physicalDevice,
                                              uint32_t queueFamilyIndex, VkSurfaceKHR,
                                              VkBool32 *pSupported) {
    const __vkPhysicalDevice *pd = __vk_FromHandle<__vkPhysicalDevice>(physicalDevice);
    *pSupported = VK_FALSE;
    /* Every queue family of the device can copy to a framebuffer. */
    if (queueFamilyIndex < pd->queueFamily.familyCount)
        *pSupported = VK_TRUE;
    return VK_SUCCESS;
}

VkResult fbdevGetPhysicalDeviceSurfaceCapabilities(VkPhysicalDevice physicalDevice,
                                                   VkSurfaceKHR surface,
                                                   VkSurfaceCapabilitiesKHR *pCaps) {
    const __vkDisplayPlane *plane =
        __vkSurfacePlane(__vk_FromHandle<__vkPhysicalDevice>(physicalDevice), surface);
    // A surface whose mode or plane is not found on this physical device is reported as lost,
    // before anything is written to the output.
    if (plane == nullptr)
        return VK_ERROR_SURFACE_LOST_KHR;
    *pCaps = VkSurfaceCapabilitiesKHR{};
    pCaps->minImageCount = plane->minImageCount;
    // The count found by probeImageCounts, between 1 and kMaxFramebufferImages.
    pCaps->maxImageCount = plane->maxImageCount;
    /* The extent the surface was created with: the size its swapchain
     * images are shown at on the plane. */
    pCaps->currentExtent = reinterpret_cast<const VkIcdSurfaceDisplay *>(surface)->imageExtent;
    pCaps->minImageExtent = {1, 1};
    pCaps->maxImageExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
    pCaps->maxImageArrayLayers = 1;
    pCaps->supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    pCaps->currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    pCaps->supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    pCaps->supportedUsageFlags = 0x17;
    return VK_SUCCESS;
}

VkResult fbdevGetPhysicalDeviceSurfaceFormats(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface,
                                              uint32_t *pCount, VkSurfaceFormatKHR *pFormats) {
    const __vkDisplayPlane *plane =
        __vkSurfacePlane(__vk_FromHandle<__vkPhysicalDevice>(physicalDevice), surface);
    if (plane == nullptr)
        return VK_ERROR_SURFACE_LOST_KHR;
    // The local array has room for every stored format, because probeFormats stops adding at the
    // same limit.
    VkSurfaceFormatKHR formats[__VK_PLANE_MAX_FORMATS] = {};
    for (uint32_t i = 0; i < plane->formatCount; ++i)
        formats[i] = {plane->formats[i], VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    return __vkFillQuery(pCount, pFormats, formats, plane->formatCount, sizeof formats[0]);
}

// FIFO is the single mode offered, and the one Vulkan requires of every surface. Passing an array
// with a count of 0 therefore returns VK_INCOMPLETE.
VkResult fbdevGetPhysicalDeviceSurfacePresentModes(VkPhysicalDevice, VkSurfaceKHR, uint32_t *pCount,
                                                   VkPresentModeKHR *pModes) {
    static const VkPresentModeKHR fifo = VK_PRESENT_MODE_FIFO_KHR;
    return __vkFillQuery(pCount, pModes, &fifo, 1, sizeof fifo);
}

// Local mode only: a physical device presents just the images in its own memory.
VkResult fbdevGetDeviceGroupSurfacePresentModesKHR(VkDevice, VkSurfaceKHR,
                                                   VkDeviceGroupPresentModeFlagsKHR *pModes) {
    *pModes = VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_BIT_KHR;
    return VK_SUCCESS;
}

VkResult fbdevGetPhysicalDevicePresentRectanglesKHR(VkPhysicalDevice, VkSurfaceKHR,
                                                    uint32_t *pRectCount, VkRect2D *) {
    /* No rectangles: a count left as the caller gave it would make it read
     * entries that were never written. */
    *pRectCount = 0;
    return VK_SUCCESS;
}
