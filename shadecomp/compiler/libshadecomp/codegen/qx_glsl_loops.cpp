/* Loops as labels and branches, compile-time unrolling of counted for
 * loops, continue and break, case labels and switches. */
#include "qx_glsl_loops.h"

#include <cstring>
#include <vector>

#include "qx_glsl_codegen_records.h"
#include "qx_glsl_condition.h"
#include "qx_glsl_generator.h"
#include "qx_glsl_scope.h"

namespace {

using Params = slsGEN_CODE_PARAMETERS;

/* Patch ids with their own unroll rules: 2 counts iterations without the
 * per-loop limit and ignores the enclosing loops' factor; 50 keeps loops
 * with many atomic calls rolled. */
constexpr uint32_t kPatchUnrollUnlimited = 2;
constexpr uint32_t kPatchAtomicLoops = 50;

// This is the bit pattern of 1.0f in IEEE single precision. Toggling kFloatSignBit on such a
// pattern negates it, so a float step can be built and negated as a plain word.
constexpr uint32_t kFloatOne = 0x3F800000u;
constexpr uint32_t kFloatSignBit = 0x80000000u;

/* A child visit whose results are not used. */
int32_t genStatement(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BASE *node) {
    // A null node succeeds without emitting anything, which lets the loop generators pass an
    // optional initializer, rest expression or body without testing it first.
    if (!node)
        return slvSTATUS_OK;
    Params p;
    // The zeroed parameters ask the visitor for no operand. They are finalized on the failure path
    // too, so whatever the visit attached to them is released before the status is returned.
    std::memset(&p, 0, sizeof p);
    int32_t status = sloIR_OBJECT_Accept(compiler, node, v, &p);
    slsGEN_CODE_PARAMETERS_Finalize(compiler, &p);
    return status;
}

/* Pushes a context for the duration of one loop or switch; the pop also
 * happens when generation fails inside, so the stack never keeps a
 * pointer into a returned frame. */
class ContextGuard {
  public:
    // The context is linked in, not copied, so it must outlive the guard. The callers declare it
    // just before the guard, and reverse destruction order then pops it while it still exists.
    ContextGuard(sloCODE_GENERATOR *g, slsITERATION_CONTEXT *c) : g_(g) {
        c->next = g->iterationContext;
        g->iterationContext = c;
    }
    // This pops whatever is on top, so each context pushed after this one must already be gone.
    // Nested guards and Begin/End pairs ensure that by unwinding in reverse order.
    ~ContextGuard() { g_->iterationContext = g_->iterationContext->next; }
    ContextGuard(const ContextGuard &) = delete;
    ContextGuard &operator=(const ContextGuard &) = delete;

