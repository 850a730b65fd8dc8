// Data types: construction from every type token, arrays of arrays, element
// types, comparison, component and register counts, dumps.
#include <gtest/gtest.h>

#include "core_fixture.h"

namespace {

// Expected fields for one numeric keyword. A vectorSize of 0 means a scalar and a matrixSize of 0
// means no matrix. The size counts components, not bytes, so a dvec3 has 3 just like a vec3, and a
// mat2x3 has 2 columns times 3 rows, 6.
struct NumericRow {
    uint32_t token;
    uint8_t kind;
    uint8_t vectorSize;
    uint8_t matrixSize;
    uint32_t backEnd;
    uint32_t size;
};

// Every scalar, vector and matrix keyword: matNxM has N columns
// (matrixSize) and M rows (vectorSize).
const NumericRow kNumericRows[] = {
    {T_BOOL, slvTYPE_BOOL, 0, 0, qxSHADER_BOOLEAN_X1, 1},
    {T_BVEC2, slvTYPE_BOOL, 2, 0, qxSHADER_BOOLEAN_X2, 2},
    {T_BVEC3, slvTYPE_BOOL, 3, 0, qxSHADER_BOOLEAN_X3, 3},
    {T_BVEC4, slvTYPE_BOOL, 4, 0, qxSHADER_BOOLEAN_X4, 4},
    {T_INT, slvTYPE_INT, 0, 0, qxSHADER_INTEGER_X1, 1},
    {T_IVEC2, slvTYPE_INT, 2, 0, qxSHADER_INTEGER_X2, 2},
    {T_IVEC3, slvTYPE_INT, 3, 0, qxSHADER_INTEGER_X3, 3},
    {T_IVEC4, slvTYPE_INT, 4, 0, qxSHADER_INTEGER_X4, 4},
    {T_UINT, slvTYPE_UINT, 0, 0, qxSHADER_UINT_X1, 1},
    {T_UVEC2, slvTYPE_UINT, 2, 0, qxSHADER_UINT_X2, 2},
    {T_UVEC3, slvTYPE_UINT, 3, 0, qxSHADER_UINT_X3, 3},
    {T_UVEC4, slvTYPE_UINT, 4, 0, qxSHADER_UINT_X4, 4},
    {T_FLOAT, slvTYPE_FLOAT, 0, 0, qxSHADER_FLOAT_X1, 1},
    {T_VEC2, slvTYPE_FLOAT, 2, 0, qxSHADER_FLOAT_X2, 2},
    {T_VEC3, slvTYPE_FLOAT, 3, 0, qxSHADER_FLOAT_X3, 3},
    {T_VEC4, slvTYPE_FLOAT, 4, 0, qxSHADER_FLOAT_X4, 4},
    {T_DOUBLE, slvTYPE_DOUBLE, 0, 0, qxSHADER_FLOAT64_X1, 1},
    {T_DVEC2, slvTYPE_DOUBLE, 2, 0, qxSHADER_FLOAT64_X2, 2},
    {T_DVEC3, slvTYPE_DOUBLE, 3, 0, qxSHADER_FLOAT64_X3, 3},
    {T_DVEC4, slvTYPE_DOUBLE, 4, 0, qxSHADER_FLOAT64_X4, 4},
    {T_HALF, slvTYPE_HALF, 0, 0, qxSHADER_FLOAT16_X1, 1},
    {T_HVEC2, slvTYPE_HALF, 2, 0, qxSHADER_FLOAT16_X2, 2},
    {T_HVEC3, slvTYPE_HALF, 3, 0, qxSHADER_FLOAT16_X3, 3},
    {T_HVEC4, slvTYPE_HALF, 4, 0, qxSHADER_FLOAT16_X4, 4},
    {T_MAT2, slvTYPE_FLOAT, 2, 2, qxSHADER_FLOAT_2X2, 4},
    {T_MAT3, slvTYPE_FLOAT, 3, 3, qxSHADER_FLOAT_3X3, 9},
    {T_MAT4, slvTYPE_FLOAT, 4, 4, qxSHADER_FLOAT_4X4, 16},
    {T_MAT2X3, slvTYPE_FLOAT, 3, 2, qxSHADER_FLOAT_2X3, 6},
    {T_MAT2X4, slvTYPE_FLOAT, 4, 2, qxSHADER_FLOAT_2X4, 8},
    {T_MAT3X2, slvTYPE_FLOAT, 2, 3, qxSHADER_FLOAT_3X2, 6},
    {T_MAT3X4, slvTYPE_FLOAT, 4, 3, qxSHADER_FLOAT_3X4, 12},
    {T_MAT4X2, slvTYPE_FLOAT, 2, 4, qxSHADER_FLOAT_4X2, 8},
    {T_MAT4X3, slvTYPE_FLOAT, 3, 4, qxSHADER_FLOAT_4X3, 12},
    {T_HMAT2, slvTYPE_HALF, 2, 2, qxSHADER_FLOAT16_2X2, 4},
    {T_HMAT3, slvTYPE_HALF, 3, 3, qxSHADER_FLOAT16_3X3, 9},
    {T_HMAT4, slvTYPE_HALF, 4, 4, qxSHADER_FLOAT16_4X4, 16},
    {T_HMAT2X3, slvTYPE_HALF, 3, 2, qxSHADER_FLOAT16_2X3, 6},
    {T_HMAT2X4, slvTYPE_HALF, 4, 2, qxSHADER_FLOAT16_2X4, 8},
    {T_HMAT3X2, slvTYPE_HALF, 2, 3, qxSHADER_FLOAT16_3X2, 6},
    {T_HMAT3X4, slvTYPE_HALF, 4, 3, qxSHADER_FLOAT16_3X4, 12},
    {T_HMAT4X2, slvTYPE_HALF, 2, 4, qxSHADER_FLOAT16_4X2, 8},
    {T_HMAT4X3, slvTYPE_HALF, 3, 4, qxSHADER_FLOAT16_4X3, 12},
    {T_DMAT2, slvTYPE_DOUBLE, 2, 2, qxSHADER_FLOAT64_2X2, 4},
    {T_DMAT3, slvTYPE_DOUBLE, 3, 3, qxSHADER_FLOAT64_3X3, 9},
    {T_DMAT4, slvTYPE_DOUBLE, 4, 4, qxSHADER_FLOAT64_4X4, 16},
    {T_DMAT2X3, slvTYPE_DOUBLE, 3, 2, qxSHADER_FLOAT64_2X3, 6},
    {T_DMAT2X4, slvTYPE_DOUBLE, 4, 2, qxSHADER_FLOAT64_2X4, 8},
    {T_DMAT3X2, slvTYPE_DOUBLE, 2, 3, qxSHADER_FLOAT64_3X2, 6},
    {T_DMAT3X4, slvTYPE_DOUBLE, 4, 3, qxSHADER_FLOAT64_3X4, 12},
    {T_DMAT4X2, slvTYPE_DOUBLE, 2, 4, qxSHADER_FLOAT64_4X2, 8},
    {T_DMAT4X3, slvTYPE_DOUBLE, 3, 4, qxSHADER_FLOAT64_4X3, 12},
};

// Builds a type from each token and compares the stored fields first, then the two values derived
// from them: the back-end code and the component count. A new numeric keyword needs a row in the
// table to be covered here.
TEST(DataTypeTokens, NumericTokensGiveKindSizesBackEndTypeAndComponentCount) {
    CoreCompiler c;
    for (const auto &row : kNumericRows) {
        // All rows fail on the same source lines, so the token is added to the message to tell
        // them apart.
        SCOPED_TRACE(row.token);
        slsDATA_TYPE *t = c.Type(row.token);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->type, row.token);
        EXPECT_EQ(t->elementType, row.kind);
        EXPECT_EQ(t->vectorSize, row.vectorSize);
        EXPECT_EQ(t->matrixSize, row.matrixSize);
        EXPECT_EQ(slsDATA_TYPE_ConvElementDataType(t), row.backEnd);
        EXPECT_EQ(slsDATA_TYPE_GetSize(t), row.size);
        // 0 means that the type is no array; an unsized array has -1 instead.
        EXPECT_EQ(t->arrayLength, 0);
        EXPECT_EQ(t->qualifier, slvSTORAGE_NONE);
    }
}

