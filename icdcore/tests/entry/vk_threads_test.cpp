// Instances created, enumerated, queried and destroyed by eight threads at
// once through the driver's exported entries (no loader): the set-up, the
// instance list, the dispatch table and the compiler's initialisation are
// shared by all of them. Run under ThreadSanitizer by `make test-tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kal_gpu_testctl.h"
#include "kal_testctl.h"
#include "loader_cycle.h"
#include "vk_instance.h"

namespace {

constexpr int kThreads = 8;
constexpr int kCycles = 500;

struct Failures {
    std::atomic<int> count{0};
    void operator+=(bool failed) {
        if (failed)
            ++count;
    }
};

// One thread's cycles through the driver's own vkGetInstanceProcAddr, its
// own instance each time, with the application name choosing its answers.
void cycles(int thread, Failures *failures) {
    const char *names[] = {"PhotonRacer", "RetroPlay", "plain", nullptr};
    for (int i = 0; i < kCycles; ++i)
        *failures += !loadertest::cycle(vkGetInstanceProcAddr, names[(thread + i) % 4]);
}

TEST(Threads, EightThreadsCreateEnumerateAndDestroyTheirOwnInstances) {
    kal_testctl_reset();
    kal_gpu_testctl_reset();
    kal_testctl_capture_print(1);
    Failures failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(cycles, t, &failures);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.count.load(), 0);
    EXPECT_EQ(__vkInstanceList, nullptr);
    EXPECT_EQ(__vkGlobalMutex, nullptr) << "the last instance took the global mutex with it";
    EXPECT_EQ(kal_gpu_testctl_live_mutexes(), 0);
}

} // namespace
