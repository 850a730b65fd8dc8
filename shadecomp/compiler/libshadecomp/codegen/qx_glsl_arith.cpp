/* Arithmetic on operands: component-wise operations and the matrix
 * products. */
#include <cstring>

#include "qx_glsl_operand.h"
#include "qx_glsl_scope.h"

namespace {

/* Column i of a matrix operand (a register column or a constant's
 * column values). */
slsROPERAND column(const slsROPERAND *m, uint32_t i) {
    // The copy keeps the register and any array index of m, so column 2 of an element of a matrix
    // array still addresses that element. Only dataType and matrixIndex change; u.reg.dataType
    // stays the matrix type, which is how wholeRegister can tell a column from a real vector.
    slsROPERAND c = *m;
    c.dataType = qxGetMatrixColumnDataType(m->dataType);
    c.matrixIndex.mode = slvINDEX_CONSTANT;
    c.matrixIndex.value = i;
    c.isSwizzledConstant = 0;
    return c;
}

/* Component i of a vector operand. */
slsROPERAND component(const slsROPERAND *v, uint32_t i) {
    // The slice starts at component i and is one component long, so the result is a scalar operand
    // that a MUL applies to a whole column.
    slsROPERAND c;
    slGetVectorROperandSlice(v, (uint8_t)i, 1, &c);
    return c;
}

// A matrix result occupies consecutive temporaries, one per column: with tempRegIndex 8, column 2
// is written to temporary 10.
slsIOPERAND resultColumn(const slsIOPERAND *r, uint32_t i) {
    slsIOPERAND c = *r;
    c.dataType = qxGetMatrixColumnDataType(r->dataType);
    c.tempRegIndex = r->tempRegIndex + i;
    return c;
}

qxeSTATUS emit2(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                const slsIOPERAND *result, const slsROPERAND *a, const slsROPERAND *b) {
    return slGenGenericCode2(compiler, lineNo, stringNo, opcode, result, a, b);
}

/* A fresh i-operand of type in new temporaries. */
slsIOPERAND fresh(sloCOMPILER *compiler, uint32_t type, uint32_t precision) {
    slsIOPERAND t;
    slsIOPERAND_New(compiler, &t, type, precision);
    return t;
}

// Turns a destination that has been written into a source operand, so that a later instruction can
// use its value.
slsROPERAND read(const slsIOPERAND *t) {
    slsROPERAND r;
    slsROPERAND_InitializeUsingIOperand(&r, t);
    return r;
}

// u is a union, so isReg must decide which member is read.
uint32_t precisionOf(const slsROPERAND *r) {
    return r->isReg ? r->u.reg.precision : r->u.constant.precision;
}

/* A whole register operand (no index level) of back-end type type whose
 * qualifier is one of q0, q1. */
bool wholeRegister(const slsROPERAND *r, uint32_t type, uint8_t q0, uint8_t q1) {
    // isReg comes first because the other tests read u.reg. Both types must match: a column taken
    // from a 4x4 matrix has a vector dataType, but its register type is still the matrix, so it is
    // rejected.
    return r->isReg && r->dataType == type && r->u.reg.dataType == type &&
           (r->u.reg.qualifier == q0 || r->u.reg.qualifier == q1) &&
           r->arrayIndex.mode == slvINDEX_NONE && r->matrixIndex.mode == slvINDEX_NONE &&
           r->vectorIndex.mode == slvINDEX_NONE && r->perVertexIndex.mode == slvINDEX_NONE;
}

// r must be a register operand that refers to a uniform. *status is overwritten on each call and
// the index stays 0 on failure, so callers test the status before they use the index or call
// again.
uint32_t uniformIndex(sloCOMPILER *compiler, const slsROPERAND *r, qxeSTATUS *status) {
    uint32_t index = 0;
    *status =
        sloCOMPILER_GetUniformIndex(compiler, slUniformOfRef(compiler, r->u.reg.ownerRef), &index);
    return index;
}

/* The w-clip entry of result = matrix * vector, where the back end can
 * find a position made by a 4x4 transform: each side's word is
 * kind | index << 16 (uniform 3, attribute 2, temporary 1, a temporary that
 * holds a product of two uniforms 5 with both uniforms' indices). Other
 * shapes (and indexed operands, whose element is not known here) record
 * nothing. */
qxeSTATUS recordWClip(sloCOMPILER *compiler, const slsIOPERAND *result, const slsROPERAND *m,
                      const slsROPERAND *v) {
    if (!wholeRegister(m, qxSHADER_FLOAT_4X4, slvSTORAGE_UNIFORM, slvSTORAGE_NONE) ||
        !wholeRegister(v, qxSHADER_FLOAT_X4, slvSTORAGE_ATTRIBUTE, slvSTORAGE_NONE))
        return slvSTATUS_OK;
    qxeSTATUS status = slvSTATUS_OK;
    uint32_t matrixWord, vectorWord, u = 0, w = 0;
    // The shift binds tighter than the or: uniform 5 gives 3 | 5 << 16 = 0x00050003. For a
    // temporary holding a product of uniforms 2 and 3, u starts at bit 16 and w at bit 24, giving
    // 0x03020005. That lookup finds what slGenArithmeticExprCode recorded for an earlier matrix
    // product, so the product has to be generated first.
    if (m->u.reg.qualifier == slvSTORAGE_UNIFORM)
        matrixWord = 3u | uniformIndex(compiler, m, &status) << 16;
    else if (sloCOMPILER_FindWClipForUniformList(compiler, m->u.reg.regIndex, &u, &w) == 1)
        matrixWord = 5u | (u | w << 8) << 16;
    else
        matrixWord = 1u | m->u.reg.regIndex << 16;
    if (status < 0)
        return status;
    // wholeRegister admitted just two qualifiers for the vector, so the else branch can only be a
    // temporary.
    if (v->u.reg.qualifier == slvSTORAGE_ATTRIBUTE) {
        uint32_t index = 0;
        if ((status = sloCOMPILER_GetAttributeIndex(
                 compiler, slAttributeOfRef(compiler, v->u.reg.ownerRef), &index)) < 0)
            return status;
        vectorWord = 2u | index << 16;
    } else {
        vectorWord = 1u | v->u.reg.regIndex << 16;
    }
    return sloCOMPILER_InsertWClipList(compiler, result->tempRegIndex, matrixWord, vectorWord);
}

} // namespace