// The kind is written as a plain number, so a renumbered element kind fails here even if its
// enumerator is used consistently elsewhere. The dump name is compared byte for byte, including
// upper and lower case.
struct KindRow {
    uint32_t token;
    uint32_t kind;
    const char *dumpName;
    uint32_t backEnd;
};

// Every non-numeric element kind with the token that builds it.
const KindRow kKindRows[] = {
    {T_SAMPLER2D, 7, "sampler2D", qxSHADER_SAMPLER_2D},
    {T_SAMPLERCUBE, 8, "samplerCube", qxSHADER_SAMPLER_CUBIC},
    {T_STRUCT, 9, "struct", qxSHADER_FLOAT_X4},
    {T_SAMPLER3D, 10, "sampler3D", qxSHADER_SAMPLER_3D},
    {T_SAMPLER1DARRAY, 11, "sampler1DArray", qxSHADER_SAMPLER_1D_ARRAY},
    {T_SAMPLER2DARRAY, 12, "sampler2DArray", qxSHADER_SAMPLER_2D_ARRAY},
    {T_SAMPLERBUFFER, 13, "samplerBuffer", qxSHADER_SAMPLER_BUFFER},
    {T_SAMPLER1DARRAYSHADOW, 14, "sampler1DArrayShadow", qxSHADER_SAMPLER_1D_ARRAY_SHADOW},
    {T_SAMPLER2DARRAYSHADOW, 15, "sampler2DArrayShadow", qxSHADER_SAMPLER_2D_ARRAY_SHADOW},
    {T_SAMPLER2DSHADOW, 16, "sampler2DShadow", qxSHADER_SAMPLER_2D_SHADOW},
    {T_SAMPLERCUBESHADOW, 17, "samplerCubeShadow", qxSHADER_SAMPLER_CUBE_SHADOW},
    {T_SAMPLERCUBEARRAYSHADOW, 18, "samplerCubeArrayShadow", qxSHADER_SAMPLER_CUBEMAP_ARRAY_SHADOW},
    {T_SAMPLERCUBEARRAY, 19, "samplerCubeArray", qxSHADER_SAMPLER_CUBEMAP_ARRAY},
    {T_ISAMPLER2D, 20, "isampler2D", qxSHADER_ISAMPLER_2D},
    {T_ISAMPLERCUBE, 21, "isamplerCube", qxSHADER_ISAMPLER_CUBIC},
    {T_ISAMPLERCUBEARRAY, 22, "isamplerCubeArray", qxSHADER_ISAMPLER_CUBEMAP_ARRAY},
    {T_ISAMPLER3D, 23, "isampler3D", qxSHADER_ISAMPLER_3D},
    {T_ISAMPLER2DARRAY, 24, "isampler2DArray", qxSHADER_ISAMPLER_2D_ARRAY},
    {T_ISAMPLERBUFFER, 25, "isamplerBuffer", qxSHADER_ISAMPLER_BUFFER},
    {T_USAMPLER2D, 26, "usampler2D", qxSHADER_USAMPLER_2D},
    {T_USAMPLERCUBE, 27, "usamplerCube", qxSHADER_USAMPLER_CUBIC},
    {T_USAMPLERCUBEARRAY, 28, "usamplerCubeARRAY", qxSHADER_USAMPLER_CUBEMAP_ARRAY},
    {T_USAMPLER3D, 29, "usampler3D", qxSHADER_USAMPLER_3D},
    {T_USAMPLER2DARRAY, 30, "usampler2DArray", qxSHADER_USAMPLER_2D_ARRAY},
    {T_USAMPLERBUFFER, 31, "usamplerBuffer", qxSHADER_USAMPLER_BUFFER},
    {T_SAMPLER2DMS, 32, "sampler2DMS", qxSHADER_SAMPLER_2D_MS},
    {T_ISAMPLER2DMS, 33, "isampler2DMS", qxSHADER_ISAMPLER_2D_MS},
    {T_USAMPLER2DMS, 34, "usampler2DMS", qxSHADER_USAMPLER_2D_MS},
    {T_SAMPLER2DMSARRAY, 35, "sampler2DMSARRAY", qxSHADER_SAMPLER_2D_MS_ARRAY},
    {T_ISAMPLER2DMSARRAY, 36, "isampler2DMSARRAY", qxSHADER_ISAMPLER_2D_MS_ARRAY},
    {T_USAMPLER2DMSARRAY, 37, "usampler2DMSARRAY", qxSHADER_USAMPLER_2D_MS_ARRAY},
    {T_SAMPLER1D, 38, "sampler1D", qxSHADER_SAMPLER_1D},
    {T_ISAMPLER1D, 39, "isampler1D", qxSHADER_ISAMPLER_1D},
    {T_USAMPLER1D, 40, "usampler1D", qxSHADER_USAMPLER_1D},
    {T_SAMPLER1DSHADOW, 41, "sampler1DShadow", qxSHADER_SAMPLER_1D_SHADOW},
    {T_SAMPLER2DRECT, 42, "sampler2DRect", qxSHADER_SAMPLER_2D_RECT},
    {T_ISAMPLER2DRECT, 43, "isampler2DRect", qxSHADER_ISAMPLER_2D_RECT},
    {T_USAMPLER2DRECT, 44, "usampler2DRect", qxSHADER_USAMPLER_2D_RECT},
    {T_SAMPLER2DRECTSHADOW, 45, "sampler2DRectShadow", qxSHADER_SAMPLER_2D_RECT_SHADOW},
    {T_ISAMPLER1DARRAY, 46, "isampler1DArray", qxSHADER_ISAMPLER_1D_ARRAY},
    {T_USAMPLER1DARRAY, 47, "usampler1DArray", qxSHADER_USAMPLER_1D_ARRAY},
    {T_SAMPLEREXTERNALOES, 48, "samplerExternalOES", qxSHADER_SAMPLER_EXTERNAL_OES},
    {T_IMAGE2D, 49, "image2D", qxSHADER_IMAGE_2D},
    {T_IIMAGE2D, 50, "iimage2D", qxSHADER_IIMAGE_2D},
    {T_UIMAGE2D, 51, "uimage2D", qxSHADER_UIMAGE_2D},
    {T_IMAGEBUFFER, 52, "imageBuffer", qxSHADER_IMAGE_BUFFER},
    {T_IIMAGEBUFFER, 53, "iimageBuffer", qxSHADER_IIMAGE_BUFFER},
    {T_UIMAGEBUFFER, 54, "uimageBuffer", qxSHADER_UIMAGE_BUFFER},
    {T_IMAGE2DARRAY, 55, "image2DArray", qxSHADER_IMAGE_2D_ARRAY},
    {T_IIMAGE2DARRAY, 56, "iimage2DArray", qxSHADER_IIMAGE_2D_ARRAY},
    {T_UIMAGE2DARRAY, 57, "uimage2DArray", qxSHADER_UIMAGE_2D_ARRAY},
    {T_IMAGE3D, 58, "image3D", qxSHADER_IMAGE_3D},
    {T_IIMAGE3D, 59, "iimage3D", qxSHADER_IIMAGE_3D},
    {T_UIMAGE3D, 60, "uimage3D", qxSHADER_UIMAGE_3D},
    {T_IMAGECUBE, 61, "imageCube", qxSHADER_IMAGE_CUBE},
    {T_IMAGECUBEARRAY, 62, "imageCubeArray", qxSHADER_IMAGE_CUBEMAP_ARRAY},
    {T_IIMAGECUBE, 63, "iimageCube", qxSHADER_IIMAGE_CUBE},
    {T_IIMAGECUBEARRAY, 64, "iimageCubeArray", qxSHADER_IIMAGE_CUBEMAP_ARRAY},
    {T_UIMAGECUBE, 65, "uimageCube", qxSHADER_UIMAGE_CUBE},
    {T_UIMAGECUBEARRAY, 66, "uimageCubeArray", qxSHADER_UIMAGE_CUBEMAP_ARRAY},
    {T_UNIFORM_BLOCK, 67, "uniformBlock", qxSHADER_FLOAT_X4},
    {T_BUFFER, 68, "storageBlock", qxSHADER_FLOAT_X4},
    {T_SPARE_TYPE1, 69, "genericSampler", qxSHADER_FLOAT_X4},
    {T_SPARE_TYPE2, 70, "genericISampler", qxSHADER_FLOAT_X4},
    {T_SPARE_TYPE3, 71, "genericUSampler", qxSHADER_FLOAT_X4},
    {T_ATOMIC_UINT, 72, "atmoic_uint", qxSHADER_ATOMIC_UINT},
    {T_IO_BLOCK, 73, "ioBlock", qxSHADER_FLOAT_X4},
};

