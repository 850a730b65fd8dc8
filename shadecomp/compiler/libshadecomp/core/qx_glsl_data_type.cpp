/*
 * Front-end data types: construction from type tokens, arrays, element
 * types, comparison, component and register counts.
 */
#include <string.h>

#include "qx_glsl_data_type.h"
#include "qx_glsl_name.h"
#include "qx_glsl_scope.h"

/* Element kind and sizes produced by one type token. */
typedef struct {
    // The lookup compares this 16-bit field with a 32-bit token, so a token above 65535 can never
    // match a row.
    uint16_t token;
    uint8_t elementType;
    // Zero stands for a scalar, not one. In a matrix row this is the number of rows, that is, the
    // size of one column.
    uint8_t vectorSize;
    // Number of columns, or zero for anything that is not a matrix. Code that handles both sizes
    // has to test this one first, because a matrix has a nonzero vectorSize as well.
    uint8_t matrixSize;
} slsTYPE_TOKEN_ROW;

// Searched from the top by _FindTypeToken, so the order is free but a second row for the same
// token would never be reached. As an example, T_MAT2X3 gives vectorSize 3 and matrixSize 2: two
// columns of three rows, six components. A token with no row is not an error; its type stays
// zeroed, and element kind 0 is the "void" row of the next table.
static const slsTYPE_TOKEN_ROW _TypeTokenTable[] = {
    {T_BOOL, slvTYPE_BOOL, 0, 0},
    {T_BVEC2, slvTYPE_BOOL, 2, 0},
    {T_BVEC3, slvTYPE_BOOL, 3, 0},
    {T_BVEC4, slvTYPE_BOOL, 4, 0},
    {T_INT, slvTYPE_INT, 0, 0},
    {T_IVEC2, slvTYPE_INT, 2, 0},
    {T_IVEC3, slvTYPE_INT, 3, 0},
    {T_IVEC4, slvTYPE_INT, 4, 0},
    {T_UINT, slvTYPE_UINT, 0, 0},
    {T_UVEC2, slvTYPE_UINT, 2, 0},
    {T_UVEC3, slvTYPE_UINT, 3, 0},
    {T_UVEC4, slvTYPE_UINT, 4, 0},
    {T_FLOAT, slvTYPE_FLOAT, 0, 0},
    {T_VEC2, slvTYPE_FLOAT, 2, 0},
    {T_VEC3, slvTYPE_FLOAT, 3, 0},
    {T_VEC4, slvTYPE_FLOAT, 4, 0},
    {T_DOUBLE, slvTYPE_DOUBLE, 0, 0},
    {T_DVEC2, slvTYPE_DOUBLE, 2, 0},
    {T_DVEC3, slvTYPE_DOUBLE, 3, 0},
    {T_DVEC4, slvTYPE_DOUBLE, 4, 0},
    {T_HALF, slvTYPE_HALF, 0, 0},
    {T_HVEC2, slvTYPE_HALF, 2, 0},
    {T_HVEC3, slvTYPE_HALF, 3, 0},
    {T_HVEC4, slvTYPE_HALF, 4, 0},
    /* matNxM: N columns (matrixSize), M rows (vectorSize) */
    {T_MAT2, slvTYPE_FLOAT, 2, 2},
    {T_MAT3, slvTYPE_FLOAT, 3, 3},
    {T_MAT4, slvTYPE_FLOAT, 4, 4},
    {T_MAT2X3, slvTYPE_FLOAT, 3, 2},
    {T_MAT2X4, slvTYPE_FLOAT, 4, 2},
    {T_MAT3X2, slvTYPE_FLOAT, 2, 3},
    {T_MAT3X4, slvTYPE_FLOAT, 4, 3},
    {T_MAT4X2, slvTYPE_FLOAT, 2, 4},
    {T_MAT4X3, slvTYPE_FLOAT, 3, 4},
    {T_HMAT2, slvTYPE_HALF, 2, 2},
    {T_HMAT3, slvTYPE_HALF, 3, 3},
    {T_HMAT4, slvTYPE_HALF, 4, 4},
    {T_HMAT2X3, slvTYPE_HALF, 3, 2},
    {T_HMAT2X4, slvTYPE_HALF, 4, 2},
    {T_HMAT3X2, slvTYPE_HALF, 2, 3},
    {T_HMAT3X4, slvTYPE_HALF, 4, 3},
    {T_HMAT4X2, slvTYPE_HALF, 2, 4},
    {T_HMAT4X3, slvTYPE_HALF, 3, 4},
    {T_DMAT2, slvTYPE_DOUBLE, 2, 2},
    {T_DMAT3, slvTYPE_DOUBLE, 3, 3},
    {T_DMAT4, slvTYPE_DOUBLE, 4, 4},
    {T_DMAT2X3, slvTYPE_DOUBLE, 3, 2},
    {T_DMAT2X4, slvTYPE_DOUBLE, 4, 2},
    {T_DMAT3X2, slvTYPE_DOUBLE, 2, 3},
    {T_DMAT3X4, slvTYPE_DOUBLE, 4, 3},
    {T_DMAT4X2, slvTYPE_DOUBLE, 2, 4},
    {T_DMAT4X3, slvTYPE_DOUBLE, 3, 4},
    {T_SAMPLER2D, slvTYPE_SAMPLER2D, 0, 0},
    {T_SAMPLERCUBE, slvTYPE_SAMPLERCUBE, 0, 0},
    {T_STRUCT, slvTYPE_STRUCT, 0, 0},
    {T_SAMPLER3D, slvTYPE_SAMPLER3D, 0, 0},
    {T_SAMPLER1DARRAY, slvTYPE_SAMPLER1DARRAY, 0, 0},
    {T_SAMPLER2DARRAY, slvTYPE_SAMPLER2DARRAY, 0, 0},
    {T_SAMPLERBUFFER, slvTYPE_SAMPLERBUFFER, 0, 0},
    {T_SAMPLER1DARRAYSHADOW, slvTYPE_SAMPLER1DARRAYSHADOW, 0, 0},
    {T_SAMPLER2DARRAYSHADOW, slvTYPE_SAMPLER2DARRAYSHADOW, 0, 0},
    {T_SAMPLER2DSHADOW, slvTYPE_SAMPLER2DSHADOW, 0, 0},
    {T_SAMPLERCUBESHADOW, slvTYPE_SAMPLERCUBESHADOW, 0, 0},
    {T_SAMPLERCUBEARRAYSHADOW, slvTYPE_SAMPLERCUBEARRAYSHADOW, 0, 0},
    {T_SAMPLERCUBEARRAY, slvTYPE_SAMPLERCUBEARRAY, 0, 0},
    {T_ISAMPLER2D, slvTYPE_ISAMPLER2D, 0, 0},
    {T_ISAMPLERCUBE, slvTYPE_ISAMPLERCUBE, 0, 0},
    {T_ISAMPLERCUBEARRAY, slvTYPE_ISAMPLERCUBEARRAY, 0, 0},
    {T_ISAMPLER3D, slvTYPE_ISAMPLER3D, 0, 0},
    {T_ISAMPLER2DARRAY, slvTYPE_ISAMPLER2DARRAY, 0, 0},
    {T_ISAMPLERBUFFER, slvTYPE_ISAMPLERBUFFER, 0, 0},
    {T_USAMPLER2D, slvTYPE_USAMPLER2D, 0, 0},
    {T_USAMPLERCUBE, slvTYPE_USAMPLERCUBE, 0, 0},
    {T_USAMPLERCUBEARRAY, slvTYPE_USAMPLERCUBEARRAY, 0, 0},
    {T_USAMPLER3D, slvTYPE_USAMPLER3D, 0, 0},
    {T_USAMPLER2DARRAY, slvTYPE_USAMPLER2DARRAY, 0, 0},
    {T_USAMPLERBUFFER, slvTYPE_USAMPLERBUFFER, 0, 0},
    {T_SAMPLER2DMS, slvTYPE_SAMPLER2DMS, 0, 0},
    {T_ISAMPLER2DMS, slvTYPE_ISAMPLER2DMS, 0, 0},
    {T_USAMPLER2DMS, slvTYPE_USAMPLER2DMS, 0, 0},
    {T_SAMPLER2DMSARRAY, slvTYPE_SAMPLER2DMSARRAY, 0, 0},
    {T_ISAMPLER2DMSARRAY, slvTYPE_ISAMPLER2DMSARRAY, 0, 0},
    {T_USAMPLER2DMSARRAY, slvTYPE_USAMPLER2DMSARRAY, 0, 0},
    {T_SAMPLER1D, slvTYPE_SAMPLER1D, 0, 0},
    {T_ISAMPLER1D, slvTYPE_ISAMPLER1D, 0, 0},
    {T_USAMPLER1D, slvTYPE_USAMPLER1D, 0, 0},
    {T_SAMPLER1DSHADOW, slvTYPE_SAMPLER1DSHADOW, 0, 0},
    {T_SAMPLER2DRECT, slvTYPE_SAMPLER2DRECT, 0, 0},
    {T_ISAMPLER2DRECT, slvTYPE_ISAMPLER2DRECT, 0, 0},
    {T_USAMPLER2DRECT, slvTYPE_USAMPLER2DRECT, 0, 0},
    {T_SAMPLER2DRECTSHADOW, slvTYPE_SAMPLER2DRECTSHADOW, 0, 0},
    {T_ISAMPLER1DARRAY, slvTYPE_ISAMPLER1DARRAY, 0, 0},
    {T_USAMPLER1DARRAY, slvTYPE_USAMPLER1DARRAY, 0, 0},
    {T_SAMPLEREXTERNALOES, slvTYPE_SAMPLEREXTERNALOES, 0, 0},
    {T_IMAGE2D, slvTYPE_IMAGE2D, 0, 0},
    {T_IIMAGE2D, slvTYPE_IIMAGE2D, 0, 0},
    {T_UIMAGE2D, slvTYPE_UIMAGE2D, 0, 0},
    {T_IMAGEBUFFER, slvTYPE_IMAGEBUFFER, 0, 0},
    {T_IIMAGEBUFFER, slvTYPE_IIMAGEBUFFER, 0, 0},
    {T_UIMAGEBUFFER, slvTYPE_UIMAGEBUFFER, 0, 0},
    {T_IMAGE2DARRAY, slvTYPE_IMAGE2DARRAY, 0, 0},
    {T_IIMAGE2DARRAY, slvTYPE_IIMAGE2DARRAY, 0, 0},
    {T_UIMAGE2DARRAY, slvTYPE_UIMAGE2DARRAY, 0, 0},
    {T_IMAGE3D, slvTYPE_IMAGE3D, 0, 0},
    {T_IIMAGE3D, slvTYPE_IIMAGE3D, 0, 0},
    {T_UIMAGE3D, slvTYPE_UIMAGE3D, 0, 0},
    {T_IMAGECUBE, slvTYPE_IMAGECUBE, 0, 0},
    {T_IMAGECUBEARRAY, slvTYPE_IMAGECUBEARRAY, 0, 0},
    {T_IIMAGECUBE, slvTYPE_IIMAGECUBE, 0, 0},
    {T_IIMAGECUBEARRAY, slvTYPE_IIMAGECUBEARRAY, 0, 0},
    {T_UIMAGECUBE, slvTYPE_UIMAGECUBE, 0, 0},
    {T_UIMAGECUBEARRAY, slvTYPE_UIMAGECUBEARRAY, 0, 0},
    {T_UNIFORM_BLOCK, slvTYPE_UNIFORM_BLOCK, 0, 0},
    {T_BUFFER, slvTYPE_STORAGE_BLOCK, 0, 0},
    {T_SPARE_TYPE1, slvTYPE_GEN_SAMPLER, 0, 0},
    {T_SPARE_TYPE2, slvTYPE_GEN_ISAMPLER, 0, 0},
    {T_SPARE_TYPE3, slvTYPE_GEN_USAMPLER, 0, 0},
    {T_ATOMIC_UINT, slvTYPE_ATOMIC_UINT, 0, 0},
    {T_IO_BLOCK, slvTYPE_IO_BLOCK, 0, 0},
};

