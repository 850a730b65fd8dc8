// Subscripts: arrays, matrix columns and vector components indexed by
// constants and at run time, in registers and in block memory. Each compute
// shader runs three ways on the same buffer words: compiled by this library
// in the reference interpreter, by lavapipe (glslangValidator's SPIR-V
// through the Vulkan loader), and as hand-written C++ over the layout that
// the std140 and std430 rules give; all three must agree word for word.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "compute_spirv.h"
#include "glslang_tool.h"
#include "param_names.h"
#include "kal_os.h"
#include "lavapipe_runner.h"
#include "qx_glsl_entry.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace subscript_test {

namespace {

uint32_t W(float v) {
    return tscInterpWord(v);
}

float F(uint32_t w) {
    return tscInterpFloat(w);
}

using Words = std::vector<uint32_t>;

// One compute shader over buffer "Data" at set 0, binding 0: `fill` sets the
// input words for index variant v (the indices are read from the buffer, so
// they are run-time values), `reference` turns the input words into the
// expected output words. With `instances` above 0, Data is an array of that
// many blocks, each 256 bytes (64 words) further into the buffer.
struct Case {
    const char *name;
    const char *source;
    // Size of the whole buffer in words, over all instances. Words past the inputs start at zero,
    // and all of them are compared, including padding.
    uint32_t words;
    // v runs from 0 to 2 in both tests, so a fill function that looks its indices up in a table
    // needs three rows.
    std::function<void(int v, Words &)> fill;
    // Works in place on a copy of the input. A word it leaves alone must also come back unchanged
    // from the shader, which catches stray writes into padding or neighbouring members.
    std::function<void(Words &)> reference;
    // Zero means a plain block. Otherwise it is both the number of address registers set for the
    // interpreter and the number of buffer ranges handed to lavapipe.
    uint32_t instances = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

constexpr uint32_t kInstanceWords = 64;

// Put in front of a source that does not begin with its own #version line; see SourceOf.
const char *kHead = "#version 310 es\nlayout(local_size_x = 1) in;\n";

// Floats 1.25, 2.5, ... at words [first, first + n), distinct from every
// index and result.
void Ramp(Words &w, uint32_t first, uint32_t n, float start = 1.25f) {
    // Ramp(w, 4, 4) stores 1.25, 2.5, 3.75 and 5.0 in words 4 to 7. Multiples of 1.25 this small
    // are exact floats, so sums and doublings in the cases can be compared bit for bit.
    for (uint32_t i = 0; i < n; ++i)
        w[first + i] = W(start + 1.25f * (float)i);
}

// Stores the values in consecutive words from first on; a negative value keeps its two's
// complement bits, which I() turns back into a signed number.
void Ints(Words &w, uint32_t first, std::initializer_list<int32_t> values) {
    for (int32_t v : values)
        w[first++] = (uint32_t)v;
}

float &At(Words &w, uint32_t word) {
    return *reinterpret_cast<float *>(&w[word]);
}

int32_t I(const Words &w, uint32_t word) {
    return (int32_t)w[word];
}

// std140 and std430 float arrays: element e of f at byte 16 + stride x e,
// o after f; the same statements move values between them.
Case StrideCase(const char *name, const char *layout, uint32_t strideBytes) {
    // Case keeps a bare pointer to its source, so the text must outlive this call. The stride
    // picks the slot, 0 for 16 bytes and 1 for 4, so that the second call does not overwrite the
    // string the first case points to.
    static std::string sources[2];
    std::string &source = sources[strideBytes == 16 ? 0 : 1];
    source = std::string(kHead) + "layout(" + layout +
             ", binding = 0) buffer Data { ivec4 k; float f[4]; float o[4]; } d;\n"
             "void main() {\n"
             "    int i = d.k.x; int j = d.k.y;\n"
             "    d.o[i] = d.f[j];\n"
             "    d.f[j] = d.o[3 - i] + 0.5;\n"
             "}\n";
    // All in words: k fills 0 to 3, f starts at 4, and o follows four strides later. Stride 16
    // gives s = 4, o = 20 and 36 words in all; stride 4 gives s = 1, o = 8 and 12 words.
    const uint32_t s = strideBytes / 4, f = 4, o = f + 4 * s;
    return Case{name, source.c_str(), o + 4 * s,
                [=](int v, Words &w) {
                    const int32_t ij[3][2] = {{0, 3}, {2, 1}, {3, 0}};
                    Ints(w, 0, {ij[v][0], ij[v][1], 0, 0});
                    // f holds 10 to 13 and o holds -1 to -4. With stride 16 the three words after
                    // each element stay zero and must still be zero after the run.
                    for (uint32_t e = 0; e < 4; ++e) {
                        w[f + e * s] = W(10.0f + (float)e);
                        w[o + e * s] = W(-1.0f - (float)e);
                    }
                },
                [=](Words &w) {
                    // For i = 0 and j = 3, o[0] becomes f[3] = 13, then f[3] becomes o[3] + 0.5 =
                    // -3.5. The store to f must come second, or o[0] would receive the new value.
                    const int32_t i = I(w, 0), j = I(w, 1);
                    At(w, o + (uint32_t)i * s) = At(w, f + (uint32_t)j * s);
                    At(w, f + (uint32_t)j * s) = At(w, o + (uint32_t)(3 - i) * s) + 0.5f;
                }};
}

const Case kCases[] = {
    {"local-float-array",
     "layout(std430, binding = 0) buffer Data { int i[4]; float f[4]; float o[8]; } d;\n"
     "void main() {\n"
     "    float t[4];\n"
     "    t[0] = d.f[0]; t[1] = d.f[1]; t[2] = d.f[2]; t[3] = d.f[3];\n"
     "    int i = d.i[0]; int j = d.i[1];\n"
     "    t[i] = t[j] + 1.0;\n"
     "    t[j] += t[i];\n"
     "    d.o[0] = t[0]; d.o[1] = t[1]; d.o[2] = t[2]; d.o[3] = t[3];\n"
     "    d.o[4] = t[3 - i];\n"
     "    d.o[d.i[2]] = 9.5;\n"
     "}\n",
     16,
     [](int v, Words &w) {
         // Each row is i, j and the index of the last store into o. The middle row has i equal to
         // j, so a value just written through one index is read through the other.
         const int32_t idx[3][3] = {{0, 3, 5}, {2, 2, 7}, {3, 1, 0}};
         Ints(w, 0, {idx[v][0], idx[v][1], idx[v][2], 0});
         Ramp(w, 4, 4);
     },
     [](Words &w) {
         // Words 4 to 7 are f and 8 to 15 are o. For i = 0 and j = 3, t[0] = 5 + 1 = 6 and t[3] =
         // 5 + 6 = 11. For i = j = 2, t[2] becomes 4.75 and is then doubled to 9.5.
         float t[4];
         for (int e = 0; e < 4; ++e)
             t[e] = At(w, 4 + e);
         const int32_t i = I(w, 0), j = I(w, 1);
         t[i] = t[j] + 1.0f;
         t[j] += t[i];
         for (int e = 0; e < 4; ++e)
             At(w, 8 + e) = t[e];
         At(w, 12) = t[3 - i];
         // This store comes after the copies of t: in the last variant the index is 0 and 9.5 must
         // replace the t[0] already written to o[0].
         At(w, 8 + I(w, 2)) = 9.5f;
     }},
    {"local-matrix-columns-and-elements",
     "layout(std430, binding = 0) buffer Data { int i[4]; vec4 v[3]; vec4 w[2]; float o[4]; } "
     "d;\n"
     "void main() {\n"
     "    mat3 m;\n"
     "    m[0] = d.v[0].xyz; m[1] = d.v[1].xyz; m[2] = d.v[2].xyz;\n"
     "    int i = d.i[0]; int j = d.i[1];\n"
     "    m[i][j] = 7.0;\n"
     "    m[j] = m[i] * 2.0;\n"
     "    d.w[0].xyz = m[j];\n"
     "    d.w[1].xyz = m[i];\n"
     "    d.o[0] = m[i][j]; d.o[1] = m[j][i]; d.o[2] = m[2][j];\n"
     "}\n",
     28,
     [](int v, Words &w) {
         // The rows cover i below j, i equal to j and i above j, all within the three columns and
         // rows of a mat3.
         const int32_t idx[3][2] = {{0, 2}, {1, 1}, {2, 0}};
         Ints(w, 0, {idx[v][0], idx[v][1], 0, 0});
         Ramp(w, 4, 12);
     },
     [](Words &w) {
         float m[3][3];
         // The columns come from vec4 members, so column c starts at word 4 + 4c, and the fourth
         // word of each is never read into the matrix.
         for (int c = 0; c < 3; ++c)
             for (int r = 0; r < 3; ++r)
                 m[c][r] = At(w, 4 + 4 * c + r);
         const int32_t i = I(w, 0), j = I(w, 1);
         m[i][j] = 7.0f;
         // The column is taken as a whole before it is stored, as the GLSL assignment does. With i
         // = j = 1 the column (6.25, 7, 8.75) becomes (12.5, 14, 17.5).
         float column[3];
         for (int r = 0; r < 3; ++r)
             column[r] = m[i][r] * 2.0f;
         for (int r = 0; r < 3; ++r)
             m[j][r] = column[r];
         for (int r = 0; r < 3; ++r) {
             // w[0] is at words 16 to 18 and w[1] at 20 to 22. The shader writes xyz alone, so
             // words 19 and 23 must keep their zeros.
             At(w, 16 + r) = m[j][r];
             At(w, 20 + r) = m[i][r];
         }
         At(w, 24) = m[i][j];
         At(w, 25) = m[j][i];
         At(w, 26) = m[2][j];
     }},
    {"vector-components-at-run-time",
     "layout(std430, binding = 0) buffer Data { int i[4]; vec4 v[2]; float o[4]; } d;\n"
     "void main() {\n"
     "    int i = d.i[0]; int j = d.i[1];\n"
     "    vec4 v = d.v[0];\n"
     "    v[i] = v[j] * 2.0;\n"
     "    v[j] += 1.0;\n"
     "    v[i]++;\n"
     "    d.v[1] = v;\n"
     "    d.o[0] = v[i]; d.o[1] = v.wzyx[j]; d.o[2] = d.v[0][j];\n"
     "    d.v[0][i] = -1.5;\n"
     "}\n",
     16,
     [](int v, Words &w) {
         // The rows include i equal to j, where the assignment, the addition and the increment all
         // hit the same component.
         const int32_t idx[3][2] = {{0, 3}, {2, 2}, {3, 1}};
         Ints(w, 0, {idx[v][0], idx[v][1], 0, 0});
         Ramp(w, 4, 4);
     },
     [](Words &w) {
         // For i = 0 and j = 3, v[0] goes from 1.25 to 5 * 2 = 10, v[3] to 6, and the increment
         // makes v[0] 11. For i = j = 2 the single component runs 3.75, 7.5, 8.5, 9.5.
         float v[4];
         for (int c = 0; c < 4; ++c)
             v[c] = At(w, 4 + c);
         const int32_t i = I(w, 0), j = I(w, 1);
         v[i] = v[j] * 2.0f;
         v[j] += 1.0f;
         v[i] += 1.0f;
         for (int c = 0; c < 4; ++c)
             At(w, 8 + c) = v[c];
         At(w, 12) = v[i];
         // Component j of v.wzyx is component 3 - j of v, so the run-time index has to pass
         // through the swizzle.
         At(w, 13) = v[3 - j];
         // d.v[0][j] is read before d.v[0][i] is overwritten below; with i = j = 2 the result is
         // 3.75, not -1.5.
         At(w, 14) = At(w, 4 + j);
         At(w, 4 + i) = -1.5f;
     }},
    StrideCase("std140-float-array-stride-16", "std140", 16),
    StrideCase("std430-float-array-stride-4", "std430", 4),
    // S: a at 0, b at 16, c at 32; 48 bytes an element (std430).
    {"struct-array-in-storage-block",
     "struct S { float a; vec3 b; ivec2 c; };\n"
     "layout(std430, binding = 0) buffer Data { ivec4 k; S s[3]; float o[4]; } d;\n"
     "void main() {\n"
     "    int i = d.k.x; int j = d.k.y;\n"
     "    d.s[i].b[j] = d.s[j].a;\n"
     "    d.o[0] = d.s[i].b.y;\n"
     "    d.s[j].c[1] = d.k.z;\n"
     "    d.o[1] = d.s[i].b[i];\n"
     "    d.s[2].c.x = d.s[i].c[0] + d.s[j].c.y;\n"
     "}\n",
     44,
     [](int v, Words &w) {
         // Each row is i, j and the integer stored into c[1]. All i and j are at most 2, because
         // they index the three elements and also the components of the vec3 b.
         const int32_t idx[3][3] = {{0, 2, 40}, {1, 1, -3}, {2, 0, 7}};
         Ints(w, 0, {idx[v][0], idx[v][1], idx[v][2], 0});
         for (uint32_t e = 0; e < 3; ++e) {
             // The ramp fills words 4 + 12e to 7 + 12e, which are a and the padding up to b at
             // word 8 + 12e. b therefore starts at zero.
             Ramp(w, 4 + 12 * e, 4, 1.0f + 10.0f * (float)e); // a and b
             Ints(w, 12 + 12 * e, {(int32_t)(100 + e), (int32_t)(200 + e)});
         }
     },
     [](Words &w) {
         const int32_t i = I(w, 0), j = I(w, 1);
         // These turn a member of element e into a word index: one element is 48 bytes, or 12
         // words, after the 4 words of k.
         auto a = [](int e) { return 4u + 12u * (uint32_t)e; };
         auto b = [](int e, int c) { return 8u + 12u * (uint32_t)e + (uint32_t)c; };
         auto c = [](int e, int k) { return 12u + 12u * (uint32_t)e + (uint32_t)k; };
         // For i = 0 and j = 2, b[2] of element 0 takes a of element 2, which is 21. With i = j =
         // 1 the store lands in b.y, so both o[0] and o[1] read 11 back.
         At(w, b(i, j)) = At(w, a(j));
         At(w, 40) = At(w, b(i, 1));
         w[c(j, 1)] = w[2];
         At(w, 41) = At(w, b(i, i));
         // An integer sum that must see the c[1] stored two statements earlier: for i = 0 and j =
         // 2 it is 100 + 40 = 140.
         w[c(2, 0)] = (uint32_t)(I(w, c(i, 0)) + I(w, c(j, 1)));
     }},
    // m[e] column c row r at byte 16 + 48e + 16c + 4r; the row-major
    // mat2x3 r: column c row r at byte 112 + 8r + 4c; o at byte 136.
    {"matrices-in-storage-block",
     "layout(std430, binding = 0) buffer Data { ivec4 k; mat3 m[2];\n"
     "    layout(row_major) mat2x3 r; float o[4]; } d;\n"
     "void main() {\n"
     "    int i = d.k.x; int j = d.k.y; int n = d.k.z;\n"
     "    d.o[0] = d.m[i][j][n];\n"
     "    d.o[1] = d.r[j][n];\n"
     "    d.m[j][i] = d.m[i][n];\n"
     "    d.r[i][n] = 5.0;\n"
     "    d.r[j].x = d.m[1][j].z;\n"
     "    d.o[2] = d.r[i][j];\n"
     "}\n",
     38,
     [](int v, Words &w) {
         // Each row is i, j and n. i and j stay below 2 because they pick among two matrices and
         // among the two columns of r; n may reach 2 as a row or column of a mat3.
         const int32_t idx[3][3] = {{0, 1, 2}, {1, 1, 0}, {1, 0, 1}};
         Ints(w, 0, {idx[v][0], idx[v][1], idx[v][2], 0});
         // Thirty words cover m (4 to 27, padding included) and r (28 to 33); o starts at word 34
         // with zeros.
         Ramp(w, 4, 30);
     },
     [](Words &w) {
         const int32_t i = I(w, 0), j = I(w, 1), n = I(w, 2);
         // m steps 12 words a matrix and 4 a column. In the row-major r it is the row that steps,
         // by 2 words, while the column moves by one: column 1, row 2 is word 28 + 4 + 1 = 33.
         auto m = [](int e, int c, int r) { return 4u + 12u * (uint32_t)e + 4u * c + r; };
         auto rm = [](int c, int r) { return 28u + 2u * (uint32_t)r + (uint32_t)c; };
         At(w, 34) = At(w, m(i, j, n));
         At(w, 35) = At(w, rm(j, n));
         float column[3];
         for (int r = 0; r < 3; ++r)
             column[r] = At(w, m(i, n, r));
         for (int r = 0; r < 3; ++r)
             At(w, m(j, i, r)) = column[r];
         // For i = j = 1 and n = 0 this 5.0 is overwritten at once, since the next store hits the
         // same element. That store reads m[1][1].z, which already holds the column copied above
         // from m[1][0], so it gives 18.75.
         At(w, rm(i, n)) = 5.0f;
         At(w, rm(j, 0)) = At(w, m(1, j, 2));
         At(w, 36) = At(w, rm(i, j));
     }},
    {"arrays-of-arrays-and-constant-arrays",
     "layout(std430, binding = 0) buffer Data { ivec4 k; float o[8]; } d;\n"
     "void main() {\n"
     "    int i = d.k.x; int j = d.k.y;\n"
     "    const float c[4] = float[4](0.5, 1.5, 2.5, 3.5);\n"
     "    float t[2][3];\n"
     "    t[0][0] = 1.0; t[0][1] = 2.0; t[0][2] = 3.0;\n"
     "    t[1][0] = 4.0; t[1][1] = 5.0; t[1][2] = 6.0;\n"
     "    t[i][j] = c[j + i];\n"
     "    d.o[0] = t[i][j]; d.o[1] = t[1 - i][j]; d.o[2] = t[i][2 - j]; d.o[3] = c[i];\n"
     "    d.o[4] = t[1][j];\n"
     "}\n",
     12,
     [](int v, Words &w) {
         // The rows keep i below 2, j below 3 and i + j at most 3, so that the subscripts of t and
         // c[j + i] all stay in range.
         const int32_t idx[3][2] = {{0, 2}, {1, 0}, {1, 1}};
         Ints(w, 0, {idx[v][0], idx[v][1], 0, 0});
     },
     [](Words &w) {
         const int32_t i = I(w, 0), j = I(w, 1);
         const float c[4] = {0.5f, 1.5f, 2.5f, 3.5f};
         float t[2][3] = {{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}};
         // For i = 0 and j = 2, t[0][2] becomes c[2] = 2.5, and the outputs are 2.5, 6, 1, 0.5 and
         // 6. With i = j = 1 the same stored element is read by three different subscript forms.
         t[i][j] = c[j + i];
         At(w, 4) = t[i][j];
         At(w, 5) = t[1 - i][j];
         At(w, 6) = t[i][2 - j];
         At(w, 7) = c[i];
         At(w, 8) = t[1][j];
     }},
    // Three instances of Data, 64 words apart: k at word 0, x at 4, y at 8.
    // (ES indexes arrays of storage blocks by constants only.)
    {"array-of-blocks-desktop",
     "#version 430\nlayout(local_size_x = 1) in;\n"
     "layout(std430, binding = 0) buffer Data { ivec4 k; vec4 x; float y[2]; } b[3];\n"
     "void main() {\n"
     "    int i = b[0].k.x; int j = b[0].k.y; int n = b[0].k.z;\n"
     "    b[i].x[j] = b[j].y[n];\n"
     "    b[2].y[0] = b[i].x.z + b[j].x[n];\n"
     "    b[j].y[n] = b[1].x.w;\n"
     "    b[i].k.w = b[j].k.x + 10;\n"
     "}\n",
     3 * kInstanceWords,
     [](int v, Words &w) {
         // Each row is i, j and n, read from the first instance alone. i and j choose an instance,
         // and j also a component of x; n picks an element of y, so it is at most 1.
         const int32_t idx[3][3] = {{0, 2, 1}, {1, 1, 0}, {2, 0, 1}};
         Ints(w, 0, {idx[v][0], idx[v][1], idx[v][2], 0});
         for (uint32_t e = 0; e < 3; ++e) {
             // Six words cover x and both elements of y. Instances start at 1, 11 and 21, so
             // reading from the wrong block gives a visibly different value.
             Ramp(w, e * kInstanceWords + 4, 6, 1.0f + 10.0f * (float)e);
             // Instance 0 keeps the indices in its k, so only the later ones get 50 and 100 in
             // k.x.
             if (e > 0)
                 Ints(w, e * kInstanceWords, {(int32_t)(50 * e), 0, 0, 0});
         }
     },
     [](Words &w) {
         const int32_t i = I(w, 0), j = I(w, 1), n = I(w, 2);
         auto at = [](int e, uint32_t word) { return (uint32_t)e * kInstanceWords + word; };
         // For i = 0, j = 2 and n = 1, b[0].x.z becomes b[2].y[1] = 27.25. The next statement
         // reads it back: 27.25 + 22.25 = 49.5 goes to b[2].y[0]. Then b[2].y[1] becomes b[1].x.w
         // = 14.75, and b[0].k.w becomes 100 + 10 = 110.
         At(w, at(i, 4 + j)) = At(w, at(j, 8 + n));
         At(w, at(2, 8)) = At(w, at(i, 6)) + At(w, at(j, 4 + n));
         At(w, at(j, 8 + n)) = At(w, at(1, 7));
         w[at(i, 3)] = (uint32_t)(I(w, at(j, 0)) + 10);
     },
     3},
    // A swizzle of a matrix column reads the column's components: m column
    // c row r at word 4 + 4c + r, o at word 16.
    {"matrix-column-swizzles",
     "layout(std430, binding = 0) buffer Data { ivec4 k; mat3 m; vec4 o[2]; } d;\n"
     "void main() {\n"
     "    int i = d.k.x;\n"
     "    mat3 t = d.m;\n"
     "    d.o[0].xy = t[1].zx; d.o[0].zw = t[i].yx;\n"
     "    d.o[1].xy = d.m[2].zy; d.o[1].zw = d.m[i].xz;\n"
     "}\n",
     24,
     [](int v, Words &w) {
         // i is the variant number itself, so each of the three columns is selected once.
         Ints(w, 0, {v, 0, 0, 0});
         Ramp(w, 4, 12);
     },
     [](Words &w) {
         const int32_t i = I(w, 0);
         auto m = [&](int c, int r) { return At(w, 4u + 4u * (uint32_t)c + (uint32_t)r); };
         // In the order of the stores: two swizzles of the local copy t, by constant and by i,
         // then two of the matrix in the buffer. t[1].zx gives 8.75 and 6.25, the ramp values at
         // words 10 and 8.
         const float o[8] = {m(1, 2), m(1, 0), m(i, 1), m(i, 0),
                             m(2, 2), m(2, 1), m(i, 0), m(i, 2)};
         for (int k = 0; k < 8; ++k)
             At(w, 16 + k) = o[k];
     }},
    // Arrays of arrays in block memory (std140): a[x][y] at byte
    // 16 + 16 (3x + y), p[x][y] at 112 + 16 (2x + y), o[e] at 176 + 16e.
    {"arrays-of-arrays-in-storage-block",
     "layout(std140, binding = 0) buffer Data { ivec4 k; float a[2][3]; vec2 p[2][2];\n"
     "    float o[4]; } d;\n"
     "void main() {\n"
     "    int i = d.k.x; int j = d.k.y;\n"
     "    d.o[0] = d.a[i][j];\n"
     "    d.a[1 - i][2 - j] = d.p[i][1].y;\n"
     "    d.p[1 - i][i] = d.p[1][0].yx;\n"
     "    d.o[1] = d.a[i][2];\n"
     "    d.o[2] = d.p[i][j / 2][j % 2];\n"
     "}\n",
     60,
     [](int v, Words &w) {
         // i is below 2 and j below 3, so 1 - i and 2 - j are valid too. j is also split into j /
         // 2 and j % 2 to address a vec2 and its component.
         const int32_t idx[3][2] = {{0, 2}, {1, 0}, {1, 1}};
         Ints(w, 0, {idx[v][0], idx[v][1], 0, 0});
         // std140 gives each float and each vec2 a 16-byte slot, hence the step of 4 words. a
         // holds 0.5 to 5.5, and p starts its elements at -10, -20, -30 and -40, so no value
         // occurs in both.
         for (uint32_t e = 0; e < 6; ++e)
             At(w, 4 + 4 * e) = 0.5f + (float)e;
         for (uint32_t e = 0; e < 4; ++e)
             Ramp(w, 28 + 4 * e, 2, -10.0f * (float)(e + 1));
     },
     [](Words &w) {
         const int32_t i = I(w, 0), j = I(w, 1);
         auto a = [](int x, int y) { return 4u + 4u * (uint32_t)(3 * x + y); };
         auto p = [](int x, int y) { return 28u + 4u * (uint32_t)(2 * x + y); };
         auto o = [](int e) { return 44u + 4u * (uint32_t)e; };
         At(w, o(0)) = At(w, a(i, j));
         At(w, a(1 - i, 2 - j)) = At(w, p(i, 1) + 1);
         // Both components are read before either is written. For i = 0 the target is p[1][0]
         // itself, which must turn from (-30, -28.75) into (-28.75, -30); storing one at a time
         // would duplicate a value.
         const float yx[2] = {At(w, p(1, 0) + 1), At(w, p(1, 0))};
         At(w, p(1 - i, i)) = yx[0];
         At(w, p(1 - i, i) + 1) = yx[1];
         // Read after the store into a[1 - i][2 - j], but in the other row, so the earlier store
         // must not show here.
         At(w, o(1)) = At(w, a(i, 2));
         At(w, o(2)) = At(w, p(i, j / 2) + (uint32_t)(j % 2));
     }},
    // A member stored from its own swizzle: every component is read before
    // any is written.
    {"member-stored-from-its-own-swizzle",
     "layout(std430, binding = 0) buffer Data { vec4 v; vec4 w[2]; } d;\n"
     "void main() {\n"
     "    d.v = d.v.yxwz;\n"
     "    d.w[1].zx = d.w[1].xz;\n"
     "}\n",
     12, [](int v, Words &w) { Ramp(w, 0, 12, (float)v); },
     [](Words &w) {
         // yxwz exchanges words 0 with 1 and 2 with 3, and zx = xz exchanges x and z of w[1],
         // words 8 and 10. w[0] and the y and w of w[1] must stay as they were.
         std::swap(w[0], w[1]);
         std::swap(w[2], w[3]);
         std::swap(w[8], w[10]);
     }},
    {"local-struct-array",
     "struct L { float a; vec2 b; float c[2]; };\n"
     "layout(std430, binding = 0) buffer Data { ivec4 k; float o[8]; } d;\n"
     "void main() {\n"
     "    int i = d.k.x; int j = d.k.y;\n"
     "    L t[3];\n"
     "    t[0].a = 1.0; t[1].a = 2.0; t[2].a = 3.0;\n"
     "    t[0].b = d.o[0] + d.o[1] * d.o[2] * vec2(0.0, 0.0);\n"
     "    t[1].b = t[0].b; t[2].b = t[0].b;\n"
     "    t[i].c[j] = t[j].a + 0.5;\n"
     "    t[j].c[1 - j] = 7.0;\n"
     "    t[i].b[j] = t[2 - i].a;\n"
     "    d.o[0] = t[i].c[j]; d.o[1] = t[j].c[1 - j]; d.o[2] = t[i].b[j]; d.o[3] = t[1].a;\n"
     "}\n",
     12,
     [](int v, Words &w) {
         // i picks one of three elements and j one of two array or vector entries, so 1 - j and 2
         // - i are in range as well.
         const int32_t idx[3][2] = {{0, 1}, {2, 0}, {1, 1}};
         Ints(w, 0, {idx[v][0], idx[v][1], 0, 0});
         Ramp(w, 4, 8);
     },
     [](Words &w) {
         const int32_t i = I(w, 0), j = I(w, 1);
         struct L {
             // The zeros in c are placeholders: the shader reads back just those elements of c
             // that it has written, so the undefined initial contents of its local array never
             // reach the output.
             float a, b[2], c[2];
         } t[3] = {{1.0f, {0, 0}, {0, 0}}, {2.0f, {0, 0}, {0, 0}}, {3.0f, {0, 0}, {0, 0}}};
         // The product with zero vanishes, leaving o[0] = 1.25 in both components, but the value
         // comes from the buffer and so is not known when the shader is compiled.
         const float b = At(w, 4) + At(w, 5) * At(w, 6) * 0.0f;
         for (L &l : t)
             l.b[0] = l.b[1] = b;
         // For i = 0 and j = 1, t[0].c[1] = 2 + 0.5 = 2.5, t[1].c[0] = 7 and t[0].b[1] = t[2].a =
         // 3, so the outputs are 2.5, 7, 3 and 2.
         t[i].c[j] = t[j].a + 0.5f;
         t[j].c[1 - j] = 7.0f;
         t[i].b[j] = t[2 - i].a;
         At(w, 4) = t[i].c[j];
         At(w, 5) = t[j].c[1 - j];
         At(w, 6) = t[i].b[j];
         At(w, 7) = t[1].a;
     }},
    // Arrays of one element: index 0 at run time (S: a at 0, b at 16).
    {"one-element-arrays-in-storage-block",
     "struct S { float a; vec3 b; };\n"
     "layout(std430, binding = 0) buffer Data { ivec4 k; S s[1]; float g[1]; } d;\n"
     "void main() {\n"
     "    int i = d.k.x;\n"
     "    d.s[i].b[i + 1] = d.g[i];\n"
     "    d.g[i] = d.s[i].a;\n"
     "}\n",
     13,
     [](int v, Words &w) {
         // i is 0 in all variants, the one valid index. v goes into k.y, which the shader does not
         // read, and shifts the ramp so that the data differs between variants.
         Ints(w, 0, {0, v, 0, 0});
         Ramp(w, 4, 9, (float)v);
     },
     [](Words &w) {
         // S is padded to 32 bytes, so g[0] is at word 12 and b[1] at word 9. g must be copied out
         // before it is replaced by a: for v = 0, word 9 gets 10 and word 12 then gets 0.
         At(w, 9) = At(w, 12);
         At(w, 12) = At(w, 4);
     }},
    // The unsized last member: element e at byte 16 + 4e.
    {"unsized-storage-array",
     "layout(std430, binding = 0) buffer Data { ivec4 k; float g[]; } d;\n"
     "void main() {\n"
     "    int i = d.k.x; int j = d.k.y;\n"
     "    d.g[i] = d.g[j] + d.g[5];\n"
     "    d.g[7] = d.g[i + 1];\n"
     "}\n",
     12,
     [](int v, Words &w) {
         // The buffer has 12 words, which leaves g eight elements after k. The largest i is 6, so
         // g[i + 1] is at most g[7].
         const int32_t idx[3][2] = {{0, 6}, {4, 4}, {6, 1}};
         Ints(w, 0, {idx[v][0], idx[v][1], 0, 0});
         Ramp(w, 4, 8);
     },
     [](Words &w) {
         const int32_t i = I(w, 0), j = I(w, 1);
         // For i = 0 and j = 6, g[0] = 8.75 + 7.5 = 16.25 and g[7] = g[1] = 2.5. For i = 6 the
         // second statement stores g[7] into itself and must leave it at 10.
         At(w, 4 + i) = At(w, 4 + j) + At(w, 9);
         At(w, 11) = At(w, 4 + i + 1);
     }},
    // An unsized array of structs: element e at byte 16 + 16e (a at +0, b
    // at +8).
    {"unsized-array-of-structs",
     "struct P { vec2 a; float b[2]; };\n"
     "layout(std430, binding = 0) buffer Data { ivec4 k; P p[]; } d;\n"
     "void main() {\n"
     "    int i = d.k.x; int j = d.k.y;\n"
     "    d.p[i].a = d.p[j].a.yx + vec2(d.p[j].b[1]);\n"
     "    d.p[2].b[i & 1] = d.p[i].b[0] * 2.0;\n"
     "}\n",
     16,
     [](int v, Words &w) {
         // Sixteen words leave room for three elements after k, so i and j are at most 2.
         const int32_t idx[3][2] = {{0, 2}, {2, 1}, {1, 1}};
         Ints(w, 0, {idx[v][0], idx[v][1], 0, 0});
         Ramp(w, 4, 12);
     },
     [](Words &w) {
         const int32_t i = I(w, 0), j = I(w, 1);
         // Both sums are formed before anything is stored. With i = j = 1 the source and target
         // are the same vec2: (6.25, 7.5) becomes (17.5, 16.25), and y would be wrong if it used
         // the x already written.
         const float x = At(w, 5 + 4 * j) + At(w, 7 + 4 * j);
         const float y = At(w, 4 + 4 * j) + At(w, 7 + 4 * j);
         At(w, 4 + 4 * i) = x;
         At(w, 5 + 4 * i) = y;
         // The constant index 2 is combined with the run-time i & 1. For i = 2 the statement
         // doubles p[2].b[0] in place, from 13.75 to 27.5.
         At(w, 14 + (i & 1)) = At(w, 6 + 4 * i) * 2.0f;
     }},
    {"array-of-blocks-constant-indices",
     "layout(std430, binding = 0) buffer Data { ivec4 k; vec4 x; float y[2]; } b[3];\n"
     "void main() {\n"
     "    int n = b[0].k.z;\n"
     "    b[2].x[n] = b[1].y[n];\n"
     "    b[0].y[1] = b[2].x.z + b[1].x[n];\n"
     "    b[1].k.w = b[2].k.x;\n"
     "}\n",
     3 * kInstanceWords,
     [](int v, Words &w) {
         // n is 0, 1, 0 over the variants, since y has two elements. It is the sole run-time index
         // here; the blocks are chosen by constants, which ES accepts.
         Ints(w, 0, {0, 0, v % 2, 0});
         for (uint32_t e = 0; e < 3; ++e) {
             Ramp(w, e * kInstanceWords + 4, 6, 1.0f + 10.0f * (float)e);
             // In instance 0 the marker goes into k.w so as not to disturb the indices. In the
             // others it goes into k.x, giving 51 and 101.
             Ints(w, e * kInstanceWords + (e ? 0 : 3), {(int32_t)(50 * e + 1)});
         }
     },
     [](Words &w) {
         const int32_t n = I(w, 2);
         auto at = [](int e, uint32_t word) { return (uint32_t)e * kInstanceWords + word; };
         // For n = 0, b[2].x[0] = b[1].y[0] = 16, then b[0].y[1] = 23.5 + 11 = 34.5, and b[1].k.w
         // = 101.
         At(w, at(2, 4 + n)) = At(w, at(1, 8 + n));
         At(w, at(0, 9)) = At(w, at(2, 6)) + At(w, at(1, 4 + n));
         w[at(1, 3)] = w[at(2, 0)];
     },
     3},
};

std::string SourceOf(const Case &k) {
    // rfind with position 0 can match at the very start alone, so this is a prefix test. Both the
    // interpreter and the lavapipe path take their source from here and so compile the same text.
    return std::string(k.source).rfind("#version", 0) == 0 ? k.source
                                                           : kHead + std::string(k.source);
}

class Subscripts : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        // The test controls are reset before the compiler is initialised, so that a setting left
        // by an earlier test does not carry over.
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }
};