// Checks the kinds from 7 to 73, which have no vector size. Structs and blocks have no back-end
// code of their own in this table: they share qxSHADER_FLOAT_X4, which void also gets.
TEST(DataTypeTokens, EveryOtherKindHasItsTokenDumpNameBackEndTypeAndSize) {
    CoreCompiler c;
    for (const auto &row : kKindRows) {
        SCOPED_TRACE(row.dumpName);
        slsDATA_TYPE *t = c.Type(row.token);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->elementType, row.kind);
        EXPECT_EQ(t->vectorSize, 0);
        EXPECT_STREQ(slGetElementTypeName(row.kind), row.dumpName);
        EXPECT_EQ(slsDATA_TYPE_ConvElementDataType(t), row.backEnd);
        // Derives the expected size from the kind instead of storing it in the table. An atomic
        // counter counts 1, samplers and images count 4, and the rest stay at 0. The struct, kind
        // 9, lies inside the range from 7 to 66 and has to be excluded; it is built without fields
        // here, so its size is 0.
        uint32_t expected = 0;
        if (row.kind == slvTYPE_ATOMIC_UINT)
            expected = 1;
        else if ((row.kind >= 7 && row.kind <= 66) && row.kind != slvTYPE_STRUCT)
            expected = 4;
        EXPECT_EQ(slsDATA_TYPE_GetSize(t), expected);
    }
    // 74 is one past the last kind in the table, so the lookup has to answer with a fixed text
    // instead of an entry.
    EXPECT_STREQ(slGetElementTypeName(74), "invalid");
}

