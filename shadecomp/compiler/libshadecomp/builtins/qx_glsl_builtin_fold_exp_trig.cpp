/* Constant folds of the exponential, logarithm, root and power built-ins and
 * of the angle, trigonometric and hyperbolic built-ins. Each component is
 * computed with the C library's single-precision functions, as the target
 * computes it; the component count is that of the first argument. */
#include <math.h>

#include "qx_glsl_builtin_fold.h"

/* Single-precision constants of the folds (their bit patterns). */
#define _LN2 0.6931472f /* 0x3F317218 */
#define _PI 3.1415927f  /* 0x40490FDB */

/* ---- exponential, logarithm, root, power ---------------------------------- */

static float _Exp(float x) {
    return expf(x);
}
static float _Log(float x) {
    return logf(x);
}
static float _Exp2(float x) {
    return exp2f(x);
}
/* The natural logarithm divided by the single-precision ln 2 (not log2f). */
static float _Log2(float x) {
    return logf(x) / _LN2;
}
static float _Sqrt(float x) {
    return sqrtf(x);
}
/* A rounded square root, then a rounded division. */
static float _InverseSqrt(float x) {
    return 1.0f / sqrtf(x);
}
static float _Pow(float x, float y) {
    return powf(x, y);
}

int32_t _EvaluateExp(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Exp);
}

int32_t _EvaluateLog(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Log);
}

int32_t _EvaluateExp2(sloCOMPILER *compiler, uint32_t operandCount,
                      sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Exp2);
}

int32_t _EvaluateLog2(sloCOMPILER *compiler, uint32_t operandCount,
                      sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Log2);
}

int32_t _EvaluateSqrt(sloCOMPILER *compiler, uint32_t operandCount,
                      sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Sqrt);
}

int32_t _EvaluateInverseSqrt(sloCOMPILER *compiler, uint32_t operandCount,
                             sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _InverseSqrt);
}

/* The exponent is read at the same component index (no broadcast). */
int32_t _EvaluatePow(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat2(compiler, operandConstants, result, _Pow);
}

/* ---- angles and trigonometry ----------------------------------------------- */

/* A product and a quotient, each rounded to single precision. */
static float _Radians(float x) {
    return (x * _PI) / 180.0f;
}
static float _Degrees(float x) {
    return (x * 180.0f) / _PI;
}
static float _Sin(float x) {
    return sinf(x);
}
static float _Cos(float x) {
    return cosf(x);
}
static float _Tan(float x) {
    return tanf(x);
}
static float _Asin(float x) {
    return asinf(x);
}
static float _Acos(float x) {
    return acosf(x);
}
static float _Atan(float x) {
    return atanf(x);
}

/* atan(y, x): atanf(y / x), moved into the left half-plane when x < 0 (an
 * ordered comparison: NaN is not corrected). On the y axis (x is +0.0 or
 * -0.0, y a non-zero number) the angle is +-pi/2 by the sign of y: the
 * quotient's infinity would otherwise take its sign from the zero's and
 * turn atan(1.0, -0.0) into -pi/2. Both zeros stay undefined (NaN). */
static float _Atan2(float y, float x) {
    if (x == 0.0f && y != 0.0f && !isnan(y)) {
        return y > 0.0f ? _PI * 0.5f : -_PI * 0.5f;
    }
    float r = atanf(y / x);
    if (x < 0.0f) {
        r = r > 0.0f ? r - _PI : r + _PI;
    }
    return r;
}

int32_t _EvaluateRadians(sloCOMPILER *compiler, uint32_t operandCount,
                         sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Radians);
}

int32_t _EvaluateDegrees(sloCOMPILER *compiler, uint32_t operandCount,
                         sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Degrees);
}

int32_t _EvaluateSin(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Sin);
}

int32_t _EvaluateCos(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Cos);
}

int32_t _EvaluateTan(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Tan);
}

int32_t _EvaluateAsin(sloCOMPILER *compiler, uint32_t operandCount,
                      sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Asin);
}

int32_t _EvaluateAcos(sloCOMPILER *compiler, uint32_t operandCount,
                      sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Acos);
}

/* One argument: atanf(x); two arguments (y, x): the quadrant rule above. */
int32_t _EvaluateAtan(sloCOMPILER *compiler, uint32_t operandCount,
                      sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    if (operandCount == 1) {
        return slFoldFloat1(compiler, operandConstants, result, _Atan);
    }
    return slFoldFloat2(compiler, operandConstants, result, _Atan2);
}

/* ---- hyperbolic ---------------------------------------------------------- */

static float _Sinh(float x) {
    return (expf(x) - expf(-x)) * 0.5f;
}
static float _Cosh(float x) {
    return (expf(x) + expf(-x)) * 0.5f;
}

/* sinh / cosh. Where expf overflows both are infinite and their quotient
 * would be NaN; tanh is then +-1, the limit it has already reached in single
 * precision (|x| > 9 rounds to +-1). */
static float _Tanh(float x) {
    float c = _Cosh(x);
    if (isinf(c)) {
        return x > 0.0f ? 1.0f : -1.0f;
    }
    return _Sinh(x) / c;
}

/* s = sqrt(x*x + 1): log(s + x) for x > 0, else -log(s - x). */
static float _Asinh(float x) {
    float s = sqrtf(x * x + 1.0f);
    return x > 0.0f ? logf(s + x) : -logf(s - x);
}

static float _Acosh(float x) {
    return logf(sqrtf(x * x - 1.0f) + x);
}
static float _Atanh(float x) {
    return (logf(x + 1.0f) - logf(1.0f - x)) * 0.5f;
}

int32_t _EvaluateSinh(sloCOMPILER *compiler, uint32_t operandCount,
                      sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Sinh);
}

int32_t _EvaluateCosh(sloCOMPILER *compiler, uint32_t operandCount,
                      sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Cosh);
}

int32_t _EvaluateTanh(sloCOMPILER *compiler, uint32_t operandCount,
                      sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Tanh);
}

int32_t _EvaluateAsinh(sloCOMPILER *compiler, uint32_t operandCount,
                       sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Asinh);
}

int32_t _EvaluateAcosh(sloCOMPILER *compiler, uint32_t operandCount,
                       sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Acosh);
}

int32_t _EvaluateAtanh(sloCOMPILER *compiler, uint32_t operandCount,
                       sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Atanh);
}
