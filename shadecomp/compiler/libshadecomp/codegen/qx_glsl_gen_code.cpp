/* Generation callbacks: each lowers one IR node through the operand
 * functions and the emitter. Results travel in the parameter record: one
 * r-operand and/or one l-operand, in pool blocks the caller frees. */
#include "qx_glsl_gen_code.h"

#include <cstring>

#include "qx_glsl_codegen_records.h"
#include "qx_glsl_generator.h"
#include "qx_glsl_operand.h"
#include "qx_glsl_symbols.h"

namespace {

using Params = slsGEN_CODE_PARAMETERS;

/* Layout word bit: the declaration gave a location. */
constexpr int32_t kLayoutLocationGiven = 0x100000;

void release(sloCOMPILER *compiler, Params *p) {
    slsGEN_CODE_PARAMETERS_Finalize(compiler, p);
}

/* A child visit with a fresh record; the caller releases it. */
int32_t genChild(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BASE *node, uint32_t l, uint32_t r,
                 Params *p) {
    std::memset(p, 0, sizeof *p);
    p->needLOperand = l;
    p->needROperand = r;
    if (!node)
        return slvSTATUS_OK;
    return sloIR_OBJECT_Accept(compiler, node, v, p);
}

/* A child visit whose results are not used. */
int32_t genStatement(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BASE *node) {
    Params p;
    int32_t status = genChild(compiler, v, node, 0, 0, &p);
    release(compiler, &p);
    return status;
}

/* Stores a copy of an operand in a pool block of the record when the
 * record asks for that kind of operand. */
template <typename Operand>
int32_t setOperand(sloCOMPILER *compiler, Params *p, uint32_t wanted, void **slot,
                   const Operand *operand) {
    if (!wanted)
        return slvSTATUS_OK;
    void *block = nullptr;
    int32_t status = sloCOMPILER_Allocate(compiler, sizeof(Operand), &block);
    if (status < 0)
        return status;
    std::memcpy(block, operand, sizeof *operand);
    sloCOMPILER_Free(compiler, *slot);
    *slot = block;
    p->operandCount = 1;
    return slvSTATUS_OK;
}

int32_t setROperand(sloCOMPILER *compiler, Params *p, const slsROPERAND *rop) {
    return p ? setOperand(compiler, p, p->needROperand, &p->rOperands, rop) : slvSTATUS_OK;
}

int32_t setLOperand(sloCOMPILER *compiler, Params *p, const slsLOPERAND *lop) {
    return p ? setOperand(compiler, p, p->needLOperand, &p->lOperands, lop) : slvSTATUS_OK;
}

const slsROPERAND *rOperandOf(const Params &p) {
    return static_cast<const slsROPERAND *>(p.rOperands);
}

const slsLOPERAND *lOperandOf(const Params &p) {
    return static_cast<const slsLOPERAND *>(p.lOperands);
}

bool scalarOrVector(const slsDATA_TYPE *t) {
    return t && t->arrayLength == 0 && t->matrixSize == 0 && slIsNumericElementType(t->elementType);
}

uint32_t backEndType(const slsDATA_TYPE *t) {
    return slsDATA_TYPE_ConvElementDataType(t);
}

/* The name's register operand (its first logical register): the registers
 * are made on first use. Only scalars and vectors are read and written as
 * operands. */
int32_t nameRegister(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, slsNAME *name,
                     slsOPERAND_REG *out) {
    const slsDATA_TYPE *type = name->dataType;
    if (!scalarOrVector(type))
        return slGenNotBuilt(compiler, lineNo, stringNo, "variable of this type");
    int32_t status = _AllocLogicalRegOrArray(compiler, lineNo, stringNo, name);
    if (status < 0)
        return status;
    const slsLOGICAL_REG *reg = static_cast<const slsLOGICAL_REG *>(name->logicalRegs);
    std::memset(out, 0, sizeof *out);
    out->dataType = reg->dataType;
    out->precision = type->precision;
    out->qualifier = (uint8_t)reg->qualifier;
    out->owner = reg->owner;
    out->regIndex = reg->regIndex;
    out->componentSelection = slGetDefaultComponentSelection(reg->dataType);
    return slvSTATUS_OK;
}

} // namespace

