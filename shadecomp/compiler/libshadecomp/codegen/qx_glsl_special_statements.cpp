/* The repeated-statement peephole: analysis of a statement's use of one
 * constant vector component, structural equality up to that component,
 * the proof that the inputs are equal at both components, and the copies
 * that replace the repeated statement. */
#include "qx_glsl_special_statements.h"

#include <cstring>
#include <initializer_list>

#include "qx_glsl_codegen_records.h"
#include "qx_glsl_operand.h"

namespace {

// This range test, like the other kind and operator tests below, depends on the order of the
// enumerators; inserting a value between the two ends changes what is accepted.
bool isNumericKind(uint32_t kind) {
    return kind >= slvTYPE_BOOL && kind <= slvTYPE_HALF;
}

// A null type is not a scalar, so nodes for which typeOf finds no type fail this test without a
// separate check.
bool isScalar(const slsDATA_TYPE *t) {
    return t && t->arrayLength == 0 && t->vectorSize == 0 && t->matrixSize == 0 &&
           isNumericKind(t->elementType);
}

bool isPlainVector(const slsDATA_TYPE *t) {
    return t && t->arrayLength == 0 && t->vectorSize > 0 && t->matrixSize == 0 &&
           isNumericKind(t->elementType);
}

// The listed classes are turned away before the cast to an expression; callers get null for them.
const slsDATA_TYPE *typeOf(sloIR_BASE *node) {
    const uint32_t cls = sloIR_OBJECT_GetType(node);
    if (cls == slvIR_SET || cls == slvIR_ITERATION || cls == slvIR_JUMP || cls == slvIR_LABEL ||
        cls == slvIR_TLM_ASM || cls == slvIR_SWITCH)
        return nullptr;
    return sloIR_AsExpr(node)->dataType;
}

// Names are compared by address, not by spelling, so two variables of the same name in different
// scopes stay distinct.
int32_t find(slsNAME *const *list, uint32_t count, const slsNAME *name) {
    for (uint32_t i = 0; i < count; ++i)
        if (list[i] == name)
            return (int32_t)i;
    return -1;
}

/* A call whose callee writes an argument (an out or inout parameter) or is
 * defined in the shader: its effects are not followed. */
bool isOpaqueCall(const sloIR_POLYNARY_EXPR *e) {
    if (e->type != slvPOLYNARY_FUNC_CALL)
        return false;
    const slsNAME *callee = e->funcName;
    // An unresolved callee is treated like a user function, because nothing is known about its
    // effects.
    if (!callee || !callee->isBuiltIn)
        return true;
    // Without a local name space there are no parameters to inspect, so the built-in counts as
    // writing none.
    if (!callee->u.funcInfo.localSpace)
        return false;
    slmLIST_FOR_EACH(&callee->u.funcInfo.localSpace->names, node) {
        const slsNAME *param = reinterpret_cast<const slsNAME *>(node);
        // The loop relies on parameters standing first in the list; the first other name ends it.
        if (param->type != slvNAME_PARAMETER)
            break;
        const uint32_t q = param->dataType ? param->dataType->qualifier : 0;
        if (q == slvSTORAGE_OUT || q == slvSTORAGE_INOUT)
            return true;
    }
    return false;
}

// Records one access to a component of a vector. The first access fixes the component for the
// whole statement, and a different one invalidates it: in v[0] = w[1] the value is visited first
// and sets index 1, then the target's index 0 fails.
void addName(slsNAME *name, uint32_t index, uint32_t isWritten, uint32_t isRead,
             slsVECTOR_INDEX_USAGE *u) {
    if (u->vectorIndex == -1) {
        u->vectorIndex = (int32_t)index;
    } else if (u->vectorIndex != (int32_t)index) {
        u->valid = 0;
        return;
    }
    if (isRead) {
        // A read is an input only if no earlier write is sure to have happened on the way to it. A
        // write at depth 0 covers a read at depth 1, while a name marked as not written must still
        // count as an input, so that marker has to compare greater than any depth.
        const int32_t w = find(u->writtenNames, u->writtenCount, name);
        const bool writtenHere = w >= 0 && u->writtenLevels[w] <= u->depth;
        if (!writtenHere && find(u->readNames, u->readCount, name) < 0) {
            // A full table invalidates the statement, since an input left out would escape the
            // equality proof.
            if (u->readCount == slvVECTOR_INDEX_MAX_NAMES) {
                u->valid = 0;
                return;
            }
            u->readNames[u->readCount++] = name;
        }
    }
    // The read is handled before the write, so a compound assignment such as v[0] += s lists v as
    // an input as well as a written name.
    if (isWritten) {
        const int32_t w = find(u->writtenNames, u->writtenCount, name);
        if (w >= 0) {
            // The shallowest level is kept. A name whose branch write was reset becomes definite
            // again when the statement later writes it at depth 0.
            if (u->depth < u->writtenLevels[w])
                u->writtenLevels[w] = u->depth;
        } else if (u->writtenCount == slvVECTOR_INDEX_MAX_NAMES) {
            u->valid = 0;
        } else {
            u->writtenNames[u->writtenCount] = name;
            u->writtenLevels[u->writtenCount++] = u->depth;
        }
    }
}

/* After a branch at depth d + 1: what only that branch wrote is not
 * written on every path. */
void resetBranchWrites(slsVECTOR_INDEX_USAGE *u, uint32_t outerDepth) {
    // The name stays in the list with its level marked. Even a name that both branches write ends
    // up marked, because the reset runs after each branch; only a write outside the selection
    // makes it definite.
    for (uint32_t i = 0; i < u->writtenCount; ++i)
        if (u->writtenLevels[i] != slvVECTOR_INDEX_NOT_WRITTEN && u->writtenLevels[i] > outerDepth)
            u->writtenLevels[i] = slvVECTOR_INDEX_NOT_WRITTEN;
}

/* The variable an l-value writes into (through subscripts, swizzles and
 * field selections), or NULL. */
slsNAME *rootName(sloIR_BASE *node) {
    // Each step moves to the object being subscripted or selected from, so a[2].xy leads to a. Any
    // other node, such as a call, ends the search with null.
    while (node) {
        const uint32_t cls = sloIR_OBJECT_GetType(node);
        if (cls == slvIR_VARIABLE)
            return reinterpret_cast<sloIR_VARIABLE *>(node)->name;
        if (cls == slvIR_BINARY_EXPR &&
            reinterpret_cast<sloIR_BINARY_EXPR *>(node)->type == slvBINARY_SUBSCRIPT)
            node = reinterpret_cast<sloIR_BINARY_EXPR *>(node)->leftOperand;
        else if (cls == slvIR_UNARY_EXPR &&
                 (reinterpret_cast<sloIR_UNARY_EXPR *>(node)->type ==
                      slvUNARY_COMPONENT_SELECTION ||
                  reinterpret_cast<sloIR_UNARY_EXPR *>(node)->type == slvUNARY_FIELD_SELECTION))
            node = reinterpret_cast<sloIR_UNARY_EXPR *>(node)->operand;
        else
            return nullptr;
    }
    return nullptr;
}

bool isAssignment(uint32_t binaryType) {
    return binaryType >= slvBINARY_ASSIGN && binaryType <= slvBINARY_MOD_ASSIGN;
}

bool isIncOrDec(uint32_t unaryType) {
    return unaryType >= slvUNARY_POST_INCREMENT && unaryType <= slvUNARY_PRE_DECREMENT;
}

/* Which names hold values equal at components a and b, while the members
 * of a set are followed in order. */
struct Tracker {
    // The list belongs to the caller and must outlive the tracker. The entries run parallel to it,
    // and a true entry is a proof; false means only that equality is not known.
    slsNAME *const *names;
    uint32_t count;
    uint32_t a, b;
    bool entries[slvVECTOR_INDEX_MAX_NAMES];

