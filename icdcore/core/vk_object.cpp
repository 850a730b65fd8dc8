/* Driver objects: creation through the device's allocation callbacks, the
 * per-type object lists, the device memory report and private data. */
#include <cstring>

#include "vk_device.h"
#include "vk_handle.h"

namespace {

/* Per-type statistics hooks: they count nothing and always succeed; the
 * table keeps one slot per listed type so that a statistics build can fill
 * them in. */
int32_t __vk_FenceStatFunc(__vkDevice *, void *, int32_t) {
    // The third argument is +1 when an object is linked into its list and -1 when it is removed or
    // swept up at teardown. The callers run the hook before unlinking or freeing, so the object
    // pointer is still readable here, and the list's mutex is held if it exists.
    return 0;
}
int32_t __vk_SemaphoreStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_EventStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_QueryPoolStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_BufferStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_BufferViewStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_ImageStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_ImageViewStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_ShaderModuleStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_PipelineCacheStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_PipelinesStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_PipelineLayoutStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_SamplerStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_DescriptorSetStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_DescriptorSetLayoutStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_DescriptorPoolStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_DescriptorUpdateTemplateStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_FrameBufferStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_RenderPassStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_CommandPoolStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_CommandBufferStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_DeviceMemoryStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_SwapchainKHRStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_SurfaceKHRStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_YCbCrConversionStatFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_AccelerationStructureStateFunc(__vkDevice *, void *, int32_t) {
    return 0;
}
int32_t __vk_DeferredOperationStateFunc(__vkDevice *, void *, int32_t) {
    return 0;
}

// The position in this table is the object type number: __vk_InitObjectLists copies entry t into
// list t. A new type must take the same place here as its number, and a slot left out at the end
// would become a null hook.
const __vkObjectStatFunc kStatFuncs[__VK_OBJECT_LIST_COUNT] = {
    __vk_FenceStatFunc,
    __vk_SemaphoreStatFunc,
    __vk_EventStatFunc,
    __vk_QueryPoolStatFunc,
    __vk_BufferStatFunc,
    __vk_BufferViewStatFunc,
    __vk_ImageStatFunc,
    __vk_ImageViewStatFunc,
    __vk_ShaderModuleStatFunc,
    __vk_PipelineCacheStatFunc,
    __vk_PipelinesStatFunc,
    __vk_PipelineLayoutStatFunc,
    __vk_SamplerStatFunc,
    __vk_DescriptorSetStatFunc,
    __vk_DescriptorSetLayoutStatFunc,
    __vk_DescriptorPoolStatFunc,
    __vk_DescriptorUpdateTemplateStatFunc,
    __vk_FrameBufferStatFunc,
    __vk_RenderPassStatFunc,
    __vk_CommandPoolStatFunc,
    __vk_CommandBufferStatFunc,
    __vk_DeviceMemoryStatFunc,
    __vk_SwapchainKHRStatFunc,
    __vk_SurfaceKHRStatFunc,
    __vk_YCbCrConversionStatFunc,
    __vk_AccelerationStructureStateFunc,
    __vk_DeferredOperationStateFunc,
};

// Insert and remove use this to ignore type numbers that have no list, negative ones included,
// before the type is used as an array index.
bool listedType(int32_t type) {
    return type >= 0 && type < __VK_OBJECT_LIST_COUNT;
}

// Yields null both when the callbacks have no allocation function and when that function fails;
// callers turn either case into VK_ERROR_OUT_OF_HOST_MEMORY. The requested alignment is 8 bytes,
// so object structs must not need more.
void *deviceAlloc(const VkAllocationCallbacks &a, size_t size) {
    if (a.pfnAllocation == nullptr)
        return nullptr;
    return a.pfnAllocation(a.pUserData, size, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
}

// Must get the same callbacks that allocated the block. A null pointer is ignored.
void deviceFree(const VkAllocationCallbacks &a, void *p) {
    if (p != nullptr && a.pfnFree != nullptr)
        a.pfnFree(a.pUserData, p);
}

} // namespace

// Folds the low 32 bits of the address so that all four bytes affect the low byte. For 0x12345678
// the first step gives 0x1234444C and the second leaves 0x08 in the low byte. The final mask acts
// as a modulo only while the bucket count is a power of two. The result depends on the address
// alone, so insert and remove reach the same bucket.
uint32_t __vk_ObjectBucket(const void *object) {
    uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
    h ^= h >> 16;
    h ^= h >> 8;
    return h & (__VK_OBJECT_LIST_BUCKETS - 1);
}

VkResult __vk_CreateObject(__vkDevice *device, int32_t type, size_t size, void **object) {
    return __vk_CreateObjectFrom(device, nullptr, type, size, object);
}

// Creates a zeroed object with a filled-in header but does not link it into a list; that is the
// separate step __vk_InsertObject. On failure *object is left unwritten.
VkResult __vk_CreateObjectFrom(__vkDevice *device, const VkAllocationCallbacks *pAllocator,
                               int32_t type, size_t size, void **object) {
    // The header is written below whatever the type, so a smaller request is raised to the
    // header's size to keep those writes inside the block.
    if (size < sizeof(__vkObjectHeader))
        size = sizeof(__vkObjectHeader);
    void *p = deviceAlloc(pAllocator != nullptr ? *pAllocator : device->allocator, size);
    if (p == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memset(p, 0, size);
    __vkObjectHeader *h = static_cast<__vkObjectHeader *>(p);
    // The Vulkan loader expects its magic value in dispatchable objects before it puts its own
    // dispatch pointer there. This has to follow the memset, which would wipe it.
    h->loaderMagic = __VK_LOADER_MAGIC;
    h->tag = __VK_OBJECT_TAG_BASE + static_cast<uint32_t>(type);
    h->device = device;
    // Only device memory gets a report id, and only while reporting is enabled; otherwise memoryId
    // keeps the zero from the memset. The atomic increment lets threads allocate memory at the
    // same time without a lock around the counter.
    if (type == __VK_OBJECT_DEVICE_MEMORY && device->memoryReportEnabled) {
        int32_t old = 0;
        qxoOS_AtomIncrement(nullptr, &device->memoryIdCounter, &old);
        h->memoryId = static_cast<uint32_t>(old);
    }
    *object = p;
    return VK_SUCCESS;
}

int32_t __vk_DestroyObject(__vkDevice *device, int32_t type, void *object) {
    return __vk_DestroyObjectFrom(device, nullptr, type, object);
}

// Frees the block only and does not touch the object lists, so a listed object has to go through
// __vk_RemoveObject first or its bucket would keep a dangling pointer. The type is not used, and
// null is accepted.
int32_t __vk_DestroyObjectFrom(__vkDevice *device, const VkAllocationCallbacks *pAllocator, int32_t,
                               void *object) {
    if (object != nullptr)
        deviceFree(pAllocator != nullptr ? *pAllocator : device->allocator, object);
    return 0;
}

// A hook already present in list 0 marks the lists as set up, so a second call does nothing and
// cannot replace mutexes that are in use.
int32_t __vk_InitObjectLists(__vkDevice *device) {
    if (device->objectLists[0].statFunc != nullptr)
        return 0;
    for (int32_t t = 0; t < __VK_OBJECT_LIST_COUNT; ++t) {
        __vkObjectList &l = device->objectLists[t];
        l.statFunc = kStatFuncs[t];
        /* A list without a mutex is still usable by one thread; its calls
         * below skip the lock when creation failed. */
        qxoOS_CreateMutex(nullptr, &l.mutex);
        l.finalized = 0;
    }
    return 0;
}

// Links the object at the head of its bucket through the next field in its own header, so no
// memory is needed and insertion cannot fail. An object can therefore be in only one list at a
// time.
int32_t __vk_InsertObject(__vkDevice *device, int32_t type, void *object) {
    if (!listedType(type))
        return 0;
    __vkObjectList &l = device->objectLists[type];
    if (l.mutex != nullptr)
        qxoOS_AcquireMutex(nullptr, l.mutex, qxINFINITE);
    if (object != nullptr) {
        __vkObjectHeader *o = static_cast<__vkObjectHeader *>(object);
        __vkObjectHeader **bucket = &l.buckets[__vk_ObjectBucket(object)];
        bool present = false;
        // The whole bucket is searched first because linking an object twice would corrupt the
        // chain. If it were already the head, o->next = *bucket would point it at itself, and
        // later walks would never end.
        for (__vkObjectHeader *it = *bucket; it != nullptr; it = it->next)
            if (it == o)
                present = true;
        if (!present) {
            if (l.statFunc != nullptr)
                l.statFunc(device, object, +1);
            o->next = *bucket;
            *bucket = o;
        }
    }
    if (l.mutex != nullptr)
        qxoOS_ReleaseMutex(nullptr, l.mutex);
    return 0;
}

// Unlinks the object without freeing it; the caller still owns the memory. An object that is not
// in the list, or a null one, leaves the list unchanged.
int32_t __vk_RemoveObject(__vkDevice *device, int32_t type, void *object) {
    if (!listedType(type))
        return 0;
    __vkObjectList &l = device->objectLists[type];
    __vkObjectHeader **bucket = &l.buckets[__vk_ObjectBucket(object)];
    /* The bucket is read under the list's mutex only: another thread may be
     * inserting into it at this moment. */
    if (l.mutex != nullptr)
        qxoOS_AcquireMutex(nullptr, l.mutex, qxINFINITE);
    // link points at the pointer that leads to the current object, first the bucket head and then
    // each next field. Unlinking is one store through it, with no special case for the first
    // element.
    for (__vkObjectHeader **link = bucket; *link != nullptr; link = &(*link)->next) {
        if (*link == object) {
            if (l.statFunc != nullptr)
                l.statFunc(device, object, -1);
            *link = (*link)->next;
            break;
        }
    }
    if (l.mutex != nullptr)
        qxoOS_ReleaseMutex(nullptr, l.mutex);
    return 0;
}

// Frees what is still linked in each list, then deletes the mutexes in a second pass. The
// finalized mark on list 0 makes a repeated call return at once.
int32_t __vk_FiniObjectLists(__vkDevice *device) {
    if (device->objectLists[0].finalized)
        return 0;
    for (int32_t t = 0; t < __VK_OBJECT_LIST_COUNT; ++t) {
        __vkObjectList &l = device->objectLists[t];
        if (l.mutex != nullptr)
            qxoOS_AcquireMutex(nullptr, l.mutex, qxINFINITE);
        // head is a reference to the bucket slot itself, so advancing it empties the bucket. It
        // must move to o->next before o is freed, because the link is stored inside the object.
        for (__vkObjectHeader *&head : l.buckets) {
            while (head != nullptr) {
                __vkObjectHeader *o = head;
                if (l.statFunc != nullptr)
                    l.statFunc(device, o, -1);
                head = o->next;
                deviceFree(device->allocator, o);
            }
        }
        if (l.mutex != nullptr)
            qxoOS_ReleaseMutex(nullptr, l.mutex);
    }
    for (__vkObjectList &l : device->objectLists) {
        if (l.mutex != nullptr)
            qxoOS_DeleteMutex(nullptr, l.mutex);
        l.mutex = nullptr;
        l.finalized = 1;
    }
    return 0;
}

// Builds one VK_EXT_device_memory_report record and passes it to the application's callback. The
// memory object is read here, so a release has to be reported before the object is destroyed. The
// record lives on this stack frame and is valid only during the callback.
void __vki_SetDeviceMemoryReport(__vkDevice *device, void *memory, VkObjectType objectType,
                                 uint64_t objectHandle, VkDeviceMemoryReportEventTypeEXT event) {
    if (device == nullptr || !device->memoryReportEnabled ||
        device->memoryReportCallback == nullptr || memory == nullptr)
        return;
    const __vkDeviceMemory *m = static_cast<const __vkDeviceMemory *>(memory);
    VkDeviceMemoryReportCallbackDataEXT data{};
    data.sType = VK_STRUCTURE_TYPE_DEVICE_MEMORY_REPORT_CALLBACK_DATA_EXT;
    data.type = event;
    // Memory with an externalFd of 1 or more, or with an imported hardware buffer, is reported
    // under its sharedId. Other memory uses the id from __vk_CreateObjectFrom, sign-extended to 64
    // bits: 5 stays 5, while 0x80000000 becomes 0xFFFFFFFF80000000.
    if (m->externalFd >= 1 || m->importedHardwareBuffer != nullptr)
        data.memoryObjectId = m->sharedId;
    else
        data.memoryObjectId =
            static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(m->header.memoryId)));
    // A failed allocation has no final size to give, so that event reports the size that was asked
    // for.
    data.size = event == VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATION_FAILED_EXT
                    ? m->requestedSize
                    : m->allocatedSize;
    data.objectType = objectType;
    data.objectHandle = objectHandle;
    data.heapIndex = 0;
    device->memoryReportCallback(&data, device->memoryReportUserData);
}

