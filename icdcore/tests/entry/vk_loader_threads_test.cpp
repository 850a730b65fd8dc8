// Eight threads, each creating, enumerating, querying and destroying its own
// instances through the real loader (100 cycles each), while the loader
// loads and unloads the driver under them. Run under ThreadSanitizer by
// `make test-tsan`, which reports a race the first time two threads' cycles
// touch the driver's globals unordered; the count of cycles that ran while
// another thread was inside its own shows the threads really overlapped, so
// a run that happened to serialise them cannot pass for one that raced.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "loader_cycle.h"

namespace {

TEST(LoaderThreads, EightThreadsCycleTheirOwnInstances) {
    const PFN_vkGetInstanceProcAddr gipa = loadertest::loaderEntry();
    ASSERT_NE(gipa, nullptr) << "the Vulkan loader (libvulkan.so.1) is installed";
    constexpr int kThreads = 8, kCycles = 100;
    std::atomic<int> failures{0}, inside{0}, overlapped{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const char *names[] = {"PhotonRacer", "threads"};
            for (int i = 0; i < kCycles; ++i) {
                bool together = inside.fetch_add(1) > 0;
                if (!loadertest::cycle(gipa, names[(t + i) % 2]))
                    ++failures;
                together = inside.fetch_sub(1) > 1 || together;
                if (together)
                    ++overlapped;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    /* Eight threads of 100 cycles each overlap in nearly every cycle, even
     * on one core (a cycle is milliseconds long, far beyond a time slice);
     * a half leaves room for a busy machine. */
    EXPECT_GE(overlapped.load(), kThreads * kCycles / 2)
        << "the threads' cycles rarely overlapped, so no race was put to the test";
}

} // namespace
