// 1,000 create/enumerate/destroy cycles through the real loader, which loads
// and unloads the driver (and with it libKAL and its simulated GPU) each
// time: the resident set (its anonymous and shared-memory part) stays flat after a warm-up of 50
// cycles (the loader's and the C library's own first allocations settle within ten; nothing of the
// driver outlives its unloading). The resident set is sampled every 100 cycles and judged by the
// least-squares slope of the samples, which a leak of a few hundred bytes a cycle raises however
// the allocator rounds it into pages, while one late step of the heap does not weigh as a steady
// rise would. The program links nothing of ours, so every library of the driver really goes with
// it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <vector>

#include "loader_cycle.h"

namespace {

/* The anonymous and shared-memory part of the resident set (RssAnon +
 * RssShmem): what a leak of heap, mappings or video memory (memfd) raises.
 * File-backed pages (RssFile: the code and data of the libraries the loader
 * maps anew each cycle, as the page cache has them) come and go with
 * unrelated work on the machine, so they are left out. */
int64_t residentBytes() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long anon = -1, shmem = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        long kb = 0;
        if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1)
            anon = kb;
        else if (std::sscanf(line, "RssShmem: %ld kB", &kb) == 1)
            shmem = kb;
    }
    std::fclose(f);
    return anon < 0 || shmem < 0 ? -1 : static_cast<int64_t>(anon + shmem) * 1024;
}

TEST(LoaderCycles, ResidentSetStaysFlatOverAThousandCycles) {
    const PFN_vkGetInstanceProcAddr gipa = loadertest::loaderEntry();
    ASSERT_NE(gipa, nullptr) << "the Vulkan loader (libvulkan.so.1) is installed";
    /* glibc raises its mmap threshold to the size of the first large block
     * freed, after which large blocks come from the heap and where they land
     * depends on the heap's layout: after hundreds of cycles one could extend
     * the heap once by its whole size (a 1.6 MB step seen with a longer
     * command line). A fixed threshold keeps every large block in a mapping
     * of its own, returned when freed, so the samples show leaks rather than
     * placement. */
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 128 * 1024), 1);
    constexpr int kWarmUp = 50, kCycles = 1000, kEvery = 100;
    /* A leak of more than 1 MB in 4,500 cycles fails: about 233 bytes a
     * cycle. */
    constexpr double kMaxBytesPerCycle = 1048576.0 / 4500.0;
    for (int i = 0; i < kWarmUp; ++i)
        ASSERT_TRUE(loadertest::cycle(gipa, "rss")) << "cycle " << i;
    std::vector<double> x, y;
    for (int i = 0; i <= kCycles; ++i) {
        if (i % kEvery == 0) {
            const int64_t resident = residentBytes();
            ASSERT_GT(resident, 0);
            x.push_back(i);
            y.push_back(static_cast<double>(resident));
        }
        if (i < kCycles) {
            ASSERT_TRUE(loadertest::cycle(gipa, "rss")) << "cycle " << kWarmUp + i;
        }
    }
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= x.size();
    my /= y.size();
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    const double slope = sxy / sxx;
    std::printf("resident set every %d cycles:", kEvery);
    for (double bytes : y)
        std::printf(" %.0f", bytes);
    std::printf("\n");
    std::printf("resident set after %d cycles: %.0f bytes; after %d more: %.0f bytes; "
                "slope %.1f bytes a cycle\n",
                kWarmUp, y.front(), kCycles, y.back(), slope);
    EXPECT_LE(slope, kMaxBytesPerCycle) << "the resident set grows with the cycles";
    EXPECT_LE(y.back() - y.front(), 1 << 20) << "within 1 MB after the warm-up";
}

} // namespace