int32_t UniformIndex(const qxSHADER *s, const char *name) {
    for (uint32_t i = 0; i < s->uniformCount; ++i)
        if (std::strcmp(s->uniforms[i].name, name) == 0)
            return (int32_t)s->uniforms[i].index;
    return -1;
}

// Compiles the case with this library and runs it in the interpreter over
// *data (Data's address 0, or 256 bytes an instance).
void RunOurs(const Case &k, Words *data) {
    const std::string source = SourceOf(k);
    // desktop GLSL compiles under the desktop client API
    qxSetClientApiVersion(source.find(" es\n") == std::string::npos ? 7 : 4);
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    const int32_t status =
        qxCompileShader(3, (uint32_t)source.size(), source.c_str(), &shader, &log);
    // The log is copied before it is freed, as the assertion below still prints it. The pointer
    // may be null when there is nothing to report.
    const std::string text = log ? log : "";
    qxoOS_Free(nullptr, log);
    // The shader is owned from here on, so an assertion that returns early still destroys it.
    std::unique_ptr<qxSHADER, tscSTATUS (*)(qxSHADER *)> owner(shader, qxSHADER_Destroy);
    ASSERT_EQ(status, 0) << text << source;
    // The block is reached through a uniform that holds its byte address, one register for each
    // instance.
    const int32_t address = UniformIndex(shader, "#Data$address");
    ASSERT_GE(address, 0);
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    // Addresses are in bytes: 0, 256 and 512 for three instances. A plain block still needs its
    // one register, set to 0.
    for (uint32_t e = 0; e < (k.instances ? k.instances : 1); ++e)
        st->uniforms[address][e][0] = e * kInstanceWords * 4;
    // The interpreter works directly on the caller's words, so the results are in *data after the
    // run and nothing is copied back.
    st->memory = data->data();
    st->memoryWords = (uint32_t)data->size();
    ASSERT_EQ(tscInterpRun(shader, st.get(), 100000), 0) << "fault at " << st->faultCode;
}

