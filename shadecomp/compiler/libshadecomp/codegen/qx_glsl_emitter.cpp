/* The code emitter: pending instruction with merging, source preparation,
 * writing instructions, branches, labels and functions. */
#include "qx_glsl_emitter.h"

#include <cstring>

#include "qx_glsl_emit_internal.h"
#include "qx_glsl_generator.h"

namespace {

// Turns front-end instructions into calls that append opcodes and operands to the shader in
// compiler->binary. When the merge flag is set, an incoming instruction is first held in the
// emitter as the single pending one, so that a following instruction writing other components of
// the same register can be folded into it; otherwise it is written at once. Writing prepares the
// sources, which may first emit moves into new temporaries, then runs an opcode expansion or adds
// one back-end instruction, target first and sources after it in order. Flushing writes the
// pending instruction, and branches, labels and function boundaries flush first so that program
// order holds. Negative statuses are failures and are passed up to the caller.
constexpr uint32_t kTagEmitter = 0x544D4543u; /* "CEMT" */

// Indexed by the four enable bits, with X as bit 0 and W as bit 3, so mask 5 gives "XZ". Used for
// dump text; callers mask with 0xF to stay inside the table.
const char *const kEnableNames[16] = {"",  "X",  "Y",  "XY",  "Z",  "XZ",  "YZ",  "XYZ",
                                      "W", "XW", "YW", "XYW", "ZW", "XZW", "YZW", "XYZW"};

uint32_t location(uint32_t lineNo, uint32_t stringNo) {
    return (lineNo << 16) | (stringNo & 0xFFFFu);
}

// All three kinds name a temporary register through regIndex, so each of them can collide with the
// register an instruction writes.
bool isTemp(uint32_t type) {
    return type == slvSOURCE_TEMP || type == slvSOURCE_TEMP_5 || type == slvSOURCE_TEMP_6;
}

// A format of -1 means "derive it from the data type"; tempTarget sets that, while the assembler
// path can put an explicit format here.
uint32_t targetFormat(sloCOMPILER *compiler, const slsTARGET *t) {
    return t->format == -1 ? slConvDataTypeToFormat(compiler, t->dataType) : (uint32_t)t->format;
}

// The result can be null, so needsUniformBlockMove tests it before use.
sloCODE_GENERATOR *generatorOf(sloCOMPILER *compiler) {
    return compiler->codeGenerator;
}

using slgen::backEndFailure;

/* ---- Merging ---------------------------------------------------------- */

bool canTargetsBeMerged(const slsTARGET *a, const slsTARGET *b) {
    // Both instructions must write the same register through the same indexing, and their enable
    // masks must not overlap. Masks 0x1 and 0x2 can merge; 0x3 and 0x2 cannot, because the later
    // write to y has to replace the earlier one. The index register matters only when indexing is
    // on.
    return qxGetComponentDataType(a->dataType) == qxGetComponentDataType(b->dataType) &&
           a->tempRegIndex == b->tempRegIndex && a->indexMode == b->indexMode &&
           (a->indexMode == qxSL_NOT_INDEXED || a->indexRegIndex == b->indexRegIndex) &&
           (a->enable & b->enable) == 0;
}

// Decides whether one operand can stand for both reads. Swizzles are left out of the comparison
// because mergeSwizzle combines them afterwards, component by component.
bool canSourcesBeMerged(const slsTARGET *pendingTarget, const slsSOURCE *a, const slsSOURCE *b) {
    if (a->type != b->type ||
        qxGetComponentDataType(a->dataType) != qxGetComponentDataType(b->dataType))
        return false;
    switch (a->type) {
    case slvSOURCE_CONSTANT:
        // One immediate serves all components of the merged instruction, so the raw bits have to
        // be equal. The component types were compared above, so equal bits also mean equal values.
        // Constants have no register, hence the early return.
        return a->u.constant == b->u.constant;
    case slvSOURCE_TEMP:
        /* The new instruction must not read what the pending one writes. */
        if (b->regIndex == pendingTarget->tempRegIndex)
            return false;
        break;
    // The reference picks the variable and regIndex, compared below, picks the register inside it;
    // both have to agree.
    case slvSOURCE_ATTRIBUTE:
        if (a->u.attribute != b->u.attribute)
            return false;
        break;
    case slvSOURCE_UNIFORM:
        if (a->u.uniform != b->u.uniform)
            return false;
        break;
    default:
        break;
    }
    return a->regIndex == b->regIndex && a->indexMode == b->indexMode &&
           (a->indexMode == qxSL_NOT_INDEXED || a->indexRegIndex == b->indexRegIndex);
}

/* Takes the new source's swizzle field of every component the new target
 * writes. */
void mergeSwizzle(uint8_t newEnable, slsSOURCE *pending, const slsSOURCE *incoming) {
    for (uint32_t c = 0; c < 4; ++c) {
        if (!(newEnable & (1u << c)))
            continue;
        // Each component owns two swizzle bits. With newEnable 0x4 the mask is 0x30, so a pending
        // swizzle of 0xE4 merged with an incoming 0x00 becomes 0xC4: z now reads x, and the other
        // three components keep their selection.
        const uint32_t mask = 3u << (2 * c);
        pending->swizzle = (uint8_t)((pending->swizzle & ~mask) | (incoming->swizzle & mask));
    }
}

// Rebuilds a vector type from the component type and a new count, so a one-component float merged
// with a two-component one becomes a three-component float.
uint32_t widen(uint32_t type, uint32_t count) {
    return qxConvScalarToVectorDataType(qxGetComponentDataType(type), count);
}

bool isImage(uint32_t type) {
    return qxIsImageDataType(type) != 0;
}

bool tryToMergeCode1(sloCODE_EMITTER *e, uint32_t opcode, const slsTARGET *t, const slsSOURCE *s) {
    if (e->pendingKind != slvEMITTER_PENDING_CODE1 || e->opcode != opcode)
        return false;
    if (isImage(e->target.dataType) || isImage(t->dataType) || isImage(s->dataType))
        return false;
    if (!canTargetsBeMerged(&e->target, t) || !canSourcesBeMerged(&e->target, &e->source0, s))
        return false;
    // The two counts can be added because the enable masks were shown to be disjoint.
    e->target.dataType = widen(e->target.dataType, qxGetDataTypeComponentCount(e->target.dataType) +
                                                       qxGetDataTypeComponentCount(t->dataType));
    e->source0.dataType =
        widen(e->source0.dataType, qxGetDataTypeComponentCount(e->source0.dataType) +
                                       qxGetDataTypeComponentCount(s->dataType));
    // A constant is written without a swizzle, so there is nothing to combine for it.
    if (e->source0.type != slvSOURCE_CONSTANT)
        mergeSwizzle(t->enable, &e->source0, s);
    e->target.enable |= t->enable;
    return true;
}

// Two-source form of the same folding. Both source pairs have to match before anything is changed,
// because a half-merged instruction could no longer be written in its earlier form.
bool tryToMergeCode2(sloCODE_EMITTER *e, uint32_t opcode, const slsTARGET *t, const slsSOURCE *s0,
                     const slsSOURCE *s1) {
    if (e->pendingKind != slvEMITTER_PENDING_CODE2 || e->opcode != opcode)
        return false;
    if (!canTargetsBeMerged(&e->target, t) || !canSourcesBeMerged(&e->target, &e->source0, s0) ||
        !canSourcesBeMerged(&e->target, &e->source1, s1))
        return false;
    e->target.dataType = widen(e->target.dataType, qxGetDataTypeComponentCount(e->target.dataType) +
                                                       qxGetDataTypeComponentCount(t->dataType));
    e->source0.dataType =
        widen(e->source0.dataType, qxGetDataTypeComponentCount(e->source0.dataType) +
                                       qxGetDataTypeComponentCount(s0->dataType));
    e->source1.dataType =
        widen(e->source1.dataType, qxGetDataTypeComponentCount(e->source1.dataType) +
                                       qxGetDataTypeComponentCount(s1->dataType));
    if (e->source0.type != slvSOURCE_CONSTANT)
        mergeSwizzle(t->enable, &e->source0, s0);
    if (e->source1.type != slvSOURCE_CONSTANT)
        mergeSwizzle(t->enable, &e->source1, s1);
    e->target.enable |= t->enable;
    return true;
}

} // namespace

