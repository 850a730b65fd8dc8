/* Constant folds of the bit-reinterpretation, 2x16 packing, vector relation
 * and derivative built-ins. */
#include <math.h>

#include "qx_glsl_builtin_fold.h"

/* ---- bit reinterpretation: the cells unchanged under the call's type -------- */

static int32_t _CopyCells(sloCOMPILER *compiler, sloIR_CONSTANT *x, sloIR_CONSTANT *result) {
    uint32_t cells[slmFOLD_CELLS] = {0};
    uint32_t n = slFoldCount(x);
    for (uint32_t i = 0; i < n; i++) {
        cells[i] = slFoldCellWord(x, i);
    }
    return slFoldAppend(compiler, result, n, cells);
}

int32_t _EvaluateFloatBitsToInteger(sloCOMPILER *compiler, uint32_t operandCount,
                                    sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _CopyCells(compiler, operandConstants[0], result);
}

int32_t _EvaluateIntegerBitsToFloat(sloCOMPILER *compiler, uint32_t operandCount,
                                    sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _CopyCells(compiler, operandConstants[0], result);
}

/* ---- 2x16 packing: component 0 in bits 15..0, component 1 in bits 31..16 ---- */

/* Clamped to [lo, 1] as the clamp fold does (maximum first, then minimum),
 * scaled, and rounded half away from zero in single precision. A NaN
 * component packs as 0. */
static int32_t _PackNorm(float w, float lo, float scale) {
    if (w < lo) {
        w = lo;
    }
    if (1.0f < w) {
        w = 1.0f;
    }
    w = w * scale;
    float a = w > 0.0f ? w : -w;
    float r = floorf(a + 0.5f);
    r = w < 0.0f ? -r : r;
    return isnan(r) ? 0 : (int32_t)r;
}

static int32_t _Pack(sloCOMPILER *compiler, sloIR_CONSTANT *v, sloIR_CONSTANT *result, float lo,
                     float scale) {
    uint32_t i0 = (uint32_t)_PackNorm(slFoldCell(v, 0), lo, scale);
    uint32_t i1 = (uint32_t)_PackNorm(slFoldCell(v, 1), lo, scale);
    uint32_t cell = (i0 & 0xFFFFu) | (i1 << 16);
    return slFoldAppend(compiler, result, 1, &cell);
}

int32_t _EvaluatePackSnorm2x16(sloCOMPILER *compiler, uint32_t operandCount,
                               sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _Pack(compiler, operandConstants[0], result, -1.0f, 32767.0f);
}

int32_t _EvaluatePackUnorm2x16(sloCOMPILER *compiler, uint32_t operandCount,
                               sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _Pack(compiler, operandConstants[0], result, 0.0f, 65535.0f);
}

/* The halves times the nearest float to 1/32767 (a product, not a quotient),
 * clamped to [-1, 1]: -32768 gives -1. */
int32_t _EvaluateUnpackSnorm2x16(sloCOMPILER *compiler, uint32_t operandCount,
                                 sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    const float factor = 3.0518509e-05f; /* 0x38000100 */
    uint32_t p = slFoldCellWord(operandConstants[0], 0);
    float f[2] = {(float)(int16_t)(p & 0xFFFFu) * factor, (float)((int32_t)p >> 16) * factor};
    uint32_t cells[2];
    for (uint32_t i = 0; i < 2; i++) {
        float w = f[i] < -1.0f ? -1.0f : f[i];
        cells[i] = slFoldWord(1.0f < w ? 1.0f : w);
    }
    return slFoldAppend(compiler, result, slFoldCount(result) < 2 ? slFoldCount(result) : 2, cells);
}

/* The halves times the nearest float to 1/65535. */
int32_t _EvaluateUnpackUnorm2x16(sloCOMPILER *compiler, uint32_t operandCount,
                                 sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    const float factor = 1.5259022e-05f; /* 0x37800080 */
    uint32_t p = slFoldCellWord(operandConstants[0], 0);
    uint32_t cells[2] = {slFoldWord((float)(p & 0xFFFFu) * factor),
                         slFoldWord((float)(p >> 16) * factor)};
    return slFoldAppend(compiler, result, slFoldCount(result) < 2 ? slFoldCount(result) : 2, cells);
}

