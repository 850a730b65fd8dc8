/* Generators of the exponential, power, angle, trigonometric, hyperbolic
 * and common built-ins. Functions with an opcode of their own emit it; the
 * others are expanded into exp2, log2, square roots and arithmetic. */
#include "qx_glsl_builtin_codegen_tables.h"
#include "qx_glsl_builtin_gen.h"
#include "qx_glsl_builtin_gen_util.h"
#include "qx_glsl_language.h"

namespace slbuiltin {

/* log2(e) and ln(2) in single precision (bits 0x3FB8AA3B and 0x3F317218). */
constexpr float kLog2E = 1.44269502f;
constexpr float kLn2 = 0.693147182f;

uint32_t Precision(const slsROPERAND &x) {
    return x.isReg ? x.u.reg.precision : x.u.constant.precision;
}

/* e^x = exp2(x * log2(e)). */
void GenExp(Emit &e, uint32_t type, const slsROPERAND &x, const slsIOPERAND &dst) {
    const slsIOPERAND t = e.Temp(type, Precision(x));
    e.Arith(slvOPCODE_MUL, t, x, Scalar(kLog2E));
    e.Op1(kOpExp2, dst, Read(t));
}

/* ln x = log2(x) * ln 2. */
void GenLog(Emit &e, const slsROPERAND &x, const slsIOPERAND &dst) {
    const slsIOPERAND t = e.Temp(x.dataType, Precision(x));
    e.Op1(kOpLog2, t, x);
    e.Arith(slvOPCODE_MUL, dst, Read(t), Scalar(kLn2));
}

namespace {

/* result = opcode x (one argument) or x, y (two). */
int32_t Direct1(Emit &e, uint32_t opcode) {
    if (e.Expect(1))
        e.Op1(opcode, e.Result(), e.Arg(0));
    return e.Status();
}

int32_t Direct2(Emit &e, uint32_t opcode) {
    if (e.Expect(2))
        e.Op2(opcode, e.Result(), e.Arg(0), e.Arg(1));
    return e.Status();
}

} // namespace
} // namespace slbuiltin

using namespace slbuiltin;

#define _EMIT Emit e(compiler, callExpr, operandCount, operandsParameters, iOperand)
#define _UNUSED_GENERATOR_ARGS (void)codeGenerator

extern "C" {

/* ---- exponential, logarithm, root and power ---------------------------------- */

slmBUILTIN_GENERATOR(_GenExpCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    if (e.Expect(1))
        GenExp(e, e.Arg(0).dataType, e.Arg(0), e.Result());
    return e.Status();
}

slmBUILTIN_GENERATOR(_GenLogCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    if (e.Expect(1))
        GenLog(e, e.Arg(0), e.Result());
    return e.Status();
}

slmBUILTIN_GENERATOR(_GenExp2Code) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct1(e, kOpExp2);
}

slmBUILTIN_GENERATOR(_GenLog2Code) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct1(e, kOpLog2);
}

slmBUILTIN_GENERATOR(_GenSqrtCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct1(e, kOpSqrt);
}

slmBUILTIN_GENERATOR(_GenInverseSqrtCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct1(e, kOpInverseSqrt);
}

/* A constant exponent 0 to 6 or 8 (every component the same) becomes a
 * chain of multiplications when the calculation optimisation is on. */
slmBUILTIN_GENERATOR(_GenPowCode) {
    _EMIT;
    if (!e.Expect(2))
        return e.Status();
    const slsROPERAND &y = e.Arg(1);
    if ((compiler->compileFlags & slvOPTIMIZATION_CALCULATION) && !y.isReg) {
        uint32_t count = qxGetDataTypeComponentCount(y.dataType);
        if (count > y.u.constant.valueCount)
            count = y.u.constant.valueCount;
        const int32_t index = slPowExponentIndex(y.u.constant.values, count);
        if (index >= 0 && GenPowNCodeTable[index])
            return GenPowNCodeTable[index](compiler, codeGenerator, callExpr, operandCount,
                                           operandsParameters, iOperand);
    }
    e.Op2(kOpPow, e.Result(), e.Arg(0), y);
    return e.Status();
}

