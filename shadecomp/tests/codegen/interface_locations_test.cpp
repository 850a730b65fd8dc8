// Explicit locations of shader inputs, outputs and default-block uniforms
// in desktop GLSL 4.30 (locations on every stage's interface from 4.10,
// on uniforms from 4.30): each shader compiles, and every declared
// location reaches the symbol of the compiled object, an array taking
// consecutive locations from its first. glslangValidator judges each shader
// valid.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "case_name.h"
#include "compute_compile.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "qx_glsl_entry.h"
#include "tsc.h"

namespace {

enum class Where { Input, Output, Uniform };

struct Located {
    Where where;
    const char *name;
    int32_t location;
};

struct LocationCase {
    const char *name;
    uint32_t kind; // 1 vertex, 2 fragment
    const char *source;
    Located want[4];
};

const LocationCase kLocationCases[] = {
    {"VertexOutputsAndUniform",
     1,
     "#version 430\nlayout(location = 3) in vec4 p;\nlayout(location = 2) uniform vec4 u;\n"
     "layout(location = 0) out vec4 v[2];\nlayout(location = 5) flat out ivec2 w;\n"
     "void main() { v[0] = p; v[1] = u; w = ivec2(1, 2); gl_Position = p + u; }\n",
     {{Where::Input, "p", 3},
      {Where::Uniform, "u", 2},
      {Where::Output, "v", 0},
      {Where::Output, "w", 5}}},
    {"FragmentInputs",
     2,
     "#version 430\nlayout(location = 1) in vec4 v;\nlayout(location = 3) in vec2 w[2];\n"
     "layout(location = 7) uniform float k;\nlayout(location = 0) out vec4 c;\n"
     "void main() { c = k * (v + vec4(w[1], w[0])); }\n",
     {{Where::Input, "v", 1},
      {Where::Input, "w", 3},
      {Where::Uniform, "k", 7},
      {Where::Output, "c", 0}}},
};

void PrintTo(const LocationCase &c, std::ostream *os) {
    *os << c.name;
}

// The location of the object's first symbol named `name` of its kind, or
// -2 when the object has none.
int32_t LocationOf(const qxSHADER *s, Where where, const char *name) {
    if (where == Where::Input) {
        for (uint32_t i = 0; i < s->attributeCount; ++i)
            if (std::strcmp(s->attributes[i].name, name) == 0)
                return s->attributes[i].location;
    } else if (where == Where::Output) {
        for (uint32_t i = 0; i < s->outputCount; ++i)
            if (std::strcmp(s->outputs[i].name, name) == 0)
                return s->outputs[i].location;
    } else {
        for (uint32_t i = 0; i < s->uniformCount; ++i)
            if (std::strcmp(s->uniforms[i].name, name) == 0)
                return s->uniforms[i].location;
    }
    return -2;
}

class InterfaceLocations : public codegen_test::CompilerTest,
                           public ::testing::WithParamInterface<LocationCase> {
  protected:
    void SetUp() override {
        codegen_test::CompilerTest::SetUp();
        ASSERT_EQ(qxSetClientApiVersion(7), 0);
    }
};

TEST_P(InterfaceLocations, DeclaredLocationsReachTheObject) {
    const LocationCase &c = GetParam();
    std::string log;
    codegen_test::ShaderPtr shader = codegen_test::CompileShader(c.kind, c.source, &log);
    ASSERT_NE(shader, nullptr) << log;
    for (const Located &w : c.want) {
        if (!w.name)
            break;
        EXPECT_EQ(LocationOf(shader.get(), w.where, w.name), w.location) << w.name;
    }
    // an output array's later elements follow its first location
    for (uint32_t i = 0; i + 1 < shader->outputCount; ++i) {
        if (std::strcmp(shader->outputs[i].name, "v") == 0 &&
            std::strcmp(shader->outputs[i + 1].name, "v") == 0) {
            EXPECT_EQ(shader->outputs[i + 1].location, shader->outputs[i].location + 1);
        }
    }
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    EXPECT_EQ(JudgeGlslang(c.source, c.kind == 1 ? "vert" : "frag", &judged), 0) << judged;
}

INSTANTIATE_TEST_SUITE_P(Shaders, InterfaceLocations, ::testing::ValuesIn(kLocationCases),
                         codegen_test::CaseName<LocationCase>);

} // namespace
