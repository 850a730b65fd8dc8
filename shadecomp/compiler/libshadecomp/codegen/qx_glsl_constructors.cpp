/* Constructors: scalar, vector, matrix, struct and array values made from
 * their operands, and the constant fold tried before code is generated. */
#include "qx_glsl_constructors.h"

#include <cstring>
#include <vector>

#include "qx_glsl_gen_types.h"
#include "qx_glsl_scope.h"

namespace {

using Params = slsGEN_CODE_PARAMETERS;

/* Hint of a parameter record: fold only, generate nothing. */
constexpr uint32_t kHintEvaluateOnly = 2;

// The record keeps its operands behind an untyped pointer. The result is null when no r-operand
// was generated, and code that can meet such a record tests for it before reading.
const slsROPERAND *firstROperand(const Params &p) {
    return static_cast<const slsROPERAND *>(p.rOperands);
}

/* ---- constant fold --------------------------------------------------- */

bool isBinaryFoldable(uint32_t kind) {
    // This relies on the order of the binary kinds: those numbered above slvBINARY_SEQUENCE are
    // not folded, so a new kind is foldable or not by where it is placed.
    return kind <= slvBINARY_SEQUENCE;
}

bool isUnaryFoldable(uint32_t kind) {
    // Other unary kinds are refused, which slFoldConstantExpr reports as "no constant" and not as
    // an error, so the expression is generated in the normal way.
    return kind == slvUNARY_NEG || kind == slvUNARY_NOT || kind == slvUNARY_NOT_BITWISE ||
           kind == slvUNARY_COMPONENT_SELECTION || kind == slvUNARY_FIELD_SELECTION;
}

/* A constructor, or a call of a built-in function (the only calls whose
 * value the fold knows). */
bool isPolynaryFoldable(const sloIR_POLYNARY_EXPR *n) {
    // The range test needs the constructor kinds to stay contiguous, from the float constructor to
    // the arrays of arrays.
    if (n->type >= slvPOLYNARY_CONSTRUCT_FLOAT && n->type <= slvPOLYNARY_CONSTRUCT_ARRAYS_OF_ARRAYS)
        return true;
    // The name has to be bound before isBuiltIn can be read; a call whose name is still null
    // counts as not foldable.
    return n->type == slvPOLYNARY_FUNC_CALL && n->funcName && n->funcName->isBuiltIn;
}

// Accepts null, so callers can hand over an optional constant without a test. The node's own
// operation table picks the matching destructor.
void destroyNode(sloCOMPILER *compiler, sloIR_BASE *node) {
    if (node)
        node->ops->destroy(compiler, node);
}

/* A copy of the polynary node over folded operands, then its value. A
 * failing evaluation leaves no constant (the node is generated instead). */
int32_t foldPolynary(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *n, sloIR_CONSTANT **out) {
    // Success with *out still null means "not a constant". The function does not clear *out on the
    // early returns, so the caller must pass it in as null. Folding works on a copy because
    // evaluation consumes its node, while the tree's node is still needed when the code has to be
    // generated.
    const sloIR_BASE &b = n->exprBase.base;
    if (!isPolynaryFoldable(n) || !n->operands || !n->exprBase.dataType)
        return slvSTATUS_OK;
    sloIR_POLYNARY_EXPR *copy = nullptr;
    int32_t status = sloIR_POLYNARY_EXPR_Construct(compiler, b.lineNo, b.stringNo, n->type,
                                                   n->exprBase.dataType, n->funcSymbol, &copy);
    if (status < 0)
        return status;
    sloIR_SET *set = nullptr;
    status = sloIR_SET_Construct(compiler, n->operands->base.lineNo, n->operands->base.stringNo,
                                 n->operands->type, &set);
    if (status < 0) {
        destroyNode(compiler, &copy->exprBase.base);
        return status;
    }
    // Once the set hangs on the copy, the error paths below destroy the copy alone. Before this
    // point the copy has no operands to give up.
    copy->operands = set;
    slmLIST_FOR_EACH(&n->operands->members, member) {
        sloIR_CONSTANT *value = nullptr;
        status = slFoldConstantExpr(compiler, reinterpret_cast<sloIR_BASE *>(member), &value);
        if (status >= 0 && value)
            status = sloIR_SET_AddMember(compiler, set, &value->exprBase.base);
        // One operand without a constant ends the fold. For vec2(1.0, x) the 1.0 is folded and
        // added, x yields null, the copy is destroyed, and the status is still success so that the
        // caller generates the constructor.
        if (status < 0 || !value) {
            destroyNode(compiler, &copy->exprBase.base);
            return status;
        }
    }
    // The copy was made from the function symbol, so a call has to be bound before it is
    // evaluated. This is done after the loop, when its operand set is complete.
    if (n->type == slvPOLYNARY_FUNC_CALL &&
        (status = sloCOMPILER_BindFuncCall(compiler, copy)) < 0) {
        destroyNode(compiler, &copy->exprBase.base);
        return status;
    }
    /* Evaluate consumes the copy when it gives a constant. */
    status = sloIR_POLYNARY_EXPR_Evaluate(compiler, copy, out);
    // A status other than zero counts as "no constant", positive values included. The failure is
    // not passed on, because the expression can still be generated as code.
    if (status != 0 || !*out) {
        destroyNode(compiler, &copy->exprBase.base);
        *out = nullptr;
    }
    return slvSTATUS_OK;
}

/* The fold trial of a constructor, call or binary node for a parameter
 * record: a constant goes into the record (hint 2) or is generated. */
int32_t finishTrial(sloCOMPILER *compiler, slsIR_VISITOR *visitor, Params *p,
                    sloIR_CONSTANT *constant, int32_t *done) {
    *done = 0;
    // The record takes ownership of the constant and gives up the one it held before. A null
    // constant is stored too and done is still set: the caller asked for a value, not for code,
    // and finds a null constant when there is none.
    if (p->hint == kHintEvaluateOnly) {
        destroyNode(compiler, p->constant ? &p->constant->exprBase.base : nullptr);
        p->constant = constant;
        *done = 1;
        return slvSTATUS_OK;
    }
    if (!constant)
        return slvSTATUS_OK;
    *done = 1;
    // Visiting the constant fills the caller's record as for a literal in the source, after which
    // the temporary node can go. done is already 1 here, so a failing status is final and the node
    // is not generated a second time.
    const int32_t status = sloIR_OBJECT_Accept(compiler, &constant->exprBase.base, visitor, p);
    destroyNode(compiler, &constant->exprBase.base);
    return status;
}

// A constant has no storage to assign to, so a request that also wants an l-operand must go
// through normal generation. A null record asks for no value and is refused as well.
bool wantsOnlyROperands(const Params *p) {
    return p && p->needROperand && !p->needLOperand;
}

} // namespace