void ExpectSameWords(const Words &got, const Words &want, const char *who) {
    // The sizes are checked first because the loop indexes both vectors. Words are compared as
    // bits, and a mismatch prints both readings, since a word may hold a float or an integer.
    ASSERT_EQ(got.size(), want.size());
    for (size_t w = 0; w < got.size(); ++w)
        EXPECT_EQ(got[w], want[w])
            << who << ": word " << w << " is " << F(got[w]) << " (" << (int32_t)got[w]
            << "), expected " << F(want[w]) << " (" << (int32_t)want[w] << ")";
}

// The reference works on a copy taken before the run, so both sides start from the same words, and
// all words are compared, not just the outputs.
TEST_P(Subscripts, InterpreterMatchesTheReference) {
    const Case &k = GetParam();
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        Words data(k.words, 0);
        k.fill(v, data);
        Words expected = data;
        k.reference(expected);
        ASSERT_NO_FATAL_FAILURE(RunOurs(k, &data));
        ExpectSameWords(data, expected, "interpreter");
    }
}

TEST_P(Subscripts, LavapipeMatchesTheReference) {
    const Case &k = GetParam();
    ASSERT_TRUE(GlslangValidatorFound());
    std::string log;
    // One compile serves all three variants, because the indices are read from the buffer and not
    // built into the shader.
    const std::vector<uint32_t> spirv = CompileSpirv(SourceOf(k), &log);
    ASSERT_FALSE(spirv.empty()) << log << SourceOf(k);
    // Each range is a byte offset and a length, one for each instance. For a plain block the list
    // stays empty.
    std::vector<lavapipe::Runner::Range> ranges;
    for (uint32_t e = 0; e < k.instances; ++e)
        ranges.push_back({e * kInstanceWords * 4, kInstanceWords * 4});
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        Words data(k.words, 0);
        k.fill(v, data);
        Words expected = data;
        k.reference(expected);
        std::string error;
        ASSERT_TRUE(runner.Run(spirv, &data, &error, ranges)) << error;
        ExpectSameWords(data, expected, "lavapipe");
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Subscripts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return CaseName(info.param.name, info.index);
                         });

} // namespace