    void resetAll() {
        for (uint32_t i = 0; i < count; ++i)
            entries[i] = false;
    }
    // A null name or one outside the list yields -1, which callers read as not tracked.
    int32_t slot(const slsNAME *name) const { return name ? find(names, count, name) : -1; }

    /* Whether the value of node is equal at components a and b. */
    bool value(sloIR_BASE *node) const {
        if (!node)
            return false;
        const uint32_t cls = sloIR_OBJECT_GetType(node);
        const slsDATA_TYPE *type = typeOf(node);
        const bool expression = cls == slvIR_CONSTANT || cls == slvIR_VARIABLE ||
                                cls == slvIR_UNARY_EXPR || cls == slvIR_BINARY_EXPR ||
                                cls == slvIR_POLYNARY_EXPR;
        // A scalar used with a vector supplies the same value to every component, so it is equal
        // at a and b without a look at its operands. An opaque call is kept out and falls to the
        // switch, which rejects it.
        if (expression && isScalar(type) &&
            !(cls == slvIR_POLYNARY_EXPR &&
              isOpaqueCall(reinterpret_cast<sloIR_POLYNARY_EXPR *>(node))))
            return true;
        switch (cls) {
        case slvIR_CONSTANT: {
            // The stored words are compared, not numeric values. For the constant (1, 2, 1)
            // components 0 and 2 are equal while 0 and 1 are not; an index past the end proves
            // nothing.
            const sloIR_CONSTANT *k = reinterpret_cast<const sloIR_CONSTANT *>(node);
            return isPlainVector(type) && k->valueCount == type->vectorSize && a < k->valueCount &&
                   b < k->valueCount && k->values[a] == k->values[b];
        }
        case slvIR_VARIABLE: {
            // An untracked variable counts as unequal, which can only prevent a replacement.
            const int32_t i = slot(reinterpret_cast<sloIR_VARIABLE *>(node)->name);
            return i >= 0 && entries[i];
        }
        case slvIR_UNARY_EXPR: {
            const sloIR_UNARY_EXPR *u = reinterpret_cast<const sloIR_UNARY_EXPR *>(node);
            if (u->type == slvUNARY_COMPONENT_SELECTION) {
                // Equal selectors pick the same source component, so the operand need not be
                // examined: v.xxy is equal at 0 and 1 whatever v holds. A component the selection
                // does not have gives false.
                const slsCOMPONENT_SELECTION &s = u->u.componentSelection;
                const uint8_t c[4] = {s.x, s.y, s.z, s.w};
                return a < s.components && b < s.components && c[a] == c[b];
            }
            if (isIncOrDec(u->type) || u->type == slvUNARY_NEG || u->type == slvUNARY_NOT)
                return value(u->operand);
            return false;
        }
        case slvIR_BINARY_EXPR: {
            const sloIR_BINARY_EXPR *e = reinterpret_cast<const sloIR_BINARY_EXPR *>(node);
            // These operators are proved through their operands: both must be equal at a and b. In
            // w * 2.0 the scalar passes at once and w decides.
            if (e->type >= slvBINARY_ADD && e->type <= slvBINARY_DIV)
                return value(e->leftOperand) && value(e->rightOperand);
            if (e->type >= slvBINARY_GREATER_THAN && e->type <= slvBINARY_XOR)
                return true;
            // The result of a sequence or a plain assignment is its right operand, so only that
            // side matters here.
            if (e->type == slvBINARY_SEQUENCE || e->type == slvBINARY_ASSIGN)
                return value(e->rightOperand);
            return false;
        }
        default:
            return false;
        }
    }

