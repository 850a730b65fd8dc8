/* Generators of the geometric, matrix, relational, bit and barrier
 * built-ins. Matrix functions work column by column or element by element
 * (an element is the matrix operand with a constant column and component
 * index); determinants expand along the first column down to products. */
#include <vector>

#include "qx_glsl_builtin_codegen_tables.h"
#include "qx_glsl_builtin_gen.h"
#include "qx_glsl_builtin_gen_util.h"
#include "qx_glsl_name_regs.h"
#include "qx_glsl_scope.h"

namespace slbuiltin {
namespace {

/* Column c of a matrix source. */
slsROPERAND Column(const slsROPERAND &m, uint32_t c) {
    // The operand is copied, so m keeps its full matrix type and can be indexed again for the next
    // column. The type has to shrink along with the index, because Component derives its own type
    // from the one set here: a float matrix with four rows becomes a four-component float vector.
    slsROPERAND r = m;
    r.dataType = qxGetMatrixColumnDataType(m.dataType);
    r.matrixIndex.mode = slvINDEX_CONSTANT;
    r.matrixIndex.value = c;
    return r;
}

/* Component k of a vector source, or element (c, k) of a matrix source. */
slsROPERAND Component(const slsROPERAND &v, uint32_t k) {
    // Only vectorIndex is touched, and a matrixIndex already held by v is kept. Element depends on
    // that: Column picks the column first, then this step picks the row inside it.
    slsROPERAND r = v;
    r.dataType = qxGetComponentDataType(v.dataType);
    r.vectorIndex.mode = slvINDEX_CONSTANT;
    r.vectorIndex.value = k;
    return r;
}

// c counts columns and k counts rows, so Element(m, 1, 2) is the third row of the second column,
// GLSL's m[1][2]. With a square matrix, swapped arguments still give a valid element of the same
// type, so such a slip shows up only in the computed values.
slsROPERAND Element(const slsROPERAND &m, uint32_t c, uint32_t k) {
    return Component(Column(m, c), k);
}

/* The target of column c (all its rows) or of element (c, k) of a matrix
 * i-operand; a vector i-operand is column 0. */
slsLOPERAND ColumnTarget(const slsIOPERAND &m, uint32_t c) {
    slsLOPERAND l;
    slsLOPERAND_InitializeUsingIOperand(&l, &m);
    // The component selection set up for the whole i-operand is replaced by the default one of a
    // single column, to match the narrowed type. For a vector operand the block is skipped and c
    // has no effect.
    if (qxIsMatrixDataType(m.dataType)) {
        l.dataType = qxGetMatrixColumnDataType(m.dataType);
        l.reg.componentSelection = slGetDefaultComponentSelection(l.dataType);
        l.matrixIndex.mode = slvINDEX_CONSTANT;
        l.matrixIndex.value = c;
    }
    return l;
}

// The scalar type is taken from m, which gives the same result for a matrix and a vector operand.
// ColumnTarget has already put the column in matrixIndex, so only the row index is added here.
slsLOPERAND ElementTarget(const slsIOPERAND &m, uint32_t c, uint32_t k) {
    slsLOPERAND l = ColumnTarget(m, c);
    l.dataType = qxGetComponentDataType(m.dataType);
    l.vectorIndex.mode = slvINDEX_CONSTANT;
    l.vectorIndex.value = k;
    return l;
}

/* Scratch temporaries of the determinant expansion, one set per minor
 * order, made on first use and shared by every minor of that order (the
 * expansion of a 4 x 4 inverse visits dozens of minors). */
struct DeterminantScratch {
    // The index is the order of the minor. Orders 2 to 4 use their slots; order 1 returns from
    // Determinant before it reaches the scratch, and slot 0 has no order of its own. Sharing works
    // because a minor of order n recurses only into order n - 1, so a running sum of order n is
    // not overwritten by the minors it is adding up.
    slsIOPERAND sum[5], minor[5], term[5];
    bool made[5] = {false, false, false, false, false};
};

/* dest = sign * det of the minor of m made of `rows` and `columns` (n of
 * each), expanded along its first column: sum over i of (-1)^i m[c0][r_i]
 * times the minor without row r_i and column c0. */
void Determinant(Emit &e, DeterminantScratch &scratch, const slsROPERAND &m, uint32_t n,
                 const uint8_t *rows, const uint8_t *columns, float sign, const slsIOPERAND &dest) {
    const uint32_t scalar = qxGetComponentDataType(m.dataType);
    // The sign given by the caller is applied here, at the single element where the recursion
    // ends, and not on the way up. The levels above then need just products and additions, with no
    // separate subtract case.
    if (n == 1) {
        e.Arith(slvOPCODE_MUL, dest, Element(m, columns[0], rows[0]), Scalar(sign));
        return;
    }
    // The flag has to be per order and live in the caller's scratch object, because the same order
    // is visited many times in one expansion. Without it each visit would take three new
    // temporaries.
    if (!scratch.made[n]) {
        scratch.sum[n] = e.Temp(scalar, dest.precision);
        scratch.minor[n] = e.Temp(scalar, dest.precision);
        scratch.term[n] = e.Temp(scalar, dest.precision);
        scratch.made[n] = true;
    }
    const slsIOPERAND &sum = scratch.sum[n], &minor = scratch.minor[n], &term = scratch.term[n];
    for (uint32_t i = 0; i < n && e.ok(); ++i) {
        // The remaining rows are packed to the front in their old order, which keeps the
        // alternating signs right. With rows {0, 1, 2} and i = 1 the result is {0, 2}. At most
        // three entries are written, since n is at most 4 for both callers.
        uint8_t subRows[4];
        uint32_t k = 0;
        for (uint32_t j = 0; j < n; ++j)
            if (j != i)
                subRows[k++] = rows[j];
        // For a 2 x 2 matrix with sign 1, i = 0 gives the minor m[1][1] and i = 1 gives -m[1][0].
        // The sum becomes m[0][0] * m[1][1] + m[0][1] * -m[1][0], the usual determinant.
        const float s = (i % 2 == 0) ? sign : -sign;
        // Passing columns + 1 drops the first column, the one being expanded. The recursive call
        // writes minor, which must be consumed by the product below before the next pass replaces
        // it.
        Determinant(e, scratch, m, n - 1, subRows, columns + 1, s, minor);
        // The first product starts the sum directly, so the temporary needs no clearing
        // instruction. This also matters on later visits, when sum still holds the value of an
        // earlier minor of the same order.
        if (i == 0) {
            e.Arith(slvOPCODE_MUL, sum, Element(m, columns[0], rows[i]), Read(minor));
        } else {
            e.Arith(slvOPCODE_MUL, term, Element(m, columns[0], rows[i]), Read(minor));
            e.Arith(slvOPCODE_ADD, sum, Read(sum), Read(term));
        }
    }
    // dest is written only after the whole expansion. In a nested call it is the minor temporary
    // of the next higher order.
    e.Assign(dest, Read(sum));
}

// Row and column list of a full matrix. Determinant reads only the first n entries, so one table
// serves orders 2, 3 and 4.
const uint8_t kIdentity[4] = {0, 1, 2, 3};

} // namespace
} // namespace slbuiltin