extern "C" int32_t slFoldConstantExpr(sloCOMPILER *compiler, sloIR_BASE *node,
                                      sloIR_CONSTANT **out) {
    *out = nullptr;
    // There are three outcomes: a negative status is a real error, success with a null *out means
    // the expression is not constant, and success with a constant hands the caller a new object to
    // destroy or pass on. The tree under node is left as it was.
    if (!node)
        return slvSTATUS_OK;
    const uint32_t kind = sloIR_OBJECT_GetType(node);
    if (kind == slvIR_CONSTANT) {
        const sloIR_BASE &b = *node;
        // A clone is returned because the evaluate functions consume their operands; giving out
        // the node itself would take a literal out of the tree.
        return sloIR_CONSTANT_Clone(compiler, b.lineNo, b.stringNo,
                                    reinterpret_cast<sloIR_CONSTANT *>(node), out);
    }
    if (kind == slvIR_POLYNARY_EXPR)
        return foldPolynary(compiler, reinterpret_cast<sloIR_POLYNARY_EXPR *>(node), out);
    if (kind == slvIR_UNARY_EXPR) {
        sloIR_UNARY_EXPR *u = reinterpret_cast<sloIR_UNARY_EXPR *>(node);
        if (!isUnaryFoldable(u->type))
            return slvSTATUS_OK;
        sloIR_CONSTANT *operand = nullptr;
        int32_t status = slFoldConstantExpr(compiler, u->operand, &operand);
        if (status < 0 || !operand)
            return status;
        // The evaluator gets the field name or the component selection according to the kind, and
        // null for the one that does not apply.
        const bool field = u->type == slvUNARY_FIELD_SELECTION;
        const bool selection = u->type == slvUNARY_COMPONENT_SELECTION;
        /* The operand belongs to the result from here on; a failing fold
         * leaves it to the compiler's pool. */
        if (sloIR_UNARY_EXPR_Evaluate(compiler, u->type, operand, field ? u->u.fieldName : nullptr,
                                      selection ? &u->u.componentSelection : nullptr, out) < 0)
            *out = nullptr;
        return slvSTATUS_OK;
    }
    if (kind == slvIR_BINARY_EXPR) {
        sloIR_BINARY_EXPR *e = reinterpret_cast<sloIR_BINARY_EXPR *>(node);
        if (!isBinaryFoldable(e->type))
            return slvSTATUS_OK;
        // The left side is folded first, and for x * 2.0 the right side is not looked at. For 2.0
        // * x the left constant exists when the right side yields null, so it is destroyed here,
        // as the evaluator has not taken it yet.
        sloIR_CONSTANT *left = nullptr, *right = nullptr;
        int32_t status = slFoldConstantExpr(compiler, e->leftOperand, &left);
        if (status < 0 || !left)
            return status;
        if ((status = slFoldConstantExpr(compiler, e->rightOperand, &right)) < 0 || !right) {
            destroyNode(compiler, &left->exprBase.base);
            return status;
        }
        /* Both operands are consumed; a failing fold leaves what is left
         * of them to the compiler's pool. */
        if (sloIR_BINARY_EXPR_Evaluate(compiler, e->type, left, right, out) < 0)
            *out = nullptr;
        return slvSTATUS_OK;
    }
    return slvSTATUS_OK;
}

extern "C" int32_t sloIR_POLYNARY_EXPR_TryToEvaluate(sloCOMPILER *compiler, slsIR_VISITOR *visitor,
                                                     sloIR_POLYNARY_EXPR *node, Params *p,
                                                     int32_t *done) {
    *done = 0;
    // Success with done still 0 tells the caller to go on and generate the node itself.
    if (!wantsOnlyROperands(p))
        return slvSTATUS_OK;
    sloIR_CONSTANT *constant = nullptr;
    const int32_t status = foldPolynary(compiler, node, &constant);
    if (status < 0)
        return status;
    return finishTrial(compiler, visitor, p, constant, done);
}