// T_IF is a token that names no type. Construction still returns 0 and logs no error, so a caller
// can recognise this case only by the void element type, not by the status.
TEST(DataTypeTokens, NonTypeTokenGivesVoidWithoutError) {
    CoreCompiler c;
    slsDATA_TYPE *t = nullptr;
    // Called directly because the Type helper would drop the status that is checked here.
    ASSERT_EQ(slsDATA_TYPE_Construct(c.get(), T_IF, nullptr, &t), 0);
    EXPECT_EQ(t->elementType, slvTYPE_VOID);
    EXPECT_EQ(slsDATA_TYPE_GetSize(t), 0u);
    EXPECT_EQ(slsDATA_TYPE_ConvElementDataType(t), (uint32_t)qxSHADER_FLOAT_X4);
    EXPECT_EQ(c->errorCount, 0);
}

// The default precisions are set before any type is built, because construction copies the current
// default into the type. A default that is changed later would not be seen by the checks below.
TEST(DataTypeTokens, BlockTokensKeepTheFieldSpaceAndTakeTheScopePrecision) {
    CoreCompiler c;
    sloCOMPILER_SetDefaultPrecision(c.get(), slvTYPE_FLOAT, slvPRECISION_MEDIUM);
    sloCOMPILER_SetDefaultPrecision(c.get(), slvTYPE_INT, slvPRECISION_HIGH);
    EXPECT_EQ(c.Type(T_VEC3)->precision, slvPRECISION_MEDIUM);
    EXPECT_EQ(c.Type(T_UINT)->precision, slvPRECISION_HIGH); // uint reads the int entry
    // These four tokens keep the given field space, and both pointers start out equal to it. The
    // global space merely serves as a non-null pointer to compare with.
    for (uint32_t token : {T_STRUCT, T_BUFFER, T_IO_BLOCK, T_UNIFORM_BLOCK}) {
        slsDATA_TYPE *t = c.Type(token, c.global);
        EXPECT_EQ(t->fieldSpace, c.global);
        EXPECT_EQ(t->orgFieldSpace, c.global);
    }
    // A vector has no fields, so the space passed in is dropped.
    EXPECT_EQ(c.Type(T_VEC4, c.global)->fieldSpace, nullptr);
}