/* Writing; shared with the opcode expansions (qx_glsl_emit_internal.h). */
namespace slgen {

// Reports the message and hands back the status it was given, so a caller can report and return in
// one statement without losing the back end's own error code.
qxeSTATUS backEndFailure(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                         qxeSTATUS status, const char *message) {
    sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_INTERNAL_ERROR, "%s", message);
    return status;
}

} // namespace slgen

namespace slgen {

// Starts an instruction: adds the opcode together with its target. The sources must follow
// directly through emitSource, first source first; another instruction added in between would take
// them instead.
qxeSTATUS emitOpcodeAndTarget(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                              uint32_t opcode, uint32_t condition, const slsTARGET *t) {
    const uint32_t format = targetFormat(compiler, t);
    // Without indexing the register is forced to 0, so a leftover indexRegIndex does not reach the
    // back end or the dump. With indexing the low 16 bits are used.
    const uint32_t indexRegister =
        t->indexMode == qxSL_NOT_INDEXED ? 0 : (uint32_t)(uint16_t)t->indexRegIndex;
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                     "qxSHADER_AddOpcodeConditionIndexedWithPrecision(Shader, %s, %u, %u, "
                     "qxSL_ENABLE_%s, %u, %u, %u, %u);",
                     GetOpcodeName(opcode), condition, t->tempRegIndex,
                     kEnableNames[t->enable & 0xF], t->indexMode, indexRegister, format,
                     t->precision);
    qxeSTATUS status = qxSHADER_AddOpcodeConditionIndexedWithPrecision(
        compiler->binary, opcode, condition, t->tempRegIndex, t->enable, t->indexMode,
        (uint16_t)indexRegister, format, t->precision, location(lineNo, stringNo));
    if (status < 0)
        return backEndFailure(compiler, lineNo, stringNo, status, "failed to add the opcode");
    return slvSTATUS_OK;
}

/* The back-end format of a constant source by its data type; -1 for types
 * without an immediate form. */
int32_t constantFormat(uint32_t type) {
    // The first test has no lower bound, so each type value up to the four-component float counts
    // as float. 16-bit and 64-bit float types also give qxSL_FLOAT, and the constant word itself
    // is passed on unchanged.
    if (type <= qxSHADER_FLOAT_X4 || (type >= qxSHADER_FLOAT16_X1 && type <= qxSHADER_FLOAT16_X4) ||
        (type >= qxSHADER_FLOAT64_X1 && type <= qxSHADER_FLOAT64_X4))
        return qxSL_FLOAT;
    if (type >= qxSHADER_BOOLEAN_X1 && type <= qxSHADER_BOOLEAN_X4)
        return qxSL_BOOLEAN;
    if (type >= qxSHADER_INTEGER_X1 && type <= qxSHADER_INTEGER_X4)
        return qxSL_INTEGER;
    if (type >= qxSHADER_UINT_X1 && type <= qxSHADER_UINT_X4)
        return qxSL_UINT32;
    return -1;
}

// Appends one operand to the instruction added last, so emitOpcodeAndTarget or another opcode call
// has to come first. The source type selects the back-end call; each branch sets status and a
// failure text, and the shared check at the end does the reporting.
qxeSTATUS emitSource(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                     const slsSOURCE *s) {
    qxSHADER *object = compiler->binary;
    const bool indexed = s->indexMode != qxSL_NOT_INDEXED;
    const uint32_t mode = indexed ? s->indexMode : 0;
    const uint16_t indexRegister = indexed ? (uint16_t)s->indexRegIndex : 0;
    // Back-end format implied by the data type. The cases below use it unless they need a fixed
    // format, and the format source writes it out as a value.
    const uint32_t derived = slConvDataTypeToFormat(compiler, s->dataType);
    qxeSTATUS status;
    const char *failure;
    switch (s->type) {
    case slvSOURCE_TEMP:
    case slvSOURCE_TEMP_5:
    case slvSOURCE_TEMP_6: {
        // A plain temporary of a sampler type is written as a sampler operand. The other two
        // temporary kinds stay ordinary temporaries whatever their data type is.
        const uint32_t kind = (s->type == slvSOURCE_TEMP && qxIsSamplerDataType(s->dataType))
                                  ? qxSL_SOURCE_SAMPLER
                                  : qxSL_SOURCE_TEMP;
        sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                         "qxSHADER_AddSourceIndexedWithPrecision(Shader, %u, %u, 0x%02x, %u, %u, "
                         "%u, %u);",
                         kind, s->regIndex, s->swizzle, mode, indexRegister, derived, s->precision);
        status = qxSHADER_AddSourceIndexedWithPrecision(object, kind, s->regIndex, s->swizzle, mode,
                                                        indexRegister, derived, s->precision);
        failure = "failed to add the source";
        break;
    }
    // References count from 1 with 0 meaning none, so the dump subtracts one: reference 3 is
    // printed as 2 and resolves to attributes[2].
    case slvSOURCE_ATTRIBUTE:
        sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                         "qxSHADER_AddSourceAttributeIndexedFormattedWithPrecision(Shader, %u, "
                         "0x%02x, %u, %u, %u, %u, %u);",
                         s->u.attribute ? s->u.attribute - 1 : 0, s->swizzle, s->regIndex, mode,
                         indexRegister, derived, s->precision);
        status = qxSHADER_AddSourceAttributeIndexedFormattedWithPrecision(
            object, slAttributeOfRef(compiler, s->u.attribute), s->swizzle, s->regIndex, mode,
            indexRegister, derived, s->precision);
        failure = "failed to add the source attribute";
        break;
    case slvSOURCE_UNIFORM: {
        // Image uniforms are read as unsigned 32-bit words instead of in the format derived from
        // their data type.
        const uint32_t format = isImage(s->dataType) ? (uint32_t)qxSL_UINT32 : derived;
        // Uniforms are the one source kind that also carries an index level; it is 0 when the
        // access is not indexed.
        const uint32_t level = indexed ? s->indexLevel : 0;
        sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                         "qxSHADER_AddSourceUniformIndexedFormattedWithPrecision(Shader, %u, "
                         "0x%02x, %u, %u, %u, %u, %u, %u);",
                         s->u.uniform ? s->u.uniform - 1 : 0, s->swizzle, s->regIndex, mode, level,
                         indexRegister, format, s->precision);
        status = qxSHADER_AddSourceUniformIndexedFormattedWithPrecision(
            object, slUniformOfRef(compiler, s->u.uniform), s->swizzle, s->regIndex, mode, level,
            indexRegister, format, s->precision);
        failure = "failed to add the source uniform";
        break;
    }
    case slvSOURCE_CONSTANT: {
        // A data type without an immediate form gives -1 and is refused here, before that value
        // could be cast to a huge unsigned format.
        const int32_t format = constantFormat(s->dataType);
        if (format < 0)
            return slvSTATUS_COMPILE_ERROR;
        sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                         "qxSHADER_AddSourceConstantFormattedWithPrecision(Shader, 0x%x, %d, %u);",
                         s->u.constant, format, s->precision);
        status = qxSHADER_AddSourceConstantFormattedWithPrecision(object, &s->u.constant,
                                                                  (uint32_t)format, s->precision);
        failure = "failed to add the source constant";
        break;
    }
    // Reads no register: the back-end format code of the source's data type is itself written as
    // an unsigned immediate. This is how a conversion instruction is told which type is meant.
    case slvSOURCE_FORMAT:
        sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                         "qxSHADER_AddSourceConstantFormatted(Shader, 0x%x, qxSL_UINT32);",
                         derived);
        status = qxSHADER_AddSourceConstantFormatted(object, &derived, qxSL_UINT32);
        failure = "failed to add the source constant";
        break;
    case slvSOURCE_OUTPUT:
        sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                         "qxSHADER_AddSourceOutputIndexedFormattedWithPrecision(Shader, %u, "
                         "0x%02x, %u, %u, %u, %u, %u);",
                         s->u.output ? s->u.output - 1 : 0, s->swizzle, s->regIndex, mode,
                         indexRegister, derived, s->precision);
        status = qxSHADER_AddSourceOutputIndexedFormattedWithPrecision(
            object, slOutputOfRef(compiler, s->u.output), s->swizzle, s->regIndex, mode,
            indexRegister, derived, s->precision);
        failure = "failed to add the source attribute";
        break;
    default:
        return slvSTATUS_COMPILE_ERROR;
    }
    if (status < 0)
        return backEndFailure(compiler, lineNo, stringNo, status, failure);
    return slvSTATUS_OK;
}