extern "C" int32_t sloIR_BINARY_EXPR_TryToEvaluate(sloCOMPILER *compiler, slsIR_VISITOR *visitor,
                                                   sloIR_BINARY_EXPR *node, Params *p,
                                                   int32_t *done) {
    *done = 0;
    if (!wantsOnlyROperands(p))
        return slvSTATUS_OK;
    sloIR_CONSTANT *constant = nullptr;
    // Folding recurses, so (2.0 * 3.0) + 1.0 first becomes 6.0 + 1.0 and then 7.0. If a deeper
    // part is not constant, the whole node comes back without a constant and nothing has been
    // generated yet.
    const int32_t status = slFoldConstantExpr(compiler, &node->exprBase.base, &constant);
    if (status < 0)
        return status;
    return finishTrial(compiler, visitor, p, constant, done);
}

/* ---- operand records and slices --------------------------------------- */

extern "C" void sloIR_POLYNARY_EXPR_FinalizeOperandsParameters(sloCOMPILER *compiler,
                                                               uint32_t count, Params *records) {
    if (count == 0 || !records)
        return;
    // What the records hold is released before the block that contains them. count may be smaller
    // than the number allocated, which lets a half-filled array be cleaned up.
    for (uint32_t i = 0; i < count; ++i)
        slsGEN_CODE_PARAMETERS_Finalize(compiler, &records[i]);
    sloCOMPILER_Free(compiler, records);
}

extern "C" int32_t sloIR_POLYNARY_EXPR_GenOperandsCode(sloCOMPILER *compiler,
                                                       slsIR_VISITOR *visitor,
                                                       sloIR_POLYNARY_EXPR *node, uint32_t wantR,
                                                       uint32_t *count, Params **records) {
    *count = 0;
    *records = nullptr;
    // The members are counted first so that all records fit in one block, which the finalize
    // function later frees as one.
    uint32_t n = 0;
    if (node->operands) {
        slmLIST_FOR_EACH(&node->operands->members, member) {
            (void)member;
            ++n;
        }
    }
    if (n == 0)
        return slvSTATUS_OK;
    void *block = nullptr;
    int32_t status = sloCOMPILER_Allocate(compiler, n * sizeof(Params), &block);
    if (status < 0)
        return status;
    // The records must start as zero: a request flag left unset has to read as "not wanted", and
    // finalizing a record that was barely used has to find null pointers.
    std::memset(block, 0, n * sizeof(Params));
    Params *array = static_cast<Params *>(block);
    uint32_t made = 0;
    slmLIST_FOR_EACH(&node->operands->members, member) {
        // made is raised before the operand is visited, so a record that fails halfway is included
        // when the array is finalized below. With wantR at 0 the operands are visited all the
        // same, for their side effects.
        Params &record = array[made++];
        record.needROperand = wantR;
        status =
            sloIR_OBJECT_Accept(compiler, reinterpret_cast<sloIR_BASE *>(member), visitor, &record);
        // A visit can succeed without leaving a value. Where values are wanted this is turned into
        // an error here, so the constructor code may rely on a first r-operand in the record.
        if (status >= 0 && wantR && !firstROperand(record))
            status =
                slGenNotBuilt(compiler, node->exprBase.base.lineNo, node->exprBase.base.stringNo,
                              "constructor operand of this kind");
        if (status < 0) {
            sloIR_POLYNARY_EXPR_FinalizeOperandsParameters(compiler, made, array);
            return status;
        }
    }
    *count = n;
    *records = array;
    return slvSTATUS_OK;
}

namespace {

/* Column c of a matrix operand: a register column through the matrix
 * index, a constant column as a vector constant of its own values (so
 * that slicing it picks the column's values). */
slsROPERAND matrixColumn(const slsROPERAND *m, uint32_t c) {
    // For a register only the matrix index changes and u.reg.dataType stays the matrix type.
    // _GetROperandSlice looks at that register type to recognise a vector that is really a matrix
    // column.
    slsROPERAND col = *m;
    col.dataType = qxGetMatrixColumnDataType(m->dataType);
    col.isSwizzledConstant = 0;
    if (m->isReg) {
        col.matrixIndex.mode = slvINDEX_CONSTANT;
        col.matrixIndex.value = c;
        return col;
    }
    const uint32_t rows = qxGetMatrixDataTypeRowCount(m->dataType);
    col.u.constant.dataType = col.dataType;
    col.u.constant.valueCount = rows;
    for (uint32_t r = 0; r < rows; ++r) {
        // Constant matrices store their values column by column: with 3 rows, column 2 starts at
        // value 6 and its row 1 is value 7. An index past the stored values reads as 0 instead of
        // running off the array.
        const uint32_t at = c * rows + r;
        col.u.constant.values[r] = at < m->u.constant.valueCount && at < slvMAX_CONSTANT_VALUES
                                       ? m->u.constant.values[at]
                                       : 0;
    }
    return col;
}

/* The selection of components first .. first+count-1 of sel. */
slsCOMPONENT_SELECTION narrowSelection(const slsCOMPONENT_SELECTION &sel, uint8_t first,
                                       uint8_t count) {
    // The new selection is taken from the old one, not from the plain component order. Narrowing
    // y, z, w with first = 1 and count = 2 gives z, w. Positions beyond the old selection are left
    // at 0.
    const uint8_t from[4] = {sel.x, sel.y, sel.z, sel.w};
    uint8_t c[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < count && i < 4; ++i)
        if (first + i < 4 && first + i < sel.components)
            c[i] = from[first + i];
    return slsCOMPONENT_SELECTION{count, c[0], c[1], c[2], c[3]};
}

uint32_t nodePrecision(const sloIR_POLYNARY_EXPR *n) {
    return n->exprBase.dataType ? n->exprBase.dataType->precision : 0;
}

} // namespace

