/* Checked casts between Vulkan handles and driver objects: one per object
 * kind. Every kind names its structure, its handle type, its object type
 * number and where its common start lies; the casts static_assert that the
 * start sits at offset 0 (the loader magic and tag of a dispatchable object
 * or of __vkObjectHeader, or the tag alone for debug-report callbacks), and
 * debug builds check the tag of every object a handle turns into. */
#ifndef VK_HANDLE_H
#define VK_HANDLE_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "vk_object.h"

/* Where an object kind's tag lies. */
enum __vkObjectLayout {
    __VK_LAYOUT_HEADER,       /* a __vkObjectHeader member named header at offset 0 */
    __VK_LAYOUT_DISPATCHABLE, /* loaderMagic then tag as its first fields */
    __VK_LAYOUT_TAG_ONLY      /* a 64-bit tag at offset 0 */
};

template <typename T> struct __vkObjectKind;

/* Declares an object kind: its structure, its handle type, its
 * __vkObjectType number and its layout. */
#define __VK_OBJECT_KIND(Struct, Handle, TypeNumber, Layout)                                       \
    template <> struct __vkObjectKind<Struct> {                                                    \
        typedef Handle HandleType;                                                                 \
        [[maybe_unused]] static constexpr int32_t type = TypeNumber;                               \
        static constexpr __vkObjectLayout layout = Layout;                                         \
    }

struct __vkInstance;
struct __vkPhysicalDevice;
struct __vkDevice;
struct __vkQueue;
struct __vkImage;
struct __vkBuffer;
struct __vkDeviceMemory;
struct __vkImageView;
struct __vkBufferView;
struct __vkSampler;
struct __vkSamplerYcbcrConversion;
__VK_OBJECT_KIND(__vkInstance, VkInstance, __VK_OBJECT_INSTANCE, __VK_LAYOUT_DISPATCHABLE);
__VK_OBJECT_KIND(__vkPhysicalDevice, VkPhysicalDevice, __VK_OBJECT_PHYSICAL_DEVICE,
                 __VK_LAYOUT_DISPATCHABLE);
__VK_OBJECT_KIND(__vkDevice, VkDevice, __VK_OBJECT_DEVICE, __VK_LAYOUT_DISPATCHABLE);
__VK_OBJECT_KIND(__vkQueue, VkQueue, __VK_OBJECT_QUEUE, __VK_LAYOUT_DISPATCHABLE);
__VK_OBJECT_KIND(__vkImage, VkImage, __VK_OBJECT_IMAGE, __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkBuffer, VkBuffer, __VK_OBJECT_BUFFER, __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkDeviceMemory, VkDeviceMemory, __VK_OBJECT_DEVICE_MEMORY, __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkImageView, VkImageView, __VK_OBJECT_IMAGE_VIEW, __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkBufferView, VkBufferView, __VK_OBJECT_BUFFER_VIEW, __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkSampler, VkSampler, __VK_OBJECT_SAMPLER, __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkSamplerYcbcrConversion, VkSamplerYcbcrConversion, __VK_OBJECT_YCBCR_CONVERSION,
                 __VK_LAYOUT_HEADER);
struct __vkCommandPool;
struct __vkCommandBuffer;
struct __vkFence;
__VK_OBJECT_KIND(__vkFence, VkFence, __VK_OBJECT_FENCE, __VK_LAYOUT_HEADER);
struct __vkSemaphore;
struct __vkEvent;
struct __vkQueryPool;
__VK_OBJECT_KIND(__vkSemaphore, VkSemaphore, __VK_OBJECT_SEMAPHORE, __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkEvent, VkEvent, __VK_OBJECT_EVENT, __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkQueryPool, VkQueryPool, __VK_OBJECT_QUERY_POOL, __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkCommandPool, VkCommandPool, __VK_OBJECT_COMMAND_POOL, __VK_LAYOUT_HEADER);
__VK_OBJECT_KIND(__vkCommandBuffer, VkCommandBuffer, __VK_OBJECT_COMMAND_BUFFER,
                 __VK_LAYOUT_DISPATCHABLE);

/* The address a handle carries (non-dispatchable handles are integers on
 * 32-bit targets). */
template <typename H> inline void *__vki_HandleAddress(H handle) {
    if constexpr (std::is_pointer<H>::value)
        return reinterpret_cast<void *>(handle);
    else
        return reinterpret_cast<void *>(static_cast<uintptr_t>(handle));
}

template <typename H> inline H __vki_AddressHandle(const void *address) {
    if constexpr (std::is_pointer<H>::value)
        return reinterpret_cast<H>(const_cast<void *>(address));
    else
        return static_cast<H>(reinterpret_cast<uintptr_t>(address));
}

/* Compile-time check of a kind's common start. */
template <typename T> constexpr bool __vki_StartsWithItsTag() {
    using Kind = __vkObjectKind<T>;
    if constexpr (Kind::layout == __VK_LAYOUT_HEADER)
        return offsetof(T, header) == 0;
    else if constexpr (Kind::layout == __VK_LAYOUT_DISPATCHABLE)
        return offsetof(T, loaderMagic) == offsetof(__vkObjectHeader, loaderMagic) &&
               offsetof(T, tag) == offsetof(__vkObjectHeader, tag);
    else
        return offsetof(T, tag) == 0;
}

/* The object of a handle (NULL for VK_NULL_HANDLE). */
template <typename T>
inline T *
__vk_FromHandle(typename __vkObjectKind<typename std::remove_const<T>::type>::HandleType handle) {
    using Object = typename std::remove_const<T>::type;
    static_assert(__vki_StartsWithItsTag<Object>(), "the common start must sit at offset 0");
    T *object = static_cast<T *>(__vki_HandleAddress(handle));
#ifndef NDEBUG
    using Kind = __vkObjectKind<Object>;
    if (object != nullptr) {
        const unsigned char *start = reinterpret_cast<const unsigned char *>(object);
        uint64_t tag = 0;
        __builtin_memcpy(
            &tag,
            start + (Kind::layout == __VK_LAYOUT_TAG_ONLY ? 0 : offsetof(__vkObjectHeader, tag)),
            Kind::layout == __VK_LAYOUT_TAG_ONLY ? 8 : 4);
        assert(tag == __VK_OBJECT_TAG_BASE + static_cast<uint32_t>(Kind::type) &&
               "a handle of another object kind");
    }
#endif
    return object;
}

/* The handle of an object. */
template <typename T>
inline typename __vkObjectKind<typename std::remove_const<T>::type>::HandleType
__vk_ToHandle(T *object) {
    using Object = typename std::remove_const<T>::type;
    static_assert(__vki_StartsWithItsTag<Object>(), "the common start must sit at offset 0");
    return __vki_AddressHandle<typename __vkObjectKind<Object>::HandleType>(object);
}

#endif