/* Dump text and back-end data type of the non-numeric element kinds; the
 * numeric kinds (1 to 6) map by size. Indexed by slvTYPE. */
typedef struct {
    const char *name;
    // Read only in the default branch of slsDATA_TYPE_ConvElementDataType. The numeric rows carry
    // their scalar code, but the conversion takes those kinds from the family tables and does not
    // come here for them.
    uint32_t backEndType;
} slsELEMENT_KIND_ROW;

// Rows must stand in the order of the slvTYPE values, since the kind is used directly as the
// index. The fixed size makes a surplus row a compile error, but a missing row goes unnoticed: the
// tail is zero-filled, giving a null name and code 0, which is FLOAT_X1. A new kind therefore
// needs its row at the matching position.
static const slsELEMENT_KIND_ROW _ElementKindTable[slvTYPE_TOTAL_COUNT] = {
    {"void", qxSHADER_FLOAT_X4},
    {"bool", qxSHADER_BOOLEAN_X1},
    {"int", qxSHADER_INTEGER_X1},
    {"unsigned int", qxSHADER_UINT_X1},
    {"float", qxSHADER_FLOAT_X1},
    {"double", qxSHADER_FLOAT64_X1},
    {"half", qxSHADER_FLOAT16_X1},
    {"sampler2D", qxSHADER_SAMPLER_2D},
    {"samplerCube", qxSHADER_SAMPLER_CUBIC},
    {"struct", qxSHADER_FLOAT_X4},
    {"sampler3D", qxSHADER_SAMPLER_3D},
    {"sampler1DArray", qxSHADER_SAMPLER_1D_ARRAY},
    {"sampler2DArray", qxSHADER_SAMPLER_2D_ARRAY},
    {"samplerBuffer", qxSHADER_SAMPLER_BUFFER},
    {"sampler1DArrayShadow", qxSHADER_SAMPLER_1D_ARRAY_SHADOW},
    {"sampler2DArrayShadow", qxSHADER_SAMPLER_2D_ARRAY_SHADOW},
    {"sampler2DShadow", qxSHADER_SAMPLER_2D_SHADOW},
    {"samplerCubeShadow", qxSHADER_SAMPLER_CUBE_SHADOW},
    {"samplerCubeArrayShadow", qxSHADER_SAMPLER_CUBEMAP_ARRAY_SHADOW},
    {"samplerCubeArray", qxSHADER_SAMPLER_CUBEMAP_ARRAY},
    {"isampler2D", qxSHADER_ISAMPLER_2D},
    {"isamplerCube", qxSHADER_ISAMPLER_CUBIC},
    {"isamplerCubeArray", qxSHADER_ISAMPLER_CUBEMAP_ARRAY},
    {"isampler3D", qxSHADER_ISAMPLER_3D},
    {"isampler2DArray", qxSHADER_ISAMPLER_2D_ARRAY},
    {"isamplerBuffer", qxSHADER_ISAMPLER_BUFFER},
    {"usampler2D", qxSHADER_USAMPLER_2D},
    {"usamplerCube", qxSHADER_USAMPLER_CUBIC},
    {"usamplerCubeARRAY", qxSHADER_USAMPLER_CUBEMAP_ARRAY},
    {"usampler3D", qxSHADER_USAMPLER_3D},
    {"usampler2DArray", qxSHADER_USAMPLER_2D_ARRAY},
    {"usamplerBuffer", qxSHADER_USAMPLER_BUFFER},
    {"sampler2DMS", qxSHADER_SAMPLER_2D_MS},
    {"isampler2DMS", qxSHADER_ISAMPLER_2D_MS},
    {"usampler2DMS", qxSHADER_USAMPLER_2D_MS},
    {"sampler2DMSARRAY", qxSHADER_SAMPLER_2D_MS_ARRAY},
    {"isampler2DMSARRAY", qxSHADER_ISAMPLER_2D_MS_ARRAY},
    {"usampler2DMSARRAY", qxSHADER_USAMPLER_2D_MS_ARRAY},
    {"sampler1D", qxSHADER_SAMPLER_1D},
    {"isampler1D", qxSHADER_ISAMPLER_1D},
    {"usampler1D", qxSHADER_USAMPLER_1D},
    {"sampler1DShadow", qxSHADER_SAMPLER_1D_SHADOW},
    {"sampler2DRect", qxSHADER_SAMPLER_2D_RECT},
    {"isampler2DRect", qxSHADER_ISAMPLER_2D_RECT},
    {"usampler2DRect", qxSHADER_USAMPLER_2D_RECT},
    {"sampler2DRectShadow", qxSHADER_SAMPLER_2D_RECT_SHADOW},
    {"isampler1DArray", qxSHADER_ISAMPLER_1D_ARRAY},
    {"usampler1DArray", qxSHADER_USAMPLER_1D_ARRAY},
    {"samplerExternalOES", qxSHADER_SAMPLER_EXTERNAL_OES},
    {"image2D", qxSHADER_IMAGE_2D},
    {"iimage2D", qxSHADER_IIMAGE_2D},
    {"uimage2D", qxSHADER_UIMAGE_2D},
    {"imageBuffer", qxSHADER_IMAGE_BUFFER},
    {"iimageBuffer", qxSHADER_IIMAGE_BUFFER},
    {"uimageBuffer", qxSHADER_UIMAGE_BUFFER},
    {"image2DArray", qxSHADER_IMAGE_2D_ARRAY},
    {"iimage2DArray", qxSHADER_IIMAGE_2D_ARRAY},
    {"uimage2DArray", qxSHADER_UIMAGE_2D_ARRAY},
    {"image3D", qxSHADER_IMAGE_3D},
    {"iimage3D", qxSHADER_IIMAGE_3D},
    {"uimage3D", qxSHADER_UIMAGE_3D},
    {"imageCube", qxSHADER_IMAGE_CUBE},
    {"imageCubeArray", qxSHADER_IMAGE_CUBEMAP_ARRAY},
    {"iimageCube", qxSHADER_IIMAGE_CUBE},
    {"iimageCubeArray", qxSHADER_IIMAGE_CUBEMAP_ARRAY},
    {"uimageCube", qxSHADER_UIMAGE_CUBE},
    {"uimageCubeArray", qxSHADER_UIMAGE_CUBEMAP_ARRAY},
    {"uniformBlock", qxSHADER_FLOAT_X4},
    {"storageBlock", qxSHADER_FLOAT_X4},
    {"genericSampler", qxSHADER_FLOAT_X4},
    {"genericISampler", qxSHADER_FLOAT_X4},
    {"genericUSampler", qxSHADER_FLOAT_X4},
    {"atmoic_uint", qxSHADER_ATOMIC_UINT},
    {"ioBlock", qxSHADER_FLOAT_X4},
};

