/* Constant folds of the geometric built-ins (length, distance, dot, cross,
 * normalize, faceforward, reflect, refract) and of the matrix built-ins
 * (matrixCompMult, outerProduct, transpose, determinant, inverse).
 *
 * Sums start at 0.0 and add their terms in index order, each product
 * rounded before it is added (the build compiles these files without
 * floating-point contraction); square roots are single-precision. Matrix
 * cells are column-major: cell (column c, row r) is c * rows + r. */
#include <math.h>

#include "qx_glsl_builtin_fold.h"
#include "qx_glsl_compiler.h"

/* Largest matrix: 4 columns of 4 rows. */
#define _MAX_MATRIX_CELLS 16u

/* sum over i < n of a_i * b_i */
static float _Dot(sloIR_CONSTANT *a, sloIR_CONSTANT *b, uint32_t n) {
    // Starting from +0.0 makes an empty sum +0.0, and also turns a sum of negative zeros into
    // +0.0.
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; i++) {
        float product = slFoldCell(a, i) * slFoldCell(b, i);
        sum = sum + product;
    }
    return sum;
}

// Takes the root of x dotted with itself, so (3, 4) gives 9 + 16 = 25 and then 5. One cell is
// appended whatever the size of x. A square that overflows single precision makes the length
// infinite.
int32_t _EvaluateLength(sloCOMPILER *compiler, uint32_t operandCount,
                        sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *x = operandConstants[0];
    uint32_t cell = slFoldWord(sqrtf(_Dot(x, x, slFoldCount(x))));
    return slFoldAppend(compiler, result, 1, &cell);
}

int32_t _EvaluateDistance(sloCOMPILER *compiler, uint32_t operandCount,
                          sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *x = operandConstants[0];
    sloIR_CONSTANT *y = operandConstants[1];
    // The sum is written out here because _Dot reads its factors from constants, while the
    // differences exist only as local floats. For (1, 2) and (4, 6) they are -3 and -4, giving 25
    // and a distance of 5.
    float sum = 0.0f;
    for (uint32_t i = 0; i < slFoldCount(x); i++) {
        float d = slFoldCell(x, i) - slFoldCell(y, i);
        float product = d * d;
        sum = sum + product;
    }
    uint32_t cell = slFoldWord(sqrtf(sum));
    return slFoldAppend(compiler, result, 1, &cell);
}

int32_t _EvaluateDot(sloCOMPILER *compiler, uint32_t operandCount,
                     sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *x = operandConstants[0];
    // The component count comes from x, and the second operand is read at the same indices, so
    // both must have the same size.
    uint32_t cell = slFoldWord(_Dot(x, operandConstants[1], slFoldCount(x)));
    return slFoldAppend(compiler, result, 1, &cell);
}

int32_t _EvaluateCross(sloCOMPILER *compiler, uint32_t operandCount,
                       sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *x = operandConstants[0];
    sloIR_CONSTANT *y = operandConstants[1];
    // Exactly three components are read from each operand and three are written; the operand types
    // are not checked here.
    float x0 = slFoldCell(x, 0), x1 = slFoldCell(x, 1), x2 = slFoldCell(x, 2);
    float y0 = slFoldCell(y, 0), y1 = slFoldCell(y, 1), y2 = slFoldCell(y, 2);
    // The six products are stored first so that each is rounded before the subtractions. They lie
    // in pairs, minuend then subtrahend, one pair for each result component. For x = (1, 0, 0) and
    // y = (0, 1, 0) p[4] is the only 1, which gives (0, 0, 1).
    float p[6] = {x1 * y2, x2 * y1, x2 * y0, x0 * y2, x0 * y1, x1 * y0};
    uint32_t cells[3] = {slFoldWord(p[0] - p[1]), slFoldWord(p[2] - p[3]), slFoldWord(p[4] - p[5])};
    return slFoldAppend(compiler, result, 3, cells);
}