namespace {

class SubscriptShaders : public ::testing::Test {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
        // These tests use ES shaders, so the version is set once here; RunOurs above chooses it by
        // source instead.
        qxSetClientApiVersion(4);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }
};

// Owns the shader of one compile and destroys it at the end of the scope, which is before TearDown
// finalises the compiler. It is filled through a pointer and should not be copied, as both copies
// would destroy the same shader.
struct Compiled {
    qxSHADER *shader = nullptr;
    std::string log;
    int32_t status = 0;
    ~Compiled() { qxSHADER_Destroy(shader); }
};

// Does not assert anything, so tests can also examine a rejected shader's status and log.
void Compile(uint32_t kind, const std::string &source, Compiled *out) {
    char *log = nullptr;
    out->status =
        qxCompileShader(kind, (uint32_t)source.size(), source.c_str(), &out->shader, &log);
    out->log = log ? log : "";
    qxoOS_Free(nullptr, log);
}

int32_t AttributeIndex(const qxSHADER *s, const char *name) {
    for (uint32_t i = 0; i < s->attributeCount; ++i)
        if (std::strcmp(s->attributes[i].name, name) == 0)
            return (int32_t)s->attributes[i].index;
    return -1;
}

int32_t OutputIndex(const qxSHADER *s, const char *name) {
    for (uint32_t i = 0; i < s->outputCount; ++i)
        if (std::strcmp(s->outputs[i].name, name) == 0)
            return (int32_t)i;
    return -1;
}

