/* Android windows: the Android member of the surface table, swapchains
 * whose images are backed by the window's graphics buffers, and the private
 * entry points Android's loader calls around a platform-managed swapchain.
 *
 * A surface keeps its window connected and referenced. A swapchain record
 * is empty until an acquire ties it to the buffer the window handed out;
 * from then on the buffer pointer identifies the record. On a chip with
 * direct binding the buffers are tiled and bound straight to the images;
 * otherwise the images have memory of their own and every present copies
 * the image into the buffer through a staging buffer bound to it. */
#include <android/log.h>
#include <drm_talmora.h>
#include <tlm_native_window.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "kal_blit.h"
#include "kal_gpu.h"
#include "kal_os.h"
#include "vk_dispatch.h"
#include "vk_android_format.h"
#include "vk_android_hardware_buffer.h"
#include "vk_android_memory.h"
#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_display.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_instance.h"
#include "vk_memory.h"
#include "vk_physical_device.h"
#include "vk_queue.h"
#include "vk_swapchain.h"
#include "vk_sync.h"
#include "vk_tile_status.h"

namespace {

constexpr const char *kTag = "vulkan";

/* Window answer for "no buffer free now". */
constexpr int kNoBuffer = -38;

/* Gralloc usage: GPU render and texture; tiled; tile status. */
constexpr uint32_t kUsageGpu = 0x300u;
constexpr uint32_t kUsageTiled = 0x10000000u;
constexpr uint32_t kUsageTileStatus = 0x20000000u;
/* Consumer usage of direct display (overlay, framebuffer) and composer. */
constexpr uint32_t kConsumerDirect = 0x3000u;
constexpr uint32_t kConsumerComposer = 0x800u;

/* Step of the dequeue retries: sleep this long, count it off the timeout. */
constexpr uint32_t kRetryMillis = 2;
constexpr uint64_t kRetryNanos = 2000000u;
/* The surface probe gives up after this many retries (one second). */
constexpr int kProbeRetries = 500;

struct __vkAndroidSurface {
    uint32_t platform; /* __VK_SURFACE_PLATFORM_ANDROID; first, as in every surface */
    ANativeWindow *window;
    VkFormat format;
    int32_t concreteType;
    uint32_t usage;
    uint32_t consumerUsage;
    uint32_t directDisplay;
    uint32_t composer;
    uint32_t minImageCount, maxImageCount;
    uint32_t width, height;
    uint32_t maxImageArrayLayers, supportedTransforms, currentTransform, supportedCompositeAlpha,
        supportedUsageFlags;
};

struct AndroidSwapchainImage {
    VkImage image;
    VkDeviceMemory imageMemory;
    VkBuffer stagingBuffer;
    VkDeviceMemory stagingMemory;
    ANativeWindowBuffer *nativeBuffer;
    uint32_t rowLength;
    uint32_t height;
    uint32_t acquired;
};

struct AndroidSwapchain {
    __vkSwapchain base;
    VkDevice device;
    __vkAndroidSurface *surface;
    uint32_t retired;
    uint32_t minImageCount;
    VkFormat imageFormat;
    VkColorSpaceKHR imageColorSpace;
    VkExtent2D imageExtent;
    uint32_t imageArrayLayers;
    VkImageUsageFlags imageUsage;
    VkSharingMode imageSharingMode;
    VkCompositeAlphaFlagBitsKHR compositeAlpha;
    VkSurfaceTransformFlagBitsKHR preTransform;
    VkPresentModeKHR presentMode;
    VkBool32 clipped;
    uint32_t directBinding;
    AndroidSwapchainImage *records;
    uint32_t imageCount;
    VkCommandPool commandPool;
    VkCommandBuffer commandBuffer;
    VkImageFormatListCreateInfo formatList;
    VkFormat *viewFormats; /* the format list's formats, owned */
};

__vkAndroidSurface *surfaceOf(VkSurfaceKHR surface) {
    return reinterpret_cast<__vkAndroidSurface *>(surface);
}

AndroidSwapchain *swapchainOf(__vkSwapchain *s) {
    return reinterpret_cast<AndroidSwapchain *>(s);
}

/* Bit b of the 64-bit little-endian word at byte offset of a chip row. */
bool chipWordBit(const qxsCHIP_FEATURE_RECORD *row, size_t byte, unsigned b) {
    if (row == nullptr)
        return false;
    uint64_t word = 0;
    std::memcpy(&word, reinterpret_cast<const uint8_t *>(row) + byte, sizeof word);
    return ((word >> b) & 1u) != 0;
}

bool chipByte(const qxsCHIP_FEATURE_RECORD *row, size_t byte, uint8_t mask) {
    return row != nullptr && (reinterpret_cast<const uint8_t *>(row)[byte] & mask) != 0;
}

/* Tiled window buffers bound straight to the images. */
bool directBindingOf(const __vkDevice *dev) {
    return chipWordBit(dev->row3d, 516, 35);
}

/* Gives a dequeued buffer back unused: cancel, or queue where the window
 * has no cancel. The window owns the buffer again either way. */
void returnBuffer(ANativeWindow *window, ANativeWindowBuffer *buffer) {
    if (window->cancelBuffer != nullptr)
        window->cancelBuffer(window, buffer, -1);
    else
        window->queueBuffer(window, buffer, -1);
}

/* Waits for a native fence without limit and closes it; -1 is no fence. */
void waitAndClose(int fd) {
    if (fd < 0)
        return;
    qxoOS_WaitNativeFence(nullptr, fd, qxINFINITE);
    close(fd);
}

/* Milliseconds of a nanosecond timeout, rounded up; UINT64_MAX is
 * unlimited. */
uint32_t millisOf(uint64_t nanos) {
    if (nanos == UINT64_MAX)
        return qxINFINITE;
    const uint64_t ms = nanos / 1000000u + (nanos % 1000000u != 0);
    return ms >= qxINFINITE ? qxINFINITE - 1 : static_cast<uint32_t>(ms);
}

const VkAllocationCallbacks &instanceAllocator(VkInstance instance,
                                               const VkAllocationCallbacks *pAllocator) {
    return pAllocator != nullptr ? *pAllocator : __vk_FromHandle<__vkInstance>(instance)->allocator;
}

/* ---- surface ---------------------------------------------------------- */

void androidDestroySurface(VkInstance instance, VkSurfaceKHR surface,
                           const VkAllocationCallbacks *pAllocator) {
    __vkAndroidSurface *s = surfaceOf(surface);
    ANativeWindow *w = s->window;
    w->perform(w, NATIVE_WINDOW_SET_BUFFER_COUNT, 0);
    w->perform(w, NATIVE_WINDOW_API_DISCONNECT, NATIVE_WINDOW_API_EGL);
    w->decRef(w);
    const VkAllocationCallbacks &a = instanceAllocator(instance, pAllocator);
    a.pfnFree(a.pUserData, s);
}

VkResult androidGetPhysicalDeviceSurfaceSupport(VkPhysicalDevice physicalDevice, uint32_t family,
                                                VkSurfaceKHR, VkBool32 *pSupported) {
    const auto *pd = __vk_FromHandle<__vkPhysicalDevice>(physicalDevice);
    *pSupported = family < pd->queueFamily.familyCount ? VK_TRUE : VK_FALSE;
    return VK_SUCCESS;
}

VkResult androidGetPhysicalDeviceSurfaceCapabilities(VkPhysicalDevice, VkSurfaceKHR surface,
                                                     VkSurfaceCapabilitiesKHR *pCaps) {
    const __vkAndroidSurface *s = surfaceOf(surface);
    pCaps->minImageCount = s->minImageCount;
    pCaps->maxImageCount = s->maxImageCount;
    pCaps->currentExtent = {s->width, s->height};
    pCaps->minImageExtent = pCaps->currentExtent;
    pCaps->maxImageExtent = pCaps->currentExtent;
    pCaps->maxImageArrayLayers = s->maxImageArrayLayers;
    pCaps->supportedTransforms = s->supportedTransforms;
    pCaps->currentTransform = static_cast<VkSurfaceTransformFlagBitsKHR>(s->currentTransform);
    pCaps->supportedCompositeAlpha = s->supportedCompositeAlpha;
    pCaps->supportedUsageFlags = s->supportedUsageFlags;
    return VK_SUCCESS;
}

VkResult androidGetPhysicalDeviceSurfaceFormats(VkPhysicalDevice, VkSurfaceKHR, uint32_t *pCount,
                                                VkSurfaceFormatKHR *pFormats) {
    static const VkSurfaceFormatKHR kFormats[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        {VK_FORMAT_R5G6B5_UNORM_PACK16, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        {VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        {VK_FORMAT_R8G8B8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
    };
    return __vkFillQuery(pCount, pFormats, kFormats, 5, sizeof kFormats[0]);
}

VkResult androidGetPhysicalDeviceSurfacePresentModes(VkPhysicalDevice, VkSurfaceKHR,
                                                     uint32_t *pCount, VkPresentModeKHR *pModes) {
    static const VkPresentModeKHR kModes[] = {VK_PRESENT_MODE_MAILBOX_KHR,
                                              VK_PRESENT_MODE_FIFO_KHR};
    return __vkFillQuery(pCount, pModes, kModes, 2, sizeof kModes[0]);
}

VkResult androidGetDeviceGroupSurfacePresentModesKHR(VkDevice, VkSurfaceKHR,
                                                     VkDeviceGroupPresentModeFlagsKHR *pModes) {
    *pModes = VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_BIT_KHR;
    return VK_SUCCESS;
}

VkResult androidGetPhysicalDevicePresentRectanglesKHR(VkPhysicalDevice, VkSurfaceKHR, uint32_t *,
                                                      VkRect2D *) {
    return VK_SUCCESS;
}

/* ---- swapchain -------------------------------------------------------- */

void __DestroySwapchainImageBuffer(AndroidSwapchain *sc, AndroidSwapchainImage *r) {
    __vk_FreeMemory(sc->device, r->imageMemory, nullptr);
    __vk_DestroyImage(sc->device, r->image, nullptr);
    __vk_FreeMemory(sc->device, r->stagingMemory, nullptr);
    __vk_DestroyBuffer(sc->device, r->stagingBuffer, nullptr);
    std::memset(r, 0, sizeof *r);
}

/* The records, their array and the command pool; the object stays. */
void releaseRecords(AndroidSwapchain *sc) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(sc->device);
    __vk_DestroyCommandPool(sc->device, sc->commandPool, nullptr);
    sc->commandPool = VK_NULL_HANDLE;
    sc->commandBuffer = VK_NULL_HANDLE;
    for (uint32_t i = 0; i < sc->imageCount; ++i) {
        AndroidSwapchainImage *r = &sc->records[i];
        /* A buffer still acquired was never presented: the window gets it
         * back, so no buffer stays dequeued or referenced forever. */
        if (r->acquired && r->nativeBuffer != nullptr) {
            returnBuffer(sc->surface->window, r->nativeBuffer);
            r->nativeBuffer->decRef(r->nativeBuffer);
        }
        __DestroySwapchainImageBuffer(sc, r);
    }
    if (sc->records != nullptr)
        dev->allocator.pfnFree(dev->allocator.pUserData, sc->records);
    sc->records = nullptr;
    sc->imageCount = 0;
}

void __DestroySwapchain(VkDevice device, __vkSwapchain *swapchain, const VkAllocationCallbacks *) {
    AndroidSwapchain *sc = swapchainOf(swapchain);
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    releaseRecords(sc);
    if (sc->viewFormats != nullptr)
        dev->allocator.pfnFree(dev->allocator.pUserData, sc->viewFormats);
    __vk_DestroyObject(dev, __VK_OBJECT_SWAPCHAIN, sc);
}

VkResult __GetSwapchainImages(VkDevice, __vkSwapchain *swapchain, uint32_t *pCount,
                              VkImage *pImages) {
    AndroidSwapchain *sc = swapchainOf(swapchain);
    VkImage images[64] = {};
    const uint32_t n = sc->imageCount < 64 ? sc->imageCount : 64;
    for (uint32_t i = 0; i < n; ++i)
        images[i] = sc->records[i].image;
    return __vkFillQuery(pCount, pImages, images, n, sizeof images[0]);
}

/* Wraps the memory of a window buffer through its handle's fd (a duplicate:
 * the buffer keeps its own). */
VkResult __WrapNativeWindowBufferMemory(VkDevice device, const ANativeWindowBuffer *buffer,
                                        VkDeviceMemory *pMemory) {
    const native_handle_t *h = buffer->handle;
    uint64_t size = 0;
    if (h == nullptr || __vki_AllocatorHandleSize(h, &size) != VK_SUCCESS) {
        if (h != nullptr)
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "%s(%d): invalid handle: version=%d, numInts=%d, numFds=%d, "
                                "magic=%x",
                                "__WrapNativeWindowBufferMemory", __LINE__, h->version, h->numInts,
                                h->numFds, 0u);
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s(%d): invalid buffer=%p",
                            "__WrapNativeWindowBufferMemory", __LINE__,
                            static_cast<const void *>(buffer));
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    }
    const int fd = h->numFds >= 1 ? h->data[0] : -1;
    const int copy = fd >= 0 ? dup(fd) : -1;
    if (copy < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s(%d): invalid fd=%d",
                            "__WrapNativeWindowBufferMemory", __LINE__, fd);
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    }
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    __vkImportMemoryDesc desc{};
    desc.kind = __VK_IMPORT_FD;
    desc.first.fd = copy;
    const VkResult r = __vk_ImportMemory(device, &info, &desc, nullptr, pMemory);
    if (r != VK_SUCCESS)
        close(copy);
    return r;
}

