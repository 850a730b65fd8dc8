// A corpus of expression shaders compiled through the library and run in the
// libTSC stand-in's reference interpreter; every output is compared with a
// reference computed here from the same inputs, in the same float
// operations. glslangValidator judges that each shader is valid ESSL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <functional>
#include <random>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "compute_spirv.h"
#include "emitter_fixture.h"
#include "glslang_tool.h"
#include "lavapipe_runner.h"
#include "shader_symbols.h"
#include "float_ulps.h"
#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_option.h"
#include "tsc_testctl.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace expressions_test {

namespace {

using codegen_test::F;
using codegen_test::OutputIndex;
using codegen_test::SymbolIndex;
using codegen_test::W;

// Inputs of one run: the attributes and the uniforms the header declares.
// Matrices are column-major: m[column][row].
struct Inputs {
    // The case bodies read these values under the same names, so a field, its declaration in
    // kHeader and its loading in RunOurs and ComputeSource have to change together.
    float a[4], b[4];
    float m[4][4], m2[4][4];
    float n[3][3];
    float q[2][3]; // mat2x3: two columns of three
    float s;
    // Must stay nonzero: bodies such as integer-arithmetic divide by it and take remainders
    // without a check.
    int32_t k;
    int32_t iv[4];
};

// What a shader writes: o (vec4) and io (ivec4, when checked).
struct Outputs {
    // The zeros match the o = a - a and io = iv - iv that both shader wrappers run before the
    // body. A reference therefore writes just the components its body touches and leaves the rest
    // alone.
    float o[4] = {0, 0, 0, 0};
    int32_t io[4] = {0, 0, 0, 0};
};

using Reference = std::function<void(const Inputs &, Outputs &)>;

// RunOurs finds these symbols by name, so a renamed uniform would be skipped there and read as
// unset. The integer output needs flat because ESSL 3.00 demands it for integer vertex outputs.
const char *kHeader = "#version 300 es\n"
                      "in vec4 a;\nin vec4 b;\n"
                      "uniform mat4 m;\nuniform mat4 m2;\nuniform mat3 n;\nuniform mat2x3 q;\n"
                      "uniform float s;\nuniform int k;\nuniform ivec4 iv;\n"
                      "out vec4 o;\nflat out ivec4 io;\n";
// Gives both outputs a defined value before the body runs, since bodies may write a single
// component or use += on them. With finite inputs a - a is exactly zero.
const char *kMainStart = "void main() {\n    o = a - a;\n    io = iv - iv;\n";

// One corpus entry. The strings are borrowed pointers: literals in the two tables, but the text of
// a local std::string in ExpectGeneratedShadersAgree, which has to outlive the Case.
struct Case {
    const char *name;
    const char *body;
    // When false, RunOurs doesn't fetch io and the tests don't compare it, so a body that writes
    // io must set this to have the integers checked.
    bool checkInts;
    // Computes the expected outputs on the CPU. It may be null for a case that is judged by
    // lavapipe alone, because ExpectLavapipeAgrees doesn't call it.
    Reference reference;
    const char *functions = ""; // defined before the function that runs the body
};

// The case as a vertex shader.
std::string VertexSource(const struct Case &k);

// The extra functions go between the declarations and main, so they may use the uniforms. The body
// must close its own blocks, as one brace is appended here to end main.
std::string VertexSource(const Case &k) {
    return std::string(kHeader) + k.functions + kMainStart + k.body + "}\n";
}

// GoogleTest finds this by argument-dependent lookup when it prints a test parameter. Without it a
// failing test would show the raw bytes of the Case.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Matrix x vector summed column after column: ((c0 v0 + c1 v1) + c2 v2) + c3 v3.
template <int C, int R, typename M> void mulMatVec(const M &mat, const float *v, float *out) {
    // C and R may be smaller than the array: mulMatVec<2, 3>(in.n, ...) uses the first two columns
    // of the mat3. The vector and out must not overlap, since out[0] is written before v[0] is
    // read again for row 1.
    for (int r = 0; r < R; ++r) {
        // The sum starts from the first product and adds columns left to right. The results are
        // compared for exact equality, so another grouping could round differently and fail a
        // correct shader.
        float sum = mat[0][r] * v[0];
        for (int c = 1; c < C; ++c)
            sum = sum + mat[c][r] * v[c];
        out[r] = sum;
    }
}

// Adds the products in the order x, y, z. Starting from 0.0 can change at most the sign of a zero,
// which the equality test of the results doesn't see.
float dot3(const float *x, const float *y) {
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i)
        sum += x[i] * y[i];
    return sum;
}

void copy4(float *to, const float *from) {
    for (int i = 0; i < 4; ++i)
        to[i] = from[i];
}