// The slot handle is a pointer to the first entry of a linked list. Zeroing that entry marks it as
// free, since type 0 with handle 0 means unused, so the first object stored in the slot needs no
// further allocation.
VkResult __vk_CreatePrivateDataSlot(VkDevice device, const VkPrivateDataSlotCreateInfo *,
                                    const VkAllocationCallbacks *allocator,
                                    VkPrivateDataSlot *slot) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    const VkAllocationCallbacks &a = allocator != nullptr ? *allocator : dev->allocator;
    void *p = deviceAlloc(a, sizeof(__vkPrivateDataEntry));
    if (p == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memset(p, 0, sizeof(__vkPrivateDataEntry));
    *slot = reinterpret_cast<VkPrivateDataSlot>(p);
    return VK_SUCCESS;
}

void __vk_DestroyPrivateDataSlot(VkDevice device, VkPrivateDataSlot slot,
                                 const VkAllocationCallbacks *allocator) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    const VkAllocationCallbacks &a = allocator != nullptr ? *allocator : dev->allocator;
    __vkPrivateDataEntry *e = reinterpret_cast<__vkPrivateDataEntry *>(slot);
    if (e == nullptr)
        return;
    /* The slot came from the callbacks given at creation; the entries that
     * vkSetPrivateData linked on came from the device's. */
    __vkPrivateDataEntry *next = e->next;
    deviceFree(a, e);
    for (e = next; e != nullptr; e = next) {
        next = e->next;
        deviceFree(dev->allocator, e);
    }
}