/* Single to binary16, rounding toward zero (the low mantissa bits are
 * dropped). Magnitudes of 2^16 and more, and infinities, give the infinity
 * of their sign; NaN gives a quiet NaN; magnitudes below 2^-14 give the
 * truncated denormal, down to a zero of the same sign. */
static uint32_t _FloatToHalf(uint32_t word) {
    uint32_t sign = (word >> 16) & 0x8000u;
    uint32_t exponent = (word >> 23) & 0xFFu;
    uint32_t mantissa = word & 0x7FFFFFu;
    if (exponent == 0xFFu) {
        return sign | (mantissa != 0 ? 0x7E00u : 0x7C00u);
    }
    int32_t e = (int32_t)exponent - 127;
    if (e > 15) {
        return sign | 0x7C00u;
    }
    if (e >= -14) {
        return sign | ((uint32_t)(e + 15) << 10) | (mantissa >> 13);
    }
    if (exponent == 0 || e < -24) {
        return sign;
    }
    /* 1.m * 2^e as a multiple of 2^-24. */
    return sign | ((mantissa | 0x800000u) >> (uint32_t)(-1 - e));
}

/* Binary16 to single, exactly. */
static uint32_t _HalfToFloat(uint32_t half) {
    uint32_t sign = (half & 0x8000u) << 16;
    uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0x1Fu) {
        return sign | 0x7F800000u | (mantissa << 13);
    }
    if (exponent != 0) {
        return sign | ((exponent + 112u) << 23) | (mantissa << 13);
    }
    /* Zero or denormal: mantissa * 2^-24, exact in single precision. */
    float value = (float)mantissa * 5.9604645e-08f;
    return sign | slFoldWord(value);
}

int32_t _EvaluatePackHalf2x16(sloCOMPILER *compiler, uint32_t operandCount,
                              sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *v = operandConstants[0];
    uint32_t cell = _FloatToHalf(slFoldCellWord(v, 0)) | (_FloatToHalf(slFoldCellWord(v, 1)) << 16);
    return slFoldAppend(compiler, result, 1, &cell);
}

int32_t _EvaluateUnpackHalf2x16(sloCOMPILER *compiler, uint32_t operandCount,
                                sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    uint32_t p = slFoldCellWord(operandConstants[0], 0);
    uint32_t cells[2] = {_HalfToFloat(p & 0xFFFFu), _HalfToFloat(p >> 16)};
    return slFoldAppend(compiler, result, 2, cells);
}

/* ---- vector relations ----------------------------------------------------- */

enum _RELATION { _LESS, _LESS_EQUAL, _GREATER, _GREATER_EQUAL, _EQUAL };

/* -1, 0, 1 for a < b, a == b, a > b; 2 when unordered (a NaN). */
static int _Compare(uint32_t kind, uint32_t a, uint32_t b) {
    switch (kind) {
    case slvTYPE_INT:
    case slvTYPE_BOOL:
        return (int32_t)a < (int32_t)b ? -1 : ((int32_t)a > (int32_t)b ? 1 : 0);
    case slvTYPE_UINT:
        return a < b ? -1 : (a > b ? 1 : 0);
    default: {
        float fa = slFoldFloat(a), fb = slFoldFloat(b);
        if (fa < fb) {
            return -1;
        }
        if (fa > fb) {
            return 1;
        }
        return fa == fb ? 0 : 2;
    }
    }
}

static int _Holds(enum _RELATION relation, int order) {
    switch (relation) {
    case _LESS:
        return order == -1;
    case _LESS_EQUAL:
        return order == -1 || order == 0;
    case _GREATER:
        return order == 1;
    case _GREATER_EQUAL:
        return order == 1 || order == 0;
    default:
        return order == 0;
    }
}