    /* Follows the writes of one expression in evaluation order. Writes
     * this cannot follow (calls that write arguments or run user code,
     * branches inside the expression) clear every entry. */
    void effects(sloIR_BASE *node) {
        // A null child, such as an absent operand, has no effect on the entries.
        if (!node)
            return;
        switch (sloIR_OBJECT_GetType(node)) {
        case slvIR_CONSTANT:
        case slvIR_VARIABLE:
            return;
        case slvIR_UNARY_EXPR: {
            sloIR_UNARY_EXPR *u = reinterpret_cast<sloIR_UNARY_EXPR *>(node);
            // Inner writes are applied first, as the operand is evaluated before the step itself.
            effects(u->operand);
            const int32_t i = isIncOrDec(u->type) ? slot(rootName(u->operand)) : -1;
            /* All components step alike; a single component does not. */
            if (i >= 0 && sloIR_OBJECT_GetType(u->operand) != slvIR_VARIABLE)
                entries[i] = false;
            return;
        }
        case slvIR_BINARY_EXPR: {
            sloIR_BINARY_EXPR *e = reinterpret_cast<sloIR_BINARY_EXPR *>(node);
            if (!isAssignment(e->type)) {
                effects(e->leftOperand);
                effects(e->rightOperand);
                return;
            }
            // This must be judged before the right side's own effects change the entries, because
            // value reads their present state. If the right side writes something, the judgement
            // could be stale, so equality is not claimed.
            const bool equal = value(e->rightOperand) && !hasWrites(e->rightOperand);
            effects(e->rightOperand);
            effects(e->leftOperand);
            // An untracked target changes no entry, but writes nested in either side have already
            // been followed above.
            const int32_t i = slot(rootName(e->leftOperand));
            if (i < 0)
                return;
            // Only a write to the whole variable can establish equality. With w proved equal, v =
            // -w sets v's entry and v += 2.0 keeps it, while v[0] = 1.0 clears it even if the
            // components happen to match.
            const bool whole = sloIR_OBJECT_GetType(e->leftOperand) == slvIR_VARIABLE;
            if (whole && e->type == slvBINARY_ASSIGN)
                entries[i] = equal;
            else if (whole && e->type >= slvBINARY_MUL_ASSIGN && e->type <= slvBINARY_SUB_ASSIGN)
                entries[i] = entries[i] && equal;
            else
                entries[i] = false;
            return;
        }
        case slvIR_POLYNARY_EXPR: {
            sloIR_POLYNARY_EXPR *e = reinterpret_cast<sloIR_POLYNARY_EXPR *>(node);
            // Arguments are followed in list order, and a reset for an opaque call comes last so
            // that no argument's write can set an entry again afterwards.
            if (e->operands)
                slmLIST_FOR_EACH(&e->operands->members, member) {
                    effects(reinterpret_cast<sloIR_BASE *>(member));
                }
            if (isOpaqueCall(e))
                resetAll();
            return;
        }
        default:
            // Selections, loops, jumps and nested sets arrive here. Whatever they write is
            // unknown, so all proofs gathered so far are dropped and only later assignments can
            // restore them.
            resetAll();
            return;
        }
    }

