// Whole shaders of every stage through the shipped library's compile entry:
// the front end accepts the valid ones without a positioned diagnostic and
// reports the declaration and statement messages for the bad ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kal.h"
#include "qx_glsl_entry.h"
#include "../log_lines.h"

namespace {

// Runs a table of whole shader sources through qxCompileShader and judges each by its log. A row
// gives the shader kind, the client API number and the expected message. For each row the test
// sets the API version, compiles, cuts the log down to the front end's positioned lines, and then
// expects either none of them or the row's message among them. The compiler is initialized once
// before the loop and finalized after it, so all rows run in one initialized library.
constexpr uint32_t kApiES31 = 5, kApiGL = 7;

struct ShaderCase {
    const char *name;
    // The rows pass 1 for vertex, 2 for fragment and 3 for compute shaders.
    uint32_t kind;
    uint32_t api;
    const char *source;
    const char *message; // "" for a shader the front end accepts
};

const ShaderCase kShaders[] = {
    {"vertex", 1, kApiES31,
     "#version 310 es\n"
     "layout(location = 0) in vec4 pos;\n"
     "uniform mat4 mvp;\n"
     "out vec2 uv;\n"
     "const float scale[2] = float[2](0.5, 2.0);\n"
     "float twice(float x);\n"
     "float twice(float x) { return x * scale[1]; }\n"
     "void main() {\n"
     "  float acc = 0.0, w[3];\n"
     "  for (int i = 0; i < 3; i++) { w[i] = float(i); acc += w[i]; }\n"
     "  int k = int(acc);\n"
     "  switch (k) { case 0: acc = 1.0; break; case 3: acc = twice(acc); break; default: acc = "
     "0.0; }\n"
     "  while (acc > 8.0) acc *= 0.5;\n"
     "  do { acc -= 1.0; } while (acc > 4.0);\n"
     "  if (acc < 0.0) { acc = 0.0; } else acc = acc + 1.0;\n"
     "  uv = vec2(acc);\n"
     "  gl_Position = mvp * pos;\n"
     "}\n",
     ""},
    {"fragment", 2, kApiES31,
     "#version 310 es\n"
     "precision mediump float;\n"
     "in vec2 uv;\n"
     "layout(location = 0) out vec4 color;\n"
     "uniform lowp sampler2D tex;\n"
     "void main() {\n"
     "  vec4 c = texture(tex, uv);\n"
     "  if (c.a < 0.1) discard;\n"
     "  color = c;\n"
     "}\n",
     ""},
    {"compute", 3, kApiES31,
     "#version 310 es\n"
     "layout(local_size_x = 8) in;\n"
     "shared float cache[8];\n"
     "layout(binding = 0) uniform atomic_uint hits;\n"
     "void main() {\n"
     "  cache[gl_LocalInvocationID.x] = 1.0;\n"
     "  barrier();\n"
     "  if (cache[0] > 0.5) atomicCounterIncrement(hits);\n"
     "}\n",
     ""},
    {"desktop fragment", 2, kApiGL,
     "#version 330\n"
     "uniform float bias = 0.5;\n"
     "in vec2 uv;\n"
     "out vec4 color;\n"
     "void main() {\n"
     "  float r = 0.0;\n"
     "  for (int i = 0; i < 4; ++i) { if (i == 2) continue; r += bias; }\n"
     "  color = vec4(r, uv, 1.0);\n"
     "}\n",
     ""},
    {"discard in a vertex shader", 1, kApiES31, "#version 310 es\nvoid main() { discard; }\n",
     "'discard' is only allowed within the fragment shaders"},
    {"duplicate case", 3, kApiES31,
     "#version 310 es\nlayout(local_size_x = 1) in;\n"
     "void main() { int n = 1; switch (n) { case 2: n = 0; break; case 2: break; } }\n",
     "case value \"2\" already used"},
    {"zero-length array", 2, kApiES31,
     "#version 310 es\nprecision mediump float;\nout vec4 color;\n"
     "void main() { float a[0]; color = vec4(1.0); }\n",
     "the array length must be greater than zero"},
    {"overlapping counters", 2, kApiES31,
     "#version 310 es\nlayout(binding = 0, offset = 0) uniform atomic_uint a;\n"
     "layout(binding = 0, offset = 0) uniform atomic_uint b;\nvoid main() { }\n",
     "overlaps offset."},
};

// Positioned diagnostics ("(line:string) : ...") of a log: the front end's
// (code generation's report of a construct it does not generate yet is not
// one of them).
std::string FrontEndDiagnostics(const char *log) {
    // A null log gives the empty string, the same result as a log without positioned lines, so an
    // accepted shader may come back with no log at all.
    std::string out;
    if (!log)
        return out;
    // Only lines whose first character is an opening parenthesis count. The newline is put back
    // after each kept line because the caller matches a message up to its line end.
    for (const std::string &line : LogLines(log))
        if (!line.empty() && line[0] == '(' &&
            line.find("code generation is not built into this library") == std::string::npos)
            out += line + "\n";
    return out;
}

TEST(CompileEntry, ShadersOfEveryStage) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    for (const ShaderCase &c : kShaders) {
        // The API version is not an argument of the compile call and the rows mix 5 and 7, so it
        // is set again for every row.
        ASSERT_EQ(qxSetClientApiVersion(c.api), 0);
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        qxCompileShader(c.kind, static_cast<uint32_t>(std::strlen(c.source)), c.source, &shader,
                        &log);
        std::string diagnostics = FrontEndDiagnostics(log);
        if (*c.message == '\0') {
            // Only the diagnostics are checked here, not the shader pointer, because a valid
            // shader may still stop at a construct that code generation reports.
            EXPECT_EQ(diagnostics, "") << c.name;
        } else {
            EXPECT_EQ(shader, nullptr) << c.name;
            // The severity in front and the newline behind pin the message to the whole rest of a
            // line: "overlaps offset." must be the full error text, and a warning with the same
            // words does not match.
            EXPECT_NE(diagnostics.find(std::string(" : error : ") + c.message + "\n"),
                      std::string::npos)
                << c.name << "\n"
                << diagnostics;
        }
        if (shader)
            qxSHADER_Destroy(shader);
        // The log belongs to the caller and is freed for every row; its text was already copied
        // into diagnostics.
        qxoOS_Free(nullptr, log);
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

} // namespace
