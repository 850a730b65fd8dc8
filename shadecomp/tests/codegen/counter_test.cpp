// The object counter on whole programs: each program is compiled by the
// compiler core with the code-generation dump on, and the counts are read
// from the dump line that the driver prints after the counting walk (the
// walk runs before generation, so programs with constructs not generated
// yet are counted too). Expected counts are worked out by hand from the
// counting rules, per declaration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kal_os.h"
#include "kal_testctl.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_entry.h"
#include "tsc.h"
#include "tsc_testctl.h"

namespace {

struct Counts {
    int attributes, uniforms, variables, outputs, functions;
};

// Compiles source as kind with the code-generation dump and returns the
// counts of the printed line; false when no such line was printed.
bool CountProgram(uint32_t kind, const char *source, Counts *out, std::string *log) {
    sloCOMPILER *compiler = nullptr;
    if (sloCOMPILER_Construct_General(kind, 4, &compiler) < 0)
        return false;
    bool found = false;
    if (sloCOMPILER_Construct(kind, 4, compiler) >= 0) {
        kal_testctl_capture_print(1);
        kal_testctl_clear_printed();
        qxSHADER *shader = nullptr;
        char *text = nullptr;
        std::string copy(source);
        char *strings[1] = {&copy[0]};
        const qxeSTATUS status =
            sloCOMPILER_Compile(compiler, 0, slvDUMP_CODE_GENERATOR, 1, strings, &shader, &text);
        *log = "status " + std::to_string(status) + "\n" + (text ? text : "");
        qxoOS_Free(nullptr, text);
        qxSHADER_Destroy(shader);
        for (size_t i = 0; i < kal_testctl_printed_count() && !found; ++i) {
            char line[512] = {};
            kal_testctl_printed_line(i, line, sizeof line);
            const char *at = std::strstr(line, "Program object count:");
            found = at && std::sscanf(at,
                                      "Program object count: attributes = %d uniforms = %d "
                                      "variables = %d outputs = %d functions = %d",
                                      &out->attributes, &out->uniforms, &out->variables,
                                      &out->outputs, &out->functions) == 5;
        }
        kal_testctl_clear_printed();
        kal_testctl_capture_print(0);
        sloCOMPILER_Destroy(compiler);
    }
    sloCOMPILER_Destroy_General(compiler);
    return found;
}

TEST(ObjectCounter, CountsByStorageQualifier) {
    struct Case {
        const char *name;
        uint32_t kind;
        const char *source;
        Counts expected;
    } const cases[] = {
        {"globals never used",
         1,
         "#version 300 es\nin vec4 a;\nuniform vec4 u;\nout vec4 o;\nvoid main() {}\n",
         {0, 0, 0, 0, 1}},
        {"a variable used twice is counted once",
         1,
         "#version 300 es\nin vec4 a;\nvoid main() { gl_Position = a * a; }\n",
         // a; gl_Position: a varying output (1 output, 1 variable); main.
         {1, 0, 1, 1, 1}},
        {"uniform array of structs: each field of each element",
         1,
         "#version 300 es\nstruct S { vec4 p; float q; };\nuniform S s[3];\n"
         "void main() { gl_Position = s[1].p * s[2].q; }\n",
         {0, 6, 1, 1, 1}},
        {"varying output array",
         1,
         "#version 300 es\nout vec4 o[4];\nvoid main() { o[1] = vec4(1.0); }\n",
         {0, 0, 1, 4, 1}},
        {"locals and a fragment output",
         2,
         "#version 300 es\nprecision mediump float;\nout vec4 c;\n"
         "void main() { vec4 t = vec4(0.5); float k = 2.0; c = t * k; }\n",
         {0, 0, 2, 1, 1}},
        {"a user function called from two places",
         1,
         "#version 300 es\nin vec4 a;\nvec4 f(vec4 x) { return x; }\n"
         "void main() { gl_Position = f(a) + f(a); }\n",
         // f and main; x is a parameter (not a variable).
         {1, 0, 1, 1, 2}},
    };
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    for (const Case &c : cases) {
        Counts got{-1, -1, -1, -1, -1};
        std::string log;
        ASSERT_TRUE(CountProgram(c.kind, c.source, &got, &log)) << c.name << "\n" << log;
        EXPECT_EQ(got.attributes, c.expected.attributes) << c.name;
        EXPECT_EQ(got.uniforms, c.expected.uniforms) << c.name;
        EXPECT_EQ(got.variables, c.expected.variables) << c.name;
        EXPECT_EQ(got.outputs, c.expected.outputs) << c.name;
        EXPECT_EQ(got.functions, c.expected.functions) << c.name;
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

} // namespace
