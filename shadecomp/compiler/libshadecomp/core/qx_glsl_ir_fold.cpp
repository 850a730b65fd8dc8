/*
 * Constant folding of unary, binary and constructor expressions, and the
 * implicit conversions of operands.
 *
 * Float, double and half values are single-precision words and are folded
 * in single precision with round-to-nearest, exactly as the GPU computes
 * them: this file is built without floating-point contraction, so a product
 * followed by a sum is never fused. Integer arithmetic wraps in 32 bits.
 *
 * Folding consumes its operands: an evaluator returns one of them changed in
 * place or a new constant, and destroys every operand it does not return.
 * When it declines (status 0 and no result) or fails, nothing is destroyed.
 */
#include <string.h>

#include "qx_glsl_builtins.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_scope.h"

/* Number of operands a built-in function takes at most. */
#define slmMAX_BUILT_IN_OPERANDS 10

// Constants hold their values as raw 32-bit words. Copying the bytes reads those bits as a float
// without breaking the C aliasing rules, which a pointer cast would do.
static float _F(uint32_t word) {
    float value;
    memcpy(&value, &word, sizeof(value));
    return value;
}

// Inverse of _F: it stores the bit pattern, not a numeric conversion, so _W(1.0f) is 0x3F800000
// and not 1.
static uint32_t _W(float value) {
    uint32_t word;
    memcpy(&word, &value, sizeof(word));
    return word;
}

static slsDATA_TYPE *_TypeOf(sloIR_CONSTANT *constant) {
    return constant->exprBase.dataType;
}

static void _Destroy(sloCOMPILER *compiler, sloIR_CONSTANT *constant) {
    sloIR_OBJECT_Destroy(compiler, &constant->exprBase.base);
}

/* Replaces the constant's type by a private clone so that a shared type is
 * never changed in place. */
static int32_t _OwnType(sloCOMPILER *compiler, sloIR_CONSTANT *constant, uint32_t qualifier,
                        uint32_t precision) {
    slsDATA_TYPE *clone = NULL;
    int32_t status =
        sloCOMPILER_CloneDataType(compiler, qualifier, precision, _TypeOf(constant), &clone);
    if (status < 0) {
        return status;
    }
    // The clone is swapped in only after it succeeded, so a failure leaves the constant as it was.
    // The old type is not released here, since other nodes may share it. Pointers taken with
    // _TypeOf before this call still refer to the old type, so callers must fetch the type again
    // before changing its sizes.
    constant->exprBase.dataType = clone;
    return slvSTATUS_OK;
}

/* Drops every array dimension of a type the caller owns. */
static void _DropArray(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    if (type->arrayLengthList != NULL) {
        sloCOMPILER_Free(compiler, type->arrayLengthList);
        // Clearing the pointer keeps a later destruction of the type from seeing a list that is
        // already freed.
        type->arrayLengthList = NULL;
    }
    type->arrayLength = 0;
    type->arrayLengthCount = 0;
}

/* ---- unary -------------------------------------------------------------- */

int32_t sloIR_UNARY_EXPR_Evaluate(sloCOMPILER *compiler, uint32_t type, sloIR_CONSTANT *operand,
                                  slsNAME *fieldName, const slsCOMPONENT_SELECTION *selection,
                                  sloIR_CONSTANT **out) {
    int32_t status;
    *out = NULL;
    switch (type) {
    case slvUNARY_NEG:
    case slvUNARY_NOT_BITWISE:
    case slvUNARY_NOT: {
        sltEVALUATE_FUNC_PTR perComponent = type == slvUNARY_NEG ? _NegConstantValue
                                            : type == slvUNARY_NOT_BITWISE
                                                ? _BitwiseNotConstantValue
                                                : _NotConstantValue;
        // The operand itself carries the result on this path: the callback is applied to it and it
        // is handed back, so there is nothing to destroy.
        status = sloIR_CONSTANT_Evaluate(compiler, operand, perComponent);
        if (status < 0) {
            return status;
        }
        *out = operand;
        return slvSTATUS_OK;
    }
    case slvUNARY_COMPONENT_SELECTION: {
        // The local arrays below hold four entries, so the component count is checked before
        // anything is indexed.
        if (selection == NULL || selection->components < 1 || selection->components > 4) {
            return slvSTATUS_COMPILE_ERROR;
        }
        const uint8_t indices[4] = {selection->x, selection->y, selection->z, selection->w};
        uint32_t words[4];
        for (uint32_t i = 0; i < selection->components; i++) {
            // The operand's word count is the limit here, not its declared type: index 2 on a
            // constant of two words is an error.
            if (indices[i] >= operand->valueCount) {
                return slvSTATUS_COMPILE_ERROR;
            }
            // The words are gathered before anything is written, because a selection can repeat or
            // reorder components: .yx of (3, 4) has to give (4, 3).
            words[i] = operand->values[indices[i]];
        }
        /* The selection may have more components than the operand (C.yyy of
         * a vec2): the result gets a value array of its own size. */
        uint32_t *values = NULL;
        status = sloCOMPILER_Allocate(compiler, sizeof(uint32_t) * selection->components,
                                      (void **)&values);
        if (status < 0) {
            return status;
        }
        // Allocation and cloning are the two steps that can fail, and both come before the first
        // change to the operand. A failure in either therefore leaves the operand whole.
        status = _OwnType(compiler, operand, slvSTORAGE_CONST, _TypeOf(operand)->precision);
        if (status < 0) {
            sloCOMPILER_Free(compiler, values);
            return status;
        }
        memcpy(values, words, sizeof(uint32_t) * selection->components);
        if (operand->values != NULL) {
            sloCOMPILER_Free(compiler, operand->values);
        }
        operand->values = values;
        operand->valueCount = selection->components;
        // A scalar is marked by vectorSize 0, not 1. _IsScalar and _IsVector depend on this, so a
        // selection of one component has to store 0.
        _TypeOf(operand)->vectorSize = selection->components == 1 ? 0 : selection->components;
        _TypeOf(operand)->matrixSize = 0;
        // The constant now holds a derived value, so its tie to a variable is cut.
        operand->variable = NULL;
        *out = operand;
        return slvSTATUS_OK;
    }
    case slvUNARY_FIELD_SELECTION: {
        if (fieldName == NULL || fieldName->dataType == NULL) {
            return slvSTATUS_COMPILE_ERROR;
        }
        // A struct constant keeps its members' words one after the other, as _ConstructAggregate
        // lays them down. A field is thus a run of words: in a struct of a float and a vec2
        // holding 1, 2, 3, the vec2 starts at offset 1 and has size 2.
        uint32_t offset = slsDATA_TYPE_GetFieldOffset(_TypeOf(operand), fieldName);
        uint32_t size = slsDATA_TYPE_GetSize(fieldName->dataType);
        // The second test catches a 32-bit wrap of offset + size, which would otherwise give a
        // small sum that passes the first test.
        if (offset + size > operand->valueCount || offset + size < offset) {
            return slvSTATUS_COMPILE_ERROR;
        }
        slsDATA_TYPE *resultType = NULL;
        status =
            sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, fieldName->dataType->precision,
                                      fieldName->dataType, &resultType);
        sloIR_CONSTANT *result = NULL;
        // Each following step runs only if the one before succeeded, so a single check after the
        // chain covers cloning, construction and filling.
        if (status >= 0) {
            status = sloIR_CONSTANT_Construct(compiler, operand->exprBase.base.lineNo,
                                              operand->exprBase.base.stringNo, resultType, &result);
        }
        if (status >= 0) {
            status = sloIR_CONSTANT_AddValues(compiler, result, size, operand->values + offset);
            if (status < 0) {
                _Destroy(compiler, result);
            }
        }
        if (status < 0) {
            return status;
        }
        // The operand goes last because its value array is the source of the copied words. Until
        // this point a failure can still return with the operand intact.
        _Destroy(compiler, operand);
        *out = result;
        return slvSTATUS_OK;
    }
    default:
        return slvSTATUS_COMPILE_ERROR;
    }
}

/* ---- binary: shapes ----------------------------------------------------- */