// Each reference repeats its body's operations in the same order and grouping, because the
// interpreter's result is compared with == and not with a tolerance. Rewriting an expression to a
// mathematically equal one is safe only where no rounding is involved.
const Case kCases[] = {
    {"add-scale", "    o = a + b * 2.0;\n", false,
     [](const Inputs &in, Outputs &out) {
         for (int i = 0; i < 4; ++i)
             out.o[i] = in.a[i] + in.b[i] * 2.0f;
     }},
    {"mat4-times-vec4", "    o = m * a;\n", false,
     [](const Inputs &in, Outputs &out) { mulMatVec<4, 4>(in.m, in.a, out.o); }},
    {"vec3-times-mat3", "    o.xyz = a.xyz * n;\n", false,
     [](const Inputs &in, Outputs &out) {
         // A vector on the left of a matrix is a row vector, so component i is the dot product
         // with column i, not with row i.
         for (int i = 0; i < 3; ++i)
             out.o[i] = dot3(in.a, in.n[i]);
     }},
    {"mat3-times-vec3", "    o.zyx = n * b.xyz;\n", false,
     [](const Inputs &in, Outputs &out) {
         float r[3];
         mulMatVec<3, 3>(in.n, in.b, r);
         // Writing through o.zyx puts the first result in z and the third in x, so the product is
         // formed in a temporary and then stored in reverse.
         out.o[2] = r[0];
         out.o[1] = r[1];
         out.o[0] = r[2];
     }},
    {"mat2x3-times-vec2", "    o.xyz = q * a.xy;\n", false,
     [](const Inputs &in, Outputs &out) { mulMatVec<2, 3>(in.q, in.a, out.o); }},
    {"mat4-times-mat4-local", "    mat4 t = m * m2;\n    o = t * b;\n", false,
     [](const Inputs &in, Outputs &out) {
         // Column c of a matrix product is the left matrix times column c of the right one, which
         // lets the vector helper build the product column by column.
         float t[4][4];
         for (int c = 0; c < 4; ++c)
             mulMatVec<4, 4>(in.m, in.m2[c], t[c]);
         mulMatVec<4, 4>(t, in.b, out.o);
     }},
    {"matrix-scalar-and-sum", "    mat4 t = m * 2.0 + m2;\n    o = t * a;\n", false,
     [](const Inputs &in, Outputs &out) {
         float t[4][4];
         for (int c = 0; c < 4; ++c)
             for (int r = 0; r < 4; ++r)
                 t[c][r] = in.m[c][r] * 2.0f + in.m2[c][r];
         mulMatVec<4, 4>(t, in.a, out.o);
     }},
    {"negated-matrix", "    o = (-m) * a;\n", false,
     [](const Inputs &in, Outputs &out) {
         float t[4][4];
         for (int c = 0; c < 4; ++c)
             for (int r = 0; r < 4; ++r)
                 t[c][r] = -in.m[c][r];
         mulMatVec<4, 4>(t, in.a, out.o);
     }},
    {"if-else-scalar", "    if (a.x > b.x) o = a; else o = b;\n", false,
     [](const Inputs &in, Outputs &out) { copy4(out.o, in.a[0] > in.b[0] ? in.a : in.b); }},
    {"if-vector-not-equal", "    if (a.xy != b.xy) o = a; else o = -b;\n", false,
     [](const Inputs &in, Outputs &out) {
         // Vector != is one bool that is true when at least one component differs. Variant 2 has
         // equal x (0.75) but different y (0.5 and -6.0), so it must still select a; variant 1 has
         // equal vectors and selects -b.
         if (in.a[0] != in.b[0] || in.a[1] != in.b[1])
             copy4(out.o, in.a);
         else
             for (int i = 0; i < 4; ++i)
                 out.o[i] = -in.b[i];
     }},
    {"if-not-vector-not-equal", "    if (!(a.xyz != b.xyz)) o = a; else o = b;\n", false,
     [](const Inputs &in, Outputs &out) {
         const bool differ = in.a[0] != in.b[0] || in.a[1] != in.b[1] || in.a[2] != in.b[2];
         copy4(out.o, differ ? in.b : in.a);
     }},
    {"if-vector-equal", "    if (a.zw == b.zw) o = b; else o = a;\n", false,
     [](const Inputs &in, Outputs &out) {
         // Vector == needs every component to match. In variant 2 the w values are both -0.125 but
         // z is -3.0 against 2.0, so the comparison is false and o becomes a.
         copy4(out.o, in.a[2] == in.b[2] && in.a[3] == in.b[3] ? in.b : in.a);
     }},
    {"if-not-less", "    if (!(a.y < b.y)) o.x = 1.0; else o.x = 2.0;\n", false,
     [](const Inputs &in, Outputs &out) { out.o[0] = !(in.a[1] < in.b[1]) ? 1.0f : 2.0f; }},
    {"and-short-circuit",
     "    float t = 0.0;\n    if (a.x > 0.0 && (t += 1.0) > 0.5) o = a; else o = b;\n"
     "    o.w = t;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // o.w exposes whether the right operand ran. With a.x = 1.5 the increment happens and w
         // is 1.0; with a.x = -1.0 it must be skipped, leaving w at 0.0 beside the other
         // components of b.
         float t = 0.0f;
         const bool c = in.a[0] > 0.0f && (t += 1.0f) > 0.5f;
         copy4(out.o, c ? in.a : in.b);
         out.o[3] = t;
     }},
    {"or-short-circuit",
     "    float t = 0.0;\n    if (a.x > 0.0 || (t -= 1.0) > 0.5) o = a; else o = b;\n"
     "    o.w = t;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // The right side runs when a.x is not positive. Variant 1 then gives t = -1.0, which
         // fails > 0.5, so o is b with w = -1.0; for positive a.x, w stays 0.0.
         float t = 0.0f;
         const bool c = in.a[0] > 0.0f || (t -= 1.0f) > 0.5f;
         copy4(out.o, c ? in.a : in.b);
         out.o[3] = t;
     }},
    {"bool-values-and-or-xor",
     "    bool p = a.x > 0.0 && b.y < 1.0;\n    bool r = a.y > 0.0 || b.x > a.x;\n"
     "    bool x = (a.z > 0.0) ^^ (b.z > 0.0);\n"
     "    if (p) o.x = 1.0;\n    if (r) o.y = 1.0;\n    if (x) o.z = 1.0;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         out.o[0] = in.a[0] > 0.0f && in.b[1] < 1.0f ? 1.0f : 0.0f;
         out.o[1] = in.a[1] > 0.0f || in.b[0] > in.a[0] ? 1.0f : 0.0f;
         // The logical operator ^^ on two bools is the same as !=, which is how the reference
         // writes it.
         out.o[2] = (in.a[2] > 0.0f) != (in.b[2] > 0.0f) ? 1.0f : 0.0f;
     }},
    {"and-value-short-circuit",
     "    float t = 0.0;\n    bool p = a.x > s && (t += 2.0) > 1.0;\n"
     "    o.x = t;\n    if (p) o.y = 1.0;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // Here the short-circuited expression is stored in a variable instead of steering an if.
         // Variant 0 compares 1.5 with -0.5, so t becomes 2.0 and p is true; in variants 1 and 2
         // a.x is below s and both outputs stay 0.0.
         float t = 0.0f;
         const bool p = in.a[0] > in.s && (t += 2.0f) > 1.0f;
         out.o[0] = t;
         out.o[1] = p ? 1.0f : 0.0f;
     }},
    {"logical-not-value", "    bool p = !(a.x >= s);\n    if (p) o = b;\n", false,
     [](const Inputs &in, Outputs &out) {
         // There is no else: when the condition fails, o must keep the zeros it was given before
         // the body.
         if (!(in.a[0] >= in.s))
             copy4(out.o, in.b);
     }},
    {"conditional-operator", "    o = a.x < b.x ? a : b * s;\n", false,
     [](const Inputs &in, Outputs &out) {
         for (int i = 0; i < 4; ++i)
             out.o[i] = in.a[0] < in.b[0] ? in.a[i] : in.b[i] * in.s;
     }},
    {"conditional-operator-side-effects",
     "    float t = 1.0;\n    o.x = a.x > 0.0 ? (t += 2.0) : (t -= 5.0);\n    o.y = t;\n", false,
     [](const Inputs &in, Outputs &out) {
         // Just the chosen operand may change t. For a.x = 1.5 both outputs are 3.0, for a.x =
         // -1.0 both are -4.0; evaluating both sides would leave a different t in o.y.
         float t = 1.0f;
         out.o[0] = in.a[0] > 0.0f ? (t += 2.0f) : (t -= 5.0f);
         out.o[1] = t;
     }},
    {"increments",
     "    float t = a.x;\n    float u = t++;\n    o.x = u;\n    o.y = t;\n"
     "    o.z = ++t;\n    o.w = t--;\n    o.w += t;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // Postfix operators yield the old value and prefix ones the new. From a.x = 1.5 the
         // outputs are 1.5, 2.5, 3.5, and then 3.5 from t-- plus the lowered t of 2.5, which gives
         // 6.0.
         float t = in.a[0];
         float u = t++;
         out.o[0] = u;
         out.o[1] = t;
         out.o[2] = ++t;
         out.o[3] = t--;
         out.o[3] += t;
     }},
    {"vector-increment", "    vec4 t = b;\n    t++;\n    --t;\n    --t;\n    o = t;\n", false,
     [](const Inputs &in, Outputs &out) {
         // The three steps are kept apart and not folded into b - 1.0, since 1.0 / 3.0 among the
         // inputs is rounded at each step.
         for (int i = 0; i < 4; ++i)
             out.o[i] = in.b[i] + 1.0f - 1.0f - 1.0f;
     }},
    {"compound-assignments",
     "    o = a;\n    o *= 2.0;\n    o += b;\n    o -= a.wzyx;\n    o /= 4.0;\n", false,
     [](const Inputs &in, Outputs &out) {
         // Multiplying by 0.25 stands for the division by 4.0: both are exact scalings by a power
         // of two for these values, so the results are equal. Index 3 - i is the swizzle wzyx.
         for (int i = 0; i < 4; ++i)
             out.o[i] = ((in.a[i] * 2.0f + in.b[i]) - in.a[3 - i]) * 0.25f;
     }},
    {"swizzled-writes", "    o.zx = b.xy;\n    o.yw = a.zz;\n    o.w = -o.w;\n", false,
     [](const Inputs &in, Outputs &out) {
         // The first write mask is out of order: b.x lands in z and b.y in x. Both y and w then
         // receive a.z, and the last statement negates w in place.
         out.o[2] = in.b[0];
         out.o[0] = in.b[1];
         out.o[1] = in.a[2];
         out.o[3] = -in.a[2];
     }},
    {"return-in-main",
     "    o = a;\n    if (a.x > b.x) {\n        o = b;\n        return;\n    }\n"
     "    o = -a;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // The return has to leave main at once, otherwise the final assignment of -a would
         // overwrite b.
         if (in.a[0] > in.b[0]) {
             copy4(out.o, in.b);
             return;
         }
         for (int i = 0; i < 4; ++i)
             out.o[i] = -in.a[i];
     }},
    {"nested-selection",
     "    if (a.x > 0.0) {\n        if (a.y > 0.0) o.x = 1.0; else o.x = 2.0;\n    }"
     " else if (b.x > 0.0) o.x = 3.0;\n    else o.x = 4.0;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // The second else belongs to the outer if. Variant 0 gives 2.0 (a.x positive, a.y
         // negative), variant 1 gives 4.0 (a.x and b.x negative) and variant 2 gives 1.0.
         out.o[0] = in.a[0] > 0.0f ? (in.a[1] > 0.0f ? 1.0f : 2.0f) : in.b[0] > 0.0f ? 3.0f : 4.0f;
     }},
    {"matrix-equality", "    if (m == m2) o.x = 1.0;\n    if (m != m2) o.y = 1.0;\n", false,
     [](const Inputs &in, Outputs &out) {
         // Matrix equality covers all sixteen elements. MakeInputs copies m into m2 for variant 1,
         // which is what makes the equal branch run.
         bool equal = true;
         for (int c = 0; c < 4; ++c)
             for (int r = 0; r < 4; ++r)
                 equal = equal && in.m[c][r] == in.m2[c][r];
         out.o[0] = equal ? 1.0f : 0.0f;
         out.o[1] = equal ? 0.0f : 1.0f;
     }},
    {"integer-arithmetic",
     "    io = iv / k;\n    io.y = iv.y % k;\n    io.z = (iv.z << 2) | k;\n"
     "    io.w = ~iv.w & (iv.x ^ k);\n",
     true,
     [](const Inputs &in, Outputs &out) {
         // The quotient is written to all four components, but y, z and w are replaced below, so
         // only io.x shows it. For 17 / 3 that is 5, as both languages drop the fraction.
         for (int i = 0; i < 4; ++i)
             out.io[i] = in.iv[i] / in.k;
         out.io[1] = in.iv[1] % in.k;
         // The shift is done on the unsigned value because iv.z is negative in variant 1, and a
         // left shift of a negative int is undefined before C++20. In variant 0, 5 << 2 is 20, and
         // 20 | 3 is 23.
         out.io[2] = (int32_t)((uint32_t)in.iv[2] << 2) | in.k;
         out.io[3] = ~in.iv[3] & (in.iv[0] ^ in.k);
     }},
    {"integer-compare-and-negate", "    if (iv.x < k) io = -iv; else io = iv - k;\n", true,
     [](const Inputs &in, Outputs &out) {
         for (int i = 0; i < 4; ++i)
             out.io[i] = in.iv[0] < in.k ? -in.iv[i] : in.iv[i] - in.k;
     }},
    {"local-struct",
     "    struct L { float f; vec2 v; };\n    L t;\n    t.f = a.x * 2.0;\n    t.v = b.yx;\n"
     "    L r = t;\n    o.w = t == r ? 1.0 : 0.0;\n    r.f += s;\n"
     "    o.x = r.f;\n    o.yz = r.v;\n    if (t != r) o.w += 2.0;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // r is a copy, so adding s to r.f must leave t as it was. The two structs compare equal
         // before the addition and unequal after it when s is nonzero, making o.w 1.0 + 2.0 = 3.0.
         out.o[0] = in.a[0] * 2.0f + in.s;
         out.o[1] = in.b[1];
         out.o[2] = in.b[0];
         out.o[3] = 1.0f + (in.s != 0.0f ? 2.0f : 0.0f);
     }},
    {"constant-arrays",
     "    const float k[3] = float[3](1.0, 2.0, 4.0);\n"
     "    const float k2[3] = float[3](1.0, 2.0, 5.0);\n    float w[3] = k;\n"
     "    o.x = w == k ? a.x : b.x;\n    o.y = w != k2 ? a.y : b.y;\n    w = k2;\n"
     "    o.z = w == k ? a.z : b.z;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // The two constant arrays differ in their last element only, so a comparison that stops
         // early would give wrong answers. w equals k for the first two tests and k2 for the
         // third, which is why o.z comes from b.
         out.o[0] = in.a[0];
         out.o[1] = in.a[1];
         out.o[2] = in.b[2];
     }},
    {"function-inout-and-return",
     "    vec4 t = b;\n    float r = mix3(a, t, s);\n    o = t;\n    o.w = r;\n", false,
     [](const Inputs &in, Outputs &out) {
         float t[4];
         for (int i = 0; i < 4; ++i)
             t[i] = in.b[i] + in.a[i] * in.s;
         // The inout argument is copied back to t when the function returns, so o shows the
         // accumulated vector.
         copy4(out.o, t);
         // The return value reads acc.y after the accumulation, hence t[1] and not b.y. In variant
         // 0, t[1] is 0.5 + 1.0 = 1.5 and the result is (-0.75 - 1.5) + 1.0 = -1.25.
         out.o[3] = (in.a[0] * in.s - t[1]) + in.a[1] * in.s;
     },
     "float mix3(vec4 x, inout vec4 acc, float w) {\n    acc += x * w;\n"
     "    return x.x * w - acc.y + x.y * w;\n}\n"},
    {"function-out-int-and-early-return",
     "    ivec4 q;\n    divide(iv, k, q);\n    io = q;\n    io.w = sign3(iv.z - 3);\n", true,
     [](const Inputs &in, Outputs &out) {
         // The zero test mirrors the early return in divide, which leaves the out parameter at the
         // zeros assigned first. It also keeps the C++ division defined.
         for (int i = 0; i < 4; ++i)
             out.io[i] = in.k == 0 ? 0 : in.iv[i] / in.k;
         // The three input variants give iv.z - 3 the values 2, -6 and 0, so each return statement
         // of sign3 is taken once.
         const int32_t z = in.iv[2] - 3;
         out.io[3] = z < 0 ? -1 : (z == 0 ? 0 : 1);
     },
     "void divide(ivec4 x, int d, out ivec4 q) {\n    q = x - x;\n    if (d == 0) return;\n"
     "    q = x / d;\n}\n"
     "int sign3(int x) {\n    if (x < 0) return -1;\n    if (x == 0) return 0;\n"
     "    return 1;\n}\n"},
    {"vector-from-slices-and-scalars",
     "    o = vec4(a.zx, 1, b.y);\n    o.w += float(vec3(b.w, a.y, 2));\n    io = ivec4(b);\n",
     true,
     [](const Inputs &in, Outputs &out) {
         // The arguments fill the vector from left to right, with a.zx supplying two components
         // and the integer literal converted to 1.0. A scalar made from a vector takes its first
         // component, so b.w is what gets added to w.
         out.o[0] = in.a[2];
         out.o[1] = in.a[0];
         out.o[2] = 1.0f;
         out.o[3] = in.b[1] + in.b[3];
         // Conversion to int drops the fraction, as the C++ cast does: -0.125 and 1.0 / 3.0 both
         // become 0.
         for (int i = 0; i < 4; ++i)
             out.io[i] = (int32_t)in.b[i];
     }},
    {"vector-splat",
     "    o = vec4(a.y) + vec4(2.5);\n    io = ivec4(s * 5.0);\n    io.w = ivec2(k).y;\n", true,
     [](const Inputs &in, Outputs &out) {
         // One scalar fills all components. The conversion truncates toward zero, so s = -0.5
         // gives -2.5 and then -2, where rounding down would give -3.
         for (int i = 0; i < 4; ++i) {
             out.o[i] = in.a[1] + 2.5f;
             out.io[i] = (int32_t)(in.s * 5.0f);
         }
         out.io[3] = in.k;
     }},
    {"vector-from-matrices", "    o = vec4(mat2(m));\n    o.zw = vec2(n) + vec3(s, q).yz;\n", false,
     [](const Inputs &in, Outputs &out) {
         // A matrix used as a constructor argument is read column after column. In vec3(s, q) the
         // scalar takes x, so yz holds the first two elements of q's first column.
         out.o[0] = in.m[0][0];
         out.o[1] = in.m[0][1];
         out.o[2] = in.n[0][0] + in.q[0][0];
         out.o[3] = in.n[0][1] + in.q[0][1];
     }},
    {"bool-and-int-conversions",
     "    bvec4 t = bvec4(a);\n    o = vec4(t) + vec4(bvec2(iv.xy), bool(k), bool(s));\n"
     "    io = ivec4(t) + ivec4(uint(k) >> 28u, int(a.x > b.x), int(uint(iv.w)), int(b.z));\n",
     true,
     [](const Inputs &in, Outputs &out) {
         // A number becomes true when it is nonzero, whatever its sign, and true becomes 1.0.
         const float bools[4] = {in.iv[0] != 0 ? 1.0f : 0.0f, in.iv[1] != 0 ? 1.0f : 0.0f,
                                 in.k != 0 ? 1.0f : 0.0f, in.s != 0.0f ? 1.0f : 0.0f};
         // The shift acts on the unsigned value, so zeros come in from the left: k = -4 gives 15
         // and k = 3 gives 0. An arithmetic shift would give -1 for the negative one.
         const int32_t ints[4] = {(int32_t)((uint32_t)in.k >> 28), in.a[0] > in.b[0] ? 1 : 0,
                                  in.iv[3], (int32_t)in.b[2]};
         for (int i = 0; i < 4; ++i) {
             const bool t = in.a[i] != 0.0f;
             out.o[i] = (t ? 1.0f : 0.0f) + bools[i];
             out.io[i] = (t ? 1 : 0) + ints[i];
         }
     }},
    {"matrix-from-columns",
     "    mat3 t = mat3(a.xyz, b.xyz, a.wzy);\n    o.xyz = t * b.zxy;\n"
     "    mat2x3 u = mat2x3(a, b.xy);\n    o.w = (u * b.wz).z;\n"
     "    o.xy += mat2(b) * a.zw;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // The initialisers are columns, matching the m[column][row] indexing that mulMatVec
         // expects; the third one is the swizzle a.wzy.
         const float t[3][3] = {
             {in.a[0], in.a[1], in.a[2]}, {in.b[0], in.b[1], in.b[2]}, {in.a[3], in.a[2], in.a[1]}};
         const float v[3] = {in.b[2], in.b[0], in.b[1]};
         mulMatVec<3, 3>(t, v, out.o);
         // Components run on across column borders: a fills the first column and the top of the
         // second, and b.xy completes it.
         const float u[2][3] = {{in.a[0], in.a[1], in.a[2]}, {in.a[3], in.b[0], in.b[1]}};
         const float w[2] = {in.b[3], in.b[2]};
         float r[3];
         mulMatVec<2, 3>(u, w, r);
         out.o[3] = r[2];
         const float m2[2][2] = {{in.b[0], in.b[1]}, {in.b[2], in.b[3]}};
         float p[2];
         // Passing in.a + 2 makes the helper read a.zw as a two-component vector.
         mulMatVec<2, 2>(m2, in.a + 2, p);
         out.o[0] = out.o[0] + p[0];
         out.o[1] = out.o[1] + p[1];
     }},
    {"matrix-diagonal",
     "    o = mat4(s) * a;\n    o.xyz += mat3(k) * b.xyz;\n    o.xy += mat3x2(a.w) * b.xyz;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // A matrix built from one scalar has it on the diagonal and zeros elsewhere. The zero
         // products stay in the sum here because the shader's matrix product has them too.
         float d[4][4] = {};
         for (int i = 0; i < 4; ++i)
             d[i][i] = in.s;
         mulMatVec<4, 4>(d, in.a, out.o);
         float e[3][3] = {};
         for (int i = 0; i < 3; ++i)
             e[i][i] = (float)in.k;
         float r[3];
         mulMatVec<3, 3>(e, in.b, r);
         for (int i = 0; i < 3; ++i)
             out.o[i] = out.o[i] + r[i];
         float f[3][2] = {};
         // mat3x2 has three columns of two rows, so its diagonal has two elements and the third
         // column is zero; b.z adds nothing to the result.
         f[0][0] = f[1][1] = in.a[3];
         float t[2];
         mulMatVec<3, 2>(f, in.b, t);
         out.o[0] = out.o[0] + t[0];
         out.o[1] = out.o[1] + t[1];
     }},
    {"matrix-from-matrix",
     "    mat2 t = mat2(n);\n    mat3 u = mat3(t);\n    o.xyz = u * b.xyz;\n"
     "    o.w = (mat4(n) * a).w + (mat3(q) * a.xyz).z;\n    o.xy += mat2(q) * b.zw;\n"
     "    o.xyz += mat2x3(n) * a.xy + (mat4x3(q) * a).zyx;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // mat3(mat2(n)): n's top-left 2x2, 1.0 at (2,2), 0.0 elsewhere
         float u[3][3] = {};
         for (int c = 0; c < 2; ++c)
             for (int r = 0; r < 2; ++r)
                 u[c][r] = in.n[c][r];
         u[2][2] = 1.0f;
         mulMatVec<3, 3>(u, in.b, out.o);
         float n4[4][4] = {};
         // Enlarging a matrix fills the new places from the identity: mat4(n) gets 1.0 at (3,3)
         // and zeros in the rest of the added row and column.
         for (int c = 0; c < 4; ++c)
             for (int r = 0; r < 4; ++r)
                 n4[c][r] = c < 3 && r < 3 ? in.n[c][r] : (c == r ? 1.0f : 0.0f);
         float w4[4], w3[3];
         mulMatVec<4, 4>(n4, in.a, w4);
         float q3[3][3] = {};
         for (int c = 0; c < 3; ++c)
             for (int r = 0; r < 3; ++r)
                 q3[c][r] = c < 2 ? in.q[c][r] : (c == r ? 1.0f : 0.0f);
         mulMatVec<3, 3>(q3, in.a, w3);
         out.o[3] = w4[3] + w3[2];
         // Shrinking keeps the top-left part, so mat2(q) drops the third row of both columns.
         const float q2[2][2] = {{in.q[0][0], in.q[0][1]}, {in.q[1][0], in.q[1][1]}};
         float x[2];
         mulMatVec<2, 2>(q2, in.b + 2, x);
         out.o[0] = out.o[0] + x[0];
         out.o[1] = out.o[1] + x[1];
         float y[3], z[3];
         // The template arguments read two of n's three columns, which is the same as reshaping it
         // to mat2x3.
         mulMatVec<2, 3>(in.n, in.a, y);
         float q43[4][3] = {};
         // The identity fill for mat4x3 makes column 2 equal to (0, 0, 1). Column 3 has no
         // diagonal element among its three rows and is zero.
         for (int c = 0; c < 4; ++c)
             for (int r = 0; r < 3; ++r)
                 q43[c][r] = c < 2 ? in.q[c][r] : (c == r ? 1.0f : 0.0f);
         mulMatVec<4, 3>(q43, in.a, z);
         // The right side of += is summed before it is added to o, so the inner parentheses must
         // stay. Index 2 - i is the swizzle zyx.
         for (int i = 0; i < 3; ++i)
             out.o[i] = out.o[i] + (y[i] + z[2 - i]);
     }},
    {"struct-constructor-swaps-fields",
     "    struct P { vec2 u; float w; };\n    P t = P(a.xy, s);\n    t = P(t.u.yx, t.u.x);\n"
     "    P r = P(vec2(t.w), t.u.y);\n    r = P(r.u + t.u, r.w);\n    o.xy = r.u;\n    o.z = r.w;\n"
     "    o.w = t == P(a.yx, a.x) ? 1.0 : 0.0;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // The constructor must read all of its arguments before t is overwritten. After the
         // second statement t.u is (a.y, a.x) and t.w is the old a.x; storing u first and then
         // reading t.u.x would give a.y. From there r.u becomes (a.x + a.y, a.x + a.x).
         out.o[0] = in.a[0] + in.a[1];
         out.o[1] = in.a[0] + in.a[0];
         out.o[2] = in.a[0];
         out.o[3] = 1.0f;
     }},
    {"array-constructors",
     "    float w[3] = float[3](a.x, s, 2.0);\n    vec2 p[2] = vec2[](b.xy, vec2(k));\n"
     "    o.x = w == float[3](a.x, s, 2.0) ? 1.0 : 0.0;\n"
     "    o.y = w == float[3](a.x, s, 3.0) ? 1.0 : 0.0;\n"
     "    o.z = p == vec2[2](b.xy, vec2(float(k))) ? 1.0 : 0.0;\n"
     "    o.w = p != vec2[2](b.yx, vec2(k)) ? 1.0 : 0.0;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         out.o[0] = 1.0f;
         // The compared array differs in its last element alone, 3.0 against 2.0, so equality has
         // to look at the whole array.
         out.o[1] = 0.0f;
         out.o[2] = 1.0f;
         // The arrays differ when b.x and b.y do, because the swizzle swaps them; the second
         // element is the same on both sides.
         out.o[3] = in.b[0] != in.b[1] ? 1.0f : 0.0f;
     }},
    {"integer-compound-assignments",
     "    ivec4 t = iv;\n    t <<= 2;\n    t >>= ivec4(1, 2, 0, 3);\n    t &= ivec4(k) | 0x70;\n"
     "    t |= 5;\n    t ^= iv.wzyx;\n    io = t;\n    ivec4 u = iv & 0xFF;\n"
     "    io.x += (u <<= 1).x + u.x;\n    u %= 7;\n    io.y += u.y * 100 + (u ^= 3).z;\n"
     "    io.z -= (u >>= 1).w;\n    io.w = (u *= 3, u += k, u -= 1, u /= 2).w;\n",
     true,
     [](const Inputs &in, Outputs &out) {
         const int32_t shifts[4] = {1, 2, 0, 3};
         int32_t t[4], u[4];
         for (int i = 0; i < 4; ++i) {
             t[i] = (int32_t)((uint32_t)in.iv[i] << 2);
             // Right shift of a signed value keeps the sign. For iv.y = -9 the left shift gives
             // -36 and the shift by 2 brings back -9.
             t[i] >>= shifts[i];
             t[i] &= in.k | 0x70;
             t[i] |= 5;
             t[i] ^= in.iv[3 - i];
             u[i] = in.iv[i] & 0xFF;
             out.io[i] = t[i];
         }
         for (int i = 0; i < 4; ++i)
             u[i] <<= 1;
         // Both operands see the shifted u: the assignment yields the new value and the second
         // read comes after it.
         out.io[0] += u[0] + u[0];
         for (int i = 0; i < 4; ++i)
             u[i] %= 7;
         // u.y is taken before the ^= in the same expression changes u, so it is saved here ahead
         // of the loop that applies the xor.
         const int32_t y = u[1] * 100;
         for (int i = 0; i < 4; ++i)
             u[i] ^= 3;
         out.io[1] += y + u[2];
         for (int i = 0; i < 4; ++i)
             u[i] >>= 1;
         out.io[2] -= u[3];
         // The value of the comma expression is that of its last assignment. With iv.w = 1000, u.w
         // goes 232, 464, 2, 1, 0, and the result is (0 * 3 + 3 - 1) / 2 = 1.
         out.io[3] = (u[3] * 3 + in.k - 1) / 2;
     }},
    {"unsigned-operators",
     "    uint w = uint(k) * 2654435761u;\n    w ^= w >> 13u;\n    w <<= 3u;\n    w %= 1000u;\n"
     "    w |= uvec2(iv.xy).y & 7u;\n    io.x = int(w);\n"
     "    uvec3 z = uvec3(iv.xyz) >> uvec3(1u, 2u, 3u);\n"
     "    z *= 3u;\n    z /= 2u;\n    z -= 1u;\n    z += uvec3(w);\n    io.yzw = ivec3(z);\n",
     true,
     [](const Inputs &in, Outputs &out) {
         // Unsigned products wrap modulo 2 to the 32nd in both languages, so the overflow here is
         // defined. The casts come first so that the arithmetic is not done in int.
         uint32_t w = (uint32_t)in.k * 2654435761u;
         w ^= w >> 13;
         w <<= 3;
         w %= 1000u;
         w |= (uint32_t)in.iv[1] & 7u;
         out.io[0] = (int32_t)w;
         for (int i = 0; i < 3; ++i) {
             uint32_t z = (uint32_t)in.iv[i] >> (i + 1);
             // When the shifted value is 0, subtracting 1 wraps to the largest uint and adding w
             // wraps back. The shader's separate statements therefore give the same result as this
             // single expression.
             z = (z * 3u) / 2u - 1u + w;
             out.io[1 + i] = (int32_t)z;
         }
     }},
    {"matrix-compound-assignments",
     "    mat3 t = n;\n    t *= 2.0;\n    t += n;\n    t *= n;\n    t += mat3(0.5);\n"
     "    t /= 4.0;\n    o.xyz = t * vec3(0.0, 1.0, 0.0);\n    vec3 v = vec3(0.0, 0.0, 1.0);\n"
     "    v *= t;\n    o.xy += v.yz;\n"
     "    vec2 p = a.xy;\n    o.w = (p *= mat2(0.5, 1.0, -1.0, 2.0)).y - p.x;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // t holds n * 2.0 + n, and u the product t * n. A second array is needed because each
         // element of the product reads a whole row of the old t.
         float t[3][3], u[3][3];
         for (int c = 0; c < 3; ++c)
             for (int r = 0; r < 3; ++r)
                 t[c][r] = in.n[c][r] * 2.0f + in.n[c][r];
         for (int c = 0; c < 3; ++c)
             mulMatVec<3, 3>(t, in.n[c], u[c]);
         // Adding mat3(0.5) changes the diagonal only; it isn't the same as adding 0.5 to the
         // matrix.
         for (int c = 0; c < 3; ++c)
             for (int r = 0; r < 3; ++r)
                 u[c][r] = (u[c][r] + (c == r ? 0.5f : 0.0f)) / 4.0f;
         // t * (0, 1, 0) is column 1; (0, 0, 1) * t is row 2
         for (int i = 0; i < 3; ++i)
             out.o[i] = u[1][i];
         out.o[0] = out.o[0] + u[1][2];
         out.o[1] = out.o[1] + u[2][2];
         // v *= matrix means v = v * matrix, so each component is a dot product with a column:
         // (0.5, 1.0) and then (-1.0, 2.0). The x read at the end is the updated one. For a.xy =
         // (1.5, -2.0) that gives -5.5 - -1.25 = -4.25.
         const float p0 = in.a[0] * 0.5f + in.a[1] * 1.0f;
         const float p1 = in.a[0] * -1.0f + in.a[1] * 2.0f;
         out.o[3] = p1 - p0;
     }},
    {"comma-values",
     "    float t = 0.0;\n    o.x = (t = a.x, t * 2.0);\n"
     "    struct P { vec2 u; float w; };\n    P r = (t += 1.0, P(b.xy, t));\n"
     "    o.yz = r.u;\n    o.w = r.w;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // The left operand of the comma sets t before the right one reads it, and t keeps a.x
         // afterwards. The second comma adds 1.0 before the struct is built, so r.w is a.x + 1.0.
         out.o[0] = in.a[0] * 2.0f;
         out.o[1] = in.b[0];
         out.o[2] = in.b[1];
         out.o[3] = in.a[0] + 1.0f;
     }},
    {"matrix-reshapes-of-locals",
     "    mat4x2 m4 = mat4x2(a, b.wzyx);\n    mat2x4 t = mat2x4(m4);\n    o = t * a.zw;\n"
     "    mat3 u = mat3(mat2x3(t));\n    o.xyz += u * b.xyz;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // mat2x4(mat4x2): columns 0 and 1 of m4 over rows 0 and 1, zeros below
         const float t[2][4] = {{in.a[0], in.a[1], 0.0f, 0.0f}, {in.a[2], in.a[3], 0.0f, 0.0f}};
         mulMatVec<2, 4>(t, in.a + 2, out.o);
         // mat2x3(t) keeps rows 0..2; mat3 of it adds column 2 = (0, 0, 1)
         const float u[3][3] = {
             {t[0][0], t[0][1], t[0][2]}, {t[1][0], t[1][1], t[1][2]}, {0.0f, 0.0f, 1.0f}};
         float r[3];
         mulMatVec<3, 3>(u, in.b, r);
         for (int i = 0; i < 3; ++i)
             out.o[i] = out.o[i] + r[i];
     }},
    {"nested-aggregate-constructors",
     "    S t = S(vec3[2](a.xyz, b.yzw), a.x);\n"
     "    S r = S(vec3[2](t.f > 0.0 ? b.xyz : a.xyz, a.zyx), t.f * 2.0);\n"
     "    o.x = r == S(vec3[2](a.x > 0.0 ? b.xyz : a.xyz, a.zyx), a.x * 2.0) ? 1.0 : 0.0;\n"
     "    o.y = t == S(vec3[2](a.xyz, b.yzw), a.x) ? 1.0 : 0.0;\n"
     "    o.z = t != S(vec3[2](a.xyz, b.yzx), a.x) ? 1.0 : 0.0;\n    o.w = r.f;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // Both sides of the first two comparisons are built from the same values by different
         // routes: one through the fields of t, the other from the inputs directly.
         out.o[0] = 1.0f;
         out.o[1] = 1.0f;
         // The two constructors differ in the last component of the second array element, b.w
         // against b.x, which lies deep inside the struct.
         out.o[2] = in.b[3] != in.b[0] ? 1.0f : 0.0f;
         out.o[3] = in.a[0] * 2.0f;
     },
     "struct S {\n    vec3 v[2];\n    float f;\n};\n"},
    {"ivec-equality-value", "    bool e = iv.xy == iv.zw;\n    if (e) io.x = 7; else io.x = 9;\n",
     true,
     [](const Inputs &in, Outputs &out) {
         // Variant 1 has iv = (-3, 8, -3, 8), so the halves match and the result is 7; the other
         // two variants give 9.
         out.io[0] = in.iv[0] == in.iv[2] && in.iv[1] == in.iv[3] ? 7 : 9;
     }},
};

