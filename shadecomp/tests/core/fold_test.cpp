// Constant folding: unary, binary and constructor folds on value words, the
// matrix products against a single-precision reference, and implicit
// conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "../param_names.h"
#include "core_fixture.h"

namespace {

// The bit pattern of the most negative 32-bit int. Its negation does not fit and wraps back to the
// same word, so the tables use it both as an operand and as the expected result, for instance of
// INT_MIN / -1.
constexpr uint32_t kIntMin = 0x80000000u;
// NaN and infinity are kept as words because results are compared as words. A float comparison
// could not confirm a NaN result, since NaN compares unequal to itself.
const uint32_t kNaN = FW(std::numeric_limits<float>::quiet_NaN());
const uint32_t kInf = FW(std::numeric_limits<float>::infinity());

// Turns float literals into value words, one per value and in order. Operands and expected results
// both go through it, so a comparison against its output is bit for bit: 0.0 and -0.0 count as
// different.
std::vector<uint32_t> Floats(std::initializer_list<float> values) {
    std::vector<uint32_t> w;
    for (float f : values)
        w.push_back(FW(f));
    return w;
}

// One row of the binary fold table. Each operand is a type token plus its flat value words, so the
// same row layout serves scalars, vectors and both operand orders.
struct BinaryCase {
    const char *name;
    uint32_t op;
    uint32_t leftToken;
    std::vector<uint32_t> left;
    uint32_t rightToken;
    std::vector<uint32_t> right;
    // Compared with the element type of the result, not of the operands: a comparison of two
    // floats must give slvTYPE_BOOL here.
    uint32_t resultKind;
    // Compared as a whole vector, so the number of words has to match as well as their values. A
    // scalar-with-vector row therefore also checks that the result took the vector's size.
    std::vector<uint32_t> result;
    const char *warning; // expected log text, or nullptr for an empty log
};

// The test compares the entire log with this text, so the position prefix, the spacing and the
// final newline all count.
const char *const kDivWarning = "(3:0) : warning : The resulting value of a division operation is "
                                "undefined for any component computed with a "
                                "second operand that is zero\n";
// Expected once per fold, not once per component. The row for uvec2(9, 9) % uvec2(4, 0) has a
// single zero divisor and a single copy of this text.
const char *const kModWarning = "(3:0) : warning : The resulting value of a modulus operation is "
                                "undefined for any component computed with a "
                                "second operand that is zero\n";

// Integer division by zero follows two rules. When both operands have the same shape, the left
// component is kept and a warning is logged: 7 / 0 gives 7. When a scalar meets a vector nothing
// is logged, division gives 0 and modulus keeps the left value: 10 / ivec2(0, 5) is {0, 2} and 10
// % ivec2(0, 4) is {10, 2}. Float division by zero gives infinity or NaN without a warning. Shift
// counts use their low five bits, so 3 << 33 is 3 << 1 = 6. The float sum 16777216 + 1 stays
// 16777216, as 2^24 + 1 has no single-precision form.
const BinaryCase kBinaryCases[] = {
    {"int add wraps",
     slvBINARY_ADD,
     T_INT,
     {0x7FFFFFFFu},
     T_INT,
     {1},
     slvTYPE_INT,
     {kIntMin},
     nullptr},
    {"int sub", slvBINARY_SUB, T_INT, {5}, T_INT, {IW(-7)}, slvTYPE_INT, {12}, nullptr},
    {"int mul wraps",
     slvBINARY_MUL,
     T_INT,
     {0x10000u},
     T_INT,
     {0x10000u},
     slvTYPE_INT,
     {0},
     nullptr},
    {"int div truncates",
     slvBINARY_DIV,
     T_INT,
     {IW(-7)},
     T_INT,
     {2},
     slvTYPE_INT,
     {IW(-3)},
     nullptr},
    {"int mod sign of dividend",
     slvBINARY_MOD,
     T_INT,
     {IW(-7)},
     T_INT,
     {2},
     slvTYPE_INT,
     {IW(-1)},
     nullptr},
    {"7 / 0 keeps 7 and warns",
     slvBINARY_DIV,
     T_INT,
     {7},
     T_INT,
     {0},
     slvTYPE_INT,
     {7},
     kDivWarning},
    {"7 % 0 keeps 7 and warns",
     slvBINARY_MOD,
     T_INT,
     {7},
     T_INT,
     {0},
     slvTYPE_INT,
     {7},
     kModWarning},
    {"INT_MIN / -1 is INT_MIN",
     slvBINARY_DIV,
     T_INT,
     {kIntMin},
     T_INT,
     {IW(-1)},
     slvTYPE_INT,
     {kIntMin},
     nullptr},
    {"INT_MIN % -1 is 0",
     slvBINARY_MOD,
     T_INT,
     {kIntMin},
     T_INT,
     {IW(-1)},
     slvTYPE_INT,
     {0},
     nullptr},
    {"uint div unsigned",
     slvBINARY_DIV,
     T_UINT,
     {0xFFFFFFFEu},
     T_UINT,
     {2},
     slvTYPE_UINT,
     {0x7FFFFFFFu},
     nullptr},
    {"uint mod by zero warns",
     slvBINARY_MOD,
     T_UVEC2,
     {9, 9},
     T_UVEC2,
     {4, 0},
     slvTYPE_UINT,
     {1, 9},
     kModWarning},
    {"ivec2 / 0 scalar rule",
     slvBINARY_DIV,
     T_IVEC2,
     {7, 8},
     T_INT,
     {0},
     slvTYPE_INT,
     {0, 0},
     nullptr},
    {"ivec2 % 0 scalar rule",
     slvBINARY_MOD,
     T_IVEC2,
     {7, 8},
     T_INT,
     {0},
     slvTYPE_INT,
     {7, 8},
     nullptr},
    {"ivec2 / -1 negates",
     slvBINARY_DIV,
     T_IVEC2,
     {kIntMin, 5},
     T_INT,
     {IW(-1)},
     slvTYPE_INT,
     {kIntMin, IW(-5)},
     nullptr},
    {"scalar - vector keeps order",
     slvBINARY_SUB,
     T_INT,
     {10},
     T_IVEC3,
     {1, 2, 3},
     slvTYPE_INT,
     {9, 8, 7},
     nullptr},
    {"scalar / vector by zero",
     slvBINARY_DIV,
     T_INT,
     {10},
     T_IVEC2,
     {0, 5},
     slvTYPE_INT,
     {0, 2},
     nullptr},
    {"scalar % vector by zero",
     slvBINARY_MOD,
     T_INT,
     {10},
     T_IVEC2,
     {0, 4},
     slvTYPE_INT,
     {10, 2},
     nullptr},
    {"1.0 / 0.0 is +inf",
     slvBINARY_DIV,
     T_FLOAT,
     Floats({1.0f}),
     T_FLOAT,
     Floats({0.0f}),
     slvTYPE_FLOAT,
     {kInf},
     nullptr},
    {"0.0 / 0.0 is NaN",
     slvBINARY_DIV,
     T_FLOAT,
     Floats({0.0f}),
     T_FLOAT,
     Floats({0.0f}),
     slvTYPE_FLOAT,
     {FW(0.0f / 0.0f)},
     nullptr},
    {"float add single precision", slvBINARY_ADD, T_FLOAT, Floats({16777216.0f}), T_FLOAT,
     Floats({1.0f}), slvTYPE_FLOAT, Floats({16777216.0f}), nullptr},
    {"vec3 * float", slvBINARY_MUL, T_VEC3, Floats({1, 2, 3}), T_FLOAT, Floats({0.5f}),
     slvTYPE_FLOAT, Floats({0.5f, 1, 1.5f}), nullptr},
    {"vec2 + vec2", slvBINARY_ADD, T_VEC2, Floats({1, 2}), T_VEC2, Floats({0.25f, -2}),
     slvTYPE_FLOAT, Floats({1.25f, 0}), nullptr},
    {"3000000000u > 1u",
     slvBINARY_GREATER_THAN,
     T_UINT,
     {3000000000u},
     T_UINT,
     {1},
     slvTYPE_BOOL,
     {1},
     nullptr},
    {"-1 < 1 signed", slvBINARY_LESS_THAN, T_INT, {IW(-1)}, T_INT, {1}, slvTYPE_BOOL, {1}, nullptr},
    {"NaN >= NaN is false",
     slvBINARY_GREATER_THAN_EQUAL,
     T_FLOAT,
     {kNaN},
     T_FLOAT,
     {kNaN},
     slvTYPE_BOOL,
     {0},
     nullptr},
    {"NaN < 1 is false",
     slvBINARY_LESS_THAN,
     T_FLOAT,
     {kNaN},
     T_FLOAT,
     Floats({1}),
     slvTYPE_BOOL,
     {0},
     nullptr},
    {"2.5 <= 2.5",
     slvBINARY_LESS_THAN_EQUAL,
     T_FLOAT,
     Floats({2.5f}),
     T_FLOAT,
     Floats({2.5f}),
     slvTYPE_BOOL,
     {1},
     nullptr},
    {"+0.0 == -0.0",
     slvBINARY_EQUAL,
     T_VEC2,
     Floats({0.0f, 1}),
     T_VEC2,
     Floats({-0.0f, 1}),
     slvTYPE_BOOL,
     {1},
     nullptr},
    {"0 != INT_MIN", slvBINARY_NOT_EQUAL, T_INT, {0}, T_INT, {kIntMin}, slvTYPE_BOOL, {1}, nullptr},
    {"ivec3 equal",
     slvBINARY_EQUAL,
     T_IVEC3,
     {1, 2, 3},
     T_IVEC3,
     {1, 2, 4},
     slvTYPE_BOOL,
     {0},
     nullptr},
    {"ivec4 >> 1",
     slvBINARY_RSHIFT,
     T_IVEC4,
     {1, 2, 3, 4},
     T_INT,
     {1},
     slvTYPE_INT,
     {0, 1, 1, 2},
     nullptr},
    {"shift count 33 shifts by 1",
     slvBINARY_LSHIFT,
     T_INT,
     {3},
     T_INT,
     {33},
     slvTYPE_INT,
     {6},
     nullptr},
    {"int >> is arithmetic",
     slvBINARY_RSHIFT,
     T_INT,
     {IW(-8)},
     T_INT,
     {1},
     slvTYPE_INT,
     {IW(-4)},
     nullptr},
    {"uint >> is logical",
     slvBINARY_RSHIFT,
     T_UINT,
     {0x80000000u},
     T_UINT,
     {31},
     slvTYPE_UINT,
     {1},
     nullptr},
    {"uvec2 << uvec2",
     slvBINARY_LSHIFT,
     T_UVEC2,
     {1, 1},
     T_UVEC2,
     {4, 31},
     slvTYPE_UINT,
     {16, 0x80000000u},
     nullptr},
    {"ivec2 & scalar",
     slvBINARY_AND_BITWISE,
     T_IVEC2,
     {0xF0, 0x0F},
     T_INT,
     {0x3C},
     slvTYPE_INT,
     {0x30, 0x0C},
     nullptr},
    {"scalar | ivec2",
     slvBINARY_OR_BITWISE,
     T_INT,
     {1},
     T_IVEC2,
     {2, 4},
     slvTYPE_INT,
     {3, 5},
     nullptr},
    {"uint ^ uint",
     slvBINARY_XOR_BITWISE,
     T_UINT,
     {0xFF00FF00u},
     T_UINT,
     {0x0FF00FF0u},
     slvTYPE_UINT,
     {0xF0F0F0F0u},
     nullptr},
    {"true ^^ true", slvBINARY_XOR, T_BOOL, {1}, T_BOOL, {1}, slvTYPE_BOOL, {0}, nullptr},
    {"true && false", slvBINARY_AND, T_BOOL, {1}, T_BOOL, {0}, slvTYPE_BOOL, {0}, nullptr},
    {"false || true", slvBINARY_OR, T_BOOL, {0}, T_BOOL, {1}, slvTYPE_BOOL, {1}, nullptr},
    {"sequence takes the right",
     slvBINARY_SEQUENCE,
     T_INT,
     {1},
     T_VEC2,
     Floats({3, 4}),
     slvTYPE_FLOAT,
     Floats({3, 4}),
     nullptr},
};

// GoogleTest finds this overload through the parameter's type and uses it when it prints a case.
// Without it a failing row would show up as a dump of the struct's bytes.
void PrintTo(const BinaryCase &c, std::ostream *os) {
    *os << c.name;
}

// Carries only the table row. Each case creates its own compiler in the test body, so log text
// from one row cannot reach the next.
class BinaryFold : public ::testing::TestWithParam<BinaryCase> {};

// Folds one row and checks the element type, the words, the flag, the log and the memory balance.
// The order matters at the end: the result is read first and destroyed before the blocks are
// counted again.
TEST_P(BinaryFold, FoldsToTheExpectedWords) {
    const BinaryCase &k = GetParam();
    CoreCompiler c;
    sloIR_CONSTANT *left = c.Const(k.leftToken, k.left);
    sloIR_CONSTANT *right = c.Const(k.rightToken, k.right);
    // Taken after both operands exist, so their storage is part of the baseline. Once the fold has
    // consumed them and the result is destroyed, the count may not be higher than this.
    int64_t blocks = kal_testctl_live_blocks();
    sloIR_CONSTANT *out = nullptr;
    // The fatal form of the check stops the test here on failure, because the lines below
    // dereference the result.
    ASSERT_EQ(sloIR_BINARY_EXPR_Evaluate(c.get(), k.op, left, right, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->exprBase.dataType->elementType, k.resultKind);
    EXPECT_EQ(c.Words(out), k.result);
    // A binary fold leaves this flag clear even if the result components are equal, as in ivec2(7,
    // 8) / 0, which gives {0, 0}.
    EXPECT_EQ(out->allValuesEqual, 0u);
    // A row without a warning is compared with the empty string, so an unexpected message fails
    // the case just as a missing one does.
    EXPECT_EQ(std::string(c.Log()), k.warning ? k.warning : "");
    // The operand that is not returned is destroyed: its node and words (and
    // a new bool constant for comparisons) balance out.
    sloIR_OBJECT_Destroy(c.get(), &out->exprBase.base);
    EXPECT_LE(kal_testctl_live_blocks(), blocks);
}

// Makes one test per table row, with a name built from the row's text and its index.
INSTANTIATE_TEST_SUITE_P(Table, BinaryFold, ::testing::ValuesIn(kBinaryCases),
                         [](const ::testing::TestParamInfo<BinaryCase> &info) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes an underscore. Row 5, "7 / 0 keeps 7 and
                             // warns", turns into 7___0_keeps_7_and_warns_5.
                             std::string s;
                             // The cast to unsigned char is needed because isalnum is undefined
                             // for negative values, which a plain char can have.
                             for (const char *p = info.param.name; *p; ++p)
                                 s += std::isalnum((unsigned char)*p) ? *p : '_';
                             // The index keeps names unique. The "7 / 0" and "7 % 0" rows read the
                             // same once their punctuation is replaced, and duplicate names are
                             // rejected by GoogleTest.
                             return s + "_" + std::to_string(info.index);
                         });

// A refused fold must report a compile error, clear the result pointer and leave both operands
// with the caller. Callers rely on this to keep using the operands in the unfolded expression.
TEST(BinaryFoldRefused, UnsupportedShapesAndKindsDestroyNothing) {
    CoreCompiler c;
    struct Refused {
        uint32_t op, lt;
        std::vector<uint32_t> l;
        uint32_t rt;
        std::vector<uint32_t> r;
    } cases[] = {
        {slvBINARY_MOD, T_FLOAT, Floats({5}), T_FLOAT, Floats({2})},   // 5.0 % 2.0
        {slvBINARY_ADD, T_BOOL, {1}, T_BOOL, {1}},                     // bool arithmetic
        {slvBINARY_ASSIGN, T_INT, {1}, T_INT, {2}},                    // assignments
        {slvBINARY_MUL, T_IVEC2, {1, 2}, T_IVEC3, {1, 2, 3}},          // mismatched int vectors
        {slvBINARY_MOD, T_VEC2, Floats({1, 2}), T_FLOAT, Floats({1})}, // float mod, scalar rule
    };
    for (auto &k : cases) {
        sloIR_CONSTANT *l = c.Const(k.lt, k.l);
        sloIR_CONSTANT *r = c.Const(k.rt, k.r);
        // Counted with both operands alive. The refused call has to bring the count back to
        // exactly this value, so it may neither free an operand nor leave a temporary behind.
        int64_t blocks = kal_testctl_live_blocks();
        // Starts as a non-null pointer on purpose, so that the null check below proves the call
        // itself cleared it.
        sloIR_CONSTANT *out = l;
        EXPECT_EQ(sloIR_BINARY_EXPR_Evaluate(c.get(), k.op, l, r, &out), slvSTATUS_COMPILE_ERROR)
            << k.op;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(kal_testctl_live_blocks(), blocks);
        // Reads the left operand after the refusal, which shows that it still exists and that no
        // partial result was written over its words.
        EXPECT_EQ(c.Words(l), k.l);
    }
}

// Values lie flat in element order, so subscript n selects the n-th run of words, each run as long
// as one element. The cases check both the chosen words and how the result type loses its
// outermost dimension.
TEST(BinaryFoldSubscript, MatrixColumnVectorComponentAndArrayElements) {
    CoreCompiler c;
    sloIR_CONSTANT *out = nullptr;
    // mat2x3 column 1
    ASSERT_EQ(sloIR_BINARY_EXPR_Evaluate(c.get(), slvBINARY_SUBSCRIPT,
                                         c.Const(T_MAT2X3, Floats({1, 2, 3, 4, 5, 6})),
                                         c.Const(T_INT, {1}), &out),
              0);
    // A mat2x3 has two columns of three rows, so column 1 covers words 3 to 5.
    EXPECT_EQ(c.Words(out), Floats({4, 5, 6}));
    EXPECT_EQ(out->exprBase.dataType->vectorSize, 3);
    // A column is a plain vector: its matrix size is 0 while its vector size is the matrix's row
    // count.
    EXPECT_EQ(out->exprBase.dataType->matrixSize, 0);
    // ivec4 component 2
    ASSERT_EQ(sloIR_BINARY_EXPR_Evaluate(c.get(), slvBINARY_SUBSCRIPT,
                                         c.Const(T_IVEC4, {10, 20, 30, 40}), c.Const(T_INT, {2}),
                                         &out),
              0);
    EXPECT_EQ(c.Words(out), std::vector<uint32_t>{30});
    // A scalar has vector size 0, not 1.
    EXPECT_EQ(out->exprBase.dataType->vectorSize, 0);
    // vec2[3] element 2
    ASSERT_EQ(
        sloIR_BINARY_EXPR_Evaluate(c.get(), slvBINARY_SUBSCRIPT,
                                   c.Const(c.Array(c.Type(T_VEC2), 3), Floats({1, 2, 3, 4, 5, 6})),
                                   c.Const(T_INT, {2}), &out),
        0);
    EXPECT_EQ(c.Words(out), Floats({5, 6}));
    // Indexing the last array dimension away clears both the length and the count of lengths,
    // leaving an ordinary vec2.
    EXPECT_EQ(out->exprBase.dataType->arrayLength, 0);
    EXPECT_EQ(out->exprBase.dataType->arrayLengthCount, 0);
    // int[2][3] element 1 is int[3] {4, 5, 6}, and its element 2 is 6
    slsDATA_TYPE *a23 = c.Array(c.Array(c.Type(T_INT), 3), 2);
    ASSERT_EQ(sloIR_BINARY_EXPR_Evaluate(c.get(), slvBINARY_SUBSCRIPT,
                                         c.Const(a23, {1, 2, 3, 4, 5, 6}), c.Const(T_INT, {1}),
                                         &out),
              0);
    EXPECT_EQ(c.Words(out), (std::vector<uint32_t>{4, 5, 6}));
    EXPECT_EQ(out->exprBase.dataType->arrayLength, 3);
    // One level remains after the first subscript, so the result can be subscripted again as an
    // int[3].
    EXPECT_EQ(out->exprBase.dataType->arrayLevel, 1);
    // Keeps the intermediate constant in its own variable, because the next call takes it as an
    // operand while writing its result through the address of out.
    sloIR_CONSTANT *inner = out;
    ASSERT_EQ(
        sloIR_BINARY_EXPR_Evaluate(c.get(), slvBINARY_SUBSCRIPT, inner, c.Const(T_INT, {2}), &out),
        0);
    EXPECT_EQ(c.Words(out), std::vector<uint32_t>{6});
    // vec2[2][2] element 1 holds both of its vectors
    slsDATA_TYPE *v22 = c.Array(c.Array(c.Type(T_VEC2), 2), 2);
    ASSERT_EQ(sloIR_BINARY_EXPR_Evaluate(c.get(), slvBINARY_SUBSCRIPT,
                                         c.Const(v22, Floats({1, 2, 3, 4, 5, 6, 7, 8})),
                                         c.Const(T_INT, {1}), &out),
              0);
    // Each outer element is two vec2 values, four words in all, so element 1 starts at word 4. The
    // run length has to multiply the inner array length by the vector size.
    EXPECT_EQ(c.Words(out), Floats({5, 6, 7, 8}));
}

// Both ends of the range are covered: index 2 is the first one past a two-element array, and -1
// would be a huge offset if its word were read as unsigned.
TEST(BinaryFoldSubscript, IndexBeyondTheValuesIsRefused) {
    CoreCompiler c;
    // Reused by both calls, which works because a refused fold leaves its operands with the
    // caller.
    sloIR_CONSTANT *l = c.Const(c.Array(c.Type(T_INT), 2), {1, 2});
    sloIR_CONSTANT *out = nullptr;
    EXPECT_EQ(
        sloIR_BINARY_EXPR_Evaluate(c.get(), slvBINARY_SUBSCRIPT, l, c.Const(T_INT, {2}), &out),
        slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(
        sloIR_BINARY_EXPR_Evaluate(c.get(), slvBINARY_SUBSCRIPT, l, c.Const(T_INT, {IW(-1)}), &out),
        slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(c.Words(l), (std::vector<uint32_t>{1, 2}));
}

// Single-precision reference: each product rounded, sums in index order
// from 0.0.
float Dot(const std::vector<float> &a, const std::vector<float> &b) {
    // Volatile makes every partial sum and product be stored as a 32-bit float. Otherwise the
    // compiler could fuse the multiply and add or keep extra precision, and the last bit could
    // differ from the folded word.
    volatile float sum = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
        volatile float product = a[i] * b[i];
        sum = sum + product;
    }
    return sum;
}

// Maps a matrix size to its type token, columns first: MatToken(4, 2) is T_MAT4X2. Both arguments
// must be between 2 and 4, since they index the table directly after 2 is subtracted.
uint32_t MatToken(int columns, int rows) {
    static const uint32_t tokens[3][3] = {
        {T_MAT2, T_MAT2X3, T_MAT2X4}, {T_MAT3X2, T_MAT3, T_MAT3X4}, {T_MAT4X2, T_MAT4X3, T_MAT4}};
    return tokens[columns - 2][rows - 2];
}

// The generator is taken by reference, so successive calls continue one sequence and give
// different values. The expected results are computed from the same numbers, so the tests do not
// depend on which values the library's distribution yields.
std::vector<float> RandomFloats(std::mt19937 &rng, size_t n) {
    // Values with long mantissas so that rounding order matters.
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    std::vector<float> v(n);
    for (auto &x : v)
        x = d(rng) / 3.0f;
    return v;
}

// Does for a computed vector what Floats does for a literal list.
std::vector<uint32_t> Words(const std::vector<float> &v) {
    std::vector<uint32_t> w;
    for (float f : v)
        w.push_back(FW(f));
    return w;
}

// Covers all 27 size combinations. The results must equal the reference bit for bit, not within a
// tolerance, so the folder has to add the products in the same order and precision.
TEST(MatrixFold, ProductsMatchASinglePrecisionReference) {
    std::mt19937 rng(20261214);
    for (int u = 2; u <= 4; ++u)              // rows of L
        for (int k = 2; k <= 4; ++k)          // columns of L = rows of R
            for (int cc = 2; cc <= 4; ++cc) { // columns of R
                // Adds the current sizes to any failure message, as the loops would otherwise hide
                // which combination failed.
                SCOPED_TRACE(testing::Message() << u << "x" << k << " * " << k << "x" << cc);
                CoreCompiler c;
                // Both matrices are stored column by column: L has k columns of u values and R has
                // cc columns of k values.
                auto L = RandomFloats(rng, u * k), R = RandomFloats(rng, k * cc);
                sloIR_CONSTANT *out = nullptr;
                ASSERT_EQ(sloIR_BINARY_EXPR_Evaluate(c.get(), slvBINARY_MUL,
                                                     c.Const(MatToken(k, u), Words(L)),
                                                     c.Const(MatToken(cc, k), Words(R)), &out),
                          0);
                // Filled in the folder's storage order, with the column loop outside and the row
                // loop inside.
                std::vector<uint32_t> expected;
                for (int col = 0; col < cc; ++col)
                    for (int row = 0; row < u; ++row) {
                        std::vector<float> a, b;
                        for (int i = 0; i < k; ++i) {
                            // Steps through one row of L, whose neighbours are u words apart. With
                            // u = 2, k = 3 and row 1 this reads L[1], L[3] and L[5].
                            a.push_back(L[i * u + row]);
                            // Steps through one column of R, whose k values are adjacent.
                            b.push_back(R[col * k + i]);
                        }
                        expected.push_back(FW(Dot(a, b)));
                    }
                EXPECT_EQ(c.Words(out), expected);
                // The product takes its column count from R and its row count from L; the shared
                // size k drops out.
                EXPECT_EQ(out->exprBase.dataType->matrixSize, cc);
                EXPECT_EQ(out->exprBase.dataType->vectorSize, u);
                EXPECT_EQ(c->errorCount, 0);
            }
}

// The same matrix is used on either side of a vector, over all nine shapes. A vector on the left
// is matched against the columns and one on the right against the rows, so non-square shapes
// expose a swap of the two.
TEST(MatrixFold, VectorTimesMatrixAndMatrixTimesVector) {
    std::mt19937 rng(7);
    for (int rows = 2; rows <= 4; ++rows)
        for (int cols = 2; cols <= 4; ++cols) {
            CoreCompiler c;
            auto M = RandomFloats(rng, rows * cols);
            auto v = RandomFloats(rng, rows); // row vector: one component per row
            auto w = RandomFloats(rng, cols); // column vector: one component per column
            // Indexed by component count. The first two entries only pad the table, since the
            // loops use sizes 2 to 4.
            uint32_t vecTokens[] = {0, 0, T_VEC2, T_VEC3, T_VEC4};
            sloIR_CONSTANT *out = nullptr;
            ASSERT_EQ(sloIR_BINARY_EXPR_Evaluate(c.get(), slvBINARY_MUL,
                                                 c.Const(vecTokens[rows], Words(v)),
                                                 c.Const(MatToken(cols, rows), Words(M)), &out),
                      0);
            std::vector<uint32_t> expected;
            // A left vector gives one component per column: the dot product of v with that
            // column's adjacent values.
            for (int col = 0; col < cols; ++col)
                expected.push_back(FW(Dot(
                    v, std::vector<float>(M.begin() + col * rows, M.begin() + (col + 1) * rows))));
            EXPECT_EQ(c.Words(out), expected);
            EXPECT_EQ(out->exprBase.dataType->vectorSize, cols);
            EXPECT_EQ(out->exprBase.dataType->matrixSize, 0);

            ASSERT_EQ(sloIR_BINARY_EXPR_Evaluate(c.get(), slvBINARY_MUL,
                                                 c.Const(MatToken(cols, rows), Words(M)),
                                                 c.Const(vecTokens[cols], Words(w)), &out),
                      0);
            expected.clear();
            // A right vector gives one component per row. The values gathered here lie rows words
            // apart: with rows = 2 and row 1 they are M[1], M[3] and M[5].
            for (int row = 0; row < rows; ++row) {
                std::vector<float> column;
                for (int j = 0; j < cols; ++j)
                    column.push_back(M[j * rows + row]);
                // Passing the vector first does not alter the words, because each rounded product
                // is the same in either order and the additions still go by column index.
                expected.push_back(FW(Dot(w, column)));
            }
            EXPECT_EQ(c.Words(out), expected);
            EXPECT_EQ(out->exprBase.dataType->vectorSize, rows);
        }
}

// A mat2x3 times a mat3x2 has three columns where the left operand has two. If the folder wrote
// the product's shape into the left operand's type, other users of that type would change with it,
// so the result needs a type of its own.
TEST(MatrixFold, ProductDoesNotChangeASharedType) {
    CoreCompiler c;
    slsDATA_TYPE *shared = c.Type(T_MAT2X3);
    sloIR_CONSTANT *out = nullptr;
    ASSERT_EQ(sloIR_BINARY_EXPR_Evaluate(c.get(), slvBINARY_MUL,
                                         c.Const(shared, Floats({1, 2, 3, 4, 5, 6})),
                                         c.Const(T_MAT3X2, Floats({1, 0, 0, 1, 1, 1})), &out),
              0);
    // Read after the fold through the pointer saved before it; a value of 3 here would mean the
    // product's column count was written into the operand's type.
    EXPECT_EQ(shared->matrixSize, 2);
    EXPECT_EQ(shared->vectorSize, 3);
    EXPECT_EQ(out->exprBase.dataType->matrixSize, 3);
}

// Goes through the unary folds and their refusals. Negating a float has to flip the sign bit
// rather than subtract from zero: 0 - 0.0 would give +0.0, while the expected word is 0x80000000.
TEST(UnaryFold, NegateNotBitwiseNotAndSelections) {
    CoreCompiler c;
    sloIR_CONSTANT *out = nullptr;
    ASSERT_EQ(sloIR_UNARY_EXPR_Evaluate(c.get(), slvUNARY_NEG,
                                        c.Const(T_VEC2, Floats({0.0f, 1.5f})), nullptr, nullptr,
                                        &out),
              0);
    EXPECT_EQ(c.Words(out), (std::vector<uint32_t>{0x80000000u, FW(-1.5f)}));
    ASSERT_EQ(sloIR_UNARY_EXPR_Evaluate(c.get(), slvUNARY_NEG, c.Const(T_FLOAT, {kNaN}), nullptr,
                                        nullptr, &out),
              0);
    // Negating a NaN changes its sign bit and keeps its other bits, so the expected word can be
    // stated exactly.
    EXPECT_EQ(c.Words(out), std::vector<uint32_t>{kNaN ^ 0x80000000u});
    ASSERT_EQ(sloIR_UNARY_EXPR_Evaluate(c.get(), slvUNARY_NEG, c.Const(T_INT, {kIntMin}), nullptr,
                                        nullptr, &out),
              0);
    // The negated value does not fit in an int and wraps to the same word, without an error.
    EXPECT_EQ(c.Words(out), std::vector<uint32_t>{kIntMin});
    ASSERT_EQ(sloIR_UNARY_EXPR_Evaluate(c.get(), slvUNARY_NOT, c.Const(T_BVEC2, {0, 1}), nullptr,
                                        nullptr, &out),
              0);
    // Logical not works per component on bools and gives 0 or 1, not the bitwise complement of the
    // word.
    EXPECT_EQ(c.Words(out), (std::vector<uint32_t>{1, 0}));
    ASSERT_EQ(sloIR_UNARY_EXPR_Evaluate(c.get(), slvUNARY_NOT_BITWISE,
                                        c.Const(T_UINT, {0x0F0F0F0Fu}), nullptr, nullptr, &out),
              0);
    EXPECT_EQ(c.Words(out), std::vector<uint32_t>{0xF0F0F0F0u});
    // !1 on an int and ~ on a float do not fold
    sloIR_CONSTANT *i = c.Const(T_INT, {1});
    // This constant is reused for the increment below, so the refusal must leave it alive.
    EXPECT_EQ(sloIR_UNARY_EXPR_Evaluate(c.get(), slvUNARY_NOT, i, nullptr, nullptr, &out),
              slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(out, nullptr);
    // The two refusals report different codes: logical not on an int is a compile error, bitwise
    // not on a float an invalid argument.
    EXPECT_EQ(sloIR_UNARY_EXPR_Evaluate(c.get(), slvUNARY_NOT_BITWISE,
                                        c.Const(T_FLOAT, Floats({1})), nullptr, nullptr, &out),
              slvSTATUS_INVALID_ARGUMENT);
    // An increment has to write to its operand, so it is refused even though the value is
    // constant.
    EXPECT_EQ(sloIR_UNARY_EXPR_Evaluate(c.get(), slvUNARY_PRE_INCREMENT, i, nullptr, nullptr, &out),
              slvSTATUS_COMPILE_ERROR);
    // .zx of vec3(1, 2, 3)
    slsCOMPONENT_SELECTION zx = {2, 2, 0, 0, 0};
    ASSERT_EQ(sloIR_UNARY_EXPR_Evaluate(c.get(), slvUNARY_COMPONENT_SELECTION,
                                        c.Const(T_VEC3, Floats({1, 2, 3})), nullptr, &zx, &out),
              0);
    EXPECT_EQ(c.Words(out), Floats({3, 1}));
    EXPECT_EQ(out->exprBase.dataType->vectorSize, 2);
    EXPECT_EQ(out->exprBase.dataType->qualifier, slvSTORAGE_CONST);
    // Selects one component with index 3, which a vec2 does not have, so the fold must refuse
    // instead of reading past the two values.
    slsCOMPONENT_SELECTION w = {1, 3, 0, 0, 0};
    EXPECT_EQ(sloIR_UNARY_EXPR_Evaluate(c.get(), slvUNARY_COMPONENT_SELECTION,
                                        c.Const(T_VEC2, Floats({1, 2})), nullptr, &w, &out),
              slvSTATUS_COMPILE_ERROR);
}

// A struct constant stores its fields one after another. Field b starts after the single word of a
// and takes two words, so {7, 1.5, 2.5, 1} yields {1.5, 2.5}.
TEST(UnaryFold, FieldSelectionTakesTheFieldsShare) {
    CoreCompiler c;
    slsDATA_TYPE *s =
        c.Struct("S", {{"a", c.Type(T_INT)}, {"b", c.Type(T_VEC2)}, {"c", c.Type(T_BOOL)}});
    // The list head's next is field a and the one after it is b. The cast relies on the list link
    // being at the start of slsNAME.
    slsNAME *b = (slsNAME *)s->fieldSpace->names.next->next;
    sloIR_CONSTANT *out = nullptr;
    ASSERT_EQ(sloIR_UNARY_EXPR_Evaluate(c.get(), slvUNARY_FIELD_SELECTION,
                                        c.Const(s, {7, FW(1.5f), FW(2.5f), 1}), b, nullptr, &out),
              0);
    EXPECT_EQ(c.Words(out), Floats({1.5f, 2.5f}));
    EXPECT_EQ(out->exprBase.dataType->qualifier, slvSTORAGE_CONST);
}

// Builds a constructor call of `kind` with constant operands.
sloIR_POLYNARY_EXPR *Ctor(CoreCompiler &c, uint32_t kind, uint32_t token,
                          std::vector<sloIR_CONSTANT *> operands) {
    sloIR_POLYNARY_EXPR *expr = nullptr;
    sloIR_POLYNARY_EXPR_Construct(c.get(), 9, 0, kind, c.Type(token), nullptr, &expr);
    sloIR_SET_Construct(c.get(), 9, 0, slvSET_EXPRESSION, &expr->operands);
    for (auto *op : operands)
        sloIR_SET_AddMember(c.get(), expr->operands, &op->exprBase.base);
    return expr;
}

// Float to integer truncates toward zero and clamps to the target's range: -1.5 becomes -1 as int
// but 0 as uint, and 3e10 becomes 0x7FFFFFFF. NaN becomes 0 as an integer but true as a bool. Int
// to uint keeps the bits, so -1 becomes 0xFFFFFFFF. Integers too long for a float's mantissa are
// rounded: -16777217 becomes -16777216.
TEST(ConstructorFold, ScalarConversions) {
    struct Row {
        // The word is read according to fromToken and the expected word according to token, so
        // both can be written as raw bits whatever their types.
        uint32_t kind, token, fromToken, word, expected;
    } rows[] = {
        {slvPOLYNARY_CONSTRUCT_INT, T_INT, T_FLOAT, FW(-1.5f), IW(-1)},
        {slvPOLYNARY_CONSTRUCT_UNSIGNED_INT, T_UINT, T_FLOAT, FW(-1.5f), 0},
        {slvPOLYNARY_CONSTRUCT_BOOL, T_BOOL, T_FLOAT, FW(0.0f), 0},
        {slvPOLYNARY_CONSTRUCT_BOOL, T_BOOL, T_FLOAT, kNaN, 1},
        {slvPOLYNARY_CONSTRUCT_INT, T_INT, T_FLOAT, kNaN, 0},
        {slvPOLYNARY_CONSTRUCT_UNSIGNED_INT, T_UINT, T_FLOAT, kNaN, 0},
        {slvPOLYNARY_CONSTRUCT_INT, T_INT, T_FLOAT, FW(3e10f), 0x7FFFFFFFu},
        {slvPOLYNARY_CONSTRUCT_INT, T_INT, T_FLOAT, FW(-3e10f), kIntMin},
        {slvPOLYNARY_CONSTRUCT_UNSIGNED_INT, T_UINT, T_FLOAT, FW(5e9f), 0xFFFFFFFFu},
        {slvPOLYNARY_CONSTRUCT_UNSIGNED_INT, T_UINT, T_FLOAT, FW(4e9f), 4000000000u},
        {slvPOLYNARY_CONSTRUCT_FLOAT, T_FLOAT, T_UINT, 0xFFFFFFFFu, FW(4294967296.0f)},
        {slvPOLYNARY_CONSTRUCT_FLOAT, T_FLOAT, T_INT, IW(-16777217), FW(-16777216.0f)},
        {slvPOLYNARY_CONSTRUCT_FLOAT, T_FLOAT, T_BOOL, 1, FW(1.0f)},
        {slvPOLYNARY_CONSTRUCT_UNSIGNED_INT, T_UINT, T_INT, IW(-1), 0xFFFFFFFFu},
        {slvPOLYNARY_CONSTRUCT_BOOL, T_BOOL, T_INT, 7, 1},
        {slvPOLYNARY_CONSTRUCT_INT, T_INT, T_BOOL, 1, 1},
    };
    for (const auto &r : rows) {
        CoreCompiler c;
        sloIR_CONSTANT *out = nullptr;
        ASSERT_EQ(sloIR_POLYNARY_EXPR_Evaluate(
                      c.get(), Ctor(c, r.kind, r.token, {c.Const(r.fromToken, {r.word})}), &out),
                  0);
        // Needed besides the status check, because this evaluator also returns 0 with no constant
        // when the expression cannot be folded.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(c.Words(out), std::vector<uint32_t>{r.expected})
            << r.kind << " from " << std::hex << r.word;
        EXPECT_EQ(out->exprBase.dataType->qualifier, slvSTORAGE_CONST);
    }
}

// Checks how operand words are spread over a larger or smaller result. One scalar fills a vector
// but only the diagonal of a matrix, and a matrix built from a matrix is copied by column and row,
// not by word position.
TEST(ConstructorFold, VectorsAndMatrices) {
    CoreCompiler c;
    sloIR_CONSTANT *out = nullptr;
    ASSERT_EQ(sloIR_POLYNARY_EXPR_Evaluate(
                  c.get(),
                  Ctor(c, slvPOLYNARY_CONSTRUCT_VEC4, T_VEC4, {c.Const(T_FLOAT, Floats({1}))}),
                  &out),
              0);
    EXPECT_EQ(c.Words(out), Floats({1, 1, 1, 1}));
    // Constructing from one scalar repeats it, and here the fold sets the flag; the next case,
    // with differing components, leaves it clear.
    EXPECT_EQ(out->allValuesEqual, 1u);
    ASSERT_EQ(
        sloIR_POLYNARY_EXPR_Evaluate(
            c.get(),
            Ctor(c, slvPOLYNARY_CONSTRUCT_VEC3, T_VEC3,
                 {c.Const(T_INT, {1}), c.Const(T_FLOAT, Floats({2.5f})), c.Const(T_BOOL, {1})}),
            &out),
        0);
    // Each operand is converted from its own type: the int 1 and the bool true both become 1.0
    // beside the float 2.5.
    EXPECT_EQ(c.Words(out), Floats({1, 2.5f, 1}));
    EXPECT_EQ(out->allValuesEqual, 0u);
    ASSERT_EQ(sloIR_POLYNARY_EXPR_Evaluate(c.get(),
                                           Ctor(c, slvPOLYNARY_CONSTRUCT_VEC2, T_VEC2,
                                                {c.Const(T_VEC4, Floats({1, 2, 3, 4}))}),
                                           &out),
              0);
    // A vector may be built from a longer one; the words past the needed count are dropped.
    EXPECT_EQ(c.Words(out), Floats({1, 2}));
    ASSERT_EQ(sloIR_POLYNARY_EXPR_Evaluate(c.get(),
                                           Ctor(c, slvPOLYNARY_CONSTRUCT_IVEC2, T_IVEC2,
                                                {c.Const(T_VEC3, Floats({1.9f, -2.9f, 3}))}),
                                           &out),
              0);
    // Conversion truncates each component toward zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ(c.Words(out), (std::vector<uint32_t>{1, IW(-2)}));
    // vec3(vec2) does not fold
    sloIR_POLYNARY_EXPR *short3 =
        Ctor(c, slvPOLYNARY_CONSTRUCT_VEC3, T_VEC3, {c.Const(T_VEC2, Floats({1, 2}))});
    EXPECT_EQ(sloIR_POLYNARY_EXPR_Evaluate(c.get(), short3, &out), slvSTATUS_COMPILE_ERROR);
    // The pointer still held the previous result before this call, so the check shows that a
    // refusal clears it.
    EXPECT_EQ(out, nullptr);
    // mat2(2.0) is diagonal
    ASSERT_EQ(sloIR_POLYNARY_EXPR_Evaluate(
                  c.get(),
                  Ctor(c, slvPOLYNARY_CONSTRUCT_MAT2, T_MAT2, {c.Const(T_FLOAT, Floats({2}))}),
                  &out),
              0);
    EXPECT_EQ(c.Words(out), Floats({2, 0, 0, 2}));
    // mat3(mat2(1, 2, 3, 4))
    ASSERT_EQ(sloIR_POLYNARY_EXPR_Evaluate(c.get(),
                                           Ctor(c, slvPOLYNARY_CONSTRUCT_MAT3, T_MAT3,
                                                {c.Const(T_MAT2, Floats({1, 2, 3, 4}))}),
                                           &out),
              0);
    // The source fills the top left 2 x 2 block. Each source column is followed by a 0 for the
    // third row, and the added column is {0, 0, 1}.
    EXPECT_EQ(c.Words(out), Floats({1, 2, 0, 3, 4, 0, 0, 0, 1}));
    // mat2x3(mat3x2): the overlapping 2 x 2 block, then the identity pattern
    ASSERT_EQ(sloIR_POLYNARY_EXPR_Evaluate(c.get(),
                                           Ctor(c, slvPOLYNARY_CONSTRUCT_MAT2X3, T_MAT2X3,
                                                {c.Const(T_MAT3X2, Floats({1, 2, 3, 4, 5, 6}))}),
                                           &out),
              0);
    // The source columns are {1, 2}, {3, 4} and {5, 6}. The result has room for two of them, so
    // the third is dropped, and each kept column gets a 0 in the new third row.
    EXPECT_EQ(c.Words(out), Floats({1, 2, 0, 3, 4, 0}));
    // mat2(vec4) takes the vector's components in order
    ASSERT_EQ(sloIR_POLYNARY_EXPR_Evaluate(c.get(),
                                           Ctor(c, slvPOLYNARY_CONSTRUCT_MAT2, T_MAT2,
                                                {c.Const(T_VEC4, Floats({5, 6, 7, 8}))}),
                                           &out),
              0);
    EXPECT_EQ(c.Words(out), Floats({5, 6, 7, 8}));
    // several operands, surplus words ignored
    ASSERT_EQ(sloIR_POLYNARY_EXPR_Evaluate(
                  c.get(),
                  Ctor(c, slvPOLYNARY_CONSTRUCT_MAT2, T_MAT2,
                       {c.Const(T_VEC3, Floats({1, 2, 3})), c.Const(T_VEC2, Floats({4, 5}))}),
                  &out),
              0);
    // The operands supply 3 + 2 = 5 words and a mat2 needs 4, so the last word, 5, goes unused.
    EXPECT_EQ(c.Words(out), Floats({1, 2, 3, 4}));
}

// A constructor with a variable among its operands is valid code that merely cannot be folded. It
// reports success with no constant, unlike a refusal, which reports an error, and the expression
// must stay whole for later use.
TEST(ConstructorFold, NonConstantOperandLeavesTheExpression) {
    CoreCompiler c;
    slsNAME *x = c.Name("x", slvNAME_VARIABLE, c.Type(T_FLOAT));
    sloIR_VARIABLE *var = nullptr;
    ASSERT_EQ(sloIR_VARIABLE_Construct(c.get(), 1, 0, x, &var), 0);
    sloIR_POLYNARY_EXPR *expr =
        Ctor(c, slvPOLYNARY_CONSTRUCT_VEC2, T_VEC2, {c.Const(T_FLOAT, Floats({1}))});
    sloIR_SET_AddMember(c.get(), expr->operands, &var->exprBase.base);
    sloIR_CONSTANT *out = nullptr;
    EXPECT_EQ(sloIR_POLYNARY_EXPR_Evaluate(c.get(), expr, &out), 0);
    EXPECT_EQ(out, nullptr);
    uint32_t count = 0;
    sloIR_SET_GetMemberCount(c.get(), expr->operands, &count);
    // Both operands are still in the set, so the fold did not take out the constant one before it
    // met the variable.
    EXPECT_EQ(count, 2u);
    // A user function call and a subroutine call never fold.
    expr->type = slvPOLYNARY_FUNC_CALL;
    EXPECT_EQ(sloIR_POLYNARY_EXPR_Evaluate(c.get(), expr, &out), 0);
    expr->type = slvPOLYNARY_SUBROUTINE_FUNC_CALL;
    EXPECT_EQ(sloIR_POLYNARY_EXPR_Evaluate(c.get(), expr, &out), 0);
    expr->type = 0;
    // A kind that matches no known operation is an error, unlike the calls above, which are simply
    // left alone.
    EXPECT_EQ(sloIR_POLYNARY_EXPR_Evaluate(c.get(), expr, &out), slvSTATUS_COMPILE_ERROR);
}

// The operands' words are joined in order: int 3 followed by vec2(1, 2) gives three words. The
// nodes are built by hand because Ctor takes a type token and a struct has none to give.
TEST(ConstructorFold, StructAndArrayConstructorsConcatenate) {
    CoreCompiler c;
    slsDATA_TYPE *s = c.Struct("S", {{"a", c.Type(T_INT)}, {"b", c.Type(T_VEC2)}});
    sloIR_POLYNARY_EXPR *expr = nullptr;
    sloIR_POLYNARY_EXPR_Construct(c.get(), 4, 1, slvPOLYNARY_CONSTRUCT_STRUCT, s, nullptr, &expr);
    sloIR_SET_Construct(c.get(), 4, 1, slvSET_EXPRESSION, &expr->operands);
    sloIR_SET_AddMember(c.get(), expr->operands, &c.Const(T_INT, {3})->exprBase.base);
    sloIR_SET_AddMember(c.get(), expr->operands, &c.Const(T_VEC2, Floats({1, 2}))->exprBase.base);
    sloIR_CONSTANT *out = nullptr;
    ASSERT_EQ(sloIR_POLYNARY_EXPR_Evaluate(c.get(), expr, &out), 0);
    EXPECT_EQ(c.Words(out), (std::vector<uint32_t>{3, FW(1), FW(2)}));
    EXPECT_EQ(out->exprBase.base.lineNo, 4u);
    // The result points at the struct's own type, not a copy, so the const qualifier checked next
    // is set on that same object.
    EXPECT_EQ(out->exprBase.dataType, s);
    EXPECT_EQ(s->qualifier, slvSTORAGE_CONST);
}

// The flag describes float vectors whose components compare equal. Two NaN components have
// identical words but do not compare equal, so they give 0; integer vectors and scalars give 0 as
// well.
TEST(ConstantFlags, AllValuesEqualOnlyForFloatVectors) {
    CoreCompiler c;
    EXPECT_EQ(sloIR_CONSTANT_CheckAndSetAllValuesEqual(c.get(), c.Const(T_VEC3, Floats({2, 2, 2}))),
              1);
    EXPECT_EQ(sloIR_CONSTANT_CheckAndSetAllValuesEqual(c.get(), c.Const(T_VEC2, Floats({2, 3}))),
              0);
    EXPECT_EQ(sloIR_CONSTANT_CheckAndSetAllValuesEqual(c.get(), c.Const(T_VEC2, {kNaN, kNaN})), 0);
    EXPECT_EQ(sloIR_CONSTANT_CheckAndSetAllValuesEqual(c.get(), c.Const(T_IVEC2, {1, 1})), 0);
    EXPECT_EQ(sloIR_CONSTANT_CheckAndSetAllValuesEqual(c.get(), c.Const(T_FLOAT, Floats({1}))), 0);
}

// Builds a constant operand of a token and returns its expression head.
sloIR_BASE *Operand(CoreCompiler &c, uint32_t token) {
    return &c.Const(token, {0, 0, 0, 0})->exprBase.base;
}

// Which conversions exist depends on the language: int to uint is accepted under kES300 and kGL430
// but not kGL330, and float to double is accepted under kGL430. Converting uint to int is refused
// in the row that tries it.
TEST(ImplicitConversion, ByLanguageAndTarget) {
    struct Row {
        uint32_t lang;
        // Written to the compiler's extension2 field. With 16 set, kGL330 converts vec2 to dvec2,
        // while with 0 it refuses float to double.
        uint32_t ext2;
        uint32_t operand;
        // Supplies the element type only; the operand keeps its own shape. An ivec3 with target
        // T_UINT becomes a uvec3.
        uint32_t target;
        uint32_t expectedToken; // 0: no conversion
    } rows[] = {
        {kES300, 0, T_IVEC3, T_UINT, T_UVEC3},
        {kES300, 0, T_IVEC2, T_FLOAT, T_VEC2},
        {kES300, 0, T_UINT, T_FLOAT, T_FLOAT},
        {kES300, 0, T_FLOAT, T_DOUBLE, 0},
        {kES300, 0, T_UINT, T_INT, 0},
        {kGL330, 0, T_INT, T_FLOAT, T_FLOAT},
        {kGL330, 0, T_INT, T_UINT, 0},
        {kGL330, 0, T_FLOAT, T_DOUBLE, 0},
        {kGL430, 0, T_FLOAT, T_DOUBLE, T_DOUBLE},
        {kGL430, 0, T_MAT3X2, T_DMAT3X2, T_DMAT3X2},
        {kGL430, 0, T_UVEC4, T_DVEC4, T_DVEC4},
        {kGL430, 0, T_IVEC2, T_UVEC2, T_UVEC2},
        {kGL330, 16, T_VEC2, T_DVEC2, T_DVEC2},
        {kGL430, 0, T_VEC2, T_INT, 0},
    };
    for (const auto &r : rows) {
        CoreCompiler c(r.lang);
        c->extension2 = r.ext2;
        sloIR_BASE *op = Operand(c, r.operand);
        // Returns 0 whether or not a conversion applies, so the outcome has to be read from
        // toBeDataType.
        ASSERT_EQ(slMakeImplicitConversionForOperand(c.get(), op, c.Type(r.target)), 0);
        sloIR_EXPR *e = sloIR_AsExpr(op);
        if (r.expectedToken == 0) {
            // Having no conversion is expressed by both fields pointing at the same type object,
            // so the pointers are compared and not the types' contents.
            EXPECT_EQ(e->toBeDataType, e->dataType) << r.operand << " -> " << r.target;
        } else {
            ASSERT_NE(e->toBeDataType, e->dataType) << r.operand << " -> " << r.target;
            EXPECT_EQ(e->toBeDataType->type, r.expectedToken);
            // Compares the full type as well as its token, so a converted type whose token is
            // right but whose sizes are wrong would fail.
            EXPECT_TRUE(slsDATA_TYPE_IsEqual(e->toBeDataType, c.Type(r.expectedToken)));
        }
    }
}

// An array keeps its type even where its element type could convert. For a pair, the operand that
// can reach the other's type is the one changed, whichever side it is on.
TEST(ImplicitConversion, ArraysNeverConvertAndPairsConvertOneSide) {
    CoreCompiler c(kES300);
    sloIR_CONSTANT *arr = c.Const(c.Array(c.Type(T_INT), 2), {1, 2});
    ASSERT_EQ(slMakeImplicitConversionForOperand(c.get(), &arr->exprBase.base, c.Type(T_FLOAT)), 0);
    EXPECT_EQ(arr->exprBase.toBeDataType, arr->exprBase.dataType);

    sloIR_BASE *l = Operand(c, T_INT);
    sloIR_BASE *r = Operand(c, T_FLOAT);
    // The last argument is 0 to allow either side to convert and 1 to allow the right one alone.
    ASSERT_EQ(slMakeImplicitConversionForOperandPair(c.get(), l, r, 0), 0);
    EXPECT_EQ(sloIR_AsExpr(l)->toBeDataType->elementType, slvTYPE_FLOAT);
    EXPECT_EQ(sloIR_AsExpr(r)->toBeDataType, sloIR_AsExpr(r)->dataType);
    // left float, right int: the left cannot convert, the right does
    ASSERT_EQ(slMakeImplicitConversionForOperandPair(c.get(), r, l, 0), 0);
    EXPECT_EQ(sloIR_AsExpr(r)->toBeDataType, sloIR_AsExpr(r)->dataType);
    EXPECT_EQ(sloIR_AsExpr(l)->toBeDataType->elementType, slvTYPE_FLOAT);
    // right only
    ASSERT_EQ(slMakeImplicitConversionForOperandPair(c.get(), l, r, 1), 0);
    // The left operand was marked for float by the calls above, so this shows that a call resets
    // both operands before it decides. The right one stays float because float does not convert to
    // int.
    EXPECT_EQ(sloIR_AsExpr(l)->toBeDataType, sloIR_AsExpr(l)->dataType);
    EXPECT_EQ(sloIR_AsExpr(r)->toBeDataType, sloIR_AsExpr(r)->dataType);
}

} // namespace

namespace {

// Seeded random folds over every operator and numeric shape, including
// mismatched ones and too-short value arrays: each call either consumes its
// operands and returns one constant, or returns no constant and leaves both
// to the caller. Run under AddressSanitizer this catches any read or write
// past a value array and any double free.
TEST(FoldFuzz, RandomOperandsNeverOverrun) {
    static const uint32_t tokens[] = {T_BOOL,   T_INT,    T_UINT,  T_FLOAT,  T_BVEC2,
                                      T_IVEC3,  T_UVEC4,  T_VEC2,  T_VEC3,   T_VEC4,
                                      T_MAT2,   T_MAT3,   T_MAT4,  T_MAT2X3, T_MAT3X2,
                                      T_MAT4X2, T_MAT2X4, T_DVEC2, T_HVEC3,  T_DMAT3X4};
    // A fixed seed makes every run draw the same cases, so a failure can be repeated.
    std::mt19937 rng(3141592);
    // One compiler serves all iterations, so damage done by an early fold can still surface in a
    // later one.
    CoreCompiler c;
    for (int iteration = 0; iteration < 4000; ++iteration) {
        // Builds a random operand. About one in eight is wrapped in an array of 1 to 3 elements,
        // which also brings in shapes that are not in the token table.
        auto make = [&](uint32_t token) {
            slsDATA_TYPE *t = c.Type(token);
            if (rng() % 8 == 0)
                t = c.Array(t, 1 + rng() % 3);
            uint32_t size = slsDATA_TYPE_GetSize(t);
            // About one operand in six draws its word count from 0 up to the full size, so the
            // folder has to go by the stored count and not by the size its type implies.
            uint32_t count = (rng() % 6 == 0) ? rng() % (size + 1) : size; // sometimes short
            std::vector<uint32_t> words(count);
            // A third of the words are between 0 and 3. Fully random words would hardly ever give
            // a zero divisor or a subscript that is in range.
            for (auto &w : words)
                w = (rng() % 3 == 0) ? rng() % 4 : static_cast<uint32_t>(rng());
            return c.Const(t, words);
        };
        sloIR_CONSTANT *l = make(tokens[rng() % (sizeof tokens / sizeof tokens[0])]);
        sloIR_CONSTANT *r = make(tokens[rng() % (sizeof tokens / sizeof tokens[0])]);
        // Chosen without regard to the operands, so most pairings test the refusal path as well as
        // the folds.
        uint32_t op = rng() % 32;
        sloIR_CONSTANT *out = nullptr;
        int32_t status = sloIR_BINARY_EXPR_Evaluate(c.get(), op, l, r, &out);
        // Ownership depends on the outcome. With a constant returned, the operands belong to the
        // folder and just the result is destroyed; otherwise both operands are still the caller's.
        // Mixing up the two would free a node twice or leak it.
        if (status >= 0 && out != nullptr) {
            sloIR_OBJECT_Destroy(c.get(), &out->exprBase.base);
        } else {
            EXPECT_EQ(out, nullptr);
            sloIR_OBJECT_Destroy(c.get(), &l->exprBase.base);
            sloIR_OBJECT_Destroy(c.get(), &r->exprBase.base);
        }
    }
}

} // namespace

namespace {

// Seeded random constructor folds: every vector and matrix constructor with
// one to three constant operands of random shapes and value counts.
TEST(FoldFuzz, RandomConstructorsNeverOverrun) {
    // Result token of each constructor kind 1 to 51, in kind order.
    static const uint32_t results[] = {
        T_FLOAT, T_DOUBLE,  T_INT,     T_UINT,  T_BOOL,    T_HALF,    T_VEC2,  T_VEC3,    T_VEC4,
        T_BVEC2, T_BVEC3,   T_BVEC4,   T_IVEC2, T_IVEC3,   T_IVEC4,   T_UVEC2, T_UVEC3,   T_UVEC4,
        T_DVEC2, T_DVEC3,   T_DVEC4,   T_HVEC2, T_HVEC3,   T_HVEC4,   T_MAT2,  T_MAT2X3,  T_MAT2X4,
        T_MAT3,  T_MAT3X2,  T_MAT3X4,  T_MAT4,  T_MAT4X2,  T_MAT4X3,  T_HMAT2, T_HMAT2X3, T_HMAT2X4,
        T_HMAT3, T_HMAT3X2, T_HMAT3X4, T_HMAT4, T_HMAT4X2, T_HMAT4X3, T_DMAT2, T_DMAT2X3, T_DMAT2X4,
        T_DMAT3, T_DMAT3X2, T_DMAT3X4, T_DMAT4, T_DMAT4X2, T_DMAT4X3};
    static const uint32_t operands[] = {T_FLOAT, T_INT,   T_BOOL, T_UINT,   T_VEC2,
                                        T_VEC4,  T_IVEC3, T_MAT2, T_MAT3X4, T_MAT4};
    std::mt19937 rng(2718281);
    CoreCompiler c;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        // Kinds start at 1, as 0 is not a constructor.
        uint32_t kind = 1 + rng() % 51;
        std::vector<sloIR_CONSTANT *> ops;
        int n = 1 + rng() % 3;
        for (int i = 0; i < n; ++i) {
            slsDATA_TYPE *t = c.Type(operands[rng() % (sizeof operands / sizeof operands[0])]);
            uint32_t size = slsDATA_TYPE_GetSize(t);
            // One operand in five may be short or even empty, so the words available can fall
            // below what its type promises.
            uint32_t count = (rng() % 5 == 0) ? rng() % (size + 1) : size;
            std::vector<uint32_t> words(count);
            for (auto &w : words)
                w = static_cast<uint32_t>(rng());
            ops.push_back(c.Const(t, words));
        }
        // Operand count and shapes are not matched to the constructor, so too few words, surplus
        // words and odd matrix sources all occur.
        sloIR_POLYNARY_EXPR *expr = Ctor(c, kind, results[kind - 1], ops);
        sloIR_CONSTANT *out = nullptr;
        int32_t status = sloIR_POLYNARY_EXPR_Evaluate(c.get(), expr, &out);
        if (status >= 0 && out != nullptr) {
            // Whatever the operands held, a returned constant must have exactly as many words as
            // its type needs, since later folds index it by type.
            EXPECT_EQ(out->valueCount, slsDATA_TYPE_GetSize(out->exprBase.dataType)) << kind;
            sloIR_OBJECT_Destroy(c.get(), &out->exprBase.base);
        } else {
            // Without a result the expression is still the caller's. Destroying it is enough,
            // because the operands were added to its set and must not be destroyed separately.
            sloIR_OBJECT_Destroy(c.get(), &expr->exprBase.base);
        }
    }
}

} // namespace