static int _IsScalar(const slsDATA_TYPE *t) {
    // The shape tests read the sizes and not the type token, since a swizzle changes the sizes and
    // keeps the token.
    return t->arrayLength == 0 && t->vectorSize == 0 && t->matrixSize == 0;
}

static int _IsVector(const slsDATA_TYPE *t) {
    return t->arrayLength == 0 && t->vectorSize != 0 && t->matrixSize == 0;
}

static int _IsMatrix(const slsDATA_TYPE *t) {
    // A matrix has both sizes set: matrixSize is the number of columns and vectorSize the number
    // of rows. Testing matrixSize alone is enough, while _IsVector must also rule it out.
    return t->arrayLength == 0 && t->matrixSize != 0;
}

static int _IsFloatScalar(const slsDATA_TYPE *t) {
    return _IsScalar(t) && slIsFloatElementType(t->elementType);
}

// Bool vectors pass this test as well, so the bitwise fold treats their words like integer words.
static int _IsIntegerVector(const slsDATA_TYPE *t) {
    return _IsVector(t) && slIsIntegerOrBoolElementType(t->elementType);
}

/* One arithmetic operation on two words of element kind `kind`.
 * Returns 1 on success, 0 for a zero integer divisor (*result untouched),
 * -1 when the operation does not fold for the kind. */
static int _Arithmetic(uint32_t kind, uint32_t op, uint32_t a, uint32_t b, uint32_t *result) {
    // The operands arrive by value, so callers may let the result pointer refer to the very word
    // that was passed as an operand.
    if (slIsFloatElementType(kind)) {
        float x = _F(a), y = _F(b);
        switch (op) {
        case slvBINARY_ADD:
            *result = _W(x + y);
            return 1;
        case slvBINARY_SUB:
            *result = _W(x - y);
            return 1;
        case slvBINARY_MUL:
            *result = _W(x * y);
            return 1;
        case slvBINARY_DIV:
            *result = _W(x / y);
            return 1;
        default:
            // Modulus does not fold for floating-point kinds. _ArithmeticFolds turns this -1 into
            // a compile error before a word is changed.
            return -1;
        }
    }
    if (kind == slvTYPE_INT) {
        // The signed copies serve division and modulus only. Sum, difference and product use the
        // unsigned words, because signed overflow is undefined in C while unsigned arithmetic
        // wraps and gives the same low 32 bits.
        int32_t x = (int32_t)a, y = (int32_t)b;
        switch (op) {
        case slvBINARY_ADD:
            *result = a + b;
            return 1;
        case slvBINARY_SUB:
            *result = a - b;
            return 1;
        case slvBINARY_MUL:
            *result = a * b;
            return 1;
        case slvBINARY_DIV:
            // Zero has to be ruled out first, since an integer division by zero is undefined in C.
            // The caller decides what the component becomes.
            if (y == 0) {
                return 0;
            }
            /* The most negative int divided by -1 stays the most negative int. */
            *result = (y == -1) ? 0u - a : (uint32_t)(x / y);
            return 1;
        case slvBINARY_MOD:
            // After zero, a divisor of -1 is handled apart too: the remainder is 0 for every
            // dividend, but computing the most negative int % -1 overflows in C.
            if (y == 0) {
                return 0;
            }
            *result = (y == -1) ? 0u : (uint32_t)(x % y);
            return 1;
        default:
            return -1;
        }
    }
    if (kind == slvTYPE_UINT) {
        // Unsigned words need no special case besides zero. A difference below zero wraps, so 0 -
        // 1 gives 0xFFFFFFFF.
        switch (op) {
        case slvBINARY_ADD:
            *result = a + b;
            return 1;
        case slvBINARY_SUB:
            *result = a - b;
            return 1;
        case slvBINARY_MUL:
            *result = a * b;
            return 1;
        case slvBINARY_DIV:
            if (b == 0) {
                return 0;
            }
            *result = a / b;
            return 1;
        case slvBINARY_MOD:
            if (b == 0) {
                return 0;
            }
            *result = a % b;
            return 1;
        default:
            return -1;
        }
    }
    // Other kinds, bool among them, have no arithmetic.
    return -1;
}

/* Checks that a kind/operation pair folds before any word is changed. */
static int _ArithmeticFolds(uint32_t kind, uint32_t op) {
    uint32_t ignored;
    // The trial divisor is 1, so the zero-divisor result cannot occur and the answer depends on
    // the kind and the operation alone.
    return _Arithmetic(kind, op, 0, 1, &ignored) >= 0;
}

// Called on an operand that was changed in place. Both marks describe the old words: the constant
// no longer stands for a variable, and the all-equal flag must be worked out again by
// sloIR_CONSTANT_CheckAndSetAllValuesEqual.
static void _Finish(sloIR_CONSTANT *result) {
    result->variable = NULL;
    result->allValuesEqual = 0;
}

/* Same-shape operands, component by component over L's words. */
static int32_t _SameShapeArithmetic(sloCOMPILER *compiler, uint32_t op, sloIR_CONSTANT *left,
                                    sloIR_CONSTANT *right, sloIR_CONSTANT **out) {
    uint32_t kind = _TypeOf(left)->elementType;
    // Both checks come before the loop because it overwrites the left words as it goes, and a
    // refusal halfway could not be undone.
    if (!_ArithmeticFolds(kind, op) || right->valueCount < left->valueCount) {
        return slvSTATUS_COMPILE_ERROR;
    }
    bool zeroDivisor = false;
    for (uint32_t i = 0; i < left->valueCount; i++) {
        // Result and left operand are the same word here. For ivec2(6, 5) / ivec2(2, 0) the first
        // component becomes 3, while the second reports a zero divisor and stays 5.
        if (_Arithmetic(kind, op, left->values[i], right->values[i], &left->values[i]) == 0) {
            zeroDivisor = true; /* the component keeps its left value */
        }
    }
    // The warning is given once for the whole operation, however many components had a zero
    // divisor.
    if (zeroDivisor) {
        sloCOMPILER_Report(compiler, left->exprBase.base.lineNo, left->exprBase.base.stringNo,
                           slvREPORT_WARN,
                           op == slvBINARY_DIV
                               ? "The resulting value of a division operation is undefined for any "
                                 "component computed with a second operand that is zero"
                               : "The resulting value of a modulus operation is undefined for any "
                                 "component computed with a second operand that is zero");
    }
    _Destroy(compiler, right);
    _Finish(left);
    *out = left;
    return slvSTATUS_OK;
}

/* One word of a scalar-with-aggregate operation; a zero divisor gives 0 for
 * div and the dividend for mod. */
static uint32_t _ScalarRuleOp(uint32_t kind, uint32_t op, uint32_t a, uint32_t b) {
    // Starts as the dividend, though the zero-divisor case below returns its own value. So 10 /
    // ivec2(2, 0) gives (5, 0) and 10 % ivec2(3, 0) gives (1, 10), with no warning, unlike
    // _SameShapeArithmetic.
    uint32_t result = a;
    if (_Arithmetic(kind, op, a, b, &result) == 0) {
        return op == slvBINARY_DIV ? 0u : a;
    }
    return result;
}

int32_t _sloIR_CONSTANT_Scalar_ArithmeticOperate_VectorOrMatrix(sloCOMPILER *compiler,
                                                                uint32_t kind, sloIR_CONSTANT *left,
                                                                sloIR_CONSTANT *right,
                                                                sloIR_CONSTANT **out) {
    // The element kind of the aggregate rules the operation, and the scalar's word is read as that
    // same kind without conversion. Both operands must therefore agree in kind before they come
    // here.
    uint32_t elementKind = _TypeOf(right)->elementType;
    if (!_ArithmeticFolds(elementKind, kind) || left->valueCount < 1) {
        return slvSTATUS_COMPILE_ERROR;
    }
    uint32_t s = left->values[0];
    for (uint32_t i = 0; i < right->valueCount; i++) {
        // The scalar stays the left operand, which matters for difference, division and modulus:
        // 10 - ivec2(1, 2) is (9, 8).
        right->values[i] = _ScalarRuleOp(elementKind, kind, s, right->values[i]);
    }
    // The right operand survives because it has the result's shape, but the expression starts at
    // the left one. Its position is copied before the left operand is destroyed.
    right->exprBase.base.lineNo = left->exprBase.base.lineNo;
    right->exprBase.base.stringNo = left->exprBase.base.stringNo;
    _Destroy(compiler, left);
    _Finish(right);
    *out = right;
    return slvSTATUS_OK;
}

