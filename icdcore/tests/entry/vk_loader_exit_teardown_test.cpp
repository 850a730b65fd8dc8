// Teardown from an exit handler: an application that registers an atexit
// handler before vkCreateInstance, builds two compute pipelines (and, in
// some cases, runs them), then returns from main, and destroys the
// pipelines, the device and the instance in that handler (in one case after
// running the pipelines again there). Every library the loader brought in
// (this driver, libKAL and their own) has registered its exit-time work
// after that handler, so it runs first: none of it may free or give back
// what the application still owns. Each case runs in a child process of its
// own, once on this driver (the chip row KAL_GPU_CHIP_ROW names) and once on
// lavapipe, the judge, through the real loader; both must exit with status
// 0, and the bytes of a run must equal lavapipe's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "../glsl_spirv.h"
#include "loader_child.h"
#include "vk_draw_kit.h"

namespace {

constexpr uint32_t kValues = 256;

/* The first program writes y from x, the second reads y back: the second
 * dispatch depends on the first. */
const char *const kFirst = R"(#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer X { float x[]; };
layout(set = 0, binding = 1) buffer Y { float y[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    y[i] = x[i] * 0.75 + 0.125;
}
)";
const char *const kSecond = R"(#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer X { float x[]; };
layout(set = 0, binding = 1) buffer Y { float y[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    y[i] = y[i] * y[i] - x[i] * 0.5;
}
)";

/* What the application does before main returns, and what its handler
 * destroys. */
enum class Work {
    kNone,         /* pipelines built, nothing run; the handler destroys all */
    kRun,          /* both pipelines run; the handler destroys all */
    kRunTwice,     /* both pipelines run twice over; the handler destroys all */
    kLeaveAlive,   /* both pipelines run; the handler destroys nothing */
    kRunInHandler, /* both pipelines run, and again in the handler, which
                      then destroys all */
    kReleaseFence, /* both pipelines run, then the queue hands out an Android
                      release fence (where the device offers
                      VK_ANDROID_native_buffer) whose signal is still the
                      device's at exit; the handler destroys all */
};

/* Everything the child application owns, for its exit handler. */
struct App {
    Work work = Work::kNone;
    void *loader = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkBuffer buffers[2] = {};
    VkDeviceMemory memories[2] = {};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkShaderModule modules[2] = {};
    VkPipeline pipelines[2] = {};
    float *y = nullptr; /* y's mapping */
    int fd = -1;        /* where y's bytes go after a run */

    drawkit::Device kit() const { return drawkit::Device{gipa, instance, device}; }
    template <typename F> F fn(const char *name) const {
        return reinterpret_cast<F>(gipa(instance, name));
    }
};

App gApp;

} // namespace

/* LeakSanitizer's hook (sanitizer/lsan_interface.h): an application that
 * leaves its objects to the end of the process leaks them by design, on
 * lavapipe as on this driver, so its child process is not checked. */
extern "C" int __lsan_is_turned_off() {
    return gApp.work == Work::kLeaveAlive ? 1 : 0;
}