  private:
    sloCODE_GENERATOR *g_;
};

/* Where continue goes in a context: the current iteration's continue
 * label in an unrolled loop, the continue label when the loop has one,
 * else the head. */
uint32_t continueTarget(const slsITERATION_CONTEXT *c) {
    // A while loop has no continue label, so its continue goes to the head, where the condition is
    // tested again. A for loop with a test or a do-while sets continueToLabel, because its test
    // stands at the end.
    return (c->isUnrolled || c->continueToLabel) ? c->continueLabel : c->headLabel;
}

/* The arithmetic of an index: signed int, unsigned (uint and bool), or
 * single-precision float (float, double and half). */
enum class IndexKind { Int, Uint, Float };

// The kind is written only when the result is true, so a caller must not read it after a false
// return.
bool indexKindOf(uint32_t elementType, IndexKind *kind) {
    switch (elementType) {
    case slvTYPE_INT:
        *kind = IndexKind::Int;
        return true;
    case slvTYPE_UINT:
    case slvTYPE_BOOL:
        *kind = IndexKind::Uint;
        return true;
    case slvTYPE_FLOAT:
    case slvTYPE_DOUBLE:
    case slvTYPE_HALF:
        *kind = IndexKind::Float;
        return true;
    default:
        return false;
    }
}

// Zero in all three sizes marks a scalar. A null type is reported as not scalar, so callers can
// pass a type they have not checked.
bool isScalar(const slsDATA_TYPE *t) {
    return t && t->arrayLength == 0 && t->vectorSize == 0 && t->matrixSize == 0;
}

// Index values travel as raw 32-bit words whatever their kind. Copying the bytes reinterprets the
// bits without breaking the aliasing rules, which a pointer cast would do.
float asFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

uint32_t asWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

/* A word of kind `from` as a word of kind `to` (the value converted as the
 * language converts scalars: float to integer truncates). */
uint32_t convertWord(uint32_t w, IndexKind from, IndexKind to) {
    if (from == to)
        return w;
    // The word must pass through its own signedness first: 0xFFFFFFFF becomes -1.0f from Int, but
    // 4294967296.0f, the nearest float to 4294967295, from Uint.
    if (to == IndexKind::Float)
        return asWord(from == IndexKind::Int ? (float)(int32_t)w : (float)w);
    if (from == IndexKind::Float) {
        const float f = asFloat(w);
        // Only NaN differs from itself. It becomes 0 here because casting it to an integer type is
        // undefined in C++.
        if (!(f == f))
            return 0;
        // The range is clamped before the cast, since an out-of-range float to integer cast is
        // undefined. The literal 2147483647.0f rounds up to 2147483648.0f, so each float that
        // passes both tests fits: 2.9f gives 2 and 3e9f gives 0x7FFFFFFF.
        if (to == IndexKind::Int)
            return f <= -2147483648.0f  ? 0x80000000u
                   : f >= 2147483647.0f ? 0x7FFFFFFFu
                                        : (uint32_t)(int32_t)f;
        // Negative values clamp to 0 and values from 2^32 upward clamp to 0xFFFFFFFF, again to
        // keep the cast defined.
        return f <= 0.0f ? 0u : f >= 4294967295.0f ? 0xFFFFFFFFu : (uint32_t)f;
    }
    return w; /* between int and uint the bits stay */
}

uint32_t addWords(IndexKind k, uint32_t a, uint32_t b) {
    // Int and Uint share one unsigned addition, which wraps without undefined behaviour. A step of
    // -1 is stored as 0xFFFFFFFF, so 5 plus that step wraps to 4.
    return k == IndexKind::Float ? asWord(asFloat(a) + asFloat(b)) : a + b;
}

/* compare(value, bound) by the compare kind in the index's arithmetic. */
bool holds(IndexKind k, uint32_t compareKind, uint32_t value, uint32_t bound) {
    // c is the three-way result, negative, zero or positive, so the switch below needs no
    // knowledge of the arithmetic used.
    int c;
    if (k == IndexKind::Float) {
        const float x = asFloat(value), y = asFloat(bound);
        // NaN is unordered, so only "not equal" holds. Without this test the three-way result
        // would be 0 and NaN would count as equal to the bound.
        if (!(x == x) || !(y == y))
            return compareKind == slvUNROLL_NOT_EQUAL;
        c = x < y ? -1 : x > y ? 1 : 0;
    } else if (k == IndexKind::Int) {
        // The casts matter for negative values: as a signed word 0xFFFFFFFF is -1 and below 0,
        // while the unsigned branch would put it above each other value.
        c = (int32_t)value < (int32_t)bound ? -1 : (int32_t)value > (int32_t)bound ? 1 : 0;
    } else {
        c = value < bound ? -1 : value > bound ? 1 : 0;
    }
    switch (compareKind) {
    case slvUNROLL_EQUAL:
        return c == 0;
    case slvUNROLL_NOT_EQUAL:
        return c != 0;
    case slvUNROLL_LESS_THAN:
        return c < 0;
    case slvUNROLL_LESS_THAN_EQUAL:
        return c <= 0;
    case slvUNROLL_GREATER_THAN:
        return c > 0;
    case slvUNROLL_GREATER_THAN_EQUAL:
        return c >= 0;
    default:
        return false;
    }
}

/* The index name of a loop condition or statement when node is a variable
 * of that name. */
bool isVariableOf(sloIR_BASE *node, const slsNAME *name) {
    // The names are compared by pointer, not by spelling, so a variable with the same text but
    // another slsNAME does not match.
    return node && sloIR_OBJECT_GetType(node) == slvIR_VARIABLE &&
           reinterpret_cast<sloIR_VARIABLE *>(node)->name == name;
}

/* The folded scalar value of node as a word of kind `to`: a scalar
 * constant of element kind 1 to 6, or the index of an unrolled loop being
 * generated. Anything else does not fold (and emits nothing). */
bool foldScalar(sloCOMPILER *compiler, sloIR_BASE *node, IndexKind to, uint32_t *out) {
    if (!node)
        return false;
    const uint32_t cls = sloIR_OBJECT_GetType(node);
    IndexKind from;
    if (cls == slvIR_CONSTANT) {
        const sloIR_CONSTANT *k = reinterpret_cast<const sloIR_CONSTANT *>(node);
        const slsDATA_TYPE *t = k->exprBase.dataType;
        // Vectors, matrices and arrays are refused, and at least one stored value is required
        // before values[0] is read.
        if (!isScalar(t) || !indexKindOf(t->elementType, &from) || k->valueCount < 1 || !k->values)
            return false;
        *out = convertWord(k->values[0], from, to);
        return true;
    }
    if (cls == slvIR_VARIABLE) {
        const slsNAME *name = reinterpret_cast<sloIR_VARIABLE *>(node)->name;
        uint32_t value;
        // An enclosing unrolled loop's index counts as a constant while one of its copies is
        // generated. With an outer i at 3, an inner loop `j < i` folds its bound to 3, so the
        // inner count may differ from copy to copy.
        if (!name || !isScalar(name->dataType) ||
            !indexKindOf(name->dataType->elementType, &from) ||
            !slGetUnrolledIndexValue(compiler->codeGenerator, name, &value))
            return false;
        *out = convertWord(value, from, to);
        return true;
    }
    return false;
}

/* The step of a unary rest expression on the index: ++ and -- by one. */
bool checkRestExpr1(sloIR_UNARY_EXPR *e, IndexKind k, slsUNROLL_INFO *info) {
    if (!isVariableOf(e->operand, info->indexName))
        return false;
    // Prefix and postfix forms are treated alike because the value of a rest expression is
    // discarded; only its effect on the index matters.
    const bool up = e->type == slvUNARY_POST_INCREMENT || e->type == slvUNARY_PRE_INCREMENT;
    const bool down = e->type == slvUNARY_POST_DECREMENT || e->type == slvUNARY_PRE_DECREMENT;
    if (!up && !down)
        return false;
    // The step is stored in the index's own representation: -1.0f is kFloatOne with the sign bit
    // set, while -1 as an integer word is 0xFFFFFFFF. addWords can then apply either direction as
    // an addition.
    if (k == IndexKind::Float)
        info->step = up ? kFloatOne : (kFloatOne | kFloatSignBit);
    else
        info->step = up ? 1u : 0xFFFFFFFFu;
    return true;
}

/* The step of `index += c` or `index -= c`. */
bool checkRestExpr2(sloCOMPILER *compiler, sloIR_BINARY_EXPR *e, IndexKind k,
                    slsUNROLL_INFO *info) {
    // Only the compound forms with the index on the left are accepted. `i = i + 1` is not matched,
    // and such a loop is generated with labels and branches instead.
    if ((e->type != slvBINARY_ADD_ASSIGN && e->type != slvBINARY_SUB_ASSIGN) ||
        !isVariableOf(e->leftOperand, info->indexName))
        return false;
    uint32_t step;
    if (!foldScalar(compiler, e->rightOperand, k, &step))
        return false;
    // Subtraction is turned into addition of the negated step. For `i -= 2` the integer step
    // becomes 0xFFFFFFFE, and for a float index only the sign bit flips.
    if (e->type == slvBINARY_SUB_ASSIGN)
        step = k == IndexKind::Float ? step ^ kFloatSignBit : 0u - step;
    info->step = step;
    return true;
}

/* The unrolled copies: for each iteration the body with the index read as
 * that iteration's value, then the iteration's continue label. */
int32_t genUnrolledCode(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_ITERATION *loop, IndexKind k,
                        const slsUNROLL_INFO &info) {
    // Without a body there is nothing to copy. Success is returned with no code emitted, and the
    // caller still treats the loop as unrolled.
    if (!loop->loopBody)
        return slvSTATUS_OK;
    sloCODE_GENERATOR *g = compiler->codeGenerator;
    slsITERATION_CONTEXT context;
    // A skipLabel of 0 makes Begin create the end label that break jumps to, and record the
    // iteration count that _CheckIterationCount multiplies for loops nested in this one.
    slGenDefineUnrolledIterationBegin(compiler, g, info.indexName, 0, info.iterationCount,
                                      &context);
    uint32_t value = info.current;
    int32_t status = slvSTATUS_OK;
    // With current 0, step 2 and count 3 the body is generated three times, reading the index as
    // 0, 2 and 4. No index register is written and no condition is tested in the emitted code.
    for (uint32_t i = 0; i < info.iterationCount && status >= 0; ++i) {
        context.indexValue = value;
        // Each copy needs its own label, because continue must land after the current copy and
        // before the next one.
        context.continueLabel = slNewLabel(compiler);
        status = genStatement(compiler, v, loop->loopBody);
        if (status >= 0)
            status =
                slSetLabel(compiler, loop->base.lineNo, loop->base.stringNo, context.continueLabel);
        value = addWords(k, value, info.step);
    }
    // End runs after a failure too, since it unlinks the context that lives in this frame. The
    // body's error is the one returned in that case.
    const int32_t end = slGenDefineUnrolledIterationEnd(compiler, g, 0);
    return status < 0 ? status : end;
}

/* The context of a normal loop with new head and end labels, and a new
 * continue label when continue goes there. */
slsITERATION_CONTEXT loopContext(sloCOMPILER *compiler, uint32_t backBranch,
                                 uint32_t continueToLabel) {
    // Labels are only reserved here; the loop generator must place each of them with slSetLabel,
    // or a branch to it would have no destination.
    slsITERATION_CONTEXT c;
    std::memset(&c, 0, sizeof c);
    c.backBranch = backBranch;
    c.continueToLabel = continueToLabel;
    c.headLabel = slNewLabel(compiler);
    c.continueLabel = continueToLabel ? slNewLabel(compiler) : 0;
    c.endLabel = slNewLabel(compiler);
    c.hasLoopTarget = 1;
    return c;
}

/* The loop's end: back to the head while the condition holds (always
 * without one), then the end label. */
int32_t genLoopEnd(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_ITERATION *loop,
                   const slsITERATION_CONTEXT &c) {
    // The last argument of _GenConditionCode selects the sense of the branch: 1 here jumps back
    // when the condition is true, while the entry tests pass 0 to leave when it is false.
    const uint32_t line = loop->base.lineNo, string = loop->base.stringNo;
    const int32_t status =
        loop->condExpr
            ? _GenConditionCode(compiler, v, loop->condExpr, c.headLabel, 1)
            : slEmitAlwaysBranchCode(compiler, line, string, slvOPCODE_JUMP, c.headLabel);
    return status < 0 ? status : slSetLabel(compiler, line, string, c.endLabel);
}

// The emitted order is: initializer, leave if the condition is false, head, body, continue label,
// rest expression, branch back if the condition is true, end. The condition is therefore generated
// twice, which saves an unconditional jump in each iteration.
int32_t genForCode(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_ITERATION *loop) {
    const uint32_t line = loop->base.lineNo, string = loop->base.stringNo;
    // The initializer is generated before the head label and before the context is pushed, so it
    // runs once and is not part of the loop.
    int32_t status = genStatement(compiler, v, loop->forInitStatement);
    if (status < 0)
        return status;
    /* continue must reach the test at the loop's end whenever there is
     * one: jumping to the head would run the body without testing. */
    slsITERATION_CONTEXT c = loopContext(compiler, 1, loop->forRestExpr || loop->condExpr);
    ContextGuard guard(compiler->codeGenerator, &c);
    // The chain emits code from left to right and stops at the first failure, leaving that error
    // in status. Reordering its terms would reorder the emitted code.
    if ((loop->condExpr &&
         (status = _GenConditionCode(compiler, v, loop->condExpr, c.endLabel, 0)) < 0) ||
        (status = slSetLabel(compiler, line, string, c.headLabel)) < 0 ||
        (status = genStatement(compiler, v, loop->loopBody)) < 0 ||
        (c.continueToLabel && (status = slSetLabel(compiler, line, string, c.continueLabel)) < 0) ||
        (status = genStatement(compiler, v, loop->forRestExpr)) < 0)
        return status;
    return genLoopEnd(compiler, v, loop, c);
}

// The emitted order is: head, leave if the condition is false, body, jump to head, end. The test
// stands at the head, so continue needs no label of its own.
int32_t genWhileCode(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_ITERATION *loop) {
    const uint32_t line = loop->base.lineNo, string = loop->base.stringNo;
    slsITERATION_CONTEXT c = loopContext(compiler, 1, 0);
    ContextGuard guard(compiler->codeGenerator, &c);
    int32_t status;
    if ((status = slSetLabel(compiler, line, string, c.headLabel)) < 0 ||
        (loop->condExpr &&
         (status = _GenConditionCode(compiler, v, loop->condExpr, c.endLabel, 0)) < 0) ||
        (status = genStatement(compiler, v, loop->loopBody)) < 0 ||
        (status = slEmitAlwaysBranchCode(compiler, line, string, slvOPCODE_JUMP, c.headLabel)) < 0)
        return status;
    return slSetLabel(compiler, line, string, c.endLabel);
}

// The emitted order is: head, body, continue label, branch back if the condition is true, end. The
// body runs once before the first test, and continue goes to that test, not to the head.
int32_t genDoWhileCode(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_ITERATION *loop) {
    const uint32_t line = loop->base.lineNo, string = loop->base.stringNo;
    slsITERATION_CONTEXT c = loopContext(compiler, 0, 1);
    ContextGuard guard(compiler->codeGenerator, &c);
    int32_t status;
    if ((status = slSetLabel(compiler, line, string, c.headLabel)) < 0 ||
        (status = genStatement(compiler, v, loop->loopBody)) < 0 ||
        (status = slSetLabel(compiler, line, string, c.continueLabel)) < 0)
        return status;
    return genLoopEnd(compiler, v, loop, c);
}

/* The innermost context that a continue can use: a loop, or a switch
 * inside one. */
const slsITERATION_CONTEXT *continueContext(const sloCODE_GENERATOR *g) {
    // Looking at the top context is enough, because a switch copies hasLoopTarget from the context
    // around it. A switch outside a loop has it clear and yields null.
    const slsITERATION_CONTEXT *c = g->iterationContext;
    return c && c->hasLoopTarget ? c : nullptr;
}

} // namespace