/* Writes one back-end instruction. */
qxeSTATUS emitCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                   const slsTARGET *t, const slsSOURCE *s0, const slsSOURCE *s1) {
    // A matrix target or first source is refused before anything is added, so callers have to pass
    // matrices column by column.
    if ((t && qxIsMatrixDataType(t->dataType)) || (s0 && qxIsMatrixDataType(s0->dataType)))
        return slvSTATUS_COMPILE_ERROR;
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                     "%04u: opcode=\"%s\" line=\"%d\" string=\"%d\" ",
                     qxSHADER_GetInstructionCount(compiler->binary), GetOpcodeName(opcode),
                     (int)lineNo, (int)stringNo);
    sloCOMPILER_IncrDumpOffset(compiler);
    qxeSTATUS status;
    if (t) {
        status = emitOpcodeAndTarget(compiler, lineNo, stringNo, opcode, qxSL_ALWAYS, t);
    } else {
        // With no target there is no register or enable to give, so zeros are passed along with a
        // default float format.
        status = qxSHADER_AddOpcode(compiler->binary, opcode, 0, 0, qxSL_FLOAT, 0,
                                    location(lineNo, stringNo));
        if (status < 0)
            status = backEndFailure(compiler, lineNo, stringNo, status, "failed to add the opcode");
    }
    // Each operand is added only if the step before it succeeded, and s0 goes before s1 because
    // the back end receives them by position.
    if (status >= 0 && s0)
        status = emitSource(compiler, lineNo, stringNo, s0);
    if (status >= 0 && s1)
        status = emitSource(compiler, lineNo, stringNo, s1);
    if (status < 0)
        return status;
    sloCOMPILER_DecrDumpOffset(compiler);
    return slvSTATUS_OK;
}

// Declared early because the calls form a cycle: the move helpers flush, flushing writes the
// pending instruction, and writing it can call the move helpers again.
qxeSTATUS flush(sloCOMPILER *compiler);

// Builds an unindexed temporary target. Clearing the struct leaves the indexing fields at zero,
// and format -1 lets the data type decide the format.
slsTARGET tempTarget(uint32_t reg, uint32_t type, uint32_t precision, uint8_t enable) {
    slsTARGET t;
    std::memset(&t, 0, sizeof t);
    t.format = -1;
    t.dataType = type;
    t.precision = precision;
    t.tempRegIndex = reg;
    t.enable = enable;
    return t;
}

// Read counterpart of tempTarget: a register read with the given swizzle and all remaining fields,
// indexing included, at zero.
slsSOURCE tempSource(uint32_t reg, uint32_t type, uint32_t precision, uint8_t swizzle) {
    slsSOURCE s;
    std::memset(&s, 0, sizeof s);
    s.type = slvSOURCE_TEMP;
    s.dataType = type;
    s.precision = precision;
    s.regIndex = reg;
    s.swizzle = swizzle;
    return s;
}

/* Moves a source into a new temporary with enable xyzw: the move keeps the
 * source's swizzle, so reading the temporary .xyzw gives the same values. */
qxeSTATUS moveToTemp(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                     const slsSOURCE *source, slsSOURCE *out) {
    // The pending instruction comes earlier in the program and may write the very register being
    // copied, so it has to be written before the move. During a flush the pending slot is already
    // empty and this call does nothing.
    qxeSTATUS status = flush(compiler);
    if (status < 0)
        return status;
    // A newly allocated register cannot be the one the following instruction writes, which is what
    // lets the copy resolve an overlap between source and target.
    const slsTARGET t = tempTarget(slNewTempRegs(compiler, 1), source->dataType, source->precision,
                                   qxSL_ENABLE_XYZW);
    // Written directly and not queued, so the move is in the shader before the instruction that
    // reads its result.
    status = emitCode(compiler, lineNo, stringNo, qxSL_MOV, &t, source, nullptr);
    if (status < 0)
        return status;
    *out = tempSource(t.tempRegIndex, source->dataType, source->precision, qxSL_SWIZZLE_XYZW);
    return slvSTATUS_OK;
}

/* A uniform read from a uniform block goes through a temporary first. */
bool needsUniformBlockMove(sloCOMPILER *compiler, const slsSOURCE *s) {
    // Applies only when the generator asks for uniform block sources. Samplers and uniforms of
    // category 4 are exempt, and a reference that resolves to no uniform gives false.
    sloCODE_GENERATOR *g = generatorOf(compiler);
    if (!g || !g->useUniformBlockSource || s->type != slvSOURCE_UNIFORM)
        return false;
    const qxUNIFORM *uniform = slUniformOfRef(compiler, s->u.uniform);
    return uniform && !qxIsSamplerDataType(uniform->dataType) && uniform->category != 4;
}

// Copies the uniform's whole register into a temporary, then reads the temporary with the caller's
// swizzle. For a read of .yyyy from a four-component uniform, the move uses .xyzw and the returned
// source keeps .yyyy.
qxeSTATUS makeNewSourceForUniformInUBO(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                       const slsSOURCE *s, slsSOURCE *out) {
    qxeSTATUS status = flush(compiler);
    if (status < 0)
        return status;
    const qxUNIFORM *uniform = slUniformOfRef(compiler, s->u.uniform);
    if (!uniform)
        return slvSTATUS_COMPILE_ERROR;
    // The type comes from the uniform's declaration and not from the source, which may describe
    // only some of its components. A matrix is reduced to its column type because emitCode refuses
    // matrices; the source's regIndex still selects the column.
    uint32_t type = uniform->dataType;
    if (qxIsMatrixDataType(type))
        type = qxGetMatrixColumnDataType(type);
    const slsTARGET t =
        tempTarget(slNewTempRegs(compiler, 1), type, s->precision, qxSL_ENABLE_XYZW);
    // The copy keeps the register, indexing and precision of the caller's source. Only type and
    // swizzle change, so that the complete register is moved before any component selection.
    slsSOURCE moved = *s;
    moved.dataType = type;
    moved.swizzle = (uint8_t)qxGetDefaultSwizzle(type);
    status = emitCode(compiler, lineNo, stringNo, qxSL_MOV, &t, &moved, nullptr);
    if (status < 0)
        return status;
    *out = tempSource(t.tempRegIndex, s->dataType, s->precision, s->swizzle);
    return slvSTATUS_OK;
}

// Makes the first source usable next to target t, which may be null. Any move it needs is written
// immediately, so it has to run before the opcode of the instruction that uses the result.
qxeSTATUS prepareSource(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                        const slsTARGET *t, const slsSOURCE *s, slsSOURCE *out) {
    if (needsUniformBlockMove(compiler, s))
        return makeNewSourceForUniformInUBO(compiler, lineNo, stringNo, s, out);
    // Two cases need a copy. A temporary that is also the target could be overwritten before its
    // last read when the operation takes several instructions. Without a target, as in a test
    // branch, a uniform is loaded into a temporary first.
    if ((t && isTemp(s->type) && s->regIndex == t->tempRegIndex) ||
        (!t && s->type == slvSOURCE_UNIFORM))
        return moveToTemp(compiler, lineNo, stringNo, s, out);
    *out = *s;
    return slvSTATUS_OK;
}