/* x_i / sqrt(x . x): a zero vector gives NaN cells. */
int32_t _EvaluateNormalize(sloCOMPILER *compiler, uint32_t operandCount,
                           sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *x = operandConstants[0];
    uint32_t n = slFoldCount(x);
    float length = sqrtf(_Dot(x, x, n));
    uint32_t cells[slmFOLD_CELLS] = {0};
    for (uint32_t i = 0; i < n; i++) {
        // Each component is divided by the length itself. Multiplying by a rounded reciprocal
        // instead could change the last bit of a result.
        cells[i] = slFoldWord(slFoldCell(x, i) / length);
    }
    return slFoldAppend(compiler, result, n, cells);
}

/* N where dot(I, Nref) < 0, otherwise -N (sign bits inverted; also for a
 * zero or NaN dot product). */
int32_t _EvaluateFaceForward(sloCOMPILER *compiler, uint32_t operandCount,
                             sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *N = operandConstants[0];
    sloIR_CONSTANT *I = operandConstants[1];
    float d = _Dot(I, operandConstants[2], slFoldCount(I));
    uint32_t n = slFoldCount(N);
    uint32_t cells[slmFOLD_CELLS] = {0};
    for (uint32_t i = 0; i < n; i++) {
        // Negation works on the raw word, so it also flips the sign of zeros and NaNs: 1.0 is
        // 0x3F800000 and becomes 0xBF800000. The test is d < 0.0 and not its opposite, because a
        // NaN must fall on the flipping side.
        cells[i] = slFoldCellWord(N, i) ^ (d < 0.0f ? 0u : 0x80000000u);
    }
    return slFoldAppend(compiler, result, n, cells);
}

/* I - 2 dot(I, N) N, with 2d formed as d + d. */
int32_t _EvaluateReflect(sloCOMPILER *compiler, uint32_t operandCount,
                         sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *I = operandConstants[0];
    sloIR_CONSTANT *N = operandConstants[1];
    uint32_t n = slFoldCount(I);
    float d = _Dot(I, N, n);
    // N is used as given, without being normalized. For I = (1, -1) and N = (0, 1), d is -1 and s
    // is -2, so the result is (1, -1 + 2) = (1, 1).
    float s = d + d;
    uint32_t cells[slmFOLD_CELLS] = {0};
    for (uint32_t i = 0; i < n; i++) {
        float product = s * slFoldCell(N, i);
        cells[i] = slFoldWord(slFoldCell(I, i) - product);
    }
    return slFoldAppend(compiler, result, n, cells);
}

/* k = 1 - eta^2 (1 - d^2) with d = dot(I, N): zeros when k < 0, else
 * eta I - (eta d + sqrt(k)) N (a NaN k takes this branch). */
int32_t _EvaluateRefract(sloCOMPILER *compiler, uint32_t operandCount,
                         sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *I = operandConstants[0];
    sloIR_CONSTANT *N = operandConstants[1];
    uint32_t n = slFoldCount(I);
    float d = _Dot(I, N, n);
    // eta is a scalar, so its cell 0 serves every component.
    float e = slFoldCell(operandConstants[2], 0);
    float ee = e * e;
    float dd = d * d;
    float k = 1.0f - ee * (1.0f - dd);
    uint32_t cells[slmFOLD_CELLS] = {0};
    // The cells are already zero, so a negative k needs no branch of its own: eta = 1.5 with d = 0
    // gives k = -1.25 and a zero vector. Writing k >= 0.0f instead would send a NaN k to the zeros
    // and hide it.
    if (!(k < 0.0f)) {
        float ed = e * d;
        // For I = (0, -1), N = (0, 1) and eta = 0.5, d is -1, k is 1 and m is 1 - 0.5 = 0.5. The
        // second component is then -0.5 - 0.5 = -1, so a ray along the normal goes straight on.
        float m = sqrtf(k) + ed;
        for (uint32_t i = 0; i < n; i++) {
            float a = e * slFoldCell(I, i);
            float b = m * slFoldCell(N, i);
            cells[i] = slFoldWord(a - b);
        }
    }
    return slFoldAppend(compiler, result, n, cells);
}

/* ---- matrices -------------------------------------------------------------- */