int32_t _sloIR_CONSTANT_VectorOrMatrix_ArithmeticOperate_Scalar(sloCOMPILER *compiler,
                                                                uint32_t kind, sloIR_CONSTANT *left,
                                                                sloIR_CONSTANT *right,
                                                                sloIR_CONSTANT **out) {
    uint32_t elementKind = _TypeOf(left)->elementType;
    if (!_ArithmeticFolds(elementKind, kind) || right->valueCount < 1) {
        return slvSTATUS_COMPILE_ERROR;
    }
    // The scalar is the right operand here, so it is the divisor for division and modulus. One
    // zero in it affects every component: ivec2(7, 8) / 0 gives (0, 0).
    uint32_t s = right->values[0];
    for (uint32_t i = 0; i < left->valueCount; i++) {
        left->values[i] = _ScalarRuleOp(elementKind, kind, left->values[i], s);
    }
    _Destroy(compiler, right);
    _Finish(left);
    *out = left;
    return slvSTATUS_OK;
}

/* Row vector times matrix: result[c] = sum over k of v[k] * m[c * K + k]. */
int32_t _sloIR_CONSTANT_Vec_Mul_Mat(sloCOMPILER *compiler, sloIR_CONSTANT *vector,
                                    sloIR_CONSTANT *matrix, sloIR_CONSTANT **out) {
    slsDATA_TYPE *vt = _TypeOf(vector);
    slsDATA_TYPE *mt = _TypeOf(matrix);
    uint32_t k = vt->vectorSize;
    uint32_t c = mt->matrixSize;
    // The vector needs as many components as the matrix has rows. This test also turns away a
    // right operand that is no matrix, because _FoldArithmetic sends such operands here without
    // looking further.
    if (!_IsMatrix(mt) || mt->vectorSize != k || vector->valueCount < k ||
        matrix->valueCount < c * k) {
        return slvSTATUS_COMPILE_ERROR;
    }
    // The sums are kept aside so that cloning the type can still fail with the matrix unchanged.
    float result[4];
    for (uint32_t col = 0; col < c; col++) {
        float sum = 0.0f;
        for (uint32_t i = 0; i < k; i++) {
            // Columns lie one after the other, so column col starts at word col * k. With the
            // vector (1, 2) and matrix words 3, 4, 5, 6, the sums are 1*3 + 2*4 = 11 and 1*5 + 2*6
            // = 17.
            float product = _F(vector->values[i]) * _F(matrix->values[col * k + i]);
            sum = sum + product;
        }
        result[col] = sum;
    }
    int32_t status = _OwnType(compiler, matrix, mt->qualifier, mt->precision);
    if (status < 0) {
        return status;
    }
    for (uint32_t col = 0; col < c; col++) {
        matrix->values[col] = _W(result[col]);
    }
    // The result is a vector with one component per matrix column. The sizes are written to the
    // fresh clone, not through mt, which still points at the old type.
    _TypeOf(matrix)->vectorSize = (uint8_t)c;
    _TypeOf(matrix)->matrixSize = 0;
    // The value array is reused: the count shrinks, and the words behind it are simply no longer
    // counted.
    matrix->valueCount = c;
    matrix->exprBase.base.lineNo = vector->exprBase.base.lineNo;
    matrix->exprBase.base.stringNo = vector->exprBase.base.stringNo;
    _Destroy(compiler, vector);
    _Finish(matrix);
    *out = matrix;
    return slvSTATUS_OK;
}

/* Matrix product, column-major: result(c, r) = sum over k of L[k * U + r] * R[c * K + k]. */
static int32_t _MatMulMat(sloCOMPILER *compiler, sloIR_CONSTANT *left, sloIR_CONSTANT *right,
                          sloIR_CONSTANT **out) {
    slsDATA_TYPE *lt = _TypeOf(left);
    slsDATA_TYPE *rt = _TypeOf(right);
    uint32_t u = lt->vectorSize, k = lt->matrixSize, c = rt->matrixSize;
    // The columns of the left matrix must match the rows of the right one. The result has the
    // left's rows and the right's columns.
    if (rt->vectorSize != k || left->valueCount < u * k || right->valueCount < k * c) {
        return slvSTATUS_COMPILE_ERROR;
    }
    uint32_t *words = NULL;
    // A separate array is needed for two reasons. The left words are read again for every result
    // column, and the product can be larger than the left operand: 3 rows by 2 columns times 2
    // rows by 4 columns turns 6 words into 12.
    int32_t status = sloCOMPILER_Allocate(compiler, sizeof(uint32_t) * u * c, (void **)&words);
    if (status < 0) {
        return status;
    }
    for (uint32_t col = 0; col < c; col++) {
        for (uint32_t row = 0; row < u; row++) {
            float sum = 0.0f;
            for (uint32_t i = 0; i < k; i++) {
                // Worked case with left words 1, 2, 3, 4 and right words 5, 6, 7, 8: the first
                // word is 1*5 + 3*6 = 23 and the second 2*5 + 4*6 = 34. The second column gives 31
                // and 46.
                float product = _F(left->values[i * u + row]) * _F(right->values[col * k + i]);
                sum = sum + product;
            }
            words[col * u + row] = _W(sum);
        }
    }
    status = _OwnType(compiler, left, lt->qualifier, lt->precision);
    if (status < 0) {
        sloCOMPILER_Free(compiler, words);
        return status;
    }
    _TypeOf(left)->matrixSize = (uint8_t)c;
    _TypeOf(left)->vectorSize = (uint8_t)u;
    // On success the constant takes over the new array. On failure it is still ours and has to be
    // freed here.
    status = sloIR_CONSTANT_SetValues(compiler, left, u * c, words);
    if (status < 0) {
        sloCOMPILER_Free(compiler, words);
        return status;
    }
    _Destroy(compiler, right);
    _Finish(left);
    *out = left;
    return slvSTATUS_OK;
}

/* Matrix times column vector: result[r] = sum over j of v[j] * M[j * U + r]. */
static int32_t _MatMulVec(sloCOMPILER *compiler, sloIR_CONSTANT *left, sloIR_CONSTANT *right,
                          sloIR_CONSTANT **out) {
    slsDATA_TYPE *lt = _TypeOf(left);
    slsDATA_TYPE *rt = _TypeOf(right);
    uint32_t u = lt->vectorSize;
    uint32_t n = rt->vectorSize;
    // The vector must have one component per matrix column. The row count is limited to 4 because
    // the local result array has that size.
    if (n != lt->matrixSize || u > 4 || right->valueCount < n || left->valueCount < n * u) {
        return slvSTATUS_COMPILE_ERROR;
    }
    float result[4];
    for (uint32_t row = 0; row < u; row++) {
        float sum = 0.0f;
        for (uint32_t j = 0; j < n; j++) {
            // Each vector component scales one matrix column. With matrix words 1, 2, 3, 4 and the
            // vector (5, 6), row 0 is 5*1 + 6*3 = 23 and row 1 is 5*2 + 6*4 = 34.
            float product = _F(right->values[j]) * _F(left->values[j * u + row]);
            sum = sum + product;
        }
        result[row] = sum;
    }
    int32_t status = _OwnType(compiler, left, lt->qualifier, lt->precision);
    if (status < 0) {
        return status;
    }
    // The words go back only after the sums are complete and the type is cloned, since the sums
    // read the same array that is overwritten here.
    for (uint32_t row = 0; row < u; row++) {
        left->values[row] = _W(result[row]);
    }
    _TypeOf(left)->matrixSize = 0;
    _TypeOf(left)->vectorSize = (uint8_t)u;
    left->valueCount = u;
    _Destroy(compiler, right);
    _Finish(left);
    *out = left;
    return slvSTATUS_OK;
}

