// Default layouts installed by layout statements and their merges.
#include <gtest/gtest.h>

#include <string>

#include "qx_glsl_compiler.h"
#include "qx_glsl_default_layouts.h"
#include "qx_glsl_language.h"
#include "qx_glsl_qualifiers.h"
#include "qx_glsl_subsystems.h"

namespace {

// Checks how successive default layout statements combine in one compile object, and how an
// interface layout reaches a member. A test builds its own object, fills a layout with the Layout
// helper, installs it under a numeric storage class and reads back the stored default or the log.
// The wrapper constructs in two steps and then sets the version, so tests assert ok() before
// touching the object.
class Compiler {
  public:
    Compiler() {
        // A later step can fail after c_ is set, which is why the destructor tests c_ and not ok_.
        ok_ = sloCOMPILER_Construct_General(3, 3, &c_) >= 0 && c_ &&
              sloCOMPILER_Construct(3, 3, c_) >= 0 &&
              sloCOMPILER_SetLanguageVersion(c_, 310, false) == 0;
        if (ok_) {
            slLayoutQualifierInitialize(&c_->defaultInLayout.layout);
            slLayoutQualifierInitialize(&c_->defaultOutLayout.layout);
            slLayoutQualifierInitialize(&c_->defaultUniformLayout);
        }
    }
    ~Compiler() {
        if (c_) {
            sloCOMPILER_Destroy(c_);
            sloCOMPILER_Destroy_General(c_);
        }
    }
    bool ok() const { return ok_; }
    sloCOMPILER *get() { return c_; }
    sloCOMPILER *operator->() { return c_; }
    std::string Log() const { return c_ && c_->log ? c_->log : ""; }

