/* Back-end vocabulary of code generation: helpers on back-end data-type
 * codes (qxSHADER_* of tsc_types.h), formats, front-end opcodes and
 * conditions, component selections, enables and swizzles.
 *
 * Every function here is pure: it reads its arguments only. Codes outside
 * the named tables get the documented fallback answer of each function. */
#ifndef QX_GLSL_GEN_TYPES_H
#define QX_GLSL_GEN_TYPES_H

#include <stdint.h>

#include "qx_glsl_ir.h"
#include "tsc_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers of one element: 2, 3 or 4 for matrices by their columns, else 1. */
uint32_t qxGetDataTypeSize(uint32_t type);
/* Components of one element (columns x rows for matrices; 4 for most
 * samplers and images; 1 for scalars and codes without a type). */
uint32_t qxGetDataTypeComponentCount(uint32_t type);
/* Scalar type of the components (0 float for float types and codes without
 * a numeric family). */
uint32_t qxGetComponentDataType(uint32_t type);
/* As qxGetComponentDataType for the 2- to 4-component vectors only, else 0. */
uint32_t qxGetVectorComponentDataType(uint32_t type);
/* 1 for scalars, 2 or 3 for 2- and 3-component vectors, else 4. */
uint32_t qxGetVectorDataTypeComponentCount(uint32_t type);
/* The n-component vector of type's component type (scalar for n outside
 * 2..4); non-numeric scalars and vectors and all other codes unchanged. */
uint32_t qxGetVectorSliceDataType(uint32_t type, uint32_t n);
/* The n-component vector (1..4, else 4) of the scalar type; FLOAT_X4 for
 * any type that is not a numeric scalar. */
uint32_t qxConvScalarToVectorDataType(uint32_t type, uint32_t n);
/* type itself for matrices and samplers, else the vector of the scalar
 * element with type's component count. */
uint32_t qxChangeElementDataType(uint32_t type, uint32_t element);
/* For a 2- to 4-component vector: its n-component slice (scalar for n
 * outside 2..4); FLOAT_X1 for any other type. */
uint32_t qxGetVectorComponentSelectionDataType(uint32_t type, uint32_t n);
/* Column vector of a matrix; FLOAT_X4 for any other code. */
uint32_t qxGetMatrixColumnDataType(uint32_t type);
/* Columns of a matrix; 1 for float, float16 and float64 vectors; 4 for
 * every other code (scalars included). */
uint32_t qxGetMatrixDataTypeColumnCount(uint32_t type);
/* Components per column: 2 or 3 for 2- and 3-row matrices and the float,
 * float16 and float64 2- and 3-component vectors; 4 for every other code. */
uint32_t qxGetMatrixDataTypeRowCount(uint32_t type);
/* The larger of two precision codes. */
uint32_t GetHigherPrecison(uint32_t a, uint32_t b);

/* Predicates: 1 or 0. */
int32_t qxIsSamplerDataType(uint32_t type);
int32_t qxIsSamplerArrayDataType(uint32_t type);
int32_t qxIsImageDataType(uint32_t type);
int32_t qxIsImageArrayDataType(uint32_t type);
int32_t qxIsAtomicDataType(uint32_t type);
int32_t qxIsScalarDataType(uint32_t type);
int32_t qxIsVectorDataType(uint32_t type);
int32_t qxIsMatrixDataType(uint32_t type);
int32_t qxIsSymmetricalMatrixDataType(uint32_t type);
int32_t qxIsFloatDataType(uint32_t type);
int32_t qxIsDoubleDataType(uint32_t type);
/* Booleans, integers, unsigned integers and the atomic counter. */
int32_t qxIsIntegerDataType(uint32_t type);
/* Booleans, unsigned integers and the atomic counter. */
int32_t qxIsUnsignedIntegerDataType(uint32_t type);

/* Dump names: "Invalid" / "invalid opcode" outside the back end's tables. */
const char *qxGetDataTypeName(uint32_t type);
const char *GetOpcodeName(uint32_t opcode);

/* Back-end format (qxSL_FLOAT, ...) of a data type. The compiler argument is
 * unused and may be NULL. */
uint32_t slConvDataTypeToFormat(sloCOMPILER *compiler, uint32_t type);
/* Format of an image format code: always qxSL_UINT32. */
uint32_t slConvImageFormatToFormat(uint32_t imageFormat);

/* Enable of one column: x for scalars, samplers and the atomic counter;
 * xy / xyz for 2- / 3-component vectors and 2- / 3-row matrices; xyzw
 * otherwise. */
