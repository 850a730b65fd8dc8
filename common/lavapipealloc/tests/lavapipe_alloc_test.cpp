// The allocation callbacks given to lavapipe for our objects: blocks aligned
// as asked, contents kept across a reallocation, refusals that leave the
// original alone, and a count of blocks held that returns to where it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kal_lavapipe_alloc.h"

namespace {

// These helpers call the callbacks through the function pointers of the Vulkan struct, as lavapipe
// would, passing its own pUserData and object scope. The tests pair every successful allocation
// with a release or a size-zero reallocation. They compare the block count with a value read at
// their start, because the counter is shared by the whole process and need not begin at zero.
const VkAllocationCallbacks &callbacks() {
    return *kalLavapipeObjectAllocator();
}

void *allocate(size_t size, size_t alignment) {
    return callbacks().pfnAllocation(callbacks().pUserData, size, alignment,
                                     VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
}

void release(void *block) {
    callbacks().pfnFree(callbacks().pUserData, block);
}

void *reallocate(void *block, size_t size, size_t alignment) {
    return callbacks().pfnReallocation(callbacks().pUserData, block, size, alignment,
                                       VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
}

struct Ask {
    size_t size, alignment;
};

TEST(LavapipeObjectAllocator, BlocksAreAlignedAsAskedAndCounted) {
    // Alignments below that of max_align_t are raised to it, and sizes are rounded up to a
    // multiple of the alignment: 65 bytes at 256 become 256.
    const Ask asks[] = {{1, 1}, {3, 4}, {24, 8}, {100, 16}, {64, 64}, {65, 256}, {4096, 4096}};
    const size_t before = kalLavapipeObjectBlocks();
    for (const Ask &a : asks) {
        SCOPED_TRACE(testing::Message() << a.size << " bytes at " << a.alignment);
        void *block = allocate(a.size, a.alignment);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % a.alignment, 0u);
        std::memset(block, 0x5a, a.size); /* the whole size is ours to write */
        EXPECT_EQ(kalLavapipeObjectBlocks(), before + 1);
        release(block);
        EXPECT_EQ(kalLavapipeObjectBlocks(), before);
    }
}

TEST(LavapipeObjectAllocator, RefusalsHandOutNothingAndCountNothing) {
    const size_t before = kalLavapipeObjectBlocks();
    // Size zero is refused first; 48 and 24 are not powers of two (48 & 47 is 32); SIZE_MAX - 4
    // exceeds SIZE_MAX - 16, so rounding it up would wrap.
    const Ask refused[] = {{0, 8}, {16, 48}, {16, 24}, {SIZE_MAX - 4, 16}};
    for (const Ask &a : refused) {
        SCOPED_TRACE(testing::Message() << a.size << " bytes at " << a.alignment);
        EXPECT_EQ(allocate(a.size, a.alignment), nullptr);
        EXPECT_EQ(kalLavapipeObjectBlocks(), before);
    }
    release(nullptr);
    EXPECT_EQ(kalLavapipeObjectBlocks(), before) << "freeing nothing gives nothing back";
}

TEST(LavapipeObjectAllocator, ReallocationKeepsTheBytesAndTheCount) {
    const size_t before = kalLavapipeObjectBlocks();
    auto *block = static_cast<uint8_t *>(allocate(32, 16));
    ASSERT_NE(block, nullptr);
    for (int k = 0; k < 32; ++k)
        block[k] = static_cast<uint8_t>(k + 1);
    // A new block is taken, the bytes copied and the old block released, so the count stays level
    // and `block` must not be used afterwards.
    auto *grown = static_cast<uint8_t *>(reallocate(block, 300, 64));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % 64, 0u);
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(grown[k], k + 1) << "byte " << k;
    EXPECT_EQ(kalLavapipeObjectBlocks(), before + 1);
    /* A refused reallocation leaves the original block valid and held. */
    EXPECT_EQ(reallocate(grown, 64, 96), nullptr);
    // Alignment 96 is refused before anything is copied or freed, so the last of the 32 original
    // bytes still reads 31 + 1.
    EXPECT_EQ(grown[31], 32);
    EXPECT_EQ(kalLavapipeObjectBlocks(), before + 1);
    // Shrinking also moves to a new block, and the copy stops at the new size of 8.
    auto *shrunk = static_cast<uint8_t *>(reallocate(grown, 8, 8));
    ASSERT_NE(shrunk, nullptr);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(shrunk[k], k + 1) << "byte " << k;
    /* Size zero frees, and a null original allocates. */
    EXPECT_EQ(reallocate(shrunk, 0, 8), nullptr);
    // The size-zero call has already released `shrunk`; releasing it again would be a double free.
    EXPECT_EQ(kalLavapipeObjectBlocks(), before);
    void *fresh = reallocate(nullptr, 40, 8);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(kalLavapipeObjectBlocks(), before + 1);
    release(fresh);
    EXPECT_EQ(kalLavapipeObjectBlocks(), before);
}

} // namespace