/* Dequeues a buffer within the timeout: -38 answers are retried every
 * 2 ms, each counted off the timeout. */
VkResult dequeueWithin(ANativeWindow *w, uint64_t timeout, ANativeWindowBuffer **buffer,
                       int *fence) {
    uint64_t left = timeout;
    for (;;) {
        const int err = w->dequeueBuffer(w, buffer, fence);
        if (err == 0)
            return VK_SUCCESS;
        if (err != kNoBuffer)
            return VK_ERROR_SURFACE_LOST_KHR;
        if (left <= kRetryNanos)
            return timeout == 0 ? VK_NOT_READY : VK_TIMEOUT;
        qxoOS_Delay(nullptr, kRetryMillis);
        if (left != UINT64_MAX)
            left -= kRetryNanos;
    }
}

VkResult __AcquireNextImage(VkDevice device, __vkSwapchain *swapchain, uint64_t timeout,
                            VkSemaphore semaphore, VkFence fence, uint32_t *pIndex) {
    AndroidSwapchain *sc = swapchainOf(swapchain);
    if (sc->retired)
        return VK_ERROR_OUT_OF_DATE_KHR;
    ANativeWindow *w = sc->surface->window;
    ANativeWindowBuffer *buffer = nullptr;
    int fenceFd = -1;
    VkResult res = dequeueWithin(w, timeout, &buffer, &fenceFd);
    if (res != VK_SUCCESS)
        return res;
    buffer->incRef(buffer);
    auto giveBack = [&](VkResult why) {
        returnBuffer(w, buffer);
        buffer->decRef(buffer);
        return why;
    };
    if (static_cast<uint32_t>(buffer->width) != sc->imageExtent.width ||
        static_cast<uint32_t>(buffer->height) != sc->imageExtent.height) {
        sc->surface->width = static_cast<uint32_t>(buffer->width);
        sc->surface->height = static_cast<uint32_t>(buffer->height);
        waitAndClose(fenceFd);
        return giveBack(VK_ERROR_OUT_OF_DATE_KHR);
    }
    /* The buffer's release fence, within what is left of the timeout. */
    if (fenceFd >= 0) {
        const qxeSTATUS st = qxoOS_WaitNativeFence(nullptr, fenceFd, millisOf(timeout));
        close(fenceFd);
        if (st != qxSTATUS_OK)
            return giveBack(timeout == 0 ? VK_NOT_READY : VK_TIMEOUT);
    }
    uint32_t index = UINT32_MAX;
    for (uint32_t i = 0; i < sc->imageCount && index == UINT32_MAX; ++i)
        if (sc->records[i].nativeBuffer == buffer)
            index = i;
    for (uint32_t i = 0; i < sc->imageCount && index == UINT32_MAX; ++i) {
        AndroidSwapchainImage *r = &sc->records[i];
        if (r->nativeBuffer != nullptr)
            continue;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        res = __WrapNativeWindowBufferMemory(device, buffer, &memory);
        if (res == VK_SUCCESS)
            res = sc->directBinding ? __vk_BindImageMemory(device, r->image, memory, 0)
                                    : __vk_BindBufferMemory(device, r->stagingBuffer, memory, 0);
        if (res != VK_SUCCESS) {
            __vk_FreeMemory(device, memory, nullptr);
            break;
        }
        if (sc->directBinding)
            r->imageMemory = memory;
        else
            r->stagingMemory = memory;
        r->nativeBuffer = buffer;
        r->rowLength = static_cast<uint32_t>(buffer->stride);
        r->height = static_cast<uint32_t>(buffer->height);
        index = i;
    }
    if (index == UINT32_MAX) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s(%d): unexpected buffer handle change",
                            "__AcquireNextImage", __LINE__);
        return giveBack(VK_ERROR_OUT_OF_DATE_KHR);
    }
    /* Signalled only now: a failed acquire leaves both untouched. */
    if (semaphore != VK_NULL_HANDLE) {
        res = __vk_SetSemaphore(device, semaphore, VK_TRUE);
        if (res != VK_SUCCESS)
            return giveBack(res);
    }
    if (fence != VK_NULL_HANDLE)
        qxoOS_Signal(nullptr, __vk_FromHandle<__vkFence>(fence)->signal, 1);
    sc->records[index].acquired = 1;
    *pIndex = index;
    return VK_SUCCESS;
}