/* ---- angles and trigonometry --------------------------------------------------- */

slmBUILTIN_GENERATOR(_GenRadiansCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    if (e.Expect(1))
        e.Arith(slvOPCODE_MUL, e.Result(), e.Arg(0), Scalar(0.017453292f));
    return e.Status();
}

slmBUILTIN_GENERATOR(_GenDegreesCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    if (e.Expect(1))
        e.Arith(slvOPCODE_MUL, e.Result(), e.Arg(0), Scalar(57.295776f));
    return e.Status();
}

slmBUILTIN_GENERATOR(_GenSinCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct1(e, kOpSin);
}

slmBUILTIN_GENERATOR(_GenCosCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct1(e, kOpCos);
}

slmBUILTIN_GENERATOR(_GenAsinCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct1(e, kOpAsin);
}

slmBUILTIN_GENERATOR(_GenAcosCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct1(e, kOpAcos);
}

/* atan(y_over_x), or atan(y, x) with y the first argument. */
slmBUILTIN_GENERATOR(_GenAtanCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return operandCount >= 2 ? Direct2(e, kOpAtan2) : Direct1(e, kOpAtan);
}

/* sinh and cosh: (e^x -+ e^-x) / 2. */
static int32_t _GenSinhOrCosh(Emit &e, bool subtracting) {
    if (!e.Expect(1))
        return e.Status();
    const slsROPERAND &x = e.Arg(0);
    const uint32_t type = x.dataType, p = Precision(x);
    const slsIOPERAND t1 = e.Temp(type, p), t2 = e.Temp(type, p), t3 = e.Temp(type, p),
                      t4 = e.Temp(type, p);
    GenExp(e, type, x, t1);
    e.Arith(slvOPCODE_SUB, t2, Constant(type, kHighp, 0.0f), x);
    GenExp(e, type, Read(t2), t3);
    e.Arith(subtracting ? slvOPCODE_SUB : slvOPCODE_ADD, t4, Read(t1), Read(t3));
    e.Arith(slvOPCODE_DIV, e.Result(), Read(t4), Constant(type, kHighp, 2.0f));
    return e.Status();
}

slmBUILTIN_GENERATOR(_GenSinhCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return _GenSinhOrCosh(e, true);
}

slmBUILTIN_GENERATOR(_GenCoshCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return _GenSinhOrCosh(e, false);
}

/* tanh(x) = sign(x) * (1 - t) / (1 + t) with t = e^(-2|x|): t stays in
 * (0, 1], so a large |x| gives +-1 where the quotient sinh / cosh would
 * divide two infinities. */
slmBUILTIN_GENERATOR(_GenTanhCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    if (!e.Expect(1))
        return e.Status();
    const slsROPERAND &x = e.Arg(0);
    const uint32_t type = x.dataType, p = Precision(x);
    const slsIOPERAND a = e.Temp(type, p), m = e.Temp(type, p), t = e.Temp(type, p),
                      num = e.Temp(type, p), den = e.Temp(type, p), q = e.Temp(type, p),
                      s = e.Temp(type, p);
    e.Op1(kOpAbs, a, x);
    e.Arith(slvOPCODE_MUL, m, Read(a), Scalar(-2.0f));
    GenExp(e, type, Read(m), t);
    e.Arith(slvOPCODE_SUB, num, Constant(type, kHighp, 1.0f), Read(t));
    e.Arith(slvOPCODE_ADD, den, Constant(type, kHighp, 1.0f), Read(t));
    e.Arith(slvOPCODE_DIV, q, Read(num), Read(den));
    e.Op1(kOpSign, s, x);
    e.Arith(slvOPCODE_MUL, e.Result(), Read(s), Read(q));
    return e.Status();
}

/* asinh(x) = sign(x) * ln(|x| + sqrt(x * x + 1)): the logarithm of the
 * magnitude, so that no branch per component is needed and a negative x
 * does not lose its digits to cancellation. */