extern "C" int32_t _GetROperandSlice(const slsROPERAND *source, uint8_t *start, uint8_t *remaining,
                                     slsROPERAND *out, uint8_t *size) {
    // Returns 1 with a slice after moving start forward and remaining down, or 0 without touching
    // them when the source is used up or nothing more is wanted. With a three-component vector,
    // start 1 and remaining 4, the slice has 2 components, start becomes 3 and remaining 2; the
    // next call returns 0 and the caller moves on to its next operand.
    const uint32_t type = source->dataType;
    const uint8_t s = *start;
    uint8_t k = 0;
    if (*remaining == 0)
        return 0;
    if (qxIsMatrixDataType(type)) {
        const uint32_t rows = qxGetMatrixDataTypeRowCount(type);
        const uint32_t columns = qxGetMatrixDataTypeColumnCount(type);
        if (s >= columns * rows)
            return 0;
        // A slice does not cross a column. For 3 rows and s = 4 this is column 1, row 1, where at
        // most 3 - 1 = 2 components are left. A constant yields both at once, a register just one
        // because f is above 0.
        const uint32_t c = s / rows, f = s - c * rows;
        const slsROPERAND column = matrixColumn(source, c);
        k = (uint8_t)(*remaining < rows - f ? *remaining : rows - f);
        /* A register column is read through the column's own selection:
         * a run that starts inside it is taken one component at a time. */
        if (column.isReg && f > 0)
            k = 1;
        slGetVectorROperandSlice(&column, (uint8_t)f, k, out);
    } else if (qxIsVectorDataType(type)) {
        const uint32_t n = qxGetDataTypeComponentCount(type);
        if (s >= n)
            return 0;
        k = (uint8_t)(*remaining < n - s ? *remaining : n - s);
        // The operand's type is a vector but its register belongs to a matrix, so the rule for
        // register columns holds here too. isReg is tested first because u.reg may be read only
        // then.
        if (source->isReg && qxIsMatrixDataType(source->u.reg.dataType) && s > 0)
            k = 1;
        slGetVectorROperandSlice(source, s, k, out);
    } else {
        // A scalar has a single component at position 0. After it has been taken start is 1, so
        // the next call ends the operand.
        if (s != 0)
            return 0;
        k = 1;
        *out = *source;
    }
    *start = (uint8_t)(s + k);
    *remaining = (uint8_t)(*remaining - k);
    if (size)
        *size = k;
    return 1;
}

extern "C" void slGetVectorLOperandSlice(const slsLOPERAND *in, uint8_t first, uint8_t count,
                                         slsLOPERAND *out) {
    // The input is copied before out is written, so both may be the same operand.
    const slsLOPERAND copy = *in;
    *out = copy;
    out->dataType = qxGetVectorSliceDataType(copy.dataType, count);
    // A single component is addressed through the vector index and leaves the selection whole; a
    // longer run narrows the selection. The slice of 2 components from 2 on of a four-component
    // target selects z and w.
    if (count == 1) {
        out->vectorIndex.mode = slvINDEX_CONSTANT;
        out->vectorIndex.value = first;
    } else {
        out->reg.componentSelection = narrowSelection(copy.reg.componentSelection, first, count);
    }
}

/* ---- component walk ---------------------------------------------------- */

extern "C" int32_t sloIR_POLYNARY_EXPR_GenVectorComponentAssignCode(sloCOMPILER *compiler,
                                                                    sloIR_POLYNARY_EXPR *node,
                                                                    uint32_t count, Params *records,
                                                                    const slsIOPERAND *target,
                                                                    slsCOMPONENT_CURSOR *cursor) {
    // The target is filled from left to right while the cursor moves through the operands. For
    // vec4(v2, v3) the first pass writes 2 components from v2, the next call finds v2 empty and
    // moves on, and v3 then supplies 2 more. Its third component stays unused.
    const sloIR_BASE &b = node->exprBase.base;
    const uint32_t n = qxGetDataTypeComponentCount(target->dataType);
    slsLOPERAND whole;
    slsLOPERAND_InitializeUsingIOperand(&whole, target);
    uint8_t written = 0, remaining = (uint8_t)n;
    while (remaining > 0) {
        // Running out of operands is checked before a record is read. A pass either writes at
        // least one component or advances operandIndex, so the loop ends with a full target or
        // with this error.
        if (cursor->operandIndex >= count) {
            sloCOMPILER_Report(compiler, b.lineNo, b.stringNo, slvREPORT_ERROR,
                               "not enough data provided for construction");
            return slvSTATUS_COMPILE_ERROR;
        }
        const slsROPERAND *source = firstROperand(records[cursor->operandIndex]);
        slsROPERAND slice;
        uint8_t k = 0;
        if (!source ||
            !_GetROperandSlice(source, &cursor->componentIndex, &remaining, &slice, &k)) {
            ++cursor->operandIndex;
            cursor->componentIndex = 0;
            continue;
        }
        slsLOPERAND part;
        // written still holds the offset before this slice, so the part must be made before k is
        // added. The slice is then converted to the part's type, which lets operands of another
        // value family, such as integers, go into a float vector.
        slGetVectorLOperandSlice(&whole, written, k, &part);
        int32_t status = slsROPERAND_ChangeDataTypeFamily(compiler, b.lineNo, b.stringNo, 0,
                                                          part.dataType, &slice);
        written = (uint8_t)(written + k);
        if (status >= 0)
            status = slGenAssignCode(compiler, b.lineNo, b.stringNo, &part, &slice);
        if (status < 0)
            return status;
    }
    return slvSTATUS_OK;
}

