/* Built-in calls through their generate callbacks, the marks of intrinsic
 * and external real calls, and inline-assembly statements. */
#include "qx_glsl_builtin_calls.h"

#include <cstring>
#include <string>
#include <vector>

#include "qx_glsl_builtins.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_emitter.h"
#include "qx_glsl_gen_types.h"
#include "qx_glsl_generator.h"
#include "qx_glsl_language.h"
#include "qx_glsl_name_regs.h"
#include "qx_glsl_operand.h"
#include "qx_glsl_side_uniforms.h"

namespace {

using Params = slsGEN_CODE_PARAMETERS;

/* Intrinsic kind of the imageSize rows of the built-in tables. */
constexpr uint32_t kIntrinsicImageSize = 78;

/* The generated values of a list of operand nodes, one record each; the
 * records are released together. */
struct OperandRecords {
    sloCOMPILER *compiler;
    // Sized once by Generate before the first operand is visited and not resized later, so
    // references into it stay valid while operands generate and while a callback reads the array
    // through data().
    std::vector<Params> records;

    explicit OperandRecords(sloCOMPILER *c) : compiler(c) {}
    // Runs on every return path of the callers, also after a failed Generate, so nothing read
    // through Value() may be used once the object is gone. Pass the object on by reference, as
    // emitAsm takes it, because a copy would finalize the same records twice.
    ~OperandRecords() {
        for (Params &p : records)
            slsGEN_CODE_PARAMETERS_Finalize(compiler, &p);
    }

    /* Every operand of set wanting its value (and the first one also as a
     * target when firstAsTarget is set); each record also lists the
     * operand's back-end data type. */
    int32_t Generate(slsIR_VISITOR *v, sloIR_SET *set, bool firstAsTarget = false) {
        // A missing operand list counts as an empty one: success, with records left empty.
        if (!set)
            return slvSTATUS_OK;
        size_t count = 0;
        // Counting first lets the vector reach its final size before references to its elements
        // are taken.
        slmLIST_FOR_EACH(&set->members, node) {
            ++count;
        }
        records.resize(count);
        // Every record is zeroed before any operand runs. If the second of three operands fails,
        // the destructor then finds null pointers and zero counts in the third, not garbage.
        for (Params &p : records)
            std::memset(&p, 0, sizeof p);
        size_t i = 0;
        slmLIST_FOR_EACH(&set->members, node) {
            Params &p = records[i];
            p.needROperand = 1;
            // With firstAsTarget and three operands, the first record asks for both value and
            // target and the other two for a value only. The destination's value is needed as
            // well, since sloIR_TLM_ASM_GenCode checks its type and qualifier through Value(0).
            p.needLOperand = firstAsTarget && i == 0;
            ++i;
            // The list links operands through their own leading node, so the link's address is
            // also the object's address.
            sloIR_BASE *operand = reinterpret_cast<sloIR_BASE *>(node);
            int32_t status = sloIR_OBJECT_Accept(compiler, operand, v, &p);
            if (status < 0)
                return status;
            // An operand that succeeds without yielding a value, such as a void call, stops here.
            // Value() depends on this, as it reads element 0 without a check.
            if (!p.rOperands || p.operandCount == 0)
                return slvSTATUS_COMPILE_ERROR;
            void *types = nullptr;
            if ((status = sloCOMPILER_Allocate(compiler, sizeof(uint32_t), &types)) < 0)
                return status;
            p.dataTypes = static_cast<uint32_t *>(types);
            // One word is enough because only the first value of each operand is described.
            p.dataTypes[0] = static_cast<const slsROPERAND *>(p.rOperands)[0].dataType;
        }
        return slvSTATUS_OK;
    }

