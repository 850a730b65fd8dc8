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
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "emitter_fixture.h"
#include "glslang_tool.h"
#include "lavapipe_runner.h"
#include "shader_symbols.h"
#include "spirv_judge.h"
#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

namespace {

using codegen_test::F;
using codegen_test::OutputIndex;
using codegen_test::SymbolIndex;
using codegen_test::W;

// Inputs of one run: the attributes and the uniforms the header declares.
// Matrices are column-major: m[column][row].
struct Inputs {
    float a[4], b[4];
    float m[4][4], m2[4][4];
    float n[3][3];
    float q[2][3]; // mat2x3: two columns of three
    float s;
    int32_t k;
    int32_t iv[4];
};

// What a shader writes: o (vec4) and io (ivec4, when checked).
struct Outputs {
    float o[4] = {0, 0, 0, 0};
    int32_t io[4] = {0, 0, 0, 0};
};

using Reference = std::function<void(const Inputs &, Outputs &)>;

const char *kHeader = "#version 300 es\n"
                      "in vec4 a;\nin vec4 b;\n"
                      "uniform mat4 m;\nuniform mat4 m2;\nuniform mat3 n;\nuniform mat2x3 q;\n"
                      "uniform float s;\nuniform int k;\nuniform ivec4 iv;\n"
                      "out vec4 o;\nflat out ivec4 io;\n";
const char *kMainStart = "void main() {\n    o = a - a;\n    io = iv - iv;\n";

struct Case {
    const char *name;
    const char *body;
    bool checkInts;
    Reference reference;
    const char *functions = ""; // defined before the function that runs the body
};

// The case as a vertex shader.
std::string VertexSource(const struct Case &k);

std::string VertexSource(const Case &k) {
    return std::string(kHeader) + k.functions + kMainStart + k.body + "}\n";
}

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Matrix x vector summed column after column: ((c0 v0 + c1 v1) + c2 v2) + c3 v3.
template <int C, int R, typename M> void mulMatVec(const M &mat, const float *v, float *out) {
    for (int r = 0; r < R; ++r) {
        float sum = mat[0][r] * v[0];
        for (int c = 1; c < C; ++c)
            sum = sum + mat[c][r] * v[c];
        out[r] = sum;
    }
}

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
         for (int i = 0; i < 3; ++i)
             out.o[i] = dot3(in.a, in.n[i]);
     }},
    {"mat3-times-vec3", "    o.zyx = n * b.xyz;\n", false,
     [](const Inputs &in, Outputs &out) {
         float r[3];
         mulMatVec<3, 3>(in.n, in.b, r);
         out.o[2] = r[0];
         out.o[1] = r[1];
         out.o[0] = r[2];
     }},
    {"mat2x3-times-vec2", "    o.xyz = q * a.xy;\n", false,
     [](const Inputs &in, Outputs &out) { mulMatVec<2, 3>(in.q, in.a, out.o); }},
    {"mat4-times-mat4-local", "    mat4 t = m * m2;\n    o = t * b;\n", false,
     [](const Inputs &in, Outputs &out) {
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
         copy4(out.o, in.a[2] == in.b[2] && in.a[3] == in.b[3] ? in.b : in.a);
     }},
    {"if-not-less", "    if (!(a.y < b.y)) o.x = 1.0; else o.x = 2.0;\n", false,
     [](const Inputs &in, Outputs &out) { out.o[0] = !(in.a[1] < in.b[1]) ? 1.0f : 2.0f; }},
    {"and-short-circuit",
     "    float t = 0.0;\n    if (a.x > 0.0 && (t += 1.0) > 0.5) o = a; else o = b;\n"
     "    o.w = t;\n",
     false,
     [](const Inputs &in, Outputs &out) {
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
         out.o[2] = (in.a[2] > 0.0f) != (in.b[2] > 0.0f) ? 1.0f : 0.0f;
     }},
    {"and-value-short-circuit",
     "    float t = 0.0;\n    bool p = a.x > s && (t += 2.0) > 1.0;\n"
     "    o.x = t;\n    if (p) o.y = 1.0;\n",
     false,
     [](const Inputs &in, Outputs &out) {
         float t = 0.0f;
         const bool p = in.a[0] > in.s && (t += 2.0f) > 1.0f;
         out.o[0] = t;
         out.o[1] = p ? 1.0f : 0.0f;
     }},
    {"logical-not-value", "    bool p = !(a.x >= s);\n    if (p) o = b;\n", false,
     [](const Inputs &in, Outputs &out) {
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
         float t = 1.0f;
         out.o[0] = in.a[0] > 0.0f ? (t += 2.0f) : (t -= 5.0f);
         out.o[1] = t;
     }},
    {"increments",
     "    float t = a.x;\n    float u = t++;\n    o.x = u;\n    o.y = t;\n"
     "    o.z = ++t;\n    o.w = t--;\n    o.w += t;\n",
     false,
     [](const Inputs &in, Outputs &out) {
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
         for (int i = 0; i < 4; ++i)
             out.o[i] = in.b[i] + 1.0f - 1.0f - 1.0f;
     }},
    {"compound-assignments",
     "    o = a;\n    o *= 2.0;\n    o += b;\n    o -= a.wzyx;\n    o /= 4.0;\n", false,
     [](const Inputs &in, Outputs &out) {
         for (int i = 0; i < 4; ++i)
             out.o[i] = ((in.a[i] * 2.0f + in.b[i]) - in.a[3 - i]) * 0.25f;
     }},
    {"swizzled-writes", "    o.zx = b.xy;\n    o.yw = a.zz;\n    o.w = -o.w;\n", false,
     [](const Inputs &in, Outputs &out) {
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
         out.o[0] = in.a[0] > 0.0f ? (in.a[1] > 0.0f ? 1.0f : 2.0f) : in.b[0] > 0.0f ? 3.0f : 4.0f;
     }},
    {"matrix-equality", "    if (m == m2) o.x = 1.0;\n    if (m != m2) o.y = 1.0;\n", false,
     [](const Inputs &in, Outputs &out) {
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
         for (int i = 0; i < 4; ++i)
             out.io[i] = in.iv[i] / in.k;
         out.io[1] = in.iv[1] % in.k;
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
         copy4(out.o, t);
         out.o[3] = (in.a[0] * in.s - t[1]) + in.a[1] * in.s;
     },
     "float mix3(vec4 x, inout vec4 acc, float w) {\n    acc += x * w;\n"
     "    return x.x * w - acc.y + x.y * w;\n}\n"},
    {"function-out-int-and-early-return",
     "    ivec4 q;\n    divide(iv, k, q);\n    io = q;\n    io.w = sign3(iv.z - 3);\n", true,
     [](const Inputs &in, Outputs &out) {
         for (int i = 0; i < 4; ++i)
             out.io[i] = in.k == 0 ? 0 : in.iv[i] / in.k;
         const int32_t z = in.iv[2] - 3;
         out.io[3] = z < 0 ? -1 : (z == 0 ? 0 : 1);
     },
     "void divide(ivec4 x, int d, out ivec4 q) {\n    q = x - x;\n    if (d == 0) return;\n"
     "    q = x / d;\n}\n"
     "int sign3(int x) {\n    if (x < 0) return -1;\n    if (x == 0) return 0;\n"
     "    return 1;\n}\n"},
    {"ivec-equality-value", "    bool e = iv.xy == iv.zw;\n    if (e) io.x = 7; else io.x = 9;\n",
     true,
     [](const Inputs &in, Outputs &out) {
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
            in.m[c][r] = 0.5f * (float)(c * 4 + r) - 3.0f + 0.1f * (float)variant;
            in.m2[c][r] = variant == 1 ? in.m[c][r] : (float)((c + 2 * r) % 5) - 1.5f;
        }
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            in.n[c][r] = 0.25f * (float)(c - r) + (float)(r == c) + 0.01f * (float)variant;
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 3; ++r)
            in.q[c][r] = (float)(c + 1) * 0.5f - (float)r;
    in.s = variant == 2 ? 1.0f : -0.5f;
    in.k = variant == 0 ? 3 : variant == 1 ? -4 : 5;
    const int32_t iv[3][4] = {{17, -9, 5, 1000}, {-3, 8, -3, 8}, {1, 2, 3, 4}};
    for (int i = 0; i < 4; ++i)
        in.iv[i] = iv[variant][i];
    return in;
}