VkResult recordStagingCopy(AndroidSwapchain *sc, const AndroidSwapchainImage *r) {
    return __vki_RecordSwapchainCopy(sc->device, sc->commandBuffer, r->image, sc->imageExtent,
                                     r->stagingBuffer, r->rowLength, r->height);
}

/* Signals behind native fences handed out, per device: a signal event
 * sets the signal (and so fires its fences) only while the signal lives,
 * so each stays until it is set, or until the device's queues are idle at
 * its destruction. The list is made with its first signal and freed when
 * it is empty again or when the driver is unloaded: a list with a static
 * destructor would be destroyed at exit before the exit handlers that an
 * application registered ahead of loading the driver, which may still
 * destroy their devices (and so reap their signals). */
using PendingSignals = std::vector<std::pair<const __vkDevice *, qxSIGNAL>>;
std::mutex g_pendingLock;
PendingSignals *g_pending = nullptr;

/* Destroys the device's pending signals: those already set, or all. */
void reapSignals(const __vkDevice *dev, bool all) {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    if (g_pending == nullptr)
        return;
    PendingSignals &pending = *g_pending;
    for (size_t i = 0; i < pending.size();) {
        if (pending[i].first == dev &&
            (all || qxoOS_WaitSignal(nullptr, pending[i].second, 0) == qxSTATUS_OK)) {
            qxoOS_DestroySignal(nullptr, pending[i].second);
            pending[i] = pending.back();
            pending.pop_back();
        } else {
            ++i;
        }
    }
    if (pending.empty()) {
        delete g_pending;
        g_pending = nullptr;
    }
}

