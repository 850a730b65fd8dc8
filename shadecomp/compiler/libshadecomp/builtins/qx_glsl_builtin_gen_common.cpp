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

int32_t GenOneInstruction(Emit &e, uint32_t opcode, uint32_t sources) {
    if (!e.Expect(sources))
        return e.Status();
    if (sources == 1)
        e.Op1(opcode, e.Result(), e.Arg(0));
    else
        e.Op2(opcode, e.Result(), e.Arg(0), e.Arg(1));
    return e.Status();
}

} // namespace slbuiltin

using namespace slbuiltin;

extern "C" {

/* ---- exponential, logarithm, root and power ---------------------------------- */

slmBUILTIN_EMIT_GENERATOR(_GenExpCode) {
    if (e.Expect(1))
        GenExp(e, e.Arg(0).dataType, e.Arg(0), e.Result());
    return e.Status();
}

slmBUILTIN_EMIT_GENERATOR(_GenLogCode) {
    if (e.Expect(1))
        GenLog(e, e.Arg(0), e.Result());
    return e.Status();
}

slmBUILTIN_ONE_INSTRUCTION(_GenExp2Code, kOpExp2, 1);

slmBUILTIN_ONE_INSTRUCTION(_GenLog2Code, kOpLog2, 1);

slmBUILTIN_ONE_INSTRUCTION(_GenSqrtCode, kOpSqrt, 1);

slmBUILTIN_ONE_INSTRUCTION(_GenInverseSqrtCode, kOpInverseSqrt, 1);

/* A constant exponent 0 to 6 or 8 (every component the same) becomes a
 * chain of multiplications when the calculation optimisation is on. */
slmBUILTIN_GENERATOR(_GenPowCode) {
    Emit e(compiler, callExpr, operandCount, operandsParameters, iOperand);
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

slmBUILTIN_EMIT_GENERATOR(_GenRadiansCode) {
    if (e.Expect(1))
        e.Arith(slvOPCODE_MUL, e.Result(), e.Arg(0), Scalar(0.017453292f));
    return e.Status();
}

slmBUILTIN_EMIT_GENERATOR(_GenDegreesCode) {
    if (e.Expect(1))
        e.Arith(slvOPCODE_MUL, e.Result(), e.Arg(0), Scalar(57.295776f));
    return e.Status();
}

slmBUILTIN_ONE_INSTRUCTION(_GenSinCode, kOpSin, 1);

slmBUILTIN_ONE_INSTRUCTION(_GenCosCode, kOpCos, 1);

slmBUILTIN_ONE_INSTRUCTION(_GenAsinCode, kOpAsin, 1);

slmBUILTIN_ONE_INSTRUCTION(_GenAcosCode, kOpAcos, 1);

/* atan(y_over_x), or atan(y, x) with y the first argument. */
slmBUILTIN_EMIT_GENERATOR(_GenAtanCode) {
    return e.ArgCount() >= 2 ? GenOneInstruction(e, kOpAtan2, 2) : GenOneInstruction(e, kOpAtan, 1);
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

slmBUILTIN_EMIT_GENERATOR(_GenSinhCode) {
    return _GenSinhOrCosh(e, true);
}

slmBUILTIN_EMIT_GENERATOR(_GenCoshCode) {
    return _GenSinhOrCosh(e, false);
}

/* tanh(x) = sign(x) * (1 - t) / (1 + t) with t = e^(-2|x|): t stays in
 * (0, 1], so a large |x| gives +-1 where the quotient sinh / cosh would
 * divide two infinities. */
slmBUILTIN_EMIT_GENERATOR(_GenTanhCode) {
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
slmBUILTIN_EMIT_GENERATOR(_GenAsinhCode) {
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
slmBUILTIN_EMIT_GENERATOR(_GenAcoshCode) {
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
slmBUILTIN_EMIT_GENERATOR(_GenAtanhCode) {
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

slmBUILTIN_ONE_INSTRUCTION(_GenAbsCode, kOpAbs, 1);

slmBUILTIN_ONE_INSTRUCTION(_GenSignCode, kOpSign, 1);

slmBUILTIN_ONE_INSTRUCTION(_GenFloorCode, kOpFloor, 1);

slmBUILTIN_ONE_INSTRUCTION(_GenCeilCode, kOpCeil, 1);

slmBUILTIN_ONE_INSTRUCTION(_GenFractCode, kOpFract, 1);

/* trunc(x) = sign(x) * floor(|x|). */
slmBUILTIN_EMIT_GENERATOR(_GenTruncCode) {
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
slmBUILTIN_EMIT_GENERATOR(_GenModCode) {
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

slmBUILTIN_ONE_INSTRUCTION(_GenMinCode, kOpMin, 2);

slmBUILTIN_ONE_INSTRUCTION(_GenMaxCode, kOpMax, 2);

/* clamp(x, lo, hi) = min(max(x, lo), hi); clamp(x, 0.0, 1.0) saturates
 * when the calculation optimisation is on. */
slmBUILTIN_EMIT_GENERATOR(_GenClampCode) {
    if (!e.Expect(3))
        return e.Status();
    const slsROPERAND &x = e.Arg(0), &lo = e.Arg(1), &hi = e.Arg(2);
    if ((e.Compiler()->compileFlags & slvOPTIMIZATION_CALCULATION) &&
        qxIsFloatDataType(x.dataType) && slsROPERAND_IsFloatOrVecConstant(&lo, 0.0f) &&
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
slmBUILTIN_EMIT_GENERATOR(_GenMixCode) {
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
            status = _ConvNormalROperandToSource(e.Compiler(), e.Line(), e.String(), &a, &cond);
        if (status >= 0)
            status = _ConvNormalROperandToSource(e.Compiler(), e.Line(), e.String(), &x, &zero);
        if (status >= 0)
            status = _ConvNormalROperandToSource(e.Compiler(), e.Line(), e.String(), &y, &notZero);
        if (status >= 0)
            status =
                slEmitSelectCode(e.Compiler(), e.Line(), e.String(), &t, &cond, &zero, &notZero);
        return status < 0 ? status : slvSTATUS_OK;
    }
    if (sloCOMPILER_IsES31VersionOrAbove(e.Compiler())) {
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
slmBUILTIN_ONE_INSTRUCTION(_GenStepCode, kOpStep, 2);

/* smoothstep(e0, e1, x) = t * t * (3 - 2 t), t = saturate((x - e0) / (e1 - e0)). */
slmBUILTIN_EMIT_GENERATOR(_GenSmoothStepCode) {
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

slmBUILTIN_EMIT_GENERATOR(_GenIsNanCode) {
    return _GenIsNanOrInf(e, kOpGreaterThan);
}

slmBUILTIN_EMIT_GENERATOR(_GenIsInfCode) {
    return _GenIsNanOrInf(e, kOpEqual);
}

} // extern "C"