/* Storage-qualifier texts: ES 3.00 and later and desktop, then ES 1.00. */
static const char *const _StorageNamesVarno[] = {
    "none",
    "const",
    "uniform",
    "in",
    "invalid",
    "invalid",
    "out",
    "in",
    "out",
    "const in",
    "in",
    "out",
    "inout",
    "uniform",
    "instance_id",
    "vertex_id",
    "invalid",
    "buffer",
    "shared",
    "invalid",
    "invalid",
    "in IO block",
    "out IO block",
    "in IO block member",
    "out IO block member",
};

// Shares its indices with the longer table but names the older keywords: qualifier 3 reads
// "attribute" here and "in" there, and 6 reads "varying out" instead of "out". It stops at index
// 12, so qualifiers from 13 on print as "invalid" for this language version.
static const char *const _StorageNamesES20[] = {
    "none",       "const",        "uniform",  "attribute", "invalid", "invalid", "varying out",
    "varying in", "fragment out", "const in", "in",        "out",     "inout",
};

// Indexed by the precision value; 0 is the default precision that slsDATA_TYPE_Construct starts
// from.
static const char *const _PrecisionNames[] = {"default", "low", "medium", "high", "any"};

// Valid only for true arrays. Given a pointer, such as an array received as a parameter, it would
// divide the size of the pointer and yield a wrong bound.
#define slmARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))