// Input sets: general values, values that make the equality and sign
// branches go the other way, and negative integers.
Inputs MakeInputs(int variant) {
    Inputs in{};
    const float a[3][4] = {
        {1.5f, -2.0f, 0.25f, 3.0f}, {-1.0f, 2.0f, 0.5f, 4.0f}, {0.75f, 0.5f, -3.0f, -0.125f}};
    const float b[3][4] = {
        {4.0f, 0.5f, -8.0f, 1.0f / 3.0f}, {-1.0f, 2.0f, 0.5f, 4.0f}, {0.75f, -6.0f, 2.0f, -0.125f}};
    for (int i = 0; i < 4; ++i) {
        in.a[i] = a[variant][i];
        in.b[i] = b[variant][i];
    }
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            // Variant 0 counts up from -3.0 in steps of 0.5, column by column. Every element is
            // different, so a swapped row or column shows in the result.
            in.m[c][r] = 0.5f * (float)(c * 4 + r) - 3.0f + 0.1f * (float)variant;
            // Outside variant 1 the elements lie between -1.5 and 2.5 and repeat in a pattern of
            // five.
            in.m2[c][r] = variant == 1 ? in.m[c][r] : (float)((c + 2 * r) % 5) - 1.5f;
        }
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            in.n[c][r] = 0.25f * (float)(c - r) + (float)(r == c) + 0.01f * (float)variant;
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 3; ++r)
            in.q[c][r] = (float)(c + 1) * 0.5f - (float)r;
    in.s = variant == 2 ? 1.0f : -0.5f;
    // Nonzero in all variants for the sake of the divisions, and negative in one so that signed
    // shifts, quotients and loops that run zero times are covered.
    in.k = variant == 0 ? 3 : variant == 1 ? -4 : 5;
    const int32_t iv[3][4] = {{17, -9, 5, 1000}, {-3, 8, -3, 8}, {1, 2, 3, 4}};
    for (int i = 0; i < 4; ++i)
        in.iv[i] = iv[variant][i];
    return in;
}