// Looks for the entry with the same type and handle and overwrites it in place. Otherwise it fills
// the first free entry, or appends a new one. With a fresh slot, object A lands in the head entry
// and object B gets an allocated entry behind it.
VkResult __vk_SetPrivateData(VkDevice device, VkObjectType objectType, uint64_t objectHandle,
                             VkPrivateDataSlot slot, uint64_t data) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkPrivateDataEntry *first = reinterpret_cast<__vkPrivateDataEntry *>(slot);
    if (first == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    __vkPrivateDataEntry *freeEntry = nullptr, *last = nullptr;
    for (__vkPrivateDataEntry *e = first; e != nullptr; e = e->next) {
        if (e->objectType == static_cast<uint32_t>(objectType) && e->objectHandle == objectHandle) {
            e->data = data;
            return VK_SUCCESS;
        }
        // Only the first free entry is remembered, and the walk goes on, because a match may still
        // follow and must win over it to avoid storing the same object twice.
        if (freeEntry == nullptr && e->objectType == 0 && e->objectHandle == 0)
            freeEntry = e;
        last = e;
    }
    if (freeEntry == nullptr) {
        void *p = deviceAlloc(dev->allocator, sizeof(__vkPrivateDataEntry));
        if (p == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        std::memset(p, 0, sizeof(__vkPrivateDataEntry));
        freeEntry = static_cast<__vkPrivateDataEntry *>(p);
        // last cannot be null here: first was checked above, so the loop ran at least once.
        last->next = freeEntry;
    }
    freeEntry->data = data;
    freeEntry->objectType = static_cast<uint32_t>(objectType);
    freeEntry->objectHandle = objectHandle;
    return VK_SUCCESS;
}

// An object with no entry, or a null slot, reads as 0, so callers cannot tell a stored 0 from data
// that was never set.
void __vk_GetPrivateData(VkDevice, VkObjectType objectType, uint64_t objectHandle,
                         VkPrivateDataSlot slot, uint64_t *data) {
    for (__vkPrivateDataEntry *e = reinterpret_cast<__vkPrivateDataEntry *>(slot); e != nullptr;
         e = e->next) {
        if (e->objectHandle == objectHandle && e->objectType == static_cast<uint32_t>(objectType)) {
            *data = e->data;
            return;
        }
    }
    *data = 0;
}