// True when both the hardware feature flag and the linker setting allow it; prepareAnotherSource
// then leaves out its moveToTemp copies.
bool fullNewLinker() {
    return qxUseFullNewLinker(qxGetHWCaps()->featureFlags[0] & qxHW_CAPS_FEATURE_FULL_NEW_LINKER) !=
           0;
}

// Prepares the second source in view of the first. Where the first source has been prepared, s0
// should be that result, since a uniform already moved to a temporary no longer conflicts with
// anything here.
qxeSTATUS prepareAnotherSource(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               const slsTARGET *t, const slsSOURCE *s0, const slsSOURCE *s1,
                               slsSOURCE *out) {
    if (needsUniformBlockMove(compiler, s1))
        return makeNewSourceForUniformInUBO(compiler, lineNo, stringNo, s1, out);
    // A constant and a uniform do not share an instruction, in either order.
    bool move = false;
    if (s1->type == slvSOURCE_CONSTANT && s0->type == slvSOURCE_UNIFORM)
        move = true;
    // Two uniform operands may stay together only if they name the same uniform and the same
    // register. Uniform 1 register 0 used twice is kept; uniform 1 register 0 with uniform 1
    // register 1, or with uniform 2, moves the second one.
    if (s1->type == slvSOURCE_UNIFORM &&
        (s0->type == slvSOURCE_CONSTANT ||
         (s0->type == slvSOURCE_UNIFORM &&
          (s0->u.uniform != s1->u.uniform || s0->regIndex != s1->regIndex))))
        move = true;
    if (t && isTemp(s1->type) && s1->regIndex == t->tempRegIndex)
        move = true;
    // The new linker turns off every move collected above, the target overlap included. The
    // uniform block move has already been dealt with and does not depend on it.
    if (move && !fullNewLinker())
        return moveToTemp(compiler, lineNo, stringNo, s1, out);
    *out = *s1;
    return slvSTATUS_OK;
}

/* Expansion of an opcode that has no single back-end instruction: the
 * built expansion, or a "not built" failure for the rest of the table. */
qxeSTATUS expandOrNotBuilt(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                           uint32_t opcode, const slsTARGET *t, const slsSOURCE *s0,
                           const slsSOURCE *s1, bool twoSources, bool *handled) {
    *handled = false;
    // handled tells the caller whether the returned status is final. False with an OK status means
    // that no expansion applies and the caller should write a single back-end instruction itself.
    const Expansion expansion = twoSources ? expansion2(opcode) : expansion1(opcode);
    if (expansion) {
        *handled = true;
        return expansion(compiler, lineNo, stringNo, t, s0, s1);
    }
    // The opcode is known to need several instructions but has no expansion here, so it fails by
    // name; falling through would write a single instruction that does not do the operation.
    if (isExpanded(opcode, twoSources)) {
        *handled = true;
        return slGenNotBuilt(compiler, lineNo, stringNo, slGetOpcodeName(opcode));
    }
    return slvSTATUS_OK;
}

/* Writes an instruction in front-end form (the pending one or an immediate
 * one). */
qxeSTATUS writeCode(sloCOMPILER *compiler, uint32_t kind, uint32_t lineNo, uint32_t stringNo,
                    uint32_t opcode, const slsTARGET *t, const slsSOURCE *s0, const slsSOURCE *s1) {
    // Prepared copies of the operands. The caller's structs stay unchanged, and moves may replace
    // a copy with a new temporary.
    slsSOURCE p0, p1;
    qxeSTATUS status;
    bool handled = false;
    if (kind == slvEMITTER_PENDING_CODE1) {
        status = prepareSource(compiler, lineNo, stringNo, t, s0, &p0);
        if (status < 0)
            return status;
        status =
            expandOrNotBuilt(compiler, lineNo, stringNo, opcode, t, &p0, nullptr, false, &handled);
        if (handled)
            return status;
        // Front-end opcodes become back-end opcodes only at this last step; merging and the
        // expansion tables work on the front-end numbers.
        return emitCode(compiler, lineNo, stringNo, slConvOpcode(opcode), t, &p0, nullptr);
    }
    // These opcodes receive their operands exactly as given: no uniform block move, no overlap
    // copy and no splitting of uniform pairs.
    if (opcode == 122 || opcode == 123 || opcode == slvOPCODE_LOAD || opcode == slvOPCODE_STORE1 ||
        opcode == slvOPCODE_LOAD_L || opcode == slvOPCODE_STORE_L) {
        p0 = *s0;
        p1 = *s1;
    } else {
        status = prepareSource(compiler, lineNo, stringNo, t, s0, &p0);
        if (status < 0)
            return status;
        // Passes the prepared p0 and not s0, so a first uniform that has already gone to a
        // temporary does not force a needless second move.
        status = prepareAnotherSource(compiler, lineNo, stringNo, t, &p0, s1, &p1);
        if (status < 0)
            return status;
    }
    status = expandOrNotBuilt(compiler, lineNo, stringNo, opcode, t, &p0, &p1, true, &handled);
    if (handled)
        return status;
    return emitCode(compiler, lineNo, stringNo, slConvOpcode(opcode), t, &p0, &p1);
}

// Writes the pending instruction if there is one. With nothing pending, or with no emitter, it
// succeeds without touching the shader.
qxeSTATUS flush(sloCOMPILER *compiler) {
    return sloCODE_EMITTER_EmitCurrentCode(compiler, compiler->codeEmitter);
}

// Adds a jump to label with an already converted opcode and condition, followed by up to two
// operands to compare. Operands have to be prepared by the caller, because a move at this point
// would land between the opcode and its sources.
qxeSTATUS emitBranch(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                     uint32_t condition, uint32_t label, const slsSOURCE *s0, const slsSOURCE *s1) {
    // An instruction still pending belongs before the jump; written later it would be skipped
    // whenever the branch is taken.
    qxeSTATUS status = flush(compiler);
    if (status < 0)
        return status;
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                     "<INSTRUCTION line=\"%d\" string=\"%d\" opcode=\"%s\" condition=\"%u\" "
                     "label=\"%u\">",
                     (int)lineNo, (int)stringNo, GetOpcodeName(opcode), condition, label);
    // With operands, the comparison format follows the first one's data type. An unconditional
    // branch has none and uses the call without a format.
    if (s0)
        status = qxSHADER_AddOpcodeConditionalFormatted(
            compiler->binary, opcode, condition, slConvDataTypeToFormat(compiler, s0->dataType),
            label, location(lineNo, stringNo));
    else
        status = qxSHADER_AddOpcodeConditional(compiler->binary, opcode, condition, label,
                                               location(lineNo, stringNo));
    if (status < 0)
        return backEndFailure(compiler, lineNo, stringNo, status,
                              "failed to add the conditional opcode");
    if (s0 && (status = emitSource(compiler, lineNo, stringNo, s0)) < 0)
        return status;
    if (s1 && (status = emitSource(compiler, lineNo, stringNo, s1)) < 0)
        return status;
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER, "</INSTRUCTION>");
    // The pending slot was emptied at the top and nothing since has filled it, so this just yields
    // the OK status.
    return flush(compiler);
}

} // namespace slgen

using namespace slgen;

