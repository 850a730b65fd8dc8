/* The object counter (first walk: counts what code will create), the
 * generator's construction and the pre-sizing of the shader object. The
 * generation callbacks are in qx_glsl_gen_code.cpp. */
#include "qx_glsl_generator.h"

#include <cstring>

#include "qx_glsl_emitter.h"
#include "qx_glsl_gen_code.h"
#include "qx_glsl_loops.h"
#include "qx_glsl_program_start.h"

namespace {

constexpr uint32_t kTagGenerator = 0x4E454743u; /* "CGEN" */
constexpr uint32_t kTagCounter = 0x434A424Fu;   /* "OBJC" */

/* What a parent asks of a child: an l-operand, an r-operand. */
struct Request {
    // Nonzero when the child is going to be written.
    uint32_t l;
    // Nonzero when the child's value is going to be read. Both are set for an operand that is read
    // and then written back, as in an increment.
    uint32_t r;
};

// A null record counts as a request for nothing, so a walk can start without parameters.
Request requestOf(const void *parameters) {
    const slsGEN_CODE_PARAMETERS *p = static_cast<const slsGEN_CODE_PARAMETERS *>(parameters);
    return p ? Request{p->needLOperand, p->needROperand} : Request{0, 0};
}

// The cast holds only while the visitor is at the very start of the counter. A member placed
// before it would make each callback work on wrong memory.
sloOBJECT_COUNTER *counterOf(slsIR_VISITOR *visitor) {
    return reinterpret_cast<sloOBJECT_COUNTER *>(visitor);
}

/* Visits a child with a fresh parameter record asking for req. */
int32_t visit(sloCOMPILER *compiler, slsIR_VISITOR *visitor, sloIR_BASE *node, Request req) {
    // Optional children, such as an absent loop condition, can be passed without a test at the
    // call.
    if (!node)
        return slvSTATUS_OK;
    // Each child gets its own record, cleared first, so nothing but the two requests reaches it
    // and the parent's record stays unchanged.
    slsGEN_CODE_PARAMETERS p;
    std::memset(&p, 0, sizeof p);
    p.needLOperand = req.l;
    p.needROperand = req.r;
    return sloIR_OBJECT_Accept(compiler, node, visitor, &p);
}

/* Counts a value of type under the row of the top-level qualifier; struct
 * values field by field for each array element. */
int32_t countType(sloCOMPILER *compiler, slsOBJECT_COUNTS *c, const slsNAME *name,
                  uint32_t qualifier, const slsDATA_TYPE *type, bool *mark) {
    // Recurses with the outer name and outer qualifier, because the fields take their storage from
    // the declared variable. A uniform array of 3 structs with 2 plain fields adds 3 x 2 = 6
    // uniforms.
    if (type->elementType == slvTYPE_STRUCT && type->fieldSpace) {
        const int32_t elements = slsDATA_TYPE_GetLogicalCountForAnArray(type);
        for (int32_t e = 0; e < elements; ++e) {
            slmLIST_FOR_EACH(&type->fieldSpace->names, node) {
                // The cast from list node to name relies on the node being the first member of
                // slsNAME.
                const slsNAME *field = reinterpret_cast<const slsNAME *>(node);
                int32_t status = countType(compiler, c, name, qualifier, field->dataType, mark);
                if (status < 0)
                    return status;
            }
        }
        return slvSTATUS_OK;
    }
    // The number of array elements, used for outputs only: an array of 3 needs three outputs, but
    // a single attribute, uniform or variable.
    const uint32_t logical = (uint32_t)slsDATA_TYPE_GetLogicalCountForAnArray(type);
    *mark = true;
    switch (qualifier) {
    case slvSTORAGE_NONE:
    case slvSTORAGE_CONST_IN:
    case slvSTORAGE_IN:
    case slvSTORAGE_OUT:
    case slvSTORAGE_INOUT:
    case slvSTORAGE_SHARED:
        // Parameters and function names add no variable here, yet they are still marked as
        // counted.
        if (name->type != slvNAME_PARAMETER && name->type != slvNAME_FUNCTION)
            c->variableCount += 1;
        return slvSTATUS_OK;
    // Adds nothing, but succeeds and marks the name, so it is not examined again.
    case slvSTORAGE_CONST:
    case slvSTORAGE_STORAGE_BLOCK:
        return slvSTATUS_OK;
    case slvSTORAGE_UNIFORM:
        c->uniformCount += 1;
        return slvSTATUS_OK;
    case slvSTORAGE_UNIFORM_BLOCK_MEMBER:
        c->uniformCount += 1;
        return slvSTATUS_OK;
    case slvSTORAGE_ATTRIBUTE:
    case slvSTORAGE_VARYING_IN:
    case slvSTORAGE_INSTANCE_ID:
    case slvSTORAGE_VERTEX_ID:
    case slvSTORAGE_IN_IO_BLOCK_MEMBER:
        c->attributeCount += 1;
        return slvSTATUS_OK;
    // Needs both kinds: an output for each element and one variable for the whole name. An array
    // of 3 adds 3 outputs and 1 variable.
    case slvSTORAGE_VARYING_OUT:
        c->outputCount += logical;
        c->variableCount += 1;
        return slvSTATUS_OK;
    case slvSTORAGE_STORAGE_BLOCK_MEMBER:
    case slvSTORAGE_FRAGMENT_OUT:
    case slvSTORAGE_OUT_IO_BLOCK_MEMBER:
        c->outputCount += logical;
        return slvSTATUS_OK;
    // A whole block is counted by its logical operands, and the name is left unmarked, unlike in
    // the cases above.
    case slvSTORAGE_IN_IO_BLOCK:
        c->attributeCount += slsDATA_TYPE_GetLogicalOperandCount(type, 0);
        *mark = false;
        return slvSTATUS_OK;
    case slvSTORAGE_OUT_IO_BLOCK:
        c->outputCount += slsDATA_TYPE_GetLogicalOperandCount(type, 0);
        *mark = false;
        return slvSTATUS_OK;
    // An unknown qualifier ends the walk with an error, so a new storage class needs a case here
    // before shaders can use it.
    default:
        return slvSTATUS_COMPILE_ERROR;
    }
}

int32_t countName(sloCOMPILER *compiler, sloOBJECT_COUNTER *counter, slsNAME *name) {
    if (!name)
        return slvSTATUS_INVALID_ARGUMENT;
    // The flag makes repeated references harmless: ten uses of a variable count once. A parameter
    // with an alias name adds nothing itself. Its type is tested first because parameterInfo is
    // one of several views of u.
    if (name->isCounted || (name->type == slvNAME_PARAMETER && name->u.parameterInfo.aliasName))
        return slvSTATUS_OK;
    if (!name->dataType)
        return slvSTATUS_OK;
    // variableInfo may be read for variables only, hence the type test before it.
    slsNAME *block = name->type == slvNAME_VARIABLE ? name->u.variableInfo.interfaceBlock : nullptr;
    if (block && block->dataType &&
        (block->dataType->elementType == slvTYPE_UNIFORM_BLOCK ||
         block->dataType->elementType == slvTYPE_STORAGE_BLOCK)) {
        /* Code generation registers a whole block at its first use: a
         * uniform or a variable per member and the block's address uniform
         * (the symbol tables must not move once symbols are referenced). */
        name->isCounted = 1;
        if (block->isCounted)
            return slvSTATUS_OK;
        // Marking the block makes its other members return above without adding anything,
        // whichever member is met first.
        block->isCounted = 1;
        uint32_t members = 0;
        slmLIST_FOR_EACH(&block->u.blockInfo.memberList, node) {
            (void)node;
            ++members;
        }
        // A block of 4 members adds 5 uniforms, one of them for the address, and 4 variables.
        counter->head.counts.uniformCount += members + 1;
        counter->head.counts.variableCount += members;
        return slvSTATUS_OK;
    }
    bool mark = false;
    int32_t status = countType(compiler, &counter->head.counts, name, name->dataType->qualifier,
                               name->dataType, &mark);
    if (status < 0)
        return status;
    // Set only after success and only if a value was reached; a struct without fields, for
    // example, leaves the name unmarked.
    if (mark)
        name->isCounted = 1;
    return slvSTATUS_OK;
}

int32_t countSet(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_SET *set, void *) {
    switch (set->type) {
    case slvSET_DECLARATION:
    case slvSET_STATEMENT:
        break;
    // An expression set adds nothing and its members are not visited from here.
    case slvSET_EXPRESSION:
        return slvSTATUS_OK;
    default:
        return slvSTATUS_COMPILE_ERROR;
    }
    int32_t status;
    // The root set alone adds the objects that the start of the program needs, so they are counted
    // once per walk and ahead of the members.
    if (set == compiler->rootSet &&
        (status = slCountProgramStartObjects(compiler, counterOf(v))) < 0)
        return status;
    // The same flag is set when countPolynary meets a call, so a function counts once whether its
    // body or a call comes first.
    if (set->type == slvSET_STATEMENT && set->funcName && !set->funcName->isCounted) {
        counterOf(v)->head.counts.functionCount += 1;
        set->funcName->isCounted = 1;
    }
    slmLIST_FOR_EACH(&set->members, node) {
        if ((status = visit(compiler, v, reinterpret_cast<sloIR_BASE *>(node), {0, 0})) < 0)
            return status;
    }
    return slvSTATUS_OK;
}

// Operands are taken as values to be read. A missing list is valid and counts nothing.
int32_t countOperands(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_SET *operands) {
    if (!operands)
        return slvSTATUS_OK;
    slmLIST_FOR_EACH(&operands->members, node) {
        int32_t status = visit(compiler, v, reinterpret_cast<sloIR_BASE *>(node), {0, 1});
        if (status < 0)
            return status;
    }
    return slvSTATUS_OK;
}

int32_t countIteration(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_ITERATION *it, void *) {
    int32_t status = slvSTATUS_OK;
    switch (it->type) {
    case slvWHILE:
        if ((status = visit(compiler, v, it->condExpr, {0, 1})) < 0)
            return status;
        return visit(compiler, v, it->loopBody, {0, 0});
    case slvDO_WHILE:
        if ((status = visit(compiler, v, it->loopBody, {0, 0})) < 0)
            return status;
        return visit(compiler, v, it->condExpr, {0, 1});
    // The step expression is counted before the index is registered below. Its own write, such as
    // i++, therefore does not rule out unrolling; counting it after that point would do so for
    // every ordinary loop.
    case slvFOR: {
        if ((status = visit(compiler, v, it->forInitStatement, {0, 0})) < 0 ||
            (status = visit(compiler, v, it->forRestExpr, {0, 0})) < 0 ||
            (status = visit(compiler, v, it->condExpr, {0, 1})) < 0)
            return status;
        // The node type must be known before the cast, since only a binary expression has the
        // operator and operands read here.
        const bool assignInit =
            it->forInitStatement &&
            sloIR_OBJECT_GetType(it->forInitStatement) == slvIR_BINARY_EXPR &&
            reinterpret_cast<sloIR_BINARY_EXPR *>(it->forInitStatement)->type == slvBINARY_ASSIGN;
        sloIR_BASE *left =
            assignInit ? reinterpret_cast<sloIR_BINARY_EXPR *>(it->forInitStatement)->leftOperand
                       : nullptr;
        sloCODE_GENERATOR *g = counterOf(v)->head.codeGenerator;
        // Only a plain variable can be tracked as an index. Without a code generator there is no
        // stack of loops to register it on, so the marking is skipped.
        const bool markIndex = g && left && sloIR_OBJECT_GetType(left) == slvIR_VARIABLE;
        /* While the body is counted, a write to the index (also from a loop
         * nested in the body) keeps the loop from being unrolled. */
        slsITERATION_CONTEXT index;
        if (markIndex)
            slGenDefineUnrolledIterationBegin(
                compiler, g, reinterpret_cast<sloIR_VARIABLE *>(left)->name, 1, 0, &index);
        // The counter runs through the entire walk, so the calls of this body are the difference:
        // 2 before and 5 after gives 3. Calls in nested loops are included.
        const uint32_t before = counterOf(v)->atomicCallCount;
        // The status is not tested until the index has been taken off again. The context lives in
        // this stack frame, and an early return would leave the generator with a reference to it.
        status = visit(compiler, v, it->loopBody, {0, 0});
        if (markIndex)
            slGenDefineUnrolledIterationEnd(compiler, g, 1);
        if (status < 0)
            return status;
        /* The loop code reads how many atomic calls its body makes. */
        if (assignInit)
            it->genData = counterOf(v)->atomicCallCount - before;
        return slvSTATUS_OK;
    }
    default:
        return slvSTATUS_COMPILE_ERROR;
    }
}

// Jumps, labels and constants leave the counts alone. The three wrappers below exist because each
// callback slot takes its own node type.
int32_t countNothing(sloCOMPILER *, slsIR_VISITOR *, sloIR_BASE *, void *) {
    return slvSTATUS_OK;
}

int32_t countJump(sloCOMPILER *c, slsIR_VISITOR *v, sloIR_JUMP *n, void *p) {
    return countNothing(c, v, &n->base, p);
}

int32_t countLabel(sloCOMPILER *c, slsIR_VISITOR *v, sloIR_LABEL *n, void *p) {
    return countNothing(c, v, &n->base, p);
}

int32_t countConstant(sloCOMPILER *c, slsIR_VISITOR *v, sloIR_CONSTANT *n, void *p) {
    return countNothing(c, v, &n->exprBase.base, p);
}

int32_t countVariable(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_VARIABLE *var, void *p) {
    slsNAME *name = var->name;
    // A write to the index of an enclosing loop clears its unrollable flag. The request tells a
    // write from a read, which is why parents pass l down exactly; a mere read leaves the flag as
    // it is.
    if (name && name->type == slvNAME_VARIABLE && requestOf(p).l &&
        slIsLoopIndexOnStack(counterOf(v)->head.codeGenerator, name))
        name->u.variableInfo.isLoopIndexUnrollable = 0;
    return countName(compiler, counterOf(v), name);
}

int32_t countUnary(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_UNARY_EXPR *u, void *p) {
    const Request parent = requestOf(p);
    Request child{0, 0};
    switch (u->type) {
    // Selecting part of a value hands the request on unchanged: writing v.x is a write to v.
    case slvUNARY_FIELD_SELECTION:
    case slvUNARY_COMPONENT_SELECTION:
        child = parent;
        break;
    // Reads the operand and writes it back whatever the parent wants, so i++ in a loop body counts
    // as a write to i.
    case slvUNARY_POST_INCREMENT:
    case slvUNARY_POST_DECREMENT:
    case slvUNARY_PRE_INCREMENT:
    case slvUNARY_PRE_DECREMENT:
        child = {1, 1};
        break;
    // The operand is read if the result is, and is not written.
    case slvUNARY_NEG:
    case slvUNARY_NOT_BITWISE:
    case slvUNARY_NOT:
        child = {0, parent.r};
        break;
    // Other operators request nothing, but the operand is still visited so that its names are
    // counted.
    default:
        break;
    }
    return visit(compiler, v, u->operand, child);
}

int32_t countBinary(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BINARY_EXPR *b, void *p) {
    const Request parent = requestOf(p);
    Request left{0, 0}, right{0, 0};
    // In a[i] the array takes the parent's request, while the index is at most read, even when the
    // element is written.
    if (b->type == slvBINARY_SUBSCRIPT) {
        left = parent;
        right = {0, (parent.l || parent.r) ? 1u : 0u};
    } else if (b->type >= slvBINARY_ADD && b->type <= slvBINARY_XOR) {
        // Depends on the enumerators from slvBINARY_ADD to slvBINARY_XOR being exactly the
        // operators that leave both operands unwritten. One placed in this range by mistake would
        // hide a write to a loop index.
        left = right = {0, parent.r};
    } else if (b->type == slvBINARY_SEQUENCE) {
        // The value of a comma expression is its right side; the left is visited with no request.
        right = parent;
    } else if (b->type == slvBINARY_ASSIGN) {
        // The target is written, and also read when the assignment's own value is used: in a = b =
        // c the inner target b gets both requests.
        left = {1, parent.r};
        right = {0, 1};
    } else {
        // All remaining operators are taken to read their left operand and write it back, as a
        // compound assignment does.
        left = {1, 1};
        right = {0, 1};
    }
    int32_t status = visit(compiler, v, b->leftOperand, left);
    if (status < 0)
        return status;
    return visit(compiler, v, b->rightOperand, right);
}

int32_t countSelection(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_SELECTION *s, void *p) {
    const Request parent = requestOf(p);
    // Names in the condition are counted even though nothing is requested, because countName runs
    // for any request.
    int32_t status = visit(compiler, v, s->condExpr, {0, 0});
    if (status >= 0)
        status = visit(compiler, v, s->trueOperand, {0, parent.r});
    if (status >= 0)
        status = visit(compiler, v, s->falseOperand, {0, parent.r});
    return status;
}

int32_t countSwitch(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_SWITCH *s, void *) {
    int32_t status = visit(compiler, v, s->condExpr, {0, 1});
    if (status < 0)
        return status;
    return visit(compiler, v, s->switchBody, {0, 0});
}

int32_t countPolynary(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_POLYNARY_EXPR *e, void *) {
    if (e->type == slvPOLYNARY_FUNC_CALL && e->funcName) {
        slsNAME *callee = e->funcName;
        // Counted for each call, built-in or not and without regard to isCounted; countIteration
        // takes the differences.
        if (callee->u.funcInfo.funcFlags & slvFUNC_FLAG_ATOMIC)
            counterOf(v)->atomicCallCount += 1;
        // Built-in functions take no entry in the function table. For others the flag is shared
        // with countSet.
        if (!callee->isBuiltIn && !callee->isCounted) {
            counterOf(v)->head.counts.functionCount += 1;
            callee->isCounted = 1;
        }
        /* An argument of an out or inout parameter is written. */
        if (e->operands && callee->u.funcInfo.localSpace) {
            // Steps through the callee's names in parallel with the arguments, so it relies on the
            // parameters standing first in the local space, in call order. The list is circular,
            // and reaching its head means the end.
            slsLIST_NODE *param = callee->u.funcInfo.localSpace->names.next;
            slmLIST_FOR_EACH(&e->operands->members, node) {
                // Arguments beyond the parameter list, or paired with a name that is no parameter,
                // keep this value and count as read only.
                uint32_t q = slvSTORAGE_NONE;
                if (param != &callee->u.funcInfo.localSpace->names) {
                    const slsNAME *name = reinterpret_cast<const slsNAME *>(param);
                    if (name->type == slvNAME_PARAMETER && name->dataType)
                        q = name->dataType->qualifier;
                    param = param->next;
                }
                // Passing a loop index to such a parameter therefore clears its unrollable flag,
                // just as an assignment would.
                const bool out = q == slvSTORAGE_OUT || q == slvSTORAGE_INOUT;
                int32_t status =
                    visit(compiler, v, reinterpret_cast<sloIR_BASE *>(node), {out ? 1u : 0u, 1});
                if (status < 0)
                    return status;
            }
            // Returns here because the operands have been visited; going on would count their
            // atomic calls twice.
            return slvSTATUS_OK;
        }
    }
    // Reached by the other kinds of expression and by calls whose callee has no local space; all
    // operands then count as read.
    return countOperands(compiler, v, e->operands);
}

int32_t countAsm(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_TLM_ASM *a, void *) {
    return countOperands(compiler, v, a->operands);
}

} // namespace