// Returns static text in each case, so the caller must not free it, and a kind outside the table
// gives "invalid" instead of reading past the end.
const char *slGetElementTypeName(uint32_t elementType) {
    return elementType < slvTYPE_TOTAL_COUNT ? _ElementKindTable[elementType].name : "invalid";
}

const char *slGetPrecisionName(uint32_t precision) {
    return precision < slmARRAY_COUNT(_PrecisionNames) ? _PrecisionNames[precision] : "invalid";
}

// The language version is asked on each call because the same qualifier number has a different
// text in the two tables. Each branch checks against the length of its own table, 25 or 13
// entries, so the bounds must not be shared.
const char *slGetStorageQualifierName(sloCOMPILER *compiler, uint8_t qualifier) {
    if (sloCOMPILER_IsVarnoVersion(compiler)) {
        return qualifier < slmARRAY_COUNT(_StorageNamesVarno) ? _StorageNamesVarno[qualifier]
                                                              : "invalid";
    }
    return qualifier < slmARRAY_COUNT(_StorageNamesES20) ? _StorageNamesES20[qualifier] : "invalid";
}

// Linear scan that returns a pointer into the constant table, or NULL if the token has no row;
// slsDATA_TYPE_Construct takes NULL as a type without sizes.
static const slsTYPE_TOKEN_ROW *_FindTypeToken(uint32_t token) {
    for (size_t i = 0; i < slmARRAY_COUNT(_TypeTokenTable); i++) {
        if (_TypeTokenTable[i].token == token) {
            return &_TypeTokenTable[i];
        }
    }
    return NULL;
}

/* Copies `source` into a new pool type with a length list of `listCount`
 * entries (not filled) or none. */
static int32_t _AllocateCopy(sloCOMPILER *compiler, const slsDATA_TYPE *source, int32_t listCount,
                             slsDATA_TYPE **out) {
    slsDATA_TYPE *type = NULL;
    int32_t status = sloCOMPILER_Allocate(compiler, sizeof(*type), (void **)&type);
    if (status < 0) {
        return status;
    }
    *type = *source;
    // The assignment above also copied the source's list pointer. Clearing it keeps two types from
    // sharing one list, which slsDATA_TYPE_Destory would then free twice. The copied
    // arrayLengthCount is left alone, so a caller that changes the number of dimensions has to set
    // it.
    type->arrayLengthList = NULL;
    if (listCount > 0) {
        status = sloCOMPILER_Allocate(compiler, sizeof(int32_t) * (size_t)listCount,
                                      (void **)&type->arrayLengthList);
        if (status < 0) {
            // Without this the new record would be lost when only its list fails to allocate. The
            // output is not written on failure; the callers set their own to NULL.
            sloCOMPILER_Free(compiler, type);
            return status;
        }
    }
    *out = type;
    return slvSTATUS_OK;
}