// Uniform arrays (one uniform, a register an element), an array of matrix
// uniforms, an output array and an array of uniform blocks (ES 3.20), all
// indexed by uniforms at run time, against the same arithmetic here.
TEST_F(SubscriptShaders, UniformOutputAndUniformBlockArraysInTheInterpreter) {
    // k and l select array elements, matrix columns and block instances in both orders, so an
    // exchange of two subscripts gives another value. q[k] and q[1 - k] together write both
    // elements of q.
    const char *source = "#version 320 es\n"
                         "uniform vec4 u[3];\nuniform mat2 n[2];\nuniform int k;\nuniform int l;\n"
                         "layout(std140) uniform B { vec4 x; float y[2]; } b[2];\n"
                         "out vec4 o;\nout vec4 q[2];\n"
                         "void main() {\n"
                         "    o = u[k] + u[l];\n"
                         "    o.y = n[l][k].y;\n"
                         "    o.z = b[k].y[l] + b[l].x[k];\n"
                         "    q[k] = u[2];\n"
                         "    q[1 - k] = n[k][l].xyxy;\n"
                         "    gl_Position = o;\n"
                         "}\n";
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    ASSERT_EQ(JudgeGlslang(source, "vert", &judged), 0) << judged;
    Compiled c;
    Compile(1, source, &c);
    ASSERT_EQ(c.status, 0) << c.log;
    const int32_t ui = UniformIndex(c.shader, "u"), ni = UniformIndex(c.shader, "n"),
                  ki = UniformIndex(c.shader, "k"), li = UniformIndex(c.shader, "l"),
                  bi = UniformIndex(c.shader, "#B$address");
    const int32_t oi = OutputIndex(c.shader, "o"), qi = OutputIndex(c.shader, "q");
    ASSERT_TRUE(ui >= 0 && ni >= 0 && ki >= 0 && li >= 0 && bi >= 0 && oi >= 0 && qi >= 0);
    float u[3][4], n[2][2][2];
    for (int e = 0; e < 3; ++e)
        for (int c4 = 0; c4 < 4; ++c4)
            u[e][c4] = 0.5f * (float)(4 * e + c4) - 2.0f;
    // The values run from 0.25 to 14.25 and are all different, so a wrong matrix, column or row is
    // noticed.
    for (int e = 0; e < 2; ++e)
        for (int col = 0; col < 2; ++col)
            for (int row = 0; row < 2; ++row)
                n[e][col][row] = 10.0f * (float)e + 3.0f * (float)col + (float)row + 0.25f;
    // B (std140): x at byte 0, y[e] at byte 16 + 16e; instances at 256, 512.
    Words memory(256, 0);
    float x[2][4], y[2][2];
    for (int e = 0; e < 2; ++e) {
        for (int c4 = 0; c4 < 4; ++c4) {
            // Instance e starts at word 64 (e + 1). x holds -1 to -8 and y holds 100, 101, 110 and
            // 111, so the two members cannot be confused.
            x[e][c4] = -1.0f - (float)(4 * e + c4);
            memory[(256 * (e + 1)) / 4 + c4] = W(x[e][c4]);
        }
        for (int i = 0; i < 2; ++i) {
            y[e][i] = 100.0f + (float)(10 * e + i);
            memory[(256 * (e + 1) + 16 + 16 * i) / 4] = W(y[e][i]);
        }
    }
    // Both indices stay below 2 because n, b and q have two elements; u[2] is reached by its
    // constant index.
    const int kl[3][2] = {{0, 1}, {1, 0}, {1, 1}};
    for (const auto &v : kl) {
        const int k = v[0], l = v[1];
        SCOPED_TRACE(k * 10 + l);
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        for (int e = 0; e < 3; ++e)
            for (int c4 = 0; c4 < 4; ++c4)
                st->uniforms[ui][e][c4] = W(u[e][c4]);
        // A mat2 takes one register a column, so matrix e of the array begins at register 2e.
        for (int e = 0; e < 2; ++e)
            for (int col = 0; col < 2; ++col)
                for (int row = 0; row < 2; ++row)
                    st->uniforms[ni][2 * e + col][row] = W(n[e][col][row]);
        st->uniforms[ki][0][0] = (uint32_t)k;
        st->uniforms[li][0][0] = (uint32_t)l;
        // The two address registers point to bytes 256 and 512, where the instances were laid out
        // above.
        st->uniforms[bi][0][0] = 256;
        st->uniforms[bi][1][0] = 512;
        st->memory = memory.data();
        st->memoryWords = (uint32_t)memory.size();
        ASSERT_EQ(tscInterpRun(c.shader, st.get(), 10000), 0) << "fault at " << st->faultCode;
        float o[4], q[2][4];
        // Follows the shader's order: the whole vector first, then y and z replaced. For k = 0 and
        // l = 1, o is (-2, 11.25, 96, 1), where 96 is y[0][1] + x[1][0] = 101 - 5.
        for (int c4 = 0; c4 < 4; ++c4)
            o[c4] = u[k][c4] + u[l][c4];
        o[1] = n[l][k][1];
        o[2] = y[k][l] + x[l][k];
        for (int c4 = 0; c4 < 4; ++c4) {
            q[k][c4] = u[2][c4];
            q[1 - k][c4] = n[k][l][c4 % 2];
        }
        uint32_t got[4];
        ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)oi, 0, got), 0);
        for (int c4 = 0; c4 < 4; ++c4)
            EXPECT_EQ(F(got[c4]), o[c4]) << "o." << c4;
        for (int e = 0; e < 2; ++e) {
            ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)qi, (uint32_t)e, got), 0);
            for (int c4 = 0; c4 < 4; ++c4)
                EXPECT_EQ(F(got[c4]), q[e][c4]) << "q[" << e << "]." << c4;
        }
    }
}