extern "C" {

qxeSTATUS sloOBJECT_COUNTER_Construct(sloCOMPILER *compiler, sloOBJECT_COUNTER **out) {
    void *p = nullptr;
    qxeSTATUS status = slGenAllocateObject(compiler, sizeof(sloOBJECT_COUNTER), &p);
    if (out)
        *out = nullptr;
    // By now the caller's pointer is null, so a failed construction leaves no stale address in it.
    if (status < 0)
        return status;
    sloOBJECT_COUNTER *c = static_cast<sloOBJECT_COUNTER *>(p);
    slsIR_VISITOR &v = c->head.visitor;
    // All twelve callbacks are set below, so each node class has a handler. The link to the code
    // generator is not set here; while it is null, countIteration does not register loop indices.
    v.tag = kTagCounter;
    v.visitSet = countSet;
    v.visitIteration = countIteration;
    v.visitJump = countJump;
    v.visitLabel = countLabel;
    v.visitVariable = countVariable;
    v.visitConstant = countConstant;
    v.visitUnaryExpr = countUnary;
    v.visitBinaryExpr = countBinary;
    v.visitSelection = countSelection;
    v.visitSwitch = countSwitch;
    v.visitPolynaryExpr = countPolynary;
    v.visitTlmAsm = countAsm;
    *out = c;
    return slvSTATUS_OK;
}

// Frees the counter itself. The isCounted flags stay set in the names, so a second walk over the
// same tree would skip them.
qxeSTATUS sloOBJECT_COUNTER_Destroy(sloCOMPILER *compiler, sloOBJECT_COUNTER *counter) {
    if (counter)
        sloCOMPILER_Free(compiler, counter);
    return slvSTATUS_OK;
}

// Counts a name outside the tree walk, with the same flag, so a name also met in the walk is not
// added twice. A null name is rejected by countName.
qxeSTATUS slsNAME_Count(sloCOMPILER *compiler, sloOBJECT_COUNTER *counter, slsNAME *name) {
    if (!counter)
        return slvSTATUS_INVALID_ARGUMENT;
    return countName(compiler, counter, name);
}

qxeSTATUS sloCODE_GENERATOR_Construct(sloCOMPILER *compiler, sloCODE_GENERATOR **out) {
    void *p = nullptr;
    qxeSTATUS status = slGenAllocateObject(compiler, sizeof(sloCODE_GENERATOR), &p);
    if (out)
        *out = nullptr;
    if (status < 0)
        return status;
    sloCODE_GENERATOR *g = static_cast<sloCODE_GENERATOR *>(p);
    // Set separately because slGenSetCallbacks leaves the tag untouched.
    g->head.visitor.tag = kTagGenerator;
    slGenSetCallbacks(&g->head.visitor);
    // Automatic numbering of outputs starts at 0 when the state flag is set; otherwise the field
    // holds -1.
    g->nextOutputLocation = (compiler->stateFlags & slvSTATE_OUTPUT_WITHOUT_LOCATION) ? 0 : -1;
    /* Uniforms are read from uniform blocks when the optimizer asks for it,
     * a default block exists (or the stage is not compute) and the hardware
     * can read a uniform block as a source. */
    uint32_t createDefaultUBO = 0;
    sloCOMPILER_IsCreateDefaultUBO(compiler, &createDefaultUBO);
    // All three conditions must hold. A compute stage without a default block fails the second,
    // whatever the option and the hardware say.
    g->useUniformBlockSource =
        qxGetOptimizerOption()->uniformBlockSource != 0 &&
        (createDefaultUBO || compiler->shaderType != 3) &&
        (qxGetHWCaps()->featureFlags[0] & qxHW_CAPS_FEATURE_UNIFORM_BLOCK_SOURCE) != 0;
    *out = g;
    return slvSTATUS_OK;
}

qxeSTATUS sloCODE_GENERATOR_Destroy(sloCOMPILER *compiler, sloCODE_GENERATOR *generator) {
    if (generator)
        sloCOMPILER_Free(compiler, generator);
    return slvSTATUS_OK;
}

// Reads the counts from the generator, so they must be in its head before this call. It has to run
// before the first symbol is created, since enlarging a table later could move symbols that are
// already referenced.
qxeSTATUS sloIR_AllocObjectPointerArrays(sloCOMPILER *compiler, sloCODE_GENERATOR *generator) {
    if (!compiler || !generator)
        return slvSTATUS_INVALID_ARGUMENT;
    const slsOBJECT_COUNTS &c = generator->head.counts;
    qxSHADER *object = compiler->binary;
    // Pairs each count with the function that sizes its table, so a further kind of object needs
    // just one more row.
    struct {
        uint32_t count;
        tscSTATUS (*reallocate)(qxSHADER *, uint32_t);
    } const steps[] = {
        {c.attributeCount, qxSHADER_ReallocateAttributes},
        {c.uniformCount, qxSHADER_ReallocateUniforms},
        {c.variableCount, qxSHADER_ReallocateVariables},
        {c.outputCount, qxSHADER_ReallocateOutputs},
        {c.functionCount, qxSHADER_ReallocateFunctions},
    };
    for (const auto &step : steps) {
        // A kind that the shader does not use leaves its table as it is.
        if (step.count == 0)
            continue;
        qxeSTATUS status = step.reallocate(object, step.count);
        // Stops at the first failure; tables resized before it keep their new size.
        if (status < 0)
            return status;
    }
    return slvSTATUS_OK;
}

} // extern "C"