uint32_t qxGetDefaultEnable(uint32_t type);
/* Single-bit enable of the n-th (0-based) set bit of enable; 0 if fewer. */
uint32_t qxGetVectorComponentEnable(uint32_t enable, uint32_t n);
/* xxxx for scalars, xyyy / xyzz for 2- / 3-component vectors, else xyzw. */
uint32_t qxGetDefaultSwizzle(uint32_t type);
/* The n-th 2-bit field of swizzle replicated into all four; 0 for n > 3. */
uint32_t qxGetVectorComponentSwizzle(uint32_t swizzle, uint32_t n);

/* Front-end opcodes (slvOPCODE, 1 to 134), by their dump names. */
typedef enum slvOPCODE {
    slvOPCODE_INVALID = 0,
    slvOPCODE_ASSIGN = 1,
    slvOPCODE_CONV = 2,
    slvOPCODE_ADD = 3,
    slvOPCODE_SUB = 4,
    slvOPCODE_MUL = 5,
    slvOPCODE_MULHI = 6,
    slvOPCODE_DIV = 7,
    slvOPCODE_IDIV = 8,
    slvOPCODE_MOD = 9,
    slvOPCODE_SAMPLER_ASSIGN = 10,
    slvOPCODE_FLOAT_TO_INT = 23,
    slvOPCODE_FLOAT_TO_BOOL = 24,
    slvOPCODE_FLOAT_TO_UINT = 25,
    slvOPCODE_INT_TO_UINT = 29,
    slvOPCODE_INT_TO_FLOAT = 30,
    slvOPCODE_UINT_TO_INT = 32,
    slvOPCODE_LESS_THAN = 38,
    slvOPCODE_NOT_EQUAL = 43,
    slvOPCODE_DOT = 75,
    slvOPCODE_NORMALIZE = 77,
    slvOPCODE_JUMP = 78,
    slvOPCODE_CALL = 79,
    slvOPCODE_RETURN = 80,
    slvOPCODE_LOAD = 85,
    slvOPCODE_STORE1 = 86,
    slvOPCODE_BARRIER = 107,
    slvOPCODE_GET_SAMPLER_IDX = 113,
    slvOPCODE_ATTR_LD = 122,
    slvOPCODE_ATTR_ST = 123,
    slvOPCODE_LOAD_L = 128,
    slvOPCODE_STORE_L = 129,
    slvOPCODE_LAST = 134
} slvOPCODE;

/* Conditions (slvCONDITION, 1 to 11). */
typedef enum slvCONDITION {
    slvCONDITION_EQUAL = 1,
    slvCONDITION_NOT_EQUAL = 2,
    slvCONDITION_LESS_THAN = 3,
    slvCONDITION_LESS_THAN_EQUAL = 4,
    slvCONDITION_GREATER_THAN = 5,
    slvCONDITION_GREATER_THAN_EQUAL = 6,
    slvCONDITION_ZERO = 7,
    slvCONDITION_NOT_ZERO = 8,
    slvCONDITION_AND = 9,
    slvCONDITION_OR = 10,
    slvCONDITION_XOR = 11
} slvCONDITION;

/* Dump name of a front-end opcode; "Invalid" outside 1..134 (and for 2). */
const char *slGetOpcodeName(uint32_t opcode);
/* Dump name of a condition; "Invalid" outside 1..11. */
const char *slGetConditionName(uint32_t condition);
/* The negated condition (2 for values without a negation). */
uint32_t slGetNotCondition(uint32_t condition);
/* Back-end opcode of a front-end opcode (qxSL_NOP for the opcodes that the
 * emitter expands and for values outside 1..134). */
uint32_t slConvOpcode(uint32_t opcode);
/* Back-end condition of a front-end condition (qxSL_EQUAL by default). */
uint32_t slConvCondition(uint32_t condition);

/* The constant selections; trailing entries repeat the last counted one. */
extern const slsCOMPONENT_SELECTION ComponentSelection_X;
extern const slsCOMPONENT_SELECTION ComponentSelection_Y;
extern const slsCOMPONENT_SELECTION ComponentSelection_Z;
extern const slsCOMPONENT_SELECTION ComponentSelection_W;
extern const slsCOMPONENT_SELECTION ComponentSelection_XY;
extern const slsCOMPONENT_SELECTION ComponentSelection_XYZ;
extern const slsCOMPONENT_SELECTION ComponentSelection_XYZW;
/* X for scalars; XY, XYZ, XYZW by vector size or matrix row count; XYZW for
 * every other code. */
slsCOMPONENT_SELECTION slGetDefaultComponentSelection(uint32_t type);

#ifdef __cplusplus
}
#endif

#endif
