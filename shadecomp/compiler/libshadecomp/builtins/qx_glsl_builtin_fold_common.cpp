/* Constant folds of the common built-ins (abs, sign, rounding, mod, min,
 * max, clamp, mix, step, smoothstep, isnan, isinf). Some folds look at the
 * argument's element kind and compute on integer cells. */
#include <math.h>

#include "qx_glsl_builtin_fold.h"
#include "qx_glsl_scope.h"

/* Cells of a fold that computes on integer cells for a plain integer-kind
 * argument and on float cells otherwise. */
typedef uint32_t (*_WORD_FUNC)(uint32_t word);
static int32_t _FoldByKind(sloCOMPILER *compiler, sloIR_CONSTANT *x, sloIR_CONSTANT *result,
                           _WORD_FUNC integerFunction, _WORD_FUNC floatFunction) {
    const slsDATA_TYPE *type = x->exprBase.dataType;
    _WORD_FUNC function =
        slFoldIsIntegerKind(type) && slFoldIsPlain(type) ? integerFunction : floatFunction;
    uint32_t cells[slmFOLD_CELLS] = {0};
    uint32_t n = slFoldCount(x);
    for (uint32_t i = 0; i < n; i++) {
        cells[i] = function(slFoldCellWord(x, i));
    }
    return slFoldAppend(compiler, result, n, cells);
}

/* abs: integers negated when negative (the most negative value stays); floats
 * with the sign bit cleared, so both zeros fold to +0.0 and a NaN keeps its
 * payload. */
static uint32_t _AbsInteger(uint32_t word) {
    return (int32_t)word < 0 ? 0u - word : word;
}
static uint32_t _AbsFloat(uint32_t word) {
    return word & 0x7FFFFFFFu;
}

/* sign: 1, -1 or 0 (integer cells); 1.0, -1.0 or 0.0, NaN and -0.0 giving
 * +0.0. */
static uint32_t _SignInteger(uint32_t word) {
    int32_t v = (int32_t)word;
    return (uint32_t)(v > 0 ? 1 : (v < 0 ? -1 : 0));
}
static uint32_t _SignFloat(uint32_t word) {
    float v = slFoldFloat(word);
    return slFoldWord(v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f));
}

int32_t _EvaluateAbs(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _FoldByKind(compiler, operandConstants[0], result, _AbsInteger, _AbsFloat);
}

int32_t _EvaluateSign(sloCOMPILER *compiler, uint32_t operandCount,
                      sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _FoldByKind(compiler, operandConstants[0], result, _SignInteger, _SignFloat);
}

static float _Floor(float x) {
    return floorf(x);
}
static float _Ceil(float x) {
    return ceilf(x);
}
static float _Fract(float x) {
    return x - floorf(x);
}

/* floor of the magnitude with the sign put back by x < 0: a zero comes back
 * with its sign flipped. */
static float _Trunc(float x) {
    float a = x > 0.0f ? x : -x;
    float f = floorf(a);
    return x < 0.0f ? -f : f;
}

/* Half away from zero. */
static float _Round(float x) {
    float a = x > 0.0f ? x : -x;
    float f = floorf(a + 0.5f);
    return x < 0.0f ? -f : f;
}

/* Half to even; magnitudes from 2^24 up are integers already. */
static float _RoundEven(float x) {
    float a = fabsf(x);
    if (a >= 16777216.0f) {
        return x;
    }
    float f = floorf(a + 0.5f);
    if (a - floorf(a) == 0.5f) {
        int32_t k = (int32_t)f;
        f = f - (float)(k & 1);
    }
    return x > 0.0f ? f : -f;
}

int32_t _EvaluateFloor(sloCOMPILER *compiler, uint32_t operandCount,
                       sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Floor);
}

int32_t _EvaluateCeil(sloCOMPILER *compiler, uint32_t operandCount,
                      sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Ceil);
}

int32_t _EvaluateFract(sloCOMPILER *compiler, uint32_t operandCount,
                       sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Fract);
}

int32_t _EvaluateTrunc(sloCOMPILER *compiler, uint32_t operandCount,
                       sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Trunc);
}

int32_t _EvaluateRound(sloCOMPILER *compiler, uint32_t operandCount,
                       sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _Round);
}

int32_t _EvaluateRoundEven(sloCOMPILER *compiler, uint32_t operandCount,
                           sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return slFoldFloat1(compiler, operandConstants, result, _RoundEven);
}

/* Cells f(v_i, o) over the components of v, with the other argument o
 * broadcast when it is a float scalar. */