namespace {

/* Exit statuses of a child that could not do its part (the case fails
 * with them; a crash shows as a signal). */
constexpr int kSetUpFailed = 3;
constexpr int kRunFailed = 4;

/* The release-fence entry of VK_ANDROID_native_buffer (no Vulkan header
 * declares it off Android). */
using PFN_QueueSignalReleaseImage = VkResult(VKAPI_PTR *)(VkQueue, uint32_t, const VkSemaphore *,
                                                          VkImage, int *);
constexpr const char *kNativeBuffer = "VK_ANDROID_native_buffer";

/* Whether the physical device offers the extension. */
bool offers(const App &a, VkPhysicalDevice pd, const char *name) {
    auto enumerate =
        a.fn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
    uint32_t n = 0;
    if (enumerate(pd, nullptr, &n, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkExtensionProperties> all(n);
    if (enumerate(pd, nullptr, &n, all.data()) < 0)
        return false;
    for (uint32_t i = 0; i < n; ++i)
        if (std::strcmp(all[i].extensionName, name) == 0)
            return true;
    return false;
}

/* Runs both pipelines (twice over for Work::kRunTwice) in one submission
 * and writes y's bytes to the application's fd; false when a step fails. */
bool runWork(const App &a) {
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = a.pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (a.fn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(a.device, &ai, &cb) !=
        VK_SUCCESS)
        return false;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    a.fn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi);
    a.fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
        cb, VK_PIPELINE_BIND_POINT_COMPUTE, a.pipelineLayout, 0, 1, &a.set, 0, nullptr);
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    const int rounds = a.work == Work::kRunTwice ? 2 : 1;
    for (int round = 0; round < rounds; ++round)
        for (VkPipeline p : a.pipelines) {
            a.fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
            a.fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, kValues / 64, 1, 1);
            a.fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0,
                1, &barrier, 0, nullptr, 0, nullptr);
        }
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    if (a.fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb) != VK_SUCCESS ||
        a.fn<PFN_vkQueueSubmit>("vkQueueSubmit")(a.queue, 1, &si, VK_NULL_HANDLE) != VK_SUCCESS ||
        a.fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(a.queue) != VK_SUCCESS)
        return false;
    return icdtest::writeAll(a.fd, a.y, kValues * 4);
}

/* The application's exit handler: the work the case runs there, then the
 * pipelines first (what crashed), the rest, the device and the instance. */
void destroyAtExit() {
    const App &a = gApp;
    if (a.work == Work::kLeaveAlive || a.device == VK_NULL_HANDLE)
        return;
    if (a.work == Work::kRunInHandler && !runWork(a))
        _exit(kRunFailed);
    const VkDevice d = a.device;
    for (VkPipeline p : a.pipelines)
        a.fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(d, p, nullptr);
    for (VkShaderModule m : a.modules)
        a.fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, m, nullptr);
    a.fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, a.pipelineLayout, nullptr);
    a.fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(d, a.descriptorPool, nullptr);
    a.fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(d, a.setLayout, nullptr);
    for (int k = 0; k < 2; ++k) {
        a.fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(d, a.buffers[k], nullptr);
        a.fn<PFN_vkFreeMemory>("vkFreeMemory")(d, a.memories[k], nullptr);
    }
    a.fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(d, a.pool, nullptr);
    a.fn<PFN_vkDestroyDevice>("vkDestroyDevice")(d, nullptr);
    a.fn<PFN_vkDestroyInstance>("vkDestroyInstance")(a.instance, nullptr);
}

/* The child application: registers the handler, opens the one driver of
 * the manifest through the loader, builds the pipelines over two buffers
 * of kValues floats, runs them as work asks and writes y's bytes to fd.
 * Returns the status it exits with. */