extern "C" int32_t _AllocLogicalRegOrArray(sloCOMPILER *compiler, uint32_t lineNo,
                                           uint32_t stringNo, slsNAME *name) {
    if (name->logicalRegCount != 0)
        return slvSTATUS_OK;
    const slsDATA_TYPE *type = name->dataType;
    /* Samplers and images are uniforms: they take the uniform row below. */
    if (!type || type->elementType == slvTYPE_STRUCT ||
        (!slIsNumericElementType(type->elementType) && type->qualifier != slvSTORAGE_UNIFORM))
        return slGenNotBuilt(compiler, lineNo, stringNo, "variable of this type");
    const uint32_t dataType = backEndType(type);
    const uint32_t precision = type->precision;
    const bool isArray = type->arrayLength != 0;
    const uint32_t n = (uint32_t)slsDATA_TYPE_GetLogicalCountForAnArray(type);
    const uint32_t size = qxGetDataTypeSize(dataType);
    const int32_t location = (type->layout.ids & kLayoutLocationGiven) ? type->layout.location : -1;
    const uint32_t invariant = (type->qualifierFlags & slmQUALIFIER_FLAG_INVARIANT) != 0;
    const uint32_t precise = (type->qualifierFlags & slmQUALIFIER_FLAG_PRECISE) != 0;
    void *owner = nullptr;
    /* First temporary of the name; element i starts i x size registers on.
     * Attributes and uniforms have none: element i is i x size inside. */
    uint32_t first = 0;
    bool temporaries = false;
    int32_t status;
    switch (type->qualifier) {
    case slvSTORAGE_ATTRIBUTE:
    case slvSTORAGE_VARYING_IN: {
        qxATTRIBUTE *attribute = nullptr;
        status =
            slNewAttributeWithLocation(compiler, lineNo, stringNo, name->symbol, dataType,
                                       precision, n, isArray ? (uint32_t)type->arrayLengthCount : 0,
                                       0, 0, location, -1, invariant, precise, &attribute);
        owner = attribute;
        break;
    }
    case slvSTORAGE_UNIFORM: {
        qxUNIFORM *uniform = nullptr;
        status = slNewUniformArray(compiler, lineNo, stringNo, name->symbol, dataType, precision,
                                   location, type->layout.binding, isArray, n, &uniform);
        owner = uniform;
        break;
    }
    case slvSTORAGE_VARYING_OUT:
    case slvSTORAGE_FRAGMENT_OUT: {
        /* A user output without a location takes the next automatic one,
         * when the program uses automatic output locations; an array takes
         * one location per element. */
        int32_t outputLocation = location;
        sloCODE_GENERATOR *g = compiler->codeGenerator;
        if (outputLocation == -1 && !name->isBuiltIn && g && g->nextOutputLocation != -1) {
            outputLocation = g->nextOutputLocation;
            g->nextOutputLocation += (int32_t)n;
        }
        qxOUTPUT *output = nullptr;
        first = slNewTempRegs(compiler, n * size);
        temporaries = true;
        status = slNewOutputWithLocation(compiler, lineNo, stringNo, name->symbol, dataType,
                                         precision, isArray ? 1 : 0, n, first, outputLocation, -1,
                                         invariant, precise, 0, 0, &output);
        owner = output;
        break;
    }
    case slvSTORAGE_NONE: {
        int16_t index = 0;
        first = slNewTempRegs(compiler, n * size);
        temporaries = true;
        status = slNewVariable(compiler, lineNo, stringNo, name->symbol, first, dataType, 0, 0, n,
                               &index);
        break;
    }
    default:
        return slGenNotBuilt(compiler, lineNo, stringNo, "variable of this storage qualifier");
    }
    if (status < 0)
        return status;
    void *block = nullptr;
    if ((status = sloCOMPILER_Allocate(compiler, n * sizeof(slsLOGICAL_REG), &block)) < 0)
        return status;
    slsLOGICAL_REG *regs = static_cast<slsLOGICAL_REG *>(block);
    for (uint32_t i = 0; i < n; ++i) {
        slsLOGICAL_REG &reg = regs[i];
        std::memset(&reg, 0, sizeof reg);
        reg.dataType = dataType;
        reg.qualifier = type->qualifier;
        reg.owner = owner;
        reg.regIndex = (uint16_t)(temporaries ? first + i * size : i * size);
        reg.componentCount = (uint8_t)qxGetDataTypeComponentCount(dataType);
        reg.componentSelection = (uint8_t)qxGetDefaultSwizzle(dataType);
    }
    name->logicalRegs = block;
    name->logicalRegCount = n;
    return slvSTATUS_OK;
}