extern "C" {

int32_t slGenDefineUnrolledIterationBegin(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                                          slsNAME *indexName, uint32_t skipLabel,
                                          uint32_t iterationCount, slsITERATION_CONTEXT *context) {
    // The caller owns the context and must keep it alive until the matching End, since the
    // generator's stack points straight at it. indexValue and continueLabel start at 0 and are for
    // the caller to set before each copy of the body.
    std::memset(context, 0, sizeof *context);
    context->isUnrolled = 1;
    context->indexName = indexName;
    context->hasLoopTarget = 1;
    if (!skipLabel) {
        context->iterationCount = iterationCount;
        context->endLabel = slNewLabel(compiler);
    }
    context->next = generator->iterationContext;
    generator->iterationContext = context;
    return slvSTATUS_OK;
}

// The skipLabel must agree with the one given to Begin: a nonzero value there left endLabel at 0,
// so no label may be placed here. An empty stack is reported as a compile error.
int32_t slGenDefineUnrolledIterationEnd(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                                        uint32_t skipLabel) {
    slsITERATION_CONTEXT *top = generator->iterationContext;
    if (!top)
        return slvSTATUS_COMPILE_ERROR;
    generator->iterationContext = top->next;
    if (skipLabel)
        return slvSTATUS_OK;
    return slSetLabel(compiler, 0, 0, top->endLabel);
}

int32_t slGetUnrolledIndexValue(const sloCODE_GENERATOR *generator, const slsNAME *name,
                                uint32_t *value) {
    if (!generator || !name)
        return 0;
    // The walk covers all enclosing contexts, so a body can read the index of an outer unrolled
    // loop as well as its own. value is left untouched when the result is 0.
    for (const slsITERATION_CONTEXT *c = generator->iterationContext; c; c = c->next) {
        if (c->isUnrolled && c->indexName == name) {
            *value = c->indexValue;
            return 1;
        }
    }
    return 0;
}

int32_t slIsLoopIndexOnStack(const sloCODE_GENERATOR *generator, const slsNAME *name) {
    if (!generator || !name)
        return 0;
    for (const slsITERATION_CONTEXT *c = generator->iterationContext; c; c = c->next)
        if (c->isUnrolled && c->indexName == name)
            return 1;
    return 0;
}

// The status is OK even for a loop that cannot be unrolled; the answer is in info->valid. The
// caller must have filled in the index name, the compare kind, the start value, the bound and the
// step.
int32_t _CheckIterationCount(sloCODE_GENERATOR *generator, uint32_t patchId, slsUNROLL_INFO *info) {
    IndexKind k;
    info->valid = 0;
    if (!info->indexName || !info->indexName->dataType ||
        !indexKindOf(info->indexName->dataType->elementType, &k))
        return slvSTATUS_OK;
    /* Without the per-loop limit a loop that never ends would be simulated
     * forever: a count past the nest limit can never be unrolled, so the
     * simulation stops there. */
    const uint32_t limit =
        patchId == kPatchUnrollUnlimited ? slvUNROLL_MAX_NESTED_PRODUCT : slvUNROLL_MAX_ITERATIONS;
    uint32_t count = 0;
    // The loop is simulated rather than solved by a formula, using the same addWords that
    // genUnrolledCode uses, so wrapping and float rounding agree with the copies made later. For
    // start 0, `< 8` and step 3 the values 0, 3 and 6 hold and 9 does not, giving a count of 3.
    for (uint32_t value = info->current; holds(k, info->compareKind, value, info->bound);
         value = addWords(k, value, info->step)) {
        // The test comes before the increment, so a loop of exactly limit iterations still passes
        // and the next one gives up with valid left at 0.
        if (count == limit)
            return slvSTATUS_OK;
        ++count;
    }
    // The product covers this loop and the unrolled loops around it, as the body is copied that
    // many times in total. It is compared after each factor and held in 64 bits, so it cannot
    // overflow before the limit stops it.
    uint64_t product = count;
    for (const slsITERATION_CONTEXT *c = generator->iterationContext; c; c = c->next) {
        if (c->isUnrolled)
            product *= c->iterationCount;
        if (product > slvUNROLL_MAX_NESTED_PRODUCT)
            return slvSTATUS_OK;
    }
    info->iterationCount = count;
    info->valid = 1;
    return slvSTATUS_OK;
}

int32_t sloIR_ITERATION_TryToGenUnrolledCode(sloCOMPILER *compiler, slsIR_VISITOR *v,
                                             sloIR_ITERATION *loop, uint32_t *unrolled) {
    *unrolled = 0;
    // Each early return from here on reports success with *unrolled at 0, and the caller then
    // generates the normal loop. That is sound because these checks only inspect the IR and fold
    // values; no code is emitted before genUnrolledCode.
    if (loop->type != slvFOR || !loop->condExpr ||
        sloIR_OBJECT_GetType(loop->condExpr) != slvIR_BINARY_EXPR)
        return slvSTATUS_OK;
    sloIR_BINARY_EXPR *cond = reinterpret_cast<sloIR_BINARY_EXPR *>(loop->condExpr);
    if (!cond->leftOperand || sloIR_OBJECT_GetType(cond->leftOperand) != slvIR_VARIABLE)
        return slvSTATUS_OK;
    slsNAME *index = reinterpret_cast<sloIR_VARIABLE *>(cond->leftOperand)->name;
    IndexKind k;
    // The index must be declared in the loop's own name space. Unrolled copies never write it to a
    // register, so code after the loop must not be able to name it.
    if (!index || index->type != slvNAME_VARIABLE || index->mySpace != loop->forSpace ||
        !loop->forSpace || !isScalar(index->dataType) ||
        !indexKindOf(index->dataType->elementType, &k) ||
        !index->u.variableInfo.isLoopIndexUnrollable)
        return slvSTATUS_OK;
    // The table is indexed by the distance from slvBINARY_GREATER_THAN, so its entries must follow
    // the order of those enumerators. The range check below keeps that distance within the table.
    static const uint32_t kCompare[] = {
        slvUNROLL_GREATER_THAN,    slvUNROLL_LESS_THAN, slvUNROLL_GREATER_THAN_EQUAL,
        slvUNROLL_LESS_THAN_EQUAL, slvUNROLL_EQUAL,     slvUNROLL_NOT_EQUAL};
    if (cond->type < slvBINARY_GREATER_THAN || cond->type > slvBINARY_NOT_EQUAL)
        return slvSTATUS_OK;
    slsUNROLL_INFO info;
    std::memset(&info, 0, sizeof info);
    info.indexName = index;
    info.compareKind = kCompare[cond->type - slvBINARY_GREATER_THAN];
    // The bound is folded into the index's own kind, because holds compares two words of the same
    // kind.
    if (!foldScalar(compiler, cond->rightOperand, k, &info.bound))
        return slvSTATUS_OK;
    /* The initializer: index = constant. */
    sloIR_BASE *init = loop->forInitStatement;
    if (!init || sloIR_OBJECT_GetType(init) != slvIR_BINARY_EXPR)
        return slvSTATUS_OK;
    sloIR_BINARY_EXPR *assign = reinterpret_cast<sloIR_BINARY_EXPR *>(init);
    if (assign->type != slvBINARY_ASSIGN || !isVariableOf(assign->leftOperand, index) ||
        !foldScalar(compiler, assign->rightOperand, k, &info.current))
        return slvSTATUS_OK;
    /* The rest expression: a constant step. */
    sloIR_BASE *rest = loop->forRestExpr;
    if (!rest)
        return slvSTATUS_OK;
    const uint32_t restClass = sloIR_OBJECT_GetType(rest);
    const bool stepped =
        restClass == slvIR_UNARY_EXPR
            ? checkRestExpr1(reinterpret_cast<sloIR_UNARY_EXPR *>(rest), k, &info)
        : restClass == slvIR_BINARY_EXPR
            ? checkRestExpr2(compiler, reinterpret_cast<sloIR_BINARY_EXPR *>(rest), k, &info)
            : false;
    if (!stepped)
        return slvSTATUS_OK;
    sloCODE_GENERATOR *g = compiler->codeGenerator;
    // A negative status is an error, while an OK status with valid clear only means that the loop
    // stays rolled; both leave here.
    int32_t status = _CheckIterationCount(g, compiler->patchId, &info);
    if (status < 0 || !info.valid)
        return status;
    const uint32_t factor = compiler->patchId == kPatchUnrollUnlimited ? 1 : compiler->unrollFactor;
    // The factor carries the copies made by the enclosing unrolled loops. Inside a loop unrolled 4
    // times, an inner loop of 8 iterations gives 32, and that total is what the limit below
    // judges.
    const uint64_t n = (uint64_t)info.iterationCount * factor;
    if (compiler->patchId == kPatchAtomicLoops && loop->genData > slvUNROLL_MAX_ATOMIC_CALLS)
        return slvSTATUS_OK;
    if (n > slvUNROLL_MAX_ITERATIONS)
        return slvSTATUS_OK;
    // The factor is raised only while the body is generated, so nested loops see it, and it is put
    // back on failure as well so that sibling loops do not inherit it.
    const uint32_t saved = compiler->unrollFactor;
    compiler->unrollFactor = (uint32_t)n;
    status = genUnrolledCode(compiler, v, loop, k, info);
    compiler->unrollFactor = saved;
    if (status >= 0)
        *unrolled = 1;
    return status;
}

int32_t sloIR_ITERATION_GenCode(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_ITERATION *loop,
                                void *) {
    if (compiler->compileFlags & slvOPTIMIZATION_UNROLL_ITERATION) {
        uint32_t unrolled = 0;
        int32_t status = sloIR_ITERATION_TryToGenUnrolledCode(compiler, v, loop, &unrolled);
        // After a failure the normal form is not tried, because some copies of the body may
        // already have been emitted.
        if (status < 0 || unrolled)
            return status;
    }
    switch (loop->type) {
    case slvFOR:
        return genForCode(compiler, v, loop);
    case slvWHILE:
        return genWhileCode(compiler, v, loop);
    case slvDO_WHILE:
        return genDoWhileCode(compiler, v, loop);
    default:
        return slvSTATUS_COMPILE_ERROR;
    }
}

int32_t sloIR_JUMP_GenContinueCode(sloCOMPILER *compiler, sloIR_JUMP *jump) {
    const slsITERATION_CONTEXT *c = continueContext(compiler->codeGenerator);
    if (!c) {
        sloCOMPILER_Report(compiler, jump->base.lineNo, jump->base.stringNo, slvREPORT_ERROR,
                           "'continue' is only allowed within loops");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slEmitAlwaysBranchCode(compiler, jump->base.lineNo, jump->base.stringNo, slvOPCODE_JUMP,
                                  continueTarget(c));
}

int32_t sloIR_JUMP_GenBreakCode(sloCOMPILER *compiler, sloIR_JUMP *jump) {
    // Any context will do here, a switch as well as a loop, so break leaves the innermost of them.
    // In an unrolled loop the end label follows the last copy, so the remaining copies are skipped
    // too.
    const slsITERATION_CONTEXT *c = compiler->codeGenerator->iterationContext;
    if (!c) {
        sloCOMPILER_Report(compiler, jump->base.lineNo, jump->base.stringNo, slvREPORT_ERROR,
                           "'break' is only allowed within loops");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slEmitAlwaysBranchCode(compiler, jump->base.lineNo, jump->base.stringNo, slvOPCODE_JUMP,
                                  c->endLabel);
}

int32_t sloIR_LABEL_GenCode(sloCOMPILER *compiler, slsIR_VISITOR *, sloIR_LABEL *label, void *) {
    // The label number was stored in genData0 by sloIR_SWITCH_GenCode before it generated the
    // body. Zero means that no switch has numbered this label, and it is refused.
    const uint32_t number = (uint32_t) reinterpret_cast<uintptr_t>(label->genData0);
    if (label->type > slvDEFAULT || number == 0)
        return slvSTATUS_COMPILE_ERROR;
    return slSetLabel(compiler, label->base.lineNo, label->base.stringNo, number);
}

int32_t sloIR_SWITCH_GenCode(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_SWITCH *node,
                             void *parameters) {
    const Params *request = static_cast<const Params *>(parameters);
    // A null parameters pointer is accepted and handled like a request with another hint.
    if (request && request->hint == 2)
        return slvSTATUS_OK;
    const uint32_t line = node->exprBase.base.lineNo, string = node->exprBase.base.stringNo;
    Params value;
    std::memset(&value, 0, sizeof value);
    value.needROperand = 1;
    // The selector is evaluated once, before the case tests, and each comparison reuses the same
    // operand. value must therefore stay unfinalized until the last test has been emitted.
    int32_t status = node->condExpr ? sloIR_OBJECT_Accept(compiler, node->condExpr, v, &value)
                                    : slvSTATUS_COMPILE_ERROR;
    const slsROPERAND *selector = static_cast<const slsROPERAND *>(value.rOperands);
    if (status >= 0 && !selector)
        status = slGenNotBuilt(compiler, line, string, "switch expression of this kind");
    // A switch without a body still evaluates its expression, but makes no labels and emits no
    // tests.
    if (status >= 0 && node->switchBody) {
        sloCODE_GENERATOR *g = compiler->codeGenerator;
        const slsITERATION_CONTEXT *outer = g->iterationContext;
        /* break leaves the switch; continue keeps the enclosing loop's
         * target (the current iteration's in an unrolled loop). */
        slsITERATION_CONTEXT c;
        std::memset(&c, 0, sizeof c);
        // Setting continueToLabel makes continueTarget return continueLabel, since a switch has no
        // head label. The label is copied from the enclosing context, so a continue passes through
        // nested switches to the loop outside them.
        c.continueToLabel = 1;
        c.hasLoopTarget = outer ? outer->hasLoopTarget : 0;
        c.continueLabel = outer && outer->hasLoopTarget ? continueTarget(outer) : 0;
        c.endLabel = slNewLabel(compiler);
        ContextGuard guard(g, &c);
        /* Every case is tested first, the default (or, without one, the end)
         * taken when none matched. */
        uint32_t otherwise = c.endLabel;
        // The labels are numbered before the body is generated, because visiting the body places
        // each one by reading its genData0.
        for (sloIR_LABEL *label = node->cases; label && status >= 0; label = label->nextCase) {
            const uint32_t number = slNewLabel(compiler);
            label->genData0 = reinterpret_cast<void *>((uintptr_t)number);
            if (label->type == slvDEFAULT) {
                // The default only records its label and emits no test, so cases listed after it
                // are still compared before the jump to it.
                otherwise = number;
                continue;
            }
            if (label->type != slvCASE || !label->caseValue) {
                status = slvSTATUS_COMPILE_ERROR;
                break;
            }
            Params k;
            std::memset(&k, 0, sizeof k);
            k.needROperand = 1;
            status = sloIR_OBJECT_Accept(compiler, &label->caseValue->exprBase.base, v, &k);
            // caseValue points into k, so the comparison has to be emitted before k is finalized
            // at the end of this pass.
            const slsROPERAND *caseValue = static_cast<const slsROPERAND *>(k.rOperands);
            if (status >= 0 && !caseValue)
                status = slGenNotBuilt(compiler, line, string, "case value of this kind");
            if (status >= 0)
                status = slGenCompareJumpCode(compiler, label->base.lineNo, label->base.stringNo,
                                              number, 1, slvCONDITION_EQUAL, selector, caseValue);
            slsGEN_CODE_PARAMETERS_Finalize(compiler, &k);
        }
        // This jump follows the last test and keeps unmatched values from running into the first
        // case. The body is generated as one piece, so a case without a break falls through to the
        // next.
        if (status >= 0)
            status = slEmitAlwaysBranchCode(compiler, line, string, slvOPCODE_JUMP, otherwise);
        if (status >= 0)
            status = genStatement(compiler, v, node->switchBody);
        if (status >= 0)
            status = slSetLabel(compiler, line, string, c.endLabel);
    }
    slsGEN_CODE_PARAMETERS_Finalize(compiler, &value);
    return status;
}

int32_t slGenSelectExprCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            const slsIOPERAND *result, const slsROPERAND *condition,
                            const slsROPERAND *trueValue, const slsROPERAND *falseValue) {
    const bool dump = (compiler->dumpFlags & slvDUMP_CODE_GENERATOR) != 0;
    if (dump) {
        // The number shown adds one when the emitter still holds a pending instruction, which the
        // binary's own count does not yet include.
        sloCOMPILER_Dump(compiler, slvDUMP_CODE_GENERATOR, "%04u: line=%d string=%d type=\"%s\"",
                         qxSHADER_GetInstructionCount(compiler->binary) +
                             (compiler->codeEmitter &&
                              compiler->codeEmitter->pendingKind != slvEMITTER_PENDING_NONE),
                         (int)lineNo, (int)stringNo, "select");
        sloCOMPILER_IncrDumpOffset(compiler);
        sloCOMPILER_Dump(compiler, slvDUMP_CODE_GENERATOR,
                         "ioperand dataType=%s tempRegIndex=r%d />",
                         qxGetDataTypeName(result->dataType), (int)result->tempRegIndex);
    }
    /* Selection moves bits: float values are selected as ints of the same
     * component count, the condition is read as ints. */
    auto asInt = [](uint32_t type) {
        // The mapping relies on the integer types following one another from X1 to X4: three
        // components give X1 plus 2. A count outside 1 to 4 falls back to X1.
        const uint32_t n = qxGetDataTypeComponentCount(type);
        return (uint32_t)qxSHADER_INTEGER_X1 + (n >= 1 && n <= 4 ? n - 1 : 0);
    };
    auto retyped = [&](uint32_t type) {
        return qxGetComponentDataType(type) == qxSHADER_FLOAT_X1 ? asInt(type) : type;
    };
    // Copies are retyped, so the caller's operands keep their own types. Only the type tags
    // change; a constant's stored value is not converted, and its float bits reach the result
    // intact.
    slsROPERAND cond = *condition, t = *trueValue, f = *falseValue;
    cond.dataType = asInt(condition->dataType);
    if (cond.isReg)
        cond.u.reg.dataType = cond.dataType;
    else
        cond.u.constant.dataType = cond.dataType;
    // The type is held both in the operand and in its register or constant, and the two must be
    // changed together to stay consistent. Types without float components pass through unchanged.
    for (slsROPERAND *r : {&t, &f}) {
        r->dataType = retyped(r->dataType);
        if (r->isReg)
            r->u.reg.dataType = retyped(r->u.reg.dataType);
        else
            r->u.constant.dataType = retyped(r->u.constant.dataType);
    }
    slsIOPERAND out = *result;
    // The destination gets the same retyping as the values, so a float result is written as
    // integers with the same bits.
    out.dataType = retyped(result->dataType);
    slsLOPERAND lop;
    slsLOPERAND_InitializeUsingIOperand(&lop, &out);
    slsTARGET target;
    slsCOMPONENT_SELECTION reversed;
    slsSOURCE sc, st, sf;
    int32_t status = _ConvLOperandToTarget(&lop, &target, &reversed);
    if (status >= 0)
        status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, &cond, &sc);
    if (status >= 0)
        status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, &t, &st);
    if (status >= 0)
        status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, &f, &sf);
    // The emitter takes the false source before the true one, the opposite of this function's
    // parameter order. Swapping st and sf here would select the wrong value.
    if (status >= 0)
        status = slEmitSelectCode(compiler, lineNo, stringNo, &target, &sc, &sf, &st);
    if (dump && status >= 0)
        sloCOMPILER_DecrDumpOffset(compiler);
    return status;
}

} // extern "C"
