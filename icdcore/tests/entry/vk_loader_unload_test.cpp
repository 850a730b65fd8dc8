// The driver loaded through the real loader, a compute-path transfer (a
// buffer fill, which rows without the BLT engine run as a compute kernel on
// the simulated GPU's shader core) run and checked, everything destroyed so
// that the loader unloads the driver and with it libKAL, twice in one
// process; then the process exits. Nothing of the driver may be left to run
// at exit: a handler of an unloaded library would be called at an address
// that is no longer mapped (what ThreadSanitizer's exit handling met). The
// program links nothing of ours, so the libraries really go.
#include <gtest/gtest.h>

#include <link.h>

#include <cstring>

#include "loader_cycle.h"

namespace {

/* Whether a library whose file name contains name is mapped. */
bool mapped(const char *name) {
    bool found = false;
    struct Query {
        const char *name;
        bool *found;
    } q{name, &found};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *query = static_cast<Query *>(data);
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, query->name) != nullptr)
                *query->found = true;
            return 0;
        },
        &q);
    return found;
}

TEST(LoaderUnload, ComputeTransferThenUnloadTwice) {
    const PFN_vkGetInstanceProcAddr gipa = loadertest::loaderEntry();
    ASSERT_NE(gipa, nullptr) << "the Vulkan loader (libvulkan.so.1) is installed";
    for (int round = 0; round < 2; ++round) {
        {
            loadertest::Instance in(gipa);
            ASSERT_NE(in.physical, VK_NULL_HANDLE) << "round " << round;
            EXPECT_TRUE(mapped("libKAL.so")) << "the driver brings libKAL";
            EXPECT_TRUE(loadertest::fillCycle(in)) << "round " << round;
        }
        EXPECT_FALSE(mapped("libicdcore.so")) << "the loader unloads the driver, round " << round;
        EXPECT_FALSE(mapped("libKAL.so")) << "libKAL goes with the driver, round " << round;
    }
}

} // namespace