static int32_t _FoldArithmetic(sloCOMPILER *compiler, uint32_t op, sloIR_CONSTANT *left,
                               sloIR_CONSTANT *right, sloIR_CONSTANT **out) {
    slsDATA_TYPE *l = _TypeOf(left);
    slsDATA_TYPE *r = _TypeOf(right);
    // The order of these tests decides the meaning of an operator. Two operands of equal type work
    // component by component, so vec3 * vec3 is no dot product. Two matrices enter this branch
    // even when their shapes differ, because their product allows it.
    if (slsDATA_TYPE_IsEqual(l, r) || (_IsMatrix(l) && _IsMatrix(r))) {
        // Multiplication is the one operator that treats a pair of matrices as a whole; sum,
        // difference and division go component by component.
        if (op == slvBINARY_MUL && _IsMatrix(l) && _IsMatrix(r)) {
            if (!slIsFloatElementType(l->elementType)) {
                return slvSTATUS_COMPILE_ERROR;
            }
            return _MatMulMat(compiler, left, right, out);
        }
        if (l->elementType != r->elementType) {
            return slvSTATUS_COMPILE_ERROR;
        }
        return _SameShapeArithmetic(compiler, op, left, right, out);
    }
    // Two scalars of equal type were taken by the branch above, so a scalar on the left normally
    // means an aggregate on the right.
    if (_IsScalar(l)) {
        return _sloIR_CONSTANT_Scalar_ArithmeticOperate_VectorOrMatrix(compiler, op, left, right,
                                                                       out);
    }
    // A float scalar on the right is excluded so that it reaches the broadcast case further down.
    // Any other right operand has to prove itself a matrix in _sloIR_CONSTANT_Vec_Mul_Mat, or the
    // fold fails there.
    if (op == slvBINARY_MUL && _IsVector(l) && slIsFloatElementType(l->elementType) &&
        !_IsFloatScalar(r)) {
        return _sloIR_CONSTANT_Vec_Mul_Mat(compiler, left, right, out);
    }
    if (op == slvBINARY_MUL && _IsMatrix(l) && _IsVector(r)) {
        if (!slIsFloatElementType(l->elementType)) {
            return slvSTATUS_COMPILE_ERROR;
        }
        return _MatMulVec(compiler, left, right, out);
    }
    // Reached by a matrix or vector with a scalar for every operator, multiplication included,
    // once the linear algebra cases are out of the way.
    if ((_IsVector(l) || _IsMatrix(l)) && _IsScalar(r)) {
        return _sloIR_CONSTANT_VectorOrMatrix_ArithmeticOperate_Scalar(compiler, op, left, right,
                                                                       out);
    }
    return slvSTATUS_COMPILE_ERROR;
}

static int32_t _FoldSubscript(sloCOMPILER *compiler, sloIR_CONSTANT *left, sloIR_CONSTANT *right,
                              sloIR_CONSTANT **out) {
    if (right->valueCount < 1) {
        return slvSTATUS_COMPILE_ERROR;
    }
    // The index is taken as an unsigned word, so a negative int becomes a very large number and
    // fails the range check below.
    uint32_t index = right->values[0];
    slsDATA_TYPE *l = _TypeOf(left);
    slsDATA_TYPE *element = NULL;
    // The element type begins as a copy of the whole type and then loses its outermost dimension.
    // The original type stays untouched, as it may be shared.
    int32_t status = sloCOMPILER_CloneDataType(compiler, l->qualifier, l->precision, l, &element);
    if (status < 0) {
        return status;
    }
    if (l->arrayLength == 0) {
        // Without an array dimension, a matrix yields a column, which keeps vectorSize as its
        // length. A vector yields a scalar.
        if (l->matrixSize != 0) {
            element->matrixSize = 0;
        } else {
            element->vectorSize = 0;
        }
    } else if (l->arrayLengthCount >= 2 && l->arrayLengthList != NULL) {
        // Removes the first length and moves the others up, so an array of lengths [2][3] leaves
        // [3]. The ranges overlap when several lengths remain, hence memmove.
        memmove(element->arrayLengthList, element->arrayLengthList + 1,
                sizeof(int32_t) * (size_t)(l->arrayLengthCount - 1));
        element->arrayLengthCount = l->arrayLengthCount - 1;
        element->arrayLength = element->arrayLengthList[0];
        element->arrayLevel = l->arrayLevel + 1;
    } else {
        // With a single dimension left, the element is the plain scalar, vector, matrix or struct,
        // whose own sizes the clone already has.
        _DropArray(compiler, element);
    }
    /* Words of one element: every scalar component of the element type. */
    uint32_t size = slsDATA_TYPE_GetSize(element);
    // The first comparison keeps index + 1 and its product with size within 32 bits. The second
    // demands that the whole element lies inside the stored words. For size 1, an index of -1 is
    // 0xFFFFFFFF and is refused by the first one.
    if (size == 0 || index >= UINT32_MAX / size ||
        (uint64_t)(index + 1) * size > left->valueCount) {
        slsDATA_TYPE_Destory(compiler, element);
        return slvSTATUS_COMPILE_ERROR;
    }
    // The element is moved to the front of the existing array. For lengths [2][3] and index 1,
    // words 3 to 5 move to 0 to 2. With index 0, source and destination coincide, which memcpy
    // does not allow.
    memmove(left->values, left->values + (size_t)index * size, sizeof(uint32_t) * size);
    left->valueCount = size;
    left->exprBase.dataType = element;
    left->variable = NULL;
    _Destroy(compiler, right);
    *out = left;
    return slvSTATUS_OK;
}

static int32_t _FoldBitwise(sloCOMPILER *compiler, uint32_t op, sloIR_CONSTANT *left,
                            sloIR_CONSTANT *right, sloIR_CONSTANT **out) {
    slsDATA_TYPE *l = _TypeOf(left);
    slsDATA_TYPE *r = _TypeOf(right);
    // The result is the operand that has the result's shape. That is the left one if it is an
    // integer vector or if the right one is an integer scalar; for int & ivec2 it is the right
    // one. Swapping the roles is harmless because and, or and exclusive or do not depend on
    // operand order.
    bool leftIsResult =
        _IsIntegerVector(l) || (_IsScalar(r) && slIsIntegerOrBoolElementType(r->elementType));
    sloIR_CONSTANT *result = leftIsResult ? left : right;
    sloIR_CONSTANT *other = leftIsResult ? right : left;
    uint32_t count = slsDATA_TYPE_GetSize(_TypeOf(result));
    // One word serves every component when a vector meets something that is not a vector.
    bool broadcast = _IsIntegerVector(_TypeOf(result)) && !_IsIntegerVector(_TypeOf(other));
    if (!slIsIntegerOrBoolElementType(_TypeOf(result)->elementType) || count > result->valueCount ||
        other->valueCount < (broadcast ? 1u : count)) {
        return slvSTATUS_COMPILE_ERROR;
    }
    for (uint32_t i = 0; i < count; i++) {
        // With broadcast, ivec3(12, 10, 7) & 6 uses the 6 three times and gives (4, 2, 6).
        uint32_t b = other->values[broadcast ? 0 : i];
        switch (op) {
        case slvBINARY_AND_BITWISE:
            result->values[i] &= b;
            break;
        case slvBINARY_OR_BITWISE:
            result->values[i] |= b;
            break;
        // Exclusive or is what remains: sloIR_BINARY_EXPR_Evaluate sends just the three bitwise
        // operators here.
        default:
            result->values[i] ^= b;
            break;
        }
    }
    _Destroy(compiler, other);
    _Finish(result);
    *out = result;
    return slvSTATUS_OK;
}

