// The pipeline cache under concurrent use: one thread inserts entries into
// cache A as the chip layer does (under A's mutex), one merges A into B over
// and over (B's mutex, then A's), one writes the data of both. Every blob
// written must be self-consistent and the end state complete.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "vk_cache_holder.h"
#include "vk_device_fixture.h"

namespace {

using icdtest::DeviceTest;

VkAllocationCallbacks mallocCallbacks() {
    VkAllocationCallbacks a{};
    a.pfnAllocation = [](void *, size_t size, size_t align, VkSystemAllocationScope) -> void * {
        return std::aligned_alloc(align, (size + align - 1) / align * align);
    };
    a.pfnFree = [](void *, void *p) { std::free(p); };
    return a;
}

class PipelineCacheThreads : public DeviceTest {};

TEST_F(PipelineCacheThreads, InsertMergeAndGetDataAtOnce) {
    icdtest::useCacheHolders(dev());
    // The caches allocate on several threads: callbacks of their own.
    const VkAllocationCallbacks callbacks = mallocCallbacks();
    VkPipelineCacheCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    VkPipelineCache a, b;
    ASSERT_EQ(__vk_CreatePipelineCache(device, &ci, &callbacks, &a), VK_SUCCESS);
    ASSERT_EQ(__vk_CreatePipelineCache(device, &ci, &callbacks, &b), VK_SUCCESS);
    __vkPipelineCache *ca = __vk_FromHandle<__vkPipelineCache>(a);
    const uint32_t kEntries = 200;
    std::atomic<bool> done{false};

    std::thread inserter([&] {
        for (uint32_t i = 0; i < kEntries; ++i) {
            uint8_t key[16] = {};
            std::memcpy(key, &i, sizeof i);
            icdtest::HolderCompile job{std::vector<uint8_t>(8 + i % 16, static_cast<uint8_t>(i)),
                                       {}};
            void *holder = nullptr;
            uint32_t hit = 0;
            ASSERT_EQ(__vkPipelineCacheFetch(ca, key, 0, &job, &holder, &hit), VK_SUCCESS);
            icdtest::cacheHolderOps().destroy(holder);
        }
        done = true;
    });
    std::thread merger([&] {
        while (!done)
            EXPECT_EQ(__vk_MergePipelineCaches(device, b, 1, &a), VK_SUCCESS);
    });
    std::thread reader([&] {
        std::vector<uint8_t> blob(1 << 16);
        while (!done) {
            for (VkPipelineCache c : {a, b}) {
                size_t size = blob.size();
                ASSERT_EQ(__vk_GetPipelineCacheData(device, c, &size, blob.data()), VK_SUCCESS);
                uint64_t total = 0;
                std::memcpy(&total, &blob[48], 8);
                EXPECT_EQ(total, size);
            }
        }
    });
    inserter.join();
    merger.join();
    reader.join();
    ASSERT_EQ(__vk_MergePipelineCaches(device, b, 1, &a), VK_SUCCESS);
    EXPECT_EQ(ca->entryCount, kEntries);
    EXPECT_EQ(__vk_FromHandle<__vkPipelineCache>(b)->entryCount, kEntries);
    __vk_DestroyPipelineCache(device, a, &callbacks);
    __vk_DestroyPipelineCache(device, b, &callbacks);
    EXPECT_EQ(icdtest::liveHolders(), 0);
}

} // namespace