/* At unload, the list of devices the application left alive (their
 * signals go with libKAL). */
__attribute__((destructor)) void releasePendingList() {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    delete g_pending;
    g_pending = nullptr;
}

/* A native fence that fires when the GPU reaches everything queued so far,
 * or -1 after waiting for the queue to go idle when no fence can be made.
 * The queue's words are committed with the event: committing the event
 * alone would fire the fence before work still in the ring has run. */
int releaseFence(__vkQueue *queue) {
    reapSignals(queue->device, false);
    qxSIGNAL signal = nullptr;
    int32_t fd = -1;
    if (qxoOS_CreateSignal(nullptr, 1, &signal) == qxSTATUS_OK) {
        bool kept = false;
        if (qxoOS_CreateNativeFence(nullptr, signal, &fd) != qxSTATUS_OK) {
            fd = -1;
        } else if (__vki_QueueAppendSignal(queue, signal, 4) != VK_SUCCESS ||
                   __vk_QueueCommit(queue) != VK_SUCCESS) {
            close(fd);
            fd = -1;
        } else {
            std::lock_guard<std::mutex> guard(g_pendingLock);
            try {
                if (g_pending == nullptr)
                    g_pending = new PendingSignals;
                g_pending->emplace_back(queue->device, signal);
                kept = true;
            } catch (const std::bad_alloc &) {
                /* Not kept: as when no signal can be made, no fence, and
                 * the queue is waited for. */
                close(fd);
                fd = -1;
            }
        }
        if (!kept)
            qxoOS_DestroySignal(nullptr, signal);
    }
    if (fd < 0)
        __vk_QueueIdle(queue);
    return fd;
}