static int32_t _FoldShift(sloCOMPILER *compiler, uint32_t op, sloIR_CONSTANT *left,
                          sloIR_CONSTANT *right, sloIR_CONSTANT **out) {
    // The result has the left operand's type, so unlike in _FoldBitwise the roles are fixed and
    // only the shift count can be broadcast.
    slsDATA_TYPE *l = _TypeOf(left);
    uint32_t count = slsDATA_TYPE_GetSize(l);
    bool broadcast = _IsIntegerVector(l) && !_IsIntegerVector(_TypeOf(right));
    if (count > left->valueCount || right->valueCount < (broadcast ? 1u : count)) {
        return slvSTATUS_COMPILE_ERROR;
    }
    for (uint32_t i = 0; i < count; i++) {
        // Just the low five bits of the count are used, because shifting a 32-bit word by 32 or
        // more is undefined in C. A count of 33 shifts by 1.
        uint32_t s = right->values[broadcast ? 0 : i] & 31u;
        uint32_t v = left->values[i];
        // Left shifts work on the unsigned word for int as well, so bits moved past the top are
        // dropped without signed overflow.
        if (op == slvBINARY_LSHIFT) {
            left->values[i] = v << s;
        } else if (l->elementType == slvTYPE_UINT) {
            // For uint the vacated bits are zero. The other branch builds the sign fill by hand,
            // as C leaves the right shift of a negative int to the implementation: -8 >> 1 is
            // 0x7FFFFFFC with 0x80000000 added, which is -4.
            left->values[i] = v >> s;
        } else {
            /* arithmetic shift: the sign bit fills the vacated bits */
            left->values[i] = (v >> s) | ((v & 0x80000000u) && s ? ~(0xFFFFFFFFu >> s) : 0u);
        }
    }
    _Destroy(compiler, right);
    _Finish(left);
    *out = left;
    return slvSTATUS_OK;
}

/* Equality of two value words: identical, or both zero apart from the sign
 * bit for bool, float and half (so +0.0 equals -0.0). Int, uint and double
 * words compare bit for bit: 0 and the most negative int are different. */
static int _WordsEqual(uint32_t kind, uint32_t a, uint32_t b) {
    if (a == b) {
        return 1;
    }
    if (kind == slvTYPE_BOOL || kind == slvTYPE_FLOAT || kind == slvTYPE_HALF) {
        // Masking off the sign bit leaves zero for just two float patterns, 0x00000000 and
        // 0x80000000.
        return (a & 0x7FFFFFFFu) == 0 && (b & 0x7FFFFFFFu) == 0;
    }
    return 0;
}

// Builds a const scalar bool at the position of another constant. It reads nothing but the
// position from that constant and does not consume it, and it sets the output only on success.
static int32_t _NewBoolConstant(sloCOMPILER *compiler, sloIR_CONSTANT *at, uint32_t value,
                                sloIR_CONSTANT **out) {
    slsDATA_TYPE *type = NULL;
    int32_t status = sloCOMPILER_CreateDataType(compiler, T_BOOL, NULL, &type);
    if (status < 0) {
        return status;
    }
    type->qualifier = slvSTORAGE_CONST;
    sloIR_CONSTANT *result = NULL;
    status = sloIR_CONSTANT_Construct(compiler, at->exprBase.base.lineNo,
                                      at->exprBase.base.stringNo, type, &result);
    if (status >= 0) {
        status = sloIR_CONSTANT_AddValues(compiler, result, 1, &value);
        if (status < 0) {
            _Destroy(compiler, result);
        }
    }
    if (status < 0) {
        return status;
    }
    *out = result;
    return slvSTATUS_OK;
}

static int32_t _FoldCompare(sloCOMPILER *compiler, uint32_t op, sloIR_CONSTANT *left,
                            sloIR_CONSTANT *right, sloIR_CONSTANT **out) {
    slsDATA_TYPE *l = _TypeOf(left);
    uint32_t value;
    if (op == slvBINARY_EQUAL || op == slvBINARY_NOT_EQUAL) {
        // Equality covers every word of the left operand, so vectors, matrices and other
        // aggregates give one bool and not one per component.
        if (right->valueCount < left->valueCount) {
            return slvSTATUS_COMPILE_ERROR;
        }
        uint32_t equal = 1;
        for (uint32_t i = 0; i < left->valueCount; i++) {
            // A single differing pair settles the answer. Operands without words compare equal,
            // since the loop does not run.
            if (!_WordsEqual(l->elementType, left->values[i], right->values[i])) {
                equal = 0;
                break;
            }
        }
        value = op == slvBINARY_EQUAL ? equal : !equal;
    } else {
        if (left->valueCount < 1 || right->valueCount < 1) {
            return slvSTATUS_COMPILE_ERROR;
        }
        // The relational operators look at the first word of each operand only.
        uint32_t a = left->values[0], b = right->values[0];
        if (_IsScalar(l) && slIsIntegerOrBoolElementType(l->elementType)) {
            // Signedness changes the answer: 0xFFFFFFFF > 1 is true for uint, but false for int,
            // where the word is -1.
            if (l->elementType == slvTYPE_UINT) {
                value = op == slvBINARY_GREATER_THAN         ? a > b
                        : op == slvBINARY_LESS_THAN          ? a < b
                        : op == slvBINARY_GREATER_THAN_EQUAL ? a >= b
                                                             : a <= b;
            } else {
                int32_t x = (int32_t)a, y = (int32_t)b;
                value = op == slvBINARY_GREATER_THAN         ? x > y
                        : op == slvBINARY_LESS_THAN          ? x < y
                        : op == slvBINARY_GREATER_THAN_EQUAL ? x >= y
                                                             : x <= y;
            }
        } else {
            // Any comparison with a NaN is false here, including >= and <=, so these cannot be
            // derived from one another by negation.
            float x = _F(a), y = _F(b);
            value = op == slvBINARY_GREATER_THAN         ? x > y
                    : op == slvBINARY_LESS_THAN          ? x < y
                    : op == slvBINARY_GREATER_THAN_EQUAL ? x >= y
                                                         : x <= y;
        }
    }
    sloIR_CONSTANT *result = NULL;
    // The result is a new constant because its type differs from that of the operands. It is built
    // before they are destroyed, so a failure leaves both in place.
    int32_t status = _NewBoolConstant(compiler, left, value, &result);
    if (status < 0) {
        return status;
    }
    _Destroy(compiler, left);
    _Destroy(compiler, right);
    *out = result;
    return slvSTATUS_OK;
}

// Entry point for folding a binary expression whose operands are both constants. On success the
// caller owns the constant in the output, which may be one of the two operands, and must no longer
// use either operand on its own account.
int32_t sloIR_BINARY_EXPR_Evaluate(sloCOMPILER *compiler, uint32_t type, sloIR_CONSTANT *left,
                                   sloIR_CONSTANT *right, sloIR_CONSTANT **out) {
    *out = NULL;
    switch (type) {
    case slvBINARY_SUBSCRIPT:
        return _FoldSubscript(compiler, left, right, out);
    case slvBINARY_ADD:
    case slvBINARY_SUB:
    case slvBINARY_MUL:
    case slvBINARY_DIV:
    case slvBINARY_MOD:
        return _FoldArithmetic(compiler, type, left, right, out);
    case slvBINARY_AND_BITWISE:
    case slvBINARY_OR_BITWISE:
    case slvBINARY_XOR_BITWISE:
        return _FoldBitwise(compiler, type, left, right, out);
    case slvBINARY_LSHIFT:
    case slvBINARY_RSHIFT:
        return _FoldShift(compiler, type, left, right, out);
    case slvBINARY_GREATER_THAN:
    case slvBINARY_LESS_THAN:
    case slvBINARY_GREATER_THAN_EQUAL:
    case slvBINARY_LESS_THAN_EQUAL:
    case slvBINARY_EQUAL:
    case slvBINARY_NOT_EQUAL:
        return _FoldCompare(compiler, type, left, right, out);
    case slvBINARY_AND:
    case slvBINARY_OR:
    case slvBINARY_XOR: {
        if (left->valueCount < 1 || right->valueCount < 1) {
            return slvSTATUS_COMPILE_ERROR;
        }
        // Both words are reduced to true or false before the result overwrites the left one. This
        // matters for exclusive or: 4 and 2 are different words but both true, so the result is 0.
        // Skipping the right operand has no meaning here, as it is already a constant.
        bool a = left->values[0] != 0, b = right->values[0] != 0;
        left->values[0] = type == slvBINARY_AND  ? (a && b)
                          : type == slvBINARY_OR ? (a || b)
                                                 : (a != b);
        _Destroy(compiler, right);
        _Finish(left);
        *out = left;
        return slvSTATUS_OK;
    }
    case slvBINARY_SEQUENCE:
        // A constant has no side effects, so the left side of a comma can be dropped. The right
        // side keeps its words and its variable link, which is why _Finish is not used.
        _Destroy(compiler, left);
        right->allValuesEqual = 0;
        *out = right;
        return slvSTATUS_OK;
    default:
        return slvSTATUS_COMPILE_ERROR;
    }
}

