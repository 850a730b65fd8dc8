// 1,000 create/enumerate/destroy cycles through the real loader, which loads
// and unloads the driver (and with it libKAL and its simulated GPU) each
// time: the resident set (its anonymous and shared-memory part) stays flat after a warm-up of 50
// cycles (the loader's and the C library's own first allocations settle within ten; nothing of the
// driver outlives its unloading). The resident set is sampled every 100 cycles and judged by the
// least-squares slope of the samples, which a leak of a few hundred bytes a cycle raises however
// the allocator rounds it into pages, while one late step of the heap does not weigh as a steady
// rise would. The program links nothing of ours, so every library of the driver really goes with
// it.
// Device cycles: on each chip row in turn (the driver, and libKAL with its
// simulated GPU, loaded anew for each), devices that record a buffer fill
// (a compute kernel on rows without the BLT engine) and are destroyed leave
// the heap where it was: nothing the driver builds for a device outlives it.
#include <gtest/gtest.h>

#include <link.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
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

/* Bytes of the heap in use, in every arena and in mappings of their own. */
int64_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

bool mapped(const char *name) {
    struct Query {
        const char *name;
        bool found;
    } q{name, false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *query = static_cast<Query *>(data);
            query->found = query->found || (info->dlpi_name != nullptr &&
                                            std::strstr(info->dlpi_name, query->name) != nullptr);
            return 0;
        },
        &q);
    return q.found;
}

TEST(LoaderCycles, DevicesRecordingAFillLeaveTheHeapFlat) {
    const PFN_vkGetInstanceProcAddr gipa = loadertest::loaderEntry();
    ASSERT_NE(gipa, nullptr) << "the Vulkan loader (libvulkan.so.1) is installed";
    /* The default row transfers with its BLT engine; 7, 6 and 4 run the
     * fill as a compute kernel. Every cycle builds, uses and destroys the
     * device's programs. lavapipe (the simulated GPU's shader core) and
     * the C library settle over the first two hundred cycles (the second
     * hundred still adds up to 16 kB on row 7) and then move the heap by a
     * few kilobytes a hundred cycles, either way; what the driver kept of
     * each device (416 bytes a fill-recording device, in logs that grow by
     * doubling) adds up to three times the bound over the measured
     * cycles. */
    constexpr int kWarmUp = 200, kCycles = 100;
    constexpr int64_t kMaxGrowth = 16384; /* over the measured cycles */
    std::set<uint32_t> devices;
    for (const char *row : {"13", "7", "6", "4"}) {
        ASSERT_EQ(setenv("KAL_GPU_CHIP_ROW", row, 1), 0);
        {
            loadertest::Instance in(gipa);
            ASSERT_NE(in.physical, VK_NULL_HANDLE) << "row " << row;
            VkPhysicalDeviceProperties p{};
            in.fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(in.physical,
                                                                                      &p);
            devices.insert(p.deviceID);
            for (int i = 0; i < kWarmUp; ++i)
                ASSERT_TRUE(loadertest::fillCycle(in)) << "row " << row << ", cycle " << i;
            const int64_t before = heapInUse();
            for (int i = 0; i < kCycles; ++i)
                ASSERT_TRUE(loadertest::fillCycle(in))
                    << "row " << row << ", cycle " << kWarmUp + i;
            const int64_t after = heapInUse();
            std::printf("row %s: heap in use %lld bytes after the warm-up, %lld after %d more "
                        "device cycles\n",
                        row, static_cast<long long>(before), static_cast<long long>(after),
                        kCycles);
            EXPECT_LE(after - before, kMaxGrowth)
                << "row " << row << ": the heap grows with the devices";
        }
        /* The next row needs a fresh simulated GPU: the driver and libKAL
         * go with the instance. */
        ASSERT_FALSE(mapped("libKAL.so")) << "row " << row;
    }
    unsetenv("KAL_GPU_CHIP_ROW");
    EXPECT_EQ(devices.size(), 4u) << "each row is a chip of its own";
}

} // namespace