VkResult __QueuePresentSingle(VkQueue queue, const void *, __vkSwapchain *swapchain,
                              uint32_t index) {
    AndroidSwapchain *sc = swapchainOf(swapchain);
    if (index >= sc->imageCount || sc->records[index].nativeBuffer == nullptr ||
        !sc->records[index].acquired)
        return VK_ERROR_OUT_OF_DATE_KHR;
    AndroidSwapchainImage *r = &sc->records[index];
    r->acquired = 0;
    /* With direct binding nothing is recorded: the submission only orders
     * the present after earlier work. */
    struct Copy {
        AndroidSwapchain *sc;
        const AndroidSwapchainImage *r;
    } copy{sc, r};
    const VkResult res = __vki_RecordAndSubmit(
        queue, sc->commandBuffer,
        sc->directBinding ? nullptr
                          : +[](void *c) {
                                const Copy *p = static_cast<const Copy *>(c);
                                return recordStagingCopy(p->sc, p->r);
                            },
        &copy);
    ANativeWindow *w = sc->surface->window;
    ANativeWindowBuffer *buffer = r->nativeBuffer;
    if (res != VK_SUCCESS) {
        /* The buffer goes back unshown: the window gets it either way. */
        returnBuffer(w, buffer);
        buffer->decRef(buffer);
        return res;
    }
    const int fd = releaseFence(__vk_FromHandle<__vkQueue>(queue));
    w->queueBuffer(w, buffer, fd);
    buffer->decRef(buffer);
    return VK_SUCCESS;
}

/* Retires the old swapchain: records the application does not hold go
 * now; the rest stay until it is destroyed. */
void retire(VkSwapchainKHR oldHandle, VkSurfaceKHR surface) {
    if (oldHandle == VK_NULL_HANDLE)
        return;
    AndroidSwapchain *old = swapchainOf(reinterpret_cast<__vkSwapchain *>(oldHandle));
    if (reinterpret_cast<VkSurfaceKHR>(old->surface) != surface)
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "oldSwapchain does not match pCreateInfo->surface");
    bool held = false;
    for (uint32_t i = 0; i < old->imageCount; ++i) {
        if (old->records[i].acquired)
            held = true;
        else
            __DestroySwapchainImageBuffer(old, &old->records[i]);
    }
    if (!held)
        releaseRecords(old);
    old->retired = 1;
}

VkResult makeRecord(AndroidSwapchain *sc, AndroidSwapchainImage *r) {
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.pNext = sc->viewFormats != nullptr ? &sc->formatList : nullptr;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = sc->imageFormat;
    ici.extent = {sc->imageExtent.width, sc->imageExtent.height, 1};
    ici.mipLevels = 1;
    ici.arrayLayers = sc->imageArrayLayers;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = sc->imageUsage;
    ici.sharingMode = sc->imageSharingMode;
    VkResult res = __vk_CreateImage(sc->device, &ici, nullptr, &r->image);
    if (res != VK_SUCCESS || sc->directBinding)
        return res;
    const __vkImage *image = __vk_FromHandle<__vkImage>(r->image);
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = image->memorySize;
    mai.memoryTypeIndex = 0;
    res = __vk_AllocateMemory(sc->device, &mai, nullptr, &r->imageMemory);
    if (res == VK_SUCCESS)
        res = __vk_BindImageMemory(sc->device, r->image, r->imageMemory, 0);
    if (res == VK_SUCCESS) {
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = image->levels[0].levelSize;
        bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        res = __vk_CreateBuffer(sc->device, &bci, nullptr, &r->stagingBuffer);
    }
    return res;
}

