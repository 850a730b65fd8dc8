/* The operand shapes that every built-in generator uses: the call's
 * arguments as sources, temporaries, replicated constants and the result
 * as a target, and one-line emitters over the code-generation services.
 * C++ only; each Emit call keeps the first failure (sticky) so that an
 * expansion reads as its formula and returns the status at its end. */
#ifndef QX_GLSL_BUILTIN_GEN_UTIL_H
#define QX_GLSL_BUILTIN_GEN_UTIL_H

#include <cstring>

#include "qx_glsl_builtin_gen.h"
#include "qx_glsl_builtins.h"
#include "qx_glsl_codegen_records.h"
#include "qx_glsl_condition.h"
#include "qx_glsl_gen_types.h"
#include "qx_glsl_operand.h"

namespace slbuiltin {

/* Front-end opcodes the expansions use that have no enumerator name. */
enum : uint32_t {
    kOpLessThan = 38,
    kOpGreaterThan = 40,
    kOpEqual = 42,
    kOpAndBitwise = 44,
    kOpNotBitwise = 47,
    kOpAny = 50,
    kOpNot = 52,
    kOpSin = 53,
    kOpCos = 54,
    kOpTan = 55,
    kOpAsin = 56,
    kOpAcos = 57,
    kOpAtan = 58,
    kOpAtan2 = 59,
    kOpPow = 60,
    kOpExp2 = 61,
    kOpLog2 = 62,
    kOpSqrt = 63,
    kOpInverseSqrt = 64,
    kOpAbs = 65,
    kOpSign = 67,
    kOpFloor = 68,
    kOpCeil = 69,
    kOpFract = 70,
    kOpMin = 71,
    kOpMax = 72,
    kOpSaturate = 73,
    kOpStep = 74,
    kOpCross = 76,
    kOpDFdx = 82,
    kOpDFdy = 83,
    kOpFwidth = 84,
    kOpPopcount = 87,
    kOpFindLsb = 88,
    kOpFindMsb = 89,
    kOpBitReversal = 90,
    kOpAtomAdd = 96,
    kOpAtomSub = 97,
    kOpAtomMin = 98,
    kOpAtomMax = 99,
    kOpAtomOr = 100,
    kOpAtomAnd = 101,
    kOpAtomXor = 102,
    kOpAtomExchange = 103,
    kOpAtomCompSwap = 104,
    kOpMemoryBarrier = 108,
    kOpEmitVertex = 124,
    kOpEndPrimitive = 125,
    kOpEmitStreamVertex = 126,
    kOpEndStreamPrimitive = 127,
};

/* Precision codes. */
enum : uint32_t { kMediump = 2, kHighp = 3 };

/* A source reading an i-operand whole. */
inline slsROPERAND Read(const slsIOPERAND &t) {
    slsROPERAND r;
    slsROPERAND_InitializeUsingIOperand(&r, &t);
    return r;
}

/* A constant source of type `type` whose every component holds bits. */
inline slsROPERAND ConstantBits(uint32_t type, uint32_t precision, uint32_t bits) {
    slsROPERAND r;
    std::memset(&r, 0, sizeof r);
    r.dataType = type;
    r.u.constant.dataType = type;
    r.u.constant.precision = precision;
    uint32_t n = qxGetDataTypeComponentCount(type);
    if (n > slvMAX_CONSTANT_VALUES)
        n = slvMAX_CONSTANT_VALUES;
    r.u.constant.valueCount = n;
    for (uint32_t i = 0; i < n; ++i)
        r.u.constant.values[i] = bits;
    return r;
}

inline slsROPERAND Constant(uint32_t type, uint32_t precision, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return ConstantBits(type, precision, bits);
}

/* The scalar float constant of the expansions (one cell, read replicated). */
inline slsROPERAND Scalar(float value, uint32_t precision = kHighp) {
    return Constant(qxSHADER_FLOAT_X1, precision, value);
}

/* One generator call: its arguments, its result and the sticky status. */
class Emit {
  public:
    Emit(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call, uint32_t count,
         slsGEN_CODE_PARAMETERS *args, void *result)
        : compiler_(compiler), call_(call), line_(call ? call->exprBase.base.lineNo : 0),
          string_(call ? call->exprBase.base.stringNo : 0), count_(count), args_(args),
          result_(static_cast<slsIOPERAND *>(result)) {}

    /* False (and a compile error kept) unless the call has n arguments that
     * each carry a value, and a result when wantResult is set. */
    bool Expect(uint32_t n, bool wantResult = true) {
        if (count_ < n || (wantResult && !result_))
            return Fail();
        for (uint32_t i = 0; i < n; ++i)
            if (!args_[i].rOperands || args_[i].operandCount == 0)
                return Fail();
        return true;
    }

    /* The first source operand of argument i. */
    const slsROPERAND &Arg(uint32_t i) const {
        return static_cast<const slsROPERAND *>(args_[i].rOperands)[0];
    }
    uint32_t ArgCount() const { return count_; }
    slsIOPERAND &Result() { return *result_; }
    bool HasResult() const { return result_ != nullptr; }