class Expressions : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }
};

void SetUniform(tscINTERP_STATE *st, int32_t index, uint32_t reg, const uint32_t *words, int n) {
    if (index < 0)
        return;
    for (int i = 0; i < n; ++i)
        st->uniforms[index][reg][i] = words[i];
}

// Compiles the case with this library and runs it on input variant in the
// interpreter; the outputs go to *out.
void RunOurs(const Case &k, int variant, Outputs *out) {
    const std::string source = VertexSource(k);
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    const int32_t status =
        qxCompileShader(1, (uint32_t)source.size(), source.c_str(), &shader, &log);
    const std::string text = log ? log : "";
    qxoOS_Free(nullptr, log);
    std::unique_ptr<qxSHADER, tscSTATUS (*)(qxSHADER *)> owner(shader, qxSHADER_Destroy);
    ASSERT_EQ(status, 0) << text << source;
    const int32_t o = OutputIndex(shader, "o"), io = OutputIndex(shader, "io");
    ASSERT_GE(o, 0);
    const Inputs in = MakeInputs(variant);
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    const int32_t ai = SymbolIndex(shader, false, "a"), bi = SymbolIndex(shader, false, "b");
    for (int i = 0; i < 4; ++i) {
        if (ai >= 0)
            st->attributes[ai][0][i] = W(in.a[i]);
        if (bi >= 0)
            st->attributes[bi][0][i] = W(in.b[i]);
    }
    uint32_t words[4];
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
    words[0] = (uint32_t)in.k;
    SetUniform(st.get(), SymbolIndex(shader, true, "k"), 0, words, 1);
    for (int i = 0; i < 4; ++i)
        words[i] = (uint32_t)in.iv[i];
    SetUniform(st.get(), SymbolIndex(shader, true, "iv"), 0, words, 4);

    ASSERT_EQ(tscInterpRun(shader, st.get(), 10000), 0) << "fault at " << st->faultCode;
    uint32_t got[4];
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

TEST_P(Expressions, InterpreterMatchesTheReference) {
    const Case &k = GetParam();
    const std::string source = VertexSource(k);
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    ASSERT_EQ(RunGlslang("", source, "vert", &judged), 0) << judged << source;
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Outputs got, expected;
        ASSERT_NO_FATAL_FAILURE(RunOurs(k, variant, &got));
        k.reference(MakeInputs(variant), expected);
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

// Differential judge: the same case run by lavapipe (through the Khronos
// loader) must give the interpreter's outputs within 2 ulp (ints exactly).
TEST_P(Expressions, LavapipeAgreesWithTheInterpreter) {
    const Case &k = GetParam();
    ASSERT_TRUE(GlslangValidatorFound());
    std::string log;
    const std::vector<uint32_t> spirv = codegen_test::CompileSpirv(ComputeSource(k), &log);
    ASSERT_FALSE(spirv.empty()) << log << ComputeSource(k);
    lavapipe::Runner runner;
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Outputs ours;
        ASSERT_NO_FATAL_FAILURE(RunOurs(k, variant, &ours));
        const Inputs in = MakeInputs(variant);
        std::vector<uint32_t> data((17 + 3) * 4, 0);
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
        data[17 * 4] = (uint32_t)in.k;
        for (int i = 0; i < 4; ++i)
            data[18 * 4 + i] = (uint32_t)in.iv[i];
        std::string error;
        ASSERT_TRUE(runner.Run(spirv, &data, &error)) << error;
        for (int i = 0; i < 4; ++i) {
            const float theirs = F(data[16 * 4 + i]);
            EXPECT_LE(codegen_test::Ulps(ours.o[i], theirs), 2u)
                << "o[" << i << "]: ours " << ours.o[i] << ", lavapipe " << theirs;
        }
        if (k.checkInts) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(ours.io[i], (int32_t)data[19 * 4 + i]) << "io[" << i << "]";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Expressions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

} // namespace
