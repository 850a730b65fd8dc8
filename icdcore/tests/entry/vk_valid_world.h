// A world of tagged driver objects for the validation members, and the
// recording core functions they are linked with in place of the driver:
// each core call is recorded with its arguments as 64-bit values, and each
// list insert or removal with its kind and object.
#ifndef VK_VALID_WORLD_H
#define VK_VALID_WORLD_H

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_descriptor.h"
#include "vk_device.h"
#include "vk_dispatch.h"
#include "vk_instance.h"
#include "vk_physical_device.h"
#include "vk_query_pool.h"
#include "vk_valid.h"

namespace validtest {

struct Call {
    std::string name;
    std::vector<uint64_t> args;
};

struct ListOp {
    bool insert;
    int32_t type;
    void *object;
};

/* What one call of a member did. */
struct Outcome {
    int64_t result = 0;
    std::vector<uint64_t> expectedArgs;
    std::vector<Call> calls;
    std::vector<ListOp> listOps;
};

/* A member's result as a number: VkResult and integer values as they
 * are, function pointers as their address. */
constexpr int64_t kNoResult = INT64_MIN;
/* Expected outcome of a variant that must reach the core. */
constexpr int64_t kCoreCall = INT64_MIN + 1;

enum ResultKind { kVoid, kVkResult, kFunction, kValue };

struct Variant {
    const char *slot;
    void (*run)(int variant, Outcome &o);
    int index; /* -1: every check holds */
    ResultKind kind;
    const char *what;
    int64_t expected; /* the refusal's code, or kCoreCall */
};

extern const Variant kVariants[];
extern const size_t kVariantCount;
/* Every dispatch slot's name. */
extern const char *const kAllSlots[];
extern const size_t kAllSlotCount;

/* Kinds of the world's objects: the object type numbers. */
template <typename H> constexpr int32_t kindOf() {
#define VALIDTEST_KIND(T, K)                                                                       \
    if constexpr (std::is_same<H, T>::value)                                                       \
        return K;
    VALIDTEST_KIND(VkFence, __VK_OBJECT_FENCE)
    VALIDTEST_KIND(VkSemaphore, __VK_OBJECT_SEMAPHORE)
    VALIDTEST_KIND(VkEvent, __VK_OBJECT_EVENT)
    VALIDTEST_KIND(VkQueryPool, __VK_OBJECT_QUERY_POOL)
    VALIDTEST_KIND(VkBuffer, __VK_OBJECT_BUFFER)
    VALIDTEST_KIND(VkBufferView, __VK_OBJECT_BUFFER_VIEW)
    VALIDTEST_KIND(VkImage, __VK_OBJECT_IMAGE)
    VALIDTEST_KIND(VkImageView, __VK_OBJECT_IMAGE_VIEW)
    VALIDTEST_KIND(VkShaderModule, __VK_OBJECT_SHADER_MODULE)
    VALIDTEST_KIND(VkPipelineCache, __VK_OBJECT_PIPELINE_CACHE)
    VALIDTEST_KIND(VkPipeline, __VK_OBJECT_PIPELINE)
    VALIDTEST_KIND(VkPipelineLayout, __VK_OBJECT_PIPELINE_LAYOUT)
    VALIDTEST_KIND(VkSampler, __VK_OBJECT_SAMPLER)
    VALIDTEST_KIND(VkDescriptorSetLayout, __VK_OBJECT_DESCRIPTOR_SET_LAYOUT)
    VALIDTEST_KIND(VkDescriptorPool, __VK_OBJECT_DESCRIPTOR_POOL)
    VALIDTEST_KIND(VkFramebuffer, __VK_OBJECT_FRAMEBUFFER)
    VALIDTEST_KIND(VkRenderPass, __VK_OBJECT_RENDER_PASS)
    VALIDTEST_KIND(VkCommandPool, __VK_OBJECT_COMMAND_POOL)
    VALIDTEST_KIND(VkCommandBuffer, __VK_OBJECT_COMMAND_BUFFER)
    VALIDTEST_KIND(VkDeviceMemory, __VK_OBJECT_DEVICE_MEMORY)
    VALIDTEST_KIND(VkSwapchainKHR, __VK_OBJECT_SWAPCHAIN)
    VALIDTEST_KIND(VkInstance, __VK_OBJECT_INSTANCE)
    VALIDTEST_KIND(VkPhysicalDevice, __VK_OBJECT_PHYSICAL_DEVICE)
    VALIDTEST_KIND(VkDevice, __VK_OBJECT_DEVICE)
    VALIDTEST_KIND(VkQueue, __VK_OBJECT_QUEUE)
    VALIDTEST_KIND(VkDisplayModeKHR, __VK_OBJECT_DISPLAY)
    VALIDTEST_KIND(VkDebugReportCallbackEXT, __VK_OBJECT_DEBUG_REPORT_CALLBACK)
#undef VALIDTEST_KIND
    return -1;
}

/* The world: one object of every kind on device 0, one on device 1, an
 * untagged block for handles the layer does not check, and descriptor set
 * pool entries. resetWorld() rebuilds it. */
void resetWorld();
void *worldObject(int32_t kind, int device);
void *opaqueObject();
void *scratch();
VkDescriptorSet validSetHandle();
VkDescriptorSet untaggedSetHandle();

template <typename H> H make() {
    if constexpr (std::is_same<H, VkDescriptorSet>::value)
        return validSetHandle();
    else if constexpr (kindOf<H>() < 0)
        return __vki_AddressHandle<H>(opaqueObject());
    else
        return __vki_AddressHandle<H>(worldObject(kindOf<H>(), 0));
}

/* An object of another kind behind a handle of type H. */
template <typename H> H wrong() {
    if constexpr (std::is_same<H, VkDescriptorSet>::value)
        return untaggedSetHandle();
    else
        return __vki_AddressHandle<H>(worldObject(
            kindOf<H>() == __VK_OBJECT_SEMAPHORE ? __VK_OBJECT_FENCE : __VK_OBJECT_SEMAPHORE, 0));
}

/* The object of H's kind that belongs to the other device. */
template <typename H> H other() {
    return __vki_AddressHandle<H>(worldObject(kindOf<H>(), 1));
}

template <typename T, typename H> T *obj(H handle) {
    return static_cast<T *>(__vki_HandleAddress(handle));
}

template <typename H> void setValid(H &h) {
    h = make<H>();
}
template <typename H> void setWrong(H &h) {
    h = wrong<H>();
}
template <typename H> void setOther(H &h) {
    h = other<H>();
}

/* Points p at four handles of its element type: all valid, or the first
 * of another kind. */
template <typename P> void setValidArray(P &p) {
    using H = typename std::remove_const<typename std::remove_pointer<P>::type>::type;
    static H a[4];
    for (H &e : a)
        e = make<H>();
    p = a;
}
template <typename P> void setWrongArray(P &p) {
    using H = typename std::remove_const<typename std::remove_pointer<P>::type>::type;
    static H a[4];
    for (H &e : a)
        e = make<H>();
    a[0] = wrong<H>();
    p = a;
}
/* Points p at zeroed scratch memory. */
template <typename P> void aim(P &p) {
    p = reinterpret_cast<P>(scratch());
}

template <typename T> uint64_t u(T v) {
    if constexpr (std::is_pointer<T>::value)
        return reinterpret_cast<uintptr_t>(v);
    else if constexpr (std::is_floating_point<T>::value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof v);
        return bits;
    } else
        return static_cast<uint64_t>(v);
}

void recordCall(const char *name, std::vector<uint64_t> args);
void beginCall();
void endCall(Outcome &o);

/* What the recording core functions return. */
extern VkResult g_coreResult;
constexpr uint64_t kCoreValue = 0x1234;
void coreMarker();
template <typename R> R coreResult() {
    if constexpr (std::is_same<R, VkResult>::value)
        return g_coreResult;
    else if constexpr (std::is_same<R, PFN_vkVoidFunction>::value)
        return coreMarker;
    else
        return static_cast<R>(kCoreValue);
}

template <typename R> int64_t resultValue(R r) {
    if constexpr (std::is_same<R, PFN_vkVoidFunction>::value)
        return static_cast<int64_t>(reinterpret_cast<uintptr_t>(r));
    else
        return static_cast<int64_t>(r);
}

} // namespace validtest

#endif