// The length list runs from the outermost dimension inwards, and arrayLength repeats its first
// entry. The size is the product of all lengths and the element's components: 2 * 3 * 1 = 6.
TEST(DataTypeArrays, ArrayOfArraysListsEveryDimensionAndCountsThemAll) {
    CoreCompiler c;
    // int a[2][3]: an array of 2 elements of int[3].
    slsDATA_TYPE *inner = c.Array(c.Type(T_INT), 3);
    slsDATA_TYPE *a = c.Array(inner, 2);
    // Asserted, not just expected, because the next lines index the list and need both entries to
    // exist.
    ASSERT_EQ(a->arrayLengthCount, 2);
    EXPECT_EQ(a->arrayLength, 2);
    EXPECT_EQ(a->arrayLengthList[0], 2);
    EXPECT_EQ(a->arrayLengthList[1], 3);
    EXPECT_EQ(slsDATA_TYPE_GetSize(a), 6u);
    EXPECT_EQ(slsDATA_TYPE_GetLogicalCountForAnArray(a), 6);

    slsDATA_TYPE *e = nullptr;
    // Taking an element removes the outermost length: the list 2, 3 becomes 3, the size drops from
    // 6 to 3, and arrayLevel goes up to 1.
    ASSERT_EQ(slsDATA_TYPE_ConstructElement(c.get(), a, &e), 0);
    EXPECT_EQ(e->arrayLengthCount, 1);
    EXPECT_EQ(e->arrayLengthList[0], 3);
    EXPECT_EQ(e->arrayLength, 3);
    EXPECT_EQ(e->arrayLevel, 1);
    EXPECT_EQ(slsDATA_TYPE_GetSize(e), 3u);

    // vec4 b[2][3][4]: 24 vectors of 4 components.
    int32_t lengths[] = {2, 3};
    slsDATA_TYPE *b = nullptr;
    // The given lengths go in front of those the element already has, so 2, 3 over vec4[4] gives
    // 2, 3, 4. That makes 2 * 3 * 4 = 24 vectors and 24 * 4 = 96 components.
    ASSERT_EQ(slsDATA_TYPE_ConstructArraysOfArrays(c.get(), c.Array(c.Type(T_VEC4), 4), 2, lengths,
                                                   0, &b),
              0);
    ASSERT_EQ(b->arrayLengthCount, 3);
    EXPECT_EQ(b->arrayLengthList[2], 4);
    EXPECT_EQ(slsDATA_TYPE_GetSize(b), 96u);
    EXPECT_EQ(slsDATA_TYPE_GetLogicalOperandCount(b, 0), 24u);
}

// -1 marks a length that is still open. Wrapping an unsized array in a length of 5 fills that open
// length, so the result is float[5] with one dimension and not a two-dimensional array.
TEST(DataTypeArrays, UnsizedElementIsReplacedNotNested) {
    CoreCompiler c;
    slsDATA_TYPE *unsized = c.Array(c.Type(T_FLOAT), -1);
    EXPECT_EQ(unsized->arrayLength, -1);
    EXPECT_TRUE(slsDATA_TYPE_IsArrayHasImplicitLength(c.get(), unsized));
    slsDATA_TYPE *sized = c.Array(unsized, 5);
    EXPECT_EQ(sized->arrayLengthCount, 1);
    EXPECT_EQ(sized->arrayLength, 5);
    EXPECT_FALSE(slsDATA_TYPE_IsArrayHasImplicitLength(c.get(), sized));
    EXPECT_EQ(slsDATA_TYPE_GetSize(unsized), 1u); // unsized counts once
    EXPECT_EQ(slsDATA_TYPE_GetLogicalCountForAnArray(unsized), 1);
}

// An array of samplers multiplies the 4 of a single sampler: 3 * 4 = 12. A uniform block counts 0
// even with a field space attached, unlike a struct, whose size is the sum of its fields.
TEST(DataTypeArrays, SamplerArraysAndBlocks) {
    CoreCompiler c;
    EXPECT_EQ(slsDATA_TYPE_GetSize(c.Type(T_SAMPLER2D)), 4u);
    EXPECT_EQ(slsDATA_TYPE_GetSize(c.Array(c.Type(T_SAMPLER2D), 3)), 12u);
    EXPECT_EQ(slsDATA_TYPE_GetSize(c.Type(T_UNIFORM_BLOCK, c.global)), 0u);
}

// The type is vec4[3][2] with 3 * 2 = 6 elements. Marked as a per-vertex array, it counts 6 / 3 =
// 2, because the outer length stands for the vertices and not for data of a single vertex.
TEST(DataTypeArrays, PerVertexArrayDividesTheOuterLengthOut) {
    CoreCompiler c;
    int32_t lengths[] = {3, 2};
    slsDATA_TYPE *t = nullptr;
    ASSERT_EQ(slsDATA_TYPE_ConstructArraysOfArrays(c.get(), c.Type(T_VEC4), 2, lengths, 0, &t), 0);
    t->isPerVertexArray = 1;
    EXPECT_EQ(slsDATA_TYPE_GetLogicalCountForAnArray(t), 2);
    // The first flag is cleared so that the second one acts alone. An unsized block member counts
    // as 1, whatever lengths its list holds.
    t->isPerVertexArray = 0;
    t->isUnsizedBlockMember = 1;
    EXPECT_EQ(slsDATA_TYPE_GetLogicalCountForAnArray(t), 1);
}

