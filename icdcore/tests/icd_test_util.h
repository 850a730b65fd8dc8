// Shared fixtures of the Vulkan core tests: a counting allocator with the
// application's allocation callbacks, and a reset of the stand-ins.
#ifndef ICD_TEST_UTIL_H
#define ICD_TEST_UTIL_H

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "kal_testctl.h"
#include "vk_dispatch_gen.h"
#include "vk_instance.h"

namespace icdtest {

// Allocation callbacks that count live blocks and can refuse the nth call.
struct CountingAllocator {
    int64_t live = 0;
    int64_t calls = 0;
    int64_t failAt = 0; // 0: never
    std::vector<VkSystemAllocationScope> scopes;
    VkAllocationCallbacks callbacks{};

    CountingAllocator() {
        callbacks.pUserData = this;
        callbacks.pfnAllocation = [](void *user, size_t size, size_t align,
                                     VkSystemAllocationScope scope) -> void * {
            auto *self = static_cast<CountingAllocator *>(user);
            ++self->calls;
            if (self->failAt != 0 && self->calls == self->failAt)
                return nullptr;
            void *p = std::aligned_alloc(align < 8 ? 8 : align, (size + 7) & ~size_t(7));
            if (p != nullptr) {
                ++self->live;
                self->scopes.push_back(scope);
            }
            return p;
        };
        callbacks.pfnFree = [](void *user, void *p) {
            if (p == nullptr)
                return;
            --static_cast<CountingAllocator *>(user)->live;
            std::free(p);
        };
        callbacks.pfnReallocation = nullptr;
    }
};

// Every test starts from the stand-ins' defaults with printing captured.
class StandInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        /* These tests judge the driver's words; their draws come from
         * hand-made pipelines that name no program the shader core runs. */
        kal_shader_core_testctl_set_draws_executed(0);
        kal_testctl_capture_print(1);
        kal_testctl_clear_printed();
    }

    static std::vector<std::string> printed() {
        std::vector<std::string> lines;
        char buf[1024];
        for (size_t i = 0; i < kal_testctl_printed_count(); ++i) {
            kal_testctl_printed_line(i, buf, sizeof buf);
            lines.emplace_back(buf);
        }
        return lines;
    }

    static VkInstance createInstance(const VkApplicationInfo *app = nullptr,
                                     const VkAllocationCallbacks *allocator = nullptr) {
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ci.pApplicationInfo = app;
        VkInstance inst = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateInstance(&ci, allocator, &inst), VK_SUCCESS);
        return inst;
    }

    static __vkInstance *object(VkInstance i) { return reinterpret_cast<__vkInstance *>(i); }
};

/* Whether a descriptor polls readable now (a signalled sync file), as
 * the kernel's poll judges it. */
inline bool pollsReadable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

/* A new image of ci on d, bound at offset 0 to memory of its own (its
 * required size); the image and the memory are appended to images and
 * memories for the caller to free. Null when the image cannot be made (the
 * failure is reported). */
inline VkImage createBoundImage(VkDevice d, const VkImageCreateInfo &ci,
                                std::vector<VkImage> *images,
                                std::vector<VkDeviceMemory> *memories) {
    VkImage img = VK_NULL_HANDLE;
    EXPECT_EQ(__vk_CreateImage(d, &ci, nullptr, &img), VK_SUCCESS);
    if (img == VK_NULL_HANDLE)
        return img;
    images->push_back(img);
    VkMemoryRequirements req{};
    __vk_GetImageMemoryRequirements(d, img, &req);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    VkDeviceMemory m = VK_NULL_HANDLE;
    EXPECT_EQ(__vk_AllocateMemory(d, &ai, nullptr, &m), VK_SUCCESS);
    memories->push_back(m);
    EXPECT_EQ(__vk_BindImageMemory(d, img, m, 0), VK_SUCCESS);
    return img;
}

} // namespace icdtest

#endif