int application(const char *manifest, Work work, const std::vector<uint32_t> (&spirv)[2], int fd) {
    App &a = gApp;
    a.work = work;
    /* The loader is in place before the handler, as for a program linked
     * with it; the driver comes with the instance, after the handler. */
    a.loader = icdtest::openLoader(manifest, &a.gipa);
    if (a.loader == nullptr)
        return kSetUpFailed;
    if (std::atexit(destroyAtExit) != 0)
        return kSetUpFailed;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory{};
    if (!icdtest::openInstance(a.gipa, VK_API_VERSION_1_1, &a.instance, &pd, &memory))
        return kSetUpFailed;
    const bool nativeBuffer = work == Work::kReleaseFence && offers(a, pd, kNativeBuffer);
    if (drawkit::openDevice(a.gipa, a.instance, pd, nullptr, nativeBuffer ? 1 : 0, &kNativeBuffer,
                            &a.device, &a.queue, &a.pool) != VK_SUCCESS)
        return kSetUpFailed;
    const drawkit::Device kit = a.kit();
    constexpr VkMemoryPropertyFlags kHost =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    float *mapped[2] = {};
    for (int k = 0; k < 2; ++k) {
        void *at = nullptr;
        if (drawkit::createBoundBuffer(kit, memory, kValues * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                       kHost, nullptr, &a.buffers[k],
                                       &a.memories[k]) != VK_SUCCESS ||
            a.fn<PFN_vkMapMemory>("vkMapMemory")(a.device, a.memories[k], 0, VK_WHOLE_SIZE, 0,
                                                 &at) != VK_SUCCESS)
            return kSetUpFailed;
        mapped[k] = static_cast<float *>(at);
    }
    for (uint32_t i = 0; i < kValues; ++i) {
        mapped[0][i] = static_cast<float>(i % 23) / 7.0f - 1.5f;
        mapped[1][i] = 0.0f;
    }
    const VkDescriptorSetLayoutBinding bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    if (drawkit::createDescriptorSet(kit, 2, bindings, &a.setLayout, &a.descriptorPool, &a.set) !=
            VK_SUCCESS ||
        drawkit::createPipelineLayout(kit, 1, &a.setLayout, 0, nullptr, &a.pipelineLayout) !=
            VK_SUCCESS)
        return kSetUpFailed;
    for (uint32_t k = 0; k < 2; ++k) {
        const VkDescriptorBufferInfo range{a.buffers[k], 0, VK_WHOLE_SIZE};
        drawkit::writeDescriptor(kit, a.set, k, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &range);
        if (drawkit::createShaderModule(kit, spirv[k].data(), spirv[k].size() * 4, &a.modules[k]) !=
                VK_SUCCESS ||
            drawkit::createComputePipeline(kit, a.modules[k], a.pipelineLayout, &a.pipelines[k]) !=
                VK_SUCCESS)
            return kSetUpFailed;
    }
    a.y = mapped[1];
    a.fd = fd;
    if (work != Work::kNone && !runWork(a))
        return kRunFailed;
    if (nativeBuffer) {
        /* The fence is closed at once; the signal behind it stays the
         * device's until the device is destroyed in the handler. */
        auto release = reinterpret_cast<PFN_QueueSignalReleaseImage>(a.fn<PFN_vkGetDeviceProcAddr>(
            "vkGetDeviceProcAddr")(a.device, "vkQueueSignalReleaseImageANDROID"));
        int fence = -1;
        if (release == nullptr ||
            release(a.queue, 0, nullptr, VK_NULL_HANDLE, &fence) != VK_SUCCESS)
            return kRunFailed;
        if (fence >= 0)
            close(fence);
    }
    return 0;
}

/* The application with the manifest's driver in a child process of its
 * own. */
icdtest::ChildEnding runChild(const char *manifest, Work work,
                              const std::vector<uint32_t> (&spirv)[2]) {
    return icdtest::runInChild([&](int fd) { return application(manifest, work, spirv, fd); });
}

struct Case {
    const char *name;
    Work work;
};

const Case kCases[] = {
    {"built_not_run", Work::kNone},
    {"run", Work::kRun},
    {"run_twice", Work::kRunTwice},
    {"left_alive_at_exit", Work::kLeaveAlive},
    {"run_in_the_handler", Work::kRunInHandler},
    {"release_fence_pending", Work::kReleaseFence},
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class ExitTeardown : public ::testing::TestWithParam<Case> {};

TEST_P(ExitTeardown, ExitsCleanlyAsLavapipeDoes) {
    const Case &c = GetParam();
    std::vector<uint32_t> spirv[2] = {icdtest::glslToSpirv(kFirst, "comp"),
                                      icdtest::glslToSpirv(kSecond, "comp")};
    ASSERT_FALSE(spirv[0].empty() || spirv[1].empty());
    const icdtest::ChildEnding judge = runChild(LAVAPIPE_MANIFEST, c.work, spirv);
    ASSERT_TRUE(judge.succeeded()) << "lavapipe's run ended with " << judge.describe();
    const icdtest::ChildEnding ours = runChild(ICDCORE_MANIFEST, c.work, spirv);
    EXPECT_TRUE(ours.succeeded()) << "ended with " << ours.describe();
    const size_t expected = c.work == Work::kNone           ? 0
                            : c.work == Work::kRunInHandler ? 2 * kValues * 4
                                                            : kValues * 4;
    ASSERT_EQ(judge.bytes.size(), expected);
    EXPECT_EQ(ours.bytes, judge.bytes) << "the dispatches' results differ from lavapipe's";
}

INSTANTIATE_TEST_SUITE_P(Loader, ExitTeardown, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

} // namespace