VkResult androidCreateSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR *ci,
                                const VkAllocationCallbacks *, VkSwapchainKHR *pSwapchain) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkAndroidSurface *surface = surfaceOf(ci->surface);
    retire(ci->oldSwapchain, ci->surface);
    void *object = nullptr;
    VkResult res = __vk_CreateObject(dev, __VK_OBJECT_SWAPCHAIN, sizeof(AndroidSwapchain), &object);
    if (res != VK_SUCCESS)
        return res;
    auto *sc = static_cast<AndroidSwapchain *>(object);
    sc->device = device;
    sc->surface = surface;
    sc->minImageCount = ci->minImageCount;
    sc->imageFormat = ci->imageFormat;
    sc->imageColorSpace = ci->imageColorSpace;
    sc->imageExtent = ci->imageExtent;
    sc->imageArrayLayers = ci->imageArrayLayers;
    sc->imageUsage = ci->imageUsage;
    sc->imageSharingMode = ci->imageSharingMode;
    sc->compositeAlpha = ci->compositeAlpha;
    sc->preTransform = ci->preTransform;
    sc->presentMode = ci->presentMode;
    sc->clipped = ci->clipped;
    const auto *next = static_cast<const VkBaseInStructure *>(ci->pNext);
    if (next != nullptr && next->sType == VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO) {
        const auto *list = reinterpret_cast<const VkImageFormatListCreateInfo *>(next);
        sc->formatList = *list;
        sc->formatList.pNext = nullptr;
        if (list->viewFormatCount != 0) {
            const size_t bytes = sizeof(VkFormat) * list->viewFormatCount;
            sc->viewFormats = static_cast<VkFormat *>(dev->allocator.pfnAllocation(
                dev->allocator.pUserData, bytes, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
            if (sc->viewFormats == nullptr)
                res = VK_ERROR_OUT_OF_HOST_MEMORY;
            else
                std::memcpy(sc->viewFormats, list->pViewFormats, bytes);
            sc->formatList.pViewFormats = sc->viewFormats;
        }
    }
    const uint32_t n = ci->minImageCount + (ci->presentMode == VK_PRESENT_MODE_MAILBOX_KHR);
    if (res == VK_SUCCESS)
        res = __vki_CreateSwapchainCommandBuffer(device, &sc->commandPool, &sc->commandBuffer);
    if (res == VK_SUCCESS)
        __vk_FromHandle<__vkCommandBuffer>(sc->commandBuffer)->deviceMask = 1;
    if (res == VK_SUCCESS) {
        ANativeWindow *w = surface->window;
        sc->directBinding = directBindingOf(dev) ? 1 : 0;
        const uint32_t usage = sc->directBinding ? kUsageTiled | kUsageGpu : kUsageGpu;
        if (usage != surface->usage)
            w->perform(w, NATIVE_WINDOW_SET_USAGE64, static_cast<uint64_t>(usage));
        surface->usage = usage;
        const int32_t hal = __vk_HalFormatFromFormat(ci->imageFormat);
        if (w->perform(w, NATIVE_WINDOW_SET_BUFFER_COUNT, static_cast<int>(n)) != 0 ||
            w->perform(w, NATIVE_WINDOW_SET_BUFFERS_FORMAT, hal > 0 ? hal : 0) != 0 ||
            w->setSwapInterval(w, ci->presentMode == VK_PRESENT_MODE_MAILBOX_KHR ? 0 : 1) != 0)
            res = VK_ERROR_SURFACE_LOST_KHR;
    }
    if (res == VK_SUCCESS) {
        sc->records = static_cast<AndroidSwapchainImage *>(dev->allocator.pfnAllocation(
            dev->allocator.pUserData, sizeof(AndroidSwapchainImage) * n, 8,
            VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
        if (sc->records == nullptr)
            res = VK_ERROR_OUT_OF_HOST_MEMORY;
        else
            std::memset(sc->records, 0, sizeof(AndroidSwapchainImage) * n);
    }
    for (uint32_t i = 0; res == VK_SUCCESS && i < n; ++i) {
        /* Counted first, so a failing record is destroyed with the rest. */
        ++sc->imageCount;
        res = makeRecord(sc, &sc->records[i]);
    }
    if (res != VK_SUCCESS) {
        __DestroySwapchain(device, &sc->base, nullptr);
        return res;
    }
    sc->base.ops.destroy = __DestroySwapchain;
    sc->base.ops.getImages = __GetSwapchainImages;
    sc->base.ops.acquireNextImage = __AcquireNextImage;
    sc->base.ops.queuePresentSingle = __QueuePresentSingle;
    *pSwapchain = reinterpret_cast<VkSwapchainKHR>(sc);
    return VK_SUCCESS;
}

} // namespace

void __vki_ReleaseNativeFenceSignals(__vkDevice *device) {
    reapSignals(device, true);
}

extern "C" const __vkSurfaceOps __vk_AndroidSurfaceOps = {
    androidDestroySurface,
    androidGetPhysicalDeviceSurfaceSupport,
    androidGetPhysicalDeviceSurfaceCapabilities,
    androidGetPhysicalDeviceSurfaceFormats,
    androidGetPhysicalDeviceSurfacePresentModes,
    androidGetDeviceGroupSurfacePresentModesKHR,
    androidGetPhysicalDevicePresentRectanglesKHR,
    androidCreateSwapchain,
};

VkResult __vk_CreateAndroidSurfaceKHR(VkInstance instance,
                                      const VkAndroidSurfaceCreateInfoKHR *pCreateInfo,
                                      const VkAllocationCallbacks *pAllocator,
                                      VkSurfaceKHR *pSurface) {
    *pSurface = VK_NULL_HANDLE;
    const VkAllocationCallbacks &a = instanceAllocator(instance, pAllocator);
    auto *s = static_cast<__vkAndroidSurface *>(a.pfnAllocation(
        a.pUserData, sizeof(__vkAndroidSurface), 8, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE));
    if (s == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memset(s, 0, sizeof *s);
    ANativeWindow *w = reinterpret_cast<ANativeWindow *>(pCreateInfo->window);
    s->window = w;
    w->incRef(w);
    const bool connected = w->perform(w, NATIVE_WINDOW_API_CONNECT, NATIVE_WINDOW_API_EGL) == 0;
    s->usage = kUsageGpu;
    w->perform(w, NATIVE_WINDOW_SET_USAGE64, static_cast<uint64_t>(kUsageGpu));
    int type = 0, consumer = 0;
    const int typeErr = w->query(w, NATIVE_WINDOW_CONCRETE_TYPE, &type);
    auto fail = [&](VkResult why) {
        if (connected)
            w->perform(w, NATIVE_WINDOW_API_DISCONNECT, NATIVE_WINDOW_API_EGL);
        w->decRef(w);
        a.pfnFree(a.pUserData, s);
        return why;
    };
    if (typeErr != 0 || w->query(w, NATIVE_WINDOW_CONSUMER_USAGE_BITS, &consumer) != 0) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "%s: invalid win=%p",
                            "__GatherANativeWindowProperties", static_cast<void *>(w));
        return fail(VK_ERROR_SURFACE_LOST_KHR);
    }
    s->concreteType = type;
    s->consumerUsage = static_cast<uint32_t>(consumer);
    /* Probe: one buffer tells the size and format; a window that keeps
     * every buffer for a second is taken to be in use by another producer. */
    ANativeWindowBuffer *buffer = nullptr;
    int fence = -1;
    int err = w->dequeueBuffer(w, &buffer, &fence);
    for (int tries = 0; err == kNoBuffer && tries < kProbeRetries; ++tries) {
        qxoOS_Delay(nullptr, kRetryMillis);
        err = w->dequeueBuffer(w, &buffer, &fence);
    }
    if (err != 0) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "%s: Failed to dequeue buffer",
                            "__GatherANativeWindowProperties");
        return fail(err == kNoBuffer ? VK_ERROR_NATIVE_WINDOW_IN_USE_KHR
                                     : VK_ERROR_SURFACE_LOST_KHR);
    }
    buffer->incRef(buffer);
    s->width = static_cast<uint32_t>(buffer->width);
    s->height = static_cast<uint32_t>(buffer->height);
    s->format = buffer->format >= 1 && buffer->format <= 9
                    ? __vk_FormatFromHalFormat(buffer->format)
                    : VK_FORMAT_UNDEFINED;
    if (s->consumerUsage == 0)
        s->consumerUsage = static_cast<uint32_t>(buffer->usage);
    if (type == NATIVE_WINDOW_FRAMEBUFFER || (s->consumerUsage & kConsumerDirect) != 0) {
        s->directDisplay = 1;
        s->composer = 0;
        s->minImageCount = s->maxImageCount = 3;
        /* A framebuffer shows what it gets: buffers given back are queued. */
        if (type == NATIVE_WINDOW_FRAMEBUFFER)
            w->cancelBuffer = nullptr;
    } else {
        int undequeued = 0;
        w->query(w, NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS, &undequeued);
        s->directDisplay = 0;
        s->composer = (s->consumerUsage & kConsumerComposer) != 0;
        s->minImageCount = static_cast<uint32_t>(undequeued > 0 ? undequeued : 0) + 2;
        s->maxImageCount = 16;
    }
    waitAndClose(fence);
    returnBuffer(w, buffer);
    buffer->decRef(buffer);
    w->perform(w, NATIVE_WINDOW_SET_BUFFER_COUNT, static_cast<int>(s->minImageCount));
    s->maxImageArrayLayers = 1;
    s->supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    s->currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    s->supportedCompositeAlpha = VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    s->supportedUsageFlags = 0x17;
    s->platform = __VK_SURFACE_PLATFORM_ANDROID;
    *pSurface = reinterpret_cast<VkSurfaceKHR>(s);
    return VK_SUCCESS;
}