// Sets the compiler up for one case and shuts it down afterwards, so that no test starts from the
// compiler state another one left. Both parameterised suites and the unrolling test build on it.
class Expressions : public ::testing::TestWithParam<Case> {
  protected:
    // The test controls are reset before the compiler is initialised. A fatal failure here makes
    // GoogleTest skip the test body.
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }
};

// For a matrix reg is the column. A negative index is ignored, which lets RunOurs offer every
// uniform to every case even when the shader has no such symbol.
void SetUniform(tscINTERP_STATE *st, int32_t index, uint32_t reg, const uint32_t *words, int n) {
    if (index < 0)
        return;
    for (int i = 0; i < n; ++i)
        st->uniforms[index][reg][i] = words[i];
}

// Compiles the case with this library and runs it on input variant in the
// interpreter; the outputs go to *out.
void RunOurs(const Case &k, int variant, Outputs *out) {
    // Returns void because the ASSERT macros return from the function they are in. A failure just
    // ends this function, so callers that go on to use *out wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    const std::string source = VertexSource(k);
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    const int32_t status =
        qxCompileShader(1, (uint32_t)source.size(), source.c_str(), &shader, &log);
    // The log is copied and released, and the shader gets its owner, before the status is
    // asserted. A failed compile leaves through that assertion, and anything not yet owned would
    // leak.
    const std::string text = log ? log : "";
    qxoOS_Free(nullptr, log);
    std::unique_ptr<qxSHADER, tscSTATUS (*)(qxSHADER *)> owner(shader, qxSHADER_Destroy);
    ASSERT_EQ(status, 0) << text << source;
    // Here only o is required to exist. The index of io is checked further down, and just for
    // cases that compare it.
    const int32_t o = OutputIndex(shader, "o"), io = OutputIndex(shader, "io");
    ASSERT_GE(o, 0);
    const Inputs in = MakeInputs(variant);
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    // An attribute that isn't found gets a negative index and is not written, since a body need
    // not use both a and b.
    const int32_t ai = SymbolIndex(shader, false, "a"), bi = SymbolIndex(shader, false, "b");
    for (int i = 0; i < 4; ++i) {
        if (ai >= 0)
            st->attributes[ai][0][i] = W(in.a[i]);
        if (bi >= 0)
            st->attributes[bi][0][i] = W(in.b[i]);
    }
    uint32_t words[4];
    // Column c of a matrix goes to register c of its uniform, in the same column-major order as
    // Inputs. The words buffer is refilled before each call.
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r)
            words[r] = W(in.m[c][r]);
        SetUniform(st.get(), SymbolIndex(shader, true, "m"), (uint32_t)c, words, 4);
        for (int r = 0; r < 4; ++r)
            words[r] = W(in.m2[c][r]);
        SetUniform(st.get(), SymbolIndex(shader, true, "m2"), (uint32_t)c, words, 4);
    }
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r)
            words[r] = W(in.n[c][r]);
        SetUniform(st.get(), SymbolIndex(shader, true, "n"), (uint32_t)c, words, 3);
    }
    for (int c = 0; c < 2; ++c) {
        for (int r = 0; r < 3; ++r)
            words[r] = W(in.q[c][r]);
        SetUniform(st.get(), SymbolIndex(shader, true, "q"), (uint32_t)c, words, 3);
    }
    words[0] = W(in.s);
    SetUniform(st.get(), SymbolIndex(shader, true, "s"), 0, words, 1);
    // Integers are passed as their bits by a plain cast. Going through W, as the floats do, would
    // first convert them to float.
    words[0] = (uint32_t)in.k;
    SetUniform(st.get(), SymbolIndex(shader, true, "k"), 0, words, 1);
    for (int i = 0; i < 4; ++i)
        words[i] = (uint32_t)in.iv[i];
    SetUniform(st.get(), SymbolIndex(shader, true, "iv"), 0, words, 4);

    ASSERT_EQ(tscInterpRun(shader, st.get(), 10000), 0) << "fault at " << st->faultCode;
    uint32_t got[4];
    // Takes the four words of register 0 of the output; they are turned into floats or ints
    // depending on which output was read.
    ASSERT_EQ(tscInterpOutput(shader, st.get(), (uint32_t)o, 0, got), 0);
    for (int i = 0; i < 4; ++i)
        out->o[i] = F(got[i]);
    if (k.checkInts) {
        ASSERT_GE(io, 0);
        ASSERT_EQ(tscInterpOutput(shader, st.get(), (uint32_t)io, 0, got), 0);
        for (int i = 0; i < 4; ++i)
            out->io[i] = (int32_t)got[i];
    }
}