extern "C" {

// References are one-based indexes into the shader's table and 0 means none. With three uniforms,
// 1 to 3 resolve to entries 0 to 2, while 0 and 4 give null. The pointer refers into the shader's
// own array, so the caller must not free it.
qxUNIFORM *slUniformOfRef(sloCOMPILER *compiler, uint32_t ref) {
    qxSHADER *shader = compiler ? compiler->binary : nullptr;
    return shader && ref != 0 && ref <= shader->uniformCount ? &shader->uniforms[ref - 1] : nullptr;
}

qxATTRIBUTE *slAttributeOfRef(sloCOMPILER *compiler, uint32_t ref) {
    qxSHADER *shader = compiler ? compiler->binary : nullptr;
    return shader && ref != 0 && ref <= shader->attributeCount ? &shader->attributes[ref - 1]
                                                               : nullptr;
}

qxOUTPUT *slOutputOfRef(sloCOMPILER *compiler, uint32_t ref) {
    qxSHADER *shader = compiler ? compiler->binary : nullptr;
    return shader && ref != 0 && ref <= shader->outputCount ? &shader->outputs[ref - 1] : nullptr;
}

// Reports the construct by name and returns a compile error in every case, which lets callers
// return its result directly.
qxeSTATUS slGenNotBuilt(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                        const char *construct) {
    sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_INTERNAL_ERROR,
                       "code generation is not built into this library: '%s'", construct);
    return slvSTATUS_COMPILE_ERROR;
}

// Allocates zero-filled memory from the compiler. The output is null after any failure, and the
// object is released through sloCOMPILER_Free, as the emitter's destructor does.
qxeSTATUS slGenAllocateObject(sloCOMPILER *compiler, size_t size, void **out) {
    if (!out)
        return slvSTATUS_INVALID_ARGUMENT;
    *out = nullptr;
    void *p = nullptr;
    qxeSTATUS status = sloCOMPILER_Allocate(compiler, size, &p);
    if (status < 0)
        return status;
    std::memset(p, 0, size);
    *out = p;
    return slvSTATUS_OK;
}

qxeSTATUS sloCODE_EMITTER_Construct(sloCOMPILER *compiler, sloCODE_EMITTER **out) {
    void *p = nullptr;
    qxeSTATUS status = slGenAllocateObject(compiler, sizeof(sloCODE_EMITTER), &p);
    if (out)
        *out = nullptr;
    if (status < 0)
        return status;
    // Apart from the tag the emitter stays as cleared by the allocation; its operands get their
    // contents when the first instruction is queued.
    sloCODE_EMITTER *e = static_cast<sloCODE_EMITTER *>(p);
    e->tag = kTagEmitter;
    *out = e;
    return slvSTATUS_OK;
}

// Frees the emitter without writing a pending instruction, so code that is to be kept has to be
// flushed beforehand. A null emitter is accepted.
qxeSTATUS sloCODE_EMITTER_Destroy(sloCOMPILER *compiler, sloCODE_EMITTER *emitter) {
    if (emitter)
        sloCOMPILER_Free(compiler, emitter);
    return slvSTATUS_OK;
}

qxeSTATUS sloCODE_EMITTER_EmitCurrentCode(sloCOMPILER *compiler, sloCODE_EMITTER *emitter) {
    if (!emitter || emitter->pendingKind == slvEMITTER_PENDING_NONE)
        return slvSTATUS_OK;
    const uint32_t kind = emitter->pendingKind;
    // Cleared before writing, because preparing a source may flush again. If the slot were still
    // full, that nested call would start on the same instruction again and recurse without end. It
    // also means an instruction that fails to be written is dropped and not retried.
    emitter->pendingKind = slvEMITTER_PENDING_NONE;
    /* Copies: writing may emit moves, which flush again. */
    const slsTARGET t = emitter->target;
    // For a one-source instruction s1 holds whatever the emitter had before; writeCode does not
    // read it for that kind.
    const slsSOURCE s0 = emitter->source0, s1 = emitter->source1;
    return writeCode(compiler, kind, emitter->lineNo, emitter->stringNo, emitter->opcode, &t, &s0,
                     &s1);
}

// Flushing at a block boundary keeps instructions of different blocks from being merged, which
// would move a write across a point where control flow can enter or leave.
qxeSTATUS sloCODE_EMITTER_EndBasicBlock(sloCOMPILER *compiler, sloCODE_EMITTER *emitter) {
    return sloCODE_EMITTER_EmitCurrentCode(compiler, emitter);
}

qxeSTATUS sloCODE_EMITTER_NewBasicBlock(sloCOMPILER *compiler, sloCODE_EMITTER *emitter) {
    return sloCODE_EMITTER_EmitCurrentCode(compiler, emitter);
}

// Gives callers outside this unit the same flush that is used internally, for places where they
// need the shader to be up to date.
qxeSTATUS slEmitCurrentCode(sloCOMPILER *compiler) {
    return flush(compiler);
}

// Queues a one-source instruction. With merging on, an OK result means merged or queued, not yet
// written, so an error in this instruction can surface from a later call that flushes it.
qxeSTATUS sloCODE_EMITTER_EmitCode1(sloCOMPILER *compiler, sloCODE_EMITTER *emitter,
                                    uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                                    const slsTARGET *target, const slsSOURCE *source) {
    if (!emitter || !target || !source)
        return slvSTATUS_INVALID_ARGUMENT;
    // Without the flag nothing is ever queued, so the instruction can go straight to the shader
    // without overtaking an earlier one.
    if (!(compiler->compileFlags & slvCOMPILE_FLAG_EMITTER_MERGE))
        return writeCode(compiler, slvEMITTER_PENDING_CODE1, lineNo, stringNo, opcode, target,
                         source, nullptr);
    if (tryToMergeCode1(emitter, opcode, target, source))
        return slvSTATUS_OK;
    // The new instruction could not be folded in, so the old one is written and frees the slot. If
    // that fails, the new one is not queued.
    qxeSTATUS status = sloCODE_EMITTER_EmitCurrentCode(compiler, emitter);
    if (status < 0)
        return status;
    emitter->pendingKind = slvEMITTER_PENDING_CODE1;
    emitter->lineNo = lineNo;
    emitter->stringNo = stringNo;
    emitter->opcode = opcode;
    // Operands are copied by value, so the caller's structs need not outlive the call.
    emitter->target = *target;
    emitter->source0 = *source;
    return slvSTATUS_OK;
}

// Two-source counterpart with the same queueing rules. The pending kind recorded below keeps a
// one-source and a two-source instruction from being merged, even if their opcodes were equal.
qxeSTATUS sloCODE_EMITTER_EmitCode2(sloCOMPILER *compiler, sloCODE_EMITTER *emitter,
                                    uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                                    const slsTARGET *target, const slsSOURCE *source0,
                                    const slsSOURCE *source1) {
    if (!emitter || !target || !source0 || !source1)
        return slvSTATUS_INVALID_ARGUMENT;
    if (!(compiler->compileFlags & slvCOMPILE_FLAG_EMITTER_MERGE))
        return writeCode(compiler, slvEMITTER_PENDING_CODE2, lineNo, stringNo, opcode, target,
                         source0, source1);
    if (tryToMergeCode2(emitter, opcode, target, source0, source1))
        return slvSTATUS_OK;
    qxeSTATUS status = sloCODE_EMITTER_EmitCurrentCode(compiler, emitter);
    if (status < 0)
        return status;
    emitter->pendingKind = slvEMITTER_PENDING_CODE2;
    emitter->lineNo = lineNo;
    emitter->stringNo = stringNo;
    emitter->opcode = opcode;
    emitter->target = *target;
    emitter->source0 = *source0;
    emitter->source1 = *source1;
    return slvSTATUS_OK;
}

qxeSTATUS slEmitCode1(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                      const slsTARGET *target, const slsSOURCE *source) {
    // Front-end opcodes that map to the back-end conversion need a second operand naming the type
    // converted from. It is built here from the source's own data type, and the instruction is
    // then queued as a two-source slvOPCODE_CONV.
    if (slConvOpcode(opcode) == qxSL_CONV) {
        slsSOURCE format;
        std::memset(&format, 0, sizeof format);
        format.type = slvSOURCE_FORMAT;
        format.dataType = source->dataType;
        format.precision = qxSHADER_PRECISION_LOW;
        return sloCODE_EMITTER_EmitCode2(compiler, compiler->codeEmitter, lineNo, stringNo,
                                         slvOPCODE_CONV, target, source, &format);
    }
    return sloCODE_EMITTER_EmitCode1(compiler, compiler->codeEmitter, lineNo, stringNo, opcode,
                                     target, source);
}