slmBUILTIN_GENERATOR(_GenAsinhCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    if (!e.Expect(1))
        return e.Status();
    const slsROPERAND &x = e.Arg(0);
    const uint32_t type = x.dataType, p = Precision(x);
    const slsIOPERAND sq = e.Temp(type, p), r = e.Temp(type, p), a = e.Temp(type, p),
                      sum = e.Temp(type, p), l = e.Temp(type, p), s = e.Temp(type, p);
    e.Arith(slvOPCODE_MUL, sq, x, x);
    e.Arith(slvOPCODE_ADD, sq, Read(sq), Constant(type, kHighp, 1.0f));
    e.Op1(kOpSqrt, r, Read(sq));
    e.Op1(kOpAbs, a, x);
    e.Arith(slvOPCODE_ADD, sum, Read(a), Read(r));
    GenLog(e, Read(sum), l);
    e.Op1(kOpSign, s, x);
    e.Arith(slvOPCODE_MUL, e.Result(), Read(s), Read(l));
    return e.Status();
}

/* acosh(x) = ln(x + sqrt(x * x - 1)). */
slmBUILTIN_GENERATOR(_GenAcoshCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    if (!e.Expect(1))
        return e.Status();
    const slsROPERAND &x = e.Arg(0);
    const uint32_t type = x.dataType, p = Precision(x);
    const slsIOPERAND t1 = e.Temp(type, p), t2 = e.Temp(type, p), t3 = e.Temp(type, p),
                      t4 = e.Temp(type, p);
    e.Arith(slvOPCODE_MUL, t1, x, x);
    e.Arith(slvOPCODE_SUB, t2, Read(t1), Constant(type, kHighp, 1.0f));
    e.Op1(kOpSqrt, t3, Read(t2));
    e.Arith(slvOPCODE_ADD, t4, x, Read(t3));
    GenLog(e, Read(t4), e.Result());
    return e.Status();
}

/* atanh(x) = (ln(max(1 + x, lo)) - ln(max(1 - x, lo))) / 2, lo the smallest
 * normal float, so that both logarithms stay finite. */
slmBUILTIN_GENERATOR(_GenAtanhCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    if (!e.Expect(1))
        return e.Status();
    const slsROPERAND &x = e.Arg(0);
    const uint32_t type = x.dataType, p = Precision(x);
    const slsROPERAND lo = ConstantBits(qxSHADER_FLOAT_X1, kHighp, 0x00800000u);
    const slsIOPERAND t1 = e.Temp(type, p), t2 = e.Temp(type, p), t3 = e.Temp(type, p),
                      t4 = e.Temp(type, p), t5 = e.Temp(type, p), t6 = e.Temp(type, p),
                      t7 = e.Temp(type, p);
    e.Arith(slvOPCODE_ADD, t1, Constant(type, kHighp, 1.0f), x);
    e.Arith(slvOPCODE_SUB, t2, Constant(type, kHighp, 1.0f), x);
    e.Op2(kOpMax, t3, Read(t1), lo);
    GenLog(e, Read(t3), t4);
    e.Op2(kOpMax, t5, Read(t2), lo);
    GenLog(e, Read(t5), t6);
    e.Arith(slvOPCODE_SUB, t7, Read(t4), Read(t6));
    e.Arith(slvOPCODE_DIV, e.Result(), Read(t7), Constant(type, kHighp, 2.0f));
    return e.Status();
}

/* ---- common ------------------------------------------------------------------------ */

slmBUILTIN_GENERATOR(_GenAbsCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct1(e, kOpAbs);
}

slmBUILTIN_GENERATOR(_GenSignCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct1(e, kOpSign);
}

slmBUILTIN_GENERATOR(_GenFloorCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct1(e, kOpFloor);
}

slmBUILTIN_GENERATOR(_GenCeilCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct1(e, kOpCeil);
}

slmBUILTIN_GENERATOR(_GenFractCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct1(e, kOpFract);
}

