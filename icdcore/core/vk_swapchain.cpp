/* Swapchains: the swapchain commands dispatched through each swapchain's
 * operations, presentation of several swapchains, and the framebuffer
 * swapchain, whose images are copied by the GPU into slots of a
 * framebuffer device's memory and shown by panning. */
#include "vk_swapchain.h"

#include <sys/ioctl.h>

#include <cstring>
#include <initializer_list>

#include "kal_os.h"
#include "vk_chip_table.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_display.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_buffer.h"
#include "vk_memory.h"
#include "vk_physical_device.h"
#include "vk_sync.h"

namespace {

/* One image of a framebuffer swapchain and the framebuffer slot it is
 * copied into. */
struct __vkSwapchainImage {
    struct FbdevSwapchain *swapchain;
    VkImage image;
    VkDeviceMemory imageMemory;
    VkBuffer buffer; /* on framebuffer slot i */
    VkDeviceMemory bufferMemory;
    uint32_t rowLength;    /* pixels per framebuffer line */
    uint32_t bufferHeight; /* lines per slot */
    // 1 from a successful acquire until the image is presented. While it is set, acquire passes
    // the image over and retire keeps it alive.
    uint32_t acquired;
};

// The platform's own swapchain record. base has to stay the first member: handles, the operation
// table's callers and fbdevOf all convert between the two types by casting the same address.
struct FbdevSwapchain {
    __vkSwapchain base;
    VkDevice device;
    VkSurfaceKHR surface;
    // Borrowed, not owned: destroying the swapchain leaves the plane as it is. Creation changes
    // the plane's format and slot count, and presentation pans it.
    __vkDisplayPlane *plane;
    // Set by retire and not cleared here. It stops further acquires, but images already held can
    // still be presented.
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
    // Array of minImageCount entries, allocated with deviceAlloc. Only the first imageCount of
    // them are complete.
    __vkSwapchainImage *records;
    // Number of finished records, raised one by one during creation so that cleanup after a
    // partial failure walks just those. It drops to 0 once the images are released, which makes
    // acquire and present answer out of date.
    uint32_t imageCount;
    // The image handed out last; the next search starts one past it.
    uint32_t currentIndex;
    VkCommandPool commandPool;
    // One buffer serves every presentation, so the previous copy must have finished before the
    // next one is recorded. __QueuePresentSingle ensures this by idling the queue.
    VkCommandBuffer commandBuffer;
};

/* Physical address start of framebuffer memory whose start is unknown. */
constexpr unsigned long kUnknownStartA = 0;
constexpr unsigned long kUnknownStartB = 0xFFFFFFFFul;

FbdevSwapchain *fbdevOf(__vkSwapchain *s) {
    return reinterpret_cast<FbdevSwapchain *>(s);
}

// Returns zeroed memory from the device's allocator, or null. The zeroing matters for the record
// array: acquired starts at 0, and handles that were never created are null when a half-built
// record is torn down. Release the memory with deviceFree, which uses the same allocator.
void *deviceAlloc(__vkDevice *dev, size_t size) {
    void *p = dev->allocator.pfnAllocation(dev->allocator.pUserData, size, 8,
                                           VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    if (p != nullptr)
        std::memset(p, 0, size);
    return p;
}

void deviceFree(__vkDevice *dev, void *p) {
    if (p != nullptr)
        dev->allocator.pfnFree(dev->allocator.pUserData, p);
}

/* Puts info with activate NOW; true when the device took it. */
bool putNow(const __vkDisplayPlane *plane, fb_var_screeninfo info) {
    // info is a by-value copy, so neither this change nor what the driver writes back through the
    // ioctl reaches the caller's structure or plane->varInfo. That lets callers keep a stored mode
    // and put it again after a refusal.
    info.activate = FB_ACTIVATE_NOW;
    return ioctl(plane->fd, FBIOPUT_VSCREENINFO, &info) == 0;
}

/* Step 3 of creation: the framebuffer's layout for the image format. */
VkResult switchFormat(__vkDisplayPlane *plane, VkFormat format) {
    if (format == plane->currentFormat)
        return VK_SUCCESS;
    // Copied before anything is tried, because it is both the base of each attempt and the mode to
    // return to when all are refused.
    const fb_var_screeninfo stored = plane->varInfo;
    bool done = false;
    if (format == VK_FORMAT_R8G8B8A8_UNORM || format == VK_FORMAT_B8G8R8A8_UNORM) {
        // First a layout with alpha bits, then one without, for drivers that refuse an alpha
        // channel. Each attempt starts again from the stored mode, so nothing of the first layout
        // leaks into the second.
        for (int alpha : {1, 0}) {
            fb_var_screeninfo v = stored;
            __vkFbdevSetLayout(&v, format, alpha);
            if ((done = putNow(plane, v)))
                break;
        }
    } else if (format == VK_FORMAT_R5G6B5_UNORM_PACK16) {
        fb_var_screeninfo v = stored;
        __vkFbdevSetLayout(&v, format, 0);
        done = putNow(plane, v);
    } else {
        done = putNow(plane, stored);
    }
    if (!done) {
        // Puts the old mode back and validates the plane again, so that its cached state describes
        // the mode in force after the failed attempts.
        putNow(plane, stored);
        __ValidateFbdevDisplayPlane(plane);
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    // The driver may have adjusted the mode it accepted, so the plane is validated before later
    // steps rely on its line length and slot height.
    return __ValidateFbdevDisplayPlane(plane) == 0 ? VK_SUCCESS : VK_ERROR_SURFACE_LOST_KHR;
}

/* Step 4: as many framebuffer slots as images. */
VkResult switchBufferCount(__vkDisplayPlane *plane, uint32_t count) {
    bool refused = false;
    if (count != plane->bufferCount) {
        const fb_var_screeninfo stored = plane->varInfo;
        fb_var_screeninfo v = stored;
        // Computed in 64 bits so that an oversized count is seen instead of wrapping. For example,
        // 3 slots of 1080 lines need yres_virtual = 3240; a product above UINT32_MAX counts as
        // refused and is not sent to the driver.
        const uint64_t height = static_cast<uint64_t>(count) * plane->bufferHeight;
        v.yres_virtual = static_cast<uint32_t>(height);
        refused = height > UINT32_MAX || !putNow(plane, v);
        if (refused)
            putNow(plane, stored);
    }
    // The plane is validated even when the count already matched or the change was refused. A
    // driver can accept the request yet provide another number of slots, so the count is compared
    // again afterwards; each image needs a slot of its own.
    if (__ValidateFbdevDisplayPlane(plane) != 0 || refused || plane->bufferCount != count)
        return VK_ERROR_OUT_OF_DATE_KHR;
    return VK_SUCCESS;
}

/* Wraps slot index of the plane's framebuffer memory. */
VkResult wrapSlot(VkDevice device, const __vkDisplayPlane *plane, uint32_t index,
                  VkDeviceMemory *pMemory) {
    // Slots lie back to back in the mapping. With 7680 bytes per line and 1080 lines a slot has
    // 8294400 bytes, so slot 1 starts at 8294400. In a mapping of 16588800 bytes slot 1 just fits,
    // while slot 2 starts at the very end with 0 bytes left and is refused. Checking offset
    // against mappingLength first keeps the subtraction from wrapping below zero.
    const uint64_t slotBytes = static_cast<uint64_t>(plane->lineLength) * plane->bufferHeight;
    const uint64_t offset = slotBytes * index;
    /* A slot outside the mapping would hand the GPU memory that is not the
     * framebuffer's. */
    if (plane->mapping == nullptr || slotBytes == 0 || slotBytes > UINT32_MAX ||
        offset > plane->mappingLength || slotBytes > plane->mappingLength - offset)
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    info.allocationSize = slotBytes;
    info.memoryTypeIndex = 0;
    __vkImportMemoryDesc desc{};
    desc.kind = __VK_IMPORT_USER_MEMORY;
    /* An unknown memory start stays unknown for every slot. */
    const unsigned long start = plane->fixInfo.smem_start;
    // Adding the offset to an unknown start would yield a plausible but false address: 0 plus
    // 8294400 would look like 0x7E9000. All ones is passed instead, whatever the slot. A known
    // start is widened before the addition so that the sum cannot wrap at 32 bits.
    desc.first.physical = start == kUnknownStartA || start == kUnknownStartB
                              ? ~0ull
                              : static_cast<uint64_t>(start) + offset;
    // The CPU address of the same slot, which is known even when the physical one is not.
    desc.logical =
        reinterpret_cast<uintptr_t>(static_cast<unsigned char *>(plane->mapping) + offset);
    return __vk_ImportMemory(device, &info, &desc, nullptr, pMemory);
}

} // namespace

VkResult __vki_RecordSwapchainCopy(VkDevice device, VkCommandBuffer commandBuffer, VkImage image,
                                   VkExtent2D extent, VkBuffer buffer, uint32_t rowLength,
                                   uint32_t bufferHeight) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    const auto copyImage = dev->chipTable->copyImage;
    /* Without the chip's copy nothing reaches the buffer. */
    if (copyImage == nullptr)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    __vkTransferLocation src{}, dst{};
    src.kind = __VK_TRANSFER_IMAGE;
    src.image = __vk_FromHandle<__vkImage>(image);
    src.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    /* The part of the image the buffer holds: never more than its lines. */
    src.width = extent.width < rowLength ? extent.width : rowLength;
    // An image taller than a slot is cut, since further lines would run into the next slot. A
    // 1920x1200 image with 1080 lines per slot is copied as 1920x1080.
    src.height = extent.height < bufferHeight ? extent.height : bufferHeight;
    src.depth = 1;
    dst.kind = __VK_TRANSFER_BUFFER;
    dst.buffer = __vk_FromHandle<__vkBuffer>(buffer);
    // The destination stride is the framebuffer's line, not the image's width, so a narrower image
    // still starts each row at the proper pixel.
    dst.rowLength = rowLength;
    dst.imageHeight = bufferHeight;
    return copyImage(__vk_FromHandle<__vkCommandBuffer>(commandBuffer), &src, &dst, 0,
                     VK_FILTER_NEAREST, 1, 0);
}

VkResult __vki_RecordAndSubmit(VkQueue queue, VkCommandBuffer commandBuffer,
                               VkResult (*record)(void *context), void *context) {
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    VkResult res = __vk_BeginCommandBuffer(commandBuffer, &begin);
    if (res != VK_SUCCESS)
        return res;
    if (record != nullptr)
        res = record(context);
    // Ended even when record failed, so the buffer does not stay in the recording state. The error
    // from record takes precedence over the one from ending, and in either case nothing is
    // submitted.
    const VkResult ended = __vk_EndCommandBuffer(commandBuffer);
    if (res != VK_SUCCESS)
        return res;
    if (ended != VK_SUCCESS)
        return ended;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    // No fence is passed, so the caller has to wait for the queue before it records into this
    // command buffer again or relies on the results.
    return __vk_QueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
}

VkResult __vki_CreateSwapchainCommandBuffer(VkDevice device, VkCommandPool *pPool,
                                            VkCommandBuffer *pCommandBuffer) {
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lets vkBeginCommandBuffer reset the buffer implicitly, which __vki_RecordAndSubmit needs
    // because it begins the same buffer anew for each presentation.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = 0;
    VkResult res = __vk_CreateCommandPool(device, &pci, nullptr, pPool);
    if (res != VK_SUCCESS)
        return res;
    VkCommandBufferAllocateInfo cai{};
    cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cai.commandPool = *pPool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 1;
    return __vk_AllocateCommandBuffers(device, &cai, pCommandBuffer);
}

// Gives code outside this file access to wrapSlot, which has internal linkage, with the same
// bounds checks.
extern "C" VkResult __WrapFbdevBufferMemory(VkDevice device, __vkDisplayPlane *plane,
                                            uint32_t index, VkDeviceMemory *pMemory) {
    return wrapSlot(device, plane, index, pMemory);
}

namespace {

void __DestroyImageBuffer(VkDevice device, __vkSwapchainImage *r) {
    __vk_FreeMemory(device, r->imageMemory, nullptr);
    __vk_DestroyImage(device, r->image, nullptr);
    __vk_FreeMemory(device, r->bufferMemory, nullptr);
    __vk_DestroyBuffer(device, r->buffer, nullptr);
    // The handles are cleared because a record can be torn down twice: once when its swapchain is
    // retired, and again when that swapchain is destroyed. A null image also tells
    // __QueuePresentSingle that the record can no longer be shown.
    r->image = VK_NULL_HANDLE;
    r->imageMemory = VK_NULL_HANDLE;
    r->buffer = VK_NULL_HANDLE;
    r->bufferMemory = VK_NULL_HANDLE;
}

/* Step 5 for record i; on failure the record's own objects are released. */
VkResult makeRecord(FbdevSwapchain *sc, uint32_t i, __vkSwapchainImage *r) {
    VkDevice device = sc->device;
    r->swapchain = sc;
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = sc->imageFormat;
    ici.extent = {sc->imageExtent.width, sc->imageExtent.height, 1};
    ici.mipLevels = 1;
    ici.arrayLayers = sc->imageArrayLayers;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = sc->imageUsage;
    ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkResult res = __vk_CreateImage(device, &ici, nullptr, &r->image);
    if (res == VK_SUCCESS) {
        VkMemoryRequirements req{};
        __vk_GetImageMemoryRequirements(device, r->image, &req);
        VkMemoryAllocateInfo mai{};
        mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        mai.allocationSize = req.size;
        mai.memoryTypeIndex = 0;
        res = __vk_AllocateMemory(device, &mai, nullptr, &r->imageMemory);
    }
    if (res == VK_SUCCESS)
        res = __vk_BindImageMemory(device, r->image, r->imageMemory, 0);
    if (res == VK_SUCCESS) {
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        // The same line length times slot height that wrapSlot computes, so the buffer covers
        // exactly one slot.
        bci.size = static_cast<VkDeviceSize>(sc->plane->lineLength) * sc->plane->bufferHeight;
        bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        res = __vk_CreateBuffer(device, &bci, nullptr, &r->buffer);
    }
    if (res == VK_SUCCESS)
        res = wrapSlot(device, sc->plane, i, &r->bufferMemory);
    if (res == VK_SUCCESS)
        res = __vk_BindBufferMemory(device, r->buffer, r->bufferMemory, 0);
    if (res != VK_SUCCESS) {
        // The caller has not counted this record in imageCount yet, so releaseImages would miss
        // it. Whatever was made up to the failure is released here.
        __DestroyImageBuffer(device, r);
        return res;
    }
    // Copied from the plane so that later copies and pan offsets keep the geometry this record's
    // buffer was made with.
    r->rowLength = sc->plane->rowLength;
    r->bufferHeight = sc->plane->bufferHeight;
    return VK_SUCCESS;
}

/* The records, their array and the command pool; the object stays. */
void releaseImages(FbdevSwapchain *sc) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(sc->device);
    // Destroying the pool also frees its command buffer, so that handle is only cleared.
    __vk_DestroyCommandPool(sc->device, sc->commandPool, nullptr);
    sc->commandPool = VK_NULL_HANDLE;
    sc->commandBuffer = VK_NULL_HANDLE;
    for (uint32_t i = 0; i < sc->imageCount; ++i)
        __DestroyImageBuffer(sc->device, &sc->records[i]);
    deviceFree(dev, sc->records);
    sc->records = nullptr;
    // With the count at 0 and the array null, a second call finds no records left. This happens
    // when a swapchain emptied by retire is destroyed later.
    sc->imageCount = 0;
}

// Also the cleanup path of a failed creation, so it must cope with a swapchain whose records are
// absent or only partly made. The allocation callbacks are ignored, as they are at creation; the
// object and its array go back through the device.
void __DestroySwapchain(VkDevice device, __vkSwapchain *swapchain, const VkAllocationCallbacks *) {
    FbdevSwapchain *sc = fbdevOf(swapchain);
    releaseImages(sc);
    __vk_DestroyObject(__vk_FromHandle<__vkDevice>(device), __VK_OBJECT_SWAPCHAIN, sc);
}

VkResult __GetSwapchainImages(VkDevice, __vkSwapchain *swapchain, uint32_t *pCount,
                              VkImage *pImages) {
    FbdevSwapchain *sc = fbdevOf(swapchain);
    if (pImages == nullptr) {
        *pCount = sc->imageCount;
        return VK_SUCCESS;
    }
    // Copies no more than the caller has room for. With 3 images and room for 2, two handles are
    // written, the count becomes 2 and the result is VK_INCOMPLETE.
    const uint32_t n = *pCount < sc->imageCount ? *pCount : sc->imageCount;
    for (uint32_t i = 0; i < n; ++i)
        pImages[i] = sc->records[i].image;
    *pCount = n;
    return n < sc->imageCount ? VK_INCOMPLETE : VK_SUCCESS;
}

VkResult __AcquireNextImage(VkDevice device, __vkSwapchain *swapchain, uint64_t timeout,
                            VkSemaphore semaphore, VkFence fence, uint32_t *pImageIndex) {
    FbdevSwapchain *sc = fbdevOf(swapchain);
    if (sc->retired || sc->imageCount == 0)
        return VK_ERROR_OUT_OF_DATE_KHR;
    /* The next image in order that the application does not hold. Images
     * come back only through presentation, which this call cannot wait
     * for: with none free there is nothing to wait on. */
    uint32_t index = sc->currentIndex;
    bool found = false;
    for (uint32_t step = 0; step < sc->imageCount && !found; ++step) {
        // Advances before testing, so the image handed out last is tried last. With 3 images and
        // currentIndex 0 the order is 1, 2, 0.
        index = index + 1 == sc->imageCount ? 0 : index + 1;
        found = sc->records[index].acquired == 0;
    }
    if (!found)
        return timeout == 0 ? VK_NOT_READY : VK_TIMEOUT;
    sc->currentIndex = index;
    // The semaphore and fence are signalled from the CPU at once: a successful presentation has
    // already waited for its queue, so a free image has no copy of that kind still to come.
    if (semaphore != VK_NULL_HANDLE) {
        const VkResult res = __vk_SetSemaphore(device, semaphore, VK_TRUE);
        if (res != VK_SUCCESS)
            return res;
    }
    if (fence != VK_NULL_HANDLE)
        qxoOS_Signal(nullptr, __vk_FromHandle<__vkFence>(fence)->signal, 1);
    // Marked only after the semaphore was set, so a failure there leaves the image free for a
    // later acquire.
    sc->records[index].acquired = 1;
    *pImageIndex = index;
    return VK_SUCCESS;
}

/* Records the copy of the record's image into its framebuffer slot. */
VkResult recordCopy(FbdevSwapchain *sc, const __vkSwapchainImage *r) {
    return __vki_RecordSwapchainCopy(sc->device, sc->commandBuffer, r->image, sc->imageExtent,
                                     r->buffer, r->rowLength, r->bufferHeight);
}

VkResult __QueuePresentSingle(VkQueue queue, const void *, __vkSwapchain *swapchain,
                              uint32_t index) {
    FbdevSwapchain *sc = fbdevOf(swapchain);
    // The null test catches images that retire has already released. The retired flag is
    // deliberately not a reason to refuse, since images held at that time may still be presented.
    if (index >= sc->imageCount || sc->records[index].image == VK_NULL_HANDLE)
        return VK_ERROR_OUT_OF_DATE_KHR;
    __vkSwapchainImage *r = &sc->records[index];
    // Given back before the copy is attempted, so the image can be acquired again even when the
    // presentation fails.
    r->acquired = 0;
    struct Copy {
        FbdevSwapchain *sc;
        const __vkSwapchainImage *r;
    } copy{sc, r};
    // copy lives on this stack frame, which is enough because record is called before
    // __vki_RecordAndSubmit returns. The lambda captures nothing and so converts to the plain
    // function pointer.
    VkResult res = __vki_RecordAndSubmit(
        queue, sc->commandBuffer,
        [](void *c) {
            const Copy *p = static_cast<const Copy *>(c);
            return recordCopy(p->sc, p->r);
        },
        &copy);
    if (res != VK_SUCCESS)
        return res;
    // The copy must be complete before panning, or the display would show a slot that is still
    // being written. The wait also frees the single command buffer for the next presentation.
    res = __vk_QueueIdle(__vk_FromHandle<__vkQueue>(queue));
    if (res != VK_SUCCESS)
        return res;
    __vkDisplayPlane *plane = sc->plane;
    // With a single slot the image was copied straight into the visible memory, so there is
    // nothing to pan to.
    if (plane->bufferCount > 1) {
        fb_var_screeninfo v = plane->varInfo;
        v.activate = FB_ACTIVATE_VBL;
        v.yoffset = index * r->bufferHeight;
        if (ioctl(plane->fd, FBIOPAN_DISPLAY, &v) != 0)
            qxoOS_Print("%s(%d): PAN display failed.", "__PostFbdevDisplayPlaneImage", __LINE__);
    }
    return VK_SUCCESS;
}

/* Retires the create info's old swapchain: images the application does not
 * hold go now; the rest stay until the old swapchain is destroyed. */
void retire(VkSwapchainKHR oldHandle) {
    if (oldHandle == VK_NULL_HANDLE)
        return;
    // Cast without a check, so the old swapchain has to be one made by fbdevCreateSwapchain.
    FbdevSwapchain *old = fbdevOf(reinterpret_cast<__vkSwapchain *>(oldHandle));
    bool held = false;
    for (uint32_t i = 0; i < old->imageCount; ++i) {
        if (old->records[i].acquired)
            held = true;
        else
            __DestroyImageBuffer(old->device, &old->records[i]);
    }
    // Nothing is held, so the pool and the array can go too. Otherwise they stay, because
    // presenting a held image still needs its record and the command buffer.
    if (!held)
        releaseImages(old);
    old->retired = 1;
}

} // namespace

