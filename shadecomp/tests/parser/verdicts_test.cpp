// Whole shaders that the front end once refused wrongly or accepted wrongly,
// each judged by glslangValidator: our verdict must be glslang's, and our
// first log line the message the compiler gives for it.
#include <gtest/gtest.h>

#include <string>

#include "../glslang_tool.h"
#include "../log_lines.h"
#include "../param_names.h"
#include "parse_fixture.h"
#include "tsc_caps.h"

namespace {

// Runs whole shaders through the compiler's front end and checks its log against both a table and
// an outside judge. Each table row becomes a test of its own: glslangValidator judges the source
// first, then a fresh ParseContext parses the same text, and the first log line stands for the
// compiler's verdict. An empty first line means accepted, so the log has to stay empty for an
// accepted shader. The row's text and glslang's exit status must both agree with that line. The
// shader kinds and API values that the table uses but these two lines don't declare come from the
// included headers.
constexpr uint32_t kCompute = 3;
constexpr uint32_t kApiES3 = 4;

// Rows are filled by position, and four of the six fields are plain C strings, so two swapped
// strings still compile. The compiler learns the stage from kind and glslangValidator learns it
// from stage; a row must name the same stage in both, or the two judge different kinds of shader.
struct VerdictCase {
    const char *name;
    uint32_t kind;
    uint32_t api;
    const char *stage; // glslangValidator's file extension
    const char *source;
    // Compared as a whole line, position and wording included, not searched for as a part. A
    // changed word in the compiler's message therefore fails the row.
    const char *firstLine; // "" when the shader is accepted
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of VerdictCase. Without it a failing row would be printed as the raw bytes of the struct, which
// are mostly pointers.
void PrintTo(const VerdictCase &c, std::ostream *os) {
    *os << c.name;
}

// Refused shaders stand beside near twins that are accepted, so a rule that is too strict and one
// that is too loose both show. For example, sampler2DMS is refused under #version 140 and accepted
// under 150 with otherwise the same text.
const VerdictCase kCases[] = {
    // The bias forms of the legacy lookups in fragment shaders.
    {"Texture2DBiasEs100", kFragment, kApiES2, "frag",
     "precision mediump float;\nuniform sampler2D s;\nvarying vec2 uv;\n"
     "void main() { gl_FragColor = texture2D(s, uv, 1.5); }\n",
     ""},
    {"TextureCubeBiasEs100", kFragment, kApiES2, "frag",
     "precision mediump float;\nuniform samplerCube s;\nvarying vec3 d;\n"
     "void main() { gl_FragColor = textureCube(s, d, -0.5); }\n",
     ""},
    {"Texture1DBiasDesktop110", kFragment, kApiGL, "frag",
     "#version 110\nuniform sampler1D s;\nvarying float u;\n"
     "void main() { gl_FragColor = texture1D(s, u, 2.0); }\n",
     ""},
    {"Texture2DBiasDesktop120", kFragment, kApiGL, "frag",
     "#version 120\nuniform sampler2D s;\nvoid main() { gl_FragColor = texture2D(s, "
     "gl_FragCoord.xy, 1.0); }\n",
     ""},
    // A second body of a function.
    {"MainDefinedTwice", kVertex, kApiES3, "vert",
     "#version 300 es\nvoid main() {}\nvoid main() {}\n",
     "(3:0) : error : Function: 'main' redefined."},
    {"MainDefinedTwiceEs100", kFragment, kApiES2, "frag",
     "void main() { gl_FragColor = vec4(1.0); }\nvoid main() { gl_FragColor = vec4(0.0); }\n",
     "(2:0) : error : Function: 'main' redefined."},
    {"FunctionDefinedTwiceAfterPrototype", kVertex, kApiES3, "vert",
     "#version 300 es\nfloat f();\nfloat f() { return 1.0; }\nfloat f() { return 2.0; }\n"
     "void main() { gl_Position = vec4(f()); }\n",
     "(4:0) : error : Function: 'f' redefined."},
    // Atomic memory functions take buffer members and shared variables only.
    {"AtomicAddOnPlainGlobal", kCompute, kApiES3, "comp",
     "#version 310 es\nlayout(local_size_x = 1) in;\nuint counter;\n"
     "void main() { atomicAdd(counter, 1u); }\n",
     "(4:0) : error : Atomic memory functions are supported only for SSBO member and shared "
     "variables."},
    {"AtomicAddOnLocal", kCompute, kApiES3, "comp",
     "#version 310 es\nlayout(local_size_x = 1) in;\n"
     "void main() { int n = 0; atomicAdd(n, 1); }\n",
     "(3:0) : error : Atomic memory functions are supported only for SSBO member and shared "
     "variables."},
    {"AtomicAddOnBufferMember", kCompute, kApiES3, "comp",
     "#version 310 es\nlayout(local_size_x = 1) in;\n"
     "layout(std430, binding = 0) buffer B { uint count; uint slots[4]; } b;\n"
     "void main() { atomicAdd(b.count, 1u); atomicMax(b.slots[2], 7u); }\n",
     ""},
    {"AtomicCompSwapOnUnnamedBlockMember", kCompute, kApiES3, "comp",
     "#version 310 es\nlayout(local_size_x = 1) in;\n"
     "layout(std430, binding = 0) buffer B { int value; };\n"
     "void main() { atomicCompSwap(value, 0, 1); }\n",
     ""},
    {"AtomicAddOnShared", kCompute, kApiES3, "comp",
     "#version 310 es\nlayout(local_size_x = 1) in;\nshared uint total;\n"
     "void main() { atomicAdd(total, 1u); }\n",
     ""},
    // Multisample samplers in desktop GLSL need 1.50 (or their extension).
    {"Sampler2DMSDesktop140", kFragment, kApiGL, "frag",
     "#version 140\nuniform sampler2DMS s;\nout vec4 c;\n"
     "void main() { c = texelFetch(s, ivec2(0), 0); }\n",
     "(2:0) : error : 'sampler2DMS' : requires GL_ARB_texture_multisample or #version 150"},
    {"Sampler2DMSDesktop150", kFragment, kApiGL, "frag",
     "#version 150\nuniform sampler2DMS s;\nout vec4 c;\n"
     "void main() { c = texelFetch(s, ivec2(0), 0); }\n",
     ""},
    // textureOffset has no array-shadow form in any ESSL version.
    {"TextureOffsetArrayShadowEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nprecision mediump float;\nuniform mediump sampler2DArrayShadow s;\n"
     "out vec4 c;\nvoid main() { c = vec4(textureOffset(s, vec4(0.5), ivec2(1))); }\n",
     "(5:0) : error : function: 'textureOffset' does not have a corresponding declaration"},
    {"TextureOffsetArrayShadowDesktop430", kFragment, kApiGL, "frag",
     "#version 430\nuniform sampler2DArrayShadow s;\nout vec4 c;\n"
     "void main() { c = vec4(textureOffset(s, vec4(0.5), ivec2(1))); }\n",
     ""},
};

// Holds no state of its own; it only carries the row. As each row is a separate test, a failed
// ASSERT ends that row and the others still run.
class Verdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdicts, AgreeWithGlslangAndGiveTheMessage) {
    const VerdictCase &c = GetParam();
    // A missing tool fails the row instead of skipping it, because without glslang's verdict the
    // last check would have nothing to compare with.
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    int status = RunGlslang("", c.source, c.stage, &judged);
    // A negative status means the tool gave no verdict. It has to stop here: the next line would
    // otherwise count it as a refusal, and a row that expects an error could pass without having
    // been judged.
    ASSERT_GE(status, 0) << "glslangValidator did not run";
    const bool glslangAccepts = status == 0;