    slsIOPERAND Temp(uint32_t type, uint32_t precision) {
        slsIOPERAND t;
        slsIOPERAND_New(compiler_, &t, type, precision);
        return t;
    }

    void Op1(uint32_t opcode, const slsIOPERAND &dst, const slsROPERAND &x) {
        if (ok())
            status_ = slGenGenericCode1(compiler_, line_, string_, opcode, &dst, &x);
    }
    void Op2(uint32_t opcode, const slsIOPERAND &dst, const slsROPERAND &x, const slsROPERAND &y) {
        if (ok())
            status_ = slGenGenericCode2(compiler_, line_, string_, opcode, &dst, &x, &y);
    }
    /* add, sub, mul and div (matrices as matrices for mul). */
    void Arith(uint32_t opcode, const slsIOPERAND &dst, const slsROPERAND &x,
               const slsROPERAND &y) {
        if (ok())
            status_ = slGenArithmeticExprCode(compiler_, line_, string_, opcode, &dst, &x, &y);
    }
    void Assign(const slsIOPERAND &dst, const slsROPERAND &x) {
        slsLOPERAND l;
        slsLOPERAND_InitializeUsingIOperand(&l, &dst);
        Assign(l, x);
    }
    void Assign(const slsLOPERAND &dst, const slsROPERAND &x) {
        if (ok())
            status_ = slGenAssignCode(compiler_, line_, string_, &dst, &x);
    }

    /* if (x condition y) { whenTrue } else { whenFalse } */
    template <typename T, typename F>
    void Select(uint32_t condition, const slsROPERAND &x, const slsROPERAND &y, T whenTrue,
                F whenFalse) {
        slsSELECTION_CONTEXT s;
        if (ok())
            status_ = slDefineSelectionBegin(compiler_, 1, &s);
        if (ok())
            status_ = slGenSelectionCompareConditionCode(compiler_, &s, line_, string_, condition,
                                                         &x, &y);
        if (ok())
            whenTrue();
        if (ok())
            status_ = slDefineSelectionTrueOperandEnd(compiler_, &s, 0);
        if (ok())
            status_ = slDefineSelectionFalseOperandBegin(compiler_, &s);
        if (ok())
            whenFalse();
        if (ok())
            status_ = slDefineSelectionEnd(compiler_, &s);
    }

    bool ok() const { return status_ >= 0; }
    bool Fail(int32_t status = slvSTATUS_COMPILE_ERROR) {
        if (ok())
            status_ = status;
        return false;
    }
    int32_t Status() const { return status_ < 0 ? status_ : slvSTATUS_OK; }
    sloCOMPILER *Compiler() const { return compiler_; }
    sloIR_POLYNARY_EXPR *Call() const { return call_; }
    uint32_t Line() const { return line_; }
    uint32_t String() const { return string_; }

  private:
    sloCOMPILER *compiler_;
    sloIR_POLYNARY_EXPR *call_;
    uint32_t line_, string_;
    uint32_t count_;
    slsGEN_CODE_PARAMETERS *args_;
    slsIOPERAND *result_;
    int32_t status_ = slvSTATUS_OK;
};

/* result = opcode x (one argument) or x opcode y (two). */
int32_t GenOneInstruction(Emit &e, uint32_t opcode, uint32_t sources);

/* The argument precision (register or constant). */
uint32_t Precision(const slsROPERAND &x);

/* e^x into dst through exp2(x * log2(e)); type is the temporary's. */
void GenExp(Emit &e, uint32_t type, const slsROPERAND &x, const slsIOPERAND &dst);
/* The natural logarithm of x into dst through log2(x) * ln 2. */
void GenLog(Emit &e, const slsROPERAND &x, const slsIOPERAND &dst);

} // namespace slbuiltin

/* A generate callback whose body works on `e`, the call's Emit. */
#define slmBUILTIN_EMIT_GENERATOR(name)                                                            \
    static int32_t name##Body(slbuiltin::Emit &e);                                                 \
    slmBUILTIN_GENERATOR(name) {                                                                   \
        (void)codeGenerator;                                                                       \
        slbuiltin::Emit e(compiler, callExpr, operandCount, operandsParameters, iOperand);         \
        return name##Body(e);                                                                      \
    }                                                                                              \
    static int32_t name##Body(slbuiltin::Emit &e)

/* A generate callback that is one instruction of `sources` sources; a use
 * ends with a semicolon, like a declaration. */
#define slmBUILTIN_ONE_INSTRUCTION(name, opcode, sources)                                          \
    slmBUILTIN_EMIT_GENERATOR(name) {                                                              \
        return slbuiltin::GenOneInstruction(e, opcode, sources);                                   \
    }                                                                                              \
    static_assert((sources) == 1 || (sources) == 2, "one or two sources")

#endif
