// Input, output and uniform location ranges and the unspecified-output mark.
#include <gtest/gtest.h>

#include <climits>

#include "qx_glsl_compiler.h"
#include "qx_glsl_language.h"
#include "qx_glsl_locations.h"
#include "qx_glsl_subsystems.h"

namespace {

// Checks which location ranges a compile object accepts for inputs, outputs and uniforms, and when
// an output without a location is allowed. Accepted outputs accumulate as bits in
// outputLocationMask, and later output calls are judged against that mask, so the order of calls
// within a test matters. The wrapper builds an ES-style object by default or a desktop one on
// request.
class Compiler {
  public:
    explicit Compiler(bool desktop = false) {
        const uint32_t api = desktop ? 7 : 3;
        ok_ = sloCOMPILER_Construct_General(2, api, &c_) >= 0 && c_ &&
              sloCOMPILER_Construct(2, api, c_) >= 0 &&
              sloCOMPILER_SetLanguageVersion(c_, desktop ? 330 : 300, desktop) == 0;
        if (ok_) {
            // Tests compare the whole mask and test a state bit, so both must start at zero.
            c_->outputLocationMask = 0;
            c_->stateFlags = 0;
        }
    }
    ~Compiler() {
        if (c_) {
            sloCOMPILER_Destroy(c_);
            sloCOMPILER_Destroy_General(c_);
        }
    }
    bool ok() const { return ok_; }
    sloCOMPILER *operator->() { return c_; }
    sloCOMPILER *get() { return c_; }

  private:
    sloCOMPILER *c_ = nullptr;
    bool ok_ = false;
};

struct RangeCase {
    int32_t location;
    uint64_t count;
    bool fits; // within 0..31
};

// The limits are tested from both sides: 28 + 4 ends exactly at 32 and fits, 29 + 4 does not.
// Location 1 with UINT64_MAX wraps to 0 in a 64-bit sum, and -1 with count 2 ends at 1, so
// checking only the end would accept both. An empty range at 0 fits.
const RangeCase kIoRanges[] = {
    {0, 1, true},        {31, 1, true},          {28, 4, true},          {29, 4, false},
    {32, 1, false},      {-1, 1, false},         {-1, 2, false},         {INT_MIN, 1, false},
    {INT_MAX, 1, false}, {0, UINT64_MAX, false}, {1, UINT64_MAX, false}, {0, 0, true},
};

TEST(Locations, InputRanges) {
    Compiler c;
    ASSERT_TRUE(c.ok());
    // One object serves all rows: 31 x 1 and 28 x 4 share location 31 and both succeed, so inputs
    // may overlap.
    for (const auto &t : kIoRanges) {
        EXPECT_EQ(sloCOMPILER_SetInputLocationInUse(c.get(), t.location, t.count),
                  t.fits ? 0 : slvSTATUS_COMPILE_ERROR)
            << t.location << " x " << t.count;
    }
}

TEST(Locations, OutputRangesAreMarkedAndOutOfRangeMarksNothing) {
    for (const auto &t : kIoRanges) {
        // Outputs refuse overlaps, so each row needs a fresh object to test the range alone.
        Compiler c;
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(sloCOMPILER_SetOutputLocationInUse(c.get(), t.location, t.count),
                  t.fits ? 0 : slvSTATUS_COMPILE_ERROR)
            << t.location << " x " << t.count;
        if (!t.fits) {
            EXPECT_EQ(c->outputLocationMask, 0u) << t.location << " x " << t.count;
        }
    }
    Compiler c;
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(sloCOMPILER_SetOutputLocationInUse(c.get(), 28, 4), 0);
    EXPECT_EQ(c->outputLocationMask, 0xf0000000u);
}

TEST(Locations, OverlappingOutputsAreRefused) {
    Compiler c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(sloCOMPILER_SetOutputLocationInUse(c.get(), 0, 2), 0);
    // This range covers 1 and 2 and collides only at 1; marking bit 2 before refusing would leave
    // 0x7 instead of 0x3.
    EXPECT_EQ(sloCOMPILER_SetOutputLocationInUse(c.get(), 1, 2), slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(sloCOMPILER_SetOutputLocationInUse(c.get(), 0, 1), slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(c->outputLocationMask, 0x3u); // the refused ranges marked nothing
    EXPECT_EQ(sloCOMPILER_SetOutputLocationInUse(c.get(), 2, 3), 0);
    // Locations 2 to 4 add 0x1c to the earlier 0x3.
    EXPECT_EQ(c->outputLocationMask, 0x1fu);
}

TEST(Locations, UniformRangesFollowTheCompilesLimit) {
    Compiler c;
    ASSERT_TRUE(c.ok());
    c->maxUniformLocations = 16;
    EXPECT_EQ(sloCOMPILER_SetUniformLocationInUse(c.get(), 0, 16), 0);
    // Location 15 was already covered by the call above, so a repeated uniform location is
    // accepted here.
    EXPECT_EQ(sloCOMPILER_SetUniformLocationInUse(c.get(), 15, 1), 0);
    EXPECT_EQ(sloCOMPILER_SetUniformLocationInUse(c.get(), 15, 2), slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(sloCOMPILER_SetUniformLocationInUse(c.get(), -1, 1), slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(sloCOMPILER_SetUniformLocationInUse(c.get(), INT_MAX, 1), slvSTATUS_COMPILE_ERROR);
}

TEST(Locations, UnspecifiedOutputLocation) {
    Compiler es;
    ASSERT_TRUE(es.ok());
    EXPECT_TRUE(sloCOMPILER_NeedCheckOutputLocationExist(es.get()));
    EXPECT_TRUE(sloCOMPILER_NeedCheckOutputLocationExist(nullptr));
    EXPECT_EQ(sloCOMPILER_SetUnspecifiedOutputLocationExist(es.get()), 0);
    EXPECT_NE(es->stateFlags & slvSTATE_OUTPUT_WITHOUT_LOCATION, 0u);
    EXPECT_EQ(sloCOMPILER_SetUnspecifiedOutputLocationExist(es.get()), -17); // a second one

    Compiler withLocation;
    ASSERT_TRUE(withLocation.ok());
    ASSERT_EQ(sloCOMPILER_SetOutputLocationInUse(withLocation.get(), 3, 1), 0);
    // The mask already holds location 3, so even the first output without a location is refused.
    EXPECT_EQ(sloCOMPILER_SetUnspecifiedOutputLocationExist(withLocation.get()), -17);

    Compiler gl(true);
    ASSERT_TRUE(gl.ok());
    EXPECT_FALSE(sloCOMPILER_NeedCheckOutputLocationExist(gl.get()));
}

} // namespace