// Array members of input and output blocks: one output (or input) of as
// many elements, indexed at run time like any register array.
TEST_F(SubscriptShaders, ArrayMembersOfInputAndOutputBlocks) {
    ASSERT_TRUE(GlslangValidatorFound());
    const char *vertex = "#version 320 es\nin vec4 a;\nuniform int k;\n"
                         "out V { vec4 c[2]; float f[3]; } v;\n"
                         "void main() {\n"
                         "    v.c[0] = a; v.c[1] = -a; v.c[k] = a * 2.0;\n"
                         "    v.f[0] = a.x; v.f[1] = a.y; v.f[2] = a.z; v.f[k + 1] = 9.0;\n"
                         "    gl_Position = a;\n"
                         "}\n";
    const char *fragment = "#version 320 es\nprecision highp float;\nuniform int k;\n"
                           "in V { vec4 c[2]; float f[3]; };\nout vec4 o;\n"
                           "void main() { o = c[k] * f[2 - k]; o.w = f[k]; }\n";
    std::string judged;
    ASSERT_EQ(JudgeGlslang(vertex, "vert", &judged), 0) << judged;
    ASSERT_EQ(JudgeGlslang(fragment, "frag", &judged), 0) << judged;
    const float a[4] = {1.5f, -2.0f, 0.25f, 3.0f};
    // k stays below 2, which keeps c[k], f[k + 1] and f[2 - k] inside their arrays.
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        Compiled vs;
        Compile(1, vertex, &vs);
        ASSERT_EQ(vs.status, 0) << vs.log;
        const int32_t ai = AttributeIndex(vs.shader, "a"), ki = UniformIndex(vs.shader, "k");
        const int32_t ci = OutputIndex(vs.shader, "V.c"), fi = OutputIndex(vs.shader, "V.f");
        ASSERT_TRUE(ai >= 0 && ki >= 0 && ci >= 0 && fi >= 0);
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        for (int i = 0; i < 4; ++i)
            st->attributes[ai][0][i] = W(a[i]);
        st->uniforms[ki][0][0] = (uint32_t)k;
        ASSERT_EQ(tscInterpRun(vs.shader, st.get(), 1000), 0) << "fault at " << st->faultCode;
        // Starts from the constant stores; the run-time ones are applied on top. f ends as (1.5,
        // 9, 0.25) for k = 0 and (1.5, -2, 9) for k = 1.
        float c[2][4], f[3] = {a[0], a[1], a[2]};
        for (int i = 0; i < 4; ++i) {
            c[0][i] = a[i];
            c[1][i] = -a[i];
            // Must come after the two plain stores, as in the shader: for k = 0 it replaces c[0],
            // for k = 1 it replaces c[1].
            c[k][i] = a[i] * 2.0f;
        }
        f[k + 1] = 9.0f;
        uint32_t out[4];
        for (int e = 0; e < 2; ++e) {
            ASSERT_EQ(tscInterpOutput(vs.shader, st.get(), (uint32_t)ci, (uint32_t)e, out), 0);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(F(out[i]), c[e][i]) << "v.c[" << e << "]." << i;
        }
        // A float array still takes one register an element, with the value in the first
        // component.
        for (int e = 0; e < 3; ++e) {
            ASSERT_EQ(tscInterpOutput(vs.shader, st.get(), (uint32_t)fi, (uint32_t)e, out), 0);
            EXPECT_EQ(F(out[0]), f[e]) << "v.f[" << e << "]";
        }

        Compiled fs;
        Compile(2, fragment, &fs);
        ASSERT_EQ(fs.status, 0) << fs.log;
        // The fragment block has no instance name, yet its members are found under the same
        // block-qualified names as in the vertex shader.
        const int32_t ic = AttributeIndex(fs.shader, "V.c"), iff = AttributeIndex(fs.shader, "V.f"),
                      fk = UniformIndex(fs.shader, "k"), o = OutputIndex(fs.shader, "o");
        ASSERT_TRUE(ic >= 0 && iff >= 0 && fk >= 0 && o >= 0);
        st.reset(new tscINTERP_STATE());
        // The inputs are the expected vertex outputs computed above, not the words read back, so
        // this half does not depend on the interpreter's vertex run.
        for (int e = 0; e < 2; ++e)
            for (int i = 0; i < 4; ++i)
                st->attributes[ic][e][i] = W(c[e][i]);
        for (int e = 0; e < 3; ++e)
            st->attributes[iff][e][0] = W(f[e]);
        st->uniforms[fk][0][0] = (uint32_t)k;
        ASSERT_EQ(tscInterpRun(fs.shader, st.get(), 1000), 0) << "fault at " << st->faultCode;
        ASSERT_EQ(tscInterpOutput(fs.shader, st.get(), (uint32_t)o, 0, out), 0);
        // w is left out because the shader replaces it by f[k]. For k = 0, o.x is 3 * 0.25 = 0.75
        // and o.w is 1.5.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(F(out[i]), c[k][i] * f[2 - k]) << "o." << i;
        EXPECT_EQ(F(out[3]), f[k]) << "o.w";
    }
}