/* ---- polynary ----------------------------------------------------------- */

/* Operand nodes of a polynary expression; 0 when it has none. */
static uint32_t _Operands(sloIR_POLYNARY_EXPR *expr, sloIR_BASE **operands, uint32_t capacity,
                          bool *allConstant) {
    // The count includes operands beyond the capacity, although these are not stored. A caller
    // that passes an array must compare the result with its capacity; passing NULL and 0 just
    // counts and tests.
    uint32_t count = 0;
    *allConstant = true;
    if (expr->operands == NULL) {
        return 0;
    }
    // The list is circular and its head is no operand, so the walk ends when it comes back to the
    // head. The casts from node to object rely on the node being the first part of an operand.
    for (slsLIST_NODE *node = expr->operands->members.next; node != &expr->operands->members;
         node = node->next) {
        sloIR_BASE *operand = (sloIR_BASE *)node;
        if (sloIR_OBJECT_GetType(operand) != slvIR_CONSTANT) {
            *allConstant = false;
        }
        if (count < capacity && operands != NULL) {
            operands[count] = operand;
        }
        count++;
    }
    return count;
}

// Gives NULL both for a missing operand and for one that is not constant, so callers can treat the
// two alike.
static sloIR_CONSTANT *_FirstOperand(sloIR_POLYNARY_EXPR *expr) {
    if (expr->operands == NULL || slsLIST_IsEmpty(&expr->operands->members)) {
        return NULL;
    }
    sloIR_BASE *first = (sloIR_BASE *)expr->operands->members.next;
    return sloIR_OBJECT_GetType(first) == slvIR_CONSTANT ? (sloIR_CONSTANT *)first : NULL;
}

/* A new constant with the expression's type (made const) at its position. */
static int32_t _NewResult(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *expr, sloIR_CONSTANT **out) {
    // The qualifier is written into the expression's own type, and the new constant receives that
    // same type object, not a copy.
    expr->exprBase.dataType->qualifier = slvSTORAGE_CONST;
    return sloIR_CONSTANT_Construct(compiler, expr->exprBase.base.lineNo,
                                    expr->exprBase.base.stringNo, expr->exprBase.dataType, out);
}

// The folds below call this last, when the result is complete and the operands' words are no
// longer needed.
static void _DestroyExpr(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *expr) {
    sloIR_OBJECT_Destroy(compiler, &expr->exprBase.base);
}

int32_t sloIR_POLYNARY_EXPR_ConstructScalarConstant(sloCOMPILER *compiler,
                                                    sloIR_POLYNARY_EXPR *expr,
                                                    sloIR_CONSTANT **out) {
    *out = NULL;
    sloIR_CONSTANT *operand = _FirstOperand(expr);
    // Nothing to fold is not an error: status 0 with no result leaves the expression as it is.
    if (operand == NULL) {
        return slvSTATUS_OK;
    }
    if (operand->valueCount < 1) {
        return slvSTATUS_COMPILE_ERROR;
    }
    // Only the first word counts, so float(vec3(7, 8, 9)) gives 7. The conversion goes from the
    // operand's element kind to that of the constructed type.
    uint32_t word = slConvertConstantWord(_TypeOf(operand)->elementType,
                                          expr->exprBase.dataType->elementType, operand->values[0]);
    sloIR_CONSTANT *result = NULL;
    int32_t status = _NewResult(compiler, expr, &result);
    if (status >= 0) {
        status = sloIR_CONSTANT_AddValues(compiler, result, 1, &word);
        if (status < 0) {
            _Destroy(compiler, result);
        }
    }
    if (status < 0) {
        return status;
    }
    _DestroyExpr(compiler, expr);
    *out = result;
    return slvSTATUS_OK;
}

/* Diagonal matrix from one scalar: the converted word on the diagonal. */
int32_t _SetMatrixConstantValuesByOneScalarValue(sloCOMPILER *compiler, sloIR_CONSTANT *scalar,
                                                 sloIR_CONSTANT *matrixConstant) {
    slsDATA_TYPE *type = _TypeOf(matrixConstant);
    uint32_t n = slsDATA_TYPE_GetSize(type);
    // The row count is the divisor in the loop below, so the target has to be a matrix.
    uint32_t rows = type->vectorSize;
    uint32_t *words = NULL;
    if (scalar->valueCount < 1 || n == 0) {
        return slvSTATUS_COMPILE_ERROR;
    }
    int32_t status = sloCOMPILER_Allocate(compiler, sizeof(uint32_t) * n, (void **)&words);
    if (status < 0) {
        return status;
    }
    uint32_t diagonal =
        slConvertConstantWord(_TypeOf(scalar)->elementType, type->elementType, scalar->values[0]);
    for (uint32_t i = 0; i < n; i++) {
        // Words are stored column by column. With 2 columns of 3 rows, word 4 is column 1, row 1,
        // so the six words are s, 0, 0, 0, s, 0.
        uint32_t column = i / rows, row = i % rows;
        words[i] = column == row ? diagonal : 0u;
    }
    status = sloIR_CONSTANT_SetValues(compiler, matrixConstant, n, words);
    // SetValues takes over the array when it succeeds; after a failure it has to be freed here.
    if (status < 0) {
        sloCOMPILER_Free(compiler, words);
    }
    return status;
}