namespace {

int32_t genSet(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_SET *set, void *) {
    const uint32_t line = set->base.lineNo, string = set->base.stringNo;
    if (set->type == slvSET_EXPRESSION)
        return slGenNotBuilt(compiler, line, string, "expression set");
    if (set->type != slvSET_DECLARATION && set->type != slvSET_STATEMENT)
        return slvSTATUS_COMPILE_ERROR;
    sloCODE_GENERATOR *g = compiler->codeGenerator;
    const bool isMain = set->type == slvSET_STATEMENT && set->funcName &&
                        std::strcmp(set->funcName->symbol, "main") == 0;
    if (set->type == slvSET_STATEMENT && set->funcName && !isMain)
        return slGenNotBuilt(compiler, line, string, "function definition");
    int32_t status;
    if (isMain) {
        if ((status = slBeginMainFunction(compiler, line, string)) < 0)
            return status;
        g->inMainFunction = 1;
    }
    slmLIST_FOR_EACH(&set->members, node) {
        if ((status = genStatement(compiler, v, reinterpret_cast<sloIR_BASE *>(node))) < 0)
            return status;
    }
    if (isMain) {
        g->inMainFunction = 0;
        return slEndMainFunction(compiler);
    }
    return slvSTATUS_OK;
}

int32_t genVariable(sloCOMPILER *compiler, slsIR_VISITOR *, sloIR_VARIABLE *var, void *parameters) {
    Params *p = static_cast<Params *>(parameters);
    if (!p || (!p->needLOperand && !p->needROperand))
        return slvSTATUS_OK;
    const sloIR_BASE &b = var->exprBase.base;
    slsOPERAND_REG reg;
    int32_t status = nameRegister(compiler, b.lineNo, b.stringNo, var->name, &reg);
    if (status < 0)
        return status;
    if (p->needROperand) {
        slsROPERAND rop;
        std::memset(&rop, 0, sizeof rop);
        rop.dataType = reg.dataType;
        rop.isReg = 1;
        rop.u.reg = reg;
        if ((status = setROperand(compiler, p, &rop)) < 0)
            return status;
    }
    if (p->needLOperand) {
        slsLOPERAND lop;
        std::memset(&lop, 0, sizeof lop);
        lop.dataType = reg.dataType;
        lop.reg = reg;
        if ((status = setLOperand(compiler, p, &lop)) < 0)
            return status;
    }
    return slvSTATUS_OK;
}

int32_t genConstant(sloCOMPILER *compiler, slsIR_VISITOR *, sloIR_CONSTANT *k, void *parameters) {
    Params *p = static_cast<Params *>(parameters);
    if (!p || !p->needROperand)
        return slvSTATUS_OK;
    const sloIR_BASE &b = k->exprBase.base;
    if (!scalarOrVector(k->exprBase.dataType) || k->valueCount > slvMAX_CONSTANT_VALUES)
        return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "constant of this type");
    slsROPERAND rop;
    std::memset(&rop, 0, sizeof rop);
    rop.dataType = backEndType(k->exprBase.dataType);
    rop.u.constant.dataType = rop.dataType;
    rop.u.constant.precision = k->exprBase.dataType->precision;
    rop.u.constant.valueCount = k->valueCount;
    std::memcpy(rop.u.constant.values, k->values, k->valueCount * sizeof(uint32_t));
    return setROperand(compiler, p, &rop);
}