// An assignment is an ordinary one-source instruction, so consecutive component assignments to one
// register can be merged.
qxeSTATUS slEmitAssignCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                           const slsTARGET *target, const slsSOURCE *source) {
    return sloCODE_EMITTER_EmitCode1(compiler, compiler->codeEmitter, lineNo, stringNo,
                                     slvOPCODE_ASSIGN, target, source);
}

qxeSTATUS slEmitCode2(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                      const slsTARGET *target, const slsSOURCE *source0, const slsSOURCE *source1) {
    return sloCODE_EMITTER_EmitCode2(compiler, compiler->codeEmitter, lineNo, stringNo, opcode,
                                     target, source0, source1);
}

// Explicit conversion: the caller supplies the type for the format operand, where slEmitCode1
// takes it from the source.
qxeSTATUS slEmitConvCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                         const slsTARGET *target, const slsSOURCE *source, uint32_t dataType) {
    slsSOURCE format;
    std::memset(&format, 0, sizeof format);
    format.type = slvSOURCE_FORMAT;
    format.dataType = dataType;
    format.precision = qxSHADER_PRECISION_LOW;
    return slEmitCode2(compiler, lineNo, stringNo, slvOPCODE_CONV, target, source, &format);
}

qxeSTATUS slEmitNullTargetCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               uint32_t opcode, const slsSOURCE *source0,
                               const slsSOURCE *source1) {
    slsSOURCE p1;
    qxeSTATUS status;
    // Only a pair can conflict, so a lone source is passed on as it is. There is no target, so the
    // rules about constants and uniforms are the ones that apply.
    if (source0 && source1) {
        status = prepareAnotherSource(compiler, lineNo, stringNo, nullptr, source0, source1, &p1);
        if (status < 0)
            return status;
        // Redirects the parameter to the local copy, which lives until emitCode below has read it.
        source1 = &p1;
    }
    // Preparation has flushed already if it emitted a move. If it did not, the pending instruction
    // is written here, ahead of this one.
    status = flush(compiler);
    if (status < 0)
        return status;
    return emitCode(compiler, lineNo, stringNo, slConvOpcode(opcode), nullptr, source0, source1);
}

qxeSTATUS slEmitSetCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                        uint32_t condition, const slsTARGET *target, const slsSOURCE *source0,
                        const slsSOURCE *source1) {
    slsSOURCE p0, p1;
    // Both sources are prepared before the opcode is added, because a move is a complete
    // instruction and would otherwise separate the opcode from its operands.
    qxeSTATUS status = prepareSource(compiler, lineNo, stringNo, target, source0, &p0);
    if (status >= 0)
        status = prepareAnotherSource(compiler, lineNo, stringNo, target, &p0, source1, &p1);
    if (status < 0)
        return status;
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER, "%04u: opcode=\"qxSL_SET\" condition=\"%s\"",
                     qxSHADER_GetInstructionCount(compiler->binary), slGetConditionName(condition));
    status = emitOpcodeAndTarget(compiler, lineNo, stringNo, qxSL_SET, slConvCondition(condition),
                                 target);
    if (status >= 0)
        status = emitSource(compiler, lineNo, stringNo, &p0);
    if (status >= 0)
        status = emitSource(compiler, lineNo, stringNo, &p1);
    return status;
}

// Stores a comparison as 0 or 1 in the target. A compare writes a mask to a temporary, two
// conditional sets turn the mask into 0 and 1, and for float operands a final conversion brings
// the float pair to integer form.
qxeSTATUS slEmitCompareSetCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               uint32_t condition, const slsTARGET *target,
                               const slsSOURCE *source0, const slsSOURCE *source1) {
    const bool isFloat = qxGetComponentDataType(source0->dataType) == qxSHADER_FLOAT_X1;
    uint32_t type = isFloat ? (uint32_t)qxSHADER_FLOAT_X1 : (uint32_t)qxSHADER_INTEGER_X1;
    // The compare gets as many components as the target has, so three float comparisons use a
    // three-component float mask. Matrix and sampler targets leave the type scalar.
    if (!qxIsMatrixDataType(target->dataType) && !qxIsSamplerDataType(target->dataType))
        type = qxConvScalarToVectorDataType(type, qxGetDataTypeComponentCount(target->dataType));
    const uint32_t size = qxGetDataTypeSize(type);
    const slsTARGET t1 = tempTarget(slNewTempRegs(compiler, size), type, target->precision,
                                    (uint8_t)qxGetDefaultEnable(type));
    slsSOURCE p0, p1;
    // Sources are checked against the temporary t1, not the caller's target. The target may share
    // a register with a source, because it is first written after the compare has read both.
    qxeSTATUS status = prepareSource(compiler, lineNo, stringNo, &t1, source0, &p0);
    if (status >= 0)
        status = prepareAnotherSource(compiler, lineNo, stringNo, &t1, &p0, source1, &p1);
    if (status >= 0)
        status = emitOpcodeAndTarget(compiler, lineNo, stringNo, qxSL_CMP,
                                     slConvCondition(condition), &t1);
    if (status >= 0)
        status = emitSource(compiler, lineNo, stringNo, &p0);
    if (status >= 0)
        status = emitSource(compiler, lineNo, stringNo, &p1);
    if (status < 0)
        return status;
    /* The compare result (all ones or zero) becomes 0 or 1. */
    const slsSOURCE result =
        tempSource(t1.tempRegIndex, type, target->precision, (uint8_t)qxGetDefaultSwizzle(type));
    slsSOURCE one;
    std::memset(&one, 0, sizeof one);
    one.type = slvSOURCE_CONSTANT;
    one.precision = qxSHADER_PRECISION_MEDIUM;
    slsTARGET pairTarget = *target;
    if (isFloat) {
        one.dataType = qxSHADER_FLOAT_X1;
        // The bit pattern of 1.0 in IEEE single precision. Float operands build their 0 or 1 in a
        // second temporary, so the mask in t1 stays readable for the second set.
        one.u.constant = 0x3F800000u;
        pairTarget = t1;
        pairTarget.tempRegIndex = slNewTempRegs(compiler, size);
    } else {
        one.dataType = qxSHADER_BOOLEAN_X1;
        one.u.constant = 1;
    }
    // Where the mask is zero, the mask itself is stored, which gives 0; the second set stores one
    // where it is not zero. The conditions complement each other: for a mask with x all ones and y
    // zero, the first set writes y = 0 and the second x = 1.
    status = emitOpcodeAndTarget(compiler, lineNo, stringNo, qxSL_SET, qxSL_ZERO, &pairTarget);
    if (status >= 0)
        status = emitSource(compiler, lineNo, stringNo, &result);
    if (status >= 0)
        status = emitSource(compiler, lineNo, stringNo, &result);
    if (status >= 0)
        status =
            emitOpcodeAndTarget(compiler, lineNo, stringNo, qxSL_SET, qxSL_NOT_ZERO, &pairTarget);
    if (status >= 0)
        status = emitSource(compiler, lineNo, stringNo, &result);
    if (status >= 0)
        status = emitSource(compiler, lineNo, stringNo, &one);
    if (status < 0 || !isFloat)
        return status;
    // Integer comparisons are finished at this point. For floats the 0.0 or 1.0 pair is read back
    // with the mask's swizzle and converted into the caller's target.
    slsSOURCE pair = result;
    pair.regIndex = pairTarget.tempRegIndex;
    return emitCode(compiler, lineNo, stringNo, qxSL_F2I, target, &pair, nullptr);
}