// The validator runs before the library does, so a mistake in a case's own text is reported as an
// invalid shader and not as a wrong result.
TEST_P(Expressions, InterpreterMatchesTheReference) {
    const Case &k = GetParam();
    const std::string source = VertexSource(k);
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    ASSERT_EQ(JudgeGlslang(source, "vert", &judged), 0) << judged << source;
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Outputs got, expected;
        ASSERT_NO_FATAL_FAILURE(RunOurs(k, variant, &got));
        k.reference(MakeInputs(variant), expected);
        // Exact comparison: 0.0 and -0.0 count as equal, while a NaN would fail even against a
        // NaN.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(got.o[i], expected.o[i]) << "o[" << i << "]";
        if (k.checkInts) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(got.io[i], expected.io[i]) << "io[" << i << "]";
        }
    }
}

// The case wrapped as a compute shader over one storage buffer: the inputs
// come from it (vec4 f[0..15], ivec4 i[0..1]) and o and io go back into
// f[16] and i[2]. The body runs in a function of its own, so that its
// return leaves it like main's.
std::string ComputeSource(const Case &k) {
    // The inputs become globals with the names the header uses, so the body and its helper
    // functions compile unchanged. main loads them, calls body() and stores the outputs; if the
    // body stood in main itself, its return would skip the final stores.
    return std::string("#version 310 es\n"
                       "layout(local_size_x = 1) in;\n"
                       "layout(std430, binding = 0) buffer Data { vec4 f[17]; ivec4 i[3]; } d;\n"
                       "vec4 a; vec4 b; mat4 m; mat4 m2; mat3 n; mat2x3 q;\n"
                       "float s; int k; ivec4 iv; vec4 o; ivec4 io;\n") +
           k.functions + "void body() {\n    o = a - a;\n    io = iv - iv;\n" + k.body +
           "}\n"
           "void main() {\n"
           "    a = d.f[0]; b = d.f[1];\n"
           "    m = mat4(d.f[2], d.f[3], d.f[4], d.f[5]);\n"
           "    m2 = mat4(d.f[6], d.f[7], d.f[8], d.f[9]);\n"
           "    n = mat3(d.f[10].xyz, d.f[11].xyz, d.f[12].xyz);\n"
           "    q = mat2x3(d.f[13].xyz, d.f[14].xyz);\n"
           "    s = d.f[15].x; k = d.i[0].x; iv = d.i[1];\n"
           "    body();\n"
           "    d.f[16] = o; d.i[2] = io;\n"
           "}\n";
}