    // Tells whether evaluating the expression may change a variable. Node classes it does not know
    // count as writing, so the answer errs towards yes.
    static bool hasWrites(sloIR_BASE *node) {
        if (!node)
            return false;
        switch (sloIR_OBJECT_GetType(node)) {
        case slvIR_CONSTANT:
        case slvIR_VARIABLE:
            return false;
        case slvIR_UNARY_EXPR: {
            sloIR_UNARY_EXPR *u = reinterpret_cast<sloIR_UNARY_EXPR *>(node);
            return isIncOrDec(u->type) || hasWrites(u->operand);
        }
        case slvIR_BINARY_EXPR: {
            sloIR_BINARY_EXPR *e = reinterpret_cast<sloIR_BINARY_EXPR *>(node);
            return isAssignment(e->type) || hasWrites(e->leftOperand) || hasWrites(e->rightOperand);
        }
        case slvIR_POLYNARY_EXPR: {
            sloIR_POLYNARY_EXPR *e = reinterpret_cast<sloIR_POLYNARY_EXPR *>(node);
            // An opaque call may write through its arguments or in its body, so it counts as a
            // write even if no argument contains one.
            if (isOpaqueCall(e))
                return true;
            if (e->operands)
                slmLIST_FOR_EACH(&e->operands->members, member) {
                    if (hasWrites(reinterpret_cast<sloIR_BASE *>(member)))
                        return true;
                }
            return false;
        }
        default:
            return true;
        }
    }
};

bool sameSelection(const slsCOMPONENT_SELECTION &x, const slsCOMPONENT_SELECTION &y) {
    // All four selectors are compared, including those beyond the component count, so a difference
    // in an unused one also makes the selections unequal.
    return x.components == y.components && x.x == y.x && x.y == y.y && x.z == y.z && x.w == y.w;
}

} // namespace

