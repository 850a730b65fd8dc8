// A `layout(...) in;` / `layout(...) out;` statement reaches every global
// input or output of its direction, also those declared before it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codegen/qx_glsl_stage_layouts.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "parser/parse_fixture.h"
#include "qx_glsl_name.h"
#include "qx_glsl_qualifiers.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace default_layouts_test {

namespace {

constexpr uint32_t kBlendMultiply = 0x1u; // blend_support_multiply

uint32_t IdsOf(sloCOMPILER *c, const char *symbol) {
    slmLIST_FOR_EACH(&c->globalSpace->names, node) {
        const slsNAME *name = reinterpret_cast<const slsNAME *>(node);
        if (name->type == slvNAME_VARIABLE && name->dataType &&
            std::strcmp(name->symbol, symbol) == 0)
            return static_cast<uint32_t>(name->dataType->layout.ids);
    }
    ADD_FAILURE() << "no global variable " << symbol;
    return 0;
}

struct Case {
    const char *what;
    const char *source;
    const char *variable;
    uint32_t bit;
    bool merged; // the variable carries the bit once the program is generated
};

// The parse fixture has no hardware capabilities behind it: advanced
// blending is switched on directly instead of through its directive.
constexpr uint32_t kBlendEquationAdvanced = 0x100u;
const char kBlendDirective[] = "#extension GL_KHR_blend_equation_advanced : require\n";

std::string WithoutBlendDirective(std::string source, bool *had) {
    const size_t at = source.find(kBlendDirective);
    *had = at != std::string::npos;
    if (*had)
        source.replace(at, sizeof kBlendDirective - 1, "\n");
    return source;
}

TEST(PendingDefaultLayouts, MergeIntoEveryVariableOfTheirDirection) {
    const char *blend = "#version 320 es\n"
                        "#extension GL_KHR_blend_equation_advanced : require\n"
                        "precision mediump float;\n"
                        "in vec4 v;\n"
                        "out vec4 early;\n"
                        "layout(blend_support_multiply) out;\n"
                        "void main() { early = v; }\n";
    const char *tests = "#version 310 es\n"
                        "precision mediump float;\n"
                        "in vec4 v;\n"
                        "out vec4 o;\n"
                        "layout(early_fragment_tests) in;\n"
                        "void main() { o = v; }\n";
    const char *none = "#version 310 es\n"
                       "precision mediump float;\n"
                       "in vec4 v;\n"
                       "out vec4 o;\n"
                       "void main() { o = v; }\n";
    const Case cases[] = {
        {"an output declared before the out statement", blend, "early", kBlendMultiply, true},
        {"an input is not an output", blend, "v", kBlendMultiply, false},
        {"an input declared before the in statement", tests, "v", slmLAYOUT_EARLY_FRAGMENT_TESTS,
         true},
        {"an output is not an input", tests, "o", slmLAYOUT_EARLY_FRAGMENT_TESTS, false},
        {"no statement, nothing merged", none, "v", slmLAYOUT_EARLY_FRAGMENT_TESTS, false},
    };
    ASSERT_TRUE(GlslangValidatorFound());
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::string judged;
        ASSERT_EQ(JudgeGlslang(k.source, "frag", &judged), 0) << judged;
        ParseContext c(kFragment, kApiES2);
        ASSERT_TRUE(c.ok());
        bool blendDirective = false;
        const std::string ours = WithoutBlendDirective(k.source, &blendDirective);
        if (blendDirective)
            c->extension1 |= kBlendEquationAdvanced;
        ASSERT_GE(c.Parse(ours), 0) << c.Log();
        EXPECT_EQ(IdsOf(c.get(), k.variable) & k.bit, 0u) << "before generation";
        slMergePendingDefaultLayouts(c.get());
        EXPECT_EQ((IdsOf(c.get(), k.variable) & k.bit) != 0, k.merged);
    }
}

} // namespace

} // namespace default_layouts_test
