/* Constant folding of built-in calls: the evaluate callbacks bound to the
 * built-in rows, and the cell helpers they share.
 *
 * Every evaluator has the evaluate contract of the dispatcher: it receives
 * the compiler, the argument count, the argument constants in argument
 * order and the empty result constant made by the dispatcher (typed with
 * the call's type); it appends one 32-bit cell per component and returns
 * 0, or the first negative status of a constant service. Float folds read
 * and write IEEE single-precision cells, also for double-typed constants,
 * and compute in single precision as the target does. No fold reports a
 * diagnostic: a domain error folds to its IEEE result. */
#ifndef QX_GLSL_BUILTIN_FOLD_H
#define QX_GLSL_BUILTIN_FOLD_H

#include <stdint.h>
#include <string.h>

#include "qx_glsl_builtins.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_ir.h"

#ifdef __cplusplus
extern "C" {
#endif

#define slmDECLARE_EVALUATOR(name)                                                                 \
    int32_t name(sloCOMPILER *compiler, uint32_t operandCount, sloIR_CONSTANT **operandConstants,  \
                 sloIR_CONSTANT *result)

/* Exponential, logarithm, root and power. */
slmDECLARE_EVALUATOR(_EvaluateExp);
slmDECLARE_EVALUATOR(_EvaluateLog);
slmDECLARE_EVALUATOR(_EvaluateExp2);
slmDECLARE_EVALUATOR(_EvaluateLog2);
slmDECLARE_EVALUATOR(_EvaluateSqrt);
slmDECLARE_EVALUATOR(_EvaluateInverseSqrt);
slmDECLARE_EVALUATOR(_EvaluatePow);
/* Angle, trigonometric and hyperbolic. */
slmDECLARE_EVALUATOR(_EvaluateRadians);
slmDECLARE_EVALUATOR(_EvaluateDegrees);
slmDECLARE_EVALUATOR(_EvaluateSin);
slmDECLARE_EVALUATOR(_EvaluateCos);
slmDECLARE_EVALUATOR(_EvaluateTan);
slmDECLARE_EVALUATOR(_EvaluateAsin);
slmDECLARE_EVALUATOR(_EvaluateAcos);
slmDECLARE_EVALUATOR(_EvaluateAtan);
slmDECLARE_EVALUATOR(_EvaluateSinh);
slmDECLARE_EVALUATOR(_EvaluateCosh);
slmDECLARE_EVALUATOR(_EvaluateTanh);
slmDECLARE_EVALUATOR(_EvaluateAsinh);
slmDECLARE_EVALUATOR(_EvaluateAcosh);
slmDECLARE_EVALUATOR(_EvaluateAtanh);
/* Common. */
slmDECLARE_EVALUATOR(_EvaluateAbs);
slmDECLARE_EVALUATOR(_EvaluateSign);
slmDECLARE_EVALUATOR(_EvaluateFloor);
slmDECLARE_EVALUATOR(_EvaluateTrunc);
slmDECLARE_EVALUATOR(_EvaluateRound);
slmDECLARE_EVALUATOR(_EvaluateRoundEven);
slmDECLARE_EVALUATOR(_EvaluateCeil);
slmDECLARE_EVALUATOR(_EvaluateFract);
slmDECLARE_EVALUATOR(_EvaluateMod);
slmDECLARE_EVALUATOR(_EvaluateMin);
slmDECLARE_EVALUATOR(_EvaluateMax);
slmDECLARE_EVALUATOR(_EvaluateClamp);
slmDECLARE_EVALUATOR(_EvaluateMix);
slmDECLARE_EVALUATOR(_EvaluateStep);
slmDECLARE_EVALUATOR(_EvaluateSmoothStep);
slmDECLARE_EVALUATOR(_EvaluateIsNan);
slmDECLARE_EVALUATOR(_EvaluateIsInf);
/* Geometric. */
slmDECLARE_EVALUATOR(_EvaluateLength);
slmDECLARE_EVALUATOR(_EvaluateDistance);
slmDECLARE_EVALUATOR(_EvaluateDot);
slmDECLARE_EVALUATOR(_EvaluateCross);
slmDECLARE_EVALUATOR(_EvaluateNormalize);
slmDECLARE_EVALUATOR(_EvaluateFaceForward);
slmDECLARE_EVALUATOR(_EvaluateReflect);
slmDECLARE_EVALUATOR(_EvaluateRefract);
/* Matrix. */
slmDECLARE_EVALUATOR(_EvaluateMatrixCompMult);
slmDECLARE_EVALUATOR(_EvaluateOuterProduct);
slmDECLARE_EVALUATOR(_EvaluateTranspose);
slmDECLARE_EVALUATOR(_EvaluateDeterminant);
slmDECLARE_EVALUATOR(_EvaluateInverse);
/* Bit reinterpretation, packing, relations and derivatives. */
slmDECLARE_EVALUATOR(_EvaluateFloatBitsToInteger);
slmDECLARE_EVALUATOR(_EvaluateIntegerBitsToFloat);
slmDECLARE_EVALUATOR(_EvaluatePackSnorm2x16);
slmDECLARE_EVALUATOR(_EvaluateUnpackSnorm2x16);
slmDECLARE_EVALUATOR(_EvaluatePackUnorm2x16);
slmDECLARE_EVALUATOR(_EvaluateUnpackUnorm2x16);
slmDECLARE_EVALUATOR(_EvaluatePackHalf2x16);
slmDECLARE_EVALUATOR(_EvaluateUnpackHalf2x16);
slmDECLARE_EVALUATOR(_EvaluateLessThan);
slmDECLARE_EVALUATOR(_EvaluateLessThanEqual);
slmDECLARE_EVALUATOR(_EvaluateGreaterThan);
slmDECLARE_EVALUATOR(_EvaluateGreaterThanEqual);
slmDECLARE_EVALUATOR(_EvaluateEqual);
slmDECLARE_EVALUATOR(_EvaluateNotEqual);
slmDECLARE_EVALUATOR(_EvaluateAny);
slmDECLARE_EVALUATOR(_EvaluateAll);
slmDECLARE_EVALUATOR(_EvaluateNot);
slmDECLARE_EVALUATOR(_EvaluateDerivatives);

/* The determinant of the n x n minor of a constant matrix made of the listed
 * rows and columns, times sign: cofactor expansion along the first listed
 * column, the sign applied at the 2 x 2 leaves (n is 2 to 4). */
void _EvalConstDet(sloIR_CONSTANT *matrix, uint8_t n, const uint8_t rows[], const uint8_t columns[],
                   int32_t sign, float *out);

/* ---- cell helpers ---------------------------------------------------------- */

/* Most components a fold of this family produces (a vec4). */
#define slmFOLD_CELLS 4u

static inline float slFoldFloat(uint32_t word) {
    float value;
    memcpy(&value, &word, sizeof value);
    return value;
}

static inline uint32_t slFoldWord(float value) {
    uint32_t word;
    memcpy(&word, &value, sizeof word);
    return word;
}

/* Component count: 1 for a matrix, else the vector size (a scalar is 1). */
static inline uint32_t slFoldComponentCount(const sloIR_CONSTANT *constant) {
    const slsDATA_TYPE *type = constant->exprBase.dataType;
    if (type->matrixSize != 0) {
        return 1;
    }
    return type->vectorSize == 0 ? 1u : type->vectorSize;
}

/* Cell i of a constant read as a float; a constant that holds fewer cells
 * (one cell standing for all of them) gives its last cell. */
static inline float slFoldCell(const sloIR_CONSTANT *constant, uint32_t i) {
    if (constant->valueCount == 0) {
        return 0.0f;
    }
    return slFoldFloat(constant->values[i < constant->valueCount ? i : constant->valueCount - 1]);
}

static inline uint32_t slFoldCellWord(const sloIR_CONSTANT *constant, uint32_t i) {
    if (constant->valueCount == 0) {
        return 0;
    }
    return constant->values[i < constant->valueCount ? i : constant->valueCount - 1];
}

static inline int slFoldIsIntegerKind(const slsDATA_TYPE *type) {
    return type->elementType == slvTYPE_BOOL || type->elementType == slvTYPE_INT ||
           type->elementType == slvTYPE_UINT;
}

static inline int slFoldIsFloatKind(const slsDATA_TYPE *type) {
    return type->elementType == slvTYPE_FLOAT || type->elementType == slvTYPE_DOUBLE ||
           type->elementType == slvTYPE_HALF;
}

static inline int slFoldIsPlain(const slsDATA_TYPE *type) {
    return type->matrixSize == 0 && type->arrayLength == 0;
}

static inline int slFoldIsFloatScalar(const slsDATA_TYPE *type) {
    return slFoldIsFloatKind(type) && slFoldIsPlain(type) && type->vectorSize == 0;
}

/* Appends count cells to the result: 0 or the status of the append. */
int32_t slFoldAppend(sloCOMPILER *compiler, sloIR_CONSTANT *result, uint32_t count,
                     const uint32_t *cells);

/* The component count, at most slmFOLD_CELLS. */
uint32_t slFoldCount(const sloIR_CONSTANT *constant);

/* One cell per component of the first argument from a per-component float
 * function of up to two arguments (the second read at the same index). */
typedef float (*sltFOLD_FLOAT1)(float x);
typedef float (*sltFOLD_FLOAT2)(float x, float y);
int32_t slFoldFloat1(sloCOMPILER *compiler, sloIR_CONSTANT **operands, sloIR_CONSTANT *result,
                     sltFOLD_FLOAT1 function);
int32_t slFoldFloat2(sloCOMPILER *compiler, sloIR_CONSTANT **operands, sloIR_CONSTANT *result,
                     sltFOLD_FLOAT2 function);

#ifdef __cplusplus
}
#endif

#endif