qxeSTATUS slEmitSelectCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                           const slsTARGET *target, const slsSOURCE *cond,
                           const slsSOURCE *valueZero, const slsSOURCE *valueNotZero) {
    // The sets below are added directly to the shader, so an older pending instruction has to go
    // first.
    qxeSTATUS status = flush(compiler);
    if (status < 0)
        return status;
    slsSOURCE c, a, b;
    // The condition is read by both sets, but the first one already writes the target. A condition
    // living in the target register is therefore copied out, and the same check protects
    // valueNotZero, which is read only by the second set.
    status = prepareSource(compiler, lineNo, stringNo, target, cond, &c);
    if (status >= 0)
        status = prepareAnotherSource(compiler, lineNo, stringNo, target, &c, valueZero, &a);
    // Checked against the condition and not against the other value, since each set instruction
    // holds the condition and one value.
    if (status >= 0)
        status = prepareAnotherSource(compiler, lineNo, stringNo, target, &c, valueNotZero, &b);
    if (status >= 0)
        status = emitOpcodeAndTarget(compiler, lineNo, stringNo, qxSL_SET, qxSL_ZERO, target);
    if (status >= 0)
        status = emitSource(compiler, lineNo, stringNo, &c);
    if (status >= 0)
        status = emitSource(compiler, lineNo, stringNo, &a);
    if (status >= 0)
        status = emitOpcodeAndTarget(compiler, lineNo, stringNo, qxSL_SET, qxSL_NOT_ZERO, target);
    if (status >= 0)
        status = emitSource(compiler, lineNo, stringNo, &c);
    if (status >= 0)
        status = emitSource(compiler, lineNo, stringNo, &b);
    return status;
}

// Has no operands, so nothing needs preparing; emitBranch still flushes before adding the jump.
qxeSTATUS slEmitAlwaysBranchCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                 uint32_t opcode, uint32_t label) {
    return emitBranch(compiler, lineNo, stringNo, slConvOpcode(opcode), qxSL_ALWAYS, label, nullptr,
                      nullptr);
}

qxeSTATUS slEmitTestBranchCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               uint32_t opcode, uint32_t label, int32_t jumpWhenTrue,
                               const slsSOURCE *source) {
    slsSOURCE s0;
    // With no target, a uniform is moved to a temporary here. That also keeps it from sharing the
    // branch with the constant built below.
    qxeSTATUS status = prepareSource(compiler, lineNo, stringNo, nullptr, source, &s0);
    if (status < 0)
        return status;
    slsSOURCE no;
    std::memset(&no, 0, sizeof no);
    no.type = slvSOURCE_CONSTANT;
    no.dataType = qxSHADER_BOOLEAN_X1;
    no.precision = qxSHADER_PRECISION_MEDIUM;
    no.u.constant = 0;
    // The test is a comparison with false: jumping when true means "not equal to 0", jumping when
    // false means "equal to 0".
    return emitBranch(compiler, lineNo, stringNo, slConvOpcode(opcode),
                      jumpWhenTrue ? qxSL_NOT_EQUAL : qxSL_EQUAL, label, &s0, &no);
}

qxeSTATUS slEmitCompareBranchCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  uint32_t opcode, uint32_t condition, uint32_t label,
                                  const slsSOURCE *source0, const slsSOURCE *source1) {
    // The first source may remain a plain uniform here, unlike in the test branch; it is loaded
    // into a temporary only for the uniform block case, and images are exempt. The second source
    // is then prepared against the result.
    slsSOURCE s0 = *source0, s1;
    qxeSTATUS status;
    if (needsUniformBlockMove(compiler, source0) && !isImage(source0->dataType)) {
        status = makeNewSourceForUniformInUBO(compiler, lineNo, stringNo, source0, &s0);
        if (status < 0)
            return status;
    }
    status = prepareAnotherSource(compiler, lineNo, stringNo, nullptr, &s0, source1, &s1);
    if (status < 0)
        return status;
    return emitBranch(compiler, lineNo, stringNo, slConvOpcode(opcode), slConvCondition(condition),
                      label, &s0, &s1);
}

qxeSTATUS slEmitOpCodeResType(sloCOMPILER *compiler, uint32_t type) {
    // Values 1 and 2 pass through and anything else becomes 0, so a type of 3 is stored as 0.
    return qxSHADER_UpdateResOpType(compiler->binary, type == 1 ? 1 : type == 2 ? 2 : 0);
}

qxeSTATUS slSetLabel(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t label) {
    // The pending instruction precedes the label. Written after it, the instruction would also run
    // for every jump that lands there.
    qxeSTATUS status = flush(compiler);
    if (status < 0)
        return status;
    if (lineNo)
        sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                         "<LABEL line=\"%d\" string=\"%d\" no=\"%d\">", (int)lineNo, (int)stringNo,
                         (int)label);
    else
        sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER, "<LABEL no=\"%d\">", (int)label);
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER, "qxSHADER_AddLabel(Shader, %d);", (int)label);
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER, "</LABEL>");
    status = qxSHADER_AddLabel(compiler->binary, label);
    if (status < 0)
        return backEndFailure(compiler, lineNo, stringNo, status, "failed to add the label");
    return slvSTATUS_OK;
}

// Adds the function to the shader and returns it through out. Its code begins later, with
// slBeginFunction.
qxeSTATUS slNewFunction(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, const char *name,
                        qxFUNCTION **out) {
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER, "qxSHADER_AddFunction(Shader, \"%s\");",
                     name ? name : "");
    qxeSTATUS status = qxSHADER_AddFunction(compiler->binary, name, out);
    if (status < 0) {
        sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_INTERNAL_ERROR,
                           "failed to add the function: '%s'", name ? name : "");
        return status;
    }
    return slvSTATUS_OK;
}

qxeSTATUS slNewFunctionArgument(sloCOMPILER *compiler, qxFUNCTION *function, uint32_t variableIndex,
                                uint32_t dataType, uint32_t arrayLength, uint32_t firstRegister,
                                uint32_t qualifier, uint32_t precision, uint32_t flags) {
    static const char *const kQualifiers[] = {"qxvFUNCTION_INPUT", "qxvFUNCTION_OUTPUT",
                                              "qxvFUNCTION_INOUT"};
    /* Registers per element: the columns of a float or float16 matrix. */
    const uint32_t perElement =
        (dataType >= qxSHADER_FLOAT64_X1 && dataType <= qxSHADER_FLOAT64_4X3)
            ? 1
            : qxGetDataTypeSize(dataType);
    // One enable mask is computed from the data type and used for all registers of the argument.
    const uint32_t enable = qxGetDefaultEnable(dataType);
    uint32_t reg = firstRegister;
    // Adds one back-end argument per register, counting up without gaps. An array of two elements
    // with three registers each, starting at register 10, uses 10 to 15 and adds six arguments. An
    // array length of 0 adds none, so a non-array argument has to pass 1.
    for (uint32_t e = 0; e < arrayLength; ++e) {
        for (uint32_t r = 0; r < perElement; ++r, ++reg) {
            sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                             "qxFUNCTION_AddArgument(Function, %d, Variable, %d, qxSL_ENABLE_%s, "
                             "%s, %u);",
                             (int)variableIndex, (int)reg, kEnableNames[enable & 0xF],
                             qualifier < 3 ? kQualifiers[qualifier] : "invalid", precision);
            qxeSTATUS status = qxFUNCTION_AddArgument(function, variableIndex, reg, enable,
                                                      qualifier, precision, flags);
            if (status < 0)
                return backEndFailure(compiler, 0, 0, status,
                                      "failed to add the function argument");
        }
    }
    return slvSTATUS_OK;
}

qxeSTATUS slBeginFunction(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                          qxFUNCTION *function) {
    // Code still pending belongs to what came before the function, so it is written before the
    // back end switches over.
    qxeSTATUS status = flush(compiler);
    if (status < 0)
        return status;
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER, "qxSHADER_BeginFunction(Shader);");
    status = qxSHADER_BeginFunction(compiler->binary, function);
    if (status < 0)
        return backEndFailure(compiler, lineNo, stringNo, status, "failed to begin function");
    return slvSTATUS_OK;
}

qxeSTATUS slEndFunction(sloCOMPILER *compiler, qxFUNCTION *function) {
    // The last instruction of the body may still be pending and has to be inside the function when
    // it is closed.
    qxeSTATUS status = flush(compiler);
    if (status < 0)
        return status;
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER, "qxSHADER_EndFunction(Shader);");
    status = qxSHADER_EndFunction(compiler->binary, function);
    if (status < 0)
        return backEndFailure(compiler, 0, 0, status, "failed to end function");
    return slvSTATUS_OK;
}