int32_t genUnary(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_UNARY_EXPR *u, void *parameters) {
    Params *p = static_cast<Params *>(parameters);
    const sloIR_BASE &b = u->exprBase.base;
    const uint32_t needL = p ? p->needLOperand : 0, needR = p ? p->needROperand : 0;
    if (u->type == slvUNARY_COMPONENT_SELECTION) {
        Params child;
        int32_t status = genChild(compiler, v, u->operand, needL, needR, &child);
        const slsCOMPONENT_SELECTION &sel = u->u.componentSelection;
        const uint32_t type = backEndType(u->exprBase.dataType);
        if (status >= 0 && needR && rOperandOf(child)) {
            slsROPERAND rop = *rOperandOf(child);
            rop.dataType = type;
            rop.isSwizzledConstant = 1;
            if (rop.isReg) {
                rop.u.reg.componentSelection =
                    slSwizzleComponentSelection(&rop.u.reg.componentSelection, &sel);
            } else {
                const slsOPERAND_CONSTANT from = rop.u.constant;
                const uint8_t c[4] = {sel.x, sel.y, sel.z, sel.w};
                for (uint32_t i = 0; i < sel.components && i < 4; ++i)
                    rop.u.constant.values[i] = from.values[c[i] < from.valueCount ? c[i] : 0];
                rop.u.constant.valueCount = sel.components;
                rop.u.constant.dataType = type;
            }
            status = setROperand(compiler, p, &rop);
        }
        if (status >= 0 && needL && lOperandOf(child)) {
            slsLOPERAND lop = *lOperandOf(child);
            lop.dataType = type;
            lop.isComponentSelected = 1;
            if (sel.components == 1) {
                lop.vectorIndex.mode = slvINDEX_CONSTANT;
                lop.vectorIndex.value = sel.x;
            } else {
                lop.reg.componentSelection =
                    slSwizzleComponentSelection(&lop.reg.componentSelection, &sel);
            }
            status = setLOperand(compiler, p, &lop);
        }
        release(compiler, &child);
        return status;
    }
    if (u->type == slvUNARY_NEG && scalarOrVector(u->exprBase.dataType)) {
        Params child;
        int32_t status = genChild(compiler, v, u->operand, 0, needR, &child);
        if (status >= 0 && needR) {
            slsIOPERAND iop;
            slsIOPERAND_New(compiler, &iop, backEndType(u->exprBase.dataType),
                            u->exprBase.dataType->precision);
            status = slGenGenericCode1(compiler, b.lineNo, b.stringNo, 66 /* neg */, &iop,
                                       rOperandOf(child));
            slsROPERAND rop;
            slsROPERAND_InitializeUsingIOperand(&rop, &iop);
            if (status >= 0)
                status = setROperand(compiler, p, &rop);
        }
        release(compiler, &child);
        return status;
    }
    return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "unary operator");
}

int32_t genArithmetic(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BINARY_EXPR *e, Params *p) {
    const sloIR_BASE &b = e->exprBase.base;
    const slsDATA_TYPE *lt = sloIR_AsExpr(e->leftOperand)->dataType;
    const slsDATA_TYPE *rt = sloIR_AsExpr(e->rightOperand)->dataType;
    if (!scalarOrVector(e->exprBase.dataType) || !scalarOrVector(lt) || !scalarOrVector(rt))
        return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "arithmetic on these types");
    const uint32_t needR = p ? p->needROperand : 0;
    Params left, right;
    int32_t status = genChild(compiler, v, e->leftOperand, 0, needR, &left);
    if (status >= 0)
        status = genChild(compiler, v, e->rightOperand, 0, needR, &right);
    else
        std::memset(&right, 0, sizeof right);
    if (status >= 0 && needR) {
        const uint32_t type = backEndType(e->exprBase.dataType);
        uint32_t opcode = slvOPCODE_ADD;
        if (e->type == slvBINARY_SUB)
            opcode = slvOPCODE_SUB;
        else if (e->type == slvBINARY_MUL)
            opcode = slvOPCODE_MUL;
        else if (e->type == slvBINARY_DIV)
            opcode = qxIsFloatDataType(type) ? slvOPCODE_DIV : slvOPCODE_IDIV;
        slsIOPERAND iop;
        slsIOPERAND_New(compiler, &iop, type, e->exprBase.dataType->precision);
        status = slGenGenericCode2(compiler, b.lineNo, b.stringNo, opcode, &iop, rOperandOf(left),
                                   rOperandOf(right));
        slsROPERAND rop;
        slsROPERAND_InitializeUsingIOperand(&rop, &iop);
        if (status >= 0)
            status = setROperand(compiler, p, &rop);
    }
    release(compiler, &left);
    release(compiler, &right);
    return status;
}