extern "C" int32_t sloIR_POLYNARY_EXPR_GenMatrixComponentAssignCode(sloCOMPILER *compiler,
                                                                    sloIR_POLYNARY_EXPR *node,
                                                                    uint32_t count, Params *records,
                                                                    const slsIOPERAND *target,
                                                                    slsCOMPONENT_CURSOR *cursor) {
    // One cursor serves all columns, so an operand may span two of them. For mat2(v3, f), column 0
    // takes the first two components of v3 and column 1 takes its third and then f. Restarting the
    // cursor for each column would repeat the first operands.
    const uint32_t columns = qxGetMatrixDataTypeColumnCount(target->dataType);
    for (uint32_t c = 0; c < columns; ++c) {
        slsIOPERAND column = *target;
        column.dataType = qxGetMatrixColumnDataType(target->dataType);
        // The columns of a matrix temporary lie in consecutive registers, one for each column.
        column.tempRegIndex = target->tempRegIndex + c;
        const int32_t status = sloIR_POLYNARY_EXPR_GenVectorComponentAssignCode(
            compiler, node, count, records, &column, cursor);
        if (status < 0)
            return status;
    }
    return slvSTATUS_OK;
}

extern "C" int32_t _GenScalarToVectorAssignCode(sloCOMPILER *compiler, uint32_t lineNo,
                                                uint32_t stringNo, const slsROPERAND *scalar,
                                                const slsIOPERAND *target, slsROPERAND *out) {
    // Widens a scalar with one assignment: only the first component of the target register is
    // written, and the result reads that component for all positions. For vec3(s) the other
    // components of the register hold no value, so the result must be read through out and not
    // through a fresh operand made from target.
    slsROPERAND value = *scalar;
    const uint32_t component = qxGetComponentDataType(target->dataType);
    int32_t status =
        slsROPERAND_ChangeDataTypeFamily(compiler, lineNo, stringNo, 0, component, &value);
    if (status < 0)
        return status;
    slsLOPERAND x;
    // Clearing the l-operand leaves its index fields at zero, and the fields set below describe a
    // plain scalar in the target's first register.
    std::memset(&x, 0, sizeof x);
    x.dataType = component;
    x.reg.dataType = component;
    x.reg.precision = target->precision;
    x.reg.regIndex = target->tempRegIndex;
    x.reg.componentSelection = slGetDefaultComponentSelection(component);
    if ((status = slGenAssignCode(compiler, lineNo, stringNo, &x, &value)) < 0)
        return status;
    slsROPERAND_InitializeUsingIOperand(out, target);
    // The selection has as many components as the target type, and each one names component 0, the
    // one just written.
    out->u.reg.componentSelection =
        slsCOMPONENT_SELECTION{(uint8_t)qxGetDataTypeComponentCount(target->dataType), 0, 0, 0, 0};
    return slvSTATUS_OK;
}