static int32_t _FoldAgainst(sloCOMPILER *compiler, sloIR_CONSTANT *v, sloIR_CONSTANT *other,
                            sloIR_CONSTANT *result, sltFOLD_FLOAT2 function) {
    int broadcast = slFoldIsFloatScalar(other->exprBase.dataType);
    uint32_t cells[slmFOLD_CELLS] = {0};
    uint32_t n = slFoldCount(v);
    for (uint32_t i = 0; i < n; i++) {
        cells[i] = slFoldWord(function(slFoldCell(v, i), slFoldCell(other, broadcast ? 0 : i)));
    }
    return slFoldAppend(compiler, result, n, cells);
}

/* x - y * floor(x / y); no check for y = 0. */
static float _Mod(float x, float y) {
    return x - y * floorf(x / y);
}

int32_t _EvaluateMod(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _FoldAgainst(compiler, operandConstants[0], operandConstants[1], result, _Mod);
}

/* Picks between x_i and the broadcast bound h_i: for min the bound when it
 * is smaller, for max the bound when it is larger. Floats compare as floats
 * (NaN keeps x), int and bool cells signed, uint cells unsigned. */
static uint32_t _Pick(const slsDATA_TYPE *boundType, uint32_t x, uint32_t h, int takeLarger) {
    if (slFoldIsIntegerKind(boundType) && slFoldIsPlain(boundType)) {
        if (boundType->elementType == slvTYPE_UINT) {
            return takeLarger ? (x > h ? x : h) : (h < x ? h : x);
        }
        int32_t sx = (int32_t)x, sh = (int32_t)h;
        return takeLarger ? (sx > sh ? x : h) : (sh < sx ? h : x);
    }
    float fx = slFoldFloat(x), fh = slFoldFloat(h);
    return takeLarger ? (fx < fh ? h : x) : (fh < fx ? h : x);
}

/* Index of the bound's cell for component i: cell 0 for a scalar bound of
 * its kind (a float scalar, or a plain integer of vector size 0). */
static uint32_t _BoundIndex(const slsDATA_TYPE *type, uint32_t i) {
    if (slFoldIsFloatKind(type)) {
        return slFoldIsFloatScalar(type) ? 0 : i;
    }
    if (slFoldIsIntegerKind(type) && slFoldIsPlain(type)) {
        return type->vectorSize == 0 ? 0 : i;
    }
    return i;
}

static int32_t _MinOrMax(sloCOMPILER *compiler, sloIR_CONSTANT **operands, sloIR_CONSTANT *result,
                         int takeLarger) {
    sloIR_CONSTANT *x = operands[0];
    sloIR_CONSTANT *y = operands[1];
    const slsDATA_TYPE *yType = y->exprBase.dataType;
    uint32_t cells[slmFOLD_CELLS] = {0};
    uint32_t n = slFoldCount(x);
    for (uint32_t i = 0; i < n; i++) {
        cells[i] = _Pick(yType, slFoldCellWord(x, i), slFoldCellWord(y, _BoundIndex(yType, i)),
                         takeLarger);
    }
    return slFoldAppend(compiler, result, n, cells);
}

int32_t _EvaluateMin(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _MinOrMax(compiler, operandConstants, result, 0);
}

int32_t _EvaluateMax(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _MinOrMax(compiler, operandConstants, result, 1);
}

/* max(x, minVal) first, then the minimum with maxVal in place: a minVal
 * above maxVal gives maxVal. A maxVal that is no plain number leaves the
 * maxima. */
int32_t _EvaluateClamp(sloCOMPILER *compiler, uint32_t operandCount,
                       sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    uint32_t first = result->valueCount;
    int32_t status = _EvaluateMax(compiler, operandCount, operandConstants, result);
    if (status < 0) {
        return status;
    }
    sloIR_CONSTANT *maxVal = operandConstants[2];
    const slsDATA_TYPE *type = maxVal->exprBase.dataType;
    if (!slFoldIsPlain(type) || !(slFoldIsFloatKind(type) || slFoldIsIntegerKind(type))) {
        return slvSTATUS_OK;
    }
    uint32_t n = slFoldCount(operandConstants[0]);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t *cell = &result->values[first + i];
        *cell = _Pick(type, *cell, slFoldCellWord(maxVal, _BoundIndex(type, i)), 0);
    }
    return slvSTATUS_OK;
}

/* With a bool selector the cells of y where it is true, else those of x.
 * Otherwise ((1 - a) * x) + (y * a), each product and the sum rounded. */