// Result is written only by the last ADD, which reads nothing but temporaries, so matrix and
// vector have been fully read by then. A four-column matrix takes four MULs and three ADDs, with
// six temporaries for the products and partial sums.
extern "C" qxeSTATUS _GenMatrixMulVectorCode(sloCOMPILER *compiler, uint32_t lineNo,
                                             uint32_t stringNo, const slsIOPERAND *result,
                                             const slsROPERAND *matrix, const slsROPERAND *vector) {
    /* result = ((col0 * v.x + col1 * v.y) + col2 * v.z) + col3 * v.w */
    const uint32_t columns = qxGetMatrixDataTypeColumnCount(matrix->dataType);
    const uint32_t d = qxGetMatrixColumnDataType(matrix->dataType);
    const uint32_t p = GetHigherPrecison(precisionOf(matrix), precisionOf(vector));
    // At least two columns are needed for an ADD to run; with one, the loop would end without
    // writing result.
    if (columns < 2 || columns > 4)
        return slvSTATUS_COMPILE_ERROR;
    qxeSTATUS status;
    slsROPERAND sum{};
    for (uint32_t k = 0; k < columns; ++k) {
        const slsIOPERAND product = fresh(compiler, d, p);
        const slsROPERAND col = column(matrix, k), v = component(vector, k);
        if ((status = emit2(compiler, lineNo, stringNo, slvOPCODE_MUL, &product, &col, &v)) < 0)
            return status;
        // The first product serves as the starting sum, which saves an ADD and a move.
        if (k == 0) {
            sum = read(&product);
            continue;
        }
        const slsROPERAND term = read(&product);
        const slsIOPERAND next = k + 1 == columns ? *result : fresh(compiler, d, p);
        if ((status = emit2(compiler, lineNo, stringNo, slvOPCODE_ADD, &next, &sum, &term)) < 0)
            return status;
        sum = read(&next);
    }
    return slvSTATUS_OK;
}