  private:
    sloCOMPILER *c_ = nullptr;
    bool ok_ = false;
};

// The masks say which qualifiers are declared; the value fields keep their initializer state, so
// the caller must fill in the value for each id it names.
slsLAYOUT_QUALIFIER Layout(uint32_t ids, uint32_t stageIds = 0) {
    slsLAYOUT_QUALIFIER l;
    slLayoutQualifierInitialize(&l);
    l.ids = static_cast<int32_t>(ids);
    l.stageIds = static_cast<int32_t>(stageIds);
    return l;
}

TEST(DefaultLayouts, ComputeLocalSizesAccumulate) {
    Compiler c;
    ASSERT_TRUE(c.ok());
    slsLAYOUT_QUALIFIER x = Layout(slmLAYOUT_LOCAL_SIZE_X);
    x.localSizeX = 8;
    ASSERT_EQ(sloCOMPILER_SetDefaultLayout(c.get(), &x, 10), 0);
    slsLAYOUT_QUALIFIER d;
    ASSERT_EQ(sloCOMPILER_GetDefaultLayout(c.get(), &d, 10), 0);
    // Only X was declared, as 8; the stored default fills Y and Z with 1 and marks all three as
    // present.
    EXPECT_EQ(d.localSizeX, 8);
    EXPECT_EQ(d.localSizeY, 1);
    EXPECT_EQ(d.localSizeZ, 1);
    EXPECT_EQ(static_cast<uint32_t>(d.ids) & slmLAYOUT_LOCAL_SIZE_MASK, slmLAYOUT_LOCAL_SIZE_MASK);

    slsLAYOUT_QUALIFIER y = Layout(slmLAYOUT_LOCAL_SIZE_Y);
    y.localSizeY = 4;
    EXPECT_FALSE(sloCOMPILER_DefaultComputeGroupLayoutMatch(c.get(), &y)); // y was declared as 1
    // The mismatch reported above does not block the install: the stored size goes from 8, 1, 1 to
    // 8, 4, 1.
    ASSERT_EQ(sloCOMPILER_SetDefaultLayout(c.get(), &y, 10), 0);
    ASSERT_EQ(sloCOMPILER_GetDefaultLayout(c.get(), &d, 10), 0);
    EXPECT_EQ(d.localSizeX, 8); // kept from the first statement
    EXPECT_EQ(d.localSizeY, 4);
    EXPECT_EQ(d.localSizeZ, 1);

    slsLAYOUT_QUALIFIER same = Layout(slmLAYOUT_LOCAL_SIZE_Y);
    same.localSizeY = 4;
    EXPECT_TRUE(sloCOMPILER_DefaultComputeGroupLayoutMatch(c.get(), &same));
}

TEST(DefaultLayouts, TessellationMismatches) {
    const struct {
        uint32_t stage;
        const char *message;
    } cases[] = {{slmSTAGE_PRIMITIVE_MODE, "primitive mode mismatch."},
                 {slmSTAGE_VERTEX_SPACING, "spacing mode mismatch."},
                 {slmSTAGE_ORDERING, "vertex order mismatch."},
                 {slmSTAGE_VERTICES, "vertex count mismatch."}};
    for (const auto &t : cases) {
        Compiler c;
        ASSERT_TRUE(c.ok());
        // GLSL declares the output patch's vertex count on out and the other three qualifiers on
        // in, hence the separate storage number.
        const uint32_t storage = t.stage == slmSTAGE_VERTICES ? 11 : 10;
        // The two layouts differ in every value set below, but carry only the row's id, so that id
        // alone selects which mismatch is expected.
        slsLAYOUT_QUALIFIER a = Layout(0, t.stage), b = Layout(0, t.stage);
        a.tessPrimitiveMode = 0, b.tessPrimitiveMode = 1;
        a.tessVertexSpacing = 0, b.tessVertexSpacing = 2;
        a.tessOrdering = 0, b.tessOrdering = 1;
        a.vertices = 3, b.vertices = 4;
        ASSERT_EQ(sloCOMPILER_SetDefaultLayout(c.get(), &a, storage), 0) << t.message;
        ASSERT_EQ(sloCOMPILER_SetDefaultLayout(c.get(), &a, storage), 0)
            << t.message; // the same again agrees
        EXPECT_EQ(sloCOMPILER_SetDefaultLayout(c.get(), &b, storage), slvSTATUS_COMPILE_ERROR)
            << t.message;
        EXPECT_NE(c.Log().find(t.message), std::string::npos) << c.Log();
    }
}

TEST(DefaultLayouts, UniformStatementsKeepEarlierGroups) {
    Compiler c;
    ASSERT_TRUE(c.ok());
    slsLAYOUT_QUALIFIER a = Layout(slmLAYOUT_STD140 | slmLAYOUT_ROW_MAJOR);
    slsLAYOUT_QUALIFIER b = Layout(slmLAYOUT_SHARED);
    ASSERT_EQ(sloCOMPILER_SetDefaultLayout(c.get(), &a, 2), 0);
    ASSERT_EQ(sloCOMPILER_SetDefaultLayout(c.get(), &b, 2), 0);
    // Both std140 and shared choose the block packing, so the later one wins; row_major belongs to
    // the matrix-order group, which the second statement did not name, and survives.
    EXPECT_EQ(static_cast<uint32_t>(c->defaultUniformLayout.ids),
              slmLAYOUT_SHARED | slmLAYOUT_ROW_MAJOR);
    // An unsupported storage class gives -17 from the setter and getter, but a compile error from
    // the update call.
    EXPECT_EQ(sloCOMPILER_SetDefaultLayout(c.get(), &a, 3), -17);
    slsLAYOUT_QUALIFIER out;
    EXPECT_EQ(sloCOMPILER_GetDefaultLayout(c.get(), &out, 18), -17);
    EXPECT_EQ(sloCOMPILER_UpdateDefaultLayout(c.get(), &a, 22), slvSTATUS_COMPILE_ERROR);
}

TEST(DefaultLayouts, InterfaceMerge) {
    Compiler c;
    ASSERT_TRUE(c.ok());
    slsLAYOUT_QUALIFIER from =
        Layout(slmLAYOUT_STD430 | slmLAYOUT_COLUMN_MAJOR | slmLAYOUT_BINDING);
    from.binding = 5;
    slsLAYOUT_QUALIFIER member = Layout(0), atomic = Layout(0), plain = Layout(slmLAYOUT_BINDING);
    plain.binding = 1;
    sloCOMPILER_MergeInterFaceLayoutId(c.get(), &from, false, true, &member);
    // An empty target takes over the ids and the binding value together.
    EXPECT_EQ(static_cast<uint32_t>(member.ids), static_cast<uint32_t>(from.ids));
    EXPECT_EQ(member.binding, 5);
    sloCOMPILER_MergeInterFaceLayoutId(c.get(), &from, true, false, &atomic);
    EXPECT_EQ(static_cast<uint32_t>(atomic.ids), 0u);
    sloCOMPILER_MergeInterFaceLayoutId(c.get(), &from, false, false, &plain);
    // The target declared binding 1 itself, so the interface's 5 must not overwrite it.
    EXPECT_EQ(plain.binding, 1);
}

} // namespace