    // Valid only after Generate has succeeded and for i below records.size(); neither is checked
    // here.
    const slsROPERAND &Value(size_t i) const {
        return static_cast<const slsROPERAND *>(records[i].rOperands)[0];
    }
};

// A missing type counts as void, so callers can go on to read the type's fields once this returns
// false.
bool isVoid(const slsDATA_TYPE *type) {
    return !type || type->elementType == slvTYPE_VOID;
}

// Hands a finished value to the parent node by storing a heap copy of rop in the parent's record,
// so rop may be a local of the caller. Does nothing when there is no record or the record does not
// ask for a value.
int32_t setROperand(sloCOMPILER *compiler, Params *p, const slsROPERAND &rop) {
    if (!p || !p->needROperand)
        return slvSTATUS_OK;
    void *block = nullptr;
    int32_t status = sloCOMPILER_Allocate(compiler, sizeof rop, &block);
    if (status < 0)
        return status;
    std::memcpy(block, &rop, sizeof rop);
    // The old array is released only after the new block was allocated, so a failed allocation
    // leaves the record as it was.
    sloCOMPILER_Free(compiler, p->rOperands);
    p->rOperands = block;
    p->operandCount = 1;
    return slvSTATUS_OK;
}

/* An unset operand modifier word is all ones. */
int32_t modifierValue(const slsASM_MODIFIERS *m, uint32_t slot) {
    // Both a missing modifier list and an unset word give -1, the value the code here uses for
    // "not given".
    return m && m->modifiers[slot].value != 0xFFFFFFFFu ? (int32_t)m->modifiers[slot].value : -1;
}

slsASM_OPERAND_MODIFIERS operandModifiers(const sloIR_BASE *operand) {
    const slsASM_MODIFIERS *m = static_cast<const slsASM_MODIFIERS *>(
        reinterpret_cast<const sloIR_EXPR *>(operand)->asmModifiers);
    return slsASM_OPERAND_MODIFIERS{modifierValue(m, 0), modifierValue(m, 1)};
}

// Same convention as modifierValue, for the words of the opcode itself: all ones becomes -1, any
// other word is passed through.
int32_t opcodeWord(const slsASM_OPCODE &op, uint32_t word) {
    return op.words[word] == 0xFFFFFFFFu ? -1 : (int32_t)op.words[word];
}

/* Storage qualifiers an inline-assembly destination may not have: const,
 * uniform, const in, instance id and vertex id. */
bool readOnly(uint32_t qualifier) {
    return qualifier == slvSTORAGE_CONST || qualifier == slvSTORAGE_UNIFORM ||
           qualifier == slvSTORAGE_UNIFORM_BLOCK_MEMBER || qualifier == slvSTORAGE_CONST_IN ||
           qualifier == 14 || qualifier == 15;
}

/* The back end's texture-modifier opcodes, which must directly precede the
 * texture load they modify. */
bool isTextureModifier(uint32_t opcode) {
    switch (opcode) {
    case qxSL_TEXBIAS:
    case qxSL_TEXGRAD:
    case qxSL_TEXLOD:
    case qxSL_TEXGATHER:
    case qxSL_TEXFETCH_MS:
    case qxSL_TEXU:
    case qxSL_TEXU_LOD:
        return true;
    default:
        return false;
    }
}

/* The statement's instruction; *usedTemp tells whether the destination
 * went to a temporary that the caller copies back. */
int32_t emitAsm(sloCOMPILER *compiler, sloIR_TLM_ASM *node, const OperandRecords &operands,
                const slsIOPERAND *temp, const slsLOPERAND *destination) {
    // Needs at most three operands, which sloIR_TLM_ASM_GenCode checks beforehand. A non-null temp
    // is written in place of destination; the caller does the copy back.
    const uint32_t line = node->base.lineNo, string = node->base.stringNo;
    const uint32_t opcode = node->asmOpcode.words[slvASM_OPCODE];
    slsASM_OPCODE_MODIFIERS opMods = {opcodeWord(node->asmOpcode, slvASM_ROUNDING_MODE),
                                      opcodeWord(node->asmOpcode, slvASM_SATURATION),
                                      opcodeWord(node->asmOpcode, slvASM_CONDITION)};
    const size_t count = operands.records.size();
    // Without operands neither temp nor destination is looked at, which matters because the caller
    // has not filled destination in that case. It also keeps a null operand list from being walked
    // below.
    if (count == 0)
        return slEmitBuiltinAsmCode(compiler, line, string, opcode, &opMods, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr);
    std::vector<sloIR_BASE *> nodes;
    // The same list in the same order as in Generate, so nodes[i] carries the modifiers that
    // belong to operands.Value(i).
    slmLIST_FOR_EACH(&node->operands->members, link) {
        nodes.push_back(reinterpret_cast<sloIR_BASE *>(link));
    }
    slsLOPERAND l;
    if (temp)
        slsLOPERAND_InitializeUsingIOperand(&l, temp);
    else
        l = *destination;
    slsTARGET target;
    int32_t status = _ConvLOperandToTarget(&l, &target, nullptr);
    if (status < 0)
        return status;
    // A format written on the destination operand wins; only when it is -1 does the format word of
    // the opcode apply.
    slsASM_OPERAND_MODIFIERS targetMods = operandModifiers(nodes[0]);
    if (targetMods.format == -1)
        targetMods.format = opcodeWord(node->asmOpcode, slvASM_FORMAT);
    slsSOURCE sources[2];
    slsASM_OPERAND_MODIFIERS sourceMods[2];
    // Operand 0 is the destination, so sources are shifted by one: with three operands, i = 1
    // fills sources[0] and i = 2 fills sources[1]. A fourth operand would run past the two-element
    // arrays.
    for (size_t i = 1; i < count; ++i) {
        std::memset(&sources[i - 1], 0, sizeof sources[i - 1]);
        if ((status = _ConvNormalROperandToSource(compiler, line, string, &operands.Value(i),
                                                  &sources[i - 1])) < 0)
            return status;
        sourceMods[i - 1] = operandModifiers(nodes[i]);
    }
    // Absent sources are passed as null: a count of 1 gives none, 2 gives the first, 3 gives both.
    return slEmitBuiltinAsmCode(
        compiler, line, string, opcode, &opMods, &target, &targetMods,
        count > 1 ? &sources[0] : nullptr, count > 1 ? &sourceMods[0] : nullptr,
        count > 2 ? &sources[1] : nullptr, count > 2 ? &sourceMods[1] : nullptr);
}

} // namespace