/* trunc(x) = sign(x) * floor(|x|). */
slmBUILTIN_GENERATOR(_GenTruncCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    if (!e.Expect(1))
        return e.Status();
    const slsROPERAND &x = e.Arg(0);
    const slsIOPERAND t1 = e.Temp(e.Result().dataType, Precision(x)),
                      t2 = e.Temp(e.Result().dataType, Precision(x));
    e.Op1(kOpSign, t1, x);
    e.Op1(kOpAbs, t2, x);
    e.Op1(kOpFloor, t2, Read(t2));
    e.Arith(slvOPCODE_MUL, e.Result(), Read(t1), Read(t2));
    return e.Status();
}

/* mod(x, y) = x - y * floor(x / y), as GLSL defines it: the back end's
 * remainder keeps the sign of x and so differs for a negative x or y. */
slmBUILTIN_GENERATOR(_GenModCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    if (!e.Expect(2))
        return e.Status();
    const slsROPERAND &x = e.Arg(0), &y = e.Arg(1);
    const uint32_t type = e.Result().dataType, p = GetHigherPrecison(Precision(x), Precision(y));
    const slsIOPERAND q = e.Temp(type, p), f = e.Temp(type, p), m = e.Temp(type, p);
    e.Arith(slvOPCODE_DIV, q, x, y);
    e.Op1(kOpFloor, f, Read(q));
    e.Arith(slvOPCODE_MUL, m, y, Read(f));
    e.Arith(slvOPCODE_SUB, e.Result(), x, Read(m));
    return e.Status();
}

slmBUILTIN_GENERATOR(_GenMinCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct2(e, kOpMin);
}

slmBUILTIN_GENERATOR(_GenMaxCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct2(e, kOpMax);
}

/* clamp(x, lo, hi) = min(max(x, lo), hi); clamp(x, 0.0, 1.0) saturates
 * when the calculation optimisation is on. */
slmBUILTIN_GENERATOR(_GenClampCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    if (!e.Expect(3))
        return e.Status();
    const slsROPERAND &x = e.Arg(0), &lo = e.Arg(1), &hi = e.Arg(2);
    if ((compiler->compileFlags & slvOPTIMIZATION_CALCULATION) && qxIsFloatDataType(x.dataType) &&
        slsROPERAND_IsFloatOrVecConstant(&lo, 0.0f) &&
        slsROPERAND_IsFloatOrVecConstant(&hi, 1.0f)) {
        e.Op1(kOpSaturate, e.Result(), x);
        return e.Status();
    }
    const slsIOPERAND t =
        e.Temp(e.Result().dataType, GetHigherPrecison(Precision(x), Precision(lo)));
    e.Op2(kOpMax, t, x, lo);
    e.Op2(kOpMin, e.Result(), Read(t), hi);
    return e.Status();
}

/* mix(x, y, a) = x * (1 - a) + y * a from ES 3.10 on, x + a * (y - x)
 * before; a boolean a selects y where it is true. */
slmBUILTIN_GENERATOR(_GenMixCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    if (!e.Expect(3))
        return e.Status();
    const slsROPERAND &x = e.Arg(0), &y = e.Arg(1), &a = e.Arg(2);
    const uint32_t type = e.Result().dataType;
    if (qxGetComponentDataType(a.dataType) == qxSHADER_BOOLEAN_X1) {
        slsLOPERAND l;
        slsLOPERAND_InitializeUsingIOperand(&l, &e.Result());
        slsTARGET t;
        slsSOURCE cond, zero, notZero;
        std::memset(&cond, 0, sizeof cond);
        std::memset(&zero, 0, sizeof zero);
        std::memset(&notZero, 0, sizeof notZero);
        int32_t status = _ConvLOperandToTarget(&l, &t, nullptr);
        if (status >= 0)
            status = _ConvNormalROperandToSource(compiler, e.Line(), e.String(), &a, &cond);
        if (status >= 0)
            status = _ConvNormalROperandToSource(compiler, e.Line(), e.String(), &x, &zero);
        if (status >= 0)
            status = _ConvNormalROperandToSource(compiler, e.Line(), e.String(), &y, &notZero);
        if (status >= 0)
            status = slEmitSelectCode(compiler, e.Line(), e.String(), &t, &cond, &zero, &notZero);
        return status < 0 ? status : slvSTATUS_OK;
    }
    if (sloCOMPILER_IsES31VersionOrAbove(compiler)) {
        const slsIOPERAND t1 = e.Temp(a.dataType, Precision(a)), t2 = e.Temp(type, Precision(x)),
                          t3 = e.Temp(type, Precision(y));
        e.Arith(slvOPCODE_SUB, t1, Scalar(1.0f, kMediump), a);
        e.Arith(slvOPCODE_MUL, t2, x, Read(t1));
        e.Arith(slvOPCODE_MUL, t3, y, a);
        e.Arith(slvOPCODE_ADD, e.Result(), Read(t2), Read(t3));
    } else {
        const slsIOPERAND t1 = e.Temp(type, Precision(x)), t2 = e.Temp(type, Precision(x));
        e.Arith(slvOPCODE_SUB, t1, y, x);
        e.Arith(slvOPCODE_MUL, t2, a, Read(t1));
        e.Arith(slvOPCODE_ADD, e.Result(), x, Read(t2));
    }
    return e.Status();
}