// Builds a type that is not an array: sizes come from the token table, the array fields stay zero,
// and precision is the current default of the element kind. The field space is kept only for
// structs and blocks and ignored for other tokens. Array types are made from this result by the
// construct functions below.
int32_t slsDATA_TYPE_Construct(sloCOMPILER *compiler, uint32_t typeToken, slsNAME_SPACE *fieldSpace,
                               slsDATA_TYPE **out) {
    if (out == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    slsDATA_TYPE *type = NULL;
    int32_t status = sloCOMPILER_Allocate(compiler, sizeof(*type), (void **)&type);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    // The fields not assigned below, among them the qualifier, the array lengths and the
    // per-vertex and unsized flags, depend on this for their starting value. It also provides
    // element kind 0 when the token has no row.
    memset(type, 0, sizeof(*type));
    type->type = typeToken;

    const slsTYPE_TOKEN_ROW *row = _FindTypeToken(typeToken);
    if (row != NULL) {
        type->elementType = row->elementType;
        type->vectorSize = row->vectorSize;
        type->matrixSize = row->matrixSize;
        // The space is stored by pointer in two fields with different uses: orgFieldSpace is what
        // comparisons look at to tell whether two structs are the same, while fieldSpace is what
        // the member walks go through.
        if (typeToken == T_STRUCT || typeToken == T_BUFFER || typeToken == T_IO_BLOCK ||
            typeToken == T_UNIFORM_BLOCK) {
            type->orgFieldSpace = fieldSpace;
            type->fieldSpace = fieldSpace;
        }
    }

    // Preset so that the type still gets a defined precision if the query writes nothing. The
    // query needs the element kind, so it has to come after the table lookup.
    uint8_t precision = slvPRECISION_DEFAULT;
    sloCOMPILER_GetDefaultPrecision(compiler, type->elementType, &precision);
    type->precision = precision;
    *out = type;
    return slvSTATUS_OK;
}

// Copies an element type and adds count dimensions to it, outermost first. With float[3] and
// lengths {4, 5}, append 0 gives {4, 5, 3}, that is float[4][5][3], and a nonzero append gives {3,
// 4, 5}. The lengths are copied, so the caller keeps its array, and the element type itself is not
// changed.
int32_t slsDATA_TYPE_ConstructArraysOfArrays(sloCOMPILER *compiler, slsDATA_TYPE *elementType,
                                             int32_t count, const int32_t *lengths, int32_t append,
                                             slsDATA_TYPE **out) {
    if (elementType == NULL || out == NULL || count < 0 || (count > 0 && lengths == NULL)) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    // A type without a list contributes no dimensions, even if its arrayLength is set, because
    // there would be nothing to copy from.
    int32_t inner = elementType->arrayLengthList != NULL ? elementType->arrayLengthCount : 0;
    int32_t total = count + inner;
    slsDATA_TYPE *type = NULL;
    int32_t status = _AllocateCopy(compiler, elementType, total, &type);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    if (append == 0) {
        memcpy(type->arrayLengthList, lengths, sizeof(int32_t) * (size_t)count);
        if (inner > 0) {
            memcpy(type->arrayLengthList + count, elementType->arrayLengthList,
                   sizeof(int32_t) * (size_t)inner);
        }
    } else {
        /* Appended dimensions go inside the existing ones; the outermost
         * length stays what it was (or becomes the first given one). */
        if (inner > 0) {
            memcpy(type->arrayLengthList, elementType->arrayLengthList,
                   sizeof(int32_t) * (size_t)inner);
        }
        memcpy(type->arrayLengthList + inner, lengths, sizeof(int32_t) * (size_t)count);
    }
    type->arrayLengthCount = total;
    // arrayLength must mirror entry 0 of the list, since much of the code reads only this field as
    // the outermost length. A total of zero leaves a plain, non-array type.
    type->arrayLength = total > 0 ? type->arrayLengthList[0] : 0;
    // The level counts dimensions already stripped by slsDATA_TYPE_ConstructElement, and a newly
    // built array has lost none. The two flags below described the source's own array, so they
    // must not pass to the new one.
    type->arrayLevel = 0;
    type->isUnsizedBlockMember = 0;
    type->isPerVertexArray = 0;
    *out = type;
    return slvSTATUS_OK;
}

// The new length becomes the outermost dimension: float[3] with length 2 gives {2, 3}. A length of
// -1 is stored as it is and marks a dimension whose size is implicit.
int32_t slsDATA_TYPE_ConstructArray(sloCOMPILER *compiler, slsDATA_TYPE *elementType,
                                    int32_t length, slsDATA_TYPE **out) {
    if (elementType == NULL || out == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    // Only a sized array keeps its dimensions. An arrayLength of 0 or -1 goes to the code below,
    // which starts a fresh one-entry list. Passing the address of the parameter is fine because
    // the lengths are copied before the call returns.
    if (elementType->arrayLength >= 1) {
        return slsDATA_TYPE_ConstructArraysOfArrays(compiler, elementType, 1, &length, 0, out);
    }
    /* Not an array, or an unsized one: the new length replaces the list. */
    slsDATA_TYPE *type = NULL;
    int32_t status = _AllocateCopy(compiler, elementType, 1, &type);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    // The length is written both here and in the list because readers use either one: comparisons
    // read arrayLength, while the element and register counts go through the list.
    type->arrayLength = length;
    type->arrayLengthCount = 1;
    type->arrayLengthList[0] = length;
    type->arrayLevel = 0;
    type->isUnsizedBlockMember = 0;
    type->isPerVertexArray = 0;
    *out = type;
    return slvSTATUS_OK;
}

// Removes one layer, as indexing does: first the outermost dimension, then the last one, then the
// columns of a matrix, then the components of a vector. Repeated on mat2x3[4][5] it yields
// mat2x3[5], mat2x3, vec3 and float. The source stays intact and the result is a separate record
// that the caller has to release.
int32_t slsDATA_TYPE_ConstructElement(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                      slsDATA_TYPE **out) {
    if (type == NULL || out == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    int32_t count = type->arrayLengthCount;
    // Nothing is left to index in a scalar, a plain struct or a single sampler. This gets a
    // compile error rather than an invalid argument, because it is the shader that asked for it
    // and not a misuse of the call.
    if (count < 2 && type->arrayLength == 0 && type->matrixSize == 0 && type->vectorSize == 0) {
        *out = NULL;
        return slvSTATUS_COMPILE_ERROR;
    }
    slsDATA_TYPE *element = NULL;
    // The list shrinks by one entry, and a one-dimensional array needs no list once its only
    // dimension is gone.
    int32_t status = _AllocateCopy(compiler, type, count >= 2 ? count - 1 : 0, &element);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    // The copy still has the source's count, which would be wrong for an element without a list,
    // so it is cleared first and set again only in the branch that fills the list.
    element->arrayLengthCount = 0;
    if (count >= 2 && type->arrayLengthList != NULL) {
        memcpy(element->arrayLengthList, type->arrayLengthList + 1,
               sizeof(int32_t) * (size_t)(count - 1));
        element->arrayLengthCount = count - 1;
        element->arrayLength = element->arrayLengthList[0];
        // Records how far this type lies below the declared array: after one index into
        // float[4][5] the level is 1 and the remaining length is 5.
        element->arrayLevel = type->arrayLevel + 1;
    } else if (type->arrayLength != 0) {
        // The test is for nonzero, so an unsized array with length -1 also takes this branch and
        // loses its array dimension before its matrix or vector size is touched.
        element->arrayLength = 0;
    } else if (type->matrixSize != 0) {
        // Clearing only the column count leaves vectorSize holding the row count, so indexing
        // mat2x3 gives a vec3.
        element->matrixSize = 0;
    } else {
        element->vectorSize = 0;
        element->matrixSize = 0;
    }
    // The flag speaks of the outermost dimension, which slsDATA_TYPE_GetLogicalCountForAnArray
    // divides out. An element no longer has that dimension, so keeping the flag would divide by
    // the wrong length.
    element->isPerVertexArray = 0;
    *out = element;
    return slvSTATUS_OK;
}

// Copies a type under a new qualifier and precision. The length list is duplicated, so either type
// can be destroyed without harming the other, but the field spaces are shared by pointer. A null
// source also sets the output to NULL, so the caller is not left with an old pointer.
int32_t slsDATA_TYPE_Clone(sloCOMPILER *compiler, uint8_t qualifier, uint8_t precision,
                           slsDATA_TYPE *source, slsDATA_TYPE **out) {
    if (out == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    if (source == NULL) {
        *out = NULL;
        return slvSTATUS_INVALID_ARGUMENT;
    }
    int32_t count = source->arrayLengthList != NULL ? source->arrayLengthCount : 0;
    slsDATA_TYPE *type = NULL;
    int32_t status = _AllocateCopy(compiler, source, count, &type);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    if (count > 0) {
        memcpy(type->arrayLengthList, source->arrayLengthList, sizeof(int32_t) * (size_t)count);
    }
    type->qualifier = qualifier;
    type->precision = precision;
    *out = type;
    return slvSTATUS_OK;
}

// Frees the length list and then the record, in that order because the list pointer is read from
// the record. The field spaces are left alone, as clones and elements of a struct type point to
// the same ones. The returned status is that of freeing the record.
int32_t slsDATA_TYPE_Destory(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    if (type == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    if (type->arrayLengthCount >= 1 && type->arrayLengthList != NULL) {
        sloCOMPILER_Free(compiler, type->arrayLengthList);
    }
    return sloCOMPILER_Free(compiler, type);
}

int32_t slsDATA_TYPE_Dump(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    if (type == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    // Leaves before any name is looked up, so a compile without this dump pays only for the flag
    // test.
    if ((compiler->dumpFlags & slvDUMP_IR) == 0) {
        return slvSTATUS_OK;
    }
    // A matrix prints vectorSize=0 and its column count, so mat2x3 appears as vectorSize=0
    // matrixSize=2 and its rows are not shown. Only the low 32 bits of the field-space pointer are
    // printed, enough to match lines in a dump but not a full address on a 64-bit host.
    sloCOMPILER_Dump(compiler, slvDUMP_IR,
                     "DataType qualifier=%s precision=%s elementType=%s vectorSize=%d "
                     "matrixSize=%d arrayLength=%d "
                     "fieldSpace=0x%x",
                     slGetStorageQualifierName(compiler, type->qualifier),
                     slGetPrecisionName(type->precision), slGetElementTypeName(type->elementType),
                     type->matrixSize != 0 ? 0 : type->vectorSize, type->matrixSize,
                     type->arrayLength, (unsigned)(uintptr_t)type->fieldSpace);
    return slvSTATUS_OK;
}

/* Lengths of inner dimensions are compared only for multi-dimensional arrays. */
static int _SameInnerLengths(const slsDATA_TYPE *a, const slsDATA_TYPE *b) {
    // With fewer than two dimensions the caller's comparison of arrayLength has already covered
    // the only length.
    if (a->arrayLengthCount < 2) {
        return 1;
    }
    // Two missing lists count as equal, and one missing list makes the types differ, without
    // memcmp being given a null pointer.
    if (a->arrayLengthList == NULL || b->arrayLengthList == NULL) {
        return a->arrayLengthList == b->arrayLengthList;
    }
    // Uses the count of a for both lists, so it is valid only once the counts are known to match.
    return memcmp(a->arrayLengthList, b->arrayLengthList,
                  sizeof(int32_t) * (size_t)a->arrayLengthCount) == 0;
}

// Two null pointers are equal, and a null never equals a type. Structs are the same only if they
// have the same original field space: identical members declared twice make different types.
// Qualifier and precision play no part.
int32_t slsDATA_TYPE_IsEqual(const slsDATA_TYPE *a, const slsDATA_TYPE *b) {
    if (a == NULL || b == NULL) {
        return a == b;
    }
    // The order matters, because the inner lengths are compared last, after arrayLengthCount has
    // been found equal, and that keeps the memcmp within both lists.
    return a->elementType == b->elementType && a->vectorSize == b->vectorSize &&
           a->matrixSize == b->matrixSize && a->arrayLength == b->arrayLength &&
           a->arrayLengthCount == b->arrayLengthCount && a->orgFieldSpace == b->orgFieldSpace &&
           _SameInnerLengths(a, b);
}

// Compares fewer things than slsDATA_TYPE_IsEqual: the number of dimensions and the inner lengths
// are not looked at, so float[2][3] and float[2][4] both pass. Neither pointer may be null.
int32_t slsDATA_TYPE_IsInitializableTo(const slsDATA_TYPE *a, const slsDATA_TYPE *b) {
    return a->elementType == b->elementType && a->vectorSize == b->vectorSize &&
           a->matrixSize == b->matrixSize && a->arrayLength == b->arrayLength &&
           a->orgFieldSpace == b->orgFieldSpace;
}

// The cast works because the list node is the first member of a name. An empty space runs the body
// zero times, since the head then points to itself. The next link is read after the body, so the
// body must not unlink or free the current field.
#define slmFOR_EACH_FIELD(space, field)                                                            \
    for (slsNAME *field = (slsNAME *)(space)->names.next;                                          \
         (slsLIST_NODE *)field != &(space)->names; field = (slsNAME *)field->node.next)

int32_t slsDATA_TYPE_IsAssignableAndComparable(sloCOMPILER *compiler, const slsDATA_TYPE *type) {
    /* GLSL 1.10 and ESSL 1.00 neither assign nor compare whole arrays */
    if ((!sloCOMPILER_IsVarnoVersion(compiler) || sloCOMPILER_IsOGL11Version(compiler)) &&
        type->arrayLength != 0) {
        return 0;
    }
    if (slIsNumericElementType(type->elementType)) {
        return 1;
    }
    // Samplers, images, atomic counters and blocks end here, because only numeric kinds and
    // structs hold values that can be copied or compared.
    if (type->elementType != slvTYPE_STRUCT) {
        return 0;
    }
    if (type->fieldSpace != NULL) {
        slmFOR_EACH_FIELD(type->fieldSpace, field) {
            // A member whose type is not known counts as a refusal, and testing it first keeps the
            // recursion from reading a null type.
            if (field->dataType == NULL ||
                !slsDATA_TYPE_IsAssignableAndComparable(compiler, field->dataType)) {
                return 0;
            }
        }
    }
    return 1;
}

// Finds a -1 in any dimension, not just the outermost: lengths {3, -1} answer yes although
// arrayLength is 3. Without a list, arrayLength is the only length there is.
int32_t slsDATA_TYPE_IsArrayHasImplicitLength(sloCOMPILER *compiler, const slsDATA_TYPE *type) {
    (void)compiler;
    if (type->arrayLengthList == NULL) {
        return type->arrayLength == -1;
    }
    for (int32_t i = 0; i < type->arrayLengthCount; i++) {
        if (type->arrayLengthList[i] == -1) {
            return 1;
        }
    }
    return 0;
}

/* Number of elements an array type holds over every dimension; unsized and
 * non-array dimensions count once. */
static uint32_t _ArrayElementCount(const slsDATA_TYPE *type) {
    if (type->arrayLengthList == NULL || type->arrayLengthCount <= 0) {
        return type->arrayLength > 1 ? (uint32_t)type->arrayLength : 1u;
    }
    uint32_t count = 1;
    for (int32_t i = 0; i < type->arrayLengthCount; i++) {
        // Lengths of 1, 0 and -1 leave the product unchanged, so {4, -1, 3} counts 12 elements.
        // The product is a 32-bit unsigned value and wraps if the dimensions are too large for it.
        if (type->arrayLengthList[i] > 1) {
            count *= (uint32_t)type->arrayLengthList[i];
        }
    }
    return count;
}

// Size in components, not bytes: one for each numeric component, four for each opaque object, and
// the plain sum of the members for a struct, with no padding. For example, mat2x3[4] is 2 * 3 * 4
// = 24, and a struct of a vec3 and a float is 4. Blocks and the generic sampler kinds have size 0.
uint32_t slsDATA_TYPE_GetSize(const slsDATA_TYPE *type) {
    uint32_t kind = type->elementType;
    uint32_t size;
    if (slIsBlockElementType(kind) ||
        (kind >= slvTYPE_GEN_SAMPLER && kind <= slvTYPE_GEN_USAMPLER)) {
        return 0;
    }
    if (slIsNumericElementType(kind) || kind == slvTYPE_ATOMIC_UINT) {
        size = 1;
    } else if (kind == slvTYPE_STRUCT) {
        // Starts from zero because the members supply the whole size; an empty struct or one
        // without a field space stays at 0, whatever its array length.
        size = 0;
        if (type->fieldSpace != NULL) {
            slmFOR_EACH_FIELD(type->fieldSpace, field) {
                if (field->dataType != NULL) {
                    size += slsDATA_TYPE_GetSize(field->dataType);
                }
            }
        }
    } else if (slIsOpaqueElementType(kind)) {
        size = 4;
    } else {
        return 0;
    }
    // The matrix case must come first because vectorSize is set for matrices too. A scalar has
    // both sizes zero and keeps its size of 1, where multiplying by vectorSize would give 0.
    if (type->matrixSize != 0) {
        size *= (uint32_t)type->matrixSize * type->vectorSize;
    } else if (type->vectorSize != 0) {
        size *= type->vectorSize;
    }
    /* Every dimension of an array of arrays counts, not only the outermost. */
    return size * _ArrayElementCount(type);
}

// Adds the sizes of the members declared before the field, in the units of slsDATA_TYPE_GetSize.
// In a struct of vec3 a, mat2 b and float c, the offset of c is 3 + 4 = 7. The field is matched by
// address and not by name; if it is not a member, the result is the size of one whole struct.
uint32_t slsDATA_TYPE_GetFieldOffset(const slsDATA_TYPE *structType, const slsNAME *field) {
    uint32_t offset = 0;
    if (structType->fieldSpace == NULL) {
        return 0;
    }
    slmFOR_EACH_FIELD(structType->fieldSpace, member) {
        if (member == field) {
            break;
        }
        if (member->dataType != NULL) {
            offset += slsDATA_TYPE_GetSize(member->dataType);
        }
    }
    return offset;
}

/* Back-end codes of a numeric family: scalar X1..X4, then the matrices
 * indexed [columns - 2][rows - 2]. */
typedef struct {
    // Indexed by component count minus one. Scalars use entry 0 although their vectorSize is 0 and
    // not 1.
    uint32_t vectors[4];
    uint32_t matrices[3][3];
} slsNUMERIC_FAMILY;

static const slsNUMERIC_FAMILY _FloatFamily = {
    {qxSHADER_FLOAT_X1, qxSHADER_FLOAT_X2, qxSHADER_FLOAT_X3, qxSHADER_FLOAT_X4},
    {{qxSHADER_FLOAT_2X2, qxSHADER_FLOAT_2X3, qxSHADER_FLOAT_2X4},
     {qxSHADER_FLOAT_3X2, qxSHADER_FLOAT_3X3, qxSHADER_FLOAT_3X4},
     {qxSHADER_FLOAT_4X2, qxSHADER_FLOAT_4X3, qxSHADER_FLOAT_4X4}},
};
static const slsNUMERIC_FAMILY _DoubleFamily = {
    {qxSHADER_FLOAT64_X1, qxSHADER_FLOAT64_X2, qxSHADER_FLOAT64_X3, qxSHADER_FLOAT64_X4},
    {{qxSHADER_FLOAT64_2X2, qxSHADER_FLOAT64_2X3, qxSHADER_FLOAT64_2X4},
     {qxSHADER_FLOAT64_3X2, qxSHADER_FLOAT64_3X3, qxSHADER_FLOAT64_3X4},
     {qxSHADER_FLOAT64_4X2, qxSHADER_FLOAT64_4X3, qxSHADER_FLOAT64_4X4}},
};
static const slsNUMERIC_FAMILY _HalfFamily = {
    {qxSHADER_FLOAT16_X1, qxSHADER_FLOAT16_X2, qxSHADER_FLOAT16_X3, qxSHADER_FLOAT16_X4},
    {{qxSHADER_FLOAT16_2X2, qxSHADER_FLOAT16_2X3, qxSHADER_FLOAT16_2X4},
     {qxSHADER_FLOAT16_3X2, qxSHADER_FLOAT16_3X3, qxSHADER_FLOAT16_3X4},
     {qxSHADER_FLOAT16_4X2, qxSHADER_FLOAT16_4X3, qxSHADER_FLOAT16_4X4}},
};
// The matrix codes of the bool, int and unsigned families are zero, which is also the value of
// FLOAT_X1. They must never be looked up, and the conversion returns before it would do so.
static const slsNUMERIC_FAMILY _BoolFamily = {
    {qxSHADER_BOOLEAN_X1, qxSHADER_BOOLEAN_X2, qxSHADER_BOOLEAN_X3, qxSHADER_BOOLEAN_X4}, {{0}}};
static const slsNUMERIC_FAMILY _IntFamily = {
    {qxSHADER_INTEGER_X1, qxSHADER_INTEGER_X2, qxSHADER_INTEGER_X3, qxSHADER_INTEGER_X4}, {{0}}};
static const slsNUMERIC_FAMILY _UintFamily = {
    {qxSHADER_UINT_X1, qxSHADER_UINT_X2, qxSHADER_UINT_X3, qxSHADER_UINT_X4}, {{0}}};

// Gives the code of one element and ignores array lengths, which the back end gets separately
// through the count functions. A vec3 becomes FLOAT_X3, and a mat2x4 reads matrices[0][2], which
// is FLOAT_2X4.
uint32_t slsDATA_TYPE_ConvElementDataType(const slsDATA_TYPE *type) {
    const slsNUMERIC_FAMILY *family;
    switch (type->elementType) {
    case slvTYPE_BOOL:
        family = &_BoolFamily;
        break;
    case slvTYPE_INT:
        family = &_IntFamily;
        break;
    case slvTYPE_UINT:
        family = &_UintFamily;
        break;
    case slvTYPE_FLOAT:
        family = &_FloatFamily;
        break;
    case slvTYPE_DOUBLE:
        family = &_DoubleFamily;
        break;
    case slvTYPE_HALF:
        family = &_HalfFamily;
        break;
    default:
        // Opaque kinds have one code each and no sizes, so the table answers directly. Structs and
        // blocks have no single code and are listed there as FLOAT_X4, the same answer a kind
        // beyond the table gets.
        return type->elementType < slvTYPE_TOTAL_COUNT
                   ? _ElementKindTable[type->elementType].backEndType
                   : (uint32_t)qxSHADER_FLOAT_X4;
    }
    if (type->matrixSize == 0) {
        switch (type->vectorSize) {
        case 0:
            return family->vectors[0];
        case 2:
            return family->vectors[1];
        case 3:
            return family->vectors[2];
        // Takes size 4 and also any size without a case of its own, so the index always stays
        // within the four entries.
        default:
            return family->vectors[3];
        }
    }
    // Only the three floating-point families have matrix codes. Another kind with a matrix size
    // gets its scalar code here instead of a zero from an empty table.
    if (!slIsFloatElementType(type->elementType)) {
        return family->vectors[0];
    }
    uint32_t columns = type->matrixSize;
    uint32_t rows = type->vectorSize;
    // The subtraction of 2 below is unsigned, so a column count under 2 would wrap to a huge
    // index. Such a type is treated as a 4x4 matrix.
    if (columns < 2 || columns > 4) {
        return family->matrices[2][2];
    }
    // With a usable column count but an odd row count, the matrix is taken as square: 3 columns
    // with 0 rows become 3x3.
    if (rows < 2 || rows > 4) {
        rows = columns;
    }
    return family->matrices[columns - 2][rows - 2];
}

/* Registers of one element of a back-end type: the columns of a matrix. */
static uint32_t _RegistersPerElement(const slsDATA_TYPE *type) {
    if (slIsFloatElementType(type->elementType) && type->matrixSize != 0) {
        uint32_t columns = type->matrixSize;
        // A column count out of range gives 4, which matches the 4x4 code that
        // slsDATA_TYPE_ConvElementDataType picks for the same type. The two fallbacks have to stay
        // in step, or the count would not fit the code.
        return (columns >= 2 && columns <= 4) ? columns : 4u;
    }
    return 1;
}

// Multiplies the lengths of all dimensions, so {2, 3} gives 6. If any length is below 1 the
// product is dropped and restarted at 1, so {4, -1} gives 1 and not 4. An unsized block member
// counts once, because its length is not known while compiling.
int32_t slsDATA_TYPE_GetLogicalCountForAnArray(const slsDATA_TYPE *type) {
    if (type->isUnsizedBlockMember) {
        return 1;
    }
    int32_t count = 1;
    if (type->arrayLengthList != NULL) {
        for (int32_t i = 0; i < type->arrayLengthCount; i++) {
            if (type->arrayLengthList[i] < 1) {
                count = 1;
                break;
            }
            count *= type->arrayLengthList[i];
        }
    }
    // The outermost dimension of a per-vertex array counts vertices and takes no registers of its
    // own, so it is divided out again: lengths {3, 4} give 12 / 3 = 4. Lengths 0 and -1 are left
    // out because the first would divide by zero and the second would turn the count negative.
    if (type->isPerVertexArray == 1 && type->arrayLength != -1 && type->arrayLength != 0) {
        count /= type->arrayLength;
    }
    return count;
}

// Counts the operands of a type, going through structs and blocks by recursion. With countColumns
// set, a struct of mat3 and vec4[2] counts 3 + 2 = 5; without it the matrix counts once and the
// sum is 3. An array of four such structs gives 20 or 12.
uint32_t slsDATA_TYPE_GetLogicalOperandCount(const slsDATA_TYPE *type, int32_t countColumns) {
    uint32_t count = 0;
    if (type->elementType == slvTYPE_STRUCT || slIsBlockElementType(type->elementType)) {
        if (type->fieldSpace != NULL) {
            slmFOR_EACH_FIELD(type->fieldSpace, field) {
                // Members without a type are skipped and add nothing, since the recursion reads
                // the type without a null test.
                if (field->dataType != NULL) {
                    count += slsDATA_TYPE_GetLogicalOperandCount(field->dataType, countColumns);
                }
            }
        }
    } else {
        count = countColumns ? _RegistersPerElement(type) : 1u;
    }
    // Applied at each level of the recursion, so a member's own array length is already in the sum
    // before the length of the enclosing array multiplies it.
    return count * (uint32_t)slsDATA_TYPE_GetLogicalCountForAnArray(type);
}

// Keeps the name by pointer without copying it, so the text must live at least as long as the
// entry. Both links start as NULL, which means the entry is on no list yet; it has to be linked in
// before a list walk can reach it.
int32_t slsDATA_TYPE_NAME_Construct(sloCOMPILER *compiler, const char *typeName,
                                    slsDATA_TYPE_NAME **out) {
    if (out == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    slsDATA_TYPE_NAME *entry = NULL;
    int32_t status = sloCOMPILER_Allocate(compiler, sizeof(*entry), (void **)&entry);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    entry->node.prev = NULL;
    entry->node.next = NULL;
    entry->typeName = typeName;
    *out = entry;
    return slvSTATUS_OK;
}

// Frees the entry alone, not the text it points to. It does not unlink anything, so an entry still
// on a list must be taken off first, or its neighbours would keep pointing to freed memory.
int32_t slsDATA_TYPE_NAME_Destory(sloCOMPILER *compiler, slsDATA_TYPE_NAME *entry) {
    if (entry == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    return sloCOMPILER_Free(compiler, entry);
}