VkResult __vk_GetSwapchainGrallocUsageANDROID(VkDevice device, VkFormat, VkImageUsageFlags usage,
                                              int *pGrallocUsage) {
    const __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    uint32_t out = kUsageTiled | kUsageGpu;
    *pGrallocUsage = static_cast<int>(out);
    const VkImageUsageFlags attachments =
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if ((usage & attachments) == 0 || !directBindingOf(dev))
        return VK_SUCCESS;
    uint32_t level = 1;
    if (dev->compressedTileStatus || dev->tileStatus) {
        if (!chipWordBit(dev->row3d, 516, 51))
            level = 2;
        else
            level = chipByte(dev->row3d, 508, 0x20) ? 4 : 3;
        /* These SoCs' composer reads at most level 3 unless it is off. */
        char *soc = nullptr;
        if (qxoOS_GetEnv(nullptr, "ro.boot.soc_type", &soc) == qxSTATUS_OK && soc != nullptr &&
            (std::strcmp(soc, "kora8m") == 0 || std::strcmp(soc, "kora8x") == 0)) {
            char *hwc = nullptr;
            if (qxoOS_GetEnv(nullptr, "sys.hwc.disable", &hwc) != qxSTATUS_OK || hwc == nullptr ||
                hwc[0] == '\0' || std::strcmp(hwc, "0") == 0)
                level = 3;
        }
    }
    const qxsCHIP_FEATURE_RECORD *row2d = dev->row2d;
    if (row2d != nullptr && chipByte(row2d, 509, 0x2)) {
        uint32_t e = 0;
        if (chipWordBit(row2d, 524, 23))
            e = 4;
        else if (chipByte(row2d, 554, 0x10))
            e = 3;
        else if (chipWordBit(row2d, 524, 61) || chipByte(row2d, 522, 0x2))
            e = 1;
        if (__vki_IsSocPairM1R1M2R5(dev))
            e = 2;
        level = level < e ? level : e;
    }
    if (level >= 3 && dev->tileStatus)
        out |= kUsageTileStatus;
    *pGrallocUsage = static_cast<int>(out);
    return VK_SUCCESS;
}