/* step(edge, x): 0.0 where x < edge, else 1.0. */
slmBUILTIN_GENERATOR(_GenStepCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return Direct2(e, kOpStep);
}

/* smoothstep(e0, e1, x) = t * t * (3 - 2 t), t = saturate((x - e0) / (e1 - e0)). */
slmBUILTIN_GENERATOR(_GenSmoothStepCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    if (!e.Expect(3))
        return e.Status();
    const slsROPERAND &e0 = e.Arg(0), &e1 = e.Arg(1), &x = e.Arg(2);
    const uint32_t type = e.Result().dataType, p = Precision(x);
    const slsIOPERAND t1 = e.Temp(type, p), t2 = e.Temp(e1.dataType, Precision(e1)),
                      t3 = e.Temp(type, p), t4 = e.Temp(type, p), t5 = e.Temp(type, p),
                      t6 = e.Temp(type, p), t7 = e.Temp(type, p);
    e.Arith(slvOPCODE_SUB, t1, x, e0);
    e.Arith(slvOPCODE_SUB, t2, e1, e0);
    e.Arith(slvOPCODE_DIV, t3, Read(t1), Read(t2));
    e.Op1(kOpSaturate, t4, Read(t3));
    e.Arith(slvOPCODE_MUL, t5, Read(t4), Read(t4));
    e.Arith(slvOPCODE_MUL, t6, Read(t4), Scalar(2.0f, kMediump));
    e.Arith(slvOPCODE_SUB, t7, Scalar(3.0f, kMediump), Read(t6));
    e.Arith(slvOPCODE_MUL, e.Result(), Read(t5), Read(t7));
    return e.Status();
}

/* isnan and isinf compare the magnitude bits with those of infinity. */
static int32_t _GenIsNanOrInf(Emit &e, uint32_t opcode) {
    if (!e.Expect(1))
        return e.Status();
    slsROPERAND x = e.Arg(0);
    const uint32_t n = qxGetVectorDataTypeComponentCount(x.dataType);
    const uint32_t uintType = qxConvScalarToVectorDataType(qxSHADER_UINT_X1, n);
    x.dataType = uintType;
    if (x.isReg)
        x.u.reg.dataType = qxIsMatrixDataType(x.u.reg.dataType) ? x.u.reg.dataType : uintType;
    else
        x.u.constant.dataType = uintType;
    const slsIOPERAND t = e.Temp(uintType, kHighp);
    e.Op2(kOpAndBitwise, t, ConstantBits(qxSHADER_UINT_X1, kHighp, 0x7FFFFFFFu), x);
    e.Op2(opcode, e.Result(), Read(t), ConstantBits(qxSHADER_UINT_X1, kHighp, 0x7F800000u));
    return e.Status();
}

slmBUILTIN_GENERATOR(_GenIsNanCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return _GenIsNanOrInf(e, kOpGreaterThan);
}

slmBUILTIN_GENERATOR(_GenIsInfCode) {
    _UNUSED_GENERATOR_ARGS;
    _EMIT;
    return _GenIsNanOrInf(e, kOpEqual);
}

} // extern "C"