// The case run by lavapipe (through the Khronos loader) on every input
// variant must give the interpreter's outputs within 2 ulp (ints exactly).
void ExpectLavapipeAgrees(const Case &k, lavapipe::Runner *runner) {
    // Compiles the shader to SPIR-V once and reuses it for the three input variants. Both o and io
    // are compared with what RunOurs gives for the same case, so no CPU reference is needed.
    ASSERT_TRUE(GlslangValidatorFound());
    std::string log;
    const std::vector<uint32_t> spirv = lavapipe::CompileSpirv(ComputeSource(k), &log);
    ASSERT_FALSE(spirv.empty()) << log << ComputeSource(k);
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Outputs ours;
        ASSERT_NO_FATAL_FAILURE(RunOurs(k, variant, &ours));
        const Inputs in = MakeInputs(variant);
        // Laid out like the std430 block: 17 vec4 and then 3 ivec4, four words apiece, 80 words in
        // total. It is built anew for each variant, so results of an earlier run can't be mistaken
        // for new ones.
        std::vector<uint32_t> data((17 + 3) * 4, 0);
        // vec counts in units of vec4. Columns of three and the scalar s leave the rest of their
        // slot at zero, and the shader reads them through .xyz or .x.
        auto put = [&](int vec, const float *v, int n) {
            for (int i = 0; i < n; ++i)
                data[vec * 4 + i] = W(v[i]);
        };
        put(0, in.a, 4);
        put(1, in.b, 4);
        for (int c = 0; c < 4; ++c) {
            put(2 + c, in.m[c], 4);
            put(6 + c, in.m2[c], 4);
        }
        for (int c = 0; c < 3; ++c)
            put(10 + c, in.n[c], 3);
        for (int c = 0; c < 2; ++c)
            put(13 + c, in.q[c], 3);
        put(15, &in.s, 1);
        // The ivec4 array follows the 17 vec4 slots, so i[0] starts at word 68, i[1] at word 72
        // and i[2] at word 76.
        data[17 * 4] = (uint32_t)in.k;
        for (int i = 0; i < 4; ++i)
            data[18 * 4 + i] = (uint32_t)in.iv[i];
        std::string error;
        // data is both input and result: after the run the shader's stores are read from the same
        // words.
        ASSERT_TRUE(runner->Run(spirv, &data, &error)) << error;
        for (int i = 0; i < 4; ++i) {
            const float theirs = F(data[16 * 4 + i]);
            // The small tolerance is for float operations that the driver may round differently.
            // The integer results below get none.
            EXPECT_LE(codegen_test::Ulps(ours.o[i], theirs), 2u)
                << "o[" << i << "]: ours " << ours.o[i] << ", lavapipe " << theirs;
        }
        if (k.checkInts) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(ours.io[i], (int32_t)data[19 * 4 + i]) << "io[" << i << "]";
        }
    }
}

// Differential judge: the same case run by lavapipe.
TEST_P(Expressions, LavapipeAgreesWithTheInterpreter) {
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    ExpectLavapipeAgrees(GetParam(), &runner);
}

// Runs both parameterised tests of the fixture once per corpus entry.
INSTANTIATE_TEST_SUITE_P(Corpus, Expressions, ::testing::ValuesIn(kCases),
                         codegen_test::CaseName<Case>);

// Loops, jumps and switches: the same judges (reference and lavapipe), and
// every case also compiled with unrolling switched off must give the same
// outputs. Bodies cover unrolled and rolled loops, an index written in a
// nested loop or through an inout argument, a uint bound above 2^31, a
// continue in a for loop without a rest expression, switches inside
// unrolled loops and the conditional operator on a struct.
const Case kLoopCases[] = {
    {"for-counted",
     "    for (int i = 0; i < 4; i++) {\n        io.x += i;\n        o += a;\n    }\n", true,
     [](const Inputs &in, Outputs &out) {
         // The vector is added four times in a row and not multiplied by 4.0, to follow the
         // rounding of the loop.
         for (int i = 0; i < 4; i++) {
             out.io[0] += i;
             for (int c = 0; c < 4; ++c)
                 out.o[c] += in.a[c];
         }
     }},
    {"for-uniform-bound", "    for (int i = 0; i < k; i++) io.x += i * 2;\n", true,
     [](const Inputs &in, Outputs &out) {
         // The bound isn't known when the shader is compiled. k = 3 gives 0 + 2 + 4 = 6, and k =
         // -4 must run the body zero times.
         for (int i = 0; i < in.k; i++)
             out.io[0] += i * 2;
     }},
    {"for-continue-break",
     "    for (int i = 0; i < 8; i++) {\n        if (i == 2) continue;\n"
     "        if (i == 6) break;\n        io.x += i;\n        io.y += 1;\n    }\n",
     true,
     [](const Inputs &, Outputs &out) {
         // A continue still runs i++, and the break leaves before 6 is added. That makes io.x 0 +
         // 1 + 3 + 4 + 5 = 13 and io.y 5.
         for (int i = 0; i < 8; i++) {
             if (i == 2)
                 continue;
             if (i == 6)
                 break;
             out.io[0] += i;
             out.io[1] += 1;
         }
     }},
    {"for-continue-without-rest",
     "    for (int i = 0; i < iv.z + 2;) {\n        i++;\n        if (i == 3) continue;\n"
     "        io.x += i;\n    }\n",
     true,
     [](const Inputs &in, Outputs &out) {
         // With no rest expression, continue goes straight to the condition. For iv.z = 5 the
         // bound is 7, and io.x is 1 + 2 + 4 + 5 + 6 + 7 = 25; for iv.z = -3 the loop doesn't
         // start.
         for (int i = 0; i < in.iv[2] + 2;) {
             i++;
             if (i == 3)
                 continue;
             out.io[0] += i;
         }
     }},
    {"while-loop",
     "    int n = 0;\n    while (n < iv.w % 7 + 2) {\n        n += 1;\n        o.x += b.x;\n"
     "        if (o.x > 100.0) break;\n    }\n    io.x = n;\n",
     true,
     [](const Inputs &in, Outputs &out) {
         int n = 0;
         // The condition is evaluated again before each pass. In variant 0 it is n < 1000 % 7 + 2,
         // which is 8, so io.x ends at 8.
         while (n < in.iv[3] % 7 + 2) {
             n += 1;
             out.o[0] += in.b[0];
             if (out.o[0] > 100.0f)
                 break;
         }
         out.io[0] = n;
     }},
    {"do-while-loop",
     "    int n = 0;\n    do {\n        n++;\n        if (n == 2) continue;\n"
     "        o.y += a.y;\n    } while (n < k);\n    io.x = n;\n",
     true,
     [](const Inputs &in, Outputs &out) {
         int n = 0;
         // The body runs once even for k = -4. A continue must go to the condition, not to the top
         // of the body: with k = 3, n reaches 3 and a.y is added for n = 1 and n = 3.
         do {
             n++;
             if (n == 2)
                 continue;
             out.o[1] += in.a[1];
         } while (n < in.k);
         out.io[0] = n;
     }},
    {"nested-four-by-three",
     "    for (int i = 0; i < 4; i++)\n        for (int j = 0; j < 3; j++)\n"
     "            io.x += i * 3 + j * k;\n",
     true,
     [](const Inputs &in, Outputs &out) {
         // The total is 54 + 12 * k, so k = 3 gives 90. A wrong pass count in either loop changes
         // it.
         for (int i = 0; i < 4; i++)
             for (int j = 0; j < 3; j++)
                 out.io[0] += i * 3 + j * in.k;
     }},
    {"index-written-in-inner-loop",
     "    for (int i = 0; i < 6; i++) {\n        for (int j = 0; j < 2; j++)\n"
     "            if (j == 1) i++;\n        io.x += i;\n    }\n",
     true,
     [](const Inputs &, Outputs &out) {
         // The inner loop moves the outer index, so the header alone doesn't tell the pass count.
         // i is 1, 3 and 5 when added, giving 9 after three passes; six unrolled copies would be
         // wrong.
         for (int i = 0; i < 6; i++) {
             for (int j = 0; j < 2; j++)
                 if (j == 1)
                     i++;
             out.io[0] += i;
         }
     }},
    {"index-passed-to-inout",
     "    for (int i = 0; i < 6; i++) {\n        bump(i);\n        io.x += i;\n    }\n", true,
     [](const Inputs &, Outputs &out) {
         // The index changes through the inout parameter of bump, out of sight of the loop's own
         // text. The sum is again 1 + 3 + 5 = 9.
         for (int i = 0; i < 6; i++) {
             i += 1;
             out.io[0] += i;
         }
     },
     "void bump(inout int x) {\n    x += 1;\n}\n"},
    {"uint-bound-above-2-31",
     "    for (uint u = 2147483646u; u < 2147483650u; u++) io.x += 1;\n"
     "    for (uint u = 4294967294u; u >= 2147483648u; u -= 1073741824u) io.y += 1;\n",
     true,
     [](const Inputs &, Outputs &out) {
         // The comparison must be unsigned. As signed ints the start is a large positive number
         // and the bound a negative one, and the loop would not run; the right count is 4.
         for (uint32_t u = 2147483646u; u < 2147483650u; u++)
             out.io[0] += 1;
         // Runs for 4294967294 and 3221225470. The next value, 2147483646, is below the bound, so
         // io.y is 2.
         for (uint32_t u = 4294967294u; u >= 2147483648u; u -= 1073741824u)
             out.io[1] += 1;
     }},
    {"float-index", "    for (float f = 0.0; f < 1.0; f += 0.25) o.x += f * b.x;\n", false,
     [](const Inputs &in, Outputs &out) {
         // The step 0.25 is exact in binary, so the loop makes exactly four passes, for 0.0, 0.25,
         // 0.5 and 0.75.
         for (float f = 0.0f; f < 1.0f; f += 0.25f)
             out.o[0] += f * in.b[0];
     }},
    {"steps-and-directions",
     "    for (int i = 10; i > 0; i -= 3) io.x += i;\n"
     "    for (int j = 0; j <= 6; j += 2) io.y += j;\n"
     "    for (int m = 1; m < 40; m *= 2) io.z += m;\n"
     "    for (int e = 3; e != 3 + 2 * 2; e++) io.w += e;\n",
     true,
     [](const Inputs &, Outputs &out) {
         // The four loops cover a falling index, an inclusive bound, a multiplied index and a !=
         // condition. The sums are 10 + 7 + 4 + 1 = 22, 0 + 2 + 4 + 6 = 12, 1 + 2 + ... + 32 = 63
         // and 3 + 4 + 5 + 6 = 18.
         for (int i = 10; i > 0; i -= 3)
             out.io[0] += i;
         for (int j = 0; j <= 6; j += 2)
             out.io[1] += j;
         for (int m = 1; m < 40; m *= 2)
             out.io[2] += m;
         for (int e = 3; e != 7; e++)
             out.io[3] += e;
     }},
    {"return-in-loop",
     "    for (int i = 0; i < 10; i++) {\n        if (i == k) {\n            io.x = i;\n"
     "            return;\n        }\n        io.y += 1;\n    }\n",
     true,
     [](const Inputs &in, Outputs &out) {
         // The return has to leave the loop and main together. k = 3 gives io.x = 3 and io.y = 3,
         // while k = -4 is not met and the loop counts io.y to 10.
         for (int i = 0; i < 10; i++) {
             if (i == in.k) {
                 out.io[0] = i;
                 return;
             }
             out.io[1] += 1;
         }
     }},
    {"switch-fallthrough-and-default",
     "    switch (k) {\n    case 3:\n        io.x = 1;\n        break;\n    case -4:\n"
     "        io.x = 2;\n    case 5:\n        io.y = 3;\n        break;\n    default:\n"
     "        io.z = 4;\n    }\n"
     "    switch (iv.x) {\n    case 1:\n        io.w = 10;\n        break;\n"
     "    default:\n        io.w = 20;\n    }\n",
     true,
     [](const Inputs &in, Outputs &out) {
         switch (in.k) {
         case 3:
             out.io[0] = 1;
             break;
         // The shader has no break after this label, so control falls into case 5 and both
         // components are set. The reference writes the two assignments out.
         case -4:
             out.io[0] = 2;
             out.io[1] = 3;
             break;
         case 5:
             out.io[1] = 3;
             break;
         default:
             out.io[2] = 4;
         }
         out.io[3] = in.iv[0] == 1 ? 10 : 20;
     }},
    {"switch-without-default",
     "    switch (iv.y) {\n    case 8:\n        io.x = 5;\n        break;\n    case -9:\n"
     "        io.x = 6;\n    }\n    io.y = 1;\n",
     true,
     [](const Inputs &in, Outputs &out) {
         // The variants give iv.y the values -9, 8 and 2. The last one matches no label and must
         // skip the switch with io.x still 0, and io.y shows that the code after it runs.
         if (in.iv[1] == 8)
             out.io[0] = 5;
         else if (in.iv[1] == -9)
             out.io[0] = 6;
         out.io[1] = 1;
     }},
    {"switch-in-loops-continue-and-break",
     "    for (int i = 0; i < 5; i++) {\n        switch (i) {\n        case 1:\n"
     "            continue;\n        case 3:\n            break;\n        default:\n"
     "            io.x += i;\n        }\n        io.y += 1;\n    }\n"
     "    for (int j = 0; j < k; j++) {\n        switch (j) {\n        case 1:\n"
     "            continue;\n        case 2:\n            break;\n        default:\n"
     "            io.z += j;\n        }\n        io.w += 1;\n    }\n",
     true,
     [](const Inputs &in, Outputs &out) {
         // Inside a switch, break ends the switch but continue belongs to the loop. So i = 3 still
         // counts in io.y and i = 1 doesn't, which gives io.x = 0 + 2 + 4 = 6 and io.y = 4.
         for (int i = 0; i < 5; i++) {
             if (i == 1)
                 continue;
             if (i != 3)
                 out.io[0] += i;
             out.io[1] += 1;
         }
         // The same switch under a uniform bound. With k = 5, io.z is 0 + 3 + 4 = 7 and io.w is 4.
         for (int j = 0; j < in.k; j++) {
             if (j == 1)
                 continue;
             if (j != 2)
                 out.io[2] += j;
             out.io[3] += 1;
         }
     }},
    {"conditional-struct",
     "    struct P { float f; vec2 v; };\n    P p1;\n    p1.f = a.x;\n    p1.v = a.yz;\n"
     "    P p2;\n    p2.f = b.x;\n    p2.v = b.yz;\n    P r = a.w > b.w ? p1 : p2;\n"
     "    o.x = r.f;\n    o.yz = r.v;\n    o.w = (a.x < b.x ? p1 : p2).v.y;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         // p1 and p2 hold the x and yz of a and b, so picking a struct amounts to picking one of
         // the two input arrays. The field v.y is component z, index 2.
         const float *p = in.a[3] > in.b[3] ? in.a : in.b;
         out.o[0] = p[0];
         out.o[1] = p[1];
         out.o[2] = p[2];
         out.o[3] = (in.a[0] < in.b[0] ? in.a : in.b)[2];
     }},
};