VkResult __vk_GetSwapchainGrallocUsage2ANDROID(VkDevice device, VkFormat format,
                                               VkImageUsageFlags imageUsage,
                                               VkSwapchainImageUsageFlagsANDROID,
                                               uint64_t *grallocConsumerUsage,
                                               uint64_t *grallocProducerUsage) {
    /* The split form of the same query: everything the first form asks of
     * the allocator is what the GPU, the producer, needs; the consumer (the
     * window's composer) asks its own usage. Shared presentable images are
     * not offered, so the swapchain image usage changes nothing. */
    int usage = 0;
    const auto firstForm = __atomic_load_n(
        &__vkCurrentDispatchTable.GetSwapchainGrallocUsageANDROID, __ATOMIC_ACQUIRE);
    const VkResult r = firstForm(device, format, imageUsage, &usage);
    *grallocConsumerUsage = 0;
    *grallocProducerUsage = static_cast<uint32_t>(usage);
    return r;
}

VkResult __vk_AcquireImageANDROID(VkDevice device, VkImage, int nativeFenceFd,
                                  VkSemaphore semaphore, VkFence fence) {
    waitAndClose(nativeFenceFd);
    if (semaphore != VK_NULL_HANDLE) {
        const VkResult r = __vk_SetSemaphore(device, semaphore, VK_TRUE);
        if (r != VK_SUCCESS)
            return r;
    }
    if (fence != VK_NULL_HANDLE)
        qxoOS_Signal(nullptr, __vk_FromHandle<__vkFence>(fence)->signal, 1);
    return VK_SUCCESS;
}

namespace {

/* Tells the other users of an imported window buffer how the GPU left it:
 * the buffer object's tiling record, then a new timestamp. Only for images
 * whose tile status came with the buffer object. */
void publishTiling(__vkImage *img) {
    const __vkTileStatus *ts = img->tileStatus;
    if (ts == nullptr || ts->bufferObject == nullptr || img->memory == nullptr ||
        img->nativeHandle == nullptr)
        return;
    __vki_PublishBufferTiling(img, static_cast<const native_handle_t *>(img->nativeHandle),
                              "gralloc_talmora_bo_from_handle", __LINE__);
}

/* Records the chip's tile filler over the image's first level and layer
 * into the image's own command buffer and submits it, so the plain tiles
 * reach memory before the release fence. */
VkResult fillOwnTiles(VkQueue queue, __vkImage *img) {
    __vkDevice *dev = __vk_FromHandle<__vkQueue>(queue)->device;
    VkResult r = __vki_CreateImageInternalCommandBuffer(dev, img);
    if (r != VK_SUCCESS)
        return r;
    if (dev->chipTable == nullptr || dev->chipTable->doTileFiller == nullptr)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    return __vki_RecordAndSubmit(
        queue, img->internalCommandBuffer,
        [](void *c) {
            __vkImage *image = static_cast<__vkImage *>(c);
            const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            return image->device->chipTable->doTileFiller(
                __vk_FromHandle<__vkCommandBuffer>(image->internalCommandBuffer), image, &range);
        },
        img);
}

} // namespace

VkResult __vk_QueueSignalReleaseImageANDROID(VkQueue queue, uint32_t waitSemaphoreCount,
                                             const VkSemaphore *pWaitSemaphores, VkImage image,
                                             int *pNativeFenceFd) {
    __vkQueue *q = __vk_FromHandle<__vkQueue>(queue);
    __vkImage *img = __vk_FromHandle<__vkImage>(image);
    /* An image with a tile status of its own has its tiles filled (the
     * chip's tile filler) before another user may read its memory. */
    if (img != nullptr && img->tileStatus != nullptr && img->tileStatus->bufferObject == nullptr &&
        !img->tileStatusDisabled) {
        const VkResult r = fillOwnTiles(queue, img);
        if (r != VK_SUCCESS)
            return r;
    }
    if (waitSemaphoreCount != 0) {
        const VkResult r = __vk_InsertSemaphoreWaits(q, pWaitSemaphores, waitSemaphoreCount);
        if (r != VK_SUCCESS)
            return r;
    }
    *pNativeFenceFd = releaseFence(q);
    if (img != nullptr) {
        publishTiling(img);
        __vki_SendTileStatusState(img);
    }
    return VK_SUCCESS;
}