    // Has to come before the parse, since compute rows such as AtomicAddOnShared declare a
    // local_size_x that is measured against these limits.
    qxInitGLSLCaps(qxGetGLSLCaps()); // the stand-in's limits (work-group sizes)
    ParseContext ctx(c.kind, c.api);
    ASSERT_TRUE(ctx.ok());
    // The returned status is not looked at; the log alone decides the verdict here.
    ctx.Parse(c.source);
    std::vector<std::string> lines = LogLines(ctx.Log());
    // The test for an empty list comes first because front() on an empty vector is undefined. No
    // lines at all turn into "", the value the table uses for an accepted shader.
    std::string first = lines.empty() ? "" : lines.front();
    // Prints the full log on a mismatch, so that a wrong first line can be seen together with the
    // lines after it. A warning counts as a first line too: an accepted row fails if the compiler
    // logs anything.
    EXPECT_EQ(first, c.firstLine) << ctx.Log();
    // Ties the compiler's verdict to glslang's, apart from the table. If a row's expected text
    // were itself wrong but matched the compiler, the check above would pass and this one would
    // fail.
    EXPECT_EQ(first.empty(), glslangAccepts) << "glslangValidator:\n" << judged;
}

// ValuesIn copies the rows, and the lambda names each test after its row, as in
// Table/Verdicts.AgreeWithGlslangAndGiveTheMessage/MainDefinedTwice. That name can be given to a
// test filter to run one row.
INSTANTIATE_TEST_SUITE_P(Table, Verdicts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VerdictCase> &info) {
                             // GoogleTest takes only letters, digits and underscores in such a
                             // name and refuses duplicates, so a new row needs a unique name
                             // without spaces or dashes.
                             return std::string(info.param.name);
                         });

} // namespace