static uint32_t _Rows(const sloIR_CONSTANT *m) {
    // The vector size of a matrix type is the length of one column, which makes it the stride
    // between columns in the cell array.
    return m->exprBase.dataType->vectorSize;
}
static uint32_t _Columns(const sloIR_CONSTANT *m) {
    return m->exprBase.dataType->matrixSize;
}

/* V(c, r) of a matrix constant; one held cell stands for every cell. */
static float _At(sloIR_CONSTANT *m, uint32_t column, uint32_t row) {
    // With three rows, column 2 and row 1 give cell 2 * 3 + 1 = 7.
    return slFoldCell(m, column * _Rows(m) + row);
}

/* Whether a matrix fold can run: a matrix of 2 to 4 columns and rows. */
static int _IsFoldableMatrix(const sloIR_CONSTANT *m) {
    // The upper bound keeps the cell count within _MAX_MATRIX_CELLS and the index lists of the
    // determinant code within their arrays. The lower bound matters because _EvalConstDet ends its
    // recursion at order 2.
    return _Columns(m) >= 2 && _Columns(m) <= 4 && _Rows(m) >= 2 && _Rows(m) <= 4;
}

// A count of zero is raised to one cell, so the allocator is not asked for zero bytes. The caller
// has to free the block or hand it to the result.
static int32_t _AllocateCells(sloCOMPILER *compiler, uint32_t count, uint32_t **out) {
    return sloCOMPILER_Allocate(compiler, sizeof(uint32_t) * (count == 0 ? 1 : count),
                                (void **)out);
}

int32_t _EvaluateMatrixCompMult(sloCOMPILER *compiler, uint32_t operandCount,
                                sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *a = operandConstants[0];
    sloIR_CONSTANT *b = operandConstants[1];
    // Only the first operand's shape is checked; the second is read at the same indices and must
    // match it. The check also guards the fixed array below.
    if (!_IsFoldableMatrix(a)) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    uint32_t cells[_MAX_MATRIX_CELLS] = {0};
    uint32_t count = _Rows(a) * _Columns(a);
    for (uint32_t i = 0; i < count; i++) {
        cells[i] = slFoldWord(slFoldCell(a, i) * slFoldCell(b, i));
    }
    return slFoldAppend(compiler, result, count, cells);
}

/* Column i of the result is c * r_i. */
int32_t _EvaluateOuterProduct(sloCOMPILER *compiler, uint32_t operandCount,
                              sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *c = operandConstants[0];
    sloIR_CONSTANT *r = operandConstants[1];
    // The shape comes from the result type, not from the operands: c must supply one component per
    // row and r one per column.
    uint32_t rows = _Rows(result), columns = _Columns(result);
    uint32_t *cells = NULL;
    int32_t status = _AllocateCells(compiler, rows * columns, &cells);
    if (status < 0) {
        return status;
    }
    for (uint32_t i = 0; i < columns; i++) {
        for (uint32_t j = 0; j < rows; j++) {
            // For c = (1, 2) and r = (3, 4) the cells are 3, 6, 4, 8, that is the columns (3, 6)
            // and (4, 8).
            cells[i * rows + j] = slFoldWord(slFoldCell(r, i) * slFoldCell(c, j));
        }
    }
    status = sloIR_CONSTANT_SetValues(compiler, result, rows * columns, cells);
    // The block is freed here only if the result did not take it. After a success it is left to
    // the result and must not be touched here.
    if (status < 0) {
        sloCOMPILER_Free(compiler, cells);
    }
    return status < 0 ? status : slvSTATUS_OK;
}

/* Stores the transpose of the a x b (columns x rows) cell block `source`
 * into the result; a one-cell source fills every cell. */