qxeSTATUS slBeginMainFunction(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo) {
    (void)lineNo;
    (void)stringNo;
    // The main function has no begin call in the back end; flushing is all that separates it from
    // earlier code.
    return flush(compiler);
}

qxeSTATUS slEndMainFunction(sloCOMPILER *compiler) {
    return flush(compiler);
}

qxeSTATUS slGetFunctionLabel(sloCOMPILER *compiler, qxFUNCTION *function, uint32_t *label) {
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER, "qxFUNCTION_GetLabel(Function, Label);");
    qxeSTATUS status = qxFUNCTION_GetLabel(function, label);
    if (status < 0)
        return backEndFailure(compiler, 0, 0, status, "failed to get function label");
    return slvSTATUS_OK;
}

} // extern "C"

namespace {

// Modifier fields use -1 for "not given", and a null modifier block counts as having none given.
// Callers can read a field directly after a true result, since that also proves the pointer is not
// null.
bool isSet(const slsASM_OPERAND_MODIFIERS *m, int32_t slsASM_OPERAND_MODIFIERS::*field) {
    return m && m->*field != -1;
}

/* A source with its modifiers: a set precision replaces the source's; a set
 * format replaces the derived one for temporaries, attributes, constants
 * and format words (constants take formats 0 to 7 and 12 only). */
qxeSTATUS emitSourceWithModifiers(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  const slsSOURCE *source, const slsASM_OPERAND_MODIFIERS *m) {
    // Works on a copy so that the precision override does not alter the caller's operand.
    slsSOURCE s = *source;
    if (isSet(m, &slsASM_OPERAND_MODIFIERS::precision))
        s.precision = (uint32_t)m->precision;
    // Outputs cannot be assembler operands. The second test relies on the enum order to refuse
    // source types numbered after them.
    if (s.type == slvSOURCE_OUTPUT || s.type > slvSOURCE_OUTPUT)
        return slvSTATUS_COMPILE_ERROR;
    // Without a format override the normal path does the job. Uniforms take it as well, so a
    // format given for a uniform has no effect, while its precision has already been applied.
    if (!isSet(m, &slsASM_OPERAND_MODIFIERS::format) || s.type == slvSOURCE_UNIFORM)
        return emitSource(compiler, lineNo, stringNo, &s);
    const uint32_t format = (uint32_t)m->format;
    qxSHADER *object = compiler->binary;
    const bool indexed = s.indexMode != qxSL_NOT_INDEXED;
    qxeSTATUS status;
    switch (s.type) {
    case slvSOURCE_CONSTANT:
        if (format > qxSL_UINT16 && format != qxSL_FLOAT16)
            return slvSTATUS_COMPILE_ERROR;
        status = qxSHADER_AddSourceConstantFormattedWithPrecision(object, &s.u.constant, format,
                                                                  s.precision);
        break;
    case slvSOURCE_FORMAT: {
        // The word written is still the code derived from the data type; the modifier changes only
        // the format that word is stored in.
        const uint32_t word = slConvDataTypeToFormat(compiler, s.dataType);
        status = qxSHADER_AddSourceConstantFormatted(object, &word, format);
        break;
    }
    case slvSOURCE_ATTRIBUTE:
        status = qxSHADER_AddSourceAttributeIndexedFormattedWithPrecision(
            object, slAttributeOfRef(compiler, s.u.attribute), s.swizzle, s.regIndex,
            indexed ? s.indexMode : 0, indexed ? (uint16_t)s.indexRegIndex : 0, format,
            s.precision);
        break;
    default:
        status = qxSHADER_AddSourceIndexedWithPrecision(
            object, qxSL_SOURCE_TEMP, s.regIndex, s.swizzle, indexed ? s.indexMode : 0,
            indexed ? (uint16_t)s.indexRegIndex : 0, format, s.precision);
        break;
    }
    if (status < 0)
        return backEndFailure(compiler, lineNo, stringNo, status, "failed to add the source");
    return slvSTATUS_OK;
}

} // namespace

extern "C" {

// Writes one inline assembler instruction with a back-end opcode, exactly as requested: it is not
// queued for merging, expanded or given prepared sources. The order is fixed as opcode and target,
// then rounding, saturation and the sources.
qxeSTATUS
slEmitBuiltinAsmCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                     const slsASM_OPCODE_MODIFIERS *opcodeModifiers, const slsTARGET *target,
                     const slsASM_OPERAND_MODIFIERS *targetModifiers, const slsSOURCE *source0,
                     const slsASM_OPERAND_MODIFIERS *source0Modifiers, const slsSOURCE *source1,
                     const slsASM_OPERAND_MODIFIERS *source1Modifiers) {
    if ((target && qxIsMatrixDataType(target->dataType)) ||
        (source0 && qxIsMatrixDataType(source0->dataType)) ||
        (source1 && qxIsMatrixDataType(source1->dataType)))
        return slvSTATUS_COMPILE_ERROR;
    qxeSTATUS status = flush(compiler);
    if (status < 0)
        return status;
    // No modifier block, or a condition of -1, makes the instruction unconditional.
    const uint32_t condition = opcodeModifiers && opcodeModifiers->condition != -1
                                   ? (uint32_t)opcodeModifiers->condition
                                   : (uint32_t)qxSL_ALWAYS;
    // Also decides the format when there is no target, so it is worked out before the two paths
    // split.
    const bool formatSet = isSet(targetModifiers, &slsASM_OPERAND_MODIFIERS::format);
    if (target) {
        slsTARGET t = *target;
        if (formatSet)
            t.format = targetModifiers->format;
        if (isSet(targetModifiers, &slsASM_OPERAND_MODIFIERS::precision))
            t.precision = (uint32_t)targetModifiers->precision;
        status = emitOpcodeAndTarget(compiler, lineNo, stringNo, opcode, condition, &t);
    } else {
        // An instruction without a target can still carry a format through the target modifiers;
        // float is the default.
        status =
            qxSHADER_AddOpcode(compiler->binary, opcode, 0, 0,
                               formatSet ? (uint32_t)targetModifiers->format : (uint32_t)qxSL_FLOAT,
                               0, location(lineNo, stringNo));
        if (status < 0)
            status = backEndFailure(compiler, lineNo, stringNo, status, "failed to add the opcode");
    }
    if (status < 0)
        return status;
    // Rounding and saturation carry no instruction reference and apply to the opcode just added,
    // so they are set before anything else is appended.
    if (opcodeModifiers && opcodeModifiers->rounding != -1 &&
        (status = qxSHADER_AddRoundingMode(compiler->binary, (uint32_t)opcodeModifiers->rounding)) <
            0)
        return status;
    if (opcodeModifiers && opcodeModifiers->saturation != -1 &&
        (status = qxSHADER_AddSaturation(compiler->binary, (uint32_t)opcodeModifiers->saturation)) <
            0)
        return status;
    if (source0 && (status = emitSourceWithModifiers(compiler, lineNo, stringNo, source0,
                                                     source0Modifiers)) < 0)
        return status;
    // For a conversion the second operand is the format word itself. It is taken raw from
    // u.constant and written as an unsigned immediate, without looking at its type or its
    // modifiers.
    if (opcode == qxSL_CONV) {
        if (!source1)
            return slvSTATUS_COMPILE_ERROR;
        const uint32_t word = source1->u.constant;
        status = qxSHADER_AddSourceConstantFormatted(compiler->binary, &word, qxSL_UINT32);
        // Any non-negative back-end status is reduced to plain OK.
        return status < 0 ? status : slvSTATUS_OK;
    }
    if (source1)
        return emitSourceWithModifiers(compiler, lineNo, stringNo, source1, source1Modifiers);
    return slvSTATUS_OK;
}

} // extern "C"