namespace {

/* Stores the result operands in the caller's record. */
int32_t setResult(sloCOMPILER *compiler, Params *p, const slsROPERAND *rops, uint32_t count) {
    // The new block is allocated and filled before the old one is freed, so a failed allocation
    // leaves the record as it was. The values are copied because callers pass local variables or
    // the storage of a vector that ends with their return.
    void *block = nullptr;
    int32_t status = sloCOMPILER_Allocate(compiler, count * sizeof(slsROPERAND), &block);
    if (status < 0)
        return status;
    std::memcpy(block, rops, count * sizeof(slsROPERAND));
    sloCOMPILER_Free(compiler, p->rOperands);
    p->rOperands = block;
    p->operandCount = count;
    return slvSTATUS_OK;
}

/* One logical operand of a scalar type (no array, no struct). */
bool isScalarOperand(const Params &record) {
    // The operand count is tested because a struct or array can leave several operands in one
    // record, and its first one alone would look like a scalar.
    const slsROPERAND *r = firstROperand(record);
    return record.operandCount == 1 && r && qxIsScalarDataType(r->dataType);
}

bool isMatrixOperand(const Params &record) {
    const slsROPERAND *r = firstROperand(record);
    return record.operandCount == 1 && r && qxIsMatrixDataType(r->dataType);
}

/* The records of a constructor's operands, released when it returns. */
struct Operands {
    // The destructor covers all ways out of a constructor. After a failed operand generation count
    // is 0 and records null, so it then does nothing.
    sloCOMPILER *compiler;
    uint32_t count = 0;
    Params *records = nullptr;
    explicit Operands(sloCOMPILER *c) : compiler(c) {}
    ~Operands() { sloIR_POLYNARY_EXPR_FinalizeOperandsParameters(compiler, count, records); }
    // Copying is deleted because two owners would finalize and free the same records twice.
    Operands(const Operands &) = delete;
    Operands &operator=(const Operands &) = delete;
};

/* Generates the operands of a constructor (r-operands as the caller
 * asks). *generate 1: the caller wants the value and there are operands
 * (or none is allowed) to build it from. */
int32_t genConstructorOperands(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_POLYNARY_EXPR *n,
                               const Params *p, bool allowNone, Operands *ops, bool *generate) {
    // Without a record, or without a wish for a value, the operands are still visited so that
    // their side effects happen, and *generate stays false.
    const uint32_t needR = p ? p->needROperand : 0;
    *generate = false;
    int32_t status =
        sloIR_POLYNARY_EXPR_GenOperandsCode(compiler, v, n, needR, &ops->count, &ops->records);
    if (status < 0 || !needR)
        return status;
    if (ops->count == 0 && !allowNone)
        return slGenNotBuilt(compiler, n->exprBase.base.lineNo, n->exprBase.base.stringNo,
                             "constructor without operands");
    *generate = true;
    return slvSTATUS_OK;
}

int32_t genScalar(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *n, Params *p, const Operands &ops) {
    const sloIR_BASE &b = n->exprBase.base;
    int32_t status;
    // Asks for one component, so float(v) takes the first component of a vector and row 0 of
    // column 0 of a matrix. records[0] exists because genConstructorOperands refuses a scalar
    // constructor without operands.
    uint8_t start = 0, remaining = 1;
    slsROPERAND value;
    if (!_GetROperandSlice(firstROperand(ops.records[0]), &start, &remaining, &value, nullptr))
        return slvSTATUS_COMPILE_ERROR;
    /* Later operands only contribute their side effects. */
    if ((status = slsROPERAND_ChangeDataTypeFamily(
             compiler, b.lineNo, b.stringNo, 0,
             slsDATA_TYPE_ConvElementDataType(n->exprBase.dataType), &value)) < 0)
        return status;
    return setResult(compiler, p, &value, 1);
}

int32_t genVector(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *n, Params *p, const Operands &ops) {
    const sloIR_BASE &b = n->exprBase.base;
    int32_t status;
    const uint32_t type = slsDATA_TYPE_ConvElementDataType(n->exprBase.dataType);
    slsROPERAND result;
    // There are three ways: a lone constant scalar is widened in place, a lone register scalar is
    // written once and read repeatedly, and everything else, such as vec4(v2, v2) or vec2(v4),
    // goes through the component walk into a temporary.
    if (ops.count == 1 && isScalarOperand(ops.records[0]) &&
        !firstROperand(ops.records[0])->isReg) {
        /* A constant widened: no instruction. */
        result = *firstROperand(ops.records[0]);
        if ((status = slsROPERAND_CONSTANT_ConvScalarToVector(compiler, type, &result)) < 0)
            return status;
        return setResult(compiler, p, &result, 1);
    }
    slsIOPERAND temp;
    slsIOPERAND_New(compiler, &temp, type, nodePrecision(n));
    if (ops.count == 1 && isScalarOperand(ops.records[0]))
        status = _GenScalarToVectorAssignCode(compiler, b.lineNo, b.stringNo,
                                              firstROperand(ops.records[0]), &temp, &result);
    else {
        // The walk starts at the first component of the first operand. A lone scalar must not come
        // this way: it would supply one component and then be reported as too little data.
        slsCOMPONENT_CURSOR cursor = {0, 0};
        status = sloIR_POLYNARY_EXPR_GenVectorComponentAssignCode(compiler, n, ops.count,
                                                                  ops.records, &temp, &cursor);
        slsROPERAND_InitializeUsingIOperand(&result, &temp);
    }
    return status < 0 ? status : setResult(compiler, p, &result, 1);
}

/* One component (column c, row r) of the matrix in temp. */
slsLOPERAND matrixElement(const slsIOPERAND *temp, uint32_t c, uint32_t r) {
    // Picks the register of column c and then the one component r in it. With the temporary at
    // register 10, column 2 and row 1 give component 1 of register 12.
    slsIOPERAND column = *temp;
    column.dataType = qxGetMatrixColumnDataType(temp->dataType);
    column.tempRegIndex = temp->tempRegIndex + c;
    slsLOPERAND whole, element;
    slsLOPERAND_InitializeUsingIOperand(&whole, &column);
    slGetVectorLOperandSlice(&whole, (uint8_t)r, 1, &element);
    return element;
}

slsROPERAND scalarConstant(uint32_t type, uint32_t word) {
    slsROPERAND k;
    std::memset(&k, 0, sizeof k);
    // Both the operand and the constant inside it carry the type, and the two have to agree. word
    // is the raw bit pattern of the value and is stored without conversion.
    k.dataType = k.u.constant.dataType = type;
    k.u.constant.precision = qxSHADER_PRECISION_MEDIUM;
    k.u.constant.valueCount = 1;
    k.u.constant.values[0] = word;
    return k;
}

/* The word of 0.0 or 1.0 of a one-value constant. */
uint32_t identityWord(bool one) {
    // The float's bits are copied, not its value converted: 1.0 becomes the word 0x3F800000 and
    // 0.0 becomes 0.
    const float f = one ? 1.0f : 0.0f;
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

/* mat(s): s on the diagonal, 0.0 elsewhere. */
int32_t genDiagonal(sloCOMPILER *compiler, const sloIR_BASE &b, const slsROPERAND *scalar,
                    const slsIOPERAND *temp) {
    // The scalar is converted once, on a copy, before the loops, so each diagonal element is
    // assigned the same converted value.
    const uint32_t component = qxGetComponentDataType(temp->dataType);
    slsROPERAND s = *scalar;
    int32_t status =
        slsROPERAND_ChangeDataTypeFamily(compiler, b.lineNo, b.stringNo, 0, component, &s);
    if (status < 0)
        return status;
    const slsROPERAND zero = scalarConstant(component, identityWord(false));
    const uint32_t columns = qxGetMatrixDataTypeColumnCount(temp->dataType);
    const uint32_t rows = qxGetMatrixDataTypeRowCount(temp->dataType);
    // All elements are assigned, the zeros too, because a fresh temporary has no defined contents.
    // mat2(3.0) writes 3, 0 into column 0 and 0, 3 into column 1; with more columns than rows, the
    // extra columns become all zero.
    for (uint32_t c = 0; c < columns; ++c)
        for (uint32_t r = 0; r < rows; ++r) {
            const slsLOPERAND element = matrixElement(temp, c, r);
            if ((status = slGenAssignCode(compiler, b.lineNo, b.stringNo, &element,
                                          c == r ? &s : &zero)) < 0)
                return status;
        }
    return slvSTATUS_OK;
}

/* mat(m): the overlap copied, the rest of the identity matrix kept. */
int32_t genMatrixFromMatrix(sloCOMPILER *compiler, const sloIR_BASE &b, const slsROPERAND *source,
                            const slsIOPERAND *temp) {
    const uint32_t ct = qxGetMatrixDataTypeColumnCount(temp->dataType);
    const uint32_t rt = qxGetMatrixDataTypeRowCount(temp->dataType);
    const uint32_t cs = qxGetMatrixDataTypeColumnCount(source->dataType);
    const uint32_t rs = qxGetMatrixDataTypeRowCount(source->dataType);
    const uint32_t component = qxGetComponentDataType(temp->dataType);
    int32_t status;
    // For a 4x4 target and a 3x3 source, columns 0 to 2 copy three rows and get 0.0 in row 3, and
    // column 3, which the source lacks, is filled with 0, 0, 0, 1. For a smaller target the extra
    // columns and rows of the source are not read.
    for (uint32_t c = 0; c < ct; ++c) {
        slsIOPERAND column = *temp;
        column.dataType = qxGetMatrixColumnDataType(temp->dataType);
        column.tempRegIndex = temp->tempRegIndex + c;
        slsLOPERAND target;
        slsLOPERAND_InitializeUsingIOperand(&target, &column);
        uint32_t row = 0;
        if (c < cs) {
            slsROPERAND from = matrixColumn(source, c);
            // The copy takes the smaller row count. Whichever side is longer is sliced down to it,
            // so both sides of the assignment have the same number of components; with equal row
            // counts both stay whole.
            const uint8_t rows = (uint8_t)(rt < rs ? rt : rs);
            slsLOPERAND part = target;
            if (rows != rs)
                slGetVectorROperandSlice(&from, 0, rows, &from);
            if (rows != rt)
                slGetVectorLOperandSlice(&target, 0, rows, &part);
            if ((status = slsROPERAND_ChangeDataTypeFamily(compiler, b.lineNo, b.stringNo, 0,
                                                           part.dataType, &from)) < 0 ||
                (status = slGenAssignCode(compiler, b.lineNo, b.stringNo, &part, &from)) < 0)
                return status;
            row = rows;
        }
        // Starts behind the copied rows, or at 0 for a column that the source does not have. The
        // element is 1.0 only where column and row are equal.
        for (uint32_t r = row; r < rt; ++r) {
            const slsLOPERAND element = matrixElement(temp, c, r);
            const slsROPERAND value = scalarConstant(component, identityWord(c == r));
            if ((status = slGenAssignCode(compiler, b.lineNo, b.stringNo, &element, &value)) < 0)
                return status;
        }
    }
    return slvSTATUS_OK;
}

int32_t genMatrix(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *n, Params *p, const Operands &ops) {
    const sloIR_BASE &b = n->exprBase.base;
    int32_t status;
    const uint32_t type = slsDATA_TYPE_ConvElementDataType(n->exprBase.dataType);
    slsIOPERAND temp;
    slsIOPERAND_New(compiler, &temp, type, nodePrecision(n));
    // The two single-operand forms have to be picked before the component walk. A lone scalar
    // would run out of data there, and a lone matrix would be spread out as a stream of components
    // instead of keeping its columns and rows. A single vector, as in mat2(v4), does belong to the
    // walk.
    if (ops.count == 1 && isScalarOperand(ops.records[0]))
        status = genDiagonal(compiler, b, firstROperand(ops.records[0]), &temp);
    else if (ops.count == 1 && isMatrixOperand(ops.records[0]))
        status = genMatrixFromMatrix(compiler, b, firstROperand(ops.records[0]), &temp);
    else {
        slsCOMPONENT_CURSOR cursor = {0, 0};
        status = sloIR_POLYNARY_EXPR_GenMatrixComponentAssignCode(compiler, n, ops.count,
                                                                  ops.records, &temp, &cursor);
    }
    if (status < 0)
        return status;
    slsROPERAND result;
    slsROPERAND_InitializeUsingIOperand(&result, &temp);
    return setResult(compiler, p, &result, 1);
}

/* Struct and array constructors: the operands' values, slot by slot. A
 * register value is copied into temporaries of its own, so that assigning
 * the result to a variable that one of the operands reads (s = S(s.b,
 * s.a)) reads every operand before any slot is written. */
int32_t genAggregate(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *n, Params *p, const Operands &ops,
                     bool isArray) {
    const sloIR_BASE &b = n->exprBase.base;
    const slsDATA_TYPE *type = n->exprBase.dataType;
    int32_t status;
    std::vector<slsROPERAND> values;
    // Operands that are structs or arrays bring several r-operands, so all records are flattened
    // into one list in declaration order. They are copied, because conversion and the move to
    // temporaries below change them.
    for (uint32_t i = 0; i < ops.count; ++i) {
        const slsROPERAND *r = firstROperand(ops.records[i]);
        for (uint32_t k = 0; r && k < ops.records[i].operandCount; ++k)
            values.push_back(r[k]);
    }
    // The flattened list must match the number of slots of the type exactly.
    // genConstructorOperands lets an array constructor without operands through, and it is
    // reported here because its list is empty.
    if (values.empty() || values.size() != slsDATA_TYPE_GetLogicalOperandCount(type, 0)) {
        sloCOMPILER_Report(compiler, b.lineNo, b.stringNo, slvREPORT_ERROR,
                           "constructor operands do not fill its type");
        return slvSTATUS_COMPILE_ERROR;
    }
    /* Elements of a numeric array take the element's value family; struct
     * operands match their fields already. */
    const bool convert = isArray && slIsNumericElementType(type->elementType);
    const uint32_t elementType = convert ? slsDATA_TYPE_ConvElementDataType(type) : 0;
    // The loop works on references, so each converted or copied value replaces its entry in the
    // list. Constants are left in place, since no later write to a variable can change them.
    for (slsROPERAND &value : values) {
        if (convert && (status = slsROPERAND_ChangeDataTypeFamily(compiler, b.lineNo, b.stringNo, 0,
                                                                  elementType, &value)) < 0)
            return status;
        if (!value.isReg)
            continue;
        slsIOPERAND copy;
        slsIOPERAND_New(compiler, &copy, value.dataType, value.u.reg.precision);
        slsLOPERAND target;
        slsLOPERAND_InitializeUsingIOperand(&target, &copy);
        if ((status = slGenAssignCode(compiler, b.lineNo, b.stringNo, &target, &value)) < 0)
            return status;
        // From here on the entry reads the temporary, so writes to the operand's original register
        // no longer affect the result.
        slsROPERAND_InitializeUsingIOperand(&value, &copy);
    }
    return setResult(compiler, p, values.data(), (uint32_t)values.size());
}

} // namespace

extern "C" int32_t sloIR_POLYNARY_EXPR_GenConstructCode(sloCOMPILER *compiler,
                                                        slsIR_VISITOR *visitor,
                                                        sloIR_POLYNARY_EXPR *node, Params *p) {
    const sloIR_BASE &b = node->exprBase.base;
    const uint32_t kind = node->type;
    const bool isArray =
        kind == slvPOLYNARY_CONSTRUCT_ARRAY || kind == slvPOLYNARY_CONSTRUCT_ARRAYS_OF_ARRAYS;
    // The type is checked here because the functions below read it without a test. This also turns
    // away kinds outside the constructor range before their operands are visited.
    if (kind < slvPOLYNARY_CONSTRUCT_FLOAT || kind > slvPOLYNARY_CONSTRUCT_ARRAYS_OF_ARRAYS ||
        !node->exprBase.dataType)
        return slGenNotBuilt(compiler, b.lineNo, b.stringNo,
                             kind == slvPOLYNARY_SUBROUTINE_FUNC_CALL ? "subroutine function call"
                                                                      : "constructor");
    /* An array constructor may have no operands; the others fail without. */
    Operands ops(compiler);
    bool generate = false;
    // The operands are generated once here for all constructor forms. ops outlives the calls
    // below, and they store copies in p, so releasing the records on return does not touch the
    // result.
    int32_t status = genConstructorOperands(compiler, visitor, node, p, isArray, &ops, &generate);
    if (status < 0 || !generate)
        return status;
    // The chain relies on the order of the kinds: scalars first, then vectors, then matrices, then
    // struct and arrays. Each test assumes that the ones before it failed, so the order of the
    // tests must be kept and a new kind must be placed within its own group.
    if (kind <= slvPOLYNARY_CONSTRUCT_HALF)
        return genScalar(compiler, node, p, ops);
    if (kind <= slvPOLYNARY_CONSTRUCT_HVEC4)
        return genVector(compiler, node, p, ops);
    if (kind <= slvPOLYNARY_CONSTRUCT_DMAT4X3)
        return genMatrix(compiler, node, p, ops);
    return genAggregate(compiler, node, p, ops, isArray);
}
