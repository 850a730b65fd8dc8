/* Opcode expansion: the front-end opcodes without a single back-end
 * instruction become short instruction sequences: float to int, the
 * conversions to bool, the half conversions, any, all, not, normalize,
 * floating-point and integer division, the six comparisons, dot and the
 * typed loads and stores (bool values are kept as 0 or 1 in memory). */
#include <cstring>

#include "qx_glsl_emit_internal.h"
#include "qx_glsl_scope.h"

namespace slgen {
namespace {

/* ES 3.00 and earlier patch ids that keep the reciprocal form of division. */
const uint32_t kReciprocalDivisionPatchIds[] = {44, 45, 84, 109};

// Turns front-end opcodes that need more than a plain one-to-one translation into sequences of
// back-end instructions. The lookups at the end select an expansion by opcode and source count;
// the expansions share one signature, and the one-source ones ignore the second source. An
// expansion takes fresh temporaries and labels from the compiler and appends its instructions in
// execution order, so the order of calls is the order of the generated program. Work that is done
// per component goes through splitTarget and splitSource, mostly as branches around moves. A
// negative status ends a sequence at once and is returned, with the instructions emitted so far
// left in place.
slsSOURCE constant(uint32_t type, uint32_t precision, uint32_t value) {
    slsSOURCE s;
    std::memset(&s, 0, sizeof s);
    s.type = slvSOURCE_CONSTANT;
    s.dataType = type;
    s.precision = precision;
    s.u.constant = value;
    return s;
}

// The value is the raw word 0 or 1. Being a constant, it has no per-component values, so one such
// source can fill a whole vector target.
slsSOURCE boolean(uint32_t value) {
    return constant(qxSHADER_BOOLEAN_X1, qxSHADER_PRECISION_MEDIUM, value);
}

/* Scalar type of the family that vector operations are split into. */
uint32_t family(uint32_t type) {
    // The range tests rely on the X1 to X4 enumerators of a family being consecutive.
    if (type >= qxSHADER_BOOLEAN_X1 && type <= qxSHADER_BOOLEAN_X4)
        return qxSHADER_BOOLEAN_X1;
    if (type >= qxSHADER_INTEGER_X1 && type <= qxSHADER_INTEGER_X4)
        return qxSHADER_INTEGER_X1;
    if (type >= qxSHADER_UINT_X1 && type <= qxSHADER_UINT_X4)
        return qxSHADER_UINT_X1;
    if ((type >= qxSHADER_FLOAT16_X1 && type <= qxSHADER_FLOAT16_X4) ||
        (type >= qxSHADER_FLOAT16_2X2 && type <= qxSHADER_FLOAT16_4X4))
        return qxSHADER_FLOAT16_X1;
    if (type >= qxSHADER_FLOAT64_X1 && type <= qxSHADER_FLOAT64_X4)
        return qxSHADER_FLOAT64_X1;
    // This is also the fallback: float vectors, float matrices, samplers and other unlisted types
    // end up here. A result of qxSHADER_FLOAT_X1 therefore does not prove that the type is a
    // float, and isFloatFamily adds its own tests for that reason.
    return qxSHADER_FLOAT_X1;
}

// Narrows a copy of the target to its i-th component: scalar type and an enable mask for that
// component. The register, format, precision and indexing stay those of the whole target, so an
// explicit format survives the split.
slsTARGET splitTarget(const slsTARGET *t, uint32_t i) {
    slsTARGET ti = *t;
    ti.dataType = family(t->dataType);
    ti.enable = (uint8_t)qxGetVectorComponentEnable(t->enable, i);
    return ti;
}

// The counterpart of splitTarget, to be called with the same i so that target and source
// components stay paired.
slsSOURCE splitSource(const slsSOURCE *s, uint32_t i) {
    slsSOURCE si = *s;
    si.dataType = family(s->dataType);
    // A constant holds a single 32-bit value shared by the components, so there is no component to
    // select and its swizzle is left alone.
    if (s->type != slvSOURCE_CONSTANT)
        si.swizzle = (uint8_t)qxGetVectorComponentSwizzle(s->swizzle, i);
    return si;
}

// Labels made inside an expansion belong to no source line, hence position 0, 0.
qxeSTATUS setLabel(sloCOMPILER *compiler, uint32_t label) {
    return slSetLabel(compiler, 0, 0, label);
}

/* A branch that compares a source: the source is prepared first. */
qxeSTATUS branch(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t condition,
                 uint32_t label, const slsSOURCE *s0, const slsSOURCE *s1) {
    // Only s0 is prepared; s1 is passed on as it stands, and the callers here give a constant for
    // it. The condition is a back-end one (qxSL_...), unlike the front-end condition that
    // scalarCompare takes.
    slsSOURCE p0;
    qxeSTATUS status = prepareSource(compiler, lineNo, stringNo, nullptr, s0, &p0);
    if (status < 0)
        return status;
    return emitBranch(compiler, lineNo, stringNo, qxSL_JMP, condition, label, &p0, s1);
}

// Goes straight to emitBranch because there are no sources, and branch would hand the null s0 to
// prepareSource.
qxeSTATUS jumpAlways(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t label) {
    return emitBranch(compiler, lineNo, stringNo, qxSL_JMP, qxSL_ALWAYS, label, nullptr, nullptr);
}

// The source is taken by reference to const so that callers can pass a temporary such as
// boolean(0) directly.
qxeSTATUS mov(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, const slsTARGET *t,
              const slsSOURCE &s) {
    return emitCode(compiler, lineNo, stringNo, qxSL_MOV, t, &s, nullptr);
}

/* An instruction whose target has an explicit format. */
qxeSTATUS emitFormatted(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                        uint32_t format, const slsTARGET *t, const slsSOURCE *s0,
                        const slsSOURCE *s1) {
    // Works on a copy, so the caller's target keeps its own format, which may be -1 (derive from
    // the data type), for later instructions.
    slsTARGET formatted = *t;
    formatted.format = (int32_t)format;
    return emitCode(compiler, lineNo, stringNo, opcode, &formatted, s0, s1);
}

/* Applies step to (T, S) for a scalar target, else to each split pair. */
template <typename Step>
qxeSTATUS eachComponent(const slsTARGET *t, const slsSOURCE *s, Step step) {
    // A scalar is handed over unsplit, with its original type and swizzle.
    if (t->dataType == qxSHADER_BOOLEAN_X1 || qxIsScalarDataType(t->dataType))
        return step(*t, *s);
    // The count comes from the target, not the source: a three-component target gives three steps,
    // each with component i of both operands.
    const uint32_t count = qxGetDataTypeComponentCount(t->dataType);
    for (uint32_t i = 0; i < count; ++i) {
        qxeSTATUS status = step(splitTarget(t, i), splitSource(s, i));
        if (status < 0)
            return status;
    }
    return slvSTATUS_OK;
}

qxeSTATUS floatToInt(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
                     const slsSOURCE *s, const slsSOURCE *) {
    return emitCode(c, line, string, qxSL_F2I, t, s, nullptr);
}

/* T = (S != 0): false first, then true where the component is not zero. */
qxeSTATUS toBool(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
                 const slsSOURCE *s, const slsSOURCE *) {
    // False is written to the whole target up front, so each component then needs just one label
    // and one conditional move instead of a two-way branch.
    qxeSTATUS status = mov(c, line, string, t, boolean(0));
    if (status < 0)
        return status;
    return eachComponent(t, s, [&](const slsTARGET &ti, const slsSOURCE &si) {
        // The zero word is the same in both cases; only the data type given to the comparison
        // differs. The test looks at the type of the whole source s, not at the split si.
        const uint32_t zeroType =
            (s->dataType == qxSHADER_FLOAT_X1 || s->dataType == qxSHADER_FLOAT64_X1 ||
             family(s->dataType) == qxSHADER_FLOAT_X1)
                ? (uint32_t)qxSHADER_FLOAT_X1
                : (uint32_t)qxSHADER_INTEGER_X1;
        const slsSOURCE zero = constant(zeroType, qxSHADER_PRECISION_MEDIUM, 0);
        // Each component gets its own label, since each has its own branch. The jump is taken when
        // the component equals zero and skips the move of 1, leaving the false written earlier:
        // for (0, 5) the first component jumps and stays 0, the second falls through and becomes
        // 1.
        const uint32_t label = slNewLabel(c);
        qxeSTATUS st = branch(c, line, string, qxSL_EQUAL, label, &si, &zero);
        if (st >= 0)
            st = mov(c, line, string, &ti, boolean(1));
        if (st >= 0)
            st = setLabel(c, label);
        return st;
    });
}

/* T = whenEqualFalse when the jump on (S == false) is taken, else other. */
qxeSTATUS chooseOnFalse(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET &t,
                        const slsSOURCE &s, uint32_t condition, const slsSOURCE &fallThrough,
                        const slsSOURCE &jumped) {
    // The layout is: jump to l1 if the condition holds against false, move fallThrough, jump to
    // l2, l1, move jumped, l2. Which value means what depends on the condition the caller passes,
    // so condition, fallThrough and jumped must be changed together.
    const uint32_t l1 = slNewLabel(c), l2 = slNewLabel(c);
    const slsSOURCE no = boolean(0);
    qxeSTATUS st = branch(c, line, string, condition, l1, &s, &no);
    if (st >= 0)
        st = mov(c, line, string, &t, fallThrough);
    // Without this jump the fall-through path would run on into l1 and overwrite its result with
    // the jumped value.
    if (st >= 0)
        st = jumpAlways(c, line, string, l2);
    if (st >= 0)
        st = setLabel(c, l1);
    if (st >= 0)
        st = mov(c, line, string, &t, jumped);
    if (st >= 0)
        st = setLabel(c, l2);
    return st;
}

qxeSTATUS any(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
              const slsSOURCE *s, const slsSOURCE *) {
    // Jumps when the source equals false, so the jumped value is 0 and the fall-through value is
    // 1. The source is tested whole, not split, and one result is written.
    return chooseOnFalse(c, line, string, *t, *s, qxSL_EQUAL, boolean(1), boolean(0));
}

qxeSTATUS all(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
              const slsSOURCE *s, const slsSOURCE *) {
    // The reverse of any: the jump on "not equal to false" yields 1 and falling through yields 0.
    // The fall-through constant is typed as float, but its word is 0 just like boolean(0).
    return chooseOnFalse(c, line, string, *t, *s, qxSL_NOT_EQUAL,
                         constant(qxSHADER_FLOAT_X1, qxSHADER_PRECISION_MEDIUM, 0), boolean(1));
}

qxeSTATUS logicalNot(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
                     const slsSOURCE *s, const slsSOURCE *) {
    // Works per component, unlike any and all, because each result depends on its own source
    // component. A non-zero component jumps and gets 0; a zero component falls through and gets 1.
    return eachComponent(t, s, [&](const slsTARGET &ti, const slsSOURCE &si) {
        return chooseOnFalse(c, line, string, ti, si, qxSL_NOT_EQUAL, boolean(1), boolean(0));
    });
}

// The family alone is not enough, as family answers qxSHADER_FLOAT_X1 for samplers and matrices
// too. The sampler and image tests and the scalar-or-vector test remove those.
bool isFloatFamily(uint32_t type) {
    const uint32_t f = family(type);
    return (f == qxSHADER_FLOAT_X1 || f == qxSHADER_FLOAT16_X1 || f == qxSHADER_FLOAT64_X1) &&
           !qxIsSamplerDataType(type) && !qxIsImageDataType(type) &&
           (qxIsScalarDataType(type) || qxIsVectorDataType(type));
}

/* normalize: sign of a scalar; NORM of a vector, or with the expand flag
 * v * inversesqrt(dot(v, v)). */
qxeSTATUS normalize(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
                    const slsSOURCE *s, const slsSOURCE *) {
    if (!s)
        return slvSTATUS_COMPILE_ERROR;
    if (!isFloatFamily(s->dataType))
        return slvSTATUS_OK;
    const uint32_t n = qxGetDataTypeComponentCount(s->dataType);
    if (n == 1)
        return emitCode(c, line, string, qxSL_SIGN, t, s, nullptr);
    // Without the expand flag a single NORM does the work. The rest of the function computes the
    // same thing step by step: for v = (3, 4) the squares are 9 and 16, the dot product is 25, RSQ
    // gives 0.2 and the final MUL gives (0.6, 0.8).
    if (!(c->compileFlags & 0x10000u))
        return emitCode(c, line, string, qxSL_NORM, t, s, nullptr);
    const uint32_t p = s->precision;
    const uint32_t t1 = slNewTempRegs(c, 1);
    slsTARGET dot = tempTarget(t1, qxSHADER_FLOAT_X1, p, qxSL_ENABLE_X);
    qxeSTATUS st;
    if (n == 2) {
        // Two components are done as MUL then ADD into the x component of t1, while three and four
        // use DP3 or DP4. Both paths leave the squared length in the same place for the RSQ below.
        const uint32_t t2 = slNewTempRegs(c, 1);
        slsTARGET squares = tempTarget(t2, qxSHADER_FLOAT_X2, p, qxSL_ENABLE_X | qxSL_ENABLE_Y);
        st = emitCode(c, line, string, qxSL_MUL, &squares, s, s);
        const slsSOURCE x = tempSource(t2, qxSHADER_FLOAT_X1, p, 0x00);
        // The swizzle holds four 2-bit component numbers: 0x00 reads x in every place and 0x55 (01
        // 01 01 01) reads y in every place.
        const slsSOURCE y = tempSource(t2, qxSHADER_FLOAT_X1, p, 0x55);
        if (st >= 0)
            st = emitCode(c, line, string, qxSL_ADD, &dot, &x, &y);
    } else {
        st = emitCode(c, line, string, n == 3 ? qxSL_DP3 : qxSL_DP4, &dot, s, s);
    }
    if (st < 0)
        return st;
    const uint32_t t3 = slNewTempRegs(c, 1);
    slsTARGET rsq = tempTarget(t3, qxSHADER_FLOAT_X1, p, qxSL_ENABLE_X);
    const slsSOURCE dotX = tempSource(t1, qxSHADER_FLOAT_X1, p, 0x00);
    if ((st = emitCode(c, line, string, qxSL_RSQ, &rsq, &dotX, nullptr)) < 0)
        return st;
    // The swizzle 0x00 replicates the single scale value, so the last MUL applies it to every
    // component of s that the target writes.
    const slsSOURCE scale = tempSource(t3, qxSHADER_FLOAT_X1, p, 0x00);
    return emitCode(c, line, string, qxSL_MUL, t, s, &scale);
}

// Bool types count as unsigned here, so a medium-precision bool target would take the qxSL_UINT16
// format in divide.
bool isUnsignedFamily(uint32_t type) {
    return (type >= qxSHADER_UINT_X1 && type <= qxSHADER_UINT_X4) || type == qxSHADER_ATOMIC_UINT ||
           (type >= qxSHADER_BOOLEAN_X1 && type <= qxSHADER_BOOLEAN_X4);
}

/* Floating-point division (and division with an integer target). */
qxeSTATUS divide(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
                 const slsSOURCE *s0, const slsSOURCE *s1) {
    qxeSTATUS st;
    if (qxIsIntegerDataType(t->dataType)) {
        // At medium precision the division is one integer DIV in a 16-bit format. Other precisions
        // take the longer route through float temporaries below.
        if (t->precision == qxSHADER_PRECISION_MEDIUM)
            return emitFormatted(c, line, string, qxSL_DIV,
                                 isUnsignedFamily(t->dataType) ? qxSL_UINT16 : qxSL_INT16, t, s0,
                                 s1);
        // The float type has as many components as the target, and the three temporaries are sized
        // from it. Each keeps the precision of the value it carries: s0, s1 or the target.
        const uint32_t f = qxConvScalarToVectorDataType(qxSHADER_FLOAT_X1,
                                                        qxGetDataTypeComponentCount(t->dataType));
        const uint32_t size = qxGetDataTypeSize(f);
        const uint8_t enable = (uint8_t)qxGetDefaultEnable(f),
                      swizzle = (uint8_t)qxGetDefaultSwizzle(f);
        const uint32_t r0 = slNewTempRegs(c, size), r1 = slNewTempRegs(c, size),
                       r2 = slNewTempRegs(c, size);
        const slsTARGET t0 = tempTarget(r0, f, s0->precision, enable);
        const slsTARGET t1 = tempTarget(r1, f, s1->precision, enable);
        const slsTARGET t2 = tempTarget(r2, f, t->precision, enable);
        const slsSOURCE a = tempSource(r0, f, s0->precision, swizzle),
                        b = tempSource(r1, f, s1->precision, swizzle),
                        q = tempSource(r2, f, t->precision, swizzle);
        // The || chain emits strictly from left to right and stops at the first failure; both
        // operands must be converted before the DIV reads them. Dividing 7 by 2 becomes 7.0 / 2.0
        // = 3.5, which the F2I below brings back to the integer format of the target.
        if ((st = emitCode(c, line, string, qxSL_I2F, &t0, s0, nullptr)) < 0 ||
            (st = emitCode(c, line, string, qxSL_I2F, &t1, s1, nullptr)) < 0 ||
            (st = emitCode(c, line, string, qxSL_DIV, &t2, &a, &b)) < 0)
            return st;
        return emitFormatted(c, line, string, qxSL_F2I, slConvDataTypeToFormat(c, t->dataType), t,
                             &q, nullptr);
    }
    if (s1->type == slvSOURCE_CONSTANT) {
        /* Division by a constant is a multiplication by its reciprocal. */
        slsSOURCE r = *s1;
        // The constant is stored as a raw word, so its element type decides how to read it. An
        // integer 4 is converted by value and gives 0.25; a float 4.0 is reinterpreted from its
        // bits and also gives 0.25.
        const uint32_t element = family(s1->dataType);
        float v;
        if (element == qxSHADER_INTEGER_X1 || element == qxSHADER_UINT_X1) {
            v = 1.0f / (float)(int32_t)s1->u.constant;
            const uint32_t n = qxGetDataTypeComponentCount(s1->dataType);
            // The reciprocal is a float, so the source's integer type has to change with it;
            // otherwise the MUL would take the float bits for an integer. The component count is
            // kept, up to 4.
            r.dataType = qxConvScalarToVectorDataType(qxSHADER_FLOAT_X1, n > 4 ? 4 : n);
            std::memcpy(&r.u.constant, &v, sizeof v);
        } else if (element == qxSHADER_FLOAT_X1 || element == qxSHADER_FLOAT16_X1 ||
                   element == qxSHADER_FLOAT64_X1) {
            // memcpy moves the bits between the word and the float without converting the value,
            // which an assignment would do.
            std::memcpy(&v, &s1->u.constant, sizeof v);
            v = 1.0f / v;
            std::memcpy(&r.u.constant, &v, sizeof v);
        }
        return emitCode(c, line, string, qxSL_MUL, t, s0, &r);
    }
    // Bits 8 to 15 non-zero mark a desktop version, and the upper 16 bits are compared with
    // 0x0300. An upper half of exactly 0x0300 is not above the limit and goes on to the choice
    // below, whereas 0x0301 gets a plain DIV.
    const uint32_t version = c->langVersion;
    const bool desktop = ((version >> 8) & 0xFFu) != 0;
    const bool aboveES300 = (version >> 16) > 0x0300u;
    if (desktop || aboveES300)
        return emitCode(c, line, string, qxSL_DIV, t, s0, s1);
    // For the remaining versions DIV is kept only with the full new linker and a non-scalar
    // divisor. A scalar divisor takes the reciprocal form, as does any divisor under a listed
    // patch id, which overrides the first test.
    bool keepDivision =
        qxUseFullNewLinker(qxGetHWCaps()->featureFlags[0] & qxHW_CAPS_FEATURE_FULL_NEW_LINKER) &&
        !qxIsScalarDataType(s1->dataType);
    for (uint32_t id : kReciprocalDivisionPatchIds)
        if (sloCOMPILER_GetPatchID(c) == id)
            keepDivision = false;
    if (keepDivision)
        return emitCode(c, line, string, qxSL_DIV, t, s0, s1);
    // The reciprocal form is RCP of the divisor into a temporary of the divisor's own type, then
    // MUL. The divisor's register is not modified, so later code can still read it.
    const uint32_t reg = slNewTempRegs(c, qxGetDataTypeSize(s1->dataType));
    const slsTARGET rt =
        tempTarget(reg, s1->dataType, s1->precision, (uint8_t)qxGetDefaultEnable(s1->dataType));
    if ((st = emitCode(c, line, string, qxSL_RCP, &rt, s1, nullptr)) < 0)
        return st;
    const slsSOURCE reciprocal =
        tempSource(reg, s1->dataType, s1->precision, (uint8_t)qxGetDefaultSwizzle(s1->dataType));
    return emitCode(c, line, string, qxSL_MUL, t, s0, &reciprocal);
}

/* Integer division: one instruction for scalars and narrow formats, else
 * one per component. A scalar source is copied into a temporary first and
 * read replicated, so every component divides by (or divides) its one
 * value. */
qxeSTATUS integerDivide(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
                        const slsSOURCE *s0, const slsSOURCE *s1) {
    // The format is derived once from the unsplit target and reused for each component
    // instruction, so splitting cannot change it.
    const uint32_t f = slConvDataTypeToFormat(c, t->dataType);
    if ((f >= qxSL_INT8 && f <= qxSL_UINT16) || qxIsScalarDataType(t->dataType))
        return emitFormatted(c, line, string, qxSL_DIV, f, t, s0, s1);
    // Local copies, because a scalar source is replaced in the loop below while the caller's
    // sources are const.
    slsSOURCE sources[2] = {*s0, *s1};
    for (slsSOURCE &s : sources) {
        if (!qxIsScalarDataType(s.dataType))
            continue;
        // Ends the current basic block in the emitter before the copy is emitted, so the copy
        // starts after whatever was pending.
        qxeSTATUS st = sloCODE_EMITTER_EndBasicBlock(c, c->codeEmitter);
        if (st < 0)
            return st;
        const uint32_t reg = slNewTempRegs(c, 1);
        const slsTARGET copy =
            tempTarget(reg, s.dataType, s.precision, (uint8_t)qxGetDefaultEnable(s.dataType));
        if ((st = mov(c, line, string, &copy, s)) < 0)
            return st;
        // Replaces the source by the copy with x replicated. splitSource then selects x for each
        // i, so in (8, 6, 4) / 2 each component is divided by the same 2.
        s = tempSource(reg, s.dataType, s.precision, 0x00);
    }
    const uint32_t count = qxGetDataTypeComponentCount(t->dataType);
    for (uint32_t i = 0; i < count; ++i) {
        const slsTARGET ti = splitTarget(t, i);
        const slsSOURCE a = splitSource(&sources[0], i), b = splitSource(&sources[1], i);
        qxeSTATUS st = emitFormatted(c, line, string, qxSL_DIV, f, &ti, &a, &b);
        if (st < 0)
            return st;
    }
    return slvSTATUS_OK;
}

/* T = (S0 c S1) as bool: a compare-branch around two moves. */
qxeSTATUS scalarCompare(sloCOMPILER *c, uint32_t line, uint32_t string, uint32_t condition,
                        const slsTARGET &t, const slsSOURCE &a, const slsSOURCE &b) {
    const uint32_t l1 = slNewLabel(c), l2 = slNewLabel(c);
    // The condition is a front-end one here and slEmitCompareBranchCode takes it as such; do not
    // swap in branch, which expects back-end conditions. The jump is taken when the comparison
    // holds, so falling through writes 0 and l1 writes 1. For 3 < 5 the branch jumps to l1 and the
    // result is 1.
    qxeSTATUS st = slEmitCompareBranchCode(c, line, string, slvOPCODE_JUMP, condition, l1, &a, &b);
    if (st >= 0)
        st = mov(c, line, string, &t, boolean(0));
    if (st >= 0)
        st = jumpAlways(c, line, string, l2);
    if (st >= 0)
        st = setLabel(c, l1);
    if (st >= 0)
        st = mov(c, line, string, &t, boolean(1));
    if (st >= 0)
        st = setLabel(c, l2);
    return st;
}

qxeSTATUS compare(sloCOMPILER *c, uint32_t line, uint32_t string, uint32_t condition,
                  const slsTARGET *t, const slsSOURCE *s0, const slsSOURCE *s1) {
    if (t->dataType == qxSHADER_BOOLEAN_X1)
        return scalarCompare(c, line, string, condition, *t, *s0, *s1);
    // Hardware with this feature bit compares all components in one compare-set sequence without
    // branches. Otherwise each component gets its own compare-branch with two labels, so a
    // four-component compare makes four branches.
    if (qxGetHWCaps()->featureFlags[0] & 0x1u)
        return slEmitCompareSetCode(c, line, string, condition, t, s0, s1);
    const uint32_t count = qxGetDataTypeComponentCount(t->dataType);
    for (uint32_t i = 0; i < count; ++i) {
        qxeSTATUS st = scalarCompare(c, line, string, condition, splitTarget(t, i),
                                     splitSource(s0, i), splitSource(s1, i));
        if (st < 0)
            return st;
    }
    return slvSTATUS_OK;
}

// The condition is a template argument so that each comparison becomes a separate function with
// the common expansion signature, which the table can hold without storing the condition.
template <uint32_t Condition>
qxeSTATUS compareWith(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
                      const slsSOURCE *s0, const slsSOURCE *s1) {
    return compare(c, line, string, Condition, t, s0, s1);
}

qxeSTATUS dot(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
              const slsSOURCE *s0, const slsSOURCE *s1) {
    if (!isFloatFamily(s0->dataType))
        return slvSTATUS_OK;
    // Indexed by component count minus one: one component is a plain MUL, then DP2, DP3 and DP4.
    // The count is clamped to 1..4 so the index stays within the four entries.
    static const uint32_t kByCount[] = {qxSL_MUL, qxSL_DP2, qxSL_DP3, qxSL_DP4};
    const uint32_t n = qxGetDataTypeComponentCount(s0->dataType);
    return emitCode(c, line, string, kByCount[(n < 1 ? 1 : n > 4 ? 4 : n) - 1], t, s0, s1);
}

/* Float to half: CONV with a FLOAT16 target; the second source is the
 * source format (FLOAT) as a format word. */
qxeSTATUS floatToHalf(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
                      const slsSOURCE *s, const slsSOURCE *) {
    slsTARGET half = *t;
    half.format = qxSL_FLOAT16;
    // The instruction is built piece by piece instead of through emitCode because its second
    // source is a format word and not an slsSOURCE. The order is fixed: opcode and target, then
    // the value, then the format word.
    qxeSTATUS st = emitOpcodeAndTarget(c, line, string, qxSL_CONV, qxSL_ALWAYS, &half);
    if (st >= 0)
        st = emitSource(c, line, string, s);
    if (st < 0)
        return st;
    // The word holds the number of the format itself, so it is added as qxSL_UINT32 and not as a
    // float value.
    const uint32_t from = qxSL_FLOAT;
    return qxSHADER_AddSourceConstantFormatted(c->binary, &from, qxSL_UINT32);
}

/* Half to float: CONV with a FLOAT target, reading the source as FLOAT16. */
qxeSTATUS halfToFloat(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
                      const slsSOURCE *s, const slsSOURCE *) {
    slsTARGET single = *t;
    single.format = qxSL_FLOAT;
    qxeSTATUS st = emitOpcodeAndTarget(c, line, string, qxSL_CONV, qxSL_ALWAYS, &single);
    if (st < 0)
        return st;
    if (s->type == slvSOURCE_TEMP || s->type == slvSOURCE_TEMP_5 || s->type == slvSOURCE_TEMP_6) {
        // Only slvSOURCE_TEMP can take the sampler form; the kinds 5 and 6 are plain temporaries
        // even with a sampler type. The sampler form ignores the source's swizzle and uses XYZW.
        const bool sampler = s->type == slvSOURCE_TEMP && qxIsSamplerDataType(s->dataType);
        const bool indexed = s->indexMode != qxSL_NOT_INDEXED;
        // Added directly so the register can be read with an explicit qxSL_FLOAT16 format,
        // whatever data type the source carries. An unindexed source passes 0 for both index
        // arguments.
        st = qxSHADER_AddSourceIndexedWithPrecision(
            c->binary, sampler ? qxSL_SOURCE_SAMPLER : qxSL_SOURCE_TEMP, s->regIndex,
            sampler ? (uint8_t)qxSL_SWIZZLE_XYZW : s->swizzle, indexed ? s->indexMode : 0,
            indexed ? (uint16_t)s->indexRegIndex : (uint16_t)0, qxSL_FLOAT16, s->precision);
        if (st < 0)
            return backEndFailure(c, line, string, st, "failed to add the source");
    } else if ((st = emitSource(c, line, string, s)) < 0) {
        return st;
    }
    const uint32_t from = qxSL_FLOAT16;
    return qxSHADER_AddSourceConstantFormatted(c->binary, &from, qxSL_UINT32);
}

bool isBoolType(uint32_t type) {
    return type >= qxSHADER_BOOLEAN_X1 && type <= qxSHADER_BOOLEAN_X4;
}

/* Swizzle that reads, for the k-th component enabled in enable, component
 * `from(k)` of the source: packed (component k of the source for the k-th
 * enabled target component) or spread (the k-th enabled component of the
 * source into component k). Unused places repeat the last one; no or all
 * components enabled give the identity. */
uint8_t packedSwizzle(uint8_t enable, bool spread) {
    // Example with enable 0xA (y and w). Packed gives 0x40: y reads component 0 and w reads
    // component 1. Spread gives 0xFD: place 0 reads y, and places 1 to 3 read w.
    enable &= 0xF;
    if (enable == 0 || enable == 0xF)
        return qxSL_SWIZZLE_XYZW;
    uint8_t swizzle = 0;
    uint32_t k = 0, last = 0;
    for (uint32_t comp = 0; comp < 4; ++comp) {
        if (!(enable & (1u << comp)))
            continue;
        // k counts the enabled components seen so far, and comp is the position in the register.
        // The two modes are inverses: one goes from k to comp, the other from comp to k.
        const uint32_t place = spread ? k : comp, from = spread ? comp : k;
        swizzle = (uint8_t)(swizzle | (from << (2 * place)));
        last = from;
        ++k;
    }
    // Only the spread form fills the places after the last component. In the packed form the
    // places of disabled components stay 0, which selects x, and the target does not write those
    // components.
    if (spread)
        for (uint32_t place = k; place < 4; ++place)
            swizzle = (uint8_t)(swizzle | (last << (2 * place)));
    return swizzle;
}

/* Bool values in memory are any non-zero word: after the load, every loaded
 * component becomes 0u or 1u (through a select into a temporary, copied
 * back into the target's components). */
template <uint32_t Opcode>
qxeSTATUS load(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
               const slsSOURCE *s0, const slsSOURCE *s1) {
    // The raw words are loaded into the real target first; a type other than bool is finished
    // here. For bools the target holds unnormalized words until the final move.
    qxeSTATUS st = emitCode(c, line, string, Opcode, t, s0, s1);
    if (st < 0 || !isBoolType(t->dataType))
        return st;
    const uint32_t reg = slNewTempRegs(c, qxGetDataTypeSize(t->dataType));
    // The temporary uses the type's default enable, so the values lie in it from x upwards. With a
    // two-component load into y and w, the select reads y and w into x and y of the temporary, and
    // the copy back returns x to y and y to w.
    const slsTARGET normal =
        tempTarget(reg, t->dataType, t->precision, (uint8_t)qxGetDefaultEnable(t->dataType));
    /* t's components are the loaded ones in order; they go back into the
     * target's enabled components. */
    const slsSOURCE loaded =
        tempSource(t->tempRegIndex, t->dataType, t->precision, packedSwizzle(t->enable, true));
    const slsSOURCE zero = constant(qxSHADER_UINT_X1, t->precision, 0),
                    one = constant(qxSHADER_UINT_X1, t->precision, 1);
    // The select takes the value for a zero condition first, so a loaded 0 gives 0 and any other
    // word, for example 7, gives 1.
    if ((st = slEmitSelectCode(c, line, string, &normal, &loaded, &zero, &one)) < 0)
        return st;
    const slsSOURCE back =
        tempSource(reg, t->dataType, t->precision, packedSwizzle(t->enable, false));
    slsSOURCE prepared;
    if ((st = prepareSource(c, line, string, t, &back, &prepared)) < 0)
        return st;
    return mov(c, line, string, t, prepared);
}

/* A bool value is stored as 0u or 1u: the value's components that the
 * store writes are selected into a temporary first. */
template <uint32_t Opcode>
qxeSTATUS store(sloCOMPILER *c, uint32_t line, uint32_t string, const slsTARGET *t,
                const slsSOURCE *s0, const slsSOURCE *s1) {
    // The target's type describes the value being stored, and s1 is that value; s0 is passed
    // through unchanged in both paths.
    if (!isBoolType(t->dataType))
        return emitCode(c, line, string, Opcode, t, s0, s1);
    const uint32_t reg = slNewTempRegs(c, qxGetDataTypeSize(t->dataType));
    /* The store takes component c of its value for an enabled component c,
     * so the select covers the target's own components. */
    const slsTARGET normal = tempTarget(reg, t->dataType, t->precision, t->enable);
    const slsSOURCE zero = constant(qxSHADER_UINT_X1, t->precision, 0),
                    one = constant(qxSHADER_UINT_X1, t->precision, 1);
    qxeSTATUS st = slEmitSelectCode(c, line, string, &normal, s1, &zero, &one);
    if (st < 0)
        return st;
    // The identity swizzle matches the select above, which wrote each value at its own component:
    // with y and w enabled, the store finds them in y and w of the temporary.
    const slsSOURCE value = tempSource(reg, t->dataType, t->precision, qxSL_SWIZZLE_XYZW);
    return emitCode(c, line, string, Opcode, t, s0, &value);
}

// Pairs an opcode number with its expansion; find returns the first match, so an opcode should
// appear once per table.
struct Row {
    uint32_t opcode;
    Expansion expansion; /* null: not built */
};

// Looked up only for one-source instructions. Three opcodes share toBool, which picks its zero
// from the source type.
const Row kOneSource[] = {
    {slvOPCODE_FLOAT_TO_INT, floatToInt},
    {slvOPCODE_FLOAT_TO_BOOL, toBool},
    {26, floatToHalf},
    {27, halfToFloat},
    {28, toBool},
    {31, toBool},
    {50, any},
    {51, all},
    {52, logicalNot},
    {slvOPCODE_NORMALIZE, normalize},
};

// A separate table because an opcode is looked up together with its number of sources. Loads and
// stores are template instances so that the bool handling is written once for both back-end
// opcodes.
const Row kTwoSource[] = {
    {slvOPCODE_DIV, divide},
    {38, compareWith<slvCONDITION_LESS_THAN>},
    {39, compareWith<slvCONDITION_LESS_THAN_EQUAL>},
    {40, compareWith<slvCONDITION_GREATER_THAN>},
    {41, compareWith<slvCONDITION_GREATER_THAN_EQUAL>},
    {42, compareWith<slvCONDITION_EQUAL>},
    {43, compareWith<slvCONDITION_NOT_EQUAL>},
    {slvOPCODE_DOT, dot},
    {slvOPCODE_IDIV, integerDivide},
    {slvOPCODE_LOAD, load<qxSL_LOAD>},
    {slvOPCODE_STORE1, store<qxSL_STORE1>},
    {128, load<qxSL_LOAD_L>},
    {129, store<qxSL_STORE_L>},
};

// Taking the array by reference lets N follow the table, so adding a row needs no size change.
template <size_t N> const Row *find(const Row (&rows)[N], uint32_t opcode) {
    for (const Row &r : rows)
        if (r.opcode == opcode)
            return &r;
    return nullptr;
}

} // namespace

// A null result covers both an opcode without a row and a row with a null expansion; isExpanded
// tells the two apart.
Expansion expansion1(uint32_t opcode) {
    const Row *r = find(kOneSource, opcode);
    return r ? r->expansion : nullptr;
}

Expansion expansion2(uint32_t opcode) {
    const Row *r = find(kTwoSource, opcode);
    return r ? r->expansion : nullptr;
}

// Tests for the row itself and not its function, so an opcode listed with a null expansion still
// counts as expanded.
bool isExpanded(uint32_t opcode, bool twoSources) {
    return twoSources ? find(kTwoSource, opcode) != nullptr : find(kOneSource, opcode) != nullptr;
}

} // namespace slgen