INSTANTIATE_TEST_SUITE_P(Loops, Expressions, ::testing::ValuesIn(kLoopCases),
                         codegen_test::CaseName<Case>);

// Unrolling is an optimisation: with it switched off every case gives the
// same outputs.
class Unrolling : public Expressions {};

TEST_P(Unrolling, OutputsDoNotDependOnIt) {
    const Case &k = GetParam();
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Outputs unrolled, rolled;
        ASSERT_NO_FATAL_FAILURE(RunOurs(k, variant, &unrolled));
        // The option record outlives this call, so the old switches are saved and put back;
        // otherwise the later compiles would run without unrolling as well.
        qxOPTIMIZER_OPTION *option = qxGetOptimizerOption();
        const uint32_t saved = option->featureSwitches;
        option->featureSwitches |= qxOPT_FEATURE_NO_LOOP_UNROLL;
        // Deliberately not wrapped in ASSERT_NO_FATAL_FAILURE: leaving the test at this point
        // would skip the restore on the next line.
        RunOurs(k, variant, &rolled);
        option->featureSwitches = saved;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(W(unrolled.o[i]), W(rolled.o[i])) << "o[" << i << "]";
            // Compared whatever checkInts says. For a case that doesn't fetch io both sides hold
            // the default zeros.
            EXPECT_EQ(unrolled.io[i], rolled.io[i]) << "io[" << i << "]";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, Unrolling, ::testing::ValuesIn(kLoopCases),
                         codegen_test::CaseName<Case>);

} // namespace

namespace {

// Seeded random constructors over the corpus's inputs: vectors from
// scalars, swizzles, matrices, ints and bools in runs that cross operand
// boundaries, matrices from scalars (diagonals), from other matrices (every
// reshape) and from runs of vector and scalar columns, ints and bools from
// floats. Only moves, conversions and additions: the interpreter and
// lavapipe must agree on every output.
class ConstructorGenerator {
  public:
    // The seed fixes the random sequence, so a failure can be repeated from the seed number in its
    // trace.
    explicit ConstructorGenerator(uint32_t seed) : rng_(seed) {}

    // o shows either the vector or one column of the matrix t (t times the
    // unit vector of the column: exact products and exact zero terms), so
    // no rounding of an accumulation can differ; io shows an int vector.
    std::string Body() {
        const int c = 2 + Pick(3), r = 2 + Pick(3);
        // Gives -1 to c - 1. The matrix t is declared in either case, but it affects o only when a
        // column is chosen.
        const int shown = Pick(c + 1) - 1; // -1: the vector
        std::string body = "    o = " + Vector(4, 3) + ";\n    " + MatrixType(c, r) +
                           " t = " + Matrix(c, r, 2) + ";\n";
        if (shown >= 0) {
            std::string unit;
            // Builds the column selector, for instance 0, 1, 0 for the middle column of three. The
            // integer literals are converted by the vector constructor.
            for (int i = 0; i < c; ++i)
                unit += std::string(i ? ", " : "") + (i == shown ? "1" : "0");
            // The product has r components, so columns shorter than four are filled up with zeros
            // to make a vec4.
            const char *pad = r == 4 ? "" : r == 3 ? ", 0.0" : ", 0.0, 0.0";
            body += "    o = vec4(t * " + VectorType("vec", c) + "(" + unit + ")" + pad + ");\n";
        }
        return body + "    io = " + IntVector(4, 2) + ";\n";
    }

  private:
    std::mt19937 rng_;

    // Returns 0 to n - 1; n must be positive.
    int Pick(int n) { return (int)(rng_() % (uint32_t)n); }

    // Letters may repeat, as in xx, so the result suits reading but not the left side of an
    // assignment. It is applied to four-component values, where all four letters are valid.
    std::string Swizzle(int n) {
        std::string sw;
        for (int i = 0; i < n; ++i)
            sw += "xyzw"[Pick(4)];
        return sw;
    }

    // There is no vector type of size 1, so that size maps to the scalar type chosen by the
    // prefix's first letter: vec gives float, ivec gives int, and the rest gives bool.
    static std::string VectorType(const char *prefix, int n) {
        return n == 1 ? std::string(prefix[0] == 'v'   ? "float"
                                    : prefix[0] == 'i' ? "int"
                                                       : "bool")
                      : std::string(prefix) + std::to_string(n);
    }

    // Columns come first in GLSL's names: 2 and 3 give mat2x3, while a square shape gets the short
    // form, such as mat3.
    static std::string MatrixType(int c, int r) {
        return c == r ? "mat" + std::to_string(c)
                      : "mat" + std::to_string(c) + "x" + std::to_string(r);
    }

    // At depth 0 the choice is limited to the six leaves, and the nested forms pass on a smaller
    // depth, so the recursion ends. The text may have type int, as with k or the literal 3, so it
    // must be used as a constructor argument, where it is converted.
    std::string Scalar(int depth) {
        switch (Pick(depth > 0 ? 9 : 6)) {
        case 0:
            return std::string(Pick(2) ? "a." : "b.") + Swizzle(1);
        case 1:
            return "s";
        case 2:
            return Pick(2) ? "float(k)" : "float(iv." + Swizzle(1) + ")";
        case 3: {
            static const char *const kConstants[] = {"0.5", "-1.25", "2.0", "3", "0.0"};
            return kConstants[Pick(5)];
        }
        case 4:
            return "float(a." + Swizzle(1) + " > b." + Swizzle(1) + ")";
        case 5:
            return "k";
        case 6:
            return "float(" + Vector(2 + Pick(3), depth - 1) + ")";
        case 7:
            return "float(" + Matrix(2 + Pick(3), 2 + Pick(3), depth - 1) + ")";
        default:
            // Vectors made here have at least two components, so .y exists.
            return Vector(2 + Pick(3), depth - 1) + ".y";
        }
    }

    // Arguments filling count components: scalars and vectors, the last
    // one possibly with components to spare when spare is set.
    std::string Runs(int count, int depth, bool spare) {
        std::string args;
        for (int left = count; left > 0;) {
            // An argument has at most four components, as no vector type is longer. Six components
            // may thus come out as 4 + 2, crossing a column border of the matrix being built.
            const int most = left < 4 ? left : 4;
            int size = 1 + Pick(most);
            std::string arg;
            // The last argument may carry one component too many, which GLSL ignores. Requiring
            // left < 4 keeps the longer swizzle within four letters.
            if (spare && size == left && left < 4 && Pick(3) == 0) {
                arg = std::string(Pick(2) ? "a." : "b.") + Swizzle(left + 1);
            } else {
                arg = size == 1 ? Scalar(depth) : Vector(size, depth);
            }
            args += (args.empty() ? "" : ", ") + arg;
            left -= size;
        }
        return args;
    }