extern "C" {

// Returns 1 for a built-in that is not an intrinsic, or is one also flagged
// slvFUNC_FLAG_INTRINSIC_AS_NORMAL. User functions, other intrinsics and a null name give 0.
int32_t slIsGeneratedBuiltInCall(const slsNAME *function) {
    if (!function || !function->isBuiltIn)
        return 0;
    const uint16_t flags = function->u.funcInfo.funcFlags;
    return !(flags & slvFUNC_FLAG_INTRINSIC) || (flags & slvFUNC_FLAG_INTRINSIC_AS_NORMAL);
}

// Returns 1 if the call is left to the link and records that in the function's flags. The mark is
// sticky: later calls return at the first test without looking at the language version or
// slvFUNC_FLAG_DEFINED again, so the defined flag must be settled before the first call.
int32_t slMarkExternalCall(sloCOMPILER *compiler, slsNAME *function) {
    uint16_t &flags = function->u.funcInfo.funcFlags;
    if (flags & slvFUNC_FLAG_EXTERNAL)
        return 1;
    /* Desktop GLSL and ESSL 1.00 leave a function that is declared but not
     * defined in this shader to the link. */
    if (!(sloCOMPILER_IsOGLVersion(compiler) || sloCOMPILER_IsES20Version(compiler)) ||
        (flags & (slvFUNC_FLAG_INTRINSIC | slvFUNC_FLAG_DEFINED)))
        return 0;
    flags = (uint16_t)(flags | slvFUNC_FLAG_EXTERNAL);
    return 1;
}

// The returned string belongs to the name entry. An intrinsic without a library name falls back to
// its symbol.
const char *slCalleeName(const slsNAME *function) {
    const slsNAME_FUNCTION_INFO &info = function->u.funcInfo;
    if (function->isBuiltIn && (info.funcFlags & slvFUNC_FLAG_INTRINSIC) && info.libraryName)
        return info.libraryName;
    return function->symbol;
}

// Reads the external mark that slMarkExternalCall sets, so that function has to run first for an
// external call to be noted. The shader-wide flags are set even when the function has no back-end
// object yet.
void slNoteCallKind(sloCOMPILER *compiler, const slsNAME *function) {
    const slsNAME_FUNCTION_INFO &info = function->u.funcInfo;
    qxFUNCTION *object = static_cast<qxFUNCTION *>(info.funcObject);
    // Cleared first, so a function that is not an intrinsic ends with kind 0.
    if (object)
        object->intrinsicKind = 0;
    // The intrinsic test comes first, so a function with both flags is noted as an intrinsic only.
    if (function->isBuiltIn && (info.funcFlags & slvFUNC_FLAG_INTRINSIC)) {
        compiler->binary->flags |= slvSHADER_FLAG_CALLS_INTRINSIC;
        if (object)
            object->intrinsicKind = info.intrinsicKind;
    } else if (info.funcFlags & slvFUNC_FLAG_EXTERNAL) {
        compiler->binary->flags |= slvSHADER_FLAG_CALLS_EXTERNAL;
        if (object)
            object->flags |= qxFUNCTION_FLAG_EXTERNAL;
    }
}

int32_t sloIR_POLYNARY_EXPR_GenBuiltInCode(sloCOMPILER *compiler, slsIR_VISITOR *visitor,
                                           sloIR_POLYNARY_EXPR *call, Params *parameters) {
    // Forces the value to be wanted, so setROperand at the end stores it whatever the caller asked
    // for.
    if (parameters)
        parameters->needROperand = 1;
    if (call->funcName && !call->funcName->u.funcInfo.genCodeFunc) {
        /* Every built-in row has a generator by design; one without is a
         * family whose code generation is not part of this library yet. */
        const std::string construct = std::string("built-in function '") +
                                      (call->funcName->symbol ? call->funcName->symbol : "") + "'";
        return slGenNotBuilt(compiler, call->exprBase.base.lineNo, call->exprBase.base.stringNo,
                             construct.c_str());
    }
    OperandRecords operands(compiler);
    // Operands are generated before the result register is requested, and their code precedes that
    // of the callback.
    int32_t status = operands.Generate(visitor, call->operands);
    if (status < 0)
        return status;
    const slsDATA_TYPE *type = call->exprBase.dataType;
    const bool hasValue = !isVoid(type);
    slsIOPERAND result;
    std::memset(&result, 0, sizeof result);
    // A type with precision 0 has none set, and 4 is used in its place. A void call gets no
    // register, and the callback receives a null result.
    if (hasValue)
        slsIOPERAND_New(compiler, &result, slsDATA_TYPE_ConvElementDataType(type),
                        type->precision ? type->precision : 4u);
    status = slGenBuiltInFunctionCode(
        compiler, compiler->codeGenerator, call, (uint32_t)operands.records.size(),
        operands.records.empty() ? nullptr : operands.records.data(), hasValue ? &result : nullptr);
    // Whatever status the callback returned, the caller sees slvSTATUS_COMPILE_ERROR after the
    // report.
    if (status < 0) {
        sloCOMPILER_Report(compiler, call->exprBase.base.lineNo, call->exprBase.base.stringNo,
                           slvREPORT_ERROR, "invalid builtin function '%s'",
                           call->funcName ? call->funcName->symbol : "");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (!hasValue)
        return slvSTATUS_OK;
    /* The callback may have raised the result's precision. */
    slsROPERAND value;
    // Built from result only after the callback has run, because an operand made earlier would
    // keep the old precision.
    slsROPERAND_InitializeUsingIOperand(&value, &result);
    return setROperand(compiler, parameters, value);
}

// Returns the image variable when the call is an imageSize intrinsic whose first operand is
// directly a non-array uniform variable, otherwise null. A non-null result is what
// slGenImageSizeFromUniform takes as image.
slsNAME *slImageSizeCallUniform(const sloIR_POLYNARY_EXPR *call) {
    const slsNAME *function = call ? call->funcName : nullptr;
    if (!function || !function->isBuiltIn ||
        !(function->u.funcInfo.funcFlags & slvFUNC_FLAG_INTRINSIC) ||
        function->u.funcInfo.intrinsicKind != kIntrinsicImageSize || !call->operands)
        return nullptr;
    slsLIST_NODE *first = call->operands->members.next;
    // The list is circular, so a first link equal to the head means there are no operands.
    if (first == &call->operands->members)
        return nullptr;
    sloIR_BASE *operand = reinterpret_cast<sloIR_BASE *>(first);
    // Only a plain variable node qualifies; an indexed or computed operand has no single name to
    // attach a size uniform to.
    if (sloIR_OBJECT_GetType(operand) != slvIR_VARIABLE)
        return nullptr;
    slsNAME *image = reinterpret_cast<sloIR_VARIABLE *>(operand)->name;
    if (!image || image->type != slvNAME_VARIABLE || !image->dataType ||
        image->dataType->qualifier != slvSTORAGE_UNIFORM || image->dataType->arrayLength != 0)
        return nullptr;
    return image;
}

// Answers the size query by reading a uniform linked to the image instead of generating the call.
// The size is copied into a fresh temporary, which becomes the value of the call.
int32_t slGenImageSizeFromUniform(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call, slsNAME *image,
                                  Params *parameters) {
    if (!compiler || !call || !image)
        return -1;
    const slsDATA_TYPE *type = call->exprBase.dataType;
    if (isVoid(type))
        return slvSTATUS_COMPILE_ERROR;
    const uint32_t sizeType = slsDATA_TYPE_ConvElementDataType(type);
    /* the image's own uniform first: the size uniform links to it */
    int32_t status = slsNAME_AllocLogicalRegs(compiler, compiler->codeGenerator, image);
    // The size uniform is created on the first query and kept in levelBaseSize, so a second query
    // of the same image reuses it.
    if (status >= 0 && !image->u.variableInfo.levelBaseSize)
        status = slAllocImageSizeUniform(compiler, image, sizeType);
    if (status < 0)
        return status;
    if (parameters)
        parameters->needROperand = 1;
    slsROPERAND size;
    // Zeroing leaves the index fields unset, so the operand reads the uniform without any array or
    // component index.
    std::memset(&size, 0, sizeof size);
    size.dataType = sizeType;
    size.isReg = 1;
    size.u.reg.dataType = sizeType;
    size.u.reg.precision = slvPRECISION_MEDIUM;
    size.u.reg.qualifier = slvSTORAGE_UNIFORM;
    size.u.reg.ownerRef = image->u.variableInfo.levelBaseSize;
    size.u.reg.componentSelection = slGetDefaultComponentSelection(sizeType);
    slsIOPERAND result;
    std::memset(&result, 0, sizeof result);
    slsIOPERAND_New(compiler, &result, sizeType, type->precision ? type->precision : 4u);
    slsLOPERAND target;
    slsLOPERAND_InitializeUsingIOperand(&target, &result);
    // The copy gives the call its own register with the call's precision, while the uniform is
    // read at medium precision.
    status = slGenAssignCode(compiler, call->exprBase.base.lineNo, call->exprBase.base.stringNo,
                             &target, &size);
    if (status < 0)
        return status;
    slsROPERAND value;
    slsROPERAND_InitializeUsingIOperand(&value, &result);
    return setROperand(compiler, parameters, value);
}

/* Inline assembly: the first operand is the destination, a writable
 * register (a component selection writes a temporary that is copied back);
 * the next two are the sources. No operand may be a matrix. */
int32_t sloIR_TLM_ASM_GenCode(sloCOMPILER *compiler, slsIR_VISITOR *visitor, sloIR_TLM_ASM *node,
                              void *) {
    const uint32_t line = node->base.lineNo, string = node->base.stringNo;
    OperandRecords operands(compiler);
    // The first operand is generated both as value and as target. A null operand list succeeds and
    // leaves count at 0.
    int32_t status = operands.Generate(visitor, node->operands, true);
    if (status < 0)
        return status;
    const size_t count = operands.records.size();
    // The destination is tested along with the sources. This exit and the one for an unusable
    // destination return -1 without a report from here.
    for (size_t i = 0; i < count; ++i)
        if (qxIsMatrixDataType(operands.Value(i).dataType))
            return -1;
    const char *name = GetOpcodeName(node->asmOpcode.words[slvASM_OPCODE]);
    // One destination and two sources are the most emitAsm has room for, so this test must stay
    // ahead of that call.
    if (count > 3) {
        sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR, "invalid builtin asm '%s'",
                           name);
        return slvSTATUS_COMPILE_ERROR;
    }
    slsIOPERAND temp;
    slsLOPERAND destination;
    bool useTemp = false;
    if (count > 0) {
        const slsROPERAND &d = operands.Value(0);
        // Value(0) describes the register and its qualifier, but the write goes through lOperands,
        // so both must be present.
        if (!d.isReg || readOnly(d.u.reg.qualifier) || !operands.records[0].lOperands)
            return -1;
        destination = static_cast<const slsLOPERAND *>(operands.records[0].lOperands)[0];
        // Here the instruction writes a whole temporary and a separate assignment then moves it to
        // the selected destination.
        if (d.isSwizzledConstant) {
            // The copy back would land between the modifier and the texture load it must directly
            // precede. This is only a warning, and generation continues.
            if (isTextureModifier(node->asmOpcode.words[slvASM_OPCODE]))
                sloCOMPILER_Report(compiler, line, string, slvREPORT_WARN,
                                   "A texld modifier instruction must be the previous "
                                   "instruction of a texld instruction.");
            slsIOPERAND_New(compiler, &temp, d.dataType, d.u.reg.precision);
            useTemp = true;
        }
    }
    status = emitAsm(compiler, node, operands, useTemp ? &temp : nullptr, &destination);
    // The copy back is emitted only after the instruction itself succeeded, since temp holds no
    // result otherwise.
    if (status >= 0 && useTemp) {
        slsROPERAND value;
        slsROPERAND_InitializeUsingIOperand(&value, &temp);
        status = slGenAssignCode(compiler, line, string, &destination, &value);
    }
    // Covers a failure of the instruction as well as of the copy back.
    if (status < 0) {
        sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR, "invalid builtin asm '%s'",
                           name);
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

} // extern "C"
