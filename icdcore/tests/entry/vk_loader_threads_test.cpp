// Eight threads, each creating, enumerating, querying and destroying its own
// instances through the real loader (500 cycles each), while the loader
// loads and unloads the driver under them. Run under ThreadSanitizer by
// `make test-tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "loader_cycle.h"

namespace {

TEST(LoaderThreads, EightThreadsCycleTheirOwnInstances) {
    const PFN_vkGetInstanceProcAddr gipa = loadertest::loaderEntry();
    ASSERT_NE(gipa, nullptr) << "the Vulkan loader (libvulkan.so.1) is installed";
    constexpr int kThreads = 8, kCycles = 500;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const char *names[] = {"PhotonRacer", "threads"};
            for (int i = 0; i < kCycles; ++i)
                if (!loadertest::cycle(gipa, names[(t + i) % 2]))
                    ++failures;
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