/* A comparison of two scalars into a bool (vector equality, which compares
 * whole vectors, is not generated yet). */
int32_t genComparison(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BINARY_EXPR *e, Params *p) {
    const sloIR_BASE &b = e->exprBase.base;
    const slsDATA_TYPE *lt = sloIR_AsExpr(e->leftOperand)->dataType;
    const slsDATA_TYPE *rt = sloIR_AsExpr(e->rightOperand)->dataType;
    if (!scalarOrVector(lt) || !scalarOrVector(rt) || lt->vectorSize != 0 || rt->vectorSize != 0)
        return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "comparison of these types");
    static const uint32_t kOpcodes[] = {40 /* > */,  38 /* < */,  41 /* >= */,
                                        39 /* <= */, 42 /* == */, 43 /* != */};
    const uint32_t opcode = kOpcodes[e->type - slvBINARY_GREATER_THAN];
    const uint32_t needR = p ? p->needROperand : 0;
    Params left, right;
    int32_t status = genChild(compiler, v, e->leftOperand, 0, needR, &left);
    if (status >= 0)
        status = genChild(compiler, v, e->rightOperand, 0, needR, &right);
    else
        std::memset(&right, 0, sizeof right);
    if (status >= 0 && needR) {
        slsIOPERAND iop;
        slsIOPERAND_New(compiler, &iop, qxSHADER_BOOLEAN_X1, e->exprBase.dataType->precision);
        status = slGenGenericCode2(compiler, b.lineNo, b.stringNo, opcode, &iop, rOperandOf(left),
                                   rOperandOf(right));
        slsROPERAND rop;
        slsROPERAND_InitializeUsingIOperand(&rop, &iop);
        if (status >= 0)
            status = setROperand(compiler, p, &rop);
    }
    release(compiler, &left);
    release(compiler, &right);
    return status;
}

int32_t genAssign(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BINARY_EXPR *e, Params *p) {
    const sloIR_BASE &b = e->exprBase.base;
    const uint32_t needR = p ? p->needROperand : 0;
    Params left, right;
    int32_t status = genChild(compiler, v, e->leftOperand, 1, needR, &left);
    if (status >= 0)
        status = genChild(compiler, v, e->rightOperand, 0, 1, &right);
    else
        std::memset(&right, 0, sizeof right);
    if (status >= 0 && (!lOperandOf(left) || !rOperandOf(right)))
        status = slGenNotBuilt(compiler, b.lineNo, b.stringNo, "assignment target");
    if (status >= 0)
        status =
            slGenAssignCode(compiler, b.lineNo, b.stringNo, lOperandOf(left), rOperandOf(right));
    if (status >= 0 && needR && rOperandOf(left))
        status = setROperand(compiler, p, rOperandOf(left));
    release(compiler, &left);
    release(compiler, &right);
    return status;
}

