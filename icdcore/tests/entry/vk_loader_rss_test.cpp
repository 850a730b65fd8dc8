// 5,000 create/enumerate/destroy cycles through the real loader, which loads
// and unloads the driver (and with it libKAL and its simulated GPU) each
// time: the resident set stays flat after a warm-up. The program links
// nothing of ours, so every library of the driver really goes with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "loader_cycle.h"

namespace {

int64_t residentBytes() {
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return -1;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : -1;
}

TEST(LoaderCycles, ResidentSetStaysFlatOverFiveThousandCycles) {
    const PFN_vkGetInstanceProcAddr gipa = loadertest::loaderEntry();
    ASSERT_NE(gipa, nullptr) << "the Vulkan loader (libvulkan.so.1) is installed";
    constexpr int kWarmUp = 500, kCycles = 5000;
    for (int i = 0; i < kWarmUp; ++i)
        ASSERT_TRUE(loadertest::cycle(gipa, "rss")) << "cycle " << i;
    const int64_t before = residentBytes();
    ASSERT_GT(before, 0);
    for (int i = kWarmUp; i < kCycles; ++i)
        ASSERT_TRUE(loadertest::cycle(gipa, "rss")) << "cycle " << i;
    const int64_t after = residentBytes();
    std::printf("resident set after %d cycles: %lld bytes; after %d: %lld bytes (%+lld)\n", kWarmUp,
                static_cast<long long>(before), kCycles, static_cast<long long>(after),
                static_cast<long long>(after - before));
    EXPECT_LE(after - before, 1 << 20) << "within 1 MB after the warm-up";
}

} // namespace