static int32_t _SetTransposed(sloCOMPILER *compiler, const uint32_t *source, uint32_t sourceCount,
                              uint32_t a, uint32_t b, sloIR_CONSTANT *result) {
    uint32_t size = slsDATA_TYPE_GetSize(result->exprBase.dataType);
    uint32_t *block = NULL;
    int32_t status = _AllocateCells(compiler, size, &block);
    if (status < 0) {
        return status;
    }
    // Filling with the first cell handles a one-cell source completely, and leaves defined values
    // when the copy below is skipped. An empty source gives zeros.
    for (uint32_t k = 0; k < size; k++) {
        block[k] = sourceCount > 0 ? source[0] : 0;
    }
    // Both size tests are needed: the first keeps the writes inside the block, the second keeps
    // the reads inside the source.
    if (sourceCount != 1 && a * b <= size && a * b <= sourceCount) {
        for (uint32_t i = 0; i < a; i++) {
            for (uint32_t j = 0; j < b; j++) {
                // The indices swap roles, and the new column length is a. With a = 2 columns of b
                // = 3 rows, source cell 1 (column 0, row 1) moves to cell 1 * 2 + 0 = 2.
                block[j * a + i] = source[i * b + j];
            }
        }
    }
    status = sloIR_CONSTANT_SetValues(compiler, result, size, block);
    if (status < 0) {
        sloCOMPILER_Free(compiler, block);
    }
    return status < 0 ? status : slvSTATUS_OK;
}

int32_t _EvaluateTranspose(sloCOMPILER *compiler, uint32_t operandCount,
                           sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *m = operandConstants[0];
    // The stored words and their count are passed as held, so a matrix kept as a single cell
    // reaches the one-cell case of _SetTransposed.
    return _SetTransposed(compiler, m->values, m->valueCount, _Columns(m), _Rows(m), result);
}

// Computes sign times the determinant of the submatrix picked by the first n entries of rows and
// columns, by cofactor expansion along the first listed column. The lists let minors be taken
// without copying cells. n must be 2 to 4: order 2 ends the recursion, and subRows has four
// entries.
void _EvalConstDet(sloIR_CONSTANT *matrix, uint8_t n, const uint8_t rows[], const uint8_t columns[],
                   int32_t sign, float *out) {
    if (n == 2) {
        float p0 = _At(matrix, columns[0], rows[0]) * _At(matrix, columns[1], rows[1]);
        float p1 = _At(matrix, columns[1], rows[0]) * _At(matrix, columns[0], rows[1]);
        *out = (p0 - p1) * (float)sign;
        return;
    }
    float sum = 0.0f;
    int32_t s = sign;
    for (uint8_t i = 0; i < n; i++) {
        uint8_t subRows[4];
        uint8_t k = 0;
        // Dropping row i while keeping the others in order is what makes the alternating sign
        // correct. For order 3 the minors use rows {1, 2}, {0, 2} and {0, 1} with signs +, -, +.
        for (uint8_t r = 0; r < n; r++) {
            if (r != i) {
                subRows[k++] = rows[r];
            }
        }
        float minor = 0.0f;
        // The sign goes down into the minor, so the product below is added as it is. Applying s
        // again here would cancel the alternation. Advancing columns by one drops the column being
        // expanded.
        _EvalConstDet(matrix, (uint8_t)(n - 1), subRows, columns + 1, s, &minor);
        float product = _At(matrix, columns[0], rows[i]) * minor;
        sum = sum + product;
        s = -s;
    }
    *out = sum;
}

// Starting row and column list for a whole matrix; an order below 4 reads just the leading
// entries.
static const uint8_t _Identity[4] = {0, 1, 2, 3};

/* Square matrices of order 2 to 4. */
static int _IsSquare(const sloIR_CONSTANT *m) {
    return _IsFoldableMatrix(m) && _Columns(m) == _Rows(m);
}

int32_t _EvaluateDeterminant(sloCOMPILER *compiler, uint32_t operandCount,
                             sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *m = operandConstants[0];
    // This must come before the expansion, which relies on an order of 2 to 4 and does not check
    // it.
    if (!_IsSquare(m)) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    float det = 0.0f;
    if (_Columns(m) == 2) {
        // Cells 0 and 1 are the first column and 2 and 3 the second, so cells 1, 2, 3, 4 give 4 *
        // 1 - 3 * 2 = -2.
        float p0 = slFoldCell(m, 3) * slFoldCell(m, 0);
        float p1 = slFoldCell(m, 2) * slFoldCell(m, 1);
        det = p0 - p1;
    } else {
        _EvalConstDet(m, (uint8_t)_Columns(m), _Identity, _Identity, 1, &det);
    }
    uint32_t cell = slFoldWord(det);
    return slFoldAppend(compiler, result, 1, &cell);
}