extern "C" {

// Walks a statement and collects in u the one vector component it uses, its inputs and its written
// names. The two flags describe what the parent does with this node's value. Once valid is 0 it
// stays 0 and the remaining calls return at once, so the other fields of u mean something only
// while valid is set.
void sloIR_BASE_UsingSingleVectorIndex(sloCOMPILER *compiler, sloIR_BASE *node, uint32_t isWritten,
                                       uint32_t isRead, slsVECTOR_INDEX_USAGE *u) {
    if (!u->valid)
        return;
    if (!node) {
        u->valid = 0;
        return;
    }
    switch (sloIR_OBJECT_GetType(node)) {
    case slvIR_VARIABLE:
    case slvIR_CONSTANT:
        /* Scalars only; a scalar that the statement writes would not be
         * written by the copies, so it disqualifies. */
        if (!isScalar(typeOf(node)) || isWritten)
            u->valid = 0;
        return;
    case slvIR_SET: {
        sloIR_SET *set = reinterpret_cast<sloIR_SET *>(node);
        // Members are visited in order, which lets an earlier write cover a later read. Their
        // values are unused, so neither flag is set.
        slmLIST_FOR_EACH(&set->members, member) {
            sloIR_BASE_UsingSingleVectorIndex(compiler, reinterpret_cast<sloIR_BASE *>(member), 0,
                                              0, u);
        }
        return;
    }
    case slvIR_SELECTION: {
        sloIR_SELECTION *s = reinterpret_cast<sloIR_SELECTION *>(node);
        // The condition is evaluated on every path, so it is visited at the outer depth, before
        // the depth is raised.
        sloIR_BASE_UsingSingleVectorIndex(compiler, s->condExpr, 0, 1, u);
        const uint32_t outer = u->depth++;
        u->selectionCount++;
        // Writes of the first branch are reset before the second is visited; otherwise a read in
        // the second branch would wrongly be taken as covered. A selection used as a value passes
        // isRead on to both branches.
        for (sloIR_BASE *branch : {s->trueOperand, s->falseOperand}) {
            if (branch)
                sloIR_BASE_UsingSingleVectorIndex(compiler, branch, 0, isRead, u);
            resetBranchWrites(u, outer);
        }
        u->depth = outer;
        return;
    }
    case slvIR_POLYNARY_EXPR: {
        sloIR_POLYNARY_EXPR *e = reinterpret_cast<sloIR_POLYNARY_EXPR *>(node);
        // Besides opaque calls, a call result used as a write target is refused, as no variable
        // could be recorded for it.
        if (isOpaqueCall(e) || isWritten) {
            u->valid = 0;
            return;
        }
        // Arguments are marked as read even when the call's own result is unused.
        if (e->operands)
            slmLIST_FOR_EACH(&e->operands->members, member) {
                sloIR_BASE_UsingSingleVectorIndex(compiler, reinterpret_cast<sloIR_BASE *>(member),
                                                  0, 1, u);
            }
        return;
    }
    case slvIR_BINARY_EXPR: {
        sloIR_BINARY_EXPR *e = reinterpret_cast<sloIR_BINARY_EXPR *>(node);
        if (e->type == slvBINARY_SUBSCRIPT) {
            sloIR_BASE *l = e->leftOperand, *r = e->rightOperand;
            // Only a plain vector variable with a constant index qualifies. A variable index as in
            // v[i], or a nested one as in m[1][0], leaves no single component to compare.
            if (!l || !r || sloIR_OBJECT_GetType(l) != slvIR_VARIABLE ||
                sloIR_OBJECT_GetType(r) != slvIR_CONSTANT ||
                !isPlainVector(reinterpret_cast<sloIR_VARIABLE *>(l)->name->dataType) ||
                reinterpret_cast<sloIR_CONSTANT *>(r)->valueCount < 1) {
                u->valid = 0;
                return;
            }
            addName(reinterpret_cast<sloIR_VARIABLE *>(l)->name,
                    reinterpret_cast<sloIR_CONSTANT *>(r)->values[0], isWritten, isRead, u);
            return;
        }
        // Among binary expressions only a subscript, handled above, can be a target here.
        if (isWritten) {
            u->valid = 0;
            return;
        }
        if (e->type >= slvBINARY_ADD && e->type <= slvBINARY_XOR) {
            sloIR_BASE_UsingSingleVectorIndex(compiler, e->leftOperand, 0, isRead, u);
            sloIR_BASE_UsingSingleVectorIndex(compiler, e->rightOperand, 0, isRead, u);
        } else if (e->type == slvBINARY_SEQUENCE) {
            // The left value of a sequence is discarded, so it counts as read only where its own
            // subexpressions read something.
            sloIR_BASE_UsingSingleVectorIndex(compiler, e->leftOperand, 0, 0, u);
            sloIR_BASE_UsingSingleVectorIndex(compiler, e->rightOperand, 0, isRead, u);
        } else if (isAssignment(e->type)) {
            /* The value is read before the target is written. */
            sloIR_BASE_UsingSingleVectorIndex(compiler, e->rightOperand, 0, 1, u);
            // A plain assignment does not read its target, but a compound one does, and that makes
            // the old value an input.
            sloIR_BASE_UsingSingleVectorIndex(compiler, e->leftOperand, 1,
                                              e->type != slvBINARY_ASSIGN, u);
        } else {
            u->valid = 0;
        }
        return;
    }
    case slvIR_UNARY_EXPR: {
        sloIR_UNARY_EXPR *e = reinterpret_cast<sloIR_UNARY_EXPR *>(node);
        if (isIncOrDec(e->type)) {
            // The operand is both an input and a written name, as the new value depends on the
            // old.
            sloIR_BASE_UsingSingleVectorIndex(compiler, e->operand, 1, 1, u);
        } else if (e->type >= slvUNARY_NEG && e->type <= slvUNARY_NOT && !isWritten) {
            sloIR_BASE_UsingSingleVectorIndex(compiler, e->operand, 0, isRead, u);
        } else if (e->type == slvUNARY_FIELD_SELECTION) {
            // A scalar field is accepted for reading without recording a name, like a scalar
            // variable. Writing one is refused because the copies replace only vector components.
            if (!isScalar(e->exprBase.dataType) || isWritten)
                u->valid = 0;
        } else if (e->type == slvUNARY_COMPONENT_SELECTION &&
                   e->u.componentSelection.components == 1 && e->operand &&
                   sloIR_OBJECT_GetType(e->operand) == slvIR_VARIABLE &&
                   isPlainVector(reinterpret_cast<sloIR_VARIABLE *>(e->operand)->name->dataType)) {
            // The selector serves as the index, so v.y and v[1] both record component 1. A
            // selection of several components falls through to the refusal below.
            addName(reinterpret_cast<sloIR_VARIABLE *>(e->operand)->name, e->u.componentSelection.x,
                    isWritten, isRead, u);
        } else {
            u->valid = 0;
        }
        return;
    }
    default:
        u->valid = 0;
        return;
    }
}

// Compares two trees node by node and ignores just the index of a subscript. It does not check
// what those indices are, so both statements must have passed the single-index analysis first.
int32_t sloIR_BASE_IsEqualExceptVectorIndex(sloCOMPILER *compiler, sloIR_BASE *a, sloIR_BASE *b) {
    if (!a || !b)
        return a == b;
    const uint32_t cls = sloIR_OBJECT_GetType(a);
    if (cls != sloIR_OBJECT_GetType(b))
        return 0;
    switch (cls) {
    case slvIR_VARIABLE:
        // The same declaration is required, not merely the same spelling.
        return reinterpret_cast<sloIR_VARIABLE *>(a)->name ==
               reinterpret_cast<sloIR_VARIABLE *>(b)->name;
    case slvIR_SET: {
        sloIR_SET *x = reinterpret_cast<sloIR_SET *>(a), *y = reinterpret_cast<sloIR_SET *>(b);
        if (x->type != y->type)
            return 0;
        // The lists are walked in step, so members in a different order make the sets unequal.
        slsLIST_NODE *m = x->members.next, *n = y->members.next;
        for (; m != &x->members && n != &y->members; m = m->next, n = n->next)
            if (!sloIR_BASE_IsEqualExceptVectorIndex(compiler, reinterpret_cast<sloIR_BASE *>(m),
                                                     reinterpret_cast<sloIR_BASE *>(n)))
                return 0;
        /* Both lists end together: extra members make the sets differ. */
        return m == &x->members && n == &y->members;
    }
    case slvIR_SELECTION: {
        sloIR_SELECTION *x = reinterpret_cast<sloIR_SELECTION *>(a),
                        *y = reinterpret_cast<sloIR_SELECTION *>(b);
        // Absent branches are null, and the null test at the top makes two absent ones equal and
        // one absent one unequal.
        return sloIR_BASE_IsEqualExceptVectorIndex(compiler, x->condExpr, y->condExpr) &&
               sloIR_BASE_IsEqualExceptVectorIndex(compiler, x->trueOperand, y->trueOperand) &&
               sloIR_BASE_IsEqualExceptVectorIndex(compiler, x->falseOperand, y->falseOperand);
    }
    case slvIR_CONSTANT: {
        sloIR_CONSTANT *x = reinterpret_cast<sloIR_CONSTANT *>(a),
                       *y = reinterpret_cast<sloIR_CONSTANT *>(b);
        // Zero-length constants skip memcmp, so their value pointers are not passed to it.
        return x->valueCount == y->valueCount &&
               (x->valueCount == 0 ||
                std::memcmp(x->values, y->values, x->valueCount * sizeof(uint32_t)) == 0);
    }
    case slvIR_POLYNARY_EXPR: {
        sloIR_POLYNARY_EXPR *x = reinterpret_cast<sloIR_POLYNARY_EXPR *>(a),
                            *y = reinterpret_cast<sloIR_POLYNARY_EXPR *>(b);
        /* The same callee: max and min share the call operator. */
        if (x->type != y->type || x->funcName != y->funcName)
            return 0;
        if (!x->operands || !y->operands)
            return x->operands == y->operands;
        // The operand lists are themselves sets, so count, order and set type are all checked by
        // the set case.
        return sloIR_BASE_IsEqualExceptVectorIndex(compiler, &x->operands->base,
                                                   &y->operands->base);
    }
    case slvIR_BINARY_EXPR: {
        sloIR_BINARY_EXPR *x = reinterpret_cast<sloIR_BINARY_EXPR *>(a),
                          *y = reinterpret_cast<sloIR_BINARY_EXPR *>(b);
        // The right side of a subscript is the index that may differ: v[0] matches v[1]. For other
        // operators both sides must match.
        return x->type == y->type &&
               sloIR_BASE_IsEqualExceptVectorIndex(compiler, x->leftOperand, y->leftOperand) &&
               (x->type == slvBINARY_SUBSCRIPT ||
                sloIR_BASE_IsEqualExceptVectorIndex(compiler, x->rightOperand, y->rightOperand));
    }
    case slvIR_UNARY_EXPR: {
        sloIR_UNARY_EXPR *x = reinterpret_cast<sloIR_UNARY_EXPR *>(a),
                         *y = reinterpret_cast<sloIR_UNARY_EXPR *>(b);
        if (x->type != y->type)
            return 0;
        if (x->type == slvUNARY_COMPONENT_SELECTION &&
            !sameSelection(x->u.componentSelection, y->u.componentSelection))
            return 0;
        if (x->type == slvUNARY_FIELD_SELECTION && x->u.fieldName != y->u.fieldName)
            return 0;
        // Operator, selectors and field name agree at this point, so the operands decide.
        return sloIR_BASE_IsEqualExceptVectorIndex(compiler, x->operand, y->operand);
    }
    default:
        return 0;
    }
}

int32_t sloIR_SET_CompareAllNamesComponent(sloCOMPILER *, sloIR_SET *set, sloIR_BASE *stopAt,
                                           uint32_t count, slsNAME *const *names, uint32_t indexA,
                                           uint32_t indexB) {
    // The tracker's entries have a fixed size, so a longer name list would overrun them.
    if (count > slvVECTOR_INDEX_MAX_NAMES)
        return 0;
    // Entries start false: at the head of the set nothing is known about any name, and equality
    // must be earned by a write within the set.
    Tracker t{names, count, indexA, indexB, {}};
    uint32_t walked = 0;
    slmLIST_FOR_EACH(&set->members, member) {
        sloIR_BASE *node = reinterpret_cast<sloIR_BASE *>(member);
        // The walk stops in front of the remembered statement, since the inputs must be equal at
        // the point where that statement begins.
        if (node == stopAt)
            break;
        // The limit bounds the cost of repeated walks through a long set; exceeding it simply
        // means no proof.
        if (++walked > slvSPECIAL_STATEMENT_MAX_WALK)
            return 0;
        t.effects(node);
    }
    // Every input must be proved. With no inputs the loop does not run and the answer is yes.
    for (uint32_t i = 0; i < count; ++i)
        if (!t.entries[i])
            return 0;
    return 1;
}

int32_t sloIR_SET_CheckSpecialStatement(sloCOMPILER *compiler, sloIR_SET *set,
                                        sloIR_BASE *statement, slsSPECIAL_STATEMENT_STATE *state,
                                        slsVECTOR_INDEX_USAGE *usage) {
    // The whole record is cleared and the index set to -1, which addName takes as no component
    // chosen yet.
    std::memset(usage, 0, sizeof *usage);
    usage->valid = 1;
    usage->vectorIndex = -1;
    sloIR_BASE_UsingSingleVectorIndex(compiler, statement, 0, 0, usage);
    // A valid statement may still touch no vector at all; its index stays -1 and it can be neither
    // replaced nor remembered.
    const bool indexed = usage->valid && usage->vectorIndex >= 0;
    // Every written name must be written on all paths. Otherwise the statement might leave a
    // component untouched that a copy would overwrite.
    bool definite = usage->writtenCount > 0;
    for (uint32_t i = 0; i < usage->writtenCount; ++i)
        definite = definite && usage->writtenLevels[i] != slvVECTOR_INDEX_NOT_WRITTEN;
    // The tests run from cheap to costly, with the walk through the set last. Take n = (0, 0, 0),
    // then n[0] = c ? n[0] : 1.0 and n[1] = c ? n[1] : 1.0. Both statements read and write n,
    // differ only in the index, and n was equal at 0 and 1 beforehand, so n[1] may be copied from
    // n[0]. The first statement touched only component 0, so the second's input is still intact.
    const slsVECTOR_INDEX_USAGE &last = state->usage;
    const bool replace =
        indexed && usage->selectionCount > 0 && definite && state->remembered &&
        usage->vectorIndex != last.vectorIndex && usage->readCount == last.readCount &&
        usage->writtenCount == last.writtenCount &&
        std::memcmp(usage->readNames, last.readNames, usage->readCount * sizeof(slsNAME *)) == 0 &&
        std::memcmp(usage->writtenNames, last.writtenNames,
                    usage->writtenCount * sizeof(slsNAME *)) == 0 &&
        sloIR_BASE_IsEqualExceptVectorIndex(compiler, statement, state->remembered) &&
        sloIR_SET_CompareAllNamesComponent(compiler, set, state->remembered, usage->readCount,
                                           usage->readNames, (uint32_t)last.vectorIndex,
                                           (uint32_t)usage->vectorIndex);
    // The state is left alone on a replacement, so a third repetition for component 2 is again
    // compared with, and copied from, the first statement.
    if (replace)
        return 1;
    // A usable statement becomes the new reference. Any other one clears it, which matters for
    // scalars: if s = 2.0 stood between two repetitions that read s, they would look alike and yet
    // compute different values.
    if (indexed) {
        state->remembered = statement;
        state->usage = *usage;
    } else {
        state->remembered = nullptr;
    }
    return 0;
}

// Replaces the statement by copies when the check allows it. The caller must pass the statements
// of a set in order with the same state, whose remembered pointer starts as null, and must
// generate the statement itself whenever skip is 0 on a successful return.
int32_t sloIR_SET_TryToGenSpecialStatementCode(sloCOMPILER *compiler, sloIR_SET *set,
                                               sloIR_BASE *statement,
                                               slsSPECIAL_STATEMENT_STATE *state) {
    // This is cleared first, so every early return, including a failure, leaves skip at 0.
    state->skip = 0;
    slsVECTOR_INDEX_USAGE usage;
    if (!sloIR_SET_CheckSpecialStatement(compiler, set, statement, state, &usage))
        return slvSTATUS_OK;
    /* The copies read and write the registers the remembered statement
     * wrote; without them the statement is generated as it stands. */
    for (uint32_t i = 0; i < usage.writtenCount; ++i)
        if (usage.writtenNames[i]->logicalRegCount == 0)
            return slvSTATUS_OK;
    // The remembered usage still holds the source component, because the check does not update the
    // state when it answers yes.
    const uint32_t from = (uint32_t)state->usage.vectorIndex;
    const uint32_t to = (uint32_t)usage.vectorIndex;
    // One copy is made for each written name. Each copy stays within one variable, so their order
    // does not matter.
    for (uint32_t i = 0; i < usage.writtenCount; ++i) {
        const slsNAME *name = usage.writtenNames[i];
        // Taking element 0 relies on the register count test above. The recorded names are plain
        // vectors, so the first register is the one addressed.
        const slsLOGICAL_REG &reg = static_cast<const slsLOGICAL_REG *>(name->logicalRegs)[0];
        slsOPERAND_REG r;
        std::memset(&r, 0, sizeof r);
        r.dataType = reg.dataType;
        r.precision = name->dataType->precision;
        r.qualifier = (uint8_t)reg.qualifier;
        r.ownerRef = reg.ownerRef;
        r.memberInfo = reg.memberInfo;
        r.regIndex = reg.regIndex;
        // The register operand covers the whole vector; the constant vector index set further down
        // narrows it to one component.
        r.componentSelection = slGetDefaultComponentSelection(reg.dataType);
        // The copy moves a single component, so both operands carry the component type while the
        // register keeps its vector type.
        const uint32_t component = qxGetComponentDataType(reg.dataType);
        slsLOPERAND target;
        std::memset(&target, 0, sizeof target);
        target.dataType = component;
        target.reg = r;
        target.isComponentSelected = 1;
        // With from 0 and to 1 this pair of operands expresses n[1] = n[0].
        target.vectorIndex = {slvINDEX_CONSTANT, to};
        slsROPERAND source;
        std::memset(&source, 0, sizeof source);
        source.dataType = component;
        source.isReg = 1;
        source.u.reg = r;
        source.vectorIndex = {slvINDEX_CONSTANT, from};
        // The copy is attributed to the source position of the statement it replaces, not to that
        // of the remembered one.
        const int32_t status =
            slGenAssignCode(compiler, statement->lineNo, statement->stringNo, &target, &source);
        if (status < 0)
            return status;
    }
    // This is set only after all copies were generated, telling the caller not to generate the
    // statement as well.
    state->skip = 1;
    return slvSTATUS_OK;
}

} // extern "C"
