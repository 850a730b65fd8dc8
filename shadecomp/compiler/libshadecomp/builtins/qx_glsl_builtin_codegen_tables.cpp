/* pow's constant-exponent chains with GenPowNCodeTable, and the barrier
 * table with its per-stage check. */
#include <string.h>

#include "qx_glsl_builtin_codegen_tables.h"
#include "qx_glsl_builtin_gen_util.h"
#include "qx_glsl_builtin_fold.h"
#include "qx_glsl_scope.h"

/* ---- pow -------------------------------------------------------------------- */

#define _X slvPOW_X
#define _T1 slvPOW_T1
#define _T2 slvPOW_T2
#define _R slvPOW_RESULT

// Each row sits at the index equal to its exponent, and a step may read only x or a temporary that
// an earlier step wrote. The last step of every multiplying row writes the result. For exponent 6,
// t1 = x*x is x^2, t2 = t1*t1 is x^4, and t2*t1 gives x^6 in three products; exponent 5 ends with
// t2*x instead.
const slsPOW_CHAIN slPowChains[9] = {
    {0, 0, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    {1, 0, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    {2, 1, {{_R, _X, _X}, {0, 0, 0}, {0, 0, 0}}},
    {3, 2, {{_T1, _X, _X}, {_R, _T1, _X}, {0, 0, 0}}},
    {4, 2, {{_T1, _X, _X}, {_R, _T1, _T1}, {0, 0, 0}}},
    {5, 3, {{_T1, _X, _X}, {_T2, _T1, _T1}, {_R, _T2, _X}}},
    {6, 3, {{_T1, _X, _X}, {_T2, _T1, _T1}, {_R, _T2, _T1}}},
    {0xFF, 0, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    {8, 3, {{_T1, _X, _X}, {_T2, _T1, _T1}, {_R, _T2, _T2}}},
};

// Compares as floats rather than as bits, so a NaN cell never matches. A count of 0 would pass for
// every value, which is why slPowExponentIndex rejects it beforehand.
static int _AllEqual(const uint32_t *cells, uint32_t count, float value) {
    for (uint32_t i = 0; i < count; i++) {
        if (!(slFoldFloat(cells[i]) == value)) {
            return 0;
        }
    }
    return 1;
}

// A vector exponent qualifies only when its cells agree: (2.0, 2.0) gives 2, while (2.0, 3.0)
// gives -1. The result is either -1 or an index whose entry in GenPowNCodeTable is not NULL, so
// test the sign before indexing.
int32_t slPowExponentIndex(const uint32_t *cells, uint32_t count) {
    if (cells == NULL || count == 0) {
        return -1;
    }
    for (int32_t v = 0; v <= 6; v++) {
        if (_AllEqual(cells, count, (float)v)) {
            return v;
        }
    }
    // 8 is tested apart from the loop because 7 has no chain. An exponent of 7.0, a fraction such
    // as 2.5 and a negative value all end here with -1.
    return _AllEqual(cells, count, 8.0f) ? 8 : -1;
}

/* Emits the chain of one exponent: exponent 0 assigns 1.0, 1 copies x, the
 * others multiply through the temporaries t1 and t2 of x's type and
 * precision. */
static int32_t _GenPowChain(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *callExpr,
                            uint32_t operandCount, slsGEN_CODE_PARAMETERS *operandsParameters,
                            void *iOperand, const slsPOW_CHAIN *chain) {
    slbuiltin::Emit e(compiler, callExpr, operandCount, operandsParameters, iOperand);
    if (!e.Expect(1))
        return e.Status();
    const slsROPERAND &x = e.Arg(0);
    // x is not read here, so the result is 1.0 whatever the base holds. The constant takes the
    // data type of the result.
    if (chain->exponent == 0) {
        e.Assign(e.Result(), slbuiltin::Constant(e.Result().dataType, slbuiltin::kMediump, 1.0f));
        return e.Status();
    }
    if (chain->exponent == 1) {
        e.Assign(e.Result(), x);
        return e.Status();
    }
    // isReg selects which member of the operand's union is valid, so the precision must be read
    // through it.
    const uint32_t precision = x.isReg ? x.u.reg.precision : x.u.constant.precision;
    // Indexed by slePOW_OPERAND. Slot 0, the place of x, stays unset, so no step may name x as its
    // destination. Both temporaries are requested even for a chain such as x*x that uses neither.
    slsIOPERAND temps[4];
    temps[slvPOW_T1] = e.Temp(x.dataType, precision);
    temps[slvPOW_T2] = e.Temp(x.dataType, precision);
    temps[slvPOW_RESULT] = e.Result();
    // x is handed on as the source operand it already is; the other operands are destinations and
    // must be turned into sources through Read.
    auto source = [&](uint8_t which) {
        return which == slvPOW_X ? x : slbuiltin::Read(temps[which]);
    };
    // The steps must be emitted in table order, since later products read the temporaries written
    // by earlier ones.
    for (uint32_t i = 0; i < chain->stepCount; i++) {
        const slsPOW_STEP &step = chain->steps[i];
        e.Arith(slvOPCODE_MUL, temps[step.dest], source(step.a), source(step.b));
    }
    return e.Status();
}

// The generate callback has no parameter for the exponent, so each n gets its own function with
// the chain address built in. n is used as the index into slPowChains.
#define _DEFINE_POW_GENERATOR(n)                                                                   \
    static int32_t _GenPow##n##Code(sloCOMPILER *compiler, sloCODE_GENERATOR *codeGenerator,       \
                                    sloIR_POLYNARY_EXPR *callExpr, uint32_t operandCount,          \
                                    slsGEN_CODE_PARAMETERS *operandsParameters, void *iOperand) {  \
        (void)codeGenerator;                                                                       \
        return _GenPowChain(compiler, callExpr, operandCount, operandsParameters, iOperand,        \
                            &slPowChains[n]);                                                      \
    }
// The list leaves out 7, in step with the NULL entry of the table below. A new exponent needs a
// chain row, a generator here, a table entry and a matching test in slPowExponentIndex.
_DEFINE_POW_GENERATOR(0)
_DEFINE_POW_GENERATOR(1)
_DEFINE_POW_GENERATOR(2)
_DEFINE_POW_GENERATOR(3)
_DEFINE_POW_GENERATOR(4)
_DEFINE_POW_GENERATOR(5)
_DEFINE_POW_GENERATOR(6)
_DEFINE_POW_GENERATOR(8)
#undef _DEFINE_POW_GENERATOR

const sltBUILT_IN_GEN_CODE_FUNC_PTR GenPowNCodeTable[9] = {
    _GenPow0Code, _GenPow1Code, _GenPow2Code, _GenPow3Code, _GenPow4Code,
    _GenPow5Code, _GenPow6Code, NULL,         _GenPow8Code,
};

/* ---- barriers ---------------------------------------------------------------- */

#define _KIND(k) (1u << (k))
#define _COMPUTE _KIND(slmSHADER_COMPUTE)
#define _TCS _KIND(9)
#define _MEMORY_KINDS                                                                              \
    (_KIND(slmSHADER_VERTEX) | _KIND(slmSHADER_FRAGMENT) | _COMPUTE | _TCS | _KIND(10))

/* Scope 2 for the workgroup-wide barriers, 5 for the other memory barriers. */
const slsBARRIER_ROW slBarrierRows[slmBARRIER_ROW_COUNT] = {
    {"barrier", 107, 2, 0x8, _COMPUTE | _TCS},
    {"memoryBarrier", 108, 5, 0xD48, _MEMORY_KINDS},
    {"memoryBarrierAtomicCounter", 108, 5, 0x408, _MEMORY_KINDS},
    {"memoryBarrierBuffer", 108, 5, 0x48, _MEMORY_KINDS},
    {"memoryBarrierImage", 108, 5, 0x808, _MEMORY_KINDS},
    {"memoryBarrierShared", 108, 5, 0x108, _COMPUTE},
    {"groupMemoryBarrier", 108, 2, 0xD48, _COMPUTE},
};

// The match is exact and case-sensitive. The returned row belongs to the static table, so callers
// must not free it.
const slsBARRIER_ROW *slFindBarrierRow(const char *name) {
    if (name == NULL) {
        return NULL;
    }
    for (uint32_t i = 0; i < slmBARRIER_ROW_COUNT; i++) {
        if (strcmp(slBarrierRows[i].name, name) == 0) {
            return &slBarrierRows[i];
        }
    }
    return NULL;
}

// row is dereferenced without a test, so a NULL from slFindBarrierRow has to be filtered out
// before this call.
int32_t slCheckBarrierStage(sloCOMPILER *compiler, const slsBARRIER_ROW *row, uint32_t lineNo,
                            uint32_t stringNo) {
    uint32_t kind = compiler->shaderType;
    // The range test must come first, because shifting a 32-bit value by 32 or more is undefined.
    // A kind outside the mask's range is treated as not allowed.
    if (kind < 32 && (row->allowedKinds & _KIND(kind)) != 0) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                       "Built-in function \"%s\" is available only in compute shader", row->name);
    return slvSTATUS_COMPILE_ERROR;
}