// Constant subscripts in a vertex shader: a local array (ES 1.00), an
// element of an array of uniform blocks and an array member of an unnamed
// storage block, read back through gl_Position.
TEST_F(SubscriptShaders, ConstantSubscriptsInAVertexShader) {
    ASSERT_TRUE(GlslangValidatorFound());
    const float a[4] = {1.5f, -2.0f, 0.25f, 3.0f};
    struct Row {
        const char *source;
        const char *block;  // address uniform of the block in memory, or nullptr
        // In words: u[1] is one 256-byte instance in, which is word 64, and x[1] is the second
        // vec4 of its block, which is word 4.
        uint32_t wordOfX1;  // where the read vector lies in that memory
        uint32_t instances; // address registers (256 bytes apart)
    } const rows[] = {
        {"attribute vec4 a;\nvoid main() { vec4 t[2]; t[0] = a; t[1] = -a; gl_Position = t[0] "
         "- t[1]; }\n",
         nullptr, 0, 0},
        {"#version 310 es\nlayout(std140) uniform U { vec4 x; } u[2];\n"
         "void main() { gl_Position = u[1].x; }\n",
         "#U$address", 64, 2},
        {"#version 310 es\nlayout(std430) buffer S { vec4 x[2]; float y; };\n"
         "void main() { gl_Position = x[1]; }\n",
         "#S$address", 4, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.source);
        std::string judged;
        ASSERT_EQ(JudgeGlslang(r.source, "vert", &judged), 0) << judged;
        Compiled c;
        Compile(1, r.source, &c);
        ASSERT_EQ(c.status, 0) << c.log;
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        Words memory(256, 0);
        float want[4];
        if (r.block) {
            const int32_t address = UniformIndex(c.shader, r.block);
            ASSERT_GE(address, 0);
            for (uint32_t e = 0; e < r.instances; ++e)
                st->uniforms[address][e][0] = e * 256;
            // Word w holds w / 2, so the value read tells where it came from: 32 to 33.5 for
            // u[1].x and 2 to 3.5 for x[1].
            for (uint32_t w = 0; w < memory.size(); ++w)
                memory[w] = W(0.5f * (float)w);
            for (int i = 0; i < 4; ++i)
                want[i] = F(memory[r.wordOfX1 + (uint32_t)i]);
            st->memory = memory.data();
            st->memoryWords = (uint32_t)memory.size();
        } else {
            const int32_t ai = AttributeIndex(c.shader, "a");
            ASSERT_GE(ai, 0);
            for (int i = 0; i < 4; ++i) {
                st->attributes[ai][0][i] = W(a[i]);
                // t[0] - t[1] is a - (-a), so gl_Position must be twice the input: (3, -4, 0.5,
                // 6).
                want[i] = a[i] - -a[i];
            }
        }
        ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0) << "fault at " << st->faultCode;
        const int32_t pos = OutputIndex(c.shader, "gl_Position");
        ASSERT_GE(pos, 0);
        uint32_t out[4];
        ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)pos, 0, out), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(F(out[i]), want[i]) << i;
    }
}