// Each call peels off one level: a matrix gives a column vector, a vector gives a scalar, and a
// scalar or sampler has nothing left to peel and returns a compile error. A mat3x2 has 3 columns
// of 2 rows, so its element is a vec2.
TEST(DataTypeElements, ElementOfMatrixVectorAndScalar) {
    CoreCompiler c;
    slsDATA_TYPE *e = nullptr;
    ASSERT_EQ(slsDATA_TYPE_ConstructElement(c.get(), c.Type(T_MAT3X2), &e), 0);
    EXPECT_EQ(e->matrixSize, 0);
    EXPECT_EQ(e->vectorSize, 2); // a column of 2 rows
    ASSERT_EQ(slsDATA_TYPE_ConstructElement(c.get(), c.Type(T_IVEC3), &e), 0);
    EXPECT_EQ(e->vectorSize, 0);
    EXPECT_EQ(e->elementType, slvTYPE_INT);
    // Points e at a valid type first, so that the null found after the failing call shows that the
    // call itself cleared it.
    e = c.Type(T_BOOL);
    EXPECT_EQ(slsDATA_TYPE_ConstructElement(c.get(), c.Type(T_FLOAT), &e), slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(slsDATA_TYPE_ConstructElement(c.get(), c.Type(T_SAMPLER2D), &e),
              slvSTATUS_COMPILE_ERROR);
    // The array level comes off before the vector level, so the element is the whole vec2 and not
    // a float. The element is no array any more, and the per-vertex flag must not carry over to
    // it.
    slsDATA_TYPE *arr = c.Array(c.Type(T_VEC2), -1);
    arr->isPerVertexArray = 1;
    ASSERT_EQ(slsDATA_TYPE_ConstructElement(c.get(), arr, &e), 0);
    EXPECT_EQ(e->arrayLength, 0);
    EXPECT_EQ(e->vectorSize, 2);
    EXPECT_EQ(e->isPerVertexArray, 0);
}

// A null type, record or output pointer is refused with status -1 by every function called here,
// so callers can rely on a status instead of a crash. The valid types passed alongside make sure
// that the null is what gets refused.
TEST(DataTypeArguments, MissingArgumentsAreRefused) {
    CoreCompiler c;
    slsDATA_TYPE *out = nullptr;
    EXPECT_EQ(slsDATA_TYPE_Construct(c.get(), T_FLOAT, nullptr, nullptr), -1);
    EXPECT_EQ(slsDATA_TYPE_ConstructArray(c.get(), nullptr, 2, &out), -1);
    EXPECT_EQ(slsDATA_TYPE_ConstructArray(c.get(), c.Type(T_INT), 2, nullptr), -1);
    EXPECT_EQ(slsDATA_TYPE_ConstructArraysOfArrays(c.get(), nullptr, 1, nullptr, 0, &out), -1);
    EXPECT_EQ(slsDATA_TYPE_ConstructElement(c.get(), nullptr, &out), -1);
    EXPECT_EQ(slsDATA_TYPE_Clone(c.get(), 0, 0, c.Type(T_INT), nullptr), -1);
    EXPECT_EQ(slsDATA_TYPE_Destory(c.get(), nullptr), -1);
    EXPECT_EQ(slsDATA_TYPE_Dump(c.get(), nullptr), -1);
    EXPECT_EQ(slsDATA_TYPE_NAME_Construct(c.get(), "S", nullptr), -1);
    EXPECT_EQ(slsDATA_TYPE_NAME_Destory(c.get(), nullptr), -1);
}

TEST(DataTypeArguments, PoolExhaustionStoresNullAndReturnsTheStatus) {
    CoreCompiler c;
    // Built before the failure is armed, because building it needs allocations too.
    slsDATA_TYPE *source = c.Array(c.Type(T_VEC2), 3);
    kal_testctl_reset();
    // One arming covers both calls below: each of them expects -3, so the failure stays in force
    // until it is cleared.
    kal_testctl_fail_call(KAL_SVC_ALLOCATE, 1, -3, 1);
    // out starts with a valid pointer, so the null afterwards shows that the failing call
    // overwrote it. A caller therefore never keeps a stale type after a failure.
    slsDATA_TYPE *out = source;
    EXPECT_EQ(slsDATA_TYPE_Construct(c.get(), T_FLOAT, nullptr, &out), -3);
    EXPECT_EQ(out, nullptr);
    out = source;
    EXPECT_EQ(slsDATA_TYPE_Clone(c.get(), 1, 2, source, &out), -3);
    EXPECT_EQ(out, nullptr);
    kal_testctl_clear_failure(KAL_SVC_ALLOCATE);
    // Failing on the length list frees the half-built type.
    int64_t before = kal_testctl_live_blocks();
    // Lets the first allocation, the type itself, succeed and fails the second one. The source is
    // an array, so its clone needs a length list as well; an unchanged block count then shows that
    // the type was released again.
    kal_testctl_fail_call(KAL_SVC_ALLOCATE, 2, -3, 0);
    EXPECT_EQ(slsDATA_TYPE_Clone(c.get(), 1, 2, source, &out), -3);
    EXPECT_EQ(kal_testctl_live_blocks(), before);
    // Removes the remaining failure settings before the fixture is torn down and later tests
    // allocate.
    kal_testctl_reset();
}

// The clone of the vec4 gets another storage qualifier and precision and still compares equal. The
// two structs named S have the same field names and types but separate field spaces, so they
// differ; a struct equals itself.
TEST(DataTypeCompare, EqualityIgnoresQualifiersButNotKindOrStructIdentity) {
    CoreCompiler c;
    EXPECT_FALSE(slsDATA_TYPE_IsEqual(c.Type(T_VEC4), c.Type(T_IVEC4)));
    slsDATA_TYPE *a = c.Type(T_VEC4);
    slsDATA_TYPE *b = nullptr;
    slsDATA_TYPE_Clone(c.get(), slvSTORAGE_UNIFORM, slvPRECISION_LOW, a, &b);
    EXPECT_TRUE(slsDATA_TYPE_IsEqual(a, b));
    slsDATA_TYPE *s1 = c.Struct("S", {{"x", c.Type(T_FLOAT)}});
    slsDATA_TYPE *s2 = c.Struct("S", {{"x", c.Type(T_FLOAT)}});
    EXPECT_FALSE(slsDATA_TYPE_IsEqual(s1, s2));
    EXPECT_TRUE(slsDATA_TYPE_IsEqual(s1, s1));
    // Inner lengths count for arrays of arrays, but not for initialisation.
    int32_t l23[] = {2, 3}, l24[] = {2, 4};
    slsDATA_TYPE *x = nullptr, *y = nullptr;
    slsDATA_TYPE_ConstructArraysOfArrays(c.get(), c.Type(T_INT), 2, l23, 0, &x);
    slsDATA_TYPE_ConstructArraysOfArrays(c.get(), c.Type(T_INT), 2, l24, 0, &y);
    // Both arrays have two dimensions and an outer length of 2, so only the inner 3 against 4 can
    // make them unequal.
    EXPECT_FALSE(slsDATA_TYPE_IsEqual(x, y));
    EXPECT_TRUE(slsDATA_TYPE_IsInitializableTo(x, y));
}

// Arrays are refused in ES 1.00 and accepted in ES 3.00, so each type is judged by the compiler
// that built it. Structs are judged by their fields: one sampler refuses the whole struct, while a
// struct without fields passes because nothing in it is refused.
TEST(DataTypeCompare, AssignableAndComparableByLanguage) {
    CoreCompiler es1(kES100), es3(kES300);
    EXPECT_FALSE(
        slsDATA_TYPE_IsAssignableAndComparable(es1.get(), es1.Array(es1.Type(T_FLOAT), 2)));
    EXPECT_TRUE(slsDATA_TYPE_IsAssignableAndComparable(es3.get(), es3.Array(es3.Type(T_FLOAT), 2)));
    EXPECT_TRUE(slsDATA_TYPE_IsAssignableAndComparable(es3.get(),
                                                       es3.Struct("S", {{"a", es3.Type(T_MAT2)}})));
    EXPECT_FALSE(slsDATA_TYPE_IsAssignableAndComparable(
        es3.get(), es3.Struct("T", {{"a", es3.Type(T_FLOAT)}, {"s", es3.Type(T_SAMPLER2D)}})));
    EXPECT_TRUE(slsDATA_TYPE_IsAssignableAndComparable(es3.get(), es3.Struct("E", {})));
    EXPECT_FALSE(slsDATA_TYPE_IsAssignableAndComparable(es3.get(), es3.Type(T_VOID)));
}

// The same struct is measured in two units. The size and the field offsets count components, and
// the operand count counts whole vectors: vec3 is 1, the matrix is 1 and int[2] is 2.
TEST(DataTypeCounts, StructSizesFieldOffsetsAndRegisters) {
    CoreCompiler c;
    slsDATA_TYPE *s = c.Struct(
        "S", {{"a", c.Type(T_VEC3)}, {"m", c.Type(T_MAT2X4)}, {"b", c.Array(c.Type(T_INT), 2)}});
    EXPECT_EQ(slsDATA_TYPE_GetSize(s), 3u + 8u + 2u);
    // The list head's next is field a and the one after it is m, since fields are linked in
    // declaration order. The cast relies on the list node being the first member of slsNAME. Only
    // a precedes m, which gives the offset 3.
    slsNAME *m = (slsNAME *)s->fieldSpace->names.next->next;
    EXPECT_EQ(slsDATA_TYPE_GetFieldOffset(s, m), 3u);
    EXPECT_EQ(slsDATA_TYPE_GetFieldOffset(s, nullptr), 13u); // not a field: the total
    EXPECT_EQ(slsDATA_TYPE_GetLogicalOperandCount(s, 0), 1u + 1u + 2u);
    EXPECT_EQ(slsDATA_TYPE_GetLogicalOperandCount(s, 1),
              1u + 2u + 2u); // a mat2x4 takes 2 registers
    // The struct has 13 components, so an array of two has 26, with no padding between the
    // elements.
    EXPECT_EQ(slsDATA_TYPE_GetSize(c.Array(s, 2)), 26u);
}

// The sizes are changed in place after construction, since no type token yields these
// combinations. The mapping has no way to report an error, so odd values have to end in some valid
// code.
TEST(DataTypeBackEnd, OddSizesMapToTheClosestCode) {
    CoreCompiler c;
    slsDATA_TYPE *t = c.Type(T_MAT3);
    t->vectorSize = 7; // a matrix with a row count out of range: square code
    EXPECT_EQ(slsDATA_TYPE_ConvElementDataType(t), (uint32_t)qxSHADER_FLOAT_3X3);
    // Now the column count is out of range as well, so it can no longer pick the square code; the
    // result is the largest matrix, 4x4.
    t->matrixSize = 9;
    EXPECT_EQ(slsDATA_TYPE_ConvElementDataType(t), (uint32_t)qxSHADER_FLOAT_4X4);
    t = c.Type(T_BVEC2);
    t->matrixSize = 2; // no bool matrices: the scalar code
    EXPECT_EQ(slsDATA_TYPE_ConvElementDataType(t), (uint32_t)qxSHADER_BOOLEAN_X1);
    // A vectorSize of 1 is neither the 0 of a scalar nor a vector of 2 to 4, and floats then get
    // the four-component code.
    t = c.Type(T_VEC4);
    t->vectorSize = 1;
    EXPECT_EQ(slsDATA_TYPE_ConvElementDataType(t), (uint32_t)qxSHADER_FLOAT_X4);
    // An unknown element kind falls back to the same code that void and the blocks get.
    t->elementType = 99;
    EXPECT_EQ(slsDATA_TYPE_ConvElementDataType(t), (uint32_t)qxSHADER_FLOAT_X4);
}

// The text follows the language of the compiler passed in: the same attribute qualifier reads
// "attribute" in ES 1.00 and "in" in ES 3.00. Qualifiers without a text give "invalid" and not
// null, so the result can go straight into a message.
TEST(DataTypeNames, StorageQualifierTextsDependOnTheLanguage) {
    CoreCompiler es1(kES100), es3(kES300), gl(kGL330);
    EXPECT_STREQ(slGetStorageQualifierName(es1.get(), slvSTORAGE_ATTRIBUTE), "attribute");
    EXPECT_STREQ(slGetStorageQualifierName(es3.get(), slvSTORAGE_ATTRIBUTE), "in");
    EXPECT_STREQ(slGetStorageQualifierName(gl.get(), slvSTORAGE_VARYING_OUT), "out");
    EXPECT_STREQ(slGetStorageQualifierName(es1.get(), slvSTORAGE_VARYING_OUT), "varying out");
    EXPECT_STREQ(slGetStorageQualifierName(es1.get(), slvSTORAGE_UNIFORM_BLOCK_MEMBER), "invalid");
    EXPECT_STREQ(slGetStorageQualifierName(es3.get(), slvSTORAGE_OUT_IO_BLOCK_MEMBER),
                 "out IO block member");
    EXPECT_STREQ(slGetStorageQualifierName(es3.get(), slvSTORAGE_STORAGE_BLOCK), "invalid");
    EXPECT_STREQ(slGetStorageQualifierName(es3.get(), 25), "invalid");
    EXPECT_STREQ(slGetStorageQualifierName(es1.get(), 13), "invalid");
}

// Without slvDUMP_IR the call succeeds but prints nothing, so the status does not tell whether a
// line was written. The qualifier and precision are set by hand to get known words into the line.
TEST(DataTypeDump, OneLineOnlyWithIrDumping) {
    CoreCompiler c;
    DumpCapture capture;
    slsDATA_TYPE *t = c.Type(T_MAT2X3);
    t->qualifier = slvSTORAGE_UNIFORM;
    t->precision = slvPRECISION_HIGH;
    EXPECT_EQ(slsDATA_TYPE_Dump(c.get(), t), 0);
    EXPECT_EQ(capture.Text(), "");
    // The capture is not cleared between the two calls, so the exact match below also covers
    // anything the first one might have printed.
    c->dumpFlags = slvDUMP_IR;
    EXPECT_EQ(slsDATA_TYPE_Dump(c.get(), t), 0);
    EXPECT_EQ(capture.Text(), "DataType qualifier=uniform precision=high elementType=float "
                              "vectorSize=0 matrixSize=2 arrayLength=0 "
                              "fieldSpace=0x0\n");
}

// The stack links the caller's own objects through their embedded nodes, so popping returns the
// same pointers, b first and then a.
TEST(DataTypeNameStack, LastPushedIsPoppedFirst) {
    CoreCompiler c;
    slsDATA_TYPE_NAME *a = nullptr, *b = nullptr, *out = nullptr;
    ASSERT_EQ(slsDATA_TYPE_NAME_Construct(c.get(), "A", &a), 0);
    ASSERT_EQ(slsDATA_TYPE_NAME_Construct(c.get(), "B", &b), 0);
    // A new name starts unlinked; its next pointer is only set once it is pushed.
    EXPECT_EQ(a->node.next, nullptr);
    sloCOMPILER_PushDataTypeName(c.get(), a);
    sloCOMPILER_PushDataTypeName(c.get(), b);
    sloCOMPILER_PopDataTypeName(c.get(), &out);
    EXPECT_EQ(out, b);
    sloCOMPILER_PopDataTypeName(c.get(), &out);
    EXPECT_EQ(out, a);
    // Both names are off the stack by now, so destroying them leaves no link to freed memory.
    // Popping hands them back to the test, which has to release them.
    EXPECT_EQ(slsDATA_TYPE_NAME_Destory(c.get(), a), 0);
    EXPECT_EQ(slsDATA_TYPE_NAME_Destory(c.get(), b), 0);
}

} // namespace