int32_t sloIR_POLYNARY_EXPR_ConstructVectorOrMatrixConstant(sloCOMPILER *compiler,
                                                            sloIR_POLYNARY_EXPR *expr,
                                                            int32_t isVector,
                                                            sloIR_CONSTANT **out) {
    *out = NULL;
    bool allConstant;
    uint32_t operandCount = _Operands(expr, NULL, 0, &allConstant);
    // One operand that is not constant stops the whole fold, and the expression stays for run
    // time.
    if (operandCount == 0 || !allConstant) {
        return slvSTATUS_OK;
    }
    slsDATA_TYPE *target = expr->exprBase.dataType;
    uint32_t kind = target->elementType;
    uint32_t n = slsDATA_TYPE_GetSize(target);
    // The local word array holds the largest target, a matrix of 4 by 4.
    if (n == 0 || n > 16) {
        return slvSTATUS_COMPILE_ERROR;
    }
    uint32_t words[16];
    sloIR_CONSTANT *first = _FirstOperand(expr);
    slsDATA_TYPE *firstType = _TypeOf(first);
    bool diagonal = false;

    if (operandCount == 1 && isVector) {
        // An operand of up to four words counts with its own size. A larger one, such as a 3 by 3
        // matrix, has enough words for any vector, so it counts as an exact fit.
        uint32_t m = first->valueCount < 5 ? first->valueCount : n;
        // Too few words are an error unless there is exactly one, which fills every component. So
        // vec3(2) gives (2, 2, 2), vec3 from a vec2 fails, and vec2 from a vec4 takes the first
        // two words.
        if ((m < n && m != 1) || m == 0 || first->valueCount < (m < n ? m : n)) {
            return slvSTATUS_COMPILE_ERROR;
        }
        for (uint32_t i = 0; i < n; i++) {
            words[i] =
                slConvertConstantWord(firstType->elementType, kind, first->values[m == 1 ? 0 : i]);
        }
    } else if (operandCount == 1 && _IsScalar(firstType)) {
        // The words are not filled in here: the diagonal needs the result constant, which does not
        // exist yet.
        diagonal = true;
    } else if (operandCount == 1 && _IsMatrix(firstType)) {
        uint32_t s = firstType->matrixSize, t = firstType->vectorSize;
        uint32_t rows = target->vectorSize;
        if (first->valueCount < s * t) {
            return slvSTATUS_COMPILE_ERROR;
        }
        for (uint32_t i = 0; i < n; i++) {
            // Column and row are computed from the target's row count, whereas the source word is
            // found with the source's row count t. Mixing them up would shear matrices of
            // different heights.
            uint32_t c = i / rows, r = i % rows;
            if (c < s && r < t) {
                words[i] =
                    slConvertConstantWord(firstType->elementType, kind, first->values[c * t + r]);
            } else {
                // Positions outside the source come from the identity matrix. A 3 by 3 matrix from
                // the 2 by 2 words 1, 2, 3, 4 becomes 1, 2, 0, 3, 4, 0, 0, 0, 1.
                words[i] = c == r ? _W(1.0f) : 0u;
            }
        }
    } else {
        /* Several operands, or one vector filling a matrix: every word in
         * order, converted, until the target is full. */
        uint32_t filled = 0;
        for (slsLIST_NODE *node = expr->operands->members.next;
             node != &expr->operands->members && filled < n; node = node->next) {
            sloIR_CONSTANT *operand = (sloIR_CONSTANT *)node;
            // Operands may be of any size and are cut off when the target is full: vec3(1, vec4(2,
            // 3, 4, 5)) gives (1, 2, 3). Each operand is converted from its own element kind.
            for (uint32_t i = 0; i < operand->valueCount && filled < n; i++) {
                words[filled++] =
                    slConvertConstantWord(_TypeOf(operand)->elementType, kind, operand->values[i]);
            }
        }
        // Too many words are tolerated, too few are not.
        if (filled < n) {
            return slvSTATUS_COMPILE_ERROR;
        }
    }

    sloIR_CONSTANT *result = NULL;
    int32_t status = _NewResult(compiler, expr, &result);
    if (status < 0) {
        return status;
    }
    if (diagonal) {
        status = _SetMatrixConstantValuesByOneScalarValue(compiler, first, result);
    } else {
        status = sloIR_CONSTANT_AddValues(compiler, result, n, words);
    }
    if (status < 0) {
        _Destroy(compiler, result);
        return status;
    }
    // The flag is worked out here because the words are final now. Only float vectors can carry
    // it.
    if (_IsVector(target) && slIsFloatElementType(kind)) {
        sloIR_CONSTANT_CheckAndSetAllValuesEqual(compiler, result);
    }
    _DestroyExpr(compiler, expr);
    *out = result;
    return slvSTATUS_OK;
}

/* Struct and array constructors: the operands' words one after the other. */
static int32_t _ConstructAggregate(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *expr,
                                   sloIR_CONSTANT **out) {
    *out = NULL;
    bool allConstant;
    // The count is not needed. With no operands at all the test for constants holds, and the
    // result is a constant without words.
    _Operands(expr, NULL, 0, &allConstant);
    if (!allConstant) {
        return slvSTATUS_OK;
    }
    sloIR_CONSTANT *result = NULL;
    int32_t status = _NewResult(compiler, expr, &result);
    if (status < 0) {
        return status;
    }
    if (expr->operands != NULL) {
        for (slsLIST_NODE *node = expr->operands->members.next; node != &expr->operands->members;
             node = node->next) {
            sloIR_CONSTANT *operand = (sloIR_CONSTANT *)node;
            // Each call appends to the words already there, which gives the member order that
            // field selection and subscripts count on. No conversion takes place, so the operands
            // must already have the member or element types.
            status =
                sloIR_CONSTANT_AddValues(compiler, result, operand->valueCount, operand->values);
            if (status < 0) {
                // A failure halfway discards the partly filled result, while the expression and
                // its operands stay.
                _Destroy(compiler, result);
                return status;
            }
        }
    }
    _DestroyExpr(compiler, expr);
    *out = result;
    return slvSTATUS_OK;
}

int32_t sloIR_POLYNARY_EXPR_ConstructStructConstant(sloCOMPILER *compiler,
                                                    sloIR_POLYNARY_EXPR *expr,
                                                    sloIR_CONSTANT **out) {
    return _ConstructAggregate(compiler, expr, out);
}

int32_t sloIR_POLYNARY_EXPR_ConstructArrayConstant(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *expr,
                                                   sloIR_CONSTANT **out) {
    return _ConstructAggregate(compiler, expr, out);
}

int32_t sloIR_POLYNARY_EXPR_EvaluateBuiltIn(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *expr,
                                            sloIR_CONSTANT **out) {
    *out = NULL;
    if (expr->operands == NULL) {
        return slvSTATUS_OK;
    }
    sloIR_BASE *operands[slmMAX_BUILT_IN_OPERANDS] = {0};
    bool allConstant;
    uint32_t count = _Operands(expr, operands, slmMAX_BUILT_IN_OPERANDS, &allConstant);
    // The count can exceed the array, since _Operands goes on counting past the capacity. Such a
    // call is left unfolded and not treated as an error.
    if (!allConstant || count > slmMAX_BUILT_IN_OPERANDS) {
        return slvSTATUS_OK;
    }
    sloIR_CONSTANT *result = NULL;
    int32_t status =
        slEvaluateBuiltInFunction(compiler, expr, count, (sloIR_CONSTANT **)operands, &result);
    if (status < 0) {
        return status;
    }
    // Success without a result means that the function was not folded. The expression must then
    // survive, as the call is still needed.
    if (result != NULL) {
        _DestroyExpr(compiler, expr);
        *out = result;
    }
    return slvSTATUS_OK;
}

int32_t sloIR_POLYNARY_EXPR_Evaluate(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *expr,
                                     sloIR_CONSTANT **out) {
    *out = NULL;
    uint32_t kind = expr->type;
    // These range tests rely on the order of the enum: scalar, vector and matrix constructors must
    // each stay contiguous between the named ends. A new constructor kind has to be placed inside
    // its range, or it ends in the switch below.
    if (kind >= slvPOLYNARY_CONSTRUCT_FLOAT && kind <= slvPOLYNARY_CONSTRUCT_HALF) {
        return sloIR_POLYNARY_EXPR_ConstructScalarConstant(compiler, expr, out);
    }
    if (kind >= slvPOLYNARY_CONSTRUCT_VEC2 && kind <= slvPOLYNARY_CONSTRUCT_HVEC4) {
        return sloIR_POLYNARY_EXPR_ConstructVectorOrMatrixConstant(compiler, expr, 1, out);
    }
    if (kind >= slvPOLYNARY_CONSTRUCT_MAT2 && kind <= slvPOLYNARY_CONSTRUCT_DMAT4X3) {
        return sloIR_POLYNARY_EXPR_ConstructVectorOrMatrixConstant(compiler, expr, 0, out);
    }
    switch (kind) {
    case slvPOLYNARY_CONSTRUCT_STRUCT:
        return sloIR_POLYNARY_EXPR_ConstructStructConstant(compiler, expr, out);
    case slvPOLYNARY_CONSTRUCT_ARRAY:
    case slvPOLYNARY_CONSTRUCT_ARRAYS_OF_ARRAYS:
        return sloIR_POLYNARY_EXPR_ConstructArrayConstant(compiler, expr, out);
    case slvPOLYNARY_FUNC_CALL:
        // Calls of functions that are not built in are never folded. They return success without a
        // result, so the call remains.
        if (expr->funcName != NULL && expr->funcName->isBuiltIn) {
            return sloIR_POLYNARY_EXPR_EvaluateBuiltIn(compiler, expr, out);
        }
        return slvSTATUS_OK;
    case slvPOLYNARY_SUBROUTINE_FUNC_CALL:
        return slvSTATUS_OK;
    default:
        return slvSTATUS_COMPILE_ERROR;
    }
}

int32_t sloIR_CONSTANT_CheckAndSetAllValuesEqual(sloCOMPILER *compiler, sloIR_CONSTANT *constant) {
    (void)compiler;
    slsDATA_TYPE *type = _TypeOf(constant);
    if (!_IsVector(type) || !slIsFloatElementType(type->elementType)) {
        return 0;
    }
    // A flag that is already set is trusted without looking at the words. Code that changes the
    // words must clear it first, which is what _Finish does.
    if (constant->allValuesEqual) {
        return 1;
    }
    if (constant->valueCount == 0) {
        return 0;
    }
    float first = _F(constant->values[0]);
    for (uint32_t i = 0; i < constant->valueCount; i++) {
        // The words are compared as floats, so +0.0 and -0.0 count as equal. A NaN differs even
        // from itself, so a vector containing one does not get the flag.
        if (!(_F(constant->values[i]) == first)) {
            return 0;
        }
    }
    constant->allValuesEqual = 1;
    return 1;
}

