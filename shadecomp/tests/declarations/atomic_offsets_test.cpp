// Atomic-counter offset ranges per binding.
#include <gtest/gtest.h>

#include "kal_testctl.h"
#include "qx_glsl_atomic_offsets.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_subsystems.h"

namespace {

// Checks how byte ranges of atomic counters are recorded and looked up for a binding. A test
// builds a compiler in two steps, creates the record of a binding, then asks whether a range is
// taken, with a flag that also records the range when it is free. A counter is four bytes wide, so
// offset 4 with count 2 means 4..12. The wrapper's destructor goes by the pointer and not by the
// success flag, so a compiler that got through the first step alone is released too.
class Compiler {
  public:
    Compiler() {
        ok_ = sloCOMPILER_Construct_General(1, 3, &c_) >= 0 && c_ &&
              sloCOMPILER_Construct(1, 3, c_) >= 0;
    }
    ~Compiler() {
        if (c_) {
            sloCOMPILER_Destroy(c_);
            sloCOMPILER_Destroy_General(c_);
        }
    }
    bool ok() const { return ok_; }
    sloCOMPILER *get() { return c_; }

  private:
    sloCOMPILER *c_ = nullptr;
    bool ok_ = false;
};

TEST(AtomicOffsets, RecordsPerBinding) {
    Compiler c;
    ASSERT_TRUE(c.ok());
    slsLAYOUT_OFFSET *r0 = nullptr, *r1 = nullptr, *found = nullptr;
    ASSERT_EQ(sloCOMPILER_ConstructLayoutOffset(c.get(), 0, &r0), 0);
    ASSERT_EQ(sloCOMPILER_ConstructLayoutOffset(c.get(), 1, &r1), 0);
    EXPECT_EQ(sloCOMPILER_SearchLayoutOffset(c.get(), 1, &found), 0);
    EXPECT_EQ(found, r1);
    EXPECT_EQ(sloCOMPILER_SearchLayoutOffset(c.get(), 2, &found), 0);
    EXPECT_EQ(found, nullptr);
    bool used = true;
    ASSERT_EQ(sloCOMPILER_FindLayoutOffsetInBinding(c.get(), r0, 0, 1, true, &used), 0);
    EXPECT_FALSE(used);
    ASSERT_EQ(sloCOMPILER_FindLayoutOffsetInBinding(c.get(), r1, 0, 1, false, &used), 0);
    EXPECT_FALSE(used); // the other binding is independent
    ASSERT_EQ(sloCOMPILER_FindLayoutOffsetInBinding(c.get(), r0, 4, 1, true, &used), 0);
    EXPECT_FALSE(used); // offsets 0 and 4 side by side
    ASSERT_EQ(sloCOMPILER_FindLayoutOffsetInBinding(c.get(), r0, 0, 1, false, &used), 0);
    EXPECT_TRUE(used);
}

TEST(AtomicOffsets, RangesCollideWhenTheyOverlap) {
    // In the last row the byte length is 4 * 0x40000001 = 0x100000004, which needs more than 32
    // bits; the range starts far above the entry, so the answer must be free.
    const struct {
        uint32_t offset, count;
        bool used;
    } cases[] = {
        {4, 2, true},                      // 4..12 covers the entry 8..12
        {12, 1, false},                    // right after
        {0, 2, false},                     // 0..8 ends where the entry starts
        {8, 1, true},                      // the same counter
        {10, 1, true},                     // starts inside the entry (unaligned)
        {0xfffffffcu, 0x40000001u, false}, // no 32-bit wrap back onto the entry
    };
    // The lookup below records a free range, so a shared compiler would let one row block the
    // next.
    for (const auto &t : cases) {
        Compiler c;
        ASSERT_TRUE(c.ok());
        slsLAYOUT_OFFSET *r = nullptr;
        ASSERT_EQ(sloCOMPILER_ConstructLayoutOffset(c.get(), 0, &r), 0);
        ASSERT_EQ(sloCOMPILER_ConstructLayoutOffsetInBinding(c.get(), 8, r), 0);
        // Starts as the wrong answer, so a lookup that succeeds without writing its result fails
        // the row.
        bool used = !t.used;
        ASSERT_EQ(sloCOMPILER_FindLayoutOffsetInBinding(c.get(), r, t.offset, t.count, true, &used),
                  0);
        EXPECT_EQ(used, t.used) << t.offset << " x " << t.count;
    }
    // An array recorded first blocks a counter that starts inside it.
    Compiler c;
    ASSERT_TRUE(c.ok());
    slsLAYOUT_OFFSET *r = nullptr;
    ASSERT_EQ(sloCOMPILER_ConstructLayoutOffset(c.get(), 3, &r), 0);
    bool used = true;
    ASSERT_EQ(sloCOMPILER_FindLayoutOffsetInBinding(c.get(), r, 0, 4, true, &used), 0);
    EXPECT_FALSE(used);
    ASSERT_EQ(sloCOMPILER_FindLayoutOffsetInBinding(c.get(), r, 8, 1, true, &used), 0);
    EXPECT_TRUE(used);
}

TEST(AtomicOffsets, TeardownFreesRecordsAndEntries) {
    // Sampled before the compiler exists and compared after the inner scope has destroyed it;
    // inside the scope the compiler's own blocks would count.
    const int64_t before = kal_testctl_live_blocks();
    {
        Compiler c;
        ASSERT_TRUE(c.ok());
        slsLAYOUT_OFFSET *r = nullptr;
        ASSERT_EQ(sloCOMPILER_ConstructLayoutOffset(c.get(), 0, &r), 0);
        bool used = false;
        for (uint32_t i = 0; i < 8; i++)
            ASSERT_EQ(sloCOMPILER_FindLayoutOffsetInBinding(c.get(), r, 4 * i, 1, true, &used), 0);
    }
    EXPECT_EQ(kal_testctl_live_blocks(), before);
}

} // namespace