int32_t _EvaluateMix(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *x = operandConstants[0];
    sloIR_CONSTANT *y = operandConstants[1];
    sloIR_CONSTANT *a = operandConstants[2];
    uint32_t cells[slmFOLD_CELLS] = {0};
    uint32_t n = slFoldCount(x);
    if (a->exprBase.dataType->elementType == slvTYPE_BOOL) {
        for (uint32_t i = 0; i < n; i++) {
            cells[i] = slFoldCellWord(a, i) != 0 ? slFoldCellWord(y, i) : slFoldCellWord(x, i);
        }
        return slFoldAppend(compiler, result, n, cells);
    }
    int single = slFoldComponentCount(a) == 1;
    for (uint32_t i = 0; i < n; i++) {
        float ai = slFoldCell(a, single ? 0 : i);
        float left = (1.0f - ai) * slFoldCell(x, i);
        float right = slFoldCell(y, i) * ai;
        cells[i] = slFoldWord(left + right);
    }
    return slFoldAppend(compiler, result, n, cells);
}

/* x < edge ? 0.0 : 1.0 (NaN gives 1.0). */
static float _Step(float x, float edge) {
    return x < edge ? 0.0f : 1.0f;
}

/* Over the components of x, the edge broadcast when it is a float scalar. */
int32_t _EvaluateStep(sloCOMPILER *compiler, uint32_t operandCount,
                      sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _FoldAgainst(compiler, operandConstants[1], operandConstants[0], result, _Step);
}

/* t = (x - e0) / (e1 - e0), clamped to [0, 1] by the clamp fold, then
 * r * r * (3 - 2r) as (r * r) * (3.0 - (r + r)). The edges are scalars when
 * edge0 is a float scalar. */
int32_t _EvaluateSmoothStep(sloCOMPILER *compiler, uint32_t operandCount,
                            sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *edge0 = operandConstants[0];
    sloIR_CONSTANT *edge1 = operandConstants[1];
    sloIR_CONSTANT *x = operandConstants[2];
    int scalarEdges = slFoldIsFloatScalar(edge0->exprBase.dataType);
    uint32_t n = slFoldCount(x);
    uint32_t tCells[slmFOLD_CELLS] = {0};
    for (uint32_t i = 0; i < n; i++) {
        float e0 = slFoldCell(edge0, scalarEdges ? 0 : i);
        float e1 = slFoldCell(edge1, scalarEdges ? 0 : i);
        tCells[i] = slFoldWord((slFoldCell(x, i) - e0) / (e1 - e0));
    }
    slsDATA_TYPE *floatType = NULL;
    int32_t status = sloCOMPILER_CreateDataType(compiler, T_FLOAT, NULL, &floatType);
    if (status < 0) {
        return status;
    }
    floatType->qualifier = slvSTORAGE_CONST;
    /* Caller-owned constants over stack cells: nothing to release. */
    uint32_t zero = slFoldWord(0.0f), one = slFoldWord(1.0f);
    sloIR_CONSTANT t, c0, c1;
    memset(&t, 0, sizeof t);
    memset(&c0, 0, sizeof c0);
    memset(&c1, 0, sizeof c1);
    uint32_t line = edge0->exprBase.base.lineNo, string = edge0->exprBase.base.stringNo;
    sloIR_CONSTANT_Initialize(compiler, x->exprBase.base.lineNo, x->exprBase.base.stringNo,
                              x->exprBase.dataType, n, tCells, &t);
    sloIR_CONSTANT_Initialize(compiler, line, string, floatType, 1, &zero, &c0);
    sloIR_CONSTANT_Initialize(compiler, line, string, floatType, 1, &one, &c1);
    sloIR_CONSTANT *args[3] = {&t, &c0, &c1};
    uint32_t first = result->valueCount;
    status = _EvaluateClamp(compiler, 3, args, result);
    if (status < 0) {
        return status;
    }
    for (uint32_t i = 0; i < n; i++) {
        float r = slFoldFloat(result->values[first + i]);
        result->values[first + i] = slFoldWord((r * r) * (3.0f - (r + r)));
    }
    return slvSTATUS_OK;
}

static int32_t _Classify(sloCOMPILER *compiler, sloIR_CONSTANT *x, sloIR_CONSTANT *result,
                         int nan) {
    uint32_t cells[slmFOLD_CELLS] = {0};
    uint32_t n = slFoldCount(x);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t magnitude = slFoldCellWord(x, i) & 0x7FFFFFFFu;
        cells[i] = nan ? magnitude > 0x7F800000u : magnitude == 0x7F800000u;
    }
    return slFoldAppend(compiler, result, n, cells);
}

int32_t _EvaluateIsNan(sloCOMPILER *compiler, uint32_t operandCount,
                       sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _Classify(compiler, operandConstants[0], result, 1);
}

int32_t _EvaluateIsInf(sloCOMPILER *compiler, uint32_t operandCount,
                       sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    return _Classify(compiler, operandConstants[0], result, 0);
}
