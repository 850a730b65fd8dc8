// Runs a creation with its first, second, ... host allocation failing until
// one run succeeds: every failed run must report VK_ERROR_OUT_OF_HOST_MEMORY
// and, once cleaned up, leave as many live allocations as before it.
#ifndef VK_ALLOC_FAILURE_H
#define VK_ALLOC_FAILURE_H

#include <gtest/gtest.h>

#include "icd_test_util.h"

namespace icdtest {

// create() returns the creation's result; destroy(succeeded) frees what it
// made (null handles included). At most limit runs.
template <typename Create, typename Destroy>
void expectCleanAllocationFailures(CountingAllocator &alloc, int64_t limit, Create create,
                                   Destroy destroy) {
    bool succeeded = false;
    for (int64_t n = 1; n <= limit && !succeeded; ++n) {
        SCOPED_TRACE(n);
        const int64_t before = alloc.live;
        alloc.calls = 0;
        alloc.failAt = n;
        const VkResult r = create();
        alloc.failAt = 0;
        succeeded = r == VK_SUCCESS;
        if (!succeeded) {
            EXPECT_EQ(r, VK_ERROR_OUT_OF_HOST_MEMORY);
        }
        destroy(succeeded);
        EXPECT_EQ(alloc.live, before);
    }
    EXPECT_TRUE(succeeded) << "no run within the limit succeeded";
}

} // namespace icdtest

#endif
