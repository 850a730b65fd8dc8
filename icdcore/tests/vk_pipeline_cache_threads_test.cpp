// The pipeline cache under concurrent use: one thread enters stages into
// cache A as pipeline creation does, one merges A into B over and over, one
// writes the data of both; every blob written must be self-consistent and
// the end state complete. And misses on two threads at once compile at
// once, with one entry kept per key.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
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

// Two threads that miss at once compile at once: the lookup and the
// insertion hold the cache's lock, the compile does not. Each compile
// waits (up to a few seconds) until the other thread compiles too; a
// compile under the lock would keep the other thread out until it gave up.
// With one key for both, the second insertion finds the first and takes
// it: both creations get the same stage, the cache keeps one entry, and the
// stage compiled second is dropped; with two keys, both are entered. A
// third lookup of a key is a hit and compiles nothing.
TEST_F(PipelineCacheThreads, MissesCompileAtOnceAndKeepOneEntryPerKey) {
    icdtest::useCacheHolders(dev());
    const VkAllocationCallbacks callbacks = mallocCallbacks();
    for (const bool sameKey : {true, false}) {
        SCOPED_TRACE(sameKey ? "one key" : "two keys");
        VkPipelineCacheCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
        VkPipelineCache c = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreatePipelineCache(device, &ci, &callbacks, &c), VK_SUCCESS);
        __vkPipelineCache *cache = __vk_FromHandle<__vkPipelineCache>(c);
        std::mutex m;
        std::condition_variable cv;
        int compiling = 0;
        bool together[2] = {};
        const int compilesBefore = icdtest::holderCompiles();
        void *holders[2] = {};
        uint32_t hits[2] = {1, 1};
        auto create = [&](int t) {
            uint8_t key[16] = {};
            key[0] = sameKey ? 7 : static_cast<uint8_t>(t);
            icdtest::HolderCompile job{std::vector<uint8_t>(12, static_cast<uint8_t>(t)), [&, t] {
                                           std::unique_lock<std::mutex> lock(m);
                                           ++compiling;
                                           cv.notify_all();
                                           together[t] =
                                               cv.wait_for(lock, std::chrono::seconds(5),
                                                           [&] { return compiling == 2; });
                                       }};
            EXPECT_EQ(__vkPipelineCacheFetch(cache, key, 4, &job, &holders[t], &hits[t]),
                      VK_SUCCESS);
        };
        std::thread a(create, 0), b(create, 1);
        a.join();
        b.join();
        EXPECT_TRUE(together[0] && together[1]) << "the compiles ran one after the other";
        EXPECT_EQ(icdtest::holderCompiles() - compilesBefore, 2);
        EXPECT_EQ(hits[0] + hits[1], 0u);
        ASSERT_NE(holders[0], nullptr);
        ASSERT_NE(holders[1], nullptr);
        EXPECT_EQ(holders[0] == holders[1], sameKey);
        EXPECT_EQ(cache->entryCount, sameKey ? 1u : 2u);
        EXPECT_EQ(cache->totalSize, 96u + cache->entryCount * (40u + 16u));
        EXPECT_EQ(icdtest::liveHolders(), sameKey ? 1 : 2) << "the second compile was dropped";
        uint8_t key[16] = {};
        key[0] = sameKey ? 7 : 1;
        icdtest::HolderCompile never{{}, [] { ADD_FAILURE() << "a hit compiled"; }};
        void *again = nullptr;
        uint32_t hit = 0;
        EXPECT_EQ(__vkPipelineCacheFetch(cache, key, 4, &never, &again, &hit), VK_SUCCESS);
        EXPECT_EQ(hit, 1u);
        EXPECT_EQ(again, holders[1]);
        for (void *h : {holders[0], holders[1], again})
            icdtest::cacheHolderOps().destroy(h);
        __vk_DestroyPipelineCache(device, c, &callbacks);
        EXPECT_EQ(icdtest::liveHolders(), 0);
    }
}

} // namespace
