/* Displays: release of the displays, modes and planes of a physical device. */
#include "vk_display.h"

#include <sys/mman.h>
#include <unistd.h>

#include "vk_instance.h"

namespace {

void instanceFree(const __vkInstance *inst, void *p) {
    if (p != nullptr)
        inst->allocator.pfnFree(inst->allocator.pUserData, p);
}

} // namespace

int32_t __vkDeInitializePhysicalDeviceDisplays(__vkPhysicalDevice *pd) {
    if (pd == nullptr || pd->instance == nullptr)
        return 0;
    const __vkInstance *inst = pd->instance;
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
        instanceFree(inst, display);
        pd->displays[d] = nullptr;
    }
    pd->displayCount = 0;
    const uint32_t planes =
        pd->planeCount < __VK_MAX_DISPLAY_PLANES ? pd->planeCount : __VK_MAX_DISPLAY_PLANES;
    for (uint32_t p = 0; p < planes; ++p) {
        __vkDisplayPlane *plane = pd->planes[p];
        if (plane == nullptr)
            continue;
        /* The plane kept its framebuffer mapped and open for its life. */
        if (plane->mapping != nullptr && plane->mapping != MAP_FAILED)
            munmap(plane->mapping, plane->mappingLength);
        if (plane->fd >= 0)
            close(plane->fd);
        instanceFree(inst, plane);
        pd->planes[p] = nullptr;
    }
    pd->planeCount = 0;
    return 0;
}