using namespace slbuiltin;

extern "C" {

/* ---- geometric ------------------------------------------------------------------- */

/* length(x) = sqrt(dot(x, x)), |x| for a scalar. */
static void _GenLength(Emit &e, const slsROPERAND &x) {
    // The scalar case avoids the square root: length(-3.0) is abs(-3.0) = 3.0. For vectors the dot
    // product goes into a one-component temporary at the precision of x, and only the root is
    // written to the result.
    if (qxIsScalarDataType(x.dataType)) {
        e.Op1(kOpAbs, e.Result(), x);
        return;
    }
    const slsIOPERAND t = e.Temp(qxSHADER_FLOAT_X1, Precision(x));
    e.Op2(slvOPCODE_DOT, t, x, x);
    e.Op1(kOpSqrt, e.Result(), Read(t));
}

// _GenLength is kept apart from this entry point so that _GenDistanceCode can run it on a
// difference it has computed itself.
slmBUILTIN_EMIT_GENERATOR(_GenLengthCode) {
    if (e.Expect(1))
        _GenLength(e, e.Arg(0));
    return e.Status();
}

slmBUILTIN_EMIT_GENERATOR(_GenDistanceCode) {
    if (!e.Expect(2))
        return e.Status();
    const slsROPERAND &x = e.Arg(0), &y = e.Arg(1);
    // The difference takes the higher of the two operand precisions, so the subtraction does not
    // lose what the better operand carries. Its type is that of x, which lets _GenLength choose
    // the scalar or the vector path: distance(2.0, 5.0) becomes abs(-3.0).
    const slsIOPERAND d = e.Temp(x.dataType, GetHigherPrecison(Precision(x), Precision(y)));
    e.Arith(slvOPCODE_SUB, d, x, y);
    _GenLength(e, Read(d));
    return e.Status();
}

slmBUILTIN_EMIT_GENERATOR(_GenDotCode) {
    if (e.Expect(2)) {
        // The dot product of two scalars is their plain product, so it is emitted as a
        // multiplication and the DOT opcode is kept for vectors.
        if (qxIsScalarDataType(e.Arg(0).dataType))
            e.Arith(slvOPCODE_MUL, e.Result(), e.Arg(0), e.Arg(1));
        else
            e.Op2(slvOPCODE_DOT, e.Result(), e.Arg(0), e.Arg(1));
    }
    return e.Status();
}

slmBUILTIN_ONE_INSTRUCTION(_GenCrossCode, kOpCross, 2);

slmBUILTIN_EMIT_GENERATOR(_GenNormalizeCode) {
    if (e.Expect(1)) {
        // For a scalar x / |x| is just its sign, so normalize(-3.0) gives -1.0 without any
        // division.
        if (qxIsScalarDataType(e.Arg(0).dataType))
            e.Op1(kOpSign, e.Result(), e.Arg(0));
        else
            e.Op1(slvOPCODE_NORMALIZE, e.Result(), e.Arg(0));
    }
    return e.Status();
}

/* faceforward(N, I, Nref) = dot(Nref, I) < 0 ? N : -N. */
slmBUILTIN_EMIT_GENERATOR(_GenFaceForwardCode) {
    if (!e.Expect(3))
        return e.Status();
    const slsROPERAND &n = e.Arg(0), &i = e.Arg(1), &nref = e.Arg(2);
    // The temporary holds only the comparison value, so its precision comes from nref and i and
    // not from n, which is merely passed through.
    const slsIOPERAND t =
        e.Temp(qxSHADER_FLOAT_X1, GetHigherPrecison(Precision(nref), Precision(i)));
    if (qxIsScalarDataType(n.dataType))
        e.Arith(slvOPCODE_MUL, t, nref, i);
    else
        e.Op2(slvOPCODE_DOT, t, nref, i);
    const slsROPERAND zero = Scalar(0.0f, kMediump);
    // Each callback emits the code of one branch. A dot product of exactly 0 is not less than
    // zero, so it takes the second branch and yields -N, built as 0 - N.
    e.Select(
        slvCONDITION_LESS_THAN, Read(t), zero, [&] { e.Assign(e.Result(), n); },
        [&] { e.Arith(slvOPCODE_SUB, e.Result(), zero, n); });
    return e.Status();
}

/* refract(I, N, eta): k = 1 - eta^2 (1 - dot(N, I)^2); 0 when k < 0, else
 * eta I - (eta dot(N, I) + sqrt(k)) N. */
slmBUILTIN_EMIT_GENERATOR(_GenRefractCode) {
    if (!e.Expect(3))
        return e.Status();
    const slsROPERAND &i = e.Arg(0), &n = e.Arg(1), &eta = e.Arg(2);
    const uint32_t s = qxGetComponentDataType(e.Result().dataType);
    const uint32_t p0 = GetHigherPrecison(Precision(n), Precision(i));
    const slsROPERAND one = Scalar(1.0f, kMediump), zero = Scalar(0.0f, kMediump);
    const slsIOPERAND t0 = e.Temp(s, p0), t1 = e.Temp(s, p0), t2 = e.Temp(s, p0),
                      t3 = e.Temp(s, Precision(eta)), t4 = e.Temp(s, p0), t5 = e.Temp(s, p0);
    if (qxIsScalarDataType(n.dataType))
        e.Arith(slvOPCODE_MUL, t0, n, i);
    else
        e.Op2(slvOPCODE_DOT, t0, n, i);
    // t1 to t5 build k step by step. With eta = 1.5 and dot(N, I) = -0.5: t1 = 0.25, t2 = 0.75, t3
    // = 2.25, t4 = 1.6875 and t5 = k = -0.6875, so the zero vector is chosen.
    e.Arith(slvOPCODE_MUL, t1, Read(t0), Read(t0));
    e.Arith(slvOPCODE_SUB, t2, one, Read(t1));
    e.Arith(slvOPCODE_MUL, t3, eta, eta);
    e.Arith(slvOPCODE_MUL, t4, Read(t3), Read(t2));
    e.Arith(slvOPCODE_SUB, t5, one, Read(t4));
    e.Select(
        slvCONDITION_LESS_THAN, Read(t5), zero,
        [&] { e.Assign(e.Result(), Constant(e.Result().dataType, kMediump, 0.0f)); },
        [&] {
            // These temporaries and the square root belong to the branch where k is not negative,
            // so the root is never taken of a negative k. With eta = 0.5 and dot(N, I) = -1, k is
            // 1, t7 = -0.5, t8 = 1 and t9 = 0.5, which gives 0.5 I - 0.5 N.
            const uint32_t p = GetHigherPrecison(Precision(eta), Precision(i));
            const slsIOPERAND t6 = e.Temp(i.dataType, p), t7 = e.Temp(s, p), t8 = e.Temp(s, p),
                              t9 = e.Temp(s, p), t10 = e.Temp(n.dataType, p);
            e.Arith(slvOPCODE_MUL, t6, eta, i);
            e.Arith(slvOPCODE_MUL, t7, eta, Read(t0));
            e.Op1(kOpSqrt, t8, Read(t5));
            e.Arith(slvOPCODE_ADD, t9, Read(t7), Read(t8));
            e.Arith(slvOPCODE_MUL, t10, Read(t9), n);
            e.Arith(slvOPCODE_SUB, e.Result(), Read(t6), Read(t10));
        });
    return e.Status();
}

/* ---- matrix ------------------------------------------------------------------------ */

slmBUILTIN_EMIT_GENERATOR(_GenMatrixCompMultCode) {
    if (!e.Expect(2))
        return e.Status();
    const slsIOPERAND &r = e.Result();
    const uint32_t columns = qxGetMatrixDataTypeColumnCount(r.dataType);
    for (uint32_t c = 0; c < columns && e.ok(); ++c) {
        // Column c of the result is addressed as the temporary register tempRegIndex + c, so this
        // relies on the columns lying in consecutive registers. Working on column vectors makes
        // the multiplication component-wise; given a matrix operand, as in _GenFtransformCode, the
        // same opcode stands for the linear product.
        slsIOPERAND column = {qxGetMatrixColumnDataType(r.dataType), r.precision,
                              r.tempRegIndex + c};
        e.Arith(slvOPCODE_MUL, column, Column(e.Arg(0), c), Column(e.Arg(1), c));
    }
    return e.Status();
}

/* outerProduct(c, r): column i = c * r[i]. */
slmBUILTIN_EMIT_GENERATOR(_GenOuterProductCode) {
    if (!e.Expect(2))
        return e.Status();
    const slsIOPERAND &r = e.Result();
    // The column count comes from the result type and equals the component count of the second
    // argument, while the first argument supplies the rows. Each column is then one
    // vector-by-scalar multiplication.
    const uint32_t columns = qxGetMatrixDataTypeColumnCount(r.dataType);
    for (uint32_t c = 0; c < columns && e.ok(); ++c) {
        slsIOPERAND column = {qxGetMatrixColumnDataType(r.dataType), r.precision,
                              r.tempRegIndex + c};
        e.Arith(slvOPCODE_MUL, column, e.Arg(0), Component(e.Arg(1), c));
    }
    return e.Status();
}

slmBUILTIN_EMIT_GENERATOR(_GenTransposeCode) {
    if (!e.Expect(1))
        return e.Status();
    const slsIOPERAND &r = e.Result();
    // The loop bounds are those of the result. For an argument with 2 columns and 3 rows the
    // result has 3 columns and 2 rows, so k stays below 2 and c below 3, which is the valid range
    // for reading Element(arg, k, c).
    const uint32_t columns = qxGetMatrixDataTypeColumnCount(r.dataType);
    const uint32_t rows = qxGetMatrixDataTypeRowCount(r.dataType);
    for (uint32_t c = 0; c < columns; ++c)
        for (uint32_t k = 0; k < rows; ++k)
            e.Assign(ElementTarget(r, c, k), Element(e.Arg(0), k, c));
    return e.Status();
}

slmBUILTIN_EMIT_GENERATOR(_GenDeterminantCode) {
    if (!e.Expect(1))
        return e.Status();
    const uint32_t n = qxGetMatrixDataTypeColumnCount(e.Arg(0).dataType);
    // Orders outside 2 to 4 are refused because kIdentity, subRows and the scratch slots are sized
    // for at most four rows. The comma expression records the failure first and then returns the
    // status it produced.
    if (!qxIsMatrixDataType(e.Arg(0).dataType) || n < 2 || n > 4)
        return e.Fail(), e.Status();
    DeterminantScratch scratch;
    Determinant(e, scratch, e.Arg(0), n, kIdentity, kIdentity, 1.0f, e.Result());
    return e.Status();
}

/* inverse(m) = adj(m) / det(m): adj(m)[column i][row k] is the cofactor of
 * row i and column k, (-1)^(i+k) det(m without column k and row i); the
 * determinant is the first row of adj(m) dotted with m's first column. */
slmBUILTIN_EMIT_GENERATOR(_GenInverseCode) {
    if (!e.Expect(1))
        return e.Status();
    const slsROPERAND &m = e.Arg(0);
    const uint32_t n = qxGetMatrixDataTypeColumnCount(m.dataType);
    if (!qxIsMatrixDataType(m.dataType) || n < 2 || n > 4)
        return e.Fail(), e.Status();
    const slsIOPERAND &r = e.Result();
    const uint32_t scalar = qxGetComponentDataType(r.dataType);
    // The adjugate is collected in a temporary and not in the result, because it is read again for
    // the determinant and for the final scaling. The result registers are written only in the last
    // loop.
    const slsIOPERAND adjugate = e.Temp(r.dataType, r.precision);
    const slsIOPERAND cofactor = e.Temp(scalar, r.precision);
    DeterminantScratch scratch;
    for (uint32_t i = 0; i < n && e.ok(); ++i) {
        for (uint32_t k = 0; k < n && e.ok(); ++k) {
            // Row i and column k of m are left out, yet the cofactor is stored in column i, row k
            // of the adjugate, so the transposition is already built in. For a 2 x 2 matrix, i = 0
            // and k = 1 leave row 1 and column 0, and adj[0][1] becomes -m[0][1].
            uint8_t rows[4], columns[4];
            uint32_t nr = 0, nc = 0;
            for (uint32_t j = 0; j < n; ++j) {
                if (j != i)
                    rows[nr++] = (uint8_t)j;
                if (j != k)
                    columns[nc++] = (uint8_t)j;
            }
            Determinant(e, scratch, m, n - 1, rows, columns, (i + k) % 2 == 0 ? 1.0f : -1.0f,
                        cofactor);
            e.Assign(ElementTarget(adjugate, i, k), Read(cofactor));
        }
    }
    const slsIOPERAND det = e.Temp(scalar, r.precision), term = e.Temp(scalar, r.precision),
                      reciprocal = e.Temp(scalar, r.precision);
    const slsROPERAND adj = Read(adjugate);
    // The determinant reuses the cofactors already computed instead of running another expansion.
    // For order 2 it is adj[0][0] * m[0][0] + adj[1][0] * m[0][1], that is m[1][1] * m[0][0] -
    // m[1][0] * m[0][1].
    e.Arith(slvOPCODE_MUL, det, Element(adj, 0, 0), Element(m, 0, 0));
    for (uint32_t i = 1; i < n; ++i) {
        e.Arith(slvOPCODE_MUL, term, Element(adj, i, 0), Element(m, 0, i));
        e.Arith(slvOPCODE_ADD, det, Read(det), Read(term));
    }
    // One division produces the reciprocal, and each column is then scaled by a vector
    // multiplication, so the number of divisions does not grow with the matrix.
    e.Arith(slvOPCODE_DIV, reciprocal, Scalar(1.0f), Read(det));
    for (uint32_t c = 0; c < n; ++c) {
        slsIOPERAND column = {qxGetMatrixColumnDataType(r.dataType), r.precision,
                              r.tempRegIndex + c};
        e.Arith(slvOPCODE_MUL, column, Column(adj, c), Read(reciprocal));
    }
    return e.Status();
}

/* ---- relational ----------------------------------------------------------------- */

slmBUILTIN_ONE_INSTRUCTION(_GenLessThanCode, kOpLessThan, 2);

// The or-equal opcode is written as the number following kOpLessThan. This holds only while the
// two opcodes stay neighbours in the numbering.
slmBUILTIN_ONE_INSTRUCTION(_GenLessThanEqualCode, kOpLessThan + 1, 2);

slmBUILTIN_ONE_INSTRUCTION(_GenGreaterThanCode, kOpGreaterThan, 2);

// As with less-than, this relies on the or-equal opcode directly following kOpGreaterThan.
slmBUILTIN_ONE_INSTRUCTION(_GenGreaterThanEqualCode, kOpGreaterThan + 1, 2);

slmBUILTIN_ONE_INSTRUCTION(_GenEqualCode, kOpEqual, 2);

slmBUILTIN_ONE_INSTRUCTION(_GenNotEqualCode, slvOPCODE_NOT_EQUAL, 2);

slmBUILTIN_ONE_INSTRUCTION(_GenAnyCode, kOpAny, 1);

/* all(v) = not(any(not(v))). */
slmBUILTIN_EMIT_GENERATOR(_GenAllCode) {
    if (!e.Expect(1))
        return e.Status();
    const slsROPERAND &x = e.Arg(0);
    // t1 has the width of the argument and t2 the type of the result, because the any step folds
    // the vector into one value. For (true, false): t1 = (false, true), t2 = true, and the result
    // is false.
    const slsIOPERAND t1 = e.Temp(x.dataType, Precision(x));
    const slsIOPERAND t2 = e.Temp(e.Result().dataType, t1.precision);
    e.Op1(kOpNot, t1, x);
    e.Op1(kOpAny, t2, Read(t1));
    e.Op1(kOpNot, e.Result(), Read(t2));
    return e.Status();
}

slmBUILTIN_ONE_INSTRUCTION(_GenNotCode, kOpNot, 1);

/* ---- bits ------------------------------------------------------------------------ */

slmBUILTIN_ONE_INSTRUCTION(_GenBitCountCode, kOpPopcount, 1);

/* The bits of x move unchanged into the result's type at highp; the float
 * results keep the target precision they had on entry. */
static int32_t _GenBitCast(Emit &e, bool toFloat) {
    if (!e.Expect(1))
        return e.Status();
    // The operand is copied because its type is about to be changed, and the call's own argument
    // must keep its type. No conversion instruction is emitted: reading the same register or
    // constant under the result's type is the whole cast.
    slsROPERAND x = e.Arg(0);
    slsIOPERAND &r = e.Result();
    x.dataType = r.dataType;
    // The type is stored twice, on the operand and inside its register or constant, and both have
    // to agree. Changing only the outer one would leave the inner part described as the old type.
    if (x.isReg)
        x.u.reg.dataType = r.dataType;
    else
        x.u.constant.dataType = r.dataType;
    // The order of these steps decides which precision the target receives. For integer results
    // highp is set before the target is built from r; for float results the target is built first
    // and r is raised to highp afterwards. Either way r ends up as highp.
    if (!toFloat)
        r.precision = kHighp;
    slsLOPERAND target;
    slsLOPERAND_InitializeUsingIOperand(&target, &r);
    r.precision = kHighp;
    e.Assign(target, x);
    return e.Status();
}

slmBUILTIN_EMIT_GENERATOR(_GenFloatBitsToIntCode) {
    return _GenBitCast(e, false);
}

slmBUILTIN_EMIT_GENERATOR(_GenFloatBitsToUintCode) {
    return _GenBitCast(e, false);
}

slmBUILTIN_EMIT_GENERATOR(_GenIntBitsToFloatCode) {
    return _GenBitCast(e, true);
}

slmBUILTIN_EMIT_GENERATOR(_GenUintBitsToFloatCode) {
    return _GenBitCast(e, true);
}

/* ---- derivatives ----------------------------------------------------------------- */

slmBUILTIN_ONE_INSTRUCTION(_GenDFdxCode, kOpDFdx, 1);

slmBUILTIN_ONE_INSTRUCTION(_GenDFdyCode, kOpDFdy, 1);

slmBUILTIN_ONE_INSTRUCTION(_GenFwidthCode, kOpFwidth, 1);

/* ---- barriers -------------------------------------------------------------------- */

/* A barrier of a kind the shader may call emits its instruction with no
 * target; other kinds are refused with the row's message. */
slmBUILTIN_EMIT_GENERATOR(_GenBarrierOpCode) {
    const slsBARRIER_ROW *row =
        slFindBarrierRow(e.Call()->funcName ? e.Call()->funcName->symbol : nullptr);
    // A name with no barrier row is a failure of the call itself. A known barrier that the shader
    // may not use is reported by the stage check below, whose negative status is handed back
    // unchanged.
    if (!row)
        return e.Fail(), e.Status();
    int32_t status = slCheckBarrierStage(e.Compiler(), row, e.Line(), e.String());
    if (status < 0)
        return status;
    // Scope and semantics travel as unsigned constants taken from the row, so one generator serves
    // all barrier functions and they differ only in table data.
    const slsROPERAND scope = ConstantBits(qxSHADER_UINT_X1, kHighp, row->scope);
    const slsROPERAND semantics = ConstantBits(qxSHADER_UINT_X1, kHighp, row->semantics);
    status = slGenGenericNullTargetCode(e.Compiler(), e.Line(), e.String(), row->opcode, &scope,
                                        &semantics);
    return status < 0 ? status : slvSTATUS_OK;
}

/* ---- atomics -------------------------------------------------------------------- */

/* The name the call is bound to (interned). */
static const char *_CalledName(Emit &e) {
    // Returns null when the call has no bound name, so callers must test the result before
    // comparing it.
    return e.Call()->funcName ? e.Call()->funcName->symbol : nullptr;
}

/* Counter operations: the increment returns the value before it, the
 * decrement the value after it (the fetched value minus one), and the read
 * is an atomic add of zero. */
slmBUILTIN_EMIT_GENERATOR(_GenAtomicCounterCode) {
    if (!e.Expect(1))
        return e.Status();
    const char *name = _CalledName(e);
    if (!name)
        return e.Fail(), e.Status();
    const slsROPERAND &counter = e.Arg(0);
    const slsROPERAND one = ConstantBits(qxSHADER_UINT_X1, kHighp, 1);
    const slsROPERAND zero = ConstantBits(qxSHADER_UINT_X1, kHighp, 0);
    int32_t status;
    // The three counter functions share this generator and are told apart by name. For a counter
    // holding 5, the increment returns 5 and leaves 6 in memory.
    if (std::strcmp(name, "atomicCounterIncrement") == 0) {
        status = slGenAtomicCode(e.Compiler(), e.Line(), e.String(), kOpAtomAdd, &e.Result(),
                                 &counter, &one);
    } else if (std::strcmp(name, "atomicCounterDecrement") == 0) {
        // The subtraction returns the value before it, so the fetched value goes to a temporary
        // and is lowered by one for the result. With a counter at 5, fetched is 5, memory becomes
        // 4 and the call returns 4.
        const slsIOPERAND fetched = e.Temp(e.Result().dataType, e.Result().precision);
        status = slGenAtomicCode(e.Compiler(), e.Line(), e.String(), kOpAtomSub, &fetched, &counter,
                                 &one);
        if (status >= 0) {
            e.Arith(slvOPCODE_SUB, e.Result(), Read(fetched), one);
            // The subtraction reports through the emitter and not through a return value, so its
            // status is collected here. Otherwise the final check would look only at the atomic
            // instruction.
            status = e.Status();
        }
    } else if (std::strcmp(name, "atomicCounter") == 0) {
        status = slGenAtomicCode(e.Compiler(), e.Line(), e.String(), kOpAtomAdd, &e.Result(),
                                 &counter, &zero);
    } else {
        return e.Fail(), e.Status();
    }
    return status < 0 ? status : slvSTATUS_OK;
}

/* The atomic memory functions on a buffer-block member or a shared
 * variable; the result is the memory's value before the operation. */
slmBUILTIN_EMIT_GENERATOR(_GenAtomicOpCode) {
    static const struct {
        const char *name;
        uint32_t opcode;
    } kOps[] = {
        {"atomicAdd", kOpAtomAdd},
        {"atomicMin", kOpAtomMin},
        {"atomicMax", kOpAtomMax},
        {"atomicAnd", kOpAtomAnd},
        {"atomicOr", kOpAtomOr},
        {"atomicXor", kOpAtomXor},
        {"atomicExchange", kOpAtomExchange},
        {"atomicCompSwap", kOpAtomCompSwap},
    };
    const char *name = _CalledName(e);
    // Zero means that no table entry matched, so an opcode with the value 0 could not be listed in
    // kOps. A null name leaves it at zero as well.
    uint32_t opcode = 0;
    for (const auto &op : kOps)
        if (name && std::strcmp(name, op.name) == 0)
            opcode = op.opcode;
    const bool compSwap = opcode == kOpAtomCompSwap;
    // atomicCompSwap takes memory, compare value and new value; the other functions take memory
    // and one operand. The opcode is tested first, so an unknown name fails without an argument
    // check.
    if (opcode == 0 || !e.Expect(compSwap ? 3u : 2u))
        return e.Fail(), e.Status();
    const slsROPERAND &memory = e.Arg(0);
    // The first argument must name a memory location, so a constant or an ordinary variable is
    // reported as an error here, before an atomic instruction is emitted for it.
    if (!memory.isReg || (memory.u.reg.qualifier != slvSTORAGE_STORAGE_BLOCK_MEMBER &&
                          memory.u.reg.qualifier != slvSTORAGE_SHARED)) {
        sloCOMPILER_Report(
            e.Compiler(), e.Line(), e.String(), slvREPORT_ERROR,
            "Atomic memory functions are supported only for SSBO member and shared variables.");
        return slvSTATUS_COMPILE_ERROR;
    }
    const int32_t status =
        compSwap ? slGenGenericCode3AtomicCmpXchg(e.Compiler(), e.Line(), e.String(), &e.Result(),
                                                  &memory, &e.Arg(1), &e.Arg(2))
                 : slGenGenericCode2Atomic(e.Compiler(), e.Line(), e.String(), opcode, &e.Result(),
                                           &memory, &e.Arg(1));
    return status < 0 ? status : slvSTATUS_OK;
}

/* ---- fixed-function transform and geometry streams ------------------------------- */

/* The first logical register of a built-in variable, as a source. */
static int32_t _BuiltInVariable(Emit &e, const char *text, slsROPERAND *out) {
    // The text is first turned into a pool string, because the name space is searched by symbol.
    // The registers of the name are then allocated on demand, and they have to exist before
    // logicalRegs is read. Each step runs only if the one before it succeeded.
    const char *symbol = nullptr;
    int32_t status = sloCOMPILER_AllocatePoolString(e.Compiler(), text, &symbol);
    slsNAME *name = nullptr;
    if (status >= 0)
        status = slsNAME_SPACE_Search(e.Compiler(), sloCOMPILER_GetBuiltInSpace(e.Compiler()),
                                      symbol, nullptr, nullptr, 1, 0, &name);
    if (status >= 0)
        status = slsNAME_AllocLogicalRegs(e.Compiler(), e.Compiler()->codeGenerator, name);
    if (status < 0)
        return status;
    if (name->logicalRegCount == 0 || !name->logicalRegs)
        return slvSTATUS_COMPILE_ERROR;
    const slsLOGICAL_REG &reg = static_cast<const slsLOGICAL_REG *>(name->logicalRegs)[0];
    // Clearing the operand leaves the index fields that are not assigned below at zero. The rest
    // is copied from the logical register, except the precision, which comes from the name's data
    // type, or is highp when the name has none.
    std::memset(out, 0, sizeof *out);
    out->dataType = reg.dataType;
    out->isReg = 1;
    out->u.reg.dataType = reg.dataType;
    out->u.reg.precision = name->dataType ? name->dataType->precision : (uint32_t)kHighp;
    out->u.reg.qualifier = (uint8_t)reg.qualifier;
    out->u.reg.ownerRef = reg.ownerRef;
    out->u.reg.memberInfo = reg.memberInfo;
    out->u.reg.regIndex = reg.regIndex;
    out->u.reg.componentSelection = slGetDefaultComponentSelection(reg.dataType);
    return slvSTATUS_OK;
}

/* ftransform() = gl_ModelViewProjectionMatrix * gl_Vertex. */
slmBUILTIN_EMIT_GENERATOR(_GenFtransformCode) {
    // The function takes no arguments, so only the presence of a result is tested. Both inputs
    // come from the built-in name space and not from the call.
    if (!e.HasResult())
        return e.Fail(), e.Status();
    slsROPERAND vertex, matrix;
    int32_t status = _BuiltInVariable(e, "gl_Vertex", &vertex);
    if (status >= 0)
        status = _BuiltInVariable(e, "gl_ModelViewProjectionMatrix", &matrix);
    if (status < 0)
        return status;
    // The matrix must be the left operand: this is a matrix-by-column-vector product, and
    // exchanging the sources would multiply by the transposed matrix.
    e.Arith(slvOPCODE_MUL, e.Result(), matrix, vertex);
    return e.Status();
}

/* A vertex or primitive end; the stream forms take their constant stream
 * number as the source. */
static int32_t _GenStreamCode(Emit &e, uint32_t opcode, bool withStream) {
    // It stays null for the forms without a stream number, and the instruction is then emitted
    // with no source at all.
    const slsROPERAND *stream = nullptr;
    if (withStream) {
        if (!e.Expect(1, false))
            return e.Status();
        stream = &e.Arg(0);
        // The stream number has to be known while code is generated. An operand held in a register
        // is a run-time value, so it is reported as an error.
        if (stream->isReg) {
            sloCOMPILER_Report(e.Compiler(), e.Line(), e.String(), slvREPORT_ERROR,
                               "The argument to stream must be a constant integral expression.");
            return slvSTATUS_COMPILE_ERROR;
        }
    }
    const int32_t status =
        slGenGenericNullTargetCode(e.Compiler(), e.Line(), e.String(), opcode, stream, nullptr);
    return status < 0 ? status : slvSTATUS_OK;
}

slmBUILTIN_EMIT_GENERATOR(_GenEmitVertexCode) {
    return _GenStreamCode(e, kOpEmitVertex, false);
}

slmBUILTIN_EMIT_GENERATOR(_GenEndPrimitiveCode) {
    return _GenStreamCode(e, kOpEndPrimitive, false);
}

slmBUILTIN_EMIT_GENERATOR(_GenEmitStreamVertexCode) {
    return _GenStreamCode(e, kOpEmitStreamVertex, true);
}

slmBUILTIN_EMIT_GENERATOR(_GenEndStreamPrimitiveCode) {
    return _GenStreamCode(e, kOpEndStreamPrimitive, true);
}

} // extern "C"