/* The list 0 .. n-1 without `skip`. */
static void _Without(uint8_t n, uint8_t skip, uint8_t out[]) {
    // With skip below n, out receives n - 1 entries in ascending order: n = 4 and skip = 1 give 0,
    // 2, 3.
    uint8_t k = 0;
    for (uint8_t i = 0; i < n; i++) {
        if (i != skip) {
            out[k++] = i;
        }
    }
}

/* The adjugate (the transposed cofactors) times 1 / det, with det expanded
 * along column 0 from the adjugate. A determinant whose reciprocal is 0 (an
 * infinite determinant) fails the fold; a singular matrix folds to
 * infinities or NaNs. */
int32_t _EvaluateInverse(sloCOMPILER *compiler, uint32_t operandCount,
                         sloIR_CONSTANT **operandConstants, sloIR_CONSTANT *result) {
    (void)operandCount;
    sloIR_CONSTANT *m = operandConstants[0];
    if (!_IsSquare(m)) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    uint8_t n = (uint8_t)_Columns(m);
    uint8_t R = (uint8_t)_Rows(m);
    int32_t status;
    // Order 2 is handled apart because its minors are single cells, which _EvalConstDet does not
    // compute.
    if (n == 2) {
        uint32_t *block = NULL;
        status = _AllocateCells(compiler, 4, &block);
        if (status < 0) {
            return status;
        }
        // The adjugate swaps the diagonal cells and negates the other two through their sign bits:
        // 1, 2, 3, 4 becomes 4, -2, -3, 1.
        block[0] = slFoldCellWord(m, 3);
        block[1] = slFoldCellWord(m, 1) ^ 0x80000000u;
        block[2] = slFoldCellWord(m, 2) ^ 0x80000000u;
        block[3] = slFoldCellWord(m, 0);
        status = sloIR_CONSTANT_SetValues(compiler, result, 4, block);
        if (status < 0) {
            sloCOMPILER_Free(compiler, block);
            return status;
        }
    } else {
        uint32_t cofactors[_MAX_MATRIX_CELLS] = {0};
        for (uint8_t i = 0; i < n; i++) {
            // The sign of a cofactor is + when column plus row is even. It starts from the
            // column's parity and flips with each row, so column 1 begins with -1.
            int32_t s = (i & 1) ? -1 : 1;
            uint8_t columns[3];
            _Without(n, i, columns);
            for (uint8_t k = 0; k < R; k++) {
                uint8_t rows[3];
                _Without(R, k, rows);
                float value = 0.0f;
                _EvalConstDet(m, (uint8_t)(R - 1), rows, columns, s, &value);
                cofactors[i * R + k] = slFoldWord(value);
                s = -s;
            }
        }
        // The cofactors live on the stack; _SetTransposed copies them into a block of its own
        // before storing them in the result.
        status = _SetTransposed(compiler, cofactors, (uint32_t)n * R, n, R, result);
        if (status < 0) {
            return status;
        }
    }
    float det = 0.0f;
    for (uint8_t i = 0; i < n; i++) {
        // After the transpose, row 0 of column i holds the cofactor of m's cell at column 0, row
        // i. For cells 1, 2, 3, 4 this sums 4 * 1 and -3 * 2 to -2. It has to run before the
        // scaling below, which overwrites these cofactors.
        float product = slFoldFloat(result->values[i * R]) * _At(m, 0, i);
        det = det + product;
    }
    float inv = 1.0f / det;
    // The comparison also matches -0.0, so a determinant of either infinite sign is refused. The
    // result already holds the unscaled adjugate at this point, so a caller must go by the status.
    if (inv == 0.0f) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    for (uint32_t i = 0; i < (uint32_t)R * n; i++) {
        // Continuing the example, inv is -0.5 and 4, -2, -3, 1 becomes -2, 1, 1.5, -0.5.
        result->values[i] = slFoldWord(slFoldFloat(result->values[i]) * inv);
    }
    return slvSTATUS_OK;
}
