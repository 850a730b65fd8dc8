// Back-end data-type helpers against hand-written rows: each row is a type
// code with its family, component count, registers and columns/rows as the
// type's name says (FLOAT_CxR: C columns of R components).
#include <gtest/gtest.h>

#include "qx_glsl_gen_types.h"

namespace {

// Order matters: TypeCodeTable treats each value up to and including kDouble as numeric, so a new
// arithmetic family belongs before kSampler and an opaque one after kDouble.
enum Class { kFloat, kBool, kInt, kUint, kHalf, kDouble, kSampler, kImage, kAtomic };

// One hand-written expectation. kTypes fills it by position, so reordering the fields silently
// shifts the numbers in each row. For a matrix, components equals registers times rows: FLOAT_2X3
// is 6, 2, 3.
struct TypeRow {
    uint32_t code;
    // Selects which family predicates must hold and, through scalarOf, which scalar type is
    // expected.
    Class cls;
    uint32_t components; // of one element
    uint32_t registers;  // columns of a matrix, else 1
    uint32_t rows;       // components per column of a matrix (0: not a matrix)
    // Format expected from slConvDataTypeToFormat. For samplers it varies with the kind, so an
    // ISAMPLER row has qxSL_INTEGER, while both image rows have qxSL_UINT32, even the IIMAGE one.
    uint32_t format;
};

// Component counts of opaque types can't be worked out from the class: the 2D sampler and image
// have 4, but the cubemap array ones have 1.
const TypeRow kTypes[] = {
    {qxSHADER_FLOAT_X1, kFloat, 1, 1, 0, qxSL_FLOAT},
    {qxSHADER_FLOAT_X3, kFloat, 3, 1, 0, qxSL_FLOAT},
    {qxSHADER_FLOAT_X4, kFloat, 4, 1, 0, qxSL_FLOAT},
    {qxSHADER_FLOAT_2X2, kFloat, 4, 2, 2, qxSL_FLOAT},
    {qxSHADER_FLOAT_3X3, kFloat, 9, 3, 3, qxSL_FLOAT},
    {qxSHADER_FLOAT_2X3, kFloat, 6, 2, 3, qxSL_FLOAT},
    {qxSHADER_FLOAT_3X2, kFloat, 6, 3, 2, qxSL_FLOAT},
    {qxSHADER_FLOAT_4X3, kFloat, 12, 4, 3, qxSL_FLOAT},
    {qxSHADER_FLOAT_2X4, kFloat, 8, 2, 4, qxSL_FLOAT},
    {qxSHADER_BOOLEAN_X1, kBool, 1, 1, 0, qxSL_BOOLEAN},
    {qxSHADER_BOOLEAN_X4, kBool, 4, 1, 0, qxSL_BOOLEAN},
    {qxSHADER_INTEGER_X2, kInt, 2, 1, 0, qxSL_INTEGER},
    {qxSHADER_UINT_X1, kUint, 1, 1, 0, qxSL_UINT32},
    {qxSHADER_UINT_X3, kUint, 3, 1, 0, qxSL_UINT32},
    {qxSHADER_FLOAT16_X2, kHalf, 2, 1, 0, qxSL_FLOAT16},
    {qxSHADER_FLOAT16_3X4, kHalf, 12, 3, 4, qxSL_FLOAT16},
    {qxSHADER_FLOAT16_4X2, kHalf, 8, 4, 2, qxSL_FLOAT16},
    {qxSHADER_FLOAT64_X4, kDouble, 4, 1, 0, qxSL_FLOAT64},
    {qxSHADER_FLOAT64_4X4, kDouble, 16, 4, 4, qxSL_FLOAT64},
    {qxSHADER_FLOAT64_3X2, kDouble, 6, 3, 2, qxSL_FLOAT64},
    {qxSHADER_SAMPLER_2D, kSampler, 4, 1, 0, qxSL_FLOAT},
    {qxSHADER_ISAMPLER_2D_ARRAY, kSampler, 4, 1, 0, qxSL_INTEGER},
    {qxSHADER_USAMPLER_BUFFER, kSampler, 4, 1, 0, qxSL_UINT32},
    {qxSHADER_SAMPLER_CUBEMAP_ARRAY, kSampler, 1, 1, 0, qxSL_FLOAT},
    {qxSHADER_IMAGE_2D, kImage, 4, 1, 0, qxSL_UINT32},
    {qxSHADER_IIMAGE_CUBEMAP_ARRAY, kImage, 1, 1, 0, qxSL_UINT32},
    {qxSHADER_ATOMIC_UINT, kAtomic, 1, 1, 0, qxSL_UINT32},
};

// Gives the expected one-component type of a family. The default is meant for kFloat but also
// catches kSampler and kImage, so call it only for numeric or atomic rows, as TypeCodeTable does.
uint32_t scalarOf(Class c) {
    switch (c) {
    case kBool:
        return qxSHADER_BOOLEAN_X1;
    case kInt:
        return qxSHADER_INTEGER_X1;
    case kUint:
        return qxSHADER_UINT_X1;
    case kHalf:
        return qxSHADER_FLOAT16_X1;
    case kDouble:
        return qxSHADER_FLOAT64_X1;
    case kAtomic:
        return qxSHADER_ATOMIC_UINT;
    default:
        return qxSHADER_FLOAT_X1;
    }
}

TEST(GenTypes, TypeCodeTable) {
    for (const TypeRow &r : kTypes) {
        // The EXPECT checks carry on after a failure, and they are the same for each row, so the
        // trace is what tells which type failed.
        SCOPED_TRACE(qxGetDataTypeName(r.code));
        const bool isMatrix = r.rows != 0;
        // Relies on the order of Class.
        const bool numeric = r.cls <= kDouble;
        EXPECT_EQ(qxGetDataTypeComponentCount(r.code), r.components);
        EXPECT_EQ(qxGetDataTypeSize(r.code), r.registers);
        // The predicates are compared with a bool by equality, so an integer result must be
        // exactly 0 or 1, not just nonzero.
        EXPECT_EQ(qxIsMatrixDataType(r.code), isMatrix);
        EXPECT_EQ(qxIsSamplerDataType(r.code), r.cls == kSampler);
        EXPECT_EQ(qxIsImageDataType(r.code), r.cls == kImage);
        EXPECT_EQ(qxIsAtomicDataType(r.code), r.cls == kAtomic);
        // An atomic counter counts as a scalar although it is not in the numeric range of Class.
        EXPECT_EQ(qxIsScalarDataType(r.code),
                  (numeric && !isMatrix && r.components == 1) || r.cls == kAtomic);
        EXPECT_EQ(qxIsVectorDataType(r.code), numeric && !isMatrix && r.components > 1);
        EXPECT_EQ(qxIsFloatDataType(r.code), r.cls == kFloat || r.cls == kHalf || r.cls == kDouble);
        EXPECT_EQ(qxIsDoubleDataType(r.code), r.cls == kDouble);
        // Booleans and atomic counters count as integers here, and as unsigned ones in the next
        // check.
        EXPECT_EQ(qxIsIntegerDataType(r.code),
                  r.cls == kBool || r.cls == kInt || r.cls == kUint || r.cls == kAtomic);
        EXPECT_EQ(qxIsUnsignedIntegerDataType(r.code),
                  r.cls == kBool || r.cls == kUint || r.cls == kAtomic);
        // The first argument is null, so the format has to follow from the type code alone.
        EXPECT_EQ(slConvDataTypeToFormat(nullptr, r.code), r.format);
        // Samplers and images are left out because scalarOf has no scalar for them.
        if (numeric || r.cls == kAtomic) {
            EXPECT_EQ(qxGetComponentDataType(r.code), scalarOf(r.cls));
        }
        if (isMatrix) {
            EXPECT_EQ(qxGetMatrixDataTypeColumnCount(r.code), r.registers);
            EXPECT_EQ(qxGetMatrixDataTypeRowCount(r.code), r.rows);
            // Symmetrical means as many columns as rows: true for 3X3, false for 2X3 and 3X2.
            EXPECT_EQ(qxIsSymmetricalMatrixDataType(r.code), r.registers == r.rows);
            // The column is the family's vector of rows components.
            const uint32_t column = qxGetMatrixColumnDataType(r.code);
            EXPECT_EQ(qxGetComponentDataType(column), scalarOf(r.cls));
            EXPECT_EQ(qxGetDataTypeComponentCount(column), r.rows);
            // The enable mask covers one column, not the whole matrix: FLOAT_4X3 has 3 rows, so (1
            // << 3) - 1 = 7, whatever its 4 columns.
            EXPECT_EQ(qxGetDefaultEnable(r.code), (1u << r.rows) - 1);
        } else if (numeric) {
            EXPECT_EQ(qxGetDefaultEnable(r.code), (1u << r.components) - 1);
            EXPECT_EQ(qxGetVectorDataTypeComponentCount(r.code), r.components);
            // Widening the scalar gives back the vector.
            EXPECT_EQ(qxConvScalarToVectorDataType(scalarOf(r.cls), r.components), r.code);
        }
    }
}

// Pins results for inputs a helper doesn't really apply to, next to ordinary ones. The fallback
// differs by helper: some return the input unchanged, others a float type or a fixed count.
TEST(GenTypes, VectorFamiliesAndFallbacks) {
    EXPECT_EQ(qxGetVectorSliceDataType(qxSHADER_INTEGER_X4, 2), (uint32_t)qxSHADER_INTEGER_X2);
    EXPECT_EQ(qxGetVectorSliceDataType(qxSHADER_UINT_X3, 1), (uint32_t)qxSHADER_UINT_X1);
    // A matrix is not sliced; it comes back as it was.
    EXPECT_EQ(qxGetVectorSliceDataType(qxSHADER_FLOAT_3X3, 2), (uint32_t)qxSHADER_FLOAT_3X3);
    // A count of 9 is held to the widest vector, four components.
    EXPECT_EQ(qxConvScalarToVectorDataType(qxSHADER_BOOLEAN_X1, 9), (uint32_t)qxSHADER_BOOLEAN_X4);
    // The source must be a scalar; a vector source gives FLOAT_X4 even though two integer
    // components were asked for.
    EXPECT_EQ(qxConvScalarToVectorDataType(qxSHADER_INTEGER_X2, 2), (uint32_t)qxSHADER_FLOAT_X4);
    // The component count comes from the first argument and the family from the second; a matrix,
    // as in the next check, stays unchanged.
    EXPECT_EQ(qxChangeElementDataType(qxSHADER_FLOAT_X3, qxSHADER_INTEGER_X1),
              (uint32_t)qxSHADER_INTEGER_X3);
    EXPECT_EQ(qxChangeElementDataType(qxSHADER_FLOAT_2X2, qxSHADER_INTEGER_X1),
              (uint32_t)qxSHADER_FLOAT_2X2);
    EXPECT_EQ(qxGetVectorComponentSelectionDataType(qxSHADER_UINT_X4, 3),
              (uint32_t)qxSHADER_UINT_X3);
    // A scalar source loses its family and gives FLOAT_X1, not a UINT type.
    EXPECT_EQ(qxGetVectorComponentSelectionDataType(qxSHADER_UINT_X1, 3),
              (uint32_t)qxSHADER_FLOAT_X1);
    // An integer scalar gives FLOAT_X1, while an integer vector keeps its family.
    // qxGetComponentDataType differs: the table expects UINT_X1 from UINT_X1.
    EXPECT_EQ(qxGetVectorComponentDataType(qxSHADER_INTEGER_X1), (uint32_t)qxSHADER_FLOAT_X1);
    EXPECT_EQ(qxGetVectorComponentDataType(qxSHADER_INTEGER_X3), (uint32_t)qxSHADER_INTEGER_X1);
    EXPECT_EQ(qxGetMatrixColumnDataType(qxSHADER_INTEGER_X3), (uint32_t)qxSHADER_FLOAT_X4);
    // On non-matrix types, FLOAT_X2 has 2 rows and FLOAT_X3 has 1 column, but FLOAT_X1 gets 4
    // columns and INTEGER_X2 gets 4 rows. qxGetDataTypeSize still reports 1 register for FLOAT_X1,
    // so the two counts are not interchangeable.
    EXPECT_EQ(qxGetMatrixDataTypeRowCount(qxSHADER_FLOAT_X2), 2u);
    EXPECT_EQ(qxGetMatrixDataTypeColumnCount(qxSHADER_FLOAT_X3), 1u);
    EXPECT_EQ(qxGetMatrixDataTypeColumnCount(qxSHADER_FLOAT_X1), 4u);
    EXPECT_EQ(qxGetDataTypeSize(qxSHADER_FLOAT_X1), 1u);
    EXPECT_EQ(qxGetMatrixDataTypeRowCount(qxSHADER_INTEGER_X2), 4u);
    // Code 300 has a component count of 1 but the full enable 15, so here the mask doesn't follow
    // from the count.
    EXPECT_EQ(qxGetDataTypeComponentCount(300), 1u);
    EXPECT_EQ(qxGetDefaultEnable(300), 15u);
    EXPECT_EQ(qxIsSamplerArrayDataType(qxSHADER_SAMPLER_2D_ARRAY), 1);
    // The cubemap array sampler is not reported as an array, unlike the 2D one.
    EXPECT_EQ(qxIsSamplerArrayDataType(qxSHADER_SAMPLER_CUBEMAP_ARRAY), 0);
    EXPECT_EQ(qxIsImageArrayDataType(qxSHADER_UIMAGE_2D_ARRAY), 1);
    EXPECT_EQ(GetHigherPrecison(1, 3), 3u);
    EXPECT_STREQ(qxGetDataTypeName(qxSHADER_FLOAT_X4), "qxSHADER_FLOAT_X4");
    EXPECT_STREQ(qxGetDataTypeName(19), "Invalid");
    EXPECT_STREQ(GetOpcodeName(qxSL_MUL), "qxSL_MUL");
    EXPECT_STREQ(GetOpcodeName(174), "invalid opcode");
}

TEST(GenTypes, EnablesAndSwizzles) {
    // The index counts set bits from the lowest, not channels: 0xA is binary 1010, so index 0
    // gives 0x2, index 1 gives 0x8 and index 2, past the last set bit, gives 0.
    EXPECT_EQ(qxGetVectorComponentEnable(0xA, 0), 0x2u); // y of .yw
    EXPECT_EQ(qxGetVectorComponentEnable(0xA, 1), 0x8u);
    EXPECT_EQ(qxGetVectorComponentEnable(0xA, 2), 0u);
    // A swizzle packs four 2-bit fields, the first in the lowest bits, and missing components
    // repeat the last one: 0x54 reads x, y, y, y and 0xA4 reads x, y, z, z.
    EXPECT_EQ(qxGetDefaultSwizzle(qxSHADER_FLOAT_X1), 0x00u);
    EXPECT_EQ(qxGetDefaultSwizzle(qxSHADER_INTEGER_X2), 0x54u);
    EXPECT_EQ(qxGetDefaultSwizzle(qxSHADER_FLOAT16_X3), 0xA4u);
    EXPECT_EQ(qxGetDefaultSwizzle(qxSHADER_FLOAT_4X4), 0xE4u);
    // .wzyx: field 1 is z (2) -> zzzz.
    EXPECT_EQ(qxGetVectorComponentSwizzle(0x1B, 1), 0xAAu);
    // Fields run from 0 to 3, so index 4 gives 0.
    EXPECT_EQ(qxGetVectorComponentSwizzle(0x1B, 4), 0u);
    // For a matrix the selection covers one column: 3 components for FLOAT_4X3, not 12.
    const slsCOMPONENT_SELECTION s = slGetDefaultComponentSelection(qxSHADER_FLOAT_4X3);
    EXPECT_EQ(s.components, 3);
    EXPECT_EQ(slGetDefaultComponentSelection(qxSHADER_SAMPLER_2D).components, 4);
    EXPECT_EQ(slGetDefaultComponentSelection(qxSHADER_UINT_X1).components, 1);
}

TEST(GenTypes, OpcodesAndConditions) {
    // Name and back-end opcode are separate mappings, and either can lack an entry: CONV has no
    // name yet converts to qxSL_CONV, while DIV has a name yet converts to qxSL_NOP.
    struct {
        uint32_t opcode;
        const char *name;
        uint32_t backEnd;
    } const rows[] = {
        {slvOPCODE_ASSIGN, "assign", qxSL_MOV},
        {slvOPCODE_CONV, "Invalid", qxSL_CONV},
        {slvOPCODE_MUL, "mul", qxSL_MUL},
        {slvOPCODE_DIV, "div", qxSL_NOP},
        {slvOPCODE_IDIV, "div", qxSL_NOP},
        {25, "float_to_uint", qxSL_F2I},
        {37, "inverse", qxSL_RCP},
        {64, "inverse_sqrt", qxSL_RSQ},
        {77, "normalize", qxSL_NOP},
        {slvOPCODE_CALL, "call", qxSL_CALL},
        {116, "GET_SAMPLER_HW_LBS", qxSL_GET_SAMPLER_HW_LBS},
        {134, "StartParam", qxSL_START_PARAM},
        {135, "Invalid", qxSL_NOP},
        {0, "Invalid", qxSL_NOP},
    };
    for (const auto &r : rows) {
        // The opcode is printed on failure because names repeat, as "div" and "Invalid" do.
        EXPECT_STREQ(slGetOpcodeName(r.opcode), r.name) << r.opcode;
        EXPECT_EQ(slConvOpcode(r.opcode), r.backEnd) << r.opcode;
    }
    // Negation is an involution on the ordered comparisons and zero tests.
    for (uint32_t c = slvCONDITION_LESS_THAN; c <= slvCONDITION_NOT_ZERO; ++c)
        EXPECT_EQ(slGetNotCondition(slGetNotCondition(c)), c) << c;
    // Inputs 1, 0 and slvCONDITION_AND all negate to 2, so negating twice can't bring back each of
    // them.
    EXPECT_EQ(slGetNotCondition(1), 2u);
    EXPECT_EQ(slGetNotCondition(0), 2u);
    EXPECT_EQ(slGetNotCondition(slvCONDITION_AND), 2u);
    EXPECT_STREQ(slGetConditionName(slvCONDITION_GREATER_THAN_EQUAL), "greater_than_equal");
    EXPECT_STREQ(slGetConditionName(12), "Invalid");
    EXPECT_EQ(slConvCondition(slvCONDITION_LESS_THAN), (uint32_t)qxSL_LESS);
    // Condition 0 converts to qxSL_EQUAL instead of being reported as an error.
    EXPECT_EQ(slConvCondition(0), (uint32_t)qxSL_EQUAL);
}

} // namespace