int32_t genBinary(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BINARY_EXPR *e, void *parameters) {
    Params *p = static_cast<Params *>(parameters);
    switch (e->type) {
    case slvBINARY_ADD:
    case slvBINARY_SUB:
    case slvBINARY_MUL:
    case slvBINARY_DIV:
        return genArithmetic(compiler, v, e, p);
    case slvBINARY_GREATER_THAN:
    case slvBINARY_LESS_THAN:
    case slvBINARY_GREATER_THAN_EQUAL:
    case slvBINARY_LESS_THAN_EQUAL:
    case slvBINARY_EQUAL:
    case slvBINARY_NOT_EQUAL:
        return genComparison(compiler, v, e, p);
    case slvBINARY_ASSIGN:
        return genAssign(compiler, v, e, p);
    case slvBINARY_SEQUENCE: {
        int32_t status = genStatement(compiler, v, e->leftOperand);
        if (status < 0)
            return status;
        Params right;
        status = genChild(compiler, v, e->rightOperand, p ? p->needLOperand : 0,
                          p ? p->needROperand : 0, &right);
        if (status >= 0 && rOperandOf(right))
            status = setROperand(compiler, p, rOperandOf(right));
        if (status >= 0 && lOperandOf(right))
            status = setLOperand(compiler, p, lOperandOf(right));
        release(compiler, &right);
        return status;
    }
    default:
        return slGenNotBuilt(compiler, e->exprBase.base.lineNo, e->exprBase.base.stringNo,
                             "binary operator");
    }
}

int32_t genIteration(sloCOMPILER *compiler, slsIR_VISITOR *, sloIR_ITERATION *n, void *) {
    return slGenNotBuilt(compiler, n->base.lineNo, n->base.stringNo, "loop");
}

int32_t genJump(sloCOMPILER *compiler, slsIR_VISITOR *, sloIR_JUMP *n, void *) {
    return slGenNotBuilt(compiler, n->base.lineNo, n->base.stringNo, "jump");
}

int32_t genLabel(sloCOMPILER *compiler, slsIR_VISITOR *, sloIR_LABEL *n, void *) {
    return slGenNotBuilt(compiler, n->base.lineNo, n->base.stringNo, "case label");
}

int32_t genSelection(sloCOMPILER *compiler, slsIR_VISITOR *, sloIR_SELECTION *n, void *) {
    return slGenNotBuilt(compiler, n->exprBase.base.lineNo, n->exprBase.base.stringNo, "selection");
}

int32_t genSwitch(sloCOMPILER *compiler, slsIR_VISITOR *, sloIR_SWITCH *n, void *) {
    return slGenNotBuilt(compiler, n->exprBase.base.lineNo, n->exprBase.base.stringNo, "switch");
}

int32_t genPolynary(sloCOMPILER *compiler, slsIR_VISITOR *, sloIR_POLYNARY_EXPR *n, void *) {
    return slGenNotBuilt(compiler, n->exprBase.base.lineNo, n->exprBase.base.stringNo,
                         n->type == slvPOLYNARY_FUNC_CALL ? "function call" : "constructor");
}

int32_t genAsm(sloCOMPILER *compiler, slsIR_VISITOR *, sloIR_TLM_ASM *n, void *) {
    return slGenNotBuilt(compiler, n->base.lineNo, n->base.stringNo, "inline assembly");
}

} // namespace

extern "C" void slsGEN_CODE_PARAMETERS_Finalize(sloCOMPILER *compiler,
                                                slsGEN_CODE_PARAMETERS *parameters) {
    if (parameters->constant) {
        sloIR_BASE *node = reinterpret_cast<sloIR_BASE *>(parameters->constant);
        node->ops->destroy(compiler, node);
        parameters->constant = nullptr;
    }
    sloCOMPILER_Free(compiler, parameters->dataTypes);
    sloCOMPILER_Free(compiler, parameters->lOperands);
    sloCOMPILER_Free(compiler, parameters->rOperands);
    parameters->dataTypes = nullptr;
    parameters->lOperands = nullptr;
    parameters->rOperands = nullptr;
}

extern "C" void slGenSetCallbacks(slsIR_VISITOR *v) {
    v->visitSet = genSet;
    v->visitIteration = genIteration;
    v->visitJump = genJump;
    v->visitLabel = genLabel;
    v->visitVariable = genVariable;
    v->visitConstant = genConstant;
    v->visitUnaryExpr = genUnary;
    v->visitBinaryExpr = genBinary;
    v->visitSelection = genSelection;
    v->visitSwitch = genSwitch;
    v->visitPolynaryExpr = genPolynary;
    v->visitTlmAsm = genAsm;
}