VkResult fbdevCreateSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR *ci,
                              const VkAllocationCallbacks *, VkSwapchainKHR *pSwapchain) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkDisplayPlane *plane = __vkSurfacePlane(dev->physicalDevice, ci->surface);
    if (plane == nullptr)
        return VK_ERROR_SURFACE_LOST_KHR;
    // Done before anything is created, so the old swapchain is retired even when the new one
    // fails. It also drops the old buffers on unheld slots before the framebuffer's layout
    // changes.
    retire(ci->oldSwapchain);
    void *object = nullptr;
    VkResult res = __vk_CreateObject(dev, __VK_OBJECT_SWAPCHAIN, sizeof(FbdevSwapchain), &object);
    if (res != VK_SUCCESS)
        return res;
    auto *sc = static_cast<FbdevSwapchain *>(object);
    sc->device = device;
    sc->surface = ci->surface;
    sc->plane = plane;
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
    // From here on each step runs only if the previous ones succeeded, and their order matters:
    // the slot count is requested on top of the new format, and the records come last because they
    // take line length, slot height and slot offsets from the plane.
    res = __vki_CreateSwapchainCommandBuffer(device, &sc->commandPool, &sc->commandBuffer);
    if (res == VK_SUCCESS)
        res = switchFormat(plane, ci->imageFormat);
    if (res == VK_SUCCESS)
        res = switchBufferCount(plane, ci->minImageCount);
    if (res == VK_SUCCESS) {
        sc->records = static_cast<__vkSwapchainImage *>(
            deviceAlloc(dev, sizeof(__vkSwapchainImage) * ci->minImageCount));
        if (sc->records == nullptr)
            res = VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    for (uint32_t i = 0; res == VK_SUCCESS && i < ci->minImageCount; ++i) {
        res = makeRecord(sc, i, &sc->records[i]);
        if (res == VK_SUCCESS)
            ++sc->imageCount;
    }
    if (res != VK_SUCCESS) {
        // Called directly rather than through base.ops, which is filled in only once creation has
        // succeeded.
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

namespace {

// Works for the swapchain of any platform, since each record begins with the common head that
// holds its operations.
__vkSwapchain *swapchainOf(VkSwapchainKHR handle) {
    return reinterpret_cast<__vkSwapchain *>(handle);
}

} // namespace

void __vk_DestroySwapchainKHR(VkDevice device, VkSwapchainKHR swapchain,
                              const VkAllocationCallbacks *pAllocator) {
    if (swapchain != VK_NULL_HANDLE)
        swapchainOf(swapchain)->ops.destroy(device, swapchainOf(swapchain), pAllocator);
}

VkResult __vk_GetSwapchainImagesKHR(VkDevice device, VkSwapchainKHR swapchain, uint32_t *pCount,
                                    VkImage *pImages) {
    if (swapchain == VK_NULL_HANDLE)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    return swapchainOf(swapchain)->ops.getImages(device, swapchainOf(swapchain), pCount, pImages);
}

VkResult __vk_AcquireNextImageKHR(VkDevice device, VkSwapchainKHR swapchain, uint64_t timeout,
                                  VkSemaphore semaphore, VkFence fence, uint32_t *pImageIndex) {
    if (swapchain == VK_NULL_HANDLE)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    return swapchainOf(swapchain)->ops.acquireNextImage(device, swapchainOf(swapchain), timeout,
                                                        semaphore, fence, pImageIndex);
}

VkResult __vk_AcquireNextImage2KHR(VkDevice device, const VkAcquireNextImageInfoKHR *pInfo,
                                   uint32_t *pImageIndex) {
    return __vk_AcquireNextImageKHR(device, pInfo->swapchain, pInfo->timeout, pInfo->semaphore,
                                    pInfo->fence, pImageIndex);
}

VkResult __vk_QueuePresentKHR(VkQueue queue, const VkPresentInfoKHR *pInfo) {
    if (pInfo->waitSemaphoreCount != 0) {
        // Inserted once, ahead of the loop, so the waits precede the copies of all the swapchains
        // presented here.
        const VkResult res = __vk_InsertSemaphoreWaits(
            __vk_FromHandle<__vkQueue>(queue), pInfo->pWaitSemaphores, pInfo->waitSemaphoreCount);
        if (res != VK_SUCCESS)
            return res;
    }
    VkResult result = VK_SUCCESS;
    for (uint32_t i = 0; i < pInfo->swapchainCount; ++i) {
        __vkSwapchain *sc = swapchainOf(pInfo->pSwapchains[i]);
        // One failure does not stop the others from being presented. If the second of two returns
        // VK_ERROR_OUT_OF_DATE_KHR, pResults[1] holds that code while the call itself returns
        // VK_ERROR_SURFACE_LOST_KHR. A suboptimal result does not count as a failure and shows
        // only in pResults.
        const VkResult res =
            sc->ops.queuePresentSingle(queue, pInfo->pNext, sc, pInfo->pImageIndices[i]);
        if (pInfo->pResults != nullptr)
            pInfo->pResults[i] = res;
        if (res != VK_SUCCESS && res != VK_SUBOPTIMAL_KHR)
            result = VK_ERROR_SURFACE_LOST_KHR;
    }
    return result;
}

VkResult __vk_GetDeviceGroupPresentCapabilitiesKHR(VkDevice,
                                                   VkDeviceGroupPresentCapabilitiesKHR *pCaps) {
    std::memset(pCaps->presentMask, 0, sizeof pCaps->presentMask);
    pCaps->modes = VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_BIT_KHR;
    return VK_SUCCESS;
}

VkResult __vk_CreateSharedSwapchainsKHR(VkDevice device, uint32_t count,
                                        const VkSwapchainCreateInfoKHR *pCreateInfos,
                                        const VkAllocationCallbacks *pAllocator,
                                        VkSwapchainKHR *pSwapchains) {
    /* Each swapchain on its own surface; a failure destroys the ones made
     * and leaves every output null. */
    for (uint32_t i = 0; i < count; ++i) {
        const VkResult res =
            __vk_CreateSwapchainKHR(device, &pCreateInfos[i], pAllocator, &pSwapchains[i]);
        if (res != VK_SUCCESS) {
            // Stops short of entry i, which the failed call left untouched and may therefore hold
            // any value. If the second of 3 fails, entry 0 is destroyed and entries 0 to 2 are
            // then set to null.
            for (uint32_t k = 0; k < i; ++k)
                __vk_DestroySwapchainKHR(device, pSwapchains[k], pAllocator);
            for (uint32_t k = 0; k < count; ++k)
                pSwapchains[k] = VK_NULL_HANDLE;
            return res;
        }
    }
    return VK_SUCCESS;
}