/* Component-wise relation of two plain vectors (element kinds int and bool
 * signed, uint unsigned, the float kinds as floats); any other argument type
 * gives false cells. */
static int32_t _Relate(sloCOMPILER *compiler, sloIR_CONSTANT **operands, sloIR_CONSTANT *result,
                       enum _RELATION relation) {
    sloIR_CONSTANT *x = operands[0];
    sloIR_CONSTANT *y = operands[1];
    const slsDATA_TYPE *type = x->exprBase.dataType;
    uint32_t cells[slmFOLD_CELLS] = {0};
    uint32_t n = slFoldCount(x);
    uint32_t kind = type->elementType;
    int comparable = type->vectorSize != 0 && slFoldIsPlain(type) &&
                     (slFoldIsIntegerKind(type) || slFoldIsFloatKind(type));
    for (uint32_t i = 0; comparable && i < n; i++) {
        cells[i] =
            (uint32_t)_Holds(relation, _Compare(kind, slFoldCellWord(x, i), slFoldCellWord(y, i)));
    }
    return slFoldAppend(compiler, result, n, cells);
}

int32_t _EvaluateLessThan(sloCOMPILER *compiler, uint32_t operandCount,
                          sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _Relate(compiler, operandConstants, result, _LESS);
}

int32_t _EvaluateLessThanEqual(sloCOMPILER *compiler, uint32_t operandCount,
                               sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _Relate(compiler, operandConstants, result, _LESS_EQUAL);
}

int32_t _EvaluateGreaterThan(sloCOMPILER *compiler, uint32_t operandCount,
                             sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _Relate(compiler, operandConstants, result, _GREATER);
}

int32_t _EvaluateGreaterThanEqual(sloCOMPILER *compiler, uint32_t operandCount,
                                  sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _Relate(compiler, operandConstants, result, _GREATER_EQUAL);
}

int32_t _EvaluateEqual(sloCOMPILER *compiler, uint32_t operandCount,
                       sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _Relate(compiler, operandConstants, result, _EQUAL);
}

/* The equal fold with every cell inverted (NaN components are not equal). */
int32_t _EvaluateNotEqual(sloCOMPILER *compiler, uint32_t operandCount,
                          sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    uint32_t first = result->valueCount;
    int32_t status = _EvaluateEqual(compiler, operandCount, operandConstants, result);
    if (status < 0) {
        return status;
    }
    uint32_t n = slFoldCount(operandConstants[0]);
    for (uint32_t i = 0; i < n; i++) {
        result->values[first + i] = result->values[first + i] == 0 ? 1u : 0u;
    }
    return slvSTATUS_OK;
}

/* Whether some of v's cells is non-zero (want 1) or zero (want 0); the scan
 * stops at the first such cell. */
static uint32_t _Some(sloIR_CONSTANT *v, uint32_t want) {
    for (uint32_t i = 0; i < slFoldCount(v); i++) {
        if ((slFoldCellWord(v, i) != 0) == want) {
            return 1;
        }
    }
    return 0;
}

int32_t _EvaluateAny(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    uint32_t cell = _Some(operandConstants[0], 1);
    return slFoldAppend(compiler, result, 1, &cell);
}

int32_t _EvaluateAll(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    uint32_t cell = !_Some(operandConstants[0], 0);
    return slFoldAppend(compiler, result, 1, &cell);
}

int32_t _EvaluateNot(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *v = operandConstants[0];
    uint32_t cells[slmFOLD_CELLS] = {0};
    uint32_t n = slFoldCount(v);
    for (uint32_t i = 0; i < n; i++) {
        cells[i] = slFoldCellWord(v, i) == 0;
    }
    return slFoldAppend(compiler, result, n, cells);
}

/* The derivative of a constant: zero cells. */
int32_t _EvaluateDerivatives(sloCOMPILER *compiler, uint32_t operandCount,
                             sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    uint32_t cells[slmFOLD_CELLS] = {0};
    return slFoldAppend(compiler, result, slFoldCount(operandConstants[0]), cells);
}