// Picks the code shape from the operand types. The three linear-algebra products are tested before
// the component-wise branch, since that branch accepts any pair with a matrix in it. Each path
// returns the first negative status it meets.
extern "C" qxeSTATUS slGenArithmeticExprCode(sloCOMPILER *compiler, uint32_t lineNo,
                                             uint32_t stringNo, uint32_t opcode,
                                             const slsIOPERAND *result, const slsROPERAND *a,
                                             const slsROPERAND *b) {
    const bool aMatrix = qxIsMatrixDataType(a->dataType) != 0;
    const bool bMatrix = qxIsMatrixDataType(b->dataType) != 0;
    qxeSTATUS status;
    if (opcode == slvOPCODE_MUL && qxIsVectorDataType(a->dataType) && bMatrix) {
        /* result[i] = dot(a, column i of b) */
        const uint32_t n = qxGetDataTypeComponentCount(result->dataType);
        slsLOPERAND whole;
        slsLOPERAND_InitializeUsingIOperand(&whole, result);
        // The vector is the same in each dot product, so it is converted once, outside the loop.
        slsSOURCE s0;
        if ((status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, a, &s0)) < 0)
            return status;
        for (uint32_t i = 0; i < n; ++i) {
            slsTARGET t;
            if ((status = _ConvLOperandToTarget(&whole, &t, nullptr)) < 0)
                return status;
            // The target starts as the whole result and is narrowed to one scalar component: for i
            // = 2 the enable mask is 4, so the DOT writes only z.
            t.dataType = qxGetComponentDataType(result->dataType);
            t.enable = (uint8_t)(1u << i);
            const slsROPERAND col = column(b, i);
            slsSOURCE s1;
            if ((status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, &col, &s1)) < 0 ||
                (status = slEmitCode2(compiler, lineNo, stringNo, slvOPCODE_DOT, &t, &s0, &s1)) < 0)
                return status;
        }
        return slvSTATUS_OK;
    }
    if (opcode == slvOPCODE_MUL && aMatrix && qxIsVectorDataType(b->dataType)) {
        // Only square matrices get a w-clip entry, and recordWClip narrows that further to 4x4
        // float operands.
        if (qxIsSymmetricalMatrixDataType(a->dataType)) {
            if ((status = _GenMatrixMulVectorCode(compiler, lineNo, stringNo, result, a, b)) < 0)
                return status;
            return recordWClip(compiler, result, a, b);
        }
        /* Non-square: products of the columns with b's components summed in
         * an accumulator, which is then moved into the result. */
        const uint32_t n = qxGetDataTypeComponentCount(b->dataType);
        const slsIOPERAND acc = fresh(compiler, result->dataType, result->precision);
        // One read operand serves the whole loop because acc keeps the same temporary throughout.
        const slsROPERAND accRead = read(&acc);
        for (uint32_t i = 0; i < n; ++i) {
            const slsIOPERAND product = fresh(compiler, result->dataType, result->precision);
            const slsROPERAND col = column(a, i), v = component(b, i), p = read(&product);
            if ((status = emit2(compiler, lineNo, stringNo, slvOPCODE_MUL, &product, &col, &v)) < 0)
                return status;
            // The accumulator has no value before the first pass, so that pass assigns and later
            // ones add. With a three-component b this gives three MULs, one ASSIGN and two ADDs
            // before the final move.
            status = i == 0
                         ? slGenGenericCode1(compiler, lineNo, stringNo, slvOPCODE_ASSIGN, &acc, &p)
                         : emit2(compiler, lineNo, stringNo, slvOPCODE_ADD, &acc, &accRead, &p);
            if (status < 0)
                return status;
        }
        return slGenGenericCode1(compiler, lineNo, stringNo, slvOPCODE_ASSIGN, result, &accRead);
    }
    if (opcode == slvOPCODE_MUL && aMatrix && bMatrix) {
        // Column i of the result is a times column i of b, so the matrix-by-vector routine runs
        // once per result column.
        const uint32_t columns = qxGetMatrixDataTypeColumnCount(result->dataType);
        for (uint32_t i = 0; i < columns; ++i) {
            const slsIOPERAND r = resultColumn(result, i);
            const slsROPERAND col = column(b, i);
            if ((status = _GenMatrixMulVectorCode(compiler, lineNo, stringNo, &r, a, &col)) < 0)
                return status;
        }
        /* a product of two uniform 4x4 matrices: a later product of the
         * result with a position is a position transform */
        if (wholeRegister(a, qxSHADER_FLOAT_4X4, slvSTORAGE_UNIFORM, slvSTORAGE_UNIFORM) &&
            wholeRegister(b, qxSHADER_FLOAT_4X4, slvSTORAGE_UNIFORM, slvSTORAGE_UNIFORM)) {
            const uint32_t u = uniformIndex(compiler, a, &status);
            if (status < 0)
                return status;
            const uint32_t w = uniformIndex(compiler, b, &status);
            if (status < 0)
                return status;
            // The entry is keyed by the first temporary of the result, the register index
            // recordWClip looks up when this product later multiplies a vector.
            return sloCOMPILER_InsertWClipForUniformList(compiler, result->tempRegIndex, u, w);
        }
        return slvSTATUS_OK;
    }
    if (aMatrix || bMatrix) {
        /* Component-wise on matrices: column by column; a scalar operand
         * applies to every column. */
        const uint32_t columns =
            qxGetMatrixDataTypeColumnCount(aMatrix ? a->dataType : b->dataType);
        for (uint32_t i = 0; i < columns; ++i) {
            const slsIOPERAND r = resultColumn(result, i);
            // A non-matrix operand is passed unchanged for each column, while a matrix operand
            // supplies its column i.
            const slsROPERAND x = aMatrix ? column(a, i) : *a, y = bMatrix ? column(b, i) : *b;
            if ((status = emit2(compiler, lineNo, stringNo, opcode, &r, &x, &y)) < 0)
                return status;
        }
        return slvSTATUS_OK;
    }
    // Neither operand is a matrix here, so a single instruction covers all components.
    return emit2(compiler, lineNo, stringNo, opcode, result, a, b);
}