/* ---- implicit conversions ----------------------------------------------- */

/* Type-token families by vector size (index 0 scalar, then 2, 3, 4). */
static const uint16_t _IntTokens[4] = {T_INT, T_IVEC2, T_IVEC3, T_IVEC4};
// The four vector families share one index order. An index found in one table can be used in
// another to change the kind and keep the size.
static const uint16_t _UintTokens[4] = {T_UINT, T_UVEC2, T_UVEC3, T_UVEC4};
static const uint16_t _FloatTokens[4] = {T_FLOAT, T_VEC2, T_VEC3, T_VEC4};
static const uint16_t _DoubleTokens[4] = {T_DOUBLE, T_DVEC2, T_DVEC3, T_DVEC4};
static const uint16_t _MatTokens[9] = {T_MAT2,   T_MAT3,   T_MAT4,   T_MAT2X3, T_MAT2X4,
                                       T_MAT3X2, T_MAT3X4, T_MAT4X2, T_MAT4X3};
// Must list the shapes in exactly the same order as _MatTokens, because the index found there is
// used here.
static const uint16_t _DmatTokens[9] = {T_DMAT2,   T_DMAT3,   T_DMAT4,   T_DMAT2X3, T_DMAT2X4,
                                        T_DMAT3X2, T_DMAT3X4, T_DMAT4X2, T_DMAT4X3};

static int _IndexOf(const uint16_t *tokens, int count, uint32_t token) {
    for (int i = 0; i < count; i++) {
        if (tokens[i] == token) {
            return i;
        }
    }
    return -1;
}

/* The token an operand converts to, or 0 when it does not convert. */
static uint32_t _ConversionToken(sloCOMPILER *compiler, uint32_t token, uint32_t targetKind) {
    int intIndex = _IndexOf(_IntTokens, 4, token);
    int uintIndex = _IndexOf(_UintTokens, 4, token);
    int floatIndex = _IndexOf(_FloatTokens, 4, token);
    // The widest rule set: int goes to uint, float or double, uint to float or double, and float
    // to double. For example ivec3 has index 2, so with a float target it becomes _FloatTokens[2],
    // a vec3. Nothing converts back towards int, and an operand already of the target kind gives
    // 0.
    if (sloCOMPILER_IsOGL40VersionOrAbove(compiler, true) ||
        sloCOMPILER_Extension2Enabled(compiler, 16)) {
        if (intIndex >= 0) {
            return targetKind == slvTYPE_UINT     ? _UintTokens[intIndex]
                   : targetKind == slvTYPE_FLOAT  ? _FloatTokens[intIndex]
                   : targetKind == slvTYPE_DOUBLE ? _DoubleTokens[intIndex]
                                                  : 0u;
        }
        if (uintIndex >= 0) {
            return targetKind == slvTYPE_FLOAT    ? _FloatTokens[uintIndex]
                   : targetKind == slvTYPE_DOUBLE ? _DoubleTokens[uintIndex]
                                                  : 0u;
        }
        if (floatIndex >= 0) {
            return targetKind == slvTYPE_DOUBLE ? _DoubleTokens[floatIndex] : 0u;
        }
        int matIndex = _IndexOf(_MatTokens, 9, token);
        // Matrices convert only from float to double, and only under these rules.
        if (matIndex >= 0 && targetKind == slvTYPE_DOUBLE) {
            return _DmatTokens[matIndex];
        }
        return 0;
    }
    // Other OpenGL versions convert to float alone, from int or uint.
    if (sloCOMPILER_IsOGLVersion(compiler)) {
        if (targetKind == slvTYPE_FLOAT && intIndex >= 0) {
            return _FloatTokens[intIndex];
        }
        if (targetKind == slvTYPE_FLOAT && uintIndex >= 0) {
            return _FloatTokens[uintIndex];
        }
        return 0;
    }
    // The remaining language versions also allow int to uint, but have no double targets.
    if (uintIndex >= 0 && targetKind == slvTYPE_FLOAT) {
        return _FloatTokens[uintIndex];
    }
    if (intIndex >= 0) {
        return targetKind == slvTYPE_UINT    ? _UintTokens[intIndex]
               : targetKind == slvTYPE_FLOAT ? _FloatTokens[intIndex]
                                             : 0u;
    }
    return 0;
}

int32_t slMakeImplicitConversionForOperand(sloCOMPILER *compiler, sloIR_BASE *operand,
                                           slsDATA_TYPE *target) {
    sloIR_EXPR *expr = sloIR_AsExpr(operand);
    slsDATA_TYPE *own = expr->dataType;
    // Set before any test, so an early return leaves a valid type that means no conversion. This
    // function only records the type; the operand's value is not touched.
    expr->toBeDataType = own;
    if (own == NULL || target == NULL || own->arrayLength != 0) {
        return slvSTATUS_OK;
    }
    // Only the element kind of the target matters. Its size is not compared, so a scalar int next
    // to a vec3 is prepared as a float and keeps its scalar shape.
    uint32_t token = _ConversionToken(compiler, own->type, target->elementType);
    if (token == 0) {
        return slvSTATUS_OK;
    }
    slsDATA_TYPE *converted = NULL;
    int32_t status = sloCOMPILER_CreateDataType(compiler, token, NULL, &converted);
    if (status < 0) {
        return status;
    }
    // The sizes come from the operand, as its token can be out of step with them. The .xy of an
    // ivec3 keeps the ivec3 token, and without this the converted type could have three components
    // instead of two.
    converted->vectorSize = own->vectorSize;
    converted->matrixSize = own->matrixSize;
    expr->toBeDataType = converted;
    return slvSTATUS_OK;
}

int32_t slConvertsImplicitly(sloCOMPILER *compiler, const slsDATA_TYPE *from,
                             const slsDATA_TYPE *to) {
    // A pure test that changes neither type. Arrays and missing types do not convert, and two
    // types of the same element kind give 0 as well, since no conversion is needed.
    if (from == NULL || to == NULL || from->arrayLength != 0 || to->arrayLength != 0) {
        return 0;
    }
    const uint32_t token = _ConversionToken(compiler, from->type, to->elementType);
    /* to's token may be stale (a swizzle keeps the vector's): compare the
     * shape itself. */
    return token != 0 && from->elementType != to->elementType &&
           from->vectorSize == to->vectorSize && from->matrixSize == to->matrixSize;
}

int32_t slMakeImplicitConversionForOperandPair(sloCOMPILER *compiler, sloIR_BASE *left,
                                               sloIR_BASE *right, int32_t rightOnly) {
    sloIR_EXPR *l = sloIR_AsExpr(left);
    sloIR_EXPR *r = sloIR_AsExpr(right);
    // Both start out as unconverted, so the operand that is not chosen still has a usable type.
    l->toBeDataType = l->dataType;
    r->toBeDataType = r->dataType;
    if (rightOnly) {
        return slMakeImplicitConversionForOperand(compiler, right, l->dataType);
    }
    // The left operand is tried first, towards the right one's kind. For int + float it becomes a
    // float and the work is done. For float + int there is no conversion from float to float, so
    // the right operand is tried next.
    int32_t status = slMakeImplicitConversionForOperand(compiler, left, r->dataType);
    if (status < 0) {
        return status;
    }
    // A changed element kind shows that the left operand was converted. Stopping here keeps the
    // right one from being converted as well, which could make the two swap kinds instead of
    // meeting.
    if (l->toBeDataType != NULL && l->dataType != NULL &&
        l->toBeDataType->elementType != l->dataType->elementType) {
        return slvSTATUS_OK;
    }
    return slMakeImplicitConversionForOperand(compiler, right, l->dataType);
}