// Indices that glslangValidator rejects are rejected here too, with the
// reason; the neighbouring valid indices compile in both.
TEST_F(SubscriptShaders, OutOfRangeAndForbiddenIndicesAsGlslangJudges) {
    ASSERT_TRUE(GlslangValidatorFound());
    struct Row {
        const char *version;
        const char *body;
        const char *message; // nullptr: both accept
    } const rows[] = {
        {"310 es", "float t[3]; t[3] = 1.0; o = t[0];", "the index exceeds the array type size"},
        {"310 es", "float t[3]; t[2] = 1.0; o = t[2];", nullptr},
        {"310 es", "vec4 v = a; v[4] = 1.0; o = v.x;", "the index exceeds the vector type size"},
        {"310 es", "vec4 v = a; v[3] = 1.0; o = v.w;", nullptr},
        {"310 es", "mat4 m; m[4] = a; o = m[0].x;", "the index exceeds the matrix type size"},
        {"310 es", "mat3 m; m[1][3] = 1.0; o = m[1].x;", "the index exceeds the vector type size"},
        {"310 es", "mat3 m; m[2][2] = 1.0; o = m[2].z;", nullptr},
        {"310 es", "float t[3]; t[-1] = 1.0; o = t[0];", "require a nonnegative index"},
        {"310 es", "o = d.f[4].x;", "the index exceeds the array type size"},
        {"310 es", "o = d.f[3].x + b[2].x.y;", nullptr},
        {"310 es", "o = b[3].x.y;", "the index exceeds the array type size"},
        {"310 es", "o = b[d.i].x.y;", "variable indexing of a buffer block array"},
        {"320 es", "o = b[d.i].x.y;", "variable indexing of a buffer block array"},
        {"310 es", "o = u[d.i].x.y;", "variable indexing of a uniform block array"},
        {"320 es", "o = u[d.i].x.y;", nullptr},
    };
    // All rows share one set of declarations and differ in version and statements, so a changed
    // verdict is due to the subscript or the version. A run-time index into the uniform blocks,
    // for example, is refused in 310 es and accepted in 320 es.
    for (const Row &r : rows) {
        const std::string source = std::string("#version ") + r.version +
                                   "\nin vec4 a;\nout float o;\n"
                                   "layout(std430, binding = 0) buffer D { int i; vec4 f[4]; } d;\n"
                                   "layout(std430, binding = 1) buffer B { vec4 x; } b[3];\n"
                                   "layout(std140, binding = 2) uniform U { vec4 x; } u[2];\n"
                                   "void main() { " +
                                   r.body + " gl_Position = a; }\n";
        SCOPED_TRACE(source);
        std::string judged;
        const int verdict = ParseGlslang(source, "vert", &judged);
        Compiled c;
        Compile(1, source, &c);
        // A rejected source must fail in both compilers, and ours must also leave the shader
        // pointer null and give the stated reason in its log.
        if (r.message) {
            EXPECT_NE(verdict, 0) << judged;
            EXPECT_EQ(c.status, -2001);
            EXPECT_EQ(c.shader, nullptr);
            EXPECT_NE(c.log.find(r.message), std::string::npos) << c.log;
        } else {
            EXPECT_EQ(verdict, 0) << judged;
            EXPECT_EQ(c.status, 0) << c.log;
        }
    }
}

// The code of run-time indices: a float array indexed by an int variable
// reads through the variable's own register (no copy, no scaling); a mat3
// array scales the same register by 3, its register count an element.
TEST_F(SubscriptShaders, IndexRegistersAndElementStrides) {
    const char *source = "#version 310 es\nlayout(local_size_x = 1) in;\n"
                         "layout(std430, binding = 0) buffer Data { int k; float o[2]; } d;\n"
                         "void main() {\n"
                         "    int i = d.k;\n"
                         "    float t[4];\n"
                         "    t[0] = 1.0; t[1] = 2.0; t[2] = 3.0; t[3] = 4.0;\n"
                         "    mat3 m[2];\n"
                         "    m[0][1].y = t[3]; m[1][1].y = t[2];\n"
                         "    d.o[0] = t[i];\n"
                         "    d.o[1] = m[i][1].y;\n"
                         "}\n";
    Compiled c;
    Compile(3, source, &c);
    ASSERT_EQ(c.status, 0) << c.log;
    const qxSHADER *s = c.shader;
    // The register of i is not known beforehand. The first pass learns it from the multiplication
    // by 3 that the mat3 array needs, and the second looks for a read indexed by that same
    // register.
    int32_t index = -1;
    for (uint32_t n = 0; n < s->codeCount; ++n) {
        const qxSL_INSTRUCTION &in = s->code[n];
        if (in.opcode != qxSL_MUL || in.sourceCount != 2)
            continue;
        // A float takes one register, so scaling its index would multiply by 1; such an
        // instruction must not appear anywhere in the code.
        EXPECT_FALSE(in.source[1].kind == qxSL_SOURCE_CONSTANT && in.source[1].value == 1u)
            << "a stride of 1 is multiplied at " << n;
        if (in.source[1].kind == qxSL_SOURCE_CONSTANT && in.source[1].value == 3u &&
            in.source[0].kind == qxSL_SOURCE_TEMP)
            index = (int32_t)in.source[0].index;
    }
    ASSERT_GE(index, 0) << "no index x 3 for the mat3 array";
    bool direct = false;
    for (uint32_t n = 0; n < s->codeCount; ++n) {
        const qxSL_INSTRUCTION &in = s->code[n];
        // A temporary read with this register as its index shows that t[i] uses i without a copy.
        // Without the shared register, the two passes would not meet.
        for (uint32_t k = 0; k < in.sourceCount; ++k)
            direct = direct || (in.source[k].kind == qxSL_SOURCE_TEMP &&
                                in.source[k].indexMode == qxSL_INDEXED_X &&
                                in.source[k].indexRegister == (uint32_t)index);
    }
    EXPECT_TRUE(direct) << "t[i] does not read through i's register r" << index;
}

// A tessellation control shader writes its per-vertex outputs only at
// gl_InvocationID (an error otherwise, as glslangValidator judges).
TEST_F(SubscriptShaders, PerVertexOutputsAreWrittenAtTheInvocation) {
    ASSERT_TRUE(GlslangValidatorFound());
    struct Row {
        const char *index;
        bool valid;
        const char *message; /* of a rejected shader */
    } const rows[] = {
        {"1", false,
         "Must use identifier gl_InvocationID as the vertex index when writing value to a "
         "per-vertex output variable."},
        {"gl_InvocationID", true, nullptr},
    };
    // The two shaders differ in the subscript of o alone, so the verdict depends on nothing else.
    for (const Row &r : rows) {
        const std::string source = std::string("#version 320 es\nlayout(vertices = 4) out;\n"
                                               "out vec4 o[];\nin vec4 v[];\n"
                                               "void main() { o[") +
                                   r.index + "] = v[0]; }\n";
        SCOPED_TRACE(source);
        std::string judged;
        // The judge's status is reduced to valid or not before the comparison, since its failure
        // code itself does not matter here.
        EXPECT_EQ(JudgeGlslang(source, "tesc", &judged) == 0, r.valid) << judged;
        Compiled c;
        Compile(9, source, &c);
        EXPECT_EQ(c.status, r.valid ? 0 : -2001) << c.log;
        EXPECT_EQ(c.shader != nullptr, r.valid);
        if (r.message) {
            EXPECT_NE(c.log.find(r.message), std::string::npos) << c.log;
        }
    }
}

} // namespace

} // namespace subscript_test
