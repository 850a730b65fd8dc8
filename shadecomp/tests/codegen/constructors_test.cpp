// The operand slices of the constructors' component walk: runs of
// components taken from scalars, vectors and matrices (column after column),
// and the l-operand slice that writes part of a vector.
#include <gtest/gtest.h>

#include <cstring>

#include "qx_glsl_constructors.h"
#include "qx_glsl_gen_types.h"

namespace {

// Builds a register operand by hand. The type is set on the operand and on the register, since a
// slice can change the first and leave the second. The default selection for the type covers the
// starting components, and the index 7 is read by no check here.
slsROPERAND Register(uint32_t type) {
    slsROPERAND r;
    std::memset(&r, 0, sizeof r);
    r.dataType = type;
    r.isReg = 1;
    r.u.reg.dataType = type;
    r.u.reg.regIndex = 7;
    r.u.reg.componentSelection = slGetDefaultComponentSelection(type);
    return r;
}

// A constant whose value i is i (matrices column-major).
slsROPERAND Counting(uint32_t type) {
    // Because each value equals its own position, a constant slice shows where it was cut: one
    // starting at component 3 has to begin with the value 3. A 3x3 matrix holds 0 to 8, so column
    // 1 is 3, 4, 5.
    slsROPERAND r;
    std::memset(&r, 0, sizeof r);
    r.dataType = r.u.constant.dataType = type;
    r.u.constant.valueCount = qxGetDataTypeComponentCount(type);
    for (uint32_t i = 0; i < r.u.constant.valueCount; ++i)
        r.u.constant.values[i] = i;
    return r;
}

// One call of _GetROperandSlice with its expected result. Which of the last four fields are
// checked depends on the operand kind and on size, so a case leaves the others at -1 or zero.
struct SliceCase {
    const char *name;
    slsROPERAND source;
    // start is the component offset into source, counted column after column for a matrix;
    // remaining is how many components are still wanted, which may be more than source has left.
    uint8_t start, remaining;
    bool taken;
    uint8_t size;        // components taken
    uint32_t sliceType;  // data type of the slice
    int32_t column;      // register matrices: the column index (-1 none)
    int32_t component;   // one component through a constant vector index (-1 none)
    uint8_t selected[4]; // register vectors of 2+ components: the selection
    uint32_t values[4];  // constants: the values of the slice
};

// The size, type and index fields are placeholders: the test leaves a case that takes nothing
// before it reads them.
SliceCase NotTaken(const char *name, const slsROPERAND &source, uint8_t start, uint8_t remaining) {
    return SliceCase{name, source, start, remaining, false, 0, 0, -1, -1, {}, {}};
}

// values fills both selected and values, as the test reads the first only for register slices and
// the second only for constant ones. An empty list gives zeros, for cases checked by their indices
// alone.
SliceCase Taken(const char *name, const slsROPERAND &source, uint8_t start, uint8_t remaining,
                uint8_t size, uint32_t sliceType, int32_t column, int32_t component,
                const uint32_t (&values)[4]) {
    SliceCase k{name, source, start, remaining, true, size, sliceType, column, component, {}, {}};
    for (int i = 0; i < 4; ++i) {
        k.selected[i] = (uint8_t)values[i];
        k.values[i] = values[i];
    }
    return k;
}

// A slice never crosses a column: from component 7 of a constant 3x3 matrix with 4 wanted, only 7
// and 8 are taken. A register matrix entered inside a column gives a single component: start 4 of
// a 3x3 is column 1, component 1, and size is 1 although component 5 is wanted too.
TEST(ConstructorSlices, RunsOfComponentsFromEachKindOfOperand) {
    // values: the selection of a register run, or the values of a constant one
    const SliceCase cases[] = {
        Taken("scalar whole", Register(qxSHADER_FLOAT_X1), 0, 3, 1, qxSHADER_FLOAT_X1, -1, -1, {}),
        NotTaken("scalar used up", Register(qxSHADER_FLOAT_X1), 1, 3),
        NotTaken("nothing remaining", Register(qxSHADER_FLOAT_X4), 0, 0),
        Taken("vector middle run", Register(qxSHADER_FLOAT_X4), 1, 2, 2, qxSHADER_FLOAT_X2, -1, -1,
              {1, 2}),
        Taken("vector last component", Register(qxSHADER_FLOAT_X3), 2, 3, 1, qxSHADER_FLOAT_X1, -1,
              2, {}),
        NotTaken("vector used up", Register(qxSHADER_FLOAT_X4), 4, 1),
        Taken("constant vector tail", Counting(qxSHADER_FLOAT_X4), 1, 4, 3, qxSHADER_FLOAT_X3, -1,
              -1, {1, 2, 3}),
        Taken("constant matrix column 1", Counting(qxSHADER_FLOAT_3X3), 3, 4, 3, qxSHADER_FLOAT_X3,
              -1, -1, {3, 4, 5}),
        Taken("constant matrix inside column 2", Counting(qxSHADER_FLOAT_3X3), 7, 4, 2,
              qxSHADER_FLOAT_X2, -1, -1, {7, 8}),
        Taken("register matrix column 1", Register(qxSHADER_FLOAT_2X2), 2, 3, 2, qxSHADER_FLOAT_X2,
              1, -1, {0, 1}),
        Taken("register matrix inside a column", Register(qxSHADER_FLOAT_3X3), 4, 3, 1,
              qxSHADER_FLOAT_X1, 1, 1, {}),
        NotTaken("register matrix used up", Register(qxSHADER_FLOAT_3X3), 9, 1),
    };
    for (const SliceCase &k : cases) {
        SCOPED_TRACE(k.name);
        // The call updates start and remaining in place, so it gets copies and k keeps the values
        // to compare with.
        uint8_t start = k.start, remaining = k.remaining, size = 0;
        slsROPERAND out;
        std::memset(&out, 0, sizeof out);
        const bool taken = _GetROperandSlice(&k.source, &start, &remaining, &out, &size) != 0;
        // A mismatch ends the whole test, not just this case, since the checks below depend on
        // which way the call went.
        ASSERT_EQ(taken, k.taken);
        // A call that takes nothing has to leave both counters as they were.
        if (!taken) {
            EXPECT_EQ(start, k.start);
            EXPECT_EQ(remaining, k.remaining);
            continue;
        }
        EXPECT_EQ(size, k.size);
        // Start moves on by what was taken and remaining shrinks by it: 7 and 4 with size 2 become
        // 9 and 2.
        EXPECT_EQ(start, k.start + k.size);
        EXPECT_EQ(remaining, k.remaining - k.size);
        EXPECT_EQ(out.dataType, k.sliceType);
        if (k.component >= 0) {
            EXPECT_EQ(out.vectorIndex.mode, (uint32_t)slvINDEX_CONSTANT);
            EXPECT_EQ(out.vectorIndex.value, (uint32_t)k.component);
        } else {
            EXPECT_EQ(out.vectorIndex.mode, (uint32_t)slvINDEX_NONE);
        }
        // With column -1 the matrix index is left unchecked, unlike the vector index above, which
        // then has to be none.
        if (k.column >= 0) {
            EXPECT_EQ(out.matrixIndex.mode, (uint32_t)slvINDEX_CONSTANT);
            EXPECT_EQ(out.matrixIndex.value, (uint32_t)k.column);
        }
        // A one-component register slice is judged by its type and vector index, not by its
        // selection.
        if (out.isReg && k.size > 1) {
            const slsCOMPONENT_SELECTION &sel = out.u.reg.componentSelection;
            const uint8_t got[4] = {sel.x, sel.y, sel.z, sel.w};
            EXPECT_EQ(sel.components, k.size);
            for (uint32_t i = 0; i < k.size; ++i)
                EXPECT_EQ(got[i], k.selected[i]) << i;
        }
        if (!out.isReg && k.component < 0) {
            // Stops the test on a wrong count, before the loop reads that many values.
            ASSERT_EQ(out.u.constant.valueCount, k.size);
            for (uint32_t i = 0; i < k.size; ++i)
                EXPECT_EQ(out.u.constant.values[i], k.values[i]) << i;
        }
    }
}

// Narrowing changes the operand's type and selection while the register keeps its full vec4 type.
// A single component is picked by a constant vector index instead, so those cases give no
// selection.
TEST(ConstructorSlices, LOperandSliceNarrowsTheWriteSelection) {
    slsLOPERAND whole;
    std::memset(&whole, 0, sizeof whole);
    whole.dataType = whole.reg.dataType = qxSHADER_FLOAT_X4;
    whole.reg.componentSelection = ComponentSelection_XYZW;
    struct Case {
        uint8_t first, count;
        uint32_t type;
        int32_t component; // one component: its constant vector index
        uint8_t selected[4];
    } const cases[] = {
        {0, 4, qxSHADER_FLOAT_X4, -1, {0, 1, 2, 3}},
        {1, 3, qxSHADER_FLOAT_X3, -1, {1, 2, 3}},
        {2, 2, qxSHADER_FLOAT_X2, -1, {2, 3}},
        {3, 1, qxSHADER_FLOAT_X1, 3, {}},
        {0, 1, qxSHADER_FLOAT_X1, 0, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "first " << (int)k.first << " count " << (int)k.count);
        // Not cleared first, so what is checked below has to be set by the call.
        slsLOPERAND out;
        slGetVectorLOperandSlice(&whole, k.first, k.count, &out);
        EXPECT_EQ(out.dataType, k.type);
        EXPECT_EQ(out.reg.dataType, (uint32_t)qxSHADER_FLOAT_X4);
        if (k.component >= 0) {
            EXPECT_EQ(out.vectorIndex.mode, (uint32_t)slvINDEX_CONSTANT);
            EXPECT_EQ(out.vectorIndex.value, (uint32_t)k.component);
            continue;
        }
        const slsCOMPONENT_SELECTION &sel = out.reg.componentSelection;
        const uint8_t got[4] = {sel.x, sel.y, sel.z, sel.w};
        EXPECT_EQ(sel.components, k.count);
        // Entries past the count have to be 0: first 1, count 3 gives 1, 2, 3, 0.
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(got[i], i < k.count ? k.selected[i] : 0) << i;
    }
}

} // namespace