    // At depth 0 this is a plain swizzle, which ends the recursion. Two of the seven choices lead
    // to Runs, so mixed argument lists come up more often than the other forms.
    std::string Vector(int n, int depth) {
        const std::string type = VectorType("vec", n);
        switch (depth > 0 ? Pick(7) : 0) {
        case 0:
            return std::string(Pick(2) ? "a." : "b.") + Swizzle(n);
        case 1:
            return type + "(" + Scalar(depth - 1) + ")";
        case 2:
        case 3:
            return type + "(" + Runs(n, depth - 1, true) + ")";
        case 4:
            // The smallest matrix has four elements, enough to fill the longest vector, so any
            // shape may be used.
            return type + "(" + Matrix(2 + Pick(3), 2 + Pick(3), depth - 1) + ")";
        case 5:
            return type + "(" + IntVector(n, depth - 1) + ")";
        default:
            // Going through bvec turns the components into 0.0 or 1.0, depending on whether they
            // are nonzero.
            return type + "(" + VectorType("bvec", n) + "(" + Vector(n, depth - 1) + "))";
        }
    }

    std::string Matrix(int c, int r, int depth) {
        const std::string type = MatrixType(c, r);
        switch (depth > 0 ? Pick(4) : 0) {
        case 0: {
            // a uniform of the shape, or one reshaped into it
            static const struct {
                int c, r;
                const char *name;
            } kUniforms[] = {{4, 4, "m"}, {4, 4, "m2"}, {3, 3, "n"}, {2, 3, "q"}};
            const auto &u = kUniforms[Pick(4)];
            // Asked for 2 by 3, the pick q is used as it is, while m becomes mat2x3(m), a reshape.
            return u.c == c && u.r == r ? std::string(u.name) : type + "(" + u.name + ")";
        }
        case 1:
            return type + "(" + Scalar(depth - 1) + ")";
        case 2:
            return type + "(" + Matrix(2 + Pick(3), 2 + Pick(3), depth - 1) + ")";
        default:
            // Spare components are not allowed here: the arguments fill the matrix exactly. They
            // are scalars and vectors, since a matrix can't be mixed with other arguments in a
            // matrix constructor.
            return type + "(" + Runs(c * r, depth - 1, false) + ")";
        }
    }

    std::string IntVector(int n, int depth) {
        const std::string type = VectorType("ivec", n);
        switch (depth > 0 ? Pick(4) : 0) {
        case 0:
            return "iv." + Swizzle(n);
        case 1:
            return type + "(" + Vector(n, depth - 1) + ")";
        case 2:
            return type + "(" + VectorType("bvec", n) + "(" + IntVector(n, depth - 1) + "))";
        default:
            // The pieces from Runs may be floats; the ivec constructor converts them, dropping the
            // fraction.
            return type + "(" + Runs(n, depth - 1, true) + ")";
        }
    }
};

// Gives the generated shaders the same compiler setup as the corpus, but without a parameter. One
// initialisation serves the whole run of shaders, and the operator test uses it too.
class GeneratedConstructors : public ::testing::Test {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }
};

// Runs generated shaders, one per seed, until the first disagreement.
// SHADECOMP_GENERATED_SHADERS sets how many shaders run (a longer run than
// the default one); SHADECOMP_GENERATED_SEED the first seed.
template <typename Generator> void ExpectGeneratedShadersAgree() {
    const char *count = std::getenv("SHADECOMP_GENERATED_SHADERS");
    const char *first = std::getenv("SHADECOMP_GENERATED_SEED");
    // Without the variable 48 shaders run. Text that isn't a number is read as 0 by strtoul, which
    // makes the loop empty.
    const uint32_t shaders = count ? (uint32_t)std::strtoul(count, nullptr, 10) : 48;
    const uint32_t seed = first ? (uint32_t)std::strtoul(first, nullptr, 10) : 1;
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    for (uint32_t i = 0; i < shaders; ++i) {
        // A new generator per shader makes each one depend on its own seed alone. To repeat a
        // failure, set the first seed to the number in the trace and the count to 1.
        Generator generator(seed + i);
        const std::string body = generator.Body();
        // Borrows the text of body, which lives until the end of this pass. The reference is null
        // because lavapipe is the judge, and the integers are compared as well.
        const Case k{"generated", body.c_str(), true, nullptr};
        SCOPED_TRACE(testing::Message() << "seed " << seed + i << ":\n" << body);
        ASSERT_NO_FATAL_FAILURE(ExpectLavapipeAgrees(k, &runner));
        // A mismatch found by an EXPECT doesn't end the call above, so the failure state is asked
        // for here to stop at the first bad shader.
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST_F(GeneratedConstructors, LavapipeAgreesWithTheInterpreter) {
    ExpectGeneratedShadersAgree<ConstructorGenerator>();
}

} // namespace

namespace {

// Seeded random runs of integer, unsigned and float compound assignments
// and binary operators whose results GLSL defines: shift amounts below 32,
// positive divisors, non-negative remainders' operands, floats scaled by
// powers of two only (so no product can fuse into an addition). The values
// of compound assignments are used too: the variable's for arithmetic ones,
// the computed value's for shifts and bitwise ones.
class OperatorGenerator {
  public:
    explicit OperatorGenerator(uint32_t seed) : rng_(seed) {}

    std::string Body() {
        // t and u carry integer state from statement to statement. The multiplication spreads the
        // small inputs over all 32 bits and wraps where needed.
        std::string body = "    ivec4 t = iv;\n    uvec4 u = uvec4(iv.wzyx) * 2654435761u;\n"
                           "    o = a;\n";
        // Between 6 and 11 statements.
        const int statements = 6 + Pick(6);
        for (int i = 0; i < statements; ++i)
            body += "    " + Statement() + ";\n";
        // Mixes the final t and u into io, so that an error in either shows in the compared output
        // even if no statement copied it there.
        return body + "    io ^= t + ivec4(u);\n";
    }

  private:
    std::mt19937 rng_;

    int Pick(int n) { return (int)(rng_() % (uint32_t)n); }

    std::string Int() {
        static const char *const kLeaves[] = {"iv",
                                              "iv.wzyx",
                                              "t",
                                              "t.yxwz",
                                              "ivec4(k)",
                                              "ivec4(a * 4.0)",
                                              "ivec4(3, -7, 12, 1)",
                                              "ivec4(u >> 1u)"};
        const std::string leaf = kLeaves[Pick(8)];
        // Two times out of three the leaf is returned alone. Otherwise it joins a second leaf in
        // parentheses, so the text can be placed beside other operators without a change in
        // precedence.
        if (Pick(3))
            return leaf;
        static const char *const kOps[] = {" + ", " - ", " * ", " & ", " | ", " ^ "};
        return "(" + leaf + kOps[Pick(6)] + kLeaves[Pick(8)] + ")";
    }

    std::string Uint() {
        static const char *const kLeaves[] = {
            "u", "u.yxwz", "uvec4(iv)", "uvec4(k)", "uvec4(5u, 9u, 0x80000000u, 1u)", "uvec4(t)"};
        const std::string leaf = kLeaves[Pick(6)];
        if (Pick(3))
            return leaf;
        static const char *const kOps[] = {" + ", " - ", " * ", " & ", " | ", " ^ "};
        return "(" + leaf + kOps[Pick(6)] + kLeaves[Pick(6)] + ")";
    }

    std::string Statement() {
        switch (Pick(14)) {
        case 0: {
            static const char *const kOps[] = {" += ", " -= ", " *= ", " &= ", " |= ", " ^= "};
            return "t" + std::string(kOps[Pick(6)]) + Int();
        }
        case 1:
            // The mask keeps the shift amount between 0 and 31, also for negative operands.
            return std::string("t ") + (Pick(2) ? "<<=" : ">>=") + " (" + Int() + " & 31)";
        case 2:
            // The divisor is 1 to 8, so neither a division by zero nor the overflow of the
            // smallest int divided by -1 can occur.
            return "t /= (" + Int() + " & 7) + 1";
        case 3:
            // Two statements: the first clears the sign bit, so the remainder is taken of a
            // non-negative number. The divisor lies between 1 and 16.
            return "t &= 0x7fffffff; t %= (" + Int() + " & 15) + 1";
        case 4: {
            static const char *const kOps[] = {" += ", " -= ", " *= ", " &= ", " |= ", " ^= "};
            return "u" + std::string(kOps[Pick(6)]) + Uint();
        }
        case 5:
            return std::string("u ") + (Pick(2) ? "<<=" : ">>=") + " (" + Uint() + " & 31u)";
        case 6:
            return "u /= (" + Uint() + " & 7u) + 1u";
        case 7:
            return "u %= (" + Uint() + " & 15u) + 1u";
        case 8: {
            // the value of a compound assignment, then the variable again
            static const char *const kOps[] = {" += ", " *= ",      " <<= 3 & ",
                                               " ^= ", " >>= 2 & ", " &= "};
            // The entries ending in & limit the shift, as & binds tighter than the assignment: t
            // <<= 3 & x shifts by 0 to 3, and t >>= 2 & x by 0 or 2.
            return "io += (t" + std::string(kOps[Pick(6)]) + Int() + ") - t";
        }
        case 9:
            // Writes a single component and leaves the other three alone. The mask makes a
            // negative k usable as a shift amount: -4 & 15 is 12.
            return std::string("t.") + "xyzw"[Pick(4)] + (Pick(2) ? " <<= " : " >>= ") + "(k & 15)";
        case 10:
            // A write mask out of order: u.x goes to t.z and u.y to t.x. After the shift by 8 the
            // values fit in 24 bits, so they convert to int without turning negative.
            return std::string("t.zx ") + (Pick(2) ? "|= " : "-= ") + "ivec2(u.xy >> 8u)";
        case 11: {
            // The masked and shifted integers stay at or below 65535, so their conversion to float
            // is exact.
            static const char *const kOps[] = {
                " += b",   " -= b.wzyx",           " *= 2.0",
                " /= 4.0", " += vec4(t & 0xffff)", " -= vec4(u >> 20u)"};
            return "o" + std::string(kOps[Pick(6)]);
        }
        case 12:
            // The parentheses hold a comma expression, not two arguments: a.xy is evaluated and
            // dropped, and the second vector, with components from 0 to 8, is the operand.
            return "o.yz " + std::string(Pick(2) ? "+=" : "-=") +
                   " (a.xy, vec2((t.xy & 0xff) % 9))";
        default:
            // Replaces io instead of adding to it. The increment of t must happen before the shift
            // reads it, and it stays in effect for later statements.
            return "io = (t += 1, t << 1)";
        }
    }
};

TEST_F(GeneratedConstructors, OperatorsAgreeWithLavapipe) {
    ExpectGeneratedShadersAgree<OperatorGenerator>();
}

} // namespace

} // namespace expressions_test
